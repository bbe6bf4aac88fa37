#include "engine/HostFunctions.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "engine/CodeCall.h"
#include "engine/CodeImage.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/CodeSymbols.h"
#include "engine/MorvandeliskEngine.h"

// The stubs of HostFunctionStubs.S, in id order.
extern "C" {
void MorvandeliskHostGetSampleRate();
void MorvandeliskHostGetValue();
void MorvandeliskHostSetValue();
void MorvandeliskHostGetChannelValue();
void MorvandeliskHostSetChannelValue();
void MorvandeliskHostKillDenormal();
void MorvandeliskHostDenormalKill();
void MorvandeliskHostRandom();
void MorvandeliskHostGetMemory();
void MorvandeliskHostFreeMemory();
void MorvandeliskHostZeroMemory();
void MorvandeliskHostCopyMemory();
void MorvandeliskHostGetSampleData();
void MorvandeliskHostGetSampleSize();
void MorvandeliskHostDebugInt();
void MorvandeliskHostDebugFloat();
void MorvandeliskHostGetChannelData();
void MorvandeliskHostGetCurrentChannelData();
void MorvandeliskHostGetCurrentMasterChannelData();
void MorvandeliskHostFFT();
// CallCodeEntry.S: memmove and a zero fill whose faults are compiled code's.
void MorvandeliskGuardedCopy(void* Destination, const void* Source, std::size_t Size);
void MorvandeliskGuardedZero(void* Destination, std::size_t Size);
}

// Host code that touches memory compiled code handed it, and nothing else: a
// fault there, while it runs for compiled code, stops that code instead of
// the process (CodeCall.cpp names the section's bounds). Such a function
// takes no lock and owns nothing it would have to let go of, since a fault
// leaves it at once; the checks before it (which do take a lock) stay
// outside the section.
#define MORVANDELISK_GUARDED __attribute__((section("morvandelisk_guarded"), noinline))

namespace morvandelisk {

namespace {

void (*const kStubs[kHostFunctionCount])() = {
    MorvandeliskHostGetSampleRate,
    MorvandeliskHostGetValue,
    MorvandeliskHostSetValue,
    MorvandeliskHostGetChannelValue,
    MorvandeliskHostSetChannelValue,
    MorvandeliskHostKillDenormal,
    MorvandeliskHostDenormalKill,
    MorvandeliskHostRandom,
    MorvandeliskHostGetMemory,
    MorvandeliskHostFreeMemory,
    MorvandeliskHostZeroMemory,
    MorvandeliskHostCopyMemory,
    MorvandeliskHostGetSampleData,
    MorvandeliskHostGetSampleSize,
    MorvandeliskHostDebugInt,
    MorvandeliskHostDebugFloat,
    MorvandeliskHostGetChannelData,
    MorvandeliskHostGetCurrentChannelData,
    MorvandeliskHostGetCurrentMasterChannelData,
    MorvandeliskHostFFT,
};

std::atomic<std::uint32_t> gRandomState{0x321277DAu};

// Argument slots hold 32-bit integers sign-extended; the low half is the
// value.
std::int32_t Int(std::uint64_t slot) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(slot)); }

TSongEngine* SongOf(const TCodeInstanceHeader* h) { return h != nullptr ? h->Song : nullptr; }

// The host value byte slot s of the calling record, or nullptr.
std::uint8_t* ValueSlot(TCodeInstanceHeader* h, std::int32_t slot) {
  TSongEngine* song = SongOf(h);
  if (song == nullptr || slot < 0 || slot >= 2 * kHostValueSlots) return nullptr;
  if (slot < kHostValueSlots) return &song->GlobalHostValues[slot];
  const TPlaybackChannel* channel = h->Channel;
  if (channel == nullptr || channel->Index < 0 || channel->Index >= kChannelRecords) return nullptr;
  return &song->ChannelHostValues[channel->Index][slot - kHostValueSlots];
}

std::uint8_t* ChannelValueSlot(TCodeInstanceHeader* h, std::int32_t channel, std::int32_t slot) {
  TSongEngine* song = SongOf(h);
  if (song == nullptr || slot < 0 || slot >= 2 * kHostValueSlots) return nullptr;
  if (slot < kHostValueSlots) return &song->GlobalHostValues[slot];
  if (channel < 0 || channel >= kChannelRecords) return nullptr;
  return &song->ChannelHostValues[channel][slot - kHostValueSlots];
}

bool IsDenormalOrSpecial(std::uint32_t bits) { return (((bits >> 23) + 1) & 255) < 2; }

void* DataArea(TSongEngine* song, std::int32_t channel) {
  if (song == nullptr || channel < 0 || channel >= kSongChannels) return nullptr;
  return song->ChannelDataAreas[channel];
}

// The blocks HostGetMemory handed out and HostFreeMemory has not freed, by
// address, with their sizes, songs and modules. Code that frees a block
// twice, or one it never got, must not reach the allocator (which ends the
// process); a range that starts in a block and runs past its end would
// corrupt the heap around it. Each module, and each song for all its
// modules, is charged for its live blocks.
struct THeapBlock {
  std::size_t Size;
  const TSongEngine* Song;  // freed with it (FreeSongHostMemory)
  const void* Owner;        // the module charged for it, or kUncharged
};
struct THeapBlocks {
  std::mutex Lock;
  std::map<std::uintptr_t, THeapBlock> Blocks;
  // Bytes of live blocks with their overheads, by module and by song.
  std::unordered_map<const void*, std::size_t> ByModule;
  std::unordered_map<const TSongEngine*, std::size_t> BySong;
  // The modules told why HostGetMemory answered them nil: each is told once
  // for each reason, not on every block it asks for after.
  std::set<std::tuple<const TSongEngine*, const void*, TCodeHeapNil>> ToldRefused;
};
THeapBlocks& HeapBlocks() {
  static auto* blocks = new THeapBlocks;  // blocks may be freed until the process ends
  return *blocks;
}

// The owner of the blocks of a module that is gone (ForgetHostMemoryOwner).
const char kUncharged = 0;

std::size_t Charge(std::size_t size) { return size + kHostMemoryBlockOverhead; }

template <typename Key>
void Uncharge(std::unordered_map<Key, std::size_t>& charges, Key key, std::size_t bytes) {
  const auto charged = charges.find(key);
  if (charged == charges.end()) return;
  charged->second -= bytes;
  if (charged->second == 0) charges.erase(charged);
}

void Uncharge(THeapBlocks& blocks, const THeapBlock& block) {
  Uncharge(blocks.ByModule, block.Owner, Charge(block.Size));
  Uncharge(blocks.BySong, block.Song, Charge(block.Size));
}

// Names the module that owns a block, for a notice: "instrument 02", "the
// global code", "the shared code", "a removed module" (its blocks stay the
// song's), or "another module" (one of no song's).
void OwnerText(char* text, std::size_t size, const TSongEngine* song, const void* owner) {
  const std::int32_t number =
      owner == &kUncharged || owner == nullptr ? -1 : CodeModuleOwner(song, static_cast<const TCodeData*>(owner));
  if (number == 0) {
    std::snprintf(text, size, "the global code");
  } else if (number == kSharedCodeOwner) {
    std::snprintf(text, size, "the shared code");
  } else if (number > 0) {
    std::snprintf(text, size, "instrument %02d", number % 100);
  } else {
    std::snprintf(text, size, owner == &kUncharged ? "a removed module" : "another module");
  }
}

// HostGetMemory answered a module nil for a reason not its own (not past
// its own share): the system refused the address space of its heap (a
// limit on the process's address space, as `ulimit -v` sets) or a mapping,
// or the song's other modules hold its share. The user is told why, once
// for each module and reason. The module plays on; what it does with nil is
// its own. Under the blocks' lock.
void TellNil(THeapBlocks& blocks, const TSongEngine* song, const void* owner, std::size_t asked, TCodeHeapNil why,
             std::size_t bound) {
  try {
    if (!blocks.ToldRefused.emplace(song, owner, why).second) return;
  } catch (const std::bad_alloc&) {
    return;
  }
  TCodeFaultNotice notice{};
  notice.Module = static_cast<const TCodeData*>(owner);
  notice.Kind = why == TCodeHeapNil::AddressSpace ? TCodeFaultKind::NoAddressSpace : TCodeFaultKind::NoHeapMemory;
  notice.HeapNil = why;
  notice.Song = song;
  notice.Owner = CodeModuleOwner(song, notice.Module);
  notice.Size = asked;
  notice.Bound = bound;
  CodeFaultNotices().Push(notice);
}

// Under the blocks' lock: nil, with no charge entry left behind by the look-up.
void* Refused(THeapBlocks& blocks, const TSongEngine* song, const void* owner) {
  Uncharge(blocks.ByModule, owner, 0);
  Uncharge(blocks.BySong, song, 0);
  return nullptr;
}

// The rule a range broke, and the piece of memory it broke it on.
struct TRangeVerdict {
  TRangeRule Rule = TRangeRule::None;
  char Piece[48]{};
};

// The kinds of piece a range may be judged by, for the notice.
enum class TPieceKind { DataArea, SampleFrames, Instances, OutputBuffer, ChannelList, Image, Stack };

void NamePiece(TRangeVerdict& verdict, TRangeRule rule, TPieceKind kind, int index) {
  verdict.Rule = rule;
  char* const text = verdict.Piece;
  const std::size_t size = sizeof verdict.Piece;
  switch (kind) {
    case TPieceKind::DataArea: std::snprintf(text, size, "channel %d's data area", index + 1); break;
    case TPieceKind::SampleFrames: std::snprintf(text, size, "the frames of instrument %02d", index); break;
    case TPieceKind::Instances: std::snprintf(text, size, "its instances"); break;
    case TPieceKind::OutputBuffer: std::snprintf(text, size, "its output buffer %d", index); break;
    case TPieceKind::ChannelList: std::snprintf(text, size, "its channel buffer list"); break;
    case TPieceKind::Image: std::snprintf(text, size, "its own image"); break;
    case TPieceKind::Stack: std::snprintf(text, size, "its stack"); break;
  }
}

// Calls Visit(start, bytes, kind, index) for every piece of memory outside
// the song record whose bounds the engine knows and the code may use: the
// channels' data areas (HostGetChannelData), the instruments' sample frames
// (HostGetSampleData), the calling module's instances, output buffers,
// channel buffer list and image, and the code's own stack. Each lies
// between guard pages of its own (CodeMemory.h). Stops at the first visit
// that returns true.
template <typename TVisit>
void VisitCodePieces(const TCodeInstanceHeader* Header, TVisit visit) {
  const auto at = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
  if (const TSongEngine* song = SongOf(Header)) {
    for (int k = 0; k < kSongChannels; ++k) {
      if (song->ChannelDataAreas[k] != nullptr &&
          visit(at(song->ChannelDataAreas[k]), std::size_t{kChannelDataAreaSize}, TPieceKind::DataArea, k))
        return;
    }
    for (int n = 1; n <= kInstrumentCount; ++n) {
      const TSongInstrument& instrument = song->Instruments[n - 1];
      const std::size_t bytes = std::size_t{instrument.Length} * 2 * sizeof(float);
      if (instrument.SampleData != nullptr && visit(at(instrument.SampleData), bytes, TPieceKind::SampleFrames, n))
        return;
    }
  }
  if (const auto* module = static_cast<const TCodeData*>(CodeCallOwner())) {
    const std::size_t instances =
        static_cast<std::size_t>(module->InstanceCount) * static_cast<std::size_t>(module->InstanceStride);
    if (module->InstanceMemory != nullptr && visit(at(module->InstanceMemory), instances, TPieceKind::Instances, 0))
      return;
    if (module->VoiceBuffers != nullptr) {
      const int count = module->IsInstrument ? kChannelRecords : 1 + kSongChannels;
      for (int k = 0; k < count; ++k) {
        const std::uint8_t* buffer = module->VoiceBuffers + std::size_t(k) * std::size_t(module->VoiceBufferStride);
        if (visit(at(buffer), kCodeVoiceBufferBytes, TPieceKind::OutputBuffer, k)) return;
      }
    }
    if (module->ProcessList != nullptr &&
        visit(at(module->ProcessList), kSongChannels * sizeof(float*), TPieceKind::ChannelList, 0))
      return;
    const TLoadedCodeImage* image = module->LoadedImage;
    if (image != nullptr && visit(at(image->Memory), std::size_t{image->MemorySize}, TPieceKind::Image, 0)) return;
  }
  std::uintptr_t low = 0, top = 0;
  CodeStackOfThisThread(low, top);
  if (top != 0) visit(low, top - low, TPieceKind::Stack, 0);
}

// Names the piece whose block starts at Block, one of VisitCodePieces, for
// a range that broke Rule on it (nameless when it is none of them).
void NameRefusedPiece(const TCodeInstanceHeader* Header, std::uintptr_t block, TRangeRule rule,
                      TRangeVerdict& verdict) {
  verdict.Rule = rule;
  VisitCodePieces(Header, [&](std::uintptr_t from, std::size_t, TPieceKind kind, int index) {
    if (from != block) return false;
    NamePiece(verdict, rule, kind, index);
    return true;
  });
}

// Refuses a range before a byte of it is touched: the calling code is
// stopped once the host function returns. False for a range that may be
// used. One question to CodeMemory decides, without a lock: no piece of
// memory the tracker keeps for itself (the song record, its heap, its
// libraries, a thread's stack), nothing of another module's, and only
// what one of its own pieces, or a shared one, handed out.
bool RefuseRange(const TCodeInstanceHeader* Header, const void* Pointer, std::size_t Size) {
  const auto start = reinterpret_cast<std::uintptr_t>(Pointer);
  if (Size == 0) return false;
  const std::uintptr_t end = start + Size;
  if (end < start) {
    StopCodeFromHostFunction(TRangeRule::Wraps, nullptr);
    return true;
  }
  const TSongEngine* song = SongOf(Header);
  if (song != nullptr) {
    // No range over the record is the code's: its buffers, list and
    // outputs are handed over as guarded copies (CodeModules.cpp), and the
    // record's own, which the code reaches only through the pointers the
    // records hold, are what the mixer reads and writes.
    const auto at = reinterpret_cast<std::uintptr_t>(song);
    if (start < at + sizeof *song && end > at) {
      StopCodeFromHostFunction(TRangeRule::EngineMemory, "the song record");
      return true;
    }
  }
  std::uintptr_t low = 0, top = 0;
  CodeStackOfThisThread(low, top);
  const void* caller = CodeCallOwner();
  const TCodeRangeVerdict judged = JudgeCodeRange(start, end, caller, low);
  if (judged.Use == TCodeRangeUse::Usable) return false;
  char piece[sizeof TCodeFault::Piece]{};
  char owner[17];  // "a removed module", the longest OwnerText
  OwnerText(owner, sizeof owner, song, judged.Owner == nullptr ? &kUncharged : judged.Owner);
  TRangeVerdict verdict;
  switch (judged.Use) {
    case TCodeRangeUse::Usable: return false;
    case TCodeRangeUse::NotCodeMemory:
      // Memory the code was never given: the tracker's own, which the
      // pointers the records hold lead to (another module's record, its
      // libraries). Only the records' read-only view may be read, as the
      // code reads it itself (a store there faults in the host function).
      if (InSongRecordView(song, start) && InSongRecordView(song, end - 1)) return false;
      StopCodeFromHostFunction(TRangeRule::NotGiven, nullptr);
      return true;
    case TCodeRangeUse::EngineStack: StopCodeFromHostFunction(TRangeRule::EngineStack, nullptr); return true;
    case TCodeRangeUse::Foreign:
      switch (judged.Kind) {
        case TCodePieceKind::Image: std::snprintf(piece, sizeof piece, "a range over the image of %s", owner); break;
        case TCodePieceKind::Instances:
          std::snprintf(piece, sizeof piece, "a range over the instances of %s", owner);
          break;
        case TCodePieceKind::Buffers:
          std::snprintf(piece, sizeof piece, "a range over the buffers of %s", owner);
          break;
        case TCodePieceKind::Stack: std::snprintf(piece, sizeof piece, "a range over another call's stack"); break;
        default: break;
      }
      break;
    case TCodeRangeUse::ForeignHeap:
      if (judged.OverBlock) {
        std::snprintf(piece, sizeof piece, "a range over a block of %s", owner);
      } else {
        std::snprintf(piece, sizeof piece, "a range over a freed block");
      }
      break;
    case TCodeRangeUse::FreedBlock: std::snprintf(piece, sizeof piece, "a range over a freed block"); break;
    case TCodeRangeUse::PastBlock: break;  // past its block's end, or into it from before
    case TCodeRangeUse::PastEnd:
    case TCodeRangeUse::BeforeStart:
      NameRefusedPiece(Header, judged.Block,
                       judged.Use == TCodeRangeUse::PastEnd ? TRangeRule::PastEnd : TRangeRule::BeforeStart, verdict);
      StopCodeFromHostFunction(verdict.Rule, verdict.Piece[0] != 0 ? verdict.Piece : nullptr);
      return true;
  }
  StopCodeFromHostFunction(TCodeFaultKind::ForeignBlock, piece);
  return true;
}

// Sizes are Orvel integers: one that is negative is a slip (a length
// computed wrong), and as the unsigned count the host would walk gigabytes
// of whatever lies after the pointer.
bool RefuseLength(std::uint32_t Size) {
  if (static_cast<std::int32_t>(Size) >= 0) return false;
  StopCodeFromHostFunction(TRangeRule::Negative, nullptr);
  return true;
}

std::uint32_t ReverseBits(std::uint32_t value, unsigned bits) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < bits; ++i) r |= ((value >> i) & 1u) << (bits - 1 - i);
  return r;
}

MORVANDELISK_GUARDED void KillDenormalAt(float* Value) {
  std::uint32_t bits;
  std::memcpy(&bits, Value, 4);
  if (IsDenormalOrSpecial(bits)) *Value = 0.0f;
}

// How many points or butterflies the transform handles between two looks at
// its call's deadline: some tens of microseconds.
constexpr std::uint32_t kTransformSteps = 1u << 12;

// The transform itself, of n (a power of two) points. A large one takes
// seconds: it stops half-way when its call is to end (CodeCall.h).
MORVANDELISK_GUARDED void Transform(const float* Input, float* Output, std::uint32_t n, bool inverse) {
  const auto bits = static_cast<unsigned>(std::countr_zero(n));
  if (Input == Output) {
    // In place: the permutation swaps pairs, so every value is read before
    // it is overwritten.
    for (std::uint32_t j = 0; j < n; ++j) {
      if (j % kTransformSteps == 0 && CodeCallMustEnd()) return;
      const std::uint32_t r = ReverseBits(j, bits);
      if (r > j) {
        std::swap(Output[2 * std::size_t{j}], Output[2 * std::size_t{r}]);
        std::swap(Output[2 * std::size_t{j} + 1], Output[2 * std::size_t{r} + 1]);
      }
    }
  } else {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (j % kTransformSteps == 0 && CodeCallMustEnd()) return;
      const std::size_t r = ReverseBits(j, bits);
      Output[2 * r] = Input[2 * std::size_t{j}];
      Output[2 * r + 1] = Input[2 * std::size_t{j} + 1];
    }
  }
  std::uint32_t steps = 0;
  for (std::uint32_t h = 1, m = 2; m <= n; h = m, m <<= 1) {
    float theta = 6.2831855f / static_cast<float>(m);
    if (inverse) theta = -theta;
    const float half = std::sin(theta * 0.5f);
    const float a = 2.0f * half * half;
    const float s = std::sin(theta);
    for (std::uint32_t k0 = 0; k0 < n; k0 += m) {
      float wr = 1.0f, wi = 0.0f;
      for (std::uint32_t k = k0; k < k0 + h; ++k) {
        if (++steps == kTransformSteps) {
          if (CodeCallMustEnd()) return;
          steps = 0;
        }
        float* p = Output + 2 * std::size_t{k};
        float* q = Output + 2 * std::size_t{k + h};
        const float tr = wr * q[0] - wi * q[1];
        const float ti = wr * q[1] + wi * q[0];
        q[0] = p[0] - tr;
        q[1] = p[1] - ti;
        p[0] += tr;
        p[1] += ti;
        const float nr = wr - (wr * a + wi * s);
        const float ni = wi - (wi * a - wr * s);
        wr = nr;
        wi = ni;
      }
    }
  }
}

}  // namespace

void* HostFunctionStub(std::uint8_t Id) {
  if (Id < kFirstHostFunctionId || Id >= kFirstHostFunctionId + kHostFunctionCount) return nullptr;
  return reinterpret_cast<void*>(kStubs[Id - kFirstHostFunctionId]);
}

TCodeDebugQueue& CodeDebugMessages() {
  static TCodeDebugQueue queue;
  return queue;
}

void FreeSongHostMemory(const TSongEngine* Song) {
  THeapBlocks& blocks = HeapBlocks();
  std::lock_guard<std::mutex> lock(blocks.Lock);
  for (auto block = blocks.Blocks.begin(); block != blocks.Blocks.end();) {
    if (block->second.Song != Song) {
      ++block;
      continue;
    }
    Uncharge(blocks, block->second);
    block = blocks.Blocks.erase(block);
  }
  std::erase_if(blocks.ToldRefused, [&](const auto& told) { return std::get<0>(told) == Song; });
  FreeCodeHeapBlocks(Song);
}

void ForgetHostMemoryOwner(const void* Owner) {
  THeapBlocks& blocks = HeapBlocks();
  std::lock_guard<std::mutex> lock(blocks.Lock);
  ForgetCodeHeapOwner(Owner);
  std::erase_if(blocks.ToldRefused, [&](const auto& told) { return std::get<1>(told) == Owner; });
  if (blocks.ByModule.erase(Owner) == 0) return;
  for (auto& [address, block] : blocks.Blocks)
    if (block.Owner == Owner) block.Owner = &kUncharged;
}

void SetHostRandomState(std::uint32_t State) { gRandomState.store(State, std::memory_order_relaxed); }
std::uint32_t HostRandomState() { return gRandomState.load(std::memory_order_relaxed); }

extern "C" {

std::int32_t HostGetSampleRate(TCodeInstanceHeader* Header) noexcept {
  TSongEngine* song = SongOf(Header);
  return song != nullptr ? song->SampleRate : 0;
}

std::int32_t HostGetValue(TCodeInstanceHeader* Header, std::uint64_t Slot) noexcept {
  const std::uint8_t* v = ValueSlot(Header, Int(Slot));
  return v != nullptr ? *v : 0;
}

void HostSetValue(TCodeInstanceHeader* Header, std::uint64_t Slot, std::uint64_t Value) noexcept {
  if (std::uint8_t* v = ValueSlot(Header, Int(Slot))) *v = static_cast<std::uint8_t>(Value);
}

std::int32_t HostGetChannelValue(TCodeInstanceHeader* Header, std::uint64_t Channel, std::uint64_t Slot) noexcept {
  const std::uint8_t* v = ChannelValueSlot(Header, Int(Channel), Int(Slot));
  return v != nullptr ? *v : 0;
}

void HostSetChannelValue(TCodeInstanceHeader* Header, std::uint64_t Channel, std::uint64_t Slot,
                         std::uint64_t Value) noexcept {
  if (std::uint8_t* v = ChannelValueSlot(Header, Int(Channel), Int(Slot))) *v = static_cast<std::uint8_t>(Value);
}

void HostKillDenormal(TCodeInstanceHeader* Header, float* Value) noexcept {
  if (Value == nullptr || RefuseRange(Header, Value, sizeof *Value)) return;
  KillDenormalAt(Value);
}

float HostDenormalKill(TCodeInstanceHeader*, std::uint64_t ValueBits) noexcept {
  const auto bits = static_cast<std::uint32_t>(ValueBits);
  return IsDenormalOrSpecial(bits) ? 0.0f : std::bit_cast<float>(bits);
}

float HostRandom(TCodeInstanceHeader*) noexcept {
  // One shared state, stepped by compare-and-swap: threads never lose or
  // repeat a step, and a single thread sees the plain sequence.
  std::uint32_t state = gRandomState.load(std::memory_order_relaxed);
  std::uint32_t next;
  do {
    next = state * 1664525u + 1013904223u;
  } while (!gRandomState.compare_exchange_weak(state, next, std::memory_order_relaxed));
  const float v = std::bit_cast<float>(0x40000000u | ((next >> 9) & 0x7FFFFFu));  // [2, 4)
  return (v - 3.0f + 1.0f) * 0.5f;
}

void* HostGetMemory(TCodeInstanceHeader* Header, std::uint64_t Size) noexcept {
  const std::size_t n = static_cast<std::uint32_t>(Size);
  const std::size_t charge = Charge(n);
  if (charge > kHostMemoryPerModule) return nullptr;
  const void* owner = CodeCallOwner();
  const TSongEngine* song = SongOf(Header);
  THeapBlocks& blocks = HeapBlocks();
  std::lock_guard<std::mutex> lock(blocks.Lock);
  void* block = nullptr;
  try {
    std::size_t& module = blocks.ByModule[owner];
    std::size_t& total = blocks.BySong[song];
    // The slabs' least charge is known once the block has its place (in a
    // slab it has, a new one, or on its own): past a share, it goes back.
    if (module + charge > kHostMemoryPerModule) return Refused(blocks, song, owner);
    if (total + charge > kHostMemoryPerSong) {
      TellNil(blocks, song, owner, n, TCodeHeapNil::SongShare, kHostMemoryPerSong);
      return Refused(blocks, song, owner);
    }
    TCodeHeapRefusal why = TCodeHeapRefusal::None;
    std::size_t reserved = 0;
    block = AllocateCodeHeapBlock(song, owner, n, &why, &reserved);
    if (block == nullptr) {
      // The pieces run out only with the share (CodeMemory.h:
      // kCodeHeapSlabCharge): the module's own is silent, as above.
      if (why == TCodeHeapRefusal::AddressSpace) {
        TellNil(blocks, song, owner, n, TCodeHeapNil::AddressSpace, reserved);
      } else if (why == TCodeHeapRefusal::SongPieces) {
        TellNil(blocks, song, owner, n, TCodeHeapNil::SongShare, kHostMemoryPerSong);
      } else if (why != TCodeHeapRefusal::ModulePieces) {
        TellNil(blocks, song, owner, n, TCodeHeapNil::Mapping, 0);
      }
      return Refused(blocks, song, owner);
    }
    const TCodeHeapSlabCharge slabs = CodeHeapSlabCharge(song, owner);
    const bool moduleOver = module + charge + slabs.Module > kHostMemoryPerModule;
    if (moduleOver || total + charge + slabs.Song > kHostMemoryPerSong) {
      FreeCodeHeapBlock(block, n);
      if (!moduleOver) TellNil(blocks, song, owner, n, TCodeHeapNil::SongShare, kHostMemoryPerSong);
      return Refused(blocks, song, owner);
    }
    blocks.Blocks.emplace(reinterpret_cast<std::uintptr_t>(block), THeapBlock{n, song, owner});
    module += charge;
    total += charge;
    return block;
  } catch (const std::bad_alloc&) {
    if (block != nullptr) FreeCodeHeapBlock(block, n);  // not in the table
    TellNil(blocks, song, owner, n, TCodeHeapNil::Mapping, 0);
  }
  return Refused(blocks, song, owner);
}

// Only the module that got a block may free it: a free of another module's
// block, or of one already freed, stops the code that made it, before the
// block's owner is harmed.
void HostFreeMemory(TCodeInstanceHeader* Header, void* Pointer) noexcept {
  if (Pointer == nullptr) return;
  const void* caller = CodeCallOwner();
  const auto at = reinterpret_cast<std::uintptr_t>(Pointer);
  THeapBlock freed{};
  {
    THeapBlocks& blocks = HeapBlocks();
    std::lock_guard<std::mutex> lock(blocks.Lock);
    const auto block = blocks.Blocks.find(at);
    if (block == blocks.Blocks.end() || block->second.Owner != caller) {
      char piece[sizeof TCodeFault::Piece]{};
      if (block != blocks.Blocks.end()) {
        char owner[20];
        OwnerText(owner, sizeof owner, SongOf(Header), block->second.Owner);
        std::snprintf(piece, sizeof piece, "a block of %s to free", owner);
      } else if (CodeHeapPlaceOf(at, at + 1).Inside) {
        const auto next = blocks.Blocks.upper_bound(at);
        const bool inside = next != blocks.Blocks.begin() && std::prev(next)->first + std::prev(next)->second.Size > at;
        if (!inside) std::snprintf(piece, sizeof piece, "a freed block to free again");
      }
      StopCodeFromHostFunction(TCodeFaultKind::ForeignBlock, piece);
      return;
    }
    freed = block->second;
    Uncharge(blocks, block->second);
    blocks.Blocks.erase(block);
  }
  FreeCodeHeapBlock(Pointer, freed.Size);
}

void HostZeroMemory(TCodeInstanceHeader* Header, void* Pointer, std::uint64_t Size) noexcept {
  const auto n = static_cast<std::uint32_t>(Size);
  if (Pointer == nullptr || n == 0 || RefuseLength(n) || RefuseRange(Header, Pointer, n)) return;
  MorvandeliskGuardedZero(Pointer, n);
}

void HostCopyMemory(TCodeInstanceHeader* Header, const void* Source, void* Destination, std::uint64_t Size) noexcept {
  const auto n = static_cast<std::uint32_t>(Size);
  if (Source == nullptr || Destination == nullptr || n == 0 || RefuseLength(n)) return;
  if (RefuseRange(Header, Source, n) || RefuseRange(Header, Destination, n)) return;
  MorvandeliskGuardedCopy(Destination, Source, n);
}

float* HostGetSampleData(TCodeInstanceHeader* Header, std::uint64_t Instrument) noexcept {
  TSongEngine* song = SongOf(Header);
  if (song == nullptr) return nullptr;
  const TSongInstrument* instrument = SongInstrument(song, Int(Instrument));
  return instrument != nullptr ? instrument->SampleData : nullptr;
}

std::int32_t HostGetSampleSize(TCodeInstanceHeader* Header, std::uint64_t Instrument) noexcept {
  TSongEngine* song = SongOf(Header);
  if (song == nullptr) return 0;
  const TSongInstrument* instrument = SongInstrument(song, Int(Instrument));
  if (instrument == nullptr || instrument->SampleData == nullptr) return 0;
  return static_cast<std::int32_t>(instrument->Length);
}

void HostDebugInt(TCodeInstanceHeader*, std::uint64_t Value) noexcept {
  CodeDebugMessages().Push({kDebugIntMessage, static_cast<std::uint32_t>(Value)});
}

void HostDebugFloat(TCodeInstanceHeader*, std::uint64_t ValueBits) noexcept {
  CodeDebugMessages().Push({kDebugFloatMessage, static_cast<std::uint32_t>(ValueBits)});
}

void* HostGetChannelData(TCodeInstanceHeader* Header, std::uint64_t Channel) noexcept {
  return DataArea(SongOf(Header), Int(Channel));
}

void* HostGetCurrentChannelData(TCodeInstanceHeader* Header) noexcept {
  if (Header == nullptr || Header->Channel == nullptr || Header->Channel->Parent != nullptr) return nullptr;
  return DataArea(Header->Song, Header->Channel->Index);
}

void* HostGetCurrentMasterChannelData(TCodeInstanceHeader* Header) noexcept {
  if (Header == nullptr || Header->Channel == nullptr) return nullptr;
  const TPlaybackChannel* master = Header->Channel->Parent != nullptr ? Header->Channel->Parent : Header->Channel;
  return DataArea(Header->Song, master->Index);
}

void HostFFT(TCodeInstanceHeader* Header, const float* Input, float* Output, std::uint64_t Count,
             std::uint64_t Inverse) noexcept {
  const auto n = static_cast<std::uint32_t>(Count);
  // Anything but a power of two would write past Output.
  if (Input == nullptr || Output == nullptr || n == 0 || n > 0x40000000u || (n & (n - 1)) != 0) return;
  const std::size_t bytes = 2 * sizeof(float) * std::size_t{n};
  if (RefuseRange(Header, Input, bytes) || RefuseRange(Header, Output, bytes)) return;
  Transform(Input, Output, n, static_cast<std::uint32_t>(Inverse) != 0);
}

}  // extern "C"

}  // namespace morvandelisk
