/*
 * Builds the Qt dialogs behind the search commands' dialog interface and runs them modally.
 * TTextSearchDialogs is the bridge: it loads a TTextSearchDialogValues into a new search or
 * replace dialog, reads the values back only on OK, maps the confirm dialog's result codes onto
 * replace actions, and reuses one go-to dialog across calls. On OK a search dialog first moves its
 * current texts to the top of their histories, so the values handed back already carry the updated
 * item lists.
 */
#include "editors/widgets/TextSearchDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace morvandelisk {

namespace {
QCheckBox* Box(QWidget* parent, const char* name, const char* caption) {
  auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
  box->setObjectName(name);
  return box;
}
// Editable history box; NoInsert stops Enter in the edit from adding items itself, so the list
// changes only through PushToTop on OK.
QComboBox* TextBox(QWidget* parent, const char* name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  return box;
}
// Every item in list order; the edited text is not part of it and comes separately from
// currentText.
QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}
// Clearing first makes the items exactly the given list; on the editable box setCurrentText puts
// the text into the edit even when no item matches it.
void SetItems(QComboBox* box, const QStringList& items, const QString& text) {
  box->clear();
  box->addItems(items);
  box->setCurrentText(text);
}
// PushSearchHistory takes both the list and the text by reference, so both are written back to the
// box after it runs.
void PushToTop(QComboBox* box) {
  QStringList items = Items(box);
  QString text = box->currentText();
  PushSearchHistory(items, text);
  SetItems(box, items, text);
}
}  // namespace

// The replace box and its label exist only when replace is true; otherwise cbReplaceText stays
// null, which SetValues, Values and FormCloseQuery check.
TTextSearchDialog::TTextSearchDialog(QWidget* parent, bool replace) : QDialog(parent) {
  setObjectName(replace ? "TextReplaceDialog" : "TextSearchDialog");
  setWindowTitle(replace ? "Replace text" : "Search Text");
  auto* layout = new QVBoxLayout(this);
  auto* texts = new QGridLayout;
  cbSearchText = TextBox(this, "cbSearchText");
  auto* searchLabel = new QLabel("&Search for:", this);
  searchLabel->setBuddy(cbSearchText);
  texts->addWidget(searchLabel, 0, 0);
  texts->addWidget(cbSearchText, 0, 1);
  if (replace) {
    cbReplaceText = TextBox(this, "cbReplaceText");
    auto* replaceLabel = new QLabel("&Replace with:", this);
    replaceLabel->setBuddy(cbReplaceText);
    texts->addWidget(replaceLabel, 1, 0);
    texts->addWidget(cbReplaceText, 1, 1);
  }
  layout->addLayout(texts);
  auto* row = new QHBoxLayout;
  auto* options = new QGroupBox("Options", this);
  auto* optionsLayout = new QVBoxLayout(options);
  cbSearchCaseSensitive = Box(options, "cbSearchCaseSensitive", "C&ase sensitivity");
  cbSearchWholeWords = Box(options, "cbSearchWholeWords", "&Whole words only");
  cbSearchFromCursor = Box(options, "cbSearchFromCursor", "Search from &caret");
  cbSearchSelectedOnly = Box(options, "cbSearchSelectedOnly", "&Selected text only");
  cbRegularExpression = Box(options, "cbRegularExpression", "&Regular expression");
  for (QCheckBox* b :
       {cbSearchCaseSensitive, cbSearchWholeWords, cbSearchFromCursor, cbSearchSelectedOnly, cbRegularExpression})
    optionsLayout->addWidget(b);
  auto* direction = new QGroupBox("Direction", this);
  direction->setObjectName("rgSearchDirection");
  auto* directionLayout = new QVBoxLayout(direction);
  rgForward = new QRadioButton("&Forward", direction);
  rgBackward = new QRadioButton("&Backward", direction);
  rgForward->setChecked(true);
  directionLayout->addWidget(rgForward);
  directionLayout->addWidget(rgBackward);
  directionLayout->addStretch();
  row->addWidget(options);
  row->addWidget(direction);
  layout->addLayout(row);
  auto* buttons = new QHBoxLayout;
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Fixed at the size hint taken after every widget is in place, so the dialog cannot be resized.
  setFixedSize(sizeHint());
  cbSearchText->setFocus();
}

// On a search dialog the replace text and items are ignored. Both radio buttons are set so the
// pair matches Backwards whichever one was checked before.
void TTextSearchDialog::SetValues(const TTextSearchDialogValues& v) {
  rgBackward->setChecked(v.Backwards);
  rgForward->setChecked(!v.Backwards);
  cbSearchCaseSensitive->setChecked(v.CaseSensitive);
  cbSearchFromCursor->setChecked(v.FromCaret);
  cbSearchSelectedOnly->setChecked(v.SelectedOnly);
  cbRegularExpression->setChecked(v.RegularExpression);
  cbSearchWholeWords->setChecked(v.WholeWords);
  SetItems(cbSearchText, v.SearchItems, v.SearchText);
  if (cbReplaceText) SetItems(cbReplaceText, v.ReplaceItems, v.ReplaceText);
}

// Read after exec, when OK has already run the history push, so the item lists are those the push
// left.
TTextSearchDialogValues TTextSearchDialog::Values() const {
  TTextSearchDialogValues v;
  v.Backwards = rgBackward->isChecked();
  v.CaseSensitive = cbSearchCaseSensitive->isChecked();
  v.FromCaret = cbSearchFromCursor->isChecked();
  v.SelectedOnly = cbSearchSelectedOnly->isChecked();
  v.RegularExpression = cbRegularExpression->isChecked();
  v.WholeWords = cbSearchWholeWords->isChecked();
  v.SearchText = cbSearchText->currentText();
  v.SearchItems = Items(cbSearchText);
  if (cbReplaceText) {
    v.ReplaceText = cbReplaceText->currentText();
    v.ReplaceItems = Items(cbReplaceText);
  }
  return v;
}

void TTextSearchDialog::FormCloseQuery() {
  PushToTop(cbSearchText);
  if (cbReplaceText) PushToTop(cbReplaceText);
}

// Only OK runs the history push, and it runs before QDialog::done ends exec, so Values read
// afterwards sees the new lists; Cancel and closing the window leave the histories as SetValues
// loaded them.
void TTextSearchDialog::done(int result) {
  if (result == QDialog::Accepted) FormCloseQuery();
  QDialog::done(result);
}

TConfirmReplaceDialog::TConfirmReplaceDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("ConfirmReplaceDialog");
  setWindowTitle("Confirm replace");
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* image = new QLabel(this);
  image->setObjectName("Image1");
  image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  lblConfirmation = new QLabel(this);
  lblConfirmation->setObjectName("lblConfirmation");
  lblConfirmation->setWordWrap(true);
  lblConfirmation->setMinimumWidth(260);
  top->addWidget(image);
  top->addWidget(lblConfirmation, 1);
  layout->addLayout(top);
  auto* buttons = new QHBoxLayout;
  // These numbers are handed to done, so exec returns them directly to AskReplace.
  const struct {
    const char* Name;
    const char* Caption;
    int Result;
  } kButtons[] = {{"btnReplace", "&Yes", mrYes},
                  {"btnSkip", "&No", mrNo},
                  {"btnCancel", "Cancel", mrCancel},
                  {"btnReplaceAll", "Yes to &all", mrYesToAll}};
  for (const auto& b : kButtons) {
    auto* button = new QPushButton(b.Caption, this);
    button->setObjectName(b.Name);
    const int result = b.Result;
    // The result is captured by value because the kButtons array is local to the constructor and
    // gone by the time a button is clicked.
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    buttons->addWidget(button);
    // Enter skips this occurrence: a question that changes the text defaults
    // to the answer that keeps it (Escape cancels the whole replace).
    if (b.Result == mrNo) button->setDefault(true);
  }
  layout->addLayout(buttons);
  // Sized once here; the confirmation text set later wraps inside the fixed width instead of
  // growing the dialog.
  setFixedSize(sizeHint());
}

// The label text is set before moving, and the move uses the dialog's current fixed size to choose
// a position near the match line.
void TConfirmReplaceDialog::PlaceNearMatch(const QRect& area, int x, int lineTop, int lineBottom, const QString& text) {
  lblConfirmation->setText(QStringLiteral("Replace this occurence of \"%1\"?").arg(text));
  move(PlaceNearMatchPosition(area, size(), x, lineTop, lineBottom));
}

// Keeps its own Accepted flag instead of exec's result: both buttons only set the flag and close,
// and RunGoToLine reads the flag.
TFormGoToLineNumber::TFormGoToLineNumber(QWidget* parent) : QDialog(parent) {
  setObjectName("FormGoToLineNumber");
  setWindowTitle("Go to line number");
  auto* layout = new QVBoxLayout(this);
  sSpinEditLineNumber = new QSpinBox(this);
  sSpinEditLineNumber->setObjectName("sSpinEditLineNumber");
  sSpinEditLineNumber->setMinimum(1);
  // The filter on the spin box sees Enter and Escape before the spin box or the dialog handle
  // them.
  sSpinEditLineNumber->installEventFilter(this);
  layout->addWidget(sSpinEditLineNumber);
  auto* buttons = new QHBoxLayout;
  sButtonOK = new QPushButton("OK", this);
  sButtonOK->setObjectName("sButtonOK");
  sButtonCancel = new QPushButton("Cancel", this);
  sButtonCancel->setObjectName("sButtonCancel");
  buttons->addWidget(sButtonOK);
  buttons->addWidget(sButtonCancel);
  layout->addLayout(buttons);
  connect(sButtonOK, &QPushButton::clicked, this, [this] {
    Accepted = true;
    close();
  });
  connect(sButtonCancel, &QPushButton::clicked, this, [this] {
    Accepted = false;
    close();
  });
  setFixedSize(sizeHint());
}

void TFormGoToLineNumber::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Cleared on every show, so closing by the title bar counts as cancelled even after an earlier
  // OK.
  Accepted = false;
  sSpinEditLineNumber->setFocus();
}

bool TFormGoToLineNumber::eventFilter(QObject* watched, QEvent* event) {
  if (watched == sSpinEditLineNumber && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Return and Enter both act as OK; returning true consumes the key so the spin box does
    // nothing else with it.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      sButtonOK->click();
      return true;
    }
    if (key == Qt::Key_Escape) {
      sButtonCancel->click();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// The go-to dialog is made once, parented to the owner, and reused for every call; the search
// dialogs are made per call.
TTextSearchDialogs::TTextSearchDialogs(QWidget* owner) : Owner(owner), GoTo(new TFormGoToLineNumber(owner)) {}

bool TTextSearchDialogs::RunSearchDialog(bool replace, TTextSearchDialogValues& values) {
  // A new dialog for each run, deleted on return by the unique_ptr whatever the outcome.
  std::unique_ptr<TTextSearchDialog> dialog(replace ? new TTextReplaceDialog(Owner) : new TTextSearchDialog(Owner));
  dialog->SetValues(values);
  // On Cancel the caller's values are left untouched.
  if (dialog->exec() != QDialog::Accepted) return false;
  values = dialog->Values();
  return true;
}

TSynReplaceAction TTextSearchDialogs::AskReplace(const QRect& area, int x, int lineTop, int lineBottom,
                                                 const QString& search) {
  TConfirmReplaceDialog dialog(Owner);
  dialog.PlaceNearMatch(area, x, lineTop, lineBottom, search);
  // Escape or closing the window rejects, so exec returns 0, which falls to the default case and
  // cancels just like the Cancel button's 2.
  switch (dialog.exec()) {
    case TConfirmReplaceDialog::mrYes: return TSynReplaceAction::raReplace;
    case TConfirmReplaceDialog::mrNo: return TSynReplaceAction::raSkip;
    case TConfirmReplaceDialog::mrYesToAll: return TSynReplaceAction::raReplaceAll;
    default: return TSynReplaceAction::raCancel;
  }
}

bool TTextSearchDialogs::RunGoToLine(int maximum, int& line) {
  GoTo->Accepted = false;
  GoTo->sSpinEditLineNumber->setMaximum(std::max(1, maximum));
  GoTo->sSpinEditLineNumber->setValue(line);
  // exec's return value is ignored; Accepted, set only by the OK button, decides the outcome.
  GoTo->exec();
  if (!GoTo->Accepted) return false;
  // Read only on acceptance; on cancel the caller's line keeps its value.
  line = GoTo->sSpinEditLineNumber->value();
  return true;
}

void TTextSearchDialogs::ShowSearchError(const QString& message) {
  // Warning box parented to the owner and titled with the application name.
  QMessageBox::warning(Owner, QApplication::applicationName(), message);
}

}  // namespace morvandelisk
