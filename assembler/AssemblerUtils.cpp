/*
 * Implements the assembler's small helpers: a clock that can be pinned for object time stamps,
 * file checks and reads, include-name resolution, 1-based text search and replacement, a 32-bit
 * name hash, UTF-8 encoding and little-endian writers. The only shared state is the pinned time,
 * which PinCurrentUnixTime and UnpinCurrentUnixTime set and CurrentUnixTime reads. ReplaceText is
 * built on FindText, and ResolveIncludeFileName on NormalizeSlashes and DirectoryLength. Every
 * writer goes through TMemoryStream::Write, lowest byte first.
 */
#include "assembler/AssemblerUtils.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/RegularFile.h"

namespace morvandelisk {

namespace {

// -1 means not pinned; every uint32_t widens to a non-negative int64_t, so any stamp, 0 included,
// can be pinned.
std::atomic<int64_t> pinnedUnixTime{-1};

// The bytes that count as part of a word when FindText matches whole words: ASCII letters, digits,
// '_', '$' and '@'.
bool IsWordByte(unsigned char c) {
  return c == '$' || c == '@' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// ASCII only: 'a' (0x61) minus 32 gives 'A' (0x41); bytes from 0x80 up are compared as they are.
unsigned char FoldCase(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

std::string WithTrailingSlash(std::string dir) {
  // An empty name stays empty, so a failed lookup still reads as "".
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Text up to and including the last "/" or ":" (after NormalizeSlashes).
std::size_t DirectoryLength(std::string_view name) {
  // "src/a.asm" gives 4, "C:x.inc" gives 2 and "a.asm" gives 0, so the prefix of that length is
  // the folder part, trailing separator included.
  const std::size_t last = name.find_last_of("/:");
  return last == std::string_view::npos ? 0 : last + 1;
}

uint32_t Load32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// January and February count as months 13 and 14 of the year before, which puts the leap day at
// the end of the counted year. Trace of 2000-01-01: year 1999, month 13; 1 + 306 + 693960 + 36159
// + 1721119 = 2451545.
uint32_t JulianDayNumber(uint32_t year, uint32_t month, uint32_t day) {
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  return day + (153 * month - 457) / 5 + ((year / 100) * 146097) / 4 + ((year % 100) * 1461) / 4 + 1721119;
}

uint32_t UnixTimeFromDate(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                          uint32_t second) {
  // 2440588 is what JulianDayNumber gives for 1970-01-01, so the difference is whole days since
  // the epoch; 1970-01-02 00:00:01 gives 86401.
  return (JulianDayNumber(year, month, day) - 2440588u) * 86400u + hour * 3600u + minute * 60u + second;
}

uint32_t CurrentUnixTime() {
  const int64_t pinned = pinnedUnixTime.load();
  // A pinned value wins over the system clock.
  if (pinned >= 0) return static_cast<uint32_t>(pinned);
  // UTC seconds; a 32-bit COFF stamp holds them until 2106.
  return static_cast<uint32_t>(std::time(nullptr));
}

void PinCurrentUnixTime(uint32_t value) { pinnedUnixTime.store(value); }

void UnpinCurrentUnixTime() { pinnedUnixTime.store(-1); }

std::string IntegerToText(int32_t value) { return std::to_string(value); }

std::string Int64ToText(int64_t value) { return std::to_string(value); }

bool FileIsReadable(const std::string& fileName) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fileName, ec)) return false;
  // is_regular_file with an error_code has already turned folders, devices and missing names into
  // false without throwing; opening and seeking to the end then confirm that the size can be read.
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  return in && in.tellg() >= 0;
}

std::string LoadFileToString(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in || !std::filesystem::is_regular_file(fileName)) throw std::runtime_error("Cannot open file " + fileName);
  // Reads to the end of the stream; reaching end of file is expected, so only bad() below counts
  // as a read failure.
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Cannot read file " + fileName);
  return data;
}

TFileRead ReadFileWithin(const std::string& fileName, std::size_t limit, std::string& content) {
  const platform::TReadFileResult read = platform::ReadRegularFile(fileName, limit, content);
  switch (read.Fault) {
    case platform::TReadFileFault::None: return TFileRead::kRead;
    case platform::TReadFileFault::Name: return TFileRead::kNameHoldsNul;
    case platform::TReadFileFault::Open:
      // ENOENT and ENOTDIR (a part of the path is not a folder) both mean the name leads nowhere;
      // any other open error is kUnreadable.
      return read.Errno == ENOENT || read.Errno == ENOTDIR ? TFileRead::kMissing : TFileRead::kUnreadable;
    case platform::TReadFileFault::Folder: return TFileRead::kFolder;
    case platform::TReadFileFault::NotRegular: return TFileRead::kNotRegular;
    case platform::TReadFileFault::TooLarge: return TFileRead::kTooLarge;
    // A failed read falls through to kUnreadable after the switch.
    case platform::TReadFileFault::Read: break;
  }
  return TFileRead::kUnreadable;
}

std::string NulInNameMessage(std::string_view what, std::string_view name) {
  std::string shown;
  for (const char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  // With what "A library's name" and name "a\0.inc" this yields: A library's name cannot hold a
  // NUL byte: "a\0.inc" would be read as "a". Without a NUL, find gives npos and the whole name is
  // shown.
  return std::string(what) + " cannot hold a NUL byte: \"" + shown + "\" would be read as \"" +
         std::string(name.substr(0, name.find('\0'))) + "\"";
}

std::string NormalizeSlashes(std::string_view path) {
  // Only backslashes change; nothing else in the path is rewritten.
  std::string result(path);
  for (char& c : result)
    if (c == '\\') c = '/';
  return result;
}

std::string ResolveIncludeFileName(std::string_view currentFileName, std::string_view includeName) {
  const std::string current = NormalizeSlashes(currentFileName);
  const std::string include = NormalizeSlashes(includeName);
  // Absolute names stay as written: a drive form "C:\" from Windows sources,
  // and on this platform a name from the root.
  auto rootLength = [](const std::string& name) -> std::size_t {
    // "C:/x" has a root of 3 bytes and "/x" of 1; a relative name has none.
    if (name.size() >= 3 && name.compare(1, 2, ":/") == 0) return 3;
    return !name.empty() && name[0] == '/' ? 1 : 0;
  };
  if (rootLength(include) != 0) return include;
  // The including file's folder as it was named, joined with the name, and
  // opened as the system resolves it: ".." climbs from the folder the
  // system reaches, which is not the one a textual climb names where a
  // folder on the way is a symbolic link ("link/.." is the parent of the
  // link's target). Only "." and empty parts before the last, which name
  // the folder they stand in, are left out.
  const std::string joined = current.substr(0, DirectoryLength(current)) + include;
  // The joined name can take its root from the including file: current "/src/a.asm" gives root 1,
  // so the leading "/" is kept.
  const std::size_t root = rootLength(joined);
  std::string result = joined.substr(0, root);
  std::size_t at = root;
  for (;;) {
    const std::size_t slash = joined.find('/', at);
    // Trace: current "src\main.asm" with include "./inc/../a.inc" joins to "src/./inc/../a.inc"
    // and yields "src/inc/../a.inc"; "a//b" yields "a/b". The last part is always appended as it
    // stands.
    const std::string_view part = std::string_view(joined).substr(at, slash == std::string::npos ? slash : slash - at);
    if (slash == std::string::npos) {
      result += part;
      break;
    }
    if (!part.empty() && part != ".") {
      result += part;
      result += '/';
    }
    at = slash + 1;
  }
  // An empty result arises only when both the folder and the include name are empty.
  return result.empty() ? std::string(".") : result;
}

std::string ProgramDirectory() {
  std::error_code ec;
  // /proc/self/exe is the procfs link to the running executable; any error gives "".
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return std::string();
  return exe.substr(0, DirectoryLength(exe));
}

std::string CurrentDirectory() {
  std::error_code ec;
  const std::string dir = std::filesystem::current_path(ec).string();
  return ec ? std::string() : WithTrailingSlash(dir);
}

// This platform has no Windows or system directory of DLLs to search.
std::string WindowsDirectory() { return std::string(); }

std::string SystemDirectory() { return std::string(); }

// Positions count from 1 and a start below 1 is treated as 1. The bound is computed in 64 bits, so
// a pattern longer than the text runs no iteration and returns 0. Trace, whole words: "a.bx b"
// with "b" skips position 3, which is followed by 'x', and returns 6.
int32_t FindText(std::string_view text, std::string_view pattern, int32_t start, bool ignoreCase, bool wholeWord) {
  const int64_t textLength = static_cast<int64_t>(text.size());
  const int64_t patternLength = static_cast<int64_t>(pattern.size());
  for (int64_t i = start < 1 ? 1 : start; i <= textLength - patternLength + 1; ++i) {
    bool match = true;
    for (int64_t k = 0; k < patternLength && match; ++k) {
      unsigned char a = static_cast<unsigned char>(text[static_cast<std::size_t>(i - 1 + k)]);
      unsigned char b = static_cast<unsigned char>(pattern[static_cast<std::size_t>(k)]);
      match = ignoreCase ? FoldCase(a) == FoldCase(b) : a == b;
    }
    if (!match) continue;
    if (wholeWord) {
      // The byte just before the match, at 0-based index i - 2, is checked only when the match
      // does not begin the text.
      if (i > 1 && IsWordByte(static_cast<unsigned char>(text[static_cast<std::size_t>(i - 2)]))) continue;
      // The byte just after the match exists only when the match does not reach the end of the
      // text.
      if (i + patternLength <= textLength &&
          IsWordByte(static_cast<unsigned char>(text[static_cast<std::size_t>(i - 1 + patternLength)])))
        continue;
    }
    return static_cast<int32_t>(i);
  }
  return 0;
}

// Each search resumes just past the inserted text. Trace: "aa" with "a" replaced by "aa" gives
// "aaa" then "aaaa", and stops because the position, 5, exceeds the length, 4. Whole-word checks
// on the left see text that was already replaced.
std::string ReplaceText(std::string_view source, std::string_view pattern, std::string_view replacement,
                        bool ignoreCase, bool wholeWord) {
  std::string result(source);
  if (pattern.empty()) return result;  // would never end
  int64_t p = 1;
  while (p <= static_cast<int64_t>(result.size())) {
    const int32_t e = FindText(result, pattern, static_cast<int32_t>(p), ignoreCase, wholeWord);
    if (e <= 0) break;
    result.replace(static_cast<std::size_t>(e - 1), pattern.size(), replacement);
    p = e + static_cast<int64_t>(replacement.size());
  }
  return result;
}

// Takes 8-byte blocks as two little-endian words, so the result does not depend on host byte
// order. Each word is multiplied by a 32-bit constant in 64 bits, and the low and high halves of
// the product go to h0 and h1 crosswise. A 4-byte step, a 1-3 byte tail and a final multiply
// follow. The length seeds both halves.
uint32_t StringHash32(std::string_view key) {
  constexpr uint64_t kA = 0x5052ACDBu, kB = 0x57559429u;
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  std::size_t n = key.size();
  uint32_t h0 = static_cast<uint32_t>(n);
  uint32_t h1 = static_cast<uint32_t>(n) + 0x5052ACDCu;
  while (n >= 8) {
    const uint64_t pa = kA * Load32(p), qb = kB * Load32(p + 4);
    h0 ^= static_cast<uint32_t>(pa);
    h1 ^= static_cast<uint32_t>(pa >> 32);
    h1 ^= static_cast<uint32_t>(qb);
    h0 ^= static_cast<uint32_t>(qb >> 32);
    p += 8;
    n -= 8;
  }
  if (n >= 4) {
    const uint64_t pa = kA * Load32(p);
    h0 ^= static_cast<uint32_t>(pa);
    h1 ^= static_cast<uint32_t>(pa >> 32);
    p += 4;
    n -= 4;
  }
  if (n > 0) {
    uint32_t v = 0;
    if (n >= 2) {
      // A 3-byte tail packs as b0 | b1 << 8 | b2 << 16; a single byte lands at bit 16.
      v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
      p += 2;
      n -= 2;
    }
    if (n > 0) v += static_cast<uint32_t>(p[0]) << 16;
    const uint64_t qb = kB * v;
    h1 ^= static_cast<uint32_t>(qb);
    h0 ^= static_cast<uint32_t>(qb >> 32);
  }
  const uint64_t pt = kA * ((h1 + static_cast<uint32_t>(kA)) ^ h0);
  h0 ^= static_cast<uint32_t>(pt);
  h1 ^= static_cast<uint32_t>(pt >> 32);
  const uint32_t hash = h0 ^ h1;
  // The value 0 is replaced by 0xFFFFFFFF, so the hash is never 0.
  return hash == 0 ? 0xFFFFFFFFu : hash;
}

// Uses the lead-byte patterns for 1 to 6 bytes, covering values up to 0x7FFFFFFF; larger values
// give a fixed three-byte sequence. Trace: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string CodePointToUTF8(uint32_t c) {
  std::string out;
  auto put = [&out](uint32_t byte) { out += static_cast<char>(byte & 0xFF); };
  auto continuation = [&](int count) {
    // Emits count bytes, the highest 6-bit group first.
    for (int k = count - 1; k >= 0; --k) put(0x80 | ((c >> (6 * k)) & 0x3F));
  };
  if (c <= 0x7F)
    put(c);
  else if (c <= 0x7FF) {
    put(0xC0 | (c >> 6));
    continuation(1);
  } else if (c <= 0xFFFF) {
    put(0xE0 | (c >> 12));
    continuation(2);
  } else if (c <= 0x1FFFFF) {
    put(0xF0 | (c >> 18));
    continuation(3);
  } else if (c <= 0x3FFFFFF) {
    put(0xF8 | (c >> 24));
    continuation(4);
  } else if (c <= 0x7FFFFFFF) {
    put(0xFC | (c >> 30));
    continuation(5);
  } else
    out = "\xEF\xBF\xBD";
  return out;
}

void ClearLeadingBits(uint8_t* buffer, int32_t count) {
  // Bit k sits in byte k / 8 under the mask 1 << (7 - k % 8); a count of 10 clears buffer[0] and
  // the top two bits of buffer[1]. A count of 0 or less changes nothing.
  for (int32_t k = 0; k < count; ++k) buffer[k / 8] = static_cast<uint8_t>(buffer[k / 8] & ~(1u << (7 - k % 8)));
}

void WriteByte(TMemoryStream& stream, uint8_t value) { stream.Write(&value, 1); }

void WriteByteRepeated(TMemoryStream& stream, uint8_t value, int32_t count) {
  for (int32_t i = 0; i < count; ++i) stream.Write(&value, 1);
}

void WriteWord(TMemoryStream& stream, uint16_t value) {
  // Little-endian: 0x1234 is written as 0x34 then 0x12, as in the wider writers below.
  const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  stream.Write(b, 2);
}

void WriteDWord(TMemoryStream& stream, uint32_t value) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  stream.Write(b, 4);
}

void WriteQWord(TMemoryStream& stream, uint64_t value) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  stream.Write(b, 8);
}

void WriteValueBytes(TMemoryStream& stream, const TInt1024& value, int32_t count) {
  // Byte i is taken from word i / 4 at shift 8 * (i % 4), so bytes go out in little-endian order;
  // 128 bytes are the full 1024 bits. A count of 5 writes all of Words[0] and then the low byte of
  // Words[1].
  for (int32_t i = 0; i < count && i < 128; ++i)
    WriteByte(stream, static_cast<uint8_t>(value.Words[i / 4] >> (8 * (i % 4))));
}

// Writes the bytes only, with no terminator or length.
void WriteString(TMemoryStream& stream, std::string_view text) { stream.Write(text.data(), text.size()); }

}  // namespace morvandelisk
