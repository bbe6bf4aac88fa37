#include "engine/SincTable.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/Processor.h"
#include "platform/MappedFile.h"
#include "platform/Processor.h"
#include "platform/SafeFileWriter.h"

namespace morvandelisk {

float* SincTables = nullptr;
std::int64_t SincRatios[kSincSets] = {};
std::atomic<std::uint8_t> SincSetState[kSincSets] = {};

namespace {

constexpr std::uint8_t kSetUnbuilt = 0;
constexpr std::uint8_t kSetBuilding = 1;
constexpr std::uint8_t kSetReady = 2;

std::mutex sincMutex;
bool sincReady = false;
// The region behind SincTables: the whole cache file mapped read-only, or
// anonymous memory whose pages are only touched as sets are built.
const void* sincRegion = nullptr;
std::size_t sincRegionBytes = 0;
bool sincMapped = false;
std::string sincCachePath;  // where the background builder writes

constexpr double kPi = 3.14159265358979323846;

// Tap t of phase p sits at distance d from the kernel's centre. The centre is
// tap 63.5 + p/4096, so phase 0 is half a frame before the position's frame:
// the tables are laid out that way and the renderer relies on it.
inline double TapDistance(int phase, int tap) {
  const double offset = double(phase) / kSincPhases - 0.5;
  return double(tap) - offset - kSincHalfTaps;
}

std::vector<float> BuildWindow() {
  // Stop band at the float mantissa's resolution: -20 log10(2^-24).
  const double attenuation = -20.0 * Log10(Power(2.0, -24.0));
  double beta = 0.0;
  if (attenuation > 50.0)
    beta = 0.1102 * (attenuation - 8.7);
  else if (attenuation >= 21.0)
    beta = 0.5842 * Power(attenuation - 21.0, 0.4) + 0.07886 * (attenuation - 21.0);
  const double i0Beta = BesselI0(beta);
  std::vector<float> window(std::size_t{kSincPhases} * kSincTaps);
  for (int p = 0; p < kSincPhases; ++p)
    for (int t = 0; t < kSincTaps; ++t) {
      const double r = TapDistance(p, t) / kSincHalfTaps;
      window[std::size_t(p) * kSincTaps + t] =
          std::fabs(r) < 1.0 ? float(BesselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta) : 0.0f;
    }
  return window;
}

void BuildSet(int set, const float* window, float* tables, std::int64_t* ratios) {
  const double ratio = set == 0 ? 1.0 : Power(2.0, set / 12.0);
  ratios[set] = std::llround(ratio * 4294967296.0);
  const double cutoff = 1.0 / ratio;
  float* out = tables + std::size_t(set) * kSincPhases * kSincTaps;
  for (int p = 0; p < kSincPhases; ++p)
    for (int t = 0; t < kSincTaps; ++t) {
      const double d = TapDistance(p, t);
      const double s = std::fabs(d) < 1e-10 ? cutoff : std::sin(kPi * d * cutoff) / (kPi * d);
      const std::size_t k = std::size_t(p) * kSincTaps + t;
      out[k] = float(double(window[k]) * s);
    }
}

// The window is the same for every set: made once, by the first set built.
// A namespace-scope object, so it outlives the background builder, which the
// joiner below (constructed after it) waits for at exit.
std::vector<float> sincWindow;
std::once_flag sincWindowOnce;

const float* SincWindow() {
  std::call_once(sincWindowOnce, [] { sincWindow = BuildWindow(); });
  return sincWindow.data();
}

void RatiosOnly(std::int64_t* ratios) {
  for (int set = 0; set < kSincSets; ++set)
    ratios[set] = std::llround((set == 0 ? 1.0 : Power(2.0, set / 12.0)) * 4294967296.0);
}

// Builds the set when nobody has claimed it; waits when another thread is
// building it. Returns once it is valid.
void ClaimAndBuildSet(int set) {
  std::uint8_t state = kSetUnbuilt;
  if (SincSetState[set].compare_exchange_strong(state, kSetBuilding, std::memory_order_acq_rel)) {
    std::int64_t ratios[kSincSets];
    BuildSet(set, SincWindow(), SincTables, ratios);
    SincSetState[set].store(kSetReady, std::memory_order_release);
    return;
  }
  while (SincSetState[set].load(std::memory_order_acquire) != kSetReady) std::this_thread::yield();
}

// Builds what the voices have not asked for yet, then writes the cache for
// the next start. Started by the first set a voice needs, never by merely
// loading a song.
std::thread backgroundBuilder;
std::atomic<bool> backgroundStarted{false};
std::atomic<bool> stopBackground{false};

void BuildRestAndWriteCache(std::string path) {
  for (int set = 0; set < kSincSets; ++set) {
    if (stopBackground.load(std::memory_order_relaxed)) return;
    ClaimAndBuildSet(set);
  }
  if (path.empty() || stopBackground.load(std::memory_order_relaxed)) return;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  if (folder.empty() || std::filesystem::is_directory(folder, error) ||
      std::filesystem::create_directories(folder, error))
    WriteSincCache(path, SincTables, SincRatios);
}

void StartBackgroundBuilder() {
  if (backgroundStarted.exchange(true)) return;
  try {
    backgroundBuilder = std::thread(BuildRestAndWriteCache, sincCachePath);
  } catch (const std::system_error&) {
    // No thread: the voices still build each set they need; no cache.
  }
}

void JoinBackgroundBuilder(bool stop) {
  if (stop) stopBackground.store(true);
  if (backgroundBuilder.joinable()) backgroundBuilder.join();
  stopBackground.store(false);
  backgroundStarted.store(false);
}

// At exit the builder finishes, so the cache it was writing is complete for
// the next start (a partial file is never left: the write renames).
struct TBackgroundJoiner {
  ~TBackgroundJoiner() { JoinBackgroundBuilder(false); }
} backgroundJoiner;

bool MapSincCache(const std::string& path) {
  const void* base = platform::MapFileReadOnly(path, kSincCacheBytes);
  if (base == nullptr) return false;
  const auto* bytes = static_cast<const unsigned char*>(base);
  std::uint32_t version = 0;
  std::memcpy(&version, bytes, sizeof version);
  if (version != kSincCacheVersion) {
    platform::UnmapMemory(base, kSincCacheBytes);
    return false;
  }
  std::memcpy(SincRatios, bytes + 4 + kSincTableBytes, sizeof SincRatios);
  sincRegion = base;
  sincRegionBytes = kSincCacheBytes;
  sincMapped = true;
  // A mapped cache is complete: the background builder has nothing to
  // write, least of all to the path an earlier, lazily built table named.
  sincCachePath.clear();
  // The floats follow the 4-byte version: the mapping keeps the file's
  // layout, so the taps sit 4 bytes past a page boundary (the kernels load
  // unaligned). Its pages are read-only: every set is ready, so no builder
  // writes there.
  SincTables = const_cast<float*>(reinterpret_cast<const float*>(bytes + 4));
  for (auto& state : SincSetState) state.store(kSetReady, std::memory_order_release);
  return true;
}

bool ReserveLazySincTables(const std::string& path) {
  void* base = platform::ReserveZeroedMemory(kSincTableBytes);
  if (base == nullptr) return false;
  sincRegion = base;
  sincRegionBytes = kSincTableBytes;
  sincMapped = false;
  sincCachePath = path;
  RatiosOnly(SincRatios);
  SincTables = static_cast<float*>(base);
  for (auto& state : SincSetState) state.store(kSetUnbuilt, std::memory_order_release);
  return true;
}

}  // namespace

double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  const double half = x * 0.5;
  for (int k = 1;; ++k) {
    const double q = half / k;
    term *= q * q;
    sum += term;
    if (term < 1e-6 * sum) break;
  }
  return sum;
}

void BuildSincTables(float* tables, std::int64_t* ratios, int threads) {
  const std::vector<float> window = BuildWindow();
  std::atomic<int> nextSet{0};
  auto work = [&] {
    for (int set; (set = nextSet.fetch_add(1)) < kSincSets;) BuildSet(set, window.data(), tables, ratios);
  };
  const int threadCount = std::max(1, std::min(threads > 0 ? threads : platform::ProcessorCount(), kSincSets));
  std::vector<std::thread> helpers;
  helpers.reserve(std::size_t(threadCount - 1));
  for (int i = 1; i < threadCount; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread still builds what is left
    }
  }
  work();
  for (auto& thread : helpers) thread.join();
}

bool LoadSincCache(const std::string& path, float* tables, std::int64_t* ratios) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size != kSincCacheBytes) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::uint32_t version = 0;
  bool ok = std::fread(&version, sizeof version, 1, file) == 1 && version == kSincCacheVersion &&
            std::fread(tables, sizeof(float), kSincTableFloats, file) == kSincTableFloats &&
            std::fread(ratios, sizeof(std::int64_t), kSincSets, file) == std::size_t{kSincSets};
  std::fclose(file);
  return ok;
}

bool WriteSincCache(const std::string& path, const float* tables, const std::int64_t* ratios) {
  // Tests and several program instances may share one directory: each
  // writer has a new file of its own, and the rename replaces the cache in
  // one step.
  platform::TSafeFileWriter file(path);
  const std::uint32_t version = kSincCacheVersion;
  return file.Write(&version, sizeof version) && file.Write(tables, sizeof(float) * kSincTableFloats) &&
         file.Write(ratios, sizeof(std::int64_t) * std::size_t{kSincSets}) && file.Commit();
}

bool LoadOrBuildSincTables(const std::string& path, float* tables, std::int64_t* ratios) {
  if (!path.empty() && LoadSincCache(path, tables, ratios)) return true;
  BuildSincTables(tables, ratios);
  // The folder is made when missing; one that cannot be made leaves the
  // tables in memory only, like a cache that cannot be written.
  if (!path.empty()) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error) ||
        std::filesystem::create_directories(folder, error)) {
      WriteSincCache(path, tables, ratios);
    }
  }
  return false;
}

std::string UserSincCachePath() {
  // The XDG base directory rules: a relative XDG_CACHE_HOME is ignored.
  const char* cacheHome = std::getenv("XDG_CACHE_HOME");
  std::filesystem::path folder;
  if (cacheHome != nullptr && cacheHome[0] == '/') {
    folder = cacheHome;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    folder = std::filesystem::path(home) / ".cache";
  }
  return (folder / kSincCacheFolderName / kSincCacheFileName).string();
}

void InitSincTable(const std::string& cachePath) {
  std::lock_guard<std::mutex> lock(sincMutex);
  if (sincReady) return;
  // Neither touches the table: a process that only reads songs never pays
  // for it.
  if (!MapSincCache(cachePath) && !ReserveLazySincTables(cachePath)) return;  // the next call tries again
  sincReady = true;
}

void InitSincTable() { InitSincTable(UserSincCachePath()); }

void FreeSincTable() {
  std::lock_guard<std::mutex> lock(sincMutex);
  if (!sincReady) return;
  JoinBackgroundBuilder(true);
  platform::UnmapMemory(sincRegion, sincRegionBytes);
  sincRegion = nullptr;
  SincTables = nullptr;
  for (auto& state : SincSetState) state.store(kSetUnbuilt, std::memory_order_release);
  sincReady = false;
}

void WaitForSincBackgroundBuilder() {
  std::lock_guard<std::mutex> lock(sincMutex);
  JoinBackgroundBuilder(false);
}

void BuildSincSetNow(int set) {
  if (SincTables == nullptr || set < 0 || set >= kSincSets) return;
  StartBackgroundBuilder();
  ClaimAndBuildSet(set);
}

void EnsureAllSincSets() {
  if (SincTables == nullptr) return;
  StartBackgroundBuilder();
  std::atomic<int> next{0};
  auto work = [&] {
    for (int set; (set = next.fetch_add(1)) < kSincSets;) ClaimAndBuildSet(set);
  };
  std::vector<std::thread> helpers;
  for (int i = 1; i < std::min(platform::ProcessorCount(), kSincSets); ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (auto& thread : helpers) thread.join();
}

bool SincTableMapped() { return sincMapped && SincTables != nullptr; }

int SelectSincSet(std::int64_t step32) {
  for (int c = 0; c < kSincSets; ++c)
    if (step32 <= SincRatios[c]) return c;
  return 0;
}

}  // namespace morvandelisk
