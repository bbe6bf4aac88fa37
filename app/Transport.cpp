/*
 * Transport commands that stop, start or reposition the song engine, each holding the engine lock
 * for its whole body. Every command calls PlaybackReset and forgets the refresh's last shown order
 * and row, so the next screen refresh redraws the position. The play commands reset the monitor
 * fields and set Playing last. The positioned ones write the new order and row into all three
 * current, next and pending fields.
 */
#include "app/Transport.h"

#include <mutex>

namespace morvandelisk {

void ResetMonitorFields(TMonitorFields& monitor, std::int32_t order, std::int32_t row) {
  monitor = TMonitorFields{};
  monitor.DisplayedOrder = order;
  monitor.DisplayedRow = row;
}

namespace {

void ForgetShownPosition(TFormMainState& state) {
  state.Refresh.LastShownOrder = -1;
  state.Refresh.LastShownRow = -1;
}

void MoveTo(TSongEngine* song, std::int32_t order, std::int32_t row) {
  song->CurrentOrder = order;
  song->NextOrder = order;
  song->PendingOrder = order;
  song->CurrentRow = row;
  song->NextRow = row;
  song->PendingRow = row;
}

}  // namespace

void TransportPlay(TFormMainState& state) {
  std::lock_guard lock(state.EngineLock);
  TSongEngine* song = state.Song.get();
  ResetMonitorFields(state.Monitor);
  PlaybackReset(song);
  ForgetShownPosition(state);
  song->LoopPattern = kFalse;
  song->Playing = kTrue;
}

void TransportStop(TFormMainState& state) {
  std::lock_guard lock(state.EngineLock);
  TSongEngine* song = state.Song.get();
  PlaybackReset(song);
  ForgetShownPosition(state);
  song->Playing = kFalse;
}

void TransportPlayAt(TFormMainState& state, std::int32_t order, std::int32_t row) {
  std::lock_guard lock(state.EngineLock);
  TSongEngine* song = state.Song.get();
  ResetMonitorFields(state.Monitor, order, row);
  PlaybackReset(song);
  ForgetShownPosition(state);
  MoveTo(song, order, row);
  song->LoopPattern = kFalse;
  song->Playing = kTrue;
}

void TransportPlayPattern(TFormMainState& state, std::int32_t order) {
  std::lock_guard lock(state.EngineLock);
  TSongEngine* song = state.Song.get();
  PlaybackReset(song);
  ForgetShownPosition(state);
  ResetMonitorFields(state.Monitor, order, 0);
  MoveTo(song, order, 0);
  song->LoopPattern = kTrue;
  song->Playing = kTrue;
}

bool ClearPatternCells(TFormMainState& state, std::int32_t pattern) {
  // Out-of-range patterns fail before the lock is taken; otherwise playback stops before every
  // cell is blanked and the song is marked modified.
  if (pattern < 0 || pattern >= kOrderSkip) return false;
  std::lock_guard lock(state.EngineLock);
  TSongEngine* song = state.Song.get();
  PlaybackReset(song);
  ForgetShownPosition(state);
  song->LoopPattern = kFalse;
  song->Playing = kFalse;
  for (auto& row : song->Patterns[pattern])
    for (auto& cell : row) cell = kEmptyCell;
  song->Modified = kTrue;
  return true;
}

std::string PlayTimeText(std::int64_t elapsedFrames, bool playing) {
  if (!playing) return {};
  // e.g. 2,778,300 frames give 63 seconds, shown as "01:03"; minutes are not capped, so 100
  // minutes shows "100:00".
  const std::int64_t seconds = elapsedFrames / 44100;
  auto two = [](std::int64_t v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
  };
  return two(seconds / 60) + ":" + two(seconds % 60);
}

}  // namespace morvandelisk
