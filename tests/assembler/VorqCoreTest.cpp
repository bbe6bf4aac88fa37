// The assembler object: defaults, the keyword tree, messages and the first
// error rule, emitting with range warnings, records and Clear.
#include "assembler/VorqCore.h"

#include "assembler/InstructionTables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvandelisk {
namespace {

// Each int is cut to its low 8 bits, so expected output can be written as plain int literals such
// as 0x80.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Clear later restores the Place, Pass and Messages parts to exactly these values, while Options
// keeps any edited ones.
TEST(Assembler, DefaultsOfCreate) {
  TAssembler a;
  EXPECT_EQ(kTargetRuntime, a.Options.Target);
  EXPECT_EQ(1, a.Options.OptimizeLevel);
  EXPECT_EQ(-1, a.Options.PassCountOverride);
  EXPECT_EQ(0xFFFF, a.Options.StackSize);
  EXPECT_EQ(2, a.Options.Subsystem);
  EXPECT_EQ(0x30F, a.Options.Characteristics);
  EXPECT_EQ(0x100000, a.Options.SizeOfStackReserve);
  EXPECT_EQ(0x2000, a.Options.SizeOfHeapCommit);
  EXPECT_EQ(1, a.Options.ImageType);
  EXPECT_EQ(1, a.Place.Line);
  EXPECT_EQ(0, a.Place.Column);
  EXPECT_EQ(111, a.Pass.CPULevel);
  EXPECT_EQ(32, a.Pass.Bits);
  EXPECT_EQ(-1, a.Pass.EndOffset);
  EXPECT_FALSE(a.Messages.HasError);
  EXPECT_TRUE(a.Messages.FirstError.empty());
}

// Every name of the four vocabulary tables is one lookup away, with its kind
// and row index.
TEST(Assembler, KeywordTreeFindsEveryName) {
  TAssembler a;
  // One row per vocabulary table: its size, the kind Find must report, and a captureless lambda
  // (converted to a function pointer) that reads a row's name.
  struct Table {
    int count;
    uint8_t kind;
    const char* (*name)(int);
  } tables[] = {
      {kPrefixCount, kKindPrefix, [](int i) { return TPrefixTemplates[i].Name; }},
      {kMnemonicCount, kKindMnemonic, [](int i) { return TOpcodeTemplates[i].Name; }},
      {kRegisterCount, kKindRegister, [](int i) { return TRegisterTemplates[i].Name; }},
      {kKeywordCount, kKindKeyword, [](int i) { return TKeywordTemplates[i].Name; }},
  };
  int found = 0;
  for (const auto& t : tables) {
    // Rows are numbered from 1 through count, and the index Find returns must equal that row
    // number, so row 0 is never looked up.
    for (int i = 1; i <= t.count; ++i) {
      uint8_t kind = 0;
      int32_t index = 0;
      const std::string name = t.name(i);
      ASSERT_TRUE(a.KeywordTree.Find(name, kind, index)) << name;
      EXPECT_EQ(t.kind, kind) << name;
      EXPECT_EQ(i, index) << name;
      // No stored name contains a lowercase ASCII letter; together with the failed "mov" lookup
      // below, this shows that names are stored in upper case and matched exactly.
      for (char c : name) EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
      ++found;
    }
  }
  // The four table sizes add up to 22 + 1892 + 241 + 130 = 2285 names found.
  EXPECT_EQ(22 + 1892 + 241 + 130, found);
  uint8_t kind;
  int32_t index;
  EXPECT_FALSE(a.KeywordTree.Find("mov", kind, index));
  // Neither case folding nor prefix matching applies: "MOVX" extends a real name and is still not
  // found.
  EXPECT_FALSE(a.KeywordTree.Find("MOVX", kind, index));
}

// The layout is Kind(source)[name](line,column): text followed by CRLF; with no file names the
// source reads "unknown" and the name "?".
TEST(Assembler, FirstErrorAndMessageLayout) {
  TAssembler a;
  a.Place.Line = 12;
  a.Place.Column = 5;
  a.MakeError(kErrorSymbolNotFound);
  EXPECT_TRUE(a.Messages.HasError);
  EXPECT_EQ("Error(unknown)[?](12,5): Symbol not found\r\n", a.Messages.FirstError);
  // Later errors, whether coded or free text, leave FirstError as it was; only the first one is
  // kept.
  a.MakeError(kErrorExpressionSyntax);
  a.MakeErrorText("Another");
  EXPECT_EQ("Error(unknown)[?](12,5): Symbol not found\r\n", a.Messages.FirstError);
  // Warnings are still appended after an error has been recorded.
  a.MakeWarning("Still recorded");
  EXPECT_TRUE(a.Messages.HasWarnings);
  EXPECT_EQ("Warning(unknown)[?](12,5): Still recorded\r\n", a.Messages.Warnings);

  TAssembler b;
  b.Program->FileNames = {"main.asm", "inc/defs.inc"};
  // FileIndex counts from 1: index 2 names the second entry, "inc/defs.inc".
  b.Place.FileIndex = 2;
  b.Place.Line = 3;
  b.Place.Column = 0;
  b.MakeErrorText("Line end expected");
  EXPECT_EQ("Error(file)[inc/defs.inc](3,0): Line end expected\r\n", b.Messages.FirstError);

  // A line of a macro's expansion names the macro, and the use after the message.
  TAssembler c;
  const int32_t macro = c.Program->UserSymbols.AddSymbol("MYMACRO", "MyMacro");
  c.Program->FileNames = {"main.asm"};
  // The 7 and 3 stored here reappear as the line and column of the macro's use in main.asm.
  c.Program->Expansions.push_back({macro, 7, 3, 1});
  // With all bits set, the place is reported inside the macro expansion rather than in a file.
  c.Place.FileIndex = ~0;
  c.MakeError(kErrorMacroParameterCount);
  EXPECT_EQ("Error(macro)[MyMacro](1,0): Macro parameter count doesn't match (in MyMacro used at (file)[main.asm](7,3))\r\n",
            c.Messages.FirstError);

  TAssembler d;
  d.Place.FileIndex = kFileIndexDefines;
  // With overhead 0 this warning has no "(Overhead: n)" suffix; the word warning below carries its
  // 7.
  d.MakeRangeWarning(kRangeFixupInBSS, 0);
  d.MakeRangeWarning(kRangeWord, 7);
  EXPECT_EQ(
      "Warning(defines)(1,0): Fix up in BSS range\r\nWarning(defines)(1,0): Invalid word value range (Overhead: 7)\r\n",
      d.Messages.Warnings);
  // Range warnings never set HasError.
  EXPECT_FALSE(d.Messages.HasError);

  std::vector<std::string> status;
  // With no callback set, the status text is dropped; once one is set, each text reaches it.
  d.Status("ignored without a callback");
  d.StatusCallback = [&](const std::string& text) { status.push_back(text); };
  d.Status("Write Pass");
  EXPECT_EQ(std::vector<std::string>{"Write Pass"}, status);
}

// A byte accepts -128..255. Below that range the overhead is the value's magnitude (-129 gives
// 129); above it, the excess over the unsigned maximum (256 gives 1).
TEST(Assembler, EmitWithRangeWarnings) {
  TAssembler a;
  a.Run.WritePass = true;
  a.EmitByte(-128);
  EXPECT_FALSE(a.Messages.HasWarnings);
  a.EmitByte(-129);
  EXPECT_EQ("Warning(unknown)[?](1,0): Invalid byte value range (Overhead: 129)\r\n", a.Messages.Warnings);
  a.Messages.Warnings.clear();
  a.EmitByte(256);
  EXPECT_EQ("Warning(unknown)[?](1,0): Invalid byte value range (Overhead: 1)\r\n", a.Messages.Warnings);
  a.Messages.Warnings.clear();
  a.EmitDword(-1);
  a.EmitWord(-32768);
  a.EmitWord(65535);
  EXPECT_TRUE(a.Messages.Warnings.empty());
  a.EmitWord(65536);
  EXPECT_EQ("Warning(unknown)[?](1,0): Invalid word value range (Overhead: 1)\r\n", a.Messages.Warnings);
  a.Messages.Warnings.clear();
  // One below the int32 minimum: the magnitude 2147483649 is reported, and the stored low 32 bits
  // are FF FF FF 7F.
  a.EmitDword(-2147483649LL);
  EXPECT_EQ("Warning(unknown)[?](1,0): Invalid dword value range (Overhead: 2147483649)\r\n", a.Messages.Warnings);
  a.Messages.Warnings.clear();
  {
    // The smallest value's overhead has no signed form; it must not be negated.
    TAssembler b;
    b.Run.WritePass = true;
    // The magnitude 2^63 only fits an unsigned type, so it prints as 9223372036854775808.
    b.EmitByte(INT64_MIN);
    EXPECT_EQ("Warning(unknown)[?](1,0): Invalid byte value range (Overhead: 9223372036854775808)\r\n",
              b.Messages.Warnings);
  }
  // A qword accepts any int64, so neither call warns.
  a.EmitQword(-2);
  a.EmitQword(INT64_MIN);
  EXPECT_TRUE(a.Messages.Warnings.empty());
  // The fill repeats only the low byte, 0xAB, twice. Together with one zero byte, the stream
  // totals 3 + 4 + 2*3 + 4 + 8*2 + 2 + 1 = 36 bytes, little-endian.
  a.EmitFill(0x1AB, 2);
  a.EmitZeros(1);
  EXPECT_EQ(Bytes({0x80, 0x7F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0xFF, 0x00,
                   0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0,    0,    0,    0,    0,    0,    0,    0x80, 0xAB, 0xAB, 0x00}),
            a.Program->OutputStream.Bytes());
  // Position advances by every byte emitted, so it equals the stream size, 36.
  EXPECT_EQ(static_cast<int32_t>(a.Program->OutputStream.Size()), a.Pass.Position);
}

// Outside the write pass, sizes are still counted (1 + 4 + 8 = 13), but nothing is stored and even
// the out-of-range 300 raises no warning.
TEST(Assembler, OnlyTheWritePassStoresAndWarns) {
  TAssembler a;
  a.EmitByte(300);
  a.EmitDword(1);
  a.EmitQword(1);
  EXPECT_EQ(13, a.Pass.Position);
  EXPECT_EQ(0u, a.Program->OutputStream.Size());
  EXPECT_FALSE(a.Messages.HasWarnings);
}

TEST(Assembler, EndStopsTheFlatOutputButNotSections) {
  TAssembler a;
  a.Run.WritePass = true;
  // Flat output keeps only offsets below EndOffset; the byte at offset 2 is counted but dropped.
  a.Pass.EndOffset = 2;
  a.EmitWord(0x2211);
  a.EmitByte(0x33);  // at the END offset: counted, not stored
  EXPECT_EQ(3, a.Pass.Position);
  EXPECT_EQ(Bytes({0x11, 0x22}), a.Program->OutputStream.Bytes());
  // Once a section is current, bytes go to its own Data, and EndOffset does not limit them.
  a.Pass.CurrentSection = a.FindOrAddSection(".text");
  a.EmitByte(0x44);
  EXPECT_EQ(Bytes({0x44}), a.Pass.CurrentSection->Data.Bytes());
}

TEST(Assembler, SectionsAndSegmentsKeepAppendOrder) {
  TAssembler a;
  TAssemblerSection* text = a.FindOrAddSection(".text");
  TAssemblerSection* data = a.FindOrAddSection(".data");
  EXPECT_EQ(text, a.FindOrAddSection(".text"));
  EXPECT_NE(text, a.FindOrAddSection(".TEXT"));  // exact comparison
  // The three sections are .text, .data and .TEXT, since names are compared case-sensitively.
  EXPECT_EQ(3, a.SectionCount());
  // Section indexes count from 0 in append order; null gives -1.
  EXPECT_EQ(1, a.SectionIndex(data));
  EXPECT_EQ(-1, a.SectionIndex(nullptr));
  EXPECT_EQ(text, a.Program->FirstSection);
  EXPECT_EQ(data, text->Next);
  EXPECT_EQ(text, data->Previous);
  text->Data.Write("ab", 2);
  text->Position = 2;
  // ResetSections empties each section's data and position but keeps the list and its pointers.
  a.ResetSections();
  EXPECT_EQ(0u, text->Data.Size());
  EXPECT_EQ(0, text->Position);
  TAssemblerSegment* s1 = a.FindOrAddSegment("CODE");
  a.FindOrAddSegment("DATA");
  EXPECT_EQ(s1, a.FindOrAddSegment("CODE"));
  EXPECT_EQ("DATA", a.Program->LastSegment->Name);

  // New items are appended at the tail with the defaults -1, -1 and 255 checked below; fixups form
  // their own list in the same way.
  TCodeItem* first = a.NewItem();
  TCodeItem* second = a.NewItem();
  EXPECT_EQ(first, a.Program->FirstItem);
  EXPECT_EQ(second, a.Program->LastItem);
  EXPECT_EQ(second, first->Next);
  EXPECT_EQ(-1, second->SymbolIndex);
  EXPECT_EQ(-1, second->RoundingCode);
  EXPECT_EQ(255, second->BroadcastOperand);
  TAssemblerFixup* f1 = a.NewFixup();
  TAssemblerFixup* f2 = a.NewFixup();
  EXPECT_EQ(f1, a.Program->FirstFixup);
  EXPECT_EQ(f2, f1->Next);
}

TEST(Assembler, ClearKeepsOptionsAndResetsTheRest) {
  TAssembler a;
  a.Options.Target = kTargetTRI32;
  a.Options.OptimizeLevel = 0;
  a.Options.StackSize = 5;
  a.Place.Line = 40;
  a.Place.Column = 7;
  a.Place.FileIndex = 2;
  a.Program->FileNames = {"x"};
  a.Pass.CPULevel = 100;
  a.Pass.Bits = 64;
  a.Pass.EndOffset = 9;
  a.Run.Counter = 3;
  a.MakeError(kErrorInvalidOpcode);
  a.MakeWarning("w");
  a.Program->UserSymbols.AddSymbol("A", "a");
  // A user symbol in both the symbol list and its tree, so Clear is seen to empty both.
  a.Program->UserSymbolTree->Add("A", kKindUserSymbol, true, 0);
  a.FindOrAddSection(".text");
  a.NewItem();
  a.Run.WritePass = true;
  a.EmitByte(1);
  a.Clear();
  EXPECT_EQ(kTargetTRI32, a.Options.Target);
  EXPECT_EQ(0, a.Options.OptimizeLevel);
  EXPECT_EQ(5, a.Options.StackSize);
  EXPECT_EQ(1, a.Place.Line);
  EXPECT_EQ(0, a.Place.Column);
  EXPECT_EQ(0, a.Place.FileIndex);
  EXPECT_TRUE(a.Program->FileNames.empty());
  EXPECT_EQ(111, a.Pass.CPULevel);
  EXPECT_EQ(32, a.Pass.Bits);
  EXPECT_EQ(-1, a.Pass.EndOffset);
  EXPECT_EQ(0, a.Run.Counter);
  EXPECT_FALSE(a.Messages.HasError);
  EXPECT_FALSE(a.Messages.HasWarnings);
  EXPECT_TRUE(a.Messages.FirstError.empty());
  EXPECT_EQ(0, a.Program->UserSymbols.Count());
  uint8_t kind;
  int32_t index;
  EXPECT_FALSE(a.Program->UserSymbolTree->Find("A", kind, index));
  // The built-in keyword tree survives Clear; only user symbols are dropped.
  EXPECT_TRUE(a.KeywordTree.Find("MOV", kind, index));
  EXPECT_EQ(nullptr, a.Program->FirstSection);
  EXPECT_EQ(nullptr, a.Program->FirstItem);
  EXPECT_EQ(0u, a.Program->OutputStream.Size());
  EXPECT_EQ(0, a.Pass.Position);
  a.MakeError(kErrorInvalidModRM);
  EXPECT_EQ("Error(unknown)[?](1,0): Invalid mod/rm\r\n", a.Messages.FirstError);
}

}  // namespace
}  // namespace morvandelisk
