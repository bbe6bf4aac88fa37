// The resampler's 128-tap Kaiser-windowed sinc kernels: 128 cutoff sets a
// semitone apart, each at 4,096 sub-frame phases (256 MiB of floats), mapped
// read-only from the cache file "morvandelisk.sinc" (its pages load when a
// voice first uses a set, and every process shares them through the page
// cache), or, without a valid cache, each set built when a voice first needs
// it while a background thread builds the rest and writes the cache. The
// cache lives in the user's cache folder, never in the current directory:
// that is wherever the user happens to stand, and every run would leave
// 268 MB there.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace morvandelisk {

inline constexpr int kSincTaps = 128;
inline constexpr int kSincHalfTaps = 64;
inline constexpr int kSincPhases = 4096;
inline constexpr int kSincSets = 128;
inline constexpr std::size_t kSincTableFloats = std::size_t{kSincSets} * kSincPhases * kSincTaps;  // 67,108,864
inline constexpr std::uint64_t kSincTableBytes = kSincTableFloats * 4;                             // 268,435,456
inline constexpr std::uint32_t kSincCacheVersion = 2;
inline constexpr std::uint64_t kSincCacheBytes = 4 + kSincTableBytes + kSincSets * 8;  // 268,436,484
inline constexpr const char kSincCacheFileName[] = "morvandelisk.sinc";
inline constexpr const char kSincCacheFolderName[] = "morvandelisk";

// Entry (c, p, t) at float index (c x 4,096 + p) x 128 + t; nullptr until
// InitSincTable. A set's entries are valid only once EnsureSincSet(c) has
// returned (at once for a mapped cache).
extern float* SincTables;
// Per set: 2 when its entries are valid.
extern std::atomic<std::uint8_t> SincSetState[kSincSets];
// Entry c: the largest step (32.32 fixed point) for which set c is used.
extern std::int64_t SincRatios[kSincSets];

// The cache file in the user's cache folder:
// $XDG_CACHE_HOME/morvandelisk/morvandelisk.sinc, else
// ~/.cache/morvandelisk/morvandelisk.sinc; "" when neither is known. (The
// tests point XDG_CACHE_HOME into the build tree, so they share one cache.)
std::string UserSincCachePath();

// Builds or loads the tables once per process; later calls return at once.
// Never fails: an unreadable cache is rebuilt; an unwritable one, or a
// folder that cannot be created, leaves the tables in memory only; an empty
// path means no cache at all.
void InitSincTable(const std::string& cachePath);
// The same with UserSincCachePath() (what SongInit calls, for callers that
// did not start the engine themselves).
void InitSincTable();
// Frees the tables and clears the ready flag; stops and waits for the
// background builder first.
void FreeSincTable();

// Builds set c now when it is not yet valid (or waits while another thread
// builds it). Cheap once valid: renderers call it per piece.
void BuildSincSetNow(int set);
inline void EnsureSincSet(int set) {
  if (SincSetState[set].load(std::memory_order_acquire) != 2) [[unlikely]]
    BuildSincSetNow(set);
}
// Every set valid (tests and tools that read the whole table).
void EnsureAllSincSets();
// True when the tables are the mapped cache file.
bool SincTableMapped();

// The 128 taps of phase p of set c.
inline const float* SincKernel(int set, int phase) {
  return SincTables + (std::size_t(set) * kSincPhases + std::size_t(phase)) * kSincTaps;
}

// The first set c with step <= SincRatios[c]; a step beyond the last set uses
// set 0.
int SelectSincSet(std::int64_t step32);

// Waits until the background builder (the sets no voice asked for yet, then
// the cache file) has finished; for tests that count the process's threads.
void WaitForSincBackgroundBuilder();

// The pieces of InitSincTable, for tests and benchmarks. `tables` holds
// kSincTableFloats floats, `ratios` kSincSets entries.
double BesselI0(double x);
// Builds every set, spread over the given number of threads (0: all
// processors of the process).
void BuildSincTables(float* tables, std::int64_t* ratios, int threads = 0);
// True when the file is exactly kSincCacheBytes long, has version 2 and reads
// completely.
bool LoadSincCache(const std::string& path, float* tables, std::int64_t* ratios);
// Writes to a temporary name beside path and renames it into place, so no
// reader ever sees a partial file; false (and no file left) on any failure.
bool WriteSincCache(const std::string& path, const float* tables, const std::int64_t* ratios);
// Loads the cache or builds and writes it (making its folder when missing);
// true when the cache was used.
bool LoadOrBuildSincTables(const std::string& path, float* tables, std::int64_t* ratios);

}  // namespace morvandelisk
