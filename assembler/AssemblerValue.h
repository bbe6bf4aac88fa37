// The typed value of an assembler expression: an integer (1024-bit), a float
// (the bytes of one of the eight formats) or a string. The typed operations
// on it belong to the expression evaluator; this is the record they share.
#pragma once

#include "assembler/Int1024.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvandelisk {

enum TAssemblerValueKind : int32_t {
  kValueNone = 0,
  kValueInteger = 1,
  kValueFloat = 2,
  kValueString = 3,
};

struct TAssemblerValue {
  std::string StringValue;  // kind 3
  int32_t ValueKind = kValueNone;
  // Kind 1. A float (kind 2) shares this storage: its bytes are the first 64
  // bytes and its size the 32-bit word after them, so a value holds either.
  TInt1024 IntegerValue{};

  uint8_t* FloatBytes() { return reinterpret_cast<uint8_t*>(IntegerValue.Words); }
  const uint8_t* FloatBytes() const { return reinterpret_cast<const uint8_t*>(IntegerValue.Words); }
  int32_t FloatSize() const { return static_cast<int32_t>(IntegerValue.Words[16]); }
  void SetFloatSize(int32_t size) { IntegerValue.Words[16] = static_cast<uint32_t>(size); }

  static TAssemblerValue Integer(const TInt1024& v) {
    TAssemblerValue value;
    value.ValueKind = kValueInteger;
    value.IntegerValue = v;
    return value;
  }
  static TAssemblerValue Integer(int64_t v) { return Integer(IntSetInt64(v)); }
  static TAssemblerValue String(std::string text) {
    TAssemblerValue value;
    value.ValueKind = kValueString;
    value.StringValue = std::move(text);
    return value;
  }
  // size bytes of an encoded float (1, 2, 4, 8, 10, 16, 32 or 64).
  static TAssemblerValue Float(const uint8_t* bytes, int32_t size);
};

class TAssembler;

// The longest string value an expression may build.
constexpr std::size_t kMaxStringValueLength = std::size_t{1} << 24;

// The typed operations of expressions. Each reports a type error as error 19
// through assembler when report is set (assembler may be null: silent), and
// then yields the integer 0. Float arithmetic runs in 80-bit precision on
// the 4-, 8- and 10-byte formats; a float division by zero gives the IEEE
// result.
int64_t ValueToInt64(TAssembler* assembler, const TAssemblerValue& a, bool report);
TInt1024 ValueToInteger(const TAssemblerValue& a);
// The one rule of a condition (.if, !if, .while, !while): its value as an
// integer (ValueToInteger: a float by its bits, a text by its bytes) is not
// zero. No value is false.
inline bool ConditionHolds(const TAssemblerValue& a) { return !IntIsZero(ValueToInteger(a)); }
std::string ValueToString(const TAssemblerValue& a);
// Decimal scientific text of a float at the precision of its size.
std::string FloatValueText(const TAssemblerValue& a);
// A float in another format (exact through the binary text form); false
// when the size has no format. Overflowed, when given, is set when a finite
// number became infinity or a number other than zero became zero.
bool ConvertFloatValue(const TAssemblerValue& a, int32_t size, TAssemblerValue& out, bool* outOfRange = nullptr);
// The warning for a float (subject: "Float constant 1e40") that became
// infinity or zero in size bytes.
std::string FloatRangeMessage(const std::string& subject, int32_t size, bool overflow);
TAssemblerValue ValueAdd(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
TAssemblerValue ValueSubtract(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
TAssemblerValue ValueMultiply(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
TAssemblerValue ValueDivide(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
TAssemblerValue ValueNegate(TAssembler* assembler, const TAssemblerValue& a, bool report);
TAssemblerValue ValueNot(TAssembler* assembler, const TAssemblerValue& a, bool report);
TAssemblerValue ValueAnd(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
TAssemblerValue ValueOr(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
TAssemblerValue ValueXor(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
TAssemblerValue ValueShiftLeft(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
TAssemblerValue ValueShiftRight(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
// -1, 0 or 1; 0 for an unordered float pair and after a type error.
int ValueCompare(TAssembler* assembler, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
bool ValuesEqual(const TAssemblerValue& a, const TAssemblerValue& b);
bool IsIntegerZero(const TAssemblerValue& a);
bool IsIntegerOne(const TAssemblerValue& a);

}  // namespace morvandelisk
