/*
 * Turns the monitoring blocks into the buffer each of the six views uploads, and tells whether a
 * view's data changed since it was last prepared. Prepare, run by the refresh, stores what
 * PrepareOnce returns in prepared_; the next Paint takes that pointer and clears the slot, or
 * prepares its own when there is none, then hands the data to the view's renderer, with zeros_
 * standing in for missing data. PrepareOnce skips work for the spectrum, the spectrogram and the
 * signal analyzer when their inputs have not moved or the song is stopped and silent. Otherwise it
 * compares the prepared bytes with a kept copy in last_.
 */
#include "views/MonitorViews.h"

#include <algorithm>
#include <cstring>

#include "audio/Audio.h"

namespace morvandelisk {

namespace {

// Four bytes per texel (a float, or an RGBA byte quad): the spectrogram's 256 x 2,048 gives
// 2,097,152 bytes.
std::size_t PreparedBytes(int view) {
  return std::size_t(kMonitorViewBufferWidths[view]) * std::size_t(kMonitorViewBufferHeights[view]) * 4;
}

// Whether the bytes differ from the kept copy (bit for bit: a NaN that stays
// is no change), keeping them.
bool CompareAndKeep(const void* data, std::size_t bytes, std::vector<std::uint32_t>& kept) {
  // A size mismatch, as on the first call with an empty copy, counts as a change, so a view's
  // first comparison always reports one.
  if (kept.size() == bytes / 4 && std::memcmp(kept.data(), data, bytes) == 0) return false;
  kept.resize(bytes / 4);
  std::memcpy(kept.data(), data, bytes);
  return true;
}

// CopyRelaxed that also tells whether any value changed bit for bit.
bool CopyRelaxedChanged(float* source, float* destination, std::size_t count) {
  // ORs the XOR of each pair of bit patterns before the destination is overwritten, so 0 against
  // -0 or two NaNs with different bits count as changes.
  std::uint32_t differ = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The audio side writes source while it is read; the relaxed load reads each float whole but
    // orders nothing.
    const float v = std::atomic_ref<float>(source[i]).load(std::memory_order_relaxed);
    std::uint32_t a, b;
    std::memcpy(&a, &v, 4);
    std::memcpy(&b, &destination[i], 4);
    differ |= a ^ b;
    destination[i] = v;
  }
  return differ != 0;
}

}  // namespace

// Each view's kind and buffer size match kMonitorViewKinds and the width and height tables. zeros_
// holds 256 x 2,048 floats, the largest buffer, so it can stand in for any view.
TMonitorViews::TMonitorViews()
    : Views{TVisualizerView(1, 2048, 32), TVisualizerView(2, 2048, 2),   TVisualizerView(3, 1024, 2),
            TVisualizerView(4, 2048, 4),  TVisualizerView(5, 256, 2048), TVisualizerView(6, 1, 3)},
      oscilloscope_(2 * kMonitorFrames),
      ring_(4 * kMonitorFrames),
      spectrograms_(256 * 2048),
      zeros_(256 * 2048, 0.0f) {}

TMonitorInputs MonitorInputsFrom(TMonitorView& monitor, double deltaTime) {
  // ring_ copies the four rows as one block starting at MinLeft, which holds only if the ring is
  // exactly four contiguous rows.
  static_assert(sizeof(TScopeMinMaxRing) == 4 * kMonitorFrames * sizeof(float), "four rows of 2,048");
  static_assert(kSpectrogramBins * kSpectrogramColumns * 2 == 256 * 2048, "two 1,024 x 256 spectrograms");
  // Limits, meter settings and Playing keep the struct's defaults for the caller to fill.
  TMonitorInputs in;
  in.MonitorFrames = monitor.MonitorFrames;
  in.MonitorScopes = &monitor.MonitorScopes[0][0];
  in.ScopeMinMaxRing = ScopeMinMaxRing.MinLeft;
  in.SpectrogramLeft = &SpectrogramLeft[0][0];
  in.SpectrogramRight = &SpectrogramRight[0][0];
  in.SpectrogramWrites = &SpectrogramWrites;
  in.PeakLeft = monitor.PeakLeft;
  in.PeakRight = monitor.PeakRight;
  in.RMSLeft = monitor.RMSLeft;
  in.RMSRight = monitor.RMSRight;
  in.DeltaTime = deltaTime;
  return in;
}

const void* TMonitorViews::PrepareData(int view, const TMonitorInputs& in) {
  switch (view) {
    case kChannelOscilloscopesView:
      if (in.MonitorScopes == nullptr) return nullptr;
      // Flushed in place and returned as is: no copy is made of the 32 scopes.
      FlushScopes(in.MonitorScopes, 32 * kMonitorFrames);
      return in.MonitorScopes;
    case kMasterOscilloscopeView:
      if (in.MonitorFrames == nullptr) return nullptr;
      PrepareOscilloscopeData(in.MonitorFrames, oscilloscope_.data());
      return oscilloscope_.data();
    case kSpectrumAnalyzerView: {
      if (in.MonitorFrames == nullptr) return nullptr;
      // The fall per call depends on the elapsed time, so the columns decay at the same speed
      // whatever the paint rate.
      const float decay = DisplayDecay(in.DeltaTime);
      LastRange = SpectrumHzRange(in.MinHz, in.MaxHz);
      for (int channel = 0; channel < 2; ++channel) {
        // Both channels share input_ and spectrum_; each result lands in its own SpectrumDisplay
        // row.
        SpectrumInput(in.MonitorFrames, channel, AnalysisWindow, input_);
        MainFFT.Forward(spectrum_.data(), input_.data());
        MainFFT.Rescale(spectrum_.data());
        UpdateSpectrumDisplay(spectrum_, in.MindB, in.MaxdB, LastRange, decay, SpectrumLevels.data(),
                              SpectrumDisplay[channel].data());
      }
      return SpectrumDisplay.data();
    }
    case kSignalAnalyzerView:
      if (in.ScopeMinMaxRing == nullptr) return nullptr;
      CopyRelaxed(in.ScopeMinMaxRing, ring_.data(), ring_.size());
      return ring_.data();
    case kSpectrogramView:
      if (in.SpectrogramLeft == nullptr || in.SpectrogramRight == nullptr) return nullptr;
      CopyRelaxed(in.SpectrogramLeft, spectrograms_.data(), spectrograms_.size() / 2);
      // The right channel goes into the second half, so one upload carries both spectrograms.
      CopyRelaxed(in.SpectrogramRight, spectrograms_.data() + spectrograms_.size() / 2, spectrograms_.size() / 2);
      return spectrograms_.data();
    case kPeakMeterView:
      // The meter's hold follows RMS or peak levels as the menu chose.
      UpdateMeterHold(MeterHold.data(), in.MeterShowsRMS ? in.RMSLeft : in.PeakLeft,
                      in.MeterShowsRMS ? in.RMSRight : in.PeakRight, in.MeterShowsdB, DisplayDecay(in.DeltaTime));
      return MeterHold.data();
    default: return nullptr;
  }
}

bool TMonitorViews::Settled(const TMonitorInputs& in) {
  // While playing, or with no heard window, nothing counts as settled.
  if (in.Playing || in.MonitorFrames == nullptr) return false;
  // The heard window lags what the engine renders: once it is silent, every
  // column and ring entry of what sounded has been written and taken.
  for (int i = 0; i < 2 * kMonitorFrames; ++i)
    if (FlushDenormal(in.MonitorFrames[i]) != 0.0f) return false;
  // All 4,096 samples (2 x 2,048) were zero after denormals were flushed, so a denormal tail
  // counts as silence.
  return true;
}

const void* TMonitorViews::PrepareOnce(int view, const TMonitorInputs& in, bool& changed) {
  changed = false;
  // Only once a ring copy exists (last_ is filled at the end of PrepareOnce); ForgetPictures
  // clears it to take the next picture.
  if (view == kSignalAnalyzerView && !last_[std::size_t(view)].empty() && Settled(in)) return ring_.data();
  if (view == kSpectrumAnalyzerView) {
    if (in.MonitorFrames == nullptr) return nullptr;
    const double limits[4] = {in.MinHz, in.MaxHz, in.MindB, in.MaxdB};
    const std::size_t frameBytes = sizeof(float) * 2 * kMonitorFrames;
    // The transform is skipped only when the last run changed nothing, and the limits and frames
    // are bit-identical. While the columns still decay, each call runs it again.
    if (spectrumSettled_ && std::memcmp(limits, spectrumLimits_, sizeof limits) == 0 &&
        std::memcmp(spectrumFrames_.data(), in.MonitorFrames, frameBytes) == 0)
      return SpectrumDisplay.data();
    std::memcpy(spectrumLimits_, limits, sizeof limits);
    spectrumFrames_.assign(in.MonitorFrames, in.MonitorFrames + 2 * kMonitorFrames);
    const void* data = PrepareData(view, in);
    changed = CompareAndKeep(data, PreparedBytes(view), last_[std::size_t(view)]);
    // An unchanged display means the decay has finished: the next call with the same inputs may
    // skip.
    spectrumSettled_ = !changed;
    return data;
  }
  if (view == kSpectrogramView) {
    if (in.SpectrogramLeft == nullptr || in.SpectrogramRight == nullptr) return nullptr;
    const bool counted = in.SpectrogramWrites != nullptr;
    const std::uint32_t writes = counted ? in.SpectrogramWrites->load(std::memory_order_acquire) : 0;
    // An unchanged write count means nothing new has been written since the last copy.
    if (counted && spectrogramSeen_ && writes == spectrogramWrites_) return spectrograms_.data();
    if (spectrogramSeen_ && Settled(in)) return spectrograms_.data();
    const std::size_t half = spectrograms_.size() / 2;
    const bool left = CopyRelaxedChanged(in.SpectrogramLeft, spectrograms_.data(), half);
    const bool right = CopyRelaxedChanged(in.SpectrogramRight, spectrograms_.data() + half, half);
    // The first copy after ForgetPictures always counts as a change.
    changed = left || right || !spectrogramSeen_;
    // Without a write count spectrogramSeen_ stays false, so neither skip above applies: every
    // call copies and reports a change.
    spectrogramSeen_ = counted;
    spectrogramWrites_ = writes;
    return spectrograms_.data();
  }
  const void* data = PrepareData(view, in);
  // Null data (a missing block) leaves changed false and nothing kept.
  if (data != nullptr) changed = CompareAndKeep(data, PreparedBytes(view), last_[std::size_t(view)]);
  return data;
}

bool TMonitorViews::Prepare(int view, const TMonitorInputs& inputs) {
  if (view < 0 || view >= kMonitorViewCount) return false;
  TVisualizerView& v = Views[std::size_t(view)];
  // State -1: the view cannot draw, so nothing is prepared.
  if (v.VisualizerState == -1) return false;
  // A meter that never drew starts its hold from zero before this update.
  if (view == kPeakMeterView && v.VisualizerState == 0) ClearMeterHold();
  bool changed = false;
  prepared_[std::size_t(view)] = PrepareOnce(view, inputs, changed);
  // A view that never drew has its first frame to draw.
  return changed || v.VisualizerState == 0;
}

bool TRepaintPacer::Due(bool changed, bool shown, std::int64_t now, std::int64_t minimumInterval) {
  // A change resets Owed to PaintsPerChange rather than adding to it. With 2 owed and a 16-unit
  // interval, a change paints at 100, is refused at 110 (10 < 16), paints at 120, and then nothing
  // more is owed.
  if (changed) Owed = PaintsPerChange;
  // Shown again: whatever it drew last is old.
  if (shown && !WasShown) Owed = std::max(Owed, PaintsPerChange);
  WasShown = shown;
  if (!shown || Owed <= 0) return false;
  // Painted exempts the very first paint from the interval, since LastPaint starts at 0.
  if (Painted && now - LastPaint < minimumInterval) return false;
  --Owed;
  Painted = true;
  LastPaint = now;
  return true;
}

bool TMonitorViews::Paint(int view, const TGLEntryPoints& gl, const std::string& glProblem, std::int32_t width,
                          std::int32_t height, const TMonitorInputs& inputs) {
  if (view < 0 || view >= kMonitorViewCount) return false;
  TVisualizerView& v = Views[view];
  const void* data = prepared_[std::size_t(view)];
  // Clearing the slot keeps a later paint from drawing a pointer from an earlier refresh.
  prepared_[std::size_t(view)] = nullptr;
  // The meter's first paint starts from empty.
  if (data == nullptr && view == kPeakMeterView && v.VisualizerState == 0) ClearMeterHold();
  // Data is prepared only for a view that can draw it.
  if (v.VisualizerState == -1) {
    // The renderer still paints, with zeros.
    data = nullptr;
  } else if (data == nullptr) {
    bool changed = false;
    data = PrepareOnce(view, inputs, changed);
  }
  // Missing monitoring blocks draw as silence, never as a short read.
  if (data == nullptr) data = zeros_.data();
  // Only the spectrum needs its scale; LastRange is what the latest spectrum preparation computed.
  return v.Paint(gl, glProblem, width, height, data, [&](TOpenGLContext& r) {
    if (view == kSpectrumAnalyzerView) {
      r.MindB = static_cast<float>(inputs.MindB);
      r.MaxdB = static_cast<float>(inputs.MaxdB);
      r.MinFrequency = static_cast<float>(LastRange.MinHz);
      r.MaxFrequency = static_cast<float>(LastRange.MaxHz);
    }
  });
}

void TMonitorViews::FreeAll() {
  for (TVisualizerView& v : Views) v.Free();
}

}  // namespace morvandelisk
