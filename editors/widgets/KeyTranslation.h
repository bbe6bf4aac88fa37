// Qt key events as the key tables of the design see them: a Windows
// virtual-key code and exact Shift, Alt and Ctrl states.
#pragma once

#include <QKeyEvent>

#include <cstdint>

#include "editors/VirtualKeys.h"

namespace morvandelisk {

// The virtual-key codes the tables use.
namespace vk {
inline constexpr int Back = 0x08, Tab = 0x09, Return = 0x0D, Pause = 0x13, Escape = 0x1B, Space = 0x20;
inline constexpr int Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24;
inline constexpr int Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28;
inline constexpr int Insert = 0x2D, Delete = 0x2E;
inline constexpr int Digit0 = 0x30;   // '0'..'9'
inline constexpr int LetterA = 0x41;  // 'A'..'Z'
inline constexpr int Numpad0 = 0x60;  // ..0x69
inline constexpr int Multiply = 0x6A, Add = 0x6B, Separator = 0x6C, Subtract = 0x6D, Decimal = 0x6E, Divide = 0x6F;
inline constexpr int F1 = 0x70;  // ..F24 = 0x87
inline constexpr int Oem1 = 0xBA, OemPlus = 0xBB, OemComma = 0xBC, OemMinus = 0xBD, OemPeriod = 0xBE, Oem2 = 0xBF,
                     Oem3 = 0xC0, Oem4 = 0xDB, Oem5 = 0xDC, Oem6 = 0xDD, Oem7 = 0xDE, Oem102 = 0xE2;
inline constexpr int F(int n) { return F1 + n - 1; }
inline constexpr int Letter(char c) { return c; }
}  // namespace vk

struct TKeyStroke {
  int VirtualKey = 0;  // 0: not a key the tables know (or a modifier pressed alone)
  bool Shift = false;
  bool Alt = false;
  bool Ctrl = false;
  bool operator==(const TKeyStroke&) const = default;
};

// X keycodes of the digit row "1".."9","0" (evdev 2..11 + 8): by position, so
// an AZERTY layout still gives digits.
inline constexpr std::uint32_t kDigitRowFirstScanCode = 10;
inline constexpr std::uint32_t kDigitRowLastScanCode = 19;

TKeyStroke TranslateKey(int qtKey, Qt::KeyboardModifiers modifiers, std::uint32_t nativeScanCode);
TKeyStroke TranslateKeyEvent(const QKeyEvent& event);
// The same as the editors' key tables take it; false for a modifier pressed
// alone or a key the tables do not know.
bool TranslateKeyEvent(const QKeyEvent& event, std::uint16_t& key, TShiftState& shift);

}  // namespace morvandelisk
