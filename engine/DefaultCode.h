// The default code texts (CR LF line ends; the length counts the zero byte).
// The instrument and code-sample texts end in a character of code 0 of
// their own, in front of the terminating zero: their lengths (2,239 and 964)
// are the SourceLength of a new module.
#pragma once

#include <cstdint>

namespace morvandelisk {

extern const char kDefaultSharedCode[];
extern const std::int32_t kDefaultSharedCodeLength;
extern const char kDefaultGlobalCode[];
extern const std::int32_t kDefaultGlobalCodeLength;
extern const char kDefaultInstrumentCode[];
extern const std::int32_t kDefaultInstrumentCodeLength;
extern const char kDefaultCodeSample[];
extern const std::int32_t kDefaultCodeSampleLength;

}  // namespace morvandelisk
