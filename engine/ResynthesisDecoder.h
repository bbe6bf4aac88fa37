// Decoder of the compact resynthesis streams that pack-6 samples store: the
// sinusoidal tracks of an analysed sample, turned back into sample values by
// additive synthesis at the stream's own pitch and time factors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvandelisk {

// The point values are 32-bit floats, as the analysis record holds them, so
// that the song and the resynthesis dialog synthesise from the same numbers.
struct TWRSPoint {
  float Frequency = 0;  // Hz, relative to FrequencyReference
  float Amplitude = 0;
  float Phase = 0;  // radians; meaningful only when the stream stores phases
};

struct TWRSStream {
  std::int32_t FrequencyReference = 0;
  std::int32_t SourceLength = 0;
  std::int32_t WindowSize = 0;
  std::int32_t Overlap = 0;
  float PitchFactor = 1;
  float TimeFactor = 1;
  std::int32_t TrackCount = 0;
  float AmplitudeScale = 0;
  std::uint8_t Flags = 0;  // bit 0 phases stored, bit 1 16-bit amplitudes
  std::vector<std::vector<TWRSPoint>> Tracks;
};

inline constexpr std::uint8_t kWRSFlagPhases = 0x01;
inline constexpr std::uint8_t kWRSFlagAmplitude16 = 0x02;

// Parses one channel's stream. False for a stream that is damaged: shorter
// than its header and layers declare, with a zero or negative window,
// overlap, reference rate or count, or with factors that are not finite.
bool ParseWRSStream(const std::uint8_t* stream, std::size_t streamSize, TWRSStream& result);

// Additive synthesis of a parsed stream into `output` (at most frameCount
// values, strideBytes apart). Every frame covers hop x time factor samples
// truncated; the oscillators are summed in double and each value is rounded
// to float once. The resynthesis dialog renders its preview with this same
// function, so what it plays is what the song plays after a reload. Values it does not reach keep their value.
// False (and nothing written) when the stream would need more work or
// memory than any real analysis produces. With `workBudget` the synthesis
// steps (one per sample of every sounding segment) are also taken from that
// budget, which a caller decoding many streams shares between them; a stream
// that needs more than is left gives false and leaves the budget unchanged.
bool SynthesizeWRSTracks(const TWRSStream& stream, float* output, std::uint32_t frameCount, std::uint32_t strideBytes,
                         std::uint64_t* workBudget = nullptr);

// Parse and synthesise; a damaged stream writes nothing and gives false.
bool DecodeWRSStream(const void* stream, std::size_t streamSize, float* output, std::uint32_t frameCount,
                     std::uint32_t strideBytes, std::uint64_t* workBudget = nullptr);

// The most synthesis steps one stream may take, and the budget a module
// load shares between all its streams: a file with many small streams that
// each ask for this much must not hold the loader for hours.
inline constexpr std::uint64_t kMaxWRSSynthesisSteps = std::uint64_t(1) << 31;

// The most samples one frame of a stream may cover (hop x time factor): no
// real analysis comes near it, and a stream beyond it is damaged data,
// refused rather than allowed to take the loader's time.
inline constexpr double kMaxWRSScaledHop = double(1 << 22);

// 0 for an amplitude below 1e-5, else 20 log10(amplitude x 100000).
long double WRSAmplitudeToDecibel(long double amplitude);

}  // namespace morvandelisk
