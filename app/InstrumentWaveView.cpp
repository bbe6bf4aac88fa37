#include "app/InstrumentWaveView.h"

#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "editors/widgets/WaveEditor.h"

namespace morvandelisk {

namespace {

std::int32_t Frame(std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, 0, INT32_MAX)); }

}  // namespace

TInstrumentWaveView::TInstrumentWaveView(QWidget* place, QScrollBar* scrollBar, QLabel* positionLabel) {
  auto* layout = new QVBoxLayout(place);
  layout->setContentsMargins(0, 0, 0, 0);
  editor_ = new TWaveEditor(place);
  editor_->setObjectName(QStringLiteral("WaveEditor"));
  layout->addWidget(editor_);
  editor_->ScrollBar = scrollBar;
  editor_->PositionLabel = positionLabel;
  QObject::connect(scrollBar, &QScrollBar::valueChanged, editor_, &TWaveEditor::ScrollBarScroll);
  TWaveEditorCore& w = editor_->Core();
  w.MarkerPosition = -1;
  w.SampleLength = 0;
  w.SpectrogramSample = nullptr;
  editor_->FitZoom();
}

QWidget* TInstrumentWaveView::Widget() const { return editor_; }

void TInstrumentWaveView::ShowSample(std::int32_t instrument, const float* frames, std::uint32_t length, bool stereo,
                                     bool loop, std::int64_t loopStart, std::int64_t loopEnd) {
  TWaveEditorCore& w = editor_->Core();
  w.DrawSpectrum = false;
  w.DrawPitch = false;
  w.InstrumentNumber = instrument;
  w.SampleData = frames;
  w.SampleLength = Frame(length);
  w.SpectrogramSample = nullptr;
  w.ViewStart = 0;
  w.SampleChannels = stereo ? 2 : 3;
  w.SampleBits = 32;
  w.SampleFloat = true;
  w.LoopVisible = loop;
  w.LoopStart = Frame(loopStart);
  w.LoopEnd = Frame(loopEnd);
  w.SustainLoopVisible = false;
  w.SustainLoopStart = w.SustainLoopEnd = 0;
  w.Dirty = true;
  w.Selecting = false;
  w.HasSelection = false;
  editor_->FitZoom();
  w.MarkerPosition = -1;
  editor_->CalculateSpectrogram();
  editor_->ResetZoom();
  editor_->update();
}

void TInstrumentWaveView::Detach() {
  TWaveEditorCore& w = editor_->Core();
  w.InstrumentNumber = -1;
  w.SampleData = nullptr;
  w.SampleLength = 0;
}

void TInstrumentWaveView::ShowNothing() {
  Detach();
  editor_->Core().SpectrogramSample = nullptr;
  editor_->FitZoom();
  editor_->Core().Dirty = true;
  editor_->update();
}

void TInstrumentWaveView::ShowLoop(bool loop, std::int64_t loopStart, std::int64_t loopEnd) {
  TWaveEditorCore& w = editor_->Core();
  w.LoopVisible = loop;
  w.LoopStart = Frame(loopStart);
  w.LoopEnd = Frame(loopEnd);
  w.Dirty = true;
  editor_->update();
}

void TInstrumentWaveView::Repaint() {
  editor_->Core().Dirty = true;
  editor_->update();
}

void TInstrumentWaveView::ZoomIn() { editor_->ZoomIn(); }
void TInstrumentWaveView::ZoomOut() { editor_->ZoomOut(); }
void TInstrumentWaveView::ResetZoom() { editor_->ResetZoom(); }

TWaveSelection TInstrumentWaveView::Selection() const {
  const TWaveEditorCore& w = editor_->Core();
  return {w.HasSelection, w.SelectionIsPoint, w.SelectionStart, w.SelectionEnd};
}

void TInstrumentWaveView::SetSelection(const TWaveSelection& s) {
  TWaveEditorCore& w = editor_->Core();
  w.HasSelection = s.HasSelection;
  w.SelectionIsPoint = s.SelectionIsPoint;
  w.SelectionStart = s.Start;
  w.SelectionEnd = s.End;
  editor_->update();
}

std::int32_t TInstrumentWaveView::InstrumentNumber() const { return editor_->Core().InstrumentNumber; }
const void* TInstrumentWaveView::SampleData() const { return editor_->Core().SampleData; }
std::int32_t TInstrumentWaveView::SampleLength() const { return editor_->Core().SampleLength; }

}  // namespace morvandelisk
