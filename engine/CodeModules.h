// The engine's calls into code modules: linking, resetting, unlinking and the
// entry points the replayer and the mixer call. Every call does nothing on a
// module that is nullptr, not linked, faulted, or lacks the entry, so callers
// need no tests of their own: an unlinked code instrument is a silent voice.
//
// A module whose code faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL in its image)
// or makes a system call (refused by the trap, CodeCall.h) returns from that
// call as if the entry were missing, is marked Faulted and
// is not called again until it is linked anew; one notice per fault waits in
// CodeFaultNotices() for the user interface (past its room, counted by
// module: TCodeFaultQueue). The song and the program go on.
// A call still running at its deadline (kCodeCallDeadlineMilliseconds, or
// the thread's own, shared by the calls of one batch: TCodeBatch) is
// interrupted and counts as such a fault.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/BoundedQueue.h"
#include "engine/CodeCall.h"
#include "engine/CodeData.h"
#include "engine/CodeSymbols.h"

namespace morvandelisk {

// The largest instance data a module may ask for (per instance; an
// instrument has 65), and the most the instances of all a song's modules
// may hold together: an image must not be able to make the engine allocate
// without bound. A module past either stays unlinked.
inline constexpr std::int32_t kMaxInstanceDataSize = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxSongInstanceMemory = std::size_t{1} << 30;

// The largest magnitude a voice, the global code's Process or a generated
// sample may write: 2^32 (about 192 dB above full scale, far beyond anything
// audible). Past it, as on NaN or infinity, the block is silenced and the
// module stopped and named: 64 voices at the bound, through any gain the
// mixer applies, sum far below the largest float (2^128), so the mix stays
// finite; even the product of two such values does. The global Process,
// which mixes the channels, may also reach what its buffers' values of one
// frame sum to (CallProcess): the sum of loud voices is not its slip.
inline constexpr float kCodeOutputBound = 4294967296.0f;
// True when none of the Count floats is NaN, infinite or of a magnitude past
// Bound (vectorised).
bool WithinOutputBound(const float* values, std::size_t count, float bound = kCodeOutputBound);
// The bound the renderer checks the finished mix with (a chunk past it is
// silenced, so no render holds a value that is not a number): 2^40, past
// what every channel record's voice at kCodeOutputBound sums to through the
// mixer's gains, so modules within their bound are heard, never silenced
// with everyone else; only what no module's check sees (a sample of huge
// values through the resampler) reaches it. Its square is still a float.
inline constexpr float kMixBound = 1099511627776.0f;

// The image loader's import resolver: the stub address of a host function
// named by its full or compact name; nullptr for other names and a nullptr
// module.
void* ResolveHostFunction(TCodeData* module, const char* name);
// The image loader's export handler: the instance data size or an entry
// point; nothing for other names or a nullptr module. Instrument entries bind
// only on instrument-style modules, Process and ProcessPatternNote only on
// the others.
void BindCodeExport(TCodeData* module, const char* name, void* address);

// One call into a linked module: writes instance Instance's header (the read-only
// views of the song the module is linked for and of Channel), runs Entry with Args as 8-byte slots
// (32-bit integers sign-extended, floats as their bit pattern in the low
// half) and gives RAX in Result. With LoadControlWord the x87 control word is
// kCodeFPUControlWord during the call (link, reset and unlink calls; the
// render entry has loaded it for the others). False when nothing ran (no
// entry, not linked, faulted before) or the code faulted now.
bool CallCodeEntry(TCodeData* module, TCodeEntry entry, std::int32_t instance, TPlaybackChannel* channel,
                   const std::uint64_t* args, std::uint32_t argCount, bool loadControlWord,
                   std::uint64_t* result = nullptr);

bool CodeModuleFaulted(const TCodeData* module);

// All the calls a module gets in one batch share one deadline (CodeCall.h,
// the calling thread's): a batch is one block of sound the engine renders
// (every voice of an instrument, the global code's Process and pattern
// notes), and each link, reset and unlink of a module (its initializers,
// resets or deinitializers on all its instances). So a module whose calls
// each return in time, but together take longer, is stopped as one call
// that overran. A call made outside a batch has a deadline of its own. The
// renderer holds a batch of the song's modules over every chunk.
class TCodeBatch {
 public:
  explicit TCodeBatch(TSongEngine* song);
  ~TCodeBatch();
  TCodeBatch(const TCodeBatch&) = delete;
  TCodeBatch& operator=(const TCodeBatch&) = delete;

 private:
  TSongEngine* Song;
};

// Why a module was not linked (a NotLinked notice).
enum class TLinkRefusal : std::uint8_t {
  None,
  Image,                 // its image could not be loaded (damaged, or the code range is full)
  InstanceData,          // one instance's data passes kMaxInstanceDataSize
  NegativeInstanceData,  // its image declares a negative instance data size
  SongInstances,         // its instances with the other modules' pass kMaxSongInstanceMemory
  OutOfMemory,           // the system refused its memory
  AddressSpace,          // a piece of it needs more address space than is left beyond what the tracker keeps
                         // (CodeMemory.h: the gate)
};

struct TCodeFaultNotice {
  const TCodeData* Module;  // identity only: the module may be gone when the notice is read
  int Signal;
  std::uintptr_t Address;                  // faulting data address (SIGSEGV, SIGBUS)
  std::uintptr_t InstructionOffset;        // faulting instruction within the image
  bool TimedOut = false;                   // interrupted at its deadline (CodeCall.h)
  std::uint32_t DeadlineMilliseconds = 0;  // that deadline, when TimedOut
  bool SystemCall = false;                 // made a system call (Signal SIGSYS)
  bool OffsetKnown = false;                // InstructionOffset names an instruction of the image
  TCodeFaultKind Kind = TCodeFaultKind::Fault;
  TRangeRule Rule = TRangeRule::None;  // WildRange: the rule the range broke
  char Piece[48]{};                    // and the memory it broke it on, or empty
  // Who it was when it stopped (CodeModuleOwner), and in which song: a
  // module stopped in its deinitializer is gone by the time the notice is
  // read, and is still told.
  std::int32_t Owner = -1;
  const TSongEngine* Song = nullptr;  // identity only
  bool Removing = false;              // in a deinitializer: the module was being removed
  // NotLinked: why, and the size that broke the bound.
  TLinkRefusal Refusal = TLinkRefusal::None;
  std::uint64_t Size = 0;   // bytes the module asked for (NegativeInstanceData: the 32 bits it declared)
  std::uint64_t Bound = 0;  // bytes it may have (AddressSpace: left beyond what the tracker keeps)
  std::uint64_t Kept = 0;   // AddressSpace: what the tracker keeps below the limit
  TCodeHeapNil HeapNil = TCodeHeapNil::None;  // NoHeapMemory: why
};

// The number CodeModuleOwner gives the song's shared code: its Initialize
// runs as the others' do, and a fault or refusal of it is told as its own.
inline constexpr std::int32_t kSharedCodeOwner = 100;

// The notices the queue had no room for since they were last taken, by
// the module's number when it stopped (CodeModuleOwner): ByOwner[0] the
// global code, ByOwner[n] instrument n, ByOwner[kSharedCodeOwner] the shared
// code; Others those of no module of the song.
struct TLostCodeNotices {
  std::array<std::uint32_t, 101> ByOwner{};
  std::uint32_t Others = 0;
  std::uint64_t Total() const;
};

// The notices for the user interface. Pushed from any thread, the audio
// thread and the mixer's workers included: a push never blocks and never
// allocates. A notice that finds all 64 places taken is not kept, but
// counted under its module, so that one summary can still name every module
// that stopped (LostCodeNoticesText).
class TCodeFaultQueue {
 public:
  static constexpr std::size_t kCapacity = 64;
  // False when the notice was only counted.
  bool Push(const TCodeFaultNotice& notice) noexcept;
  bool Pop(TCodeFaultNotice& notice) noexcept;
  // The notices counted since the last call; the counts start again at 0.
  TLostCodeNotices TakeLost() noexcept;

 private:
  TBoundedQueue<TCodeFaultNotice, kCapacity> ring_;
  // [0] for a module of no number, [1 + n] for module number n.
  std::array<std::atomic<std::uint32_t>, 102> lost_{};
};
TCodeFaultQueue& CodeFaultNotices();

// What the user is told of a module that stopped: a fault, a system call, or
// a call that overran its deadline; Instrument 0 names the global code,
// kSharedCodeOwner the shared code. The window shows it and the tools print
// it.
std::string CodeFaultNoticeText(std::int32_t Instrument, const TCodeFaultNotice& Notice);
// The summary of the notices the queue had no room for ("35 more ...: the
// code of instruments 65 to 99."); empty when there were none.
std::string LostCodeNoticesText(const TLostCodeNotices& Lost);
// Takes every waiting notice and gives what the user is told, in order:
// each notice of a module of Song (or of one that had a number when it
// stopped; those of other songs are dropped), then the summary of those
// the queue had no room for. The window and the tools show these.
std::vector<std::string> TakeCodeFaultNoticeTexts(const TSongEngine* Song);
// The number a notice names Module by: 0 for the song's global code, the
// instrument's number (1 to 99) for an instrument's code, kSharedCodeOwner
// for the song's shared code, -1 for any other module (one of a song that is
// gone).
std::int32_t CodeModuleOwner(const TSongEngine* Song, const TCodeData* Module);

// A new unlinked module (zeroed, no image) holding a copy of Length bytes of
// Text (Length counts the zero byte the text ends with). Freed by
// UnlinkCodeModule.
TCodeData* CreateCodeModule(std::int32_t isInstrument, const char* text, std::int32_t length);

// True when the module has a loaded image and instances.
bool CodeModuleLinked(const TCodeData* module);

// Loads and binds the stored image, allocates the instances and runs the
// initializers; without an image (or with one that does not load) the module
// stays unlinked. A module that was linked runs its deinitializers first, so
// that what its old code holds is released.
void LinkCodeModule(TSongEngine* song, TCodeData* module);
// Zeroes the instances and runs the reset entries of a linked module. Whole
// pages of instance memory go back to the system rather than being cleared,
// so a reset costs no time or memory for instance data that was never
// written (a module's 975 MiB of instances take less than a millisecond).
void ResetCodeModule(TSongEngine* song, TCodeData* module);
// Runs the deinitializers, frees everything the module holds and the module
// itself, and sets the reference to nullptr.
void UnlinkCodeModule(TSongEngine* song, TCodeData*& module);

// Entry calls on channel record Channel's instance (instance Channel->Index).
void CallInstanceNoteOn(TCodeData* module, TPlaybackChannel* channel, std::int32_t note, std::int32_t velocity);
void CallInstanceNoteOff(TCodeData* module, TPlaybackChannel* channel);
// Returns 0 when the voice has ended; a module without the entry returns 1
// (the voice stays active and renders silence).
std::int32_t CallInstanceProcess(TCodeData* module, TPlaybackChannel* channel, float* output, std::int32_t frames,
                                 float phaseIncrement);
// The global code's calls, on its global instance. ProcessPatternNote carries
// the song channel in the instance header.
void CallProcessPatternNote(TCodeData* module, TPlaybackChannel* channel, std::int32_t pattern, std::int32_t row,
                            std::int32_t tick, std::int32_t channelIndex, std::int32_t note, std::int32_t instrument,
                            std::int32_t volume, std::int32_t effect, std::int32_t effectParameter);
// Returns false when the module has no linked Process entry (the caller mixes
// by plain addition).
bool CallProcess(TCodeData* module, TSongEngine* song, float* output, float* const* channelBuffers,
                 std::int32_t frames);
// SampleProcess of a code-generated sample; 0 without the entry. Output (nil
// to ask for the frame count) is a zeroed buffer of RoomBytes, of which the
// sample keeps the first UsedBytes. The code fills a guarded stand-in of
// RoomBytes, so a write past them stops the code instead of reaching the
// heap; the first UsedBytes are copied back.
std::int32_t CallSampleProcess(TCodeData* module, TSongEngine* song, float* output, std::size_t usedBytes,
                               std::size_t roomBytes);

// Copies instance From's whole slot (host header included) into instance To,
// when the module is linked with instance memory: a voice moving to its
// background copy keeps its state. Only what holds data is copied: each 4 KiB
// of the slot that reads as zero (data the code never wrote, a delay line
// not yet filled) is made zero in To by giving its pages back. A new note of
// an instrument with 15 MiB instances that writes nothing thus costs a scan
// of the shared zero page (a fraction of a millisecond), not 15 MiB of
// copying and memory; the time a copy takes counts against the module's
// deadline in the render's batch. Returns the bytes copied.
std::size_t CopyCodeInstance(TCodeData* module, std::int32_t from, std::int32_t to);

}  // namespace morvandelisk
