// Entry stubs of the host functions: compiled code's convention on one side,
// the SysV ABI on the other.
//
// On entry: [rsp] return address, [rsp+8] the first argument slot, [rsp+16]
// the second, ...; RSI is the code's (it points at the instance data when
// the code keeps the rule, but nothing here relies on that). The stub passes
// the instance header of the call the code runs in (CodeCall.h: the one the
// engine wrote when it made the call) in RDI and the slots in RSI, RDX, RCX
// and R8, calls the implementation with RSP 16-aligned, moves a float result
// from XMM0 to ST0, clears the direction flag for the C++ side, restores RSI
// (compiled code relies on it; the SysV ABI does not keep it) and removes its
// argument slots (RET 8 x n). RBP, RBX and R12-R15 are kept by the
// implementation itself.
//
// Inside a call the code runs on a stack of its own (CodeMemory.h); the
// host function runs on the thread's stack, right below the call's frame
// (CallCodeEntry.S), where nothing of the engine's lies: the room the code
// left on its own stack does not matter to it, and nothing the stub or the
// host function keeps lies where the code, or a range it hands over, can
// reach. Before it switches, the stub makes sure the thread's stack has
// the room a host function needs (kHostFunctionStack, CodeCall.h): calls
// nested through host functions that deep are stopped from the call's
// frame as a runaway recursion is (MorvandeliskHostStackExhausted). The
// arguments are read from the code's stack while the call is still armed:
// a fault there (the code moved RSP somewhere it cannot read) is the code's.
//
// While the implementation runs, the thread is in the engine, not in
// compiled code: the stub disarms the thread's recovery point (CodeCall.h)
// and arms it again afterwards, so that a fault in a host function stays
// fatal, as a fault anywhere in the engine does, even one whose address
// alone could be compiled code's (an instruction fetch at an address that
// cannot run).
//
// While it runs, the recovery point's HostFrame keeps the frame it was armed
// with and HostStack the code's RSP: a fault of the guarded memory routines
// on the code's memory, a host function's refusal of what the code handed
// it, and a deadline that passed meanwhile end the call into the code from
// there (CodeCall.h).
//
// Frame, on the thread's stack: [rbp] the code's RBP, [rbp-8] its RSP,
// [rbp-16] its RSI, [rbp-24] the recovery point (0: none), [rbp-32] the
// frame it was armed with, [rbp-40] the code's RFLAGS, [rbp-44] its MXCSR,
// [rbp-48] its x87 control word, [rbp-56] on the argument slots. The call's
// frame (CallCodeEntry.S) holds the engine's MXCSR and x87 control word
// (CodeCallLayout.h). Outside a call (a test calling a stub directly) the
// stub stays on the stack it was called on.

.intel_syntax noprefix
#include "engine/CodeCallLayout.h"
#include "engine/CodeControlWords.inc"
// A section of their own: until a stub has disarmed the call, what it
// touches is the code's (its stack, its flags), and so is a fault there.
.section morvandelisk_stubs,"ax",@progbits

// The section's first byte: CodeCall.cpp names the section's bounds through
// it, which also makes every program that calls compiled code link this
// object, whether or not it names a host function.
.globl MorvandeliskHostStubsAnchor
.hidden MorvandeliskHostStubsAnchor
MorvandeliskHostStubsAnchor:

#define RP_FRAME MORVANDELISK_RP_FRAME
#define RP_HOST_FRAME MORVANDELISK_RP_HOST_FRAME
#define ENGINE_MXCSR (-MORVANDELISK_CALL_ENGINE_MXCSR)
#define ENGINE_FPUCW (-MORVANDELISK_CALL_ENGINE_FPUCW)

// name: the stub's symbol; impl: the C++ function; slots: argument count;
// float: 1 when the result is a float.
.macro HOSTSTUB name, impl, slots, float
.globl \name
.hidden \name
.type \name, @function
.p2align 4
\name:
  .cfi_startproc
  mov r11, rsp
  .cfi_def_cfa r11, 8
  mov rax, qword ptr MorvandeliskCurrentRecoveryPoint@gottpoff[rip]
  mov rax, qword ptr fs:[rax]
  xor ecx, ecx
  test rax, rax
  jz 1f
  mov rcx, [rax + RP_FRAME]
  test rcx, rcx
  jz 12f
  // The thread's stack from right below the call's frame, when it has room.
  lea rdx, [rcx - MORVANDELISK_CALL_FRAME_SIZE]
  cmp rdx, [rax + MORVANDELISK_RP_STACK_LIMIT]
  jb 11f
  mov rsp, rdx
  jmp 1f
12:
  xor eax, eax
1:
  push rbp
  mov rbp, rsp
  push r11
  // From here the frame names the code's RSP, wherever the stub runs: the
  // canonical frame address is [rbp-8] + 8, the code's RBP is at [rbp].
  .cfi_escape 0x0f, 5, 0x76, 0x78, 0x06, 0x23, 0x08
  .cfi_escape 0x10, 6, 2, 0x76, 0x00
  push rsi
  push rax
  push rcx
  // The C++ side runs in the engine's execution state, the code gets its own
  // back on return: alignment checking the code turned on would make the
  // C++ side's first unaligned access a fatal SIGBUS, and exceptions it
  // unmasked in MXCSR or the x87 control word a fatal SIGFPE. The engine's
  // control words are the ones the call saved in its frame.
  pushfq
  sub rsp, 8
.if \slots >= 1
  push qword ptr [r11+8]
.endif
.if \slots >= 2
  push qword ptr [r11+16]
.endif
.if \slots >= 3
  push qword ptr [r11+24]
.endif
.if \slots >= 4
  push qword ptr [r11+32]
.endif
  test rax, rax
  jz 2f
  mov [rax + RP_HOST_FRAME], rcx
  mov qword ptr [rax + RP_FRAME], 0
  mov [rax + MORVANDELISK_RP_HOST_STACK], r11
2:
  stmxcsr dword ptr [rbp-44]
  fnstcw word ptr [rbp-48]
  test dword ptr [rbp-40], 0x40000
  jz 3f
  push qword ptr [rbp-40]
  and dword ptr [rsp], ~0x40000
  popfq
3:
  // The SysV ABI requires the direction flag clear at every call, and inline
  // assembly in Orvel code may have left it set: libc's block moves would
  // then run backwards through memory.
  cld
  test rcx, rcx
  jz 4f
  LOADCONTROLWORDS [rcx+ENGINE_MXCSR], [rcx+ENGINE_FPUCW], [rbp-44], [rbp-48]
4:
.if \slots >= 1
  mov rsi, [rbp-56]
.endif
.if \slots >= 2
  mov rdx, [rbp-64]
.endif
.if \slots >= 3
  mov rcx, [rbp-72]
.endif
.if \slots >= 4
  mov r8, [rbp-80]
.endif
  and rsp, -16
  sub rsp, 16
  xor edi, edi
  mov rax, [rbp-24]
  test rax, rax
  jz 6f
  lea rdi, [rax + MORVANDELISK_RP_HEADER]
6:
  call \impl@PLT
  // A host function that refused what the code handed it has recorded a
  // fault (StopCodeFromHostFunction), and so has the watchdog when the
  // call's deadline passed while it ran: the call into the code ends here.
  mov rcx, [rbp-24]
  test rcx, rcx
  jz 5f
  cmp dword ptr [rcx + MORVANDELISK_RP_FAULT_SIGNAL], 0
  jne 9f
5:
.if \float
  movss dword ptr [rsp], xmm0
  fld dword ptr [rsp]
.endif
  mov rcx, [rbp-32]
  test rcx, rcx
  jz 7f
  LOADCONTROLWORDS [rbp-44], [rbp-48], [rcx+ENGINE_MXCSR], [rcx+ENGINE_FPUCW]
7:
  test dword ptr [rbp-40], 0x40000
  jz 8f
  pushfq
  or dword ptr [rsp], 0x40000
  popfq
8:
  mov rcx, [rbp-24]
  test rcx, rcx
  jz 10f
  mov rdx, [rbp-32]
  mov [rcx + RP_FRAME], rdx
  mov qword ptr [rcx + RP_HOST_FRAME], 0
10:
  mov rsi, [rbp-16]
  mov r11, [rbp-8]
  mov rbp, [rbp]
  mov rsp, r11
  .cfi_def_cfa rsp, 8
  .cfi_restore rbp
.if \slots
  ret 8 * \slots
.else
  ret
.endif
9:
  // The call's recovery takes it from its frame, as after a fault.
  mov rdx, [rbp-32]
  test rdx, rdx
  jz 5b
  mov qword ptr [rcx + RP_HOST_FRAME], 0
  mov rbp, rdx
  lea rsp, [rbp - MORVANDELISK_CALL_FRAME_SIZE]
  jmp MorvandeliskCallCodeRecovered
11:
  // Nothing of the code's stack is needed any more: from the call's frame
  // the helper records the stop, and the call returns as after a fault.
  // The helper gets the engine's flags; the recovery its control words.
  mov rdi, rax
  mov rsi, r11
  mov rbp, rcx
  lea rsp, [rbp - MORVANDELISK_CALL_FRAME_SIZE]
  cld
  pushfq
  and dword ptr [rsp], ~0x40000
  popfq
  call MorvandeliskHostStackExhausted
  jmp MorvandeliskCallCodeRecovered
  .cfi_endproc
.size \name, .-\name
.endm

HOSTSTUB MorvandeliskHostGetSampleRate, HostGetSampleRate, 0, 0
HOSTSTUB MorvandeliskHostGetValue, HostGetValue, 1, 0
HOSTSTUB MorvandeliskHostSetValue, HostSetValue, 2, 0
HOSTSTUB MorvandeliskHostGetChannelValue, HostGetChannelValue, 2, 0
HOSTSTUB MorvandeliskHostSetChannelValue, HostSetChannelValue, 3, 0
HOSTSTUB MorvandeliskHostKillDenormal, HostKillDenormal, 1, 0
HOSTSTUB MorvandeliskHostDenormalKill, HostDenormalKill, 1, 1
HOSTSTUB MorvandeliskHostRandom, HostRandom, 0, 1
HOSTSTUB MorvandeliskHostGetMemory, HostGetMemory, 1, 0
HOSTSTUB MorvandeliskHostFreeMemory, HostFreeMemory, 1, 0
HOSTSTUB MorvandeliskHostZeroMemory, HostZeroMemory, 2, 0
HOSTSTUB MorvandeliskHostCopyMemory, HostCopyMemory, 3, 0
HOSTSTUB MorvandeliskHostGetSampleData, HostGetSampleData, 1, 0
HOSTSTUB MorvandeliskHostGetSampleSize, HostGetSampleSize, 1, 0
HOSTSTUB MorvandeliskHostDebugInt, HostDebugInt, 1, 0
HOSTSTUB MorvandeliskHostDebugFloat, HostDebugFloat, 1, 0
HOSTSTUB MorvandeliskHostGetChannelData, HostGetChannelData, 1, 0
HOSTSTUB MorvandeliskHostGetCurrentChannelData, HostGetCurrentChannelData, 0, 0
HOSTSTUB MorvandeliskHostGetCurrentMasterChannelData, HostGetCurrentMasterChannelData, 0, 0
HOSTSTUB MorvandeliskHostFFT, HostFFT, 4, 0

.section .note.GNU-stack,"",@progbits
