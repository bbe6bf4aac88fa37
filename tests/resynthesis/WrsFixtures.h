// Helpers of the resynthesis tests: signals, records, corpus samples.
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "resynthesis/AdditiveSynthesis.h"
#include "resynthesis/PartialTracking.h"
#include "resynthesis/SpectralPeaks.h"
#include "resynthesis/WrsAnalysis.h"
#include "resynthesis/WrsStream.h"
#include "resynthesis/YelkSample.h"
#include "resynthesis/YelkStream.h"
#include "support/TestSupport.h"

namespace morvandelisk::wrstest {

constexpr double kPi = 3.14159265358979323846;

struct Sine {
  double frequency, amplitude;
};

inline std::vector<long double> Sines(const std::vector<Sine>& sines, std::size_t length, double rate) {
  std::vector<long double> s(length, 0.0L);
  for (const Sine& sine : sines) {
    for (std::size_t i = 0; i < length; ++i) s[i] += sine.amplitude * std::sin(2 * kPi * sine.frequency * i / rate);
  }
  return s;
}

// A record set up as the dialog sets it, with the form's defaults.
inline std::unique_ptr<TYelkWRSAnalysis> Analysis(std::int32_t rate, TWRSSettings settings = {}) {
  auto a = WRSCreate();
  WRSApplySettings(*a, settings, rate);
  return a;
}

// A corpus WAV as the sample unit loads it (channels mixed); empty when it
// cannot be read.
inline std::vector<long double> LoadSignal(const std::filesystem::path& file, std::int32_t& rate) {
  TYelkFileStream stream(file.string(), 0);
  TSample sample;
  std::int32_t wsmp = 0;
  std::vector<long double> s;
  if (!LoadWAV(stream, sample, wsmp)) return s;
  rate = sample.SampleRate;
  s.assign(sample.Data, sample.Data + sample.Length);
  return s;
}

// With MORVANDELISK_WRS_SEED_DIR set, a test's streams are kept there as
// seeds of the stream fuzzer.
inline void KeepSeed(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const char* dir = std::getenv("MORVANDELISK_WRS_SEED_DIR");
  if (!dir) return;
  std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace morvandelisk::wrstest
