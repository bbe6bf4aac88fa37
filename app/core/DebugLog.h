// The debug log's lines from the code host's debug messages, bounded: a
// voice may call HostDebugInt thousands of times a block, and the window
// must neither grow without end nor spend its time appending lines no one
// can read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/HostFunctions.h"

namespace morvandelisk {

// The most lines the debug log holds; older ones leave as new ones come.
inline constexpr int kDebugLogMaxLines = 10000;
// The most lines one refresh of the window adds (it runs every 10 to 50 ms).
inline constexpr std::size_t kDebugLogLinesPerDrain = 256;

class TDebugLogDrain {
 public:
  // Takes every message waiting in Queue and returns the newest
  // kDebugLogLinesPerDrain of them as lines joined by "\n" (empty when none
  // waited). When any were dropped since the last drain, here or because
  // the queue was full, a line says how many ("(1,234 debug values
  // dropped)") in front of the lines that follow them.
  std::string Drain(TCodeDebugQueue& queue);

 private:
  std::uint64_t queueDropped_ = 0;  // Queue.Dropped() at the last drain
  bool started_ = false;
};

}  // namespace morvandelisk
