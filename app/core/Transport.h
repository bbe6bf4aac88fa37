// The transport commands and Clear on plain data: what each writes of the
// sequencer and of the monitoring fields. The window wraps them with its
// repaints.
#pragma once

#include <cstdint>

#include "app/core/MainWindowState.h"

namespace morvandelisk {

// Play from order 0, row 0.
void TransportPlay(TFormMainState& state);
// Back to the start, silent; the monitoring fields stay.
void TransportStop(TFormMainState& state);
// From the given order position and row.
void TransportPlayAt(TFormMainState& state, std::int32_t order, std::int32_t row);
// The pattern at the given order position, looped.
void TransportPlayPattern(TFormMainState& state, std::int32_t order);
// Stops playback and empties the pattern; false (nothing done) for 254, 255.
bool ClearPatternCells(TFormMainState& state, std::int32_t pattern);

// The heard position and levels reset by New, Open and the transport
// commands.
void ResetMonitorFields(TMonitorView& monitor, std::int32_t order = 0, std::int32_t row = 0);
// That and the visualizers' rings (the scope ring and the spectrograms);
// under the engine lock, which the fill callback holds while it writes them.
void ResetMonitoringState(TFormMainState& state, std::int32_t order = 0, std::int32_t row = 0);

}  // namespace morvandelisk
