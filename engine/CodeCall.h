// Entering compiled code, and coming back from it when it faults.
//
// Every call into compiled code goes through CallCompiledCode. While the call
// runs, the thread's recovery point names the call's frame and the range of
// the code image, and is armed while the thread runs the code itself: the
// host functions' stubs disarm it while a host function runs. A SIGSEGV,
// SIGBUS, SIGFPE or SIGILL whose faulting instruction lies in that range
// returns to the call, which reports the fault; so does, while the point is
// armed, an instruction fetch fault anywhere (the code jumped or called to
// an address that cannot run: the stack, its data, an unmapped page), and
// the SIGSYS of the system-call trap (platform/SystemCallTrap.h) when the
// code made a system call: the call never happened; so does a breakpoint or
// single-step trap the processor raised (SIGTRAP), and any fault at all
// while the code has switched the processor out of 64-bit mode (a far
// return to a 32-bit segment: the engine never runs in it). Inside the
// host functions that take the code's memory (copy, zero, FFT, denormal
// clean-up), a fault on that memory is the code's too. Any other fault (one
// in a host function or the engine) goes on to the handler that was
// installed before ours (AddressSanitizer's, or the default that ends the
// process).
//
// Every return to the engine, normal or recovered, gives it back its own
// execution state: the 64-bit code and stack selectors, EFLAGS with the
// trap, alignment-check and direction flags clear, its MXCSR and x87
// control word.
//
// Every call also has a deadline: code still running after it is interrupted
// through the same recovery, by a watchdog that signals the thread while it
// is inside the code's range (never while it runs a host function or the
// engine), and the call reports a fault with TimedOut set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Processor.h"

namespace morvandelisk {

// What, beyond the signal, stopped the code.
enum class TCodeFaultKind : std::uint8_t {
  Fault,            // an instruction of the code faulted
  JumpedAway,       // the code jumped, called or returned where nothing can run
  LeftLongMode,     // the code switched the processor out of 64-bit mode
  Trap,             // a breakpoint or single-step trap (SIGTRAP)
  HostMemory,       // a host function faulted on memory the code handed it
  ForeignBlock,     // a host function was handed a block the host did not hand
                    // out, one already freed, or a range past a block's end
};

struct TCodeFault {
  int Signal = 0;                   // 0: no fault; the watchdog's signal when TimedOut
  bool TimedOut = false;            // interrupted at its deadline
  std::uint32_t DeadlineMilliseconds = 0;  // the deadline it overran, when TimedOut
  bool SystemCall = false;          // made a system call (Signal SIGSYS); refused
  uintptr_t Address = 0;            // the faulting data address (SIGSEGV, SIGBUS)
  uintptr_t InstructionOffset = 0;  // faulting instruction, from the start of the code range
  bool OffsetKnown = false;         // InstructionOffset names an instruction of the code
  TCodeFaultKind Kind = TCodeFaultKind::Fault;
};

// The per-thread record of the innermost running call. Frame is written by
// the calling routine (nonzero while armed) and cleared and restored around
// each host function by its stub; the rest by CallCompiledCode and the
// signal handler.
struct TCodeRecoveryPoint {
  uintptr_t Frame = 0;
  uintptr_t HostFrame = 0;  // the frame a host function's stub disarmed, while it runs
  uintptr_t CodeStart = 0;
  uintptr_t CodeEnd = 0;
  TCodeRecoveryPoint* Previous = nullptr;
  TCodeFault Fault;
  std::int64_t Deadline = 0;  // CLOCK_MONOTONIC nanoseconds; 0: none
  std::uint32_t DeadlineMilliseconds = 0;  // the length of the call's deadline
};

// How long one call into compiled code may run, unless the thread chose
// otherwise.
inline constexpr std::uint32_t kCodeCallDeadlineMilliseconds = 1000;
// The calling thread's deadline for its calls from now on (0: none).
void SetCodeCallDeadline(std::uint32_t milliseconds) noexcept;

// Calls Entry with RSI = InstanceData and Args[0..ArgCount) as 8-byte stack
// slots (the first at the lowest address). The code must lie in
// [CodeStart, CodeStart + CodeSize). With LoadControlWord the x87 control
// word is kCodeFPUControlWord during the call and the caller's afterwards.
// Returns true with RAX in Result; false when the code faulted (Result 0,
// Fault filled in when given). The caller's x87 and SSE control words are
// restored after a fault and the x87 stack is empty; after any return the
// caller's SSE control word is back and alignment checking and the direction
// flag are off.
bool CallCompiledCode(const void* Entry, void* InstanceData, const uint64_t* Args, uint32_t ArgCount,
                      const void* CodeStart, std::size_t CodeSize, bool LoadControlWord, uint64_t& Result,
                      TCodeFault* Fault = nullptr) noexcept;

// Installs the fault handlers (once per process; CallCompiledCode does it on
// first use). Returns false when the handlers could not be installed (a
// sanitizer that keeps SIGSEGV to itself: AddressSanitizer needs
// allow_user_segv_handler=1); compiled-code faults are then fatal.
bool InstallCodeFaultHandlers() noexcept;

// Called by a host function that refuses what the running code handed it:
// when the thread is inside a host function called from compiled code, the
// call into that code ends as at a fault of Kind once the host function
// returns (its stub sees the fault). Returns false, doing nothing, outside
// such a call (a test calling the host function directly).
bool StopCodeFromHostFunction(TCodeFaultKind Kind) noexcept;

}  // namespace morvandelisk
