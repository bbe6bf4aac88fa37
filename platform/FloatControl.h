// The calling thread's x87 control word and SSE control register (MXCSR),
// and scope guards that give the caller its values back. The engine's
// mixing threads and compiled code, and the compiler's constant folder, all
// go through these.
#pragma once

#include <cstdint>

namespace platform {

std::uint16_t GetX87ControlWord();
void LoadX87ControlWord(std::uint16_t value);
std::uint32_t GetSSEControlRegister();
void LoadSSEControlRegister(std::uint32_t value);

// Loads an x87 control word for a scope and restores the caller's after.
class ScopedX87ControlWord {
 public:
  explicit ScopedX87ControlWord(std::uint16_t value);
  ~ScopedX87ControlWord();
  ScopedX87ControlWord(const ScopedX87ControlWord&) = delete;
  ScopedX87ControlWord& operator=(const ScopedX87ControlWord&) = delete;

 private:
  std::uint16_t saved_;
};

// Saves both control registers for a scope and restores them after, whatever
// the scope loaded in between.
class ScopedFloatControl {
 public:
  ScopedFloatControl();
  ~ScopedFloatControl();
  ScopedFloatControl(const ScopedFloatControl&) = delete;
  ScopedFloatControl& operator=(const ScopedFloatControl&) = delete;

 private:
  std::uint32_t savedMXCSR_;
  std::uint16_t savedControlWord_;
};

}  // namespace platform
