// The code editors' one font: the font dialog (non-native, with an Apply
// button) and the setter that gives a font to all three editors. The window
// runs the dialog through its dialog interface (CodeEditorDialogs.h, which
// tests can script) and passes the chosen font through its settings before
// it gives it to the editors.
#pragma once

#include <QFont>
#include <QFontDialog>

#include <vector>

namespace morvandelisk {

class TCodeEditor;

class TCodeEditorFontDialog : public QFontDialog {
  Q_OBJECT
 public:
  explicit TCodeEditorFontDialog(QWidget* parent = nullptr);
  QPushButton* ApplyButton() const { return Apply; }

 signals:
  void ApplyClicked();

 private:
  QPushButton* Apply = nullptr;
};

// Gives the font to every editor (a copy each).
void SetCodeEditorsFont(const std::vector<TCodeEditor*>& editors, const QFont& font);

}  // namespace morvandelisk
