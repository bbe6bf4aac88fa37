// The random pattern generator: a new pattern that uses the semitones,
// octaves, volumes, note rows and instrument of an existing one, channel by
// channel, drawn from a small combined generator.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

using TGeneratorCells = TMorvandeliskPatternNote[kRowsPerPattern][kSongChannels];

inline constexpr int kChannelHistogramSize = 153;
using TChannelHistogram = std::uint8_t[kChannelHistogramSize];

struct TPatternRandomState {
  std::uint32_t X, Y, Z, W;   // xorshift128
  std::uint32_t L;            // linear congruential
  std::uint32_t A, B, Carry;  // add with carry
};

// The millisecond tick count, injected so tests can choose it.
using TTickSource = std::function<std::uint32_t()>;
std::uint32_t SystemTickCount();

// One generator step.
std::uint32_t PatternRandom(TPatternRandomState& state);
// The state of a channel's run, seeded from the tick and the channel.
TPatternRandomState PatternRandomSeed(std::uint32_t tick, std::int32_t channel);
// Counts one source channel into its histogram.
void BuildChannelHistogram(const TGeneratorCells& source, std::int32_t channel, TChannelHistogram& histogram);
// Refills one channel of the destination from a histogram.
void GeneratePatternChannel(TGeneratorCells& destination, const TChannelHistogram& histogram, std::int32_t channel,
                            std::uint32_t tick);
// Rebuilds every channel of the destination from the source; the tick is
// read once per channel, as the clock would be.
void RandomizePattern(const TGeneratorCells& source, TGeneratorCells& destination,
                      const TTickSource& tick = SystemTickCount);

}  // namespace morvandelisk
