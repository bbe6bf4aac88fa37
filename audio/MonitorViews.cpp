/*
 * Turns the audio monitor's shared blocks into per-view data and paints the six visualizer views
 * built here. MonitorInputsFrom gathers pointers into the global scope and spectrogram rings and
 * into a TMonitorView's buffers. Paint asks PrepareData for a view's data; PrepareData either
 * copies the atomically written rings into member buffers or runs the spectrum transform. Paint
 * then hands the result to the view, with zeros standing in for any block that is missing. Display
 * settings such as the dB and Hz ranges and the meter modes come in through TMonitorInputs.
 */
#include "audio/MonitorViews.h"

#include <algorithm>

#include "audio/Audio.h"

namespace morvandelisk {

// zeros_ is as large as the largest block here, the two spectrograms' 256 × 2048 floats, so it can
// stand in for any view's data; ring_ and oscilloscope_ hold four and two rows of kMonitorFrames.
TMonitorViews::TMonitorViews()
    : Views{TVisualizerView(1, 2048, 32), TVisualizerView(2, 2048, 2),   TVisualizerView(3, 1024, 2),
            TVisualizerView(4, 2048, 4),  TVisualizerView(5, 256, 2048), TVisualizerView(6, 1, 3)},
      oscilloscope_(2 * kMonitorFrames),
      ring_(4 * kMonitorFrames),
      spectrograms_(256 * 2048),
      zeros_(256 * 2048, 0.0f) {}

TMonitorInputs MonitorInputsFrom(TMonitorView& monitor, double deltaTime) {
  // The whole ring is later copied from MinLeft onward, which needs the four rows to lie back to
  // back with no padding.
  static_assert(sizeof(TScopeMinMaxRing) == 4 * kMonitorFrames * sizeof(float), "four rows of 2,048");
  static_assert(kSpectrogramBins * kSpectrogramColumns * 2 == 256 * 2048, "two 1,024 x 256 spectrograms");
  // Only the block pointers, levels and DeltaTime are set here; the caller fills in the display
  // ranges and meter modes.
  TMonitorInputs in;
  in.MonitorFrames = monitor.MonitorFrames;
  in.MonitorScopes = &monitor.MonitorScopes[0][0];
  in.ScopeMinMaxRing = ScopeMinMaxRing.MinLeft;
  in.SpectrogramLeft = &SpectrogramLeft[0][0];
  in.SpectrogramRight = &SpectrogramRight[0][0];
  in.PeakLeft = monitor.PeakLeft;
  in.PeakRight = monitor.PeakRight;
  in.RMSLeft = monitor.RMSLeft;
  in.RMSRight = monitor.RMSRight;
  in.DeltaTime = deltaTime;
  return in;
}

const void* TMonitorViews::PrepareData(int view, const TMonitorInputs& in) {
  switch (view) {
    case kChannelOscilloscopesView:
      if (in.MonitorScopes == nullptr) return nullptr;
      FlushScopes(in.MonitorScopes, 32 * kMonitorFrames);
      return in.MonitorScopes;
    case kMasterOscilloscopeView:
      if (in.MonitorFrames == nullptr) return nullptr;
      PrepareOscilloscopeData(in.MonitorFrames, oscilloscope_.data());
      return oscilloscope_.data();
    case kSpectrumAnalyzerView: {
      if (in.MonitorFrames == nullptr) return nullptr;
      // One decay factor from DeltaTime serves both channels.
      const float decay = DisplayDecay(in.DeltaTime);
      LastRange = SpectrumHzRange(in.MinHz, in.MaxHz);
      for (int channel = 0; channel < 2; ++channel) {
        SpectrumInput(in.MonitorFrames, channel, AnalysisWindow, input_);
        MainFFT.Forward(spectrum_.data(), input_.data());
        MainFFT.Rescale(spectrum_.data());
        UpdateSpectrumDisplay(spectrum_, in.MindB, in.MaxdB, LastRange, decay, SpectrumLevels.data(),
                              SpectrumDisplay[channel].data());
      }
      return SpectrumDisplay.data();
    }
    case kSignalAnalyzerView:
      if (in.ScopeMinMaxRing == nullptr) return nullptr;
      CopyRelaxed(in.ScopeMinMaxRing, ring_.data(), ring_.size());
      return ring_.data();
    case kSpectrogramView:
      if (in.SpectrogramLeft == nullptr || in.SpectrogramRight == nullptr) return nullptr;
      // Left fills the first half of spectrograms_ and right fills the second.
      CopyRelaxed(in.SpectrogramLeft, spectrograms_.data(), spectrograms_.size() / 2);
      CopyRelaxed(in.SpectrogramRight, spectrograms_.data() + spectrograms_.size() / 2, spectrograms_.size() / 2);
      return spectrograms_.data();
    case kPeakMeterView:
      UpdateMeterHold(MeterHold.data(), in.MeterShowsRMS ? in.RMSLeft : in.PeakLeft,
                      in.MeterShowsRMS ? in.RMSRight : in.PeakRight, in.MeterShowsdB, DisplayDecay(in.DeltaTime));
      return MeterHold.data();
    default: return nullptr;
  }
}

bool TMonitorViews::Paint(int view, const TGLEntryPoints& gl, const std::string& glProblem, std::int32_t width,
                          std::int32_t height, const TMonitorInputs& inputs) {
  if (view < 0 || view >= kMonitorViewCount) return false;
  TVisualizerView& v = Views[view];
  // The meter's first paint starts from empty.
  if (view == kPeakMeterView && v.VisualizerState == 0) ClearMeterHold();
  // Data is prepared only for a view that can draw it.
  const void* data = nullptr;
  // A view whose state is -1 gets no preparation and is handed zeros.
  if (v.VisualizerState != -1) data = PrepareData(view, inputs);
  // Missing monitoring blocks draw as silence, never as a short read.
  if (data == nullptr) data = zeros_.data();
  // The spectrum analyzer's range comes from LastRange, as set by its latest PrepareData.
  return v.Paint(gl, glProblem, width, height, data, [&](TOpenGLContext& r) {
    if (view == kSpectrumAnalyzerView) {
      r.MindB = static_cast<float>(inputs.MindB);
      r.MaxdB = static_cast<float>(inputs.MaxdB);
      r.MinFrequency = static_cast<float>(LastRange.MinHz);
      r.MaxFrequency = static_cast<float>(LastRange.MaxHz);
    }
  });
}

void TMonitorViews::FreeAll() {
  for (TVisualizerView& v : Views) v.Free();
}

}  // namespace morvandelisk
