// The 64-bit form run in-process (assembled by nasm into TRI64 images)
// against C++ twins.
#include <gtest/gtest.h>

#include <cmath>

#include "OrvelTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace orveltest;

TEST(CodeRun, IntegerFunction) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto p = TProgram::Build(
      "function Add3(a as integer, b as integer, c as integer) as integer\n"
      "code\n"
      "result = a + b * c\n"
      "end\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(static_cast<std::int32_t>(p->Call("ADD3", {IntSlot(2), IntSlot(-3), IntSlot(5)})), -13);
}

}  // namespace
