// The style sheets and lengths the help view is given: every one, in a
// page, a style attribute or a sheet a page loads, is rewritten here and
// weighed before Qt's rich text sees it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "help/ViewURL.h"

namespace morvandelisk::help {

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
// A page's own style elements: the first kMaxViewStyleElements are read, as
// many as the sheets a page may load; later ones are dropped with their
// text. Each weighs one besides its rules, in the page's sum below: Qt goes
// through every sheet for every element, so 7,000 empty ones before 62
// nested elements held the window for 4 s.
constexpr int kMaxViewStyleElements = 64;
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
// Qt writes a list's number prefix and suffix (-qt-list-number-prefix,
// -qt-list-number-suffix) before every item and shapes them again at every
// repaint: a prefix of 8 KB on a list of 2,000 items took 1.3 s to paint the
// first screen, one of 100 KB 12 s, at every scroll, from a one-rule sheet or
// a style attribute. A longer value than this (bytes as written, never fewer
// than Qt decodes) becomes the empty string.
constexpr std::size_t kMaxViewListAffixBytes = 32;
// Then a page with style sheets is cut where what Qt spends on their rules
// would pass kMaxViewStyleWork, counted as Qt spends it (TStyleIndex below):
// for each element, the rules it checks against the element and against
// each element it lies in (Qt builds the style of every ancestor again, for
// the declarations they hand down), and only those: the selectors indexed
// under the element's name or id, those ending in classes or "*", and
// those of @media blocks for the screen. Each costs a unit a simple
// selector of its last compound; one that matches kMatchedRule more and
// a unit a value it declares; one that then walks up its ancestors (a
// descendant combinator) kWalkStep for each ancestor and simple selector
// it compares there; each sheet and each medium of a @media list a unit,
// and each element 4. The sheets a page loads count as they are when the
// rewrite reads them (TViewSheets), else as rules at the weight bound that
// each match every element and walk up all its ancestors. Measured with
// Qt 6.4 on a busy 2.25 GHz machine: 327 pages of documentation as Debian
// ships it and its tools write it (Sphinx, the nodejs API, DocBook,
// gtk-doc, texinfo; pandoc, cmark, docutils) cost Qt 15 to 28 ns a unit,
// and those of up to 120 KB at most 2.9 million units (a gtk-doc page of
// 83 KB, 0.06 s of parsing); the hostile pages that reach the bound (rules
// ending in "*" or a name under 63 nested elements, ids and classes of 128
// bytes, elements of 16 attributes, many matching rules on flat elements,
// descendant and child chains, in a page's own sheet, a linked and an
// imported one: bench_help_hostile, style_work, style_work_bound,
// style_descendants, style_attributes) 26 to 36 ns, so some 0.3 s (some
// 0.5 s before, with every rule counted against every element). Elements
// that each carry 8 classes and 15 attributes under a list of 128 class
// selectors cost up to 140 ns a unit, since Qt compares each selector with
// every class and looks through the attributes for it: such a page at the
// bound takes some 0.7 to 0.8 s on that machine, within the second every
// page is held to (kMaxViewBytes).
constexpr double kMaxViewStyleWork = 5e6;
// A rule that matches is copied, sorted in by its specificity and its
// declarations read, for the element and for each element below it.
constexpr double kMatchedRule = 10;
// Each ancestor a walk passes costs Qt its name or attributes again (it
// copies them into new lists for every comparison).
constexpr double kWalkStep = 3;

// A style sheet rewritten for the view: comments and escapes gone, every
// url() a picture's ViewURL (or "none"), every @import a style sheet's
// ViewURL (or dropped with its media list), only the rules described above,
// while their weight fits `room` (taken from it; kMaxViewStyleWeight when
// none is given). `sheetURL` is where the sheet's relative URLs start from.
std::string CSSForView(std::string_view css, std::string_view sheetURL, int* room = nullptr);

namespace view {

// The font size the view starts from (the help window sets it), and the
// largest Qt gives a heading or a size by name.
constexpr double kViewBaseFont = kViewDefaultFontPixels, kViewLargestNamedFont = 32;

// A number as CSS writes it: at most three decimals, no exponent.
std::string CSSNumber(double v);

struct TCSSNumber {
  std::size_t End = 0;  // after the unit
  double Value = 0;
  std::string Unit;  // lower case
  bool Exponent = false;
};

// The number token at `i` (a sign, digits, a fraction, an exponent, a unit),
// or End 0 when none starts there.
TCSSNumber ReadCSSNumber(std::string_view s, std::size_t i);

// A style sheet as CSSForView rewrites it, with all its rules; `hasURLs`
// says whether it held any URL (else the sheet is the same from any page).
std::string SheetForView(std::string_view css, const TURLBase& base, std::size_t* urlRoom, bool* hasURLs = nullptr);

// The rules of a style sheet (as SheetForView writes it) that the view
// keeps, while their weight fits `room`. Each is written as
// "selectors{declarations}" with nothing between, so Qt's parser reads
// exactly the rules counted here. `reach` (when given) adds up the rules'
// reach: for every selector with a descendant combinator, the parts of all
// its compounds but the last.
std::string ReducedRules(std::string_view s, int& room, bool inMedia = false, int* reach = nullptr);

// How far down a style takes the view, as far as it says: its margins, its
// paddings and borders, its font size and line height in pixels (0 where it
// names none). Units the view reads
// relative to the font count at the largest font; percentages of a box at a
// pixel each and two.
struct TStyleExtent {
  double Margin = 0, Padding = 0;  // paddings and borders: tables and cells only
  double Font = 0, Line = 0, LineFactor = 0;
  void Widen(const TStyleExtent& o);
};

TStyleExtent StyleExtent(std::string_view css);

// Whether Qt loads the sheet of an @import as SheetForView writes it: one
// without media, or for the screen among them.
bool LoadsForScreen(std::string_view import);

// The rules of a page's style sheets as Qt keeps them, for what each
// element costs it and the lengths that may apply to it. Qt indexes a
// sheet's selectors by the name or id of their last compound; for each
// element it matches every selector of the index entries of the element's
// name and id, every other selector (classes or "*" last) and every rule of
// a @media block for the screen; a selector whose last compound matches and
// that holds a descendant combinator walks up every ancestor. And it builds
// the style of every ancestor again for each element (the inherited
// declarations), so an element costs what its own style and each of its
// ancestors' cost: the view sums those along the open elements.
class TStyleIndex {
 public:
  // A sheet as ReducedRules writes it (its @imports are other sheets).
  void AddSheet(std::string_view reduced);
  // Sheets whose rules are not known, counted at the bounds a page's loaded
  // sheets may reach, each rule matching every element.
  void AddUnknownSheets();
  bool Empty() const { return sheets_ == 0; }
  // What an element's own style costs Qt (`classes` as the view writes
  // them, `depth` the elements it lies in), in the units of
  // kMaxViewStyleWork; widens `extent` by the lengths of every rule whose
  // last compound it matches.
  double Cost(std::string_view name, std::string_view id, std::string_view classes, std::size_t depth,
              TStyleExtent& extent) const;
  // What a piece of text costs: its node, without rules of its own.
  double TextCost() const { return 4.0 + sheets_ + media_; }

 private:
  struct TCompound {
    std::string Name, Id;  // empty: any
    std::vector<std::string> Classes;
  };
  struct TSelector {
    TCompound Last;
    int Checks = 1;           // of the last compound
    int Reach = 0;            // the parts of the compounds before it
    bool Descendant = false;  // a space between compounds: Qt walks every ancestor
    int Declarations = 0;
    std::size_t Extent = 0;  // into extents_
  };
  void AddRules(std::string_view reduced, bool screen);
  // What an element's name, id and classes make Qt spend on its own rules,
  // but the walks of descendant combinators, which follow its depth.
  struct TMatched {
    double Cost = 0;
    double Reach = 0;  // of the matching selectors with a descendant combinator
    TStyleExtent Extent;
  };
  void Examine(const std::vector<std::size_t>& selectors, std::string_view name, std::string_view id,
               std::string_view classes, TMatched& matched) const;
  // The selectors Qt checks against an element, each costing its checks;
  // those that may match it are examined, those of the others are counted
  // (the rewrite's own work follows what matches, not every rule).
  struct TBucket {
    std::vector<std::size_t> Selectors;
    double Checks = 0;
  };
  std::vector<TSelector> selectors_;
  std::vector<TStyleExtent> extents_;
  double everyChecks_ = 0;  // classes or "*" last, and @media rules for the screen
  std::vector<std::size_t> everyWithoutClass_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> everyByClass_;  // by their first class
  std::map<std::string, TBucket, std::less<>> byName_, byId_;
  // By name, id and classes: elements of one kind cost Qt the same rules.
  mutable std::unordered_map<std::string, TMatched> matched_;
  int sheets_ = 0, media_ = 0;  // media: the media of @media lists, each compared for every element
  bool unknown_ = false;
};

}  // namespace view

}  // namespace morvandelisk::help
