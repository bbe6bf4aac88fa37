// Settings files of any bytes: parse, read the seven keys, write them back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/core/IniFile.h"
#include "app/core/MainSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvandelisk;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TIniFile ini = TIniFile::Parse(bytes);
  const TMainSettings read = ReadMainSettings(ini, TMainSettings{});
  if (read.KeyboardType < -1 || read.KeyboardType > 2) __builtin_trap();
  WriteMainSettings(ini, read);
  const std::string text = ini.Serialize();
  // What was written reads back the same.
  const TMainSettings again = ReadMainSettings(TIniFile::Parse(text), TMainSettings{});
  if (again.KeyboardType != read.KeyboardType || again.FontSize != read.FontSize ||
      again.PatternFontSize != read.PatternFontSize || again.FontQuality != read.FontQuality)
    __builtin_trap();
  return 0;
}
