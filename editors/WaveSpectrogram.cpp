/*
 * Turns a sample into columns of spectral power and maps them to colours for display.
 * BuildSpectrogram fills one flat array of columns, ColumnLookup reads between columns through
 * CubicInterpolate, PowerToIntensity turns a power into a 0..255 index, and BuildColorRamp fills
 * the palette that index selects from. The functions share no state: the caller owns the column
 * vector and the ramp.
 */
#include "editors/WaveSpectrogram.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/YelkFFT.h"
#include "editors/WaveEditorMath.h"

namespace morvandelisk {

void BuildSpectrogram(const float* input, std::int64_t length, std::vector<double>& output, std::int32_t hop,
                      std::int32_t size) {
  output.clear();
  // Bad input leaves the output empty, and ColumnLookup then sees zero columns and returns zeros.
  if (length <= 0 || hop <= 0 || size < 4) return;
  const std::int32_t half = size / 2;
  TYelkFFT fft(size);
  std::unique_ptr<TExtended[]> window(new TExtended[std::size_t(size)]);
  std::unique_ptr<TExtended[]> signal(new TExtended[std::size_t(size)]);
  std::unique_ptr<TExtended[]> spectrum(new TExtended[std::size_t(size)]);
  const TExtended pi = 3.14159265358979323846264338327950288L;
  // Hamming window, computed once and reused by every pass of every column.
  for (std::int32_t i = 0; i < size; ++i) window[i] = 0.54L - 0.46L * std::cos(2 * pi * i / size);

  // Example: length 10000, hop 1024 and size 4096 give values 40000 and columns (40000 + 4095) /
  // 4096 = 10. Their hop starts are 0, 1024, ... 9216, all below the length; the p < length test
  // stops any column whose start would lie past the input.
  const std::int64_t values = std::int64_t(size) * length / hop;
  const std::int64_t columns = (values + size - 1) / size;
  output.assign(std::size_t(columns * half), 0.0);
  std::int64_t p = 0;
  for (std::int64_t c = 0; c < columns && p < length; ++c, p += hop) {
    double* column = output.data() + c * half;
    // Two windows, one at p and one half a window later, add their powers into the same column,
    // and the halving below turns the sum into their mean. Samples past the end of the input are
    // read as zero.
    for (int pass = 0; pass < 2; ++pass) {
      const std::int64_t s = p + pass * half;
      for (std::int32_t i = 0; i < size; ++i) signal[i] = s + i < length ? window[i] * TExtended(input[s + i]) : 0;
      fft.Forward(spectrum.get(), signal.get());
      // Bin 0 takes only its single entry; each bin 1 to half - 1 adds the squares of the entries
      // i and half + i.
      column[0] += double(spectrum[0] * spectrum[0]);
      for (std::int32_t i = 1; i < half; ++i)
        column[i] += double(spectrum[i] * spectrum[i] + spectrum[half + i] * spectrum[half + i]);
    }
    for (std::int32_t i = 0; i < half; ++i) column[i] *= 0.5;
  }
}

// a is narrowed to float. At t = 0 the result is y1 and at t = 1 it is y2, so the curve passes
// through the two middle points.
double CubicInterpolate(float t, double y0, double y1, double y2, double y3) {
  const float a = float(y3 - y2 - y0 + y1);
  const float t2 = t * t;
  return double(a) * t * t2 + (y0 - y1 - a) * t2 + (y2 - y0) * t + y1;
}

void ColumnLookup(const std::vector<double>& spectrogram, std::int32_t c, double frac, float* result) {
  const std::int64_t columns = std::int64_t(spectrogram.size()) / kSpectrogramBins;
  if (c < 0 || c >= columns) {
    std::fill(result, result + kSpectrogramBins, 0.0f);
    return;
  }
  // Neighbours clamp at the ends: i0 steps back only from c = 2 on, and i2 and i3 stop at the last
  // column, where t becomes 1 and the lookup returns that column itself. Example: with 10 columns,
  // c = 3 and frac 0.25 give i0..i3 = 2, 3, 4, 5 and t = 0.25.
  const std::int64_t i1 = c;
  const std::int64_t i2 = c + 1 < columns ? c + 1 : c;
  const std::int64_t i0 = c - 1 > 0 ? c - 1 : c;
  const std::int64_t i3 = c + 2 < columns ? c + 2 : i2;
  const float t = i1 != i2 ? float((c + frac - double(i1)) / double(i2 - i1)) : 1.0f;
  const double* y0 = spectrogram.data() + i0 * kSpectrogramBins;
  const double* y1 = spectrogram.data() + i1 * kSpectrogramBins;
  const double* y2 = spectrogram.data() + i2 * kSpectrogramBins;
  const double* y3 = spectrogram.data() + i3 * kSpectrogramBins;
  for (std::int32_t k = 0; k < kSpectrogramBins; ++k)
    result[k] = float(CubicInterpolate(t, y0[k], y1[k], y2[k], y3[k]));
}

std::uint8_t PowerToIntensity(double power) {
  // Powers of 1e-6 and below, and NaN, give 0 at once. Example: a power of 0.01 is -20 dB, so v =
  // 0.5 and the intensity is 128.
  if (!(power > 0.000001)) return 0;
  double v = (10 * std::log10(power) + 40) / 40;
  if (v < 0) v = 0;
  if (v * 256 >= 255) return 255;  // also for an infinite power
  return std::uint8_t(ClampInt(RoundToInt(v * 256), 0, 255));
}

void BuildColorRamp(std::uint32_t (&ramp)[256]) {
  static constexpr int kKeys[5][3] = {{0, 0, 0}, {76, 152, 255}, {230, 25, 230}, {255, 0, 0}, {255, 255, 255}};
  for (int i = 0; i < 256; ++i) {
    // x runs from 0 to 4 across the five keys. k is the key below x and f the fraction toward the
    // next key; only i = 255 reaches x = 4, where k1 stays 4 and f stays 0. Channels are shifted
    // in R first, giving 0xRRGGBB.
    const double x = 4.0 * i / 255.0;
    const int k = TruncToInt(x);
    int k1 = 4;
    double f = 0;
    if (k + 1 < 5) {
      k1 = k + 1;
      f = x - k;
    }
    std::uint32_t entry = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const float blend = float((1 - f) * kKeys[k][ch] + f * kKeys[k1][ch]);
      entry = entry << 8 | std::uint32_t(ClampInt(TruncToInt(blend), 0, 255));
    }
    ramp[i] = entry;
  }
}

}  // namespace morvandelisk
