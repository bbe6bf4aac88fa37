// The characters the view's rewrite reads HTML, URLs and style sheets by:
// ASCII only, as Qt's parsers read markup, whatever the locale.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace morvandelisk::help::view {

inline bool In(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (name == n) return true;
  return false;
}

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsNameChar(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.';
}
// Only 'A' to 'Z' are shifted by 32 (as 'Q' becomes 'q'); every other byte, UTF-8 included, stays
// as it is.
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Returns the first index at or after `from` where `what` matches, lowering only `s`, so `what`
// must be given in lower case; an empty `what` matches at `from` itself when it lies within `s`,
// and npos comes back when nothing matches.
inline std::size_t FindNoCase(std::string_view s, std::string_view what, std::size_t from) {
  for (std::size_t i = from; i + what.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < what.size() && Lower(s[i + k]) == what[k]) ++k;
    if (k == what.size()) return i;
  }
  return std::string_view::npos;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 'B' gives 11; -1 marks any byte that is no hex digit.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// As FindNoCase, `what` must be in lower case; a match that would run past the end of `s` is false
// rather than read out of range.
inline bool StartsNoCase(std::string_view s, std::size_t at, std::string_view what) {
  if (at + what.size() > s.size()) return false;
  for (std::size_t k = 0; k < what.size(); ++k)
    if (Lower(s[at + k]) != what[k]) return false;
  return true;
}

}  // namespace morvandelisk::help::view
