// The analysis on real signals: steady sines, a dropout, a chirp, and the
// agreement of the dialog's preview with the song engine's decoder.
#include <gtest/gtest.h>

#include <cstring>

#include "WrsFixtures.h"
#include "engine/ResynthesisDecoder.h"

namespace morvandelisk {
namespace {

using namespace wrstest;

constexpr double kRate = 44100;
constexpr double kBin = kRate / 1024;

// Raised-cosine fades at both ends, so no partly covered window throws side
// lobes above the threshold.
void Fade(std::vector<long double>& s, std::size_t from, std::size_t to, std::size_t length, bool in) {
  for (std::size_t i = 0; i < length && from + i < to; ++i) {
    const double w = 0.5 - 0.5 * std::cos(kPi * double(i) / double(length));
    s[in ? from + i : to - 1 - i] *= w;
  }
}

std::vector<long double> Steady(const std::vector<Sine>& sines, std::size_t length = 44100) {
  auto s = Sines(sines, length, kRate);
  Fade(s, 0, length, 4096, true);
  Fade(s, 0, length, 4096, false);
  return s;
}

// Frames in which a slot sounds, and the frequency range it takes there.
struct SlotSpan {
  std::size_t first = 0, last = 0, count = 0;
  double low = 1e30, high = -1e30;
};

SlotSpan Span(const std::vector<TYelkWRSSinusoidFrame>& row, std::size_t skip = 0) {
  SlotSpan s;
  bool any = false;
  for (std::size_t j = 0; j < row.size(); ++j) {
    if (!row[j].Occupied) continue;
    if (!any) s.first = j;
    any = true;
    s.last = j;
    ++s.count;
  }
  for (std::size_t j = s.first + skip; j + skip <= s.last; ++j) {
    if (!row[j].Occupied) continue;
    s.low = std::min(s.low, double(row[j].Frequency));
    s.high = std::max(s.high, double(row[j].Frequency));
  }
  return s;
}

TEST(WrsAnalysis, ThreeSteadySinesOneSlotEach) {
  const std::vector<Sine> sines = {{40 * kBin, 0.02}, {100 * kBin, 0.05}, {230.5 * kBin, 0.1}};
  auto a = Analysis(44100);
  WRSAnalyze(*a, Steady(sines));
  ASSERT_EQ(a->Tracks.size(), 3u);
  std::vector<bool> found(3, false);
  for (const auto& row : a->Tracks) {
    // The steady middle, away from the fades.
    const SlotSpan span = Span(row, 24);
    EXPECT_EQ(span.last - span.first + 1, span.count) << "one unbroken track";
    for (std::size_t k = 0; k < 3; ++k) {
      if (std::fabs(span.low - sines[k].frequency) < kBin) {
        found[k] = true;
        EXPECT_LT(std::fabs(span.low - sines[k].frequency), 0.1 * kBin);
        EXPECT_LT(std::fabs(span.high - sines[k].frequency), 0.1 * kBin);
      }
    }
  }
  EXPECT_EQ(found, std::vector<bool>(3, true));
}

// The resynthesised level of one sine is its own, on a bin or between bins.
TEST(WrsAnalysis, ResynthesisedLevel) {
  struct Case {
    double bin, amplitude;
  };
  for (const Case c : {Case{40, 0.02}, Case{100, 0.1}, Case{100.5, 0.05}, Case{57.25, 0.08}}) {
    auto a = Analysis(44100);
    WRSAnalyze(*a, Steady({{c.bin * kBin, c.amplitude}}));
    std::vector<long double> out;
    WRSSynthesize(*a, out, 1.0f);
    double peak = 0;
    for (std::size_t i = 15000; i < 30000; ++i) peak = std::max(peak, double(std::fabs(out[i])));
    EXPECT_NEAR(20 * std::log10(peak / c.amplitude), 0.0, 0.05) << c.bin;
  }
}

// The frequencies of the peaks of a steady tone, in bins, over the frames
// where the tone is steady.
std::vector<double> SteadyPeakBins(const TYelkWRSAnalysis& a, std::size_t firstSample, std::size_t lastSample) {
  std::vector<double> bins;
  const std::size_t hop = std::size_t(a.FFTSize / a.Overlap);
  for (std::size_t f = 0; f < a.PeakLists.size(); ++f) {
    // Frame f's window is centred on sample (f - Overlap + 1) x hop - 1.
    const double centre = (double(f) - a.Overlap + 1) * double(hop) - 1;
    if (centre < double(firstSample) + a.FFTSize || centre > double(lastSample) - a.FFTSize) continue;
    for (const TYelkWRSPeak* p : a.PeakLists[f]) bins.push_back(p->Frequency / a.BinWidth);
  }
  return bins;
}

// A parabola through the three bins reads a steady tone between bins up to
// 0.07 bin towards the nearer bin; the window's response reads it within
// 0.005 bin wherever it lies, and a 440 Hz tone within half a cent.
TEST(WrsAnalysis, SteadyToneFrequenciesAreUnbiased) {
  for (double offset : {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, -0.25}) {
    auto a = Analysis(44100);
    WRSAnalyze(*a, Steady({{(100 + offset) * kBin, 0.3}}));
    const auto bins = SteadyPeakBins(*a, 4096, 44100 - 4096);
    ASSERT_GT(bins.size(), 100u) << offset;
    for (double bin : bins) ASSERT_NEAR(bin, 100 + offset, 0.005) << offset;
  }
  auto a = Analysis(44100);
  WRSAnalyze(*a, Steady({{440, 0.3}}));
  const auto bins = SteadyPeakBins(*a, 4096, 44100 - 4096);
  ASSERT_GT(bins.size(), 100u);
  for (double bin : bins) ASSERT_NEAR(1200 * std::log2(bin * kBin / 440), 0.0, 0.5);
}

// The synthesis plays each frame's peaks in full at the last sample of the
// frame's span; the analysis centres the frame's window there, so that the
// resynthesis neither leads nor lags its source (it led by one hop): a tone
// switched on at one sample rises through half its level within a few
// samples of it, and each peak of a steady tone holds the tone's phase at
// that sample.
TEST(WrsAnalysis, ResynthesisIsAlignedWithItsSource) {
  const std::size_t onset = 20000, length = 44100;
  const double frequency = 100.25 * kBin;
  auto s = Sines({{frequency, 0.4}}, length, kRate);
  for (std::size_t i = 0; i < onset; ++i) s[i] = 0;
  auto a = Analysis(44100);
  WRSAnalyze(*a, s);
  std::vector<long double> out;
  WRSSynthesize(*a, out, 1.0f);
  // The envelope of the resynthesis, as the largest value over one period.
  const std::size_t period = std::size_t(std::ceil(kRate / frequency));
  std::size_t half = 0;
  for (std::size_t i = onset - 2000; i + period < length; ++i) {
    double top = 0;
    for (std::size_t k = 0; k < period; ++k) top = std::max(top, double(std::fabs(out[i + k])));
    if (top >= 0.2) {
      half = i + period / 2;
      break;
    }
  }
  EXPECT_NEAR(double(half), double(onset), 64.0);

  for (double bin : {100.0, 100.25, 57.5}) {
    auto steady = Analysis(44100);
    WRSAnalyze(*steady, Sines({{bin * kBin, 0.4}}, length, kRate));
    const std::size_t hop = 256;
    double worst = 0;
    std::size_t checked = 0;
    for (std::size_t f = 8; f + 8 < steady->PeakLists.size() && (f - 3) * hop < length - 1024; ++f) {
      const double centre = (double(f) - 3) * double(hop) - 1;
      for (const TYelkWRSPeak* p : steady->PeakLists[f]) {
        const double expected = 2 * kPi * bin * kBin * centre / kRate;
        worst = std::max(worst, std::fabs(std::remainder(double(p->Phase) - expected, 2 * kPi)));
        ++checked;
      }
    }
    EXPECT_GT(checked, 100u);
    EXPECT_LT(worst, 0.01) << bin;
  }
}

// Frames where one slot is silent between two sounding stretches.
std::size_t MissingFrames(const TYelkWRSAnalysis& a) {
  std::size_t missing = 0;
  for (const auto& row : a.Tracks) {
    const SlotSpan span = Span(row);
    missing += span.last - span.first + 1 - span.count;
  }
  return missing;
}

TEST(WrsAnalysis, DropoutBridgedFromGapLengthFour) {
  // A sine with a faded hole; the hole is sized so that three frames hear
  // nothing above the threshold.
  const std::size_t length = 44100, holeStart = 20000, hole = 1280;
  auto s = Steady({{1000, 0.1}}, length);
  Fade(s, 0, holeStart, 256, false);
  for (std::size_t i = holeStart; i < holeStart + hole; ++i) s[i] = 0;
  Fade(s, holeStart + hole, length, 256, true);
  struct Case {
    int gapLength;
    std::size_t missing;
  };
  for (const Case c : {Case{0, 3}, Case{3, 3}, Case{4, 0}, Case{8, 0}}) {
    TWRSSettings settings;
    settings.GapLen = c.gapLength;
    auto a = Analysis(44100, settings);
    WRSAnalyze(*a, s);
    ASSERT_EQ(a->Tracks.size(), 1u);
    EXPECT_EQ(MissingFrames(*a), c.missing) << c.gapLength;
  }
}

TEST(WrsAnalysis, SlowChirpIsOneTrack) {
  const std::size_t length = 88200;
  std::vector<long double> s(length);
  double phase = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const double hz = 500 + 300 * double(i) / double(length);
    phase += 2 * kPi * hz / kRate;
    s[i] = 0.1 * std::sin(phase);
  }
  Fade(s, 0, length, 4096, true);
  Fade(s, 0, length, 4096, false);
  auto a = Analysis(44100);
  WRSAnalyze(*a, s);
  ASSERT_EQ(a->Tracks.size(), 1u);
  const SlotSpan span = Span(a->Tracks[0]);
  EXPECT_EQ(span.last - span.first + 1, span.count);
  EXPECT_GT(span.count, 330u);
}

// What the dialog keeps (the stream it wrote and read back at once) and
// previews is what the song engine decodes after a save and reload, float
// for float: one synthesis, one rounding, the same stored point values.
TEST(WrsAnalysis, PreviewEqualsTheEngineDecode) {
  MORVANDELISK_REQUIRE_SHARED(file, "corpus/wav/go-audio/kick.wav");
  std::int32_t rate = 0;
  const auto signal = LoadSignal(file, rate);
  ASSERT_FALSE(signal.empty());
  TWRSSettings settings;
  settings.TimeScale = 151;
  settings.PitchScale = 90;
  auto a = Analysis(rate, settings);
  WRSAnalyze(*a, signal);
  ASSERT_FALSE(a->Tracks.empty());
  a->UsePhases = true;
  a->WideAmplitudes = true;
  TYelkStream stream;
  ASSERT_TRUE(WriteWRSStream(*a, stream));
  ASSERT_TRUE(ReadWRSStream(*a, stream));
  std::vector<long double> preview;
  WRSSynthesize(*a, preview, 1.0f);
  ASSERT_EQ(a->OutputLength, std::int32_t(std::nearbyint(signal.size() * 1.51f)));

  std::vector<std::uint8_t> bytes(std::size_t(stream.GetSize()));
  stream.SetPosition(0);
  stream.Read(bytes.data(), std::int64_t(bytes.size()));
  KeepSeed("kick-151-90.prs", bytes);
  std::vector<float> stereo(2 * preview.size(), 9.0f);
  ASSERT_TRUE(DecodeWRSStream(bytes.data(), bytes.size(), stereo.data(), std::uint32_t(preview.size()), 8));
  std::size_t sounding = 0;
  for (std::size_t i = 0; i < preview.size(); ++i) {
    ASSERT_EQ(stereo[2 * i], float(preview[i])) << i;
    ASSERT_EQ(float(preview[i]), preview[i]) << "rounded to float once";
    ASSERT_EQ(stereo[2 * i + 1], 9.0f);
    sounding += preview[i] != 0;
  }
  EXPECT_GT(sounding, preview.size() / 4);
}

}  // namespace
}  // namespace morvandelisk
