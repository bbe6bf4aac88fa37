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

std::string TrimLeft(const std::string& s) {
  std::size_t b = 0;
  while (b < s.size() && Below(s[b])) ++b;
  return s.substr(b);
}

// Cuts at each CRLF; the part after the last CRLF is the remainder. A text
// without CRLF is one line and no remainder.
void SplitLines(const std::string& text, std::vector<std::string>& lines, std::string& remainder) {
  lines.clear();
  remainder.clear();
  std::size_t start = 0;
  for (;;) {
    std::size_t p = text.find(kCRLF, start);
    if (p == std::string::npos) break;
    lines.push_back(text.substr(start, p - start));
    start = p + 2;
  }
  if (lines.empty()) {
    lines.push_back(text);
    return;
  }
  remainder = text.substr(start);
}

std::size_t LineCount(const std::string& text) {
  std::size_t n = 1;
  for (std::size_t p = text.find(kCRLF); p != std::string::npos; p = text.find(kCRLF, p + 2)) ++n;
  return n;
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

struct Renderer {
  std::uint8_t charset = kCharsetUTF8;
  int depth = 0, indents = 0;
  std::size_t work = 0;  // bytes written over all levels so far
  std::size_t maxWork = kMaxTextWork;
  bool stopped = false;

  void Spend(std::size_t bytes) {
    work += bytes;
    if (work > maxWork) stopped = true;
  }
  // Whether a list or block may indent its lines.
  bool Indents() const { return indents < kMaxTextIndents && !stopped; }

  static bool BreaksLine(const std::string& t) {
    return OneOf(t, {"BR", "HR", "P", "DIV", "LI", "DT", "DD", "TR", "TD", "TH", "TABLE", "UL", "OL", "DIR", "MENU",
                     "DL", "PRE", "CODE", "BLOCKQUOTE", "Q", "CENTER"}) ||
           (t.size() == 2 && t[0] == 'H' && t[1] >= '1' && t[1] <= '9');
  }

  // The text of an element too deep for marks and indents: its words, and a
  // line break before each element that starts a line.
  void Flat(const THTMLNode& n, std::string& out) {
    if (n.NodeType == THTMLNodeType::ntTEXT) {
      out += n.Text;
      return;
    }
    if (OneOf(n.Name, {"SCRIPT", "STYLE", "LINK", "HEAD", "META"})) return;
    if (BreaksLine(n.Name)) out += kCRLF;
    for (const THTMLNode* c : n.Children) Flat(*c, out);
  }

  std::string Children(const THTMLNode& n) {
    std::string out;
    for (const THTMLNode* c : n.Children) out += Render(*c);
    return out;
  }

  std::string List(const THTMLNode& n) {
    std::string out = kCRLF;
    const bool indent = Indents();
    ++indents;
    int number = 0;
    std::vector<std::string> lines;
    std::string rest;
    for (const THTMLNode* c : n.Children) {
      std::string first, cont;
      if (c->NodeType == THTMLNodeType::ntTAG && n.Name != "DL" && c->Name == "LI") {
        if (n.Name == "OL") {
          first = std::to_string(++number) + ". ";
          cont = std::string(first.size(), ' ');
        } else if (n.Name == "UL") {
          first = "- ";
          cont = "  ";
        } else {
          first = "* ";
          cont = "  ";
        }
      } else if (c->NodeType == THTMLNodeType::ntTAG && n.Name == "DL" && c->Name == "DT") {
        first = "= ";
        cont = "  ";
      } else if (c->NodeType == THTMLNodeType::ntTAG && n.Name == "DL" && c->Name == "DD") {
        first = cont = "    ";
      } else {
        out += Render(*c);
        continue;
      }
      if (!indent) first = cont = "";
      std::string item = Render(*c);
      // A string of each line, paid before the lines are made: past the work
      // bound the text as it stands, not split again at this level or above.
      if (!stopped) Spend(64 * LineCount(item));
      if (stopped) {
        out += item + kCRLF;
        continue;
      }
      SplitLines(TrimLeft(item), lines, rest);
      for (std::size_t k = 0; k < lines.size(); ++k) out += (k ? cont : first) + lines[k] + kCRLF;
      if (!rest.empty()) out += cont + rest + kCRLF;
    }
    --indents;
    return out + kCRLF;
  }

  std::string Block(const THTMLNode& n) {
    std::string out = kCRLF;
    const bool indent = Indents();
    ++indents;
    std::string text = TrimLeft(Children(n));
    --indents;
    if (!stopped) Spend(64 * LineCount(text));
    if (stopped) return out + text + kCRLF;
    std::vector<std::string> lines;
    std::string rest;
    SplitLines(text, lines, rest);
    if (n.Name == "CENTER") {
      if (text.empty()) return out + kCRLF;
      if (!rest.empty()) lines.push_back(rest);
      for (const auto& l : lines) {
        int pad = indent ? (80 - static_cast<int>(l.size())) / 2 : 0;
        out += std::string(pad > 0 ? pad : 0, ' ') + l + kCRLF;
      }
      return out + kCRLF;
    }
    std::string prefix = !indent ? "" : n.Name == "PRE" ? "    " : n.Name == "CODE" ? "  " : ">";
    if (n.Name == "BLOCKQUOTE" || n.Name == "Q") {
      if (const auto* cite = FindParameter(n, "CITE")) out += cite->Value + " wrote:" + kCRLF;
    }
    if (!rest.empty()) lines.push_back(rest);
    for (const auto& l : lines) out += prefix + l + kCRLF;
    return out + kCRLF;
  }

  struct TCell {
    std::string Text;
    std::uint8_t Align = 0;
  };

  static std::vector<std::string> CellLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string rest;
    if (text.empty()) return lines;
    SplitLines(text, lines, rest);
    if (!rest.empty()) lines.push_back(rest);
    return lines;
  }

  std::string Table(const THTMLNode& n) {
    std::vector<std::vector<TCell>> rows;
    std::string extra;
    for (const THTMLNode* c : n.Children) {
      if (c->NodeType != THTMLNodeType::ntTAG || c->Name != "TR") {
        extra += Render(*c);
        continue;
      }
      rows.emplace_back();
      for (const THTMLNode* cell : c->Children) {
        if (cell->NodeType != THTMLNodeType::ntTAG || (cell->Name != "TD" && cell->Name != "TH")) {
          extra += Render(*cell);
          continue;
        }
        TCell t{Render(*cell), 0};
        for (const auto& p : cell->Parameters) {
          if (p.Name != "ALIGN") continue;
          std::string a = Upper(Trim(p.Value));
          if (a == "LEFT")
            t.Align = 0;
          else if (a == "CENTER")
            t.Align = 1;
          else if (a == "RIGHT")
            t.Align = 2;
        }
        rows.back().push_back(std::move(t));
      }
    }
    std::size_t columns = 0, textSize = extra.size();
    for (const auto& r : rows) {
      columns = std::max(columns, r.size());
      for (const auto& c : r) textSize += c.Text.size();
    }
    if (columns == 0) return extra;

    std::vector<std::vector<std::vector<std::string>>> lines(rows.size());
    std::vector<std::size_t> widths(columns, 0), heights(rows.size(), 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        lines[r].push_back(CellLines(rows[r][c].Text));
        heights[r] = std::max(heights[r], lines[r][c].size());
        for (const auto& l : lines[r][c]) widths[c] = std::max(widths[c], l.size());
      }
    }
    for (std::size_t c = 0; c + 1 < columns; ++c) widths[c] += 1;
    std::size_t total = 2;
    for (std::size_t w : widths) total += w;
    std::size_t height = 2 + (rows.empty() ? 0 : rows.size() - 1);
    for (std::size_t h : heights) height += h;
    // One wide cell and one tall row can multiply the input: such a table is
    // given as its cells' text.
    const double grid = static_cast<double>(total + 2) * static_cast<double>(height);
    if (grid > 16.0 * static_cast<double>(textSize) + 65536.0 || stopped ||
        grid > static_cast<double>(maxWork - std::min(work, maxWork))) {
      std::string out;
      for (const auto& r : rows)
        for (const auto& c : r) out += c.Text + kCRLF;
      return out + extra;
    }
    std::string border = "+" + std::string(total - 2, '-') + "+" + kCRLF;
    std::string divider = "|" + std::string(total - 2, '-') + "|" + kCRLF;
    std::string out = border;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (r) out += divider;
      std::vector<std::string> rl(heights[r], "|" + std::string(total - 2, ' ') + "|");
      std::size_t x = 2;
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        std::size_t width = widths[c];
        std::size_t textWidth = width - (c + 1 < columns ? 1 : 0);
        for (std::size_t k = 0; k < lines[r][c].size(); ++k) {
          const std::string& l = lines[r][c][k];
          std::size_t len = l.size();
          std::size_t pos = x;
          if (rows[r][c].Align == 2) {
            pos = x + textWidth >= len ? x + textWidth - len : x;
          } else if (rows[r][c].Align == 1) {
            pos = x + (textWidth >= len ? (textWidth - len + 1) / 2 : 0);
            if (pos + len > total) pos = total > len ? std::max(x, total - len) : x;
          }
          if (pos >= total) continue;
          std::size_t room = total - pos;  // stops before the closing "|"
          rl[k].replace(pos - 1, std::min(len, room), l.substr(0, std::min(len, room)));
        }
        if (c + 1 < columns)
          for (auto& line : rl) line[x + width - 2] = '|';
        x += width;
      }
      for (const auto& line : rl) out += line + kCRLF;
    }
    return out + border + extra;
  }

  std::string Render(const THTMLNode& n) {
    if (stopped) return {};
    std::string out;
    if (n.NodeType == THTMLNodeType::ntTAG && depth >= kMaxTextDepth) {
      Flat(n, out);
    } else {
      ++depth;
      out = Node(n);
      --depth;
    }
    Spend(out.size());
    return out;
  }

  std::string Node(const THTMLNode& n) {
    if (n.NodeType == THTMLNodeType::ntTEXT) return n.Text;
    if (n.NodeType == THTMLNodeType::ntROOT) return Children(n);
    const std::string& t = n.Name;
    if (t == "META") {
      const auto* eq = FindParameter(n, "HTTP-EQUIV");
      if (eq && Upper(Trim(eq->Value)) == "CONTENT-TYPE") {
        if (const auto* content = FindParameter(n, "CONTENT")) charset = CharsetFromName(content->Value);
      }
      return {};
    }
    if (t == "HEAD") {
      Children(n);
      return {};
    }
    if (OneOf(t, {"SCRIPT", "STYLE", "LINK"})) return {};
    if (t == "BR") return kCRLF;
    if (t == "HR") return std::string(kCRLF) + std::string(39, '-') + kCRLF;
    // GCC 12 (-O3) reads the inlined "literal" + string below as a copy of 2^63
    // overlapping bytes (-Wrestrict); the two buffers are distinct strings.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    if (t == "B" || t == "EM") return "*" + Children(n) + "*";
#pragma GCC diagnostic pop
    if (t == "STRONG") return "!" + Children(n) + "!";
    if (t == "SAMP") return "\"" + Children(n) + "\"";
    if (t == "U") return "_" + Children(n) + "_";
    if (t == "I") return "\\" + Children(n) + "/";
    if (t.size() == 2 && t[0] == 'H' && t[1] >= '1' && t[1] <= '9') {
      std::string dashes(static_cast<std::size_t>(t[1] - '0'), '-');
      return kCRLF + dashes + " " + Children(n) + " " + dashes + kCRLF;
    }
    if (t == "P" || t == "DIV") return kCRLF + Children(n) + kCRLF;
    if (t == "A") {
      const auto* href = FindParameter(n, "HREF");
      return "{Link< " + (href ? DecodeText(href->Value, charset) : std::string()) + " >[" + Children(n) + "]}";
    }
    if (t == "ABBR" || t == "ACRONYM") {
      std::string out = Children(n);
      if (const auto* title = FindParameter(n, "TITLE")) out += "(" + DecodeText(title->Value, charset) + ")";
      return out;
    }
    if (OneOf(t, {"OL", "UL", "DIR", "MENU", "DL"})) return List(n);
    if (OneOf(t, {"BLOCKQUOTE", "Q", "CENTER", "PRE", "CODE"})) return Block(n);
    if (t == "TABLE") return Table(n);
    return Children(n);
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

std::string THTML::GetText() const {
  Renderer r;
  r.maxWork = std::min(kMaxTextWork, kTextWorkPerSourceByte * sourceBytes_ + kTextWorkSlack);
  std::string text = r.Render(Root);
  CutBetweenCharacters(text, kMaxTextBytes);
  return text;
}

}  // namespace morvandelisk::help
