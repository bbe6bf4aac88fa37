// The default code texts: CR LF lines, the zero byte counted, and every one
// compiled by the Orvel compiler for both targets.

#include <gtest/gtest.h>

#include <string>

#include "compiler/OrvelCompiler.h"
#include "engine/DefaultCode.h"

namespace morvandelisk {
namespace {

TEST(DefaultCode, TextsAreWellFormedOrvel) {
  struct Case {
    const char* name;
    const char* text;
    std::int32_t length;
  } cases[] = {{"shared", kDefaultSharedCode, kDefaultSharedCodeLength},
               {"global", kDefaultGlobalCode, kDefaultGlobalCodeLength},
               {"instrument", kDefaultInstrumentCode, kDefaultInstrumentCodeLength},
               {"code sample", kDefaultCodeSample, kDefaultCodeSampleLength}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds the string from the stated length rather than stopping at a zero, so the counted zero
    // bytes are inside it; back() checks that the last counted byte is zero.
    const std::string text(c.text, static_cast<std::size_t>(c.length));
    EXPECT_EQ(text.back(), '\0');
    // rfind with start position 0 can only match at the beginning, so a result of 0 means the text
    // opens with CR LF and the delete-unused line.
    EXPECT_EQ(text.rfind("\r\n// Please delete unused functions, procedures and variables for production code\r\n", 0),
              0u);
    for (auto form : {orvel::TTargetForm::x86_32, orvel::TTargetForm::x86_64}) {
      orvel::TOrvelCompileRequest request;
      request.Target = form;
      std::string error, assembler;
      // Passes the raw pointer, so the compiler reads up to the first zero byte; each text must
      // compile for both targets, and a failure prints the error text.
      EXPECT_TRUE(orvel::OrvelCompile(c.text, request, error, assembler)) << error;
    }
  }
  EXPECT_EQ(kDefaultSharedCodeLength, 86);
  // The new-instrument texts end "\r\n", a character 0 that belongs to the
  // text, then the terminator.
  EXPECT_EQ(kDefaultInstrumentCodeLength, 2239);
  EXPECT_EQ(kDefaultCodeSampleLength, 964);
  for (const auto& [text, length] : {std::pair<const char*, std::int32_t>{kDefaultInstrumentCode, kDefaultInstrumentCodeLength},
                                     std::pair<const char*, std::int32_t>{kDefaultCodeSample, kDefaultCodeSampleLength}}) {
    // The first zero of each new-instrument text sits at length minus 2: for 2,239, index 2,237,
    // before the terminator.
    EXPECT_EQ(std::string(text, std::size_t(length)).find('\0'), std::size_t(length) - 2);
    // Dropping those two bytes leaves a string whose last two characters, taken from length minus
    // 4, must be CR LF.
    EXPECT_EQ(std::string(text, std::size_t(length) - 2).substr(std::size_t(length) - 4), "\r\n");
  }
  // Built up to the first zero, so the searches below cover only the text before it.
  const std::string instrument(kDefaultInstrumentCode);
  for (const char* line : {"procedure InstanceNoteOn(Note VolumeVelocity as integer)\r\n",
                           "function InstanceProcess(OutputBuffer as pointer to float, ToDoCount as integer, "
                           "PhaseIncrement as float) as integer\r\n",
                           "// For get to the frequency, do: Frequency = PhaseIncrement * HostGetSampleRate()\r\n"})
    EXPECT_NE(instrument.find(line), std::string::npos) << line;
  EXPECT_NE(std::string(kDefaultCodeSample)
                .find("function SampleProcess(OutputSampleData as pointer to float) as integer\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace morvandelisk
