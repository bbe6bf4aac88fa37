// Passes, item handlers and fix-ups on flat output.
#include "BackendTestSupport.h"

#include <gtest/gtest.h>

namespace morvandelisk {
namespace {

using testing::AssembleHex;

TEST(Passes, Sample) { EXPECT_EQ("EBFE", AssembleHex("l: jmp l")); }

}  // namespace
}  // namespace morvandelisk
