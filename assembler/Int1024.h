// 1024-bit two's complement integers: the one integer type of the assembler's
// expressions, literals and fix-ups, wide enough that no constant of any
// operand size (up to 512-bit vector data) overflows while it is evaluated.
//
// Arithmetic is modulo 2^1024 and never reports overflow. Every operation is
// a plain function on caller-owned values and never allocates (apart from
// the text that IntToDecimal returns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvandelisk {

struct TInt1024 {
  static constexpr int kWordCount = 32;
  // Least significant word first; bit 1023 is the sign.
  uint32_t Words[kWordCount];
};
static_assert(sizeof(TInt1024) == 128);

TInt1024 IntZero();
TInt1024 IntSetInt64(int64_t value);
// The 64-bit value high:low; bits 64 to 1023 are zero, so the result is never
// negative even when the words come from a sign-extended number.
TInt1024 IntSetUInt64(uint32_t low, uint32_t high);
int64_t IntToInt64(const TInt1024& a);

TInt1024 IntAdd(const TInt1024& a, const TInt1024& b);
TInt1024 IntSubtract(const TInt1024& a, const TInt1024& b);
// 0 - a; the most negative value stays itself.
TInt1024 IntNegate(const TInt1024& a);
TInt1024 IntNot(const TInt1024& a);
TInt1024 IntAnd(const TInt1024& a, const TInt1024& b);
TInt1024 IntOr(const TInt1024& a, const TInt1024& b);
TInt1024 IntXor(const TInt1024& a, const TInt1024& b);

bool IntIsZero(const TInt1024& a);
bool IntIsOne(const TInt1024& a);
bool IntIsNegative(const TInt1024& a);
bool IntEqual(const TInt1024& a, const TInt1024& b);
// -1, 0 or 1 by signed order.
int IntCompare(const TInt1024& a, const TInt1024& b);
// -1, 0 or 1 by unsigned order.
int IntCompareUnsigned(const TInt1024& a, const TInt1024& b);
// Every bit from 32 upward equals the sign bit (-2^32 .. 2^32 - 1).
bool IntFits32(const TInt1024& a);
// Every bit from n upward equals the sign bit (-2^n .. 2^n - 1).
bool IntFitsBits(const TInt1024& a, int n);

// Internal shifts by an unsigned count below 1024, zero-filled.
TInt1024 IntShiftLeftBy(const TInt1024& a, unsigned n);
TInt1024 IntShiftRightLogical(const TInt1024& a, unsigned n);
// Shifts by counts that come from source text: below 1 leaves a unchanged,
// 1024 or more give 0 (also for a negative a in IntShiftRight).
TInt1024 IntShiftLeft(const TInt1024& a, int32_t n);
TInt1024 IntShiftRight(const TInt1024& a, int32_t n);

// The signed product modulo 2^1024.
TInt1024 IntMultiply(const TInt1024& a, const TInt1024& b);
// Signed division truncated toward zero; b must not be 0. The remainder keeps
// the designed quirk: when |b| > |a| it is a itself (with its sign), when
// |b| = |a| it is 0, otherwise it is |a| mod |b| (never negative).
void IntDivMod(const TInt1024& a, const TInt1024& b, TInt1024& quotient, TInt1024* remainder);

// Reads a number at text[start] (0-based): blanks (1 to 32) skipped, one "-"
// or "+", an optional base prefix 0b/0y, 0d/0t, 0h/0x, 0o/0q in either case,
// then digits of the base up to the first other character.
TInt1024 IntParse(std::string_view text, std::size_t start = 0);
std::string IntToDecimal(const TInt1024& a);

}  // namespace morvandelisk
