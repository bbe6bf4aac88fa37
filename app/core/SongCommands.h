// The main window's song-file commands and the refresh of the song
// controls, on plain data: the window is reached through TMainView and the
// user through TDialogs, so the commands run in tests and fuzzers with a
// null view and scripted answers.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

#include "app/core/ChannelSettingsLogic.h"
#include "app/dialogs/Dialogs.h"
#include "app/core/MainWindowState.h"
#include "engine/MidiImport.h"

namespace morvandelisk {

// The header values the song-settings fields show.
struct TSongFieldValues {
  std::int32_t RowsPerBeat = 0;
  std::int32_t RowsPerMeasure = 0;
  std::int32_t Speed = 0;
  std::int32_t Tempo = 0;
  std::int32_t GlobalVolume = 0;
  std::int32_t MasterVolume = 0;  // without the stereo bit
};

// What the commands ask of the window's controls.
class TMainView {
 public:
  virtual ~TMainView() = default;
  virtual void SetCaption(const QString& text) = 0;
  // After Play or Play pattern started: the order list and the pattern
  // editor repainted without selection.
  virtual void PlaybackStarted() = 0;
  // After the transport stopped: repaints, no play position shown.
  virtual void PlaybackStopped() = 0;
  // A new song is in place: order list at 0, the pattern editor on `pattern`
  // at row 0 without selection and without the old song's undo steps, both
  // repainted.
  virtual void ShowSongStart(std::uint8_t pattern) = 0;
  // RefreshSongControls: the controls' handlers ignore what is set between
  // these two calls.
  virtual void BeginRefresh() = 0;
  virtual void EndRefresh() = 0;
  virtual void RefreshCodeEditors() = 0;
  virtual void ShowSongName(const QString& title) = 0;
  virtual void ShowFollowSong(bool on) = 0;
  virtual void ShowFlags(const std::array<bool, 8>& checked) = 0;
  virtual void LeaveCodePages() = 0;
  virtual void ShowOwnFormatFeatures(bool ownFormat) = 0;
  virtual void ShowFormat(int index) = 0;
  virtual void RefreshInstrumentPanel() = 0;
  virtual void ShowSongFields(const TSongFieldValues& values) = 0;
  virtual void RepaintEditors() = 0;
  virtual void ResetPatternEditor() = 0;
  virtual void ShowChannel(int channel, const TChannelControls& controls) = 0;
};

// A view that shows nothing.
class TNullMainView : public TMainView {
 public:
  void SetCaption(const QString&) override {}
  void PlaybackStarted() override {}
  void PlaybackStopped() override {}
  void ShowSongStart(std::uint8_t) override {}
  void BeginRefresh() override {}
  void EndRefresh() override {}
  void RefreshCodeEditors() override {}
  void ShowSongName(const QString&) override {}
  void ShowFollowSong(bool) override {}
  void ShowFlags(const std::array<bool, 8>&) override {}
  void LeaveCodePages() override {}
  void ShowOwnFormatFeatures(bool) override {}
  void ShowFormat(int) override {}
  void RefreshInstrumentPanel() override {}
  void ShowSongFields(const TSongFieldValues&) override {}
  void RepaintEditors() override {}
  void ResetPatternEditor() override {}
  void ShowChannel(int, const TChannelControls&) override {}
};

class TSongCommands {
 public:
  // `midiWindow`: the window MIDI files are imported into; nullptr for a
  // bare song record.
  TSongCommands(TFormMainState& state, TDialogs& dialogs, TMainView& view, TMidiImportWindow* midiWindow = nullptr)
      : state_(state), dialogs_(dialogs), view_(view), midiWindow_(midiWindow) {}

  // The transport: every start and stop of playback goes through these, so
  // the sequencer and the view change together.
  void Play();
  // From the given order position and row.
  void PlayAt(std::int32_t order, std::int32_t row);
  // The pattern at the given order position, looped.
  void PlayPattern(std::int32_t order);
  void Stop();
  // The question before a modified song is discarded; true to go on.
  bool AskDiscard();
  bool CloseQuery();
  void New();
  void Open();
  void DropFiles(const QStringList& fileNames);
  void LoadSongFile(const QString& fileName);
  void Save();
  void SaveAs();
  // The format radio group's click; `windowVisible` as the design requires.
  void ChangeFormat(int index, bool windowVisible);
  void RefreshSongControls();

  const QString& OpenFileName() const { return openFileName_; }

 private:
  // True when the file holds the song; a failure is shown.
  bool SaveBlock(const QString& fileName);

  TFormMainState& state_;
  TDialogs& dialogs_;
  TMainView& view_;
  TMidiImportWindow* midiWindow_;
  QString openFileName_;  // the open dialog's file name
};

}  // namespace morvandelisk
