// The main window's exports and reports: the menu items and keys of the
// "&File" menu that write the song in other forms or measure it, wired to
// app/core/ExportCommands and app/core/ExportWave.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <memory>
#include <utility>

#include "app/FormMain.h"
#include "app/WaveExportStatus.h"
#include "app/core/ExportCommands.h"
#include "app/core/ExportWave.h"
#include "audio/OutputAudio.h"

namespace morvandelisk {

namespace {

TWaveExportFileWrapper& FileWrapper() {
  static TWaveExportFileWrapper wrapper;
  return wrapper;
}

// Swallows the user's input while it is installed: the export pumps the
// event queue for painting, and a key or click that reached a command then
// would run inside the render, under its lock (New or Open would free the
// song being rendered). Input of the window system waits anyway; this also
// catches input that arrives as posted events.
class TInputBlocker final : public QObject {
 public:
  TInputBlocker() { qApp->installEventFilter(this); }
  ~TInputBlocker() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::Drop:
      case QEvent::TouchBegin: return true;
      default: return false;
    }
  }
};

}  // namespace

void SetWaveExportFileWrapperForTests(TWaveExportFileWrapper wrapper) { FileWrapper() = std::move(wrapper); }

void TFormMain::ConnectExportCommands() {
  WaveExportStatus = new TWaveExportStatus(this);
  AssemblerExecutable = QCoreApplication::applicationFilePath();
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

void TFormMain::ExportasstrippedMVK1Click() {
  TExportCommands(State, *dialogs_, Hooks(this, AssemblerExecutable)).ExportStripped();
}

void TFormMain::ExportAsPASSourceCodeFile1Click() {
  TExportCommands(State, *dialogs_, Hooks(this, AssemblerExecutable)).ExportPascalUnit();
}

void TFormMain::ExportAsCompactDataFile1Click() {
  TExportCommands(State, *dialogs_, Hooks(this, AssemblerExecutable)).ExportCompactData();
}

void TFormMain::ExportasstrippedMVKwithcodeobjectfile1Click() {
  TExportCommands(State, *dialogs_, Hooks(this, AssemblerExecutable)).ExportWithCodeObject();
}

void TFormMain::CalculateLength1Click() {
  TExportCommands(State, *dialogs_, Hooks(this, AssemblerExecutable)).CalculateLength();
}

void TFormMain::FindUnusedInstrumentsClick() {
  TExportCommands(State, *dialogs_, Hooks(this, AssemblerExecutable)).FindUnusedInstruments();
}

// The compressor takes seconds for a large song: the exports' progress
// window and a wait cursor until its result is there (the cursor alone says
// nothing while the pointer is outside the window). The window pumps the
// event queue as the WAV export's does: input waits, and the faults of code
// that plays meanwhile are told after the result.
void TFormMain::CalculateStrippedMVKCompressedSize1Click() {
  TExportCommandHooks hooks = Hooks(this, AssemblerExecutable);
  hooks.Measuring = [this](std::int32_t percent) { WaveExportStatus->SetProgress(percent); };
  TExportCommands commands(State, *dialogs_, std::move(hooks));
  class TMeasuring {
   public:
    explicit TMeasuring(TFormMain& form) : form_(form) {
      form_.exporting_ = true;
      QApplication::setOverrideCursor(Qt::WaitCursor);
      form_.WaveExportStatus->Reset();
      form_.WaveExportStatus->ShowCentred();
    }
    ~TMeasuring() { Done(); }
    // Before the result's message, which must take input.
    void Done() {
      if (!blocker_) return;
      form_.WaveExportStatus->hide();
      QApplication::restoreOverrideCursor();
      form_.exporting_ = false;
      blocker_.reset();
    }

   private:
    TFormMain& form_;
    std::unique_ptr<TInputBlocker> blocker_ = std::make_unique<TInputBlocker>();
  } measuring(*this);
  commands.CalculateStrippedSize([&measuring] { measuring.Done(); });
  ShowWaitingNotices();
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
  bool ok;
  {
    TInputBlocker blocker;
    struct TExporting {
      bool& flag;
      ~TExporting() { flag = false; }
    } exporting{exporting_ = true};
    WaveExportStatus->Reset();
    WaveExportStatus->ShowCentred();
    ok = RenderWaveExport(*name, loopExport, &error);
    WaveExportStatus->hide();
  }
  PlaybackStopped();
  if (!ok) dialogs_->Error(error);
  // The faults of code that ran in the export, now that they can be answered.
  ShowWaitingNotices();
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
