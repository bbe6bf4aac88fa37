// Every entry of the corpus archives against Debian's unzip (Python's zipfile
// where unzip refuses), and inflate against zlib on streams zlib makes.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "help/HelpTestSupport.h"
#include "help/YelkArchive.h"
#include "support/TestSupport.h"

using namespace morvandelisk::help;
using namespace helptest;
namespace fs = std::filesystem;

namespace {

// Spells each byte as two lowercase hex digits, high nibble first: "a/b" (0x61 0x2F 0x62) becomes
// "612f62", and an empty string stays empty. Entry names are matched against the script's output
// in this form, so a name holding spaces or any other byte still reads back as one whitespace-free
// token.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace

// For every .zip or .ZIP file under the shared corpus, the script extracts the archive into a
// scratch directory and prints one line per entry: the entry's key, a result code and an index.
// Each entry our reader lists must appear there with the same code, and where that code is 0 the
// bytes we extract must equal the file the script wrote as "<index>.bin".
TEST(ZipOracle, CorpusEntriesEqualUnzip) {
  MORVANDELISK_REQUIRE_SHARED(dir, "corpus/zip");
  MORVANDELISK_REQUIRE_TOOL("unzip");
  MORVANDELISK_REQUIRE_TOOL("python3");
  auto script = testsupport::SourceDir() / "tests/help/zip_oracle.py";
  int checked = 0;
  // Directories are walked recursively; the extension test is case-sensitive, so only the two
  // spellings below are taken.
  for (const auto& f : fs::recursive_directory_iterator(dir)) {
    std::string ext = f.path().extension().string();
    if (ext != ".zip" && ext != ".ZIP") continue;
    SCOPED_TRACE(f.path().string());
    // The scratch directory is named by process id so concurrent runs do not share it; it is
    // reused for each archive and removed at the end of each pass.
    auto out = fs::temp_directory_path() / ("help_zip_oracle_" + std::to_string(::getpid()));
    fs::create_directories(out);
    // The script receives the archive and the scratch directory, and its printed lines are the
    // oracle; a nonzero exit fails the archive before anything of ours runs.
    auto r = testsupport::RunTool({testsupport::Python(), script.string(), f.path().string(), out.string()});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    TYelkArchive a;
    ASSERT_TRUE(a.Open(testsupport::ReadFileBytes(f.path()), f.path().filename().string()));
    // Keyed by the hex name; a name printed twice keeps only its later line.
    std::map<std::string, std::pair<int, std::string>> expected;
    std::istringstream lines(r.output);
    std::string name, index;
    int code;
    while (lines >> name >> code >> index) expected[name] = {code, index};
    // Equal sizes, plus every lookup below succeeding, means both sides list the same set of
    // names.
    EXPECT_EQ(expected.size(), a.Files.size());
    for (const auto& file : a.Files) {
      SCOPED_TRACE(file.Name);
      // Names are normalized before encoding, so our entries are compared in that normalized form
      // rather than as stored in the archive.
      auto it = expected.find(Hex(NormalizeArchivePath(file.Name)));
      ASSERT_NE(it, expected.end());
      Bytes got;
      // ExtractCode looks the entry up by its stored name and fills `got`; its return must equal
      // the oracle's code, failing codes included.
      int result = a.ExtractCode(file.Name, got);
      EXPECT_EQ(result, it->second.first);
      // Failing codes are compared only as numbers; bytes are compared only for entries both sides
      // extract.
      if (it->second.first == 0) {
        EXPECT_EQ(got, testsupport::ReadFileBytes(out / (it->second.second + ".bin")));
        ++checked;
      }
    }
    fs::remove_all(out);
  }
  // Counts successful byte comparisons over the whole corpus, so a corpus in which nothing
  // extracts fails rather than passing with no comparisons.
  EXPECT_GE(checked, 20);
}

// Debian's zip writing from a pipe: sizes unknown in the local header (the
// ZIP64 mark 0xFFFFFFFF, a data descriptor, or both), true in the central
// record.
TEST(ZipOracle, ArchivesWrittenFromAPipe) {
  MORVANDELISK_REQUIRE_TOOL("zip");
  MORVANDELISK_REQUIRE_TOOL("unzip");
  fs::path dir = testsupport::FreshTempDir("help_zip_pipe");
  // A page that repeats with varying numbers: i * 7919 % 1000 gives 0, 919, 838, 757 for i = 0 to
  // 3, so the text compresses well without being a single run.
  std::string page = "<html><head><title>Piped</title></head><body>";
  for (int i = 0; i < 4000; ++i) page += "<p>row " + std::to_string(i * 7919 % 1000) + " of the pattern</p>\n";
  page += "</body></html>";
  // The stream is a temporary closed at the end of this statement, so the file is complete before
  // zip reads it.
  std::ofstream(dir / "page.htm", std::ios::binary) << page;
  // Each case gives a shell command and the entry name to ask for; input read from standard input
  // is stored under the name "-".
  struct Case {
    const char* what;
    std::string command;  // run in `dir`, writes x.zip
    std::string entry;
    bool mark;  // local sizes are 0xFFFFFFFF
  } cases[] = {
      {"input from a pipe", "cat page.htm | zip -q x.zip -", "-", true},
      {"stored input from a pipe", "cat page.htm | zip -q -0 x.zip -", "-", true},
      {"output to a pipe", "zip -q - page.htm | cat > x.zip", "page.htm", false},
      {"both through pipes", "cat page.htm | zip -q - - | cat > x.zip", "-", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // zip adds to an existing archive, so the previous case's output is removed first.
    fs::remove(dir / "x.zip");
    // The command runs under sh inside `dir`, with the directory wrapped in single quotes.
    auto made = testsupport::RunTool({"sh", "-c", "cd '" + dir.string() + "' && " + c.command});
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    auto bytes = testsupport::ReadFileBytes(dir / "x.zip");
    // 30 bytes is the fixed part of a local file header, enough to read the size field below.
    ASSERT_GE(bytes.size(), 30u);
    // Bytes 18 to 21 of the first local header hold the compressed size, little-endian; the top
    // byte is widened to 32 bits unsigned before its 24-bit shift. Four 0xFF bytes give
    // 0xFFFFFFFF, the value `mark` expects.
    std::uint32_t localSize = bytes[18] | bytes[19] << 8 | bytes[20] << 16 | static_cast<std::uint32_t>(bytes[21]) << 24;
    EXPECT_EQ(localSize == 0xFFFFFFFFu, c.mark);
    // unzip -p writes the entry to its output, and that output must reproduce the page before ours
    // is compared with it, so a zip run that went wrong fails here and not in our reader.
    auto oracle = testsupport::RunTool({"unzip", "-p", (dir / "x.zip").string(), c.entry});
    ASSERT_EQ(oracle.exitStatus, 0) << oracle.output;
    ASSERT_EQ(oracle.output, page);
    TYelkArchive a;
    ASSERT_TRUE(a.Open(bytes, "x.zip"));
    Bytes got;
    // Extracted by the same entry name unzip was given.
    ASSERT_EQ(a.ExtractCode(c.entry, got), kExtractOk);
    EXPECT_EQ(std::string(got.begin(), got.end()), oracle.output);
  }
  fs::remove_all(dir);
}

// --- inflate against zlib -------------------------------------------------

namespace {

// Deterministic for a given seed: about one step in seven appends one random byte, and the rest
// append one of the words, so the text mixes repeats with noise. The last word may overshoot and
// is cut by the resize: with n = 5 and "effect " drawn first, the result is "effec"; n = 0 gives
// an empty buffer.
Bytes Sample(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b;
  const char* words[] = {"effect ", "pattern ", "column ", "note ", "C-4 ", "volume ", "\r\n", "00 "};
  while (b.size() < n) {
    if (rng() % 7 == 0) {
      b.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      const char* w = words[rng() % 8];
      b.insert(b.end(), w, w + std::strlen(w));
    }
  }
  b.resize(n);
  return b;
}

// What one zlib inflate call gave: its return code, its message (empty when zlib set none) and the
// bytes it wrote.
struct ZResult {
  int code;
  std::string msg;
  Bytes out;
};

// Inflates `in` as raw deflate in one Z_FINISH call into at most `limit` bytes. Z_STREAM_END comes
// back only when the whole stream ends within that room; a full buffer or an early end of input
// gives another code.
ZResult ZlibInflate(const Bytes& in, std::size_t limit) {
  // One output buffer for all the calls: a fresh zero-filled megabyte per
  // call was most of the mutation test's time under the sanitizers.
  static Bytes buffer;
  // The buffer only grows, so later calls with a smaller limit reuse the larger one.
  if (buffer.size() < limit) buffer.resize(limit);
  z_stream z{};
  // Window bits of -15 select raw deflate with no zlib header or trailer, the same bare stream
  // DecodeRaw receives.
  inflateInit2(&z, -15);
  z.next_in = const_cast<std::uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = buffer.data();
  z.avail_out = static_cast<uInt>(limit);
  int r = inflate(&z, Z_FINISH);
  // Only the total_out bytes zlib wrote are copied out, whatever the code.
  ZResult res{r, z.msg ? z.msg : "", Bytes(buffer.begin(), buffer.begin() + long(z.total_out))};
  inflateEnd(&z);
  return res;
}

// A stream whose blocks switch level and strategy, with flushes between.
Bytes MixedStream(const Bytes& data) {
  z_stream z{};
  // Raw deflate again (-15), memory level 8, starting at level 6.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Room for twice the single-call bound plus 1024 bytes, because each flush and each parameter
  // switch emits bytes beyond that bound.
  Bytes out(deflateBound(&z, data.size()) * 2 + 1024);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Level 0 appears twice, so stored blocks sit between compressed ones.
  const int levels[] = {0, 9, 1, 6, 0, 3};
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED, Z_DEFAULT_STRATEGY};
  // Six slices of size / 6, and the sixth takes the remainder: with 300000 bytes every slice is
  // 50000, and with 300005 the last is 50005.
  std::size_t part = data.size() / 6;
  for (int i = 0; i < 6; ++i) {
    // The new level and strategy apply to the slice handed over next.
    deflateParams(&z, levels[i], strategies[i]);
    z.next_in = const_cast<std::uint8_t*>(data.data() + i * part);
    z.avail_in = static_cast<uInt>(i == 5 ? data.size() - 5 * part : part);
    // Slices 1 and 3 end with a full flush, which also resets the history the next slice may refer
    // to. Slices 0, 2 and 4 end with a sync flush, and the last one finishes the stream.
    deflate(&z, i == 5 ? Z_FINISH : (i % 2 ? Z_FULL_FLUSH : Z_SYNC_FLUSH));
  }
  // Trims the buffer to what deflate wrote.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

// Every level from 0 to 9 with each of the five strategies, and then the mixed stream, must decode
// to exactly the input.
TEST(InflateOracle, StreamsZlibMakes) {
  Bytes data = Sample(300000, 1);
  for (int level = 0; level <= 9; ++level) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED}) {
      // Tags the case with one number: Z_RLE is 3, so level 6 with Z_RLE reads as 63.
      SCOPED_TRACE(level * 10 + strategy);
      Bytes z = Deflate(data, level, strategy);
      Bytes out;
      ASSERT_EQ(DecodeRaw(8, z.data(), z.size(), 0, data.size(), out), kExtractOk);
      ASSERT_EQ(out, data);
    }
  }
  Bytes mixed = MixedStream(data), out;
  ASSERT_EQ(DecodeRaw(8, mixed.data(), mixed.size(), 0, data.size(), out), kExtractOk);
  EXPECT_EQ(out, data);
  // CRC32 must agree with zlib's crc32 from a zero start, both on the full buffer and on a short
  // 7-byte prefix.
  EXPECT_EQ(CRC32(data.data(), data.size()), crc32(0, data.data(), static_cast<uInt>(data.size())));
  EXPECT_EQ(CRC32(data.data(), 7), crc32(0, data.data(), 7));
  // Cut short: a read error, never a partial success.
  Bytes cut(mixed.begin(), mixed.begin() + mixed.size() / 2);
  EXPECT_EQ(DecodeRaw(8, cut.data(), cut.size(), 0, data.size(), out), kExtractReadError);
}

// Deflates 3000 seeded samples, flips one to three random bits in each stream, and decodes the
// result with both zlib and DecodeRaw under the same 1 MiB cap. When zlib succeeds, ours must give
// the same bytes; when only ours succeeds, zlib's message must be listed; when both fail, the
// round is counted.
TEST(InflateOracle, MutatedStreams) {
  // Where zlib refuses and we do not, zlib's reason must be one the format
  // rules here deliberately accept.
  const std::set<std::string> reviewed = {
      "invalid distance too far back",        // zeros from the window; the CRC catches them
      "invalid bit length repeat",            // a leading repeat 16 repeats length 0
      "too many length or distance symbols",  // over 286 or 30 declared codes
      "invalid distances set",                // incomplete distance code
  };
  // Counts, per zlib message, the streams we accepted and zlib refused.
  std::map<std::string, int> accepted;
  std::mt19937 rng(7);
  int agreeOk = 0, agreeFail = 0;
  for (int round = 0; round < 3000; ++round) {
    // Sizes run from 500 to 3499, and each round has its own sample seed.
    Bytes data = Sample(500 + rng() % 3000, round);
    int level = static_cast<int>(rng() % 10);
    // Strategy rng() % 5 covers zlib's strategy constants 0 to 4.
    Bytes z = Deflate(data, level, static_cast<int>(rng() % 5));
    int flips = 1 + static_cast<int>(rng() % 3);
    // Each flip toggles one random bit at a random offset; two flips can land on the same bit and
    // cancel, leaving the stream intact.
    for (int f = 0; f < flips; ++f) z[rng() % z.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    ZResult ref = ZlibInflate(z, 1 << 20);
    Bytes out;
    int ours = DecodeRaw(8, z.data(), z.size(), 0, 1 << 20, out);
    // Only Z_STREAM_END counts as zlib success, so a stream whose output would exceed 1 MiB counts
    // as a zlib failure.
    bool zlibOk = ref.code == Z_STREAM_END;
    if (zlibOk) {
      ASSERT_EQ(ours, kExtractOk) << round;
      ASSERT_EQ(out, ref.out) << round;
      ++agreeOk;
    } else if (ours == kExtractOk) {
      ASSERT_TRUE(reviewed.count(ref.msg)) << round << ": zlib says " << ref.msg;
      ++accepted[ref.msg];
    } else {
      ++agreeFail;
    }
  }
  // More than 400 of the 3000 rounds must fail on both sides, so the flips must reach parts of the
  // stream that both decoders check.
  EXPECT_GT(agreeFail, 400);
  for (const auto& [msg, n] : accepted) std::printf("accepted where zlib says \"%s\": %d\n", msg.c_str(), n);
}
