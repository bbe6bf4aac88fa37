// The main window's side of resynthesis and of the "Convert to" group: the
// two resynthesis dialogs made at start-up and the eight conversion
// commands (their logic: app/core/SampleConversions).
#include <QApplication>
#include <QSignalBlocker>

#include "app/FormMain.h"
#include "app/core/CompressedSize.h"
#include "app/core/SampleConversions.h"
#include "app/resynthesis/gui/FormWRS.h"
#include "app/resynthesis/gui/WaveImagePlayer.h"

namespace morvandelisk {

namespace {


// The per-show changes of a dialog for the channel it resynthesises.
void PrepareWRSForm(TFormWRS& form, TWRSDialogChannel channel) {
  // The mono flag decides the rest of the dialog: only a mono source gets the loop group, the
  // sample editing buttons and an editable time scale, while the left and right channel dialogs
  // get these hidden or disabled.
  const bool mono = channel == TWRSDialogChannel::Mono;
  form.setWindowTitle(mono ? QStringLiteral("Morvandelisk VavoDaDozozodeved (mono)")
                      : channel == TWRSDialogChannel::Left
                          ? QStringLiteral("Morvandelisk VavoDaDozozodeved (left channel)")
                          : QStringLiteral("Morvandelisk VavoDaDozozodeved (right channel)"));
  // The sustain loop group is hidden on every show, whatever the channel.
  form.GroupBoxLoop->setVisible(mono);
  form.GroupBoxSustainLoop->setVisible(false);
  {
    // New items are no choice of the user: the source keeps its loop mode.
    const QSignalBlocker quiet(form.ComboBoxOscSampleLoopMode);
    // Clearing before adding means repeated shows never pile up items: each show leaves exactly
    // the two modes "off" and "forward".
    form.ComboBoxOscSampleLoopMode->clear();
    form.ComboBoxOscSampleLoopMode->addItems({QStringLiteral("off"), QStringLiteral("forward")});
  }
  // Loading, copying, cutting, pasting and deleting the oscillator sample are enabled only when
  // the dialog resynthesises a mono source.
  for (QPushButton* b : {form.ButtonLoadSample, form.ButtonOscSampleCopy, form.ButtonOscSampleCut,
                         form.ButtonOscSamplePaste, form.ButtonOscSampleDel}) {
    b->setEnabled(mono);
  }
  // The time scale goes back to 100 on every show, so a value set in an earlier mono run does not
  // carry over to the next one.
  form.SpinEditTimeScale->setValue(100);
  form.SpinEditTimeScale->setEnabled(mono);
}

}  // namespace

// One wave image player is made first and shared by both dialogs, so it must outlive them; the
// left and right dialogs differ only in their object names.
void TFormMain::CreateResynthesisWindows() {
  WRSPlayer = std::make_unique<TWaveImagePlayer>(dialogs_);
  WRSLeft = new TFormWRS(dialogs_, WRSPlayer.get(), this);
  WRSLeft->setObjectName(QStringLiteral("WRSLeft"));
  WRSRight = new TFormWRS(dialogs_, WRSPlayer.get(), this);
  WRSRight->setObjectName(QStringLiteral("WRSRight"));
  for (TFormWRS* form : {WRSLeft, WRSRight}) {
    // Each dialog measures data through CompressedSize, with the byte count passed as 32 bits and
    // the result widened to 64 bits.
    form->Logic.Compressor = [](const std::uint8_t* data, std::size_t size) {
      return std::int64_t(CompressedSize(data, std::uint32_t(size)));
    };
  }
}

// A negative conversion selects resynthesis through the two dialogs; any other value is cast to
// TSampleFormatConversion. Both paths get the same host, which stops playback and refreshes the
// wave editor and the instrument panel.
void TFormMain::RunSampleConversion(int conversion) {
  TSampleConversionHost host;
  host.Stop = [this] { Stop1Click(); };
  host.Refresh = [this] {
    if (WaveEditor) WaveEditor->update();
    // The panel refresh keeps the selected slot (the song refresh would
    // select the first one).
    InstrumentListBoxClick(nullptr);
  };
  if (conversion < 0) {
    TWRSDialogs wrs;
    wrs.Left = &WRSLeft->Logic;
    wrs.Right = &WRSRight->Logic;
    // Maps a dialog's logic back to its window by address: WRSLeft's logic gives WRSLeft, and any
    // other logic gives WRSRight.
    auto form = [this](TWRSDialogLogic& logic) { return &logic == &WRSLeft->Logic ? WRSLeft : WRSRight; };
    // Before a dialog is shown, its controls are set up for the channel and then its source view
    // is redrawn.
    wrs.Prepare = [form](TWRSDialogLogic& logic, TWRSDialogChannel channel) {
      TFormWRS* f = form(logic);
      PrepareWRSForm(*f, channel);
      f->RefreshSourceView();
    };
    wrs.ShowModal = [form](TWRSDialogLogic& logic) { form(logic)->ShowModal(); };
    RunWRSConversion(State, *dialogs_, host, wrs);
    return;
  }
  RunSampleFormatConversion(State, *dialogs_, host, TSampleFormatConversion(conversion));
}

// Each button passes its enum value as an int; only the resynthesis button below passes -1
// instead.
void TFormMain::ButtonConvertSampleFormatPCM8BitClick() { RunSampleConversion(int(TSampleFormatConversion::PCM8Bit)); }
void TFormMain::ButtonConvertSampleFormatPCM16BitClick() {
  RunSampleConversion(int(TSampleFormatConversion::PCM16Bit));
}
void TFormMain::ButtonConvertSampleFormatDPCM8BitClick() {
  RunSampleConversion(int(TSampleFormatConversion::DPCM8Bit));
}
void TFormMain::ButtonConvertSampleFormatDPCM16BitClick() {
  RunSampleConversion(int(TSampleFormatConversion::DPCM16Bit));
}
void TFormMain::ButtonConvertSampleFormatIMAADPCMClick() {
  RunSampleConversion(int(TSampleFormatConversion::IMAADPCM));
}
void TFormMain::ButtonConvertSampleFormatWRSClick() { RunSampleConversion(-1); }
void TFormMain::ButtonConvertSampleFormatMonoClick() { RunSampleConversion(int(TSampleFormatConversion::Mono)); }
void TFormMain::ButtonConvertSampleFormatStereoClick() { RunSampleConversion(int(TSampleFormatConversion::Stereo)); }

}  // namespace morvandelisk
