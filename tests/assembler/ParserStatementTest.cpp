// Statements, directives, macros and includes: item trees and errors.
#include "BackendTestSupport.h"
#include "ParserTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace morvandelisk {
namespace {

using testing::Dump;
using testing::FindSymbol;
using testing::FirstError;
using testing::ParseText;

// Returns the first error text in place of the dump, so a case that expects a dump fails with the
// message in view.
std::string DumpOf(const std::string& source, int bits = 32) {
  auto a = ParseText(source, bits);
  if (a->Messages.HasError) return a->Messages.FirstError;
  return Dump(*a);
}

// Each dumped item is written as kind@line:column, then [symbol], =mnemonic/operand count, #number
// or 'text', and braces for children; "!repeat" and "!if" expand while reading, while ".repeat",
// ".while" and ".if" stay single nodes; ".code", ".optimize" and ".comment" leave no node of their
// own, and a false ".if" body is not parsed at all.
TEST(Statements, ItemTrees) {
  const struct {
    const char* source;
    const char* dump;
  } cases[] = {
      {"a: b: nop", "3@1:1[A] 3@1:4[B] 2@1:7=NOP/0"},
      {"nop; int3\n  ret", "2@1:1=NOP/0 2@1:6=INT3/0 2@2:3=RET/0"},
      {"db 1, 2, 3", "6@1:4#1 6@1:7#1 6@1:10#1"},
      {"dd 3 dup (7)", "5@1:4{6@1:11#4}"},
      {"dw 4 dup (?)", "24@1:4#2"},
      {"dt 1.5 [3]", "6@1:4#10"},
      {"times 3 nop", "5@1:1{2@1:9=NOP/0}"},
      {"times 2", "5@1:1"},
      {"rest 1\nresb 4", "24@1:1#12 24@2:1#1"},
      {"dstr \"ab\", 'c'", "7@1:6'ab' 7@1:12'c'"},
      {"x = 1\nx = x + 1", "4@1:1[X] 4@2:1[X]"},
      {"y equ 5", "4@1:1[Y]"},
      {".bits(64)\n.use16", "37@1:1#64 37@2:1#16"},
      {".cpu(486)\n.cpu(x64)\n.cpu(all)", "36@1:1#100 36@2:1#106 36@3:1#111"},
      {".align(16)\n.org(5)\n.startoffset(1)\n.entrypoint\n.end", "35@1:1 33@2:1 34@3:1 32@4:12 50@5:1"},
      {".repeat(2){\nnop\n}", "47@1:1{2@2:1=NOP/0}"},
      {".while(0){nop}", "48@1:1{2@1:11=NOP/0}"},
      {".if(1){nop} else {int3}", "49@1:4{2@1:8=NOP/0}"},
      {".if(0){nop} else {int3}", "49@1:4else{2@1:19=INT3/0}"},
      {".if(x){nop} else if(y){int3} else {ret}", "49@1:4{2@1:8=NOP/0}else{49@1:20{2@1:24=INT3/0}else{2@1:36=RET/0}}"},
      {".if(0){ this is not parsed }", "49@1:4"},
      {".section(\".text\", 0x20){nop}", "56@1:1{2@1:25=NOP/0}"},
      {".bytediff{db 1}\n.directoryentry(1){db 2}", "52@1:1{6@1:14#1} 58@2:1{6@2:23#1}"},
      {".smartlink fn {ret}", "51@1:1[FN]{3@1:1[FN] 2@1:16=RET/0}"},
      {".struct(pt){x dword\ny word(2)\nz byte()}", "53@1:1[PT] 54@1:13[PT.X] 54@2:1[PT.Y] 54@3:1[PT.Z]"},
      {".error(\"e\")\n.warning(1)", "60@1:1 59@2:1"},
      {".code(whatever (nested)){nop}\n.optimize{int3}\n.comment{ { } anything }", "2@1:26=NOP/0 2@2:11=INT3/0"},
      {".script{ x = \"}\"; y = /}/; }", "61@1:29' x = \"}\"; y = /}/; '"},
      {".script{}", ""},
      {"!if(1){nop} else {int3}", "49@1:1{2@1:8=NOP/0}"},
      {"!if(0){ syntax error here } else if (1) {nop}", "49@1:1else{49@1:37{2@1:42=NOP/0}}"},
      {"!repeat(3){db __counter__}", "6@1:15#1 6@1:15#1 6@1:15#1"},
      {"!repeat(0){nop}\n!repeat(-1){nop}", ""},
      {"i = 0\n!while(i < 2){\n!set i = i + 1\nnop\n}", "4@1:1[I] 4@3:1[I] 2@4:1=NOP/0 4@3:1[I] 2@4:1=NOP/0"},
      {"rep movsb\nlock lock add [eax], 1\nrep rep stosb", "2@1:1=MOVSB/0 2@2:1=ADD/2 2@3:1=STOSB/0"},
      {".target(tri32)", "37@1:1#32"},
      {".target(pe64){\nSUBSYSTEM = 3\nimagebase = 5\n}", "37@1:1#64 62@2:1 41@3:1"},
      {".library(\"k.dll\"){\nf = \"Fn\"\ng = \"Gn\"\n}", "44@1:1'k.dll' 45@2:1[F]'Fn' 45@3:1[G]'Gn'"},
      {"x: .export(x = \"X\")", "3@1:1[X] 46@1:4[X]'X'"},
      {"{ nop\n { int3 } }", "2@1:3=NOP/0 2@2:4=INT3/0"},
  };
  // A failing case prints its source, so the mismatching entry can be found in the table.
  for (const auto& c : cases) EXPECT_EQ(c.dump, DumpOf(c.source)) << c.source;
}

// FirstItem is the program head, so its Next is the first source line; each prefix lands in its
// own slot of Prefixes, and evex goes to the following instruction's EncodingScheme.
TEST(Statements, PrefixSlots) {
  auto a = ParseText("o16 a32 lock rep es: movsb\nevex vaddps zmm1, zmm2, zmm3");
  ASSERT_FALSE(a->Messages.HasError) << a->Messages.FirstError;
  const TCodeItem* i = a->Program->FirstItem->Next;
  EXPECT_EQ(kPrefixO16, i->Prefixes[kSlotOperandSize]);
  EXPECT_EQ(kPrefixA32, i->Prefixes[kSlotAddressSize]);
  EXPECT_EQ(kPrefixLOCK, i->Prefixes[kSlotLock]);
  EXPECT_EQ(kPrefixREP, i->Prefixes[kSlotRep]);
  EXPECT_NE(0, i->Prefixes[kSlotSegment]);
  EXPECT_EQ(kPrefixEVEX, i->Next->EncodingScheme);
}

// Directives and assignments take effect as they are read: tri64 sets 64-bit code at once,
// ".default(rel, bnd)" sets DefaultFlags to 3, and x becomes 2 * 3 = 6 before any pass runs.
TEST(Statements, ImmediateEffects) {
  auto a = ParseText(".target(tri64)\n.default(rel, bnd)\nx = 2\nx = x * 3\n.struct(p){a dword\nb byte(3)}\n");
  ASSERT_FALSE(a->Messages.HasError) << a->Messages.FirstError;
  EXPECT_EQ(64, a->Pass.Bits);
  EXPECT_EQ(16, a->Options.Target);
  EXPECT_EQ(3, a->Options.DefaultFlags);
  EXPECT_EQ(6, IntToInt64(FindSymbol(*a, "X")->Value.IntegerValue));
  // Offsets while reading count elements; the passes compute the real ones.
  EXPECT_EQ(1, IntToInt64(FindSymbol(*a, "P")->Value.IntegerValue));
  EXPECT_EQ(1, IntToInt64(FindSymbol(*a, "P.B")->Value.IntegerValue));

  // Two sections with the same name merge into one, and their flags combine: 0x40000000 | 0x20
  // gives 0x40000020.
  auto s = ParseText(".section(\"d\", 0x40000000){}\n.section(\"d\", 0x20, 16){}");
  ASSERT_FALSE(s->Messages.HasError) << s->Messages.FirstError;
  EXPECT_EQ(1, s->SectionCount());
  const TAssemblerExpression* flags = s->Program->FirstSection->FlagsExpression.get();
  ASSERT_EQ('x', flags->Operation);
  EXPECT_EQ(0x40000020, IntToInt64(flags->Value.Integer()));

  // Declaring the same external twice is accepted, a quoted name becomes the symbol's written
  // name, and a label made public keeps its Public mark.
  auto m = ParseText(".external(ext)\n.external(ext)\n.external(other = \"_o\")\nlbl: .public(lbl = \"L\")");
  ASSERT_FALSE(m->Messages.HasError) << m->Messages.FirstError;
  EXPECT_TRUE(FindSymbol(*m, "EXT")->External);
  EXPECT_EQ("_o", FindSymbol(*m, "OTHER")->WrittenName);
  EXPECT_TRUE(FindSymbol(*m, "LBL")->Public);
}

// Two names for "Fn" from a.dll share one import, so only Fn and Other are imports; the second
// export of x is dropped and the first name, "One", is kept.
TEST(Statements, ImportsAndExports) {
  auto a = ParseText(
      ".library(\"a.dll\"){\nf = \"Fn\"\ng = \"Fn\"\n}\n.library(\"b.dll\"){\nh = \"Other\"\n}\n"
      "x: .export(x = \"One\")\n.export(x = \"Two\")");
  ASSERT_FALSE(a->Messages.HasError) << a->Messages.FirstError;
  EXPECT_EQ(2u, a->Program->Imports.size());
  EXPECT_EQ(2u, a->Program->ImportLibraries.size());
  // The second name of one function is bound to the same import.
  EXPECT_EQ(FindSymbol(*a, "F")->Import, FindSymbol(*a, "G")->Import);
  EXPECT_EQ(kSymbolImport, FindSymbol(*a, "G")->SymbolType);
  EXPECT_EQ(1u, a->Program->Exports.size());
  EXPECT_EQ("One", a->Program->Exports[0]->Name);
  // One function name imported from a second library is an error that names the first library.
  EXPECT_NE(std::string::npos, FirstError(".library(\"a.dll\"){\nf = \"Fn\"\n}\n.library(\"b.dll\"){\ng = \"Fn\"\n}")
                                   .find("is already imported from library \"a.dll\""));
}

// Each message has the form Error(kind)[name](line,column): text; text parsed without a file reads
// as (unknown)[?], and the column points at the token where the parse stopped.
TEST(Statements, EveryErrorWithItsPlace) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"nop }", "Error(unknown)[?](1,5): \"}\" outside group"},
      {"nop 1 2", "Error(unknown)[?](1,7): Line end expected"},
      {"push 1, 2", "Error(unknown)[?](1,9): Invalid combination of opcode and operands"},
      {"eax", "Error(unknown)[?](1,1): Unknown instruction or directive: eax"},
      {"  lone", "Error(unknown)[?](1,3): Unknown instruction or directive: lone"},
      {"align 16", "Error(unknown)[?](1,1): Unknown instruction or directive: align"},
      {"foo bar", "Error(unknown)[?](1,1): Unknown instruction or directive: foo"},
      {"  eax:", "Error(unknown)[?](1,3): A register cannot be a label: eax"},
      {"{ nop", "Error(unknown)[?](1,1): Group syntax error: the block opened at line 1 is never closed by \"}\""},
      {"#", "Error(unknown)[?](1,1): Unknown character"},
      {"rep repe movsb", "Error(unknown)[?](1,9): Conflicting rep/repe/repz/repne/repnz/xacquire/xrelease prefix"},
      {"a16 a32 nop", "Error(unknown)[?](1,8): Conflicting address size specifications"},
      {"o16 o32 nop", "Error(unknown)[?](1,8): Conflicting opcode size specifications"},
      {"vex2 vex3 nop", "Error(unknown)[?](1,10): Conflicting wait prefix"},
      {"es: ds: nop", "Error(unknown)[?](1,8): Too many segment registers"},
      {"es nop", "Error(unknown)[?](1,4): Segment register prefix syntax error"},
      {"lock x: nop", "Error(unknown)[?](1,7): Prefixes at non-opcode not allowed"},
      {"x equ 1\nx: nop", "Error(unknown)[?](2,1): Symbol already defined: x"},
      {"x: nop\nx = 1", "Error(unknown)[?](2,1): Symbol already defined: x"},
      {"x: nop\nx dword", "Error(unknown)[?](2,8): Only allowed in struct"},
      {".struct(s){x equ 1}", "Error(unknown)[?](1,17): Unknown symbol"},
      {".struct(s){x dword(2}", "Error(unknown)[?](1,21): Struct symbol-define syntax error"},
      {".struct(s){.struct(t){}}", "Error(unknown)[?](1,19): Struct syntax error"},
      {"db 1 dup 2", "Error(unknown)[?](1,10): Syntax error"},
      {"db 1 [2", "Error(unknown)[?](1,8): Syntax error"},
      {"a.b: nop",
       "Error(unknown)[?](1,1): User defined symbol expected: a.b (a name with a period is a structure's member, "
       "defined before its use)"},
      {".struct(pt){x dword}\ndd pt.z",
       "Error(unknown)[?](2,4): User defined symbol expected: pt.z (the structure pt has no member z)"},
      {".db", "Error(unknown)[?](1,4): Invalid keyword"},
      {".xyz", "Error(unknown)[?](1,5): Invalid control keyword"},
      {".", "Error(unknown)[?](1,2): Invalid control keyword"},
      {".align 16", "Error(unknown)[?](1,8): \"(\" expected"},
      {".align(16", "Error(unknown)[?](1,10): \")\" expected"},
      {".cpu(z80)", "Error(unknown)[?](1,10): Unknown CPU level"},
      {".cpu()", "Error(unknown)[?](1,6): Keyword or symbol expected"},
      {".default(far)", "Error(unknown)[?](1,13): REL, ABS, BND or NOBND expected"},
      {".target(xyz)", "Error(unknown)[?](1,13): Unknown target file format"},
      {".target(pe32){\nTYPE = 1\n}", "Error(unknown)[?](2,5): Unknown target parameter"},
      {".target(pe32){\nSUBSYSTEM = 1 CODEBASE = 2\n}", "Error(unknown)[?](2,15): Target group syntax error"},
      {".section(1)", "Error(unknown)[?](1,10): Section syntax error"},
      {".segment(x) nop", "Error(unknown)[?](1,13): Section syntax error"},
      {"x: .segment(x){}", "Error(unknown)[?](1,14): New symbol expected"},
      {".code nop", "Error(unknown)[?](1,7): Group expected"},
      {".optimize nop", "Error(unknown)[?](1,11): Optimize syntax error"},
      {".comment{ {",
       "Error(unknown)[?](1,9): Comment syntax error: the block opened at line 1 is never closed by \"}\""},
      {".script{ {",
       "Error(unknown)[?](1,8): Script group syntax error: the block opened at line 1 is never closed by \"}\""},
      {".directoryentry 1", "Error(unknown)[?](1,17): Directory entry syntax error"},
      {".bytediff nop", "Error(unknown)[?](1,11): BYTEDIFF syntax error"},
      {".smartlink", "Error(unknown)[?](1,11): Smartlink syntax error"},
      {".smartlink fn nop", "Error(unknown)[?](1,15): Smartlink syntax error"},
      {"x: .external(x)", "Error(unknown)[?](1,14): Symbol already defined: x"},
      {".external(x)\n.public(x)", "Error(unknown)[?](2,9): Public syntax error: x is external"},
      {".export(x 1)", "Error(unknown)[?](1,11): \"=\" expected"},
      {".external(5)", "Error(unknown)[?](1,11): User defined symbol expected"},
      {".external(x)\n.external(x = \"y\")", "Error(unknown)[?](2,13): \")\" expected"},
      {".public(x = 5)", "Error(unknown)[?](1,13): String parse error"},
      {".export(x = \"X\"", "Error(unknown)[?](1,16): \")\" expected"},
      {".library(5)", "Error(unknown)[?](1,10): Library import syntax error"},
      {".library(\"k\"){\nf = \"a\" g = \"b\"\n}", "Error(unknown)[?](2,9): Library import group syntax error"},
      {".include(\"/nonexistent/file.asm\")", "Error(unknown)[?](1,33): File not found: \"/nonexistent/file.asm\""},
      {".incbin(\"/nonexistent/file.bin\")", "Error(unknown)[?](1,32): File not found: \"/nonexistent/file.bin\""},
      {".repeat(1) nop", "Error(unknown)[?](1,12): Group expected"},
      {".if(1){nop} foo", "Error(unknown)[?](1,16): Syntax error"},
      {".if(1){nop} else foo {nop}", "Error(unknown)[?](1,21): Syntax error"},
      {"!if(1){nop} foo", "Error(unknown)[?](1,16): Syntax error"},
      {"!if(1){nop} else foo {nop}", "Error(unknown)[?](1,21): Syntax error"},
      {".target(pe32){\nSUBSYSTEM = 1\n5\n}", "Error(unknown)[?](3,1): Target group syntax error"},
      {".library(\"k\"){\nf \"a\"\n}", "Error(unknown)[?](2,3): Library import group syntax error"},
      {"!foo", "Error(unknown)[?](1,5): Invalid control keyword"},
      {"!error \"stop\" + 1", "Error(unknown)[?](1,18): stop1"},
      {"!set 5 = 1", "Error(unknown)[?](1,6): Symbol expected"},
      {"!set x 1", "Error(unknown)[?](1,8): \"=\" expected"},
      {"!repeat(1) nop", "Error(unknown)[?](1,12): Group expected"},
      {"!while(1){nop}",
       "Error(unknown)[?](1,1): Loop limit reached: the loops of an assembly may take 4194304 steps in all (each "
       "round, and each statement a round assembles, in every pass)"},
      {".macro(m) { nop",
       "Error(unknown)[?](1,11): Macro syntax error: the body of m opened at line 1 is never closed by \"}\""},
      {"nop\n.macro(m) {\nnop\n",
       "Error(unknown)[?](2,11): Macro syntax error: the body of m opened at line 2 is never closed by \"}\""},
      {"!repeat(2) {\nnop",
       "Error(unknown)[?](1,12): Group expected: the block opened at line 1 is never closed by \"}\""},
      {".macro(m)(a) {}\nm",
       "Error(unknown)[?](2,2): Macro parameter count doesn't match: m takes 1 argument, 0 given"},
      {".macro(m)(a, b) {}\nm 1",
       "Error(unknown)[?](2,4): Macro parameter count doesn't match: m takes 2 arguments, 1 given"},
      {".define(d)(a, b) a + b\ndb d(1)",
       "Error(unknown)[?](2,4): Macro parameter count doesn't match: d takes 2 arguments, 1 given"},
      {".macro(m) { #x }", "Error(unknown)[?](1,17): Stringify operator can be applied only to parameters"},
      {".macro(m) {\n!local a, a\n}", "Error(unknown)[?](3,2): Duplicate local"},
      {".unmacro(x)", "Error(unknown)[?](1,11): \"x\" is not a macro"},
      {".unmacro()", "Error(unknown)[?](1,10): Macro symbol expected"},
      {".define(d) {", "Error(unknown)[?](1,12): Defines must be single-line"},
      {".macro(m) {}\nx = m", "Error(unknown)[?](2,6): User-defined label or constant symbol expected"},
      {"x: nop\n.macro(x) nop", "Error(unknown)[?](2,8): Symbol already defined: x"},
  };
  // Every message ends in "\r\n", so the expected text gets it added before the exact comparison.
  for (const auto& c : cases) EXPECT_EQ(std::string(c.error) + "\r\n", FirstError(c.source)) << c.source;
}

// A block the text never closes is named at its opening brace, whatever
// kind of block it is, not past the last line.
TEST(Statements, AnUnclosedBlockIsNamedAtItsOpeningLine) {
  // Only the place and start of each message are compared, by substring, since the rest of the
  // text is the same for every kind of block.
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"nop\n.while(1) {\nnop", "(2,11): Group expected: the block opened at line 2 is never closed by \"}\""},
      {"nop\n.repeat(2) {\nnop", "(2,12): Group expected: the block opened at line 2"},
      {"x: nop\n.if(x) {\nnop", "(2,8): Group expected: the block opened at line 2"},
      {"nop\n.if(1) { nop } else {\nnop", "(2,21): Group expected: the block opened at line 2"},
      {"nop\n!if(1) {\nnop", "(2,8): Group expected: the block opened at line 2"},
      {"nop\n!if(0) {\nnop", "(2,8): Group expected: the block opened at line 2"},
      {"nop\n!while(0) {\nnop", "(2,11): Group expected: the block opened at line 2"},
      {"nop\n.comment {\nnop", "(2,10): Comment syntax error: the block opened at line 2"},
      {".target(coff32)\nnop\n.section(\".text\", 0) {\nnop",
       "(3,22): Section syntax error: the block opened at line 3"},
      {"nop\n.struct(s) {\na: resb 1", "(2,12): Struct syntax error: the block opened at line 2"},
      {"nop\n{\nnop", "(2,1): Group syntax error: the block opened at line 2"},
      {"nop\n.code {\nnop", "(2,7): Group expected: the block opened at line 2"},
      {"nop\n.library(\"k.dll\") {\nf = \"F\"",
       "(2,19): Library import group syntax error: the block opened at line 2"},
      {"nop\n.library(\"k.dll\") {\n", "(2,19): Library import group syntax error: the block opened at line 2"},
      {"nop\n.target(pe32) {\nSUBSYSTEM = 3", "(2,15): Target group syntax error: the block opened at line 2"},
      {"nop\n.target(pe32) {", "(2,15): Target group syntax error: the block opened at line 2"},
      {"nop\n.script {\nx", "(2,9): Script group syntax error: the block opened at line 2"},
  };
  for (const auto& c : cases) {
    const std::string error = FirstError(c.source);
    EXPECT_NE(std::string::npos, error.find(c.error)) << c.source << " -> " << error;
  }
}

// An empty text gives no items, and the first text that is parsed adds the program head; after an
// error, further Parse calls on the same assembler add nothing.
TEST(Statements, ParseAfterAnErrorAndEmptyTextChangeNothing) {
  TAssembler a;
  a.Parse("");
  EXPECT_EQ(nullptr, a.Program->FirstItem);
  a.Parse("nop");
  EXPECT_EQ(kItemHead, a.Program->FirstItem->Kind);
  a.Parse("#");
  TCodeItem* last = a.Program->LastItem;
  a.Parse("nop");
  EXPECT_EQ(last, a.Program->LastItem);
}

// StatusCallback gets progress text while parsing, starting at the first line; a symbol defined by
// equ keeps its expression, so EvaluateSymbolExpression can compute 6 * 7 = 42 again after its
// value is cleared.
TEST(Statements, StatusAndSymbolExpressions) {
  TAssembler a;
  std::vector<std::string> status;
  a.StatusCallback = [&](const std::string& text) { status.push_back(text); };
  a.Parse("nop\n{ nop }\nc equ 6 * 7\n");
  ASSERT_FALSE(a.Messages.HasError) << a.Messages.FirstError;
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ("Parsing (unknown)[?](1,1)", status[0]);
  TUserSymbol* c = FindSymbol(a, "C");
  c->Value = TAssemblerValue{};
  EvaluateSymbolExpression(*c, a);
  EXPECT_EQ(42, IntToInt64(c->Value.IntegerValue));
}

TEST(Statements, LimitsOnBlocksAndLoops) {
  EXPECT_EQ("Error(unknown)[?](2,4): Unknown character\r\n", FirstError(std::string("nop\nnop\0nop", 11)));
  // A text that doubles each round: the bytes it copies run the loop out
  // of steps long before the text reaches its own limit; outside a loop
  // the bound on the text all expressions build stands.
  EXPECT_NE(std::string::npos,
            FirstError("s = \"ab\"\n!while(1){\n!set s = s + s\n}").find("(2,1): Loop limit reached"));
  std::string doublings = "!set s = \"0123456789abcdef\"\n";
  for (int i = 0; i < 21; ++i) doublings += "!set s = s + s\n";
  EXPECT_NE(std::string::npos, FirstError(doublings).find("(21,15): Text values too long"));
  // Each macro m(i) uses m(i-1) twice, so m30 would expand to 2^30 nops; the count of macro uses
  // stops it long before that.
  std::string doubling = ".macro(m0) {\nnop\n}\n";
  for (int i = 1; i <= 30; ++i)
    doubling +=
        ".macro(m" + std::to_string(i) + ") {\nm" + std::to_string(i - 1) + "\nm" + std::to_string(i - 1) + "\n}\n";
  EXPECT_NE(std::string::npos, FirstError(doubling + "m30").find("Too many macro uses, includes and loop bodies"));
  // Thirty braces in a body that also uses its own macro reach the nesting limit through the two
  // kinds of nesting together.
  EXPECT_NE(std::string::npos,
            FirstError(".macro(m) {\n{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{\nm\n}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}\n}\nm")
                .find("nested too deeply"));
  EXPECT_NE(std::string::npos, FirstError(std::string(1000, '{')).find("Blocks nested too deeply"));
  // Empty nested loops still use up the loop steps, so a million inner rounds reach the limit even
  // with no statements in them.
  EXPECT_NE(std::string::npos,
            FirstError("!repeat(1000){!repeat(1000){}}").find("Loop limit reached"));
}

// !local gives each use of the macro its own label, numbered @0 and @1; "#" turns an argument into
// text, braces pass "2, 3" as one argument, and a trailing comma carries "va" on to the next line.
TEST(Macros, MultiLineMacros) {
  auto a = ParseText(
      ".macro(pair)(a, b) {\n"
      "!local l\n"
      "l: db a, b\n"
      "dstr #b\n"
      "}\n"
      "pair 1, \"q\\\"\"\n"
      "pair {2, 3}, 4\n"
      ".macro(va)(x, ...) {\n"
      "db x ###, __VA_ARGS__\n"
      "dstr #__VA_ARGS__\n"
      "}\n"
      "va 9, 8,\n  7\n"
      "va 6\n");
  ASSERT_FALSE(a->Messages.HasError) << a->Messages.FirstError;
  // The generated local names are real symbols in the table, one for each use of pair.
  EXPECT_NE(nullptr, FindSymbol(*a, "@VODU86$MARCO_LOCAL@0"));
  EXPECT_NE(nullptr, FindSymbol(*a, "@VODU86$MARCO_LOCAL@1"));
  // The items carry the positions of the macro body's lines, not of the lines that use the macro;
  // "va 6" gives one db and a dstr with no text, since __VA_ARGS__ is empty.
  EXPECT_EQ(
      "3@3:1[@VODU86$MARCO_LOCAL@0] 6@3:27#1 6@3:30#1 7@4:6'\"q\\\"\"' "
      "3@3:1[@VODU86$MARCO_LOCAL@1] 6@3:27#1 6@3:30#1 6@3:33#1 7@4:6'4' "
      "6@2:4#1 6@2:8#1 6@2:11#1 7@3:6'8, 7' 6@2:4#1 7@3:6",
      Dump(*a));
  // An error inside a body names the macro and its line, and the use.
  EXPECT_EQ("Error(macro)[Bad](3,1): Unknown character (in Bad used at (unknown)[?](5,1))\r\n",
            FirstError(".macro(Bad) {\nnop\n%\n}\nBad"));
  // A macro that uses itself stops at the nesting limit.
  EXPECT_NE(std::string::npos, FirstError(".macro(r) {\nr\n}\nr").find("nested too deeply"));
}

// Each test gets its own folder under the temporary directory, named by process id and test name,
// so runs side by side do not share files; TearDown removes it together with everything the test
// wrote.
class IncludeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("morvandelisk_include_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_ / "sub" / "deeper");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Written in binary mode so the bytes match exactly; the folder of name must already exist.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(root_ / name, std::ios::binary) << text;
  }
  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  // The BIN output of Source, assembled with Folder (below the root) as the
  // working folder; the working folder is restored after.
  std::vector<uint8_t> AssembleIn(const char* folder, const std::string& source) {
    // The current folder is process-wide state, so it is put back before returning; otherwise
    // later tests would resolve relative names from the wrong place.
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(root_ / folder);
    TAssembler a;
    a.Options.Target = kTargetBIN;
    // ParseFile gets the source name as written, so the include tests see each form (relative,
    // "./", "..", absolute) exactly.
    a.ParseFile(source);
    TMemoryStream out;
    // The result of SaveToStream is checked only after the folder is restored, so a failure still
    // leaves the working folder as it was.
    const bool ok = a.SaveToStream(out);
    std::filesystem::current_path(saved);
    EXPECT_TRUE(ok) << a.Messages.FirstError;
    return out.Bytes();
  }

  // Absolute path of this test's folder; every Write and Path is relative to it.
  std::filesystem::path root_;
};

TEST_F(IncludeFiles, RelativeNamesBothSeparatorsAndErrorPlaces) {
  // main.asm uses both separators and "./" and "..", and a.inc includes c.inc, which includes
  // b.inc again; so the four db items read 1, 3, 2 and 2, followed by the whole of data.bin and
  // the nop.
  Write("main.asm", ".include(\"sub/a.inc\", \"sub\\\\deeper\\\\..\\\\b.inc\")\n.incbin(\"sub/./data.bin\", 1)\nnop");
  Write("sub/a.inc", "db 1\n.include(\"deeper/c.inc\")");
  Write("sub/b.inc", "db 2");
  Write("sub/deeper/c.inc", "db 3\n.include(\"../b.inc\")");
  Write("sub/data.bin", std::string("\0\1\2", 3));
  TAssembler a;
  a.ParseFile(Path("main.asm"));
  ASSERT_FALSE(a.Messages.HasError) << a.Messages.FirstError;
  EXPECT_EQ("6@1:4#1 6@1:4#1 6@1:4#1 6@1:4#1 7@2:1'" + std::string("\0\1\2", 3) + "' 2@3:1=NOP/0", Dump(a));
  // b.inc keeps its number when included twice.
  EXPECT_EQ(4u, a.Program->FileNames.size());
  // FirstItem is the head, so Next is "db 1" from a.inc, which carries file index 2.
  EXPECT_EQ(1, a.Program->FirstItem->Next->FileIndex - 1);

  Write("bad.asm", "nop\n.include(\"sub/bad.inc\")");
  Write("sub/bad.inc", "nop\n\n  #");
  TAssembler b;
  b.ParseFile(Path("bad.asm"));
  // An error in an included file names that file's full path and its own line and column, not the
  // line of the .include.
  EXPECT_EQ("Error(file)[" + Path("sub/bad.inc") + "](3,3): Unknown character\r\n", b.Messages.FirstError);

  Write("self.asm", ".include(\"self.asm\")");
  TAssembler c;
  c.ParseFile(Path("self.asm"));
  // A file that includes itself stops at the nesting limit instead of looping without end.
  EXPECT_NE(std::string::npos, c.Messages.FirstError.find("nested too deeply"));

  // Only a name that is not there is "not found"; a file that is there and
  // refused says why.
  ASSERT_EQ(0, ::mkfifo(Path("fifo").c_str(), 0600));
  // One byte over 64 MB, just past the size limit.
  std::filesystem::resize_file(Path("main.asm"), (std::uintmax_t{64} << 20) + 1);  // sparse: costs no disk
  const struct {
    std::string Name, Reason;
  } refused[] = {
      {Path("missing.asm"), "File not found: \"" + Path("missing.asm") + "\""},
      {Path("sub"), "Cannot read \"" + Path("sub") + "\": it is a folder"},
      {Path("fifo"), "Cannot read \"" + Path("fifo") + "\": not a regular file"},
      {"/dev/zero", "Cannot read \"/dev/zero\": not a regular file"},
      {Path("main.asm"), "Cannot read \"" + Path("main.asm") + "\": larger than 64 MB"},
      {Path("main.asm") + std::string("\0.x", 3), "A file's name cannot hold a NUL byte: \"" + Path("main.asm") +
                                                      "\\0.x\" would be read as \"" + Path("main.asm") + "\""},
  };
  // The file the assembly starts from is named as the place of its error.
  for (const auto& r : refused) {
    // Each refused start file is reported at (1,0) under its own name, since no line of it was
    // read.
    TAssembler d;
    d.ParseFile(r.Name);
    EXPECT_EQ("Error(file)[" + r.Name + "](1,0): " + r.Reason + "\r\n", d.Messages.FirstError);
  }
}

// The system reads a name up to its first NUL byte: a name that holds one,
// by any escape, is refused at its line, and neither the file it would be
// read as nor any other is opened (each stands there as a decoy). The same
// holds for every name an output keeps.
TEST_F(IncludeFiles, ANameHoldingANulIsRefusedAndOpensNothing) {
  // Decoys: if "a" or "a.inc" were opened, their 0xEE byte would reach the output.
  Write("a", "db 0xEE");
  Write("a.inc", "db 0xEE");
  const char* expected = "A file's name cannot hold a NUL byte: \"a\\0.inc\" would be read as \"a\"";
  const struct {
    std::string Line;
    std::string Error;
  } cases[] = {
      {".include(\"a\\x00.inc\")", expected},
      {".include(\"a\\0.inc\")", expected},
      {".include(\"a\\000.inc\")", expected},
      {".include(\"a.inc\", \"a\\0.inc\")", expected},
      {".incbin(\"a\\x00.inc\")", expected},
      {".incbin(\"a\\0.inc\", 1)", expected},
      {".incbin(\"a\\000.inc\")", expected},
      {".include(\"sub/\\0/a\")", "\"sub/\\0/a\" would be read as \"sub/\""},
      {std::string(".incbin(\"a\0.inc\")"), "Unterminated string"},  // a NUL written as it is
      {".library(\"a\\0.dll\")", "A library's name cannot hold a NUL byte: \"a\\0.dll\" would be read as \"a\""},
      // Objects and images keep the names of sections, symbols and imported
      // functions as C strings too: a loader would look up "Exit".
      {".library(\"k.dll\") { f = \"Exit\\x00Process\" }",
       "An imported function's name cannot hold a NUL byte: \"Exit\\0Process\" would be read as \"Exit\""},
      {".section(\".te\\0xt\", 0x60000020) {\n}", "A section's name cannot hold a NUL byte"},
      {".public(p = \"x\\0y\")", "A symbol's name cannot hold a NUL byte: \"x\\0y\" would be read as \"x\""},
      {".external(e = \"x\\x00y\")", "A symbol's name cannot hold a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    Write("main.asm", "nop\n" + c.Line + "\nnop\n");
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    TAssembler a;
    // PE32 keeps the names of libraries, imported functions, sections and symbols, so each kind of
    // name is checked.
    a.Options.Target = kTargetPE32;
    a.ParseFile("main.asm");
    TMemoryStream out;
    // The save must fail and write no byte at all.
    EXPECT_FALSE(a.SaveToStream(out));
    std::filesystem::current_path(saved);
    EXPECT_EQ(0u, out.Size());
    // The error must begin with the file and line of the name, and column is left open.
    EXPECT_EQ(0u, a.Messages.FirstError.find("Error(file)[main.asm](2,")) << a.Messages.FirstError;
    EXPECT_NE(std::string::npos, a.Messages.FirstError.find(c.Error)) << a.Messages.FirstError;
  }
}

// ".." climbs one folder of the including file's folder, whichever way
// the command line named the source: by a name in the current folder, one
// below or above it, or from the root. Each wrong folder holds a decoy.
TEST_F(IncludeFiles, DotDotClimbsFromTheIncludingFileHoweverTheSourceIsNamed) {
  // The four folders hold the real files and the decoys; each decoy, with a 0x9x byte, stands
  // where a wrong reading of ".." or a wrong folder join would lead.
  for (const char* folder : {"inc/sub/x", "inc/lib", "inc/x", "x"}) std::filesystem::create_directories(root_ / folder);
  Write("inc/sub/main.asm", ".include(\"../common.inc\")\n.include(\"../lib/a.inc\")\n.incbin(\"../../x/k.bin\")\n");
  Write("inc/common.inc", "db 0x11");
  Write("inc/lib/a.inc", ".include(\"../b.inc\")");
  Write("inc/b.inc", "db 0x22");
  Write("x/k.bin", "\x33");
  Write("inc/sub/common.inc", "db 0x91");
  Write("inc/sub/subcommon.inc", "db 0x92");
  Write("inc/lib/b.inc", "db 0x93");
  Write("inc/libb.inc", "db 0x94");
  Write("inc/sub/x/k.bin", "\x95");
  Write("inc/x/k.bin", "\x96");
  const struct {
    const char* Folder;
    std::string Source;
  } cases[] = {
      {"inc/sub", "main.asm"},
      {"inc/sub", "./main.asm"},
      {"inc", "sub/main.asm"},
      {"", "inc/sub/main.asm"},
      {"inc/lib", "../sub/main.asm"},
      {"x", "../inc/sub/../sub/main.asm"},
      {"inc/sub", Path("inc/sub/main.asm")},
  };
  // Each way of naming the source must give 0x11 from inc/common.inc, 0x22 from inc/b.inc and 0x33
  // from x/k.bin.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Folder) + ": " + c.Source);
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33}), AssembleIn(c.Folder, c.Source));
  }
}

// A folder reached through a symbolic link: ".." climbs from the folder
// the system reaches, the link's target, as the system and nasm read the
// name (nasm by -I or by a path). Where a climb by the text alone would
// read, in the folder that holds the link, stands a decoy.
TEST_F(IncludeFiles, DotDotThroughASymbolicLinkReadsWhatTheSystemReads) {
  // link points at real/sub, so "link/.." is real on the system but the root folder when the text
  // alone is climbed; the root's x.inc and k.bin hold the decoy byte 0xEE.
  for (const char* folder : {"real/sub", "e/f"}) std::filesystem::create_directories(root_ / folder);
  std::filesystem::create_directory_symlink("real/sub", root_ / "link");
  Write("real/x.inc", "db 0x11\n");
  Write("real/k.bin", "\x33");
  Write("x.inc", "db 0xEE\n");
  Write("k.bin", "\xEE");
  Write("real/sub/main.asm", ".include(\"../x.inc\")\n");
  Write("real/sub/bin.asm", ".incbin(\"../k.bin\")\n");
  Write("real/sub/n.inc", ".include(\"../x.inc\")\n");
  Write("top.asm", ".include(\"link/n.inc\")\n");
  Write("top2.asm", ".include(\"link/../x.inc\")\n");
  Write("real/main5.asm", ".include(\"x.inc\")\n");
  const struct {
    const char* Folder;
    std::string Source;
    uint8_t Byte;
  } cases[] = {
      // The source named through the link, also from the root, or from
      // inside the link's target.
      {"", "link/main.asm", 0x11},
      {"e/f", Path("link/main.asm"), 0x11},
      {"", "./link/./main.asm", 0x11},
      {"link", "main.asm", 0x11},
      {"", "link/bin.asm", 0x33},
      // Nested: the included file's folder is the link.
      {"", "top.asm", 0x11},
      // The link in the included name.
      {"", "top2.asm", 0x11},
      // The source's own folder named through the link and "..".
      {"", "link/../main5.asm", 0x11},
  };
  // Each case must yield the single byte from the file the system reaches through the link.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Folder) + ": " + c.Source);
    EXPECT_EQ(std::vector<uint8_t>{c.Byte}, AssembleIn(c.Folder, c.Source));
  }
  // The nasm check runs only when nasm is installed.
  if (!testing::HaveTool("nasm")) return;
  // nasm reads the same file, from a working folder where its own first
  // look (the name from the working folder) finds nothing.
  Write("t.nasm", "%include \"link/../x.inc\"\n");
  Write("real/sub/m.nasm", "%include \"../x.inc\"\n");
  // Both runs must read real/x.inc: the first names it through "link/.." from the root, the second
  // from the linked folder given by -I and by the source's path.
  const std::string dir = root_.string();
  for (const std::string& command : {"cd '" + dir + "' && nasm -f bin -o t.out t.nasm",
                                     "cd '" + dir + "/e/f' && nasm -f bin -I '" + dir + "/link/' -o '" + dir +
                                         "/t.out' '" + dir + "/link/m.nasm'"}) {
    std::string output;
    ASSERT_TRUE(testing::RunCommand(command, &output)) << command << "\n" << output;
    std::ifstream in(root_ / "t.out", std::ios::binary);
    EXPECT_EQ(0x11, in.get()) << command;
  }
}

// The same body must parse for both 32-bit targets; the 64-bit text uses RIP-relative defaults,
// and tri64 must leave the parser in 64-bit mode.
TEST(GeneratedText, ShapesTheCompilerWritesParse) {
  const std::string body =
      "IMAGE_SCN_CNT_CODE = 0x00000020\n"
      "IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040\n"
      "IMAGE_SCN_MEM_EXECUTE = 0x20000000\n"
      "IMAGE_SCN_MEM_READ = 0x40000000\n"
      "IMAGE_SCN_MEM_WRITE = 0x80000000\n"
      "IMAGE_SCN_ALIGN_16BYTES = 0x00500000\n"
      ".code{\n"
      ".section(\".text\", IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_EXECUTE | "
      "IMAGE_SCN_ALIGN_16BYTES){\n"
      ".align(16)\n"
      ".public(FUNCTION$MAIN = \"_MORVANDELISK_CODE_0_FUNCTION_MAIN@4\")\n"
      ".external(HOST$SIN)\n"
      ".macro(ARG0) dword [ebp+8]\n"
      "FUNCTION$MAIN: // line 3\n"
      "push ebp\n"
      "mov ebp,esp\n"
      "sub esp,8\n"
      "fld dword ptr CONSTANT$1\n"
      "fld qword ptr [ebp-8]\n"
      "mov eax,ARG0\n"
      "call HOST$SIN\n"
      "jmp FUNCTION$MAIN$END\n"
      "FUNCTION$MAIN$END:\n"
      "mov esp,ebp\n"
      "pop ebp\n"
      "ret 4\n"
      "}\n"
      ".section(\".data\",IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE | "
      "IMAGE_SCN_ALIGN_16BYTES){\n"
      "\n"
      ".align(4)\n"
      "CONSTANT$1: dd 1.5\n"
      "CONSTANT$2: dq 0x3FF0000000000000\n"
      "GLOBALVARS$X: dd 0\n"
      "SIZE EQU 4\n"
      "}\n"
      "}\n";
  auto a32 = ParseText(".cpu(all)\n.target(tri32)\n" + body);
  EXPECT_FALSE(a32->Messages.HasError) << a32->Messages.FirstError;
  auto coff = ParseText(".cpu(all)\n.target(coff32)\n" + body);
  EXPECT_FALSE(coff->Messages.HasError) << coff->Messages.FirstError;
  auto a64 = ParseText(
      ".cpu(all)\n.target(tri64)\n.default(rel)\n"
      "f: push rbp\nmov rbp, rsp\nmovsd xmm0, [c]\nlea rax, [f]\ncall qword [rel f]\npop rbp\nret\n"
      "c: dq 1.5\n");
  ASSERT_FALSE(a64->Messages.HasError) << a64->Messages.FirstError;
  EXPECT_EQ(64, a64->Pass.Bits);
}

}  // namespace
}  // namespace morvandelisk
