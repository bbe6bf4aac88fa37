/*
 * Tests the Orvel highlighter TSynOrvelSyn: the token kinds on one line, the ranges carried from
 * line to line, fold events, the keyword table with its string hash map, and the colour
 * attributes. Scan drives the highlighter the way an editor does. It calls SetRange with the
 * previous line's end state, then SetLine, then Next until GetEol. It checks that the tokens cover
 * the line end to end and returns the range for the next line. By the cases, kind 0 is a comment,
 * 1 an identifier, 2 a reserved word, 4 a number, 6 a string, 7 a symbol, 9 assembler and 11 a
 * directive.
 */
#include "editors/OrvelHighlighter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvandelisk {
namespace {

struct Tok {
  std::string Text;
  int Kind;
  // The defaulted == compares text and kind, so token vectors compare whole in EXPECT_EQ.
  bool operator==(const Tok&) const = default;
};
// gtest calls PrintTo to show a token as {"text",kind} in failure messages.
void PrintTo(const Tok& t, std::ostream* os) { *os << "{\"" << t.Text << "\"," << t.Kind << "}"; }

// Scans one line from a start range; returns the non-blank tokens and the
// range at the line's end.
std::vector<Tok> Scan(TSynOrvelSyn& h, const std::string& line, std::uint8_t& range, bool keepSpaces = false) {
  // The range must be set before SetLine, because SetLine already scans the first token from it.
  h.SetRange(range);
  h.SetLine(line, 0);
  std::vector<Tok> out;
  std::int32_t expected = 0;
  while (!h.GetEol()) {
    // Each token must start where the previous one ended, so the tokens tile the line with no gaps
    // or overlaps.
    EXPECT_EQ(h.GetTokenPos(), expected) << line;
    expected = h.GetTokenPos() + h.GetTokenLength();
    // Zero-length tokens are dropped, and space tokens too unless keepSpaces is set.
    if (h.GetTokenLength() > 0 && (keepSpaces || h.GetTokenKind() != TSynOrvelSyn::tkSpace))
      out.push_back({std::string(h.GetToken()), h.GetTokenKind()});
    h.Next();
  }
  // The last token has to end exactly at the line's length.
  EXPECT_EQ(expected, static_cast<std::int32_t>(line.size())) << line;
  range = h.GetRange();
  return out;
}

TEST(OrvelHighlighter, TokenTable) {
  TSynOrvelSyn h;
  // Keywords match case-sensitively, so only the lowercase "end" is kind 2. "1..5" splits into
  // single dots, and "0B2" is not a number prefix, so it reads as 0 and then B2. "=>" splits into
  // = and >. The \x01 byte is kept by no token, so it scans as space.
  struct Case {
    std::string Line;
    std::vector<Tok> Tokens;
  } cases[] = {
      {"Begin END end", {{"Begin", 1}, {"END", 1}, {"end", 2}}},
      {"arctan2(x)", {{"arctan2", 10}, {"(", 7}, {"x", 1}, {")", 7}}},
      {"0x1Fg", {{"0x1F", 4}, {"g", 1}}},
      {"1..5", {{"1", 4}, {".", 7}, {".", 7}, {"5", 4}}},
      {"1.5e-3f", {{"1.5e-3f", 4}}},
      {"0b101 0o17 0B2", {{"0b101", 4}, {"0o17", 4}, {"0", 4}, {"B2", 1}}},
      {"'it''s' x", {{"'it''s'", 6}, {"x", 1}}},
      {"'open", {{"'open", 6}}},
      {"<> <= => >= < >", {{"<>", 7}, {"<=", 7}, {"=", 7}, {">", 7}, {">=", 7}, {"<", 7}, {">", 7}}},
      {"a /= b / c", {{"a", 1}, {"/=", 7}, {"b", 1}, {"/", 7}, {"c", 1}}},
      {"\xC3\xA9t\xC3\xA9", {{"\xC3\xA9", 12}, {"t", 1}, {"\xC3\xA9", 12}}},
      {"$%?@`|~\"x", {{"$%?@`|~\"", 12}, {"x", 1}}},
      {"longword asm float", {{"longword", 8}, {"asm", 9}, {"float", 8}}},
      {"x // rest (", {{"x", 1}, {"// rest (", 0}}},
      {"a /* b */ c", {{"a", 1}, {"/* b */", 0}, {"c", 1}}},
      {"! mov eax, 1", {{"! mov eax, 1", 9}}},
      {"#define X 1 // c", {{"#define X 1 ", 11}, {"// c", 0}}},
      {"x\x01"
       "y",
       {{"x", 1}, {"y", 1}}},
      {"a #", {{"a", 1}, {"#", 11}}},
  };
  for (const auto& c : cases) {
    std::uint8_t range = 0;
    EXPECT_EQ(Scan(h, c.Line, range), c.Tokens) << c.Line;
  }
}

TEST(OrvelHighlighter, RangesAcrossLines) {
  TSynOrvelSyn h;
  // Range 1 carries an open block comment and range 6 a directive ending in a backslash. An
  // unterminated string or a "!" line ends in range 0.
  struct Case {
    std::vector<std::string> Lines;
    std::vector<int> RangesAfter;
  } cases[] = {
      {{"a /* open", "still", "done */ b", "c"}, {1, 1, 0, 0}},
      {{"! nop", "x"}, {0, 0}},
      {{"#define A \\", "  continued", "b"}, {6, 0, 0}},
      {{"#define A /* in directive", "more */ x"}, {1, 0}},
      {{"#if 1 /* c */ \\", "tail"}, {6, 0}},
      {{"'unterminated", "b"}, {0, 0}},
  };
  for (const auto& c : cases) {
    std::uint8_t range = 0;
    for (std::size_t i = 0; i < c.Lines.size(); ++i) {
      Scan(h, c.Lines[i], range);
      EXPECT_EQ(range, c.RangesAfter[i]) << c.Lines[i];
    }
  }
  // The continued directive line is a directive token, the comment in a
  // directive is a comment, and the text after its end continues the
  // directive.
  std::uint8_t range = 6;
  // Starting in range 6, the whole continued line is one directive token, leading spaces included.
  EXPECT_EQ(Scan(h, "  continued", range), (std::vector<Tok>{{"  continued", 11}}));
  range = 0;
  // The text after the comment's end is a directive token again, with its leading space.
  EXPECT_EQ(Scan(h, "#x /* c */ y", range), (std::vector<Tok>{{"#x ", 11}, {"/* c */", 0}, {" y", 11}}));
  // The assembler range colours the "!" line and ends with it.
  range = 0;
  h.SetRange(0);
  h.SetLine("! nop", 0);
  EXPECT_EQ(h.GetTokenAttribute()->Name, "Assembler");
  // The range is 4 while the "!" line is scanned, even though it is back to 0 once the line ends.
  EXPECT_EQ(h.GetRange(), 4);
  // A line break inside the line ends the assembler range.
  h.SetLine("!x\r\ny", 0);
  // Next moves onto the CRLF, which is a space token, and the range drops back to 0.
  h.Next();
  EXPECT_EQ(h.GetTokenKind(), TSynOrvelSyn::tkSpace);
  EXPECT_EQ(h.GetRange(), 0);
}

TEST(OrvelHighlighter, FoldEvents) {
  TSynOrvelSyn h;
  auto folds = [&](const std::string& line) {
    std::uint8_t range = 0;
    Scan(h, line, range);
    // Each event holds a column, whether it opens, and a kind that is 0 on closings.
    return h.FoldEvents();
  };
  using F = TOrvelFoldEvent;
  // "then" at column 5 opens kind 3. "else" at 12 and "end" at 19 close. "if" itself gives no
  // event.
  EXPECT_EQ(folds("if a then x else y end"), (std::vector<F>{{5, true, 3}, {12, false, 0}, {19, false, 0}}));
  // "else" reopens, with kind 4, only when nothing but a comment (or an open block comment)
  // follows it. With code after it, only the closing remains.
  EXPECT_EQ(folds("else   // note"), (std::vector<F>{{0, false, 0}, {0, true, 4}}));
  EXPECT_EQ(folds("else /* a */ /* b"), (std::vector<F>{{0, false, 0}, {0, true, 4}}));
  EXPECT_EQ(folds("else /* a */ x"), (std::vector<F>{{0, false, 0}}));
  EXPECT_EQ(folds("code do struct"), (std::vector<F>{{0, true, 1}, {5, true, 2}, {8, true, 5}}));
  // Brackets open with kind 256 plus the bracket's character code; for example, "(" gives 256 + 40
  // = 296.
  EXPECT_EQ(folds("f([{}])"), (std::vector<F>{{1, true, 256 + '('},
                                              {2, true, 256 + '['},
                                              {3, true, 256 + '{'},
                                              {4, false, 0},
                                              {5, false, 0},
                                              {6, false, 0}}));
  // Words inside a comment, or in the wrong case, give no events.
  EXPECT_TRUE(folds("// code do").empty());
  EXPECT_TRUE(folds("Code END").empty());
}

TEST(OrvelHighlighter, KeywordsAndMap) {
  TSynOrvelSyn h;
  // The 80 keywords sit in a map of LogSize 7.
  EXPECT_EQ(h.KeywordCount(), 80u);
  EXPECT_EQ(h.KeywordMap().LogSize, 7);
  EXPECT_EQ(h.KeywordMap().Size, 80);
  // The group sizes, 43 + 20 + 1 + 16, add up to the 80 keywords that the map holds.
  const std::pair<std::vector<const char*>, int> groups[] = {
      {{"sharedcodebegin",
        "sharedcodeend",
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
        "mod",
        "external",
        "shared",
        "export",
        "import",
        "exit"},
       2},
      {{"pointer", "byte",  "word",   "longword", "shortint", "smallint", "longint", "integer", "uint8", "uint16",
        "uint32",  "sint8", "sint16", "sint32",   "int8",     "int16",    "int32",   "boolean", "float", "double"},
       8},
      {{"asm"}, 9},
      {{"arctan", "arctan2", "tan", "sin", "cos", "sqrt", "sqr", "sizeof", "exp", "ln", "frac", "abs", "trunc", "round",
        "ceil", "floor"},
       10},
  };
  int total = 0;
  for (const auto& [words, kind] : groups) {
    for (const char* w : words) {
      EXPECT_EQ(h.IdentKind(w), kind) << w;
      ++total;
    }
  }
  EXPECT_EQ(total, 80);
  // Other cases, longer words, prefixes and unlisted types all read as identifiers.
  for (const char* w : {"End", "ARCTAN", "ends", "x", "int64", "sharedcode"}) EXPECT_EQ(h.IdentKind(w), 1) << w;
  // Get returns -1 for a key that is not in the map.
  EXPECT_EQ(h.KeywordMap().Get(u"nothere"), -1);
}

TEST(OrvelHighlighter, HashMatchesReferenceScript) {
  // Values from tests/editors/orvel_hash.py, written from the hash's
  // description alone.
  const std::pair<std::u16string, std::uint32_t> cases[] = {
      {u"", 0x106D9229u},
      {u"a", 0x1F57E40Bu},
      {u"end", 0x68BF1FE3u},
      {u"arctan2", 0x22A22CBFu},
      {u"sharedcodebegin", 0xCC5D04D2u},
      {u"longword", 0xE270E33Du},
  };
  // Hash is compared with fixed values computed separately, so any change to the hash function
  // fails here.
  for (const auto& [key, hash] : cases) EXPECT_EQ(TOrvelStringHashMap::Hash(key), hash);
}

TEST(OrvelHighlighter, HashMapGrowsAndReplaces) {
  // A new map starts with LogSize 1 and grows as keys are added.
  TOrvelStringHashMap m;
  EXPECT_EQ(m.LogSize, 1);
  for (int i = 0; i < 300; ++i)
    ASSERT_NE(m.Add(u"k" + std::u16string(1, char16_t('A' + i % 26)) + std::u16string(i / 26 + 1, u'x'), i), nullptr);
  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(m.Get(u"k" + std::u16string(1, char16_t('A' + i % 26)) + std::u16string(i / 26 + 1, u'x')), i);
  // Adding an existing key replaces its value without growing Size.
  m.Add(u"kAx", 7);
  EXPECT_EQ(m.Get(u"kAx"), 7);
  EXPECT_EQ(m.Size, 300);
  // Clear empties the map and shrinks it back to LogSize 1.
  m.Clear();
  EXPECT_EQ(m.Get(u"kAx"), -1);
  EXPECT_EQ(m.LogSize, 1);
}

TEST(OrvelHighlighter, Attributes) {
  TSynOrvelSyn h;
  struct Case {
    int Index;
    const char* Name;
    bool Bold, Italic, HasFg;
    TRgb Rgb;
  } cases[] = {
      {TSynOrvelSyn::atComment, "Comment", false, true, true, {0x80, 0x80, 0x80}},
      {TSynOrvelSyn::atIdentifier, "Identifier", false, false, true, {0, 0, 0}},
      {TSynOrvelSyn::atReserved, "Reserved word", true, false, true, {0, 0, 0x80}},
      {TSynOrvelSyn::atNumber, "Number", false, false, true, {0x80, 0, 0}},
      {TSynOrvelSyn::atSpace, "Space", false, false, false, {0, 0, 0}},
      {TSynOrvelSyn::atAssembler, "Assembler", false, false, true, {0, 0x80, 0}},
      {TSynOrvelSyn::atDirective, "Directive", true, true, true, {0x80, 0x80, 0x80}},
  };
  for (const auto& c : cases) {
    const auto& a = h.Attributes[c.Index];
    EXPECT_EQ(a.Name, c.Name);
    EXPECT_EQ(a.Bold, c.Bold) << c.Name;
    EXPECT_EQ(a.Italic, c.Italic) << c.Name;
    ASSERT_EQ(a.HasForeground, c.HasFg) << c.Name;
    if (c.HasFg) {
      // Foreground is stored as BGR, and RgbFromBgr takes red from the low byte.
      EXPECT_EQ(RgbFromBgr(a.Foreground), c.Rgb) << c.Name;
    }
  }
  // 0xF0F000 has 0x00 in its low byte, so red is 0 while green and blue are 0xF0.
  EXPECT_EQ(RgbFromBgr(0xF0F000), (TRgb{0x00, 0xF0, 0xF0}));
  EXPECT_EQ(h.GetDefaultAttribute(3)->Name, "String");
  EXPECT_EQ(h.GetDefaultAttribute(6)->Name, "Number");
  // GetDefaultAttribute uses its own index: 3 is String, 6 is Number, and 7 has no attribute.
  EXPECT_EQ(h.GetDefaultAttribute(7), nullptr);
  EXPECT_EQ(h.GetLanguageName(), "Orvel");
  EXPECT_FALSE(h.IsFilterStored());
}

}  // namespace
}  // namespace morvandelisk
