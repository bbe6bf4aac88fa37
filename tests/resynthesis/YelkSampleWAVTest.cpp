/*
 * Checks LoadWAV and SaveWAV on RIFF files built byte by byte with the wavfixtures helpers: Riff
 * and Chunk assemble a file, Fill copies it into a memory stream, and Contents reads a saved
 * stream back. The load tests go from bytes to the TSample fields, covering sample formats,
 * refusals that must leave the record as it was, loop and speech chunks, pad bytes and IMA ADPCM
 * blocks. The save tests read fields at fixed byte offsets of the written file and then load it
 * again to compare. Two sparse files on disk state data sizes larger than a 32-bit frame count can
 * hold, without writing the bytes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "WavFixtures.h"
#include "resynthesis/RiffWave.h"
#include "resynthesis/YelkSample.h"

namespace morvandelisk {
namespace {

using namespace wavfixtures;

// Wraps a brace list so the case tables can give raw data bytes inline.
Bytes Data(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }

// Two zero bytes per frame: 16-bit mono silence.
Bytes Silence16(std::size_t frames) { return Bytes(frames * 2, 0); }

// The wsmp position that LoadWAV reports is dropped; these tests use only the result and the
// sample.
bool Load(const Bytes& file, TSample& sample) {
  TYelkStream stream;
  Fill(stream, file);
  std::int32_t wsmp = -1;
  return LoadWAV(stream, sample, wsmp);
}

TEST(LoadWAV, StoredValuesBecomeFloats) {
  struct Case {
    const char* name;
    Bytes fmt, data;
    float expected;
  };
  // Each data body holds one frame. Stereo frames are averaged, so +0.5 and −0.5 give 0. In the
  // float stereo case the infinite left channel counts as 0, giving (0 + 1.0) / 2 = 0.5. 8-bit
  // values are unsigned around 128, so 0xFF gives 127/128 and 0x00 gives −1. NaN and the denormal
  // also read as 0.
  const Case cases[] = {
      {"16-bit stereo opposite", Fmt(1, 2, 44100, 16), Data({0x00, 0x40, 0x00, 0xC0}), 0.0f},
      {"8-bit 0xFF", Fmt(1, 1, 44100, 8), Data({0xFF}), 127.0f / 128.0f},
      {"8-bit 0x00", Fmt(1, 1, 44100, 8), Data({0x00}), -1.0f},
      {"24-bit 00 00 80", Fmt(1, 1, 44100, 24), Data({0x00, 0x00, 0x80}), -1.0f},
      {"24-bit largest", Fmt(1, 1, 44100, 24), Data({0xFF, 0xFF, 0x7F}), 8388607.0f / 8388608.0f},
      {"32-bit integer", Fmt(1, 1, 44100, 32), Data({0, 0, 0, 0x40}), 0.5f},
      {"float", Fmt(3, 1, 44100, 32), Data({0, 0, 0x40, 0x40}), 3.0f},
      {"float NaN", Fmt(3, 1, 44100, 32), Data({0, 0, 0xC0, 0x7F}), 0.0f},
      {"float denormal", Fmt(3, 1, 44100, 32), Data({1, 0, 0, 0}), 0.0f},
      {"float stereo infinity", Fmt(3, 2, 44100, 32), Data({0, 0, 0x80, 0x7F, 0, 0, 0x80, 0x3F}), 0.5f},
      // Extensible without the extension reads as integers, as the tag alone says.
      {"extensible 16 bytes", Fmt(0xFFFE, 1, 44100, 32), Data({0, 0, 0, 0x40}), 0.5f},
      {"extensible PCM", FmtExtensible(1, 44100, 16, 1), Data({0x00, 0x40}), 0.5f},
      {"extensible float", FmtExtensible(1, 44100, 32, 3), Data({0, 0, 0, 0x40}), 2.0f},
  };
  for (const Case& c : cases) {
    TSample s;
    ASSERT_TRUE(Load(Riff({Chunk("fmt ", c.fmt), Chunk("data", c.data)}), s)) << c.name;
    ASSERT_EQ(s.Length, 1) << c.name;
    EXPECT_EQ(s.SampleRate, 44100);
    EXPECT_EQ(s.Data[0], c.expected) << c.name;
  }
}

TEST(LoadWAV, RefusedFormatsLeaveTheRecordUntouched) {
  struct Case {
    const char* name;
    Bytes file;
  };
  // One 16-bit frame that would load if the chunks around it were accepted.
  const Bytes one16 = Data({1, 0});
  // In the tag 0x11 cases an IMA block starts with a 4-byte header. So 3 bytes of data are
  // refused, and with 8-byte blocks, 10 bytes leave a 2-byte last block, which is also refused.
  const Case cases[] = {
      {"empty", {}},
      {"not RIFF", Riff({}).size() ? Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'} : Bytes{}},
      {"lower-case riff form WAVX", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'X'}},
      {"no data", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16))})},
      {"no fmt", Riff({Chunk("data", one16)})},
      {"three channels", Riff({Chunk("fmt ", Fmt(1, 3, 8000, 16)), Chunk("data", Bytes(6))})},
      {"12 bits", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 12)), Chunk("data", one16)})},
      {"tag 2", Riff({Chunk("fmt ", Fmt(2, 1, 8000, 16)), Chunk("data", one16)})},
      {"IMA stereo", Riff({Chunk("fmt ", Fmt(0x11, 2, 8000, 4, 256)), Chunk("data", Bytes(8))})},
      {"IMA under 4 bytes", Riff({Chunk("fmt ", Fmt(0x11, 1, 8000, 4, 256)), Chunk("data", Bytes(3))})},
      {"IMA last block under 4 bytes", Riff({Chunk("fmt ", Fmt(0x11, 1, 8000, 4, 8)), Chunk("data", Bytes(10))})},
      {"extensible other sub-format", Riff({Chunk("fmt ", FmtExtensible(1, 8000, 16, 2)), Chunk("data", one16)})},
      {"extensible float of 16 bits", Riff({Chunk("fmt ", FmtExtensible(1, 8000, 16, 3)), Chunk("data", one16)})},
      {"data body cut short", [] {
         Bytes f = Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", Bytes(100))});
         // The data chunk still states 100 bytes, but only 90 remain.
         f.erase(f.end() - 10, f.end());
         return f;
       }()},
      {"smpl cut short", [] {
         Bytes f = Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", Bytes(200)), Chunk("smpl", Smpl({{0, 1, 50}}))});
         // Removing the final 4 bytes leaves the smpl chunk shorter than it states.
         f.erase(f.end() - 4, f.end());
         return f;
       }()},
  };
  for (const Case& c : cases) {
    TSample s;
    // A one-frame record with marked fields. A refused load must keep this very pointer and every
    // field as set here.
    s.Data = static_cast<float*>(std::malloc(sizeof(float)));
    s.Data[0] = 0.25f;
    s.Length = 1;
    s.SampleRate = 1234;
    s.LoopMode = 2;
    s.MarkerPositions = {9};
    float* const before = s.Data;
    EXPECT_FALSE(Load(c.file, s)) << c.name;
    EXPECT_EQ(s.Data, before) << c.name;
    EXPECT_EQ(s.Length, 1);
    EXPECT_EQ(s.SampleRate, 1234);
    EXPECT_EQ(s.LoopMode, 2);
    EXPECT_EQ(s.MarkerPositions.size(), 1u);
  }
}

TEST(LoadWAV, PcmChunkReplacesAnUnusableFmt) {
  TSample s;
  // The extensible fmt has only 16 bytes and 32-bit stereo frames. The pcm chunk after it gives
  // 16-bit mono at 8000 Hz, and the four data bytes become two frames, 0x2000 → 0.25 and 0x4000 →
  // 0.5, which only that format yields.
  ASSERT_TRUE(Load(Riff({Chunk("fmt ", Fmt(0xFFFE, 2, 22050, 32)), Chunk("pcm ", Fmt(1, 1, 8000, 16)),
                         Chunk("data", Data({0x00, 0x20, 0x00, 0x40}))}),
                   s));
  EXPECT_EQ(s.Length, 2);
  EXPECT_EQ(s.SampleRate, 8000);
  EXPECT_EQ(s.Data[1], 0.5f);
}

TEST(LoadWAV, SmplLoops) {
  const Bytes fmt = Chunk("fmt ", Fmt(1, 1, 8000, 16)), data = Chunk("data", Silence16(1000));
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint32_t>> loops;
    std::int32_t mode, start, end, sustainMode, sustainStart, sustainEnd;
  };
  // Each loop record is {type, start, end}. Type 0 reads as mode 1, 1 as 2, 2 as 3, and any other
  // type as 1. A start after its end turns the loop off but keeps both bounds. With two records,
  // the first is the sustain loop and the second the loop.
  const Case cases[] = {
      {"reversed range", {{1, 100, 50}}, 0, 100, 50, 0, 0, 0},
      {"types", {{0, 1, 5}}, 1, 1, 5, 0, 0, 0},
      {"ping-pong", {{1, 1, 5}}, 2, 1, 5, 0, 0, 0},
      {"backward", {{2, 1, 5}}, 3, 1, 5, 0, 0, 0},
      {"vendor type", {{255, 1, 5}}, 1, 1, 5, 0, 0, 0},
      {"two records: sustain first", {{2, 10, 20}, {1, 30, 40}}, 2, 30, 40, 3, 10, 20},
      {"three records: the third is ignored", {{0, 10, 20}, {0, 30, 40}, {0, 50, 60}}, 1, 30, 40, 1, 10, 20},
      // Loops are clamped into the data; one left empty is off.
      {"end past the data", {{0, 10, 0xFFFFFFF0u}}, 1, 10, 1000, 0, 0, 0},
      {"both past the data", {{0, 2000, 3000}}, 0, 1000, 1000, 0, 0, 0},
      {"sustain past the data", {{0, 999, 5000}, {0, 0, 1}}, 1, 0, 1, 1, 999, 1000},
  };
  for (const Case& c : cases) {
    TSample s;
    ASSERT_TRUE(Load(Riff({fmt, data, Chunk("smpl", Smpl(c.loops))}), s)) << c.name;
    EXPECT_EQ(s.LoopMode, c.mode) << c.name;
    EXPECT_EQ(s.LoopStart, c.start) << c.name;
    EXPECT_EQ(s.LoopEnd, c.end) << c.name;
    EXPECT_EQ(s.SustainLoopMode, c.sustainMode) << c.name;
    EXPECT_EQ(s.SustainLoopStart, c.sustainStart) << c.name;
    EXPECT_EQ(s.SustainLoopEnd, c.sustainEnd) << c.name;
  }
}

TEST(LoadWAV, PadBytesOfConformantWritersAreSkipped) {
  const Bytes fmt = Chunk("fmt ", Fmt(1, 1, 8000, 16)), data = Chunk("data", Silence16(100));
  const Bytes smpl = Chunk("smpl", Smpl({{0, 10, 20}}));
  const Bytes odd = {'a', 'b', 'c'};
  // Padded odd chunk before "smpl": the loop is found.
  TSample padded;
  // The third Chunk argument adds the pad byte. The smpl chunk must be found both with and without
  // a pad after an odd-sized chunk.
  ASSERT_TRUE(Load(Riff({fmt, Chunk("junk", odd, true), data, smpl}), padded));
  EXPECT_EQ(padded.LoopMode, 1);
  EXPECT_EQ(padded.Length, 100);
  // Unpadded odd chunk (as this program writes "list"): read as before.
  TSample unpadded;
  ASSERT_TRUE(Load(Riff({fmt, Chunk("junk", odd), data, smpl}), unpadded));
  EXPECT_EQ(unpadded.LoopMode, 1);
  // An odd data chunk with its pad byte, then the loop.
  TSample oddData;
  ASSERT_TRUE(Load(
      Riff({Chunk("fmt ", Fmt(1, 1, 8000, 8)), Chunk("data", Bytes(5, 0x80), true), Chunk("smpl", Smpl({{0, 1, 4}}))}),
      oddData));
  // Five 8-bit frames come from the odd data chunk; its pad byte does not count as a frame.
  EXPECT_EQ(oddData.Length, 5);
  EXPECT_EQ(oddData.LoopMode, 1);
}

// A block header of the little-endian predictor, the step index and a zero byte, followed by fill
// bytes up to `bytes`.
Bytes ImaBlock(std::int16_t predictor, std::uint8_t index, std::size_t bytes, std::uint8_t fill) {
  Bytes b = {std::uint8_t(predictor), std::uint8_t(std::uint16_t(predictor) >> 8), index, 0};
  b.resize(bytes, fill);
  return b;
}

TEST(LoadWAV, ImaAdpcm) {
  // One block: a 1,028-byte data chunk gives 2,049 frames.
  TSample single;
  const Bytes block = ImaBlock(1000, 10, 1028, 0x71);
  // A block yields one frame from its header and two for each following byte: 1 + 2 × (1028 − 4) =
  // 2049.
  ASSERT_TRUE(Load(Riff({Chunk("fmt ", Fmt(0x11, 1, 8000, 4, 2048)), Chunk("data", block)}), single));
  EXPECT_EQ(single.Length, 2049);
  // The first frame is the header's predictor: 1000 / 32768.
  EXPECT_EQ(single.Data[0], 1000.0f / 32768.0f);

  // Many blocks: each header restarts predictor and index; a short last block.
  Bytes blocks = ImaBlock(1000, 10, 260, 0x71);
  const Bytes second = ImaBlock(-2000, 40, 260, 0x3A), last = ImaBlock(5, 0, 20, 0x99);
  blocks.insert(blocks.end(), second.begin(), second.end());
  blocks.insert(blocks.end(), last.begin(), last.end());
  TSample many;
  ASSERT_TRUE(Load(Riff({Chunk("fmt ", Fmt(0x11, 1, 8000, 4, 260)), Chunk("data", blocks)}), many));
  // 260-byte blocks give 1 + 2 × 256 = 513 frames each, and the 20-byte tail gives 1 + 2 × 16 =
  // 33.
  ASSERT_EQ(many.Length, 513 + 513 + 33);
  // Each block decodes as the same bytes alone do.
  const Bytes* parts[] = {&block, &second, &last};
  const std::size_t sizes[] = {260, 260, 20};
  std::int32_t offset = 0;
  for (int p = 0; p < 3; ++p) {
    Bytes alone(parts[p]->begin(), parts[p]->begin() + std::ptrdiff_t(sizes[p]));
    TSample one;
    ASSERT_TRUE(Load(Riff({Chunk("fmt ", Fmt(0x11, 1, 8000, 4, 4096)), Chunk("data", alone)}), one));
    for (std::int32_t i = 0; i < one.Length; ++i) ASSERT_EQ(many.Data[offset + i], one.Data[i]) << p << ":" << i;
    offset += one.Length;
  }

  // A step index above 88 is clamped: it decodes as 88.
  TSample high, top;
  // With block size 0, the 12 bytes decode as one block of 1 + 2 × 8 = 17 frames.
  ASSERT_TRUE(Load(Riff({Chunk("fmt ", Fmt(0x11, 1, 8000, 4, 0)), Chunk("data", ImaBlock(0, 200, 12, 0x17))}), high));
  ASSERT_TRUE(Load(Riff({Chunk("fmt ", Fmt(0x11, 1, 8000, 4, 0)), Chunk("data", ImaBlock(0, 88, 12, 0x17))}), top));
  ASSERT_EQ(high.Length, 17);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(high.Data[i], top.Data[i]);
  EXPECT_EQ(top.Data[1], 32767.0f / 32768.0f);  // the largest step clamps at the top
}

TEST(LoadWAV, SpeechAndResynthesisChunks) {
  const Bytes fmt = Chunk("fmt ", Fmt(1, 1, 8000, 16)), data = Chunk("data", Silence16(4));
  // A 40-byte "spda" whose first string states 4 GiB: cut to the bytes there.
  Bytes spda;
  // The stated length 0xFFFFFFFF is far beyond the 36 bytes after it. The text therefore takes
  // those 36 bytes and replaces the text already present, and no time data follow.
  Put32(spda, 0xFFFFFFFF);
  spda.resize(40, 'q');
  TSample s;
  s.SpeechText = "kept";
  ASSERT_TRUE(Load(Riff({fmt, data, Chunk("spda", spda)}), s));
  EXPECT_EQ(s.SpeechText, std::string(36, 'q'));
  EXPECT_TRUE(s.SpeechTimeData.empty());

  // Without "spda" the speech data survive a load; "rspd" sets the indices.
  Bytes rspd;
  // rspd holds FFTSizeIndex, PartsIndex and then the marker positions, each as 32 bits.
  Put32(rspd, 3);
  Put32(rspd, 4);
  Put32(rspd, 100);
  Put32(rspd, 200);
  TSample t;
  t.SpeechText = "kept";
  t.SpeechTimeData.push_back({1, "a"});
  ASSERT_TRUE(Load(Riff({fmt, data, Chunk("rspd", rspd)}), t));
  EXPECT_EQ(t.SpeechText, "kept");
  EXPECT_EQ(t.SpeechTimeData.size(), 1u);
  EXPECT_EQ(t.FFTSizeIndex, 3);
  EXPECT_EQ(t.PartsIndex, 4);
  EXPECT_EQ(t.MarkerPositions, (std::vector<std::int32_t>{100, 200}));
}

TEST(LoadWAV, ReadingNeverGrowsAMemoryStream) {
  // A chunk whose stated size runs far past the end ends the walk.
  Bytes file = Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", Silence16(8))});
  Bytes junk = {'j', 'u', 'n', 'k'};
  // The junk chunk states 0x7FFFFFF0 bytes with only 30 behind it. The load still succeeds from
  // the fmt and data chunks read before it.
  Put32(junk, 0x7FFFFFF0);
  file.insert(file.end(), junk.begin(), junk.end());
  file.resize(file.size() + 30, 0);
  TYelkStream stream;
  Fill(stream, file);
  TSample s;
  std::int32_t wsmp;
  EXPECT_TRUE(LoadWAV(stream, s, wsmp));
  EXPECT_EQ(stream.GetSize(), std::int64_t(file.size()));
  // A data chunk that states more than there is: refused, stream unchanged.
  Bytes cut = Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", Silence16(8))});
  // The data chunk is the last 24 bytes of the file, so size − 20 is the first byte of its size
  // field. The stated size becomes 255, though only 16 bytes are present.
  cut[cut.size() - 20] = 0xFF;  // data size field's high byte region
  Fill(stream, cut);
  const std::int64_t size = stream.GetSize();
  LoadWAV(stream, s, wsmp);
  EXPECT_EQ(stream.GetSize(), size);
}

TEST(LoadWAV, WsmpPositionIsAfterTheLastWsmpHeader) {
  const Bytes fmt = Chunk("fmt ", Fmt(1, 1, 8000, 16)), data = Chunk("data", Silence16(2));
  const Bytes file = Riff({fmt, Chunk("wsmp", Bytes(4)), data, Chunk("wsmp", Bytes(4))});
  TYelkStream stream;
  Fill(stream, file);
  TSample s;
  std::int32_t wsmp = -1;
  ASSERT_TRUE(LoadWAV(stream, s, wsmp));
  // The last wsmp chunk is the final 12 bytes, an 8-byte header and a 4-byte body, so the position
  // after its header is the file size minus 4. The first wsmp chunk is passed over.
  EXPECT_EQ(wsmp, std::int32_t(file.size() - 4));
}

TSample MakeSample(std::initializer_list<float> values, std::int32_t rate) {
  TSample s;
  // ClearSample sets the default fields before the data and rate are filled in.
  ClearSample(s);
  s.Length = std::int32_t(values.size());
  s.Data = static_cast<float*>(std::malloc(values.size() * sizeof(float)));
  std::copy(values.begin(), values.end(), s.Data);
  s.SampleRate = rate;
  return s;
}

// Reads in host byte order, which matches the file's little-endian fields on a little-endian host.
std::uint32_t At32(const Bytes& b, std::size_t offset) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}

TEST(SaveWAV, LayoutAndRoundTrip) {
  TSample s = MakeSample({0.5f, -0.25f, 1.5f, 0.0f, 0.125f}, 8000);
  s.LoopMode = 3, s.LoopStart = 1, s.LoopEnd = 4;
  s.SustainLoopMode = 2, s.SustainLoopStart = 0, s.SustainLoopEnd = 2;
  s.SpeechText = "hello";
  s.SpeechTimeData = {{3, "abc"}, {7, ""}};
  s.MarkerPositions = {1, 3};
  s.FFTSizeIndex = 5;
  s.PartsIndex = 2;
  TYelkStream stream;
  ASSERT_TRUE(SaveWAV(stream, s));
  const Bytes file = Contents(stream);
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  EXPECT_EQ(At32(file, 4), file.size() - 8);
  EXPECT_EQ(std::memcmp(file.data() + 12, "fmt ", 4), 0);
  EXPECT_EQ(At32(file, 16), 16u);
  // The fmt body starts at 20, so the rate is at 24. The byte rate at 28 is 8000 × 4 = 32000 for
  // one 32-bit float channel.
  EXPECT_EQ(At32(file, 12 + 8 + 4), 8000u);
  EXPECT_EQ(At32(file, 12 + 8 + 8), 32000u);
  // smpl follows the 24-byte fmt chunk, then the data chunk's 8-byte header and the 20 bytes of
  // five floats.
  const std::size_t smpl = 12 + 24 + 8 + 20;
  EXPECT_EQ(std::memcmp(file.data() + smpl, "smpl", 4), 0);
  // 36 bytes of fixed fields plus two 24-byte loop records.
  EXPECT_EQ(At32(file, smpl + 4), 36u + 48u);
  // The sample period in nanoseconds: 1e9 / 8000 = 125000.
  EXPECT_EQ(At32(file, smpl + 8 + 8), 125000u);
  EXPECT_EQ(At32(file, smpl + 8 + 28), 2u);
  EXPECT_EQ(At32(file, smpl + 8 + 36 + 4), 1u);       // sustain first, ping-pong
  EXPECT_EQ(At32(file, smpl + 8 + 36 + 24 + 4), 2u);  // then the loop, backward
  // list follows the smpl chunk's 8-byte header and 84-byte body.
  const std::size_t list = smpl + 8 + 84;
  EXPECT_EQ(std::memcmp(file.data() + list, "list\x13\0\0\0INFOISFT\x07\0\0\0Quemlixxtra", 31), 0);
  EXPECT_EQ(At32(file, list + 27 + 8), 0x02u | 0x80u | 0x08u | 0x10u);

  TSample back;
  std::int32_t wsmp;
  ASSERT_TRUE(LoadWAV(stream, back, wsmp));
  ASSERT_EQ(back.Length, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(back.Data[i], s.Data[i]);
  EXPECT_EQ(back.SampleRate, 8000);
  EXPECT_EQ(back.LoopMode, 3);
  EXPECT_EQ(back.LoopStart, 1);
  EXPECT_EQ(back.LoopEnd, 4);
  EXPECT_EQ(back.SustainLoopMode, 2);
  EXPECT_EQ(back.SustainLoopEnd, 2);
  EXPECT_EQ(back.SpeechText, "hello");
  ASSERT_EQ(back.SpeechTimeData.size(), 2u);
  EXPECT_EQ(back.SpeechTimeData[0].Position, 3);
  EXPECT_EQ(back.SpeechTimeData[0].Text, "abc");
  EXPECT_EQ(back.SpeechTimeData[1].Position, 7);
  EXPECT_EQ(back.MarkerPositions, s.MarkerPositions);
  EXPECT_EQ(back.FFTSizeIndex, 5);
  EXPECT_EQ(back.PartsIndex, 2);
}

TEST(SaveWAV, SmplPeriodAndRecords) {
  struct Case {
    std::int32_t rate, loopMode, sustainMode;
    std::uint32_t period, records;
  };
  // From 257 Hz up, the period is 1e9 / rate, for example 1e9 / 257 = 3891050. Rates of 256 and
  // below give 22675, the same value as 44100. One record is written when only the loop is on, and
  // two whenever the sustain loop is on.
  const Case cases[] = {{44100, 0, 0, 22675, 0},
                        {200, 1, 0, 22675, 1},
                        {8000, 0, 0, 125000, 0},
                        // A sustain loop alone writes it and an empty loop record.
                        {256, 0, 1, 22675, 2},
                        {257, 1, 1, 1000000000u / 257, 2}};
  for (const Case& c : cases) {
    TSample s = MakeSample({0.1f, 0.2f, 0.3f}, c.rate);
    s.LoopMode = c.loopMode, s.LoopStart = 0, s.LoopEnd = 2;
    s.SustainLoopMode = c.sustainMode, s.SustainLoopStart = 1, s.SustainLoopEnd = 3;
    TYelkStream stream;
    ASSERT_TRUE(SaveWAV(stream, s));
    const Bytes file = Contents(stream);
    // In these files smpl follows the 12 data bytes of three floats.
    const std::size_t smpl = 12 + 24 + 8 + 12;
    ASSERT_EQ(std::memcmp(file.data() + smpl, "smpl", 4), 0);
    EXPECT_EQ(At32(file, smpl + 16), c.period) << c.rate;
    EXPECT_EQ(At32(file, smpl + 36), c.records) << c.rate;
    TSample back;
    std::int32_t wsmp;
    ASSERT_TRUE(LoadWAV(stream, back, wsmp));
    EXPECT_EQ(back.LoopMode, c.loopMode);
    EXPECT_EQ(back.SustainLoopMode, c.sustainMode);
    if (c.sustainMode) {
      EXPECT_EQ(back.SustainLoopStart, 1);
      EXPECT_EQ(back.SustainLoopEnd, 3);
    }
    if (c.sustainMode && !c.loopMode) {
      EXPECT_EQ(At32(file, smpl + 8 + 36 + 24 + 4), 0u);
      EXPECT_EQ(At32(file, smpl + 8 + 36 + 24 + 8), 0u);
      EXPECT_EQ(At32(file, smpl + 8 + 36 + 24 + 12), 0u);
    }
  }
}

TEST(SaveWAV, AFileOver4GiBIsRefusedUnwritten) {
  TSample s;
  ClearSample(s);
  s.Data = static_cast<float*>(std::malloc(sizeof(float)));  // never read: the size check comes first
  // 2^30 floats make 4 GiB of data, more than the 32-bit RIFF sizes can state.
  s.Length = 1 << 30;
  s.SampleRate = 44100;
  TYelkStream stream;
  stream.Write("keep", 4);
  EXPECT_FALSE(SaveWAV(stream, s));
  // A refusal writes nothing, so the stream still holds only its four bytes.
  EXPECT_EQ(stream.GetSize(), 4);
  // Length goes back to the single float that was allocated.
  s.Length = 1;
}

// A write that stores less than asked gives False.
class TFullStream : public TYelkStream {
 public:
  // Each Write that would end past byte 60 stores nothing and returns 0.
  std::int64_t room = 60;
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (GetPosition() + count > room) return 0;
    return TYelkStream::Write(buffer, count);
  }
};

TEST(SaveWAV, AShortWriteGivesFalse) {
  TSample s = MakeSample({0.1f, 0.2f, 0.3f, 0.4f}, 8000);
  TFullStream stream;
  // Four floats end the data chunk at exactly 60 bytes, 12 + 24 + 8 + 16, so writing the smpl
  // chunk is the first write to fail.
  EXPECT_FALSE(SaveWAV(stream, s));
}

class SparseWAV : public ::testing::Test {
 protected:
  void SetUp() override {
    path = std::filesystem::temp_directory_path() / ("sparsewav-" + std::to_string(::getpid()) + ".wav");
  }
  // The file is removed even when a case fails partway.
  void TearDown() override { std::filesystem::remove(path); }
  // Writes the RIFF head, the fmt chunk and the data chunk header, then extends the file with
  // ftruncate to the stated data size. The body then reads as zeros without being written.
  void Make(const Bytes& fmt, std::uint32_t dataSize) {
    Bytes head = Riff({Chunk("fmt ", fmt)});
    PutId(head, "data");
    Put32(head, dataSize);
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.data(), head.size()), ssize_t(head.size()));
    ASSERT_EQ(::ftruncate(fd, off_t(head.size() + dataSize)), 0);
    ::close(fd);
  }
  std::filesystem::path path;
};

TEST_F(SparseWAV, MoreFramesThanTheLengthHoldsAreRefused) {
  // At 8 bits mono, 0x80000000 bytes are 2^31 frames. With block size 0, the IMA data is one block
  // of 1 + 2 × 0x40000000 = 2^31 + 1 frames. Both exceed the largest 32-bit Length, 2^31 − 1.
  const struct {
    Bytes fmt;
    std::uint32_t size;
  } cases[] = {{Fmt(1, 1, 8000, 8), 0x80000000u}, {Fmt(0x11, 1, 8000, 4, 0), 0x40000004u}};
  for (const auto& c : cases) {
    Make(c.fmt, c.size);
    TYelkFileStream stream(path.string(), 0);
    TSample s;
    std::int32_t wsmp;
    EXPECT_FALSE(LoadWAV(stream, s, wsmp));
    EXPECT_EQ(s.Data, nullptr);
  }
}

}  // namespace
}  // namespace morvandelisk
