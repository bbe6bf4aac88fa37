/*
 * Reads and loads the x87 control word with fnstcw/fldcw and MXCSR through the SSE intrinsics. The
 * two guards read the current values in their constructors and load them back in their
 * destructors.
 */
#include "platform/FloatControl.h"

#include <xmmintrin.h>

namespace platform {

std::uint16_t GetX87ControlWord() {
  std::uint16_t word = 0;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

void LoadX87ControlWord(std::uint16_t value) { asm volatile("fldcw %0" : : "m"(value)); }

std::uint32_t GetSSEControlRegister() { return _mm_getcsr(); }

void LoadSSEControlRegister(std::uint32_t value) { _mm_setcsr(value); }

ScopedX87ControlWord::ScopedX87ControlWord(std::uint16_t value) : saved_(GetX87ControlWord()) {
  LoadX87ControlWord(value);
}

ScopedX87ControlWord::~ScopedX87ControlWord() { LoadX87ControlWord(saved_); }

ScopedFloatControl::ScopedFloatControl()
    : savedMXCSR_(GetSSEControlRegister()), savedControlWord_(GetX87ControlWord()) {}

// Loads the saved values back in reverse of the order the constructor read them.
ScopedFloatControl::~ScopedFloatControl() {
  LoadX87ControlWord(savedControlWord_);
  LoadSSEControlRegister(savedMXCSR_);
}

}  // namespace platform
