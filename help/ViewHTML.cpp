#include "help/ViewHTML.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace morvandelisk::help {

namespace {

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
  return In(name, {"br", "hr", "img", "input", "meta", "link", "col", "area", "base", "wbr", "param", "source",
                   "embed", "frame", "basefont", "isindex", "keygen", "track"});
}

// Start tags that end an open paragraph, as in HTML.
bool EndsParagraph(std::string_view name, TKind kind) {
  if (kind != TKind::Other && kind != TKind::Cell && kind != TKind::Row && kind != TKind::Section &&
      kind != TKind::Caption)
    return true;
  return In(name, {"address", "article", "aside", "center", "div", "fieldset", "figure", "footer", "form", "h1", "h2",
                   "h3", "h4", "h5", "h6", "header", "hr", "nav", "pre", "section"});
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

struct TAttribute {
  std::string Name;
  std::string Value;
  bool HasValue = false;
};

struct TOpen {
  std::string Name;     // lower case, as in the page
  std::string Emitted;  // the end tag's name when written, empty when dropped
  TKind Kind;
};

class TViewWriter {
 public:
  std::string Run(std::string_view html) {
    html_ = html;
    out_.reserve(html.size() + html.size() / 8);
    std::size_t i = 0;
    while (i < html_.size()) {
      std::size_t lt = html_.find('<', i);
      if (lt == std::string_view::npos) lt = html_.size();
      if (lt > i) Text(html_.substr(i, lt - i));
      if (lt >= html_.size()) break;
      i = Markup(lt);
    }
    PopTo(0);
    return std::move(out_);
  }

 private:
  // Handles the markup at `lt` (a "<"); returns where the text goes on.
  std::size_t Markup(std::size_t lt) {
    std::string_view rest = html_.substr(lt);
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
    std::size_t end = Attributes(n, attributes);
    if (end == std::string_view::npos) return html_.size();
    if (name == "script") {  // never shown, and its text is no markup
      std::size_t close = EndTag("</script", end);
      if (close == std::string_view::npos) return html_.size();
      std::size_t gt = html_.find('>', close);
      return gt == std::string_view::npos ? html_.size() : gt + 1;
    }
    Open(name, attributes);
    if (name == "style") {  // style sheet text up to its end tag, never markup
      std::size_t close = EndTag("</style", end);
      if (close == std::string_view::npos) close = html_.size();
      Text(html_.substr(end, close - end), false);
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
  std::size_t Attributes(std::size_t i, std::vector<TAttribute>& out) const {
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
        a.Name += Lower(html_[i++]);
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
          a.Value = std::string(html_.substr(k + 1, q - k - 1));
          i = q + 1;
        } else {
          while (k < size && !IsSpace(html_[k]) && html_[k] != '>') a.Value += html_[k++];
          i = k;
        }
      }
      if (valid && !a.Name.empty() && IsLetter(a.Name[0])) out.push_back(std::move(a));
    }
  }

  // `shown` is false for a style sheet's text, where no line break may go.
  void Text(std::string_view text, bool shown = true) {
    bool visible = false;
    for (char c : text) visible = visible || !IsSpace(c);
    if (visible && shown) {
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
    if (openCount_["p"] > 0 && EndsParagraph(name, kind)) {
      at = Innermost({TKind::Para}, {TKind::Table, TKind::List, TKind::DefinitionList, TKind::Quote, TKind::Section,
                                     TKind::Cell, TKind::Item, TKind::DefItem},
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
    TKind kind = KindOf(name);
    bool isVoid = IsVoid(name);
    bool keep = true;
    if (IsNest(kind)) {
      // One directly in a table, outside its cells, Qt nests deeper than
      // the markup says.
      keep = nest_ < kMaxViewNesting && (kind != TKind::Table || tables_ < kMaxViewTableNesting) &&
             !InTableOutsideCell();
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

    std::string emitted(name == "mark" ? std::string_view("span") : name == "del" ? std::string_view("s") : name);
    if (name == "mark") {
      attributes = {{"style", "background-color:#ffff66", true}};
    } else if (name == "table" && attributes.empty()) {
      attributes = {{"border", "1", true}, {"cellspacing", "0", true}, {"cellpadding", "3", true}};
    }
    if (keep) {
      if (isVoid && breakPending_ && lineHasText_) {
        out_ += "<br/>";
        lineHasText_ = false;
        breakPending_ = false;
      }
      out_ += '<';
      out_ += emitted;
      for (const auto& a : attributes) {
        out_ += ' ';
        out_ += a.Name;
        if (!a.HasValue) continue;
        out_ += "=\"";
        for (char c : a.Value) {
          switch (c) {
            case '"': out_ += "&quot;"; break;
            case '<': out_ += "&lt;"; break;
            case '>': out_ += "&gt;"; break;
            case '\\': out_ += "&#92;"; break;
            default: out_ += c;
          }
        }
        out_ += '"';
      }
      out_ += isVoid ? "/>" : ">";
      if (name == "br") lineHasText_ = false;
    }
    if (isVoid) return;
    if (keep && IsNest(kind)) {
      ++nest_;
      if (kind == TKind::Table) ++tables_;
    }
    ++openCount_[name];
    stack_.push_back({name, keep ? std::move(emitted) : std::string(), kind});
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

  std::string_view html_;
  std::string out_;
  std::vector<TOpen> stack_;
  std::unordered_map<std::string, int> openCount_;
  int nest_ = 0, tables_ = 0;  // kept tables, lists and quotes open; kept tables open
  bool breakPending_ = false, lineHasText_ = false;
};

}  // namespace

std::string HTMLForView(std::string_view html) { return TViewWriter().Run(html); }

}  // namespace morvandelisk::help
