#include "editors/widgets/CodeEditorFont.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include "editors/widgets/CodeEditor.h"

namespace morvandelisk {

TCodeEditorFontDialog::TCodeEditorFontDialog(QWidget* parent) : QFontDialog(parent) {
  setObjectName("CodeEditorFontDialog");
  setOption(QFontDialog::DontUseNativeDialog);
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

void ChangeCodeEditorFont(TCodeEditorFontDialog& dialog, const std::vector<TCodeEditor*>& editors,
                          const std::function<void()>& saveSettings) {
  if (!editors.empty() && editors[0]) dialog.setCurrentFont(editors[0]->font());
  const QMetaObject::Connection applied = QObject::connect(&dialog, &TCodeEditorFontDialog::ApplyClicked, [&] {
    SetCodeEditorsFont(editors, dialog.currentFont());
    if (saveSettings) saveSettings();
  });
  if (dialog.exec() == QDialog::Accepted) {
    SetCodeEditorsFont(editors, dialog.selectedFont());
    if (saveSettings) saveSettings();
  }
  QObject::disconnect(applied);
}

}  // namespace morvandelisk
