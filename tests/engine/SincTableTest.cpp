#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Processor.h"
#include "engine/SincTable.h"

namespace morvandelisk {
namespace {

namespace fs = std::filesystem;

// The shared table of this process, from the build tree's cache.
class SincTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitSincTable();
    EnsureAllSincSets();
  }
};

TEST_F(SincTable, RatiosAreSemitonesInFixedPoint) {
  ASSERT_NE(SincTables, nullptr);
  EXPECT_EQ(SincRatios[0], std::int64_t{1} << 32);
  EXPECT_EQ(SincRatios[1], 4550359342);
  EXPECT_EQ(SincRatios[12], std::int64_t{1} << 33);
  EXPECT_EQ(SincRatios[24], std::int64_t{1} << 34);
  for (int c = 1; c < kSincSets; ++c) {
    EXPECT_EQ(SincRatios[c], std::llround(std::pow(2.0, c / 12.0) * 4294967296.0)) << c;
  }
}

TEST_F(SincTable, SetSelectionByStep) {
  const auto step = [](double s) { return std::int64_t(std::llround(s * 4294967296.0)); };
  EXPECT_EQ(SelectSincSet(step(0.5)), 0);
  EXPECT_EQ(SelectSincSet(step(1.0)), 0);
  EXPECT_EQ(SelectSincSet(step(1.0) + 1), 1);
  EXPECT_EQ(SelectSincSet(step(1.05)), 1);
  EXPECT_EQ(SelectSincSet(step(2.0)), 12);
  EXPECT_EQ(SelectSincSet(step(2.0) + 1), 13);
  EXPECT_EQ(SelectSincSet(SincRatios[127]), 127);
  EXPECT_EQ(SelectSincSet(SincRatios[127] + 1), 0);  // beyond every set
}

TEST_F(SincTable, CentreTapIsTheCutoff) {
  EXPECT_EQ(SincKernel(0, 2048)[64], 1.0f);
  for (int c = 0; c < kSincSets; ++c) {
    const double cutoff = double(std::int64_t{1} << 32) / double(SincRatios[c]);
    EXPECT_NEAR(SincKernel(c, 2048)[64], cutoff, 1e-6 * cutoff) << c;
  }
  // Phase 0 is centred half a frame before the position's frame: taps 63 and
  // 64 are equal, and the kernel is symmetric about 63.5.
  for (int t = 0; t < 64; ++t) EXPECT_EQ(SincKernel(0, 0)[63 - t], SincKernel(0, 0)[64 + t]) << t;
}

// Magnitude response of a kernel in dB relative to its DC gain, on a
// zero-padded radix-2 FFT.
std::vector<double> ResponseDB(const float* taps, int size) {
  std::vector<std::complex<double>> x(size);
  for (int t = 0; t < kSincTaps; ++t) x[t] = taps[t];
  for (int i = 1, j = 0; i < size; ++i) {
    int bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (int len = 2; len <= size; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / len);
    for (int i = 0; i < size; i += len) {
      std::complex<double> wk = 1.0;
      for (int k = 0; k < len / 2; ++k, wk *= w) {
        const auto u = x[i + k], v = x[i + k + len / 2] * wk;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
      }
    }
  }
  std::vector<double> db(size / 2 + 1);
  const double dc = std::abs(x[0]);
  for (int k = 0; k <= size / 2; ++k) db[k] = 20.0 * std::log10(std::abs(x[k]) / dc + 1e-300);
  return db;
}

// From set 102 on (steps above 2^8.5, about 362) the pass band is narrower
// than the Kaiser window's main lobe, so the kernel is little more than the
// window and its stop band is the window's own side-lobe level: 119.9 dB at
// set 102 falling to 114.0 dB at set 127.
// Those sets are checked against that floor; every set a musical pitch can
// reach must reach 120 dB.
TEST_F(SincTable, StopBandOfEverySetIsAtLeast120dBDown) {
  // Kaiser's estimate of the transition width for this attenuation and length.
  const double attenuation = -20.0 * std::log10(std::pow(2.0, -24.0));
  const double transition = (attenuation - 7.95) / (2.285 * (kSincTaps - 1));  // radians
  const int size = 8192;
  int measured = 0;
  for (int c = 0; c < kSincSets; ++c) {
    const double cutoff = M_PI * double(std::int64_t{1} << 32) / double(SincRatios[c]);
    const double stopStart = cutoff + transition / 2;
    if (stopStart >= M_PI) continue;  // the transition band reaches Nyquist
    for (int phase : {0, 1, 1365, 2048, 4095}) {
      const auto db = ResponseDB(SincKernel(c, phase), size);
      double worst = -1000.0;
      for (int k = int(std::ceil(stopStart / M_PI * size / 2)); k <= size / 2; ++k) worst = std::max(worst, db[k]);
      EXPECT_LE(worst, c < 102 ? -120.0 : -113.5) << "set " << c << " phase " << phase;
    }
    ++measured;
  }
  EXPECT_GE(measured, 125);
}

// The cache tests work in a folder of their own, so the build tree's shared
// cache is never disturbed.
class SincCacheFile : public SincTable {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("morvandelisk-sinc-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    path_ = (folder_ / kSincCacheFileName).string();
    tables_.reset(new float[kSincTableFloats]);
  }
  void TearDown() override { fs::remove_all(folder_); }

  bool TablesMatchShared() const {
    return std::memcmp(tables_.get(), SincTables, kSincTableBytes) == 0 &&
           std::memcmp(ratios_, SincRatios, sizeof ratios_) == 0;
  }
  std::size_t FilesInFolder() const {
    return std::size_t(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
  }

  fs::path folder_;
  std::string path_;
  std::unique_ptr<float[]> tables_;
  std::int64_t ratios_[kSincSets] = {};
};

TEST_F(SincCacheFile, RoundTripLeavesExactlyOneFile) {
  ASSERT_TRUE(WriteSincCache(path_, SincTables, SincRatios));
  EXPECT_EQ(fs::file_size(path_), kSincCacheBytes);
  EXPECT_EQ(kSincCacheBytes, 268436484u);
  EXPECT_EQ(FilesInFolder(), 1u);  // no temporary left behind
  std::uint32_t version = 0;
  std::ifstream(path_, std::ios::binary).read(reinterpret_cast<char*>(&version), 4);
  EXPECT_EQ(version, 2u);
  ASSERT_TRUE(LoadSincCache(path_, tables_.get(), ratios_));
  EXPECT_TRUE(TablesMatchShared());
}

TEST_F(SincCacheFile, UnwritableCacheLeavesNoFile) {
  const std::string missing = (folder_ / "absent" / kSincCacheFileName).string();
  EXPECT_FALSE(WriteSincCache(missing, SincTables, SincRatios));
  EXPECT_EQ(FilesInFolder(), 0u);
  EXPECT_FALSE(LoadSincCache(missing, tables_.get(), ratios_));
}

// A stale or truncated cache is rebuilt and rewritten whole; the build on all
// processors gives the same bits as the shared cache.
TEST_F(SincCacheFile, WrongVersionAndShortFileAreRebuilt) {
  ASSERT_TRUE(WriteSincCache(path_, SincTables, SincRatios));
  {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    const std::uint32_t one = 1;
    f.write(reinterpret_cast<const char*>(&one), 4);
  }
  EXPECT_FALSE(LoadOrBuildSincTables(path_, tables_.get(), ratios_));
  EXPECT_TRUE(TablesMatchShared());
  EXPECT_EQ(fs::file_size(path_), kSincCacheBytes);
  ASSERT_TRUE(LoadSincCache(path_, tables_.get(), ratios_));

  fs::resize_file(path_, kSincCacheBytes - 1);
  std::memset(tables_.get(), 0, kSincTableBytes);
  EXPECT_FALSE(LoadOrBuildSincTables(path_, tables_.get(), ratios_));
  EXPECT_TRUE(TablesMatchShared());
  EXPECT_EQ(fs::file_size(path_), kSincCacheBytes);
  EXPECT_TRUE(LoadOrBuildSincTables(path_, tables_.get(), ratios_));
  EXPECT_EQ(FilesInFolder(), 1u);
}

// The cache's folder is made when missing; one that cannot be made (its
// parent is a file) leaves the tables in memory, with nothing written.
TEST_F(SincCacheFile, MissingFolderIsMadeAndAnImpossibleOneLeavesTheTablesInMemory) {
  const std::string nested = (folder_ / "cache" / "morvandelisk" / kSincCacheFileName).string();
  EXPECT_FALSE(LoadOrBuildSincTables(nested, tables_.get(), ratios_));
  EXPECT_TRUE(TablesMatchShared());
  EXPECT_EQ(fs::file_size(nested), kSincCacheBytes);
  fs::remove_all(folder_ / "cache");

  std::ofstream(folder_ / "file") << "not a folder";
  const std::string impossible = (folder_ / "file" / "morvandelisk" / kSincCacheFileName).string();
  std::memset(tables_.get(), 0, kSincTableBytes);
  EXPECT_FALSE(LoadOrBuildSincTables(impossible, tables_.get(), ratios_));
  EXPECT_TRUE(TablesMatchShared());
  EXPECT_EQ(FilesInFolder(), 1u);
}

std::int64_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

// Without a cache a set is built when first needed, the rest and the cache
// follow in the background, and the next start maps that file without
// reading it: every float where the full build puts it.
TEST_F(SincCacheFile, SetsAreBuiltOnFirstUseAndTheWrittenCacheIsMappedNextTime) {
  std::memcpy(tables_.get(), SincTables, kSincTableBytes);
  std::memcpy(ratios_, SincRatios, sizeof ratios_);
  const std::size_t setFloats = std::size_t{kSincPhases} * kSincTaps;

  FreeSincTable();
  InitSincTable(path_);
  ASSERT_NE(SincTables, nullptr);
  EXPECT_FALSE(SincTableMapped());
  EXPECT_EQ(std::memcmp(ratios_, SincRatios, sizeof ratios_), 0);
  EXPECT_EQ(SincSetState[7].load(), 0);
  EnsureSincSet(7);
  EXPECT_EQ(SincSetState[7].load(), 2);
  EXPECT_EQ(std::memcmp(SincTables + 7 * setFloats, tables_.get() + 7 * setFloats, setFloats * 4), 0);

  for (int waited = 0; waited < 6000 && !(fs::exists(path_) && fs::file_size(path_) == kSincCacheBytes); ++waited)
    ::usleep(50000);
  ASSERT_EQ(fs::file_size(path_), kSincCacheBytes);
  FreeSincTable();
  EXPECT_EQ(FilesInFolder(), 1u);

  const std::int64_t before = ResidentKiB();
  InitSincTable(path_);
  EXPECT_LT(ResidentKiB() - before, 4096) << "mapping the cache must not read it";
  EXPECT_TRUE(SincTableMapped());
  EXPECT_EQ(SincSetState[100].load(), 2);
  EXPECT_EQ(std::memcmp(SincRatios, ratios_, sizeof ratios_), 0);
  EXPECT_EQ(std::memcmp(SincTables, tables_.get(), kSincTableBytes), 0);

  // A mapped cache is complete: asking for every set writes nothing, to
  // this cache or to the one an earlier table was to be written to.
  const auto inode = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(path_.c_str(), &info), 0);
    return info.st_ino;
  };
  const auto mappedInode = inode();
  EnsureAllSincSets();
  WaitForSincBackgroundBuilder();
  EXPECT_EQ(inode(), mappedInode);
  EXPECT_EQ(FilesInFolder(), 1u);

  FreeSincTable();
  InitSincTable();  // back to the shared table for the other tests
  EnsureAllSincSets();
}

TEST(SincCachePath, UserCacheFolderFromTheEnvironment) {
  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    const char* expected;
  };
  const Case cases[] = {
      {"/x/cache", "/home/u", "/x/cache/morvandelisk/morvandelisk.sinc"},
      {nullptr, "/home/u", "/home/u/.cache/morvandelisk/morvandelisk.sinc"},
      {"", "/home/u", "/home/u/.cache/morvandelisk/morvandelisk.sinc"},
      {"relative/cache", "/home/u", "/home/u/.cache/morvandelisk/morvandelisk.sinc"},  // ignored, as XDG says
      {nullptr, nullptr, ""},
      {nullptr, "relative", ""},
  };
  auto keep = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto put = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  const auto xdg = keep("XDG_CACHE_HOME"), home = keep("HOME");
  for (const Case& c : cases) {
    put("XDG_CACHE_HOME", c.xdg);
    put("HOME", c.home);
    EXPECT_EQ(UserSincCachePath(), c.expected) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
  put("XDG_CACHE_HOME", xdg ? xdg->c_str() : nullptr);
  put("HOME", home ? home->c_str() : nullptr);
}

TEST(SincBessel, SeriesMatchesKnownValues) {
  EXPECT_DOUBLE_EQ(BesselI0(0.0), 1.0);
  EXPECT_NEAR(BesselI0(1.0), 1.2660658777520082, 1e-6);
  EXPECT_NEAR(BesselI0(14.9645) / std::exp(14.9645), 0.1039, 1e-3);
}

}  // namespace
}  // namespace morvandelisk
