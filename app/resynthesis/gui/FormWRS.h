// TFormWRS: the resynthesis dialog's Qt form. The controls carry their
// designed names; each handler reads the settings into the logic
// (app/resynthesis/logic/WrsDialogLogic.h), runs the command there and shows
// the samples again.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>

#include <functional>
#include <memory>

#include "app/core/Dialogs.h"
#include "app/resynthesis/logic/WrsDialogLogic.h"

namespace morvandelisk {

class TWaveEditor;

class TFormWRS : public QDialog {
  Q_OBJECT

 public:
  // `dialogs` and `player` are not owned; `dialogs` may be null only in
  // tests that never reach a message.
  TFormWRS(TDialogs* dialogs, TWRSSoundPlayer* player, QWidget* parent = nullptr);
  ~TFormWRS() override;

  TWRSDialogLogic Logic;

  // The modal show the main window uses. Tests replace it with a script
  // that drives the form's handlers while it is shown.
  std::function<void(TFormWRS&)> ModalScript;
  void ShowModal();

  // Handlers, named as designed.
  void FormShow();
  void ButtonOKClick();
  void ButtonCancelClick();
  void ButtonLoadSampleClick();
  void ButtonSaveSampleClick();
  void ButtonOscSampleClearClick();
  void ButtonNormClick();
  void ButtonOscSampleCopyClick();
  void ButtonOscSampleCutClick();
  void ButtonOscSamplePasteClick();
  void ButtonOscSampleDelClick();
  void ButtonOscSampleFixLoopsClick();
  void ButtonOscSampleSetLoopClick();
  void ButtonOscSampleSetSustainLoopClick();
  void ButtonOscSampleDelLoopClick();
  void ButtonOscSampleDelSustainLoopClick();
  void ButtonSyntheseClick();
  void ButtonSavePresetClick();
  void ButtonLoadPresetClick();
  void Button7Click();  // play the source
  void Button6Click();  // play the result
  void RefreshSourceView();
  void RefreshResultView();

  // Settings between the controls and the logic.
  void ReadSettings();
  void WriteSettings();

  // Controls, named as designed.
  QWidget* PanelWaveEditorContent;
  QScrollBar* ScrollBarSample;
  QWidget* Panel6;
  QPushButton *ButtonOscSampleZoomPlus, *ButtonOscSampleZoomMinus, *ButtonOscSampleResetZoom;
  QPushButton *ButtonLoadSample, *ButtonSaveSample, *ButtonOscSampleClear, *ButtonOscSampleCopy, *ButtonOscSampleCut;
  QPushButton *ButtonOscSamplePaste, *ButtonOscSampleDel, *ButtonNorm, *ButtonOscSampleFixLoops, *Button7;
  QLabel* PanelSample;

  QWidget* Panel1;
  QGroupBox* GroupBoxLoop;
  QComboBox* ComboBoxOscSampleLoopMode;
  QSpinBox *SpinEditOscSampleLoopStart, *SpinEditOscSampleLoopEnd;
  QPushButton *ButtonOscSampleSetLoop, *ButtonOscSampleDelLoop;
  QGroupBox* GroupBoxSustainLoop;
  QComboBox* ComboBoxOscSampleSustainLoopMode;
  QSpinBox *SpinEditOscSampleSustainLoopStart, *SpinEditOscSampleSustainLoopEnd;
  QPushButton *ButtonOscSampleSetSustainLoop, *ButtonOscSampleDelSustainLoop;

  QGroupBox* GroupBox2;
  QComboBox *ComboBoxFFTSize, *ComboBoxParts;
  QSpinBox *SpinEditNumPeaks, *SpinEditFreqInterval, *SpinEditPeakThreshold, *sSpinEditPasses, *SpinEditPitchScale;
  QSpinBox *SpinEditMinLen, *SpinEditGapLen, *SpinEditGapFreqInterval, *SpinEditMinHz, *SpinEditMaxHz;
  QSpinBox *SpinEditNumTracks, *SpinEditTimeScale;
  QCheckBox *CheckBoxPhase, *CheckBoxAmp, *CheckBoxKilllBeforeGap;

  QGroupBox* sGroupBox1;
  QCheckBox *sCheckBoxSpectrumMaskingFFTNoise, *sCheckBoxSpectrumMaskingClipping;
  QDoubleSpinBox* sDecimalSpinEditSpectrumMaskingVolume;
  QSpinBox *sSpinEditSpectrumMaskingInputFFTSize, *sSpinEditSpectrumMaskingOutputFFTSize;
  QSpinBox *sSpinEditSpectrumMaskingMinHz, *sSpinEditSpectrumMaskingMaxHz;

  QGroupBox* sRadioGroupMode;
  QButtonGroup* sRadioGroupModeButtons;
  QWidget* sPanel1;
  QCheckBox *CheckBoxDrawWave, *CheckBoxDrawPitch, *CheckBoxDrawSpectrum;
  QPushButton *ButtonOK, *ButtonCancel;

  QWidget* PanelWaveEditorContent2;
  QScrollBar* ScrollBar1;
  QWidget* PanelSample2;
  QPushButton *Button9, *Button10, *Button12, *ButtonLoadPreset, *ButtonSavePreset, *ButtonSynthese, *Button6;
  QLabel* Panel5;

  TWaveEditor* SourceEditor = nullptr;
  TWaveEditor* ResultEditor = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetupUi();
  TWRSSelection SourceSelection() const;
  void ShowLoopControls();
  void UpdateLoopLines();
  void Guarded(const std::function<void()>& command);

  int refreshing_ = 0;
};

}  // namespace morvandelisk
