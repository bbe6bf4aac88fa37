// Inside and outside of the committed glyphs against Qt's own antialiased
// rendering of the same font file at 64 x 128 (advance across the width,
// ascent to descent centred in the height).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>

#include <fstream>
#include <map>

#include "views/SDFFontGlyphs.h"
#include "support/TestSupport.h"

namespace {

// Returns the text after the first line that starts with "font " (rfind at position 0 is a prefix
// test), or an empty string when no line does.
std::string ManifestFont() {
  std::ifstream in(testsupport::SourceDir() / "views" / "SDFFontGlyphs.manifest");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("font ", 0) == 0) return line.substr(5);
  return {};
}

TEST(SDFFontQtOracle, InsideAgreesWithQtsRenderingOnNinetyNinePercent) {
  const std::string font = ManifestFont();
  if (!std::ifstream(font)) GTEST_SKIP() << "font " << font << " is missing";
  int argc = 1;
  char name[] = "sdffont_oracle";
  char* argv[] = {name, nullptr};
  // QRawFont and QPainter need a Qt GUI application; argc and argv are locals because the
  // application keeps referring to them for its whole life.
  QGuiApplication app(argc, argv);
  // Size the font so that one advance spans 64 pixels.
  QRawFont probe(QString::fromStdString(font), 100.0, QFont::PreferNoHinting);
  ASSERT_TRUE(probe.isValid());
  const quint32 m = probe.glyphIndexesForString("M").value(0);
  const double advance100 = probe.advancesForGlyphIndexes(QList<quint32>{m}).value(0).x();
  // The advance scales linearly with pixel size, so size 100 × 64 / advance100 gives an advance of
  // exactly 64; for example, an advance of 80 at size 100 gives size 80.
  QRawFont raw(QString::fromStdString(font), 100.0 * 64.0 / advance100, QFont::PreferNoHinting);
  const double ascent = raw.ascent(), descent = raw.descent();
  // Centres ascent + descent in the 128 rows: ascent 90 and descent 20 give top 9, which puts the
  // baseline at row 99.
  const double top = (128.0 - (ascent + descent)) / 2.0;

  long agree = 0, total = 0;
  for (int code = 33; code <= 126; ++code) {
    const quint32 glyph = raw.glyphIndexesForString(QString(QChar(code))).value(0);
    QImage image(64, 128, QImage::Format_Grayscale8);
    image.fill(0);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Glyph paths have their origin on the baseline with ink at negative y, so the painter is
    // moved down to the baseline.
    painter.translate(0.0, top + ascent);
    painter.fillPath(raw.pathForGlyph(glyph), Qt::white);
    painter.end();
    // Glyphs are stored code after code, each 64 × 128 texels of two little-endian bytes.
    const std::uint8_t* layer = SDFFontGlyphs + std::size_t(code) * 64 * 128 * 2;
    long glyphAgree = 0;
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 64; ++x) {
        const int d = layer[(y * 64 + x) * 2] | layer[(y * 64 + x) * 2 + 1] << 8;
        const bool inside = d < 32768;
        const bool qtInside = qGray(image.pixel(x, y)) >= 128;
        glyphAgree += inside == qtInside;
      }
    // 0.97 × 8192 = 7946.24, which the cast truncates to 7946 agreeing pixels per glyph.
    EXPECT_GE(glyphAgree, long(0.97 * 64 * 128)) << "code " << code;
    agree += glyphAgree;
    total += 64 * 128;
  }
  EXPECT_GE(double(agree) / double(total), 0.99);
  std::printf("inside/outside agreement with Qt: %.4f%%\n", 100.0 * double(agree) / double(total));
}

}  // namespace
