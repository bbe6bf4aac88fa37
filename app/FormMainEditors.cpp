// The main window as the pattern editor and the order list see it: it
// creates them, hands them the song, its lock and its scroll bars, and
// answers for the octave box, the instrument list, the clipboards and the
// transport.
#include <QGridLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QTimer>

#include "app/FormMain.h"
#include "editors/widgets/KeyTranslation.h"
#include "editors/widgets/PatternEditor.h"
#include "editors/widgets/PatternOrderEditor.h"
#include "app/StartupTrace.h"

namespace morvandelisk {

void TFormMain::CreatePatternEditor() {
  PatternEditor = new TPatternEditor(PatternEditorPanel);
  static_cast<QGridLayout*>(PatternEditorPanel->layout())->addWidget(PatternEditor, 0, 0);
  PatternEditor->MainForm = this;
  PatternEditor->EngineLock = &EditorEngineLock;
  PatternEditor->Song = Song();
  PatternEditor->Pattern.Index = 0;
  PatternEditor->Entry.Octave = OctaveEdit->value();
  PatternEditor->Entry.Instrument = State.CurrentInstrument;
  PatternEditor->SetScrollBars(RowScrollBar, ChannelScrollBar);
  if (PatternEditor->GLView) {
    PatternEditor->GLView->OnPaint = [this, paint = PatternEditor->GLView->OnPaint, first = true]() mutable {
      paint();
      if (!first) return;
      first = false;
      TraceStartup("pattern view: first frame");
      if (warmUpAfterFirstFrame_) {
        warmUpAfterFirstFrame_ = false;
        QTimer::singleShot(0, this, [this] { WarmUpHiddenViews(0); });
      }
    };
  }
}

void TFormMain::CreateOrderEditor() {
  OrderEditor = new TPatternOrderEditor(PatternOrderPanel);
  PatternOrderPanel->layout()->addWidget(OrderEditor);
  OrderEditor->SetSong(Song(), &EditorEngineLock, this);
  OrderEditor->SetRow(0);
  OrderEditor->InvalidateGrid();
}

bool TFormMain::TranslateKey(const QKeyEvent& event, std::uint16_t& key, TShiftState& shift) {
  return TranslateKeyEvent(event, key, shift);
}

void TFormMain::OctaveChanged(std::int32_t octave) { OctaveEdit->setValue(octave); }

void TFormMain::InstrumentChosen(std::int32_t instrument) {
  if (instrument < 1 || instrument > InstrumentListBox->count()) return;
  InstrumentListBox->setCurrentRow(instrument - 1);
  State.CurrentInstrument = instrument;
  if (PatternEditor) PatternEditor->Entry.Instrument = instrument;
}

TPatternEditorMemoryRows* TFormMain::PatternClipboard() { return &State.PatternClipboard; }

void TFormMain::ShowPattern(std::uint8_t pattern) {
  if (!PatternEditor) return;
  PatternEditor->Pattern.Index = pattern;
  // The order list's position chose the pattern: it shows which one it is.
  if (PatternShownLabel) PatternShownLabel->clear();
  PatternEditor->Cursor.Row = 0;
  PatternEditor->Repaint();
}

void TFormMain::PatternRestored(std::uint8_t pattern) {
  if (!PatternEditor || !OrderEditor || !Song()) return;
  const std::int32_t position = OrderPositionOfPattern(Song()->Orders, OrderEditor->Row(), pattern);
  if (position < 0) {
    // Typing goes on into the pattern shown; the order list cannot point at
    // it, so the status bar names it.
    PatternShownLabel->setText(QString::fromStdString(PatternNotInOrderListText(pattern)));
    return;
  }
  PatternShownLabel->clear();
  if (position == OrderEditor->Row()) return;
  // Moving the list's row shows its pattern from row 0: the snapshot's
  // cursor and selection are put back after it. No playback jump follows.
  const TPatternEditorCursor cursor = PatternEditor->Cursor;
  const TPatternEditorSelection selection = PatternEditor->Selection;
  OrderEditor->ProgrammaticMove = kTrue;
  OrderEditor->SetRow(position);
  OrderEditor->ProgrammaticMove = 0;
  PatternEditor->Pattern.Index = pattern;
  PatternEditor->Cursor = cursor;
  PatternEditor->Selection = selection;
  PatternEditor->UpdateRowScrollBar();
  OrderEditor->InvalidateGrid();
}

void TFormMain::DropPatternSelection() {
  if (!PatternEditor) return;
  PatternEditor->Selection.Active = 0;
  PatternEditor->Repaint();
}

TGeneratorCells* TFormMain::OrderClipboardPattern() { return &State.OrderClipboardPattern; }
bool* TFormMain::OrderClipboardFilled() { return &State.OrderClipboardFilled; }

void TFormMain::PlayAtPattern() { Playat1Click(); }
void TFormMain::PlayPatternInLoop() { PlayPattern1Click(); }

}  // namespace morvandelisk
