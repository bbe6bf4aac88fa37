// The sinusoidal analysis record of a sample: settings, the peaks of every
// analysis frame linked into tracks, and the oscillator slots those tracks
// were given. Shared by the spectral frames, the partial tracking, the
// additive resynthesis and the compact stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvandelisk {

struct TYelkWRSFrameBin {
  float Phase = 0;      // atan2(-Im, Re)
  float Magnitude = 0;  // of the unscaled transform
};
using TYelkWRSFrameBins = std::vector<TYelkWRSFrameBin>;
using TYelkWRSFrames = std::vector<TYelkWRSFrameBins>;

struct TYelkWRSPeak {
  float Magnitude = 0;
  float Frequency = 0;  // Hz
  float Phase = 0;
  std::int32_t Bin = 0;  // -1: removed from every track
  TYelkWRSPeak* Prev = nullptr;
  TYelkWRSPeak* Next = nullptr;
};

// A frame's peaks in list order. The peaks themselves live in the record's
// pool, so a list is a row of pointers and re-sorting it moves no peak.
using TYelkWRSPeakList = std::vector<TYelkWRSPeak*>;

struct TYelkWRSSinusoidFrame {
  float Magnitude = 0;  // 0: the slot is silent in this frame
  float Frequency = 0;
  float Phase = 0;
  std::int32_t Occupied = 0;  // -1 when the frame holds a peak
};
using TYelkWRSSinusoidFrames = std::vector<std::vector<TYelkWRSSinusoidFrame>>;

struct TYelkWRSAnalysis {
  std::int32_t FFTSize = 0;
  std::int32_t Overlap = 0;
  std::int32_t SampleRate = 0;
  bool UsePhases = false;
  bool WideAmplitudes = false;
  std::int32_t OutputLength = 0;
  std::int32_t InputLength = 0;
  double PeakAmplitude = 0;
  std::int32_t MaxPeaks = 0;
  std::int32_t MaxTracks = 0;
  std::int32_t BinCount = 0;
  std::int32_t MinTrackLength = 0;
  std::int32_t GapLength = 0;
  bool KillBeforeGap = false;
  float PitchScale = 0;
  float TimeScale = 0;
  double MinFrequency = 0;
  double MaxFrequency = 192000;
  double GapFrequencyInterval = 0;
  double PeakThreshold = 0;
  double BinWidth = 0;
  double FrequencyInterval = 0;
  TYelkWRSPeakList PreviousPeaks;
  std::vector<TYelkWRSPeakList> PeakLists;
  TYelkWRSSinusoidFrames Tracks;
  TYelkWRSFrames Bins;

  // Owner of every peak of every list (deque: peaks never move).
  std::deque<TYelkWRSPeak> PeakPool;
};

std::unique_ptr<TYelkWRSAnalysis> WRSCreate();
void WRSDestroy(std::unique_ptr<TYelkWRSAnalysis>& analysis);

// A setting that would divide by zero or ask for more memory or work than
// the machine can give: refused before anything is computed. The message
// names the setting.
class EWRSRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one analysis or synthesis may take. No real sample comes near them;
// a setting beyond them is refused rather than allowed to exhaust memory.
inline constexpr std::uint64_t kWRSMemoryBudget = std::uint64_t(1) << 31;  // bytes
inline constexpr std::uint64_t kWRSWorkBudget = std::uint64_t(1) << 36;    // butterflies

// The dialog's analysis settings with the form's defaults.
struct TWRSSettings {
  std::int32_t FFTSize = 1024;
  std::int32_t Parts = 4;
  std::int32_t NumPeaks = 16;
  std::int32_t FreqInterval = 64;
  std::int32_t PeakThreshold = 1000;  // thousandths
  bool Phase = true;
  bool Amp = true;
  std::int32_t PitchScale = 100;  // percent
  std::int32_t MinLen = 2;
  std::int32_t GapLen = 0;
  std::int32_t GapFreqInterval = 64;
  bool KillBeforeGap = true;
  std::int32_t MinHz = 0;
  std::int32_t MaxHz = 22050;
  std::int32_t NumTracks = 1024;
  std::int32_t TimeScale = 100;  // percent
};

// Fills the caller's fields of a fresh record from the settings, as the
// analysis pass of the dialog does (its last pass: with the scales).
void WRSApplySettings(TYelkWRSAnalysis& analysis, const TWRSSettings& settings, std::int32_t sampleRate,
                      bool lastPass = true);

}  // namespace morvandelisk
