// The song record: byte images, the defaults of an empty song, the replayer
// reset, and freeing what a song owns.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/CodeData.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"
#include "tests/engine/SongFixture.h"

namespace morvandelisk {
namespace {

using songtest::MakeSong;

TEST(SongRecordLayout, ImagesMatchTheFileBytes) {
  // A file's header and instrument bytes land in the fields they name.
  unsigned char header[96] = {};
  // Multi-byte fields are little-endian: 0x34 then 0x12 reads back as 0x1234, and bytes 54 to 57
  // read back as 0x12345678.
  header[32] = 0x34;
  header[33] = 0x12;  // OrderCount
  std::memcpy(header + 44, "SCRM", 4);
  header[51] = 0xB0;  // MasterVolume
  header[54] = 0x78;
  header[55] = 0x56;
  header[56] = 0x34;
  header[57] = 0x12;       // ExtensionOffset
  header[64 + 31] = 0x9F;  // last channel setting
  TSongHeader parsed;
  // Copying raw bytes into the struct checks that TSongHeader has exactly the file's layout with
  // no padding; a shifted field fails the checks below.
  std::memcpy(&parsed, header, sizeof(parsed));
  EXPECT_EQ(parsed.OrderCount, 0x1234);
  EXPECT_EQ(std::string(parsed.Magic, 4), "SCRM");
  EXPECT_EQ(parsed.MasterVolume, 0xB0);
  EXPECT_EQ(parsed.ExtensionOffset, 0x12345678u);
  EXPECT_EQ(parsed.ChannelSettings[31], 0x9F);

  unsigned char image[80] = {};
  // Length is a 32-bit little-endian field at bytes 16 to 19, so 0x10, 0x27 gives 0x2710 = 10,000.
  image[0] = 1;
  image[16] = 0x10;
  image[17] = 0x27;  // Length 10,000
  image[31] = 0x03;
  // C4Speed at bytes 32 onward: 0xAB, 0x20 gives 0x20AB = 8,363.
  image[32] = 0xAB;
  image[33] = 0x20;  // C4Speed 8,363
  std::memcpy(image + 76, "SCRS", 4);
  TSongInstrument instrument{};
  // Only kSongInstrumentHeaderSize bytes are copied, so fields past the file header, such as
  // SampleData, keep the zero from the value-initialised record.
  std::memcpy(&instrument, image, kSongInstrumentHeaderSize);
  EXPECT_EQ(instrument.Type, 1);
  EXPECT_EQ(instrument.Length, 10000u);
  EXPECT_EQ(instrument.Flags, 3);
  EXPECT_EQ(instrument.C4Speed, 8363u);
  EXPECT_EQ(std::string(instrument.Magic, 4), "SCRS");
  EXPECT_EQ(instrument.SampleData, nullptr);

  // ElapsedFrames must sit on an 8-byte boundary inside the song record.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&MakeSong()->ElapsedFrames) % 8, 0u);
}

TEST(SongInit, EmptySongDefaults) {
  auto song = MakeSong();
  const TSongHeader& h = song->Header;
  EXPECT_EQ(h.OrderCount, 1);
  EXPECT_EQ(h.InitialSpeed, 6);
  EXPECT_EQ(h.InitialTempo, 125);
  EXPECT_EQ(h.GlobalVolume, 128);
  EXPECT_EQ(h.MasterVolume, 176);
  EXPECT_EQ(h.DefaultPan, 0xFC);
  EXPECT_EQ(h.CreatedWith, 0x7001);  // what the writer stores (see SongInit)
  EXPECT_EQ(h.Flags, 0);
  EXPECT_EQ(std::string(h.Magic, 4), std::string(4, '\0'));
  EXPECT_EQ(h.InstrumentCount, 0);
  EXPECT_EQ(h.PatternCount, 0);
  EXPECT_EQ(song->OwnFormat, kTrue);
  EXPECT_EQ(song->RowsPerBeat, 4);
  EXPECT_EQ(song->RowsPerMeasure, 16);
  EXPECT_EQ(song->SampleRate, 44100);
  // Every SamplesPerTick in these tests fits floor(SampleRate * 5 / (2 * Tempo)); here 44100 * 5 /
  // 250 = 882.
  EXPECT_EQ(song->SamplesPerTick, 882);
  EXPECT_EQ(song->Speed, 6);
  EXPECT_EQ(song->Tempo, 125);
  // GlobalVolume is a floating-point copy of the header byte 128.
  EXPECT_EQ(song->GlobalVolume, 128.0);
  EXPECT_EQ(song->Playing, kFalse);
  EXPECT_EQ(song->Modified, kFalse);

  EXPECT_EQ(song->Orders[0], 0);
  // Order 0 plays pattern 0; every other order holds 255.
  for (int o = 1; o < 256; ++o) ASSERT_EQ(song->Orders[o], 255) << o;
  // Every cell of every pattern must equal kEmptyCell, compared with SameCell.
  for (int p = 0; p < kPatternCount; ++p)
    for (int r = 0; r < kRowsPerPattern; ++r)
      for (int c = 0; c < kSongChannels; ++c)
        ASSERT_TRUE(SameCell(song->Patterns[p][r][c], kEmptyCell)) << p << " " << r << " " << c;

  // Settings interleave the first 16 channels (0, 8, 1, 9, ...) and number channels 16 to 31 in
  // turn; the channel order test relies on this.
  const int settings[32] = {0,  8,  1,  9,  2,  10, 3,  11, 4,  12, 5,  13, 6,  14, 7,  15,
                            16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  for (int c = 0; c < 32; ++c) {
    EXPECT_EQ(h.ChannelSettings[c], settings[c]) << c;
    // The stored panning bytes all start at 0xA7, while the playback pan starts at 128, the middle
    // of the 0 to 256 range seen in the pan cases.
    EXPECT_EQ(song->ChannelPanning[c], 0xA7) << c;
    EXPECT_EQ(song->Channels[c].Panning, 128) << c;
    EXPECT_EQ(song->Channels[c].Muted, kFalse) << c;
    EXPECT_NE(song->Channels[c].Enabled, kFalse) << c;
    // Each channel buffer pointer is the Output of the playback channel with the same index.
    EXPECT_EQ(song->ChannelBuffers[c], song->Channels[c].Output);
  }
  // Instruments are numbered from 1 to kInstrumentCount through SongInstrument.
  for (int i = 1; i <= kInstrumentCount; ++i) {
    const TSongInstrument* instrument = SongInstrument(song.get(), i);
    EXPECT_EQ(instrument->Type, 0);
    EXPECT_EQ(instrument->SampleData, nullptr);
    EXPECT_EQ(instrument->CodeData, nullptr);
  }
  for (int r = 0; r < kChannelRecords; ++r)
    for (int s = 0; s < kHostValueSlots; ++s) ASSERT_EQ(song->ChannelHostValues[r][s], 0);

  // NotePeriodRatios[n] is 2^(-n/12): a note 12 steps up halves the period.
  EXPECT_DOUBLE_EQ(song->NotePeriodRatios[12], 0.5);
  EXPECT_DOUBLE_EQ(song->NotePeriodRatios[0], 1.0);
  EXPECT_NEAR(song->NotePeriodRatios[194], std::exp2(-194.0 / 12.0), 1e-19);
  // SemitoneRatios[n] is the inverse, 2^(n/12).
  EXPECT_DOUBLE_EQ(song->SemitoneRatios[12], 2.0);
  EXPECT_DOUBLE_EQ(song->SemitoneRatios[7], std::exp2(7.0 / 12.0));
  EXPECT_FLOAT_EQ(song->DeclickDecay, static_cast<float>(std::exp(-1.0 / 124.5825)));
  EXPECT_DOUBLE_EQ(song->InverseSampleRate, 1.0 / 44100.0);
  // Derived values use the sample rate passed to SongInit, here 44100.
  EXPECT_DOUBLE_EQ(song->PeriodStepFactor, 14317456.0 / 44100.0);
  EXPECT_GE(song->WorkerCount, 1);
}

TEST(SongInit, DefaultCodeModules) {
  auto song = MakeSong();
  struct Case {
    const char* name;
    const TCodeData* module;
  } cases[] = {{"shared", song->SharedCode}, {"global", song->GlobalCode}};
  // Both the shared and the global module start unlinked, with no image and no entry points,
  // holding only their source text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.module, nullptr);
    EXPECT_EQ(c.module->IsInstrument, kFalse);
    EXPECT_EQ(c.module->Image, nullptr);
    EXPECT_EQ(c.module->ImageSize, 0);
    EXPECT_FALSE(CodeModuleLinked(c.module));
    EXPECT_EQ(c.module->ProcReset, nullptr);
    EXPECT_EQ(c.module->GlobalProcProcess, nullptr);
    // The source buffer holds exactly the text, with no spare capacity.
    EXPECT_EQ(c.module->SourceCapacity, c.module->SourceLength);
    const std::string text(c.module->SourceText, c.module->SourceLength);
    // The zero byte belongs to the text; lines end in CR LF only.
    EXPECT_EQ(text.back(), '\0');
    EXPECT_EQ(text.find('\0'), text.size() - 1);
    // rfind at position 0 tests that the text begins with this line.
    EXPECT_EQ(text.rfind("\r\n// Please delete unused functions, procedures and variables for production code\r\n", 0),
              0u);
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (text[k] == '\n') {
        ASSERT_TRUE(k > 0 && text[k - 1] == '\r') << k;
      }
      if (text[k] == '\r') {
        // text[k + 1] stays in range because the last byte is the zero byte, never '\r'.
        ASSERT_EQ(text[k + 1], '\n') << k;
      }
    }
  }
  // The shared module's 86 bytes include the zero byte.
  EXPECT_EQ(song->SharedCode->SourceLength, 86);
  // Building from the bare pointer stops at the zero byte, which the checks above place at the
  // end.
  const std::string global(song->GlobalCode->SourceText);
  for (const char* line :
       {"external function HostGetValue(Slot as integer) as integer\r\n",
        "external function HostGetSampleRate() as integer\r\n",
        "procedure ProcessPatternNote(Pattern Row Tick Channel Note Instrument Volume Effect EffectParameter as "
        "integer)\r\n",
        "type TBuffer as pointer to float\r\n",
        "procedure Process(OutputBuffer as TBuffer, ChannelBuffers as TChannelBuffers, ToDoCount as integer)\r\n"})
    EXPECT_NE(global.find(line), std::string::npos) << line;
}

TEST(SongInit, SongDoneFreesEverythingAndZeroes) {
  auto song = MakeSong();
  // Instrument 7 gets each kind of block a song can own: sample frames, extra data and a code
  // module.
  TSongInstrument* instrument = SongInstrument(song.get(), 7);
  instrument->Type = kInstrumentCode;
  instrument->SampleData = AllocateSampleFrames(8);
  instrument->ExtraData = static_cast<std::uint8_t*>(std::malloc(10));
  instrument->CodeData = CreateCodeModule(kTrue, "x", 2);
  // SongDone must free every block and then zero the whole record.
  SongDone(song.get());
  // Every byte zero (the leak checker sees the blocks freed).
  const auto* bytes = reinterpret_cast<const unsigned char*>(song.get());
  std::size_t nonzero = 0;
  for (std::size_t k = 0; k < sizeof(TSongEngine); ++k) nonzero += bytes[k] != 0;
  EXPECT_EQ(nonzero, 0u);
  // The record is reused in place, as New and Open do.
  SongInit(song.get(), 44100);
  EXPECT_EQ(song->SharedCode->SourceLength, 86);
  EXPECT_EQ(song->SamplesPerTick, 882);
}

TEST(SongInit, FreeInstrumentAndItsSampleData) {
  auto song = MakeSong();
  TSongInstrument* instrument = SongInstrument(song.get(), 1);
  // Fill gives instrument 1 sample frames, prepared buffers, extra data and a code module.
  auto fill = [&] {
    instrument->Type = kInstrumentCodeSample;
    instrument->Length = 4;
    instrument->SampleData = AllocateSampleFrames(4);
    // Both prepared channels share one calloc block of 2 * (Length + 8192) floats; PreparedRight
    // starts Length + 8192 floats into it.
    auto* prepared = static_cast<float*>(std::calloc(2 * (4 + 8192), sizeof(float)));
    instrument->PreparedLeft = prepared;
    instrument->PreparedRight = prepared + 4 + 8192;
    // ExtraData and CodeData are only allocated when absent, because FreeInstrumentSampleData
    // leaves them in place and a second allocation would lose the first blocks.
    if (instrument->ExtraData == nullptr) instrument->ExtraData = static_cast<std::uint8_t*>(std::malloc(5));
    instrument->ExtraDataSize = 5;
    if (instrument->CodeData == nullptr) instrument->CodeData = CreateCodeModule(kFalse, "x", 2);
  };
  fill();
  TCodeData* module = instrument->CodeData;
  std::uint8_t* extra = instrument->ExtraData;
  // Frees the sample frames and prepared buffers only; the extra data and code module must keep
  // their addresses.
  FreeInstrumentSampleData(song.get(), instrument);
  EXPECT_EQ(instrument->SampleData, nullptr);
  EXPECT_EQ(instrument->PreparedLeft, nullptr);
  EXPECT_EQ(instrument->PreparedRight, nullptr);
  EXPECT_EQ(instrument->ExtraData, extra);
  EXPECT_EQ(instrument->CodeData, module);

  fill();
  // FreeInstrument frees all four kinds of block and nulls each pointer.
  FreeInstrument(song.get(), instrument);
  EXPECT_EQ(instrument->SampleData, nullptr);
  EXPECT_EQ(instrument->PreparedLeft, nullptr);
  EXPECT_EQ(instrument->PreparedRight, nullptr);
  EXPECT_EQ(instrument->ExtraData, nullptr);
  EXPECT_EQ(instrument->CodeData, nullptr);
  // Header bytes and the extra data size stay for the caller to clear.
  EXPECT_EQ(instrument->Type, kInstrumentCodeSample);
  EXPECT_EQ(instrument->Length, 4u);
  EXPECT_EQ(instrument->ExtraDataSize, 5);
}

TEST(PlaybackReset, PanningFromPanningBytesAndChannelTypes) {
  // Each case sets channel 5's DefaultPan, channel setting and panning byte, and gives the pan,
  // mute and enable state PlaybackReset should yield. In the rows shown, with DefaultPan 0xFC the
  // byte varies the pan (0x2F gives 256, 0x20 gives 0); with 0x00 the setting does (3 gives 64, 12
  // gives 192, 20 gives 128). Setting 0x83 leaves the channel disabled.
  struct Case {
    std::uint8_t defaultPan, setting, panningByte;
    int pan;
    bool muted, enabled;
  } cases[] = {
      {0xFC, 0, 0x2F, 256, false, true},  {0xFC, 0, 0x20, 0, false, true},      {0xFC, 0, 0xA0, 128, false, true},
      {0xFC, 8, 0x27, 120, false, true},  {0xFC, 3, 0x00, 64, false, true},     {0xFC, 3, 0x40, 64, true, true},
      {0xFC, 12, 0x60, 0, true, true},    {0x00, 3, 0x2F, 64, false, true},     {0x00, 12, 0xEF, 192, false, true},
      {0x00, 20, 0x00, 128, false, true}, {0x00, 0x83, 0x00, 64, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "defaultPan " << int(c.defaultPan) << " setting " << int(c.setting) << " byte "
                                      << int(c.panningByte));
    auto song = MakeSong();
    song->Header.DefaultPan = c.defaultPan;
    song->Header.ChannelSettings[5] = c.setting;
    song->ChannelPanning[5] = c.panningByte;
    // PlaybackReset recomputes pan, mute and enable state from the header and panning bytes.
    PlaybackReset(song.get());
    const int pan = c.pan;
    EXPECT_EQ(song->Channels[5].Panning, pan);
    EXPECT_EQ(song->Channels[5].Muted != 0, c.muted);
    EXPECT_EQ(song->Channels[5].Enabled != 0, c.enabled);
    EXPECT_EQ(song->Channels[5 + 32].Panning, pan);  // the background copy follows its channel
  }
}

TEST(PlaybackReset, SpeedTempoAndGlobalVolumeFromTheHeader) {
  struct Case {
    int speed, tempo, globalVolume;
    int expectSpeed, expectTempo, expectSamplesPerTick;
  } cases[] = {
      {6, 125, 128, 6, 125, 882}, {0, 125, 64, 6, 125, 882},    {3, 32, 0, 3, 125, 882},
      {1, 33, 100, 1, 33, 3340},  {31, 255, 128, 31, 255, 432},
  };
  // Speed 0 falls back to 6, and a header tempo of 32 is replaced by 125 while 33 is kept. For
  // example, 110250 / 33 = 3340.9 gives 3340, and 110250 / 255 = 432.4 gives 432.
  for (const auto& c : cases) {
    auto song = MakeSong();
    song->Header.InitialSpeed = static_cast<std::uint8_t>(c.speed);
    song->Header.InitialTempo = static_cast<std::uint8_t>(c.tempo);
    song->Header.GlobalVolume = static_cast<std::uint8_t>(c.globalVolume);
    PlaybackReset(song.get());
    EXPECT_EQ(song->Speed, c.expectSpeed) << c.speed;
    EXPECT_EQ(song->Tempo, c.expectTempo) << c.tempo;
    EXPECT_EQ(song->SamplesPerTick, c.expectSamplesPerTick) << c.tempo;
    // The global volume byte is copied unchanged, including 0.
    EXPECT_EQ(song->GlobalVolume, c.globalVolume);
  }
  auto song = MakeSong();
  // UpdateSamplesPerTick instead raises a Tempo below 32 to 32, giving 110250 / 32 = 3445.3, so
  // 3445.
  song->Tempo = 20;
  UpdateSamplesPerTick(song.get());
  EXPECT_EQ(song->Tempo, 32);
  EXPECT_EQ(song->SamplesPerTick, 3445);
}

TEST(PlaybackReset, ChannelOrderAndRecords) {
  auto song = MakeSong();
  // The default order sorts channels by setting: settings 0 to 7 sit on channels 0, 2, ..., 14,
  // and settings 8 to 15 sit on 1, 3, ..., 15.
  const int expected[32] = {0,  2,  4,  6,  8,  10, 12, 14, 1,  3,  5,  7,  9,  11, 13, 15,
                            16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  for (int k = 0; k < 32; ++k) EXPECT_EQ(song->ChannelOrder[k], expected[k]) << k;
  // The second 32 entries keep their own index.
  for (int k = 32; k < 64; ++k) EXPECT_EQ(song->ChannelOrder[k], k);

  // Equal types keep their channel order; types sort ascending.
  const std::uint8_t types[8] = {9, 1, 9, 0, 25, 1, 0x80 | 3, 2};
  // The other channels get 31 so that they sort after the eight under test.
  for (int c = 0; c < 32; ++c) song->Header.ChannelSettings[c] = 31;
  for (int c = 0; c < 8; ++c) song->Header.ChannelSettings[c] = types[c];
  PlaybackReset(song.get());
  // Channel 6's type 0x83 sorts as 3, so the 0x80 bit plays no part in the order.
  const int sorted[8] = {3, 1, 5, 7, 6, 0, 2, 4};  // types 0, 1, 1, 2, 3, 9, 9, 25
  for (int k = 0; k < 8; ++k) EXPECT_EQ(song->ChannelOrder[k], sorted[k]) << k;

  // Each of the 64 records points back to the song, its index and its own host value row; records
  // 32 to 63 take the channel 32 below as Parent.
  for (int r = 0; r < 64; ++r) {
    const TPlaybackChannel& channel = song->Channels[r];
    EXPECT_EQ(channel.Song, song.get());
    EXPECT_EQ(channel.Index, r);
    EXPECT_EQ(channel.HostValues, song->ChannelHostValues[r]);
    EXPECT_EQ(channel.Parent, r < 32 ? nullptr : &song->Channels[r - 32]);
    EXPECT_EQ(channel.Note, 255);
    EXPECT_EQ(channel.ChannelVolume, 64);
    EXPECT_EQ(channel.Active, kFalse);
    EXPECT_TRUE(SameCell(channel.Cell, kEmptyCell));
  }
}

TEST(PlaybackReset, SequencerStateHostValuesAndDataAreas) {
  auto song = MakeSong();
  song->GlobalHostValues[3] = 9;
  song->ChannelHostValues[40][2] = 7;
  // This is the last byte of channel 31's data area.
  song->ChannelDataAreas[31][65535] = 1;
  song->Channels[4].Active = kTrue;
  song->LoopPattern = kTrue;
  song->SongEnded = kTrue;
  // EndLoopCount is set to 0 so that its reset to -1 can be seen.
  song->EndLoopCount = 0;
  song->OrderVisits[0] = 3;
  song->RowVisits[100] = 3;
  song->Playing = kTrue;
  song->SamplesLeftInTick = 17;
  song->ElapsedFrames = 123456789012345;
  PlaybackReset(song.get());
  // Reset clears global host values, data areas, visit counts and the sequencer position, but
  // leaves ChannelHostValues, Playing and SamplesLeftInTick as they were.
  EXPECT_EQ(song->GlobalHostValues[3], 0);
  EXPECT_EQ(song->ChannelHostValues[40][2], 7);  // channel rows survive resets
  EXPECT_EQ(song->ChannelDataAreas[31][65535], 0);
  EXPECT_EQ(song->Channels[4].Active, kFalse);
  EXPECT_EQ(song->LoopPattern, kFalse);
  EXPECT_EQ(song->SongEnded, kFalse);
  EXPECT_EQ(song->EndLoopCount, -1);
  EXPECT_EQ(song->OrderVisits[0], 0);
  EXPECT_EQ(song->RowVisits[100], 0);
  EXPECT_EQ(song->Playing, kTrue);  // Play and Stop set it themselves
  EXPECT_EQ(song->SamplesLeftInTick, 17);
  EXPECT_EQ(song->ElapsedFrames, 0);
  EXPECT_EQ(song->CurrentOrder, 255);
  EXPECT_EQ(song->CurrentPattern, 255);
  EXPECT_EQ(song->CurrentRow, 0);
  EXPECT_EQ(song->Tick, 0x3FFFFFFF);
  EXPECT_EQ(song->RowTick, 0x3FFFFFFF);
  // Neither a pending order nor a pending row remains after reset.
  EXPECT_EQ(song->PendingOrder, -1);
  EXPECT_EQ(song->PendingRow, -1);
  // FirstTickAfterReset must be set, whatever its earlier value.
  EXPECT_NE(song->FirstTickAfterReset, kFalse);
}

}  // namespace
}  // namespace morvandelisk
