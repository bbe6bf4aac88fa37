// The sample panel's computations on plain frames: the resampler, Normalize,
// the loop search of "Fix loops" and the range edits. Nothing here takes a
// lock or touches the song: the commands compute on a copy outside the
// engine lock and store the result in one short hold, so playback never waits
// for a computation.
#pragma once

#include <cstdint>
#include <vector>

namespace morvandelisk {

// The wave editor's selection as the sample tools read it.
struct TWaveSelection {
  bool HasSelection = false;
  bool SelectionIsPoint = false;
  std::int32_t Start = 0, End = 0;
  bool IsRange() const { return HasSelection && !SelectionIsPoint; }
  bool IsCursor() const { return HasSelection && SelectionIsPoint; }
};

// Interleaved stereo float frames, as the song keeps them.
using TStereoFrames = std::vector<float>;

// ---------------------------------------------------------------------------
// Resampler: a Kaiser-windowed sinc filter centred on the exact source
// position of each output frame.

// The window's modified Bessel function of order 0 is the engine's BesselI0
// (engine/SincTable.h): the same power series, stopped after the first term
// below sum x 1e-6.

struct TResampleFilter {
  std::int32_t Taps = 0;  // always odd, 2 x Half + 1
  std::int32_t Half = 0;  // never 0
  double Cutoff = 1.0;    // in units of the source's Nyquist frequency
};
// Cut-off at the lower of the two Nyquist frequencies (min(1, to / from)),
// and the taps widened by the same factor so the transition band keeps its
// width in output terms: 81 taps for 2:1 down, 41 for any upsampling.
TResampleFilter ResampleFilterFor(std::uint32_t fromRate, std::uint32_t toRate);

// (v x to + (from + 1) div 2) div from in 64 bits: the new length and the
// scaled loop points. Rates must be nonzero.
std::uint64_t ScaleFrames(std::uint64_t v, std::uint32_t fromRate, std::uint32_t toRate);

// Resamples `length` frames (nonzero) at `fromRate` into `outFrames` frames
// (nonzero); frames beyond either end repeat the edge frames. Each tap's
// weight is computed once per output frame and used for both channels; the
// sum is rounded to single precision after each tap. Long jobs are shared
// among up to four threads (`threads` 0) or the given count; the result is
// the same.
void ResampleStereo(const float* frames, std::uint32_t length, std::uint32_t fromRate, std::uint32_t toRate, float* out,
                    std::uint32_t outFrames, unsigned threads = 0);

// ---------------------------------------------------------------------------
// Normalize: mean to 0, largest magnitude to 0.99; all values of both
// channels together. An all-zero (or constant) sample becomes all zeros.
void NormalizeValues(float* values, std::uint64_t count);

// ---------------------------------------------------------------------------
// Fix loops, on the mono mix m of the sample.

// Whether a loop from `start` may end at `end`: values and slopes of the two
// frame pairs within 0.05, slopes of the same sign. Frames p with p + 1 >= N
// take part in no comparison.
bool LoopSpliceMatches(const float* mono, std::uint32_t length, std::uint32_t start, std::uint32_t end);

// The loop search: for S from `loopStart` down to 0, the first end k >= E
// (up to N - 2), else k from E down to S + 16; true with the found pair.
// Pairs whose slopes are both 0 never match, so a start on a flat run
// visits only ends with a slope: a silent or constant sample costs one pass.
bool FixLoopPoints(const float* mono, std::uint32_t length, std::uint32_t loopStart, std::uint32_t loopEnd,
                   std::uint32_t& newStart, std::uint32_t& newEnd);

// The mono mix (L + R) x 0.5 of each frame.
std::vector<float> MonoMix(const float* frames, std::uint32_t length);

// ---------------------------------------------------------------------------
// Range edits on interleaved stereo frames.

// The frames without [start, end).
TStereoFrames RemoveFrames(const float* frames, std::uint32_t length, std::uint32_t start, std::uint32_t end);
// The frames with `clip` inserted before frame `at` (0..length).
TStereoFrames InsertFrames(const float* frames, std::uint32_t length, std::uint32_t at, const TStereoFrames& clip);
// A loop point after removing `count` frames at `start`: moved down when it
// lies at or after `start`, never below 0.
std::uint32_t LoopPointAfterRemove(std::uint32_t point, std::uint32_t start, std::uint32_t count);
// A loop point after inserting `count` frames at `at`.
std::uint32_t LoopPointAfterInsert(std::uint32_t point, std::uint32_t at, std::uint32_t count);

}  // namespace morvandelisk
