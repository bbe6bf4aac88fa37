/*
 * Draws a sample's waveform, peaks, spectrogram, envelopes, selection and marks into a 32-bit
 * pixel canvas, and turns mouse positions into frames. The view is View.Start, the first frame
 * shown, and View.Zoom, in frames per pixel column; MaxZoom is the zoom that fits the whole
 * sample. Paint reads the scroll bar into View.Start, redraws everything and clears View.Dirty
 * last. While Dirty is set the per-column peak cache and the spectrogram image are rebuilt;
 * otherwise they are read back. DrawColumns records the last frame and column it drew, and both
 * MouseFrame and the next Paint's scroll range rely on that pair.
 */
#include "editors/WaveEditorCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvandelisk {

namespace {
// Display values span about ±128 for 8-bit samples and ±32768 otherwise. Dividing v * half by
// these maps full scale to half a trace's height: 16384 with half 100 gives 50 pixels above the
// centre.
constexpr std::int32_t kScale8 = 128, kScale = 32768;

// The division truncates, so -5 / 2 gives -2 and negative values move toward the centre line just
// as positive ones do.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b; }  // Pascal div: toward zero
}  // namespace

// ---------------------------------------------------------------------------
// Canvas

void TWaveCanvas::Resize(std::int32_t width, std::int32_t height) {
  Width = std::max(0, width);
  Height = std::max(0, height);
  // Every pixel starts as the same value Paint clears to; a zero size gives an empty buffer.
  Pixels.assign(std::size_t(Width) * std::size_t(Height), 0xFF000000u);
}

// Covers the half-open box [x0, x1) by [y0, y1) after the corners are ordered and clipped.
void TWaveCanvas::FillRect(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, std::uint32_t pixel) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  x0 = std::max<std::int64_t>(x0, 0), y0 = std::max<std::int64_t>(y0, 0);
  x1 = std::min<std::int64_t>(x1, Width), y1 = std::min<std::int64_t>(y1, Height);
  for (std::int64_t y = y0; y < y1; ++y)
    std::fill(Pixels.begin() + std::ptrdiff_t(y * Width + x0), Pixels.begin() + std::ptrdiff_t(y * Width + x1), pixel);
}

void TWaveCanvas::Line(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, std::uint32_t pixel) {
  // A zero-length line draws nothing.
  if (x0 == x1 && y0 == y1) return;
  if (x0 == x1) {  // the common case: one pixel column
    if (x0 < 0 || x0 >= Width) return;
    const std::int64_t step = y1 > y0 ? 1 : -1;
    // Pixels y0 .. y1 - step, clipped.
    std::int64_t lo = step > 0 ? y0 : y1 + 1, hi = step > 0 ? y1 - 1 : y0;
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, Height - 1);
    for (std::int64_t y = lo; y <= hi; ++y) Pixels[std::size_t(y * Width + x0)] = pixel;
    return;
  }
  if (y0 == y1) {
    if (y0 < 0 || y0 >= Height) return;
    // A horizontal line follows the same end-point rule, clipped to the canvas width.
    std::int64_t lo = x1 > x0 ? x0 : x1 + 1, hi = x1 > x0 ? x1 - 1 : x0;
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, Width - 1);
    for (std::int64_t x = lo; x <= hi; ++x) Pixels[std::size_t(y0 * Width + x)] = pixel;
    return;
  }
  // A slanted line: walk the major axis only over the part that can touch
  // the canvas, so far-off end points (wild sample values) cost nothing.
  const double dx = double(x1 - x0), dy = double(y1 - y0);
  const bool steep = std::fabs(dy) > std::fabs(dx);
  // n is the step count along the major axis, and step i lies at i/n of the way.
  const std::int64_t n = steep ? std::llabs(y1 - y0) : std::llabs(x1 - x0);
  std::int64_t first = 0, last = n - 1;  // the end point is left out
  auto clipRange = [&](double start, double delta, double lo, double hi) {
    // Steps i with lo <= start + delta * i / n <= hi.
    if (delta == 0) {
      if (start < lo || start > hi) last = -1;
      return;
    }
    // a and b are the step bounds for one axis. The kept range is widened by one step on each
    // side, so rounding on the minor axis does not lose an edge pixel.
    double a = (lo - start) * double(n) / delta, b = (hi - start) * double(n) / delta;
    if (a > b) std::swap(a, b);
    // Held to [-1, n] before the conversion: far-off end points put a and b
    // past what 64 bits hold, and no step outside that range is drawn.
    first = std::max<std::int64_t>(first, std::int64_t(std::clamp(std::ceil(a) - 1, -1.0, double(n))));
    last = std::min<std::int64_t>(last, std::int64_t(std::clamp(std::floor(b) + 1, -1.0, double(n))));
  };
  // Clips to [-1, Width] and [-1, Height], one pixel of margin on each side.
  clipRange(double(x0), dx, -1, Width);
  clipRange(double(y0), dy, -1, Height);
  first = std::max<std::int64_t>(first, 0);
  // (0,0) to (4,1) is shallow with n = 4. Steps 0..3 land at x 0..3, and y values 0, 0.25, 0.5 and
  // 0.75 round to 0, 0, 1, 1.
  for (std::int64_t i = first; i <= last; ++i) {
    const double t = double(i) / double(n);
    const std::int64_t x = steep ? std::llround(double(x0) + dx * t) : x0 + (x1 > x0 ? i : -i);
    const std::int64_t y = steep ? y0 + (y1 > y0 ? i : -i) : std::llround(double(y0) + dy * t);
    Plot(x, y, pixel);
  }
}

// Marks rows in a 9-row period, 6 drawn and 3 skipped, over the full height.
void TWaveCanvas::DashedVLine(std::int64_t x, std::uint32_t pixel) {
  if (x < 0 || x >= Width) return;
  for (std::int32_t y = 0; y < Height; ++y)
    if (y % 9 < 6) Pixels[std::size_t(y) * std::size_t(Width) + std::size_t(x)] = pixel;
}

void TWaveScrollBar::SetRange(std::int32_t minimum, std::int32_t maximum) {
  Minimum = minimum;
  // The maximum is held at or above the minimum, and the position is pulled into the new range.
  Maximum = std::max(minimum, maximum);
  Position = std::clamp(Position, Minimum, Maximum);
}

void TWaveScrollBar::Follow(std::int32_t position) {
  // Widens the range just enough to contain position, so following never clamps it.
  Minimum = std::min(Minimum, position);
  Maximum = std::max(Maximum, position);
  Position = position;
}

// ---------------------------------------------------------------------------

TWaveEditorCore::TWaveEditorCore() { BuildColorRamp(ColorRamp); }

void TWaveEditorCore::Resize(std::int32_t width, std::int32_t height) {
  // A view of the whole sample stays whole at the new width (a maximised
  // window would otherwise draw it at the old width and leave the rest
  // black); a zoomed view keeps its scale, up to the new whole view.
  const bool whole = View.Zoom >= View.MaxZoom;
  const float zoom = View.Zoom;
  Canvas.Resize(width, height);
  // At zero width the zoom is left as it was.
  if (width > 0 && Width() > 0) {
    FitZoom();
    if (!whole) View.Zoom = std::min(zoom, View.MaxZoom);
  }
  Scratch.Resize(width, height);
  if (Layers.DrawSpectrum)
    Caches.SpectrogramImage.assign(std::size_t(Canvas.Width) * std::size_t(Canvas.Height), 0);
  else
    Caches.SpectrogramImage.clear();
  View.Dirty = true;
}

std::size_t TWaveEditorCore::CacheBytes() const {
  // Capacity counts memory still held after a vector has been cleared.
  return Caches.Peaks.capacity() * sizeof(TWavePeak) + Caches.SpectrogramImage.capacity();
}

void TWaveEditorCore::FitZoom() {
  // Zoom is frames per pixel column, so 44100 frames over 441 pixels give 100. An empty sample or
  // zero width falls back to 1.
  if (Sample.Length > 0 && Width() > 0)
    View.Zoom = View.MaxZoom = float(Sample.Length) / float(Width());
  else
    View.Zoom = View.MaxZoom = 1.0f;
}

void TWaveEditorCore::ResetZoom(TWaveScrollBar& scroll) {
  FitZoom();
  View.Start = 0;
  scroll.Follow(0);
  View.Dirty = true;
}

std::int32_t TWaveEditorCore::ColumnStep() const {
  // Below zoom 1 each frame spans several pixels, so a column is drawn every 1 / zoom pixels,
  // truncated: zoom 0.25 gives 4 and 0.3 gives 3.
  if (View.Zoom < 1.0f) return std::max(1, TruncToInt(1.0f / View.Zoom));
  return 1;
}

std::int64_t TWaveEditorCore::FrameOfPixel(std::int64_t x) const {
  // With Start 100, zoom 2.5 and x 3, the offset 7.5 truncates to 7, giving frame 107.
  return View.Start + std::int64_t(TruncToInt(float(x) * View.Zoom));
}

std::int64_t TWaveEditorCore::PixelOfFrame(std::int64_t f) const { return TruncToInt(float(f - View.Start) / View.Zoom); }

std::int32_t TWaveEditorCore::MouseFrame(std::int32_t x) {
  // A LastX of 0 would divide by zero, so it is raised to 1.
  if (Mouse.LastX == 0) Mouse.LastX = 1;
  // Frames per pixel come from the last column DrawColumns drew, not from View.Zoom. With Start 0,
  // LastFrame 999 and LastX 499 the ratio is about 2.002, so x 250 maps to frame 500.
  const float ratio = float(std::int64_t(Mouse.LastFrame) - View.Start) / float(Mouse.LastX);
  return ClampInt(std::int64_t(View.Start) + TruncToInt(float(x) * ratio), INT32_MIN, INT32_MAX);
}

void TWaveEditorCore::ZoomIn(TWaveScrollBar& scroll) {
  // An empty sample returns before the division by Sample.Length.
  if (Sample.Length == 0) return;
  if (Selection.Active && !Selection.IsPoint) {
    // A range selection fills the width: Start moves to its first frame, and the zoom becomes its
    // length over the width.
    View.Start = Selection.Start;
    View.Zoom = Width() > 0 ? float(std::int64_t(Selection.End) - Selection.Start) / float(Width()) : 1.0f;
    scroll.Follow(View.Start);
  } else {
    const float next = View.Zoom / 1.5f;
    // Otherwise the zoom shrinks by 1.5 only while the result stays above Width / Length. For 500
    // pixels over 10000 frames that bound is 0.05, twenty pixels per frame.
    if (next > float(Width()) / float(Sample.Length)) View.Zoom = next;
  }
  View.Dirty = true;
}

void TWaveEditorCore::ZoomOut(TWaveScrollBar& scroll) {
  // Zooming out by 1.5 happens only while at least twice the zoom stays below MaxZoom; otherwise
  // the whole sample is shown from frame 0.
  if (View.MaxZoom > 2 * View.Zoom) {
    const std::int32_t step = ColumnStep();
    View.Zoom = View.Zoom * 1.5f;
    // The design lowers ViewStart one frame per rescan until no scanned
    // column lies past the end; with M the largest frame offset of a scanned
    // column that is ViewStart := min(ViewStart, Length - 1 - M), at least 0.
    auto largestOffset = [&](std::int64_t& m) {
      bool any = false;
      m = 0;
      for (std::int64_t x = 0; x < Width(); x += step) {
        m = std::max<std::int64_t>(m, TruncToInt(float(x) * View.Zoom));
        any = true;
      }
      return any;
    };
    // With 10000 frames, width 500 and zoom 4 becoming 6 at step 1, M = trunc(499 * 6) = 2994, so
    // a Start of 8000 drops to 10000 - 1 - 2994 = 7005. If columns still lie past the end, the
    // view falls back to MaxZoom from frame 0, and the second pass checks that view.
    for (int pass = 0; pass < 2; ++pass) {
      std::int64_t m;
      if (!largestOffset(m) || View.Start + m < Sample.Length) break;
      View.Start = std::int32_t(std::clamp<std::int64_t>(std::int64_t(Sample.Length) - 1 - m, 0, View.Start));
      if (View.Start + m < Sample.Length) break;
      if (!(View.Zoom < View.MaxZoom)) break;
      View.Zoom = View.MaxZoom;
      View.Start = 0;
    }
  } else {
    View.Start = 0;
    View.Zoom = View.MaxZoom;
  }
  // Only a changed start is pushed into the scroll bar.
  if (scroll.Position != View.Start) scroll.Follow(View.Start);
  View.Dirty = true;
}

void TWaveEditorCore::CalculateSpectrogram() {
  // The old spectrogram is released first, so an absent or empty sample leaves none.
  Caches.Spectrogram.clear();
  Caches.Spectrogram.shrink_to_fit();
  if (Layers.SpectrogramSample && Layers.SpectrogramSample->Data && Layers.SpectrogramSample->Length > 0)
    BuildSpectrogram(Layers.SpectrogramSample->Data, Layers.SpectrogramSample->Length, Caches.Spectrogram, kSpectrogramHop,
                     kSpectrogramSize);
}

// ---------------------------------------------------------------------------
// Values and peaks

std::int32_t TWaveEditorCore::DisplayValue(std::int64_t frame, int channel, bool rounded) const {
  // Any layout with more than one channel is read as two interleaved values per frame.
  const std::int64_t perFrame = Sample.Channels == 1 ? 1 : 2;
  const std::int64_t index = frame * perFrame + channel;
  switch (Sample.Bits) {
    case 8: return static_cast<const std::int8_t*>(Sample.Data)[index];
    case 16: return static_cast<const std::int16_t*>(Sample.Data)[index];
    case 24: {
      // Three little-endian bytes fill the top 24 bits of an int32, so the top byte carries the
      // sign, and dividing by 65536 leaves a 16-bit range. Bytes 00 00 80 give 0x80000000, which
      // divides to -32768.
      const auto* p = static_cast<const std::uint8_t*>(Sample.Data) + index * 3;
      const std::int32_t v =
          std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 24);
      return v / 65536;
    }
    case 32:
      if (Sample.Float) {
        // Float samples are scaled by 32767; rounded chooses rounding over truncation.
        const float v = static_cast<const float*>(Sample.Data)[index] * 32767.0f;
        return rounded ? RoundToInt(v) : TruncToInt(v);
      }
      // Integer 32-bit samples reach the 16-bit range through the same division.
      return static_cast<const std::int32_t*>(Sample.Data)[index] / 65536;
    // Any other bit depth draws as silence.
    default: return 0;
  }
}

TWavePeak TWaveEditorCore::ScanPeak(std::int64_t first, std::int64_t last, int channel) const {
  const std::int32_t limit = Sample.Bits == 8 ? 127 : 32767;
  // The peak starts inverted, so the first frame sets both ends. An empty range inside the sample
  // returns it still inverted.
  TWavePeak peak{limit, -limit};
  // Frames outside the sample count as 0.
  if (first < 0 || last >= Sample.Length) {
    peak.Minimum = std::min(peak.Minimum, 0);
    peak.Maximum = std::max(peak.Maximum, 0);
  }
  // first and last are both inclusive.
  const std::int64_t lo = std::max<std::int64_t>(first, 0), hi = std::min<std::int64_t>(last, Sample.Length - 1);
  for (std::int64_t f = lo; f <= hi; ++f) {
    const std::int32_t v = DisplayValue(f, channel, false);
    peak.Minimum = std::min(peak.Minimum, v);
    peak.Maximum = std::max(peak.Maximum, v);
  }
  return peak;
}

// ---------------------------------------------------------------------------
// Paint

void TWaveEditorCore::DrawSpectrogramColumns(std::int32_t x0, std::int32_t x1, bool inverted) {
  const std::int32_t w = Width(), h = Height();
  if (w <= 0 || h <= 0) return;
  // A size mismatch reallocates the image and forces every column to be rebuilt.
  if (Caches.SpectrogramImage.size() != std::size_t(w) * std::size_t(h)) {
    Caches.SpectrogramImage.assign(std::size_t(w) * std::size_t(h), 0);
    View.Dirty = true;
  }
  x0 = std::clamp(x0, 0, w - 1);
  x1 = std::clamp(x1, 0, w - 1);
  if (x0 > x1) std::swap(x0, x1);
  // Intensities are recomputed only while the view is dirty; otherwise the saved ones are only
  // recoloured.
  if (View.Dirty) {
    float column[kSpectrogramBins];
    std::uint8_t intensity[kSpectrogramBins];
    for (std::int32_t x = x0; x <= x1; ++x) {
      // The spectrogram column index is the frame divided by 1024, truncated, and the fractional
      // part goes to ColumnLookup with it.
      const double p = double(FrameOfPixel(x)) * (1.0 / 1024.0);
      const std::int32_t c = TruncToInt(float(p));
      ColumnLookup(Caches.Spectrogram, c, p - std::trunc(p), column);
      for (std::int32_t k = 0; k < kSpectrogramBins; ++k) intensity[k] = PowerToIntensity(column[k]);
      // Row 0 takes the last bin, so higher bins are drawn at the top. With h equal to the bin
      // count, row y reads bin count - 1 - y.
      for (std::int32_t y = 0; y < h; ++y)
        Caches.SpectrogramImage[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
            intensity[kSpectrogramBins - 1 - std::int64_t(y) * kSpectrogramBins / h];
    }
  }
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = Caches.SpectrogramImage.data() + std::size_t(y) * std::size_t(w);
    std::uint32_t* out = Canvas.Pixels.data() + std::size_t(y) * std::size_t(w);
    // Inverted drawing reads the colour ramp from its other end.
    for (std::int32_t x = x0; x <= x1; ++x) out[x] = 0xFF000000u | ColorRamp[inverted ? 255 - row[x] : row[x]];
  }
}

void TWaveEditorCore::DrawEnvelopes(std::int32_t x0, std::int32_t x1) {
  x0 = std::clamp(x0, 0, Width());
  x1 = std::clamp(x1, 0, Width());
  // The frames at the range's edges are used to skip segments that lie wholly outside it.
  const std::int64_t first = FrameOfPixel(x0), last = FrameOfPixel(x1);
  const std::int32_t h = Height();
  std::uint32_t pen = 0xFFFFFFFFu;
  for (const auto& curve : Layers.Envelopes) {
    for (const TEnvelopePoint& segment : curve) {
      // Segments ending before the range are skipped, and the first one starting after it ends
      // that curve, so each curve must be in ascending position order.
      if (segment.EndPosition < first) continue;
      if (segment.StartPosition > last) break;
      const auto px = [&](std::int32_t position) {
        return RoundToInt(float(std::int64_t(position) - View.Start) / View.Zoom);
      };
      // Values 0..1 run from the bottom edge to the top: 1 gives y 0 and 0 gives y h.
      const auto py = [&](float value) { return RoundToInt(double(h) * (1.0 - double(value))); };
      // Each segment's colour comes from its end amplitude, through the same ramp as the
      // spectrogram.
      pen = 0xFF000000u | ColorRamp[PowerToIntensity(segment.EndAmplitude)];
      Canvas.Line(px(segment.StartPosition), py(segment.StartValue), px(segment.EndPosition), py(segment.EndValue),
                  pen);
    }
  }
}

void TWaveEditorCore::DrawColumns(std::int32_t x0, std::int32_t x1, std::int32_t extra, bool inverted) {
  if (Layers.DrawSpectrum) DrawSpectrogramColumns(x0, x1, inverted);
  const std::int32_t h = Height();
  const std::int32_t step = ColumnStep();
  const bool stereoTraces = Sample.Channels == 2;
  const int traces = stereoTraces ? 2 : 1;
  // Stereo traces are centred at h/4 and 3h/4 with h/4 of height each; a single trace is centred
  // at h/2 with h/2 of height.
  const std::int64_t centres[2] = {stereoTraces ? h / 4 : h / 2, h / 2 + h / 4};
  const std::int64_t half = stereoTraces ? h / 4 : h / 2;
  const std::int64_t scale = Sample.Bits == 8 ? kScale8 : kScale;
  if (Layers.DrawWave) {
    for (int t = 0; t < traces; ++t)
      Canvas.Line(x0, centres[t], x1, centres[t], BgrColorToPixel(wavecolors::CentreLine));
    if (stereoTraces) Canvas.Line(x0, h / 2, x1, h / 2, BgrColorToPixel(wavecolors::Separator));
  }
  const std::uint32_t pen = BgrColorToPixel(inverted ? wavecolors::WaveformSelected : wavecolors::Waveform);
  const bool zoomedIn = View.Zoom < 1.0f;
  std::int64_t penX[2] = {0, 0}, penY[2] = {0, 0};
  bool first = true;
  // The extra steps past x1 join the last column to the next one. Paint passes 1 for the full view
  // and 0 for the selection.
  for (std::int64_t x = x0; x <= std::int64_t(x1) + std::int64_t(extra) * step; x += step) {
    const std::int64_t frame = FrameOfPixel(x);
    const bool inside = frame >= 0 && frame < Sample.Length;
    // Only the normal pass records its last inside column, which MouseFrame and Paint's scroll
    // range read.
    if (inside && !inverted) {
      Mouse.LastFrame = std::int32_t(frame);
      Mouse.LastX = std::int32_t(x);
    }
    for (int t = 0; t < traces; ++t) {
      if (zoomedIn) {
        std::int64_t v = 0;
        if (inside) {
          // With three channels and a depth other than 24 bits, the two stored values are averaged
          // into one trace.
          if (Sample.Channels == 3 && Sample.Bits != 24)
            v = (std::int64_t(DisplayValue(frame, 0, true)) + DisplayValue(frame, 1, true)) / 2;
          else
            v = DisplayValue(frame, t, true);
        }
        const std::int64_t y = centres[t] - FloorDiv(v * half, scale);
        // The first column only places the pen; each later column draws a line from the previous
        // point.
        if (first) {
          penX[t] = x, penY[t] = y;
        } else {
          Canvas.Line(penX[t], penY[t], x, y, pen);
          penX[t] = x, penY[t] = y;
        }
      } else {
        TWavePeak peak{0, 0};
        if (inside) {
          // The peak cache holds one entry per column in mono, two per column in stereo, and the
          // even slot for three channels; Paint sizes it at three entries per column.
          const std::size_t entry = Sample.Channels == 1   ? std::size_t(x)
                                    : Sample.Channels == 2 ? std::size_t(x) * 2 + std::size_t(t)
                                                          : std::size_t(x) * 2;
          // A dirty view, or a column past the cache's end, rescans from this column's first frame
          // up to the next column's first frame, inclusive. Otherwise the cached peak is reused.
          if (View.Dirty || entry >= Caches.Peaks.size()) {
            peak = ScanPeak(frame, View.Start + std::int64_t(TruncToInt(float(x + 1) * View.Zoom)), t);
            if (entry < Caches.Peaks.size()) Caches.Peaks[entry] = peak;
          } else {
            peak = Caches.Peaks[entry];
          }
        }
        // The top is moved one row below the maximum, so a flat column (maximum equal to minimum)
        // still yields a one-pixel line instead of a zero-length one that Line would skip.
        Canvas.Line(x, centres[t] - FloorDiv(std::int64_t(peak.Maximum) * half, scale) + 1, x,
                    centres[t] - FloorDiv(std::int64_t(peak.Minimum) * half, scale), pen);
      }
    }
    first = false;
  }
  // Envelopes are drawn last, over the waveform and the spectrogram.
  if (Layers.DrawPitch && !Layers.Envelopes.empty()) DrawEnvelopes(x0, x1);
}

void TWaveEditorCore::DrawVLine(std::int64_t frame, std::uint32_t bgr) {
  const std::int64_t x = PixelOfFrame(frame);
  Canvas.Line(x, 0, x, Height(), BgrColorToPixel(bgr));
}

void TWaveEditorCore::Paint(TWaveScrollBar& scroll) {
  const std::int32_t w = Width(), h = Height();
  // Resizing the peak cache to three entries per column forces every column to be rescanned.
  if (Caches.Peaks.size() != std::size_t(3) * std::size_t(w)) {
    Caches.Peaks.assign(std::size_t(3) * std::size_t(w), TWavePeak{0, 0});
    View.Dirty = true;
  }
  // The spectrogram image is freed while that layer is off.
  if (!Layers.DrawSpectrum && !Caches.SpectrogramImage.empty()) {
    Caches.SpectrogramImage.clear();
    Caches.SpectrogramImage.shrink_to_fit();
  }

  if (scroll.Assigned) {
    // visible is the frame span up to the last column the previous paint drew.
    const std::int64_t visible = std::int64_t(Mouse.LastFrame) - View.Start;
    // When the whole sample fits, the scroll bar covers 0..Length and is disabled.
    if (Sample.Length <= 0 || Sample.Length - visible <= 0) {
      scroll.SetRange(0, Sample.Length);
      scroll.Enabled = false;
    } else {
      scroll.SetRange(0, std::int32_t(Sample.Length - visible));
      const std::int32_t large = View.Zoom < 1.0f ? TruncToInt(float(visible) * View.Zoom) : TruncToInt(float(visible) / View.Zoom);
      // Both steps come from the visible span: the page step is at least 2, and the single step is
      // half of it, at least 1.
      scroll.SingleStep = std::max(1, large / 2);  // Qt needs a step of at least 1
      scroll.PageStep = std::max(2, large);
      // From here the scroll position drives View.Start.
      View.Start = scroll.Position;
      // Scrolling is enabled only while the view shows less than the whole sample.
      scroll.Enabled = w > 0 && View.Zoom < float(Sample.Length) / float(w);
    }
    if (!scroll.Visible) scroll.SetRange(scroll.Minimum, Sample.Length);
  }
  // A moved start invalidates the cached columns.
  if (View.LastStart != View.Start) {
    View.LastStart = View.Start;
    View.Dirty = true;
  }

  std::fill(Canvas.Pixels.begin(), Canvas.Pixels.end(), 0xFF000000u);
  // Without data, only the centre lines are drawn, plus the separator for two channels.
  if (Sample.Length == 0 || !Sample.Data) {
    if (Sample.Channels == 0 || Sample.Channels == 1 || Sample.Channels == 3) {
      if (Layers.DrawWave) Canvas.Line(0, h / 2, w, h / 2, BgrColorToPixel(wavecolors::CentreLine));
    } else if (Sample.Channels == 2) {
      if (Layers.DrawWave) {
        Canvas.Line(0, h / 4, w, h / 4, BgrColorToPixel(wavecolors::CentreLine));
        Canvas.Line(0, h / 2 + h / 4, w, h / 2 + h / 4, BgrColorToPixel(wavecolors::CentreLine));
      }
      Canvas.Line(0, h / 2, w, h / 2, BgrColorToPixel(wavecolors::Separator));
    }
  } else {
    DrawColumns(0, w, 1, false);
    if (Selection.Active) {
      if (Selection.IsPoint) {
        DrawVLine(Selection.Start, wavecolors::Cursor);
      } else {
        const std::int64_t lo = std::min(Selection.Start, Selection.End), hi = std::max(Selection.Start, Selection.End);
        // Adding 0.5 rounds each selection edge to the nearest column.
        const std::int32_t sx0 = TruncToInt(float(lo - View.Start) / View.Zoom + 0.5f);
        const std::int32_t sx1 = TruncToInt(float(hi - View.Start) / View.Zoom + 0.5f);
        const std::int32_t cx0 = std::clamp(sx0, 0, w), cx1 = std::clamp(sx1, 0, w);
        if (cx0 < cx1) {
          Canvas.FillRect(cx0, 0, cx1, h, BgrColorToPixel(wavecolors::Selection));
          // The canvas is saved before the inverted pass, whose lines may reach past the selected
          // columns. The copy back keeps the inverted drawing only between cx0 and cx1.
          Scratch.Pixels = Canvas.Pixels;
          DrawColumns(cx0, cx1, 0, true);
          // Only the selected columns keep the inverted drawing.
          for (std::int32_t y = 0; y < h; ++y) {
            std::uint32_t* row = Canvas.Pixels.data() + std::size_t(y) * std::size_t(w);
            const std::uint32_t* saved = Scratch.Pixels.data() + std::size_t(y) * std::size_t(w);
            std::copy(saved, saved + cx0, row);
            std::copy(saved + cx1, saved + w, row + cx1);
          }
        }
      }
    }
  }
  if (Marks.LoopVisible) {
    Canvas.DashedVLine(PixelOfFrame(Marks.LoopStart), BgrColorToPixel(wavecolors::Loop));
    Canvas.DashedVLine(PixelOfFrame(Marks.LoopEnd), BgrColorToPixel(wavecolors::Loop));
  }
  if (Marks.SustainLoopVisible) {
    Canvas.DashedVLine(PixelOfFrame(Marks.SustainLoopStart), BgrColorToPixel(wavecolors::SustainLoop));
    Canvas.DashedVLine(PixelOfFrame(Marks.SustainLoopEnd), BgrColorToPixel(wavecolors::SustainLoop));
  }
  if (Marks.MarkerPosition >= 0) DrawVLine(Marks.MarkerPosition, wavecolors::Marker);
  // A play-position line is drawn for each channel playing this editor's instrument; instrument 0
  // never matches.
  if (Play.ChannelPlayPositions) {
    for (int c = 0; c < kSongChannels; ++c) {
      const TPlaybackChannelPosition& p = Play.ChannelPlayPositions[c];
      if (p.InstrumentNumber > 0 && p.InstrumentNumber == Play.InstrumentNumber)
        DrawVLine(p.SamplePosition, wavecolors::Marker);
    }
  }
  // Dirty is cleared only after all drawing, so every cached value read in this paint was rebuilt
  // first when needed.
  View.Dirty = false;
}

// ---------------------------------------------------------------------------
// Mouse

TWaveMouseResult TWaveEditorCore::MouseDown(std::int32_t x, TWaveMouseButton button) {
  TWaveMouseResult r;
  // Without sample data, mouse events do nothing.
  if (!Sample.Data) return r;
  if (button == TWaveMouseButton::Left) {
    r.Capture = true;
    Mouse.Selecting = Selection.Active = true;
    Selection.IsPoint = false;
    // The selection starts as a zero-length range at the clicked frame, clamped to 0..Length so
    // the end boundary itself can be picked.
    Selection.Start = Selection.End = std::clamp(MouseFrame(x), 0, Sample.Length);
    r.Invalidate = true;
    r.Label = std::to_string(Selection.Start);
  } else if (button == TWaveMouseButton::Right) {
    // A right click clears the selection and empties the label.
    Mouse.Selecting = Selection.Active = false;
    r.Invalidate = true;
    r.Label = std::string();
  }
  return r;
}

TWaveMouseResult TWaveEditorCore::MouseMove(std::int32_t x) {
  TWaveMouseResult r;
  if (!Sample.Data) return r;
  Mouse.HoverPosition = MouseFrame(x);
  // The hover frame is reported on every move, whether or not a selection is being made.
  if (OnPosition) OnPosition(Mouse.HoverPosition);
  if (Mouse.Selecting) {
    Selection.Active = true;
    Selection.End = Mouse.HoverPosition;
    Selection.Start = std::clamp(Selection.Start, 0, Sample.Length);
    Selection.End = std::clamp(Selection.End, 0, Sample.Length);
    r.Invalidate = true;
    r.Label = std::to_string(Selection.Start);
  }
  return r;
}

TWaveMouseResult TWaveEditorCore::MouseUp(std::int32_t x) {
  TWaveMouseResult r;
  if (!Sample.Data || !Mouse.Selecting) return r;
  r.Release = true;
  Mouse.Selecting = false;
  Selection.Active = true;
  Selection.End = MouseFrame(x);
  // A drag to the left is reordered so Start is at or before End.
  if (Selection.End < Selection.Start) std::swap(Selection.Start, Selection.End);
  Selection.Start = std::clamp(Selection.Start, 0, Sample.Length);
  Selection.End = std::clamp(Selection.End, 0, Sample.Length);
  // Equal ends turn the selection into a point; IsPoint is reset only by the next left-button
  // MouseDown.
  if (Selection.Start == Selection.End) Selection.IsPoint = true;
  r.Invalidate = true;
  r.Label = std::to_string(Selection.Start);
  return r;
}

}  // namespace morvandelisk
