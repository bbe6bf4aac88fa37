/*
 * Runs the sample panel's edits on plain float arrays: a Kaiser-windowed sinc resampler that
 * spreads output frames over threads, a normalizer, a loop-point search on the mono mix, and range
 * removal or insertion with loop-point remapping. ResampleFilterFor sizes the filter from the two
 * rates, and ResampleStereo shares it read-only with ResampleRange workers that each write their
 * own slice of `out`. FixLoopPoints tests candidate pairs with LoopSpliceMatches on the array
 * MonoMix returns. The range edits build new vectors without touching the input, and callers move
 * loop points with LoopPointAfterRemove or LoopPointAfterInsert using the same position and count.
 */
#include "app/core/InstrumentSampleTools.h"

#include "engine/SincTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace morvandelisk {

// ---------------------------------------------------------------------------
// Resampler

namespace {

// Stop-band attenuation of a 16-bit sample's noise floor, -20 log10(2^-16).
const double kAttenuation = -20.0 * std::log10(std::pow(2.0, -16.0));
// Kaiser's beta for attenuation above 50 dB, 0.1102 (A - 8.7); with A of about 96.3 dB this is
// about 9.66.
const double kKaiserBeta = 0.1102 * (kAttenuation - 8.7);

// The base order for a transition band of one source Nyquist, made even.
std::int32_t BaseOrder() {
  // Kaiser's order estimate (A - 7.95) / (2.285 x width), rounded to nearest: 88.38 / 2.285 is
  // about 38.7, which gives 39.
  const auto m = std::int32_t(std::trunc((kAttenuation - 7.95) / (2.285 * 1.0) + 0.5));
  // An odd order is raised by one (39 becomes 40), so the filter has a centre tap.
  return m + (m & 1);
}

}  // namespace

TResampleFilter ResampleFilterFor(std::uint32_t fromRate, std::uint32_t toRate) {
  TResampleFilter f;
  f.Cutoff = std::min(1.0, double(toRate) / double(fromRate));
  // The order grows as the cut-off shrinks. For 44100 to 22050, Cutoff is 0.5 and 40 / 0.5 + 1
  // gives 81 taps. Any upsampling keeps Cutoff 1 and 41 taps.
  const double taps = std::trunc(double(BaseOrder()) / f.Cutoff) + 1.0;
  // A huge down ratio would ask for more taps than frames exist; the edge
  // frames repeat anyway, so the count is capped where it stops mattering.
  f.Taps = std::int32_t(std::min(taps, double(1 << 24))) | 1;
  // Taps is odd after the `| 1`, so Half is the centre tap's index: 40 for 81 taps.
  f.Half = f.Taps / 2;
  return f;
}

std::uint64_t ScaleFrames(std::uint64_t v, std::uint32_t fromRate, std::uint32_t toRate) {
  // Rounds to nearest by adding half the divisor before dividing. For example, 100 frames from
  // 44100 to 22050 gives (2205000 + 22050) / 44100, which is 50.
  return (v * toRate + (std::uint64_t(fromRate) + 1) / 2) / fromRate;
}

namespace {

// Output frames [from, to) of ResampleStereo.
void ResampleRange(const float* frames, std::uint32_t length, double step, const TResampleFilter& filter, float* out,
                   std::uint32_t from, std::uint32_t to) {
  const double beta = kKaiserBeta;
  // Dividing by I0(beta) makes the window 1 at the centre (r = 0) and smaller toward the edges.
  const double i0Beta = BesselI0(beta);
  const std::int64_t last = std::int64_t(length) - 1;
  std::vector<double> weights(std::size_t(filter.Taps));
  for (std::uint32_t j = from; j < to; ++j) {
    // The output frame's exact source position: b is the frame just at or before it and f the
    // fraction past b.
    const double p = double(j) * step;
    const double b = std::trunc(p);
    const double f = p - b;
    for (std::int32_t k = 0; k < filter.Taps; ++k) {
      // Tap k reads source frame b - Half + k, so x is that frame's signed distance from p. Here r
      // = x / Half reaches +-1 at the window edges.
      const double x = (double(k) - f) - double(filter.Half);
      const double r = x / double(filter.Half);
      // Taps at |r| >= 1 lie outside the window and get weight 0.
      if (!(std::fabs(r) < 1.0)) {
        weights[std::size_t(k)] = 0.0;  // outside the window
        continue;
      }
      const double u = x * std::numbers::pi;
      // The limit of sin(pi x c) / (pi x) as x goes to 0 is c, so the centre tap stays finite when
      // f is 0.
      const double sinc = std::fabs(u) < 1e-18 ? filter.Cutoff : std::sin(u * filter.Cutoff) / u;
      const double w = BesselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta;
      weights[std::size_t(k)] = w * sinc;
    }
    // The source frame under tap 0. Clamping below repeats frame 0 or frame length - 1 for taps
    // past either end.
    const std::int64_t first = std::int64_t(b) - filter.Half;
    for (int c = 0; c < 2; ++c) {
      float acc = 0.0f;
      for (std::int32_t k = 0; k < filter.Taps; ++k) {
        const std::int64_t i = std::clamp<std::int64_t>(first + k, 0, last);
        acc = float(double(acc) + weights[std::size_t(k)] * double(frames[2 * i + c]));
      }
      // Each output frame writes only its own two slots, so threads with disjoint [from, to) never
      // write the same memory.
      out[2 * std::size_t(j) + std::size_t(c)] = acc;
    }
  }
}

}  // namespace

void ResampleStereo(const float* frames, std::uint32_t length, std::uint32_t fromRate, std::uint32_t toRate, float* out,
                    std::uint32_t outFrames, unsigned threads) {
  const TResampleFilter filter = ResampleFilterFor(fromRate, toRate);
  // Source frames per output frame. For example, 1000 frames into 500 gives 2.0.
  const double step = double(length) / double(outFrames);
  // Every output frame stands alone, so slices of them run on a few threads;
  // the result does not depend on how they are cut.
  const std::uint64_t work = std::uint64_t(outFrames) * std::uint64_t(filter.Taps);
  // Below 2^22 tap products one thread does everything. Otherwise half the hardware threads are
  // used, between 1 and 4. A hardware count of 0 also ends up as 1.
  if (threads == 0) threads = work < (1u << 22) ? 1u : std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  std::vector<std::thread> helpers;
  // The slice size is rounded up. For example, 10 frames on 4 threads gives slices [0,3), [3,6),
  // [6,9) and [9,10). With more threads than frames, the later slices clamp to empty ranges.
  const std::uint32_t slice = (outFrames + threads - 1) / threads;
  for (unsigned t = 1; t < threads; ++t) {
    const std::uint32_t from = std::min<std::uint64_t>(std::uint64_t(t) * slice, outFrames);
    const std::uint32_t to = std::min<std::uint64_t>(std::uint64_t(from) + slice, outFrames);
    // `filter` is passed by reference and must stay alive until the joins below.
    helpers.emplace_back(ResampleRange, frames, length, step, std::cref(filter), out, from, to);
  }
  // The calling thread takes slice 0 itself.
  ResampleRange(frames, length, step, filter, out, 0, std::min(slice, outFrames));
  // Joining before returning ensures `out` is complete and `filter` is not destroyed while helpers
  // still read it.
  for (std::thread& h : helpers) h.join();
}

// ---------------------------------------------------------------------------
// Normalize

void NormalizeValues(float* values, std::uint64_t count) {
  if (count == 0) return;
  float minimum = values[0], maximum = values[0], sum = 0.0f;
  for (std::uint64_t i = 0; i < count; ++i) {
    const float v = values[i];
    if (v < minimum) minimum = v;
    if (v > maximum) maximum = v;
    sum += v;
  }
  // The negated mean is summed in single precision. Adding it moves the mean to 0.
  const float offset = -(sum / float(count));
  // The largest magnitude after centring always comes from the minimum or the maximum.
  float peak = std::max(std::fabs(offset + maximum), std::fabs(offset + minimum));
  std::uint32_t bits;
  std::memcpy(&bits, &peak, 4);
  const std::uint32_t exponent = (bits >> 23) & 0xFF;
  // In IEEE single precision, exponent 0 means zero or subnormal and 0xFF means infinity or NaN.
  // All of these give gain 0, so the output is all zeros.
  if (exponent == 0 || exponent == 0xFF) peak = 0.0f;
  // For example, a centred peak of 0.5 gives gain 1.98, which scales that peak to 0.99.
  const float gain = peak != 0.0f ? 0.99f / peak : 0.0f;
  for (std::uint64_t i = 0; i < count; ++i) values[i] = (offset + values[i]) * gain;
}

// ---------------------------------------------------------------------------
// Fix loops

std::vector<float> MonoMix(const float* frames, std::uint32_t length) {
  std::vector<float> mono(length);
  for (std::uint32_t i = 0; i < length; ++i) mono[i] = (frames[2 * i] + frames[2 * i + 1]) * 0.5f;
  return mono;
}

namespace {

// Requires p + 1 < length. Each caller checks this first.
float Slope(const float* mono, std::uint32_t p) { return mono[p + 1] - mono[p]; }

}  // namespace

bool LoopSpliceMatches(const float* mono, std::uint32_t length, std::uint32_t start, std::uint32_t end) {
  // Both positions need a following frame for their slope.
  if (std::uint64_t(start) + 1 >= length || std::uint64_t(end) + 1 >= length) return false;
  if (std::fabs(double(mono[end]) - double(mono[start])) > 0.05) return false;
  if (std::fabs(double(mono[end + 1]) - double(mono[start + 1])) > 0.05) return false;
  float s = Slope(mono, start), t = Slope(mono, end);
  // A zero slope takes the other side's slope divided by 128, so it has the same sign. For
  // example, s = 0 and t = 0.02 gives s = 0.00015625, which passes both checks. When both slopes
  // are 0 they stay 0, and the sign test below rejects the pair.
  if (s == 0.0f) s = t / 128.0f;
  if (t == 0.0f) t = s / 128.0f;
  if (std::fabs(double(t) - double(s)) > 0.05) return false;
  return (s > 0.0f && t > 0.0f) || (s < 0.0f && t < 0.0f);
}

bool FixLoopPoints(const float* mono, std::uint32_t length, std::uint32_t loopStart, std::uint32_t loopEnd,
                   std::uint32_t& newStart, std::uint32_t& newEnd) {
  const std::int64_t n = length;
  const std::int64_t e = loopEnd;
  // The frames whose slope is not 0: the only ends a flat start can match.
  std::vector<std::uint32_t> sloped;
  // Built in ascending order, so lower_bound and upper_bound below can search it directly.
  for (std::int64_t p = 0; p + 1 < n; ++p)
    if (Slope(mono, std::uint32_t(p)) != 0.0f) sloped.push_back(std::uint32_t(p));

  for (std::int64_t s = loopStart;; --s) {
    const auto start = std::uint32_t(s);
    // `flat` also covers a start with no following frame. The short-circuit keeps Slope from
    // reading past the array, and such a start never matches.
    const bool flat = s + 1 >= n || Slope(mono, start) == 0.0f;
    // a. Ends from E up to N - 2.
    if (flat) {
      // A flat start only tries ends with a slope, taken ascending from E. The first match is the
      // nearest end at or after E.
      for (auto it = std::lower_bound(sloped.begin(), sloped.end(), std::uint64_t(std::max<std::int64_t>(e, 0)));
           it != sloped.end() && std::int64_t(*it) <= n - 2; ++it)
        if (LoopSpliceMatches(mono, length, start, *it)) {
          newStart = start;
          newEnd = *it;
          return true;
        }
    } else {
      // A sloped start tries every end from E to N - 2 in order, so the first match is the nearest
      // one at or after E.
      for (std::int64_t k = e; k <= n - 2; ++k)
        if (LoopSpliceMatches(mono, length, start, std::uint32_t(k))) {
          newStart = start;
          newEnd = std::uint32_t(k);
          return true;
        }
    }
    // b. Ends from E down to S + 16.
    if (s + 16 <= e) {
      if (flat) {
        // Stepping back from the first sloped end above E visits sloped ends <= E in descending
        // order, and stops below S + 16.
        auto it = std::upper_bound(sloped.begin(), sloped.end(), std::uint64_t(e));
        while (it != sloped.begin()) {
          --it;
          if (std::int64_t(*it) < s + 16) break;
          if (LoopSpliceMatches(mono, length, start, *it)) {
            newStart = start;
            newEnd = *it;
            return true;
          }
        }
      } else {
        for (std::int64_t k = e; k >= s + 16; --k)
          if (LoopSpliceMatches(mono, length, start, std::uint32_t(k))) {
            newStart = start;
            newEnd = std::uint32_t(k);
            return true;
          }
      }
    }
    // c. One frame earlier.
    if (s == 0) return false;
  }
}

// ---------------------------------------------------------------------------
// Range edits

TStereoFrames RemoveFrames(const float* frames, std::uint32_t length, std::uint32_t start, std::uint32_t end) {
  end = std::min(end, length);
  // The range is clamped so that start <= end <= length. For example, length 10, start 8, end 20
  // removes frames 8 and 9. A start past end removes nothing.
  start = std::min(start, end);
  TStereoFrames result;
  result.reserve(2 * std::size_t(length - (end - start)));
  result.insert(result.end(), frames, frames + 2 * std::size_t(start));
  result.insert(result.end(), frames + 2 * std::size_t(end), frames + 2 * std::size_t(length));
  return result;
}

TStereoFrames InsertFrames(const float* frames, std::uint32_t length, std::uint32_t at, const TStereoFrames& clip) {
  // An insertion point past the end appends the clip.
  at = std::min(at, length);
  TStereoFrames result;
  result.reserve(2 * std::size_t(length) + clip.size());
  result.insert(result.end(), frames, frames + 2 * std::size_t(at));
  result.insert(result.end(), clip.begin(), clip.end());
  result.insert(result.end(), frames + 2 * std::size_t(at), frames + 2 * std::size_t(length));
  return result;
}

std::uint32_t LoopPointAfterRemove(std::uint32_t point, std::uint32_t start, std::uint32_t count) {
  if (point < start) return point;
  // For example, point 10, start 3, count 4 gives 6. Subtraction is done in 64 bits, and the
  // result is clamped at 0 instead of wrapping.
  return std::uint32_t(std::max<std::int64_t>(std::int64_t(point) - std::int64_t(count), 0));
}

std::uint32_t LoopPointAfterInsert(std::uint32_t point, std::uint32_t at, std::uint32_t count) {
  if (point < at) return point;
  // The sum is computed in 64 bits and saturates at UINT32_MAX.
  return std::uint32_t(std::min<std::uint64_t>(std::uint64_t(point) + count, UINT32_MAX));
}

}  // namespace morvandelisk
