#include "assembler/AssemblerUtils.h"

#include "support/TestSupport.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace morvandelisk {
namespace {

TEST(AssemblerUtils, DayNumbersAndUnixTimes) {
  EXPECT_EQ(2451545u, JulianDayNumber(2000, 1, 1));
  EXPECT_EQ(2440588u, JulianDayNumber(1970, 1, 1));
  EXPECT_EQ(0u, UnixTimeFromDate(1970, 1, 1, 0, 0, 0));
  EXPECT_EQ(951782400u, UnixTimeFromDate(2000, 2, 29, 0, 0, 0));  // leap day
  EXPECT_EQ(2147483647u, UnixTimeFromDate(2038, 1, 19, 3, 14, 7));
  EXPECT_EQ(2147483648u, UnixTimeFromDate(2038, 1, 19, 3, 14, 8));  // unsigned, no sign wrap
  // Against the C library's UTC conversion for a spread of dates.
  for (time_t t = 0; t < 4000000000LL; t += 86400LL * 123 + 3607) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    EXPECT_EQ(static_cast<uint32_t>(t),
              UnixTimeFromDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
  }
}

TEST(AssemblerUtils, ObjectTimeStampIsUtcAndPinnable) {
  // A zone far from UTC must not move the stamp.
  const char* oldTz = std::getenv("TZ");
  const std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "Pacific/Kiritimati", 1);
  tzset();
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t stamp = CurrentUnixTime();
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  PinCurrentUnixTime(0x12345678u);
  EXPECT_EQ(0x12345678u, CurrentUnixTime());
  UnpinCurrentUnixTime();
  EXPECT_GE(static_cast<int64_t>(CurrentUnixTime()), after);  // the clock again, not the pin
}

TEST(AssemblerUtils, NumberTexts) {
  EXPECT_EQ("-2147483648", IntegerToText(INT32_MIN));
  EXPECT_EQ("0", IntegerToText(0));
  EXPECT_EQ("-9223372036854775808", Int64ToText(INT64_MIN));
}

TEST(AssemblerUtils, Files) {
  const auto dir = std::filesystem::temp_directory_path() / ("morvandelisk_assembler_utils_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "data.bin";
  {
    std::ofstream out(file, std::ios::binary);
    out.write("a\0b\xff", 4);
  }
  EXPECT_TRUE(FileIsReadable(file.string()));
  EXPECT_EQ(std::string("a\0b\xff", 4), LoadFileToString(file.string()));
  EXPECT_FALSE(FileIsReadable((dir / "missing").string()));
  EXPECT_FALSE(FileIsReadable(dir.string()));  // a directory is not a file
  EXPECT_THROW(LoadFileToString((dir / "missing").string()), std::runtime_error);
  std::filesystem::remove_all(dir);
  EXPECT_EQ('/', CurrentDirectory().back());
  EXPECT_FALSE(ProgramDirectory().empty());
}

// The bound holds on what is read, not on the size the file claims when it
// is opened: a file that grows while it is read (here a /proc file, which
// claims 0 bytes and reads more) is refused after at most limit + 1 bytes.
TEST(AssemblerUtils, ReadFileWithinReadsAtMostItsLimitPlusOne) {
  const auto dir = std::filesystem::temp_directory_path() / ("morvandelisk_read_within_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "ten.bin").string();
  std::ofstream(file, std::ios::binary) << "0123456789";
  std::string content;
  EXPECT_EQ(TFileRead::kRead, ReadFileWithin(file, 10, content));
  EXPECT_EQ("0123456789", content);
  EXPECT_EQ(TFileRead::kTooLarge, ReadFileWithin(file, 9, content));
  EXPECT_EQ("", content);
  EXPECT_EQ(TFileRead::kTooLarge, ReadFileWithin(file, 0, content));
  std::ofstream(file, std::ios::binary).flush();  // now empty
  EXPECT_EQ(TFileRead::kRead, ReadFileWithin(file, 0, content));
  EXPECT_EQ("", content);

  std::string status;
  ASSERT_EQ(0u, std::filesystem::file_size("/proc/self/status"));  // claims nothing
  EXPECT_EQ(TFileRead::kRead, ReadFileWithin("/proc/self/status", 1 << 20, status));
  EXPECT_GT(status.size(), 64u);
  EXPECT_EQ(TFileRead::kTooLarge, ReadFileWithin("/proc/self/status", 64, content));

  // Refusals, none of which blocks (a FIFO without a writer would).
  ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0600));
  EXPECT_EQ(TFileRead::kNotRegular, ReadFileWithin((dir / "fifo").string(), 100, content));
  EXPECT_EQ(TFileRead::kNotRegular, ReadFileWithin("/dev/zero", 100, content));
  EXPECT_EQ(TFileRead::kFolder, ReadFileWithin(dir.string(), 100, content));
  EXPECT_EQ(TFileRead::kMissing, ReadFileWithin((dir / "missing").string(), 100, content));
  EXPECT_EQ(TFileRead::kMissing, ReadFileWithin(file + "/below", 100, content));
  std::filesystem::remove_all(dir);
}

TEST(AssemblerUtils, IncludeNames) {
  struct Case {
    const char* current;
    const char* include;
    const char* expected;
  } cases[] = {
      {"C:\\src\\main.asm", "inc/defs.inc", "C:/src/inc/defs.inc"},
      {"C:\\src\\main.asm", "..\\lib\\x.inc", "C:/src/../lib/x.inc"},
      {"C:\\src\\main.asm", "D:\\lib\\x.inc", "D:/lib/x.inc"},
      {"main.asm", "inc\\defs.inc", "inc/defs.inc"},
      {"/home/u/src/main.asm", "/usr/include/x.inc", "/usr/include/x.inc"},
      // "." and empty parts name the folder they stand in; ".." is left for
      // the system, which climbs from the folder it reaches (through a
      // symbolic link, not the one the text names before it).
      {"/home/u/src/main.asm", "./a/../b/c.inc", "/home/u/src/a/../b/c.inc"},
      {"/home/u/src/main.asm", "../../x.inc", "/home/u/src/../../x.inc"},
      {"src/main.asm", "a//b.inc", "src/a/b.inc"},
      {"main.asm", "../common.inc", "../common.inc"},
      {"sub/main.asm", "../common.inc", "sub/../common.inc"},
      {"link/../main5.asm", "x.inc", "link/../x.inc"},
      {"a/b/c.asm", "..\\..\\..\\..\\d.inc", "a/b/../../../../d.inc"},
      {"./sub/./main.asm", "./c.inc", "sub/c.inc"},
      {"/main.asm", "../../x.inc", "/../../x.inc"},
      {"", "..\\x\\k.bin", "../x/k.bin"},
      {"", "", "."},
      // The last part stays as written: "sub/." and "sub/" name a folder,
      // as the system reads them.
      {"sub/main.asm", "..", "sub/.."},
      {"sub/main.asm", "x/.", "sub/x/."},
      {"sub/main.asm", "x/", "sub/x/"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, ResolveIncludeFileName(c.current, c.include)) << c.include;
}

TEST(AssemblerUtils, FindAndReplaceWholeWords) {
  EXPECT_EQ(0, FindText("$ab", "ab", 1, false, true));
  EXPECT_EQ(0, FindText("ab_", "ab", 1, false, true));
  EXPECT_EQ(0, FindText("@ab", "ab", 1, false, true));
  EXPECT_EQ(2, FindText("(ab)", "ab", 1, false, true));
  EXPECT_EQ(1, FindText("ab+1", "ab", 1, false, true));
  EXPECT_EQ(3, FindText("1+ab", "ab", 1, false, true));
  EXPECT_EQ(5, FindText("xab ab", "AB", 0, true, true));
  EXPECT_EQ(0, FindText("xab ab", "AB", 1, false, false));
  EXPECT_EQ(2, FindText("\xe4"
                        "ab",
                        "AB", 1, true, false));  // bytes above 127 are not word bytes
  EXPECT_EQ(3, FindText("abc", "", 3, false, false));
  EXPECT_EQ(0, FindText("abc", "abcd", 1, false, false));
  EXPECT_EQ("aaaaaa", ReplaceText("aaa", "a", "aa", false, false));
  EXPECT_EQ("mov eax, %1 + x_1", ReplaceText("mov eax, x + x_1", "X", "%1", true, true));
  EXPECT_EQ("@L1: jmp @L1", ReplaceText("@L: jmp @L", "@L", "@L1", false, true));
  EXPECT_EQ("@L: jmp @L", ReplaceText("@L: jmp @L", "L", "X", false, true));  // "@" is a word byte
  EXPECT_EQ("abc", ReplaceText("abc", "", "x", false, false));
}

TEST(AssemblerUtils, StringHash32Vectors) {
  EXPECT_EQ(0x106D9229u, StringHash32(""));
  EXPECT_EQ(0xCF887D06u, StringHash32("a"));
  EXPECT_EQ(0x1BEE015Bu, StringHash32("abc"));
  EXPECT_EQ(0xB35ED6B7u, StringHash32("abcd"));
  EXPECT_EQ(0x506F6A4Du, StringHash32("abcdefgh"));
  EXPECT_NE(StringHash32("ab"), StringHash32("ba"));
  EXPECT_NE(StringHash32("abcdefghijk"), StringHash32("abcdefghijl"));
}

TEST(AssemblerUtils, CodePointsToUTF8) {
  struct Case {
    uint32_t c;
    std::string bytes;
  } cases[] = {
      {0, std::string(1, '\0')},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD800, "\xED\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
      {0x200000, "\xF8\x88\x80\x80\x80"},
      {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
      {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
      {0x80000000u, "\xEF\xBF\xBD"},
      {0xFFFFFFFFu, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, CodePointToUTF8(c.c)) << std::hex << c.c;
}

TEST(AssemblerUtils, ClearLeadingBitsAndWriters) {
  uint8_t two[2] = {0xFF, 0xFF};
  ClearLeadingBits(two, 12);
  EXPECT_EQ(0x00, two[0]);
  EXPECT_EQ(0x0F, two[1]);
  uint8_t one[1] = {0xFF};
  ClearLeadingBits(one, -3);
  EXPECT_EQ(0xFF, one[0]);

  TMemoryStream s;
  WriteByte(s, 0x12);
  WriteWord(s, 0x3456);
  WriteDWord(s, 0x789ABCDEu);
  WriteQWord(s, 0x0102030405060708ull);
  WriteByteRepeated(s, 0xAA, 2);
  WriteByteRepeated(s, 0xBB, -1);
  WriteValueBytes(s, IntSetInt64(0x11223344), 3);
  WriteString(s, "ok");
  WriteString(s, "");
  const std::vector<uint8_t> expected = {0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78, 8,    7,    6,   5,
                                         4,    3,    2,    1,    0xAA, 0xAA, 0x44, 0x33, 0x22, 'o', 'k'};
  EXPECT_EQ(expected, s.Bytes());
}

}  // namespace
}  // namespace morvandelisk
