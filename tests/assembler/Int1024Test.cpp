// The 1024-bit integers against vectors computed with Python's big integers
// (tests/assembler/make_int1024_vectors.py writes data/int1024_vectors.txt).
#include "assembler/Int1024.h"

#include "support/TestSupport.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace morvandelisk {
namespace {

// Reads a signed hexadecimal number into a 1024-bit pattern without using
// the code under test.
TInt1024 FromHex(const std::string& text) {
  // Digits fill the pattern from the least significant end, four bits each; a leading minus is
  // handled after the magnitude is built.
  TInt1024 v{};
  bool negative = !text.empty() && text[0] == '-';
  std::size_t bit = 0;
  // Walks from the last character down to index 1 when there is a minus sign, or to index 0
  // otherwise, so the sign is never read as a digit.
  for (std::size_t i = text.size(); i-- > (negative ? 1u : 0u);) {
    const char c = text[i];
    uint32_t d = static_cast<uint32_t>(c >= 'a' ? c - 'a' + 10 : c - '0');
    // Bit is always a multiple of four, so a digit never straddles two words; digits past bit 1024
    // are dropped, which keeps the value modulo 2^1024.
    if (bit < 1024) v.Words[bit / 32] |= d << (bit % 32);
    bit += 4;
  }
  // Two's complement negation: invert every word and add one, carrying upward. For "-1" the first
  // word becomes 0xFFFFFFFE + 1 = 0xFFFFFFFF with no carry, and every other word becomes
  // 0xFFFFFFFF.
  if (negative) {
    uint64_t carry = 1;
    for (auto& w : v.Words) {
      uint64_t s = static_cast<uint64_t>(static_cast<uint32_t>(~w)) + carry;
      w = static_cast<uint32_t>(s);
      carry = s >> 32;
    }
  }
  return v;
}

std::string Hex(const TInt1024& v) {
  std::ostringstream out;
  out << std::hex;
  // Words are printed from the most significant down, without zero padding, so the dots keep word
  // boundaries apart. Without them, words 0x1 and 0x23 would print the same as 0x12 and 0x3.
  for (int i = 31; i >= 0; --i) out << v.Words[i] << ".";
  return out.str();
}

// Empty fields are kept; a line with no tab gives one field, and a trailing tab gives an empty
// last field.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Comparing hex strings rather than raw words makes a failure print both patterns, followed by the
// offending vector line.
#define EXPECT_INT(expected, actual, line) EXPECT_EQ(Hex(expected), Hex(actual)) << "vector: " << (line)

TEST(Int1024, MatchesPythonBigIntegerVectors) {
  std::ifstream in(testsupport::SourceDir() / "tests/assembler/data/int1024_vectors.txt");
  ASSERT_TRUE(in) << "vector file missing";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    // Blank lines are skipped and do not count toward the total.
    if (line.empty()) continue;
    const auto f = SplitTabs(line);
    const std::string& op = f[0];
    ++checked;
    // A parse vector holds the source text and the expected hex pattern; every other operation
    // takes its first operand as hex in field 1.
    if (op == "parse") {
      EXPECT_INT(FromHex(f[2]), IntParse(f[1]), line);
      continue;
    }
    const TInt1024 a = FromHex(f[1]);
    if (op == "add")
      EXPECT_INT(FromHex(f[3]), IntAdd(a, FromHex(f[2])), line);
    else if (op == "sub")
      EXPECT_INT(FromHex(f[3]), IntSubtract(a, FromHex(f[2])), line);
    else if (op == "mul")
      EXPECT_INT(FromHex(f[3]), IntMultiply(a, FromHex(f[2])), line);
    else if (op == "and")
      EXPECT_INT(FromHex(f[3]), IntAnd(a, FromHex(f[2])), line);
    else if (op == "or")
      EXPECT_INT(FromHex(f[3]), IntOr(a, FromHex(f[2])), line);
    else if (op == "xor")
      EXPECT_INT(FromHex(f[3]), IntXor(a, FromHex(f[2])), line);
    else if (op == "cmp")
      EXPECT_EQ(std::stoi(f[3]), IntCompare(a, FromHex(f[2]))) << line;
    else if (op == "cmpu")
      EXPECT_EQ(std::stoi(f[3]), IntCompareUnsigned(a, FromHex(f[2]))) << line;
    else if (op == "divmod") {
      TInt1024 q, r;
      // The remainder goes out through a pointer, while the quotient is written to q.
      IntDivMod(a, FromHex(f[2]), q, &r);
      EXPECT_INT(FromHex(f[3]), q, line);
      EXPECT_INT(FromHex(f[4]), r, line);
    } else if (op == "neg")
      EXPECT_INT(FromHex(f[2]), IntNegate(a), line);
    else if (op == "not")
      EXPECT_INT(FromHex(f[2]), IntNot(a), line);
    else if (op == "dec")
      EXPECT_EQ(f[2], IntToDecimal(a)) << line;
    else if (op == "shl")
      EXPECT_INT(FromHex(f[3]), IntShiftLeft(a, std::stoi(f[2])), line);
    else if (op == "shr")
      EXPECT_INT(FromHex(f[3]), IntShiftRight(a, std::stoi(f[2])), line);
    else if (op == "fits")
      EXPECT_EQ(f[3] == "1", IntFitsBits(a, std::stoi(f[2]))) << line;
    else
      ADD_FAILURE() << "unknown vector " << line;
  }
  // Passes only if the whole file was read, not just opened.
  EXPECT_GT(checked, 5000);
}

TEST(Int1024, SetAndReadEdges) {
  const TInt1024 allOnes = IntSetUInt64(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_FALSE(IntIsNegative(allOnes));  // 2^64 - 1, not -1
  EXPECT_EQ("18446744073709551615", IntToDecimal(allOnes));
  EXPECT_EQ("-1", IntToDecimal(IntSetInt64(-1)));
  EXPECT_EQ(INT64_MIN, IntToInt64(IntSetInt64(INT64_MIN)));
  EXPECT_TRUE(IntIsOne(IntSetInt64(1)));
  EXPECT_FALSE(IntIsOne(IntShiftLeft(IntSetInt64(1), 32)));
  // Shifting by the full width leaves nothing.
  EXPECT_TRUE(IntIsZero(IntShiftLeft(IntSetInt64(1), 1024)));
  // The accepted range is lopsided: -2^32 fits, 2^32 does not.
  EXPECT_TRUE(IntFits32(IntSetInt64(-(int64_t(1) << 32))));
  EXPECT_FALSE(IntFits32(IntSetInt64(int64_t(1) << 32)));
  // 2^1023 sets only the sign bit, so it is the most negative value, and negating it gives itself
  // back.
  const TInt1024 most = IntShiftLeft(IntSetInt64(1), 1023);
  EXPECT_TRUE(IntEqual(most, IntNegate(most)));
  // It ranks below INT64_MIN, which shows the comparison is signed.
  EXPECT_EQ(-1, IntCompare(most, IntSetInt64(INT64_MIN)));
  // 2^1023 - 1 has 308 decimal digits.
  EXPECT_EQ(308u, IntToDecimal(IntSubtract(most, IntSetInt64(1))).size());
}

// The quotient's destination is the dividend, and the remainder's destination is the divisor.
TEST(Int1024, DivisionOutputsMayAliasInputs) {
  TInt1024 a = IntSetInt64(-1), b = IntSetInt64(2);
  IntDivMod(a, b, a, &b);  // |b| > |a|: quotient 0, remainder a itself
  EXPECT_EQ(0, IntToInt64(a));
  EXPECT_EQ(-1, IntToInt64(b));
  TInt1024 c = IntSetInt64(-7), d = IntSetInt64(2);
  IntDivMod(c, d, c, &d);
  EXPECT_EQ(-3, IntToInt64(c));
  EXPECT_EQ(1, IntToInt64(d));
}

}  // namespace
}  // namespace morvandelisk
