// A stream over a byte vector whose writes, reads and seeks can be made to
// fail, for the export stream tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Stream.h"

namespace exporttest {

class MemoryStream : public platform::TStream {
 public:
  std::vector<std::uint8_t> bytes;
  std::int64_t position = 0;
  // Calls of each kind left before one fails (-1: never). A failed write
  // moves nothing; a failed read returns -1; a failed seek lands nowhere.
  int writesUntilFailure = -1;
  int readsUntilFailure = -1;
  int seeksUntilFailure = -1;
  int flushes = 0;
  int writes = 0;

  static bool Due(int& counter) {
    if (counter < 0) return false;
    return counter-- == 0;
  }

  std::int64_t Read(void* buffer, std::int64_t count) override {
    if (Due(readsUntilFailure)) return -1;
    const std::int64_t n = std::clamp<std::int64_t>(std::int64_t(bytes.size()) - position, 0, count);
    if (n > 0) std::memcpy(buffer, bytes.data() + position, std::size_t(n));
    position += n;
    return n;
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    ++writes;
    if (Due(writesUntilFailure)) return -1;
    if (bytes.size() < std::size_t(position + count)) bytes.resize(std::size_t(position + count));
    std::memcpy(bytes.data() + position, buffer, std::size_t(count));
    position += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, platform::SeekOrigin origin) override {
    if (Due(seeksUntilFailure)) return -1;
    const std::int64_t base = origin == platform::SeekOrigin::Beginning ? 0
                              : origin == platform::SeekOrigin::Current ? position
                                                                        : std::int64_t(bytes.size());
    position = base + offset;
    return position;
  }
  void SetSize(std::int64_t newSize) override { bytes.resize(std::size_t(newSize)); }
  void Flush() override { ++flushes; }
};

}  // namespace exporttest
