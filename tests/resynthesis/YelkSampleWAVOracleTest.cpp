// The sample unit's WAV reader and writer against libsndfile
// (python3-soundfile) and sox, over every corpus WAV.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "resynthesis/YelkSample.h"
#include "support/TestSupport.h"

namespace morvandelisk {
namespace {

namespace fs = std::filesystem;

// Uses /usr/bin/python3 when it exists, otherwise whichever python3 the search path finds.
std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool HaveSoundfile() {
  // The static caches the import probe, so the interpreter starts once per test process however
  // many tests ask.
  static const bool have = testsupport::RunTool({Python(), "-c", "import soundfile, numpy"}).exitStatus == 0;
  return have;
}

fs::path Script() { return testsupport::SourceDir() / "tests/resynthesis/wav_oracle.py"; }

// One decode by the script. Refused means it exited with status 3; otherwise rate holds the sample
// rate and values holds one double per frame.
struct TOracleRead {
  bool refused = false;
  std::int64_t rate = 0;
  std::vector<double> values;
};

TOracleRead ReadWithLibsndfile(const fs::path& wav) {
  // The process id keeps separate test processes from sharing one output file.
  const fs::path out = fs::temp_directory_path() / ("oracle-" + std::to_string(::getpid()) + ".f64");
  const auto result = testsupport::RunTool({Python(), Script().string(), "read", wav.string(), out.string()});
  TOracleRead read;
  if (result.exitStatus == 3) {
    read.refused = true;
    return read;
  }
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  const auto bytes = testsupport::ReadFileBytes(out);
  fs::remove(out);
  // The script writes an 8-byte rate, an 8-byte frame count and then the frames as 8-byte doubles.
  // With fewer than 16 bytes the result stays empty with rate 0, which the callers' comparisons
  // then report.
  if (bytes.size() < 16) return read;
  std::int64_t frames;
  std::memcpy(&read.rate, bytes.data(), 8);
  std::memcpy(&frames, bytes.data() + 8, 8);
  read.values.resize(std::size_t(frames));
  std::memcpy(read.values.data(), bytes.data() + 16, read.values.size() * 8);
  return read;
}

bool LoadFile(const fs::path& path, TSample& sample) {
  TYelkFileStream stream(path.string(), 0);
  std::int32_t wsmp;
  return LoadWAV(stream, sample, wsmp);
}

std::vector<fs::path> CorpusWavs(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".wav") files.push_back(entry.path());
  // Sorting gives the directory walk a fixed order, so files are checked and reported in the same
  // order on each run.
  std::sort(files.begin(), files.end());
  return files;
}

class WavOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSoundfile()) GTEST_SKIP() << "python3-soundfile or numpy is not installed";
  }
};

TEST_F(WavOracle, EveryCorpusWavReadsAsLibsndfileReadsIt) {
  MORVANDELISK_REQUIRE_SHARED(folder, "corpus/wav");
  int compared = 0, refused = 0;
  for (const fs::path& file : CorpusWavs(folder)) {
    SCOPED_TRACE(file.string());
    // Files in a folder named fuzz must be refused by both readers. Every other file must load
    // with the same rate and frame count, and with values within 1e-7.
    const bool fuzz = file.parent_path().filename() == "fuzz";
    const TOracleRead oracle = ReadWithLibsndfile(file);
    TSample sample;
    const bool loaded = LoadFile(file, sample);
    if (fuzz) {
      EXPECT_TRUE(oracle.refused);
      EXPECT_FALSE(loaded);
      ++refused;
      continue;
    }
    ASSERT_FALSE(oracle.refused);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(sample.SampleRate, oracle.rate);
    ASSERT_EQ(std::size_t(sample.Length), oracle.values.size());
    double worst = 0;
    for (std::size_t i = 0; i < oracle.values.size(); ++i)
      worst = std::max(worst, std::fabs(double(sample.Data[i]) - oracle.values[i]));
    EXPECT_LE(worst, 1e-7);
    ++compared;
  }
  // The minimum counts fail a corpus that is absent or walked wrongly, which would otherwise pass
  // with nothing compared.
  EXPECT_GE(compared, 20);
  EXPECT_GE(refused, 1);
}

TEST_F(WavOracle, ExtensibleFloatHoldsFloats) {
  MORVANDELISK_REQUIRE_SHARED(file, "corpus/wav/hound/waveformatextensible-ieeefloat-44100Hz-mono.wav");
  TSample s;
  ASSERT_TRUE(LoadFile(file, s));
  ASSERT_GE(s.Length, 2);
  // The file stores 2.0 and 3.0 as floats behind the extensible tag, so these values appear only
  // when the sub-format is honoured.
  EXPECT_EQ(s.Data[0], 2.0f);
  EXPECT_EQ(s.Data[1], 3.0f);
}

TEST_F(WavOracle, ImaAdpcmFilesEqualSoxDecodes) {
  for (const char* name : {"kick-ima-adpcm-sox", "kick-505frames-ima-adpcm-1block-sox"}) {
    SCOPED_TRACE(name);
    MORVANDELISK_REQUIRE_SHARED(folder, "corpus/wav/derived");
    TSample ima, decoded;
    ASSERT_TRUE(LoadFile(folder / (std::string(name) + ".wav"), ima));
    ASSERT_TRUE(LoadFile(folder / (std::string(name) + ".decoded-by-sox.wav"), decoded));
    ASSERT_EQ(ima.Length, decoded.Length);
    // The full kick has 4545 frames and the one-block file 505. Every frame must equal sox's
    // decode exactly.
    EXPECT_EQ(ima.Length, std::string(name).find("505") != std::string::npos ? 505 : 4545);
    for (std::int32_t i = 0; i < ima.Length; ++i) ASSERT_EQ(ima.Data[i], decoded.Data[i]) << i;
  }
}

TEST_F(WavOracle, SmplLoopTypes) {
  const struct {
    const char* file;
    std::int32_t mode;
  } cases[] = {{"alarm_citizen_loop1.wav", 1},        {"alarm_citizen_loop1_fr.wav", 2},
               {"alarm_citizen_loop1_rev.wav", 3},    {"alarm_citizen_loop1_res3.wav", 1},
               {"alarm_citizen_loop1_vendFF.wav", 1}, {"alarm_citizen_loop1_udata.wav", 1}};
  // smpl loop types 0, 1 and 2 read as modes 1, 2 and 3. The files share one 99510-frame body
  // whose loop ends at its last frame, 99509, and none of them sets a sustain loop.
  for (const auto& c : cases) {
    MORVANDELISK_REQUIRE_SHARED(file, std::string("corpus/wav/wavinfo-smpl/") + c.file);
    TSample s;
    ASSERT_TRUE(LoadFile(file, s)) << c.file;
    EXPECT_EQ(s.Length, 99510);
    EXPECT_EQ(s.LoopMode, c.mode) << c.file;
    EXPECT_EQ(s.LoopStart, 0);
    EXPECT_EQ(s.LoopEnd, 99509);
    EXPECT_EQ(s.SustainLoopMode, 0);
  }
}

TEST_F(WavOracle, WhatSaveWAVWritesReadsBackInLibsndfileAndSox) {
  TSample s;
  ClearSample(s);
  s.Length = 3000;
  s.Data = static_cast<float*>(std::malloc(std::size_t(s.Length) * 4));
  for (std::int32_t i = 0; i < s.Length; ++i) s.Data[i] = float(std::sin(i * 0.01) * 0.8 + (i % 7) * 1e-3);
  s.SampleRate = 22050;
  s.LoopMode = 1, s.LoopStart = 100, s.LoopEnd = 2000;
  // Together with the marker, this makes the writer add speech and marker chunks after the loop,
  // which libsndfile and sox must step over.
  s.SpeechTimeData = {{5, "odd"}};  // an odd-sized "spda" at the end
  s.MarkerPositions = {7};
  const fs::path path = fs::temp_directory_path() / ("savewav-" + std::to_string(::getpid()) + ".wav");
  {
    TYelkFileStream stream(path.string(), TYelkFileStream::fmCreate);
    ASSERT_TRUE(SaveWAV(stream, s));
  }
  const TOracleRead oracle = ReadWithLibsndfile(path);
  ASSERT_FALSE(oracle.refused);
  EXPECT_EQ(oracle.rate, 22050);
  ASSERT_EQ(oracle.values.size(), 3000u);
  // Floats written by SaveWAV must come back unchanged as doubles, so the comparison is exact.
  for (std::size_t i = 0; i < 3000; ++i) ASSERT_EQ(oracle.values[i], double(s.Data[i])) << i;

  if (testsupport::HaveTool("soxi")) {
    const auto info = testsupport::RunTool({"soxi", "-s", path.string()});
    EXPECT_EQ(info.exitStatus, 0) << info.output;
    // sox warns that a float "fmt " has no extension (as this writer's 16 bytes).
    EXPECT_TRUE(info.output.ends_with("3000\n")) << info.output;
    const fs::path raw = path.string() + ".f32";
    const auto conv = testsupport::RunTool({"sox", path.string(), "-t", "f32", "-e", "floating-point", raw.string()});
    EXPECT_EQ(conv.exitStatus, 0) << conv.output;
    const auto bytes = testsupport::ReadFileBytes(raw);
    fs::remove(raw);
    ASSERT_EQ(bytes.size(), 3000u * 4);
    // sox carries samples as 32-bit integers inside: equal within its step.
    for (std::size_t i = 0; i < 3000; ++i) {
      float v;
      std::memcpy(&v, bytes.data() + 4 * i, 4);
      ASSERT_NEAR(v, s.Data[i], 1e-7) << i;
    }
  }
  fs::remove(path);
}

}  // namespace
}  // namespace morvandelisk
