// The twenty functions compiled code calls in the engine (ids 192 to 211,
// imported as "CODE$FUNCTION$HOST..."). Compiled code reaches each through an
// assembly stub (HostFunctionStubs.S) that takes its convention (8-byte stack
// slots pushed last first, RSI = instance data, the callee removes the slots,
// float results in ST0) and calls the C++ implementation below under the
// SysV ABI with the instance header as first argument. Every argument slot
// arrives whole; the functions take from it what its type needs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/BoundedQueue.h"
#include "engine/CodeData.h"

namespace morvandelisk {

// The address compiled code calls for host function id (192 to 211); nullptr
// for any other id.
void* HostFunctionStub(std::uint8_t Id);

// Debug output of compiled code, for the main window's debug log: message
// 1026 carries an integer, 1027 a float's bit pattern. Real-time threads
// produce them, so they wait in a bounded lock-free queue; when the user
// interface falls behind, further values are dropped and counted.
inline constexpr std::uint32_t kDebugIntMessage = 1026;    // WM_USER + 2
inline constexpr std::uint32_t kDebugFloatMessage = 1027;  // WM_USER + 3

struct TCodeDebugMessage {
  std::uint32_t Message;
  std::uint32_t WParam;
};

using TCodeDebugQueue = TBoundedQueue<TCodeDebugMessage, 4096>;
TCodeDebugQueue& CodeDebugMessages();

// HostGetMemory hands a module (the code of one instrument, the global code)
// blocks of at most kHostMemoryPerModule bytes in all, and all the modules
// of a song at most kHostMemoryPerSong, each block charged with
// kHostMemoryBlockOverhead more for the allocator's and the host's
// bookkeeping, and each slab of small blocks counted at least
// kCodeHeapSlabCharge (CodeMemory.h); past either, it returns nil as when
// the memory cannot be had. A song needs a small fraction of it; endless
// allocation stops there. A request within the module's share succeeds
// while the system has the memory; every nil but one past the module's own
// share (the song's share taken by its other modules, the address space or
// a mapping the system refused) is told, once for each module, song and
// reason (CodeModules.h: TCodeFaultKind::NoHeapMemory).
inline constexpr std::size_t kHostMemoryPerModule = std::size_t{256} << 20;
inline constexpr std::size_t kHostMemoryPerSong = std::size_t{1} << 30;
inline constexpr std::size_t kHostMemoryBlockOverhead = 128;

// The blocks a song's code got from HostGetMemory and did not free belong
// to the song: they survive a recompile (host values and channel data may
// point at them) and are freed here, when the song is replaced or closed,
// after its code's deinitializers have run.
void FreeSongHostMemory(const TSongEngine* Song);
// A module that is freed leaves its blocks to its song: they no longer
// count as its (another module may get its address).
void ForgetHostMemoryOwner(const void* Owner);

// The process-wide state of HostRandom (initially 0x321277DA).
void SetHostRandomState(std::uint32_t State);
std::uint32_t HostRandomState();

extern "C" {
std::int32_t HostGetSampleRate(TCodeInstanceHeader* Header) noexcept;
std::int32_t HostGetValue(TCodeInstanceHeader* Header, std::uint64_t Slot) noexcept;
void HostSetValue(TCodeInstanceHeader* Header, std::uint64_t Slot, std::uint64_t Value) noexcept;
std::int32_t HostGetChannelValue(TCodeInstanceHeader* Header, std::uint64_t Channel, std::uint64_t Slot) noexcept;
void HostSetChannelValue(TCodeInstanceHeader* Header, std::uint64_t Channel, std::uint64_t Slot,
                         std::uint64_t Value) noexcept;
void HostKillDenormal(TCodeInstanceHeader* Header, float* Value) noexcept;
float HostDenormalKill(TCodeInstanceHeader* Header, std::uint64_t ValueBits) noexcept;
float HostRandom(TCodeInstanceHeader* Header) noexcept;
void* HostGetMemory(TCodeInstanceHeader* Header, std::uint64_t Size) noexcept;
void HostFreeMemory(TCodeInstanceHeader* Header, void* Pointer) noexcept;
void HostZeroMemory(TCodeInstanceHeader* Header, void* Pointer, std::uint64_t Size) noexcept;
void HostCopyMemory(TCodeInstanceHeader* Header, const void* Source, void* Destination, std::uint64_t Size) noexcept;
float* HostGetSampleData(TCodeInstanceHeader* Header, std::uint64_t Instrument) noexcept;
std::int32_t HostGetSampleSize(TCodeInstanceHeader* Header, std::uint64_t Instrument) noexcept;
void HostDebugInt(TCodeInstanceHeader* Header, std::uint64_t Value) noexcept;
void HostDebugFloat(TCodeInstanceHeader* Header, std::uint64_t ValueBits) noexcept;
void* HostGetChannelData(TCodeInstanceHeader* Header, std::uint64_t Channel) noexcept;
void* HostGetCurrentChannelData(TCodeInstanceHeader* Header) noexcept;
void* HostGetCurrentMasterChannelData(TCodeInstanceHeader* Header) noexcept;
// Complex FFT of Count (a power of two) points, pairs of floats; Count that
// is not a power of two is ignored.
void HostFFT(TCodeInstanceHeader* Header, const float* Input, float* Output, std::uint64_t Count,
             std::uint64_t Inverse) noexcept;
}

}  // namespace morvandelisk
