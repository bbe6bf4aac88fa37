#include "engine/SamplePreparation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace morvandelisk {

namespace {

// Source frame of the loop end's cross-fade partner: S + i mirrored into the
// sample until it lies inside, as a tape loop would fold.
std::int64_t ReflectIntoLoop(std::int64_t j, std::int64_t loopEnd) {
  for (int k = 0; k < 10; ++k) {
    if (j < 0)
      j = -j;
    else if (j > loopEnd)
      j = 2 * loopEnd - j;
    else
      break;
  }
  // Frame LoopEnd itself lies past the data when the loop ends at the
  // sample's end; its weight is 0 there, but 0 x NaN is not 0.
  return std::clamp<std::int64_t>(j, 0, loopEnd - 1);
}

}  // namespace

void PrepareSample(TSongEngine* /*song*/, TSongInstrument* instrument) {
  if (instrument->SampleData == nullptr || instrument->Length == 0) return;
  const std::int64_t length = instrument->Length;
  const float* data = instrument->SampleData;

  std::int64_t loopStart = std::clamp<std::int64_t>(instrument->LoopStart, 0, length - 1);
  std::int64_t loopEnd = std::clamp<std::int64_t>(instrument->LoopEnd, 0, length);
  std::int64_t crossfadeStart = std::max<std::int64_t>(instrument->CrossfadeStart, loopStart);
  crossfadeStart = std::max<std::int64_t>(std::min(crossfadeStart, loopEnd - 1), 0);
  instrument->LoopStart = std::uint32_t(loopStart);
  instrument->LoopEnd = std::uint32_t(loopEnd);
  instrument->CrossfadeStart = std::uint32_t(crossfadeStart);

  const std::size_t copyLength = std::size_t(length + 2 * kPreparedGuardFrames);
  // One block for both copies and both loop-wrap copies; FreeInstrument
  // releases it with std::free.
  auto* block = static_cast<float*>(std::calloc(copyLength * 2 + 2 * kLoopWrapFrames, sizeof(float)));
  std::free(instrument->PreparedLeft);
  instrument->PreparedLeft = instrument->PreparedRight = nullptr;
  if (block == nullptr) return;
  float* copies[2] = {block, block + copyLength};
  const auto at = [&](int side, std::int64_t frame) -> float& {
    return copies[side][std::size_t(kPreparedGuardFrames + frame)];
  };

  for (int side = 0; side < 2; ++side) {
    for (std::int64_t k = 0; k < length; ++k) at(side, k) = data[2 * k + side];
    for (std::int64_t j = 1; j < kPreparedRepeatFrames; ++j) {
      at(side, -j) = data[side];
      at(side, length - 1 + j) = data[2 * (length - 1) + side];
    }
  }

  if (instrument->Flags & kInstrumentFlagLoop) {
    if (loopStart >= loopEnd) {
      instrument->Flags &= std::uint8_t(~kInstrumentFlagLoop);
    } else {
      const int crossfadeType = instrument->CrossfadeType & 3;
      if (crossfadeType == 1 || crossfadeType == 2) {
        const std::int64_t fadeLength = loopEnd - crossfadeStart;
        const std::int64_t partnerStart = loopStart - fadeLength;
        for (std::int64_t i = 0; i < fadeLength; ++i) {
          const std::int64_t j = ReflectIntoLoop(partnerStart + i, loopEnd);
          const float u = float(i) / float(fadeLength);
          float wa = 1.0f - u, wb = u;
          if (crossfadeType == 2) {
            const float w = u * 0.5f * float(M_PI);
            wa = std::cos(w);
            wb = std::sin(w);
          }
          for (int side = 0; side < 2; ++side)
            at(side, crossfadeStart + i) = wa * data[2 * (crossfadeStart + i) + side] + wb * data[2 * j + side];
        }
      }
      // The taps read up to 64 frames past the loop end, and a loop may be
      // only a few frames long: continue the loop as it plays (cross-fade
      // included) for as long as the guard lasts, so the copy is periodic.
      const std::int64_t loopLength = loopEnd - loopStart;
      for (int side = 0; side < 2; ++side)
        for (std::int64_t k = 0; k < kPreparedRepeatFrames; ++k)
          at(side, loopEnd + k) = at(side, loopStart + k % loopLength);
      // The same periodic material on both sides of the loop start, for
      // voices that have wrapped.
      float* wrap = block + 2 * copyLength;
      for (int side = 0; side < 2; ++side)
        for (std::int64_t k = 0; k < kLoopWrapFrames; ++k) {
          const std::int64_t fromStart = k - kLoopWrapLead;
          const std::int64_t inLoop = ((fromStart % loopLength) + loopLength) % loopLength;
          wrap[side * kLoopWrapFrames + k] = at(side, loopStart + inLoop);
        }
    }
  }

  instrument->PreparedLeft = copies[0];
  instrument->PreparedRight = copies[1];
}

}  // namespace morvandelisk
