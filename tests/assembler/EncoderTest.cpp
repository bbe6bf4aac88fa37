// The encoder on flat output: chosen encodings, errors, NOP fills.
#include "BackendTestSupport.h"

#include <gtest/gtest.h>

namespace morvandelisk {
namespace {

using testing::AssembleHex;

// The bytes of one 64-bit instruction, or "ERR: " and the message alone.
std::string Assemble64(const std::string& text) {
  std::string out = AssembleHex(".bits(64)\n" + text, 64);
  if (out.rfind("ERR: ", 0) == 0) {
    const std::size_t message = out.find("): ");
    if (message != std::string::npos) out = "ERR: " + out.substr(message + 3);
    out.erase(out.find_last_not_of("\r\n") + 1);
  }
  return out;
}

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

}  // namespace
}  // namespace morvandelisk
