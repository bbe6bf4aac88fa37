// Any bytes through ReadWRSStream and, when read, the synthesis under the
// engine's work budget; the engine's decoder must agree float for float.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/ResynthesisDecoder.h"
#include "resynthesis/AdditiveSynthesis.h"
#include "resynthesis/WrsStream.h"

using namespace morvandelisk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TYelkWRSAnalysis a;
  a.InputLength = 77;
  if (!ReadWRSStream(a, data, size)) {
    if (a.InputLength != 77 || !a.Tracks.empty()) std::abort();  // a refused stream changes nothing
    return 0;
  }
  if (a.SampleRate <= 0 || a.FFTSize <= 0 || a.Overlap <= 0 || a.InputLength < 0) std::abort();
  if (!std::isfinite(a.PitchScale) || !std::isfinite(a.TimeScale)) std::abort();
  // What was read writes back to the same values.
  const auto bytes = BuildWRSStream(a);
  TYelkWRSAnalysis again;
  if (!ReadWRSStream(again, bytes.data(), bytes.size()) || again.Tracks.size() != a.Tracks.size()) std::abort();

  // Keep each run short: the synthesis of long outputs is the benchmark's job.
  if (!WRSCheckSynthesis(a).empty() || double(a.InputLength) * a.TimeScale > 1 << 16) return 0;
  std::uint64_t budget = std::uint64_t(1) << 22;
  std::vector<long double> preview;
  bool synthesised = true;
  try {
    WRSSynthesize(a, preview, 1.0f, &budget);
  } catch (const EWRSRefused&) {
    synthesised = false;
  }
  std::uint64_t engineBudget = std::uint64_t(1) << 22;
  std::vector<float> decoded(std::size_t(std::nearbyint(double(a.InputLength) * a.TimeScale)), 0.0f);
  const bool engine = DecodeWRSStream(data, size, decoded.data(), std::uint32_t(decoded.size()), 4, &engineBudget);
  if (engine != synthesised) std::abort();
  if (!synthesised) return 0;
  if (preview.size() != decoded.size()) std::abort();
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (!(float(preview[i]) == decoded[i]) && !(std::isnan(decoded[i]) && std::isnan(float(preview[i])))) std::abort();
  }
  return 0;
}
