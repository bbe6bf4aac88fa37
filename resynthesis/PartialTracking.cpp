/*
 * Turns a signal into sinusoid tracks. WRSAnalyze checks the budgets, runs the STFT one frame at a
 * time, picks each frame's peaks and links them to the previous frame's peaks, which are kept in
 * PreviousPeaks. WRSTrackPeaks then drops short tracks, either before or after gap bridging, and
 * bridges gaps with interpolated peaks until a pass finds no more. Last, it deals the tracks out
 * to a bounded number of output slots. Tracks are chains of peaks joined by Prev and Next; a Bin
 * of -1 marks a dead peak, and a live peak without Prev starts a track.
 */
#include "resynthesis/PartialTracking.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "resynthesis/SpectralPeaks.h"

namespace morvandelisk {

namespace {

constexpr double kPi = 3.14159265358979323846;

// RemoveShortTracks kills a peak by setting its Bin to -1.
bool Live(const TYelkWRSPeak* p) { return p->Bin >= 0; }
bool LiveHead(const TYelkWRSPeak* p) { return p->Bin >= 0 && p->Prev == nullptr; }

double WrapPhase(double phase) {
  if (!std::isfinite(phase)) return 0;
  // The phase is wrapped into [-pi, pi): 3pi/2 becomes -pi/2, and a non-finite phase becomes 0.
  phase = std::fmod(phase + kPi, 2 * kPi);
  if (phase < 0) phase += 2 * kPi;
  phase -= kPi;
  // Rounding in fmod can leave exactly pi, which is folded to -pi so the range stays half-open.
  return phase >= kPi ? -kPi : phase;
}

void RemoveShortTracks(TYelkWRSAnalysis& a) {
  bool changed = true;
  // Passes repeat until one kills nothing. A track's length counts every chained peak, so with a
  // MinTrackLength of 3 a two-peak track is killed whole.
  while (changed) {
    changed = false;
    for (TYelkWRSPeakList& list : a.PeakLists) {
      for (TYelkWRSPeak* head : list) {
        if (!LiveHead(head)) continue;
        std::int64_t length = 0;
        for (TYelkWRSPeak* p = head; p; p = p->Next) ++length;
        if (length >= a.MinTrackLength) continue;
        for (TYelkWRSPeak* p = head; p; p = p->Next) p->Bin = -1;
        changed = true;
      }
    }
  }
}

// Whether the bridge from (e, t) to (g, q) passes no other live peak and
// crosses no other track's step.
bool BridgeFree(const TYelkWRSAnalysis& a, std::int64_t e, const TYelkWRSPeak* t, std::int64_t g,
                const TYelkWRSPeak* q) {
  // Any other live peak whose frequency lies between the bridge's two ends, in any frame from e to
  // g, blocks the bridge.
  const double lo = std::min(t->Frequency, q->Frequency), hi = std::max(t->Frequency, q->Frequency);
  const double x1 = double(e), y1 = t->Frequency, x2 = double(g), y2 = q->Frequency;
  for (std::int64_t h = e; h <= g; ++h) {
    for (const TYelkWRSPeak* r : a.PeakLists[std::size_t(h)]) {
      if (r == t || r == q || !Live(r)) continue;
      if (r->Frequency >= lo && r->Frequency <= hi) return false;
      // Each neighbouring track step is a segment in the (frame, frequency) plane and is tested
      // against the bridge's segment.
      if (r->Prev && SegmentsIntersect(double(h - 1), r->Prev->Frequency, double(h), r->Frequency, x1, y1, x2, y2)) {
        return false;
      }
      if (r->Next && SegmentsIntersect(double(h), r->Frequency, double(h + 1), r->Next->Frequency, x1, y1, x2, y2)) {
        return false;
      }
    }
  }
  return true;
}

bool BridgeGapsPass(TYelkWRSAnalysis& a) {
  // Each pass starts from lists in SortPeakList's false order, which is the same order AssignSlots
  // uses later.
  for (TYelkWRSPeakList& list : a.PeakLists) SortPeakList(list, false);
  const std::int64_t frames = std::int64_t(a.PeakLists.size());
  const std::int64_t hop = a.FFTSize / a.Overlap;
  bool bridged = false;
  for (std::int64_t f = 0; f < frames; ++f) {
    // Bridges insert peaks only into later frames, so this list stays put.
    for (std::size_t n = 0; n < a.PeakLists[std::size_t(f)].size(); ++n) {
      TYelkWRSPeak* head = a.PeakLists[std::size_t(f)][n];
      if (!LiveHead(head)) continue;
      TYelkWRSPeak* t = head;
      std::int64_t length = 1;
      while (t->Next) {
        t = t->Next;
        ++length;
      }
      // e is the frame of the track's last peak: a head in frame 4 with 3 peaks ends in frame 6.
      const std::int64_t e = f + length - 1;
      // A candidate beyond the gap length would be refused anyway, so the
      // search stops there.
      const std::int64_t lastFrame = std::min<std::int64_t>(frames - 1, e + a.GapLength);
      TYelkWRSPeak* q = nullptr;
      std::int64_t g = e + 1;
      // The break out of this loop skips the increment, so g is left at the frame of q.
      for (; g <= lastFrame && !q; ++g) {
        for (TYelkWRSPeak* c : a.PeakLists[std::size_t(g)]) {
          // A candidate must be a live head within GapFrequencyInterval of the tail; the negated
          // comparison also rejects NaN frequencies.
          if (!LiveHead(c) || !(std::fabs(double(c->Frequency) - t->Frequency) < a.GapFrequencyInterval)) {
            continue;
          }
          if (BridgeFree(a, e, t, g, c)) {
            q = c;
            break;
          }
        }
        if (q) break;
      }
      if (!q) continue;
      const double from = AmplitudeToDecibel(t->Magnitude), to = AmplitudeToDecibel(q->Magnitude);
      TYelkWRSPeak* previous = t;
      for (std::int64_t k = e + 1; k < g; ++k) {
        // With e = 6 and g = 9, frames 7 and 8 get weights 1/3 and 2/3. Magnitude is interpolated
        // in decibels and frequency linearly.
        const double w = double(k - e) / double(g - e);
        TYelkWRSPeak peak;
        peak.Magnitude = float(DecibelToAmplitude(from + (to - from) * w));
        peak.Frequency = float(t->Frequency + (double(q->Frequency) - t->Frequency) * w);
        // The phase advances from the previous peak by one hop at the new peak's frequency, so the
        // inserted peaks continue the tail's phase.
        peak.Phase = float(WrapPhase(previous->Phase + 2 * kPi * double(hop) * peak.Frequency / a.SampleRate));
        // The bin is rounded from the frequency, so a peak with a nonnegative frequency is live.
        peak.Bin = std::int32_t(std::nearbyint(peak.Frequency / a.BinWidth));
        a.PeakPool.push_back(peak);
        TYelkWRSPeak* added = &a.PeakPool.back();
        InsertPeakByMagnitude(a.PeakLists[std::size_t(k)], added);
        added->Prev = previous;
        previous->Next = added;
        previous = added;
      }
      // Joining q makes it no longer a head; the merged track may then be bridged further, and
      // that happens in the next pass.
      previous->Next = q;
      q->Prev = previous;
      bridged = true;
    }
  }
  return bridged;
}

void AssignSlots(TYelkWRSAnalysis& a) {
  std::int64_t heads = 0;
  for (const TYelkWRSPeakList& list : a.PeakLists) {
    for (const TYelkWRSPeak* p : list) heads += LiveHead(p) ? 1 : 0;
  }
  // The slot count is at most MaxTracks, and a negative MaxTracks means no slots at all.
  const std::size_t slots = std::size_t(std::min<std::int64_t>(heads, std::max(a.MaxTracks, 0)));
  a.Tracks.clear();
  if (slots == 0) return;
  const std::size_t frames = a.PeakLists.size();
  // Only now is the number of slots known; a long sample with many tracks
  // is refused here rather than on the setting's worst case.
  if ((long double)slots * frames * sizeof(TYelkWRSSinusoidFrame) > (long double)kWRSMemoryBudget) {
    throw EWRSRefused("The tracks would need more memory than allowed: lower the number of tracks.");
  }
  a.Tracks.assign(slots, std::vector<TYelkWRSSinusoidFrame>(frames));
  std::vector<TYelkWRSPeak*> current(slots, nullptr);
  std::vector<char> available(slots, 1);
  std::vector<double> lastFrequency(slots, 0.0);
  std::size_t highest = 0;
  bool any = false;
  for (std::size_t f = 0; f < frames; ++f) {
    for (TYelkWRSPeak* p : a.PeakLists[f]) {
      if (!LiveHead(p)) continue;
      // Heads take free slots greedily in list order, each the one whose last frequency is
      // nearest. On a tie the lower slot wins, and the first free slot is taken even at infinite
      // distance. A head that finds no free slot is not rendered at all.
      std::size_t best = slots;
      double bestDistance = std::numeric_limits<double>::infinity();
      for (std::size_t s = 0; s < slots; ++s) {
        if (!available[s] || current[s]) continue;
        const double d = std::fabs(lastFrequency[s] - p->Frequency);
        if (best == slots || d < bestDistance) {
          best = s;
          bestDistance = d;
        }
      }
      if (best < slots) current[best] = p;
    }
    // After each frame every slot records its peak and moves along its track. A slot stays busy
    // while its track continues.
    for (std::size_t s = 0; s < slots; ++s) {
      available[s] = 1;
      TYelkWRSPeak* p = current[s];
      if (!p) {
        lastFrequency[s] = 0;
        continue;
      }
      a.Tracks[s][f] = {p->Magnitude, p->Frequency, p->Phase, -1};
      lastFrequency[s] = p->Frequency;
      current[s] = p->Next;
      // A slot whose track has just ended is unavailable for the next frame's heads, so at least
      // one empty frame separates two tracks in a slot.
      available[s] = p->Next != nullptr;
      highest = std::max(highest, s);
      any = true;
    }
  }
  // Slots that never received a peak at the top end are trimmed.
  a.Tracks.resize(any ? highest + 1 : 0);
}

}  // namespace

bool SegmentsIntersect(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4) {
  const double d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
  // Parallel or degenerate segments count as not intersecting.
  if (std::fabs(d) <= 1e-18) return false;
  const double px = ((x1 * y2 - y1 * x2) * (x3 - x4) - (x1 - x2) * (x3 * y4 - y3 * x4)) / d;
  const double py = ((x1 * y2 - y1 * x2) * (y3 - y4) - (y1 - y2) * (x3 * y4 - y3 * x4)) / d;
  // The intersection point must lie within both segments' bounds, with touching ends included.
  auto within = [](double v, double a, double b) { return v >= std::min(a, b) && v <= std::max(a, b); };
  return within(px, x1, x2) && within(px, x3, x4) && within(py, y1, y2) && within(py, y3, y4);
}

TYelkWRSPeak* FindNearestPeak(const TYelkWRSAnalysis& a, const TYelkWRSPeak* target, const TYelkWRSPeakList& list,
                              bool needsNoPrev) {
  TYelkWRSPeak* best = nullptr;
  double bestDistance = 0;
  for (TYelkWRSPeak* p : list) {
    // With needsNoPrev, only peaks that can still start a link are candidates; without it, only
    // peaks that can still end one.
    if (needsNoPrev ? p->Prev != nullptr : p->Next != nullptr) continue;
    const double d = std::fabs(double(p->Frequency) - target->Frequency);
    // The distance must be strictly below FrequencyInterval, and NaN never passes.
    if (!(d < a.FrequencyInterval)) continue;
    if (!best || d < bestDistance) {
      best = p;
      bestDistance = d;
    }
  }
  return best;
}

TYelkWRSPeak* FindNearestLowerPeak(const TYelkWRSPeak* target, const TYelkWRSPeakList& list) {
  TYelkWRSPeak* best = nullptr;
  double bestDistance = 0;
  for (TYelkWRSPeak* p : list) {
    // Only peaks strictly below the target that have no Prev qualify, and the nearest of them is
    // chosen.
    if (p == target || p->Prev || !(p->Frequency < target->Frequency)) continue;
    const double d = double(target->Frequency) - p->Frequency;
    if (!best || d < bestDistance) {
      best = p;
      bestDistance = d;
    }
  }
  return best;
}

const TYelkWRSPeakList& LinkPeaks(TYelkWRSAnalysis& a, const TYelkWRSPeakList& current) {
  for (TYelkWRSPeak* q : a.PreviousPeaks) {
    TYelkWRSPeak* r = FindNearestPeak(a, q, current, true);
    if (!r) continue;
    // The link is made only when each peak is the other's nearest. Otherwise q falls back to r's
    // nearest lower free peak, provided that peak is within the interval of q.
    if (FindNearestPeak(a, r, a.PreviousPeaks, false) == q) {
      q->Next = r;
      r->Prev = q;
    } else if (TYelkWRSPeak* u = FindNearestLowerPeak(r, current);
               u && std::fabs(double(u->Frequency) - q->Frequency) < a.FrequencyInterval) {
      q->Next = u;
      u->Prev = q;
    }
  }
  // The current list becomes the previous list for the next frame's call.
  a.PreviousPeaks = current;
  return current;
}

std::string WRSCheckAnalysis(const TYelkWRSAnalysis& a, std::size_t inputLength) {
  if (a.FFTSize < 8 || (a.FFTSize & (a.FFTSize - 1)) != 0) {
    return "The FFT size must be a power of two of at least 8.";
  }
  if (a.Overlap <= 0 || a.FFTSize / a.Overlap < 1) {
    return "The FFT size is too small for this number of hop parts: the hop would be 0 samples.";
  }
  if (a.SampleRate <= 0) return "The sample rate must be positive.";
  // BinCount must be exactly half the FFT size.
  if (a.BinCount != a.FFTSize / 2 || !(a.BinWidth > 0)) return "The bin width must be positive.";
  const std::uint64_t hop = std::uint64_t(a.FFTSize / a.Overlap);
  const std::uint64_t frames =
      std::uint64_t(STFTFrameCount(std::int64_t(inputLength), a.FFTSize, std::int32_t(hop), a.Overlap));
  const std::uint64_t peaksPerFrame =
      std::min<std::uint64_t>(std::uint64_t(std::max(a.MaxPeaks, 0)), std::uint64_t(a.BinCount / 2 + 1));
  // The slots are checked once their number is known (AssignSlots).
  const long double memory = (long double)frames * peaksPerFrame * (sizeof(TYelkWRSPeak) + 2 * sizeof(void*)) +
                             8.0L * a.FFTSize * sizeof(long double);
  if (memory > (long double)kWRSMemoryBudget) {
    return "The analysis would need more memory than allowed: lower the number of peaks or the hop "
           "parts.";
  }
  // The work is estimated as frames times N log2 N: 100 frames of 1024 come to 1024000.
  const long double work = (long double)frames * a.FFTSize * std::log2((long double)a.FFTSize);
  if (work > (long double)kWRSWorkBudget) {
    return "The analysis would take too long: lower the FFT size or the hop parts.";
  }
  return {};
}

void WRSAnalyze(TYelkWRSAnalysis& a, const std::vector<long double>& signal) {
  if (std::string refused = WRSCheckAnalysis(a, signal.size()); !refused.empty()) {
    throw EWRSRefused(refused);
  }
  // InputLength is clamped to the int32 maximum.
  a.InputLength = std::int32_t(std::min<std::size_t>(signal.size(), 0x7FFFFFFF));
  a.PeakAmplitude = 0;
  for (long double v : signal) a.PeakAmplitude = std::max(a.PeakAmplitude, double(std::fabs(v)));

  const std::int32_t hop = a.FFTSize / a.Overlap;
  // The spectra are computed and reduced to peaks one frame at a time: no
  // frame is kept once its peaks are picked.
  TSTFTFrames stft(signal, a.FFTSize, hop, a.Overlap, AnalysisStartShift(a.FFTSize, hop));
  const std::size_t frames = std::size_t(stft.FrameCount());
  a.PeakLists.assign(frames, {});
  a.PreviousPeaks.clear();
  TYelkWRSFrameBins bins;
  for (std::size_t f = 0; f < frames; ++f) {
    stft.FrameBins(std::int64_t(f), bins);
    a.PeakLists[f] = PickPeaks(a, bins);
    LinkPeaks(a, a.PeakLists[f]);
  }
  // The list is cleared so that no pointer into the last frame's list outlives the loop.
  a.PreviousPeaks.clear();
  WRSTrackPeaks(a);
}

void WRSTrackPeaks(TYelkWRSAnalysis& a) {
  // KillBeforeGap decides whether short tracks are dropped before or after gap bridging; only one
  // of the two calls runs.
  if (a.MinTrackLength > 0 && a.KillBeforeGap) RemoveShortTracks(a);
  if (a.GapLength > 0) {
    // Bridging repeats until a pass bridges nothing.
    while (BridgeGapsPass(a)) {
    }
    for (TYelkWRSPeakList& list : a.PeakLists) SortPeakList(list, true);
  }
  if (a.MinTrackLength > 0 && !a.KillBeforeGap) RemoveShortTracks(a);
  for (TYelkWRSPeakList& list : a.PeakLists) SortPeakList(list, false);
  AssignSlots(a);
  a.UsePhases = true;
  a.WideAmplitudes = true;
  // Swapping with an empty container releases the bins' memory.
  TYelkWRSFrames().swap(a.Bins);
}

}  // namespace morvandelisk
