// The default code texts: CR LF lines, the zero byte counted, and every one
// accepted by the Orvel front end for both targets.

#include <gtest/gtest.h>

#include <string>

#include "compiler/OrvelFrontEnd.h"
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
    const std::string text(c.text, static_cast<std::size_t>(c.length));
    EXPECT_EQ(text.find('\0'), text.size() - 1);
    EXPECT_EQ(text.rfind("\r\n// Please delete unused functions, procedures and variables for production code\r\n", 0),
              0u);
    for (auto form : {orvel::TTargetForm::x86_32, orvel::TTargetForm::x86_64}) {
      std::string error;
      EXPECT_TRUE(orvel::OrvelParse(c.text, form, error)) << error;
    }
  }
  EXPECT_EQ(kDefaultSharedCodeLength, 86);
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
