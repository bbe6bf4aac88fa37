/*
 * Tests the compact pattern stream by encoding a synthetic song, then either decoding it back or
 * reading the encoded bytes directly. The encoded block starts with seven 32-bit stream sizes and
 * then the streams in that order, so the helpers find a stream by adding up the sizes before it.
 * Round trips compare cells position by position, because the decoder gives each order position
 * its own pattern. Cut-short or oversized input must make decoding fail.
 */
#include "engine/CompactPatternStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace morvandelisk;

namespace {

// A song image of 5-byte cells, in patterns of 64 rows by 32 channels, and a 256-entry order list
// that starts as all 255, so an untouched Song has an empty order list.
struct Song {
  std::vector<std::uint8_t> cells = std::vector<std::uint8_t>(kPatternCellsSize);
  std::uint8_t orders[256];
  Song() {
    // Bytes 0 and 2 of every cell start at 255, which is the empty cell the expectations compare
    // against.
    for (std::size_t i = 0; i < cells.size(); i += 5) {
      cells[i] = 255;
      cells[i + 2] = 255;
    }
    std::memset(orders, 255, sizeof orders);
  }
  // For example, cell (1, 5, 2) is at byte ((1 * 64 + 5) * 32 + 2) * 5 = 11050.
  std::uint8_t* Cell(int p, int r, int c) { return &cells[((p * 64 + r) * 32 + c) * 5]; }
  void Set(int p, int r, int c, std::vector<std::uint8_t> v) { std::memcpy(Cell(p, r, c), v.data(), 5); }
};

std::vector<std::uint8_t> Encode(const Song& s) {
  std::vector<std::uint8_t> out;
  EncodeCompactPatternStream(s.cells.data(), s.orders, out);
  return out;
}

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

// Start of stream s (0 time, 1 flags, 2 note, ...).
std::size_t StreamStart(const std::vector<std::uint8_t>& b, int s) {
  // Stream s starts after the 28-byte header and after the sizes of streams 0 to s-1.
  std::size_t at = 28;
  for (int i = 0; i < s; ++i) at += U32(b, 4 * i);
  return at;
}

}  // namespace

TEST(CompactPatternStream, EmptyOrderListIsOneEndEntryPerChannel) {
  Song s;
  const auto b = Encode(s);
  // 32 channels times two entries gives 64 bytes in each of the time and flags streams, and no
  // bytes in the other five.
  ASSERT_EQ(U32(b, 0), 64u);  // per channel: the 255 entry and the end entry
  EXPECT_EQ(U32(b, 4), 64u);
  for (int i = 2; i < 7; ++i) EXPECT_EQ(U32(b, 4 * i), 0u);
  ASSERT_EQ(b.size(), 28u + 128u);
  const std::size_t flags = StreamStart(b, 1);
  EXPECT_EQ(b[flags], 96);                          // 96 - 0
  EXPECT_EQ(b[flags + 1], 128 - 96);                // end
  EXPECT_EQ(b[flags + 2], std::uint8_t(96 - 128));  // channel 1 continues from 128
  EXPECT_EQ(b[StreamStart(b, 0) + 1], 64);          // end entry 64 rows later

  Song d;
  d.orders[0] = 7;
  // The preset 7 reads back as 255, which shows the decoder rewrites the order entries instead of
  // leaving what was there.
  EXPECT_TRUE(DecodeCompactPatternStream(b.data(), b.size(), d.cells.data(), d.orders));
  EXPECT_EQ(d.orders[0], 255);
}

TEST(CompactPatternStream, KeepAliveEveryPositionAndSkipMarks) {
  Song s;
  s.orders[0] = 3;
  s.orders[1] = 254;
  s.orders[2] = 3;
  s.orders[3] = 3;
  const auto b = Encode(s);
  // Every pattern is empty: channel 0 marks position 0 at time 0, then every
  // channel has the skip entry at 64 and keep-alives at 128 and 192.
  Song d;
  ASSERT_TRUE(DecodeCompactPatternStream(b.data(), b.size(), d.cells.data(), d.orders));
  EXPECT_EQ(d.orders[0], 0) << "an empty first pattern must still play";
  EXPECT_EQ(d.orders[1], 254);
  // Each position decodes to the pattern numbered by its index, so position 2 names pattern 2
  // although the song played pattern 3 there.
  EXPECT_EQ(d.orders[2], 2);
  EXPECT_EQ(d.orders[3], 3);
  EXPECT_EQ(d.orders[4], 255);
  const std::size_t flags = StreamStart(b, 1);
  EXPECT_EQ(b[flags], 32);                         // keep-alive at time 0
  EXPECT_EQ(b[flags + 1], 64 - 32);                // skip at time 64
  EXPECT_EQ(b[flags + 2], std::uint8_t(32 - 64));  // keep-alive at 128
  // Channel 1 starts with the skip entry.
  EXPECT_EQ(b[flags + 5], std::uint8_t(64 - 128));
}

TEST(CompactPatternStream, RepeatedPatternUnrollsPerPosition) {
  Song s;
  s.orders[0] = 1;
  s.orders[1] = 1;
  s.Set(1, 5, 2, {48, 3, 255, 0, 0});
  const auto b = Encode(s);
  Song d;
  ASSERT_TRUE(DecodeCompactPatternStream(b.data(), b.size(), d.cells.data(), d.orders));
  EXPECT_EQ(d.orders[0], 0);
  EXPECT_EQ(d.orders[1], 1);
  EXPECT_EQ(d.orders[2], 255);
  for (int p : {0, 1}) {
    EXPECT_EQ(d.Cell(p, 5, 2)[0], 48);
    EXPECT_EQ(d.Cell(p, 5, 2)[1], 3);
    EXPECT_EQ(d.Cell(p, 5, 2)[2], 255);
  }
}

TEST(CompactPatternStream, RunningValuesCrossChannels) {
  Song s;
  s.orders[0] = 0;
  s.Set(0, 0, 0, {40, 1, 255, 0, 0});
  s.Set(0, 10, 0, {50, 0, 255, 0, 0});
  s.Set(0, 3, 1, {45, 0, 255, 0, 0});
  const auto b = Encode(s);
  const std::size_t note = StreamStart(b, 2);
  ASSERT_EQ(U32(b, 8), 3u);
  EXPECT_EQ(b[note], 40);
  EXPECT_EQ(b[note + 1], 10);
  EXPECT_EQ(b[note + 2], std::uint8_t(45 - 50)) << "channel 1 starts from channel 0's last note";
  // Channel 1's first entry: flag 1 against the end entry's 128.
  const std::size_t flags = StreamStart(b, 1);
  // Channel 0: note+instrument at 0, note at 10, end: 3 entries.
  EXPECT_EQ(b[flags + 3], std::uint8_t(1 - 128));
  // Channel 1's first time byte is 3, its own row. Times restart for each channel, while flags and
  // notes carry over from channel 0.
  EXPECT_EQ(b[StreamStart(b, 0) + 3], 3);
}

TEST(CompactPatternStream, RandomSongRoundTrips) {
  std::mt19937 rng(11);
  Song s;
  const int positions = 40;
  for (int k = 0; k < positions; ++k) {
    const int r = int(rng() % 10);
    // About one position in ten becomes the 254 skip mark; the others pick patterns 0 to 5.
    s.orders[k] = r == 0 ? 254 : std::uint8_t(rng() % 6);
  }
  s.orders[positions + 3] = 2;  // a 255 inside the list is kept too
  for (int n = 0; n < 3000; ++n) {
    const int field = int(rng() % 5);
    std::uint8_t* c = s.Cell(int(rng() % 6), int(rng() % 64), int(rng() % 32));
    const std::uint8_t v = std::uint8_t(rng() % 255);  // effect 255 is never stored
    c[field] = v;
  }
  const auto b = Encode(s);
  Song d;
  ASSERT_TRUE(DecodeCompactPatternStream(b.data(), b.size(), d.cells.data(), d.orders));
  for (int k = 0; k < positions + 4; ++k) {
    const std::uint8_t o = s.orders[k];
    if (o >= 254) {
      EXPECT_EQ(d.orders[k], o) << k;
      continue;
    }
    // Position k decodes to pattern k, whose cells must match source pattern o byte for byte.
    ASSERT_EQ(d.orders[k], k);
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < 32; ++c) {
        ASSERT_EQ(0, std::memcmp(d.Cell(k, r, c), s.Cell(o, r, c), 5)) << k << " " << r << " " << c;
      }
    }
  }
  // The bound of the format holds.
  const std::size_t n = positions + 4;
  // With n = 44, the time stream may hold 32 * (64 * 44 + 1) = 90144 bytes, one extra per channel
  // for its end entry; the other streams may hold 90112.
  EXPECT_LE(U32(b, 0), 32 * (64 * n + 1));
  for (int i = 2; i < 7; ++i) EXPECT_LE(U32(b, 4 * i), 32 * 64 * n);
  EXPECT_EQ(CompactPatternStreamSize(b.data(), b.size()), b.size());
}

TEST(CompactPatternStream, DamagedStreamsStayInside) {
  Song s;
  s.orders[0] = 0;
  s.orders[1] = 0;
  s.Set(0, 1, 0, {1, 2, 3, 4, 5});
  s.Set(0, 9, 31, {1, 2, 3, 4, 5});
  const auto b = Encode(s);
  for (std::size_t cut = 0; cut < b.size(); ++cut) {
    std::vector<std::uint8_t> part(b.begin(), b.begin() + cut);  // exact size: ASan sees overreads
    Song d;
    EXPECT_FALSE(DecodeCompactPatternStream(part.data(), part.size(), d.cells.data(), d.orders)) << cut;
  }
  // Sizes far beyond the block, and time running past order position 255.
  std::vector<std::uint8_t> huge(28 + 600, 0);
  // Seven sizes of 0xFFFFFFF0 add up far past both the 628-byte buffer and the 32-bit range, and
  // the decoder must reject them.
  const std::uint32_t big = 0xFFFFFFF0u;
  for (int i = 0; i < 7; ++i) std::memcpy(&huge[4 * i], &big, 4);
  Song d;
  EXPECT_FALSE(DecodeCompactPatternStream(huge.data(), huge.size(), d.cells.data(), d.orders));
  std::vector<std::uint8_t> late(28, 0);
  const std::uint32_t t = 300;
  std::memcpy(&late[0], &t, 4);
  std::memcpy(&late[4], &t, 4);
  late.resize(28 + 600, 0);
  // The time and flags streams hold 300 bytes each, and 300 steps of 64 rows carry the stream past
  // order position 255.
  for (int i = 0; i < 300; ++i) late[28 + i] = 64;           // 64 rows a step
  // The flags stream starts at 28 + 300 = 328. A first flag of 32 followed by zero deltas makes
  // every entry a keep-alive.
  for (int i = 0; i < 300; ++i) late[328 + i] = i ? 0 : 32;  // keep-alive flags
  EXPECT_FALSE(DecodeCompactPatternStream(late.data(), late.size(), d.cells.data(), d.orders));
  // Even though the stream is rejected, position 254 reads 254 and entry 255 still reads 255.
  EXPECT_EQ(d.orders[255], 255);
  EXPECT_EQ(d.orders[254], 254);
}
