// Calls into x86-64 code assembled by nasm and loaded as TRI images: the
// calling convention, the x87 control word, and recovery from faults.
#include "engine/CodeCall.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <xmmintrin.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CodeTestSupport.h"
#include "engine/CodeImage.h"
#include "engine/CodeSymbols.h"
#include "engine/HostFunctions.h"
#include "platform/Thread.h"
#include "support/TestSupport.h"

// The fault handlers need AddressSanitizer to let go of SIGSEGV and SIGBUS.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }

// The handler's entry after its first instructions, the recovery routine
// and the thread's recovery point (CodeCall.cpp, CallCodeEntry.S), for the
// test that hands the handler contexts this processor cannot make.
extern "C" void MorvandeliskCodeFaultHandler(int signal, siginfo_t* info, void* context);
extern "C" void MorvandeliskCallCodeRecovered();
extern "C" __thread morvandelisk::TCodeRecoveryPoint* MorvandeliskCurrentRecoveryPoint;

using namespace morvandelisk;

namespace {

uint16_t ControlWord() {
  uint16_t w;
  asm volatile("fnstcw %0" : "=m"(w));
  return w;
}
void SetControlWord(uint16_t w) { asm volatile("fldcw %0" : : "m"(w)); }
uint64_t Flags() {
  uint64_t f;
  asm volatile("pushfq; popq %0" : "=r"(f));
  return f;
}
// The x87 tag word: 0xFFFF when the register stack is empty.
uint16_t TagWord() {
  uint8_t env[28];
  asm volatile("fnstenv %0" : "=m"(env));
  asm volatile("fldenv %0" : : "m"(env));
  return static_cast<uint16_t>(env[8] | env[9] << 8);
}

// A loaded nasm image with its exports.
class Code {
 public:
  explicit Code(const std::string& source) {
    auto built = codetest::AssembleNasm(source);
    if (!built) return;
    const std::vector<uint8_t> bytes = built->Bytes();
    image_ = LoadCodeImage(bytes.data(), static_cast<int32_t>(bytes.size()), &exports_, nullptr,
                           codetest::ExportTable::Handler);
  }
  ~Code() { FreeCodeImage(image_); }
  bool Ok() const { return image_ != nullptr; }
  void* Entry(const std::string& name) { return exports_.Addresses.at(name); }
  bool Call(const std::string& name, std::initializer_list<uint64_t> args, uint64_t& result,
            TCodeFault* fault = nullptr, bool loadControlWord = true, void* instance = nullptr,
            TCodeX87Result* x87 = nullptr) {
    std::vector<uint64_t> a(args);
    return CallCompiledCode(Entry(name), instance, a.data(), static_cast<uint32_t>(a.size()), image_->Memory,
                            image_->MemorySize, loadControlWord, result, fault, nullptr, x87);
  }
  TLoadedCodeImage* Image() const { return image_; }

 private:
  codetest::ExportTable exports_;
  TLoadedCodeImage* image_ = nullptr;
};

const char kRoutines[] = R"(
CODE$DIGITS:          ; (a, b, c) -> a*100 + b*10 + c, removes its arguments
  mov rax, [rsp+8]
  imul rax, rax, 100
  mov rcx, [rsp+16]
  imul rcx, rcx, 10
  add rax, rcx
  add rax, [rsp+24]
  ret 24
CODE$KEEPARGS:        ; (a, b) -> a - b, leaves its arguments for the caller
  mov rax, [rsp+8]
  sub rax, [rsp+16]
  ret
CODE$INSTANCE:        ; -> RSI
  mov rax, rsi
  ret
CODE$CLOBBER:         ; wrecks every register the ABI lets it, and some it does not
  mov rbx, -1
  mov r12, -1
  mov r13, -1
  mov r14, -1
  mov r15, -1
  mov rdi, -1
  mov rcx, -1
  mov rdx, -1
  mov r8, -1
  mov r11, -1
  mov eax, 7
  ret
CODE$CONTROLWORD:     ; -> the x87 control word
  push rax
  fnstcw [rsp]
  movzx eax, word [rsp]
  pop rcx
  ret
CODE$STACKALIGN:      ; -> RSP mod 16 at entry, after the call pushed its return address
  lea rax, [rsp+8]
  and eax, 15
  ret 8
CODE$READNULL:
  fld1
  fld1
  fldcw [oddword]
  xor eax, eax
  mov eax, [rax]
  ret
CODE$DIVIDEBYZERO:
  xor edx, edx
  mov eax, 1
  xor ecx, ecx
  div ecx
  ret
CODE$UNDEFINED:
  fld1
  ud2
  ret
CODE$NONCANONICAL:    ; a general-protection fault: SIGSEGV without an address
  mov rax, 0x8000000000000000
  mov eax, [rax]
  ret
CODE$MISALIGNED:      ; alignment checking on, then an odd read: SIGBUS
  pushfq
  or dword [rsp], 0x40000
  popfq
  std
  mov eax, [rsp+1]
  ret
CODE$SETFLAGS:        ; alignment checking and the direction flag on, then a plain return
  pushfq
  or dword [rsp], 0x40400
  popfq
  mov eax, 1
  ret
CODE$SETMXCSR:        ; rounds towards zero from here on, then a plain return
  push 0x7F80
  ldmxcsr [rsp]
  pop rax
  ret
CODE$CALLNULL:        ; what a call through an import left unresolved does
  xor eax, eax
  call rax
  ret
CODE$RECURSE:
  push rax
  call CODE$RECURSE
  ret
CODE$JUMPUNMAPPED:    ; a jump to an address where nothing is mapped
  mov rax, 0x100000000000
  jmp rax
CODE$JUMPSTACK:       ; a jump to the stack
  mov rax, rsp
  jmp rax
CODE$JUMPDATA:        ; (address) a jump into a page of data
  mov rax, [rsp+8]
  jmp rax
CODE$JUMPFROMNOWHERE: ; a jump made with RSP far below any stack
  sub rsp, 0x2000000
  mov rax, 0x100000000000
  jmp rax
CODE$HOSTRETURNSNOWHERE:  ; (the stub of HostCopyMemory) a copy where a host function's return address once lay
  ; When host functions ran on the code's stack, the implementation's
  ; return address lay here, below the stub's 48 bytes and its alignment.
  ; Now they run on the thread's stack, and this is the code's own.
  mov r11, [rsp+8]
  lea rax, [rsp-80]
  and rax, -16
  sub rax, 24
  push 8
  push rax
  lea rax, [nowhere]
  push rax
  call r11
  ret
nowhere: dq 0x100000000000
CODE$EXITSYSCALL:     ; exit_group(7): the process ends unless the call is refused
  mov eax, 231
  mov edi, 7
  syscall
  ret
CODE$EXITINT80:       ; exit(7) through the 32-bit gate
  mov eax, 1
  mov ebx, 7
  int 0x80
  ret
CODE$EXITSYSENTER:    ; exit(7) through the 32-bit fast gate
  mov eax, 1
  mov ebx, 7
  mov ebp, esp
  sysenter
  ret
CODE$FARRET32:        ; (address) a far return into 32-bit mode at address
  mov rax, [rsp+8]
  push 0x23
  push rax
  o64 retf
CODE$FARRETHERE:      ; a far return into 32-bit mode at the next instruction
  lea rax, [rel .t]
  push 0x23
  push rax
  o64 retf
.t:
  ud2
CODE$INT3:
  int3
  ret
CODE$INT3LONG:
  int 3
  ret
CODE$ICEBP:
  icebp
  ret
CODE$TRAPFLAG:        ; the trap flag on: a single-step trap after the next instruction
  pushfq
  or qword [rsp], 0x100
  popfq
  nop
  nop
  ret
CODE$TRAPFLAGRETURN: ; the same, but the next instruction returns to the engine
  pushfq
  or qword [rsp], 0x100
  popfq
  ret
CODE$SETCONTROLWORD:  ; rounds towards zero from here on, then a plain return
  fldcw [oddword]
  ret
CODE$PENDINGX87:      ; the invalid-operation exception unmasked and pending at the return
  fldcw [unmaskedword]
  fld1
  fchs
  fsqrt
  ret
CODE$X87FULL:         ; returns with eight values on the x87 stack, ST0 = 2
  %rep 8
  fld1
  %endrep
  fadd st0, st0
  ret
CODE$LOSESRBP:        ; (value) -> value, returning with RBP set to it
  mov rax, [rsp+8]
  mov rbp, rax
  ret 8
CODE$SCRIBBLESABOVE:  ; zeroes 2 KiB above its return address, then returns -> 7 (if it can)
  pop rdx
  mov rdi, rsp
  mov ecx, 2048
  xor eax, eax
  rep stosb
  mov eax, 7
  jmp rdx
CODE$SPIN:            ; for ever
  jmp CODE$SPIN
CODE$JUMPTO:          ; (address) jumps there
  jmp [rsp+8]
CODE$X87SUM:          ; -> 1 + 2, added on the x87 stack
  fld1
  fld1
  fadd st0, st0
  faddp
  push rax
  fistp qword [rsp]
  pop rax
  ret
oddword: dw 0x0C7F
unmaskedword: dw 0x037E
)";

// 32-bit code below 4 GiB, where a far return into the 32-bit segment can
// reach it: the gates as a 32-bit program makes them (each would exit with
// status 7), then a jump to nowhere.
class LowCode {
 public:
  LowCode() {
    page_ = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (page_ == MAP_FAILED) {
      page_ = nullptr;
      return;
    }
    auto* p = static_cast<std::uint8_t*>(page_);
    const std::uint8_t exit7[] = {0xB8, 1, 0, 0, 0, 0xBB, 7, 0, 0, 0};  // mov eax, 1; mov ebx, 7
    const std::uint8_t gates[][4] = {{0xCD, 0x80}, {0x89, 0xE5, 0x0F, 0x34}, {0x0F, 0x05}};  // int 0x80; mov ebp, esp; sysenter; syscall
    const std::size_t lengths[] = {2, 4, 2};
    for (int i = 0; i < 3; ++i) {
      std::memcpy(p + 64 * i, exit7, sizeof exit7);
      std::memcpy(p + 64 * i + sizeof exit7, gates[i], lengths[i]);
    }
    const std::uint8_t jumpNowhere[] = {0xB8, 0x00, 0x10, 0, 0, 0xFF, 0xE0};  // mov eax, 0x1000; jmp eax
    std::memcpy(p + 192, jumpNowhere, sizeof jumpNowhere);
    const std::uint8_t loop[] = {0xEB, 0xFE};  // jmp $
    std::memcpy(p + 256, loop, sizeof loop);
    if (mprotect(page_, 4096, PROT_READ | PROT_EXEC) != 0) page_ = nullptr;
  }
  ~LowCode() {
    if (page_ != nullptr) munmap(page_, 4096);
  }
  bool Ok() const { return page_ != nullptr; }
  // 0: int 0x80, 1: sysenter, 2: syscall, 3: a jump to nowhere, 4: an endless loop.
  uintptr_t Entry(int i) const { return reinterpret_cast<uintptr_t>(page_) + 64 * i; }

 private:
  void* page_ = nullptr;
};

TEST(CodeCall, PassesSlotsFirstLowestAndRestoresTheStackItself) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  Code code(kRoutines);
  ASSERT_TRUE(code.Ok());
  uint64_t r = 0;
  ASSERT_TRUE(code.Call("CODE$DIGITS", {1, 2, 3}, r));
  EXPECT_EQ(r, 123u);
  ASSERT_TRUE(code.Call("CODE$KEEPARGS", {10, 4}, r));
  EXPECT_EQ(r, 6u);
  int instance[4];
  ASSERT_TRUE(code.Call("CODE$INSTANCE", {}, r, nullptr, true, instance));
  EXPECT_EQ(r, reinterpret_cast<uintptr_t>(instance));
  for (uint64_t n : {0, 1, 2, 3}) {
    ASSERT_TRUE(code.Call("CODE$STACKALIGN", {n, n, n}, r));
    EXPECT_EQ(r, 0u) << "RSP before the call is 16-aligned";
  }
  // The engine's frame does not rely on the RBP the code returns with (a slip
  // that overwrote its saved copy).
  for (const uint64_t rbp : {uint64_t{0}, uint64_t{0x100000000000}, reinterpret_cast<uint64_t>(&r)}) {
    ASSERT_TRUE(code.Call("CODE$LOSESRBP", {rbp}, r));
    EXPECT_EQ(r, rbp);
  }
  // The code runs on a stack of its own, whose top lies right above its
  // arguments: a stray write just past the code's frame (an array indexed
  // too far) faults in the code, far from the engine's frame, and the next
  // call runs as ever.
  for (bool loadControlWord : {true, false}) {
    TCodeFault fault;
    EXPECT_FALSE(code.Call("CODE$SCRIBBLESABOVE", {1, 2, 3}, r, &fault, loadControlWord));
    EXPECT_EQ(fault.Signal, SIGSEGV);
    EXPECT_EQ(fault.Kind, TCodeFaultKind::Fault);
    ASSERT_TRUE(code.Call("CODE$DIGITS", {1, 2, 3}, r));
    EXPECT_EQ(r, 123u);
  }
  // Values the compiler keeps in callee-saved registers survive.
  uint64_t sum = 0;
  for (uint64_t i = 0; i < 100; ++i) {
    ASSERT_TRUE(code.Call("CODE$CLOBBER", {}, r));
    sum += r + i;
  }
  EXPECT_EQ(sum, 700u + 4950u);
}

TEST(CodeCall, RunsWithTheCodeControlWordAndRestoresTheCallers) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  Code code(kRoutines);
  ASSERT_TRUE(code.Ok());
  const uint16_t saved = ControlWord();
  SetControlWord(0x037F);
  uint64_t loaded = 0, kept = 0;
  const bool ok1 = code.Call("CODE$CONTROLWORD", {}, loaded, nullptr, true);
  const uint16_t after = ControlWord();
  const bool ok2 = code.Call("CODE$CONTROLWORD", {}, kept, nullptr, false);
  SetControlWord(saved);
  ASSERT_TRUE(ok1 && ok2);
  EXPECT_EQ(loaded, kCodeFPUControlWord);
  EXPECT_EQ(after, 0x037F);
  EXPECT_EQ(kept, 0x037Fu);
}

// A control word the code sets is its own, whether or not the call loaded
// one (a voice call made by the mixer does not): the caller gets its own
// back, even with an exception the code unmasked left pending.
TEST(CodeCall, GivesTheCallerItsControlWordBack) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  Code code(kRoutines);
  ASSERT_TRUE(code.Ok());
  const uint16_t saved = ControlWord();
  for (const char* entry : {"CODE$SETCONTROLWORD", "CODE$PENDINGX87"}) {
    for (bool loadControlWord : {true, false}) {
      SetControlWord(0x037F);
      uint64_t r = 0;
      const bool ok = code.Call(entry, {}, r, nullptr, loadControlWord);
      const uint16_t after = ControlWord();
      asm volatile("fninit");
      SetControlWord(saved);
      EXPECT_TRUE(ok) << entry << loadControlWord;
      EXPECT_EQ(after, 0x037F) << entry << loadControlWord;
    }
  }
}

// Values the code leaves on the x87 register stack would make the next
// module's loads overflow into NaNs: every return gives the engine the stack
// empty, with a pending exception the code unmasked or not, and tells a
// caller that asks what the code left (a float result in ST0).
TEST(CodeCall, GivesTheEngineAnEmptyX87Stack) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  Code code(kRoutines);
  ASSERT_TRUE(code.Ok());
  const uint16_t saved = ControlWord();
  struct Left {
    const char* Entry;
    uint32_t Depth;
  } cases[] = {{"CODE$X87FULL", 8}, {"CODE$PENDINGX87", 1}, {"CODE$DIGITS", 0}};
  for (const Left& c : cases) {
    for (bool loadControlWord : {true, false}) {
      SCOPED_TRACE(std::string(c.Entry) + (loadControlWord ? " with" : " without") + " the code's control word");
      SetControlWord(0x037F);
      uint64_t r = 0;
      TCodeX87Result x87;
      x87.Depth = 99;
      ASSERT_TRUE(code.Call(c.Entry, {1, 2, 3}, r, nullptr, loadControlWord, nullptr, &x87));
      EXPECT_EQ(TagWord(), 0xFFFF) << "the x87 stack is empty";
      EXPECT_EQ(ControlWord(), 0x037F);
      EXPECT_EQ(x87.Depth, c.Depth);
      if (c.Depth == 8) {
        EXPECT_EQ(x87.Top, 2.0L);
      }
      ASSERT_TRUE(code.Call("CODE$X87SUM", {}, r, nullptr, loadControlWord));
      EXPECT_EQ(r, 3u);
      ASSERT_TRUE(code.Call(c.Entry, {1, 2, 3}, r, nullptr, loadControlWord));
      EXPECT_EQ(TagWord(), 0xFFFF) << "also when the caller does not ask";
    }
  }
  SetControlWord(saved);
}

// Alignment checking left on would turn the engine's next unaligned access
// into a fatal SIGBUS; a set direction flag would run its string copies
// backwards.
TEST(CodeCall, LeavesNoFlagsToTheEngine) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  Code code(kRoutines);
  ASSERT_TRUE(code.Ok());
  for (bool loadControlWord : {true, false}) {
    uint64_t r = 0;
    const bool ok = code.Call("CODE$SETFLAGS", {}, r, nullptr, loadControlWord);
    const uint64_t flags = Flags();
    asm volatile("pushfq; andl $~0x40400, (%%rsp); popfq" ::: "memory", "cc");
    ASSERT_TRUE(ok);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(flags & 0x40400, 0u) << loadControlWord;
  }
  // So would an SSE control word with other rounding or unmasked exceptions.
  const unsigned mxcsr = _mm_getcsr();
  for (bool loadControlWord : {true, false}) {
    uint64_t r = 0;
    const bool ok = code.Call("CODE$SETMXCSR", {}, r, nullptr, loadControlWord);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(mxcsr);
    ASSERT_TRUE(ok);
    EXPECT_EQ(after, mxcsr) << loadControlWord;
  }
}

struct FaultCase {
  const char* Entry;
  int Signal;  // 0: whichever the processor and kernel raise
  uintptr_t Argument = 0;
};

// Return instructions in a page that is not executable (the test's data).
alignas(64) std::uint8_t gDataPage[64] = {0xC3, 0xC3, 0xC3, 0xC3};

// Each call faults, and returns to the caller in the caller's own state:
// 64-bit mode (or nothing here would run), its control words, an empty x87
// stack, no trap, alignment-check or direction flag; and the next call works.
void ExpectRecovered(Code& code, const FaultCase& c, TCodeFault* faultOut = nullptr) {
  SCOPED_TRACE(c.Entry);
  const uint16_t saved = ControlWord();
  const unsigned mxcsr = _mm_getcsr();
  SetControlWord(0x037F);
  _mm_setcsr(0x9FC0);
  uint64_t r = 99;
  TCodeFault fault;
  const bool ok = code.Call(c.Entry, {c.Argument}, r, &fault);
  const uint16_t cwAfter = ControlWord();
  const uint16_t tags = TagWord();
  const unsigned mxcsrAfter = _mm_getcsr();
  const uint64_t flags = Flags();
  SetControlWord(saved);
  _mm_setcsr(mxcsr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r, 0u);
  if (c.Signal != 0) {
    EXPECT_EQ(fault.Signal, c.Signal);
  }
  EXPECT_NE(fault.Signal, 0);
  EXPECT_LT(fault.InstructionOffset, code.Image()->MemorySize);
  EXPECT_EQ(cwAfter, 0x037F);
  EXPECT_EQ(tags, 0xFFFF) << "the x87 stack is left empty";
  EXPECT_EQ(mxcsrAfter, 0x9FC0u);
  EXPECT_EQ(flags & 0x40500, 0u) << "the trap, alignment-check and direction flags are off";
  ASSERT_TRUE(code.Call("CODE$DIGITS", {4, 5, 6}, r));
  EXPECT_EQ(r, 456u);
  if (faultOut != nullptr) *faultOut = fault;
}

void ExpectFaultsRecovered(Code& code) {
  const uintptr_t data = reinterpret_cast<uintptr_t>(gDataPage);
  const FaultCase cases[] = {
      {"CODE$READNULL", SIGSEGV},     {"CODE$DIVIDEBYZERO", SIGFPE},     {"CODE$UNDEFINED", SIGILL},
      {"CODE$NONCANONICAL", SIGSEGV}, {"CODE$MISALIGNED", SIGBUS},       {"CODE$RECURSE", SIGSEGV},
      {"CODE$CALLNULL", SIGSEGV},     {"CODE$EXITSYSCALL", SIGSYS},      {"CODE$JUMPUNMAPPED", SIGSEGV},
      {"CODE$JUMPSTACK", SIGSEGV},    {"CODE$JUMPDATA", SIGSEGV, data},  {"CODE$JUMPFROMNOWHERE", SIGSEGV},
      {"CODE$INT3", SIGTRAP},         {"CODE$INT3LONG", SIGTRAP},        {"CODE$ICEBP", SIGTRAP},
      {"CODE$TRAPFLAG", SIGTRAP},     {"CODE$TRAPFLAGRETURN", SIGTRAP},  {"CODE$FARRETHERE", 0},
      {"CODE$FARRET32", 0, 0x1000}};
  // A fresh stack's pages take their time on a loaded machine: the deadline
  // must not come before the recursion's end.
  SetCodeCallDeadline(0);
  for (const FaultCase& c : cases) ExpectRecovered(code, c);
  SetCodeCallDeadline(kCodeCallDeadlineMilliseconds);
}

TEST(CodeFaults, ReturnToTheCallerWithTheCallersState) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  testsupport::GiveUpAfter guard(std::chrono::seconds(60), "ReturnToTheCallerWithTheCallersState");
  Code code(kRoutines);
  ASSERT_TRUE(code.Ok());
  ASSERT_TRUE(InstallCodeFaultHandlers());
  ExpectFaultsRecovered(code);
  TCodeFault fault;
  uint64_t r;
  ASSERT_FALSE(code.Call("CODE$READNULL", {}, r, &fault));
  EXPECT_EQ(fault.Address, 0u);
}

// A breakpoint (int3, int 3, icebp) or the trap flag stops the code like a
// fault; a trap that strikes once the code has returned (its last
// instruction set the flag) names no instruction of the code.
TEST(CodeFaults, BreakpointsAndTheTrapFlagStopTheCode) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  testsupport::GiveUpAfter guard(std::chrono::seconds(60), "BreakpointsAndTheTrapFlagStopTheCode");
  Code code(kRoutines);
  ASSERT_TRUE(code.Ok());
  ASSERT_TRUE(InstallCodeFaultHandlers());
  for (const char* entry : {"CODE$INT3", "CODE$INT3LONG", "CODE$ICEBP", "CODE$TRAPFLAG", "CODE$TRAPFLAGRETURN"}) {
    TCodeFault fault;
    ExpectRecovered(code, {entry, SIGTRAP}, &fault);
    EXPECT_EQ(fault.Kind, TCodeFaultKind::Trap) << entry;
    EXPECT_EQ(fault.OffsetKnown, std::string(entry) != "CODE$TRAPFLAGRETURN") << entry;
  }
}

// Code that switches the processor into 32-bit mode (a far return to the
// 32-bit code segment) is stopped, and the engine goes on in 64-bit mode,
// whatever the code does there: fault at an address it cannot reach, make a
// 32-bit system call (refused), or loop until its deadline. Where the
// processor or kernel refuses the far return itself, the return faults in
// the code's range instead: stopped all the same.
TEST(CodeFaults, CodeInThirtyTwoBitModeIsStoppedAndTheEngineKeepsItsMode) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  testsupport::GiveUpAfter guard(std::chrono::seconds(60), "CodeInThirtyTwoBitModeIsStoppedAndTheEngineKeepsItsMode");
  Code code(kRoutines);
  ASSERT_TRUE(code.Ok());
  ASSERT_TRUE(InstallCodeFaultHandlers());
  LowCode low;
  ASSERT_TRUE(low.Ok());
  const auto expectLeftOrRefused = [](const TCodeFault& fault) {
    if (fault.Kind == TCodeFaultKind::LeftLongMode) return;
    EXPECT_EQ(fault.Kind, TCodeFaultKind::Fault);
    EXPECT_TRUE(fault.OffsetKnown) << "refused at the far return";
  };
  TCodeFault fault;
  ExpectRecovered(code, {"CODE$FARRETHERE", 0}, &fault);
  expectLeftOrRefused(fault);
  ExpectRecovered(code, {"CODE$FARRET32", 0, 0x1000}, &fault);
  expectLeftOrRefused(fault);
  const bool thirtyTwoBitRuns = fault.Kind == TCodeFaultKind::LeftLongMode;
  std::printf("32-bit mode %s here\n", thirtyTwoBitRuns ? "was entered and left" : "could not be entered");
  // The gates from 32-bit code: a refused system call (what sysenter from
  // 64-bit code is on some processors) or a fault of the 32-bit code.
  for (int gate = 0; gate < 3; ++gate) {
    SCOPED_TRACE(gate);
    ExpectRecovered(code, {"CODE$FARRET32", 0, low.Entry(gate)}, &fault);
    std::printf("gate %d from 32-bit code: %s (signal %d)\n", gate, fault.SystemCall ? "refused system call" : "fault",
                fault.Signal);
    if (fault.SystemCall) {
      EXPECT_EQ(fault.Signal, SIGSYS);
    } else {
      expectLeftOrRefused(fault);
    }
  }
  ExpectRecovered(code, {"CODE$FARRET32", 0, low.Entry(3)}, &fault);
  if (thirtyTwoBitRuns) {
    EXPECT_EQ(fault.Kind, TCodeFaultKind::LeftLongMode);
  }
  // Stuck in a 32-bit loop outside the code's range: its deadline still ends it.
  MORVANDELISK_REQUIRE_CODE_DEADLINE();
  SetCodeCallDeadline(200);
  ExpectRecovered(code, {"CODE$FARRET32", 0, low.Entry(4)}, &fault);
  SetCodeCallDeadline(kCodeCallDeadlineMilliseconds);
  if (thirtyTwoBitRuns) {
    EXPECT_TRUE(fault.TimedOut);
  }
}

// Whether a far return really enters 32-bit mode, and whether sysenter from
// 64-bit code is a 32-bit system call, is the processor's and the kernel's
// choice. The handler is therefore also given the contexts those machines
// deliver, built by hand: a fault at a 32-bit address and a refused 32-bit
// system call, both in the 32-bit code segment with the trap,
// alignment-check and direction flags set. Either resumes at the recovery
// in the engine's own segments and flags, and disarms the call, so that
// the recovery can never be recovered again.
TEST(CodeFaults, RecoveryResumesInTheEnginesSegmentsWhateverTheContext) {
  ASSERT_TRUE(InstallCodeFaultHandlers());
  std::uint16_t engineCode = 0, engineStack = 0;
  asm volatile("mov %%cs, %0" : "=r"(engineCode));
  asm volatile("mov %%ss, %0" : "=r"(engineStack));
  constexpr greg_t kThirtyTwoBit = 0x23 | greg_t{0x2B} << 48;
  constexpr greg_t kFlags = 0x40500 | 0x202;
  const auto handle = [&](int signal, siginfo_t& info, ucontext_t& uc) {
    TCodeRecoveryPoint rp;
    rp.Frame = 0x7FFF0000;
    rp.CodeStart = 0x200000000000;
    rp.CodeEnd = rp.CodeStart + 0x10000;
    MorvandeliskCurrentRecoveryPoint = &rp;
    MorvandeliskCodeFaultHandler(signal, &info, &uc);
    MorvandeliskCurrentRecoveryPoint = nullptr;
    const greg_t* g = uc.uc_mcontext.gregs;
    EXPECT_EQ(g[REG_RIP], reinterpret_cast<greg_t>(&MorvandeliskCallCodeRecovered));
    EXPECT_EQ(g[REG_RBP], greg_t{0x7FFF0000});
    EXPECT_EQ(g[REG_RSP], greg_t{0x7FFF0000 - 80});
    EXPECT_EQ(g[REG_CSGSFS] & 0xFFFF, engineCode);
    EXPECT_EQ((static_cast<std::uint64_t>(g[REG_CSGSFS]) >> 48) & 0xFFFF, engineStack);
    EXPECT_EQ(g[REG_EFL] & 0x40500, 0) << "no trap, alignment-check or direction flag";
    EXPECT_EQ(g[REG_EFL] & 0x202, 0x202) << "the other flags stay";
    EXPECT_EQ(rp.Frame, 0u) << "disarmed";
    return rp.Fault;
  };
  {
    siginfo_t info{};
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    info.si_addr = reinterpret_cast<void*>(0x1000);
    ucontext_t uc{};
    uc.uc_mcontext.gregs[REG_RIP] = 0x1000;
    uc.uc_mcontext.gregs[REG_CSGSFS] = kThirtyTwoBit;
    uc.uc_mcontext.gregs[REG_EFL] = kFlags;
    const TCodeFault fault = handle(SIGSEGV, info, uc);
    EXPECT_EQ(fault.Kind, TCodeFaultKind::LeftLongMode);
    EXPECT_FALSE(fault.OffsetKnown);
  }
  {
    // sysenter where it is a real 32-bit call: the address reported is the
    // kernel's return point, not the code's.
    siginfo_t info{};
    info.si_signo = SIGSYS;
    info.si_code = 1;
    info.si_call_addr = reinterpret_cast<void*>(0xF7F00000);
    info.si_arch = AUDIT_ARCH_I386;
    ucontext_t uc{};
    uc.uc_mcontext.gregs[REG_RIP] = 0xF7F00000;
    uc.uc_mcontext.gregs[REG_CSGSFS] = kThirtyTwoBit;
    uc.uc_mcontext.gregs[REG_EFL] = kFlags;
    const TCodeFault fault = handle(SIGSYS, info, uc);
    EXPECT_TRUE(fault.SystemCall);
    EXPECT_FALSE(fault.OffsetKnown);
  }
}

// Code that jumps or calls where nothing can run (the engine never does
// while it runs compiled code) faults at that address, outside its image:
// the call reports the address; after a call the offset names the return
// address, after a jump nothing does.
TEST(CodeFaults, JumpsWhereNothingRunsAreRecovered) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  Code code(kRoutines);
  ASSERT_TRUE(code.Ok());
  ASSERT_TRUE(InstallCodeFaultHandlers());
  const auto offsetOf = [&](const char* entry) {
    return reinterpret_cast<uintptr_t>(code.Entry(entry)) - reinterpret_cast<uintptr_t>(code.Image()->Memory);
  };
  const uintptr_t data = reinterpret_cast<uintptr_t>(gDataPage);
  const uintptr_t onTheStack = 1;  // stands for "somewhere on the code's stack"
  struct JumpCase {
    const char* Entry;
    uintptr_t Address;
    uintptr_t Offset;
  };
  for (const JumpCase& c : {JumpCase{"CODE$JUMPUNMAPPED", 0x100000000000, 0}, JumpCase{"CODE$JUMPSTACK", onTheStack, 0},
                            JumpCase{"CODE$JUMPDATA", data, 0}, JumpCase{"CODE$JUMPFROMNOWHERE", 0x100000000000, 0},
                            JumpCase{"CODE$CALLNULL", 0, offsetOf("CODE$CALLNULL") + 4}}) {
    SCOPED_TRACE(c.Entry);
    uint64_t r = 99;
    TCodeFault fault;
    EXPECT_FALSE(code.Call(c.Entry, {data}, r, &fault));
    EXPECT_EQ(fault.Signal, SIGSEGV);
    EXPECT_FALSE(fault.SystemCall || fault.TimedOut);
    if (c.Address == onTheStack) {
      uintptr_t low = 0, top = 0;
      CodeStackOfThisThread(low, top);
      EXPECT_TRUE(fault.Address >= low && fault.Address < top) << "on the code's own stack";
    } else {
      EXPECT_EQ(fault.Address, c.Address);
    }
    EXPECT_EQ(fault.InstructionOffset, c.Offset);
    EXPECT_EQ(fault.OffsetKnown, c.Offset != 0) << "after a jump no instruction of the code is known";
    EXPECT_EQ(fault.Kind, TCodeFaultKind::JumpedAway);
    ASSERT_TRUE(code.Call("CODE$DIGITS", {1, 2, 3}, r));
    EXPECT_EQ(r, 123u);
  }
}

// The system-call trap refuses the call (the process does not end) and the
// call reports it at the calling instruction. The 32-bit gates are not there
// everywhere: a kernel without 32-bit system calls makes int 0x80 a
// general-protection fault (SIGSEGV); sysenter from 64-bit mode is undefined
// on some processors (SIGILL) and, on others, enters a kernel that has no
// 32-bit entry for it and faults on the way back (SIGSEGV). Those are
// recovered as faults, never as a system call; syscall itself is always
// there, so one real system call is refused on every machine.
TEST(CodeFaults, SystemCallsAreRefusedAndReported) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  testsupport::GiveUpAfter guard(std::chrono::seconds(60), "SystemCallsAreRefusedAndReported");
  Code code(kRoutines);
  ASSERT_TRUE(code.Ok());
  ASSERT_TRUE(InstallCodeFaultHandlers());
  struct SystemCallCase {
    const char* Entry;
    std::vector<int> OrFaults;  // the signals where the gate does not exist
    bool KnownOffset;
  };
  const SystemCallCase cases[] = {{"CODE$EXITSYSCALL", {}, true},
                                  {"CODE$EXITINT80", {SIGSEGV}, true},
                                  {"CODE$EXITSYSENTER", {SIGILL, SIGSEGV}, false}};
  for (const SystemCallCase& c : cases) {
    SCOPED_TRACE(c.Entry);
    uint64_t r = 99;
    TCodeFault fault;
    EXPECT_FALSE(code.Call(c.Entry, {}, r, &fault));
    std::printf("%s: %s (signal %d)\n", c.Entry, fault.SystemCall ? "refused system call" : "fault", fault.Signal);
    if (std::find(c.OrFaults.begin(), c.OrFaults.end(), fault.Signal) != c.OrFaults.end()) {
      EXPECT_FALSE(fault.SystemCall);
      EXPECT_FALSE(fault.TimedOut);
    } else {
      EXPECT_EQ(fault.Signal, SIGSYS);
      EXPECT_TRUE(fault.SystemCall);
      EXPECT_FALSE(fault.TimedOut);
      if (c.KnownOffset) {
        // Two five-byte moves, then the calling instruction.
        const uintptr_t entryOffset =
            reinterpret_cast<uintptr_t>(code.Entry(c.Entry)) - reinterpret_cast<uintptr_t>(code.Image()->Memory);
        EXPECT_EQ(fault.InstructionOffset, entryOffset + 10);
        EXPECT_TRUE(fault.OffsetKnown);
      }
    }
    ASSERT_TRUE(code.Call("CODE$DIGITS", {1, 2, 3}, r));
    EXPECT_EQ(r, 123u);
  }
}

// The code range holds compiled code alone: a call whose code jumps into
// another image is still the call's, interrupted at its deadline there and
// recovered from its faults there.
TEST(CodeFaults, InAnotherImageAreTheCallsToo) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  MORVANDELISK_REQUIRE_CODE_DEADLINE();
  testsupport::GiveUpAfter guard(std::chrono::seconds(60), "InAnotherImageAreTheCallsToo");
  Code jumper(kRoutines), other(kRoutines);
  ASSERT_TRUE(jumper.Ok() && other.Ok());
  uint64_t r = 0;
  TCodeFault fault;
  ASSERT_FALSE(jumper.Call("CODE$JUMPTO", {reinterpret_cast<uintptr_t>(other.Entry("CODE$READNULL"))}, r, &fault));
  EXPECT_EQ(fault.Signal, SIGSEGV);
  EXPECT_FALSE(fault.OffsetKnown) << "not an instruction of the call's image";
  SetCodeCallDeadline(100);
  fault = {};
  EXPECT_FALSE(jumper.Call("CODE$JUMPTO", {reinterpret_cast<uintptr_t>(other.Entry("CODE$SPIN"))}, r, &fault));
  SetCodeCallDeadline(kCodeCallDeadlineMilliseconds);
  EXPECT_TRUE(fault.TimedOut);
  ASSERT_TRUE(jumper.Call("CODE$DIGITS", {1, 2, 3}, r));
  EXPECT_EQ(r, 123u);
}

TEST(CodeFaults, AreRecoveredOnOtherThreadsToo) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  testsupport::GiveUpAfter guard(std::chrono::seconds(60), "AreRecoveredOnOtherThreadsToo");
  Code code(kRoutines);
  ASSERT_TRUE(code.Ok());
  for (int round = 0; round < 2; ++round) {
    platform::Thread worker;
    ASSERT_TRUE(worker.Start([&] { ExpectFaultsRecovered(code); }));
    worker.Join();
  }
}

void ForeignHandler(int, siginfo_t*, void*) { _exit(42); }

// 42 for an instruction fetch at the unmapped address the routines use,
// 43 for any other fault.
void ForeignFetchHandler(int, siginfo_t* info, void* context) {
  const auto pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  _exit(pc == 0x100000000000 && reinterpret_cast<uintptr_t>(info->si_addr) == pc ? 42 : 43);
}

void InstallForeignThenOurs(void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGSEGV, SIGFPE}) sigaction(s, &action, nullptr);
  InstallCodeFaultHandlers();
}

// A fault outside compiled code, or a signal sent to the process, is not
// compiled code's: it goes to the handler installed before ours.
TEST(CodeFaultsDeathTest, OthersReachThePreviousHandler) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallForeignThenOurs(ForeignHandler);
        Code code(kRoutines);
        uint64_t r;
        // Compiled code faults and is recovered, and so does code of another
        // image than the call's (the code range holds compiled code alone,
        // and the call's code may have jumped there) ...
        if (code.Call("CODE$READNULL", {}, r)) _exit(1);
        if (CallCompiledCode(code.Entry("CODE$READNULL"), nullptr, nullptr, 0, code.Image()->Memory, 1, true, r)) {
          _exit(3);
        }
        // ... but a fault anywhere else is not.
        raise(SIGSEGV);
        _exit(2);
      },
      testing::ExitedWithCode(42), "");
  EXPECT_EXIT(
      {
        InstallForeignThenOurs(ForeignHandler);
        raise(SIGFPE);
        _exit(2);
      },
      testing::ExitedWithCode(42), "");
}

// Once a fault has been recovered the call is disarmed: a fault on the way
// back (here handed to the handler by hand) goes to the previous handler
// instead of being recovered again and again.
TEST(CodeFaultsDeathTest, AFaultAfterTheRecoveryIsNotRecoveredAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallForeignThenOurs(ForeignHandler);
        TCodeRecoveryPoint rp;
        rp.Frame = 0x7FFF0000;
        rp.CodeStart = 0x200000000000;
        rp.CodeEnd = rp.CodeStart + 0x10000;
        MorvandeliskCurrentRecoveryPoint = &rp;
        siginfo_t info{};
        info.si_signo = SIGSEGV;
        info.si_code = SEGV_MAPERR;
        ucontext_t uc{};
        uc.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(rp.CodeStart + 4);
        MorvandeliskCodeFaultHandler(SIGSEGV, &info, &uc);
        if (rp.Frame != 0 || uc.uc_mcontext.gregs[REG_RIP] != reinterpret_cast<greg_t>(&MorvandeliskCallCodeRecovered))
          _exit(1);
        uc.uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(&MorvandeliskCallCodeRecovered);
        MorvandeliskCodeFaultHandler(SIGSEGV, &info, &uc);
        _exit(2);
      },
      testing::ExitedWithCode(42), "");
}

// An instruction fetch where nothing runs is compiled code's only while the
// thread runs that code: in the engine, also right after a call whose code
// tried to make a host function return there, it stays the engine's own
// fault.
TEST(CodeFaultsDeathTest, AJumpWhereNothingRunsOutsideCompiledCodeIsNotOurs) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallForeignThenOurs(ForeignFetchHandler);
        volatile uintptr_t nowhere = 0x100000000000;
        reinterpret_cast<void (*)()>(nowhere)();
        _exit(2);
      },
      testing::ExitedWithCode(42), "");
  EXPECT_EXIT(
      {
        InstallForeignThenOurs(ForeignFetchHandler);
        Code code(kRoutines);
        uint64_t r;
        // Compiled code's own jump is recovered, and its try to make a host
        // function return nowhere only writes its own stack (host
        // functions run on the thread's) ...
        if (code.Call("CODE$JUMPUNMAPPED", {}, r)) _exit(1);
        const uint8_t copyMemoryId = CodeSymbolId("CODE$FUNCTION$HOSTCOPYMEMORY");
        if (!code.Call("CODE$HOSTRETURNSNOWHERE", {reinterpret_cast<uintptr_t>(HostFunctionStub(copyMemoryId))}, r)) {
          _exit(3);
        }
        // ... the engine's jump after it is not.
        volatile uintptr_t nowhere = 0x100000000000;
        reinterpret_cast<void (*)()>(nowhere)();
        _exit(2);
      },
      testing::ExitedWithCode(42), "");
}

TEST(CodeFaultsDeathTest, WithoutAPreviousHandlerTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Whatever handled SIGSEGV before us (AddressSanitizer's report, or the
  // default action) still ends the process for a fault in the engine.
  EXPECT_DEATH(
      {
        InstallCodeFaultHandlers();
        raise(SIGSEGV);
        _exit(0);
      },
      "");
  EXPECT_DEATH(
      {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGILL, &dfl, nullptr);
        InstallCodeFaultHandlers();
        raise(SIGILL);
        _exit(0);
      },
      "");
  // A SIGSYS that is not the trap's answer to compiled code (here one sent
  // to the process) keeps its default action too.
  EXPECT_EXIT(
      {
        InstallCodeFaultHandlers();
        raise(SIGSYS);
        _exit(0);
      },
      testing::KilledBySignal(SIGSYS), "");
  // Nor is a SIGTRAP sent to the process swallowed, nor a breakpoint in the
  // engine.
  EXPECT_EXIT(
      {
        InstallCodeFaultHandlers();
        raise(SIGTRAP);
        _exit(0);
      },
      testing::KilledBySignal(SIGTRAP), "");
  EXPECT_EXIT(
      {
        InstallCodeFaultHandlers();
        asm volatile("int3");
        _exit(0);
      },
      testing::KilledBySignal(SIGTRAP), "");
}

}  // namespace
