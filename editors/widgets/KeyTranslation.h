// Qt key events as the key tables of the design see them: a Windows
// virtual-key code and exact Shift, Alt and Ctrl states.
#pragma once

#include <QKeyEvent>

#include <cstdint>

#include "editors/VirtualKeys.h"

namespace morvandelisk {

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
