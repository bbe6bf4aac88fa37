// Processor features and the floating-point environment of every thread that
// mixes or runs compiled code, plus the engine's small numeric helpers. (The
// engine's start-up and shut-down are in engine/EngineStartup.h, included here
// for the callers that know them from this header.)
//
// Compiled Orvel code uses the x87 unit and expects the control word
// kCodeFPUControlWord; the mixing kernels want denormals flushed, because a
// decaying residue or a quiet reverb tail would otherwise crawl through
// denormal arithmetic at a hundred times the normal cost.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/EngineStartup.h"
#include "platform/FloatControl.h"

namespace morvandelisk {

// Filled once by DetectCPUFeatures (before any other thread exists), read only
// afterwards. 1 = present.
extern std::uint8_t HasMMX;
extern std::uint8_t HasSSE;
extern std::uint8_t HasSSE2;
extern std::uint8_t HasSSE3;
// AVX2 together with FMA, and the operating system saves the YMM state.
extern std::uint8_t HasAVX2FMA;
extern std::uint8_t HasAVX512;  // AVX-512 F, and the system saves ZMM state

// All six x87 exceptions masked, 53-bit precision, rounding to nearest.
inline constexpr std::uint16_t kCodeFPUControlWord = 0x027F;

// MXCSR bits SetSSEControl sets.
inline constexpr std::uint32_t kMXCSRExceptionMasks = 0x1F80;
inline constexpr std::uint32_t kMXCSRFlushToZero = 0x8000;
inline constexpr std::uint32_t kMXCSRDenormalsAreZero = 0x0040;
inline constexpr std::uint32_t kMXCSRRoundingMask = 0x6000;

void DetectCPUFeatures();

// Sets the calling thread's MXCSR: exceptions masked, flush-to-zero, rounding
// to nearest, denormals-are-zero with SSE2; other bits stay.
void SetSSEControl();

// The control-register primitives are the platform's.
using platform::GetSSEControlRegister;
using platform::GetX87ControlWord;
using platform::LoadSSEControlRegister;
using platform::LoadX87ControlWord;

// Loads kCodeFPUControlWord for a scope and restores the caller's word after.
class ScopedCodeFPUControl : public platform::ScopedX87ControlWord {
 public:
  ScopedCodeFPUControl() : ScopedX87ControlWord(kCodeFPUControlWord) {}
};

// The whole mixing environment for a scope: x87 control word and MXCSR, both
// restored afterwards. The audio library's callback thread belongs to someone
// else, so a render entry must leave its MXCSR as it found it.
class ScopedMixerFloatState {
 public:
  ScopedMixerFloatState();
  ScopedMixerFloatState(const ScopedMixerFloatState&) = delete;
  ScopedMixerFloatState& operator=(const ScopedMixerFloatState&) = delete;

 private:
  platform::ScopedFloatControl saved_;
};

// Smallest power of two >= value; 0 for 0 and for values above 2^31.
std::uint32_t NextPowerOfTwo(std::uint32_t value);

// ln(x) times the stored constant 0.4342944819 (not the exact 1/ln 10): the
// sinc table's attenuation depends on it.
double Log10(double x);
// exp(exponent x ln(base)); defined for base > 0.
double Power(double base, double exponent);

// Heap block whose returned address is a multiple of alignment (a power of
// two); the block's own address is kept just before it.
void* GetAlignedMem(std::size_t size, std::size_t alignment);
// Frees a block of GetAlignedMem; nothing for nullptr. Sets p to nullptr.
void FreeAlignedMem(void*& p);
template <typename T>
void FreeAlignedMem(T*& p) {
  void* v = p;
  FreeAlignedMem(v);
  p = nullptr;
}

}  // namespace morvandelisk
