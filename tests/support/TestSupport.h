// Helpers every test executable shares: where shared/ (corpus and data) and
// the source tree are, and running Debian tools as oracles.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The shared/ folder beside the checkout, or nothing when it is absent (a
// user's clone has none).
std::optional<std::filesystem::path> SharedDir();

// A path below shared/ ("corpus/s3m/..."), or nothing when it does not exist.
std::optional<std::filesystem::path> SharedPath(const std::string& relative);

// The source tree (for committed fixtures under tests/).
std::filesystem::path SourceDir();

// The build tree (working directory of every test; holds the sinc cache).
std::filesystem::path BinaryDir();

// An empty folder "mvk_<name>_<pid>" in the temporary folder (emptied if a
// test of an earlier process with that id left it).
std::filesystem::path FreshTempDir(const std::string& name);

// Points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME at empty folders of this
// process, removed at exit, so a window test reads and writes nothing of the
// machine's user. XDG_CACHE_HOME stays as CTest set it: the build tree's
// cache holds the quarter-gigabyte sinc table, which a fresh folder would
// rebuild and leave behind on every run. Returns the home folder.
std::filesystem::path UseEmptyUserFolders(const std::string& tag);

// Whether an executable is on PATH.
bool HaveTool(const std::string& name);

// Debian's python3 where it is installed (the one the test packages give
// numpy, scipy and soundfile, and that starts in a tenth of a second), else
// the first python3 on PATH (which may be a version manager's slow shim).
std::string Python();

struct ToolResult {
  int exitStatus = -1;  // -1 when it could not start or was killed at its deadline
  std::string output;   // stdout and stderr together
  bool timedOut = false;
};

// How long a tool may run before RunTool gives up on it: well inside CTest's
// own time-out, so that a tool that hangs fails its test with a message
// instead of taking the whole test program down silently.
inline constexpr std::chrono::seconds kToolDeadline{200};
// For tools that run song code, which is stopped within seconds when it
// misbehaves.
inline constexpr std::chrono::seconds kSongCodeToolDeadline{60};

// Runs a tool with an argument vector (no shell) and collects its output.
// A tool still running at the deadline is killed, one a signal ended, and
// one that could not be started at all: the output then ends with a line
// that says so.
ToolResult RunTool(const std::vector<std::string>& argv, std::chrono::seconds deadline = kToolDeadline);

// Ends the test program with a message naming What when it is still alive
// after Limit: a test that runs code which might loop (compiled song code
// whose recovery fails) fails on a deadline instead of spinning until
// CTest's time-out.
class GiveUpAfter {
 public:
  GiveUpAfter(std::chrono::seconds limit, std::string what);
  ~GiveUpAfter();
  GiveUpAfter(const GiveUpAfter&) = delete;
  GiveUpAfter& operator=(const GiveUpAfter&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread watcher_;
};

std::vector<unsigned char> ReadFileBytes(const std::filesystem::path& path);

}  // namespace testsupport

// Skip the current test with a message when a shared/ path is missing.
#define MORVANDELISK_REQUIRE_SHARED(var, relative)                         \
  auto var##_opt = ::testsupport::SharedPath(relative);                    \
  if (!var##_opt) GTEST_SKIP() << "shared/" << (relative) << " is absent"; \
  const std::filesystem::path var = *var##_opt

#define MORVANDELISK_REQUIRE_TOOL(name) \
  if (!::testsupport::HaveTool(name)) GTEST_SKIP() << (name) << " is not installed"
