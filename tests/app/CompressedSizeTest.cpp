// The size-estimate compressor: its tables' anchors, the mixers' SSE2 and
// scalar arithmetic agreeing bit for bit, and a decoder over the same model
// that gets the input back from the coded bytes (so the count is the count
// of a working coder, carries into pending 0xFF bytes included).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "app/core/CompressedSize.h"
#include "app/core/CompressedSizeModel.h"
#include "support/TestSupport.h"

namespace morvandelisk::sizeestimate {
namespace {

// The inverse of the coder: the same model predicts, the coded bytes decide.
struct TDecoded {
  std::vector<std::uint8_t> Bytes;
  int ZeroBlocks = 0;
};

TDecoded Decode(const std::vector<std::uint8_t>& coded, std::uint32_t size, TMixArithmetic arithmetic) {
  TDecoded result;
  result.Bytes.assign(size, 0);
  TSizeModel model(arithmetic);
  std::size_t in = 0;
  auto next = [&] { return in < coded.size() ? coded[in++] : std::uint8_t(0); };
  std::uint32_t range = 0xFFFFFFFFu;
  std::uint32_t code = 0;
  // The coder's first byte (always the initial cache) is not in the output.
  for (int i = 0; i < 4; ++i) code = (code << 8) | next();
  auto bit = [&](std::int32_t p) {
    const std::uint32_t bound = std::uint32_t((std::uint64_t(range) * std::uint32_t(p)) >> 12);
    int y;
    if (code < bound) {
      range = bound;
      y = 1;
    } else {
      code -= bound;
      range -= bound;
      y = 0;
    }
    while (range < (1u << 24)) {
      range <<= 8;
      code = (code << 8) | next();
    }
    return y;
  };
  std::int32_t p = 2048;
  std::int32_t q = 1;
  for (std::uint32_t i = 0; i < size;) {
    if (i % kZeroBlock == 0) {
      if (bit(q)) {
        ++result.ZeroBlocks;
        q = (q + 4096) >> 1;
        i += kZeroBlock;
        continue;
      }
      q = (q + 1) >> 1;
    }
    int byte = 0;
    for (int b = 0; b < 8; ++b) {
      const int y = bit(p);
      byte = byte * 2 + y;
      if (b == 7) result.Bytes[i] = std::uint8_t(byte);
      p = model.UpdateAndPredict(y, result.Bytes.data(), i + 1);
    }
    ++i;
  }
  return result;
}

// Text-like bytes with repeats, a long run of one byte, random noise and
// zero blocks: every model input gets its turn.
std::vector<std::uint8_t> MixedInput() {
  std::vector<std::uint8_t> data;
  std::mt19937 random(7);
  const char* phrase = "The quick brown fox jumps over the lazy dog. ";
  for (int i = 0; i < 120; ++i) data.insert(data.end(), phrase, phrase + std::strlen(phrase));
  data.insert(data.end(), 700, 0x41);  // a run longer than 255
  for (int i = 0; i < 6000; ++i) data.push_back(std::uint8_t(random()));
  data.insert(data.end(), 3 * kZeroBlock, 0);
  for (int i = 0; i < 3000; ++i) data.push_back(std::uint8_t(i * i / 7));
  // A match longer than 400 bytes (the long-match path).
  const std::vector<std::uint8_t> copy(data.begin() + 5400, data.begin() + 6400);
  data.insert(data.end(), copy.begin(), copy.end());
  return data;
}

TEST(CompressedSizeTables, Anchors) {
  const TStateTables& t = StateTables();
  EXPECT_EQ(t.LogCount[0], 0u);
  EXPECT_EQ(t.LogCount[1], 129u);
  EXPECT_EQ(t.LogCount[2], 203u);
  EXPECT_EQ(t.LogCount[3], 256u);
  EXPECT_EQ(t.LogCount[255], 1024u);
  EXPECT_EQ(t.StateCount, 256);
  EXPECT_EQ(Logit(0), -2047);
  EXPECT_EQ(Logit(2048), 0);
  EXPECT_EQ(Logit(4095), 1984);
  EXPECT_EQ(Logistic(-2048), 0);
  EXPECT_EQ(Logistic(2048), 4095);
  EXPECT_EQ(Logistic(0), 2048);
  for (std::int32_t p = 1; p < 4096; ++p) {
    ASSERT_GE(Logistic(Logit(p)), p);
    ASSERT_LT(Logistic(Logit(p) - 1), p) << p;
  }
  // States 1..3 behave like state 0; a seen bit's count grows, the other's
  // shrinks as the rule maps it (3 -> 2, 4 -> 3, ..., 40 -> 9).
  for (int s = 1; s < 4; ++s) EXPECT_EQ(t.Next[std::size_t(s)], t.Next[0]);
  EXPECT_EQ(t.Counts[t.Next[0][0]], (std::array<std::uint8_t, 2>{1, 0}));
  EXPECT_EQ(t.Counts[t.Next[0][1]], (std::array<std::uint8_t, 2>{0, 1}));
  int state = 0;
  for (int i = 0; i < 60; ++i) state = t.Next[std::size_t(state)][1];
  EXPECT_EQ(t.Counts[std::size_t(state)], (std::array<std::uint8_t, 2>{0, 40}));
  state = t.Next[std::size_t(state)][0];
  EXPECT_EQ(t.Counts[std::size_t(state)], (std::array<std::uint8_t, 2>{1, 9}));
  EXPECT_EQ(t.Probability[0], 32768);
  EXPECT_EQ(t.Masks[0], (std::array<std::uint8_t, 2>{255, 255}));
}

TEST(CompressedSizeMixer, Sse2AndScalarAgreeOnRandomVectors) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> any(-32768, 32767);
  const std::int16_t extremes[] = {-32768, 32767, -32767, 0, 1, -1};
  for (int round = 0; round < 2000; ++round) {
    alignas(16) std::int16_t x[48];
    alignas(16) std::int16_t w[48];
    for (int i = 0; i < 48; ++i) {
      // A quarter of the values at the edges, -32,768 among them.
      x[i] = random() % 4 == 0 ? extremes[random() % 6] : std::int16_t(any(random));
      w[i] = random() % 4 == 0 ? extremes[random() % 6] : std::int16_t(any(random));
    }
    if (round == 0)
      for (int i = 0; i < 48; ++i) x[i] = w[i] = -32768;  // every pair wraps
    ASSERT_EQ(DotProduct(x, w, 48, TMixArithmetic::Sse2), DotProduct(x, w, 48, TMixArithmetic::Scalar)) << round;
    const std::int32_t err = any(random) * (round % 3 + 1);  // wider than 16 bits too
    for (int n : {48, 4}) {
      std::int16_t a[48];
      std::int16_t b[48];
      std::memcpy(a, w, sizeof w);
      std::memcpy(b, w, sizeof w);
      TrainWeights(a, x, n, err, TMixArithmetic::Sse2);
      TrainWeights(b, x, n, err, TMixArithmetic::Scalar);
      ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << round << " n " << n;
    }
  }
  // The pair of -32,768 squares wraps to -2^31 before the shift.
  std::int16_t m[8] = {-32768, -32768, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(DotProduct(m, m, 8, TMixArithmetic::Scalar), std::int32_t(0x80000000u) >> 8);
}

TEST(CompressedSize, EdgeCases) {
  EXPECT_EQ(CompressedSize(nullptr, 0), 4u);
  // At most 8,192 bytes never code a zero block, even when all are zero.
  std::vector<std::uint8_t> zeros(std::size_t(1) << 20, 0);
  std::vector<std::uint8_t> coded;
  Compress(zeros.data(), kZeroBlock, TMixArithmetic::Sse2, &coded);
  EXPECT_EQ(Decode(coded, kZeroBlock, TMixArithmetic::Sse2).ZeroBlocks, 0);
  // 1 MiB of zeros: all but the last 8,192 bytes pass as 127 zero blocks.
  coded.clear();
  const std::uint32_t n = Compress(zeros.data(), std::uint32_t(zeros.size()), TMixArithmetic::Sse2, &coded);
  EXPECT_EQ(n, coded.size());
  const TDecoded decoded = Decode(coded, std::uint32_t(zeros.size()), TMixArithmetic::Sse2);
  EXPECT_EQ(decoded.ZeroBlocks, 127);
  EXPECT_EQ(decoded.Bytes, zeros);
  EXPECT_LT(n, 64u);
}

TEST(CompressedSize, ProgressReports) {
  std::vector<std::uint8_t> data(20000, 3);
  std::vector<std::int64_t> positions;
  CompressedSize(data.data(), std::uint32_t(data.size()), [&](std::int64_t position, std::int64_t total) {
    EXPECT_EQ(total, 20000);
    positions.push_back(position);
  });
  EXPECT_EQ(positions, (std::vector<std::int64_t>{0, 0, 8192, 16384, 20000}));
}

TEST(CompressedSize, DecoderRestoresTheInputAndBothArithmeticsAgree) {
  const std::vector<std::uint8_t> data = MixedInput();
  const auto size = std::uint32_t(data.size());
  std::vector<std::uint8_t> coded;
  std::uint32_t carries = 0;
  const std::uint32_t n = Compress(data.data(), size, TMixArithmetic::Sse2, &coded, {}, &carries);
  EXPECT_EQ(n, coded.size());
  EXPECT_EQ(n, CompressedSize(data.data(), size));
  const TDecoded decoded = Decode(coded, size, TMixArithmetic::Sse2);
  int zeroBlocks = 0;  // the aligned blocks of the zero run
  for (std::uint32_t i = 0; i + kZeroBlock < size; i += kZeroBlock)
    zeroBlocks += std::all_of(data.begin() + i, data.begin() + i + kZeroBlock, [](std::uint8_t b) { return b == 0; });
  EXPECT_EQ(zeroBlocks, 2);
  EXPECT_EQ(decoded.ZeroBlocks, zeroBlocks);
  EXPECT_EQ(decoded.Bytes, data);
  std::vector<std::uint8_t> scalar;
  Compress(data.data(), size, TMixArithmetic::Scalar, &scalar);
  EXPECT_EQ(scalar, coded);
  // Text, runs and matches pack; noise does not.
  EXPECT_LT(n, size / 2);
  EXPECT_GT(n, 6000u);

  // Random bytes make the coder carry into pending 0xFF bytes now and then.
  std::vector<std::uint8_t> noise(150000);
  std::mt19937 random(3);
  for (auto& b : noise) b = std::uint8_t(random());
  coded.clear();
  Compress(noise.data(), std::uint32_t(noise.size()), TMixArithmetic::Sse2, &coded, {}, &carries);
  EXPECT_GT(carries, 0u);
  EXPECT_EQ(Decode(coded, std::uint32_t(noise.size()), TMixArithmetic::Sse2).Bytes, noise);
}

TEST(CompressedSize, CorpusSongDecodesAndRepeatsItsCount) {
  MORVANDELISK_REQUIRE_SHARED(path, "corpus/s3m/openmpt-player-tests/OxxMemory.s3m");
  const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(path);
  std::vector<std::uint8_t> coded;
  const std::uint32_t n = Compress(bytes.data(), std::uint32_t(bytes.size()), TMixArithmetic::Sse2, &coded);
  EXPECT_EQ(CompressedSize(bytes.data(), std::uint32_t(bytes.size())), n);
  EXPECT_EQ(Decode(coded, std::uint32_t(bytes.size()), TMixArithmetic::Scalar).Bytes,
            std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_LT(n, bytes.size());
}

}  // namespace
}  // namespace morvandelisk::sizeestimate
