/*
 * Maps the names that compiled code is bound by to their one-byte ids and back. Entry names sit in
 * one table indexed from csInstanceDataSize, host function names in another indexed from
 * kFirstHostFunctionId. CodeSymbolId accepts a one-character compact name only when CodeSymbolName
 * knows its byte as an id; otherwise it compares the full name against both tables with
 * SameSymbolName.
 */
#include "engine/CodeSymbols.h"

#include "engine/CodeImage.h"

namespace morvandelisk {

namespace {

// The order must follow TCodeSymbolIdValue, since entry i has id csInstanceDataSize + i: index 3,
// the reset entry, is id 131.
const char* const kEntryNames[] = {
    "CODE$INSTANCEDATASIZE",
    "CODE$FUNCTION$INITIALIZE",
    "CODE$FUNCTION$DEINITIALIZE",
    "CODE$FUNCTION$RESET",
    "CODE$FUNCTION$SAMPLEPROCESS",
    "CODE$FUNCTION$INSTANCEINITIALIZE",
    "CODE$FUNCTION$INSTANCEDEINITIALIZE",
    "CODE$FUNCTION$INSTANCERESET",
    "CODE$FUNCTION$INSTANCENOTEON",
    "CODE$FUNCTION$INSTANCENOTEOFF",
    "CODE$FUNCTION$INSTANCEPROCESS",
    "CODE$FUNCTION$PROCESS",
    "CODE$FUNCTION$PROCESSPATTERNNOTE",
};

// Host name i has id 192 + i; more names than kHostFunctionCount would not compile.
const char* const kHostNames[kHostFunctionCount] = {
    "CODE$FUNCTION$HOSTGETSAMPLERATE",
    "CODE$FUNCTION$HOSTGETVALUE",
    "CODE$FUNCTION$HOSTSETVALUE",
    "CODE$FUNCTION$HOSTGETCHANNELVALUE",
    "CODE$FUNCTION$HOSTSETCHANNELVALUE",
    "CODE$FUNCTION$HOSTKILLDENORMAL",
    "CODE$FUNCTION$HOSTDENORMALKILL",
    "CODE$FUNCTION$HOSTRANDOM",
    "CODE$FUNCTION$HOSTGETMEMORY",
    "CODE$FUNCTION$HOSTFREEMEMORY",
    "CODE$FUNCTION$HOSTZEROMEMORY",
    "CODE$FUNCTION$HOSTCOPYMEMORY",
    "CODE$FUNCTION$HOSTGETSAMPLEDATA",
    "CODE$FUNCTION$HOSTGETSAMPLESIZE",
    "CODE$FUNCTION$HOSTDEBUGINT",
    "CODE$FUNCTION$HOSTDEBUGFLOAT",
    "CODE$FUNCTION$HOSTGETCHANNELDATA",
    "CODE$FUNCTION$HOSTGETCURRENTCHANNELDATA",
    "CODE$FUNCTION$HOSTGETCURRENTMASTERCHANNELDATA",
    "CODE$FUNCTION$HOSTFFT",
};

constexpr int kEntryCount = static_cast<int>(sizeof(kEntryNames) / sizeof(kEntryNames[0]));

}  // namespace

const char* CodeSymbolName(uint8_t Id) {
  // Ids between the ranges (141 to 191) and past 211 fall through to nullptr.
  if (Id >= csInstanceDataSize && Id < csInstanceDataSize + kEntryCount) return kEntryNames[Id - csInstanceDataSize];
  if (Id >= kFirstHostFunctionId && Id < kFirstHostFunctionId + kHostFunctionCount) {
    return kHostNames[Id - kFirstHostFunctionId];
  }
  return nullptr;
}

uint8_t CodeSymbolId(const char* Name) {
  if (Name == nullptr || Name[0] == 0) return 0;
  // A single byte is read as a compact name: the character of code 139 gives csProcess, while a
  // plain letter such as "A" gives 0.
  if (Name[1] == 0) {
    const auto id = static_cast<uint8_t>(Name[0]);
    return CodeSymbolName(id) != nullptr ? id : 0;
  }
  for (int i = 0; i < kEntryCount; ++i) {
    if (SameSymbolName(Name, kEntryNames[i])) return static_cast<uint8_t>(csInstanceDataSize + i);
  }
  for (int i = 0; i < kHostFunctionCount; ++i) {
    if (SameSymbolName(Name, kHostNames[i])) return static_cast<uint8_t>(kFirstHostFunctionId + i);
  }
  return 0;
}

}  // namespace morvandelisk
