// The main window's fields that are not controls: the song and its locks,
// the heard position the screen refresh shows, the clipboards and the file
// name. Commands work on this state, so they run in tests without a window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/Audio.h"
#include "editors/PatternEditorCore.h"  // KeyboardLayout, which the note keys read
#include "engine/MorvandeliskEngine.h"
#include "engine/SongHandle.h"
#include "platform/Locks.h"

namespace morvandelisk {

// What the screen refresh remembers between passes; -1 forces a full one.
struct TRefreshMemory {
  std::int32_t LastShownOrder = -1;
  std::int32_t LastShownRow = -1;
  std::int64_t LastShownSeconds = -1;
  bool PlayMarkerShown = true;
};

using TPatternClipboard = std::vector<std::vector<TMorvandeliskPatternNote>>;

struct TFormMainState {
  // Lock order: the song-replace lock (main thread only; the format change
  // holds it across its question), then the audio output's lock, then the
  // engine lock. The device thread holds the output's lock while the fill
  // callback takes the engine lock, so whoever holds the engine lock must
  // not activate, deactivate or reset the output.
  platform::RecursiveLock EngineLock;
  platform::RecursiveLock SongReplaceLock;
  TSongHandle Song;
  // What the screen refresh shows of the heard buffers; reset by New, Open
  // and the transport commands.
  std::unique_ptr<TMonitorView> Monitor = std::make_unique<TMonitorView>();
  TRefreshMemory Refresh;
  std::int32_t MeterShowsRMS = 0;
  std::int32_t MeterShowsdB = -1;
  std::int32_t CurrentInstrument = 1;
  std::vector<float> SampleClipboard;  // interleaved stereo frames
  TPatternClipboard PatternClipboard;
  TMorvandeliskPatternNote OrderClipboardPattern[kRowsPerPattern][kSongChannels]{};
  bool OrderClipboardFilled = false;
  bool HasFileName = false;
  bool FirstShow = true;
  std::string FileName;  // the save dialog's file name
  std::string SettingsFileName;
};

// A zeroed song record (about 6 MB, on the heap).
TSongHandle NewSongRecord();

}  // namespace morvandelisk
