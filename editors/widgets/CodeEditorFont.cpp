/*
 * Builds the code editors' font dialog with an extra Apply button, and hands one font to a list of
 * editors.
 */
#include "editors/widgets/CodeEditorFont.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include "editors/widgets/CodeEditor.h"

namespace morvandelisk {

TCodeEditorFontDialog::TCodeEditorFontDialog(QWidget* parent) : QFontDialog(parent) {
  setObjectName("CodeEditorFontDialog");
  setOption(QFontDialog::DontUseNativeDialog);
  // The button box is found among the dialog's own widgets, which only the non-native dialog has;
  // if none is found, Apply stays null and no Apply button exists.
  if (auto* box = findChild<QDialogButtonBox*>()) {
    Apply = box->addButton(QDialogButtonBox::Apply);
    Apply->setObjectName("ApplyButton");
    connect(Apply, &QPushButton::clicked, this, &TCodeEditorFontDialog::ApplyClicked);
  }
}

void SetCodeEditorsFont(const std::vector<TCodeEditor*>& editors, const QFont& font) {
  for (TCodeEditor* editor : editors) {
    if (!editor) continue;
    editor->setFont(font);  // the editor resizes its gutter on the font change
  }
}

}  // namespace morvandelisk
