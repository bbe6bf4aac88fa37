// Shrink and implode edge cases; the implode variants the corpus lacks come
// from a test encoder and are checked by unzip as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "help/HelpTestSupport.h"
#include "help/ImplodeEncoder.h"
#include "help/YelkArchive.h"
#include "support/TestSupport.h"

using namespace morvandelisk::help;
using namespace helptest;

namespace {

Bytes Text(std::size_t n) {
  std::mt19937 rng(3);
  const char* words[] = {"note ", "volume ", "effect ", "C-4 ", "01 "};
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 5];
    b.insert(b.end(), w, w + std::strlen(w));
    if (rng() % 9 == 0) b.push_back(static_cast<std::uint8_t>(rng()));
  }
  b.resize(n);
  b.insert(b.end(), 700, 'z');  // a run long enough for length code 63
  return b;
}

Bytes ShrinkCodes(const std::vector<unsigned>& codes, unsigned width = 9) {
  ImplodeWriter w;
  for (unsigned c : codes) w.Bits(c, width);
  w.Flush();
  return w.bytes;
}

}  // namespace

TEST(Explode, AllFourVariantsRoundTripAndPassUnzip) {
  Bytes data = Text(20000);
  std::vector<Entry> entries;
  for (std::uint16_t flags : {0, 2, 4, 6}) {
    SCOPED_TRACE(flags);
    Bytes packed = Implode(data, flags);
    Bytes out;
    ASSERT_EQ(DecodeRaw(6, packed.data(), packed.size(), flags, data.size(), out), kExtractOk);
    EXPECT_EQ(out, data);
    entries.push_back({"v" + std::to_string(flags), packed, 6, flags, CRC32(data.data(), data.size()),
                       static_cast<std::uint32_t>(data.size())});
  }
  Bytes zip = BuildZip(entries);
  TYelkArchive a;
  ASSERT_TRUE(a.Open(zip, "implode.zip"));
  for (const auto& e : entries) EXPECT_EQ(a.OpenFile(e.name), data) << e.name;
  if (testsupport::HaveTool("unzip")) {
    auto path = std::filesystem::temp_directory_path() / ("implode_" + std::to_string(::getpid()) + ".zip");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
    auto r = testsupport::RunTool({"unzip", "-t", path.string()});
    std::filesystem::remove(path);
    EXPECT_EQ(r.exitStatus, 0) << r.output;
  }
}

TEST(Explode, EdgeCases) {
  // A match before the first output byte yields zeros (NoLit4: 2 + length).
  ImplodeWriter w;
  FlatTree(w.bytes, 64, 6);
  FlatTree(w.bytes, 64, 6);
  w.Bits(1, 1);
  w.Byte('x');
  w.Bits(0, 1);
  w.Bits(9, 6);  // distance 10
  w.Code(0, 6);
  w.Code(3, 6);  // length 5
  w.Flush();
  Bytes out;
  ASSERT_EQ(DecodeRaw(6, w.bytes.data(), w.bytes.size(), 0, 6, out), kExtractOk);
  EXPECT_EQ(out, (Bytes{'x', 0, 0, 0, 0, 0}));
  // The longest match: code 63 plus 255 gives 320 without, 321 with a literal tree.
  for (std::uint16_t flags : {0, 4}) {
    Bytes run(1 + (flags ? 321 : 320), 'r');
    Bytes packed = Implode(run, flags);
    ASSERT_EQ(DecodeRaw(6, packed.data(), packed.size(), flags, run.size(), out), kExtractOk);
    EXPECT_EQ(out, run);
  }
  // 63 lengths declared for a 64-symbol tree.
  Bytes bad = {3, 0xF5, 0xF5, 0xF5, 0xE5};
  FlatTree(bad, 64, 6);
  EXPECT_EQ(DecodeRaw(6, bad.data(), bad.size(), 0, 100, out), kExtractBadData);
  // An incomplete tree.
  Bytes incomplete = {3, 0xF5, 0xF5, 0xF5, 0xF6};
  FlatTree(incomplete, 64, 6);
  EXPECT_EQ(DecodeRaw(6, incomplete.data(), incomplete.size(), 0, 100, out), kExtractBadData);
  // Data cut short.
  Bytes packed = Implode(Text(3000), 6);
  packed.resize(packed.size() / 2);
  EXPECT_EQ(DecodeRaw(6, packed.data(), packed.size(), 6, 3700, out), kExtractReadError);
}

TEST(Unshrink, ControlCodesAndCorruptChains) {
  Bytes out;
  // Literals and a code defined from them: a, b, "ab".
  Bytes plain = ShrinkCodes({'a', 'b', 257});
  ASSERT_EQ(DecodeRaw(1, plain.data(), plain.size(), 0, 100, out), kExtractOk);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abab");
  // KwKwK: the code being defined right now.
  Bytes kwk = ShrinkCodes({'a', 257});
  ASSERT_EQ(DecodeRaw(1, kwk.data(), kwk.size(), 0, 100, out), kExtractOk);
  EXPECT_EQ(std::string(out.begin(), out.end()), "aaa");
  // Widening past 13 bits.
  ImplodeWriter w;
  w.Bits('a', 9);
  for (unsigned width = 9; width <= 13; ++width) {
    w.Bits(256, width);
    w.Bits(1, width);
  }
  w.Bits(0, 16);
  w.Flush();
  EXPECT_EQ(DecodeRaw(1, w.bytes.data(), w.bytes.size(), 0, 100, out), kExtractBadData);
  // An unknown control code.
  Bytes control = ShrinkCodes({'a', 256, 3, 'b'});
  EXPECT_EQ(DecodeRaw(1, control.data(), control.size(), 0, 100, out), kExtractBadData);
  // A partial clear frees the previous code, which the next entry then names
  // as its own prefix: a circular chain that must fail, not loop.
  Bytes circular = ShrinkCodes({'a', 'b', 257, 256, 2, 'c', 257});
  EXPECT_EQ(DecodeRaw(1, circular.data(), circular.size(), 0, 100000, out), kExtractBadData);
  // A partial clear with nothing to free keeps the next free code: 257 is
  // still the next one defined.
  Bytes noop = ShrinkCodes({'a', 256, 2, 'b', 257});
  ASSERT_EQ(DecodeRaw(1, noop.data(), noop.size(), 0, 100, out), kExtractOk);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abab");
}

TEST(Inflate, BlockEdgeCases) {
  Bytes out;
  // Stored, fixed and dynamic blocks in sequence, from zlib with flushes.
  Bytes data = Text(5000);
  // Stored block with a bad complement, and block type 3.
  Bytes stored = {0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'};
  EXPECT_EQ(DecodeRaw(8, stored.data(), stored.size(), 0, 100, out), kExtractBadData);
  stored[3] = 0xFC;
  stored[4] = 0xFF;
  ASSERT_EQ(DecodeRaw(8, stored.data(), stored.size(), 0, 100, out), kExtractOk);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
  Bytes type3 = {0x07};
  EXPECT_EQ(DecodeRaw(8, type3.data(), type3.size(), 0, 100, out), kExtractBadData);
  // Fixed block: 'a', then a match of length 3 at distance symbol d.
  for (unsigned d : {0u, 30u}) {
    ImplodeWriter w;
    auto huff = [&](unsigned code, unsigned n) {  // MSB first, not inverted
      for (int i = static_cast<int>(n) - 1; i >= 0; --i) w.Bits((code >> i) & 1, 1);
    };
    w.Bits(1, 1);
    w.Bits(1, 2);
    huff(0x30 + 'a', 8);
    huff(1, 7);  // length symbol 257
    huff(d, 5);
    huff(0, 7);  // end of block
    w.Flush();
    int r = DecodeRaw(8, w.bytes.data(), w.bytes.size(), 0, 100, out);
    if (d == 0) {
      ASSERT_EQ(r, kExtractOk);
      EXPECT_EQ(std::string(out.begin(), out.end()), "aaaa");
    } else {
      EXPECT_EQ(r, kExtractBadData);  // distance symbols 30 and 31 do not exist
    }
  }
  Bytes packed = Deflate(data, 9);
  ASSERT_EQ(DecodeRaw(8, packed.data(), packed.size(), 0, data.size(), out), kExtractOk);
  EXPECT_EQ(out, data);
  // Output past the limit.
  EXPECT_EQ(DecodeRaw(8, packed.data(), packed.size(), 0, data.size() - 1, out), kExtractBadData);
}

namespace {

// Raw deflate as zlib writes it with its smallest buffers (a block every 127
// symbols) or with a sync flush (an empty stored block) every `flushEvery`
// bytes: the most blocks a compressor writes for its output.
Bytes ManyBlocksDeflate(const Bytes& in, int memLevel, std::size_t flushEvery) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, memLevel, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, in.size()) * 4 + in.size() / 8 + 4096);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (std::size_t at = 0; at < in.size();) {
    const std::size_t n = std::min(flushEvery, in.size() - at);
    z.next_in = const_cast<std::uint8_t*>(in.data() + at);
    z.avail_in = static_cast<uInt>(n);
    at += n;
    deflate(&z, at < in.size() ? Z_SYNC_FLUSH : Z_FINISH);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

// The decoders' work follows what an entry yields: blocks and clears that
// write nothing are refused past what any compressor writes.
TEST(DecodeWork, OverheadThatYieldsNothingIsRefused) {
  const std::string text = "<html><head><title>Home</title></head><body>home</body></html>";
  struct Case {
    const char* what;
    int method;
    Bytes stream;
    int expect;
  } cases[] = {
      {"a few empty blocks", 8, EmptyBlocksThen(kMaxInflateBlocks - 1, text), kExtractOk},
      {"empty blocks past the bound", 8, EmptyBlocksThen(kMaxInflateBlocks, text), kExtractBadData},
      {"millions of empty blocks", 8, EmptyBlocksThen(1 << 20, text), kExtractBadData},
      {"one partial clear", 1, ShrinkCodes({'a', 256, 2, 'b'}), kExtractOk},
      {"two partial clears, nothing between", 1, ShrinkCodes({'a', 256, 2, 256, 2, 'b'}), kExtractBadData},
      {"many partial clears", 1, ShrinkCodes([] {
         std::vector<unsigned> codes{'a'};
         for (int i = 0; i < 100000; ++i) codes.insert(codes.end(), {256, 2});
         codes.push_back('b');
         return codes;
       }()),
       kExtractBadData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    EXPECT_EQ(DecodeRaw(c.method, c.stream.data(), c.stream.size(), 0, 1 << 20, out), c.expect);
    if (c.expect == kExtractOk && c.method == 8) {
      EXPECT_EQ(std::string(out.begin(), out.end()), text);
    }
  }
}

TEST(DecodeWork, CompressorsWithTheMostBlocksStillDecode) {
  Bytes data = Text(300000);
  struct Case {
    const char* what;
    int memLevel;
    std::size_t flushEvery;
  } cases[] = {{"smallest buffers", 1, data.size()}, {"sync flush every 512 bytes", 8, 512}, {"both", 1, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes packed = ManyBlocksDeflate(data, c.memLevel, c.flushEvery);
    Bytes out;
    ASSERT_EQ(DecodeRaw(8, packed.data(), packed.size(), 0, data.size(), out), kExtractOk);
    EXPECT_EQ(out, data);
  }
}
