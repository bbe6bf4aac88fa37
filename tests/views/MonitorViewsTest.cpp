// What each monitoring view uploads, from the monitoring state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "audio/Audio.h"
#include "views/MonitorViews.h"

namespace mv = morvandelisk;

namespace {

// Each test gets a fresh fixture, so the buffers and views start over every time. The vectors are
// value-initialised, so every element not written below is 0, which keeps the right channel
// silent.
struct TMonitorFixture : ::testing::Test {
  TMonitorFixture()
      : frames(2 * mv::kMonitorFrames),
        scopes(32 * mv::kMonitorFrames),
        ring(4 * mv::kMonitorFrames),
        spectrograms(256 * 2048) {
    // The spectrum view reads the shared analysis window, so it is built before any test prepares
    // that view.
    mv::BuildAnalysisWindow();
    // 440 Hz at half scale on the left, silence on the right.
    for (int k = 0; k < mv::kMonitorFrames; ++k) {
      // Frames are interleaved left, right: the left sample of frame k sits at 2k, so frame 3's
      // left sample is frames[6].
      frames[2 * k] = float(0.5 * std::sin(2 * M_PI * 440.0 * k / 44100.0));
      scopes[k] = frames[2 * k];
    }
    inputs.MonitorFrames = frames.data();
    inputs.MonitorScopes = scopes.data();
    inputs.ScopeMinMaxRing = ring.data();
    inputs.SpectrogramLeft = spectrograms.data();
    // Both spectrograms share one vector, and the right half starts 256 × 1,024 floats in.
    inputs.SpectrogramRight = spectrograms.data() + spectrograms.size() / 2;
    inputs.DeltaTime = 1.0;
  }
  std::vector<float> frames, scopes, ring, spectrograms;
  mv::TMonitorInputs inputs;
  mv::TMonitorViews views;
};

// The scale maps log10(21) to log10(22,050) onto 0 to 1, so 440 Hz lands at about (2.643 − 1.322)
// / 3.021 ≈ 0.437 of the columns, and the peak may miss that by two. The second row is the right
// channel, and its silence must come out exactly 0.
TEST_F(TMonitorFixture, SpectrumPeaksAtTheSinesFrequencyAndSilenceIsMindB) {
  const auto* display = static_cast<const float*>(views.PrepareData(mv::kSpectrumAnalyzerView, inputs));
  ASSERT_NE(display, nullptr);
  const double scale = 1.0 / (std::log10(22050.0) - std::log10(21.0));
  const int expected = int((std::log10(440.0) - std::log10(21.0)) * scale * mv::kSpectrumColumns);
  int peak = 0;
  for (int j = 1; j < mv::kSpectrumColumns; ++j)
    if (display[j] > display[peak]) peak = j;
  EXPECT_NEAR(peak, expected, 2);
  for (int j = 0; j < mv::kSpectrumColumns; ++j) ASSERT_EQ(display[mv::kSpectrumColumns + j], 0.0f) << j;
}

// 21.533203125 is 44,100 / 2,048, one bin. Reversed limits are swapped and widened by a bin on
// each side, giving 478.47 to 1,021.53, which is what LastRange keeps.
TEST_F(TMonitorFixture, ReversedLimitsGiveTheMendedAxis) {
  inputs.MinHz = 1000, inputs.MaxHz = 500;
  views.PrepareData(mv::kSpectrumAnalyzerView, inputs);
  EXPECT_DOUBLE_EQ(views.LastRange.MinHz, 500 - 21.533203125);
  EXPECT_DOUBLE_EQ(views.LastRange.MaxHz, 1000 + 21.533203125);
}

// The channel view flushes the caller's scopes in place and returns that same pointer, so the
// denormal and the NaN read back as 0 in scopes itself. The master view de-interleaves into a left
// row, then a right row, clamping 3.0 to 1.0.
TEST_F(TMonitorFixture, ScopesAreFlushedAndTheMasterRowsClamped) {
  scopes[5] = 1e-40f;
  scopes[6] = std::numeric_limits<float>::quiet_NaN();
  frames[2 * 7] = 3.0f;
  EXPECT_EQ(views.PrepareData(mv::kChannelOscilloscopesView, inputs), scopes.data());
  EXPECT_EQ(scopes[5], 0.0f);
  EXPECT_EQ(scopes[6], 0.0f);
  const auto* rows = static_cast<const float*>(views.PrepareData(mv::kMasterOscilloscopeView, inputs));
  EXPECT_EQ(rows[7], 1.0f);
  EXPECT_EQ(rows[mv::kMonitorFrames + 7], 0.0f);
  EXPECT_EQ(rows[3], frames[6]);
}

// memcmp over 4 bytes per float compares only the contents of what comes back.
TEST_F(TMonitorFixture, RingAndSpectrogramsAreUploadedAsTheyStand) {
  for (std::size_t i = 0; i < ring.size(); ++i) ring[i] = float(i % 7) * 0.1f;
  for (std::size_t i = 0; i < spectrograms.size(); ++i) spectrograms[i] = float(i % 13) / 13.0f;
  const auto* r = static_cast<const float*>(views.PrepareData(mv::kSignalAnalyzerView, inputs));
  EXPECT_EQ(std::memcmp(r, ring.data(), ring.size() * 4), 0);
  const auto* s = static_cast<const float*>(views.PrepareData(mv::kSpectrogramView, inputs));
  EXPECT_EQ(std::memcmp(s, spectrograms.data(), spectrograms.size() * 4), 0);
}

// hold[2] carries the dB flag: it is 1 with the default flags and 0 once MeterShowsdB is false.
// ClearMeterHold empties the held values so that the RMS pass starts from zero.
TEST_F(TMonitorFixture, MeterTakesPeakOrRMSAndTheScaleFlag) {
  inputs.PeakLeft = 0.5, inputs.PeakRight = 0.25, inputs.RMSLeft = 0.1, inputs.RMSRight = 0.05;
  const auto* hold = static_cast<const float*>(views.PrepareData(mv::kPeakMeterView, inputs));
  EXPECT_FLOAT_EQ(hold[0], 0.5f);
  EXPECT_FLOAT_EQ(hold[1], 0.25f);
  EXPECT_EQ(hold[2], 1.0f);
  views.ClearMeterHold();
  inputs.MeterShowsRMS = true, inputs.MeterShowsdB = false;
  views.PrepareData(mv::kPeakMeterView, inputs);
  EXPECT_FLOAT_EQ(views.MeterHold[0], 0.1f);
  EXPECT_FLOAT_EQ(views.MeterHold[1], 0.05f);
  EXPECT_EQ(views.MeterHold[2], 0.0f);
}

// MonitorInputsFrom reads the process-wide ScopeMinMaxRing and spectrogram arrays as well as the
// view's fields, so values written there show up in the prepared blocks. ClearMonitorRings resets
// those arrays so later tests don't see the values.
TEST_F(TMonitorFixture, InputsFromTheAudioSidesMonitoringState) {
  auto monitor = std::make_unique<mv::TMonitorView>();
  monitor->PeakLeft = 0.5, monitor->RMSRight = 0.125;
  mv::ScopeMinMaxRing.MaxRight[3] = 0.75f;
  mv::SpectrogramRight[2][5] = 0.5f;
  const mv::TMonitorInputs in = mv::MonitorInputsFrom(*monitor, 0.25);
  EXPECT_EQ(in.MonitorFrames, monitor->MonitorFrames);
  EXPECT_EQ(in.PeakLeft, 0.5);
  EXPECT_EQ(in.RMSRight, 0.125);
  EXPECT_EQ(in.DeltaTime, 0.25);
  const auto* ring = static_cast<const float*>(views.PrepareData(mv::kSignalAnalyzerView, in));
  EXPECT_EQ(ring[3 * mv::kMonitorFrames + 3], 0.75f);  // row 3: the right maxima
  const auto* bins = static_cast<const float*>(views.PrepareData(mv::kSpectrogramView, in));
  EXPECT_EQ(bins[(1024 + 2) * 256 + 5], 0.5f);  // the right bins after the left ones
  mv::ClearMonitorRings();
}

// Default inputs carry null blocks, so every data view returns nullptr, as does an out-of-range
// view number such as 17. FreeAll turns every VisualizerState from 0 to -1.
TEST_F(TMonitorFixture, ViewsWithoutTheirBlocksPrepareNothing) {
  mv::TMonitorInputs empty;
  for (int v : {mv::kChannelOscilloscopesView, mv::kMasterOscilloscopeView, mv::kSpectrumAnalyzerView,
                mv::kSignalAnalyzerView, mv::kSpectrogramView})
    EXPECT_EQ(views.PrepareData(v, empty), nullptr) << v;
  EXPECT_EQ(views.PrepareData(17, empty), nullptr);
  for (int v = 0; v < mv::kMonitorViewCount; ++v) {
    EXPECT_EQ(views.Views[v].Kind, mv::kMonitorViewKinds[v]);
    EXPECT_EQ(views.Views[v].BufferWidth, mv::kMonitorViewBufferWidths[v]);
    EXPECT_EQ(views.Views[v].BufferHeight, mv::kMonitorViewBufferHeights[v]);
    EXPECT_EQ(views.Views[v].VisualizerState, 0);
  }
  views.FreeAll();
  for (const auto& v : views.Views) EXPECT_EQ(v.VisualizerState, -1);
}

}  // namespace
