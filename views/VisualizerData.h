// What the visualizer and meter handlers hand to their renderers each paint,
// computed without a window: the spectrum view's frequency range and its
// log-frequency resampling with decay, the oscilloscope rows and the peak
// meter's held levels. The analysis window, the denormal flush, the
// approximate root, the peak label and the play time are the audio side's
// (Audio.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace morvandelisk {

inline constexpr int kMonitorFrames = 2048;
inline constexpr int kSpectrumBins = 1024;
inline constexpr int kSpectrumColumns = 1024;
// One FFT bin at 44,100 Hz over 2,048 points.
inline constexpr double kSpectrumBinHz = 44100.0 / 2048.0;

// The spectrum view's axis for one paint. When the minimum is not below the
// maximum the axis runs from one bin below the smaller to one bin above the
// larger, each clamped to [one bin, 22,050]: never empty, never reversed.
struct TSpectrumRange {
  double MinHz, MaxHz;
};
TSpectrumRange SpectrumHzRange(double minHz, double maxHz);

// The lowest level the spectrum's columns (as a fraction of its decibel
// range) and the meter's held values (linear) keep: below it they draw as
// nothing at any view size, so a fall stops there at 0 instead of running
// on through the floats for seconds (e^-10 per second reaches it from full
// scale in 0.92 s).
inline constexpr float kDisplayFloor = 1e-4f;

// e^(-10 x deltaTime) as a single, with deltaTime taken into [0, 1] (it is
// -1 before the first refresh): held values never grow from a decay.
float DisplayDecay(double deltaTime);

// The input of one channel's transform: frame k of the channel (interleaved
// stereo frames) through the denormal flush, times the window.
void SpectrumInput(const float* monitorFrames, int channel, const long double* window,
                   std::array<long double, kMonitorFrames>& input);

// One channel of the spectrum view: from the rescaled half-complex spectrum
// to the levels of the 1,024 logarithmic columns (0 = MindB, 1 = MaxdB),
// rising at once and falling by decay; a column below kDisplayFloor is 0.
// levels is scratch (1,024 values).
void UpdateSpectrumDisplay(const std::array<long double, kMonitorFrames>& spectrum, double mindB, double maxdB,
                           TSpectrumRange range, float decay, float* levels, float* display);

// The data of the master oscilloscope: row 0 the left, row 1 the right
// samples, each flushed and clamped to [-1, 1].
void PrepareOscilloscopeData(const float* monitorFrames, float* rows);

// The channel oscilloscopes' data, flushed in place.
void FlushScopes(float* scopes, int count);

// The peak meter's three values (left, right, scale flag): each side holds
// its level with an instant rise and a fall by decay, to 0 below
// kDisplayFloor.
void UpdateMeterHold(float hold[3], double left, double right, bool showsdB, float decay);

// Reads a block the audio side may be writing (the min/max ring, the
// spectrograms) value by value as relaxed atomics: a torn picture for one
// frame at worst, and no data race.
void CopyRelaxed(float* source, float* destination, std::size_t count);

}  // namespace morvandelisk
