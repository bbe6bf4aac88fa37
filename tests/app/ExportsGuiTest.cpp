// The exports on the main window, driven as a user drives them (offscreen,
// scripted dialogs): the WAV export with its progress window, failures that
// keep the earlier file, and the export with code object through the built
// tracker's assemble mode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <filesystem>
#include <optional>

#include "WindowTestApp.h"
#include "app/FormMain.h"
#include "app/MessageBoxes.h"
#include "app/WaveExportStatus.h"
#include "audio/OutputAudio.h"
#include "engine/CodeData.h"
#include "engine/CodeModules.h"
#include "engine/DefaultCode.h"
#include "engine/EngineStartup.h"
#include "editors/widgets/KeyTranslation.h"
#include "engine/SincTable.h"
#include "help/gui/FormHelp.h"
#include "support/TestSupport.h"
#include "tests/app/support/ScriptedDialogs.h"

namespace morvandelisk {
namespace {

namespace fs = std::filesystem;

QApplication& App() { return WindowTestApp({"app_exports_gui_tests"}); }

// Passes everything to the file but fails its Nth write.
class FailingWrites : public platform::TStream {
 public:
  FailingWrites(platform::TStream* inner, int failAt) : inner_(inner), failAt_(failAt) {}
  std::int64_t Read(void* b, std::int64_t n) override { return inner_->Read(b, n); }
  std::int64_t Write(const void* b, std::int64_t n) override {
    if (++writes_ == failAt_) return -1;
    return inner_->Write(b, n);
  }
  std::int64_t Seek(std::int64_t o, platform::SeekOrigin origin) override { return inner_->Seek(o, origin); }
  void SetSize(std::int64_t n) override { inner_->SetSize(n); }
  void Flush() override { inner_->Flush(); }
  std::int64_t Size() override { return inner_->Size(); }

 private:
  platform::TStream* inner_;
  int failAt_;
  int writes_ = 0;
};

std::string Bytes(const fs::path& path) {
  const auto b = testsupport::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

class ExportsGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dir = fs::temp_directory_path() /
          ("mvk_exports_gui_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
           std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    TFormMainOptions options;
    options.Dialogs = &dialogs;
    options.SettingsFileName = (dir / "morvandelisk.ini").string();
    window = std::make_unique<TFormMain>(options);
    window->resize(1000, 700);
    window->show();
    QApplication::processEvents();
    if (const char* tracker = std::getenv("MORVANDELISK_TRACKER")) window->AssemblerExecutable = tracker;
  }
  void TearDown() override {
    SetWaveExportFileWrapperForTests({});
    window.reset();
    fs::remove_all(dir);
  }
  bool OpenCorpus(const char* relative) {
    const auto path = testsupport::SharedPath(relative);
    if (!path) return false;
    dialogs.OpenNames.push_back(QString::fromStdString(path->string()));
    window->Open1Click();
    return true;
  }
  void Choose(const fs::path& path) { dialogs.SaveNames.push_back(QString::fromStdString(path.string())); }
  TSongEngine& Song() { return *window->Song(); }
  void ExpectStoppedAndActive() {
    // Stopped at the start: as the replayer's reset leaves it. The audio
    // thread renders the song again by now: read under its lock.
    {
      std::lock_guard lock(window->State.EngineLock);
      EXPECT_EQ(Song().Playing, 0);
      EXPECT_EQ(Song().SongEnded, 0);
    }
    ASSERT_NE(AudioOutput(), nullptr);
    EXPECT_TRUE(AudioOutput()->IsActive());
    EXPECT_FALSE(window->WaveExportStatus->isVisible());
  }

  fs::path dir;
  TScriptedDialogs dialogs{TScriptedDialogs::TUnscripted::No};
  std::unique_ptr<TFormMain> window;
};

TEST_F(ExportsGuiTest, WaveExportsShowProgressAndLeaveTheSongStopped) {
  if (!OpenCorpus("corpus/s3m/openmpt-player-tests/OffsetLoopWraparound.s3m")) GTEST_SKIP() << "no corpus";
  ASSERT_TRUE(dialogs.Errors.isEmpty());
  Song().Modified = -1;
  window->Play1Click();
  // The help window and a visualizer page open: the screen refresh runs
  // every 10 ms, also inside the export's event pumping.
  ASSERT_TRUE(window->FormKeyDown(TKeyStroke{vk::F(1), false, false, false}));  // F1: help
  window->PageControlBottom->setCurrentWidget(window->sTabSheetTopMasterSpectrogram);
  QApplication::processEvents();
  ASSERT_TRUE(window->FormHelp != nullptr && window->FormHelp->isVisible());

  // A cancelled dialog does nothing: no window, the song plays on.
  window->Normalexport1Click();
  EXPECT_FALSE(window->WaveExportStatus->isVisible());
  EXPECT_NE(Song().Playing, 0);
  EXPECT_TRUE(fs::is_empty(dir / "") || !fs::exists(dir / "song.wav"));

  // The progress window mid-export, caught by a timer the export's pumping
  // runs (painting and timers only).
  const fs::path shots = testsupport::BinaryDir() / "Testing" / "screenshots";
  fs::create_directories(shots);
  bool shot = false;
  int shownValue = -1;
  // A key pressed during the export reaches no command: none may run on
  // the song being rendered.
  struct KeyWatch : QObject {
    bool Exporting = true;
    int DuringExport = 0;
    int After = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyPress) ++(Exporting ? DuringExport : After);
      return false;
    }
  } watch;
  window->installEventFilter(&watch);
  bool keyPosted = false;
  QTimer timer;
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    TWaveExportStatus* status = window->WaveExportStatus;
    if (!keyPosted && status->isVisible()) {
      keyPosted = true;
      QCoreApplication::postEvent(window.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
    }
    if (shot || !status->isVisible() || status->ProgressBar1->value() < 30) return;
    shownValue = status->ProgressBar1->value();
    shot = status->grab().save(QString::fromStdString((shots / "wave_export_progress.png").string()));
  });
  timer.start();
  Choose(dir / "song.wav");
  window->Normalexport1Click();
  timer.stop();
  watch.Exporting = false;
  QApplication::processEvents();
  window->removeEventFilter(&watch);
  EXPECT_TRUE(keyPosted);
  EXPECT_EQ(watch.DuringExport, 0);
  EXPECT_EQ(watch.After, 0);
  EXPECT_TRUE(shot);
  EXPECT_GE(shownValue, 30);
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('\n').toStdString();
  EXPECT_EQ(window->WaveExportStatus->windowTitle(), "Please wait...");
  EXPECT_TRUE(window->WaveExportStatus->windowFlags() & Qt::WindowStaysOnTopHint);
  ExpectStoppedAndActive();
  EXPECT_EQ(Song().Modified, -1);
  // The window answers: its screen refresh runs again.
  const std::uint64_t refreshes = window->UIUpdateThread->Refreshes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (window->UIUpdateThread->Refreshes < refreshes + 3 && std::chrono::steady_clock::now() < deadline)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_GE(window->UIUpdateThread->Refreshes, refreshes + 3);
  const std::string normal = Bytes(dir / "song.wav");
  ASSERT_GT(normal.size(), 44u);
  EXPECT_EQ(std::memcmp(normal.data(), "RIFF", 4), 0);

  Choose(dir / "loop.wav");
  window->Loopexport1Click();
  ExpectStoppedAndActive();
  EXPECT_EQ(Song().Modified, -1);
  EXPECT_EQ(Bytes(dir / "loop.wav").size(), normal.size());

  // A write failing midway: reported, the earlier file kept whole.
  SetWaveExportFileWrapperForTests([](platform::TStream* file) { return std::make_unique<FailingWrites>(file, 2); });
  Choose(dir / "song.wav");
  window->Normalexport1Click();
  ASSERT_EQ(dialogs.Errors.size(), 1);
  EXPECT_TRUE(dialogs.Errors[0].contains("song.wav")) << dialogs.Errors[0].toStdString();
  EXPECT_EQ(Bytes(dir / "song.wav"), normal);
  ExpectStoppedAndActive();
  SetWaveExportFileWrapperForTests({});

  // A folder that does not exist (no folder can be created there).
  Choose(dir / "missing" / "song.wav");
  window->Normalexport1Click();
  ASSERT_EQ(dialogs.Errors.size(), 2);
  EXPECT_TRUE(dialogs.Errors[1].contains("missing")) << dialogs.Errors[1].toStdString();
  ExpectStoppedAndActive();
  EXPECT_EQ(Song().Modified, -1);
}

TEST_F(ExportsGuiTest, CodeObjectExportAndReportsFromTheMenu) {
  if (!std::getenv("MORVANDELISK_TRACKER")) GTEST_SKIP() << "MORVANDELISK_TRACKER is not set";
  TSongEngine& song = Song();
  {
    // The audio thread renders this song: its data changes under the lock,
    // as the window's commands change it.
    std::lock_guard lock(window->State.EngineLock);
    song.OwnFormat = -1;
    for (int i : {2, 7}) {
      TSongInstrument& in = song.Instruments[i - 1];
      in.Type = kInstrumentCode;
      in.CodeData = CreateCodeModule(-1, kDefaultInstrumentCode, kDefaultInstrumentCodeLength);
    }
    song.Modified = -1;
  }
  Choose(dir / "Tune.mvk");
  window->ExportasstrippedMVKwithcodeobjectfile1Click();
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('\n').toStdString();
  for (const char* name : {"Tune.mvk", "Tunedata.h", "Tunecode.asm", "Tunecode.obj", "Tunecode.h"})
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  const std::string header = Bytes(dir / "Tunecode.h");
  for (const char* entry : {"case 0:", "case 2:", "case 7:", "MORVANDELISK_CODE_0_FUNCTION_PROCESSPATTERNNOTE"})
    EXPECT_NE(header.find(entry), std::string::npos) << entry;
  EXPECT_EQ(song.Modified, -1);

  // A compile error: reported with its module, no code output replaced.
  const std::string before = Bytes(dir / "Tunecode.h");
  const char broken[] = "procedure Reset\r\ncode\r\n  x = \r\nend\r\n";
  {
    std::lock_guard lock(window->State.EngineLock);
    UnlinkCodeModule(&song, song.Instruments[6].CodeData);
    song.Instruments[6].CodeData = CreateCodeModule(-1, broken, sizeof broken);
  }
  Choose(dir / "Tune.mvk");
  window->ExportasstrippedMVKwithcodeobjectfile1Click();
  ASSERT_EQ(dialogs.Errors.size(), 1);
  EXPECT_TRUE(dialogs.Errors[0].contains("Instrument 7: ")) << dialogs.Errors[0].toStdString();
  EXPECT_EQ(Bytes(dir / "Tunecode.h"), before);
  dialogs.Errors.clear();

  // The reports through their keys' handlers.
  window->FindUnusedInstrumentsClick();
  window->CalculateLength1Click();
  window->CalculateStrippedMVKCompressedSize1Click();
  ASSERT_EQ(dialogs.Informations.size(), 3);
  EXPECT_EQ(dialogs.Informations[0], "2, 7");
  EXPECT_TRUE(QRegularExpression("^\\d+:\\d\\d\\.\\d\\d\\d$").match(dialogs.Informations[1]).hasMatch())
      << dialogs.Informations[1].toStdString();
  EXPECT_TRUE(dialogs.Informations[2].contains(" bytes uncompressed and ")) << dialogs.Informations[2].toStdString();
  EXPECT_EQ(song.Modified, -1);
}


// The reports' boxes hold their caption: Qt would size "0:05.000" or "7"
// to the text alone, and the title bar would show an ellipsis.
TEST(ReportBoxes, AreWideEnoughForTheApplicationsCaption) {
  App();
  const QString oldName = QApplication::applicationName();
  QApplication::setApplicationName(QStringLiteral("Morvandelisk"));
  const fs::path shots = testsupport::BinaryDir() / "Testing" / "screenshots";
  fs::create_directories(shots);
  auto dialogs = CreateQtDialogs(nullptr);
  for (const QString& text : {QStringLiteral("0:05.000"), QStringLiteral("7"), QString()}) {
    SCOPED_TRACE(text.toStdString());
    int width = 0, needed = 0;
    QString caption, shownText;
    // The box is modal: a timer the box's own loop runs looks at it, then
    // presses OK.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      poll.stop();
      width = box->frameGeometry().width();
      needed = CaptionWidth(*box, QApplication::applicationName());
      caption = box->windowTitle();
      shownText = box->text();
      box->grab().save(QString::fromStdString(
          (shots / ("report_box_" + std::to_string(text.size()) + ".png")).string()));
      box->button(QMessageBox::Ok)->click();
    });
    poll.start(10);
    dialogs->Inform(text);
    EXPECT_EQ(caption, "Morvandelisk");
    EXPECT_EQ(shownText, text);
    EXPECT_GE(width, needed);
  }
  QApplication::setApplicationName(oldName);
}

}  // namespace
}  // namespace morvandelisk
