/*
 * Locates the shared data, source and build folders from environment variables with fallbacks,
 * makes per-process temporary folders, and runs external tools under a deadline. RunTool spawns
 * the tool with stdout and stderr on one pipe, reads it under poll until end of file or the
 * deadline, then reaps the child and turns its status into an exit code. GiveUpAfter runs a
 * watcher thread that ends the whole process unless its destructor signals first.
 */
#include "support/TestSupport.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

static std::optional<fs::path> EnvPath(const char* name) {
  const char* value = std::getenv(name);
  // An unset and an empty variable both count as absent, so the caller's fallback applies.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> SharedDir() {
  auto dir = EnvPath("MORVANDELISK_SHARED_DIR");
  // The fallback is shared/ beside the source tree, and a folder that is not there gives nothing
  // rather than a path.
  if (!dir) dir = SourceDir() / ".." / "shared";
  std::error_code ec;
  if (!fs::is_directory(*dir, ec)) return std::nullopt;
  // weakly_canonical removes the ".." of the fallback path.
  return fs::weakly_canonical(*dir, ec);
}

std::optional<fs::path> SharedPath(const std::string& relative) {
  auto dir = SharedDir();
  if (!dir) return std::nullopt;
  fs::path p = *dir / relative;
  std::error_code ec;
  if (!fs::exists(p, ec)) return std::nullopt;
  return p;
}

fs::path SourceDir() {
  if (auto dir = EnvPath("MORVANDELISK_SOURCE_DIR")) return *dir;
  return fs::current_path();
}

fs::path BinaryDir() {
  if (auto dir = EnvPath("MORVANDELISK_BINARY_DIR")) return *dir;
  return fs::path(MORVANDELISK_DEFAULT_BINARY_DIR);
}

fs::path FreshTempDir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("mvk_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

fs::path UseEmptyUserFolders(const std::string& tag) {
  // Static so the capture-less lambda given to atexit can still reach the folder at exit.
  static fs::path home;
  home = FreshTempDir(tag + "_home");
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    const fs::path dir = home / var;
    fs::create_directories(dir);
    ::setenv(var, dir.c_str(), 1);
  }
  ::setenv("HOME", home.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  });
  return home;
}

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

bool HaveTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string all(path);
  size_t start = 0;
  // The <= lets an empty entry after a trailing colon be tried too, so PATH "/bin:" tries
  // "/bin/name" and then the bare "name" in the working directory.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    fs::path candidate = fs::path(all.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

ToolResult RunTool(const std::vector<std::string>& argv, std::chrono::seconds deadline) {
  ToolResult result;
  if (argv.empty()) return result;
  int fds[2];
  if (pipe(fds) != 0) {
    result.output = "[no pipe for " + argv[0] + ": " + std::strerror(errno) + "]\n";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both stdout and stderr go to the write end, and the child closes the read end so it does not
  // hold its own pipe open.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0] and reports a failure as its return value, not in
  // errno.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end, or read would never see end of file after the child
  // exits.
  close(fds[1]);
  if (rc == 0) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    char buffer[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fds[0], POLLIN, 0};
      // Once the deadline has passed, ready is 0 without polling. That, a poll time-out, and a
      // poll error other than EINTR all take the kill path.
      const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        kill(pid, SIGKILL);
        result.timedOut = true;
        result.output += "\n[" + argv[0] + " did not finish within " + std::to_string(deadline.count()) +
                         " s and was killed]\n";
        break;
      }
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // End of file (0) or a read error ends the loop, and the child is reaped below.
      if (n <= 0) break;
      result.output.append(buffer, size_t(n));
    }
    int status = 0;
    // Reaps the child, including one just killed, so no zombie remains.
    waitpid(pid, &status, 0);
    // A time-out gives -1, a normal exit its code, and a signal 128 plus its number, so SIGKILL
    // (9) gives 137.
    result.exitStatus = result.timedOut         ? -1
                        : WIFEXITED(status)     ? WEXITSTATUS(status)
                                                : 128 + WTERMSIG(status);
    // A tool that a signal ended says so, also when it printed nothing (its
    // exit status is the caller's to show).
    if (!result.timedOut && WIFSIGNALED(status)) {
      result.output += "\n[" + argv[0] + " was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                       strsignal(WTERMSIG(status)) + ")]\n";
    }
  } else {
    result.output += "[" + argv[0] + " could not be started: " + std::strerror(rc) + "]\n";
  }
  // The read end is closed on every path after the pipe was made.
  close(fds[0]);
  return result;
}

GiveUpAfter::GiveUpAfter(std::chrono::seconds limit, std::string what) {
  watcher_ = std::thread([this, limit, what = std::move(what)] {
    std::unique_lock<std::mutex> lock(lock_);
    // With a predicate, wait_for returns true once finished_ is set, also when it was set before
    // the wait began, so an early destructor is not missed.
    if (done_.wait_for(lock, limit, [this] { return finished_; })) return;
    std::fprintf(stderr, "%s did not finish within %lld s: giving up\n", what.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    // _exit skips destructors and atexit handlers, so a thread stuck elsewhere cannot hold up the
    // exit.
    _exit(124);
  });
}

GiveUpAfter::~GiveUpAfter() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Setting the flag under the lock keeps the watcher from checking it and then missing the
    // notification.
    finished_ = true;
  }
  done_.notify_all();
  // Joining keeps the watcher from outliving the members it uses.
  watcher_.join();
}

std::vector<unsigned char> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testsupport
