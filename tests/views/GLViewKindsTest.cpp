// Each view kind in a bare view from synthetic data, read back and probed
// where the drawing rules put a colour; screenshots go to
// Testing/screenshots/.
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <cstring>

#include "GLViewTestSupport.h"
#include "views/SDFFontGlyphs.h"

using namespace glviewtest;
using morvandelisk::TOpenGLContext;

namespace {

// ---------------------------------------------------------------- kind 7

struct TCell {
  // Goes into layer 0 of the cell's texel, with alpha set to 255.
  std::uint8_t Background[3];
  std::uint8_t Foreground[3];
  // Carried in layer 1's alpha beside the foreground colour.
  std::uint8_t Code;
  // Carried in layer 2's alpha as 255 or 0; the RGB bytes of layer 2 are left as they were.
  bool Inverted;
};

// Bytes holds layers of rows × columns RGBA texels, so layer l, row y, column x starts at ((l ×
// rows + y) × columns + x) × 4. With 6 columns and 2 rows, cell (2, 1) in layer 1 starts at ((2 +
// 1) × 6 + 2) × 4 = 80.
void PutCell(TBareView& v, int columns, int rows, int x, int y, const TCell& c) {
  auto texel = [&](int layer) { return v.Bytes.data() + (std::size_t(layer * rows + y) * columns + x) * 4; };
  std::uint8_t* bg = texel(0);
  bg[0] = c.Background[0], bg[1] = c.Background[1], bg[2] = c.Background[2], bg[3] = 255;
  std::uint8_t* fg = texel(1);
  fg[0] = c.Foreground[0], fg[1] = c.Foreground[1], fg[2] = c.Foreground[2], fg[3] = c.Code;
  texel(2)[3] = c.Inverted ? 255 : 0;
}

// The texel of a glyph furthest inside its outline.
std::pair<int, int> DeepestTexel(int code) {
  // Finds the smallest stored distance in a row-major scan. On ties the first texel wins, and the
  // start of 65536 lies above every 16-bit value, so some texel is always chosen.
  const std::uint8_t* layer =
      SDFFontGlyphs + std::size_t(code) * morvandelisk::kSDFFontWidth * morvandelisk::kSDFFontHeight * 2;
  int best = 65536, bx = 0, by = 0;
  for (int y = 0; y < morvandelisk::kSDFFontHeight; ++y)
    for (int x = 0; x < morvandelisk::kSDFFontWidth; ++x) {
      const int d =
          layer[(y * morvandelisk::kSDFFontWidth + x) * 2] | layer[(y * morvandelisk::kSDFFontWidth + x) * 2 + 1] << 8;
      if (d < best) best = d, bx = x, by = y;
    }
  return {bx, by};
}

QColor CellPixel(const QImage& image, int cellW, int cellH, int cx, int cy, int px, int py) {
  return image.pixelColor(cx * cellW + px, cy * cellH + py);
}

struct TTextCase {
  int CellWidth, CellHeight;
  const char* Name;
};

class TextView : public ::testing::TestWithParam<TTextCase> {};

TEST_P(TextView, CellsShowBackgroundGlyphAndInversion) {
  SKIP_WITHOUT_DISPLAY();
  const TTextCase param = GetParam();
  const int columns = 6, rows = 2;
  // The buffer is columns wide and 4 × rows high, one band of rows per layer, and the view is
  // exactly the cells' size.
  TBareView v(7, columns, 4 * rows, columns * param.CellWidth, rows * param.CellHeight);
  v.Prepare = [&](TOpenGLContext& r) {
    r.CellWidth = param.CellWidth;
    r.CellHeight = param.CellHeight;
  };
  const TCell empty{{20, 40, 200}, {250, 250, 0}, ' ', false};
  const TCell codeZero{{90, 10, 30}, {250, 250, 250}, 0, false};
  const TCell glyph{{0, 0, 0}, {255, 200, 100}, 'M', false};
  const TCell invertedEmpty{{20, 40, 200}, {0, 0, 0}, ' ', true};
  const TCell invertedGlyph{{0, 0, 0}, {255, 200, 100}, 'M', true};
  const TCell hash{{10, 60, 10}, {200, 255, 200}, '#', false};
  // Row 0 holds the six test cells; row 1 holds the letters 'a' to 'f' on a dark background.
  PutCell(v, columns, rows, 0, 0, empty);
  PutCell(v, columns, rows, 1, 0, codeZero);
  PutCell(v, columns, rows, 2, 0, glyph);
  PutCell(v, columns, rows, 3, 0, invertedEmpty);
  PutCell(v, columns, rows, 4, 0, invertedGlyph);
  PutCell(v, columns, rows, 5, 0, hash);
  for (int x = 0; x < columns; ++x)
    PutCell(v, columns, rows, x, 1, TCell{{5, 6, 7}, {200, 200, 200}, std::uint8_t('a' + x), false});
  const QImage image = v.Grab();
  SaveScreenshot(image, std::string("text_view_") + param.Name);
  ASSERT_EQ(v.View.VisualizerState, 1) << v.View.Failure;

  // Empty cells and code 0: exactly the background, every pixel.
  for (int py = 0; py < param.CellHeight; ++py)
    for (int px = 0; px < param.CellWidth; ++px) {
      EXPECT_EQ(CellPixel(image, param.CellWidth, param.CellHeight, 0, 0, px, py), QColor(20, 40, 200));
      EXPECT_EQ(CellPixel(image, param.CellWidth, param.CellHeight, 1, 0, px, py), QColor(90, 10, 30));
      // An inverted empty cell shows the complement of its background: 255 − (20, 40, 200) = (235,
      // 215, 55).
      EXPECT_EQ(CellPixel(image, param.CellWidth, param.CellHeight, 3, 0, px, py), QColor(235, 215, 55));
      const QColor plain = CellPixel(image, param.CellWidth, param.CellHeight, 2, 0, px, py);
      const QColor inverted = CellPixel(image, param.CellWidth, param.CellHeight, 4, 0, px, py);
      // Every pixel of the inverted 'M' cell is the complement of the plain 'M' cell's pixel,
      // within 1.
      EXPECT_NEAR(inverted.red(), 255 - plain.red(), 1);
      EXPECT_NEAR(inverted.green(), 255 - plain.green(), 1);
      EXPECT_NEAR(inverted.blue(), 255 - plain.blue(), 1);
    }
  // The glyph inks its cell.
  int brightest = 0;
  for (int py = 0; py < param.CellHeight; ++py)
    for (int px = 0; px < param.CellWidth; ++px)
      brightest = std::max(brightest, CellPixel(image, param.CellWidth, param.CellHeight, 2, 0, px, py).red());
  // Red peaks at 255 in the foreground and 0 in the background, so a value above 128 means some
  // pixel is mostly ink.
  EXPECT_GT(brightest, 128);  // nearer the foreground (255) than the background (0)
}

INSTANTIATE_TEST_SUITE_P(CellSizes, TextView,
                         ::testing::Values(TTextCase{8, 17, "8x17_one_sample"},
                                           TTextCase{6, 12, "6x12_sixteen_samples"}, TTextCase{32, 64, "32x64"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TextViewGlyph, DeepestInsideTexelShowsTheForeground) {
  SKIP_WITHOUT_DISPLAY();
  const int cellW = 32, cellH = 64;
  for (int code : {'H', 'M', '#', '@', 'W'}) {
    // A single cell filling the whole view, so image pixels are cell pixels.
    TBareView v(7, 1, 4, cellW, cellH);
    v.Prepare = [&](TOpenGLContext& r) {
      r.CellWidth = cellW;
      r.CellHeight = cellH;
    };
    PutCell(v, 1, 1, 0, 0, TCell{{0, 0, 80}, {250, 120, 10}, std::uint8_t(code), false});
    const QImage image = v.Grab();
    const auto [tx, ty] = DeepestTexel(code);
    // Scales the texel position to the cell: if the font texture is twice the cell size each way,
    // texel (40, 70) lands on pixel (20, 35).
    const int px = tx * cellW / morvandelisk::kSDFFontWidth, py = ty * cellH / morvandelisk::kSDFFontHeight;
    EXPECT_EQ(image.pixelColor(px, py), QColor(250, 120, 10)) << "glyph " << char(code) << " at " << px << "," << py;
  }
}

// Each grab shows the bytes written just before it, one frame at a time, unlike kinds 1 to 6
// tested further down.
TEST(TextViewGlyph, ShowsThisFramesDataWithoutLag) {
  SKIP_WITHOUT_DISPLAY();
  TBareView v(7, 1, 4, 16, 16);
  PutCell(v, 1, 1, 0, 0, TCell{{10, 20, 30}, {0, 0, 0}, ' ', false});
  EXPECT_EQ(v.Grab().pixelColor(3, 3), QColor(10, 20, 30));
  PutCell(v, 1, 1, 0, 0, TCell{{40, 50, 60}, {0, 0, 0}, ' ', false});
  EXPECT_EQ(v.Grab().pixelColor(3, 3), QColor(40, 50, 60));
  PutCell(v, 1, 1, 0, 0, TCell{{70, 80, 90}, {0, 0, 0}, ' ', false});
  EXPECT_EQ(v.Grab().pixelColor(3, 3), QColor(70, 80, 90));
  // The grid grows with its window: a new buffer size shows at once.
  v.View.SetBufferSize(2, 8);
  v.Bytes.assign(2 * 8 * 4, 0);
  PutCell(v, 2, 2, 1, 1, TCell{{1, 2, 3}, {0, 0, 0}, ' ', false});
  PutCell(v, 2, 2, 0, 0, TCell{{9, 8, 7}, {0, 0, 0}, ' ', false});
  const QImage grown = v.Grab();
  EXPECT_EQ(grown.pixelColor(3, 3), QColor(9, 8, 7));
  // The renderer has taken up the view's new buffer width.
  EXPECT_EQ(v.View.Renderer->BufferWidth, 2);
}

}  // namespace

namespace {

// --------------------------------------------------------- kinds 1 to 6

// Rows of the image by the half's rescaled height (0 bottom, 1 top).
int HalfRow(int height, int half, double y) {
  // Counts rows from the bottom: half 0 is the upper half and half 1 the lower. With height 400,
  // (0, 0.75) gives row 350 and (1, 0.25) gives row 50.
  const double halfHeight = height / 2.0;
  const double base = half == 0 ? halfHeight : 0.0;
  return int(std::floor(base + y * halfHeight));
}

// Fills channel k with the constant (k − 16) / 20, from −0.8 to 0.75, so each line sits at its own
// height within its cell.
TEST(ChannelOscilloscopes, EachChannelLineAtItsHeightAndColourWithItsNumber) {
  SKIP_WITHOUT_DISPLAY();
  const int width = 1280, height = 400;
  TBareView v(1, 2048, 32, width, height);
  for (int k = 0; k < 32; ++k)
    for (int i = 0; i < 2048; ++i) v.Floats()[k * 2048 + i] = (k - 16) / 20.0f;
  const QImage image = v.Grab();
  SaveScreenshot(image, "kind1_channel_oscilloscopes");
  // One grab has caused exactly one paint.
  EXPECT_EQ(v.Paints, 1);
  ASSERT_EQ(v.View.VisualizerState, 1) << v.View.Failure;
  const int cellW = width / 8, cellH = height / 4;
  for (int k = 0; k < 32; ++k) {
    // Channel 0 is in the top-left cell: column k % 8, and from the bottom, row 3 − k / 8.
    const int cx = k % 8, cyFromBottom = 3 - k / 8;
    const double s = (k - 16) / 20.0;
    const int x = cx * cellW + cellW / 2 + 17;
    // Maps a level of −1 to 1 onto the cell: for k = 0, s = −0.8 gives floor(0.1 × 100) = 10, so y
    // is 310.
    const int y = cyFromBottom * cellH + int(std::floor((s * 0.5 + 0.5) * cellH));
    // The colour depends on distance from the cell's middle: (310.5 − 300) / 100 − 0.5 = −0.395,
    // times 2 gives amplitude 0.79.
    const TRGB colour = AmplitudeColour(std::abs(((y + 0.5 - cyFromBottom * cellH) / cellH - 0.5) * 2));
    EXPECT_TRUE(Near(PixelFromBottom(image, x, y), colour, 3, "channel " + std::to_string(k) + " line"));
    // Well away from the line: the background, the colour of that height x 0.125.
    const int yOff = cyFromBottom * cellH + (s > 0 ? cellH / 4 : 3 * cellH / 4);
    const TRGB bg = Scale(AmplitudeColour(std::abs(((yOff + 0.5 - cyFromBottom * cellH) / cellH - 0.5) * 2)), 0.125);
    EXPECT_TRUE(Near(PixelFromBottom(image, x, yOff), bg, 2, "channel " + std::to_string(k) + " background"));
  }
}

TEST(ChannelOscilloscopes, DigitsNameTheChannels) {
  SKIP_WITHOUT_DISPLAY();
  const int width = 1280, height = 400;
  TBareView v(1, 2048, 32, width, height);
  const QImage image = v.Grab();  // silence: the lines stay in the middle
  SaveScreenshot(image, "kind1_channel_numbers");
  // Bit 4 × row + column of each number is one pixel of that digit: 3 columns by 5 rows, with row
  // 0 at the bottom.
  const int patterns[10] = {480599, 139810, 476951, 476999, 350020, 464711, 464727, 476228, 481111, 481095};
  const int cellW = width / 8, cellH = height / 4;
  for (int k = 0; k < 32; ++k) {
    const int cellLeft = (k % 8) * cellW, cellTop = (k / 8) * cellH;
    // Two digits, tens first, of the 1-based channel number, so channel 1 shows 0 then 1.
    const int digits[2] = {(k + 1) / 10, (k + 1) % 10};
    for (int d = 0; d < 2; ++d)
      for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 3; ++column) {
          const bool lit = (patterns[digits[d]] >> (4 * row + column)) & 1;
          // Digit d starts 8 × (d + 1) pixels from the cell's left edge; each glyph pixel is 2 × 2
          // screen pixels, sampled at its +1 offset.
          const int x = cellLeft + (d + 1) * 8 + column * 2 + 1;
          // Counted from the top: row 0 lands at cellTop + 23 and row 4 at cellTop + 15.
          const int yTop = cellTop + 12 + (5 - row) * 2 + 1;  // row 0 is the glyph's bottom
          const double a = std::abs(((cellH - (yTop - cellTop) - 0.5) / cellH - 0.5) * 2);
          // A lit pixel is 0.25 of the colour at its height, an unlit one the 0.125 background.
          const TRGB want = Scale(AmplitudeColour(a), lit ? 0.25 : 0.125);
          EXPECT_TRUE(Near(image.pixelColor(x, yTop), want, 2,
                           "channel " + std::to_string(k + 1) + " digit " + std::to_string(d) + " r" +
                               std::to_string(row) + " c" + std::to_string(column)));
        }
  }
}

TEST(MasterOscilloscope, LinesAtThreeQuartersAndOneQuarterOfTheirHalves) {
  SKIP_WITHOUT_DISPLAY();
  const int width = 1280, height = 400;
  TBareView v(2, 2048, 2, width, height);
  // Left is constant 0.5 and right constant −0.5, drawn at 0.75 of the upper half and 0.25 of the
  // lower half.
  for (int i = 0; i < 2048; ++i) v.Floats()[i] = 0.5f, v.Floats()[2048 + i] = -0.5f;
  const QImage image = v.Grab();
  SaveScreenshot(image, "kind2_master_oscilloscope");
  for (int x : {3, 640, 1276}) {
    EXPECT_TRUE(Near(PixelFromBottom(image, x, HalfRow(height, 0, 0.75)), {0, 1, 0}, 2, "left line"));
    EXPECT_TRUE(Near(PixelFromBottom(image, x, HalfRow(height, 1, 0.25)), {0, 1, 0}, 2, "right line"));
    // The other heights keep the background, a x 0.125 of their colour.
    const int y = HalfRow(height, 0, 0.25);
    // For row 250, (250.5 − 200) / 200 = 0.2525, and (0.2525 − 0.5) × 2 = −0.495, so amplitude
    // 0.495.
    const double a = std::abs(((y + 0.5 - height / 2.0) / (height / 2.0) - 0.5) * 2);
    EXPECT_TRUE(Near(PixelFromBottom(image, x, y), Scale(AmplitudeColour(a), 0.125), 2, "left background"));
  }
  // The grey line between the halves.
  EXPECT_TRUE(Near(PixelFromBottom(image, 100, height / 2), {0.26, 0.26, 0.26}, 2, "separator"));
}

struct TSpectrumSetup {
  // A −96 to 12 dB range (108 dB) over a narrow 1000 to 1100 Hz frequency range.
  float MindB = -96, MaxdB = 12, MinF = 1000, MaxF = 1100;
};

// Green below −18 dB, blended to yellow by −10 dB, then to red by 0 dB, each step a smoothstep.
TRGB DBColour(double db) {
  TRGB c = Mix({0, 1, 0}, {1, 1, 0}, SmoothStep(-18, -10, db));
  return Mix(c, {1, 0, 0}, SmoothStep(-10, 0, db));
}

TEST(Spectrum, BandsAtLevelZeroHalfAndAboveOne) {
  SKIP_WITHOUT_DISPLAY();
  const int width = 1280, height = 400;
  TBareView v(3, 1024, 2, width, height);
  const TSpectrumSetup setup;
  v.Prepare = [&](TOpenGLContext& r) {
    r.MindB = setup.MindB, r.MaxdB = setup.MaxdB, r.MinFrequency = setup.MinF, r.MaxFrequency = setup.MaxF;
  };
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 0; i < 1024; ++i) v.Floats()[ch * 1024 + i] = i < 341 ? 0.0f : i < 683 ? 0.5f : 1.2f;
  const QImage image = v.Grab();
  SaveScreenshot(image, "kind3_spectrum_bands");
  // 200 rows per half over 108 dB, about 1.85 pixels per dB.
  const double pixelsPerdB = (height / 2.0) / (setup.MaxdB - setup.MindB);
  // Rejects rows within 2 pixels of a multiple of 6.0206 dB (20 log10 2). For y = 0.5 the level is
  // −42 dB, k = −6.976, and the gap 0.024 × 6.02 × 1.85 ≈ 0.27 pixels, so the row is skipped.
  auto clearOfdBLines = [&](double y) {
    const double db = y * (setup.MaxdB - setup.MindB) + setup.MindB;
    const double k = db / 6.020599913279624;
    return std::abs(k - std::round(k)) * 6.020599913279624 * pixelsPerdB > 2.0;
  };
  for (int half = 0; half < 2; ++half) {
    for (double y : {0.2, 0.3, 0.35, 0.4, 0.8, 0.9}) {
      const int row = HalfRow(height, half, y);
      // The normalised height of the row's centre within its half, as the colour rule sees it.
      const double yc = (row + 0.5 - (half == 0 ? height / 2.0 : 0.0)) / (height / 2.0);
      if (!clearOfdBLines(yc)) continue;
      const TRGB colour = DBColour(yc * (setup.MaxdB - setup.MindB) + setup.MindB);
      const TRGB background = Scale(colour, 0.125);
      // The fill is halfway between the 0.125 background and 0.25 of the colour, that is 0.1875 of
      // it.
      const TRGB fill = Mix(background, Scale(colour, 0.25), 0.5);
      // Level 0: no curve, no fill.
      EXPECT_TRUE(Near(PixelFromBottom(image, 200, row), background, 2, "level 0 at " + std::to_string(y)));
      // Level 0.5: filled below, background (under the shadow's reach) above.
      if (y < 0.45) {
        EXPECT_TRUE(Near(PixelFromBottom(image, 640, row), fill, 2, "level 0.5 fill at " + std::to_string(y)));
      }
      if (y > 0.6) {
        EXPECT_TRUE(Near(PixelFromBottom(image, 640, row), background, 2, "level 0.5 above at " + std::to_string(y)));
      }
      // Level 1.2: the whole half filled, no curve.
      EXPECT_TRUE(Near(PixelFromBottom(image, 1100, row), fill, 2, "level 1.2 at " + std::to_string(y)));
    }
    // The curve of level 0.5 in full colour.
    const int row = HalfRow(height, half, 0.5);
    const double yc = (row + 0.5 - (half == 0 ? height / 2.0 : 0.0)) / (height / 2.0);
    // 108 and −96 are MaxdB − MindB and MindB.
    EXPECT_TRUE(Near(PixelFromBottom(image, 640, row), DBColour(yc * 108 - 96), 3, "curve"));
  }
}

TEST(Spectrum, FrequencyGridAtPowersOfTenNeverAtTheEdges) {
  SKIP_WITHOUT_DISPLAY();
  const int width = 1280, height = 400;
  TBareView v(3, 1024, 2, width, height);
  v.Prepare = [&](TOpenGLContext& r) { r.MindB = -96, r.MaxdB = 12, r.MinFrequency = 10, r.MaxFrequency = 22050; };
  const QImage image = v.Grab();
  SaveScreenshot(image, "kind3_spectrum_grid");
  const int row = HalfRow(height, 0, 0.33);
  // The frequency axis starts at log10 10 = 1, so 100 Hz falls at floor(1 / 3.3434 × 1280) = 382,
  // 1000 Hz at 765 and 10000 Hz at 1148.
  const double scale = 1.0 / (std::log10(22050.0) - 1.0);
  // Column 2 gives the background green away from any grid line.
  const int background = PixelFromBottom(image, 2, row).green();
  for (double f : {100.0, 1000.0, 10000.0}) {
    const int column = int(std::floor((std::log10(f) - 1.0) * scale * width));
    EXPECT_GT(PixelFromBottom(image, column, row).red(), 100) << f << " Hz at column " << column;
  }
  // 10 Hz falls on the first column: no line there, nor in the last.
  EXPECT_LT(PixelFromBottom(image, 0, row).red(), 40);
  EXPECT_LT(PixelFromBottom(image, width - 1, row).red(), 40);
  EXPECT_NEAR(PixelFromBottom(image, 0, row).green(), background, 4);
}

TEST(SignalAnalyzer, BandBetweenMinimumAndMaximumIsFilled) {
  SKIP_WITHOUT_DISPLAY();
  const int width = 1280, height = 400;
  TBareView v(4, 2048, 4, width, height);
  // Rows 0 and 2 are −0.5 and rows 1 and 3 are 0.5, so each half shows a band from 0.25 to 0.75 of
  // its height.
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 2048; ++i) v.Floats()[r * 2048 + i] = (r % 2 == 0) ? -0.5f : 0.5f;
  const QImage image = v.Grab();
  SaveScreenshot(image, "kind4_signal_analyzer");
  for (int half = 0; half < 2; ++half)
    for (double y : {0.3, 0.4, 0.5, 0.6, 0.7}) {
      const int row = HalfRow(height, half, y);
      const double yc = (row + 0.5 - (half == 0 ? height / 2.0 : 0.0)) / (height / 2.0);
      EXPECT_TRUE(Near(PixelFromBottom(image, 640, row), AmplitudeColour(std::abs((yc - 0.5) * 2)), 2,
                       "inside at " + std::to_string(y)));
    }
  // Outside the band, each height keeps 0.125 of its colour.
  for (int half = 0; half < 2; ++half)
    for (double y : {0.05, 0.15, 0.85, 0.95}) {
      const int row = HalfRow(height, half, y);
      const double yc = (row + 0.5 - (half == 0 ? height / 2.0 : 0.0)) / (height / 2.0);
      EXPECT_TRUE(Near(PixelFromBottom(image, 640, row), Scale(AmplitudeColour(std::abs((yc - 0.5) * 2)), 0.125), 2,
                       "outside at " + std::to_string(y)));
    }
}

TEST(Spectrogram, LevelsByQuartersFollowTheColourRamp) {
  SKIP_WITHOUT_DISPLAY();
  const int width = 1280, height = 400;
  TBareView v(5, 256, 2048, width, height);
  for (int row = 0; row < 2048; ++row)
    for (int c = 0; c < 256; ++c) v.Floats()[row * 256 + c] = float(std::min(c * 5 / 256, 4)) * 0.25f;
  const QImage image = v.Grab();
  SaveScreenshot(image, "kind5_spectrogram");
  const TRGB ramp[5] = {
      {0, 0, 0}, {76 / 255.0, 152 / 255.0, 1}, {230 / 255.0, 25 / 255.0, 230 / 255.0}, {1, 0, 0}, {1, 1, 1}};
  for (int q = 0; q < 5; ++q) {
    // The centre of each fifth of the width; q = 0 gives x = 128.
    const int x = int((q + 0.5) / 5 * width);
    for (int y : {30, 150, 250, 370})
      EXPECT_TRUE(Near(PixelFromBottom(image, x, y), ramp[q], 2, "quarter " + std::to_string(q)));
  }
}

TEST(PeakMeter, DecibelModeLightsByLevel) {
  SKIP_WITHOUT_DISPLAY();
  const int width = 200, height = 24;
  TBareView v(6, 1, 3, width, height);
  // Left is 0, right is 10^(−24/20) ≈ 0.063 (−24 dB), and the third value is 1.0.
  v.SetFloats({0.0f, float(std::pow(10.0, -24.0 / 20)), 1.0f});
  const QImage silentAndHalf = v.Grab();
  SaveScreenshot(silentAndHalf, "kind6_meter_0_and_minus24dB");
  // The left channel is sampled in the upper quarter, the right in the lower.
  const int upper = height * 3 / 4, lower = height / 4;
  auto brightness = [](QColor c) { return c.red() + c.green() + c.blue(); };
  // Left 0: nothing lit anywhere.
  for (int x = 3; x < width; x += 8) EXPECT_LT(brightness(PixelFromBottom(silentAndHalf, x, upper)), 100) << x;
  // Right -24 dB: the first half lit, the rest not.
  EXPECT_GT(brightness(PixelFromBottom(silentAndHalf, 3 + 8 * 5, lower)), 200);
  // Segments are 8 pixels wide and sampled at 3 + 8n: at −24 dB, segments 5 and 11 light and
  // segments 14 and 24 stay dark.
  EXPECT_GT(brightness(PixelFromBottom(silentAndHalf, 3 + 8 * 11, lower)), 200);
  EXPECT_LT(brightness(PixelFromBottom(silentAndHalf, 3 + 8 * 14, lower)), 100);
  EXPECT_LT(brightness(PixelFromBottom(silentAndHalf, 3 + 8 * 24, lower)), 100);

  TBareView full(6, 1, 3, width, height);
  full.SetFloats({1.0f, 1.0f, 1.0f});
  const QImage all = full.Grab();
  SaveScreenshot(all, "kind6_meter_full");
  for (int x = 3; x < width; x += 8) EXPECT_GT(brightness(PixelFromBottom(all, x, upper)), 200) << x;
  // With everything full, the last segment is pure red and the first pure green.
  EXPECT_TRUE(Near(PixelFromBottom(all, width - 3, upper), {1, 0, 0}, 2, "last segment"));
  EXPECT_TRUE(Near(PixelFromBottom(all, 3, upper), {0, 1, 0}, 2, "first segment"));
}

// Kinds 1 to 6 draw the previous frame's data (the transfer of this frame
// overlaps drawing), except the first frame, which shows its own data.
TEST(Renderer, FramesOneToFourShowCallsOneOneTwoThree) {
  SKIP_WITHOUT_DISPLAY();
  struct TKind {
    int Kind, Width, Height, ViewWidth, ViewHeight;
  } kinds[] = {{1, 2048, 32, 320, 160}, {2, 2048, 2, 320, 160},   {3, 1024, 2, 320, 160},
               {4, 2048, 4, 320, 160},  {5, 256, 2048, 320, 160}, {6, 1, 3, 200, 24}};
  for (const TKind& k : kinds) {
    auto dataOfCall = [&](int call) {
      // A different constant for each call, so consecutive frames differ: kinds 1, 2 and 4 get
      // −0.2, 0, 0.2, 0.4; kinds 3 and 5 get multiples of 0.25; kind 6 gets multiples of 0.2.
      const float value =
          k.Kind == 6 ? 0.2f * call : ((k.Kind == 3 || k.Kind == 5) ? 0.25f * call : 0.2f * call - 0.4f);
      std::vector<float> values(std::size_t(k.Width) * k.Height, value);
      // Kind 4's rows 0 and 2 are held at −0.9, so its band spans from there to the call's value.
      if (k.Kind == 4)
        for (int i = 0; i < k.Width; ++i) values[i] = values[2 * k.Width + i] = -0.9f;
      // Kind 6's third value is kept at 0.
      if (k.Kind == 6) values[2] = 0.0f;
      return values;
    };
    // Each reference comes from a fresh view, whose first frame shows its own data.
    std::vector<QImage> reference(4);
    for (int call = 1; call <= 3; ++call) {
      TBareView fresh(k.Kind, k.Width, k.Height, k.ViewWidth, k.ViewHeight);
      fresh.SetFloats(dataOfCall(call));
      reference[call] = fresh.Grab();
    }
    // The frames must differ, or matching a reference would prove nothing.
    ASSERT_NE(reference[1], reference[2]) << "kind " << k.Kind;
    ASSERT_NE(reference[2], reference[3]) << "kind " << k.Kind;
    TBareView v(k.Kind, k.Width, k.Height, k.ViewWidth, k.ViewHeight);
    // Call n shows call shows[n]'s data; index 0 is unused.
    const int shows[5] = {0, 1, 1, 2, 3};
    for (int call = 1; call <= 4; ++call) {
      v.SetFloats(dataOfCall(call));
      EXPECT_EQ(v.Grab(), reference[shows[call]]) << "kind " << k.Kind << " frame " << call;
    }
  }
}

TEST(Renderer, BufferSizeZeroGivesOneByOneAndOtherSizesAreRefused) {
  SKIP_WITHOUT_DISPLAY();
  TBareView v(5, 4, 4, 32, 32);
  v.Grab();
  ASSERT_EQ(v.View.VisualizerState, 1);
  TOpenGLContext& r = *v.View.Renderer;
  // Zero clamps to 1 × 1 and marks the texture for upload.
  r.SetBufferSize(0, 0);
  EXPECT_EQ(r.BufferWidth, 1);
  EXPECT_EQ(r.BufferHeight, 1);
  EXPECT_TRUE(r.TextureDirty);
  // The view must also report 1 × 1, or its Render call would be refused.
  v.View.BufferWidth = v.View.BufferHeight = 1;
  const float level = 1.0f;
  // The one texel's float is 1.0, which draws white.
  std::memcpy(v.Bytes.data(), &level, 4);
  const QImage white = v.Grab();
  EXPECT_EQ(r.TextureWidth, 1);
  EXPECT_EQ(r.TextureHeight, 1);
  EXPECT_TRUE(Near(white.pixelColor(5, 5), {1, 1, 1}, 2, "1 x 1 level 1"));
  // Render with a size other than the buffer's reads nothing and draws nothing.
  r.SetEntryPoints(v.Widget->EntryPoints());
  v.Widget->MakeOwnContextCurrent();
  // Sizes other than the buffer's 1 × 1 are refused before anything is read.
  EXPECT_FALSE(r.Render(v.Bytes.data(), 4, 4));
  EXPECT_FALSE(r.Render(v.Bytes.data(), 1, 2));
  // Setting the same view size keeps the viewport clean.
  r.ViewportDirty = false;
  r.SetSize(r.ViewWidth, r.ViewHeight);
  EXPECT_FALSE(r.ViewportDirty);
}

TEST(Renderer, FailedMappingLeavesTheBufferUnfilled) {
  SKIP_WITHOUT_DISPLAY();
  TBareView v(5, 4, 4, 32, 32);
  v.SetFloats(std::vector<float>(16, 0.25f));
  const QImage first = v.Grab();
  v.View.Renderer->FailMappingForTests = true;
  v.SetFloats(std::vector<float>(16, 1.0f));
  // While mapping fails, new data never reaches either buffer, so the old picture stays.
  EXPECT_EQ(v.Grab(), first);
  EXPECT_EQ(v.Grab(), first);
  EXPECT_FALSE(v.View.Renderer->Filled[0]);
  EXPECT_FALSE(v.View.Renderer->Filled[1]);
  v.View.Renderer->FailMappingForTests = false;
  // With the one-frame lag, this grab fills a buffer and the next one shows it.
  v.Grab();
  EXPECT_TRUE(Near(v.Grab().pixelColor(5, 5), {1, 1, 1}, 2, "after mapping works again"));
}

}  // namespace
