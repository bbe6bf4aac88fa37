/*
 * Holds the kernels for each path. The x87 twins work in long double. The SSE forms are written
 * out here. The AVX2 and AVX-512 dot products wrap the inlined bodies. Four constant tables bundle
 * one path each. SelectKernelPath lowers a requested path to what the processor flags allow and
 * publishes its table through one atomic pointer. Kernels() reads that pointer and selects the
 * best path itself if nothing was selected yet.
 */
#include "engine/VectorKernels.h"

#include <immintrin.h>

#include <atomic>
#include <cstddef>

#include "engine/Processor.h"
#include "engine/VectorKernelBodies.h"

namespace morvandelisk {

// The x87 twins compute in long double, which GCC keeps on the x87 stack
// (never in SSE registers and never vectorised), so they really exercise the
// x87 unit under whatever control word the caller loaded.

float DotProductX87(const float* a, const float* b, std::int32_t count) {
  // Each block of up to 8 products is summed in long double, and the running sum is rounded to
  // float once per block, not once per product.
  float sum = 0.0f;
  std::int32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    long double block = static_cast<long double>(a[k]) * b[k];
    for (int j = 1; j < 8; ++j) block += static_cast<long double>(a[k + j]) * b[k + j];
    sum = static_cast<float>(sum + block);
  }
  // The remainder after the 8-blocks is below 8, so each width is taken at most once. For count
  // 15: one block of 8, then 4, 2 and 1, ending at k = 15.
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
  // The count is doubled in size_t, so where size_t is 64 bits a frame count near the uint32 limit
  // does not wrap.
  const std::size_t n = std::size_t{frames} * 2;
  for (std::size_t k = 0; k < n; ++k) dest[k] = static_cast<float>(static_cast<long double>(dest[k]) + src[k]);
}

void FillFloatsX87(float* dest, float value, std::uint32_t count) {
  // float to long double is exact, so each store rounds back to exactly value.
  const long double v = value;
  for (std::uint32_t k = 0; k < count; ++k) dest[k] = static_cast<float>(v);
}

void ScaleFramesX87(float* buffer, float factor, std::uint32_t frames) {
  const std::size_t n = std::size_t{frames} * 2;
  const long double f = factor;
  for (std::size_t k = 0; k < n; ++k) buffer[k] = static_cast<float>(buffer[k] * f);
}

float DotProductSSE(const float* a, const float* b, std::int32_t count) { return kernel_bodies::DotSSE(a, b, count); }

// Two plain calls, so each result is trivially the bits of DotProductX87.
void DotProductPairX87(const float* a1, const float* a2, const float* b, std::int32_t count, float* out) {
  out[0] = DotProductX87(a1, b, count);
  out[1] = DotProductX87(a2, b, count);
}

// The same operations as DotProductSSE, in the same order, for both rows.
void DotProductPairSSE(const float* a1, const float* a2, const float* b, std::int32_t count, float* out) {
  // PairBlocksSSE has no tail step, so only counts that are whole blocks of 16 take it. For 128 it
  // runs 8 blocks. For 100 both rows fall back to DotProductSSE, which keeps the results
  // bit-identical either way.
  if (count % 16 != 0) {
    out[0] = DotProductSSE(a1, b, count);
    out[1] = DotProductSSE(a2, b, count);
    return;
  }
  kernel_bodies::PairBlocksSSE(a1, a2, b, count, out[0], out[1]);
}

void AddFramesSSE(const float* src, float* dest, std::uint32_t frames) {
  const std::size_t n = std::size_t{frames} * 2;
  std::size_t k = 0;
  // The OR of the two addresses has its low four bits clear only when both are 16-byte aligned,
  // which is what the aligned loads and stores need.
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
  // Tail after the 16-blocks: groups of 4, then single floats. For frames = 9 (n = 18): one block
  // of 16, no group of 4, then two singles.
  for (; k + 4 <= n; k += 4) _mm_storeu_ps(dest + k, _mm_add_ps(_mm_loadu_ps(dest + k), _mm_loadu_ps(src + k)));
  for (; k < n; ++k) _mm_store_ss(dest + k, _mm_add_ss(_mm_load_ss(dest + k), _mm_load_ss(src + k)));
}

void FillFloatsSSE(float* dest, float value, std::uint32_t count) {
  const __m128 v = _mm_set1_ps(value);
  std::uint32_t k = 0;
  // For count 21: one 16-block, one store of 4, then one single store.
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

// Only the dot product gets wide forms; the buffer kernels are memory-bound
// and gain nothing from them.
__attribute__((target("avx2,fma"))) float DotProductAVX2(const float* a, const float* b, std::int32_t count) {
  return kernel_bodies::DotAVX2(a, b, count);
}

// The same operations as DotProductAVX2, in the same order, for both rows.
__attribute__((target("avx2,fma"))) void DotProductPairAVX2(const float* a1, const float* a2, const float* b,
                                                            std::int32_t count, float* out) {
  // PairBlocksAVX2 covers whole blocks of 32 only. Any other count takes two single calls to stay
  // bit-identical with DotProductAVX2.
  if (count % 32 != 0) {
    out[0] = DotProductAVX2(a1, b, count);
    out[1] = DotProductAVX2(a2, b, count);
    return;
  }
  kernel_bodies::PairBlocksAVX2(a1, a2, b, count, out[0], out[1]);
}

__attribute__((target("avx512f,avx2,fma"))) float DotProductAVX512(const float* a, const float* b, std::int32_t count) {
  return kernel_bodies::DotAVX512(a, b, count);
}

// The same operations as DotProductAVX512, in the same order, for both rows.
__attribute__((target("avx512f,avx2,fma"))) void DotProductPairAVX512(const float* a1, const float* a2, const float* b,
                                                                      std::int32_t count, float* out) {
  // The same rule with blocks of 64. A count of 128 is paired, while 96 falls back to two
  // DotProductAVX512 calls.
  if (count % 64 != 0) {
    out[0] = DotProductAVX512(a1, b, count);
    out[1] = DotProductAVX512(a2, b, count);
    return;
  }
  kernel_bodies::PairBlocksAVX512(a1, a2, b, count, out[0], out[1]);
}

namespace {

// Initialisers follow TVectorKernels' field order: Path, DotProduct, DotProductPair, SincFrames,
// AddFrames, FillFloats, ScaleFrames.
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
  // AVX-512 also needs HasAVX2FMA, because its bodies are compiled with the avx2 and fma targets
  // as well.
  if (HasAVX512 && HasAVX2FMA) return TKernelPath::AVX512;
  if (HasAVX2FMA) return TKernelPath::AVX2;
  if (HasSSE) return TKernelPath::SSE;
  return TKernelPath::X87;
}

TKernelPath SelectKernelPath(TKernelPath path) {
  // The three checks cascade, so one request can drop more than one level. AVX512 requested on a
  // processor with only SSE falls to AVX2 here, then to SSE on the next line.
  if (path == TKernelPath::AVX512 && !(HasAVX512 && HasAVX2FMA)) path = TKernelPath::AVX2;
  if (path == TKernelPath::AVX2 && !HasAVX2FMA) path = TKernelPath::SSE;
  if (path == TKernelPath::SSE && !HasSSE) path = TKernelPath::X87;
  const TVectorKernels* table = path == TKernelPath::AVX512 ? &kAVX512Kernels
                                : path == TKernelPath::AVX2 ? &kAVX2Kernels
                                : path == TKernelPath::SSE  ? &kSSEKernels
                                                            : &kX87Kernels;
  // The tables are constexpr objects with static storage, so the published pointer stays valid.
  // The release store pairs with the acquire load in Kernels().
  selectedKernels.store(table, std::memory_order_release);
  return path;
}

const TVectorKernels& Kernels() {
  const TVectorKernels* table = selectedKernels.load(std::memory_order_acquire);
  // SelectKernelPath returns the path rather than the table, so the pointer is loaded again after
  // selecting.
  if (table == nullptr) [[unlikely]] {
    SelectKernelPath(BestKernelPath());
    table = selectedKernels.load(std::memory_order_acquire);
  }
  return *table;
}

}  // namespace morvandelisk
