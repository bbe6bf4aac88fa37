// The file layers below the engine: files mapped whole and read-only,
// lazily backed zeroed memory, and files opened as streams.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/MappedFile.h"
#include "platform/RegularFile.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::BinaryDir() / "platform-files-test";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Put(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  fs::path dir_;
};

// Bytes this process has read through read() so far (/proc/self/io).
std::uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A file that already claims more than the bound (a sparse file of
// gigabytes named like a song) is refused without being read; an exact fit
// is read whole.
TEST_F(Files, RefusesAFileLargerThanTheBoundBeforeReadingIt) {
  const std::string sparse = Put("huge.s3m", "");
  fs::resize_file(sparse, std::uint64_t{3} << 30);
  std::vector<std::uint8_t> bytes;
  const std::uint64_t before = BytesReadSoFar();
  const TReadFileResult result = ReadRegularFile(sparse, std::uint64_t{64} << 20, bytes);
  EXPECT_EQ(result.Fault, TReadFileFault::TooLarge);
  EXPECT_TRUE(bytes.empty());
  EXPECT_LT(BytesReadSoFar() - before, std::uint64_t{1} << 20);

  const std::string exact = Put("exact.bin", std::string(4096, 'x'));
  EXPECT_TRUE(ReadRegularFile(exact, 4096, bytes));
  EXPECT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(ReadRegularFile(exact, 4095, bytes).Fault, TReadFileFault::TooLarge);
  EXPECT_TRUE(bytes.empty());
}

// The system reads a path up to its first NUL byte: a name that holds one
// is refused, not read as the file its cut names.
TEST_F(Files, RefusesANameHoldingANul) {
  const std::string cut = Put("a", "decoy");
  std::string bytes = "old";
  const TReadFileResult result = ReadRegularFile(cut + std::string("\0.inc", 5), 1024, bytes);
  EXPECT_EQ(result.Fault, TReadFileFault::Name);
  EXPECT_TRUE(bytes.empty());
}

TEST_F(Files, MapsOnlyARegularFileOfTheExactSize) {
  const std::string path = Put("table.bin", "0123456789");
  const void* mapped = MapFileReadOnly(path, 10);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(std::memcmp(mapped, "0123456789", 10), 0);
  // The mapping keeps the file's bytes when the name is taken by another.
  fs::remove(path);
  Put("table.bin", "abcdefghij");
  EXPECT_EQ(std::memcmp(mapped, "0123456789", 10), 0);
  UnmapMemory(mapped, 10);

  EXPECT_EQ(MapFileReadOnly(path, 9), nullptr) << "shorter than asked";
  EXPECT_EQ(MapFileReadOnly(path, 11), nullptr) << "longer than asked";
  EXPECT_EQ(MapFileReadOnly((dir_ / "missing.bin").string(), 10), nullptr);
  EXPECT_EQ(MapFileReadOnly(dir_.string(), 10), nullptr) << "a folder";
  EXPECT_EQ(MapFileReadOnly("", 10), nullptr);
}

TEST_F(Files, ReservedMemoryIsZeroedAndWritable) {
  constexpr std::size_t kSize = std::size_t{64} << 20;
  auto* bytes = static_cast<std::uint8_t*>(ReserveZeroedMemory(kSize));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[kSize - 1], 0);
  bytes[kSize / 2] = 7;
  EXPECT_EQ(bytes[kSize / 2], 7);
  UnmapMemory(bytes, kSize);
}

TEST_F(Files, OpensStreamsWithTheAccessAsked) {
  const std::string path = Put("stream.bin", "old text");
  char buffer[16] = {};
  {
    auto read = OpenFileStream(path, FileAccess::Read);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Read(buffer, 16), 8);
    EXPECT_EQ(read->Write("x", 1), -1) << "opened for reading only";
  }
  {
    auto write = OpenFileStream(path, FileAccess::Write);
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->Read(buffer, 1), -1) << "opened for writing only";
    EXPECT_EQ(write->Write("new", 3), 3);
  }
  {
    auto both = OpenFileStream(path, FileAccess::ReadWrite);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->Read(buffer, 16), 8);
    EXPECT_EQ(std::string(buffer, 8), "new text") << "an opened file keeps what it holds";
  }
  {
    auto created = OpenFileStream(path, FileAccess::Create);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->Size(), 0) << "Create empties the file";
    EXPECT_EQ(created->Write("ab", 2), 2);
    EXPECT_EQ(created->Seek(0, SeekOrigin::Beginning), 0);
    EXPECT_EQ(created->Read(buffer, 16), 2);
  }
  errno = 0;
  EXPECT_EQ(OpenFileStream((dir_ / "missing.bin").string(), FileAccess::Read), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(OpenFileStream((dir_ / "no-folder" / "x.bin").string(), FileAccess::Create), nullptr);
}

}  // namespace
}  // namespace platform
