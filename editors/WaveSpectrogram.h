// The wave editor's spectrogram: analysis of a sample into columns of power
// (4,096-point Hamming-windowed FFT, hop 1,024 frames, two frames half a
// window apart averaged), the cubic lookup between columns, the dB mapping to
// intensities and the colour ramp that shows them.
#pragma once

#include <cstdint>
#include <vector>

namespace morvandelisk {

inline constexpr std::int32_t kSpectrogramSize = 4096;
inline constexpr std::int32_t kSpectrogramHop = 1024;
inline constexpr std::int32_t kSpectrogramBins = kSpectrogramSize / 2;

// Output gets one column per hop (Size * Length div Hop values raised to a
// multiple of Size, in columns of Size); only the Size / 2 used values of a
// column are kept: column c is Output[c * Size/2 .. c * Size/2 + Size/2 - 1].
void BuildSpectrogram(const float* input, std::int64_t length, std::vector<double>& output, std::int32_t hop,
                      std::int32_t size);

// The four-point cubic of the lookup.
double CubicInterpolate(float t, double y0, double y1, double y2, double y3);

// Interpolated column c + frac of a spectrogram of kSpectrogramBins values a
// column into result (kSpectrogramBins singles). Zeros for c < 0, for an empty
// spectrogram and for c at or past the last column.
void ColumnLookup(const std::vector<double>& spectrogram, std::int32_t c, double frac, float* result);

// Intensity 0..255 of a power: -40 dB and below black, 0 dB and above 255.
std::uint8_t PowerToIntensity(double power);

// The 256-entry ramp black - blue - magenta - red - white, as 0xRRGGBB.
void BuildColorRamp(std::uint32_t (&ramp)[256]);

}  // namespace morvandelisk
