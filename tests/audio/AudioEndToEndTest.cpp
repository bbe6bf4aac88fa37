// A song played through SDL2's disk driver, which writes every byte the
// callback produced to a file, against the same frames rendered offline and
// converted by the callback's rule.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "audio/Audio.h"
#include "support/TestSupport.h"
#include "tools/songprobe/SongProbe.h"

using namespace morvandelisk;

namespace {

const char* const kSong = "corpus/s3m/libxmp-data/inside_out.s3m";

void StartPlaying(TSongEngine* song) {
  PlaybackReset(song);
  song->LoopPattern = kFalse;
  song->EndLoopCount = 0;
  song->SamplesLeftInTick = 0;
  song->Playing = kTrue;
}

std::vector<std::int16_t> ReadCapture(const std::filesystem::path& path) {
  const auto bytes = testsupport::ReadFileBytes(path);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

class DiskCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    capture = testsupport::BinaryDir() / "Testing" / "audio_capture.raw";
    std::filesystem::create_directories(capture.parent_path());
    std::filesystem::remove(capture);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);  // as fast as the callback renders
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    std::filesystem::remove(capture);
  }
  std::filesystem::path capture;
};

}  // namespace

TEST_F(DiskCapture, TenSecondsThroughSDL2EqualTheOfflineRenderSampleForSample) {
  const auto path = testsupport::SharedPath(kSong);
  if (!path) GTEST_SKIP() << kSong << " is not there";
  std::string error;
  songprobe::SongPtr song = songprobe::LoadSongFile(*path, error);
  ASSERT_TRUE(song) << error;
  StartPlaying(song.get());

  SetOutputAudioChoices({"", "", "libSDL2-2.0.so.0"});
  platform::RecursiveLock engineLock;
  SetAudioEngineLock(&engineLock);
  StartAudioOutput(song.get());
  ASSERT_EQ(AudioOutput()->API(), TOutputAudioAPI::oaaSDL2);
  const std::int64_t want = 10 * kAudioSampleRate;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (AudioOutput()->FramesWritten() < want && std::chrono::steady_clock::now() < deadline)
    platform::SleepMilliseconds(5);
  AudioOutput()->Deactivate();  // waits for a fill in progress
  const std::int64_t played = AudioOutput()->FramesWritten();
  StopAudioOutput();
  SetAudioEngineLock(nullptr);
  SetOutputAudioChoices({});
  ASSERT_GE(played, want);

  // Offline, the callback's way: 2,048 frames at a time.
  songprobe::SongPtr offline = songprobe::LoadSongFile(*path, error);
  ASSERT_TRUE(offline) << error;
  StartPlaying(offline.get());
  std::vector<std::int16_t> expected;
  std::vector<float> block(2 * kAudioFramesPerBuffer);
  while (std::int64_t(expected.size()) < 2 * played) {
    RenderBuffer(offline.get(), block.data(), kAudioFramesPerBuffer);
    for (float s : block) expected.push_back(ConvertSampleToDevice(s));
  }

  std::vector<std::int16_t> captured = ReadCapture(capture);
  // SDL plays silence of its own while the device is paused (from the open
  // until the output's thread starts it): whole buffers before the first
  // callback, which the comparison skips. The song's first buffer is not
  // silent.
  const std::size_t bufferSamples = 2 * kAudioFramesPerBuffer;
  std::size_t skip = 0;
  while (skip + bufferSamples <= captured.size() &&
         std::all_of(captured.begin() + long(skip), captured.begin() + long(skip + bufferSamples),
                     [](std::int16_t v) { return v == 0; }))
    skip += bufferSamples;
  captured.erase(captured.begin(), captured.begin() + long(skip));
  // Everything the callback rendered, then only silence (buffers the device
  // took after the output was stopped).
  ASSERT_GE(std::int64_t(captured.size()), 2 * played);
  long differences = 0, firstDifference = -1, nonZero = 0;
  for (std::int64_t i = 0; i < 2 * played; ++i) {
    if (captured[i] != expected[i]) {
      if (firstDifference < 0) firstDifference = long(i);
      ++differences;
    }
    nonZero += captured[i] != 0;
  }
  EXPECT_EQ(differences, 0) << "first at sample " << firstDifference;
  if (firstDifference >= 0) {
    for (long i = std::max(0L, firstDifference - 4); i < firstDifference + 12; ++i)
      std::printf("%ld: captured %d expected %d\n", i, captured[std::size_t(i)], expected[std::size_t(i)]);
  }
  EXPECT_GT(nonZero, played / 2);  // the song is really there
  for (std::size_t i = std::size_t(2 * played); i < captured.size(); ++i) ASSERT_EQ(captured[i], 0) << i;
}

TEST_F(DiskCapture, SongprobePlayGoesThroughTheSameChain) {
  const auto path = testsupport::SharedPath(kSong);
  if (!path) GTEST_SKIP() << kSong << " is not there";
  const auto result = testsupport::RunTool({SONGPROBE_PATH, "play", path->string(), "--seconds", "1"});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_NE(result.output.find("through SDL2"), std::string::npos) << result.output;
  const std::vector<std::int16_t> captured = ReadCapture(capture);
  ASSERT_GE(captured.size(), std::size_t(2 * kAudioSampleRate));
  long nonZero = 0;
  for (std::int16_t s : captured) nonZero += s != 0;
  EXPECT_GT(nonZero, kAudioSampleRate / 2);
}
