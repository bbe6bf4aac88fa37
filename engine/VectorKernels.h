// The mixer's numeric kernels. Each has a vector form and an x87 twin that
// computes the same result (up to float rounding for the dot product); the
// path is chosen once from the processor features into a function table, and
// tests force each path to compare them.
#pragma once

#include <cstdint>

namespace morvandelisk {

// Sum of a[k] x b[k] for k < count. The resampler always passes 128.
float DotProductX87(const float* a, const float* b, std::int32_t count);
float DotProductSSE(const float* a, const float* b, std::int32_t count);
float DotProductAVX2(const float* a, const float* b, std::int32_t count);    // needs HasAVX2FMA
float DotProductAVX512(const float* a, const float* b, std::int32_t count);  // needs HasAVX512

// Two dot products of one sample window with two tap rows (the resampler's
// neighbouring phases): out[0] = a1 . b, out[1] = a2 . b. Each result is
// bit-identical to the path's DotProduct; the window is loaded once.
void DotProductPairX87(const float* a1, const float* a2, const float* b, std::int32_t count, float* out);
void DotProductPairSSE(const float* a1, const float* a2, const float* b, std::int32_t count, float* out);
void DotProductPairAVX2(const float* a1, const float* a2, const float* b, std::int32_t count, float* out);
void DotProductPairAVX512(const float* a1, const float* a2, const float* b, std::int32_t count, float* out);

// The resampler's frame loop: n frames of 128-tap sinc from the prepared
// copies (at sample frame 0) with the taps of one set (its phase 0), starting
// at position (32.32) and moving by step per frame; stereo frames into voice.
// Each path inlines its own DotProduct and DotProductPair and gives exactly
// their results.
void SincFramesX87(const float* left, const float* right, bool stereo, const float* setTaps, std::int64_t position,
                   std::int64_t step, float* voice, std::int32_t n);
void SincFramesSSE(const float* left, const float* right, bool stereo, const float* setTaps, std::int64_t position,
                   std::int64_t step, float* voice, std::int32_t n);
void SincFramesAVX2(const float* left, const float* right, bool stereo, const float* setTaps, std::int64_t position,
                    std::int64_t step, float* voice, std::int32_t n);
void SincFramesAVX512(const float* left, const float* right, bool stereo, const float* setTaps, std::int64_t position,
                      std::int64_t step, float* voice, std::int32_t n);

// dest[k] += src[k] for k < 2 x frames (interleaved stereo).
void AddFramesX87(const float* src, float* dest, std::uint32_t frames);
void AddFramesSSE(const float* src, float* dest, std::uint32_t frames);
// count floats := value.
void FillFloatsX87(float* dest, float value, std::uint32_t count);
void FillFloatsSSE(float* dest, float value, std::uint32_t count);
// 2 x frames floats *= factor.
void ScaleFramesX87(float* buffer, float factor, std::uint32_t frames);
void ScaleFramesSSE(float* buffer, float factor, std::uint32_t frames);

enum class TKernelPath : std::uint8_t { X87, SSE, AVX2, AVX512 };

struct TVectorKernels {
  TKernelPath Path;
  float (*DotProduct)(const float*, const float*, std::int32_t);
  void (*DotProductPair)(const float*, const float*, const float*, std::int32_t, float*);
  void (*SincFrames)(const float*, const float*, bool, const float*, std::int64_t, std::int64_t, float*, std::int32_t);
  void (*AddFrames)(const float*, float*, std::uint32_t);
  void (*FillFloats)(float*, float, std::uint32_t);
  void (*ScaleFrames)(float*, float, std::uint32_t);
};

// The fastest path the processor has.
TKernelPath BestKernelPath();
// Selects a path, lowered to what the processor has; returns the one chosen.
// Start-up (or the first use) selects BestKernelPath; tests use it to force
// the x87 twins. Not for use while another thread mixes.
TKernelPath SelectKernelPath(TKernelPath path);
const TVectorKernels& Kernels();

// The kernels through the selected path.
inline float DotProduct(const float* a, const float* b, std::int32_t count) {
  return Kernels().DotProduct(a, b, count);
}
inline void AddFrames(const float* src, float* dest, std::uint32_t frames) { Kernels().AddFrames(src, dest, frames); }
inline void FillFloats(float* dest, float value, std::uint32_t count) { Kernels().FillFloats(dest, value, count); }
inline void ScaleFrames(float* buffer, float factor, std::uint32_t frames) {
  Kernels().ScaleFrames(buffer, factor, frames);
}

}  // namespace morvandelisk
