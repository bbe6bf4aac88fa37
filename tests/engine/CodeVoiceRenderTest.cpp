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

}  // namespace
}  // namespace morvandelisk
