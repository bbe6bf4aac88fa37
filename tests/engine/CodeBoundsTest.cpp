// What a module's slips may cost everyone else: a voice, the global code or
// a generated sample whose values grow past anything the mix can hold is
// silenced and named while every other channel plays exactly as it does
// alone, no render holds a value that is not a number, and the engine's own
// work for a module with large instances (its resets, its notes' background
// copies) gives pages back and copies only what holds data.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CodeTestSupport.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/HostFunctions.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/Render.h"
#include "support/TestSupport.h"
#include "tests/engine/RenderFixture.h"
#include "tests/engine/SongFixture.h"

namespace morvandelisk {
namespace {

using namespace songtest;
using codetest::DrainNotices;
using codetest::Linked;
using codetest::MakeCodeInstrument;
using codetest::Render;
using codetest::TRendered;

// The neighbour whose render every case is checked against.
const char* const kNeighbour = codetest::kQuarterVoice;

// InstanceProcess fills its block with LEVEL's bits.
std::string FillsWith(const char* level) {
  return std::string(R"(
CODE$FUNCTION$INSTANCEPROCESS:
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  mov eax, )") + level + R"(
  rep stosd
  mov eax, 1
  ret 24
CODE$INSTANCEDATASIZE: dd 16
)";
}

// An oscillator whose amplitude grows by 1 % a frame from 1 (the instance's
// first float): it passes 2^32 after about 2,230 frames, long before it
// reaches infinity, and nine of it would overflow the mix later still.
const char kGrows[] = R"(
CODE$FUNCTION$INSTANCENOTEON:
  mov dword [rsi], 0x3F800000
  ret 16
CODE$FUNCTION$INSTANCEPROCESS:
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  movss xmm0, [rsi]
  movss xmm1, [rel factor]
  test ecx, ecx
  jz .done
.next:
  movss [rdi], xmm0
  movss [rdi+4], xmm0
  mulss xmm0, xmm1
  add rdi, 8
  dec ecx
  jnz .next
.done:
  movss [rsi], xmm0
  mov eax, 1
  ret 24
factor: dd 1.01
CODE$INSTANCEDATASIZE: dd 16
)";

// The largest float, set up by the global Initialize in a table of the
// image, which every voice then plays.
const char kInitializeSetsLevel[] = R"(
CODE$FUNCTION$INITIALIZE:
  mov dword [rel level], 0x7F7FFFFF
  ret 16
CODE$FUNCTION$INSTANCEPROCESS:
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  mov eax, [rel level]
  rep stosd
  mov eax, 1
  ret 24
level: dd 0
CODE$INSTANCEDATASIZE: dd 16
)";

// 4,000 debug values a block from each voice, and 100,000 from Initialize.
const char kDebugFlood[] = R"(
CODE$FUNCTION$INITIALIZE:
  push rbx
  mov ebx, 100000
.more:
  push rbx
  hostcall HOSTDEBUGINT
  dec ebx
  jnz .more
  pop rbx
  ret 16
CODE$FUNCTION$INSTANCEPROCESS:
  push rbx
  mov ebx, 4000
.next:
  push rbx
  hostcall HOSTDEBUGINT
  dec ebx
  jnz .next
  pop rbx
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  xor eax, eax
  rep stosd
  mov eax, 1
  ret 24
CODE$INSTANCEDATASIZE: dd 16
)";

// 15 MiB of instance data a voice (a 44-second delay line) that the code
// never touches: 975 MiB in all, within the song's bound.
const char kLargeInstances[] = R"(
CODE$FUNCTION$INSTANCEPROCESS:
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  xor eax, eax
  rep stosd
  mov eax, 1
  ret 24
CODE$INSTANCEDATASIZE: dd 15 << 20
)";

// A global Process that writes the largest float into the mix.
const char kProcessOverflows[] = R"(
CODE$FUNCTION$PROCESS:
  mov rdi, [rsp+8]
  mov ecx, [rsp+24]
  add ecx, ecx
  mov eax, 0x7F7FFFFF
  rep stosd
  ret 24
CODE$INSTANCEDATASIZE: dd 16
)";

int NonFinite(const std::vector<float>& values) {
  int n = 0;
  for (const float v : values) n += !std::isfinite(v);
  return n;
}

// Each slip, by the culprit (instrument 1 on channels 1 to 9, or the global
// code) beside a neighbour (instrument 2 on channel 0): the neighbour's
// channel is bit-identical to its render alone, the render holds nothing
// that is not a number, and the culprit is named (a debug flood and large
// instances are no slips: they play on).
TEST(CodeBounds, ASlipPastTheMixStopsTheCulpritAndSparesTheNeighbour) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  constexpr int kFrames = 8192;
  const struct Case {
    const char* What;
    std::string Source;
    bool Voice;  // an instrument's voices; otherwise the global code
    bool Named;  // stopped and named
    TCodeFaultKind Kind;
    bool Silent;  // silenced from its first block: the whole mix is the neighbour's alone
    int Channels = 9;  // the culprit's
    bool Heard = false;  // within its bound: no chunk of the mix is silenced
  } cases[] = {
      {"FLT_MAX on 9 channels from a voice", FillsWith("0x7F7FFFFF"), true, true, TCodeFaultKind::OutputTooLarge, true},
      {"-FLT_MAX on 9 channels from a voice", FillsWith("0xFF7FFFFF"), true, true, TCodeFaultKind::OutputTooLarge,
       true},
      {"infinity on 9 channels from a voice", FillsWith("0x7F800000"), true, true, TCodeFaultKind::NotANumber, true},
      {"just past the bound on 9 channels", FillsWith("0x4F800001"), true, true, TCodeFaultKind::OutputTooLarge, true},
      {"an oscillator that grows slowly on 9 channels", kGrows, true, true, TCodeFaultKind::OutputTooLarge, false},
      {"FLT_MAX set up in Initialize, played on 9 channels", kInitializeSetsLevel, true, true,
       TCodeFaultKind::OutputTooLarge, true},
      {"FLT_MAX from the global Process", kProcessOverflows, false, true, TCodeFaultKind::OutputTooLarge, true},
      {"a debug flood in Initialize and in every voice", kDebugFlood, true, false, TCodeFaultKind::Fault, true},
      {"15 MiB instances with a note on 31 channels every row", kLargeInstances, true, false, TCodeFaultKind::Fault,
       true, 31},
      // Within the bound, on every other channel at full volume: the voices
      // play on, and so does the mix that sums them.
      {"just under the bound on 31 channels", FillsWith("0x4F7FFFFF"), true, false, TCodeFaultKind::Fault, false, 31,
       true},
      {"minus just under the bound on 31 channels", FillsWith("0xCF7FFFFF"), true, false, TCodeFaultKind::Fault, false,
       31, true},
  };
  const auto makeSong = [](bool withCulprit, const Case& c, TCodeData** culprit) {
    SongPtr song = MakeSong();
    song->OwnFormat = kTrue;
    song->Header.MasterVolume = 0xFF;
    song->Header.InitialSpeed = 2;
    MakeCodeInstrument(song.get(), 2, Linked(song.get(), true, kNeighbour));
    song->Patterns[0][0][0] = Cell(48, 2);
    *culprit = nullptr;
    if (withCulprit && c.Voice) {
      *culprit = Linked(song.get(), true, c.Source);
      MakeCodeInstrument(song.get(), 1, *culprit);
      const bool large = c.Source == kLargeInstances;
      for (int row = 0; row < (large ? 16 : 1); ++row)
        for (int ch = 1; ch <= c.Channels; ++ch) song->Patterns[0][row][ch] = Cell(48 + row % 12, 1);
    } else if (withCulprit) {
      UnlinkCodeModule(song.get(), song->GlobalCode);
      song->GlobalCode = *culprit = Linked(song.get(), false, c.Source);
    }
    return song;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TCodeData* none = nullptr;
    SongPtr aloneSong = makeSong(false, c, &none);
    const TRendered alone = Render(aloneSong.get(), kFrames);
    ASSERT_EQ(NonFinite(alone.Mix), 0);

    DrainNotices();
    const std::uint64_t debugDropped = CodeDebugMessages().Dropped();
    TCodeData* culprit = nullptr;
    SongPtr song = makeSong(true, c, &culprit);
    ASSERT_TRUE(CodeModuleLinked(culprit));
    const TRendered both = Render(song.get(), kFrames);
    EXPECT_EQ(NonFinite(both.Mix), 0);
    EXPECT_TRUE(both.Neighbour == alone.Neighbour) << "the neighbour's channel changed";
    if (c.Silent) {
      EXPECT_TRUE(both.Mix == alone.Mix) << "the mix is not the neighbour's alone";
    }
    if (c.Heard) {
      for (std::size_t chunk = 0; chunk < both.Mix.size(); chunk += 2 * 512)
        EXPECT_TRUE(std::any_of(both.Mix.begin() + chunk, both.Mix.begin() + chunk + 2 * 512,
                                [](float v) { return v != 0.0f; }))
            << "chunk " << chunk / 1024 << " of the mix silenced";
    }
    EXPECT_EQ(CodeModuleFaulted(culprit), c.Named);
    TCodeFaultNotice notice{};
    if (c.Named) {
      ASSERT_TRUE(CodeFaultNotices().Pop(notice));
      EXPECT_EQ(notice.Module, culprit);
      EXPECT_EQ(notice.Kind, c.Kind);
      const std::string owner = c.Voice ? "The code of instrument 01 produced" : "The global code produced";
      EXPECT_EQ(CodeFaultNoticeText(notice.Owner, notice).rfind(owner, 0), 0u) << CodeFaultNoticeText(notice.Owner, notice);
    }
    EXPECT_FALSE(CodeFaultNotices().Pop(notice)) << "only the culprit is told: "
                                                  << CodeFaultNoticeText(notice.Owner, notice);
    if (c.Source == kDebugFlood) {
      EXPECT_GT(CodeDebugMessages().Dropped(), debugDropped) << "the queue is bounded";
      TCodeDebugMessage message;
      while (CodeDebugMessages().Pop(message)) {
      }
    }
  }
}

// A sample whose frames are the largest float, on 9 channels: the
// resampler's sums overflow, and the chunks they reach are silenced; nothing
// that is not a number is heard.
TEST(CodeBounds, TheFinishedMixIsAlwaysFinite) {
  InitSincTable();
  SongPtr song = MakeSong();
  song->Header.MasterVolume = 0xFF;
  MakeSampleInstrument(song.get(), 1);
  std::vector<float> frames(2 * 4096);
  for (std::size_t k = 0; k < frames.size(); ++k) frames[k] = (k / 2) % 2 ? FLT_MAX : -FLT_MAX;
  rendertest::SetSample(SongInstrument(song.get(), 1), frames, true);
  for (int ch = 0; ch < 9; ++ch) song->Patterns[0][0][ch] = Cell(48, 1);
  const TRendered out = Render(song.get(), 4096);
  EXPECT_EQ(NonFinite(out.Mix), 0);
  for (const float v : out.Mix) ASSERT_LE(std::fabs(v), kCodeOutputBound);
}

// A generated sample of the largest float (or just past the bound) is
// zeroed and its code named; one at the bound is kept.
TEST(CodeBounds, AGeneratedSamplePastTheBoundIsZeroedAndNamed) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const struct {
    const char* What;
    const char* Left;
    const char* Right;
    bool Stopped;
  } cases[] = {
      {"+FLT_MAX", "0x7F7FFFFF", "0x3F000000", true},
      {"-FLT_MAX", "0x3F000000", "0xFF7FFFFF", true},
      {"just past 2^32", "0xCF800001", "0", true},
      {"2^32 itself", "0x4F800000", "0xCF800000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    auto song = codetest::MakeSong();
    DrainNotices();
    TCodeData* m = Linked(song.get(), false, std::string(R"(
CODE$FUNCTION$SAMPLEPROCESS:
  mov rax, [rsp+8]
  mov dword [rax], )") + c.Left + "\n  mov dword [rax + 4], " + c.Right + R"(
  mov eax, 1
  ret 8
CODE$INSTANCEDATASIZE: dd 0
)");
    ASSERT_TRUE(CodeModuleLinked(m));
    std::vector<float> frames(4, 7.0f);
    const std::int32_t got = CallSampleProcess(m, song.get(), frames.data(), 8, 16);
    EXPECT_EQ(CodeModuleFaulted(m), c.Stopped);
    TCodeFaultNotice notice{};
    if (c.Stopped) {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(frames[0], 0.0f);
      EXPECT_EQ(frames[1], 0.0f);
      ASSERT_TRUE(CodeFaultNotices().Pop(notice));
      EXPECT_EQ(notice.Module, m);
      EXPECT_EQ(notice.Kind, TCodeFaultKind::OutputTooLarge);
      EXPECT_EQ(CodeFaultNoticeText(3, notice),
                "The code of instrument 03 produced values beyond 4,294,967,296 (2^32), more than the mix can hold; "
                "its output was silenced and is stopped until it is compiled again.");
    } else {
      EXPECT_EQ(got, 1);
      EXPECT_EQ(std::fabs(frames[0]), kCodeOutputBound);
      EXPECT_FALSE(CodeFaultNotices().Pop(notice));
    }
    UnlinkCodeModule(song.get(), m);
  }
}

// Pages of [Data, Data + Bytes) that hold memory of their own.
std::size_t ResidentPages(const std::uint8_t* data, std::size_t bytes) {
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page, last = (start + bytes) / page * page;
  if (first >= last) return 0;
  std::vector<unsigned char> pages((last - first) / page);
  EXPECT_EQ(mincore(reinterpret_cast<void*>(first), last - first, pages.data()), 0);
  std::size_t resident = 0;
  for (const unsigned char p : pages) resident += p & 1;
  return resident;
}

// The engine's own work for a module of 15 MiB instances: a reset gives
// the written pages back instead of clearing them, a note's background copy
// copies what holds data and gives the rest of the target's pages back,
// and the copy is exact whatever the target held before.
TEST(CodeBounds, LargeInstancesAreResetAndCopiedByTheirData) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  SongPtr song = MakeSong();
  TCodeData* m = Linked(song.get(), true, kLargeInstances);
  ASSERT_TRUE(CodeModuleLinked(m));
  const auto stride = std::size_t(m->InstanceStride);
  ASSERT_EQ(stride, (std::size_t{15} << 20) + kCodeInstanceHeaderSize);
  const auto slot = [&](int i) { return m->InstanceMemory + std::size_t(i) * stride; };

  // Instance 3 written whole: a reset leaves none of its pages.
  std::memset(slot(3), 0x5A, stride);
  EXPECT_GT(ResidentPages(slot(3), stride), 3800u);
  ResetCodeModule(song.get(), m);
  EXPECT_EQ(ResidentPages(slot(3), stride), 0u);
  for (std::size_t k = 0; k < stride; k += 4093) ASSERT_EQ(slot(3)[k], 0) << k;
  EXPECT_EQ(slot(3)[stride - 1], 0);

  const struct {
    const char* What;
    std::size_t Written;   // bytes of data at the start of the source
    std::size_t MostCopied;
  } cases[] = {
      {"a source never written", 0, 8192},
      {"a source with 100 KiB of data", 100 << 10, (100 << 10) + 8192},
      {"a source written whole", stride, stride},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // The target held data of an earlier voice throughout.
    std::memset(slot(40), 0xA5, stride);
    ZeroGuarded(slot(8), stride);
    std::memset(slot(8), 0, kCodeInstanceHeaderSize);
    slot(8)[0] = 1;  // the header the engine writes
    for (std::size_t k = 0; k < c.Written; ++k) slot(8)[k] = std::uint8_t(k * 7 + 1);
    const std::size_t copied = CopyCodeInstance(m, 8, 40);
    EXPECT_LE(copied, c.MostCopied);
    EXPECT_GE(copied, std::max<std::size_t>(c.Written, 1));
    if (c.Written == 0) {
      EXPECT_LE(ResidentPages(slot(40), stride), 2u) << "the target's pages go back";
    }
    EXPECT_EQ(std::memcmp(slot(8), slot(40), stride), 0);
  }
  EXPECT_EQ(CopyCodeInstance(m, 8, 8), 0u);
  EXPECT_EQ(CopyCodeInstance(m, 8, kInstrumentInstanceCount), 0u);
  UnlinkCodeModule(song.get(), m);
}

// Where the page map cannot be read, which pages hold data comes from
// mincore when no swap is in use: a written page does, a page never touched
// or given back does not. With swap the answer is "not known" (every page
// is then looked at).
TEST(CodeBounds, PagesHoldingDataAreKnownWithoutThePageMap) {
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  std::uint8_t* block = AllocateGuarded(4 * page);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % page, 0u);
  block[0] = 1;
  block[3 * page] = 1;
  ZeroGuarded(block + 3 * page, page);
  bool holds[4] = {false, true, true, true};
  struct sysinfo system {};
  ASSERT_EQ(sysinfo(&system), 0);
  const bool known = PagesResidentWithoutSwap(reinterpret_cast<std::uintptr_t>(block), 4, holds);
  if (system.totalswap != 0) {
    EXPECT_FALSE(known);
  } else {
    ASSERT_TRUE(known);
    EXPECT_TRUE(holds[0]);
    EXPECT_FALSE(holds[1]);
    EXPECT_FALSE(holds[2]);
    EXPECT_FALSE(holds[3]);
  }
  FreeGuarded(block);
}

// A module whose instances cannot be had within the bounds is refused at
// link, told with its size and the bound.
TEST(CodeBounds, AModuleRefusedAtLinkIsTold) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const struct {
    const char* What;
    const char* Size;
    TLinkRefusal Refusal;
    std::uint64_t Bytes, Bound;
    const char* Text;
  } cases[] = {
      {"instances past the song's bound", "16 << 20", TLinkRefusal::SongInstances,
       std::uint64_t(kInstrumentInstanceCount) * ((16 << 20) + kCodeInstanceHeaderSize), kMaxSongInstanceMemory,
       "The code of instrument 05 was not linked: its instances would bring the instance data of the song's code "
       "to 1,090,520,080 bytes (1040 MiB), where a song may have at most 1,073,741,824 bytes (1024 MiB). It plays "
       "nothing."},
      {"one instance past its bound", "(16 << 20) + 1", TLinkRefusal::InstanceData, (16 << 20) + 1,
       kMaxInstanceDataSize,
       "The code of instrument 05 was not linked: it asks for 16,777,217 bytes (16 MiB) of instance data, where one "
       "instance may have at most 16,777,216 bytes (16 MiB). It plays nothing."},
      // Sizes that would wrap whatever is computed from them.
      {"a negative size", "0xFFFFFFF0", TLinkRefusal::NegativeInstanceData, 0xFFFFFFF0u, 0,
       "The code of instrument 05 was not linked: its image declares an instance data size of -16 bytes "
       "(0xFFFFFFF0), which is negative. It plays nothing."},
      {"a size of -1", "-1", TLinkRefusal::NegativeInstanceData, 0xFFFFFFFFu, 0,
       "The code of instrument 05 was not linked: its image declares an instance data size of -1 bytes "
       "(0xFFFFFFFF), which is negative. It plays nothing."},
      {"the most negative size", "0x80000000", TLinkRefusal::NegativeInstanceData, 0x80000000u, 0,
       "The code of instrument 05 was not linked: its image declares an instance data size of -2147483648 bytes "
       "(0x80000000), which is negative. It plays nothing."},
      {"the largest size", "0x7FFFFFFF", TLinkRefusal::InstanceData, 0x7FFFFFFFu, kMaxInstanceDataSize,
       "The code of instrument 05 was not linked: it asks for 2,147,483,647 bytes (2048 MiB) of instance data, where "
       "one instance may have at most 16,777,216 bytes (16 MiB). It plays nothing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    SongPtr song = MakeSong();
    DrainNotices();
    // (It would write into its instance on every call.)
    TCodeData* m = Linked(song.get(), true, std::string(R"(
CODE$FUNCTION$INSTANCENOTEON:
  mov dword [rsi], -1
  ret 16
CODE$FUNCTION$INSTANCEPROCESS:
  mov dword [rsi + 4], -1
  xor eax, eax
  ret 24
CODE$INSTANCEDATASIZE: dd )") + c.Size + "\n");
    MakeCodeInstrument(song.get(), 5, m);
    EXPECT_FALSE(CodeModuleLinked(m));
    EXPECT_EQ(m->InstanceMemory, nullptr);
    TCodeFaultNotice notice{};
    ASSERT_TRUE(CodeFaultNotices().Pop(notice));
    EXPECT_EQ(notice.Module, m);
    EXPECT_EQ(notice.Kind, TCodeFaultKind::NotLinked);
    EXPECT_EQ(notice.Refusal, c.Refusal);
    EXPECT_EQ(notice.Size, c.Bytes);
    EXPECT_EQ(notice.Bound, c.Bound);
    EXPECT_EQ(CodeFaultNoticeText(CodeModuleOwner(song.get(), m), notice), c.Text);
    EXPECT_FALSE(CodeModuleFaulted(m));
  }
}

// A global Process that adds every channel's buffer to its output, in the
// order the plain mix adds them, then scales what it made by GAIN (a float's
// bits).
std::string SumsChannelsTimes(const char* gain) {
  return std::string(R"(
CODE$FUNCTION$PROCESS:
  mov rdi, [rsp+8]
  mov rdx, [rsp+16]
  mov ecx, [rsp+24]
  add ecx, ecx
  xor r8d, r8d
.channel:
  mov r9, [rdx + r8*8]
  test r9, r9
  jz .next
  xor eax, eax
.frame:
  movss xmm0, [rdi + rax*4]
  addss xmm0, [r9 + rax*4]
  movss [rdi + rax*4], xmm0
  inc eax
  cmp eax, ecx
  jb .frame
.next:
  inc r8d
  cmp r8d, 32
  jb .channel
  mov eax, )") +
         gain + R"(
  movd xmm1, eax
  xor eax, eax
.scale:
  movss xmm0, [rdi + rax*4]
  mulss xmm0, xmm1
  movss [rdi + rax*4], xmm0
  inc eax
  cmp eax, ecx
  jb .scale
  ret 24
CODE$INSTANCEDATASIZE: dd 0
)";
}

// The global Process is held to what it was handed: one that sums 31
// voices just under the bound plays on, its mix bit-identical to the plain
// mix of the same song; one that makes four times that sum, or turns quiet
// voices into values past 2^32, is named, and the plain mix plays in its
// place. Beside them, the neighbour's channel is bit-identical to its render
// alone.
TEST(CodeBounds, TheGlobalProcessMaySumWhatItWasHanded) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  constexpr int kFrames = 4096;
  const struct {
    const char* What;
    const char* Level;  // each voice's
    const char* Gain;   // the Process's
    bool Named;
  } cases[] = {
      {"the sum of 31 voices just under the bound", "0x4F7FFFFF", "0x3F800000", false},
      {"minus the sum of 31 voices just under the bound", "0xCF7FFFFF", "0x3F800000", false},
      {"half the sum of 31 voices just under the bound", "0x4F7FFFFF", "0x3F000000", false},
      {"four times the sum of 31 voices just under the bound", "0x4F7FFFFF", "0x40800000", true},
      {"2^32 times the sum of 31 voices of 0.25", "0x3E800000", "0x4F800000", true},
  };
  const auto makeSong = [](bool voices, const char* level, const char* gain) {
    SongPtr song = MakeSong();
    song->OwnFormat = kTrue;
    song->Header.MasterVolume = 0xFF;
    song->Header.InitialSpeed = 2;
    MakeCodeInstrument(song.get(), 2, Linked(song.get(), true, kNeighbour));
    song->Patterns[0][0][0] = Cell(48, 2);
    if (voices) {
      MakeCodeInstrument(song.get(), 1, Linked(song.get(), true, FillsWith(level)));
      for (int ch = 1; ch <= 31; ++ch) song->Patterns[0][0][ch] = Cell(48, 1);
    }
    if (gain != nullptr) {
      UnlinkCodeModule(song.get(), song->GlobalCode);
      song->GlobalCode = Linked(song.get(), false, SumsChannelsTimes(gain));
    }
    return song;
  };
  SongPtr aloneSong = makeSong(false, nullptr, nullptr);
  const TRendered alone = Render(aloneSong.get(), kFrames);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    SongPtr plainSong = makeSong(true, c.Level, nullptr);
    const TRendered plain = Render(plainSong.get(), kFrames);
    DrainNotices();
    SongPtr song = makeSong(true, c.Level, c.Gain);
    ASSERT_TRUE(CodeModuleLinked(song->GlobalCode));
    const TRendered mixed = Render(song.get(), kFrames);
    EXPECT_EQ(NonFinite(mixed.Mix), 0);
    EXPECT_TRUE(mixed.Neighbour == alone.Neighbour) << "the neighbour's channel changed";
    EXPECT_EQ(CodeModuleFaulted(song->GlobalCode), c.Named);
    TCodeFaultNotice notice{};
    if (c.Named) {
      // Stopped in its first block: the plain mix plays from the start.
      EXPECT_TRUE(mixed.Mix == plain.Mix) << "the plain mix does not play in its place";
      ASSERT_TRUE(CodeFaultNotices().Pop(notice));
      EXPECT_EQ(notice.Module, song->GlobalCode);
      EXPECT_EQ(CodeFaultNoticeText(0, notice),
                "The global code produced values beyond 4,294,967,296 (2^32) and beyond what the channels it was "
                "handed add up to; its output was silenced and is stopped until it is compiled again.");
    } else {
      std::vector<float> expected = plain.Mix;
      if (std::strcmp(c.Gain, "0x3F000000") == 0)
        for (float& v : expected) v *= 0.5f;
      EXPECT_TRUE(mixed.Mix == expected) << "its mix is not the plain mix scaled";
      const auto loud =
          std::count_if(mixed.Mix.begin(), mixed.Mix.end(), [](float v) { return std::fabs(v) > kCodeOutputBound; });
      EXPECT_GT(loud, 0) << "the sum passes 2^32";
    }
    EXPECT_FALSE(CodeFaultNotices().Pop(notice)) << "only the global code is told";
  }
}

// Handed a sample of the largest float on 9 channels, which the plain mix
// cannot hold either, a global Process that sums is not blamed: the
// renderer's check silences its chunks as it does the plain mix's.
TEST(CodeBounds, AGlobalProcessHandedWhatNoMixHoldsIsNotBlamed) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  InitSincTable();
  const auto render = [](bool process) {
    SongPtr song = MakeSong();
    song->OwnFormat = kTrue;
    song->Header.MasterVolume = 0xFF;
    MakeSampleInstrument(song.get(), 1);
    std::vector<float> frames(2 * 4096);
    for (std::size_t k = 0; k < frames.size(); ++k) frames[k] = (k / 2) % 2 ? FLT_MAX : -FLT_MAX;
    rendertest::SetSample(SongInstrument(song.get(), 1), frames, true);
    for (int ch = 0; ch < 9; ++ch) song->Patterns[0][0][ch] = Cell(48, 1);
    if (process) {
      UnlinkCodeModule(song.get(), song->GlobalCode);
      song->GlobalCode = Linked(song.get(), false, SumsChannelsTimes("0x3F800000"));
    }
    DrainNotices();
    TRendered out = Render(song.get(), 4096);
    EXPECT_EQ(CodeModuleFaulted(song->GlobalCode), false);
    TCodeFaultNotice notice{};
    EXPECT_FALSE(CodeFaultNotices().Pop(notice)) << CodeFaultNoticeText(notice.Owner, notice);
    return out;
  };
  const TRendered plain = render(false);
  const TRendered mixed = render(true);
  EXPECT_EQ(NonFinite(mixed.Mix), 0);
  EXPECT_TRUE(mixed.Mix == plain.Mix);
}

// Four modules' notices at once, from four threads, far past the queue's
// room: each is kept or counted under its module, none lost.
TEST(CodeBounds, NoNoticeIsLostPastTheQueuesRoom) {
  DrainNotices();
  constexpr int kThreads = 4, kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      TCodeFaultNotice notice{};
      notice.Owner = t == 3 ? -1 : 10 * t;  // the global code, instruments 10 and 20, a module of no instrument
      for (int k = 0; k < kEach; ++k) CodeFaultNotices().Push(notice);
    });
  for (std::thread& thread : threads) thread.join();
  int told[kThreads] = {};
  TCodeFaultNotice notice{};
  while (CodeFaultNotices().Pop(notice)) ++told[notice.Owner < 0 ? 3 : notice.Owner / 10];
  const TLostCodeNotices lost = CodeFaultNotices().TakeLost();
  EXPECT_EQ(told[0] + told[1] + told[2] + told[3], int(TCodeFaultQueue::kCapacity));
  EXPECT_EQ(told[0] + int(lost.ByOwner[0]), kEach);
  EXPECT_EQ(told[1] + int(lost.ByOwner[10]), kEach);
  EXPECT_EQ(told[2] + int(lost.ByOwner[20]), kEach);
  EXPECT_EQ(told[3] + int(lost.Others), kEach);
  EXPECT_EQ(lost.Total(), std::uint64_t(kThreads * kEach) - TCodeFaultQueue::kCapacity);
  EXPECT_EQ(CodeFaultNotices().TakeLost().Total(), 0u) << "taken once";
}

// The summary of the notices the queue had no room for names how many and
// whose.
TEST(CodeBounds, LostNoticesAreSummedUpByModule) {
  const struct {
    std::vector<int> Owners;  // -1: a module of no instrument
    const char* Text;
  } cases[] = {
      {{}, ""},
      {{7},
       "1 more notice, too many to show one by one, of code that stopped, was not linked or was refused memory: the "
       "code of "
       "instrument 07."},
      {{0, 0, 1, 2},
       "4 more notices, too many to show one by one, of code that stopped, was not linked or was refused memory: the "
       "global code and the code of instruments 01 to 02."},
      {{3, 5, 7, 8, 9, 99, -1},
       "7 more notices, too many to show one by one, of code that stopped, was not linked or was refused memory: the "
       "code of "
       "instruments 03, 05, 07 to 09 and 99, and 1 module of no instrument."},
      {{-1, -1},
       "2 more notices, too many to show one by one, of code that stopped, was not linked or was refused memory: 2 "
       "modules of "
       "no instrument."},
  };
  for (const auto& c : cases) {
    TLostCodeNotices lost;
    for (const int owner : c.Owners) ++(owner < 0 ? lost.Others : lost.ByOwner[std::size_t(owner)]);
    EXPECT_EQ(LostCodeNoticesText(lost), c.Text);
  }
}

// A song of 99 code instruments (and the global code) that each stop as
// they are linked, or are each refused at link: every one is told, the
// first ones by a notice each, the rest in one summary after them.
TEST(CodeBounds, EveryModuleStoppedOrRefusedIsTold) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const struct {
    const char* What;
    const char* Source;
    const char* First;  // instrument 01's notice
  } cases[] = {
      {"a fault in Initialize", "CODE$FUNCTION$INITIALIZE:\n  ud2\nCODE$INSTANCEDATASIZE: dd 0\n",
       "The code of instrument 01 faulted (signal 4 at offset 0x0) and is stopped until it is compiled again."},
      {"a negative instance size", "CODE$FUNCTION$INITIALIZE:\n  ret 16\nCODE$INSTANCEDATASIZE: dd -16\n",
       "The code of instrument 01 was not linked: its image declares an instance data size of -16 bytes "
       "(0xFFFFFFF0), which is negative. It plays nothing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto built = codetest::AssembleNasm(c.Source);
    ASSERT_TRUE(built);
    SongPtr song = MakeSong();
    DrainNotices();
    for (int n = 1; n <= kInstrumentCount; ++n) {
      MakeCodeInstrument(song.get(), n, codetest::MakeModule(true, built->Bytes()));
      LinkCodeModule(song.get(), SongInstrument(song.get(), n)->CodeData);
    }
    const std::vector<std::string> texts = TakeCodeFaultNoticeTexts(song.get());
    ASSERT_EQ(texts.size(), TCodeFaultQueue::kCapacity + 1);
    EXPECT_EQ(texts[0], c.First);
    for (std::size_t k = 0; k < TCodeFaultQueue::kCapacity; ++k) {
      char owner[40];
      std::snprintf(owner, sizeof owner, "The code of instrument %02d ", int(k + 1));
      EXPECT_EQ(texts[k].rfind(owner, 0), 0u) << texts[k];
    }
    EXPECT_EQ(texts.back(),
              "35 more notices, too many to show one by one, of code that stopped, was not linked or was refused "
              "memory: the code of "
              "instruments 65 to 99.");
    EXPECT_TRUE(TakeCodeFaultNoticeTexts(song.get()).empty()) << "told once";
  }
}

}  // namespace
}  // namespace morvandelisk
