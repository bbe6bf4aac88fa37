// The HTML the help view is given: every page, from an archive or converted
// from Markdown, is rewritten here before Qt's rich text sees it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
// largest built-in page holds 12 KB and some 600 cells.
constexpr std::size_t kMaxViewBytes = 128u << 10;
constexpr int kMaxViewTableCells = 2000;  // rows and cells together
constexpr int kMaxViewListItems = 2000;
constexpr int kMaxViewPictures = 500;
extern const char kViewCutNote[];  // "The rest of this page is not shown."
// The markup written where a page is cut: a rule and the note in italics.
extern const char kViewCutNoteMarkup[];

// Every length the view is given is bounded, in style sheets, style
// attributes and the attributes of pictures and tables, before Qt sees it:
// Qt's text layout never finishes a page taller than about 2^23 pixels, and a
// one-line page can ask for a picture 9,000,000 pixels high, a margin as
// large, or a line height of a million percent. Fonts, line heights,
// margins, paddings, borders, indents and spacings are bounded one by one
// (a value past its bound becomes the bound), widths and heights likewise,
// and a picture's shown size as its decoded size: each side at most
// kMaxViewPictureSide, a picture given one side only as if it were at most
// kMaxViewPictureAspect times as high as wide (the view pads a picture
// whose sides differ more).
constexpr int kMaxViewFontPixels = 48;        // pt: three quarters of it
constexpr int kMaxViewLineHeightPixels = 96;  // and 200 %, or a factor of 2
constexpr int kMaxViewLineHeightPercent = 200;
constexpr int kMaxViewBoxPixels = 256;    // margins, paddings, borders, indents, spacings
constexpr int kMaxViewSizePixels = 4096;  // widths and heights
constexpr int kMaxViewIndents = 8;        // Qt's own indent counts
constexpr int kMaxViewTableSpacing = 32;  // a table's border, cellpadding and cellspacing
constexpr int kMaxViewPictureSide = 1024;
constexpr int kMaxViewPictureAspect = 16;
// The font size of the view's text where the page names none, in pixels
// (12 points on a screen of 96 dots an inch).
constexpr int kViewDefaultFontPixels = 16;
// Then their sum over the page, as far as the markup tells it: every
// character as if it stood on a line of its own at its font and line height
// (a narrow table cell puts it there), every block with its margins,
// paddings and borders, every row with its table's spacing, every picture at
// its shown height, at the largest values the page's style sheets give
// anything (at the bounds for a style sheet the page loads). A page is cut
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

// The page whose folder relative URLs start from when a caller names none.
constexpr std::string_view kViewDefaultPage = "help://morvandelisk/index.htm";

// What a URL is for: Qt loads a picture or a style sheet itself as soon as
// the page is laid out; a link only goes anywhere when it is clicked.
enum class TViewURLUse { Picture, StyleSheet, Link };

// The URL the view is given in place of `value` (an attribute value with its
// entities decoded, or a URL of a style sheet) on the page at `pageURL`;
// empty when none may be given. Only help: resources of the archives are
// kept, resolved against the page and written out in full, because Qt falls
// back to reading a picture's name from the disk when its resource cache
// holds something else for the URL: pictures become
// "help://morvandelisk/PATH", style sheets "help:///PATH" (the same archive
// path under another URL, so neither kind can find the other in the cache).
// A link may also be a web page (http, https), which the window hands to the
// desktop's browser, or a place on the same page ("#name").
std::string ViewURL(std::string_view value, std::string_view pageURL, TViewURLUse use);
// The URLs written for a page (its attributes and style sheets together), and
// for each style sheet it loads, take at most this many bytes: later ones are
// given none (a picture without one is dropped). The page's folder is read
// once for all of them, so the work of each follows its own length and the
// URL written.
constexpr std::size_t kMaxViewURLBytes = kMaxViewBytes;

// Qt matches every rule of a page's style sheets against every element, and
// for each element it builds again the style of every element around it: a
// page of 26,000 line breaks inside 64 nested elements takes 0.08 s without
// a style sheet, 0.9 s with an empty one, 15 s with 16 rules for those
// elements, and a selector that looks at earlier siblings ("q~br", "q+br")
// takes time that grows with the square of their number (a 16-byte rule over
// 4,000 line breaks held the window for 6 s). So a style sheet keeps only
// what a help page needs: rules whose selectors are element names, classes,
// ids and "*", joined by spaces (descendants) or ">" (children), plus @media
// blocks of such rules and @import; other rules (siblings, attributes,
// pseudo-classes, other at-rules) are dropped. And the rules' weight is
// bounded, each declaration, each simple selector (a name, "*", a class,
// an id) and each medium of a @media list counting one: Qt checks every
// class of a compound against an element and each ancestor a combinator
// looks at, and its medium against each medium, so ".a" written 2,000
// times over 60 nested elements held the window for 175 s. A compound keeps
// each class and id once, and a selector whose compound no element the view
// writes can match (more than kMaxViewClasses classes or a class longer than
// kMaxViewClassBytes, as below, an id as long; two ids) is dropped. The bound:
// kMaxViewStyleWeight for the style sheets written in a page together, as
// much again for the style sheets it loads; rules past it are dropped.
constexpr int kMaxViewStyleWeight = 128;
// For every part of a rule it matches against an element, Qt looks through
// the element's attributes and splits its class list: 42 rules ".x *" over
// 2,600 elements inside one element of 30,000 attributes held the window for
// 6 s, inside one of 30,000 classes for 44 s. So an element keeps at most
// kMaxViewAttributes attributes (the first of each name, as in HTML) and a
// class list of at most kMaxViewClasses names in kMaxViewClassBytes, and
// an id longer than that is dropped (Qt compares it with a selector's for
// each ancestor it looks at, for every element: ids of 2,000 bytes on 60
// nested elements held the window for 2.5 s).
constexpr std::size_t kMaxViewAttributes = 16;
constexpr std::size_t kMaxViewClasses = 8;
constexpr std::size_t kMaxViewClassBytes = 128;
// Then each element and piece of text of a page with style sheets costs
// (its depth + 2) x (the weight of its sheets + 4 + (its depth + 2) x their
// reach / kViewStyleReachShare), the sheets it loads counted at their bound
// for both; a page is cut where the sum would pass kMaxViewStyleWork. The
// reach: for every selector with a descendant combinator (a space), the
// parts of all its compounds but the last. Qt builds the style of each
// element again for each element below it, and for each rule with a
// descendant combinator it walks every ancestor, comparing names, ids and
// class lists: so such a rule costs the square of the depth times its
// reach. Without the reach in the sum, 64 rules "#q *" over 63 nested
// elements held the window for 1.8 s, ids of 128 bytes for 1.7 s. The
// slowest pages we could build (rules ending in "*" or a name under 63
// nested elements, ids and classes of 128 bytes, descendant and child
// chains, in a page's own sheet, a linked and an imported one:
// bench_help_hostile, style_descendants) show in at most some 0.4 s.
constexpr double kMaxViewStyleWork = 1'000'000;
constexpr double kViewStyleReachShare = 8;

// A style sheet rewritten for the view: comments and escapes gone, every
// url() a picture's ViewURL (or "none"), every @import a style sheet's
// ViewURL (or dropped with its media list), only the rules described above,
// while their weight fits `room` (taken from it; kMaxViewStyleWeight when
// none is given). `sheetURL` is where the sheet's relative URLs start from.
std::string CSSForView(std::string_view css, std::string_view sheetURL, int* room = nullptr);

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
std::string HTMLForView(std::string_view html, std::string_view pageURL = kViewDefaultPage, bool cut = false);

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
