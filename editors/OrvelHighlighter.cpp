/*
 * Colours Orvel source one line at a time and records where folds open and close. SetLine takes a
 * line and scans its first token; Next yields each token after it, and GetTokenAttribute maps the
 * current token kind, or the assembler range, to a display attribute. Range is not reset between
 * lines, so a block comment, a backslash-continued directive or a directive comment left open
 * carries into the next line, and the order in which lines are fed decides what each line starts
 * in. Words are classified through TOrvelStringHashMap, an open-addressing table that the
 * constructor fills once with each word's index in the sorted KeywordList.
 */
#include "editors/OrvelHighlighter.h"

#include "compiler/OrvelWords.h"

#include <algorithm>
#include <bit>
#include <span>

namespace morvandelisk {

// ---------------------------------------------------------------------------
// TOrvelStringHashMap

namespace {
constexpr std::uint32_t kHashMulA = 0x5052ACDBu;
constexpr std::uint32_t kHashMulB = 0x57559429u;

// Reads four bytes as a little-endian 32-bit word whatever the host's byte order, so a key hashes
// the same on every host.
std::uint32_t Word32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
}  // namespace

TOrvelStringHashMap::TOrvelStringHashMap() { ResetTables(); }

// The key's bytes go through in 8-byte blocks, then one 4-byte block, then a tail. Each block is
// multiplied into 64 bits and its two halves are xored crosswise into h0 and h1, and a final mix
// follows. The key "do", for example, is 4 bytes: the 8-byte loop is skipped, and only the 4-byte
// block and the final mix run.
std::uint32_t TOrvelStringHashMap::Hash(std::u16string_view key) {
  // The key's bytes, little-endian UTF-16; keywords are short, longer keys
  // take the heap.
  unsigned char local[128];
  std::vector<unsigned char> heap;
  unsigned char* raw = local;
  // A key longer than 64 units does not fit the 128-byte stack buffer and is laid out on the heap
  // instead.
  if (key.size() * 2 > sizeof local) {
    heap.resize(key.size() * 2);
    raw = heap.data();
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    raw[2 * i] = static_cast<unsigned char>(key[i] & 0xFF);
    raw[2 * i + 1] = static_cast<unsigned char>(key[i] >> 8);
  }
  const std::span<const unsigned char> bytes(raw, key.size() * 2);
  const std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
  std::uint32_t h0 = n;
  std::uint32_t h1 = n + 0x5052ACDCu;
  const unsigned char* p = bytes.data();
  std::uint32_t left = n;
  while (left >= 8) {
    std::uint64_t a = std::uint64_t(kHashMulA) * Word32(p);
    h0 ^= std::uint32_t(a);
    h1 ^= std::uint32_t(a >> 32);
    std::uint64_t b = std::uint64_t(kHashMulB) * Word32(p + 4);
    h1 ^= std::uint32_t(b);
    h0 ^= std::uint32_t(b >> 32);
    p += 8;
    left -= 8;
  }
  if (left >= 4) {
    std::uint64_t a = std::uint64_t(kHashMulA) * Word32(p);
    h0 ^= std::uint32_t(a);
    h1 ^= std::uint32_t(a >> 32);
    p += 4;
    left -= 4;
  }
  // The byte count is twice the unit count, so after the 8- and 4-byte blocks only an empty or a
  // two-byte tail remains here.
  if (left >= 1) {
    std::uint32_t v = 0;
    if (left >= 2) {
      v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
      p += 2;
      left -= 2;
    }
    if (left >= 1) v += std::uint32_t(p[0]) << 16;
    std::uint64_t b = std::uint64_t(kHashMulB) * v;
    h1 ^= std::uint32_t(b);
    h0 ^= std::uint32_t(b >> 32);
  }
  const std::uint32_t t = (h1 + kHashMulA) ^ h0;
  std::uint64_t c = std::uint64_t(kHashMulA) * t;
  h0 ^= std::uint32_t(c);
  h1 ^= std::uint32_t(c >> 32);
  const std::uint32_t hash = h0 ^ h1;
  // Zero is never returned: a hash of zero becomes all ones.
  return hash == 0 ? 0xFFFFFFFFu : hash;
}

void TOrvelStringHashMap::ResetTables() {
  // The table has 2^(LogSize+1) cells. Add keeps Size at most 2^LogSize, so at least half the
  // cells stay empty and a probe always ends.
  const std::size_t cells = std::size_t(1) << (LogSize + 1);
  Entities.assign(cells, {});
  // -1 marks both an empty cell and an entity slot with no cell.
  EntityToCell.assign(cells, -1);
  CellToEntity.assign(cells, -1);
  Size = 0;
  Count = 0;
}

void TOrvelStringHashMap::Clear() {
  // LogSize 1 gives the smallest table, four cells.
  LogSize = 1;
  ResetTables();
}

std::int32_t TOrvelStringHashMap::Find(std::u16string_view key) const {
  const std::uint32_t hash = Hash(key);
  // The mask wraps indices into the table, and the step is odd, so in a power-of-two table the
  // probe visits every cell before it repeats.
  const std::uint32_t mask = (std::uint32_t(1) << (LogSize + 1)) - 1;
  const std::uint32_t step = (2 * hash + 1) & mask;
  // The first probe takes the hash's top LogSize bits and so lands in the table's lower half;
  // LogSize 2 with hash 0xC0000000 starts at cell 3.
  std::uint32_t cell = LogSize == 0 ? 0 : hash >> (32 - LogSize);
  while (CellToEntity[cell] != -1 && Entities[CellToEntity[cell]].Key != key) cell = (cell + step) & mask;
  // The result is either the cell that holds key or the empty cell where it would go; callers tell
  // these apart through CellToEntity.
  return static_cast<std::int32_t>(cell);
}

void TOrvelStringHashMap::Grow() {
  // The old tables are moved out so that ResetTables can build empty ones at the new size.
  TOrvelStringHashMapEntities oldEntities = std::move(Entities);
  TOrvelStringHashMapEntityIndices oldToCell = std::move(EntityToCell);
  TOrvelStringHashMapEntityIndices oldToEntity = std::move(CellToEntity);
  // LogSize becomes the bit width of Size, so 2^LogSize exceeds Size: Size 4 gives LogSize 3, 2^3
  // = 8 > 4, and a 16-cell table.
  LogSize = std::max(1, static_cast<std::int32_t>(std::bit_width(static_cast<std::uint32_t>(Size))));
  ResetTables();
  // ResetTables has zeroed Size and Count, so the re-adds below count afresh. Only entities whose
  // cell still points back to them are carried over.
  for (std::size_t i = 0; i < oldEntities.size(); ++i) {
    const std::int32_t cell = oldToCell[i];
    if (cell >= 0 && cell < static_cast<std::int32_t>(oldToEntity.size()) &&
        oldToEntity[cell] == static_cast<std::int32_t>(i))
      Add(oldEntities[i].Key, oldEntities[i].Value);
  }
}

TOrvelStringHashMap::TOrvelStringHashMapEntity* TOrvelStringHashMap::Add(const std::u16string& key,
                                                                         std::int64_t value) {
  while ((std::int64_t(1) << LogSize) <= Size) Grow();
  const std::int32_t cell = Find(key);
  std::int32_t entity = CellToEntity[cell];
  // A new key takes the next entity slot; a key already present keeps its slot and has only its
  // value overwritten below.
  if (entity == -1) {
    entity = Count++;
    // There are as many entity slots as cells; once Count reaches that number, the key is not
    // stored and null is returned.
    if (entity >= (std::int32_t(1) << (LogSize + 1))) return nullptr;
    CellToEntity[cell] = entity;
    EntityToCell[entity] = cell;
    ++Size;
  }
  Entities[entity].Key = key;
  Entities[entity].Value = value;
  return &Entities[entity];
}

std::int64_t TOrvelStringHashMap::Get(std::u16string_view key) const {
  // A missing key finds an empty cell and yields -1.
  const std::int32_t entity = CellToEntity[Find(key)];
  return entity == -1 ? -1 : Entities[entity].Value;
}

// ---------------------------------------------------------------------------
// TSynOrvelSyn

namespace {
// Bytes 1 to 32 are blanks, except LF and CR, which end a line, and zero, which OtherProc takes.
bool IsSpaceChar(unsigned char c) { return (c >= 1 && c <= 9) || c == 11 || c == 12 || (c >= 14 && c <= 32); }
bool IsOtherChar(unsigned char c) {
  // These characters begin no other token; from 0x7E up, every byte runs together with them into
  // one unknown token.
  return c == '"' || c == '$' || c == '%' || c == '?' || c == '@' || c == '`' || c == '|' || c >= 0x7E;
}
bool IsLineBreak(unsigned char c) { return c == 10 || c == 13; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Each byte becomes one UTF-16 unit without any UTF-8 decoding, which matches the UTF-16 form only
// for ASCII text.
std::u16string Widen(std::string_view s) {
  std::u16string w(s.size(), u'\0');
  for (std::size_t i = 0; i < s.size(); ++i) w[i] = static_cast<unsigned char>(s[i]);
  return w;
}
}  // namespace

bool TSynOrvelSyn::IsIdentChar(unsigned char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || c >= 128;
}

TSynOrvelSyn::TSynOrvelSyn() {
  // Each listed word becomes a (text, kind) pair. The pairs are sorted, and the map stores each
  // text's index in the sorted list, so IdentKind finds a kind with one lookup. A text listed
  // twice keeps its later sorted index, because Add overwrites the value.
  for (const orvel::TOrvelWord& w : orvel::kOrvelWords) {
    const std::uint8_t kind = w.Class == orvel::TOrvelWordClass::Keyword ? tkKey
                              : w.Class == orvel::TOrvelWordClass::Type  ? tkType
                              : w.Class == orvel::TOrvelWordClass::Asm   ? tkAsm
                                                                         : tkFunction;
    KeywordList.emplace_back(std::string(w.Text), kind);
  }
  std::sort(KeywordList.begin(), KeywordList.end());
  for (std::size_t i = 0; i < KeywordList.size(); ++i) Keywords.Add(Widen(KeywordList[i].first), std::int64_t(i));

  // A negative fg means the attribute has no foreground colour of its own.
  auto set = [this](TAttributeIndex i, const char* name, bool bold, bool italic, int fg) {
    Attributes[i].Name = name;
    Attributes[i].Bold = bold;
    Attributes[i].Italic = italic;
    Attributes[i].HasForeground = fg >= 0;
    Attributes[i].Foreground = fg >= 0 ? std::uint32_t(fg) : 0;
  };
  set(atComment, "Comment", false, true, 0x808080);
  set(atIdentifier, "Identifier", false, false, 0x000000);
  set(atReserved, "Reserved word", true, false, 0x800000);
  set(atNumber, "Number", false, false, 0x000080);
  set(atSpace, "Space", false, false, -1);
  set(atString, "String", false, false, -1);
  set(atSymbol, "Symbol", false, false, -1);
  set(atSecondReserved, "Second reserved word", false, false, -1);
  set(atAssembler, "Assembler", false, false, 0x008000);
  set(atFunction, "Function", false, false, -1);
  set(atDirective, "Directive", true, true, 0x808080);
}

// Lines end in CR LF, and the last line has no line end.
std::string TSynOrvelSyn::GetSampleSource() const {
  return "/* Syntax highlighting */\r\nprocedure Test()\r\nvariable Number i x as unteger;\r\ncode\r\n"
         "  Number = 123456\r\n  i = 0\r\n  x = 0\r\n  while i < Number do\r\n    x = x + 1\r\n"
         "    i = i + 1\r\n  end\r\nend";
}

const TSynHighlighterAttributes* TSynOrvelSyn::GetDefaultAttribute(int index) const {
  static constexpr TAttributeIndex kDefaults[] = {atComment, atIdentifier, atReserved, atString,
                                                  atSpace,   atSymbol,     atNumber};
  // Indices 0 to 6 pick from kDefaults; any other index has no default attribute.
  return index >= 0 && index < 7 ? &Attributes[kDefaults[index]] : nullptr;
}

const TSynHighlighterAttributes* TSynOrvelSyn::GetTokenAttribute() const {
  // While a "!" line is current, every token except comments, spaces and the line's end shows as
  // assembler.
  if (Range == rsAsm && TokenKind != tkComment && TokenKind != tkNull && TokenKind != tkSpace)
    return &Attributes[atAssembler];
  switch (TokenKind) {
    case tkComment: return &Attributes[atComment];
    case tkIdentifier:
    case tkUnknown: return &Attributes[atIdentifier];
    case tkKey: return &Attributes[atReserved];
    case tkNumber: return &Attributes[atNumber];
    case tkSpace: return &Attributes[atSpace];
    case tkString: return &Attributes[atString];
    case tkSymbol: return &Attributes[atSymbol];
    case tkType: return &Attributes[atSecondReserved];
    case tkAsm: return &Attributes[atAssembler];
    case tkFunction: return &Attributes[atFunction];
    case tkDirective: return &Attributes[atDirective];
    default: return nullptr;
  }
}

std::uint8_t TSynOrvelSyn::IdentKind(std::string_view word) const {
  // No keyword is longer than 15 letters: a longer word is an identifier.
  if (word.size() > 15) return tkIdentifier;
  // After the length check, fifteen units on the stack always suffice, so a word lookup allocates
  // nothing.
  char16_t wide[15];
  for (std::size_t i = 0; i < word.size(); ++i) wide[i] = static_cast<unsigned char>(word[i]);
  const std::int64_t index = Keywords.Get(std::u16string_view(wide, word.size()));
  // Get returns -1 for a word not in the map, and the range check keeps any index inside
  // KeywordList.
  if (index >= 0 && index < static_cast<std::int64_t>(KeywordList.size())) return KeywordList[index].second;
  return tkIdentifier;
}

void TSynOrvelSyn::SetLine(std::string_view line, std::int32_t lineNumber) {
  // Range is left as it is, so a comment or directive still open after the previous line goes on
  // in this one.
  Line = line;
  Run = 0;
  LineNumber = lineNumber;
  CommentOpensHere = false;
  Folds.clear();
  // The first token is scanned at once, so the token and its attribute are available right after
  // SetLine.
  Next();
}

void TSynOrvelSyn::Next() {
  TokenStart = Run;
  // A range left open by an earlier token or line takes over before any character is looked at.
  if (Range == rsComment || Range == rsDirectiveComment) {
    CommentScan();
    return;
  }
  if (Range == rsDirective) {
    DirectiveProc();
    return;
  }
  Range = rsNone;
  if (AtEnd(Run)) {
    LineEndProc();
    return;
  }
  const unsigned char c = At(Run);
  if (c == 10 || c == 13) {
    LineEndProc();
  } else if (IsSpaceChar(c)) {
    SpaceProc();
  } else if (c == '!') {
    // An assembler line runs from "!" to the line's end as one token, and rsAsm makes
    // GetTokenAttribute show it as assembler.
    TokenKind = tkAsm;
    while (!AtEnd(Run) && !IsLineBreak(At(Run))) ++Run;
    Range = rsAsm;
  } else if (c == '#') {
    // Run passes the "#" while TokenStart stays on it, so DirectiveProc sees a token already
    // begun; a "#" alone thus is a one-character directive token.
    ++Run;
    DirectiveProc();
  } else if (c == '\'') {
    StringProc();
  } else if (c == '/') {
    SlashProc();
  } else if (IsDigit(c)) {
    NumberProc();
  } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
    IdentProc();
  } else if (c == '(' || c == '[' || c == '{') {
    TokenKind = tkSymbol;
    // Bracket folds are keyed 256 plus the bracket's byte, which keeps them apart from the word
    // folds 1 to 5 that IdentProc opens; any closing bracket calls CloseFold, whichever bracket it
    // is.
    OpenFold(256 + c);
    ++Run;
  } else if (c == ')' || c == ']' || c == '}') {
    TokenKind = tkSymbol;
    CloseFold();
    ++Run;
  } else if (c == '<') {
    TokenKind = tkSymbol;
    // "<=" and "<>" are two-character symbols; any other "<" stands alone.
    Run += (At(Run + 1) == '=' || At(Run + 1) == '>') ? 2 : 1;
  } else if (c == '>') {
    TokenKind = tkSymbol;
    Run += At(Run + 1) == '=' ? 2 : 1;
  } else if (c == '&' || c == '*' || c == '+' || c == ',' || c == '-' || c == '.' || c == ':' || c == ';' || c == '=' ||
             c == '\\' || c == '^') {
    TokenKind = tkSymbol;
    ++Run;
  } else {
    OtherProc();
  }
}

void TSynOrvelSyn::LineEndProc() {
  // tkNull marks that the line has no tokens left.
  if (AtEnd(Run)) {
    TokenKind = tkNull;
    return;
  }
  TokenKind = tkSpace;
  // CR LF is taken as one line-end token; a lone CR or LF is taken as one character.
  if (At(Run) == 13) {
    ++Run;
    if (!AtEnd(Run) && At(Run) == 10) ++Run;
    if (Range == rsAsm) Range = rsNone;
  } else {
    ++Run;
  }
}

void TSynOrvelSyn::SpaceProc() {
  TokenKind = tkSpace;
  while (!AtEnd(Run) && IsSpaceChar(At(Run))) ++Run;
}

// Other characters, with a zero byte inside the line counted among them so
// that the tokens always cover the whole line.
void TSynOrvelSyn::OtherProc() {
  TokenKind = tkUnknown;
  // The first character is taken whatever it is, so the scan always moves on.
  ++Run;
  while (!AtEnd(Run) && (IsOtherChar(At(Run)) || At(Run) == 0)) ++Run;
}

// The body of a block comment from Run; the caller has placed Run past "/*"
// when the comment starts here.
void TSynOrvelSyn::CommentScan() {
  if (AtEnd(Run) || IsLineBreak(At(Run))) {
    LineEndProc();
    return;
  }
  TokenKind = tkComment;
  if (CommentOpensHere) {
    CommentOpensHere = false;
    Run += 2;
  }
  CommentBody();
}

void TSynOrvelSyn::CommentBody() {
  for (;;) {
    if (AtEnd(Run) || IsLineBreak(At(Run))) {
      // A comment opened inside a directive ends the directive with its line.
      if (Range == rsDirectiveComment) Range = rsComment;
      return;
    }
    // The closing "/" must lie within the line. A directive comment's close goes back to the
    // directive range, so the rest of the line scans as directive.
    if (At(Run) == '*' && At(Run + 1) == '/' && !AtEnd(Run + 1)) {
      Run += 2;
      Range = Range == rsDirectiveComment ? rsDirective : rsNone;
      return;
    }
    ++Run;
  }
}

void TSynOrvelSyn::SlashProc() {
  // Past the line's end the next byte counts as zero, so a "/" at the end is a plain symbol.
  const unsigned char next = AtEnd(Run + 1) ? 0 : At(Run + 1);
  if (next == '*') {
    if (Range != rsDirectiveComment) Range = rsComment;
    Run += 2;
    TokenKind = tkComment;
    CommentBody();
  } else if (next == '/') {
    TokenKind = tkComment;
    while (!AtEnd(Run) && !IsLineBreak(At(Run))) ++Run;
  } else {
    TokenKind = tkSymbol;
    // "/=" is a two-character symbol; any other "/" stands alone.
    Run += next == '=' ? 2 : 1;
  }
}

void TSynOrvelSyn::DirectiveProc() {
  // A continued directive with nothing left on its line; a "#" alone at the
  // line's end is still a directive token of its own.
  if ((AtEnd(Run) || IsLineBreak(At(Run))) && Run == TokenStart) {
    // The range stays rsDirective only when the line just ended in a backslash, so the following
    // line continues the directive.
    if (!(Run > 0 && At(Run - 1) == '\\')) Range = rsNone;
    LineEndProc();
    return;
  }
  TokenKind = tkDirective;
  for (;;) {
    if (AtEnd(Run) || IsLineBreak(At(Run))) {
      Range = rsNone;
      return;
    }
    const unsigned char c = At(Run);
    const bool hasNext = !AtEnd(Run + 1);
    // "//" ends the directive token; the next call, with no range open, scans the line comment.
    if (c == '/' && hasNext && At(Run + 1) == '/') {
      Range = rsNone;
      return;
    }
    if (c == '/' && hasNext && At(Run + 1) == '*') {
      Range = rsDirectiveComment;
      CommentOpensHere = true;
      return;
    }
    if (c == '\\') {
      // A backslash directly before the line's end continues the directive on the next line and is
      // part of this token.
      ++Run;
      if (AtEnd(Run) || IsLineBreak(At(Run))) {
        Range = rsDirective;
        return;
      }
      continue;  // the character after the backslash is looked at normally
    }
    ++Run;
  }
}

void TSynOrvelSyn::StringProc() {
  TokenKind = tkString;
  ++Run;
  // Two quotes in a row stand for one quote inside the string, as in 'it''s'. An unclosed string
  // ends with its line and leaves no range open.
  while (!AtEnd(Run) && !IsLineBreak(At(Run))) {
    if (At(Run) == '\'') {
      if (!AtEnd(Run + 1) && At(Run + 1) == '\'') {
        Run += 2;
        continue;
      }
      ++Run;
      return;
    }
    ++Run;
  }
}

void TSynOrvelSyn::NumberProc() {
  TokenKind = tkNumber;
  const unsigned char prefix = At(Run + 1);
  // "0x", "0b" or "0o" starts a radix number only when a digit of that radix follows; "0x" alone
  // scans as the number 0, leaving "x" for the next token.
  if (At(Run) == '0' && !AtEnd(Run + 1)) {
    auto radix = [&](auto isDigit) {
      if (AtEnd(Run + 2) || !isDigit(At(Run + 2))) return false;
      Run += 2;
      while (!AtEnd(Run) && isDigit(At(Run))) ++Run;
      return true;
    };
    if ((prefix == 'x' || prefix == 'X') && radix(IsHexDigit)) return;
    if ((prefix == 'b' || prefix == 'B') && radix([](unsigned char c) { return c == '0' || c == '1'; })) return;
    if ((prefix == 'o' || prefix == 'O') && radix([](unsigned char c) { return c >= '0' && c <= '7'; })) return;
  }
  while (!AtEnd(Run) && IsDigit(At(Run))) ++Run;
  // A dot followed by another dot is no fraction, so in 1..5 the number token is 1.
  if (!AtEnd(Run) && At(Run) == '.' && !(!AtEnd(Run + 1) && At(Run + 1) == '.')) {
    ++Run;
    while (!AtEnd(Run) && IsDigit(At(Run))) ++Run;
  }
  if (!AtEnd(Run) && (At(Run) == 'e' || At(Run) == 'E')) {
    // An exponent needs a digit after its optional sign; otherwise the "e" stays outside the
    // number. 1.5e-3f is one token.
    std::int32_t p = Run + 1;
    if (!AtEnd(p) && (At(p) == '+' || At(p) == '-')) ++p;
    if (!AtEnd(p) && IsDigit(At(p))) {
      Run = p;
      while (!AtEnd(Run) && IsDigit(At(Run))) ++Run;
    }
  }
  if (!AtEnd(Run)) {
    const unsigned char s = At(Run);
    // At most one d, D, f or F suffix is taken.
    if (s == 'd' || s == 'D' || s == 'f' || s == 'F') ++Run;
  }
}

// True when the rest of the line holds only blanks and comments; a block comment still open at the
// line's end counts as a comment.
bool TSynOrvelSyn::OnlyBlanksAndCommentsFollow(std::int32_t p) const {
  for (;;) {
    if (AtEnd(p) || IsLineBreak(At(p))) return true;
    const unsigned char c = At(p);
    if (IsSpaceChar(c)) {
      ++p;
    } else if (c == '/' && !AtEnd(p + 1) && At(p + 1) == '/') {
      return true;
    } else if (c == '/' && !AtEnd(p + 1) && At(p + 1) == '*') {
      p += 2;
      while (!AtEnd(p) && !IsLineBreak(At(p)) && !(At(p) == '*' && !AtEnd(p + 1) && At(p + 1) == '/')) ++p;
      if (AtEnd(p) || IsLineBreak(At(p))) return true;
      p += 2;
    } else {
      return false;
    }
  }
}

void TSynOrvelSyn::IdentProc() {
  while (!AtEnd(Run) && IsIdentChar(At(Run)) && At(Run) < 128) ++Run;
  const std::string_view word = GetToken();
  TokenKind = IdentKind(word);
  // Fold words are compared exactly, as the keyword lookup is, so "Code" opens no fold.
  if (word == "code")
    OpenFold(1);
  else if (word == "do")
    OpenFold(2);
  else if (word == "then")
    OpenFold(3);
  else if (word == "struct")
    OpenFold(5);
  else if (word == "end")
    CloseFold();
  else if (word == "else") {
    // else closes the fold before it and opens fold 4 only when nothing but blanks or comments
    // follows on its line, so an else with more code after it on its line leaves no fold open.
    CloseFold();
    if (OnlyBlanksAndCommentsFollow(Run)) OpenFold(4);
  }
}

}  // namespace morvandelisk
