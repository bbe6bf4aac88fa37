// The application's main window: it owns the song and its locks, builds and
// tears down the working set, and turns menus, buttons and keys into the
// commands of app/core (SongCommands, SongFiles, SongSettings and the rest).
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "app/core/DebugLog.h"
#include "app/core/MainMenus.h"
#include "app/core/MainSettings.h"
#include "app/core/MainWindowState.h"
#include "app/core/NoticeQueue.h"
#include "app/core/SongCommands.h"
#include "app/dialogs/Dialogs.h"
#include "audio/Audio.h"
#include "editors/EditorLock.h"
#include "editors/widgets/EditorWindow.h"
#include "editors/widgets/KeyTranslation.h"
#include "engine/MidiImport.h"
#include "views/MonitorViews.h"

namespace morvandelisk {

namespace help {
class TFormHelp;
}

class TPatternEditor;
class TPatternOrderEditor;
class TFormChannelSettings;
class TGLViewWidget;
class TFormWRS;
class TWaveImagePlayer;
class TCodeEditor;
struct TFormMainCode;
class TWaveExportStatus;
class TInstrumentPanel;

// What the window keeps of the address space below a limit on it (`ulimit
// -v`) for what it may still take once a song is open, which a song's
// code never takes (engine/CodeMemory.h). Measured under Xvfb with Mesa's
// software renderer, on 2 and 4 processors, from a song's opening to the
// end of a session that plays it, shows every page and visualizer, opens
// the help and a file dialog and exports the song as WAV: 30 to 33 MiB
// (the views' textures and shaders, the help, the Save dialog and its
// file-system threads, the export's buffers); this keeps about twice that.
inline constexpr std::size_t kWindowKeptAddressSpace = std::size_t{64} << 20;

struct TFormMainOptions {
  TDialogs* Dialogs = nullptr;   // nullptr: the real message boxes and file dialogs
  std::string SettingsFileName;  // empty: beside the executable or in the configuration folder
  // The executable's start-up: the sound output is started and the help
  // window made once the window has shown, not before (the window shows
  // sooner; nothing needs either before it does).
  bool StartAfterShow = false;
};

class TFormMain : public QMainWindow,
                  private TMainView,
                  public TMidiImportWindow,
                  public IPatternEditorWindow,
                  public IOrderEditorWindow {
  Q_OBJECT

 public:
  explicit TFormMain(const TFormMainOptions& options = {}, QWidget* parent = nullptr);
  ~TFormMain() override;

  TFormMainState State;
  TSongEngine* Song() const { return State.Song.get(); }
  // The MIDI importers' window: the one song record.
  TSongEngine* MidiImportSong() override { return Song(); }

  // Life cycle and settings.
  void FormShow();
  void StartTimerTimer();
  bool FormCloseQuery();
  void LoadSettings();
  void SaveSettings();
  TMainSettings CurrentSettings() const;

  // Keys: true when the window handled the key.
  bool FormKeyDown(const TKeyStroke& key);

  // Song files.
  void New1Click();
  void Open1Click();
  void Save1Click();
  void Saveas1Click();
  void FormDropFiles(const QStringList& fileNames);
  void LoadSongFile(const QString& fileName);
  void RadioGroupFormatClick();
  void RefreshSongControls();

  // Transport and pattern panel.
  void Play1Click();
  void Stop1Click();
  void Playat1Click();
  void PlayPattern1Click();
  void MarkAllButtonClick();
  void UnmarkAllButtonClick();
  void ClearButtonClick();
  void OctaveEditChange();
  void RowHighlightMinorEditChange();
  void RowHighlightMajorEditChange();
  void CheckBoxFollowSongClick();
  void SpinEditPatternEditorFontSizeChange();
  void RowScrollBarChange();
  void ChannelScrollBarChange();
  void KeyboardRadioGroupClick();
  void Exit1Click();
  void ResetSoundDevice1Click();

  // Song settings.
  void EditTrackNameChange();
  void SpinEditInitialSpeedChange();
  void SpinEditInitialTempoChange();
  void SpinEditMasterVolumeChange();
  void SpinEditGlobalVolumeChange();
  void CheckListBoxFlagsClickCheck();

  // Channels page.
  void TabSheetBottomChannelsShow();

  // Exports and reports (app/FormMainExports.cpp).
  void Normalexport1Click();
  void Loopexport1Click();
  bool RenderWaveExport(const QString& fileName, bool loopExport, QString* errorText = nullptr);
  void ExportasstrippedMVK1Click();
  void ExportAsPASSourceCodeFile1Click();
  void ExportAsCompactDataFile1Click();
  void ExportasstrippedMVKwithcodeobjectfile1Click();
  void CalculateLength1Click();
  void CalculateStrippedMVKCompressedSize1Click();
  void ButtoninstrumentSizeGetStrippedClick();
  void FindUnusedInstrumentsClick();
  TWaveExportStatus* WaveExportStatus = nullptr;
  QString AssemblerExecutable;  // whose "--assemble" mode writes the object

  // Instruments page (app/FormMainInstruments.cpp, app/InstrumentPanel.*):
  // the panel refresh every instrument command ends with.
  void InstrumentListBoxClick(QObject* sender);
  TInstrumentPanel* InstrumentPanel = nullptr;

  // The screen refresh, queued by the UI update thread; the monitor steps
  // are the audio side's, these the window's: hand the heard position to the
  // pattern editor, follow the song, show the play time.
  void UpdateUIFromSnapshot();
  void RefreshHandPlayPosition();
  void RefreshFollowSong();
  void RefreshPlayTime(std::int64_t elapsedFrames);
  // Takes the fault notices of the current song's code into the window's
  // notices, and has them shown (ShowWaitingNotices) from the window's loop.
  // Nothing it or the boxes throw leaves it: what cannot be shown is
  // counted, and the count told.
  void ShowCodeFaultNotices();
  // A box for each waiting notice, one after another, each once the last
  // is answered: never one inside another's, nor inside another modal
  // dialog or a WAV export (a later refresh shows them).
  void ShowWaitingNotices() noexcept;
  TNoticeQueue notices_;
  // The debug-log page: the code's debug messages waiting in their queue.
  void DrainDebugMessages();
  TDebugLogDrain debugLogDrain_;  // what DrainDebugMessages has seen of the queue
  void AppendDebugLine(const std::string& text);

  // Controls, named as designed.
  QTabWidget* PageControlMiddle;
  help::TFormHelp* FormHelp = nullptr;  // owned as a child window
  QWidget* TabSheetMiddlePatterns;
  QWidget* TabSheetMiddleSharedCode;
  QWidget* TabSheetMiddleGlobalCode;
  QWidget* TabSheetMiddleInstrumentSynthCode;
  QTabWidget* PageControlBottom;
  QWidget* TabSheetBottomGlobalSettings;
  QWidget* TabSheetBottomInstruments;
  QWidget* TabSheetBottomChannels;
  QWidget* TabSheetBottomConfiguration;
  QWidget* TabSheetTopChannelOscilloscopes;
  QWidget* sTabSheetTopMasterOscilloscope;
  QWidget* sTabSheetTopMasterSpectrumAnalyzer;
  QWidget* sTabSheetTopMasterSignalAnalyzer;
  QWidget* sTabSheetTopMasterSpectrogram;
  QWidget* sTabSheetTopMasterDebugLog;

  QWidget* PatternEditorPanel;
  QWidget* PatternOrderPanel;
  QScrollBar* RowScrollBar;
  QScrollBar* ChannelScrollBar;
  QPushButton* MarkAllButton;
  QPushButton* UnmarkAllButton;
  QPushButton* ClearButton;
  QSpinBox* RowHighlightMinorEdit;
  QSpinBox* RowHighlightMajorEdit;
  QSpinBox* OctaveEdit;
  QCheckBox* CheckBoxFollowSong;
  QSpinBox* SpinEditPatternEditorFontSize;

  QLineEdit* EditTrackName;
  QSpinBox* SpinEditInitialSpeed;
  QSpinBox* SpinEditInitialTempo;
  QSpinBox* SpinEditMasterVolume;
  QSpinBox* SpinEditGlobalVolume;
  QListWidget* CheckListBoxFlags;
  QGroupBox* RadioGroupFormat;
  QButtonGroup* RadioGroupFormatButtons;

  QListWidget* InstrumentListBox;
  QWidget* PanelInstrumentWaveEditorMain;
  QScrollBar* ScrollBarSample;
  QLabel* PanelSamplePos;
  // In the status bar: says which pattern the editor shows while no order
  // position holds it (after an undo); empty otherwise.
  QLabel* PatternShownLabel = nullptr;
  QWidget* PanelGlobalCode;
  QWidget* PanelInstrumentSynthCode;
  QPushButton* ButtonCreateCodeInstrument;
  QPushButton* ButtonCreateCodeSample;

  QScrollArea* ScrollBoxBottomChannels;
  QGroupBox* KeyboardRadioGroup;
  QButtonGroup* KeyboardRadioGroupButtons;
  QPlainTextEdit* sMemoDebugLog;
  QTimer* StartTimer;

  std::unique_ptr<TYelkFFT> AnalysisFFT;
  std::unique_ptr<TXelmoHighResolutionTimer> MonitorTimer;
  std::unique_ptr<TUIUpdateThread> UIUpdateThread;

  TPatternEditor* PatternEditor = nullptr;
  TPatternOrderEditor* OrderEditor = nullptr;
  // The engine lock as the editors take it.
  TEngineLockRef EditorEngineLock{State.EngineLock};
  // The editors' window (app/FormMainEditors.cpp): the one key translation,
  // the octave box, the instrument list, the clipboards, the transport.
  bool TranslateKey(const QKeyEvent& event, std::uint16_t& key, TShiftState& shift) override;
  void OctaveChanged(std::int32_t octave) override;
  void InstrumentChosen(std::int32_t instrument) override;
  TPatternEditorMemoryRows* PatternClipboard() override;
  void ShowPattern(std::uint8_t pattern) override;
  void PatternRestored(std::uint8_t pattern) override;
  void DropPatternSelection() override;
  TGeneratorCells* OrderClipboardPattern() override;
  bool* OrderClipboardFilled() override;
  void PlayAtPattern() override;
  void PlayPatternInLoop() override;
  QWidget* WaveEditor = nullptr;  // the wave editor joins with the instrument panel
  std::array<TFormChannelSettings*, kSongChannels> ChannelPanels{};

  // The six monitoring views (TMonitorViewIndex order), named as designed:
  // OpenGLControlChannelOscilloscopes, ...MasterOscilloscope,
  // ...MasterSpectrumAnalyzer, ...MasterSignalAnalyzer, ...MasterSpectrogram
  // on their pages, OpenGLControlPeakMeter beside the transport buttons.
  std::array<TGLViewWidget*, kMonitorViewCount> OpenGLControls{};
  QLabel* sLabelPeakMeterValues = nullptr;
  std::unique_ptr<TMonitorViews> MonitorViews;
  // The refresh's redraw: the shown page's view and the meter painted at
  // once when their data changed (paced by RepaintPacers), then the peak
  // label.
  void RefreshMonitorViews();
  std::array<TRepaintPacer, kMonitorViewCount> RepaintPacers{};
  // The play positions the wave editor was last asked to draw.
  std::array<TPlaybackChannelPosition, kSongChannels> WaveEditorPositions{};
  bool WaveEditorPositionsSent = false;
  // Whether the window can be seen at all (not minimized, exposed).
  bool WindowShown() const;
  // The meter's menu and the spectrum page's limits (app/FormMainViews.cpp).
  QMenu* PopupMenuMeter = nullptr;
  QAction *MeterPeak1 = nullptr, *MeterRMS1 = nullptr, *MeterLinear1 = nullptr, *MeterdB1 = nullptr;
  QDoubleSpinBox *sDecimalSpinEditMasterSpectrumAnalyzerMinHz = nullptr,
                 *sDecimalSpinEditMasterSpectrumAnalyzerMaxHz = nullptr,
                 *sDecimalSpinEditMasterSpectrumAnalyzerMaxdB = nullptr,
                 *sDecimalSpinEditMasterSpectrumAnalyzerMindB = nullptr;
  QWidget *sPanelMasterSpectrumAnalyzerMinMaxdB = nullptr, *sPanelMasterSpectrumAnalyzerMinMaxdBSplitter = nullptr;
  QPushButton* sButtonMasterSpectrumAnalyzerMinMaxdBSplitter = nullptr;
  void PopupMenuMeterPopup();
  void MeterPeak1Click();
  void MeterRMS1Click();
  void MeterLinear1Click();
  void MeterdB1Click();
  void sButtonMasterSpectrumAnalyzerMinMaxdBSplitterClick();
  void sPanelMasterSpectrumAnalyzerMinMaxdBSplitterResize();
  // What a paint reads from these controls.
  void ApplyMonitorControls(TMonitorInputs& inputs) const;

  // Resynthesis dialogs and the "Convert to" commands (FormMainResynthesis.cpp).
  // The resynthesis dialogs' player; it outlives them (declared first).
  std::unique_ptr<TWaveImagePlayer> WRSPlayer;
  TFormWRS* WRSLeft = nullptr;
  TFormWRS* WRSRight = nullptr;
  void ButtonConvertSampleFormatPCM8BitClick();
  void ButtonConvertSampleFormatPCM16BitClick();
  void ButtonConvertSampleFormatDPCM8BitClick();
  void ButtonConvertSampleFormatDPCM16BitClick();
  void ButtonConvertSampleFormatIMAADPCMClick();
  void ButtonConvertSampleFormatWRSClick();
  void ButtonConvertSampleFormatMonoClick();
  void ButtonConvertSampleFormatStereoClick();
  void RunSampleConversion(int conversion);  // a TSampleFormatConversion, or -1 for WRS

  // The code-editor font, kept as read until the code editors take it.
  TMainSettings CodeEditorFont;

  // The code pages (app/FormMainCode.cpp).
  TCodeEditor* SynEditSharedCode = nullptr;
  TCodeEditor* SynEditGlobalCode = nullptr;
  TCodeEditor* SynEditSynthCode = nullptr;
  QPlainTextEdit* MemoGlobalCodeASM = nullptr;
  QPlainTextEdit* MemoGlobalCodeErrors = nullptr;
  QPlainTextEdit* MemoSynthCodeASM = nullptr;
  QPlainTextEdit* MemoSynthCodeErrors = nullptr;
  QPushButton* ButtonGlobalCodeCompile = nullptr;
  QPushButton* ButtonInstrumentSynthCodeCompile = nullptr;
  std::shared_ptr<TFormMainCode> Code;  // search state, dialogs, compiler services
  void ButtonInstrumentSynthCodeCompileClick();
  void ButtonGlobalCodeCompileClick();
  void ChangeFont2Click();
  void CodeEditorFontDialogApplyClicked(const QFont& font);
  void N16Click();
  // The instrument panel's call: shows CurrentInstrument's code in
  // SynEditSynthCode (read-only for an instrument without code; undo cleared
  // when the instrument changed).
  void ShowInstrumentCodeEditor();
  void ApplyCodeEditorFont();  // CodeEditorFont to the three editors

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // FormCreate's steps, in order.
  void FormCreate();
  void AcceptDroppedFiles();
  void SetNumberFormat();
  void InitCodeSearchState();
  void CreateDebugLogPage();
  void ResetMonitoring();
  void ClearScopeAndSpectrogram();
  void ResetVisualizerStates();
  void CreateAnalysisFFT();
  void BuildTheAnalysisWindow();
  void CreateHighlighter();
  void SetVersionCaption();
  void CreateResynthesisWindows();
  void EmptySampleClipboard();
  void CreateEngineLock();
  void ClearFileName();
  void CreateSongReplaceLock();
  void FillInstrumentList();
  void CreateSong();
  void CreatePatternEditor();
  void CreateOrderEditor();
  void ResetMonitoringAgain();
  void CreateWaveEditor();
  void CreateInstrumentPanel();
  void SetScrollBarRanges();
  void CreateChannelPanels();
  void CreateHighResolutionTimer();
  void CreateUIUpdateThread();
  void ReadSettingsFile();
  void StartAudio();
  void StoreKeyboardLayout();
  void StartUIUpdateThread();
  void PlaceWindow();

  // FormDestroy's steps, in order.
  void FormDestroy();
  void DetachHighlighter();
  void StopUIUpdateThread();
  void StopAudio();
  void FreeHighResolutionTimer();
  void FreeEditors();
  void FreeSong();
  void FreeLocks();
  void FreeSampleClipboard();
  void FreeResynthesisWindowsAndHighlighter();
  void FreeVisualizers();
  void FreeAnalysisFFT();

  // The monitoring views' own steps.
  void CreateMonitorViews();
  void CreateMonitorView(int view, QWidget* page, const char* name);
  void PaintMonitorView(int view);
  TMonitorInputs CurrentMonitorInputs() const;
  void FreeMonitorViews();
  void CreateMonitorControls();

  void SetupUi();
  void SetupMenus();
  void RunMenuCommand(TMainMenuCommand command);
  void ConnectExportCommands();
  void WaveExport(bool loopExport);
  QPushButton* TopButton(QLayout* layout, const QString& text, void (TFormMain::*handler)());
  void ShowPage(QTabWidget* pages, QWidget* page, QWidget* focus);
  void ShowHelp();  // F1 and Help > Help

  // The view of the song-file commands and of RefreshSongControls.
  void SetCaption(const QString& text) override { setWindowTitle(text); }
  void PlaybackStarted() override;
  void PlaybackStopped() override;
  void ShowSongStart(std::uint8_t pattern) override;
  void BeginRefresh() override { ++refreshing_; }
  void EndRefresh() override { --refreshing_; }
  void RefreshCodeEditors() override;
  void ShowSongName(const QString& title) override;
  void ShowFollowSong(bool on) override;
  void ShowFlags(const std::array<bool, 8>& checked) override;
  void LeaveCodePages() override;
  void ShowOwnFormatFeatures(bool ownFormat) override;
  void ShowFormat(int index) override;
  void RefreshInstrumentPanel() override;
  void ShowSongFields(const TSongFieldValues& values) override;
  void RepaintEditors() override;
  void ResetPatternEditor() override;
  void ShowChannel(int channel, const TChannelControls& controls) override;

  std::unique_ptr<TDialogs> ownDialogs_;
  TDialogs* dialogs_;
  std::unique_ptr<TSongCommands> commands_;
  int refreshing_ = 0;            // handlers ignore what RefreshSongControls sets
  friend class TInstrumentPanel;  // its commands reach the user through dialogs_
  bool destroyed_ = false;
  // Start-up work left for after the first show (TFormMainOptions).
  bool startAfterShow_ = false;
  void FinishStartAfterShow();
  // Then, once the pattern view has drawn, one a turn of the event loop, the
  // programs of the views not shown yet, from view index next on.
  void WarmUpHiddenViews(int next);
  bool warmUpAfterFirstFrame_ = false;
  // The last settings failure shown: a full disk under a spinning font size
  // box shows one message, not one a step.
  std::string settingsError_;
  // While the WAV export runs, input is filtered out: a message box then
  // could not be answered. Notices wait until it has finished.
  bool exporting_ = false;
  bool noticesQueued_ = false;  // ShowWaitingNotices is queued
  void QueueWaitingNotices() noexcept;
};

// The program's one main window (the debug host functions post to it).
extern TFormMain* FormMain;

// The message boxes and file dialogs of the real program.
std::unique_ptr<TDialogs> CreateQtDialogs(QWidget* parent);
// How those file dialogs are set up from a command's request.
void ConfigureFileDialog(QFileDialog& dialog, const TFileDialogSpec& spec, bool save);

}  // namespace morvandelisk
