// The code editors' search and replace engine: the editor control's
// search-and-replace operation, over the editor's text. Plain logic on Qt
// Core strings (QRegularExpression for regular expressions), no widget.
#pragma once

#include <QRect>
#include <QString>

namespace morvandelisk {

enum class TSynReplaceAction { raCancel, raSkip, raReplace, raReplaceAll };

struct TTextSearchOptions {
  bool Replace = false;
  bool ReplaceAll = false;
  bool Prompt = false;
  bool Backwards = false;
  bool MatchCase = false;
  bool EntireScope = false;  // false: from the caret
  bool SelectedOnly = false;
  bool WholeWord = false;
  bool RegularExpression = false;
};

// What the engine works on: the editor's text, changed only through
// ReplaceRange, and the question asked before each replacement.
class ITextSearchTarget {
 public:
  virtual ~ITextSearchTarget() = default;
  virtual void ReplaceRange(int position, int length, const QString& text) = 0;
  // The match is selected (SetSelection) before the question.
  virtual void SetSelection(int start, int end) = 0;
  virtual TSynReplaceAction AskReplace(const QString& search, const QString& replace, int position, int length) = 0;
};

struct TTextSearchResult {
  int Count = 0;       // matches found
  bool Error = false;  // the regular expression does not compile
  QString ErrorText;
  int ErrorOffset = -1;
};

// One run over `text` (kept in step with the target's replacements) with the
// selection [selectionStart, selectionEnd). A search selects the next match;
// a replace run visits every match of its scope once, going on after each
// replacement, so an empty match or a replacement that contains the search
// text cannot make it loop.
TTextSearchResult SearchReplace(QString text, int selectionStart, int selectionEnd, const QString& search,
                                const QString& replace, const TTextSearchOptions& options, ITextSearchTarget& target);

// Where the replace question goes: the dialog's top-left corner for a match
// at X between LineTop and LineBottom (screen coordinates) in the main
// window's area.
QPoint PlaceNearMatchPosition(const QRect& area, QSize dialog, int x, int lineTop, int lineBottom);

}  // namespace morvandelisk
