// The assembler's entry for the editors: the output kind decides the writer,
// only the first error is told, and an error leaves the caller's bytes alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "assembler/VorqAssembler.h"

namespace morvandelisk {
namespace {

bool Contains(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& part) {
  return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

TEST(AssembleText, OutputKindsAndTheirWidths) {
  struct Case {
    TAssembleOutput Output;
    std::string Text;
    std::vector<std::uint8_t> Code;  // the instruction's encoding, somewhere in the output
    std::vector<std::uint8_t> Head;  // the output's first bytes
  };
  const Case cases[] = {
      // The compiler's 64-bit text names its target; a 64-bit register needs the REX prefix.
      {TAssembleOutput::TRI64Image, ".target(tri64)\nmov rax, rbx\nret\n", {0x48, 0x89, 0xD8, 0xC3}, {}},
      // The object's file header names the i386 machine.
      {TAssembleOutput::COFF32Object, ".section(\".text\", 0x60000020, 16){\nmov eax, ebx\nret\n}\n",
       {0x89, 0xD8, 0xC3}, {0x4C, 0x01}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(AssembleText(c.Text, c.Output, bytes, error)) << c.Text << error;
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_TRUE(Contains(bytes, c.Code)) << c.Text;
    EXPECT_TRUE(std::equal(c.Head.begin(), c.Head.end(), bytes.begin())) << c.Text;
  }
}

TEST(AssembleText, FirstErrorAndUntouchedBytes) {
  const struct {
    TAssembleOutput Output;
    std::string Text;
  } cases[] = {
      {TAssembleOutput::TRI64Image, "mov eax, nosuchlabel\n"},
      {TAssembleOutput::TRI64Image, "frobnicate eax\nmov eax, nosuchlabel\n"},
      // 64-bit registers do not exist in a 32-bit object.
      {TAssembleOutput::COFF32Object, "mov rax, rbx\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(AssembleText(c.Text, c.Output, bytes, error)) << c.Text;
    EXPECT_NE(error.find("Error"), std::string::npos) << c.Text << ": " << error;
    // Only the first error is told: one message line.
    EXPECT_EQ(error.find("Error", 1), std::string::npos) << error;
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  }
}

}  // namespace
}  // namespace morvandelisk
