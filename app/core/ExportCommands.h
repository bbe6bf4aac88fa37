// The main window's module exports and song reports on plain data: the
// user is reached through TDialogs and the transport through a hook, so the
// commands run in tests with scripted answers and no window.
#pragma once

#include <QString>

#include <functional>

#include "app/dialogs/Dialogs.h"
#include "app/core/MainWindowState.h"

namespace morvandelisk {

struct TExportCommandHooks {
  std::function<void()> Stop;  // the transport's stop
  // The executable whose "--assemble" mode writes the object; the tracker.
  QString AssemblerExecutable;
  int AssemblerTimeoutMs = 120000;
  std::function<void()> WhileAssembling;  // keeps the window painted
  // The stripped-size measure's progress, 0 to 100 (it takes seconds for a
  // large song).
  std::function<void(std::int32_t percent)> Measuring;
};

// The dialogs' settings, as designed.
TFileDialogSpec StrippedDialogSpec();  // SaveDialogStripped
TFileDialogSpec PascalDialogSpec();    // sSaveDialogPAS1
TFileDialogSpec WaveDialogSpec();      // WAVSaveDialog

class TExportCommands {
 public:
  TExportCommands(TFormMainState& state, TDialogs& dialogs, TExportCommandHooks hooks)
      : state_(state), dialogs_(dialogs), hooks_(std::move(hooks)) {}

  // The module exports; none of them changes Modified.
  void ExportStripped();
  void ExportPascalUnit();
  void ExportCompactData();
  void ExportWithCodeObject();

  // The reports.
  void CalculateLength();
  // measured: called when the count is done, before any message.
  void CalculateStrippedSize(const std::function<void()>& measured = {});
  QString InstrumentSize();  // the label's caption
  void FindUnusedInstruments();

 private:
  // The stripped module under the engine lock; false (reported) when the
  // song does not fit the layout.
  bool StrippedModule(bool withCode, std::vector<std::uint8_t>& bytes);
  bool BuildStrippedModule(bool withCode, std::vector<std::uint8_t>& bytes);
  // Asks once about the outputs that exist, then writes all or none.
  bool Write(const std::vector<struct TExportOutput>& outputs);
  void Stop() {
    if (hooks_.Stop) hooks_.Stop();
  }

  TFormMainState& state_;
  TDialogs& dialogs_;
  TExportCommandHooks hooks_;
};

}  // namespace morvandelisk
