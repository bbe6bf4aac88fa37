/*
 * Moves songs between disk and the shared song record, and builds the texts the window shows about
 * them. A read goes through ReadSongFileBytes and then LoadSongBytes. LoadSongBytes holds
 * SongReplaceLock and then EngineLock while it swaps in the file's song, or an empty one, and
 * fills a TSongLoad. ReplaceWithEmptySong takes the same locks in the same order. SaveSongFile
 * holds only EngineLock, and only while it serialises and while it clears Modified.
 */
#include "app/core/SongFiles.h"

#include <cstring>
#include <mutex>

#include "engine/CodeData.h"
#include "engine/FileUtils.h"
#include "engine/ModuleReader.h"
#include "engine/ModuleWriter.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileWriter.h"

#ifndef MORVANDELISK_VERSION_TEXT
#define MORVANDELISK_VERSION_TEXT "1.00"
#endif

namespace morvandelisk {

namespace {

QString OpenError(const std::string& path, const char* reason) {
  return QStringLiteral("Unable to open file \"%1\": %2").arg(QString::fromStdString(path), QString::fromUtf8(reason));
}

}  // namespace

bool ReadSongFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, QString& error) {
  // Every fault ends in false with error set; only None returns true, with bytes filled.
  const platform::TReadFileResult read = platform::ReadRegularFile(path, kMaxSongFileSize, bytes);
  switch (read.Fault) {
    case platform::TReadFileFault::None: return true;
    case platform::TReadFileFault::Name: error = OpenError(path, "its name holds a NUL byte."); break;
    case platform::TReadFileFault::Open:
    // Both use std::strerror of the errno the reader kept, with a period appended.
    case platform::TReadFileFault::Read: error = OpenError(path, std::strerror(read.Errno)) + "."; break;
    case platform::TReadFileFault::Folder:
    case platform::TReadFileFault::NotRegular: error = OpenError(path, "it is not a regular file."); break;
    case platform::TReadFileFault::TooLarge: error = OpenError(path, "the file is too large."); break;
  }
  return false;
}

bool SongHasCompiledCode(const TSongEngine& song) {
  // A module counts only when it is present and has a non-empty image; the first hit ends the
  // scan.
  auto hasImage = [](const TCodeData* m) { return m != nullptr && m->Image != nullptr && m->ImageSize > 0; };
  if (hasImage(song.GlobalCode) || hasImage(song.SharedCode)) return true;
  for (const auto& instrument : song.Instruments)
    if (hasImage(instrument.CodeData)) return true;
  return false;
}

TSongLoad LoadSongBytes(TFormMainState& state, TMidiImportWindow& window, const std::string& path,
                        const std::vector<std::uint8_t>& bytes, bool linkCode) {
  TSongLoad result;
  result.FileName = path;
  // Both locks stay held to the end, covering the import, the emptying on refusal and the reset.
  std::lock_guard replace(state.SongReplaceLock);
  std::lock_guard engine(state.EngineLock);
  TSongEngine* song = state.Song.get();
  // IsMidiFileName sees only the path, so the reader is chosen by the name alone.
  if (IsMidiFileName(path)) {
    // The importers free and re-initialise the song themselves.
    result.Midi = true;
    TMidiFileCut cut;
    result.Loaded = ImportMidiFileData(window, bytes.data(), bytes.size(), &cut);
    if (result.Loaded) {
      result.Missing = MidiMissingText(cut);
      result.LeftOut = MidiLeftOutText(cut);
    } else {
      result.CutMidi = MidiCutRefusalText(cut);
    }
    // The result carries a .mvk name, so saving under FileName does not overwrite the imported
    // MIDI file.
    result.FileName = ChangeFileExt(path, ".mvk");
  } else {
    // The module reader gets a freshly initialised song: the old one is released and re-created at
    // 44100 first, which the MIDI importers do themselves.
    SongDone(song);
    SongInit(song, 44100);
    TModuleMissingData missing;
    result.Loaded = LoadModule(song, bytes.data(), bytes.size(), linkCode, &missing);
    if (result.Loaded)
      result.Missing = MissingDataText(missing);
    else
      result.CutHeader = HeaderCutText(missing);
  }
  // After a refusal by either reader the song is emptied again, so nothing half-read remains,
  // which matches the refusal texts' "The track is now empty."
  if (!result.Loaded) {
    SongDone(song);
    SongInit(song, 44100);
  }
  result.HasCompiledCode = SongHasCompiledCode(*song);
  PlaybackReset(song);
  // A loaded or emptied song starts unmodified, even when Missing or LeftOut report a partial
  // file.
  song->Modified = kFalse;
  return result;
}

void ReplaceWithEmptySong(TFormMainState& state) {
  std::lock_guard replace(state.SongReplaceLock);
  std::lock_guard engine(state.EngineLock);
  SongDone(state.Song.get());
  SongInit(state.Song.get(), 44100);
  state.Song->Modified = kFalse;
}

TSaveOutcome SaveSongFile(TFormMainState& state, const std::string& path, QString& error) {
  std::vector<std::uint8_t> data;
  bool serialised;
  {
    std::lock_guard engine(state.EngineLock);
    // EngineLock covers only the serialising, so the disk write below runs without it; a false
    // from SaveModule becomes TooLarge.
    serialised = SaveModule(state.Song.get(), data, false, true);
  }
  if (!serialised) {
    error = QString::fromUtf8(kTooLargeToSave);
    return TSaveOutcome::TooLarge;
  }
  std::string message, reason;
  // On failure Modified stays as it was, and the writer's reason goes into the message.
  if (!platform::WriteFileSafely(path, data.data(), data.size(), message, &reason)) {
    error = QStringLiteral("Unable to create file \"%1\": %2")
                .arg(QString::fromStdString(path), QString::fromStdString(reason));
    return TSaveOutcome::CreateFailed;
  }
  // Modified is cleared only once the whole file has been written, under EngineLock again.
  std::lock_guard engine(state.EngineLock);
  state.Song->Modified = kFalse;
  return TSaveOutcome::Saved;
}

QString VersionText() { return QStringLiteral(MORVANDELISK_VERSION_TEXT); }

QString BuildDateText() {
  // __DATE__ is "Mmm dd yyyy", __TIME__ "hh:mm:ss".
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* date = __DATE__;
  int month = 1;
  for (int m = 0; m < 12; ++m)
    if (std::strncmp(months + 3 * m, date, 3) == 0) month = m + 1;
  // Day is read from offset 4 and year from offset 7; atoi skips the space that pads a one-digit
  // day.
  const int day = std::atoi(date + 4);
  const int year = std::atoi(date + 7);
  return QString::asprintf("%04d/%02d/%02d %s", year, month, day, __TIME__);
}

QString StartupCaption() {
  return QStringLiteral("Morvandelisk - Version ") + VersionText() + QStringLiteral(" - Build date: ") +
         BuildDateText();
}

QString NewSongCaption() { return QStringLiteral("Morvandelisk ") + VersionText(); }

QString SongCaption(const QString& fileName) {
  return NewSongCaption() + QStringLiteral(" - [") + fileName + QStringLiteral("]");
}

QString RejectedFileText(const QString& fileName) {
  return QStringLiteral("Unable to read \"%1\": it is damaged or not a song file. The track is now empty.")
      .arg(fileName);
}

QString CutHeaderFileText(const QString& fileName, const std::string& cutHeader) {
  return QStringLiteral(
             "Unable to read \"%1\": %2 A song file that ends inside its headers cannot be opened; one that "
             "ends in its patterns, samples or code opens as far as it goes. The track is now empty.")
      .arg(fileName, QString::fromStdString(cutHeader));
}

QString CutMidiFileText(const QString& fileName, const std::string& cut) {
  return QStringLiteral(
             "Unable to read \"%1\": %2 A MIDI file that ends early opens only when a note was read before "
             "its end. The track is now empty.")
      .arg(fileName, QString::fromStdString(cut));
}

QString IncompleteFileText(const QString& fileName, const std::string& missing) {
  return QStringLiteral(
             "\"%1\" is incomplete. %2 The song opens with what the file holds; saving it does not "
             "bring the missing parts back.")
      .arg(fileName, QString::fromStdString(missing));
}

QString LeftOutFileText(const QString& fileName, const std::string& leftOut) {
  return QStringLiteral(
             "\"%1\" does not fit in a song. %2 The song opens with the rest; saving it does not bring what "
             "was left out back.")
      .arg(fileName, QString::fromStdString(leftOut));
}

QString CodeNoticeText(int instrument, const TCodeFaultNotice& notice) {
  return QString::fromStdString(CodeFaultNoticeText(instrument, notice));
}

TSongHandle NewSongRecord() { return TSongHandle(new TSongEngine()); }

}  // namespace morvandelisk
