// The analysis window of the main window's spectrum: a four-term
// Blackman-Harris window of 2,048 points scaled to mean 1, computed once.
#pragma once

namespace morvandelisk {

inline constexpr int kAnalysisSize = 2048;
extern long double AnalysisWindow[kAnalysisSize];

void BuildAnalysisWindow(long double (&window)[kAnalysisSize]);

}  // namespace morvandelisk
