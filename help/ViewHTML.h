// The HTML the help view is given: every page, from an archive or converted
// from Markdown, is rewritten here before Qt's rich text sees it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "help/ViewStyle.h"
#include "help/ViewURL.h"

namespace morvandelisk::help {

// Qt lays out each nesting level of tables about twice over, and deep lists
// and block quotes cost time in proportion to the square of their depth: a
// page of 20 KB inside three nested tables already takes some 80 ms. Tables,
// lists and block quotes together nest at most kMaxViewNesting deep, tables
// among them at most kMaxViewTableNesting; deeper ones are flattened into
// their text, with line breaks where rows, items and quotes were.
constexpr int kMaxViewNesting = 16;
constexpr int kMaxViewTableNesting = 3;
// Any element opened inside this many open elements is dropped (its text
// stays): Qt's parser and layout grow with the square of the depth as well.
// The view's bound of lines inside 256 nested <code>, <sup> or <b> took Qt
// 1.5 s to build and lay out and the window 4 s to show; inside 64 Qt takes
// some 0.3 s, as inside one, but the window still up to 3 s on a machine
// busy with 40 processes (bench_help_hostile, startup_pages_at_bound and
// subscripts in multiplying), more than the 0.6 s of the other pages.
constexpr int kMaxViewOpenElements = 64;

// How much of a page the view is given. Qt builds and lays out the whole
// document on the tracker's thread before it shows any of it: about 1 us a
// byte of text and 13 us a line, 50 to 150 us a table cell, and the items of
// one list and the pictures of one paragraph in time that grows with the
// square of their number (8,000 items take 1.4 s, 16,000 pictures 13 s).
// So a page of a few megabytes, or a table of 300 x 300 cells, would hold the
// tracker for many seconds. The rest of a longer page is cut, at a tag or
// between characters, never inside a tag, a character reference or a UTF-8
// sequence, and kViewCutNote is shown where it was. Chosen so that the
// slowest page within all the bounds shows within a second (bench/help); the
// largest built-in page holds 12 KB and some 600 cells. The URLs the view
// writes count apart, up to a KiB of each (kMaxViewURLBytes bounds them):
// written whole from help: they make a page of many relative links up to
// a fifth longer than it was shipped.
constexpr std::size_t kMaxViewBytes = 128u << 10;
static_assert(kMaxViewURLBytes == kMaxViewBytes);  // a page's URLs at most as its bytes
// The tables of a page count their rows, and their rows times their widest
// row so far (a cell spanning columns counts them all, one spanning rows
// widens the rows below it): Qt gives every row as many cells as the widest,
// so one row of 1,000 cells over 499 rows of one held the window for 48 s.
constexpr int kMaxViewTableCells = 2000;
constexpr int kMaxViewListItems = 2000;
constexpr int kMaxViewPictures = 500;
extern const char kViewCutNote[];  // "The rest of this page is not shown."
// The markup written where a page is cut: a rule and the note in italics.
extern const char kViewCutNoteMarkup[];

// Then the sum of the lengths (ViewStyle.h) over the page, as far as the
// markup tells it: every character as if it stood on a line of its own at
// its font and line height (a narrow table cell puts it there), every block
// with its margins, paddings and borders, every row with its table's
// spacing, every picture at its shown height; each element at the lengths
// of its style attribute and of every rule whose last compound it matches
// (TStyleIndex), its font and line height also at those of the elements it
// lies in (a style sheet the page loads as it is when the rewrite reads it,
// TViewSheets, else every element at the bounds). A page is cut
// where the sum would pass kMaxViewHeight, half the height at which Qt's
// layout fails: a page of 128 KiB of plain text comes to 2 to 3 million.
// The slowest pages we could build within these bounds show in at most some
// 0.6 s (bench/help, bench_help_hostile: 20,000 lines at the largest line
// height, one word of 120,000 letters in a narrow cell), but for lines inside
// 64 nested inline elements, which take the window up to 3 s on a busy
// machine (see kMaxViewOpenElements).
constexpr double kMaxViewHeight = 4'000'000;
// Words longer than this get a zero-width space after each such stretch,
// where a line may break (Qt breaks a longer word that does not fit its line
// in time that grows with the square of its length).
constexpr std::size_t kViewWordChars = 64;

// Re-tokenises the page and writes it back in one canonical form: tags with
// double-quoted attributes, implied end tags written out, every element
// closed, comments, declarations and scripts dropped, and every "<" that
// starts no tag escaped. So the nesting Qt parses is at most the nesting
// counted here, whatever the page's markup. Also rewrites what Qt's rich
// text ignores: <mark> and <del> become styled spans and strike-through, and a
// plain <table> gets rules. Every URL Qt would load or follow goes through
// ViewURL (a picture without one is dropped) and every style sheet through
// CSSForView. The page is cut at the bounds above; `cut` says that the page
// given is already only the start of a longer one, and adds the note too.
// A page within the bounds is a fixed point of the rewrite.
// With `sheets`, the style sheets the page loads are read before its cut
// is decided and each weighs what it holds (see TViewSheets); without, each
// counts at the bounds a loaded sheet may reach.
struct TViewSheets;
std::string HTMLForView(std::string_view html, std::string_view pageURL = kViewDefaultPage, bool cut = false,
                        TViewSheets* sheets = nullptr);

// The style sheets a page links or imports, in its style elements or in the
// sheets it loads, as the rewrite reads them (only those Qt loads: a <link>
// of type "text/css", an @import for the screen before any rule): each URL at most once, at most
// kMaxViewLoadedSheets of them, and their rules at most kMaxViewStyleWeight
// together. A sheet weighs what the text Qt is given for it holds, one more
// for the sheet, as a style element of the same text would, and its lengths
// count as they are: so a page linking a sheet of three rules shows as far
// as one holding them. Qt reads each URL once for a page (it keeps the sheets
// it has read by their URLs), and the window gives it for each URL the text
// in `Given`, nothing for any other: what Qt lays the page out with is what
// was weighed.
constexpr int kMaxViewLoadedSheets = 64;
struct TViewSheets {
  // The bytes of the sheet at a help: URL as the rewrite writes it; nothing
  // when there is none or the page may read no more.
  std::function<std::optional<std::string>(const std::string& url)> Read;
  // The text Qt is given for each URL read (empty for none).
  std::map<std::string, std::string> Given;
  // Where the URLs of the sheets start from, when not the page's URL
  // (start-up reads a page's other URLs as from the top, at no cost for
  // its path, and its sheets from where they are).
  std::string Page;
};

// A title is read at most this long (bytes of UTF-8, cut between
// characters) and in at most kMaxTitleParts parts separated by ">": where it
// is shown (the contents, the index, the status bar) Qt shapes it whole at
// every repaint. The view keeps as many characters of a page's titles.
constexpr std::size_t kMaxTitleBytes = 256;
constexpr std::size_t kMaxTitleParts = 8;

// The HTML character references Qt's parser decodes in attribute values and
// style sheets: numeric ones and the few names URLs and style sheets use.
std::string DecodeViewEntities(std::string_view text);

}  // namespace morvandelisk::help
