// The typed value of an assembler expression: an integer (1024-bit), a float
// (the bytes of one of the eight formats) or a string. The typed operations
// on it belong to the expression evaluator; this is the record they share.
#pragma once

#include "assembler/Int1024.h"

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
};

}  // namespace morvandelisk
