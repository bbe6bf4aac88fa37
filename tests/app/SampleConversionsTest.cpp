// The "Convert to" commands on a song without a window: the values each
// conversion leaves, the question and the refusals, and that a saved and
// reopened song gives back exactly the converted data (IMA ADPCM and WRS
// included, mono and stereo).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/core/SampleConversions.h"
#include "engine/CodeMemory.h"
#include "engine/ModuleFormat.h"
#include "engine/ModuleReader.h"
#include "engine/ModuleWriter.h"
#include "engine/SamplePreparation.h"
#include "app/resynthesis/logic/WrsDialogLogic.h"
#include "tests/app/support/ScriptedDialogs.h"

namespace morvandelisk {
namespace {

// Each test gets a fresh 44,100 Hz own-format song with instrument 1 current; the host's two
// callbacks only count how often the conversion stops playback and refreshes the views.
struct ConversionTest : ::testing::Test {
  TFormMainState state;
  TScriptedDialogs dialogs;
  int stops = 0, refreshes = 0;
  TSampleConversionHost host{[this] { ++stops; }, [this] { ++refreshes; }};

  void SetUp() override {
    state.Song = NewSongRecord();
    SongInit(state.Song.get(), 44100);
    state.Song->OwnFormat = kTrue;
    state.CurrentInstrument = 1;
  }
  void TearDown() override { SongDone(state.Song.get()); }

  // Slot 0 is instrument 1, the one CurrentInstrument names.
  TSongInstrument& Instrument() { return state.Song->Instruments[0]; }

  // An instrument of `frames` frames; `value` gives both sides.
  void SetSample(std::uint32_t frames, std::uint8_t flags, float (*value)(std::uint32_t, int), std::uint8_t pack = 0) {
    TSongInstrument& ins = Instrument();
    FreeInstrument(state.Song.get(), &ins);
    ins.Type = kInstrumentSample;
    ins.Length = frames;
    ins.Pack = pack;
    ins.Flags = flags;
    ins.Volume = 64;
    ins.C4Speed = 22050;
    ins.SampleData = AllocateSampleFrames(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
      ins.SampleData[2 * i] = value(i, 0);
      ins.SampleData[2 * i + 1] = value(i, 1);
    }
    PrepareSampleForTest();
  }
  void PrepareSampleForTest();

  // Copies 2 * Length floats, both sides of every frame.
  std::vector<float> Frames() const {
    const TSongInstrument& ins = state.Song->Instruments[0];
    return std::vector<float>(ins.SampleData, ins.SampleData + 2 * std::size_t(ins.Length));
  }

  // Scripts a single answer, so a second question would find none.
  bool Convert(TSampleFormatConversion c, bool yes = true) {
    dialogs.Answers = {yes};
    return RunSampleFormatConversion(state, dialogs, host, c);
  }

  // Saves in the own format and reopens: the first instrument as read back.
  std::vector<float> Reopened(TSongInstrument* header = nullptr) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(SaveModule(state.Song.get(), bytes, false, true));
    auto back = NewSongRecord();
    SongInit(back.get(), 44100);
    EXPECT_TRUE(LoadModule(back.get(), bytes.data(), bytes.size()));
    const TSongInstrument& ins = back->Instruments[0];
    if (header) std::memcpy(header, &ins, sizeof ins);
    std::vector<float> frames;
    if (ins.SampleData) frames.assign(ins.SampleData, ins.SampleData + 2 * std::size_t(ins.Length));
    if (header)
      header->SampleData = header->PreparedLeft = header->PreparedRight = nullptr, header->ExtraData = nullptr;
    SongDone(back.get());
    return frames;
  }
};

void ConversionTest::PrepareSampleForTest() { PrepareSample(state.Song.get(), &Instrument()); }

// The two sides use different frequencies, so a conversion that swaps or mixes them shows in the
// data.
float Sine(std::uint32_t i, int side) { return 0.6f * float(std::sin(double(i) * (side ? 0.05 : 0.031))); }
float Mono(std::uint32_t i, int) { return 0.6f * float(std::sin(double(i) * 0.031)); }

// At 8 bits the step is 1/128: 0.5 is 64 steps, 1.0 clamps to 127/128, -1.5 clamps to -1, and
// halves round to even, so 0.5 steps gives 0 and 1.5 steps gives 2. At 16 bits the step is
// 1/32768, and 2.5 steps gives 2.
TEST_F(ConversionTest, QuantisingTable) {
  struct Case {
    float in, pcm8, pcm16;
  } cases[] = {
      {0.5f, 64.0f / 128, 0.5f},
      {1.0f, 127.0f / 128, 32767.0f / 32768},
      {-1.5f, -1.0f, -1.0f},
      {0.5f / 128, 0.0f, 0.5f / 128},  // half to even at 8 bits
      {1.5f / 128, 2.0f / 128, 1.5f / 128},
      {float(0.5 / 32768), 0.0f, 0.0f},
      {float(2.5 / 32768), 0.0f, float(2.0 / 32768)},
  };
  for (const Case& c : cases) {
    for (bool sixteen : {false, true}) {
      float frames[2] = {c.in, -c.in};
      // One frame is both floats; the right side holds -in and must match what -in gives when
      // quantised alone.
      QuantizeSampleFrames(frames, 1, sixteen);
      const float want = sixteen ? c.pcm16 : c.pcm8;
      EXPECT_EQ(frames[0], want) << c.in << (sixteen ? " 16" : " 8");
      float negated[2] = {-c.in, 0};
      QuantizeSampleFrames(negated, 1, sixteen);
      EXPECT_EQ(frames[1], negated[0]);
    }
  }
}

TEST_F(ConversionTest, EachButtonSetsPackAndFlagsAndSurvivesSaveAndReopen) {
  struct Case {
    TSampleFormatConversion conversion;
    std::uint8_t startFlags, pack, flags;
  } cases[] = {
      {TSampleFormatConversion::PCM8Bit, kInstrumentFlagStereo | kInstrumentFlag16Bit, kPackRaw, kInstrumentFlagStereo},
      {TSampleFormatConversion::PCM16Bit, 0, kPackRaw, kInstrumentFlag16Bit},
      {TSampleFormatConversion::DPCM8Bit, kInstrumentFlagStereo, kPackDelta, kInstrumentFlagStereo},
      {TSampleFormatConversion::DPCM16Bit, 0, kPackDelta, kInstrumentFlag16Bit},
      {TSampleFormatConversion::IMAADPCM, 0, kPackImaAdpcm, kInstrumentFlag16Bit},
      {TSampleFormatConversion::IMAADPCM, kInstrumentFlagStereo, kPackImaAdpcm,
       kInstrumentFlagStereo | kInstrumentFlag16Bit},
      {TSampleFormatConversion::Mono, kInstrumentFlagStereo | kInstrumentFlag16Bit, kPackRaw, kInstrumentFlag16Bit},
      {TSampleFormatConversion::Stereo, 0, kPackRaw, kInstrumentFlagStereo},
  };
  for (const Case& c : cases) {
    const bool stereo = c.startFlags & kInstrumentFlagStereo;
    // 1001 frames, an odd length, and a stereo source only where the starting flags say stereo.
    SetSample(1001, c.startFlags, stereo ? Sine : Mono);
    // As loaded from a file: on the steps of its flags.
    QuantizeSampleFrames(Instrument().SampleData, Instrument().Length, c.startFlags & kInstrumentFlag16Bit);
    // Cleared so the check below proves the conversion sets Modified.
    state.Song->Modified = 0;
    ASSERT_TRUE(Convert(c.conversion)) << int(c.conversion);
    EXPECT_EQ(Instrument().Pack, c.pack) << int(c.conversion);
    EXPECT_EQ(Instrument().Flags, c.flags) << int(c.conversion);
    EXPECT_EQ(state.Song->Modified, kTrue);
    EXPECT_EQ(dialogs.Questions.back(), kConvertSampleQuestion);
    const auto converted = Frames();
    // The data holds exactly what the stored form gives back.
    EXPECT_EQ(Reopened(), converted) << int(c.conversion);
  }
  // Eight cases, one refresh for each successful conversion.
  EXPECT_EQ(refreshes, 8);
}

TEST_F(ConversionTest, ImaAdpcmIsTheWritersRoundTrip) {
  // The writer stores a first predictor of 0: the first frame comes back as
  // the decoder's first step from 0, not as its 16-bit value.
  SetSample(64, 0, [](std::uint32_t, int) { return 0.5f; });
  ASSERT_TRUE(Convert(TSampleFormatConversion::IMAADPCM));
  EXPECT_NE(Frames()[0], 0.5f);
  // A mono sample keeps both sides of a frame equal after decoding.
  EXPECT_EQ(Frames()[0], Frames()[1]);
  // The decoder steps toward 0.5 and is within 0.01 of it by the last of the 64 frames.
  EXPECT_NEAR(Frames().back(), 0.5f, 0.01f);
}

TEST_F(ConversionTest, MonoAndStereo) {
  // Left 1 and right 0 average to 0.5, which is 64/128 exactly on the 8-bit steps these flags
  // give, on all 8 floats of the 4 frames.
  SetSample(4, kInstrumentFlagStereo, [](std::uint32_t, int side) { return side ? 0.0f : 1.0f; });
  ASSERT_TRUE(Convert(TSampleFormatConversion::Mono));
  EXPECT_EQ(Frames(), std::vector<float>(8, 64.0f / 128));

  SetSample(4, 0, Mono);
  const auto before = Frames();
  // Stereo from mono copies the data unchanged and only sets the flag.
  ASSERT_TRUE(Convert(TSampleFormatConversion::Stereo));
  EXPECT_EQ(Instrument().Flags, kInstrumentFlagStereo);
  EXPECT_EQ(Frames(), before);

  // Mono and Stereo need pack 0: the message, and nothing changes.
  for (auto c : {TSampleFormatConversion::Mono, TSampleFormatConversion::Stereo}) {
    SetSample(4, kInstrumentFlagStereo, Sine);
    Instrument().Pack = kPackImaAdpcm;
    const auto data = Frames();
    const int questions = int(dialogs.Questions.size());
    // No answers are scripted, because the refusal must come before any question.
    dialogs.Answers.clear();
    EXPECT_FALSE(RunSampleFormatConversion(state, dialogs, host, c));
    EXPECT_EQ(dialogs.Errors.back(), kConvertToPCMFirstMessage);
    EXPECT_EQ(int(dialogs.Questions.size()), questions);
    EXPECT_EQ(Frames(), data);
    EXPECT_EQ(Instrument().Pack, kPackImaAdpcm);
  }
}

TEST_F(ConversionTest, NoAndUnconvertibleInstrumentsChangeNothing) {
  SetSample(16, 0, Mono);
  const auto data = Frames();
  // No returns false and leaves the frames and the Modified flag as they were.
  EXPECT_FALSE(Convert(TSampleFormatConversion::PCM8Bit, false));
  EXPECT_EQ(Frames(), data);
  EXPECT_EQ(state.Song->Modified, 0);

  dialogs.Questions.clear();
  for (int number : {0, 2, 100}) {  // no instrument, an empty one, out of range
    state.CurrentInstrument = number;
    EXPECT_FALSE(RunSampleFormatConversion(state, dialogs, host, TSampleFormatConversion::PCM8Bit));
  }
  state.CurrentInstrument = 1;
  // A code sample is refused by both the format and the WRS conversion, without a question and
  // without the dialog.
  Instrument().Type = kInstrumentCodeSample;
  EXPECT_FALSE(RunSampleFormatConversion(state, dialogs, host, TSampleFormatConversion::PCM16Bit));
  TWRSDialogLogic left(&dialogs);
  TWRSDialogs wrs{&left, &left, nullptr, [](TWRSDialogLogic&) { ADD_FAILURE() << "shown"; }};
  EXPECT_FALSE(RunWRSConversion(state, dialogs, host, wrs));
  EXPECT_TRUE(dialogs.Questions.empty());
  Instrument().Type = kInstrumentSample;
}

// --- WRS ------------------------------------------------------------------------

struct WrsConversionTest : ConversionTest {
  // Two dialog logics, one for each side, both reporting through the fixture's dialogs; prepared
  // and shown record, in order, which channels were prepared and which dialogs were shown.
  TWRSDialogLogic left{&dialogs}, right{&dialogs};
  std::vector<TWRSDialogChannel> prepared;
  std::vector<TWRSDialogLogic*> shown;
  // What the user does in each shown dialog.
  std::function<void(TWRSDialogLogic&)> user = [](TWRSDialogLogic& d) {
    ASSERT_TRUE(d.Synthese());
    d.OK();
  };

  TWRSDialogs Dialogs() {
    // Left, right, a prepare callback that records the channel, and a show callback that records
    // the dialog, shows it and hands it to user.
    return {&left, &right, [this](TWRSDialogLogic&, TWRSDialogChannel c) { prepared.push_back(c); },
            [this](TWRSDialogLogic& d) {
              shown.push_back(&d);
              d.Show();
              user(d);
            }};
  }
  bool ConvertWRS(bool yes = true) {
    dialogs.Answers = {yes};
    return RunWRSConversion(state, dialogs, host, Dialogs());
  }
};

TEST_F(WrsConversionTest, MonoWithTimeScaleTwoDoublesTheSampleAndSurvivesReopening) {
  // A 6000-frame looped mono sample with its loop from 1000 to 5000 and a crossfade starting at
  // 3000.
  SetSample(6000, kInstrumentFlagLoop, Mono);
  Instrument().LoopStart = 1000;
  Instrument().LoopEnd = 5000;
  Instrument().CrossfadeStart = 3000;
  Instrument().Flags = kInstrumentFlagLoop;
  user = [](TWRSDialogLogic& d) {
    EXPECT_EQ(d.Settings.Sinusoidal.TimeScale, 100);
    EXPECT_EQ(d.SourceSample.LoopMode, kLoopForward);
    EXPECT_EQ(d.SourceSample.SampleRate, 22050);
    // 200 against the default 100 doubles the time: 6000 frames become 12000, and the loop 1000 to
    // 5000 and crossfade 3000 become 2000 to 10000 and 6000.
    d.Settings.Sinusoidal.TimeScale = 200;
    ASSERT_TRUE(d.Synthese());
    d.OK();
  };
  ASSERT_TRUE(ConvertWRS());
  EXPECT_EQ(prepared, std::vector<TWRSDialogChannel>{TWRSDialogChannel::Mono});
  TSongInstrument& ins = Instrument();
  EXPECT_EQ(ins.Length, 12000u);
  EXPECT_EQ(ins.LoopStart, 2000u);
  EXPECT_EQ(ins.LoopEnd, 10000u);
  EXPECT_EQ(ins.CrossfadeStart, 6000u);
  EXPECT_EQ(ins.Pack, kPackResynthesis);
  EXPECT_EQ(ins.Flags, kInstrumentFlagLoop | kInstrumentFlag16Bit);
  // The extra data is a 4-byte length followed by the left stream; for mono there is no second
  // block.
  ASSERT_EQ(ins.ExtraDataSize, std::int32_t(4 + left.WRSStream.size()));
  EXPECT_EQ(std::memcmp(ins.ExtraData + 4, left.WRSStream.data(), left.WRSStream.size()), 0);
  const auto converted = Frames();
  // Mono output has both sides of every frame equal.
  for (std::size_t i = 0; i < converted.size(); i += 2) ASSERT_EQ(converted[i], converted[i + 1]);
  TSongInstrument header;
  EXPECT_EQ(Reopened(&header), converted);
  EXPECT_EQ(header.Length, 12000u);
  EXPECT_EQ(header.Pack, kPackResynthesis);
}

TEST_F(WrsConversionTest, StereoKeepsTwoStreamsAndSurvivesReopening) {
  SetSample(5000, kInstrumentFlagStereo, Sine);
  ASSERT_TRUE(ConvertWRS());
  // A stereo sample is prepared and shown side by side, left first.
  EXPECT_EQ(prepared, (std::vector<TWRSDialogChannel>{TWRSDialogChannel::Left, TWRSDialogChannel::Right}));
  EXPECT_EQ(shown, (std::vector<TWRSDialogLogic*>{&left, &right}));
  TSongInstrument& ins = Instrument();
  EXPECT_EQ(ins.Length, 5000u);
  EXPECT_EQ(ins.Flags, kInstrumentFlagStereo | kInstrumentFlag16Bit);
  // Two 4-byte lengths plus both streams.
  EXPECT_EQ(ins.ExtraDataSize, std::int32_t(8 + left.WRSStream.size() + right.WRSStream.size()));
  // The first frame's two sides come from each dialog's result, left and right.
  EXPECT_EQ(Frames()[0], left.ResultSample.Data[0]);
  EXPECT_EQ(Frames()[1], right.ResultSample.Data[0]);
  const auto converted = Frames();
  EXPECT_EQ(Reopened(), converted);
}

// Every way the dialogs can fail must leave the frames, the raw pack and the empty extra data;
// shown counts how many dialogs opened before it stopped.
TEST_F(WrsConversionTest, CancelledOrRefusedDialogsChangeNothing) {
  SetSample(3000, kInstrumentFlagStereo, Sine);
  const auto data = Frames();
  struct Case {
    const char* what;
    std::function<void(TWRSDialogLogic&)> user;
    std::size_t shown;
  } cases[] = {
      {"left cancelled: the right is never shown", [](TWRSDialogLogic& d) { d.Cancel(); }, 1},
      {"right cancelled",
       [this](TWRSDialogLogic& d) {
         // Only the right dialog cancels; the left one synthesises and confirms.
         if (&d == &right) return d.Cancel();
         ASSERT_TRUE(d.Synthese());
         d.OK();
       },
       2},
      {"OK without a stream", [](TWRSDialogLogic& d) { d.OK(); }, 1},
      {"source cleared in the dialog",
       [](TWRSDialogLogic& d) {
         ASSERT_TRUE(d.Synthese());
         d.OK();
         // Clearing the source after OK must stop the conversion even though a stream was made.
         ClearSample(d.SourceSample);
       },
       1},
  };
  for (const Case& c : cases) {
    shown.clear();
    user = c.user;
    EXPECT_FALSE(ConvertWRS()) << c.what;
    EXPECT_EQ(shown.size(), c.shown) << c.what;
    EXPECT_EQ(Frames(), data) << c.what;
    EXPECT_EQ(Instrument().Pack, kPackRaw) << c.what;
    EXPECT_EQ(Instrument().ExtraData, nullptr) << c.what;
  }
  shown.clear();
  // With No no dialog is shown.
  EXPECT_FALSE(ConvertWRS(false));
  EXPECT_TRUE(shown.empty());
}

TEST(WrsExtraData, Layout) {
  const std::vector<std::uint8_t> l{1, 2, 3}, r{9};
  // Each stream is written as its length in four little-endian bytes and then its bytes: 3 gives
  // 3, 0, 0, 0 before 1, 2, 3, and the right stream follows the same way.
  EXPECT_EQ(BuildWRSExtraData(l, &r), (std::vector<std::uint8_t>{3, 0, 0, 0, 1, 2, 3, 1, 0, 0, 0, 9}));
  // Without a right stream only the left block is written.
  EXPECT_EQ(BuildWRSExtraData(l, nullptr), (std::vector<std::uint8_t>{3, 0, 0, 0, 1, 2, 3}));
}

}  // namespace
}  // namespace morvandelisk
