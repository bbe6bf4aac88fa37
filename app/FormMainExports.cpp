// The main window's exports and reports: the menu items and keys of the
// "&File" menu that write the song in other forms or measure it, wired to
// app/ExportCommands and app/ExportWave.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <memory>

#include "app/ExportCommands.h"
#include "app/ExportWave.h"
#include "app/FormMain.h"
#include "app/WaveExportStatus.h"
#include "audio/OutputAudio.h"

namespace morvandelisk {

namespace {

TWaveExportFileWrapper& FileWrapper() {
  static TWaveExportFileWrapper wrapper;
  return wrapper;
}

// The action of the menu (or a submenu of it) with this text.
QAction* FindAction(QWidget* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
    if (action->menu())
      if (QAction* inner = FindAction(action->menu(), text)) return inner;
  }
  return nullptr;
}

}  // namespace

void SetWaveExportFileWrapperForTests(TWaveExportFileWrapper wrapper) { FileWrapper() = std::move(wrapper); }

void TFormMain::ConnectExportCommands() {
  WaveExportStatus = new TWaveExportStatus(this);
  AssemblerExecutable = QCoreApplication::applicationFilePath();
  const std::pair<const char*, void (TFormMain::*)()> items[] = {
      {"&Normal export", &TFormMain::Normalexport1Click},
      {"&Loop export", &TFormMain::Loopexport1Click},
      {"Export as stripped &MVK", &TFormMain::ExportasstrippedMVK1Click},
      {"Export as stripped &MVK with code object file", &TFormMain::ExportasstrippedMVKwithcodeobjectfile1Click},
      {"Export as &PAS source code file", &TFormMain::ExportAsPASSourceCodeFile1Click},
      {"Export as co&mpact data file ", &TFormMain::ExportAsCompactDataFile1Click},
      {"&Find unused instruments\tCtrl+Alt+L", &TFormMain::FindUnusedInstrumentsClick},
      {"Calculate &length\tCtrl+L", &TFormMain::CalculateLength1Click},
      {"Calc&ulate stripped MVK compressed size\tCtrl+Shift+L", &TFormMain::CalculateStrippedMVKCompressedSize1Click},
  };
  for (QAction* top : menuBar()->actions()) {
    if (!top->menu()) continue;
    for (const auto& [text, handler] : items) {
      QAction* action = FindAction(top->menu(), QString::fromUtf8(text));
      if (!action) continue;
      action->setEnabled(true);
      connect(action, &QAction::triggered, this, [this, handler = handler] { (this->*handler)(); });
    }
  }
}

namespace {

TExportCommandHooks Hooks(TFormMain* window, const QString& assembler) {
  TExportCommandHooks hooks;
  hooks.Stop = [window] { window->Stop1Click(); };
  hooks.AssemblerExecutable = assembler;
  hooks.WhileAssembling = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
  return hooks;
}

}  // namespace

#define MORVANDELISK_EXPORT_COMMAND(handler, call)                                \
  void TFormMain::handler() {                                                     \
    TExportCommands commands(State, *dialogs_, Hooks(this, AssemblerExecutable)); \
    commands.call();                                                              \
  }

MORVANDELISK_EXPORT_COMMAND(ExportasstrippedMVK1Click, ExportStripped)
MORVANDELISK_EXPORT_COMMAND(ExportAsPASSourceCodeFile1Click, ExportPascalUnit)
MORVANDELISK_EXPORT_COMMAND(ExportAsCompactDataFile1Click, ExportCompactData)
MORVANDELISK_EXPORT_COMMAND(ExportasstrippedMVKwithcodeobjectfile1Click, ExportWithCodeObject)
MORVANDELISK_EXPORT_COMMAND(CalculateLength1Click, CalculateLength)
MORVANDELISK_EXPORT_COMMAND(FindUnusedInstrumentsClick, FindUnusedInstruments)

#undef MORVANDELISK_EXPORT_COMMAND

// The compressor takes a while for a large song or sample: a wait cursor
// until its result is there.
void TFormMain::CalculateStrippedMVKCompressedSize1Click() {
  TExportCommands commands(State, *dialogs_, Hooks(this, AssemblerExecutable));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  commands.CalculateStrippedSize([] { QApplication::restoreOverrideCursor(); });
}

void TFormMain::ButtoninstrumentSizeGetStrippedClick() {
  TExportCommands commands(State, *dialogs_, Hooks(this, AssemblerExecutable));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString text = commands.InstrumentSize();
  QApplication::restoreOverrideCursor();
  // The label lives on the instrument panel.
  if (auto* label = findChild<QLabel*>(QStringLiteral("LabelInstrumentSize"))) label->setText(text);
}

void TFormMain::Normalexport1Click() { WaveExport(false); }
void TFormMain::Loopexport1Click() { WaveExport(true); }

void TFormMain::WaveExport(bool loopExport) {
  const auto name = dialogs_->SaveFileName(WaveDialogSpec());
  if (!name) return;
  QString error;
  WaveExportStatus->Reset();
  WaveExportStatus->ShowCentred();
  const bool ok = RenderWaveExport(*name, loopExport, &error);
  WaveExportStatus->hide();
  PlaybackStopped();
  if (!ok) dialogs_->Error(error);
}

bool TFormMain::RenderWaveExport(const QString& fileName, bool loopExport, QString* errorText) {
  TWaveExportHooks hooks;
  hooks.EngineLock = &State.EngineLock;
  hooks.DeactivateAudio = [] {
    if (TOutputAudio* output = AudioOutput()) output->Deactivate();
  };
  hooks.ActivateAudio = [] {
    if (TOutputAudio* output = AudioOutput()) output->Activate();
  };
  hooks.ResetSoundDevice = [] { morvandelisk::ResetSoundDevice(); };
  hooks.Progress = [this](std::int32_t value) { WaveExportStatus->SetProgress(value); };
  hooks.WrapFile = FileWrapper();
  std::string error;
  const bool ok = morvandelisk::RenderWaveExport(Song(), fileName.toStdString(), loopExport, hooks, error);
  // The screen refresh shows the stopped song from its start.
  State.Refresh.LastShownOrder = -1;
  State.Refresh.LastShownRow = -1;
  if (!ok && errorText) *errorText = QString::fromStdString(error);
  return ok;
}

}  // namespace morvandelisk
