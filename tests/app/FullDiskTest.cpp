// Every writer of the tracker on a full disk and under a file-size limit:
// the window's Save and Save As, the instrument WAV save, the module and
// compact-data exports, the WAV song export and the settings file. Each must
// keep the old file byte for byte, leave no temporary file, say why with the
// system's own words and leave Modified as it was; a refused Save As also
// leaves the window's file name and caption.
//
// The disk is a 256 KiB tmpfs mounted in a private mount namespace: the test
// runs itself again under `unshare` (skipped with a message where user
// namespaces are not allowed). The size limit is set in a child too, so no
// other test of this process runs under it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/ExportCommands.h"
#include "app/core/ExportWave.h"
#include "app/core/IniFile.h"
#include "app/core/InstrumentCommands.h"
#include "app/core/SongCommands.h"
#include "app/core/SongFiles.h"
#include "engine/CodeMemory.h"
#include "engine/SamplePreparation.h"
#include "platform/SafeFileWriter.h"
#include "tests/app/support/ScriptedDialogs.h"
#include "tests/support/TestSupport.h"

namespace morvandelisk {
namespace {

namespace fs = std::filesystem;

constexpr char kModeVariable[] = "MORVANDELISK_FULL_DISK_MODE";
constexpr char kFolderVariable[] = "MORVANDELISK_FULL_DISK_FOLDER";
constexpr std::size_t kMidWriteLimit = 64;
constexpr char kChildTest[] = "FullDiskChild.DISABLED_EveryWriterKeepsTheOldFile";

struct TQuietInstrumentView final : TInstrumentView {
  void StopPlayback() override {}
  void DetachWaveEditor() override {}
  void RepaintWaveEditor() override {}
  void RefreshInstrumentPanel() override {}
  void RepaintInstrumentList() override {}
};

// A song with a sample, so that its saves are larger than a page and a disk
// with one page left fails in the middle of the write.
struct TWriterFixture {
  TFormMainState state;
  TScriptedDialogs dialogs{TScriptedDialogs::TUnscripted::Yes};  // replace the old files
  struct TCaptionView final : TNullMainView {
    QStringList Captions;
    void SetCaption(const QString& caption) override { Captions << caption; }
  } mainView;
  TQuietInstrumentView instrumentView;
  TSongCommands songCommands{state, dialogs, mainView};
  TInstrumentCommands instrumentCommands{state, dialogs, instrumentView};
  TExportCommands exportCommands{state, dialogs, TExportCommandHooks{}};

  TWriterFixture() {
    state.Song = NewSongRecord();
    SongInit(state.Song.get(), 44100);
    PlaybackReset(state.Song.get());
    state.Song->OwnFormat = kTrue;
    state.CurrentInstrument = 1;
    instrumentCommands.CreateSampleInstrument();
    TSongInstrument& sample = state.Song->Instruments[0];
    constexpr std::uint32_t kFrames = 8192;
    FreeSampleFrames(sample.SampleData);
    sample.SampleData = AllocateSampleFrames(kFrames);
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      sample.SampleData[2 * f] = float((f * 7919u) % 2000u) / 1000.0f - 1.0f;
      sample.SampleData[2 * f + 1] = -sample.SampleData[2 * f];
    }
    sample.Length = kFrames;
    sample.Flags = 0;  // mono, 8 bit: a text export of it still fits the small disk
    PrepareSample(state.Song.get(), &sample);
    // One order of one pattern: its note plays the sample, and the song ends.
    state.Song->Header.OrderCount = 1;
    state.Song->Orders[0] = 0;
    state.Song->Orders[1] = 255;
    state.Song->Patterns[0][0][0] = TMorvandeliskPatternNote{0x40, 1, 255, 0, 0};
    // Unsaved work, which no failed write may mark as saved.
    state.Song->Modified = kTrue;
  }
  ~TWriterFixture() { SongDone(state.Song.get()); }
  void Choose(const fs::path& path) { dialogs.SaveNames.push_back(QString::fromStdString(path.string())); }
};

struct TWriterCase {
  const char* Name;
  std::vector<std::string> Targets;  // the files it replaces, in the folder
  // Runs the command; returns what it showed or reported as its failure.
  std::function<QString(TWriterFixture&, const fs::path& folder)> Run;
};

QString Shown(const TWriterFixture& f) { return f.dialogs.Errors.join('\n'); }

std::vector<TWriterCase> Writers() {
  return {
      {"window Save",
       {"song.mvk"},
       [](TWriterFixture& f, const fs::path& folder) {
         f.state.FileName = (folder / "song.mvk").string();
         f.state.HasFileName = true;
         f.songCommands.Save();
         return Shown(f);
       }},
      {"window Save As",
       {"other.mvk"},
       [](TWriterFixture& f, const fs::path& folder) {
         const std::string before = (folder / "song.mvk").string();
         f.state.FileName = before;
         f.state.HasFileName = true;
         f.Choose(folder / "other.mvk");
         f.songCommands.SaveAs();
         // Only a saved song takes the new name; a refused one keeps
         // naming the file with the last good copy.
         const std::string other = (folder / "other.mvk").string();
         const bool saved = f.dialogs.Errors.isEmpty();
         EXPECT_EQ(f.state.FileName, saved ? other : before);
         EXPECT_EQ(f.mainView.Captions,
                   saved ? QStringList{SongCaption(QString::fromStdString(other))} : QStringList{});
         return Shown(f);
       }},
      {"instrument WAV save",
       {"sample.wav"},
       [](TWriterFixture& f, const fs::path& folder) {
         f.instrumentCommands.SaveSampleFile(QString::fromStdString((folder / "sample.wav").string()));
         return Shown(f);
       }},
      {"stripped module export",
       {"strip.mvk"},
       [](TWriterFixture& f, const fs::path& folder) {
         f.Choose(folder / "strip.mvk");
         f.exportCommands.ExportStripped();
         return Shown(f);
       }},
      {"Pascal unit export",
       {"unit.pas"},
       [](TWriterFixture& f, const fs::path& folder) {
         f.Choose(folder / "unit.pas");
         f.exportCommands.ExportPascalUnit();
         return Shown(f);
       }},
      {"compact-data export",
       {"tune.mvq", "tunedata.h", "tunedata.pas"},
       [](TWriterFixture& f, const fs::path& folder) {
         f.Choose(folder / "tune.mvk");
         f.exportCommands.ExportCompactData();
         return Shown(f);
       }},
      {"WAV song export",
       {"song.wav"},
       [](TWriterFixture& f, const fs::path& folder) {
         std::string error;
         if (RenderWaveExport(f.state.Song.get(), (folder / "song.wav").string(), false, {}, error)) return QString();
         return QString::fromStdString(error);
       }},
      {"settings",
       {"morvandelisk.ini"},
       [](TWriterFixture&, const fs::path& folder) {
         const std::string path = (folder / "morvandelisk.ini").string();
         TIniFile ini = LoadIniFile(path);
         ini.WriteInteger("keyboard", "type", 1);
         std::string error;
         if (SaveIniFile(path, ini, &error)) return QString();
         return QString::fromStdString(error);
       }},
  };
}

// The old files: distinct bytes each, the settings file longer than a page
// (it is written back whole, so its new text is longer still).
std::string OldBytes(const std::string& name) {
  if (name == "morvandelisk.ini") {
    std::string text = "[keyboard]\r\ntype=0\r\n[history]\r\n";
    for (int i = 0; text.size() < 6000; ++i) text += "entry" + std::to_string(i) + "=an old value\r\n";
    return text;
  }
  return "the old " + name + " \x01\x80\xff";
}

void PutFile(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())) << path;
  ::close(fd);
}

std::string FileText(const fs::path& path) {
  const auto bytes = testsupport::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Fills the disk under Folder until only Left bytes (rounded to pages by the
// file system) stay free; the filler is removed by Release.
class TDiskFiller {
 public:
  TDiskFiller(const fs::path& folder, std::size_t left) : path_(folder / "filler") {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    const std::vector<char> block(4096, 'f');
    off_t size = 0;
    for (;;) {
      const ssize_t put = ::write(fd_, block.data(), block.size());
      if (put <= 0) break;
      size += put;
    }
    if (left > 0) ::ftruncate(fd_, std::max<off_t>(0, size - off_t(left)));
  }
  ~TDiskFiller() { Release(); }
  void Release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }
  bool Ready() const { return fd_ >= 0; }

 private:
  fs::path path_;
  int fd_ = -1;
};

class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() { Release(); }
  void Release() { setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  struct rlimit old_ {};
};

// Runs this executable's child test with the given mode; the child's own
// failures come back in its output.
testsupport::ToolResult RunChild(const std::vector<std::string>& prefix, const std::string& mode,
                                 const fs::path& folder) {
  std::vector<std::string> argv = prefix;
  for (const std::string& word :
       {std::string("env"), std::string(kModeVariable) + "=" + mode, std::string(kFolderVariable) + "=" + folder.string(),
        fs::read_symlink("/proc/self/exe").string(), std::string("--gtest_also_run_disabled_tests"),
        std::string("--gtest_filter=") + kChildTest})
    argv.push_back(word);
  return testsupport::RunTool(argv);
}

TEST(FullDisk, EveryWriterOnAFullTmpfs) {
  MORVANDELISK_REQUIRE_TOOL("unshare");
  const fs::path folder = testsupport::FreshTempDir("full_disk_tmpfs");
  const auto probe = testsupport::RunTool({"unshare", "--user", "--map-root-user", "--mount", "true"});
  if (probe.exitStatus != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (unshare --user --mount refused): " << probe.output;
  const auto r = RunChild({"unshare", "--user", "--map-root-user", "--mount"}, "tmpfs", folder);
  EXPECT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
  fs::remove_all(folder);
}

TEST(FullDisk, EveryWriterUnderAFileSizeLimit) {
  const fs::path folder = testsupport::FreshTempDir("full_disk_fsize");
  const auto r = RunChild({}, "fsize", folder);
  EXPECT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
  fs::remove_all(folder);
}

// The child: only run by the two tests above.
TEST(FullDiskChild, DISABLED_EveryWriterKeepsTheOldFile) {
  const char* mode = std::getenv(kModeVariable);
  const char* folderName = std::getenv(kFolderVariable);
  ASSERT_TRUE(mode && folderName) << "run by the FullDisk tests only";
  const bool tmpfs = std::string(mode) == "tmpfs";
  const fs::path folder = folderName;
  static int argc = 1;
  static char name[] = "app_full_disk_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  // What the tracker's main does first.
  platform::IgnoreFileSizeSignal();
  if (tmpfs) {
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
  }
  const std::string reason = tmpfs ? "No space left on device" : "File too large";

  struct TLimit {
    const char* Name;
    std::size_t Left;  // bytes left on the disk, or the file-size limit
  };
  // Mid-write: a tmpfs counts whole pages, so one page is left (the
  // compact-data export's small files then fail at the second of three); a
  // size limit counts bytes, and every output is longer than 64.
  const std::size_t midWrite = tmpfs ? 4096 : kMidWriteLimit;
  for (const TLimit& limit : {TLimit{"at 0 bytes free", 0}, TLimit{"mid-write", midWrite}}) {
    for (const TWriterCase& writer : Writers()) {
      SCOPED_TRACE(std::string(writer.Name) + ", " + limit.Name);
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
      for (const std::string& target : writer.Targets) PutFile(folder / target, OldBytes(target));
      const std::vector<std::string> before = Names(folder);
      TWriterFixture f;
      QString shown;
      if (tmpfs) {
        TDiskFiller filler(folder, limit.Left);
        ASSERT_TRUE(filler.Ready());
        shown = writer.Run(f, folder);
        filler.Release();
      } else {
        TFileSizeLimit sizeLimit(limit.Left);
        shown = writer.Run(f, folder);
      }
      for (const std::string& target : writer.Targets)
        EXPECT_EQ(FileText(folder / target), OldBytes(target)) << target;
      EXPECT_EQ(Names(folder), before) << "a temporary file was left behind";
      EXPECT_TRUE(shown.contains(QString::fromStdString(reason))) << shown.toStdString();
      EXPECT_FALSE(shown.contains("canceled") || shown.contains("Unknown error")) << shown.toStdString();
      EXPECT_EQ(f.dialogs.Errors.size() + (f.dialogs.Errors.isEmpty() ? 1 : 0), 1) << "one message";
      EXPECT_EQ(f.state.Song->Modified, kTrue);
    }
  }
  // The same commands without a limit succeed and write more than the
  // mid-write limit: the failures above were the limit's, not the fixture's.
  // (The small disk cannot hold the WAV song export whole.)
  if (!tmpfs) {
    for (const TWriterCase& writer : Writers()) {
      SCOPED_TRACE(writer.Name);
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
      for (const std::string& target : writer.Targets) PutFile(folder / target, OldBytes(target));
      TWriterFixture f;
      EXPECT_EQ(writer.Run(f, folder), QString());
      for (const std::string& target : writer.Targets) {
        EXPECT_GT(fs::file_size(folder / target), kMidWriteLimit) << target;
        EXPECT_NE(FileText(folder / target), OldBytes(target)) << target;
      }
      EXPECT_EQ(Names(folder).size(), writer.Targets.size());
    }
  }
  if (tmpfs) ::umount(folder.c_str());
}

// The tracker itself ignores the size-limit signal: its assemble mode under
// a limit reports the write error and keeps the old object.
TEST(FullDisk, TheTrackerSurvivesAFileSizeLimit) {
  const char* tracker = std::getenv("MORVANDELISK_TRACKER");
  if (!tracker) GTEST_SKIP() << "MORVANDELISK_TRACKER is not set";
  MORVANDELISK_REQUIRE_TOOL("prlimit");
  const fs::path folder = testsupport::FreshTempDir("full_disk_tracker");
  std::string source = ".section(\".text\", 0x20){\n";
  for (int i = 0; i < 2000; ++i) source += "mov eax, " + std::to_string(i) + "\n";
  source += "}\n";
  PutFile(folder / "big.asm", source);
  PutFile(folder / "big.obj", "old object");
  const auto r = testsupport::RunTool(
      {"prlimit", "--fsize=1024", tracker, "--assemble", (folder / "big.asm").string()});
  EXPECT_LT(r.exitStatus, 128) << "ended by a signal: " << r.output;
  EXPECT_NE(r.output.find("File too large"), std::string::npos) << r.output;
  EXPECT_EQ(FileText(folder / "big.obj"), "old object");
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"big.asm", "big.obj"}));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace morvandelisk
