#include "help/ViewStyle.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "help/HelpModel.h"
#include "help/Tagsift.h"
#include "help/ViewChars.h"

namespace morvandelisk::help {

namespace view {

namespace {

bool IsHex(char c) { return HexValue(c) >= 0; }

bool IsLineBreak(char c) { return c == '\n' || c == '\r' || c == '\f'; }

// The characters of the line break at `i`: two for CR LF, else one.
std::size_t LineBreakLength(std::string_view s, std::size_t i) {
  return i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n' ? 2 : 1;
}

// Whether a character an escape stands for may be written as itself: not one
// that opens or closes a comment or a string, nor a backslash or a control
// character.
bool PlainEscaped(std::uint32_t c) {
  return c >= 0x20 && c != 0x7F && c != '"' && c != '\'' && c != '\\' && c != '/' && c != '*';
}

// Appends what the escape whose backslash stands before `i` means, or a
// space; returns where the style sheet goes on.
std::size_t DecodeEscape(std::string_view css, std::size_t i, std::string& out) {
  const std::size_t n = css.size();
  if (i >= n) return i;
  if (IsHex(css[i])) {
    std::uint32_t v = 0;
    for (int k = 0; k < 6 && i < n && IsHex(css[i]); ++k) v = v * 16 + static_cast<std::uint32_t>(HexValue(css[i++]));
    if (i < n && IsSpace(css[i])) i += LineBreakLength(css, i);
    if (PlainEscaped(v))
      AppendUTF8(out, v);
    else
      out += ' ';
    return i;
  }
  if (IsLineBreak(css[i])) return i + LineBreakLength(css, i);  // continued
  auto c = static_cast<unsigned char>(css[i]);
  out += c >= 0x80 || PlainEscaped(c) ? css[i] : ' ';
  return i + 1;
}

// The style sheet without comments (each becomes a space) and escapes (each
// becomes its character, or a space for one that would open or close a
// comment or string), and with a space for the quote of a string that does
// not end on its line. What is left reads the same to any CSS tokeniser:
// strings end at their quote, comments are gone, and nothing hides a URL.
std::string PlainCSS(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  const std::size_t n = css.size();
  auto plain = [](char c) { return static_cast<unsigned char>(c) < 0x20 && !IsSpace(c) ? ' ' : c; };
  for (std::size_t i = 0; i < n;) {
    char c = css[i];
    if (c == '/' && i + 1 < n && css[i + 1] == '*') {
      std::size_t end = css.find("*/", i + 2);
      out += ' ';
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == '\\') {
      i = DecodeEscape(css, i + 1, out);
    } else if (c == '"' || c == '\'') {
      std::size_t e = i + 1;
      while (e < n && css[e] != c && !IsLineBreak(css[e])) e += css[e] != '\\' ? 1 : 1 + LineBreakLength(css, e + 1);
      if (e >= n || css[e] != c) {  // an unfinished string: its quote goes
        out += ' ';
        ++i;
        continue;
      }
      out += c;
      for (std::size_t k = i + 1; k < e;) {
        if (css[k] == '\\') {
          k = DecodeEscape(css, k + 1, out);
        } else {
          out += plain(css[k]);
          ++k;
        }
      }
      out += c;
      i = e + 1;
    } else {
      out += plain(c);
      ++i;
    }
  }
  return out;
}

// A string from the quote at `at` to the same quote on the same line; npos
// when unfinished.
std::size_t CSSStringEnd(std::string_view s, std::size_t at) {
  for (std::size_t e = at + 1; e < s.size(); ++e) {
    if (s[e] == s[at]) return e;
    if (IsLineBreak(s[e])) break;
  }
  return std::string_view::npos;
}

// The argument of "url(" whose "(" stands before `at`; `at` moves past the
// ")" (or to the end when there is none).
std::string CSSURLArgument(std::string_view s, std::size_t& at) {
  while (at < s.size() && IsSpace(s[at])) ++at;
  std::string value;
  bool quoted = false;
  if (at < s.size() && (s[at] == '"' || s[at] == '\'')) {
    std::size_t e = CSSStringEnd(s, at);
    if (e != std::string_view::npos) {
      value = std::string(s.substr(at + 1, e - at - 1));
      at = e + 1;
      quoted = true;
    }
  }
  std::size_t close = s.find(')', at);
  if (!quoted) value = std::string(s.substr(at, close == std::string_view::npos ? std::string_view::npos : close - at));
  at = close == std::string_view::npos ? s.size() : close + 1;
  return value;
}

// ---------------------------------------------------------------------------
// Lengths

// What a CSS property's lengths are: a font size, a line height, a count of
// indents, or any other box, spacing or size.
enum class TLengthKind { None, Font, Line, Box, Size, Count };

TLengthKind LengthKindOf(std::string_view property) {
  if (property == "font-size" || property == "font") return TLengthKind::Font;
  if (property == "line-height") return TLengthKind::Line;
  if (property == "-qt-block-indent" || property == "-qt-list-indent") return TLengthKind::Count;
  for (std::string_view prefix : {"width", "height", "min-", "max-"})
    if (property.substr(0, prefix.size()) == prefix) return TLengthKind::Size;
  for (std::string_view prefix : {"margin", "padding", "border", "outline"})
    if (property.substr(0, prefix.size()) == prefix) return TLengthKind::Box;
  if (In(property,
         {"text-indent", "letter-spacing", "word-spacing", "vertical-align", "top", "bottom", "left", "right"}))
    return TLengthKind::Box;
  return TLengthKind::None;
}

bool IsIdentChar(char c) { return IsLetter(c) || IsDigit(c) || c == '-' || c == '_'; }

// The size of one unit in pixels, as far as it is absolute; 0 for units that
// are relative (em, ex, %, of the view) or unknown.
double PixelsPerUnit(std::string_view unit) {
  if (unit.empty() || unit == "px") return 1;
  if (unit == "pt") return 4.0 / 3;
  if (unit == "pc") return 16;
  if (unit == "in") return 96;
  if (unit == "cm") return 96 / 2.54;
  if (unit == "mm") return 96 / 25.4;
  if (unit == "q") return 96 / 101.6;
  return 0;
}

// The largest number a length of `kind` may hold in `unit`.
double LengthBound(TLengthKind kind, std::string_view unit) {
  const bool em = unit == "em" || unit == "rem" || unit == "ch", ex = unit == "ex";
  const bool relative = unit == "%" || unit == "vw" || unit == "vh" || unit == "vmin" || unit == "vmax";
  switch (kind) {
    case TLengthKind::Font:
      if (em) return 2.25;
      if (ex) return 4.5;
      if (relative) return 225;
      break;
    case TLengthKind::Line:
      if (unit.empty()) return kMaxViewLineHeightPercent / 100.0;  // a factor of the font's height
      if (em) return kMaxViewLineHeightPercent / 100.0;
      if (ex) return kMaxViewLineHeightPercent / 50.0;
      if (relative) return kMaxViewLineHeightPercent;
      break;
    case TLengthKind::Count: return kMaxViewIndents;
    default: {
      const double limit = kind == TLengthKind::Size ? kMaxViewSizePixels : kMaxViewBoxPixels;
      if (em) return limit / (kMaxViewFontPixels * 1.25);
      if (ex) return limit / (kMaxViewFontPixels * 0.625);
      if (relative) return 100;
      break;
    }
  }
  const double limit = kind == TLengthKind::Font   ? kMaxViewFontPixels
                       : kind == TLengthKind::Line ? kMaxViewLineHeightPixels
                       : kind == TLengthKind::Size ? kMaxViewSizePixels
                                                   : kMaxViewBoxPixels;
  const double perUnit = PixelsPerUnit(unit);
  return perUnit > 0 ? limit / perUnit : limit / 96;  // an unknown unit as the largest known
}

// Calls `f(property, value)` for each declaration of a style sheet or style
// attribute (selectors and braces passed over, strings kept whole).
template <typename F>
void ForEachDeclaration(std::string_view s, F f) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (s[i] == '"' || s[i] == '\'') {
      const std::size_t e = CSSStringEnd(s, i);
      i = e == std::string_view::npos ? i + 1 : e + 1;
      continue;
    }
    if (!IsIdentChar(s[i]) || (i > 0 && IsIdentChar(s[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && IsIdentChar(s[j])) ++j;
    std::size_t k = j;
    while (k < n && IsSpace(s[k])) ++k;
    if (k >= n || s[k] != ':') {
      i = j;
      continue;
    }
    std::size_t e = k + 1;
    while (e < n && s[e] != ';' && s[e] != '}' && s[e] != '{') {
      const std::size_t q = (s[e] == '"' || s[e] == '\'') ? CSSStringEnd(s, e) : std::string_view::npos;
      e = q == std::string_view::npos ? e + 1 : q + 1;
    }
    f(i, j, k + 1, e);
    i = e;
  }
}

// A space after the number written from `from` of `out` in place of
// another where what follows it up to `end` would read as more of it
// ("9e9.5" is not 256.5, "9e99e9" not 2.667e9), so that the rewrite reads
// its own output as it read the page; true when one was written (what
// follows then starts a number of its own, as it will when read again).
bool SeparateNumber(std::string_view s, std::size_t next, std::size_t end, std::string& out, std::size_t from) {
  // Only these may go on a number (the common space or comma cannot).
  if (next >= end || !(IsIdentChar(s[next]) || s[next] == '.' || s[next] == '%' || s[next] == '+')) return false;
  const std::size_t written = out.size() - from;
  const std::string probe = out.substr(from) + std::string(s.substr(next, std::min<std::size_t>(end - next, 16)));
  if (ReadCSSNumber(probe, 0).End <= written) return false;
  out += ' ';
  return true;
}

// The style sheet with every length of a property the view lays out by
// (font sizes, line heights, margins, paddings, borders, widths, heights,
// indents, spacings) bounded, so that no page reaches the layout's limits.
// Lengths within the bounds are kept as written.
std::string BoundedCSSLengths(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  ForEachDeclaration(s, [&](std::size_t name, std::size_t nameEnd, std::size_t value, std::size_t end) {
    const std::string property = LowerAscii(s.substr(name, nameEnd - name));
    if ((property == "-qt-list-number-prefix" || property == "-qt-list-number-suffix") &&
        TrimSpaces(s.substr(value, end - value)).size() > kMaxViewListAffixBytes) {
      out.append(s, copied, value - copied);
      out += "''";
      copied = end;
      return;
    }
    const TLengthKind kind = LengthKindOf(property);
    if (kind == TLengthKind::None) return;
    out.append(s, copied, value - copied);
    copied = value;
    bool afterSlash = false;
    int depth = 0;                               // inside a function such as rgb(): no lengths
    std::size_t apart = std::string_view::npos;  // after a space SeparateNumber wrote
    for (std::size_t i = value; i < end;) {
      const char c = s[i];
      if (c == '"' || c == '\'') {
        const std::size_t q = CSSStringEnd(s, i);
        i = q == std::string_view::npos || q >= end ? i + 1 : q + 1;
        continue;
      }
      depth += c == '(' ? 1 : c == ')' && depth > 0 ? -1 : 0;
      const bool wordStart = i == value || i == apart || (!IsIdentChar(s[i - 1]) && s[i - 1] != '#');
      // Qt reads "inf" and "nan" as numbers too: infinity is past any
      // bound, and not a number is none.
      // The word is read to its end only when it starts so: every "%" of
      // "%%%..." starts a word, and reading each to its end took seconds.
      const std::size_t word = i + (c == '+' || c == '-' ? 1 : 0);
      const std::string lower =
          depth == 0 && wordStart ? LowerAscii(s.substr(word, std::min<std::size_t>(end - word, 3))) : std::string();
      const std::string_view name = lower;
      if (name == "inf" || name == "nan") {
        std::size_t e = word;
        while (e < end && (IsIdentChar(s[e]) || s[e] == '%')) ++e;
        const double bound = LengthBound(kind == TLengthKind::Font && afterSlash ? TLengthKind::Line : kind, "");
        out.append(s, copied, i - copied);
        const std::size_t from = out.size();
        out += name == "nan" ? "0"
               : kind == TLengthKind::Font && !afterSlash
                   ? CSSNumber(c == '-' ? -double(kMaxViewFontPixels) : kMaxViewFontPixels) + "px"
                   : CSSNumber(c == '-' ? -bound : bound);
        copied = i = e;
        if (SeparateNumber(s, e, end, out, from)) apart = e;
        afterSlash = false;
        continue;
      }
      const bool starts = depth == 0 && (IsDigit(c) || c == '.' || c == '+' || c == '-') && wordStart;
      const TCSSNumber number = starts ? ReadCSSNumber(s.substr(0, end), i) : TCSSNumber{};
      if (number.End == 0) {
        if (c == '/')
          afterSlash = true;
        else if (!IsSpace(c))
          afterSlash = false;
        ++i;
        continue;
      }
      // In the font shorthand, a length after "/" is the line height; a
      // number without a unit before it is a weight.
      const TLengthKind what = afterSlash && kind == TLengthKind::Font ? TLengthKind::Line : kind;
      const double bound = what == TLengthKind::Font && number.Unit.empty() ? 1e300 : LengthBound(what, number.Unit);
      if ((number.Exponent && bound < 1e300) || number.Value > bound || number.Value < -bound) {
        out.append(s, copied, i - copied);
        const std::size_t from = out.size();
        out += CSSNumber(std::max(-bound, std::min(bound, number.Value))) + number.Unit;
        copied = number.End;
        if (SeparateNumber(s, number.End, end, out, from)) apart = number.End;
      }
      afterSlash = false;
      i = number.End;
    }
  });
  out.append(s, copied, std::string_view::npos);
  return out;
}

// Where the block opened by the "{" at `open` ends (after its "}", or the
// end of the sheet); `nested` says whether it holds another block. Strings
// are passed over whole (PlainCSS has ended each on its line).
std::size_t CSSBlockEnd(std::string_view s, std::size_t open, bool* nested, bool* closed) {
  int depth = 0;
  for (std::size_t i = open; i < s.size();) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      const std::size_t e = CSSStringEnd(s, i);
      i = e == std::string_view::npos ? i + 1 : e + 1;
      continue;
    }
    if (c == '{') {
      if (depth > 0 && nested) *nested = true;
      ++depth;
    } else if (c == '}' && --depth == 0) {
      *closed = true;
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

// Where the prelude from `i` ends: at a "{", ";" or "}" outside strings.
std::size_t CSSPreludeEnd(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] != '{' && s[i] != ';' && s[i] != '}') {
    const std::size_t e = (s[i] == '"' || s[i] == '\'') ? CSSStringEnd(s, i) : std::string_view::npos;
    i = e == std::string_view::npos ? i + 1 : e + 1;
  }
  return i;
}

// Whether a name starts at `i` as Qt's reader reads one: a letter or "_",
// after one "-" at most. Qt stops reading a sheet at a selector it cannot
// read, and matches every rule it read before it against every element.
bool IsCSSNameStart(std::string_view s, std::size_t i) {
  if (i < s.size() && s[i] == '-') ++i;
  return i < s.size() && (IsLetter(s[i]) || s[i] == '_');
}

// A selector list as the view keeps it, with its weight: each selector's
// compounds (a name or "*", classes, ids) joined by spaces or ">", each
// simple selector counted, since Qt checks every one of them against an
// element and against each of its ancestors a combinator looks at. A
// repeated class or id is written once: it asks nothing more. A compound
// that can match no element the view writes (more than kMaxViewClasses
// classes, a class longer than kMaxViewClassBytes, two ids) drops its
// selector. Weight 0 when any selector holds anything else (siblings,
// attributes, pseudo-classes), or when none is left. `reach` is given the
// parts that a descendant combinator has Qt compare with every ancestor: all
// but the last compound's, in a selector holding a space between compounds.
int ReducedSelectors(std::string_view list, std::string& out, int* reach = nullptr) {
  out.clear();
  if (reach) *reach = 0;
  int weight = 0;
  std::size_t i = 0;
  const std::size_t n = list.size();
  std::string selector;
  std::vector<std::string_view> seen;
  for (;;) {  // one selector
    int parts = 0, lastParts = 0;
    bool descendant = false;
    bool joined = true;  // at the start, or after a combinator
    bool matches = true;
    char combinator = 0;
    selector.clear();
    while (i < n && IsSpace(list[i])) ++i;
    while (i < n && list[i] != ',') {
      if (IsSpace(list[i]) || list[i] == '>') {
        if (joined && list[i] == '>') return 0;  // ">" with nothing before it
        bool child = false;
        while (i < n && (IsSpace(list[i]) || list[i] == '>')) {
          if (list[i] == '>') {
            if (child) return 0;
            child = true;
          }
          ++i;
        }
        combinator = child ? '>' : ' ';
        joined = true;
        continue;
      }
      if (!joined) return 0;
      // One compound: a name or "*", then classes and ids.
      if (combinator != 0 && i < n && list[i] != ',') {
        selector += combinator;
        descendant = descendant || combinator == ' ';
        lastParts = parts;
      }
      const std::size_t start = i;
      if (list[i] == '*') {
        ++i;
      } else if (IsCSSNameStart(list, i)) {
        while (i < n && IsIdentChar(list[i])) ++i;
      }
      if (i > start) {
        selector.append(list, start, i - start);
        ++parts;
      }
      seen.clear();
      std::size_t classes = 0, ids = 0;
      while (i < n && (list[i] == '.' || list[i] == '#')) {
        const std::size_t mark = i++;
        if (i >= n || (list[mark] == '.' && !IsCSSNameStart(list, i)) || !IsIdentChar(list[i])) return 0;
        while (i < n && IsIdentChar(list[i])) ++i;
        const std::string_view simple = list.substr(mark, i - mark);
        // Once it cannot match, the rest is only read: `seen` stays short.
        if (!matches || std::find(seen.begin(), seen.end(), simple) != seen.end()) continue;
        seen.push_back(simple);
        if (simple[0] == '.') {
          matches = matches && ++classes <= kMaxViewClasses && simple.size() - 1 <= kMaxViewClassBytes;
        } else {
          matches = matches && ++ids <= 1 && simple.size() - 1 <= kMaxViewClassBytes;
        }
        if (matches) {
          selector.append(simple);
          ++parts;
        }
      }
      if (i == start) return 0;  // "+", "~", "[", ":" and the rest
      joined = false;
    }
    if (selector.empty() || joined) return 0;  // empty, or ending in ">"
    if (matches) {
      if (weight > 0) out += ',';
      out += selector;
      weight += parts;
      if (reach && descendant) *reach += lastParts;
    }
    if (i >= n) return weight;
    ++i;  // ","
  }
}

// The weight of a rule's block: each of its non-empty ";"-separated
// declarations counts one for each value it gives (separated by spaces,
// commas or "/", a function with its arguments one), since Qt reads every
// value of a declaration for every element the rule matches: a font-family
// of 14,400 names over 21,000 line breaks held the window for 53 s.
int DeclarationWeight(std::string_view block) {
  int weight = 0, values = 0, depth = 0;
  bool content = false, inValue = false, apart = true;
  auto end = [&] {
    weight += content ? std::max(1, values) : 0;
    values = depth = 0;
    content = inValue = false;
    apart = true;
  };
  for (std::size_t i = 0; i < block.size();) {
    const char c = block[i];
    if (c == ';') {
      end();
      ++i;
      continue;
    }
    if (IsSpace(c) || c == ',' || c == '/') {
      apart = apart || depth == 0;
      ++i;
      continue;
    }
    content = true;
    if (c == ':' && !inValue) {
      inValue = apart = true;
      ++i;
      continue;
    }
    if (inValue && apart) ++values;
    apart = false;
    if (c == '"' || c == '\'') {
      const std::size_t e = CSSStringEnd(block, i);
      i = e == std::string_view::npos ? i + 1 : e + 1;
      continue;
    }
    depth += c == '(' ? 1 : c == ')' && depth > 0 ? -1 : 0;
    ++i;
  }
  end();
  return weight;
}

}  // namespace

// A number as CSS writes it: at most three decimals, no exponent.
std::string CSSNumber(double v) {
  if (v == std::floor(v) && std::abs(v) < 1e15) {  // the bounds, mostly
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(v));
    return std::string(digits, end);
  }
  // As printf's "%.3f" writes it (std::to_chars is many times faster: a page
  // writes a bound for each of its thousands of lengths, and start-up rewrites
  // 2,000 pages).
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::fixed, 3);
  if (error == std::errc())
    *end = '\0';
  else
    std::snprintf(text, sizeof text, "%.3f", v);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

// The number token at `i` (a sign, digits, a fraction, an exponent, a unit),
// or End 0 when none starts there.
TCSSNumber ReadCSSNumber(std::string_view s, std::size_t i) {
  TCSSNumber n;
  std::size_t k = i;
  if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
  const std::size_t digits = k;
  while (k < s.size() && IsDigit(s[k])) ++k;
  if (k + 1 < s.size() && s[k] == '.' && IsDigit(s[k + 1])) {
    ++k;
    while (k < s.size() && IsDigit(s[k])) ++k;
  }
  if (k == digits) return n;
  if (k + 1 < s.size() && (s[k] == 'e' || s[k] == 'E') &&
      (IsDigit(s[k + 1]) || (k + 2 < s.size() && (s[k + 1] == '+' || s[k + 1] == '-') && IsDigit(s[k + 2])))) {
    k += 2;
    while (k < s.size() && IsDigit(s[k])) ++k;
    n.Exponent = true;
  }
  // Read as strtod reads it, without a string for each number.
  const std::size_t sign = s[i] == '+' ? 1 : 0;
  const auto [end, error] = std::from_chars(s.data() + i + sign, s.data() + k, n.Value);
  if (error != std::errc() || end != s.data() + k)
    n.Value = std::strtod(std::string(s.substr(i, k - i)).c_str(), nullptr);
  if (!(n.Value == n.Value)) n.Value = 0;  // not a number
  const std::size_t unit = k;
  if (k < s.size() && s[k] == '%') {
    ++k;
  } else {
    while (k < s.size() && IsLetter(s[k])) ++k;
  }
  n.Unit = LowerAscii(s.substr(unit, k - unit));
  n.End = k;
  return n;
}

namespace {

// Whether `list` is a list of media as Qt reads one (names joined by
// commas; empty when `empty` allows it); `screen` says whether it names the
// medium Qt lays the help out for. Qt stops reading a sheet at a @media or
// @import whose list it cannot read ("screen and (max-width: 50em)"), and
// then matches every rule it read before against every element.
bool MediaList(std::string_view list, bool empty, bool* screen) {
  *screen = false;
  std::size_t i = 0, names = 0;
  const std::size_t n = list.size();
  for (;;) {
    while (i < n && IsSpace(list[i])) ++i;
    if (i >= n) return empty && names == 0;
    if (!IsCSSNameStart(list, i)) return false;
    const std::size_t from = i;
    while (i < n && IsIdentChar(list[i])) ++i;
    *screen = *screen || LowerAscii(list.substr(from, i - from)) == "screen";
    ++names;
    while (i < n && IsSpace(list[i])) ++i;
    if (i >= n) return true;
    if (list[i++] != ',') return false;
  }
}

}  // namespace

bool LoadsForScreen(std::string_view import) {
  // After "@import url("...")": what SheetForView writes.
  const std::size_t close = import.find("\")");
  bool screen = false;
  const bool valid = close != std::string_view::npos && MediaList(import.substr(close + 2), true, &screen);
  return valid && (screen || TrimSpaces(import.substr(close + 2)).empty());
}

// The rules of a style sheet (PlainCSS'd) that the view keeps, while their
// weight fits `room`. Each is written as "selectors{declarations}" with
// nothing between, so Qt's parser reads exactly the rules counted here.
// `reach` (when given) adds up the rules' reach (see ReducedSelectors).
std::string ReducedRules(std::string_view s, int& room, bool inMedia, int* reach) {
  std::string out;
  bool ruled = false;  // past the @imports
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (IsSpace(s[i]) || s[i] == ';' || s[i] == '}') {
      ++i;
      continue;
    }
    const std::size_t end = CSSPreludeEnd(s, i);
    const std::string_view prelude = s.substr(i, end - i);
    if (end < n && s[end] != '{') {
      // A statement: only an @import Qt loads stays, and only before any
      // rule, where Qt reads one (it reads a later one as an unknown rule
      // that ends at the next "}", taking the rule after it).
      if (StartsNoCase(prelude, 0, "@import") && s[end] == ';' && !inMedia && !ruled &&
          LoadsForScreen(TrimSpaces(prelude)))
        out.append(TrimSpaces(prelude)) += ';';
      i = end + 1;
      continue;
    }
    ruled = true;
    bool nested = false, closed = false;
    const std::size_t blockEnd = end < n ? CSSBlockEnd(s, end, &nested, &closed) : n;
    std::string_view block = end < n ? s.substr(end + 1, blockEnd - end - 1) : std::string_view();
    if (closed) block.remove_suffix(1);
    i = blockEnd;
    if (end >= n) break;  // a prelude without a block
    if (prelude.substr(0, 1) == "@") {
      // A @media block of rules is read as its rules are; other at-rules
      // (pages, fonts, key frames) show nothing of a help page, nor does a
      // @media inside another, which Qt does not read (and each level would
      // be read again here: 18,000 of them held start-up for seconds).
      std::size_t k = 1;
      while (k < prelude.size() && IsIdentChar(prelude[k])) ++k;
      bool screen = false;
      if (inMedia || LowerAscii(prelude.substr(1, k - 1)) != "media" || !MediaList(prelude.substr(k), false, &screen))
        continue;
      // Qt compares its medium with each medium of the list for every
      // element, as it checks a simple selector: each weighs one (a list
      // of 18,000 over 13,000 line breaks held the window for 8 s).
      const int media = 1 + static_cast<int>(std::count(prelude.begin(), prelude.end(), ','));
      if (media > room) continue;
      room -= media;
      const std::string inner = ReducedRules(block, room, true, reach);
      if (inner.empty())
        room += media;
      else
        out += TrimSpaces(prelude) + "{" + inner + "}";
      continue;
    }
    if (nested) continue;
    std::string selectors;
    int ruleReach = 0;
    const int parts = ReducedSelectors(TrimSpaces(prelude), selectors, &ruleReach);
    const int weight = parts + DeclarationWeight(block);
    if (parts == 0 || weight > room) continue;
    room -= weight;
    if (reach) *reach += ruleReach;
    out += selectors;
    out += '{';
    out.append(block);
    out += '}';
  }
  return out;
}

void TStyleExtent::Widen(const TStyleExtent& o) {
  Margin = std::max(Margin, o.Margin);
  Padding = std::max(Padding, o.Padding);
  Font = std::max(Font, o.Font);
  Line = std::max(Line, o.Line);
  LineFactor = std::max(LineFactor, o.LineFactor);
}

TStyleExtent StyleExtent(std::string_view css) {
  TStyleExtent extent;
  ForEachDeclaration(css, [&](std::size_t name, std::size_t nameEnd, std::size_t value, std::size_t end) {
    const std::string property = LowerAscii(css.substr(name, nameEnd - name));
    const TLengthKind kind = LengthKindOf(property);
    if (kind == TLengthKind::None || kind == TLengthKind::Count) return;
    const bool vertical = property.find("left") == std::string::npos && property.find("right") == std::string::npos &&
                          property.find("width") == std::string::npos && property.find("indent") == std::string::npos &&
                          property.find("spacing") == std::string::npos;
    const bool shorthand = property == "margin" || property == "padding" || property == "border" ||
                           property == "border-width" || property == "outline";
    double largest = 0;
    bool afterSlash = false;
    int depth = 0;
    // A size by name ("large" to "xx-large", "larger") as the largest Qt
    // gives one, a heading's.
    if (kind == TLengthKind::Font && LowerAscii(css.substr(value, end - value)).find("large") != std::string::npos)
      extent.Font = std::max(extent.Font, kViewLargestNamedFont);
    for (std::size_t i = value; i < end;) {
      if (css[i] == '"' || css[i] == '\'') {  // a name or URL, no length
        const std::size_t q = CSSStringEnd(css, i);
        i = q == std::string_view::npos || q >= end ? i + 1 : q + 1;
        continue;
      }
      depth += css[i] == '(' ? 1 : css[i] == ')' && depth > 0 ? -1 : 0;
      const TCSSNumber number =
          depth == 0 && (IsDigit(css[i]) || css[i] == '.') && !IsIdentChar(css[i - 1]) && css[i - 1] != '#'
              ? ReadCSSNumber(css.substr(0, end), i)
              : TCSSNumber{};
      if (number.End == 0) {
        afterSlash = css[i] == '/' || (afterSlash && IsSpace(css[i]));
        ++i;
        continue;
      }
      const double perUnit = PixelsPerUnit(number.Unit);
      const std::string_view unit = number.Unit;
      const bool em = unit == "em" || unit == "rem" || unit == "ch";
      const double font = kMaxViewFontPixels * 1.25;
      const double px = perUnit > 0    ? number.Value * perUnit
                        : em           ? number.Value * font
                        : unit == "ex" ? number.Value * font / 2
                                       : number.Value * 2;
      // Qt sizes a font by pixels, points and names only, and takes a line
      // height as a factor, a percentage or pixels: a font size relative to
      // another (em, ex, %) and a line height in em leave the text as it
      // was (measured with Qt 6.4), so they make nothing taller here.
      const bool relative = em || unit == "ex" || unit == "%";
      if (kind == TLengthKind::Font && number.Unit.empty() && !afterSlash) {
        // a weight
      } else if (kind == TLengthKind::Font) {
        if (afterSlash) {
          if (number.Unit.empty() || unit == "%")
            extent.LineFactor = std::max(extent.LineFactor, number.Unit.empty() ? number.Value : number.Value / 100);
          else if (!relative)
            extent.Line = std::max(extent.Line, px);
        } else if (!relative) {
          extent.Font = std::max(extent.Font, px);
        }
      } else if (kind == TLengthKind::Line) {
        if (number.Unit.empty() || unit == "%")
          extent.LineFactor = std::max(extent.LineFactor, number.Unit.empty() ? number.Value : number.Value / 100);
        else if (!relative)
          extent.Line = std::max(extent.Line, px);
      } else {
        largest = std::max(largest, std::abs(px));
      }
      afterSlash = false;
      i = number.End;
    }
    // Heights and widths in style sheets Qt does not lay out by.
    if (kind == TLengthKind::Box && vertical)
      (property.substr(0, 6) == "margin" ? extent.Margin : extent.Padding) += shorthand ? 2 * largest : largest;
  });
  return extent;
}

std::string SheetForView(std::string_view css, const TURLBase& base, std::size_t* urlRoom, bool* hasURLs) {
  const std::string s = PlainCSS(css);
  const std::size_t n = s.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    char c = s[i];
    // Escapes decoded to "/" and "*" may have made a comment: it goes too, so
    // that no tokeniser can read the rest otherwise than this loop does.
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      std::size_t end = s.find("*/", i + 2);
      out += ' ';
      i = end == std::string::npos ? n : end + 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      std::size_t end = CSSStringEnd(s, i);
      if (end == std::string::npos) {  // an unfinished string: its quote goes
        out += ' ';
        ++i;
      } else {
        out.append(s, i, end + 1 - i);
        i = end + 1;
      }
      continue;
    }
    // Any "url(", even one that ends a longer name: over-eager is harmless.
    if (StartsNoCase(s, i, "url(")) {
      if (hasURLs) *hasURLs = true;
      i += 4;
      std::string url = URLInRoom(CSSURLArgument(s, i), base, TViewURLUse::Picture, urlRoom);
      out += url.empty() ? std::string("none") : "url(\"" + url + "\")";
      continue;
    }
    if (StartsNoCase(s, i, "@import")) {
      if (hasURLs) *hasURLs = true;
      std::size_t at = i + 7;
      while (at < n && IsSpace(s[at])) ++at;
      std::string url;
      if (at < n && (s[at] == '"' || s[at] == '\'')) {
        std::size_t end = CSSStringEnd(s, at);
        if (end != std::string::npos) {
          url = s.substr(at + 1, end - at - 1);
          at = end + 1;
        }
      } else if (StartsNoCase(s, at, "url(")) {
        at += 4;
        url = CSSURLArgument(s, at);
      }
      url = URLInRoom(url, base, TViewURLUse::StyleSheet, urlRoom);
      if (!url.empty()) {  // its media list follows as it was
        out += "@import url(\"" + url + "\")";
        i = at;
        continue;
      }
      // Dropped with the rest of the rule, up to its ";"; a space stays, so
      // that what stood on either side does not join.
      while (at < n && s[at] != ';' && s[at] != '{' && s[at] != '}') {
        std::size_t end = (s[at] == '"' || s[at] == '\'') ? CSSStringEnd(s, at) : std::string::npos;
        at = end == std::string::npos ? at + 1 : end + 1;
      }
      out += ' ';
      i = at < n && s[at] == ';' ? at + 1 : at;
      continue;
    }
    out += c;
    ++i;
  }
  return BoundedCSSLengths(out);
}

void TStyleIndex::AddSheet(std::string_view s) {
  ++sheets_;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (s[i] == '@' && StartsNoCase(s, i, "@import")) {  // another sheet's
      const std::size_t end = CSSPreludeEnd(s, i);
      i = end + 1;
      continue;
    }
    const std::size_t open = CSSPreludeEnd(s, i);
    if (open >= n || s[open] != '{') break;
    bool nested = false, closed = false;
    const std::size_t end = CSSBlockEnd(s, open, &nested, &closed);
    const std::string_view prelude = s.substr(i, open - i), block = s.substr(open + 1, end - open - (closed ? 2 : 1));
    if (prelude.substr(0, 1) == "@") {
      bool screen = false;
      MediaList(prelude.substr(6), false, &screen);
      media_ += 1 + static_cast<int>(std::count(prelude.begin(), prelude.end(), ','));
      if (screen) AddRules(block, false);
    } else {
      AddRules(s.substr(i, end - i), true);
    }
    i = end;
  }
}

// Adds the rules of `reduced` ("selectors{block}" one after another), by the
// last compound's id or name where Qt indexes them (`indexed`), else for
// every element.
void TStyleIndex::AddRules(std::string_view reduced, bool indexed) {
  for (std::size_t i = 0; i < reduced.size();) {
    const std::size_t open = CSSPreludeEnd(reduced, i);
    if (open >= reduced.size() || reduced[open] != '{') break;
    bool nested = false, closed = false;
    const std::size_t end = CSSBlockEnd(reduced, open, &nested, &closed);
    const std::string_view block = reduced.substr(open + 1, end - open - (closed ? 2 : 1));
    const int declarations = DeclarationWeight(block);
    const std::size_t extent = extents_.size();
    extents_.push_back(StyleExtent(block));
    const std::string_view list = reduced.substr(i, open - i);
    for (std::size_t from = 0; from <= list.size();) {
      std::size_t comma = list.find(',', from);
      if (comma == std::string_view::npos) comma = list.size();
      const std::string_view selector = list.substr(from, comma - from);
      from = comma + 1;
      TSelector sel;
      sel.Declarations = declarations;
      sel.Extent = extent;
      // Compounds as ReducedSelectors writes them: joined by one " " or ">".
      std::size_t start = 0;
      for (std::size_t k = 0; k <= selector.size(); ++k) {
        if (k < selector.size() && selector[k] != ' ' && selector[k] != '>') continue;
        TCompound compound;
        int parts = 0;
        const std::string_view text = selector.substr(start, k - start);
        std::size_t at = 0;
        while (at < text.size() && text[at] != '.' && text[at] != '#') ++at;
        if (at > 0) {
          ++parts;
          if (text.substr(0, at) != "*") compound.Name = LowerAscii(text.substr(0, at));
        }
        while (at < text.size()) {
          std::size_t next = at + 1;
          while (next < text.size() && text[next] != '.' && text[next] != '#') ++next;
          const std::string part(text.substr(at + 1, next - at - 1));
          if (text[at] == '#')
            compound.Id = part;
          else
            compound.Classes.push_back(part);
          ++parts;
          at = next;
        }
        if (k < selector.size()) {
          // A descendant combinator has Qt walk the ancestors, checking one
          // compound at each; a child chain checks each compound once.
          sel.Reach = selector[k] == ' ' || sel.Descendant ? std::max(sel.Reach, std::max(1, parts))
                                                           : sel.Reach + std::max(1, parts);
          sel.Descendant = sel.Descendant || selector[k] == ' ';
          start = k + 1;
        }
        sel.Checks = std::max(1, parts);
        sel.Last = std::move(compound);
      }
      const std::size_t index = selectors_.size();
      if (indexed && (!sel.Last.Id.empty() || !sel.Last.Name.empty())) {
        TBucket& bucket = !sel.Last.Id.empty() ? byId_[sel.Last.Id] : byName_[sel.Last.Name];
        bucket.Selectors.push_back(index);
        bucket.Checks += sel.Checks;
      } else {
        everyChecks_ += sel.Checks;
        if (sel.Last.Classes.empty())
          everyWithoutClass_.push_back(index);
        else
          everyByClass_[sel.Last.Classes.front()].push_back(index);
      }
      selectors_.push_back(std::move(sel));
    }
    i = end;
  }
}

void TStyleIndex::AddUnknownSheets() {
  sheets_ += kMaxViewStyleElements;
  unknown_ = true;
}

void TStyleIndex::Examine(const std::vector<std::size_t>& selectors, std::string_view name, std::string_view id,
                          std::string_view classes, TMatched& matched) const {
  for (std::size_t index : selectors) {
    const TSelector& s = selectors_[index];
    const TCompound& last = s.Last;
    bool matches = (last.Name.empty() || last.Name == name) && (last.Id.empty() || last.Id == id);
    for (std::size_t c = 0; matches && c < last.Classes.size(); ++c) {
      bool found = false;
      for (std::size_t at = 0; !found && at < classes.size();) {
        std::size_t space = classes.find(' ', at);
        if (space == std::string_view::npos) space = classes.size();
        found = classes.substr(at, space - at) == last.Classes[c];
        at = space + 1;
      }
      matches = found;
    }
    if (!matches) continue;
    // A rule that matches is copied, sorted in by its specificity and its
    // declarations read, for the element and again for each below it.
    matched.Cost += kMatchedRule + s.Declarations + (s.Descendant ? 0 : kWalkStep * s.Reach);
    if (s.Descendant) matched.Reach += s.Reach;
    matched.Extent.Widen(extents_[s.Extent]);
  }
}

double TStyleIndex::Cost(std::string_view name, std::string_view id, std::string_view classes, std::size_t depth,
                         TStyleExtent& extent) const {
  std::string key;
  key.reserve(name.size() + id.size() + classes.size() + 2);
  key.append(name) += '\n';
  key.append(id) += '\n';
  key.append(classes);
  auto it = matched_.find(key);
  if (it == matched_.end()) {
    TMatched matched;
    matched.Cost = everyChecks_;
    Examine(everyWithoutClass_, name, id, classes, matched);
    std::vector<std::string_view> seen;  // each class once, as Qt finds it once
    for (std::size_t at = 0; at < classes.size();) {
      std::size_t space = classes.find(' ', at);
      if (space == std::string_view::npos) space = classes.size();
      const std::string_view c = classes.substr(at, space - at);
      at = space + 1;
      if (c.empty() || std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
      seen.push_back(c);
      if (const auto found = everyByClass_.find(c); found != everyByClass_.end())
        Examine(found->second, name, id, classes, matched);
    }
    for (const auto* index : {&byName_, &byId_}) {
      const std::string_view by = index == &byName_ ? name : id;
      if (by.empty()) continue;
      if (const auto found = index->find(by); found != index->end()) {
        matched.Cost += found->second.Checks;
        Examine(found->second.Selectors, name, id, classes, matched);
      }
    }
    it = matched_.emplace(std::move(key), matched).first;
  }
  const TMatched& matched = it->second;
  extent.Widen(matched.Extent);
  double cost = TextCost() + matched.Cost + kWalkStep * (static_cast<double>(depth) + 2) * matched.Reach;
  if (unknown_) {
    // As many rules as the weight lets, each matching it and walking up.
    cost += kMaxViewStyleWeight * (1 + kMatchedRule + kWalkStep * (static_cast<double>(depth) + 2));
    TStyleExtent bound;
    bound.Margin = bound.Padding = 2.0 * kMaxViewBoxPixels;
    bound.Font = kMaxViewFontPixels;
    bound.Line = kMaxViewLineHeightPixels;
    bound.LineFactor = kMaxViewLineHeightPercent / 100.0;
    extent.Widen(bound);
  }
  return cost;
}

}  // namespace view

std::string CSSForView(std::string_view css, std::string_view sheetURL, int* room) {
  int fresh = kMaxViewStyleWeight;
  std::size_t urlRoom = kMaxViewURLBytes;
  // Read as Qt reads the text it is given: see ValidUTF8.
  return view::ReducedRules(view::SheetForView(ValidUTF8(css), view::URLBaseOf(sheetURL), &urlRoom),
                            room ? *room : fresh);
}

}  // namespace morvandelisk::help
