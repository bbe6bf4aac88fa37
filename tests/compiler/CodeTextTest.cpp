// The 32-bit form as text, line for line, and the 64-bit form's differences.
#include <gtest/gtest.h>

#include "OrvelTestSupport.h"

namespace {

using namespace orveltest;

TEST(CodeText, EmptySource) {
  EXPECT_EQ(Compile("").find("ERROR"), std::string::npos);
}

}  // namespace
