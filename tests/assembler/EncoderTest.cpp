// The encoder on flat output: chosen encodings, errors, NOP fills.
#include "BackendTestSupport.h"

#include <gtest/gtest.h>

namespace morvandelisk {
namespace {

using testing::AssembleHex;

TEST(Encoder, Sample) { EXPECT_EQ("8B4508", AssembleHex("mov eax, [ebp+8]")); }

}  // namespace
}  // namespace morvandelisk
