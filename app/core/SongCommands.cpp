#include "app/core/SongCommands.h"

#include <mutex>

#include "app/core/SongFiles.h"
#include "app/core/SongSettings.h"
#include "app/core/Transport.h"
#include "engine/FileUtils.h"

namespace morvandelisk {

namespace {

// Qt separates the patterns of a filter with spaces: a semicolon would make
// "*.mvk;*.s3m" one pattern that no file matches.
const QString kMvkFilter = QStringLiteral("Morvandelisk (*.mvk)");
const QString kS3mFilter = QStringLiteral("Scream Tracker 3 (*.s3m)");
const QString kModulesFilter = QStringLiteral("All modules (*.mvk *.s3m)");
const QString kMidiFilter = QStringLiteral("MIDI files (*.mid *.midi *.rmi)");

}  // namespace

void TSongCommands::Play() {
  TransportPlay(state_);
  view_.PlaybackStarted();
}

void TSongCommands::PlayAt(std::int32_t order, std::int32_t row) { TransportPlayAt(state_, order, row); }

void TSongCommands::PlayPattern(std::int32_t order) {
  TransportPlayPattern(state_, order);
  view_.PlaybackStarted();
}

void TSongCommands::Stop() {
  TransportStop(state_);
  view_.PlaybackStopped();
}

bool TSongCommands::AskDiscard() {
  if (!state_.Song->Modified) return true;
  Stop();
  return dialogs_.Ask(QString::fromUtf8(kDiscardQuestion), TDefaultAnswer::No);
}

bool TSongCommands::CloseQuery() {
  if (!state_.Song->Modified) return true;
  Stop();
  return dialogs_.Ask(QString::fromUtf8(kCloseQuestion), TDefaultAnswer::No);
}

void TSongCommands::New() {
  if (!AskDiscard()) return;
  state_.FileName.clear();
  view_.SetCaption(NewSongCaption());
  state_.HasFileName = false;
  ReplaceWithEmptySong(state_);
  ResetMonitoringState(state_);
  view_.ShowSongStart(state_.Song->Orders[0]);
  RefreshSongControls();
}

void TSongCommands::Open() {
  TFileDialogSpec spec;
  spec.FileName = openFileName_;
  spec.DefaultExtension = QStringLiteral(".mvk");
  spec.Filters = {kMvkFilter, kS3mFilter, kModulesFilter, kMidiFilter};
  spec.FilterIndex = 3;
  const auto name = dialogs_.OpenFileName(spec);
  if (!name) return;
  if (!AskDiscard()) return;
  LoadSongFile(*name);
}

void TSongCommands::DropFiles(const QStringList& fileNames) {
  if (fileNames.isEmpty()) return;
  if (!AskDiscard()) return;
  LoadSongFile(fileNames.first());
}

void TSongCommands::LoadSongFile(const QString& fileName) {
  const std::string path = fileName.toStdString();
  std::vector<std::uint8_t> bytes;
  QString error;
  if (!ReadSongFileBytes(path, bytes, error)) {
    dialogs_.Error(error);
    return;
  }
  // Compiled code runs with the user's rights: read the song with its code
  // unlinked and ask before linking it.
  TMidiImportSongRecord record(state_.Song.get());
  TMidiImportWindow& window = midiWindow_ ? *midiWindow_ : record;
  TSongLoad load = LoadSongBytes(state_, window, path, bytes, false);
  if (load.HasCompiledCode && dialogs_.Ask(QString::fromUtf8(kCompiledCodeQuestion), TDefaultAnswer::No))
    load = LoadSongBytes(state_, window, path, bytes, true);
  bytes.clear();
  bytes.shrink_to_fit();
  openFileName_ = QString::fromStdString(load.FileName);
  // A refused file leaves an empty song that is not the file's: it gets no
  // name, as after New, so that Save asks for one and never offers the file
  // (which the user may still mend) to be written over.
  state_.FileName = load.Loaded ? load.FileName : std::string();
  view_.SetCaption(load.Loaded ? SongCaption(openFileName_) : NewSongCaption());
  // Save may write without asking only over a file that held this song, and
  // never over NAME.mvk beside a MIDI file.
  state_.HasFileName = load.Loaded && !load.Midi;
  RefreshSongControls();
  ResetMonitoringState(state_);
  view_.ShowSongStart(state_.Song->Orders[0]);
  if (!load.Loaded && !load.CutHeader.empty())
    dialogs_.Warn(CutHeaderFileText(fileName, load.CutHeader));
  else if (!load.Loaded && !load.CutMidi.empty())
    dialogs_.Warn(CutMidiFileText(fileName, load.CutMidi));
  else if (!load.Loaded)
    dialogs_.Error(RejectedFileText(fileName));
  // The song opens: a warning, not an error.
  if (!load.Missing.empty()) dialogs_.Warn(IncompleteFileText(fileName, load.Missing));
  if (!load.LeftOut.empty()) dialogs_.Warn(LeftOutFileText(fileName, load.LeftOut));
}

void TSongCommands::Save() {
  if (state_.HasFileName && !state_.FileName.empty())
    SaveBlock(QString::fromStdString(state_.FileName));
  else
    SaveAs();
}

void TSongCommands::SaveAs() {
  TFileDialogSpec spec;
  spec.FileName = QString::fromStdString(state_.FileName);
  if (state_.Song->OwnFormat) {
    spec.DefaultExtension = QStringLiteral(".mvk");
    spec.Filters = {kMvkFilter};
  } else {
    spec.DefaultExtension = QStringLiteral(".s3m");
    spec.Filters = {kS3mFilter};
  }
  spec.FilterIndex = 1;
  const auto name = dialogs_.SaveFileName(spec);
  if (!name) return;
  // The caption and Save go on naming the file that holds the last good
  // copy until the new one holds the song.
  if (!SaveBlock(*name)) return;
  state_.FileName = name->toStdString();
  view_.SetCaption(SongCaption(*name));
  state_.HasFileName = true;
}

bool TSongCommands::SaveBlock(const QString& fileName) {
  QString error;
  if (SaveSongFile(state_, fileName.toStdString(), error) == TSaveOutcome::Saved) return true;
  dialogs_.Error(error);
  return false;
}

void TSongCommands::ChangeFormat(int index, bool windowVisible) {
  TSongEngine* song = state_.Song.get();
  if (index < 0 || FormatIndexMatches(index, song->OwnFormat)) return;
  // The box shows the song's format: a change that does not happen puts it
  // back, or Save As would write one format under the other's name.
  if (!windowVisible) {
    view_.ShowFormat(song->OwnFormat ? 1 : 0);
    return;
  }
  Stop();
  std::lock_guard replace(state_.SongReplaceLock);
  if (!dialogs_.Ask(QString::fromUtf8(kFormatQuestion), TDefaultAnswer::No)) {
    view_.ShowFormat(song->OwnFormat ? 1 : 0);
    return;
  }
  {
    std::lock_guard engine(state_.EngineLock);
    if (OwnFormatOfIndex(index)) {
      ChangeToOwnFormat(song);
    } else {
      song->OwnFormat = kFalse;
      for (auto& instrument : song->Instruments) ReduceInstrumentForS3M(instrument);
    }
    song->Modified = kTrue;
  }
  state_.HasFileName = false;
  if (!state_.FileName.empty()) {
    state_.FileName = ChangeFileExt(state_.FileName, song->OwnFormat ? ".mvk" : ".s3m");
    view_.SetCaption(SongCaption(QString::fromStdString(state_.FileName)));
  }
  RefreshSongControls();
}

void TSongCommands::RefreshSongControls() {
  const TSongEngine& song = *state_.Song;
  const TSongHeader& h = song.Header;
  view_.BeginRefresh();
  view_.RefreshCodeEditors();
  view_.ShowSongName(SongTitleText(h, song.OwnFormat != 0));
  view_.ShowFollowSong(song.FollowSong != 0);
  std::array<bool, 8> flags{};
  for (int i = 0; i < kFlagItems; ++i) flags[std::size_t(i)] = FlagItemChecked(h, i);
  view_.ShowFlags(flags);
  view_.LeaveCodePages();
  view_.ShowOwnFormatFeatures(song.OwnFormat != 0);
  view_.ShowFormat(song.OwnFormat ? 1 : 0);
  view_.RefreshInstrumentPanel();
  view_.ShowSongFields(
      {song.RowsPerBeat, song.RowsPerMeasure, h.InitialSpeed, h.InitialTempo, h.GlobalVolume, h.MasterVolume & 127});
  view_.RepaintEditors();
  ResetMonitorFields(*state_.Monitor);
  state_.PatternClipboard.clear();
  view_.ResetPatternEditor();
  for (int i = 0; i < kSongChannels; ++i) view_.ShowChannel(i, ChannelControlsOf(song, i));
  view_.EndRefresh();
}

}  // namespace morvandelisk
