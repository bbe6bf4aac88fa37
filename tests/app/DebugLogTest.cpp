// The debug log's lines without a window: however many values the code
// sends, one refresh formats a bounded number of them, the newest, and says
// how many it dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/core/DebugLog.h"

using namespace morvandelisk;

namespace {

int Lines(const std::string& text) {
  if (text.empty()) return 0;
  int n = 1;
  for (const char c : text) n += c == '\n';
  return n;
}

TEST(DebugLogDrain, KeepsTheNewestLinesAndCountsTheRest) {
  auto queue = std::make_unique<TCodeDebugQueue>();
  TDebugLogDrain drain;
  EXPECT_EQ(drain.Drain(*queue), "");

  float half = 0.5f;
  std::uint32_t bits;
  std::memcpy(&bits, &half, 4);
  ASSERT_TRUE(queue->Push({kDebugIntMessage, std::uint32_t(-5)}));
  ASSERT_TRUE(queue->Push({kDebugFloatMessage, bits}));
  EXPECT_EQ(drain.Drain(*queue), "-5\n0.50000000");

  // A voice's flood: 5,000 values in one refresh, 904 of them past the
  // queue's 4,096.
  for (int k = 0; k < 5000; ++k) queue->Push({kDebugIntMessage, std::uint32_t(k)});
  const std::string text = drain.Drain(*queue);
  EXPECT_EQ(Lines(text), 1 + int(kDebugLogLinesPerDrain));
  EXPECT_EQ(text.substr(0, text.find('\n')), "(4,744 debug values dropped)");
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "4095") << "the newest the queue held";
  EXPECT_NE(text.find("\n3840\n"), std::string::npos);
  EXPECT_EQ(text.find("\n3839\n"), std::string::npos);

  // What the queue dropped counts once.
  ASSERT_TRUE(queue->Push({kDebugIntMessage, 7}));
  EXPECT_EQ(drain.Drain(*queue), "7");
  EXPECT_EQ(drain.Drain(*queue), "");
}

}  // namespace
