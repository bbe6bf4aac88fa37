/*
 * Tests the text conversions of the code editor: UTF-8 to and from UTF-16 (including the invalid
 * input and surrogate cases) and the line ends between stored source and editor text. They also
 * test how module source is stored. Stored source ends every line in CRLF, while editor text uses
 * LF with no final line end. A further test checks decoding against Python's utf-8 codec and skips
 * itself when no Python can be run.
 */
#include "editors/CodeEditorText.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"
#include "support/TestSupport.h"

namespace morvandelisk {
namespace {

TEST(CodeEditorText, UTF8ToUTF16Table) {
  struct Case {
    std::string In;
    std::u16string Out;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {std::string("\xC0\x80", 2), std::u16string(1, u'\0')},  // overlong accepted
      {"\x80", u"\uFFFD"},                                     // lone continuation
      {"a\xE2\x82", u"a\uFFFD\uFFFD"},                         // truncated: one per byte
      {"\xED\xA0\x80", u"\uFFFD"},                             // surrogate value
      {"\xEF\xBF\xBE\xEF\xBF\xBF", u"\uFFFD\uFFFD"},           // FFFE, FFFF
      {"\xF4\x90\x80\x80", u"\uFFFD"},                         // above 10FFFF
      {"\xF8\x88\x80\x80\x80", u"\uFFFD"},                     // 5-byte form, 200000
      {"\xF8\x80\x80\x81\x81", u"A"},                          // 5-byte overlong 'A'
      {"\xFC\x80\x80\x80\x81\x81", u"A"},                      // 6-byte overlong 'A'
      {"\xF0\x9F\x8E\xB5", u"\U0001F3B5"},                     // surrogate pair
      {"\xFE\xFF", u"\uFFFD\uFFFD"},
      {"\xC3\xA9x", u"\u00E9x"},
  };
  // On failure the input bytes are printed next to the comparison.
  for (const auto& c : cases) EXPECT_EQ(UTF8ToUTF16(c.In), c.Out) << c.In;
}

TEST(CodeEditorText, UTF16ToUTF8Table) {
  struct Case {
    std::u16string In;
    std::string Out;
  } cases[] = {
      {u"", ""},
      {u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
      {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xDC00), u'a'},
       "\xEF\xBF\xBD"
       "a"},
      {std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(UTF16ToUTF8(c.In), c.Out);
}

// Valid text decodes as Python's codec does.
TEST(CodeEditorText, AgreesWithPythonCodec) {
  const std::string sample = "plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5 end";
  // The process id in the name keeps concurrent runs from sharing the file.
  const std::string path = ::testing::TempDir() + "/utf_sample_" + std::to_string(::getpid()) + ".txt";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(sample.data(), 1, sample.size(), f);
  std::fclose(f);
  // Python decodes the file and prints its UTF-16LE encoding as hex.
  const std::string cmd =
      testsupport::Python() + " -c \"import sys;d=open(sys.argv[1],'rb').read().decode('utf-8');"
      "sys.stdout.write(d.encode('utf-16-le').hex())\" " +
      path;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) GTEST_SKIP() << "python3 not available";
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  // A failing exit or no output skips the test instead of failing it.
  if (pclose(p) != 0 || n == 0) GTEST_SKIP() << "python3 not available";
  const std::u16string mine = UTF8ToUTF16(sample);
  std::string hex;
  for (char16_t u : mine) {
    char b[5];
    // The low byte is written first, matching utf-16-le hex: U+00E9 becomes "e900".
    std::snprintf(b, sizeof b, "%02x%02x", u & 0xFF, u >> 8);
    hex += b;
  }
  EXPECT_EQ(hex, std::string(buf, n));
  EXPECT_EQ(UTF16ToUTF8(mine), sample);
}

TEST(CodeEditorText, LineEndsBothWays) {
  // CRLF, LF and a lone CR all become LF, and a final line end is dropped.
  EXPECT_EQ(SourceToEditorText("a\r\nb\r\n"), u"a\nb");
  EXPECT_EQ(SourceToEditorText("a\nb\rc"), u"a\nb\nc");
  EXPECT_EQ(SourceToEditorText(""), u"");
  EXPECT_EQ(EditorTextToSource(u"a\nb"), "a\r\nb\r\n");
  EXPECT_EQ(EditorTextToSource(u""), "");
  // Every line gets a CRLF, so one LF, which is two empty lines, gives two CRLFs.
  EXPECT_EQ(EditorTextToSource(u"\n"), "\r\n\r\n");
  // A single empty line and no text look alike in an editor; an edit stores
  // the empty text.
  for (const char* canonical : {"x\r\n", "a\r\n\r\nb\r\n", "\r\n\r\n"})
    EXPECT_EQ(EditorTextToSource(SourceToEditorText(canonical)), canonical);
}

// calloc zeroes the song, so Modified starts at 0. TearDown frees the text buffer that
// StoreModuleSource left in the module.
struct ModuleFixture : ::testing::Test {
  void SetUp() override {
    song = static_cast<TSongEngine*>(std::calloc(1, sizeof(TSongEngine)));
    module = {};
  }
  void TearDown() override {
    std::free(module.SourceText);
    std::free(song);
  }
  TSongEngine* song = nullptr;
  TCodeData module{};
};

TEST_F(ModuleFixture, StoreSizesAndModified) {
  StoreModuleSource(song, &module, "", nullptr);
  // The length counts the terminating NUL, so an empty text has length 1.
  EXPECT_EQ(module.SourceLength, 1);
  EXPECT_EQ(module.Song, nullptr);
  song->Modified = 0;
  const std::string hundred(100, 'x');
  // 100 characters give a length of 101 and a capacity of 128. Storing the same text again returns
  // false and leaves Modified at 0. A shorter text keeps the capacity at 128.
  EXPECT_TRUE(StoreModuleSource(song, &module, hundred, nullptr));
  EXPECT_EQ(module.SourceLength, 101);
  EXPECT_EQ(module.SourceCapacity, 128);
  EXPECT_EQ(module.SourceText[100], '\0');
  EXPECT_EQ(song->Modified, kTrue);
  song->Modified = 0;
  EXPECT_FALSE(StoreModuleSource(song, &module, hundred, nullptr));
  EXPECT_EQ(song->Modified, 0);
  EXPECT_TRUE(StoreModuleSource(song, &module, "short", nullptr));
  EXPECT_EQ(module.SourceLength, 6);
  EXPECT_EQ(module.SourceCapacity, 128);
  EXPECT_EQ(ModuleSourceText(&module), "short");
}

TEST_F(ModuleFixture, CharacterAboveBMPRoundTrips) {
  StoreModuleSource(song, &module, EditorTextToSource(u"\U0001F3B5"), nullptr);
  // The character is stored as its 4 UTF-8 bytes and gains the final CRLF.
  EXPECT_EQ(ModuleSourceText(&module), "\xF0\x9F\x8E\xB5\r\n");
  EXPECT_EQ(SourceToEditorText(ModuleSourceText(&module)), u"\U0001F3B5");
}

}  // namespace
}  // namespace morvandelisk
