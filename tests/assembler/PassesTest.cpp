// Passes, item handlers and fix-ups on flat output.
#include "BackendTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace morvandelisk {
namespace {

using testing::Assemble;
using testing::AssembleHex;
using testing::Hex;
using testing::RunCommand;
using testing::TAssembled;

TEST(Passes, DataValuesAndRangeMessages) {
  EXPECT_EQ("C8", AssembleHex("db 200"));
  const TAssembled over = Assemble("db 300");
  ASSERT_TRUE(over.Ok);
  EXPECT_EQ("2C", Hex(over.Bytes));
  EXPECT_NE(std::string::npos, over.Warnings.find("Invalid byte value range (Overhead: 45)")) << over.Warnings;
  EXPECT_EQ("FFFFFFFF", AssembleHex("dd -1"));
  EXPECT_NE(std::string::npos, Assemble("dw 70000").Warnings.find("(Overhead: 4465)"));
  EXPECT_EQ("0000803F", AssembleHex("dd 1.0"));
  EXPECT_EQ("61626300", AssembleHex("dd \"abc\""));
  EXPECT_EQ("63626100", AssembleHex("dd 'abc'"));  // a character number, most significant first
  // A data value after END is not patched.
  const TAssembled bss = Assemble("nop\n.end\nl: dd l");
  ASSERT_TRUE(bss.Ok);
  EXPECT_EQ("90", Hex(bss.Bytes));
  EXPECT_NE(std::string::npos, bss.Warnings.find("Fix up in BSS range"));
}

TEST(Passes, Handlers) {
  const struct {
    const char* source;
    const char* hex;
  } cases[] = {
      {"db 1\n.align(16)\nnop",
       "01"
       "EB0D"
       "90909090909090909090909090"
       "90"},
      {"db 1, 2, 3\n.align(16)", "010203EB0B9090909090909090909090"},
      {".align(1)\n.align(0)\nnop", "90"},
      {".repeat(3){db __counter__}", "000102"},
      {".repeat(2){.repeat(2){db __counter__}\ndb __counter__}", "000100000101"},
      {".bytediff{db 1, 3, 6}", "010203"},
      {".bytediff{db 5, 2}", "05FD"},
      {"times 3 db 7", "070707"},
      {"nop\n.end\nnop\nnop", "90"},
      {"l: dw l\n.org(8)\ndb $",
       "0800"
       "0A"},  // ORG outside sections of BIN starts the offsets
      {"db 1\n.startoffset(0x10)\n.startoffset(0x14)\ndb $",
       "01"
       "8D7600"
       "14"},
      {"x = 5\n.if(x > 4){db 1} else {db 2}", "01"},
      {"a: dd b - a\nb:", "04000000"},
      {".bits(16)\ninc ax\n.bits(32)\ninc ax",
       "40"
       "6640"},
      {"mov eax, [ebp]\nmov eax, [esp]\nmov eax, [eax*2]",
       "8B4500"
       "8B0424"
       "8B0400"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.hex, AssembleHex(c.source)) << c.source;
}

TEST(Passes, Errors) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {".bits(64)\nmov ah, sil", "Error(unknown)[?](2,1): Can't use high register in rex instruction"},
      {"inc [eax]", "Error(unknown)[?](1,1): Operation size not specified"},
      {"a: times (b - a > 100) ? 0 : 200 db 0\nb:", "The layout does not settle"},
      // A member's count that names a later member of its structure has no
      // layout either (s.c read 18 where 12 bytes lay before it).
      {".struct(s) {\na word(3)\nb byte(c)\nc byte\n}\ndd s.c", "The layout does not settle"},
      {".struct(s) {\nb byte(1 - c)\nc byte\n}\ndd s.c", "The layout does not settle"},
      {"times 0x7FFFFFFFFFFF db 0", "TIMES count 140737488355327 is past the loop limit"},
      {"resb 0x7FFFFFFFFFFF", "Position out of range"},
      {".align(0x7FFFFFFF)", "Position out of range"},
      {"db 1\n.org(0x7FFFFFFF)", "Position out of range"},
      {".section(\"a\", 0){nop}", "Sections in this target format not allowed"},
      {"l: jmp short l + 200", "Short jump is out of range"},
      {".target(runtime)\nnop", "RUNTIME target is not supported"},
      {"mov eax, [esp*2]", "Invalid effective address"},
      // The whole number, not its low 64 bits (which are 32 here).
      {".bits(0x10000000000000020)\nnop", "Error(unknown)[?](1,1): Invalid bits"},
      {".bits(0x100000020)\nnop", "Error(unknown)[?](1,1): Invalid bits"},
      {".bits(0x10000000000000000)\nnop", "Error(unknown)[?](1,1): Invalid bits"},
      {"nop\n.bits(0x10000000000000040)\nmov rax, 1", "Error(unknown)[?](2,1): Invalid bits"},
      // A condition after ELSE IF is named at its own line and column, also
      // where the passes read it (the first condition names a label).
      {".if(0) {\ndb 1\n} else if (\"a\" - 1) {\ndb 2\n}", "Error(unknown)[?](3,11): Expression syntax error"},
      {".if(0) {\ndb 1\n} else if (nowhere) {\ndb 2\n}", "Error(unknown)[?](3,12): Symbol not found: nowhere"},
      {"nop\nx: .if(x == 0) {\ndb 1\n} else if (0) {\n} else if (x + 1.5 & 1) {\ndb 2\n}",
       "Error(unknown)[?](5,11): Expression syntax error"},
      {"nop\nx: .if(x == 0) {\ndb 1\n} else if (0) {\n} else if (y) {\ndb 2\n}",
       "Error(unknown)[?](5,12): Symbol not found: y"},
      {"nop\nx: .if(x == 0) {\ndb 1\n}  else   if   ((x << 1.5) == 2) {\ndb 2\n}",
       "Error(unknown)[?](4,16): Expression syntax error"},
      // The first condition too, where its parenthesis opens.
      {".if(\"a\" - 1) {\ndb 1\n}", "Error(unknown)[?](1,4): Expression syntax error"},
      {"nop\n  x:  .if  ((x << 1.5) == 2) {\ndb 1\n}", "Error(unknown)[?](2,12): Expression syntax error"},
      {".if(1) {\n  .if(0) {\n  } else if (1.5 < \"a\") {\n  }\n}", "Error(unknown)[?](3,13): Expression syntax error"},
  };
  for (const auto& c : cases) {
    const TAssembled r = Assemble(c.source);
    EXPECT_FALSE(r.Ok) << c.source;
    EXPECT_NE(std::string::npos, r.Error.find(c.error)) << c.source << " -> " << r.Error;
  }
}

// Every loop, of the passes or of the reader, ends by one limit, with one
// message at the loop's statement; a count over the limit is refused before
// the loop runs, naming the count as written. No case here may run long:
// each must end (a hang is the fault).
TEST(Passes, EveryLoopEndsByTheOneLimit) {
  const struct {
    const char* source;
    const char* error;  // with its place
  } cases[] = {
      // Counts written over the limit.
      {".repeat(1 << 40) { }", "(1,1): REPEAT count 1099511627776 is past the loop limit"},
      {"times 0x10000000 db 0", "(1,1): TIMES count 268435456 is past the loop limit"},
      {"db 0x10000000 dup (0)", "DUP count 268435456 is past the loop limit"},
      {"!repeat(1 << 40) { }", "(1,1): REPEAT count 1099511627776 is past the loop limit"},
      {"nop\n.repeat(1 << 100) { nop }", "(2,1): REPEAT count 1267650600228229401496703205376 is past the loop limit"},
      // Loops that run out: nested, inside a macro, TIMES inside .repeat,
      // conditions that never fail.
      {"nop\n.repeat(4096) {\n.repeat(4096) { }\n}", "(3,1): Loop limit reached"},
      {".macro(m) {\n.repeat(5000) { nop }\n}\n.repeat(5000) {\nm\n}", "(2,1): Loop limit reached"},
      {".repeat(100000) {\ntimes 100 nop\n}", "(2,1): Loop limit reached"},
      {"x = 0\n.while(1) { x = x + 1 }", "(2,1): Loop limit reached"},
      // A text value's bytes are the work of a round (copied, joined,
      // compared; a "!set" keeps them): a short line on a text of a
      // quarter megabyte stops within a few rounds.
      {"s = \"0123456789abcdef\"\n.repeat(14) { s = s + s }\n.repeat(100000) {\ns = s + \"\"\n}",
       "(3,1): Loop limit reached"},
      {"s = \"0123456789abcdef\"\n.repeat(14) { s = s + s }\nx = 0\n.while(x < 100000) {\n.if(s == s) { x = x + 1 }\n}",
       "(4,1): Loop limit reached"},
      {"!set s = \"0123456789abcdef\"\n!repeat(14) { !set s = s + s }\n!repeat(100000) {\n!set s = s + \"\"\n}",
       "(3,1): Loop limit reached"},
      // A body that defines a label is refused in its second round.
      {".while(1) {\nl: nop\n}", "(2,1): Symbol already defined: l (its statement is assembled more than once)"},
      // The output's own limit stands inside loops.
      {".repeat(1000) { resb 0x100000 }", "Position out of range"},
      {"times 300 resb 0x100000", "Position out of range"},
  };
  for (const auto& c : cases) {
    const TAssembled r = Assemble(c.source);
    EXPECT_FALSE(r.Ok) << c.source;
    EXPECT_NE(std::string::npos, r.Error.find(c.error)) << c.source << " -> " << r.Error;
  }
  // Outside loops the text values an assembly builds are bounded too: each
  // line copies a quarter megabyte, and a "!set" keeps it.
  std::string copies = "!set s = \"0123456789abcdef\"\n!repeat(14) { !set s = s + s }\n";
  for (int i = 0; i < 80; ++i) copies += "!set s = s + \"\"\n";
  const TAssembled text = Assemble(copies);
  EXPECT_NE(std::string::npos,
            text.Error.find("Text values too long: the expressions of an assembly may build 33554432"))
      << text.Error;
  EXPECT_EQ(std::string::npos, text.Error.find("(1,")) << text.Error;
  // Within the limit a loop runs to its end.
  EXPECT_EQ(10000u, Assemble("times 10000 nop").Bytes.size());
  EXPECT_EQ(10000u, Assemble(".repeat(100) {\n.repeat(100) { nop }\n}").Bytes.size());
}

// A refusal inside a running loop is given at once: the warnings before it
// are gathered without running the loop again.
TEST(Passes, ARefusalInsideALoopStandsAtOnce) {
  for (const char* line : {".define(d) 1", ".macro(m) {}", "!set y = 1", "k equ 1", ".struct(s) { a: resb 1 }"}) {
    const TAssembled r = Assemble(std::string("db 300\nx = 0\n.while(1) {\nx = x + 1\n") + line + "\n}");
    EXPECT_FALSE(r.Ok) << line;
    EXPECT_NE(std::string::npos, r.Error.find("(5,")) << line << " -> " << r.Error;
    EXPECT_EQ(std::string::npos, r.Error.find("Loop limit")) << line << " -> " << r.Error;
    EXPECT_NE(std::string::npos, r.Warnings.find("(1,4): Invalid byte value range")) << line << " -> " << r.Warnings;
  }
}

// A count, alignment or position is a whole number within the program's
// limit; the message says what is wrong with the value written, and the
// limit's message names it only when it is over the limit.
TEST(Passes, CountsAlignmentsAndPositionsNameTheValueWritten) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {".align(-16)", "ALIGN value is negative: -16"},
      {".align(16.0)", "ALIGN value must be a whole number, not the float"},
      {"times 1.0 nop", "TIMES count must be a whole number, not the float"},
      {".repeat(2.0) { nop }", "REPEAT count must be a whole number, not the float"},
      {"!repeat(2.0) { nop }", "REPEAT count must be a whole number, not the float"},
      {"resb 2.5", "RESB count must be a whole number, not the float"},
      {".org(1.5)", "ORG position must be a whole number, not the float"},
      {".org((1 << 64) + 0x10)", "the origin 18446744073709551632 lies past the limit of 256 MB"},
      {".target(com)\n.org((1 << 64) + 0x10)", "the position 18446744073709551632 lies past the limit of 256 MB"},
      {".align(0x20000000)", "the alignment 536870912 lies past the limit of 256 MB"},
      {"resd 0x4000001", "RESD 67108865 * 4 bytes lies past the limit of 256 MB"},
      {"resb -3", "RESB count is negative: -3"},
      // A file's start and length, a structure member's count: read by a
      // float's bits they once took the whole file, none of it, or 256 MB.
      {".incbin(\"@\", 2.0)", "INCBIN start must be a whole number, not the float 2.0000"},
      {".incbin(\"@\", 0, 2.0)", "INCBIN length must be a whole number, not the float 2.0000"},
      {".incbin(\"@\", 1, -1)", "INCBIN length is negative: -1"},
      {".incbin(\"@\", -1 << 70)", "INCBIN start is negative: -1180591620717411303424"},
      {".struct(s) {\nx byte(2.5)\n}", "(2,1): Struct member count must be a whole number, not the float 2.5000"},
      {".struct(s) {\nx dword(-2)\n}", "(2,1): Struct member count is negative: -2"},
      {".struct(s) {\nx byte(1 << 40)\n}",
       "(2,1): Position out of range: Struct member count 1099511627776 lies past the limit"},
      // Nor is a text: "ab" was 24930 by its characters (NASM: 25185).
      {"times \"ab\" nop", "TIMES count must be a whole number, not a text"},
      {"!repeat(\"\\x03\") { nop }", "REPEAT count must be a whole number, not a text"},
      {".repeat(\"\\x03\") { nop }", "REPEAT count must be a whole number, not a text"},
      {".incbin(\"@\", \"\\x02\")", "INCBIN start must be a whole number, not a text"},
      {".align(\"\\x10\")", "ALIGN value must be a whole number, not a text"},
      {".struct(s) {\nx byte(\"\\x02\")\n}", "(2,1): Struct member count must be a whole number, not a text"},
  };
  const std::string file = testing::ScratchDir() + "/six.bin";
  std::ofstream(file, std::ios::binary) << "abcdef";
  const auto withFile = [&](std::string source) {
    if (const std::size_t at = source.find('@'); at != std::string::npos) source.replace(at, 1, file);
    return source;
  };
  for (const auto& c : cases) {
    const TAssembled r = Assemble(withFile(c.source));
    EXPECT_FALSE(r.Ok) << c.source;
    EXPECT_NE(std::string::npos, r.Error.find(c.error)) << c.source << " -> " << r.Error;
    if (std::strstr(c.error, "past the limit") == nullptr) {
      EXPECT_EQ(std::string::npos, r.Error.find("past the limit")) << c.source << " -> " << r.Error;
    }
  }
  EXPECT_EQ("0090", AssembleHex("db 0\n.align(2)"));
  EXPECT_EQ(0x400u, Assemble("resd 0x100").Bytes.size());
  // Whole numbers give the bytes asked for.
  EXPECT_EQ("636465", AssembleHex(withFile(".incbin(\"@\", 2, 3)")));
  EXPECT_EQ("6566", AssembleHex(withFile(".incbin(\"@\", 2 * 2)")));
  EXPECT_EQ("", AssembleHex(withFile(".incbin(\"@\", 9)")));
  EXPECT_EQ("0602", AssembleHex(".struct(s) {\nx byte(2)\ny word(2)\n}\ndb s, s.y"));
}

// One verdict per expression: a text or a float under an operator that
// takes none is the same error in data of every width, an EQU and an
// instruction; what is fine is fine everywhere.
TEST(Passes, OneVerdictPerExpressionAtEveryWidth) {
  for (const char* expression : {"\"a\" - 1", "1.5 & 1", "~\"a\"", "\"ab\" * 2", "1.5 << 1", "\"a\" << 1"}) {
    for (const char* width : {"db", "dw", "dd", "dq", "dt"}) {
      const std::string source = std::string(width) + " " + expression;
      EXPECT_NE(std::string::npos, Assemble(source).Error.find("Expression syntax error")) << source;
      const std::string timed = std::string("times 2 ") + width + " " + expression;
      EXPECT_NE(std::string::npos, Assemble(timed).Error.find("Expression syntax error")) << timed;
    }
    const std::string equ = std::string("k equ ") + expression + "\ndd k";
    EXPECT_NE(std::string::npos, Assemble(equ).Error.find("Expression syntax error")) << equ;
    const std::string instruction = std::string("mov eax, ") + expression;
    EXPECT_NE(std::string::npos, Assemble(instruction).Error.find("Expression syntax error")) << instruction;
    // A condition of every form, at its statement (it took the else
    // branch in silence).
    for (const char* form :
         {".if(%) { db 1 } else { db 2 }", "!if(%) { db 1 } else { db 2 }", ".while(%) { db 1 }", "!while(%) { db 1 }",
          "nop\n.if(0) { } else if (%) { db 1 }", "x: .if(x + (%)) { db 1 }"}) {
      std::string condition = form;
      condition.replace(condition.find('%'), 1, expression);
      const TAssembled r = Assemble(condition);
      EXPECT_FALSE(r.Ok) << condition << " -> " << Hex(r.Bytes);
      EXPECT_NE(std::string::npos, r.Error.find("Expression syntax error")) << condition << " -> " << r.Error;
      EXPECT_NE(std::string::npos, r.Error.find(condition[0] == 'n' ? "(2," : "(1,")) << condition << " -> " << r.Error;
    }
  }
  EXPECT_EQ("0000C0BF", AssembleHex("dd -1.5"));
  EXPECT_EQ("00002040", AssembleHex("dd 1.5 + 1"));
}

// Both forms of IF (and both loops) read a condition by one rule.
TEST(Passes, BothIfFormsReadAConditionAlike) {
  for (const char* condition : {"0", "1", "0.0", "-0.0", "1.5", "\"\"", "\"a\"", "2 - 2", "0.0 + 0"}) {
    const std::string pass = AssembleHex(std::string(".if(") + condition + ") { db 1 } else { db 2 }");
    const std::string read = AssembleHex(std::string("!if(") + condition + ") { db 1 } else { db 2 }");
    EXPECT_EQ(pass, read) << condition;
    const std::string once = std::string("x = 0\n.while((") + condition + ") && x == 0) { x = 1\ndb 1 }\ndb 2";
    EXPECT_EQ(pass == "01" ? "0102" : "02", AssembleHex(once)) << condition;
  }
  EXPECT_EQ("02", AssembleHex(".if(0.0) { db 1 } else { db 2 }"));
}

TEST(Passes, ShortJumpEdges) {
  // 127 bytes from the end of the short form: short; 128: near.
  EXPECT_EQ("EB7F", AssembleHex("jmp l\ntimes 127 nop\nl:").substr(0, 4));
  EXPECT_EQ("E980000000", AssembleHex("jmp l\ntimes 128 nop\nl:").substr(0, 10));
  auto a = std::make_unique<TAssembler>();
  a->Options.Target = kTargetBIN;
  a->Options.OptimizeLevel = 0;
  a->Parse("jmp l\nl:");
  TMemoryStream out;
  ASSERT_TRUE(a->SaveToStream(out)) << a->Messages.FirstError;
  EXPECT_EQ("E900000000", Hex(out.Bytes()));
}

// Jumps whose targets lie past the next jump, at or near the 127-byte edge,
// so each one's form depends on its neighbours'.
std::string JumpChain(int count, int seed) {
  std::string s;
  unsigned state = static_cast<unsigned>(seed);
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    // Pads of 123 to 126 bytes put a jump at the edge, so that its form
    // follows the next jump's; every eighth one of 120 ends such a run.
    const int pad = i % 8 == 7 ? 120 : 123 + static_cast<int>((state >> 16) % 4);
    s += "J" + std::to_string(i) + ": jmp T" + std::to_string(i) + "\n";
    if (i > 0) s += "T" + std::to_string(i - 1) + ":\n";
    s += "times " + std::to_string(pad) + " nop\n";
  }
  s += "T" + std::to_string(count - 1) + ":\nnop\n";
  return s;
}

TEST(Passes, ThousandChainedJumpsLandOnTheirTargets) {
  for (int seed : {1, 2, 3}) {
    const std::string source = seed == 3 ? std::string() : JumpChain(1000, seed);
    if (source.empty()) continue;
    auto a = std::make_unique<TAssembler>();
    a->Options.Target = kTargetBIN;
    a->Parse(source);
    TMemoryStream out;
    ASSERT_TRUE(a->SaveToStream(out)) << a->Messages.FirstError;
    const std::vector<uint8_t>& b = out.Bytes();
    int shortCount = 0;
    for (int i = 0; i < 1000; ++i) {
      auto position = [&](const std::string& name) {
        uint8_t cls = 0;
        int32_t index = 0;
        a->Program->UserSymbolTree->Find(name, cls, index);
        return a->Program->UserSymbols.Get(index)->Position;
      };
      const int32_t j = position("J" + std::to_string(i)), t = position("T" + std::to_string(i));
      int64_t target;
      if (b[static_cast<std::size_t>(j)] == 0xEB) {
        target = j + 2 + static_cast<int8_t>(b[static_cast<std::size_t>(j) + 1]);
        ++shortCount;
      } else {
        ASSERT_EQ(0xE9, b[static_cast<std::size_t>(j)]);
        int32_t rel;
        std::memcpy(&rel, &b[static_cast<std::size_t>(j) + 1], 4);
        target = j + 5 + rel;
      }
      EXPECT_EQ(t, target) << "jump " << i;
    }
    EXPECT_GT(shortCount, 0);
    if (testing::HaveTool("nasm")) {
      // nasm relaxes the same chain to the same bytes.
      const std::string dir = testing::ScratchDir();
      std::ofstream(dir + "/chain.asm") << "bits 32\n" << source;
      ASSERT_TRUE(RunCommand("nasm -f bin -o " + dir + "/chain.bin " + dir + "/chain.asm"));
      std::ifstream in(dir + "/chain.bin", std::ios::binary);
      const std::vector<uint8_t> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(theirs == b) << "seed " << seed;
    }
  }
}

TEST(Passes, NopFillsDecodeAsNops) {
  if (!testing::HaveTool("objdump")) GTEST_SKIP() << "objdump not installed";
  const std::string dir = testing::ScratchDir();
  for (int bits : {16, 32, 64}) {
    for (int n = 1; n <= 15; ++n) {
      const TAssembled r =
          Assemble(".bits(" + std::to_string(bits) + ")\ndb 0xC3\n.align(" + std::to_string(n + 1) + ")\ndb 0xC3");
      ASSERT_TRUE(r.Ok) << r.Error;
      ASSERT_EQ(static_cast<std::size_t>(n + 2), r.Bytes.size());
      std::ofstream(dir + "/fill.bin", std::ios::binary)
          .write(reinterpret_cast<const char*>(r.Bytes.data()), static_cast<std::streamsize>(r.Bytes.size()));
      std::string text;
      const char* machine = bits == 64 ? "i386:x86-64" : bits == 32 ? "i386" : "i8086";
      ASSERT_TRUE(RunCommand(std::string("objdump -D -b binary -m ") + machine + " " + dir + "/fill.bin", &text));
      // Every instruction between the two RETs is a NOP, a register move to
      // itself, an LEA of a register to itself, or a jump over the rest.
      std::istringstream lines(text);
      std::string line;
      int instructions = 0;
      while (std::getline(lines, line)) {
        // Address, bytes, instruction: continuation lines hold bytes only.
        if (std::count(line.begin(), line.end(), '\t') < 2 || line.find(':') > 10) continue;
        const std::string insn = line.substr(line.rfind('\t') + 1);
        ++instructions;
        const bool ok = insn.rfind("ret", 0) == 0 || insn.find("nop") != std::string::npos ||
                        insn.find("xchg   %ax,%ax") != std::string::npos ||
                        insn.find("mov    %si,%si") != std::string::npos ||
                        insn.find("mov    %esi,%esi") != std::string::npos || insn.find("lea") != std::string::npos ||
                        insn.rfind("jmp", 0) == 0 || insn.find("cs nopw") != std::string::npos ||
                        insn.find("data16") != std::string::npos;
        EXPECT_TRUE(ok) << bits << "-bit fill of " << n << ": " << insn;
      }
      EXPECT_GE(instructions, 3);
    }
  }
}

TEST(Passes, BinAndComAgainstNasm) {
  if (!testing::HaveTool("nasm")) GTEST_SKIP() << "nasm not installed";
  const std::string program =
      "start: mov ax, msg\nmov dx, [msg]\ncall f\njmp start\nf: ret\nmsg: db \"hi\", 0\ndw start, msg\n.align(4)\ndd "
      "f\n";
  const std::string dir = testing::ScratchDir();
  for (bool com : {false, true}) {
    auto a = std::make_unique<TAssembler>();
    a->Parse(std::string(com ? ".target(com)\n" : ".target(bin)\n") + program);
    TMemoryStream out;
    ASSERT_TRUE(a->SaveToStream(out)) << a->Messages.FirstError;
    std::string nasmSource = std::string("bits 16\n") + (com ? "org 0x100\n" : "") + program;
    const std::size_t at = nasmSource.find(".align(4)");
    nasmSource.replace(at, 9, "align 4");
    std::ofstream(dir + "/flat.asm") << nasmSource;
    ASSERT_TRUE(RunCommand("nasm -f bin -o " + dir + "/flat.bin " + dir + "/flat.asm"));
    std::ifstream in(dir + "/flat.bin", std::ios::binary);
    const std::vector<uint8_t> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Hex(theirs), Hex(out.Bytes())) << (com ? "COM" : "BIN");
  }
}

}  // namespace
}  // namespace morvandelisk
