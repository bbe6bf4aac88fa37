// Safe writes: the old file survives every failure (a full device, an
// unwritable folder, a writer abandoned half-way), no temporary file stays
// behind, and a completed write replaces the file, keeping its permissions
// and any symbolic link that names it.
#include "platform/SafeFileWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace platform {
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


TEST_F(SafeFileWriterTest, ReplacesOnlyRegularFiles) {
  // A rename would put a plain file where a pipe, a device or a folder was;
  // each is refused, stays what it was, and no temporary file is left.
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder");
  fs::create_symlink("/dev/null", dir_ / "device-link");
  fs::create_symlink("pipe", dir_ / "pipe-link");
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  struct Case {
    const char* name;
    const char* says;
  };
  for (const Case& c : {Case{"pipe", "it is a pipe, not a regular file"},
                        Case{"folder", "it is a folder, not a regular file"},
                        Case{"device-link", "it is a device, not a regular file"},
                        Case{"pipe-link", "it is a pipe, not a regular file"},
                        Case{"loop-a", "cannot follow its symbolic links"}}) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(WriteFileSafely((dir_ / c.name).string(), "new", 3, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "device-link"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  ExpectOnly({"pipe", "folder", "device-link", "pipe-link", "loop-a", "loop-b"});
}

TEST_F(SafeFileWriterTest, ADanglingLinkGetsItsTargetCreated) {
  fs::create_directories(dir_ / "songs");
  fs::create_directories(dir_ / "links");
  // Relative links name files beside the link, however the writer was
  // started; a chain of them ends at the file written.
  fs::create_symlink("../songs/new.mvk", dir_ / "links" / "relative.mvk");
  fs::create_symlink("relative.mvk", dir_ / "links" / "chain.mvk");
  fs::create_symlink(dir_ / "songs" / "absolute.mvk", dir_ / "links" / "absolute.mvk");
  std::string error;
  ASSERT_TRUE(WriteFileSafely((dir_ / "links" / "chain.mvk").string(), "chained", 7, error)) << error;
  ASSERT_TRUE(WriteFileSafely((dir_ / "links" / "absolute.mvk").string(), "absolute", 8, error)) << error;
  EXPECT_EQ(Read(dir_ / "songs" / "new.mvk"), "chained");
  EXPECT_EQ(Read(dir_ / "songs" / "absolute.mvk"), "absolute");
  for (const char* link : {"relative.mvk", "chain.mvk", "absolute.mvk"})
    EXPECT_TRUE(fs::is_symlink(dir_ / "links" / link)) << link;
  // A link into a folder that does not exist: nothing is made, the link stays.
  fs::create_symlink("../gone/x.mvk", dir_ / "links" / "nowhere.mvk");
  EXPECT_FALSE(WriteFileSafely((dir_ / "links" / "nowhere.mvk").string(), "x", 1, error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_symlink(dir_ / "links" / "nowhere.mvk"));
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
}

TEST_F(SafeFileWriterTest, WritersCommittedTogetherReplaceAllOrNone) {
  Put(dir_ / "a", "old a");
  Put(dir_ / "c", "old c");
  ASSERT_EQ(mkfifo((dir_ / "b").c_str(), 0600), 0);
  {
    TSafeFileWriter a((dir_ / "a").string()), b((dir_ / "b").string()), c((dir_ / "c").string());
    EXPECT_TRUE(a.Write("new a", 5));
    EXPECT_FALSE(b.Write("new b", 5));
    EXPECT_TRUE(c.Write("new c", 5));
    EXPECT_EQ(CommitTogether({&a, &b, &c}), &b);
  }
  EXPECT_EQ(Read(dir_ / "a"), "old a");
  EXPECT_EQ(Read(dir_ / "c"), "old c");
  ExpectOnly({"a", "b", "c"});

  // The stream view reads back what was written, as a page cache does.
  fs::remove(dir_ / "b");
  TSafeFileWriter a((dir_ / "a").string()), b((dir_ / "b").string());
  TStream* stream = a.Stream();
  ASSERT_NE(stream, nullptr);
  stream->WriteBuffer("0123456789", 10);
  char back[4] = {};
  ASSERT_EQ(stream->Seek(3, SeekOrigin::Beginning), 3);
  stream->ReadBuffer(back, 3);
  EXPECT_STREQ(back, "345");
  EXPECT_TRUE(b.Write("new b", 5));
  EXPECT_EQ(CommitTogether({&a, &b}), nullptr);
  EXPECT_EQ(Read(dir_ / "a"), "0123456789");
  EXPECT_EQ(Read(dir_ / "b"), "new b");
  ExpectOnly({"a", "b", "c"});
}

// A process that is still there until Release (or the test) ends it.
class LiveProcess {
 public:
  LiveProcess() {
    if (pipe(pipe_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(pipe_[1]);
      char c;
      while (read(pipe_[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(pipe_[0]);
  }
  ~LiveProcess() {
    close(pipe_[1]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  pid_t Pid() const { return pid_; }

 private:
  int pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// A writer whose process is killed half-way leaves its temporary; the next
// writer of the same target removes it, and only it: never one of a process
// that lives (nor one locked, as a writer in another process namespace holds
// its own), nor a file whose name is not exactly a temporary's of that
// target; a pipe of that exact name is not even opened.
TEST_F(SafeFileWriterTest, TemporariesOfDeadWritersOfTheTargetAreRemoved) {
  const fs::path file = dir_ / "song.mvk";
  Put(file, "the old song");
  const pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    TSafeFileWriter writer(file.string());
    writer.Write("half a song", 11);
    raise(SIGKILL);  // no destructor runs
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  const std::string dead = std::to_string(killed);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind(".song.mvk." + dead + "-", 0), 0u) << left[0];

  LiveProcess live;
  ASSERT_GT(live.Pid(), 0);
  const std::string alive = std::to_string(live.Pid()), self = std::to_string(getpid());
  const std::vector<std::string> kept = {
      ".song.mvk." + alive + "-0.tmp",     // another process's, alive
      ".song.mvk." + self + "-99999.tmp",  // this process's
      ".song.mvk." + dead + "-0.tmp.bak", ".song.mvk." + dead + ".tmp",   ".song.mvk.0" + dead + "-0.tmp",
      ".song.mvk." + dead + "-x.tmp",     ".song.mvk." + dead + "-.tmp",  ".song.mvk.-" + dead + "-0.tmp",
      ".song.mvk." + dead + "-0.TMP",     "song.mvk." + dead + "-0.tmp",  ".song.mvk2." + dead + "-0.tmp",
      ".song." + dead + "-0.tmp",         ".other.mvk." + dead + "-0.tmp"};
  for (const std::string& name : kept) Put(dir_ / name, "x");
  const std::string locked = ".song.mvk." + dead + "-1.tmp", stale = ".song.mvk." + dead + "-2.tmp";
  Put(dir_ / locked, "x");
  Put(dir_ / stale, "x");
  fs::create_directories(dir_ / (".song.mvk." + dead + "-3.tmp"));          // the exact name, a folder
  fs::create_symlink("song.mvk", dir_ / (".song.mvk." + dead + "-4.tmp"));  // the exact name, a link
  const std::string fifo = ".song.mvk." + dead + "-5.tmp";                  // the exact name, a pipe
  ASSERT_EQ(mkfifo((dir_ / fifo).c_str(), 0600), 0);
  // The kernel queues an event for every open of the pipe, even one that
  // only looks and closes it again.
  const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(inotify_add_watch(opens, (dir_ / fifo).c_str(), IN_OPEN), 0);
  const int holder = open((dir_ / locked).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  std::string error;
  ASSERT_TRUE(WriteFileSafely(file.string(), "new", 3, error)) << error;
  EXPECT_EQ(Read(file), "new");
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(),
                  {"song.mvk", locked, ".song.mvk." + dead + "-3.tmp", ".song.mvk." + dead + "-4.tmp", fifo});
  ExpectOnly(expected);
  alignas(inotify_event) char event[4096];
  const ssize_t queued = read(opens, event, sizeof event);
  EXPECT_LT(queued, 0) << "the pipe was opened";
  if (queued < 0) {
    EXPECT_EQ(errno, EAGAIN);
  }
  close(opens);
  EXPECT_EQ(Read(dir_ / (".song.mvk." + alive + "-0.tmp")), "x");

  // Unlocked, the last one is as stale as the others were.
  close(holder);
  ASSERT_TRUE(WriteFileSafely(file.string(), "newer", 5, error)) << error;
  expected.erase(std::find(expected.begin(), expected.end(), locked));
  ExpectOnly(expected);

  // A live writer's own temporary is locked, whatever its name says.
  TSafeFileWriter writer(file.string());
  ASSERT_TRUE(writer.Write("in progress", 11));
  std::string temporary;
  for (const auto& e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) temporary = name;
  }
  ASSERT_FALSE(temporary.empty());
  const int probe = open((dir_ / temporary).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
  close(probe);
  ASSERT_TRUE(writer.Finish());
  const int afterClose = open((dir_ / temporary).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(afterClose, 0);
  EXPECT_NE(flock(afterClose, LOCK_EX | LOCK_NB), 0) << "still held between the close and the rename";
  close(afterClose);
  ASSERT_TRUE(writer.Replace());
  EXPECT_EQ(Read(file), "in progress");
}

}  // namespace
}  // namespace platform
