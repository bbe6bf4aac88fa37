/*
 * Makes a new pattern that follows the statistics of an old one. For each channel it counts the
 * source's semitones, octaves, volumes and occupied rows, and notes its first instrument. It then
 * refills that channel in the destination by weighted draws from those counts. A per-channel
 * generator state is seeded from a tick, taken from the given source or the steady clock.
 */
#include "editors/PatternGenerator.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace morvandelisk {

std::uint32_t SystemTickCount() {
  using namespace std::chrono;
  // Milliseconds of the steady clock, cut to 32 bits, so the value wraps.
  return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Advances three generators together: a xorshift step over X..W, a linear congruential step on L,
// and a 31-bit add-with-carry on A and B. Their results are summed.
std::uint32_t PatternRandom(TPatternRandomState& s) {
  const std::uint32_t t = s.X ^ (s.X << 11);
  s.X = s.Y;
  s.Y = s.Z;
  s.Z = s.W;
  s.W = s.W ^ (s.W >> 19) ^ t ^ (t >> 8);
  s.L = s.L * 1664525u + 1013904223u;
  const std::uint32_t sum = s.A + s.B + s.Carry;
  s.A = s.B;
  s.Carry = sum >> 31;
  s.B = sum & 0x7FFFFFFFu;
  return s.L + s.W + 2u * s.A;
}

TPatternRandomState PatternRandomSeed(std::uint32_t tick, std::int32_t channel) {
  // The multiplier is even, so tick x multiplier + channel, or 1, would give
  // channels 2k and 2k + 1 the same seed; twice the channel keeps every
  // channel of a run apart (channel 0 is seeded as before).
  std::uint32_t s = tick * 1277842276u + 2u * std::uint32_t(channel);
  s |= 1u;
  return TPatternRandomState{s ^ 0xC8A2D216u, s ^ 0xB46F23C7u, s ^ 0xA54C2364u, s ^ 0x8C1CA70Cu,
                             s ^ 0x72C1A602u, s ^ 0xA182F231u, s ^ 0x80D3C173u, 0};
}

// Layout: 0..11 count semitones, 12 counts notes of 240 and above, 13..22 count octaves, 23 + r
// marks row r as occupied, 87 + v counts volume v, and 152 holds the first non-zero instrument.
void BuildChannelHistogram(const TGeneratorCells& source, std::int32_t channel, TChannelHistogram& h) {
  std::memset(h, 0, kChannelHistogramSize);
  for (int r = 0; r < kRowsPerPattern; ++r) {
    const TMorvandeliskPatternNote& cell = source[r][channel];
    if (h[152] == 0 && cell.Instrument != 0) h[152] = cell.Instrument;
    if (cell.Note == kNoteNone) continue;
    h[23 + r] = 255;
    // Notes of 240 and above go into one bucket with no octave or volume.
    if (cell.Note >= 240) {
      ++h[12];
    } else {
      ++h[cell.Note % 12];
      ++h[13 + (cell.Note / 12) % 10];
      if (cell.Volume <= 64) ++h[87 + cell.Volume];
    }
  }
}

void GeneratePatternChannel(TGeneratorCells& p, const TChannelHistogram& h, std::int32_t c, std::uint32_t tick) {
  TPatternRandomState state = PatternRandomSeed(tick, c);
  std::vector<std::uint8_t> semitones, octaves, volumes;
  // Each value appears in its pool once per count, so the draws are weighted by the source.
  for (int k = 0; k <= 12; ++k) semitones.insert(semitones.end(), h[k], std::uint8_t(k));
  for (int o = 0; o <= 9; ++o) octaves.insert(octaves.end(), h[13 + o], std::uint8_t(o));
  for (int v = 0; v <= 64; ++v) volumes.insert(volumes.end(), h[87 + v], std::uint8_t(v));
  auto pick = [&state](const std::vector<std::uint8_t>& pool) {
    // Scales 16 random bits to an index below the pool size: with size 3, 0x8000 gives 1.
    return pool[((PatternRandom(state) & 0xFFFFu) * pool.size()) >> 16];
  };
  for (int r = 0; r < kRowsPerPattern; ++r) {
    TMorvandeliskPatternNote& cell = p[r][c];
    cell = kEmptyCell;
    if (h[23 + r] == 0) continue;
    if ((PatternRandom(state) >> 24) > h[23 + r]) continue;
    if (semitones.empty() || octaves.empty()) continue;
    const std::uint8_t e = pick(semitones);
    // Bucket 12 gives a note cut, and the cell's other fields stay empty.
    if (e > 11) {
      cell.Note = kNoteCut;
      continue;
    }
    const std::uint8_t o = pick(octaves);
    cell.Note = std::uint8_t(o * 12 + e);
    // The first instrument of the source channel, or 0 if it had none.
    cell.Instrument = h[152];
    if (!volumes.empty()) cell.Volume = pick(volumes);
  }
}

void RandomizePattern(const TGeneratorCells& source, TGeneratorCells& destination, const TTickSource& tick) {
  for (int c = 0; c < kSongChannels; ++c) {
    TChannelHistogram histogram;
    BuildChannelHistogram(source, c, histogram);
    // One tick per channel, and the channel index goes into the seed, so channels get different
    // draws even when the tick is the same.
    GeneratePatternChannel(destination, histogram, c, tick ? tick() : SystemTickCount());
  }
}

}  // namespace morvandelisk
