// Every dialog of the code editors behind one interface: the font dialog and
// the search, replace, replace-question and go-to-line dialogs. The window
// asks its TDialogs for a set (tests script one) and otherwise uses these.
#pragma once

#include <QFont>

#include <functional>
#include <memory>

#include "editors/widgets/TextSearchCommands.h"

class QWidget;

namespace morvandelisk {

class TCodeEditorFontDialog;
class TTextSearchDialogs;

class ICodeEditorDialogs : public ITextSearchDialogs {
 public:
  // The font dialog, starting with `font`. Each click on Apply hands the
  // dialog's font to `apply`; true with the accepted font in `font`.
  virtual bool RunFontDialog(QFont& font, const std::function<void(const QFont&)>& apply) = 0;
};

// The real dialogs, owned by (parented to) `owner`.
class TCodeEditorDialogs final : public ICodeEditorDialogs {
 public:
  explicit TCodeEditorDialogs(QWidget* owner);
  ~TCodeEditorDialogs() override;
  bool RunSearchDialog(bool replace, TTextSearchDialogValues& values) override;
  TSynReplaceAction AskReplace(const QRect& area, int x, int lineTop, int lineBottom, const QString& search) override;
  bool RunGoToLine(int maximum, int& line) override;
  void ShowSearchError(const QString& message) override;
  bool RunFontDialog(QFont& font, const std::function<void(const QFont&)>& apply) override;

 private:
  QWidget* Owner;
  std::unique_ptr<TTextSearchDialogs> Search;
};

}  // namespace morvandelisk
