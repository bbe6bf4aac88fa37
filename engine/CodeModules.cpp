// Code modules: linking an image into executable memory, the instances, and
// every call the engine makes into compiled code.

#include "engine/CodeModules.h"

#include <emmintrin.h>
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/CodeCall.h"
#include "engine/CodeImage.h"
#include "engine/CodeMemory.h"
#include "engine/HostFunctions.h"
#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

namespace {

// TCodeData::DeadlineSpent of a module outside a batch.
constexpr std::int64_t kOutsideBatch = -1;

void SetDeadlineSpent(TCodeData* module, std::int64_t spent) {
  if (module != nullptr) std::atomic_ref<std::int64_t>(module->DeadlineSpent).store(spent, std::memory_order_relaxed);
}

// The calls made while it lives share the module's deadline.
struct TModuleBatch {
  TCodeData* const Module;
  explicit TModuleBatch(TCodeData* module) : Module(module) { SetDeadlineSpent(module, 0); }
  ~TModuleBatch() { SetDeadlineSpent(Module, kOutsideBatch); }
  TModuleBatch(const TModuleBatch&) = delete;
  TModuleBatch& operator=(const TModuleBatch&) = delete;
};

std::int32_t LoadFaulted(const TCodeData* module) {
  return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(module->Faulted)).load(std::memory_order_relaxed);
}

// True when the Count bytes are all zero (SSE2, 64 bytes a step).
bool AllZero(const std::uint8_t* bytes, std::size_t count) {
  std::size_t k = 0;
  __m128i any = _mm_setzero_si128();
  for (; k + 64 <= count; k += 64) {
    const auto* v = reinterpret_cast<const __m128i*>(bytes + k);
    any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                         _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3))));
  }
  bool zero = _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
  for (; k < count; ++k) zero &= bytes[k] == 0;
  return zero;
}

// CopyCodeInstance looks at the source in pieces of this size, on its pages
// (the page size of every x86-64 system).
constexpr std::size_t kCopyPiece = 4096;

std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Removing: the fault happened in a deinitializer (the module was being
// unlinked: recompiled, or its song closed).
void MarkFaulted(TCodeData* module, const TCodeFault& fault, bool removing = false) {
  std::int32_t expected = kFalse;
  // Instances of one module run on several workers at once: only the first
  // fault is reported.
  if (std::atomic_ref<std::int32_t>(module->Faulted).compare_exchange_strong(expected, kTrue)) {
    TCodeFaultNotice notice{module,           fault.Signal,
                            fault.Address,    fault.InstructionOffset,
                            fault.TimedOut,   fault.DeadlineMilliseconds,
                            fault.SystemCall, fault.OffsetKnown,
                            fault.Kind};
    notice.Rule = fault.Rule;
    std::memcpy(notice.Piece, fault.Piece, sizeof notice.Piece);
    notice.Piece[sizeof notice.Piece - 1] = 0;
    notice.Song = module->Song;
    notice.Owner = CodeModuleOwner(module->Song, module);
    notice.Removing = removing;
    CodeFaultNotices().Push(notice);
  }
}

// The thread has no code stack (the system refused it): the module did
// nothing and plays on; the thread asks for its stack again at its next
// call. Told once for each thread until it has its stack: the notice names
// the module whose call was the first not made.
__attribute__((tls_model("initial-exec"))) thread_local bool tToldNoCodeStack = false;

void TellNoCodeStack(const TCodeData* module) {
  if (tToldNoCodeStack) return;
  tToldNoCodeStack = true;
  TCodeFaultNotice notice{};
  notice.Module = module;
  notice.Kind = TCodeFaultKind::NoCodeStack;
  notice.Song = module->Song;
  notice.Owner = CodeModuleOwner(module->Song, module);
  notice.Bound = kCodeStackGuardBelow + kCodeStackSize + kGuardAfter;
  CodeFaultNotices().Push(notice);
}

// Output that failed WithinOutputBound: told as not numbers when any value
// is NaN or infinite, as too large otherwise.
void StopForOutput(TCodeData* module, const float* values, std::size_t count) {
  TCodeFault fault;
  fault.Kind = TCodeFaultKind::OutputTooLarge;
  for (std::size_t k = 0; k < count; ++k)
    if ((std::bit_cast<std::uint32_t>(values[k]) & 0x7F800000u) == 0x7F800000u) fault.Kind = TCodeFaultKind::NotANumber;
  MarkFaulted(module, fault);
}

// A module that is not linked is told why (it plays nothing).
void RefuseLink(TCodeData* module, TLinkRefusal why, std::uint64_t size = 0, std::uint64_t bound = 0,
                std::uint64_t kept = 0) {
  TCodeFaultNotice notice{};
  notice.Module = module;
  notice.Kind = TCodeFaultKind::NotLinked;
  notice.Refusal = why;
  notice.Size = size;
  notice.Bound = bound;
  notice.Kept = kept;
  notice.Song = module->Song;
  notice.Owner = CodeModuleOwner(module->Song, module);
  CodeFaultNotices().Push(notice);
}

std::uint64_t IntSlot(std::int32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); }
std::uint64_t FloatSlot(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t PointerSlot(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

std::int32_t GlobalInstance(const TCodeData* module) { return module->InstanceCount - 1; }

TPlaybackChannel* ChannelRecord(TCodeData* module, std::int32_t i) { return &module->Song->Channels[i]; }

// The deinitializers of a linked module: InstanceDeinitialize on instances
// 0..63, then Deinitialize on the global instance.
void RunDeinitializers(TCodeData* module) {
  if (!CodeModuleLinked(module)) return;
  const TModuleBatch batch(module);
  if (module->IsInstrument && module->SynthProcInstanceDeinitialize != nullptr) {
    for (std::int32_t i = 0; i < kChannelRecords; ++i) {
      CallCodeEntry(module, module->SynthProcInstanceDeinitialize, i, ChannelRecord(module, i), nullptr, 0, true);
    }
  }
  if (module->ProcDeinitialize != nullptr) {
    CallCodeEntry(module, module->ProcDeinitialize, GlobalInstance(module), nullptr, nullptr, 0, true);
  }
}

void FreeLinkedState(TCodeData* module) {
  FreeCodeImage(module->LoadedImage);
  module->LoadedImage = nullptr;
  FreeGuarded(module->InstanceMemory);
  module->InstanceMemory = nullptr;
  FreeGuarded(module->VoiceBuffers);
  module->VoiceBuffers = nullptr;
  FreeGuarded(module->ProcessList);
  module->ProcessList = nullptr;
  module->VoiceBufferStride = 0;
}

void ClearBindings(TCodeData* module) {
  module->InstanceDataSize = 0;
  module->InstanceStride = 0;
  module->ProcInitialize = module->ProcDeinitialize = module->ProcReset = nullptr;
  module->SynthProcInstanceInitialize = module->SynthProcInstanceDeinitialize = nullptr;
  module->SynthProcInstanceReset = module->SynthProcInstanceNoteOn = module->SynthProcInstanceNoteOff = nullptr;
  module->SynthProcInstanceProcess = module->SampleProcProcess = nullptr;
  module->GlobalProcProcess = module->GlobalProcProcessPatternNote = nullptr;
}

uintptr_t ResolveForLoader(void* user, const char* name) {
  return reinterpret_cast<uintptr_t>(ResolveHostFunction(static_cast<TCodeData*>(user), name));
}

void BindForLoader(void* user, const char* name, void* address) {
  BindCodeExport(static_cast<TCodeData*>(user), name, address);
}

constexpr std::size_t kVoiceBufferBytes = kCodeVoiceBufferBytes;
static_assert(kVoiceBufferBytes == std::size_t{kRenderChunkFrames} * 2 * sizeof(float));

std::size_t InstanceBytes(const TCodeData* module) {
  return static_cast<std::size_t>(module->InstanceCount) * static_cast<std::size_t>(module->InstanceStride);
}

// The instance memory of the song's linked modules but Except.
std::size_t InstanceMemoryOf(const TSongEngine* song, const TCodeData* except) {
  std::size_t total = 0;
  const auto add = [&](const TCodeData* m) {
    if (m != nullptr && m != except && CodeModuleLinked(m)) total += InstanceBytes(m);
  };
  add(song->GlobalCode);
  add(song->SharedCode);
  for (const TSongInstrument& instrument : song->Instruments) add(instrument.CodeData);
  return total;
}

void* RefuseLibraryFunction(const char*, const char*) { return reinterpret_cast<void*>(kRefusedLibraryFunction); }

}  // namespace

static_assert(kSharedCodeOwner == kInstrumentCount + 1);
static_assert(std::tuple_size_v<decltype(TLostCodeNotices::ByOwner)> == kSharedCodeOwner + 1);

std::uint64_t TLostCodeNotices::Total() const {
  std::uint64_t total = Others;
  for (const std::uint32_t n : ByOwner) total += n;
  return total;
}

bool TCodeFaultQueue::Push(const TCodeFaultNotice& notice) noexcept {
  if (ring_.Push(notice)) return true;
  const bool numbered = notice.Owner >= 0 && notice.Owner <= kSharedCodeOwner;
  lost_[numbered ? std::size_t(notice.Owner) + 1 : 0].fetch_add(1, std::memory_order_relaxed);
  return false;
}

bool TCodeFaultQueue::Pop(TCodeFaultNotice& notice) noexcept { return ring_.Pop(notice); }

TLostCodeNotices TCodeFaultQueue::TakeLost() noexcept {
  // Each count is taken whole: a notice counted meanwhile is in this
  // summary or in the next, never in neither.
  TLostCodeNotices lost;
  lost.Others = lost_[0].exchange(0, std::memory_order_relaxed);
  for (std::size_t k = 0; k < lost.ByOwner.size(); ++k)
    lost.ByOwner[k] = lost_[k + 1].exchange(0, std::memory_order_relaxed);
  return lost;
}

TCodeFaultQueue& CodeFaultNotices() {
  static TCodeFaultQueue queue;
  return queue;
}

// True when every one of the Count floats lies within the output bound
// (kCodeOutputBound): no NaN, no infinity, nothing that many channels
// together could overflow. One integer compare of the magnitude's bits
// catches all three (NaN and infinity have the largest bit patterns), four
// at a time with SSE2 (every x86-64 processor has it); the check runs over
// every block a voice or the global code writes.
bool WithinOutputBound(const float* values, std::size_t count, float bound) {
  const std::uint32_t boundBits = std::bit_cast<std::uint32_t>(bound) & 0x7FFFFFFFu;
  const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF);
  const __m128i limit = _mm_set1_epi32(static_cast<std::int32_t>(boundBits));
  __m128i over = _mm_setzero_si128();
  std::size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k + 4));
    over = _mm_or_si128(over, _mm_cmpgt_epi32(_mm_and_si128(a, magnitude), limit));
    over = _mm_or_si128(over, _mm_cmpgt_epi32(_mm_and_si128(b, magnitude), limit));
  }
  bool within = _mm_movemask_epi8(over) == 0;
  for (; k < count; ++k) within &= (std::bit_cast<std::uint32_t>(values[k]) & 0x7FFFFFFFu) <= boundBits;
  return within;
}

namespace {

// The largest magnitude of the Count floats; infinity when one is not a
// number (as WithinOutputBound, on the magnitude's bits, SSE2).
float PeakMagnitude(const float* values, std::size_t count) {
  const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF);
  __m128i peak = _mm_setzero_si128();
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k)), magnitude);
    const __m128i greater = _mm_cmpgt_epi32(a, peak);
    peak = _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, peak));
  }
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), peak);
  std::uint32_t bits = std::max({lanes[0], lanes[1], lanes[2], lanes[3]});
  for (; k < count; ++k) bits = std::max(bits, std::bit_cast<std::uint32_t>(values[k]) & 0x7FFFFFFFu);
  return std::bit_cast<float>(std::min(bits, 0x7F800000u));
}

std::string CodeOwnerText(std::int32_t instrument) {
  if (instrument == 0) return "The global code";
  if (instrument == kSharedCodeOwner) return "The shared code";
  char number[16];
  std::snprintf(number, sizeof number, "%02d", int(instrument));
  return std::string("The code of instrument ") + number;
}

std::string OffsetText(std::uintptr_t offset) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(offset));
  return text;
}

// What a refused range did, for "handed a host function ...".
std::string RangeRuleText(const TCodeFaultNotice& notice) {
  const std::string piece = notice.Piece[0] != 0 ? std::string(notice.Piece) : std::string("a piece of memory");
  switch (notice.Rule) {
    case TRangeRule::Negative: return "a range of a negative length";
    case TRangeRule::Wraps: return "a range that wraps around the address space";
    case TRangeRule::EngineStack: return "a range that reaches into the engine's stack";
    case TRangeRule::BeforeStart: return "a range that starts before the start of " + piece;
    case TRangeRule::PastEnd: return "a range that runs past the end of " + piece;
    case TRangeRule::EngineMemory: return "a range that reaches into the tracker's own data (" + piece + ")";
    case TRangeRule::NotGiven: return "a range over memory it was not given";
    case TRangeRule::None: break;
  }
  return "a range it may not use";
}

// 15728640 as "15,728,640 bytes (15 MiB)".
std::string BytesText(std::uint64_t bytes) {
  std::string digits = std::to_string(bytes);
  for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ",");
  char mib[32];
  std::snprintf(mib, sizeof mib, "%.4g MiB", double(bytes) / double(1 << 20));
  return digits + " bytes (" + mib + ")";
}

// "The code of instrument 07 asked HostGetMemory for 16 bytes": a small
// request by its bytes, a larger one as BytesText writes it.
std::string AskedMemoryText(const std::string& owner, const TCodeFaultNotice& notice) {
  return owner + " asked HostGetMemory for " +
         (notice.Size < (1u << 20) ? std::to_string(notice.Size) + " bytes" : BytesText(notice.Size));
}

std::string RefusalText(const TCodeFaultNotice& notice) {
  switch (notice.Refusal) {
    case TLinkRefusal::Image: return "its compiled image could not be loaded";
    case TLinkRefusal::InstanceData:
      return "it asks for " + BytesText(notice.Size) + " of instance data, where one instance may have at most " +
             BytesText(notice.Bound);
    case TLinkRefusal::NegativeInstanceData: {
      char size[48];
      std::snprintf(size, sizeof size, "%d bytes (0x%08X)", static_cast<int>(static_cast<std::int32_t>(notice.Size)),
                    static_cast<unsigned>(notice.Size));
      return std::string("its image declares an instance data size of ") + size + ", which is negative";
    }
    case TLinkRefusal::SongInstances:
      return "its instances would bring the instance data of the song's code to " + BytesText(notice.Size) +
             ", where a song may have at most " + BytesText(notice.Bound);
    case TLinkRefusal::OutOfMemory:
      return "the system refused the " + BytesText(notice.Size) + " its instances and buffers need";
    case TLinkRefusal::AddressSpace:
      // The same words under every limit, whatever is left (none at all
      // too).
      return "a piece of it needs " + BytesText(notice.Size) + " of address space, more than the " +
             BytesText(notice.Bound) + " left beyond the " + BytesText(notice.Kept) +
             " the tracker keeps below the limit on the program's address space";
    case TLinkRefusal::None: break;
  }
  return "it could not be linked";
}

}  // namespace

std::string CodeFaultNoticeText(std::int32_t instrument, const TCodeFaultNotice& notice) {
  const std::string owner = CodeOwnerText(instrument);
  // A deinitializer runs as its module is removed: nothing is left to stop.
  const char* const stopped =
      notice.Removing ? " while it was being removed." : " and is stopped until it is compiled again.";
  const std::string offset = notice.OffsetKnown ? "offset " + OffsetText(notice.InstructionOffset) : "";
  const std::string signal = "signal " + std::to_string(notice.Signal);
  // "(signal 11 at offset 0x1C)", or "(signal 11)" when no instruction of
  // the code is known.
  const std::string signalAt = "(" + signal + (notice.OffsetKnown ? " at " + offset : "") + ")";
  if (notice.TimedOut) {
    return owner + " did not return within " + std::to_string(notice.DeadlineMilliseconds) + " ms" + stopped;
  }
  if (notice.SystemCall) {
    return owner + " made a system call" + (notice.OffsetKnown ? " (at " + offset + ")" : "") + stopped;
  }
  switch (notice.Kind) {
    case TCodeFaultKind::JumpedAway:
      return owner + " jumped to an address that cannot run (" + signal +
             (notice.OffsetKnown ? ", called from " + offset : "") + ")" + stopped;
    case TCodeFaultKind::LeftLongMode:
      return owner + " switched the processor out of 64-bit mode (" + signal + ")" + stopped;
    case TCodeFaultKind::Trap: return owner + " stopped at a breakpoint or trap " + signalAt + stopped;
    case TCodeFaultKind::HostMemory:
      return owner + " handed a host function memory that cannot be used (" + signal + ")" + stopped;
    case TCodeFaultKind::ForeignBlock:
      if (notice.Piece[0] != 0) return owner + " handed a host function " + notice.Piece + stopped;
      return owner + " handed a host function a block it did not get from HostGetMemory, one already freed, or a " +
             "range past the end of its block" + stopped;
    case TCodeFaultKind::LibraryFunction:
      return owner + " called a function of a system library, which song code may not" +
             (notice.OffsetKnown ? " (called from " + offset + ")" : "") + stopped;
    case TCodeFaultKind::WildRange: return owner + " handed a host function " + RangeRuleText(notice) + stopped;
    case TCodeFaultKind::StackExhausted:
      return owner + " ran out of stack: its recursion is too deep, or its local variables too large " + signalAt +
             stopped;
    case TCodeFaultKind::NotANumber:
      return owner + " produced values that are not numbers (NaN or infinity); its output was silenced" + stopped;
    case TCodeFaultKind::OutputTooLarge:
      // The global code's Process is held to what it was handed as well.
      if (instrument == 0) {
        return owner + " produced values beyond 4,294,967,296 (2^32) and beyond what the channels it was handed " +
               "add up to; its output was silenced" + stopped;
      }
      return owner + " produced values beyond 4,294,967,296 (2^32), more than the mix can hold; its output was " +
             "silenced" + stopped;
    case TCodeFaultKind::NotLinked: return owner + " was not linked: " + RefusalText(notice) + ". It plays nothing.";
    case TCodeFaultKind::RecordWrite:
      return owner + " tried to change the song or a channel record, which code may only read " + signalAt + stopped;
    case TCodeFaultKind::NoAddressSpace:
      return AskedMemoryText(owner, notice) + ", and the " + BytesText(notice.Bound) +
             " of address space its blocks would be placed in could not be had (a limit on the program's address " +
             "space?); it got nil, and plays on.";
    case TCodeFaultKind::NoHeapMemory: {
      const std::string asked = AskedMemoryText(owner, notice);
      if (notice.HeapNil == TCodeHeapNil::SongShare) {
        return asked + ", within its own share, but the song's other modules hold the " + BytesText(notice.Bound) +
               " the song's code may have in all; it got nil, and plays on.";
      }
      return asked + ", and the system refused the memory or a memory mapping for it (the system's limit on " +
             "mappings, vm.max_map_count?); it got nil, and plays on.";
    }
    case TCodeFaultKind::NoCodeStack:
      // "the code of instrument 02", mid-sentence.
      return "A thread of the tracker could not get the " + BytesText(notice.Bound) +
             " of address space song code runs on (a limit on the program's address space?): a call into t" +
             owner.substr(1) +
             " was not made there. It is not stopped; the thread asks for the stack again at its next call.";
    case TCodeFaultKind::Fault: break;
  }
  return owner + " faulted " + signalAt + stopped;
}

std::string LostCodeNoticesText(const TLostCodeNotices& lost) {
  const std::uint64_t total = lost.Total();
  if (total == 0) return {};
  // The instruments as runs: "65 to 99", "3, 5 and 7 to 9".
  std::vector<std::string> runs;
  for (int n = 1; n <= kInstrumentCount; ++n) {
    if (lost.ByOwner[std::size_t(n)] == 0) continue;
    int last = n;
    while (last < kInstrumentCount && lost.ByOwner[std::size_t(last) + 1] != 0) ++last;
    char run[16];
    if (last == n) {
      std::snprintf(run, sizeof run, "%02d", n);
    } else {
      std::snprintf(run, sizeof run, "%02d to %02d", n, last);
    }
    runs.emplace_back(run);
    n = last;
  }
  // "a, b and c"; "a, and b" when an item holds a list of its own.
  const auto list = [](const std::vector<std::string>& items) {
    const bool nested = std::any_of(items.begin(), items.end(),
                                    [](const std::string& item) { return item.find(" and ") != std::string::npos; });
    std::string text;
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (k > 0) text += k + 1 < items.size() ? ", " : nested ? ", and " : " and ";
      text += items[k];
    }
    return text;
  };
  std::vector<std::string> who;
  if (lost.ByOwner[0] != 0) who.emplace_back("the global code");
  if (lost.ByOwner[kSharedCodeOwner] != 0) who.emplace_back("the shared code");
  if (!runs.empty()) {
    const bool one = runs.size() == 1 && runs[0].find(' ') == std::string::npos;
    who.push_back(std::string(one ? "the code of instrument " : "the code of instruments ") + list(runs));
  }
  if (lost.Others != 0)
    who.push_back(std::to_string(lost.Others) + (lost.Others == 1 ? " module" : " modules") + " of no instrument");
  return std::to_string(total) + (total == 1 ? " more notice" : " more notices") +
         ", too many to show one by one, of code that stopped, was not linked or was refused memory: " + list(who) +
         ".";
}

std::vector<std::string> TakeCodeFaultNoticeTexts(const TSongEngine* song) {
  std::vector<std::string> texts;
  TCodeFaultNotice notice;
  while (CodeFaultNotices().Pop(notice)) {
    // Who it was when it stopped: a module stopped in its deinitializer (a
    // song closed by New or Open) is gone by now and is still told, once.
    const std::int32_t who = notice.Owner >= 0 ? notice.Owner : CodeModuleOwner(song, notice.Module);
    if (who >= 0) texts.push_back(CodeFaultNoticeText(who, notice));
  }
  std::string lost = LostCodeNoticesText(CodeFaultNotices().TakeLost());
  if (!lost.empty()) texts.push_back(std::move(lost));
  return texts;
}

std::int32_t CodeModuleOwner(const TSongEngine* song, const TCodeData* module) {
  if (song == nullptr || module == nullptr) return -1;
  if (module == song->GlobalCode) return 0;
  if (module == song->SharedCode) return kSharedCodeOwner;
  for (std::int32_t i = 1; i <= kInstrumentCount; ++i) {
    if (module == song->Instruments[i - 1].CodeData) return i;
  }
  return -1;
}

bool CodeModuleFaulted(const TCodeData* module) { return module != nullptr && LoadFaulted(module) != 0; }

TCodeBatch::TCodeBatch(TSongEngine* song) : Song(song) {
  SetDeadlineSpent(song->GlobalCode, 0);
  for (TSongInstrument& instrument : song->Instruments) SetDeadlineSpent(instrument.CodeData, 0);
}

TCodeBatch::~TCodeBatch() {
  SetDeadlineSpent(Song->GlobalCode, kOutsideBatch);
  for (TSongInstrument& instrument : Song->Instruments) SetDeadlineSpent(instrument.CodeData, kOutsideBatch);
}

void* ResolveHostFunction(TCodeData* module, const char* name) {
  if (module == nullptr) return nullptr;
  return HostFunctionStub(CodeSymbolId(name));
}

void BindCodeExport(TCodeData* module, const char* name, void* address) {
  if (module == nullptr) return;
  const bool instrument = module->IsInstrument != 0;
  switch (CodeSymbolId(name)) {
    case csInstanceDataSize: {
      // Read once, with its sign: the link refuses what lies outside 0 to
      // kMaxInstanceDataSize (a negative size would wrap every size computed
      // from it).
      std::int32_t size;
      std::memcpy(&size, address, 4);
      module->InstanceDataSize = size;
      break;
    }
    case csInitialize: module->ProcInitialize = address; break;
    case csDeinitialize: module->ProcDeinitialize = address; break;
    case csReset: module->ProcReset = address; break;
    case csSampleProcess: module->SampleProcProcess = address; break;
    case csInstanceInitialize:
      if (instrument) module->SynthProcInstanceInitialize = address;
      break;
    case csInstanceDeinitialize:
      if (instrument) module->SynthProcInstanceDeinitialize = address;
      break;
    case csInstanceReset:
      if (instrument) module->SynthProcInstanceReset = address;
      break;
    case csInstanceNoteOn:
      if (instrument) module->SynthProcInstanceNoteOn = address;
      break;
    case csInstanceNoteOff:
      if (instrument) module->SynthProcInstanceNoteOff = address;
      break;
    case csInstanceProcess:
      if (instrument) module->SynthProcInstanceProcess = address;
      break;
    case csProcess:
      if (!instrument) module->GlobalProcProcess = address;
      break;
    case csProcessPatternNote:
      if (!instrument) module->GlobalProcProcessPatternNote = address;
      break;
    default: break;
  }
}

bool CallCodeEntry(TCodeData* module, TCodeEntry entry, std::int32_t instance, TPlaybackChannel* channel,
                   const std::uint64_t* args, std::uint32_t argCount, bool loadControlWord, std::uint64_t* result) {
  if (entry == nullptr || !CodeModuleLinked(module) || LoadFaulted(module) != 0) return false;
  if (instance < 0 || instance >= module->InstanceCount) return false;
  std::uint8_t* slot = module->InstanceMemory + static_cast<std::size_t>(instance) * module->InstanceStride;
  // The code reads its header in front of its data, which points at the
  // records' read-only view (CodeMemory.h): a store through it faults in
  // the code. The host functions get the engine's own copy.
  const bool inBatch =
      std::atomic_ref<std::int64_t>(module->DeadlineSpent).load(std::memory_order_relaxed) != kOutsideBatch;
  const TCodeCallContext context{{module->Song, channel}, module, inBatch ? &module->DeadlineSpent : nullptr};
  const TCodeInstanceHeader shown{const_cast<TSongEngine*>(SongRecordView(module->Song)),
                                  const_cast<TPlaybackChannel*>(ChannelRecordView(module->Song, channel))};
  std::memcpy(slot, &shown, sizeof shown);
  std::uint64_t value = 0;
  TCodeFault fault;
  const bool ok = CallCompiledCode(entry, slot + kCodeInstanceHeaderSize, args, argCount, module->LoadedImage->Memory,
                                   module->LoadedImage->MemorySize, loadControlWord, value, &fault, &context);
  if (ok) tToldNoCodeStack = false;
  if (!ok && fault.Kind == TCodeFaultKind::NoCodeStack) {
    TellNoCodeStack(module);
  } else if (!ok) {
    MarkFaulted(module, fault, entry == module->ProcDeinitialize || entry == module->SynthProcInstanceDeinitialize);
  }
  if (result != nullptr) *result = value;
  return ok;
}

TCodeData* CreateCodeModule(std::int32_t isInstrument, const char* text, std::int32_t length) {
  auto* module = static_cast<TCodeData*>(std::calloc(1, sizeof(TCodeData)));
  if (module == nullptr) return nullptr;
  module->IsInstrument = isInstrument;
  module->DeadlineSpent = kOutsideBatch;
  if (text != nullptr && length > 0) {
    module->SourceText = static_cast<char*>(std::malloc(static_cast<std::size_t>(length)));
    if (module->SourceText != nullptr) {
      std::memcpy(module->SourceText, text, static_cast<std::size_t>(length));
      module->SourceCapacity = length;
      module->SourceLength = length;
    }
  }
  return module;
}

bool CodeModuleLinked(const TCodeData* module) {
  return module != nullptr && module->LoadedImage != nullptr && module->Song != nullptr &&
         module->InstanceMemory != nullptr;
}

void LinkCodeModule(TSongEngine* song, TCodeData* module) {
  if (module == nullptr) return;
  // What the old code allocated through the host functions is its to free.
  RunDeinitializers(module);
  module->InstanceCount = module->IsInstrument ? kInstrumentInstanceCount : 1;
  module->Song = nullptr;
  FreeLinkedState(module);
  ClearBindings(module);
  std::atomic_ref<std::int32_t>(module->Faulted).store(kFalse);
  if (module->Image == nullptr || song == nullptr) return;
  const TModuleBatch batch(module);

  module->Song = song;
  module->LoadedImage =
      LoadCodeImage(module->Image, module->ImageSize, module, ResolveForLoader, BindForLoader, RefuseLibraryFunction);
  // A module refused here is told why: it would play nothing, silently.
  const auto refuse = [&](TLinkRefusal why, std::uint64_t size, std::uint64_t bound, std::uint64_t kept = 0) {
    RefuseLink(module, why, size, bound, kept);
    FreeLinkedState(module);
    ClearBindings(module);
    module->Song = nullptr;
  };
  // The image is mapped in the code range, reserved from the start: it
  // takes nothing of the address space, and the gate is not asked.
  if (module->LoadedImage == nullptr) return refuse(TLinkRefusal::Image, 0, 0);
  if (module->InstanceDataSize < 0) {
    return refuse(TLinkRefusal::NegativeInstanceData, static_cast<std::uint32_t>(module->InstanceDataSize), 0);
  }
  if (module->InstanceDataSize > kMaxInstanceDataSize) {
    return refuse(TLinkRefusal::InstanceData, std::uint64_t(module->InstanceDataSize), kMaxInstanceDataSize);
  }
  module->InstanceStride = module->InstanceDataSize + kCodeInstanceHeaderSize;
  const std::size_t songInstances = InstanceMemoryOf(song, module) + InstanceBytes(module);
  if (songInstances > kMaxSongInstanceMemory) {
    return refuse(TLinkRefusal::SongInstances, songInstances, kMaxSongInstanceMemory);
  }
  // Each piece is held to the address space the tracker keeps; the first
  // refused for that is named, with what was left when it was.
  TAddressSpaceRefusal refused;
  module->InstanceMemory = AllocateGuarded(InstanceBytes(module), TAddressSpaceUse::SongCode, &refused);
  const bool voices = module->IsInstrument && module->SynthProcInstanceProcess != nullptr;
  const bool mixes = !module->IsInstrument && module->GlobalProcProcess != nullptr;
  if ((voices || mixes) && refused.Asked == 0) {
    std::size_t stride = 0;
    module->VoiceBuffers = AllocateGuardedBlocks(kVoiceBufferBytes, voices ? kChannelRecords : 1 + kSongChannels,
                                                 &stride, TAddressSpaceUse::SongCode, &refused);
    module->VoiceBufferStride = static_cast<std::int64_t>(stride);
  }
  if (mixes && refused.Asked == 0) {
    module->ProcessList = AllocateGuarded(kSongChannels * sizeof(float*), TAddressSpaceUse::SongCode, &refused);
  }
  if (refused.Asked != 0) {
    return refuse(TLinkRefusal::AddressSpace, refused.Asked, refused.Left, TrackersKeptAddressSpace());
  }
  if (module->InstanceMemory == nullptr || ((voices || mixes) && module->VoiceBuffers == nullptr) ||
      (mixes && module->ProcessList == nullptr)) {
    return refuse(TLinkRefusal::OutOfMemory, InstanceBytes(module), 0);
  }
  // Every piece of it is its own: a host function refuses another module's
  // range over any of them (CodeMemory.h).
  SetCodePieceOwner(module->LoadedImage->Memory, module, TCodePieceKind::Image, module->LoadedImage->MemorySize);
  SetCodePieceOwner(module->InstanceMemory, module, TCodePieceKind::Instances);
  SetCodePieceOwner(module->VoiceBuffers, module, TCodePieceKind::Buffers);
  SetCodePieceOwner(module->ProcessList, module, TCodePieceKind::Buffers);

  if (module->ProcInitialize != nullptr) {
    const std::uint64_t args[] = {IntSlot(song->SampleRate), IntSlot(song->SampleRate)};
    CallCodeEntry(module, module->ProcInitialize, GlobalInstance(module), nullptr, args, 2, true);
  }
  if (module->IsInstrument && module->SynthProcInstanceInitialize != nullptr) {
    for (std::int32_t i = 0; i < kChannelRecords; ++i) {
      const std::uint64_t args[] = {IntSlot(i)};
      CallCodeEntry(module, module->SynthProcInstanceInitialize, i, ChannelRecord(module, i), args, 1, true);
    }
  }
}

void ResetCodeModule(TSongEngine* /*song*/, TCodeData* module) {
  if (!CodeModuleLinked(module) || module->Image == nullptr) return;
  const TModuleBatch batch(module);
  // Pages go back rather than being cleared: most of a large instance is
  // never written, and clearing it would touch (and keep) every page.
  ZeroGuarded(module->InstanceMemory, InstanceBytes(module));
  if (module->ProcReset != nullptr) {
    CallCodeEntry(module, module->ProcReset, GlobalInstance(module), nullptr, nullptr, 0, true);
  }
  if (module->IsInstrument && module->SynthProcInstanceReset != nullptr) {
    for (std::int32_t i = 0; i < kChannelRecords; ++i) {
      CallCodeEntry(module, module->SynthProcInstanceReset, i, ChannelRecord(module, i), nullptr, 0, true);
    }
  }
}

void UnlinkCodeModule(TSongEngine* /*song*/, TCodeData*& module) {
  if (module == nullptr) return;
  RunDeinitializers(module);
  // Blocks the code did not free stay the song's until it is closed (host
  // data may still point at them); they no longer count as this module's,
  // whose address another module may get.
  ForgetHostMemoryOwner(module);
  std::free(module->SourceText);
  std::free(module->Image);
  FreeLinkedState(module);
  std::free(module);
  module = nullptr;
}

void CallInstanceNoteOn(TCodeData* module, TPlaybackChannel* channel, std::int32_t note, std::int32_t velocity) {
  if (module == nullptr || channel == nullptr) return;
  const std::uint64_t args[] = {IntSlot(note), IntSlot(velocity)};
  CallCodeEntry(module, module->SynthProcInstanceNoteOn, channel->Index, channel, args, 2, false);
}

void CallInstanceNoteOff(TCodeData* module, TPlaybackChannel* channel) {
  if (module == nullptr || channel == nullptr) return;
  CallCodeEntry(module, module->SynthProcInstanceNoteOff, channel->Index, channel, nullptr, 0, false);
}

std::int32_t CallInstanceProcess(TCodeData* module, TPlaybackChannel* channel, float* output, std::int32_t frames,
                                 float phaseIncrement) {
  if (module == nullptr || channel == nullptr || module->SynthProcInstanceProcess == nullptr ||
      !CodeModuleLinked(module) || CodeModuleFaulted(module)) {
    return 1;
  }
  // The code writes into the channel's guarded buffer, as zeroed as Output.
  float* voice = output;
  const std::size_t bytes = static_cast<std::size_t>(std::max(frames, 0)) * 2 * sizeof(float);
  if (output != nullptr && bytes <= kVoiceBufferBytes && channel->Index >= 0 && channel->Index < kChannelRecords) {
    voice = reinterpret_cast<float*>(module->VoiceBuffers + channel->Index * module->VoiceBufferStride);
    std::memcpy(voice, output, bytes);
  }
  const std::uint64_t args[] = {PointerSlot(voice), IntSlot(frames), FloatSlot(phaseIncrement)};
  std::uint64_t result = 0;
  if (!CallCodeEntry(module, module->SynthProcInstanceProcess, channel->Index, channel, args, 3, false, &result)) {
    // The code faulted half-way: drop what it wrote and end the voice.
    if (output != nullptr && frames > 0) std::memset(output, 0, bytes);
    return 0;
  }
  // An unstable filter, a division by zero or an amplitude that grows:
  // values that are not numbers, or so large that the channels' sum
  // overflows, would turn the whole mix, every other channel with it, into
  // NaN.
  if (voice != nullptr && !WithinOutputBound(voice, bytes / sizeof(float))) {
    StopForOutput(module, voice, bytes / sizeof(float));
    if (output != nullptr) std::memset(output, 0, bytes);
    return 0;
  }
  if (voice != output) std::memcpy(output, voice, bytes);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(result));
}

void CallProcessPatternNote(TCodeData* module, TPlaybackChannel* channel, std::int32_t pattern, std::int32_t row,
                            std::int32_t tick, std::int32_t channelIndex, std::int32_t note, std::int32_t instrument,
                            std::int32_t volume, std::int32_t effect, std::int32_t effectParameter) {
  if (!CodeModuleLinked(module)) return;
  const std::uint64_t args[] = {IntSlot(pattern),      IntSlot(row),    IntSlot(tick),
                                IntSlot(channelIndex), IntSlot(note),   IntSlot(instrument),
                                IntSlot(volume),       IntSlot(effect), IntSlot(effectParameter)};
  CallCodeEntry(module, module->GlobalProcProcessPatternNote, GlobalInstance(module), channel, args, 9, false);
}

bool CallProcess(TCodeData* module, TSongEngine* /*song*/, float* output, float* const* channelBuffers,
                 std::int32_t frames) {
  if (!CodeModuleLinked(module) || module->GlobalProcProcess == nullptr || CodeModuleFaulted(module)) return false;
  // The code mixes guarded copies: the output and each channel's buffer in
  // a buffer of its own, their list in a block of its own, so a loop one
  // step off faults instead of writing over the channels' records, the
  // song's fields beside the list or the caller's buffer. The copies go
  // back once it returns.
  // (A block longer than the buffers, which the renderer never asks for,
  // is mixed the plain way.)
  const std::size_t bytes = static_cast<std::size_t>(std::max(frames, 0)) * 2 * sizeof(float);
  if (output == nullptr || channelBuffers == nullptr || bytes > kVoiceBufferBytes || module->VoiceBuffers == nullptr ||
      module->ProcessList == nullptr) {
    return false;
  }
  const auto buffer = [&](int k) {
    return reinterpret_cast<float*>(module->VoiceBuffers + k * module->VoiceBufferStride);
  };
  float* mix = buffer(0);
  std::memcpy(mix, output, bytes);
  auto* list = reinterpret_cast<float**>(module->ProcessList);
  for (int c = 0; c < kSongChannels; ++c) {
    list[c] = channelBuffers[c] != nullptr ? buffer(1 + c) : nullptr;
    if (list[c] != nullptr) std::memcpy(list[c], channelBuffers[c], bytes);
  }
  // It is held to what it was handed: summing loud channels is no slip. Its
  // bound is 2^32, or what every value of one frame of its buffers sums to
  // at most (twice the sum of their peaks), with room for rounding in any
  // order of addition. Handed more than the finished mix may hold (a sample
  // of huge values through the resampler), it is not held to anything: the
  // renderer's check of the finished mix, which silences the plain sum of
  // such buffers, catches what it makes as well; the channels then keep
  // their own buffers.
  const std::size_t count = bytes / sizeof(float);
  double handed = PeakMagnitude(mix, count);
  for (int c = 0; c < kSongChannels; ++c)
    if (list[c] != nullptr) handed += PeakMagnitude(list[c], count);
  handed *= 2;
  const bool held = handed <= kMixBound;
  const float bound = std::max(kCodeOutputBound, static_cast<float>(handed * (1.0 + 1.0 / 4096)));
  const std::uint64_t args[] = {PointerSlot(mix), PointerSlot(list), IntSlot(frames)};
  if (!CallCodeEntry(module, module->GlobalProcProcess, GlobalInstance(module), nullptr, args, 3, false)) {
    // The caller mixes the plain way into a buffer it expects zeroed.
    std::memset(output, 0, bytes);
    return false;
  }
  // Values that are not numbers or beyond its bound in its output or in a
  // channel's buffer stop it: the caller mixes the plain way, the channels keep their own.
  const float* spoilt = !held || WithinOutputBound(mix, count, bound) ? nullptr : mix;
  for (int c = 0; c < kSongChannels && held && spoilt == nullptr; ++c)
    if (channelBuffers[c] != nullptr && !WithinOutputBound(buffer(1 + c), count, bound)) spoilt = buffer(1 + c);
  if (spoilt != nullptr) {
    StopForOutput(module, spoilt, count);
    std::memset(output, 0, bytes);
    return false;
  }
  std::memcpy(output, mix, bytes);
  // What it did to a channel's buffer in place is that channel's output
  // afterwards (the scopes show it).
  for (int c = 0; c < kSongChannels && held; ++c)
    if (channelBuffers[c] != nullptr) std::memcpy(channelBuffers[c], buffer(1 + c), bytes);
  return true;
}

std::int32_t CallSampleProcess(TCodeData* module, TSongEngine* /*song*/, float* output, std::size_t usedBytes,
                               std::size_t roomBytes) {
  if (!CodeModuleLinked(module)) return 0;
  // Without room for the stand-in the code writes straight into the buffer,
  // as it would with no guard at all. The stand-in is zeroed like Output.
  std::uint8_t* guarded =
      output != nullptr && roomBytes > 0 ? AllocateGuarded(roomBytes, TAddressSpaceUse::SongCode) : nullptr;
  SetCodePieceOwner(guarded, module, TCodePieceKind::Buffers);
  const std::uint64_t args[] = {PointerSlot(guarded != nullptr ? static_cast<void*>(guarded) : output)};
  std::uint64_t result = 0;
  // Called from the module reader and the main window, outside any render
  // entry: the code gets its control word here.
  const bool ok =
      CallCodeEntry(module, module->SampleProcProcess, GlobalInstance(module), nullptr, args, 1, true, &result);
  if (guarded != nullptr) {
    std::memcpy(output, guarded, std::min(usedBytes, roomBytes));
    FreeGuarded(guarded);
  }
  // A sample of values that are not numbers (or beyond the bound, which
  // the resampler's sum would overflow) would sound as NaN wherever it plays: its frames are zeroed and the code
  // stopped.
  const std::size_t kept = guarded != nullptr ? std::min(usedBytes, roomBytes) : usedBytes;
  if (ok && output != nullptr && !WithinOutputBound(output, kept / sizeof(float))) {
    StopForOutput(module, output, kept / sizeof(float));
    std::memset(output, 0, kept);
    return 0;
  }
  return ok ? static_cast<std::int32_t>(static_cast<std::uint32_t>(result)) : 0;
}

std::size_t CopyCodeInstance(TCodeData* module, std::int32_t from, std::int32_t to) {
  if (!CodeModuleLinked(module) || module->InstanceStride <= 0) return 0;
  if (from < 0 || to < 0 || from >= module->InstanceCount || to >= module->InstanceCount || from == to) return 0;
  const std::int64_t start = SteadyNanoseconds();
  const auto stride = static_cast<std::size_t>(module->InstanceStride);
  const std::uint8_t* source = module->InstanceMemory + static_cast<std::size_t>(from) * stride;
  std::uint8_t* target = module->InstanceMemory + static_cast<std::size_t>(to) * stride;
  // In pieces that end on the source's pages. A page the code never wrote
  // (or that a reset gave back) is not even read: the system says which
  // pages hold memory, and only those are looked at and, where not zero,
  // copied.
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(source) / kCopyPiece * kCopyPiece;
  const std::size_t pages = (reinterpret_cast<std::uintptr_t>(source) + stride - 1 - base) / kCopyPiece + 1;
  bool holds[512];
  std::size_t batchStart = 0, batchCount = 0;
  bool known = true;
  std::size_t copied = 0, zeroFrom = 0, at = 0;
  bool zeroRun = false;
  while (at < stride) {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(source + at);
    const std::size_t length = std::min<std::size_t>(kCopyPiece - address % kCopyPiece, stride - at);
    const std::size_t pageIndex = (address - base) / kCopyPiece;
    if (known && (pageIndex < batchStart || pageIndex >= batchStart + batchCount)) {
      batchStart = pageIndex;
      batchCount = std::min<std::size_t>(std::size(holds), pages - pageIndex);
      known = PagesMayHoldData(base + pageIndex * kCopyPiece, batchCount, holds);
    }
    if ((known && !holds[pageIndex - batchStart]) || AllZero(source + at, length)) {
      if (!zeroRun) zeroFrom = at;
      zeroRun = true;
    } else {
      if (zeroRun) ZeroGuarded(target + zeroFrom, at - zeroFrom);
      zeroRun = false;
      std::memcpy(target + at, source + at, length);
      copied += length;
    }
    at += length;
  }
  if (zeroRun) ZeroGuarded(target + zeroFrom, stride - zeroFrom);
  // The engine's work for the module is the module's: a copy of large
  // instances that hold data shares the deadline of the module's calls.
  std::atomic_ref<std::int64_t> spent(module->DeadlineSpent);
  if (spent.load(std::memory_order_relaxed) != kOutsideBatch)
    spent.fetch_add(SteadyNanoseconds() - start, std::memory_order_relaxed);
  return copied;
}

}  // namespace morvandelisk
