// Operands: text to operand record in 16-, 32- and 64-bit code.
#include "ParserTestSupport.h"
#include "assembler/InstructionTables.h"

#include <gtest/gtest.h>

#include <string>

namespace morvandelisk {
namespace {

// Searches the register table by its upper-case name from index 1 up to kRegisterCount and returns
// the first match, or -1 when the name is absent; index 0 is never returned, so the tests can use
// 0 to mean "no register".
int Reg(const char* name) {
  for (int i = 1; i <= kRegisterCount; ++i)
    if (std::string(TRegisterTemplates[i].Name) == name) return i;
  return -1;
}

// Holds the whole parse result: the unique_ptr keeps the assembler, and with it its program,
// alive, so item and op stay valid as long as the Operand does, even after it is moved.
struct Operand {
  std::unique_ptr<TAssembler> a;
  const TCodeItem* item = nullptr;
  const TOperandRecord* op = nullptr;
  std::string error;
};

// The operand number index of an instruction line.
Operand Read(const std::string& line, int index = 0, int bits = 32, const std::string& head = "") {
  // Head is put before the line under test, so labels and symbols the line refers to are already
  // defined when it is read.
  Operand o;
  o.a = testing::ParseText(head + line, bits);
  // Only the first error is kept; an empty string means the parse had no error.
  o.error = o.a->Messages.FirstError;
  // The loop keeps the last instruction item, so instruction lines in the head (such as "lbl:
  // nop") are passed over and the line under test wins.
  for (const TCodeItem* i = o.a->Program->FirstItem; i != nullptr; i = i->Next)
    if (i->Kind == kItemInstruction) o.item = i;
  // No bounds check is made here, so index must name an operand the item has; op stays null when
  // no instruction was parsed.
  if (o.item != nullptr) o.op = &o.item->Operands[static_cast<std::size_t>(index)];
  return o;
}

// A null expression reads as 0, so a memory operand with no displacement matches an expected
// offset of 0; any other expression must already be folded to a constant (operation 'x').
int64_t ConstantOf(const TAssemblerExpression* e) {
  if (e == nullptr) return 0;
  EXPECT_EQ('x', e->Operation);
  return IntToInt64(e->Value.Integer());
}

// These class words are compared whole, so an extra or missing bit in Classes fails the test; the
// failure message prints the actual word in hex.
constexpr uint64_t kMemory = 0x81F90C, kDirect = 0x4000C, kRipRelative = 0x8000C;

// Each case gives the expected base, index, scale, displacement and classes for the memory
// operand; for example "[ebx+ebx*4]" folds into index EBX with scale 5 and no base, and
// "[eax+eax]" into index EAX with scale 2.
TEST(Operands, MemoryReferences) {
  const struct {
    const char* line;
    int bits;
    const char* base;
    const char* index;
    int64_t scale;
    int64_t offset;
    uint64_t classes;
  } cases[] = {
      {"mov eax, [ebx+esi*4+8]", 32, "EBX", "ESI", 4, 8, kMemory},
      {"mov eax, [8+esi*4+ebx]", 32, "EBX", "ESI", 4, 8, kMemory},
      {"mov eax, [eax*2]", 32, nullptr, "EAX", 2, 0, kMemory},
      {"mov eax, [eax+eax]", 32, nullptr, "EAX", 2, 0, kMemory},
      {"mov eax, [ebx+ebx*4]", 32, nullptr, "EBX", 5, 0, kMemory},
      {"mov eax, [esi, 4]", 32, "ESI", nullptr, 1, 4, kMemory},
      {"mov eax, [ebx+ecx]", 32, "EBX", "ECX", 1, 0, kMemory},
      // A written scale, *1 included, makes the index wherever it stands.
      {"mov eax, [ecx*1+ebx]", 32, "EBX", "ECX", 1, 0, kMemory},
      {"mov eax, [esi+edi*1]", 32, "ESI", "EDI", 1, 0, kMemory},
      {"mov eax, [4+esi*1+edi*1]", 32, "EDI", "ESI", 1, 4, kMemory},
      {"mov eax, [ecx*1]", 32, "ECX", nullptr, 1, 0, kMemory},
      {"mov eax, [nosplit ecx*1]", 32, nullptr, "ECX", 1, 0, kMemory},
      {"vgatherdps xmm0, [xmm1+eax], xmm2", 32, "EAX", "XMM1", 1, 0, kMemory | 0x10000C},
      {"vgatherdps xmm0, [eax*1+xmm1*1], xmm2", 32, "EAX", "XMM1", 1, 0, kMemory | 0x10000C},
      {"mov ax, [bx+si+3]", 16, "BX", "SI", 1, 3, kMemory},
      {"mov ax, [bp-2]", 16, "BP", nullptr, 1, -2, kMemory},
      {"mov rax, [r12+r13*8-16]", 64, "R12", "R13", 8, -16, kMemory},
      {"mov eax, [1234h]", 32, nullptr, nullptr, 1, 0x1234, kMemory | kDirect},
      {"mov rax, [1234h]", 64, nullptr, nullptr, 1, 0x1234, kMemory | kDirect},
      {"mov rax, [rip+8]", 64, nullptr, nullptr, 1, 8, kMemory | kRipRelative},
      {"mov rax, [rel 8]", 64, nullptr, nullptr, 1, 8, kMemory | kRipRelative},
      {"vgatherdps xmm0, [eax+xmm1*4], xmm2", 32, "EAX", "XMM1", 4, 0, kMemory | 0x10000C},
      {"mov eax, dword ptr [ebx]", 32, "EBX", nullptr, 1, 0,
       (kMemory & ~(uint64_t{0xFF} << 32)) | operand_class::kSize32},
  };
  // Operand 1 is the memory operand in every case, including the vgatherdps lines, where it is the
  // middle operand.
  for (const auto& c : cases) {
    const int operand = std::string(c.line).rfind("vgather", 0) == 0 ? 1 : 1;
    Operand o = Read(c.line, operand, c.bits);
    ASSERT_EQ("", o.error) << c.line;
    ASSERT_NE(nullptr, o.op) << c.line;
    // A case without a base or index register expects 0 in that field, the value Reg never returns
    // for a real register.
    EXPECT_EQ(c.base ? Reg(c.base) : 0, o.op->BaseRegister) << c.line;
    EXPECT_EQ(c.index ? Reg(c.index) : 0, o.op->IndexRegister) << c.line;
    const TAssemblerExpression* scale = o.op->ScaleExpression.get();
    // An operand with no scale expression counts as scale 1, which is how every case without a
    // written scale is checked.
    EXPECT_EQ(c.scale, scale != nullptr ? ConstantOf(scale) : 1) << c.line;
    EXPECT_EQ(c.offset, ConstantOf(o.op->OffsetExpression.get())) << c.line;
    EXPECT_EQ(c.classes, o.op->Classes) << c.line << std::hex << " " << o.op->Classes;
  }
  // RIP-relative addressing is also marked in RIPMark, set to -1 for "[rip+8]".
  Operand rip = Read("mov rax, [rip+8]", 1, 64);
  EXPECT_EQ(-1, rip.op->RIPMark);
  // A negated register is an index with the scale -1 (the encoder rejects
  // it), not the register itself.
  Operand negated = Read("mov eax, [ebx-(-esi)+4]", 1);
  ASSERT_EQ("", negated.error);
  EXPECT_EQ(Reg("EBX"), negated.op->BaseRegister);
  EXPECT_EQ(Reg("ESI"), negated.op->IndexRegister);
  // "[-ecx]" alone gives the scale expression the constant -1, so the negated register becomes a
  // scaled index rather than the base.
  EXPECT_EQ(-1, ConstantOf(Read("mov eax, [-ecx]", 1).op->ScaleExpression.get()));
  // A lone scaled register keeps a hint: HintType 2 and HintBase ESI for "[esi*2]".
  Operand hint = Read("mov eax, [esi*2]", 1);
  EXPECT_EQ(2, hint.op->HintType);
  EXPECT_EQ(Reg("ESI"), hint.op->HintBase);
}

// In 64-bit code a bare label is a direct address unless .default(rel) is active; the abs keyword,
// a later .default(abs) and 32-bit code each give the direct form again.
TEST(Operands, DefaultRelAndAbs) {
  const std::string label = "lbl: nop\n";
  EXPECT_EQ(kMemory | kDirect, Read("mov rax, [lbl]", 1, 64, label).op->Classes);
  EXPECT_EQ(kMemory | kRipRelative, Read("mov rax, [lbl]", 1, 64, ".default(rel)\n" + label).op->Classes);
  EXPECT_EQ(kMemory | kDirect, Read("mov rax, [abs lbl]", 1, 64, ".default(rel)\n" + label).op->Classes);
  EXPECT_EQ(kMemory | kDirect, Read("mov rax, [lbl]", 1, 64, ".default(rel)\n.default(abs)\n" + label).op->Classes);
  EXPECT_EQ(kMemory | kDirect, Read("mov eax, [lbl]", 1, 32, ".default(rel)\n" + label).op->Classes);
  // The generated 64-bit head: TRI64 sets 64-bit code at once.
  EXPECT_EQ(kMemory | kRipRelative,
            Read("mov rax, [lbl]", 1, 32, ".cpu(all)\n.target(tri64)\n.default(rel)\n" + label).op->Classes);
}

TEST(Operands, ImmediateClasses) {
  const struct {
    const char* value;
    uint64_t classes;
  } cases[] = {
      {"0", 0x3C0002},
      {"1", 0x3E0002},
      {"100", 0x3C0002},
      {"200", 0x300002},
      {"-1", 0x1C0002},
      {"-129", 0x100002},
      {"2147483648", 0x240002},
      {"4294967295", 0x2C0002},
      {"-2147483649", 0x040002},
      {"4294967296", 0x2},
      {"strict 100", 0x42},
      {"byte 5", 0x100000002},
      {"lbl", 0x2},
  };
  for (const auto& c : cases) {
    // The value is the source operand of "mov eax", and the head defines lbl, so "lbl" parses as a
    // label whose value is not known yet and gets only the base class bit.
    Operand o = Read(std::string("mov eax, ") + c.value, 1, 32, "lbl: nop\n");
    ASSERT_EQ("", o.error) << c.value;
    EXPECT_EQ(c.classes, o.op->Classes) << c.value << std::hex << " got " << o.op->Classes;
  }
  // With OptimizeLevel -1 the immediate of push gets fewer class bits than the same values in the
  // table above; FirstItem is the program head, so its Next is "push 1" and the item after that is
  // "push 100".
  TAssembler a;
  a.Options.OptimizeLevel = -1;
  a.Parse("push 1\npush 100");
  EXPECT_EQ(0x20002u, a.Program->FirstItem->Next->Operands[0].Classes);
  EXPECT_EQ(0x2u, a.Program->FirstItem->Next->Next->Operands[0].Classes);
}

// A register operand's classes are its register template's class with bit 1 added, and its
// register number sits in BaseRegister.
TEST(Operands, RegistersSizesAndModifiers) {
  Operand o = Read("mov eax, ebx", 1);
  EXPECT_EQ(TRegisterTemplates[Reg("EBX")].Class | 1, o.op->Classes);
  EXPECT_EQ(Reg("EBX"), o.op->BaseRegister);
  o = Read("jmp short lbl", 0, 32, "lbl: nop\n");
  EXPECT_NE(0u, o.op->Classes & operand_class::kShort);
  o = Read("jmp far lbl", 0, 32, "lbl: nop\n");
  EXPECT_NE(0u, o.op->Classes & operand_class::kFar);
  o = Read("fadd to st1", 0);
  EXPECT_EQ(TRegisterTemplates[Reg("ST1")].Class | 1 | operand_class::kTo, o.op->Classes);
  // nosplit sets bit 4 of EAFlags; a byte or dword size inside the brackets sets the low two bits
  // to 1 or 2 and the displacement size to 8 or 32.
  o = Read("mov eax, [nosplit eax*2]", 1);
  EXPECT_EQ(4u, o.op->EAFlags & 4);
  o = Read("mov eax, [byte ebx+1]", 1);
  EXPECT_EQ(8, o.op->DisplacementSize);
  EXPECT_EQ(1u, o.op->EAFlags & 3);
  o = Read("mov eax, [dword ebx+1]", 1);
  EXPECT_EQ(32, o.op->DisplacementSize);
  EXPECT_EQ(2u, o.op->EAFlags & 3);
  // seg16 and __plt__ each mark the operand with their own relocation flag, 1 and 0x80.
  o = Read("mov eax, seg16 lbl", 1, 32, "lbl: nop\n");
  EXPECT_EQ(1u, o.op->RelocationFlags);
  o = Read("call __plt__(lbl)", 0, 32, "lbl: nop\n");
  EXPECT_EQ(0x80u, o.op->RelocationFlags);
  // A far pointer written as segment:offset is two operands, and the first carries the colon
  // class.
  o = Read("jmp 0x10:0x20", 0);
  EXPECT_NE(0u, o.op->Classes & operand_class::kColon);
  EXPECT_EQ(2, o.item->OperandCount);
  // A size on a register operand is a warning, not an error, so the text is looked for in
  // Warnings.
  o = Read("jmp short eax", 0);
  EXPECT_NE(std::string::npos, o.a->Messages.Warnings.find("Register size specification ignored"));
}

// All three ways of writing a segment override put ES into the instruction's segment prefix slot;
// naming a second segment register is an error.
TEST(Operands, SegmentOverrides) {
  for (const char* line : {"mov eax, es:[edi]", "mov eax, [es:edi]", "es: mov eax, [edi]"}) {
    Operand o = Read(line, 1);
    ASSERT_EQ("", o.error) << line;
    EXPECT_EQ(Reg("ES"), o.item->Prefixes[kSlotSegment]) << line;
  }
  EXPECT_NE(std::string::npos, Read("ds: mov eax, es:[edi]", 1).error.find("Too many segment registers"));
}

// Mask and zeroing decorators are kept in the first operand's Decorators word, the broadcast in
// the third operand's; BroadcastOperand names that operand's index, and 255 means no operand is
// broadcast.
TEST(Operands, Decorators) {
  Operand o = Read("vaddps zmm1{k1}{z}, zmm2, [eax]{1to16}", 0);
  ASSERT_EQ("", o.error);
  EXPECT_EQ(0x11u, o.op->Decorators);
  EXPECT_EQ(0xC20u, o.item->Operands[2].Decorators);
  EXPECT_EQ(2, o.item->BroadcastOperand);
  // Rounding decorators go into RoundingCode (8 for rz-sae, 9 for SAE) and not into
  // BroadcastOperand.
  o = Read("vaddps zmm1, zmm2, zmm3{rz-sae}", 0);
  EXPECT_EQ(8, o.item->RoundingCode);
  EXPECT_EQ(255, o.item->BroadcastOperand);  // rounding is no broadcast
  o = Read("vaddps zmm1{k2, z}, zmm2, zmm3{SAE}", 0);
  EXPECT_EQ(0x12u, o.op->Decorators);
  EXPECT_EQ(9, o.item->RoundingCode);
  EXPECT_EQ(255, o.item->BroadcastOperand);
  EXPECT_NE(std::string::npos, Read("vaddps zmm1{}, zmm2, zmm3", 0).error.find("Decorator is empty"));
  // A misspelt broadcast is an error, not a silently dropped decorator.
  EXPECT_NE(std::string::npos, Read("vaddps zmm1, zmm2, [eax]{1to61}", 0).error.find("Decorator syntax error"));
  EXPECT_NE(std::string::npos, Read("vaddps zmm1{k1, zmm2, zmm3", 0).error.find("Decorator syntax error"));
}

// Each line is read after the head "y = 3"; an empty expected error means the line must parse with
// no error at all, as "[qword byte ebx]" does.
TEST(Operands, Errors) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"mov rax, [rip+eax]", "RIP register can't combined with other registers"},
      {"mov eax, [eax*ecx]", "Invalid mod/rm"},
      {"mov eax, [eax+ebx+ecx]", "Too many registers"},
      {"mov eax, [eax*2+ebx*2]", "Expression syntax error"},
      {"mov eax, [qword byte ebx]", ""},
      {"mov eax, [tword ebx]", "Invalid size specification in effective address"},
      {"mov eax, ebx+ecx", "Too many registers"},
      {"mov eax, seg16 (1+2)", "Expression syntax error"},
      {"push 1, 2", "Invalid combination of opcode and operands"},
      {"cpuid eax", "Invalid combination of opcode and operands"},
  };
  for (const auto& c : cases) {
    const std::string error = Read(c.line, 1, 32, "y = 3\n").error;
    // The first character is tested because an empty expected string means no error; any other
    // expected text need only appear somewhere in the first error.
    if (*c.error == 0)
      EXPECT_EQ("", error) << c.line;
    else
      EXPECT_NE(std::string::npos, error.find(c.error)) << c.line << ": " << error;
  }
}

}  // namespace
}  // namespace morvandelisk
