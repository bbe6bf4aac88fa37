/*
 * Converts assembler floating-point literals into the little-endian byte patterns of several
 * binary formats, and turns such patterns back into text. StringToFloat skips leading blanks and a
 * sign, then takes one of three paths: it matches the special names, hands "0p" literals to
 * TextToPackedBCD, or reads digits in a radix chosen from a prefix. Digits become an unbounded
 * integer times a power of two, with a power of five for decimals, and EncodeRational rounds that
 * value once into the format. FloatIsInfinite and FloatIsZero classify the written bytes to report
 * range. FloatToText prints any pattern as a binary "0b1.fffpN" literal, which StringToFloat reads
 * back.
 */
#include "assembler/FloatConstants.h"

#include <algorithm>
#include <vector>

namespace morvandelisk {

const TFloatFormat kFloatFormats[8] = {
    {1, 3, false, 4},   {2, 10, false, 5},    {4, 23, false, 8},    {8, 52, false, 11},
    {10, 63, true, 15}, {16, 112, false, 15}, {32, 236, false, 19}, {64, 488, false, 23},
};

// Scans the table in order and returns the first entry whose Size matches, or nullptr when no
// entry has that byte size.
const TFloatFormat* FloatFormatBySize(int size) {
  for (const auto& f : kFloatFormats)
    if (f.Size == size) return &f;
  return nullptr;
}

// Picks the default by table position, so reordering kFloatFormats changes the default.
const TFloatFormat& DefaultFloatFormat() { return kFloatFormats[2]; }

namespace {

// The conversion is exact: the literal becomes a rational number N / D * 2^k
// of unbounded integers, which is rounded once into the target format. At
// most 208 significant decimal digits are read and decimal exponents are
// clamped at 5000, so the integers stay small. Binary exponents are clamped
// far enough out (2^23) that every value of the 32- and 64-byte formats,
// written by FloatToText, reads back.
using Big = std::vector<uint32_t>;  // least significant word first, trimmed

constexpr int kMaxDecimalDigits = 208;
constexpr int kDecimalExponentLimit = 5000;
constexpr int kBinaryExponentLimit = 1 << 23;

// Keeps every Big trimmed, so zero is the empty vector and Compare can order numbers by word count
// alone.
void Trim(Big& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

int BitLength(const Big& a) {
  if (a.empty()) return 0;
  // Needs a trimmed input, because a zero top word would reach __builtin_clz(0). Example: {0, 1}
  // is 2^32, giving 32 + 32 - 31 = 33 bits.
  return static_cast<int>(a.size() - 1) * 32 + 32 - __builtin_clz(a.back());
}

void MultiplyAdd(Big& a, uint32_t factor, uint32_t add) {
  // Computes a * factor + add with a 64-bit carry; a 32x32-bit product plus a 32-bit carry always
  // fits in 64 bits.
  uint64_t carry = add;
  for (auto& w : a) {
    uint64_t cur = static_cast<uint64_t>(w) * factor + carry;
    w = static_cast<uint32_t>(cur);
    carry = cur >> 32;
  }
  // On an empty a the loop does nothing and add becomes the only word, which is how
  // DecimalDigitsToMantissa starts from zero.
  if (carry != 0) a.push_back(static_cast<uint32_t>(carry));
  Trim(a);
}

Big FromUInt(uint64_t v) {
  Big a{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
  Trim(a);
  return a;
}

Big ShiftLeft(const Big& a, int n) {
  if (a.empty() || n <= 0) return a;
  // Splits the shift into whole words and leftover bits, with one spare word for bits that spill
  // past the top. Example: n = 40 gives words = 1, bits = 8.
  const int words = n / 32, bits = n % 32;
  Big r(a.size() + words + 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    r[i + words] |= a[i] << bits;
    // Guarded because a uint32_t shifted right by 32 is undefined.
    if (bits != 0) r[i + words + 1] |= a[i] >> (32 - bits);
  }
  Trim(r);
  return r;
}

void ShiftRightOne(Big& a) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] >>= 1;
    // Pulls the next word's low bit into this word's top bit, so the bit carries across the word
    // boundary.
    if (i + 1 < a.size()) a[i] |= a[i + 1] << 31;
  }
  Trim(a);
}

int Compare(const Big& a, const Big& b) {
  // Comparing sizes first is only valid because both operands are trimmed.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

void SubtractInPlace(Big& a, const Big& b) {  // a >= b
  uint64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Any underflow wraps the 64-bit difference, and bit 32 then becomes the borrow. Example: 0 -
    // 1 gives 0xFFFFFFFFFFFFFFFF, so the borrow is 1.
    uint64_t d = static_cast<uint64_t>(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
    a[i] = static_cast<uint32_t>(d);
    borrow = (d >> 32) & 1;
  }
  Trim(a);
}

void SetBit(Big& a, int bit) {
  const std::size_t word = static_cast<std::size_t>(bit / 32);
  if (a.size() <= word) a.resize(word + 1, 0);
  a[word] |= 1u << (bit % 32);
}

bool TestBit(const Big& a, int bit) {
  const std::size_t word = static_cast<std::size_t>(bit / 32);
  return word < a.size() && ((a[word] >> (bit % 32)) & 1u) != 0;
}

Big Or(Big a, const Big& b) {
  if (a.size() < b.size()) a.resize(b.size(), 0);
  for (std::size_t i = 0; i < b.size(); ++i) a[i] |= b[i];
  return a;
}

// floor(a / b) and the remainder, by binary long division.
Big Divide(Big a, const Big& b, Big& remainder) {
  Big q;
  // Aligns b's top bit with a's, then decides each quotient bit from high to low, halving the
  // shifted divisor each step. When a is shorter than b, the quotient is empty and the remainder
  // is a.
  int shift = BitLength(a) - BitLength(b);
  if (shift >= 0) {
    Big d = ShiftLeft(b, shift);
    for (int bit = shift; bit >= 0; --bit) {
      if (Compare(a, d) >= 0) {
        SubtractInPlace(a, d);
        SetBit(q, bit);
      }
      ShiftRightOne(d);
    }
  }
  remainder = std::move(a);
  Trim(q);
  return q;
}

Big Multiply(const Big& a, const Big& b) {
  // Uses schoolbook multiplication. Each row's final carry lands in a word that no earlier row has
  // written, so the += only stores it.
  Big r(a.size() + b.size() + 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    uint64_t carry = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      uint64_t cur = static_cast<uint64_t>(a[i]) * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
    r[i + b.size()] += static_cast<uint32_t>(carry);
  }
  Trim(r);
  return r;
}

Big PowerOfFive(int n) {
  Big r{1};
  // Works in batches of 13 fives (5^14 no longer fits in 32 bits) to cut the number of passes.
  // Example: n = 30 takes two batch steps, then four single ones.
  for (; n >= 13; n -= 13) MultiplyAdd(r, 1220703125u, 0);  // 5^13
  for (; n > 0; --n) MultiplyAdd(r, 5, 0);
  return r;
}

// The fraction sits at bit 0; the exponent field starts above it, and also above the integer bit
// when the format stores one.
int ExponentShift(const TFloatFormat& f) { return f.FractionBits + (f.ExplicitIntegerBit ? 1 : 0); }

int AllOnesExponent(const TFloatFormat& f) { return (1 << f.ExponentBits) - 1; }

void WritePattern(uint8_t* out, const TFloatFormat& f, bool negative, int exponentField, const Big& mantissa) {
  // Builds the whole pattern as one integer and emits bytes least significant first. The mantissa
  // must already fit below ExponentShift bits.
  Big pattern = Or(ShiftLeft(FromUInt(static_cast<uint64_t>(exponentField)), ExponentShift(f)), mantissa);
  if (negative) SetBit(pattern, f.Size * 8 - 1);
  for (int i = 0; i < f.Size; ++i) {
    const std::size_t word = static_cast<std::size_t>(i / 4);
    // Bytes past the trimmed vector's words are zero.
    out[i] = word < pattern.size() ? static_cast<uint8_t>(pattern[word] >> (8 * (i % 4))) : 0;
  }
}

enum class Special { Infinity, QuietNaN, SignallingNaN };

void WriteSpecial(uint8_t* out, const TFloatFormat& f, bool negative, Special kind) {
  Big mantissa;
  // Gives infinity an all-ones exponent and a zero fraction, plus the integer bit when it is
  // stored. A quiet NaN sets the top fraction bit and a signalling NaN sets bit 0, which matches
  // how FloatToText and FloatIsInfinite read them back.
  if (f.ExplicitIntegerBit) SetBit(mantissa, f.FractionBits);
  if (kind == Special::QuietNaN) SetBit(mantissa, f.FractionBits - 1);
  if (kind == Special::SignallingNaN) SetBit(mantissa, 0);
  WritePattern(out, f, negative, AllOnesExponent(f), mantissa);
}

// Rounds num / den * 2^twos (num and den positive) into the format: nearest,
// ties to even. Keeping the power of two apart keeps the integers small.
void EncodeRational(uint8_t* out, const TFloatFormat& f, bool negative, const Big& num, const Big& den, int twos,
                    bool flush) {
  // An empty numerator writes zero, keeping the requested sign.
  if (num.empty()) {
    WritePattern(out, f, negative, 0, Big{});
    return;
  }
  const int precision = f.FractionBits + 1;
  const int bias = f.Bias();
  const int minExponent = 1 - bias;
  // e = floor(log2(num / den)) + twos.
  int e = BitLength(num) - BitLength(den);
  const bool below = e >= 0 ? Compare(num, ShiftLeft(den, e)) < 0 : Compare(ShiftLeft(num, -e), den) < 0;
  if (below) --e;
  e += twos;
  // Catches values that are too large before any division. Rounding can still carry into overflow,
  // which the check further down handles.
  if (e > bias) {
    WriteSpecial(out, f, negative, Special::Infinity);
    return;
  }
  if (e < minExponent - precision) {  // below half the smallest subnormal
    WritePattern(out, f, negative, 0, Big{});
    return;
  }
  // Subnormals are held at minExponent. scale makes q = value * 2^(precision-1-exponent), which
  // has precision bits for normals and fewer for subnormals. Example: value 3 with precision 24
  // gives e = 1, scale = 22, q = 3*2^22.
  int exponent = std::max(e, minExponent);
  const int scale = precision - 1 - exponent + twos;
  Big remainder;
  // When scale is negative, the divisor is shifted instead of the numerator, so no fractional
  // shift is ever needed.
  const Big divisor = scale >= 0 ? den : ShiftLeft(den, -scale);
  Big q = Divide(scale >= 0 ? ShiftLeft(num, scale) : num, divisor, remainder);
  // Compares twice the remainder with the divisor: above half rounds up, and exactly half rounds
  // up only when q is odd.
  const int half = Compare(ShiftLeft(remainder, 1), divisor);
  if (half > 0 || (half == 0 && TestBit(q, 0))) {
    MultiplyAdd(q, 1, 1);
    // Handles a carry out of an all-ones q, such as 2^24 - 1 + 1 = 2^24. The dropped low bit is
    // zero, and the exponent grows by one.
    if (BitLength(q) > precision) {
      ShiftRightOne(q);
      ++exponent;
    }
  }
  // A full-width q is normal, including a subnormal that rounded up into the smallest normal at
  // minExponent.
  if (BitLength(q) == precision) {
    if (exponent > bias) {
      WriteSpecial(out, f, negative, Special::Infinity);
      return;
    }
    if (!f.ExplicitIntegerBit) {
      // Clears the leading bit when the format implies it rather than storing it.
      q[static_cast<std::size_t>((precision - 1) / 32)] &= ~(1u << ((precision - 1) % 32));
      Trim(q);
    }
    WritePattern(out, f, negative, exponent + bias, q);
    return;
  }
  // Subnormal: exponent field 0.
  if (flush) q.clear();
  WritePattern(out, f, negative, 0, q);
}

[[noreturn]] void InvalidCharacter(std::string_view literal, char c) {
  throw EStringToFloat("Invalid character in floating-point constant " + std::string(literal) + ": '" +
                       std::string(1, c) + "'");
}

// An optional sign and decimal digits up to the end; the magnitude stops
// growing at the limit.
int ParseFloatExponent(std::string_view literal, std::string_view text, std::size_t i, int limit) {
  bool negative = false;
  // A missing or sign-only exponent yields 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') InvalidCharacter(literal, c);
    // Clamping at each step keeps value * 10 + 9 inside int for the limits used here.
    value = std::min(limit, value * 10 + (c - '0'));
  }
  return negative ? -value : value;
}

// Returns -1 for non-digits; callers also reject digits at or above their radix.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits of base 2, 8 or 16 with one optional point and a "p" exponent.
void PowerOfTwoDigitsToMantissa(std::string_view literal, std::string_view text, std::size_t i, int bitsPerDigit,
                                Big& mantissa, int& binaryExponent) {
  bool point = false;
  // Each digit after the point lowers the binary exponent by bitsPerDigit, and the "p" exponent is
  // added afterwards. Example: "1.8p1" in hex gives digits 0x18 = 24 and an exponent of -4 + 1 =
  // -3, so the value is 24 * 2^-3 = 3.
  binaryExponent = 0;
  std::vector<uint8_t> digits;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (point) throw EStringToFloat("Too many periods in floating-point constant");
      point = true;
      continue;
    }
    if (c == 'p' || c == 'P') {
      binaryExponent += ParseFloatExponent(literal, text, i + 1, kBinaryExponentLimit);
      break;
    }
    const int d = DigitValue(c);
    if (d < 0 || d >= (1 << bitsPerDigit)) InvalidCharacter(literal, c);
    digits.push_back(static_cast<uint8_t>(d));
    if (point) binaryExponent -= bitsPerDigit;
  }
  // Placed in one pass, so that long literals cost linear time.
  mantissa.assign((digits.size() * static_cast<std::size_t>(bitsPerDigit)) / 32 + 1, 0);
  std::size_t bit = 0;
  for (std::size_t k = digits.size(); k-- > 0; bit += static_cast<std::size_t>(bitsPerDigit)) {
    mantissa[bit / 32] |= static_cast<uint32_t>(digits[k]) << (bit % 32);
    // An octal digit can straddle a word boundary. Example: at bit 30 its top bit goes into the
    // next word.
    if (bit % 32 + static_cast<std::size_t>(bitsPerDigit) > 32)
      mantissa[bit / 32 + 1] |= static_cast<uint32_t>(digits[k]) >> (32 - bit % 32);
  }
  Trim(mantissa);
}

// Decimal digits with one optional point and an "e" exponent; the value is
// digits * 10^decimalExponent.
void DecimalDigitsToMantissa(std::string_view literal, std::string_view text, std::size_t i, Big& digits,
                             int& decimalExponent) {
  bool point = false;
  // Skips leading zeros without counting them as integer digits. Integer digits beyond the 208
  // kept are still counted, so the magnitude stays right. Digits that are all zero leave digits
  // empty.
  int kept = 0;
  int integerDigits = 0;         // significant digits before the point, all counted
  int leadingFractionZeros = 0;  // zeros after the point before the first significant digit
  int exponent = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (point) throw EStringToFloat("Too many periods in floating-point constant");
      point = true;
      continue;
    }
    if (c == 'e' || c == 'E') {
      exponent = ParseFloatExponent(literal, text, i + 1, kDecimalExponentLimit);
      break;
    }
    if (c < '0' || c > '9') InvalidCharacter(literal, c);
    const bool significant = kept > 0 || integerDigits > 0 || c != '0';
    if (!significant) {
      if (point) ++leadingFractionZeros;
      continue;
    }
    if (!point) ++integerDigits;
    if (kept < kMaxDecimalDigits) {
      MultiplyAdd(digits, 10, static_cast<uint32_t>(c - '0'));
      ++kept;
    }
  }
  // The kept digits read as 0.d1d2... times 10^k.
  const int k = (integerDigits > 0 ? integerDigits : -leadingFractionZeros) + exponent;
  decimalExponent = k - kept;
}

}  // namespace

// Packs the rightmost 18 decimal digits, two per byte with the least significant digit in the low
// nibble of byte 0. Byte 9 holds only the sign bit, and an empty digit string writes all zeros.
bool TextToPackedBCD(std::string_view text, std::size_t start, uint8_t* out, const TFloatFormat& format,
                     bool negative) {
  if (format.Size != 10) throw EStringToFloat("Packed BCD requires an 80-bit format");
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9')
      throw EStringToFloat("Invalid character in packed BCD constant " + std::string(text) + ": '" +
                           std::string(1, text[i]) + "'");
  }
  std::fill(out, out + 10, 0);
  int digit = 0;
  for (std::size_t i = text.size(); i > start && digit < 18; --i, ++digit) {
    const uint8_t value = static_cast<uint8_t>(text[i - 1] - '0');
    out[digit / 2] |= static_cast<uint8_t>(digit % 2 == 0 ? value : value << 4);
  }
  out[9] = negative ? 0x80 : 0;
  return true;
}

bool FloatIsInfinite(const uint8_t* bytes, const TFloatFormat& format) {
  // Bits are numbered little-endian across the byte array.
  auto bit = [&](int b) { return ((bytes[b / 8] >> (b % 8)) & 1) != 0; };
  const int shift = ExponentShift(format);
  for (int b = 0; b < format.ExponentBits; ++b)
    if (!bit(shift + b)) return false;
  // The fraction below the 10-byte format's explicit integer bit.
  for (int b = 0; b < format.FractionBits; ++b)
    if (bit(b)) return false;
  return true;
}

bool FloatIsZero(const uint8_t* bytes, const TFloatFormat& format) {
  // The sign bit is masked off the top byte, so a negative zero also counts as zero.
  for (int i = 0; i < format.Size; ++i)
    if ((i == format.Size - 1 ? bytes[i] & 0x7F : bytes[i]) != 0) return false;
  return true;
}

bool StringToFloat(std::string_view text, uint8_t* out, const TFloatFormat& format, bool flush, TFloatRange* range) {
  // Skips control characters and spaces (codes 1 to 32), matches the special names with exact case
  // after the sign, and returns true unless it throws.
  if (range != nullptr) *range = TFloatRange::kInRange;
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) >= 1 && static_cast<unsigned char>(text[i]) <= 32) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::string_view rest = text.substr(i);
  if (rest == "Inf") {
    WriteSpecial(out, format, negative, Special::Infinity);
    return true;
  }
  if (rest == "NaN" || rest == "QNaN") {
    WriteSpecial(out, format, negative, Special::QuietNaN);
    return true;
  }
  if (rest == "SNaN") {
    WriteSpecial(out, format, negative, Special::SignallingNaN);
    return true;
  }
  int bitsPerDigit = 0;  // 0 = decimal
  // A "0" followed by a prefix letter selects the radix; 'd' and 't' only skip the prefix. "0p" is
  // handed to packed BCD with the sign already parsed.
  if (rest.size() >= 2 && rest[0] == '0') {
    switch (rest[1]) {
      case 'x':
      case 'X':
      case 'h':
      case 'H':
        bitsPerDigit = 4;
        i += 2;
        break;
      case 'o':
      case 'O':
      case 'q':
      case 'Q':
        bitsPerDigit = 3;
        i += 2;
        break;
      case 'b':
      case 'B':
      case 'y':
      case 'Y':
        bitsPerDigit = 1;
        i += 2;
        break;
      case 'd':
      case 'D':
      case 't':
      case 'T': i += 2; break;
      case 'p':
      case 'P': return TextToPackedBCD(text, i + 2, out, format, negative);
      default: break;
    }
  } else if (!rest.empty()) {
    switch (rest[0]) {
      case '$':
        bitsPerDigit = 4;
        ++i;
        break;
      case '&':
        bitsPerDigit = 3;
        ++i;
        break;
      case '%':
        bitsPerDigit = 1;
        ++i;
        break;
      default: break;
    }
  }
  Big num, den{1};
  int twos = 0;
  if (bitsPerDigit != 0) {
    PowerOfTwoDigitsToMantissa(text, text, i, bitsPerDigit, num, twos);
  } else {
    // digits * 10^k = digits * 5^k * 2^k
    int decimalExponent = 0;
    DecimalDigitsToMantissa(text, text, i, num, decimalExponent);
    // Splits 10^k into 5^k times 2^k: a positive k multiplies the numerator, a negative k moves
    // 5^-k into the denominator. Example: "1.5" gives 15 / 5 * 2^-1.
    if (!num.empty()) {
      if (decimalExponent >= 0)
        num = Multiply(num, PowerOfFive(decimalExponent));
      else
        den = PowerOfFive(-decimalExponent);
      twos = decimalExponent;
    }
  }
  EncodeRational(out, format, negative, num, den, twos, flush);
  // A literal whose digits are all zero is never reported as underflow. A nonzero value that came
  // out infinite or zero, including a flushed subnormal, is reported.
  if (range != nullptr && !num.empty()) {
    if (FloatIsInfinite(out, format))
      *range = TFloatRange::kOverflow;
    else if (FloatIsZero(out, format))
      *range = TFloatRange::kUnderflow;
  }
  return true;
}

std::string FloatToText(const uint8_t* bytes, const TFloatFormat& format) {
  // Reassembles the little-endian bytes into one integer, so that fields can be read by bit
  // number.
  Big pattern((static_cast<std::size_t>(format.Size) + 3) / 4, 0);
  for (int i = 0; i < format.Size; ++i)
    pattern[static_cast<std::size_t>(i / 4)] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
  std::string text = TestBit(pattern, format.Size * 8 - 1) ? "-" : "";
  const int shift = ExponentShift(format);
  int exponentField = 0;
  for (int b = 0; b < format.ExponentBits; ++b)
    if (TestBit(pattern, shift + b)) exponentField |= 1 << b;
  auto fractionBit = [&](int b) { return TestBit(pattern, b); };
  // An all-ones exponent is Inf when the fraction below any stored integer bit is zero. Otherwise
  // the top fraction bit decides QNaN or SNaN.
  if (exponentField == AllOnesExponent(format)) {
    bool anyFraction = false;
    for (int b = 0; b < format.FractionBits; ++b) anyFraction = anyFraction || fractionBit(b);
    if (!anyFraction) return text + "Inf";
    return text + (fractionBit(format.FractionBits - 1) ? "QNaN" : "SNaN");
  }
  // Significand bits from the top: the integer bit (stored or implied), then
  // the fraction; the value is i.fff times 2^(field - bias), with a zero field
  // standing for 2^(1 - bias).
  const int bias = format.Bias();
  // A stored integer bit is read as it is, and an implied one is set only for a nonzero field.
  const bool integerBit = format.ExplicitIntegerBit ? TestBit(pattern, format.FractionBits) : exponentField != 0;
  int exponent = (exponentField == 0 ? 1 : exponentField) - bias;
  std::vector<bool> bits;
  bits.push_back(integerBit);
  for (int b = format.FractionBits - 1; b >= 0; --b) bits.push_back(fractionBit(b));
  std::size_t lead = 0;
  while (lead < bits.size() && !bits[lead]) ++lead;
  if (lead == bits.size()) return text + "0";
  exponent -= static_cast<int>(lead);
  std::size_t last = bits.size();
  while (!bits[last - 1]) --last;
  text += "0b1.";
  if (last == lead + 1) text += "0";
  for (std::size_t b = lead + 1; b < last; ++b) text += bits[b] ? '1' : '0';
  // GCC 12 (-O3) reads the inlined "literal" + string below as a copy of 2^63
  // overlapping bytes (-Wrestrict); the two buffers are distinct strings.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  text += "p" + std::to_string(exponent);
#pragma GCC diagnostic pop
  return text;
}

}  // namespace morvandelisk
