// Code that comes inside a song file: opening a song runs none of it unless
// the caller asks, a song opened without its code saves as it came, and code
// that runs too long is interrupted on every thread (load, reset and the
// mixer workers) with its module marked faulted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CodeTestSupport.h"
#include "engine/CodeCall.h"
#include "engine/CodeModules.h"
#include "engine/MixerWorkers.h"
#include "engine/ModuleReader.h"
#include "engine/ModuleWriter.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/Render.h"
#include "support/TestSupport.h"
#include "tests/engine/SongFixture.h"

extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }

namespace morvandelisk {
namespace {

using namespace songtest;
using Clock = std::chrono::steady_clock;

// A global Initialize that never returns.
const char kEndlessInitialize[] = R"(
CODE$FUNCTION$INITIALIZE:
  jmp CODE$FUNCTION$INITIALIZE
CODE$INSTANCEDATASIZE: dd 16
)";

// A global Initialize that would end the process through the system call,
// with status 7.
const char kExitInitialize[] = R"(
CODE$FUNCTION$INITIALIZE:
  mov eax, 231
  mov edi, 7
  syscall
  ret 16
CODE$INSTANCEDATASIZE: dd 16
)";

// A code instrument whose voice never finishes its chunk.
const char kEndlessVoice[] = R"(
CODE$FUNCTION$INSTANCEPROCESS:
  jmp CODE$FUNCTION$INSTANCEPROCESS
CODE$INSTANCEDATASIZE: dd 16
)";

std::vector<std::uint8_t> Assemble(const char* source) {
  auto built = codetest::AssembleNasm(source);
  return built ? built->Bytes() : std::vector<std::uint8_t>{};
}

// An own-format song whose global code holds the image (stored, not linked).
std::vector<std::uint8_t> SongFileWithGlobalCode(const std::vector<std::uint8_t>& image) {
  SongPtr song = MakeSong();
  song->OwnFormat = kTrue;
  UnlinkCodeModule(song.get(), song->GlobalCode);
  static const char kText[] = "global code";
  song->GlobalCode = CreateCodeModule(kFalse, kText, sizeof kText);
  song->GlobalCode->Image = static_cast<std::uint8_t*>(std::malloc(image.size()));
  std::memcpy(song->GlobalCode->Image, image.data(), image.size());
  song->GlobalCode->ImageSize = static_cast<std::int32_t>(image.size());
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(SaveModule(song.get(), bytes, false, true));
  return bytes;
}

void DrainNotices() {
  TCodeFaultNotice n;
  while (CodeFaultNotices().Pop(n)) {
  }
}

TEST(SongCode, OpenedWithoutItsCodeNothingRunsAndTheSongSavesAsItCame) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  for (const char* source : {kEndlessInitialize, kExitInitialize}) {
    const auto image = Assemble(source);
    ASSERT_FALSE(image.empty());
    const auto file = SongFileWithGlobalCode(image);
    SongPtr song = MakeSong();
    // Linking is off unless asked: the exit fixture would end the process.
    ASSERT_TRUE(LoadModule(song.get(), file.data(), file.size()));
    ASSERT_NE(song->GlobalCode, nullptr);
    EXPECT_FALSE(CodeModuleLinked(song->GlobalCode));
    EXPECT_EQ(song->GlobalCode->ImageSize, static_cast<std::int32_t>(image.size()));
    std::vector<std::uint8_t> again;
    ASSERT_TRUE(SaveModule(song.get(), again, false, true));
    EXPECT_EQ(again, file);
  }
}

// A code-generated sample of 8 frames at 0.5.
const char kCodeSample[] = R"(
CODE$FUNCTION$SAMPLEPROCESS:
  mov rdi, [rsp+8]
  test rdi, rdi
  jz .count
  mov ecx, 16
  mov eax, 0x3F000000
  rep stosd
.count:
  mov eax, 8
  ret 8
CODE$INSTANCEDATASIZE: dd 16
)";

TEST(SongCode, LinkingLaterRunsTheCodeOfEveryModule) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const auto image = Assemble(kCodeSample);
  ASSERT_FALSE(image.empty());
  std::vector<std::uint8_t> file;
  {
    SongPtr song = MakeSong();
    song->OwnFormat = kTrue;
    TSongInstrument* instrument = SongInstrument(song.get(), 1);
    instrument->Type = kInstrumentCodeSample;
    std::memcpy(instrument->Magic, "MVSS", 4);
    static const char kText[] = "sample code";
    instrument->CodeData = CreateCodeModule(kFalse, kText, sizeof kText);
    instrument->CodeData->Image = static_cast<std::uint8_t*>(std::malloc(image.size()));
    std::memcpy(instrument->CodeData->Image, image.data(), image.size());
    instrument->CodeData->ImageSize = static_cast<std::int32_t>(image.size());
    song->Header.InstrumentCount = 1;
    ASSERT_TRUE(SaveModule(song.get(), file, false, true));
  }
  SongPtr song = MakeSong();
  ASSERT_TRUE(LoadModule(song.get(), file.data(), file.size()));
  TSongInstrument* instrument = SongInstrument(song.get(), 1);
  ASSERT_NE(instrument->CodeData, nullptr);
  EXPECT_FALSE(CodeModuleLinked(instrument->CodeData));
  EXPECT_EQ(instrument->SampleData, nullptr);

  LinkSongCode(song.get());
  EXPECT_TRUE(CodeModuleLinked(instrument->CodeData));
  ASSERT_NE(instrument->SampleData, nullptr);
  EXPECT_EQ(instrument->Length, 8u);
  EXPECT_EQ(instrument->SampleData[0], 0.5f);
  EXPECT_EQ(instrument->SampleData[15], 0.5f);
  // Flush against the guard, as every sample's frames are.
  EXPECT_EQ((reinterpret_cast<std::uintptr_t>(instrument->SampleData) + 8 * 8) % 4096, 0u);
  // Linking again regenerates rather than leaks.
  LinkSongCode(song.get());
  EXPECT_EQ(instrument->Length, 8u);
}

TEST(SongCode, LinkingOnRequestRunsTheCodeWhichGetsNoSystemCalls) {
  // Asked to link, the load runs the exit fixture; its system call is
  // refused, the module is faulted and the load completes.
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const auto file = SongFileWithGlobalCode(Assemble(kExitInitialize));
  DrainNotices();
  SongPtr song = MakeSong();
  ASSERT_TRUE(LoadModule(song.get(), file.data(), file.size(), true));
  EXPECT_TRUE(CodeModuleLinked(song->GlobalCode));
  EXPECT_TRUE(CodeModuleFaulted(song->GlobalCode));
  TCodeFaultNotice notice{};
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.Module, song->GlobalCode);
  EXPECT_TRUE(notice.SystemCall);
  EXPECT_FALSE(notice.TimedOut);
  Play(song.get());
  std::vector<float> buffer(2 * 1024);
  RenderBuffer(song.get(), buffer.data(), 1024);
}

TEST(SongCode, EndlessInitializeIsInterruptedAndTheLoadCompletes) {
  MORVANDELISK_REQUIRE_CODE_DEADLINE();
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const auto file = SongFileWithGlobalCode(Assemble(kEndlessInitialize));
  DrainNotices();
  SongPtr song = MakeSong();
  const auto start = Clock::now();
  ASSERT_TRUE(LoadModule(song.get(), file.data(), file.size(), true));
  const auto took = Clock::now() - start;
  // The deadline runs on a coarse clock (a few milliseconds). How much later
  // the load completes is up to the scheduler; it does complete.
  EXPECT_GE(took, std::chrono::milliseconds(kCodeCallDeadlineMilliseconds - 50));
  EXPECT_TRUE(CodeModuleLinked(song->GlobalCode));
  EXPECT_TRUE(CodeModuleFaulted(song->GlobalCode));
  TCodeFaultNotice notice{};
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.Module, song->GlobalCode);
  EXPECT_TRUE(notice.TimedOut);
  EXPECT_FALSE(notice.SystemCall);
  EXPECT_EQ(notice.DeadlineMilliseconds, kCodeCallDeadlineMilliseconds);
  // The engine goes on with the song: it renders.
  Play(song.get());
  std::vector<float> buffer(2 * 1024);
  RenderBuffer(song.get(), buffer.data(), 1024);
}

TEST(SongCode, AThreadMayChooseItsOwnDeadline) {
  MORVANDELISK_REQUIRE_CODE_DEADLINE();
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto built = codetest::AssembleNasm(kEndlessInitialize);
  ASSERT_TRUE(built);
  auto song = codetest::MakeSong();
  TCodeData* module = codetest::MakeModule(false, built->Bytes());
  // Longer than the default: the call lasting past the default shows which
  // deadline applied, however slowly this thread runs.
  DrainNotices();
  const std::uint32_t own = kCodeCallDeadlineMilliseconds + 500;
  SetCodeCallDeadline(own);
  const auto start = Clock::now();
  LinkCodeModule(song.get(), module);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(own - 50));
  EXPECT_TRUE(CodeModuleFaulted(module));
  SetCodeCallDeadline(kCodeCallDeadlineMilliseconds);
  TCodeFaultNotice notice{};
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.DeadlineMilliseconds, own) << "the notice names the deadline the call had";
  UnlinkCodeModule(song.get(), module);
}

TEST(SongCode, WorkerStuckInACodeInstrumentIsInterruptedAndTheRenderGoesOn) {
  MORVANDELISK_REQUIRE_CODE_DEADLINE();
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto built = codetest::AssembleNasm(kEndlessVoice);
  ASSERT_TRUE(built);
  DrainNotices();
  SetMixerWorkerCountForTesting(3);
  {
    SongPtr song = MakeSong();
    ASSERT_EQ(song->WorkerCount, 3);
    song->OwnFormat = kTrue;
    TSongInstrument* instrument = SongInstrument(song.get(), 1);
    instrument->Type = kInstrumentCode;
    instrument->Volume = 64;
    instrument->C4Speed = 8363;
    instrument->CodeData = codetest::MakeModule(true, built->Bytes());
    LinkCodeModule(song.get(), instrument->CodeData);
    ASSERT_TRUE(CodeModuleLinked(instrument->CodeData));
    // Four voices on the stuck instrument, so that workers claim some.
    for (int c = 0; c < 4; ++c) song->Patterns[0][0][c] = Cell(48, 1);
    Play(song.get());
    std::vector<float> buffer(2 * 2048);
    for (int i = 0; i < 4; ++i) RenderBuffer(song.get(), buffer.data(), 2048);
    EXPECT_TRUE(CodeModuleFaulted(instrument->CodeData));
    TCodeFaultNotice notice{};
    ASSERT_TRUE(CodeFaultNotices().Pop(notice));
    EXPECT_TRUE(notice.TimedOut);
    EXPECT_FALSE(CodeFaultNotices().Pop(notice)) << "one notice for the module";
    // Every worker came back from the code: none is left running when the
    // song is freed.
    EXPECT_EQ(song->WorkerCount, 3);
    StopMixerWorkers(song.get());  // what SongDone does first
    EXPECT_EQ(song->RunningWorkers, 0) << "a worker had to be abandoned";
  }
  SetMixerWorkerCountForTesting(0);
}

}  // namespace
}  // namespace morvandelisk
