/*
 * Runs Qt widget tests of the code editor: two TCodeEditor instances sit in one shown window, and
 * only editor a writes its text into a TCodeData module through SetStoreTarget. The tests check
 * several behaviours: filling from source versus editing, menu enablement, shortcut scoping,
 * syntax colouring, folding and the font dialog. TTextSearchCommands is driven through
 * ScriptedDialogs, whose answers and recorded arguments replace the real dialogs. Each fixture
 * starts from a zeroed song, so song->Modified shows whether a step stored anything.
 */
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <vector>

#include "editors/CodeEditorText.h"
#include "editors/widgets/CodeEditor.h"
#include "editors/widgets/CodeEditorDialogs.h"
#include "editors/widgets/CodeEditorFont.h"
#include "editors/widgets/TextSearchCommands.h"
#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {
namespace {

// Editor a is of Instrument kind and stores into the fixture's module; editor b is of Shared kind
// and has no store target. Setup fails if the window is not exposed within 60000 ms, because key
// clicks and window grabs need a visible window.
struct EditorFixture : ::testing::Test {
  void SetUp() override {
    song = static_cast<TSongEngine*>(std::calloc(1, sizeof(TSongEngine)));
    window.resize(600, 400);
    auto* layout = new QVBoxLayout(&window);
    a = new TCodeEditor(TCodeEditor::TKind::Instrument);
    b = new TCodeEditor(TCodeEditor::TKind::Shared);
    layout->addWidget(a);
    layout->addWidget(b);
    a->SetStoreTarget(
        song, [this] { return &module; }, nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  }
  void TearDown() override {
    std::free(module.SourceText);
    std::free(song);
  }
  // Stores the bytes as given with a null song, so Modified stays untouched. It then refills
  // editor a from the stored text, exactly as the module holds it.
  void SetSource(std::string_view bytes) {
    StoreModuleSource(nullptr, &module, bytes, nullptr);
    a->FillFromSource(ModuleSourceText(&module));
  }
  TSongEngine* song = nullptr;
  TCodeData module{};
  QWidget window;
  TCodeEditor* a = nullptr;
  TCodeEditor* b = nullptr;
};

TEST_F(EditorFixture, FillingStoresNothingAndClearsUndo) {
  // The text mixes LF, a lone CR and the invalid bytes FF and C0. Filling leaves these stored
  // unchanged but shows three blocks. The first keystroke stores the canonical form: CRLF after
  // every line, each invalid byte as EF BF BD, and a final CRLF.
  const std::string odd("x = 1\nlone\rbad \xFF\xC0 end");
  QTest::keyClicks(a, "typed");
  ASSERT_TRUE(a->document()->isUndoAvailable());
  song->Modified = 0;
  SetSource(odd);
  EXPECT_EQ(ModuleSourceText(&module), odd);
  EXPECT_EQ(song->Modified, 0);
  EXPECT_FALSE(a->document()->isUndoAvailable());
  EXPECT_EQ(a->document()->blockCount(), 3);
  // The first edit stores the canonical form.
  a->moveCursor(QTextCursor::End);
  QTest::keyClicks(a, "!");
  EXPECT_EQ(ModuleSourceText(&module), "x = 1\r\nlone\r\nbad \xEF\xBF\xBD\xEF\xBF\xBD end!\r\n");
  EXPECT_EQ(song->Modified, kTrue);
}

TEST_F(EditorFixture, CanonicalTextRoundTripsUnmodified) {
  SetSource("a\r\n\r\nb\r\n");
  song->Modified = 0;
  // The refilled text already is canonical, so storing it is a no-op: StoreModuleSource reports no
  // change and Modified stays 0.
  a->StoreText();  // as the change handler would after a refill
  EXPECT_EQ(ModuleSourceText(&module), "a\r\n\r\nb\r\n");
  EXPECT_EQ(song->Modified, 0);
}

TEST_F(EditorFixture, NoModuleStoresNothing) {
  // The target returns no module, so typing changes only the editor; nothing is allocated and
  // Modified stays 0.
  a->SetStoreTarget(
      song, [] { return static_cast<TCodeData*>(nullptr); }, nullptr);
  QTest::keyClicks(a, "abc");
  EXPECT_EQ(module.SourceText, nullptr);
  EXPECT_EQ(song->Modified, 0);
}

TEST_F(EditorFixture, InstrumentSelectionShowsItsCode) {
  SetSource("procedure Reset\r\ncode\r\nend\r\n");
  // Instrument 0 holds the module and instrument 1 is a sample. Index 2 leaves the editor
  // read-only and empty, so typing is ignored. Index 1 shows instrument 0's code, which makes the
  // index one-based.
  song->Instruments[0].Type = 8;
  song->Instruments[0].CodeData = &module;
  song->Instruments[1].Type = 1;  // a sample
  ShowInstrumentCode(a, song, 2, nullptr);
  EXPECT_TRUE(a->isReadOnly());
  EXPECT_EQ(a->toPlainText(), "");
  EXPECT_FALSE(a->document()->isUndoAvailable());
  song->Modified = 0;
  a->setFocus();
  QTest::keyClicks(a, "lost");
  EXPECT_EQ(a->toPlainText(), "");
  ShowInstrumentCode(a, song, 1, nullptr);
  EXPECT_FALSE(a->isReadOnly());
  EXPECT_EQ(a->toPlainText(), "procedure Reset\ncode\nend");
  EXPECT_EQ(song->Modified, 0);
  a->moveCursor(QTextCursor::End);
  QTest::keyClicks(a, " ");
  EXPECT_EQ(ModuleSourceText(&module), "procedure Reset\r\ncode\r\nend \r\n");
  song->Instruments[0].CodeData = nullptr;
}

TEST_F(EditorFixture, MenuItemsByState) {
  SetSource("one two\r\n");
  // With nothing selected and no history, the undo, redo and edit actions are disabled, while
  // Select all and Compile stay enabled. Action names carry a suffix per editor: 2 for the
  // instrument editor, 3 for the shared one. The shared editor has no Compile action. The context
  // menu captions are compared exactly, including their trailing spaces.
  a->UpdateMenuItems();
  for (const char* name : {"Undo2", "Redo2", "Cut2", "Copy2", "Delete2", "Unselectall2"})
    EXPECT_FALSE(a->Action(name)->isEnabled()) << name;
  EXPECT_TRUE(a->Action("Selectall2")->isEnabled());
  EXPECT_TRUE(a->Action("Compile2")->isEnabled());
  a->selectAll();
  QTest::keyClicks(a, "x");
  a->selectAll();
  a->UpdateMenuItems();
  for (const char* name : {"Undo2", "Cut2", "Copy2", "Delete2", "Unselectall2"})
    EXPECT_TRUE(a->Action(name)->isEnabled()) << name;
  EXPECT_FALSE(a->Action("Redo2")->isEnabled());
  EXPECT_EQ(b->Action("Compile3"), nullptr);
  EXPECT_NE(b->Action("Find3"), nullptr);
  QStringList captions;
  for (QAction* act : a->ContextMenu()->actions()) captions << (act->isSeparator() ? "-" : act->text());
  EXPECT_EQ(captions.join("|").toStdString(),
            "&Undo|&Redo|-|Cu&t|&Copy|&Paste|&Delete|-|&Select all|&Unselect all |-|&Find|Repl&ace|"
            "&Search again |-|&Go to line number|-|&Compile|-|Change f&ont");
}

TEST_F(EditorFixture, ShortcutsReachOnlyTheirEditor) {
  SetSource("alpha beta\r\n");
  b->setPlainText("gamma");
  // The spies count emitted signals. F9 and Ctrl+F pressed in a must reach only a, so b's find spy
  // stays at 0.
  QSignalSpy compileA(a, &TCodeEditor::CompileRequested);
  QSignalSpy findA(a, &TCodeEditor::FindRequested);
  QSignalSpy findB(b, &TCodeEditor::FindRequested);
  a->setFocus();
  QTest::keyClick(a, Qt::Key_F9);
  QTest::keyClick(a, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(compileA.count(), 1);
  EXPECT_EQ(findA.count(), 1);
  EXPECT_EQ(findB.count(), 0);
  QTest::keyClick(a, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(a->textCursor().selectedText(), "alpha beta");
  EXPECT_FALSE(b->textCursor().hasSelection());
  // Ctrl+Delete deletes the selection, as the menu says.
  QTextCursor c = a->textCursor();
  c.setPosition(0);
  c.setPosition(5, QTextCursor::KeepAnchor);
  a->setTextCursor(c);
  // With "alpha" (positions 0 to 5) selected, Ctrl+Delete removes just the selection, leaving "
  // beta". Ctrl+Shift+A then clears the selection.
  QTest::keyClick(a, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(a->toPlainText(), " beta");
  QTest::keyClick(a, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(a->textCursor().hasSelection());
}

TEST_F(EditorFixture, HighlightsAndFolds) {
  // The blocks are 0 "procedure P()", 1 "code", 2 "  x = 0x1F // c", 3 "  !nop" and 4 "end". In
  // block 2, column 6 is the '0' of 0x1F and column 12 is the second slash of the comment. In
  // block 3, column 2 is '!'.
  SetSource("procedure P()\r\ncode\r\n  x = 0x1F // c\r\n  !nop\r\nend\r\n");
  // Returns the format of the layout range that covers the column, or a default format when no
  // range covers it.
  const auto formatAt = [&](int blockNumber, int column) {
    const QTextBlock block = a->document()->findBlockByNumber(blockNumber);
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
      if (column >= r.start && column < r.start + r.length) return r.format;
    return QTextCharFormat();
  };
  EXPECT_EQ(formatAt(0, 0).fontWeight(), QFont::Bold);                 // procedure
  EXPECT_EQ(formatAt(2, 6).foreground().color(), QColor(0x80, 0, 0));  // number $000080
  EXPECT_TRUE(formatAt(2, 12).fontItalic());                           // comment
  EXPECT_EQ(formatAt(3, 2).foreground().color(), QColor(0, 0x80, 0));  // assembler
  EXPECT_TRUE(a->IsFoldStart(1));
  EXPECT_FALSE(a->IsFoldStart(2));
  // Folding at the "code" line hides the body blocks 2 and 3 but leaves "end" visible. Toggling
  // again shows them. The screenshots go to a directory relative to the working directory.
  a->ToggleFold(1);
  EXPECT_FALSE(a->document()->findBlockByNumber(2).isVisible());
  EXPECT_FALSE(a->document()->findBlockByNumber(3).isVisible());
  EXPECT_TRUE(a->document()->findBlockByNumber(4).isVisible());
  QDir().mkpath("Testing/screenshots");
  window.grab().save("Testing/screenshots/code_editor_folded.png");
  a->ToggleFold(1);
  EXPECT_TRUE(a->document()->findBlockByNumber(2).isVisible());
  window.grab().save("Testing/screenshots/code_editor.png");
}

// The window's font dialog (TCodeEditorDialogs, the one the window runs): it
// starts with the font it is given, hands each Apply at once, and returns the
// accepted font; Cancel keeps the font.
TEST_F(EditorFixture, FontDialogAppliesAtOnceAndReturnsTheAcceptedFont) {
  // The zero-delay timers fire inside the modal loop that RunFontDialog starts. runningDialog
  // finds the dialog by object name. If it is missing, runningDialog closes the active modal
  // widget so that RunFontDialog returns instead of hanging.
  TCodeEditorDialogs dialogs(&window);
  QFont font = a->font();
  font.setPointSize(13);
  std::vector<int> applied;
  const auto apply = [&](const QFont& f) { applied.push_back(f.pointSize()); };
  // The running dialog, or none after closing whatever runs (no hang).
  const auto runningDialog = [&]() -> TCodeEditorFontDialog* {
    auto* dialog = window.findChild<TCodeEditorFontDialog*>("CodeEditorFontDialog");
    if (!dialog || !dialog->ApplyButton()) {
      ADD_FAILURE() << "no font dialog with an Apply button";
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      return nullptr;
    }
    return dialog;
  };
  QTimer::singleShot(0, [&] {
    TCodeEditorFontDialog* dialog = runningDialog();
    if (!dialog) return;
    EXPECT_EQ(dialog->currentFont().pointSize(), 13);
    QFont big = dialog->currentFont();
    big.setPointSize(17);
    dialog->setCurrentFont(big);
    dialog->ApplyButton()->click();
    // Apply must reach the callback immediately, with 17. Accepting with 19 then returns true and
    // writes 19 into font without calling apply a second time.
    EXPECT_EQ(applied, std::vector<int>{17});  // at once, before the dialog closes
    big.setPointSize(19);
    dialog->setCurrentFont(big);
    dialog->accept();
  });
  ASSERT_TRUE(dialogs.RunFontDialog(font, apply));
  EXPECT_EQ(font.pointSize(), 19);
  EXPECT_EQ(applied.size(), 1u);
  QTimer::singleShot(0, [&] {
    if (TCodeEditorFontDialog* dialog = runningDialog()) dialog->reject();
  });
  // Reject returns false and leaves font at the accepted 19, and apply is still called only once.
  EXPECT_FALSE(dialogs.RunFontDialog(font, apply));
  EXPECT_EQ(font.pointSize(), 19);
  EXPECT_EQ(applied.size(), 1u);
}

// ---------------------------------------------------------------------------
// Search commands with scripted dialogs

struct ScriptedDialogs : ITextSearchDialogs {
  // RunSearchDialog returns Accept. Shown records the values handed in before Edit changes them,
  // which is what InitialTextOfTheDialog reads.
  bool Accept = true;
  TTextSearchDialogValues Shown;
  std::function<void(TTextSearchDialogValues&)> Edit;
  // AskReplace takes answers from the front and counts every question. Once the queue is empty it
  // answers raCancel, as closing the question would.
  std::deque<TSynReplaceAction> Answers;
  int Questions = 0;
  QString Error;
  // GoToMaximum records the maximum offered. The line is set only when GoToAccept is true, so a
  // refusal leaves the caller's line unchanged.
  int GoToMaximum = 0;
  int GoToAnswer = 0;
  bool GoToAccept = true;
  bool RunSearchDialog(bool, TTextSearchDialogValues& v) override {
    Shown = v;
    if (Edit) Edit(v);
    return Accept;
  }
  TSynReplaceAction AskReplace(const QRect&, int, int, int, const QString&) override {
    ++Questions;
    if (Answers.empty()) return TSynReplaceAction::raCancel;
    const auto a = Answers.front();
    Answers.pop_front();
    return a;
  }
  bool RunGoToLine(int maximum, int& line) override {
    GoToMaximum = maximum;
    if (GoToAccept) line = GoToAnswer;
    return GoToAccept;
  }
  // Only the last error message is kept.
  void ShowSearchError(const QString& message) override { Error = message; }
};

// Select puts the anchor at start and the cursor at end. SearchFor installs an Edit that sets only
// the search and replace texts, so every other option keeps the value the commands passed to the
// dialog.
struct SearchFixture : EditorFixture {
  ScriptedDialogs dialogs;
  TTextSearchCommands commands{dialogs, [] { return QRect(0, 0, 800, 600); }};
  void Select(int start, int end) {
    QTextCursor c = a->textCursor();
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    a->setTextCursor(c);
  }
  void SearchFor(const QString& text, bool replace = false, const QString& with = {}) {
    dialogs.Edit = [=](TTextSearchDialogValues& v) {
      v.SearchText = text;
      v.ReplaceText = with;
    };
    commands.ShowSearchDialog(a, replace);
  }
};

TEST_F(SearchFixture, InitialTextOfTheDialog) {
  SetSource("abc  word\r\n");
  struct Case {
    int Start, End;
    const char* Expected;
  } cases[] = {{0, 3, "abc"}, {6, 6, "word"}, {4, 4, ""}};
  for (const auto& c : cases) {
    Select(c.Start, c.End);
    dialogs.Accept = false;
    commands.ShowSearchDialog(a, false);
    EXPECT_EQ(dialogs.Shown.SearchText.toStdString(), c.Expected);
  }
}

TEST_F(SearchFixture, SearchStateTable) {
  SetSource("one two one\r\n");
  // An empty search text stores the options and runs nothing.
  dialogs.Edit = [](TTextSearchDialogValues& v) {
    v.SearchText.clear();
    v.CaseSensitive = true;
  };
  Select(4, 4);
  Select(8, 8);
  // With SearchTextAtCaret off, the dialog gets no text from the caret. The empty search text
  // stores CaseSensitive but leaves the caret at 8, even after SearchAgain.
  commands.SearchTextAtCaret = false;
  commands.ShowSearchDialog(a, false);
  EXPECT_TRUE(commands.State.CaseSensitive);
  EXPECT_EQ(a->textCursor().position(), 8);
  commands.SearchAgain(a);
  EXPECT_EQ(a->textCursor().position(), 8);
  // Found from the start of the whole text, then Search again from the caret.
  SearchFor("one");
  EXPECT_EQ(a->textCursor().selectionStart(), 0);
  commands.SearchAgain(a);
  // "one two one" is 11 characters, so the second match starts at 8. The third search finds
  // nothing and collapses the selection to its end at 11.
  EXPECT_EQ(a->textCursor().selectionStart(), 8);
  // Nothing more: the selection collapses to its end, no message.
  commands.SearchAgain(a);
  EXPECT_FALSE(a->textCursor().hasSelection());
  EXPECT_EQ(a->textCursor().position(), 11);
  EXPECT_TRUE(dialogs.Error.isEmpty());
  // Backwards, not found: collapses to the old start.
  Select(0, 3);
  commands.State.Backwards = true;
  commands.SearchInEditor(a, false, true);
  EXPECT_EQ(a->textCursor().position(), 0);
  EXPECT_FALSE(a->textCursor().hasSelection());
  commands.State.Backwards = false;
  // History: a text searched again moves to the top, compared without case.
  SearchFor("two");
  SearchFor("ONE");
  // The history is newest first and joined by CRLF. "ONE" replaces the earlier "one", because
  // entries are compared without case.
  EXPECT_EQ(commands.State.SearchHistory.toStdString(), "ONE\r\ntwo");
  // An invalid expression shows its error and changes nothing.
  dialogs.Edit = [](TTextSearchDialogValues& v) {
    v.SearchText = "(";
    v.RegularExpression = true;
  };
  commands.ShowSearchDialog(b, true);
  // The parse error of "(" is shown through ShowSearchError with its offset.
  EXPECT_TRUE(dialogs.Error.contains("offset 1")) << dialogs.Error.toStdString();
}

TEST_F(SearchFixture, ReplaceRunsAsk) {
  using A = TSynReplaceAction;
  struct Case {
    const char* Search;
    const char* Replace;
    std::deque<A> Answers;
    const char* Expected;
    int Questions;
  } cases[] = {
      {"a", "a", {}, "a a a", 0},
      {"a", "b", {A::raReplaceAll}, "b b b", 1},
      {"a", "b", {A::raSkip, A::raReplace, A::raCancel}, "a b a", 3},
      {"a", "b", {A::raReplace}, "b a a", 2},  // closing the question answers Cancel
  };
  for (const auto& c : cases) {
    SetSource("a a a\r\n");
    song->Modified = 0;
    dialogs.Answers = c.Answers;
    dialogs.Questions = 0;
    commands.SearchFromCaret = false;
    SearchFor(c.Search, true, c.Replace);
    EXPECT_EQ(a->toPlainText().toStdString(), c.Expected) << c.Replace;
    EXPECT_EQ(dialogs.Questions, c.Questions) << c.Replace;
    EXPECT_EQ(ModuleSourceText(&module), std::string(c.Expected) + "\r\n");
  }
  // A replace run is one undo step.
  SetSource("a a a\r\n");
  dialogs.Answers = {A::raReplaceAll};
  commands.SearchFromCaret = false;
  SearchFor("a", true, "b");
  // One undo reverts the whole ReplaceAll run and stores the restored text.
  a->undo();
  EXPECT_EQ(a->toPlainText(), "a a a");
  EXPECT_EQ(ModuleSourceText(&module), "a a a\r\n");
  // Search again after a replace repeats the replace run and asks again.
  a->moveCursor(QTextCursor::Start);
  dialogs.Answers = {A::raReplace, A::raReplace, A::raReplace};
  dialogs.Questions = 0;
  // SearchAgain repeats the last replace run from the caret at the start, asking once per match: 3
  // questions give "b b b".
  commands.SearchAgain(a);
  EXPECT_EQ(dialogs.Questions, 3);
  EXPECT_EQ(a->toPlainText(), "b b b");
}

TEST_F(SearchFixture, GoToLine) {
  SetSource("only\r\n");
  dialogs.GoToAnswer = 1;
  commands.GoToLineNumber(a);
  // The maximum offered equals the number of lines, 1 here.
  EXPECT_EQ(dialogs.GoToMaximum, 1);
  SetSource("1\r\n2\r\n3\r\n");
  dialogs.GoToAnswer = 3;
  commands.GoToLineNumber(a);
  EXPECT_EQ(a->textCursor().blockNumber(), 2);
  dialogs.GoToAccept = false;  // Escape
  dialogs.GoToAnswer = 1;
  commands.GoToLineNumber(a);
  EXPECT_EQ(a->textCursor().blockNumber(), 2);
}

}  // namespace
}  // namespace morvandelisk

int main(int argc, char** argv) {
  // The QApplication must exist before any fixture creates a widget. It also takes Qt's own
  // options out of argv before gtest parses the rest.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
