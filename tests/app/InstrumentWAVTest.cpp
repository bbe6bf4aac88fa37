// The instrument panel's WAV import and export: the reader's edge cases as
// a table of built files, refusals that leave the slot as it was, the
// writer's byte layout, and the save through a temporary file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/core/InstrumentWAV.h"
#include "app/core/SongFiles.h"
#include "tests/app/InstrumentTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace morvandelisk;
using namespace morvandelisk::testinstr;
namespace fs = std::filesystem;

namespace {

// The bytes are written into a memory stream and rewound to 0 so that the reader starts at "RIFF".
// The name "test.wav" is the one the error messages quote.
struct InstrumentWAV : InstrumentFixture {
  bool Load(const std::vector<std::uint8_t>& bytes) {
    TYelkStream stream;
    stream.Write(bytes.data(), std::int64_t(bytes.size()));
    stream.SetPosition(0);
    return commands.LoadInstrumentWAV(stream, "test.wav");
  }
  std::vector<std::uint8_t> Save() {
    TYelkStream stream;
    EXPECT_TRUE(commands.SaveInstrumentWAV(stream));
    return std::vector<std::uint8_t>(stream.Memory(), stream.Memory() + stream.GetSize());
  }
};

// Reads in host byte order with no bounds check, so the caller must keep at + 4 within b.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::uint16_t U16At(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

}  // namespace

// Each block loads into the same current instrument, replacing what the previous block loaded.
TEST_F(InstrumentWAV, ReaderEdgeCases) {
  // 16-bit stereo at 22,050 Hz.
  {
    WavBuilder w;
    w.Fmt(1, 2, 22050, 16);
    // Little-endian values over 32768: 0x4000 gives 0.5, 0xC000 gives -0.5, 0x7FFF gives
    // 32767/32768 and 0x8000 gives -1.
    w.Data({0x00, 0x40, 0x00, 0xC0, 0xFF, 0x7F, 0x00, 0x80});
    // Set before the load, to show that the import keeps the instrument's name.
    std::memcpy(current().Name, "kept", 4);
    ASSERT_TRUE(Load(w.Finish()));
    const TSongInstrument& i = current();
    EXPECT_EQ(i.Type, 1);
    EXPECT_EQ(i.Flags, 6);
    EXPECT_EQ(i.C4Speed, 22050u);
    EXPECT_EQ(i.Volume, 64);
    EXPECT_EQ(i.Pack, 0);
    EXPECT_EQ(i.Length, 2u);
    EXPECT_EQ(i.SampleData[0], 0.5f);
    EXPECT_EQ(i.SampleData[1], -0.5f);
    EXPECT_EQ(i.SampleData[2], 32767.0f / 32768);
    EXPECT_EQ(i.SampleData[3], -1.0f);
    EXPECT_EQ(std::string(i.Name), "kept");
    EXPECT_EQ(song().Modified, kTrue);
  }
  // 8 bit: 128 is silence, 0 reads -1, 255 reads 127/128; mono in both.
  {
    WavBuilder w;
    w.Fmt(1, 1, 8000, 8);
    // Read as (v - 128) / 128. Each mono value fills both channels of its frame, so frame 2 sits
    // at indices 4 and 5.
    w.Data({0, 128, 255});
    ASSERT_TRUE(Load(w.Finish()));
    EXPECT_EQ(current().Flags, 4);
    EXPECT_EQ(current().SampleData[0], -1.0f);
    EXPECT_EQ(current().SampleData[1], -1.0f);
    EXPECT_EQ(current().SampleData[2], 0.0f);
    EXPECT_EQ(current().SampleData[4], 127.0f / 128);
    EXPECT_EQ(current().SampleData[5], 127.0f / 128);
  }
  // The largest 24-bit value.
  {
    WavBuilder w;
    w.Fmt(1, 1, 8000, 24);
    // 0x7FFFFF is 8,388,607, divided by 2^23.
    w.Data({0xFF, 0xFF, 0x7F});
    ASSERT_TRUE(Load(w.Finish()));
    EXPECT_EQ(current().SampleData[0], float(8388607.0 / 8388608.0));
  }
  // Extensible "fmt " with a "pcm " record of tag 1: read through "pcm ".
  {
    WavBuilder w;
    // The first fmt chunk has tag 0xFFFE and claims stereo 32-bit at 44,100 Hz. The result follows
    // the "pcm " chunk instead: mono 16-bit at 11,025 Hz.
    w.Fmt(0xFFFE, 2, 44100, 32);
    w.Fmt(1, 1, 11025, 16, "pcm ");
    w.Data({0x00, 0x40});
    ASSERT_TRUE(Load(w.Finish()));
    EXPECT_EQ(current().C4Speed, 11025u);
    EXPECT_EQ(current().Length, 1u);
    EXPECT_EQ(current().SampleData[1], 0.5f);
  }
  // Two loop records: the second is the loop.
  {
    WavBuilder w;
    w.Fmt(1, 1, 8000, 8);
    w.Data(std::vector<std::uint8_t>(1000, 128));
    w.Smpl({{1, 2}, {100, 600}});
    ASSERT_TRUE(Load(w.Finish()));
    EXPECT_EQ(current().Flags & 1, 1);
    EXPECT_EQ(current().LoopStart, 100u);
    EXPECT_EQ(current().LoopEnd, 600u);
  }
  // Start 500, end 500: no loop flag, the fields kept.
  {
    WavBuilder w;
    w.Fmt(1, 1, 8000, 8);
    w.Data(std::vector<std::uint8_t>(1000, 128));
    w.Smpl({{500, 500}});
    ASSERT_TRUE(Load(w.Finish()));
    EXPECT_EQ(current().Flags & 1, 0);
    EXPECT_EQ(current().LoopStart, 500u);
    EXPECT_EQ(current().LoopEnd, 500u);
  }
  // One IMA ADPCM block of 260 bytes: 513 frames.
  {
    WavBuilder w;
    // One 260-byte block: a 4-byte header gives one frame, and 256 bytes at two frames per byte
    // give 512 more, 513 in all.
    w.Fmt(0x11, 1, 8000, 4);
    std::vector<std::uint8_t> block(260, 0x11);
    block[2] = 200;  // a step index beyond the table is clamped
    w.Data(block);
    ASSERT_TRUE(Load(w.Finish()));
    EXPECT_EQ(current().Length, 513u);
  }
  // "RIFF"/"wave" is accepted.
  {
    WavBuilder w("RIFF", "wave");
    // Tag 3 is IEEE float. The bytes 00 00 80 3F are 1.0f in little-endian order.
    w.Fmt(3, 1, 8000, 32);
    w.Data({0, 0, 0x80, 0x3F});
    ASSERT_TRUE(Load(w.Finish()));
    EXPECT_EQ(current().SampleData[0], 1.0f);
  }
  // An empty data chunk: an empty sample, and True. (A chunk header that
  // ends the file is not walked, so a loop chunk follows.)
  {
    WavBuilder w;
    w.Fmt(1, 1, 8000, 16);
    w.Data({});
    w.Smpl({});
    ASSERT_TRUE(Load(w.Finish()));
    EXPECT_EQ(current().Length, 0u);
    EXPECT_EQ(current().Type, 1);
  }
  // None of the accepted files raised an error dialog.
  EXPECT_TRUE(dialogs.Errors.isEmpty());
}

TEST_F(InstrumentWAV, RefusedFilesLeaveTheSlotAndSayWhy) {
  // The slot that every refusal must leave alone: 100 looped frames, loop 10..50, named "mine".
  MakeSample(100, 10, 50, true);
  std::memcpy(current().Name, "mine", 4);
  // The buffer pointer is kept so that each refusal can be shown to keep the same buffer, not just
  // equal values.
  const float* data = current().SampleData;
  const auto fmtOnly = [](std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    WavBuilder w;
    w.Fmt(tag, channels, rate, bits);
    w.Data({0, 0, 0, 0});
    return w.Finish();
  };
  // A lowercase "riff" id is refused, unlike the lowercase "wave" form that was accepted above.
  WavBuilder riff("riff", "WAVE");
  riff.Fmt(1, 1, 8000, 16);
  riff.Data({0, 0});
  WavBuilder noData;
  noData.Fmt(1, 1, 8000, 16);
  WavBuilder cut;
  cut.Fmt(1, 1, 8000, 16);
  cut.Id("data");
  cut.U32(1000);  // 1,000 bytes said, 2 there
  cut.U16(0);
  // The order matters: Errors[1] comes from noData and Errors[7] from rate 0. The other entries
  // are three channels, 12 bits, tag 2, two-channel ADPCM, rate 0x80000000 and an empty file.
  const std::vector<std::vector<std::uint8_t>> refused = {riff.Finish(),
                                                          noData.Finish(),
                                                          cut.Finish(),
                                                          fmtOnly(1, 3, 8000, 16),
                                                          fmtOnly(1, 1, 8000, 12),
                                                          fmtOnly(2, 1, 8000, 16),
                                                          fmtOnly(0x11, 2, 8000, 4),
                                                          fmtOnly(1, 1, 0, 16),
                                                          fmtOnly(1, 1, 0x80000000u, 16),
                                                          {}};
  for (std::size_t n = 0; n < refused.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(Load(refused[n]));
    EXPECT_EQ(current().Type, 1);
    EXPECT_EQ(current().SampleData, data);
    EXPECT_EQ(current().Length, 100u);
    EXPECT_EQ(current().LoopStart, 10u);
    EXPECT_EQ(std::string(current().Name), "mine");
    EXPECT_EQ(song().Modified, kFalse);
  }
  // There is exactly one error per refused file, in list order.
  ASSERT_EQ(dialogs.Errors.size(), qsizetype(refused.size()));
  EXPECT_EQ(dialogs.Errors[1], "Cannot load \"test.wav\": no data chunk.");
  EXPECT_EQ(dialogs.Errors[7], "Cannot load \"test.wav\": sample rate out of range.");
}

TEST_F(InstrumentWAV, LongerThanAModuleHoldsIsRefused) {
  MakeSample(10);
  WavBuilder w;
  w.Fmt(1, 1, 8000, 8);
  // 2^24 + 1 one-byte frames, one more than the 16,777,216 the message names.
  w.Data(std::vector<std::uint8_t>((std::size_t(1) << 24) + 1, 128));
  EXPECT_FALSE(Load(w.Finish()));
  EXPECT_EQ(current().Length, 10u);
  ASSERT_EQ(dialogs.Errors.size(), 1);
  EXPECT_TRUE(dialogs.Errors[0].contains("16,777,216"));
}

// For 3 stereo float frames at 44,100 Hz: tag 3, byte rate 44100 * 2 * 4 = 352,800, block align 8,
// and a data size of 3 * 8 = 24. The data starts at 44, so smpl starts at 68.
TEST_F(InstrumentWAV, WriterLayout) {
  MakeSample(3, 1, 2, true);
  current().C4Speed = 44100;
  std::vector<std::uint8_t> b = Save();
  const std::string software = ("Morvandelisk " + VersionText()).toStdString();
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(U32At(b, 4), b.size() - 8);
  EXPECT_EQ(U16At(b, 20), 3);
  EXPECT_EQ(U16At(b, 22), 2);
  EXPECT_EQ(U32At(b, 24), 44100u);
  EXPECT_EQ(U32At(b, 28), 352800u);
  EXPECT_EQ(U16At(b, 32), 8);
  EXPECT_EQ(U16At(b, 34), 32);
  EXPECT_EQ(U32At(b, 40), 24u);
  std::size_t at = 44 + 24;
  EXPECT_EQ(std::string(b.begin() + long(at), b.begin() + long(at) + 4), "smpl");
  // The body is 36 bytes plus 24 for one loop. The loop count is at at + 36 (body offset 28), and
  // the loop record starts at at + 8 + 36.
  EXPECT_EQ(U32At(b, at + 4), 60u);
  EXPECT_EQ(U32At(b, at + 16), 22675u);  // 1e9 div 44100
  EXPECT_EQ(U32At(b, at + 20), 60u);
  EXPECT_EQ(U32At(b, at + 36), 1u);
  EXPECT_EQ(U32At(b, at + 8 + 36 + 8), 1u);
  EXPECT_EQ(U32At(b, at + 8 + 36 + 12), 2u);
  at += 8 + 60;
  EXPECT_EQ(std::string(b.begin() + long(at), b.begin() + long(at) + 4), "list");
  // The list size is 4 for "INFO", plus 8 for the subchunk header, plus the text. The text begins
  // at at + 20.
  EXPECT_EQ(U32At(b, at + 4), software.size() + 12);
  EXPECT_EQ(std::string(b.begin() + long(at) + 8, b.begin() + long(at) + 12), "INFO");
  EXPECT_EQ(std::string(b.begin() + long(at) + 20, b.begin() + long(at + 20 + software.size())), software);
  at += 20 + software.size();  // no pad byte, whatever the length
  EXPECT_EQ(std::string(b.begin() + long(at), b.begin() + long(at) + 4), "xtra");
  EXPECT_EQ(U32At(b, at + 4), 16u);
  EXPECT_EQ(U32At(b, at + 8), 2u);
  EXPECT_EQ(U16At(b, at + 12), 128);
  EXPECT_EQ(U16At(b, at + 14), 255);
  // The xtra chunk is last: its 8-byte header and 16-byte body end the file.
  EXPECT_EQ(at + 24, b.size());

  // Mono at 200 Hz without a loop: (L + R) / 2, period 22675, 36-byte smpl.
  current().Flags = 4;
  current().C4Speed = 200;
  b = Save();
  EXPECT_EQ(U16At(b, 22), 1);
  EXPECT_EQ(U32At(b, 40), 12u);
  float first;
  // Byte 48 is the second float of the data, which starts at 44, so it is frame 1. For three
  // frames that is (1/3 + -1/3) / 2.
  std::memcpy(&first, b.data() + 48, 4);
  EXPECT_EQ(first, (current().SampleData[2] + current().SampleData[3]) * 0.5f);
  // With no loop, smpl starts at 44 + 12 = 56 and has no loop record. Its period is still 22675 at
  // 200 Hz.
  EXPECT_EQ(U32At(b, 44 + 12 + 4), 36u);
  EXPECT_EQ(U32At(b, 44 + 12 + 16), 22675u);
  // Saving does not mark the song as modified.
  EXPECT_EQ(song().Modified, kFalse);
}

TEST_F(InstrumentWAV, WhatIsWrittenLoadsBackTheSame) {
  MakeSample(777, 100, 700, true);
  current().C4Speed = 31234;
  // A copy of the instrument record. Its SampleData still points at instrument 1's buffer, so the
  // frame values are copied separately.
  const TSongInstrument before = current();
  const std::vector<float> frames(before.SampleData, before.SampleData + 2 * 777);
  const std::vector<std::uint8_t> b = Save();
  // Loading into instrument 2 means the comparison reads a fresh buffer, not the one that was
  // saved.
  state.CurrentInstrument = 2;
  ASSERT_TRUE(Load(b));
  EXPECT_EQ(current().Length, before.Length);
  EXPECT_EQ(current().C4Speed, before.C4Speed);
  EXPECT_EQ(current().Flags, before.Flags);
  EXPECT_EQ(current().LoopStart, before.LoopStart);
  EXPECT_EQ(current().LoopEnd, before.LoopEnd);
  // Equal values (the reader's denormal rule turns -0 into +0).
  for (std::size_t n = 0; n < frames.size(); ++n) ASSERT_EQ(current().SampleData[n], frames[n]) << n;
}

TEST_F(InstrumentWAV, FailedSaveKeepsTheOldFile) {
  MakeSample(10);
  // The folder does not exist, so the save fails and says why.
  EXPECT_FALSE(commands.SaveSampleFile("/nonexistent-folder/x.wav"));
  ASSERT_EQ(dialogs.Errors.size(), 1);
  EXPECT_TRUE(dialogs.Errors[0].startsWith("Cannot save \"/nonexistent-folder/x.wav\": "));
  dialogs.Errors.clear();
  // Root can write into a read-only folder, so the refused-temporary-file case cannot be produced.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const fs::path dir = fs::temp_directory_path() / ("mvk_instr_save_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "old.wav";
  std::ofstream(file) << "old";
  ::chmod(dir.c_str(), 0555);  // no temporary file can be made beside it
  EXPECT_FALSE(commands.SaveSampleFile(QString::fromStdString(file.string())));
  ::chmod(dir.c_str(), 0755);
  ASSERT_EQ(dialogs.Errors.size(), 1);
  EXPECT_TRUE(dialogs.Errors[0].startsWith("Cannot save \"" + QString::fromStdString(file.string()) + "\": "));
  std::ifstream in(file);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "old");
  fs::remove_all(dir);
  // Both save attempts stopped playback, including the ones that failed.
  EXPECT_EQ(view.Stops, 2);
}
