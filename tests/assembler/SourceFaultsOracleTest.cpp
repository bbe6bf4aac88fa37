// Sources with a fault in them against nasm: a mistyped register or symbol,
// a value too wide for its field, an O64 row, conflicting decorators, an
// unclosed comment. Each ends with an error, or assembles to nasm's bytes
// with a warning that says what was cut; none succeeds in silence with
// other bytes than nasm's.
#include "BackendTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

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
  BothRefuse,  // nasm fails; we fail with Message
  SameBytes,   // nasm succeeds; so do we, with its bytes and no warning
  Warned,      // nasm succeeds with a warning; we write its bytes and warn with Message
};

struct TCase {
  int Bits;
  const char* Lines;
  TOutcome Outcome;
  const char* Message;  // part of our error or warning
};

void Check(const TCase& c) {
  SCOPED_TRACE(std::to_string(c.Bits) + ": " + c.Lines);
  const TNasmRun nasm = Nasm(c.Lines, c.Bits);
  const testing::TAssembled ours = Ours(c.Lines, c.Bits);
  switch (c.Outcome) {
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
TEST(SourceFaultsOracle, SymbolNotFoundNamesTheSymbolAtItsColumn) {
  for (const uint8_t target : {kTargetBIN, kTargetELF32, kTargetELF64, kTargetCOFF32, kTargetTRI64}) {
    SCOPED_TRACE(int(target));
    const int bits = target == kTargetELF64 || target == kTargetTRI64 ? 64 : 32;
    const testing::TAssembled r = Ours("nop\n  mov eax, [ebx+exc*4]", bits, target);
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

}  // namespace
}  // namespace morvandelisk
