// BuildSpectrogram against numpy's FFT of the same frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "editors/WaveSpectrogram.h"
#include "support/TestSupport.h"

namespace morvandelisk {
namespace {

namespace fs = std::filesystem;

TEST(WaveSpectrogramOracle, ChirpPlusNoiseAgainstNumpy) {
  // Uses /usr/bin/python3 when it exists, otherwise whatever python3 the PATH finds.
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  if (testsupport::RunTool({python, "-c", "import numpy"}).exitStatus != 0) GTEST_SKIP() << "numpy is not installed";
  // One second at 44,100 Hz. The phase 2π(200t + 4000t²) sweeps from 200 Hz up to 8,200 Hz, so
  // many bins get energy, and the seeded noise makes every run identical.
  const std::int64_t n = 44100;
  std::vector<float> x(n);
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (std::int64_t i = 0; i < n; ++i) {
    const double t = double(i) / 44100.0;
    x[std::size_t(i)] = float(0.7 * std::sin(2 * M_PI * (200 * t + 4000 * t * t)) + noise(rng));
  }
  // The process id in both names keeps concurrent runs from sharing files.
  const fs::path in = fs::temp_directory_path() / ("spec-in-" + std::to_string(::getpid()));
  const fs::path out = fs::temp_directory_path() / ("spec-out-" + std::to_string(::getpid()));
  {
    // Widened to doubles and written as raw 8-byte values in host byte order, so the script reads
    // exactly the float samples our side uses.
    std::vector<double> d(x.begin(), x.end());
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size() * 8));
  }
  const auto result =
      testsupport::RunTool({python, (testsupport::SourceDir() / "tests/resynthesis/wav_oracle.py").string(),
                            "spectrogram", in.string(), out.string(), "1024", "4096"});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  const auto bytes = testsupport::ReadFileBytes(out);
  // The files are removed right after reading, so an assertion failing below leaves nothing
  // behind.
  fs::remove(in);
  fs::remove(out);

  std::vector<double> ours;
  BuildSpectrogram(x.data(), n, ours, kSpectrogramHop, kSpectrogramSize);
  const std::size_t columns = ours.size() / kSpectrogramBins;
  // The oracle writes kSpectrogramSize doubles per column; only the first kSpectrogramBins of each
  // column are compared.
  ASSERT_EQ(bytes.size(), columns * kSpectrogramSize * 8);
  std::vector<double> numpy(bytes.size() / 8);
  std::memcpy(numpy.data(), bytes.data(), bytes.size());
  std::size_t boundaryCases = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    const double* theirs = numpy.data() + c * kSpectrogramSize;
    const double* mine = ours.data() + c * kSpectrogramBins;
    double largest = 0;
    // The column's peak scales the tolerance to 1e-9 of it, so quiet bins are not held to an
    // absolute bound.
    for (int k = 0; k < kSpectrogramBins; ++k) largest = std::max(largest, theirs[k]);
    for (int k = 0; k < kSpectrogramBins; ++k) {
      ASSERT_LE(std::fabs(mine[k] - theirs[k]), 1e-9 * largest) << c << ":" << k;
      // Intensities may differ only where v, the dB value scaled onto 0..256, sits within 2.56e-4
      // of n + 0.5, where rounding flips. For example, power 0.001 gives (−30 + 40) / 40 × 256 =
      // 64.
      if (PowerToIntensity(mine[k]) != PowerToIntensity(theirs[k])) {
        // Only next to a rounding boundary of the dB mapping.
        const double v = (10 * std::log10(theirs[k]) + 40) / 40 * 256;
        ASSERT_LT(std::fabs(v - std::round(v - 0.5) - 0.5), 1e-6 * 256) << c << ":" << k;
        ++boundaryCases;
      }
    }
  }
  // A handful of such boundary flips over the whole run is tolerated, not more.
  EXPECT_LT(boundaryCases, 10u);
}

}  // namespace
}  // namespace morvandelisk
