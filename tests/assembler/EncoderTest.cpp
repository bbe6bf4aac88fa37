// The encoder on flat output: chosen encodings, errors, NOP fills.
#include "BackendTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace morvandelisk {
namespace {

using testing::AssembleHex;

// The bytes of one instruction, or "ERR: " and the message alone.
std::string AssembleIn(int bits, const std::string& text) {
  std::string out = AssembleHex(".bits(" + std::to_string(bits) + ")\n" + text, bits);
  if (out.rfind("ERR: ", 0) == 0) {
    const std::size_t message = out.find("): ");
    if (message != std::string::npos) out = "ERR: " + out.substr(message + 3);
    out.erase(out.find_last_not_of("\r\n") + 1);
  }
  return out;
}

std::string Assemble64(const std::string& text) { return AssembleIn(64, text); }

TEST(Encoder, Sample) { EXPECT_EQ("8B4508", AssembleHex("mov eax, [ebp+8]")); }

// Size words on memory operands: the one the instruction reads is taken
// (also where the opcode table gives the row no size), a contradicting one
// is refused; a size the row fixes for one operand binds the others.
TEST(Encoder, SizeWordsOnMemoryOperands) {
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"mulsd xmm0, qword [rax]", "F20F5900"},
      {"mulsd xmm0, [rax]", "F20F5900"},
      {"mulsd xmm0, oword [rax]", "ERR: Invalid combination of opcode and operands"},
      {"pshufb xmm0, oword [rax]", "660F380000"},
      {"pshufb xmm0, xmmword [rax]", "660F380000"},
      {"pshufb xmm0, qword [rax]", "ERR: Invalid combination of opcode and operands"},
      {"cmpss xmm0, dword [rax], 1", "F30FC20001"},
      {"movhpd qword [rax], xmm1", "660F1708"},
      {"cmpxchg16b oword [rax]", "480FC708"},
      {"ud1 eax, [rax]", "0FB900"},
      {"mov [rax], al", "8800"},
      {"mov word [rax], al", "ERR: Mismatch in operand sizes"},
      {"pshufd xmm0, byte [rax], 1", "ERR: Invalid combination of opcode and operands"},
      {"shufpd xmm0, [rax], 1", "660FC60001"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expected, Assemble64(c.Text)) << c.Text;
}

// What the refusal says: a far pointer written as segment:offset has no
// 64-bit form (nasm refuses it too), and the colon of "c ? rbx : rcx" is the
// conditional's, not a segment override, so the register is refused as an
// operand of "?". Where nasm takes a 64-bit form, so do we.
TEST(Encoder, FarPointersIn64BitCodeAndRegistersUnderAConditional) {
  const std::string far =
      "ERR: A far jump or call to an immediate segment:offset cannot be encoded in 64-bit code: jump or call "
      "through a far pointer in memory (jmp far [rax])";
  const std::string under = "ERR: An address only adds, subtracts or scales a register by a number: RBX stands under "
                            "another operator or is multiplied by a register";
  const struct {
    int Bits;
    const char* Text;
    std::string Expected;
  } cases[] = {
      {64, "jmp 0x10:0x1234", far},
      {64, "call 0x10:0x1234", far},
      {64, "jmp dword 0x10:0x1234", far},
      {64, "jmp far [rax]", "48FF28"},
      {32, "jmp 0x10:0x1234", "EA341200001000"},
      {64, "mov eax, [1 ? rbx : rcx]", under},
      {64, "mov eax, [0 ? rbx : rcx]", under},
      {32, "mov eax, [1 ? ebx : ecx]", under.substr(0, under.find("RBX")) + "EBX" + under.substr(under.find("RBX") + 3)},
      {64, "mov eax, [rbx:rcx]", "ERR: Invalid segment register"},
      {64, "mov eax, [1 ? es:rbx : rcx]", under},
      {32, "mov eax, 1 ? 2 : 3", "B802000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expected, AssembleIn(c.Bits, c.Text)) << c.Text;
}

// A broadcast takes its element size from the row; a count that is not the
// vector's is refused, not replaced by the right one.
TEST(Encoder, BroadcastElementsFromTheRow) {
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"vaddps zmm0, zmm1, [rax]{1to16}", "62F174585800"},
      {"vaddps zmm0, zmm1, dword [rax]{1to16}", "62F174585800"},
      {"vaddpd ymm0, ymm1, [rax]{1to4}", "62F1F5385800"},
      {"vaddps zmm0, zmm1, [rax]{1to8}", "ERR: Mismatch in the number of broadcasting elements"},
      {"vaddpd xmm0, xmm1, qword [rax]{1to4}", "ERR: Mismatch in the number of broadcasting elements"},
      {"vaddps zmm0, zmm1, qword [rax]{1to8}", "ERR: Invalid combination of opcode and operands"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expected, Assemble64(c.Text)) << c.Text;
}

// Embedded rounding and SAE set EVEX.b on a register form and are no
// broadcast; a broadcast before an immediate still takes its element from the
// row. EVEX.b has one meaning per form: broadcast from a register, rounding
// with memory and {sae} where the row rounds are refused. (Bytes from nasm.)
TEST(Encoder, RoundingSaeAndBroadcastBeforeAnImmediate) {
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"vaddps zmm0, zmm1, zmm2{rn-sae}", "62F1741858C2"},
      {"vaddps zmm0{k1}{z}, zmm1, zmm2{rz-sae}", "62F174F958C2"},
      {"vmaxpd zmm1, zmm2, zmm3{sae}", "62F1ED185FCB"},
      {"vcmpps k1, zmm2, zmm3{sae}, 0", "62F16C18C2CB00"},
      {"vcvtps2dq zmm14, zmm15{rz-sae}", "62517D785BF7"},
      {"vpternlogd zmm20, zmm21, [rax]{1to16}, 0xFF", "62E355502520FF"},
      {"vpternlogq zmm20, zmm21, [rax]{1to8}, 0xFF", "62E3D5502520FF"},
      {"vcmpps k1, zmm22, [rax]{1to16}, 1", "62F14C50C20801"},
      {"vcmppd k1, zmm22, [rax]{1to8}, 1", "62F1CD50C20801"},
      {"vpcmpd k1, zmm22, [rax]{1to16}, 1", "62F34D501F0801"},
      {"vshufps zmm0, zmm1, [rax]{1to16}, 0x44", "62F17458C60044"},
      {"vrndscaleps zmm0, [rax]{1to16}, 1", "62F37D58080001"},
      {"vaddps zmm0, zmm1, zmm2{1to16}", "ERR: Broadcasting not allowed from a register"},
      {"vaddps zmm0, zmm1, [rax]{rn-sae}", "ERR: Embedded rounding is available only with reg-reg op"},
      {"vaddps zmm0, zmm1, zmm2{sae}", "ERR: Invalid combination of opcode and operands"},
      {"vmaxpd zmm1, zmm2, zmm3{rn-sae}", "ERR: Invalid combination of opcode and operands"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expected, Assemble64(c.Text)) << c.Text;
}

// A register written with a scale, *1 included, is the index wherever it
// stands; a lone one is the base unless NOSPLIT or a MIB row keeps it the
// index; a vector register is always the index. (Bytes from nasm.)
TEST(Encoder, WrittenScaleOfOneMakesTheIndex) {
  const struct {
    int Bits;
    const char* Text;
    const char* Expected;
  } cases[] = {
      {32, "mov eax, [esi+edi*1]", "8B043E"},
      {32, "mov eax, [esi+ebp*1]", "8B042E"},
      {32, "mov eax, [ebp+esi*1]", "8B443500"},
      {32, "mov eax, [esi*1+edi]", "8B0437"},
      {32, "mov eax, [4+esi*1+edi*1]", "8B443704"},
      {32, "mov eax, [eax*1]", "8B00"},
      {32, "mov eax, [nosplit eax*1+4]", "8B040504000000"},
      {32, "mov eax, [eax+esp*1]", "8B0404"},
      {16, "mov ax, [bp*1+di+4]", "8B4304"},
      {16, "mov ax, [si*1+bx]", "8B00"},
      {64, "vpgatherdd xmm0, [rax+xmm1*1], xmm2", "C4E269900408"},
      {64, "vpgatherdq ymm12, [r8+xmm13*1], ymm14", "C4028D902428"},
      {64, "vpgatherdd xmm0, [rax*1+xmm1], xmm2", "C4E269900408"},
      {64, "vpscatterdd [zmm17*1+r9+8]{k1}, zmm2", "62D27D41A0540902"},
      {64, "bndldx bnd0, [rcx*1]", "0F1A040D00000000"},
      {64, "bndldx bnd0, [rcx*2]", "0F1A044D00000000"},
      {64, "bndldx bnd0, [rsp*1]", "0F1A0424"},
      {64, "bndstx [rcx*1+rax], bnd0", "0F1B0408"},
      {16, "vgatherdpd xmm0, [xmm1*1+8], xmm0", "ERR: Invalid effective address"},
      {16, "a32 vgatherdpd xmm0, [xmm1*1+8], xmm0", "67C4E2F992040D08000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expected, AssembleIn(c.Bits, c.Text)) << c.Bits << ": " << c.Text;
}

}  // namespace
}  // namespace morvandelisk
