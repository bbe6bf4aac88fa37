// Spectrum-masking resynthesis: noise shaped by the source's average band
// spectrum and by its amplitude envelope, reduced to the corners of its
// key-shape path.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/YelkFFT.h"
#include "editors/WaveEditorCore.h"
#include "platform/FloatControl.h"
#include "app/resynthesis/logic/WrsDialogLogic.h"

namespace morvandelisk {

namespace {

constexpr double kPi = 3.14159265358979323846;

// --- the corner finder ---------------------------------------------------------

double Distance(const TKeyShapePathPoint& a, const TKeyShapePathPoint& b) {
  // Only X and Y enter the distance; Z is ignored, so every length in the corner search is
  // measured in the X–Y plane.
  const double dx = double(b.X) - double(a.X), dy = double(b.Y) - double(a.Y);
  return std::sqrt(dx * dx + dy * dy);
}

// Interpolates all three coordinates, Z included; t = 0.5 gives the midpoint SubdividePath
// inserts, and other t values place ResamplePath's evenly spaced points.
TKeyShapePathPoint Lerp(const TKeyShapePathPoint& a, const TKeyShapePathPoint& b, double t) {
  return {float(a.X + (b.X - a.X) * t), float(a.Y + (b.Y - a.Y) * t), float(a.Z + (b.Z - a.Z) * t)};
}

// Puts a midpoint between each pair of neighbours, turning n points into 2n − 1, so three points
// become five; an empty or one-point path comes back unchanged.
TKeyShapePathPoints SubdividePath(const TKeyShapePathPoints& p) {
  TKeyShapePathPoints out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i > 0) out.push_back(Lerp(p[i - 1], p[i], 0.5));
    out.push_back(p[i]);
  }
  return out;
}

// Walks the path by arc length and emits a point each time exactly spacing has been covered,
// starting with the first point; the leftover past the last emitted point is dropped, so the last
// input point appears only when it falls on the grid. Example, spacing 1 over (0,0) to (2.5,0):
// points at x = 0, 1, 2, with 0.5 left over.
TKeyShapePathPoints ResamplePath(TKeyShapePathPoints points, double spacing) {
  TKeyShapePathPoints out;
  if (points.empty()) return out;
  out.push_back(points[0]);
  // A zero, negative or NaN spacing fails this test and leaves just the first point.
  if (!(spacing > 0)) return out;
  double walked = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double d = Distance(points[i - 1], points[i]);
    // Repeated points are skipped, since d is the divisor of the Lerp fraction below.
    if (d < 1e-8) continue;
    if (walked + d >= spacing) {
      const TKeyShapePathPoint q = Lerp(points[i - 1], points[i], (spacing - walked) / d);
      out.push_back(q);
      // The points are taken by value so q can be inserted; the loop reads size() each time, so
      // the next step measures from q to the same original point, and several points can fall on
      // one long segment.
      points.insert(points.begin() + std::ptrdiff_t(i), q);  // the rest of the walk starts at q
      walked = 0;
    } else {
      walked += d;
    }
  }
  return out;
}

// Shares the resampled path with its helpers: W[i] is the chord length around point i, small at a
// sharp bend, and D[i] is the largest Z step next to it. P is a reference, so the search must not
// outlive the path it was built on.
struct TCornerSearch {
  const TKeyShapePathPoints& P;
  std::vector<double> W, D;

  // Straight when chord over arc length between a and b exceeds threshold: legs 3 and 4 at a right
  // angle give 5 / 7 ≈ 0.71, not a line at 0.95. A zero-length stretch counts as not a line.
  bool IsLine(std::size_t a, std::size_t b, double threshold) const {
    double length = 0;
    for (std::size_t k = a; k < b; ++k) length += Distance(P[k], P[k + 1]);
    if (length <= 1e-8) return false;
    return Distance(P[a], P[b]) / length > threshold;
  }

  // The smallest straw of the middle half between two corners, or -1.
  std::ptrdiff_t HalfwayCorner(std::size_t a, std::size_t b) const {
    const std::size_t q = (b - a) / 4;
    std::ptrdiff_t best = -1;
    for (std::size_t i = a + q; i + q + 1 <= b && i < b - q; ++i) {
      if (best < 0 || W[i] < W[std::size_t(best)]) best = std::ptrdiff_t(i);
    }
    return best;
  }

  // Drops interior corners whose neighbours are joined by a near-straight stretch; the first and
  // last corners are never tested. The threshold falls from 0.985 in round 0 to 0.974 or 0.98 (gap
  // under 10 points or not) in round 1 and 0.95 in round 2, so later rounds remove more; a corner
  // with a Z step of 0.25 or more is kept.
  void RemoveCornersOnLines(std::vector<std::size_t>& c, int round) const {
    for (std::size_t i = 1; i + 1 < c.size();) {
      double threshold = round == 0 ? 0.985 : round == 2 ? 0.95 : (c[i + 1] - c[i - 1] < 10 ? 0.974 : 0.98);
      if (D[c[i]] < 0.25 && IsLine(c[i - 1], c[i + 1], threshold)) {
        // i is not advanced, so the next corner is now tested against the same left neighbour.
        c.erase(c.begin() + std::ptrdiff_t(i));
      } else {
        ++i;
      }
    }
  }

  // Neighbouring corners closer than 3 units collapse into the one with the smaller W, the later
  // one on a tie; i stays put, so a chain of close corners reduces to one.
  void MergeCloseCorners(std::vector<std::size_t>& c) const {
    for (std::size_t i = 0; i + 1 < c.size();) {
      if (Distance(P[c[i]], P[c[i + 1]]) < 3) {
        c[i] = W[c[i]] < W[c[i + 1]] ? c[i] : c[i + 1];
        c.erase(c.begin() + std::ptrdiff_t(i) + 1);
      } else {
        ++i;
      }
    }
  }
};

}  // namespace

// Resamples the path evenly, marks runs of short chords as corners, adds points with large Z
// steps, splits every segment that is not straight, then prunes corners on straight stretches and
// merges close ones. The points returned are resampled points, not input points.
TKeyShapePathPoints FindKeyShapeCorners(const TKeyShapePathPoints& points) {
  if (points.empty()) return {};
  float minX = points[0].X, maxX = minX, minY = points[0].Y, maxY = minY;
  for (const auto& p : points) {
    minX = std::min(minX, p.X), maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y), maxY = std::max(maxY, p.Y);
  }
  // Spacing is 1/40 of the bounding-box diagonal: a 300 by 400 box gives 500 and a spacing of
  // 12.5. If every point has the same X and Y, the spacing is 0 and only one point remains.
  const double diagonal = std::hypot(double(maxX) - minX, double(maxY) - minY);
  const TKeyShapePathPoints P = ResamplePath(points, diagonal / 40);
  const std::size_t n = P.size();
  TCornerSearch s{P, std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
  auto& W = s.W;
  auto& D = s.D;
  // Interior W spans three points on each side; near the ends, chords over 4 and 5 steps are
  // scaled by 1.5 and 1.2 to match a 6-step span. W[0] and W[n − 1] stay 0.
  for (std::size_t i = 3; i + 4 <= n; ++i) W[i] = Distance(P[i - 3], P[i + 3]);
  if (n > 4) {
    W[1] = 1.5 * Distance(P[0], P[4]);
    W[n - 2] = 1.5 * Distance(P[n - 1], P[n - 5]);
  }
  if (n > 5) {
    W[2] = 1.2 * Distance(P[0], P[5]);
    W[n - 3] = 1.2 * Distance(P[n - 1], P[n - 6]);
  }
  if (n >= 2) {
    // D[0] and D[n − 1] are one-sided; the interior loop stops at n − 5, so the entries just
    // before the last keep 0.
    D[0] = std::fabs(double(P[1].Z) - P[0].Z);
    for (std::size_t i = 1; i + 5 <= n; ++i) {
      D[i] = std::max(std::fabs(double(P[i].Z) - P[i - 1].Z), std::fabs(double(P[i + 1].Z) - P[i].Z));
    }
    D[n - 1] = std::fabs(double(P[n - 1].Z) - P[n - 2].Z);
  }

  double mean = 0;
  for (double w : W) mean += w;
  // The mean includes the zero entries, and the cut is 0.95 of it: a mean of 10 puts the cut at
  // 9.5.
  const double threshold = 0.95 * (mean / double(n));
  std::vector<std::size_t> c{0};
  // Each run of W values below the cut yields one corner at its smallest W, and i skips to the
  // run's end: W[5..8] = 8, 6, 7, 9 under a cut of 9.5 gives corner 6.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (W[i] < threshold) {
      std::size_t best = i;
      std::size_t j = i;
      for (; j + 1 < n && W[j] < threshold; ++j) {
        if (W[j] < W[best]) best = j;
      }
      c.push_back(best);
      i = j;
    }
  }
  // Both ends are always corners; for a one-point path c holds 0 twice until MergeCloseCorners
  // joins them at distance 0.
  c.push_back(n - 1);

  bool appended = false;
  for (std::size_t i = 0; i < n; ++i) {
    // A Z step above 0.25 forces a corner.
    if (D[i] > 0.25 && std::find(c.begin(), c.end(), i) == c.end()) {
      c.push_back(i);
      appended = true;
    }
  }
  // The segment loop below needs c ascending, and appended indices can be out of order.
  if (appended) std::sort(c.begin(), c.end());

  // Repeats until a pass inserts nothing. A corner inserted at position i is checked again at i +
  // 1 against b in the same pass, so a bent segment keeps splitting until its parts are straight
  // or one step long.
  for (bool inserted = true; inserted;) {
    inserted = false;
    for (std::size_t i = 1; i < c.size(); ++i) {
      const std::size_t a = c[i - 1], b = c[i];
      if (s.IsLine(a, b, 0.95)) continue;
      const std::ptrdiff_t m = s.HalfwayCorner(a, b);
      if (m > std::ptrdiff_t(a) && m < std::ptrdiff_t(b)) {
        c.insert(c.begin() + std::ptrdiff_t(i), std::size_t(m));
        inserted = true;
      }
    }
  }
  for (int round = 0; round < 3; ++round) s.RemoveCornersOnLines(c, round);
  s.MergeCloseCorners(c);

  TKeyShapePathPoints corners;
  corners.reserve(c.size());
  for (std::size_t i : c) corners.push_back(P[i]);
  return corners;
}

// Replaces the path's points with its corners, each with Z set to 0, and sets Count to their
// number.
void SimplifyKeyShapePath(TKeyShapePath& path) {
  // Double precision, round to nearest, every exception masked; the
  // caller's control word comes back at the end of the scope.
  platform::ScopedX87ControlWord controlWord(0x027F);
  // A negative Count reads as 0, and a Count beyond the stored points is cut to their number.
  const std::size_t count = std::min<std::size_t>(std::size_t(std::max(path.Count, 0)), path.Points.size());
  // Two points or fewer stay as they are apart from Z; points past count are left alone.
  if (count <= 2) {
    for (std::size_t i = 0; i < count; ++i) path.Points[i].Z = 0;
    return;
  }
  TKeyShapePathPoints points(path.Points.begin(), path.Points.begin() + std::ptrdiff_t(count));
  while (points.size() <= 3) points = SubdividePath(points);
  TKeyShapePathPoints corners = FindKeyShapeCorners(points);
  for (auto& p : corners) p.Z = 0;
  path.Points = std::move(corners);
  path.Count = std::int32_t(path.Points.size());
}

// --- spectrum masking ------------------------------------------------------------

namespace {

// What the two transforms and their arrays take: the transform's tables and
// work array, its input and its output, all extended.
std::uint64_t MaskingTransformBytes(std::uint64_t size) { return size * (4 * sizeof(TExtended) + 4); }

}  // namespace

// Builds a noise sample shaped by the source. The band means of one forward transform of the
// source's start are quantized to 256 levels and set the magnitudes of a random-phase spectrum
// whose inverse gives the noise. A smoothed amplitude envelope, reduced to its corners, then
// scales that noise sample by sample. The result is centred, scaled to Volume and stored with the
// source's loops and speech data, and the envelope is stored as levels.
bool TWRSDialogLogic::SpectrumMaskingResynthesis() {
  const TWRSMaskingSettings& m = Settings.Masking;
  const TSample& source = SourceSample;
  const std::int32_t rate = source.SampleRate;
  const std::int32_t in = SpectrumMaskingFFTSize(m.InputFFTSize);
  const std::int32_t out = SpectrumMaskingFFTSize(m.OutputFFTSize);
  // The settings the computation would divide by zero with, and sizes whose
  // memory no machine has, are refused before anything changes.
  if (!source.Data || source.Length <= 0) throw EWRSRefused("The source sample is empty: there is nothing to mask.");
  if (rate < 2) throw EWRSRefused("The sample rate of the source must be at least 2 Hz for spectrum masking.");
  if (in < 512) throw EWRSRefused("The input FFT size must be at least 512 for spectrum masking.");
  // The estimate adds 64 bytes per source sample to the larger transform's needs, computed in
  // 64-bit arithmetic.
  if (MaskingTransformBytes(std::uint64_t(std::max(in, out))) + std::uint64_t(source.Length) * 64 > kWRSMemoryBudget) {
    throw EWRSRefused("The input or output FFT size needs more memory than this resynthesis may take: lower it.");
  }

  // Band envelope of the source.
  double E[256];
  {
    TYelkFFT fft(in);
    std::vector<TExtended> signal(static_cast<std::size_t>(in), 0.0L), spectrum(static_cast<std::size_t>(in));
    // Only the first in samples are transformed; a shorter source is zero-padded.
    const std::int32_t used = std::min(in, source.Length);
    for (std::int32_t i = 0; i < used; ++i) signal[std::size_t(i)] = source.Data[i];
    fft.Forward(spectrum.data(), signal.data());
    // Real parts sit in the first half of the spectrum and imaginary parts in the second. With
    // band bins per band, 256 bands cover the first half: in = 4096 gives 8 bins each, 2048 in
    // all.
    const std::int32_t half = in / 2, band = in / 512;
    for (int b = 0; b < 256; ++b) {
      TExtended sum = 0;
      for (std::int32_t k = b * band; k < b * band + band; ++k) {
        const TExtended re = spectrum[std::size_t(k)], im = spectrum[std::size_t(half + k)];
        sum += std::sqrt(re * re + im * im);
      }
      E[b] = double(sum / band);
    }
  }
  // An infinite source value leaves infinite or undefined band means, which
  // no level scale can follow.
  if (!std::all_of(E, E + 256, [](double e) { return std::isfinite(e); })) {
    throw EWRSRefused(
        "The source sample holds values that are not finite numbers: spectrum masking cannot follow them.");
  }
  const double lo = *std::min_element(E, E + 256), hi = *std::max_element(E, E + 256);
  if (!(hi - lo > 0)) {
    throw EWRSRefused("The source's band means are all equal (silence?): spectrum masking needs a spectrum to follow.");
  }
  // Q maps each band mean onto 0..255 between the lowest and highest: lo = 2, hi = 12, E = 7 gives
  // 127.5, rounded to 128.
  std::uint8_t Q[256];
  for (int b = 0; b < 256; ++b)
    Q[b] = std::uint8_t(std::clamp(std::nearbyint((E[b] - lo) * 255.0 / (hi - lo)), 0.0, 255.0));

  // Noise spectrum, band limits, random phases, inverse transform.
  std::vector<TExtended> noise(static_cast<std::size_t>(out));
  {
    const std::int32_t half = out / 2;
    // step maps the output's half bins onto the 256 bands, and V turns a level back into a band
    // mean. With out = 1024, step is 0.5, so bin 3 reads band position 1.5.
    const double step = 256.0 / half, scale = (hi - lo) / 255.0;
    TNoiseRandomState random;
    std::vector<double> S(static_cast<std::size_t>(half));
    auto V = [&](std::int64_t n) { return Q[std::size_t(n & 255)] * scale + lo; };
    for (std::int32_t k = 0; k < half; ++k) {
      const double p = k * step;
      const double whole = std::trunc(p), f = p - whole;
      // p stays below 256, so i is the whole band index 0..255.
      const std::int64_t i = ((std::int64_t(whole) % out) + out) % out;
      const double y1 = V(i);
      const double y0 = i > 0 ? V(i - 1) : y1;
      const double y2 = i + 1 < 256 ? V(i + 1) : y1;
      const double y3 = i + 2 < 256 ? V(i + 2) : y2;
      // A Catmull-Rom cubic through the four neighbouring band means, repeating the end values at
      // the first and last band; at f = 0 it gives y1 exactly.
      const double c1 = 0.5 * (y2 - y0), c2 = y0 - 2.5 * y1 + 2 * y2 - 0.5 * y3, c3 = 0.5 * (y3 - y0) + 1.5 * (y1 - y2);
      // With FFTNoise set, each bin's magnitude is also multiplied by a NoiseRandom draw.
      const double g = m.FFTNoise ? double(NoiseRandom(random)) : 1.0;
      S[std::size_t(k)] = g * ((((c3 * f + c2) * f + c1) * f) + y1);
    }
    const std::int64_t nyquist = rate / 2;
    // Converts hertz to a bin, rounded, since rate/4 is about half the divisor nyquist. Rate 44100
    // and out 1024 give half 512, so 1000 Hz maps to (512000 + 11025) / 22050 = 23.
    auto bin = [&](std::int64_t hz) { return std::clamp<std::int64_t>((half * hz + rate / 4) / nyquist, 0, half); };
    const std::int64_t lowBin = bin(m.MinHz), highBin = bin(m.MaxHz);
    // Bins outside MinHz..MaxHz are silenced; both limit bins stay in the pass band.
    for (std::int64_t k = 0; k < half; ++k) {
      if (k < lowBin || k > highBin) S[std::size_t(k)] = 0;
    }
    std::vector<TExtended> spectrum(static_cast<std::size_t>(out), 0.0L);
    for (std::int32_t k = 0; k < half; ++k) {
      // Each bin gets a phase of π times a NoiseRandom draw; sine and cosine keep the bin's
      // magnitude S while the phase changes.
      const double phi = kPi * double(NoiseRandom(random));
      spectrum[std::size_t(half + k)] = S[std::size_t(k)] * std::cos(phi);
      spectrum[std::size_t(k)] = S[std::size_t(k)] * std::sin(phi);
    }
    TYelkFFT fft(out);
    fft.Inverse(spectrum.data(), noise.data());
  }

  // The amplitude envelope as a key-shape path of one point per frame.
  const std::int32_t length = source.Length;
  const float* x = source.Data;
  // The envelope starts at the largest sample of the first 2 ms, at least 4 samples and at most
  // the whole source: 88 samples at 44100 Hz.
  std::int32_t first = std::min<std::int32_t>(std::int32_t(std::int64_t(rate) * 2 / 1000), length);
  first = std::min(std::max(first, 4), length);
  double e = x[0];
  for (std::int32_t i = 1; i < first; ++i) e = std::max(e, double(x[i]));
  // A one-pole follower with a 1 ms time constant: at 44100 Hz, c ≈ 0.0224.
  const double c = 1.0 - std::exp(-1.0 / (rate * 0.001));
  TKeyShapePath path;
  path.Points.resize(std::size_t(length));
  path.Count = length;
  for (std::int32_t i = 0; i < length; ++i) {
    // Point i holds the envelope before sample i is added. Y is scaled by 16, so amplitude weighs
    // more than time in the corner finder's X–Y distances, and it is divided out again below.
    path.Points[std::size_t(i)] = {float(i), float(16 * e), float(i)};
    e += (std::fabs(double(x[i])) - e) * c;
  }
  SimplifyKeyShapePath(path);
  const TKeyShapePathPoints& K = path.Points;

  std::vector<float> result(static_cast<std::size_t>(length));
  std::vector<std::vector<TEnvelopePoint>> envelopes(1);
  envelopes[0].resize(std::size_t(length));
  std::size_t corner = 0;
  for (std::int32_t j = 0; j < length; ++j) {
    while (corner + 1 < K.size() && K[corner].X < j) ++corner;
    const double x1 = K[corner].X, y1 = K[corner].Y / 16.0;
    const double x0 = corner > 0 ? K[corner - 1].X : x1 - 1, y0 = corner > 0 ? K[corner - 1].Y / 16.0 : y1;
    // Linear between the previous corner and this one; before the first corner or past the last,
    // the nearest value is held.
    const double v = j <= x0 ? y0 : j >= x1 ? y1 : y0 + (y1 - y0) * (j - x0) / (x1 - x0);
    // The envelope level is 0.5·v + 0.5, so v = 0 gives 0.5 and v = 1 gives 1.
    const float level = float(0.5 * v + 0.5);
    envelopes[0][std::size_t(j)] = {j, j, level, level, 1.0f, 1.0f};
    // For a power-of-two out, j & (out − 1) repeats the noise every out samples.
    result[std::size_t(j)] = float(noise[std::size_t(j & (out - 1))] * v);
  }

  double mean = 0;
  for (float r : result) mean += r;
  mean /= length;
  const auto [lowest, highest] = std::minmax_element(result.begin(), result.end());
  const double peak = std::max(std::fabs(*highest - mean), std::fabs(*lowest - mean));
  // The largest distance from the mean is scaled to Volume: mean 0.1 with extremes −0.3 and 0.5
  // gives peak 0.4, so Volume 0.8 means gain 2. A result with peak under 1e-8 becomes all zeros.
  const double gain = peak >= 1e-8 ? m.Volume / peak : 0.0;
  for (float& r : result) r = float((r - mean) * gain);

  TSample sample;
  ClearSample(sample);
  sample.SampleRate = source.SampleRate;
  sample.LoopMode = source.LoopMode;
  sample.LoopStart = source.LoopStart;
  sample.LoopEnd = source.LoopEnd;
  sample.SustainLoopMode = source.SustainLoopMode;
  sample.SustainLoopStart = source.SustainLoopStart;
  sample.SustainLoopEnd = source.SustainLoopEnd;
  sample.SpeechTimeData = source.SpeechTimeData;
  sample.SpeechText = source.SpeechText;
  // The data block is taken with malloc and filled from result; a failure is reported as
  // std::bad_alloc.
  sample.Data = static_cast<float*>(std::malloc(result.size() * sizeof(float)));
  if (!sample.Data) throw std::bad_alloc();
  std::memcpy(sample.Data, result.data(), result.size() * sizeof(float));
  sample.Length = length;

  // Every refusal and exception comes before this point, so a failed run leaves the previous
  // result in place.
  ResultSample = std::move(sample);
  ResultEnvelopes = std::move(envelopes);
  // The stream described the sinusoidal result; accepting the masking result
  // with it would store another sound than the one heard.
  WRSStream.clear();
  SizeReport.clear();
  return true;
}

}  // namespace morvandelisk
