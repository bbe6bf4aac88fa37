// The six monitoring views of the main window (channel and master
// oscilloscopes, spectrum and signal analyzers, spectrogram, peak meter):
// their kinds and data sizes, what each paint uploads, and the state carried
// from paint to paint (the spectrum's decaying columns, the meter's held
// levels). The main window supplies the monitoring state (MonitorInputsFrom
// gives the audio side's) and builds the shared analysis window
// (BuildAnalysisWindow) before the first paint; its paint handlers call
// Paint with the view's context current.
//
// Wiring in the main window (one TGLViewWidget per view):
//   FormCreate:  BuildAnalysisWindow(); for each view v:
//                  Views[v].MakeOwnContextCurrent = w->OwnContextHook();
//                  w->OnPaint  = [..] { Paint(v, w->EntryPoints(), w->GLProblem(),
//                                             w->PixelWidth(), w->PixelHeight(), inputs); };
//                  w->OnResize = [..](int x, int y) { Resize(v, x, y); };
//   inputs:      MonitorInputsFrom(monitor, uiThread.DeltaTime) plus the spin
//                edits' MinHz, MaxHz, MindB, MaxdB, MeterShowsRMS, MeterShowsdB
//                and the song's Playing.
//   refresh:     PaintNow() on the shown page's view and on the meter.
//   meter menu:  ClearMeterHold() in MeterPeak1Click and its siblings.
//   FormDestroy: FreeAll() (no view made current: each renderer frees its GL
//                objects in its own context or only its CPU side).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "views/GLEntryPoints.h"
#include "views/VisualizerData.h"
#include "views/VisualizerView.h"
#include "audio/YelkFFT.h"

namespace morvandelisk {

enum TMonitorViewIndex : int {
  kChannelOscilloscopesView = 0,
  kMasterOscilloscopeView,
  kSpectrumAnalyzerView,
  kSignalAnalyzerView,
  kSpectrogramView,
  kPeakMeterView,
  kMonitorViewCount
};

// What a paint reads. Pointers to the main window's and the audio side's
// blocks; the ring and the spectrograms are written by the audio side while
// they are read, so they are read as relaxed atomics.
struct TMonitorInputs {
  const float* MonitorFrames = nullptr;  // 2,048 interleaved stereo frames
  float* MonitorScopes = nullptr;        // 32 x 2,048, flushed in place
  float* ScopeMinMaxRing = nullptr;      // rows MinLeft, MaxLeft, MinRight, MaxRight of 2,048
  float* SpectrogramLeft = nullptr;      // 1,024 bins x 256 columns each
  float* SpectrogramRight = nullptr;
  // The spectrograms' write count, when they are the audio side's: an
  // unchanged count means nothing new to copy.
  const std::atomic<std::uint32_t>* SpectrogramWrites = nullptr;
  double PeakLeft = 0, PeakRight = 0, RMSLeft = 0, RMSRight = 0;
  bool MeterShowsRMS = false;
  bool MeterShowsdB = true;
  double DeltaTime = -1.0;
  double MinHz = 21, MaxHz = 22050, MindB = -96, MaxdB = 12;
  // Whether the song plays. Stopped, once nothing more is heard, the
  // spectrogram and the signal analyzer keep the picture they have: the
  // silence the device goes on playing would otherwise sweep across them
  // for seconds (12 s for the spectrogram's 256 columns).
  bool Playing = true;
};

struct TMonitorView;
// The audio side's monitoring state as a paint reads it: the screen
// refresh's heard window and levels, the min/max ring and the spectrograms.
// The spin-edit values and the meter settings stay the caller's to fill.
TMonitorInputs MonitorInputsFrom(TMonitorView& monitor, double deltaTime);

class TMonitorViews {
 public:
  TMonitorViews();

  // The paint handler of a view (its context current): prepares the view's
  // data and draws it. Returns whether a frame was drawn.
  bool Paint(int view, const TGLEntryPoints& gl, const std::string& glProblem, std::int32_t width, std::int32_t height,
             const TMonitorInputs& inputs);
  // The screen refresh's step for a shown view: prepares what its next paint
  // draws and tells whether that differs from what the view was last
  // prepared with. The paint that follows draws the prepared data as it is;
  // a paint without a Prepare before it (an expose, a grab) prepares its own.
  bool Prepare(int view, const TMonitorInputs& inputs);
  // The resize handler.
  void Resize(int view, std::int32_t width, std::int32_t height) { Views[view].Resize(width, height); }
  // The data a paint of the view uploads (also for tests); null for a view
  // index out of range.
  const void* PrepareData(int view, const TMonitorInputs& inputs);
  // The monitoring rings were cleared (a new song): the views that keep
  // their picture while stopped take the next one whatever it shows.
  void ForgetPictures() {
    spectrogramSeen_ = false;
    last_[kSignalAnalyzerView].clear();
  }
  // The meter menu's handlers clear the held levels.
  void ClearMeterHold() { MeterHold = {0, 0, 0}; }
  // The main window's destruction: renderers freed (GL objects only through
  // their own contexts), every state -1.
  void FreeAll();

  std::array<TVisualizerView, kMonitorViewCount> Views;
  // The main window's own transform of 2,048 points.
  TYelkFFT MainFFT{kMonitorFrames};
  std::array<std::array<float, kSpectrumColumns>, 2> SpectrumDisplay{};
  std::array<float, kSpectrumBins> SpectrumLevels{};
  std::array<float, 3> MeterHold{0, 0, 0};
  // The spectrum scale the last paint gave its renderer.
  TSpectrumRange LastRange{21, 22050};

 private:
  const void* PrepareOnce(int view, const TMonitorInputs& inputs, bool& changed);
  // Stopped and nothing heard: a view that already holds a picture keeps it.
  static bool Settled(const TMonitorInputs& inputs);
  std::vector<float> oscilloscope_, ring_, spectrograms_, zeros_;
  std::array<long double, kMonitorFrames> input_{}, spectrum_{};
  // Per view: the data the refresh prepared for the next paint (null: none),
  // and a copy of what was prepared last, to see a change.
  std::array<const void*, kMonitorViewCount> prepared_{};
  std::array<std::vector<std::uint32_t>, kMonitorViewCount> last_;
  // The spectrum's transform runs again only for new frames, new limits, or
  // while its columns still fall.
  std::vector<float> spectrumFrames_;
  double spectrumLimits_[4] = {0, 0, 0, 0};
  bool spectrumSettled_ = false;
  bool spectrogramSeen_ = false;
  std::uint32_t spectrogramWrites_ = 0;
};

// When a shown view paints: after each change of its data, as many paints
// as it takes to show that data (the visualizers show the data of the paint
// before), at most one per MinimumInterval, and none while it is not shown.
struct TRepaintPacer {
  std::int32_t PaintsPerChange = 2;
  std::int32_t Owed = 0;
  bool WasShown = false;
  bool Painted = false;
  std::int64_t LastPaint = 0;
  // Called by every refresh; true when the view is to paint now.
  bool Due(bool changed, bool shown, std::int64_t now, std::int64_t minimumInterval);
};

// Buffer sizes of the six views, in the order of TMonitorViewIndex.
inline constexpr std::int32_t kMonitorViewKinds[kMonitorViewCount] = {1, 2, 3, 4, 5, 6};
inline constexpr std::int32_t kMonitorViewBufferWidths[kMonitorViewCount] = {2048, 2048, 1024, 2048, 256, 1};
inline constexpr std::int32_t kMonitorViewBufferHeights[kMonitorViewCount] = {32, 2, 2, 4, 2048, 3};

}  // namespace morvandelisk
