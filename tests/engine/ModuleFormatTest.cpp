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

