// Links the spectral peaks of neighbouring frames into tracks, removes short
// tracks, bridges gaps and gives the tracks oscillator slots.
#pragma once

#include <string>
#include <vector>

#include "resynthesis/WrsAnalysis.h"

namespace morvandelisk {

// Empty when the analysis of `inputLength` values can run with the record's
// settings; otherwise the message naming the setting that forbids it (a hop
// of 0, a transform or peak count whose memory or work exceeds the budget).
std::string WRSCheckAnalysis(const TYelkWRSAnalysis& analysis, std::size_t inputLength);

// Throws EWRSRefused with the message of WRSCheckAnalysis (nothing changes
// then), or when the tracks found need more slot memory than the budget.
void WRSAnalyze(TYelkWRSAnalysis& analysis, const std::vector<long double>& signal);

// The steps after the peaks of every frame are picked and linked: short
// tracks, gap bridging, slot assignment; sets UsePhases and WideAmplitudes
// and empties Bins.
void WRSTrackPeaks(TYelkWRSAnalysis& analysis);

const TYelkWRSPeakList& LinkPeaks(TYelkWRSAnalysis& analysis, const TYelkWRSPeakList& current);
TYelkWRSPeak* FindNearestPeak(const TYelkWRSAnalysis& analysis, const TYelkWRSPeak* target,
                              const TYelkWRSPeakList& list, bool needsNoPrev);
TYelkWRSPeak* FindNearestLowerPeak(const TYelkWRSPeak* target, const TYelkWRSPeakList& list);
bool SegmentsIntersect(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4);

}  // namespace morvandelisk
