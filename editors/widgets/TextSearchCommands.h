// Find, Replace, Search again and Go to line number of the code editors:
// one search state for all three editors, the dialogs reached through an
// interface (the window's TDialogs; tests script it).
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

#include "editors/widgets/TextSearch.h"

namespace morvandelisk {

class TCodeEditor;

struct TTextSearchState {
  bool Backwards = false;
  bool CaseSensitive = false;
  bool WholeWords = false;
  bool FromCaretChecked = false;
  bool SelectedOnly = false;
  bool RegularExpression = false;
  bool LastWasReplace = false;
  QString SearchText;
  QString SearchHistory;  // items joined with CR LF
  QString ReplaceText;
  QString ReplaceHistory;
};

// What the search and replace dialogs show and give back.
struct TTextSearchDialogValues {
  bool Backwards = false;
  bool CaseSensitive = false;
  bool WholeWords = false;
  bool FromCaret = false;
  bool SelectedOnly = false;
  bool RegularExpression = false;
  QString SearchText;
  QStringList SearchItems;
  QString ReplaceText;
  QStringList ReplaceItems;
};

class ITextSearchDialogs {
 public:
  virtual ~ITextSearchDialogs() = default;
  // Modal search (replace = false) or replace dialog; true for OK.
  virtual bool RunSearchDialog(bool replace, TTextSearchDialogValues& values) = 0;
  // The replace question placed near the match (PlaceNearMatch).
  virtual TSynReplaceAction AskReplace(const QRect& area, int x, int lineTop, int lineBottom,
                                       const QString& search) = 0;
  // Modal go-to dialog with the range 1..maximum; true and the line when accepted.
  virtual bool RunGoToLine(int maximum, int& line) = 0;
  // An invalid regular expression.
  virtual void ShowSearchError(const QString& message) = 0;
};

// The dialog's close query on OK: the text becomes the first item, an equal
// item (compared as the item list does, without case) removed.
void PushSearchHistory(QStringList& items, QString& text);

class TTextSearchCommands {
 public:
  // mainArea: the main window's client rectangle in global coordinates.
  TTextSearchCommands(ITextSearchDialogs& dialogs, std::function<QRect()> mainArea);

  void Attach(TCodeEditor* editor);  // connects the editor's menu commands

  void ShowSearchDialog(TCodeEditor* editor, bool replace);
  void SearchInEditor(TCodeEditor* editor, bool replace, bool backwards);
  void SearchAgain(TCodeEditor* editor);
  void GoToLineNumber(TCodeEditor* editor);

  TTextSearchState State;
  bool SearchTextAtCaret = true;
  bool SearchFromCaret = false;

 private:
  ITextSearchDialogs& Dialogs;
  std::function<QRect()> MainArea;
};

}  // namespace morvandelisk
