/*
 * Implements the code editors' dialog interface with real widgets. The search, replace-question,
 * go-to-line and error calls pass straight to one TTextSearchDialogs made with the same owner, and
 * a font dialog is built fresh on the stack for each call.
 */
#include "editors/widgets/CodeEditorDialogs.h"

#include "editors/widgets/CodeEditorFont.h"
#include "editors/widgets/TextSearchDialogs.h"

namespace morvandelisk {

TCodeEditorDialogs::TCodeEditorDialogs(QWidget* owner)
    : Owner(owner), Search(std::make_unique<TTextSearchDialogs>(owner)) {}

TCodeEditorDialogs::~TCodeEditorDialogs() = default;

bool TCodeEditorDialogs::RunSearchDialog(bool replace, TTextSearchDialogValues& values) {
  return Search->RunSearchDialog(replace, values);
}

TSynReplaceAction TCodeEditorDialogs::AskReplace(const QRect& area, int x, int lineTop, int lineBottom,
                                                 const QString& search) {
  return Search->AskReplace(area, x, lineTop, lineBottom, search);
}

bool TCodeEditorDialogs::RunGoToLine(int maximum, int& line) { return Search->RunGoToLine(maximum, line); }

void TCodeEditorDialogs::ShowSearchError(const QString& message) { Search->ShowSearchError(message); }

bool TCodeEditorDialogs::RunFontDialog(QFont& font, const std::function<void(const QFont&)>& apply) {
  TCodeEditorFontDialog dialog(Owner);
  dialog.setCurrentFont(font);
  // Apply may fire any number of times while the dialog is open. `font` is written only on
  // acceptance, so a cancel leaves it unchanged, but fonts already handed to `apply` stay applied.
  QObject::connect(&dialog, &TCodeEditorFontDialog::ApplyClicked, [&] {
    if (apply) apply(dialog.currentFont());
  });
  if (dialog.exec() != QDialog::Accepted) return false;
  font = dialog.selectedFont();
  return true;
}

}  // namespace morvandelisk
