/*
 * Checks the memory stream TYelkStream and the file stream TYelkFileStream through their public
 * calls: growth, seeking and reading at and past the ends, low-byte-first typed values,
 * length-prefixed strings, and copying between streams. Each memory test builds its own streams,
 * so no state carries from one test to the next. The file tests share a fixture that makes a
 * folder named after the process id in the temporary folder and removes it after each test. They
 * reopen one file in turn in create, read-only and write-only modes to see what each mode allows.
 */
#include "resynthesis/YelkStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace morvandelisk {
namespace {

namespace fs = std::filesystem;

TEST(YelkStream, NewStreamAndGrowthInBlocksOf64KiB) {
  TYelkStream s;
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.ReadByte(), 0);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Memory(), nullptr);

  const std::uint8_t one = 7;
  EXPECT_EQ(s.Write(&one, 1), 1);
  EXPECT_EQ(s.GetSize(), 1);
  // A single byte already reserves a full block of 65536 bytes.
  EXPECT_EQ(s.Capacity(), 65536);
  std::vector<std::uint8_t> more(65536, 1);
  EXPECT_EQ(s.Write(more.data(), 65536), 65536);
  // 1 + 65536 = 65537 bytes overflow the first block by one, so a second block is added: 131072.
  EXPECT_EQ(s.Capacity(), 131072);
  // Bytes between size and capacity stay zero.
  for (std::int64_t i = s.GetSize(); i < s.Capacity(); ++i) ASSERT_EQ(s.Memory()[i], 0);
  // Clear releases the buffer, not just the size, so capacity returns to 0 and Memory to null.
  s.Clear();
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
}

TEST(YelkStream, SeekReadAndWriteEdges) {
  TYelkStream s;
  // A negative seek clamps to 0. Seeking past the end of a memory stream extends it, so the size
  // follows the position to 1000 and the new bytes read as zero.
  EXPECT_EQ(s.Seek(-5), 0);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.Seek(1000), 1000);
  EXPECT_EQ(s.GetSize(), 1000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(s.Memory()[i], 0);

  std::uint8_t buffer[16] = {};
  // ReadAt past the end grows the memory stream to the position and reads 0.
  EXPECT_EQ(s.ReadAt(buffer, 2000, 4), 0);
  EXPECT_EQ(s.GetSize(), 2000);
  // At a negative position: 0, the position becomes 0.
  s.Seek(10);
  EXPECT_EQ(s.ReadAt(buffer, -3, 4), 0);
  EXPECT_EQ(s.GetPosition(), 0);
  // Count <= 0 reads and writes nothing.
  EXPECT_EQ(s.Read(buffer, 0), 0);
  EXPECT_EQ(s.Write(buffer, -1), 0);
  EXPECT_EQ(s.GetSize(), 2000);
  // A read across the end returns what is there.
  s.Seek(1998);
  // Only bytes 1998 and 1999 remain, so 2 of the 16 are read and the position stops at 2000.
  EXPECT_EQ(s.Read(buffer, 16), 2);
  EXPECT_EQ(s.GetPosition(), 2000);
}

TEST(YelkStream, TypedValuesAndStrings) {
  TYelkStream s;
  s.WriteDWord(0x11223344);
  s.WriteInteger(-2);
  s.WriteString("");
  s.WriteString("abc");
  // A DWord and an Integer take 4 bytes each, and a string takes a 4-byte length then its bytes:
  // "" takes 4 and "abc" 7, 19 in all.
  EXPECT_EQ(s.GetSize(), 4 + 4 + 4 + 7);
  s.SetPosition(0);
  // Values are stored low byte first, so 0x11223344 reads back as 0x44, 0x33, then the word
  // 0x1122.
  EXPECT_EQ(s.ReadByte(), 0x44);
  EXPECT_EQ(s.ReadByte(), 0x33);
  EXPECT_EQ(s.ReadWord(), 0x1122);
  EXPECT_EQ(std::int32_t(s.ReadDWord()), -2);
  std::string text = "old";
  // ReadString replaces the old contents even when the stored length is zero, and position 12 is
  // just past that length field.
  s.ReadString(text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(s.GetPosition(), 12);
  s.ReadString(text);
  EXPECT_EQ(text, "abc");
  // A DWord cut short gives zero bits for the missing bytes.
  s.Clear();
  const std::uint8_t two[2] = {0x34, 0x12};
  s.Write(two, 2);
  s.SetPosition(0);
  EXPECT_EQ(s.ReadDWord(), 0x1234u);
}

TEST(YelkStream, ReadStringNeverAllocatesMoreThanTheBytesLeft) {
  TYelkStream s;
  s.WriteDWord(0xFFFFFFFF);  // states 4 GiB
  s.Write("hello", 5);
  s.SetPosition(0);
  std::string text;
  // The stated length far exceeds the 5 bytes that follow, so the string gets only those bytes and
  // the position ends at the stream's end.
  s.ReadString(text);
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(s.GetPosition(), s.GetSize());
}

// A source that claims more than it holds: the copy ends at its first empty read.
class TLyingStream : public TYelkStream {
 public:
  // Claims 2^30 bytes whatever it holds, so a copy cannot rely on the size to know when to stop.
  std::int64_t GetSize() override { return 1 << 30; }
  int reads = 0;
  // Counts calls so the test can bound how many reads a copy makes once the data runs out.
  std::int64_t Read(void* buffer, std::int64_t count) override {
    ++reads;
    return TYelkStream::Read(buffer, count);
  }
};

TEST(YelkStream, CopyFrom) {
  TYelkStream source, target;
  std::vector<std::uint8_t> bytes(10000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7);
  source.Write(bytes.data(), 10000);
  target.Write("xy", 2);
  // Without a count the whole source is copied from its start, although its position is at its end
  // after the write, and the bytes land after "xy".
  EXPECT_EQ(target.CopyFrom(source), 10000);
  EXPECT_EQ(target.GetSize(), 10002);
  EXPECT_EQ(std::vector<std::uint8_t>(target.Memory() + 2, target.Memory() + 10002), bytes);

  TYelkStream empty, into;
  EXPECT_EQ(into.CopyFrom(empty), 0);
  EXPECT_EQ(into.GetSize(), 0);

  // With a count, from the source's position.
  source.SetPosition(9000);
  TYelkStream part;
  // With a count, copying starts at the source's position 9000, so only 10000 − 9000 = 1000 of the
  // 5000 asked are there.
  EXPECT_EQ(part.CopyFrom(source, 5000), 1000);

  TLyingStream liar;
  liar.TYelkStream::Write(bytes.data(), 100);
  TYelkStream copy;
  EXPECT_EQ(copy.CopyFrom(liar), 100);
  // One read that returns data and one that returns nothing: the copy stops at the first empty
  // read instead of chasing the claimed size.
  EXPECT_LE(liar.reads, 2);
}

class YelkFileStream : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("yelkstream-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(YelkFileStream, CreateWriteReadSeek) {
  const std::string name = (dir / "a.bin").string();
  {
    TYelkFileStream f(name, TYelkFileStream::fmCreate);
    // fmCreate opens for reading and writing, reported as access mode 2; read-only is 0 and
    // write-only 1.
    EXPECT_EQ(f.AccessMode(), 2);
    EXPECT_EQ(f.FileName, name);
    f.WriteString("hello");
    // A 4-byte length plus the 5 bytes of "hello" makes 9.
    EXPECT_EQ(f.GetPosition(), 9);
    EXPECT_EQ(f.GetSize(), 9);
    EXPECT_EQ(f.Seek(4), 4);
    std::string text;
    f.SetPosition(0);
    f.ReadString(text);
    EXPECT_EQ(text, "hello");
    // Beyond the end the file position does not move.
    f.Seek(2);
    // Unlike a memory stream, the file neither grows nor moves: the old position 2 comes back.
    EXPECT_EQ(f.Seek(100), 2);
    EXPECT_EQ(f.GetSize(), 9);
    std::uint8_t b[4];
    EXPECT_EQ(f.ReadAt(b, 100, 4), 0);
    EXPECT_EQ(f.GetPosition(), 2);
  }
  {
    TYelkFileStream f(name, TYelkFileStream::fmOpenRead);
    EXPECT_EQ(f.AccessMode(), 0);
    // A read-only file rejects a write by returning 0 rather than throwing.
    EXPECT_EQ(f.Write("zz", 2), 0);
    EXPECT_EQ(f.GetSize(), 9);
    TYelkStream copy;
    EXPECT_EQ(copy.CopyFrom(f), 9);
    // The first 4 bytes are the length, so the text starts at offset 4.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.Memory()) + 4, 5), "hello");
  }
  {
    TYelkFileStream f(name, 1);  // write only
    std::uint8_t b[4];
    // In write-only mode reads return 0 while writes succeed.
    EXPECT_EQ(f.Read(b, 4), 0);
    EXPECT_EQ(f.Write("ABCD", 4), 4);
  }
}

TEST_F(YelkFileStream, OpenAndCreateErrorsCarryTheFileNameAlone) {
  const std::string missing = (dir / "does-not-exist.wav").string();
  try {
    TYelkFileStream f(missing, 0);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    // The exception message is the file name alone, with no prefix.
    EXPECT_EQ(std::string(e.what()), missing);
  }
  const std::string uncreatable = (dir / "no-folder" / "x.wav").string();
  try {
    TYelkFileStream f(uncreatable, TYelkFileStream::fmCreate);
    FAIL() << "created in a missing folder";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), uncreatable);
  }
}

TEST_F(YelkFileStream, SparseFileOf5GiBReportsItsSize) {
  const std::string name = (dir / "sparse.bin").string();
  // 5 × 2^30 = 5368709120 bytes, more than 32 bits can hold, so sizes and positions must be
  // 64-bit.
  const std::int64_t size = 5LL << 30;
  {
    // Raw POSIX calls make the file sparse: ftruncate sets the size without writing, and one byte
    // at the last offset gives a known value to read back.
    const int fd = ::open(name.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::pwrite(fd, "Z", 1, size - 1), 1);
    ::close(fd);
  }
  TYelkFileStream f(name, 0);
  EXPECT_EQ(f.GetSize(), size);
  EXPECT_EQ(f.Seek(size - 1), size - 1);
  EXPECT_EQ(f.ReadByte(), 'Z');
  // Reading the last byte leaves the position exactly at the size.
  EXPECT_EQ(f.GetPosition(), size);
}

}  // namespace
}  // namespace morvandelisk
