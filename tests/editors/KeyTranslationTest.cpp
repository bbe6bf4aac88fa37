// Qt key events into the virtual keys the key tables are written in.
#include <gtest/gtest.h>

#include "editors/widgets/KeyTranslation.h"

namespace morvandelisk {
namespace {

// Each row holds a Qt key, its modifiers and a native scan code, then the expected virtual key and
// the Shift, Alt and Ctrl flags in that order. Backtab sets Shift even without the modifier. A
// modifier key pressed alone gives virtual key 0 and only its own flag.
TEST(KeyTranslationTest, Table) {
  using Q = Qt::KeyboardModifier;
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    // Scan code 0 is what QTest sends, and the key code alone then decides. A nonzero code lets
    // the digit row be read by position, so layouts whose unshifted digit keys give symbols still
    // map to digits.
    std::uint32_t scan;
    TKeyStroke expected;
  } cases[] = {
      {Qt::Key_A, {}, 0, {'A', false, false, false}},
      {Qt::Key_Z, Q::ShiftModifier, 0, {'Z', true, false, false}},
      {Qt::Key_S, Q::ControlModifier | Q::ShiftModifier, 0, {'S', true, false, true}},
      {Qt::Key_N, Q::ControlModifier | Q::ShiftModifier | Q::AltModifier, 0, {'N', true, true, true}},
      {Qt::Key_F5, {}, 0, {vk::F(5), false, false, false}},
      {Qt::Key_F12, Q::ControlModifier, 0, {vk::F(12), false, false, true}},
      {Qt::Key_Backtab, Q::ShiftModifier, 0, {vk::Tab, true, false, false}},
      {Qt::Key_Backtab, {}, 0, {vk::Tab, true, false, false}},
      {Qt::Key_Tab, {}, 0, {vk::Tab, false, false, false}},
      // The digit row by position: AZERTY's "&" and "à" are 1 and 0.
      {Qt::Key_Ampersand, {}, 10, {'1', false, false, false}},
      {Qt::Key_Agrave, {}, 19, {'0', false, false, false}},
      {Qt::Key_Exclam, Q::ShiftModifier, 10, {'1', true, false, false}},
      {Qt::Key_5, {}, 0, {'5', false, false, false}},  // no scan code (QTest)
      {Qt::Key_5, Q::KeypadModifier, 0, {vk::Numpad0 + 5, false, false, false}},
      {Qt::Key_5, Q::KeypadModifier, 14, {vk::Numpad0 + 5, false, false, false}},
      {Qt::Key_Plus, Q::KeypadModifier, 0, {vk::Add, false, false, false}},
      {Qt::Key_Minus, Q::KeypadModifier, 0, {vk::Subtract, false, false, false}},
      {Qt::Key_Asterisk, Q::KeypadModifier, 0, {vk::Multiply, false, false, false}},
      {Qt::Key_Slash, Q::KeypadModifier, 0, {vk::Divide, false, false, false}},
      {Qt::Key_Enter, Q::KeypadModifier, 0, {vk::Return, false, false, false}},
      {Qt::Key_Home, Q::KeypadModifier, 0, {vk::Home, false, false, false}},
      {Qt::Key_Minus, {}, 0, {vk::OemMinus, false, false, false}},
      {Qt::Key_Plus, Q::ShiftModifier, 0, {vk::OemPlus, true, false, false}},
      {Qt::Key_Delete, {}, 0, {vk::Delete, false, false, false}},
      {Qt::Key_PageDown, {}, 0, {vk::Next, false, false, false}},
      {Qt::Key_Shift, Q::ShiftModifier, 0, {0, true, false, false}},
      {Qt::Key_Control, Q::ControlModifier, 0, {0, false, false, true}},
      {Qt::Key_Alt, Q::AltModifier, 0, {0, false, true, false}},
  };
  // Every field is checked on its own so that a failure names the wrong flag, and the Qt key code
  // is printed in hex to find the row.
  for (const auto& c : cases) {
    const TKeyStroke got = TranslateKey(c.key, c.mods, c.scan);
    EXPECT_EQ(got.VirtualKey, c.expected.VirtualKey) << std::hex << c.key;
    EXPECT_EQ(got.Shift, c.expected.Shift) << std::hex << c.key;
    EXPECT_EQ(got.Alt, c.expected.Alt) << std::hex << c.key;
    EXPECT_EQ(got.Ctrl, c.expected.Ctrl) << std::hex << c.key;
  }
}

}  // namespace
}  // namespace morvandelisk
