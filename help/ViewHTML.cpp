#include "help/ViewHTML.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "help/HelpModel.h"
#include "help/Tagsift.h"

namespace morvandelisk::help {

const char kViewCutNote[] = "The rest of this page is not shown.";
const char kViewCutNoteMarkup[] = "<hr/><p><i>The rest of this page is not shown.</i></p>";

namespace {

// The page's content is cut this much below the bound, so that the note
// written where it was cut (a rule and a paragraph, at the largest margins
// and line height a style sheet may give them) fits below the bound too,
// and the page written is a fixed point of the rewrite.
constexpr double kViewHeightForContent = kMaxViewHeight - 16384;

enum class TKind : std::uint8_t {
  Other,
  Table,
  List,
  DefinitionList,
  Quote,
  Section,
  Caption,
  Row,
  Cell,
  Item,
  DefItem,
  Para
};

bool IsNest(TKind k) {
  return k == TKind::Table || k == TKind::List || k == TKind::DefinitionList || k == TKind::Quote;
}

bool In(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (name == n) return true;
  return false;
}

TKind KindOf(std::string_view name) {
  if (name == "table") return TKind::Table;
  if (In(name, {"ul", "ol", "dir", "menu"})) return TKind::List;
  if (name == "dl") return TKind::DefinitionList;
  if (name == "blockquote") return TKind::Quote;
  if (In(name, {"thead", "tbody", "tfoot", "colgroup"})) return TKind::Section;
  if (name == "caption") return TKind::Caption;
  if (name == "tr") return TKind::Row;
  if (name == "td" || name == "th") return TKind::Cell;
  if (name == "li") return TKind::Item;
  if (name == "dt" || name == "dd") return TKind::DefItem;
  if (name == "p") return TKind::Para;
  return TKind::Other;
}

bool IsVoid(std::string_view name) {
  return In(name, {"br", "hr", "img", "input", "meta", "link", "col", "area", "base", "wbr", "param", "source", "embed",
                   "frame", "basefont", "isindex", "keygen", "track"});
}

// Start tags that end an open paragraph, as in HTML.
bool EndsParagraph(std::string_view name, TKind kind) {
  if (kind != TKind::Other && kind != TKind::Cell && kind != TKind::Row && kind != TKind::Section &&
      kind != TKind::Caption)
    return true;
  return In(name, {"address", "article", "aside", "center", "div", "fieldset", "figure", "footer", "form", "h1",
                   "h2",      "h3",      "h4",    "h5",     "h6",  "header",   "hr",     "nav",    "pre",  "section"});
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameChar(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.';
}
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::size_t FindNoCase(std::string_view s, std::string_view what, std::size_t from) {
  for (std::size_t i = from; i + what.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < what.size() && Lower(s[i + k]) == what[k]) ++k;
    if (k == what.size()) return i;
  }
  return std::string_view::npos;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsNoCase(std::string_view s, std::size_t at, std::string_view what) {
  if (at + what.size() > s.size()) return false;
  for (std::size_t k = 0; k < what.size(); ++k)
    if (Lower(s[at + k]) != what[k]) return false;
  return true;
}

// ---------------------------------------------------------------------------
// URLs

// Without the space and control characters around it, and without the tabs
// and line breaks inside, which browsers drop too.
std::string TrimmedURL(std::string_view v) {
  std::size_t b = 0, e = v.size();
  while (b < e && static_cast<unsigned char>(v[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(v[e - 1]) <= ' ') --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i)
    if (v[i] != '\t' && v[i] != '\n' && v[i] != '\r') out += v[i];
  return out;
}

// The URL's scheme in lower case, empty for a relative reference.
std::string SchemeOf(std::string_view v) {
  if (v.empty() || !IsLetter(v[0])) return {};
  std::size_t i = 1;
  while (i < v.size() && (IsLetter(v[i]) || IsDigit(v[i]) || v[i] == '+' || v[i] == '-' || v[i] == '.')) ++i;
  if (i >= v.size() || v[i] != ':') return {};
  return LowerAscii(v.substr(0, i));
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Percent-encodes all but the characters a URL's path may hold as they are
// and Qt leaves as they are; spaces and UTF-8 are encoded, and Qt decodes
// them again before the provider sees the URL. A ":" is encoded too, so no
// path can hold anything that reads as a scheme.
void AppendEncoded(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = IsLetter(ch) || IsDigit(ch) || (c != 0 && std::strchr("-._~!$&'()*+,;=@/", ch) != nullptr);
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// The path the provider maps a help URL to, below the archives' "virtualweb/".
std::string PathInHelp(std::string_view url) { return THelpModel::ArchivePathOf(url).substr(sizeof "virtualweb/" - 1); }

// The folder of a help URL's archive path below "virtualweb/", with its "/".
std::string FolderOf(std::string_view pageURL) {
  pageURL = pageURL.substr(0, pageURL.find_first_of("?#"));
  std::string path = PathInHelp(pageURL);
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A path as the provider reads it: percent-decoded, in lower case, with "/"
// for "\".
std::string DecodedPath(std::string_view path) {
  std::string out = LowerAscii(PercentDecoded(path));
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Where a page's relative URLs start from, its folder's segments with "."
// and ".." resolved once for all of them: a URL's work then follows its own
// length and the URL written, never the page's path (a name of a thousand
// bytes, read for each of 37,000 URLs of a page, held start-up for seconds).
struct TURLBase {
  std::vector<std::string> Parts;
};

TURLBase URLBaseOf(std::string_view pageURL) {
  TURLBase base;
  const std::string folder = FolderOf(pageURL);
  if (folder.empty()) return base;
  // As the folder reads written before a URL: its own "/" ends it.
  const std::string path = DecodedPath(PathInHelp(std::string(kHelpURLPrefix) + folder));
  for (std::size_t start = 0; start < path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string_view part = std::string_view(path).substr(start, slash - start);
    if (part == "..") {
      if (!base.Parts.empty()) base.Parts.pop_back();
    } else if (part != ".") {
      base.Parts.emplace_back(part);
    }
    start = slash + 1;
  }
  return base;
}

// The decoded path `rest` read from `base`, as "a/./b/../c" reads "a/c";
// ".." never climbs above the top. A path that names a folder ends in "/".
std::string JoinedPath(const TURLBase& base, std::string_view rest) {
  std::vector<std::string_view> own;
  std::size_t pops = 0;
  bool directory = false;
  for (std::size_t start = 0;;) {
    const std::size_t slash = rest.find('/', start);
    const std::string_view part =
        rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    directory = part == "." || part == "..";
    if (part == "..") {
      if (!own.empty())
        own.pop_back();
      else if (pops < base.Parts.size())
        ++pops;
    } else if (part != ".") {
      own.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  bool first = true;
  auto append = [&](std::string_view part) {
    if (!first) out += '/';
    out += part;
    first = false;
  };
  for (std::size_t k = 0; k + pops < base.Parts.size(); ++k) append(base.Parts[k]);
  for (std::string_view part : own) append(part);
  if (directory) out += '/';
  return out;
}

// Whether the decoded path names a folder (or nothing), whatever it is read
// from: its last segment is empty, "." or "..".
bool NamesFolder(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.empty() || last == "." || last == "..";
}

std::string ResolvedURL(std::string_view value, const TURLBase& base, TViewURLUse use) {
  std::string v = TrimmedURL(value);
  if (v.empty()) return {};
  if (use == TViewURLUse::Link && v[0] == '#') {  // a place on the same page
    std::string out = "#";
    AppendEncoded(out, PercentDecoded(std::string_view(v).substr(1)));
    return out;
  }
  std::string scheme = SchemeOf(v);
  // A web page: the window hands it to the desktop's browser when clicked.
  if (use == TViewURLUse::Link && (scheme == "http" || scheme == "https")) return v;
  if (!scheme.empty() && scheme != "help") return {};
  const bool rooted = v[0] == '/' || v[0] == '\\';
  if (rooted && v.size() > 1 && (v[1] == '/' || v[1] == '\\')) return {};  // another host or a share
  std::string fragment;
  if (std::size_t hash = v.find('#'); hash != std::string::npos) {
    fragment = v.substr(hash + 1);
    v.resize(hash);
  }
  if (std::size_t query = v.find('?'); query != std::string::npos) v.resize(query);
  // The archive path the provider would map the URL to, as Qt resolves a
  // relative one against the page.
  const bool relative = scheme.empty() && !rooted;
  const std::string decoded =
      DecodedPath(relative ? TrimSpaces(v) : PathInHelp(!scheme.empty() ? v : std::string(kHelpURLPrefix) + v));
  if (NamesFolder(decoded)) return {};
  std::string path = JoinedPath(relative ? base : TURLBase{}, decoded);
  std::size_t lead = 0;
  while (lead < path.size() && path[lead] == '/') ++lead;
  path.erase(0, lead);
  if (path.empty() || path.back() == '/') return {};
  std::string out = use == TViewURLUse::StyleSheet ? std::string("help:///") : std::string(kHelpURLPrefix);
  AppendEncoded(out, path);
  if (use == TViewURLUse::Link && !fragment.empty()) {
    out += '#';
    AppendEncoded(out, PercentDecoded(fragment));
  }
  return out;
}

// ResolvedURL while the URLs of a page or style sheet fit `room` (bytes
// written): past it, none.
std::string URLInRoom(std::string_view value, const TURLBase& base, TViewURLUse use, std::size_t* room) {
  if (room != nullptr && *room == 0) return {};
  std::string url = ResolvedURL(value, base, use);
  if (room == nullptr) return url;
  if (url.size() > *room) {
    *room = 0;
    return {};
  }
  *room -= url.size();
  return url;
}

// A style sheet as CSSForView rewrites it, with all its rules; `hasURLs`
// says whether it held any URL (else the sheet is the same from any page).
std::string SheetForView(std::string_view css, const TURLBase& base, std::size_t* urlRoom, bool* hasURLs = nullptr);

// ---------------------------------------------------------------------------
// Style sheets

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
      while (e < n && css[e] != c && !IsLineBreak(css[e]))
        e += css[e] != '\\' ? 1 : 1 + LineBreakLength(css, e + 1);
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

struct TCSSNumber {
  std::size_t End = 0;  // after the unit
  double Value = 0;
  std::string Unit;  // lower case
  bool Exponent = false;
};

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
    const TLengthKind kind = LengthKindOf(property);
    if (kind == TLengthKind::None) return;
    out.append(s, copied, value - copied);
    copied = value;
    bool afterSlash = false;
    int depth = 0;  // inside a function such as rgb(): no lengths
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

bool IsCSSNameStart(char c) { return IsLetter(c) || c == '_' || c == '-'; }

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
      } else if (IsCSSNameStart(list[i])) {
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
        if (i >= n || !IsCSSNameStart(list[i])) return 0;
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

// The rules of a style sheet (PlainCSS'd) that the view keeps, while their
// weight fits `room`. Each is written as "selectors{declarations}" with
// nothing between, so Qt's parser reads exactly the rules counted here.
// `reach` (when given) adds up the rules' reach (see ReducedSelectors).
std::string ReducedRules(std::string_view s, int& room, bool inMedia = false, int* reach = nullptr) {
  std::string out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (IsSpace(s[i]) || s[i] == ';' || s[i] == '}') {
      ++i;
      continue;
    }
    const std::size_t end = CSSPreludeEnd(s, i);
    const std::string_view prelude = s.substr(i, end - i);
    if (end < n && s[end] != '{') {  // a statement: only @import stays
      if (StartsNoCase(prelude, 0, "@import") && s[end] == ';') out.append(TrimSpaces(prelude)) += ';';
      i = end + 1;
      continue;
    }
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
      if (inMedia || LowerAscii(prelude.substr(1, k - 1)) != "media") continue;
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

// The font size the view starts from (the help window sets it), and the
// largest Qt gives a heading or a size by name.
constexpr double kViewBaseFont = kViewDefaultFontPixels, kViewLargestNamedFont = 32;

// How far down a style takes the view, as far as it says: its margins, its
// paddings and borders, its font size and line height in pixels (0 where it
// names none). Units the view reads
// relative to the font count at the largest font; percentages of a box at a
// pixel each and two.
struct TStyleExtent {
  double Margin = 0, Padding = 0;  // paddings and borders: tables and cells only
  double Font = 0, Line = 0, LineFactor = 0;
  void Widen(const TStyleExtent& o) {
    Margin = std::max(Margin, o.Margin);
    Padding = std::max(Padding, o.Padding);
    Font = std::max(Font, o.Font);
    Line = std::max(Line, o.Line);
    LineFactor = std::max(LineFactor, o.LineFactor);
  }
};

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
      if (kind == TLengthKind::Font && number.Unit.empty() && !afterSlash) {
        // a weight
      } else if (kind == TLengthKind::Font) {
        if (afterSlash) {
          if (number.Unit.empty() || unit == "%")
            extent.LineFactor = std::max(extent.LineFactor, number.Unit.empty() ? number.Value : number.Value / 100);
          else
            extent.Line = std::max(extent.Line, px);
        } else {
          extent.Font = std::max(extent.Font, unit == "%" ? kMaxViewFontPixels * 1.0 : px);
        }
      } else if (kind == TLengthKind::Line) {
        if (number.Unit.empty() || unit == "%")
          extent.LineFactor = std::max(extent.LineFactor, number.Unit.empty() ? number.Value : number.Value / 100);
        else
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

struct TAttribute {
  std::string Name;
  std::string Value;
  bool HasValue = false;
  bool Literal = false;  // rewritten here: written with every "&" escaped
};

// Elements Qt lays out as blocks of their own: they start a new line, and
// end the word before them.
bool IsBlock(std::string_view name, TKind kind) {
  return kind != TKind::Other ||
         In(name, {"div",    "h1",     "h2",      "h3",   "h4",       "h5",    "h6",      "pre",
                   "hr",     "center", "address", "body", "article",  "aside", "section", "header",
                   "footer", "nav",    "figure",  "form", "fieldset", "br",    "img"});
}

// The font and line height text inside an element may have, as far as the
// markup says (the largest of its own, its parents' and the style sheets').
struct TLine {
  double Font = kViewBaseFont, Factor = 1, Pixels = 0;
  double Height() const { return std::max(Pixels, Font * 1.25 * std::max(1.0, Factor)) + 1; }
};

struct TOpen {
  std::string Name;     // lower case, as in the page
  std::string Emitted;  // the end tag's name when written, empty when dropped
  TKind Kind;
  TLine Line;
  double RowHeight = 0;  // a table's: what each of its rows adds
};

// The number at the start of an attribute value as Qt reads lengths, with
// the "%" after it, and where it ends; false when it starts with none.
bool AttributeNumber(std::string_view v, double& number, bool& percent, std::size_t& end) {
  std::size_t i = 0;
  while (i < v.size() && IsSpace(v[i])) ++i;
  TCSSNumber n = ReadCSSNumber(v, i);
  if (n.End == 0) return false;
  number = n.Value;
  percent = n.Unit == "%";
  end = percent ? n.End : n.End - n.Unit.size();  // after the number (and its "%")
  return true;
}

class TViewWriter {
 public:
  std::string Run(std::string_view html, std::string_view pageURL, bool cut) {
    html_ = html;
    base_ = URLBaseOf(pageURL);
    out_.reserve(std::min(html.size() + html.size() / 8, kMaxViewBytes + 4096));
    SheetsOfPage();
    std::size_t i = 0;
    while (i < html_.size() && !cut_) {
      std::size_t lt = html_.find('<', i);
      if (lt == std::string_view::npos) lt = html_.size();
      free_ = i < freeUntil_;
      if (lt > i) Text(html_.substr(i, lt - i));
      free_ = lt < freeUntil_;
      if (lt >= html_.size() || cut_) break;
      i = Markup(lt);
    }
    if (cut && !cut_) Cut();
    PopTo(0);
    return std::move(out_);
  }

 private:
  // Handles the markup at `lt` (a "<"); returns where the text goes on.
  std::size_t Markup(std::size_t lt) {
    std::string_view rest = html_.substr(lt);
    // The note of a page cut before (this page's own, written again) adds
    // nothing to its bytes, height and work: the page was cut at the bounds
    // before it, and it is written again as it was. Only where the page
    // ends, where the rewrite writes it: anywhere else it is text as any.
    if (rest.size() == NoteMarkup().size() && rest == NoteMarkup()) {
      freeUntil_ = lt + NoteMarkup().size();
      free_ = true;
    }
    if (rest.substr(0, 4) == "<!--") {
      std::size_t end = html_.find("-->", lt + 4);
      return end == std::string_view::npos ? html_.size() : end + 3;
    }
    if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '?')) {
      std::size_t end = html_.find('>', lt + 2);
      return end == std::string_view::npos ? html_.size() : end + 1;
    }
    bool closing = rest.size() >= 2 && rest[1] == '/';
    std::size_t n = lt + (closing ? 2 : 1);
    if (n >= html_.size() || !IsLetter(html_[n])) {
      Text("<");
      return lt + 1;
    }
    std::size_t b = n;
    while (n < html_.size() && IsNameChar(html_[n])) ++n;
    std::string name;
    for (std::size_t k = b; k < n; ++k) name += Lower(html_[k]);
    if (closing) {
      std::size_t end = html_.find('>', n);
      if (end == std::string_view::npos) return html_.size();  // an unfinished tag is dropped
      Close(name);
      return end + 1;
    }
    std::vector<TAttribute> attributes;
    std::size_t end = Attributes(n, &attributes);
    if (end == std::string_view::npos) return html_.size();
    if (name == "script") {  // never shown, and its text is no markup
      std::size_t close = EndTag("</script", end);
      if (close == std::string_view::npos) return html_.size();
      std::size_t gt = html_.find('>', close);
      return gt == std::string_view::npos ? html_.size() : gt + 1;
    }
    const std::size_t open = stack_.size();
    Open(name, attributes);
    if (name == "style" && !cut_) {  // style sheet text up to its end tag, never markup
      std::size_t close = EndTag("</style", end);
      if (close == std::string_view::npos) close = html_.size();
      const auto plain = plainSheets_.find(end);
      const std::string css =
          ReducedRules(plain != plainSheets_.end()
                           ? plain->second
                           : SheetForView(DecodeViewEntities(html_.substr(end, close - end)), base_, &urlRoom_),
                       styleRoom_);
      // A style element left out (nested too deep) leaves its text as text:
      // written as the page's other text is, as the view will read it.
      if (stack_.size() > open && !stack_.back().Emitted.empty())
        StyleText(css);
      else
        Text(css);
      return close;
    }
    return end;
  }

  // Where the end tag `prefix` (as "</style") next stands from `from`, not
  // as the start of a longer name; npos when it does not.
  std::size_t EndTag(std::string_view prefix, std::size_t from) const {
    for (std::size_t at = FindNoCase(html_, prefix, from); at != std::string_view::npos;
         at = FindNoCase(html_, prefix, at + 1)) {
      std::size_t after = at + prefix.size();
      if (after >= html_.size() || !IsNameChar(html_[after])) return at;
    }
    return std::string_view::npos;
  }

  // Reads attributes from `i` to the tag's ">"; returns the position after
  // it, npos when the page ends first.
  // Without `out`, only finds where the tag ends, as it does with one.
  std::size_t Attributes(std::size_t i, std::vector<TAttribute>* out) const {
    const std::size_t size = html_.size();
    for (;;) {
      while (i < size && (IsSpace(html_[i]) || html_[i] == '/')) ++i;
      if (i >= size) return std::string_view::npos;
      if (html_[i] == '>') return i + 1;
      TAttribute a;
      bool valid = true;
      if (html_[i] == '"' || html_[i] == '\'') {  // a stray quoted string: skipped as a whole
        std::size_t q = html_.find(html_[i], i + 1);
        if (q == std::string_view::npos) return std::string_view::npos;
        i = q + 1;
        continue;
      }
      while (i < size && !IsSpace(html_[i]) && html_[i] != '/' && html_[i] != '>' && html_[i] != '=') {
        valid = valid && IsNameChar(html_[i]);
        if (out) a.Name += Lower(html_[i]);
        ++i;
      }
      std::size_t k = i;
      while (k < size && IsSpace(html_[k])) ++k;
      if (k < size && html_[k] == '=') {
        ++k;
        while (k < size && IsSpace(html_[k])) ++k;
        if (k >= size) return std::string_view::npos;
        a.HasValue = true;
        if (html_[k] == '"' || html_[k] == '\'') {
          std::size_t q = html_.find(html_[k], k + 1);
          if (q == std::string_view::npos) return std::string_view::npos;
          if (out) a.Value = std::string(html_.substr(k + 1, q - k - 1));
          i = q + 1;
        } else {
          const std::size_t from = k;
          while (k < size && !IsSpace(html_[k]) && html_[k] != '>') ++k;
          if (out) a.Value = std::string(html_.substr(from, k - from));
          i = k;
        }
      }
      if (!out || !valid || a.Name.empty() || !IsLetter(a.Name[0]) || out->size() >= kMaxViewAttributes) continue;
      // The first of a name counts, as in HTML; the rest are dropped.
      bool again = false;
      for (const TAttribute& b : *out) again = again || b.Name == a.Name;
      if (again) continue;
      if (a.Name == "class") a.Value = BoundedClasses(a.Value);
      // Qt compares an id with a selector's for each ancestor it looks at.
      if (a.Name == "id" && WrittenSize(a.Value) > kMaxViewClassBytes) continue;
      out->push_back(std::move(a));
    }
  }

  // The bytes of an attribute value as the tag writer writes it.
  static std::size_t WrittenSize(std::string_view value) {
    std::size_t size = 0;
    for (char c : value) size += c == '"' ? 6 : c == '<' || c == '>' ? 4 : c == '\\' ? 5 : 1;
    return size;
  }

  // A class list of at most kMaxViewClasses names in kMaxViewClassBytes,
  // joined by single spaces; names past them are dropped.
  static std::string BoundedClasses(std::string_view value) {
    std::string out;
    std::size_t names = 0, bytes = 0;
    for (std::size_t i = 0; i < value.size() && names < kMaxViewClasses;) {
      while (i < value.size() && IsSpace(value[i])) ++i;
      std::size_t e = i;
      while (e < value.size() && !IsSpace(value[e])) ++e;
      if (e == i) break;
      // Counted as the tag writer writes it, so that the rewrite keeps what
      // it kept.
      const std::size_t size = WrittenSize(value.substr(i, e - i));
      if (bytes + (names ? 1 : 0) + size <= kMaxViewClassBytes) {
        if (names) out += ' ';
        out.append(value, i, e - i);
        bytes += (names ? 1 : 0) + size;
        ++names;
      }
      i = e;
    }
    return out;
  }

  // The largest lengths the page's style sheets give anything, wherever
  // they stand in it: any element may take them. A style sheet the page
  // loads is read only once the page is laid out: it counts at the bounds.
  // The style elements are found as Markup finds them (a "<style" in a
  // comment, a script or an attribute value is none, and no such one may
  // make a real one's rules read as something else).
  void SheetsOfPage() {
    bool loads = false;
    const bool any = FindNoCase(html_, "<style", 0) != std::string_view::npos;
    for (std::size_t at = any ? NextStyleElement(0) : std::string_view::npos; at != std::string_view::npos;
         at = NextStyleElement(at)) {
      const std::size_t gt = Attributes(at + 6, nullptr);
      if (gt == std::string_view::npos) break;
      std::size_t close = EndTag("</style", gt);
      if (close == std::string_view::npos) close = html_.size();
      // All of its rules, wherever it stands: what the page keeps is less.
      // Its URLs matter to none of this (lengths in strings are no lengths),
      // so they are read as from the top, at no cost for the page's path.
      bool hasURLs = false;
      std::string sheet = SheetForView(DecodeViewEntities(html_.substr(gt, close - gt)), TURLBase{}, nullptr, &hasURLs);
      sheets_.Widen(StyleExtent(sheet));
      int all = 1 << 30, reach = 0;
      ReducedRules(sheet, all, false, &reach);
      styleWeight_ = std::min<double>(kMaxViewStyleWeight, styleWeight_ + ((1 << 30) - all));
      styleReach_ = std::min<double>(kMaxViewStyleWeight, styleReach_ + reach);
      styled_ = true;
      loads = loads || FindNoCase(sheet, "@import", 0) != std::string::npos;
      // Rewritten once: without URLs, Markup would write the same.
      if (!hasURLs) plainSheets_.emplace(gt, std::move(sheet));
      at = close;
    }
    if (loads || FindNoCase(html_, "<link", 0) != std::string_view::npos) {
      styled_ = true;
      styleWeight_ += kMaxViewStyleWeight;
      styleReach_ += kMaxViewStyleWeight;
      TStyleExtent loaded;
      loaded.Margin = loaded.Padding = 2.0 * kMaxViewBoxPixels;
      loaded.Font = kMaxViewFontPixels;
      loaded.Line = kMaxViewLineHeightPixels;
      loaded.LineFactor = kMaxViewLineHeightPercent / 100.0;
      sheets_.Widen(loaded);
    }
  }

  // Where the next style element's "<style" stands from the markup at `lt`
  // on, read as Run and Markup read the page; npos when there is none.
  std::size_t NextStyleElement(std::size_t lt) const {
    const std::size_t size = html_.size();
    for (lt = html_.find('<', lt); lt < size; lt = html_.find('<', lt)) {
      const std::string_view rest = html_.substr(lt);
      if (rest.substr(0, 4) == "<!--") {
        const std::size_t end = html_.find("-->", lt + 4);
        if (end == std::string_view::npos) return end;
        lt = end + 3;
        continue;
      }
      if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '?')) {
        const std::size_t end = html_.find('>', lt + 2);
        if (end == std::string_view::npos) return end;
        lt = end + 1;
        continue;
      }
      const bool closing = rest.size() >= 2 && rest[1] == '/';
      std::size_t n = lt + (closing ? 2 : 1);
      if (n >= size || !IsLetter(html_[n])) {
        ++lt;
        continue;
      }
      const std::size_t b = n;
      while (n < size && IsNameChar(html_[n])) ++n;
      if (closing) {
        const std::size_t end = html_.find('>', n);
        if (end == std::string_view::npos) return end;
        lt = end + 1;
        continue;
      }
      const std::string_view name = html_.substr(b, n - b);
      if (name.size() == 5 && StartsNoCase(name, 0, "style")) return lt;
      const std::size_t end = Attributes(n, nullptr);
      if (end == std::string_view::npos) return end;
      lt = end;
      if (name.size() == 6 && StartsNoCase(name, 0, "script")) {
        const std::size_t close = EndTag("</script", end);
        if (close == std::string_view::npos) return close;
        const std::size_t gt = html_.find('>', close);
        if (gt == std::string_view::npos) return gt;
        lt = gt + 1;
      }
    }
    return std::string_view::npos;
  }

  // The line text gets in the innermost element, with the style sheets'.
  double LineHeight() const {
    TLine line = stack_.empty() ? TLine{} : stack_.back().Line;
    line.Font = std::max(line.Font, sheets_.Font);
    line.Factor = std::max(line.Factor, sheets_.LineFactor);
    line.Pixels = std::max(line.Pixels, sheets_.Line);
    return line.Height();
  }

  // Widths, heights and spacings of pictures and tables within their
  // bounds, as numbers Qt reads; what they make the page's height grow by
  // (`height`: a picture's or table's, -1 when not given), and the cells a
  // spanning cell stands for.
  struct TBoxAttributes {
    double Width = -1, Height = -1, Border = -1, Padding = -1, Spacing = -1;
    std::int64_t Span = 1;
  };
  static TBoxAttributes BoundAttributes(std::string_view name, std::vector<TAttribute>& attributes) {
    TBoxAttributes box;
    for (auto& a : attributes) {
      double bound = 0;
      double* into = nullptr;
      if (a.Name == "width" || a.Name == "height") {
        bound = name == "img" ? kMaxViewPictureSide : kMaxViewSizePixels;
        into = a.Name == "width" ? &box.Width : &box.Height;
      } else if (a.Name == "border" || a.Name == "cellpadding" || a.Name == "cellspacing") {
        bound = kMaxViewTableSpacing;
        into = a.Name == "border" ? &box.Border : a.Name == "cellpadding" ? &box.Padding : &box.Spacing;
      } else if (a.Name == "colspan" || a.Name == "rowspan") {
        bound = kMaxViewTableCells;
      } else {
        continue;
      }
      if (!a.HasValue) continue;
      // As Qt reads it: references decoded, and "inf" or "nan" a number.
      const std::string value = TrimSpaces(DecodeViewEntities(a.Value));
      const std::size_t sign = !value.empty() && (value[0] == '+' || value[0] == '-') ? 1 : 0;
      const std::string word = LowerAscii(value.substr(sign, 3));
      if (word == "inf" || word == "nan") {
        a.Value = word == "nan" ? "0" : CSSNumber(value[0] == '-' ? -bound : bound);
        a.Literal = true;
        if (a.Name == "colspan" || a.Name == "rowspan") {
          box.Span *= static_cast<std::int64_t>(bound);
        } else if (into != nullptr) {
          *into = word == "nan" ? 0 : bound;
        }
        continue;
      }
      double number = 0;
      std::size_t end = 0;
      bool percent = false;
      if (!AttributeNumber(value, number, percent, end)) continue;
      if (percent) bound = 100;
      // A value the tag writer would escape is rewritten whole as well: its
      // bare "&" would stay bare beside a written "&lt;", and the next
      // rewrite would read them as a reference and escape the "&".
      if (number > bound || number < -bound || value.find_first_of("eE") < end || value != a.Value ||
          a.Value.find_first_of("<>\"\\") != std::string::npos) {
        // What follows the number stays: Qt reads "9e6px" as no length
        // and "9e6%" as a percentage, and so it reads what is written.
        number = std::max(-bound, std::min(bound, number));
        a.Value = CSSNumber(number) + value.substr(end - (percent ? 1 : 0));
        a.Literal = true;
      }
      if (a.Name == "colspan" || a.Name == "rowspan") {
        box.Span *= std::max<std::int64_t>(1, static_cast<std::int64_t>(number));
      } else if (into != nullptr && !percent) {
        *into = std::abs(number);
      }
    }
    return box;
  }

  // What opening `name` adds to the page's height, before its text: a
  // block's margins (and paddings and borders in a table), a row's spacing,
  // a picture's height, a line break's line.
  double HeightOf(std::string_view name, TKind kind, const TStyleExtent& own, const TBoxAttributes& box) const {
    if (name == "br") return LineHeight();
    if (name == "img") {
      // Shown at its height, or by its width at the aspect the view keeps,
      // or at its own size, which the view bounds.
      if (box.Height >= 0) return box.Height + 2;
      if (box.Width >= 0) return box.Width * kMaxViewPictureAspect + 2;
      return kMaxViewPictureSide + 2;
    }
    if (!IsBlock(name, kind)) return 0;
    double height = 24 + std::max(own.Margin, sheets_.Margin);
    if (name == "hr") {
      // A rule is a line of its own, at its font and line height, though it
      // holds no text.
      TLine line = stack_.empty() ? TLine{} : stack_.back().Line;
      line.Font = std::max({line.Font, own.Font, sheets_.Font});
      line.Factor = std::max({line.Factor, own.LineFactor, sheets_.LineFactor});
      line.Pixels = std::max({line.Pixels, own.Line, sheets_.Line});
      height += line.Height();
    }
    if (kind == TKind::Table || kind == TKind::Row || kind == TKind::Cell || kind == TKind::Section)
      height += std::max(own.Padding, sheets_.Padding);
    if (kind == TKind::Row) {
      long table = Innermost({TKind::Table}, {}, true);
      if (table >= 0) height += stack_[static_cast<std::size_t>(table)].RowHeight;
    }
    if (kind == TKind::Table)
      height += 2 * std::max(0.0, box.Border) + std::max(0.0, box.Spacing) + std::max(0.0, box.Height);
    return height;
  }

  static const std::string& NoteMarkup() {
    static const std::string note = kViewCutNoteMarkup;
    return note;
  }

  // Ends the page here: every open element closed, then the note.
  void Cut() {
    cut_ = true;
    PopTo(0);
    out_ += NoteMarkup();
  }

  // A style sheet's text, where no line break may go; "&" and "<" escaped,
  // as Qt's parser decodes references in it. One that does not fit ends the
  // page: half a style sheet could end inside a URL.
  void StyleText(std::string_view css) {
    std::string escaped;
    escaped.reserve(css.size());
    for (char c : css) {
      if (c == '&')
        escaped += "&amp;";
      else if (c == '<')
        escaped += "&lt;";
      else
        escaped += c;
    }
    if (out_.size() + escaped.size() > kMaxViewBytes) {
      Cut();
      return;
    }
    out_ += escaped;
  }

  // Where text that must end before `at` may be cut: not inside a UTF-8
  // sequence nor inside a character reference.
  static std::size_t SafeEnd(std::string_view text, std::size_t at) {
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    for (std::size_t j = at, steps = 0; j-- > 0 && steps < 32; ++steps) {
      char c = text[j];
      if (c == '&') return j;
      if (!IsLetter(c) && !IsDigit(c) && c != '#') break;
    }
    return at;
  }

  // A zero-width space, where a line may break.
  static constexpr std::string_view kBreak = "\xE2\x80\x8B";

  // Reads text a byte at a time and says which bytes begin a character the
  // view shows: not a space, not inside a UTF-8 sequence, not a break the
  // rewrite put in, not the name or ";" of a character reference after its
  // "&" (so that "<" and the "&lt;" written for it count alike, and the
  // rewrite counts its own output as it counted the page).
  struct TCharacters {
    bool reference = false;
    // 1: a character; 0: none; -1: a space or break (the end of a word).
    int At(std::string_view text, std::size_t i) {
      const char c = text[i];
      if (IsSpace(c) || text.substr(i, kBreak.size()) == kBreak) {
        reference = false;
        return -1;
      }
      if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) return 0;
      if (reference) {
        if (IsLetter(c) || IsDigit(c) || c == '#') return 0;
        reference = false;
        if (c == ';') return 0;
      }
      if (c == '&') reference = true;
      return 1;
    }
  };

  // The text with a zero-width space after every kViewWordChars characters
  // of a word: Qt breaks a word that does not fit its line character by
  // character, looking over the rest of the word for each line, so a word
  // of 20,000 letters in a narrow table cell took seconds. Not inside a
  // character reference, nor in the title.
  std::string BrokenWords(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    const bool title = openCount_[Key("title")] > 0;
    TCharacters characters;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const int kind = characters.At(text, i);
      if (kind < 0) {
        word_ = 0;
      } else if (kind > 0) {
        if (word_ >= kViewWordChars && !title) {
          out += kBreak;
          word_ = 0;
        }
        ++word_;
      }
      out += text[i];
    }
    return out;
  }

  // What `nodes` more elements or pieces of text here cost Qt for the
  // page's style sheets; false (and nothing spent) when past the bound.
  bool Work(int nodes) {
    if (free_ || !styled_) return true;
    const double depth = static_cast<double>(stack_.size() + 2);
    const double work = nodes * depth * (styleWeight_ + 4 + depth * styleReach_ / kViewStyleReachShare);
    if (work_ + work > kMaxViewStyleWork) return false;
    work_ += work;
    return true;
  }

  // As much of a title's text as kMaxTitleBytes leaves for it, counted as
  // it is written.
  std::string_view TitleText(std::string_view given) {
    std::size_t k = 0, bytes = titleBytes_;
    for (; k < given.size(); ++k) {
      const std::size_t b = given[k] == '<' ? 4 : 1;
      if (bytes + b > kMaxTitleBytes) break;
      bytes += b;
    }
    if (k < given.size()) {
      k = SafeEnd(given, k);
      bytes = titleBytes_;
      for (std::size_t j = 0; j < k; ++j) bytes += given[j] == '<' ? 4 : 1;
    }
    titleBytes_ = bytes;
    return given.substr(0, k);
  }

  void Text(std::string_view given) {
    if (openCount_[Key("title")] > 0) given = TitleText(given);
    if (given.empty()) return;
    bool shows = false;
    for (char c : given) shows = shows || !IsSpace(c);
    // A line break written before it counts as the line it makes.
    const bool lineBreak = shows && breakPending_ && lineHasText_;
    if (!Work(lineBreak ? 2 : 1)) {
      Cut();
      return;
    }
    if (lineBreak) word_ = 0;
    const std::string words = BrokenWords(given);
    std::string_view text = words;
    // The part that fits; the rest of the page is cut.
    // Each character as if on a line of its own: a narrow column puts it
    // there.
    const std::size_t room = free_ ? text.size() * 4 : out_.size() < kMaxViewBytes ? kMaxViewBytes - out_.size() : 0;
    const double line = LineHeight();
    std::size_t take = 0, need = lineBreak ? 5 : 0;  // the "<br/>" too
    double height = height_ + (lineBreak && !free_ ? line : 0);
    TCharacters characters;
    while (take < text.size() && height <= kViewHeightForContent) {
      need += text[take] == '<' ? 4 : 1;
      if (need > room) break;
      if (!free_ && (characters.At(text, take) > 0 || text[take] == '\n')) {
        if (height + line > kViewHeightForContent) break;
        height += line;
      }
      ++take;
    }
    height_ = height;
    const bool cut = take < text.size();
    if (cut) text = text.substr(0, SafeEnd(text, take));
    bool visible = false;
    for (char c : text) visible = visible || !IsSpace(c);
    if (visible) {
      if (breakPending_ && lineHasText_) {
        out_ += "<br/>";
        lineHasText_ = false;
      }
      breakPending_ = false;
      lineHasText_ = true;
    }
    for (char c : text) {
      if (c == '<')
        out_ += "&lt;";
      else
        out_ += c;
    }
    if (cut) Cut();
  }

  // Every URL Qt would load or follow goes through ViewURL and every style
  // attribute through CSSForView; false for a picture left without a source.
  bool RewriteURLs(std::string_view name, std::vector<TAttribute>& attributes) {
    bool hasSource = false;
    std::vector<TAttribute> kept;
    kept.reserve(attributes.size());
    for (auto& a : attributes) {
      if (a.Name == "style") {
        a.Value = SheetForView(DecodeViewEntities(a.Value), base_, &urlRoom_);
        a.HasValue = a.Literal = true;
      } else if (a.Name == "src" || a.Name == "href" || a.Name == "background") {
        TViewURLUse use = a.Name != "href" ? TViewURLUse::Picture
                          : name == "a"    ? TViewURLUse::Link
                                           : TViewURLUse::StyleSheet;
        a.Value = a.HasValue ? URLInRoom(DecodeViewEntities(a.Value), base_, use, &urlRoom_) : std::string();
        if (a.Value.empty()) continue;  // dropped: nothing to load
        a.HasValue = a.Literal = true;
        hasSource = hasSource || a.Name == "src";
      }
      kept.push_back(std::move(a));
    }
    attributes = std::move(kept);
    return name != "img" || hasSource;
  }

  // Index of the innermost open element of `kind`, or -1; the search stops
  // at an element of a kind in `stops`. With `keptOnly` elements that were
  // dropped are passed over: the markup written has none of them, so they
  // must not change what it means.
  long Innermost(std::initializer_list<TKind> kinds, std::initializer_list<TKind> stops = {},
                 bool keptOnly = false) const {
    for (std::size_t i = stack_.size(); i-- > 0;) {
      if (keptOnly && stack_[i].Emitted.empty()) continue;
      for (TKind k : kinds)
        if (stack_[i].Kind == k) return static_cast<long>(i);
      for (TKind k : stops)
        if (stack_[i].Kind == k) return -1;
    }
    return -1;
  }

  // Writes out the end tags the page leaves implied before a start tag. For
  // a tag that is kept, elements that were dropped are passed over, as they
  // are absent from the markup written; a dropped tag ends what it would end
  // among them too, so that siblings do not pile up.
  void ImpliedEnds(std::string_view name, TKind kind, bool keptOnly) {
    long at = -1;
    switch (kind) {
      case TKind::Item:
        at = Innermost({TKind::Item}, {TKind::List, TKind::DefinitionList, TKind::Table, TKind::Cell, TKind::Quote},
                       keptOnly);
        break;
      case TKind::DefItem:
        at = Innermost({TKind::DefItem}, {TKind::DefinitionList, TKind::List, TKind::Table, TKind::Cell, TKind::Quote},
                       keptOnly);
        break;
      case TKind::Row: at = Innermost({TKind::Row}, {TKind::Table, TKind::Section}, keptOnly); break;
      case TKind::Cell: at = Innermost({TKind::Cell}, {TKind::Row, TKind::Table}, keptOnly); break;
      case TKind::Section: at = Innermost({TKind::Section}, {TKind::Table}, keptOnly); break;
      default: break;
    }
    if (at >= 0) PopTo(static_cast<std::size_t>(at));
    if (openCount_[Key("p")] > 0 && EndsParagraph(name, kind)) {
      at = Innermost({TKind::Para},
                     {TKind::Table, TKind::List, TKind::DefinitionList, TKind::Quote, TKind::Section, TKind::Cell,
                      TKind::Item, TKind::DefItem},
                     keptOnly);
      if (at >= 0) PopTo(static_cast<std::size_t>(at));
    }
  }

  // Whether the innermost open element of `kind` was kept; false without one.
  bool InsideKept(TKind kind) const {
    long at = Innermost({kind});
    return at >= 0 && !stack_[static_cast<std::size_t>(at)].Emitted.empty();
  }

  // Whether the innermost table part written is not a cell.
  bool InTableOutsideCell() const {
    for (std::size_t i = stack_.size(); i-- > 0;) {
      if (stack_[i].Emitted.empty()) continue;
      TKind k = stack_[i].Kind;
      if (k == TKind::Cell) return false;
      if (k == TKind::Table || k == TKind::Section || k == TKind::Row) return true;
    }
    return false;
  }

  // The kind of the innermost element written, Other at the top.
  TKind InnermostKept() const {
    for (std::size_t i = stack_.size(); i-- > 0;)
      if (!stack_[i].Emitted.empty()) return stack_[i].Kind;
    return TKind::Other;
  }

  void Open(const std::string& name, std::vector<TAttribute>& attributes) {
    const std::string_view tag = name;  // compared without measuring the other side
    if (!RewriteURLs(name, attributes)) return;
    const TBoxAttributes givenBox = BoundAttributes(name, attributes);
    TKind kind = KindOf(name);
    bool isVoid = IsVoid(name);
    bool keep = true;
    if (IsNest(kind)) {
      // One directly in a table, outside its cells, Qt nests deeper than
      // the markup says.
      keep =
          nest_ < kMaxViewNesting && (kind != TKind::Table || tables_ < kMaxViewTableNesting) && !InTableOutsideCell();
    } else if (kind == TKind::Section || kind == TKind::Row || kind == TKind::Cell || kind == TKind::Caption) {
      // Table parts of a kept table are kept right inside their parents
      // only: Qt builds a table around a cell anywhere else, and a caption
      // misleads its parser.
      keep = InsideKept(TKind::Table) && kind != TKind::Caption;
      if (keep) {
        ImpliedEnds(name, kind, true);
        TKind parent = InnermostKept();
        if (kind == TKind::Cell && (parent == TKind::Table || parent == TKind::Section)) {
          std::vector<TAttribute> none;
          Open("tr", none);
          if (cut_) return;
          parent = TKind::Row;
        }
        keep = kind == TKind::Section ? parent == TKind::Table
               : kind == TKind::Row   ? parent == TKind::Table || parent == TKind::Section
                                      : parent == TKind::Row;
      }
    } else if (kind == TKind::Item) {
      keep = InsideKept(TKind::List);
    } else if (kind == TKind::DefItem) {
      keep = InsideKept(TKind::DefinitionList);
    }
    if (!isVoid) ImpliedEnds(name, kind, keep);
    if (!keep) {
      if (kind == TKind::Cell)
        Text(" ");
      else if (kind != TKind::Section)
        breakPending_ = true;  // rows, captions, items and whole blocks
    }
    if (!isVoid && stack_.size() >= static_cast<std::size_t>(kMaxViewOpenElements)) return;

    std::string emitted(tag == "mark" ? std::string_view("span") : tag == "del" ? std::string_view("s") : name);
    if (tag == "mark") {
      attributes = {{"style", "background-color:#ffff66", true}};
    } else if (tag == "table" && attributes.empty()) {
      attributes = {{"border", "1", true}, {"cellspacing", "0", true}, {"cellpadding", "3", true}};
    }
    // A table's spacing as written, its defaults included.
    const TBoxAttributes box = kind == TKind::Table ? BoundAttributes(name, attributes) : givenBox;
    TLine line = stack_.empty() ? TLine{} : stack_.back().Line;
    TStyleExtent own;
    if (keep) {
      for (const auto& a : attributes)
        if (a.Name == "style") own = StyleExtent(a.Value);
      // A spanning cell stands for as many as it spans.
      const std::int64_t cells = kind == TKind::Cell ? box.Span : 1;
      // Qt lays each of these out as an object of its own.
      if (((kind == TKind::Row || kind == TKind::Cell) && cells_ + cells > kMaxViewTableCells) ||
          ((kind == TKind::Item || kind == TKind::DefItem) && items_++ >= kMaxViewListItems) ||
          (tag == "img" && pictures_++ >= kMaxViewPictures)) {
        Cut();
        return;
      }
      if (kind == TKind::Row || kind == TKind::Cell) cells_ += cells;
      double height = free_ ? 0 : HeightOf(name, kind, own, box);
      const bool lineBreak = isVoid && breakPending_ && lineHasText_;  // a <br/> goes first
      if (!Work(lineBreak ? 2 : 1)) {
        Cut();
        return;
      }
      if (lineBreak && !free_) height += LineHeight();
      if (height_ + height > kViewHeightForContent) {
        Cut();
        return;
      }
      height_ += height;
      // What text inside takes: a heading's or larger font's size, and the
      // element's own.
      static constexpr struct {
        std::string_view name;
        double font;
      } kFonts[] = {
          {"h1", kViewLargestNamedFont},  {"h2", 24}, {"h3", 19}, {"h4", 16}, {"h5", 14}, {"h6", 14}, {"big", 24},
          {"font", kViewLargestNamedFont}};
      for (const auto& f : kFonts)
        if (tag == f.name) line.Font = std::max(line.Font, f.font);
      line.Font = std::max(line.Font, own.Font);
      line.Factor = std::max(line.Factor, own.LineFactor);
      line.Pixels = std::max(line.Pixels, own.Line);
      std::string tag;
      if (isVoid && breakPending_ && lineHasText_) tag += "<br/>";
      tag += '<';
      tag += emitted;
      for (const auto& a : attributes) {
        tag += ' ';
        tag += a.Name;
        if (!a.HasValue) continue;
        tag += "=\"";
        for (char c : a.Value) {
          switch (c) {
            case '"': tag += "&quot;"; break;
            case '<': tag += "&lt;"; break;
            case '>': tag += "&gt;"; break;
            case '\\': tag += "&#92;"; break;
            case '&': tag += a.Literal ? "&amp;" : "&"; break;
            default: tag += c;
          }
        }
        tag += '"';
      }
      tag += isVoid ? "/>" : ">";
      if (out_.size() + tag.size() > kMaxViewBytes && !free_) {
        Cut();
        return;
      }
      if (isVoid && breakPending_ && lineHasText_) {
        lineHasText_ = false;
        breakPending_ = false;
      }
      out_ += tag;
      if (tag == "br") lineHasText_ = false;
      if (IsBlock(name, kind)) word_ = 0;  // what Qt sees ends the word
    }
    if (isVoid) return;
    if (keep && IsNest(kind)) {
      ++nest_;
      if (kind == TKind::Table) ++tables_;
    }
    ++openCount_[name];
    // A table's rows each add its spacing, its cells' padding and borders.
    const double rowHeight = kind == TKind::Table ? (box.Spacing >= 0 ? box.Spacing : 2) +
                                                        2 * (std::max(0.0, box.Padding) + std::max(0.0, box.Border)) + 2
                                                  : 0;
    stack_.push_back({name, keep ? std::move(emitted) : std::string(), kind, line, rowHeight});
  }

  void Close(const std::string& name) {
    auto it = openCount_.find(name);
    if (it == openCount_.end() || it->second == 0) return;  // nothing of that name is open
    for (std::size_t i = stack_.size(); i-- > 0;) {
      if (stack_[i].Name == name) {
        PopTo(i);
        return;
      }
    }
  }

  void PopTo(std::size_t size) {
    while (stack_.size() > size) {
      TOpen& e = stack_.back();
      if (!e.Emitted.empty()) {
        if (IsBlock(e.Name, e.Kind)) word_ = 0;
        out_ += "</";
        out_ += e.Emitted;
        out_ += '>';
        if (IsNest(e.Kind)) {
          --nest_;
          if (e.Kind == TKind::Table) --tables_;
        }
      } else if (IsNest(e.Kind)) {
        breakPending_ = true;
      }
      --openCount_[e.Name];
      stack_.pop_back();
    }
  }

  // The name as a key of openCount_, made once.
  static const std::string& Key(std::string_view name) {
    static const std::string title = "title", paragraph = "p";
    return name == "title" ? title : paragraph;
  }

  std::string_view html_;
  TURLBase base_;                                             // the page's folder
  std::size_t urlRoom_ = kMaxViewURLBytes;                    // for the page's URLs
  std::unordered_map<std::size_t, std::string> plainSheets_;  // style elements without URLs, by where they start
  std::string out_;
  std::int64_t cells_ = 0;
  int items_ = 0, pictures_ = 0;  // written so far
  double height_ = 0;             // the page's height so far, as far as the markup says
  std::size_t word_ = 0;          // characters of the word being written
  std::size_t freeUntil_ = 0;     // the end of a cut note of the page
  bool free_ = false;             // within it: no height
  TStyleExtent sheets_;           // the largest the page's style sheets give anything
  bool styled_ = false;           // the page has style sheets
  double styleWeight_ = 0;        // their weight, as far as it can be
  double styleReach_ = 0;         // and their reach (ReducedSelectors)
  double work_ = 0;               // Qt's work for them so far (kMaxViewStyleWork)
  int styleRoom_ = kMaxViewStyleWeight;  // what the page's own sheets have left
  std::size_t titleBytes_ = 0;    // of the page's titles, written so far
  bool cut_ = false;
  std::vector<TOpen> stack_;
  std::unordered_map<std::string, int> openCount_;
  int nest_ = 0, tables_ = 0;  // kept tables, lists and quotes open; kept tables open
  bool breakPending_ = false, lineHasText_ = false;
};

}  // namespace

std::string HTMLForView(std::string_view html, std::string_view pageURL, bool cut) {
  return TViewWriter().Run(html, pageURL, cut);
}

std::string DecodeViewEntities(std::string_view text) {
  static constexpr struct {
    std::string_view name;
    std::uint32_t code;
  } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    // As Qt reads them: a name or number and ";" within nine characters,
    // so no "&" looks further than that for its ";".
    std::size_t semi = text.substr(i + 1, 9).find(';');
    if (semi != std::string_view::npos) semi += i + 1;
    if (semi == std::string_view::npos || semi - i - 1 == 0) {
      out += '&';
      continue;
    }
    std::string_view body = text.substr(i + 1, semi - i - 1);
    bool spaced = false;
    for (char c : body) spaced = spaced || static_cast<unsigned char>(c) <= ' ';
    std::uint32_t code = 0;
    bool known = false;
    if (!spaced && body[0] == '#' && body.size() > 1) {
      bool hex = body[1] == 'x' || body[1] == 'X';
      std::string_view digits = body.substr(hex ? 2 : 1);
      known = !digits.empty();
      for (char c : digits) {
        int d = hex ? HexValue(c) : (IsDigit(c) ? c - '0' : -1);
        if (d < 0) known = false;
        code = std::min<std::uint32_t>(code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d < 0 ? 0 : d), 0x110000);
      }
    } else if (!spaced) {
      for (const auto& e : kNamed)
        if (body == e.name) {
          code = e.code;
          known = true;
        }
    }
    if (!known) {
      out += '&';
      continue;
    }
    AppendUTF8(out, code == 0 ? 0xFFFD : code);  // as Qt reads "&#0;"
    i = semi;
  }
  return out;
}

std::string ViewURL(std::string_view value, std::string_view pageURL, TViewURLUse use) {
  return ResolvedURL(value, URLBaseOf(pageURL), use);
}

std::string CSSForView(std::string_view css, std::string_view sheetURL, int* room) {
  int fresh = kMaxViewStyleWeight;
  std::size_t urlRoom = kMaxViewURLBytes;
  return ReducedRules(SheetForView(css, URLBaseOf(sheetURL), &urlRoom), room ? *room : fresh);
}

namespace {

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

}  // namespace

}  // namespace morvandelisk::help
