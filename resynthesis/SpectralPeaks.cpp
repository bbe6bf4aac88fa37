#include "resynthesis/SpectralPeaks.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "audio/YelkFFT.h"

namespace morvandelisk {

namespace {
constexpr long double kPi = 3.14159265358979323846264338327950288L;
constexpr double kHammingA0 = 0.53836, kHammingA1 = 0.46164;

// The sum of e^(i 2 pi nu n / size) over n = 0 .. size - 1, nu in bins.
std::complex<double> ExponentialSum(double nu, std::int32_t size) {
  const double nearest = std::nearbyint(nu);
  if (std::fabs(nu - nearest) < 1e-12) {
    return std::fmod(nearest, double(size)) == 0 ? std::complex<double>(size, 0) : std::complex<double>(0, 0);
  }
  const double turn = 2 * double(kPi) * nu;
  return (1.0 - std::polar(1.0, turn)) / (1.0 - std::polar(1.0, turn / size));
}

// The magnitude of the Hamming-windowed transform, at a bin `nu` bins from a
// unit complex tone.
double HammingResponse(double nu, std::int32_t size) {
  return std::abs(kHammingA0 * ExponentialSum(nu, size) -
                  0.5 * kHammingA1 * (ExponentialSum(nu + 1, size) + ExponentialSum(nu - 1, size)));
}

// How far the right neighbour outweighs the left one, relative to the peak
// bin, for a tone `offset` bins right of the peak bin: rises with the offset.
double NeighbourBalance(double offset, std::int32_t size) {
  return (HammingResponse(offset - 1, size) - HammingResponse(offset + 1, size)) / HammingResponse(offset, size);
}

// The offset of a steady tone from its peak bin whose window response gives
// the three magnitudes (left, peak, right).
double ToneOffset(double left, double peak, double right, std::int32_t size) {
  const double balance = (right - left) / peak;
  double lo = -1, hi = 1;
  for (int k = 0; k < 48; ++k) {
    const double mid = 0.5 * (lo + hi);
    (NeighbourBalance(mid, size) < balance ? lo : hi) = mid;
  }
  return std::clamp(0.5 * (lo + hi), -0.5, 0.5);
}

double WrapToPi(double phase) {
  phase = std::fmod(phase + double(kPi), 2 * double(kPi));
  if (phase < 0) phase += 2 * double(kPi);
  return phase - double(kPi);
}
}  // namespace

std::int32_t AnalysisStartShift(std::int32_t fftSize, std::int32_t hop) { return hop - 1 - fftSize / 2; }

std::unique_ptr<TYelkWRSAnalysis> WRSCreate() { return std::make_unique<TYelkWRSAnalysis>(); }

void WRSDestroy(std::unique_ptr<TYelkWRSAnalysis>& analysis) { analysis.reset(); }

void WRSApplySettings(TYelkWRSAnalysis& a, const TWRSSettings& s, std::int32_t sampleRate, bool lastPass) {
  a.FFTSize = s.FFTSize;
  a.Overlap = s.Parts;
  a.SampleRate = sampleRate;
  a.BinCount = s.FFTSize / 2;
  a.PeakThreshold = 0.001 * s.PeakThreshold;
  a.BinWidth = a.BinCount > 0 ? double(sampleRate) / (2.0 * a.BinCount) : 0;
  a.FrequencyInterval = s.FreqInterval;
  a.MaxPeaks = s.NumPeaks;
  a.MaxTracks = s.NumTracks;
  a.MinTrackLength = s.MinLen;
  a.GapLength = s.GapLen;
  a.MinFrequency = s.MinHz;
  a.MaxFrequency = s.MaxHz;
  a.GapFrequencyInterval = s.GapFreqInterval;
  a.KillBeforeGap = s.KillBeforeGap;
  a.PitchScale = lastPass ? float(0.01 * s.PitchScale) : 1.0f;
  a.TimeScale = lastPass ? float(0.01 * s.TimeScale) : 1.0f;
}

void BuildHammingWindow(std::vector<long double>& window) {
  const std::size_t n = window.size();
  for (std::size_t i = 0; i < n; ++i) {
    window[i] = 0.53836L - 0.46164L * std::cos(2 * kPi * (long double)i / (long double)n);
  }
}

std::int64_t STFTFrameCount(std::int64_t length, std::int32_t fftSize, std::int32_t hop, std::int32_t edgeFrames) {
  // Formed in 64 bits: long signals overflow the product in 32.
  std::int64_t l = length * fftSize / hop;
  if (l % fftSize != 0) l += fftSize - l % fftSize;
  l += 2 * std::int64_t(edgeFrames) * fftSize;
  return l / fftSize;
}

struct TSTFTFrames::Impl {
  const std::vector<long double>& signal;
  std::int32_t fftSize, hop, edgeFrames, startShift;
  std::int64_t computed;  // frames the transform loop reaches; later ones stay 0
  TYelkFFT fft;
  std::vector<long double> window, time, spectrum;
  Impl(const std::vector<long double>& s, std::int32_t n, std::int32_t h, std::int32_t e, std::int32_t shift)
      : signal(s),
        fftSize(n),
        hop(h),
        edgeFrames(e),
        startShift(shift),
        fft(n),
        window(std::size_t(n)),
        time(std::size_t(n)),
        spectrum(std::size_t(n)) {
    BuildHammingWindow(window);
    const std::int64_t span = std::int64_t(s.size()) + 2 * std::int64_t(e) * h;
    computed = (span + h - 1) / h;
  }
};

TSTFTFrames::TSTFTFrames(const std::vector<long double>& signal, std::int32_t fftSize, std::int32_t hop,
                         std::int32_t edgeFrames, std::int32_t startShift)
    : impl_(std::make_unique<Impl>(signal, fftSize, hop, edgeFrames, startShift)),
      frames_(STFTFrameCount(std::int64_t(signal.size()), fftSize, hop, edgeFrames)) {}

TSTFTFrames::~TSTFTFrames() = default;

void TSTFTFrames::Spectrum(std::int64_t frame, long double* spectrum) {
  Impl& m = *impl_;
  if (frame >= m.computed) {
    std::fill(spectrum, spectrum + m.fftSize, 0.0L);
    return;
  }
  const std::int64_t position = (frame - m.edgeFrames) * m.hop + m.startShift;
  const std::int64_t length = std::int64_t(m.signal.size());
  for (std::int32_t j = 0; j < m.fftSize; ++j) {
    const std::int64_t at = position + j;
    m.time[std::size_t(j)] = (at >= 0 && at < length) ? m.window[std::size_t(j)] * m.signal[std::size_t(at)] : 0.0L;
  }
  m.fft.Forward(spectrum, m.time.data());
}

void TSTFTFrames::FrameBins(std::int64_t frame, TYelkWRSFrameBins& bins) {
  Impl& m = *impl_;
  Spectrum(frame, m.spectrum.data());
  const std::int32_t binCount = m.fftSize / 2;
  bins.resize(std::size_t(binCount));
  for (std::int32_t k = 0; k < binCount; ++k) {
    // For bin 0 the value read as the imaginary part is the Nyquist bin's
    // real part; the peak picker never looks at bin 0.
    const long double re = m.spectrum[std::size_t(k)];
    const long double im = m.spectrum[std::size_t(k + binCount)];
    bins[std::size_t(k)].Phase = float(std::atan2(-im, re));
    bins[std::size_t(k)].Magnitude = float(std::sqrt(re * re + im * im));
  }
}

void ComputeSTFT(const std::vector<long double>& signal, std::vector<long double>& output, std::int32_t fftSize,
                 std::int32_t hop, std::int32_t edgeFrames) {
  TSTFTFrames frames(signal, fftSize, hop, edgeFrames);
  output.assign(std::size_t(frames.FrameCount() * fftSize), 0.0L);
  for (std::int64_t f = 0; f < frames.FrameCount(); ++f) {
    frames.Spectrum(f, output.data() + f * fftSize);
  }
}

double AmplitudeToDecibel(double x) { return x < 1e-5 ? 0.0 : 20 * std::log10(x * 100000); }

double DecibelToAmplitude(double d) { return d < 1e-5 ? 0.0 : std::pow(10.0, d / 20) * 1e-5; }

void InsertPeakByMagnitude(TYelkWRSPeakList& list, TYelkWRSPeak* peak) {
  auto at =
      std::find_if(list.begin(), list.end(), [&](const TYelkWRSPeak* p) { return !(p->Magnitude > peak->Magnitude); });
  list.insert(at, peak);
}

void SortPeakList(TYelkWRSPeakList& list, bool byFrequency) {
  if (byFrequency) {
    std::stable_sort(list.begin(), list.end(),
                     [](const TYelkWRSPeak* a, const TYelkWRSPeak* b) { return a->Frequency < b->Frequency; });
  } else {
    // A merge sort that takes the right run on equal keys leaves equal
    // magnitudes reversed: a stable sort of the reversed list is the same.
    std::reverse(list.begin(), list.end());
    std::stable_sort(list.begin(), list.end(),
                     [](const TYelkWRSPeak* a, const TYelkWRSPeak* b) { return a->Magnitude > b->Magnitude; });
  }
}

void FreePeakList(TYelkWRSPeakList& list) { TYelkWRSPeakList().swap(list); }

TYelkWRSPeakList PickPeaks(TYelkWRSAnalysis& a, const TYelkWRSFrameBins& bins) {
  std::vector<TYelkWRSPeak> found;
  TYelkWRSPeakList order;
  const std::int32_t last = std::min<std::int32_t>(a.BinCount, std::int32_t(bins.size())) - 2;
  found.reserve(std::size_t(std::max(0, last)));
  for (std::int32_t i = 1; i <= last; ++i) {
    const double pa = bins[std::size_t(i - 1)].Magnitude, pb = bins[std::size_t(i)].Magnitude,
                 pc = bins[std::size_t(i + 1)].Magnitude;
    if (!(pb > pa && pb > pc && pb >= a.PeakThreshold)) continue;
    const double p = 0.5 * (pa - pc) / (pa - 2 * pb + pc);
    TYelkWRSPeak peak;
    peak.Magnitude = float(pb - 0.25 * (pa - pc) * p);
    peak.Frequency = float((i + p) * a.BinWidth);
    // A peak left of the bin takes its phase between the bin and its left
    // neighbour, where it lies.
    const double phase0 = bins[std::size_t(i)].Phase;
    if (p >= 0) {
      peak.Phase = float(phase0 + p * (bins[std::size_t(i + 1)].Phase - phase0));
    } else {
      const double left = bins[std::size_t(i - 1)].Phase;
      peak.Phase = float(left + (1 + p) * (phase0 - left));
    }
    peak.Bin = i;
    const double f = double(peak.Frequency);
    if (a.MinFrequency <= f && f <= a.MaxFrequency) found.push_back(peak);
  }
  for (TYelkWRSPeak& p : found) InsertPeakByMagnitude(order, &p);
  if (order.size() > std::size_t(std::max(a.MaxPeaks, 0))) {
    SortPeakList(order, false);
    order.resize(std::size_t(std::max(a.MaxPeaks, 0)));
  }
  TYelkWRSPeakList result;
  result.reserve(order.size());
  const std::int32_t size = 2 * a.BinCount;
  for (TYelkWRSPeak* p : order) {
    // The kept peaks, from the window's response (see the header).
    const std::size_t i = std::size_t(p->Bin);
    const double offset =
        ToneOffset(bins[i - 1].Magnitude, bins[i].Magnitude, bins[i + 1].Magnitude, size);
    p->Frequency = float((double(i) + offset) * a.BinWidth);
    // The synthesis plays a magnitude M as a sine of amplitude M x 4 /
    // FFTSize, fixed in every stored stream; a tone of amplitude A peaks at
    // A x 0.53836 x FFTSize / 2, so the peak is stored divided by 2 x 0.53836
    // (it played 0.64 dB loud).
    p->Magnitude = float(bins[i].Magnitude * HammingResponse(0, size) / HammingResponse(offset, size) /
                         (2 * kHammingA0));
    // The window is symmetric about its centre sample: there the tone's
    // phase is the bin's (stored as atan2(-Im, Re)), turned by half a turn
    // per bin and a quarter turn from the transform's cosine to the
    // synthesis' sine.
    p->Phase = float(WrapToPi(double(bins[i].Phase) + double(kPi) * (0.5 + double(i))));
    a.PeakPool.push_back(*p);
    result.push_back(&a.PeakPool.back());
  }
  SortPeakList(result, true);
  return result;
}

}  // namespace morvandelisk
