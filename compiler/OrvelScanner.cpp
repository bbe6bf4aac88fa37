// Scanner of Orvel source: bytes to tokens, one token at a time.
#include <charconv>
#include <cstring>

#include "compiler/OrvelFrontEnd.h"
#include "compiler/OrvelWords.h"

namespace morvandelisk::orvel {

namespace {
// The keyword of each token kind: the token's name without "tk", lower case.
constexpr const char* kKeywords[tkCOUNT] = {nullptr,
                                            nullptr,
                                            "sharedcodebegin",
                                            "sharedcodeend",
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            "asm",
                                            "end",
                                            "type",
                                            "struct",
                                            "variable",
                                            "instance",
                                            "constant",
                                            "as",
                                            "for",
                                            "down",
                                            "to",
                                            "step",
                                            "function",
                                            "procedure",
                                            "code",
                                            "if",
                                            "then",
                                            "else",
                                            "while",
                                            "do",
                                            "repeat",
                                            "until",
                                            "break",
                                            "continue",
                                            "pointer",
                                            "array",
                                            "of",
                                            "false",
                                            "true",
                                            "null",
                                            "and",
                                            "or",
                                            "xor",
                                            "not",
                                            "shl",
                                            "sar",
                                            "shr",
                                            "external",
                                            "shared",
                                            "export",
                                            "import",
                                            "exit",
                                            "arctan",
                                            "arctan2",
                                            "tan",
                                            "sin",
                                            "cos",
                                            "sqrt",
                                            "sqr",
                                            "sizeof",
                                            "exp",
                                            "ln",
                                            "frac",
                                            "abs",
                                            "trunc",
                                            "round",
                                            "ceil",
                                            "floor",
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            "mod",
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr};

// The scanner's keywords are exactly the reserved words of the language's
// word list, which the editors colour by.
constexpr bool KeywordsAreTheReservedWords() {
  // Two tallies are compared: the reserved entries of kOrvelWords and the non-null entries of
  // kKeywords. Each keyword must also be found by OrvelWordIndex and be marked reserved, or the
  // check fails at once.
  int reserved = 0;
  for (const TOrvelWord& w : kOrvelWords) reserved += w.Reserved ? 1 : 0;
  int keywords = 0;
  for (const char* k : kKeywords) {
    if (!k) continue;
    ++keywords;
    const int w = OrvelWordIndex(k);
    if (w < 0 || !kOrvelWords[w].Reserved) return false;
  }
  return keywords == reserved;
}
// The check runs at compile time, so an edit to either table that breaks their agreement stops the
// build instead of surfacing as a lexing difference.
static_assert(KeywordsAreTheReservedWords(), "the keyword table and compiler/OrvelWords.h disagree");

// These classes are ASCII only. Bytes of 128 and above are never letters, digits or word
// characters, so NextToken rejects them outside strings and comments.
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(unsigned char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
bool IsHexDigit(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Subtracting 32 maps only 'a'..'z' onto 'A'..'Z' (for example 'q' 113 becomes 'Q' 81); every
// other byte passes through unchanged.
char ToUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c); }
}  // namespace

// The bounds check lets callers pass any kind. Kinds with no keyword, and values at or above
// tkCOUNT, give nullptr.
const char* TOrvelFrontEnd::KeywordText(TTokenKind kind) { return kind < tkCOUNT ? kKeywords[kind] : nullptr; }

// Builds one trie node per letter, folding case with | 0x20 (for example 'T' 0x54 becomes 't'
// 0x74) so the child index is 0..25. The walk stops at the first non-letter, so "arctan2" would
// land on the node for "arctan".
void TOrvelFrontEnd::AddKeyword(TTokenKind kind, const char* text) {
  TKeywordTrieNode* node = KeywordRoot.get();
  for (const char* p = text; *p; ++p) {
    if (!IsLetter(static_cast<unsigned char>(*p))) break;  // "arctan2" ends on its letters
    const int index = (*p | 0x20) - 'a';
    if (!node->Children[index]) {
      node->Children[index] = std::make_unique<TKeywordTrieNode>();
      // HasChildren is set the first time a node gains any child and is never cleared here.
      node->HasChildren = true;
    }
    node = node->Children[index].get();
  }
  // Skipping the token for "arctan2" keeps it from overwriting the tkARCTAN2 slot's shared node
  // with "arctan". kKeywords lists "arctan" first, so that node keeps the arctan kind.
  // LookupKeyword matches arctan2 by a separate check.
  if (std::strcmp(text, "arctan2") != 0) node->Token = kind;
}

// Each build starts from a fresh root, discarding any earlier trie. Every kind with a non-null
// kKeywords entry is inserted in table order.
void TOrvelFrontEnd::BuildKeywordIndex() {
  KeywordRoot = std::make_unique<TKeywordTrieNode>();
  for (int k = 0; k < tkCOUNT; ++k) {
    if (kKeywords[k]) AddKeyword(static_cast<TTokenKind>(k), kKeywords[k]);
  }
}

// After this, KeywordRoot is null. LookupKeyword then returns tkNONE for every word except
// arctan2, which it checks without the trie.
void TOrvelFrontEnd::FreeKeywordIndex() { KeywordRoot.reset(); }

TTokenKind TOrvelFrontEnd::LookupKeyword(const std::string& text, std::int32_t start, std::int32_t last) const {
  // start and last are 1-based byte indexes; the word runs from start to last.
  const std::int32_t length = last - start + 1;
  // Only a seven-byte word can be arctan2. It is compared case-insensitively before the trie walk,
  // because the trie cannot hold the digit. For example "ArcTan2" folds to "arctan2" and gives
  // tkARCTAN2.
  if (length == 7) {
    static const char kArcTan2[] = "arctan2";
    bool same = true;
    for (int i = 0; i < 7 && same; ++i) {
      unsigned char c = static_cast<unsigned char>(text[static_cast<std::size_t>(start - 1 + i)]);
      // Only letters are folded; the '2' is compared as it stands.
      if (IsLetter(c)) c |= 0x20;
      same = c == static_cast<unsigned char>(kArcTan2[i]);
    }
    if (same) return tkARCTAN2;
  }
  const TKeywordTrieNode* node = KeywordRoot.get();
  std::int32_t depth = 0;
  // depth counts the letters matched so far. The walk stops at a missing child, a non-letter, or
  // the end of the word.
  while (node && depth < length) {
    const unsigned char c = static_cast<unsigned char>(text[static_cast<std::size_t>(start - 1 + depth)]);
    if (!IsLetter(c)) break;
    const TKeywordTrieNode* child = node->Children[(c | 0x20) - 'a'].get();
    if (!child) break;
    node = child;
    ++depth;
  }
  // A word is a keyword only if every byte was matched by a trie edge. For example "end_x" has
  // length 5 but stops at '_' with depth 3, so it gives tkNONE and becomes an identifier.
  if (!node || depth != length) return tkNONE;
  return node->Token;
}

void TOrvelFrontEnd::RaiseSyntaxError(const std::string& message, bool inSharedCode, std::int32_t line,
                                      std::int32_t /*column*/) {
  throw EOrvelSyntaxError(message + (inSharedCode ? " at shared code line " : " at line ") + std::to_string(line));
}

// Reports at the start of the current token, using the position that NextToken saved before
// scanning it.
void TOrvelFrontEnd::ErrorAtToken(const std::string& message) const {
  RaiseSyntaxError(message, Scan.TokenInSharedCode, Scan.TokenLine, Scan.TokenColumn);
}

// Reports at the scanner's live position, which inside a string or number is past the token's
// start.
void TOrvelFrontEnd::ErrorAtScanner(const std::string& message) const {
  RaiseSyntaxError(message, Scan.InSharedCode, Scan.Line, Scan.Column);
}

// Resets all scanner state and keeps only a pointer to source, so the string must outlive the
// scan. Positions are 1-based, so a BOM-free text starts at position 1.
void TOrvelFrontEnd::StartScanner(const std::string& source) {
  Scan = TScanner{};
  Scan.Source = &source;
  Scan.TextLength = static_cast<std::int32_t>(source.size());
  Scan.Position = 1;
  // A leading UTF-8 byte order mark (EF BB BF) is skipped by starting at position 4.
  if (source.size() >= 3 && static_cast<unsigned char>(source[0]) == 0xEF &&
      static_cast<unsigned char>(source[1]) == 0xBB && static_cast<unsigned char>(source[2]) == 0xBF) {
    Scan.Position = 4;
  }
  Scan.TokenPosition = Scan.Position;
  // tkEOF stands until the first NextToken call.
  Scan.TokenKind = tkEOF;
}

namespace {
// Byte at a 1-based position, 0 past the end.
inline unsigned char At(const std::string& s, std::int32_t length, std::int32_t pos) {
  // Returning 0 past the end makes lookahead such as pos + 1 or pos + 2 harmless. A real zero byte
  // reads the same, so callers that must tell them apart also test the position.
  return pos >= 1 && pos <= length ? static_cast<unsigned char>(s[static_cast<std::size_t>(pos - 1)]) : 0;
}
}  // namespace

// Takes the rest of the line as raw text into Name and consumes the line end. The line count rises
// even when the text ends instead, and Column restarts at 0.
void TOrvelFrontEnd::ScanAsmLine() {
  const std::string& s = *Scan.Source;
  std::string text;
  while (Scan.Position <= Scan.TextLength) {
    const unsigned char c = At(s, Scan.TextLength, Scan.Position);
    // A zero byte is left unconsumed, so the next NextToken sees it and returns tkEOF.
    if (c == 0) break;
    if (c == 13 || c == 10) {
      const unsigned char n = At(s, Scan.TextLength, Scan.Position + 1);
      // A CR LF or LF CR pair counts as one line end and takes two bytes; a lone CR or LF, or LF
      // LF, takes one byte each.
      Scan.Position += (n == (c == 13 ? 10 : 13)) ? 2 : 1;
      break;
    }
    text.push_back(static_cast<char>(c));
    ++Scan.Position;
  }
  ++Scan.Line;
  Scan.Column = 0;
  Scan.Name = std::move(text);
  Scan.TokenKind = tkASM;
}

// Entered with Position on the opening quote. Plain bytes are copied, escapes are decoded, and the
// closing quote ends the token. The raw bytes in between, including line breaks, are kept in
// StringValue.
void TOrvelFrontEnd::ScanString() {
  const std::string& s = *Scan.Source;
  const std::int32_t n = Scan.TextLength;
  std::string value;
  ++Scan.Position;  // opening quote
  ++Scan.Column;
  for (;;) {
    unsigned char c = At(s, n, Scan.Position);
    // ErrorAtScanner throws, so the loop never reads past the end.
    if (Scan.Position > n || c == 0) ErrorAtScanner("Unterminated string");
    ++Scan.Position;
    ++Scan.Column;
    if (c == '"') break;
    if (c != '\\') {
      value.push_back(static_cast<char>(c));
      continue;
    }
    c = At(s, n, Scan.Position);
    // This check also keeps strchr below from matching the table's terminating zero when c is 0.
    if (Scan.Position > n || c == 0) ErrorAtScanner("Unterminated string");
    // The two tables are index-aligned: 'n' is index 7 of kSimple, so it maps to kSimpleValue[7],
    // which is 10. Likewise 'a' at index 4 maps to 7.
    static const char kSimple[] = "\"'?\\abtnvfr";
    static const unsigned char kSimpleValue[] = {34, 39, 63, 92, 7, 8, 9, 10, 11, 12, 13};
    if (const char* p = std::strchr(kSimple, c)) {
      value.push_back(static_cast<char>(kSimpleValue[p - kSimple]));
      ++Scan.Position;
      ++Scan.Column;
    } else if (c >= '0' && c <= '7') {
      std::uint64_t v = 0;
      while (Scan.Position <= n && At(s, n, Scan.Position) >= '0' && At(s, n, Scan.Position) <= '7') {
        v = v * 8 + (At(s, n, Scan.Position) - '0');
        ++Scan.Position;
        ++Scan.Column;
      }
      value.push_back(static_cast<char>(v & 0xFF));
    } else if (c == 'x') {
      const unsigned char h1 = At(s, n, Scan.Position + 1);
      const unsigned char h2 = At(s, n, Scan.Position + 2);
      if (!IsHexDigit(h1) || !IsHexDigit(h2)) ErrorAtScanner("Unrecognized string escape sequence");
      value.push_back(static_cast<char>(HexDigitValue(h1) * 16 + HexDigitValue(h2)));
      Scan.Position += 3;
      Scan.Column += 3;
    } else {
      ErrorAtScanner("Unrecognized string escape sequence");
    }
  }
  Scan.StringValue = std::move(value);
  Scan.TokenKind = tkSTRING;
}

// Reads an integer, or a real with an optional fraction, exponent and f/d suffix, and sets
// IntValue or FloatValue with the kind. Digits accumulate in an unsigned 64-bit value that wraps
// on overflow.
void TOrvelFrontEnd::ScanNumber() {
  const std::string& s = *Scan.Source;
  const std::int32_t n = Scan.TextLength;
  const std::int32_t start = Scan.Position;
  auto advance = [&] {
    ++Scan.Position;
    ++Scan.Column;
  };
  const unsigned char first = At(s, n, Scan.Position);
  const unsigned char prefix = At(s, n, Scan.Position + 1);
  // Only lower-case x, o and b are prefixes. "0X1" reads as 0 followed by the identifier X1.
  if (first == '0' && (prefix == 'x' || prefix == 'o' || prefix == 'b')) {
    const unsigned base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : 2;
    advance();
    advance();
    std::uint64_t v = 0;
    int digits = 0;
    for (;;) {
      const unsigned char c = At(s, n, Scan.Position);
      unsigned d;
      if (base == 16 && IsHexDigit(c)) {
        d = static_cast<unsigned>(HexDigitValue(c));
      } else if (base == 8 && c >= '0' && c <= '7') {
        d = c - '0';
      } else if (base == 2 && (c == '0' || c == '1')) {
        d = c - '0';
      } else {
        break;
      }
      v = v * base + d;
      ++digits;
      advance();
    }
    // A bare prefix such as "0x" is rejected. Digits outside the base end the literal: "0b102"
    // gives 2 and leaves '2' for the next token.
    if (digits == 0) ErrorAtScanner("Invalid number literal");
    Scan.IntValue = static_cast<std::int64_t>(v);
    Scan.TokenKind = tkINT;
    return;
  }
  std::uint64_t v = 0;
  while (IsDigit(At(s, n, Scan.Position))) {
    v = v * 10 + (At(s, n, Scan.Position) - '0');
    advance();
  }
  bool isReal = false;
  bool mayHaveExponent = true;
  // A dot makes the literal real even when it is not consumed. A following dot, a letter other
  // than e/E, a high byte, a zero byte or the end leaves the dot in place: "1..5" gives the double
  // 1 and then dot tokens. "1.e5" is accepted.
  if (At(s, n, Scan.Position) == '.' && Scan.Position <= n) {
    isReal = true;
    const unsigned char after = At(s, n, Scan.Position + 1);
    const bool stop = Scan.Position + 1 > n || after == 0 || after == '.' || after >= 128 ||
                      (IsLetter(after) && after != 'e' && after != 'E');
    if (stop) {
      mayHaveExponent = false;
    } else {
      advance();
      while (IsDigit(At(s, n, Scan.Position))) advance();
    }
  }
  // An exponent needs at least one digit after an optional sign, so "2e" and "2e+" raise an error.
  if (mayHaveExponent && (At(s, n, Scan.Position) == 'e' || At(s, n, Scan.Position) == 'E')) {
    isReal = true;
    advance();
    if (At(s, n, Scan.Position) == '+' || At(s, n, Scan.Position) == '-') advance();
    if (!IsDigit(At(s, n, Scan.Position))) ErrorAtScanner("Invalid number literal");
    while (IsDigit(At(s, n, Scan.Position))) advance();
  }
  // Integers return here with no suffix check, so "5f" is the integer 5 followed by the identifier
  // F.
  if (!isReal) {
    Scan.IntValue = static_cast<std::int64_t>(v);
    Scan.TokenKind = tkINT;
    return;
  }
  // from_chars parses the literal's exact bytes, from the saved start to the current position,
  // without the suffix.
  const char* begin = s.data() + (start - 1);
  const char* end = s.data() + (Scan.Position - 1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: an overflowing exponent gives infinity, an
    // underflowing one zero.
    const char* e = begin;
    while (e < end && *e != 'e' && *e != 'E') ++e;
    // from_chars leaves value unset on a range error, so the sign after 'e' decides: "1e400" gives
    // infinity and "1e-400" gives 0.0.
    value = (e + 1 < end && e[1] == '-') ? 0.0 : __builtin_inf();
  } else if (ec != std::errc() || ptr == begin) {
    // If parsing fails otherwise, the integer part read above is used.
    value = static_cast<double>(v);
  }
  Scan.FloatValue = value;
  const unsigned char suffix = At(s, n, Scan.Position);
  // An f/F suffix gives tkFLOAT. A d/D suffix, or none, gives tkDOUBLE; the suffix byte is
  // consumed either way.
  if (suffix == 'f' || suffix == 'F') {
    advance();
    Scan.TokenKind = tkFLOAT;
  } else {
    if (suffix == 'd' || suffix == 'D') advance();
    Scan.TokenKind = tkDOUBLE;
  }
}

// Skips blanks and comments and scans one token. The token's start line, column and position are
// recorded on each pass, so they describe the token itself and not what was skipped. Past the end
// it yields tkEOF.
void TOrvelFrontEnd::NextToken() {
  const std::string& s = *Scan.Source;
  const std::int32_t n = Scan.TextLength;
  Scan.TokenKind = tkEOF;
  auto lineEnd = [&](unsigned char c) {
    const unsigned char next = At(s, n, Scan.Position + 1);
    Scan.Position += (next == (c == 13 ? 10 : 13)) ? 2 : 1;
    ++Scan.Line;
    Scan.Column = 0;
  };
  auto blockComment = [&](const char* close) {
    const std::size_t closeLength = std::strlen(close);
    while (Scan.Position <= n) {
      const unsigned char c = At(s, n, Scan.Position);
      if (c == 0) {
        Scan.Position = n + 1;
        return;
      }
      if (c == 13 || c == 10) {
        lineEnd(c);
        continue;
      }
      if (c == static_cast<unsigned char>(close[0]) &&
          (closeLength == 1 || At(s, n, Scan.Position + 1) == static_cast<unsigned char>(close[1]))) {
        Scan.Position += static_cast<std::int32_t>(closeLength);
        Scan.Column += static_cast<std::int32_t>(closeLength);
        return;
      }
      ++Scan.Position;
      ++Scan.Column;
    }
  };
  // A line comment swallows its line end and is reported as tkNEWLINE, so the parser still sees
  // the line break. The line count rises even when the text ends first.
  auto lineComment = [&] {
    while (Scan.Position <= n) {
      const unsigned char c = At(s, n, Scan.Position);
      if (c == 0) {
        Scan.Position = n + 1;
        break;
      }
      if (c == 13 || c == 10) {
        const unsigned char next = At(s, n, Scan.Position + 1);
        Scan.Position += (next == (c == 13 ? 10 : 13)) ? 2 : 1;
        break;
      }
      ++Scan.Position;
    }
    ++Scan.Line;
    Scan.Column = 0;
    Scan.TokenKind = tkNEWLINE;
  };
  while (Scan.Position <= n) {
    Scan.TokenInSharedCode = Scan.InSharedCode;
    Scan.TokenLine = Scan.Line;
    Scan.TokenColumn = Scan.Column;
    Scan.TokenPosition = Scan.Position;
    const unsigned char c = At(s, n, Scan.Position);
    if (c == 0) {
      // A zero byte ends the text for good.
      Scan.Position = n + 1;
      // A zero byte ends the text for good, because Position is set past the end.
      Scan.TokenKind = tkEOF;
      return;
    }
    if (c == 13 || c == 10) {
      lineEnd(c);
      Scan.TokenKind = tkNEWLINE;
      return;
    }
    // Spaces, tabs and other control bytes below 33 are skipped, except CR and LF, which were
    // handled above.
    if (c <= 32) {
      ++Scan.Position;
      ++Scan.Column;
      continue;
    }
    const unsigned char next = At(s, n, Scan.Position + 1);
    auto single = [&](TTokenKind kind, int length = 1) {
      Scan.Position += length;
      Scan.Column += length;
      Scan.TokenKind = kind;
    };
    switch (c) {
      case '#':
      case '\'':
      // '#', '\'' and ';' all start line comments.
      case ';': lineComment(); return;
      case '/':
        if (next == '/') {
          lineComment();
          return;
        }
        if (next == '*') {
          Scan.Position += 2;
          Scan.Column += 2;
          blockComment("*/");
          // Block comments produce no token; the loop goes on to the next one.
          continue;
        }
        single(tkDIV);
        return;
      case '{':
        ++Scan.Position;
        ++Scan.Column;
        blockComment("}");
        continue;
      case '!':
        ++Scan.Position;
        // Position moves past '!' before the rest of the line is taken as assembler text, with the
        // Column left as it was.
        ScanAsmLine();
        return;
      case '"': ScanString(); return;
      case '(': single(tkLPAR); return;
      case ')': single(tkRPAR); return;
      case '[': single(tkLBRA); return;
      case ']': single(tkRBRA); return;
      // "**" is tkPOWER and takes two bytes; a single '*' is tkMUL.
      case '*': next == '*' ? single(tkPOWER, 2) : single(tkMUL); return;
      case '%': single(tkMOD); return;
      case '@': single(tkAT); return;
      case '^': single(tkFROM); return;
      case '?': single(tkQUESTION); return;
      case '+': single(tkPLUS); return;
      case '-': single(tkMINUS); return;
      case ':': single(tkCOLON); return;
      case '.': single(tkDOT); return;
      case ',': single(tkCOMMA); return;
      case '=': single(tkEQ); return;
      case '<':
        // "<=" gives tkLTEQ and "<>" gives tkNEQ; otherwise the token is tkLT.
        if (next == '=')
          single(tkLTEQ, 2);
        else if (next == '>')
          single(tkNEQ, 2);
        else
          single(tkLT);
        return;
      case '>': next == '=' ? single(tkGTEQ, 2) : single(tkGT); return;
      default: break;
    }
    if (IsDigit(c)) {
      ScanNumber();
      return;
    }
    if (IsLetter(c)) {
      // A word is a letter followed by letters, digits and underscores. It is looked up
      // case-insensitively, so "WHILE" and "while" give the same kind.
      std::int32_t last = Scan.Position;
      while (last + 1 <= n && IsWordChar(At(s, n, last + 1))) ++last;
      const TTokenKind keyword = LookupKeyword(s, Scan.Position, last);
      const std::int32_t length = last - Scan.Position + 1;
      if (keyword != tkNONE) {
        Scan.Position += length;
        Scan.Column += length;
        if (keyword == tkTRUE || keyword == tkFALSE) {
          Scan.TokenKind = tkBOOL;
          // Booleans become tkBOOL with IntValue -1 for true and 0 for false.
          Scan.IntValue = keyword == tkTRUE ? -1 : 0;
        } else if (keyword == tkASM) {
          const unsigned char sep = At(s, n, Scan.Position);
          // After "asm", one separator byte is dropped unless it ends the line or the text. "asm
          // mov a" therefore yields Name "mov a".
          if (Scan.Position <= n && sep != 13 && sep != 10 && sep != 0) ++Scan.Position;
          ScanAsmLine();
        } else {
          Scan.TokenKind = keyword;
        }
        return;
      }
      std::string name;
      name.reserve(static_cast<std::size_t>(length));
      // Identifiers are stored upper-cased, so "myVar_1" becomes "MYVAR_1" and names compare
      // case-insensitively.
      for (std::int32_t i = Scan.Position; i <= last; ++i) name.push_back(ToUpper(At(s, n, i)));
      Scan.Name = std::move(name);
      Scan.Position += length;
      Scan.Column += length;
      Scan.TokenKind = tkIDENT;
      return;
    }
    // Any other byte, including bytes of 128 and above, throws here.
    ErrorAtScanner("Invalid token");
  }
}

}  // namespace morvandelisk::orvel
