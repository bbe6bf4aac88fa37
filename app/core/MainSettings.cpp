/*
 * Loads and stores the main window's settings in an INI file, under the sections keyboard,
 * codeeditor and patterneditor. It also picks where that file lives: the executable's folder when
 * it is writable, else the user's configuration folder.
 */
#include "app/core/MainSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

#include "engine/FileUtils.h"

namespace morvandelisk {

TMainSettings ReadMainSettings(const TIniFile& ini, const TMainSettings& current) {
  TMainSettings s = current;
  // Each read passes the current value as its default, so a missing key leaves that setting
  // unchanged. Only the keyboard type is range-checked; the font values are taken as read.
  const std::int32_t keyboard = ini.ReadInteger("keyboard", "type", current.KeyboardType);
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
  // For example, "/opt/mv/tracker" with a writable folder gives "/opt/mv/tracker.ini".
  if (executableFolderWritable && !executablePath.empty()) return ChangeFileExt(executablePath, ".ini");
  std::string folder = appConfigLocation;
  // A slash is added only when it is missing: "/home/u/.config/app" gives
  // "/home/u/.config/app/morvandelisk.ini", and an empty location gives the bare relative name.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "morvandelisk.ini";
}

std::string DefaultSettingsFileName() {
  const QString exe = QCoreApplication::applicationFilePath();
  const QFileInfo folder(QFileInfo(exe).absolutePath());
  const bool writable = !exe.isEmpty() && folder.isDir() && folder.isWritable();
  const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  // The configuration folder is created only when it will be used, so the later write does not
  // fail on a missing folder.
  if (!writable && !config.isEmpty()) QDir().mkpath(config);
  return ChooseSettingsFileName(exe.toStdString(), writable, config.toStdString());
}

}  // namespace morvandelisk
