/*
 * Maps the meter menu and the spectrum limits between the window's state and the monitoring views.
 * Any nonzero MeterShowsRMS or MeterShowsdB counts as set.
 */
#include "app/core/MonitorControls.h"

namespace morvandelisk {

TMeterMenuChecks MeterMenuChecks(const TFormMainState& state) {
  const bool rms = state.MeterShowsRMS != 0, dB = state.MeterShowsdB != 0;
  return {!rms, rms, !dB, dB};
}

void MeterMenuChoose(TFormMainState& state, TMonitorViews* views, TMeterMenuItem item) {
  // Held levels are cleared before the mode changes, so no hold from the old mode or scale stays
  // on the meter.
  if (views) views->ClearMeterHold();
  switch (item) {
    case TMeterMenuItem::Peak: state.MeterShowsRMS = 0; break;
    // Choosing RMS or dB stores -1, which the nonzero test reads as set.
    case TMeterMenuItem::RMS: state.MeterShowsRMS = -1; break;
    case TMeterMenuItem::Linear: state.MeterShowsdB = 0; break;
    case TMeterMenuItem::dB: state.MeterShowsdB = -1; break;
  }
}

void ApplyMonitorControls(TMonitorInputs& inputs, const TFormMainState& state, double minHz, double maxHz, double mindB,
                          double maxdB) {
  inputs.MinHz = minHz;
  inputs.MaxHz = maxHz;
  inputs.MindB = mindB;
  inputs.MaxdB = maxdB;
  inputs.MeterShowsRMS = state.MeterShowsRMS != 0;
  inputs.MeterShowsdB = state.MeterShowsdB != 0;
}

const char* MinMaxdBSplitterCaption(bool panelVisible) { return panelVisible ? ">" : "<"; }

}  // namespace morvandelisk
