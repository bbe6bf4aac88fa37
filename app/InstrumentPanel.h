// The instruments page of the main window: the instrument list (a list with
// a delegate drawing "NN. name"), the instrument panel with the sample panel
// (wave editor, sample tools, loop, cross-fade and resampler) and the
// code-instrument settings. A thin shell: every handler calls
// TInstrumentCommands and the refresh applies DescribeInstrumentPanel.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QObject>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <string>

#include "app/core/InstrumentCommands.h"

namespace morvandelisk {

class TFormMain;
class TInstrumentWaveView;

// Draws row i as "NN. name" from the song, at the row's left + 2 and top.
class TInstrumentListDelegate : public QStyledItemDelegate {
 public:
  TInstrumentListDelegate(std::function<QString(int)> rowText, QObject* parent)
      : QStyledItemDelegate(parent), rowText_(std::move(rowText)) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  std::function<QString(int)> rowText_;
};

class TInstrumentPanel : public QObject, private TInstrumentView {
  Q_OBJECT

 public:
  // Builds the instruments page into the window's page and list.
  explicit TInstrumentPanel(TFormMain& form);
  ~TInstrumentPanel() override;

  TInstrumentCommands& Commands() { return commands_; }

  // The refresh of the whole panel from the song (InstrumentListBoxClick).
  void InstrumentListBoxClick();
  void TabSheetBottomInstrumentsShow();
  // The size beside Stripped, from the song (a compile changes the code's).
  void RefreshSizeLabel();

  // Handlers, named as designed.
  void ButtonInstrumentPlayClick() { commands_.ButtonInstrumentPlayClick(); }
  void ButtonInstrumentStopClick() { commands_.ButtonInstrumentStopClick(); }
  void EditInstrumentNameChange();
  void EditInstrumentFileNameChange();
  void SpinEditSampleC4SpeedChange();
  void SpinEditSampleVolumeChange();
  void CheckBoxSampleLoopClick();
  void SpinEditSampleLoopStartChange();
  void SpinEditSampleLoopEndChange();
  void ComboBoxCrossfadeTypeChange();
  void SpinEditSampleCrossFadeStartChange();
  void SpinEditSampleCrossFadeStartExit();
  void ButtonOscSampleZoomPlusClick();
  void ButtonOscSampleZoomMinusClick();
  void ButtonOscSampleResetZoomClick();
  void ButtonOscSampleClearClick() { commands_.Clear(); }
  void ButtonOscSampleCopyClick() { commands_.Copy(Selection()); }
  void ButtonOscSampleCutClick() { commands_.Cut(Selection()); }
  void ButtonOscSamplePasteClick();
  void ButtonOscSampleDelClick() { commands_.DeleteRange(Selection()); }
  void ButtonNormClick() { commands_.Normalize(); }
  void ButtonOscSampleFixLoopsClick() { commands_.FixLoops(); }
  void ButtonSampleResamplerClick();
  void ButtonLoadSampleClick();
  void ButtonSaveSampleClick();
  void CheckBoxInstrumentVolumeRampingNoteStartClick();
  void CheckBoxInstrumentSynthClickRemovalFadeOutClick();
  void CheckBoxInstrumentSynthVolumeIsVelocityClick();

  // Controls, named as designed.
  std::unique_ptr<TInstrumentWaveView> WaveEditor;
  QLineEdit* EditInstrumentName;
  QLineEdit* EditInstrumentFileName;
  QSpinBox* SpinEditSampleC4Speed;
  QSpinBox* SpinEditSampleVolume;
  QPushButton* ButtonInstrumentPlay;
  QPushButton* ButtonInstrumentStop;
  QCheckBox* CheckBoxInstrumentVolumeRampingNoteStart;
  QLabel* LabelInstrumentSize;
  QPushButton* ButtonInstrumentCreateSample;
  QPushButton* ButtonInstrumentDelete;
  QLabel* PanelInstrumentMainHolder;   // the caption shown where no panel is
  QLabel* PanelInstrumentSynthHolder;  // likewise on the instrument code page
  QWidget* PanelInstrumentSample;
  QWidget* PanelInstrumentSynth;
  QCheckBox* CheckBoxInstrumentSynthClickRemovalFadeOut;
  QCheckBox* CheckBoxInstrumentSynthVolumeIsVelocity;
  QPushButton* ButtonOscSampleZoomPlus;
  QPushButton* ButtonOscSampleZoomMinus;
  QPushButton* ButtonOscSampleResetZoom;
  QPushButton* ButtonLoadSample;
  QPushButton* ButtonSaveSample;
  QPushButton* ButtonOscSampleClear;
  QPushButton* ButtonOscSampleCopy;
  QPushButton* ButtonOscSampleCut;
  QPushButton* ButtonOscSamplePaste;
  QPushButton* ButtonOscSampleDel;
  QPushButton* ButtonNorm;
  QPushButton* ButtonOscSampleFixLoops;
  QCheckBox* CheckBoxSampleLoop;
  QSpinBox* SpinEditSampleLoopStart;
  QSpinBox* SpinEditSampleLoopEnd;
  QSpinBox* SpinEditSampeLength;
  QComboBox* ComboBoxCrossfadeType;
  QSpinBox* SpinEditSampleCrossFadeStart;
  QLabel* LabelSampleFormat1;
  QLabel* LabelSampleFormat2;
  QLabel* LabelSampleFormat3;
  QGroupBox* GroupBoxResampler;
  QSpinBox* SpinEditSampleResamplerHz;
  QPushButton* ButtonSampleResampler;
  // "Convert to": the window's conversion commands.
  QGroupBox* GroupBoxConvertSampleFormat;
  QPushButton* ButtonConvertSampleFormatPCM8Bit;
  QPushButton* ButtonConvertSampleFormatPCM16Bit;
  QPushButton* ButtonConvertSampleFormatDPCM8Bit;
  QPushButton* ButtonConvertSampleFormatDPCM16Bit;
  QPushButton* ButtonConvertSampleFormatIMAADPCM;
  QPushButton* ButtonConvertSampleFormatWRS;
  QPushButton* ButtonConvertSampleFormatMono;
  QPushButton* ButtonConvertSampleFormatStereo;
  // "Size": the stored size, and the stripped size on request.
  QGroupBox* GroupBoxInstrumentSize;
  QPushButton* ButtoninstrumentSizeGetStripped;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // TInstrumentView
  void StopPlayback() override;
  void DetachWaveEditor() override;
  void RepaintWaveEditor() override;
  void RefreshInstrumentPanel() override { InstrumentListBoxClick(); }
  void RepaintInstrumentList() override;

  void BuildPage();
  // The six loop controls and the wave editor's loop lines from the record.
  void ReloadLoopControls();
  TWaveSelection Selection() const;
  template <class F>
  void Quietly(F&& f) {
    ++refreshing_;
    f();
    --refreshing_;
  }

  TFormMain& form_;
  QObject* list_ = nullptr;  // the instrument list, whose keys preview notes
  TInstrumentCommands commands_;
  int refreshing_ = 0;  // handlers ignore what the refresh sets
};

}  // namespace morvandelisk
