// The default code texts (CR LF line ends; the length counts the zero byte).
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
