// The built-in help archive ("internalvirtualfs.zip"), generated from
// help/pages/ by tools/helparchive (library morvandelisk_help_pages).
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvandelisk::help {

extern const std::uint8_t kBuiltInHelpArchive[];
extern const std::size_t kBuiltInHelpArchiveSize;

}  // namespace morvandelisk::help
