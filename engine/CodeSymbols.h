// The names compiled code is bound by, and their one-byte ids: the compact
// form of an image names a symbol by the single character whose code is its
// id.
#pragma once

#include <cstdint>

namespace morvandelisk {

// Ids 128 to 140: the instance data size and the entry points.
enum TCodeSymbolIdValue : uint8_t {
  csInstanceDataSize = 128,
  csInitialize = 129,
  csDeinitialize = 130,
  csReset = 131,
  csSampleProcess = 132,
  csInstanceInitialize = 133,
  csInstanceDeinitialize = 134,
  csInstanceReset = 135,
  csInstanceNoteOn = 136,
  csInstanceNoteOff = 137,
  csInstanceProcess = 138,
  csProcess = 139,
  csProcessPatternNote = 140,
};

// Ids 192 to 211 are the host functions, in this order.
inline constexpr uint8_t kFirstHostFunctionId = 192;
inline constexpr int kHostFunctionCount = 20;

// The full name of id (128 to 140, 192 to 211), nullptr for any other.
const char* CodeSymbolName(uint8_t Id);

// The id of a full name (case-insensitive for A-Z) or of a one-character
// compact name; 0 for any other name and for nullptr.
uint8_t CodeSymbolId(const char* Name);

}  // namespace morvandelisk
