/*
 * Turns page bytes in one of the numbered character sets into UTF-8, and that into the text search
 * reads. ConvertCharset maps each byte or unit to a code point and writes it with AppendUTF8:
 * single-byte sets go through the included tables, and UTF-7 is first turned into big-endian
 * UTF-16 by DecodeUTF7 and DecodeBase64. DecodeText then folds white space and replaces character
 * references, reading each named one through its numeric spelling. ValidUTF8 and
 * CutBetweenCharacters work on UTF-8 already made: the first replaces each byte that starts no
 * well-formed character, and the second shortens text without splitting a sequence.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "help/Tagsift.h"

namespace morvandelisk::help {

namespace {

#include "help/TagsiftCharsetTables.inc"

// Each named reference with its numeric spelling; DecodeText matches `full` whole, ";" included,
// and decodes `numeric` in its place.
struct NamedEntity {
  const char* full;
  const char* numeric;
};
// Searched in order and compared exactly, so case matters: "&Auml;" and "&auml;" are different
// entries, and "&AMP;" matches none.
const NamedEntity kEntities[] = {
    {"&quot;", "&#34;"},    {"&amp;", "&#38;"},     {"&lt;", "&#60;"},      {"&gt;", "&#62;"},
    {"&nbsp;", "&#160;"},   {"&iexcl;", "&#161;"},  {"&cent;", "&#162;"},   {"&pound;", "&#163;"},
    {"&curren;", "&#164;"}, {"&yen;", "&#165;"},    {"&brvbar;", "&#166;"}, {"&sect;", "&#167;"},
    {"&uml;", "&#168;"},    {"&copy;", "&#169;"},   {"&ordf;", "&#170;"},   {"&laquo;", "&#171;"},
    {"&not;", "&#172;"},    {"&shy;", "&#173;"},    {"&reg;", "&#174;"},    {"&macr;", "&#175;"},
    {"&deg;", "&#176;"},    {"&plusmn;", "&#177;"}, {"&sup2;", "&#178;"},   {"&sup3;", "&#179;"},
    {"&acute;", "&#180;"},  {"&micro;", "&#181;"},  {"&para;", "&#182;"},   {"&middot;", "&#183;"},
    {"&cedil;", "&#184;"},  {"&sup1;", "&#185;"},   {"&ordm;", "&#186;"},   {"&raquo;", "&#187;"},
    {"&frac14;", "&#188;"}, {"&frac12;", "&#189;"}, {"&frac34;", "&#190;"}, {"&iquest;", "&#191;"},
    {"&Agrave;", "&#192;"}, {"&Aacute;", "&#193;"}, {"&Acirc;", "&#194;"},  {"&Atilde;", "&#195;"},
    {"&Auml;", "&#196;"},   {"&Aring;", "&#197;"},  {"&AElig;", "&#198;"},  {"&Ccedil;", "&#199;"},
    {"&Egrave;", "&#200;"}, {"&Eacute;", "&#201;"}, {"&Ecirc;", "&#202;"},  {"&Euml;", "&#203;"},
    {"&Igrave;", "&#204;"}, {"&Iacute;", "&#205;"}, {"&Icirc;", "&#206;"},  {"&Iuml;", "&#207;"},
    {"&ETH;", "&#208;"},    {"&Ntilde;", "&#209;"}, {"&Ograve;", "&#210;"}, {"&Oacute;", "&#211;"},
    {"&Ocirc;", "&#212;"},  {"&Otilde;", "&#213;"}, {"&Ouml;", "&#214;"},   {"&times;", "&#215;"},
    {"&Oslash;", "&#216;"}, {"&Ugrave;", "&#217;"}, {"&Uacute;", "&#218;"}, {"&Ucirc;", "&#219;"},
    {"&Uuml;", "&#220;"},   {"&Yacute;", "&#221;"}, {"&THORN;", "&#222;"},  {"&szlig;", "&#223;"},
    {"&agrave;", "&#224;"}, {"&aacute;", "&#225;"}, {"&acirc;", "&#226;"},  {"&atilde;", "&#227;"},
    {"&auml;", "&#228;"},   {"&aring;", "&#229;"},  {"&aelig;", "&#230;"},  {"&ccedil;", "&#231;"},
    {"&egrave;", "&#232;"}, {"&eacute;", "&#233;"}, {"&ecirc;", "&#234;"},  {"&euml;", "&#235;"},
    {"&igrave;", "&#236;"}, {"&iacute;", "&#237;"}, {"&icirc;", "&#238;"},  {"&iuml;", "&#239;"},
    {"&eth;", "&#240;"},    {"&ntilde;", "&#241;"}, {"&ograve;", "&#242;"}, {"&oacute;", "&#243;"},
    {"&ocirc;", "&#244;"},  {"&otilde;", "&#245;"}, {"&ouml;", "&#246;"},   {"&divide;", "&#247;"},
    {"&oslash;", "&#248;"}, {"&ugrave;", "&#249;"}, {"&uacute;", "&#250;"}, {"&ucirc;", "&#251;"},
    {"&uuml;", "&#252;"},   {"&yacute;", "&#253;"}, {"&thorn;", "&#254;"},  {"&yuml;", "&#255;"},
    {"&euro;", "&#x20ac;"}};

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The table is built on the first call; any byte outside the alphabet gives -1, '=' and '-'
// included, so callers test for those first. For example, 'A' gives 0 and '/' gives 63.
int Base64Value(unsigned char c) {
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  return table[c];
}

// Only ASCII letters change; bytes from 0x80 up stay as given.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

}  // namespace

// For example, 0xE9 gives 0xC3 0xA9: 0xC0|(0xE9>>6 = 3), then 0x80|(0xE9&0x3F = 0x29).
void AppendUTF8(std::string& out, std::int64_t cp) {
  // The replacement comes first so every branch sees a value of at most 0x10FFFF, which keeps the
  // four-byte lead at 0xF4 or below.
  if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  auto c = static_cast<std::uint32_t>(cp);
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// The length of the well-formed UTF-8 character at `i`, 0 when none starts
// there (RFC 3629).
std::size_t UTF8Length(std::string_view s, std::size_t i) {
  // Unchecked indexing: the caller keeps i below the size, and the length test below comes before
  // any continuation byte is read.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  // Only the second byte has a narrowed range; the third and fourth need only the 10xxxxxx form.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // 0xC0 and 0xC1 could only start overlong forms of values below 0x80, so they fall to the last
  // branch, along with 0x80-0xBF and 0xF5-0xFF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;   // overlong
    if (c == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // For example, "\xE0\x9F\x80" fails here: 0x9F is below 0xA0, and the form would encode a value
  // below U+0800.
  if (i + n > s.size() || at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

// text[bytes] is the first byte dropped. Walking back over continuation bytes lands on the lead of
// a split sequence, which goes too. For example, "a\xC3\xA9" cut to 2 steps back to 1 and keeps
// "a".
void CutBetweenCharacters(std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  text.resize(bytes);
}

std::string ValidUTF8(std::string_view text) {
  std::size_t i = 0;
  // The first pass only scans, so text that is valid throughout is copied once and returned.
  while (i < text.size()) {  // most text is valid: copied once
    const std::size_t n = UTF8Length(text, i);
    if (n == 0) break;
    i += n;
  }
  std::string out(text.substr(0, i));
  if (i == text.size()) return out;
  // The extra 16 bytes leave room for a few replacements, each of which grows one byte into three.
  out.reserve(text.size() + 16);
  while (i < text.size()) {
    const std::size_t n = UTF8Length(text, i);
    if (n == 0) {
      // Only the one bad byte is replaced and the scan resumes at the next, so a lead byte such as
      // "\xC3" followed by "A" gives U+FFFD then "A".
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

// Matches substrings of the uppercased name, so a whole content value works: "text/html;
// charset=iso-8859-2" gives 1.
std::uint8_t CharsetFromName(std::string_view name) {
  std::string u = Upper(name);
  auto has = [&](const char* s) { return u.find(s) != std::string::npos; };
  // Tested before the loop, because "ISO-8859-1" is a prefix of "ISO-8859-10".
  if (has("ISO-8859-10")) return 9;
  for (int i = 1; i <= 9; ++i)
    if (has(("ISO-8859-" + std::to_string(i)).c_str())) return static_cast<std::uint8_t>(i - 1);
  for (int i = 0; i <= 8; ++i) {
    std::string n = std::to_string(1250 + i);
    if (has(("WINDOWS-" + n).c_str()) || has(("X-CP" + n).c_str())) return static_cast<std::uint8_t>(10 + i);
  }
  if (has("KOI8-R")) return 19;
  if (has("UTF-7")) return kCharsetUTF7;
  if (has("UTF-8")) return kCharsetUTF8;
  if (has("UCS-4")) return kCharsetUCS4;
  if (has("UCS-2") || has("UNICODE")) return kCharsetUCS2;
  // Any name matched by none of the tests above gives 0.
  return 0;
}

// Reads groups of four characters; positions past the end count as '=' padding. The first
// character outside the alphabet ends decoding and keeps what came before it. For example, "QQ"
// holds 16 and 16 with two pads, so bits is 0x410000 and the output is "A".
std::string DecodeBase64(std::string_view text) {
  std::string out;
  for (std::size_t i = 0;; i += 4) {
    std::uint32_t bits = 0;
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      std::size_t p = i + k;
      int v = 0;
      if (p >= text.size() || text[p] == '=') {
        ++pads;
      } else {
        v = Base64Value(static_cast<unsigned char>(text[p]));
        if (v < 0) return out;
      }
      bits = (bits << 6) | static_cast<std::uint32_t>(v);
    }
    // Three or more pads leave under eight bits. A group lying wholly past the end has four pads,
    // so this is also how the loop ends.
    if (pads >= 3) return out;
    out += static_cast<char>(bits >> 16);
    if (pads < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (pads < 1) out += static_cast<char>(bits & 0xFF);
  }
}

// Writes big-endian UTF-16 bytes: each direct character becomes a zero byte followed by the
// character, and each base64 run is decoded straight into the bytes it holds. "+-" gives '+'.
std::string DecodeUTF7(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '+') {
      out += '\0';
      out += c;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && text[j] != '=' && Base64Value(static_cast<unsigned char>(text[j])) >= 0) ++j;
    std::string_view run = text.substr(i + 1, j - i - 1);
    if (run.empty()) {
      out += '\0';
      out += '+';
    } else {
      out += DecodeBase64(run);
    }
    if (j < text.size() && text[j] == '-') ++j;
    i = j;
  }
  return out;
}

std::string ConvertCharset(std::string_view text, std::uint8_t from, std::uint8_t to) {
  // Only conversion to UTF-8 is done. The same set, or any other target, returns the text
  // unchanged, so UTF-8 input passes through unchecked.
  if (from == to || to != kCharsetUTF8) return std::string(text);
  std::string utf7;
  if (from == kCharsetUTF7) {
    utf7 = DecodeUTF7(text);
    text = utf7;
  }
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  // Reads past the end as zero, so a partial last unit is padded: a lone final UCS-2 byte 0x41
  // reads as 0x4100.
  auto byte = [&](std::size_t p) -> std::uint32_t {
    return p < text.size() ? static_cast<unsigned char>(text[p]) : 0u;
  };
  // UTF-7 arrives here already decoded to UCS-2, so it is read in two-byte units.
  unsigned unit = (from == kCharsetUCS2 || from == kCharsetUTF7) ? 2 : from == kCharsetUCS4 ? 4 : 1;
  for (std::size_t i = 0; i < text.size(); i += unit) {
    std::uint32_t v;
    if (unit == 1) {
      v = byte(i);
      // Set numbers below 20 index the single-byte tables; for any other set, a byte from 0x80 up
      // becomes U+FFFD.
      if (v >= 0x80) v = from < 20 ? kSingleByteTables[from][v - 0x80] : 0xFFFD;
    } else if (unit == 2) {
      v = (byte(i) << 8) | byte(i + 1);
    } else {
      v = (byte(i) << 24) | (byte(i + 1) << 16) | (byte(i + 2) << 8) | byte(i + 3);
    }
    // Only UCS-4 can exceed 0xFFFF, and such values become '_'. Units are never paired, so a
    // UTF-16 surrogate pair gives two U+FFFD.
    if (v > 0xFFFF) {
      out += '_';
      continue;
    }
    AppendUTF8(out, v);  // a lone surrogate unit becomes U+FFFD
  }
  return out;
}

namespace {

// A numeric reference body ("65", "x41", "-3"); false when not a valid
// 32-bit number.
bool ParseReference(std::string_view body, std::int64_t& value) {
  if (body.empty()) return false;
  bool hex = body[0] == 'x' || body[0] == 'X';
  if (hex) {
    body.remove_prefix(1);
    // At most eight hex digits, so v fits in 32 bits. It is then read as signed, so "xFFFFFFFF"
    // gives -1, which AppendUTF8 later turns into U+FFFD.
    if (body.empty() || body.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : body) {
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    value = static_cast<std::int32_t>(v);
    return true;
  }
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return false;
  std::int64_t v = 0;
  for (char c : body) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Stopping just above 2^31 keeps v from overflowing and ends long digit strings early;
    // 0x80000000 itself passes so that "-2147483648" can be read.
    if (v > 0x80000000LL) return false;
  }
  if (negative) v = -v;
  if (v > 0x7FFFFFFF || v < -0x80000000LL) return false;
  value = v;
  return true;
}

// "&#-2147483648;", the longest reference read (named ones are at most
// eight characters).
constexpr std::size_t kLongestReference = 14;

}  // namespace

std::string DecodeText(std::string_view input, std::uint8_t charset) {
  std::string converted = ConvertCharset(input, charset, kCharsetUTF8);
  // White space: CR LF, tab, LF and CR become spaces; runs fold to one.
  std::string s;
  s.reserve(converted.size());
  for (std::size_t i = 0; i < converted.size(); ++i) {
    char c = converted[i];
    // Skipping the LF of a CR LF pair makes the pair one space rather than two.
    if (c == '\r' && i + 1 < converted.size() && converted[i + 1] == '\n') ++i;
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    // Folding keeps one space of each run, including a run at the very start.
    if (c == ' ' && !s.empty() && s.back() == ' ') continue;
    s += c;
  }
  // Entities, written to a new string as they are met: replacing them in
  // place moves the rest of the text each time, which a page of many
  // entities turns into quadratic time.
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  // A numeric reference "&#...;": its text, or none when it is no number.
  auto numeric = [](std::string_view coll, std::string& rep) {
    std::int64_t value;
    if (coll.size() <= 2 || coll[1] != '#' || !ParseReference(coll.substr(2, coll.size() - 3), value)) return false;
    // Control code points become a space and 32-127 become one byte; anything else goes through
    // AppendUTF8, so invalid values become U+FFFD.
    if (value >= 0 && value < 32)
      rep = " ";
    else if (value >= 32 && value < 128)
      rep = std::string(1, static_cast<char>(value));
    else
      AppendUTF8(rep, value);
    return true;
  };
  while (i < s.size()) {
    if (s[i] != '&') {
      std::size_t next = s.find('&', i);
      if (next == std::string::npos) next = s.size();
      out.append(s, i, next - i);
      i = next;
      continue;
    }
    // The terminator is looked for no further than the longest reference
    // could reach: a page of many "&" without one stays linear.
    const std::size_t reach = std::min(s.size(), i + kLongestReference);
    std::size_t j = i + 1;
    while (j < reach && s[j] != ';' && s[j] != ' ' && s[j] != '&') ++j;
    // For example, in "&&amp;" the first '&' is copied as text and scanning restarts at the
    // second.
    if (j >= reach || s[j] == '&') {  // no terminator, or restart at the next "&"
      out.append(s, i, j - i);
      i = j;
      continue;
    }
    // A space also ends a numeric reference and is consumed: "&#65 x" gives "Ax", since the body
    // parsed is coll minus "&#" and its last character.
    std::size_t end = j + 1;  // the terminator is part of the collection
    std::string_view coll(s.data() + i, end - i);
    std::string rep;
    if (coll.size() > 2 && coll[1] == '#') {
      if (numeric(coll, rep)) {
        out += rep;
        i = end;
      } else {
        // An invalid reference copies only the '&', and scanning resumes after it, so the rest is
        // copied as plain text.
        out += '&';
        ++i;
      }
      continue;
    }
    const NamedEntity* named = nullptr;
    // Named references count only when they end in ';'.
    if (s[j] == ';') {
      for (const auto& e : kEntities) {
        if (coll == e.full) {
          named = &e;
          break;
        }
      }
    }
    if (!named) {
      out += '&';
      ++i;
      continue;
    }
    // A named entity is read again in its numeric form.
    if (numeric(named->numeric, rep))
      out += rep;
    else
      out += named->numeric;
    // For example, "&euro;" is read as "&#x20ac;" and written as the three bytes of U+20AC.
    i = end;
  }
  return out;
}

}  // namespace morvandelisk::help
