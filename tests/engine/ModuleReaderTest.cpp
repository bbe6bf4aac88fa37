#include "engine/ModuleReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/CodeData.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/ModuleWriter.h"
#include "tests/engine/ModuleTestSupport.h"
#include "tools/songprobe/SongProbe.h"

using namespace morvandelisk;
using moduletest::ModuleBuilder;

namespace {

songprobe::SongPtr Load(const std::vector<std::uint8_t>& bytes, bool expected = true) {
  auto song = songprobe::NewSong();
  EXPECT_EQ(LoadModule(song.get(), bytes.data(), bytes.size()), expected);
  return song;
}

template <typename T>
void Poke(std::vector<std::uint8_t>& b, std::size_t at, T value) {
  std::memcpy(&b[at], &value, sizeof value);
}

std::size_t InstrumentHeaderAt(const std::vector<std::uint8_t>& b, int index) {
  std::uint16_t ordersCount, pointer;
  std::memcpy(&ordersCount, &b[32], 2);
  std::memcpy(&pointer, &b[96 + ordersCount + 2 * index], 2);
  return std::size_t(pointer) * 16;
}

TModuleMissingData LoadCut(const std::vector<std::uint8_t>& bytes, std::size_t size) {
  TModuleMissingData missing;
  auto song = songprobe::NewSong();
  EXPECT_TRUE(LoadModule(song.get(), bytes.data(), size, false, &missing)) << size;
  return missing;
}

std::string Describe(const TModuleMissingData& m) {
  std::string s;
  for (const auto& sample : m.Samples)
    s += "i" + std::to_string(sample.Instrument) + ":" + std::to_string(sample.Bytes) + " ";
  for (int p : m.Patterns) s += "p" + std::to_string(p) + " ";
  if (m.OrdersLostFrom) s += "o" + std::to_string(m.OrdersLostFrom) + " ";
  for (int i : m.Code) s += "code" + std::to_string(i) + " ";
  if (m.SharedCode) s += "shared ";
  if (m.GlobalCode) s += "global ";
  if (m.RestMayHoldSharedCode || m.RestMayHoldGlobalCode)
    s += std::string("rest:") + (m.RestMayHoldSharedCode ? "s" : "") + (m.RestMayHoldGlobalCode ? "g" : "") + " ";
  return s;
}

std::uint64_t SampleDataAt(const std::vector<std::uint8_t>& b, int index) {
  TModuleInstrumentHeader h;
  std::memcpy(&h, &b[InstrumentHeaderAt(b, index)], sizeof h);
  return SampleSegmentOffset(h.SampleSegment);
}

}  // namespace

TEST(ModuleReader, RefusesBadHeaders) {
  const auto good = ModuleBuilder().Build();
  const struct {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"magic", 44, {'S', 'C', 'R', 'X'}}, {"end-of-text mark", 28, {0x1B}},    {"file type", 29, {17}},
      {"order count", 32, {0x01, 0x01}},                                         // 257
      {"instrument count", 34, {100, 0}},  {"pattern count", 36, {0x01, 0x01}},  // 257
  };
  for (const auto& c : cases) {
    auto b = good;
    std::memcpy(&b[c.at], c.bytes.data(), c.bytes.size());
    auto song = songprobe::NewSong();
    EXPECT_FALSE(LoadModule(song.get(), b.data(), b.size())) << c.what;
  }
  auto song = songprobe::NewSong();
  EXPECT_FALSE(LoadModule(song.get(), good.data(), 95)) << "short header";
  EXPECT_FALSE(LoadModule(song.get(), nullptr, 0));
}

TEST(ModuleReader, HeaderRules) {
  ModuleBuilder m;
  m.orders = {0, 1, 255};  // odd, followed by the pad byte the reader skips
  m.orders.push_back(0xFF);
  m.header.MasterVolume = 0x85;
  m.header.DefaultPan = 0xFC;
  for (auto& p : m.panning) p = 0xE7;
  m.AddNotePattern(0, 0x40, 0);
  auto b = m.Build();
  Poke<std::uint16_t>(b, 32, 3);  // the order count says 3; the pad byte is not an order
  auto song = Load(b);
  EXPECT_EQ(song->Header.OrderCount, 3);
  EXPECT_EQ(song->Orders[1], 1);
  EXPECT_EQ(song->Orders[3], 255);
  EXPECT_EQ(song->Header.MasterVolume, 0x90);
  EXPECT_EQ(song->ChannelPanning[0], 0x27) << "S3M files clear bits 6 and 7";
  EXPECT_EQ(song->Patterns[0][0][0].Note, 48);
  EXPECT_EQ(song->OwnFormat, kFalse);
  EXPECT_EQ(song->RowsPerBeat, 4) << "S3M files keep the engine's spacing";

  ModuleBuilder none;
  none.orders.clear();
  none.header.MasterVolume = 0x05;
  auto empty = Load(none.Build());
  EXPECT_EQ(empty->Header.OrderCount, 1);
  EXPECT_EQ(empty->Orders[0], 255);
  EXPECT_EQ(empty->Header.MasterVolume, 0x10);
}

TEST(ModuleReader, PackedCells) {
  ModuleBuilder m;
  std::vector<std::uint8_t> p = {0x20 | 1, 0xFD, 3,                 // note off byte
                                 0x40 | 2, 65,                      // volume above 64
                                 0xE0 | 3, 0x5B, 99, 10, 19, 0x42,  // B-5, instrument 99, volume 10, effect S42
                                 0x20 | 4, 0xF5, 0,                 // a note byte 0xF0..0xFD other than the marks
                                 0x20 | 5, 0xFE, 0};
  p.push_back(0);
  p.push_back(0x20);  // row 1, channel 0: the bytes end inside the cell
  m.patterns.push_back(p);
  auto s3m = Load(m.Build());
  const auto& row = s3m->Patterns[0][0];
  EXPECT_EQ(row[1].Note, 255) << "S3M has no note off";
  EXPECT_EQ(row[1].Instrument, 3);
  EXPECT_EQ(row[2].Volume, 255);
  EXPECT_EQ(row[3].Note, 5 * 12 + 11);
  EXPECT_EQ(row[3].Instrument, 99);
  EXPECT_EQ(row[3].Volume, 10);
  EXPECT_EQ(row[3].Effect, 19);
  EXPECT_EQ(row[3].EffectParameter, 0x42);
  EXPECT_EQ(row[4].Note, 255);
  EXPECT_EQ(row[5].Note, 254);
  EXPECT_EQ(s3m->Patterns[0][1][0].Note, 255);

  ModuleBuilder own(kModuleMagicOwn);
  own.patterns.push_back(p);
  auto mvem = Load(own.Build());
  EXPECT_EQ(mvem->Patterns[0][0][1].Note, 253);
  EXPECT_EQ(mvem->OwnFormat, kTrue);
}

// Scream Tracker counts the length word in a pattern's packed length, so its
// last pattern runs two bytes past the file's end.
TEST(ModuleReader, LastPatternLongerThanTheFile) {
  ModuleBuilder m;
  m.AddNotePattern(2, 0x31, 1);
  auto b = m.Build();
  const std::size_t at = b.size() - 16;  // the only pattern is the last block
  std::uint16_t n;
  std::memcpy(&n, &b[at], 2);
  Poke<std::uint16_t>(b, at, std::uint16_t(n + 2));
  b.resize(at + 2 + n);
  auto song = Load(b);
  EXPECT_EQ(song->Patterns[0][0][2].Note, 3 * 12 + 1);
}

TEST(ModuleReader, SampleRules) {
  ModuleBuilder m;
  m.AddSample(4, kInstrumentFlagLoop, {0x80, 0x90, 0x70, 0xFF}).header.LoopStart = 2;
  m.instruments.back().header.LoopEnd = 2;  // empty loop: flag cleared
  m.AddSample(3, 0, {0x00, 0x00, 0x00, 0x80, 0x00, 0x80}).header.Flags = kInstrumentFlag16Bit;
  m.AddSample(6, 0, {0x90, 0x90});  // cut off by the end of the file
  m.header.SampleFormat = 2;
  auto b = m.Build();
  // Move the cut-off sample's data to the very end: drop its padding.
  b.resize(b.size() - 14);
  for (std::uint16_t format : {std::uint16_t(2), std::uint16_t(1)}) {
    Poke<std::uint16_t>(b, 42, format);
    auto song = Load(b);
    const TSongInstrument& a = song->Instruments[0];
    ASSERT_NE(a.SampleData, nullptr);
    EXPECT_EQ(a.Flags & kInstrumentFlagLoop, 0);
    const TSongInstrument& c = song->Instruments[2];
    ASSERT_EQ(c.Length, 6u);
    ASSERT_NE(c.SampleData, nullptr);
    EXPECT_EQ(c.SampleData[0], format == 2 ? 0.125f : -112 / 128.0f);
    EXPECT_EQ(c.SampleData[2 * 1], c.SampleData[0]);
    EXPECT_EQ(c.SampleData[2 * 2], 0.0f) << "missing bytes are silence in either sample format";
    EXPECT_EQ(c.SampleData[2 * 5 + 1], 0.0f);
    if (format == 2) {
      EXPECT_EQ(song->Instruments[1].SampleData[2], 0.0f);
      EXPECT_EQ(song->Instruments[1].SampleData[0], -1.0f);
    }
  }
}

TEST(ModuleReader, UntrustedSizesAndPositions) {
  // Lengths whose byte counts overflow 32 bits, and a sample far past the end.
  ModuleBuilder m;
  m.AddSample(0xFFFFFFFFu, kInstrumentFlag16Bit | kInstrumentFlagStereo, {1, 2, 3, 4});
  m.AddSample(0x20000001u, 0, {1, 2, 3, 4}, kPackDelta);
  m.AddSample(1000, 0, {1, 2, 3, 4});
  auto b = m.Build();
  const std::size_t third = InstrumentHeaderAt(b, 2);
  b[third + 13] = 0xFF;  // segment beyond the file
  auto song = Load(b);
  EXPECT_EQ(song->Instruments[0].SampleData, nullptr);
  EXPECT_EQ(song->Instruments[0].Length, 0u) << "too long for any real sample: loads empty";
  EXPECT_EQ(song->Instruments[1].SampleData, nullptr);
  ASSERT_NE(song->Instruments[2].SampleData, nullptr) << "no bytes at all: silence";
  EXPECT_EQ(song->Instruments[2].SampleData[1998], 0.0f);

  // A sample kept without data (IMA in an S3M file) is saved as silence: a
  // damaged length must not turn into gigabytes of it.
  ModuleBuilder n;
  n.AddSample(0x00F00000u, kInstrumentFlag16Bit, {1, 2, 3, 4}, kPackImaAdpcm);
  n.AddSample(1000, 0, {1, 2, 3, 4}, kPackImaAdpcm);
  auto kept = Load(n.Build());
  EXPECT_EQ(kept->Instruments[0].Length, 0u);
  EXPECT_EQ(kept->Instruments[1].Length, 1000u);
  std::vector<std::uint8_t> saved;
  SaveModule(kept.get(), saved, false, true);
  EXPECT_LT(saved.size(), 4000u);

  // Parapointers past the end refuse the file.
  auto c = m.Build();
  Poke<std::uint16_t>(c, 96 + 2, 0xFFFF);
  Load(c, false);
}

TEST(ModuleReader, CodeChunkAndExtensionPositionsStayInside) {
  auto song = songprobe::NewSong();
  song->Instruments[0].Type = kInstrumentCode;
  std::vector<std::uint8_t> good;
  SaveModule(song.get(), good, false, true);
  {
    auto again = Load(good);
    ASSERT_NE(again->Instruments[0].CodeData, nullptr);
    ASSERT_NE(again->SharedCode, nullptr);
    EXPECT_EQ(again->SharedCode->SourceLength, song->SharedCode->SourceLength);
    EXPECT_EQ(0, std::memcmp(again->SharedCode->SourceText, song->SharedCode->SourceText,
                             std::size_t(song->SharedCode->SourceLength)));
  }
  const std::size_t ins = InstrumentHeaderAt(good, 0);
  std::uint32_t chunkAt;
  std::memcpy(&chunkAt, &good[ins + 40], 4);
  std::uint32_t extension;
  std::memcpy(&extension, &good[54], 4);

  // A code chunk that reaches past the end is what a cut file shows: the
  // instrument loads with an empty module, and the code is reported lost.
  const struct {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    const char* missing;
  } cases[] = {
      {"code chunk offset with the sign bit", ins + 40, 0x80000010u, "code1 "},
      {"code chunk offset past the end", ins + 40, std::uint32_t(good.size() + 1), "code1 "},
      {"image size past the end", chunkAt, 0x7FFFFFF0u, "code1 "},
      {"image size with the sign bit", chunkAt, 0xFFFFFFF8u, "code1 "},
      {"source length past the end", chunkAt + 4, 0x40000000u, "code1 "},
      {"extension offset with the sign bit", 54, 0x80000000u, "rest:sg "},
      {"extension offset past the end", 54, std::uint32_t(good.size() + 100), "rest:sg "},
      {"extension chunk size overflowing", extension + 4, 0xFFFFFFF0u, ""},
      {"extension chunk size past the end", extension + 4, 0x7FFFFFF0u, "shared rest:g "},
      {"shared code image past its chunk", extension + 8, 0x1000u, ""},
  };
  for (const auto& c : cases) {
    auto b = good;
    Poke(b, c.at, c.value);
    auto s = songprobe::NewSong();
    TModuleMissingData missing;
    EXPECT_TRUE(LoadModule(s.get(), b.data(), b.size(), false, &missing)) << c.what;
    EXPECT_EQ(Describe(missing), c.missing) << c.what;
    ASSERT_NE(s->Instruments[0].CodeData, nullptr) << c.what;
  }
}

TEST(ModuleReader, StrippedPositionsBecomePatterns) {
  auto song = songprobe::NewSong();
  song->Orders[0] = 5;
  song->Orders[1] = 5;
  song->Patterns[5][7][3] = {60, 1, 32, 0, 0};
  std::vector<std::uint8_t> bytes;
  SaveModule(song.get(), bytes, true, true);
  auto back = Load(bytes);
  EXPECT_EQ(back->Orders[0], 0);
  EXPECT_EQ(back->Orders[1], 1);
  EXPECT_EQ(back->Orders[2], 255);
  EXPECT_EQ(back->Patterns[0][7][3].Note, 60);
  EXPECT_EQ(back->Patterns[1][7][3].Volume, 32);
  // A stream cut short still loads what it holds.
  bytes.resize(bytes.size() - 40);
  Load(bytes);
}

// A stripped file cut inside its pattern stream keeps what the stream gave
// and names the rest: the patterns (one per order position) whose rows were
// not all read, and the order positions the stream never reached. The seven
// field streams are independent, so a cut in a later one loses only that
// field (and a command with its parameter): the rows, the order list and the
// other fields stay.
TEST(ModuleReader, StrippedFileCutInItsPatternStream) {
  auto song = songprobe::NewSong();
  song->Orders[0] = 3;
  song->Orders[1] = 4;
  song->Orders[2] = 5;
  song->Patterns[3][0][0] = {60, 1, 32, 0, 0};
  song->Patterns[3][8][0] = {62, 1, 32, 0, 0};
  song->Patterns[4][16][2] = {64, 1, kVolumeNone, 0, 0};
  song->Patterns[5][32][0] = {kNoteNone, 0, kVolumeNone, EffectLetter('T'), 0x50};
  std::vector<std::uint8_t> full;
  ASSERT_TRUE(SaveModule(song.get(), full, true, true));
  const std::size_t stream = std::size_t(full[96] | full[97] << 8) * 16;  // no instruments: the one pattern pointer
  std::size_t field[8];  // where each of the seven streams starts, and the end
  field[0] = stream + 28;
  for (int k = 0; k < 7; ++k) {
    std::uint32_t n = 0;
    std::memcpy(&n, &full[stream + 4 * k], 4);
    field[k + 1] = field[k] + n;
  }
  ASSERT_LE(field[7], full.size());

  const struct {
    const char* what;
    std::size_t size;
    std::string missing;
    int orders;  // order positions that open
  } cases[] = {
      {"inside the stream header", stream + 10, "p0 o1 rest:g ", 1},
      {"after one time byte", field[0] + 1, "p0 o1 rest:g ", 1},
      {"inside the flags", field[1] + 40, "p0 p1 p2 rest:g ", 3},
      {"before the notes", field[2], "p0 p1 p2 rest:g ", 3},
      {"before the volumes", field[4], "p0 p2 rest:g ", 3},
      {"before the parameters", field[6], "p2 rest:g ", 3},
      {"whole", full.size(), "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> part(full.begin(), full.begin() + std::ptrdiff_t(c.size));
    TModuleMissingData missing;
    auto back = songprobe::NewSong();
    ASSERT_TRUE(LoadModule(back.get(), part.data(), part.size(), false, &missing));
    EXPECT_EQ(Describe(missing), c.missing);
    int orders = 0;
    while (orders < 256 && back->Orders[orders] != kOrderEnd) ++orders;
    EXPECT_EQ(orders, c.orders);
    if (c.size >= field[6]) {
      // Only the tempo command is gone (without its parameter it would be
      // another command); every note stays.
      EXPECT_EQ(back->Patterns[0][8][0].Note, 62);
      EXPECT_EQ(back->Patterns[1][16][2].Note, 64);
      EXPECT_EQ(back->Patterns[2][32][0].Effect, c.size == full.size() ? EffectLetter('T') : 0);
      EXPECT_EQ(back->Patterns[2][32][0].EffectParameter, c.size == full.size() ? 0x50 : 0);
    }
  }
  // Cuts all over the stream name what they lost.
  for (std::size_t n = stream; n < field[7]; n += 5) {
    const TModuleMissingData missing =
        LoadCut(std::vector<std::uint8_t>(full.begin(), full.begin() + std::ptrdiff_t(n)), n);
    EXPECT_FALSE(missing.Patterns.empty()) << n;
    EXPECT_NE(MissingDataText(missing), "") << n;
  }
  EXPECT_EQ(MissingDataText(LoadCut(full, stream + 10)),
            "The file ends before its data. Missing: rows of pattern 0; the order list from position 1 on; whatever "
            "followed in the file, which may include the global code.");
}

// Every prefix of a file with every kind of block loads or is refused, and
// never reads outside the bytes given (ASan checks the exact-size copies).
TEST(ModuleReader, EveryPrefixIsSafe) {
  ModuleBuilder m(kModuleMagicOwn);
  m.orders = {0, 1, 254, 0};
  m.header.DefaultPan = 0xFC;
  m.AddSample(40, kInstrumentFlagStereo | kInstrumentFlag16Bit, std::vector<std::uint8_t>(160, 0x33));
  m.AddSample(33, 0, std::vector<std::uint8_t>(16 + 17, 0x21), kPackDpcm4);
  m.AddSample(9, kInstrumentFlagStereo, std::vector<std::uint8_t>(2 * (2 + 5), 0x17), kPackImaAdpcm);
  m.AddSample(21, 0, std::vector<std::uint8_t>(21, 0x01), kPackDelta);
  m.AddNotePattern(0, 0x40, 1);
  m.AddNotePattern(1, 0x32, 2);
  const auto full = m.Build();
  for (std::size_t n = 0; n <= full.size(); n += (n < 400 ? 11 : 41)) {
    std::vector<std::uint8_t> part(full.begin(), full.begin() + n);
    auto song = songprobe::NewSong();
    LoadModule(song.get(), part.data(), part.size());
  }
  auto song = Load(full);
  EXPECT_NE(song->Instruments[1].SampleData, nullptr);
  EXPECT_NE(song->Instruments[2].SampleData, nullptr);
}

// A song file cut inside its headers is refused and says where it ends and
// in which part; every cut from the magic to the first pattern does, in S3M
// and in the own format. A cut too short to show the magic is no known file.
TEST(ModuleReader, FileEndingInsideItsHeadersSaysWhere) {
  for (const auto* magic : {&kModuleMagicS3M, &kModuleMagicOwn}) {
    ModuleBuilder m(*magic);
    m.header.DefaultPan = 0xFC;
    m.AddSample(4, 0, {1, 2, 3, 4});
    m.AddSample(4, 0, {1, 2, 3, 4});
    m.AddNotePattern(0, 0x40, 1);
    const auto full = m.Build();
    // Header 0-96, orders 96-98, pointers 98-102 and 102-104, pan 104-136,
    // instrument headers at 144 and 224, the pattern at 304.
    ASSERT_EQ(InstrumentHeaderAt(full, 1), 224u);
    const struct {
      std::size_t size;
      const char* text;
    } cases[] = {
        {47, ""},
        {48, "The file ends early, at byte 48, inside the file header (bytes 0 to 96)."},
        {95, "The file ends early, at byte 95, inside the file header (bytes 0 to 96)."},
        {97, "The file ends early, at byte 97, inside the order list (bytes 96 to 98)."},
        {98, "The file ends early, at byte 98, before the instrument pointers (bytes 98 to 102)."},
        {99, "The file ends early, at byte 99, inside the instrument pointers (bytes 98 to 102)."},
        {103, "The file ends early, at byte 103, inside the pattern pointers (bytes 102 to 104)."},
        {135, "The file ends early, at byte 135, inside the channel pan positions (bytes 104 to 136)."},
        {140, "The file ends early, at byte 140, before the header of instrument 1 (bytes 144 to 224)."},
        {303, "The file ends early, at byte 303, inside the header of instrument 2 (bytes 224 to 304)."},
    };
    for (const auto& c : cases) {
      TModuleMissingData missing;
      auto song = songprobe::NewSong();
      EXPECT_FALSE(LoadModule(song.get(), full.data(), c.size, false, &missing)) << c.size;
      EXPECT_EQ(HeaderCutText(missing), c.text) << c.size;
    }
    for (std::size_t n = 48; n < 304; ++n) {
      TModuleMissingData missing;
      auto song = songprobe::NewSong();
      EXPECT_FALSE(LoadModule(song.get(), full.data(), n, false, &missing)) << n;
      EXPECT_FALSE(HeaderCutText(missing).empty()) << n;
    }
    // From the pattern on, the file opens and tells what it lost.
    const TModuleMissingData missing = LoadCut(full, 304);
    EXPECT_TRUE(missing.HeaderCut.Part.empty());
    EXPECT_EQ(Describe(missing), "i1:4 i2:4 p0 ");
  }
  // A file of another kind is refused without a place.
  auto other = ModuleBuilder().Build();
  other[44] = 'X';
  TModuleMissingData missing;
  auto song = songprobe::NewSong();
  EXPECT_FALSE(LoadModule(song.get(), other.data(), 60, false, &missing));
  EXPECT_EQ(HeaderCutText(missing), "");
}

// A file that ends before its data loads as far as it goes and says what
// it lacks: the stored sample bytes of each instrument past the end (whole
// samples of the packs that cannot be read in part), the patterns whose rows
// are cut off, and a cut-off code chunk. A whole file lacks nothing.
TEST(ModuleReader, FileEndingEarlyReportsWhatIsMissing) {
  ModuleBuilder m(kModuleMagicOwn);
  m.orders = {0, 1, 255};
  m.AddSample(40, kInstrumentFlagStereo | kInstrumentFlag16Bit, std::vector<std::uint8_t>(160, 0x33));
  m.AddSample(33, 0, std::vector<std::uint8_t>(16 + 17, 0x21), kPackDpcm4);
  m.AddSample(9, kInstrumentFlagStereo, std::vector<std::uint8_t>(2 * (2 + 5), 0x17), kPackImaAdpcm);
  std::vector<std::uint8_t> stream = {24, 0, 0, 0};
  stream.insert(stream.end(), 24, 0);
  m.AddSample(100, 0, stream, kPackResynthesis);
  m.AddSample(21, 0, std::vector<std::uint8_t>(21, 0x01), kPackDelta);
  m.AddNotePattern(0, 0x40, 1);
  m.AddNotePattern(1, 0x32, 2);
  const auto full = m.Build();
  const std::size_t pattern1 = std::size_t(full[96 + 3 + 2 * 5 + 2] | full[96 + 3 + 2 * 5 + 3] << 8) * 16;
  EXPECT_EQ(Describe(LoadCut(full, full.size())), "");

  const struct {
    const char* what;
    std::size_t size;
    std::string missing;
  } cases[] = {
      {"inside the raw sample", std::size_t(SampleDataAt(full, 0)) + 100, "i1:60 i2:33 i3:14 i4:0 i5:21 "},
      {"inside the DPCM4 sample", std::size_t(SampleDataAt(full, 1)) + 5, "i2:28 i3:14 i4:0 i5:21 "},
      {"inside the IMA sample", std::size_t(SampleDataAt(full, 2)) + 13, "i3:1 i4:0 i5:21 "},
      {"inside the resynthesis size", std::size_t(SampleDataAt(full, 3)) + 3, "i4:0 i5:21 "},
      {"inside the resynthesis stream", std::size_t(SampleDataAt(full, 3)) + 20, "i4:8 i5:21 "},
      {"inside the last sample", std::size_t(SampleDataAt(full, 4)) + 1, "i5:20 "},
      {"one byte short of the last sample", std::size_t(SampleDataAt(full, 4)) + 20, "i5:1 "},
      {"inside the last pattern", pattern1 + 2 + 30, "i1:160 i2:33 i3:14 i4:0 i5:21 p1 "},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(LoadCut(full, c.size)), c.missing) << c.what;
  // The cut samples keep their length; what the file held is there.
  auto song = songprobe::NewSong();
  ASSERT_TRUE(LoadModule(song.get(), full.data(), std::size_t(SampleDataAt(full, 0)) + 100));
  EXPECT_EQ(song->Instruments[0].Length, 40u);
  EXPECT_NE(song->Instruments[0].SampleData, nullptr);
  EXPECT_EQ(song->Patterns[1][0][1].Instrument, 2);
}

namespace {

// An own-format song as the window saves it: a raw sample, a code
// instrument, a raw sample and a code-generated sample, one pattern, the
// shared and the global code (their default texts unless given).
std::vector<std::uint8_t> SavedCodeSong(bool stripped = false, bool sharedCode = true) {
  auto song = songprobe::NewSong();
  auto sample = [&](int number, std::uint32_t frames) {
    TSongInstrument& ins = song->Instruments[number - 1];
    ins.Type = kInstrumentSample;
    ins.Length = frames;
    ins.Volume = 64;
    ins.C4Speed = 8363;
    std::memcpy(ins.Magic, kInstrumentMagicSample, 4);
    ins.SampleData = AllocateSampleFrames(frames);
  };
  auto code = [&](int number, std::uint8_t type) {
    static const char text[] = "procedure Reset\r\ncode\r\nend\r\n";
    song->Instruments[number - 1].Type = type;
    song->Instruments[number - 1].CodeData =
        CreateCodeModule(type == kInstrumentCode ? kTrue : kFalse, text, std::int32_t(sizeof text));
  };
  sample(1, 100);
  code(2, kInstrumentCode);
  sample(3, 50);
  code(4, kInstrumentCodeSample);
  song->Orders[1] = 1;
  song->Patterns[0][0][0] = {60, 1, 64, 0, 0};
  song->Patterns[1][5][2] = {62, 3, 64, 0, 0};
  if (!sharedCode) UnlinkCodeModule(song.get(), song->SharedCode);
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(SaveModule(song.get(), bytes, stripped, true));
  return bytes;
}

std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

}  // namespace

// Wherever an own-format file ends early, the report names what the file
// held past that point: the sample bytes, the instruments' code, the shared
// and the global code when their chunks are there to tell it, and, where the
// file does not tell what followed, the code chunks not met as possibly
// lost. A file that lacks only the list's end mark lacks nothing.
TEST(ModuleReader, CutOwnFormatFileReportsTheCodeItLoses) {
  const auto full = SavedCodeSong();
  const std::size_t sample1 = std::size_t(SampleDataAt(full, 0)), sample3 = std::size_t(SampleDataAt(full, 2));
  const std::size_t code2 = U32At(full, InstrumentHeaderAt(full, 1) + 40);
  const std::size_t pattern = std::size_t(full[96 + 2 + 2 * 4] | full[96 + 2 + 2 * 4 + 1] << 8) * 16;
  const std::size_t pattern1 = std::size_t(full[96 + 2 + 2 * 5] | full[96 + 2 + 2 * 5 + 1] << 8) * 16;
  const std::size_t list = U32At(full, 54);
  const std::size_t global = list + 8 + U32At(full, list + 4);
  ASSERT_EQ(std::memcmp(&full[list], "SHCO", 4), 0);
  ASSERT_EQ(std::memcmp(&full[global], "CODE", 4), 0);
  ASSERT_LT(sample3 + 50, list);  // fill after the last block
  ASSERT_EQ(global + 8 + U32At(full, global + 4) + 8, full.size());

  const struct {
    const char* what;
    std::size_t size;
    std::string missing;
  } cases[] = {
      {"at the first pattern", pattern, "i1:100 i3:50 p0 p1 code2 code4 rest:sg "},
      {"inside the first pattern's length", pattern + 1, "i1:100 i3:50 p0 p1 code2 code4 rest:sg "},
      {"inside the first pattern", pattern + 2 + 3, "i1:100 i3:50 p0 p1 code2 code4 rest:sg "},
      {"inside the last pattern", pattern1 + 2 + 3, "i1:100 i3:50 p1 code2 code4 rest:sg "},
      {"at the first sample", sample1, "i1:100 i3:50 code2 code4 rest:sg "},
      {"inside the first sample", sample1 + 40, "i1:60 i3:50 code2 code4 rest:sg "},
      {"in the fill after the first sample", sample1 + 100 + 3, "i3:50 code2 code4 rest:sg "},
      {"inside the code chunk's sizes", code2 + 5, "i3:50 code2 code4 rest:sg "},
      {"inside the code chunk's source", code2 + 8 + 10, "i3:50 code2 code4 rest:sg "},
      {"at the second sample", sample3, "i3:50 code4 rest:sg "},
      {"inside the second sample", sample3 + 49, "i3:1 code4 rest:sg "},
      {"in the fill after the last block", list - 1, "rest:sg "},
      {"at the chunk list", list, "rest:sg "},
      {"inside the shared code's chunk header", list + 5, "rest:sg "},
      {"inside the shared code", list + 8 + 20, "shared rest:g "},
      {"at the global code's chunk", global, "rest:g "},
      {"inside the global code's chunk header", global + 7, "rest:g "},
      {"inside the global code", global + 8 + 20, "global "},
      {"at the end mark", full.size() - 8, ""},
      {"inside the end mark", full.size() - 3, ""},
      {"whole", full.size(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(LoadCut(full, c.size)), c.missing) << c.what;

  // Cuts from the patterns on, against the layout: every byte around each
  // boundary of a block and a chunk, and a stride through the rest.
  const std::size_t code4 = U32At(full, InstrumentHeaderAt(full, 3) + 40);
  ASSERT_EQ(U32At(full, code2), 0u);  // no image: the chunk is the two sizes and the source
  const std::size_t code2End = code2 + 8 + U32At(full, code2 + 4), code4End = code4 + 8 + U32At(full, code4 + 4);
  const std::size_t sharedEnd = global, globalEnd = full.size() - 8;
  const std::size_t patternEnd = pattern + 2 + std::size_t(full[pattern] | full[pattern + 1] << 8);
  const std::size_t pattern1End = pattern1 + 2 + std::size_t(full[pattern1] | full[pattern1 + 1] << 8);
  std::vector<std::size_t> cuts;
  for (std::size_t b : {pattern,       pattern + 2, patternEnd, pattern1, pattern1 + 2, pattern1End,  sample1,
                        sample1 + 100, code2,       code2 + 8,  code2End, sample3,      sample3 + 50, code4,
                        code4 + 8,     code4End,    list,       list + 8, global,       global + 8,   globalEnd}) {
    for (std::size_t n = b - 2; n <= b + 2; ++n) cuts.push_back(n);
  }
  for (std::size_t n = pattern; n < full.size(); n += 173) cuts.push_back(n);
  for (std::size_t n : cuts) {
    if (n < pattern || n >= full.size()) continue;
    std::string expected;
    auto sample = [&](int number, std::size_t at, std::size_t bytes) {
      if (n < at + bytes)
        expected += "i" + std::to_string(number) + ":" + std::to_string(at + bytes - std::max(n, at)) + " ";
    };
    sample(1, sample1, 100);
    sample(3, sample3, 50);
    if (n < patternEnd) expected += "p0 ";
    if (n < pattern1End) expected += "p1 ";
    if (n < code2End) expected += "code2 ";
    if (n < code4End) expected += "code4 ";
    if (n >= list + 8 && n < sharedEnd) expected += "shared ";
    if (n >= global + 8 && n < globalEnd) expected += "global ";
    if (n < global + 8) expected += std::string("rest:") + (n < list + 8 ? "s" : "") + "g ";
    ASSERT_EQ(Describe(LoadCut(full, n)), expected) << n;
  }

  // A cut code chunk is lost whole: the instrument keeps its header and an
  // empty module; the load goes on and the song saves.
  auto song = songprobe::NewSong();
  ASSERT_TRUE(LoadModule(song.get(), full.data(), code2 + 8 + 10));
  EXPECT_EQ(song->Instruments[1].Type, kInstrumentCode);
  ASSERT_NE(song->Instruments[1].CodeData, nullptr);
  EXPECT_EQ(song->Instruments[1].CodeData->SourceLength, 0);
  EXPECT_EQ(song->Instruments[1].CodeData->ImageSize, 0);
  EXPECT_EQ(song->Instruments[2].Length, 50u);
  std::vector<std::uint8_t> again;
  EXPECT_TRUE(SaveModule(song.get(), again, false, true));

  // An empty shared code's chunk holds nothing to lose; a stripped file has
  // no shared code.
  const auto empty = SavedCodeSong(false, false);
  const std::size_t emptyList = U32At(empty, 54);
  ASSERT_EQ(U32At(empty, emptyList + 4), 8u);
  EXPECT_EQ(Describe(LoadCut(empty, emptyList + 8 + 4)), "rest:g ");
  const auto stripped = SavedCodeSong(true);
  EXPECT_EQ(Describe(LoadCut(stripped, U32At(stripped, 54))), "rest:g ");
  EXPECT_EQ(Describe(LoadCut(stripped, stripped.size())), "");
}

// Scream Tracker counts a pattern's length word in its packed length, so its
// last pattern announces two bytes past the end of a whole file: all its rows
// are there and nothing is missing. Rows that the end cuts off are.
TEST(ModuleReader, ScreamTrackerPatternLengthIsNotAMissingPattern) {
  ModuleBuilder m;
  m.AddNotePattern(0, 0x40, 1);
  m.AddNotePattern(2, 0x40, 1);
  auto b = m.Build();
  const std::size_t last = std::size_t(b[96 + 2 + 2] | b[96 + 2 + 3] << 8) * 16;
  Poke<std::uint16_t>(b, last, std::uint16_t(4 + 64 + 2));
  b.resize(last + 2 + 4 + 64);
  EXPECT_EQ(Describe(LoadCut(b, b.size())), "");
  EXPECT_EQ(Describe(LoadCut(b, b.size() - 1)), "p1 ");
  EXPECT_EQ(Describe(LoadCut(b, last + 2 + 2)), "p1 ");
}

TEST(ModuleReader, MissingDataText) {
  EXPECT_EQ(MissingDataText({}), "");
  TModuleMissingData m;
  m.Samples = {{3, 1200}, {7, 1}, {12, 0}};
  m.Patterns = {4, 9, 17};
  m.GlobalCode = true;
  EXPECT_EQ(MissingDataText(m),
            "The file ends before its data. Missing: 1200 sample bytes of instrument 3; 1 sample byte of instrument "
            "7; the sample data of instrument 12; rows of patterns 4, 9 and 17; the global code.");
  TModuleMissingData p;
  p.Patterns = {2};
  EXPECT_EQ(MissingDataText(p), "The file ends before its data. Missing: rows of pattern 2.");
  // A stripped file's cut may touch every pattern: runs are told by their ends.
  TModuleMissingData s;
  s.Patterns = {0, 1, 2, 3, 5, 6, 9, 10, 11};
  s.OrdersLostFrom = 12;
  EXPECT_EQ(MissingDataText(s),
            "The file ends before its data. Missing: rows of patterns 0 to 3, 5, 6 and 9 to 11; the order list "
            "from position 12 on.");

  const struct {
    std::vector<int> code;
    bool shared, restShared, restGlobal;
    const char* text;
  } cases[] = {
      {{5},
       false,
       true,
       true,
       "the code of instrument 5; whatever followed in the file, which may include the shared code and the global "
       "code"},
      {{2, 4},
       true,
       false,
       true,
       "the code of instruments 2 and 4; the shared code; whatever followed in the file, which may include the global "
       "code"},
      {{}, false, true, false, "whatever followed in the file, which may include the shared code"},
  };
  for (const auto& c : cases) {
    TModuleMissingData cut;
    cut.Code = c.code;
    cut.SharedCode = c.shared;
    cut.RestMayHoldSharedCode = c.restShared;
    cut.RestMayHoldGlobalCode = c.restGlobal;
    EXPECT_EQ(MissingDataText(cut), std::string("The file ends before its data. Missing: ") + c.text + ".");
  }
}
