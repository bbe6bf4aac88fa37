#include "engine/ModuleCursor.h"
#include "engine/ModuleFormat.h"

#include <gtest/gtest.h>

#include <vector>

using namespace morvandelisk;

TEST(ModuleFormat, SampleSegmentIsThreeBytesHighByteFirst) {
  TModuleInstrumentHeader h{};
  h.SampleSegment[0] = 0x01;  // bits 16 to 23
  h.SampleSegment[1] = 0x34;  // u16 at offset 14, low byte
  h.SampleSegment[2] = 0x12;
  EXPECT_EQ(SampleSegmentOffset(h.SampleSegment), 0x011234ull * 16);
  TModuleInstrumentHeader g{};
  SetSampleSegment(g.SampleSegment, 0x011234);
  EXPECT_EQ(0, std::memcmp(g.SampleSegment, h.SampleSegment, 3));
  EXPECT_EQ(PackedNoteFromNote(0), 0x00);
  EXPECT_EQ(PackedNoteFromNote(48), 0x40);
  EXPECT_EQ(PackedNoteFromNote(179), 0xEB);  // the highest note a cell holds
}

TEST(ModuleFormat, CursorNeverLeavesItsBlock) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
  TModuleCursor c(bytes.data(), bytes.size());
  std::uint32_t v = 0;
  EXPECT_TRUE(c.ReadU32(v));
  EXPECT_EQ(v, 0x04030201u);
  EXPECT_FALSE(c.ReadU32(v)) << "one byte left";
  EXPECT_EQ(v, 5u) << "short reads zero the rest";
  EXPECT_EQ(c.Position(), 5u);
  EXPECT_TRUE(c.Seek(5));
  EXPECT_FALSE(c.Seek(6));
  EXPECT_FALSE(c.Seek(0xFFFFFFFFFFFFFFFFull));
  EXPECT_EQ(c.Position(), 5u);
  EXPECT_TRUE(c.Seek(1));
  EXPECT_FALSE(c.Skip(5));
  EXPECT_TRUE(c.Skip(4));
  std::uint8_t b = 9;
  EXPECT_FALSE(c.Peek(b));
  TModuleCursor empty(nullptr, 100);
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_FALSE(empty.ReadU8(b));
}
