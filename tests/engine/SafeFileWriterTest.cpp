// Safe writes: the old file survives every failure (a full device, an
// unwritable folder, a writer abandoned half-way), no temporary file stays
// behind, and a completed write replaces the file, keeping its permissions
// and any symbolic link that names it.
#include "engine/SafeFileWriter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace morvandelisk {
namespace {

class SafeFileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::BinaryDir() / "safe-file-writer-test";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Only the given names are left in the folder (no temporary file).
  void ExpectOnly(std::vector<std::string> names) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir_)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(found, names);
  }

  fs::path dir_;
};

TEST_F(SafeFileWriterTest, ReplacesTheFileKeepingItsPermissionsAndLinks) {
  const fs::path file = dir_ / "song.mvk";
  Put(file, "old contents, longer than the new");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::string error;
  ASSERT_TRUE(WriteFileSafely(file.string(), "new", 3, error)) << error;
  EXPECT_EQ(Read(file), "new");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ExpectOnly({"song.mvk"});

  // Through a symbolic link: the file it names changes, the link stays.
  fs::create_symlink("song.mvk", dir_ / "link.mvk");
  ASSERT_TRUE(WriteFileSafely((dir_ / "link.mvk").string(), "linked", 6, error)) << error;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.mvk"));
  EXPECT_EQ(Read(file), "linked");

  // Headers patched at the end, and a new file.
  TSafeFileWriter writer((dir_ / "out.wav").string());
  EXPECT_TRUE(writer.Write("xxxx-body", 9));
  EXPECT_TRUE(writer.WriteAt(0, "head", 4));
  EXPECT_FALSE(fs::exists(dir_ / "out.wav")) << "visible only once complete";
  ASSERT_TRUE(writer.Commit()) << writer.Error();
  EXPECT_EQ(Read(dir_ / "out.wav"), "head-body");
}

TEST_F(SafeFileWriterTest, AFullDeviceKeepsTheOldFile) {
  // A file size limit fails writes the way a full device does (EFBIG
  // instead of ENOSPC), without a device to fill.
  const fs::path file = dir_ / "song.mvk";
  Put(file, "the old song");
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const std::vector<char> big(100000, 'x');
  const bool wrote = WriteFileSafely(file.string(), big.data(), big.size(), error);
  // A small write onto the full device fails too, and says why.
  TSafeFileWriter writer(file.string());
  writer.Write(big.data(), 4000);
  const bool second = writer.Write(big.data(), 4000);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(wrote);
  EXPECT_NE(error.find("cannot write " + file.string()), std::string::npos) << error;
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_FALSE(second);
  EXPECT_FALSE(writer.Commit());
  EXPECT_EQ(Read(file), "the old song");
  EXPECT_FALSE(writer.Error().empty());
}

TEST_F(SafeFileWriterTest, FailuresAndAbandonedWritersLeaveNothingBehind) {
  const fs::path file = dir_ / "song.mvk";
  Put(file, "the old song");
  {
    TSafeFileWriter writer(file.string());
    EXPECT_TRUE(writer.Write("half a song", 11));
  }  // never committed
  EXPECT_EQ(Read(file), "the old song");
  ExpectOnly({"song.mvk"});

  // A folder we may not write to: the file cannot be replaced.
  if (geteuid() != 0) {
    fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::remove);
    std::string error;
    EXPECT_FALSE(WriteFileSafely(file.string(), "new", 3, error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(Read(file), "the old song");
    ExpectOnly({"song.mvk"});
  }
  // A folder that does not exist, and no name at all.
  std::string error;
  EXPECT_FALSE(WriteFileSafely((dir_ / "missing" / "song.mvk").string(), "new", 3, error));
  EXPECT_FALSE(WriteFileSafely("", "new", 3, error));
  // A folder where the file should be.
  fs::create_directories(dir_ / "folder");
  EXPECT_FALSE(WriteFileSafely((dir_ / "folder").string(), "new", 3, error));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  ExpectOnly({"song.mvk", "folder"});
}

}  // namespace
}  // namespace morvandelisk
