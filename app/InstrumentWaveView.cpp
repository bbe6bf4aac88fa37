/*
 * Wraps one wave editor widget for the instrument panel: the constructor builds it inside a given
 * place, and the other methods write straight into the editor's core state (sample pointer,
 * length, loop marks, selection, view flags) and then ask for an update. ShowSample points the
 * editor at a sample, ShowLoop changes only the loop lines, Detach and ShowNothing drop the
 * sample, and the getters read back what the editor holds.
 */
#include "app/InstrumentWaveView.h"

#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "editors/widgets/WaveEditor.h"

namespace morvandelisk {

namespace {

// Narrows a 64-bit frame position to the editor's 32-bit range by clamping: -5 becomes 0 and
// 5000000000 becomes 2147483647, so out-of-range values pin to the ends instead of wrapping.
std::int32_t Frame(std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, 0, INT32_MAX)); }

}  // namespace

TInstrumentWaveView::TInstrumentWaveView(QWidget* place, QScrollBar* scrollBar, QLabel* positionLabel) {
  // Adding the editor to a layout on place makes place its Qt parent, so the editor is deleted
  // with place; this class keeps only the raw pointer.
  auto* layout = new QVBoxLayout(place);
  layout->setContentsMargins(0, 0, 0, 0);
  editor_ = new TWaveEditor(place);
  editor_->setObjectName(QStringLiteral("WaveEditor"));
  layout->addWidget(editor_);
  editor_->ScrollBar = scrollBar;
  editor_->PositionLabel = positionLabel;
  QObject::connect(scrollBar, &QScrollBar::valueChanged, editor_, &TWaveEditor::ScrollBarScroll);
  TWaveEditorCore& w = editor_->Core();
  // The editor starts with no sample and no marker, so it draws empty until ShowSample.
  w.Marks.MarkerPosition = -1;
  w.Sample.Length = 0;
  w.Layers.SpectrogramSample = nullptr;
  editor_->FitZoom();
}

QWidget* TInstrumentWaveView::Widget() const { return editor_; }

void TInstrumentWaveView::ShowSample(std::int32_t instrument, const float* frames, std::uint32_t length, bool stereo,
                                     bool loop, std::int64_t loopStart, std::int64_t loopEnd) {
  TWaveEditorCore& w = editor_->Core();
  w.Layers.DrawSpectrum = false;
  w.Layers.DrawPitch = false;
  w.Play.InstrumentNumber = instrument;
  // Only the pointer is stored, so frames must stay valid while the editor shows them.
  w.Sample.Data = frames;
  w.Sample.Length = Frame(length);
  w.Layers.SpectrogramSample = nullptr;
  w.View.Start = 0;
  w.Sample.Channels = stereo ? 2 : 3;
  w.Sample.Bits = 32;
  w.Sample.Float = true;
  w.Marks.LoopVisible = loop;
  w.Marks.LoopStart = Frame(loopStart);
  w.Marks.LoopEnd = Frame(loopEnd);
  w.Marks.SustainLoopVisible = false;
  w.Marks.SustainLoopStart = w.Marks.SustainLoopEnd = 0;
  w.View.Dirty = true;
  // The old selection and any drag are dropped, since their positions belonged to the previous
  // sample.
  w.Mouse.Selecting = false;
  w.Selection.Active = false;
  editor_->FitZoom();
  w.Marks.MarkerPosition = -1;
  editor_->CalculateSpectrogram();
  editor_->ResetZoom();
  editor_->update();
}

void TInstrumentWaveView::Detach() {
  TWaveEditorCore& w = editor_->Core();
  w.Play.InstrumentNumber = -1;
  w.Sample.Data = nullptr;
  w.Sample.Length = 0;
}

void TInstrumentWaveView::ShowNothing() {
  Detach();
  editor_->Core().Layers.SpectrogramSample = nullptr;
  editor_->FitZoom();
  editor_->Core().View.Dirty = true;
  editor_->update();
}

void TInstrumentWaveView::ShowLoop(bool loop, std::int64_t loopStart, std::int64_t loopEnd) {
  TWaveEditorCore& w = editor_->Core();
  w.Marks.LoopVisible = loop;
  w.Marks.LoopStart = Frame(loopStart);
  w.Marks.LoopEnd = Frame(loopEnd);
  w.View.Dirty = true;
  editor_->update();
}

void TInstrumentWaveView::Repaint() {
  editor_->Core().View.Dirty = true;
  editor_->update();
}

void TInstrumentWaveView::ZoomIn() { editor_->ZoomIn(); }
void TInstrumentWaveView::ZoomOut() { editor_->ZoomOut(); }
void TInstrumentWaveView::ResetZoom() { editor_->ResetZoom(); }

TWaveSelection TInstrumentWaveView::Selection() const {
  const TWaveEditorCore& w = editor_->Core();
  // Brace-initialises TWaveSelection in the order HasSelection, SelectionIsPoint, Start, End, the
  // same four fields SetSelection writes back.
  return {w.Selection.Active, w.Selection.IsPoint, w.Selection.Start, w.Selection.End};
}

void TInstrumentWaveView::SetSelection(const TWaveSelection& s) {
  TWaveEditorCore& w = editor_->Core();
  w.Selection.Active = s.HasSelection;
  w.Selection.IsPoint = s.SelectionIsPoint;
  w.Selection.Start = s.Start;
  w.Selection.End = s.End;
  // Unlike Repaint, this does not set View.Dirty; it only schedules an update.
  editor_->update();
}

std::int32_t TInstrumentWaveView::InstrumentNumber() const { return editor_->Core().Play.InstrumentNumber; }
const void* TInstrumentWaveView::SampleData() const { return editor_->Core().Sample.Data; }
std::int32_t TInstrumentWaveView::SampleLength() const { return editor_->Core().Sample.Length; }

}  // namespace morvandelisk
