/*
 * Checks the bytes that SaveModule writes for a song: the header fields, the order and parapointer
 * tables, the pattern cells, the sample blocks and their encodings, the stripped form and the
 * own-format chunks. Each test builds a song with songprobe::NewSong, fills the fields it needs,
 * saves it through Save, and reads values back from the buffer with Peek, HeaderOf and
 * InstrumentHeaderAt. Many tests then run LoadModule into a fresh song, compare fields or rendered
 * audio, and save again to check the bytes match. The helpers share no state; each test owns its
 * songs.
 */
#include "engine/ModuleWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/CodeData.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/CompactExport.h"
#include "engine/ModuleFormat.h"
#include "engine/ModuleReader.h"
#include "engine/SampleEncodings.h"
#include "engine/SamplePreparation.h"
#include "tests/support/TestSupport.h"
#include "tools/songprobe/SongProbe.h"

using namespace morvandelisk;

namespace {

// Passes `stripped` through and always sets the last argument to true. A failed save records a
// test failure but still returns the buffer, so the caller's checks still run.
std::vector<std::uint8_t> Save(TSongEngine* song, bool stripped = false) {
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(SaveModule(song, out, stripped, true));
  return out;
}

// memcpy reads a value at any byte offset without needing alignment. Nothing checks bounds: `at +
// sizeof(T)` must lie inside `b`.
template <typename T>
T Peek(const std::vector<std::uint8_t>& b, std::size_t at) {
  T v;
  std::memcpy(&v, &b[at], sizeof v);
  return v;
}

// Where two byte blocks first differ (the size of the shorter when one is a
// prefix of the other), or -1 when they are equal: a readable failure.
long FirstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return long(i);
  }
  // When one block is a prefix of the other, the shorter length is returned. For {1,2} and
  // {1,2,3}, n is 2, no byte differs, the sizes differ, so the result is 2.
  return a.size() == b.size() ? -1 : long(n);
}

TModuleFileHeader HeaderOf(const std::vector<std::uint8_t>& b) { return Peek<TModuleFileHeader>(b, 0); }

// Reads the order count as a 16-bit value at byte 32. The order list starts at byte 96, and the
// 16-bit instrument parapointers follow it. A parapointer times 16 is the byte offset. With 4
// orders, index 6 reads at 96 + 4 + 12 = 112. The stripped form has no order list, so its
// parapointers start at 96.
std::size_t InstrumentHeaderAt(const std::vector<std::uint8_t>& b, int index, bool stripped = false) {
  const std::size_t orders = stripped ? 0 : Peek<std::uint16_t>(b, 32);
  return std::size_t(Peek<std::uint16_t>(b, 96 + orders + 2 * index)) * 16;
}

// SampleData always holds two interleaved floats per frame, left at 2i and right at 2i+1, even
// when the flags say mono. The wave function is called once for each side.
void SetSample(TSongInstrument& ins, std::uint32_t frames, std::uint8_t pack, std::uint8_t flags,
               float (*wave)(std::uint32_t, int)) {
  ins.Type = kInstrumentSample;
  ins.Length = frames;
  ins.Pack = pack;
  ins.Flags = flags;
  ins.Volume = 64;
  ins.C4Speed = 8363;
  ins.SampleData = AllocateSampleFrames(frames);
  for (std::uint32_t i = 0; i < frames; ++i) {
    ins.SampleData[2 * i] = wave(i, 0);
    ins.SampleData[2 * i + 1] = wave(i, 1);
  }
}

// The two sides use different rates, so the channels differ and any averaging or channel swap
// shows up in the results.
float Sine(std::uint32_t i, int side) { return 0.7f * float(std::sin(i * (side ? 0.05 : 0.031))); }

// The text length includes its terminating null. With an empty image the module keeps whatever
// image CreateCodeModule gave it. Otherwise the bytes are copied into a malloc'd block the module
// holds.
TCodeData* CodeModule(bool instrument, const char* text, std::vector<std::uint8_t> image) {
  TCodeData* m = CreateCodeModule(instrument ? kTrue : kFalse, text, std::int32_t(std::strlen(text) + 1));
  if (!image.empty()) {
    m->Image = static_cast<std::uint8_t*>(std::malloc(image.size()));
    std::memcpy(m->Image, image.data(), image.size());
    m->ImageSize = std::int32_t(image.size());
  }
  return m;
}

}  // namespace

TEST(ModuleWriter, EmptySong) {
  auto song = songprobe::NewSong();
  song->Orders[0] = 255;
  // Each layout is saved from the same song. Order 255 ends the list at once, yet the header still
  // counts 2 orders.
  for (bool own : {false, true}) {
    song->OwnFormat = own ? kTrue : kFalse;
    const auto b = Save(song.get());
    const auto h = HeaderOf(b);
    EXPECT_EQ(+h.OrderCount, 2);
    EXPECT_EQ(+h.InstrumentCount, 0);
    EXPECT_EQ(+h.PatternCount, 0);
    EXPECT_EQ(+h.CreatedWith, 0x7001);
    EXPECT_EQ(+h.SampleFormat, 2);
    EXPECT_EQ(+h.UltraClick, 16);
    EXPECT_EQ(+h.EndOfText, 0x1A);
    // The own format writes "MVEM" where plain S3M writes "SCRM", and it alone stores a nonzero
    // rows-per-beat value.
    EXPECT_EQ(0, std::memcmp(h.Magic, own ? "MVEM" : "SCRM", 4));
    EXPECT_EQ(+h.RowsPerBeat, own ? 4 : 0);
    if (own) {
      // The own form puts an "SHCO" chunk at the extension offset and ends the file with "DONE"
      // and four zero bytes. Saving also writes that offset back into the song's header.
      EXPECT_EQ(0, std::memcmp(&b[h.ExtensionOffset], "SHCO", 4));
      EXPECT_EQ(0, std::memcmp(&b[b.size() - 8], "DONE\0\0\0\0", 8));
      EXPECT_EQ(+song->Header.ExtensionOffset, +h.ExtensionOffset);
    } else {
      // 96 header bytes + 2 orders + 32 panning bytes = 130, rounded up to the next multiple of
      // 16, which is 144.
      EXPECT_EQ(b.size(), 144u) << "header, orders and panning, padded";
    }
  }
}

TEST(ModuleWriter, CountsAndPatterns) {
  auto song = songprobe::NewSong();
  song->OwnFormat = kFalse;
  song->Orders[0] = 0;
  song->Orders[1] = 254;
  song->Orders[2] = 0;
  song->Patterns[3][10][5] = {48, 0, 255, 0, 0};  // played by no order, still stored
  song->Patterns[0][0][0] = {kNoteOff, 0, 255, 0, 0};
  song->Patterns[0][1][0] = {190, 0, 255, 0, 0};  // a note the cell cannot hold
  song->Patterns[0][2][0] = {179, 2, 64, 1, 3};
  song->Instruments[6].Type = kInstrumentSample;
  song->Instruments[6].Pack = 3;  // not stored: parapointer 0
  song->Instruments[6].Length = 10;
  const auto b = Save(song.get());
  const auto h = HeaderOf(b);
  // Orders 0, 254, 0 and the end marker appended at byte 96 + 3 give 4 orders.
  EXPECT_EQ(+h.OrderCount, 4);
  EXPECT_EQ(b[96 + 3], 255);
  // Instrument 6 is the highest one in use, so 7 instruments are counted. Pattern 3 holds a cell,
  // so 4 patterns are counted even though no order plays it.
  EXPECT_EQ(+h.InstrumentCount, 7);
  EXPECT_EQ(+h.PatternCount, 4);
  EXPECT_EQ(InstrumentHeaderAt(b, 6), 0u);
  EXPECT_EQ(song->Patterns[0][0][0].Note, kNoteOff) << "the song keeps its note off";

  auto back = songprobe::NewSong();
  ASSERT_TRUE(LoadModule(back.get(), b.data(), b.size()));
  EXPECT_EQ(back->Patterns[0][0][0].Note, kNoteCut) << "S3M stores note off as note cut";
  // The unstorable note 190 reads back as no note. Pattern 1 is empty and also reads as no note.
  EXPECT_EQ(back->Patterns[0][1][0].Note, kNoteNone);
  EXPECT_EQ(back->Patterns[0][2][0].Note, 179);
  EXPECT_EQ(back->Patterns[0][2][0].EffectParameter, 3);
  EXPECT_EQ(back->Patterns[3][10][5].Note, 48);
  EXPECT_EQ(back->Patterns[1][0][0].Note, kNoteNone);
}

TEST(ModuleWriter, SampleBlocksAndEncodings) {
  auto song = songprobe::NewSong();
  song->OwnFormat = kFalse;
  SetSample(song->Instruments[0], 33, kPackRaw, kInstrumentFlagStereo, Sine);
  SetSample(song->Instruments[1], 7, kPackDelta, 0, [](std::uint32_t, int) { return 0.125f; });
  SetSample(song->Instruments[2], 20, kPackDpcm4, kInstrumentFlagStereo, Sine);
  SetSample(song->Instruments[3], 9, kPackImaAdpcm, kInstrumentFlagStereo, Sine);
  song->Instruments[4].Type = kInstrumentSample;  // announced frames without data
  song->Instruments[4].Length = 5;
  song->Instruments[4].Flags = kInstrumentFlag16Bit;
  const auto b = Save(song.get());
  std::size_t previousEnd = 0;
  // Each sample block must start on a 16-byte boundary, must not overlap the previous block, and
  // must be padded with 0x80 up to the next boundary.
  for (int i = 0; i < 5; ++i) {
    const auto ih = Peek<TModuleInstrumentHeader>(b, InstrumentHeaderAt(b, i));
    const std::size_t at = std::size_t(SampleSegmentOffset(ih.SampleSegment));
    EXPECT_EQ(at % 16, 0u);
    EXPECT_GE(at, previousEnd);
    EXPECT_EQ(0, std::memcmp(ih.Magic, "SCRS", 4));
    // Flag 2 (stereo) and flag 4 (16-bit) each double the bytes per frame, so 9 frames with both
    // take 36 bytes.
    const std::size_t bytes = std::size_t(ih.Length) * ((ih.Flags & 2) ? 2 : 1) * ((ih.Flags & 4) ? 2 : 1);
    for (std::size_t k = at + bytes; k % 16; ++k) ASSERT_EQ(b[k], 0x80) << "fill after sample " << i;
    previousEnd = at + bytes;
    if (i == 1) {
      // Other S3M players know no delta PCM: the frames are stored plain.
      EXPECT_EQ(b[at], 0x90);
      EXPECT_EQ(b[at + 1], 0x90);
      EXPECT_EQ(+ih.Pack, kPackRaw) << "delta PCM is stored raw in S3M";
    }
    if (i == 2) {
      EXPECT_EQ(+ih.Pack, 0) << "DPCM4 is written as raw 8-bit mono";
      EXPECT_EQ(ih.Flags & 6, 0);
    }
    if (i == 3) {
      EXPECT_EQ(ih.Flags & 6, 6) << "IMA in S3M: raw 16-bit, stereo kept";
    }
    if (i == 4) {
      // Unsigned 16-bit silence is 0x8000, stored low byte first as 00 80.
      EXPECT_EQ(b[at], 0x00);
      EXPECT_EQ(b[at + 1], 0x80) << "silence for a sample without data";
    }
  }
  // The writer changes the pack and flags in the song's own instrument as well, not only in the
  // file.
  EXPECT_EQ(song->Instruments[2].Pack, 0) << "the song's header changed too";
}

TEST(ModuleWriter, ResynthesisWithoutStreamBecomesRaw16) {
  auto song = songprobe::NewSong();
  SetSample(song->Instruments[0], 12, kPackResynthesis, 0, Sine);
  const auto b = Save(song.get());
  // A resynthesis sample with no ExtraData stream is written as plain 16-bit frames.
  const auto ih = Peek<TModuleInstrumentHeader>(b, InstrumentHeaderAt(b, 0));
  EXPECT_EQ(+ih.Pack, 0);
  EXPECT_EQ(+ih.Flags & kInstrumentFlag16Bit, kInstrumentFlag16Bit);
  auto back = songprobe::NewSong();
  ASSERT_TRUE(LoadModule(back.get(), b.data(), b.size()));
  ASSERT_NE(back->Instruments[0].SampleData, nullptr);
  const float* f = song->Instruments[0].SampleData;
  // The sample's flags say mono, so the file keeps one channel. Frame 11 reads back as the mean of
  // f[22] and f[23].
  EXPECT_NEAR(back->Instruments[0].SampleData[2 * 11], (f[22] + f[23]) / 2, 1e-4) << "mono: the mean";
}

TEST(ModuleWriter, StrippedForm) {
  auto song = songprobe::NewSong();
  std::memcpy(song->Header.Title, "title", 5);
  SetSample(song->Instruments[0], 4, kPackRaw, 0, Sine);
  std::memcpy(song->Instruments[0].Name, "name", 4);
  std::memcpy(song->Instruments[0].FileName, "file", 4);
  song->Orders[0] = 0;
  song->Orders[1] = 0;
  // The stripped form writes "MVSM" and blanks the title and the names in the file, but the song
  // in memory keeps them.
  const auto b = Save(song.get(), true);
  const auto h = HeaderOf(b);
  EXPECT_EQ(0, std::memcmp(h.Magic, "MVSM", 4));
  EXPECT_EQ(+h.Title[0], 0);
  const auto ih = Peek<TModuleInstrumentHeader>(b, InstrumentHeaderAt(b, 0, true));
  EXPECT_EQ(+ih.Name[0], 0);
  EXPECT_EQ(+ih.FileName[0], 0);
  EXPECT_EQ(0, std::memcmp(&b[h.ExtensionOffset], "CODE", 4)) << "no SHCO chunk";
  // The one pattern pointer leads to the compact stream of the song.
  const std::size_t stream = std::size_t(Peek<std::uint16_t>(b, 96 + 2)) * 16;
  std::vector<std::uint8_t> expected;
  EncodeCompactPatterns(song.get(), expected);
  EXPECT_EQ(0, std::memcmp(&b[stream], expected.data(), expected.size()));
  EXPECT_EQ(std::memcmp(song->Header.Title, "title", 5), 0) << "the song keeps its title";
}

TEST(ModuleWriter, CompactExport) {
  auto song = songprobe::NewSong();
  song->Header.InitialSpeed = 6;
  song->Header.InitialTempo = 125;
  song->Header.GlobalVolume = 64;
  song->Header.MasterVolume = 0xB0;
  std::vector<std::uint8_t> data, stream;
  // The exported data is speed, tempo, global volume and master volume, one byte each, followed
  // directly by the compact pattern stream.
  EXPECT_TRUE(ExportCompactData(song.get(), data));
  EncodeCompactPatterns(song.get(), stream);
  ASSERT_EQ(data.size(), 4 + stream.size());
  EXPECT_EQ(data[0], 6);
  EXPECT_EQ(data[1], 125);
  EXPECT_EQ(data[2], 64);
  EXPECT_EQ(data[3], 0xB0);
  EXPECT_EQ(0, std::memcmp(&data[4], stream.data(), stream.size()));
}

// A hand-built own-format song with code chunks, compressed sample encodings
// and extension chunks: saving what was loaded gives the same bytes.
TEST(ModuleWriter, OwnFormatRoundTripIsByteExact) {
  auto song = songprobe::NewSong();
  SetSample(song->Instruments[0], 101, kPackImaAdpcm, kInstrumentFlagStereo, Sine);
  SetSample(song->Instruments[1], 77, kPackDelta, kInstrumentFlag16Bit, Sine);
  SetSample(song->Instruments[2], 50, kPackRaw, kInstrumentFlagLoop, Sine);
  song->Instruments[2].LoopStart = 10;
  song->Instruments[2].LoopEnd = 40;
  // As every sample edit does: preparing clamps the cross-fade start into the loop.
  PrepareSample(song.get(), &song->Instruments[2]);
  // A pack-6 sample as the reader keeps it: the stream bytes in ExtraData.
  TSongInstrument& wrs = song->Instruments[3];
  SetSample(wrs, 64, kPackResynthesis, 0, [](std::uint32_t, int) { return 0.0f; });
  // The stream starts with a 4-byte length that counts only the bytes after it: 33 + 4 = 37, for
  // 41 bytes in all. The four 32-bit fields follow, then two floats at offsets 20 and 24.
  std::vector<std::uint8_t> stream(4 + 33 + 4, 0);
  const std::int32_t fields[] = {44100, 64, 32, 2};
  std::uint32_t n = 33 + 4;
  std::memcpy(&stream[0], &n, 4);
  std::memcpy(&stream[4], fields, sizeof fields);
  const float one = 1.0f;
  std::memcpy(&stream[4 + 16], &one, 4);
  std::memcpy(&stream[4 + 20], &one, 4);
  wrs.ExtraData = static_cast<std::uint8_t*>(std::malloc(stream.size()));
  std::memcpy(wrs.ExtraData, stream.data(), stream.size());
  wrs.ExtraDataSize = std::int32_t(stream.size());
  song->Instruments[4].Type = kInstrumentCode;
  song->Instruments[4].CodeData = CodeModule(true, "instrument code", {'T', 'R', 'I', 0, 1, 2, 3});
  song->Instruments[5].Type = kInstrumentCodeSample;
  song->Instruments[5].CodeData = CodeModule(false, "sample code", {});
  // The existing global module is unlinked before it is replaced.
  UnlinkCodeModule(song.get(), song->GlobalCode);
  song->GlobalCode = CodeModule(false, "global", {9, 8, 7});
  song->Orders[0] = 0;
  song->Orders[1] = 1;
  song->Patterns[0][0][0] = {kNoteOff, 1, 64, 0x81, 7};
  song->Patterns[1][63][31] = {60, 99, 0, 26, 255};
  song->RowsPerBeat = 3;
  song->RowsPerMeasure = 12;

  const auto first = Save(song.get());
  auto loaded = songprobe::NewSong();
  ASSERT_TRUE(LoadModule(loaded.get(), first.data(), first.size()));
  EXPECT_EQ(loaded->RowsPerBeat, 3);
  EXPECT_EQ(loaded->Patterns[0][0][0].Note, kNoteOff);
  ASSERT_NE(loaded->Instruments[4].CodeData, nullptr);
  EXPECT_EQ(loaded->Instruments[4].CodeData->ImageSize, 7);
  EXPECT_EQ(loaded->Instruments[3].ExtraDataSize, std::int32_t(stream.size()));
  ASSERT_NE(loaded->Instruments[0].SampleData, nullptr);
  // IMA ADPCM is lossy, so the reloaded frame only has to come within 0.02 of the original.
  EXPECT_NEAR(loaded->Instruments[0].SampleData[2 * 100 + 1], song->Instruments[0].SampleData[2 * 100 + 1], 0.02);
  const auto second = Save(loaded.get());
  // The loaded song must save to exactly the bytes it came from: code images, extra data,
  // compressed samples and chunks included.
  EXPECT_EQ(FirstDifference(first, second), -1);

  const auto strippedFirst = Save(song.get(), true);
  auto strippedLoaded = songprobe::NewSong();
  ASSERT_TRUE(LoadModule(strippedLoaded.get(), strippedFirst.data(), strippedFirst.size()));
  // The stripped form must also reproduce itself byte for byte.
  EXPECT_EQ(FirstDifference(strippedFirst, Save(strippedLoaded.get(), true)), -1);
}

// A pattern parapointer is 16 bits, so every pattern must start in the first
// megabyte. Dense patterns take over 12 KB each: a song with enough of them
// cannot be stored in this layout, and saving must say so instead of handing
// back a file whose wrapped parapointers point at the wrong bytes.
TEST(ModuleWriter, PatternsBeyondParapointerReachAreRefused) {
  // Every cell of each filled pattern holds data, so each pattern is as large as a pattern gets.
  // Orders 0 to patterns - 1 play them in turn.
  auto fill = [](TSongEngine* song, int patterns) {
    for (int p = 0; p < patterns; ++p) {
      song->Orders[p] = std::uint8_t(p);
      for (auto& row : song->Patterns[p]) {
        for (auto& cell : row) cell = {48, 1, 32, 1, 1};
      }
    }
  };
  // A 16-bit parapointer times 16 reaches at most 1,048,576 bytes. 80 full patterns stay inside
  // that range; 90 do not.
  for (bool own : {false, true}) {
    auto fits = songprobe::NewSong();
    fits->OwnFormat = own ? kTrue : kFalse;
    fill(fits.get(), 80);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(SaveModule(fits.get(), bytes, false, true));
    auto back = songprobe::NewSong();
    ASSERT_TRUE(LoadModule(back.get(), bytes.data(), bytes.size()));
    // The whole pattern array must come back unchanged, which shows that no parapointer wrapped.
    EXPECT_EQ(0, std::memcmp(back->Patterns, fits->Patterns, sizeof fits->Patterns));

    auto tooMany = songprobe::NewSong();
    tooMany->OwnFormat = own ? kTrue : kFalse;
    fill(tooMany.get(), 90);
    EXPECT_FALSE(SaveModule(tooMany.get(), bytes, false, true));
    // When saving fails, the output buffer is left empty.
    EXPECT_TRUE(bytes.empty()) << "no partial file to write";
    // The stripped form stores all patterns behind one parapointer.
    EXPECT_TRUE(SaveModule(tooMany.get(), bytes, true, true));
  }
}

// An S3M song changed to the own format sounds as it did: its notes keep
// starting from silence (the instruments' ramp flag), in memory and after the
// own-format file is written and read back. (A song that leans on S3M's
// sample-offset memory, such as OxxMemory.s3m, plays the own format's offset
// rule once changed: that rule is the format's own.)
TEST(ModuleWriter, ChangeToOwnFormatKeepsTheSound) {
  // Counts the corpus files found. Files that are missing are skipped, and the test is skipped
  // when none exist.
  int compared = 0;
  for (const char* name : {"corpus/s3m/libxmp-data/inside_out.s3m", "corpus/s3m/libxmp-data/s3m_sample_porta.s3m",
                           "corpus/s3m/libxmp-data/stereo.s3m", "corpus/s3m/openmpt-player-tests/PeriodLimit.s3m"}) {
    const auto path = testsupport::SharedPath(name);
    if (!path) continue;
    std::string error;
    // Loading the same file twice keeps one copy in S3M form as the reference, while the other
    // copy is changed.
    auto s3m = songprobe::LoadSongFile(*path, error);
    auto own = songprobe::LoadSongFile(*path, error);
    ASSERT_TRUE(s3m && own) << name << ": " << error;
    ASSERT_EQ(s3m->OwnFormat, kFalse) << name;
    ChangeToOwnFormat(own.get());
    EXPECT_EQ(own->OwnFormat, kTrue);
    for (const TSongInstrument& i : own->Instruments) {
      if (i.Type == kInstrumentSample) {
        EXPECT_TRUE(i.Flags & kInstrumentFlagRampIn) << name;
      }
    }
    // Both renders must have the same length and the same float bits.
    const std::vector<float> heard = songprobe::RenderSong(s3m.get(), 4.0);
    ASSERT_FALSE(heard.empty()) << name;
    const std::vector<float> changed = songprobe::RenderSong(own.get(), 4.0);
    ASSERT_EQ(heard.size(), changed.size()) << name;
    EXPECT_EQ(0, std::memcmp(heard.data(), changed.data(), heard.size() * sizeof(float))) << name;
    // The own-format file of the changed song, read back.
    const std::vector<std::uint8_t> bytes = Save(own.get());
    auto reread = songprobe::NewSong();
    ASSERT_TRUE(LoadModule(reread.get(), bytes.data(), bytes.size()));
    ASSERT_EQ(reread->OwnFormat, kTrue);
    const std::vector<float> fromFile = songprobe::RenderSong(reread.get(), 4.0);
    ASSERT_EQ(heard.size(), fromFile.size()) << name;
    EXPECT_EQ(0, std::memcmp(heard.data(), fromFile.data(), heard.size() * sizeof(float))) << name;
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "shared/corpus is absent";
}
