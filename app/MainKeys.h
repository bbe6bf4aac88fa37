// The main window's own shortcuts: which command a key stroke runs. Keys not
// in the table go on to the focused control.
#pragma once

#include "editors/widgets/KeyTranslation.h"

namespace morvandelisk {

enum class TMainKeyAction {
  None,  // passed on
  Help,
  ShowChannelOscilloscopes,
  KeyMenu,
  ShowPatterns,  // and focus the pattern editor
  ShowMasterOscilloscope,
  ShowPatternsOrderList,  // and focus the order list
  ShowMasterSpectrumAnalyzer,
  ShowInstruments,
  ShowMasterSignalAnalyzer,
  Exit,
  Play,
  ShowMasterSpectrogram,
  PlayPattern,
  PlayAt,
  Stop,
  ResetSoundDevice,
  ShowGlobalCode,
  ShowSharedCode,
  ShowInstrumentCode,
  ShowChannels,
  ShowGlobalSettings,
  ShowDebugLog,
  ShowConfiguration,
  CalculateLength,
  CalculateStrippedSize,
  FindUnusedInstruments,
  New,
  Open,
  Save,
  SaveAs,
};

// The modifiers compare exactly over Shift, Alt and Ctrl.
TMainKeyAction MainKeyAction(const TKeyStroke& key);

}  // namespace morvandelisk
