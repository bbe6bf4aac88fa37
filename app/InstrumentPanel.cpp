/*
 * Builds the Instruments tab of the main window and keeps its controls in step with the song.
 * BuildPage pulls widgets the window already made out of the page's old layout, lays them out
 * beside new controls, and connects each control's signal through a guard that does nothing while
 * refreshing_ is nonzero. InstrumentListBoxClick is the refresh: it reads DescribeInstrumentPanel
 * for the current instrument and writes the result into the controls and the wave view under that
 * guard. Handlers pass edits to commands_ or to the window, and loop handlers reload the loop
 * controls when a command reports success. A key filter on the list turns keys into note previews.
 */
#include "app/InstrumentPanel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/FlowLayout.h"
#include "app/FormMain.h"
#include "app/InstrumentWaveView.h"
#include "app/NameFields.h"
#include "editors/PatternEditorCore.h"
#include "editors/widgets/KeyTranslation.h"
#include "editors/widgets/PatternEditor.h"

namespace morvandelisk {

// Fills each row with the highlight or base brush of the active or inactive palette group, then
// draws the text from rowText_; rows from 100 on get only the background.
void TInstrumentListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QStyleOptionViewItem o = option;
  initStyleOption(&o, index);
  const bool selected = o.state & QStyle::State_Selected;
  const QPalette::ColorGroup group = (o.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
  painter->save();
  painter->fillRect(o.rect, o.palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));
  painter->setPen(o.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
  if (index.row() < 100)
    painter->drawText(o.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, rowText_(index.row()));
  painter->restore();
}

namespace {

// The range is set before the value, so the value is checked against the new range; with the
// default range of 0 to 99, a value of 44100 set first would be clamped to 99.
QSpinBox* Spin(const char* name, int minimum, int maximum, int value) {
  auto* s = new QSpinBox;
  s->setObjectName(QString::fromUtf8(name));
  s->setRange(minimum, maximum);
  s->setValue(value);
  return s;
}

// A tooltip is set only when a hint is given, as for the one-letter Load and Save captions.
QPushButton* Button(const char* name, const QString& caption, const char* hint = nullptr) {
  auto* b = new QPushButton(caption);
  b->setObjectName(QString::fromUtf8(name));
  if (hint) b->setToolTip(QString::fromUtf8(hint));
  return b;
}

QCheckBox* Check(const char* name, const char* caption) {
  auto* c = new QCheckBox(QString::fromUtf8(caption));
  c->setObjectName(QString::fromUtf8(name));
  return c;
}

QLabel* Label(const char* name) {
  auto* l = new QLabel;
  l->setObjectName(QString::fromUtf8(name));
  return l;
}

// A caption and its control, kept together on a row of a flow.
QWidget* Captioned(const QString& caption, QWidget* control) {
  // Zero margins keep the caption tight against its control; once added, both the label and the
  // control are children of the returned widget.
  auto* pair = new QWidget;
  auto* layout = new QHBoxLayout(pair);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(caption));
  layout->addWidget(control);
  return pair;
}

// Takes a widget out of whatever layout below `layout` holds it.
void TakeFromLayouts(QLayout* layout, QWidget* widget) {
  // Removes the widget at this level, then descends into every child layout, because removeWidget
  // only looks at items held directly. A null layout, as on a page that had none, ends the search
  // at once.
  if (!layout) return;
  layout->removeWidget(widget);
  for (int i = 0; i < layout->count(); ++i)
    if (QLayout* child = layout->itemAt(i)->layout()) TakeFromLayouts(child, widget);
}

}  // namespace

// The panel is a QObject child of the form, so Qt deletes it with the form. BuildPage runs in the
// constructor, so every control pointer is set before any handler can run.
TInstrumentPanel::TInstrumentPanel(TFormMain& form)
    : QObject(&form), form_(form), commands_(form.State, *form.dialogs_, *this) {
  BuildPage();
}

TInstrumentPanel::~TInstrumentPanel() = default;

void TInstrumentPanel::BuildPage() {
  TFormMain& f = form_;
  QWidget* page = f.TabSheetBottomInstruments;
  // The window made the list, the wave editor's place, its scroll bar and
  // position label and the two code buttons; they move into this layout.
  QLayout* old = page->layout();
  // The widgets are taken out before the old layout is deleted, so no item of the deleted layout
  // still refers to them when the new layouts take them.
  for (QWidget* w :
       std::initializer_list<QWidget*>{f.InstrumentListBox, f.PanelInstrumentWaveEditorMain, f.ScrollBarSample,
                                       f.PanelSamplePos, f.ButtonCreateCodeInstrument, f.ButtonCreateCodeSample})
    TakeFromLayouts(old, w);
  // A widget holds only one layout, so the old one must go before the new QHBoxLayout is created
  // on the page.
  delete old;

  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(2, 2, 2, 2);

  // The list and the four creation buttons under it.
  auto* left = new QVBoxLayout;
  f.InstrumentListBox->setFixedWidth(210);
  // The delegate asks the song for each row's text at paint time, so the list shows current names
  // without its items being refilled; it gets an empty string when no song is loaded. The list box
  // is the delegate's parent.
  f.InstrumentListBox->setItemDelegate(new TInstrumentListDelegate(
      [this](int index) {
        TSongEngine* song = form_.Song();
        return song ? InstrumentListRowText(*song, index) : QString();
      },
      f.InstrumentListBox));
  list_ = f.InstrumentListBox;
  // eventFilter compares the watched object with list_ to pick out the list's key events.
  list_->installEventFilter(this);
  left->addWidget(f.InstrumentListBox, 1);
  auto* creators = new QGridLayout;
  ButtonInstrumentCreateSample = Button("ButtonInstrumentCreateSample", QStringLiteral("Sample"));
  f.ButtonCreateCodeInstrument->setText(QStringLiteral("Synth"));
  f.ButtonCreateCodeSample->setText(QStringLiteral("Synth sample"));
  ButtonInstrumentDelete = Button("ButtonInstrumentDelete", QStringLiteral("Delete"));
  creators->addWidget(ButtonInstrumentCreateSample, 0, 0);
  creators->addWidget(f.ButtonCreateCodeInstrument, 0, 1);
  creators->addWidget(f.ButtonCreateCodeSample, 1, 0);
  creators->addWidget(ButtonInstrumentDelete, 1, 1);
  left->addLayout(creators);
  row->addLayout(left);

  // The header of the instrument.
  auto* mainArea = new QWidget;
  auto* main = new QVBoxLayout(mainArea);
  main->setContentsMargins(0, 0, 0, 0);
  // The rows wrap where the page is narrow (TFlowLayout).
  auto* header = new TFlowLayout;
  EditInstrumentName = new QLineEdit;
  EditInstrumentName->setObjectName(QStringLiteral("EditInstrumentName"));
  EditInstrumentFileName = new QLineEdit;
  EditInstrumentFileName->setObjectName(QStringLiteral("EditInstrumentFileName"));
  // The current instrument's names as the song holds them.
  auto current = [this]() -> const TSongInstrument* {
    return form_.Song() ? SongInstrument(form_.Song(), form_.State.CurrentInstrument) : nullptr;
  };
  auto own = [this] { return form_.Song() && form_.Song()->OwnFormat != 0; };
  // Each field gets a typed-length limit and a lambda that returns the song's current text for it,
  // or an empty string when there is no instrument.
  LimitNameField(*EditInstrumentName, kInstrumentNameTypedLength, [current, own] {
    const TSongInstrument* i = current();
    return i ? InstrumentNameText(*i, own()) : QString();
  });
  LimitNameField(*EditInstrumentFileName, kInstrumentFileNameTypedLength, [current, own] {
    const TSongInstrument* i = current();
    return i ? InstrumentFileNameText(*i, own()) : QString();
  });
  // Room for a name of 27 letters, and for a file name of 12.
  EditInstrumentName->setMinimumWidth(
      EditInstrumentName->fontMetrics().horizontalAdvance(QString(27, QLatin1Char('n'))) + 12);
  EditInstrumentFileName->setMaximumWidth(110);
  // The C-4 speed spans 1 to the largest 32-bit int and starts at 44100; the volume spans 0 to 64.
  SpinEditSampleC4Speed = Spin("SpinEditSampleC4Speed", 1, 2147483647, 44100);
  SpinEditSampleVolume = Spin("SpinEditSampleVolume", 0, 64, 64);
  ButtonInstrumentPlay = Button("ButtonInstrumentPlay", QStringLiteral("Play"));
  ButtonInstrumentStop = Button("ButtonInstrumentStop", QStringLiteral("Stop"));
  CheckBoxInstrumentVolumeRampingNoteStart =
      Check("CheckBoxInstrumentVolumeRampingNoteStart", "Volume ramping on note start");
  LabelInstrumentSize = Label("LabelInstrumentSize");
  header->addWidget(Captioned(QStringLiteral("Name"), EditInstrumentName));
  header->addWidget(Captioned(QStringLiteral("File name"), EditInstrumentFileName));
  header->addWidget(Captioned(QStringLiteral("C-4 speed"), SpinEditSampleC4Speed));
  header->addWidget(Captioned(QStringLiteral("Volume"), SpinEditSampleVolume));
  header->addWidget(ButtonInstrumentPlay);
  header->addWidget(ButtonInstrumentStop);
  header->addWidget(CheckBoxInstrumentVolumeRampingNoteStart);
  GroupBoxInstrumentSize = new QGroupBox(QStringLiteral("Size"));
  GroupBoxInstrumentSize->setObjectName(QStringLiteral("GroupBoxInstrumentSize"));
  auto* size = new QHBoxLayout(GroupBoxInstrumentSize);
  size->setContentsMargins(4, 0, 4, 2);
  ButtoninstrumentSizeGetStripped = Button("ButtoninstrumentSizeGetStripped", QStringLiteral("Stripped"));
  size->addWidget(ButtoninstrumentSizeGetStripped);
  size->addWidget(LabelInstrumentSize);
  header->addWidget(GroupBoxInstrumentSize);
  main->addLayout(header);

  // This label shows a caption in place of the panels; the refresh hides it whenever its text is
  // empty.
  PanelInstrumentMainHolder = Label("PanelInstrumentMainHolder");
  PanelInstrumentMainHolder->setAlignment(Qt::AlignCenter);
  main->addWidget(PanelInstrumentMainHolder);

  // The sample panel.
  PanelInstrumentSample = new QWidget;
  PanelInstrumentSample->setObjectName(QStringLiteral("PanelInstrumentSample"));
  auto* sample = new QVBoxLayout(PanelInstrumentSample);
  sample->setContentsMargins(0, 0, 0, 0);
  auto* tools = new TFlowLayout;
  ButtonOscSampleZoomPlus = Button("ButtonOscSampleZoomPlus", QStringLiteral("Zoom +"));
  ButtonOscSampleZoomMinus = Button("ButtonOscSampleZoomMinus", QStringLiteral("Zoom -"));
  ButtonOscSampleResetZoom = Button("ButtonOscSampleResetZoom", QStringLiteral("Zoom reset"));
  ButtonLoadSample = Button("ButtonLoadSample", QStringLiteral("L"), "Load");
  ButtonSaveSample = Button("ButtonSaveSample", QStringLiteral("S"), "Save");
  ButtonOscSampleClear = Button("ButtonOscSampleClear", QStringLiteral("Clear"));
  ButtonOscSampleCopy = Button("ButtonOscSampleCopy", QStringLiteral("Copy"));
  ButtonOscSampleCut = Button("ButtonOscSampleCut", QStringLiteral("Cut"));
  ButtonOscSamplePaste = Button("ButtonOscSamplePaste", QStringLiteral("Paste"));
  ButtonOscSampleDel = Button("ButtonOscSampleDel", QStringLiteral("Delete"));
  // The glyph caption where the button's font has it; a box that says
  // nothing otherwise, so the word instead.
  ButtonNorm = Button("ButtonNorm", QString::fromUtf8("\xF0\x9F\x97\x9B"), "Normalize");
  // The check uses the button's font as it stands now, at construction time.
  if (!QFontMetrics(ButtonNorm->font()).inFontUcs4(0x1F5DB)) ButtonNorm->setText(QStringLiteral("Normalize"));
  ButtonOscSampleFixLoops = Button("ButtonOscSampleFixLoops", QStringLiteral("Fix loops"));
  for (QPushButton* b : {ButtonOscSampleZoomPlus, ButtonOscSampleZoomMinus, ButtonOscSampleResetZoom, ButtonLoadSample,
                         ButtonSaveSample, ButtonOscSampleClear, ButtonOscSampleCopy, ButtonOscSampleCut,
                         ButtonOscSamplePaste, ButtonOscSampleDel, ButtonNorm, ButtonOscSampleFixLoops})
    tools->addWidget(b);
  sample->addLayout(tools);
  f.PanelInstrumentWaveEditorMain->setMinimumHeight(120);
  // The wave view works on the window's own editor, scroll bar and position widgets, and the
  // window's WaveEditor pointer is set to its widget so window code reaches the same view.
  WaveEditor =
      std::make_unique<TInstrumentWaveView>(f.PanelInstrumentWaveEditorMain, f.ScrollBarSample, f.PanelSamplePos);
  f.WaveEditor = WaveEditor->Widget();
  sample->addWidget(f.PanelInstrumentWaveEditorMain, 1);
  // The position under the mouse beside the scroll bar: its text changes
  // with every move and must not rearrange the rows below.
  auto* scrollRow = new QHBoxLayout;
  scrollRow->addWidget(f.ScrollBarSample, 1);
  scrollRow->addWidget(f.PanelSamplePos);
  sample->addLayout(scrollRow);

  auto* properties = new TFlowLayout;
  CheckBoxSampleLoop = Check("CheckBoxSampleLoop", "Loop");
  // The loop, length and crossfade spins stop at the largest 32-bit int; the refresh clamps the
  // song's 64-bit values to that bound.
  SpinEditSampleLoopStart = Spin("SpinEditSampleLoopStart", 0, 2147483647, 0);
  SpinEditSampleLoopEnd = Spin("SpinEditSampleLoopEnd", 0, 2147483647, 0);
  SpinEditSampeLength = Spin("SpinEditSampeLength", 0, 2147483647, 0);
  // Length is display-only: it is read-only and has no step buttons, and no handler is connected
  // to it.
  SpinEditSampeLength->setReadOnly(true);
  SpinEditSampeLength->setButtonSymbols(QAbstractSpinBox::NoButtons);
  ComboBoxCrossfadeType = new QComboBox;
  ComboBoxCrossfadeType->setObjectName(QStringLiteral("ComboBoxCrossfadeType"));
  // The item order is the index passed to SetCrossfadeType; the refresh clamps the song's type to
  // 0 through 2 to match these three entries.
  ComboBoxCrossfadeType->addItems({QStringLiteral("off"), QStringLiteral("linear"), QStringLiteral("equal power")});
  SpinEditSampleCrossFadeStart = Spin("SpinEditSampleCrossFadeStart", 0, 2147483647, 0);
  LabelSampleFormat1 = Label("LabelSampleFormat1");
  LabelSampleFormat2 = Label("LabelSampleFormat2");
  LabelSampleFormat3 = Label("LabelSampleFormat3");
  properties->addWidget(CheckBoxSampleLoop);
  properties->addWidget(Captioned(QStringLiteral("Start"), SpinEditSampleLoopStart));
  properties->addWidget(Captioned(QStringLiteral("End"), SpinEditSampleLoopEnd));
  properties->addWidget(Captioned(QStringLiteral("Length"), SpinEditSampeLength));
  properties->addWidget(Captioned(QStringLiteral("Crossfade type"), ComboBoxCrossfadeType));
  properties->addWidget(Captioned(QStringLiteral("Crossfade start"), SpinEditSampleCrossFadeStart));
  auto* format = new QWidget;
  auto* formatRow = new QHBoxLayout(format);
  formatRow->setContentsMargins(12, 0, 0, 0);
  formatRow->addWidget(LabelSampleFormat1);
  formatRow->addWidget(LabelSampleFormat2);
  formatRow->addWidget(LabelSampleFormat3);
  properties->addWidget(format);
  sample->addLayout(properties);
  GroupBoxResampler = new QGroupBox(QStringLiteral("Resampler"));
  GroupBoxResampler->setObjectName(QStringLiteral("GroupBoxResampler"));
  auto* resampler = new QHBoxLayout(GroupBoxResampler);
  // The target rate spans 1 to 192000 Hz, so the cast to an unsigned value in
  // ButtonSampleResamplerClick never sees a negative number.
  SpinEditSampleResamplerHz = Spin("SpinEditSampleResamplerHz", 1, 192000, 44100);
  ButtonSampleResampler = Button("ButtonSampleResampler", QStringLiteral("Resample"));
  resampler->addWidget(SpinEditSampleResamplerHz);
  resampler->addWidget(new QLabel(QStringLiteral("Hz")));
  resampler->addWidget(ButtonSampleResampler);

  GroupBoxConvertSampleFormat = new QGroupBox(QStringLiteral("Convert to"));
  GroupBoxConvertSampleFormat->setObjectName(QStringLiteral("GroupBoxConvertSampleFormat"));
  auto* convert = new QHBoxLayout(GroupBoxConvertSampleFormat);
  ButtonConvertSampleFormatPCM8Bit = Button("ButtonConvertSampleFormatPCM8Bit", QStringLiteral("PCM 8 bit"));
  ButtonConvertSampleFormatPCM16Bit = Button("ButtonConvertSampleFormatPCM16Bit", QStringLiteral("PCM 16 bit"));
  ButtonConvertSampleFormatDPCM8Bit = Button("ButtonConvertSampleFormatDPCM8Bit", QStringLiteral("DPCM 8 bit"));
  ButtonConvertSampleFormatDPCM16Bit = Button("ButtonConvertSampleFormatDPCM16Bit", QStringLiteral("DPCM 16 bit"));
  ButtonConvertSampleFormatIMAADPCM = Button("ButtonConvertSampleFormatIMAADPCM", QStringLiteral("IMA ADPCM"));
  ButtonConvertSampleFormatWRS = Button("ButtonConvertSampleFormatWRS", QStringLiteral("WRS"));
  ButtonConvertSampleFormatMono = Button("ButtonConvertSampleFormatMono", QStringLiteral("Mono"));
  ButtonConvertSampleFormatStereo = Button("ButtonConvertSampleFormatStereo", QStringLiteral("Stereo"));
  for (QPushButton* b :
       {ButtonConvertSampleFormatPCM8Bit, ButtonConvertSampleFormatPCM16Bit, ButtonConvertSampleFormatDPCM8Bit,
        ButtonConvertSampleFormatDPCM16Bit, ButtonConvertSampleFormatIMAADPCM, ButtonConvertSampleFormatWRS,
        ButtonConvertSampleFormatMono, ButtonConvertSampleFormatStereo})
    convert->addWidget(b);
  auto* conversions = new TFlowLayout;
  conversions->addWidget(GroupBoxConvertSampleFormat);
  conversions->addWidget(GroupBoxResampler);
  sample->addLayout(conversions);
  main->addWidget(PanelInstrumentSample, 1);

  // The code-instrument settings.
  PanelInstrumentSynth = new QWidget;
  PanelInstrumentSynth->setObjectName(QStringLiteral("PanelInstrumentSynth"));
  auto* synth = new QVBoxLayout(PanelInstrumentSynth);
  CheckBoxInstrumentSynthClickRemovalFadeOut =
      Check("CheckBoxInstrumentSynthClickRemovalFadeOut", "Click removal fade out");
  CheckBoxInstrumentSynthVolumeIsVelocity = Check("CheckBoxInstrumentSynthVolumeIsVelocity", "Volume is velocity");
  synth->addWidget(CheckBoxInstrumentSynthClickRemovalFadeOut);
  synth->addWidget(CheckBoxInstrumentSynthVolumeIsVelocity);
  synth->addStretch(1);
  main->addWidget(PanelInstrumentSynth, 1);
  main->addStretch(0);
  // The instrument's rows are wide and their labels change with the song: in
  // a scroll area they neither set the whole window's minimum width nor
  // widen the window when a text grows.
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("ScrollBoxInstrument"));
  // With widgetResizable set, the area resizes mainArea to its viewport and scrolls only when the
  // content's minimum size is larger.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(mainArea);
  row->addWidget(scroll, 1);

  // The caption of the instrument code page, over its editor.
  PanelInstrumentSynthHolder = Label("PanelInstrumentSynthHolder");
  PanelInstrumentSynthHolder->setAlignment(Qt::AlignCenter);
  // Without a layout on the code page, the label is only reparented; reparenting hides it, and the
  // refresh then shows it according to its caption.
  if (QLayout* codePage = f.TabSheetMiddleInstrumentSynthCode->layout())
    codePage->addWidget(PanelInstrumentSynthHolder);
  else
    PanelInstrumentSynthHolder->setParent(f.TabSheetMiddleInstrumentSynthCode);

  // Handlers fire on programmatic changes too; each compares with the song,
  // and none acts on what a refresh sets.
  auto on = [this](auto* sender, auto signal, auto handler) {
    connect(sender, signal, this, [this, handler] {
      if (refreshing_ == 0) handler();
    });
  };
  using B = QPushButton;
  on(ButtonInstrumentCreateSample, &B::clicked, [this] { commands_.ButtonInstrumentCreateSampleClick(); });
  on(f.ButtonCreateCodeInstrument, &B::clicked, [this] { commands_.ButtonInstrumentCreateSynthClick(); });
  on(f.ButtonCreateCodeSample, &B::clicked, [this] { commands_.ButtonInstrumentCreateSynthSampleClick(); });
  on(ButtonInstrumentDelete, &B::clicked, [this] { commands_.ButtonInstrumentDeleteClick(); });
  on(ButtonInstrumentPlay, &B::clicked, [this] { ButtonInstrumentPlayClick(); });
  on(ButtonInstrumentStop, &B::clicked, [this] { ButtonInstrumentStopClick(); });
  on(EditInstrumentName, &QLineEdit::textChanged, [this] { EditInstrumentNameChange(); });
  on(EditInstrumentFileName, &QLineEdit::textChanged, [this] { EditInstrumentFileNameChange(); });
  on(SpinEditSampleC4Speed, &QSpinBox::valueChanged, [this] { SpinEditSampleC4SpeedChange(); });
  on(SpinEditSampleVolume, &QSpinBox::valueChanged, [this] { SpinEditSampleVolumeChange(); });
  on(CheckBoxSampleLoop, &QCheckBox::toggled, [this] { CheckBoxSampleLoopClick(); });
  on(SpinEditSampleLoopStart, &QSpinBox::valueChanged, [this] { SpinEditSampleLoopStartChange(); });
  on(SpinEditSampleLoopEnd, &QSpinBox::valueChanged, [this] { SpinEditSampleLoopEndChange(); });
  on(ComboBoxCrossfadeType, &QComboBox::currentIndexChanged, [this] { ComboBoxCrossfadeTypeChange(); });
  on(SpinEditSampleCrossFadeStart, &QSpinBox::valueChanged, [this] { SpinEditSampleCrossFadeStartChange(); });
  on(SpinEditSampleCrossFadeStart, &QSpinBox::editingFinished, [this] { SpinEditSampleCrossFadeStartExit(); });
  on(ButtonOscSampleZoomPlus, &B::clicked, [this] { ButtonOscSampleZoomPlusClick(); });
  on(ButtonOscSampleZoomMinus, &B::clicked, [this] { ButtonOscSampleZoomMinusClick(); });
  on(ButtonOscSampleResetZoom, &B::clicked, [this] { ButtonOscSampleResetZoomClick(); });
  on(ButtonLoadSample, &B::clicked, [this] { ButtonLoadSampleClick(); });
  on(ButtonSaveSample, &B::clicked, [this] { ButtonSaveSampleClick(); });
  on(ButtonOscSampleClear, &B::clicked, [this] { ButtonOscSampleClearClick(); });
  on(ButtonOscSampleCopy, &B::clicked, [this] { ButtonOscSampleCopyClick(); });
  on(ButtonOscSampleCut, &B::clicked, [this] { ButtonOscSampleCutClick(); });
  on(ButtonOscSamplePaste, &B::clicked, [this] { ButtonOscSamplePasteClick(); });
  on(ButtonOscSampleDel, &B::clicked, [this] { ButtonOscSampleDelClick(); });
  on(ButtonNorm, &B::clicked, [this] { ButtonNormClick(); });
  on(ButtonOscSampleFixLoops, &B::clicked, [this] { ButtonOscSampleFixLoopsClick(); });
  on(ButtonSampleResampler, &B::clicked, [this] { ButtonSampleResamplerClick(); });
  // The conversions and the stripped size are the window's commands; the
  // conversions end with the panel refresh.
  on(ButtonConvertSampleFormatPCM8Bit, &B::clicked, [this] { form_.ButtonConvertSampleFormatPCM8BitClick(); });
  on(ButtonConvertSampleFormatPCM16Bit, &B::clicked, [this] { form_.ButtonConvertSampleFormatPCM16BitClick(); });
  on(ButtonConvertSampleFormatDPCM8Bit, &B::clicked, [this] { form_.ButtonConvertSampleFormatDPCM8BitClick(); });
  on(ButtonConvertSampleFormatDPCM16Bit, &B::clicked, [this] { form_.ButtonConvertSampleFormatDPCM16BitClick(); });
  on(ButtonConvertSampleFormatIMAADPCM, &B::clicked, [this] { form_.ButtonConvertSampleFormatIMAADPCMClick(); });
  on(ButtonConvertSampleFormatWRS, &B::clicked, [this] { form_.ButtonConvertSampleFormatWRSClick(); });
  on(ButtonConvertSampleFormatMono, &B::clicked, [this] { form_.ButtonConvertSampleFormatMonoClick(); });
  on(ButtonConvertSampleFormatStereo, &B::clicked, [this] { form_.ButtonConvertSampleFormatStereoClick(); });
  on(ButtoninstrumentSizeGetStripped, &B::clicked, [this] { form_.ButtoninstrumentSizeGetStrippedClick(); });
  on(CheckBoxInstrumentVolumeRampingNoteStart, &QCheckBox::toggled,
     [this] { CheckBoxInstrumentVolumeRampingNoteStartClick(); });
  on(CheckBoxInstrumentSynthClickRemovalFadeOut, &QCheckBox::toggled,
     [this] { CheckBoxInstrumentSynthClickRemovalFadeOutClick(); });
  on(CheckBoxInstrumentSynthVolumeIsVelocity, &QCheckBox::toggled,
     [this] { CheckBoxInstrumentSynthVolumeIsVelocityClick(); });
  // Neither the list's row change nor the tab change goes through the guard; the list handler is
  // the refresh itself, and the tab handler refreshes only when the Instruments page becomes
  // current.
  connect(f.InstrumentListBox, &QListWidget::currentRowChanged, this, [this] { InstrumentListBoxClick(); });
  connect(f.PageControlBottom, &QTabWidget::currentChanged, this, [this](int index) {
    if (form_.PageControlBottom->widget(index) == form_.TabSheetBottomInstruments) TabSheetBottomInstrumentsShow();
  });
}

// ---------------------------------------------------------------------------
// The refresh

void TInstrumentPanel::InstrumentListBoxClick() {
  TFormMain& f = form_;
  TSongEngine* song = f.Song();
  if (!song) return;
  // List rows count from 0 and instruments from 1: row 0 becomes instrument 1, and no selection
  // (row -1) becomes 0. The pattern editor's entry instrument follows the choice.
  f.State.CurrentInstrument = f.InstrumentListBox->currentRow() + 1;
  if (f.PatternEditor) f.PatternEditor->Entry.Instrument = f.State.CurrentInstrument;
  const TInstrumentPanelContent c = DescribeInstrumentPanel(*song, f.State.CurrentInstrument);
  ++refreshing_;
  // The destructor decrements the counter on every exit, including an exception, so the handlers
  // are never left blocked after a refresh.
  struct Done {
    int& n;
    ~Done() { --n; }
  } done{refreshing_};
  if (c.Valid) {
    f.MemoSynthCodeASM->clear();
    f.MemoSynthCodeErrors->clear();
    // Text is written only when it differs, so an unchanged name leaves the edit as the user left
    // it.
    if (EditInstrumentName->text() != c.Name) EditInstrumentName->setText(c.Name);
    if (EditInstrumentFileName->text() != c.FileName) EditInstrumentFileName->setText(c.FileName);
    SpinEditSampleC4Speed->setValue(int(c.C4Speed));
    SpinEditSampleVolume->setValue(c.Volume);
  }
  CheckBoxInstrumentVolumeRampingNoteStart->setEnabled(c.RampingEnabled);
  CheckBoxInstrumentVolumeRampingNoteStart->setChecked(c.RampingChecked);
  LabelSampleFormat1->setText(c.Format1);
  LabelSampleFormat2->setText(c.Format2);
  LabelSampleFormat3->setText(c.Format3);
  // The crossfade controls are enabled only when the song's OwnFormat is nonzero.
  const bool own = song->OwnFormat != 0;
  ComboBoxCrossfadeType->setEnabled(own);
  SpinEditSampleCrossFadeStart->setEnabled(own);
  // Hidden panels are only hidden; the holder's caption shows where neither is.
  PanelInstrumentSample->setVisible(c.SampleShown);
  PanelInstrumentSample->setEnabled(c.SampleShown);
  PanelInstrumentSynth->setVisible(c.SynthShown);
  PanelInstrumentSynth->setEnabled(c.SynthShown);
  GroupBoxConvertSampleFormat->setVisible(c.ConvertShown);
  GroupBoxConvertSampleFormat->setEnabled(c.ConvertShown);
  // Only these four conversions depend on OwnFormatConversionsEnabled; the PCM, mono and stereo
  // buttons follow the group box alone.
  for (QPushButton* b : {ButtonConvertSampleFormatDPCM8Bit, ButtonConvertSampleFormatDPCM16Bit,
                         ButtonConvertSampleFormatIMAADPCM, ButtonConvertSampleFormatWRS})
    b->setEnabled(c.OwnFormatConversionsEnabled);
  PanelInstrumentMainHolder->setText(c.MainHolderCaption);
  PanelInstrumentMainHolder->setVisible(!c.MainHolderCaption.isEmpty());
  PanelInstrumentSynthHolder->setText(c.SynthHolderCaption);
  PanelInstrumentSynthHolder->setVisible(!c.SynthHolderCaption.isEmpty());
  f.PanelInstrumentSynthCode->setVisible(c.MiddleSynthCodeShown);
  // The synth check boxes are written only for a synth instrument; otherwise they keep the state
  // they had.
  if (c.SynthShown) {
    CheckBoxInstrumentSynthClickRemovalFadeOut->setChecked(c.ClickRemoval);
    CheckBoxInstrumentSynthVolumeIsVelocity->setChecked(c.VolumeIsVelocity);
  }
  if (c.SampleShown) {
    CheckBoxSampleLoop->setChecked(c.Loop);
    // The 64-bit values are clamped to fit the spin boxes: a length of 3,000,000,000 shows as
    // 2147483647.
    SpinEditSampleLoopStart->setValue(int(std::min<std::int64_t>(c.LoopStart, INT32_MAX)));
    SpinEditSampleLoopEnd->setValue(int(std::min<std::int64_t>(c.LoopEnd, INT32_MAX)));
    SpinEditSampeLength->setValue(int(std::min<std::int64_t>(c.Length, INT32_MAX)));
    SpinEditSampleCrossFadeStart->setValue(int(std::min<std::int64_t>(c.CrossfadeStart, INT32_MAX)));
    ComboBoxCrossfadeType->setCurrentIndex(std::clamp(c.CrossfadeType, 0, 2));
    // Instruments are stored from index 0, so current instrument n is element n - 1.
    const TSongInstrument& i = song->Instruments[f.State.CurrentInstrument - 1];
    WaveEditor->ShowSample(f.State.CurrentInstrument, i.SampleData, i.Length, c.Stereo, c.Loop, c.LoopStart, c.LoopEnd);
  } else if (c.Kind == TInstrumentPanelKind::None) {
    WaveEditor->ShowNothing();
  }
  // The code page's editor: the module's text, or nothing (read-only) for
  // an instrument without code.
  if (c.Valid) f.ShowInstrumentCodeEditor();
  LabelInstrumentSize->setText(c.SizeLabel);
}

void TInstrumentPanel::RefreshSizeLabel() {
  // Builds the whole panel description but uses only its size label.
  LabelInstrumentSize->setText(DescribeInstrumentPanel(*form_.Song(), form_.State.CurrentInstrument).SizeLabel);
}

// Brings the wave view's loop and the loop controls back to the song's values after a loop
// command. The control writes run inside Quietly, and nothing happens unless the sample panel
// applies.
void TInstrumentPanel::ReloadLoopControls() {
  const TInstrumentPanelContent c = DescribeInstrumentPanel(*form_.Song(), form_.State.CurrentInstrument);
  if (!c.SampleShown) return;
  WaveEditor->ShowLoop(c.Loop, c.LoopStart, c.LoopEnd);
  Quietly([&] {
    CheckBoxSampleLoop->setChecked(c.Loop);
    SpinEditSampleLoopStart->setValue(int(std::min<std::int64_t>(c.LoopStart, INT32_MAX)));
    SpinEditSampleLoopEnd->setValue(int(std::min<std::int64_t>(c.LoopEnd, INT32_MAX)));
    SpinEditSampeLength->setValue(int(std::min<std::int64_t>(c.Length, INT32_MAX)));
    SpinEditSampleCrossFadeStart->setValue(int(std::min<std::int64_t>(c.CrossfadeStart, INT32_MAX)));
    ComboBoxCrossfadeType->setCurrentIndex(std::clamp(c.CrossfadeType, 0, 2));
  });
}

// A refresh, then a zoom reset and repaint. Any exception from the wave view is swallowed, so the
// tab switch completes even if drawing fails.
void TInstrumentPanel::TabSheetBottomInstrumentsShow() {
  if (!WaveEditor) return;
  InstrumentListBoxClick();
  try {
    WaveEditor->ResetZoom();
    WaveEditor->Repaint();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// The view

void TInstrumentPanel::StopPlayback() { form_.Stop1Click(); }

// These forward to the wave view or the list's viewport; update only schedules a repaint of the
// list.
void TInstrumentPanel::DetachWaveEditor() { WaveEditor->Detach(); }
void TInstrumentPanel::RepaintWaveEditor() { WaveEditor->Repaint(); }

void TInstrumentPanel::RepaintInstrumentList() { form_.InstrumentListBox->viewport()->update(); }

TWaveSelection TInstrumentPanel::Selection() const { return WaveEditor->Selection(); }

// ---------------------------------------------------------------------------
// Handlers

void TInstrumentPanel::EditInstrumentNameChange() { commands_.SetName(EditInstrumentName->text()); }
void TInstrumentPanel::EditInstrumentFileNameChange() { commands_.SetFileName(EditInstrumentFileName->text()); }
void TInstrumentPanel::SpinEditSampleC4SpeedChange() { commands_.SetC4Speed(SpinEditSampleC4Speed->value()); }
void TInstrumentPanel::SpinEditSampleVolumeChange() { commands_.SetVolume(SpinEditSampleVolume->value()); }

void TInstrumentPanel::CheckBoxSampleLoopClick() {
  // The controls are reloaded only when SetLoop returns true, so afterwards they and the wave view
  // show what the song holds.
  if (commands_.SetLoop(CheckBoxSampleLoop->isChecked())) ReloadLoopControls();
}

void TInstrumentPanel::SpinEditSampleLoopStartChange() {
  if (commands_.SetLoopStart(SpinEditSampleLoopStart->value())) ReloadLoopControls();
}

void TInstrumentPanel::SpinEditSampleLoopEndChange() {
  if (commands_.SetLoopEnd(SpinEditSampleLoopEnd->value())) ReloadLoopControls();
}

void TInstrumentPanel::ComboBoxCrossfadeTypeChange() {
  if (commands_.SetCrossfadeType(ComboBoxCrossfadeType->currentIndex())) ReloadLoopControls();
}

void TInstrumentPanel::SpinEditSampleCrossFadeStartChange() {
  if (commands_.SetCrossfadeStart(SpinEditSampleCrossFadeStart->value())) ReloadLoopControls();
}

void TInstrumentPanel::SpinEditSampleCrossFadeStartExit() {
  // When editing ends, the value is committed and the controls are reloaded, whatever the command
  // returns.
  commands_.CommitCrossfadeStart(SpinEditSampleCrossFadeStart->value());
  ReloadLoopControls();
}

void TInstrumentPanel::ButtonOscSampleZoomPlusClick() {
  // Zoom failures from the wave view are swallowed, leaving the view as it was.
  try {
    WaveEditor->ZoomIn();
    WaveEditor->Repaint();
  } catch (...) {
  }
}

void TInstrumentPanel::ButtonOscSampleZoomMinusClick() {
  try {
    WaveEditor->ZoomOut();
    WaveEditor->Repaint();
  } catch (...) {
  }
}

void TInstrumentPanel::ButtonOscSampleResetZoomClick() {
  try {
    WaveEditor->ResetZoom();
    WaveEditor->Repaint();
  } catch (...) {
  }
}

void TInstrumentPanel::ButtonOscSamplePasteClick() {
  // The view's selection is passed to Paste and then set back on the view.
  TWaveSelection selection = Selection();
  commands_.Paste(selection);
  WaveEditor->SetSelection(selection);
}

void TInstrumentPanel::ButtonSampleResamplerClick() {
  commands_.Resample(std::uint32_t(SpinEditSampleResamplerHz->value()));
}

void TInstrumentPanel::ButtonLoadSampleClick() {
  const TFileDialogSpec spec = TInstrumentCommands::SampleDialogSpec(QStringLiteral("Load sample"));
  // An empty optional (no file chosen) leaves the instrument as it is.
  const std::optional<QString> name = form_.dialogs_->OpenFileName(spec);
  if (name) commands_.LoadSampleFile(*name);
}

void TInstrumentPanel::ButtonSaveSampleClick() {
  const TFileDialogSpec spec = TInstrumentCommands::SampleDialogSpec(QStringLiteral("Save sample"));
  const std::optional<QString> name = form_.dialogs_->SaveFileName(spec);
  if (name) commands_.SaveSampleFile(*name);
}

void TInstrumentPanel::CheckBoxInstrumentVolumeRampingNoteStartClick() {
  // Each option check box passes its new checked state straight to SetOption.
  commands_.SetOption(TInstrumentOption::VolumeRampingNoteStart, CheckBoxInstrumentVolumeRampingNoteStart->isChecked());
}

void TInstrumentPanel::CheckBoxInstrumentSynthClickRemovalFadeOutClick() {
  commands_.SetOption(TInstrumentOption::ClickRemovalFadeOut, CheckBoxInstrumentSynthClickRemovalFadeOut->isChecked());
}

void TInstrumentPanel::CheckBoxInstrumentSynthVolumeIsVelocityClick() {
  commands_.SetOption(TInstrumentOption::VolumeIsVelocity, CheckBoxInstrumentSynthVolumeIsVelocity->isChecked());
}

// Note preview from the list's keys: the key is consumed whether or not a
// note results.
bool TInstrumentPanel::eventFilter(QObject* watched, QEvent* event) {
  // Only key events touch the window: others reach here while it is destroyed.
  if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched == list_) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const TKeyStroke stroke = TranslateKeyEvent(*key);
    // Strokes with Ctrl or Alt, or with no virtual key, return false, so the list handles them as
    // usual.
    if (stroke.Ctrl || stroke.Alt || stroke.VirtualKey == 0) return false;
    const auto vk = std::uint16_t(stroke.VirtualKey);
    // A key release needs no state from the panel, so the static InstrumentListKeyUp decides the
    // result.
    if (event->type() == QEvent::KeyRelease) return TInstrumentCommands::InstrumentListKeyUp(vk);
    // The note octave comes from the pattern editor's entry and is 3 when there is no pattern
    // editor.
    const std::int32_t octave = form_.PatternEditor ? form_.PatternEditor->Entry.Octave : 3;
    // KeyToNote is passed as the mapping from a key to a semitone and an octave; the command's
    // result decides whether the key press is consumed.
    return commands_.InstrumentListKeyDown(
        vk, octave, [](std::uint8_t k, std::int32_t& semitone, std::int32_t& o) { return KeyToNote(k, semitone, o); });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace morvandelisk
