// The compile commands with the real compiler (64-bit form) and the real
// assembler (TRI64): source in a song's module -> image -> linked into the
// code host, and what a failed or faulting compile leaves running.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "editors/CodeEditorText.h"
#include "editors/OrvelCompileCommand.h"
#include "engine/CodeModules.h"
#include "engine/DefaultCode.h"
#include "engine/MorvandeliskEngine.h"

// Faults in compiled code return to the call; AddressSanitizer must let the
// code host's handler see them.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }

namespace morvandelisk {
namespace {

// A short code-generated sample: the frame count for a nil buffer, the
// frames (a ramp) for a buffer.
std::string SampleCode(const std::string& frames) {
  return "function SampleProcess(Output as pointer to float) as integer\r\n"
         "variable Index as integer\r\n"
         "code\r\n"
         "  if Output <> null then\r\n"
         "    for Index = 0 to " +
         frames +
         " - 1 do\r\n"
         "      Output^ = float(Index) / 8.0\r\n"
         "      Output = Output + sizeof(float)\r\n"
         "      Output^ = 0.0 - float(Index) / 8.0\r\n"
         "      Output = Output + sizeof(float)\r\n"
         "    end\r\n"
         "  end\r\n"
         "  result = " +
         frames +
         "\r\n"
         "end\r\n";
}

// The lines of a text whose every line ends with CR LF.
int LineCount(const char* text) { return int(std::count(text, text + std::strlen(text), '\n')); }

struct TCodeNotices {
  // Empties the fault queue; true when it held a notice.
  static bool Drain() {
    bool any = false;
    TCodeFaultNotice notice;
    while (CodeFaultNotices().Pop(notice)) any = true;
    return any;
  }
};

struct ChainFixture : ::testing::Test {
  void SetUp() override {
    song = std::make_unique<TSongEngine>();
    SongInit(song.get(), 44100);
    services = OrvelCompileServices();
  }
  void TearDown() override { SongDone(song.get()); }

  // Makes instrument 1 of the given type with a module holding source.
  TCodeData* MakeInstrument(std::uint8_t type, const std::string& source) {
    TSongInstrument& instrument = song->Instruments[0];
    instrument.Type = type;
    instrument.CodeData = CreateCodeModule(type == 8 ? -1 : 0, source.c_str(), std::int32_t(source.size() + 1));
    return instrument.CodeData;
  }
  void SetSource(TCodeData* module, const std::string& source) {
    StoreModuleSource(song.get(), module, source, nullptr);
  }
  // One block of instance 0's InstanceProcess after a note-on.
  std::vector<float> Render(TCodeData* module, int frames, float increment) {
    std::vector<float> out(std::size_t(frames) * 2, 0.0f);
    CallInstanceNoteOn(module, &song->Channels[0], 48, 64);
    CallInstanceProcess(module, &song->Channels[0], out.data(), frames, increment);
    return out;
  }

  std::unique_ptr<TSongEngine> song;
  TOrvelCompileServices services;
  TCompileMemos memos;
};

// The default instrument text: compiled, assembled and linked; it sounds a
// sawtooth from its first note.
TEST_F(ChainFixture, DefaultInstrumentCompilesAndSounds) {
  TCodeData* module = MakeInstrument(8, kDefaultInstrumentCode);
  song->Modified = kFalse;
  ASSERT_TRUE(CompileInstrumentCode(song.get(), 1, nullptr, services, memos)) << memos.Errors;
  EXPECT_EQ(memos.Errors, "");
  EXPECT_NE(memos.Assembler.find("rsi"), std::string::npos);  // the 64-bit form
  EXPECT_TRUE(CodeModuleLinked(module));
  EXPECT_GT(module->ImageSize, 0);
  EXPECT_EQ(song->Modified, kTrue);
  const std::vector<float> out = Render(module, 64, 1.0f / 32.0f);
  // Phase 0, 1/32, ...: (phase - 0.5), both channels equal.
  for (int i = 0; i < 64; ++i) {
    const float phase = std::fmod(float(i) / 32.0f, 1.0f);
    EXPECT_NEAR(out[std::size_t(2 * i)], phase - 0.5f, 1e-5f) << i;
    EXPECT_EQ(out[std::size_t(2 * i)], out[std::size_t(2 * i + 1)]);
  }
}

// A failed compile leaves the installed image linked and running; an
// identical image still sets Modified.
TEST_F(ChainFixture, FailedCompileKeepsTheOldCode) {
  TCodeData* module = MakeInstrument(8, kDefaultInstrumentCode);
  ASSERT_TRUE(CompileInstrumentCode(song.get(), 1, nullptr, services, memos)) << memos.Errors;
  const std::uint8_t* image = module->Image;
  const std::vector<float> before = Render(module, 32, 0.01f);

  // The default text's lines, then a procedure whose third line is wrong.
  const std::string lines = std::to_string(
      std::count(kDefaultInstrumentCode, kDefaultInstrumentCode + kDefaultInstrumentCodeLength, '\n') + 3);
  struct Case {
    std::string Shared;
    std::string Text;
    std::string Suffix;
  } cases[] = {
      {"", std::string(kDefaultInstrumentCode) + "procedure X\r\ncode\r\n  ReleaseCoef = = 1\r\nend\r\n",
       " at line " + lines},
      {"procedure A\r\ncode\r\n  y = 1 +\r\nend\r\n", kDefaultInstrumentCode, " at shared code line 3"},
  };
  for (const Case& c : cases) {
    SetSource(song->SharedCode, c.Shared);
    SetSource(module, c.Text);
    song->Modified = kFalse;
    EXPECT_FALSE(CompileInstrumentCode(song.get(), 1, nullptr, services, memos));
    EXPECT_TRUE(memos.Errors.ends_with(c.Suffix)) << memos.Errors;
    EXPECT_EQ(memos.Assembler, "");
    EXPECT_EQ(module->Image, image);
    EXPECT_TRUE(CodeModuleLinked(module));
    EXPECT_EQ(song->Modified, kFalse);
    EXPECT_EQ(Render(module, 32, 0.01f), before);
  }

  SetSource(song->SharedCode, "");
  SetSource(module, kDefaultInstrumentCode);
  song->Modified = kFalse;
  ASSERT_TRUE(CompileInstrumentCode(song.get(), 1, nullptr, services, memos)) << memos.Errors;
  EXPECT_EQ(song->Modified, kTrue);
}

// An assembler line the assembler refuses: its message, in the global memo.
TEST_F(ChainFixture, AssemblerErrorOfTheGlobalCode) {
  SetSource(song->GlobalCode, "procedure Reset\r\ncode\r\n! bogus rax\r\nend\r\n");
  const std::uint8_t* image = song->GlobalCode->Image;
  TCompileMemos global;
  EXPECT_FALSE(CompileGlobalCode(song.get(), nullptr, services, global));
  EXPECT_EQ(global.Errors, "Unknown instruction or directive: bogus at line 3\r\n");
  EXPECT_NE(global.Assembler, "");
  EXPECT_EQ(song->GlobalCode->Image, image);
}

// An assembler line with a value cut to its field: the code compiles and
// runs, and the assembler's warning stands in the memo with the result.
TEST_F(ChainFixture, AssemblerWarningsShowWithTheResult) {
  TCodeData* module = MakeInstrument(
      8, std::string(kDefaultInstrumentCode) + "procedure Unused\r\ncode\r\n! mov eax, 0x100000000\r\nend\r\n");
  ASSERT_TRUE(CompileInstrumentCode(song.get(), 1, nullptr, services, memos)) << memos.Errors;
  EXPECT_TRUE(CodeModuleLinked(module));
  EXPECT_EQ(memos.Errors, "Warning: Invalid dword value range (Overhead: 1) at line " +
                              std::to_string(LineCount(kDefaultInstrumentCode) + 3) + "\r\n");
}

// The assembler counts the lines of the text the compiler gave it; the memo
// names the line the user typed, in the module or in the shared code (in the
// compiler's own words), whether the line stands in a function or at the top
// level, in the instrument code or the global code. A message on a line the
// compiler wrote says it is in the generated code.
TEST_F(ChainFixture, AssemblerMessagesNameTheLinesTyped) {
  const std::string instrument = kDefaultInstrumentCode;
  const std::string global = kDefaultGlobalCode;
  const int i = LineCount(kDefaultInstrumentCode), g = LineCount(kDefaultGlobalCode);
  auto at = [](int line) { return " at line " + std::to_string(line) + "\r\n"; };
  auto procedure = [](const std::string& body) { return "procedure Extra\r\ncode\r\n" + body + "\r\nend\r\n"; };
  const struct Case {
    bool Global;
    std::string Shared;
    std::string Text;
    bool Compiles;
    std::string Errors;
  } cases[] = {
      {false, "", instrument + procedure("  ! mov eax, 1/0"), true,
       "Warning: Division by zero: the quotient is 0" + at(i + 3)},
      {false, "", instrument + procedure("! mov al, 300"), false, "Byte value is out of bounds: 0x12C" + at(i + 3)},
      {false, "", "! db 300\r\n" + instrument, true, "Warning: Invalid byte value range (Overhead: 45)" + at(1)},
      {false, "procedure Helper\r\ncode\r\n! mov al, 300\r\nend\r\n", instrument, false,
       "Byte value is out of bounds: 0x12C at shared code line 3\r\n"},
      {false, "\r\n! db 300\r\n", instrument, true,
       "Warning: Invalid byte value range (Overhead: 45) at shared code line 2\r\n"},
      {false, "procedure Helper\r\ncode\r\nend\r\n", instrument + procedure("! jmp nowhere"), false,
       "Symbol not found: nowhere" + at(i + 3)},
      {false, "", instrument + procedure("! nop /* never closed"), false,
       "Group expected: the block opened at line 4 is never closed by \"}\" in the generated code (line 4 of the "
       "assembler code)\r\n"
       "Warning: Comment \"/*\" not closed: the rest of the text is comment" +
           at(i + 3)},
      {true, "", global + procedure("! mov eax, 1/0\r\n! mov al, 300"), false,
       "Byte value is out of bounds: 0x12C" + at(g + 4) + "Warning: Division by zero: the quotient is 0" + at(g + 3)},
      {true, "", "! db 300\r\n" + global, true, "Warning: Invalid byte value range (Overhead: 45)" + at(1)},
      // A warning before an error stands with it: a misspelt register found
      // in the write pass, a line the reader refuses.
      {false, "", instrument + procedure("! mov ax, 70000\r\n! nop\r\n! mov ax, bxx"), false,
       "Symbol not found: bxx" + at(i + 5) + "Warning: Invalid word value range (Overhead: 4465)" + at(i + 3)},
      {true, "", global + procedure("! db 300\r\n! mov eax, [rip*2]"), false,
       "RIP cannot be scaled or be an index (here it counts 2 times): RIP-relative addressing takes RIP once, with a "
       "displacement ([rip+8])" + at(g + 4) + "Warning: Invalid byte value range (Overhead: 45)" + at(g + 3)},
  };
  MakeInstrument(8, instrument);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Errors);
    SetSource(song->SharedCode, c.Shared);
    SetSource(c.Global ? song->GlobalCode : song->Instruments[0].CodeData, c.Text);
    const bool compiled = c.Global ? CompileGlobalCode(song.get(), nullptr, services, memos)
                                   : CompileInstrumentCode(song.get(), 1, nullptr, services, memos);
    EXPECT_EQ(compiled, c.Compiles);
    EXPECT_EQ(memos.Errors, c.Errors);
  }
}

// A code-generated sample: the count from the first call, the frames from
// the second; 0 frames gives length 0; more than the engine's cap is refused.
TEST_F(ChainFixture, GeneratedSample) {
  TCodeData* module = MakeInstrument(9, SampleCode("4410"));
  TSongInstrument& instrument = song->Instruments[0];
  ASSERT_TRUE(CompileInstrumentCode(song.get(), 1, nullptr, services, memos)) << memos.Errors;
  EXPECT_EQ(memos.Errors, "");
  ASSERT_EQ(instrument.Length, 4410u);
  ASSERT_NE(instrument.SampleData, nullptr);
  for (int i : {0, 1, 100, 4409}) {
    EXPECT_EQ(instrument.SampleData[2 * i], float(i) / 8.0f);
    EXPECT_EQ(instrument.SampleData[2 * i + 1], -float(i) / 8.0f);
  }
  // Its frames end flush against the guard, as every sample's do: a loop to
  // N + 15 over them faults instead of writing on unseen.
  EXPECT_EQ((reinterpret_cast<std::uintptr_t>(instrument.SampleData) + 4410 * 8) % 4096, 0u);
  EXPECT_NE(instrument.PreparedLeft, nullptr);

  SetSource(module, SampleCode("0"));
  ASSERT_TRUE(CompileInstrumentCode(song.get(), 1, nullptr, services, memos)) << memos.Errors;
  EXPECT_EQ(instrument.Length, 0u);
  EXPECT_NE(instrument.SampleData, nullptr);

  // 2^30 frames would be 16 GiB: refused with a message, nothing allocated.
  SetSource(module,
            "function SampleProcess(Output as pointer to float) as integer\r\ncode\r\n"
            "  result = 1073741824\r\nend\r\n");
  EXPECT_TRUE(CompileInstrumentCode(song.get(), 1, nullptr, services, memos));
  EXPECT_NE(memos.Errors.find("1073741824"), std::string::npos) << memos.Errors;
  EXPECT_EQ(instrument.Length, 0u);
}

// Code that faults while the compile runs it (Initialize and SampleProcess on
// this thread): the compile returns, the module is marked faulted, the sample
// is empty, and the fault waits as a notice for the window.
TEST_F(ChainFixture, FaultInTheMainThreadsCalls) {
  TCodeNotices::Drain();
  TCodeData* module = MakeInstrument(9,
                                     "variable Zero as integer\r\n"
                                     "function SampleProcess(Output as pointer to float) as integer\r\ncode\r\n"
                                     "  result = 100 / Zero\r\nend\r\n");
  EXPECT_TRUE(CompileInstrumentCode(song.get(), 1, nullptr, services, memos)) << memos.Errors;
  EXPECT_TRUE(CodeModuleFaulted(module));
  EXPECT_EQ(song->Instruments[0].Length, 0u);
  EXPECT_TRUE(TCodeNotices::Drain());
}

// An import the host does not provide: the image is not installed (a call
// through it would jump nowhere), the memo names it, the old code stays.
TEST_F(ChainFixture, UnresolvedExternal) {
  TCodeData* module = MakeInstrument(9, SampleCode("16"));
  ASSERT_TRUE(CompileInstrumentCode(song.get(), 1, nullptr, services, memos)) << memos.Errors;
  const std::uint8_t* image = module->Image;
  SetSource(module,
            "external function NoSuchHostFunction() as integer\r\n"
            "function SampleProcess(Output as pointer to float) as integer\r\ncode\r\n"
            "  result = NoSuchHostFunction()\r\nend\r\n");
  song->Modified = kFalse;
  EXPECT_FALSE(CompileInstrumentCode(song.get(), 1, nullptr, services, memos));
  EXPECT_EQ(memos.Errors, "The code image could not be linked: the host has no function \"NOSUCHHOSTFUNCTION\"");
  EXPECT_TRUE(CodeModuleLinked(module));
  EXPECT_EQ(module->Image, image);
  EXPECT_EQ(song->Instruments[0].Length, 16u);
  EXPECT_EQ(song->Modified, kFalse);
}

}  // namespace
}  // namespace morvandelisk
