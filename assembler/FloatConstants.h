// Float literals of the assembler, encoded without the processor's floating
// point unit: eight IEEE-style binary formats from 1 to 64 bytes, x87 packed
// BCD, and an exact binary text form that converts back without loss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvandelisk {

struct TFloatFormat {
  int Size;  // bytes
  int FractionBits;
  bool ExplicitIntegerBit;  // only the 10-byte x87 format stores it
  int ExponentBits;
  int Bias() const { return (1 << (ExponentBits - 1)) - 1; }
};

// In table order: 1, 2, 4, 8, 10, 16, 32 and 64 bytes.
extern const TFloatFormat kFloatFormats[8];
// The format of that many bytes, or nullptr.
const TFloatFormat* FloatFormatBySize(int size);
// The parser's default float format (4 bytes).
const TFloatFormat& DefaultFloatFormat();

// Raised for malformed literals; the lexer and evaluator turn its message
// into the assembler's error.
class EStringToFloat : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the rounding did to a number that is neither zero nor infinite nor
// a NaN as written: kOverflow when it became infinity, kUnderflow when it
// became zero.
enum class TFloatRange { kInRange, kOverflow, kUnderflow };

// Converts literal text into format.Size little-endian bytes at out.
// Rounds to nearest, ties to even; overflow gives infinity and underflow a
// subnormal or zero (said in range, when given). With flush set, results
// that would be subnormal become signed zeros. Returns true; malformed text
// raises EStringToFloat.
bool StringToFloat(std::string_view text, uint8_t* out, const TFloatFormat& format, bool flush = false,
                   TFloatRange* range = nullptr);

// Whether an encoded value is an infinity, or a zero of either sign.
bool FloatIsInfinite(const uint8_t* bytes, const TFloatFormat& format);
bool FloatIsZero(const uint8_t* bytes, const TFloatFormat& format);

// Packs the decimal digits of text from start (0-based) into 10 bytes of x87
// packed BCD (18 digits; earlier digits are ignored).
bool TextToPackedBCD(std::string_view text, std::size_t start, uint8_t* out, const TFloatFormat& format, bool negative);

// The exact binary notation "0b1.1p-2" (or "Inf", "QNaN", "SNaN", "0", each
// with "-" for a set sign bit); StringToFloat reads it back unchanged.
std::string FloatToText(const uint8_t* bytes, const TFloatFormat& format);

}  // namespace morvandelisk
