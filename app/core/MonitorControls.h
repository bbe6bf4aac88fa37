// The controls of the monitoring views without a window: the peak meter's
// menu (peak or RMS, linear or dB), the spectrum page's frequency and level
// limits with their ranges, and the caption of the button that shows or
// hides the level limits.
#pragma once

#include <cstdint>

#include "app/core/MainWindowState.h"
#include "audio/MonitorViews.h"

namespace morvandelisk {

enum class TMeterMenuItem { Peak, RMS, Linear, dB };

// Which items the meter menu shows checked when it opens.
struct TMeterMenuChecks {
  bool Peak, RMS, Linear, dB;
};
TMeterMenuChecks MeterMenuChecks(const TFormMainState& state);

// A click on one item: the meter's held levels are cleared (views may be
// null before the views exist) and the mode or scale set.
void MeterMenuChoose(TFormMainState& state, TMonitorViews* views, TMeterMenuItem item);

// A decimal spin edit of the spectrum page: its name, range and value at
// the window's creation.
struct TSpectrumEditSpec {
  const char* Name;
  const char* Caption;
  double Minimum, Maximum, Value;
};
// Min Hz, Max Hz, Max dB, Min dB. The level limits have no range of their
// own: a wide one that keeps every level finite.
inline constexpr TSpectrumEditSpec kSpectrumMinHzEdit{"sDecimalSpinEditMasterSpectrumAnalyzerMinHz", "Min Hz", 21,
                                                      22050, 21};
inline constexpr TSpectrumEditSpec kSpectrumMaxHzEdit{"sDecimalSpinEditMasterSpectrumAnalyzerMaxHz", "Max Hz", 21,
                                                      22050, 22050};
inline constexpr TSpectrumEditSpec kSpectrumMaxdBEdit{"sDecimalSpinEditMasterSpectrumAnalyzerMaxdB", "Max dB", -1000,
                                                      1000, 12};
inline constexpr TSpectrumEditSpec kSpectrumMindBEdit{"sDecimalSpinEditMasterSpectrumAnalyzerMindB", "Min dB", -1000,
                                                      1000, -96};
inline constexpr int kSpectrumEditDecimals = 2;

// What a paint of the views reads from the controls: the spectrum's limits
// as the spin edits hold them (the paint makes its own axis of them) and
// the meter's mode and scale.
void ApplyMonitorControls(TMonitorInputs& inputs, const TFormMainState& state, double minHz, double maxHz, double mindB,
                          double maxdB);

// The splitter button's caption: ">" while the level limits show, "<"
// while they are hidden.
const char* MinMaxdBSplitterCaption(bool panelVisible);

}  // namespace morvandelisk
