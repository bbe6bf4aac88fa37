/*
 * Holds an INI file as its list of lines, so a rewrite keeps comments, blank lines, order, the
 * line ending and whether the last line ended with a newline. Every lookup scans the lines again.
 * Section and key names match without regard to ASCII case, and the first match found is used. A
 * write replaces a matching key line in place, appends to the end of an existing section or adds a
 * new section at the end of the file. LoadIniFile and SaveIniFile connect this to disk; loading
 * refuses files larger than kMaxIniFileSize, and saving goes through the platform's file writer.
 */
#include "app/core/IniFile.h"

#include <QFile>
#include <QFileInfo>

#include <limits>

#include "platform/SafeFileWriter.h"

namespace morvandelisk {

namespace {

std::string_view TrimView(std::string_view s) {
  // Newline is absent because Parse has already split the lines at it.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Folds only ASCII a to z to upper case, so "Volume" matches "VOLUME", while any other bytes must
// be equal.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The name inside "[name]", or false when the line is no section header.
bool SectionName(std::string_view line, std::string_view& name) {
  line = TrimView(line);
  // Text after the first ']' is ignored, so "[Main] ; note" gives "Main". "[]" gives an empty
  // name, and "[" alone or "[x" is no header.
  if (line.size() < 2 || line.front() != '[') return false;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = TrimView(line.substr(1, close - 1));
  return true;
}

bool IsComment(std::string_view line) {
  line = TrimView(line);
  return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// "key=value": the trimmed key and the trimmed value.
bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
  // Comment lines are rejected first, so "; a=b" is not read as a key.
  if (IsComment(line)) return false;
  // The split is at the first '=', so the value may contain more: "a = b=c" gives key "a" and
  // value "b=c".
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = TrimView(line.substr(0, eq));
  value = TrimView(line.substr(eq + 1));
  // A line such as "=x" has an empty key and does not count as a key.
  return !key.empty();
}

}  // namespace

// Empty input gives no lines. One CRLF anywhere makes every line CRLF on output. A trailing
// newline adds no empty line: "a\nb\n" gives lines "a" and "b" with finalNewline_ set.
TIniFile TIniFile::Parse(std::string_view bytes) {
  TIniFile ini;
  if (bytes.empty()) return ini;
  ini.crlf_ = bytes.find("\r\n") != std::string_view::npos;
  ini.finalNewline_ = bytes.back() == '\n';
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    // Strips one '\r' per line, so a file with mixed endings still parses.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ini.lines_.push_back({std::string(line)});
    start = end + 1;
  }
  return ini;
}

std::ptrdiff_t TIniFile::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::string_view name;
    if (SectionName(lines_[i].Text, name) && SameName(name, section)) return std::ptrdiff_t(i);
  }
  return -1;
}

std::ptrdiff_t TIniFile::FindKey(std::string_view section, std::string_view key) const {
  // A section may appear twice in a hand-edited file; its first key wins.
  bool inside = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::string_view name, k, v;
    if (SectionName(lines_[i].Text, name)) {
      inside = SameName(name, section);
    } else if (inside && KeyValue(lines_[i].Text, k, v) && SameName(k, key)) {
      return std::ptrdiff_t(i);
    }
  }
  return -1;
}

bool TIniFile::HasKey(std::string_view section, std::string_view key) const { return FindKey(section, key) >= 0; }

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 const std::string& defaultValue) const {
  const auto at = FindKey(section, key);
  if (at < 0) return defaultValue;
  std::string_view k, v;
  // This parse cannot fail, because FindKey matched the same line with KeyValue.
  KeyValue(lines_[std::size_t(at)].Text, k, v);
  // As the Windows profile functions do: one pair of enclosing quotes goes.
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

bool ParseIniInteger(std::string_view text, std::int32_t& value) {
  // Accepts an optional sign, then decimal or hexadecimal with "0x" or "$"; a bare "0x" fails
  // because 'x' is no decimal digit.
  text = TrimView(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '$') {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  std::int64_t magnitude = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    magnitude = magnitude * base + digit;
    // Keeps the magnitude at or below 2^32, so the next multiply by 16 and add can never overflow
    // 64 bits.
    if (magnitude > std::int64_t(1) << 32) return false;
  }
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  if (base == 16 && !negative && signedValue <= 0xFFFFFFFFll) {
    value = std::int32_t(std::uint32_t(signedValue));  // "$FFFFFFFF" is -1, as Delphi reads it
    return true;
  }
  // Decimal and negative hexadecimal must fit int32: "-$80000000" gives the minimum, while
  // "2147483648" fails.
  if (signedValue < std::numeric_limits<std::int32_t>::min() || signedValue > std::numeric_limits<std::int32_t>::max())
    return false;
  value = std::int32_t(signedValue);
  return true;
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const {
  // A key that is present but does not parse also gives the default; quotes are removed first, so
  // "\"12\"" reads as 12.
  if (!HasKey(section, key)) return defaultValue;
  std::int32_t value;
  return ParseIniInteger(ReadString(section, key, std::string()), value) ? value : defaultValue;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // The whole line is rebuilt with the key spelled as the caller gives it, so "volume = 5" becomes
  // "Volume=7" when written as Volume with 7.
  std::string text = std::string(key) + "=" + std::string(value);
  const auto at = FindKey(section, key);
  if (at >= 0) {
    lines_[std::size_t(at)].Text = std::move(text);
    return;
  }
  const auto header = FindSection(section);
  if (header < 0) {
    // One blank separator is added only when the file ends in a non-blank line; the new section
    // then goes at the end.
    if (!lines_.empty() && !TrimView(lines_.back().Text).empty()) lines_.push_back({std::string()});
    // GCC 12 (-O3) reads the inlined "literal" + string below as a copy of 2^63
    // overlapping bytes (-Wrestrict); the two buffers are distinct strings.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    lines_.push_back({"[" + std::string(section) + "]"});
#pragma GCC diagnostic pop
    lines_.push_back({std::move(text)});
    return;
  }
  // After the last non-blank line of the section, so blank separators stay
  // between sections.
  std::size_t insert = std::size_t(header) + 1;
  // With a header at index 3, keys at 4 and 5, a blank line at 6 and the next header at 7, insert
  // becomes 6.
  for (std::size_t i = insert; i < lines_.size(); ++i) {
    std::string_view name;
    if (SectionName(lines_[i].Text, name)) break;
    if (!TrimView(lines_[i].Text).empty()) insert = i + 1;
  }
  lines_.insert(lines_.begin() + std::ptrdiff_t(insert), {std::move(text)});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  // Values are written in decimal even if they were read from hexadecimal; ParseIniInteger reads
  // them back the same.
  WriteString(section, key, std::to_string(value));
}

std::string TIniFile::Serialize() const {
  std::string out;
  const char* eol = crlf_ ? "\r\n" : "\n";
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i].Text;
    // The separator goes between lines, and after the last one only when the file loaded with a
    // final newline, so uniform input serializes unchanged.
    if (i + 1 < lines_.size() || finalNewline_) out += eol;
  }
  return out;
}

TIniFile LoadIniFile(const std::string& path) {
  const QString name = QString::fromStdString(path);
  const QFileInfo info(name);
  // A missing, non-regular, oversized or unopenable file gives an empty TIniFile rather than an
  // error.
  if (!info.exists() || !info.isFile() || std::uint64_t(info.size()) > kMaxIniFileSize) return {};
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Reads one byte past the limit, so a file that grew after the size check is still refused.
  const QByteArray bytes = file.read(qint64(kMaxIniFileSize) + 1);
  if (std::uint64_t(bytes.size()) > kMaxIniFileSize) return {};
  return TIniFile::Parse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

bool SaveIniFile(const std::string& path, const TIniFile& ini, std::string* error) noexcept {
  try {
    const std::string text = ini.Serialize();
    std::string message, reason;
    if (platform::WriteFileSafely(path, text.data(), text.size(), message, &reason)) return true;
    if (error) *error = "Unable to save the settings file \"" + path + "\": " + reason;
  } catch (...) {
    // An exception leaves the error empty, where a failed write gives "Unable to save the settings
    // file" with the reason.
    if (error) error->clear();
  }
  return false;
}

}  // namespace morvandelisk
