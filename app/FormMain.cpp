/*
 * Builds and runs the tracker's main window. SetupUi makes the menus, the buttons and the middle
 * and bottom pages, and ties each control to a handler. FormCreate then creates the song, the
 * editors, the channel panels, the monitoring views, the timer and the UI update thread in a fixed
 * order, and FormDestroy takes them down again. File and playback commands go to TSongCommands,
 * which calls back through the TMainView methods here. A background thread posts
 * UpdateUIFromSnapshot to the window's loop, which refreshes the play position, the notices, the
 * debug log and the OpenGL views.
 */
#include "app/FormMain.h"

#include "app/StartupTrace.h"

#include "app/resynthesis/gui/WaveImagePlayer.h"
#include "help/gui/FormHelp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "app/FormChannelSettings.h"
#include "app/MessageBoxes.h"
#include "app/NameFields.h"
#include "app/core/MainKeys.h"
#include "app/core/MainMenus.h"
#include "app/core/SongFiles.h"
#include "app/core/SongSettings.h"
#include "app/core/Transport.h"
#include "editors/widgets/CodeEditor.h"
#include "editors/widgets/PatternEditor.h"
#include "editors/widgets/PatternOrderEditor.h"
#include "engine/CodeData.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/FileUtils.h"
#include "engine/HostFunctions.h"
#include "views/OpenGLContext.h"
#include "views/widgets/GLViewWidget.h"

namespace morvandelisk {

// Set at the end of the constructor; the destructor clears it only while it still points to this
// window.
TFormMain* FormMain = nullptr;

namespace {

// Runs each TDialogs request as a modal box or file dialog over parent_, each in its own nested
// loop until the user answers.
class TQtDialogs final : public TDialogs {
 public:
  explicit TQtDialogs(QWidget* parent) : parent_(parent) {}
  bool Ask(const QString& text, TDefaultAnswer enterAnswers) override {
    auto box = NewMessageBox(parent_, QMessageBox::Question, QApplication::applicationName(), text,
                             QMessageBox::Yes | QMessageBox::No);
    // Qt would make Yes the default, the first accepting button.
    box->setDefaultButton(enterAnswers == TDefaultAnswer::Yes ? QMessageBox::Yes : QMessageBox::No);
    // Escape answers No, whichever button Enter presses.
    box->setEscapeButton(QMessageBox::No);
    return box->exec() == QMessageBox::Yes;
  }
  void Inform(const QString& text) override {
    // Inform, Error and Warn each run a modal box with a single OK button and return when it
    // closes.
    NewMessageBox(parent_, QMessageBox::Information, QApplication::applicationName(), text, QMessageBox::Ok)->exec();
  }
  void Error(const QString& text) override {
    NewMessageBox(parent_, QMessageBox::Critical, QApplication::applicationName(), text, QMessageBox::Ok)->exec();
  }
  void Warn(const QString& text) override {
    NewMessageBox(parent_, QMessageBox::Warning, QApplication::applicationName(), text, QMessageBox::Ok)->exec();
  }
  std::optional<QString> OpenFileName(const TFileDialogSpec& spec) override { return Run(spec, false); }
  std::optional<QString> SaveFileName(const TFileDialogSpec& spec) override { return Run(spec, true); }

 private:
  std::optional<QString> Run(const TFileDialogSpec& spec, bool save) {
    QFileDialog dialog(parent_);
    ConfigureFileDialog(dialog, spec, save);
    // Cancel, or an accept with nothing selected, gives nullopt; otherwise the first selected path
    // is returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
  }
  QWidget* parent_;
};

// The splitter between the middle and the bottom pages. Until the user
// drags its handle, the bottom pages get a fixed share of the height at
// every size: at 1920x1080 that shows every instrument control and both rows
// of channel panels, at 1280x800 the pattern editor keeps most of the
// height. (Qt keeps the shares of the first layout, which depend on the size
// the window had before it was maximized.)
class TMainSplitter final : public QSplitter {
 public:
  static constexpr int kBottomPercent = 40;

  TMainSplitter() : QSplitter(Qt::Vertical) {
    setObjectName(QStringLiteral("SplitterMain"));
    // The first move of the handle ends the fixed shares for the rest of the window's life.
    connect(this, &QSplitter::splitterMoved, this, [this] { dragged_ = true; });
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QSplitter::resizeEvent(event);
    // Nothing is set until both pages are in the splitter.
    if (dragged_ || count() != 2) return;
    const int height = std::max(0, this->height() - handleWidth());
    // E.g. 1000 pixels less a 5-pixel handle leaves 995: the bottom gets 398 and the middle 597.
    // max keeps a window shorter than the handle at 0 instead of a negative size.
    const int bottom = height * kBottomPercent / 100;
    setSizes({height - bottom, bottom});
  }

 private:
  bool dragged_ = false;
};

// One text per flag bit, item i of the flags list being bit i, in the order that ShowFlags and
// CheckListBoxFlagsClickCheck use.
const char* const kFlagTexts[kFlagItems] = {
    "ST2 vibrato (not supported in >= ST3.01)",
    "ST2 tempo (not supported in >= ST3.01)  ",
    "Amiga slides (not supported in >= ST3.01)",
    "Null volume optimizations (ignored by Morvandelisk)",
    "Amiga limits ",
    "Enable filter/sfx with SoundBlaster (not supported in >= ST3.01)",
    "ST3.00 volumeslides",
    "Stereo",
};

// Made without a parent; the widget whose layout takes it owns it from then on.
QSpinBox* SpinEdit(const QString& name, int minimum, int maximum, int value) {
  auto* spin = new QSpinBox;
  spin->setObjectName(name);
  spin->setRange(minimum, maximum);
  spin->setValue(value);
  return spin;
}

struct TFieldRange {
  int Min, Max;
};
// The ranges the fields offer while the song's value lies within them; ShowOwnValue widens them
// and NarrowToRange restores them.
constexpr TFieldRange kSpeedRange{1, 255}, kTempoRange{kTempoFieldMin, 255}, kMasterVolumeRange{16, 127},
    kGlobalVolumeRange{1, 128};

// A song may hold a header value outside what the field offers (tempo 20,
// speed 0): the field widens to show the song's own value rather than a
// clamped one that the song does not hold and that could not be entered.
void ShowOwnValue(QSpinBox* spin, TFieldRange range, int value) {
  // Speed 0 against 1..255 gives a field of 0..255 that holds 0; a value inside the range leaves
  // the range as it was.
  spin->setRange(std::min(range.Min, value), std::max(range.Max, value));
  spin->setValue(value);
}

// Once the user picked a value the field offers, it offers only those again.
void NarrowToRange(QSpinBox* spin, TFieldRange range) {
  const int value = spin->value();
  // A value still outside the range keeps the widened field, so stepping does not snap it. A speed
  // field of 0..255 standing at 0 stays wide, and one standing at 3 narrows to 1..255.
  if (value >= range.Min && value <= range.Max) spin->setRange(range.Min, range.Max);
}

QWidget* Page(const QString& name) {
  auto* page = new QWidget;
  page->setObjectName(name);
  return page;
}

}  // namespace

std::unique_ptr<TDialogs> CreateQtDialogs(QWidget* parent) { return std::make_unique<TQtDialogs>(parent); }

void ConfigureFileDialog(QFileDialog& dialog, const TFileDialogSpec& spec, bool save) {
  // Qt's own dialog: its filters match extensions in any case (SONG.S3M,
  // TUNE.MID), which a desktop's native dialog does not promise.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  // Clears only the case-sensitivity bit and keeps the rest of the dialog's filter.
  dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !spec.ConfirmOverwrite);
  dialog.setNameFilters(spec.Filters);
  // FilterIndex counts from 1; any index outside the list leaves the dialog's own choice of
  // filter.
  if (spec.FilterIndex >= 1 && spec.FilterIndex <= spec.Filters.size())
    dialog.selectNameFilter(spec.Filters[spec.FilterIndex - 1]);
  QString suffix = spec.DefaultExtension;
  // ".mvk" and "mvk" give the same default suffix, which Qt adds only to a typed name that has
  // none.
  if (suffix.startsWith('.')) suffix.remove(0, 1);
  dialog.setDefaultSuffix(suffix);
  if (!spec.FileName.isEmpty()) dialog.selectFile(spec.FileName);
  if (!spec.Title.isEmpty()) dialog.setWindowTitle(spec.Title);
}

TFormMain::TFormMain(const TFormMainOptions& options, QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("FormMain"));
  // Before any song: what the window may still take once one is open is
  // never its code's.
  KeepAddressSpaceForTheTracker(kWindowKeptAddressSpace);
  // A caller's TDialogs is used but not owned; otherwise the window owns Qt dialogs with itself as
  // parent. Everything below goes through dialogs_.
  if (options.Dialogs) {
    dialogs_ = options.Dialogs;
  } else {
    ownDialogs_ = CreateQtDialogs(this);
    dialogs_ = ownDialogs_.get();
  }
  State.SettingsFileName = options.SettingsFileName.empty() ? DefaultSettingsFileName() : options.SettingsFileName;
  startAfterShow_ = options.StartAfterShow;
  // TSongCommands gets this window twice: as the view it refreshes and as the MIDI import window.
  commands_ = std::make_unique<TSongCommands>(State, *dialogs_, static_cast<TMainView&>(*this),
                                              static_cast<TMidiImportWindow*>(this));
  SetupUi();
  TraceStartup("controls");
  FormCreate();
  TraceStartup("FormCreate");
  // The help window is created at start-up, after the main window.
  if (!startAfterShow_) FormHelp = new help::TFormHelp(this);
  TraceStartup("help window");
  // FormMain is set, and the key filter installed, only once everything above is built.
  FormMain = this;
  qApp->installEventFilter(this);
}

TFormMain::~TFormMain() {
  // The filter is removed first, so no key reaches a window that is being taken down.
  qApp->removeEventFilter(this);
  if (FormMain == this) FormMain = nullptr;
  FormDestroy();
}

// ---------------------------------------------------------------------------
// The controls

QPushButton* TFormMain::TopButton(QLayout* layout, const QString& text, void (TFormMain::*handler)()) {
  auto* button = new QPushButton(text);
  // The object name is the caption without spaces: "Play pattern" gives "ButtonPlaypattern".
  button->setObjectName(QStringLiteral("Button") + QString(text).remove(' '));
  // With NoFocus, a click on a button leaves the keyboard focus where it was, e.g. in the pattern
  // editor.
  button->setFocusPolicy(Qt::NoFocus);
  connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
  layout->addWidget(button);
  return button;
}

void TFormMain::SetupMenus() {
  // Menus and submenus are made as the table first names them.
  std::map<std::string, QMenu*> menus;
  auto menuOf = [&](const TMainMenuItem& item) {
    // Top menus are keyed by name, and submenus by menu name, a newline and submenu name, so two
    // menus can each have a submenu of the same name.
    QMenu*& top = menus[item.Menu];
    if (!top) top = menuBar()->addMenu(QString::fromUtf8(item.Menu));
    if (!item.Submenu) return top;
    QMenu*& sub = menus[std::string(item.Menu) + '\n' + item.Submenu];
    if (!sub) sub = top->addMenu(QString::fromUtf8(item.Submenu));
    return sub;
  };
  for (const TMainMenuItem& item : MainMenuItems()) {
    QMenu* menu = menuOf(item);
    if (item.Command == TMainMenuCommand::Separator) {
      menu->addSeparator();
      continue;
    }
    QString text = QString::fromUtf8(item.Caption);
    // The text after the tab shows as the shortcut column; no key is bound to the action here.
    if (item.Shortcut) text += QLatin1Char('\t') + QString::fromUtf8(item.Shortcut);
    QAction* action = menu->addAction(text);
    if (item.Command == TMainMenuCommand::DefaultSoundDevice) continue;
    connect(action, &QAction::triggered, this, [this, command = item.Command] { RunMenuCommand(command); });
  }
}

void TFormMain::RunMenuCommand(TMainMenuCommand command) {
  using C = TMainMenuCommand;
  switch (command) {
    case C::New: New1Click(); break;
    case C::Open: Open1Click(); break;
    case C::Save: Save1Click(); break;
    case C::SaveAs: Saveas1Click(); break;
    case C::NormalExport: Normalexport1Click(); break;
    case C::LoopExport: Loopexport1Click(); break;
    case C::ExportStripped: ExportasstrippedMVK1Click(); break;
    case C::ExportStrippedWithCode: ExportasstrippedMVKwithcodeobjectfile1Click(); break;
    case C::ExportPAS: ExportAsPASSourceCodeFile1Click(); break;
    case C::ExportCompactData: ExportAsCompactDataFile1Click(); break;
    case C::FindUnusedInstruments: FindUnusedInstrumentsClick(); break;
    case C::CalculateLength: CalculateLength1Click(); break;
    case C::CalculateCompressedSize: CalculateStrippedMVKCompressedSize1Click(); break;
    case C::Exit: Exit1Click(); break;
    case C::Play: Play1Click(); break;
    case C::PlayPattern: PlayPattern1Click(); break;
    case C::PlayAt: Playat1Click(); break;
    case C::Stop: Stop1Click(); break;
    case C::ResetSoundDevice: ResetSoundDevice1Click(); break;
    case C::Help: ShowHelp(); break;
    case C::Separator:
    case C::DefaultSoundDevice: break;
  }
}

void TFormMain::SetupUi() {
  SetupMenus();
  ConnectExportCommands();
  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(2, 2, 2, 2);
  auto* buttons = new QHBoxLayout;
  TopButton(buttons, QStringLiteral("New"), &TFormMain::New1Click);
  TopButton(buttons, QStringLiteral("Open"), &TFormMain::Open1Click);
  TopButton(buttons, QStringLiteral("Save"), &TFormMain::Save1Click);
  TopButton(buttons, QStringLiteral("Save as"), &TFormMain::Saveas1Click);
  TopButton(buttons, QStringLiteral("Play"), &TFormMain::Play1Click);
  TopButton(buttons, QStringLiteral("Play pattern"), &TFormMain::PlayPattern1Click);
  TopButton(buttons, QStringLiteral("Play at"), &TFormMain::Playat1Click);
  TopButton(buttons, QStringLiteral("Stop"), &TFormMain::Stop1Click);
  buttons->addStretch(1);
  TopButton(buttons, QStringLiteral("Exit"), &TFormMain::Exit1Click);
  // This row must stay item 0 of outer: CreateMonitorViews takes that item's layout and inserts
  // the peak meter two items from its end, before the stretch and Exit.
  outer->addLayout(buttons);

  auto* splitter = new TMainSplitter;
  outer->addWidget(splitter, 1);

  // Middle pages: patterns and the three code editors.
  PageControlMiddle = new QTabWidget;
  PageControlMiddle->setObjectName(QStringLiteral("PageControlMiddle"));
  TabSheetMiddlePatterns = Page(QStringLiteral("TabSheetMiddlePatterns"));
  TabSheetMiddleSharedCode = Page(QStringLiteral("TabSheetMiddleSharedCode"));
  TabSheetMiddleGlobalCode = Page(QStringLiteral("TabSheetMiddleGlobalCode"));
  TabSheetMiddleInstrumentSynthCode = Page(QStringLiteral("TabSheetMiddleInstrumentSynthCode"));
  PageControlMiddle->addTab(TabSheetMiddlePatterns, QStringLiteral("Patterns (F2)"));
  PageControlMiddle->addTab(TabSheetMiddleSharedCode, QStringLiteral("Shared code editor (Shift+F10)"));
  PageControlMiddle->addTab(TabSheetMiddleGlobalCode, QStringLiteral("Global code editor (F10)"));
  PageControlMiddle->addTab(TabSheetMiddleInstrumentSynthCode, QStringLiteral("Instrument synth code editor (F11)"));
  // These panels sit in their tab pages without a layout. ShowOwnFormatFeatures enables or
  // disables them, and FormKeyDown checks PanelInstrumentSynthCode's state before it gives the
  // synth code editor the focus.
  PanelGlobalCode = new QWidget(TabSheetMiddleGlobalCode);
  PanelGlobalCode->setObjectName(QStringLiteral("PanelGlobalCode"));
  PanelInstrumentSynthCode = new QWidget(TabSheetMiddleInstrumentSynthCode);
  PanelInstrumentSynthCode->setObjectName(QStringLiteral("PanelInstrumentSynthCode"));
  splitter->addWidget(PageControlMiddle);

  // The pattern panel: fields above the editor, the order list at its side.
  auto* patterns = new QVBoxLayout(TabSheetMiddlePatterns);
  auto* fields = new QHBoxLayout;
  MarkAllButton = new QPushButton(QStringLiteral("Mark all"));
  UnmarkAllButton = new QPushButton(QStringLiteral("Unmark all"));
  ClearButton = new QPushButton(QStringLiteral("Clear"));
  // Defaults before any song: minor highlight every 4 rows, major every 16, octave 3.
  // ShowSongFields replaces the two highlights with the song's values.
  RowHighlightMinorEdit = SpinEdit(QStringLiteral("RowHighlightMinorEdit"), 0, 63, 4);
  RowHighlightMajorEdit = SpinEdit(QStringLiteral("RowHighlightMajorEdit"), 0, 63, 16);
  OctaveEdit = SpinEdit(QStringLiteral("OctaveEdit"), 0, 8, 3);
  CheckBoxFollowSong = new QCheckBox(QStringLiteral("Follow song"));
  CheckBoxFollowSong->setObjectName(QStringLiteral("CheckBoxFollowSong"));
  // Starts at 16; LoadSettings then sets the saved size, clamped to
  // kPatternFontSizeMin..kPatternFontSizeMax.
  SpinEditPatternEditorFontSize =
      SpinEdit(QStringLiteral("SpinEditPatternEditorFontSize"), kPatternFontSizeMin, kPatternFontSizeMax, 16);
  fields->addWidget(MarkAllButton);
  fields->addWidget(UnmarkAllButton);
  fields->addWidget(ClearButton);
  fields->addWidget(new QLabel(QStringLiteral("Minor")));
  fields->addWidget(RowHighlightMinorEdit);
  fields->addWidget(new QLabel(QStringLiteral("Major")));
  fields->addWidget(RowHighlightMajorEdit);
  fields->addWidget(new QLabel(QStringLiteral("Octave")));
  fields->addWidget(OctaveEdit);
  fields->addWidget(CheckBoxFollowSong);
  fields->addWidget(new QLabel(QStringLiteral("Font size ")));
  fields->addWidget(SpinEditPatternEditorFontSize);
  fields->addStretch(1);
  patterns->addLayout(fields);
  auto* editorRow = new QHBoxLayout;
  PatternEditorPanel = new QWidget;
  PatternEditorPanel->setObjectName(QStringLiteral("PatternEditorPanel"));
  auto* editorGrid = new QGridLayout(PatternEditorPanel);
  editorGrid->setContentsMargins(0, 0, 0, 0);
  editorGrid->setSpacing(0);
  RowScrollBar = new QScrollBar(Qt::Vertical);
  RowScrollBar->setObjectName(QStringLiteral("RowScrollBar"));
  ChannelScrollBar = new QScrollBar(Qt::Horizontal);
  ChannelScrollBar->setObjectName(QStringLiteral("ChannelScrollBar"));
  editorGrid->addWidget(RowScrollBar, 0, 1);
  editorGrid->addWidget(ChannelScrollBar, 1, 0);
  PatternOrderPanel = new QWidget;
  PatternOrderPanel->setObjectName(QStringLiteral("PatternOrderPanel"));
  // Fixed at 90 pixels, so the pattern editor panel with its stretch of 1 takes the rest of the
  // width.
  PatternOrderPanel->setFixedWidth(90);
  new QVBoxLayout(PatternOrderPanel);
  PatternOrderPanel->layout()->setContentsMargins(0, 0, 0, 0);
  editorRow->addWidget(PatternEditorPanel, 1);
  editorRow->addWidget(PatternOrderPanel);
  patterns->addLayout(editorRow, 1);

  // Bottom pages.
  PageControlBottom = new QTabWidget;
  PageControlBottom->setObjectName(QStringLiteral("PageControlBottom"));
  TabSheetBottomGlobalSettings = Page(QStringLiteral("TabSheetBottomGlobalSettings"));
  TabSheetBottomInstruments = Page(QStringLiteral("TabSheetBottomInstruments"));
  TabSheetBottomChannels = Page(QStringLiteral("TabSheetBottomChannels"));
  TabSheetBottomConfiguration = Page(QStringLiteral("TabSheetBottomConfiguration"));
  // Tabs appear in the order added; FormKeyDown, the currentChanged handler and
  // RefreshMonitorViews find pages by pointer, not by index.
  TabSheetTopChannelOscilloscopes = Page(QStringLiteral("TabSheetTopChannelOscilloscopes"));
  sTabSheetTopMasterOscilloscope = Page(QStringLiteral("sTabSheetTopMasterOscilloscope"));
  sTabSheetTopMasterSpectrumAnalyzer = Page(QStringLiteral("sTabSheetTopMasterSpectrumAnalyzer"));
  sTabSheetTopMasterSignalAnalyzer = Page(QStringLiteral("sTabSheetTopMasterSignalAnalyzer"));
  sTabSheetTopMasterSpectrogram = Page(QStringLiteral("sTabSheetTopMasterSpectrogram"));
  sTabSheetTopMasterDebugLog = Page(QStringLiteral("sTabSheetTopMasterDebugLog"));
  PageControlBottom->addTab(TabSheetBottomGlobalSettings, QStringLiteral("Global settings (F12)"));
  PageControlBottom->addTab(TabSheetBottomInstruments, QStringLiteral("Instruments (F4)"));
  PageControlBottom->addTab(TabSheetBottomChannels, QStringLiteral("Channels (Ctrl+F11)"));
  PageControlBottom->addTab(TabSheetBottomConfiguration, QStringLiteral("Configuration (Ctrl+F12)"));
  PageControlBottom->addTab(TabSheetTopChannelOscilloscopes, QStringLiteral("Channel oscilloscopes (Shift+F1)"));
  PageControlBottom->addTab(sTabSheetTopMasterOscilloscope, QStringLiteral("Master oscilloscope (Shift+F2)"));
  PageControlBottom->addTab(sTabSheetTopMasterSpectrumAnalyzer, QStringLiteral("Master spectrum analyzer (Shift+F3)"));
  PageControlBottom->addTab(sTabSheetTopMasterSignalAnalyzer, QStringLiteral("Master signal analyzer (Shift+F4)"));
  PageControlBottom->addTab(sTabSheetTopMasterSpectrogram, QStringLiteral("Master spectrogram (Shift+F5)"));
  PageControlBottom->addTab(sTabSheetTopMasterDebugLog, QStringLiteral("Debug log (Shift+F12)"));
  splitter->addWidget(PageControlBottom);
  // Equal stretch only in name: TMainSplitter::resizeEvent sets the shares actually used until the
  // handle is dragged.
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 1);

  // Global settings.
  auto* global = new QGridLayout(TabSheetBottomGlobalSettings);
  EditTrackName = new QLineEdit;
  EditTrackName->setObjectName(QStringLiteral("EditTrackName"));
  // The lambda gives the title as the song holds it, in the song's own format, or an empty text
  // when there is no song.
  LimitNameField(*EditTrackName, kSongTitleTypedLength,
                 [this] { return Song() ? SongTitleText(Song()->Header, Song()->OwnFormat != 0) : QString(); });
  // Room for a whole title of wide letters, a loaded one filling all its bytes.
  EditTrackName->setMinimumWidth(
      EditTrackName->fontMetrics().horizontalAdvance(QString(int(sizeof(TSongHeader::Title)), QLatin1Char('M'))) + 12);
  // Defaults before any song: speed 6, tempo 125, master volume 48, global volume 128.
  // ShowSongFields replaces them with the song's values.
  SpinEditInitialSpeed = SpinEdit(QStringLiteral("SpinEditInitialSpeed"), kSpeedRange.Min, kSpeedRange.Max, 6);
  SpinEditInitialTempo = SpinEdit(QStringLiteral("SpinEditInitialTempo"), kTempoRange.Min, kTempoRange.Max, 125);
  SpinEditMasterVolume =
      SpinEdit(QStringLiteral("SpinEditMasterVolume"), kMasterVolumeRange.Min, kMasterVolumeRange.Max, 48);
  SpinEditGlobalVolume =
      SpinEdit(QStringLiteral("SpinEditGlobalVolume"), kGlobalVolumeRange.Min, kGlobalVolumeRange.Max, 128);
  global->addWidget(new QLabel(QStringLiteral("Name")), 0, 0);
  global->addWidget(EditTrackName, 0, 1);
  global->addWidget(new QLabel(QStringLiteral("Initial speed")), 1, 0);
  global->addWidget(SpinEditInitialSpeed, 1, 1);
  global->addWidget(new QLabel(QStringLiteral("Initial tempo")), 2, 0);
  global->addWidget(SpinEditInitialTempo, 2, 1);
  global->addWidget(new QLabel(QStringLiteral("Master volume")), 3, 0);
  global->addWidget(SpinEditMasterVolume, 3, 1);
  global->addWidget(new QLabel(QStringLiteral("Global volume")), 4, 0);
  global->addWidget(SpinEditGlobalVolume, 4, 1);
  CheckListBoxFlags = new QListWidget;
  CheckListBoxFlags->setObjectName(QStringLiteral("CheckListBoxFlags"));
  for (const char* text : kFlagTexts) {
    auto* item = new QListWidgetItem(QString::fromUtf8(text), CheckListBoxFlags);
    // Without ItemIsSelectable the items can be checked but never selected.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  // Spans six rows of column 2, whose stretch of 1 gives it the spare width.
  global->addWidget(CheckListBoxFlags, 0, 2, 6, 1);
  RadioGroupFormat = new QGroupBox(QStringLiteral("Format"));
  RadioGroupFormat->setObjectName(QStringLiteral("RadioGroupFormat"));
  RadioGroupFormatButtons = new QButtonGroup(RadioGroupFormat);
  auto* formatLayout = new QVBoxLayout(RadioGroupFormat);
  auto* s3m = new QRadioButton(QStringLiteral("Scream Tracker 3 (.S3M)"));
  auto* mvk = new QRadioButton(QStringLiteral("Morvandelisk (.MVK)"));
  // Button ids 0 and 1 are the format index: ShowFormat checks button(index), and
  // RadioGroupFormatClick passes checkedId to ChangeFormat.
  RadioGroupFormatButtons->addButton(s3m, 0);
  RadioGroupFormatButtons->addButton(mvk, 1);
  formatLayout->addWidget(s3m);
  formatLayout->addWidget(mvk);
  global->addWidget(RadioGroupFormat, 0, 3, 3, 1);
  global->setColumnStretch(2, 1);

  // Instruments: the list; the panel and the wave editor join later.
  auto* instruments = new QHBoxLayout(TabSheetBottomInstruments);
  InstrumentListBox = new QListWidget;
  InstrumentListBox->setObjectName(QStringLiteral("InstrumentListBox"));
  // Wide enough for the two-digit numbers that FillInstrumentList writes.
  InstrumentListBox->setFixedWidth(60);
  auto* instrumentPanel = new QVBoxLayout;
  PanelInstrumentWaveEditorMain = new QWidget;
  PanelInstrumentWaveEditorMain->setObjectName(QStringLiteral("PanelInstrumentWaveEditorMain"));
  ScrollBarSample = new QScrollBar(Qt::Horizontal);
  ScrollBarSample->setObjectName(QStringLiteral("ScrollBarSample"));
  PanelSamplePos = new QLabel;
  PanelSamplePos->setObjectName(QStringLiteral("PanelSamplePos"));
  ButtonCreateCodeInstrument = new QPushButton(QStringLiteral("New code instrument"));
  ButtonCreateCodeInstrument->setObjectName(QStringLiteral("ButtonCreateCodeInstrument"));
  ButtonCreateCodeSample = new QPushButton(QStringLiteral("New code-generated sample"));
  ButtonCreateCodeSample->setObjectName(QStringLiteral("ButtonCreateCodeSample"));
  instrumentPanel->addWidget(PanelInstrumentWaveEditorMain, 1);
  instrumentPanel->addWidget(ScrollBarSample);
  instrumentPanel->addWidget(PanelSamplePos);
  auto* codeButtons = new QHBoxLayout;
  codeButtons->addWidget(ButtonCreateCodeInstrument);
  codeButtons->addWidget(ButtonCreateCodeSample);
  codeButtons->addStretch(1);
  instrumentPanel->addLayout(codeButtons);
  instruments->addWidget(InstrumentListBox);
  instruments->addLayout(instrumentPanel, 1);

  // Channels.
  auto* channels = new QVBoxLayout(TabSheetBottomChannels);
  channels->setContentsMargins(0, 0, 0, 0);
  ScrollBoxBottomChannels = new QScrollArea;
  ScrollBoxBottomChannels->setFrameShape(QFrame::NoFrame);
  ScrollBoxBottomChannels->setObjectName(QStringLiteral("ScrollBoxBottomChannels"));
  ScrollBoxBottomChannels->setWidget(new QWidget);
  // StrongFocus lets FormKeyDown give the scroll box the focus when it shows the channels page.
  ScrollBoxBottomChannels->setFocusPolicy(Qt::StrongFocus);
  channels->addWidget(ScrollBoxBottomChannels);

  // Configuration.
  auto* configuration = new QVBoxLayout(TabSheetBottomConfiguration);
  KeyboardRadioGroup = new QGroupBox(QStringLiteral("Keyboard type"));
  KeyboardRadioGroup->setObjectName(QStringLiteral("KeyboardRadioGroup"));
  KeyboardRadioGroupButtons = new QButtonGroup(KeyboardRadioGroup);
  auto* keyboardLayout = new QVBoxLayout(KeyboardRadioGroup);
  const char* const layouts[] = {"QWERTY", "QWERTZ", "AZERTY"};
  // Ids 0..2 are the keyboard type kept in the settings. No button starts checked, so checkedId is
  // -1 until the settings or the user pick one.
  for (int i = 0; i < 3; ++i) {
    auto* button = new QRadioButton(QString::fromUtf8(layouts[i]));
    KeyboardRadioGroupButtons->addButton(button, i);
    keyboardLayout->addWidget(button);
  }
  configuration->addWidget(KeyboardRadioGroup);
  configuration->addStretch(1);

  setCentralWidget(central);
  // The permanent label sits at the right, where the messages of RefreshPlayTime do not cover it.
  setStatusBar(new QStatusBar);
  statusBar()->setObjectName(QStringLiteral("StatusBar"));
  PatternShownLabel = new QLabel;
  PatternShownLabel->setObjectName(QStringLiteral("PatternShownLabel"));
  statusBar()->addPermanentWidget(PatternShownLabel);
  StartTimer = new QTimer(this);
  // Started by PlaceWindow; it fires once, 100 ms later, and StartTimerTimer maximizes the window.
  StartTimer->setInterval(100);
  StartTimer->setSingleShot(true);
  connect(StartTimer, &QTimer::timeout, this, [this] { StartTimerTimer(); });

  // Handlers fire on programmatic changes too; each compares with the song.
  connect(MarkAllButton, &QPushButton::clicked, this, [this] { MarkAllButtonClick(); });
  connect(UnmarkAllButton, &QPushButton::clicked, this, [this] { UnmarkAllButtonClick(); });
  connect(ClearButton, &QPushButton::clicked, this, [this] { ClearButtonClick(); });
  // The octave goes only to the editor's note entry, never into the song.
  connect(OctaveEdit, &QSpinBox::valueChanged, this, [this] { OctaveEditChange(); });
  connect(RowHighlightMinorEdit, &QSpinBox::valueChanged, this, [this] { RowHighlightMinorEditChange(); });
  connect(RowHighlightMajorEdit, &QSpinBox::valueChanged, this, [this] { RowHighlightMajorEditChange(); });
  connect(CheckBoxFollowSong, &QCheckBox::toggled, this, [this] { CheckBoxFollowSongClick(); });
  connect(SpinEditPatternEditorFontSize, &QSpinBox::valueChanged, this,
          [this] { SpinEditPatternEditorFontSizeChange(); });
  connect(RowScrollBar, &QScrollBar::valueChanged, this, [this] { RowScrollBarChange(); });
  connect(ChannelScrollBar, &QScrollBar::valueChanged, this, [this] { ChannelScrollBarChange(); });
  // After a drag of either scroll bar the keyboard returns to the pattern editor.
  connect(RowScrollBar, &QScrollBar::sliderReleased, this, [this] {
    if (PatternEditor) PatternEditor->setFocus();
  });
  connect(ChannelScrollBar, &QScrollBar::sliderReleased, this, [this] {
    if (PatternEditor) PatternEditor->setFocus();
  });
  connect(KeyboardRadioGroupButtons, &QButtonGroup::idClicked, this, [this] { KeyboardRadioGroupClick(); });
  connect(RadioGroupFormatButtons, &QButtonGroup::idClicked, this, [this] { RadioGroupFormatClick(); });
  connect(EditTrackName, &QLineEdit::textChanged, this, [this] { EditTrackNameChange(); });
  connect(SpinEditInitialSpeed, &QSpinBox::valueChanged, this, [this] { SpinEditInitialSpeedChange(); });
  connect(SpinEditInitialTempo, &QSpinBox::valueChanged, this, [this] { SpinEditInitialTempoChange(); });
  connect(SpinEditMasterVolume, &QSpinBox::valueChanged, this, [this] { SpinEditMasterVolumeChange(); });
  connect(SpinEditGlobalVolume, &QSpinBox::valueChanged, this, [this] { SpinEditGlobalVolumeChange(); });
  connect(CheckListBoxFlags, &QListWidget::itemChanged, this, [this] { CheckListBoxFlagsClickCheck(); });
  // The channels page is laid out again each time it is chosen. RefreshMonitorViews sets the same
  // polling flag on every refresh and clears it once the shown views have settled.
  connect(PageControlBottom, &QTabWidget::currentChanged, this, [this](int index) {
    QWidget* page = PageControlBottom->widget(index);
    if (page == TabSheetBottomChannels) TabSheetBottomChannelsShow();
    // The UI update thread polls faster while a visualizer page shows.
    if (UIUpdateThread)
      UIUpdateThread->VisualizerPageShown =
          page == TabSheetTopChannelOscilloscopes || page == sTabSheetTopMasterOscilloscope ||
          page == sTabSheetTopMasterSpectrumAnalyzer || page == sTabSheetTopMasterSignalAnalyzer ||
          page == sTabSheetTopMasterSpectrogram;
  });
}

// ---------------------------------------------------------------------------
// Creating the window

void TFormMain::FormCreate() {
  // The order matters because later steps use what earlier ones made. SetupUi's button row must
  // exist before the monitoring views join it. The song must exist before the channel panels and
  // the UI update thread that are given it. The pattern editor must exist before LoadSettings sets
  // its font size, and the thread starts only after the settings are read.
  AcceptDroppedFiles();
  SetNumberFormat();
  InitCodeSearchState();
  CreateDebugLogPage();
  ResetMonitoring();
  ClearScopeAndSpectrogram();
  ResetVisualizerStates();
  TraceStartup("  monitoring views");
  CreateAnalysisFFT();
  BuildTheAnalysisWindow();
  CreateHighlighter();
  SetVersionCaption();
  CreateResynthesisWindows();
  TraceStartup("  FFT, highlighter, resynthesis windows");
  EmptySampleClipboard();
  CreateEngineLock();
  ClearFileName();
  CreateSongReplaceLock();
  FillInstrumentList();
  CreateSong();
  TraceStartup("  song");
  CreatePatternEditor();
  CreateOrderEditor();
  ResetMonitoringAgain();
  CreateWaveEditor();
  SetScrollBarRanges();
  TraceStartup("  editors");
  CreateChannelPanels();
  TraceStartup("  channel panels");
  CreateHighResolutionTimer();
  CreateUIUpdateThread();
  ReadSettingsFile();
  // With StartAfterShow the sound starts in FinishStartAfterShow, after the window has first
  // shown.
  if (!startAfterShow_) StartAudio();
  TraceStartup("  settings, sound output");
  StoreKeyboardLayout();
  StartUIUpdateThread();
  PlaceWindow();
}

void TFormMain::AcceptDroppedFiles() {
  // FirstShow lets FormShow clear the modified mark and post the delayed start-up once, on the
  // first show only.
  State.FirstShow = true;
  setAcceptDrops(true);
}

void TFormMain::SetNumberFormat() {
  // Numbers are written and read in the C locale whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
  QLocale::setDefault(QLocale::c());
}

void TFormMain::CreateDebugLogPage() {
  // The spectrum limits of this step join with the visualizers; the debug
  // log page is built here.
  auto* layout = new QVBoxLayout(sTabSheetTopMasterDebugLog);
  sMemoDebugLog = new QPlainTextEdit;
  sMemoDebugLog->setObjectName(QStringLiteral("sMemoDebugLog"));
  sMemoDebugLog->setReadOnly(true);
  // Once the log holds kDebugLogMaxLines blocks, the oldest lines are dropped.
  sMemoDebugLog->setMaximumBlockCount(kDebugLogMaxLines);
  layout->addWidget(sMemoDebugLog);
}

void TFormMain::ResetMonitoring() {
  ResetMonitorFields(*State.Monitor);
  // The meter starts showing peaks, in decibels.
  State.MeterShowsRMS = kFalse;
  State.MeterShowsdB = kTrue;
}

void TFormMain::ClearScopeAndSpectrogram() { ClearMonitorRings(); }
void TFormMain::ResetVisualizerStates() { CreateMonitorViews(); }
void TFormMain::CreateAnalysisFFT() { AnalysisFFT = std::make_unique<TYelkFFT>(kSnapshotFrames); }

void TFormMain::BuildTheAnalysisWindow() { BuildAnalysisWindow(); }

void TFormMain::SetVersionCaption() { SetCaption(StartupCaption()); }

void TFormMain::EmptySampleClipboard() {
  State.SampleClipboard.clear();
  // Instruments count from 1; instrument 1 is row 0 of the instrument list.
  State.CurrentInstrument = 1;
}

void TFormMain::CreateEngineLock() {}  // a member of State

void TFormMain::ClearFileName() {
  State.FileName.clear();
  State.HasFileName = false;
}

void TFormMain::CreateSongReplaceLock() {}  // a member of State

void TFormMain::FillInstrumentList() {
  // Updates are off while the list is refilled, so it repaints once at the end.
  InstrumentListBox->setUpdatesEnabled(false);
  InstrumentListBox->clear();
  // Row r shows instrument r+1 as two digits: 01, 02, and so on.
  for (int i = 1; i <= kInstrumentCount; ++i) InstrumentListBox->addItem(QString::asprintf("%02d", i));
  InstrumentListBox->setUpdatesEnabled(true);
}

void TFormMain::CreateSong() {
  State.Song = NewSongRecord();
  // A new song at 44100 Hz, the rate that RefreshPlayTime divides by.
  SongInit(Song(), 44100);
  PlaybackReset(Song());
  State.Refresh = TRefreshMemory{};
  Song()->Modified = kFalse;
}

void TFormMain::ResetMonitoringAgain() {
  ResetMonitorFields(*State.Monitor);
  ClearMonitorRings();
  State.OrderClipboardFilled = false;
}

void TFormMain::CreateWaveEditor() { CreateInstrumentPanel(); }  // with the instruments page

void TFormMain::SetScrollBarRanges() {
  // 64 rows, 0..63, and 18 possible first channels, 0..17.
  RowScrollBar->setRange(0, 63);
  ChannelScrollBar->setRange(0, 17);
}

void TFormMain::CreateChannelPanels() {
  QWidget* box = ScrollBoxBottomChannels->widget();
  // One panel per song channel, each tied to the current song and to channel i; FreeSong later
  // cuts their Song pointers.
  for (int i = 0; i < kSongChannels; ++i) {
    auto* panel = new TFormChannelSettings(box);
    panel->setObjectName(QStringLiteral("Channel %1").arg(i));
    panel->Song = Song();
    panel->EngineLock = &State.EngineLock;
    panel->ChannelIndex = i;
    panel->OnChannelEnabledChanged = [this] {
      if (PatternEditor) PatternEditor->Repaint();
    };
    panel->setWindowTitle(QStringLiteral("Channel %1").arg(i));
    // Captions count channels from 1, while object names and ChannelIndex count from 0.
    panel->GroupBoxMaster->setTitle(QStringLiteral("Channel %1").arg(i + 1));
    panel->show();
    ChannelPanels[std::size_t(i)] = panel;
  }
  // One width for all, as narrow as the widest mapping name and caption
  // allow: the design's 128 pixels put only fifteen panels on a 1920-pixel
  // screen.
  int width = 0;
  // Measured only after every panel is built, so the widest one sets the width of all.
  for (auto* panel : ChannelPanels) width = std::max(width, panel->sizeHint().width());
  for (auto* panel : ChannelPanels) panel->setFixedWidth(width);
  // Lays the panels out in rows of sixteen at their new width.
  TabSheetBottomChannelsShow();
}

void TFormMain::CreateHighResolutionTimer() { MonitorTimer = std::make_unique<TXelmoHighResolutionTimer>(); }

void TFormMain::CreateUIUpdateThread() {
  // The thread only queues the refresh: it never waits for the main thread,
  // which waits for it at shut-down.
  UIUpdateThread = std::make_unique<TUIUpdateThread>(true, Song(), [this] {
    QMetaObject::invokeMethod(
        this, [this] { UpdateUIFromSnapshot(); }, Qt::QueuedConnection);
  });
}

void TFormMain::ReadSettingsFile() { LoadSettings(); }

void TFormMain::StartAudio() {
  // The audio side gets the same lock that the controls take before they change the song;
  // StopAudio takes it away again.
  SetAudioEngineLock(&State.EngineLock);
  StartAudioOutput(Song());
}

// -1 while no keyboard button is checked.
void TFormMain::StoreKeyboardLayout() { KeyboardLayout = KeyboardRadioGroupButtons->checkedId(); }

void TFormMain::StartUIUpdateThread() { UIUpdateThread->Start(); }

void TFormMain::PlaceWindow() {
  // Starts at the top-left corner; StartTimer maximizes the window 100 ms later.
  move(0, 0);
  PageControlBottom->setCurrentWidget(TabSheetBottomGlobalSettings);
  // Start-up ends with the song unmodified, whatever the steps above stored.
  Song()->Modified = kFalse;
  StartTimer->start();
}

// ---------------------------------------------------------------------------
// Destroying the window

void TFormMain::FormDestroy() {
  // Reached from the destructor. destroyed_ makes it run once and makes every handler that checks
  // the flag do nothing from here on.
  if (destroyed_) return;
  destroyed_ = true;
  // Saved first, while the pattern editor that SaveSettings reads still exists.
  SaveSettings();
  DetachHighlighter();
  // The thread and the audio were both given the song, so both stop before FreeSong frees it.
  StopUIUpdateThread();
  StopAudio();
  FreeHighResolutionTimer();
  FreeEditors();
  FreeSong();
  FreeLocks();
  FreeSampleClipboard();
  FreeResynthesisWindowsAndHighlighter();
  FreeVisualizers();
  FreeAnalysisFFT();
}

void TFormMain::StopUIUpdateThread() {
  if (!UIUpdateThread) return;
  // Terminate asks the thread to end, WaitFor blocks until it has, and only then is the object
  // freed.
  UIUpdateThread->Terminate();
  UIUpdateThread->WaitFor();
  UIUpdateThread.reset();
}

void TFormMain::StopAudio() {
  StopAudioOutput();
  SetAudioEngineLock(nullptr);
}

void TFormMain::FreeHighResolutionTimer() { MonitorTimer.reset(); }

void TFormMain::FreeEditors() {
  // The pointers are nulled, so the handlers that check PatternEditor do nothing from then on.
  delete OrderEditor;
  OrderEditor = nullptr;
  delete PatternEditor;
  PatternEditor = nullptr;
}

void TFormMain::FreeSong() {
  for (auto* panel : ChannelPanels)
    if (panel) panel->Song = nullptr;
  SongDone(Song());
  State.Song.reset();
}

void TFormMain::FreeLocks() {}  // members of State

void TFormMain::FreeSampleClipboard() {
  State.SampleClipboard.clear();
  // shrink_to_fit hands the memory back instead of only emptying the vector.
  State.SampleClipboard.shrink_to_fit();
}

void TFormMain::FreeResynthesisWindowsAndHighlighter() {}
void TFormMain::FreeVisualizers() { FreeMonitorViews(); }
void TFormMain::FreeAnalysisFFT() { AnalysisFFT.reset(); }

// ---------------------------------------------------------------------------
// Show, close, settings

void TFormMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only shows that the program asks for refresh the controls; a spontaneous show from the window
  // system, such as restoring from minimized, does not.
  if (!event->spontaneous()) FormShow();
}

void TFormMain::FormShow() {
  // Every show of this kind selects instrument 1 again.
  if (InstrumentListBox->count() > 0) InstrumentListBox->setCurrentRow(0);
  RefreshSongControls();
  if (State.FirstShow) {
    State.FirstShow = false;
    // The first show ends with the song unmodified, whatever setting the controls above stored.
    Song()->Modified = kFalse;
    // Posted with a delay of 0, so it runs from the loop after the show has returned.
    if (startAfterShow_) QTimer::singleShot(0, this, [this] { FinishStartAfterShow(); });
  }
}

void TFormMain::FinishStartAfterShow() {
  // Runs once: startAfterShow_ is cleared before the work, and nothing runs while the window is
  // being destroyed.
  if (!startAfterShow_ || destroyed_) return;
  startAfterShow_ = false;
  StartAudio();
  TraceStartup("sound output started after the show");
  if (!FormHelp) FormHelp = new help::TFormHelp(this);
  TraceStartup("help window made after the show");
  // While the pattern view has not painted yet, the warm-up waits for that first frame; otherwise
  // it starts at view 0 from the loop.
  if (PatternEditor && PatternEditor->GLView && PatternEditor->GLView->PaintCount == 0)
    warmUpAfterFirstFrame_ = true;  // the pattern view's first frame comes first
  else
    QTimer::singleShot(0, this, [this] { WarmUpHiddenViews(0); });
}

void TFormMain::WarmUpHiddenViews(int next) {
  // A view's first paint compiles its program, which holds the window up for
  // a good part of a second under a software renderer and leaves the
  // driver's memory larger for good: done here, while the window waits for
  // the user, a page shows at once the first time too and the memory stays
  // flat across the pages.
  for (; next < kMonitorViewCount && MonitorViews && !destroyed_; ++next) {
    TGLViewWidget* w = OpenGLControls[std::size_t(next)];
    const TVisualizerView& v = MonitorViews->Views[std::size_t(next)];
    if (!w || w->isVisible() || v.VisualizerState != 0 || !w->MakeOwnContextCurrent()) continue;
    try {
      WarmUpProgram(w->EntryPoints(), v.Kind, v.BufferWidth, v.BufferHeight);
    } catch (const std::exception&) {
      // The view's first paint finds the same failure and says so.
    }
    TraceStartup("program of a hidden view made");
    QTimer::singleShot(0, this, [this, next] { WarmUpHiddenViews(next + 1); });
    return;
  }
}

void TFormMain::StartTimerTimer() {
  StartTimer->stop();
  // Adds maximized to the present state flags instead of replacing them.
  setWindowState(windowState() | Qt::WindowMaximized);
}

bool TFormMain::FormCloseQuery() { return commands_->CloseQuery(); }

void TFormMain::closeEvent(QCloseEvent* event) {
  // The window closes only when CloseQuery returns true; otherwise the close event is ignored and
  // the window stays open.
  if (FormCloseQuery())
    event->accept();
  else
    event->ignore();
}

TMainSettings TFormMain::CurrentSettings() const {
  // Starts from the code editor font settings and adds the keyboard type and the pattern font
  // size. The size comes from the editor once it exists and from the spin box before that.
  TMainSettings s = CodeEditorFont;
  s.KeyboardType = KeyboardRadioGroupButtons->checkedId();
  s.PatternFontSize = PatternEditor ? PatternEditor->Text.FontSize : SpinEditPatternEditorFontSize->value();
  return s;
}

void TFormMain::LoadSettings() {
  const TIniFile ini = LoadIniFile(State.SettingsFileName);
  const TMainSettings s = ReadMainSettings(ini, CurrentSettings());
  // A keyboard type below 0 unchecks whatever button is checked. An exclusive group will not
  // uncheck its checked button, so exclusivity is turned off for that one step.
  if (s.KeyboardType >= 0) {
    KeyboardRadioGroupButtons->button(s.KeyboardType)->setChecked(true);
  } else if (QAbstractButton* checked = KeyboardRadioGroupButtons->checkedButton()) {
    KeyboardRadioGroupButtons->setExclusive(false);
    checked->setChecked(false);
    KeyboardRadioGroupButtons->setExclusive(true);
  }
  CodeEditorFont = s;
  ApplyCodeEditorFont();
  PatternEditor->Text.FontSize = s.PatternFontSize;
  // The spin edit clamps to 6..512; its handler then gives the editor the
  // clamped size and writes it back.
  SpinEditPatternEditorFontSize->setValue(s.PatternFontSize);
  if (PatternEditor->Text.FontSize != SpinEditPatternEditorFontSize->value()) SpinEditPatternEditorFontSizeChange();
}

void TFormMain::SaveSettings() {
  // Writes nothing while there is no pattern editor, i.e. before CreatePatternEditor and after
  // FreeEditors.
  if (!PatternEditor) return;
  // The file is read first, so its other contents are written back together with the main
  // settings.
  TIniFile ini = LoadIniFile(State.SettingsFileName);
  WriteMainSettings(ini, CurrentSettings());
  std::string error;
  if (SaveIniFile(State.SettingsFileName, ini, &error)) {
    settingsError_.clear();
    return;
  }
  // Each failure is told once: the same error again, or a failure without a text, shows nothing. A
  // success clears the memory, so the next failure is told again.
  if (error.empty() || error == settingsError_) return;
  settingsError_ = error;
  // While the window is torn down no box can be shown; the reason still
  // reaches whoever started the tracker.
  if (destroyed_)
    std::fprintf(stderr, "%s\n", error.c_str());
  else
    dialogs_->Error(QString::fromStdString(error));
}

// ---------------------------------------------------------------------------
// Keys

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  // Installed on the whole application, so it sees the key events of every widget; they are
  // narrowed here to widgets of this window.
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
    return QMainWindow::eventFilter(watched, event);
  auto* widget = qobject_cast<QWidget*>(watched);
  // Keys of other top-level windows, and every key once tear-down has begun, are left alone.
  if (!widget || widget->window() != this || destroyed_) return QMainWindow::eventFilter(watched, event);
  auto* keyEvent = static_cast<QKeyEvent*>(event);
  const TKeyStroke key = TranslateKeyEvent(*keyEvent);
  // Keys with no main-window action pass on to the widget.
  if (MainKeyAction(key) == TMainKeyAction::None) return QMainWindow::eventFilter(watched, event);
  if (event->type() == QEvent::ShortcutOverride) {
    // Claimed here so no shortcut of a control fires for it too.
    event->accept();
    return true;
  }
  // FormKeyDown returns true for any action, which keeps the key from the focused widget.
  return FormKeyDown(key);
}

void TFormMain::ShowHelp() {
  // Asked for before the start-up made it.
  if (!FormHelp && !destroyed_) FormHelp = new help::TFormHelp(this);
  if (!FormHelp) return;
  // Centred on the main window when it opens from hidden; a help window that already shows keeps
  // its place.
  if (!FormHelp->isVisible()) FormHelp->move(geometry().center() - FormHelp->rect().center());
  FormHelp->show();
  FormHelp->raise();
  FormHelp->activateWindow();
}

void TFormMain::ShowPage(QTabWidget* pages, QWidget* page, QWidget* focus) {
  pages->setCurrentWidget(page);
  // A null focus leaves the keyboard focus where it was.
  if (focus) focus->setFocus();
}

bool TFormMain::FormKeyDown(const TKeyStroke& key) {
  using A = TMainKeyAction;
  const A action = MainKeyAction(key);
  switch (action) {
    case A::None: return false;
    case A::Help: ShowHelp(); break;
    case A::ShowChannelOscilloscopes: ShowPage(PageControlBottom, TabSheetTopChannelOscilloscopes, nullptr); break;
    case A::KeyMenu:
      // Makes the first menu of the bar active, which opens it.
      if (!menuBar()->actions().isEmpty()) menuBar()->setActiveAction(menuBar()->actions().first());
      break;
    case A::ShowPatterns: ShowPage(PageControlMiddle, TabSheetMiddlePatterns, PatternEditor); break;
    case A::ShowMasterOscilloscope: ShowPage(PageControlBottom, sTabSheetTopMasterOscilloscope, nullptr); break;
    case A::ShowPatternsOrderList: ShowPage(PageControlMiddle, TabSheetMiddlePatterns, OrderEditor); break;
    case A::ShowMasterSpectrumAnalyzer: ShowPage(PageControlBottom, sTabSheetTopMasterSpectrumAnalyzer, nullptr); break;
    case A::ShowInstruments: ShowPage(PageControlBottom, TabSheetBottomInstruments, InstrumentListBox); break;
    case A::ShowMasterSignalAnalyzer: ShowPage(PageControlBottom, sTabSheetTopMasterSignalAnalyzer, nullptr); break;
    case A::Exit: Exit1Click(); break;
    case A::Play: Play1Click(); break;
    case A::ShowMasterSpectrogram: ShowPage(PageControlBottom, sTabSheetTopMasterSpectrogram, nullptr); break;
    case A::PlayPattern: PlayPattern1Click(); break;
    case A::PlayAt: Playat1Click(); break;
    case A::Stop: Stop1Click(); break;
    case A::ResetSoundDevice: ResetSoundDevice1Click(); break;
    case A::ShowGlobalCode: ShowPage(PageControlMiddle, TabSheetMiddleGlobalCode, SynEditGlobalCode); break;
    case A::ShowSharedCode: ShowPage(PageControlMiddle, TabSheetMiddleSharedCode, SynEditSharedCode); break;
    case A::ShowInstrumentCode:
      ShowPage(PageControlMiddle, TabSheetMiddleInstrumentSynthCode,
               PanelInstrumentSynthCode->isEnabled() ? SynEditSynthCode : nullptr);
      break;
    case A::ShowChannels: ShowPage(PageControlBottom, TabSheetBottomChannels, ScrollBoxBottomChannels); break;
    case A::ShowGlobalSettings: ShowPage(PageControlBottom, TabSheetBottomGlobalSettings, EditTrackName); break;
    case A::ShowDebugLog: ShowPage(PageControlBottom, sTabSheetTopMasterDebugLog, nullptr); break;
    case A::ShowConfiguration:
      ShowPage(PageControlBottom, TabSheetBottomConfiguration,
               KeyboardRadioGroupButtons->checkedButton() ? KeyboardRadioGroupButtons->checkedButton()
                                                          : KeyboardRadioGroupButtons->button(0));
      break;
    case A::CalculateLength: CalculateLength1Click(); break;
    case A::CalculateStrippedSize: CalculateStrippedMVKCompressedSize1Click(); break;
    case A::FindUnusedInstruments: FindUnusedInstrumentsClick(); break;
    case A::New: New1Click(); break;
    case A::Open: Open1Click(); break;
    case A::Save: Save1Click(); break;
    case A::SaveAs: Saveas1Click(); break;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Song files

void TFormMain::New1Click() { commands_->New(); }
void TFormMain::Open1Click() { commands_->Open(); }
void TFormMain::Save1Click() { commands_->Save(); }
void TFormMain::Saveas1Click() { commands_->SaveAs(); }
void TFormMain::FormDropFiles(const QStringList& fileNames) { commands_->DropFiles(fileNames); }
void TFormMain::LoadSongFile(const QString& fileName) { commands_->LoadSongFile(fileName); }
void TFormMain::RefreshSongControls() { commands_->RefreshSongControls(); }

void TFormMain::RadioGroupFormatClick() { commands_->ChangeFormat(RadioGroupFormatButtons->checkedId(), isVisible()); }

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  // Only drags that carry at least one local file are accepted.
  if (!event->mimeData()->hasUrls()) return;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) {
      event->acceptProposedAction();
      return;
    }
}

void TFormMain::dropEvent(QDropEvent* event) {
  QStringList files;
  // URLs in the drop that are not local files are left out.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  if (files.isEmpty()) return;
  event->acceptProposedAction();
  // After the drop has returned to the source: the question and the load
  // must not run inside the drag-and-drop loop.
  QMetaObject::invokeMethod(
      this, [this, files] { FormDropFiles(files); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// The view of the song commands: RefreshSongControls' steps and the rest

void TFormMain::PlaybackStarted() {
  OrderEditor->InvalidateGrid();
  // Starting playback clears the editor's selection.
  PatternEditor->Selection.Active = 0;
  PatternEditor->Repaint();
}

void TFormMain::PlaybackStopped() {
  OrderEditor->InvalidateGrid();
  PatternEditor->Selection.Active = 0;
  // 255 is the "no position" mark for both the row and the order, so no play marker is drawn.
  PatternEditor->Play.Row = 255;
  PatternEditor->Play.Order = 255;
  PatternEditor->Repaint();
}

void TFormMain::ShowSongStart(std::uint8_t pattern) {
  // The order list goes back to its first row, and the editor to row 0 of the pattern it is given.
  OrderEditor->SetRow(0);
  PatternEditor->Pattern.Index = pattern;
  PatternShownLabel->clear();
  PatternEditor->Cursor.Row = 0;
  OrderEditor->InvalidateGrid();
  PatternEditor->Selection.Active = 0;
  // Snapshots of the song that went would write its cells into this one.
  PatternEditor->ClearUndo();
  PatternEditor->Repaint();
  // The monitoring rings were cleared with the song: views that keep their
  // picture while stopped take the cleared one.
  if (MonitorViews) MonitorViews->ForgetPictures();
}

void TFormMain::ShowSongName(const QString& title) {
  // Set only when the text differs, so textChanged, and with it EditTrackNameChange, does not fire
  // for the same title.
  if (EditTrackName->text() != title) EditTrackName->setText(title);
}

void TFormMain::ShowFollowSong(bool on) { CheckBoxFollowSong->setChecked(on); }

void TFormMain::ShowFlags(const std::array<bool, 8>& checked) {
  for (int i = 0; i < kFlagItems; ++i)
    CheckListBoxFlags->item(i)->setCheckState(checked[std::size_t(i)] ? Qt::Checked : Qt::Unchecked);
}

void TFormMain::LeaveCodePages() {
  QWidget* page = PageControlMiddle->currentWidget();
  // Only the two pages that ShowOwnFormatFeatures hides are left; the shared code page stays where
  // it is.
  if (page == TabSheetMiddleGlobalCode || page == TabSheetMiddleInstrumentSynthCode)
    PageControlMiddle->setCurrentWidget(TabSheetMiddlePatterns);
}

void TFormMain::ShowOwnFormatFeatures(bool own) {
  // Without the own format, the code panels and code buttons are disabled and the global and
  // instrument synth code tabs are hidden; the shared code tab stays.
  PanelGlobalCode->setEnabled(own);
  PanelInstrumentSynthCode->setEnabled(own);
  ButtonCreateCodeInstrument->setEnabled(own);
  ButtonCreateCodeSample->setEnabled(own);
  PageControlMiddle->setTabVisible(PageControlMiddle->indexOf(TabSheetMiddleGlobalCode), own);
  PageControlMiddle->setTabVisible(PageControlMiddle->indexOf(TabSheetMiddleInstrumentSynthCode), own);
}

// Checking a button from code emits no idClicked, so RadioGroupFormatClick does not run.
void TFormMain::ShowFormat(int index) { RadioGroupFormatButtons->button(index)->setChecked(true); }

void TFormMain::RefreshInstrumentPanel() {
  // The instrument panel's own refresh joins with it; the selection is here.
  InstrumentListBox->setCurrentRow(0);
  State.CurrentInstrument = InstrumentListBox->currentRow() + 1;
  PatternEditor->Entry.Instrument = State.CurrentInstrument;
  InstrumentListBoxClick(nullptr);
}

void TFormMain::ShowSongFields(const TSongFieldValues& v) {
  // The highlights are shown as given; speed, tempo and the two volumes widen their fields when
  // the song holds a value outside them.
  RowHighlightMinorEdit->setValue(v.RowsPerBeat);
  RowHighlightMajorEdit->setValue(v.RowsPerMeasure);
  ShowOwnValue(SpinEditInitialSpeed, kSpeedRange, v.Speed);
  ShowOwnValue(SpinEditInitialTempo, kTempoRange, v.Tempo);
  ShowOwnValue(SpinEditGlobalVolume, kGlobalVolumeRange, v.GlobalVolume);
  ShowOwnValue(SpinEditMasterVolume, kMasterVolumeRange, v.MasterVolume);
}

void TFormMain::RepaintEditors() {
  OrderEditor->InvalidateGrid();
  PatternEditor->Repaint();
  // viewport()->update() repaints the instrument names without rebuilding the list.
  InstrumentListBox->viewport()->update();
  OrderEditor->SetRow(0);
}

void TFormMain::ResetPatternEditor() {
  PatternEditor->Cursor.Row = 0;
  PatternEditor->Cursor.Channel = 0;
  PatternEditor->Cursor.FirstChannel = 0;
  OrderEditor->InvalidateGrid();
  PatternEditor->Selection.Active = 0;
  PatternEditor->ClearClipboard();
  PatternEditor->Repaint();
}

void TFormMain::ShowChannel(int channel, const TChannelControls&) {
  ChannelPanels[std::size_t(channel)]->RefreshChannelSettings();
}

// ---------------------------------------------------------------------------
// Transport and the pattern panel

void TFormMain::Play1Click() { commands_->Play(); }

void TFormMain::Stop1Click() { commands_->Stop(); }

void TFormMain::Playat1Click() {
  // The order row is clamped to 0..255, so e.g. -1 is passed on as 0.
  const int order = std::clamp(OrderEditor->Row(), 0, 255);
  commands_->PlayAt(order, PatternEditor->Cursor.Row);
}

void TFormMain::PlayPattern1Click() { commands_->PlayPattern(std::clamp(OrderEditor->Row(), 0, 255)); }

void TFormMain::MarkAllButtonClick() {
  PatternEditor->Selection.Active = 1;
  PatternEditor->Selection.StartRow = 0;
  PatternEditor->Selection.EndRow = 63;
  PatternEditor->Selection.StartChannel = 0;
  // All 64 rows and channels 0 to 31.
  PatternEditor->Selection.EndChannel = 31;
  PatternEditor->Repaint();
}

void TFormMain::UnmarkAllButtonClick() {
  PatternEditor->Selection.Active = 0;
  PatternEditor->Repaint();
}

void TFormMain::ClearButtonClick() {
  // An undo step is pushed only for a pattern index below kOrderSkip, and before the clear, so it
  // holds the cells as they were.
  if (PatternEditor->Pattern.Index < kOrderSkip) PatternEditor->PushUndo();
  // The screen stays as it is when ClearPatternCells reports that it cleared nothing.
  if (!ClearPatternCells(State, PatternEditor->Pattern.Index)) return;
  PatternEditor->Selection.Active = 0;
  PatternEditor->Repaint();
}

void TFormMain::OctaveEditChange() {
  if (PatternEditor) PatternEditor->Entry.Octave = OctaveEdit->value();
}

void TFormMain::RowHighlightMinorEditChange() {
  if (refreshing_ || destroyed_) return;
  std::lock_guard lock(State.EngineLock);
  // StoreSongField reports whether the song changed; an equal value marks nothing and repaints
  // nothing.
  if (!StoreSongField(*Song(), TSongField::RowsPerBeat, RowHighlightMinorEdit->value())) return;
  Song()->Modified = kTrue;
  PatternEditor->Repaint();
}

void TFormMain::RowHighlightMajorEditChange() {
  if (refreshing_ || destroyed_) return;
  std::lock_guard lock(State.EngineLock);
  if (!StoreSongField(*Song(), TSongField::RowsPerMeasure, RowHighlightMajorEdit->value())) return;
  Song()->Modified = kTrue;
  PatternEditor->Repaint();
}

void TFormMain::CheckBoxFollowSongClick() {
  if (destroyed_ || !Song()) return;
  std::lock_guard lock(State.EngineLock);
  // Read by RefreshFollowSong and RowScrollBarChange on later refreshes.
  Song()->FollowSong = CheckBoxFollowSong->isChecked() ? kTrue : kFalse;
}

void TFormMain::SpinEditPatternEditorFontSizeChange() {
  if (!PatternEditor || destroyed_) return;
  // Equal sizes stop here. After LoadSettings has given the editor the saved size, only a value
  // the spin box clamped goes on to the repaint and the save.
  if (SpinEditPatternEditorFontSize->value() == PatternEditor->Text.FontSize) return;
  PatternEditor->Text.FontSize = SpinEditPatternEditorFontSize->value();
  PatternEditor->Repaint();
  SaveSettings();
}

void TFormMain::RowScrollBarChange() {
  if (!PatternEditor || !Song()) return;
  if (Song()->Playing && Song()->FollowSong) return;  // the screen refresh drives the editor
  // The cursor row is the bar's value, 0..63 as SetScrollBarRanges set it.
  PatternEditor->Cursor.Row = RowScrollBar->value();
  PatternEditor->Repaint();
}

void TFormMain::ChannelScrollBarChange() {
  if (!PatternEditor) return;
  PatternEditor->Cursor.FirstChannel = ChannelScrollBar->value();
  PatternEditor->Repaint();
}

void TFormMain::KeyboardRadioGroupClick() {
  // KeyboardLayout follows the checked id, and the settings are saved at once.
  KeyboardLayout = KeyboardRadioGroupButtons->checkedId();
  SaveSettings();
}

// close() goes through closeEvent, so Exit asks the same CloseQuery as closing the window.
void TFormMain::Exit1Click() { close(); }

void TFormMain::ResetSoundDevice1Click() {
  if (AudioOutput()) ResetSoundDevice();
}

// ---------------------------------------------------------------------------
// Song settings

void TFormMain::EditTrackNameChange() {
  if (refreshing_ || destroyed_) return;
  std::lock_guard lock(State.EngineLock);
  // The title is stored in the song's own format; StoreSongTitle returns whether that changed
  // anything.
  if (StoreSongTitle(Song()->Header, EditTrackName->text(), Song()->OwnFormat != 0)) Song()->Modified = kTrue;
}

namespace {
// Shared by the four numeric header fields: stores under the engine lock and marks the song
// modified only on a change.
void StoreField(TFormMain& form, TSongField field, int value) {
  std::lock_guard lock(form.State.EngineLock);
  if (StoreSongField(*form.Song(), field, value)) form.Song()->Modified = kTrue;
}
}  // namespace

void TFormMain::SpinEditInitialSpeedChange() {
  if (refreshing_ || destroyed_) return;
  StoreField(*this, TSongField::Speed, SpinEditInitialSpeed->value());
  // Narrowed after the store: once the value lies in 1..255, the field no longer offers the song's
  // old out-of-range speed.
  NarrowToRange(SpinEditInitialSpeed, kSpeedRange);
}
void TFormMain::SpinEditInitialTempoChange() {
  if (refreshing_ || destroyed_) return;
  StoreField(*this, TSongField::Tempo, SpinEditInitialTempo->value());
  NarrowToRange(SpinEditInitialTempo, kTempoRange);
}
void TFormMain::SpinEditMasterVolumeChange() {
  if (refreshing_ || destroyed_) return;
  StoreField(*this, TSongField::MasterVolume, SpinEditMasterVolume->value());
  NarrowToRange(SpinEditMasterVolume, kMasterVolumeRange);
}
void TFormMain::SpinEditGlobalVolumeChange() {
  if (refreshing_ || destroyed_) return;
  StoreField(*this, TSongField::GlobalVolume, SpinEditGlobalVolume->value());
  NarrowToRange(SpinEditGlobalVolume, kGlobalVolumeRange);
}

void TFormMain::CheckListBoxFlagsClickCheck() {
  // Nothing is stored before the list holds all kFlagItems rows.
  if (refreshing_ || destroyed_ || CheckListBoxFlags->count() < kFlagItems) return;
  bool checked[kFlagItems];
  // All the boxes are read each time, whichever one changed.
  for (int i = 0; i < kFlagItems; ++i) checked[i] = CheckListBoxFlags->item(i)->checkState() == Qt::Checked;
  std::lock_guard lock(State.EngineLock);
  if (StoreFlagItems(Song()->Header, checked)) Song()->Modified = kTrue;
}

void TFormMain::TabSheetBottomChannelsShow() {
  QWidget* box = ScrollBoxBottomChannels->widget();
  int width = 0, height = 0;
  for (int i = 0; i < kSongChannels; ++i) {
    TFormChannelSettings* panel = ChannelPanels[std::size_t(i)];
    if (!panel) continue;
    panel->adjustSize();
    const int w = panel->width();
    const int h = panel->height();
    // Sixteen panels to a row, with an 8-pixel border. With panels 120 wide and 200 high, index 17
    // goes to x 128, y 208, and 32 panels need a box of 1936 by 416.
    panel->move((i % 16) * w + 8, (i / 16) * h + 8);
    width = std::max(width, (i % 16 + 1) * w + 16);
    height = std::max(height, (i / 16 + 1) * h + 16);
  }
  // The inner widget is sized to hold every panel, so the scroll area scrolls when the page is
  // smaller.
  box->resize(width, height);
}

// ---------------------------------------------------------------------------
// The screen refresh's steps of the window

void TFormMain::RefreshHandPlayPosition() {
  if (!PatternEditor || !Song()) return;
  // What is heard, not what was last rendered: the device plays several
  // buffers behind the engine.
  PatternEditor->Play.Row = std::uint8_t(State.Monitor->DisplayedRow);
  PatternEditor->Play.Order = std::uint8_t(State.Monitor->DisplayedOrder);
  PatternEditor->Play.IsPlaying = Song()->Playing;
  PatternEditor->Play.IsFollowing = Song()->FollowSong;
}

void TFormMain::RefreshFollowSong() {
  if (!PatternEditor || !OrderEditor || !Song()) return;
  const std::int32_t order = State.Monitor->DisplayedOrder;
  const std::int32_t row = State.Monitor->DisplayedRow;
  TRefreshMemory& memory = State.Refresh;
  if (Song()->Playing && Song()->FollowSong) {
    // A position whose order byte is a skip or end mark never plays: it is
    // the reset song's "no position yet" (order 255), heard for a moment
    // after Play from buffers rendered while stopped.
    const bool playable = order >= 0 && order < 256 && Song()->Orders[order] < 254;
    OrderEditor->ProgrammaticMove = kTrue;
    if (playable && OrderEditor->Row() != order) {
      memory.LastShownOrder = order;
      OrderEditor->SetRow(order);
      OrderEditor->InvalidateGrid();
    }
    OrderEditor->ProgrammaticMove = 0;
    // Only rows 0..63 move the cursor. The scroll bar follows, and its handler returns while the
    // song plays and follows.
    if (row >= 0 && row < 64 && PatternEditor->Cursor.Row != row) {
      PatternEditor->Cursor.Row = row;
      PatternEditor->Repaint();
      PatternEditor->ForgetShownPlayPosition();
      RowScrollBar->setValue(row);
      RowScrollBar->update();
    }
    memory.PlayMarkerShown = true;
  } else if (Song()->Playing) {
    // Playing without following: the marker is drawn only while the heard order plays the pattern
    // on screen.
    if (order >= 0 && order < 256 && PatternEditor->Pattern.Index == Song()->Orders[order]) {
      // UpdatePlayPosition repaints when the heard row moved; a repaint on
      // every refresh besides would draw the same frame 30 to 60 times a
      // second.
      if (PatternEditor->Cursor.Row != row) PatternEditor->UpdatePlayPosition();
      memory.PlayMarkerShown = true;
    } else if (memory.PlayMarkerShown) {
      memory.PlayMarkerShown = false;
      PatternEditor->Repaint();
      PatternEditor->ForgetShownPlayPosition();
    }
    // The order list repaints only when the heard order changes.
    if (order != memory.LastShownOrder) {
      memory.LastShownOrder = order;
      OrderEditor->InvalidateGrid();
    }
  } else {
    PatternEditor->ForgetShownPlayPosition();
  }
}

void TFormMain::RefreshPlayTime(std::int64_t elapsedFrames) {
  // Whole seconds at 44100 frames a second: 100000 frames give 2 s. The status bar is written only
  // when the second changes.
  const std::int64_t seconds = elapsedFrames / 44100;
  if (seconds == State.Refresh.LastShownSeconds) return;
  State.Refresh.LastShownSeconds = seconds;
  statusBar()->showMessage(QString::fromStdString(PlayTimeText(seconds, Song()->Playing != 0)));
}

void TFormMain::ShowCodeFaultNotices() {
  try {
    // Those the engine's queue had no room for come last, in one summary.
    for (std::string& notice : TakeCodeFaultNoticeTexts(Song())) notices_.Add(std::move(notice));
  } catch (...) {
    // Taken from the engine's queue, and lost here: at least one.
    notices_.CountDropped();
  }
  QueueWaitingNotices();
}

void TFormMain::QueueWaitingNotices() noexcept {
  // At most one show is pending: noticesQueued_ is set only after invokeMethod succeeded, and
  // cleared when the posted call runs.
  if (noticesQueued_ || notices_.Empty()) return;
  try {
    // Never a box inside the refresh: from the window's loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
          noticesQueued_ = false;
          ShowWaitingNotices();
        },
        Qt::QueuedConnection);
    noticesQueued_ = true;
  } catch (...) {
    // The next refresh queues them.
  }
}

void TFormMain::ShowWaitingNotices() noexcept {
  // A box inside another modal loop would be one more loop nested in it; a
  // later refresh, once that is over, comes here again.
  if (exporting_ || QApplication::activeModalWidget() != nullptr) return;
  notices_.ShowEach([this](const std::string& text) { dialogs_->Error(QString::fromStdString(text)); });
}

void TFormMain::UpdateUIFromSnapshot() {
  // Calls posted before the thread stopped, or before tear-down, can still arrive; they do
  // nothing.
  if (!UIUpdateThread || destroyed_) return;
  UIUpdateThread->RunRefresh(
      [this] {
        // The snapshot is read into the monitor first, and every later step uses it.
        UIUpdateThread->UpdateMonitor(*State.Monitor);
        RefreshHandPlayPosition();
        RefreshFollowSong();
        RefreshPlayTime(State.Monitor->ElapsedToShow);
        DrainDebugMessages();
        ShowCodeFaultNotices();
        RefreshMonitorViews();
      },
      [this](std::exception_ptr e) noexcept {
        // Told as a notice, never in a box inside the refresh; without the
        // memory for its text, counted.
        try {
          std::string text = "The screen could not be refreshed: ";
          try {
            // Rethrown only to read the message: a standard exception gives its what(), anything
            // else the generic sentence.
            std::rethrow_exception(e);
          } catch (const std::exception& x) {
            text += x.what();
          } catch (...) {
            text += "an unexpected error occurred.";
          }
          notices_.Add(std::move(text));
        } catch (...) {
          notices_.CountDropped();
        }
        QueueWaitingNotices();
      });
}

void TFormMain::DrainDebugMessages() {
  // At most a few hundred lines a refresh, appended at once; the log keeps
  // its newest lines and says how many values were dropped.
  const std::string lines = debugLogDrain_.Drain(CodeDebugMessages());
  if (!lines.empty()) AppendDebugLine(lines);
}

void TFormMain::AppendDebugLine(const std::string& text) {
  sMemoDebugLog->appendPlainText(QString::fromStdString(text));
  // Scrolled to the end, so the newest line shows.
  sMemoDebugLog->verticalScrollBar()->setValue(sMemoDebugLog->verticalScrollBar()->maximum());
}

// ---------------------------------------------------------------------------
// The monitoring views

void TFormMain::CreateMonitorViews() {
  // MonitorViews is made before its widgets, which put hooks into its Views.
  MonitorViews = std::make_unique<TMonitorViews>();
  CreateMonitorView(kChannelOscilloscopesView, TabSheetTopChannelOscilloscopes, "OpenGLControlChannelOscilloscopes");
  CreateMonitorView(kMasterOscilloscopeView, sTabSheetTopMasterOscilloscope, "OpenGLControlMasterOscilloscope");
  CreateMonitorView(kSpectrumAnalyzerView, sTabSheetTopMasterSpectrumAnalyzer, "OpenGLControlMasterSpectrumAnalyzer");
  CreateMonitorView(kSignalAnalyzerView, sTabSheetTopMasterSignalAnalyzer, "OpenGLControlMasterSignalAnalyzer");
  CreateMonitorView(kSpectrogramView, sTabSheetTopMasterSpectrogram, "OpenGLControlMasterSpectrogram");
  CreateMonitorView(kPeakMeterView, nullptr, "OpenGLControlPeakMeter");

  // The meter and its label sit beside the transport buttons, before the
  // stretch that keeps Exit at the right.
  TGLViewWidget* meter = OpenGLControls[kPeakMeterView];
  meter->setFixedSize(200, 24);
  sLabelPeakMeterValues = new QLabel;
  sLabelPeakMeterValues->setObjectName(QStringLiteral("sLabelPeakMeterValues"));
  // Shows zero values until the first refresh writes the label.
  sLabelPeakMeterValues->setText(QString::fromStdString(PeakLabelText(0, 0)));
  // Item 0 of the central layout is the button row that SetupUi added first; without it, the meter
  // and the label are placed in no layout.
  auto* buttons = qobject_cast<QBoxLayout*>(centralWidget()->layout()->itemAt(0)->layout());
  // Two items from the end, i.e. before the stretch and Exit, which SetupUi added last.
  const int at = buttons ? std::max(0, buttons->count() - 2) : 0;
  if (buttons) {
    buttons->insertWidget(at, meter);
    buttons->insertWidget(at + 1, sLabelPeakMeterValues);
  }
  CreateMonitorControls();
}

void TFormMain::CreateMonitorView(int view, QWidget* page, const char* name) {
  // Parented to its page. The meter's widget has no page and no parent until CreateMonitorViews
  // inserts it in the button row.
  auto* w = new TGLViewWidget(page);
  w->setObjectName(QString::fromLatin1(name));
  if (page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(w);
  }
  MonitorViews->Views[std::size_t(view)].MakeOwnContextCurrent = w->OwnContextHook();
  w->OnPaint = [this, view] { PaintMonitorView(view); };
  // The resize and context-lost callbacks check MonitorViews, since the widgets outlive it;
  // FreeMonitorViews also clears the callbacks.
  w->OnResize = [this, view](std::int32_t x, std::int32_t y) {
    if (MonitorViews) MonitorViews->Resize(view, x, y);
  };
  w->OnContextLost = [this, view] {
    if (!MonitorViews) return;
    TVisualizerView& v = MonitorViews->Views[std::size_t(view)];
    if (v.Renderer) v.Renderer->ContextLost();
  };
  OpenGLControls[std::size_t(view)] = w;
}

TMonitorInputs TFormMain::CurrentMonitorInputs() const {
  // The thread's DeltaTime is passed, or -1 when there is no thread.
  TMonitorInputs in = MonitorInputsFrom(*State.Monitor, UIUpdateThread ? UIUpdateThread->DeltaTime : -1.0);
  in.MeterShowsRMS = State.MeterShowsRMS != 0;
  in.MeterShowsdB = State.MeterShowsdB != 0;
  in.Playing = Song() != nullptr && Song()->Playing != 0;
  ApplyMonitorControls(in);
  return in;
}

void TFormMain::PaintMonitorView(int view) {
  TGLViewWidget* w = OpenGLControls[std::size_t(view)];
  // Paints nothing once the views are freed or the window is being destroyed.
  if (!MonitorViews || !w || destroyed_) return;
  MonitorViews->Paint(view, w->EntryPoints(), w->GLProblem(), w->PixelWidth(), w->PixelHeight(),
                      CurrentMonitorInputs());
}

bool TFormMain::WindowShown() const {
  // A hidden, minimized or unexposed window counts as not shown; without a native window yet,
  // visibility alone decides.
  if (!isVisible() || isMinimized()) return false;
  const QWindow* handle = windowHandle();
  return handle == nullptr || handle->isExposed();
}

void TFormMain::RefreshMonitorViews() {
  if (!MonitorViews) return;
  QWidget* page = PageControlBottom->currentWidget();
  const bool windowShown = WindowShown();
  // No visualizer counts as on the instruments page; there only the meter and the wave editor are
  // kept current.
  if (page == TabSheetBottomInstruments) {
    // The wave editor draws the heard play positions: it is asked again only
    // when they moved.
    const TMonitorView& m = *State.Monitor;
    std::array<TPlaybackChannelPosition, kSongChannels> heard{};
    // Copied into a std::array, so a later refresh can compare them with the positions last sent.
    std::memcpy(heard.data(), m.HeardChannelPositions, sizeof m.HeardChannelPositions);
    const bool moved = !WaveEditorPositionsSent ||
                       std::memcmp(heard.data(), WaveEditorPositions.data(), sizeof m.HeardChannelPositions) != 0;
    // Repainted only when the wave editor is visible, the window shows and the positions moved.
    // Leaving the page clears WaveEditorPositionsSent, so the first refresh back repaints it.
    if (WaveEditor && WaveEditor->isVisible() && windowShown && moved) {
      WaveEditor->update();
      WaveEditorPositions = heard;
      WaveEditorPositionsSent = true;
    }
  } else {
    WaveEditorPositionsSent = false;
  }
  // Painted at most once per display refresh and at most 60 times a second.
  const double screenRate = screen() != nullptr ? screen()->refreshRate() : 60.0;
  // A reported rate of 1 or less counts as 60: 144 Hz gives 60, and 50 Hz gives 50.
  const double rate = std::clamp(screenRate > 1.0 ? screenRate : 60.0, 1.0, 60.0);
  const std::int64_t frequency = UIUpdateThread ? UIUpdateThread->TimerFrequency : 0;
  // The interval is in timer ticks: a frequency of 1,000,000 at 60 gives 16666. It is 0 when there
  // is no thread or no frequency.
  const std::int64_t interval = frequency > 0 ? std::int64_t(double(frequency) / rate) : 0;
  // The refresh has just read the time.
  const std::int64_t now = UIUpdateThread ? UIUpdateThread->RefreshTime : 0;
  const TMonitorInputs in = CurrentMonitorInputs();
  // Can only be settled while nothing plays.
  bool settled = !in.Playing;
  bool visualizerShown = false;
  for (int v = 0; v < kMonitorViewCount; ++v) {
    TGLViewWidget* w = OpenGLControls[std::size_t(v)];
    if (!w) continue;
    // The meter counts as on the page whichever page shows; the other views count only on their
    // own page, and never on the instruments page.
    const bool onPage = v == kPeakMeterView || (page != TabSheetBottomInstruments && w->parentWidget() == page);
    const bool shown = onPage && windowShown && w->isVisible();
    // Hidden views prepare nothing: their data is read again when they show.
    const bool changed = shown && MonitorViews->Prepare(v, in);
    if (RepaintPacers[std::size_t(v)].Due(changed, shown, now, interval)) w->PaintNow();
    // Any view with Owed above 0 keeps the page unsettled.
    settled = settled && RepaintPacers[std::size_t(v)].Owed <= 0;
    visualizerShown = visualizerShown || (v != kPeakMeterView && onPage);
  }
  const TMonitorView& m = *State.Monitor;
  // A visualizer page is polled often only while it may change: stopped,
  // with nothing heard and every view showing what it was given, it is not.
  settled = settled && m.PeakLeft == 0 && m.PeakRight == 0;
  // Replaces the value the tab handler set: a shown page that has settled is no longer polled
  // often.
  if (UIUpdateThread) UIUpdateThread->VisualizerPageShown = visualizerShown && !settled;
  const bool rms = State.MeterShowsRMS != 0;
  // The label shows RMS or peak values, matching the meter's mode.
  sLabelPeakMeterValues->setText(
      QString::fromStdString(PeakLabelText(rms ? m.RMSLeft : m.PeakLeft, rms ? m.RMSRight : m.PeakRight)));
}

void TFormMain::FreeMonitorViews() {
  // The widgets stay until Qt deletes them with the window: they must no
  // longer reach the freed renderers.
  for (TGLViewWidget* w : OpenGLControls) {
    if (!w) continue;
    w->OnPaint = nullptr;
    w->OnResize = nullptr;
    w->OnContextLost = nullptr;
  }
  if (MonitorViews) MonitorViews->FreeAll();
  MonitorViews.reset();
}

}  // namespace morvandelisk
