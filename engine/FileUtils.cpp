/*
 * Byte-string helpers for file names, trimming and ASCII case, plus decimal formatting and
 * little-endian conversion. The file-name functions share two backward scans. LastSeparator finds
 * the final "/", ":" or "\". ExtensionDot accepts a dot only if no separator comes after it, so
 * "a.d/song" has no extension. Bytes above 127 are never blank and never change case. The swap
 * functions change a value only on a big-endian host.
 */
#include "engine/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>

namespace morvandelisk {

namespace {

bool IsSeparator(char c) { return c == '/' || c == ':' || c == '\\'; }

// Position of the last separator, or npos.
std::size_t LastSeparator(const std::string& name) {
  for (std::size_t i = name.size(); i > 0; --i) {
    if (IsSeparator(name[i - 1])) return i - 1;
  }
  return std::string::npos;
}

// Position of the extension's dot: the first ".", "/", ":" or "\" found from
// the end decides; npos when it is not a dot.
std::size_t ExtensionDot(const std::string& name) {
  // Scans from the end and stops at the first dot or separator. ".hidden" gives 0, so its whole
  // name counts as the extension.
  for (std::size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '.') return i - 1;
    if (IsSeparator(c)) break;
  }
  return std::string::npos;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) < 33; }

}  // namespace

std::string Int64ToStr(std::int64_t value) {
  // Work on the magnitude as unsigned so the smallest value keeps its digits.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char buffer[24];
  char* p = buffer + sizeof buffer;
  // Digits are written backwards from the buffer's end. The do-while emits "0" for zero.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return std::string(p, buffer + sizeof buffer);
}

bool FileExists(const std::string& fileName) {
  if (fileName.empty()) return false;
  int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  // A file without read permission fails here and counts as absent.
  if (fd < 0) return false;
  struct stat info;
  // A directory can open read-only, so fstat must rule it out.
  bool isFile = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
  close(fd);
  return isFile;
}

std::string ExtractFileExt(const std::string& fileName) {
  std::size_t dot = ExtensionDot(fileName);
  // The result keeps the dot: "dir/a.wav" gives ".wav", and "dir/a" gives "".
  return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

std::string ExtractFileName(const std::string& fileName) {
  std::size_t sep = LastSeparator(fileName);
  // A name ending in a separator yields "".
  return sep == std::string::npos ? fileName : fileName.substr(sep + 1);
}

std::string ExtractFilePath(const std::string& fileName) {
  std::size_t sep = LastSeparator(fileName);
  return sep == std::string::npos ? std::string() : fileName.substr(0, sep + 1);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& extension) {
  std::size_t dot = ExtensionDot(fileName);
  // The extension should bring its own dot: ("a.wav", ".txt") gives "a.txt", and ("a", ".txt")
  // gives "a.txt".
  return (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + extension;
}

std::string Trim(const std::string& s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  // An all-blank string leaves begin equal to end and returns "".
  return s.substr(begin, end - begin);
}

std::string TrimRight(const std::string& s) {
  std::size_t end = s.size();
  while (end > 0 && IsBlank(s[end - 1])) --end;
  return s.substr(0, end);
}

std::string UpperCase(const std::string& s) {
  std::string result(s);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::string LowerCase(const std::string& s) {
  std::string result(s);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::uint16_t LittleEndianSwap16(std::uint16_t value) {
  // The shifts promote to int, and the cast drops the bits above 16.
  if constexpr (std::endian::native == std::endian::big) return static_cast<std::uint16_t>((value >> 8) | (value << 8));
  return value;
}

std::uint32_t LittleEndianSwap32(std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(value);
  return value;
}

void LittleEndianSwap16InPlace(std::uint16_t& value) { value = LittleEndianSwap16(value); }
void LittleEndianSwap32InPlace(std::uint32_t& value) { value = LittleEndianSwap32(value); }

}  // namespace morvandelisk
