// The settings file: a small INI reader and writer that keeps what it does not
// own. QSettings reorders keys and escapes values, and a user's hand edits
// (comments, keys of other versions) must survive every save, so lines are
// kept as read and only the value of a written key changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvandelisk {

class TIniFile {
 public:
  TIniFile() = default;
  // Any bytes: lines end at LF (a CR before it belongs to the line ending);
  // a NUL or any other byte is kept as text.
  static TIniFile Parse(std::string_view bytes);

  // Section and key names compare without regard to ASCII case; with
  // duplicate keys the first one counts, for reading and for writing.
  bool HasKey(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, const std::string& defaultValue) const;
  // Decimal, or hexadecimal with "0x" or "$"; anything else (empty, trailing
  // text, out of the 32-bit range) gives the default.
  std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const;

  // Replaces the value of the key's first line, or appends the key at the end
  // of its section's keys, or a new section at the end of the file.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);

  std::string Serialize() const;

 private:
  struct TLine {
    std::string Text;  // as read, without its line ending
  };
  // Index of the section header line, or -1; the lines of a section run up to
  // the next header.
  std::ptrdiff_t FindSection(std::string_view section) const;
  std::ptrdiff_t FindKey(std::string_view section, std::string_view key) const;

  std::vector<TLine> lines_;
  bool crlf_ = false;  // the file used CR LF: keep it
  bool finalNewline_ = true;
};

// Reads the INI file at `path`: only a regular file of at most
// kMaxIniFileSize bytes; anything else reads as an empty file.
inline constexpr std::uint64_t kMaxIniFileSize = 16u << 20;
TIniFile LoadIniFile(const std::string& path);
// Writes the whole file through the safe writer; false on any failure, with
// "Unable to save the settings file "PATH": reason" in Error when given
// (never throws, the old file stays).
bool SaveIniFile(const std::string& path, const TIniFile& ini, std::string* error = nullptr) noexcept;

// Strict integer parse used by ReadInteger.
bool ParseIniInteger(std::string_view text, std::int32_t& value);

}  // namespace morvandelisk
