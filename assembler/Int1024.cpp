/*
 * Implements 1024-bit two's complement integers held in 32-bit words, lowest word first. Every
 * function is a pure value operation except DivideBySmall, which divides its argument in place.
 * Add, subtract, multiply and the shifts wrap modulo 2^1024. Division, parsing and decimal output
 * work on magnitudes through the unsigned helpers and then apply the sign. The helpers WordsAre,
 * HighestWord and BitLength let callers skip or check the high zero or sign words instead of
 * walking all of them.
 */
#include "assembler/Int1024.h"

#include <algorithm>
#include <cstring>

namespace morvandelisk {

namespace {

constexpr int kWords = TInt1024::kWordCount;

// Magnitude as an unsigned 1024-bit pattern (the most negative value is its
// own magnitude, 2^1023, which the unsigned helpers below read correctly).
TInt1024 Magnitude(const TInt1024& a) { return IntIsNegative(a) ? IntNegate(a) : a; }

// Index of the most significant nonzero word, or -1 for zero; multiply and divide use it to skip
// the empty top of the number.
int HighestWord(const TInt1024& a) {
  for (int i = kWords - 1; i >= 0; --i)
    if (a.Words[i] != 0) return i;
  return -1;
}

// Unsigned a / d for a divisor that fits one word; returns the remainder.
uint32_t DivideBySmall(TInt1024& a, uint32_t d) {
  // Schoolbook division from the top word down: rest stays below d, so each cur is below d * 2^32
  // and each quotient word fits 32 bits.
  uint64_t rest = 0;
  for (int i = kWords - 1; i >= 0; --i) {
    uint64_t cur = (rest << 32) | a.Words[i];
    a.Words[i] = static_cast<uint32_t>(cur / d);
    rest = cur % d;
  }
  return static_cast<uint32_t>(rest);
}

// Bits needed for the unsigned pattern; for 2^32 (Words[1] = 1) it gives 32 + 32 - 31 = 33. Zero
// gives 0, which also keeps the count-leading-zeros builtin away from a zero word.
int BitLength(const TInt1024& a) {
  int w = HighestWord(a);
  if (w < 0) return 0;
  return w * 32 + 32 - __builtin_clz(a.Words[w]);
}

// Whether words from..31 all equal fill; no early exit, so the loop runs as
// a few vector operations (these checks run for every operand and fix-up).
bool WordsAre(const TInt1024& a, int from, uint32_t fill) {
  uint64_t difference = 0;
  int i = from;
  // An odd start takes one word alone so the rest can be read as aligned pairs; a start of kWords
  // checks nothing and returns true.
  if ((i & 1) != 0) difference |= a.Words[i++] ^ fill;
  const uint64_t pair = uint64_t{fill} << 32 | fill;
  for (; i < kWords; i += 2) {
    uint64_t words;
    std::memcpy(&words, &a.Words[i], sizeof words);
    difference |= words ^ pair;
  }
  return difference == 0;
}

}  // namespace

TInt1024 IntZero() { return TInt1024{}; }

TInt1024 IntSetInt64(int64_t value) {
  TInt1024 r;
  const uint32_t fill = value < 0 ? 0xFFFFFFFFu : 0u;
  std::fill(std::begin(r.Words), std::end(r.Words), fill);
  // The fill above already sign-extends; only the two low words carry the value's own bits.
  r.Words[0] = static_cast<uint32_t>(static_cast<uint64_t>(value));
  r.Words[1] = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
  return r;
}

TInt1024 IntSetUInt64(uint32_t low, uint32_t high) {
  TInt1024 r{};
  r.Words[0] = low;
  r.Words[1] = high;
  return r;
}

int64_t IntToInt64(const TInt1024& a) {
  return static_cast<int64_t>((static_cast<uint64_t>(a.Words[1]) << 32) | a.Words[0]);
}

TInt1024 IntAdd(const TInt1024& a, const TInt1024& b) {
  TInt1024 r;
  uint64_t carry = 0;
  for (int i = 0; i < kWords; ++i) {
    // At most (2^32 - 1) * 2 + 1, so the sum fits 33 bits and the carry is 0 or 1.
    uint64_t s = static_cast<uint64_t>(a.Words[i]) + b.Words[i] + carry;
    r.Words[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  return r;
}

TInt1024 IntSubtract(const TInt1024& a, const TInt1024& b) {
  TInt1024 r;
  uint64_t borrow = 0;
  for (int i = 0; i < kWords; ++i) {
    // An underflow wraps d near 2^64, which sets bit 32; for 0 - 1, d = 2^64 - 1 and the borrow
    // becomes 1.
    uint64_t d = static_cast<uint64_t>(a.Words[i]) - b.Words[i] - borrow;
    r.Words[i] = static_cast<uint32_t>(d);
    borrow = (d >> 32) & 1;
  }
  return r;
}

TInt1024 IntNegate(const TInt1024& a) { return IntSubtract(IntZero(), a); }

TInt1024 IntNot(const TInt1024& a) {
  TInt1024 r;
  for (int i = 0; i < kWords; ++i) r.Words[i] = ~a.Words[i];
  return r;
}

TInt1024 IntAnd(const TInt1024& a, const TInt1024& b) {
  TInt1024 r;
  for (int i = 0; i < kWords; ++i) r.Words[i] = a.Words[i] & b.Words[i];
  return r;
}

TInt1024 IntOr(const TInt1024& a, const TInt1024& b) {
  TInt1024 r;
  for (int i = 0; i < kWords; ++i) r.Words[i] = a.Words[i] | b.Words[i];
  return r;
}

TInt1024 IntXor(const TInt1024& a, const TInt1024& b) {
  TInt1024 r;
  for (int i = 0; i < kWords; ++i) r.Words[i] = a.Words[i] ^ b.Words[i];
  return r;
}

bool IntIsZero(const TInt1024& a) { return WordsAre(a, 0, 0); }

bool IntIsOne(const TInt1024& a) { return a.Words[0] == 1 && WordsAre(a, 1, 0); }

bool IntIsNegative(const TInt1024& a) { return (a.Words[kWords - 1] >> 31) != 0; }

bool IntEqual(const TInt1024& a, const TInt1024& b) {
  return std::equal(std::begin(a.Words), std::end(a.Words), std::begin(b.Words));
}

int IntCompareUnsigned(const TInt1024& a, const TInt1024& b) {
  for (int i = kWords - 1; i >= 0; --i) {
    if (a.Words[i] != b.Words[i]) return a.Words[i] < b.Words[i] ? -1 : 1;
  }
  return 0;
}

int IntCompare(const TInt1024& a, const TInt1024& b) {
  const bool na = IntIsNegative(a), nb = IntIsNegative(b);
  // With equal signs the unsigned order of the patterns is the signed order; for example -1 (all
  // ones) sorts above -2.
  if (na != nb) return na ? -1 : 1;
  return IntCompareUnsigned(a, b);
}

// True when every bit from n up equals the sign, so the value fits n bits as signed or as
// unsigned. For n = 32 the range is -2^32 to 2^32 - 1. A negative n counts as 0, so only 0 and -1
// fit.
bool IntFitsBits(const TInt1024& a, int n) {
  if (n >= 1024) return true;
  if (n < 0) n = 0;
  const uint32_t fill = IntIsNegative(a) ? 0xFFFFFFFFu : 0u;
  const int word = n / 32, bit = n % 32;
  const uint32_t mask = bit == 0 ? 0xFFFFFFFFu : ~((1u << bit) - 1u);
  if ((a.Words[word] & mask) != (fill & mask)) return false;
  return WordsAre(a, word + 1, fill);
}

bool IntFits32(const TInt1024& a) { return IntFitsBits(a, 32); }

TInt1024 IntShiftLeftBy(const TInt1024& a, unsigned n) {
  TInt1024 r{};
  if (n >= 1024) return r;
  const int words = static_cast<int>(n / 32), bits = static_cast<int>(n % 32);
  for (int i = kWords - 1; i >= words; --i) {
    uint32_t v = a.Words[i - words] << bits;
    // The bits check avoids a shift by 32, which is undefined for a 32-bit word.
    if (bits != 0 && i - words - 1 >= 0) v |= a.Words[i - words - 1] >> (32 - bits);
    r.Words[i] = v;
  }
  return r;
}

TInt1024 IntShiftRightLogical(const TInt1024& a, unsigned n) {
  TInt1024 r{};
  if (n >= 1024) return r;
  const int words = static_cast<int>(n / 32), bits = static_cast<int>(n % 32);
  for (int i = 0; i + words < kWords; ++i) {
    uint32_t v = a.Words[i + words] >> bits;
    if (bits != 0 && i + words + 1 < kWords) v |= a.Words[i + words + 1] << (32 - bits);
    r.Words[i] = v;
  }
  return r;
}

TInt1024 IntShiftLeft(const TInt1024& a, int32_t n) {
  if (n < 1) return a;
  if (n >= 1024) return IntZero();
  return IntShiftLeftBy(a, static_cast<unsigned>(n));
}

TInt1024 IntShiftRight(const TInt1024& a, int32_t n) {
  if (n < 1) return a;
  if (n >= 1024) return IntZero();
  TInt1024 r = IntShiftRightLogical(a, static_cast<unsigned>(n));
  if (IntIsNegative(a)) {
    // Copy the sign into the n vacated top bits.
    TInt1024 ones = IntNot(IntZero());
    // For n = 4, ones shifted left by 1020 set exactly the top four bits.
    r = IntOr(r, IntShiftLeftBy(ones, 1024u - static_cast<unsigned>(n)));
  }
  return r;
}

TInt1024 IntMultiply(const TInt1024& a, const TInt1024& b) {
  // The product modulo 2^1024 of the two's complement patterns equals the
  // signed product of the magnitudes with the sign applied, so a plain
  // word-wise product serves.
  TInt1024 r{};
  const int ha = HighestWord(a), hb = HighestWord(b);
  if (ha < 0 || hb < 0) return r;
  for (int i = 0; i <= ha; ++i) {
    uint64_t carry = 0;
    const uint64_t ai = a.Words[i];
    if (ai == 0) continue;
    // Words of b above hb are zero: past them only the carry moves on.
    int j = 0;
    // Stopping at i + j < kWords drops product words past the top, which gives the wrap modulo
    // 2^1024.
    for (; j <= hb && i + j < kWords; ++j) {
      uint64_t cur = ai * b.Words[j] + r.Words[i + j] + carry;
      r.Words[i + j] = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
    for (; carry != 0 && i + j < kWords; ++j) {
      const uint64_t cur = uint64_t{r.Words[i + j]} + carry;
      r.Words[i + j] = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
  }
  return r;
}

void IntDivMod(const TInt1024& a, const TInt1024& b, TInt1024& quotient, TInt1024* remainder) {
  // The quotient is computed on magnitudes and negated afterwards, so it truncates toward zero: -7
  // / 2 gives -3.
  const bool negative = IntIsNegative(a) != IntIsNegative(b);
  const TInt1024 ma = Magnitude(a), mb = Magnitude(b);
  const int order = IntCompareUnsigned(mb, ma);
  if (order > 0) {
    const TInt1024 keep = a;  // a may alias the outputs
    quotient = IntZero();
    if (remainder) *remainder = keep;
    return;
  }
  if (order == 0) {
    quotient = negative ? IntNot(IntZero()) : IntSetInt64(1);
    if (remainder) *remainder = IntZero();
    return;
  }
  TInt1024 q, rest = ma;
  // A divisor of one word takes the single pass of DivideBySmall instead of the bit-by-bit loop.
  if (HighestWord(mb) == 0) {
    q = ma;
    rest = IntSetUInt64(DivideBySmall(q, mb.Words[0]), 0);
  } else {
    q = IntZero();
    // Long division: the divisor is shifted so its top bit lines up with the dividend's. Each
    // quotient bit from high to low is then set when the shifted divisor still fits into what
    // remains. For 13 / 3 the shift is 2, and the loop subtracts 12 and leaves 1, giving the
    // quotient bits 100.
    const int shift = BitLength(ma) - BitLength(mb);
    TInt1024 d = IntShiftLeftBy(mb, static_cast<unsigned>(shift));
    for (int bit = shift; bit >= 0; --bit) {
      if (IntCompareUnsigned(d, rest) <= 0) {
        rest = IntSubtract(rest, d);
        q.Words[bit / 32] |= 1u << (bit % 32);
      }
      d = IntShiftRightLogical(d, 1);
    }
  }
  quotient = negative ? IntNegate(q) : q;
  if (remainder) *remainder = rest;
}

TInt1024 IntParse(std::string_view text, std::size_t start) {
  std::size_t i = start;
  while (i < text.size() && static_cast<unsigned char>(text[i]) >= 1 && static_cast<unsigned char>(text[i]) <= 32) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  unsigned shift = 0;  // 0 = decimal
  // A prefix needs a character after the zero, so a lone "0" reads as decimal. "0x" with no digits
  // gives 0.
  if (i + 1 < text.size() && text[i] == '0') {
    switch (text[i + 1]) {
      case 'b':
      case 'B':
      case 'y':
      case 'Y':
        shift = 1;
        i += 2;
        break;
      case 'o':
      case 'O':
      case 'q':
      case 'Q':
        shift = 3;
        i += 2;
        break;
      case 'h':
      case 'H':
      case 'x':
      case 'X':
        shift = 4;
        i += 2;
        break;
      case 'd':
      case 'D':
      case 't':
      case 'T': i += 2; break;
      default: break;
    }
  }
  const unsigned base = shift == 0 ? 10u : 1u << shift;
  const TInt1024 ten = IntSetInt64(10);
  TInt1024 value{};
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      break;
    // Parsing stops at the first character that is not a digit of the base and returns what it
    // has, without error; "0x1G" gives 1 and "12a" gives 12. Overlong input wraps silently.
    if (digit >= base) break;
    value = shift != 0 ? IntShiftLeftBy(value, shift) : IntMultiply(value, ten);
    value = IntAdd(value, IntSetInt64(digit));
  }
  return negative ? IntNegate(value) : value;
}

std::string IntToDecimal(const TInt1024& a) {
  TInt1024 v = Magnitude(a);
  if (IntIsZero(v)) return "0";
  std::string digits;
  while (!IntIsZero(v)) digits.push_back(static_cast<char>('0' + DivideBySmall(v, 10)));
  if (IntIsNegative(a)) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace morvandelisk
