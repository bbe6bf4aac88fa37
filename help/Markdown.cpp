#include "help/Markdown.h"

#include "help/ViewHTML.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <unordered_map>

namespace morvandelisk::help {

namespace {

enum Kind : std::uint8_t {
  kRoot = 0,
  kBlank = 1,
  kText = 2,
  kCharRef = 3,
  kInlineHTML = 4,
  kSup = 6,
  kLink = 7,
  kImage = 8,
  kRefLink = 9,
  kRefImage = 10,
  kBreak = 11,
  kEmphasis = 12,
  kStrike = 13,
  kHeading = 14,
  kRule = 15,
  kMark = 16,
  kParagraph = 17,
  kSetext = 18,
  kIndentedCode = 19,
  kFencedCode = 20,
  kCodeSpan = 21,
  kQuote = 22,
  kBulletList = 23,
  kOrderedList = 24,
  kItem = 25,
  kTable = 26,
  kRow = 27,
  kCell = 28,
  kHTMLBlock = 29,
};

struct TMarkDownBlock {
  std::uint8_t Kind = kRoot;
  std::string Text;
  std::int32_t Value = 0;
  std::vector<std::unique_ptr<TMarkDownBlock>> Children;

  TMarkDownBlock* Append(std::uint8_t kind, std::int32_t value, std::string text) {
    auto n = std::make_unique<TMarkDownBlock>();
    n->Kind = kind;
    n->Value = value;
    n->Text = std::move(text);
    Children.push_back(std::move(n));
    return Children.back().get();
  }
  TMarkDownBlock* Last() const { return Children.empty() ? nullptr : Children.back().get(); }
};

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Key(std::string_view label) {
  std::size_t b = 0, e = label.size();
  while (b < e && (label[b] == ' ' || label[b] == '\n')) ++b;
  while (e > b && (label[e - 1] == ' ' || label[e - 1] == '\n')) --e;
  std::string k(label.substr(b, e - b));
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return k;
}

void TrimTrailingSpaces(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Attributes of a tag: name = value pairs; a name without "=" ends them.
// `ends`, when given, remembers where the list that went on at each position
// ended, for the next tag whose list reaches the same position.
std::size_t SkipAttributes(std::string_view t, std::size_t end, std::size_t p,
                           std::unordered_map<std::size_t, std::size_t>* ends = nullptr) {
  std::vector<std::size_t> passed;
  auto done = [&](std::size_t result) {
    if (ends)
      for (std::size_t at : passed) (*ends)[at] = result;
    return result;
  };
  for (;;) {
    if (ends) {
      if (auto it = ends->find(p); it != ends->end()) return done(it->second);
      passed.push_back(p);
    }
    std::size_t q = p;
    while (q < end && t[q] == ' ') ++q;
    std::size_t nb = q;
    while (q < end && IsAlnum(t[q])) ++q;
    if (q == nb) return done(q);  // spaces before "/>" or ">" belong to the tag
    std::size_t r = q;
    while (r < end && t[r] == ' ') ++r;
    if (r >= end || t[r] != '=') return done(p);
    ++r;
    while (r < end && t[r] == ' ') ++r;
    if (r >= end) return done(p);
    if (t[r] == '"' || t[r] == '\'') {
      std::size_t close = t.substr(0, end).find(t[r], r + 1);
      if (close == std::string::npos) return done(p);
      p = close + 1;
    } else {
      std::size_t v = r;
      while (v < end && t[v] != ' ' && t[v] != '/' && t[v] != '>') ++v;
      if (v == r) return done(p);
      p = v;
    }
  }
}

// ---------------------------------------------------------------------------
// Preprocessing: tabs to 4-column stops, line ends to LF, control bytes to
// spaces, white-space-only lines emptied.

std::string Preprocess(std::string_view in) {
  std::size_t i = 0;
  if (in.size() >= 3 && static_cast<unsigned char>(in[0]) == 0xEF && static_cast<unsigned char>(in[1]) == 0xBB &&
      static_cast<unsigned char>(in[2]) == 0xBF)
    i = 3;
  std::string out;
  out.reserve(in.size());
  std::size_t lineStart = 0;
  bool hasVisible = false;
  unsigned column = 0;
  for (; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\r' || c == '\n') {
      char other = c == '\r' ? '\n' : '\r';
      if (i + 1 < in.size() && in[i + 1] == other) ++i;
      if (!hasVisible && out.size() > lineStart) out.resize(lineStart);
      out += '\n';
      lineStart = out.size();
      hasVisible = false;
      column = 0;
      continue;
    }
    if (c == '\t') {
      unsigned n = 4 - column % 4;
      out.append(n, ' ');
      column = 0;
      continue;
    }
    if (static_cast<unsigned char>(c) <= 32) {
      out += ' ';
    } else {
      out += c;
      hasVisible = true;
    }
    column = (column + 1) % 4;
  }
  return out;
}

// ---------------------------------------------------------------------------

struct Converter {
  std::map<std::string, std::string> References;
  // Fence closing searches that failed in one text: per fence character and
  // run length, the earliest start from which no closing run follows.
  using FenceMemo = std::map<std::pair<char, std::size_t>, std::size_t>;

  // ---- inline -------------------------------------------------------------

  // What the inline rules look up in one text, found once for the whole
  // text when first needed and shared by the parses of its links, emphasis
  // and superscripts, whose ranges lie inside it: looked for again at each
  // opener, a page of one long run of backticks or of deeply nested brackets
  // took time in the square of its length.
  struct TInlineIndex {
    // Matching "]" and ")" of each "[" and "(", or -1. A pair matches
    // within a range exactly when it matches in the whole text and ends
    // inside the range: whether brackets pair depends only on the text
    // between them, and no range starts right after a backslash that could
    // escape its first character.
    std::vector<std::int64_t> BracketMatch, ParenMatch;
    // At a backtick, where its run ends; elsewhere, where the next backtick
    // stands (the text's size when none does).
    std::vector<std::size_t> Ticks;
  };

  struct Inline {
    Converter& cv;
    std::string_view t;  // the whole text; positions are absolute
    std::size_t end;     // exclusive
    int depth;
    std::int64_t budget;
    TInlineIndex& index;
    std::size_t first;
    std::size_t commentFailedFrom = std::string::npos;
    // Where each attribute list that began at a position ended (the
    // position SkipAttributes returned): the lists of overlapping tags such
    // as "<a b=<a b=<a b=" are read once.
    std::unordered_map<std::size_t, std::size_t> attributesEnd;

    static bool Active(char c) { return std::strchr("\n!&*<=[\\^_`~", c) != nullptr && c != '\0'; }

    void AddText(TMarkDownBlock* parent, std::string_view s) {
      if (s.empty()) return;
      TMarkDownBlock* last = parent->Last();
      if (last && last->Kind == kText)
        last->Text.append(s);
      else
        parent->Append(kText, 0, std::string(s));
    }

    // Matching of nested pairs, with "\x" pairs skipped, for the whole text.
    void Match(char open, char close, std::vector<std::int64_t>& match) {
      match.assign(t.size(), -1);
      std::vector<std::size_t> stack;
      for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '\\' && i + 1 < t.size() && (t[i + 1] == open || t[i + 1] == close)) {
          ++i;
          continue;
        }
        if (c == open) {
          stack.push_back(i);
        } else if (c == close && !stack.empty()) {
          match[stack.back()] = static_cast<std::int64_t>(i);
          stack.pop_back();
        }
      }
    }
    std::int64_t MatchOf(std::vector<std::int64_t>& table, char open, char close, std::size_t i) {
      if (table.empty()) Match(open, close, table);
      return table[i] < static_cast<std::int64_t>(end) ? table[i] : -1;
    }

    // The end of the run of backticks at `i` within the range.
    std::size_t TickRunEnd(std::size_t i) { return std::min(Ticks()[i], end); }
    // The first backtick at or after `i` (not itself one) within the range,
    // or the range's end.
    std::size_t NextTick(std::size_t i) { return i < end ? std::min(Ticks()[i], end) : end; }
    const std::vector<std::size_t>& Ticks() {
      std::vector<std::size_t>& ticks = index.Ticks;
      if (ticks.empty() && !t.empty()) {
        ticks.resize(t.size());
        std::size_t next = t.size();  // the next backtick, or the end of the run
        for (std::size_t i = t.size(); i-- > 0;) {
          if (t[i] == '`') {
            if (i + 1 == t.size() || t[i + 1] != '`') next = i + 1;
          } else {
            next = i + 1 < t.size() && t[i + 1] == '`' ? i + 1 : next;
          }
          ticks[i] = next;
        }
      }
      return ticks;
    }

    void Parse(TMarkDownBlock* parent, std::size_t from) {
      std::size_t i = from;
      while (i < end) {
        std::size_t j = i;
        while (j < end && !Active(t[j])) ++j;
        AddText(parent, t.substr(i, j - i));
        if (j >= end) break;
        i = j;
        std::size_t next = budget > 0 ? Rule(parent, i) : 0;
        if (next == 0) {
          AddText(parent, t.substr(i, 1));
          next = i + 1;
        }
        i = next;
      }
    }

    // Child parse of [b, e) into node, one level deeper.
    void Nested(TMarkDownBlock* node, std::size_t b, std::size_t e) {
      Inline sub{cv, t, e, depth + 1, budget, index, b, std::string::npos, {}};
      sub.Parse(node, b);
      budget = sub.budget;
    }

    // Returns the position after what the rule consumed, or 0 when the
    // active character is text.
    std::size_t Rule(TMarkDownBlock* parent, std::size_t i) {
      char c = t[i];
      --budget;
      switch (c) {
        case '\n':
          if (i >= first + 2 && t[i - 1] == ' ' && t[i - 2] == ' ') {
            TMarkDownBlock* last = parent->Last();
            if (last && last->Kind == kText) TrimTrailingSpaces(last->Text);
            parent->Append(kBreak, 0, {});
            return i + 1;
          }
          return 0;
        case '[': return depth < kMarkdownMaxDepth ? Link(parent, i, false) : 0;
        case '!': return (i + 1 < end && t[i + 1] == '[' && depth < kMarkdownMaxDepth) ? Link(parent, i + 1, true) : 0;
        case '&': return CharRef(parent, i);
        case '*':
        case '_':
        case '=':
        case '~': return depth < kMarkdownMaxDepth ? Emphasis(parent, i) : 0;
        case '<': return InlineHTML(parent, i);
        case '\\':
          if (i + 1 < end && std::strchr("\n!#&()*+-.:<=>[\\]^_`{|}~", t[i + 1]) && t[i + 1] != '\0') {
            AddText(parent, t.substr(i + 1, 1));
            return i + 2;
          }
          AddText(parent, "\\");
          return i + 1;
        case '^': return depth < kMarkdownMaxDepth ? Superscript(parent, i) : 0;
        case '`': return CodeSpan(parent, i);
      }
      return 0;
    }

    std::size_t Link(TMarkDownBlock* parent, std::size_t open, bool image) {
      std::int64_t close = MatchOf(index.BracketMatch, '[', ']', open);
      if (close < 0 || static_cast<std::size_t>(close) == open + 1 || static_cast<std::size_t>(close) + 1 >= end)
        return 0;
      auto lb = open + 1, le = static_cast<std::size_t>(close);
      std::size_t p = le + 1;
      if (t[p] == ' ' && p + 1 < end && (t[p + 1] == '(' || t[p + 1] == ':' || t[p + 1] == '[')) ++p;
      TMarkDownBlock* node;
      std::size_t resume;
      if (t[p] == '(') {
        std::int64_t pc = MatchOf(index.ParenMatch, '(', ')', p);
        if (pc < 0 || static_cast<std::size_t>(pc) == p + 1) return 0;
        node = parent->Append(image ? kImage : kLink, 0, std::string(t.substr(p + 1, pc - p - 1)));
        resume = static_cast<std::size_t>(pc) + 1;
      } else if (t[p] == ':') {
        std::size_t u = p + 1;
        while (u < end && t[u] == ' ') ++u;
        std::size_t ue = u;
        while (ue < end && t[ue] != '\n') ++ue;
        std::string url(t.substr(u, ue - u));
        TrimTrailingSpaces(url);
        if (url.empty()) return 0;
        cv.References[Key(t.substr(lb, le - lb))] = url;
        return ue;
      } else if (t[p] == '[') {
        std::int64_t c2 = MatchOf(index.BracketMatch, '[', ']', p);
        if (c2 < 0 || static_cast<std::size_t>(c2) == p + 1) return 0;
        node = parent->Append(image ? kRefImage : kRefLink, 0, std::string(t.substr(p + 1, c2 - p - 1)));
        resume = static_cast<std::size_t>(c2) + 1;
      } else {
        node = parent->Append(image ? kRefImage : kRefLink, 0, std::string(t.substr(lb, le - lb)));
        resume = le + 1;
      }
      Nested(node, lb, le);
      return resume;
    }

    std::size_t CharRef(TMarkDownBlock* parent, std::size_t i) {
      std::size_t p = i + 1;
      if (p < end && t[p] == '#') ++p;
      std::size_t b = p;
      while (p < end && IsAlnum(t[p])) ++p;
      if (p == b || p >= end || t[p] != ';') return 0;
      parent->Append(kCharRef, 0, std::string(t.substr(i, p + 1 - i)));
      return p + 1;
    }

    // The closer search: the next c from `from` (exclusive), passing over
    // links and code spans; npos when none.
    std::size_t FindCloser(char c, std::size_t from) {
      std::size_t p = from + 1;
      while (p < end) {
        if (--budget <= 0) return std::string::npos;
        char x = t[p];
        if (x == c) return p;
        if ((x == '[' || x == '`') && p > first && t[p - 1] == '\\') {
          ++p;
          continue;
        }
        if (x == '[') {
          std::size_t firstC = std::string::npos;
          std::size_t q = p + 1;
          while (q < end && t[q] != ']') {
            if (t[q] == c && firstC == std::string::npos) firstC = q;
            ++q;
          }
          budget -= static_cast<std::int64_t>(q - p);
          if (q >= end) return firstC;
          ++q;
          while (q < end && (t[q] == ' ' || t[q] == '\n')) ++q;
          if (q >= end) return firstC;
          if (t[q] == '(' || t[q] == '[') {
            char closeCh = t[q] == '(' ? ')' : ']';
            std::size_t r = q + 1;
            while (r < end && t[r] != closeCh) {
              if (t[r] == c && firstC == std::string::npos) firstC = r;
              ++r;
            }
            budget -= static_cast<std::int64_t>(r - q);
            if (r >= end) return firstC;
            p = r + 1;
            continue;
          }
          if (firstC != std::string::npos) return firstC;
          p = q;
          continue;
        }
        if (x == '`') {
          std::size_t q = TickRunEnd(p);
          std::size_t n = q - p;
          std::size_t firstC = std::string::npos;
          std::size_t r = q;
          for (;;) {
            while (r < end && t[r] != '`') {
              if (t[r] == c && firstC == std::string::npos) firstC = r;
              ++r;
            }
            if (r >= end) {
              budget -= static_cast<std::int64_t>(r - q);
              return firstC;
            }
            std::size_t re = TickRunEnd(r);
            if (re - r >= n) {
              budget -= static_cast<std::int64_t>(re - q);
              p = r + n;
              break;
            }
            r = re;
          }
          continue;
        }
        ++p;
      }
      return std::string::npos;
    }

    std::size_t Emphasis(TMarkDownBlock* parent, std::size_t i) {
      char c = t[i];
      if (i > first && t[i - 1] != ' ' && t[i - 1] != '>') return 0;
      std::size_t run = 0;
      while (i + run < end && t[i + run] == c) ++run;
      if (i + run >= end) return 0;
      char after = t[i + run];
      bool starUnderscore = c == '*' || c == '_';
      if (run == 1) {
        if (!starUnderscore || after == ' ') return 0;
        std::size_t s = i + 1;
        for (std::size_t p = FindCloser(c, s - 1); p != std::string::npos; p = FindCloser(c, p)) {
          if (t[p - 1] == ' ') return 0;
          if (p + 1 < end && IsAlnum(t[p + 1])) continue;
          Nested(parent->Append(kEmphasis, 1, {}), s, p);
          return p + 1;
        }
        return 0;
      }
      if (run == 2) {
        if (after == ' ') return 0;
        std::size_t s = i + 2;
        for (std::size_t p = FindCloser(c, s - 1); p != std::string::npos; p = FindCloser(c, p)) {
          if (p + 1 < end && t[p + 1] == c && t[p - 1] != ' ') {
            std::uint8_t kind = c == '=' ? kMark : c == '~' ? kStrike : kEmphasis;
            Nested(parent->Append(kind, kind == kEmphasis ? 2 : 0, {}), s, p);
            return p + 2;
          }
        }
        return 0;
      }
      if (run == 3 && starUnderscore && after != ' ') {
        std::size_t s = i + 3;
        for (std::size_t p = FindCloser(c, s - 1); p != std::string::npos; p = FindCloser(c, p)) {
          if (t[p - 1] == ' ') continue;
          std::size_t closing = 1;
          while (closing < 3 && p + closing < end && t[p + closing] == c) ++closing;
          // A shorter closing run takes that many characters of the opening
          // run; the rest of the opening run stays text.
          AddText(parent, std::string(3 - closing, c));
          Nested(parent->Append(kEmphasis, closing == 3 ? 3 : static_cast<std::int32_t>(closing), {}), s, p);
          return p + closing;
        }
        return 0;
      }
      return 0;
    }

    std::size_t TagAttributes(std::size_t p) { return SkipAttributes(t, end, p, &attributesEnd); }

    std::size_t InlineHTML(TMarkDownBlock* parent, std::size_t i) {
      std::size_t p = i + 1;
      if (t.substr(p, 3) == "!--" && p + 3 <= end) {
        if (commentFailedFrom != std::string::npos && i >= commentFailedFrom) return 0;
        // Within the range: a parse of a short range must not search the
        // rest of the text.
        std::size_t e = t.substr(0, end).find("-->", p + 3);
        if (e == std::string::npos) {
          commentFailedFrom = i;
          return 0;
        }
        parent->Append(kInlineHTML, 1, std::string(t.substr(i, e + 3 - i)));
        return e + 3;
      }
      if (p < end && t[p] == '/') {
        std::size_t q = p + 1;
        while (q < end && IsAlnum(t[q])) ++q;
        if (q == p + 1) return 0;
        while (q < end && t[q] == ' ') ++q;
        if (q >= end || t[q] != '>') return 0;
        parent->Append(kInlineHTML, 2, std::string(t.substr(i, q + 1 - i)));
        return q + 1;
      }
      std::size_t q = p;
      while (q < end && IsAlnum(t[q])) ++q;
      if (q == p) return 0;
      q = TagAttributes(q);
      if (q + 1 < end && t[q] == '/' && t[q + 1] == '>') {
        parent->Append(kInlineHTML, 1, std::string(t.substr(i, q + 2 - i)));
        return q + 2;
      }
      if (q < end && t[q] == '>') {
        parent->Append(kInlineHTML, 0, std::string(t.substr(i, q + 1 - i)));
        return q + 1;
      }
      return 0;
    }

    std::size_t Superscript(TMarkDownBlock* parent, std::size_t i) {
      std::size_t p = i + 1;
      if (p < end && t[p] == '(') {
        std::size_t q = p + 1;
        while (q < end && t[q] != ')') {
          if (t[q] == '\\') ++q;
          ++q;
        }
        budget -= static_cast<std::int64_t>(q - p);
        if (q >= end) return 0;
        Nested(parent->Append(kSup, 0, {}), p + 1, q);
        return q + 1;
      }
      std::size_t q = p;
      while (q < end && t[q] != ' ') ++q;
      if (q == p) return 0;
      Nested(parent->Append(kSup, 0, {}), p, q);
      return q;
    }

    std::size_t CodeSpan(TMarkDownBlock* parent, std::size_t i) {
      std::size_t q = TickRunEnd(i);
      std::size_t n = q - i;
      std::size_t close = NextTick(q);
      budget -= static_cast<std::int64_t>(close - q);
      if (close >= end) return 0;
      std::size_t ce = TickRunEnd(close);
      if (ce - close != n) return 0;
      std::size_t b = q, e = close;
      while (b < e && t[b] == ' ') ++b;
      while (e > b && t[e - 1] == ' ') --e;
      parent->Append(kCodeSpan, 0, std::string(t.substr(b, e - b)));
      return ce;
    }
  };

  void InlineParse(TMarkDownBlock* parent, std::string_view text, int depth) {
    // A work budget per parse keeps hostile nesting of openers linear.
    TInlineIndex index;
    Inline in{*this, text, text.size(),       depth, static_cast<std::int64_t>(text.size()) * 32 + 4096,
              index, 0,    std::string::npos, {}};
    in.Parse(parent, 0);
  }

  // ---- blocks -------------------------------------------------------------

  static std::size_t LineEnd(std::string_view t, std::size_t p) {
    std::size_t e = t.find('\n', p);
    return e == std::string_view::npos ? t.size() : e;
  }
  static std::size_t NextLine(std::string_view t, std::size_t p) {
    std::size_t e = LineEnd(t, p);
    return e < t.size() ? e + 1 : e;
  }
  static std::size_t Spaces(std::string_view t, std::size_t p) {
    std::size_t n = 0;
    while (p + n < t.size() && t[p + n] == ' ') ++n;
    return n;
  }
  static bool BlankAt(std::string_view t, std::size_t p) {
    std::size_t q = p + Spaces(t, p);
    return q >= t.size() || t[q] == '\n';
  }

  // Marker test: up to 3 spaces, a bullet or digits and ".", one space.
  // Returns the content start or npos; sets bullet and indent.
  static std::size_t ItemMarker(std::string_view t, std::size_t p, bool& bullet, std::size_t& indent) {
    std::size_t s = Spaces(t, p);
    if (s > 3) return std::string::npos;
    std::size_t q = p + s;
    if (q >= t.size()) return std::string::npos;
    std::size_t le = LineEnd(t, p);
    if (le < t.size()) {
      char u = t[q];
      if (u == '-' || u == '=') {
        std::size_t r = q;
        while (r < le && t[r] == u) ++r;
        while (r < le && t[r] == ' ') ++r;
        if (r == le) return std::string::npos;
      }
    }
    if (t[q] == '*' || t[q] == '+' || t[q] == '-') {
      bullet = true;
      ++q;
    } else if (IsDigit(t[q])) {
      while (q < t.size() && IsDigit(t[q])) ++q;
      if (q >= t.size() || t[q] != '.') return std::string::npos;
      bullet = false;
      ++q;
    } else {
      return std::string::npos;
    }
    if (q >= t.size() || t[q] != ' ') return std::string::npos;
    indent = s;
    return q + 1;
  }

  static bool RuleLine(std::string_view t, std::size_t p, std::size_t maxSpaces) {
    std::size_t s = Spaces(t, p);
    if (s > maxSpaces) return false;
    std::size_t q = p + s, le = LineEnd(t, p);
    if (q >= le) return false;
    char c = t[q];
    if (c != '*' && c != '-' && c != '_') return false;
    int n = 0;
    for (; q < le; ++q) {
      if (t[q] == c)
        ++n;
      else if (t[q] != ' ')
        return false;
    }
    return n >= 3;
  }

  // Opening fence test: returns the position after the run, or npos.
  static std::size_t FenceOpen(std::string_view t, std::size_t p, char& fc, std::size_t& count) {
    std::size_t s = Spaces(t, p);
    if (s > 3) return std::string::npos;
    std::size_t q = p + s;
    if (q >= t.size() || (t[q] != '`' && t[q] != '~')) return std::string::npos;
    fc = t[q];
    count = 0;
    std::size_t after = q;
    while (q < t.size() && (t[q] == fc || t[q] == ' ')) {
      if (t[q] == fc) {
        ++count;
        after = q + 1;
      }
      ++q;
    }
    return count >= 3 ? after : std::string::npos;
  }

  static bool AtxLine(std::string_view t, std::size_t p) {
    std::size_t n = 0;
    while (p + n < t.size() && t[p + n] == '#') ++n;
    if (n < 1 || n > 6 || p + n >= t.size() || t[p + n] != ' ') return false;
    std::size_t q = p + n;
    while (q < t.size() && t[q] == ' ') ++q;
    return q < t.size() && t[q] != '\n';
  }

  // What the HTML block rule looks for in one text, found once for the
  // whole text when first needed: tried at every line that starts with "<",
  // the rule's searches to the end of the text took time in the square of
  // the text's length (a page of lines "<div>" without their end tag).
  //
  // The closing-tag search examines one "<", resumes after the next ">",
  // and so on. Whatever "<" it starts from, it examines that one and then
  // the same "<"s as a search from the text's start: the first "<" after
  // the ">" that follows the one it started from, and from there the same
  // steps. So the "<"s of that one chain are listed once, with the tag each
  // opens or closes; for a tag name, the depth along the chain is a running
  // sum of +1 (an opening tag of that name) and -1 (a closing one), and the
  // matching end tag is where the sum first falls below its value at the
  // start.
  struct THtmlIndex {
    struct TNameSteps {
      std::vector<std::size_t> At;       // indices into Chain of the name's tags
      std::vector<int> Sum;              // depth change through each (running sum)
      std::vector<std::size_t> FallsTo;  // the first later step whose sum is lower, or At.size()
    };
    bool Built = false;
    std::vector<std::size_t> Comments;  // every "-->"
    std::vector<std::size_t> Chain;     // the "<"s examined, in order
    std::vector<std::size_t> ChainGT;   // the ">" after each, or npos
    std::map<std::string, TNameSteps> Names;
    // Where each attribute list that went on at a position ended: a value
    // runs over line ends, so the lists of lines "<a b=c" are one list.
    std::unordered_map<std::size_t, std::size_t> AttributesEnd;

    void Build(std::string_view t) {
      Built = true;
      for (std::size_t e = t.find("-->"); e != std::string_view::npos; e = t.find("-->", e + 1)) Comments.push_back(e);
      std::map<std::string, std::vector<std::pair<std::size_t, int>>> steps;
      for (std::size_t o = t.find('<'); o != std::string_view::npos;) {
        const std::size_t g = t.find('>', o + 1);
        std::string name;
        const int step = TagStep(t, o, name);
        if (step != 0) steps[name].emplace_back(Chain.size(), step);
        Chain.push_back(o);
        ChainGT.push_back(g);
        if (g == std::string_view::npos) break;
        o = t.find('<', g + 1);
      }
      for (auto& [name, list] : steps) {
        TNameSteps& n = Names[name];
        int sum = 0;
        for (const auto& [at, step] : list) {
          n.At.push_back(at);
          n.Sum.push_back(sum += step);
        }
        // The next lower running sum of each step, as brackets are matched.
        n.FallsTo.assign(n.At.size(), n.At.size());
        std::vector<std::size_t> open;
        for (std::size_t k = 0; k < n.At.size(); ++k) {
          while (!open.empty() && n.Sum[k] < n.Sum[open.back()]) {
            n.FallsTo[open.back()] = k;
            open.pop_back();
          }
          open.push_back(k);
        }
      }
    }

    // The first "-->" at or after `from`, or npos.
    std::size_t CommentEnd(std::size_t from) const {
      auto it = std::lower_bound(Comments.begin(), Comments.end(), from);
      return it == Comments.end() ? std::string_view::npos : *it;
    }
  };

  // What the "<" at `o` does to the depth of its tag's name: +1 for an
  // opening tag followed by a space or ">", -1 for a closing tag ending in
  // ">" (after spaces), else 0; `name` the name, lower-cased.
  static int TagStep(std::string_view t, std::size_t o, std::string& name) {
    if (o + 1 < t.size() && t[o + 1] == '/') {
      std::size_t nb = o + 2, ne = nb;
      while (ne < t.size() && IsAlnum(t[ne])) ++ne;
      std::size_t g = ne;
      while (g < t.size() && t[g] == ' ') ++g;
      if (ne == nb || g >= t.size() || t[g] != '>') return 0;
      name = Key(t.substr(nb, ne - nb));
      return -1;
    }
    std::size_t nb = o + 1, ne = nb;
    while (ne < t.size() && IsAlnum(t[ne])) ++ne;
    if (ne == nb || ne >= t.size() || (t[ne] != ' ' && t[ne] != '>')) return 0;
    name = Key(t.substr(nb, ne - nb));
    return 1;
  }

  // The closing tag that ends an element `name` whose start tag ends just
  // before `r`: the position after its ">", or 0 when there is none.
  static std::size_t ClosingTag(std::string_view t, std::size_t r, const std::string& name, THtmlIndex& index) {
    if (!index.Built) index.Build(t);
    const std::size_t o = t.find('<', r);
    if (o == std::string_view::npos) return 0;
    // The first "<" is examined by itself: it need not be on the chain.
    int depth = 1;
    std::string tag;
    const int step = TagStep(t, o, tag);
    if (step != 0 && tag == name) depth += step;
    const std::size_t g = t.find('>', o + 1);
    if (depth == 0) return g + 1;
    if (g == std::string_view::npos) return 0;
    // Then the chain, from its first "<" after that ">".
    const std::size_t from =
        std::size_t(std::upper_bound(index.Chain.begin(), index.Chain.end(), g) - index.Chain.begin());
    auto it = index.Names.find(name);
    if (it == index.Names.end()) return 0;
    const THtmlIndex::TNameSteps& n = it->second;
    std::size_t k = std::size_t(std::lower_bound(n.At.begin(), n.At.end(), from) - n.At.begin());
    if (k >= n.At.size()) return 0;
    // The depth after step j is depth + Sum[j] - (the sum before step k);
    // the end tag is the first step where it reaches 0. The sums move by
    // one a step, so following each sum's next fall reaches it in at most
    // three moves.
    const int target = (k == 0 ? 0 : n.Sum[k - 1]) - depth;
    std::size_t at = k;
    while (at < n.At.size() && n.Sum[at] > target) at = n.FallsTo[at];
    if (at >= n.At.size()) return 0;
    return index.ChainGT[n.At[at]] + 1;
  }

  // HTML block rule; on a match returns the end and fills kind/value/markup.
  static std::size_t HtmlBlock(std::string_view t, std::size_t p, std::string* markup, std::uint8_t* kind,
                               THtmlIndex& index) {
    std::size_t s = Spaces(t, p);
    if (s > 3) return 0;
    std::size_t lt = p + s;
    if (lt >= t.size() || t[lt] != '<') return 0;
    if (t.substr(lt, 4) == "<!--") {
      if (!index.Built) index.Build(t);
      std::size_t e = index.CommentEnd(lt + 4);
      if (e == std::string_view::npos) return 0;
      if (markup) *markup = std::string(t.substr(lt, e + 3 - lt));
      if (kind) *kind = kInlineHTML;
      return e + 3;
    }
    std::size_t q = lt + 1;
    while (q < t.size() && IsAlnum(t[q])) ++q;
    if (q == lt + 1) return 0;
    std::string name = Key(t.substr(lt + 1, q - lt - 1));
    q = SkipAttributes(t, t.size(), q, &index.AttributesEnd);
    if (q + 1 < t.size() && t[q] == '/' && t[q + 1] == '>') {
      if (markup) *markup = std::string(t.substr(lt, q + 2 - lt));
      if (kind) *kind = kInlineHTML;
      return q + 2;
    }
    if (q >= t.size() || t[q] != '>') return 0;
    const std::size_t end = ClosingTag(t, q + 1, name, index);
    if (end == 0) return 0;
    if (markup) *markup = std::string(t.substr(lt, end - lt));
    if (kind) *kind = kHTMLBlock;
    return end;
  }

  void BlockParse(TMarkDownBlock* parent, std::string_view t, int depth) {
    FenceMemo memo;
    THtmlIndex html;
    std::size_t p = 0;
    while (p < t.size()) {
      std::size_t s = Spaces(t, p);
      std::size_t q = p + s;
      if (q >= t.size() || t[q] == '\n') {
        parent->Append(kBlank, 0, {});
        p = q < t.size() ? q + 1 : q;
        continue;
      }
      if (s > 3) {
        p = IndentedCode(parent, t, p);
        continue;
      }
      std::size_t next = 0;
      char c = t[q];
      if (c == '#') {
        next = Heading(parent, t, q);
      } else if (c == '*' || c == '-' || c == '_') {
        next = Rule(parent, t, p);
        if (!next && depth < kMarkdownMaxDepth) next = List(parent, t, p, depth);
      } else if (c == '+' || IsDigit(c)) {
        if (depth < kMarkdownMaxDepth) next = List(parent, t, p, depth);
      } else if (c == '<') {
        std::string markup;
        std::uint8_t kind = 0;
        next = HtmlBlock(t, p, &markup, &kind, html);
        if (next) parent->Append(kind, 1, std::move(markup));
      } else if (c == '>') {
        if (depth < kMarkdownMaxDepth) next = Quote(parent, t, q, depth);
      } else if (c == '`' || c == '~') {
        next = Fence(parent, t, p, memo);
      } else if (c == '|') {
        next = Table(parent, t, p);
      }
      if (!next) next = Paragraph(parent, t, p, html);
      p = next;
    }
  }

  std::size_t Heading(TMarkDownBlock* parent, std::string_view t, std::size_t q) {
    std::size_t n = 0;
    while (q + n < t.size() && t[q + n] == '#') ++n;
    if (n > 6 || q + n >= t.size() || t[q + n] != ' ') return 0;
    std::size_t b = q + n;
    while (b < t.size() && t[b] == ' ') ++b;
    std::size_t le = LineEnd(t, q);
    if (b >= le) return 0;
    std::string text(t.substr(b, le - b));
    TrimTrailingSpaces(text);
    std::size_t h = text.size();
    while (h > 0 && text[h - 1] == '#') --h;
    if (h < text.size() && h > 0 && text[h - 1] == ' ') {
      text.resize(h);
      TrimTrailingSpaces(text);
    }
    InlineParse(parent->Append(kHeading, static_cast<std::int32_t>(n), {}), text, 0);
    return le;
  }

  std::size_t Rule(TMarkDownBlock* parent, std::string_view t, std::size_t p) {
    std::size_t q = p + Spaces(t, p);
    TMarkDownBlock* last = parent->Last();
    if (t[q] == '-' && last && last->Kind == kParagraph) return 0;
    if (!RuleLine(t, p, 3)) return 0;
    parent->Append(kRule, 0, {});
    return NextLine(t, p);
  }

  std::size_t Quote(TMarkDownBlock* parent, std::string_view t, std::size_t gt, int depth) {
    std::size_t b = gt + 1;
    while (b < t.size() && t[b] == ' ') ++b;
    if (b >= t.size() || t[b] == '\n') return 0;
    std::string text;
    std::size_t next = NextLine(t, b);
    text.append(t.substr(b, next - b));
    std::size_t p = next;
    while (p < t.size()) {
      std::size_t q = p + Spaces(t, p);
      if (q >= t.size() || t[q] == '\n') break;
      std::size_t n = NextLine(t, p);
      if (t[q] == '>')
        text.append(t.substr(q + 1, n - q - 1));
      else
        text.append(t.substr(p, n - p));
      p = n;
    }
    BlockParse(parent->Append(kQuote, 0, {}), text, depth + 1);
    return p;
  }

  std::size_t List(TMarkDownBlock* parent, std::string_view t, std::size_t p, int depth) {
    bool bullet = false;
    std::size_t indent = 0;
    std::size_t content = ItemMarker(t, p, bullet, indent);
    if (content == std::string::npos) return 0;
    TMarkDownBlock* list = parent->Append(bullet ? kBulletList : kOrderedList, 0, {});
    const bool listBullet = bullet;
    while (content != std::string::npos) {
      std::string text(t.substr(content, LineEnd(t, p) - content));
      TrimTrailingSpaces(text);
      std::string nested;
      bool loose = false, nestedMode = false, inFence = false;
      std::size_t I = indent;
      p = NextLine(t, p);
      std::size_t nextItem = std::string::npos;
      bool endList = false;
      while (p < t.size()) {
        bool afterBlank = false;
        std::size_t q = p;
        while (q < t.size() && BlankAt(t, q)) {
          afterBlank = true;
          q = NextLine(t, q);
          if (q >= t.size()) break;
        }
        if (q >= t.size()) break;  // blank lines at the end stay for the block parser
        std::size_t L = std::min<std::size_t>(Spaces(t, q), 4);
        char fc;
        std::size_t fcount;
        bool fence = FenceOpen(t, q, fc, fcount) != std::string::npos;
        bool markerBullet = false;
        std::size_t mIndent = 0, mContent = std::string::npos;
        if (!inFence) mContent = ItemMarker(t, q, markerBullet, mIndent);
        bool marker = mContent != std::string::npos;
        if (marker && markerBullet != listBullet) {
          endList = true;  // blank lines before it stay unconsumed
          break;
        }
        bool ownMarker = marker && !(markerBullet && RuleLine(t, q, 3));
        if (afterBlank) {
          // After a blank line: a same-level item starts the next item, an
          // indented line continues this one as a loose item, anything
          // else ends the list.
          if (ownMarker && L == I) {
            p = q;
            nextItem = mContent;
            indent = mIndent;
            break;
          }
          if (L <= I && !ownMarker) {
            endList = true;
            break;
          }
          if (!nestedMode && !ownMarker) loose = true;
        }
        if (fence) inFence = !inFence;
        if (ownMarker && !inFence && !afterBlank) {
          if (L == I) {
            p = q;
            nextItem = mContent;
            indent = mIndent;
            break;
          }
          nestedMode = true;
        } else if (ownMarker && afterBlank) {
          nestedMode = true;
        }
        std::size_t le = LineEnd(t, q);
        std::string_view line = t.substr(q, le - q);
        std::size_t lead = Spaces(t, q);
        if (nestedMode) {
          if (afterBlank) nested += '\n';
          nested += '\n';
          nested.append(line.substr(std::min(I, lead)));
          TrimTrailingSpaces(nested);
        } else {
          if (afterBlank) text += '\n';
          text += '\n';
          text.append(line.substr(std::min(L, lead)));
          TrimTrailingSpaces(text);
        }
        p = NextLine(t, q);
      }
      TMarkDownBlock* item = list->Append(kItem, 0, {});
      if (!text.empty()) {
        if (loose)
          BlockParse(item, text, depth + 1);
        else
          InlineParse(item, text, depth + 1);
      }
      if (!nested.empty()) BlockParse(item, nested, depth + 1);
      if (endList || nextItem == std::string::npos) break;
      content = nextItem;
    }
    return p;
  }

  std::size_t Fence(TMarkDownBlock* parent, std::string_view t, std::size_t p, FenceMemo& memo) {
    char fc;
    std::size_t count;
    std::size_t after = FenceOpen(t, p, fc, count);
    if (after == std::string::npos) return 0;
    std::size_t b = after;
    while (b < t.size() && t[b] == ' ') ++b;
    if (b < t.size() && t[b] == '{') {
      std::size_t close = t.substr(0, LineEnd(t, b)).find('}', b);
      if (close == std::string_view::npos) return 0;
      std::size_t x = b + 1, y = close;
      while (x < y && t[x] == ' ') ++x;
      while (y > x && t[y - 1] == ' ') --y;
      if (y > x) parent->Append(kFencedCode, 0, std::string(t.substr(x, y - x)));
      return close + 1;
    }
    auto key = std::make_pair(fc, std::min<std::size_t>(count, 64));
    for (std::size_t n = 3; n <= key.second; ++n) {
      auto it = memo.find({fc, n});
      if (it != memo.end() && p >= it->second) return 0;
    }
    std::size_t line = NextLine(t, p);
    while (line < t.size()) {
      std::size_t q = line + Spaces(t, line);
      std::size_t r = q;
      while (r < t.size() && t[r] == fc) ++r;
      if (r - q >= count) {
        parent->Append(kFencedCode, 0, std::string(t.substr(b, line - b)));
        return q + count;
      }
      line = NextLine(t, line);
    }
    auto it = memo.find(key);
    if (it == memo.end() || p < it->second) memo[key] = p;
    return 0;
  }

  std::size_t IndentedCode(TMarkDownBlock* parent, std::string_view t, std::size_t p) {
    std::string code;
    std::size_t n = NextLine(t, p);
    code.append(t.substr(p + 4, n - p - 4));
    p = n;
    while (p < t.size()) {
      if (BlankAt(t, p)) {
        std::size_t after = NextLine(t, p);
        if (after >= t.size() || BlankAt(t, after) || Spaces(t, after) < 4) {
          p = after;  // the first blank line is consumed
          break;
        }
        code += '\n';
        p = after;
        continue;
      }
      if (Spaces(t, p) < 4) break;
      n = NextLine(t, p);
      code.append(t.substr(p + 4, n - p - 4));
      p = n;
    }
    parent->Append(kIndentedCode, 0, std::move(code));
    return p;
  }

  std::size_t Table(TMarkDownBlock* parent, std::string_view t, std::size_t p) {
    std::size_t H = Spaces(t, p);
    if (H > 3) return 0;
    std::size_t le = LineEnd(t, p);
    if (le >= t.size()) return 0;
    std::size_t q = p + H;
    std::size_t bars = static_cast<std::size_t>(std::count(t.begin() + q, t.begin() + le, '|'));
    std::size_t rest = q;
    if (t[q] == '|') {
      --bars;
      rest = q + 1;
    }
    if (le - rest >= 2 && t[le - 1] == '|') --bars;
    if (bars == 0 || bars > 1000) return 0;
    std::size_t columns = bars + 1;
    // Delimiter line.
    std::size_t d = le + 1, de = LineEnd(t, d);
    if (de >= t.size()) return 0;
    std::size_t x = d;
    for (std::size_t k = 0; k < H && x < de && t[x] == ' '; ++k) ++x;
    if (x < de && t[x] == '|') ++x;
    std::vector<std::int32_t> align(columns, 0);
    for (std::size_t col = 0; col < columns; ++col) {
      while (x < de && t[x] == ' ') ++x;
      std::size_t marks = 0;
      if (x < de && t[x] == ':') {
        align[col] |= 1;
        ++x;
        ++marks;
      }
      while (x < de && t[x] == '-') {
        ++x;
        ++marks;
      }
      if (x < de && t[x] == ':') {
        align[col] |= 2;
        ++x;
        ++marks;
      }
      while (x < de && t[x] == ' ') ++x;
      if (x >= de || t[x] != '|' || marks < 3) return 0;
      ++x;
    }
    while (x < de && t[x] == ' ') ++x;
    if (x != de) return 0;
    // The columns' alignments, one digit each: a row lacking cells is padded
    // to them as it is written, within the page's output bound, so a short
    // row under a wide header costs nothing until then.
    std::string columnsAlign;
    for (std::int32_t a : align) columnsAlign += static_cast<char>('0' + a);
    TMarkDownBlock* table = parent->Append(kTable, 0, std::move(columnsAlign));
    Row(table, t.substr(rest, le - rest), align, true);
    std::size_t r = de + 1;
    while (r < t.size()) {
      std::size_t re = LineEnd(t, r);
      std::size_t y = r;
      for (std::size_t k = 0; k < H && y < re && t[y] == ' '; ++k) ++y;
      if (std::find(t.begin() + r, t.begin() + re, '|') == t.begin() + re) break;
      if (y < re && t[y] == '|') ++y;
      Row(table, t.substr(y, re - y), align, false);
      r = NextLine(t, r);
    }
    return r;
  }

  void Row(TMarkDownBlock* table, std::string_view line, const std::vector<std::int32_t>& align, bool header) {
    TMarkDownBlock* row = table->Append(kRow, header ? 4 : 0, {});
    std::size_t pos = 0;
    for (std::size_t col = 0; col < align.size() && pos <= line.size(); ++col) {
      TMarkDownBlock* cell = row->Append(kCell, align[col] | (header ? 4 : 0), {});
      std::size_t bar = line.find('|', pos);
      if (bar == std::string_view::npos) bar = line.size();
      std::size_t b = pos, e = bar;
      while (b < e && line[b] == ' ') ++b;
      while (e > b && line[e - 1] == ' ') --e;
      if (e > b) InlineParse(cell, line.substr(b, e - b), 0);
      pos = bar + 1;
    }
  }

  static bool Underline(std::string_view t, std::size_t p, int& level) {
    if (p >= t.size() || (t[p] != '=' && t[p] != '-')) return false;
    char c = t[p];
    std::size_t q = p;
    while (q < t.size() && t[q] == c) ++q;
    std::size_t r = q;
    while (r < t.size() && t[r] == ' ') ++r;
    if (r < t.size() && t[r] == '\n') {
      level = c == '=' ? 1 : 2;
      return true;
    }
    if (r >= t.size() && r > q) {
      level = c == '=' ? 1 : 2;
      return true;
    }
    return false;
  }

  std::size_t Paragraph(TMarkDownBlock* parent, std::string_view t, std::size_t p, THtmlIndex& html) {
    std::size_t start = p;
    int level = 0;
    if (Underline(t, p, level)) return NextLine(t, p);
    std::size_t end = NextLine(t, p);
    p = end;
    while (p < t.size()) {
      if (BlankAt(t, p)) {
        std::size_t after = NextLine(t, p);
        InlineParse(parent->Append(kParagraph, 0, {}), t.substr(start, end - start), 0);
        return after;
      }
      if (Underline(t, p, level)) {
        InlineParse(parent->Append(kSetext, level, {}), t.substr(start, end - start), 0);
        return NextLine(t, p);
      }
      bool b;
      std::size_t ind;
      char fc;
      std::size_t fcount;
      std::size_t s = Spaces(t, p);
      if (AtxLine(t, p) || RuleLine(t, p, 3) || (s <= 3 && p + s < t.size() && t[p + s] == '>') ||
          ItemMarker(t, p, b, ind) != std::string::npos || FenceOpen(t, p, fc, fcount) != std::string::npos ||
          (t[p] == '<' && HtmlBlock(t, p, nullptr, nullptr, html)))
        break;
      end = NextLine(t, p);
      p = end;
    }
    InlineParse(parent->Append(kParagraph, 0, {}), t.substr(start, end - start), 0);
    return end;
  }

  // ---- rendering ----------------------------------------------------------

  // What is written stops before it would pass kMarkdownContentBytes, at a
  // node, or within a text between characters; the end tags of the open
  // nodes still follow (a few bytes for each of at most some hundred), then
  // the note. So nothing written is ever more than the bound, and the time
  // spent after the stop is only that of leaving the nodes.
  static constexpr std::size_t kMarkdownContentBytes = kMaxMarkdownHTMLBytes - 16384;
  bool stopped = false;
  const std::string* columns = nullptr;  // the alignments of the table being written

  bool Put(std::string& out, std::string_view s) {
    if (stopped || out.size() + s.size() > kMarkdownContentBytes) {
      stopped = true;
      return false;
    }
    out += s;
    return true;
  }

  // EscapeHTML(text) appended as far as it fits, never within a UTF-8
  // sequence.
  bool PutEscaped(std::string& out, std::string_view text) {
    if (stopped) return false;
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      std::size_t take = 1;
      if (c >= 0xC0)
        while (take < 4 && i + take < text.size() && (static_cast<unsigned char>(text[i + take]) & 0xC0) == 0x80)
          ++take;
      std::string_view piece = text.substr(i, take);
      switch (c) {
        case '"': piece = "&quot;"; break;
        case '&': piece = "&amp;"; break;
        case '\'': piece = "&#x27;"; break;
        case '/': piece = "&#x2f;"; break;
        case '<': piece = "&lt;"; break;
        case '>': piece = "&gt;"; break;
        default: break;
      }
      if (out.size() + piece.size() > kMarkdownContentBytes) {
        stopped = true;
        return false;
      }
      out += piece;
      i += take;
    }
    return true;
  }

  void Render(const TMarkDownBlock& n, std::string& out) {
    if (stopped) return;
    auto children = [&] {
      for (const auto& c : n.Children) {
        if (stopped) break;
        Render(*c, out);
      }
    };
    auto wrap = [&](const char* open, const char* close) {
      if (!Put(out, open)) return;
      children();
      out += close;
    };
    switch (n.Kind) {
      case kRoot: children(); break;
      case kBlank: break;
      case kText: PutEscaped(out, n.Text); break;
      case kCharRef:
      case kInlineHTML:
      case kHTMLBlock: Put(out, n.Text); break;
      case kSup: wrap("<sup>", "</sup>"); break;
      case kLink:
      case kRefLink:
        // A reference's URL is written at every use: the bound holds those
        // copies too.
        if (!Put(out, "<a href=\"") || !PutEscaped(out, n.Kind == kLink ? n.Text : Lookup(n.Text)) ||
            !Put(out, "\">"))
          break;
        children();
        out += "</a>";
        break;
      case kImage:
      case kRefImage:
        if (!Put(out, "<img src=\"") || !PutEscaped(out, n.Kind == kImage ? n.Text : Lookup(n.Text)) ||
            !Put(out, "\" alt=\""))
          break;
        children();
        out += "\" />";
        break;
      case kBreak: Put(out, "<br/>"); break;
      case kEmphasis: n.Value == 1 ? wrap("<em>", "</em>") : wrap("<strong>", "</strong>"); break;
      case kStrike: wrap("<del>", "</del>"); break;
      case kHeading:
      case kSetext: {
        std::string level = std::to_string(n.Value);
        if (!Put(out, "<h" + level + ">")) break;
        children();
        out += "</h" + level + ">";
        break;
      }
      case kRule: Put(out, "<hr/>"); break;
      case kMark: wrap("<mark>", "</mark>"); break;
      case kParagraph: wrap("<p>", "</p>"); break;
      case kIndentedCode:
      case kFencedCode:
        if (Put(out, "<pre>")) {
          PutEscaped(out, n.Text);
          out += "</pre>";
        }
        break;
      case kCodeSpan:
        if (Put(out, "<code>")) {
          PutEscaped(out, n.Text);
          out += "</code>";
        }
        break;
      case kQuote: wrap("<blockquote>", "</blockquote>"); break;
      case kBulletList: wrap("<ul>", "</ul>"); break;
      case kOrderedList: wrap("<ol>", "</ol>"); break;
      case kItem: wrap("<li>", "</li>"); break;
      case kTable: {
        const std::string* outer = columns;
        columns = &n.Text;
        wrap("<table>", "</table>");
        columns = outer;
        break;
      }
      case kRow:
        if (!Put(out, "<tr>")) break;
        children();
        // The cells the row's line lacks, as empty ones.
        for (std::size_t col = n.Children.size(); columns && col < columns->size() && !stopped; ++col)
          Put(out, CellTag(((*columns)[col] - '0') | (n.Value & 4)) + CellEnd(n.Value));
        out += "</tr>";
        break;
      case kCell:
        if (!Put(out, CellTag(n.Value))) break;
        children();
        out += CellEnd(n.Value);
        break;
      default: children(); break;
    }
  }

  static std::string CellTag(int value) {
    std::string tag = (value & 4) ? "<th" : "<td";
    int a = value & 3;
    if (a == 3)
      tag += " align=\"center\"";
    else if (a == 1)
      tag += " align=\"left\"";
    else if (a == 2)
      tag += " align=\"right\"";
    return tag + ">";
  }
  static const char* CellEnd(int value) { return (value & 4) ? "</th>" : "</td>"; }

  std::string Lookup(const std::string& label) {
    auto it = References.find(Key(label));
    return it == References.end() ? std::string() : it->second;
  }
};

}  // namespace

std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#x27;"; break;
      case '/': out += "&#x2f;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string MarkdownToHTML(std::string_view source) {
  std::string text = Preprocess(source);
  Converter cv;
  TMarkDownBlock root;
  cv.BlockParse(&root, text, 0);
  std::string out;
  cv.Render(root, out);
  if (cv.stopped) out += kViewCutNoteMarkup;
  return out;
}

}  // namespace morvandelisk::help
