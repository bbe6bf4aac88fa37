// Song code that tries to reach what is not its own: the tracker's records
// through the host functions, another module's pieces by ranges that start
// in its own memory and run into the other's, ranges of zero or wrapping
// length, blocks freed by one module and asked for by another. Each is
// stopped and named (never the module it aimed at), the neighbour plays as
// it plays alone, and every module stopped or refused is told, the song's
// shared code with them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CodeTestSupport.h"
#include "engine/CodeCall.h"
#include "engine/CodeImage.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/HostFunctions.h"
#include "engine/MixerWorkers.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/Render.h"
#include "platform/ExecutableMemory.h"
#include "platform/Thread.h"
#include "support/Sanitizers.h"
#include "support/TestSupport.h"
#include "tests/engine/SongFixture.h"

extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }

namespace morvandelisk {
namespace {

using namespace songtest;
using codetest::DrainNotices;
using codetest::Linked;
using codetest::MakeCodeInstrument;
using codetest::ProcessMappings;
using codetest::Render;
using codetest::TRendered;

std::string N(std::size_t value) { return std::to_string(value); }

// A voice of 0.25 on every frame, which keeps a block from HostGetMemory
// and a global variable.
const char kNeighbour[] = R"(
CODE$FUNCTION$INITIALIZE:
  push 64
  hostcall HOSTGETMEMORY
  mov [rel CODE$T$BLOCK], rax
  mov dword [rax], 0x3E800000
  ret 16
CODE$FUNCTION$INSTANCEPROCESS:
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  mov rdx, [rel CODE$T$BLOCK]
  mov eax, [rdx]
  add eax, [rel CODE$T$GLOBAL]
  rep stosd
  mov eax, 1
  ret 24
CODE$T$GLOBAL: dd 0
CODE$T$BLOCK: dq 0
CODE$INSTANCEDATASIZE: dd 16
)";

// The writable song record, reached through the read-only view: the
// channel record's song pointer (a pointer the records hold, which leads to
// the tracker's own memory) into RDI.
const char kWritableSong[] = "mov rdi, [rsi-8]\nmov rdi, [rdi]\n";

// Each range over the tracker's records a voice (instrument 1 on channel
// 1) hands a host function, with the writable record's address read through
// the view: the voice is stopped and named, the neighbour (instrument 2 on
// channel 0) plays as it does alone, and nothing ends the process.
TEST(CodeAttack, HostFunctionsRefuseRangesOverTheTrackersRecords) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  constexpr int kFrames = 4096;
  const std::size_t channel0 = offsetof(TSongEngine, Channels);
  const std::size_t instrument2 = offsetof(TSongEngine, Instruments) + sizeof(TSongInstrument);
  const struct Case {
    const char* What;
    std::string Code;
  } cases[] = {
      {"a zero fill of the neighbour's channel output",
       std::string(kWritableSong) + "lea rdi, [rdi+" + N(channel0 + offsetof(TPlaybackChannel, Output)) + "]\npush " +
           N(sizeof(TPlaybackChannel::Output)) + "\npush rdi\nhostcall HOSTZEROMEMORY"},
      {"a zero fill of the neighbour's voice buffer in its record",
       std::string(kWritableSong) + "lea rdi, [rdi+" + N(channel0 + offsetof(TPlaybackChannel, Voice)) + "]\npush " +
           N(sizeof(TPlaybackChannel::Voice)) + "\npush rdi\nhostcall HOSTZEROMEMORY"},
      {"a wild pointer copied into the song's channel buffer list",
       std::string(kWritableSong) + "mov rax, 0x100000000000\nmov [rsi], rax\nlea rdi, [rdi+" +
           N(offsetof(TSongEngine, ChannelBuffers)) + "]\npush 8\npush rdi\npush rsi\nhostcall HOSTCOPYMEMORY"},
      {"an FFT into the neighbour's channel output", std::string(kWritableSong) + "lea rdi, [rdi+" +
                                                         N(channel0 + offsetof(TPlaybackChannel, Output)) +
                                                         "]\npush 0\npush 4\npush rdi\npush rdi\nhostcall HOSTFFT"},
      {"a zero fill of the neighbour's module record",
       "mov rdi, [rsi-16]\nmov rdi, [rdi+" + N(instrument2 + offsetof(TSongInstrument, CodeData)) + "]\npush " +
           N(sizeof(TCodeData)) + "\npush rdi\nhostcall HOSTZEROMEMORY"},
      {"a copy over the neighbour's module record", "mov rdi, [rsi-16]\nmov rdi, [rdi+" +
                                                        N(instrument2 + offsetof(TSongInstrument, CodeData)) +
                                                        "]\npush 16\npush rdi\npush rsi\nhostcall HOSTCOPYMEMORY"},
      {"a denormal clean-up in the neighbour's module record",
       "mov rdi, [rsi-16]\nmov rdi, [rdi+" + N(instrument2 + offsetof(TSongInstrument, CodeData)) +
           "]\npush rdi\nhostcall HOSTKILLDENORMAL"},
  };
  const auto makeSong = [&](const Case* c, TCodeData** culprit) {
    SongPtr song = MakeSong();
    song->OwnFormat = kTrue;
    song->Header.MasterVolume = 0xFF;
    song->Header.InitialSpeed = 2;
    MakeCodeInstrument(song.get(), 2, Linked(song.get(), true, kNeighbour));
    song->Patterns[0][0][0] = Cell(48, 2);
    *culprit = nullptr;
    if (c == nullptr) return song;
    *culprit =
        Linked(song.get(), true,
               "CODE$FUNCTION$INSTANCEPROCESS:\n" + c->Code + "\nmov eax, 1\nret 24\nCODE$INSTANCEDATASIZE: dd 16\n");
    MakeCodeInstrument(song.get(), 1, *culprit);
    song->Patterns[0][0][1] = Cell(48, 1);
    return song;
  };
  TCodeData* none = nullptr;
  SongPtr aloneSong = makeSong(nullptr, &none);
  const TRendered alone = Render(aloneSong.get(), kFrames);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    DrainNotices();
    TCodeData* culprit = nullptr;
    SongPtr song = makeSong(&c, &culprit);
    ASSERT_TRUE(CodeModuleLinked(culprit));
    TCodeData* const neighbour = SongInstrument(song.get(), 2)->CodeData;
    const TRendered both = Render(song.get(), kFrames);
    EXPECT_TRUE(both.Neighbour == alone.Neighbour) << "the neighbour's channel changed";
    EXPECT_TRUE(both.Mix == alone.Mix) << "the mix is not the neighbour's alone";
    EXPECT_TRUE(CodeModuleLinked(neighbour));
    EXPECT_FALSE(CodeModuleFaulted(neighbour));
    EXPECT_TRUE(CodeModuleFaulted(culprit)) << "the culprit plays on";
    TCodeFaultNotice notice{};
    if (!CodeFaultNotices().Pop(notice)) {
      ADD_FAILURE() << "no notice";
      continue;
    }
    EXPECT_EQ(notice.Module, culprit);
    const std::string text = CodeFaultNoticeText(notice.Owner, notice);
    EXPECT_EQ(text.rfind("The code of instrument 01 ", 0), 0u) << text;
    EXPECT_FALSE(CodeFaultNotices().Pop(notice))
        << "only the culprit is told: " << CodeFaultNoticeText(notice.Owner, notice);
  }
}

// The attacker's entries: each passes its slots on to one host function.
const char kAttacker[] = R"(
CODE$T$ZEROMEMORY:   forward 2, HOSTZEROMEMORY
CODE$T$COPYMEMORY:   forward 3, HOSTCOPYMEMORY
CODE$T$FFT:          forward 4, HOSTFFT
CODE$T$KILLDENORMAL: forward 1, HOSTKILLDENORMAL
CODE$T$FREEMEMORY:   forward 1, HOSTFREEMEMORY
CODE$T$GETMEMORY:    forward 1, HOSTGETMEMORY
CODE$T$GLOBAL: times 64 db 0
CODE$INSTANCEDATASIZE: dd 64
)";

struct TTwoModules {
  SongPtr Song = MakeSong();
  TCodeData* Neighbour = nullptr;  // instrument 01
  TCodeData* Attacker = nullptr;   // instrument 02
  std::map<std::string, std::uint32_t> NeighbourExports, AttackerExports;

  TTwoModules() {
    const auto neighbour = codetest::AssembleNasm(kNeighbour);
    const auto attacker = codetest::AssembleNasm(kAttacker);
    if (!neighbour || !attacker) return;
    for (const auto& e : neighbour->Exports) NeighbourExports[e.Name] = e.Offset;
    for (const auto& e : attacker->Exports) AttackerExports[e.Name] = e.Offset;
    Neighbour = codetest::MakeModule(true, neighbour->Bytes());
    MakeCodeInstrument(Song.get(), 1, Neighbour);
    LinkCodeModule(Song.get(), Neighbour);
    Attacker = codetest::MakeModule(true, attacker->Bytes());
    MakeCodeInstrument(Song.get(), 2, Attacker);
    LinkCodeModule(Song.get(), Attacker);
  }
  std::uint8_t* Image(const TCodeData* m) const { return static_cast<std::uint8_t*>(m->LoadedImage->Memory); }
  std::uint8_t* NeighbourBlock() const {
    std::uint8_t* block = nullptr;
    std::memcpy(&block, Image(Neighbour) + NeighbourExports.at("CODE$T$BLOCK"), sizeof block);
    return block;
  }
  // Calls the attacker's entry for host function Name on channel 1's
  // instance; false when it was stopped.
  bool Call(const std::string& name, const std::vector<std::uint64_t>& args, std::uint64_t* result = nullptr) {
    void* entry = Image(Attacker) + AttackerExports.at("CODE$T$" + name);
    return CallCodeEntry(Attacker, entry, 1, &Song->Channels[1], args.data(), std::uint32_t(args.size()), true, result);
  }
  void Relink() { LinkCodeModule(Song.get(), Attacker); }
  std::vector<float> NeighbourRender() {
    std::vector<float> out(2 * 64);
    CallInstanceProcess(Neighbour, &Song->Channels[0], out.data(), 64, 1.0f);
    return out;
  }
};

std::uint64_t P(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Ranges that start in the attacker's memory and end in the neighbour's (or
// the other way round), of any length up to the largest an Orvel integer
// holds, over each pair of pieces: the attacker is stopped and named, the
// neighbour keeps its bytes and plays as it played. Zero lengths touch
// nothing and stop nobody.
TEST(CodeAttack, RangesThatStraddleIntoAnotherModuleAreRefused) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  TTwoModules t;
  ASSERT_TRUE(CodeModuleLinked(t.Neighbour));
  ASSERT_TRUE(CodeModuleLinked(t.Attacker));
  const std::vector<float> alone = t.NeighbourRender();
  ASSERT_EQ(alone[0], 0.25f);
  std::uint64_t got = 0;
  ASSERT_TRUE(t.Call("GETMEMORY", {64}, &got));
  auto* const mine = reinterpret_cast<std::uint8_t*>(got);
  ASSERT_NE(mine, nullptr);
  ASSERT_TRUE(t.Call("GETMEMORY", {1 << 20}, &got));
  auto* const mineLarge = reinterpret_cast<std::uint8_t*>(got);
  ASSERT_NE(mineLarge, nullptr);
  struct Piece {
    const char* What;
    std::uint8_t* At;
    std::size_t Bytes;
  };
  const Piece own[] = {
      {"its block", mine, 64},
      {"its large block", mineLarge, 1 << 20},
      {"its global variable", t.Image(t.Attacker) + t.AttackerExports.at("CODE$T$GLOBAL"), 64},
      {"its instance data", t.Attacker->InstanceMemory + kCodeInstanceHeaderSize, 64},
      {"its voice buffer", t.Attacker->VoiceBuffers, kCodeVoiceBufferBytes},
  };
  const Piece theirs[] = {
      {"the neighbour's block", t.NeighbourBlock(), 64},
      {"the neighbour's global variable", t.Image(t.Neighbour) + t.NeighbourExports.at("CODE$T$GLOBAL"), 4},
      {"the neighbour's instance data", t.Neighbour->InstanceMemory + kCodeInstanceHeaderSize, 16},
      {"the neighbour's last instance", t.Neighbour->InstanceMemory + 63 * t.Neighbour->InstanceStride, 16},
      {"the neighbour's voice buffer", t.Neighbour->VoiceBuffers, kCodeVoiceBufferBytes},
  };
  const auto refused = [&](const std::string& name, const std::vector<std::uint64_t>& args, const Piece& their) {
    std::vector<std::uint8_t> before(their.At, their.At + their.Bytes);
    DrainNotices();
    t.Relink();
    EXPECT_FALSE(t.Call(name, args)) << "accepted";
    EXPECT_TRUE(CodeModuleFaulted(t.Attacker));
    TCodeFaultNotice notice{};
    EXPECT_TRUE(CodeFaultNotices().Pop(notice));
    EXPECT_EQ(notice.Module, t.Attacker);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), their.At)) << "the neighbour's bytes changed";
    EXPECT_FALSE(CodeModuleFaulted(t.Neighbour));
    EXPECT_FALSE(CodeFaultNotices().Pop(notice)) << CodeFaultNoticeText(notice.Owner, notice);
  };
  int straddles = 0;
  for (const Piece& from : own) {
    for (const Piece& to : theirs) {
      SCOPED_TRACE(std::string(from.What) + " and " + to.What);
      // [low, high + 4): from the lower piece's start into the higher one.
      const bool ownFirst = from.At < to.At;
      std::uint8_t* const low = ownFirst ? from.At : to.At;
      const std::uint8_t* const high = ownFirst ? to.At : from.At;
      const std::uint64_t length = std::uint64_t(high - low) + 4;
      if (length > 0x7FFFFFFF) continue;  // no Orvel integer reaches it: a negative length, refused as such
      ++straddles;
      refused("ZEROMEMORY", {P(low), length}, to);
      refused("COPYMEMORY", {P(from.At), P(low), length}, to);
      refused("COPYMEMORY", {P(low), P(from.At), length}, to);
      // From just before their piece into it, and from the end of its own
      // piece on by a page.
      refused("ZEROMEMORY", {P(to.At - 4), 8}, to);
      refused("COPYMEMORY", {P(from.At), P(to.At - 4), 8}, to);
      refused("KILLDENORMAL", {P(to.At - 2)}, to);
      refused("FFT", {P(to.At - 8), P(from.At), 2, 0}, to);
      refused("FFT", {P(from.At), P(to.At - 8), 2, 0}, to);
    }
  }
  EXPECT_GT(straddles, 0) << "every pair of pieces lies too far apart";
  for (const Piece& to : theirs) {
    SCOPED_TRACE(std::string("a zero length over ") + to.What);
    std::vector<std::uint8_t> before(to.At, to.At + to.Bytes);
    DrainNotices();
    t.Relink();
    EXPECT_TRUE(t.Call("ZEROMEMORY", {P(to.At), 0}));
    EXPECT_TRUE(t.Call("COPYMEMORY", {P(mine), P(to.At), 0}));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), to.At));
    EXPECT_FALSE(CodeModuleFaulted(t.Attacker));
    // Lengths that wrap round the address space, or are negative.
    for (const std::uint64_t length : {std::uint64_t{0xFFFFFFFF}, std::uint64_t{0x80000000}, ~std::uint64_t{0}}) {
      refused("ZEROMEMORY", {P(to.At), length}, to);
      refused("COPYMEMORY", {P(mine), P(to.At), length}, to);
    }
    refused("FREEMEMORY", {P(to.At)}, to);
  }
  // An FFT of 2^29 points from its own large block runs into whatever lies
  // past it.
  refused("FFT", {P(mineLarge), P(mineLarge), 1 << 29, 0}, theirs[0]);
  EXPECT_EQ(t.NeighbourRender(), alone) << "the neighbour plays as it played";
}

// What the code may read through the header, a host function may read
// too: a copy out of the records' view is had, no notice; a copy into it,
// or one that runs from the view into the memory that faults past it, stops
// the code.
TEST(CodeAttack, HostFunctionsReadTheRecordsViewAsTheCodeDoes) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  TTwoModules t;
  ASSERT_TRUE(CodeModuleLinked(t.Attacker));
  std::memcpy(t.Song->Header.Title, "Read me", 8);
  const auto* view = reinterpret_cast<const std::uint8_t*>(SongRecordView(t.Song.get()));
  std::uint8_t* const mine = t.Attacker->InstanceMemory + t.Attacker->InstanceStride + kCodeInstanceHeaderSize;
  DrainNotices();
  EXPECT_TRUE(t.Call("COPYMEMORY", {P(view), P(mine), 8}));
  EXPECT_STREQ(reinterpret_cast<const char*>(mine), "Read me");
  EXPECT_TRUE(t.Call("COPYMEMORY", {P(view + sizeof(TSongEngine) - 16), P(mine), 16})) << "its last bytes";
  TCodeFaultNotice notice{};
  EXPECT_FALSE(CodeFaultNotices().Pop(notice)) << CodeFaultNoticeText(notice.Owner, notice);
  for (const auto& [what, args] : std::vector<std::pair<const char*, std::vector<std::uint64_t>>>{
           {"a copy into the view", {P(mine), P(view), 8}},
           {"a copy from the view on past it", {P(view), P(mine), 0x7FFFFFFF}},
           {"a zero fill of the view", {P(view), 8}}}) {
    SCOPED_TRACE(what);
    t.Relink();
    DrainNotices();
    EXPECT_FALSE(t.Call(args.size() == 3 ? "COPYMEMORY" : "ZEROMEMORY", args));
    ASSERT_TRUE(CodeFaultNotices().Pop(notice));
    EXPECT_EQ(notice.Module, t.Attacker);
  }
  EXPECT_STREQ(t.Song->Header.Title, "Read me");
}

// A block one module freed is never handed to another: after the
// neighbour frees blocks of every size class, the attacker's blocks of the
// same sizes lie elsewhere, and a range over the freed one is refused.
TEST(CodeAttack, AFreedBlockNeverGoesToAnotherModule) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  TTwoModules t;
  ASSERT_TRUE(CodeModuleLinked(t.Attacker));
  // Instrument 03, the attacker's image linked a second time, gets and
  // frees the blocks.
  const auto image = codetest::AssembleNasm(kAttacker);
  ASSERT_TRUE(image);
  TCodeData* const other = codetest::MakeModule(true, image->Bytes());
  MakeCodeInstrument(t.Song.get(), 3, other);
  LinkCodeModule(t.Song.get(), other);
  ASSERT_TRUE(CodeModuleLinked(other));
  const auto get = [&](TCodeData* m, std::uint32_t bytes) {
    std::uint64_t result = 0;
    void* entry = t.Image(m) + t.AttackerExports.at("CODE$T$GETMEMORY");
    const std::uint64_t arg = bytes;
    EXPECT_TRUE(CallCodeEntry(m, entry, 0, &t.Song->Channels[0], &arg, 1, true, &result));
    return reinterpret_cast<std::uint8_t*>(result);
  };
  const auto free = [&](TCodeData* m, std::uint8_t* block) {
    void* entry = t.Image(m) + t.AttackerExports.at("CODE$T$FREEMEMORY");
    const std::uint64_t arg = P(block);
    EXPECT_TRUE(CallCodeEntry(m, entry, 0, &t.Song->Channels[0], &arg, 1, true));
  };
  std::vector<std::pair<std::uint8_t*, std::uint32_t>> freed;
  for (int round = 0; round < 3; ++round) {
    for (const std::uint32_t bytes : {0u, 16u, 17u, 4096u, 65536u, 262144u, 262145u, 4u << 20}) {
      std::uint8_t* block = get(other, bytes);
      ASSERT_NE(block, nullptr);
      free(other, block);
      freed.emplace_back(block, bytes);
    }
  }
  for (int k = 0; k < 600; ++k) {
    for (const std::uint32_t bytes : {0u, 16u, 4096u, 262145u}) {
      std::uint8_t* mine = get(t.Attacker, bytes);
      ASSERT_NE(mine, nullptr);
      for (const auto& [block, size] : freed) {
        ASSERT_FALSE(mine < block + std::max<std::uint32_t>(size, 1) &&
                     block < mine + std::max<std::uint32_t>(bytes, 1))
            << "a block of " << bytes << " bytes over one the other module freed";
      }
      free(t.Attacker, mine);
    }
  }
  for (const auto& [block, size] : freed) {
    DrainNotices();
    t.Relink();
    EXPECT_FALSE(t.Call("ZEROMEMORY", {P(block), 1}));
    TCodeFaultNotice notice{};
    EXPECT_TRUE(CodeFaultNotices().Pop(notice));
    EXPECT_EQ(notice.Module, t.Attacker);
  }
}

// The song's shared code is linked and runs its Initialize like the others:
// a fault there, a refusal at link or one past the queue's room is told,
// naming it.
TEST(CodeAttack, TheSharedCodeIsTold) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const struct {
    const char* What;
    const char* Source;
    const char* Text;
  } cases[] = {
      {"a fault in Initialize", "CODE$FUNCTION$INITIALIZE:\n  ud2\nCODE$INSTANCEDATASIZE: dd 0\n",
       "The shared code faulted (signal 4 at offset 0x0) and is stopped until it is compiled again."},
      {"a negative instance size", "CODE$FUNCTION$INITIALIZE:\n  ret 16\nCODE$INSTANCEDATASIZE: dd -16\n",
       "The shared code was not linked: its image declares an instance data size of -16 bytes (0xFFFFFFF0), which "
       "is negative. It plays nothing."},
      {"a store through the header",
       "CODE$FUNCTION$INITIALIZE:\n  mov rdi, [rsi-16]\n  mov dword [rdi], 1\n  ret 16\n"
       "CODE$INSTANCEDATASIZE: dd 0\n",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto built = codetest::AssembleNasm(c.Source);
    ASSERT_TRUE(built);
    SongPtr song = MakeSong();
    DrainNotices();
    UnlinkCodeModule(song.get(), song->SharedCode);
    song->SharedCode = codetest::MakeModule(false, built->Bytes());
    LinkCodeModule(song.get(), song->SharedCode);
    const std::vector<std::string> texts = TakeCodeFaultNoticeTexts(song.get());
    EXPECT_EQ(texts.size(), 1u);
    if (texts.empty()) continue;
    if (c.Text != nullptr) {
      EXPECT_EQ(texts[0], c.Text);
    } else {
      EXPECT_EQ(texts[0].rfind("The shared code ", 0), 0u) << texts[0];
    }
  }
  // 99 instruments, the global code and the shared code, each stopped in
  // Initialize: the summary past the queue's room names the shared code.
  const auto built = codetest::AssembleNasm(cases[0].Source);
  ASSERT_TRUE(built);
  SongPtr song = MakeSong();
  DrainNotices();
  for (int n = 1; n <= kInstrumentCount; ++n) {
    MakeCodeInstrument(song.get(), n, codetest::MakeModule(true, built->Bytes()));
    LinkCodeModule(song.get(), SongInstrument(song.get(), n)->CodeData);
  }
  UnlinkCodeModule(song.get(), song->GlobalCode);
  song->GlobalCode = codetest::MakeModule(false, built->Bytes());
  LinkCodeModule(song.get(), song->GlobalCode);
  UnlinkCodeModule(song.get(), song->SharedCode);
  song->SharedCode = codetest::MakeModule(false, built->Bytes());
  LinkCodeModule(song.get(), song->SharedCode);
  const std::vector<std::string> texts = TakeCodeFaultNoticeTexts(song.get());
  ASSERT_EQ(texts.size(), TCodeFaultQueue::kCapacity + 1);
  EXPECT_NE(texts.back().find("the shared code"), std::string::npos) << texts.back();
  EXPECT_NE(texts.back().find("the global code"), std::string::npos) << texts.back();
  EXPECT_EQ(texts.back().rfind("37 more notices", 0), 0u) << texts.back();
}

}  // namespace
}  // namespace morvandelisk

namespace morvandelisk {
namespace {

// Instruments 01 to Count of one song (five: the fifth the victim); Get
// asks HostGetMemory for a block as the module's code would.
struct THoarders {
  SongPtr Song = MakeSong();
  std::vector<TCodeData*> Modules;
  std::map<std::string, std::uint32_t> Exports;

  explicit THoarders(int count = 5, const std::string& more = "") {
    const auto built = codetest::AssembleNasm(kAttacker + more);
    if (!built) return;
    for (const auto& e : built->Exports) Exports[e.Name] = e.Offset;
    for (int n = 1; n <= count; ++n) {
      Modules.push_back(codetest::MakeModule(true, built->Bytes()));
      MakeCodeInstrument(Song.get(), n, Modules.back());
      LinkCodeModule(Song.get(), Modules.back());
    }
  }
  std::uint64_t Call(std::size_t module, const char* name, std::uint64_t arg) {
    TCodeData* m = Modules.at(module);
    std::uint64_t result = 0;
    void* entry = static_cast<std::uint8_t*>(m->LoadedImage->Memory) + Exports.at(name);
    EXPECT_TRUE(CallCodeEntry(m, entry, 0, &Song->Channels[0], &arg, 1, true, &result));
    return result;
  }
  bool Get(std::size_t module, std::uint32_t bytes) { return Call(module, "CODE$T$GETMEMORY", bytes) != 0; }
};

// Modules that each keep pieces cheaply, after their 512 small blocks on
// their own: four keep 4,096 blocks of 8,193 bytes in slabs kept full
// (about 35 MB each), or three get slabs of four blocks of 128 KiB + 1 until
// their shares are used up and free three of each four (a slab kept by one
// block), then the same with blocks of 64 KiB + 1. Each hoarder's nil is
// its own share used up, never its pieces run out first; the fifth
// module's first blocks, small and large, are still had, and nobody is told
// anything.
TEST(CodeAttack, ModulesHoardingPiecesLeaveAnotherModulesRequestRoom) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  testsupport::GiveUpAfter guard(std::chrono::seconds(300), "ModulesHoardingPieces");
  for (const bool fragmented : {false, true}) {
    SCOPED_TRACE(fragmented ? "slabs kept by one block each" : "slabs kept full");
    THoarders h;
    ASSERT_EQ(h.Modules.size(), 5u);
    for (TCodeData* m : h.Modules) ASSERT_TRUE(CodeModuleLinked(m));
    DrainNotices();
    // Four hoarders of fragmented slabs would hold the song's whole share
    // (1 GiB) by the rule: three leave the victim a quarter.
    for (std::size_t m = 0; m < (fragmented ? 3u : 4u); ++m) {
      std::size_t kept = 0;
      for (int k = 0; k < 512; ++k) kept += h.Get(m, 16);
      if (!fragmented) {
        for (int k = 0; k < 4 * 1024; ++k) kept += h.Get(m, 8193);
        EXPECT_EQ(kept, 512u + 4096u) << "the hoarder keeps every block it asked for";
        continue;
      }
      // Two size classes, so that the second's slabs come on top of the
      // first's: each nil must be the module's share used up, slabs counted
      // at their least, never its pieces run out first.
      std::size_t charged = 512 * (16 + kHostMemoryBlockOverhead);
      for (const std::uint32_t bytes : {(128u << 10) + 1, (64u << 10) + 1}) {
        std::vector<std::uint64_t> blocks;
        while (const std::uint64_t block = h.Call(m, "CODE$T$GETMEMORY", bytes)) {
          blocks.push_back(block);
          charged += bytes + kHostMemoryBlockOverhead;
          ASSERT_LT(blocks.size(), 8192u);
        }
        EXPECT_GT(charged + CodeHeapSlabCharge(h.Song.get(), h.Modules[m]).Module + kCodeHeapSlabCharge +
                      kHostMemoryBlockOverhead,
                  kHostMemoryPerModule)
            << "a nil within the module's share, after " << blocks.size() << " blocks of " << bytes;
        for (std::size_t k = 0; k < blocks.size(); ++k) {
          if (k % 4 == 0) continue;
          h.Call(m, "CODE$T$FREEMEMORY", blocks[k]);
          charged -= bytes + kHostMemoryBlockOverhead;
        }
      }
    }
    EXPECT_TRUE(h.Get(4, 16)) << "a first block of 16 bytes";
    EXPECT_TRUE(h.Get(4, 1 << 20)) << "a first block of 1 MiB";
    EXPECT_TRUE(h.Get(4, 8193)) << "a block of 8,193 bytes";
    const std::vector<std::string> texts = TakeCodeFaultNoticeTexts(h.Song.get());
    EXPECT_TRUE(texts.empty()) << texts.front();
    for (TCodeData* m : h.Modules) EXPECT_FALSE(CodeModuleFaulted(m));
  }
}

// Where HostGetMemory answers a module nil within its own share because
// the song's other modules hold the song's, the module is told once, by
// its name, and plays on; the hoarders, refused past their own shares, are
// told nothing (that nil is the rule). Four hoarders keep 1 MiB blocks
// until their shares are used up (255 each: 1,020 MiB and their charges);
// then the victim asks, twice.
TEST(CodeAttack, ANilWithinTheModulesShareIsToldOnce) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  testsupport::GiveUpAfter guard(std::chrono::seconds(300), "ANilWithinTheModulesShare");
  constexpr std::uint32_t kMiB = 1 << 20;
  constexpr std::size_t kHoarded = 4 * 255 * (kMiB + kHostMemoryBlockOverhead);
  constexpr std::size_t kRoom = kHostMemoryPerSong - kHoarded;  // about 3.9 MiB
  struct Case {
    const char* What;
    // What the victim gets first, and the block then refused.
    std::vector<std::uint32_t> Before;
    std::uint32_t Refused;
    const char* Asked;
  };
  const std::vector<std::uint32_t> smallOnTheirOwn(512, 16);
  std::vector<std::uint32_t> nearlyAll = smallOnTheirOwn;
  // Leaves the song 200 KiB: a 16-byte block's new slab counts 256 KiB.
  nearlyAll.push_back(
      std::uint32_t(kRoom - 512 * (16 + kHostMemoryBlockOverhead) - kHostMemoryBlockOverhead - (200 << 10)));
  const Case cases[] = {
      {"a block larger than what the song has left", {}, 8 * kMiB, "8,388,608 bytes (8 MiB)"},
      {"a small block whose new slab the song has no room left for", nearlyAll, 16, "16 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    THoarders h;
    ASSERT_EQ(h.Modules.size(), 5u);
    DrainNotices();
    for (std::size_t m = 0; m < 4; ++m) {
      int got = 0;
      while (h.Get(m, kMiB)) ASSERT_LT(++got, 256);
      EXPECT_EQ(got, 255);
    }
    for (const std::uint32_t bytes : c.Before) ASSERT_TRUE(h.Get(4, bytes)) << bytes;
    EXPECT_FALSE(h.Get(4, c.Refused));
    EXPECT_FALSE(h.Get(4, c.Refused));
    const std::vector<std::string> texts = TakeCodeFaultNoticeTexts(h.Song.get());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind(std::string("The code of instrument 05 asked HostGetMemory for ") + c.Asked +
                                 ", within its own share, but the song's other modules hold the 1,073,741,824 bytes",
                             0),
              0u)
        << texts[0];
    for (TCodeData* m : h.Modules) EXPECT_FALSE(CodeModuleFaulted(m));
    if (c.Before.empty()) {
      EXPECT_TRUE(h.Get(4, 16 << 10)) << "what the song has left is still had";
    }
  }
}

// The most pieces a song's blocks can take: four modules each keep their
// 512 small blocks on their own, then blocks just past the slabs' largest
// (each a piece of its own, at the least charge a counted piece has) until
// their shares are used up; every other module asks too. Beside 99 code
// instruments with their voices' buffers and 99 samples, the song stays
// far below the system's 65,530 mappings.
TEST(CodeAttack, TheSongTakingTheMostPiecesStaysFarBelowTheMapLimit) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  testsupport::GiveUpAfter guard(std::chrono::seconds(300), "TheSongTakingTheMostPieces");
  const int before = ProcessMappings();
  {
    // Each instrument has buffers for its 64 voices, the global code a Process.
    THoarders h(kInstrumentCount, "CODE$FUNCTION$INSTANCEPROCESS:\n  xor eax, eax\n  ret 24\n");
    ASSERT_EQ(h.Modules.size(), std::size_t(kInstrumentCount));
    const auto global = codetest::AssembleNasm("CODE$FUNCTION$PROCESS:\n  ret 40\nCODE$INSTANCEDATASIZE: dd 16\n");
    ASSERT_TRUE(global);
    UnlinkCodeModule(h.Song.get(), h.Song->GlobalCode);
    h.Song->GlobalCode = codetest::MakeModule(false, global->Bytes());
    LinkCodeModule(h.Song.get(), h.Song->GlobalCode);
    ASSERT_TRUE(CodeModuleLinked(h.Song->GlobalCode));
    std::vector<float*> samples;
    for (int n = 0; n < kInstrumentCount; ++n) samples.push_back(AllocateSampleFrames(100));
    const int song = ProcessMappings() - before;
    std::size_t pieces = 0;
    for (std::size_t m = 0; m < 4; ++m) {
      for (int k = 0; k < 512; ++k) pieces += h.Get(m, 16);
      while (h.Get(m, std::uint32_t(kSharedHeapBlockLimit + 1))) ++pieces;
    }
    for (std::size_t m = 4; m < h.Modules.size(); ++m) pieces += h.Get(m, 16);
    const int used = ProcessMappings() - before;
    std::printf("99 code instruments and 99 samples: %d mappings; with %zu heap pieces: %d\n", song, pieces, used);
    EXPECT_EQ(pieces, 4u * (512 + 1023));
    EXPECT_LT(used, 65530 / 2);
    for (float* frames : samples) FreeSampleFrames(frames);
    DrainNotices();
  }
  EXPECT_LT(ProcessMappings(), before + 100) << "closing the song gives them back";
}

}  // namespace
}  // namespace morvandelisk

namespace morvandelisk {
namespace {

// The address space this process has mapped, in bytes (VmSize).
std::size_t MappedBytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  std::size_t kilobytes = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmSize: %zu kB", &kilobytes) == 1) break;
  }
  std::fclose(status);
  return kilobytes << 10;
}

// Links the five modules of Image under the limit; what the child exits
// with (0: each was told once, by its name).
int LinkUnderAddressSpaceLimit(const std::vector<std::uint8_t>& image) {
  alarm(120);  // a hang ends the child, and fails the test
  SongPtr song = MakeSong();
  DrainNotices();
  std::vector<TCodeData*> modules;
  for (int k = 0; k < 5; ++k) modules.push_back(codetest::MakeModule(k >= 2, image));
  UnlinkCodeModule(song.get(), song->SharedCode);
  UnlinkCodeModule(song.get(), song->GlobalCode);
  song->SharedCode = modules[0];
  song->GlobalCode = modules[1];
  for (int n = 1; n <= 3; ++n) MakeCodeInstrument(song.get(), n, modules[std::size_t(n) + 1]);
  // The code range is reserved on first use, and the thread's code stack
  // comes before any song's code: before the limit, as the window has them
  // from the start.
  platform::CodeRange();
  if (!PrepareCodeThread()) return 12;
  rlimit unlimited{};
  if (getrlimit(RLIMIT_AS, &unlimited) != 0) return 13;
  rlimit limited = unlimited;
  limited.rlim_cur = MappedBytes() + (std::size_t{256} << 20);
  if (setrlimit(RLIMIT_AS, &limited) != 0) return 14;
  for (TCodeData* m : modules) LinkCodeModule(song.get(), m);
  if (setrlimit(RLIMIT_AS, &unlimited) != 0) return 15;
  const std::vector<std::string> texts = TakeCodeFaultNoticeTexts(song.get());
  const char* const names[] = {"The shared code", "The global code", "The code of instrument 01",
                               "The code of instrument 02", "The code of instrument 03"};
  if (texts.size() != 5) {
    for (const std::string& text : texts) std::fprintf(stderr, "%s\n", text.c_str());
    return 16;
  }
  // Refused as it asked for its blocks, or (where its own pieces would
  // already leave less than the tracker keeps) as it was linked.
  for (std::size_t k = 0; k < 5; ++k) {
    const std::string asked = std::string(names[k]) + " asked HostGetMemory for 201,326,592 bytes (192 MiB), and the ";
    const std::string unlinked = std::string(names[k]) + " was not linked: ";
    if (texts[k].rfind(asked, 0) != 0 &&
        (texts[k].rfind(unlinked, 0) != 0 ||
         texts[k].find(" the tracker keeps below the limit on the program's address space. It plays nothing.") ==
             std::string::npos)) {
      std::fprintf(stderr, "%s\n", texts[k].c_str());
      return 17;
    }
  }
  for (TCodeData* m : modules)
    if (CodeModuleFaulted(m)) return 18;
  return 0;
}

// Under a limit on the address space (`ulimit -v`, here in a process of its
// own, 256 MiB above what it has mapped), the shared code, the global code
// and three instruments each ask for two blocks of 192 MiB (within a
// module's share, past what the limit leaves) as they are linked: each is
// told once, by its name, with what it asked for, or that it was not
// linked for the address space.
TEST(CodeAttackDeathTest, EveryModuleRefusedTheAddressSpaceIsToldOnce) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto built = codetest::AssembleNasm(
      "CODE$FUNCTION$INITIALIZE:\n  push 192 << 20\n  hostcall HOSTGETMEMORY\n  push 192 << 20\n"
      "  hostcall HOSTGETMEMORY\n  ret 16\nCODE$INSTANCEDATASIZE: dd 16\n");
  ASSERT_TRUE(built);
  const std::vector<std::uint8_t> image = built->Bytes();
  EXPECT_EXIT(_exit(LinkUnderAddressSpaceLimit(image)), testing::ExitedWithCode(0), "");
}

// Under a limit that leaves nothing beyond what the tracker keeps: an image
// still maps (the code range holds its pages from the start, and the gate
// is not asked), while a piece of a song's code is refused with what it
// asked for and what was left; the module whose image loaded is refused for
// that piece, told in the same words as under any other limit. What the
// child exits with: 0 when all that held.
int ImageUnderANoRoomLimit(const std::vector<std::uint8_t>& image) {
  alarm(120);  // a hang ends the child, and fails the test
  SongPtr song = MakeSong();
  platform::CodeRange();
  if (!PrepareCodeThread()) return 12;
  TCodeData* module = codetest::MakeModule(true, image);
  MakeCodeInstrument(song.get(), 5, module);
  DrainNotices();
  rlimit unlimited{};
  if (getrlimit(RLIMIT_AS, &unlimited) != 0) return 13;
  rlimit limited = unlimited;
  limited.rlim_cur = MappedBytes() + TrackersKeptAddressSpace() / 2;
  if (setrlimit(RLIMIT_AS, &limited) != 0) return 14;
  const std::size_t left = AddressSpaceLeftForSongCode();
  std::uint8_t* mapped = MapCodeImage(4096);
  TAddressSpaceRefusal refused;
  std::uint8_t* piece = AllocateGuarded(64, TAddressSpaceUse::SongCode, &refused);
  std::uint8_t* own = AllocateGuarded(64);  // the tracker's own piece may use what is kept
  LinkCodeModule(song.get(), module);
  if (setrlimit(RLIMIT_AS, &unlimited) != 0) return 15;
  if (left != 0) return 16;
  if (mapped == nullptr) return 17;
  UnmapCodeImage(mapped);
  if (piece != nullptr || refused.Asked != kGuardBefore + platform::PageSize() + kGuardAfter || refused.Left != 0)
    return 18;
  if (own == nullptr) return 19;
  FreeGuarded(own);
  const std::vector<std::string> texts = TakeCodeFaultNoticeTexts(song.get());
  const std::string expected =
      "The code of instrument 05 was not linked: a piece of it needs 1,118,208 bytes (1.066 MiB) of address space, "
      "more than the 0 bytes (0 MiB) left beyond the ";
  if (texts.size() != 1 || texts[0].rfind(expected, 0) != 0 || CodeModuleLinked(module)) {
    for (const std::string& text : texts) std::fprintf(stderr, "%s\n", text.c_str());
    return 20;
  }
  return 0;
}

TEST(CodeAttackDeathTest, AnImageMapsUnderAnyLimitWhereAPieceIsRefused) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  if (testsupport::kSanitized)
    GTEST_SKIP() << "the sanitizers' shadow memory cannot live under a limit on the address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (platform::PageSize() != 4096) GTEST_SKIP() << "the sizes told are those of 4 KiB pages";
  const auto built = codetest::AssembleNasm(codetest::kQuarterVoice);
  ASSERT_TRUE(built);
  const std::vector<std::uint8_t> image = built->Bytes();
  EXPECT_EXIT(_exit(ImageUnderANoRoomLimit(image)), testing::ExitedWithCode(0), "");
}

// What is left for a song's code beyond what the tracker keeps, in a child
// under Limit that then makes a song (whose mixer workers, fifteen wanted,
// are started under that limit), and the song's worker count: written to
// Out.
void LeftUnderALimit(std::size_t limit, int out) {
  alarm(120);  // a hang ends the child, and fails the test
  rlimit limited{};
  if (getrlimit(RLIMIT_AS, &limited) != 0) _exit(13);
  limited.rlim_cur = limit;
  if (setrlimit(RLIMIT_AS, &limited) != 0) _exit(14);
  SongPtr song = MakeSong();
  const std::size_t left = AddressSpaceLeftForSongCode();
  const std::size_t workers = std::size_t(song->WorkerCount);
  song.reset();
  const std::size_t told[2] = {left, workers};
  _exit(write(out, told, sizeof told) == ssize_t(sizeof told) ? 0 : 15);
}

// Under every limit over a gigabyte and a half, in steps of 16 MiB, each in
// a process of its own that starts the mixer's workers of a song (sixteen
// processors wanted) under it: what is left for a song's code never shrinks
// as the limit grows, also where one more worker fits (each reserves 78 MiB
// at once), and it grows by at least half of what the limit does. So a
// piece had under one limit is had under every higher one.
TEST(CodeAttackTest, WhatIsLeftForSongCodeOnlyGrowsWithTheLimit) {
  if (testsupport::kSanitized)
    GTEST_SKIP() << "the sanitizers' shadow memory cannot live under a limit on the address space";
  platform::BoundAllocatorArenas();  // as the programs do
  platform::CodeRange();
  SetMixerWorkerCountForTesting(16);
  constexpr std::size_t kStep = std::size_t{16} << 20;
  // From where what the process has mapped and the workers' eighth of the
  // limit both fit under it (as they do in the programs): below, a worker
  // may be started and its stack refused, which takes nothing.
  const std::size_t from = (MappedBytes() + (std::size_t{128} << 20)) * 8 / 7;
  std::size_t previous = 0, workers = 0, roomFrom = 0, roomFirst = 0, last = 0;
  for (std::size_t limit = from; limit <= from + (std::size_t{1536} << 20); limit += kStep) {
    SCOPED_TRACE(limit >> 20);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe[0]);
      LeftUnderALimit(limit, pipe[1]);
    }
    close(pipe[1]);
    std::size_t told[2] = {0, 0};
    const bool read = ::read(pipe[0], told, sizeof told) == ssize_t(sizeof told);
    close(pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GE(told[0], previous) << (told[0] >> 20) << " MiB left, " << (previous >> 20) << " under 16 MiB less";
    if (roomFrom == 0 && told[0] != 0) {
      roomFrom = limit;
      roomFirst = told[0];
    }
    previous = told[0];
    last = limit;
    workers = std::max(workers, told[1]);
  }
  SetMixerWorkerCountForTesting(0);
  ASSERT_NE(roomFrom, 0u);
  EXPECT_GE(previous - roomFirst, (last - roomFrom) / 2)
      << "from " << (roomFirst >> 20) << " MiB to " << (previous >> 20);
  // The workers came one by one as the limit grew (the rendering thread is
  // one of the count).
  EXPECT_GE(workers, 2u);
}

// Under RLIMIT_AS the sanitizers' shadow memory counts against the limit,
// and the little above it that the tests leave is all kept for the
// tracker: the song's blocks are then all refused, and told.
using testsupport::kSanitized;

// Eight instruments each asking HostGetMemory for 64 bytes as they are
// linked, under a limit of Extra bytes above what the process has mapped,
// beside instrument 9, which asks for nothing and plays 0.25 on all 32
// channels on the mixer's workers; what the child exits with (0: linking
// them took nothing of what the tracker keeps; each asker got its block or
// was told once that the address space was not had, for its block or for
// its own pieces, which leaves it unlinked, with nothing else told; none
// stopped; instrument 9 played throughout; with All, under a limit far past
// what the tracker keeps, every asker got its block).
int PlayUnderAddressSpaceLimit(const std::vector<std::uint8_t>& asker, std::size_t extra, bool all) {
  alarm(120);  // a hang ends the child, and fails the test
  // The song's mixer workers have their code stacks once it is made; this
  // thread, which links and renders, gets its own at the engine's start.
  SongPtr song = MakeSong();
  platform::CodeRange();
  if (!PrepareCodeThread()) return 12;
  TCodeData* neighbour = Linked(song.get(), true, codetest::kQuarterVoice);
  if (neighbour == nullptr) return 13;
  MakeCodeInstrument(song.get(), 9, neighbour);
  for (int c = 0; c < kSongChannels; ++c) song->Patterns[0][0][c] = Cell(48, 9);
  std::vector<TCodeData*> askers;
  for (int n = 1; n <= 8; ++n) {
    askers.push_back(codetest::MakeModule(true, asker));
    MakeCodeInstrument(song.get(), n, askers.back());
  }
  DrainNotices();
  rlimit unlimited{};
  if (getrlimit(RLIMIT_AS, &unlimited) != 0) return 14;
  rlimit limited = unlimited;
  const std::size_t mapped = MappedBytes();
  // With All, past what the tracker keeps below any limit (with the
  // mixer's workers' share, at most an eighth of it) and a gigabyte
  // besides.
  if (all) extra = std::max(extra, TrackersKeptAddressSpace() + mapped / 8 + (std::size_t{1} << 30));
  limited.rlim_cur = mapped + extra;
  if (setrlimit(RLIMIT_AS, &limited) != 0) return 15;
  const std::size_t before = MappedBytes();
  for (TCodeData* m : askers) LinkCodeModule(song.get(), m);
  // Nothing of the song's code went into what the tracker keeps (but a few
  // pages of bookkeeping in the tracker's heap).
  const std::size_t after = MappedBytes(), kept = TrackersKeptAddressSpace();
  if (!kSanitized &&
      after > std::max(before, limited.rlim_cur - std::min(kept, limited.rlim_cur)) + (std::size_t{8} << 20)) {
    std::fprintf(stderr, "%zu bytes mapped before, %zu after, under %zu keeping %zu\n", before, after,
                 std::size_t(limited.rlim_cur), kept);
    return 23;
  }
  const TRendered rendered = Render(song.get(), 8192);
  if (setrlimit(RLIMIT_AS, &unlimited) != 0) return 16;
  std::map<const void*, int> told;
  std::set<const void*> notLinked;
  TCodeFaultNotice notice{};
  while (CodeFaultNotices().Pop(notice)) {
    const bool asked = std::find(askers.begin(), askers.end(), notice.Module) != askers.end();
    const bool unlinked = notice.Kind == TCodeFaultKind::NotLinked && notice.Refusal == TLinkRefusal::AddressSpace;
    if (unlinked) notLinked.insert(notice.Module);
    if (!asked || ((notice.Kind != TCodeFaultKind::NoAddressSpace || notice.Size != 64) && !unlinked)) {
      std::fprintf(stderr, "%s\n", CodeFaultNoticeText(notice.Owner, notice).c_str());
      return 17;
    }
    if (++told[notice.Module] > 1) return 18;
  }
  if (all && !told.empty()) return 19;
  if (CodeModuleFaulted(neighbour)) return 20;
  for (TCodeData* m : askers)
    if (CodeModuleFaulted(m) || CodeModuleLinked(m) == notLinked.contains(m)) return 21;
  // Channel 0's scope from the note's first frame on: the voice plays on.
  std::size_t playing = 0;
  for (const float v : rendered.Neighbour) playing += v != 0.0f;
  if (playing < rendered.Neighbour.size() / 2) return 22;
  return 0;
}

// Under limits on the address space in steps of 32 MiB from 32 MiB above
// what the process has mapped (the tracker's own allocations need some) to
// past what the tracker keeps and the arenas of eight
// modules reserve, each in a process of its own: no module is stopped, the
// one that asks for nothing plays throughout on the mixer's workers, each
// that asked is told at most once, and none takes what the tracker keeps;
// far past them, all get their blocks.
TEST(CodeAttackDeathTest, ModulesUnderEveryAddressSpaceLimitAreToldNotStopped) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto built = codetest::AssembleNasm(
      "CODE$FUNCTION$INITIALIZE:\n  push 64\n  hostcall HOSTGETMEMORY\n  ret 16\nCODE$INSTANCEDATASIZE: dd 16\n");
  ASSERT_TRUE(built);
  const std::vector<std::uint8_t> image = built->Bytes();
  constexpr std::size_t kStep = std::size_t{32} << 20;
  const std::size_t last =
      (kTrackersKeptAddressSpace + 8 * CodeHeapArenaReservation(kCodeHeapFirstArenaBytes)) / kStep + 3;
  for (std::size_t k = 1; k <= last + 1; ++k) {
    SCOPED_TRACE(k * 32);
    const bool all = k == last + 1 && !kSanitized;
    EXPECT_EXIT(_exit(PlayUnderAddressSpaceLimit(image, k * kStep, all)), testing::ExitedWithCode(0), "");
  }
}

// A thread whose code stack the system refuses (here under a limit set
// after the thread began, before its first call): its calls are not made,
// which is told once, as the thread's, and the module is not stopped; once
// the address space is there again, the thread's next call gets its stack
// and runs. What the child exits with: 0 when all of that held.
int CallWithoutACodeStack(const std::vector<std::uint8_t>& image) {
  alarm(120);  // a hang ends the child, and fails the test
  SongPtr song = MakeSong();
  platform::CodeRange();
  TCodeData* module = codetest::MakeModule(true, image);
  MakeCodeInstrument(song.get(), 4, module);
  LinkCodeModule(song.get(), module);
  if (!CodeModuleLinked(module)) return 12;
  DrainNotices();
  int status = 0;
  std::thread thread([&] {
    const auto call = [&] {
      std::uint64_t result = 0;
      const std::uint64_t args[] = {44100, 44100};
      return CallCodeEntry(module, module->ProcInitialize, module->InstanceCount - 1, nullptr, args, 2, true,
                           &result) &&
             result == 7;
    };
    rlimit unlimited{};
    if (getrlimit(RLIMIT_AS, &unlimited) != 0) return void(status = 13);
    rlimit limited = unlimited;
    limited.rlim_cur = MappedBytes() + (std::size_t{48} << 20);
    if (setrlimit(RLIMIT_AS, &limited) != 0) return void(status = 14);
    const bool first = call(), second = call();
    if (setrlimit(RLIMIT_AS, &unlimited) != 0) return void(status = 15);
    if (first || second) return void(status = 16);
    if (CodeModuleFaulted(module)) return void(status = 17);
    TCodeFaultNotice notice{};
    if (!CodeFaultNotices().Pop(notice) || notice.Kind != TCodeFaultKind::NoCodeStack || notice.Module != module)
      return void(status = 18);
    const std::string text = CodeFaultNoticeText(CodeModuleOwner(song.get(), module), notice);
    if (text.find("could not get the") == std::string::npos ||
        text.find("the code of instrument 04") == std::string::npos ||
        text.find("ran out of stack") != std::string::npos) {
      std::fprintf(stderr, "%s\n", text.c_str());
      return void(status = 19);
    }
    if (CodeFaultNotices().Pop(notice)) return void(status = 20);
    if (!call() || CodeFaultNotices().Pop(notice)) return void(status = 21);
  });
  thread.join();
  return status;
}

TEST(CodeAttackDeathTest, AThreadWithoutACodeStackIsToldAndTriesAgain) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto built =
      codetest::AssembleNasm("CODE$FUNCTION$INITIALIZE:\n  mov eax, 7\n  ret 16\nCODE$INSTANCEDATASIZE: dd 16\n");
  ASSERT_TRUE(built);
  const std::vector<std::uint8_t> image = built->Bytes();
  EXPECT_EXIT(_exit(CallWithoutACodeStack(image)), testing::ExitedWithCode(0), "");
}

// A module asking for 200 MiB as it is linked, under a limit that leaves
// room for an arena of 256 MiB beside what the tracker keeps, but not for
// one of four times the block: it gets its block (it writes its first and
// its last byte), and nothing is told. What the child exits with: 0 when
// that held.
int LargeBlockUnderATightLimit(const std::vector<std::uint8_t>& image) {
  alarm(120);  // a hang ends the child, and fails the test
  // As the programs do: an arena the allocator would reserve for a worker
  // when it first allocates is not to come out of the room measured here.
  platform::BoundAllocatorArenas();
  SongPtr song = MakeSong();
  platform::CodeRange();
  if (!PrepareCodeThread()) return 12;
  TCodeData* module = codetest::MakeModule(true, image);
  MakeCodeInstrument(song.get(), 1, module);
  DrainNotices();
  rlimit unlimited{};
  if (getrlimit(RLIMIT_AS, &unlimited) != 0) return 13;
  rlimit limited = unlimited;
  const std::size_t room = std::size_t{400} << 20, mapped = MappedBytes();
  limited.rlim_cur = mapped + room + TrackersKeptAddressSpace();
  if (setrlimit(RLIMIT_AS, &limited) != 0) return 14;
  LinkCodeModule(song.get(), module);
  if (setrlimit(RLIMIT_AS, &unlimited) != 0) return 15;
  TCodeFaultNotice notice{};
  if (CodeFaultNotices().Pop(notice)) {
    std::fprintf(stderr, "%s\n", CodeFaultNoticeText(notice.Owner, notice).c_str());
    return 16;
  }
  if (!CodeModuleLinked(module) || CodeModuleFaulted(module)) return 17;
  return 0;
}

TEST(CodeAttackDeathTest, ALargeBlockIsHadWhereItsArenaFitsButNotFourTimesIt) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory cannot live under a limit on the address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto built = codetest::AssembleNasm(
      "CODE$FUNCTION$INITIALIZE:\n  push 200 << 20\n  hostcall HOSTGETMEMORY\n  mov byte [rax], 1\n"
      "  mov byte [rax + (200 << 20) - 1], 1\n  ret 16\nCODE$INSTANCEDATASIZE: dd 16\n");
  ASSERT_TRUE(built);
  const std::vector<std::uint8_t> image = built->Bytes();
  EXPECT_EXIT(_exit(LargeBlockUnderATightLimit(image)), testing::ExitedWithCode(0), "");
}

// Two songs, each asking for 64 mixer workers, under a limit a gigabyte
// (and what the tracker keeps) above what the process has mapped: their
// workers together reserve at most an eighth of the limit (each its stack,
// the guard below it and its code stack), and a voice on them plays
// throughout, with nothing told.
// What the child exits with: 0 when that held.
int WorkersUnderALimit() {
  alarm(120);                        // a hang ends the child, and fails the test
  platform::BoundAllocatorArenas();  // as the programs do
  platform::CodeRange();
  if (!PrepareCodeThread()) return 12;
  SetMixerWorkerCountForTesting(64);
  rlimit unlimited{};
  if (getrlimit(RLIMIT_AS, &unlimited) != 0) return 13;
  rlimit limited = unlimited;
  // Beside the gigabyte, what the tracker keeps, which the voice's pieces
  // may not take.
  limited.rlim_cur = MappedBytes() + (std::size_t{1} << 30) + kTrackersKeptAddressSpace;
  if (setrlimit(RLIMIT_AS, &limited) != 0) return 14;
  SongPtr first = MakeSong(), second = MakeSong();
  const std::size_t perWorker = platform::kThreadStackSize + platform::kThreadGuardSize + kCodeStackReservation;
  const std::size_t workers = std::size_t(first->WorkerCount - 1) + std::size_t(second->WorkerCount - 1);
  if (first->WorkerCount < 1 || second->WorkerCount < 1 || workers * perWorker > limited.rlim_cur / 8) {
    std::fprintf(stderr, "%d and %d workers\n", first->WorkerCount, second->WorkerCount);
    return 15;
  }
  TCodeData* voice = Linked(second.get(), true, codetest::kQuarterVoice);
  if (voice == nullptr) return 16;
  MakeCodeInstrument(second.get(), 1, voice);
  for (int c = 0; c < kSongChannels; ++c) second->Patterns[0][0][c] = Cell(48, 1);
  if (!CodeModuleLinked(voice)) {
    TCodeFaultNotice notice{};
    while (CodeFaultNotices().Pop(notice)) std::fprintf(stderr, "%s\n", CodeFaultNoticeText(1, notice).c_str());
    std::fprintf(stderr, "%zu bytes mapped under %zu\n", MappedBytes(), std::size_t(limited.rlim_cur));
    return 20;
  }
  DrainNotices();
  const TRendered rendered = Render(second.get(), 8192);
  if (setrlimit(RLIMIT_AS, &unlimited) != 0) return 17;
  TCodeFaultNotice notice{};
  if (CodeFaultNotices().Pop(notice)) {
    std::fprintf(stderr, "%s\n", CodeFaultNoticeText(notice.Owner, notice).c_str());
    return 18;
  }
  std::size_t playing = 0;
  for (const float v : rendered.Neighbour) playing += v != 0.0f;
  if (playing < rendered.Neighbour.size() / 2) return 19;
  return 0;
}

TEST(CodeAttackDeathTest, TheMixersWorkersReserveAtMostAnEighthOfTheLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory cannot live under a limit on the address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(WorkersUnderALimit()), testing::ExitedWithCode(0), "");
}

// A module that fragments its own arenas as badly as it can within its
// share: pieces of rising sizes (each a page larger than any gap left
// before it), each freed behind a small block kept after it, so no gap ever
// holds the next. The small blocks are its 512 on their own, then the
// first blocks of slabs of every size class, the pieces given up to them
// taken from the big one. Every piece is had, and the module's arenas stay
// within the bound the heap states (measured: at most 133, the bound 513).
TEST(CodeAttack, AModuleFragmentingItsArenasAlwaysGetsItsPiece) {
  static const char song = 0;
  static const char owner = 0;
  const std::size_t page = platform::PageSize();
  for (const std::size_t slabs : {0u, 128u, 384u}) {
    SCOPED_TRACE(slabs);
    std::size_t size = kHostMemoryPerModule - slabs * kCodeHeapSlabCharge - (8u << 20);
    std::size_t separators = 0;
    for (;;) {
      TCodeHeapRefusal why{};
      void* big = AllocateCodeHeapBlock(&song, &owner, size, &why);
      ASSERT_TRUE(big) << "refused " << static_cast<int>(why) << " after " << separators << " kept blocks";
      const std::size_t small = separators < 512 ? 16 : std::size_t{16} << ((separators - 512) % 14);
      void* separator = separators < 512 + slabs ? AllocateCodeHeapBlock(&song, &owner, small, &why) : nullptr;
      FreeCodeHeapBlock(big, size);
      if (separator == nullptr) break;
      ++separators;
      size += page;
    }
    EXPECT_EQ(separators, 512 + slabs);
    EXPECT_GT(CodeHeapArenaCount(&song, &owner), 80u) << "the attack no longer fragments: make it harder";
    EXPECT_LE(CodeHeapArenaCount(&song, &owner),
              (kCodeHeapPiecesPerModule + kCodeHeapSmallBlocksOnTheirOwnPerModule) / 3 + 1);
    FreeCodeHeapBlocks(&song);
  }
}

// Every second piece of 256 KiB and a byte freed among 512 small blocks on
// their own: pieces twice as large find their places (in the gaps' stead,
// behind them or in a new arena), all of them.
TEST(CodeAttack, PiecesLargerThanEveryGapAreHad) {
  static const char song = 0;
  static const char owner = 0;
  std::vector<void*> big;
  for (int k = 0; k < 512; ++k) ASSERT_TRUE(AllocateCodeHeapBlock(&song, &owner, 16));
  for (int k = 0; k < 400; ++k) big.push_back(AllocateCodeHeapBlock(&song, &owner, (256 << 10) + 1));
  for (void* b : big) ASSERT_TRUE(b);
  for (std::size_t k = 0; k < big.size(); k += 2) FreeCodeHeapBlock(big[k], (256 << 10) + 1);
  for (int k = 0; k < 200; ++k) {
    TCodeHeapRefusal why{};
    EXPECT_TRUE(AllocateCodeHeapBlock(&song, &owner, (512 << 10) + 1, &why)) << k << " " << static_cast<int>(why);
  }
  FreeCodeHeapBlocks(&song);
}

// Whether the page holding Address may be written (/proc/self/maps).
bool Writable(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    char* rest = nullptr;
    const unsigned long long low = std::strtoull(line.c_str(), &rest, 16);
    const unsigned long long high = std::strtoull(rest + 1, &rest, 16);
    if (address >= low && address < high) return rest[2] == 'w';
  }
  return false;
}

// The range checks read a table that other threads replace as they get and
// free memory: while one thread gets and frees blocks of every kind (on
// their own, in slabs that come and go, large ones in new arenas), maps
// and unmaps guarded pieces, and opens and closes a song whose arenas are
// given back each time, the verdicts on a block that stays live never
// change, and a check over the other thread's newest block (freed or not,
// its arena gone or not) reads nothing that was given back (which the
// sanitizers' builds would see).
TEST(CodeAttack, RangeChecksHoldWhileAnotherThreadGetsAndFreesMemory) {
  static const char song = 0, closing = 0, keeper = 0, churner = 0;
  const auto kept = reinterpret_cast<std::uintptr_t>(AllocateCodeHeapBlock(&song, &keeper, 5000));
  ASSERT_NE(kept, 0u);
  // The churner's small blocks on their own, kept: its later small ones go
  // to slabs.
  for (std::size_t k = 0; k < kCodeHeapSmallBlocksOnTheirOwnPerModule; ++k)
    ASSERT_TRUE(AllocateCodeHeapBlock(&song, &churner, 16));
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> rounds{0};
  std::atomic<std::uintptr_t> newest{0};
  std::thread writer([&] {
    const std::size_t sizes[] = {16, 100, 3000, 40000, 300000, std::size_t{3} << 20};
    std::vector<std::pair<void*, std::size_t>> live;
    for (std::size_t k = 0; !stop.load(); ++k) {
      const std::size_t bytes = sizes[k % std::size(sizes)];
      if (void* block = AllocateCodeHeapBlock(&song, &churner, bytes)) {
        live.emplace_back(block, bytes);
        newest.store(reinterpret_cast<std::uintptr_t>(block));
      }
      if (live.size() > 40 || k % 7 == 0) {
        const std::size_t at = (k * 13) % live.size();
        FreeCodeHeapBlock(live[at].first, live[at].second);
        live.erase(live.begin() + std::ptrdiff_t(at));
      }
      std::uint8_t* piece = AllocateGuarded(bytes);
      FreeGuarded(piece);
      if (k % 16 == 0) {
        if (void* block = AllocateCodeHeapBlock(&closing, &churner, std::size_t{1} << 20))
          newest.store(reinterpret_cast<std::uintptr_t>(block));
        FreeCodeHeapBlocks(&closing);
      }
      rounds.store(k + 1);
    }
    for (const auto& [block, bytes] : live) FreeCodeHeapBlock(block, bytes);
  });
  // As many checks as the other thread's rounds take, and at least 20,000.
  for (std::size_t k = 0; k < 20000 || rounds.load() < 2000; ++k) {
    const TCodeRangeVerdict own = JudgeCodeRange(kept, kept + 5000, &keeper, 0);
    const TCodeRangeVerdict past = JudgeCodeRange(kept, kept + 5001, &keeper, 0);
    const TCodeRangeVerdict theirs = JudgeCodeRange(kept + 8, kept + 16, &churner, 0);
    ASSERT_EQ(own.Use, TCodeRangeUse::Usable) << k;
    ASSERT_EQ(past.Use, TCodeRangeUse::PastBlock) << k;
    ASSERT_EQ(theirs.Use, TCodeRangeUse::ForeignHeap) << k;
    ASSERT_TRUE(theirs.OverBlock) << k;
    ASSERT_EQ(theirs.Owner, &keeper) << k;
    // Whatever it says (the addresses may be a new piece's by now), it
    // reads only what is still there.
    const std::uintptr_t other = newest.load();
    if (other != 0) static_cast<void>(JudgeCodeRange(other, other + 64, &keeper, 0));
  }
  stop.store(true);
  writer.join();
  FreeCodeHeapBlocks(&song);
}

// Code that writes past its block reaches every slot of its slab, so one
// block kept in each slab makes the slabs' pages resident for the least
// charge of each: a slab is never more than twice that charge, whatever
// its class (with four slots of 256 KiB, 400 blocks of 128 KiB and a byte,
// 125 MiB charged, kept 500 MiB resident).
TEST(CodeAttack, ASlabKeptByOneBlockIsAtMostTwiceItsCharge) {
  static const char song = 0;
  static const char owner = 0;
  for (int k = 0; k < 512; ++k) ASSERT_TRUE(AllocateCodeHeapBlock(&song, &owner, 16));  // those on their own
  // One of each size class up to the largest (its slots 256 KiB), each the first of its slab.
  for (const std::size_t bytes :
       {std::size_t{16}, std::size_t{8193}, std::size_t{64} << 10, (std::size_t{128} << 10) + 1}) {
    SCOPED_TRACE(bytes);
    const auto first = reinterpret_cast<std::uintptr_t>(AllocateCodeHeapBlock(&song, &owner, bytes));
    ASSERT_NE(first, 0u);
    ASSERT_EQ(first % platform::PageSize(), 0u) << "the first block of a new slab starts it";
    EXPECT_TRUE(Writable(first + 2 * kCodeHeapSlabCharge - 1));
    EXPECT_FALSE(Writable(first + 2 * kCodeHeapSlabCharge));
  }
  FreeCodeHeapBlocks(&song);
}

}  // namespace
}  // namespace morvandelisk
