// The main window's code pages driven as a user drives them (offscreen, with
// scripted dialogs): the editors on their pages, their font, keys and menus,
// and the compile commands end to end with the real compiler and assembler,
// heard through SDL's disk driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QFontDatabase>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <tuple>

#include "WindowTestApp.h"
#include "app/FormMain.h"
#include "app/MainSettingsFont.h"
#include "app/core/IniFile.h"
#include "editors/CodeEditorText.h"
#include "editors/OrvelCompileCommand.h"
#include "editors/widgets/CodeEditor.h"
#include "editors/widgets/CodeEditorDialogs.h"
#include "editors/widgets/PatternEditor.h"
#include "engine/CodeData.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/DefaultCode.h"
#include "engine/EngineStartup.h"
#include "engine/Processor.h"
#include "engine/Render.h"
#include "engine/SamplePreparation.h"
#include "engine/SincTable.h"
#include "tests/app/support/ScriptedDialogs.h"
#include "tests/support/TestSupport.h"

// Faults in compiled code return to the call; AddressSanitizer must let the
// code host's handler see them.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

fs::path TempDir(const std::string& name) { return testsupport::FreshTempDir("code_" + name); }

QApplication& App() { return WindowTestApp({"app_main_window_code_tests"}); }

struct ScriptedCodeDialogs final : ICodeEditorDialogs {
  std::deque<TTextSearchDialogValues> Searches;  // OK with these values; none left: Cancel
  std::deque<TSynReplaceAction> Replies;
  std::deque<int> GoToLines;  // 0: Cancel
  std::vector<int> GoToMaxima;
  QStringList SearchErrors;
  std::vector<QFont> FontApplies;   // each Apply click of the next font dialog
  std::optional<QFont> FontAccept;  // OK with this font, else Cancel
  std::vector<QFont> FontStarts;

  bool RunSearchDialog(bool, TTextSearchDialogValues& values) override {
    if (Searches.empty()) return false;
    const TTextSearchDialogValues wanted = Searches.front();
    Searches.pop_front();
    values.SearchText = wanted.SearchText;
    values.ReplaceText = wanted.ReplaceText;
    values.RegularExpression = wanted.RegularExpression;
    values.CaseSensitive = wanted.CaseSensitive;
    return true;
  }
  TSynReplaceAction AskReplace(const QRect&, int, int, int, const QString&) override {
    if (Replies.empty()) return TSynReplaceAction::raCancel;
    const TSynReplaceAction a = Replies.front();
    Replies.pop_front();
    return a;
  }
  bool RunGoToLine(int maximum, int& line) override {
    GoToMaxima.push_back(maximum);
    const int wanted = GoToLines.empty() ? 0 : GoToLines.front();
    if (!GoToLines.empty()) GoToLines.pop_front();
    if (wanted == 0) return false;
    line = wanted;
    return true;
  }
  void ShowSearchError(const QString& message) override { SearchErrors << message; }
  bool RunFontDialog(QFont& font, const std::function<void(const QFont&)>& apply) override {
    FontStarts.push_back(font);
    for (const QFont& f : FontApplies) apply(f);
    FontApplies.clear();
    if (!FontAccept) return false;
    font = *FontAccept;
    FontAccept.reset();
    return true;
  }
};

QString EditorText(const std::string& stored) {
  const std::u16string t = SourceToEditorText(stored);
  return QString::fromUtf16(t.data(), qsizetype(t.size()));
}

// The default instrument text with an integer division by an instance
// variable that stays 0: the first rendered block faults.
std::string FaultingInstrumentCode() {
  std::string text = kDefaultInstrumentCode;
  const auto insertAfter = [&text](const std::string& anchor, const std::string& added) {
    const std::size_t at = text.find(anchor);
    EXPECT_NE(at, std::string::npos) << anchor;
    text.insert(at + anchor.size(), added);
  };
  insertAfter("         NoteState as longint\r\n", "         Divisor as longint\r\n");
  insertAfter("    Phase = frac(Phase + PhaseIncrement)\r\n", "    NoteState = NoteState / Divisor\r\n");
  return text;
}

class MainWindowCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    settings = (dir / "morvandelisk.ini").string();
  }
  void TearDown() override {
    if (window) window->Song()->Modified = kFalse;
    window.reset();
    fs::remove_all(dir);
  }
  TFormMain& Create() {
    dialogs.Code = &code;
    TFormMainOptions options;
    options.Dialogs = &dialogs;
    options.SettingsFileName = settings;
    window = std::make_unique<TFormMain>(options);
    window->resize(1200, 800);
    window->show();
    QApplication::processEvents();
    return *window;
  }
  TSongEngine& Song() { return *window->Song(); }
  // Instrument `number` made a code instrument (or code-generated sample)
  // through the engine, as the instrument panel's creators will.
  TCodeData* MakeCodeInstrument(int number, std::uint8_t type, const std::string& source) {
    std::unique_lock lock(window->State.EngineLock);
    TSongInstrument& instrument = Song().Instruments[number - 1];
    instrument.Type = type;
    instrument.Volume = 64;
    instrument.C4Speed = 8363;
    instrument.CodeData =
        CreateCodeModule(type == 8 ? -1 : 0, source.c_str(), static_cast<std::int32_t>(source.size() + 1));
    lock.unlock();
    // The creators refill the panel, which shows the new code.
    window->InstrumentListBoxClick(nullptr);
    return instrument.CodeData;
  }
  void Select(int instrument) {
    window->InstrumentListBox->setCurrentRow(instrument - 1);
    QApplication::processEvents();
  }
  void Shoot(const char* name) {
    const fs::path shots = testsupport::BinaryDir() / "Testing" / "screenshots";
    fs::create_directories(shots);
    EXPECT_TRUE(window->grab().save(QString::fromStdString((shots / name).string())));
  }

  std::unique_ptr<TFormMain> window;
  ScriptedCodeDialogs code;
  TScriptedDialogs dialogs{TScriptedDialogs::TUnscripted::No};
  fs::path dir;
  std::string settings;
};

TEST_F(MainWindowCodeTest, PagesHoldTheirEditorsAndShowTheSongsCode) {
  TFormMain& w = Create();
  struct {
    QWidget* Page;
    TCodeEditor* Editor;
    const char* Name;
  } pages[] = {{w.TabSheetMiddleSharedCode, w.SynEditSharedCode, "SynEditSharedCode"},
               {w.TabSheetMiddleGlobalCode, w.SynEditGlobalCode, "SynEditGlobalCode"},
               {w.TabSheetMiddleInstrumentSynthCode, w.SynEditSynthCode, "SynEditSynthCode"}};
  for (const auto& p : pages) {
    ASSERT_NE(p.Editor, nullptr) << p.Name;
    EXPECT_EQ(w.findChild<TCodeEditor*>(p.Name), p.Editor);
    EXPECT_TRUE(p.Page->isAncestorOf(p.Editor)) << p.Name;
  }
  for (const char* name : {"MemoGlobalCodeASM", "MemoGlobalCodeErrors", "MemoSynthCodeASM", "MemoSynthCodeErrors"}) {
    auto* memo = w.findChild<QPlainTextEdit*>(name);
    ASSERT_NE(memo, nullptr) << name;
    EXPECT_TRUE(memo->isReadOnly()) << name;
  }
  EXPECT_TRUE(w.PanelGlobalCode->isAncestorOf(w.ButtonGlobalCodeCompile));
  EXPECT_TRUE(w.PanelInstrumentSynthCode->isAncestorOf(w.ButtonInstrumentSynthCodeCompile));

  // The new song's global and shared code fill their editors without
  // touching Modified; instrument 1 has no code: empty and read-only.
  EXPECT_EQ(w.SynEditGlobalCode->toPlainText(), EditorText(ModuleSourceText(Song().GlobalCode).data()));
  EXPECT_EQ(w.SynEditSharedCode->toPlainText(), EditorText(ModuleSourceText(Song().SharedCode).data()));
  EXPECT_TRUE(w.SynEditSynthCode->toPlainText().isEmpty());
  EXPECT_TRUE(w.SynEditSynthCode->isReadOnly());
  EXPECT_EQ(Song().Modified, kFalse);

  // Typing stores at once (CR LF, UTF-8) and sets Modified.
  w.PageControlMiddle->setCurrentWidget(w.TabSheetMiddleSharedCode);
  w.SynEditSharedCode->setFocus();
  w.SynEditSharedCode->moveCursor(QTextCursor::End);
  QTest::keyClicks(w.SynEditSharedCode, QStringLiteral("\r// "));         // Return, then the text
  w.SynEditSharedCode->insertPlainText(QStringLiteral("\u00e9t\u00e9"));  // as a paste
  EXPECT_TRUE(std::string(ModuleSourceText(Song().SharedCode)).ends_with("\r\n// \xc3\xa9t\xc3\xa9\r\n"));
  EXPECT_EQ(Song().Modified, kTrue);
  Shoot("code-shared-page.png");
}

TEST_F(MainWindowCodeTest, InstrumentSelectionFillsTheEditorAndClearsUndo) {
  TFormMain& w = Create();
  TCodeData* first = MakeCodeInstrument(1, 8, kDefaultInstrumentCode);
  // Not canonical: LF line ends, a byte that is not UTF-8, no final line end.
  const std::string odd = "procedure Reset\ncode\n  // \xff\nend";
  TCodeData* second = MakeCodeInstrument(2, 9, odd);
  Song().Modified = kFalse;
  Select(1);
  EXPECT_FALSE(w.SynEditSynthCode->isReadOnly());
  EXPECT_EQ(w.SynEditSynthCode->toPlainText(), EditorText(kDefaultInstrumentCode));
  w.SynEditSynthCode->setFocus();
  QTest::keyClicks(w.SynEditSynthCode, QStringLiteral("x"));
  EXPECT_TRUE(w.SynEditSynthCode->document()->isUndoAvailable());
  EXPECT_EQ(ModuleSourceText(first), "x" + std::string(kDefaultInstrumentCode));

  Select(2);
  EXPECT_FALSE(w.SynEditSynthCode->document()->isUndoAvailable());
  EXPECT_EQ(ModuleSourceText(second), odd);  // shown, not rewritten
  Song().Modified = kFalse;
  Select(3);  // no code: empty, read-only, nothing stored anywhere
  EXPECT_TRUE(w.SynEditSynthCode->isReadOnly());
  QTest::keyClicks(w.SynEditSynthCode, QStringLiteral("lost"));
  EXPECT_TRUE(w.SynEditSynthCode->toPlainText().isEmpty());
  Select(2);
  EXPECT_EQ(ModuleSourceText(second), odd);
  EXPECT_EQ(Song().Modified, kFalse);
}

TEST_F(MainWindowCodeTest, KeysReachOnlyTheirEditorAndMenusFollowState) {
  TFormMain& w = Create();
  w.activateWindow();
  // The instrument code page shows its editor for an instrument with code.
  MakeCodeInstrument(1, 8, "");
  // F10, Shift+F10 and F11 show their pages and focus their editors.
  for (auto [key, modifiers, editor] : {std::tuple{Qt::Key_F10, Qt::ShiftModifier, w.SynEditSharedCode},
                                        std::tuple{Qt::Key_F11, Qt::NoModifier, w.SynEditSynthCode},
                                        std::tuple{Qt::Key_F10, Qt::NoModifier, w.SynEditGlobalCode}}) {
    QTest::keyClick(w.PatternEditor, key, modifiers);
    EXPECT_TRUE(editor->isVisible()) << editor->objectName().toStdString();
    EXPECT_EQ(QApplication::focusWidget(), editor) << editor->objectName().toStdString();
  }
  QTest::keyClick(w.SynEditGlobalCode, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(w.SynEditGlobalCode->textCursor().hasSelection());
  EXPECT_FALSE(w.SynEditSharedCode->textCursor().hasSelection());
  QTest::keyClick(w.SynEditGlobalCode, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(w.SynEditGlobalCode->textCursor().hasSelection());

  // The menu's items by its own editor's state.
  w.SynEditGlobalCode->UpdateMenuItems();
  EXPECT_FALSE(w.SynEditGlobalCode->Action("Copy1")->isEnabled());
  EXPECT_FALSE(w.SynEditGlobalCode->Action("Undo1")->isEnabled());
  EXPECT_TRUE(w.SynEditGlobalCode->Action("SelectAll1")->isEnabled());
  QTest::keyClicks(w.SynEditGlobalCode, QStringLiteral("y"));
  w.SynEditGlobalCode->selectAll();
  w.SynEditGlobalCode->UpdateMenuItems();
  EXPECT_TRUE(w.SynEditGlobalCode->Action("Copy1")->isEnabled());
  EXPECT_TRUE(w.SynEditGlobalCode->Action("Undo1")->isEnabled());
  EXPECT_EQ(w.SynEditSharedCode->Action("Compile3"), nullptr);  // the shared menu has no Compile

  // Go to line (Ctrl+G) through the window's dialogs, in the focused editor.
  code.GoToLines = {3};
  QTest::keyClick(w.SynEditGlobalCode, Qt::Key_G, Qt::ControlModifier);
  ASSERT_EQ(code.GoToMaxima.size(), 1u);
  EXPECT_EQ(code.GoToMaxima[0], w.SynEditGlobalCode->document()->blockCount());
  EXPECT_EQ(w.SynEditGlobalCode->textCursor().blockNumber(), 2);

  // Find (Ctrl+F) and Search again (F3) share one state across editors.
  code.Searches = {TTextSearchDialogValues{}};
  code.Searches.front().SearchText = QStringLiteral("procedure");
  QTest::keyClick(w.SynEditGlobalCode, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(w.SynEditGlobalCode->textCursor().selectedText(), QStringLiteral("procedure"));
  w.PageControlMiddle->setCurrentWidget(w.TabSheetMiddleSharedCode);
  w.SynEditSharedCode->setPlainText(QStringLiteral("a procedure"));
  w.SynEditSharedCode->setFocus();
  QTest::keyClick(w.SynEditSharedCode, Qt::Key_F3);
  EXPECT_EQ(w.SynEditSharedCode->textCursor().selectionStart(), 2);

  // The debug log's "&Clear".
  w.AppendDebugLine("a line");
  auto* clear = w.sMemoDebugLog->findChild<QAction*>("N16");
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->text(), QStringLiteral("&Clear"));
  clear->trigger();
  EXPECT_TRUE(w.sMemoDebugLog->toPlainText().isEmpty());
}

// The global compile: F9 in the global editor, its own memos; a failing
// assembler line's message, naming the line typed, only in
// MemoGlobalCodeErrors.
TEST_F(MainWindowCodeTest, GlobalCompile) {
  TFormMain& w = Create();
  w.PageControlMiddle->setCurrentWidget(w.TabSheetMiddleGlobalCode);
  w.SynEditGlobalCode->setFocus();
  QTest::keyClick(w.SynEditGlobalCode, Qt::Key_F9);
  EXPECT_EQ(w.MemoGlobalCodeErrors->toPlainText(), QString());
  EXPECT_TRUE(w.MemoGlobalCodeASM->toPlainText().contains(QStringLiteral("CODE$FUNCTION$PROCESS")));
  EXPECT_TRUE(CodeModuleLinked(Song().GlobalCode));
  EXPECT_EQ(w.MemoSynthCodeASM->toPlainText(), QString());
  Shoot("code-global-compiled.png");

  w.SynEditGlobalCode->moveCursor(QTextCursor::End);
  w.SynEditGlobalCode->insertPlainText(QStringLiteral("\nprocedure Broken\ncode\n! bogus rax\nend"));
  QTest::mouseClick(w.ButtonGlobalCodeCompile, Qt::LeftButton);
  // The message names the line typed, as the editor counts it.
  const QString typed = w.SynEditGlobalCode->toPlainText();
  const int line = int(typed.left(typed.indexOf(QStringLiteral("! bogus rax"))).count(QLatin1Char('\n'))) + 1;
  EXPECT_EQ(w.MemoGlobalCodeErrors->toPlainText(),
            QStringLiteral("Unknown instruction or directive: bogus at line %1").arg(line))
      << w.MemoGlobalCodeErrors->toPlainText().toStdString();
  EXPECT_EQ(w.MemoSynthCodeErrors->toPlainText(), QString());
  EXPECT_TRUE(CodeModuleLinked(Song().GlobalCode));
}

TEST_F(MainWindowCodeTest, FontReachesAllEditorsAndTheSettings) {
  {
    TIniFile ini;
    ini.WriteString("codeeditor", "fontname", "DejaVu Sans Mono");
    ini.WriteInteger("codeeditor", "fontsize", 13);
    ini.WriteInteger("codeeditor", "fontstyles", 1);
    ini.WriteInteger("codeeditor", "fontpitch", 1);
    ini.WriteInteger("codeeditor", "fontquality", 4);
    SaveIniFile(settings, ini);
  }
  TFormMain& w = Create();
  for (TCodeEditor* e : {w.SynEditSynthCode, w.SynEditGlobalCode, w.SynEditSharedCode}) {
    EXPECT_EQ(e->font().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(e->font().pointSize(), 13);
    EXPECT_TRUE(e->font().bold());
    // Pitch 1 (variable) asks for no fixed pitch; quality 4 is antialiased.
    EXPECT_FALSE(e->font().fixedPitch());
    EXPECT_TRUE(e->font().styleStrategy() & QFont::PreferAntialias);
    EXPECT_FALSE(e->font().styleStrategy() & QFont::NoAntialias);
  }
  // Apply, then OK with another font (Ctrl+Shift+F in the shared editor).
  QFont applied("DejaVu Sans Mono", 9);
  QFont accepted("DejaVu Sans Mono", 15);
  accepted.setItalic(true);
  code.FontApplies = {applied};
  code.FontAccept = accepted;
  w.PageControlMiddle->setCurrentWidget(w.TabSheetMiddleSharedCode);
  w.SynEditSharedCode->setFocus();
  QTest::keyClick(w.SynEditSharedCode, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(code.FontStarts.size(), 1u);
  EXPECT_EQ(code.FontStarts[0].pointSize(), 13);  // starts with the instrument editor's font
  for (TCodeEditor* e : {w.SynEditSynthCode, w.SynEditGlobalCode, w.SynEditSharedCode}) {
    EXPECT_EQ(e->font().pointSize(), 15);
    EXPECT_TRUE(e->font().italic());
  }
  const TIniFile ini = LoadIniFile(settings);
  EXPECT_EQ(ini.ReadInteger("codeeditor", "fontsize", 0), 15);
  EXPECT_EQ(ini.ReadInteger("codeeditor", "fontstyles", 0), 2);
  // The dialog's fixed-pitch family sets the pitch; the quality stays and
  // still reaches the editors.
  EXPECT_EQ(ini.ReadInteger("codeeditor", "fontpitch", 0), 2);
  EXPECT_EQ(ini.ReadInteger("codeeditor", "fontquality", 0), 4);
  for (TCodeEditor* e : {w.SynEditSynthCode, w.SynEditGlobalCode, w.SynEditSharedCode}) {
    EXPECT_TRUE(e->font().fixedPitch());
    EXPECT_TRUE(e->font().styleStrategy() & QFont::PreferAntialias);
  }
  // A proportional family gives pitch 1 (variable).
  code.FontAccept = QFont("DejaVu Sans", 11);
  w.ChangeFont2Click();
  EXPECT_EQ(LoadIniFile(settings).ReadInteger("codeeditor", "fontpitch", 0), 1);
  EXPECT_FALSE(w.SynEditSharedCode->font().fixedPitch());
  // Cancel changes nothing.
  w.ChangeFont2Click();
  EXPECT_EQ(w.SynEditGlobalCode->font().pointSize(), 11);
}

// Every stored quality and pitch reaches the font the editors get.
TEST(CodeEditorFontSettings, PitchAndQualityOfTheSettings) {
  const struct {
    int pitch, quality;
    bool fixed;
    QFont::StyleStrategy strategy;
  } cases[] = {
      {2, 3, true, QFont::NoAntialias},
      {1, 4, false, QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias)},
      {0, 0, false, QFont::PreferDefault},
      {2, 1, true, QFont::PreferMatch},
      {2, 2, true, QFont::PreferQuality},
      {2, 5, true, QFont::PreferAntialias},
      {2, 6, true, QFont::StyleStrategy(QFont::PreferAntialias | QFont::PreferQuality)},
      {7, 99, false, QFont::PreferDefault},
  };
  for (const auto& c : cases) {
    TMainSettings s;
    s.FontPitch = c.pitch;
    s.FontQuality = c.quality;
    const QFont f = FontOfSettings(s);
    EXPECT_EQ(f.fixedPitch(), c.fixed) << c.pitch << " " << c.quality;
    EXPECT_EQ(f.styleStrategy(), c.strategy) << c.pitch << " " << c.quality;
  }
}

// The compile from the window: the default instrument text typed, compiled by
// the button and by F9, heard as a sawtooth at the note's frequency, equal
// to the same text compiled directly; a typo, a faulting module, and the
// sources through Save and Open.
TEST_F(MainWindowCodeTest, CompileEndToEnd) {
  const fs::path capture = dir / "capture.raw";
  // Paced (10 ms a buffer of 46 ms): a driver at full speed would hold the
  // engine lock nearly all the time, and every keystroke stores under it.
  const TDiskCapture diskOutput(capture, 10);

  TFormMain& w = Create();
  TCodeData* module = MakeCodeInstrument(1, 8, "");
  Select(1);
  w.PageControlMiddle->setCurrentWidget(w.TabSheetMiddleInstrumentSynthCode);
  w.SynEditSynthCode->setFocus();
  QString typed = EditorText(kDefaultInstrumentCode);
  typed.replace('\n', '\r');  // each line ended by the Return key
  QTest::keyClicks(w.SynEditSynthCode, typed);
  ASSERT_EQ(ModuleSourceText(module), std::string(kDefaultInstrumentCode));

  // While the song plays: the compile stops it first.
  w.Play1Click();
  ASSERT_EQ(Song().Playing, kTrue);
  QTest::mouseClick(w.ButtonInstrumentSynthCodeCompile, Qt::LeftButton);
  EXPECT_EQ(Song().Playing, kFalse);
  EXPECT_EQ(w.MemoSynthCodeErrors->toPlainText(), QString());
  EXPECT_TRUE(w.MemoSynthCodeASM->toPlainText().contains(QStringLiteral("rsi")));
  ASSERT_TRUE(CodeModuleLinked(module));
  w.MemoSynthCodeASM->clear();
  w.SynEditSynthCode->setFocus();  // back from the button
  QTest::keyClick(w.SynEditSynthCode, Qt::Key_F9);
  EXPECT_TRUE(w.MemoSynthCodeASM->toPlainText().contains(QStringLiteral("rsi")));
  ASSERT_TRUE(CodeModuleLinked(module));
  Shoot("code-instrument-compiled.png");

  // A C-4 previewed on channel 0.
  const auto preview = [&](int channel, int instrument) {
    std::lock_guard lock(w.State.EngineLock);
    Song().Channels[channel].PreviewCell = TMorvandeliskPatternNote{48, std::uint8_t(instrument), 255, 0, 0};
    Song().Channels[channel].PreviewPending = kTrue;
  };
  const auto capturedFrames = [&] { return fs::exists(capture) ? fs::file_size(capture) / 4 : 0; };
  const auto waitFrames = [&](std::uintmax_t frames) {
    const std::uintmax_t until = capturedFrames() + frames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (capturedFrames() < until && std::chrono::steady_clock::now() < deadline)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
  };
  const std::uintmax_t sawFrom = capturedFrames();
  preview(0, 1);
  waitFrames(3 * 44100);
  float frequency;
  {
    std::lock_guard lock(w.State.EngineLock);
    frequency = Song().Channels[0].PhaseIncrement * 44100.0f;
  }

  // The typo on line 7: its message; the old code is still there.
  const std::uint8_t* image = module->Image;
  QTextCursor c(w.SynEditSynthCode->document()->findBlockByNumber(6));
  c.insertText(QStringLiteral("+"));
  w.ButtonInstrumentSynthCodeCompileClick();
  EXPECT_TRUE(w.MemoSynthCodeErrors->toPlainText().endsWith(QStringLiteral(" at line 7")))
      << w.MemoSynthCodeErrors->toPlainText().toStdString();
  EXPECT_EQ(module->Image, image);
  EXPECT_TRUE(CodeModuleLinked(module));
  Shoot("code-instrument-error.png");

  // A faulting module: the program goes on, the user is told once, a sample
  // on channel 1 sounds on; the fixed text brings the saw back.
  {
    std::lock_guard lock(w.State.EngineLock);
    TSongInstrument& sample = Song().Instruments[1];
    sample.Type = 1;
    sample.Volume = 64;
    sample.C4Speed = 8363;
    sample.Length = 8192;
    sample.LoopStart = 0;
    sample.LoopEnd = 8192;
    sample.Flags = 1;
    sample.SampleData = AllocateSampleFrames(8192 + 8192);
    for (int i = 0; i < 8192; ++i)
      sample.SampleData[2 * i] = sample.SampleData[2 * i + 1] = (i / 16) % 2 ? 0.5f : -0.5f;
    PrepareSample(&Song(), &sample);
  }
  w.SynEditSynthCode->FillFromSource(FaultingInstrumentCode());
  w.SynEditSynthCode->StoreText();
  w.ButtonInstrumentSynthCodeCompileClick();
  ASSERT_EQ(w.MemoSynthCodeErrors->toPlainText(), QString());
  preview(0, 1);
  preview(1, 2);
  const auto waitUntil = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
  };
  EXPECT_TRUE(waitUntil([&] { return CodeModuleFaulted(module); }));
  const std::uintmax_t faultedUntil = capturedFrames();
  // The notice comes with a screen refresh; then no second one follows.
  EXPECT_TRUE(waitUntil([&] { return !dialogs.Errors.isEmpty(); }));
  waitFrames(44100);
  EXPECT_EQ(dialogs.Errors.size(), 1) << dialogs.Errors.join('\n').toStdString();
  preview(1, 2);
  w.SynEditSynthCode->FillFromSource(kDefaultInstrumentCode);
  w.SynEditSynthCode->StoreText();
  w.ButtonInstrumentSynthCodeCompileClick();
  EXPECT_FALSE(CodeModuleFaulted(module));
  const std::uintmax_t backFrom = capturedFrames();
  preview(0, 1);
  waitFrames(44100);
  EXPECT_FALSE(CodeModuleFaulted(module));

  // Save and open again: the sources byte for byte.
  const std::string shared(ModuleSourceText(Song().SharedCode));
  const std::string global(ModuleSourceText(Song().GlobalCode));
  const std::string instrument(ModuleSourceText(module));
  const fs::path file = dir / "code.mvk";
  dialogs.SaveNames.push_back(QString::fromStdString(file.string()));
  w.Saveas1Click();
  ASSERT_TRUE(fs::exists(file));
  w.New1Click();
  dialogs.OpenNames.push_back(QString::fromStdString(file.string()));
  w.Open1Click();
  ASSERT_NE(Song().Instruments[0].CodeData, nullptr);
  EXPECT_EQ(ModuleSourceText(Song().SharedCode), shared);
  EXPECT_EQ(ModuleSourceText(Song().GlobalCode), global);
  EXPECT_EQ(ModuleSourceText(Song().Instruments[0].CodeData), instrument);
  EXPECT_EQ(w.SynEditSynthCode->toPlainText(), EditorText(instrument));
  window->Song()->Modified = kFalse;
  window.reset();  // the capture is complete

  const auto bytes = testsupport::ReadFileBytes(capture);
  std::vector<std::int16_t> captured(bytes.size() / 2);
  std::memcpy(captured.data(), bytes.data(), captured.size() * 2);
  const auto firstSound = [&](std::uintmax_t from) {
    std::size_t i = std::size_t(from) * 2;
    while (i < captured.size() && captured[i] == 0) ++i;
    return i & ~std::size_t(1);
  };

  // The saw: its spectrum's peak at the note's frequency, and sample for
  // sample what the same text compiled directly renders.
  const std::size_t sawStart = firstSound(sawFrom);
  constexpr std::size_t kFrames = 16384;
  ASSERT_LE(sawStart + 2 * kFrames, captured.size());
  constexpr std::size_t kSpectrumFrames = 8192;
  std::vector<double> left(kSpectrumFrames);
  for (std::size_t i = 0; i < kSpectrumFrames; ++i) left[i] = captured[sawStart + 2 * i];
  // Goertzel's recurrence per bin, 22 Hz to 2 kHz.
  std::size_t peak = 1;
  double best = 0;
  for (std::size_t k = 4; k < 372; ++k) {
    const double coefficient = 2 * std::cos(2 * M_PI * double(k) / kSpectrumFrames);
    double s1 = 0, s2 = 0;
    for (const double x : left) {
      const double s0 = x + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    if (power > best) {
      best = power;
      peak = k;
    }
  }
  EXPECT_NEAR(double(peak) * 44100.0 / kSpectrumFrames, frequency, 44100.0 / kSpectrumFrames) << frequency;

  auto offline = NewSongRecord();
  SongInit(offline.get(), 44100);
  TSongInstrument& direct = offline->Instruments[0];
  direct.Type = 8;
  direct.Volume = 64;
  direct.C4Speed = 8363;
  direct.CodeData = CreateCodeModule(-1, kDefaultInstrumentCode, kDefaultInstrumentCodeLength);
  TCompileMemos memos;
  ASSERT_TRUE(CompileInstrumentCode(offline.get(), 1, nullptr, OrvelCompileServices(), memos)) << memos.Errors;
  offline->Channels[0].PreviewCell = TMorvandeliskPatternNote{48, 1, 255, 0, 0};
  offline->Channels[0].PreviewPending = kTrue;
  std::vector<float> rendered;
  while (rendered.size() < 2 * (kFrames + 8192)) {  // the preview waits for the next row
    std::vector<float> block(2 * 2048);
    RenderBuffer(offline.get(), block.data(), 2048);
    rendered.insert(rendered.end(), block.begin(), block.end());
  }
  std::size_t renderedStart = 0;
  while (renderedStart < rendered.size() && ConvertSampleToDevice(rendered[renderedStart]) == 0) ++renderedStart;
  renderedStart &= ~std::size_t(1);
  std::size_t same = 0;
  while (same < 2 * kFrames && ConvertSampleToDevice(rendered[renderedStart + same]) == captured[sawStart + same])
    ++same;
  EXPECT_EQ(same, 2 * kFrames) << "the capture leaves the direct compile's render after " << same / 2 << " frames";

  // The faulted stretch holds the sample's square wave and no saw; after the
  // recompile the saw is back.
  std::size_t loud = 0;
  for (std::size_t i = std::size_t(faultedUntil) * 2; i < std::size_t(faultedUntil + 22050) * 2 && i < captured.size();
       ++i)
    loud += std::abs(captured[i]) > 1000;
  EXPECT_GT(loud, 1000u) << "the sample on channel 1 fell silent";
  const std::size_t back = firstSound(backFrom);
  ASSERT_LT(back + 2 * 4096, captured.size());
  EXPECT_NE(std::count_if(captured.begin() + long(back), captured.begin() + long(back + 2 * 4096),
                          [](std::int16_t v) { return v != 0; }),
            0);
  SongDone(offline.get());
}

}  // namespace

namespace {

// At each error box, notes in `answerable` whether the user could answer it
// then: a key typed into a probe field arrives only when no input filter
// swallows it. `then` runs after.
void ProbeAnswerable(TScriptedDialogs& dialogs, std::vector<bool>& answerable, std::function<void()> then) {
  dialogs.OnError = [&answerable, then = std::move(then)](const QString&) {
    QLineEdit probe;
    probe.show();
    QTest::keyClick(&probe, Qt::Key_X);
    answerable.push_back(probe.text() == QStringLiteral("x"));
    then();
  };
}

// A code instrument that faults in the middle of a WAV export: the export
// finishes, the fault is told once and only when the box can be answered,
// and the window takes keys again.
TEST_F(MainWindowCodeTest, CodeFaultDuringWaveExportWaitsForItsEnd) {
  TScriptedDialogs answerable{TScriptedDialogs::TUnscripted::No};
  std::vector<bool> answerableAtError;
  TFormMainOptions options;
  options.Dialogs = &answerable;
  options.SettingsFileName = settings;
  window = std::make_unique<TFormMain>(options);
  window->resize(1200, 800);
  window->show();
  QApplication::processEvents();
  TFormMain& w = *window;
  TCodeData* module = MakeCodeInstrument(1, 8, FaultingInstrumentCode());
  Select(1);
  w.ButtonInstrumentSynthCodeCompileClick();
  ASSERT_EQ(w.MemoSynthCodeErrors->toPlainText(), QString());
  ASSERT_TRUE(CodeModuleLinked(module));
  {
    std::lock_guard lock(w.State.EngineLock);
    Song().Patterns[0][8][0] = {48, 1, 255, 0, 0};  // the note that faults, an eighth into the song
  }
  const fs::path wav = dir / "export.wav";
  ProbeAnswerable(answerable, answerableAtError, [&] {
    // The export is over by then: its file is complete and in place.
    EXPECT_TRUE(fs::exists(wav));
  });
  answerable.SaveNames = {QString::fromStdString(wav.string())};
  // The screen refresh as it runs while the export processes its events.
  QTimer refresh;
  QObject::connect(&refresh, &QTimer::timeout, &w, [&] { w.ShowCodeFaultNotices(); });
  refresh.start(0);
  w.Normalexport1Click();
  refresh.stop();
  EXPECT_TRUE(CodeModuleFaulted(module));
  // The whole export: its header counts every byte that follows it.
  const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(wav);
  ASSERT_GT(bytes.size(), 44u + 8u * 44100u);
  std::uint32_t dataBytes = 0;
  std::memcpy(&dataBytes, bytes.data() + 40, 4);
  EXPECT_EQ(std::size_t(dataBytes), bytes.size() - 44);
  // The notice, if the refresh has not taken it yet, comes with the next one.
  w.ShowCodeFaultNotices();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (answerable.Errors.isEmpty() && std::chrono::steady_clock::now() < deadline)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  w.ShowCodeFaultNotices();
  QApplication::processEvents();
  ASSERT_EQ(answerable.Errors.size(), 1) << answerable.Errors.join('\n').toStdString();
  EXPECT_TRUE(answerable.Errors[0].startsWith(QStringLiteral("The code of instrument 01 faulted")))
      << answerable.Errors[0].toStdString();
  EXPECT_TRUE(answerableAtError[0]) << "the box opened while input was filtered out";
  // The window answers.
  w.PageControlMiddle->setCurrentIndex(0);
  w.PatternEditor->setFocus();
  const std::int32_t row = w.PatternEditor->Cursor.Row;
  QTest::keyClick(w.PatternEditor, Qt::Key_Down);
  EXPECT_EQ(w.PatternEditor->Cursor.Row, (row + 1) % 64);
  w.Song()->Modified = kFalse;
}

}  // namespace
