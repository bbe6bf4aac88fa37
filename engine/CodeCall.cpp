#include "engine/CodeCall.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

extern "C" uint64_t MorvandeliskCallCode(const void* entry, void* instanceData, const uint64_t* args,
                                         uint64_t argCount, morvandelisk::TCodeRecoveryPoint* rp,
                                         uint64_t loadControlWord);
extern "C" void MorvandeliskCallCodeRecovered();
extern "C" void MorvandeliskCodeFaultEntry(int signal, siginfo_t* info, void* context);
extern "C" void MorvandeliskCodeFaultHandler(int signal, siginfo_t* info, void* context);

namespace morvandelisk {

namespace {

// Bytes between the frame base and RSP inside MorvandeliskCallCode
// (CallCodeEntry.S): the recovery resumes there with this stack.
constexpr uintptr_t kCallFrameSize = 80;

// How far below its frame compiled code's stack may reach (its threads have
// 4 MiB stacks; the main thread's may be larger).
constexpr uintptr_t kMaxCodeStack = 64u << 20;

constexpr uintptr_t kFlagAlignmentCheck = 1u << 18;
constexpr uintptr_t kFlagDirection = 1u << 10;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Initial-exec: the handler reads it without a call into the TLS resolver.
__attribute__((tls_model("initial-exec"))) thread_local TCodeRecoveryPoint* tCurrentRecoveryPoint = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool tAlternateStackReady = false;

struct sigaction gPreviousActions[NSIG];
bool gHandlersInstalled = false;

// The compiled code's stack is no business of the sanitizer's.
__attribute__((no_sanitize("address"))) uintptr_t ReadStackSlot(uintptr_t sp) {
  return *reinterpret_cast<const uintptr_t*>(sp);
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
  // process as if we had never been here; a sent signal is raised anew and
  // delivered once the handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

}  // namespace

}  // namespace morvandelisk

// Reached from MorvandeliskCodeFaultEntry (CallCodeEntry.S) with EFLAGS.AC
// cleared.
extern "C" __attribute__((visibility("hidden"))) void MorvandeliskCodeFaultHandler(int signal, siginfo_t* info,
                                                                                    void* context) {
  using namespace morvandelisk;
  auto* uc = static_cast<ucontext_t*>(context);
  TCodeRecoveryPoint* rp = tCurrentRecoveryPoint;
  const auto pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  // Only a fault the processor raised in the running code's own range is
  // recovered; a signal sent by kill() or a fault elsewhere (a host
  // function, the engine) is not ours to swallow.
  if (rp == nullptr || rp->Frame == 0 || info == nullptr || info->si_code <= 0) {
    ChainToPrevious(signal, info, context);
    return;
  }
  uintptr_t at = pc;
  if ((pc < rp->CodeStart || pc >= rp->CodeEnd) && signal == SIGSEGV &&
      reinterpret_cast<uintptr_t>(info->si_addr) == pc) {
    // The code called an address that cannot run (an import the loader left
    // unresolved calls 0): the fetch faults outside the image, but the
    // return address the call pushed names the code. The stack between the
    // code's RSP and the call's frame is the code's own, so reading the top
    // slot is safe when RSP lies there.
    const auto sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    if (sp + kCallFrameSize < rp->Frame && rp->Frame - sp <= kMaxCodeStack) {
      at = ReadStackSlot(sp);
    }
  }
  if (at >= rp->CodeStart && at < rp->CodeEnd) {
    rp->Fault.Signal = signal;
    rp->Fault.Address = (signal == SIGSEGV || signal == SIGBUS) ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    rp->Fault.InstructionOffset = at - rp->CodeStart;
    uc->uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(rp->Frame);
    uc->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(rp->Frame - kCallFrameSize);
    uc->uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(&MorvandeliskCallCodeRecovered);
    // Code that set alignment checking (a SIGBUS source) or the direction
    // flag must not leave them to the engine.
    uc->uc_mcontext.gregs[REG_EFL] &= ~static_cast<greg_t>(kFlagAlignmentCheck | kFlagDirection);
    return;
  }
  ChainToPrevious(signal, info, context);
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

bool InstallOnce() {
  struct sigaction action {};
  action.sa_sigaction = MorvandeliskCodeFaultEntry;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  bool ok = true;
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

bool InstallCodeFaultHandlers() noexcept {
  static std::once_flag once;
  std::call_once(once, [] { gHandlersInstalled = InstallOnce(); });
  return gHandlersInstalled;
}

bool CallCompiledCode(const void* Entry, void* InstanceData, const uint64_t* Args, uint32_t ArgCount,
                      const void* CodeStart, std::size_t CodeSize, bool LoadControlWord, uint64_t& Result,
                      TCodeFault* Fault) noexcept {
  static const bool installed = InstallCodeFaultHandlers();
  (void)installed;
  if (!tAlternateStackReady) EnsureAlternateStack();
  TCodeRecoveryPoint rp;
  rp.CodeStart = reinterpret_cast<uintptr_t>(CodeStart);
  rp.CodeEnd = rp.CodeStart + CodeSize;
  rp.Previous = tCurrentRecoveryPoint;
  tCurrentRecoveryPoint = &rp;
  Result = MorvandeliskCallCode(Entry, InstanceData, Args, ArgCount, &rp, LoadControlWord ? 1 : 0);
  tCurrentRecoveryPoint = rp.Previous;
  if (rp.Fault.Signal != 0) {
    Result = 0;
    if (Fault != nullptr) *Fault = rp.Fault;
    return false;
  }
  return true;
}

}  // namespace morvandelisk
