// Resynthesis at the dialog's defaults of corpus samples, against numpy's
// magnitude spectra: the spectral SNR may not fall below what was measured
// when the analysis was built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "WrsFixtures.h"

namespace morvandelisk {
namespace {

using namespace wrstest;
namespace fs = std::filesystem;

std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

void WriteValues(const fs::path& path, const std::vector<long double>& values) {
  std::vector<double> d(values.begin(), values.end());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size() * sizeof(double)));
}

TEST(WrsOracle, SpectralSNRAtTheDefaults) {
  if (testsupport::RunTool({Python(), "-c", "import numpy"}).exitStatus != 0) GTEST_SKIP() << "numpy is absent";
  struct Case {
    const char* file;
    double recordedDb;  // measured when the analysis was built
  };
  const Case cases[] = {
      // With the analysis frames one hop ahead of their source, peaks read
      // off a parabola and levels 0.64 dB loud: 15.02, 8.64 and 11.60 dB.
      {"corpus/wav/go-audio/kick.wav", 29.84},
      {"corpus/wav/wavinfo-smpl/alarm_citizen_loop1.wav", 9.11},
      {"corpus/wav/go-audio/bass.wav", 13.24},
  };
  for (const Case& c : cases) {
    auto path = testsupport::SharedPath(c.file);
    if (!path) GTEST_SKIP() << c.file << " is absent";
    std::int32_t rate = 0;
    const auto signal = LoadSignal(*path, rate);
    ASSERT_FALSE(signal.empty()) << c.file;
    auto a = Analysis(rate);
    WRSAnalyze(*a, signal);
    TYelkStream stream;
    ASSERT_TRUE(WriteWRSStream(*a, stream));
    ASSERT_TRUE(ReadWRSStream(*a, stream));
    std::vector<long double> result;
    WRSSynthesize(*a, result, 1.0f);

    const std::string stem = "wrs-oracle-" + std::to_string(::getpid());
    const fs::path original = fs::temp_directory_path() / (stem + ".src"),
                   resynthesis = fs::temp_directory_path() / (stem + ".out");
    WriteValues(original, signal);
    WriteValues(resynthesis, result);
    const auto run =
        testsupport::RunTool({Python(), (testsupport::SourceDir() / "tests/resynthesis/wrs_oracle.py").string(), "snr",
                              original.string(), resynthesis.string()});
    fs::remove(original);
    fs::remove(resynthesis);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto at = run.output.find("snr:");
    ASSERT_NE(at, std::string::npos) << run.output;
    const double snr = std::stod(run.output.substr(at + 4));
    std::printf("%s: spectral SNR %.2f dB (%d slots, %zu stream bytes)\n", c.file, snr, int(a->Tracks.size()),
                std::size_t(stream.GetSize()));
    EXPECT_GE(snr, c.recordedDb - 1.0) << c.file;
  }
}

}  // namespace
}  // namespace morvandelisk
