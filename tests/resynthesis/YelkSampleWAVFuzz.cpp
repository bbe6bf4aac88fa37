// Any bytes through LoadWAV; what loads is saved and loaded again with the
// same rate and values.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "resynthesis/YelkSample.h"

using namespace morvandelisk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TYelkStream stream;
  // Empty input leaves the stream empty, and the empty stream is still passed to LoadWAV.
  if (size) stream.Write(data, std::int64_t(size));
  TSample sample;
  std::int32_t wsmp = 0;
  const std::int64_t before = stream.GetSize();
  if (!LoadWAV(stream, sample, wsmp)) {
    // A refused load must leave the fresh sample with no buffer and no length.
    if (sample.Data || sample.Length) std::abort();
    return 0;
  }
  if (stream.GetSize() != before) std::abort();  // reading never grows the stream
  if (sample.Length < 0 || (sample.Length > 0) != (sample.Data != nullptr)) std::abort();
  // A loop bound must lie within 0 to Length, and a loop that is switched on must not be empty.
  const auto inside = [&](std::int32_t mode, std::int32_t start, std::int32_t end) {
    return start >= 0 && end <= sample.Length && (mode == 0 || start < end);
  };
  if (!inside(sample.LoopMode, sample.LoopStart, sample.LoopEnd)) std::abort();
  if (!inside(sample.SustainLoopMode, sample.SustainLoopStart, sample.SustainLoopEnd)) std::abort();

  TYelkStream saved;
  // Whatever LoadWAV accepted must be writable again.
  if (!SaveWAV(saved, sample)) std::abort();
  TSample again;
  if (!LoadWAV(saved, again, wsmp)) std::abort();
  if (again.SampleRate != sample.SampleRate || again.Length != sample.Length) std::abort();
  // memcmp compares bit patterns at four bytes per float, so saving and reloading must keep every
  // value exactly.
  if (sample.Length && std::memcmp(again.Data, sample.Data, std::size_t(sample.Length) * 4) != 0) std::abort();
  if (again.LoopMode != sample.LoopMode || again.SustainLoopMode != sample.SustainLoopMode) std::abort();
  return 0;
}
