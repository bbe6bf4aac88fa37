/*
 * Converts the settings' font fields to and from a QFont, reads and writes the keyboard type,
 * code-editor font and pattern font size in an INI file, and picks where that file lives. Reading
 * starts from the current settings, so a missing key or a refused value keeps the current one;
 * writing uses the same sections and keys, so the two must change together.
 */
#include "app/MainSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QStandardPaths>

#include <algorithm>

#include "engine/FileUtils.h"

namespace morvandelisk {

QFont FontOfSettings(const TMainSettings& s) {
  QFont font(QString::fromStdString(s.FontName));
  // A stored size of 0 or below becomes 1 point.
  font.setPointSize(std::max(1, s.FontSize));
  // FontStyles is a bit set: 1 bold, 2 italic, 4 underline, 8 strike-out; a value of 5 gives bold
  // and underline.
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
  // Values outside 1 to 6, including 0, fall back to Qt's default strategy.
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
  // A font sized in pixels reports a point size of -1, so the stored size stays as it was.
  if (font.pointSize() > 0) s.FontSize = font.pointSize();
  s.FontStyles =
      (font.bold() ? 1 : 0) | (font.italic() ? 2 : 0) | (font.underline() ? 4 : 0) | (font.strikeOut() ? 8 : 0);
  // The pitch comes from the font actually resolved, not the one requested, and is always 1 or 2;
  // FontQuality is left untouched.
  s.FontPitch = QFontInfo(font).fixedPitch() ? 2 : 1;
}

TMainSettings ReadMainSettings(const TIniFile& ini, const TMainSettings& current) {
  TMainSettings s = current;
  const std::int32_t keyboard = ini.ReadInteger("keyboard", "type", current.KeyboardType);
  // Keyboard types outside -1 to 2 are refused, so a stored 5 keeps the current type; the other
  // values are taken unchecked.
  if (keyboard >= -1 && keyboard <= 2) s.KeyboardType = keyboard;
  s.FontName = ini.ReadString("codeeditor", "fontname", current.FontName);
  s.FontSize = ini.ReadInteger("codeeditor", "fontsize", current.FontSize);
  s.FontStyles = ini.ReadInteger("codeeditor", "fontstyles", current.FontStyles);
  s.FontPitch = ini.ReadInteger("codeeditor", "fontpitch", current.FontPitch);
  s.FontQuality = ini.ReadInteger("codeeditor", "fontquality", current.FontQuality);
  s.PatternFontSize = ini.ReadInteger("patterneditor", "fontsize", current.PatternFontSize);
  return s;
}

void WriteMainSettings(TIniFile& ini, const TMainSettings& values) {
  ini.WriteInteger("keyboard", "type", values.KeyboardType);
  ini.WriteString("codeeditor", "fontname", values.FontName);
  ini.WriteInteger("codeeditor", "fontsize", values.FontSize);
  ini.WriteInteger("codeeditor", "fontstyles", values.FontStyles);
  ini.WriteInteger("codeeditor", "fontpitch", values.FontPitch);
  ini.WriteInteger("codeeditor", "fontquality", values.FontQuality);
  ini.WriteInteger("patterneditor", "fontsize", values.PatternFontSize);
}

std::string ChooseSettingsFileName(const std::string& executablePath, bool executableFolderWritable,
                                   const std::string& appConfigLocation) {
  // The file goes beside the executable only when its folder is writable and the path is known;
  // otherwise it goes in the config folder.
  if (executableFolderWritable && !executablePath.empty()) return ChangeFileExt(executablePath, ".ini");
  std::string folder = appConfigLocation;
  // A separator is added only when missing: "/cfg" and "/cfg/" both give "/cfg/morvandelisk.ini",
  // and an empty folder gives a relative "morvandelisk.ini".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "morvandelisk.ini";
}

std::string DefaultSettingsFileName() {
  const QString exe = QCoreApplication::applicationFilePath();
  const QFileInfo folder(QFileInfo(exe).absolutePath());
  const bool writable = !exe.isEmpty() && folder.isDir() && folder.isWritable();
  const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  // The config folder and any missing parents are created only when the file will go there, so it
  // can later be written.
  if (!writable && !config.isEmpty()) QDir().mkpath(config);
  return ChooseSettingsFileName(exe.toStdString(), writable, config.toStdString());
}

}  // namespace morvandelisk
