// The main window's code pages: the shared, global and instrument code
// editors, the two compile commands with their memos, the editors' font and
// search, and the debug log's "&Clear".
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include "app/FormMain.h"
#include "app/InstrumentPanel.h"
#include "app/InstrumentWaveView.h"
#include "app/MainSettingsFont.h"
#include "editors/CodeEditorText.h"
#include "editors/EditorLock.h"
#include "editors/OrvelCompileCommand.h"
#include "editors/widgets/CodeEditor.h"
#include "editors/widgets/CodeEditorDialogs.h"
#include "editors/widgets/CodeEditorFont.h"
#include "editors/widgets/PatternEditor.h"
#include "editors/widgets/TextSearchCommands.h"
#include "engine/CodeData.h"
#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// What the code pages keep beside their widgets.
struct TFormMainCode {
  explicit TFormMainCode(TFormMain& window, ICodeEditorDialogs* scripted)
      : Lock(window.State.EngineLock),
        OwnDialogs(scripted ? nullptr : std::make_unique<TCodeEditorDialogs>(&window)),
        Dialogs(scripted ? *scripted : *OwnDialogs),
        Search(Dialogs, [&window] { return QRect(window.mapToGlobal(QPoint(0, 0)), window.size()); }),
        Services(OrvelCompileServices()) {}

  TEngineLockRef Lock;
  std::unique_ptr<TCodeEditorDialogs> OwnDialogs;
  ICodeEditorDialogs& Dialogs;
  TTextSearchCommands Search;
  TOrvelCompileServices Services;
  std::int32_t ShownInstrument = -1;  // the instrument whose code the editor shows
};

namespace {

QPlainTextEdit* Memo(const QString& name) {
  auto* memo = new QPlainTextEdit;
  memo->setObjectName(name);
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  return memo;
}

// The compile's texts end their lines in CR LF; a memo shows lines.
QString MemoText(const std::string& text) {
  QString s = QString::fromUtf8(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (s.endsWith('\n')) s.chop(1);
  return s;
}

// The code-text rule: the editor's text is replaced only when the module's
// converted text differs from it (filling stores nothing).
void FillCodeEditor(TCodeEditor* editor, std::string_view source) {
  const std::u16string text = SourceToEditorText(source);
  const QString current = editor->toPlainText();
  if (std::u16string_view(reinterpret_cast<const char16_t*>(current.utf16()), std::size_t(current.size())) == text)
    return;
  editor->FillFromSource(source);
}

// A code page's panel: the editor, and beside it the "Compile" button over
// the "Assembler code" and "Errors" memos.
void BuildCompilePanel(QWidget* page, QWidget* panel, TCodeEditor* editor, QPushButton* button, QPlainTextEdit* asmMemo,
                       QPlainTextEdit* errorMemo) {
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->addWidget(panel);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(2, 2, 2, 2);
  row->addWidget(editor, 3);
  auto* side = new QVBoxLayout;
  side->addWidget(button, 0, Qt::AlignLeft);
  side->addWidget(new QLabel(QStringLiteral("Assembler code")));
  side->addWidget(asmMemo, 3);
  side->addWidget(new QLabel(QStringLiteral("Errors")));
  side->addWidget(errorMemo, 1);
  row->addLayout(side, 2);
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and destruction

void TFormMain::InitCodeSearchState() {
  Code = std::make_shared<TFormMainCode>(*this, dialogs_->CodeEditorDialogs());
  Code->Search.SearchTextAtCaret = true;
  Code->Search.SearchFromCaret = false;
}

void TFormMain::CreateHighlighter() {
  // Each editor brings its own highlighter; the editors are made here.
  SynEditSharedCode = new TCodeEditor(TCodeEditor::TKind::Shared);
  SynEditSharedCode->setObjectName(QStringLiteral("SynEditSharedCode"));
  SynEditGlobalCode = new TCodeEditor(TCodeEditor::TKind::Global);
  SynEditGlobalCode->setObjectName(QStringLiteral("SynEditGlobalCode"));
  SynEditSynthCode = new TCodeEditor(TCodeEditor::TKind::Instrument);
  SynEditSynthCode->setObjectName(QStringLiteral("SynEditSynthCode"));
  SynEditSynthCode->setReadOnly(true);  // until an instrument with code is shown

  auto* sharedLayout = new QVBoxLayout(TabSheetMiddleSharedCode);
  sharedLayout->setContentsMargins(2, 2, 2, 2);
  sharedLayout->addWidget(SynEditSharedCode);

  ButtonGlobalCodeCompile = new QPushButton(QStringLiteral("Compile"));
  ButtonGlobalCodeCompile->setObjectName(QStringLiteral("ButtonGlobalCodeCompile"));
  MemoGlobalCodeASM = Memo(QStringLiteral("MemoGlobalCodeASM"));
  MemoGlobalCodeErrors = Memo(QStringLiteral("MemoGlobalCodeErrors"));
  BuildCompilePanel(TabSheetMiddleGlobalCode, PanelGlobalCode, SynEditGlobalCode, ButtonGlobalCodeCompile,
                    MemoGlobalCodeASM, MemoGlobalCodeErrors);
  ButtonInstrumentSynthCodeCompile = new QPushButton(QStringLiteral("Compile"));
  ButtonInstrumentSynthCodeCompile->setObjectName(QStringLiteral("ButtonInstrumentSynthCodeCompile"));
  MemoSynthCodeASM = Memo(QStringLiteral("MemoSynthCodeASM"));
  MemoSynthCodeErrors = Memo(QStringLiteral("MemoSynthCodeErrors"));
  BuildCompilePanel(TabSheetMiddleInstrumentSynthCode, PanelInstrumentSynthCode, SynEditSynthCode,
                    ButtonInstrumentSynthCodeCompile, MemoSynthCodeASM, MemoSynthCodeErrors);

  connect(ButtonGlobalCodeCompile, &QPushButton::clicked, this, [this] { ButtonGlobalCodeCompileClick(); });
  connect(ButtonInstrumentSynthCodeCompile, &QPushButton::clicked, this,
          [this] { ButtonInstrumentSynthCodeCompileClick(); });
  connect(SynEditGlobalCode, &TCodeEditor::CompileRequested, this, [this] { ButtonGlobalCodeCompileClick(); });
  connect(SynEditSynthCode, &TCodeEditor::CompileRequested, this, [this] { ButtonInstrumentSynthCodeCompileClick(); });
  for (TCodeEditor* editor : {SynEditSynthCode, SynEditGlobalCode, SynEditSharedCode}) {
    Code->Search.Attach(editor);
    connect(editor, &TCodeEditor::ChangeFontRequested, this, [this] { ChangeFont2Click(); });
  }

  // The debug log's menu.
  auto* clear = new QAction(QStringLiteral("&Clear"), sMemoDebugLog);
  clear->setObjectName(QStringLiteral("N16"));
  connect(clear, &QAction::triggered, this, [this] { N16Click(); });
  sMemoDebugLog->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(sMemoDebugLog, &QWidget::customContextMenuRequested, this, [this, clear](const QPoint& at) {
    QMenu menu(sMemoDebugLog);
    menu.setObjectName(QStringLiteral("PopupMenuDebugLog"));
    menu.addAction(clear);
    menu.exec(sMemoDebugLog->mapToGlobal(at));
  });
  sMemoDebugLog->addAction(clear);
}

void TFormMain::DetachHighlighter() {
  // The song goes before the editors: nothing may be stored into it after.
  for (TCodeEditor* editor : {SynEditSynthCode, SynEditGlobalCode, SynEditSharedCode})
    if (editor) editor->SetStoreTarget(nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Filling the editors

void TFormMain::RefreshCodeEditors() {
  if (!SynEditGlobalCode || !Song()) return;
  // Edits go to the song's modules as they are when the edit happens.
  SynEditSharedCode->SetStoreTarget(
      Song(), [this] { return Song() ? Song()->SharedCode : nullptr; }, &Code->Lock);
  SynEditGlobalCode->SetStoreTarget(
      Song(), [this] { return Song() ? Song()->GlobalCode : nullptr; }, &Code->Lock);
  for (auto [editor, module] :
       {std::pair{SynEditGlobalCode, Song()->GlobalCode}, std::pair{SynEditSharedCode, Song()->SharedCode}}) {
    if (module && module->SourceLength > 1) FillCodeEditor(editor, ModuleSourceText(module));
  }
}

void TFormMain::ShowInstrumentCodeEditor() {
  if (!SynEditSynthCode || !Song()) return;
  const std::int32_t current = State.CurrentInstrument;
  TCodeData* module = InstrumentCodeModule(Song(), current);
  SynEditSynthCode->SetStoreTarget(
      Song(), [this, current] { return Song() ? InstrumentCodeModule(Song(), current) : nullptr; }, &Code->Lock);
  // An instrument without code shows nothing and takes no typing: what was
  // typed would be stored nowhere.
  FillCodeEditor(SynEditSynthCode, module ? ModuleSourceText(module) : std::string_view());
  if (Code->ShownInstrument != current) SynEditSynthCode->document()->clearUndoRedoStacks();
  Code->ShownInstrument = current;
  SynEditSynthCode->setReadOnly(module == nullptr);
}

// ---------------------------------------------------------------------------
// Compile commands

void TFormMain::ButtonInstrumentSynthCodeCompileClick() {
  Stop1Click();
  if (!InstrumentCodeModule(Song(), State.CurrentInstrument)) return;
  // A code-generated sample's data is rebuilt: the wave editor lets go of it
  // first and is pointed at the new data by the panel's refill.
  const auto codeSample = [this] {
    const TSongInstrument* i = SongInstrument(Song(), State.CurrentInstrument);
    return i && i->Type == 9 && i->CodeData;
  };
  if (codeSample() && InstrumentPanel) InstrumentPanel->WaveEditor->Detach();
  TCompileMemos memos;
  CompileInstrumentCode(Song(), State.CurrentInstrument, &Code->Lock, Code->Services, memos);
  const QString errors = MemoText(memos.Errors), assembler = MemoText(memos.Assembler);
  if (codeSample()) InstrumentListBoxClick(nullptr);  // clears the memos
  // The code's size counts its compiled image.
  if (InstrumentPanel) InstrumentPanel->RefreshSizeLabel();
  MemoSynthCodeErrors->setPlainText(errors);
  MemoSynthCodeASM->setPlainText(assembler);
}

void TFormMain::ButtonGlobalCodeCompileClick() {
  if (!Song()->GlobalCode) return;
  Stop1Click();
  TCompileMemos memos;
  CompileGlobalCode(Song(), &Code->Lock, Code->Services, memos);
  MemoGlobalCodeErrors->setPlainText(MemoText(memos.Errors));
  MemoGlobalCodeASM->setPlainText(MemoText(memos.Assembler));
}

// ---------------------------------------------------------------------------
// Font and debug log

void TFormMain::ApplyCodeEditorFont() {
  if (!SynEditSynthCode) return;
  SetCodeEditorsFont({SynEditSynthCode, SynEditGlobalCode, SynEditSharedCode}, FontOfSettings(CodeEditorFont));
}

void TFormMain::ChangeFont2Click() {
  QFont font = SynEditSynthCode->font();
  if (!Code->Dialogs.RunFontDialog(font, [this](const QFont& f) { CodeEditorFontDialogApplyClicked(f); })) return;
  CodeEditorFontDialogApplyClicked(font);
}

void TFormMain::CodeEditorFontDialogApplyClicked(const QFont& font) {
  // Through the settings: the dialog's font carries the pitch of the chosen
  // family, and the stored quality is given back to it.
  StoreFontInSettings(font, CodeEditorFont);
  ApplyCodeEditorFont();
  SaveSettings();
}

void TFormMain::N16Click() { sMemoDebugLog->clear(); }

}  // namespace morvandelisk
