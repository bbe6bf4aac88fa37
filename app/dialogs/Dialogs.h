// The one way the main window talks to the user: message boxes, questions
// and file dialogs. Tests script the answers and read the texts.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace morvandelisk {

class ICodeEditorDialogs;

struct TFileDialogSpec {
  QString FileName;
  QString DefaultExtension;  // ".mvk"
  QStringList Filters;       // "Morvandelisk (*.mvk)" ...
  int FilterIndex = 1;       // 1-based, as the design counts
  bool ConfirmOverwrite = true;  // false: the command asks itself
  QString Title;                 // empty: the platform's own
};

// The answer a question's Enter key gives. A question whose Yes discards or
// changes data (or runs code the user has not yet trusted) names No, so
// that a key pressed in haste keeps the work.
enum class TDefaultAnswer { No, Yes };

class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // Yes and No with the question icon; true for Yes. Enter gives
  // `enterAnswers`; Escape and closing the box always answer No.
  virtual bool Ask(const QString& text, TDefaultAnswer enterAnswers) = 0;
  // OK with the information icon.
  virtual void Inform(const QString& text) = 0;
  // An error the user must know of (a file that cannot be read or written).
  virtual void Error(const QString& text) = 0;
  // OK with the warning icon: the command went on, but not all went well (a
  // song that opens without what its cut-off file lost).
  virtual void Warn(const QString& text) = 0;
  // The chosen name, or nothing when cancelled.
  virtual std::optional<QString> OpenFileName(const TFileDialogSpec& spec) = 0;
  virtual std::optional<QString> SaveFileName(const TFileDialogSpec& spec) = 0;
  // The code editors' font, search, replace, replace-question and go-to-line
  // dialogs; nullptr: the real ones.
  virtual ICodeEditorDialogs* CodeEditorDialogs() { return nullptr; }
};

}  // namespace morvandelisk
