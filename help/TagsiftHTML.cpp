#include <algorithm>
#include <cstring>
#include <memory>

#include "help/Tagsift.h"

namespace morvandelisk::help {

THTMLNode::~THTMLNode() {
  for (THTMLNode* c : Children) delete c;
}

namespace {

const char kCRLF[] = "\r\n";
// Room for an item number's indent ("2147483647. ").
const char kSpaces[] = "                ";

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}
bool Below(char c) { return static_cast<unsigned char>(c) < '!'; }

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

bool OneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && Below(s[b])) ++b;
  while (e > b && Below(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

const THTMLTagParameter* FindParameter(const THTMLNode& n, const char* name) {
  for (const auto& p : n.Parameters)
    if (p.Name == name) return &p;
  return nullptr;
}

// ---------------------------------------------------------------------------

struct Parser {
  std::string_view doc;
  std::uint8_t charset;
  std::vector<THTMLNode*> stack;
  std::string pending;

  void Flush() {
    bool blank = std::all_of(pending.begin(), pending.end(), Below);
    if (!blank) {
      auto* t = new THTMLNode;
      t->NodeType = THTMLNodeType::ntTEXT;
      t->Text = DecodeText(pending, charset);
      stack.back()->Children.push_back(t);
    }
    pending.clear();
  }

  std::size_t Tag(std::size_t i) {  // i: after "<"
    bool closing = false;
    if (i < doc.size() && doc[i] == '/') {
      closing = true;
      ++i;
    }
    std::size_t b = i;
    while (i < doc.size() && IsNameChar(doc[i])) ++i;
    std::string name = Upper(std::string(doc.substr(b, i - b)));
    std::vector<THTMLTagParameter> params;
    bool selfClosing = false;
    while (i < doc.size() && doc[i] != '>') {
      char c = doc[i];
      if (IsNameChar(c)) {
        std::size_t nb = i;
        while (i < doc.size() && IsNameChar(doc[i])) ++i;
        THTMLTagParameter p{Upper(std::string(doc.substr(nb, i - nb))), {}};
        std::size_t k = i;
        while (k < doc.size() && Below(doc[k])) ++k;
        if (k < doc.size() && doc[k] == '=') {
          ++k;
          while (k < doc.size() && Below(doc[k])) ++k;
          i = k;
          if (i < doc.size() && (doc[i] == '"' || doc[i] == '\'')) {
            char q = doc[i++];
            while (i < doc.size() && doc[i] != q) {
              if (doc[i] == '\\' && i + 1 < doc.size()) {
                char e = doc[i + 1];
                switch (e) {
                  case 'b':
                  case 'B': p.Value += '\b'; break;
                  case 'n':
                  case 'N': p.Value += '\n'; break;
                  case 'r':
                  case 'R': p.Value += '\r'; break;
                  case 't':
                  case 'T': p.Value += '\t'; break;
                  case '"':
                  case '\'': p.Value += e; break;
                  default:
                    p.Value += '\\';
                    p.Value += e;
                    break;
                }
                i += 2;
              } else {
                p.Value += doc[i++];
              }
            }
            if (i < doc.size()) ++i;
          } else {
            while (i < doc.size() && !Below(doc[i]) && doc[i] != '>') p.Value += doc[i++];
          }
        }
        params.push_back(std::move(p));
      } else {
        if (c == '/') selfClosing = true;
        ++i;
      }
    }
    if (i < doc.size()) ++i;  // ">"

    if (closing) {
      for (std::size_t d = stack.size() - 1; d >= 1; --d) {
        if (stack[d]->Name == name) {
          stack.resize(d);
          break;
        }
      }
      return i;
    }
    const char* const* parents = nullptr;
    static const char* const li[] = {"OL", "UL", "DIR", "MENU", nullptr};
    static const char* const frame[] = {"FRAMESET", nullptr};
    static const char* const html[] = {"HTML", nullptr};
    static const char* const tr[] = {"TABLE", nullptr};
    static const char* const td[] = {"TR", nullptr};
    static const char* const dd[] = {"DL", nullptr};
    if (name == "LI")
      parents = li;
    else if (name == "FRAME")
      parents = frame;
    else if (OneOf(name, {"FRAMESET", "HEAD", "BODY"}))
      parents = html;
    else if (name == "TR")
      parents = tr;
    else if (OneOf(name, {"TD", "TH"}))
      parents = td;
    else if (OneOf(name, {"DD", "DT"}))
      parents = dd;
    if (parents) {
      for (std::size_t d = stack.size() - 1; d >= 1; --d) {
        bool match = false;
        for (const char* const* p = parents; *p; ++p) match = match || stack[d]->Name == *p;
        if (match) {
          stack.resize(d + 1);
          break;
        }
      }
    }
    auto* node = new THTMLNode;
    node->NodeType = THTMLNodeType::ntTAG;
    node->Name = name;
    node->Parameters = std::move(params);
    stack.back()->Children.push_back(node);
    bool isVoid = OneOf(name, {"BR", "HR", "IMG", "IFRAME", "FRAME", "META", "LINK"});
    if (!isVoid && !selfClosing && stack.size() <= kMaxOpenNodes) stack.push_back(node);
    return i;
  }

  void Run() {
    std::size_t i = 0;
    while (i < doc.size()) {
      if (doc[i] != '<') {
        std::size_t next = doc.find('<', i);
        if (next == std::string_view::npos) next = doc.size();
        pending.append(doc.substr(i, next - i));
        i = next;
        continue;
      }
      Flush();
      if (doc.substr(i, 4) == "<!--") {
        std::size_t e = doc.find("-->", i + 4);
        i = e == std::string_view::npos ? doc.size() : e + 3;
      } else if (i + 1 < doc.size() && std::strchr("!%&?", doc[i + 1])) {
        std::size_t e = doc.find('>', i + 1);
        i = e == std::string_view::npos ? doc.size() : e + 1;
      } else {
        i = Tag(i + 1);
      }
    }
    Flush();
  }
};

// ---------------------------------------------------------------------------

// Every element writes its text at the end of the one text, so a word is
// written once however deep it stands. A list's item and a block lay out
// their own text where it stands, once it is written: the lines cut at each
// CRLF, each given its prefix and a CRLF, each moved once.
struct Renderer {
  std::uint8_t charset = kCharsetUTF8;
  int depth = 0, indents = 0;
  std::size_t work = 0;  // bytes written, moved or passed over so far
  std::size_t maxWork = kMaxTextWork;
  bool stopped = false;
  bool cut = false;  // text the view shows was left out past the work bound

  // Whether `bytes` more may be spent; past the bound nothing more is.
  bool Spend(std::size_t bytes) {
    if (stopped || bytes > maxWork - work) {
      stopped = true;
      return false;
    }
    work += bytes;
    return true;
  }
  bool Put(std::string& out, std::string_view text) {
    if (!Spend(text.size())) return false;
    out += text;
    return true;
  }
  // Whether a list or block may indent its lines.
  bool Indents() const { return indents < kMaxTextIndents && !stopped; }

  static bool BreaksLine(const std::string& t) {
    return OneOf(t, {"BR", "HR", "P",   "DIV",  "LI", "DT",  "DD",   "TR",         "TD", "TH",    "TABLE",
                     "UL", "OL", "DIR", "MENU", "DL", "PRE", "CODE", "BLOCKQUOTE", "Q",  "CENTER"}) ||
           (t.size() == 2 && t[0] == 'H' && t[1] >= '1' && t[1] <= '9');
  }

  // The text of an element too deep for marks and indents: its words, and a
  // line break before each element that starts a line.
  void Flat(const THTMLNode& n, std::string& out) {
    if (n.NodeType == THTMLNodeType::ntTEXT) return Text(n, out);
    if (OneOf(n.Name, {"SCRIPT", "STYLE", "LINK", "HEAD", "META"})) return;
    if (BreaksLine(n.Name)) Put(out, kCRLF);
    for (const THTMLNode* c : n.Children) Flat(*c, out);
  }

  void Text(const THTMLNode& n, std::string& out) {
    if (!Put(out, n.Text)) cut = true;
  }

  // Whether the element holds text the view shows (that of a script, a
  // style or the head shows nowhere).
  static bool ShowsText(const THTMLNode& n) {
    if (n.NodeType == THTMLNodeType::ntTEXT) return true;
    if (OneOf(n.Name, {"SCRIPT", "STYLE", "LINK", "HEAD", "META"})) return false;
    return std::any_of(n.Children.begin(), n.Children.end(), [](const THTMLNode* c) { return ShowsText(*c); });
  }

  // The head shows no text; only its META elements take effect.
  void Head(const THTMLNode& n) {
    for (const THTMLNode* c : n.Children) {
      if (c->NodeType != THTMLNodeType::ntTAG) continue;
      if (c->Name == "META") {
        Meta(*c);
      } else {
        Head(*c);
      }
    }
  }

  void Meta(const THTMLNode& n) {
    const auto* eq = FindParameter(n, "HTTP-EQUIV");
    if (eq && Upper(Trim(eq->Value)) == "CONTENT-TYPE") {
      if (const auto* content = FindParameter(n, "CONTENT")) charset = CharsetFromName(content->Value);
    }
  }

  void Children(const THTMLNode& n, std::string& out) {
    for (const THTMLNode* c : n.Children) Render(*c, out);
  }

  // How the lines of a list's item or a block begin.
  struct TLinePrefix {
    std::string_view First, Rest;  // of the first line, of the others
    bool Centred = false;          // instead: the spaces that centre the line in 80 columns
    std::size_t Of(std::size_t line, std::size_t length) const {
      if (Centred) return length < 80 ? (80 - length) / 2 : 0;
      return line == 0 ? First.size() : Rest.size();
    }
    void Write(char* to, std::size_t line, std::size_t size) const {
      if (Centred) {
        std::memset(to, ' ', size);
      } else if (size > 0) {
        std::memcpy(to, (line == 0 ? First : Rest).data(), size);
      }
    }
  };

  // Lays out what was written of `out` from `start` on: characters below
  // "!" before it dropped, then cut at each CRLF into lines (a text without
  // CRLF is one line, even empty, but for a centred block; a remainder after
  // the last CRLF a line when it is not empty), each written as its prefix,
  // the line and CRLF. Paid before it is done, for the bytes passed over and
  // written; past the bound the text stays as it stands. The lines move
  // where they stand, each once: a line's move grows with the prefixes
  // before it, so those that move back come first, placed first to last,
  // and the others last to first.
  void Lines(std::string& out, std::size_t start, const TLinePrefix& prefix, bool emptyHasNoLine = false) {
    const std::size_t oldSize = out.size();
    std::size_t from = start;
    while (from < oldSize && Below(out[from])) ++from;
    // The lines are what lies between the CRLFs of [from, textEnd).
    const bool endsInCRLF = oldSize - from >= 2 && out.compare(oldSize - 2, 2, kCRLF) == 0;
    const std::size_t textEnd = endsInCRLF ? oldSize - 2 : oldSize;
    const bool none = emptyHasNoLine && from == oldSize;  // no line at all
    if (prefix.First.empty() && prefix.Rest.empty() && !prefix.Centred) {
      // Without prefixes the lines stay as they are: what comes before them
      // goes, and the last is given its CRLF.
      const std::size_t moved = from > start ? oldSize - from : 0;
      if (!Spend((from - start) + moved + (endsInCRLF || none ? 0 : 2))) return;
      out.erase(start, from - start);
      if (!endsInCRLF && !none) out += kCRLF;
      return;
    }
    auto lineEnd = [&](std::size_t begin) { return std::min(out.find(kCRLF, begin), textEnd); };
    std::size_t count = 0, size = 0;
    if (!none) {
      for (std::size_t begin = from;; ++count) {
        const std::size_t end = lineEnd(begin);
        size += prefix.Of(count, end - begin) + (end - begin) + 2;
        if (end == textEnd) break;
        begin = end + 2;
      }
      ++count;
    }
    if (!Spend((from - start) + size)) return;
    if (start + size > oldSize) out.resize(start + size);
    char* base = out.data();
    auto place = [&](std::size_t k, std::size_t begin, std::size_t length, std::size_t to, std::size_t pre) {
      std::memmove(base + to, base + begin, length);
      std::memcpy(base + to + length, kCRLF, 2);
      prefix.Write(base + to - pre, k, pre);
    };
    std::size_t k = 0, begin = from, newAt = start;
    for (; k < count; ++k) {
      const std::size_t end = lineEnd(begin), pre = prefix.Of(k, end - begin);
      if (newAt + pre > begin) break;
      place(k, begin, end - begin, newAt + pre, pre);
      newAt += pre + (end - begin) + 2;
      begin = end + 2;
    }
    std::size_t end = textEnd, newEnd = start + size;
    for (std::size_t j = count; j > k;) {
      --j;
      const std::size_t lineBegin = j == k ? begin : out.rfind(kCRLF, end - 2) + 2;
      const std::size_t length = end - lineBegin, pre = prefix.Of(j, length);
      newEnd -= length + 2;
      place(j, lineBegin, length, newEnd, pre);
      newEnd -= pre;
      end = lineBegin - 2;
    }
    out.resize(start + size);
  }

  void List(const THTMLNode& n, std::string& out) {
    Put(out, kCRLF);
    const bool indent = Indents();
    ++indents;
    int count = 0;
    for (const THTMLNode* c : n.Children) {
      std::string number;  // an ordered item's "12. "
      TLinePrefix prefix;
      if (c->NodeType == THTMLNodeType::ntTAG && n.Name != "DL" && c->Name == "LI") {
        if (n.Name == "OL") {
          number = std::to_string(++count) + ". ";
          prefix = {number, std::string_view(kSpaces).substr(0, number.size())};
        } else {
          prefix = {n.Name == "UL" ? "- " : "* ", "  "};
        }
      } else if (c->NodeType == THTMLNodeType::ntTAG && n.Name == "DL" && c->Name == "DT") {
        prefix = {"= ", "  "};
      } else if (c->NodeType == THTMLNodeType::ntTAG && n.Name == "DL" && c->Name == "DD") {
        prefix = {"    ", "    "};
      } else {
        Render(*c, out);
        continue;
      }
      if (!indent) prefix = {};
      const std::size_t start = out.size();
      Render(*c, out);
      if (!stopped) Lines(out, start, prefix);
    }
    --indents;
    Put(out, kCRLF);
  }

  void Block(const THTMLNode& n, std::string& out) {
    Put(out, kCRLF);
    const bool indent = Indents();
    if (n.Name == "BLOCKQUOTE" || n.Name == "Q") {
      if (const auto* cite = FindParameter(n, "CITE")) {
        Put(out, cite->Value);
        Put(out, " wrote:");
        Put(out, kCRLF);
      }
    }
    const std::size_t start = out.size();
    ++indents;
    Children(n, out);
    --indents;
    const bool centre = n.Name == "CENTER";
    const std::string_view mark = !indent || centre ? "" : n.Name == "PRE" ? "    " : n.Name == "CODE" ? "  " : ">";
    if (!stopped) Lines(out, start, {mark, mark, centre && indent}, centre);
    Put(out, kCRLF);
  }

  // A table gives its cells' text, row by row and cell by cell, each cell
  // on lines of its own, and what stands between them (a caption, text
  // after a row's cells) on lines of its own where it stands: the order the
  // view shows them in. Drawn as a grid, every line padded to the widest of
  // its table, a reference manual's tables (one column of signatures, a
  // page of member rows) came to 4 to 6 times their text, which used up the
  // page's work and the archive's text before the page's later words; and a
  // cell of several lines beside another was read across both.
  void Table(const THTMLNode& n, std::string& out) {
    bool cells = false;
    auto between = [&](const THTMLNode& c) {
      const std::size_t mark = out.size();
      Put(out, kCRLF);
      Render(c, out);
      if (out.size() == mark + 2) out.resize(mark);
    };
    for (const THTMLNode* c : n.Children) {
      if (c->NodeType != THTMLNodeType::ntTAG || c->Name != "TR") {
        between(*c);
        continue;
      }
      for (const THTMLNode* cell : c->Children) {
        if (cell->NodeType != THTMLNodeType::ntTAG || (cell->Name != "TD" && cell->Name != "TH")) {
          between(*cell);
          continue;
        }
        Put(out, kCRLF);
        Render(*cell, out);
        cells = true;
      }
    }
    if (cells) Put(out, kCRLF);
  }

  void Render(const THTMLNode& n, std::string& out) {
    if (stopped) {
      // Each element past the bound is looked through once, until one shows.
      if (!cut) cut = ShowsText(n);
      return;
    }
    if (n.NodeType == THTMLNodeType::ntTAG && depth >= kMaxTextDepth) return Flat(n, out);
    ++depth;
    Node(n, out);
    --depth;
  }

  // An element's text between two marks.
  void Marked(const THTMLNode& n, std::string_view open, std::string_view close, std::string& out) {
    Put(out, open);
    Children(n, out);
    Put(out, close);
  }

  void Node(const THTMLNode& n, std::string& out) {
    if (n.NodeType == THTMLNodeType::ntTEXT) return Text(n, out);
    if (n.NodeType == THTMLNodeType::ntROOT) return Children(n, out);
    const std::string& t = n.Name;
    if (t == "META") return Meta(n);
    if (t == "HEAD") return Head(n);
    if (OneOf(t, {"SCRIPT", "STYLE", "LINK"})) return;
    if (t == "BR") return void(Put(out, kCRLF));
    if (t == "HR") return void(Put(out, "\r\n---------------------------------------\r\n"));
    if (t == "B" || t == "EM") return Marked(n, "*", "*", out);
    if (t == "STRONG") return Marked(n, "!", "!", out);
    if (t == "SAMP") return Marked(n, "\"", "\"", out);
    if (t == "U") return Marked(n, "_", "_", out);
    if (t == "I") return Marked(n, "\\", "/", out);
    if (t.size() == 2 && t[0] == 'H' && t[1] >= '1' && t[1] <= '9') {
      const std::string_view dashes = std::string_view("---------").substr(0, static_cast<std::size_t>(t[1] - '0'));
      Put(out, kCRLF);
      Put(out, dashes);
      Marked(n, " ", " ", out);
      Put(out, dashes);
      return void(Put(out, kCRLF));
    }
    if (t == "P" || t == "DIV") return Marked(n, kCRLF, kCRLF, out);
    if (t == "A") {
      Put(out, "{Link< ");
      if (const auto* href = FindParameter(n, "HREF")) Put(out, DecodeText(href->Value, charset));
      return Marked(n, " >[", "]}", out);
    }
    if (t == "ABBR" || t == "ACRONYM") {
      Children(n, out);
      if (const auto* title = FindParameter(n, "TITLE")) {
        Put(out, "(");
        Put(out, DecodeText(title->Value, charset));
        Put(out, ")");
      }
      return;
    }
    if (OneOf(t, {"OL", "UL", "DIR", "MENU", "DL"})) return List(n, out);
    if (OneOf(t, {"BLOCKQUOTE", "Q", "CENTER", "PRE", "CODE"})) return Block(n, out);
    if (t == "TABLE") return Table(n, out);
    Children(n, out);
  }
};

}  // namespace

THTML::THTML(std::string_view text, std::uint8_t charset) {
  std::string converted;
  if (charset == kCharsetUCS2 || charset == kCharsetUCS4) {
    converted = ConvertCharset(text, charset, kCharsetUTF8);
    text = converted;
    charset = kCharsetUTF8;
  }
  Root.NodeType = THTMLNodeType::ntROOT;
  sourceBytes_ = text.size();
  Parser p{text, charset, {&Root}, {}};
  p.Run();
}

std::string THTML::GetText(bool* cut) const {
  Renderer r;
  r.maxWork = std::min(kMaxTextWork, kTextWorkPerSourceByte * sourceBytes_ + kTextWorkSlack);
  std::string text;
  r.Render(Root, text);
  if (cut) *cut = r.cut || text.size() > kMaxTextBytes;
  CutBetweenCharacters(text, kMaxTextBytes);
  return text;
}

}  // namespace morvandelisk::help
