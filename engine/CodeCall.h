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
// is inside the code's range, and the call reports a fault with TimedOut set.
// Time in host functions counts: the watchdog never interrupts a host
// function or the engine (they may hold a lock or be inside malloc), but a
// call whose deadline passed while one ran ends as soon as it returns, and
// the long ones (the FFT) look at the deadline as they go.
//
// Compiled code runs on a stack of its own, one per thread (CodeMemory.h):
// the call's frame and this record stay on the thread's stack, where
// nothing the code writes can reach them, and a local buffer overrun in
// either direction faults in the code. A call made from inside another
// (through a host function) starts the inner code below the outer code's
// stack pointer on the same stack.
//
// Host functions never trust what the code left in its registers: they are
// given the instance header the engine wrote when it made the call, not the
// one at RSI - 16; they run on the thread's own stack, below the call's
// frame, and only with enough of it left; and the ranges they write must
// spare the engine's stacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/CodeData.h"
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
  WildRange,        // a host function was handed a range that breaks a rule
                    // (TCodeFault::Rule says which)
  LibraryFunction,  // the code called a function of a system library
  StackExhausted,   // the code's recursion ran out of stack: its own, or the
                    // thread's for calls nested through host functions
  NotANumber,       // the code's output held NaN or infinity (CodeModules.h)
  OutputTooLarge,   // the code's output passed kCodeOutputBound (CodeModules.h)
  NotLinked,        // the module was refused at link (TCodeFaultNotice::Refusal)
  RecordWrite,      // the code stored through its header into the song or a channel
                    // record, which it may only read (CodeMemory.h: SongRecordView)
  NoAddressSpace,   // the system refused the address space of the module's heap:
                    // HostGetMemory answered nil (Size: asked; Bound: reserved)
  NoHeapMemory,     // HostGetMemory answered nil for a reason not the module's own
                    // (TCodeFaultNotice::HeapNil; Size: asked; Bound: the song's share)
  NoCodeStack,      // the thread has no code stack (the system refused it): the call
                    // was not made; nothing the module did (Bound: the stack's bytes)
};

// Why HostGetMemory answered nil, where it was not past the module's own
// share: the system refused the address space of its heap, or a mapping
// (vm.max_map_count) or memory; or the song's other modules hold the song's
// share.
enum class TCodeHeapNil : std::uint8_t { None, AddressSpace, Mapping, SongShare };

// The rule a range handed to a host function broke (WildRange).
enum class TRangeRule : std::uint8_t {
  None,
  Negative,      // a negative length
  Wraps,         // it wraps around the address space
  EngineStack,   // it reaches into the engine's stack
  BeforeStart,   // it starts before the start of a piece of memory it touches
  PastEnd,       // it runs past the end of a piece of memory it starts in
  EngineMemory,  // it reaches into the tracker's own data (the song record)
  NotGiven,      // it lies in memory the code was never given (the tracker's own, or none)
};

// Where song code's imports of system library functions lead: nowhere, an
// address never mapped. A song may come from anyone, and a library (the C
// library's system() or _exit, say) would do for the code what the
// system-call trap refuses it; the call stops the code instead.
inline constexpr uintptr_t kRefusedLibraryFunction = 0x10;

struct TCodeFault {
  int Signal = 0;                          // 0: no fault; the watchdog's signal when TimedOut
  bool TimedOut = false;                   // interrupted at its deadline
  std::uint32_t DeadlineMilliseconds = 0;  // the deadline it overran, when TimedOut
  bool SystemCall = false;                 // made a system call (Signal SIGSYS); refused
  uintptr_t Address = 0;                   // the faulting data address (SIGSEGV, SIGBUS)
  uintptr_t InstructionOffset = 0;         // faulting instruction, from the start of the code range
  bool OffsetKnown = false;                // InstructionOffset names an instruction of the code
  TCodeFaultKind Kind = TCodeFaultKind::Fault;
  TRangeRule Rule = TRangeRule::None;  // WildRange: the rule broken
  char Piece[48]{};  // WildRange: the piece ("channel 3's data area"); ForeignBlock: what was handed over, or empty
};

// What a call into compiled code is given beyond its arguments. The host
// functions it calls get Header, the instance's header as the engine wrote
// it (the code can overwrite the copy in front of its instance data, and
// RSI is its to use), and hand out heap blocks charged to Owner, the module
// (HostFunctions.h). With Spent, the call shares its deadline with others:
// Spent holds the nanoseconds they used of it, the call gets the rest and
// adds its own (read and written atomically: the calls may run on several
// threads at once).
struct TCodeCallContext {
  TCodeInstanceHeader Header{nullptr, nullptr};
  const void* Owner = nullptr;
  std::int64_t* Spent = nullptr;
};

// The per-thread record of the innermost running call. Frame is written by
// the calling routine (nonzero while armed) and cleared and restored around
// each host function by its stub, which also notes HostStack; the rest by
// CallCompiledCode and the signal handler. The assembly routines reach the
// first fields by the offsets of CodeCallLayout.h.
struct TCodeRecoveryPoint {
  uintptr_t Frame = 0;
  uintptr_t HostFrame = 0;     // the frame a host function's stub disarmed, while it runs
  uintptr_t HostStack = 0;     // the code's RSP when it called that host function
  uintptr_t StackLimit = 0;    // a host function entered with RSP below this would run out of stack
  TCodeCallContext Host;       // Spent is not used here
  uintptr_t CodeStackTop = 0;  // where the code's stack starts for this call
  std::uint32_t X87Depth = 0;  // when asked: x87 registers in use when the code returned
  unsigned char X87Top[10]{};  // and ST0 then (an 80-bit value)
  TCodeFault Fault;
  uintptr_t CodeStart = 0;
  uintptr_t CodeEnd = 0;
  TCodeRecoveryPoint* Previous = nullptr;
  std::int64_t Deadline = 0;               // CLOCK_MONOTONIC nanoseconds; 0: none
  std::uint32_t DeadlineMilliseconds = 0;  // the length of the call's deadline
};

// The thread's stack a host function needs at most (the deepest, with the
// allocator, a first call through the dynamic linker's resolver and the
// sanitizers' frames, takes a fraction of it). Code that calls one with
// less left below the call's frame (calls nested that deep through host
// functions) is stopped as a runaway recursion is.
inline constexpr std::size_t kHostFunctionStack = 128 * 1024;

// The x87 register stack as the code returned it, when the caller asks: no
// entry of a module returns a float, but code called directly (the
// compiler's tests) may return one in ST0. The stack itself is empty again
// when CallCompiledCode returns.
struct TCodeX87Result {
  std::uint32_t Depth = 0;  // registers in use (0 to 8)
  long double Top = 0;      // ST0, when Depth > 0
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
// Host functions the code calls get Context (none: a nil header and owner,
// and a deadline of the call's own). Returns true with RAX in Result; false
// when the code faulted or its deadline had passed before it started
// (Result 0, Fault filled in when given). After any return the caller's x87 and SSE
// control words are back, the x87 register stack is empty (X87, when given,
// tells what the code left there), and alignment checking and the direction
// flag are off.
bool CallCompiledCode(const void* Entry, void* InstanceData, const uint64_t* Args, uint32_t ArgCount,
                      const void* CodeStart, std::size_t CodeSize, bool LoadControlWord, uint64_t& Result,
                      TCodeFault* Fault = nullptr, const TCodeCallContext* Context = nullptr,
                      TCodeX87Result* X87 = nullptr) noexcept;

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
// The same with Piece (copied, cut to TCodeFault::Piece; empty or nullptr
// for none) saying what the code handed over.
bool StopCodeFromHostFunction(TCodeFaultKind Kind, const char* Piece) noexcept;
// The same for a range that broke Rule; Piece names the memory it touched
// (copied, cut to TCodeFault::Piece), or is nullptr.
bool StopCodeFromHostFunction(TRangeRule Rule, const char* Piece) noexcept;

// For a host function that may run long: true when the call into compiled
// code it serves is to end (its deadline has passed, which is then
// recorded, or the call is already stopped); it should return at once, and
// its stub ends the call. False outside such a call.
bool CodeCallMustEnd() noexcept;

// Makes the calling thread ready to call compiled code: its signal stack,
// the bounds of its own stack (which no range handed to a host function
// may touch) and its code stack (CodeMemory.h), which threads that call
// code get before any song code runs (the mixer's workers, the audio and
// render threads), so that what a song reserves never takes it. False when
// the system refused the code stack: the thread's calls are then not made
// (TCodeFaultKind::NoCodeStack), and each asks for it again.
bool PrepareCodeThread() noexcept;

// The calling thread's code stack, [Low, Top) (CodeMemory.h); zeros before
// it has one.
void CodeStackOfThisThread(std::uintptr_t& Low, std::uintptr_t& Top) noexcept;

// The module whose heap blocks the running host function hands out (the
// Owner of the call it serves); nullptr outside a call.
const void* CodeCallOwner() noexcept;

}  // namespace morvandelisk
