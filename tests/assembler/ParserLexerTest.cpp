// Text helpers, the lexer and literals: escapes, Unicode, line splitting,
// number and string literals, names, comments and define expansion.
#include "ParserTestSupport.h"
#include "assembler/TextHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace morvandelisk {
namespace {

using testing::DumpItems;
using testing::EvalInt;
using testing::EvalText;
using testing::FirstError;
using testing::ParseText;

TEST(TextHelpers, EscapeCString) {
  EXPECT_EQ("say \\\"hi\\\"", EscapeCString("say \"hi\""));
  EXPECT_EQ("\\t\\0\\?\\\\\\'", EscapeCString(std::string("\t\0?\\'", 5)));
  EXPECT_EQ("\\u00E9", EscapeCString("\xC3\xA9"));
  EXPECT_EQ("\\U0001F600", EscapeCString("\xF0\x9F\x98\x80"));
  EXPECT_EQ("\\u00FF", EscapeCString("\xFF"));
}

// The position is 1-based and moves past each delimiter. With the last argument false, the empty
// field between two commas comes back ("a,,b" gives a, "", b); with true it is skipped. The loop
// stops once the position passes the length 4.
TEST(TextHelpers, ScanTokenAndSplitLines) {
  TDelimiterSet comma;
  comma[','] = true;
  int32_t position = 1;
  std::vector<std::string> tokens;
  while (position <= 4) tokens.push_back(ScanToken("a,,b", comma, position, false));
  EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), tokens);
  position = 1;
  tokens.clear();
  while (position <= 4) tokens.push_back(ScanToken("a,,b", comma, position, true));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), tokens);

  // An empty middle line is kept, \r\n counts as one break, and no empty element follows the last
  // newline.
  std::vector<std::string> lines;
  SplitLines(lines, "a\n\nb\r\n");
  EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), lines);
}

// The decoder returns a code point and moves the 1-based position past the bytes used. The euro
// sign takes three bytes, so the position ends at 4. The overlong C0 80 and the cut-off E2 82 each
// decode to their first byte alone and advance by one.
TEST(TextHelpers, UnicodeVectors) {
  struct Case {
    std::string text;
    uint32_t code;
    int32_t next;
  } cases[] = {{"\xC0\x80", 0xC0, 2}, {"\xE2\x82\xAC", 0x20AC, 4}, {"\xE2\x82", 0xE2, 2}, {"A", 0x41, 2}};
  for (const Case& c : cases) {
    int32_t position = 1;
    EXPECT_EQ(c.code, NabrioUTF8Decode(c.text, position)) << c.text;
    EXPECT_EQ(c.next, position);
  }
  // The surrogate D800 encodes as U+FFFD, 0x10FFFF as four bytes, and 0 as an empty string. In
  // UTF-16, U+1F600 becomes a surrogate pair, while an encoded surrogate or a stray continuation
  // byte gives U+FFFD.
  EXPECT_EQ("\xEF\xBF\xBD", NabrioCodePointToUTF8(0xD800));
  EXPECT_EQ("\xF4\x8F\xBF\xBF", NabrioCodePointToUTF8(0x10FFFF));
  EXPECT_EQ("", NabrioCodePointToUTF8(0));
  EXPECT_EQ(u"\xD83D\xDE00", NabrioUTF8ToUTF16("\xF0\x9F\x98\x80"));
  EXPECT_EQ(u"\xFFFD", NabrioUTF8ToUTF16("\xED\xA0\x80").substr(0, 1));
  EXPECT_EQ(u"\xFFFD", NabrioUTF8ToUTF16("\x80"));
}

// One row per literal: the source text and the integer it must evaluate to.
struct LiteralCase {
  const char* text;
  int64_t value;
};

// Suffix h or x means hex, b or y binary, o or q octal, and d or t decimal; the same letters work
// as prefixes after 0. Underscores may separate digits, even right after the prefix ("0x_1_0" =
// 16). A leading zero stays decimal ("0123" = 123). In a quoted literal the first character is the
// high byte ("'AB'" = 0x4142).
TEST(Literals, IntegersInEveryBaseAndForm) {
  const LiteralCase cases[] = {
      {"0FFh", 255},    {"0xFF", 255}, {"0hFF", 255},   {"255", 255},      {"0FFx", 255}, {"10b", 2},   {"0b10", 2},
      {"0y10", 2},      {"10y", 2},    {"17o", 15},     {"17q", 15},       {"0o17", 15},  {"0q17", 15}, {"99d", 99},
      {"99t", 99},      {"0d99", 99},  {"0t99", 99},    {"1_000", 1000},   {"0123", 123}, {"0", 0},     {"0x_1_0", 16},
      {"'AB'", 0x4142}, {"'A'", 0x41}, {"-'A'", -0x41}, {"'\\x41'", 0x41},
  };
  for (const LiteralCase& c : cases) EXPECT_EQ(c.value, EvalInt(c.text)) << c.text;
}

TEST(Literals, MalformedNumbersAreSyntaxErrors) {
  for (const char* text : {"12AB", "1e5", "0x", "0b", "0b102", "0o8", "0b12", "0o19", "0d1A"}) {
    std::string error;
    EvalText(text, &error);
    EXPECT_NE(std::string::npos, error.find("Syntax error")) << text << ": " << error;
    EXPECT_NE(std::string::npos, error.find("(1,")) << error;
  }
}

TEST(Literals, FloatsInTheirFormats) {
  // Parses one data line, takes the item after the first one, checks that it is a float of the
  // given width and returns its bytes.
  auto floatBytes = [](const std::string& source, std::size_t size) {
    auto a = ParseText(source);
    EXPECT_FALSE(a->Messages.HasError) << a->Messages.FirstError;
    const TCodeItem* item = a->Program->FirstItem->Next;
    EXPECT_EQ(kValueFloat, item->Expression->Value.ValueKind);
    EXPECT_EQ(static_cast<int32_t>(size), TAssemblerValue(item->Expression->Value).FloatSize());
    return std::string(reinterpret_cast<const char*>(TAssemblerValue(item->Expression->Value).FloatBytes()), size);
  };
  const float f15 = 1.5f;
  // The directive fixes the width: dd gives 4 bytes, dq 8 and dt 10. The hex float 0x1.8p1 is 1.5
  // * 2 = 3.0.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f15), 4), floatBytes("dd 1.5", 4));
  const double d3 = 3.0, d16 = 16.0, dm = -0.25;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d3), 8), floatBytes("dq 0x1.8p1", 8));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d16), 8), floatBytes("dq 0x1p4", 8));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dm), 8), floatBytes("dq -2.5e-1", 8));
  // Only the first 10 bytes of the host long double are compared.
  long double e = 1.5L;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&e), 10), floatBytes("dt 1.5", 10));
  // dw stores an IEEE half: 1.5 is 0x3E00, written low byte first.
  EXPECT_EQ(std::string("\x00\x3E", 2), floatBytes("dw 1.5", 2));  // IEEE half
  // Packed BCD: only in a ten-byte context.
  EXPECT_EQ(std::string("\x34\x12\0\0\0\0\0\0\0\0", 10), floatBytes("dt 1234p", 10));
  EXPECT_EQ(std::string("\x34\x12\0\0\0\0\0\0\0\0", 10), floatBytes("dt 0p1234", 10));
  EXPECT_NE(std::string::npos, FirstError("dd 0p1234").find("Packed BCD isn't allowed in this case"));
  EXPECT_NE(std::string::npos, FirstError("dq 1.2.3").find("Syntax error"));
}

TEST(Literals, NarrowStringEscapes) {
  // Parses a dstr line and returns the text of the item after the first one.
  auto text = [](const std::string& source) {
    auto a = ParseText("dstr " + source);
    EXPECT_FALSE(a->Messages.HasError) << source << a->Messages.FirstError;
    return a->Program->FirstItem->Next->Text;
  };
  EXPECT_EQ("A", text("\"\\x41\""));
  EXPECT_EQ("\xC3\xA9", text("\"\\u00e9\""));
  EXPECT_EQ("\xF0\x9F\x98\x80", text("\"\\U0001F600\""));
  EXPECT_EQ(std::string("\a\b\t\n\v\f\r\x1B", 8), text("\"\\a\\b\\t\\n\\v\\f\\r\\e\""));
  EXPECT_EQ(
      "S\x07"
      "N'\"\\",
      text("'S\\7\\N\\'\\\"\\\\'"));
  // Octal stops after three digits: \123 is 'S' and the following 8 stays text, yet \1234 is a
  // syntax error.
  EXPECT_EQ(
      "\x53"
      "8",
      text("\"\\1238\""));
  EXPECT_NE(std::string::npos, FirstError("dstr \"\\1234\"").find("Syntax error"));
  EXPECT_NE(std::string::npos, FirstError("dstr \"\\xZZ\"").find("Syntax error"));
  // A number in place of a string gives "String parse error".
  EXPECT_NE(std::string::npos, FirstError("dstr 5").find("String parse error"));
}

TEST(Literals, WideStringEscapesAndLatin1) {
  // Each character becomes two bytes, low first. \X0041 gives 'A' and \q gives a zero unit. The
  // raw byte E9, which is not valid UTF-8, is taken as U+00E9.
  auto a = ParseText("dwstr \"A\\n\\X0041\\q\xE9\"");
  ASSERT_FALSE(a->Messages.HasError) << a->Messages.FirstError;
  EXPECT_EQ(std::string("A\0\n\0A\0\0\0\xE9\0", 10), a->Program->FirstItem->Next->Text);
  EXPECT_NE(std::string::npos, FirstError("dwstr \"\\xG000\"").find("Syntax error"));
}

TEST(Lexer, UnterminatedStringsAreErrorsNotSwallowedSource) {
  // An open quote used to swallow the rest of the source unread.
  EXPECT_EQ("Error(unknown)[?](2,6): Unterminated string\r\n", FirstError("nop\ndstr \"abc\nnop\nnop"));
  EXPECT_EQ("Error(unknown)[?](1,1): Unterminated string\r\n", FirstError("'"));
  // Strings that span lines stay legal.
  auto a = ParseText("dstr \"a\nb\"\nnop");
  EXPECT_FALSE(a->Messages.HasError) << a->Messages.FirstError;
  // The newline inside the quotes stays in the text.
  EXPECT_EQ("a\nb", a->Program->FirstItem->Next->Text);
}

TEST(Lexer, NamesUpTo255Characters) {
  const std::string name255(255, 'a');
  // A 255-character label is accepted, and one more character gives "Symbol too long".
  EXPECT_FALSE(ParseText(name255 + ":")->Messages.HasError);
  EXPECT_NE(std::string::npos, FirstError(name255 + "b:").find("Symbol too long"));
}

TEST(Lexer, CommentsKeepLineNumbers) {
  auto a = ParseText("\xEF\xBB\xBF/* one\n two\n three */ nop // c\n  dstr \"//x/*\" ; nop");
  ASSERT_FALSE(a->Messages.HasError) << a->Messages.FirstError;
  EXPECT_EQ("2@3:11=NOP/0 7@4:8'//x/*' 2@4:18=NOP/0", DumpItems(*a, a->Program->FirstItem->Next));
  EXPECT_EQ("Error(unknown)[?](4,1): Unknown character\r\n", FirstError("nop\r\nnop\rnop\r\n#"));
}

TEST(Lexer, LocalNames) {
  // An @ name is joined to the last plain label before it, so the two @loop become MAIN@LOOP and
  // OTHER@LOOP without a clash. A dot in a label is rejected.
  auto a = ParseText("main:\n@loop:\nother:\n@loop:\njmp @loop");
  ASSERT_FALSE(a->Messages.HasError) << a->Messages.FirstError;
  EXPECT_NE(nullptr, testing::FindSymbol(*a, "MAIN@LOOP"));
  EXPECT_NE(nullptr, testing::FindSymbol(*a, "OTHER@LOOP"));
  EXPECT_NE(std::string::npos, FirstError("a.b: nop").find("User defined symbol expected"));
}

TEST(Lexer, DefineExpansion) {
  // Arguments, stringizing and the .UNMACRO line.
  auto a = ParseText(
      ".macro(twice)(v) ((v) * 2)\n"
      ".macro(name)(v) #v\n"
      "x = twice(3) + twice(1 + 1)\n"
      "dstr name(say \"hi\")\n"
      "  .UNMACRO(twice)\n"
      "twice = 5\n");
  ASSERT_FALSE(a->Messages.HasError) << a->Messages.FirstError;
  // twice(1 + 1) gives 4 thanks to the parentheses in the body, so x = 6 + 4. After .UNMACRO,
  // "twice = 5" is a plain assignment.
  EXPECT_EQ(10, IntToInt64(testing::FindSymbol(*a, "X")->Value.IntegerValue));
  EXPECT_EQ(5, IntToInt64(testing::FindSymbol(*a, "TWICE")->Value.IntegerValue));
  // The chain guard leaves a macro's own name in its expansion; there it
  // has no value (it once read as 0, so self + 1 gave 1).
  EXPECT_EQ(FirstError(".macro(self) self + 1\ny = self"),
            "Error(unknown)[?](2,5): self is a single-line macro left unexpanded here: it names itself in its own "
            "text, or stands on the line that defines it\r\n");
  // The stringized argument keeps its quotes: #v of say "hi" gives say "hi".
  const TCodeItem* dstr = a->Program->FirstItem->Next->Next;
  EXPECT_EQ("say \"hi\"", dstr->Text);
  // Inside macro arguments, a wrong argument count, a mismatched bracket or an open quote is each
  // an error.
  EXPECT_NE(std::string::npos, FirstError(".macro(f)(a, b) a+b\nx = f(1)").find("Macro parameter count doesn't match"));
  EXPECT_NE(std::string::npos, FirstError(".macro(f)(a) a\nx = f(1]").find("Misplaced closed bracket"));
  EXPECT_NE(std::string::npos, FirstError(".macro(f)(a) a\nx = f(\"1)").find("Unterminated string"));
}

TEST(Lexer, DefinesThatDoubleEachOtherHitTheLineLimit) {
  // d30 would expand to 2^30 copies of xx, so the line length limit must stop the expansion.
  std::string source = ".macro(d0) xx\n";
  for (int i = 1; i <= 30; ++i)
    source += ".macro(d" + std::to_string(i) + ") d" + std::to_string(i - 1) + " d" + std::to_string(i - 1) + "\n";
  source += "dstr \"\"\nd30\n";
  EXPECT_NE(std::string::npos, FirstError(source).find("Line too long after macro expansion"));
}

}  // namespace
}  // namespace morvandelisk
