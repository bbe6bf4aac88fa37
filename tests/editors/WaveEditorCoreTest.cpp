#include "editors/WaveEditorCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace morvandelisk {
namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;

struct Editor {
  TWaveEditorCore core;
  TWaveScrollBar scroll;
  std::vector<float> data;
  Editor(std::int32_t w, std::int32_t h, std::int32_t frames, std::uint8_t channels = 1) {
    core.Resize(w, h);
    core.Layers.DrawSpectrum = core.Layers.DrawPitch = false;
    core.Marks.MarkerPosition = -1;
    data.resize(std::size_t(frames) * (channels == 1 ? 1 : 2));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = float(std::sin(double(i) * 0.05) * 0.5);
    core.Sample.Data = data.data();
    core.Sample.Bits = 32;
    core.Sample.Float = true;
    core.Sample.Channels = channels;
    core.Sample.Length = frames;
    scroll.Assigned = true;
    core.ResetZoom(scroll);
  }
  void Paint() { core.Paint(scroll); }
  std::uint32_t At(int x, int y) const { return core.Canvas.At(x, y); }
  int CountInColumn(int x, std::uint32_t bgr) const {
    int n = 0;
    for (int y = 0; y < core.Height(); ++y) n += At(x, y) == BgrColorToPixel(bgr);
    return n;
  }
};

TEST(WaveEditorZoom, FitZoomAndZoomIn) {
  TWaveEditorCore empty;
  empty.Resize(0, 10);
  empty.Sample.Length = 100;
  empty.FitZoom();
  EXPECT_EQ(empty.View.Zoom, 1.0f);
  EXPECT_EQ(empty.View.MaxZoom, 1.0f);
  empty.Resize(100, 10);
  empty.Sample.Length = 0;
  empty.FitZoom();
  EXPECT_EQ(empty.View.Zoom, 1.0f);

  Editor e(500, 100, 10000);
  EXPECT_FLOAT_EQ(e.core.View.Zoom, 20.0f);
  // A point selection zooms by 1.5 around the old view start.
  e.core.Selection.Active = e.core.Selection.IsPoint = true;
  e.core.View.Start = 300;
  e.core.ZoomIn(e.scroll);
  EXPECT_FLOAT_EQ(e.core.View.Zoom, 20.0f / 1.5f);
  EXPECT_EQ(e.core.View.Start, 300);
  // A range of 1,000 frames on 500 pixels: 2 frames a pixel from its start.
  e.core.Selection.IsPoint = false;
  e.core.Selection.Start = 4000;
  e.core.Selection.End = 5000;
  e.core.ZoomIn(e.scroll);
  EXPECT_FLOAT_EQ(e.core.View.Zoom, 2.0f);
  EXPECT_EQ(e.core.View.Start, 4000);
  EXPECT_EQ(e.scroll.Position, 4000);
  e.Paint();  // the paint takes the view start from the scroll bar: it survives
  EXPECT_EQ(e.core.View.Start, 4000);
  EXPECT_EQ(e.core.Mouse.LastFrame, 5002);  // the extra column at x = 501
  e.Paint();
  EXPECT_EQ(e.core.View.Start, 4000);
  EXPECT_EQ(e.scroll.Maximum, 10000 - 1002);
  EXPECT_TRUE(e.scroll.Enabled);
  // Stops before frames per pixel fall to width / length.
  e.core.Selection.Active = false;
  for (int i = 0; i < 100; ++i) e.core.ZoomIn(e.scroll);
  EXPECT_GT(e.core.View.Zoom, 500.0f / 10000.0f);
  EXPECT_LE(e.core.View.Zoom / 1.5f, 500.0f / 10000.0f);
}

// The design's ZoomOut: one frame per rescan.
void ZoomOutReference(TWaveEditorCore& e) {
  if (e.View.MaxZoom > 2 * e.View.Zoom) {
    const std::int32_t step = e.ColumnStep();
    e.View.Zoom = e.View.Zoom * 1.5f;
    for (;;) {
      bool past = false;
      for (std::int64_t x = 0; x < e.Width(); x += step)
        if (e.View.Start + std::int64_t(TruncToInt(float(x) * e.View.Zoom)) >= e.Sample.Length) {
          past = true;
          break;
        }
      if (!past) break;
      if (e.View.Start >= 1)
        --e.View.Start;
      else if (e.View.Zoom < e.View.MaxZoom)
        e.View.Zoom = e.View.MaxZoom, e.View.Start = 0;
      else
        break;
    }
  } else {
    e.View.Start = 0;
    e.View.Zoom = e.View.MaxZoom;
  }
}

// A view of the whole sample stays whole when the editor grows (a dialog
// maximised): the wave reaches the new right edge. A zoomed view keeps its
// scale unless the whole sample now fits at a smaller one.
TEST(WaveEditorZoom, ResizeKeepsAWholeViewWhole) {
  const struct {
    int zoomIns;
    std::int32_t newWidth;
    float zoom;
  } cases[] = {
      {0, 400, 25.0f},          // whole: refitted
      {1, 120, 100.0f / 1.5f},  // zoomed: its scale
      {1, 400, 25.0f},          // zoomed, but the whole sample fits closer
      {0, 0, 100.0f},           // no width: the view stays as it was
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zoomIns << " " << c.newWidth);
    Editor e(100, 40, 10000);
    for (int k = 0; k < c.zoomIns; ++k) e.core.ZoomIn(e.scroll);
    e.core.Resize(c.newWidth, 40);
    EXPECT_FLOAT_EQ(e.core.View.Zoom, c.zoom);
    if (c.zoomIns == 0 && c.newWidth > 0) {
      e.Paint();
      EXPECT_GT(e.CountInColumn(c.newWidth - 2, 0xF0F000), 0);
    }
  }
}

TEST(WaveEditorZoom, ZoomOutInClosedFormMatchesTheLoop) {
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    const std::int32_t width = 1 + std::int32_t(rng() % 700);
    const std::int32_t length = 1 + std::int32_t(rng() % 200000);
    TWaveEditorCore a;
    a.Resize(width, 4);
    a.Sample.Length = length;
    a.FitZoom();
    a.View.Zoom = a.View.MaxZoom / float(1 + rng() % 3000) * float(1 + rng() % 4);
    a.View.Start = std::int32_t(rng() % std::uint32_t(length + 50));
    TWaveEditorCore b;
    b.Resize(width, 4);
    b.Sample.Length = length;
    b.View.Zoom = a.View.Zoom, b.View.MaxZoom = a.View.MaxZoom, b.View.Start = a.View.Start;
    TWaveScrollBar scroll;
    a.ZoomOut(scroll);
    ZoomOutReference(b);
    ASSERT_EQ(a.View.Start, b.View.Start) << i;
    ASSERT_EQ(a.View.Zoom, b.View.Zoom) << i;
  }
  // The whole sample already fits within twice the zoom: all from frame 0.
  Editor e(500, 100, 10000);
  e.core.View.Zoom = 12.0f;
  e.core.View.Start = 700;
  e.core.ZoomOut(e.scroll);
  EXPECT_EQ(e.core.View.Start, 0);
  EXPECT_EQ(e.core.View.Zoom, e.core.View.MaxZoom);
}

TEST(WaveEditorMouse, SelectionStates) {
  Editor e(1000, 100, 1000);  // one frame per pixel
  e.Paint();
  ASSERT_EQ(e.core.Mouse.LastX, 999);
  auto r = e.core.MouseDown(100, TWaveMouseButton::Left);
  EXPECT_TRUE(r.Capture);
  EXPECT_EQ(r.Label, "100");
  r = e.core.MouseUp(100);
  EXPECT_TRUE(r.Release);
  EXPECT_TRUE(e.core.Selection.Active);
  EXPECT_TRUE(e.core.Selection.IsPoint);
  EXPECT_EQ(e.core.Selection.Start, 100);

  // Right to left: a range with start < end.
  e.core.MouseDown(600, TWaveMouseButton::Left);
  std::int32_t reported = -1;
  e.core.OnPosition = [&](std::int32_t f) { reported = f; };
  r = e.core.MouseMove(400);
  EXPECT_EQ(reported, 400);
  EXPECT_EQ(e.core.Selection.End, 400);  // while dragging the end may lie before
  EXPECT_EQ(r.Label, "600");
  r = e.core.MouseUp(300);
  EXPECT_FALSE(e.core.Selection.IsPoint);
  EXPECT_EQ(e.core.Selection.Start, 300);
  EXPECT_EQ(e.core.Selection.End, 600);
  EXPECT_EQ(r.Label, "300");

  // Outside the sample: clamped into 0..Length.
  e.core.MouseDown(-50, TWaveMouseButton::Left);
  e.core.MouseUp(5000);
  EXPECT_EQ(e.core.Selection.Start, 0);
  EXPECT_EQ(e.core.Selection.End, 1000);

  r = e.core.MouseDown(10, TWaveMouseButton::Right);
  EXPECT_FALSE(e.core.Selection.Active);
  EXPECT_EQ(r.Label, "");

  // Without data the mouse does nothing.
  e.core.Sample.Data = nullptr;
  r = e.core.MouseDown(10, TWaveMouseButton::Left);
  EXPECT_FALSE(r.Invalidate);
  EXPECT_FALSE(e.core.Mouse.Selecting);
}

TEST(WaveEditorPaint, EmptyViews) {
  TWaveEditorCore e;
  e.Resize(50, 40);
  e.Sample.Channels = 2;
  e.Layers.DrawWave = false;
  e.Marks.MarkerPosition = -1;
  TWaveScrollBar scroll;
  e.Paint(scroll);
  for (int y = 0; y < 40; ++y) EXPECT_EQ(e.Canvas.At(25, y), y == 20 ? BgrColorToPixel(0x404000) : kBlack) << y;
  e.Layers.DrawWave = true;
  e.Paint(scroll);
  EXPECT_EQ(e.Canvas.At(25, 10), BgrColorToPixel(0x808000));
  EXPECT_EQ(e.Canvas.At(25, 30), BgrColorToPixel(0x808000));
  e.Sample.Channels = 1;
  e.Paint(scroll);
  EXPECT_EQ(e.Canvas.At(0, 20), BgrColorToPixel(0x808000));
  EXPECT_EQ(e.Canvas.At(49, 20), BgrColorToPixel(0x808000));
  EXPECT_EQ(e.Canvas.At(25, 10), kBlack);
}

TEST(WaveEditorPaint, LinesSelectionAndPlayPositions) {
  Editor e(400, 100, 4000);  // 10 frames a pixel
  TPlaybackChannelPosition positions[kSongChannels] = {};
  positions[3] = {5, 2000};  // instrument 5 at pixel 200
  positions[4] = {0, 3000};  // silent: no line even for instrument 0
  e.core.Play.ChannelPlayPositions = positions;
  e.core.Play.InstrumentNumber = 5;
  e.core.Marks.LoopVisible = true;
  e.core.Marks.LoopStart = 500, e.core.Marks.LoopEnd = 1500;
  e.core.Marks.SustainLoopVisible = true;
  e.core.Marks.SustainLoopStart = 600, e.core.Marks.SustainLoopEnd = 700;
  e.core.Marks.MarkerPosition = 3500;
  e.core.Selection.Active = true;
  e.core.Selection.Start = 1000, e.core.Selection.End = 1200;  // pixels 100..119
  e.Paint();
  EXPECT_EQ(e.At(50, 0), BgrColorToPixel(0xFFFF00));    // loop start, dashed
  EXPECT_EQ(e.At(50, 7), kBlack);                       // in a gap of the dash
  EXPECT_EQ(e.At(60, 0), BgrColorToPixel(0xAAAA00));    // sustain start
  EXPECT_EQ(e.At(350, 99), BgrColorToPixel(0x00FFFF));  // marker
  EXPECT_EQ(e.At(200, 99), BgrColorToPixel(0x00FFFF));  // play position
  EXPECT_EQ(e.CountInColumn(300, 0x00FFFF), 0);         // instrument 0 draws none
  // Selection: filled, and the wave drawn in the inside colour there.
  EXPECT_EQ(e.At(110, 2), BgrColorToPixel(0xFFFF00));
  EXPECT_GT(e.CountInColumn(110, 0x101000), 0);
  EXPECT_EQ(e.CountInColumn(110, 0xF0F000), 0);
  EXPECT_EQ(e.CountInColumn(99, 0xFFFF00), 0);
  EXPECT_EQ(e.CountInColumn(120, 0xFFFF00), 0);
  EXPECT_GT(e.CountInColumn(99, 0xF0F000), 0);
  EXPECT_GT(e.CountInColumn(120, 0xF0F000), 0);

  // Point selection: the cursor line.
  e.core.Selection.IsPoint = true;
  e.core.Selection.Start = 2500;
  e.Paint();
  EXPECT_EQ(e.At(250, 0), BgrColorToPixel(0x888800));
  EXPECT_EQ(e.At(110, 2), kBlack);
}

TEST(WaveEditorPaint, PeakCacheServesCleanPaints) {
  Editor e(200, 100, 20000);
  e.Paint();
  const auto first = e.core.Canvas.Pixels;
  std::fill(e.data.begin(), e.data.end(), 0.0f);
  e.Paint();  // not dirty: the cached peaks draw the old wave
  EXPECT_EQ(e.core.Canvas.Pixels, first);
  e.core.View.Dirty = true;
  e.Paint();
  EXPECT_NE(e.core.Canvas.Pixels, first);
  // A change of ViewStart (through the scroll bar) makes it dirty itself.
  e.core.View.Zoom = 10;
  e.core.View.Dirty = true;
  e.Paint();
  const auto before = e.core.Canvas.Pixels;
  std::fill(e.data.begin(), e.data.end(), 0.9f);
  e.scroll.Position = 50;
  e.Paint();
  EXPECT_EQ(e.core.View.Start, 50);
  EXPECT_NE(e.core.Canvas.Pixels, before);
}

TEST(WaveEditorPaint, AnyDataDrawsInsideTheCanvas) {
  const float inf = std::numeric_limits<float>::infinity();
  for (std::uint8_t channels : {1, 2, 3}) {
    for (float zoom : {0.01f, 0.3f, 1.0f, 7.0f}) {
      Editor e(300, 80, 2000, channels);
      const float wild[] = {1e30f, -1e30f, inf, -inf, std::nanf(""), 5.0f, -5.0f, 1e-40f};
      for (std::size_t i = 0; i < e.data.size(); ++i) e.data[i] = wild[i % 8];
      e.core.View.Zoom = zoom;
      e.core.View.Start = -20;
      e.scroll.Assigned = false;
      e.core.Layers.Envelopes = {{{0, 100, 5.0f, -3.0f, 1.0f, 1e9f}, {100, 2000, -1e9f, 1e9f, 0.1f, 0.001f}}};
      e.core.Layers.DrawPitch = true;
      e.core.Marks.MarkerPosition = INT32_MAX;
      e.core.Selection.Active = true;
      e.core.Selection.Start = -100000, e.core.Selection.End = INT32_MAX;
      e.Paint();
      EXPECT_EQ(e.core.Canvas.Pixels.size(), 300u * 80u);
    }
  }
}

// End points far off the canvas (their clipping arithmetic passes 2^63):
// a line across draws one pixel a column or row, one beside it nothing.
TEST(WaveEditorPaint, LinesFromFarOffEndPoints) {
  constexpr std::int64_t far = std::int64_t{1} << 40, off = far;
  const struct {
    std::int64_t x0, y0, x1, y1;
    int lit;
  } cases[] = {
      {-far, 20, far, 21, 50}, {-far, -off, far, 1 - off, 0}, {-far, off, far, off + 1, 0},
      {25, -far, 26, far, 40}, {-off, -far, 1 - off, far, 0}, {off, -far, off + 1, far, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
    TWaveCanvas canvas;
    canvas.Resize(50, 40);
    canvas.Line(c.x0, c.y0, c.x1, c.y1, 0xFFFFFFFFu);
    EXPECT_EQ(std::count(canvas.Pixels.begin(), canvas.Pixels.end(), 0xFFFFFFFFu), c.lit);
  }
}

TEST(WaveEditorPaint, IntegerFormatsAndScale) {
  // A 16-bit full-scale square: the peak column spans the trace.
  std::vector<std::int16_t> square(2000);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 10) % 2 ? 32767 : -32768;
  TWaveEditorCore e;
  e.Resize(100, 101);
  e.Layers.DrawSpectrum = false;
  e.Marks.MarkerPosition = -1;
  e.Sample.Data = square.data();
  e.Sample.Bits = 16;
  e.Sample.Length = 2000;
  TWaveScrollBar scroll;
  e.ResetZoom(scroll);
  e.Paint(scroll);
  int lit = 0;
  for (int y = 0; y < 101; ++y) lit += e.Canvas.At(50, y) == BgrColorToPixel(0xF0F000);
  EXPECT_GE(lit, 98);
  // Signed 8-bit: 127 and -128 fill the trace as well.
  std::vector<std::int8_t> bytes(2000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i / 10) % 2 ? 127 : -128;
  e.Sample.Data = bytes.data();
  e.Sample.Bits = 8;
  e.View.Dirty = true;
  e.Paint(scroll);
  lit = 0;
  for (int y = 0; y < 101; ++y) lit += e.Canvas.At(50, y) == BgrColorToPixel(0xF0F000);
  EXPECT_GE(lit, 98);
}

TEST(WaveEditorMemory, CachesOfA1920PixelEditor) {
  std::vector<float> data(2'000'000, 0.1f);
  TWaveEditorCore e;
  e.Layers.DrawSpectrum = false;
  e.Resize(1920, 400);
  e.Sample.Data = data.data();
  e.Sample.Bits = 32;
  e.Sample.Float = true;
  e.Sample.Channels = 2;
  e.Sample.Length = 1'000'000;
  TWaveScrollBar scroll;
  e.ResetZoom(scroll);
  e.Paint(scroll);
  EXPECT_LT(e.CacheBytes(), 1u << 20);
  e.Layers.DrawSpectrum = true;
  e.Resize(1920, 1080);
  e.Paint(scroll);
  EXPECT_LT(e.CacheBytes(), 8u << 20);
  e.Layers.DrawSpectrum = false;
  e.Paint(scroll);
  EXPECT_LT(e.CacheBytes(), 1u << 20);
}

TEST(WaveEditorSpectrogram, KeepsOnlyTheUsedValuesAndDrawsTheRamp) {
  TSample s;
  ClearSample(s);
  s.Length = 44100;
  s.Data = static_cast<float*>(std::malloc(std::size_t(s.Length) * 4));
  for (std::int32_t i = 0; i < s.Length; ++i)
    s.Data[i] = float(0.001 * std::sin(2 * M_PI * 463.0 * i / 4096.0));  // about 0 dB at its bin
  TWaveEditorCore e;
  e.Resize(200, 128);
  e.Marks.MarkerPosition = -1;
  e.Layers.DrawWave = false;
  std::vector<float> silence(std::size_t(s.Length), 0.0f);  // the wave stays on the centre row
  e.Sample.Data = silence.data();
  e.Sample.Bits = 32;
  e.Sample.Float = true;
  e.Sample.Length = s.Length;
  e.Layers.SpectrogramSample = &s;
  e.CalculateSpectrogram();
  EXPECT_EQ(e.Caches.Spectrogram.size(), 44u * kSpectrogramBins);
  TWaveScrollBar scroll;
  e.ResetZoom(scroll);
  e.Paint(scroll);
  // Row y shows bin 2047 - y * 2048 / 128: row 99 shows bin 463, the sine's.
  const int row = 99;
  EXPECT_EQ(e.Canvas.At(100, row), 0xFF000000u | e.ColorRamp[255]);
  EXPECT_EQ(e.Canvas.At(100, 2), 0xFF000000u | e.ColorRamp[0]);
  // Inverted inside a selection.
  e.Selection.Active = true;
  e.Selection.Start = 11025, e.Selection.End = 22050;
  e.View.Dirty = true;
  e.Paint(scroll);
  EXPECT_EQ(e.Canvas.At(75, row), 0xFF000000u | e.ColorRamp[0]);
  EXPECT_EQ(e.Canvas.At(75, 2), 0xFF000000u | e.ColorRamp[255]);
  // No spectrogram sample: an empty spectrogram and a black background.
  e.Layers.SpectrogramSample = nullptr;
  e.CalculateSpectrogram();
  EXPECT_TRUE(e.Caches.Spectrogram.empty());
  e.Selection.Active = false;
  e.View.Dirty = true;
  e.Paint(scroll);
  EXPECT_EQ(e.Canvas.At(100, row), kBlack);
}

}  // namespace
}  // namespace morvandelisk
