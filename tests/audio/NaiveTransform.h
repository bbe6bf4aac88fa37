// A plain discrete Fourier transform of 2,048 points in the half-complex
// layout, rescaled by 1/2,048: the spectrum views' transform in tests, until
// the audio side's FFT takes its place.
#pragma once

#include <array>
#include <cmath>

#include "audio/VisualizerData.h"

namespace naivetransform {

inline void Forward(const std::array<long double, morvandelisk::kMonitorFrames>& x,
                    std::array<long double, morvandelisk::kMonitorFrames>& out) {
  constexpr int n = morvandelisk::kMonitorFrames;
  static const auto table = [] {
    std::array<std::array<long double, n>, 2> t{};
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int i = 0; i < n; ++i) t[0][i] = std::cos(2 * pi * i / n), t[1][i] = std::sin(2 * pi * i / n);
    return t;
  }();
  out.fill(0.0L);
  for (int k = 0; k <= n / 2; ++k) {
    long double re = 0, im = 0;
    for (int t = 0; t < n; ++t) {
      const int at = int((long long)k * t % n);
      re += x[t] * table[0][at];
      im -= x[t] * table[1][at];
    }
    out[k] = re / n;
    if (k > 0 && k < n / 2) out[n / 2 + k] = im / n;
  }
}

}  // namespace naivetransform
