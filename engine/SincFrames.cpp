// The sinc frame loop compiled once per kernel path, with that path's 128-tap
// kernels inlined. This file is built without floating-point contraction: on
// the wide paths the compiler could otherwise fuse the interpolation between
// phases into one FMA, and the loop would no longer give the bits the path's
// DotProduct and DotProductPair give.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "engine/SincTable.h"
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

inline float HorizontalSum(__m128 acc) {
  acc = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));
  acc = _mm_add_ss(acc, _mm_shuffle_ps(acc, acc, 0x55));
  return _mm_cvtss_f32(acc);
}

// DotProductSSE and DotProductPairSSE at 128 taps.
namespace sse {

inline __attribute__((always_inline)) float Dot(const float* a, const float* b) {
  __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps(), acc2 = _mm_setzero_ps(), acc3 = _mm_setzero_ps();
  for (int k = 0; k < kSincTaps; k += 16) {
    acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k)));
    acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(a + k + 4), _mm_loadu_ps(b + k + 4)));
    acc2 = _mm_add_ps(acc2, _mm_mul_ps(_mm_loadu_ps(a + k + 8), _mm_loadu_ps(b + k + 8)));
    acc3 = _mm_add_ps(acc3, _mm_mul_ps(_mm_loadu_ps(a + k + 12), _mm_loadu_ps(b + k + 12)));
  }
  return HorizontalSum(_mm_add_ps(_mm_add_ps(acc0, acc1), _mm_add_ps(acc2, acc3)));
}

inline __attribute__((always_inline)) void Pair(const float* a1, const float* a2, const float* b, float& out0,
                                                float& out1) {
  __m128 x0 = _mm_setzero_ps(), x1 = _mm_setzero_ps(), x2 = _mm_setzero_ps(), x3 = _mm_setzero_ps();
  __m128 y0 = _mm_setzero_ps(), y1 = _mm_setzero_ps(), y2 = _mm_setzero_ps(), y3 = _mm_setzero_ps();
  for (int k = 0; k < kSincTaps; k += 16) {
    const __m128 b0 = _mm_loadu_ps(b + k), b1 = _mm_loadu_ps(b + k + 4);
    const __m128 b2 = _mm_loadu_ps(b + k + 8), b3 = _mm_loadu_ps(b + k + 12);
    x0 = _mm_add_ps(x0, _mm_mul_ps(_mm_loadu_ps(a1 + k), b0));
    x1 = _mm_add_ps(x1, _mm_mul_ps(_mm_loadu_ps(a1 + k + 4), b1));
    x2 = _mm_add_ps(x2, _mm_mul_ps(_mm_loadu_ps(a1 + k + 8), b2));
    x3 = _mm_add_ps(x3, _mm_mul_ps(_mm_loadu_ps(a1 + k + 12), b3));
    y0 = _mm_add_ps(y0, _mm_mul_ps(_mm_loadu_ps(a2 + k), b0));
    y1 = _mm_add_ps(y1, _mm_mul_ps(_mm_loadu_ps(a2 + k + 4), b1));
    y2 = _mm_add_ps(y2, _mm_mul_ps(_mm_loadu_ps(a2 + k + 8), b2));
    y3 = _mm_add_ps(y3, _mm_mul_ps(_mm_loadu_ps(a2 + k + 12), b3));
  }
  out0 = HorizontalSum(_mm_add_ps(_mm_add_ps(x0, x1), _mm_add_ps(x2, x3)));
  out1 = HorizontalSum(_mm_add_ps(_mm_add_ps(y0, y1), _mm_add_ps(y2, y3)));
}

#include "engine/SincFramesLoop.inc"

}  // namespace sse

#pragma GCC push_options
#pragma GCC target("avx2,fma")

// DotProductAVX2 and DotProductPairAVX2 at 128 taps.
namespace avx2 {

inline float HorizontalSum256(__m256 acc) {
  return HorizontalSum(_mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1)));
}

inline __attribute__((always_inline)) float Dot(const float* a, const float* b) {
  __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
  __m256 acc2 = _mm256_setzero_ps(), acc3 = _mm256_setzero_ps();
  for (int k = 0; k < kSincTaps; k += 32) {
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k), acc0);
    acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 8), _mm256_loadu_ps(b + k + 8), acc1);
    acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 16), _mm256_loadu_ps(b + k + 16), acc2);
    acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 24), _mm256_loadu_ps(b + k + 24), acc3);
  }
  return HorizontalSum256(_mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3)));
}

inline __attribute__((always_inline)) void Pair(const float* a1, const float* a2, const float* b, float& out0,
                                                float& out1) {
  __m256 x0 = _mm256_setzero_ps(), x1 = _mm256_setzero_ps(), x2 = _mm256_setzero_ps(), x3 = _mm256_setzero_ps();
  __m256 y0 = _mm256_setzero_ps(), y1 = _mm256_setzero_ps(), y2 = _mm256_setzero_ps(), y3 = _mm256_setzero_ps();
  for (int k = 0; k < kSincTaps; k += 32) {
    const __m256 b0 = _mm256_loadu_ps(b + k), b1 = _mm256_loadu_ps(b + k + 8);
    const __m256 b2 = _mm256_loadu_ps(b + k + 16), b3 = _mm256_loadu_ps(b + k + 24);
    x0 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + k), b0, x0);
    x1 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + k + 8), b1, x1);
    x2 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + k + 16), b2, x2);
    x3 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + k + 24), b3, x3);
    y0 = _mm256_fmadd_ps(_mm256_loadu_ps(a2 + k), b0, y0);
    y1 = _mm256_fmadd_ps(_mm256_loadu_ps(a2 + k + 8), b1, y1);
    y2 = _mm256_fmadd_ps(_mm256_loadu_ps(a2 + k + 16), b2, y2);
    y3 = _mm256_fmadd_ps(_mm256_loadu_ps(a2 + k + 24), b3, y3);
  }
  out0 = HorizontalSum256(_mm256_add_ps(_mm256_add_ps(x0, x1), _mm256_add_ps(x2, x3)));
  out1 = HorizontalSum256(_mm256_add_ps(_mm256_add_ps(y0, y1), _mm256_add_ps(y2, y3)));
}

#include "engine/SincFramesLoop.inc"

}  // namespace avx2

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")

// DotProductAVX512 and DotProductPairAVX512 at 128 taps.
namespace avx512 {

// GCC 12 warns about the undefined upper lanes the extraction passes
// through, which it never reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
inline float HorizontalSum512(__m512 acc) {
  const __m256 low = _mm512_castps512_ps256(acc);
  const __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(acc), 1));
  const __m256 half = _mm256_add_ps(low, high);
  return HorizontalSum(_mm_add_ps(_mm256_castps256_ps128(half), _mm256_extractf128_ps(half, 1)));
}
#pragma GCC diagnostic pop

inline __attribute__((always_inline)) float Dot(const float* a, const float* b) {
  __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
  __m512 acc2 = _mm512_setzero_ps(), acc3 = _mm512_setzero_ps();
  for (int k = 0; k < kSincTaps; k += 64) {
    acc0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + k), _mm512_loadu_ps(b + k), acc0);
    acc1 = _mm512_fmadd_ps(_mm512_loadu_ps(a + k + 16), _mm512_loadu_ps(b + k + 16), acc1);
    acc2 = _mm512_fmadd_ps(_mm512_loadu_ps(a + k + 32), _mm512_loadu_ps(b + k + 32), acc2);
    acc3 = _mm512_fmadd_ps(_mm512_loadu_ps(a + k + 48), _mm512_loadu_ps(b + k + 48), acc3);
  }
  return HorizontalSum512(_mm512_add_ps(_mm512_add_ps(acc0, acc1), _mm512_add_ps(acc2, acc3)));
}

inline __attribute__((always_inline)) void Pair(const float* a1, const float* a2, const float* b, float& out0,
                                                float& out1) {
  __m512 x0 = _mm512_setzero_ps(), x1 = _mm512_setzero_ps(), x2 = _mm512_setzero_ps(), x3 = _mm512_setzero_ps();
  __m512 y0 = _mm512_setzero_ps(), y1 = _mm512_setzero_ps(), y2 = _mm512_setzero_ps(), y3 = _mm512_setzero_ps();
  for (int k = 0; k < kSincTaps; k += 64) {
    const __m512 b0 = _mm512_loadu_ps(b + k), b1 = _mm512_loadu_ps(b + k + 16);
    const __m512 b2 = _mm512_loadu_ps(b + k + 32), b3 = _mm512_loadu_ps(b + k + 48);
    x0 = _mm512_fmadd_ps(_mm512_loadu_ps(a1 + k), b0, x0);
    x1 = _mm512_fmadd_ps(_mm512_loadu_ps(a1 + k + 16), b1, x1);
    x2 = _mm512_fmadd_ps(_mm512_loadu_ps(a1 + k + 32), b2, x2);
    x3 = _mm512_fmadd_ps(_mm512_loadu_ps(a1 + k + 48), b3, x3);
    y0 = _mm512_fmadd_ps(_mm512_loadu_ps(a2 + k), b0, y0);
    y1 = _mm512_fmadd_ps(_mm512_loadu_ps(a2 + k + 16), b1, y1);
    y2 = _mm512_fmadd_ps(_mm512_loadu_ps(a2 + k + 32), b2, y2);
    y3 = _mm512_fmadd_ps(_mm512_loadu_ps(a2 + k + 48), b3, y3);
  }
  out0 = HorizontalSum512(_mm512_add_ps(_mm512_add_ps(x0, x1), _mm512_add_ps(x2, x3)));
  out1 = HorizontalSum512(_mm512_add_ps(_mm512_add_ps(y0, y1), _mm512_add_ps(y2, y3)));
}

#include "engine/SincFramesLoop.inc"

}  // namespace avx512

#pragma GCC pop_options

// The x87 twins through their functions: that path is for processors
// without SSE, where speed is not the point.
namespace x87 {

inline float Dot(const float* a, const float* b) { return DotProductX87(a, b, kSincTaps); }
inline void Pair(const float* a1, const float* a2, const float* b, float& out0, float& out1) {
  out0 = DotProductX87(a1, b, kSincTaps);
  out1 = DotProductX87(a2, b, kSincTaps);
}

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
