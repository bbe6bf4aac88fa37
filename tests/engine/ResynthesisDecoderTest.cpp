/*
 * Tests a decoder that rebuilds audio from streams of sinusoid tracks, each track a list of
 * frequency, amplitude and optional phase points. BuildStream writes such a stream the way the
 * analysis does, and the tests check how ParseWRSStream scales the fields and what DecodeWRSStream
 * writes. The decode tests cover the phase at a track's onset, silence at half the reference rate,
 * output bounded by the stream's length and by the frame count, and damaged or out-of-range
 * headers refused without writing. They also check that decoding draws its steps from a budget the
 * caller shares between streams.
 */
#include "engine/ResynthesisDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace morvandelisk;

namespace {

constexpr double Pi = 3.14159265358979323846;

// Raw point values as stored: frequency over 65535 is a fraction of the reference rate, and phase
// over 255 is a fraction of a full turn.
struct Point {
  std::uint16_t frequency;  // fraction of the reference, / 65535
  std::uint16_t amplitude;  // / 65535 (16-bit) or / 255
  std::uint8_t phase = 0;
};

// Header fields follow the stream's order, except the track count, which BuildStream writes
// between time and amplitudeScale. The defaults give a hop of 1024 / 4 = 256 frames.
struct Header {
  std::int32_t reference = 44100, sourceLength = 4096, windowSize = 1024, overlap = 4;
  float pitch = 1, time = 1;
  float amplitudeScale = 1;
  std::uint8_t flags = kWRSFlagAmplitude16;
};

// Writes a stream the way the analysis does: fields, then byte layers of
// differences to the previous byte of the same layer.
std::vector<std::uint8_t> BuildStream(const Header& h, const std::vector<std::vector<Point>>& tracks) {
  // The header takes 33 bytes: eight 4-byte fields and the flag byte, which puts the track count
  // at byte 24.
  std::vector<std::uint8_t> b;
  auto put = [&](const void* p, std::size_t n) {
    b.insert(b.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
  };
  const std::int32_t count = std::int32_t(tracks.size());
  put(&h.reference, 4);
  put(&h.sourceLength, 4);
  put(&h.windowSize, 4);
  put(&h.overlap, 4);
  put(&h.pitch, 4);
  put(&h.time, 4);
  put(&count, 4);
  put(&h.amplitudeScale, 4);
  put(&h.flags, 1);
  // Each layer holds one byte of every value, taken at the given shift and stored as its
  // difference, mod 256, from the previous byte of that layer, starting from 0; for example, bytes
  // 3, 5, 4 are stored as 3, 2, 255.
  auto layer = [&](const std::vector<std::uint32_t>& values, int shift) {
    std::uint8_t previous = 0;
    for (std::uint32_t v : values) {
      const std::uint8_t byte = std::uint8_t(v >> shift);
      b.push_back(std::uint8_t(byte - previous));
      previous = byte;
    }
  };
  // The point values of all tracks are joined in track order, so each layer runs across track
  // boundaries.
  std::vector<std::uint32_t> lengths, freq, amp, phase;
  for (const auto& t : tracks) {
    lengths.push_back(std::uint32_t(t.size()));
    for (const Point& p : t) {
      freq.push_back(p.frequency);
      amp.push_back(p.amplitude);
      phase.push_back(p.phase);
    }
  }
  // Track lengths take four layers, low byte first; for example, 300 (0x12C) gives 0x2C, 0x01, 0,
  // 0.
  for (int i = 0; i < 4; ++i) layer(lengths, 8 * i);
  for (int i = 0; i < 2; ++i) layer(freq, 8 * i);
  // Amplitude takes two layers with the 16-bit flag and one without, and phases get a layer only
  // when their flag is set.
  for (int i = 0; i < ((h.flags & kWRSFlagAmplitude16) ? 2 : 1); ++i) layer(amp, 8 * i);
  if (h.flags & kWRSFlagPhases) layer(phase, 0);
  return b;
}

// Rounds the frequency's share of the reference to 65535ths: 441 Hz at 44,100 Hz gives 655.35,
// stored as 655.
std::uint16_t FrequencyValue(double hz, double reference = 44100) {
  return std::uint16_t(std::lround(hz / reference * 65535));
}

}  // namespace

TEST(ResynthesisDecoder, ParsesLayersAcrossTracks) {
  Header h;
  h.flags = kWRSFlagAmplitude16 | kWRSFlagPhases;
  h.amplitudeScale = 0.5f;
  // 300 points need the second length layer, and the last point's frequency of 65535 decodes to
  // exactly the reference.
  std::vector<Point> longTrack(300, Point{1000, 65535, 255});
  longTrack[299] = {65535, 0, 0};
  const auto s = BuildStream(h, {{{2, 3, 4}}, longTrack});
  TWRSStream parsed;
  ASSERT_TRUE(ParseWRSStream(s.data(), s.size(), parsed));
  ASSERT_EQ(parsed.Tracks.size(), 2u);
  ASSERT_EQ(parsed.Tracks[1].size(), 300u) << "lengths take several layers";
  EXPECT_DOUBLE_EQ(parsed.Tracks[0][0].Frequency, 2.0 / 65535 * 44100);
  // 16-bit amplitude: the raw value over 65535, times amplitudeScale 0.5.
  EXPECT_DOUBLE_EQ(parsed.Tracks[0][0].Amplitude, 3.0 / 65535 * 0.5);
  EXPECT_DOUBLE_EQ(parsed.Tracks[0][0].Phase, 4.0 / 255 * 2 * Pi);
  EXPECT_DOUBLE_EQ(parsed.Tracks[1][0].Amplitude, 0.5);
  EXPECT_DOUBLE_EQ(parsed.Tracks[1][299].Frequency, 44100);

  Header h8;
  h8.flags = 0;
  // Without the 16-bit flag the amplitude is a single byte: 51 / 255 = 0.2.
  const auto s8 = BuildStream(h8, {{{100, 51}}});
  ASSERT_TRUE(ParseWRSStream(s8.data(), s8.size(), parsed));
  EXPECT_DOUBLE_EQ(parsed.Tracks[0][0].Amplitude, 51.0 / 255);
}

// With hop 1024 and overlap 1, point 0 lies before the output and point 1
// starts at 0: an onset reaches its start phase at its segment's end.
TEST(ResynthesisDecoder, OnsetReachesStartPhaseAtSegmentEnd) {
  // Without phases the onset is expected at -π; with them, at 64/255 of a turn.
  for (bool phases : {false, true}) {
    Header h;
    h.overlap = 1;
    h.flags = kWRSFlagAmplitude16 | (phases ? kWRSFlagPhases : 0);
    const std::uint8_t phaseByte = 64;
    // The first point has frequency and amplitude 0.
    const auto s = BuildStream(h, {{{0, 0}, {FrequencyValue(441), 65535, phaseByte}, {FrequencyValue(441), 65535, 0}}});
    std::vector<float> out(2 * 4096, 0.0f);
    ASSERT_TRUE(DecodeWRSStream(s.data(), s.size(), out.data(), 4096, 8));
    const double norm = 1.0 / (1024 * 0.25);
    const double start = phases ? phaseByte / 255.0 * 2 * Pi : -Pi;
    EXPECT_NEAR(out[2 * 1023], std::sin(start) * norm, 1e-6) << phases;
    // A steady tone afterwards at full amplitude.
    const double hz = FrequencyValue(441) / 65535.0 * 44100;
    for (int i = 1024; i < 2048; ++i) {
      // From frame 1023 the phase advances by 2π·hz/44,100 per frame, where hz = 655/65535 ×
      // 44,100 ≈ 440.8.
      ASSERT_NEAR(out[2 * i], std::sin(start + (i - 1023) * 2 * Pi * hz / 44100) * norm, 1e-6) << i;
    }
    // Only the left floats of the stride were written.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(out[2 * i + 1], 0.0f);
  }
}

TEST(ResynthesisDecoder, HalfTheReferenceIsSilent) {
  Header h;
  // The stored value 16,384 decodes to about 11,025.2 Hz, so the doubled pitch lies at half the
  // reference or just above it.
  h.pitch = 2;  // 11,025 Hz x 2 = half of 44,100
  const auto s = BuildStream(h, {std::vector<Point>(10, Point{FrequencyValue(11025), 65535})});
  std::vector<float> out(4096, 0.0f);
  ASSERT_TRUE(DecodeWRSStream(s.data(), s.size(), out.data(), 4096, 4));
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(ResynthesisDecoder, OutputBoundedByLengthAndFrameCount) {
  Header h;
  h.sourceLength = 1000;
  // 1,000 source values × 1.5 gives 1,500, so out[1499] is the last value written.
  h.time = 1.5f;  // 1,500 values
  const auto s = BuildStream(h, {std::vector<Point>(20, Point{FrequencyValue(1000), 65535})});
  std::vector<float> out(3000, 7.0f);
  ASSERT_TRUE(DecodeWRSStream(s.data(), s.size(), out.data(), 3000, 4));
  EXPECT_NE(out[1499], 7.0f);
  for (int i = 1500; i < 3000; ++i) ASSERT_EQ(out[i], 7.0f) << "beyond the stream's length";

  std::vector<float> small(600, 7.0f);
  // A frame count of 500 caps the output below the stream's 1,500 values.
  ASSERT_TRUE(DecodeWRSStream(s.data(), s.size(), small.data(), 500, 4));
  for (int i = 500; i < 600; ++i) ASSERT_EQ(small[i], 7.0f) << "beyond FrameCount";
}

TEST(ResynthesisDecoder, DamagedStreamsAreRefusedAndWriteNothing) {
  Header h;
  const auto good = BuildStream(h, {std::vector<Point>(40, Point{FrequencyValue(500), 40000}),
                                    std::vector<Point>(3, Point{FrequencyValue(900), 1000})});
  std::vector<float> out(4096, 7.0f);
  ASSERT_TRUE(DecodeWRSStream(good.data(), good.size(), out.data(), 4096, 4));
  // Every prefix, from empty to one byte short, must be refused and leave the output untouched.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<std::uint8_t> part(good.begin(), good.begin() + cut);
    std::vector<float> o(16, 7.0f);
    ASSERT_FALSE(DecodeWRSStream(part.data(), part.size(), o.data(), 16, 4)) << cut;
    ASSERT_EQ(o[0], 7.0f);
  }

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The aggregate initialisers fill the Header in order: reference, sourceLength, windowSize,
  // overlap, pitch and time; the other fields keep their defaults.
  const struct {
    const char* what;
    Header h;
  } bad[] = {
      {"overlap 0", {44100, 4096, 1024, 0}},
      {"negative overlap", {44100, 4096, 1024, -4}},
      {"window 0", {44100, 4096, 0, 4}},
      {"reference 0", {0, 4096, 1024, 4}},
      {"negative length", {44100, -1, 1024, 4}},
      {"NaN time", {44100, 4096, 1024, 4, 1, nan}},
      {"infinite pitch", {44100, 4096, 1024, 4, inf, 1}},
      {"negative time", {44100, 4096, 1024, 4, 1, -1}},
      {"huge hop", {44100, 4096, 1 << 30, 1, 1, 1e9f}},
  };
  for (const auto& c : bad) {
    const auto s = BuildStream(c.h, {std::vector<Point>(4, Point{FrequencyValue(500), 40000})});
    std::vector<float> o(64, 7.0f);
    EXPECT_FALSE(DecodeWRSStream(s.data(), s.size(), o.data(), 64, 4)) << c.what;
    EXPECT_EQ(o[0], 7.0f) << c.what;
  }

  // Counts that announce more than the stream holds, and a length whose
  // product with the time factor overflows 32 bits.
  auto withCount = BuildStream(h, {{{1, 1}}});
  const std::int32_t tracks = 0x7FFFFFFF;
  // Overwrites the track count at byte 24, after seven 4-byte fields.
  std::memcpy(&withCount[24], &tracks, 4);
  std::vector<float> o(64, 7.0f);
  EXPECT_FALSE(DecodeWRSStream(withCount.data(), withCount.size(), o.data(), 64, 4));
  Header longSong;
  // 0x7FFFFFFF × 4 does not fit in 32 bits, yet the decode must succeed while writing just 64
  // frames.
  longSong.sourceLength = 0x7FFFFFFF;
  longSong.time = 4;
  const auto s = BuildStream(longSong, {std::vector<Point>(8, Point{FrequencyValue(500), 40000})});
  EXPECT_TRUE(DecodeWRSStream(s.data(), s.size(), o.data(), 64, 4));
}

// A load shares one budget of synthesis steps between all its streams, so
// that a file of many streams that each ask for the most one stream may take
// cannot hold the loader for hours.
TEST(ResynthesisDecoder, StepsComeOutOfASharedBudget) {
  Header h;  // hop 256: one point is 256 steps
  const auto s = BuildStream(h, {std::vector<Point>(20, Point{FrequencyValue(500), 40000})});
  std::vector<float> out(4096, 0.0f);
  // 20 points × 256 steps = 5,120 steps, exactly the budget, which the decode uses up completely.
  std::uint64_t budget = 20 * 256;
  ASSERT_TRUE(DecodeWRSStream(s.data(), s.size(), out.data(), 4096, 4, &budget));
  EXPECT_EQ(budget, 0u);
  std::vector<float> again(4096, 7.0f);
  // One step short: the stream is refused, and both the budget and the output stay as they were.
  budget = 20 * 256 - 1;
  EXPECT_FALSE(DecodeWRSStream(s.data(), s.size(), again.data(), 4096, 4, &budget));
  EXPECT_EQ(budget, 20u * 256 - 1) << "a refused stream takes nothing";
  EXPECT_EQ(again[0], 7.0f);
}
