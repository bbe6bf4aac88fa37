// What the visualizer and meter handlers compute before drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

#include "audio/Audio.h"
#include "views/VisualizerData.h"
#include "audio/YelkFFT.h"
#include "support/TestSupport.h"

namespace mv = morvandelisk;

namespace {

// The audio side builds the window; the spectrum view relies on it being
// scipy's Blackman-Harris over its mean.
TEST(AnalysisWindow, MatchesScipysBlackmanHarrisOverItsMean) {
  mv::BuildAnalysisWindow();
  const mv::TExtended* window = mv::AnalysisWindow;
  // Debian's python3 carries python3-scipy; a python3 earlier on PATH may not.
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  if (!std::filesystem::exists(python) && !testsupport::HaveTool(python)) GTEST_SKIP() << "python3 missing";
  const auto result = testsupport::RunTool(
      {python, "-c",
       "import sys\ntry:\n from scipy.signal import get_window\nexcept ImportError:\n print('noscipy'); sys.exit(0)\n"
       "w = get_window('blackmanharris', 2048)\nw = w / w.mean()\nprint(' '.join(repr(float(x)) for x in w))\n"});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  if (result.output.rfind("noscipy", 0) == 0) GTEST_SKIP() << "scipy missing (python3-scipy)";
  std::istringstream in(result.output);
  double sum = 0;
  for (int n = 0; n < mv::kMonitorFrames; ++n) {
    double expected = 0;
    ASSERT_TRUE(in >> expected) << n;
    EXPECT_NEAR(double(window[n]), expected, 1e-12) << n;
    sum += double(window[n]);
  }
  EXPECT_NEAR(sum / mv::kMonitorFrames, 1.0, 1e-12);
}

// The main window's transform: forward, rescaled by 1/2,048.
std::array<long double, mv::kMonitorFrames> Transform(const std::array<long double, mv::kMonitorFrames>& x) {
  static mv::TYelkFFT fft(mv::kMonitorFrames);
  std::array<long double, mv::kMonitorFrames> out{};
  fft.Forward(out.data(), x.data());
  fft.Rescale(out.data());
  return out;
}

TEST(SpectrumDisplay, ASineOfOneKilohertzPeaksInItsColumn) {
  mv::BuildAnalysisWindow();
  const mv::TExtended* window = mv::AnalysisWindow;
  std::vector<float> frames(2 * mv::kMonitorFrames);
  for (int k = 0; k < mv::kMonitorFrames; ++k) {
    frames[2 * k] = float(0.5 * std::sin(2 * M_PI * 1000.0 * k / 44100.0));
    frames[2 * k + 1] = float(0.5 * std::sin(2 * M_PI * 5000.0 * k / 44100.0));
  }
  const mv::TSpectrumRange range = mv::SpectrumHzRange(21, 22050);
  const double scale = 1.0 / (std::log10(range.MaxHz) - std::log10(range.MinHz));
  float levels[mv::kSpectrumBins];
  for (int channel = 0; channel < 2; ++channel) {
    std::array<long double, mv::kMonitorFrames> input;
    mv::SpectrumInput(frames.data(), channel, window, input);
    float display[mv::kSpectrumColumns] = {};
    mv::UpdateSpectrumDisplay(Transform(input), -96, 12, range, mv::DisplayDecay(1.0), levels, display);
    const double hz = channel == 0 ? 1000.0 : 5000.0;
    const int expected = int((std::log10(hz) - std::log10(range.MinHz)) * scale * mv::kSpectrumColumns);
    int peak = 0;
    for (int j = 1; j < mv::kSpectrumColumns; ++j)
      if (display[j] > display[peak]) peak = j;
    EXPECT_NEAR(peak, expected, 2) << hz << " Hz";
    // A sine of amplitude 0.5 through a window of mean 1: 0.25 per side,
    // about -12 dB, so (-12 + 96) / 108 of the range.
    EXPECT_NEAR(display[peak], (20 * std::log10(0.25) + 96) / 108, 0.04);  // within 4 dB: between bins
  }
}

TEST(SpectrumDisplay, SilenceIsExactlyMindBAndValuesRiseAtOnceAndFallByDecay) {
  std::array<long double, mv::kMonitorFrames> spectrum{};
  spectrum[100] = 1e-13L;  // below 1e-12: level 0, not below it
  float levels[mv::kSpectrumBins];
  float display[mv::kSpectrumColumns];
  std::fill(std::begin(display), std::end(display), 0.5f);
  const mv::TSpectrumRange range{21, 22050};
  mv::UpdateSpectrumDisplay(spectrum, -96, 12, range, 0.0f, levels, display);
  for (float level : levels) ASSERT_EQ(level, 0.0f);
  for (float v : display) ASSERT_EQ(v, 0.0f);
  // DeltaTime 0.1: what was held falls to e^-1 of its distance in one paint.
  std::fill(std::begin(display), std::end(display), 1.0f);
  mv::UpdateSpectrumDisplay(spectrum, -96, 12, range, mv::DisplayDecay(0.1), levels, display);
  EXPECT_FLOAT_EQ(display[500], float(std::exp(-1.0)));
}

// Silence after a full-scale column: within one second of refreshes (100 of
// 10 ms) every column is exactly 0, and stays so; a level that went below
// the floor counts as none, also while one still falls from above.
TEST(SpectrumDisplay, AFallEndsAtZeroWithinASecond) {
  std::array<long double, mv::kMonitorFrames> silence{};
  float levels[mv::kSpectrumBins];
  float display[mv::kSpectrumColumns];
  std::fill(std::begin(display), std::end(display), 1.0f);
  display[7] = -0.5f;  // below MindB
  const mv::TSpectrumRange range{21, 22050};
  int refreshes = 0;
  while (refreshes < 1000 && std::any_of(std::begin(display), std::end(display), [](float v) { return v != 0.0f; })) {
    mv::UpdateSpectrumDisplay(silence, -96, 12, range, mv::DisplayDecay(0.01), levels, display);
    ++refreshes;
  }
  EXPECT_LE(refreshes, 100);
  EXPECT_GT(refreshes, 90) << "the fall itself is the same";
  mv::UpdateSpectrumDisplay(silence, -96, 12, range, mv::DisplayDecay(0.01), levels, display);
  for (float v : display) ASSERT_EQ(v, 0.0f);
}

TEST(SpectrumHzRange, ReversedOrEqualLimitsSpanOneBinBeyondEachSide) {
  const double bin = 21.533203125;
  struct TCase {
    double Min, Max, WantMin, WantMax;
  } cases[] = {
      {21, 22050, 21, 22050},              // the defaults
      {1000, 1010, 1000, 1010},            // in order, under a bin apart
      {1000, 500, 500 - bin, 1000 + bin},  // reversed: 478.47 to 1,021.53
      {500, 500, 500 - bin, 500 + bin},    // equal: never an empty axis
      {21, 21, bin, 21 + bin},             // clamped below at one bin
      {22050, 22050, 22050 - bin, 22050},  // clamped above at 22,050
      {22050, 21, bin, 22050},
  };
  for (const TCase& c : cases) {
    const mv::TSpectrumRange r = mv::SpectrumHzRange(c.Min, c.Max);
    EXPECT_DOUBLE_EQ(r.MinHz, c.WantMin) << c.Min << " " << c.Max;
    EXPECT_DOUBLE_EQ(r.MaxHz, c.WantMax) << c.Min << " " << c.Max;
    EXPECT_LT(r.MinHz, r.MaxHz);
  }
}

TEST(MeterHold, RisesAtOnceFallsByDecayAndCarriesTheScaleFlag) {
  float hold[3] = {0, 0, 0};
  mv::UpdateMeterHold(hold, 0.5, 0.25, true, mv::DisplayDecay(0.01));
  EXPECT_FLOAT_EQ(hold[0], 0.5f);
  EXPECT_FLOAT_EQ(hold[1], 0.25f);
  EXPECT_EQ(hold[2], 1.0f);
  mv::UpdateMeterHold(hold, 0.0, 0.0, false, mv::DisplayDecay(0.1));
  EXPECT_FLOAT_EQ(hold[0], 0.5f * float(std::exp(-1.0)));
  EXPECT_EQ(hold[2], 0.0f);
  // Silence with the song stopped: from full scale the meter is empty (0,
  // -Inf dB) within a second of 10 ms refreshes, and stays so.
  hold[0] = hold[1] = 1.0f;
  int refreshes = 0;
  while (refreshes < 1000 && (hold[0] != 0.0f || hold[1] != 0.0f)) {
    mv::UpdateMeterHold(hold, 0.0, 0.0, true, mv::DisplayDecay(0.01));
    ++refreshes;
  }
  EXPECT_LE(refreshes, 100);
  mv::UpdateMeterHold(hold, 0.0, 0.0, true, mv::DisplayDecay(0.01));
  EXPECT_EQ(hold[0], 0.0f);
  EXPECT_EQ(hold[1], 0.0f);
  // A level below -80 dB is below any meter's first segment: none.
  mv::UpdateMeterHold(hold, 5e-5, 2e-4, true, mv::DisplayDecay(0.01));
  EXPECT_EQ(hold[0], 0.0f);
  EXPECT_FLOAT_EQ(hold[1], 2e-4f);
  // Before the first refresh DeltaTime is -1: the held value never grows.
  hold[0] = 0.5f;
  mv::UpdateMeterHold(hold, 0.1, 0.0, true, mv::DisplayDecay(-1.0));
  EXPECT_FLOAT_EQ(hold[0], 0.5f);
  // Non-finite levels flush to 0.
  hold[0] = hold[1] = 0.0f;
  mv::UpdateMeterHold(hold, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), true,
                      0.5f);
  EXPECT_EQ(hold[0], 0.0f);
  EXPECT_EQ(hold[1], 0.0f);
}

TEST(MonitorValues, OscilloscopeRowsAreFlushedAndClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();

  std::vector<float> frames(2 * mv::kMonitorFrames, 0.25f);
  frames[0] = 1e30f, frames[1] = -1e30f, frames[2] = nan, frames[3] = 1e-40f;
  std::vector<float> rows(2 * mv::kMonitorFrames);
  mv::PrepareOscilloscopeData(frames.data(), rows.data());
  EXPECT_EQ(rows[0], 1.0f);
  EXPECT_EQ(rows[mv::kMonitorFrames], -1.0f);
  EXPECT_EQ(rows[1], 0.0f);
  EXPECT_EQ(rows[mv::kMonitorFrames + 1], 0.0f);
  EXPECT_EQ(rows[5], 0.25f);
}

}  // namespace
