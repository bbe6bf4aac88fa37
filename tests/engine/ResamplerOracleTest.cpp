// Our windowed-sinc resampler against sox's very-high-quality rate converter
// on the same test tones, 44,100 Hz to 48,000 Hz and 48,000 Hz to 44,100 Hz.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/ChannelRenderer.h"
#include "engine/Processor.h"
#include "tests/engine/RenderFixture.h"
#include "tests/support/TestSupport.h"

namespace morvandelisk {
namespace {

using namespace rendertest;
namespace fs = std::filesystem;

// Reads a whole file of raw native-endian floats, sizing the vector from the file size, so a
// trailing partial float is dropped; for example, a 10-byte file gives two values.
std::vector<float> ReadFloats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> v(std::size_t(fs::file_size(path)) / sizeof(float));
  in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
  return v;
}

// Writes the values with no header, the layout sox is told to expect below: raw, 32-bit floating
// point, one channel.
void WriteFloats(const fs::path& path, const std::vector<float>& v) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
}

TEST(ResamplerOracle, MatchesSoxVeryHighQualityRate) {
  MORVANDELISK_REQUIRE_TOOL("sox");
  InitSincTable();
  // The process id in the folder name gives two test processes running at once separate in.raw and
  // out.raw files.
  const fs::path folder = fs::temp_directory_path() / ("morvandelisk-oracle-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  struct Case {
    int from, to;
  };
  for (const Case rates : {Case{44100, 48000}, Case{48000, 44100}}) {
    // Two tones well inside both pass bands.
    const std::size_t length = std::size_t(rates.from) * 2;
    std::vector<float> mono(length), frames(2 * length);
    for (std::size_t k = 0; k < length; ++k) {
      const double t = double(k) / rates.from;
      mono[k] = float(0.4 * std::sin(2 * M_PI * 1000 * t) + 0.3 * std::sin(2 * M_PI * 15000 * t + 1));
      // The sample is stereo with equal sides because only the left output is compared, while sox
      // gets the same tone as mono.
      frames[2 * k] = frames[2 * k + 1] = mono[k];
    }
    WriteFloats(folder / "in.raw", mono);
    // "-D" turns off sox's dithering, so its output is the rate converter's result alone; "rate
    // -v" selects its very-high-quality setting.
    const auto sox = testsupport::RunTool({"sox",
                                           "-D",
                                           "-t",
                                           "raw",
                                           "-r",
                                           std::to_string(rates.from),
                                           "-e",
                                           "floating-point",
                                           "-b",
                                           "32",
                                           "-c",
                                           "1",
                                           (folder / "in.raw").string(),
                                           "-t",
                                           "raw",
                                           "-e",
                                           "floating-point",
                                           "-b",
                                           "32",
                                           "-c",
                                           "1",
                                           (folder / "out.raw").string(),
                                           "rate",
                                           "-v",
                                           std::to_string(rates.to)});
    ASSERT_EQ(sox.exitStatus, 0) << sox.output;
    const auto reference = ReadFloats(folder / "out.raw");

    BareSong song;
    TSongInstrument instrument{};
    SetSample(&instrument, frames, false);
    TPlaybackChannel* channel = &song->Channels[0];
    // The ratio is source frames per output frame: 44,100 / 48,000 = 0.91875 in the first case,
    // and above one in the second.
    const std::int64_t step = StepFromRatio(double(rates.from) / rates.to);
    // The sinc path samples half a source frame before the position, so a
    // start half a frame in lines our frames up with sox's.
    StartVoice(song.get(), channel, &instrument, step, kOne32 / 2);
    std::vector<float> ours;
    {
      // RenderChannel runs under the mixer's floating-point state only inside this block, before
      // the sample is freed.
      ScopedMixerFloatState state;
      // Rendering goes in whole chunks, so ours can run up to one chunk past the reference, and it
      // stops early once the voice ends; the comparison below uses the shorter length.
      while (ours.size() < reference.size() && channel->Active) {
        RenderChannel(song.get(), channel, kRenderChunkFrames);
        // Keeps only the left float of each interleaved output frame.
        for (int k = 0; k < kRenderChunkFrames; ++k) ours.push_back(channel->Output[2 * k]);
      }
    }
    FreeSample(&instrument);

    // Away from both ends, where the converters' start-up differs.
    const std::size_t first = 2000, last = std::min(ours.size(), reference.size()) - 2000;
    double signal = 0, difference = 0, worst = 0;
    for (std::size_t k = first; k < last; ++k) {
      signal += double(reference[k]) * reference[k];
      const double d = double(ours[k]) - reference[k];
      difference += d * d;
      worst = std::max(worst, std::fabs(d));
    }
    // Energy of the difference over energy of the reference, in decibels: -100 dB means the
    // difference carries one ten-billionth of the signal's energy.
    const double db = 10 * std::log10(difference / signal);
    std::printf("%d -> %d Hz: difference to sox rate -v %.1f dB (RMS), largest %.2e\n", rates.from, rates.to, db,
                worst);
    // The largest single difference is printed but not tested; only the RMS figure must pass.
    EXPECT_LT(db, -100.0) << rates.from << " -> " << rates.to;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace morvandelisk
