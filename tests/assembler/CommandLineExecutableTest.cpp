// The program's executable started with "--assemble": its streams, exit
// status and the object it writes (or does not write).
#include "BackendTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace morvandelisk {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TRun {
  int Status = -1;
  std::string Out, Err;
};

class AssembleExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("MORVANDELISK_EXECUTABLE");
    if (exe == nullptr || !fs::exists(exe)) GTEST_SKIP() << "MORVANDELISK_EXECUTABLE not set";
    exe_ = exe;
    dir_ = fs::path(testing::ScratchDir()) / "cli-executable";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Runs the executable in the test folder (or a folder below it) with the
  // given arguments.
  TRun Run(const std::string& arguments, const std::string& folder = ".") {
    const std::string command = "cd '" + (dir_ / folder).string() + "' && '" + exe_ + "' " + arguments + " >'" +
                                (dir_ / "out.txt").string() + "' 2>'" + (dir_ / "err.txt").string() + "'";
    const int raw = std::system(command.c_str());
    TRun r;
    r.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.Out = ReadText(dir_ / "out.txt");
    r.Err = ReadText(dir_ / "err.txt");
    return r;
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }

  std::string exe_;
  fs::path dir_;
};

const char* kGood =
    ".section(\".text\", 0x60000020){\nf: mov eax, [x]\nret\n}\n.section(\".data\", 0xC0000040){\nx: dd f\n}\n"
    ".public(f = \"_f\")\n";

TEST_F(AssembleExecutable, WritesTheObjectOfSaveToStream) {
  Write("a.txt", kGood);
  Write("a.obj", "old");
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  const TRun r = Run("--assemble a.txt");
  const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_EQ(0, r.Status) << r.Err;
  EXPECT_EQ("Assembling a.txt\n", r.Out);
  EXPECT_EQ("", r.Err);
  const std::string written = ReadText(dir_ / "a.obj");
  // The same file read by name from the same folder (the name is in the
  // object's .file record).
  auto a = std::make_unique<TAssembler>();
  a->Options.Target = kTargetCOFF32;
  const fs::path saved = fs::current_path();
  fs::current_path(dir_);
  a->ParseFile("a.txt");
  TMemoryStream expected;
  const bool ok = a->SaveToStream(expected);
  fs::current_path(saved);
  ASSERT_TRUE(ok) << a->Messages.FirstError;
  ASSERT_EQ(expected.Size(), written.size());
  // All but the header's time stamp, which is the time of the run.
  std::string ours(expected.Bytes().begin(), expected.Bytes().end());
  const auto stamp = static_cast<uint32_t>(static_cast<uint8_t>(written[4]) | static_cast<uint8_t>(written[5]) << 8 |
                                           static_cast<uint8_t>(written[6]) << 16 |
                                           static_cast<uint32_t>(static_cast<uint8_t>(written[7])) << 24);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(testing::Hex({ours.begin() + 8, ours.end()}), testing::Hex({written.begin() + 8, written.end()}));
  EXPECT_EQ(testing::Hex({ours.begin(), ours.begin() + 4}), testing::Hex({written.begin(), written.begin() + 4}));
  // A name without an extension gets ".obj" too; nothing is left behind.
  Write("b", kGood);
  EXPECT_EQ(0, Run("--assemble b").Status);
  EXPECT_TRUE(fs::exists(dir_ / "b.obj"));
  EXPECT_FALSE(fs::exists(dir_ / "b.obj.tmp"));
}

TEST_F(AssembleExecutable, AnErrorGoesToStderrWithStatusOneAndNoObject) {
  Write("bad.asm", ".section(\".text\", 0x20){\nnop\nmov eax,\n}\n");
  const TRun r = Run("--assemble bad.asm");
  EXPECT_EQ(1, r.Status);
  EXPECT_EQ("Assembling bad.asm\n", r.Out);
  EXPECT_EQ(0u, r.Err.find("Error(file)[bad.asm](3,")) << r.Err;
  EXPECT_FALSE(fs::exists(dir_ / "bad.obj"));
  // A source that cannot be read, and an object that cannot be written.
  const TRun missing = Run("--assemble missing.asm");
  EXPECT_EQ(1, missing.Status);
  EXPECT_EQ(0u, missing.Err.find("Error")) << missing.Err;
  EXPECT_FALSE(fs::exists(dir_ / "missing.obj"));
  Write("c.asm", kGood);
  fs::create_directories(dir_ / "c.obj");  // a folder where the object would go
  const TRun blocked = Run("--assemble c.asm");
  EXPECT_EQ(1, blocked.Status);
  EXPECT_NE(std::string::npos, blocked.Err.find("c.obj")) << blocked.Err;
}

// A source the output cannot hold leaves no file behind, neither the
// object nor the safe writer's new file: an external in a flat binary, an
// included name cut by a NUL (whose cut name stands there as a decoy).
TEST_F(AssembleExecutable, ASourceTheOutputCannotHoldLeavesNoFile) {
  Write("a", "db 0xEE\n");
  const struct {
    const char* Text;
    const char* Err;
  } cases[] = {
      {".target(bin)\n.org(0x7C00)\n.external(ext)\ncall ext\n",
       "Error(file)[t.asm](4,1): A BIN output cannot hold the external symbol \"ext\""},
      {".target(mzexe)\n.external(ext)\nnop\ndd ext + 4\n",
       "Error(file)[t.asm](4,4): An MZEXE output cannot hold the external symbol \"ext\""},
      {".target(bin)\n.incbin(\"a\\0.bin\")\n",
       "Error(file)[t.asm](2,18): A file's name cannot hold a NUL byte: \"a\\0.bin\" would be read as \"a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    Write("t.asm", c.Text);
    const TRun r = Run("--assemble t.asm");
    EXPECT_EQ(1, r.Status);
    EXPECT_EQ(0u, r.Err.find(c.Err)) << r.Err;
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_)) files.insert(entry.path().filename().string());
    EXPECT_EQ((std::set<std::string>{"a", "t.asm", "out.txt", "err.txt"}), files);
  }
}

// Every warning reaches standard error in the form of the errors, in the
// order of the lines they name (an instruction's immediate is checked when
// the fix-ups are resolved, after the data, and an open comment is found
// first); the object is written and the status stays 0. The warnings
// before an error are told with it, whatever stage finds the error.
TEST_F(AssembleExecutable, WarningsGoToStderrAndKeepTheStatus) {
  Write("w.asm",
        ".section(\".text\", 0x60000020){\nmov ax, 70000\n  db 300\nlock rep movsb\n}\n/* open\n");
  const TRun r = Run("--assemble w.asm");
  EXPECT_EQ(0, r.Status) << r.Err;
  EXPECT_EQ("Assembling w.asm\n", r.Out);
  EXPECT_EQ(
      "Warning(file)[w.asm](2,1): Invalid word value range (Overhead: 4465)\r\n"
      "Warning(file)[w.asm](3,6): Invalid byte value range (Overhead: 45)\r\n"
      "Warning(file)[w.asm](4,1): Instruction is not lockable\r\n"
      "Warning(file)[w.asm](6,1): Comment \"/*\" not closed: the rest of the text is comment\r\n",
      r.Err);
  EXPECT_TRUE(fs::exists(dir_ / "w.obj"));
  // The error the fix-ups find, after the warning of the data before it.
  Write("e.asm", ".section(\".text\", 0x60000020){\ndb 300\njmp short l\ntimes 200 nop\nl:\n}\n");
  const TRun e = Run("--assemble e.asm");
  EXPECT_EQ(1, e.Status);
  EXPECT_EQ(
      "Warning(file)[e.asm](2,4): Invalid byte value range (Overhead: 45)\r\n"
      "Error(file)[e.asm](3,1): Short jump is out of range\r\n",
      e.Err);
  EXPECT_FALSE(fs::exists(dir_ / "e.obj"));
  // A misspelt register two lines below a cut value (found in the write
  // pass), an error found while the text is read, one inside a macro.
  const struct {
    const char* Text;
    const char* Err;
  } cases[] = {
      {".section(\".text\", 0x60000020){\nmov ax, 70000\nnop\nmov ax, bxx\n}\n",
       "Warning(file)[f.asm](2,1): Invalid word value range (Overhead: 4465)\r\n"
       "Error(file)[f.asm](4,9): Symbol not found: bxx\r\n"},
      {".section(\".text\", 0x60000020){\ndb 300\nmov ax, 70000\nmov eax, [\n}\n",
       "Warning(file)[f.asm](2,4): Invalid byte value range (Overhead: 45)\r\n"
       "Warning(file)[f.asm](3,1): Invalid word value range (Overhead: 4465)\r\n"
       "Error(file)[f.asm](4,11): User defined symbol expected\r\n"},
      {".macro(PAD)(n) {\ntimes n db 0\n}\n.section(\".text\", 0x60000020){\ndb 300\nPAD 1\nPAD -1\n}\n",
       "Warning(file)[f.asm](5,4): Invalid byte value range (Overhead: 45)\r\n"
       "Error(macro)[PAD](2,1): TIMES count is negative: -1 (in PAD used at (file)[f.asm](7,1))\r\n"},
  };
  for (const auto& c : cases) {
    Write("f.asm", c.Text);
    const TRun f = Run("--assemble f.asm");
    EXPECT_EQ(1, f.Status);
    EXPECT_EQ(c.Err, f.Err);
    EXPECT_FALSE(fs::exists(dir_ / "f.obj"));
  }
}

// A relative .include or .incbin name counts from the folder of the file
// that holds the directive, ".." one folder up from it, however the command
// line named the source and wherever it ran: every row reads the same
// files (a decoy of each name stands where a wrong join would look).
TEST_F(AssembleExecutable, IncludedNamesCountFromTheIncludingFilesFolder) {
  for (const char* folder : {"w", "inc/sub", "inc/sub/lib", "inc/sub/x", "lib", "x"})
    fs::create_directories(dir_ / folder);
  Write("inc/sub/main.asm",
        ".target(bin)\ndb 0xA0\n.include(\"../common.inc\")\n.include(\"lib/a.inc\")\n"
        ".incbin(\"../../x/k.bin\", 1, 2)\n");
  Write("inc/common.inc", "db 0xC1\n");
  Write("inc/sub/lib/a.inc", "db 0xA1\n.include(\"../../sub/./lib/../../b.inc\")\n.incbin(\"..\\\\x\\\\k.bin\", 3)\n");
  Write("inc/b.inc", "db 0xB1\n");
  Write("inc/sub/x/k.bin", "\x01\x02\x03\x04");
  Write("x/k.bin", "\x11\x12\x13\x14");
  // Where a join that loses a folder, or climbs from the working folder,
  // would read.
  Write("inc/sub/common.inc", "db 0xEE\n");
  Write("common.inc", "db 0xEE\n");
  Write("b.inc", "db 0xEE\n");
  Write("lib/b.inc", "db 0xEE\n");
  Write("inc/sub/b.inc", "db 0xEE\n");
  // Folders reached through symbolic links: ".." climbs from the link's
  // target, as the system reads the name, and the object goes beside the
  // real source.
  fs::create_directory_symlink("../inc/sub", dir_ / "w/s");
  fs::create_directory_symlink("../inc/sub/x", dir_ / "w/l");
  Write("w/common.inc", "db 0xEE\n");
  const std::string expected = "A0C1A1B1041213";
  const struct {
    const char* WorkingFolder;  // below the test folder
    std::string Source;
  } cases[] = {
      {"inc/sub", "main.asm"},
      {"inc", "sub/main.asm"},
      {".", "inc/sub/main.asm"},
      {".", "./inc/sub/../sub/main.asm"},
      {"w", "../inc/sub/main.asm"},
      {"inc/sub/lib", "../main.asm"},
      {"w", (dir_ / "inc/sub/main.asm").string()},
      {"w", (dir_ / "inc/sub/lib/../../sub/main.asm").string()},
      {".", "w/s/main.asm"},
      {"w", "l/../main.asm"},
      {".", "w/l/../main.asm"},
      {"w", (dir_ / "w/s/lib/../main.asm").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.WorkingFolder) + ": " + c.Source);
    fs::remove(dir_ / "inc/sub/main.obj");
    const TRun r = Run("--assemble '" + c.Source + "'", c.WorkingFolder);
    ASSERT_EQ(0, r.Status) << r.Err;
    std::string bytes;
    for (const unsigned char b : ReadText(dir_ / "inc/sub/main.obj")) {
      static const char digits[] = "0123456789ABCDEF";
      bytes += digits[b >> 4];
      bytes += digits[b & 15];
    }
    EXPECT_EQ(expected, bytes);
  }
}

// Every error of the source reaches standard error with its own text and
// place; a word that begins no statement is named at its own column.
TEST_F(AssembleExecutable, SourceErrorsAreToldWithTheirMessageAndPlace) {
  const struct {
    const char* Line;
    const char* Error;
  } cases[] = {
      {"  foo", "(3,3): Unknown instruction or directive: foo"},  // a lone word
      {"  eax, 1", "(3,3): Unknown instruction or directive: eax"},  // a register where a statement begins
      {"  align 16", "(3,3): Unknown instruction or directive: align"},  // a directive without its period
      {"  moov eax, 1", "(3,3): Unknown instruction or directive: moov"},  // a misspelt mnemonic
      {"  eax:", "(3,3): A register cannot be a label: eax"},
      {"  mov eax, [ebx+exc*4]", "(3,17): Symbol not found: exc"},  // a mistyped register
      {"  #", "(3,3): Unknown character"},
      {"  nop 1 2", "(3,9): Line end expected"},
      {"  push 1, 2", "(3,11): Invalid combination of opcode and operands"},
      {"  db \"abc", "(3,6): Unterminated string"},
      {"  mov eax, (1", "(3,14): Expression syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    Write("bad.asm", std::string(".section(\".text\", 0x60000020){\nnop\n") + c.Line + "\n}\n");
    const TRun r = Run("--assemble bad.asm");
    EXPECT_EQ(1, r.Status);
    EXPECT_EQ(std::string("Error(file)[bad.asm]") + c.Error + "\r\n", r.Err);  // the assembler's own line end
    EXPECT_FALSE(fs::exists(dir_ / "bad.obj"));
  }
}

}  // namespace
}  // namespace morvandelisk
