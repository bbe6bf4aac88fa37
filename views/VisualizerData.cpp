/*
 * Turns one paint's raw samples into the values the visualizer renderers draw. Spectrum frames
 * pass through SpectrumInput (deinterleaved, flushed, windowed), then a transform done elsewhere,
 * then UpdateSpectrumDisplay, which takes per-bin decibel levels and resamples them onto
 * log-spaced columns. Columns and meter holds fall by the factor DisplayDecay derives from the
 * frame time; the other functions flush, clamp or copy blocks.
 */
#include "views/VisualizerData.h"

#include "audio/Audio.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace morvandelisk {

TSpectrumRange SpectrumHzRange(double minHz, double maxHz) {
  auto clampHz = [](double hz) { return std::clamp(hz, kSpectrumBinHz, 22050.0); };
  // Only a collapsed or reversed range is widened and clamped, e.g. 1000 and 1000 give about 978.5
  // to 1021.5; an ordered range returns unclamped.
  if (!(minHz < maxHz)) {
    const double low = std::min(minHz, maxHz), high = std::max(minHz, maxHz);
    return {clampHz(low - kSpectrumBinHz), clampHz(high + kSpectrumBinHz)};
  }
  return {minHz, maxHz};
}

float DisplayDecay(double deltaTime) {
  // A non-finite step counts as 0, so nothing falls; e.g. dt 0.1 gives e^-1, about 0.37.
  const double dt = std::isfinite(deltaTime) ? std::clamp(deltaTime, 0.0, 1.0) : 0.0;
  return static_cast<float>(std::exp(-10.0 * dt));
}

void SpectrumInput(const float* monitorFrames, int channel, const long double* window,
                   std::array<long double, kMonitorFrames>& input) {
  for (int k = 0; k < kMonitorFrames; ++k)
    input[k] = static_cast<long double>(FlushDenormal(monitorFrames[2 * k + channel])) * window[k];
}

void UpdateSpectrumDisplay(const std::array<long double, kMonitorFrames>& spectrum, double mindB, double maxdB,
                           TSpectrumRange range, float decay, float* levels, float* display) {
  const double span = maxdB - mindB;
  for (int i = 0; i < kSpectrumBins; ++i) {
    // Bin 0 has no imaginary part; its slot holds the real part of the
    // Nyquist bin.
    const long double re = spectrum[i];
    const long double im = i == 0 ? 0.0L : spectrum[kSpectrumBins + i];
    const float power = static_cast<float>(re * re + im * im);
    const float a = FastSqrt(std::isfinite(power) ? power : 0.0f);
    float level = 0.0f;
    // Maps decibels so mindB is 0 and maxdB is 1: with -60 to 0 dB, amplitude 0.001 gives 0 and
    // amplitude 1 gives 1. Silent bins and a zero span stay at 0.
    if (a >= 1e-12f && span != 0.0) level = static_cast<float>((20.0 * std::log10(double(a)) - mindB) / span);
    levels[i] = std::isfinite(level) ? level : 0.0f;
  }
  const double lowLog = std::log10(range.MinHz), highLog = std::log10(range.MaxHz);
  const double scale = 1.0 / (highLog - lowLog);
  // As x goes from 0 to 1, x/scale + lowLog runs linearly from log10 MinHz to log10 MaxHz, spacing
  // the columns evenly in log frequency; NaN becomes 0 and overshoot becomes the last bin.
  auto binPosition = [&](double x) {
    double p = std::pow(10.0, x / scale + lowLog) * 0.04643991;
    if (!(p >= 0.0)) p = 0.0;
    if (p >= kSpectrumBins) p = kSpectrumBins - 1;
    return p;
  };
  auto level = [&](int b) { return double(levels[std::clamp(b, 0, kSpectrumBins - 1)]); };
  for (int j = 0; j < kSpectrumColumns; ++j) {
    const double p0 = binPosition(double(j) / kSpectrumColumns);
    const double p1 = binPosition(double(j + 1) / kSpectrumColumns);
    const double f = p0 - std::floor(p0);
    const int i0 = static_cast<int>(p0);
    // Each column gets at least one bin, even where several columns share a bin.
    const int i1 = std::max(static_cast<int>(p1) - 1, i0);
    double sum = 0.0;
    // Each bin in the span is interpolated cubically at p0's fraction f and the results are
    // averaged; neighbours past the last bin repeat it, and level() clamps b - 1 at bin 0.
    for (int b = i0; b <= i1; ++b) {
      const double y0 = level(b), ym1 = level(b - 1);
      const double y1 = b >= kSpectrumBins - 1 ? y0 : level(b + 1);
      const double y2 = b >= kSpectrumBins - 2 ? y1 : level(b + 2);
      sum +=
          (((1.5 * (y0 - y1) + 0.5 * (y2 - ym1)) * f + (ym1 - 2.5 * y0 + 2 * y1 - 0.5 * y2)) * f + 0.5 * (y1 - ym1)) *
              f +
          y0;
    }
    const float m = FlushDenormal(static_cast<float>(sum / (i1 - i0 + 1)));
    // Rises at once to a higher value, otherwise falls by decay.
    const float s = decay * display[j] + (1.0f - decay) * m;
    const float shown = std::max(m, s);
    display[j] = shown < kDisplayFloor ? 0.0f : FlushDenormal(shown);
  }
}

void PrepareOscilloscopeData(const float* monitorFrames, float* rows) {
  for (int k = 0; k < kMonitorFrames; ++k) {
    rows[k] = std::clamp(FlushDenormal(monitorFrames[2 * k]), -1.0f, 1.0f);
    rows[kMonitorFrames + k] = std::clamp(FlushDenormal(monitorFrames[2 * k + 1]), -1.0f, 1.0f);
  }
}

void FlushScopes(float* scopes, int count) {
  for (int i = 0; i < count; ++i) scopes[i] = FlushDenormal(scopes[i]);
}

void UpdateMeterHold(float hold[3], double left, double right, bool showsdB, float decay) {
  const float inputs[2] = {FlushDenormal(static_cast<float>(left)), FlushDenormal(static_cast<float>(right))};
  for (int side = 0; side < 2; ++side) {
    const float v = inputs[side];
    const float held = std::max(v, (1.0f - decay) * v + decay * hold[side]);
    hold[side] = held < kDisplayFloor ? 0.0f : FlushDenormal(held);
  }
  hold[2] = showsdB ? 1.0f : 0.0f;
}

void CopyRelaxed(float* source, float* destination, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    destination[i] = std::atomic_ref<float>(source[i]).load(std::memory_order_relaxed);
}

}  // namespace morvandelisk
