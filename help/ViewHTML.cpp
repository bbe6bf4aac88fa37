#include "help/ViewHTML.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "help/HelpModel.h"
#include "help/Tagsift.h"
#include "help/ViewChars.h"

namespace morvandelisk::help {

const char kViewCutNote[] = "The rest of this page is not shown.";
const char kViewCutNoteMarkup[] = "<hr/><p><i>The rest of this page is not shown.</i></p>";

namespace {

using namespace view;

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

// Of each URL a tag holds, what counts apart from the page's bytes. Qt hashes
// a link's or background's URL again with the format of every piece of text
// inside it: a URL of 128 KiB around 128 KiB of lines held the window for
// 3 s, where one of 1 KiB adds some 30 ms. Shipped documentation writes
// URLs of at most a few hundred bytes; the rest of a longer one counts in
// the page as it did.
constexpr std::size_t kViewURLBytesApart = 1024;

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

struct TAttribute {
  std::string Name;
  std::string Value;
  bool HasValue = false;
  bool Literal = false;  // rewritten here: written with every "&" escaped
  bool URL = false;      // a URL the view loads or follows: counts in urlRoom_, not the page's bytes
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

// What Qt builds for a table: every row gets as many cells as the widest
// row so far, a cell spanning rows widening the rows below it, so the
// cells written say little (one row of 1,000 cells over 999 rows of one held
// the window for 48 s). Counted as rows plus rows times the widest row,
// which for a table of equal rows is its rows and cells together.
struct TTableGrid {
  std::int64_t Rows = 0, Widest = 0;
  std::int64_t Width = 0;                     // of the row being written
  std::int64_t Carry = 0;                     // columns spanning cells of rows above hold in it
  std::int64_t Reach = 0;                     // the rows the spanning cells reach down to
  std::map<std::int64_t, std::int64_t> Ends;  // columns spans give back, by the row they end before
  std::int64_t Cost() const { return Rows + std::max(Rows, Reach) * Widest; }
  // The cost once another row or cell is opened.
  std::int64_t CostAfterRow() const {
    std::int64_t carry = Carry;
    for (auto it = Ends.begin(); it != Ends.end() && it->first <= Rows; ++it) carry -= it->second;
    return Rows + 1 + std::max(Rows + 1, Reach) * std::max(Widest, carry);
  }
  std::int64_t CostAfterCell(std::int64_t columns, std::int64_t rows) const {
    const std::int64_t reach = rows > 1 ? std::max(Reach, Rows - 1 + rows) : Reach;
    return Rows + std::max(Rows, reach) * std::max(Widest, Width + columns);
  }
  void Row() {
    while (!Ends.empty() && Ends.begin()->first <= Rows) {
      Carry -= Ends.begin()->second;
      Ends.erase(Ends.begin());
    }
    ++Rows;
    Width = Carry;
    Widest = std::max(Widest, Width);
  }
  void Cell(std::int64_t columns, std::int64_t rows) {
    Width += columns;
    Widest = std::max(Widest, Width);
    if (rows > 1) {
      const std::int64_t end = Rows - 1 + rows;
      Ends[end] += columns;
      Carry += columns;
      Reach = std::max(Reach, end);
    }
  }
};

struct TOpen {
  std::string Name;     // lower case, as in the page
  std::string Emitted;  // the end tag's name when written, empty when dropped
  TKind Kind;
  TLine Line;
  double RowHeight = 0;  // a table's: what each of its rows adds
  TTableGrid Grid;       // a kept table's
  // What Qt's style of it and of every element it lies in costs
  // (TStyleIndex), and the elements written around it.
  double StylePath = 0;
  std::size_t Depth = 0;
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
  std::string Run(std::string_view html, std::string_view pageURL, bool cut, TViewSheets* sheets) {
    html_ = html;
    loaded_ = sheets;
    base_ = URLBaseOf(pageURL);
    sheetBase_ = sheets != nullptr && !sheets->Page.empty() ? URLBaseOf(sheets->Page) : base_;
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
    if (name == "style" && styleElements_++ >= kMaxViewStyleElements) {  // dropped with its text
      const std::size_t close = EndTag("</style", end);
      return close == std::string_view::npos ? html_.size() : close;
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
  // they stand in it: any element may take them. The style elements and
  // links are found as Markup finds them (a "<style" in a comment, a script
  // or an attribute value is none, and no such one may make a real one's
  // rules read as something else). A sheet the page loads is read here,
  // before any cut, when the caller can read it (TViewSheets); else it
  // counts at the bounds.
  void SheetsOfPage() {
    bool loads = false;
    std::vector<std::string> linked;  // the URLs the page loads, as found
    int elements = 0;
    int room = kMaxViewStyleWeight;           // for the rules of the page's own sheets, as Markup spends it
    std::size_t linkRoom = kMaxViewURLBytes;  // for the URLs of its links
    const bool any = FindNoCase(html_, "<style", 0) != std::string_view::npos ||
                     FindNoCase(html_, "<link", 0) != std::string_view::npos;
    for (std::size_t at = any ? NextSheetElement(0) : std::string_view::npos; at != std::string_view::npos;
         at = NextSheetElement(at)) {
      if (StartsNoCase(html_, at + 1, "link")) {
        std::vector<TAttribute> attributes;
        const std::size_t gt = Attributes(at + 5, &attributes);
        if (gt == std::string_view::npos) break;
        at = gt;
        if (!LoadsSheet(attributes)) continue;
        loads = true;
        for (const TAttribute& a : attributes)
          if (a.Name == "href" && a.HasValue) {
            // The URL Markup writes, or none when the room for URLs is
            // spent before it: never another.
            std::string url = URLInRoom(DecodeViewEntities(a.Value), sheetBase_, TViewURLUse::StyleSheet, &linkRoom);
            if (!url.empty()) linked.push_back(std::move(url));
          }
        continue;
      }
      const std::size_t gt = Attributes(at + 6, nullptr);
      if (gt == std::string_view::npos) break;
      std::size_t close = EndTag("</style", gt);
      if (close == std::string_view::npos) close = html_.size();
      if (elements++ >= kMaxViewStyleElements) {  // Markup drops it with its text
        at = close;
        continue;
      }
      // All of its rules, wherever it stands: what the page keeps is less.
      // Its URLs matter to none of this (lengths in strings are no lengths),
      // so they are read as from the top, at no cost for the page's path.
      const std::string text = DecodeViewEntities(html_.substr(gt, close - gt));
      bool hasURLs = false;
      std::string sheet = SheetForView(text, TURLBase{}, nullptr, &hasURLs);
      // The rules Markup keeps of it, as Qt reads them.
      index_.AddSheet(ReducedRules(sheet, room));
      if (FindNoCase(sheet, "@import", 0) != std::string::npos) {
        loads = true;
        // Where its imports lead from this page, every one Markup may write.
        if (loaded_) Imports(SheetForView(text, sheetBase_, nullptr), linked);
      }
      // Rewritten once: without URLs, Markup would write the same.
      if (!hasURLs) plainSheets_.emplace(gt, std::move(sheet));
      at = close;
    }
    if (!loads) return;
    if (loaded_) {
      LoadSheets(linked);
      return;
    }
    // Their rules at the bound, and each sheet the window lets a page load
    // (as many as its own style elements) one more.
    index_.AddUnknownSheets();
  }

  // Whether Qt loads a <link> as a style sheet: only one whose type is
  // "text/css" as written, whatever its rel (Qt 6 reads the last of each
  // attribute, and the view writes the first alone); it never asks for
  // the others (rel="stylesheet" without a type, as HTML5 and pandoc write
  // it, nor rel="alternate", "next" or "index" without one).
  static bool LoadsSheet(const std::vector<TAttribute>& attributes) {
    for (const TAttribute& a : attributes)
      if (a.Name == "type") return a.HasValue && DecodeViewEntities(a.Value) == "text/css";
    return false;
  }

  // The URLs of the @import rules of a style sheet as SheetForView writes
  // them, appended to `urls`.
  static void Imports(std::string_view sheet, std::vector<std::string>& urls) {
    int all = 1 << 30;
    const std::string reduced = ReducedRules(sheet, all);
    constexpr std::string_view head = "@import url(\"";
    for (std::size_t at = reduced.find(head); at != std::string::npos; at = reduced.find(head, at + 1)) {
      const std::size_t from = at + head.size(), end = reduced.find('"', from);
      if (end == std::string::npos) break;
      urls.emplace_back(reduced.substr(from, end - from));
    }
  }

  // Reads the sheets the page loads, and those they import, each URL once
  // as Qt does, and weighs the text Qt will be given for each.
  void LoadSheets(std::vector<std::string> urls) {
    int room = kMaxViewStyleWeight;  // for the rules of them all
    for (std::size_t next = 0; next < urls.size() && loaded_->Given.size() < kMaxViewLoadedSheets; ++next) {
      const std::string url = urls[next];
      if (loaded_->Given.count(url) != 0) continue;
      std::string& given = loaded_->Given[url];
      const std::optional<std::string> bytes = loaded_->Read ? loaded_->Read(url) : std::nullopt;
      if (!bytes) continue;
      given = CSSForView(*bytes, url, &room);
      if (given.empty()) continue;  // Qt keeps no sheet for it
      index_.AddSheet(given);
      Imports(given, urls);
    }
  }

  // Where the next style element's "<style" or link's "<link" stands from
  // the markup at `lt` on, read as Run and Markup read the page; npos when
  // there is none.
  std::size_t NextSheetElement(std::size_t lt) const {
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
      if ((name.size() == 5 && StartsNoCase(name, 0, "style")) || (name.size() == 4 && StartsNoCase(name, 0, "link")))
        return lt;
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
  double LineHeight() const { return (stack_.empty() ? TLine{} : stack_.back().Line).Height(); }

  // Widths, heights and spacings of pictures and tables within their
  // bounds, as numbers Qt reads; what they make the page's height grow by
  // (`height`: a picture's or table's, -1 when not given), and the cells a
  // spanning cell stands for.
  struct TBoxAttributes {
    double Width = -1, Height = -1, Border = -1, Padding = -1, Spacing = -1;
    std::int64_t ColSpan = 1, RowSpan = 1;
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
          (a.Name == "colspan" ? box.ColSpan : box.RowSpan) = static_cast<std::int64_t>(bound);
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
        (a.Name == "colspan" ? box.ColSpan : box.RowSpan) =
            std::max<std::int64_t>(1, static_cast<std::int64_t>(number));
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
    double height = 24 + own.Margin;
    if (name == "hr") {
      // A rule is a line of its own, at its font and line height, though it
      // holds no text.
      TLine line = stack_.empty() ? TLine{} : stack_.back().Line;
      line.Font = std::max(line.Font, own.Font);
      line.Factor = std::max(line.Factor, own.LineFactor);
      line.Pixels = std::max(line.Pixels, own.Line);
      height += line.Height();
    }
    if (kind == TKind::Table || kind == TKind::Row || kind == TKind::Cell || kind == TKind::Section)
      height += own.Padding;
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
    if (Written() + escaped.size() > kMaxViewBytes) {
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
  bool Work(double work) {
    if (free_ || index_.Empty()) return true;
    if (work_ + work > kMaxViewStyleWork) return false;
    work_ += work;
    return true;
  }

  // What Qt's style of the elements the text or element to be written lies
  // in costs it (TStyleIndex), and how many they are.
  double StylePath() const { return stack_.empty() ? 0 : stack_.back().StylePath; }
  std::size_t Depth() const { return stack_.empty() ? 0 : stack_.back().Depth; }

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
    TStyleExtent unused;
    const double own = index_.Empty() ? 0 : index_.TextCost();
    if (!Work(StylePath() + own + (lineBreak ? StylePath() + index_.Cost("br", {}, {}, Depth(), unused) : 0))) {
      Cut();
      return;
    }
    if (lineBreak) word_ = 0;
    const std::string words = BrokenWords(given);
    std::string_view text = words;
    // The part that fits; the rest of the page is cut.
    // Each character as if on a line of its own: a narrow column puts it
    // there.
    const std::size_t room = free_ ? text.size() * 4 : Written() < kMaxViewBytes ? kMaxViewBytes - Written() : 0;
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

  // Qt shows an element's title as a tooltip, in a label of its own that
  // reads a title looking like markup as rich text and loads what it names
  // from the disk, out of reach of the rewrite and of the help's resources
  // (a table in a title held the window for minutes, a picture of /dev/zero
  // took all memory). So a title holding a "<" reaches Qt as one paragraph of
  // escaped text, "<p>...</p>": rich text holding characters only. A title
  // already in that form is kept as it is, and one without a "<" holds no
  // markup however Qt reads it. At most kMaxTitleBytes of text either way.
  static std::string TitleAttribute(std::string_view given) {
    constexpr std::string_view open = "<p>", close = "</p>";
    const bool escaped = given.size() >= open.size() + close.size() && given.substr(0, open.size()) == open &&
                         given.substr(given.size() - close.size()) == close &&
                         given.substr(open.size(), given.size() - open.size() - close.size()).find_first_of("<>") ==
                             std::string_view::npos;
    std::string body;
    if (escaped) {
      body = given.substr(open.size(), given.size() - open.size() - close.size());
    } else if (given.find('<') == std::string_view::npos) {  // no markup, whichever way Qt reads it
      body = given.substr(0, given.size() > kMaxTitleBytes ? SafeEnd(given, kMaxTitleBytes) : given.size());
      return TrimSpaces(body).empty() ? std::string() : body;
    } else {
      for (char c : given) body += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    }
    if (body.size() > kMaxTitleBytes) body.resize(SafeEnd(body, kMaxTitleBytes));
    if (TrimSpaces(body).empty()) return {};
    return std::string(open) + body + std::string(close);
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
      } else if (a.Name == "title") {
        a.Value = a.HasValue ? TitleAttribute(DecodeViewEntities(a.Value)) : std::string();
        if (a.Value.empty()) continue;
        a.HasValue = a.Literal = true;
      } else if (a.Name == "src" || a.Name == "href" || a.Name == "background") {
        TViewURLUse use = a.Name != "href" ? TViewURLUse::Picture
                          : name == "a"    ? TViewURLUse::Link
                                           : TViewURLUse::StyleSheet;
        a.Value = a.HasValue ? URLInRoom(DecodeViewEntities(a.Value), base_, use, &urlRoom_) : std::string();
        if (a.Value.empty()) continue;  // dropped: nothing to load
        a.HasValue = a.Literal = a.URL = true;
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
    // Qt shows no frame, and after a <frame/> hides the rest of the page
    // (a frameset's <noframes> text among it).
    if (tag == "frame") return;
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
    double styleCost = 0;  // of its own style, to Qt
    if (keep) {
      std::string id, classes;
      for (const auto& a : attributes) {
        if (a.Name == "style") own = StyleExtent(a.Value);
        // As Qt reads them from what is written.
        if (a.Name == "id" || a.Name == "class") (a.Name == "id" ? id : classes) = DecodeViewEntities(a.Value);
      }
      // The lengths of the rules that may apply to it widen its own.
      if (!index_.Empty()) styleCost = index_.Cost(emitted, id, classes, Depth(), own);
      // Qt lays each of these out as an object of its own, and every row of
      // a table as wide as its widest.
      if (((kind == TKind::Row || kind == TKind::Cell) && !GridFits(kind, box)) ||
          ((kind == TKind::Item || kind == TKind::DefItem) && items_++ >= kMaxViewListItems) ||
          (tag == "img" && pictures_++ >= kMaxViewPictures)) {
        Cut();
        return;
      }
      double height = free_ ? 0 : HeightOf(name, kind, own, box);
      const bool lineBreak = isVoid && breakPending_ && lineHasText_;  // a <br/> goes first
      TStyleExtent unused;
      if (!Work(StylePath() + styleCost +
                (lineBreak && !index_.Empty() ? StylePath() + index_.Cost("br", {}, {}, Depth(), unused) : 0))) {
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
      std::size_t urls = 0;
      for (const auto& a : attributes) {
        if (a.URL) urls += std::min(a.Value.size(), kViewURLBytesApart);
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
      if (Written() + (tag.size() - urls) > kMaxViewBytes && !free_) {
        Cut();
        return;
      }
      urlBytes_ += urls;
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
    stack_.push_back({name, keep ? std::move(emitted) : std::string(), kind, line, rowHeight, TTableGrid{},
                      StylePath() + styleCost, Depth() + (keep ? 1 : 0)});
  }

  // Whether the tables would keep within kMaxViewTableCells with the row or
  // cell `kind` opened in the innermost one written; counts it when they do.
  bool GridFits(TKind kind, const TBoxAttributes& box) {
    const long at = Innermost({TKind::Table}, {}, true);
    if (at < 0) return true;
    TTableGrid& grid = stack_[static_cast<std::size_t>(at)].Grid;
    std::int64_t cells =
        cellsClosed_ + (kind == TKind::Row ? grid.CostAfterRow() : grid.CostAfterCell(box.ColSpan, box.RowSpan));
    for (std::size_t i = 0; i < stack_.size(); ++i)
      if (static_cast<long>(i) != at && stack_[i].Kind == TKind::Table && !stack_[i].Emitted.empty())
        cells += stack_[i].Grid.Cost();
    if (cells > kMaxViewTableCells) return false;
    if (kind == TKind::Row)
      grid.Row();
    else
      grid.Cell(box.ColSpan, box.RowSpan);
    return true;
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
          if (e.Kind == TKind::Table) {
            --tables_;
            cellsClosed_ += e.Grid.Cost();
          }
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

  TStyleIndex index_;  // the page's style sheets as Qt keeps them
  std::string_view html_;
  TURLBase base_;                                             // the page's folder
  TURLBase sheetBase_;                                        // where its sheets' URLs start from
  std::size_t urlRoom_ = kMaxViewURLBytes;                    // for the page's URLs
  std::unordered_map<std::size_t, std::string> plainSheets_;  // style elements without URLs, by where they start
  std::string out_;
  // The bytes of out_ that are URLs, up to kViewURLBytesApart of each: they
  // take Qt no layout, and the view writes a page's relative URLs whole
  // (help://morvandelisk/ and the folder), so a page of many links would
  // grow past kMaxViewBytes that its text and markup do not reach. They are
  // bounded by urlRoom_.
  std::size_t urlBytes_ = 0;
  // The page's text and markup written so far.
  std::size_t Written() const { return out_.size() - urlBytes_; }
  std::int64_t cellsClosed_ = 0;         // the cells of the tables ended (TTableGrid)
  int items_ = 0, pictures_ = 0;         // written so far
  double height_ = 0;                    // the page's height so far, as far as the markup says
  std::size_t word_ = 0;                 // characters of the word being written
  std::size_t freeUntil_ = 0;            // the end of a cut note of the page
  bool free_ = false;                    // within it: no height
  TViewSheets* loaded_ = nullptr;        // the sheets the page loads, when they may be read
  double work_ = 0;                      // Qt's work for them so far (kMaxViewStyleWork)
  int styleRoom_ = kMaxViewStyleWeight;  // what the page's own sheets have left
  int styleElements_ = 0;                // the page's style elements so far
  std::size_t titleBytes_ = 0;           // of the page's titles, written so far
  bool cut_ = false;
  std::vector<TOpen> stack_;
  std::unordered_map<std::string, int> openCount_;
  int nest_ = 0, tables_ = 0;  // kept tables, lists and quotes open; kept tables open
  bool breakPending_ = false, lineHasText_ = false;
};

}  // namespace

std::string HTMLForView(std::string_view html, std::string_view pageURL, bool cut, TViewSheets* sheets) {
  // Counted as Qt reads it: a byte that begins no UTF-8 character reaches it
  // as U+FFFD, three bytes.
  const std::string valid = ValidUTF8(html);
  return TViewWriter().Run(valid, pageURL, cut, sheets);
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

}  // namespace morvandelisk::help
