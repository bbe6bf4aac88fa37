// The dot-product bodies of each vector path, always inlined: the function
// table's kernels wrap them with a run-time count, and the sinc frame loop
// inlines them at 128 taps so the tails fold away and the sums stay in
// registers. One body per path keeps the two callers' bits the same.
#pragma once

#include <immintrin.h>

#include <cstdint>

#define MORVANDELISK_KERNEL inline __attribute__((always_inline))
#define MORVANDELISK_KERNEL_AVX2 inline __attribute__((always_inline, target("avx2,fma")))
#define MORVANDELISK_KERNEL_AVX512 inline __attribute__((always_inline, target("avx512f,avx2,fma")))

namespace morvandelisk::kernel_bodies {

MORVANDELISK_KERNEL float HorizontalSumSSE(__m128 acc) {
  acc = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));
  acc = _mm_add_ss(acc, _mm_shuffle_ps(acc, acc, 0x55));
  return _mm_cvtss_f32(acc);  // (0+2, 1+3), then the two halves
}

MORVANDELISK_KERNEL float DotSSE(const float* a, const float* b, std::int32_t count) {
  __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
  __m128 acc2 = _mm_setzero_ps(), acc3 = _mm_setzero_ps();
  std::int32_t k = 0;
  for (; k + 16 <= count; k += 16) {
    acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k)));
    acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(a + k + 4), _mm_loadu_ps(b + k + 4)));
    acc2 = _mm_add_ps(acc2, _mm_mul_ps(_mm_loadu_ps(a + k + 8), _mm_loadu_ps(b + k + 8)));
    acc3 = _mm_add_ps(acc3, _mm_mul_ps(_mm_loadu_ps(a + k + 12), _mm_loadu_ps(b + k + 12)));
  }
  if (k + 8 <= count) {
    acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k)));
    acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(a + k + 4), _mm_loadu_ps(b + k + 4)));
    k += 8;
  }
  if (k + 4 <= count) {
    acc2 = _mm_add_ps(acc2, _mm_mul_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k)));
    k += 4;
  }
  __m128 acc = _mm_add_ps(_mm_add_ps(acc0, acc1), _mm_add_ps(acc2, acc3));
  if (k + 2 <= count) {
    // movq loads: two floats with the upper half zero, at any alignment.
    const __m128 pa = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + k)));
    const __m128 pb = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + k)));
    acc = _mm_add_ps(acc, _mm_mul_ps(pa, pb));
    k += 2;
  }
  if (k < count) acc = _mm_add_ss(acc, _mm_mul_ss(_mm_load_ss(a + k), _mm_load_ss(b + k)));
  return HorizontalSumSSE(acc);
}

// DotSSE's operations in DotSSE's order for both rows, up to the horizontal
// sum; count a multiple of 16.
MORVANDELISK_KERNEL void PairSumsSSE(const float* a1, const float* a2, const float* b, std::int32_t count, __m128& x,
                                     __m128& y) {
  __m128 x0 = _mm_setzero_ps(), x1 = _mm_setzero_ps(), x2 = _mm_setzero_ps(), x3 = _mm_setzero_ps();
  __m128 y0 = _mm_setzero_ps(), y1 = _mm_setzero_ps(), y2 = _mm_setzero_ps(), y3 = _mm_setzero_ps();
  for (std::int32_t k = 0; k < count; k += 16) {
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
  x = _mm_add_ps(_mm_add_ps(x0, x1), _mm_add_ps(x2, x3));
  y = _mm_add_ps(_mm_add_ps(y0, y1), _mm_add_ps(y2, y3));
}

MORVANDELISK_KERNEL void PairBlocksSSE(const float* a1, const float* a2, const float* b, std::int32_t count,
                                       float& out0, float& out1) {
  __m128 x, y;
  PairSumsSSE(a1, a2, b, count, x, y);
  out0 = HorizontalSumSSE(x);
  out1 = HorizontalSumSSE(y);
}

// HorizontalSumSSE of four vectors at once, lane j from vector j, in two
// steps so that a caller holds two vectors rather than four: one transpose
// and two additions instead of four shuffle-and-add chains. The additions
// pair the same lanes as HorizontalSumSSE, so the sums are its bits.
MORVANDELISK_KERNEL __m128 HorizontalPairSSE(__m128 a, __m128 b) {
  return _mm_add_ps(_mm_movelh_ps(a, b), _mm_movehl_ps(b, a));  // a0+a2 a1+a3 b0+b2 b1+b3
}
MORVANDELISK_KERNEL __m128 HorizontalSums4SSE(__m128 ab, __m128 cd) {
  return _mm_add_ps(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1)));
}

MORVANDELISK_KERNEL_AVX2 float HorizontalSumAVX2(__m256 acc) {
  return HorizontalSumSSE(_mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1)));
}

// Four 8-wide accumulators over blocks of 32, then narrower steps.
MORVANDELISK_KERNEL_AVX2 float DotAVX2(const float* a, const float* b, std::int32_t count) {
  __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
  __m256 acc2 = _mm256_setzero_ps(), acc3 = _mm256_setzero_ps();
  std::int32_t k = 0;
  for (; k + 32 <= count; k += 32) {
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k), acc0);
    acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 8), _mm256_loadu_ps(b + k + 8), acc1);
    acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 16), _mm256_loadu_ps(b + k + 16), acc2);
    acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 24), _mm256_loadu_ps(b + k + 24), acc3);
  }
  for (; k + 8 <= count; k += 8) acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k), acc0);
  const __m256 acc = _mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3));
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
  for (; k + 4 <= count; k += 4) s = _mm_fmadd_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k), s);
  for (; k < count; ++k) s = _mm_add_ss(s, _mm_mul_ss(_mm_load_ss(a + k), _mm_load_ss(b + k)));
  return HorizontalSumSSE(s);
}

// DotAVX2's operations in DotAVX2's order for both rows, up to the
// horizontal sum; count a multiple of 32.
MORVANDELISK_KERNEL_AVX2 void PairSumsAVX2(const float* a1, const float* a2, const float* b, std::int32_t count,
                                           __m256& x, __m256& y) {
  __m256 x0 = _mm256_setzero_ps(), x1 = _mm256_setzero_ps(), x2 = _mm256_setzero_ps(), x3 = _mm256_setzero_ps();
  __m256 y0 = _mm256_setzero_ps(), y1 = _mm256_setzero_ps(), y2 = _mm256_setzero_ps(), y3 = _mm256_setzero_ps();
  for (std::int32_t k = 0; k < count; k += 32) {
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
  x = _mm256_add_ps(_mm256_add_ps(x0, x1), _mm256_add_ps(x2, x3));
  y = _mm256_add_ps(_mm256_add_ps(y0, y1), _mm256_add_ps(y2, y3));
}

MORVANDELISK_KERNEL_AVX2 void PairBlocksAVX2(const float* a1, const float* a2, const float* b, std::int32_t count,
                                             float& out0, float& out1) {
  __m256 x, y;
  PairSumsAVX2(a1, a2, b, count, x, y);
  out0 = HorizontalSumAVX2(x);
  out1 = HorizontalSumAVX2(y);
}

// HorizontalSumAVX2 of four vectors at once (lane j from vector j), in two
// steps like HorizontalPairSSE and HorizontalSums4SSE, with
// HorizontalSumAVX2's pairings: the halves of two vectors are added in one
// instruction, then HorizontalSums4SSE's transpose runs within each half.
MORVANDELISK_KERNEL_AVX2 __m256 HorizontalPairAVX2(__m256 a, __m256 b) {
  return _mm256_add_ps(_mm256_permute2f128_ps(a, b, 0x20), _mm256_permute2f128_ps(a, b, 0x31));
}
MORVANDELISK_KERNEL_AVX2 __m128 HorizontalSums4AVX2(__m256 ab, __m256 cd) {
  // Per half: a (or b) lanes 0+2, 1+3, then c (or d) lanes 0+2, 1+3.
  const __m256 pairs = _mm256_add_ps(_mm256_shuffle_ps(ab, cd, _MM_SHUFFLE(1, 0, 1, 0)),
                                     _mm256_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 2, 3, 2)));
  // Per half: the sums of a and c (or b and d), twice.
  const __m256 sums = _mm256_add_ps(_mm256_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 0, 2, 0)),
                                    _mm256_shuffle_ps(pairs, pairs, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_unpacklo_ps(_mm256_castps256_ps128(sums), _mm256_extractf128_ps(sums, 1));
}

// GCC 12 warns about the undefined lanes its AVX-512 intrinsics pass
// through (the extractions, shuffles and masks), which it never reads: as
// "may be used uninitialized" at -O2 and, once -O3 has inlined the whole sum
// into its caller, as "is used uninitialized".
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
MORVANDELISK_KERNEL_AVX512 float HorizontalSumAVX512(__m512 acc) {
  const __m256 low = _mm512_castps512_ps256(acc);
  const __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(acc), 1));
  const __m256 half = _mm256_add_ps(low, high);
  return HorizontalSumSSE(_mm_add_ps(_mm256_castps256_ps128(half), _mm256_extractf128_ps(half, 1)));
}

// Four 16-wide accumulators over blocks of 64, then narrower steps; like
// AVX2 it may differ from SSE in the last bits.
MORVANDELISK_KERNEL_AVX512 float DotAVX512(const float* a, const float* b, std::int32_t count) {
  __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
  __m512 acc2 = _mm512_setzero_ps(), acc3 = _mm512_setzero_ps();
  std::int32_t k = 0;
  for (; k + 64 <= count; k += 64) {
    acc0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + k), _mm512_loadu_ps(b + k), acc0);
    acc1 = _mm512_fmadd_ps(_mm512_loadu_ps(a + k + 16), _mm512_loadu_ps(b + k + 16), acc1);
    acc2 = _mm512_fmadd_ps(_mm512_loadu_ps(a + k + 32), _mm512_loadu_ps(b + k + 32), acc2);
    acc3 = _mm512_fmadd_ps(_mm512_loadu_ps(a + k + 48), _mm512_loadu_ps(b + k + 48), acc3);
  }
  for (; k + 16 <= count; k += 16) acc0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + k), _mm512_loadu_ps(b + k), acc0);
  if (k < count) {
    // A masked load covers the rest without reading past the end.
    const __mmask16 rest = __mmask16((1u << (count - k)) - 1u);
    acc1 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(rest, a + k), _mm512_maskz_loadu_ps(rest, b + k), acc1);
  }
  return HorizontalSumAVX512(_mm512_add_ps(_mm512_add_ps(acc0, acc1), _mm512_add_ps(acc2, acc3)));
}

// DotAVX512's operations in DotAVX512's order for both rows, up to the
// horizontal sum; count a multiple of 64.
MORVANDELISK_KERNEL_AVX512 void PairSumsAVX512(const float* a1, const float* a2, const float* b, std::int32_t count,
                                               __m512& x, __m512& y) {
  __m512 x0 = _mm512_setzero_ps(), x1 = _mm512_setzero_ps(), x2 = _mm512_setzero_ps(), x3 = _mm512_setzero_ps();
  __m512 y0 = _mm512_setzero_ps(), y1 = _mm512_setzero_ps(), y2 = _mm512_setzero_ps(), y3 = _mm512_setzero_ps();
  for (std::int32_t k = 0; k < count; k += 64) {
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
  x = _mm512_add_ps(_mm512_add_ps(x0, x1), _mm512_add_ps(x2, x3));
  y = _mm512_add_ps(_mm512_add_ps(y0, y1), _mm512_add_ps(y2, y3));
}

MORVANDELISK_KERNEL_AVX512 void PairBlocksAVX512(const float* a1, const float* a2, const float* b, std::int32_t count,
                                                 float& out0, float& out1) {
  __m512 x, y;
  PairSumsAVX512(a1, a2, b, count, x, y);
  out0 = HorizontalSumAVX512(x);
  out1 = HorizontalSumAVX512(y);
}

// HorizontalSumAVX512 of four vectors at once (lane j from vector j), in two
// steps like HorizontalPairSSE and HorizontalSums4SSE, with
// HorizontalSumAVX512's pairings: the 256-bit halves of two vectors added in
// one instruction, then the 128-bit quarters of all four, then the last two
// steps within each quarter, for the four together.
MORVANDELISK_KERNEL_AVX512 __m512 HorizontalPairAVX512(__m512 a, __m512 b) {
  // Quarters a0 a1 b0 b1 plus a2 a3 b2 b3: a's halves added, then b's.
  return _mm512_add_ps(_mm512_shuffle_f32x4(a, b, _MM_SHUFFLE(1, 0, 1, 0)),
                       _mm512_shuffle_f32x4(a, b, _MM_SHUFFLE(3, 2, 3, 2)));
}
MORVANDELISK_KERNEL_AVX512 __m128 HorizontalSums4AVX512(__m512 ab, __m512 cd) {
  // Quarter j: vector j's two quarters added.
  const __m512 quarters = _mm512_add_ps(_mm512_shuffle_f32x4(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)),
                                        _mm512_shuffle_f32x4(ab, cd, _MM_SHUFFLE(3, 1, 3, 1)));
  // Within each quarter: lanes 0+2 and 1+3, then those two.
  const __m512 pairs = _mm512_add_ps(quarters, _mm512_permute_ps(quarters, _MM_SHUFFLE(3, 2, 3, 2)));
  const __m512 sums = _mm512_add_ps(pairs, _mm512_permute_ps(pairs, _MM_SHUFFLE(1, 1, 1, 1)));
  return _mm512_castps512_ps128(
      _mm512_permutexvar_ps(_mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 8, 4, 0), sums));
}

#pragma GCC diagnostic pop

}  // namespace morvandelisk::kernel_bodies

#undef MORVANDELISK_KERNEL
#undef MORVANDELISK_KERNEL_AVX2
#undef MORVANDELISK_KERNEL_AVX512
