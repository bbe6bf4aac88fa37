// The UTF-8 decoder against Python's decoder: accept or reject of every
// sequence of byte classes.
#include "assembler/TextHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/TestSupport.h"

namespace morvandelisk {
namespace {

// One byte of each class of the decoder's table.
const uint8_t kClassBytes[] = {0x41, 0x80, 0x90, 0xA0, 0xC0, 0xC2, 0xE0, 0xE1, 0xED, 0xF0, 0xF1, 0xF4, 0xF5};

TEST(TextHelpersOracle, DecoderAgreesWithPythonOnEveryClassSequence) {
  // Python decodes the longest prefix (1 to 4 bytes) that is exactly one
  // character; anything else is a rejected first byte.
  const char* script =
      "import itertools\n"
      "B=[0x41,0x80,0x90,0xA0,0xC0,0xC2,0xE0,0xE1,0xED,0xF0,0xF1,0xF4,0xF5]\n"
      "out=[]\n"
      "for s in itertools.product(B,repeat=4):\n"
      "  b=bytes(s); r=(s[0],1)\n"
      "  for n in range(1,5):\n"
      "    try:\n"
      "      t=b[:n].decode('utf-8')\n"
      "      if len(t)==1: r=(ord(t),n); break\n"
      "    except UnicodeDecodeError: pass\n"
      "  out.append('%x,%d'%r)\n"
      "print(' '.join(out))\n";
  FILE* pipe = popen((testsupport::Python() + " -c \"" + std::string(script) + "\"").c_str(), "r");
  if (pipe == nullptr) GTEST_SKIP() << "python3 not available";
  std::string output;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  if (pclose(pipe) != 0 || output.empty()) GTEST_SKIP() << "python3 failed";
  std::string ours;
  for (uint8_t a : kClassBytes)
    for (uint8_t b : kClassBytes)
      for (uint8_t c : kClassBytes)
        for (uint8_t d : kClassBytes) {
          const std::string text{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                 static_cast<char>(d)};
          int32_t position = 1;
          const uint32_t code = NabrioUTF8Decode(text, position);
          char line[32];
          std::snprintf(line, sizeof line, "%x,%d", code, position - 1);
          if (!ours.empty()) ours += ' ';
          ours += line;
        }
  output.erase(output.find_last_not_of("\n") + 1);
  EXPECT_EQ(output, ours);
}

}  // namespace
}  // namespace morvandelisk
