// Short-time spectra of a signal and the peaks of each spectral frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resynthesis/WrsAnalysis.h"

namespace morvandelisk {

// Hamming window over the whole array; the divisor is the length, so the
// window is periodic.
void BuildHammingWindow(std::vector<long double>& window);

// The spectra of all frames, one half-complex transform after the other,
// EdgeFrames frames before and after the signal. Kept for callers that want
// the whole array; the analysis itself computes one frame at a time.
void ComputeSTFT(const std::vector<long double>& signal, std::vector<long double>& output, std::int32_t fftSize,
                 std::int32_t hop, std::int32_t edgeFrames);

// Frames of ComputeSTFT for a signal of `length` values (its output length
// divided by the transform length).
std::int64_t STFTFrameCount(std::int64_t length, std::int32_t fftSize, std::int32_t hop, std::int32_t edgeFrames);

// One transform frame at a time, with the window, transform object and
// scratch arrays built once. Frame f starts at (f - edgeFrames) x hop +
// startShift (ComputeSTFT's frames have no shift).
class TSTFTFrames {
 public:
  TSTFTFrames(const std::vector<long double>& signal, std::int32_t fftSize, std::int32_t hop, std::int32_t edgeFrames,
              std::int32_t startShift = 0);
  ~TSTFTFrames();
  std::int64_t FrameCount() const { return frames_; }
  // Half-complex spectrum of frame `frame` into `spectrum` (FFTSize values).
  void Spectrum(std::int64_t frame, long double* spectrum);
  // Magnitude and phase of the first fftSize / 2 bins of frame `frame`.
  void FrameBins(std::int64_t frame, TYelkWRSFrameBins& bins);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::int64_t frames_ = 0;
};

double AmplitudeToDecibel(double x);
double DecibelToAmplitude(double d);

void InsertPeakByMagnitude(TYelkWRSPeakList& list, TYelkWRSPeak* peak);
// By frequency: rising, stable. By magnitude: falling, equal magnitudes in
// reverse of their list order (the merge takes the right run first on ties).
void SortPeakList(TYelkWRSPeakList& list, bool byFrequency);
void FreePeakList(TYelkWRSPeakList& list);

// Where the analysis frames lie: the synthesis plays frame f's peaks in
// full at the last sample of the frame's span, (f - edge frames + 1) x hop - 1,
// so the frame's window is centred there. A window starting at the span's
// start would run (fftSize / 2 - hop) samples ahead of the source: one hop at
// four hop parts.
std::int32_t AnalysisStartShift(std::int32_t fftSize, std::int32_t hop);

// The peaks of one frame, sorted by rising frequency; the kept peaks go into
// the record's pool. Frequency, magnitude and phase of a kept peak come from
// the Hamming window's own response: the offset from the peak bin that gives
// the three bins' magnitudes, so that a steady tone's frequency is not biased
// towards the bin (a parabola through the bins reads up to 0.07 bin off), the
// magnitude the synthesis plays at the tone's own level, and the phase of the
// tone at the window's centre.
TYelkWRSPeakList PickPeaks(TYelkWRSAnalysis& analysis, const TYelkWRSFrameBins& bins);

}  // namespace morvandelisk
