// Additive resynthesis of the oscillator slots of an analysis record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resynthesis/WrsAnalysis.h"

namespace morvandelisk {

// Empty when the record can be synthesised; otherwise the message naming the
// setting that forbids it (hop x time scale below one sample, an output or a
// work load beyond the budget).
std::string WRSCheckSynthesis(const TYelkWRSAnalysis& analysis, float pitch = 1.0f);

// Sets OutputLength and renders the slots into Output with the song engine's
// own synthesis, so that the values equal what the engine decodes from the
// stored stream. Throws EWRSRefused (nothing changed) for refused settings.
// With `workBudget` the synthesis steps also come out of that budget, as the
// engine's decoder takes them (a stream that needs more is refused).
void WRSSynthesize(TYelkWRSAnalysis& analysis, std::vector<long double>& output, float pitch,
                   std::uint64_t* workBudget = nullptr);

}  // namespace morvandelisk
