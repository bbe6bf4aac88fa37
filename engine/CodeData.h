// A code module: the song's global code, its shared code, a code instrument or
// a code-generated sample. It holds the Orvel source, the stored code image
// and, once linked, the loaded image, the bound entry points and the memory of
// its instances.
//
// Instances (the x86-64 form): instance k occupies InstanceStride bytes at
// InstanceMemory + k x InstanceStride; its first 16 bytes are the host's
// header (song record pointer, channel record pointer), the code's instance
// data follows. Instrument-style modules have instances 0..63 (one per channel
// record) and 64 (the global instance); other modules have only instance 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace morvandelisk {

struct TSongEngine;
struct TPlaybackChannel;
struct TLoadedCodeImage;

inline constexpr std::int32_t kCodeInstanceHeaderSize = 16;
inline constexpr std::int32_t kInstrumentInstanceCount = 65;  // 64 channel records + the global instance
// One voice buffer (TCodeData::VoiceBuffers): a render chunk of 1,024 stereo
// float frames.
inline constexpr std::size_t kCodeVoiceBufferBytes = std::size_t{1024} * 2 * sizeof(float);

// The host's private data in front of each instance's data. The copy in
// front of the instance points at the records' read-only view
// (CodeMemory.h: SongRecordView), the engine's own copy (CodeCall.h) at the
// records themselves.
struct TCodeInstanceHeader {
  TSongEngine* Song;
  TPlaybackChannel* Channel;  // nullptr for a global instance
};
static_assert(sizeof(TCodeInstanceHeader) == kCodeInstanceHeaderSize);

// An entry point of a loaded image; nullptr when the module does not define it.
using TCodeEntry = void*;

struct TCodeData {
  std::int32_t IsInstrument;    // -1: instrument-style module (65 instances, Instance entries bound)
  std::int32_t InstanceCount;   // set at link
  char* SourceText;             // UTF-8, zero-terminated; std::malloc block
  std::int32_t SourceCapacity;  // bytes of the SourceText buffer
  std::int32_t SourceLength;    // bytes including the zero byte
  std::uint8_t* Image;          // stored code image; std::malloc block; nullptr when never compiled
  std::int32_t ImageSize;
  TLoadedCodeImage* LoadedImage;  // nullptr when not linked
  TSongEngine* Song;              // the song the module was linked for; nullptr when not linked
  std::uint8_t* InstanceMemory;   // InstanceCount x InstanceStride bytes
  std::int32_t InstanceDataSize;
  std::int32_t InstanceStride;  // InstanceDataSize + kCodeInstanceHeaderSize
  TCodeEntry ProcInitialize;
  TCodeEntry ProcDeinitialize;
  TCodeEntry ProcReset;
  TCodeEntry SynthProcInstanceInitialize;
  TCodeEntry SynthProcInstanceDeinitialize;
  TCodeEntry SynthProcInstanceReset;
  TCodeEntry SynthProcInstanceNoteOn;
  TCodeEntry SynthProcInstanceNoteOff;
  TCodeEntry SynthProcInstanceProcess;
  TCodeEntry SampleProcProcess;
  TCodeEntry GlobalProcProcess;
  TCodeEntry GlobalProcProcessPatternNote;
  // -1 once the code faulted: no entry is called again until the module is
  // linked anew. Set by the thread that ran the code, read by every other
  // (always through std::atomic_ref).
  std::int32_t Faulted;
  // The calls of one batch (CodeModules.h) share one deadline: the
  // nanoseconds they have used of it, or -1 outside a batch (always
  // through std::atomic_ref).
  std::int64_t DeadlineSpent;
  // An instrument's InstanceProcess writes its voice here, one guarded
  // buffer per channel record (CodeMemory.h), and the engine copies it
  // out: a loop that runs past the frames it was asked for stops the code
  // instead of overwriting the next channel's record. The global code's
  // Process gets its output in the first buffer and copies of the song
  // channels' buffers in the next 32, listed in ProcessList. Nullptr when
  // not linked or without those entries.
  std::uint8_t* VoiceBuffers;
  std::int64_t VoiceBufferStride;
  std::uint8_t* ProcessList;
};
static_assert(std::is_trivially_copyable_v<TCodeData>);

}  // namespace morvandelisk
