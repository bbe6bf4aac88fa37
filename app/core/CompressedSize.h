// The size-estimate compressor: how many bytes a block of data would take
// after the packer a player's build applies to it. A bitwise context-mixing
// model drives a binary range coder; only the count of output bytes is kept.
// The reported sizes depend on every rule of the model, so it is exact to
// the bit; the model's pieces are in app/CompressedSizeModel.h for tests.
#pragma once

#include <cstdint>
#include <functional>

namespace morvandelisk {

// (position, total): 0 before the first byte, then at every multiple of
// 8,192, and total at the end.
using TCompressProgress = std::function<void(std::int64_t position, std::int64_t total)>;

// The compressed size in bytes. Each call builds its own model state (about
// 11.6 MB), so calls may run on several threads at once. Bytes before
// `source` count as zeros; nothing beyond size bytes is read.
std::uint32_t CompressedSize(const void* source, std::uint32_t size, const TCompressProgress& progress = {});

}  // namespace morvandelisk
