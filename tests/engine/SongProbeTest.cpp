// The songprobe developer tool through its command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/CodeCall.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/ModuleReader.h"
#include "engine/ModuleWriter.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/SongHandle.h"
#include "tests/editors/ExampleInstruments.h"
#include "tests/engine/CodeTestSupport.h"
#include "tests/engine/ModuleTestSupport.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TestSupport.h"
#include "tools/songprobe/SongProbe.h"

namespace fs = std::filesystem;

TEST(SongProbe, Commands) {
  const fs::path dir = testsupport::BinaryDir() / "songprobe-test";
  fs::create_directories(dir);
  moduletest::ModuleBuilder m;
  m.orders = {0, 254, 0, 255};
  m.AddSample(100, 1, std::vector<std::uint8_t>(100, 0x90)).header.LoopEnd = 100;
  m.AddNotePattern(0, 0x40, 1);
  const fs::path song = dir / "song.s3m";
  ASSERT_TRUE(songprobe::WriteFile(song, m.Build()));

  const auto info = testsupport::RunTool({SONGPROBE_PATH, "info", song.string()});
  ASSERT_EQ(info.exitStatus, 0) << info.output;
  EXPECT_NE(info.output.find("format: S3M"), std::string::npos);
  EXPECT_NE(info.output.find("order list: 0 254 0 255"), std::string::npos);
  EXPECT_NE(info.output.find("instrument 1: type 1 length 100 loop on 0-100 pack 0"), std::string::npos);
  // Two positions of 64 rows at speed 6 and 882 frames a tick, and the end tick.
  EXPECT_NE(info.output.find("length: 678258 frames, 15.380 s"), std::string::npos) << info.output;

  const auto rows = testsupport::RunTool({SONGPROBE_PATH, "rows", song.string()});
  ASSERT_EQ(rows.exitStatus, 0);
  std::istringstream lines(rows.output);
  std::string line, last;
  int count = 0;
  while (std::getline(lines, line)) {
    if (count == 0) {
      EXPECT_EQ(line, "0 0 0 0");
    }
    last = line;
    ++count;
  }
  EXPECT_EQ(count, 128);
  EXPECT_EQ(last, "2 0 63 " + std::to_string(127 * 6 * 882));

  // (The reader and writer tests cover the forms; one save through the tool.)
  for (const char* form : {"--stripped"}) {
    const fs::path out = dir / (std::string("saved") + form);
    const auto save = testsupport::RunTool({SONGPROBE_PATH, "save", song.string(), out.string(), form});
    ASSERT_EQ(save.exitStatus, 0) << save.output;
    const auto again = testsupport::RunTool({SONGPROBE_PATH, "info", out.string()});
    EXPECT_NE(again.output.find("length: 678258 frames"), std::string::npos) << form << again.output;
  }

  const fs::path wav = dir / "song.wav";
  const auto render = testsupport::RunTool({SONGPROBE_PATH, "render", song.string(), wav.string(), "--seconds", "0.5"});
  ASSERT_EQ(render.exitStatus, 0) << render.output;
  EXPECT_EQ(fs::file_size(wav), 44u + 22050u * 8);

  const fs::path junk = dir / "junk.s3m";
  ASSERT_TRUE(songprobe::WriteFile(junk, {1, 2, 3}));
  const auto refused = testsupport::RunTool({SONGPROBE_PATH, "info", junk.string()});
  EXPECT_NE(refused.exitStatus, 0);
  EXPECT_EQ(refused.output.rfind("songprobe: ", 0), 0u) << refused.output;
  EXPECT_EQ(refused.output.find('\n'), refused.output.size() - 1) << "one line";
}

// What the window refuses to open, songprobe refuses too, at once and with
// the window's reason: nothing but a regular file within the size of a song
// is read, and opening never waits on a pipe. (Run with a deadline: a tool
// that read /dev/zero for ever or waited on the pipe fails the test.)
TEST(SongProbe, RefusesWhatIsNotASongFile) {
  const fs::path dir = testsupport::FreshTempDir("songprobe-refused");
  const fs::path fifo = dir / "pipe.s3m", sparse = dir / "sparse.mvk", zero = dir / "zero.mvk";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(sparse, std::ios::binary).put('\0');
  fs::resize_file(sparse, std::uintmax_t(2) << 30);  // sparse: a hole costs nothing to make
  fs::create_symlink("/dev/zero", zero);
  const struct {
    fs::path path;
    const char* reason;
  } cases[] = {{dir, "it is not a regular file."},  {"/dev/zero", "it is not a regular file."},
               {zero, "it is not a regular file."}, {fifo, "it is not a regular file."},
               {sparse, "the file is too large."},  {dir / "missing.s3m", "No such file or directory."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto run = testsupport::RunTool({SONGPROBE_PATH, "info", c.path.string()}, std::chrono::seconds(60));
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_EQ(run.output, "songprobe: Unable to open file \"" + c.path.string() + "\": " + c.reason + "\n");
  }
  fs::remove_all(dir);
}

// A file that ends inside its sample data is read as far as it goes, as the
// window reads it: every command goes on with status 0, and stderr carries
// the window's notice of what is missing. A whole file gets none.
TEST(SongProbe, FileEndingEarlyIsToldOnStandardError) {
  const fs::path dir = testsupport::BinaryDir() / "songprobe-cut-test";
  fs::create_directories(dir);
  moduletest::ModuleBuilder m;
  m.AddSample(100, 0, std::vector<std::uint8_t>(100, 0x90));
  m.AddNotePattern(0, 0x40, 1);
  auto bytes = m.Build();
  const fs::path whole = dir / "whole.s3m", cut = dir / "cut.s3m";
  ASSERT_TRUE(songprobe::WriteFile(whole, bytes));
  bytes.resize(bytes.size() - 16 - 30);  // the fill to 16 bytes (12) and 34 sample bytes
  ASSERT_TRUE(songprobe::WriteFile(cut, bytes));
  morvandelisk::TModuleMissingData missing;
  missing.Samples = {{1, 34}};
  const std::string notice = "songprobe: " + cut.string() + ": " + morvandelisk::MissingDataText(missing) + "\n";

  const auto plain = testsupport::RunTool({SONGPROBE_PATH, "info", whole.string()});
  ASSERT_EQ(plain.exitStatus, 0) << plain.output;
  EXPECT_EQ(plain.output.find("songprobe:"), std::string::npos) << plain.output;
  for (const char* command : {"info", "rows"}) {
    SCOPED_TRACE(command);
    const auto told = testsupport::RunTool({SONGPROBE_PATH, command, cut.string()});
    ASSERT_EQ(told.exitStatus, 0) << told.output;
    const auto at = told.output.find(notice);
    ASSERT_NE(at, std::string::npos) << told.output;
    EXPECT_EQ(told.output.find("songprobe:", at + 1), std::string::npos) << "one notice: " << told.output;
    // On stderr alone: without it the output is the whole file's.
    const auto quiet = testsupport::RunTool(
        {"/bin/sh", "-c", std::string("\"$0\" ") + command + " \"$1\" 2>/dev/null", SONGPROBE_PATH, cut.string()});
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(quiet.output.find("songprobe:"), std::string::npos) << quiet.output;
  }
}

namespace {

// The line songprobe prints for a stopped module: the window's notice.
std::string NoticeLine(std::int32_t owner, const morvandelisk::TCodeFaultNotice& notice) {
  return "songprobe: " + morvandelisk::CodeFaultNoticeText(owner, notice) + "\n";
}

// Song code that must be stopped, run by the tool: the global Initialize of
// atLoadSong when it loads (info), instrument 1 of atRenderSong while it
// renders. Both finish their work with status 0 and print the notice of the
// module that stopped, and only of that one.
void ExpectStoppedAndTold(const fs::path& dir, const std::vector<std::uint8_t>& atLoadSong,
                          const std::vector<std::uint8_t>& atRenderSong, const std::string& globalNotice,
                          const std::string& voiceNotice) {
  const fs::path atLoad = dir / "initialize.mvk", atRender = dir / "voice.mvk", wav = dir / "voice.wav";
  ASSERT_TRUE(songprobe::WriteFile(atLoad, atLoadSong));
  ASSERT_TRUE(songprobe::WriteFile(atRender, atRenderSong));
  const auto info =
      testsupport::RunTool({SONGPROBE_PATH, "info", atLoad.string(), "--run-code"}, testsupport::kSongCodeToolDeadline);
  EXPECT_EQ(info.exitStatus, 0) << info.output;
  EXPECT_NE(info.output.find("length: "), std::string::npos) << info.output;
  EXPECT_NE(info.output.find(globalNotice), std::string::npos) << info.output;
  const auto render = testsupport::RunTool(
      {SONGPROBE_PATH, "render", atRender.string(), wav.string(), "--seconds", "0.5", "--run-code"},
      testsupport::kSongCodeToolDeadline);
  EXPECT_EQ(render.exitStatus, 0) << render.output;
  EXPECT_NE(render.output.find(voiceNotice), std::string::npos) << render.output;
  EXPECT_EQ(render.output.find(globalNotice), std::string::npos) << "only the voice stopped";
  EXPECT_EQ(fs::file_size(wav), 44u + 22050u * 8);
}

// Song saved in the own format, with its code, to File; what "songprobe
// info" printed of it with its code run. The tool finishes with status 0.
testsupport::ToolResult InfoWithCode(morvandelisk::TSongEngine* song, const fs::path& file) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(morvandelisk::SaveModule(song, bytes, false, true));
  EXPECT_TRUE(songprobe::WriteFile(file, bytes));
  auto info =
      testsupport::RunTool({SONGPROBE_PATH, "info", file.string(), "--run-code"}, testsupport::kSongCodeToolDeadline);
  EXPECT_EQ(info.exitStatus, 0) << info.output;
  return info;
}

}  // namespace

TEST(SongProbe, RunsASongsCodeOnlyWhenAsked) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const fs::path dir = testsupport::BinaryDir() / "songprobe-code-test";
  fs::create_directories(dir);
  const fs::path endless = dir / "endless.mvk";
  ASSERT_TRUE(songprobe::WriteFile(endless, codetest::SongFileWithCode("jmp CODE$FUNCTION$INITIALIZE")));
  const fs::path exits = dir / "exits.mvk";  // exit_group(7) through the 64-bit gate
  ASSERT_TRUE(songprobe::WriteFile(
      exits, codetest::SongFileWithCode(std::string(codetest::kEscapingCode[0].Code) + "\nret 16")));

  // Not asked: the code is not even linked, and the tool reports as usual.
  for (const fs::path& file : {endless, exits}) {
    std::string error;
    const songprobe::SongPtr song = songprobe::LoadSongFile(file, error, 44100, false);
    ASSERT_TRUE(song) << error;
    EXPECT_FALSE(CodeModuleLinked(song->GlobalCode));
    const auto info = testsupport::RunTool({SONGPROBE_PATH, "info", file.string()});
    EXPECT_EQ(info.exitStatus, 0) << info.output;
    EXPECT_NE(info.output.find("format: MVEM"), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("songprobe: "), std::string::npos) << info.output;
  }
  // Asked: the code runs, but gets no system calls: the exit is refused, the
  // tool says so as the window does, and goes on.
  morvandelisk::TCodeFaultNotice systemCall{};
  systemCall.Signal = SIGSYS;
  systemCall.SystemCall = true;
  systemCall.InstructionOffset = 10;  // two five-byte moves in front of the call
  systemCall.OffsetKnown = true;
  const auto refused =
      testsupport::RunTool({SONGPROBE_PATH, "info", exits.string(), "--run-code"}, testsupport::kSongCodeToolDeadline);
  EXPECT_EQ(refused.exitStatus, 0) << refused.output;
  EXPECT_NE(refused.output.find(NoticeLine(0, systemCall)), std::string::npos) << refused.output;
  // An endless one is interrupted and the tool goes on.
  MORVANDELISK_REQUIRE_CODE_DEADLINE();
  const auto ran = testsupport::RunTool({SONGPROBE_PATH, "info", endless.string(), "--run-code"},
                                        testsupport::kSongCodeToolDeadline);
  EXPECT_EQ(ran.exitStatus, 0) << ran.output;
  EXPECT_NE(ran.output.find("length: "), std::string::npos) << ran.output;
  morvandelisk::TCodeFaultNotice timedOut{};
  timedOut.TimedOut = true;
  timedOut.DeadlineMilliseconds = morvandelisk::kCodeCallDeadlineMilliseconds;
  EXPECT_NE(ran.output.find(NoticeLine(0, timedOut)), std::string::npos) << ran.output;
}

// Code that would end the process through a system call gate, switches the
// processor into 32-bit mode or stops at a breakpoint or the trap flag,
// from Initialize at the load or from a voice while the song renders: the
// module is stopped within seconds, the tool prints the notice and finishes
// its work with status 0. (Where a gate does not exist, the processor or the
// kernel faults instead, which is told as a fault.)
TEST(SongProbe, CodeThatEscapesIsStoppedAndTold) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const fs::path dir = testsupport::BinaryDir() / "songprobe-escape-test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const codetest::EscapingCode& escape : codetest::kEscapingCode) {
    SCOPED_TRACE(escape.What);
    ASSERT_NO_FATAL_FAILURE(
        ExpectStoppedAndTold(dir, codetest::SongFileWithCode(escape.Code + std::string("\nret 16")),
                             codetest::SongFileWithCode("ret 16", escape.Code + std::string("\nret 24")),
                             "songprobe: The global code ", "songprobe: The code of instrument 01 "));
  }
  fs::remove_all(dir);
}

// Code that jumps where nothing can run, from Initialize at the load or from
// a voice while the song renders: the module is stopped, the tool prints
// the notice and finishes its work.
TEST(SongProbe, CodeThatJumpsWhereNothingRunsIsStoppedAndTold) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const fs::path dir = testsupport::BinaryDir() / "songprobe-jump-test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  morvandelisk::TCodeFaultNotice fault{};
  fault.Signal = SIGSEGV;  // after a jump no instruction of the image is known
  fault.Kind = morvandelisk::TCodeFaultKind::JumpedAway;
  for (const codetest::JumpWhereNothingRuns& jump : codetest::kJumpsWhereNothingRuns) {
    SCOPED_TRACE(jump.Target);
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedAndTold(dir, codetest::SongFileWithCode(jump.Code),
                                                 codetest::SongFileWithCode("ret 16", jump.Code), NoticeLine(0, fault),
                                                 NoticeLine(1, fault)));
  }
  fs::remove_all(dir);
}

// Stores through the record pointers in front of the instance data, from
// Initialize at the load or from a voice while the song renders: the module
// is stopped and told, the tool finishes its work with status 0, and the
// song it saves after the code ran is the song it read.
TEST(SongProbe, StoresIntoTheSongRecordsAreStoppedAndTold) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const fs::path dir = testsupport::BinaryDir() / "songprobe-record-test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const struct {
    const char* What;
    std::string Store;
  } stores[] = {
      {"CODE WAS HERE over the title",
       "mov rdi, [rsi-16]\nmov rax, 'CODE WAS'\nmov [rdi], rax\nmov rax, ' HERE'\n"
       "mov [rdi+8], rax"},
      {"8 KB of -1 over the song record", "mov rdi, [rsi-16]\nmov ecx, 2048\nmov eax, -1\nrep stosd"},
      // (The global code has no channel record of its own: it takes channel 1's.)
      {"-1 at byte 88 of a channel record", "mov rdi, [rsi-8]\ntest rdi, rdi\njnz .have\nmov rdi, [rsi-16]\nadd rdi, " +
                                                std::to_string(offsetof(morvandelisk::TSongEngine, Channels)) +
                                                "\n.have:\nmov qword [rdi+88], -1"},
  };
  for (const auto& store : stores) {
    SCOPED_TRACE(store.What);
    const std::vector<std::uint8_t> atLoad = codetest::SongFileWithCode(store.Store + "\nret 16");
    ASSERT_NO_FATAL_FAILURE(
        ExpectStoppedAndTold(dir, atLoad, codetest::SongFileWithCode("ret 16", store.Store + "\nret 24"),
                             "songprobe: The global code ", "songprobe: The code of instrument 01 "));
    const fs::path in = dir / "in.mvk", out = dir / "out.mvk";
    ASSERT_TRUE(songprobe::WriteFile(in, atLoad));
    const auto saved = testsupport::RunTool({SONGPROBE_PATH, "save", in.string(), out.string(), "--run-code"},
                                            testsupport::kSongCodeToolDeadline);
    EXPECT_EQ(saved.exitStatus, 0) << saved.output;
    std::ifstream file(out, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(bytes == atLoad) << "the song saves differently after its code ran";
  }
  fs::remove_all(dir);
}

// A fault in Deinitialize, which runs when the song closes at the end, is
// printed too, and the tool ends as ever.
TEST(SongProbe, AFaultInDeinitializeIsTold) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const fs::path dir = testsupport::BinaryDir() / "songprobe-deinitialize-test";
  fs::create_directories(dir);
  const fs::path song = dir / "deinitialize.mvk";
  ASSERT_TRUE(songprobe::WriteFile(song, codetest::SongFileWithCode("ret 16\nCODE$FUNCTION$DEINITIALIZE:\nud2")));
  const auto info =
      testsupport::RunTool({SONGPROBE_PATH, "info", song.string(), "--run-code"}, testsupport::kSongCodeToolDeadline);
  EXPECT_EQ(info.exitStatus, 0) << info.output;
  EXPECT_NE(info.output.find("songprobe: The global code faulted (signal 4 at offset 0x3) while it was being "
                             "removed."),
            std::string::npos)
      << info.output;
  fs::remove_all(dir);
}

// A song of 99 code instruments that each fault in Initialize, or are each
// refused at link: the tool prints every one, the first by a line each and
// the rest, which the notice queue had no room for, in one line after them.
TEST(SongProbe, EveryModuleStoppedOrRefusedIsTold) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const fs::path dir = testsupport::BinaryDir() / "songprobe-every-module-test";
  fs::create_directories(dir);
  const struct {
    const char* What;
    const char* Source;
    const char* Told;  // of each instrument, after its number
  } cases[] = {
      {"a fault in Initialize", "CODE$FUNCTION$INITIALIZE:\nud2\nCODE$INSTANCEDATASIZE: dd 0\n",
       " faulted (signal 4 at offset 0x0) and is stopped until it is compiled again.\n"},
      {"a negative instance size", "CODE$FUNCTION$INITIALIZE:\nret 16\nCODE$INSTANCEDATASIZE: dd 0xFFFFFFF0\n",
       " was not linked: its image declares an instance data size of -16 bytes (0xFFFFFFF0), which is negative. It "
       "plays nothing.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto built = codetest::AssembleNasm(c.Source);
    ASSERT_TRUE(built);
    morvandelisk::TSongHandle song = morvandelisk::NewSong();
    song->OwnFormat = morvandelisk::kTrue;
    for (morvandelisk::TSongInstrument& instrument : song->Instruments) {
      instrument.Type = morvandelisk::kInstrumentCode;
      instrument.Volume = 64;
      instrument.CodeData = codetest::MakeModule(true, built->Bytes());
    }
    const auto info = InfoWithCode(song.get(), dir / "every.mvk");
    EXPECT_NE(info.output.find("length: "), std::string::npos) << info.output;
    std::size_t lines = 0;
    for (std::size_t at = info.output.find("songprobe: "); at != std::string::npos;
         at = info.output.find("songprobe: ", at + 1))
      ++lines;
    EXPECT_EQ(lines, 65u) << info.output;
    for (int n = 1; n <= 64; ++n) {
      char owner[48];
      std::snprintf(owner, sizeof owner, "songprobe: The code of instrument %02d", n);
      EXPECT_NE(info.output.find(owner + std::string(c.Told)), std::string::npos) << owner << "\n" << info.output;
    }
    EXPECT_NE(info.output.find("songprobe: 35 more notices, too many to show one by one, of code that stopped, was "
                               "not linked or was refused memory: the code of instruments 65 to 99.\n"),
              std::string::npos)
        << info.output;
  }
  fs::remove_all(dir);
}

// A song file may bring its shared code compiled, which is linked and
// runs its Initialize as the other modules do: its fault, or its refusal
// at link, is told by its name.
TEST(SongProbe, TheSharedCodeIsTold) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const fs::path dir = testsupport::BinaryDir() / "songprobe-shared-code-test";
  fs::create_directories(dir);
  const struct {
    const char* What;
    const char* Source;
    const char* Told;
  } cases[] = {
      {"a fault in Initialize", "CODE$FUNCTION$INITIALIZE:\nud2\nCODE$INSTANCEDATASIZE: dd 0\n",
       "songprobe: The shared code faulted (signal 4 at offset 0x0) and is stopped until it is compiled again.\n"},
      {"a negative instance size", "CODE$FUNCTION$INITIALIZE:\nret 16\nCODE$INSTANCEDATASIZE: dd 0xFFFFFFF0\n",
       "songprobe: The shared code was not linked: its image declares an instance data size of -16 bytes "
       "(0xFFFFFFF0), which is negative. It plays nothing.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto built = codetest::AssembleNasm(c.Source);
    ASSERT_TRUE(built);
    morvandelisk::TSongHandle song = morvandelisk::NewSong();
    song->OwnFormat = morvandelisk::kTrue;
    morvandelisk::UnlinkCodeModule(song.get(), song->SharedCode);
    song->SharedCode = codetest::MakeModule(false, built->Bytes());
    const auto info = InfoWithCode(song.get(), dir / "shared.mvk");
    EXPECT_NE(info.output.find(c.Told), std::string::npos) << info.output;
  }
  fs::remove_all(dir);
}

// Song code that calls host functions with RSI, or its own instance
// header, left wrong, from Initialize at the load or from a voice while the
// song renders: nothing is stopped, nothing is told, the tool finishes.
TEST(SongProbe, HostCallsWithRegistersLeftWrongRunOn) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const fs::path dir = testsupport::BinaryDir() / "songprobe-registers-test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path atLoad = dir / "initialize.mvk", atRender = dir / "voice.mvk", wav = dir / "voice.wav";
  for (const codetest::RegistersLeftWrong& wrong : codetest::kHostCallsWithRegistersLeftWrong) {
    SCOPED_TRACE(wrong.What);
    ASSERT_TRUE(songprobe::WriteFile(atLoad, codetest::SongFileWithCode(wrong.Code + std::string("\nret 16"))));
    ASSERT_TRUE(
        songprobe::WriteFile(atRender, codetest::SongFileWithCode("ret 16", wrong.Code + std::string("\nret 24"))));
    const auto info = testsupport::RunTool({SONGPROBE_PATH, "info", atLoad.string(), "--run-code"},
                                           testsupport::kSongCodeToolDeadline);
    EXPECT_EQ(info.exitStatus, 0) << info.output;
    EXPECT_NE(info.output.find("length: "), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("songprobe:"), std::string::npos) << info.output;
    const auto render = testsupport::RunTool(
        {SONGPROBE_PATH, "render", atRender.string(), wav.string(), "--seconds", "0.5", "--run-code"},
        testsupport::kSongCodeToolDeadline);
    EXPECT_EQ(render.exitStatus, 0) << render.output;
    EXPECT_EQ(render.output.find("songprobe:"), std::string::npos) << render.output;
    EXPECT_EQ(fs::file_size(wav), 44u + 22050u * 8);
  }
  fs::remove_all(dir);
}

// A small stack size limit leaves harmless code alone: Initialize, on the
// main thread, calls a host function with the room the limit gives.
TEST(SongProbe, HarmlessCodeRunsUnderASmallStackLimit) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const fs::path dir = testsupport::BinaryDir() / "songprobe-stack-limit-test";
  fs::create_directories(dir);
  const fs::path song = dir / "initialize.mvk";
  ASSERT_TRUE(songprobe::WriteFile(song, codetest::SongFileWithCode("hostcall HOSTGETSAMPLERATE\nret 16")));
  for (const char* limit : {"1024", "2048"}) {
    SCOPED_TRACE(limit);
    const auto info = testsupport::RunTool(
        {"/bin/sh", "-c", std::string("ulimit -s ") + limit + " && exec \"$0\" info \"$1\" --run-code", SONGPROBE_PATH,
         song.string()},
        testsupport::kSongCodeToolDeadline);
    EXPECT_EQ(info.exitStatus, 0) << info.output;
    EXPECT_NE(info.output.find("length: "), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("songprobe:"), std::string::npos) << info.output;
  }
  fs::remove_all(dir);
}

TEST(SongProbe, AFailedWriteKeepsTheOldFileAndSaysWhy) {
  MORVANDELISK_REQUIRE_TOOL("prlimit");
  const fs::path dir = testsupport::BinaryDir() / "songprobe-write-test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  moduletest::ModuleBuilder m;
  m.orders = {0, 255};
  m.AddSample(100, 1, std::vector<std::uint8_t>(100, 0x90));
  m.AddNotePattern(0, 0x40, 1);
  const fs::path song = dir / "song.s3m";
  ASSERT_TRUE(songprobe::WriteFile(song, m.Build()));
  const fs::path old = dir / "old";
  for (const char* command : {"save", "render"}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(songprobe::WriteFile(old, {'o', 'l', 'd'}));
    // A file size limit stands in for a full device: a 200-byte save and a
    // render both hit it.
    const auto r =
        testsupport::RunTool({"prlimit", "--fsize=200", SONGPROBE_PATH, command, song.string(), old.string()});
    EXPECT_EQ(r.exitStatus, 1) << r.output;
    EXPECT_NE(r.output.find("songprobe: cannot write " + old.string()), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::ReadFileBytes(old), (std::vector<unsigned char>{'o', 'l', 'd'}));
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2) << "a temporary file was left behind";
  }
  // Streamed as it renders, the whole file is right when it succeeds.
  const fs::path wav = dir / "song.wav";
  ASSERT_EQ(testsupport::RunTool({SONGPROBE_PATH, "render", song.string(), wav.string()}).exitStatus, 0);
  const auto bytes = testsupport::ReadFileBytes(wav);
  ASSERT_GT(bytes.size(), 44u);
  std::uint32_t riff = 0, data = 0;
  std::memcpy(&riff, &bytes[4], 4);
  std::memcpy(&data, &bytes[40], 4);
  EXPECT_EQ(riff, bytes.size() - 8);
  EXPECT_EQ(data, bytes.size() - 44);
  EXPECT_EQ(data % 8, 0u);
}

// The sinc table cache goes to the user's cache folder, never the current
// directory; a cache folder that cannot be made still lets the tool render.
TEST(SongProbe, SincCacheGoesToTheUsersCacheFolder) {
  MORVANDELISK_REQUIRE_TOOL("env");
  const fs::path dir = testsupport::BinaryDir() / "songprobe-cache-test";
  fs::remove_all(dir);
  const fs::path here = dir / "here", cache = dir / "cache";
  fs::create_directories(here);
  moduletest::ModuleBuilder m;
  m.orders = {0, 255};
  m.AddSample(100, 1, std::vector<std::uint8_t>(100, 0x90));
  m.AddNotePattern(0, 0x40, 1);
  const fs::path song = dir / "song.s3m";
  ASSERT_TRUE(songprobe::WriteFile(song, m.Build()));
  fs::permissions(here, fs::perms::owner_read | fs::perms::owner_exec);  // read-only (unless we are root)

  // info never needs the table, so it neither builds nor writes it; the
  // first render builds what it plays and leaves the whole cache behind.
  const auto info = testsupport::RunTool(
      {"env", "-C", here.string(), "XDG_CACHE_HOME=" + cache.string(), SONGPROBE_PATH, "info", song.string()});
  EXPECT_EQ(info.exitStatus, 0) << info.output;
  EXPECT_FALSE(fs::exists(cache / "morvandelisk" / "morvandelisk.sinc"));
  const auto first =
      testsupport::RunTool({"env", "-C", here.string(), "XDG_CACHE_HOME=" + cache.string(), SONGPROBE_PATH, "render",
                            song.string(), (dir / "first.wav").string(), "--seconds", "0.1"});
  EXPECT_EQ(first.exitStatus, 0) << first.output;
  EXPECT_EQ(fs::file_size(cache / "morvandelisk" / "morvandelisk.sinc"), 268436484u);
  EXPECT_TRUE(fs::is_empty(here));

  // A cache folder below a file cannot be made: the tables stay in memory.
  std::ofstream(dir / "file") << "x";
  const fs::path wav = dir / "song.wav";
  const auto render = testsupport::RunTool({"env", "-C", here.string(), "XDG_CACHE_HOME=" + (dir / "file").string(),
                                            SONGPROBE_PATH, "render", song.string(), wav.string(), "--seconds", "0.1"});
  EXPECT_EQ(render.exitStatus, 0) << render.output;
  EXPECT_EQ(fs::file_size(wav), 44u + 4410u * 8);
  EXPECT_TRUE(fs::is_empty(here));
  fs::permissions(here, fs::perms::owner_all);
  fs::remove_all(dir);
}

namespace {

using testsupport::kSanitized;

// songprobe render of File for 0.5 s under `ulimit -v` of Mebibytes, on as
// many processors as the machine gives it (the tool bounds its allocator's
// arenas and its mixer's workers itself).
testsupport::ToolResult RenderUnderLimit(const fs::path& file, const fs::path& wav, std::size_t mebibytes) {
  return testsupport::RunTool(
      {"/bin/sh", "-c", "ulimit -v \"$1\" && exec \"$2\" render \"$3\" \"$4\" --seconds 0.5 --run-code", "sh",
       std::to_string(mebibytes << 10), SONGPROBE_PATH, file.string(), wav.string()},
      testsupport::kSongCodeToolDeadline);
}

// Instruments 1 to 8 each ask HostGetMemory for 64 bytes in Initialize
// (Asking false: for nothing); instrument 9 plays 0.25 on all 32 channels.
std::vector<std::uint8_t> AskersBesideAVoice(bool asking) {
  const auto asker = codetest::AssembleNasm(std::string("CODE$FUNCTION$INITIALIZE:\n") +
                                            (asking ? "  push 64\n  hostcall HOSTGETMEMORY\n" : "") +
                                            "  ret 16\nCODE$INSTANCEDATASIZE: dd 16\n");
  const auto voice = codetest::AssembleNasm(codetest::kQuarterVoice);
  if (!asker || !voice) return {};
  morvandelisk::TSongHandle song = morvandelisk::NewSong();
  song->OwnFormat = morvandelisk::kTrue;
  for (int n = 1; n <= 9; ++n) {
    morvandelisk::TSongInstrument& instrument = song->Instruments[n - 1];
    instrument.Type = morvandelisk::kInstrumentCode;
    instrument.Volume = 64;
    instrument.CodeData = codetest::MakeModule(true, (n == 9 ? voice : asker)->Bytes());
  }
  for (int c = 0; c < morvandelisk::kSongChannels; ++c) song->Patterns[0][0][c] = {48, 9, 255, 0, 0};
  std::vector<std::uint8_t> bytes;
  if (!morvandelisk::SaveModule(song.get(), bytes, false, true)) return {};
  return bytes;
}

}  // namespace

// songprobe under limits on its address space from 2 GiB, whatever the
// number of processors: the song whose modules ask for nothing renders
// whole with nothing told at every limit from 1.5 GiB in steps of 128 MiB
// (the tracker's own needs fit well under 2 GiB; each of its threads gets
// its code stack); the song whose eight modules each ask for a block, in
// steps of 32 MiB from 2 GiB to past what the tracker keeps for itself and
// the arenas of the eight modules, renders with status 0 and a whole WAV,
// each module that was refused is told once, none is stopped (the voice
// that asks for nothing least of all), no thread goes without its code
// stack, and the tool never aborts.
TEST(SongProbe, UnderEveryAddressSpaceLimitNothingAbortsAndOnlyAskersAreTold) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory cannot live under a limit on the address space";
  const fs::path dir = testsupport::BinaryDir() / "songprobe-address-space-test";
  fs::create_directories(dir);
  const fs::path plain = dir / "plain.mvk", asking = dir / "asking.mvk", wav = dir / "out.wav";
  ASSERT_TRUE(songprobe::WriteFile(plain, AskersBesideAVoice(false)));
  ASSERT_TRUE(songprobe::WriteFile(asking, AskersBesideAVoice(true)));
  const auto whole = [&](const testsupport::ToolResult& run) {
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(fs::exists(wav) ? fs::file_size(wav) : 0, 44u + 22050 * 8) << run.output;
    for (const char* never : {"terminate", "bad_alloc", "is stopped", "ran out of stack", "not linked", "out of memory",
                              "could not get", "instrument 09"})
      EXPECT_EQ(run.output.find(never), std::string::npos) << never << "\n" << run.output;
  };
  for (std::size_t limit = 1536; limit <= 2560; limit += 128) {
    SCOPED_TRACE(limit);
    fs::remove(wav);
    const auto run = RenderUnderLimit(plain, wav, limit);
    whole(run);
    EXPECT_EQ(run.output.find("songprobe: "), std::string::npos) << run.output;
  }
  const std::size_t steps = ((morvandelisk::kTrackersKeptAddressSpace >> 20) + 8 * 6) / 32 + 4;
  for (std::size_t k = 0; k <= steps; ++k) {
    const std::size_t limit = 2048 + 32 * k;
    SCOPED_TRACE(limit);
    fs::remove(wav);
    const auto run = RenderUnderLimit(asking, wav, limit);
    whole(run);
    for (int n = 1; n <= 8; ++n) {
      char owner[48];
      std::snprintf(owner, sizeof owner, "The code of instrument %02d asked", n);
      const std::size_t first = run.output.find(owner);
      EXPECT_TRUE(first == std::string::npos || run.output.find(owner, first + 1) == std::string::npos) << owner << "\n"
                                                                                                        << run.output;
    }
  }
  fs::remove_all(dir);
}

namespace {

// The peak of a 32-bit float WAV's samples (0 for anything else).
float PeakOfWav(const std::vector<unsigned char>& bytes) {
  float peak = 0.0f;
  for (std::size_t at = 44; at + 4 <= bytes.size(); at += 4) {
    float v = 0.0f;
    std::memcpy(&v, &bytes[at], 4);
    peak = std::max(peak, std::fabs(v));
  }
  return peak;
}

}  // namespace

// The help's three example instruments, whose code asks for no memory at
// all, under limits on the address space from 512 MiB (below which the
// tool's own sinc table no longer maps, and it renders code instruments,
// which need none, without it) to none: wherever the tool does not say it
// is out of memory itself, it renders cleanly; once the song sounds under
// one limit it sounds under every higher one, always exactly as without a
// limit; and it sounds from a little above the lowest limit the tool
// played it at before a song's code was held to what the tracker keeps
// (536 MiB) up.
TEST(SongProbe, AnOrdinaryCodeSongKeepsItsSoundUnderEveryHigherLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory cannot live under a limit on the address space";
  const fs::path dir = testsupport::BinaryDir() / "songprobe-example-song-test";
  fs::create_directories(dir);
  const fs::path song = dir / "examples.mvk", wav = dir / "out.wav";
  const std::vector<std::uint8_t> bytes = exampletest::ExampleInstrumentsSong();
  ASSERT_FALSE(bytes.empty());
  ASSERT_TRUE(songprobe::WriteFile(song, bytes));
  const auto render = [&](std::size_t mebibytes) {
    fs::remove(wav);
    return mebibytes == 0 ? testsupport::RunTool({SONGPROBE_PATH, "render", song.string(), wav.string(), "--seconds",
                                                  "0.5", "--run-code"},
                                                 testsupport::kSongCodeToolDeadline)
                          : RenderUnderLimit(song, wav, mebibytes);
  };
  const auto free = render(0);
  ASSERT_EQ(free.exitStatus, 0) << free.output;
  const std::vector<unsigned char> sound = testsupport::ReadFileBytes(wav);
  ASSERT_EQ(sound.size(), 44u + 22050 * 8);
  ASSERT_GT(PeakOfWav(sound), 0.1f) << "the examples sound without a limit";
  constexpr std::size_t kSoundsFrom = 536 + 56;
  std::size_t firstSound = 0;
  std::string outcomes;
  for (std::size_t limit = 512; limit <= 4096; limit += limit < 1664 ? 16 : 512) {
    SCOPED_TRACE(limit);
    const auto run = render(limit);
    if (run.exitStatus != 0) {
      // Too tight for the tool itself: it says so and ends.
      EXPECT_EQ(run.exitStatus, 1) << run.output;
      EXPECT_NE(run.output.find("songprobe: out of memory"), std::string::npos) << run.output;
      EXPECT_LT(limit, kSoundsFrom) << run.output;
      EXPECT_EQ(firstSound, 0u) << "it sounded under " << firstSound << " MiB\n" << run.output;
      outcomes += " " + std::to_string(limit) + ":-";
      continue;
    }
    const std::vector<unsigned char> out = testsupport::ReadFileBytes(wav);
    EXPECT_EQ(out.size(), sound.size()) << run.output;
    const bool sounds = out == sound;
    outcomes += " " + std::to_string(limit) + (sounds ? ":sound" : ":not");
    if (sounds && firstSound == 0) firstSound = limit;
    EXPECT_TRUE(sounds || firstSound == 0) << "it sounded under " << firstSound << " MiB\n" << run.output;
    EXPECT_TRUE(sounds || limit < kSoundsFrom) << run.output;
    for (const char* never : {"terminate", "bad_alloc", "is stopped", "ran out of stack", "could not get"})
      EXPECT_EQ(run.output.find(never), std::string::npos) << never << "\n" << run.output;
  }
  std::printf("MiB:%s\n", outcomes.c_str());
  fs::remove_all(dir);
}
