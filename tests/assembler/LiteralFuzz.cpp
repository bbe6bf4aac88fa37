// Fuzz target: any text as a float literal in every format and as an integer
// literal. Literals must either raise EStringToFloat or encode, and every
// encoding must survive FloatToText and back; integers must survive
// IntToDecimal and back.
#include "assembler/FloatConstants.h"
#include "assembler/Int1024.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace morvandelisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const TFloatFormat& format : kFloatFormats) {
    uint8_t bytes[64] = {}, again[64] = {};
    try {
      StringToFloat(text, bytes, format);
    } catch (const EStringToFloat&) {
      continue;
    }
    if (format.ExplicitIntegerBit) {
      // Packed BCD lands here as any 80-bit pattern; unnormals and
      // pseudo-denormals read back as the normal form of the same value.
      const int exponent = bytes[8] | (bytes[9] & 0x7F) << 8;
      const bool integerBit = (bytes[7] & 0x80) != 0;
      if ((exponent != 0) != integerBit) continue;
    }
    const std::string exact = FloatToText(bytes, format);
    if (exact.rfind("0b", 0) != 0 && exact.rfind("-0b", 0) != 0) continue;  // Inf, NaN, zero forms
    StringToFloat(exact, again, format);
    if (std::memcmp(bytes, again, static_cast<size_t>(format.Size)) != 0) std::abort();
  }
  const TInt1024 value = IntParse(text);
  if (!IntEqual(value, IntParse(IntToDecimal(value)))) std::abort();
  return 0;
}
