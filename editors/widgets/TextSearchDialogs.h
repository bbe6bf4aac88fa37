// The search, replace, replace-question and go-to-line dialogs of the code
// editors, with their designed object names, and the dialog set the search
// commands use when no other is given.
#pragma once

#include <QDialog>

#include "editors/widgets/TextSearchCommands.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace morvandelisk {

class TTextSearchDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TTextSearchDialog(QWidget* parent = nullptr, bool replace = false);
  void SetValues(const TTextSearchDialogValues& values);
  TTextSearchDialogValues Values() const;
  // The close query on OK: the texts go to the top of their histories.
  void FormCloseQuery();

  QComboBox* cbSearchText;
  QComboBox* cbReplaceText = nullptr;
  QCheckBox* cbSearchCaseSensitive;
  QCheckBox* cbSearchWholeWords;
  QCheckBox* cbSearchFromCursor;
  QCheckBox* cbSearchSelectedOnly;
  QCheckBox* cbRegularExpression;
  QRadioButton* rgForward;
  QRadioButton* rgBackward;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 protected:
  void done(int result) override;
};

class TTextReplaceDialog : public TTextSearchDialog {
  Q_OBJECT
 public:
  explicit TTextReplaceDialog(QWidget* parent = nullptr) : TTextSearchDialog(parent, true) {}
};

class TConfirmReplaceDialog : public QDialog {
  Q_OBJECT
 public:
  // Dialog results as the design numbers them.
  enum : int { mrCancel = 2, mrYes = 6, mrNo = 7, mrYesToAll = 10 };
  explicit TConfirmReplaceDialog(QWidget* parent = nullptr);
  void PlaceNearMatch(const QRect& area, int x, int lineTop, int lineBottom, const QString& text);
  QLabel* lblConfirmation;
};

class TFormGoToLineNumber : public QDialog {
  Q_OBJECT
 public:
  explicit TFormGoToLineNumber(QWidget* parent = nullptr);
  QSpinBox* sSpinEditLineNumber;
  QPushButton* sButtonOK;
  QPushButton* sButtonCancel;
  bool Accepted = false;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The dialogs above as the search commands' dialog set.
class TTextSearchDialogs : public ITextSearchDialogs {
 public:
  explicit TTextSearchDialogs(QWidget* owner);
  bool RunSearchDialog(bool replace, TTextSearchDialogValues& values) override;
  TSynReplaceAction AskReplace(const QRect& area, int x, int lineTop, int lineBottom, const QString& search) override;
  bool RunGoToLine(int maximum, int& line) override;
  void ShowSearchError(const QString& message) override;

 private:
  QWidget* Owner;
  TFormGoToLineNumber* GoTo;
};

}  // namespace morvandelisk
