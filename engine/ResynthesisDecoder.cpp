#include "engine/ResynthesisDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ByteCursor.h"

namespace morvandelisk {

namespace {

constexpr long double kPi = 3.14159265358979323846264338327950288L;
constexpr long double kTwoPi = 2 * kPi;
constexpr double kDecibelToLog = 0.11512925464970228420;  // ln(10) / 20

// Into [-pi, pi). A phase far outside (a damaged stream's huge rate) is
// reduced with fmod first so that the loops below stay short.
long double WrapPhase(long double phase) {
  if (!std::isfinite(phase)) return 0;
  if (phase >= 8 * kTwoPi || phase < -8 * kTwoPi) phase = std::fmod(phase, kTwoPi);
  while (phase >= kPi) phase -= kTwoPi;
  while (phase < -kPi) phase += kTwoPi;
  return phase;
}

// One layer: each byte is the difference to the previous byte of the layer.
void ReadLayer(const std::uint8_t* bytes, std::size_t count, int shift, std::vector<std::uint32_t>& values) {
  std::uint8_t running = 0;
  for (std::size_t i = 0; i < count; ++i) {
    running = std::uint8_t(running + bytes[i]);
    values[i] |= std::uint32_t(running) << shift;
  }
}

// One segment of a track: level (in decibels) and angle rate move linearly
// from the previous point's values to this point's over `seg` samples.
void RenderSegment(std::vector<double>& buffer, std::int64_t position, std::int64_t seg, long double level,
                   long double targetLevel, long double rate, long double targetRate, long double norm,
                   long double& phase) {
  const std::int64_t length = std::int64_t(buffer.size());
  const long double levelStep = (targetLevel - level) / seg;
  const long double rateStep = (targetRate - rate) / seg;
  for (std::int64_t k = 0; k < seg; ++k) {
    level += levelStep;
    rate += rateStep;
    phase = WrapPhase(phase + rate);
    const std::int64_t at = position + k;
    if (at >= 0 && at < length && level >= 1e-5L) {
      // The running level, rate and phase stay extended; the sine and the
      // decibel curve are taken in double, which the float result cannot
      // tell apart and which costs a tenth of the x87 functions.
      const double amplitude = std::exp(double(level) * kDecibelToLog) * 1e-5;
      buffer[std::size_t(at)] += amplitude * std::sin(double(phase)) * double(norm);
    }
  }
}

}  // namespace

long double WRSAmplitudeToDecibel(long double amplitude) {
  if (!(amplitude >= 1e-5L)) return 0;
  return 20 * std::log10(amplitude * 100000.0L);
}

bool ParseWRSStream(const std::uint8_t* stream, std::size_t streamSize, TWRSStream& result) {
  platform::TByteCursor cursor(stream, streamSize);
  TWRSStream s;
  std::uint32_t u = 0;
  auto readI32 = [&](std::int32_t& v) {
    if (!cursor.ReadU32(u)) return false;
    v = std::int32_t(u);
    return true;
  };
  auto readF32 = [&](float& v) { return cursor.ReadValue(v); };
  if (!readI32(s.FrequencyReference) || !readI32(s.SourceLength) || !readI32(s.WindowSize) || !readI32(s.Overlap) ||
      !readF32(s.PitchFactor) || !readF32(s.TimeFactor) || !readI32(s.TrackCount) || !readF32(s.AmplitudeScale) ||
      !cursor.ReadU8(s.Flags)) {
    return false;
  }
  if (s.FrequencyReference <= 0 || s.SourceLength < 0 || s.WindowSize <= 0 || s.Overlap <= 0 || s.TrackCount < 0 ||
      !std::isfinite(s.PitchFactor) || !std::isfinite(s.TimeFactor) || s.TimeFactor < 0 ||
      !std::isfinite(s.AmplitudeScale)) {
    return false;
  }

  // Track lengths: 4 layers of one byte per track.
  const std::size_t tracks = std::size_t(s.TrackCount);
  if (!cursor.CanRead(std::uint64_t(tracks) * 4)) return false;
  std::vector<std::uint32_t> lengths(tracks, 0);
  for (int layer = 0; layer < 4; ++layer) {
    ReadLayer(cursor.Here(), tracks, 8 * layer, lengths);
    cursor.Skip(tracks);
  }
  std::uint64_t points = 0;
  for (std::uint32_t l : lengths) points += l;

  const bool amplitude16 = (s.Flags & kWRSFlagAmplitude16) != 0;
  const bool phases = (s.Flags & kWRSFlagPhases) != 0;
  const std::uint64_t bytesPerPoint = 2 + (amplitude16 ? 2 : 1) + (phases ? 1 : 0);
  // Checked before anything is allocated: every point needs its bytes.
  if (points > cursor.Remaining() / bytesPerPoint) return false;
  const std::size_t n = std::size_t(points);

  std::vector<std::uint32_t> frequency(n, 0), amplitude(n, 0), phase(n, 0);
  for (int layer = 0; layer < 2; ++layer) {
    ReadLayer(cursor.Here(), n, 8 * layer, frequency);
    cursor.Skip(n);
  }
  for (int layer = 0; layer < (amplitude16 ? 2 : 1); ++layer) {
    ReadLayer(cursor.Here(), n, 8 * layer, amplitude);
    cursor.Skip(n);
  }
  if (phases) {
    ReadLayer(cursor.Here(), n, 0, phase);
    cursor.Skip(n);
  }

  s.Tracks.resize(tracks);
  std::size_t p = 0;
  for (std::size_t t = 0; t < tracks; ++t) {
    s.Tracks[t].resize(lengths[t]);
    for (TWRSPoint& point : s.Tracks[t]) {
      point.Frequency = float(double(frequency[p]) / 65535.0 * s.FrequencyReference);
      point.Amplitude = float(amplitude16 ? double(amplitude[p]) / 65535.0 * s.AmplitudeScale
                                          : double(amplitude[p]) / 255.0 * s.AmplitudeScale);
      point.Phase = float(double(phase[p]) / 255.0 * double(kTwoPi));
      ++p;
    }
  }
  result = std::move(s);
  return true;
}

bool SynthesizeWRSTracks(const TWRSStream& s, float* output, std::uint32_t frameCount, std::uint32_t strideBytes,
                         std::uint64_t* workBudget) {
  const std::uint64_t maxSteps = workBudget ? std::min(*workBudget, kMaxWRSSynthesisSteps) : kMaxWRSSynthesisSteps;
  if (s.Overlap <= 0 || s.WindowSize <= 0 || s.FrequencyReference <= 0) return false;
  const double outLengthReal = std::nearbyint(double(s.SourceLength) * double(s.TimeFactor));
  if (!(outLengthReal >= 0)) return false;
  // Only the values that reach the output are kept.
  const std::int64_t bufferLength = std::int64_t(std::min<double>(outLengthReal, double(frameCount)));

  const std::int64_t hop = s.WindowSize / s.Overlap;
  const double scaledHop = double(hop) * double(s.TimeFactor);
  if (!(scaledHop <= kMaxWRSScaledHop)) return false;
  // The fraction of hop x time factor is dropped: every frame covers the
  // same whole number of samples, as the dialog's preview does.
  const std::int64_t seg = std::int64_t(scaledHop);
  const long double norm = 1.0L / (s.WindowSize * 0.25L);
  const long double pitch = s.PitchFactor;
  const bool phasesStored = (s.Flags & kWRSFlagPhases) != 0;
  const long double reference = s.FrequencyReference;

  std::vector<double> buffer(std::size_t(bufferLength), 0.0);
  std::uint64_t steps = 0;

  for (const std::vector<TWRSPoint>& track : s.Tracks) {
    long double previousAmplitude = 0, previousAngle = 0, phase = 0;
    std::int64_t position = 0;
    for (std::size_t j = 0; j < track.size(); ++j) {
      const TWRSPoint& point = track[j];
      if (j < std::size_t(s.Overlap)) {
        position = (std::int64_t(j) - s.Overlap) * hop;  // these points lie before the start
      } else if (j == std::size_t(s.Overlap)) {
        position = 0;
      }

      const long double step = point.Frequency / reference * pitch;
      long double angle = 0, amplitude = 0;
      if (step >= 0 && step < 0.5L) {
        angle = step * kTwoPi;
        amplitude = point.Amplitude;
      }

      // From the overlap on, positions only grow: once past the output's
      // end nothing of this track can reach it any more.
      const bool beyondOutput = j >= std::size_t(s.Overlap) && position >= bufferLength;
      if ((amplitude > 0 || previousAmplitude > 0) && !beyondOutput) {
        const long double startPhase = phasesStored ? point.Phase : -kPi;
        if (previousAmplitude <= 0) {  // onset: reach the start phase at the segment's end
          previousAngle = angle;
          phase = WrapPhase(startPhase - seg * angle);
        } else if (j > 0 && amplitude <= 0) {  // release: the tone keeps its frequency
          angle = track[j - 1].Frequency / reference * pitch * kTwoPi;
        }
        if (seg > 0) {
          steps += std::uint64_t(seg);
          if (steps > maxSteps) return false;
          RenderSegment(buffer, position, seg, WRSAmplitudeToDecibel(previousAmplitude),
                        WRSAmplitudeToDecibel(amplitude), previousAngle, angle, norm, phase);
        }
      }
      previousAngle = angle;
      previousAmplitude = amplitude;
      position += seg;
    }
  }

  auto* out = reinterpret_cast<std::uint8_t*>(output);
  for (std::int64_t i = 0; i < bufferLength; ++i) {
    const float v = float(buffer[std::size_t(i)]);
    std::memcpy(out + std::size_t(i) * strideBytes, &v, sizeof v);
  }
  if (workBudget) *workBudget -= steps;
  return true;
}

bool DecodeWRSStream(const void* stream, std::size_t streamSize, float* output, std::uint32_t frameCount,
                     std::uint32_t strideBytes, std::uint64_t* workBudget) {
  TWRSStream parsed;
  if (!ParseWRSStream(static_cast<const std::uint8_t*>(stream), streamSize, parsed)) return false;
  return SynthesizeWRSTracks(parsed, output, frameCount, strideBytes, workBudget);
}

}  // namespace morvandelisk
