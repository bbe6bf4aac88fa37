/*
 * Drives the sequencer and the monitoring fields for the transport commands. Each command holds
 * EngineLock, resets playback and forgets the shown position. It then sets the position and the
 * LoopPattern and Playing flags. ClearPatternCells stops playback the same way, empties one
 * pattern and marks the song modified.
 */
#include "app/core/Transport.h"

#include <mutex>

namespace morvandelisk {

void ResetMonitorFields(TMonitorView& monitor, std::int32_t order, std::int32_t row) {
  monitor.DisplayedOrder = order;
  monitor.DisplayedRow = row;
  monitor.DisplayedTick = 0;
  monitor.PeakLeft = monitor.PeakRight = 0.0;
  monitor.RMSLeft = monitor.RMSRight = 0.0;
}

void ResetMonitoringState(TFormMainState& state, std::int32_t order, std::int32_t row) {
  std::lock_guard lock(state.EngineLock);
  ResetMonitorFields(*state.Monitor, order, row);
  ClearMonitorRings();
}

namespace {

void ForgetShownPosition(TFormMainState& state) {
  // -1 matches no order or row, so the shown position cannot equal the next one read.
  state.Refresh.LastShownOrder = -1;
  state.Refresh.LastShownRow = -1;
}

void MoveTo(TSongEngine* song, std::int32_t order, std::int32_t row) {
  // Current, next and pending are all set alike, so no earlier jump stays queued behind the new
  // position.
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
  ResetMonitoringState(state);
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
  ResetMonitoringState(state, order, row);
  PlaybackReset(song);
  ForgetShownPosition(state);
  // MoveTo follows PlaybackReset, so the reset cannot undo the chosen position.
  MoveTo(song, order, row);
  song->LoopPattern = kFalse;
  song->Playing = kTrue;
}

void TransportPlayPattern(TFormMainState& state, std::int32_t order) {
  std::lock_guard lock(state.EngineLock);
  TSongEngine* song = state.Song.get();
  PlaybackReset(song);
  ForgetShownPosition(state);
  ResetMonitoringState(state, order, 0);
  MoveTo(song, order, 0);
  song->LoopPattern = kTrue;
  song->Playing = kTrue;
}

bool ClearPatternCells(TFormMainState& state, std::int32_t pattern) {
  // A negative pattern, or one at or past kOrderSkip, returns false before the lock is taken and
  // without stopping playback.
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

}  // namespace morvandelisk
