// The one stand-in for the user at the dialogs: questions and file dialogs
// answer from scripts, and every text and file dialog shown is kept for the
// test to read. What the tests differ in (what a question gets once the
// script is used up, a name every save dialog gives, an error box that
// fails the test) are options, so no test writes its own copy.
#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs/Dialogs.h"

namespace morvandelisk {

class TScriptedDialogs final : public TDialogs {
 public:
  // What a question gets once Answers is used up.
  enum class TUnscripted { Fail, No, Yes };

  // A scripted answer: Yes or No, or a key pressed on the box: Enter gives
  // the answer the question names for it, Escape gives No.
  struct TAnswer {
    enum TKind { No, Yes, Enter, Escape } Kind;
    TAnswer(bool yes) : Kind(yes ? Yes : No) {}  // NOLINT: the scripts' true and false
    TAnswer(TKind kind) : Kind(kind) {}          // NOLINT
  };

  explicit TScriptedDialogs(TUnscripted unscripted = TUnscripted::Fail) : UnscriptedAnswer(unscripted) {}

  std::deque<TAnswer> Answers;
  TUnscripted UnscriptedAnswer;

  // Each file dialog takes the next name; once none is left it gives the
  // standing name (nothing: cancelled).
  std::deque<std::optional<QString>> OpenNames, SaveNames;
  std::optional<QString> StandingOpenName, StandingSaveName;

  // An error or a warning box fails the test.
  bool FailOnError = false;
  // Runs inside the error box, after its text is kept.
  std::function<void(const QString&)> OnError;

  // The code editors' dialogs; nullptr: the real ones.
  ICodeEditorDialogs* Code = nullptr;

  QStringList Questions, Informations, Errors, Warnings;
  // What Enter would have answered, one for each of Questions.
  std::vector<TDefaultAnswer> QuestionDefaults;
  std::vector<TFileDialogSpec> OpenSpecs, SaveSpecs;

  bool Ask(const QString& text, TDefaultAnswer enterAnswers) override;
  void Inform(const QString& text) override;
  void Error(const QString& text) override;
  void Warn(const QString& text) override;
  std::optional<QString> OpenFileName(const TFileDialogSpec& spec) override;
  std::optional<QString> SaveFileName(const TFileDialogSpec& spec) override;
  ICodeEditorDialogs* CodeEditorDialogs() override { return Code; }
};

// For a test that expects no dialog but the open dialog, which gives `path`
// (nothing when it is empty): a question, an error or a warning box fails the
// test.
TScriptedDialogs OpenOnlyDialogs(const std::string& path = {});

}  // namespace morvandelisk
