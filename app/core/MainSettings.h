// The main window's seven settings: where the file lives, and reading and
// writing them in their fixed order.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/IniFile.h"

namespace morvandelisk {

struct TMainSettings {
  std::int32_t KeyboardType = -1;  // -1 none chosen, 0 QWERTY, 1 QWERTZ, 2 AZERTY
  std::string FontName = "Courier New";
  std::int32_t FontSize = 10;
  std::int32_t FontStyles = 0;  // bit 0 bold, 1 italic, 2 underline, 3 strike-out
  std::int32_t FontPitch = 2;
  std::int32_t FontQuality = 3;
  std::int32_t PatternFontSize = 16;
};

inline constexpr std::int32_t kPatternFontSizeMin = 6;
inline constexpr std::int32_t kPatternFontSizeMax = 512;

// Each key read with the current value as its default; a keyboard type
// outside -1..2 is ignored (the current value stays).
TMainSettings ReadMainSettings(const TIniFile& ini, const TMainSettings& current);
// The seven keys in their designed order.
void WriteMainSettings(TIniFile& ini, const TMainSettings& values);

// The settings file: beside the executable (its path with the extension
// ".ini") when the executable's folder is writable, else "morvandelisk.ini"
// in the user's configuration folder.
std::string ChooseSettingsFileName(const std::string& executablePath, bool executableFolderWritable,
                                   const std::string& appConfigLocation);

// The same choice made on this machine for this process.
std::string DefaultSettingsFileName();

}  // namespace morvandelisk
