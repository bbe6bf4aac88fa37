#include "app/MainSettingsFont.h"

#include <QFontInfo>

namespace morvandelisk {

QFont FontOfSettings(const TMainSettings& s) {
  QFont font(QString::fromStdString(s.FontName));
  font.setPointSize(std::max(1, s.FontSize));
  font.setBold((s.FontStyles & 1) != 0);
  font.setItalic((s.FontStyles & 2) != 0);
  font.setUnderline((s.FontStyles & 4) != 0);
  font.setStrikeOut((s.FontStyles & 8) != 0);
  if (s.FontPitch == 2) {
    // The stored family may be a font this machine lacks: fontconfig then
    // picks a fixed-pitch one.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
  } else {
    font.setFixedPitch(false);  // variable or the family's own
  }
  QFont::StyleStrategy strategy;
  switch (s.FontQuality) {
    case 1: strategy = QFont::PreferMatch; break;    // draft: the face over its looks
    case 2: strategy = QFont::PreferQuality; break;  // proof
    case 3: strategy = QFont::NoAntialias; break;
    case 4: strategy = QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias); break;
    case 5: strategy = QFont::PreferAntialias; break;  // subpixel where the screen has it
    case 6: strategy = QFont::StyleStrategy(QFont::PreferAntialias | QFont::PreferQuality); break;
    default: strategy = QFont::PreferDefault; break;
  }
  font.setStyleStrategy(strategy);
  return font;
}

void StoreFontInSettings(const QFont& font, TMainSettings& s) {
  s.FontName = font.family().toStdString();
  if (font.pointSize() > 0) s.FontSize = font.pointSize();
  s.FontStyles =
      (font.bold() ? 1 : 0) | (font.italic() ? 2 : 0) | (font.underline() ? 4 : 0) | (font.strikeOut() ? 8 : 0);
  s.FontPitch = QFontInfo(font).fixedPitch() ? 2 : 1;
}

}  // namespace morvandelisk
