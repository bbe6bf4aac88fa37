/*
 * Checks processor feature detection, the scoped floating-point control state used by the mixer,
 * some numeric helpers, aligned allocation, and the vector kernels behind each path (X87, SSE,
 * AVX2, AVX512). SelectKernelPath picks a path and returns the one it actually chose, and
 * Kernels() is the table the mixer calls through. The KernelPaths fixture puts the best path back
 * after each test, because the selection is global. Some tests set the global feature flags or the
 * control registers by hand and restore them before returning.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/Processor.h"
#include "engine/VectorKernels.h"

namespace morvandelisk {
namespace {

// MMX, SSE and SSE2 are part of every x86-64 processor, so detection must report all three. The
// active table must be on the best path.
TEST(ProcessorFeatures, X86_64HasSSE2AndDetectionIsStable) {
  DetectCPUFeatures();
  EXPECT_EQ(HasMMX, 1);
  EXPECT_EQ(HasSSE, 1);
  EXPECT_EQ(HasSSE2, 1);
  EXPECT_EQ(Kernels().Path, BestKernelPath());
}

TEST(ProcessorFeatures, MixerFloatStateIsSetAndRestored) {
  // The thread's own control values are saved so they can be restored at the end.
  const std::uint32_t outerCSR = GetSSEControlRegister();
  const std::uint16_t outerWord = GetX87ControlWord();
  // A caller with round-up and no flushing, as a foreign audio thread might be.
  LoadSSEControlRegister((outerCSR & ~(kMXCSRFlushToZero | kMXCSRDenormalsAreZero | kMXCSRRoundingMask)) | 0x4000);
  // 0x037F is the x87 power-on default control word.
  LoadX87ControlWord(0x037F);
  const std::uint32_t callerCSR = GetSSEControlRegister();
  {
    ScopedMixerFloatState state;
    EXPECT_EQ(GetX87ControlWord(), kCodeFPUControlWord);
    const std::uint32_t csr = GetSSEControlRegister();
    EXPECT_EQ(csr & kMXCSRExceptionMasks, kMXCSRExceptionMasks);
    EXPECT_EQ(csr & kMXCSRFlushToZero, kMXCSRFlushToZero);
    EXPECT_EQ(csr & kMXCSRDenormalsAreZero, kMXCSRDenormalsAreZero);
    EXPECT_EQ(csr & kMXCSRRoundingMask, 0u);
    // Flush-to-zero: a product below the normal range becomes 0; DAZ: a
    // denormal input reads as 0.
    volatile float tiny = 1e-30f, small = 1e-10f, denormal = 1e-40f;
    // The variables are volatile, so the products are computed at run time under the scope's
    // flags. 1e-30 × 1e-10 = 1e-40 lies below the smallest normal float, about 1.18e-38, so it
    // flushes to 0.
    EXPECT_EQ(tiny * small, 0.0f);
    EXPECT_EQ(denormal * 1.0f, 0.0f);
    {
      // A nested code scope uses the same control word, and leaving it keeps the outer scope's
      // word in place.
      ScopedCodeFPUControl inner;
      EXPECT_EQ(GetX87ControlWord(), kCodeFPUControlWord);
    }
    EXPECT_EQ(GetX87ControlWord(), kCodeFPUControlWord);
  }
  // Leaving the scope puts back exactly the caller's values, including round-up and the cleared
  // flush bits.
  EXPECT_EQ(GetSSEControlRegister(), callerCSR);
  EXPECT_EQ(GetX87ControlWord(), 0x037F);
  LoadSSEControlRegister(outerCSR);
  LoadX87ControlWord(outerWord);
}

// A processor without SSE (faked here): the control register is left alone
// and every kernel runs its x87 twin.
TEST(ProcessorFeatures, WithoutSSEEverythingRunsOnTheX87) {
  const std::uint8_t sse = HasSSE, sse2 = HasSSE2, wide = HasAVX2FMA;
  const std::uint32_t csr = GetSSEControlRegister();
  // Flush-to-zero and denormals-are-zero are cleared first, so a change by SetSSEControl would
  // show.
  LoadSSEControlRegister(csr & ~(kMXCSRFlushToZero | kMXCSRDenormalsAreZero));
  const std::uint32_t before = GetSSEControlRegister();
  HasSSE = HasSSE2 = HasAVX2FMA = 0;
  SetSSEControl();
  EXPECT_EQ(GetSSEControlRegister(), before);
  EXPECT_EQ(BestKernelPath(), TKernelPath::X87);
  // Asking for AVX2 without the feature flags falls back all the way to X87, and the table points
  // at the X87 functions.
  EXPECT_EQ(SelectKernelPath(TKernelPath::AVX2), TKernelPath::X87);
  EXPECT_EQ(Kernels().AddFrames, &AddFramesX87);
  HasSSE = sse;
  HasSSE2 = sse2;
  HasAVX2FMA = wide;
  // The flags and the best path are restored so that later tests see the real processor.
  SelectKernelPath(BestKernelPath());
  LoadSSEControlRegister(csr);
}

TEST(ProcessorNumerics, NextPowerOfTwo) {
  // 0 maps to 0. Any input above 2^31 has no 32-bit power of two at or above it, so it gives 0.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 0}, {1, 1}, {2, 2}, {3, 4}, {1000, 1024}, {0x80000000u, 0x80000000u}, {0x80000001u, 0}, {0xFFFFFFFFu, 0}};
  for (auto [in, out] : cases) EXPECT_EQ(NextPowerOfTwo(in), out) << in;
}

TEST(ProcessorNumerics, Log10UsesTheStoredConstantAndPowerMatchesPow) {
  // Log10(e) equals this ten-digit value to within a few units in the last place, so Log10 uses
  // that rounded factor. Results such as Log10(1000) are therefore only checked to 1e-9.
  EXPECT_DOUBLE_EQ(Log10(std::exp(1.0)), 0.4342944819);
  EXPECT_NEAR(Log10(1000.0), 3.0, 1e-9);
  EXPECT_NEAR(Power(2.0, 1.0 / 12.0), std::pow(2.0, 1.0 / 12.0), 1e-15);
  EXPECT_NEAR(Power(10.0, -3.0), 1e-3, 1e-18);
}

TEST(ProcessorNumerics, AlignedMemoryIsAlignedAndUsable) {
  for (std::size_t alignment : {16u, 32u, 64u, 4096u}) {
    for (std::size_t size : {1u, 3u, 17u, 1000u}) {
      // Sizes smaller than the alignment must still give aligned, writable memory.
      void* p = GetAlignedMem(size, alignment);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
      std::memset(p, 0xA5, size);  // the sanitizer checks the whole size is ours
      FreeAlignedMem(p);
      // FreeAlignedMem takes the pointer by reference and sets it to null.
      EXPECT_EQ(p, nullptr);
    }
  }
  void* none = nullptr;
  // Freeing a null pointer must be accepted.
  FreeAlignedMem(none);
}

class KernelPaths : public ::testing::Test {
 protected:
  // The kernel path is global, so a path forced by one test would otherwise carry over into later
  // tests.
  void TearDown() override { SelectKernelPath(BestKernelPath()); }
  static std::vector<float> Random(std::size_t n, unsigned seed) {
    // A fixed seed gives the same values in [-1, 1) on every run, so any failure repeats.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
  }
};

TEST_F(KernelPaths, TestHookForcesTheX87Twins) {
  EXPECT_EQ(SelectKernelPath(TKernelPath::X87), TKernelPath::X87);
  EXPECT_EQ(Kernels().Path, TKernelPath::X87);
  EXPECT_EQ(Kernels().DotProduct, &DotProductX87);
  EXPECT_EQ(SelectKernelPath(TKernelPath::SSE), TKernelPath::SSE);
  EXPECT_EQ(Kernels().DotProduct, &DotProductSSE);
  // Without AVX2 and FMA the request falls back to SSE. An AVX512 request without AVX512 gives
  // whatever the AVX2 request gave.
  const TKernelPath wide = SelectKernelPath(TKernelPath::AVX2);
  EXPECT_EQ(wide, HasAVX2FMA ? TKernelPath::AVX2 : TKernelPath::SSE);
  const TKernelPath widest = SelectKernelPath(TKernelPath::AVX512);
  EXPECT_EQ(widest, HasAVX512 ? TKernelPath::AVX512 : wide);
}

TEST_F(KernelPaths, DotProductsAgreeForEveryCountAndOffset) {
  ScopedMixerFloatState state;
  const auto a = Random(256, 1), b = Random(256, 2);
  // Offsets 1 and 3 start the inputs off vector alignment.
  for (int offset : {0, 1, 3}) {
    for (std::int32_t count = 0; count <= 128; ++count) {
      double exact = 0.0, magnitude = 0.0;
      for (int k = 0; k < count; ++k) {
        exact += double(a[offset + k]) * b[offset + k];
        magnitude += std::fabs(double(a[offset + k]) * b[offset + k]);
      }
      // The paths add in different orders, so the tolerance scales with the sum of the absolute
      // products. The 1e-30 term covers count 0, where that sum is 0.
      const double tolerance = 1e-6 * magnitude + 1e-30;
      const float x87 = DotProductX87(a.data() + offset, b.data() + offset, count);
      const float sse = DotProductSSE(a.data() + offset, b.data() + offset, count);
      EXPECT_NEAR(x87, exact, tolerance) << "count " << count;
      EXPECT_NEAR(sse, exact, tolerance) << "count " << count;
      if (HasAVX2FMA) {
        EXPECT_NEAR(DotProductAVX2(a.data() + offset, b.data() + offset, count), exact, tolerance);
      }
      if (HasAVX512) {
        EXPECT_NEAR(DotProductAVX512(a.data() + offset, b.data() + offset, count), exact, tolerance)
            << "count " << count;
      }
    }
  }
  // The pair kernels give each path's single results bit for bit.
  for (std::int32_t count : {5, 32, 128}) {
    float pair[2];
    DotProductPairX87(a.data(), a.data() + 128, b.data(), count, pair);
    EXPECT_EQ(pair[0], DotProductX87(a.data(), b.data(), count));
    EXPECT_EQ(pair[1], DotProductX87(a.data() + 128, b.data(), count));
    DotProductPairSSE(a.data(), a.data() + 128, b.data(), count, pair);
    EXPECT_EQ(pair[0], DotProductSSE(a.data(), b.data(), count));
    EXPECT_EQ(pair[1], DotProductSSE(a.data() + 128, b.data(), count));
    if (HasAVX2FMA) {
      DotProductPairAVX2(a.data(), a.data() + 128, b.data(), count, pair);
      EXPECT_EQ(pair[0], DotProductAVX2(a.data(), b.data(), count));
      EXPECT_EQ(pair[1], DotProductAVX2(a.data() + 128, b.data(), count));
    }
    if (HasAVX512) {
      DotProductPairAVX512(a.data(), a.data() + 128, b.data(), count, pair);
      EXPECT_EQ(pair[0], DotProductAVX512(a.data(), b.data(), count));
      EXPECT_EQ(pair[1], DotProductAVX512(a.data() + 128, b.data(), count));
    }
  }
  EXPECT_EQ(DotProductSSE(a.data(), b.data(), 0), 0.0f);
  EXPECT_EQ(DotProductX87(a.data(), b.data(), 0), 0.0f);
}

// The sinc frame loop of each path, with its kernels inlined, against the
// same loop through the path's DotProduct and DotProductPair: bit for bit,
// mono and stereo, on tabulated phases, between them and across phase 4,095.
// The loop reduces frames in fours: the counts leave partial groups, and one
// step puts frames on and between phases in the same group.
TEST_F(KernelPaths, InlinedSincLoopGivesThePathsKernelResults) {
  ScopedMixerFloatState state;
  // Positions are 32.32 fixed point. The top 12 fraction bits select one of 4096 phases of 128
  // taps, and the low 20 bits interpolate between neighbouring phases. For fraction 0xFFF80000
  // that is phase 4095 with t = 0x80000 / 2^20 = 0.5.
  constexpr int kTaps = 128, kPhases = 4096;
  // The extra floats and the +1 start put each row 4 bytes off alignment.
  const auto taps = Random(std::size_t{kPhases} * kTaps + 3, 3);  // one set, rows 4 bytes off alignment
  const float* set = taps.data() + 1;
  const auto left = Random(4000, 4), right = Random(4000, 5);
  struct Motion {
    std::int64_t position, step;
    int frames;
  };
  std::vector<Motion> motions = {
      {(std::int64_t{200} << 32) + 123456789, std::int64_t(1.2345 * 4294967296.0), 700},
      {std::int64_t{300} << 32, std::int64_t{1} << 31, 701},                            // on phases
      {(std::int64_t{400} << 32) + 0xFFF80000ll, (std::int64_t{1} << 32) + 4096, 702},  // across phase 4,095
      {(std::int64_t{500} << 32) + 77, std::int64_t(2.71 * 4294967296.0), 703},
      {std::int64_t{300} << 32, (std::int64_t{1} << 31) + (std::int64_t{1} << 19), 700},  // on and between
      {(std::int64_t{300} << 32) + 5, std::int64_t(0.37 * 4294967296.0), 3},
  };
  std::mt19937_64 rng(7);
  // Random motions start between frames 200 and 299 and step by up to three frames.
  for (int i = 0; i < 6; ++i)
    motions.push_back({std::int64_t((200 + rng() % 100) << 32) + std::int64_t(rng() & 0xFFFFFFFF),
                       std::int64_t(rng() % (std::uint64_t{3} << 32)) + 1, 500 + int(rng() % 8)});
  for (TKernelPath path : {TKernelPath::X87, TKernelPath::SSE, TKernelPath::AVX2, TKernelPath::AVX512}) {
    // Paths the processor lacks are skipped.
    if (SelectKernelPath(path) != path) continue;
    const TVectorKernels& k = Kernels();
    for (const Motion& m : motions)
      for (bool stereo : {false, true}) {
        const int n = m.frames;
        std::vector<float> inlined(2 * n), reference(2 * n);
        k.SincFrames(left.data(), right.data(), stereo, set, m.position, m.step, inlined.data(), n);
        std::int64_t position = m.position;
        for (int f = 0; f < n; ++f, position += m.step) {
          const int phase = int((position & 0xFFFFFFFFll) >> 20);
          const float* row = set + std::size_t(phase) * kTaps;
          // The 128-tap window starts 64 frames before the integer position.
          const float* l = left.data() + (position >> 32) - 64;
          const float* r = right.data() + (position >> 32) - 64;
          const float t = float(position & 0xFFFFF) * (1.0f / 1048576.0f);
          float outL, outR, pair[2];
          // A frame exactly on a phase needs no interpolation, only one dot product.
          if ((position & 0xFFFFF) == 0) {
            outL = k.DotProduct(row, l, kTaps);
            outR = stereo ? k.DotProduct(row, r, kTaps) : outL;
          } else if (phase + 1 < kPhases) {
            k.DotProductPair(row, row + kTaps, l, kTaps, pair);
            outL = pair[0] + (pair[1] - pair[0]) * t;
            k.DotProductPair(row, row + kTaps, r, kTaps, pair);
            outR = stereo ? pair[0] + (pair[1] - pair[0]) * t : outL;
          } else {
            outL = k.DotProduct(row, l, kTaps);
            outL += (k.DotProduct(set, l + 1, kTaps) - outL) * t;
            outR = k.DotProduct(row, r, kTaps);
            outR += (k.DotProduct(set, r + 1, kTaps) - outR) * t;
            if (!stereo) outR = outL;
          }
          reference[2 * f] = outL;
          reference[2 * f + 1] = outR;
        }
        EXPECT_EQ(std::memcmp(inlined.data(), reference.data(), inlined.size() * sizeof(float)), 0)
            << "path " << int(path) << " step " << m.step << (stereo ? " stereo" : " mono");
      }
  }
}

// Single additions and products round the same on both units, so the buffer
// kernels must agree bit for bit, aligned or not, for every tail length.
TEST_F(KernelPaths, BufferKernelsAreBitIdenticalAcrossPaths) {
  ScopedMixerFloatState state;
  for (int misalign : {0, 1}) {
    for (std::uint32_t frames : {0u, 1u, 2u, 7u, 8u, 9u, 33u, 1024u}) {
      // Eight spare floats leave room for the misaligned start and for the untouched-memory check.
      const std::size_t n = std::size_t{frames} * 2 + 8;
      const auto src = Random(n, 10 + frames), start = Random(n, 20 + frames);
      std::vector<float> x87(start), sse(start);
      AddFramesX87(src.data() + misalign, x87.data() + misalign, frames);
      AddFramesSSE(src.data() + misalign, sse.data() + misalign, frames);
      ASSERT_EQ(x87, sse) << "add " << frames;
      ScaleFramesX87(x87.data() + misalign, 0.3f, frames);
      ScaleFramesSSE(sse.data() + misalign, 0.3f, frames);
      ASSERT_EQ(x87, sse) << "scale " << frames;
      FillFloatsX87(x87.data() + misalign, -0.25f, frames * 2);
      FillFloatsSSE(sse.data() + misalign, -0.25f, frames * 2);
      ASSERT_EQ(x87, sse) << "fill " << frames;
      // Nothing outside the range is touched.
      for (std::size_t k = 0; k < n; ++k) {
        // Only floats from misalign to misalign + 2 × frames may change; every other float must
        // keep its starting value.
        if (k < std::size_t(misalign) || k >= frames * 2 + misalign) {
          ASSERT_EQ(x87[k], start[k]) << k;
        }
      }
      if (frames > 0) {
        // The last float in the range must hold the fill value, so the tail loop reaches the end.
        EXPECT_EQ(x87[misalign + frames * 2 - 1], -0.25f);
      }
    }
  }
}

}  // namespace
}  // namespace morvandelisk
