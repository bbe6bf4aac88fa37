#include "engine/VectorKernels.h"

#include <immintrin.h>

#include <atomic>
#include <cstddef>

#include "engine/Processor.h"

namespace morvandelisk {

// The x87 twins compute in long double, which GCC keeps on the x87 stack
// (never in SSE registers and never vectorised), so they really exercise the
// x87 unit under whatever control word the caller loaded.

float DotProductX87(const float* a, const float* b, std::int32_t count) {
  float sum = 0.0f;
  std::int32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    long double block = static_cast<long double>(a[k]) * b[k];
    for (int j = 1; j < 8; ++j) block += static_cast<long double>(a[k + j]) * b[k + j];
    sum = static_cast<float>(sum + block);
  }
  for (int width : {4, 2, 1}) {
    if (k + width <= count) {
      long double block = static_cast<long double>(a[k]) * b[k];
      for (int j = 1; j < width; ++j) block += static_cast<long double>(a[k + j]) * b[k + j];
      sum = static_cast<float>(sum + block);
      k += width;
    }
  }
  return sum;
}

void AddFramesX87(const float* src, float* dest, std::uint32_t frames) {
  const std::size_t n = std::size_t{frames} * 2;
  for (std::size_t k = 0; k < n; ++k) dest[k] = static_cast<float>(static_cast<long double>(dest[k]) + src[k]);
}

void FillFloatsX87(float* dest, float value, std::uint32_t count) {
  const long double v = value;
  for (std::uint32_t k = 0; k < count; ++k) dest[k] = static_cast<float>(v);
}

void ScaleFramesX87(float* buffer, float factor, std::uint32_t frames) {
  const std::size_t n = std::size_t{frames} * 2;
  const long double f = factor;
  for (std::size_t k = 0; k < n; ++k) buffer[k] = static_cast<float>(buffer[k] * f);
}

namespace {
inline float HorizontalSumSSE(__m128 acc) {
  acc = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));
  acc = _mm_add_ss(acc, _mm_shuffle_ps(acc, acc, 0x55));
  return _mm_cvtss_f32(acc);
}
}  // namespace

float DotProductSSE(const float* a, const float* b, std::int32_t count) {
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
  return HorizontalSumSSE(acc);  // (0+2, 1+3), then the two halves
}

void DotProductPairX87(const float* a1, const float* a2, const float* b, std::int32_t count, float* out) {
  out[0] = DotProductX87(a1, b, count);
  out[1] = DotProductX87(a2, b, count);
}

// The same operations as DotProductSSE, in the same order, for both rows.
void DotProductPairSSE(const float* a1, const float* a2, const float* b, std::int32_t count, float* out) {
  if (count % 16 != 0) {
    out[0] = DotProductSSE(a1, b, count);
    out[1] = DotProductSSE(a2, b, count);
    return;
  }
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
  out[0] = HorizontalSumSSE(_mm_add_ps(_mm_add_ps(x0, x1), _mm_add_ps(x2, x3)));
  out[1] = HorizontalSumSSE(_mm_add_ps(_mm_add_ps(y0, y1), _mm_add_ps(y2, y3)));
}

void AddFramesSSE(const float* src, float* dest, std::uint32_t frames) {
  const std::size_t n = std::size_t{frames} * 2;
  std::size_t k = 0;
  const bool aligned = ((reinterpret_cast<std::uintptr_t>(src) | reinterpret_cast<std::uintptr_t>(dest)) & 15) == 0;
  if (aligned) {
    for (; k + 16 <= n; k += 16)
      for (std::size_t j = 0; j < 16; j += 4)
        _mm_store_ps(dest + k + j, _mm_add_ps(_mm_load_ps(dest + k + j), _mm_load_ps(src + k + j)));
  } else {
    for (; k + 16 <= n; k += 16)
      for (std::size_t j = 0; j < 16; j += 4)
        _mm_storeu_ps(dest + k + j, _mm_add_ps(_mm_loadu_ps(dest + k + j), _mm_loadu_ps(src + k + j)));
  }
  for (; k + 4 <= n; k += 4) _mm_storeu_ps(dest + k, _mm_add_ps(_mm_loadu_ps(dest + k), _mm_loadu_ps(src + k)));
  for (; k < n; ++k) _mm_store_ss(dest + k, _mm_add_ss(_mm_load_ss(dest + k), _mm_load_ss(src + k)));
}

void FillFloatsSSE(float* dest, float value, std::uint32_t count) {
  const __m128 v = _mm_set1_ps(value);
  std::uint32_t k = 0;
  for (; k + 16 <= count; k += 16) {
    _mm_storeu_ps(dest + k, v);
    _mm_storeu_ps(dest + k + 4, v);
    _mm_storeu_ps(dest + k + 8, v);
    _mm_storeu_ps(dest + k + 12, v);
  }
  for (; k + 4 <= count; k += 4) _mm_storeu_ps(dest + k, v);
  for (; k < count; ++k) _mm_store_ss(dest + k, v);
}

void ScaleFramesSSE(float* buffer, float factor, std::uint32_t frames) {
  const std::size_t n = std::size_t{frames} * 2;
  const __m128 f = _mm_set1_ps(factor);
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16)
    for (std::size_t j = 0; j < 16; j += 4) _mm_storeu_ps(buffer + k + j, _mm_mul_ps(_mm_loadu_ps(buffer + k + j), f));
  for (; k + 4 <= n; k += 4) _mm_storeu_ps(buffer + k, _mm_mul_ps(_mm_loadu_ps(buffer + k), f));
  for (; k < n; ++k) _mm_store_ss(buffer + k, _mm_mul_ss(_mm_load_ss(buffer + k), f));
}

// AVX2 + FMA: four 8-wide accumulators over blocks of 32. Only the dot
// product gets a wide form; the buffer kernels are memory-bound and gain
// nothing from it.
__attribute__((target("avx2,fma"))) float DotProductAVX2(const float* a, const float* b, std::int32_t count) {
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

// The same operations as DotProductAVX2, in the same order, for both rows.
__attribute__((target("avx2,fma"))) void DotProductPairAVX2(const float* a1, const float* a2, const float* b,
                                                            std::int32_t count, float* out) {
  if (count % 32 != 0) {
    out[0] = DotProductAVX2(a1, b, count);
    out[1] = DotProductAVX2(a2, b, count);
    return;
  }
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
  const __m256 x = _mm256_add_ps(_mm256_add_ps(x0, x1), _mm256_add_ps(x2, x3));
  const __m256 y = _mm256_add_ps(_mm256_add_ps(y0, y1), _mm256_add_ps(y2, y3));
  out[0] = HorizontalSumSSE(_mm_add_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1)));
  out[1] = HorizontalSumSSE(_mm_add_ps(_mm256_castps256_ps128(y), _mm256_extractf128_ps(y, 1)));
}

namespace {

// GCC 12 warns about the undefined upper lanes the extraction passes
// through, which it never reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx2,fma"))) inline float HorizontalSumAVX512(__m512 acc) {
  const __m256 low = _mm512_castps512_ps256(acc);
  const __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(acc), 1));
  const __m256 half = _mm256_add_ps(low, high);
  return HorizontalSumSSE(_mm_add_ps(_mm256_castps256_ps128(half), _mm256_extractf128_ps(half, 1)));
}
#pragma GCC diagnostic pop

}  // namespace

// AVX-512: four 16-wide accumulators over blocks of 64, then narrower steps
// for what is left. Like AVX2 it may differ from SSE in the last bits.
__attribute__((target("avx512f,avx2,fma"))) float DotProductAVX512(const float* a, const float* b, std::int32_t count) {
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
  if (k == count) return HorizontalSumAVX512(_mm512_add_ps(_mm512_add_ps(acc0, acc1), _mm512_add_ps(acc2, acc3)));
  // A masked load covers the rest without reading past the end.
  const __mmask16 rest = __mmask16((1u << (count - k)) - 1u);
  acc1 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(rest, a + k), _mm512_maskz_loadu_ps(rest, b + k), acc1);
  return HorizontalSumAVX512(_mm512_add_ps(_mm512_add_ps(acc0, acc1), _mm512_add_ps(acc2, acc3)));
}

// The same operations as DotProductAVX512, in the same order, for both rows.
__attribute__((target("avx512f,avx2,fma"))) void DotProductPairAVX512(const float* a1, const float* a2, const float* b,
                                                                      std::int32_t count, float* out) {
  if (count % 64 != 0) {
    out[0] = DotProductAVX512(a1, b, count);
    out[1] = DotProductAVX512(a2, b, count);
    return;
  }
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
  out[0] = HorizontalSumAVX512(_mm512_add_ps(_mm512_add_ps(x0, x1), _mm512_add_ps(x2, x3)));
  out[1] = HorizontalSumAVX512(_mm512_add_ps(_mm512_add_ps(y0, y1), _mm512_add_ps(y2, y3)));
}

namespace {

constexpr TVectorKernels kX87Kernels{TKernelPath::X87, DotProductX87, DotProductPairX87, SincFramesX87,
                                     AddFramesX87,     FillFloatsX87, ScaleFramesX87};
constexpr TVectorKernels kSSEKernels{TKernelPath::SSE, DotProductSSE, DotProductPairSSE, SincFramesSSE,
                                     AddFramesSSE,     FillFloatsSSE, ScaleFramesSSE};
constexpr TVectorKernels kAVX2Kernels{TKernelPath::AVX2, DotProductAVX2, DotProductPairAVX2, SincFramesAVX2,
                                      AddFramesSSE,      FillFloatsSSE,  ScaleFramesSSE};
constexpr TVectorKernels kAVX512Kernels{TKernelPath::AVX512, DotProductAVX512, DotProductPairAVX512, SincFramesAVX512,
                                        AddFramesSSE,        FillFloatsSSE,    ScaleFramesSSE};

// Constant-initialised, so it is valid before any dynamic initialiser runs:
// nullptr until a path is selected, which the first use does when the
// engine's start-up has not.
std::atomic<const TVectorKernels*> selectedKernels{nullptr};

}  // namespace

TKernelPath BestKernelPath() {
  if (HasAVX512 && HasAVX2FMA) return TKernelPath::AVX512;
  if (HasAVX2FMA) return TKernelPath::AVX2;
  if (HasSSE) return TKernelPath::SSE;
  return TKernelPath::X87;
}

TKernelPath SelectKernelPath(TKernelPath path) {
  if (path == TKernelPath::AVX512 && !(HasAVX512 && HasAVX2FMA)) path = TKernelPath::AVX2;
  if (path == TKernelPath::AVX2 && !HasAVX2FMA) path = TKernelPath::SSE;
  if (path == TKernelPath::SSE && !HasSSE) path = TKernelPath::X87;
  const TVectorKernels* table = path == TKernelPath::AVX512 ? &kAVX512Kernels
                                : path == TKernelPath::AVX2 ? &kAVX2Kernels
                                : path == TKernelPath::SSE  ? &kSSEKernels
                                                            : &kX87Kernels;
  selectedKernels.store(table, std::memory_order_release);
  return path;
}

const TVectorKernels& Kernels() {
  const TVectorKernels* table = selectedKernels.load(std::memory_order_acquire);
  if (table == nullptr) [[unlikely]] {
    SelectKernelPath(BestKernelPath());
    table = selectedKernels.load(std::memory_order_acquire);
  }
  return *table;
}

}  // namespace morvandelisk
