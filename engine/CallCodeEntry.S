// The one routine through which the engine enters compiled code.
//
// uint64_t MorvandeliskCallCode(const void* entry,        rdi
//                               void* instanceData,       rsi
//                               const uint64_t* args,     rdx
//                               uint64_t argCount,        rcx
//                               TCodeRecoveryPoint* rp,   r8
//                               uint64_t flags)           r9
//
// flags: MORVANDELISK_CALL_LOAD_CONTROL_WORD, MORVANDELISK_CALL_REPORT_X87
// (CodeCallLayout.h).
//
// Compiled code takes its arguments as 8-byte stack slots, the first at the
// lowest address, finds its instance data in RSI, and may or may not remove
// its arguments: the routine puts RSP back itself. Callee-saved registers of
// the SysV ABI are saved here, so compiled code that breaks the rule on RBX
// or R12-R15 still returns cleanly.
//
// Frame (RBP = frame base, kept in rp->Frame while the call is armed):
//   [rbp-8 .. rbp-40]  rbx, r12, r13, r14, r15
//   [rbp-48]           rp
//   [rbp-56]           flags
//   [rbp-64]           caller's x87 control word (2 bytes)
//   [rbp-60]           caller's MXCSR
//   [rbp-68]           the MXCSR compiled code returned with
//   [rbp-72]           the control word compiled code runs with
// The arguments and everything the code pushes lie on the code's own stack
// (rp->CodeStackTop down), not below this frame. The signal handler of
// CodeCall.cpp resumes a faulting call at MorvandeliskCallCodeRecovered with
// RBP = rp->Frame and RSP = RBP - 80; the host function stubs find the
// caller's control words in the frame and run their C++ on the thread's
// stack from RBP - 80 down. The offsets they share are in CodeCallLayout.h.

.intel_syntax noprefix
#include "engine/CodeCallLayout.h"
#include "engine/CodeControlWords.inc"
.text

.globl MorvandeliskCallCode
.hidden MorvandeliskCallCode
.type MorvandeliskCallCode, @function
.p2align 4
MorvandeliskCallCode:
  .cfi_startproc
  push rbp
  .cfi_def_cfa_offset 16
  .cfi_offset rbp, -16
  mov rbp, rsp
  .cfi_def_cfa_register rbp
  push rbx
  push r12
  push r13
  push r14
  push r15
  .cfi_offset rbx, -24
  .cfi_offset r12, -32
  .cfi_offset r13, -40
  .cfi_offset r14, -48
  .cfi_offset r15, -56
  sub rsp, 40
  mov [rbp-48], r8
  mov [rbp-56], r9
  fnstcw word ptr [rbp-64]
  stmxcsr dword ptr [rbp-60]
  test r9, MORVANDELISK_CALL_LOAD_CONTROL_WORD
  jz 1f
  mov word ptr [rbp-72], 0x027F
  fldcw word ptr [rbp-72]
1:
  // The code runs on a stack of its own (CodeMemory.h), its arguments flush
  // against the inaccessible pages above its top: a local array written
  // past either end faults in the code, never reaching this frame, the
  // recovery point or anything else of the engine's on the thread's stack.
  // The top is 16-aligned; with an odd number of slots one pad keeps the
  // callee's stack aligned as the SysV ABI would have it.
  mov rsp, [r8 + MORVANDELISK_RP_CODE_STACK_TOP]
  test rcx, 1
  jz 2f
  sub rsp, 8
2:
  test rcx, rcx
  jz 4f
3:
  push qword ptr [rdx + rcx*8 - 8]
  dec rcx
  jnz 3b
4:
  mov r11, rdi
  // Armed: from here a fault in the code's range returns through the frame.
  mov [r8 + MORVANDELISK_RP_FRAME], rbp
  call r11
  // RBP is the code's to have changed (a slip that overwrote its saved copy
  // on the stack): the frame comes from the recovery point, which names it
  // while the call is armed.
  mov r11, qword ptr MorvandeliskCurrentRecoveryPoint@gottpoff[rip]
  mov r11, qword ptr fs:[r11]
  mov rbp, [r11 + MORVANDELISK_RP_FRAME]
  lea rsp, [rbp - MORVANDELISK_CALL_FRAME_SIZE]
  cld
  // Alignment checking left on by the code would make the engine's next
  // unaligned access a fatal SIGBUS. POPFQ is slow: only when it is on.
  pushfq
  btr dword ptr [rsp], 18
  jnc 6f
  popfq
  jmp 7f
6:
  lea rsp, [rbp - MORVANDELISK_CALL_FRAME_SIZE]
7:
  // Values the code left on the x87 register stack would make the next
  // module's loads overflow into NaNs (one instrument's slip silencing
  // another): the stack goes back empty, after FXSAVE (which, unlike the
  // rest, ignores pending exceptions) has taken it for a caller that asked.
  // A pending exception the code unmasked would make EMMS raise it.
  test byte ptr [rbp-56], MORVANDELISK_CALL_REPORT_X87
  jz 8f
  sub rsp, 512
  fxsave [rsp]
  mov r8, [rbp-48]
  movzx ecx, byte ptr [rsp+4]  // the abridged tag word: a bit per register in use
  xor edx, edx
9:
  test ecx, ecx
  jz 10f
  lea r10d, [rcx-1]
  and ecx, r10d
  inc edx
  jmp 9b
10:
  mov [r8 + MORVANDELISK_RP_X87_DEPTH], edx
  mov rcx, [rsp+32]
  mov [r8 + MORVANDELISK_RP_X87_TOP], rcx
  mov cx, [rsp+40]
  mov [r8 + MORVANDELISK_RP_X87_TOP + 8], cx
  add rsp, 512
8:
  fnclex
  emms
  // So would control words with other rounding or unmasked exceptions: the
  // caller's come back, whether or not the call loaded the x87 one (a voice
  // that sets its own must not leave it to the mixer).
  stmxcsr dword ptr [rbp-68]
  fnstcw word ptr [rbp-72]
  LOADCONTROLWORDS [rbp-60], [rbp-64], [rbp-68], [rbp-72]
  jmp 5f

.globl MorvandeliskCallCodeRecovered
.hidden MorvandeliskCallCodeRecovered
MorvandeliskCallCodeRecovered:
  // Whatever the code left on the x87 stack or in the control registers is
  // dropped; the caller's settings come back.
  cld
  fninit
  fldcw word ptr [rbp-64]
  ldmxcsr dword ptr [rbp-60]
  xor eax, eax
5:
  mov r8, [rbp-48]
  mov qword ptr [r8 + MORVANDELISK_RP_FRAME], 0
  lea rsp, [rbp-40]
  pop r15
  pop r14
  pop r13
  pop r12
  pop rbx
  pop rbp
  .cfi_def_cfa rsp, 8
  ret
  .cfi_endproc
.size MorvandeliskCallCode, .-MorvandeliskCallCode

// The signal handler's first instructions. Code that turned on alignment
// checking (EFLAGS.AC) raises SIGBUS at an unaligned access, and the kernel
// delivers the signal with AC still set: the handler would fault again at
// its first unaligned access. AC goes off here, before any C++ runs.
.globl MorvandeliskCodeFaultEntry
.hidden MorvandeliskCodeFaultEntry
.type MorvandeliskCodeFaultEntry, @function
.p2align 4
MorvandeliskCodeFaultEntry:
  .cfi_startproc
  pushfq
  .cfi_adjust_cfa_offset 8
  and dword ptr [rsp], ~0x40000
  popfq
  .cfi_adjust_cfa_offset -8
  jmp MorvandeliskCodeFaultHandler
  .cfi_endproc
.size MorvandeliskCodeFaultEntry, .-MorvandeliskCodeFaultEntry

// Memory routines of the host functions that compiled code hands its own
// pointers to. They lie in the guarded section: a fault here while a host
// function runs for compiled code is that code's fault (CodeCall.cpp), so
// they must touch nothing but the memory they were given.

.section morvandelisk_guarded,"ax",@progbits

// void MorvandeliskGuardedCopy(void* destination, const void* source, size_t n)
// As memmove: a destination that overlaps the source from above is copied
// from the end.
.globl MorvandeliskGuardedCopy
.hidden MorvandeliskGuardedCopy
.type MorvandeliskGuardedCopy, @function
.p2align 4
MorvandeliskGuardedCopy:
  .cfi_startproc
  mov rcx, rdx
  mov rax, rdi
  sub rax, rsi
  cmp rax, rdx
  jb 1f
  rep movsb
  ret
1:
  lea rsi, [rsi+rdx-1]
  lea rdi, [rdi+rdx-1]
  std
  rep movsb
  cld
  ret
  .cfi_endproc
.size MorvandeliskGuardedCopy, .-MorvandeliskGuardedCopy

// void MorvandeliskGuardedZero(void* destination, size_t n)
.globl MorvandeliskGuardedZero
.hidden MorvandeliskGuardedZero
.type MorvandeliskGuardedZero, @function
.p2align 4
MorvandeliskGuardedZero:
  .cfi_startproc
  mov rcx, rsi
  xor eax, eax
  rep stosb
  ret
  .cfi_endproc
.size MorvandeliskGuardedZero, .-MorvandeliskGuardedZero

.section .note.GNU-stack,"",@progbits
