/*
 * Scripts the dialogs: each call first records its text or file spec, then questions consume
 * Answers and file dialogs consume their name queues. Once a queue is used up, the code falls back
 * to the unscripted answer or the standing name. Errors and warnings can be made to fail the
 * running test.
 */
#include "tests/app/support/ScriptedDialogs.h"

#include <gtest/gtest.h>

namespace morvandelisk {

namespace {

// Takes the front name while any remain. An empty queue gives the standing name on every call, and
// a queued nullopt is a cancelled dialog.
std::optional<QString> NextName(std::deque<std::optional<QString>>& names, const std::optional<QString>& standing) {
  if (names.empty()) return standing;
  auto name = names.front();
  names.pop_front();
  return name;
}

}  // namespace

// Enter answers Yes only when the question's default is Yes. With the script used up, Fail records
// a test failure and answers No.
bool TScriptedDialogs::Ask(const QString& text, TDefaultAnswer enterAnswers) {
  Questions << text;
  QuestionDefaults.push_back(enterAnswers);
  if (!Answers.empty()) {
    const TAnswer answer = Answers.front();
    Answers.pop_front();
    switch (answer.Kind) {
      case TAnswer::Yes: return true;
      case TAnswer::No:
      case TAnswer::Escape: return false;
      case TAnswer::Enter: return enterAnswers == TDefaultAnswer::Yes;
    }
  }
  switch (UnscriptedAnswer) {
    case TUnscripted::Yes: return true;
    case TUnscripted::No: return false;
    case TUnscripted::Fail: break;
  }
  ADD_FAILURE() << "unexpected question: " << text.toStdString();
  return false;
}

void TScriptedDialogs::Inform(const QString& text) { Informations << text; }

void TScriptedDialogs::Error(const QString& text) {
  // The text is stored before the failure and the callback, so OnError already finds it in Errors.
  Errors << text;
  if (FailOnError) ADD_FAILURE() << "error box: " << text.toStdString();
  if (OnError) OnError(text);
}

void TScriptedDialogs::Warn(const QString& text) {
  Warnings << text;
  if (FailOnError) ADD_FAILURE() << "warning box: " << text.toStdString();
}

std::optional<QString> TScriptedDialogs::OpenFileName(const TFileDialogSpec& spec) {
  OpenSpecs.push_back(spec);
  return NextName(OpenNames, StandingOpenName);
}

std::optional<QString> TScriptedDialogs::SaveFileName(const TFileDialogSpec& spec) {
  SaveSpecs.push_back(spec);
  return NextName(SaveNames, StandingSaveName);
}

// Any question, error or warning fails the test. An empty path leaves the standing name unset, so
// the open dialog counts as cancelled.
TScriptedDialogs OpenOnlyDialogs(const std::string& path) {
  TScriptedDialogs dialogs;
  dialogs.FailOnError = true;
  if (!path.empty()) dialogs.StandingOpenName = QString::fromStdString(path);
  return dialogs;
}

}  // namespace morvandelisk
