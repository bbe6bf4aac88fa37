// The code editors' one font: the font dialog (non-native, with an Apply
// button) starts with the instrument editor's font; accepting or applying it
// gives the font to all three editors and saves the settings.
#pragma once

#include <QFont>
#include <QFontDialog>

#include <functional>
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

// ChangeFont2Click: runs the dialog on `dialog` (start font: editors[0]'s);
// OK or Apply set all editors' font and call saveSettings.
void ChangeCodeEditorFont(TCodeEditorFontDialog& dialog, const std::vector<TCodeEditor*>& editors,
                          const std::function<void()>& saveSettings);

}  // namespace morvandelisk
