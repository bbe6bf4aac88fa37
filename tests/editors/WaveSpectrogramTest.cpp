/*
 * Tests the wave editor's helpers: number conversions and clamping, BGR-to-pixel packing, the
 * 256-entry colour ramp, the power-to-intensity mapping, and the spectrogram's column count and
 * window weights. ColumnLookup is checked against CubicInterpolate, with the edge columns standing
 * in for their missing neighbours and zeros outside the spectrogram.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "editors/WaveEditorMath.h"
#include "editors/WaveSpectrogram.h"

namespace morvandelisk {
namespace {

TEST(WaveEditorMath, ConversionsAndColours) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    std::int32_t trunc, round;
  } cases[] = {{2.7, 2, 3},
               {-2.7, -2, -3},
               {2.5, 2, 2},
               {3.5, 3, 4},
               {-0.5, 0, 0},
               {2147483648.0, 0, 0},
               {-2147483649.0, 0, 0},
               {inf, 0, 0},
               {-inf, 0, 0},
               {std::nan(""), 0, 0},
               {2147483647.0, 2147483647, 2147483647}};
  // TruncToInt cuts toward zero and RoundToInt rounds halves to even. Anything outside the int32
  // range, infinite or NaN maps to 0.
  for (const auto& c : cases) {
    EXPECT_EQ(TruncToInt(c.in), c.trunc) << c.in;
    EXPECT_EQ(RoundToInt(c.in), c.round) << c.in;
  }
  EXPECT_EQ(ClampInt(-5, 0, 255), 0);
  EXPECT_EQ(ClampInt(300, 0, 255), 255);
  EXPECT_EQ(ClampInt(7, 0, 255), 7);
  // The input is 0xBBGGRR and the output 0xAARRGGBB with opaque alpha, so the red in the low byte
  // of 0x0000FF lands in 0x00FF0000.
  EXPECT_EQ(BgrColorToPixel(0xF0F000), 0xFF00F0F0u);  // the waveform is cyan
  EXPECT_EQ(BgrColorToPixel(0x00FFFF), 0xFFFFFF00u);  // the marker is yellow
  EXPECT_EQ(BgrColorToPixel(0x0000FF), 0xFFFF0000u);
}

TEST(WaveSpectrogram, ColorRampEntries) {
  std::uint32_t ramp[256];
  BuildColorRamp(ramp);
  const struct {
    int i;
    std::uint32_t rgb;
  } cases[] = {{0, 0x000000}, {1, 0x010204}, {64, 0x4C97FE}, {128, 0xE618E4}, {192, 0xFF0303}, {255, 0xFFFFFF}};
  for (const auto& c : cases) EXPECT_EQ(ramp[c.i], c.rgb) << c.i;
}

TEST(WaveSpectrogram, Intensities) {
  const struct {
    double power;
    int intensity;
  } cases[] = {{1.0, 255},    {0.001, 64},       {0.0001, 0},
               {0.000001, 0}, {0.0, 0},          {-1.0, 0},
               {1e6, 255},    {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 255}};
  for (const auto& c : cases) EXPECT_EQ(PowerToIntensity(c.power), c.intensity) << c.power;
}

TEST(WaveSpectrogram, ColumnCountsAndFrames) {
  // The counts follow ceil(frames / 1024): 1,025 frames give 2 columns and 10,000 give 10.
  const struct { std::int64_t frames, columns; } cases[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {10000, 10}};
  for (const auto& c : cases) {
    std::vector<float> x(std::size_t(c.frames), 0.25f);
    std::vector<double> out;
    BuildSpectrogram(x.data(), c.frames, out, kSpectrogramHop, kSpectrogramSize);
    EXPECT_EQ(std::int64_t(out.size()), c.columns * kSpectrogramBins) << c.frames;
  }
  // An impulse at frame 2,048: column 0 sees it at the centre of its first
  // frame (weight 1) and at the start of its second (weight 0.08).
  std::vector<float> impulse(4096, 0.0f);
  impulse[2048] = 1.0f;
  std::vector<double> out;
  BuildSpectrogram(impulse.data(), 4096, out, kSpectrogramHop, kSpectrogramSize);
  ASSERT_EQ(out.size(), 4u * kSpectrogramBins);
  // Each column averages its two frames, hence the factor 0.5. The window is 1 at the centre and
  // 0.08 at the edge.
  EXPECT_NEAR(out[5], 0.5 * (1.0 + 0.08 * 0.08), 1e-12);            // a flat spectrum
  // Only one frame of column 1 covers the impulse: w = 0.54 − 0.46·cos(π/2) = 0.54, so the
  // expected power is 0.5 × 0.2916.
  const double w = 0.54 - 0.46 * std::cos(2 * M_PI * 1024 / 4096);  // column 1: offset 1,024 in its first frame
  EXPECT_NEAR(out[kSpectrogramBins + 5], 0.5 * w * w, 1e-12);
}

TEST(WaveSpectrogram, ColumnLookupNeighbours) {
  // Three columns of constant values 1, 2, 4.
  std::vector<double> s(3 * kSpectrogramBins);
  for (int c = 0; c < 3; ++c)
    std::fill(s.begin() + c * kSpectrogramBins, s.begin() + (c + 1) * kSpectrogramBins, double(1 << c));
  float r[kSpectrogramBins];
  ColumnLookup(s, 0, 0.0, r);
  EXPECT_FLOAT_EQ(r[0], 1.0f);
  ColumnLookup(s, 1, 0.0, r);  // left neighbour of column 1 is column 1 itself
  // With the neighbours (2, 2, 4, 4) at T = 0, the result is the column's own value, 2.
  EXPECT_FLOAT_EQ(r[0], float(CubicInterpolate(0, 2, 2, 4, 4)));
  EXPECT_FLOAT_EQ(r[0], 2.0f);
  ColumnLookup(s, 1, 0.5, r);
  // Every bin of a column holds the same value, so bin 7 stands for all of them.
  EXPECT_FLOAT_EQ(r[7], float(CubicInterpolate(0.5f, 2, 2, 4, 4)));
  ColumnLookup(s, 2, 0.3, r);  // the last column: itself as its right neighbours, T = 1
  EXPECT_FLOAT_EQ(r[0], float(CubicInterpolate(1.0f, 2, 4, 4, 4)));
  // A negative column index fills zeros, as does an empty spectrogram below.
  ColumnLookup(s, -1, 0.0, r);
  EXPECT_EQ(r[0], 0.0f);
  ColumnLookup(s, 3, 0.0, r);  // past the last column: zeros
  EXPECT_EQ(r[100], 0.0f);
  ColumnLookup({}, 0, 0.0, r);
  EXPECT_EQ(r[0], 0.0f);
}

}  // namespace
}  // namespace morvandelisk
