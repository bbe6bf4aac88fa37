/*
 * Maps the main window's global key chords to actions and gives help text for them. kMainKeys is a
 * single table of key, Shift, Alt, Ctrl and action. MainKeyAction searches it for an exact match
 * of all four fields, and MainKeyRows exposes the same rows. MainKeyActionText and
 * MainKeyChordText turn a row's action and chord into readable text, so lookup and any list built
 * from MainKeyRows read the same bindings.
 */
#include "app/core/MainKeys.h"

#include <array>

namespace morvandelisk {

namespace {

using A = TMainKeyAction;
// Short names for the three modifier columns, which come in Shift, Alt, Ctrl order: {'S', N, N, S}
// is Ctrl+S.
constexpr bool S = true, N = false;

// Each chord appears once, since the lookup returns the first match. Letter rows use the uppercase
// character as their key code.
constexpr std::array kMainKeys{
    TMainKeyRow{vk::F(1), N, N, N, A::Help},
    TMainKeyRow{vk::F(1), S, N, N, A::ShowChannelOscilloscopes},
    TMainKeyRow{vk::F(1), N, N, S, A::KeyMenu},
    TMainKeyRow{vk::F(2), N, N, N, A::ShowPatterns},
    TMainKeyRow{vk::F(2), S, N, N, A::ShowMasterOscilloscope},
    TMainKeyRow{vk::F(2), N, N, S, A::ShowPatternsOrderList},
    TMainKeyRow{vk::F(3), S, N, N, A::ShowMasterSpectrumAnalyzer},
    TMainKeyRow{vk::F(4), N, N, N, A::ShowInstruments},
    TMainKeyRow{vk::F(4), S, N, N, A::ShowMasterSignalAnalyzer},
    TMainKeyRow{vk::F(4), N, S, N, A::Exit},
    TMainKeyRow{vk::F(5), N, N, N, A::Play},
    TMainKeyRow{vk::F(5), S, N, N, A::ShowMasterSpectrogram},
    TMainKeyRow{vk::F(6), N, N, N, A::PlayPattern},
    TMainKeyRow{vk::F(7), N, N, N, A::PlayAt},
    TMainKeyRow{vk::F(8), N, N, N, A::Stop},
    TMainKeyRow{vk::F(8), N, N, S, A::ResetSoundDevice},
    TMainKeyRow{vk::F(10), N, N, N, A::ShowGlobalCode},
    TMainKeyRow{vk::F(10), S, N, N, A::ShowSharedCode},
    TMainKeyRow{vk::F(11), N, N, N, A::ShowInstrumentCode},
    TMainKeyRow{vk::F(11), N, N, S, A::ShowChannels},
    TMainKeyRow{vk::F(12), N, N, N, A::ShowGlobalSettings},
    TMainKeyRow{vk::F(12), S, N, N, A::ShowDebugLog},
    TMainKeyRow{vk::F(12), N, N, S, A::ShowConfiguration},
    TMainKeyRow{'L', N, N, S, A::CalculateLength},
    TMainKeyRow{'L', S, N, S, A::CalculateStrippedSize},
    TMainKeyRow{'L', N, S, S, A::FindUnusedInstruments},
    TMainKeyRow{'N', S, S, S, A::New},
    TMainKeyRow{'O', N, N, S, A::Open},
    TMainKeyRow{'S', N, N, S, A::Save},
    TMainKeyRow{'S', S, N, S, A::SaveAs},
};

}  // namespace

// Linear scan of 30 rows. All three modifiers must match exactly, so Ctrl+Shift+F5, for example,
// gives None.
TMainKeyAction MainKeyAction(const TKeyStroke& key) {
  for (const auto& row : kMainKeys)
    if (row.Key == key.VirtualKey && row.Shift == key.Shift && row.Alt == key.Alt && row.Ctrl == key.Ctrl)
      return row.Action;
  return TMainKeyAction::None;
}

// The span views a static table and stays valid for the whole program.
std::span<const TMainKeyRow> MainKeyRows() { return kMainKeys; }

const char* MainKeyActionText(TMainKeyAction action) {
  using A = TMainKeyAction;
  // One text per enumerator. A value outside the enumeration falls through to the empty string.
  switch (action) {
    case A::None: return "passed on to the focused control";
    case A::Help: return "opens this help";
    case A::ShowChannelOscilloscopes: return "shows the channel oscilloscopes";
    case A::KeyMenu: return "opens the menu bar from the keyboard";
    case A::ShowPatterns: return "shows the patterns page and focuses the pattern editor";
    case A::ShowMasterOscilloscope: return "shows the master oscilloscope";
    case A::ShowPatternsOrderList: return "shows the patterns page and focuses the order list";
    case A::ShowMasterSpectrumAnalyzer: return "shows the master spectrum analyzer";
    case A::ShowInstruments: return "shows the instruments page and focuses the instrument list";
    case A::ShowMasterSignalAnalyzer: return "shows the master signal analyzer";
    case A::Exit: return "closes the tracker (asks first about unsaved changes)";
    case A::Play: return "plays the song from its start";
    case A::ShowMasterSpectrogram: return "shows the master spectrogram";
    case A::PlayPattern: return "plays the pattern of the order list's current position over and over";
    case A::PlayAt: return "plays from the order list's current position at the pattern editor's cursor row";
    case A::Stop: return "stops playback";
    case A::ResetSoundDevice: return "closes and reopens the sound device";
    case A::ShowGlobalCode: return "shows the global code editor and focuses it";
    case A::ShowSharedCode: return "shows the shared code editor and focuses it";
    case A::ShowInstrumentCode: return "shows the instrument synth code editor (focused for a code instrument)";
    case A::ShowChannels: return "shows the channel panels";
    case A::ShowGlobalSettings: return "shows the global settings and focuses the song name";
    case A::ShowDebugLog: return "shows the debug log";
    case A::ShowConfiguration: return "shows the configuration and focuses the keyboard type";
    case A::CalculateLength: return "tells how long the song plays";
    case A::CalculateStrippedSize: return "tells the stripped song's size before and after compression";
    case A::FindUnusedInstruments: return "lists the instruments that no pattern in the order list uses";
    case A::New: return "starts a new song";
    case A::Open: return "opens a song or imports a MIDI file";
    case A::Save: return "saves the song";
    case A::SaveAs: return "saves the song under a new name";
  }
  return "";
}

// Modifiers are written in the order Ctrl, Alt, Shift, e.g. "Ctrl+Shift+S".
std::string MainKeyChordText(const TMainKeyRow& row) {
  std::string text;
  if (row.Ctrl) text += "Ctrl+";
  if (row.Alt) text += "Alt+";
  if (row.Shift) text += "Shift+";
  // GCC 12 (-O3) reads the inlined "literal" + string below as a copy of 2^63
  // overlapping bytes (-Wrestrict); the two buffers are distinct strings.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  // Keys F1 to F24 print as "F" and their number, e.g. F12 as "F12". Any other key prints as its
  // character, which fits the uppercase letter rows.
  if (row.Key >= vk::F1 && row.Key <= vk::F1 + 23)
    text += "F" + std::to_string(row.Key - vk::F1 + 1);
  else
    text += char(row.Key);
#pragma GCC diagnostic pop
  return text;
}

}  // namespace morvandelisk
