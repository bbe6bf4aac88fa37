// Offsets shared by the routines that move between the engine and compiled
// code (CallCodeEntry.S, HostFunctionStubs.S) and the C++ side of the code
// host (CodeCall.cpp, which checks each against the records it names). Plain
// macros: the assembly files include this through the C preprocessor.
#pragma once

// TCodeRecoveryPoint (CodeCall.h).
#define MORVANDELISK_RP_FRAME 0         // the call's frame base while armed, else 0
#define MORVANDELISK_RP_HOST_FRAME 8    // the frame a host function's stub disarmed
#define MORVANDELISK_RP_HOST_STACK 16   // the code's RSP when it called that host function
#define MORVANDELISK_RP_STACK_LIMIT 24  // the lowest RSP a host function may be entered with
#define MORVANDELISK_RP_HEADER 32       // the instance header host functions are given
#define MORVANDELISK_RP_CODE_STACK_TOP 64  // where the code's stack starts for this call
#define MORVANDELISK_RP_X87_DEPTH 72    // x87 registers in use at the return (dword)
#define MORVANDELISK_RP_X87_TOP 76      // ST0 at the return (ten bytes)
#define MORVANDELISK_RP_FAULT_SIGNAL 88  // Fault.Signal (dword): nonzero ends the call

// MorvandeliskCallCode's frame (CallCodeEntry.S), below its frame base.
#define MORVANDELISK_CALL_FRAME_SIZE 80     // bytes between the frame base and RSP
#define MORVANDELISK_CALL_ENGINE_MXCSR 60   // the caller's MXCSR (dword) at [frame - 60]
#define MORVANDELISK_CALL_ENGINE_FPUCW 64   // the caller's x87 control word (word) at [frame - 64]

// MorvandeliskCallCode's last argument.
#define MORVANDELISK_CALL_LOAD_CONTROL_WORD 1  // run the code with its x87 control word
#define MORVANDELISK_CALL_REPORT_X87 2         // report the x87 stack the code returns with
