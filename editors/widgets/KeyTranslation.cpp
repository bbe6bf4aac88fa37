/*
 * Maps a Qt key, its modifiers and its native scan code to a Windows virtual-key stroke.
 * TranslateKey tries three sources in order: the digit row by scan code, then the keypad table
 * when Qt flags a keypad key, then the main-key table. A virtual key of 0 means a modifier alone
 * or a key no table knows. The bool overload packs a stroke into the key tables' code and shift
 * set.
 */
#include "editors/widgets/KeyTranslation.h"

namespace morvandelisk {

namespace {

// Keypad digits and operators. Both Period and Comma give Decimal. Any other keypad key gives 0,
// so the caller falls back to MainKey.
int KeypadKey(int key) {
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return vk::Numpad0 + (key - Qt::Key_0);
  switch (key) {
    case Qt::Key_Asterisk: return vk::Multiply;
    case Qt::Key_Plus: return vk::Add;
    case Qt::Key_Minus: return vk::Subtract;
    case Qt::Key_Period:
    case Qt::Key_Comma: return vk::Decimal;
    case Qt::Key_Slash: return vk::Divide;
    case Qt::Key_Enter: return vk::Return;
    default: return 0;  // navigation keys of the keypad (NumLock off): as the main keys
  }
}

// Ranges are mapped by offset, e.g. Key_C is Key_A + 2 and gives LetterA + 2. Qt reports a letter
// by its uppercase code whether Shift is held or not.
int MainKey(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return vk::LetterA + (key - Qt::Key_A);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return vk::Digit0 + (key - Qt::Key_0);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return vk::F1 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace: return vk::Back;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return vk::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return vk::Return;
    case Qt::Key_Pause: return vk::Pause;
    case Qt::Key_Escape: return vk::Escape;
    case Qt::Key_Space: return vk::Space;
    case Qt::Key_PageUp: return vk::Prior;
    case Qt::Key_PageDown: return vk::Next;
    case Qt::Key_End: return vk::End;
    case Qt::Key_Home: return vk::Home;
    case Qt::Key_Left: return vk::Left;
    case Qt::Key_Up: return vk::Up;
    case Qt::Key_Right: return vk::Right;
    case Qt::Key_Down: return vk::Down;
    case Qt::Key_Insert: return vk::Insert;
    case Qt::Key_Delete: return vk::Delete;
    // The US layout's punctuation keys, shifted or not.
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return vk::Oem1;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return vk::OemPlus;
    case Qt::Key_Comma:
    case Qt::Key_Less: return vk::OemComma;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return vk::OemMinus;
    case Qt::Key_Period:
    case Qt::Key_Greater: return vk::OemPeriod;
    case Qt::Key_Slash:
    case Qt::Key_Question: return vk::Oem2;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return vk::Oem3;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return vk::Oem4;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return vk::Oem5;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return vk::Oem6;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return vk::Oem7;
    default: return 0;
  }
}

}  // namespace

TKeyStroke TranslateKey(int qtKey, Qt::KeyboardModifiers modifiers, std::uint32_t nativeScanCode) {
  TKeyStroke stroke;
  stroke.Shift = modifiers.testFlag(Qt::ShiftModifier);
  stroke.Alt = modifiers.testFlag(Qt::AltModifier);
  stroke.Ctrl = modifiers.testFlag(Qt::ControlModifier);
  switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    // The modifier flags are still filled in, but VirtualKey 0 makes the bool overload return
    // false.
    case Qt::Key_ScrollLock: stroke.VirtualKey = 0; return stroke;
    case Qt::Key_Backtab:
      stroke.Shift = true;  // Qt reports Shift+Tab as its own key
      break;
    default: break;
  }
  // This is matched by position, before the Qt key is looked at. Scan code 10 gives (10 - 10 + 1)
  // % 10 = 1, Digit1, and 19 gives 10 % 10 = 0, Digit0, whatever character the layout puts there.
  // Keypad keys are left out so that they reach the keypad table.
  if (nativeScanCode >= kDigitRowFirstScanCode && nativeScanCode <= kDigitRowLastScanCode &&
      !modifiers.testFlag(Qt::KeypadModifier)) {
    const std::uint32_t digit = (nativeScanCode - kDigitRowFirstScanCode + 1) % 10;
    stroke.VirtualKey = vk::Digit0 + int(digit);
    return stroke;
  }
  if (modifiers.testFlag(Qt::KeypadModifier)) {
    const int key = KeypadKey(qtKey);
    if (key != 0) {
      stroke.VirtualKey = key;
      return stroke;
    }
  }
  stroke.VirtualKey = MainKey(qtKey);
  return stroke;
}

TKeyStroke TranslateKeyEvent(const QKeyEvent& event) {
  return TranslateKey(event.key(), event.modifiers(), event.nativeScanCode());
}

bool TranslateKeyEvent(const QKeyEvent& event, std::uint16_t& key, TShiftState& shift) {
  const TKeyStroke stroke = TranslateKeyEvent(event);
  if (stroke.VirtualKey == 0) return false;
  key = std::uint16_t(stroke.VirtualKey);
  // Each held modifier sets its own bit, e.g. Ctrl+Shift gives ssShift | ssCtrl.
  shift = TShiftState((stroke.Shift ? ssShift : 0) | (stroke.Alt ? ssAlt : 0) | (stroke.Ctrl ? ssCtrl : 0));
  return true;
}

}  // namespace morvandelisk
