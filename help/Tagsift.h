// Text layer of the help search: character sets to UTF-8, entity decoding,
// and the HTML to plain text converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvandelisk::help {

// Character-set numbers: 0-8 ISO-8859-1..9, 9 ISO-8859-10, 10-18
// Windows-1250..1258, 19 KOI8-R, 20 UCS-2, 21 UCS-4, 22 UTF-8, 23 UTF-7.
constexpr std::uint8_t kCharsetUCS2 = 20;
constexpr std::uint8_t kCharsetUCS4 = 21;
constexpr std::uint8_t kCharsetUTF8 = 22;
constexpr std::uint8_t kCharsetUTF7 = 23;

std::uint8_t CharsetFromName(std::string_view name);
std::string ConvertCharset(std::string_view text, std::uint8_t from, std::uint8_t to);
std::string DecodeText(std::string_view text, std::uint8_t charset);
std::string DecodeUTF7(std::string_view text);  // UTF-16 big-endian bytes
std::string DecodeBase64(std::string_view text);
// Appends one code point as UTF-8; anything that is not a Unicode scalar
// value (surrogates, past U+10FFFF, negative) becomes U+FFFD.
void AppendUTF8(std::string& out, std::int64_t cp);
// The text as Qt holds it once decoded from UTF-8 (and as it encodes it
// again): each byte that begins no well-formed UTF-8 character (a stray
// continuation byte, a lead byte without its continuation, an overlong form,
// a surrogate, past U+10FFFF) becomes U+FFFD, three bytes. A bound on what
// Qt is handed counts this text, not the bytes given.
std::string ValidUTF8(std::string_view text);
// Cuts text to at most `bytes`, between characters (never inside a UTF-8
// sequence).
void CutBetweenCharacters(std::string& text, std::size_t bytes);

enum class THTMLNodeType : std::int32_t { ntROOT, ntTAG, ntTEXT };

struct THTMLTagParameter {
  std::string Name;
  std::string Value;
};

struct THTMLNode {
  THTMLNodeType NodeType = THTMLNodeType::ntROOT;
  std::string Name;
  std::string Text;
  std::vector<THTMLTagParameter> Parameters;
  std::vector<THTMLNode*> Children;
  ~THTMLNode();
};

// Open elements the parser keeps; deeper tags are appended where they stand,
// so neither the tree nor the renderer's recursion grows past this.
constexpr std::size_t kMaxOpenNodes = 256;

// The plain text of a page (for search) in time linear in what it writes.
// Each element writes its text after what is written before it, so a word
// is written once however deep it stands, and a table gives its cells' text
// in the order the view shows them, each cell on lines of its own, without
// padding or rules. Only a list's item and a block lay their text out again
// where it stands, moving each of its lines once to cut it there and indent
// it, so a page of many lines in lists nested deeply would take time in the
// depth times the square of it. So elements nested deeper than
// kMaxTextDepth give their text as it stands, only lines kept; at most
// kMaxTextIndents lists and blocks around a line indent it; the renderer
// writes, moves or passes over at most kTextWorkPerSourceByte times the
// HTML it was given plus kTextWorkSlack bytes, and never more than
// kMaxTextWork, each step paid before it is taken (past the bound the rest
// of the page gives no text, a list or block left open keeps its text as it
// stands, and GetText says the text was cut); the text keeps at most
// kMaxTextBytes (eight times the most HTML the view is given).
// Documentation as its tools write it needs far less: of 3,480 pages of the
// manuals Debian ships that the view shows whole (PostgreSQL's and
// valgrind's DocBook, libsigc++'s doxygen, GLib's gtk-doc, Python's Sphinx,
// SQLite's, the nodejs API, libxslt's), half spend less than their HTML,
// 99 in 100 at most 2.4 times it, the most (a page of the nodejs API) 3.8
// times. The work follows the page's size, not only its kind, since
// start-up reads up to 2,000 small pages of an archive as well as 32 at the
// page bound: nested centring, lists or code around many lines in pages of
// 4 or 16 KB once multiplied their text sixteenfold, and an archive of them
// held start-up for 36 s. Now the slowest archive we could build
// (bench/help, BM_SearchTextSlowestAtPageBound for pages at the bound;
// bench_help_hostile startup_* for whole archives) takes some 1.5 s of a
// busy core.
constexpr int kMaxTextDepth = 16;
constexpr int kMaxTextIndents = 8;
constexpr std::size_t kMaxTextWork = 4u << 20;
constexpr std::size_t kMaxTextBytes = 1u << 20;
constexpr std::size_t kTextWorkPerSourceByte = 8;
constexpr std::size_t kTextWorkSlack = 16u << 10;

class THTML {
 public:
  THTML(std::string_view text, std::uint8_t charset);
  THTML(const THTML&) = delete;
  THTML& operator=(const THTML&) = delete;
  // `cut` says whether a bound below left out some of the text the page
  // shows.
  std::string GetText(bool* cut = nullptr) const;

  THTMLNode Root;

 private:
  std::size_t sourceBytes_ = 0;
};

}  // namespace morvandelisk::help
