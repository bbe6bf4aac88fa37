// The WAV export of corpus songs read back by sox and libsndfile, against
// the frames tools/songprobe renders for the same song.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/ExportWave.h"
#include "app/core/SongReports.h"
#include "support/TestSupport.h"
#include "tools/songprobe/SongProbe.h"

namespace morvandelisk {
namespace {

namespace fs = std::filesystem;

std::vector<float> Floats(const std::vector<unsigned char>& bytes, std::size_t from) {
  std::vector<float> out((bytes.size() - from) / 4);
  std::memcpy(out.data(), bytes.data() + from, out.size() * 4);
  return out;
}

const char* const kSongs[] = {"corpus/s3m/openmpt-player-tests/NoCombinedSlidesOnFirstTick-Fast.s3m",
                              "corpus/s3m/openmpt-player-tests/OffsetLoopWraparound.s3m"};

fs::path Folder() {
  const fs::path folder = testsupport::BinaryDir() / "export-wave-oracle";
  fs::create_directories(folder);
  return folder;
}

TEST(ExportWaveOracle, SoxAndLibsndfileReadTheSongprobeFrames) {
  MORVANDELISK_REQUIRE_TOOL("sox");
  for (const char* relative : kSongs) {
    MORVANDELISK_REQUIRE_SHARED(songPath, relative);
    std::string error;
    auto song = songprobe::LoadSongFile(songPath, error);
    ASSERT_TRUE(song) << error;
    const std::vector<float> expected = songprobe::RenderSong(song.get(), 0);
    ASSERT_FALSE(expected.empty());

    const fs::path wav = Folder() / (songPath.stem().string() + ".wav");
    TWaveExportHooks hooks;
    ASSERT_TRUE(RenderWaveExport(song.get(), wav.string(), false, hooks, error)) << error;

    const auto info = testsupport::RunTool({"sox", "--i", wav.string()});
    ASSERT_EQ(info.exitStatus, 0) << info.output;
    EXPECT_NE(info.output.find("Channels       : 2"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Sample Rate    : 44100"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("32-bit Floating Point PCM"), std::string::npos) << info.output;

    const fs::path raw = Folder() / (songPath.stem().string() + ".f32");
    const auto convert = testsupport::RunTool({"sox", "-D", wav.string(), "-t", "f32", raw.string()});
    ASSERT_EQ(convert.exitStatus, 0) << convert.output;
    const std::vector<float> soxFrames = Floats(testsupport::ReadFileBytes(raw), 0);
    ASSERT_EQ(soxFrames.size(), expected.size()) << relative;
    // sox carries samples as 32-bit integers: full scale clips and its float
    // output is off by up to a few 2^-26 even undithered (-D), so its
    // reading is close, not exact; libsndfile below checks the bits.
    std::size_t off = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const double want = std::clamp(double(expected[i]), -1.0, 1.0);
      if (std::fabs(double(soxFrames[i]) - want) > std::fabs(want) * std::ldexp(1.0, -22) + std::ldexp(1.0, -23)) ++off;
    }
    EXPECT_EQ(off, 0u) << relative;

    // libsndfile: format, and the frames summed bit for bit through numpy.
    const std::string script =
        "import soundfile, numpy, sys\n"
        "d, r = soundfile.read(sys.argv[1], dtype='float32')\n"
        "i = soundfile.info(sys.argv[1])\n"
        "print(r, i.channels, i.subtype, d.shape[0], numpy.frombuffer(d.tobytes(), "
        "numpy.uint32).sum(dtype=numpy.uint64))\n";
    const auto sf = testsupport::RunTool({"/usr/bin/python3", "-c", script, wav.string()});
    ASSERT_EQ(sf.exitStatus, 0) << sf.output;
    std::uint64_t sum = 0;
    for (float v : expected) {
      std::uint32_t bits;
      std::memcpy(&bits, &v, 4);
      sum += bits;
    }
    EXPECT_EQ(sf.output, "44100 2 FLOAT " + std::to_string(expected.size() / 2) + " " + std::to_string(sum) + "\n");
  }
}

// The loop export plays the song once more after a silent pass: same length,
// and what rang at the end now sounds under the start.
TEST(ExportWaveOracle, LoopExportOpensWithTheEndsRinging) {
  MORVANDELISK_REQUIRE_SHARED(songPath, kSongs[1]);
  std::string error;
  auto song = songprobe::LoadSongFile(songPath, error);
  ASSERT_TRUE(song) << error;
  const fs::path normal = Folder() / "ringing-normal.wav", loop = Folder() / "ringing-loop.wav";
  ASSERT_TRUE(RenderWaveExport(song.get(), normal.string(), false, {}, error)) << error;
  ASSERT_TRUE(RenderWaveExport(song.get(), loop.string(), true, {}, error)) << error;
  const std::vector<float> a = Floats(testsupport::ReadFileBytes(normal), 44);
  const std::vector<float> b = Floats(testsupport::ReadFileBytes(loop), 44);
  ASSERT_EQ(a.size(), b.size());
  double difference = 0;
  for (std::size_t i = 0; i < 2 * 4410; ++i) difference += std::fabs(double(a[i]) - double(b[i]));
  EXPECT_GT(difference, 1.0);
}

// The length report (Ctrl+L) counts the tick on which the sequencer finds
// the song's end; the export renders nothing on that tick and stops. So the
// report is one tick of the song's last tempo longer than the file, at every
// tempo, and openmpt123 measures what the export renders (within its
// millisecond, and the part of a frame our whole-frame ticks drop).
TEST(ExportWaveOracle, LengthReportCountsTheEndTickTheExportDoesNotRender) {
  const struct {
    const char* file;
    int tempo;  // the song's last, which sets its end tick
  } cases[] = {
      {"corpus/s3m/openmpt-player-tests/FreqLimits.s3m", 125},
      {"corpus/s3m/openmpt-player-tests/OffsetLoopWraparound.s3m", 160},
      {"corpus/s3m/openmpt-player-tests/OxxMemoryWithRetrig.s3m", 64},
      {"corpus/s3m/openmpt-player-tests/PeriodLimitUpper.s3m", 48},
  };
  const bool openmpt = testsupport::HaveTool("openmpt123");
  for (const auto& c : cases) {
    MORVANDELISK_REQUIRE_SHARED(songPath, c.file);
    SCOPED_TRACE(c.file);
    std::string error;
    auto song = songprobe::LoadSongFile(songPath, error);
    ASSERT_TRUE(song) << error;
    const songprobe::SongWalk walk = songprobe::WalkSong(song.get());
    ASSERT_EQ(walk.LastTick, 44100 * 5 / 2 / c.tempo);
    const std::int32_t reported = CalculateSongLength(song.get());
    const fs::path wav = Folder() / (songPath.stem().string() + "-length.wav");
    TWaveExportHooks hooks;
    ASSERT_TRUE(RenderWaveExport(song.get(), wav.string(), false, hooks, error)) << error;
    const std::int64_t exported = std::int64_t(fs::file_size(wav) - 44) / 8;
    EXPECT_EQ(reported - exported, walk.LastTick);
    EXPECT_EQ(SongLengthText(reported, 44100), SongLengthText(exported + walk.LastTick, 44100));
    if (!openmpt) continue;
    const auto info = testsupport::RunTool({"openmpt123", "--info", songPath.string()});
    ASSERT_EQ(info.exitStatus, 0) << info.output;
    const auto at = info.output.find("Duration...: ");
    ASSERT_NE(at, std::string::npos) << info.output;
    const double seconds = std::stoi(info.output.substr(at + 13, 2)) * 60 + std::stod(info.output.substr(at + 16, 6));
    const double drift = walk.ExactFrames - double(walk.Frames);
    EXPECT_NEAR(double(exported) + drift, seconds * 44100, 0.002 * 44100) << info.output;
  }
}

}  // namespace
}  // namespace morvandelisk
