/*
 * Serialises a TYelkWRSAnalysis into a compact byte stream and reads one back into the record.
 * BuildWRSStream writes a fixed header of eight 4-byte fields and a flag byte, then quantises each
 * frame's frequency, magnitude and phase to integers. It emits them as byte planes: every value's
 * lowest byte first, then the next byte, each plane delta-coded against the preceding value.
 * WriteWRSStream appends those bytes to a TYelkStream. The readers hand the bytes to
 * ParseWRSStream and copy its TWRSStream into the record, replacing it only when parsing succeeds.
 */
#include "resynthesis/WrsStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/ResynthesisDecoder.h"
#include "resynthesis/YelkStream.h"

namespace morvandelisk {

namespace {

// Phases are wrapped into [0, 2π) with this constant before being mapped to a byte.
constexpr double kTwoPi = 6.28318530717958647692;

// Rounded half to even, clamped; NaN stores 0.
std::uint32_t Quantise(float value, std::uint32_t top) {
  // The negated test is also true for NaN, so zero, negatives and NaN all take this branch.
  if (!(value > 0)) return 0;
  if (value >= float(top)) return top;
  // Under the default rounding mode, 2.5 stores 2 and 3.5 stores 4.
  return std::uint32_t(std::nearbyint(value));
}

// Appends n raw bytes in host byte order.
void Put(std::vector<std::uint8_t>& b, const void* p, std::size_t n) {
  b.insert(b.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
}

// Takes one byte lane (shift 0, 8, 16 or 24) of each value and writes its difference from the
// previous value's lane, modulo 256, starting from 0. Example at shift 0: values 300 and 301 have
// low bytes 44 and 45, so the plane is 44, 1.
void PutPlane(std::vector<std::uint8_t>& b, const std::vector<std::uint32_t>& values, int shift) {
  std::uint8_t previous = 0;
  for (std::uint32_t v : values) {
    const std::uint8_t byte = std::uint8_t(v >> shift);
    b.push_back(std::uint8_t(byte - previous));
    previous = byte;
  }
}

}  // namespace

// A first pass finds the largest magnitude, which scales every amplitude, and the frame total,
// which sizes the reservation.
std::vector<std::uint8_t> BuildWRSStream(const TYelkWRSAnalysis& a) {
  float maxMagnitude = 0;
  std::size_t total = 0;
  for (const auto& row : a.Tracks) {
    total += row.size();
    for (const TYelkWRSSinusoidFrame& f : row) maxMagnitude = std::max(maxMagnitude, f.Magnitude);
  }
  const std::int32_t slots = std::int32_t(a.Tracks.size());
  const std::uint8_t flags =
      std::uint8_t((a.UsePhases ? kWRSFlagPhases : 0) | (a.WideAmplitudes ? kWRSFlagAmplitude16 : 0));
  std::vector<std::uint8_t> b;
  // An estimate of the size: 33 header bytes (eight fields plus the flag byte), four count bytes
  // per track and six bytes per frame.
  b.reserve(33 + 4 * a.Tracks.size() + 6 * total);
  // The header fields are copied raw, in host byte order and in this fixed order.
  Put(b, &a.SampleRate, 4);
  Put(b, &a.InputLength, 4);
  Put(b, &a.FFTSize, 4);
  Put(b, &a.Overlap, 4);
  Put(b, &a.PitchScale, 4);
  Put(b, &a.TimeScale, 4);
  Put(b, &slots, 4);
  Put(b, &maxMagnitude, 4);
  b.push_back(flags);

  std::vector<std::uint32_t> counts, frequency, amplitude, phase;
  const float rate = float(a.SampleRate);
  const std::uint32_t ampTop = a.WideAmplitudes ? 65535 : 255;
  for (const auto& row : a.Tracks) {
    counts.push_back(std::uint32_t(row.size()));
    for (const TYelkWRSSinusoidFrame& f : row) {
      // The quotients are 32-bit floats, as the stored values were designed.
      const float q = f.Frequency / rate;
      // Frequency is stored as a fraction of the sample rate scaled to 16 bits. For example, 441
      // Hz at 44100 gives 0.01 × 65535 = 655.35, which stores 655. Anything at or above the rate
      // stores 65535.
      frequency.push_back(Quantise(q * 65535.0f, 65535));
      // An all-silent set of slots has no scale: its amplitudes are 0.
      const float m = maxMagnitude > 0 ? f.Magnitude / maxMagnitude : 0.0f;
      // The loudest frame stores ampTop and the others scale linearly. Half of the maximum gives
      // 127.5, which rounds to 128 with 8-bit amplitudes.
      amplitude.push_back(Quantise(m * float(ampTop), ampTop));
      double p = f.Phase;
      if (!std::isfinite(p)) p = 0;
      // fmod keeps the sign of its argument, so negatives still need the 2π added below. The final
      // subtraction catches a sum that rounds up to exactly 2π. Example: −π/2 becomes 3π/2, giving
      // 191.25, which stores 191.
      if (p < 0 || p >= kTwoPi) p = std::fmod(p, kTwoPi);
      if (p < 0) p += kTwoPi;
      if (p >= kTwoPi) p -= kTwoPi;
      phase.push_back(std::min<std::uint32_t>(255, std::uint32_t(std::nearbyint(p / kTwoPi * 255))));
    }
  }
  // Counts take four planes (32 bits), frequencies two, amplitudes one or two according to the
  // flag, and phases one only when UsePhases is set.
  for (int plane = 0; plane < 4; ++plane) PutPlane(b, counts, 8 * plane);
  for (int plane = 0; plane < 2; ++plane) PutPlane(b, frequency, 8 * plane);
  for (int plane = 0; plane < (a.WideAmplitudes ? 2 : 1); ++plane) PutPlane(b, amplitude, 8 * plane);
  if (a.UsePhases) PutPlane(b, phase, 0);
  return b;
}

bool WriteWRSStream(const TYelkWRSAnalysis& a, TYelkStream& stream) {
  const std::vector<std::uint8_t> bytes = BuildWRSStream(a);
  // True only when Write reports the full byte count.
  return stream.Write(bytes.data(), std::int64_t(bytes.size())) == std::int64_t(bytes.size());
}

// The tracks are built in a local vector, so a parse failure returns before the record is touched.
bool ReadWRSStream(TYelkWRSAnalysis& a, const std::uint8_t* data, std::size_t size) {
  TWRSStream s;
  if (!ParseWRSStream(data, size, s)) return false;
  TYelkWRSSinusoidFrames tracks(s.Tracks.size());
  for (std::size_t t = 0; t < s.Tracks.size(); ++t) {
    tracks[t].resize(s.Tracks[t].size());
    for (std::size_t j = 0; j < s.Tracks[t].size(); ++j) {
      const TWRSPoint& p = s.Tracks[t][j];
      // The last frame field is set to 0.
      tracks[t][j] = {p.Amplitude, p.Frequency, p.Phase, 0};
    }
  }
  a.SampleRate = s.FrequencyReference;
  a.InputLength = s.SourceLength;
  a.FFTSize = s.WindowSize;
  a.Overlap = s.Overlap;
  a.PitchScale = s.PitchFactor;
  a.TimeScale = s.TimeFactor;
  a.UsePhases = (s.Flags & kWRSFlagPhases) != 0;
  a.WideAmplitudes = (s.Flags & kWRSFlagAmplitude16) != 0;
  a.Tracks = std::move(tracks);
  return true;
}

bool ReadWRSStream(TYelkWRSAnalysis& a, TYelkStream& stream) {
  const std::int64_t size = stream.GetSize();
  if (size < 0) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  stream.SetPosition(0);
  // The stream is rewound and read whole. The result is true only when the parse succeeds and the
  // read returned the full size.
  const bool copied = stream.Read(bytes.data(), size) == size;
  return ReadWRSStream(a, bytes.data(), bytes.size()) && copied;
}

}  // namespace morvandelisk
