// The compact stream: layout, quantisation, round trip and outside bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "WrsFixtures.h"

namespace morvandelisk {
namespace {

using namespace wrstest;

// Builds a record at 44100 Hz with the analysis defaults, a length of 1000 and unit scales. It
// holds `slots` slots of `frames` equal frames of magnitude 0.5, frequency 440 and phase 1. The
// tests below read or patch bytes at offsets that follow from these values.
std::unique_ptr<TYelkWRSAnalysis> Record(std::size_t slots, std::size_t frames, bool phases, bool wide) {
  auto a = Analysis(44100);
  a->InputLength = 1000;
  a->PitchScale = 1;
  a->TimeScale = 1;
  a->UsePhases = phases;
  a->WideAmplitudes = wide;
  a->Tracks.assign(slots, std::vector<TYelkWRSSinusoidFrame>(frames, {0.5f, 440.0f, 1.0f, -1}));
  return a;
}

TEST(WrsStream, Sizes) {
  auto empty = Record(0, 0, true, true);
  auto bytes = BuildWRSStream(*empty);
  // An empty record gives only the head: six 4-byte fields from offset 0, the slot count at 24,
  // the largest magnitude at 28 and a flags byte at 32.
  ASSERT_EQ(bytes.size(), 33u);
  std::int32_t slots;
  float maxMagnitude;
  std::memcpy(&slots, &bytes[24], 4);
  std::memcpy(&maxMagnitude, &bytes[28], 4);
  EXPECT_EQ(slots, 0);
  EXPECT_EQ(maxMagnitude, 0.0f);
  // The flags byte reads 3 with phases and wide amplitudes both on.
  EXPECT_EQ(bytes[32], 3);
  // One slot of two frames adds 10 bytes narrow and without phases: 4 count bytes, then 2
  // frequency bytes and 1 magnitude byte per frame.
  EXPECT_EQ(BuildWRSStream(*Record(1, 2, false, false)).size(), 43u);
  // Wide with phases, each frame takes 2 frequency, 2 magnitude and 1 phase byte after the same 4
  // count bytes.
  EXPECT_EQ(BuildWRSStream(*Record(1, 2, true, true)).size(), 33u + 4 + 4 + 4 + 2);
}

TEST(WrsStream, CountPlanes) {
  auto a = Record(300, 0, false, false);
  a->Tracks[0].resize(300);
  a->Tracks[1].resize(1);
  auto bytes = BuildWRSStream(*a);
  // Slot counts 300 and 1 (0x012C, 0x0001), planes delta-coded from 0.
  const std::uint8_t planes[4][2] = {{44, 213}, {1, 255}, {0, 0}, {0, 0}};
  for (int p = 0; p < 4; ++p) {
    // Each of the four count planes takes one byte per slot, so plane p starts at 33 + p × 300. In
    // plane 0, slot 1 stores 1 − 44 = −43, which wraps to 213. In plane 1 it stores 0 − 1, which
    // wraps to 255.
    EXPECT_EQ(bytes[33 + std::size_t(p) * 300], planes[p][0]) << p;
    EXPECT_EQ(bytes[33 + std::size_t(p) * 300 + 1], planes[p][1]) << p;
  }
  TYelkWRSAnalysis back;
  ASSERT_TRUE(ReadWRSStream(back, bytes.data(), bytes.size()));
  ASSERT_EQ(back.Tracks.size(), 300u);
  EXPECT_EQ(back.Tracks[0].size(), 300u);
  EXPECT_EQ(back.Tracks[1].size(), 1u);
  EXPECT_EQ(back.Tracks[2].size(), 0u);
}

TEST(WrsStream, Quantisation) {
  struct Case {
    float frequency, phase;
    float frequencyBack, phaseBack;
  };
  const Case cases[] = {
      {44100, 0, 44100, 0},
      {-5, 0, 0, 0},
      {0, float(-kPi / 2), 0, float(191.0 / 255 * 2 * kPi)},  // stored as 191
      {0, float(2 * kPi), 0, 0},
  };
  for (const Case& c : cases) {
    // Frequencies clamp into 0 to the rate, so −5 reads back as 0. Phases wrap into one turn
    // stored in a byte: −π/2 becomes 3π/2, 0.75 × 255 = 191.25 rounds to 191, and 2π wraps to 0.
    auto a = Record(1, 1, true, false);
    a->Tracks[0][0].Frequency = c.frequency;
    a->Tracks[0][0].Phase = c.phase;
    const auto bytes = BuildWRSStream(*a);
    TYelkWRSAnalysis back;
    ASSERT_TRUE(ReadWRSStream(back, bytes.data(), bytes.size()));
    EXPECT_EQ(back.Tracks[0][0].Frequency, c.frequencyBack) << c.frequency;
    EXPECT_NEAR(back.Tracks[0][0].Phase, c.phaseBack, 1e-6) << c.phase;
    EXPECT_EQ(back.Tracks[0][0].Magnitude, 0.5f) << "the largest magnitude stores 255";
  }
  EXPECT_NEAR(191.0 / 255 * 2 * kPi, 4.706, 5e-4);
}

TEST(WrsStream, RoundTripThroughAMemoryStream) {
  auto a = Record(3, 50, true, true);
  for (std::size_t s = 0; s < 3; ++s) {
    for (std::size_t j = 0; j < 50; ++j) {
      a->Tracks[s][j] = {float(0.01 * (j + 1)), float(100 + 317.3 * s + 1.7 * j), float(0.1 * j - 2), -1};
    }
  }
  a->Tracks[1].resize(20);
  a->PitchScale = 0.9f;
  a->TimeScale = 1.51f;
  TYelkStream stream;
  ASSERT_TRUE(WriteWRSStream(*a, stream));
  TYelkWRSAnalysis back;
  ASSERT_TRUE(ReadWRSStream(back, stream));
  EXPECT_EQ(back.SampleRate, 44100);
  EXPECT_EQ(back.InputLength, 1000);
  EXPECT_EQ(back.FFTSize, 1024);
  EXPECT_EQ(back.Overlap, 4);
  EXPECT_EQ(back.PitchScale, 0.9f);
  EXPECT_EQ(back.TimeScale, 1.51f);
  EXPECT_TRUE(back.UsePhases);
  EXPECT_TRUE(back.WideAmplitudes);
  ASSERT_EQ(back.Tracks.size(), 3u);
  for (std::size_t s = 0; s < 3; ++s) {
    ASSERT_EQ(back.Tracks[s].size(), a->Tracks[s].size());
    for (std::size_t j = 0; j < back.Tracks[s].size(); ++j) {
      // Each tolerance is half a quantisation step. For frequencies that is the rate over 65535,
      // about 0.34 Hz here. For wide magnitudes it is the largest magnitude, 0.5, over 65535.
      EXPECT_NEAR(back.Tracks[s][j].Frequency, a->Tracks[s][j].Frequency, 44100.0 / 65535 / 2 + 1e-4);
      EXPECT_NEAR(back.Tracks[s][j].Magnitude, a->Tracks[s][j].Magnitude, 0.5 / 65535 / 2 + 1e-7);
    }
  }
  // Writing what was read gives the same bytes.
  TYelkStream again;
  ASSERT_TRUE(WriteWRSStream(back, again));
  EXPECT_EQ(BuildWRSStream(back), BuildWRSStream(*a));
  KeepSeed("three-slots.prs", BuildWRSStream(*a));
  a->UsePhases = false;
  a->WideAmplitudes = false;
  KeepSeed("three-slots-narrow.prs", BuildWRSStream(*a));
  KeepSeed("empty.prs", BuildWRSStream(*Record(0, 0, false, false)));
}

TEST(WrsStream, OutsideBytesRefusedAndRecordKept) {
  auto good = BuildWRSStream(*Record(2, 3, true, true));
  auto patched = [&](std::size_t offset, auto value) {
    auto b = good;
    std::memcpy(&b[offset], &value, sizeof value);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> cut(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> shortHeader(good.begin(), good.begin() + 32);
  // The patched offsets follow the head layout. With two slots of three frames, offset 36 is slot
  // 1's byte in the second count plane. Writing 0xFF there makes its count 0xFF03, far more frames
  // than the bytes that follow.
  const Case cases[] = {
      {"ends early", cut},
      {"header cut", shortHeader},
      {"rate 0", patched(0, std::int32_t(0))},
      {"negative length", patched(4, std::int32_t(-1))},
      {"FFT size 0", patched(8, std::int32_t(0))},
      {"overlap -4", patched(12, std::int32_t(-4))},
      {"pitch NaN", patched(16, std::numeric_limits<float>::quiet_NaN())},
      {"time infinite", patched(20, std::numeric_limits<float>::infinity())},
      {"huge slot count", patched(24, std::int32_t(0x7FFFFFFF))},
      {"huge frame count", patched(36, std::uint8_t(0xFF))},
  };
  for (const Case& c : cases) {
    // Each case starts from a one-slot record of length 1000, so a refusal must leave both its
    // slots and its length as they were.
    auto a = Record(1, 1, false, false);
    EXPECT_FALSE(ReadWRSStream(*a, c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_EQ(a->Tracks.size(), 1u) << c.what;
    EXPECT_EQ(a->InputLength, 1000) << c.what;
  }
}

}  // namespace
}  // namespace morvandelisk
