// The sinc frame loop compiled once per kernel path, with that path's 128-tap
// kernels inlined. This file is built without floating-point contraction: on
// the wide paths the compiler could otherwise fuse the interpolation between
// phases into one FMA, and the loop would no longer give the bits the path's
// DotProduct and DotProductPair give.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "engine/SincTable.h"
#include "engine/VectorKernelBodies.h"
#include "engine/VectorKernels.h"

namespace morvandelisk {

namespace {

constexpr std::int64_t kSincFractionMask = (std::int64_t{1} << 32) - 1;
constexpr int kSincPhaseShift = 20;  // fraction bits 20..31 pick one of 4,096 phases
constexpr std::int64_t kSincBetweenPhasesMask = (std::int64_t{1} << kSincPhaseShift) - 1;
// How far ahead the rows are fetched: one frame computes in a few
// nanoseconds, far less than a row takes to come from memory. Measured with
// the render benchmark's single voices: 8 frames ahead renders about a third
// faster than 1.
constexpr std::int64_t kSincPrefetchFrames = 8;
constexpr float kSincBetweenPhasesScale = 1.0f / float(std::int64_t{1} << kSincPhaseShift);

// Each path's Dot and Pair are the table's kernel bodies at 128 taps. A
// stereo frame between two phases has four sums (two rows, two sides); the
// vector paths keep them as vectors and reduce the four together, which
// measured about 7 % faster on stereo voices than four reductions.
namespace sse {

inline __attribute__((always_inline)) float Dot(const float* a, const float* b) {
  return kernel_bodies::DotSSE(a, b, kSincTaps);
}
inline __attribute__((always_inline)) void Pair(const float* a1, const float* a2, const float* b, float& out0,
                                                float& out1) {
  kernel_bodies::PairBlocksSSE(a1, a2, b, kSincTaps, out0, out1);
}

constexpr bool kSidesTogether = true;
using Vector = __m128;
inline __attribute__((always_inline)) void PairSums(const float* a1, const float* a2, const float* b, Vector& x,
                                                    Vector& y) {
  kernel_bodies::PairSumsSSE(a1, a2, b, kSincTaps, x, y);
}
inline __attribute__((always_inline)) Vector HorizontalPair(Vector a, Vector b) {
  return kernel_bodies::HorizontalPairSSE(a, b);
}
inline __attribute__((always_inline)) __m128 HorizontalSums4(Vector ab, Vector cd) {
  return kernel_bodies::HorizontalSums4SSE(ab, cd);
}

#include "engine/SincFramesLoop.inc"

}  // namespace sse

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace avx2 {

inline __attribute__((always_inline)) float Dot(const float* a, const float* b) {
  return kernel_bodies::DotAVX2(a, b, kSincTaps);
}
inline __attribute__((always_inline)) void Pair(const float* a1, const float* a2, const float* b, float& out0,
                                                float& out1) {
  kernel_bodies::PairBlocksAVX2(a1, a2, b, kSincTaps, out0, out1);
}

constexpr bool kSidesTogether = true;
using Vector = __m256;
inline __attribute__((always_inline)) void PairSums(const float* a1, const float* a2, const float* b, Vector& x,
                                                    Vector& y) {
  kernel_bodies::PairSumsAVX2(a1, a2, b, kSincTaps, x, y);
}
inline __attribute__((always_inline)) Vector HorizontalPair(Vector a, Vector b) {
  return kernel_bodies::HorizontalPairAVX2(a, b);
}
inline __attribute__((always_inline)) __m128 HorizontalSums4(Vector ab, Vector cd) {
  return kernel_bodies::HorizontalSums4AVX2(ab, cd);
}

#include "engine/SincFramesLoop.inc"

}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")
#endif

namespace avx512 {

inline __attribute__((always_inline)) float Dot(const float* a, const float* b) {
  return kernel_bodies::DotAVX512(a, b, kSincTaps);
}
inline __attribute__((always_inline)) void Pair(const float* a1, const float* a2, const float* b, float& out0,
                                                float& out1) {
  kernel_bodies::PairBlocksAVX512(a1, a2, b, kSincTaps, out0, out1);
}

constexpr bool kSidesTogether = true;
using Vector = __m512;
inline __attribute__((always_inline)) void PairSums(const float* a1, const float* a2, const float* b, Vector& x,
                                                    Vector& y) {
  kernel_bodies::PairSumsAVX512(a1, a2, b, kSincTaps, x, y);
}
inline __attribute__((always_inline)) Vector HorizontalPair(Vector a, Vector b) {
  return kernel_bodies::HorizontalPairAVX512(a, b);
}
inline __attribute__((always_inline)) __m128 HorizontalSums4(Vector ab, Vector cd) {
  return kernel_bodies::HorizontalSums4AVX512(ab, cd);
}

#include "engine/SincFramesLoop.inc"

}  // namespace avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// The x87 twins through their functions: that path is for processors
// without SSE, where speed is not the point.
namespace x87 {

inline float Dot(const float* a, const float* b) { return DotProductX87(a, b, kSincTaps); }
inline void Pair(const float* a1, const float* a2, const float* b, float& out0, float& out1) {
  out0 = DotProductX87(a1, b, kSincTaps);
  out1 = DotProductX87(a2, b, kSincTaps);
}

// The sides one at a time: the helpers below are never called.
constexpr bool kSidesTogether = false;
using Vector = __m128;
inline void PairSums(const float*, const float*, const float*, Vector& x, Vector& y) { x = y = _mm_setzero_ps(); }
inline Vector HorizontalPair(Vector, Vector) { return _mm_setzero_ps(); }
inline __m128 HorizontalSums4(Vector, Vector) { return _mm_setzero_ps(); }

#include "engine/SincFramesLoop.inc"

}  // namespace x87

}  // namespace

void SincFramesX87(const float* left, const float* right, bool stereo, const float* setTaps, std::int64_t position,
                   std::int64_t step, float* voice, std::int32_t n) {
  x87::SincFrames(left, right, stereo, setTaps, position, step, voice, n);
}

void SincFramesSSE(const float* left, const float* right, bool stereo, const float* setTaps, std::int64_t position,
                   std::int64_t step, float* voice, std::int32_t n) {
  sse::SincFrames(left, right, stereo, setTaps, position, step, voice, n);
}

__attribute__((target("avx2,fma"))) void SincFramesAVX2(const float* left, const float* right, bool stereo,
                                                        const float* setTaps, std::int64_t position, std::int64_t step,
                                                        float* voice, std::int32_t n) {
  avx2::SincFrames(left, right, stereo, setTaps, position, step, voice, n);
}

__attribute__((target("avx512f,avx2,fma"))) void SincFramesAVX512(const float* left, const float* right, bool stereo,
                                                                  const float* setTaps, std::int64_t position,
                                                                  std::int64_t step, float* voice, std::int32_t n) {
  avx512::SincFrames(left, right, stereo, setTaps, position, step, voice, n);
}

}  // namespace morvandelisk
