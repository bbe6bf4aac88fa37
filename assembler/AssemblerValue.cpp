/*
 * Implements the typed operations of expressions on TAssemblerValue. Integer pairs go straight to
 * the TInt1024 routines. Floats of 4, 8 or 10 bytes, alone or mixed with integers, are widened to
 * long double, computed, stored back in the widest operand's format and checked for overflow or
 * underflow. A sum with a string operand becomes a concatenation, capped at kMaxStringValueLength.
 * Any other pairing goes to TypeError, which reports only when report is set and an assembler is
 * given, and always yields the integer 0. Conversions flatten a value to a 64-bit or 1024-bit
 * integer from its raw float bytes or its last string bytes.
 */
#include "assembler/AssemblerValue.h"

#include "assembler/FloatConstants.h"
#include "assembler/VorqCore.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace morvandelisk {

namespace {

TAssemblerValue TypeError(TAssembler* assembler, bool report) {
  if (report && assembler != nullptr) assembler->MakeError(kErrorExpressionSyntax);
  return TAssemblerValue::Integer(IntZero());
}

// Only the 4-, 8- and 10-byte formats take part in arithmetic and ordered comparison; a float of
// any other size is a type error there.
bool IsArithmeticFloat(const TAssemblerValue& a) {
  if (a.ValueKind != kValueFloat) return false;
  const int32_t size = a.FloatSize();
  return size == 4 || size == 8 || size == 10;
}

// The 10-byte format is read as the first 10 bytes of a long double; the value starts at zero, so
// any bytes past the tenth are defined.
long double FloatToLongDouble(const TAssemblerValue& a) {
  switch (a.FloatSize()) {
    case 4: {
      float f;
      std::memcpy(&f, a.FloatBytes(), 4);
      return f;
    }
    case 8: {
      double d;
      std::memcpy(&d, a.FloatBytes(), 8);
      return d;
    }
    default: {
      long double e = 0;
      std::memcpy(&e, a.FloatBytes(), 10);
      return e;
    }
  }
}

TAssemblerValue LongDoubleToFloat(long double value, int32_t size) {
  // Zeroed, so Float copies zeros past the bytes written; a value that is finite but too large for
  // a 4- or 8-byte float becomes infinity here, which Arithmetic then detects.
  uint8_t bytes[16] = {};
  if (size == 4) {
    const auto f = static_cast<float>(value);
    std::memcpy(bytes, &f, 4);
  } else if (size == 8) {
    const auto d = static_cast<double>(value);
    std::memcpy(bytes, &d, 8);
  } else {
    std::memcpy(bytes, &value, 10);
  }
  return TAssemblerValue::Float(bytes, size);
}

long double IntegerToLongDouble(const TAssemblerValue& a) {
  // The integer reaches long double through a 64-bit value.
  return static_cast<long double>(IntToInt64(a.IntegerValue));
}

// Ranks 4 < 8 < 10 bytes, so the wider float decides the size: a 4-byte float plus a 10-byte float
// gives 10 bytes.
int SizeRank(int32_t size) { return size == 4 ? 0 : size == 8 ? 1 : 2; }

enum class TArith { kAdd, kSubtract, kMultiply, kDivide };

const char* OperatorText(TArith op) {
  switch (op) {
    case TArith::kAdd: return "+";
    case TArith::kSubtract: return "-";
    case TArith::kMultiply: return "*";
    case TArith::kDivide: return "/";
  }
  return "?";
}

long double Apply(TArith op, long double a, long double b) {
  switch (op) {
    case TArith::kAdd: return a + b;
    case TArith::kSubtract: return a - b;
    case TArith::kMultiply: return a * b;
    case TArith::kDivide: return a / b;  // IEEE: inf or NaN on a zero divisor
  }
  return 0;
}

TAssemblerValue Arithmetic(TAssembler* assembler, TArith op, const TAssemblerValue& a, const TAssemblerValue& b,
                           bool report) {
  if (a.ValueKind == kValueInteger && b.ValueKind == kValueInteger) {
    switch (op) {
      case TArith::kAdd: return TAssemblerValue::Integer(IntAdd(a.IntegerValue, b.IntegerValue));
      case TArith::kSubtract: return TAssemblerValue::Integer(IntSubtract(a.IntegerValue, b.IntegerValue));
      case TArith::kMultiply: return TAssemblerValue::Integer(IntMultiply(a.IntegerValue, b.IntegerValue));
      case TArith::kDivide: {
        // An integer division by zero yields 0 and reports nothing.
        if (IntIsZero(b.IntegerValue)) return TAssemblerValue::Integer(IntZero());
        TInt1024 quotient;
        // The remainder is not requested.
        IntDivMod(a.IntegerValue, b.IntegerValue, quotient, nullptr);
        return TAssemblerValue::Integer(quotient);
      }
    }
  }
  const bool aFloat = a.ValueKind == kValueFloat, bFloat = b.ValueKind == kValueFloat;
  // Enters when at least one side is a float and each side is either an arithmetic float or an
  // integer: the integer 3 plus the 4-byte float 0.5 gives 3.5 in 4 bytes.
  if ((aFloat || bFloat) && (aFloat ? IsArithmeticFloat(a) : a.ValueKind == kValueInteger) &&
      (bFloat ? IsArithmeticFloat(b) : b.ValueKind == kValueInteger)) {
    int32_t size;
    if (aFloat && bFloat)
      size = SizeRank(a.FloatSize()) >= SizeRank(b.FloatSize()) ? a.FloatSize() : b.FloatSize();
    else
      size = aFloat ? a.FloatSize() : b.FloatSize();
    const long double x = aFloat ? FloatToLongDouble(a) : IntegerToLongDouble(a);
    const long double y = bFloat ? FloatToLongDouble(b) : IntegerToLongDouble(b);
    const long double exact = Apply(op, x, y);
    const TAssemblerValue result = LongDoubleToFloat(exact, size);
    // Finite numbers whose result does not fit the format: said, not
    // stored in silence as infinity or zero. (A division by zero is the
    // IEEE infinity the text asked for.)
    const long double stored = FloatToLongDouble(result);
    // Infinity from an infinite operand or from a division by zero is not warned about.
    const bool finite = std::isfinite(x) && std::isfinite(y) && !(op == TArith::kDivide && y == 0);
    const bool overflow = finite && std::isinf(stored);
    // Catches a result that fits long double but not the target, such as 1e-30 times 1e-30 in 4
    // bytes. It also catches a product or quotient of nonzero operands that is already 0 in long
    // double.
    const bool underflow =
        finite && stored == 0 &&
        (exact != 0 || (op == TArith::kMultiply && x != 0 && y != 0) || (op == TArith::kDivide && x != 0));
    if ((overflow || underflow) && assembler != nullptr) {
      auto text = [](const TAssemblerValue& v) {
        return v.ValueKind == kValueFloat ? FloatValueText(v) : IntToDecimal(v.IntegerValue);
      };
      // 1e30 times 1e30 in 4 bytes gives a warning ending in "overflows to infinity in 4 bytes";
      // the value is still returned.
      assembler->MakeValueWarning(
          FloatRangeMessage("Float result of " + text(a) + " " + OperatorText(op) + " " + text(b), size, overflow));
    }
    return result;
  }
  // Concatenation keeps the operand order: "ab" + 5 gives "ab5" and 5 + "ab" gives "5ab"; a float
  // operand is written by FloatValueText.
  if (op == TArith::kAdd) {
    auto text = [](const TAssemblerValue& v) -> std::string {
      if (v.ValueKind == kValueString) return v.StringValue;
      if (v.ValueKind == kValueInteger) return IntToDecimal(v.IntegerValue);
      return FloatValueText(v);
    };
    const bool aString = a.ValueKind == kValueString, bString = b.ValueKind == kValueString;
    // Kinds 1 to 3 count as known, so a value of kind none in a sum is still a type error.
    const auto known = [](const TAssemblerValue& v) {
      return v.ValueKind >= kValueInteger && v.ValueKind <= kValueString;
    };
    if ((aString || bString) && known(a) && known(b)) {
      // The texts themselves are not copied on the way: they may be megabytes.
      std::string joined = aString ? a.StringValue : text(a);
      if (bString)
        joined += b.StringValue;
      else
        joined += text(b);
      // The limit is 1 << 24 bytes, checked after the texts have been joined.
      if (joined.size() > kMaxStringValueLength) {
        // Reported even where type errors are quiet: the limit is no type error.
        if (assembler != nullptr) assembler->MakeErrorText("String value too long");
        return TAssemblerValue::Integer(IntZero());
      }
      return TAssemblerValue::String(std::move(joined));
    }
  }
  return TypeError(assembler, report);
}

TAssemblerValue Bitwise(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report,
                        TInt1024 (*op)(const TInt1024&, const TInt1024&)) {
  if (a.ValueKind != kValueInteger || b.ValueKind != kValueInteger) return TypeError(assembler, report);
  return TAssemblerValue::Integer(op(a.IntegerValue, b.IntegerValue));
}

int Sign(long double x, long double y) {
  // A NaN on either side compares as equal, which gives the 0 for an unordered pair.
  if (std::isnan(x) || std::isnan(y)) return 0;
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

TAssemblerValue TAssemblerValue::Float(const uint8_t* bytes, int32_t size) {
  TAssemblerValue value;
  value.ValueKind = kValueFloat;
  // The copy is clamped to the 64-byte float area, while the size is stored as given.
  const int32_t n = size < 0 ? 0 : size > 64 ? 64 : size;
  std::memcpy(value.FloatBytes(), bytes, static_cast<std::size_t>(n));
  value.SetFloatSize(size);
  return value;
}

int64_t ValueToInt64(TAssembler* assembler, const TAssemblerValue& a, bool report) {
  switch (a.ValueKind) {
    case kValueInteger: return IntToInt64(a.IntegerValue);
    case kValueFloat: {
      const int32_t size = a.FloatSize();
      // Sizes 1 and 2 read their own bytes; every other size reads the first 8 bytes of the raw
      // float storage.
      const std::size_t n = size == 1 ? 1 : size == 2 ? 2 : 8;
      uint64_t bits = 0;
      std::memcpy(&bits, a.FloatBytes(), n);
      return static_cast<int64_t>(bits);
    }
    case kValueString: {
      // Only the last 8 characters stay in the 64 bits.
      uint64_t v = 0;
      const std::string& text = a.StringValue;
      // The earlier byte is the more significant: "ABC" gives 0x414243, and "123456789" keeps
      // "23456789".
      for (std::size_t i = text.size() > 8 ? text.size() - 8 : 0; i < text.size(); ++i)
        v = (v << 8) | static_cast<uint8_t>(text[i]);
      return static_cast<int64_t>(v);
    }
    // The TypeError value is discarded; the result is 0.
    default: TypeError(assembler, report); return 0;
  }
}

TInt1024 ValueToInteger(const TAssemblerValue& a) {
  switch (a.ValueKind) {
    case kValueInteger: return a.IntegerValue;
    case kValueFloat: {
      TInt1024 v = IntZero();
      // The float's raw bytes, up to 64, become the low bytes of the integer, so any float whose
      // bytes are not all zero counts as nonzero in a condition.
      const int32_t size = a.FloatSize() < 0 ? 0 : a.FloatSize() > 64 ? 64 : a.FloatSize();
      std::memcpy(v.Words, a.FloatBytes(), static_cast<std::size_t>(size));
      return v;
    }
    case kValueString: {
      // Only the last 128 characters stay in the 1024 bits: a text of
      // megabytes costs no more than they do.
      TInt1024 v = IntZero();
      const std::string& text = a.StringValue;
      for (std::size_t i = text.size() > 128 ? text.size() - 128 : 0; i < text.size(); ++i)
        v = IntOr(IntShiftLeftBy(v, 8), IntSetInt64(static_cast<uint8_t>(text[i])));
      return v;
    }
    // A value of kind none is 0, so a condition on it fails.
    default: return IntZero();
  }
}

std::string ValueToString(const TAssemblerValue& a) {
  if (a.ValueKind == kValueInteger) return IntToDecimal(a.IntegerValue);
  if (a.ValueKind == kValueString) return a.StringValue;
  // A float or a value of kind none gives an empty string.
  return std::string();
}

bool ConvertFloatValue(const TAssemblerValue& a, int32_t size, TAssemblerValue& out, bool* outOfRange) {
  if (outOfRange != nullptr) *outOfRange = false;
  const TFloatFormat* from = FloatFormatBySize(a.FloatSize());
  const TFloatFormat* to = FloatFormatBySize(size);
  if (from == nullptr || to == nullptr) return false;
  // Converting to the same format copies the value and can never be out of range.
  if (from == to) {
    out = a;
    return true;
  }
  uint8_t bytes[64] = {};
  TFloatRange range = TFloatRange::kInRange;
  // The value goes through its text form in the source format and is parsed into the target
  // format; any range result other than kInRange sets *outOfRange.
  StringToFloat(FloatToText(a.FloatBytes(), *from), bytes, *to, false, &range);
  if (outOfRange != nullptr) *outOfRange = range != TFloatRange::kInRange;
  out = TAssemblerValue::Float(bytes, size);
  return true;
}

std::string FloatRangeMessage(const std::string& subject, int32_t size, bool overflow) {
  // ("Float constant 1e40", 4, true) gives "Float constant 1e40 overflows to infinity in 4 bytes".
  return subject + (overflow ? " overflows to infinity" : " underflows to zero") + " in " + std::to_string(size) +
         " bytes";
}

std::string FloatValueText(const TAssemblerValue& a) {
  TAssemblerValue extended = a;
  // Shows 9, 17 or 21 significant digits for 4, 8 or 10 bytes; other sizes are first converted to
  // 10 bytes and give "" when they have no format.
  int digits = 21;
  if (a.FloatSize() == 4)
    digits = 9;
  else if (a.FloatSize() == 8)
    digits = 17;
  else if (a.FloatSize() != 10 && !ConvertFloatValue(a, 10, extended))
    return std::string();
  char buffer[64];
  // digits - 1 places after the point plus the leading digit give digits significant figures: the
  // 4-byte 0.1 prints as 1.00000001e-01.
  std::snprintf(buffer, sizeof buffer, "%.*Le", digits - 1, FloatToLongDouble(extended));
  return buffer;
}

TAssemblerValue ValueAdd(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  return Arithmetic(assembler, TArith::kAdd, a, b, report);
}
TAssemblerValue ValueSubtract(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  return Arithmetic(assembler, TArith::kSubtract, a, b, report);
}
TAssemblerValue ValueMultiply(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  return Arithmetic(assembler, TArith::kMultiply, a, b, report);
}
TAssemblerValue ValueDivide(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  return Arithmetic(assembler, TArith::kDivide, a, b, report);
}

TAssemblerValue ValueNegate(TAssembler* assembler, const TAssemblerValue& a, bool report) {
  if (a.ValueKind == kValueInteger) return TAssemblerValue::Integer(IntNegate(a.IntegerValue));
  if (a.ValueKind == kValueFloat) {
    const int32_t size = a.FloatSize();
    // Flips the top bit of the last byte, the sign of these little-endian formats; this works on
    // zeros and NaNs as well, and 0 becomes -0. Floats of 32 or 64 bytes are type errors.
    if (size == 1 || size == 2 || size == 4 || size == 8 || size == 10 || size == 16) {
      TAssemblerValue result = a;
      result.FloatBytes()[size - 1] ^= 0x80;
      return result;
    }
  }
  return TypeError(assembler, report);
}

TAssemblerValue ValueNot(TAssembler* assembler, const TAssemblerValue& a, bool report) {
  if (a.ValueKind != kValueInteger) return TypeError(assembler, report);
  return TAssemblerValue::Integer(IntNot(a.IntegerValue));
}

TAssemblerValue ValueAnd(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  return Bitwise(assembler, a, b, report, IntAnd);
}
TAssemblerValue ValueOr(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  return Bitwise(assembler, a, b, report, IntOr);
}
TAssemblerValue ValueXor(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  return Bitwise(assembler, a, b, report, IntXor);
}

TAssemblerValue ValueShiftLeft(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  if (a.ValueKind != kValueInteger || b.ValueKind != kValueInteger) return TypeError(assembler, report);
  // Only the lowest 32-bit word of b is used as the count.
  return TAssemblerValue::Integer(IntShiftLeft(a.IntegerValue, static_cast<int32_t>(b.IntegerValue.Words[0])));
}

TAssemblerValue ValueShiftRight(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b,
                                bool report) {
  if (a.ValueKind != kValueInteger || b.ValueKind != kValueInteger) return TypeError(assembler, report);
  return TAssemblerValue::Integer(IntShiftRight(a.IntegerValue, static_cast<int32_t>(b.IntegerValue.Words[0])));
}

// The cases are tried in order: integers, integer against float either way, float pairs, string
// pairs, then a string on the left parsed by IntParse against an integer. An integer on the left
// with a string on the right is a type error.
int ValueCompare(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  if (a.ValueKind == kValueInteger && b.ValueKind == kValueInteger) return IntCompare(a.IntegerValue, b.IntegerValue);
  if (a.ValueKind == kValueInteger && IsArithmeticFloat(b)) return Sign(IntegerToLongDouble(a), FloatToLongDouble(b));
  if (IsArithmeticFloat(a) && b.ValueKind == kValueInteger) return Sign(FloatToLongDouble(a), IntegerToLongDouble(b));
  if (IsArithmeticFloat(a) && IsArithmeticFloat(b)) return Sign(FloatToLongDouble(a), FloatToLongDouble(b));
  if (a.ValueKind == kValueString && b.ValueKind == kValueString) {
    // Compares bytes and reduces the result to -1, 0 or 1.
    const int c = a.StringValue.compare(b.StringValue);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.ValueKind == kValueString && b.ValueKind == kValueInteger)
    return IntCompare(IntParse(a.StringValue), b.IntegerValue);
  TypeError(assembler, report);
  return 0;
}

bool ValuesEqual(const TAssemblerValue& a, const TAssemblerValue& b) {
  // Equality is by kind and exact contents, not numeric value: the integer 1 and the float 1.0
  // differ, floats compare by bytes (0 and -0 differ, identical NaN bytes are equal) and two
  // values of kind none are equal.
  if (a.ValueKind != b.ValueKind) return false;
  switch (a.ValueKind) {
    case kValueInteger: return IntEqual(a.IntegerValue, b.IntegerValue);
    case kValueString: return a.StringValue == b.StringValue;
    case kValueFloat:
      return a.FloatSize() == b.FloatSize() && a.FloatSize() >= 0 && a.FloatSize() <= 64 &&
             std::memcmp(a.FloatBytes(), b.FloatBytes(), static_cast<std::size_t>(a.FloatSize())) == 0;
    default: return true;
  }
}

// Only the integer kind qualifies; a float zero or an empty string is neither zero nor one here.
bool IsIntegerZero(const TAssemblerValue& a) { return a.ValueKind == kValueInteger && IntIsZero(a.IntegerValue); }
bool IsIntegerOne(const TAssemblerValue& a) { return a.ValueKind == kValueInteger && IntIsOne(a.IntegerValue); }

}  // namespace morvandelisk
