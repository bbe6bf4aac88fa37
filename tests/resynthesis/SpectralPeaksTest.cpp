// Spectral frames, the peak picker and the track building on hand-made peaks.
#include <gtest/gtest.h>

#include "WrsFixtures.h"

namespace morvandelisk {
namespace {

using namespace wrstest;

TEST(WrsSpectral, HammingWindowIsPeriodic) {
  std::vector<long double> w(4);
  BuildHammingWindow(w);
  const double expected[] = {0.07672, 0.53836, 1.0, 0.53836};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(double(w[std::size_t(i)]), expected[i], 1e-15) << i;
}

TEST(WrsSpectral, DecibelScale) {
  struct Case {
    double in, toDb;
  };
  for (const Case c : {Case{1, 100}, Case{0.00001, 0}, Case{0.000009, 0}, Case{0.1, 80}}) {
    EXPECT_NEAR(AmplitudeToDecibel(c.in), c.toDb, 1e-9) << c.in;
  }
  EXPECT_NEAR(DecibelToAmplitude(100), 1.0, 1e-12);
  EXPECT_EQ(DecibelToAmplitude(0), 0.0);
  EXPECT_EQ(DecibelToAmplitude(0.000009), 0.0);
}

TEST(WrsSpectral, STFTSizeAndEdgeFrames) {
  std::vector<long double> signal(1000, 1.0L), out;
  ComputeSTFT(signal, out, 64, 16, 4);
  ASSERT_EQ(out.size(), 4544u);  // 4,000 raised to 4,032, plus 2 x 4 x 64
  // Frame 0 starts 64 values before the signal: all zero. Frame 3 starts 16
  // before: its DC bin sums the window's last 48 values.
  for (int j = 0; j < 64; ++j) ASSERT_EQ(out[std::size_t(j)], 0.0L);
  std::vector<long double> w(64);
  BuildHammingWindow(w);
  long double dc = 0;
  for (int j = 16; j < 64; ++j) dc += w[std::size_t(j)];
  EXPECT_NEAR(double(out[3 * 64]), double(dc), 1e-12);
  // The frame-by-frame form gives the same values.
  TSTFTFrames frames(signal, 64, 16, 4);
  EXPECT_EQ(frames.FrameCount(), 71);
  std::vector<long double> spectrum(64);
  frames.Spectrum(20, spectrum.data());
  for (int j = 0; j < 64; ++j) ASSERT_EQ(spectrum[std::size_t(j)], out[std::size_t(20 * 64 + j)]);
}

TYelkWRSFrameBins Bins(const std::vector<float>& magnitudes) {
  TYelkWRSFrameBins b;
  for (float m : magnitudes) b.push_back({0.0f, m});
  return b;
}

// The magnitudes of three bins around a complex tone `position` bins up a
// Hamming-windowed transform of 16 points, summed directly: where a peak lies
// and how strong it is follow from the window's response, not from a
// parabola through the bins (which reads such a tone up to 0.07 bin off).
std::vector<float> WindowedToneBins(double position, double amplitude) {
  std::vector<float> m(8, 0.0f);
  for (int k = 0; k < 8; ++k) {
    double re = 0, im = 0;
    for (int n = 0; n < 16; ++n) {
      const double w = 0.53836 - 0.46164 * std::cos(2 * kPi * n / 16);
      re += amplitude * w * std::cos(2 * kPi * (position - k) * n / 16);
      im += amplitude * w * std::sin(2 * kPi * (position - k) * n / 16);
    }
    m[std::size_t(k)] = float(std::hypot(re, im));
  }
  return m;
}

TEST(WrsSpectral, PeaksFollowTheWindowResponse) {
  struct Case {
    std::vector<float> magnitudes;
    std::size_t peaks;
    double magnitude, binPosition;
  };
  // A complex tone of amplitude A peaks at A x 0.53836 x 16, as a sine of
  // amplitude 2A does, and is kept as the magnitude the synthesis plays at
  // amplitude 2A: 2A x 16 / 4.
  const Case cases[] = {
      {WindowedToneBins(3.0, 1.0), 1, 8.0, 3.0},
      {WindowedToneBins(3.0 + 1.0 / 6, 0.5), 1, 4.0, 3.0 + 1.0 / 6},
      {WindowedToneBins(3.0 - 0.3, 2.0), 1, 16.0, 2.7},
      {WindowedToneBins(3.45, 1.0), 1, 8.0, 3.45},
      {{2, 2, 2, 2, 2, 2, 2, 2}, 0, 0, 0},
      {{0, 1, 0.5f, 0, 0, 0, 0, 0}, 0, 0, 0},  // below the threshold of 1.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binPosition);
    auto a = WRSCreate();
    a->BinCount = 8;
    a->BinWidth = 10;
    a->MaxPeaks = 16;
    a->PeakThreshold = c.magnitudes == cases[5].magnitudes ? 1.5 : 1.0;
    const TYelkWRSPeakList list = PickPeaks(*a, Bins(c.magnitudes));
    ASSERT_EQ(list.size(), c.peaks);
    if (!c.peaks) continue;
    EXPECT_NEAR(list[0]->Magnitude, c.magnitude, 1e-4 * c.magnitude);
    EXPECT_NEAR(list[0]->Frequency, c.binPosition * 10, 1e-4);
    EXPECT_EQ(list[0]->Bin, int(std::lround(c.binPosition - 0.01)));
  }
}

TEST(WrsSpectral, PeakCutRangeAndOrder) {
  auto a = WRSCreate();
  a->BinCount = 16;
  a->BinWidth = 100;
  a->PeakThreshold = 0.5;
  a->MaxPeaks = 2;
  // Peaks at bins 2 (4), 5 (9), 8 (6), 11 (7).
  std::vector<float> m(16, 0.0f);
  m[2] = 4, m[5] = 9, m[8] = 6, m[11] = 7;
  TYelkWRSPeakList list = PickPeaks(*a, Bins(m));
  ASSERT_EQ(list.size(), 2u) << "the strongest two, by rising frequency";
  EXPECT_EQ(list[0]->Bin, 5);
  EXPECT_EQ(list[1]->Bin, 11);
  a->MaxPeaks = 16;
  a->MinFrequency = 300;
  a->MaxFrequency = 800;
  list = PickPeaks(*a, Bins(m));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->Bin, 5);
  EXPECT_EQ(list[1]->Bin, 8);
}

TEST(WrsSpectral, EqualMagnitudesInsertedInReverseAndSortedBack) {
  TYelkWRSPeak p[3];
  for (int i = 0; i < 3; ++i) p[i] = {1.0f, float(100 * (3 - i)), 0, i};
  TYelkWRSPeakList list;
  for (auto& peak : p) InsertPeakByMagnitude(list, &peak);
  EXPECT_EQ(list, (TYelkWRSPeakList{&p[2], &p[1], &p[0]}));
  SortPeakList(list, false);
  EXPECT_EQ(list, (TYelkWRSPeakList{&p[0], &p[1], &p[2]})) << "the merge takes the right run on ties";
  SortPeakList(list, true);
  EXPECT_EQ(list, (TYelkWRSPeakList{&p[2], &p[1], &p[0]}));
}

TEST(WrsSpectral, SegmentsIntersect) {
  struct Case {
    double c[8];
    bool meet;
  };
  const Case cases[] = {
      {{0, 0, 2, 2, 0, 2, 2, 0}, true},
      {{0, 0, 1, 1, 1, 1, 2, 0}, true},   // touching end points count
      {{0, 0, 1, 1, 2, 2, 3, 0}, false},  // lines cross outside the segments
      {{0, 0, 1, 1, 0, 1, 1, 2}, false},  // parallel
  };
  for (const Case& k : cases) {
    EXPECT_EQ(SegmentsIntersect(k.c[0], k.c[1], k.c[2], k.c[3], k.c[4], k.c[5], k.c[6], k.c[7]), k.meet);
  }
}

// A record whose frames hold the given peaks {frame, Hz, magnitude}; links
// them frame by frame as the analysis does.
struct HandPeak {
  int frame;
  double hz, magnitude;
};

std::unique_ptr<TYelkWRSAnalysis> Linked(const std::vector<HandPeak>& peaks, int frames, TWRSSettings settings = {}) {
  auto a = Analysis(44100, settings);
  a->PeakLists.assign(std::size_t(frames), {});
  for (const HandPeak& h : peaks) {
    TYelkWRSPeak p;
    p.Frequency = float(h.hz);
    p.Magnitude = float(h.magnitude);
    p.Bin = int(h.hz / a->BinWidth + 0.5);
    a->PeakPool.push_back(p);
    InsertPeakByMagnitude(a->PeakLists[std::size_t(h.frame)], &a->PeakPool.back());
  }
  for (auto& list : a->PeakLists) {
    SortPeakList(list, true);
    LinkPeaks(*a, list);
  }
  return a;
}

std::size_t TrackLength(const TYelkWRSPeak* p) {
  std::size_t n = 0;
  for (; p; p = p->Next) ++n;
  return n;
}

TEST(WrsTracking, LinkingByFrequencyInterval) {
  auto near = Linked({{0, 440, 5}, {1, 445, 5}}, 2);
  EXPECT_EQ(TrackLength(near->PeakLists[0][0]), 2u);
  auto far = Linked({{0, 440, 5}, {1, 600, 5}}, 2);
  EXPECT_EQ(TrackLength(far->PeakLists[0][0]), 1u);
  // 400 and 410 against 405: the first previous peak wins the tie, 410 ends.
  auto tie = Linked({{0, 400, 5}, {0, 410, 5}, {1, 405, 5}}, 2);
  EXPECT_EQ(tie->PeakLists[0][0]->Next, tie->PeakLists[1][0]);
  EXPECT_EQ(tie->PeakLists[0][1]->Next, nullptr);
}

TEST(WrsTracking, ShortTracksRemoved) {
  for (int minLength : {0, 2}) {
    TWRSSettings s;
    s.MinLen = minLength;
    auto a = Linked({{0, 440, 5}, {1, 441, 5}, {1, 1000, 5}}, 5, s);
    WRSTrackPeaks(*a);
    EXPECT_EQ(a->Tracks.size(), minLength == 0 ? 2u : 1u) << minLength;
    EXPECT_TRUE(a->UsePhases);
    EXPECT_TRUE(a->WideAmplitudes);
    EXPECT_TRUE(a->Bins.empty());
  }
}

// A track ending in frame 10 and a head at the same frequency in frame 14.
std::unique_ptr<TYelkWRSAnalysis> Gap(int gapLength, std::vector<HandPeak> extra = {}) {
  TWRSSettings s;
  s.GapLen = gapLength;
  s.MinLen = 0;
  std::vector<HandPeak> peaks = std::move(extra);
  for (int f = 8; f <= 10; ++f) peaks.push_back({f, 1000, 4});
  for (int f = 14; f <= 16; ++f) peaks.push_back({f, 1000, 8});
  auto a = Linked(peaks, 20, s);
  WRSTrackPeaks(*a);
  return a;
}

TEST(WrsTracking, GapBridgedWithinGapLength) {
  auto bridged = Gap(4);
  ASSERT_EQ(bridged->Tracks.size(), 1u);
  for (int f = 8; f <= 16; ++f) EXPECT_EQ(bridged->Tracks[0][std::size_t(f)].Occupied, -1) << f;
  // Levels interpolate in decibels: the middle frame is the geometric mean.
  EXPECT_NEAR(bridged->Tracks[0][12].Magnitude, std::sqrt(32.0), 1e-4);
  EXPECT_EQ(bridged->Tracks[0][12].Frequency, 1000.0f);

  auto apart = Gap(3);
  ASSERT_EQ(apart->Tracks.size(), 1u) << "the second track takes the freed slot";
  EXPECT_EQ(apart->Tracks[0][12].Occupied, 0);
  // Another live peak between the two frequencies (here a one-frame track in
  // the bridge's first frame) refuses the bridge.
  auto a = Linked({{8, 1000, 4}, {9, 1000, 4}, {10, 1000, 4}, {10, 1100, 1}, {14, 1200, 8}, {15, 1200, 8}}, 20, [] {
    TWRSSettings t;
    t.GapLen = 8;
    t.MinLen = 0;
    t.GapFreqInterval = 300;
    return t;
  }());
  WRSTrackPeaks(*a);
  EXPECT_EQ(a->Tracks[0][11].Occupied, 0);
  auto open = Linked({{8, 1000, 4}, {9, 1000, 4}, {10, 1000, 4}, {10, 3000, 1}, {14, 1200, 8}, {15, 1200, 8}}, 20, [] {
    TWRSSettings t;
    t.GapLen = 8;
    t.MinLen = 0;
    t.GapFreqInterval = 300;
    return t;
  }());
  WRSTrackPeaks(*open);
  EXPECT_EQ(open->Tracks[0][11].Occupied, -1);
  EXPECT_NEAR(open->Tracks[0][12].Frequency, 1100, 1e-3);
}

TEST(WrsTracking, OneSlotGoesToTheStrongerHead) {
  TWRSSettings s;
  s.NumTracks = 1;
  s.MinLen = 0;
  // Overlapping tracks: 500 Hz (frames 0-3, weak) and 2000 Hz (frames 1-5).
  std::vector<HandPeak> peaks;
  for (int f = 0; f <= 3; ++f) peaks.push_back({f, 500, 2});
  for (int f = 1; f <= 5; ++f) peaks.push_back({f, 2000, 9});
  peaks.push_back({0, 3000, 9});  // stronger than 500 in frame 0, one frame long
  auto a = Linked(peaks, 8, s);
  WRSTrackPeaks(*a);
  ASSERT_EQ(a->Tracks.size(), 1u);
  EXPECT_EQ(a->Tracks[0][0].Frequency, 3000.0f);
  EXPECT_EQ(a->Tracks[0][1].Occupied, 0) << "a slot whose track ended stays silent one frame";
  EXPECT_EQ(a->Tracks[0][2].Occupied, 0) << "the 2000 Hz head came while the slot was taken";
  EXPECT_EQ(a->Tracks[0][3].Occupied, 0);
}

TEST(WrsTracking, RefusedSettingsChangeNothing) {
  struct Case {
    std::int32_t fft, parts;
    std::size_t length;
    const char* names;
  };
  const Case cases[] = {
      {8, 16, 1000, "hop parts"},
      {32768, 16384, 441000, "number of peaks"},
  };
  for (const Case& c : cases) {
    TWRSSettings s;
    s.FFTSize = c.fft;
    s.Parts = c.parts;
    s.NumPeaks = 16384;
    auto a = Analysis(44100, s);
    const std::string message = WRSCheckAnalysis(*a, c.length);
    EXPECT_NE(message.find(c.names), std::string::npos) << message;
    std::vector<long double> signal(c.length, 0.5L);
    EXPECT_THROW(WRSAnalyze(*a, signal), EWRSRefused);
    EXPECT_EQ(a->InputLength, 0);
    EXPECT_TRUE(a->PeakLists.empty());
  }
}

}  // namespace
}  // namespace morvandelisk
