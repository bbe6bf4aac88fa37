#include "engine/SampleEncodings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace morvandelisk;

namespace {

std::vector<float> Decode(const std::vector<std::uint8_t>& bytes, TSampleLayout layout, bool unsignedFormat, bool delta,
                          std::size_t available) {
  std::vector<float> frames(2 * layout.Length + 2, 99.0f);  // one guard frame
  DecodePcmData(bytes.data(), available, layout, unsignedFormat, delta, frames.data());
  EXPECT_EQ(frames[2 * layout.Length], 99.0f) << "wrote past the frames";
  frames.resize(2 * layout.Length);
  return frames;
}

std::vector<float> RandomFrames(std::uint32_t length, bool stereo, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.1f, 1.1f);
  std::vector<float> f(2 * length);
  for (std::uint32_t i = 0; i < length; ++i) {
    f[2 * i] = d(rng);
    f[2 * i + 1] = stereo ? d(rng) : f[2 * i];
  }
  return f;
}

}  // namespace

TEST(SampleEncodings, StoredValuesReadBySampleFormat) {
  const struct {
    std::vector<std::uint8_t> bytes;
    bool sixteen, unsignedFormat;
    float expected;
  } cases[] = {
      {{0x80}, false, true, 0.0f},          {{0x00}, false, true, -1.0f},
      {{0xFF}, false, true, 127.0f / 128},  {{0x80}, false, false, -1.0f},
      {{0x7F}, false, false, 127.0f / 128}, {{0x00, 0x80}, true, true, 0.0f},
      {{0x00, 0x00}, true, true, -1.0f},    {{0xFF, 0xFF}, true, true, 32767.0f / 32768},
      {{0x00, 0x80}, true, false, -1.0f},   {{0x01, 0x00}, true, false, 1.0f / 32768},
  };
  for (const auto& c : cases) {
    TSampleLayout layout{1, false, c.sixteen};
    auto f = Decode(c.bytes, layout, c.unsignedFormat, false, c.bytes.size());
    EXPECT_EQ(f[0], c.expected);
    EXPECT_EQ(f[1], c.expected) << "mono goes to both sides";
  }
}

TEST(SampleEncodings, WrittenValuesRoundTiesToEvenAndClamp) {
  const struct {
    double x;
    std::int32_t v8, v16;
  } cases[] = {
      {1.0, 127, 32767},   {-1.0, -128, -32768},
      {2.5, 127, 32767},   {-7.0, -128, -32768},
      {0.0, 0, 0},         {0.5 / 128, 0, 128},
      {1.5 / 128, 2, 384}, {-0.5 / 32768, 0, 0},
      {1.5 / 32768, 0, 2}, {std::numeric_limits<double>::quiet_NaN(), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuantizeSample8(c.x), c.v8) << c.x;
    EXPECT_EQ(QuantizeSample16(c.x), c.v16) << c.x;
  }
  std::vector<std::uint8_t> out;
  const float frames[] = {1.0f, 1.0f, -1.0f, -1.0f, 0.5f, -0.5f};
  EncodePcmData(frames, {3, false, false}, false, out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{255, 0, 128})) << "mono stores the mean";
  out.clear();
  EncodePcmData(frames, {1, false, true}, false, out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xFF, 0xFF}));
}

TEST(SampleEncodings, StereoStoresLeftRunThenRightRun) {
  const float frames[] = {0.0f, -1.0f, 0.5f, -0.5f, 127.0f / 128, 0.25f};
  std::vector<std::uint8_t> out;
  EncodePcmData(frames, {3, true, false}, false, out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{128, 192, 255, 0, 64, 160}));
  auto back = Decode(out, {3, true, false}, true, false, out.size());
  EXPECT_EQ(back, std::vector<float>(std::begin(frames), std::end(frames)));

  out.clear();
  EncodePcmData(frames, {3, true, true}, false, out);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(out[6], 0x00);  // right run starts with -1.0
  EXPECT_EQ(out[7], 0x00);
}

// Frames whose bytes are cut off are silence in every encoding, not the
// value a zero byte would have (-1.0 in unsigned data, a held or drifting
// level in delta and ADPCM data).
TEST(SampleEncodings, CutOffDataReadsAsSilence) {
  const std::vector<std::uint8_t> two = {0x90, 0x90}, three = {0x90, 0x90, 0x90};
  const struct {
    const char* name;
    const std::vector<std::uint8_t>& bytes;
    TSampleLayout layout;
    bool unsignedFormat, delta;
    std::vector<float> expected;
  } cases[] = {
      {"unsigned 8-bit", two, {4, false, false}, true, false, {0.125f, 0.125f, 0.125f, 0.125f, 0, 0, 0, 0}},
      {"signed 8-bit", two, {4, false, false}, false, false, {-0.875f, -0.875f, -0.875f, -0.875f, 0, 0, 0, 0}},
      {"unsigned delta 8-bit", two, {4, false, false}, true, true, {0.125f, 0.125f, -0.75f, -0.75f, 0, 0, 0, 0}},
      // Half a 16-bit value is no value; the right run is missing whole.
      {"16-bit stereo cut in the left run", three, {2, true, true}, false, false, {-28528 / 32768.0f, 0, 0, 0}},
      {"no bytes at all", {}, {2, false, true}, true, true, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(c.bytes, c.layout, c.unsignedFormat, c.delta, c.bytes.size()), c.expected) << c.name;
  }
}

TEST(SampleEncodings, DeltaPcm) {
  const float frames[] = {0.125f, 0.125f, 0.125f, 0.125f, 0.125f, 0.125f};
  std::vector<std::uint8_t> out;
  EncodePcmData(frames, {3, false, false}, true, out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x90, 0, 0}));

  // Wrapping accumulation, 8 and 16 bits, unsigned offset after the sum.
  const std::vector<std::uint8_t> d8 = {0xF0, 0x20, 0x80};  // 0xF0, 0x10, 0x90
  auto f8 = Decode(d8, {3, false, false}, true, true, d8.size());
  EXPECT_EQ(f8[0], 0x70 / 128.0f);
  EXPECT_EQ(f8[2], -0x70 / 128.0f);
  EXPECT_EQ(f8[4], 0x10 / 128.0f);
  const std::vector<std::uint8_t> d16 = {0xFF, 0xFF, 0x02, 0x00};  // 0xFFFF, 0x0001
  auto f16 = Decode(d16, {2, false, true}, false, true, d16.size());
  EXPECT_EQ(f16[0], -1.0f / 32768);
  EXPECT_EQ(f16[2], 1.0f / 32768);
}

TEST(SampleEncodings, PcmRoundTripsEveryLayout) {
  for (bool stereo : {false, true}) {
    for (bool sixteen : {false, true}) {
      for (bool delta : {false, true}) {
        const TSampleLayout layout{257, stereo, sixteen};
        const auto frames = RandomFrames(layout.Length, stereo, 7);
        std::vector<std::uint8_t> bytes;
        EncodePcmData(frames.data(), layout, delta, bytes);
        ASSERT_EQ(bytes.size(), PcmStoredSize(layout));
        const auto back = Decode(bytes, layout, true, delta, bytes.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
          const double q = sixteen ? QuantizeSample16(frames[i]) / 32768.0 : QuantizeSample8(frames[i]) / 128.0;
          ASSERT_EQ(back[i], float(q)) << stereo << sixteen << delta << " at " << i;
        }
        // Writing the decoded frames again gives the same bytes.
        std::vector<std::uint8_t> again;
        EncodePcmData(back.data(), layout, delta, again);
        EXPECT_EQ(again, bytes);
      }
    }
  }
}

TEST(SampleEncodings, StoredSizesDoNotOverflow) {
  EXPECT_EQ(PcmStoredSize({0xFFFFFFFFu, true, true}), 0xFFFFFFFFull * 4);
  EXPECT_EQ(ImaAdpcmStoredSize({0xFFFFFFFFu, true, false}), (0x80000000ull + 2) * 2);
  EXPECT_EQ(Dpcm4StoredSize(0xFFFFFFFFu), 16 + 0x80000000ull);
  EXPECT_EQ(Dpcm4FrameCount(0xFFFFFFFFu), 0x100000000ull);
}

// The deltas start 16 bytes in, after the whole table, and the running byte
// is signed whatever the sample format: this is how openmpt123 plays pack-4
// samples (checked by rendering such a sample with it).
TEST(SampleEncodings, Dpcm4HandVector) {
  std::vector<std::uint8_t> bytes(16, 0);
  bytes[1] = 1;
  bytes[2] = 0xFF;        // -1
  bytes[15] = 0x80;       // -128
  bytes.push_back(0x11);  // +1 +1
  bytes.push_back(0x2F);  // -128 then -1
  bytes.push_back(0x01);  // +1, then 0 (high nibble of the odd frame)
  const std::uint32_t length = 5;
  ASSERT_EQ(Dpcm4StoredSize(length), bytes.size());
  ASSERT_EQ(Dpcm4FrameCount(length), 6u);
  std::vector<float> frames(2 * 6 + 2, 99.0f);
  DecodeDpcm4Data(bytes.data(), bytes.size(), length, frames.data());
  const float expected[] = {1, 2, -126, -127, -126, -126};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(frames[2 * i], expected[i] / 128) << i;
    EXPECT_EQ(frames[2 * i + 1], expected[i] / 128) << i;
  }
  EXPECT_EQ(frames[12], 99.0f);

  // Cut off after the first nibble byte: its two frames, then silence (a
  // table whose entry 0 is not 0 would otherwise ramp through the gap).
  bytes[0] = 5;
  std::vector<float> cut(2 * 6, 99.0f);
  DecodeDpcm4Data(bytes.data(), 17, length, cut.data());
  const float cutExpected[] = {1, 2, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(cut[2 * i], cutExpected[i] / 128) << i;
    EXPECT_EQ(cut[2 * i + 1], cutExpected[i] / 128) << i;
  }
}

TEST(SampleEncodings, ImaNibbleHandVectors) {
  const struct {
    std::int32_t predictor, index;
    std::uint8_t code;
    std::int32_t predictorAfter, indexAfter;
  } cases[] = {
      {0, 0, 0, 0, 0},            // 7 x 1 / 8 truncates to 0; index stays at 0
      {0, 0, 7, 13, 8},           // 7 x 15 / 8 = 13
      {13, 8, 3, 27, 7},          // 16 x 7 / 8 = 14
      {27, 7, 12, 12, 9},         // 14 x -9 / 8 = -15.75 truncates to -15
      {0, 88, 15, -32768, 88},    // 32767 x -15 / 8 = -61438, clamped
      {32000, 88, 7, 32767, 88},  // clamped at the top
      {-5, 3, 8, -6, 2},          // 10 x -1 / 8 = -1
  };
  for (const auto& c : cases) {
    TImaAdpcmState s{c.predictor, c.index};
    EXPECT_EQ(DecodeImaAdpcmNibble(s, c.code), c.predictorAfter) << int(c.code);
    EXPECT_EQ(s.Predictor, c.predictorAfter);
    EXPECT_EQ(s.StepIndex, c.indexAfter) << int(c.code);
  }
}

TEST(SampleEncodings, ImaEncoderTracksTheDecoder) {
  TImaAdpcmState enc, dec;
  for (int i = 0; i < 2000; ++i) {
    const auto v = std::int16_t(std::lround(30000 * std::sin(i * 0.05)));
    const std::uint8_t code = EncodeImaAdpcmSample(enc, v);
    ASSERT_LT(code, 16);
    DecodeImaAdpcmNibble(dec, code);
    ASSERT_EQ(enc.Predictor, dec.Predictor);
    ASSERT_EQ(enc.StepIndex, dec.StepIndex);
    if (i > 50) {
      EXPECT_NEAR(dec.Predictor, v, 1500) << i;
    }
  }
  // Code choice: (|diff| x 4) div step, at most 7, sign in bit 3.
  TImaAdpcmState s;
  EXPECT_EQ(EncodeImaAdpcmSample(s, 100), 7);
  s = {};
  EXPECT_EQ(EncodeImaAdpcmSample(s, -5), 8 | 2);
  s = {};
  EXPECT_EQ(EncodeImaAdpcmSample(s, 1), 0);
}

TEST(SampleEncodings, ImaOddLengthDecodesExactlyLengthFrames) {
  // Mono, 5 frames: predictor word, then 3 code bytes; the last high nibble is 0.
  std::vector<float> frames(10);
  for (int i = 0; i < 5; ++i) frames[2 * i] = frames[2 * i + 1] = 0.1f * (i + 1);
  std::vector<std::uint8_t> bytes;
  EncodeImaAdpcmData(frames.data(), {5, false, false}, bytes);
  ASSERT_EQ(bytes.size(), 2u + 3u);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[4] >> 4, 0);

  std::vector<float> back(2 * 5 + 2, 99.0f);
  DecodeImaAdpcmData(bytes.data(), bytes.size(), {5, false, false}, back.data());
  EXPECT_EQ(back[10], 99.0f) << "an odd length must not decode a sixth frame";
  EXPECT_EQ(back[11], 99.0f);
  // The decoded values are the encoder's predictors.
  TImaAdpcmState s;
  for (int i = 0; i < 5; ++i) {
    const std::uint8_t b = bytes[2 + i / 2];
    const float v = DecodeImaAdpcmNibble(s, (i & 1) ? b >> 4 : b & 15) / 32768.0f;
    EXPECT_EQ(back[2 * i], v);
    EXPECT_EQ(back[2 * i + 1], v);
  }
}

TEST(SampleEncodings, ImaStereoRunsAndInitialPredictor) {
  const TSampleLayout layout{3, true, false};
  // Left: predictor 1000, codes 0,0,0; right: predictor -2, codes 7,0,0.
  const std::vector<std::uint8_t> bytes = {0xE8, 0x03, 0x00, 0x00, 0xFE, 0xFF, 0x07, 0x00};
  ASSERT_EQ(ImaAdpcmStoredSize(layout), bytes.size());
  std::vector<float> f(6);
  DecodeImaAdpcmData(bytes.data(), bytes.size(), layout, f.data());
  EXPECT_EQ(f[0], 1000 / 32768.0f) << "the stored predictor is not itself a frame";
  EXPECT_EQ(f[1], 11 / 32768.0f);
  EXPECT_EQ(f[4], 1000 / 32768.0f);
  // Cut before the right run's last nibble: that frame is silence, not the
  // next step of a zero code.
  std::vector<float> cut(6);
  DecodeImaAdpcmData(bytes.data(), 7, layout, cut.data());
  EXPECT_EQ(cut[3], f[3]);
  EXPECT_NE(f[5], 0.0f);
  EXPECT_EQ(cut[5], 0.0f);
  EXPECT_EQ(cut[4], f[4]);

  // A smooth stereo signal survives the round trip closely, each side on its own.
  const std::uint32_t n = 1001;
  std::vector<float> frames(2 * n);
  for (std::uint32_t i = 0; i < n; ++i) {
    frames[2 * i] = 0.8f * float(std::sin(i * 0.03));
    frames[2 * i + 1] = -0.5f * float(std::cos(i * 0.011));
  }
  std::vector<std::uint8_t> enc;
  EncodeImaAdpcmData(frames.data(), {n, true, false}, enc);
  EXPECT_EQ(enc.size(), ImaAdpcmStoredSize({n, true, false}));
  std::vector<float> back(2 * n);
  DecodeImaAdpcmData(enc.data(), enc.size(), {n, true, false}, back.data());
  for (std::uint32_t i = 100; i < n; ++i) {
    ASSERT_NEAR(back[2 * i], frames[2 * i], 0.01) << i;
    ASSERT_NEAR(back[2 * i + 1], frames[2 * i + 1], 0.01) << i;
  }
}
