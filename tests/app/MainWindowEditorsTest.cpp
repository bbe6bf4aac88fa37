// The pattern editor and the order list inside the main window, driven as a
// user drives them: keys and menus through the widgets, songs opened and
// saved through scripted dialogs, playback through a device (the ALSA null
// sink, or SDL's disk driver where the sound itself is checked).
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include "WindowTestApp.h"
#include "app/FormMain.h"
#include "app/core/SongFiles.h"
#include "editors/PatternOrderLogic.h"
#include "editors/widgets/PatternEditor.h"
#include "editors/widgets/PatternOrderEditor.h"
#include "engine/CodeMemory.h"
#include "engine/EngineStartup.h"
#include "engine/ModuleReader.h"
#include "engine/ModuleWriter.h"
#include "engine/SincTable.h"
#include "tests/app/support/ScriptedDialogs.h"
#include "tests/support/TestSupport.h"

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

fs::path TempDir(const std::string& name) { return testsupport::FreshTempDir("editors_" + name); }

QApplication& App() { return WindowTestApp({"app_main_window_editors_tests"}); }

// SDL's disk driver writes every buffer the callback produced to a file, at
// the pace of a device (unpaced it writes hundreds of megabytes while a slow
// machine opens the window).
class DiskCapture {
 public:
  explicit DiskCapture(const fs::path& file) : file_(file), output_(file, -1) {}
  std::uintmax_t Bytes() const { return fs::exists(file_) ? fs::file_size(file_) : 0; }
  std::vector<std::int16_t> Samples() const {
    const auto bytes = testsupport::ReadFileBytes(file_);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

 private:
  fs::path file_;
  TDiskCapture output_;
};

class MainWindowEditors : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    if (window) window->Song()->Modified = kFalse;
    window.reset();
    KeyboardLayout = -1;
    fs::remove_all(dir);
  }
  TFormMain& Create() {
    TFormMainOptions options;
    options.Dialogs = &dialogs;
    options.SettingsFileName = (dir / "morvandelisk.ini").string();
    window = std::make_unique<TFormMain>(options);
    window->resize(1200, 800);
    window->show();
    window->activateWindow();
    QApplication::processEvents();
    return *window;
  }
  void Open(const fs::path& path) {
    dialogs.OpenNames.push_back(QString::fromStdString(path.string()));
    window->Open1Click();
    ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("; ").toStdString();
  }
  TSongEngine& Song() { return *window->Song(); }
  TMorvandeliskPatternNote& Cell(int row, int channel) {
    return Song().Patterns[window->PatternEditor->Pattern.Index][row][channel];
  }
  void Key(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(widget, key, modifiers);
  }
  // Runs the menu entry whose caption (before any "\t") is caption.
  static void RunMenuEntry(QMenu* menu, const QString& caption) {
    for (QAction* action : menu->actions())
      if (action->text().section('\t', 0, 0) == caption) {
        ASSERT_TRUE(action->isEnabled()) << caption.toStdString();
        action->trigger();
        return;
      }
    FAIL() << "no menu entry " << caption.toStdString();
  }
  static fs::path Shots() {
    const fs::path shots = testsupport::BinaryDir() / "Testing" / "screenshots";
    fs::create_directories(shots);
    return shots;
  }

  TScriptedDialogs dialogs;
  std::unique_ptr<TFormMain> window;
  fs::path dir;
};

constexpr int kSinePeriod = 100;  // frames per sine cycle at the C-4 rate

// A song file whose instrument 1 is a looped sine of kSinePeriod frames at
// 44,100 Hz for C-4, so C-3 sounds at 220.5 Hz.
fs::path WriteSineSong(const fs::path& dir) {
  auto song = NewSongRecord();
  SongInit(song.get(), 44100);
  TSongInstrument* instrument = SongInstrument(song.get(), 1);
  const std::uint32_t length = kSinePeriod * 100;
  instrument->Type = kInstrumentSample;
  instrument->Volume = 64;
  instrument->C4Speed = 44100;
  instrument->Length = length;
  instrument->LoopStart = 0;
  instrument->LoopEnd = length;
  instrument->Flags = kInstrumentFlagLoop;
  std::memcpy(instrument->Magic, "SCRS", 4);
  std::memcpy(instrument->Name, "sine", 5);
  instrument->SampleData = AllocateSampleFrames(length);
  for (std::uint32_t i = 0; i < length; ++i)
    instrument->SampleData[2 * i] = instrument->SampleData[2 * i + 1] =
        float(0.5 * std::sin(2 * M_PI * double(i) / kSinePeriod));
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(SaveModule(song.get(), bytes, false, false));
  const fs::path path = dir / (song->OwnFormat ? "sine.mvk" : "sine.s3m");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// The strongest DFT bin below 5 kHz of n left-channel samples from start.
int PeakBin(const std::vector<std::int16_t>& stereo, std::size_t start, int n) {
  int best = 0;
  double bestPower = -1;
  for (int k = 1; k < n * 5000 / 44100; ++k) {
    double re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * M_PI * k * i / n;
      const double v = stereo[start + 2 * std::size_t(i)];
      re += v * std::cos(a);
      im -= v * std::sin(a);
    }
    if (re * re + im * im > bestPower) {
      bestPower = re * re + im * im;
      best = k;
    }
  }
  return best;
}

}  // namespace

// The road of a typed note: layout 0, octave 3, F2, "Z" writes C-3 with the
// current instrument, moves the cursor and sounds the note on the device;
// Ctrl+Z takes it back; a saved and reopened song keeps it.
TEST_F(MainWindowEditors, TypedNoteSoundsUndoesSavesAndReopens) {
  const fs::path source = WriteSineSong(dir);
  DiskCapture capture(dir / "capture.raw");
  TFormMain& w = Create();
  ASSERT_NE(AudioOutput(), nullptr);
  ASSERT_EQ(AudioOutput()->API(), TOutputAudioAPI::oaaSDL2);
  Open(source);
  w.KeyboardRadioGroupButtons->button(0)->click();
  EXPECT_EQ(KeyboardLayout, 0);
  w.OctaveEdit->setValue(3);
  EXPECT_EQ(w.PatternEditor->Entry.Octave, 3);
  Key(w.PatternEditor, Qt::Key_F2);
  EXPECT_EQ(w.PageControlMiddle->currentWidget(), w.TabSheetMiddlePatterns);
  ASSERT_EQ(w.PatternEditor->Entry.Instrument, 1);
  ASSERT_EQ(Song().Modified, kFalse);

  std::uintmax_t keyBytes;
  {
    // The capture up to here is what was rendered before the key.
    std::lock_guard lock(w.State.EngineLock);
    keyBytes = capture.Bytes();
    Key(w.PatternEditor, Qt::Key_Z);
  }
  EXPECT_TRUE(SameCell(Cell(0, 0), {36, 1, 255, 0, 0}));
  EXPECT_EQ(w.PatternEditor->Cursor.Row, 1);
  EXPECT_EQ(w.RowScrollBar->value(), 1);
  EXPECT_EQ(Song().Modified, kTrue);

  // A row (5,292 frames at speed 6, tempo 125), a buffer in flight, then
  // 8,192 frames to analyse.
  const std::uintmax_t wanted = keyBytes + 4 * std::uintmax_t(6000 + 2 * kAudioFramesPerBuffer + 8192);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (capture.Bytes() < wanted && std::chrono::steady_clock::now() < deadline)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  const std::vector<std::int16_t> samples = capture.Samples();
  ASSERT_GE(samples.size() * 2, wanted);
  const auto sound =
      std::find_if(samples.begin(), samples.begin() + long(keyBytes / 2), [](std::int16_t v) { return v != 0; });
  ASSERT_EQ(sound - samples.begin(), long(keyBytes / 2)) << "sound before the key";
  const std::size_t from = keyBytes / 2 + 2 * std::size_t(6000 + 2 * kAudioFramesPerBuffer);
  double energy = 0;
  for (std::size_t i = from; i < from + 2 * 8192; ++i) energy += double(samples[i]) * samples[i];
  EXPECT_GT(energy / (2 * 8192), 1000.0 * 1000.0);
  // C-3, an octave below the C-4 rate: 220.5 Hz, bin 40.96 of 8,192.
  EXPECT_NEAR(PeakBin(samples, from, 8192), 44100.0 / kSinePeriod / 2 * 8192 / 44100, 1.0);

  Key(w.PatternEditor, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(SameCell(Cell(0, 0), kEmptyCell));
  EXPECT_EQ(w.PatternEditor->Cursor.Row, 0);

  Key(w.PatternEditor, Qt::Key_Z);
  Key(w.PatternEditor, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(Song().Modified, kFalse);
  Open(source);
  EXPECT_TRUE(SameCell(Cell(0, 0), {36, 1, 255, 0, 0}));
  EXPECT_EQ(w.PatternEditor->Pattern.Index, Song().Orders[0]);
}

// Blocks and undo through the window: a copied block pastes elsewhere, the
// Clear button is one undo step, and New and Open forget the old song's
// undo steps and clipboard, so Ctrl+Z never writes an old pattern into the
// new song.
TEST_F(MainWindowEditors, BlocksUndoAndNewSong) {
  MORVANDELISK_REQUIRE_SHARED(source, "corpus/s3m/libxmp-data/inside_out.s3m");
  TFormMain& w = Create();
  Open(source);
  QWidget* editor = w.PatternEditor;
  w.KeyboardRadioGroupButtons->button(0)->click();
  w.OctaveEdit->setValue(4);
  Key(editor, Qt::Key_F2);
  TMorvandeliskPatternNote before[kRowsPerPattern][kSongChannels];
  std::memcpy(before, Song().Patterns[w.PatternEditor->Pattern.Index], sizeof(before));

  // Shift+Down twice selects rows 0..2 of channel 0; Ctrl+C copies, then
  // Ctrl+V at row 8 inserts them there.
  Key(editor, Qt::Key_Down, Qt::ShiftModifier);
  Key(editor, Qt::Key_Down, Qt::ShiftModifier);
  ASSERT_TRUE(w.PatternEditor->Selection.Active);
  Key(editor, Qt::Key_C, Qt::ControlModifier);
  ASSERT_EQ(w.State.PatternClipboard.size(), 3u);
  Key(editor, Qt::Key_U, Qt::ControlModifier);  // drops the selection, keeps the clipboard
  ASSERT_FALSE(w.PatternEditor->Selection.Active);
  for (int i = 0; i < 6; ++i) Key(editor, Qt::Key_Down);
  ASSERT_EQ(w.PatternEditor->Cursor.Row, 8);
  Key(editor, Qt::Key_V, Qt::ControlModifier);
  for (int r = 0; r < 3; ++r) EXPECT_TRUE(SameCell(Cell(8 + r, 0), before[r][0])) << r;
  EXPECT_EQ(Song().Modified, kTrue);
  Key(editor, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(std::memcmp(before, Song().Patterns[w.PatternEditor->Pattern.Index], sizeof(before)), 0);

  // Clear empties the pattern as one undo step.
  w.ClearButton->click();
  EXPECT_TRUE(SameCell(Cell(0, 0), kEmptyCell));
  Key(editor, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(std::memcmp(before, Song().Patterns[w.PatternEditor->Pattern.Index], sizeof(before)), 0);

  // An edit, then New: the undo list and the clipboard are empty, Ctrl+Z
  // changes nothing in the new song.
  Key(editor, Qt::Key_Q);
  ASSERT_GT(w.PatternEditor->History.List.Count(), 0);
  dialogs.Answers = {true};  // discard the changes
  w.New1Click();
  ASSERT_EQ(Song().Modified, kFalse);
  EXPECT_EQ(w.PatternEditor->History.List.Count(), 0);
  EXPECT_TRUE(w.State.PatternClipboard.empty());
  TMorvandeliskPatternNote fresh[kRowsPerPattern][kSongChannels];
  std::memcpy(fresh, Song().Patterns[w.PatternEditor->Pattern.Index], sizeof(fresh));
  Key(editor, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(std::memcmp(fresh, Song().Patterns[w.PatternEditor->Pattern.Index], sizeof(fresh)), 0);
  EXPECT_EQ(Song().Modified, kFalse);

  // Likewise Open.
  Key(editor, Qt::Key_Q);
  dialogs.Answers = {true};
  Open(source);
  EXPECT_EQ(w.PatternEditor->History.List.Count(), 0);
  Key(editor, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(std::memcmp(before, Song().Patterns[w.PatternEditor->Pattern.Index], sizeof(before)), 0);
  EXPECT_EQ(Song().Modified, kFalse);
}

// Ctrl+Z puts back the pattern its step was taken in, which need not be the
// one the order list's position holds: the list follows to a position that
// holds it (the current one when it does, else the nearest), the status bar
// names it where none does, and the next note lands where the window shows.
TEST_F(MainWindowEditors, UndoShowsWhichPatternIsEdited) {
  auto song = NewSongRecord();
  SongInit(song.get(), 44100);
  const std::uint8_t orders[] = {0, 1, 2, 1};
  std::memcpy(song->Orders, orders, sizeof orders);
  song->Header.OrderCount = sizeof orders;
  for (int p = 0; p < 3; ++p) song->Patterns[p][63][5] = {std::uint8_t(48 + p), 1, 255, 0, 0};
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(SaveModule(song.get(), bytes, false, false));
  const fs::path path = dir / "three.mvk";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

  TFormMain& w = Create();
  Open(path);
  w.KeyboardRadioGroupButtons->button(0)->click();
  w.OctaveEdit->setValue(3);
  TPatternOrderEditor* list = w.OrderEditor;
  QLabel* notice = w.findChild<QLabel*>(QStringLiteral("PatternShownLabel"));
  ASSERT_NE(notice, nullptr);
  auto goTo = [&](int position) {
    Key(w.PatternEditor, Qt::Key_F2, Qt::ControlModifier);
    while (list->Row() < position) Key(list, Qt::Key_Down);
    while (list->Row() > position) Key(list, Qt::Key_Up);
    Key(list, Qt::Key_F2);
    // On a real display the focus lands on the editor's view inside it.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus == w.PatternEditor || w.PatternEditor->isAncestorOf(focus));
  };
  auto agree = [&] { return w.PatternEditor->Pattern.Index == Song().Orders[list->Row()]; };

  // The road: an edit at position 1, back to position 0, Ctrl+Z.
  goTo(1);
  for (int i = 0; i < 3; ++i) Key(w.PatternEditor, Qt::Key_Down);
  Key(w.PatternEditor, Qt::Key_Q);  // C-4 in pattern 1, row 3
  ASSERT_EQ(Song().Patterns[1][3][0].Note, 48);
  goTo(0);
  Key(w.PatternEditor, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Song().Patterns[1][3][0].Note, 255);
  EXPECT_EQ(w.PatternEditor->Pattern.Index, 1);
  EXPECT_EQ(list->Row(), 1);
  EXPECT_TRUE(agree());
  EXPECT_EQ(w.PatternEditor->Cursor.Row, 3);  // the snapshot's cursor, not row 0 of the position
  EXPECT_TRUE(notice->text().isEmpty());
  const QString shots = QString::fromStdString(Shots().string());
  EXPECT_TRUE(w.grab().save(shots + "/undo_follows_to_position.png"));
  // Typing goes where the window shows.
  Key(w.PatternEditor, Qt::Key_W);
  EXPECT_EQ(Song().Patterns[1][3][0].Note, 50);
  EXPECT_EQ(Song().Patterns[0][3][0].Note, 255);

  // Pattern 1 stands at positions 1 and 3: from position 3 the list stays.
  goTo(3);
  Key(w.PatternEditor, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(list->Row(), 3);
  EXPECT_TRUE(agree());
  // From position 2 (pattern 2) both are as near: the earlier one.
  Key(w.PatternEditor, Qt::Key_E);
  goTo(2);
  Key(w.PatternEditor, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(list->Row(), 1);
  EXPECT_TRUE(agree());

  // No position holds the pattern any more: the status bar says which one
  // is edited, until the list chooses a position again.
  goTo(2);
  Key(w.PatternEditor, Qt::Key_R);  // an edit in pattern 2
  goTo(0);
  {
    std::lock_guard lock(w.State.EngineLock);
    Song().Orders[2] = 0;
  }
  list->InvalidateGrid();
  Key(w.PatternEditor, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(w.PatternEditor->Pattern.Index, 2);
  EXPECT_EQ(list->Row(), 0);
  EXPECT_EQ(notice->text(), QStringLiteral("Editing pattern 02, which is not in the order list"));
  EXPECT_TRUE(notice->isVisible());
  QApplication::processEvents();  // the status bar lays the text out
  EXPECT_GE(notice->width(), notice->sizeHint().width());
  EXPECT_TRUE(w.grab().save(shots + "/undo_pattern_not_in_order_list.png"));
  goTo(1);
  EXPECT_TRUE(notice->text().isEmpty());
  EXPECT_TRUE(agree());
}

// The order list through the window: Ctrl+F2 focuses it, arrow keys show
// each position's pattern, "Duplicate and &randomize" makes a new position
// whose pattern has notes exactly on the source's note rows, and a saved
// and reopened song keeps orders, patterns and count.
TEST_F(MainWindowEditors, OrderListKeysRandomizeSaveAndReopen) {
  MORVANDELISK_REQUIRE_SHARED(source, "corpus/s3m/libxmp-data/inside_out.s3m");
  TFormMain& w = Create();
  Open(source);
  Key(w.PatternEditor, Qt::Key_F2, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), w.OrderEditor);
  TPatternOrderEditor* orders = w.OrderEditor;
  ASSERT_EQ(orders->Row(), 0);
  const int count = OrderCountOf(Song().Orders);
  ASSERT_GT(count, 2);
  for (int i = 1; i < count; ++i) {
    Key(orders, Qt::Key_Down);
    ASSERT_EQ(orders->Row(), i);
    ASSERT_EQ(w.PatternEditor->Pattern.Index, Song().Orders[i]) << i;
    ASSERT_EQ(w.PatternEditor->Cursor.Row, 0);
  }
  for (int i = count - 2; i >= 0; --i) {
    Key(orders, Qt::Key_Up);
    ASSERT_EQ(w.PatternEditor->Pattern.Index, Song().Orders[i]) << i;
  }
  Key(orders, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), w.OrderEditor);
  const QImage grid = orders->grab().toImage();
  EXPECT_TRUE(grid.save(QString::fromStdString((Shots() / "main_window_order_list.png").string())));

  // Duplicate and randomize position 1.
  Key(orders, Qt::Key_Down);
  ASSERT_EQ(orders->Row(), 1);
  const std::uint8_t sourcePattern = Song().Orders[1];
  std::uint8_t ordersBefore[kOrderCount];
  std::memcpy(ordersBefore, Song().Orders, sizeof(ordersBefore));
  std::set<int> used(Song().Orders, Song().Orders + kOrderCount);
  RunMenuEntry(orders->EntriesMenu, "Duplicate and &randomize");
  EXPECT_EQ(orders->Row(), 2);
  const std::uint8_t made = Song().Orders[2];
  EXPECT_NE(made, sourcePattern);
  EXPECT_LT(made, 254);
  EXPECT_FALSE(used.count(made)) << int(made);
  EXPECT_EQ(Song().Orders[1], sourcePattern);
  EXPECT_EQ(std::memcmp(Song().Orders + 3, ordersBefore + 2, kOrderCount - 3), 0);
  EXPECT_EQ(Song().Header.OrderCount, count + 1);
  EXPECT_EQ(Song().Modified, kTrue);
  EXPECT_EQ(w.PatternEditor->Pattern.Index, made);
  int pitchedChannels = 0;
  for (int c = 0; c < kSongChannels; ++c) {
    const auto& from = Song().Patterns[sourcePattern];
    const auto& to = Song().Patterns[made];
    bool pitched = false;
    int instrument = 0;
    for (int r = 0; r < kRowsPerPattern; ++r) {
      pitched = pitched || from[r][c].Note < 240;
      if (instrument == 0) instrument = from[r][c].Instrument;
    }
    for (int r = 0; r < kRowsPerPattern; ++r) {
      const TMorvandeliskPatternNote& cell = to[r][c];
      ASSERT_EQ(cell.Effect, 0);
      ASSERT_EQ(cell.EffectParameter, 0);
      if (!pitched) {
        ASSERT_EQ(cell.Note, kNoteNone) << r << " " << c;
        continue;
      }
      ASSERT_EQ(cell.Note != kNoteNone, from[r][c].Note != kNoteNone) << r << " " << c;
      ASSERT_TRUE(cell.Note < 120 || cell.Note >= 254) << int(cell.Note);
      if (cell.Note < 120) {
        ASSERT_EQ(cell.Instrument, instrument) << r << " " << c;
      }
    }
    pitchedChannels += pitched;
  }
  EXPECT_GT(pitchedChannels, 0);

  // Save as and reopen.
  TMorvandeliskPatternNote pattern[kRowsPerPattern][kSongChannels];
  std::memcpy(pattern, Song().Patterns[made], sizeof(pattern));
  std::uint8_t ordersAfter[kOrderCount];
  std::memcpy(ordersAfter, Song().Orders, sizeof(ordersAfter));
  const fs::path saved = dir / "randomized.s3m";
  dialogs.SaveNames = {QString::fromStdString(saved.string())};
  w.Saveas1Click();
  ASSERT_TRUE(fs::exists(saved));
  w.New1Click();
  Open(saved);
  EXPECT_EQ(std::memcmp(ordersAfter, Song().Orders, sizeof(ordersAfter)), 0);
  EXPECT_EQ(Song().Header.OrderCount, count + 1);
  EXPECT_EQ(std::memcmp(pattern, Song().Patterns[made], sizeof(pattern)), 0);
}

// Playing with follow mode: the editor shows the heard position's pattern
// across pattern changes, and choosing a position jumps playback there.
TEST_F(MainWindowEditors, FollowShowsHeardPatternAndChoosingJumps) {
  MORVANDELISK_REQUIRE_SHARED(source, "corpus/s3m/libxmp-data/inside_out.s3m");
  TFormMain& w = Create();
  Open(source);
  w.CheckBoxFollowSong->setChecked(true);
  ASSERT_NE(Song().Orders[0], Song().Orders[1]);
  // Play at row 60 of the first position: the next pattern follows within
  // four rows.
  w.PatternEditor->Cursor.Row = 60;
  w.Playat1Click();
  ASSERT_EQ(Song().Playing, kTrue);
  // A window starved for a while may skip a refresh or two, even a whole
  // position; what must hold is that every refresh shows the heard position
  // and that the editors follow once playback has left the first pattern.
  std::set<int> shown;
  const auto followedAChange = [&] { return !shown.empty() && *shown.rbegin() > 0; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!followedAChange() && std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    const TMonitorView& heard = *w.State.Monitor;
    // The buffers rendered before Play at are heard first: the stopped
    // song's position, order 255.
    if (!Song().Playing || heard.DisplayedOrder == kOrderEnd) continue;
    // Whatever refresh ran last, the editors show the heard position.
    ASSERT_EQ(w.OrderEditor->Row(), heard.DisplayedOrder);
    ASSERT_EQ(w.PatternEditor->Pattern.Index, Song().Orders[heard.DisplayedOrder]);
    ASSERT_EQ(w.PatternEditor->Cursor.Row, heard.DisplayedRow);
    shown.insert(heard.DisplayedOrder);
  }
  ASSERT_TRUE(followedAChange()) << "the editors never showed a position after the first";

  // A left click on a position jumps playback to its row 0.
  {
    std::lock_guard lock(w.State.EngineLock);
    const int target = Song().CurrentOrder >= 4 ? 1 : 5;
    const QModelIndex index = w.OrderEditor->model()->index(target, 1);
    w.OrderEditor->scrollTo(index);
    const QRect cell = w.OrderEditor->visualRect(index);
    QTest::mouseClick(w.OrderEditor->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(w.OrderEditor->Row(), target);
    EXPECT_EQ(Song().CurrentOrder, target);
    EXPECT_EQ(Song().NextOrder, target);
    EXPECT_EQ(Song().PendingOrder, target);
    EXPECT_EQ(Song().CurrentRow, 0);
    EXPECT_EQ(Song().NextRow, 0);
    EXPECT_EQ(Song().PendingRow, 0);
    EXPECT_EQ(w.PatternEditor->Pattern.Index, Song().Orders[target]);
  }
  Key(w.PatternEditor, Qt::Key_F8);
  EXPECT_EQ(Song().Playing, kFalse);
  EXPECT_EQ(Song().Modified, kFalse);  // no refresh, follow or jump changed the song
}

// The order list's menus run the window's commands on the row a right press
// has just made current, and its clipboard is the window's.
TEST_F(MainWindowEditors, OrderMenusPlayAndClipboard) {
  MORVANDELISK_REQUIRE_SHARED(source, "corpus/s3m/libxmp-data/inside_out.s3m");
  TFormMain& w = Create();
  Open(source);
  TPatternOrderEditor* orders = w.OrderEditor;
  const auto rightClick = [&](int row) -> QMenu* {
    const QRect cell = orders->visualRect(orders->model()->index(row, 1));
    QTest::mousePress(orders->viewport(), Qt::RightButton, {}, cell.center());
    QTest::mouseRelease(orders->viewport(), Qt::RightButton, {}, cell.center());
    EXPECT_EQ(orders->Row(), row);
    QMenu* menu = orders->LastMenu();
    if (menu) menu->hide();
    return menu;
  };

  QMenu* menu = rightClick(3);
  ASSERT_EQ(menu, orders->EntriesMenu);
  EXPECT_EQ(w.PatternEditor->Pattern.Index, Song().Orders[3]);
  RunMenuEntry(menu, "Play pattern in loop");
  EXPECT_EQ(Song().Playing, kTrue);
  EXPECT_EQ(Song().LoopPattern, kTrue);
  EXPECT_EQ(Song().CurrentOrder, 3);
  w.Stop1Click();
  w.PatternEditor->Cursor.Row = 5;
  RunMenuEntry(rightClick(2), "Play at pattern");
  EXPECT_EQ(Song().Playing, kTrue);
  EXPECT_EQ(Song().LoopPattern, kFalse);
  EXPECT_EQ(Song().CurrentOrder, 2);
  EXPECT_EQ(Song().CurrentRow, 0);  // the right press showed position 2's pattern from row 0
  w.Stop1Click();

  // Copy position 1's pattern, paste it over the pattern at position 4.
  EXPECT_FALSE(w.State.OrderClipboardFilled);
  const int count = OrderCountOf(Song().Orders);
  ASSERT_EQ(rightClick(count), orders->EndMenu);  // the end marker, nothing copied yet
  RunMenuEntry(rightClick(1), "&Copy pattern");
  EXPECT_TRUE(w.State.OrderClipboardFilled);
  EXPECT_EQ(std::memcmp(w.State.OrderClipboardPattern, Song().Patterns[Song().Orders[1]],
                        sizeof(w.State.OrderClipboardPattern)),
            0);
  EXPECT_EQ(Song().Modified, kFalse);
  ASSERT_EQ(rightClick(count), orders->EndWithPasteMenu);
  RunMenuEntry(rightClick(4), "&Paste pattern");
  EXPECT_EQ(orders->Row(), 5);
  const std::uint8_t pasted = Song().Orders[5];
  EXPECT_LT(pasted, 254);
  EXPECT_EQ(w.PatternEditor->Pattern.Index, pasted);
  EXPECT_EQ(
      std::memcmp(Song().Patterns[pasted], Song().Patterns[Song().Orders[1]], sizeof(w.State.OrderClipboardPattern)),
      0);
  EXPECT_EQ(Song().Modified, kTrue);
}

// The keypad's * and / reach the octave box; an instrument typed into a cell
// becomes the window's current instrument and its list's selection.
TEST_F(MainWindowEditors, OctaveAndInstrumentKeysReachTheWindow) {
  TFormMain& w = Create();
  QWidget* editor = w.PatternEditor;
  w.OctaveEdit->setValue(4);
  Key(editor, Qt::Key_Asterisk, Qt::KeypadModifier);
  EXPECT_EQ(w.OctaveEdit->value(), 5);
  EXPECT_EQ(w.PatternEditor->Entry.Octave, 5);
  Key(editor, Qt::Key_Slash, Qt::KeypadModifier);
  Key(editor, Qt::Key_Slash, Qt::KeypadModifier);
  EXPECT_EQ(w.OctaveEdit->value(), 3);
  EXPECT_EQ(w.PatternEditor->Entry.Octave, 3);

  w.PatternEditor->Cursor.Column = 3;  // the instrument's tens
  Key(editor, Qt::Key_0);
  Key(editor, Qt::Key_7);
  EXPECT_EQ(Cell(0, 0).Instrument, 7);
  EXPECT_EQ(w.InstrumentListBox->currentRow(), 6);
  EXPECT_EQ(w.State.CurrentInstrument, 7);
  EXPECT_EQ(w.PatternEditor->Entry.Instrument, 7);
}
