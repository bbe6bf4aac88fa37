#include "engine/CodeCall.h"

#include <linux/audit.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/CodeCallLayout.h"
#include "engine/CodeMemory.h"
#include "engine/CodeSpanTable.h"
#include "platform/ExecutableMemory.h"

extern "C" uint64_t MorvandeliskCallCode(const void* entry, void* instanceData, const uint64_t* args, uint64_t argCount,
                                         morvandelisk::TCodeRecoveryPoint* rp, uint64_t flags);
extern "C" void MorvandeliskCallCodeRecovered();
extern "C" void MorvandeliskCodeFaultEntry(int signal, siginfo_t* info, void* context);
extern "C" void MorvandeliskCodeFaultHandler(int signal, siginfo_t* info, void* context);
// Bounds of the guarded host code's section (see InGuardedHostCode).
extern "C" __attribute__((visibility("hidden"))) const char __start_morvandelisk_guarded[];
extern "C" __attribute__((visibility("hidden"))) const char __stop_morvandelisk_guarded[];
// Bounds of the host functions' stubs (HostFunctionStubs.S). The start is a
// symbol of the stubs' own object, so any program that calls compiled code
// links them (and the section's end is defined) whether or not it names a
// host function itself.
extern "C" __attribute__((visibility("hidden"))) const char MorvandeliskHostStubsAnchor[];
extern "C" __attribute__((visibility("hidden"))) const char __stop_morvandelisk_stubs[];

// The thread's innermost call into compiled code. The host function stubs
// (HostFunctionStubs.S) reach it too, so it has a plain name; initial-exec:
// the handler and the stubs read it without a call into the TLS resolver.
extern "C" {
__attribute__((visibility("hidden"), tls_model("initial-exec")))  //
thread_local morvandelisk::TCodeRecoveryPoint* MorvandeliskCurrentRecoveryPoint = nullptr;
}

namespace morvandelisk {

// The calling routine and the stubs (CallCodeEntry.S, HostFunctionStubs.S)
// reach these fields by offset.
static_assert(offsetof(TCodeRecoveryPoint, Frame) == MORVANDELISK_RP_FRAME);
static_assert(offsetof(TCodeRecoveryPoint, HostFrame) == MORVANDELISK_RP_HOST_FRAME);
static_assert(offsetof(TCodeRecoveryPoint, HostStack) == MORVANDELISK_RP_HOST_STACK);
static_assert(offsetof(TCodeRecoveryPoint, StackLimit) == MORVANDELISK_RP_STACK_LIMIT);
static_assert(offsetof(TCodeRecoveryPoint, Host) + offsetof(TCodeCallContext, Header) == MORVANDELISK_RP_HEADER);
static_assert(offsetof(TCodeRecoveryPoint, CodeStackTop) == MORVANDELISK_RP_CODE_STACK_TOP);
static_assert(offsetof(TCodeRecoveryPoint, X87Depth) == MORVANDELISK_RP_X87_DEPTH);
static_assert(offsetof(TCodeRecoveryPoint, X87Top) == MORVANDELISK_RP_X87_TOP);
static_assert(offsetof(TCodeRecoveryPoint, Fault) + offsetof(TCodeFault, Signal) == MORVANDELISK_RP_FAULT_SIGNAL);
static_assert(sizeof(long double) >= sizeof TCodeRecoveryPoint::X87Top);

namespace {

// Bytes between the frame base and RSP inside MorvandeliskCallCode
// (CallCodeEntry.S): the recovery resumes there with this stack.
constexpr uintptr_t kCallFrameSize = MORVANDELISK_CALL_FRAME_SIZE;

constexpr greg_t kFlagTrap = 1 << 8;
constexpr greg_t kFlagDirection = 1 << 10;
constexpr greg_t kFlagAlignmentCheck = 1 << 18;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP};

// si_code of the system-call trap's SIGSYS.
constexpr int kSeccompTrap = 1;

// syscall, int 0x80 and sysenter are all two bytes long; the trap reports
// the address after the instruction.
constexpr uintptr_t kSystemCallLength = 2;

__attribute__((tls_model("initial-exec"))) thread_local bool tAlternateStackReady = false;

// The thread's stack, [Low, High), and the lowest RSP a host function may
// start at (kHostFunctionStack above the lowest the stack can reach), found
// with its alternate stack at the thread's first call.
__attribute__((tls_model("initial-exec"))) thread_local uintptr_t tThreadStackLow = 0;
__attribute__((tls_model("initial-exec"))) thread_local uintptr_t tThreadStackHigh = 0;
__attribute__((tls_model("initial-exec"))) thread_local uintptr_t tHostStackLimit = 0;

// The thread's code stack (CodeMemory.h), made at its first call and freed
// when it ends.
__attribute__((tls_model("initial-exec"))) thread_local uintptr_t tCodeStackLow = 0;
__attribute__((tls_model("initial-exec"))) thread_local uintptr_t tCodeStackTop = 0;

// Room left between a nested call's code and the outer code's stack pointer.
constexpr uintptr_t kNestedCallGap = 256;

struct sigaction gPreviousActions[NSIG];
bool gHandlersInstalled = false;

// The engine's own code and stack selectors (64-bit mode), read once when
// the handlers are installed.
std::uint16_t gEngineCodeSelector = 0;
std::uint16_t gEngineStackSelector = 0;

// The watchdog's signal: a real-time signal nothing else in the program uses;
// it only ever reaches threads that have made a call.
int DeadlineSignal() { return SIGRTMIN + 3; }

__attribute__((tls_model("initial-exec"))) thread_local std::int64_t tDeadlineNanoseconds =
    std::int64_t(kCodeCallDeadlineMilliseconds) * 1000000;

// Async-signal-safe. The coarse clock (a few milliseconds of resolution) is
// plenty for a deadline of hundreds of milliseconds and costs a fraction of
// the precise one on every call.
std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Reads a slot of the compiled code's stack without trusting it: code that
// jumped away may have left RSP anywhere, and a fault inside the handler
// would end the process. The kernel copies the slot or answers an error
// (process_vm_readv on the own process needs no privilege).
bool ReadStackSlot(uintptr_t sp, uintptr_t& value) {
  iovec local{&value, sizeof value};
  iovec remote{reinterpret_cast<void*>(sp), sizeof value};
  return syscall(SYS_process_vm_readv, getpid(), &local, 1UL, &remote, 1UL, 0UL) == long(sizeof value);
}

// An instruction fetch fault: the processor could not fetch at PC (the
// page is unmapped or not executable), or an instruction that begins at
// PC runs into such a page.
bool IsInstructionFetchFault(int signal, uintptr_t pc, uintptr_t address) {
  if (signal != SIGSEGV && signal != SIGBUS) return false;
  constexpr uintptr_t kLongestInstruction = 15, kSmallestPage = 4096;
  return address == pc || (address > pc && address - pc < kLongestInstruction && address % kSmallestPage == 0);
}

// The code selector the interrupted context ran with (the low 16 bits of
// the CS/GS/FS/SS word of the signal context).
std::uint16_t InterruptedCodeSelector(const ucontext_t* uc) {
  return static_cast<std::uint16_t>(uc->uc_mcontext.gregs[REG_CSGSFS] & 0xFFFF);
}

// The host functions' code that touches memory compiled code handed them
// (HostFunctions.cpp and the copy routines of CallCodeEntry.S) lies in a
// section of its own; the linker names its bounds.
bool InGuardedHostCode(uintptr_t pc) {
  return pc >= reinterpret_cast<uintptr_t>(__start_morvandelisk_guarded) &&
         pc < reinterpret_cast<uintptr_t>(__stop_morvandelisk_guarded);
}

// Compiled code: the call's own image, or any other image the code jumped
// into (they all lie in the code range): the engine never runs there.
bool InCompiledCode(const TCodeRecoveryPoint* rp, uintptr_t pc) {
  return (pc >= rp->CodeStart && pc < rp->CodeEnd) || platform::InCodeRange(pc);
}

bool InHostFunctionStub(uintptr_t pc) {
  return pc >= reinterpret_cast<uintptr_t>(MorvandeliskHostStubsAnchor) &&
         pc < reinterpret_cast<uintptr_t>(__stop_morvandelisk_stubs);
}

// Hands a fault that is not ours to whatever handled it before us.
void ChainToPrevious(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = gPreviousActions[signal];
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // The default action: a hardware fault strikes again on return and ends the
  // process as if we had never been here; a sent signal, a trap (the
  // instruction is done) and a trapped system call (which is not made again)
  // are raised anew and delivered once the handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  if (info == nullptr || info->si_code <= 0 || signal == SIGSYS || signal == SIGTRAP) raise(signal);
}

// The interrupted call returns through MorvandeliskCallCodeRecovered with the
// frame it was armed with, in the engine's own execution state: the kernel's
// sigreturn loads CS, SS and EFLAGS from the context (code that switched to
// a 32-bit segment would otherwise run the recovery as 32-bit code, fault at
// a truncated address and come back here for ever); the recovery routine
// reloads the engine's MXCSR and x87 control word.
//
// The recovery point is disarmed before the context resumes, so the
// recovery path can never be recovered again: whatever fault it might take
// goes to the previous handler and ends the process with a message instead
// of a loop. (It cannot take one after this: it runs the engine's own
// instructions, in 64-bit mode, on the call's own frame.)
void ResumeAtRecovery(ucontext_t* uc, TCodeRecoveryPoint* rp, uintptr_t frame) {
  greg_t* const g = uc->uc_mcontext.gregs;
  g[REG_RBP] = static_cast<greg_t>(frame);
  g[REG_RSP] = static_cast<greg_t>(frame - kCallFrameSize);
  g[REG_RIP] = reinterpret_cast<greg_t>(&MorvandeliskCallCodeRecovered);
  g[REG_EFL] &= ~(kFlagTrap | kFlagDirection | kFlagAlignmentCheck);
  const auto csgsfs = static_cast<std::uint64_t>(g[REG_CSGSFS]);
  g[REG_CSGSFS] = static_cast<greg_t>((csgsfs & 0x0000FFFFFFFF0000ull) | gEngineCodeSelector |
                                      std::uint64_t{gEngineStackSelector} << 48);
  rp->Frame = 0;
  rp->HostFrame = 0;
}

void Record(TCodeRecoveryPoint* rp, int signal, TCodeFaultKind kind, uintptr_t address, uintptr_t pc) {
  rp->Fault.Signal = signal;
  rp->Fault.Kind = kind;
  rp->Fault.TimedOut = false;
  rp->Fault.SystemCall = false;
  rp->Fault.Address = address;
  rp->Fault.OffsetKnown = pc >= rp->CodeStart && pc < rp->CodeEnd;
  rp->Fault.InstructionOffset = rp->Fault.OffsetKnown ? pc - rp->CodeStart : 0;
}

void RecordTimeout(TCodeRecoveryPoint* rp, uintptr_t pc) {
  Record(rp, DeadlineSignal(), TCodeFaultKind::Fault, 0, pc);
  rp->Fault.TimedOut = true;
  rp->Fault.DeadlineMilliseconds = rp->DeadlineMilliseconds;
}

// Fault.Signal as the thread's own signal handler may have written it.
bool FaultRecorded(const TCodeRecoveryPoint* rp) {
  return *static_cast<const volatile int*>(&rp->Fault.Signal) != 0;
}

// The bytes the store at Pc (an instruction of the code, which faulted on
// its data, so all of it can be read) writes at its faulting address, as
// far as its encoding tells: a store that starts just before the records'
// view and straddles into it faults at its first byte, and only its width
// says whether it reached the view. Vector stores by their vector length,
// cmpxchg16b 16, fxsave and fsave their areas, x87 stores 10, the rest by
// their operand size (a byte, or 2, 4 or 8).
std::size_t StoreBytesAt(uintptr_t pc) {
  const auto* code = reinterpret_cast<const unsigned char*>(pc);
  bool operand16 = false, wide = false;
  std::size_t k = 0;
  for (; k < 14; ++k) {
    const unsigned char b = code[k];
    if (b == 0x66) {
      operand16 = true;
    } else if (b != 0xF0 && b != 0xF2 && b != 0xF3 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0x26 && b != 0x64 &&
               b != 0x65 && b != 0x67) {
      break;
    }
  }
  if ((code[k] & 0xF0) == 0x40) wide = (code[k++] & 0x08) != 0;
  const unsigned char op = code[k];
  if (op == 0xC5) return (code[k + 1] & 0x04) != 0 ? 32 : 16;
  if (op == 0xC4) return (code[k + 2] & 0x04) != 0 ? 32 : 16;
  if (op == 0x62) return std::size_t{16} << ((code[k + 3] >> 5) & 3);
  if (op == 0x0F) {
    const unsigned char next = code[k + 1];
    const unsigned reg = (code[k + 2] >> 3) & 7;
    if (next == 0xC7 && reg == 1) return wide ? 16 : 8;  // cmpxchg16b, cmpxchg8b
    if (next == 0xAE) return 512;                        // fxsave, xsave (at least)
    if (next == 0x11 || next == 0x29 || next == 0x2B || next == 0x7F || next == 0xE7) return 16;
    if (next == 0xD6) return 8;  // movq
  }
  if (op == 0xD9 || op == 0xDD) return ((code[k + 1] >> 3) & 7) == 6 ? 108 : 10;  // fnstenv, fsave; fst
  if (op >= 0xD8 && op <= 0xDF) return 10;
  // Pushes, calls and enter store 8 bytes (2 with an operand-size prefix).
  const bool push =
      (op >= 0x50 && op <= 0x57) || op == 0x6A || op == 0x68 || op == 0xE8 || op == 0xC8 || op == 0x9C ||
      (op == 0xFF && ((code[k + 1] >> 3) & 7) >= 2 && ((code[k + 1] >> 3) & 7) != 4 && ((code[k + 1] >> 3) & 7) != 5);
  if (push) return operand16 ? 2 : 8;
  const bool byteOp = op == 0x88 || op == 0xC6 || op == 0xAA || op == 0xA4 || op == 0x86 || op == 0x80 || op == 0xFE ||
                      op == 0xD0 || op == 0xD2 || op == 0xC0 || op == 0xF6 || (op < 0x40 && (op & 7) == 0);
  if (byteOp) return 1;
  return wide ? 8 : operand16 ? 2 : 4;
}

// Whether the store at Pc that faulted at Data (in the context Uc) reached
// Song's records' view. A repeated string store (rep stos, rep movs) that
// starts in the memory around the view faults at its first element, before
// it writes a byte; what it was to write is RCX elements from there, up or
// down as the direction flag says, and it reached the view if that does.
bool StoreReachesTheView(const TSongEngine* song, uintptr_t data, uintptr_t pc, const ucontext_t* uc) {
  const std::size_t bytes = StoreBytesAt(pc);
  const auto* code = reinterpret_cast<const unsigned char*>(pc);
  bool repeated = false;
  std::size_t k = 0;
  for (; k < 14; ++k) {
    const unsigned char b = code[k];
    if (b == 0xF3 || b == 0xF2) {
      repeated = true;
    } else if (b != 0x66 && b != 0x67 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0x26 && b != 0x64 && b != 0x65 &&
               (b & 0xF0) != 0x40) {
      break;
    }
  }
  const unsigned char op = code[k];
  if (!repeated || (op != 0xAA && op != 0xAB && op != 0xA4 && op != 0xA5))
    return StoreReachesSongRecordView(song, data, bytes);
  // Bounded so that the product cannot wrap; the view lies far closer.
  const std::uint64_t count =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RCX]), std::uint64_t{1} << 40);
  if (count == 0) return StoreReachesSongRecordView(song, data, bytes);
  const std::size_t reach = static_cast<std::size_t>(count) * bytes;
  if ((uc->uc_mcontext.gregs[REG_EFL] & kFlagDirection) == 0) return StoreReachesSongRecordView(song, data, reach);
  const uintptr_t low = data + bytes >= reach ? data + bytes - reach : 0;
  return StoreReachesSongRecordView(song, low, data + bytes - low);
}

// The start of the call instruction whose return address is ret, for the
// forms code calls with (CALL reg, with or without REX; CALL rel32); 0 when
// it is none of them.
uintptr_t CallInstructionBefore(const TCodeRecoveryPoint* rp, uintptr_t ret) {
  const auto at = [&](uintptr_t p) { return *reinterpret_cast<const unsigned char*>(p); };
  const auto inCode = [&](uintptr_t length) { return ret - length >= rp->CodeStart && ret <= rp->CodeEnd; };
  if (ret - rp->CodeStart > rp->CodeEnd - rp->CodeStart) return 0;
  if (inCode(2) && at(ret - 2) == 0xFF && (at(ret - 1) & 0xF8) == 0xD0) return ret - 2;
  if (inCode(3) && (at(ret - 3) & 0xF0) == 0x40 && at(ret - 2) == 0xFF && (at(ret - 1) & 0xF8) == 0xD0) return ret - 3;
  if (inCode(5) && at(ret - 5) == 0xE8) return ret - 5;
  return 0;
}

}  // namespace

}  // namespace morvandelisk

// Reached from a host function's stub (HostFunctionStubs.S) on the call's
// frame, with the engine's flags, when the code called it with too little
// stack left below its RSP, sp, or with RSP outside its stack: the call ends
// as a runaway recursion's does, at the code's call instruction. The slot at
// sp is read without trusting it: code may have jumped to the stub.
extern "C" __attribute__((visibility("hidden"))) void MorvandeliskHostStackExhausted(
    morvandelisk::TCodeRecoveryPoint* rp, uintptr_t sp) {
  using namespace morvandelisk;
  uintptr_t ret = 0;
  const uintptr_t call = ReadStackSlot(sp, ret) ? CallInstructionBefore(rp, ret) : 0;
  Record(rp, SIGSEGV, TCodeFaultKind::StackExhausted, sp, call);
}

// Reached from MorvandeliskCodeFaultEntry (CallCodeEntry.S) with EFLAGS.AC
// cleared.
extern "C" __attribute__((visibility("hidden"))) void MorvandeliskCodeFaultHandler(int signal, siginfo_t* info,
                                                                                   void* context) {
  using namespace morvandelisk;
  auto* uc = static_cast<ucontext_t*>(context);
  TCodeRecoveryPoint* rp = MorvandeliskCurrentRecoveryPoint;
  const auto pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  const bool armed = rp != nullptr && rp->Frame != 0;
  // The engine never leaves 64-bit mode: in another, the code took the
  // processor there.
  const bool foreignMode = InterruptedCodeSelector(uc) != gEngineCodeSelector;
  if (signal == DeadlineSignal()) {
    if (rp == nullptr || rp->Deadline == 0 || MonotonicNanoseconds() < rp->Deadline) return;
    // Only the code itself, in its own range (or its own mode), is
    // interrupted. Anywhere else (a host function, its stub, the engine
    // around the call) the thread may hold a lock or be inside malloc: the
    // call ends as soon as the host function returns (its stub looks) or
    // the code does. The watchdog signals again while the call goes on.
    if (armed && (foreignMode || InCompiledCode(rp, pc))) {
      RecordTimeout(rp, pc);
      ResumeAtRecovery(uc, rp, rp->Frame);
    } else if (!FaultRecorded(rp)) {
      RecordTimeout(rp, 0);
    }
    return;
  }
  if (signal == SIGSYS) {
    // The trap fires only for a call made from the code range or a 32-bit
    // call (whose reported address may be the vDSO's, and whose context may
    // be in 32-bit mode: on some processors sysenter from 64-bit code is a
    // real 32-bit call): from a thread inside a call, the code made it,
    // whichever image it had jumped into.
    const auto after = reinterpret_cast<uintptr_t>(info != nullptr ? info->si_call_addr : nullptr);
    if (armed && info != nullptr && info->si_code == kSeccompTrap &&
        (platform::InCodeRange(after) || info->si_arch != AUDIT_ARCH_X86_64)) {
      Record(rp, signal, TCodeFaultKind::Fault, 0, after - kSystemCallLength);
      rp->Fault.SystemCall = true;
      ResumeAtRecovery(uc, rp, rp->Frame);
      return;
    }
    ChainToPrevious(signal, info, context);
    return;
  }
  // Only what the processor raised (si_code > 0) counts; a signal sent by
  // kill() is not ours to swallow.
  const bool raised = info != nullptr && info->si_code > 0;
  const auto address = raised ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  const bool memory = signal == SIGSEGV || signal == SIGBUS;
  // A host function faulted on memory the code handed it: its stub disarmed
  // the call and kept the frame.
  if (raised && memory && rp != nullptr && rp->Frame == 0 && rp->HostFrame != 0 && InGuardedHostCode(pc)) {
    Record(rp, signal, TCodeFaultKind::HostMemory, address, 0);
    ResumeAtRecovery(uc, rp, rp->HostFrame);
    return;
  }
  // Otherwise only a fault while the thread runs compiled code is recovered;
  // one in a host function (whose stub disarms the recovery point while it
  // runs) or in the engine is not ours either.
  if (!armed || !raised) {
    ChainToPrevious(signal, info, context);
    return;
  }
  const uintptr_t data = memory ? address : 0;
  if (foreignMode) {
    Record(rp, signal, TCodeFaultKind::LeftLongMode, data, pc);
  } else if (signal == SIGTRAP) {
    // While the call is armed the engine raises no trap: a breakpoint, or the
    // trap flag the code set, which may strike just after it returned.
    Record(rp, signal, TCodeFaultKind::Trap, 0, pc);
  } else if (InCompiledCode(rp, pc)) {
    // A fault in the guard below the code's stack is a recursion (or a
    // local array) that ran out of it.
    const bool belowStack = memory && tCodeStackLow != 0 && data < tCodeStackLow &&
                            data >= tCodeStackLow - kCodeStackGuardBelow;
    // A store into the records' read-only view: the page fault's error code
    // tells a write (bit 1) from a read.
    const bool intoRecord = signal == SIGSEGV && (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0 &&
                            StoreReachesTheView(rp->Host.Header.Song, data, pc, uc);
    Record(rp, signal,
           belowStack   ? TCodeFaultKind::StackExhausted
           : intoRecord ? TCodeFaultKind::RecordWrite
                        : TCodeFaultKind::Fault,
           data, pc);
  } else if (InHostFunctionStub(pc)) {
    // A stub that has not yet disarmed the call (it does so before the host
    // function runs) touches only the code's stack, with the code's flags: a
    // push onto a misaligned stack with alignment checking on, say.
    Record(rp, signal, TCodeFaultKind::Fault, data, 0);
  } else if (IsInstructionFetchFault(signal, pc, address)) {
    // The code jumped, called or returned to an address that cannot run (the
    // stack, its data, an unmapped page; an import the loader left
    // unresolved calls 0). The engine never transfers control there while
    // the recovery point is armed, so the code did. After a call the
    // return address points just past the calling instruction; after a jump
    // nothing names it. Only a slot on the code's own stack is read. A
    // library function the code imports is such an address too (CodeCall.h).
    Record(rp, signal, pc == kRefusedLibraryFunction ? TCodeFaultKind::LibraryFunction : TCodeFaultKind::JumpedAway,
           data, 0);
    const auto sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    uintptr_t slot = 0;
    if (sp >= tCodeStackLow && sp < tCodeStackTop && ReadStackSlot(sp, slot) && slot >= rp->CodeStart &&
        slot < rp->CodeEnd) {
      rp->Fault.OffsetKnown = true;
      rp->Fault.InstructionOffset = slot - rp->CodeStart;
    }
  } else {
    ChainToPrevious(signal, info, context);
    return;
  }
  ResumeAtRecovery(uc, rp, rp->Frame);
}

namespace morvandelisk {

namespace {

// A runaway recursion in compiled code exhausts the thread's stack: the
// handler must then run on a stack of its own. Threads that have one already
// (AddressSanitizer gives every thread one) keep it.
struct TAlternateStack {
  void* Memory = nullptr;
  ~TAlternateStack() {
    if (Memory == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == Memory) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    std::free(Memory);
  }
};

// Where the system cannot tell (the main thread's bounds come from
// /proc/self/maps), the stack is taken to end a megabyte below here and a
// megabyte above: host functions then refuse deeper code rather than run
// out of stack.
constexpr uintptr_t kAssumedStack = 1u << 20;

// The main thread's stack grows on demand down to the bound the C library
// reports: its size limit, or the end of the mapping below it when that
// comes first. Above such a mapping the kernel keeps a gap (a megabyte
// unless the system was booted otherwise) that the stack never grows into.
constexpr uintptr_t kMainStackGuardGap = 1u << 20;

// The C library reports the size limit less a page or two of its own.
constexpr std::size_t kStackLimitSlack = 64u << 10;

bool StackEndsAtAMapping(std::size_t size) {
  if (getpid() != gettid()) return false;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return size + kStackLimitSlack < limit.rlim_cur;
}

void FindThreadStack() {
  pthread_attr_t attributes;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    if (pthread_attr_getstack(&attributes, &low, &size) != 0) low = nullptr;
    pthread_attr_destroy(&attributes);
  }
  uintptr_t reach = 0;
  if (low == nullptr) {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    tThreadStackLow = reach = here - kAssumedStack;
    tThreadStackHigh = here + kAssumedStack;
  } else {
    tThreadStackLow = reinterpret_cast<uintptr_t>(low);
    tThreadStackHigh = tThreadStackLow + size;
    reach = tThreadStackLow + (StackEndsAtAMapping(size) ? kMainStackGuardGap : 0);
  }
  tHostStackLimit = reach + kHostFunctionStack;
}

// The thread's code stack, freed when the thread ends. Where the system
// refuses it, it is asked for again at the thread's next call.
struct TOwnedCodeStack {
  TCodeStack Stack;
  ~TOwnedCodeStack() {
    tCodeStackLow = tCodeStackTop = 0;
    if (Stack.Top != 0) FreeCodeStack(Stack);
  }
};

bool EnsureCodeStack() {
  static thread_local TOwnedCodeStack owned;
  if (owned.Stack.Top == 0) {
    owned.Stack = AllocateCodeStack();
    tCodeStackLow = owned.Stack.Low;
    tCodeStackTop = owned.Stack.Top;
  }
  return owned.Stack.Top != 0;
}

void EnsureAlternateStack() {
  static thread_local TAlternateStack owned;
  tAlternateStackReady = true;
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  long minimum = sysconf(_SC_SIGSTKSZ);
  if (minimum < MINSIGSTKSZ) minimum = MINSIGSTKSZ;
  const std::size_t size = static_cast<std::size_t>(minimum) + 64 * 1024;
  void* memory = std::malloc(size);
  if (memory == nullptr) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  if (sigaltstack(&stack, nullptr) != 0) {
    std::free(memory);
    return;
  }
  owned.Memory = memory;
}

// Threads that have called compiled code, with the deadline of the call each
// is in (0 between calls). The watchdog looks at them a few dozen times a
// second and signals those past their deadline; a thread leaves the list
// under the lock before it ends, so the watchdog never signals a thread that
// is gone.
struct TDeadlineSlot {
  pthread_t Thread{};
  std::atomic<std::int64_t> Deadline{0};
  uintptr_t StackLow = 0;  // the thread's stack, noted in CodeMemory's table (0: not noted)
};

constexpr unsigned kWatchdogPeriodMilliseconds = 20;

std::mutex& WatchedMutex() {
  static std::mutex* mutex = new std::mutex;  // outlives every thread's exit
  return *mutex;
}
std::vector<TDeadlineSlot*>& WatchedThreads() {
  static auto* threads = new std::vector<TDeadlineSlot*>;
  return *threads;
}

[[noreturn]] void Watchdog() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kWatchdogPeriodMilliseconds));
    const std::int64_t now = MonotonicNanoseconds();
    std::lock_guard<std::mutex> lock(WatchedMutex());
    for (TDeadlineSlot* slot : WatchedThreads()) {
      const std::int64_t deadline = slot->Deadline.load(std::memory_order_relaxed);
      if (deadline != 0 && now >= deadline) pthread_kill(slot->Thread, DeadlineSignal());
    }
  }
}

struct TWatchedThread {
  TDeadlineSlot Slot;
  TWatchedThread() {
    Slot.Thread = pthread_self();
    // No range handed to a host function may touch it.
    if (NoteEngineStack(tThreadStackLow, tThreadStackHigh)) Slot.StackLow = tThreadStackLow;
    std::lock_guard<std::mutex> lock(WatchedMutex());
    static bool started = false;
    if (!started) {
      // Without a watchdog thread (the system refused one) calls have no
      // deadline; everything else works.
      try {
        std::thread(Watchdog).detach();
        started = true;
      } catch (const std::system_error&) {
      }
    }
    WatchedThreads().push_back(&Slot);
  }
  ~TWatchedThread() {
    if (Slot.StackLow != 0) ForgetEngineStack(Slot.StackLow);
    std::lock_guard<std::mutex> lock(WatchedMutex());
    auto& threads = WatchedThreads();
    for (std::size_t i = 0; i < threads.size(); ++i) {
      if (threads[i] == &Slot) {
        threads[i] = threads.back();
        threads.pop_back();
        break;
      }
    }
  }
};

// The registration is a thread_local object with a destructor; its address is
// kept in a plain initial-exec pointer so that each call reads it without the
// thread_local initialisation check.
__attribute__((tls_model("initial-exec"))) thread_local TDeadlineSlot* tDeadlineSlot = nullptr;

TDeadlineSlot& ThisThreadSlot() {
  if (tDeadlineSlot == nullptr) [[unlikely]] {
    static thread_local TWatchedThread watched;
    tDeadlineSlot = &watched.Slot;
  }
  return *tDeadlineSlot;
}

bool InstallOnce() {
  asm volatile("mov %%cs, %0" : "=r"(gEngineCodeSelector));
  asm volatile("mov %%ss, %0" : "=r"(gEngineStackSelector));
  struct sigaction action {};
  action.sa_sigaction = MorvandeliskCodeFaultEntry;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // The watchdog's signal may reach a thread in a system call of a host
  // function: the call restarts.
  struct sigaction deadline = action;
  deadline.sa_flags |= SA_RESTART;
  bool ok = sigaction(DeadlineSignal(), &deadline, nullptr) == 0;
  for (int signal : kFaultSignals) {
    if (sigaction(signal, &action, &gPreviousActions[signal]) != 0) ok = false;
    // A sanitizer that keeps the signal to itself answers success but
    // leaves its own handler in place.
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) == 0 ||
        now.sa_sigaction != MorvandeliskCodeFaultEntry) {
      ok = false;
    }
  }
  return ok;
}

}  // namespace

namespace {

// The running host function's call, or nullptr outside one.
TCodeRecoveryPoint* HostFunctionCall() {
  TCodeRecoveryPoint* rp = MorvandeliskCurrentRecoveryPoint;
  return rp != nullptr && rp->Frame == 0 && rp->HostFrame != 0 ? rp : nullptr;
}

}  // namespace

bool StopCodeFromHostFunction(TCodeFaultKind Kind) noexcept {
  TCodeRecoveryPoint* rp = HostFunctionCall();
  if (rp == nullptr) return false;
  // A deadline that passed first stays what the user is told.
  if (!FaultRecorded(rp)) {
    rp->Fault.Kind = Kind;
    rp->Fault.Signal = SIGSEGV;
  }
  return true;
}

bool StopCodeFromHostFunction(TCodeFaultKind Kind, const char* Piece) noexcept {
  TCodeRecoveryPoint* rp = HostFunctionCall();
  if (rp == nullptr) return false;
  if (!FaultRecorded(rp)) {
    std::memset(rp->Fault.Piece, 0, sizeof rp->Fault.Piece);
    if (Piece != nullptr) std::strncpy(rp->Fault.Piece, Piece, sizeof rp->Fault.Piece - 1);
  }
  return StopCodeFromHostFunction(Kind);
}

bool StopCodeFromHostFunction(TRangeRule Rule, const char* Piece) noexcept {
  TCodeRecoveryPoint* rp = HostFunctionCall();
  if (rp == nullptr) return false;
  if (!FaultRecorded(rp)) {
    rp->Fault.Rule = Rule;
    std::memset(rp->Fault.Piece, 0, sizeof rp->Fault.Piece);
    if (Piece != nullptr) std::strncpy(rp->Fault.Piece, Piece, sizeof rp->Fault.Piece - 1);
  }
  return StopCodeFromHostFunction(TCodeFaultKind::WildRange);
}

bool CodeCallMustEnd() noexcept {
  TCodeRecoveryPoint* rp = HostFunctionCall();
  if (rp == nullptr) return false;
  if (FaultRecorded(rp)) return true;
  if (rp->Deadline == 0 || MonotonicNanoseconds() < rp->Deadline) return false;
  RecordTimeout(rp, 0);
  return true;
}

bool PrepareCodeThread() noexcept {
  if (tCodeStackTop != 0) [[likely]]
    return true;
  // The code stack before anything else of the thread's: its first
  // allocation may have the C library reserve an arena for the thread, which
  // the library does without where it cannot; the code stack is not to be
  // done without.
  const bool stack = EnsureCodeStack();
  if (!tAlternateStackReady) {
    EnsureAlternateStack();
    FindThreadStack();
    ThisThreadSlot();
    PrepareCodeRangeChecks();
  }
  return stack;
}

void CodeStackOfThisThread(std::uintptr_t& Low, std::uintptr_t& Top) noexcept {
  Low = tCodeStackLow;
  Top = tCodeStackTop;
}

const void* CodeCallOwner() noexcept {
  const TCodeRecoveryPoint* rp = MorvandeliskCurrentRecoveryPoint;
  return rp != nullptr ? rp->Host.Owner : nullptr;
}

bool InstallCodeFaultHandlers() noexcept {
  static std::once_flag once;
  std::call_once(once, [] { gHandlersInstalled = InstallOnce(); });
  return gHandlersInstalled;
}

void SetCodeCallDeadline(std::uint32_t milliseconds) noexcept {
  tDeadlineNanoseconds = std::int64_t(milliseconds) * 1000000;
}

bool CallCompiledCode(const void* Entry, void* InstanceData, const uint64_t* Args, uint32_t ArgCount,
                      const void* CodeStart, std::size_t CodeSize, bool LoadControlWord, uint64_t& Result,
                      TCodeFault* Fault, const TCodeCallContext* Context, TCodeX87Result* X87) noexcept {
  static const bool installed = InstallCodeFaultHandlers();
  (void)installed;
  if (!tAlternateStackReady || tCodeStackTop == 0) [[unlikely]]
    PrepareCodeThread();
  TCodeRecoveryPoint rp;
  if (Context != nullptr) rp.Host = *Context;
  rp.StackLimit = tHostStackLimit;
  // The outermost call starts at the top of the code's stack, a nested one
  // below the outer code's stack pointer (it waits in a host function).
  const TCodeRecoveryPoint* outer = MorvandeliskCurrentRecoveryPoint;
  if (outer == nullptr || outer->HostFrame == 0) {
    rp.CodeStackTop = tCodeStackTop;
  } else if (outer->HostStack > tCodeStackLow + kNestedCallGap && outer->HostStack <= tCodeStackTop) {
    rp.CodeStackTop = (outer->HostStack - kNestedCallGap) & ~uintptr_t{15};
  }
  rp.CodeStart = reinterpret_cast<uintptr_t>(CodeStart);
  rp.CodeEnd = rp.CodeStart + CodeSize;
  rp.Previous = MorvandeliskCurrentRecoveryPoint;
  // A call made from inside another (through a host function) keeps the
  // outer call's deadline.
  const bool outermost = rp.Previous == nullptr;
  TDeadlineSlot& slot = ThisThreadSlot();
  if (!outermost) {
    rp.Deadline = rp.Previous->Deadline;
    rp.DeadlineMilliseconds = rp.Previous->DeadlineMilliseconds;
  } else if (tDeadlineNanoseconds > 0) {
    rp.Deadline = MonotonicNanoseconds() + tDeadlineNanoseconds;
    rp.DeadlineMilliseconds = static_cast<std::uint32_t>(tDeadlineNanoseconds / 1000000);
  }
  std::int64_t* const spent = outermost && rp.Deadline != 0 && Context != nullptr ? Context->Spent : nullptr;
  const std::int64_t start = rp.Deadline - tDeadlineNanoseconds;
  if (spent != nullptr) {
    rp.Deadline -= std::atomic_ref<std::int64_t>(*spent).load(std::memory_order_relaxed);
    if (rp.Deadline <= start) {
      // Nothing left of the shared deadline: the call is not made.
      RecordTimeout(&rp, 0);
      Result = 0;
      if (Fault != nullptr) *Fault = rp.Fault;
      if (X87 != nullptr) *X87 = TCodeX87Result{};
      return false;
    }
  }
  if (tCodeStackTop == 0) {
    // The system refused the thread its code stack: nothing the code did.
    // The call is not made; the stack is asked for again at the next one.
    rp.Fault.Kind = TCodeFaultKind::NoCodeStack;
    Result = 0;
    if (Fault != nullptr) *Fault = rp.Fault;
    if (X87 != nullptr) *X87 = TCodeX87Result{};
    return false;
  }
  if (rp.CodeStackTop == 0) {
    // A nested call with none of the code's stack left.
    Record(&rp, SIGSEGV, TCodeFaultKind::StackExhausted, 0, 0);
    Result = 0;
    if (Fault != nullptr) *Fault = rp.Fault;
    if (X87 != nullptr) *X87 = TCodeX87Result{};
    return false;
  }
  MorvandeliskCurrentRecoveryPoint = &rp;
  if (outermost) slot.Deadline.store(rp.Deadline, std::memory_order_relaxed);
  const uint64_t flags =
      (LoadControlWord ? MORVANDELISK_CALL_LOAD_CONTROL_WORD : 0) | (X87 != nullptr ? MORVANDELISK_CALL_REPORT_X87 : 0);
  Result = MorvandeliskCallCode(Entry, InstanceData, Args, ArgCount, &rp, flags);
  if (outermost) slot.Deadline.store(0, std::memory_order_relaxed);
  MorvandeliskCurrentRecoveryPoint = rp.Previous;
  if (spent != nullptr) {
    std::atomic_ref<std::int64_t>(*spent).fetch_add(MonotonicNanoseconds() - start, std::memory_order_relaxed);
  }
  if (X87 != nullptr) {
    X87->Depth = rp.X87Depth;
    X87->Top = 0;
    if (rp.X87Depth > 0) std::memcpy(&X87->Top, rp.X87Top, sizeof rp.X87Top);
  }
  if (rp.Fault.Signal != 0) {
    Result = 0;
    if (Fault != nullptr) *Fault = rp.Fault;
    return false;
  }
  return true;
}

}  // namespace morvandelisk
