/*
 * Connects a code editor's find, replace, search-again and go-to-line requests to dialogs and to
 * the search engine. ShowSearchDialog fills the dialog from the stored State, runs it, writes the
 * answers and histories back, and starts the first search. SearchInEditor turns State into engine
 * options and runs SearchReplace against a TEditorTarget. That target turns all of a run's
 * replacements into one undo step. SearchFromCaret starts from the dialog's checkbox and becomes
 * true after each search, so later searches go on from the caret.
 */
#include "editors/widgets/TextSearchCommands.h"

#include <QTextBlock>
#include <QTextCursor>

#include "editors/widgets/CodeEditor.h"

namespace morvandelisk {

namespace {

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// Scans both ways from the position over word characters. In "foo bar", position 3 gives "foo"; a
// position between two spaces gives an empty string.
QString WordAt(const QString& text, int position) {
  int start = position;
  int end = position;
  while (start > 0 && IsWordChar(text[start - 1])) --start;
  while (end < text.size() && IsWordChar(text[end])) ++end;
  return text.mid(start, end - start);
}

QStringList SplitHistory(const QString& joined) {
  // An empty history gives an empty list rather than a list holding one empty item.
  return joined.isEmpty() ? QStringList() : joined.split(QStringLiteral("\r\n"));
}

// The editor as the search engine's target. The replacements of one run form
// one undo step; the module gets the text once, at the end.
class TEditorTarget final : public ITextSearchTarget {
 public:
  TEditorTarget(TCodeEditor* editor, ITextSearchDialogs& dialogs, QRect area)
      : Editor(editor), Dialogs(dialogs), Area(area), Cursor(editor->document()) {}
  // Only a run that replaced something closes its edit block and stores the text, and it stores it
  // just once.
  ~TEditorTarget() override {
    if (Editing) {
      Cursor.endEditBlock();
      Editor->SetStoreSuspended(false);
      Editor->StoreText();
    }
  }
  void ReplaceRange(int position, int length, const QString& text) override {
    // The edit block and the suspended storing start lazily, with the first replacement.
    if (!Editing) {
      Editing = true;
      Editor->SetStoreSuspended(true);
      Cursor.beginEditBlock();
    }
    Cursor.setPosition(position);
    Cursor.setPosition(position + length, QTextCursor::KeepAnchor);
    Cursor.insertText(text);
  }
  void SetSelection(int start, int end) override {
    QTextCursor c = Editor->textCursor();
    c.setPosition(start);
    // The first argument becomes the anchor and the second the caret.
    c.setPosition(end, QTextCursor::KeepAnchor);
    Editor->setTextCursor(c);
  }
  TSynReplaceAction AskReplace(const QString& search, const QString& replace, int, int) override {
    // If the search and replace texts are the same, the match is skipped without asking.
    if (search == replace) return TSynReplaceAction::raSkip;
    Editor->ensureCursorVisible();
    const QRect cell = Editor->CursorScreenRect();
    const int lineHeight = Editor->fontMetrics().height();
    // The dialog is placed around the caret's line, from the cursor's top to one font line below
    // it.
    return Dialogs.AskReplace(Area, cell.x(), cell.y(), cell.y() + lineHeight, search);
  }

 private:
  TCodeEditor* Editor;
  ITextSearchDialogs& Dialogs;
  QRect Area;
  QTextCursor Cursor;
  bool Editing = false;
};

}  // namespace

void PushSearchHistory(QStringList& items, QString& text) {
  if (text.isEmpty()) return;
  for (qsizetype i = 0; i < items.size(); ++i) {
    // Only the first entry that matches regardless of case is removed. Pushing "foo" onto ["Foo",
    // "bar"] gives ["foo", "bar"].
    if (items[i].compare(text, Qt::CaseInsensitive) == 0) {
      items.removeAt(i);
      break;
    }
  }
  items.insert(0, text);
}

TTextSearchCommands::TTextSearchCommands(ITextSearchDialogs& dialogs, std::function<QRect()> mainArea)
    : Dialogs(dialogs), MainArea(std::move(mainArea)) {}

void TTextSearchCommands::Attach(TCodeEditor* editor) {
  // The lambdas capture this, so the commands object must outlive the editor's signals. Using the
  // editor as context drops the connections when the editor is destroyed.
  QObject::connect(editor, &TCodeEditor::FindRequested, editor, [this, editor] { ShowSearchDialog(editor, false); });
  QObject::connect(editor, &TCodeEditor::ReplaceRequested, editor, [this, editor] { ShowSearchDialog(editor, true); });
  QObject::connect(editor, &TCodeEditor::SearchAgainRequested, editor, [this, editor] { SearchAgain(editor); });
  QObject::connect(editor, &TCodeEditor::GoToLineRequested, editor, [this, editor] { GoToLineNumber(editor); });
}

void TTextSearchCommands::ShowSearchDialog(TCodeEditor* editor, bool replace) {
  QString initial;
  if (SearchTextAtCaret) {
    const QTextCursor c = editor->textCursor();
    // A selection is used as the initial search text. Without one, the word at the caret is used.
    if (c.selectionEnd() > c.selectionStart())
      initial = c.selectedText();
    else
      initial = WordAt(editor->toPlainText(), c.selectionStart());
  }
  TTextSearchDialogValues v;
  v.Backwards = State.Backwards;
  v.CaseSensitive = State.CaseSensitive;
  v.FromCaret = State.FromCaretChecked;
  v.SelectedOnly = State.SelectedOnly;
  v.RegularExpression = State.RegularExpression;
  v.WholeWords = State.WholeWords;
  v.SearchText = initial.isEmpty() ? State.SearchText : initial;
  v.SearchItems = SplitHistory(State.SearchHistory);
  if (replace) {
    v.ReplaceText = State.ReplaceText;
    v.ReplaceItems = SplitHistory(State.ReplaceHistory);
  }
  // A cancelled dialog leaves State unchanged and searches nothing.
  if (!Dialogs.RunSearchDialog(replace, v)) return;
  PushSearchHistory(v.SearchItems, v.SearchText);
  if (replace) PushSearchHistory(v.ReplaceItems, v.ReplaceText);
  State.Backwards = v.Backwards;
  State.CaseSensitive = v.CaseSensitive;
  State.FromCaretChecked = v.FromCaret;
  State.SelectedOnly = v.SelectedOnly;
  State.WholeWords = v.WholeWords;
  State.RegularExpression = v.RegularExpression;
  State.SearchText = v.SearchText;
  State.SearchHistory = v.SearchItems.join(QStringLiteral("\r\n"));
  if (replace) {
    State.ReplaceText = v.ReplaceText;
    State.ReplaceHistory = v.ReplaceItems.join(QStringLiteral("\r\n"));
  }
  // The first search after the dialog honours its from-caret box. After that, searches always go
  // on from the caret.
  SearchFromCaret = State.FromCaretChecked;
  if (!State.SearchText.isEmpty()) {
    SearchInEditor(editor, replace, State.Backwards);
    SearchFromCaret = true;
  }
}

void TTextSearchCommands::SearchInEditor(TCodeEditor* editor, bool replace, bool backwards) {
  State.LastWasReplace = replace;
  TTextSearchOptions o;
  o.Replace = replace;
  // Replace always means replace-all with a prompt: every match is asked about until the user
  // picks all or cancel.
  o.ReplaceAll = replace;
  o.Prompt = replace;
  o.Backwards = backwards;
  o.MatchCase = State.CaseSensitive;
  o.EntireScope = !SearchFromCaret;
  o.SelectedOnly = State.SelectedOnly;
  o.WholeWord = State.WholeWords;
  o.RegularExpression = State.RegularExpression;
  const QTextCursor c = editor->textCursor();
  const int start = c.selectionStart();
  const int end = c.selectionEnd();
  TTextSearchResult result;
  {
    TEditorTarget target(editor, Dialogs, MainArea ? MainArea() : QRect());
    result = SearchReplace(editor->toPlainText(), start, end, State.SearchText, State.ReplaceText, o, target);
  }
  if (result.Error) {
    Dialogs.ShowSearchError(QStringLiteral("%1 at offset %2").arg(result.ErrorText).arg(result.ErrorOffset));
    return;
  }
  // When nothing matched, the selection collapses to its start for a backward search or its end
  // for a forward one.
  if (result.Count == 0) {
    QTextCursor collapsed = editor->textCursor();
    collapsed.setPosition(backwards ? start : end);
    editor->setTextCursor(collapsed);
  }
}

void TTextSearchCommands::SearchAgain(TCodeEditor* editor) {
  if (State.SearchText.isEmpty()) return;
  // Search-again repeats the last kind of run, search or replace, in the stored direction.
  SearchInEditor(editor, State.LastWasReplace, State.Backwards);
  SearchFromCaret = true;
}

void TTextSearchCommands::GoToLineNumber(TCodeEditor* editor) {
  // The dialog gets at least one line and starts at the caret's 1-based line. Its answer is
  // clamped to 1..maximum.
  const int maximum = std::max(1, editor->document()->blockCount());
  int line = editor->textCursor().blockNumber() + 1;
  if (!Dialogs.RunGoToLine(maximum, line)) return;
  line = std::clamp(line, 1, maximum);
  QTextCursor c(editor->document()->findBlockByNumber(line - 1));
  editor->setTextCursor(c);
}

}  // namespace morvandelisk
