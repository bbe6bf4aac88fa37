/*
 * Builds and runs the resynthesis dialog: a source wave view at the top and a result wave view at
 * the bottom, each with its own row of buttons, and between them the sinusoidal and masking
 * settings, the mode choice and OK/Cancel, plus a loop panel that is built but hidden. Clicks go
 * through Guarded into handlers. Where settings matter, a handler first copies the controls into
 * Logic.Settings with ReadSettings, then runs the matching command on Logic and redraws the
 * affected view from Logic's samples. WriteSettings copies in the other direction and is called
 * from the constructor. ShowLoopControls and the loop-control slots share the refreshing_ counter,
 * so filling those controls from the sample does not write the values back into it.
 */
#include "app/resynthesis/gui/FormWRS.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <new>

#include "editors/widgets/WaveEditor.h"

namespace morvandelisk {

namespace {

// A button of the form's button rows. The style asks 80 pixels of every
// text button, more than thirteen of them have in the form's 792: a row
// short of room narrows them, but never below their text.
class TRowButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;
  // Width is the text as drawn, plus the style's button margin, one frame on each side and 4
  // pixels; the height stays the base hint's. With, say, a 40 pixel text, a margin of 6 and a
  // frame of 2, the button may shrink to 40 + 6 + 4 + 4 = 54 pixels but no further.
  QSize minimumSizeHint() const override {
    QStyleOptionButton option;
    initStyleOption(&option);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this);
    // TextShowMnemonic measures "&&" as the single "&" that is drawn, so "Analyze && preview" is
    // measured as it appears on the button.
    const int textWidth = fontMetrics().size(Qt::TextShowMnemonic, text()).width();
    return {textWidth + margin + 2 * frame + 4, QPushButton::minimumSizeHint().height()};
  }
};

// The object name carries the designed control name, so the control can be found by name.
// autoDefault is off so pressing Enter in the dialog does not click a row button. The height is
// fixed while the width follows the hint above.
QPushButton* RowButton(QWidget* parent, QHBoxLayout* row, const char* name, const QString& text) {
  auto* b = new TRowButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  row->addWidget(b);
  return b;
}

// setRange comes before setValue; otherwise the value would be clamped to QSpinBox's default
// 0..99, so a default of 1024 would become 99.
QSpinBox* Spin(QWidget* parent, const char* name, int minimum, int maximum, int value) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(QString::fromLatin1(name));
  s->setRange(minimum, maximum);
  s->setValue(value);
  // Wide enough for every value of its range, as its own size hint says.
  s->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return s;
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& text, bool checked) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setChecked(checked);
  return c;
}

// Items are added before the index is chosen, because the index selects among them.
QComboBox* Combo(QWidget* parent, const char* name, const QStringList& items, int index) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  c->addItems(items);
  c->setCurrentIndex(index);
  c->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return c;
}

// Doubles from `from` while the value stays within `to`. For example, 8..32768 gives the 13
// entries 8, 16, …, 32768. `from` must be positive, since zero never grows.
QStringList PowersOfTwo(int from, int to) {
  QStringList items;
  for (int v = from; v <= to; v *= 2) items << QString::number(v);
  return items;
}

// A small caption above its control, as the form places them; the column is
// at least as wide as the caption.
void Labelled(QGridLayout* grid, int row, int column, const QString& label, QWidget* control) {
  // The caption is created without a parent; adding it to the grid reparents it to the grid's
  // widget. Each call fills two grid rows, row and row + 1, which is why the settings sections
  // step their rows by two (0, 2, 4).
  auto* caption = new QLabel(label);
  grid->addWidget(caption, row, column);
  grid->addWidget(control, row + 1, column);
}

}  // namespace

// Logic is built in the initializer list from the two pointers. SetupUi must run before
// WriteSettings and the refreshes, because those dereference the control pointers it sets. The
// views then show whatever samples Logic holds at construction.
TFormWRS::TFormWRS(TDialogs* dialogs, TWRSSoundPlayer* player, QWidget* parent)
    : QDialog(parent, Qt::Tool), Logic(dialogs, player) {
  setObjectName(QStringLiteral("FormWRS"));
  setWindowTitle(QStringLiteral("Morvandelisk VavoDaDozozodeved"));
  SetupUi();
  resize(792, 645);
  WriteSettings();
  RefreshSourceView();
  RefreshResultView();
}

TFormWRS::~TFormWRS() = default;

void TFormWRS::SetupUi() {
  auto* outer = new QVBoxLayout(this);
  // Two-pixel margins and spacing keep the thirteen-button row and the settings inside the 792
  // pixel width.
  outer->setContentsMargins(2, 2, 2, 2);
  outer->setSpacing(2);

  // Source view and its buttons.
  PanelWaveEditorContent = new QWidget(this);
  PanelWaveEditorContent->setObjectName(QStringLiteral("PanelWaveEditorContent"));
  auto* sourceBox = new QVBoxLayout(PanelWaveEditorContent);
  sourceBox->setContentsMargins(0, 0, 0, 0);
  sourceBox->setSpacing(0);
  SourceEditor = new TWaveEditor(PanelWaveEditorContent);
  SourceEditor->setObjectName(QStringLiteral("SourceEditor"));
  ScrollBarSample = new QScrollBar(Qt::Horizontal, PanelWaveEditorContent);
  ScrollBarSample->setObjectName(QStringLiteral("ScrollBarSample"));
  // The editor takes stretch 1 inside its panel, so any extra height goes to the wave and not to
  // the scroll bar.
  sourceBox->addWidget(SourceEditor, 1);
  sourceBox->addWidget(ScrollBarSample);
  // Both wave panels are added with stretch 1 and nothing else in the outer layout has stretch, so
  // extra height is split equally between source and result.
  outer->addWidget(PanelWaveEditorContent, 1);

  Panel6 = new QWidget(this);
  Panel6->setObjectName(QStringLiteral("Panel6"));
  auto* row6 = new QHBoxLayout(Panel6);
  row6->setContentsMargins(0, 0, 0, 0);
  row6->setSpacing(1);
  ButtonOscSampleZoomPlus = RowButton(Panel6, row6, "ButtonOscSampleZoomPlus", QStringLiteral("Zoom + "));
  ButtonOscSampleZoomMinus = RowButton(Panel6, row6, "ButtonOscSampleZoomMinus", QStringLiteral("Zoom -"));
  ButtonOscSampleResetZoom = RowButton(Panel6, row6, "ButtonOscSampleResetZoom", QStringLiteral("Zoom reset"));
  ButtonLoadSample = RowButton(Panel6, row6, "ButtonLoadSample", QStringLiteral("Load"));
  ButtonSaveSample = RowButton(Panel6, row6, "ButtonSaveSample", QStringLiteral("Save"));
  ButtonOscSampleClear = RowButton(Panel6, row6, "ButtonOscSampleClear", QStringLiteral("Clear"));
  ButtonOscSampleCopy = RowButton(Panel6, row6, "ButtonOscSampleCopy", QStringLiteral("Copy"));
  ButtonOscSampleCut = RowButton(Panel6, row6, "ButtonOscSampleCut", QStringLiteral("Cut"));
  ButtonOscSamplePaste = RowButton(Panel6, row6, "ButtonOscSamplePaste", QStringLiteral("Paste"));
  ButtonOscSampleDel = RowButton(Panel6, row6, "ButtonOscSampleDel", QStringLiteral("Delete"));
  ButtonNorm = RowButton(Panel6, row6, "ButtonNorm", QStringLiteral("Normalize"));
  ButtonOscSampleFixLoops = RowButton(Panel6, row6, "ButtonOscSampleFixLoops", QStringLiteral("Fix loops"));
  Button7 = RowButton(Panel6, row6, "Button7", QStringLiteral("Play"));
  PanelSample = new QLabel(Panel6);
  PanelSample->setObjectName(QStringLiteral("PanelSample"));
  // The position text takes the room the buttons leave; it never widens the form.
  PanelSample->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row6->addWidget(PanelSample, 1);
  outer->addWidget(Panel6);
  // The editor is given its scroll bar and position label here; ShowSample later sets
  // PositionLabel again to the same label.
  SourceEditor->ScrollBar = ScrollBarSample;
  SourceEditor->PositionLabel = PanelSample;

  // Loops (the form keeps their panel hidden).
  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  auto* loops = new QHBoxLayout(Panel1);
  // The combo index is written straight into the sample's mode field by loopControl and read back
  // by ShowLoopControls, so the order of these four entries is the numbering of the loop modes.
  const QStringList modes{QStringLiteral("off"), QStringLiteral("Forward"), QStringLiteral("PingPong"),
                          QStringLiteral("Backward")};
  // Builds one group with a mode combo, start and end spins, and Set and Delete buttons. It
  // returns the new controls through the reference parameters, so the member pointers are set by
  // the call itself. Both groups share the four-entry mode list.
  auto loopGroup = [&](const char* group, const QString& caption, const char* combo, const char* start, const char* end,
                       const char* set, const char* del, QComboBox*& comboOut, QSpinBox*& startOut, QSpinBox*& endOut,
                       QPushButton*& setOut, QPushButton*& delOut) {
    auto* box = new QGroupBox(caption, Panel1);
    box->setObjectName(QString::fromLatin1(group));
    auto* row = new QHBoxLayout(box);
    comboOut = Combo(box, combo, modes, 0);
    // 0x7FFFFFFF is the largest 32-bit int, so any sample position fits the start and end spins.
    startOut = Spin(box, start, 0, 0x7FFFFFFF, 0);
    endOut = Spin(box, end, 0, 0x7FFFFFFF, 0);
    row->addWidget(comboOut);
    row->addWidget(startOut);
    row->addWidget(endOut);
    setOut = RowButton(box, row, set, QStringLiteral("Set"));
    delOut = RowButton(box, row, del, QStringLiteral("Delete"));
    loops->addWidget(box);
    return box;
  };
  GroupBoxLoop = loopGroup("GroupBoxLoop", QStringLiteral("Loop"), "ComboBoxOscSampleLoopMode",
                           "SpinEditOscSampleLoopStart", "SpinEditOscSampleLoopEnd", "ButtonOscSampleSetLoop",
                           "ButtonOscSampleDelLoop", ComboBoxOscSampleLoopMode, SpinEditOscSampleLoopStart,
                           SpinEditOscSampleLoopEnd, ButtonOscSampleSetLoop, ButtonOscSampleDelLoop);
  GroupBoxSustainLoop =
      loopGroup("GroupBoxSustainLoop", QStringLiteral("Sustain Loop"), "ComboBoxOscSampleSustainLoopMode",
                "SpinEditOscSampleSustainLoopStart", "SpinEditOscSampleSustainLoopEnd", "ButtonOscSampleSetSustainLoop",
                "ButtonOscSampleDelSustainLoop", ComboBoxOscSampleSustainLoopMode, SpinEditOscSampleSustainLoopStart,
                SpinEditOscSampleSustainLoopEnd, ButtonOscSampleSetSustainLoop, ButtonOscSampleDelSustainLoop);
  // Hidden, but its controls still exist and are still filled by ShowLoopControls and read by the
  // loop handlers.
  Panel1->hide();
  outer->addWidget(Panel1);

  // Settings: the analysis, spectrum masking, the mode and the closing row.
  auto* middle = new QHBoxLayout;
  GroupBox2 = new QGroupBox(QStringLiteral("Sinusiod resynthesis"), this);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  auto* g = new QGridLayout(GroupBox2);
  g->setSpacing(1);
  g->setContentsMargins(3, 3, 3, 3);
  // Index 7 of 8, 16, 32, 64, 128, 256, 512, 1024… selects 1024. For parts, index 1 of 2, 4, 8…
  // selects 4.
  ComboBoxFFTSize = Combo(GroupBox2, "ComboBoxFFTSize", PowersOfTwo(8, 32768), 7);
  ComboBoxParts = Combo(GroupBox2, "ComboBoxParts", PowersOfTwo(2, 16384), 1);
  SpinEditNumPeaks = Spin(GroupBox2, "SpinEditNumPeaks", 1, 65536, 16);
  SpinEditFreqInterval = Spin(GroupBox2, "SpinEditFreqInterval", 1, 65536, 64);
  SpinEditPeakThreshold = Spin(GroupBox2, "SpinEditPeakThreshold", 1, 100000, 1000);
  CheckBoxPhase = Check(GroupBox2, "CheckBoxPhase", QStringLiteral("Phase"), true);
  CheckBoxAmp = Check(GroupBox2, "CheckBoxAmp", QStringLiteral("Amp"), true);
  sSpinEditPasses = Spin(GroupBox2, "sSpinEditPasses", 1, 65536, 1);
  SpinEditPitchScale = Spin(GroupBox2, "SpinEditPitchScale", 1, 10000, 100);
  SpinEditMinLen = Spin(GroupBox2, "SpinEditMinLen", 0, 65536, 2);
  SpinEditGapLen = Spin(GroupBox2, "SpinEditGapLen", 0, 65536, 0);
  SpinEditGapFreqInterval = Spin(GroupBox2, "SpinEditGapFreqInterval", 1, 10000, 64);
  CheckBoxKilllBeforeGap = Check(GroupBox2, "CheckBoxKilllBeforeGap", QStringLiteral("Kill<Gap"), true);
  SpinEditMinHz = Spin(GroupBox2, "SpinEditMinHz", 0, 192000, 0);
  SpinEditMaxHz = Spin(GroupBox2, "SpinEditMaxHz", 0, 192000, 22050);
  SpinEditNumTracks = Spin(GroupBox2, "SpinEditNumTracks", 1, 65536, 1024);
  SpinEditTimeScale = Spin(GroupBox2, "SpinEditTimeScale", 1, 10000, 100);
  Labelled(g, 0, 0, QStringLiteral("FFT Size"), ComboBoxFFTSize);
  Labelled(g, 0, 1, QStringLiteral("Hop Parts"), ComboBoxParts);
  Labelled(g, 0, 2, QStringLiteral("Num peaks"), SpinEditNumPeaks);
  Labelled(g, 0, 3, QStringLiteral("FreqInterval"), SpinEditFreqInterval);
  Labelled(g, 0, 4, QStringLiteral("PeakThres."), SpinEditPeakThreshold);
  g->addWidget(CheckBoxPhase, 0, 5);
  g->addWidget(CheckBoxAmp, 1, 5);
  Labelled(g, 2, 0, QStringLiteral("Passes"), sSpinEditPasses);
  Labelled(g, 2, 1, QStringLiteral("PitchScale%"), SpinEditPitchScale);
  Labelled(g, 2, 2, QStringLiteral("Min kill len"), SpinEditMinLen);
  Labelled(g, 2, 3, QStringLiteral("Gap fill len"), SpinEditGapLen);
  Labelled(g, 2, 4, QStringLiteral("GapHzInterval"), SpinEditGapFreqInterval);
  g->addWidget(CheckBoxKilllBeforeGap, 2, 5);
  Labelled(g, 4, 0, QStringLiteral("Min Hz"), SpinEditMinHz);
  Labelled(g, 4, 1, QStringLiteral("Max Hz"), SpinEditMaxHz);
  Labelled(g, 4, 2, QStringLiteral("Num tracks"), SpinEditNumTracks);
  Labelled(g, 4, 3, QStringLiteral("TimeScale%"), SpinEditTimeScale);
  // Extra width is split 3:2 between the sinusoidal box and the mode column; the closing panel
  // added later has no stretch and keeps its hinted width.
  middle->addWidget(GroupBox2, 3);

  auto* modeColumn = new QVBoxLayout;
  sGroupBox1 = new QGroupBox(QStringLiteral("Spectrum masking resynthesis"), this);
  sGroupBox1->setObjectName(QStringLiteral("sGroupBox1"));
  auto* m = new QGridLayout(sGroupBox1);
  m->setSpacing(1);
  m->setContentsMargins(3, 3, 3, 3);
  sCheckBoxSpectrumMaskingFFTNoise =
      Check(sGroupBox1, "sCheckBoxSpectrumMaskingFFTNoise", QStringLiteral("FFT ring modulation with noise "), false);
  sCheckBoxSpectrumMaskingClipping =
      Check(sGroupBox1, "sCheckBoxSpectrumMaskingClipping", QStringLiteral("Clipping"), false);
  sDecimalSpinEditSpectrumMaskingVolume = new QDoubleSpinBox(sGroupBox1);
  sDecimalSpinEditSpectrumMaskingVolume->setObjectName(QStringLiteral("sDecimalSpinEditSpectrumMaskingVolume"));
  sDecimalSpinEditSpectrumMaskingVolume->setRange(-1e9, 1e9);  // the form sets no limits
  sDecimalSpinEditSpectrumMaskingVolume->setDecimals(3);
  sDecimalSpinEditSpectrumMaskingVolume->setValue(0);
  // 67108864 is 2 to the 26th, the largest masking FFT size these boxes accept, and 16 is the
  // smallest.
  sSpinEditSpectrumMaskingInputFFTSize = Spin(sGroupBox1, "sSpinEditSpectrumMaskingInputFFTSize", 16, 67108864, 65536);
  sSpinEditSpectrumMaskingOutputFFTSize =
      Spin(sGroupBox1, "sSpinEditSpectrumMaskingOutputFFTSize", 16, 67108864, 65536);
  sSpinEditSpectrumMaskingMinHz = Spin(sGroupBox1, "sSpinEditSpectrumMaskingMinHz", 0, 192000, 0);
  sSpinEditSpectrumMaskingMaxHz = Spin(sGroupBox1, "sSpinEditSpectrumMaskingMaxHz", 0, 192000, 22050);
  m->addWidget(sCheckBoxSpectrumMaskingFFTNoise, 0, 0, 1, 3);
  Labelled(m, 1, 0, QStringLiteral("Volume"), sDecimalSpinEditSpectrumMaskingVolume);
  Labelled(m, 1, 1, QStringLiteral("Input FFT Size"), sSpinEditSpectrumMaskingInputFFTSize);
  Labelled(m, 1, 2, QStringLiteral("Output FFT Size"), sSpinEditSpectrumMaskingOutputFFTSize);
  Labelled(m, 3, 0, QStringLiteral("Min Hz"), sSpinEditSpectrumMaskingMinHz);
  Labelled(m, 3, 1, QStringLiteral("Max Hz"), sSpinEditSpectrumMaskingMaxHz);
  m->addWidget(sCheckBoxSpectrumMaskingClipping, 4, 2);
  modeColumn->addWidget(sGroupBox1);
  sRadioGroupMode = new QGroupBox(QStringLiteral("Mode"), this);
  sRadioGroupMode->setObjectName(QStringLiteral("sRadioGroupMode"));
  auto* modeRow = new QVBoxLayout(sRadioGroupMode);
  modeRow->setContentsMargins(3, 0, 3, 0);
  modeRow->setSpacing(0);
  // Ids 0 and 1 are the values ReadSettings stores in Settings.Mode and WriteSettings looks up
  // again.
  sRadioGroupModeButtons = new QButtonGroup(sRadioGroupMode);
  auto* sinusoidal = new QRadioButton(QStringLiteral("Sinusoidal resynthesis"), sRadioGroupMode);
  auto* masking = new QRadioButton(QStringLiteral("Spectrum masking resynthesis"), sRadioGroupMode);
  sRadioGroupModeButtons->addButton(sinusoidal, 0);
  sRadioGroupModeButtons->addButton(masking, 1);
  // A button group is exclusive by default, so once one radio is checked, checkedId stays 0 or 1
  // and never returns -1.
  sinusoidal->setChecked(true);
  modeRow->addWidget(sinusoidal);
  modeRow->addWidget(masking);
  modeColumn->addWidget(sRadioGroupMode);
  middle->addLayout(modeColumn, 2);

  sPanel1 = new QWidget(this);
  sPanel1->setObjectName(QStringLiteral("sPanel1"));
  auto* closing = new QVBoxLayout(sPanel1);
  closing->setContentsMargins(0, 0, 0, 0);
  CheckBoxDrawWave = Check(sPanel1, "CheckBoxDrawWave", QStringLiteral("Wave"), true);
  CheckBoxDrawPitch = Check(sPanel1, "CheckBoxDrawPitch", QStringLiteral("Pitch"), true);
  CheckBoxDrawSpectrum = Check(sPanel1, "CheckBoxDrawSpectrum", QStringLiteral("Spectrum"), true);
  closing->addWidget(CheckBoxDrawWave);
  closing->addWidget(CheckBoxDrawPitch);
  closing->addWidget(CheckBoxDrawSpectrum);
  ButtonOK = new QPushButton(QStringLiteral("OK"), sPanel1);
  ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
  ButtonCancel = new QPushButton(QStringLiteral("Cancel"), sPanel1);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  closing->addWidget(ButtonOK);
  closing->addWidget(ButtonCancel);
  middle->addWidget(sPanel1);
  outer->addLayout(middle);

  // Result view and its buttons.
  PanelWaveEditorContent2 = new QWidget(this);
  PanelWaveEditorContent2->setObjectName(QStringLiteral("PanelWaveEditorContent2"));
  auto* resultBox = new QVBoxLayout(PanelWaveEditorContent2);
  resultBox->setContentsMargins(0, 0, 0, 0);
  resultBox->setSpacing(0);
  ResultEditor = new TWaveEditor(PanelWaveEditorContent2);
  ResultEditor->setObjectName(QStringLiteral("ResultEditor"));
  ScrollBar1 = new QScrollBar(Qt::Horizontal, PanelWaveEditorContent2);
  ScrollBar1->setObjectName(QStringLiteral("ScrollBar1"));
  resultBox->addWidget(ResultEditor, 1);
  resultBox->addWidget(ScrollBar1);
  outer->addWidget(PanelWaveEditorContent2, 1);

  PanelSample2 = new QWidget(this);
  PanelSample2->setObjectName(QStringLiteral("PanelSample2"));
  auto* row2 = new QHBoxLayout(PanelSample2);
  row2->setContentsMargins(0, 0, 0, 0);
  row2->setSpacing(1);
  Button9 = RowButton(PanelSample2, row2, "Button9", QStringLiteral("Zoom + "));
  Button10 = RowButton(PanelSample2, row2, "Button10", QStringLiteral("Zoom -"));
  Button12 = RowButton(PanelSample2, row2, "Button12", QStringLiteral("Zoom reset"));
  ButtonLoadPreset = RowButton(PanelSample2, row2, "ButtonLoadPreset", QStringLiteral("Load"));
  ButtonSavePreset = RowButton(PanelSample2, row2, "ButtonSavePreset", QStringLiteral("Save"));
  ButtonSynthese = RowButton(PanelSample2, row2, "ButtonSynthese", QStringLiteral("Analyze && preview"));
  Button6 = RowButton(PanelSample2, row2, "Button6", QStringLiteral("Play"));
  Panel5 = new QLabel(PanelSample2);
  Panel5->setObjectName(QStringLiteral("Panel5"));
  // The size report ("... bytes uncompressed, ... bytes compressed") shows
  // whole: the label asks for its text's width and the buttons of the row
  // give up their spare room for it.
  Panel5->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  row2->addWidget(Panel5, 1);
  outer->addWidget(PanelSample2);
  ResultEditor->ScrollBar = ScrollBar1;
  ResultEditor->PositionLabel = Panel5;

  // The settings use the small font of the design's form, so that they fit
  // its width.
  for (QWidget* w : {static_cast<QWidget*>(GroupBox2), static_cast<QWidget*>(sGroupBox1),
                     static_cast<QWidget*>(sRadioGroupMode), sPanel1, Panel6, PanelSample2}) {
    QFont small = w->font();
    small.setPixelSize(11);
    w->setFont(small);
  }

  // The volume's range is unlimited (the form sets none): its box is as wide
  // as volumes of three digits need, not as its range.
  {
    QDoubleSpinBox* volume = sDecimalSpinEditSpectrumMaskingVolume;
    const double low = volume->minimum(), high = volume->maximum();
    // The minimum width is measured while the range is ±999.999, so "-999.999" sets the width. The
    // full range is then restored, and the Ignored policy stops the hint of the larger range from
    // widening the grid column.
    volume->setRange(-999.999, 999.999);
    volume->setMinimumWidth(volume->minimumSizeHint().width());
    volume->setRange(low, high);
    volume->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }

  // Wiring.
  connect(ScrollBarSample, &QScrollBar::valueChanged, SourceEditor, &TWaveEditor::ScrollBarScroll);
  connect(ScrollBar1, &QScrollBar::valueChanged, ResultEditor, &TWaveEditor::ScrollBarScroll);
  // Each designed handler runs inside Guarded, so a failed allocation during any button command
  // becomes a message instead of leaving the slot.
  auto on = [this](QPushButton* b, void (TFormWRS::*handler)()) {
    connect(b, &QPushButton::clicked, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
  };
  auto zoom = [this](QPushButton* b, TWaveEditor* editor, void (TWaveEditor::*op)()) {
    // Zoom calls go straight to the editor, without Guarded and without touching Logic.
    connect(b, &QPushButton::clicked, this, [editor, op] { (editor->*op)(); });
  };
  zoom(ButtonOscSampleZoomPlus, SourceEditor, &TWaveEditor::ZoomIn);
  zoom(ButtonOscSampleZoomMinus, SourceEditor, &TWaveEditor::ZoomOut);
  zoom(ButtonOscSampleResetZoom, SourceEditor, &TWaveEditor::ResetZoom);
  zoom(Button9, ResultEditor, &TWaveEditor::ZoomIn);
  zoom(Button10, ResultEditor, &TWaveEditor::ZoomOut);
  zoom(Button12, ResultEditor, &TWaveEditor::ResetZoom);
  on(ButtonLoadSample, &TFormWRS::ButtonLoadSampleClick);
  on(ButtonSaveSample, &TFormWRS::ButtonSaveSampleClick);
  on(ButtonOscSampleClear, &TFormWRS::ButtonOscSampleClearClick);
  on(ButtonOscSampleCopy, &TFormWRS::ButtonOscSampleCopyClick);
  on(ButtonOscSampleCut, &TFormWRS::ButtonOscSampleCutClick);
  on(ButtonOscSamplePaste, &TFormWRS::ButtonOscSamplePasteClick);
  on(ButtonOscSampleDel, &TFormWRS::ButtonOscSampleDelClick);
  on(ButtonNorm, &TFormWRS::ButtonNormClick);
  on(ButtonOscSampleFixLoops, &TFormWRS::ButtonOscSampleFixLoopsClick);
  on(Button7, &TFormWRS::Button7Click);
  on(ButtonOscSampleSetLoop, &TFormWRS::ButtonOscSampleSetLoopClick);
  on(ButtonOscSampleDelLoop, &TFormWRS::ButtonOscSampleDelLoopClick);
  on(ButtonOscSampleSetSustainLoop, &TFormWRS::ButtonOscSampleSetSustainLoopClick);
  on(ButtonOscSampleDelSustainLoop, &TFormWRS::ButtonOscSampleDelSustainLoopClick);
  on(ButtonOK, &TFormWRS::ButtonOKClick);
  on(ButtonCancel, &TFormWRS::ButtonCancelClick);
  on(ButtonLoadPreset, &TFormWRS::ButtonLoadPresetClick);
  on(ButtonSavePreset, &TFormWRS::ButtonSavePresetClick);
  on(ButtonSynthese, &TFormWRS::ButtonSyntheseClick);
  on(Button6, &TFormWRS::Button6Click);

  // Loop controls write into the source.
  auto loopControl = [this](auto* control, auto signal, std::int32_t TSample::*field) {
    connect(control, signal, this, [this, field](int value) {
      if (refreshing_ || value < 0) return;
      Logic.SourceSample.*field = value;
      // The sample has changed, so the loop marks of the source view are redrawn from it.
      UpdateLoopLines();
    });
  };
  loopControl(ComboBoxOscSampleLoopMode, &QComboBox::currentIndexChanged, &TSample::LoopMode);
  loopControl(SpinEditOscSampleLoopStart, &QSpinBox::valueChanged, &TSample::LoopStart);
  loopControl(SpinEditOscSampleLoopEnd, &QSpinBox::valueChanged, &TSample::LoopEnd);
  loopControl(ComboBoxOscSampleSustainLoopMode, &QComboBox::currentIndexChanged, &TSample::SustainLoopMode);
  loopControl(SpinEditOscSampleSustainLoopStart, &QSpinBox::valueChanged, &TSample::SustainLoopStart);
  loopControl(SpinEditOscSampleSustainLoopEnd, &QSpinBox::valueChanged, &TSample::SustainLoopEnd);

  // A toggle sets the same layer flag on both editors and repaints both. Only the options passed
  // dirty = true also mark the cached view stale.
  auto drawOption = [this](QCheckBox* box, bool TWaveEditorLayers::*field, bool dirty) {
    connect(box, &QCheckBox::toggled, this, [this, field, dirty](bool on) {
      for (TWaveEditor* editor : {SourceEditor, ResultEditor}) {
        editor->Core().Layers.*field = on;
        if (dirty) editor->Core().View.Dirty = true;
        editor->update();
      }
    });
  };
  drawOption(CheckBoxDrawWave, &TWaveEditorLayers::DrawWave, false);
  drawOption(CheckBoxDrawPitch, &TWaveEditorLayers::DrawPitch, false);
  // Only the spectrum layer marks the view dirty; wave and pitch toggles just repaint.
  drawOption(CheckBoxDrawSpectrum, &TWaveEditorLayers::DrawSpectrum, true);

  // The masking sizes become powers of two when the box is left.
  for (QSpinBox* box : {sSpinEditSpectrumMaskingInputFFTSize, sSpinEditSpectrumMaskingOutputFFTSize}) {
    // editingFinished fires on Enter or when focus leaves the box, so typing an in-between value
    // is not rounded on each keystroke.
    connect(box, &QSpinBox::editingFinished, this, [box] { box->setValue(SpectrumMaskingFFTSize(box->value())); });
  }
}

// --- settings --------------------------------------------------------------------

void TFormWRS::ReadSettings() {
  // Copies every control into Logic.Settings. The FFT size and parts are stored twice: as combo
  // indices and as the values the logic's helpers derive from those indices. Mode is the checked
  // radio's id.
  TWRSDialogSettings& s = Logic.Settings;
  s.FFTSizeIndex = ComboBoxFFTSize->currentIndex();
  s.PartsIndex = ComboBoxParts->currentIndex();
  s.Passes = sSpinEditPasses->value();
  s.Mode = sRadioGroupModeButtons->checkedId();
  TWRSSettings& a = s.Sinusoidal;
  a.FFTSize = WRSFFTSizeOfIndex(s.FFTSizeIndex);
  a.Parts = WRSPartsOfIndex(s.PartsIndex);
  a.NumPeaks = SpinEditNumPeaks->value();
  a.FreqInterval = SpinEditFreqInterval->value();
  a.PeakThreshold = SpinEditPeakThreshold->value();
  a.Phase = CheckBoxPhase->isChecked();
  a.Amp = CheckBoxAmp->isChecked();
  a.PitchScale = SpinEditPitchScale->value();
  a.MinLen = SpinEditMinLen->value();
  a.GapLen = SpinEditGapLen->value();
  a.GapFreqInterval = SpinEditGapFreqInterval->value();
  a.KillBeforeGap = CheckBoxKilllBeforeGap->isChecked();
  a.MinHz = SpinEditMinHz->value();
  a.MaxHz = SpinEditMaxHz->value();
  a.NumTracks = SpinEditNumTracks->value();
  a.TimeScale = SpinEditTimeScale->value();
  TWRSMaskingSettings& m = s.Masking;
  m.FFTNoise = sCheckBoxSpectrumMaskingFFTNoise->isChecked();
  m.Clipping = sCheckBoxSpectrumMaskingClipping->isChecked();
  m.Volume = sDecimalSpinEditSpectrumMaskingVolume->value();
  m.InputFFTSize = sSpinEditSpectrumMaskingInputFFTSize->value();
  m.OutputFFTSize = sSpinEditSpectrumMaskingOutputFFTSize->value();
  m.MinHz = sSpinEditSpectrumMaskingMinHz->value();
  m.MaxHz = sSpinEditSpectrumMaskingMaxHz->value();
}

void TFormWRS::WriteSettings() {
  // Fills every settings control from Logic.Settings. A spin box clamps values outside its range;
  // for example, NumPeaks 0 shows as 1. No slot is connected to these controls' change signals, so
  // nothing runs as they are set.
  const TWRSDialogSettings& s = Logic.Settings;
  ComboBoxFFTSize->setCurrentIndex(s.FFTSizeIndex);
  ComboBoxParts->setCurrentIndex(s.PartsIndex);
  sSpinEditPasses->setValue(s.Passes);
  // An unknown mode id has no button, so the radio already checked stays checked.
  if (QAbstractButton* b = sRadioGroupModeButtons->button(s.Mode)) b->setChecked(true);
  const TWRSSettings& a = s.Sinusoidal;
  SpinEditNumPeaks->setValue(a.NumPeaks);
  SpinEditFreqInterval->setValue(a.FreqInterval);
  SpinEditPeakThreshold->setValue(a.PeakThreshold);
  CheckBoxPhase->setChecked(a.Phase);
  CheckBoxAmp->setChecked(a.Amp);
  SpinEditPitchScale->setValue(a.PitchScale);
  SpinEditMinLen->setValue(a.MinLen);
  SpinEditGapLen->setValue(a.GapLen);
  SpinEditGapFreqInterval->setValue(a.GapFreqInterval);
  CheckBoxKilllBeforeGap->setChecked(a.KillBeforeGap);
  SpinEditMinHz->setValue(a.MinHz);
  SpinEditMaxHz->setValue(a.MaxHz);
  SpinEditNumTracks->setValue(a.NumTracks);
  SpinEditTimeScale->setValue(a.TimeScale);
  const TWRSMaskingSettings& m = s.Masking;
  sCheckBoxSpectrumMaskingFFTNoise->setChecked(m.FFTNoise);
  sCheckBoxSpectrumMaskingClipping->setChecked(m.Clipping);
  sDecimalSpinEditSpectrumMaskingVolume->setValue(m.Volume);
  sSpinEditSpectrumMaskingInputFFTSize->setValue(m.InputFFTSize);
  sSpinEditSpectrumMaskingOutputFFTSize->setValue(m.OutputFFTSize);
  sSpinEditSpectrumMaskingMinHz->setValue(m.MinHz);
  sSpinEditSpectrumMaskingMaxHz->setValue(m.MaxHz);
}

// --- views -----------------------------------------------------------------------

void TFormWRS::UpdateLoopLines() {
  // Copies the six loop fields of the source sample into the editor's marks. Each loop line shows
  // only while its mode differs from kLoopNone.
  TWaveEditorCore& c = SourceEditor->Core();
  const TSample& s = Logic.SourceSample;
  c.Marks.LoopVisible = s.LoopMode != kLoopNone;
  c.Marks.LoopStart = s.LoopStart;
  c.Marks.LoopEnd = s.LoopEnd;
  c.Marks.SustainLoopVisible = s.SustainLoopMode != kLoopNone;
  c.Marks.SustainLoopStart = s.SustainLoopStart;
  c.Marks.SustainLoopEnd = s.SustainLoopEnd;
  SourceEditor->update();
}

void TFormWRS::ShowLoopControls() {
  // A counter rather than a flag keeps the guard correct if calls nest. While it is above zero,
  // the setValue and setCurrentIndex calls below do not write back into the sample.
  ++refreshing_;
  const TSample& s = Logic.SourceSample;
  // The mode is clamped to the combo's four entries; for example, 7 shows as 3 (Backward) and -2
  // as 0 (off).
  ComboBoxOscSampleLoopMode->setCurrentIndex(std::clamp(s.LoopMode, 0, ComboBoxOscSampleLoopMode->count() - 1));
  SpinEditOscSampleLoopStart->setValue(s.LoopStart);
  SpinEditOscSampleLoopEnd->setValue(s.LoopEnd);
  ComboBoxOscSampleSustainLoopMode->setCurrentIndex(
      std::clamp(s.SustainLoopMode, 0, ComboBoxOscSampleSustainLoopMode->count() - 1));
  SpinEditOscSampleSustainLoopStart->setValue(s.SustainLoopStart);
  SpinEditOscSampleSustainLoopEnd->setValue(s.SustainLoopEnd);
  --refreshing_;
}

namespace {

// Points the editor at the sample's data and shows it as one channel of 32-bit float. When Data is
// null, the length shown is 0. The view is reset to the start, the loop marks are copied, any
// selection is cleared, and the spectrogram is computed from this sample. Zoom is reset after the
// repaint is requested.
void ShowSample(TWaveEditor* editor, const TSample& sample, QLabel* label) {
  TWaveEditorCore& c = editor->Core();
  c.Sample.Data = sample.Data;
  c.Sample.Length = sample.Data ? sample.Length : 0;
  c.Sample.Channels = 1;
  c.Sample.Bits = 32;
  c.Sample.Float = true;
  c.View.Start = 0;
  c.Marks.LoopVisible = sample.LoopMode != kLoopNone;
  c.Marks.LoopStart = sample.LoopStart;
  c.Marks.LoopEnd = sample.LoopEnd;
  c.Marks.SustainLoopVisible = sample.SustainLoopMode != kLoopNone;
  c.Marks.SustainLoopStart = sample.SustainLoopStart;
  c.Marks.SustainLoopEnd = sample.SustainLoopEnd;
  c.Selection.Active = c.Selection.IsPoint = false;
  c.Selection.Start = c.Selection.End = 0;
  // The editor keeps a pointer to the sample for its spectrogram, so the sample passed in must
  // stay alive while the editor shows it; both callers pass samples held in Logic.
  c.Layers.SpectrogramSample = &sample;
  c.View.Dirty = true;
  c.View.LastStart = -1;
  editor->PositionLabel = label;
  editor->CalculateSpectrogram();
  editor->update();
  editor->ResetZoom();
}

}  // namespace

// Marker positions are put in ascending order before the view shows them. ShowLoopControls
// follows, so the hidden loop controls match the new sample.
void TFormWRS::RefreshSourceView() {
  std::sort(Logic.SourceSample.MarkerPositions.begin(), Logic.SourceSample.MarkerPositions.end());
  ShowSample(SourceEditor, Logic.SourceSample, PanelSample);
  ShowLoopControls();
}

void TFormWRS::RefreshResultView() {
  // Envelopes are set before ShowSample, which leaves the Layers.Envelopes field alone.
  ResultEditor->Core().Layers.Envelopes = Logic.ResultEnvelopes;
  ShowSample(ResultEditor, Logic.ResultSample, Panel5);
  // The size report is set after ShowSample has handed the label to the editor, so the report is
  // the label's text once the refresh ends.
  Panel5->setText(QString::fromStdString(Logic.SizeReport));
}

TWRSSelection TFormWRS::SourceSelection() const {
  const TWaveEditorCore& c = SourceEditor->Core();
  // The four selection fields are passed in the order active, is-point, start, end, which is the
  // order TWRSSelection lists HasSelection, SelectionIsPoint, Start and End.
  return {c.Selection.Active, c.Selection.IsPoint, c.Selection.Start, c.Selection.End};
}

// --- handlers --------------------------------------------------------------------

void TFormWRS::Guarded(const std::function<void()>& command) {
  // No exception leaves a handler: a failed allocation is told, the dialog
  // and the song stay.
  try {
    // Only std::bad_alloc is caught; any other exception passes on. With no Dialogs, the failure
    // is swallowed without a message.
    command();
  } catch (const std::bad_alloc&) {
    if (Logic.Dialogs) Logic.Dialogs->Error(QStringLiteral("There is not enough memory for this operation."));
  }
}

void TFormWRS::ShowModal() {
  // With a script set, exec is never called and no show event occurs, so FormShow is run by hand
  // before the script drives the handlers.
  if (ModalScript) {
    FormShow();
    ModalScript(*this);
    return;
  }
  exec();
}

void TFormWRS::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for example a restore from minimized;
  // only shows started by the program refresh the form.
  if (!event->spontaneous()) FormShow();
}

void TFormWRS::FormShow() {
  // Logic prepares first, so both views then show its current samples.
  Logic.Show();
  RefreshSourceView();
  RefreshResultView();
}

void TFormWRS::ButtonOKClick() {
  // When Logic.OK returns false, the dialog stays open.
  if (Logic.OK()) accept();
}

void TFormWRS::ButtonCancelClick() {
  Logic.Cancel();
  // Cancel always closes the dialog, after Logic has handled it.
  reject();
}

void TFormWRS::ButtonLoadSampleClick() {
  Logic.ButtonLoadSampleClick();
  // Only the source view is redrawn; the result is unchanged.
  RefreshSourceView();
}

void TFormWRS::ButtonSaveSampleClick() {
  // Settings are read first so that Logic can use the current control values while saving.
  ReadSettings();
  Logic.ButtonSaveSampleClick();
}

void TFormWRS::ButtonOscSampleClearClick() {
  Logic.Clear();
  RefreshSourceView();
}

void TFormWRS::ButtonNormClick() {
  Logic.Normalize();
  RefreshSourceView();
}

void TFormWRS::ButtonOscSampleCopyClick() {
  // Copy also refreshes the source view, and ShowSample clears the editor's selection.
  Logic.Copy(SourceSelection());
  RefreshSourceView();
}

void TFormWRS::ButtonOscSampleCutClick() {
  Logic.Cut(SourceSelection());
  RefreshSourceView();
}

void TFormWRS::ButtonOscSampleDelClick() {
  Logic.Delete(SourceSelection());
  RefreshSourceView();
}

void TFormWRS::ButtonOscSamplePasteClick() {
  // ShowSample clears the selection, so the selection Paste returns is put back only when the
  // source was empty before. With existing data, the selection stays cleared after a paste.
  const bool hadData = Logic.SourceSample.Data != nullptr;
  const TWRSSelection after = Logic.Paste(SourceSelection());
  RefreshSourceView();
  if (!hadData) {
    TWaveEditorCore& c = SourceEditor->Core();
    c.Selection.Active = after.HasSelection;
    c.Selection.IsPoint = after.SelectionIsPoint;
    c.Selection.Start = after.Start;
    c.Selection.End = after.End;
    SourceEditor->update();
  }
}

void TFormWRS::ButtonOscSampleFixLoopsClick() {
  // The hidden controls are refilled with the guard on, which keeps the change from writing back,
  // so the loop lines must then be updated explicitly.
  Logic.FixLoops();
  ShowLoopControls();
  UpdateLoopLines();
}

void TFormWRS::ButtonOscSampleSetLoopClick() {
  // The second argument picks the loop: false for the normal loop, true for the sustain loop.
  Logic.SetLoop(SourceSelection(), false);
  ShowLoopControls();
  UpdateLoopLines();
}

void TFormWRS::ButtonOscSampleSetSustainLoopClick() {
  Logic.SetLoop(SourceSelection(), true);
  ShowLoopControls();
  UpdateLoopLines();
}

void TFormWRS::ButtonOscSampleDelLoopClick() {
  // The flag has the same meaning here: false removes the normal loop and true removes the sustain
  // loop.
  Logic.DeleteLoop(false);
  ShowLoopControls();
  UpdateLoopLines();
}

void TFormWRS::ButtonOscSampleDelSustainLoopClick() {
  Logic.DeleteLoop(true);
  ShowLoopControls();
  UpdateLoopLines();
}

void TFormWRS::ButtonSyntheseClick() {
  ReadSettings();
  // The wait cursor stays up during Logic.Synthese; the result view is redrawn only when the logic
  // reports success.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool done = Logic.Synthese();
  QApplication::restoreOverrideCursor();
  if (done) RefreshResultView();
}

void TFormWRS::ButtonSavePresetClick() {
  ReadSettings();
  // Settings are read so the preset takes the values on screen. The result view is redrawn after
  // the command.
  Logic.ButtonSavePresetClick();
  RefreshResultView();
}

void TFormWRS::ButtonLoadPresetClick() {
  ReadSettings();
  // Loading a preset also reads the controls first and then redraws the result view.
  Logic.ButtonLoadPresetClick();
  RefreshResultView();
}

// Plays the source sample through Logic's player; Button6Click below does the same for the result
// sample.
void TFormWRS::Button7Click() { Logic.PlaySample(Logic.SourceSample); }

void TFormWRS::Button6Click() { Logic.PlaySample(Logic.ResultSample); }

}  // namespace morvandelisk
