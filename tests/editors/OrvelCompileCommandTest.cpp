/*
 * Tests compiling Orvel code modules: the global compile, instrument compiles, the shared-code
 * wrapper, and how assembler messages are rewritten for the user. The fixture sends each compile
 * through the real Orvel compiler for x86_64. The assembler is scripted: it can report an error,
 * throw std::bad_alloc, or return a fixed byte image that the loader refuses. The lambdas capture
 * the fixture, so each test only sets assemblerError, assemblerWarnings or assemblerThrows before
 * calling. It then reads the call count and the last source through the same fields. Each test
 * checks the memos, the module's image and song->Modified.
 */
#include "editors/OrvelCompileCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>

#include "compiler/OrvelCompiler.h"
#include "editors/CodeEditorText.h"
#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {
namespace {

// The real compiler in its 64-bit form; the assembler scripted (its TRI64
// writer comes with the assembler's back end).
struct CompileFixture : ::testing::Test {
  void SetUp() override {
    // calloc zero-fills the engine, so SharedCode, GlobalCode and every instrument start null or
    // zero. No constructor runs here, and TearDown releases the engine with std::free for the same
    // reason.
    song = static_cast<TSongEngine*>(std::calloc(1, sizeof(TSongEngine)));
    services.Compile = [this](const std::string& source, std::string& error, std::string& text,
                              std::vector<orvel::TInlineAsmLine>& inlineLines) {
      // The count lets tests prove that nothing was compiled. lastSource shows exactly what
      // reached the compiler, shared code included.
      ++compiles;
      lastSource = source;
      orvel::TOrvelCompileRequest request{};
      request.Target = orvel::TTargetForm::x86_64;
      request.InlineAsmLines = &inlineLines;
      return orvel::OrvelCompile(source, request, error, text);
    };
    services.Assemble = [this](const std::string&, std::vector<std::uint8_t>& image, std::string& error,
                               std::string& warnings) {
      // Warnings are set before the error check, so they reach the memo whether the assembly fails
      // or succeeds.
      warnings = assemblerWarnings;
      if (!assemblerError.empty()) {
        error = assemblerError;
        return false;
      }
      // The throw is tested only after the error branch, so a case uses one of the two. The throw
      // case expects the memo to end in "Out of memory".
      if (assemblerThrows) throw std::bad_alloc();
      // These seven bytes are not an image the loader accepts. A successful assembly therefore
      // installs an image of size 7 that never links.
      image = {'n', 'o', 't', ' ', 'T', 'R', 'I'};
      return true;
    };
  }
  void TearDown() override {
    // Both modules own malloc'd SourceText and Image buffers, set by StoreModuleSource or by the
    // tests, so both are freed here.
    for (TCodeData* m : {&module, &shared}) {
      std::free(m->SourceText);
      std::free(m->Image);
    }
    std::free(song);
  }
  void SetText(TCodeData& m, const char* text) { StoreModuleSource(nullptr, &m, text, nullptr); }

  TSongEngine* song = nullptr;
  TCodeData module{};
  TCodeData shared{};
  TOrvelCompileServices services;
  // The memos start non-empty so each test can tell whether a call cleared, replaced or kept them.
  TCompileMemos memos{"old error", "old assembler"};
  int compiles = 0;
  std::string lastSource;
  std::string assemblerError;
  std::string assemblerWarnings;
  bool assemblerThrows = false;
};

TEST_F(CompileFixture, EmptyTextClearsBothMemos) {
  // Empty source returns false and clears both memos without calling the compiler.
  EXPECT_FALSE(CompileCodeModule(song, &module, nullptr, nullptr, services, memos));
  EXPECT_EQ(memos.Errors, "");
  EXPECT_EQ(memos.Assembler, "");
  EXPECT_EQ(compiles, 0);
}

TEST_F(CompileFixture, ErrorsLeaveTheModuleAsItWas) {
  // This 4-byte image is the earlier build. Every failing case below must leave the same pointer
  // and size in place.
  module.Image = static_cast<std::uint8_t*>(std::malloc(4));
  module.ImageSize = 4;
  std::uint8_t* const old = module.Image;
  struct Case {
    const char* Shared;
    const char* Text;
    std::string AssemblerError;
    bool Throws;
    const char* Suffix;
  } cases[] = {
      {"", "procedure Reset\r\ncode\r\nend\r\n\r\n\r\n\r\nx = = 1\r\n", "", false, " at line 7"},
      {"procedure A\r\ncode\r\n  y = 1 +\r\nend\r\n", "procedure Reset\r\ncode\r\nend\r\n", "", false,
       " at shared code line 3"},
      {"", "procedure Reset\r\ncode\r\n!  bogus eax\r\nend\r\n", "Unknown instruction \"bogus\" at line 5", false,
       "at line 5"},
      {"", "procedure Reset\r\ncode\r\nend\r\n", "", true, "Out of memory"},
  };
  for (const auto& c : cases) {
    SetText(shared, c.Shared);
    // SharedCode is set only when the case has shared text; otherwise WrapSharedCode adds nothing.
    song->SharedCode = *c.Shared ? &shared : nullptr;
    SetText(module, c.Text);
    assemblerError = c.AssemblerError;
    assemblerThrows = c.Throws;
    // Modified is cleared each round, so any failure that marked the song would show.
    song->Modified = 0;
    EXPECT_FALSE(CompileCodeModule(song, &module, nullptr, nullptr, services, memos));
    // Only the place suffix is compared, because the message wording in front of it varies.
    EXPECT_TRUE(memos.Errors.ends_with(c.Suffix)) << memos.Errors;
    EXPECT_EQ(module.Image, old);
    EXPECT_EQ(module.ImageSize, 4);
    EXPECT_EQ(song->Modified, 0);
  }
}

TEST_F(CompileFixture, SharedCodeGoesInFront) {
  SetText(shared, "procedure Helper\r\ncode\r\nend\r\n");
  song->SharedCode = &shared;
  // The shared text sits between a sharedcodebegin line and a sharedcodeend line, each ending in
  // CRLF.
  EXPECT_EQ(WrapSharedCode(song), "sharedcodebegin\r\nprocedure Helper\r\ncode\r\nend\r\nsharedcodeend\r\n");
  SetText(module, "procedure Reset\r\ncode\r\nend\r\n");
  // The assembler fails on purpose, so the test only looks at the source that the compiler was
  // given.
  assemblerError = "stop";
  CompileCodeModule(song, &module, nullptr, nullptr, services, memos);
  // The module's own text follows the wrapper directly, with nothing in between.
  EXPECT_EQ(lastSource, WrapSharedCode(song) + "procedure Reset\r\ncode\r\nend\r\n");
  EXPECT_FALSE(memos.Assembler.empty());  // the compile's text stays shown
  // Empty shared text wraps to nothing, even though SharedCode still points at the module.
  SetText(shared, "");
  EXPECT_EQ(WrapSharedCode(song), "");
}

TEST_F(CompileFixture, GlobalCompileShowsTheAssemblerErrorInItsOwnMemo) {
  TCodeData global{};
  SetText(global, "procedure Reset\r\ncode\r\nend\r\n");
  song->GlobalCode = &global;
  assemblerError = "Assembler says no";
  TCompileMemos globalMemos;
  // The global compile writes only to the memos passed in; the fixture's memos keep "old error".
  EXPECT_FALSE(CompileGlobalCode(song, nullptr, services, globalMemos));
  EXPECT_EQ(globalMemos.Errors, "Assembler says no");
  EXPECT_EQ(memos.Errors, "old error");  // the instrument's memo is not touched
  // This module is not among those freed in TearDown, so the test frees it itself.
  std::free(global.SourceText);
}

// The assembler's warnings follow what the memo says otherwise, whether the
// assembly failed or succeeded.
TEST_F(CompileFixture, AssemblerWarningsFollowTheMemo) {
  SetText(module, "procedure Reset\r\ncode\r\nend\r\n");
  assemblerWarnings = "Warning(unknown)[?](3,1): Invalid byte value range (Overhead: 1)\r\n";
  assemblerError = "Error(unknown)[?](4,1): Symbol not found: x\r\n";
  const std::string warning =
      "Warning: Invalid byte value range (Overhead: 1) in the generated code (line 3 of the assembler code)\r\n";
  EXPECT_FALSE(CompileCodeModule(song, &module, nullptr, nullptr, services, memos));
  // The error comes first and the warning follows it. Positions with no inline entry are reported
  // as lines of the assembler code.
  EXPECT_EQ(memos.Errors, "Symbol not found: x in the generated code (line 4 of the assembler code)\r\n" + warning);
  assemblerError.clear();
  // The compile returns true even though linking fails. The memo starts with the link message, and
  // the warning still follows after a CRLF.
  EXPECT_TRUE(CompileCodeModule(song, &module, nullptr, nullptr, services, memos));  // the scripted image links not
  EXPECT_TRUE(memos.Errors.starts_with("The code image could not be linked")) << memos.Errors;
  EXPECT_TRUE(memos.Errors.ends_with("\r\n" + warning)) << memos.Errors;
}

// Each message line on its own: the places the assembler names, a file name
// that looks like a place, the text's end, and lines of no known form.
TEST(UserAssemblerMessages, EveryPlaceTheAssemblerNames) {
  const std::vector<orvel::TInlineAsmLine> inlineLines = {{5, 2, false}, {9, 4, true}};
  const std::string text = "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10";
  const struct {
    std::string In, Out;
  } cases[] = {
      {"Error(unknown)[?](5,3): Invalid opcode\r\n", "Invalid opcode at line 2\r\n"},
      {"Warning(unknown)[?](9,0): Division by zero\r\n", "Warning: Division by zero at shared code line 4\r\n"},
      {"Error(unknown)[?](6,1): Symbol not found: x",
       "Symbol not found: x in the generated code (line 6 of the assembler code)"},
      {"Error(unknown)[?](11,0): Group expected\r\n", "Group expected at the end of the generated code\r\n"},
      {"Error(file)[a(1,2)b.inc](7,1): Syntax error\r\n", "Syntax error in the file \"a(1,2)b.inc\" at line 7\r\n"},
      {"Warning(macro)[PUT](2,4): Invalid byte value range (Overhead: 1)\n",
       "Warning: Invalid byte value range (Overhead: 1) in the macro PUT at line 2\r\n"},
      {"Error(defines)(1,0): Syntax error\r\n", "Syntax error in the defines\r\n"},
      // Inside a macro's expansion: the uses, innermost first, in the same words.
      {"Error(macro)[PAD](1,1): TIMES count is negative: -1 (in PAD used at (unknown)[?](5,1))\r\n",
       "TIMES count is negative: -1 in the macro PAD at line 1, used at line 2\r\n"},
      {"Warning(macro)[IN](2,4): Cut (in IN used at (macro)[OUT](3,1), in OUT used at (file)[a.inc](4,1))\r\n",
       "Warning: Cut in the macro IN at line 2, used in the macro OUT at line 3, used in the file \"a.inc\" at line 4\r\n"},
      {"Error(macro)[M](1,1): x (in y) (in M used at (unknown)[?](6,1))\r\n",
       "x (in y) in the macro M at line 1, used in the generated code (line 6 of the assembler code)\r\n"},
      {"Unknown instruction at line 5\r\nError(unknown)[?](5,x): y\r\n",
       "Unknown instruction at line 5\r\nError(unknown)[?](5,x): y\r\n"},
      {"", ""},
  };
  // Each input is rewritten on its own. A line of unknown form, such as "(5,x)", passes through
  // unchanged, and empty input gives empty output.
  for (const auto& c : cases) EXPECT_EQ(UserAssemblerMessages(c.In, text, inlineLines), c.Out) << c.In;
}

// An image the loader refuses is installed but not linked: the memo says so,
// and neither reset nor the sample rebuild runs on the missing instances.
TEST_F(CompileFixture, UnlinkableImageIsReported) {
  SetText(module, "procedure Reset\r\ncode\r\nend\r\n");
  // The instrument number given to CompileInstrumentCode counts from 1: number 1 is
  // Instruments[0], and number 2 is Instruments[1].
  TSongInstrument& sample = song->Instruments[0];
  sample.Type = 9;
  sample.CodeData = &module;
  song->Modified = 0;
  // The scripted image installs but does not link. The call still returns true and marks the song
  // modified.
  EXPECT_TRUE(CompileInstrumentCode(song, 1, nullptr, services, memos));
  EXPECT_NE(memos.Errors.find("could not be linked"), std::string::npos);
  EXPECT_FALSE(CodeModuleLinked(&module));
  EXPECT_EQ(module.ImageSize, 7);
  EXPECT_EQ(song->Modified, kTrue);
  // SampleData stays null because no sample rebuild runs on an unlinked image.
  EXPECT_EQ(sample.SampleData, nullptr);
  // An instrument without code compiles nothing.
  song->Instruments[1].Type = 1;
  compiles = 0;
  EXPECT_FALSE(CompileInstrumentCode(song, 2, nullptr, services, memos));
  // An instrument without code and an instrument number past the table both return false without
  // calling the compiler.
  EXPECT_FALSE(CompileInstrumentCode(song, 100, nullptr, services, memos));
  EXPECT_EQ(compiles, 0);
}

}  // namespace
}  // namespace morvandelisk
