// The wave editor's logic: the fields owners set, the mapping between pixels
// and frames, the peak scan with its cache, zoom, the selection states of the
// mouse, and the whole paint into a 32-bit pixel canvas. The widget
// (editors/widgets/WaveEditor.h) only wires Qt to this.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editors/WaveEditorMath.h"
#include "editors/WaveSpectrogram.h"
#include "engine/Render.h"
#include "resynthesis/YelkSample.h"

namespace morvandelisk {

struct TEnvelopePoint {
  std::int32_t StartPosition, EndPosition;
  float StartValue, EndValue;  // 0 bottom .. 1 top
  float StartAmplitude, EndAmplitude;
};
static_assert(sizeof(TEnvelopePoint) == 24);

// Colours as the design gives them ($BBGGRR).
namespace wavecolors {
inline constexpr std::uint32_t Background = 0x000000;
inline constexpr std::uint32_t CentreLine = 0x808000;
inline constexpr std::uint32_t Separator = 0x404000;
inline constexpr std::uint32_t Waveform = 0xF0F000;
inline constexpr std::uint32_t WaveformSelected = 0x101000;
inline constexpr std::uint32_t Selection = 0xFFFF00;
inline constexpr std::uint32_t Cursor = 0x888800;
inline constexpr std::uint32_t Loop = 0xFFFF00;
inline constexpr std::uint32_t SustainLoop = 0xAAAA00;
inline constexpr std::uint32_t Marker = 0x00FFFF;
}  // namespace wavecolors

// 32-bit pixels (0xFFRRGGBB), row by row; every write is clipped.
struct TWaveCanvas {
  std::int32_t Width = 0, Height = 0;
  std::vector<std::uint32_t> Pixels;

  void Resize(std::int32_t width, std::int32_t height);
  std::uint32_t At(std::int32_t x, std::int32_t y) const {
    return Pixels[std::size_t(y) * std::size_t(Width) + std::size_t(x)];
  }
  void Plot(std::int64_t x, std::int64_t y, std::uint32_t pixel) {
    if (x >= 0 && y >= 0 && x < Width && y < Height)
      Pixels[std::size_t(y) * std::size_t(Width) + std::size_t(x)] = pixel;
  }
  // Rectangle without its right and bottom edge, as GDI fills.
  void FillRect(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, std::uint32_t pixel);
  // From (x0, y0) to (x1, y1) without the end point, as GDI's LineTo.
  void Line(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, std::uint32_t pixel);
  void DashedVLine(std::int64_t x, std::uint32_t pixel);
};

// What the editor keeps of its scroll bar; the widget mirrors a QScrollBar.
struct TWaveScrollBar {
  bool Assigned = false, Visible = true, Enabled = true;
  std::int32_t Minimum = 0, Maximum = 0, Position = 0, SingleStep = 1, PageStep = 2;
  void SetRange(std::int32_t minimum, std::int32_t maximum);
  // The position follows the view start: the range widens first when needed,
  // so a zoom's new start survives until the next paint sets the range.
  void Follow(std::int32_t position);
};

enum class TWaveMouseButton { Left, Right, Middle };

// What a mouse event asks of the widget.
struct TWaveMouseResult {
  bool Capture = false, Release = false, Invalidate = false;
  std::optional<std::string> Label;  // new PositionLabel caption
};

struct TWavePeak {
  std::int32_t Minimum, Maximum;
};

// The frames shown, as the owner hands them over.
struct TWaveEditorSampleView {
  const void* Data = nullptr;
  std::uint8_t Channels = 1;  // 1 mono, 2 stereo as two traces, 3 stereo as one
  std::uint8_t Bits = 8;
  bool Float = false;
  std::int32_t Length = 0;
};

// The window onto the frames; LastStart is the start the caches were
// filled for (-1: never), Dirty asks the next paint to refill them.
struct TWaveEditorView {
  std::int32_t Start = 0;
  float Zoom = 1.0f, MaxZoom = 1.0f;
  std::int32_t LastStart = -1;
  bool Dirty = true;
};

struct TWaveEditorMarks {
  bool LoopVisible = false;
  std::int32_t LoopStart = 0, LoopEnd = 0;
  bool SustainLoopVisible = false;
  std::int32_t SustainLoopStart = 0, SustainLoopEnd = 0;
  std::int32_t MarkerPosition = 0;
};

// Which heard channels play this instrument, for the play lines.
struct TWaveEditorPlay {
  std::int32_t InstrumentNumber = 0;
  // The 32 heard channel positions (ChannelPlayPositions of the screen
  // refresh); nullptr draws no play lines.
  const TPlaybackChannelPosition* ChannelPlayPositions = nullptr;
};

// What is drawn over the background.
struct TWaveEditorLayers {
  const TSample* SpectrogramSample = nullptr;
  bool DrawWave = true, DrawSpectrum = true, DrawPitch = true;
  std::vector<std::vector<TEnvelopePoint>> Envelopes;
};

struct TWaveEditorSelection {
  bool Active = false, IsPoint = false;
  std::int32_t Start = 0, End = 0;
};

struct TWaveEditorMouse {
  bool Selecting = false;
  std::int32_t HoverPosition = 0;
  std::int32_t LastFrame = 1, LastX = 1;
};

struct TWaveEditorCaches {
  std::vector<TWavePeak> Peaks;  // three entries per pixel column
  // Intensities, [height][width], kept only while DrawSpectrum is set.
  std::vector<std::uint8_t> SpectrogramImage;
  // Columns of kSpectrogramBins powers (only the used half of each FFT).
  std::vector<double> Spectrogram;
};

class TWaveEditorCore {
 public:
  TWaveEditorCore();

  // --- state, one group per concern; a group is reset by assigning a fresh
  // one. Owners set the sample, marks, play and layer groups; the editor
  // keeps the rest (tests read them).
  TWaveEditorSampleView Sample;
  TWaveEditorView View;
  TWaveEditorMarks Marks;
  TWaveEditorPlay Play;
  TWaveEditorLayers Layers;
  TWaveEditorSelection Selection;
  TWaveEditorMouse Mouse;
  TWaveEditorCaches Caches;
  std::function<void(std::int32_t)> OnPosition;
  std::uint32_t ColorRamp[256];
  TWaveCanvas Canvas, Scratch;

  std::int32_t Width() const { return Canvas.Width; }
  std::int32_t Height() const { return Canvas.Height; }

  void Resize(std::int32_t width, std::int32_t height);
  void FitZoom();
  void ResetZoom(TWaveScrollBar& scroll);
  void ZoomIn(TWaveScrollBar& scroll);
  void ZoomOut(TWaveScrollBar& scroll);
  void CalculateSpectrogram();
  // The whole paint into Canvas (the scroll bar read and kept in step).
  void Paint(TWaveScrollBar& scroll);

  TWaveMouseResult MouseDown(std::int32_t x, TWaveMouseButton button);
  TWaveMouseResult MouseMove(std::int32_t x);
  TWaveMouseResult MouseUp(std::int32_t x);

  // Frame at pixel x for drawing, pixel of frame f, frame under the mouse.
  std::int64_t FrameOfPixel(std::int64_t x) const;
  std::int64_t PixelOfFrame(std::int64_t f) const;
  std::int32_t MouseFrame(std::int32_t x);
  // Pixel step of zoomed-in drawing.
  std::int32_t ColumnStep() const;

  // Bytes the editor's caches hold (peaks, spectrogram intensities, canvases
  // excluded).
  std::size_t CacheBytes() const;

 private:
  std::int32_t DisplayValue(std::int64_t frame, int channel, bool rounded) const;
  TWavePeak ScanPeak(std::int64_t first, std::int64_t last, int channel) const;
  void DrawColumns(std::int32_t x0, std::int32_t x1, std::int32_t extra, bool inverted);
  void DrawSpectrogramColumns(std::int32_t x0, std::int32_t x1, bool inverted);
  void DrawEnvelopes(std::int32_t x0, std::int32_t x1);
  void DrawVLine(std::int64_t frame, std::uint32_t bgr);
};

}  // namespace morvandelisk
