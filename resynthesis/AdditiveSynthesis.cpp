/*
 * Checks an analysis record against the synthesis limits and renders its tracks with the engine's
 * WRS synthesis. WRSSynthesize runs the check first, copies the settings and every track frame
 * into a TWRSStream, and renders into a float buffer of the output length. It writes OutputLength
 * and the output only after a successful render, so a refused record is left unchanged.
 */
#include "resynthesis/AdditiveSynthesis.h"

#include <cmath>

#include "engine/ResynthesisDecoder.h"

namespace morvandelisk {

namespace {

// The output length is the input length times the time scale, rounded to the nearest integer: 1000
// samples at 1.5 give 1500.
double OutputLengthOf(const TYelkWRSAnalysis& a) { return std::nearbyint(double(a.InputLength) * double(a.TimeScale)); }

}  // namespace

std::string WRSCheckSynthesis(const TYelkWRSAnalysis& a, float pitch) {
  // The hop is an integer division: an FFT size of 8 with 16 hop parts gives 0 and is refused.
  if (a.FFTSize <= 0 || a.Overlap <= 0 || a.FFTSize / a.Overlap < 1) {
    return "The FFT size is too small for this number of hop parts: the hop would be 0 samples.";
  }
  if (a.SampleRate <= 0) return "The sample rate must be positive.";
  if (!std::isfinite(a.TimeScale) || !std::isfinite(a.PitchScale) || !std::isfinite(pitch)) {
    return "The time and pitch scales must be finite numbers.";
  }
  const double scaledHop = double(a.FFTSize / a.Overlap) * double(a.TimeScale);
  // The negated comparison also rejects NaN. Example: a hop of 256 at a time scale of 0.002 gives
  // 0.512 and is refused.
  if (!(scaledHop >= 1.0)) {
    return "The time scale is too small for this hop: each frame would cover less than one sample. "
           "Raise the time scale or the FFT size, or lower the hop parts.";
  }
  const double length = OutputLengthOf(a);
  // The hop's bound is the engine's too: a stream the engine would refuse to
  // play is refused here, and the step below always fits its integer.
  if (!(length >= 0) || length > double(kWRSMemoryBudget / (sizeof(long double) + 2 * sizeof(double))) ||
      !(scaledHop <= kMaxWRSScaledHop)) {
    return "The result would be too long: lower the time scale.";
  }
  long double work = 0;
  const std::int64_t step = std::int64_t(scaledHop);
  // The work estimate charges each track frame one truncated scaled hop: 3 tracks of 100 frames
  // with a step of 256 come to 76800.
  for (const auto& row : a.Tracks) work += (long double)row.size() * step;
  if (work > (long double)kMaxWRSSynthesisSteps) {
    return "The resynthesis would take too long: lower the number of tracks or the time scale.";
  }
  return {};
}

void WRSSynthesize(TYelkWRSAnalysis& a, std::vector<long double>& output, float pitch, std::uint64_t* workBudget) {
  if (std::string refused = WRSCheckSynthesis(a, pitch); !refused.empty()) throw EWRSRefused(refused);
  TWRSStream s;
  s.FrequencyReference = a.SampleRate;
  s.SourceLength = a.InputLength;
  s.WindowSize = a.FFTSize;
  s.Overlap = a.Overlap;
  s.PitchFactor = pitch * a.PitchScale;
  s.TimeFactor = a.TimeScale;
  s.Flags = a.UsePhases ? kWRSFlagPhases : 0;
  s.Tracks.resize(a.Tracks.size());
  for (std::size_t t = 0; t < a.Tracks.size(); ++t) {
    s.Tracks[t].reserve(a.Tracks[t].size());
    for (const TYelkWRSSinusoidFrame& f : a.Tracks[t]) s.Tracks[t].push_back({f.Frequency, f.Magnitude, f.Phase});
  }
  const std::size_t length = std::size_t(OutputLengthOf(a));
  // The samples are rendered at float precision with a float stride and only then widened, so they
  // match the engine's float output.
  std::vector<float> rendered(length, 0.0f);
  // A false result means the work budget ran out, and it is reported with the same message as the
  // check.
  if (!SynthesizeWRSTracks(s, rendered.data(), std::uint32_t(length), sizeof(float), workBudget)) {
    throw EWRSRefused("The resynthesis would take too long: lower the number of tracks or the time scale.");
  }
  a.OutputLength = std::int32_t(length);
  output.assign(rendered.begin(), rendered.end());
}

}  // namespace morvandelisk
