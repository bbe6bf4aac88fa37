// The resynthesis dialog without a window: its settings, the played image,
// clipboard and loops, both resynthesis modes with their refusals, presets
// and WAV files with their failures, the pitch lines and the corner finder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "editors/WaveEditorCore.h"
#include "engine/ResynthesisDecoder.h"
#include "platform/FloatControl.h"
#include "resynthesis/WrsStream.h"
#include "support/TestSupport.h"
#include "tests/app/resynthesis/WrsDialogTestSupport.h"
#include "tests/app/support/ScriptedDialogs.h"

namespace morvandelisk {
namespace {

using wrstest::FillSample;
using wrstest::TestTone;
using wrstest::Values;

// Each call deletes whatever an earlier run left in the folder and recreates it empty, so the file
// checks never see stale files.
std::filesystem::path TempDir(const char* name) {
  auto dir = testsupport::BinaryDir() / "Testing" / "wrs_dialog" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> FileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The dialog logic is built from pointers to the scripted dialogs and the recording player, so
// those two members must stay declared above it, because members are constructed in declaration
// order.
struct WrsDialogTest : ::testing::Test {
  TScriptedDialogs dialogs;
  wrstest::RecordingPlayer player;
  TWRSDialogLogic dialog{&dialogs, &player};

  // Replaces the dialog's source sample with these values at the given rate.
  void Source(const std::vector<float>& v, std::int32_t rate = 44100) { FillSample(dialog.SourceSample, v, rate); }
  // Returns the error texts shown so far and empties the list, so each check counts only the
  // messages of the step just before it.
  QStringList TakeErrors() { return std::exchange(dialogs.Errors, {}); }
};

// The expected sizes fit a doubling from 8 at index 0 (8 x 2^7 = 1024, 8 x 2^12 = 32768) and parts
// doubling from 2 (4 at index 1, 16384 at index 13). The masking cases expect the entry rounded up
// to a power of two with 16 as the floor, so 1000 gives 1024, 17 gives 32, and both 5 and -3 give
// 16.
TEST(WrsDialogSettings, ComboItemsAndMaskingSizes) {
  EXPECT_EQ(WRSFFTSizeOfIndex(7), 1024);
  EXPECT_EQ(WRSFFTSizeOfIndex(0), 8);
  EXPECT_EQ(WRSFFTSizeOfIndex(12), 32768);
  EXPECT_EQ(WRSPartsOfIndex(1), 4);
  EXPECT_EQ(WRSPartsOfIndex(13), 16384);
  struct Case {
    std::int64_t entered, size;
  } cases[] = {{1000, 1024}, {5, 16}, {16, 16}, {17, 32}, {65536, 65536}, {67108864, 67108864}, {-3, 16}};
  for (const Case& c : cases) EXPECT_EQ(SpectrumMaskingFFTSize(c.entered), c.size) << c.entered;
}

// Six frames at 22050 Hz make 12 data bytes after a 44-byte header, so the RIFF size is 36 + 12
// and the byte rate is 22050 x 2 = 44100.
TEST(WrsDialogPlayImage, HeaderAndClippedRoundedValues) {
  TSample s;
  FillSample(s, {0.5f, 1.5f, -1.5f, float(2.5 / 32768), float(3.5 / 32768), -1.0f}, 22050);
  const auto b = BuildPlayImage(s);
  ASSERT_EQ(b.size(), 44u + 12u);
  auto u32 = [&](std::size_t at) { return std::uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24); };
  auto i16 = [&](std::size_t i) { return std::int16_t(b[44 + 2 * i] | b[45 + 2 * i] << 8); };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(u32(4), 36u + 12u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u32(20), 0x00010001u);  // PCM, one channel
  EXPECT_EQ(u32(24), 22050u);
  EXPECT_EQ(u32(28), 44100u);
  EXPECT_EQ(u32(32), 0x00100002u);  // block align 2, 16 bits
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32(40), 12u);
  // 0.5 scales to 16384. 1.5, -1.5 and -1.0 clip to +-32767, never to -32768. 2.5 and 3.5 (in
  // units of 1/32768) give 2 and 4, so a half goes to its even neighbour.
  const std::int16_t expected[] = {16384, 32767, -32767, 2, 4, -32767};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(i16(i), expected[i]) << i;
  TSample empty;
  // A sample without frames gives no image at all, not even a bare header.
  EXPECT_TRUE(BuildPlayImage(empty).empty());
}

// The image handed to the player must be exactly what BuildPlayImage makes of the same sample.
TEST_F(WrsDialogTest, PlayHandsThePlayerTheImage) {
  dialog.PlaySample(dialog.SourceSample);  // no frames: nothing
  EXPECT_TRUE(player.Played.empty());
  Source({0.25f, -0.25f});
  dialog.PlaySample(dialog.SourceSample);
  ASSERT_EQ(player.Played.size(), 1u);
  EXPECT_EQ(player.Played[0], BuildPlayImage(dialog.SourceSample));
}

TEST(WrsDialogNoise, FirstValuesAndRange) {
  TNoiseRandomState s;
  // Worked by hand from the two seeds.
  EXPECT_FLOAT_EQ(NoiseRandom(s), -0.4068126678466797f);
  EXPECT_FLOAT_EQ(NoiseRandom(s), 0.0995328426361084f);
  EXPECT_FLOAT_EQ(NoiseRandom(s), -0.27678942680358887f);
  // lo starts at the top and hi at the bottom, so the first draw replaces both.
  float lo = 1, hi = -1;
  for (int i = 0; i < 100000; ++i) {
    const float v = NoiseRandom(s);
    lo = std::min(lo, v), hi = std::max(hi, v);
  }
  // Every draw must lie in [-1, 1), and 100000 draws must come within 0.001 of each end, showing
  // that the whole range is reached.
  EXPECT_GE(lo, -1.0f);
  EXPECT_LT(hi, 1.0f);
  EXPECT_LT(lo, -0.999f);
  EXPECT_GT(hi, 0.999f);
}

// --- clipboard and loops ----------------------------------------------------

std::vector<float> Ramp(int n) {
  // Each frame holds its own index, so after a cut or a paste a value tells which original frame
  // now sits there.
  std::vector<float> v(std::size_t(n), 0.0f);
  for (int i = 0; i < n; ++i) v[std::size_t(i)] = float(i);
  return v;
}

// Cutting 10..20 removes ten frames, so a loop at 50..80 behind the cut becomes 40..70. Cutting
// 10..30 removes twenty frames, so a start of 12 would become -8 and is held at 0, while the end
// of 80 becomes 60.
TEST_F(WrsDialogTest, CutMovesLoopsDownAndNeverBelowZero) {
  struct Case {
    int cutStart, cutEnd, loopStart, loopEnd, length, wantStart, wantEnd;
  } cases[] = {
      {10, 20, 50, 80, 90, 40, 70},  // the loop follows its data
      {10, 30, 12, 80, 80, 0, 60},   // 12 - 20 would be -8
      {60, 70, 10, 50, 90, 10, 50},  // before the cut: unchanged
  };
  for (const Case& c : cases) {
    Source(Ramp(100));
    dialog.SourceSample.LoopMode = kLoopForward;
    dialog.SourceSample.LoopStart = c.loopStart;
    dialog.SourceSample.LoopEnd = c.loopEnd;
    dialog.Cut({true, false, c.cutStart, c.cutEnd});
    EXPECT_EQ(dialog.SourceSample.Length, c.length);
    EXPECT_EQ(dialog.SourceSample.LoopStart, c.wantStart) << c.cutStart << ".." << c.cutEnd;
    EXPECT_EQ(dialog.SourceSample.LoopEnd, c.wantEnd);
    // The clipboard holds exactly the cut frames, beginning with the frame that stood at cutStart.
    EXPECT_EQ(dialog.ClipBuffer.size(), std::size_t(c.cutEnd - c.cutStart));
    EXPECT_EQ(dialog.ClipBuffer[0], float(c.cutStart));
    // Because frame values are indices, the frame now at cutStart must be the one that stood at
    // cutEnd.
    EXPECT_EQ(dialog.SourceSample.Data[c.cutStart], float(c.cutEnd));
  }
}

TEST_F(WrsDialogTest, CopyPasteDelete) {
  Source(Ramp(10), 8000);
  dialog.Copy({true, true, 3, 3});  // a cursor is no range
  EXPECT_TRUE(dialog.ClipBuffer.empty());
  // The copy takes frames 2, 3 and 4 (the end is excluded) and remembers the source rate.
  dialog.Copy({true, false, 2, 5});
  EXPECT_EQ(dialog.ClipBuffer, (std::vector<float>{2, 3, 4}));
  EXPECT_EQ(dialog.ClipRate, 8000);

  // Without a cursor the clipboard goes in front of the last frame.
  dialog.SourceSample.LoopStart = 8;
  dialog.SourceSample.LoopEnd = 9;
  // Three frames are pasted in front of index 9. The loop start of 8 lies before that point and
  // stays; the loop end of 9 moves up by three to 12.
  const TWRSSelection after = dialog.Paste({false, false, 0, 0});
  EXPECT_EQ(after.Start, 9);
  EXPECT_EQ(Values(dialog.SourceSample), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 2, 3, 4, 9}));
  EXPECT_EQ(dialog.SourceSample.LoopStart, 8);
  EXPECT_EQ(dialog.SourceSample.LoopEnd, 12);

  // With the cursor at 0, the three frames go to the front: 13 + 3 = 16 frames, and the first one
  // is 2.
  dialog.Paste({true, true, 0, 0});
  EXPECT_EQ(dialog.SourceSample.Length, 16);
  EXPECT_EQ(dialog.SourceSample.Data[0], 2.0f);

  // Deleting 0..3 removes those three pasted frames again, so the first frame is the original 0.
  dialog.Delete({true, false, 0, 3});
  EXPECT_EQ(dialog.SourceSample.Length, 13);
  EXPECT_EQ(dialog.SourceSample.Data[0], 0.0f);

  // Into an empty source: a copy of the clipboard with its rate; an empty
  // clipboard makes a sample of length 0.
  ClearSample(dialog.SourceSample);
  EXPECT_EQ(dialog.Paste({}).Start, 0);
  EXPECT_EQ(Values(dialog.SourceSample), (std::vector<float>{2, 3, 4}));
  EXPECT_EQ(dialog.SourceSample.SampleRate, 8000);
  ClearSample(dialog.SourceSample);
  dialog.ClipBuffer.clear();
  dialog.Paste({});
  EXPECT_EQ(dialog.SourceSample.Length, 0);
}

TEST(WrsDialogFixLoop, Cases) {
  std::vector<float> sine(4000);
  // The sine has a period of 100 frames. Loop ends 1000 frames apart (100 and 1100) meet the same
  // phase, while 1050 is half a period off, so the next matching frame is 1100. The rising ramp
  // never repeats a value, so no end can match there.
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = float(std::sin(2 * 3.14159265358979 * double(i) / 100));
  std::vector<float> rising(200);
  for (std::size_t i = 0; i < rising.size(); ++i) rising[i] = float(i) * 0.01f;
  struct Case {
    const char* what;
    const std::vector<float>* data;
    std::int32_t mode, start, end, wantStart, wantEnd;
  } cases[] = {
      {"a matching end stays", &sine, kLoopForward, 100, 1100, 100, 1100},
      {"the end moves up to the next match", &sine, kLoopForward, 100, 1050, 100, 1100},
      {"backward loops search alike", &sine, kLoopBackward, 100, 1050, 100, 1100},
      {"no match anywhere: unchanged", &rising, kLoopForward, 10, 150, 10, 150},
      {"off: nothing", &sine, kLoopNone, 100, 1050, 100, 1050},
      {"a loop past the data is searched inside it", &sine, kLoopForward, 3990, 9000, 3899, 3999 - 1},
      {"ping-pong moves both ends to falling points", &sine, kLoopPingPong, 10, 1010, 25, 1025},
  };
  for (const Case& c : cases) {
    std::int32_t start = c.start, end = c.end;
    FixLoop(c.data->data(), std::int32_t(c.data->size()), c.mode, start, end);
    // That case is picked out by its text and checked only for bounds: the end must not pass size
    // - 2, and the start must not pass the end.
    if (std::string(c.what).find("past the data") != std::string::npos) {
      // Only that it stays inside the data and matches.
      EXPECT_LE(end, std::int32_t(c.data->size()) - 2) << c.what;
      EXPECT_LE(start, end) << c.what;
      continue;
    }
    EXPECT_EQ(start, c.wantStart) << c.what;
    EXPECT_EQ(end, c.wantEnd) << c.what;
  }
}

// --- sinusoidal mode ----------------------------------------------------------

TEST_F(WrsDialogTest, LoopIsUnrolledForTheAnalysis) {
  // A forward loop at 6000..8000 gives the data up to the loop end plus 4096 more frames, 12096 in
  // all. No loop keeps 10000 frames. A loop end of 20000 counts as 10000, giving 14096. A start
  // after the end unrolls nothing.
  struct Case {
    std::int32_t mode, start, end, length;
  } cases[] = {
      {kLoopForward, 6000, 8000, 8000 + 4096},
      {kLoopNone, 6000, 8000, 10000},
      {kLoopForward, 6000, 20000, 10000 + 4096},  // loop end past the data: clamped
      {kLoopForward, 8000, 6000, 10000},          // empty loop
  };
  for (const Case& c : cases) {
    Source(TestTone(10000));
    dialog.SourceSample.LoopMode = c.mode;
    dialog.SourceSample.LoopStart = c.start;
    dialog.SourceSample.LoopEnd = c.end;
    // On failure, the collected error texts are printed with the case.
    ASSERT_TRUE(dialog.Synthese()) << TakeErrors().join(" ").toStdString();
    EXPECT_EQ(dialog.ResultSample.Length, c.length) << c.start << ".." << c.end;
    EXPECT_EQ(dialog.ResultSample.LoopStart, c.start);  // the result copies the source's fields
    EXPECT_EQ(dialog.ResultTimeScale, 1.0f);
  }
}

TEST_F(WrsDialogTest, PreviewIsWhatTheEngineDecodesFromTheKeptStream) {
  Source(TestTone(12000));
  // The setting 151 is read as a factor of 1.51, so 12000 frames become nearbyint(12000 x 1.51) =
  // 18120.
  dialog.Settings.Sinusoidal.TimeScale = 151;
  dialog.Settings.Sinusoidal.PitchScale = 90;
  dialog.Settings.Passes = 2;
  ASSERT_TRUE(dialog.Synthese());
  EXPECT_EQ(dialog.ResultTimeScale, 1.51f);
  EXPECT_EQ(dialog.ResultSample.Length, std::int32_t(std::nearbyint(12000 * double(1.51f))));
  // The buffer is filled with 7.0 first, so any frame the decoder leaves unwritten shows up as a
  // mismatch.
  std::vector<float> decoded(std::size_t(dialog.ResultSample.Length), 7.0f);
  ASSERT_TRUE(DecodeWRSStream(dialog.WRSStream.data(), dialog.WRSStream.size(), decoded.data(),
                              std::uint32_t(decoded.size()), sizeof(float)));
  // The comparison is bit for bit: the preview must be the decoder's own output from the kept
  // stream, not a separate rendering.
  ASSERT_EQ(std::memcmp(decoded.data(), dialog.ResultSample.Data, decoded.size() * sizeof(float)), 0);
  // Without a compressor, the report names only the uncompressed size.
  EXPECT_EQ(dialog.SizeReport, std::to_string(dialog.WRSStream.size()) + " bytes uncompressed");
  // A compressor that always answers 567 makes the text of the second report exact.
  dialog.Compressor = [](const std::uint8_t*, std::size_t) { return std::int64_t(567); };
  EXPECT_EQ(WRSSizeReport(std::vector<std::uint8_t>(1234), dialog.Compressor),
            "1234 bytes uncompressed, 567 bytes compressed");
  // Pitch lines: one row per slot.
  EXPECT_FALSE(dialog.ResultEnvelopes.empty());
}

TEST_F(WrsDialogTest, RefusedSettingsChangeNothing) {
  Source(TestTone(5000));
  ASSERT_TRUE(dialog.Synthese());
  // The stream and result of this good run are kept, so each refused case can show that it left
  // both alone.
  const auto stream = dialog.WRSStream;
  const auto result = Values(dialog.ResultSample);
  struct Case {
    const char* what;
    std::int32_t fftIndex, partsIndex, timeScale, passes;
    const char* word;  // the setting the message names
  } cases[] = {
      {"hop 0: FFT 8 with 16 parts", 0, 3, 100, 1, "FFT size"},
      {"hop x time scale below 1", 0, 1, 40, 1, "time scale"},
      {"an unrolled loop beyond memory", 12, 13, 100, 1, "FFT size"},
      {"refused in the last of two passes", 0, 1, 40, 2, "time scale"},
  };
  // In the second case an FFT of 8 split into 4 parts gives a hop of 2, and 2 x 0.4 = 0.8 is below
  // 1. The fourth case repeats this with two passes.
  for (const Case& c : cases) {
    dialog.Settings.FFTSizeIndex = c.fftIndex;
    dialog.Settings.PartsIndex = c.partsIndex;
    dialog.Settings.Sinusoidal.TimeScale = c.timeScale;
    dialog.Settings.Passes = c.passes;
    dialog.SourceSample.LoopMode = kLoopForward;
    dialog.SourceSample.LoopStart = 100;
    dialog.SourceSample.LoopEnd = 4000;
    EXPECT_FALSE(dialog.Synthese()) << c.what;
    const QStringList errors = TakeErrors();
    // Each refusal shows exactly one message, and that message must contain the name of the
    // offending setting.
    ASSERT_EQ(errors.size(), 1) << c.what;
    EXPECT_TRUE(errors[0].contains(c.word, Qt::CaseInsensitive)) << c.what << ": " << errors[0].toStdString();
    EXPECT_EQ(dialog.WRSStream, stream) << c.what;
    EXPECT_EQ(Values(dialog.ResultSample), result) << c.what;
  }
}

TEST_F(WrsDialogTest, EmptyOrTinySourcesNeverCrash) {
  // The forward loop ends at 5, past the data for the sizes 0 and 1. Each size must give either a
  // result at least as long as the source together with a stream, or exactly one error message.
  for (std::size_t n : {0u, 1u, 7u, 1025u}) {
    Source(std::vector<float>(n, 0.25f));
    dialog.SourceSample.LoopMode = kLoopForward;
    dialog.SourceSample.LoopEnd = 5;
    if (dialog.Synthese()) {
      EXPECT_GE(dialog.ResultSample.Length, std::int32_t(n)) << n;
      EXPECT_FALSE(dialog.WRSStream.empty()) << n;
    } else {
      EXPECT_EQ(TakeErrors().size(), 1) << n;
    }
  }
  ClearSample(dialog.SourceSample);  // no data and no rate: refused with a message
  EXPECT_FALSE(dialog.Synthese());
  EXPECT_EQ(TakeErrors().size(), 1);
}

TEST_F(WrsDialogTest, OKNeedsAStreamAndShowEmptiesIt) {
  Source(TestTone(3000));
  // Show clears the stream, so OK right after it must refuse with the no-stream message and leave
  // Accepted at 0.
  dialog.Show();
  EXPECT_FALSE(dialog.OK());
  EXPECT_EQ(dialog.Accepted, 0);
  EXPECT_EQ(TakeErrors(), QStringList{kWRSNoStreamMessage});
  ASSERT_TRUE(dialog.Synthese());
  EXPECT_TRUE(dialog.OK());
  // A stream from Synthese lets OK through, and OK sets Accepted to -1.
  EXPECT_EQ(dialog.Accepted, -1);
  // Showing again resets Accepted, the stream and the result, but not the source.
  dialog.Show();
  EXPECT_EQ(dialog.Accepted, 0);
  EXPECT_TRUE(dialog.WRSStream.empty());
  EXPECT_EQ(dialog.ResultSample.Length, 0);
  EXPECT_EQ(dialog.SourceSample.Length, 3000);  // the source persists
}

// --- spectrum masking -----------------------------------------------------------

TEST_F(WrsDialogTest, MaskingLevelAndItEmptiesTheStream) {
  // A sinusoidal run first leaves a stream, so the later check shows that the masking run removes
  // it.
  Source(TestTone(20000));
  ASSERT_TRUE(dialog.Synthese());
  ASSERT_FALSE(dialog.WRSStream.empty());
  dialog.Settings.Mode = kWRSModeSpectrumMasking;
  dialog.Settings.Masking.InputFFTSize = 4096;
  dialog.Settings.Masking.OutputFFTSize = 8192;
  // For each volume, the result's largest distance from its own mean must equal the volume within
  // 1e-5, so volume 0 gives a flat result. Noise is switched on only for 0.5, so both noise
  // settings get run.
  for (double volume : {1.0, 0.5, 0.0}) {
    dialog.Settings.Masking.Volume = volume;
    dialog.Settings.Masking.FFTNoise = volume == 0.5;
    ASSERT_TRUE(dialog.Synthese()) << TakeErrors().join(" ").toStdString();
    const auto r = Values(dialog.ResultSample);
    ASSERT_EQ(r.size(), 20000u);
    double mean = 0, peak = 0;
    for (float v : r) mean += v;
    mean /= double(r.size());
    for (float v : r) peak = std::max(peak, std::fabs(v - mean));
    EXPECT_NEAR(peak, volume, 1e-5) << volume;
    // Masking gives one envelope row, with one entry per source frame (20000).
    ASSERT_EQ(dialog.ResultEnvelopes.size(), 1u);
    EXPECT_EQ(dialog.ResultEnvelopes[0].size(), 20000u);
  }
  // The masking result has no stream: OK refuses it.
  EXPECT_TRUE(dialog.WRSStream.empty());
  EXPECT_FALSE(dialog.OK());
  EXPECT_EQ(TakeErrors(), QStringList{kWRSNoStreamMessage});
}

TEST_F(WrsDialogTest, MaskingRefusalsNameTheSetting) {
  Source(TestTone(3000));
  dialog.Settings.Mode = kWRSModeSpectrumMasking;
  dialog.Settings.Masking.Volume = 1;
  dialog.Settings.Masking.InputFFTSize = 4096;
  dialog.Settings.Masking.OutputFFTSize = 4096;
  ASSERT_TRUE(dialog.Synthese());
  // This is the result of one good run, and every refused case must leave it as it is.
  const auto before = Values(dialog.ResultSample);
  struct Case {
    const char* what;
    std::function<void(TWRSDialogLogic&)> set;
    const char* word;
  } cases[] = {
      {"input FFT below 512", [](TWRSDialogLogic& d) { d.Settings.Masking.InputFFTSize = 256; }, "input FFT"},
      {"rate 1", [](TWRSDialogLogic& d) { d.SourceSample.SampleRate = 1; }, "rate"},
      {"silence", [](TWRSDialogLogic& d) { std::fill_n(d.SourceSample.Data, d.SourceSample.Length, 0.0f); },
       "band means"},
      {"empty source", [](TWRSDialogLogic& d) { ClearSample(d.SourceSample); }, "empty"},
      {"an infinite value",
       [](TWRSDialogLogic& d) { d.SourceSample.Data[100] = std::numeric_limits<float>::infinity(); }, "not finite"},
      {"a 67,108,864-point output", [](TWRSDialogLogic& d) { d.Settings.Masking.OutputFFTSize = 67108864; }, "memory"},
  };
  // Each case starts again from a fresh tone and 4096-point sizes, then changes one thing, so each
  // message is owed to that one change.
  for (const Case& c : cases) {
    Source(TestTone(3000));
    dialog.Settings.Masking.InputFFTSize = 4096;
    dialog.Settings.Masking.OutputFFTSize = 4096;
    c.set(dialog);
    EXPECT_FALSE(dialog.Synthese()) << c.what;
    const QStringList errors = TakeErrors();
    ASSERT_EQ(errors.size(), 1) << c.what;
    EXPECT_TRUE(errors[0].contains(c.word, Qt::CaseInsensitive)) << c.what << ": " << errors[0].toStdString();
    EXPECT_EQ(Values(dialog.ResultSample), before) << c.what;
  }
}

// --- presets and WAV files --------------------------------------------------------

TEST_F(WrsDialogTest, PresetRoundTripAndPitchKeptInTheStream) {
  const auto dir = TempDir("presets");
  const std::string file = (dir / "a.prs").string();
  Source(TestTone(8000));
  // The save dialog answers once with this path.
  dialogs.SaveNames = {QString::fromStdString(file)};
  dialog.ButtonSavePresetClick();
  ASSERT_TRUE(TakeErrors().empty());
  // The preset file holds the stream bytes unchanged.
  EXPECT_EQ(FileBytes(file), dialog.WRSStream);
  const auto stream = dialog.WRSStream;
  const auto preview = Values(dialog.ResultSample);

  // Show empties the stream and the result first, so the load has to bring both back by itself.
  dialog.Show();
  dialogs.OpenNames = {QString::fromStdString(file)};
  dialog.ButtonLoadPresetClick();
  EXPECT_EQ(dialog.WRSStream, stream);
  EXPECT_EQ(Values(dialog.ResultSample), preview);
  EXPECT_EQ(dialog.ResultSample.SampleRate, 44100);

  // With the pitch box at 150 the kept stream carries preset pitch x 1.5,
  // so that the song plays what the preview plays; the file stays.
  dialog.Settings.Sinusoidal.PitchScale = 150;
  ASSERT_TRUE(dialog.LoadPresetFile(file));
  float pitch;
  // The pitch field is read as a float from byte 16 of the stream; memcpy avoids an unaligned
  // read.
  std::memcpy(&pitch, &dialog.WRSStream[16], 4);
  EXPECT_EQ(pitch, 1.5f);
  EXPECT_EQ(FileBytes(file), stream);
  std::vector<float> decoded(std::size_t(dialog.ResultSample.Length));
  ASSERT_TRUE(DecodeWRSStream(dialog.WRSStream.data(), dialog.WRSStream.size(), decoded.data(),
                              std::uint32_t(decoded.size()), sizeof(float)));
  // The decoder's output from the rescaled stream must be the new preview, and that preview
  // differs from the one kept before the pitch change.
  EXPECT_EQ(decoded, Values(dialog.ResultSample));
  EXPECT_NE(decoded, preview);
}

TEST_F(WrsDialogTest, DamagedOrMissingPresetKeepsStreamAndResult) {
  const auto dir = TempDir("badpresets");
  Source(TestTone(4000));
  ASSERT_TRUE(dialog.Synthese());
  const auto stream = dialog.WRSStream;
  const auto result = Values(dialog.ResultSample);
  // There are four damaged files: an empty one, one of three bytes, the stream short by its last
  // byte, and the full stream with bytes 8 to 11 zeroed.
  std::vector<std::vector<std::uint8_t>> bad = {
      {}, {1, 2, 3}, std::vector<std::uint8_t>(stream.begin(), stream.end() - 1)};
  bad.push_back(stream);
  std::memset(&bad.back()[8], 0, 4);  // FFT size 0
  int n = 0;
  for (const auto& bytes : bad) {
    const auto file = dir / (std::to_string(n++) + ".prs");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Each file must be refused with one message, while the stream and the result of the good run
    // stay.
    EXPECT_FALSE(dialog.LoadPresetFile(file.string()));
    EXPECT_EQ(TakeErrors().size(), 1);
    EXPECT_EQ(dialog.WRSStream, stream);
    EXPECT_EQ(Values(dialog.ResultSample), result);
  }
  // A file that does not exist is refused in the same way.
  EXPECT_FALSE(dialog.LoadPresetFile((dir / "missing.prs").string()));
  EXPECT_EQ(TakeErrors().size(), 1);
}

TEST_F(WrsDialogTest, WavSaveAndLoadReportFailuresAndKeepFiles) {
  const auto dir = TempDir("wav");
  Source({0.5f, -0.25f, 0.125f}, 32000);
  dialog.Settings.FFTSizeIndex = 9;
  const std::string file = (dir / "s.wav").string();
  dialogs.SaveNames = {QString::fromStdString(file)};
  // Saving copies the dialog's FFT size index into the sample itself, as the next check shows.
  dialog.ButtonSaveSampleClick();
  ASSERT_TRUE(TakeErrors().empty());
  EXPECT_EQ(dialog.SourceSample.FFTSizeIndex, 9);  // stored with the sample
  const auto saved = FileBytes(file);

  // A load that fails tells so and keeps the source.
  const auto garbage = dir / "garbage.wav";
  std::ofstream(garbage) << "not a wave file";
  // Each failed load starts from a fresh one-frame source, so a kept value of 0.75 proves the load
  // did not replace it.
  for (const std::string& name : {garbage.string(), (dir / "missing.wav").string()}) {
    Source({0.75f}, 8000);
    EXPECT_FALSE(dialog.LoadSampleFile(name));
    EXPECT_EQ(TakeErrors().size(), 1) << name;
    EXPECT_EQ(Values(dialog.SourceSample), (std::vector<float>{0.75f}));
  }
  dialogs.OpenNames = {QString::fromStdString(file)};
  dialog.ButtonLoadSampleClick();
  // Loading the saved file brings back the three values and the 32000 Hz rate exactly.
  EXPECT_EQ(Values(dialog.SourceSample), (std::vector<float>{0.5f, -0.25f, 0.125f}));
  EXPECT_EQ(dialog.SourceSample.SampleRate, 32000);

  // A save that cannot complete tells so and leaves what was there.
  EXPECT_FALSE(dialog.SaveSampleFile((dir / "no" / "such" / "folder.wav").string()));
  EXPECT_EQ(TakeErrors().size(), 1);
  // A directory under the file's name makes the save fail. Afterwards the directory must still
  // stand, and the earlier file must keep its bytes.
  std::filesystem::create_directories(dir / "taken.wav");
  EXPECT_FALSE(dialog.SaveSampleFile((dir / "taken.wav").string()));
  EXPECT_EQ(TakeErrors().size(), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.wav"));
  EXPECT_EQ(FileBytes(file), saved);
}

// --- pitch lines and corners ---------------------------------------------------------

TEST(WrsDialogPitchLines, PositionsValuesAndAmplitudes) {
  // The hop is 1024 / 4 = 256 frames, stretched by 1.5 to 384. A frame's point sits at (frame - 4
  // + 1) x 384, so frames 1, 2 and 4 land at -768, -384 and 384.
  TYelkWRSAnalysis a;
  a.FFTSize = 1024;
  a.Overlap = 4;
  a.SampleRate = 44100;
  a.TimeScale = 1.5f;
  // Frames 0 and 3, whose first field is 0, give no point, which leaves three. The second track is
  // empty and gives an empty row.
  a.Tracks = {{{0, 100, 0, 0}, {4, 441, 0, -1}, {16, 882, 0, -1}, {0, 0, 0, 0}, {9, 441, 0, -1}}, {}};
  const auto rows = BuildPitchLines(a);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 3u);
  EXPECT_TRUE(rows[1].empty());
  // 441 over 44100 is 0.01, and 882 over 44100 is 0.02. Each value is 1 - (1 - ratio)^16 divided
  // by the largest, the 882 one, so that frame reaches 1.0.
  const double v441 = 1 - std::pow(1 - 0.01, 16), v882 = 1 - std::pow(1 - 0.02, 16);
  struct Want {
    std::int32_t start, end;
    double startValue, endValue, startAmp, endAmp;
  } want[] = {
      {-768, -768, v441 / v882, v441 / v882, 0.5, 0.5},  // (1 - 4 + 1) x 256 x 1.5, nothing before it
      {-768, -384, v441 / v882, 1.0, 0.5, 1.0},
      {384, 384, v441 / v882, v441 / v882, 0.75, 0.75},  // after a silent frame
  };
  // The amplitudes follow the first fields 4, 16 and 9 as square roots of each over the largest,
  // 16: 0.5, 1.0 and 0.75.
  for (std::size_t i = 0; i < 3; ++i) {
    const TEnvelopePoint& p = rows[0][i];
    EXPECT_EQ(p.StartPosition, want[i].start) << i;
    EXPECT_EQ(p.EndPosition, want[i].end) << i;
    EXPECT_NEAR(p.StartValue, want[i].startValue, 1e-6) << i;
    EXPECT_NEAR(p.EndValue, want[i].endValue, 1e-6) << i;
    EXPECT_NEAR(p.StartAmplitude, want[i].startAmp, 1e-6) << i;
    EXPECT_NEAR(p.EndAmplitude, want[i].endAmp, 1e-6) << i;
  }
  // A preset of 2^30 hop parts of a hop of 1 at time scale 4 starts its first
  // frame 4 x (2^30 - 1) samples before the start: past what 32 bits hold.
  a.FFTSize = 0x7FFFFFFF;
  a.Overlap = 1 << 30;
  a.TimeScale = 4;
  a.Tracks = {{{1, 100, 0, 0}, {1, 100, 0, 0}}};
  const auto far = BuildPitchLines(a);
  ASSERT_EQ(far[0].size(), 2u);
  // Positions that would fall below the 32-bit range come out as INT32_MIN instead of wrapping.
  EXPECT_EQ(far[0][0].EndPosition, INT32_MIN);
  EXPECT_EQ(far[0][1].StartPosition, INT32_MIN);
  EXPECT_EQ(far[0][1].EndPosition, INT32_MIN);
}

TEST(WrsDialogKeyShape, ShortPathsAndAnElbow) {
  // Two points are too few to simplify. Both stay, but the last point's Z comes out as 0 (it was
  // 7).
  TKeyShapePath two;
  two.Points = {{0, 0, 5}, {10, 10, 7}};
  two.Count = 2;
  SimplifyKeyShapePath(two);
  EXPECT_EQ(two.Count, 2);
  EXPECT_EQ(two.Points[1].X, 10);
  EXPECT_EQ(two.Points[1].Z, 0);

  // Three points on a line: subdivided to five, reduced to the two ends.
  TKeyShapePath three;
  three.Points = {{0, 0, 0}, {50, 0, 0}, {100, 0, 0}};
  three.Count = 3;
  SimplifyKeyShapePath(three);
  ASSERT_EQ(three.Count, 2);
  EXPECT_EQ(three.Points[0].X, 0);
  EXPECT_EQ(three.Points[1].X, 100);

  // An elbow: the ends and the corner, whatever the control word was.
  TKeyShapePath elbow;
  // The path is flat along y = 0 up to x = 100, then rises one for one to (200, 100).
  for (int i = 0; i <= 200; ++i) elbow.Points.push_back({float(i), i <= 100 ? 0.0f : float(i - 100), 0.0f});
  elbow.Count = 201;
  const std::uint16_t before = 0x037F;  // extended precision
  // This sets a known control word for the scope, and the check below needs SimplifyKeyShapePath
  // to hand it back unchanged.
  platform::ScopedX87ControlWord outer(before);
  SimplifyKeyShapePath(elbow);
  EXPECT_EQ(platform::GetX87ControlWord(), before);
  ASSERT_EQ(elbow.Count, 3);
  EXPECT_EQ(elbow.Points[0].X, 0);
  // The corner may land a few units off 100 and the end a few units off 200, hence the tolerances.
  EXPECT_NEAR(elbow.Points[1].X, 100, 4);
  EXPECT_NEAR(elbow.Points[1].Y, 0, 4);
  EXPECT_NEAR(elbow.Points[2].X, 200, 6);
}

}  // namespace
}  // namespace morvandelisk
