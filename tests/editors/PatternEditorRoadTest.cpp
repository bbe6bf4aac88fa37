// The road of a typed note on the logic: the key writes the cell and the
// preview, the engine sounds it at the next row while the song is stopped,
// undo takes it back, and a saved song keeps it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/CodeMemory.h"
#include "engine/ModuleReader.h"
#include "engine/ModuleWriter.h"
#include "engine/Render.h"
#include "tests/editors/EditorTestSupport.h"

namespace morvandelisk {
namespace {

using namespace editortest;

constexpr int kPeriod = 100;  // frames per sine cycle at the C-4 rate

// Instrument 1: a looped sine of kPeriod frames at 44,100 Hz for C-4.
void MakeSineInstrument(TSongEngine* song) {
  TSongInstrument* instrument = SongInstrument(song, 1);
  const std::uint32_t length = kPeriod * 100;
  instrument->Type = kInstrumentSample;
  instrument->Volume = 64;
  instrument->C4Speed = 44100;
  instrument->Length = length;
  instrument->LoopStart = 0;
  instrument->LoopEnd = length;
  instrument->Flags = kInstrumentFlagLoop;
  std::memcpy(instrument->Magic, "SCRS", 4);
  std::memcpy(instrument->Name, "sine", 5);
  instrument->SampleData = AllocateSampleFrames(length);
  for (std::uint32_t i = 0; i < length; ++i)
    instrument->SampleData[2 * i] = instrument->SampleData[2 * i + 1] =
        float(0.5 * std::sin(2 * M_PI * double(i) / kPeriod));
  // Through the module writer and reader, as a song from a file: the reader
  // prepares the sample for the mixer.
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(SaveModule(song, bytes, false, false));
  SongDone(song);
  SongInit(song, 44100);
  ASSERT_TRUE(LoadModule(song, bytes.data(), bytes.size()));
  ASSERT_EQ(SongInstrument(song, 1)->Type, kInstrumentSample);
  ASSERT_NE(SongInstrument(song, 1)->PreparedLeft, nullptr);
}

std::vector<float> Render(TSongEngine* song, int frames) {
  std::vector<float> out(std::size_t(frames) * 2);
  int done = 0;
  while (done < frames) {
    const int n = RenderBufferChecked(song, out.data() + 2 * done, frames - done, kTrue);
    if (n <= 0) break;
    done += n;
  }
  out.resize(std::size_t(done) * 2);
  return out;
}

// The strongest DFT bin of the left channel below 5 kHz.
int PeakBin(const std::vector<float>& stereo, int n) {
  int best = 0;
  double bestPower = -1;
  for (int k = 1; k < n * 5000 / 44100; ++k) {
    double re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * M_PI * k * i / n;
      re += stereo[2 * std::size_t(i)] * std::cos(a);
      im -= stereo[2 * std::size_t(i)] * std::sin(a);
    }
    if (re * re + im * im > bestPower) {
      bestPower = re * re + im * im;
      best = k;
    }
  }
  return best;
}

TEST(PatternEditorRoad, TypedNoteSoundsUndoesAndSaves) {
  EditorFixture f;
  MakeSineInstrument(f.song.get());
  if (HasFatalFailure()) return;
  f.song->Modified = kFalse;
  KeyboardLayout = 0;
  f.editor.Entry.Octave = 3;
  f.editor.Entry.Instrument = 1;
  f.View(80, 20);
  PlaybackReset(f.song.get());

  // Silent before the key.
  const std::vector<float> before = Render(f.song.get(), 4096);
  ASSERT_EQ(before.size(), 4096u * 2);
  for (float v : before) ASSERT_EQ(v, 0.0f);

  f.Key('Z');
  EXPECT_TRUE(SameCell(f.Cell(0, 0), Note(36, 1, 255, 0, 0)));
  EXPECT_EQ(f.editor.Cursor.Row, 1);
  EXPECT_EQ(f.song->Modified, kTrue);
  EXPECT_EQ(f.lock.holds, 1);
  EXPECT_EQ(f.host.repaints > 0, true);

  // The note sounds within a row (speed 6, tempo 125: 5,292 frames).
  const std::vector<float> after = Render(f.song.get(), 6000 + 8192);
  ASSERT_EQ(after.size(), std::size_t(6000 + 8192) * 2);
  const std::vector<float> tail(after.begin() + 2 * 6000, after.end());
  double energy = 0;
  for (float v : tail) energy += double(v) * v;
  EXPECT_GT(energy, 1.0);
  // C-3 is an octave below the C-4 rate: 220.5 Hz, bin 40.96 of 8,192.
  const double expectedBin = 44100.0 / kPeriod / 2 * 8192 / 44100;
  EXPECT_NEAR(PeakBin(tail, 8192), expectedBin, 1.0);

  // Saved and read back, the cell stays.
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(SaveModule(f.song.get(), bytes, false, false));
  {
    SongPtr reopened = MakeSong();
    SongDone(reopened.get());
    SongInit(reopened.get(), 44100);
    ASSERT_TRUE(LoadModule(reopened.get(), bytes.data(), bytes.size()));
    EXPECT_TRUE(SameCell(reopened->Patterns[reopened->Orders[0]][0][0], Note(36, 1, 255, 0, 0)));
  }

  // Ctrl+Z takes the note and the cursor back.
  f.Key('Z', ssCtrl);
  EXPECT_TRUE(SameCell(f.Cell(0, 0), kEmptyCell));
  EXPECT_EQ(f.editor.Cursor.Row, 0);
  KeyboardLayout = -1;
}

}  // namespace
}  // namespace morvandelisk
