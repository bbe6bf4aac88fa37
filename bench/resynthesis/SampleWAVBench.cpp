// LoadWAV of a 100 MB 16-bit stereo file against libsndfile reading the same
// file (python3-soundfile), measured in one run (goal: at most 2x).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "OracleTiming.h"
#include "resynthesis/YelkSample.h"

using namespace morvandelisk;

namespace {

// Writes a plain PCM WAV next to the system temp files, named with the process id so that two runs
// at once do not share a file. The data is 25,000,000 frames of 4 bytes (two 16-bit channels),
// which is 100,000,000 bytes, and the RIFF size field is 36 + that.
std::filesystem::path MakeFile() {
  const auto path = std::filesystem::temp_directory_path() / ("bench-wav-" + std::to_string(::getpid()) + ".wav");
  const std::uint32_t frames = 25'000'000, bytes = frames * 4;
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  // Format chunk: PCM (1), 2 channels, 44,100 Hz, byte rate 44,100 × 4, block align 4 and 16 bits
  // per sample.
  u16(1), u16(2), u32(44100), u32(44100 * 4), u16(4), u16(16);
  f.write("data", 4);
  u32(bytes);
  std::vector<std::int16_t> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::int16_t(i * 37);
  // Writes the 2,097,152-byte pattern block again and again, with a shorter last write: 47 full
  // blocks make 98,566,144 bytes, and the last write is the remaining 1,433,856.
  for (std::uint32_t done = 0; done < bytes;) {
    const std::uint32_t n = std::min<std::uint32_t>(bytes - done, std::uint32_t(block.size() * 2));
    f.write(reinterpret_cast<const char*>(block.data()), n);
    done += n;
  }
  return path;
}

void BM_LoadWAV100MB(benchmark::State& state) {
  const auto path = MakeFile();
  double ours = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TYelkFileStream stream(path.string(), 0);
    TSample sample;
    std::int32_t wsmp;
    benchmark::DoNotOptimize(LoadWAV(stream, sample, wsmp));
    // Only the last of the 3 iterations is kept, and its time includes opening the stream.
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The oracle runs once, after the timed loop. When python or the script is unavailable it
  // returns 0, and the ratio then reads 0 rather than dividing by zero.
  const double libsndfile = OracleSeconds("read " + path.string() + " /dev/null");
  std::filesystem::remove(path);
  state.counters["ours_s"] = ours;
  state.counters["libsndfile_s"] = libsndfile;
  state.counters["ratio_to_libsndfile"] = libsndfile > 0 ? ours / libsndfile : 0;  // goal <= 2
}
BENCHMARK(BM_LoadWAV100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
