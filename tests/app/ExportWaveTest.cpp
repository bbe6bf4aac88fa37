#include "app/core/ExportWave.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/FloatWaveHeader.h"
#include "platform/SafeFileWriter.h"
#include "support/TestSupport.h"

namespace morvandelisk {
namespace {

namespace fs = std::filesystem;

std::uint32_t U32(const std::vector<unsigned char>& bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
         std::uint32_t(bytes[at + 3]) << 24;
}

// An empty song of `orders` orders of the one empty pattern: 64 rows of 6
// ticks of 882 frames (tempo 125 at 44,100 Hz) each.
struct EmptySong {
  std::unique_ptr<TSongEngine> song{new TSongEngine()};
  explicit EmptySong(int orders) {
    SongInit(song.get(), 44100);
    song->Header.OrderCount = std::uint16_t(orders);
    for (int i = 0; i < orders; ++i) song->Orders[i] = 0;
    song->Orders[orders] = 255;
    song->Modified = 12345;
  }
  ~EmptySong() { SongDone(song.get()); }
  std::uint64_t Frames() const { return std::uint64_t(song->Header.OrderCount) * 64 * 6 * 882; }
};

// Forwards to the file and fails the write whose number (from 0) is given.
class FailingStream : public platform::TStream {
 public:
  FailingStream(platform::TStream* inner, int failingWrite) : inner_(inner), left_(failingWrite) {}
  std::int64_t Read(void* b, std::int64_t n) override { return inner_->Read(b, n); }
  std::int64_t Write(const void* b, std::int64_t n) override {
    if (left_-- == 0) {
      errno = ENOSPC;
      return -1;
    }
    return inner_->Write(b, n);
  }
  std::int64_t Seek(std::int64_t o, platform::SeekOrigin r) override { return inner_->Seek(o, r); }
  void SetSize(std::int64_t n) override { inner_->SetSize(n); }
  void Flush() override { inner_->Flush(); }

 private:
  platform::TStream* inner_;
  int left_;
};

// What the export did to the hooks, in order.
struct HookLog {
  std::string events;
  std::vector<std::int32_t> progress;
  platform::RecursiveLock lock;
  TWaveExportHooks Hooks() {
    TWaveExportHooks hooks;
    hooks.EngineLock = &lock;
    hooks.DeactivateAudio = [this] { events += "D"; };
    hooks.ActivateAudio = [this] { events += "A"; };
    hooks.ResetSoundDevice = [this] { events += "R"; };
    hooks.Progress = [this](std::int32_t v) { progress.push_back(v); };
    return hooks;
  }
};

class ExportWave : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = testsupport::BinaryDir() / "export-wave" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder);
    fs::create_directories(folder);
    path = folder / "song.wav";
  }
  // The export's temporary files never outlive it.
  void TearDown() override {
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
  // The song stopped at its start, untouched otherwise; the device back.
  static void ExpectSongStoppedAndDeviceBack(const EmptySong& s, const HookLog& log) {
    EXPECT_EQ(s.song->Playing, kFalse);
    EXPECT_EQ(s.song->CurrentOrder, 255);
    EXPECT_EQ(s.song->CurrentRow, 0);
    EXPECT_EQ(s.song->ElapsedFrames, 0);
    EXPECT_EQ(s.song->Modified, 12345);
    EXPECT_EQ(log.events, "DAR");
    ASSERT_FALSE(log.progress.empty());
    EXPECT_EQ(log.progress.back(), 100);
    for (std::int32_t v : log.progress) {
      EXPECT_GE(v, 0);
      EXPECT_LE(v, 100);
    }
  }
  fs::path folder, path;
};

TEST(ExportWaveHeader, FloatStereoLayout) {
  std::uint8_t header[44];
  FloatWaveHeader(header, 2, 44100, 800);
  const std::uint8_t expected[44] = {'R',  'I', 'F', 'F', 0x44, 0x03, 0,   0,   'W', 'A',  'V',  'E',  'f', 'm',  't',
                                     ' ',  16,  0,   0,   0,    3,    0,   2,   0,   0x44, 0xAC, 0,    0,   0x20, 0x62,
                                     0x05, 0,   8,   0,   32,   0,    'd', 'a', 't', 'a',  0x20, 0x03, 0,   0};
  EXPECT_EQ(std::memcmp(header, expected, 44), 0);
  // Mono (sample and instrument saves): one channel, four bytes a frame.
  FloatWaveHeader(header, 1, 22050, 8);
  const std::uint8_t mono[16] = {1, 0, 0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 32, 0, 'd', 'a'};
  EXPECT_EQ(std::memcmp(header + 22, mono, 16), 0);
}

TEST(ExportWaveProgress, DividesByTheOrderListAndStaysInTheBar) {
  std::unique_ptr<TSongEngine> song(new TSongEngine());
  const struct {
    int orderCount, order, row;
    bool loop;
    int base, expected;
  } cases[] = {
      {0, 0, 32, false, 0, 50},  // empty list counts as one order
      {4, 1, 0, false, 0, 25},    {4, 3, 63, false, 0, 99},   {4, 2, 0, true, 0, 25},
      {4, 2, 0, true, 50, 75},    {4, 255, 0, false, 0, 100},  // before the first row
      {4, 255, 0, true, 50, 100}, {4, 0, -1, false, 0, 0},    {1, 200, 10, true, 0, 50},
  };
  for (const auto& c : cases) {
    song->Header.OrderCount = std::uint16_t(c.orderCount);
    song->CurrentOrder = c.order;
    song->CurrentRow = c.row;
    EXPECT_EQ(WaveExportProgress(song.get(), c.loop, c.base), c.expected)
        << c.orderCount << " orders, " << c.order << ":" << c.row << " base " << c.base;
  }
  // A song that ended on a jump back stands where the jump led: its pass is
  // whole all the same.
  song->Header.OrderCount = 4;
  song->CurrentOrder = 1;
  song->CurrentRow = 0;
  song->SongEnded = kTrue;
  EXPECT_EQ(WaveExportProgress(song.get(), false, 0), 100);
  EXPECT_EQ(WaveExportProgress(song.get(), true, 0), 50);
  EXPECT_EQ(WaveExportProgress(song.get(), true, 50), 100);
}

TEST_F(ExportWave, NormalAndLoopExportsWriteOnePassOfTheSong) {
  // Also where the song's last position loops back to itself (B01 on the
  // last row of the pattern both positions play), as a composer loops a
  // song's last pattern.
  for (const bool jumpsBack : {false, true}) {
    EmptySong s(2);
    if (jumpsBack) s.song->Patterns[0][63][0] = {kNoteNone, 0, kVolumeNone, EffectLetter('B'), 1};
    const std::uint64_t frames = s.Frames();
    for (const bool loop : {false, true}) {
      SCOPED_TRACE(testing::Message() << (jumpsBack ? "jumps back" : "plain") << (loop ? ", loop" : ""));
      HookLog log;
      std::string error;
      ASSERT_TRUE(RenderWaveExport(s.song.get(), path.string(), loop, log.Hooks(), error)) << error;
      const auto bytes = testsupport::ReadFileBytes(path);
      ASSERT_EQ(bytes.size(), 44 + 8 * frames);
      EXPECT_EQ(U32(bytes, 4), U32(bytes, 40) + 36);
      EXPECT_EQ(U32(bytes, 40), 8 * std::uint64_t(frames));
      ExpectSongStoppedAndDeviceBack(s, log);
      // Rising through the passes: the silent one to 50, the recorded to 100.
      EXPECT_TRUE(std::is_sorted(log.progress.begin(), log.progress.end()));
    }
  }
}

TEST_F(ExportWave, TooLongForWaveKeepsNoFileAndTheEarlierOne) {
  EmptySong s(1);
  const std::vector<unsigned char> earlier = {'o', 'l', 'd'};
  {
    std::string error;
    ASSERT_TRUE(platform::WriteFileSafely(path.string(), earlier.data(), earlier.size(), error)) << error;
  }
  HookLog log;
  TWaveExportHooks hooks = log.Hooks();
  hooks.DataLimit = 8 * 100000;
  std::string error;
  EXPECT_FALSE(RenderWaveExport(s.song.get(), path.string(), false, hooks, error));
  EXPECT_EQ(error, "cannot write " + path.string() + ": the song is too long for WAV");
  EXPECT_EQ(testsupport::ReadFileBytes(path), earlier);
  ExpectSongStoppedAndDeviceBack(s, log);

  // Just enough room: the limit is on the data, the header's 36 on top.
  const std::uint64_t frames = s.Frames();
  hooks.DataLimit = 8 * frames;
  EXPECT_TRUE(RenderWaveExport(s.song.get(), path.string(), false, hooks, error)) << error;
  EXPECT_EQ(testsupport::ReadFileBytes(path).size(), 44 + 8 * frames);
}

// The first failing write is the page written back when the 17th page is
// needed (mid-render, 7 orders: about 19 MB); the last one is in the final
// flush.
TEST_F(ExportWave, WriteFailuresAtEvictionAndAtTheLastFlushAreReported) {
  EmptySong s(7);
  const std::uint64_t frames = s.Frames();
  const int pages = int((44 + 8 * frames + kWaveExportPageSize - 1) / kWaveExportPageSize);
  ASSERT_GT(pages, kWaveExportPages);
  for (const int failing : {0, pages - 1}) {
    HookLog log;
    TWaveExportHooks hooks = log.Hooks();
    hooks.WrapFile = [failing](platform::TStream* file) { return std::make_unique<FailingStream>(file, failing); };
    std::string error;
    EXPECT_FALSE(RenderWaveExport(s.song.get(), path.string(), false, hooks, error)) << failing;
    EXPECT_EQ(error, "cannot write " + path.string() + ": Write error (No space left on device)");
    EXPECT_FALSE(fs::exists(path));
    ExpectSongStoppedAndDeviceBack(s, log);
  }
}

TEST_F(ExportWave, UnwritableFolderIsReported) {
  EmptySong s(1);
  HookLog log;
  const fs::path missing = folder / "missing" / "song.wav";
  std::string error;
  EXPECT_FALSE(RenderWaveExport(s.song.get(), missing.string(), false, log.Hooks(), error));
  EXPECT_EQ(error,
            "cannot write " + missing.string() + ": cannot create a file in its folder (No such file or directory)");
  ExpectSongStoppedAndDeviceBack(s, log);
}

}  // namespace
}  // namespace morvandelisk
