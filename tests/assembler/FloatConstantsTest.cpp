// Float literal encoding against exact-rational vectors
// (make_float_vectors.py), the C library's correctly rounded strtof, strtod
// and strtold, and FloatToText round trips.
#include "assembler/FloatConstants.h"

#include "support/TestSupport.h"

#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace morvandelisk {
namespace {

// Writes two lowercase hex digits for each byte in memory order, so a little-endian value reads
// low byte first: 1.0 as a 4-byte float gives "0000803f".
std::string HexBytes(const uint8_t* bytes, int size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The zeroed 64-byte buffer is wide enough for the largest size these tests request (64). Only the
// first size bytes are returned.
std::string Encode(const std::string& text, int size) {
  uint8_t out[64] = {};
  StringToFloat(text, out, *FloatFormatBySize(size));
  return HexBytes(out, size);
}

// Returns the EStringToFloat message, or "(no error)" when conversion succeeds, so an expected
// error that never comes shows up as a mismatch. The buffer is never read.
std::string ErrorOf(const std::string& text, int size) {
  uint8_t out[64];
  try {
    StringToFloat(text, out, *FloatFormatBySize(size));
  } catch (const EStringToFloat& e) {
    return e.what();
  }
  return "(no error)";
}

// One line of the vectors file. Kind "enc" expects hex bytes in expected; any other kind expects
// an error message.
struct Vector {
  std::string kind, text, expected;
  int size;
};

// Each line holds four tab-separated fields: kind, size, text and expected. Lines with fewer than
// three tabs are skipped. A missing file yields an empty list.
std::vector<Vector> LoadVectors() {
  std::vector<Vector> vectors;
  std::ifstream in(testsupport::SourceDir() / "tests/assembler/data/float_vectors.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    if (c == std::string::npos) continue;
    vectors.push_back({line.substr(0, a), line.substr(b + 1, c - b - 1), line.substr(c + 1),
                       std::stoi(line.substr(a + 1, b - a - 1))});
  }
  return vectors;
}

TEST(FloatConstants, MatchExactRationalVectors) {
  const auto vectors = LoadVectors();
  // Guards against a missing or truncated vectors file, which would otherwise let the loop pass
  // with nothing checked.
  ASSERT_GT(vectors.size(), 1000u);
  for (const auto& v : vectors) {
    const std::string actual = v.kind == "enc" ? Encode(v.text, v.size) : ErrorOf(v.text, v.size);
    EXPECT_EQ(v.expected, actual) << v.size << " " << v.text;
  }
}

TEST(FloatConstants, DesignedExamples) {
  struct Case {
    const char* text;
    int size;
    const char* bytes;
  } cases[] = {
      {"1.0", 4, "0000803f"},
      {"-2", 8, "00000000000000c0"},
      {"1.0", 10, "0000000000000080ff3f"},
      {"0.1", 4, "cdcccc3d"},
      {"3.5e38", 4, "0000807f"},
      {"1e-46", 4, "00000000"},
      {"1e-45", 4, "01000000"},
      {"0x1.8p1", 4, "00004040"},
      {"%101", 4, "0000a040"},
      {"NaN", 4, "0000c07f"},
      {"SNaN", 4, "0100807f"},
      {"-Inf", 4, "000080ff"},
      {"0p1234", 10, "34120000000000000000"},
      {"0b1.1p0", 2, "003e"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, Encode(c.text, c.size)) << c.text;
  // The same packed-BCD literal that encodes at size 10 is refused at size 8.
  EXPECT_EQ("Packed BCD requires an 80-bit format", ErrorOf("0p1234", 8));
}

TEST(FloatConstants, LongLiterals) {
  // 16^100000 * 2^-400000 = 1; octal and binary the same way.
  EXPECT_EQ("0000803f", Encode("0x1" + std::string(100000, '0') + "p-400000", 4));
  // 8^100000 = 2^300000 for octal; binary needs 300000 zeros for the same exponent.
  EXPECT_EQ("0000803f", Encode("0o1" + std::string(100000, '0') + "p-300000", 4));
  EXPECT_EQ("0000803f", Encode("%1" + std::string(300000, '0') + "p-300000", 4));
  // 1 + 2^-24 is a tie (to even: 1.0); a set bit far beyond still counts.
  EXPECT_EQ("0000803f", Encode("0b1." + std::string(23, '0') + "1", 4));
  // The trailing 1 bit, 50000 places past the tie, lifts the value above halfway, so it rounds up
  // to the next float (low byte 01).
  EXPECT_EQ("0100803f", Encode("0b1." + std::string(23, '0') + "1" + std::string(50000, '0') + "1", 4));
  // Only 208 decimal digits count; the rest still place the point.
  EXPECT_EQ("000000000000f07f", Encode("1" + std::string(100000, '0'), 8));
  EXPECT_EQ("0000000000000000", Encode("0." + std::string(100000, '0') + "1", 8));
}

// glibc's strtof, strtod and strtold round correctly (ties to even), so they
// are an oracle for the 4-, 8- and 10-byte formats.
TEST(FloatConstants, AgreeWithCLibraryConversions) {
  // The fixed seed keeps the 3000 generated literals the same on every run.
  std::mt19937_64 rng(4810);
  for (int i = 0; i < 3000; ++i) {
    // Shifting by 0 to 59 bits varies the digit count, from one digit up to the full width of a
    // 64-bit value.
    std::string digits = std::to_string(rng() >> (rng() % 60));
    // Gives exponents from -380 to 319, spanning double overflow and the subnormal range.
    const int exponent = static_cast<int>(rng() % 700) - 380;
    // For example, digits "12345" with exponent -3 give "1.2345e-3". A single digit gives "7.e5",
    // which both sides must accept.
    std::string text = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
    if (i % 5 == 0) text = "-" + text;
    float f = std::strtof(text.c_str(), nullptr);
    double d = std::strtod(text.c_str(), nullptr);
    long double ld = std::strtold(text.c_str(), nullptr);
    // Compares against the host's in-memory representation. For long double only the first 10
    // bytes, the 80-bit extended value, are compared.
    EXPECT_EQ(HexBytes(reinterpret_cast<uint8_t*>(&f), 4), Encode(text, 4)) << text;
    EXPECT_EQ(HexBytes(reinterpret_cast<uint8_t*>(&d), 8), Encode(text, 8)) << text;
    const int e10 = exponent;  // stay inside the range strtold reads
    if (e10 > -4900 && e10 < 4900) {
      EXPECT_EQ(HexBytes(reinterpret_cast<uint8_t*>(&ld), 10), Encode(text, 10)) << text;
    }
  }
  // Fixed literals lying on or beside the subnormal, normal and overflow limits of the three
  // formats, where a rounding slip changes the result.
  for (const char* text :
       {"4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.7976931348623159e308", "1.1754943508222875e-38", "7.0064923216240854e-46",
        "3.4028235677973366e38", "3.6451995318824746e-4951", "1.18973149535723176502e4932"}) {
    float f = std::strtof(text, nullptr);
    double d = std::strtod(text, nullptr);
    long double ld = std::strtold(text, nullptr);
    EXPECT_EQ(HexBytes(reinterpret_cast<uint8_t*>(&f), 4), Encode(text, 4)) << text;
    EXPECT_EQ(HexBytes(reinterpret_cast<uint8_t*>(&d), 8), Encode(text, 8)) << text;
    EXPECT_EQ(HexBytes(reinterpret_cast<uint8_t*>(&ld), 10), Encode(text, 10)) << text;
  }
}

TEST(FloatConstants, FloatToTextRoundTripsEveryVector) {
  for (const auto& v : LoadVectors()) {
    // Skips packed-BCD literals, both signed and unsigned.
    if (v.kind != "enc" || v.text.rfind("0p", 0) == 0 || v.text.rfind("-0p", 0) == 0) continue;
    const TFloatFormat& format = *FloatFormatBySize(v.size);
    uint8_t bytes[64] = {}, again[64] = {};
    StringToFloat(v.text, bytes, format);
    const std::string text = FloatToText(bytes, format);
    StringToFloat(text, again, format);
    // Compares bytes rather than text, so any text that re-encodes to identical bytes passes.
    EXPECT_EQ(HexBytes(bytes, v.size), HexBytes(again, v.size)) << v.text << " -> " << text;
  }
}

TEST(FloatConstants, FloatToTextForms) {
  struct Case {
    const char* literal;
    int size;
    const char* text;
  } cases[] = {
      {"1.5", 4, "0b1.1p0"},
      {"1.5", 10, "0b1.1p0"},
      {"1.5", 64, "0b1.1p0"},
      {"0.375", 8, "0b1.1p-2"},
      {"1", 2, "0b1.0p0"},
      {"-0", 8, "-0"},
      {"0", 1, "0"},
      {"-Inf", 10, "-Inf"},
      {"NaN", 16, "QNaN"},
      {"SNaN", 8, "SNaN"},
      {"1e-45", 4, "0b1.0p-149"},
      {"-3", 32, "-0b1.1p1"},
  };
  // One format drives both directions. For example, 0.375 is binary 1.1 times 2^-2, giving
  // "0b1.1p-2". 1e-45 rounds to 2^-149, which is printed normalized.
  for (const auto& c : cases) {
    uint8_t bytes[64] = {};
    StringToFloat(c.literal, bytes, *FloatFormatBySize(c.size));
    EXPECT_EQ(c.text, FloatToText(bytes, *FloatFormatBySize(c.size))) << c.literal;
  }
}

}  // namespace
}  // namespace morvandelisk
