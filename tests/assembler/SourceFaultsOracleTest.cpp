// Sources with a fault in them against nasm: a mistyped register or symbol,
// a value too wide for its field, an O64 row, conflicting decorators, an
// unclosed comment. Each ends with an error, or assembles to nasm's bytes
// with a warning that says what was cut; none succeeds in silence with
// other bytes than nasm's.
#include "BackendTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace morvandelisk {
namespace {

using testing::Hex;
using testing::RunCommand;

struct TNasmRun {
  bool Ok = false;
  bool Warned = false;
  std::string Hex;
  std::string Output;
};

// nasm -f bin on the lines in a mode; the bytes as hex.
TNasmRun Nasm(const std::string& lines, int bits) {
  static int counter = 0;
  const std::string base = testing::ScratchDir() + "/fault" + std::to_string(counter++);
  std::ofstream(base + ".asm") << "bits " << bits << "\n" << lines << "\n";
  TNasmRun run;
  run.Ok = RunCommand("nasm -f bin -o " + base + ".bin " + base + ".asm", &run.Output);
  run.Warned = run.Output.find("warning") != std::string::npos;
  if (run.Ok) run.Hex = Hex(testsupport::ReadFileBytes(base + ".bin"));
  return run;
}

testing::TAssembled Ours(const std::string& lines, int bits, uint8_t target = kTargetBIN) {
  return testing::Assemble(".bits(" + std::to_string(bits) + ")\n" + lines + "\n", target, bits);
}

bool HaveNasm() { return testing::HaveTool("nasm"); }

// What both sides must do with a line.
enum class TOutcome {
  BothRefuse,   // nasm fails; we fail with Message
  SameBytes,    // nasm succeeds; so do we, with its bytes and no warning
  Warned,       // nasm succeeds with a warning; we write its bytes and warn with Message
  WarnedHere,   // nasm succeeds, warned or not; we write its bytes and warn with Message
  RefusedHere,  // nasm succeeds (its bytes are not what the line says); we fail with Message
};

struct TCase {
  int Bits;
  const char* Lines;
  TOutcome Outcome;
  const char* Message;              // part of our error or warning
  const char* NasmLines = nullptr;  // nasm's spelling of Lines, where it differs
};

void Check(const TCase& c) {
  SCOPED_TRACE(std::to_string(c.Bits) + ": " + c.Lines);
  const TNasmRun nasm = Nasm(c.NasmLines != nullptr ? c.NasmLines : c.Lines, c.Bits);
  const testing::TAssembled ours = Ours(c.Lines, c.Bits);
  switch (c.Outcome) {
    case TOutcome::WarnedHere:
      ASSERT_TRUE(nasm.Ok) << nasm.Output;
      ASSERT_TRUE(ours.Ok) << ours.Error;
      EXPECT_EQ(Hex(ours.Bytes), nasm.Hex);
      EXPECT_NE(ours.Warnings.find(c.Message), std::string::npos) << ours.Warnings;
      break;
    case TOutcome::RefusedHere:
      EXPECT_TRUE(nasm.Ok) << nasm.Output;
      EXPECT_FALSE(ours.Ok) << Hex(ours.Bytes);
      EXPECT_NE(ours.Error.find(c.Message), std::string::npos) << ours.Error;
      break;
    case TOutcome::BothRefuse:
      EXPECT_FALSE(nasm.Ok) << nasm.Hex;
      EXPECT_FALSE(ours.Ok) << Hex(ours.Bytes);
      EXPECT_NE(ours.Error.find(c.Message), std::string::npos) << ours.Error;
      break;
    case TOutcome::SameBytes:
      ASSERT_TRUE(nasm.Ok) << nasm.Output;
      ASSERT_TRUE(ours.Ok) << ours.Error;
      EXPECT_EQ(Hex(ours.Bytes), nasm.Hex);
      EXPECT_EQ(ours.Warnings, "");
      break;
    case TOutcome::Warned:
      ASSERT_TRUE(nasm.Ok) << nasm.Output;
      EXPECT_TRUE(nasm.Warned) << nasm.Output;
      ASSERT_TRUE(ours.Ok) << ours.Error;
      EXPECT_EQ(Hex(ours.Bytes), nasm.Hex);
      EXPECT_NE(ours.Warnings.find(c.Message), std::string::npos) << ours.Warnings;
      break;
  }
}

// A name never defined, in every place an operand or a data item can hold
// it: a typo for a register once gave the address without that register
// (8B 03 for [ebx+exc*4]) and a zero in data, with success.
TEST(SourceFaultsOracle, AnUndefinedSymbolIsRefusedWhereverItStands) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const char* const lines[] = {
      "mov eax, [ebx+exc*4]", "mov eax, [ebx+nope]", "lea eax, [nope+ebx*2]", "mov eax, [ebx-nope]",
      "mov eax, [nope]",      "mov eax, [ebx+nope+4]", "mov eax, nope",       "add ecx, nope",
      "jmp nope",             "call nope",             "push nope",           "db nope",
      "dw nope - 2",          "dd nope",               "dd 1, nope",          "dq nope",
      "x equ nope\nmov eax, x", "times 2 db nope",
  };
  for (const int bits : {32, 64})
    for (const char* line : lines) Check({bits, line, TOutcome::BothRefuse, "Symbol not found: "});
}

// The message names the symbol at its own column, in every target's write
// pass, relocatable objects included (where no relocation was written).
// The first error in the order of the text is the one reported, whichever
// stage finds it (a name no statement defines is found before the passes,
// an encoding error by them), with every warning before it: at the lines
// nasm names.
TEST(SourceFaultsOracle, TheFirstErrorOfTheTextComesWithTheWarningsBeforeIt) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const char* sources[] = {
      "db 300\npush rax\ndb nope",
      "push rax\ndb nope",
      "db 300\ndw 70000\npush rax\ndw 70000\ndd nope",
      "db 300\npush rax\nmov eax, nope",
      "db nope\npush rax",
  };
  const auto lineOf = [](const std::string& text, const std::string& kind) {
    const std::size_t at = text.find(": " + kind + ":");
    if (at == std::string::npos) return -1;
    const std::size_t colon = text.rfind(':', at - 1);
    return std::stoi(text.substr(colon + 1, at - colon - 1));
  };
  for (const char* source : sources) {
    const TNasmRun nasm = Nasm(source, 32);
    const testing::TAssembled ours = Ours(source, 32);
    ASSERT_FALSE(nasm.Ok) << source;
    EXPECT_FALSE(ours.Ok) << source;
    const int line = lineOf(nasm.Output, "error");
    EXPECT_NE(std::string::npos, ours.Error.find("(" + std::to_string(line) + ","))
        << source << "\nnasm: " << nasm.Output << "ours: " << ours.Error;
    std::istringstream lines(nasm.Output);
    for (std::string l; std::getline(lines, l);) {
      const int warned = lineOf(l, "warning");
      if (warned < 0 || warned > line) continue;
      EXPECT_NE(std::string::npos, ours.Warnings.find("(" + std::to_string(warned) + ","))
          << source << "\nnasm: " << nasm.Output << "ours: " << ours.Warnings;
    }
  }
}

TEST(SourceFaultsOracle, SymbolNotFoundNamesTheSymbolAtItsColumn) {
  for (const uint8_t target : {kTargetBIN, kTargetELF32, kTargetELF64, kTargetCOFF32, kTargetTRI64}) {
    SCOPED_TRACE(int(target));
    const int bits = target == kTargetELF64 || target == kTargetTRI64 ? 64 : 32;
    // (A "nop" before it would be the first error in an object without sections.)
    const testing::TAssembled r = Ours("\n  mov eax, [ebx+exc*4]", bits, target);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "Error(unknown)[?](3,17): Symbol not found: exc\r\n");
    const testing::TAssembled data = Ours("dd 1, Nope", bits, target);
    EXPECT_EQ(data.Error, "Error(unknown)[?](2,7): Symbol not found: Nope\r\n");
  }
  // A name a sizing pass only tried a form with is defined by the write
  // pass: no message.
  const testing::TAssembled later = Ours("mov eax, [ebx+later]\nlater:", 32);
  EXPECT_TRUE(later.Ok) << later.Error;
  EXPECT_EQ(later.Warnings, "");
}

// Values cut to their field: nasm's bytes, with a warning that says so.
TEST(SourceFaultsOracle, ValuesCutToTheirFieldWarn) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const TCase cases[] = {
      {32, "mov eax, 0x100000000", TOutcome::Warned, "Invalid dword value range (Overhead: 1)"},
      {32, "mov ax, 70000", TOutcome::Warned, "Invalid word value range (Overhead: 4465)"},
      {32, "db 300", TOutcome::Warned, "Invalid byte value range (Overhead: 45)"},
      {32, "dw 0x12345", TOutcome::Warned, "Invalid word value range (Overhead: 9030)"},
      {32, "ret 65536", TOutcome::Warned, "Invalid word value range (Overhead: 1)"},
      {32, "push word 0x10000", TOutcome::Warned, "Byte value is out of bounds"},
      {32, "enter 65536, 0", TOutcome::Warned, "Invalid word value range (Overhead: 1)"},
      {32, "lock rep movsb", TOutcome::Warned, "Instruction is not lockable"},
      // A byte immediate below -128: its bits are another number.
      {32, "mov al, -129", TOutcome::WarnedHere, "Invalid byte value range: -129 is stored as the byte 0x7F (127)"},
      {32, "mov al, -256", TOutcome::WarnedHere, "Invalid byte value range: -256 is stored as the byte 0x00 (0)"},
      {32, "add al, -129", TOutcome::WarnedHere, "Invalid byte value range: -129"},
      {32, "mov byte [eax], -129", TOutcome::WarnedHere, "Invalid byte value range: -129"},
      {64, "add byte [rax], -130", TOutcome::WarnedHere, "Invalid byte value range: -130 is stored as the byte 0x7E"},
      {64, "mov r8b, -129", TOutcome::WarnedHere, "Invalid byte value range: -129"},
      {32, "k equ -200\nmov al, k", TOutcome::WarnedHere, "Invalid byte value range: -200 is stored as the byte 0x38"},
      {32, "mov al, -128\nmov bl, 255", TOutcome::SameBytes, ""},
  };
  for (const TCase& c : cases) Check(c);
  // nasm takes the byte form of the cut value; ours keeps the dword form.
  // Both warn; the instruction is the same.
  const testing::TAssembled imul = Ours("imul eax, ebx, 0x100000000", 32);
  EXPECT_EQ(Hex(imul.Bytes), "69C300000000");
  EXPECT_NE(imul.Warnings.find("Invalid dword value range (Overhead: 1)"), std::string::npos) << imul.Warnings;
}

// O64 is REX.W on every legacy row it reaches (a far return, IRET, SYSRET
// and SYSEXIT return to 64-bit code only with it), none on VEX and EVEX
// rows and on rows that are 64-bit anyway; outside 64-bit code it is
// refused. RETFQ, RETFD and RETFW are RETF with the size. WAIT alone is the
// instruction 9B.
TEST(SourceFaultsOracle, O64AndWaitGiveNasmsBytes) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const TCase cases[] = {
      {64, "o64 retf", TOutcome::SameBytes, ""},
      {64, "o64 retf 8", TOutcome::SameBytes, ""},
      {64, "o64 iret", TOutcome::SameBytes, ""},
      {64, "o64 sysret", TOutcome::SameBytes, ""},
      {64, "o64 sysexit", TOutcome::SameBytes, ""},
      {64, "o64 ret", TOutcome::SameBytes, ""},
      {64, "o64 nop", TOutcome::SameBytes, ""},
      {64, "o64 in al, dx", TOutcome::SameBytes, ""},
      {64, "o64 add rax, 1", TOutcome::SameBytes, ""},
      {64, "o64 push rax\no64 pop rbx", TOutcome::SameBytes, ""},
      {64, "o64 vaddps xmm0, xmm1, xmm2", TOutcome::SameBytes, ""},
      {64, "retfq\nretfq 8\nretfd\nretfw 8", TOutcome::SameBytes, ""},
      {16, "retfd\nretfw", TOutcome::SameBytes, ""},
      {32, "o64 retf", TOutcome::BothRefuse, "64-bit operand size is only supported in 64-bit mode"},
      {32, "retfq", TOutcome::BothRefuse, "64-bit operand size is only supported in 64-bit mode"},
      {16, "o64 nop", TOutcome::BothRefuse, "64-bit operand size is only supported in 64-bit mode"},
      {32, "wait", TOutcome::SameBytes, ""},
      {16, "wait\nnop", TOutcome::SameBytes, ""},
      {64, "lock wait", TOutcome::Warned, "Instruction is not lockable"},
      {32, "wait fninit", TOutcome::SameBytes, ""},
  };
  for (const TCase& c : cases) Check(c);
}

// A second write mask, k0 as a write mask, a second rounding or SAE
// decorator: nasm refuses them; the last one once won here.
TEST(SourceFaultsOracle, ConflictingDecoratorsAreRefused) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const TCase cases[] = {
      {64, "vpaddd zmm0{k1}{k2}, zmm1, zmm2", TOutcome::BothRefuse, "Only one write mask per operand"},
      {64, "vpaddd zmm0{k1}{k1}, zmm1, zmm2", TOutcome::BothRefuse, "Only one write mask per operand"},
      {64, "vpaddd zmm0{k0}, zmm1, zmm2", TOutcome::BothRefuse, "k0 cannot be a write mask"},
      {64, "vpgatherdd zmm0{k0}, [rax+zmm1]", TOutcome::BothRefuse, "k0 cannot be a write mask"},
      {64, "vcmpps k1{k0}, zmm1, zmm2, 0", TOutcome::BothRefuse, "k0 cannot be a write mask"},
      {32, "vaddps zmm0{k1}{k2}, zmm1, zmm2", TOutcome::BothRefuse, "Only one write mask per operand"},
      {64, "vpaddd zmm0{k1}{z}{z}, zmm1, zmm2", TOutcome::SameBytes, ""},
      {64, "vpaddd zmm0{k1}{z}, zmm1, zmm2", TOutcome::SameBytes, ""},
  };
  for (const TCase& c : cases) Check(c);
  // nasm writes rounding as an operand of its own and refuses these forms
  // altogether; ours once took the last decorator.
  for (const char* line : {"vaddps zmm0, zmm1, zmm2{rz-sae}{rd-sae}", "vaddps zmm0, zmm1, zmm2{rn-sae}{sae}",
                           "vaddps zmm0{rn-sae}, zmm1, zmm2{rd-sae}", "vcmpps k1, zmm1, zmm2{sae}{sae}, 0"}) {
    SCOPED_TRACE(line);
    const testing::TAssembled r = Ours(line, 64);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("Only one rounding or SAE decorator per instruction"), std::string::npos) << r.Error;
  }
  EXPECT_TRUE(Ours("vaddps zmm0, zmm1, zmm2{rz-sae}", 64).Ok);
}

// POP CS is the lone byte 0F: taken only where it is an instruction (the
// 8086), refused where it would fuse with the next one (POP CS, NOP ran as
// SETO AL). nasm writes it everywhere with a warning.
TEST(SourceFaultsOracle, PopCsOnlyOnThe8086) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  for (const int bits : {16, 32, 64}) {
    SCOPED_TRACE(bits);
    const TNasmRun nasm = Nasm("pop cs\nnop", bits);
    EXPECT_TRUE(nasm.Warned) << nasm.Output;
    const testing::TAssembled r = Ours("pop cs\nnop", bits);
    EXPECT_FALSE(r.Ok) << Hex(r.Bytes);
    EXPECT_NE(r.Error.find("POP CS exists only on the 8086"), std::string::npos) << r.Error;
  }
  const TNasmRun nasm = Nasm("cpu 8086\npop cs", 16);
  const testing::TAssembled r = Ours(".cpu(8086)\npop cs", 16);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(Hex(r.Bytes), nasm.Hex);
  EXPECT_FALSE(Ours(".cpu(186)\npop cs", 16).Ok);
}

// An unclosed comment and a division by zero keep their designed values
// (the rest of the text is comment; the quotient is 0) and say so once, at
// their place.
TEST(SourceFaultsOracle, UnclosedCommentAndDivisionByZeroWarn) {
  const struct {
    const char* Lines;
    const char* Hex;
    const char* Warnings;
  } cases[] = {
      {"nop\n  /* open\nnop", "90", "Warning(unknown)[?](3,3): Comment \"/*\" not closed: the rest of the text is comment\r\n"},
      {"dd 10 / 0", "00000000", "Warning(unknown)[?](2,1): Division by zero: the quotient is 0\r\n"},
      {"x equ 0\nmov eax, 5 / x", "B800000000",
       "Warning(unknown)[?](3,1): Division by zero: the quotient is 0\r\n"},
      {"mov eax, later / 0\nlater:", "B800000000",
       "Warning(unknown)[?](2,1): Division by zero: the quotient is 0\r\n"},
      {"nop /* closed */\nnop", "9090", ""},
      {"db \"/*\"", "2F2A", ""},
      {"dd 10 / 2", "05000000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lines);
    const testing::TAssembled r = Ours(c.Lines, 32);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Hex(r.Bytes), c.Hex);
    EXPECT_EQ(r.Warnings, c.Warnings);
  }
  if (!HaveNasm()) return;
  EXPECT_FALSE(Nasm("dd 10 / 0", 32).Ok);  // nasm refuses what we warn about
}

// A count below zero repeats nothing and a position behind the current one
// cannot be reached: once both were ignored in silence (a boot sector that
// outgrew its 510 bytes put its signature at 524, with success).
TEST(SourceFaultsOracle, NegativeCountsAreRefused) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  // The boot-sector idiom, on code that outgrew the sector and on code that fits.
  const std::string outgrown = "times 526 nop\ntimes 510-($-$$) db 0\ndw 0xAA55";
  const std::string fits = "times 500 nop\ntimes 510-($-$$) db 0\ndw 0xAA55";
  const TCase cases[] = {
      {16, outgrown.c_str(), TOutcome::BothRefuse, "TIMES count is negative: -16"},
      {16, fits.c_str(), TOutcome::SameBytes, ""},
      {32, "times -1 nop", TOutcome::BothRefuse, "TIMES count is negative: -1"},
      {64, "times 2-3 db 0", TOutcome::BothRefuse, "TIMES count is negative: -1"},
      {32, "x: times x-5 nop", TOutcome::BothRefuse, "TIMES count is negative: -5"},
      {32, "times -0x10000000000000000 nop", TOutcome::RefusedHere, "TIMES count is negative: -18446744073709551616"},
      {32, "times 0 nop\nnop", TOutcome::SameBytes, ""},
      {32, "db -1 dup (0)", TOutcome::BothRefuse, "DUP count is negative: -1"},
      {32, "dw 1, 2-4 dup (7)", TOutcome::BothRefuse, "DUP count is negative: -2"},
      {32, "db 2 dup (1)\ndb 0 dup (1)", TOutcome::SameBytes, ""},
      {32, "resb -1", TOutcome::BothRefuse, "RESB count is negative: -1"},
      {32, "resd 2-4", TOutcome::BothRefuse, "RESD count is negative: -2"},
      {64, "db 1\nresq 1-2", TOutcome::BothRefuse, "RESQ count is negative: -1"},
      {32, "resb 0\nnop", TOutcome::SameBytes, ""},
  };
  for (const TCase& c : cases) Check(c);
  // dd -3 dup (?) reserves; the count is named as a DUP count. A structure
  // member of fewer than no elements would shrink its structure.
  EXPECT_NE(Ours("dd -3 dup (?)", 32).Error.find("DUP count is negative: -3"), std::string::npos);
  EXPECT_EQ(Ours(".struct(s){ a dword(-2) }\ndd s", 32).Error,
            "Error(unknown)[?](2,13): Struct member count is negative: -2\r\n");
  const testing::TAssembled members = Ours(".struct(s){ a dword(0)\n b word(3) }\ndd s, s.b", 32);
  ASSERT_TRUE(members.Ok) << members.Error;
  EXPECT_EQ(Hex(members.Bytes), "0600000000000000");
}

// A file's start and length are whole numbers, as nasm has them: read by a
// float's bits they once gave none of the file, or all of it.
TEST(SourceFaultsOracle, IncbinTakesWholeNumbers) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const std::string file = testing::ScratchDir() + "/six.bin";
  std::ofstream(file, std::ios::binary) << "abcdef";
  const struct {
    const char* Arguments;
    TOutcome Outcome;
    const char* Message;
  } cases[] = {
      {", 2.0", TOutcome::BothRefuse, "INCBIN start must be a whole number, not the float 2.0"},
      {", 0, 2.0", TOutcome::BothRefuse, "INCBIN length must be a whole number, not the float 2.0"},
      {", 1.5, 2", TOutcome::BothRefuse, "INCBIN start must be a whole number, not the float 1.5"},
      {", -1", TOutcome::BothRefuse, "INCBIN start is negative: -1"},
      {"", TOutcome::SameBytes, ""},
      {", 2", TOutcome::SameBytes, ""},
      {", 2, 3", TOutcome::SameBytes, ""},
      {", 1 + 1, 6 / 2", TOutcome::SameBytes, ""},
      {", 9", TOutcome::SameBytes, ""},
  };
  for (const auto& c : cases) {
    const std::string ours = ".incbin(\"" + file + "\"" + c.Arguments + ")";
    const std::string nasm = "incbin \"" + file + "\"" + c.Arguments;
    Check({32, ours.c_str(), c.Outcome, c.Message, nasm.c_str()});
  }
}

// A .org behind the current position: nasm's ORG sets the origin of a flat
// file and has no such position. The first .org of a flat binary is its
// origin here too, unless bytes before it already reach past it.
TEST(SourceFaultsOracle, AnOrgBehindTheCurrentPositionIsRefused) {
  const struct {
    uint8_t Target;
    const char* Lines;
    const char* Result;  // the bytes, or the error line
  } cases[] = {
      {kTargetBIN, "times 0x20 nop\n.org(0x10)\nnop",
       "Error(unknown)[?](3,1): ORG goes back 16 bytes: 0x10 lies below the current position 0x20\r\n"},
      {kTargetBIN, "nop\n.org(0x10)\nnop\n.org(0x8)",
       "Error(unknown)[?](5,1): ORG goes back 10 bytes: 0x8 lies below the current position 0x12\r\n"},
      {kTargetBIN, "nop\n.org(0x10)\nnop\n.org(0x12)\nnop", "909090"},
      {kTargetBIN, "nop\n.org(0x10)\nnop\n.offset(0x13)\nnop", "90909090"},
      {kTargetBIN, "db 1\n.startoffset(0x10)\n.startoffset(0x10)",
       "Error(unknown)[?](4,1): STARTOFFSET goes back 1 byte: 0x10 lies below the current position 0x11\r\n"},
      {kTargetBIN, "nop\n.org(0)",
       "Error(unknown)[?](3,1): ORG goes back 1 byte: 0x0 lies below the current position 0x1\r\n"},
      {kTargetBIN, ".org(-1)",
       "Error(unknown)[?](2,1): ORG goes back 1 byte: -0x1 lies below the current position 0x0\r\n"},
      {kTargetCOM, ".org(0x10)",
       "Error(unknown)[?](2,1): ORG goes back 240 bytes: 0x10 lies below the current position 0x100\r\n"},
      {kTargetCOM, ".org(0x102)\nnop", "669090"},
      {kTargetTRI32, "l:\ntimes 8 nop\n.offset(l)",
       "Error(unknown)[?](4,1): ORG goes back 8 bytes: 0x0 lies below the current position 0x8\r\n"},
      {kTargetTRI32, "times 8 nop\n.offset(l)\nl: nop", "TRI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lines);
    const testing::TAssembled r = Ours(c.Lines, 32, c.Target);
    if (c.Result[0] == 'E') {
      EXPECT_FALSE(r.Ok);
      EXPECT_EQ(r.Error, c.Result);
    } else {
      ASSERT_TRUE(r.Ok) << r.Error;
      if (c.Target != kTargetTRI32) {  // an image: assembled is enough
        EXPECT_EQ(Hex(r.Bytes), c.Result);
      }
    }
  }
  // In a section the position counts from the section's start.
  const testing::TAssembled section =
      Ours(".section(\".text\", 0x60000020) {\ntimes 4 nop\n.org(2)\n}", 32, kTargetCOFF32);
  EXPECT_EQ(section.Error,
            "Error(unknown)[?](4,1): ORG goes back 2 bytes: 0x2 lies below the current position 0x4\r\n");
}

// [rip+8] outside 64-bit code: its ModRM form is an absolute address there.
TEST(SourceFaultsOracle, RipExistsOnlyIn64BitCode) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  for (const int bits : {16, 32})
    for (const char* line : {"mov eax, [rip+8]", "lea eax, [rip]", "mov ax, [rip-8]",
                             "jmp [rip+x]\nx:", "mov eax, [rel rip+8]", "nop\nmov [rip+8], al"})
      Check({bits, line, TOutcome::BothRefuse, "RIP-relative addressing exists only in 64-bit code"});
  const TCase cases[] = {
      {64, "mov eax, [rip+8]", TOutcome::SameBytes, "", "mov eax, [rel $+14]"},
      {64, "lea rax, [rip]", TOutcome::SameBytes, "", "lea rax, [rel $+7]"},
  };
  for (const TCase& c : cases) Check(c);
}

// The 32-bit fields that 64-bit code widens with their sign. Displacements
// keep nasm's bytes and say what the processor adds; the immediate forms
// are as the help page tells: the dword ones refuse a bit pattern, the byte
// ones keep nasm's byte and say what it stands for.
TEST(SourceFaultsOracle, SignExtendedFieldsSaySo) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const TCase cases[] = {
      {64, "mov dword [0xFEE000B0], 0", TOutcome::Warned,
       "Displacement 0xFEE000B0 is sign-extended by 64-bit addressing, to the address 0xFFFFFFFFFEE000B0 (a32 gives a "
       "32-bit address)"},
      {64, "mov eax, [rbx+0xFFFFFFFF]", TOutcome::Warned,
       "Displacement 0xFFFFFFFF is sign-extended by 64-bit addressing: the processor adds -0x1"},
      {64, "mov eax, [rbx+0xFFFFFF80]", TOutcome::Warned, "the processor adds -0x80"},
      {64, "mov eax, [r13+0xFFFFFFF0]", TOutcome::Warned, "the processor adds -0x10"},
      {64, "mov eax, [rbx+rcx*4+0xFFFFFFF0]", TOutcome::Warned, "the processor adds -0x10"},
      {64, "lea rax, [rcx*8+0x80000000]", TOutcome::Warned, "the processor adds -0x80000000"},
      {64, "lea rax, [0x80000000]", TOutcome::Warned, "to the address 0xFFFFFFFF80000000"},
      {64, "mov eax, [rbx-0x80000001]", TOutcome::Warned,
       "Displacement -0x80000001 does not fit 32 bits: 64-bit addressing sign-extends its low 32 bits: the processor "
       "adds 0x7FFFFFFF"},
      {64, "mov eax, [rbx+0x100000000]", TOutcome::WarnedHere, "the processor adds 0x0"},
      {64, "vmovaps zmm0, [rax+0xFFFFFFC0]", TOutcome::WarnedHere, "the processor adds -0x40"},
      {64, "times 2 inc dword [rsi+0xFFFFFFFE]", TOutcome::Warned, "the processor adds -0x2"},
      {64, "mov eax, [rbx+0x7FFFFFFF]\nmov eax, [rbx-0x80000000]", TOutcome::SameBytes, ""},
      {64, "a32 mov dword [0xFEE000B0], 0", TOutcome::SameBytes, ""},
      {64, "mov eax, [ebx+0x7FFFFFFF]", TOutcome::SameBytes, ""},
      {64, "mov eax, [qword 0xFEE000B0]", TOutcome::SameBytes, ""},
      {64, "and rax, 0xFFFFFFFF", TOutcome::Warned,
       "Byte value is out of bounds: 0xFFFFFFFF is stored as the byte 0xFF, which the processor sign-extends to -0x1"},
      {64, "push 0xFFFFFFFF", TOutcome::Warned, "0xFFFFFFFF is stored as the byte 0xFF"},
      {64, "cmp rax, 0xFFFFFF80", TOutcome::Warned,
       "0xFFFFFF80 is stored as the byte 0x80, which the processor sign-extends to -0x80"},
      {64, "imul rax, rbx, 0xFFFFFFFF", TOutcome::Warned, "Byte value is out of bounds: 0xFFFFFFFF"},
      {32, "push word 0x10000", TOutcome::Warned,
       "0x10000 is stored as the byte 0x00, which the processor sign-extends to 0x0"},
      {32, "and eax, 0xFFFFFFFF\nadd ax, 0xFFFF", TOutcome::SameBytes, ""},
      {64, "and rax, 0xFFFFFF00", TOutcome::RefusedHere,
       "Signed dword value is ouf of bounds: 0xFFFFFF00 (the processor sign-extends these 32 bits; -0x100 has them)"},
      {64, "mov qword [rax], 0x80000000", TOutcome::RefusedHere, "ouf of bounds: 0x80000000 (the processor"},
      {64, "add rax, 0xFFFFFFFFFFFFFFFF", TOutcome::RefusedHere, "ouf of bounds: 0xFFFFFFFFFFFFFFFF"},
      {64, "and rax, -0x100\nmov qword [rax], -1", TOutcome::SameBytes, ""},
  };
  for (const TCase& c : cases) Check(c);
}

// A name defined from itself once gave a number that counted the passes
// (count = count + 1 twice gave 8, x equ x + 1 gave 5).
TEST(SourceFaultsOracle, NamesDefinedFromThemselvesAreRefused) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const TCase cases[] = {
      {32, "x equ x + 1\ndd x", TOutcome::BothRefuse, "Circular definition: x refers to itself"},
      {32, "a equ b + 1\nb equ a\ndd a", TOutcome::BothRefuse, "Circular definition: b refers to itself"},
      // nasm finds the one value that solves the three (2); a definition that
      // needs solving is no constant here.
      {32, "a equ b\nb equ c * 2\nc equ a - 1\ndd a", TOutcome::RefusedHere,
       "Circular definition: c refers to itself through b"},
      {32, ".define(D) D+1\ndd D", TOutcome::BothRefuse, "Circular definition: D refers to itself",
       "%assign D D+1\ndd D"},
      {32, "count = count + 1\ncount = count + 1\ndd count", TOutcome::BothRefuse, "Symbol not found: count",
       "%assign count count+1\n%assign count count+1\ndd count"},
      {32, "dd y\ny = 3", TOutcome::RefusedHere, "Symbol not found: y", "dd y\ny equ 3"},
      {32, "y = 1\ny = y + 1\ndd y", TOutcome::SameBytes, "", "%assign y 1\n%assign y y+1\ndd y"},
      {32, "x equ 5\nx equ x + 1\ndd x", TOutcome::BothRefuse, "Symbol already defined: x"},
      {32, "dd a\na equ b + 1\nb equ 3", TOutcome::SameBytes, ""},
  };
  for (const TCase& c : cases) Check(c);
}

// Variables in the passes: each pass reads what its own assignments gave,
// so no value depends on how many passes run.
TEST(SourceFaultsOracle, VariablesHoldTheValuesOfTheirOwnPass) {
  const struct {
    const char* Lines;
    const char* Result;  // the bytes, or the error line
  } cases[] = {
      {"n = 0\n.repeat(3) { n = n + 1 }\ndb n", "03"},
      {"i = 0\n!repeat(3) { db i\ni = i + 1 }", "000102"},
      {"!set x = 1\nx = x + 1\ndb x\njmp l\nl:", "02EB00"},  // !SET holds from the start of every pass
      {"a: n = b - a\ntimes n nop\nb:\ndb n", "00"},         // settles: the count reads this pass's label
      {"nop\ny = y", "Error(unknown)[?](3,5): Symbol not found: y\r\n"},
      {"db v\nv = 1\nv = v + 1", "Error(unknown)[?](2,4): Symbol not found: v\r\n"},
      {".if(0) { z = 1 }\ndb z", "Error(unknown)[?](3,4): Symbol not found: z\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lines);
    for (const int passes : {-1, 6}) {
      auto a = std::make_unique<TAssembler>();
      a->Options.Target = kTargetBIN;
      a->Options.PassCountOverride = passes;
      a->Parse(std::string(".bits(32)\n") + c.Lines + "\n");
      TMemoryStream out;
      const bool ok = a->SaveToStream(out);
      if (c.Result[0] == 'E') {
        EXPECT_FALSE(ok);
        EXPECT_EQ(a->Messages.FirstError, c.Result);
      } else {
        ASSERT_TRUE(ok) << a->Messages.FirstError;
        EXPECT_EQ(Hex(out.Bytes()), c.Result);
      }
    }
  }
}

// An undefined name that the arithmetic folds away is looked up all the
// same: a misspelt name never assembles as something else.
TEST(SourceFaultsOracle, UndefinedNamesAreFoundWhereFoldingDropsThem) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const char* const lines[] = {
      "mov eax, [ebx+nope*0]",
      "mov eax, [nope+ebx-nope]",
      "dd 0*nope",
      "dd nope & 0",
      "dd nope - nope",
      "times 0*nope nop",
      "dd 1 ? 5 : nope",
      "dd 0 ? nope : 5",
      "dd 0 && nope",
      "dd 1 || nope",
      "x equ nope*0",
      "mov eax, 0*nope",
      "l: dd l > 0 ? 5 : nope",
      "l: dd l || nope",
      "db nope*0 dup (1)",
      "resb nope & 0",
  };
  for (const int bits : {32, 64})
    for (const char* line : lines) Check({bits, line, TOutcome::BothRefuse, "Symbol not found: nope"});
  Check({32, "mov eax, [ebx + exc - exc]", TOutcome::BothRefuse, "Symbol not found: exc"});
  Check({32, "!if (nope) { nop }", TOutcome::BothRefuse, "Symbol not found: nope", "%if nope\nnop\n%endif"});
  // Names defined later fold away without a word; the message names the
  // first place the name stood.
  EXPECT_TRUE(Ours("dd 0*later\nlater:", 32).Ok);
  // A condition that asks whether a name is defined guards its use.
  const testing::TAssembled guarded = Ours("dd __defined__(nope) ? nope : 7", 32);
  ASSERT_TRUE(guarded.Ok) << guarded.Error;
  EXPECT_EQ(Hex(guarded.Bytes), "07000000");
  EXPECT_TRUE(Ours("x equ later - later\ndd x\nlater:", 32).Ok);
  EXPECT_EQ(Ours("nop\n  dd 0*nope, nope & 0", 32).Error, "Error(unknown)[?](3,8): Symbol not found: nope\r\n");
  EXPECT_EQ(Ours("x equ 2 + nope*0\nmov eax, x", 32).Error, "Error(unknown)[?](2,11): Symbol not found: nope\r\n");
  EXPECT_EQ(Ours("x equ 2 + y\nmov eax, x", 32).Error, "Error(unknown)[?](2,11): Symbol not found: y\r\n");
}

// Registers, prefixes, brackets and instructions that have no meaning in
// the mode or place they stand are refused and named.
TEST(SourceFaultsOracle, MeaninglessFormsAreRefusedByName) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const TCase cases[] = {
      {32, "mov cr8, eax\nmov eax, cr8", TOutcome::SameBytes, ""},  // LOCK stands for REX.R, as in nasm
      {16, "mov cr8, eax", TOutcome::SameBytes, ""},
      {32, ".cpu(686)\nmov cr8, eax", TOutcome::BothRefuse,
       "cr8 exists only in 64-bit code (32-bit code reaches it through LOCK from .cpu(x64) on)",
       "cpu 686\nmov cr8, eax"},
      {32, "mov dr8, eax", TOutcome::BothRefuse, "dr8 exists only in 64-bit code"},
      {32, "mov eax, r8d", TOutcome::BothRefuse, "r8d exists only in 64-bit code"},
      {16, "movaps xmm9, xmm0", TOutcome::BothRefuse, "xmm9 exists only in 64-bit code"},
      {32, "mov eax, [rax]", TOutcome::BothRefuse, "rax exists only in 64-bit code"},
      {32, "mov eax, [r8d+4]", TOutcome::BothRefuse, "r8d exists only in 64-bit code"},
      {32, "swapgs", TOutcome::BothRefuse, "Instruction not supported in 32-bit mode"},
      {16, "pushfq", TOutcome::BothRefuse, "Instruction not supported in 16-bit mode"},
      {32, "popfq", TOutcome::BothRefuse, "Instruction not supported in 32-bit mode"},
      {64, "swapgs\npushfq\npopfq", TOutcome::SameBytes, ""},
      {32, "pushfd\npopfd\nrdtscp", TOutcome::SameBytes, ""},
      {32, "mov eax, [[ebx]]", TOutcome::BothRefuse, "Excess brackets in memory operand"},
      {64, "lea rax, [rbx+[rcx]]", TOutcome::BothRefuse, "Excess brackets in memory operand"},
      {32, "mov eax, dword ptr [ebx]", TOutcome::SameBytes, "", "mov eax, dword [ebx]"},
  };
  for (const TCase& c : cases) Check(c);
  // An EQU that holds brackets, used inside brackets.
  EXPECT_NE(Ours("x equ [ebx]\nmov eax, [x]", 32).Error.find("Excess brackets"), std::string::npos);
  EXPECT_TRUE(Ours("x equ [ebx]\nmov eax, x", 32).Ok);
}

// A float that its format cannot hold becomes infinity or zero, as in
// nasm, and says so (nasm is silent on the zero).
TEST(SourceFaultsOracle, FloatsOutOfTheirFormatsRangeWarn) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const TCase cases[] = {
      {32, "dd 1.0e40", TOutcome::Warned, "Float constant 1.0e40 overflows to infinity in 4 bytes"},
      {32, "dd -1.0e39", TOutcome::Warned, "Float constant 1.0e39 overflows to infinity in 4 bytes"},
      {32, "dq 1.0e400", TOutcome::Warned, "Float constant 1.0e400 overflows to infinity in 8 bytes"},
      {32, "dw 1.0e6", TOutcome::Warned, "Float constant 1.0e6 overflows to infinity in 2 bytes"},
      {32, "dt 1.0e5000", TOutcome::Warned, "Float constant 1.0e5000 overflows to infinity in 10 bytes"},
      {32, "dd 0x1p200", TOutcome::Warned, "Float constant 0x1p200 overflows to infinity in 4 bytes"},
      {32, "dd __float32__(1.0e40)", TOutcome::Warned, "overflows to infinity in 4 bytes"},
      {32, "dd 1.0e-50", TOutcome::WarnedHere, "Float constant 1.0e-50 underflows to zero in 4 bytes"},
      {32, "dd 1.0e-46", TOutcome::WarnedHere, "underflows to zero in 4 bytes"},
      {32, "dq 1.0e-400", TOutcome::WarnedHere, "Float constant 1.0e-400 underflows to zero in 8 bytes"},
      {32, "dd 0x1p-200", TOutcome::WarnedHere, "underflows to zero in 4 bytes"},
      {32, "dd 3.4e38, 1.0e-45, 0.0, -0.0\ndq 1.0e308, 4.9e-324\ndw 65504.0", TOutcome::SameBytes, ""},
  };
  for (const TCase& c : cases) Check(c);
  // A value that overflows on its way into data says so once, in the write
  // pass, at its statement.
  const struct {
    const char* Lines;
    const char* Warnings;
  } ours[] = {
      {"dd __float64__(1.0e300)",
       "Warning(unknown)[?](2,4): Float constant 1.0000000000000001e+300 overflows to infinity in 4 bytes\r\n"},
      // Just past the largest float: infinity by IEEE rounding (nasm writes
      // the bits of a NaN, 7F83A7C6, without a word).
      {"dd 3.5e38", "Warning(unknown)[?](2,4): Float constant 3.5e38 overflows to infinity in 4 bytes\r\n"},
      {"dd 3.0e38 * 10.0",
       "Warning(unknown)[?](2,1): Float result of 3.00000001e+38 * 1.00000000e+01 overflows to infinity in 4 "
       "bytes\r\n"},
      {"times 3 dd 1.0e40", "Warning(unknown)[?](2,12): Float constant 1.0e40 overflows to infinity in 4 bytes\r\n"},
      {"dd 1.0 / 0.0\ndd 1.5", ""},
  };
  for (const auto& c : ours) {
    SCOPED_TRACE(c.Lines);
    const testing::TAssembled r = Ours(c.Lines, 32);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Warnings, c.Warnings);
  }
}

// Each message names the problem at its place: the line and the column
// of the word it is about.
TEST(SourceFaultsOracle, MessagesNameTheProblemAtItsPlace) {
  const struct {
    const char* Lines;
    const char* Error;
  } cases[] = {
      {"mov:", "(2,1): A mnemonic cannot be a label: mov"},
      {"  loop: dec ecx", "(2,3): A mnemonic cannot be a label: loop"},
      {"nop\nLoop :dec ecx", "(3,1): A mnemonic cannot be a label: Loop"},
      {"  lock: nop", "(2,3): A prefix cannot be a label: lock"},
      {"rep movsb\nrep:", "(3,1): A prefix cannot be a label: rep"},
      {"  times: nop", "(2,3): A keyword cannot be a label: times"},
      {"db:", "(2,1): A keyword cannot be a label: db"},
      {"x: nop\n  x: nop", "(3,3): Symbol already defined: x"},
      {"main:\n@l: nop\n @l: nop", "(4,2): Symbol already defined: main@l"},
      {"x equ 1\n  x: nop", "(3,3): Symbol already defined: x"},
      {"x: nop\n.macro(x) nop", "(3,8): Symbol already defined: x"},
      {"x: nop\n.struct(x){}", "(3,9): Symbol already defined: x"},
      {"  x equ x + 1", "(2,3): Circular definition: x refers to itself"},
      {".define(Twice) Twice*2", "(2,9): Circular definition: Twice refers to itself"},
      {"mov eax, [[ebx]]", "(2,10): Excess brackets in memory operand: [[...]] is no double indirection"},
      {"times -1 nop", "(2,1): TIMES count is negative: -1"},
      {"db 1, -2 dup (0)", "(2,7): DUP count is negative: -2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lines);
    const testing::TAssembled r = Ours(c.Lines, 32);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, std::string("Error(unknown)[?]") + c.Error + "\r\n");
  }
}

// Constants that name later constants or labels, through chains of any
// depth: the value of the finished layout, whatever else the source holds
// (they once read as 0, or as an earlier pass's layout, or one short).
TEST(SourceFaultsOracle, ConstantsDefinedLaterGiveNasmsValues) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const char* const lines[] = {
      "dd c1\nc1 equ c2\nc2 equ l\nl: nop",
      "mov eax, [ebx+c1]\nc1 equ c2\nc2 equ l\ntimes 0x100 nop\nl: nop",
      "dd c1\nc1 equ c2\nc2 equ l\njmp x\ntimes 200 nop\nx:\nl: nop",
      "dd c1 - c3\nc1 equ c2 + 4\nc2 equ l\nc3 equ l - 8\njmp x\ntimes 300 nop\nx:\nl: nop",
      "a equ b + 1\nb equ c + 1\nc equ d + 1\nd equ e + 1\ne equ f + 1\nf equ 1\ndd a",
      "jmp x\ntimes 200 nop\nx:\na equ b + 1\nb equ c + 1\nc equ d + 1\nd equ e + 1\ne equ f + 1\nf equ g + 1\n"
      "g equ h + 1\nh equ 1\ndd a",
      "dd a\na equ b + 1\nb equ c + 1\nc equ d + 1\nd equ 1",
  };
  for (const int bits : {32, 64})
    for (const char* line : lines) Check({bits, line, TOutcome::SameBytes, ""});
  // nasm wants a count defined before it; here a later constant serves.
  const testing::TAssembled count = Ours("times a nop\na equ b * 2\nb equ 3", 32);
  ASSERT_TRUE(count.Ok) << count.Error;
  EXPECT_EQ(Hex(count.Bytes), "909090909090");
}

// Sources whose bytes once said something else than the lines: each is
// an error that names the problem, or a warning beside nasm's bytes.
TEST(SourceFaultsOracle, LinesWithoutOneMeaningAreRefused) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const TCase cases[] = {
      {32, "push qword [eax]", TOutcome::BothRefuse, "Instruction not supported in 32-bit mode"},
      {32, "jmp qword [eax]", TOutcome::BothRefuse, "Instruction not supported in 32-bit mode"},
      {16, "push qword 1", TOutcome::BothRefuse, "Instruction not supported in 16-bit mode"},
      {16, "jmp far l\nnop\nl:", TOutcome::BothRefuse, "A far jump or call to one address needs its segment"},
      {32, "!repeat(n) { nop }\nn equ 3", TOutcome::BothRefuse, "Symbol not found: n", "%rep n\nnop\n%endrep\nn equ 3"},
      {32, "!set k = n\ndb k\nn equ 3", TOutcome::BothRefuse, "Symbol not found: n", "%assign k n\ndb k\nn equ 3"},
      {32, "!if(1 || nope) { nop }", TOutcome::BothRefuse, "Symbol not found: nope", "%if 1 || nope\nnop\n%endif"},
      {32, "times 0 dd nope", TOutcome::BothRefuse, "Symbol not found: nope"},
      {32, "n equ 0\ntimes n mov eax, [ebx+exc*4]", TOutcome::BothRefuse, "Symbol not found: exc"},
      {32, ".struct(s){a dword\na word}\ndd s, s.a", TOutcome::BothRefuse, "Symbol already defined: s.a",
       "struc s\n.a resd 1\n.a resw 1\nendstruc\ndd s_size, s.a"},
      {32, "x: nop\nx equ 5\njmp x", TOutcome::BothRefuse, "Symbol already defined: x"},
      {32, "x equ 5\nx equ 6\ndd x", TOutcome::BothRefuse, "Symbol already defined: x"},
      {32, "dd x\nx equ 5\nx equ 6", TOutcome::BothRefuse, "Symbol already defined: x"},
      {32, "x equ 5\ndd x\nx equ 6\ndd x", TOutcome::BothRefuse, "Symbol already defined: x"},
      {32, "x equ l\nx equ m\nl: nop\nm: dd x", TOutcome::BothRefuse, "Symbol already defined: x"},
      {32, "x equ 5\n.define(x) 6\ndd x", TOutcome::BothRefuse, "Symbol already defined: x",
       "x equ 5\nx equ 6\ndd x"},
      {32, ".define(x) 6\nx equ 5\ndd x", TOutcome::BothRefuse, "Symbol already defined: x",
       "x equ 6\nx equ 5\ndd x"},
      {32, "x equ 5\nx equ 5\ndd x", TOutcome::SameBytes, ""},
      {32, "k = 5\n!set k = k+1\ndb k", TOutcome::SameBytes, "", "%assign k 5\n%assign k k+1\ndb k"},
      {32, "!set k = 2\nk = 5\ndb k", TOutcome::SameBytes, "", "%assign k 2\n%assign k 5\ndb k"},
      {32, "k = 1\ndb k\n!set k = k+1\ndb k\nk = k+1\ndb k", TOutcome::SameBytes, "",
       "%assign k 1\ndb k\n%assign k k+1\ndb k\n%assign k k+1\ndb k"},
      {32, "i = 0\n!while(i < 2) { !set i = i + 1\nnop }\ndb i", TOutcome::SameBytes, "",
       "%assign i 0\n%rep 2\n%assign i i+1\nnop\n%endrep\ndb i"},
      {32, "!set k = 2\n!set k = k+1\ndb k", TOutcome::SameBytes, "", "%assign k 2\n%assign k k+1\ndb k"},
      {32, "times 0 x equ 5\ndd x", TOutcome::BothRefuse, "Constant x is defined inside a block the passes decide"},
      {32, ".repeat(0) { x equ 5 }\ndd x", TOutcome::BothRefuse,
       "Constant x is defined inside a block the passes decide", "%rep 0\nx equ 5\n%endrep\ndd x"},
      {32, ".if(__defined__(x)) { int3 } else { x equ 5 }\ndd x", TOutcome::RefusedHere,
       "Constant x is defined inside a block the passes decide", "int3\nx equ 5\ndd x"},
      {32, ".if(0) { int3 } else { x equ 5 }\n!if(1) { y equ 6 }\ndd x, y", TOutcome::SameBytes, "",
       "x equ 5\ny equ 6\ndd x, y"},
      {32, "times 2 l: nop", TOutcome::BothRefuse, "Symbol already defined: l (its statement is assembled more than once)"},
      {32, "nop\n.org(l)\nl: nop\ndd l", TOutcome::BothRefuse,
       "The origin of a flat binary (its first .org) must be a number, not an address: l", "nop\norg l\nl: nop\ndd l"},
      {32, ".macro(M) [ebx+M]\nmov eax, M", TOutcome::BothRefuse, "M is a single-line macro left unexpanded here",
       "%define M [ebx+M]\nmov eax, M"},
      {32, "mov eax, fs:4", TOutcome::RefusedHere, "A segment override needs a memory operand"},
      {64, "mov rax, gs:0x30", TOutcome::RefusedHere, "A segment override needs a memory operand"},
      {32, ".macro(nop) {\nint3\n}\nnop", TOutcome::RefusedHere, "A mnemonic cannot name a multi-line macro: nop",
       "%macro nop 0\nint3\n%endmacro\nnop"},
      {32, ".repeat(-1) { nop }", TOutcome::Warned, "REPEAT count is negative: -1", "%rep -1\nnop\n%endrep"},
      {64, "dq -0x8000000000000001", TOutcome::WarnedHere, "Invalid qword value range"},
  };
  for (const TCase& c : cases) Check(c);
  // Labels and variables whose meaning depends on the pass that reads them.
  EXPECT_NE(Ours(".if(__defined__(x)) { int3 } else { x: nop }\njmp x", 32).Error.find("Label x is not assembled"),
            std::string::npos);
  EXPECT_NE(Ours("x: nop\n.define(x) 2\ndd x", 32).Error.find("Symbol already defined: x"), std::string::npos);
  for (const uint8_t target : {kTargetCOFF32, kTargetELF32}) {
    const std::string in = ".section(\".text\", 0x60000020) {\n";
    EXPECT_NE(Ours(".external(e)\n" + in + "times e nop\n}", 32, target).Error.find("e is an external symbol"),
              std::string::npos);
    EXPECT_NE(Ours(in + "nop\nl: times l nop\n}", 32, target).Error.find("l is a label"), std::string::npos);
    EXPECT_TRUE(Ours(in + "a: nop\nb: times b - a nop\n}", 32, target).Ok);
  }
  // A guard made of a variable holds in every pass.
  const testing::TAssembled guard = Ours(".if(__defined__(G)) { } else { G = 1\nf: nop }\njmp f", 32);
  ASSERT_TRUE(guard.Ok) << guard.Error;
  EXPECT_EQ(Hex(guard.Bytes), "90EBFD");
  const testing::TAssembled branch = Ours(".if(__defined__(y)) { x = 1 } else { y = 1\nx = 2 }\ndd x", 32);
  ASSERT_TRUE(branch.Ok) << branch.Error;
  EXPECT_EQ(Hex(branch.Bytes), "02000000");
}


// A variable holds a number: where a linker or loader places the code, an
// address in it would be written without its relocation (dd x once gave
// the offset alone, and an external nothing at all). Differences of places
// and flat binaries keep the numbers.
TEST(SourceFaultsOracle, VariablesHoldingAnAddressAreRefusedWhereItMoves) {
  for (const uint8_t target : {kTargetCOFF32, kTargetELF32, kTargetCOFF64, kTargetELF64, kTargetTRI64}) {
    SCOPED_TRACE(int(target));
    const int bits = target == kTargetCOFF32 || target == kTargetELF32 ? 32 : 64;
    const bool tri = target == kTargetTRI64;
    auto inSection = [&](const std::string& lines) {
      return tri ? lines : ".section(\".text\", 0x60000020) {\n" + lines + "\n}";
    };
    for (const char* lines :
         {"x = l\ndd x\nl: nop", "l: nop\nx = l\nmov eax, [ebx+x]", "nop\nx = $\nnop\ndd x", "x = l + 4\nl: dd x"}) {
      SCOPED_TRACE(lines);
      const testing::TAssembled r = Ours(inSection(lines), bits, target);
      EXPECT_FALSE(r.Ok) << Hex(r.Bytes);
      EXPECT_NE(r.Error.find("Variable x would hold an address"), std::string::npos) << r.Error;
    }
    if (!tri) {
      const testing::TAssembled external = Ours(".external(e)\n" + inSection("x = e\ndd x"), bits, target);
      EXPECT_NE(external.Error.find("Variable x would hold an address"), std::string::npos) << external.Error;
    }
    const testing::TAssembled difference = Ours(inSection("a: nop\nb: nop\nx = b - a + $ - $$\ndd x"), bits, target);
    EXPECT_TRUE(difference.Ok) << difference.Error;
  }
  const testing::TAssembled flat = Ours(".org(0x7C00)\nx = l\nmov ax, x\nl: nop", 16);
  ASSERT_TRUE(flat.Ok) << flat.Error;
  EXPECT_EQ(Hex(flat.Bytes), "B8037C90");
}

// An external symbol gets its value from a linker or a loader, through a
// table of the output: objects name it in their symbol tables, a code
// image in its fix-up records. A flat binary and an MZ executable have no
// such table (nor a PE image outside its imports): a use there is refused
// at its line, where the origin was once written in its place, and no file
// is written. The outputs that hold it assemble it as before.
TEST(SourceFaultsOracle, ExternalsAreRefusedWhereTheOutputHasNoTableForThem) {
  const struct {
    uint8_t Target;
    const char* Name;
    bool Holds;     // a use of an external
    bool Sections;  // its code lies in sections
  } outputs[] = {
      {kTargetBIN, "BIN", false, false},     {kTargetCOM, "COM", false, false},
      {kTargetMZEXE, "MZEXE", false, false}, {kTargetPE32, "PE32", false, true},
      {kTargetPE64, "PE64", false, true},    {kTargetCOFFDOS, "COFFDOS", true, true},
      {kTargetCOFF32, "COFF32", true, true}, {kTargetCOFF64, "COFF64", true, true},
      {kTargetELF32, "ELF32", true, true},   {kTargetELFX32, "ELFX32", true, true},
      {kTargetELF64, "ELF64", true, true},   {kTargetOMF16, "OMF16", true, true},
      {kTargetOMF32, "OMF32", true, true},   {kTargetTRI32, "TRI32", true, false},
      {kTargetTRI64, "TRI64", true, false},
  };
  ASSERT_EQ(std::size(outputs), 15u);
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.Name);
    const bool pe = o.Target == kTargetPE32 || o.Target == kTargetPE64;
    const bool bare = o.Target == kTargetBIN || o.Target == kTargetCOM || o.Target == kTargetMZEXE;
    const bool wide = o.Target == kTargetCOFF64 || o.Target == kTargetELF64 || o.Target == kTargetTRI64 ||
                      o.Target == kTargetPE64 || o.Target == kTargetELFX32;
    const std::string article = o.Name[0] == 'M' ? "An " : "A ";
    // The use stands on line 7.
    auto source = [&](const std::string& use) {
      std::string lower = o.Name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return ".target(" + lower + ")\n.external(ext)\n.library(\"k.dll\") {\nf = \"F\"\n}\n" +
             (o.Sections ? ".section(\".text\", 0x60000020){" : "") + "\n" + use + "\n" +
             (pe ? ".entrypoint\nret\n" : "") + (o.Sections ? "}\n" : "");
    };
    auto refused = [&](const std::string& use, const std::string& column, const std::string& what) {
      SCOPED_TRACE(use);
      const testing::TAssembled r = testing::Assemble(source(use));
      EXPECT_FALSE(r.Ok);
      EXPECT_TRUE(r.Bytes.empty());
      EXPECT_NE(r.Error.find("(7," + column + "): " + article + o.Name + " output cannot hold the " + what),
                std::string::npos)
          << r.Error;
    };
    if (!o.Holds)
      for (const char* use : {"call ext", "dw ext", "dd ext + 4", "mov eax, ext", "jmp short ext", "dd ext >> 4"})
        refused(use, use[0] == 'd' ? "4" : "1", "external symbol \"ext\"");
    // An import lies on a slot of an image's own import table.
    if (bare) refused("call f", "1", "imported symbol \"f\"");
    // A variable takes a number where the output is placed at its origin,
    // and an external's would be the origin's: its assignment is refused.
    if (bare) {
      refused("x = ext + 2\ncall x", "1", "external symbol \"ext\"");
      refused("x = f\ndd x", "1", "imported symbol \"f\"");
    }
    // What the outputs that hold them take as before; what cancels the
    // symbol is a number everywhere.
    std::vector<std::string> held = {"dd ext - ext", "dd (ext - ext) * 2 + 1"};
    if (bare) held.push_back("x = ext - ext + 1\ndd x");
    if (o.Holds) held.insert(held.end(), {"call ext", wide ? "dq ext + 4" : "dd ext + 4", "mov eax, [ext]"});
    if (!bare) held.push_back("call f");
    for (const std::string& use : held) {
      SCOPED_TRACE(use);
      const testing::TAssembled r = testing::Assemble(source(use));
      EXPECT_TRUE(r.Ok) << r.Error;
      EXPECT_FALSE(r.Bytes.empty());
    }
  }
  // nasm -f bin refuses the same uses, and takes what cancels.
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const char* refused = "A BIN output cannot hold the external symbol \"ext\"";
  const TCase cases[] = {
      {32, ".external(ext)\ncall ext", TOutcome::BothRefuse, refused, "extern ext\ncall ext"},
      {16, ".external(ext)\ndw ext", TOutcome::BothRefuse, refused, "extern ext\ndw ext"},
      {32, ".external(ext)\ndd ext + 4", TOutcome::BothRefuse, refused, "extern ext\ndd ext + 4"},
      {32, ".external(ext)\nmov eax, ext", TOutcome::BothRefuse, refused, "extern ext\nmov eax, ext"},
      {64, ".external(ext)\nmov rax, [rel ext]", TOutcome::BothRefuse, refused, "extern ext\nmov rax, [rel ext]"},
      {16, ".external(ext)\nx = ext\ndw x", TOutcome::BothRefuse, refused, "extern ext\nx equ ext\ndw x"},
      {32, ".external(ext)\ndd ext - ext", TOutcome::SameBytes, "", "extern ext\ndd ext - ext"},
      {32, ".external(ext)\ndd (ext - ext) * 2 + 1", TOutcome::SameBytes, "", "extern ext\ndd (ext - ext) * 2 + 1"},
  };
  for (const TCase& c : cases) Check(c);
}

// "$" in an immediate is an address as a label is: mov r64 keeps its imm64
// form and push or add their full field, as nasm writes them; a difference
// of places is a number and may still shrink.
TEST(SourceFaultsOracle, PositionsInImmediatesTakeTheFormsOfAnAddress) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const TCase cases[] = {
      {64, "mov rax, $", TOutcome::SameBytes, ""},           {64, "nop\nmov rax, $$", TOutcome::SameBytes, ""},
      {64, "mov rcx, $+5", TOutcome::SameBytes, ""},         {64, "e equ $\nmov rax, e", TOutcome::SameBytes, ""},
      {64, "push $", TOutcome::SameBytes, ""},               {64, "add rax, $", TOutcome::SameBytes, ""},
      {32, "add eax, $", TOutcome::SameBytes, ""},           {32, "push $$", TOutcome::SameBytes, ""},
      {16, "add ax, $", TOutcome::SameBytes, ""},            {32, "nop\nadd eax, $-$$", TOutcome::SameBytes, ""},
      {64, "nop\nmov rax, $-$$", TOutcome::SameBytes, ""},
  };
  for (const TCase& c : cases) Check(c);
}

// A "!set" takes effect at its line in the passes too, as nasm's %assign
// does: each use reads the value set before it (every use once read the
// last one), each round of a "!while" its own. In a block the passes decide
// it is refused: the "!" statements after it read it whatever the passes do.
TEST(SourceFaultsOracle, SetTakesEffectAtItsLine) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const TCase cases[] = {
      {32, "!set k = 1\ndb k\n!set k = 2\ndb k", TOutcome::SameBytes, "", "%assign k 1\ndb k\n%assign k 2\ndb k"},
      {32, "!set k = 3\ndb k\n!set k = 1", TOutcome::SameBytes, "", "%assign k 3\ndb k\n%assign k 1"},
      {32, "!set i = 0\n!while(i < 4) {\ndb i*2\n!set i = i + 1\n}", TOutcome::SameBytes, "",
       "%assign i 0\n%rep 4\ndb i*2\n%assign i i+1\n%endrep"},
      {64, "!set i = 0\n!while(i < 3) {\nmov eax, i\ntimes i nop\n!set i = i + 1\n}", TOutcome::SameBytes, "",
       "%assign i 0\n%rep 3\nmov eax, i\ntimes i nop\n%assign i i+1\n%endrep"},
      {32, "!set k = 3\n.repeat(k) { db k }\n!set k = 1", TOutcome::SameBytes, "", "%assign k 3\n%rep k\ndb k\n%endrep"},
      {32, "k = 5\n!set k = k + 1\ndb k", TOutcome::SameBytes, "", "%assign k 6\ndb k"},
  };
  for (const TCase& c : cases) Check(c);
  for (const char* decided : {"!set x = 0\n.if(l) {\n!set x = 9\n}\nl: dd x",
                              "!set x = 0\n.if(Z) {\n!set x = 9\n}\n!if(x == 9) { db 1 }\nZ equ 0"})
    EXPECT_NE(Ours(decided, 32).Error.find("!set x stands in a block the passes decide"), std::string::npos)
        << decided;
  // A macro, like a constant, is defined as the text is read: inside a
  // block the passes decide it would stand whether the block is there or
  // not.
  EXPECT_NE(Ours(".if(l) {\n.macro(mm) { int3 }\n}\nl: mm", 32).Error.find("Macro mm is defined inside a block"),
            std::string::npos);
  EXPECT_NE(Ours(".repeat(2) {\n.macro(M) 3\n}", 32).Error.find("Macro M is defined inside a block"), std::string::npos);
  const testing::TAssembled decided = Ours(".if(1) {\n.macro(mm) { int3 }\n}\nmm", 32);
  ASSERT_TRUE(decided.Ok) << decided.Error;
  EXPECT_EQ(Hex(decided.Bytes), "CC");
  // Reached through a macro's expansion, and for a structure, the same.
  EXPECT_NE(Ours(".macro(def) {\n.macro(mm) { int3 }\n}\n.repeat(0) {\ndef\n}", 32).Error.find("Macro mm is defined"),
            std::string::npos);
  EXPECT_NE(Ours(".repeat(0) {\n.struct(S) {\na dword\n}\n}", 32).Error.find("Structure S is defined inside"),
            std::string::npos);
  // A "!set" in a block the passes repeat would be done once, not per round.
  for (const char* repeated : {"!set x = 0\n.repeat(3) {\n!set x = x + 1\ndb x\n}", "times 3 !set x = x + 1",
                               "!set x = 0\n.macro(bump) {\n!set x = x + 1\n}\n.repeat(3) {\nbump\n}"})
    EXPECT_NE(Ours(repeated, 32).Error.find("!set x stands in a block the passes repeat"), std::string::npos)
        << repeated;
  // __defined__ of a "!set" name counts from its line on.
  const testing::TAssembled defined = Ours("l: db __defined__(k)\n!set k = 1\ndb __defined__(k)\ndb __defined__(j)", 32);
  ASSERT_TRUE(defined.Ok) << defined.Error;
  EXPECT_EQ(Hex(defined.Bytes), "000100");
}

// RIP is a base of its own form: scaled, written twice or as an index its
// register number was RAX's ([rip*2] assembled as [rax+rax]). nasm knows no
// RIP register and refuses every one of these.
TEST(SourceFaultsOracle, RipIsNeverScaledNorAnIndex) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const char* const lines64[] = {
      "mov eax, [rip*2]",        "lea rax, [rip*4]",           "mov eax, [rbx+rip*2]",  "mov eax, [rip+rip]",
      "mov eax, [rip*2+rbx+8]",  "vmovdqu32 zmm0, [rip*2]",    "mov eax, fs:[rbx+rip*2]", "lea rax, [rip-rip*3]",
      "mov eax, [-rip]",         "k equ 2\nmov eax, [rip*k]",  "vaddps zmm0, zmm1, [rip*8]",
      "mov eax, [rip*2-rip*3+rip*3]",
  };
  for (const char* line : lines64) Check({64, line, TOutcome::BothRefuse, "RIP cannot be scaled or be an index"});
  // Outside 64-bit code the same forms name RIP, not the address size.
  for (const char* line : {"lea eax, [rip*2]", "mov eax, [ebx+rip*4]", "mov eax, [rip+rip]"})
    Check({32, line, TOutcome::BothRefuse, "RIP cannot be scaled or be an index"});
  // Under any other operator a register, RIP or not, was walked past as if
  // the operator were not there ([ebx<<1] assembled as [ebx], [~ebx] as
  // [ebx-1]).
  for (const char* line : {"lea rax, [rip<<1]", "lea rax, [2*(rip+rbx)]", "lea rax, [rip/2]", "lea rax, [rip&0]",
                           "lea rax, [rbx*rip]"})
    Check({64, line, TOutcome::BothRefuse, "RIP cannot be scaled or be an index"});
  for (const char* line : {"lea eax, [ebx<<1]", "lea eax, [ebx/2]", "lea eax, [~ebx]", "lea eax, [ebx&3]",
                           "mov eax, [ecx+(ebx>>1)]", "lea eax, [ebx|1]", "lea eax, [eax&0]",
                           "lea eax, [esi+esi>>0]", "lea eax, [ebx+ebx/(1)]", "lea eax, [(ebx+1)*ecx]"})
    Check({32, line, TOutcome::BothRefuse, "An address only adds, subtracts or scales a register by a number"});
  // What folds to a single RIP stays RIP-relative.
  const TCase single[] = {
      {64, "mov eax, [rip+rip-rip+4]", TOutcome::SameBytes, "", "mov eax, [rel $+10]"},
      {64, "lea rax, [rip*1+8]", TOutcome::SameBytes, "", "lea rax, [rel $+15]"},
      {64, "lea rax, [rip+8]", TOutcome::SameBytes, "", "lea rax, [rel $+15]"},
  };
  for (const TCase& c : single) Check(c);
}

// Only general registers address memory, and a vector register only as the
// index of a gather or scatter: any other register was taken by its number
// ([ebx+cr0] assembled as [ebx+eax], mov's [rbx+xmm1*2] as [rbx+rcx*2]).
TEST(SourceFaultsOracle, OnlyGeneralRegistersAddressMemory) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const TCase cases[] = {
      {32, "mov eax, [ebx+cr0]", TOutcome::BothRefuse, "Invalid effective address"},
      {32, "mov eax, [ebx+st0]", TOutcome::BothRefuse, "Invalid effective address"},
      {32, "mov eax, [ebx+es]", TOutcome::BothRefuse, "Invalid effective address"},
      {32, "mov eax, [dr0]", TOutcome::BothRefuse, "Invalid effective address"},
      {64, "mov eax, [rbx+k1*2]", TOutcome::BothRefuse, "Invalid effective address"},
      {64, "mov eax, [rbx+xmm1*2]", TOutcome::BothRefuse, "Invalid effective address"},
      {64, "lea rax, [zmm3]", TOutcome::BothRefuse, "Invalid effective address"},
      {64, "mov eax, [bnd0]", TOutcome::BothRefuse, "Invalid effective address"},
      {64, "mov eax, [rbx+mm0]", TOutcome::BothRefuse, "Invalid effective address"},
      {64, "vgatherdps xmm0, [xmm3+xmm1*4], xmm2", TOutcome::BothRefuse, "Invalid effective address"},
      {64, "vpgatherdd zmm0{k1}, [k2+zmm1*4]", TOutcome::BothRefuse, "Invalid effective address"},
      // The forms that stay.
      {64, "vgatherdps xmm0, [rax+xmm1*4], xmm2", TOutcome::SameBytes, ""},
      {64, "vpgatherdd zmm0{k1}, [r13+zmm31*8+0x40]", TOutcome::SameBytes, ""},
      {16, "mov ax, [bp+di+4]", TOutcome::SameBytes, ""},
      {64, "mov eax, [r12d+r8d*4]", TOutcome::SameBytes, ""},
  };
  for (const TCase& c : cases) Check(c);
}

// An .if whose condition names a constant defined further down is decided
// by the passes: a constant, define or !set inside it once stood whether
// the branch was taken or not (dd K gave 1 under a false condition). nasm's
// %if refuses such a condition outright.
TEST(SourceFaultsOracle, ABlockOnALaterConstantIsDecidedByThePasses) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const char* constant = "Constant K is defined inside a block the passes decide";
  const TCase cases[] = {
      {32, ".if(Z) { K equ 1 }\ndd K\nZ equ 0", TOutcome::BothRefuse, constant,
       "%if Z\nK equ 1\n%endif\ndd K\nZ equ 0"},
      // Both branches: the rule, not "already defined".
      {32, ".if(Z) { K equ 1 } else { K equ 2 }\ndd K\nZ equ 0", TOutcome::BothRefuse, constant,
       "%if Z\nK equ 1\n%else\nK equ 2\n%endif\ndd K\nZ equ 0"},
      {64, ".if(Z + 1) {\nnop\n} else {\nK equ 2\n}\ndd K\nZ equ 0", TOutcome::BothRefuse, constant,
       "%if Z + 1\nnop\n%else\nK equ 2\n%endif\ndd K\nZ equ 0"},
      {32, ".if(Z) { .define(K) 1 }\ndd K\nZ equ 0", TOutcome::BothRefuse, constant,
       "%if Z\n%define K 1\n%endif\ndd K\nZ equ 0"},
      {32, "!set K = 0\n.if(Z) { !set K = 1 }\ndb K\nZ equ 0", TOutcome::BothRefuse,
       "!set K stands in a block the passes decide", "%assign K 0\n%if Z\n%assign K 1\n%endif\ndb K\nZ equ 0"},
      {32, "!set K = 0\n.if(lbl) { !set K = 1 }\nlbl: db K", TOutcome::BothRefuse,
       "!set K stands in a block the passes decide", "%assign K 0\n%if lbl\n%assign K 1\n%endif\nlbl: db K"},
      // Known when the line is read: decided then, only the branch taken is read.
      {32, "Z equ 0\n.if(Z) { K equ 1 } else { K equ 2 }\ndd K", TOutcome::SameBytes, "",
       "%assign Z 0\n%if Z\nK equ 1\n%else\nK equ 2\n%endif\ndd K"},
  };
  for (const TCase& c : cases) Check(c);
}

// A !set name read before its first !set is not defined there, as nasm's
// %assign: it once took the last value set (db A before two !sets gave 02).
TEST(SourceFaultsOracle, ASetNameReadBeforeItsFirstSetIsNotFound) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const TCase cases[] = {
      {32, "db A\n!set A = 1\n!set A = 2\ndb A", TOutcome::BothRefuse, "Symbol not found: A",
       "db A\n%assign A 1\n%assign A 2\ndb A"},
      {32, "mov eax, A\n!set A = 1", TOutcome::BothRefuse, "Symbol not found: A", "mov eax, A\n%assign A 1"},
      {64, "nop\npush Count\n!set Count = 3\npush Count", TOutcome::BothRefuse, "Symbol not found: Count",
       "nop\npush Count\n%assign Count 3\npush Count"},
      {32, "times A nop\n!set A = 1", TOutcome::BothRefuse, "Symbol not found: A", "times A nop\n%assign A 1"},
      {32, ".if(A) { nop }\n!set A = 1", TOutcome::BothRefuse, "Symbol not found: A",
       "%if A\nnop\n%endif\n%assign A 1"},
      {32, "!set A = 1\ndb A\n!set A = 2\ndb A", TOutcome::SameBytes, "", "%assign A 1\ndb A\n%assign A 2\ndb A"},
  };
  for (const TCase& c : cases) Check(c);
  const testing::TAssembled defined = Ours("db __defined__(A)\n!set A = 1\ndb __defined__(A), A", 32);
  ASSERT_TRUE(defined.Ok) << defined.Error;
  EXPECT_EQ(Hex(defined.Bytes), "000101");
}

// The warnings before the first error are reported with it, in the order
// of the text, as nasm reports them: a value the writer cuts is found only
// after the passes, which an error used to stop. Those of lines after the
// error are not.
TEST(SourceFaultsOracle, WarningsBeforeAnErrorAreReported) {
  const struct {
    int Bits;
    const char* Lines;
    const char* Error;     // part of it
    const char* Warnings;  // ours, whole
    bool NasmWarns;        // nasm has the same form and warns before its error
  } cases[] = {
      // A misspelt register two lines below, found in the write pass.
      {32, "mov ax, 70000\nnop\nmov ax, bxx", "(4,9): Symbol not found: bxx",
       "Warning(unknown)[?](2,1): Invalid word value range (Overhead: 4465)\r\n", true},
      // An error of a sizing pass; the line after it warns no more.
      {32, "db 300\nmov ax, 70000\ntimes -1 nop\ndb 400", "TIMES count is negative: -1",
       "Warning(unknown)[?](2,4): Invalid byte value range (Overhead: 45)\r\n"
       "Warning(unknown)[?](3,1): Invalid word value range (Overhead: 4465)\r\n",
       true},
      // An error found while the text is read.
      {64, "mov ax, 70000\nlea rax, [rip*2]", "RIP cannot be scaled",
       "Warning(unknown)[?](2,1): Invalid word value range (Overhead: 4465)\r\n", true},
      // A jump to a label after the error still reaches it.
      {32, "jmp later\nmov ax, 70000\nmov eax, [ebx+exc*4]\ndb 999\nlater:", "Symbol not found: exc",
       "Warning(unknown)[?](3,1): Invalid word value range (Overhead: 4465)\r\n", true},
      // Errors found before the passes.
      {32, "db 300\nx equ x + 1\ndd x", "Circular definition",
       "Warning(unknown)[?](2,4): Invalid byte value range (Overhead: 45)\r\n", false},
      {32, "db 300\n.if(Z) { K equ 1 }\nZ equ 0", "Constant K is defined inside",
       "Warning(unknown)[?](2,4): Invalid byte value range (Overhead: 45)\r\n", false},
      // Read-time and write-time warnings in the order of their lines.
      {32, "dd 10 / 0\nmov ax, 70000\ndb 1 / 0\nmov ax, [", "",
       "Warning(unknown)[?](2,1): Division by zero: the quotient is 0\r\n"
       "Warning(unknown)[?](3,1): Invalid word value range (Overhead: 4465)\r\n"
       "Warning(unknown)[?](4,1): Division by zero: the quotient is 0\r\n",
       false},
      // A quote left open: the lines before its own are read, a block it
      // leaves open included.
      {32, "mov ax, 70000\nnop\ndb \"abc\ndb 300", "(4,4): Unterminated string",
       "Warning(unknown)[?](2,1): Invalid word value range (Overhead: 4465)\r\n", false},
      {32, ".if(1) {\ndb 300\ndb 1, \"abc\n}", "(4,7): Unterminated string",
       "Warning(unknown)[?](3,4): Invalid byte value range (Overhead: 45)\r\n", false},
      {32, "nop\nfoo bar\nnop\ndb \"abc", "(3,1): Unknown instruction or directive: foo", "", false},
      // An error the passes find before a line the reader refuses is the
      // first (nasm, which stops after a pass that failed, names only the
      // reader's line there); so is a block left open before the line of
      // an error inside it. A name the unread text might define ends the
      // search at its line.
      {32, "db 300\nnop\ninc rax\nfrobnicate eax\nnop", "(4,1): Invalid operands in non-64-bit mode",
       "Warning(unknown)[?](2,4): Invalid byte value range (Overhead: 45)\r\n", false},
      {32, "db 300\njmp later\npush rax\n.frob\nlater: ret", "(4,1): Instruction not supported in 32-bit mode",
       "Warning(unknown)[?](2,4): Invalid byte value range (Overhead: 45)\r\n", false},
      {32, "db 300\nfrobnicate eax\ninc rax", "(3,1): Unknown instruction or directive: frobnicate",
       "Warning(unknown)[?](2,4): Invalid byte value range (Overhead: 45)\r\n", false},
      {32, "db 300\n.if(1) {\ninc rax\ndb 400", "(3,8): Group expected: the block opened at line 3",
       "Warning(unknown)[?](2,4): Invalid byte value range (Overhead: 45)\r\n", false},
      {32, "db 300\n.target(bin) {\nSTARTOFFSET = 1.5", "(3,14): Target group syntax error: the block opened at line 3",
       "Warning(unknown)[?](2,4): Invalid byte value range (Overhead: 45)\r\n", false},
      {32, "db 300\ndb nope\nfrobnicate eax", "(4,1): Unknown instruction or directive: frobnicate",
       "Warning(unknown)[?](2,4): Invalid byte value range (Overhead: 45)\r\n", false},
      // Nothing before the error: nothing from after it.
      {32, "mov ax, bxx\nmov ax, 70000\ndb 300", "Symbol not found: bxx", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lines);
    const testing::TAssembled r = Ours(c.Lines, c.Bits);
    EXPECT_FALSE(r.Ok) << Hex(r.Bytes);
    EXPECT_NE(r.Error.find(c.Error), std::string::npos) << r.Error;
    EXPECT_EQ(r.Warnings, c.Warnings);
    if (!c.NasmWarns || !HaveNasm()) continue;
    const TNasmRun nasm = Nasm(c.Lines, c.Bits);
    EXPECT_FALSE(nasm.Ok);
    EXPECT_TRUE(nasm.Warned) << nasm.Output;
  }
  // A NUL byte stops the text as an open quote does.
  const testing::TAssembled nul = Ours(std::string("mov ax, 70000\ndb 1\0\ndb 300", 25), 32);
  EXPECT_NE(nul.Error.find("(3,5): Unknown character"), std::string::npos) << nul.Error;
  EXPECT_EQ(nul.Warnings, "Warning(unknown)[?](2,1): Invalid word value range (Overhead: 4465)\r\n");
  // A success lists its warnings in the order of the text too.
  const testing::TAssembled ok = Ours("mov ax, 70000\ndd 10 / 0\ndb 300", 32);
  ASSERT_TRUE(ok.Ok) << ok.Error;
  EXPECT_EQ(ok.Warnings,
            "Warning(unknown)[?](2,1): Invalid word value range (Overhead: 4465)\r\n"
            "Warning(unknown)[?](3,1): Division by zero: the quotient is 0\r\n"
            "Warning(unknown)[?](4,4): Invalid byte value range (Overhead: 45)\r\n");
}

// An error inside a macro's expansion names the use as well as the line in
// the macro, innermost first, as nasm names the use and the definition.
TEST(SourceFaultsOracle, AnErrorInAMacroNamesItsUse) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const char* pad = ".macro(PAD)(n) {\nnop\ntimes n db 0\n}\nPAD 2\nPAD -2\nPAD 1";
  Check({16, pad, TOutcome::BothRefuse,
         "Error(macro)[PAD](3,1): TIMES count is negative: -2 (in PAD used at (unknown)[?](7,1))",
         "%macro PAD 1\nnop\ntimes %1 db 0\n%endmacro\nPAD 2\nPAD -2\nPAD 1"});
  const TNasmRun nasm = Nasm("%macro PAD 1\nnop\ntimes %1 db 0\n%endmacro\nPAD 2\nPAD -2", 16);
  EXPECT_NE(nasm.Output.find(":7: error"), std::string::npos) << nasm.Output;
  const char* nested = ".macro(INNER)(n) {\ndb n\n}\n.macro(WRAP)(n) {\nINNER n\n}\nWRAP 1\nWRAP 999\nWRAP nope";
  const testing::TAssembled r = Ours(nested, 32);
  EXPECT_EQ(r.Error,
            "Error(macro)[INNER](2,4): Symbol not found: nope (in INNER used at (macro)[WRAP](2,1), in WRAP used at "
            "(unknown)[?](10,1))\r\n");
  EXPECT_EQ(r.Warnings,
            "Warning(macro)[INNER](2,4): Invalid byte value range (Overhead: 744) (in INNER used at (macro)[WRAP](2,1), "
            "in WRAP used at (unknown)[?](9,1))\r\n");
}

// A single-line macro short of arguments is expanded as its line is loaded:
// the message named the line before the use (the definition's end here).
TEST(SourceFaultsOracle, AShortDefineUseNamesItsLine) {
  EXPECT_EQ(Ours(".macro(f)(a, b) a+b\nnop\ndb 1, f(1)", 32).Error,
            "Error(unknown)[?](4,7): Macro parameter count doesn't match: f takes 2 arguments, 1 given\r\n");
  EXPECT_EQ(Ours(".macro(f)(a, b) a+b\ndb f(1)", 32).Error,
            "Error(unknown)[?](3,4): Macro parameter count doesn't match: f takes 2 arguments, 1 given\r\n");
}

// A flat binary's origin past the positions an assembly may reach says the
// limit; nasm writes such a file.
TEST(SourceFaultsOracle, AnOriginPastTheLimitSaysTheLimit) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  for (const char* origin : {"0x20000000", "0x10000001"})
    Check({32, (std::string(".org(") + origin + ")\nnop").c_str(), TOutcome::RefusedHere,
           (std::string("Position out of range: the origin ") + origin +
            " lies past the limit of 256 MB (0x10000000)").c_str(),
           (std::string("org ") + origin + "\nnop").c_str()});
}

// The first error with the warnings of the lines before it, as nasm
// reports them, also where a later line has an error of its own that stops
// the passes before the writer would give those warnings.
TEST(SourceFaultsOracle, TheFirstErrorComesWithTheWarningsBeforeIt) {
  if (!HaveNasm()) GTEST_SKIP() << "nasm missing";
  const char* const sources[] = {
      "db 300\ndb nope\npush rax",
      "dw 70000\nmov eax, nope\npush rax",
      "db 300\ndw 70000\npush rax\ndb 400",
  };
  for (const char* lines : sources) {
    SCOPED_TRACE(lines);
    const TNasmRun nasm = Nasm(lines, 32);
    ASSERT_FALSE(nasm.Ok);
    // nasm's first error line and the lines it warned on before it.
    const std::size_t error = nasm.Output.find(": error:");
    ASSERT_NE(error, std::string::npos) << nasm.Output;
    const std::size_t lineEnd = nasm.Output.rfind(':', error - 1);
    const std::string errorLine = nasm.Output.substr(lineEnd + 1, error - lineEnd - 1);
    const testing::TAssembled ours = Ours(lines, 32);
    ASSERT_FALSE(ours.Ok);
    EXPECT_NE(ours.Error.find("(" + errorLine + ","), std::string::npos) << nasm.Output << ours.Error;
    std::size_t at = 0;
    int warned = 0;
    while ((at = nasm.Output.find(": warning:", at)) != std::string::npos && at < error) {
      const std::size_t start = nasm.Output.rfind(':', at - 1);
      const std::string line = nasm.Output.substr(start + 1, at - start - 1);
      EXPECT_NE(ours.Warnings.find("(" + line + ","), std::string::npos) << nasm.Output << ours.Warnings;
      ++at;
      ++warned;
    }
    EXPECT_GT(warned, 0) << nasm.Output;
  }
}

}  // namespace
}  // namespace morvandelisk
