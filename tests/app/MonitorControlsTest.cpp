// The monitoring views' controls without a window: the meter menu's checks
// and clicks, and the spin edits' values as a paint reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/core/MonitorControls.h"
#include "audio/Audio.h"

using namespace morvandelisk;

namespace {

TEST(MeterMenu, OpensWithTheModeAndScaleChecked) {
  const struct {
    std::int32_t rms, dB;
    TMeterMenuChecks checks;
  } cases[] = {
      {0, -1, {true, false, false, true}},  // the window's defaults: peak, dB
      {-1, 0, {false, true, true, false}},
      {-1, -1, {false, true, false, true}},
      {0, 0, {true, false, true, false}},
  };
  for (const auto& c : cases) {
    TFormMainState state;
    state.MeterShowsRMS = c.rms;
    state.MeterShowsdB = c.dB;
    const TMeterMenuChecks got = MeterMenuChecks(state);
    EXPECT_EQ(got.Peak, c.checks.Peak) << c.rms << " " << c.dB;
    EXPECT_EQ(got.RMS, c.checks.RMS) << c.rms << " " << c.dB;
    EXPECT_EQ(got.Linear, c.checks.Linear) << c.rms << " " << c.dB;
    EXPECT_EQ(got.dB, c.checks.dB) << c.rms << " " << c.dB;
  }
}

TEST(MeterMenu, EachClickClearsTheHeldLevelsAndSetsOneField) {
  const struct {
    TMeterMenuItem item;
    std::int32_t rms, dB;  // from RMS 5 and dB 5 (neither value a menu sets)
  } cases[] = {
      {TMeterMenuItem::Peak, 0, 5},
      {TMeterMenuItem::RMS, -1, 5},
      {TMeterMenuItem::Linear, 5, 0},
      {TMeterMenuItem::dB, 5, -1},
  };
  for (const auto& c : cases) {
    TFormMainState state;
    state.MeterShowsRMS = 5;
    state.MeterShowsdB = 5;
    TMonitorViews views;
    views.MeterHold = {0.7f, 0.4f, 1.0f};
    MeterMenuChoose(state, &views, c.item);
    EXPECT_EQ(state.MeterShowsRMS, c.rms);
    EXPECT_EQ(state.MeterShowsdB, c.dB);
    EXPECT_EQ(views.MeterHold, (std::array<float, 3>{0, 0, 0}));
    MeterMenuChoose(state, nullptr, c.item);  // before the views exist
  }
}

// A 440 Hz sine on the left at half scale; levels 0.5 peak, 0.25 RMS.
struct PaintFixture : ::testing::Test {
  PaintFixture() : frames(2 * kMonitorFrames, 0.0f) {
    BuildAnalysisWindow();
    for (int k = 0; k < kMonitorFrames; ++k) frames[2 * k] = float(0.5 * std::sin(2 * M_PI * 440.0 * k / 44100.0));
    inputs.MonitorFrames = frames.data();
    inputs.PeakLeft = 0.5;
    inputs.RMSLeft = 0.25;
    inputs.DeltaTime = 0.01;
  }
  std::vector<float> frames;
  TMonitorInputs inputs;
  TMonitorViews views;
  TFormMainState state;
};

TEST_F(PaintFixture, TheSpinEditsSetTheSpectrumAxisOfThePaint) {
  // The spin edits' values as they stand; a minimum above the maximum makes
  // the paint's own axis from one bin below 500 to one bin above 1,000.
  ApplyMonitorControls(inputs, state, 1000, 500, -60, 0);
  EXPECT_EQ(inputs.MinHz, 1000);
  EXPECT_EQ(inputs.MaxHz, 500);
  EXPECT_EQ(inputs.MindB, -60);
  EXPECT_EQ(inputs.MaxdB, 0);
  ASSERT_NE(views.PrepareData(kSpectrumAnalyzerView, inputs), nullptr);
  EXPECT_DOUBLE_EQ(views.LastRange.MinHz, 500 - kSpectrumBinHz);
  EXPECT_DOUBLE_EQ(views.LastRange.MaxHz, 1000 + kSpectrumBinHz);

  // With the defaults the sine's column is where 440 Hz lies on 21-22,050 Hz;
  // the rescaled bin holds half the amplitude (-12.04 dB), 1 - 12.04 / 60 on
  // a -60 to 0 dB scale.
  ApplyMonitorControls(inputs, state, kSpectrumMinHzEdit.Value, kSpectrumMaxHzEdit.Value, -60, 0);
  views.PrepareData(kSpectrumAnalyzerView, inputs);
  const auto& left = views.SpectrumDisplay[0];
  const int peak = int(std::max_element(left.begin(), left.end()) - left.begin());
  const double column = (std::log10(440.0) - std::log10(21.0)) / (std::log10(22050.0) - std::log10(21.0)) * 1024;
  EXPECT_NEAR(peak, column, 2);
  EXPECT_NEAR(left[std::size_t(peak)], 1 - 12.04 / 60, 0.02);
}

TEST_F(PaintFixture, TheMeterShowsTheChosenModeAndScale) {
  ApplyMonitorControls(inputs, state, 21, 22050, -96, 12);
  const float* hold = static_cast<const float*>(views.PrepareData(kPeakMeterView, inputs));
  EXPECT_EQ(hold[0], 0.5f);
  EXPECT_EQ(hold[2], 1.0f);  // dB, the default

  MeterMenuChoose(state, &views, TMeterMenuItem::RMS);
  MeterMenuChoose(state, &views, TMeterMenuItem::Linear);
  ApplyMonitorControls(inputs, state, 21, 22050, -96, 12);
  EXPECT_TRUE(inputs.MeterShowsRMS);
  EXPECT_FALSE(inputs.MeterShowsdB);
  hold = static_cast<const float*>(views.PrepareData(kPeakMeterView, inputs));
  // From the cleared hold straight to the RMS level, not decaying from the
  // peak's.
  EXPECT_EQ(hold[0], 0.25f);
  EXPECT_EQ(hold[2], 0.0f);
}

TEST(SpectrumControls, RangesValuesAndTheSplitterCaption) {
  EXPECT_EQ(kSpectrumMinHzEdit.Minimum, 21);
  EXPECT_EQ(kSpectrumMinHzEdit.Maximum, 22050);
  EXPECT_EQ(kSpectrumMinHzEdit.Value, 21);
  EXPECT_EQ(kSpectrumMaxHzEdit.Minimum, 21);
  EXPECT_EQ(kSpectrumMaxHzEdit.Maximum, 22050);
  EXPECT_EQ(kSpectrumMaxHzEdit.Value, 22050);
  EXPECT_EQ(kSpectrumMaxdBEdit.Value, 12);
  EXPECT_EQ(kSpectrumMindBEdit.Value, -96);
  EXPECT_STREQ(MinMaxdBSplitterCaption(true), ">");
  EXPECT_STREQ(MinMaxdBSplitterCaption(false), "<");
}

}  // namespace
