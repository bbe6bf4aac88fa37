// Code voices and the global code's Process in the renderer, with x86-64
// entries assembled by nasm and linked by the code host.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <string>
#include <vector>

#include "CodeTestSupport.h"
#include "engine/ChannelRenderer.h"
#include "engine/CodeModules.h"
#include "engine/HostFunctions.h"
#include "engine/Processor.h"
#include "engine/Render.h"
#include "support/TestSupport.h"
#include "tests/engine/RenderFixture.h"
#include "tests/engine/SongFixture.h"

namespace morvandelisk {
namespace {

// InstanceProcess writes 0.5 into every float and returns the instance's
// first dword, which InstanceNoteOn sets to its note.
const char kVoice[] = R"(
CODE$FUNCTION$INSTANCENOTEON:
  mov eax, [rsp+8]
  mov [rsi], eax
  ret 16
CODE$FUNCTION$INSTANCEPROCESS:
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  mov eax, 0x3F000000
  rep stosd
  mov eax, [rsi]
  ret 24
CODE$INSTANCEDATASIZE: dd 16
)";

// Process writes 0.25 into every float of the output, whatever the channels.
const char kGlobalMix[] = R"(
CODE$FUNCTION$PROCESS:
  mov rdi, [rsp+8]
  mov ecx, [rsp+24]
  add ecx, ecx
  mov eax, 0x3E800000
  rep stosd
  ret 24
CODE$INSTANCEDATASIZE: dd 16
)";

// InstanceProcess renders silence and leaves eight values on the x87 stack.
const char kX87Left[] = R"(
CODE$FUNCTION$INSTANCEPROCESS:
  %rep 8
  fld1
  %endrep
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  xor eax, eax
  rep stosd
  mov eax, 1
  ret 24
CODE$INSTANCEDATASIZE: dd 16
)";

// InstanceProcess writes 1 / 4, divided on the x87 stack, into every float.
const char kX87Quarter[] = R"(
CODE$FUNCTION$INSTANCEPROCESS:
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
.next:
  fld1
  fld1
  fadd st0, st0
  fadd st0, st0
  fdivp
  fstp dword [rdi]
  add rdi, 4
  dec ecx
  jnz .next
  mov eax, 1
  ret 24
CODE$INSTANCEDATASIZE: dd 16
)";

// InstanceProcess writes NaN into every float, and the voice ends.
const char kEndsOnNaN[] = R"(
CODE$FUNCTION$INSTANCEPROCESS:
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  mov eax, 0x7FC00000
  rep stosd
  xor eax, eax
  ret 24
CODE$INSTANCEDATASIZE: dd 16
)";

TCodeData* LinkedModule(TSongEngine* song, bool instrument, const char* source) {
  auto built = codetest::AssembleNasm(source);
  if (!built) return nullptr;
  TCodeData* module = codetest::MakeModule(instrument, built->Bytes());
  LinkCodeModule(song, module);
  return module;
}

TEST(CodeVoiceRender, EndingVoiceDecaysIntoTheResidue) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto song = codetest::MakeSong();
  song->OwnFormat = kTrue;
  song->DeclickDecay = float(std::exp(-1.0 / (44100 * 0.002825)));
  TCodeData* module = LinkedModule(song.get(), true, kVoice);
  ASSERT_TRUE(CodeModuleLinked(module));
  TSongInstrument instrument{};
  instrument.Type = kInstrumentCode;
  instrument.CodeData = module;
  TPlaybackChannel* channel = &song->Channels[3];
  rendertest::StartVoice(song.get(), channel, &instrument, rendertest::StepFromRatio(1.5), 0);

  // A voice whose code keeps returning nonzero sounds.
  CallInstanceNoteOn(module, channel, 1, 64);
  RenderChannel(song.get(), channel, 256);
  EXPECT_TRUE(channel->Active);
  EXPECT_EQ(channel->Output[0], 0.5f);
  EXPECT_EQ(channel->Output[511], 0.5f);

  // A result of 0 ends it at the end of the chunk; its last frame must still
  // fade out through the residue in the next chunk rather than stop dead.
  CallInstanceNoteOn(module, channel, 0, 64);
  RenderChannel(song.get(), channel, 256);
  EXPECT_FALSE(channel->Active);
  EXPECT_EQ(channel->Step32, 0);
  EXPECT_EQ(channel->Output[510], 0.5f);
  EXPECT_EQ(channel->LastOutput[0], 0.0f);
  EXPECT_EQ(channel->DeclickResidue[0], 0.5f);
  RenderChannel(song.get(), channel, 256);
  EXPECT_NEAR(channel->Output[0], 0.5f * song->DeclickDecay, 1e-7);

  // An S3M song never runs a voice's code: silence, still active.
  song->OwnFormat = kFalse;
  rendertest::StartVoice(song.get(), channel, &instrument, rendertest::StepFromRatio(1.5), 0);
  channel->DeclickResidue[0] = channel->DeclickResidue[1] = 0.0f;
  CallInstanceNoteOn(module, channel, 1, 64);
  RenderChannel(song.get(), channel, 256);
  EXPECT_TRUE(channel->Active);
  EXPECT_EQ(channel->Output[0], 0.0f);
  UnlinkCodeModule(song.get(), module);
}

// A voice whose code jumps to where nothing can run while it renders stops
// like any faulting voice: silent and ended, its module stopped with one
// notice, and the next render goes on without calling it.
TEST(CodeVoiceRender, AVoiceThatJumpsWhereNothingRunsEndsSilently) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto song = codetest::MakeSong();
  song->OwnFormat = kTrue;
  TCodeFaultNotice notice{};
  while (CodeFaultNotices().Pop(notice)) {
  }
  for (const codetest::JumpWhereNothingRuns& jump : codetest::kJumpsWhereNothingRuns) {
    SCOPED_TRACE(jump.Target);
    const std::string source =
        std::string("CODE$FUNCTION$INSTANCEPROCESS:\n") + jump.Code + "\nCODE$INSTANCEDATASIZE: dd 16\n";
    TCodeData* module = LinkedModule(song.get(), true, source.c_str());
    ASSERT_TRUE(CodeModuleLinked(module));
    TSongInstrument instrument{};
    instrument.Type = kInstrumentCode;
    instrument.CodeData = module;
    TPlaybackChannel* channel = &song->Channels[5];
    rendertest::StartVoice(song.get(), channel, &instrument, rendertest::StepFromRatio(1.0), 0);
    channel->DeclickResidue[0] = channel->DeclickResidue[1] = 0.0f;
    RenderChannel(song.get(), channel, 256);
    EXPECT_FALSE(channel->Active);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(channel->Output[i], 0.0f) << i;
    EXPECT_TRUE(CodeModuleFaulted(module));
    ASSERT_TRUE(CodeFaultNotices().Pop(notice));
    EXPECT_EQ(notice.Module, module);
    EXPECT_EQ(notice.Signal, SIGSEGV);
    EXPECT_FALSE(CodeFaultNotices().Pop(notice));
    // Started again, the voice renders silence without calling the code.
    rendertest::StartVoice(song.get(), channel, &instrument, rendertest::StepFromRatio(1.0), 0);
    RenderChannel(song.get(), channel, 256);
    EXPECT_EQ(channel->Output[0], 0.0f);
    EXPECT_FALSE(CodeFaultNotices().Pop(notice));
    UnlinkCodeModule(song.get(), module);
  }
}

// A voice whose code returns with values left on the x87 stack spoils no
// voice rendered after it on the same thread: the other's output stays
// finite and as it is alone.
TEST(CodeVoiceRender, ValuesLeftOnTheX87StackSpoilNoOtherVoice) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto song = codetest::MakeSong();
  song->OwnFormat = kTrue;
  TCodeData* left = LinkedModule(song.get(), true, kX87Left);
  TCodeData* quarter = LinkedModule(song.get(), true, kX87Quarter);
  ASSERT_TRUE(CodeModuleLinked(left));
  ASSERT_TRUE(CodeModuleLinked(quarter));
  TSongInstrument leaves{}, harmless{};
  leaves.Type = harmless.Type = kInstrumentCode;
  leaves.CodeData = left;
  harmless.CodeData = quarter;
  TPlaybackChannel* first = &song->Channels[3];
  TPlaybackChannel* second = &song->Channels[4];
  const auto renderHarmless = [&](bool besideTheOther) {
    rendertest::StartVoice(song.get(), first, &leaves, rendertest::StepFromRatio(1.0), 0);
    rendertest::StartVoice(song.get(), second, &harmless, rendertest::StepFromRatio(1.0), 0);
    for (int chunk = 0; chunk < 3; ++chunk) {
      if (besideTheOther) RenderChannel(song.get(), first, 256);
      RenderChannel(song.get(), second, 256);
    }
    return std::vector<float>(second->Output, second->Output + 512);
  };
  const std::vector<float> alone = renderHarmless(false);
  ASSERT_EQ(alone[0], 0.25f);
  const std::vector<float> beside = renderHarmless(true);
  for (std::size_t i = 0; i < beside.size(); ++i) {
    ASSERT_TRUE(std::isfinite(beside[i])) << i;
    ASSERT_EQ(beside[i], alone[i]) << i;
  }
  EXPECT_FALSE(CodeModuleFaulted(left));
  EXPECT_FALSE(CodeModuleFaulted(quarter));
  UnlinkCodeModule(song.get(), left);
  UnlinkCodeModule(song.get(), quarter);
}

// A voice whose code ends on a NaN (or an infinity) spoils nothing: its
// block is silenced and its code stopped, the tail that decays from its
// last frame is silent, and the next voice on the channel sounds as it
// does alone.
TEST(CodeVoiceRender, AVoiceThatEndsOnANaNLeavesNothingBehind) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto song = codetest::MakeSong();
  song->OwnFormat = kTrue;
  song->DeclickDecay = float(std::exp(-1.0 / (44100 * 0.002825)));
  TCodeData* nan = LinkedModule(song.get(), true, kEndsOnNaN);
  TCodeData* quarter = LinkedModule(song.get(), true, kX87Quarter);
  ASSERT_TRUE(CodeModuleLinked(nan));
  ASSERT_TRUE(CodeModuleLinked(quarter));
  TSongInstrument spoils{}, harmless{};
  spoils.Type = harmless.Type = kInstrumentCode;
  spoils.CodeData = nan;
  harmless.CodeData = quarter;
  TPlaybackChannel* channel = &song->Channels[6];
  rendertest::StartVoice(song.get(), channel, &harmless, rendertest::StepFromRatio(1.0), 0);
  RenderChannel(song.get(), channel, 256);
  const std::vector<float> alone(channel->Output, channel->Output + 512);

  rendertest::StartVoice(song.get(), channel, &spoils, rendertest::StepFromRatio(1.0), 0);
  channel->DeclickResidue[0] = channel->DeclickResidue[1] = 0.0f;
  RenderChannel(song.get(), channel, 256);
  EXPECT_FALSE(channel->Active);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(channel->Output[i], 0.0f) << "its own block, silenced: " << i;
  EXPECT_TRUE(CodeModuleFaulted(nan));
  for (int chunk = 0; chunk < 2; ++chunk) {
    RenderChannel(song.get(), channel, 256);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(channel->Output[i], 0.0f) << chunk << " " << i;
  }
  rendertest::StartVoice(song.get(), channel, &harmless, rendertest::StepFromRatio(1.0), 0);
  RenderChannel(song.get(), channel, 256);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(channel->Output[i], alone[i]) << i;
  UnlinkCodeModule(song.get(), nan);
  UnlinkCodeModule(song.get(), quarter);
}

TEST(CodeVoiceRender, GlobalProcessMixesOwnFormatSongsOnly) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto song = songtest::MakeSong();
  song->Header.MasterVolume = 0xFF;
  UnlinkCodeModule(song.get(), song->GlobalCode);
  song->GlobalCode = LinkedModule(song.get(), false, kGlobalMix);
  ASSERT_TRUE(CodeModuleLinked(song->GlobalCode));
  songtest::Play(song.get());
  std::vector<float> out(2 * 500);
  RenderBuffer(song.get(), out.data(), 500);
  for (float x : out) ASSERT_EQ(x, 0.25f);
  song->OwnFormat = kFalse;  // S3M: plain sum of the (silent) channels
  RenderBuffer(song.get(), out.data(), 500);
  for (float x : out) ASSERT_EQ(x, 0.0f);
}

// Process fills the list of channel buffers it was handed with an address
// where nothing is (as a block it frees before it returns would be).
const char kSpoilsTheList[] = R"(
CODE$FUNCTION$PROCESS:
  mov rdi, [rsp+16]
  mov ecx, 32
  mov rax, 0x100000000000
  rep stosq
  mov rdi, [rsp+8]
  mov ecx, [rsp+24]
  add ecx, ecx
  xor eax, eax
  rep stosd
  ret 24
CODE$INSTANCEDATASIZE: dd 16
)";

// The engine reads the list again after Process (the scopes): it is the
// engine's list that it reads, not what the code left in it.
TEST(CodeVoiceRender, GlobalProcessCannotSpoilTheChannelList) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto song = songtest::MakeSong();
  UnlinkCodeModule(song.get(), song->GlobalCode);
  song->GlobalCode = LinkedModule(song.get(), false, kSpoilsTheList);
  ASSERT_TRUE(CodeModuleLinked(song->GlobalCode));
  songtest::Play(song.get());
  std::vector<float> out(2 * 3000);
  RenderBuffer(song.get(), out.data(), 3000);
  for (float x : out) ASSERT_EQ(x, 0.0f);
  for (int c = 0; c < kSongChannels; ++c)
    EXPECT_TRUE(song->ChannelBuffers[c] == nullptr || song->ChannelBuffers[c] == song->Channels[c].Output) << c;
  EXPECT_FALSE(CodeModuleFaulted(song->GlobalCode));
}


// Instrument 1, the neighbour: a table of 16 floats in a 64-byte block from
// HostGetMemory, filled in Initialize; its voice plays the table over and
// over. Any write into its block changes its output.
const char kTableVoice[] = R"(
CODE$FUNCTION$INITIALIZE:
  push 64
  hostcall HOSTGETMEMORY
  mov [rel table], rax
  mov rdi, rax
  mov ecx, 16
  mov eax, 0x3C23D70A
.fill:
  mov [rdi], eax
  add eax, 0x00080000
  add rdi, 4
  dec ecx
  jnz .fill
  ret 16
CODE$FUNCTION$INSTANCEPROCESS:
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  mov rdx, [rel table]
  xor r8d, r8d
.next:
  mov eax, [rdx + r8*4]
  mov [rdi], eax
  add rdi, 4
  inc r8d
  and r8d, 15
  dec ecx
  jnz .next
  mov eax, 1
  ret 24
table: dq 0
CODE$INSTANCEDATASIZE: dd 16
)";

// Pieces of the culprits' code: the 64-byte block it keeps is at [own].
const std::string kGet = "push 64\nhostcall HOSTGETMEMORY\nmov [rel own], rax\n";
const std::string kFree = "push qword [rel own]\nhostcall HOSTFREEMEMORY\n";
// for I = 0 to 16, over a table of 16 floats.
const std::string kOverrun = "mov rdi, [rel own]\nmov ecx, 17\nmov eax, 0xBF800000\nrep stosd\n";
const std::string kFillStale = "mov rdi, [rel own]\nmov ecx, 16\nmov eax, 0xBF800000\nrep stosd\n";
const std::string kNewBlockFilled =
    "push 64\nhostcall HOSTGETMEMORY\nmov rdi, rax\nmov ecx, 16\nmov eax, 0xBF800000\nrep stosd\n";
const std::string kZero = "push 64\npush qword [rel own]\nhostcall HOSTZEROMEMORY\n";
const std::string kCopy = "push 64\nhostcall HOSTGETMEMORY\npush 64\npush qword [rel own]\npush rax\n"
                          "hostcall HOSTCOPYMEMORY\n";
// 300 blocks of ever new sizes got and freed.
const std::string kManyFrees = "mov dword [rel count], 300\n.more:\nmov eax, [rel count]\nshl eax, 12\n"
                               "add eax, 300000\npush rax\nhostcall HOSTGETMEMORY\npush rax\nhostcall HOSTFREEMEMORY\n"
                               "dec dword [rel count]\njnz .more\n";

// 40,000 blocks of 4,096 bytes kept (165 MiB, within a module's bound):
// blocks of their own, then slabs of 16, more pieces than a song may have.
const std::string kHoardsPieces = "mov dword [rel count], 40000\n.hoard:\npush 4096\nhostcall HOSTGETMEMORY\n"
                                  "dec dword [rel count]\njnz .hoard\n";
// Then a write through a null pointer, which stops it.
const std::string kOverrunAfterHoard = "xor edi, edi\nmov dword [rdi], 1\n";

std::string Culprit(const std::string& initialize, const std::string& voice) {
  return "CODE$FUNCTION$INITIALIZE:\n" + initialize +
         "ret 16\n"
         "CODE$FUNCTION$INSTANCEPROCESS:\n" +
         voice +
         "mov rdi, [rsp+8]\nmov ecx, [rsp+16]\nadd ecx, ecx\nxor eax, eax\nrep stosd\nmov eax, 1\nret 24\n"
         "own: dq 0\ncount: dd 0\nCODE$INSTANCEDATASIZE: dd 16\n";
}

std::string GlobalCulprit(const std::string& initialize, const std::string& process) {
  return "CODE$FUNCTION$INITIALIZE:\n" + initialize +
         "ret 16\n"
         "CODE$FUNCTION$PROCESS:\n" +
         process +
         "mov rdi, [rsp+8]\nmov ecx, [rsp+24]\nadd ecx, ecx\nxor eax, eax\nrep stosd\nret 24\n"
         "own: dq 0\ncount: dd 0\nCODE$INSTANCEDATASIZE: dd 16\n";
}

// Slips a composer makes with blocks from HostGetMemory, in Initialize and
// in a voice (or the global Process), beside an instrument that keeps a
// table in a block of its own: the neighbour's output is bit for bit what it
// is in a song without the culprit, and the culprit is stopped and named.
TEST(CodeVoiceRender, SlipsWithHeapBlocksNeverReachAnotherModule) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  struct Slip {
    const char* What;
    bool Global;         // the global code is the culprit, else instrument 2
    bool CulpritFirst;   // linked before the neighbour (its Initialize runs first)
    std::string Source;
    const char* Told;    // what the notice says it handed over, or nullptr
  };
  const Slip slips[] = {
      {"a table of 16 floats cleared to index 16, in Initialize", false, false, Culprit(kGet + kOverrun, ""), nullptr},
      {"a table of 16 floats cleared to index 16, in a voice", false, true, Culprit(kGet, kOverrun), nullptr},
      {"a double free after the neighbour got a block, in Initialize", false, false, Culprit(kGet + kFree + kFree, ""),
       "a freed block to free again"},
      {"a double free after the neighbour got a block, in a voice", false, true, Culprit(kGet + kFree, kFree),
       "a freed block to free again"},
      {"a double free then a new block, in Initialize", false, false,
       Culprit(kGet + kFree + kFree + kNewBlockFilled, ""), "a freed block to free again"},
      {"a double free then a new block, in a voice", false, true, Culprit(kGet + kFree, kFree + kNewBlockFilled),
       "a freed block to free again"},
      {"a zero fill of a freed block, in Initialize", false, false, Culprit(kGet + kFree + kZero, ""),
       "a range over a freed block"},
      {"a zero fill of a freed block, in a voice", false, true, Culprit(kGet + kFree, kZero),
       "a range over a freed block"},
      {"a copy onto a freed block, in Initialize", false, false, Culprit(kGet + kFree + kCopy, ""),
       "a range over a freed block"},
      {"a copy onto a freed block, in a voice", false, true, Culprit(kGet + kFree, kCopy), "a range over a freed block"},
      {"a pointer kept over 300 frees, in Initialize", false, false, Culprit(kGet + kFree + kManyFrees + kFillStale, ""),
       nullptr},
      {"a pointer kept over 300 frees, in a voice", false, true, Culprit(kGet + kFree + kManyFrees, kFillStale),
       nullptr},
      {"a pointer kept over 300 frees, in the global Process", true, true,
       GlobalCulprit(kGet + kFree + kManyFrees, kFillStale), nullptr},
      // One module holding every piece a song may have would leave the
      // neighbour's Initialize without its block.
      {"40,000 blocks of a page kept, in Initialize before the neighbour's", false, true,
       Culprit(kHoardsPieces + kOverrunAfterHoard, ""), nullptr},
      {"40,000 blocks of a page kept, in the global Initialize before the neighbour's", true, true,
       GlobalCulprit(kHoardsPieces + kOverrunAfterHoard, ""), nullptr},
  };
  constexpr int kChunks = 4, kFrames = 256;
  // The neighbour's output over kChunks blocks, beside the slip (or alone).
  const auto neighbourRender = [&](const Slip* slip, TCodeFaultNotice* told) {
    auto song = codetest::MakeSong();
    song->OwnFormat = kTrue;
    song->DeclickDecay = float(std::exp(-1.0 / (44100 * 0.002825)));
    const auto table = codetest::AssembleNasm(kTableVoice);
    EXPECT_TRUE(table);
    TCodeData* neighbour = codetest::MakeModule(true, table->Bytes());
    TCodeData* culprit = nullptr;
    song->Instruments[0].Type = kInstrumentCode;
    song->Instruments[0].CodeData = neighbour;
    if (slip != nullptr) {
      const auto built = codetest::AssembleNasm(slip->Source);
      EXPECT_TRUE(built);
      culprit = codetest::MakeModule(!slip->Global, built->Bytes());
      if (slip->Global) {
        song->GlobalCode = culprit;
      } else {
        song->Instruments[1].Type = kInstrumentCode;
        song->Instruments[1].CodeData = culprit;
      }
    }
    TCodeFaultNotice drained;
    while (CodeFaultNotices().Pop(drained)) {
    }
    if (culprit != nullptr && slip->CulpritFirst) LinkCodeModule(song.get(), culprit);
    LinkCodeModule(song.get(), neighbour);
    if (culprit != nullptr && !slip->CulpritFirst) LinkCodeModule(song.get(), culprit);
    EXPECT_TRUE(CodeModuleLinked(neighbour));
    TPlaybackChannel* theirs = &song->Channels[3];
    TPlaybackChannel* mine = &song->Channels[4];
    if (culprit != nullptr && !slip->Global) {
      rendertest::StartVoice(song.get(), theirs, &song->Instruments[1], rendertest::StepFromRatio(1.0), 0);
    }
    rendertest::StartVoice(song.get(), mine, &song->Instruments[0], rendertest::StepFromRatio(1.0), 0);
    std::vector<float> out, mix(2 * kFrames);
    for (int chunk = 0; chunk < kChunks; ++chunk) {
      if (culprit != nullptr && !slip->Global) RenderChannel(song.get(), theirs, kFrames);
      if (culprit != nullptr && slip->Global) {
        std::fill(mix.begin(), mix.end(), 0.0f);
        CallProcess(culprit, song.get(), mix.data(), song->ChannelBuffers, kFrames);
      }
      RenderChannel(song.get(), mine, kFrames);
      out.insert(out.end(), mine->Output, mine->Output + 2 * kFrames);
    }
    EXPECT_FALSE(CodeModuleFaulted(neighbour));
    if (culprit != nullptr) {
      EXPECT_TRUE(CodeModuleFaulted(culprit)) << "stopped";
      TCodeFaultNotice notice{};
      EXPECT_TRUE(CodeFaultNotices().Pop(notice));
      EXPECT_EQ(notice.Module, culprit) << "the culprit is named, not the neighbour";
      EXPECT_EQ(notice.Owner, slip->Global ? 0 : 2);
      if (told != nullptr) *told = notice;
      EXPECT_FALSE(CodeFaultNotices().Pop(notice)) << "one notice";
    }
    for (TSongInstrument& instrument : song->Instruments) UnlinkCodeModule(song.get(), instrument.CodeData);
    UnlinkCodeModule(song.get(), song->GlobalCode);
    FreeSongHostMemory(song.get());
    return out;
  };
  const std::vector<float> alone = neighbourRender(nullptr, nullptr);
  ASSERT_EQ(alone.size(), std::size_t{2 * kFrames * kChunks});
  ASSERT_NE(alone[0], 0.0f);
  for (const Slip& slip : slips) {
    SCOPED_TRACE(slip.What);
    TCodeFaultNotice notice{};
    const std::vector<float> beside = neighbourRender(&slip, &notice);
    ASSERT_EQ(beside.size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i) ASSERT_EQ(beside[i], alone[i]) << i;
    if (slip.Told != nullptr) {
      EXPECT_EQ(notice.Kind, TCodeFaultKind::ForeignBlock);
      EXPECT_EQ(CodeFaultNoticeText(2, notice),
                std::string("The code of instrument 02 handed a host function ") + slip.Told +
                    " and is stopped until it is compiled again.");
    }
  }
}

}  // namespace
}  // namespace morvandelisk
