#include "engine/Processor.h"

#include <cpuid.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace morvandelisk {

std::uint8_t HasMMX = 0;
std::uint8_t HasSSE = 0;
std::uint8_t HasSSE2 = 0;
std::uint8_t HasSSE3 = 0;
std::uint8_t HasAVX2FMA = 0;
std::uint8_t HasAVX512 = 0;

namespace {

// XCR0 bits 1 and 2: the operating system saves XMM and YMM state.
bool OperatingSystemSavesYMM() {
  std::uint32_t low = 0, high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (low & 0x6u) == 0x6u;
}

// XCR0 bits 5 to 7 as well: opmask registers and all 32 ZMM registers.
bool OperatingSystemSavesZMM() {
  std::uint32_t low = 0, high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (low & 0xE6u) == 0xE6u;
}

}  // namespace

void DetectCPUFeatures() {
  // Every x86-64 processor has CPUID (the flags-register bit 21 test of the
  // 32-bit world always succeeds here), so __get_cpuid only fails on a leaf
  // the processor does not know.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  HasMMX = HasSSE = HasSSE2 = HasSSE3 = HasAVX2FMA = HasAVX512 = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return;
  HasMMX = (edx >> 23) & 1u;
  HasSSE = (edx >> 25) & 1u;
  HasSSE2 = (edx >> 26) & 1u;
  HasSSE3 = ecx & 1u;
  const bool fma = (ecx >> 12) & 1u;
  const bool osxsave = (ecx >> 27) & 1u;
  const bool avx = (ecx >> 28) & 1u;
  unsigned eax7 = 0, ebx7 = 0, ecx7 = 0, edx7 = 0;
  const bool avx2 = __get_cpuid_count(7, 0, &eax7, &ebx7, &ecx7, &edx7) && ((ebx7 >> 5) & 1u);
  HasAVX2FMA = (fma && osxsave && avx && avx2 && OperatingSystemSavesYMM()) ? 1 : 0;
  const bool avx512f = (ebx7 >> 16) & 1u;
  HasAVX512 = (HasAVX2FMA && avx512f && OperatingSystemSavesZMM()) ? 1 : 0;
}

void SetSSEControl() {
  if (!HasSSE) return;
  std::uint32_t csr = GetSSEControlRegister();
  csr |= kMXCSRExceptionMasks | kMXCSRFlushToZero;
  csr &= ~kMXCSRRoundingMask;
  if (HasSSE2) csr |= kMXCSRDenormalsAreZero;
  LoadSSEControlRegister(csr);
}

ScopedMixerFloatState::ScopedMixerFloatState() {
  SetSSEControl();
  LoadX87ControlWord(kCodeFPUControlWord);
}

std::uint32_t NextPowerOfTwo(std::uint32_t value) {
  if (value == 0 || value > 0x80000000u) return 0;
  value -= 1;
  value |= value >> 1;
  value |= value >> 2;
  value |= value >> 4;
  value |= value >> 8;
  value |= value >> 16;
  return value + 1;
}

double Log10(double x) { return std::log(x) * 0.4342944819; }

double Power(double base, double exponent) { return std::exp(exponent * std::log(base)); }

void* GetAlignedMem(std::size_t size, std::size_t alignment) {
  if (alignment < alignof(void*)) alignment = alignof(void*);
  void* block = std::malloc(size + alignment + sizeof(void*));
  if (block == nullptr) return nullptr;
  std::uintptr_t p = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
  p = (p + alignment - 1) & ~static_cast<std::uintptr_t>(alignment - 1);
  std::memcpy(reinterpret_cast<void*>(p - sizeof(void*)), &block, sizeof block);
  return reinterpret_cast<void*>(p);
}

void FreeAlignedMem(void*& p) {
  if (p == nullptr) return;
  void* block = nullptr;
  std::memcpy(&block, static_cast<char*>(p) - sizeof(void*), sizeof block);
  std::free(block);
  p = nullptr;
}

namespace {
// The flags must be valid before any code asks for a kernel, including code
// that runs before main (tests, other static initialisers of this library).
const bool featuresDetected = (DetectCPUFeatures(), true);
}  // namespace

}  // namespace morvandelisk
