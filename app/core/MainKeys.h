// The main window's own shortcuts: which command a key stroke runs. Keys not
// in the table go on to the focused control.
#pragma once

#include <span>
#include <string>

#include "editors/VirtualKeys.h"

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

struct TMainKeyRow {
  int Key;
  bool Shift, Alt, Ctrl;
  TMainKeyAction Action;
};

// The modifiers compare exactly over Shift, Alt and Ctrl.
TMainKeyAction MainKeyAction(const TKeyStroke& key);

// The table MainKeyAction reads, in key order, for the help pages.
std::span<const TMainKeyRow> MainKeyRows();
// What an action does, in the help pages' words.
const char* MainKeyActionText(TMainKeyAction action);
// "Ctrl+Shift+F5", "Alt+L": the keys as menus and help pages write them.
std::string MainKeyChordText(const TMainKeyRow& row);

}  // namespace morvandelisk
