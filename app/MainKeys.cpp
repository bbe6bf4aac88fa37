/*
 * Maps a key stroke to a main-window command by a linear search over a fixed table of key and
 * modifier rows; a stroke that matches no row yields None.
 */
#include "app/MainKeys.h"

#include <array>

namespace morvandelisk {

namespace {

struct TKeyRow {
  int Key;
  bool Shift, Alt, Ctrl;
  TMainKeyAction Action;
};

using A = TMainKeyAction;
// Short aliases keep the Shift, Alt and Ctrl columns of each table row aligned and readable.
constexpr bool S = true, N = false;

// No two rows share a key and modifier set, so row order does not change the result; letter keys
// are matched by their uppercase character code against VirtualKey.
constexpr std::array kMainKeys{
    TKeyRow{vk::F(1), N, N, N, A::Help},
    TKeyRow{vk::F(1), S, N, N, A::ShowChannelOscilloscopes},
    TKeyRow{vk::F(1), N, N, S, A::KeyMenu},
    TKeyRow{vk::F(2), N, N, N, A::ShowPatterns},
    TKeyRow{vk::F(2), S, N, N, A::ShowMasterOscilloscope},
    TKeyRow{vk::F(2), N, N, S, A::ShowPatternsOrderList},
    TKeyRow{vk::F(3), S, N, N, A::ShowMasterSpectrumAnalyzer},
    TKeyRow{vk::F(4), N, N, N, A::ShowInstruments},
    TKeyRow{vk::F(4), S, N, N, A::ShowMasterSignalAnalyzer},
    TKeyRow{vk::F(4), N, S, N, A::Exit},
    TKeyRow{vk::F(5), N, N, N, A::Play},
    TKeyRow{vk::F(5), S, N, N, A::ShowMasterSpectrogram},
    TKeyRow{vk::F(6), N, N, N, A::PlayPattern},
    TKeyRow{vk::F(7), N, N, N, A::PlayAt},
    TKeyRow{vk::F(8), N, N, N, A::Stop},
    TKeyRow{vk::F(8), N, N, S, A::ResetSoundDevice},
    TKeyRow{vk::F(10), N, N, N, A::ShowGlobalCode},
    TKeyRow{vk::F(10), S, N, N, A::ShowSharedCode},
    TKeyRow{vk::F(11), N, N, N, A::ShowInstrumentCode},
    TKeyRow{vk::F(11), N, N, S, A::ShowChannels},
    TKeyRow{vk::F(12), N, N, N, A::ShowGlobalSettings},
    TKeyRow{vk::F(12), S, N, N, A::ShowDebugLog},
    TKeyRow{vk::F(12), N, N, S, A::ShowConfiguration},
    TKeyRow{'L', N, N, S, A::CalculateLength},
    TKeyRow{'L', S, N, S, A::CalculateStrippedSize},
    TKeyRow{'L', N, S, S, A::FindUnusedInstruments},
    TKeyRow{'N', S, S, S, A::New},
    TKeyRow{'O', N, N, S, A::Open},
    TKeyRow{'S', N, N, S, A::Save},
    TKeyRow{'S', S, N, S, A::SaveAs},
};

}  // namespace

TMainKeyAction MainKeyAction(const TKeyStroke& key) {
  // All three modifiers must equal the row's: F4 with Alt gives Exit, but F4 with Alt and Shift
  // matches no row and returns None.
  for (const auto& row : kMainKeys)
    if (row.Key == key.VirtualKey && row.Shift == key.Shift && row.Alt == key.Alt && row.Ctrl == key.Ctrl)
      return row.Action;
  return TMainKeyAction::None;
}

}  // namespace morvandelisk
