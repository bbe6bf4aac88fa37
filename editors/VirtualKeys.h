// The Windows virtual-key codes and shift states the editors' key tables are
// written in; the window's key translation produces them from Qt events.
#pragma once

#include <cstdint>

namespace morvandelisk {

inline constexpr std::uint16_t VK_BACK = 0x08;
inline constexpr std::uint16_t VK_TAB = 0x09;
inline constexpr std::uint16_t VK_RETURN = 0x0D;
inline constexpr std::uint16_t VK_SPACE = 0x20;
inline constexpr std::uint16_t VK_PRIOR = 0x21;  // Page Up
inline constexpr std::uint16_t VK_NEXT = 0x22;   // Page Down
inline constexpr std::uint16_t VK_END = 0x23;
inline constexpr std::uint16_t VK_HOME = 0x24;
inline constexpr std::uint16_t VK_LEFT = 0x25;
inline constexpr std::uint16_t VK_UP = 0x26;
inline constexpr std::uint16_t VK_RIGHT = 0x27;
inline constexpr std::uint16_t VK_DOWN = 0x28;
inline constexpr std::uint16_t VK_INSERT = 0x2D;
inline constexpr std::uint16_t VK_DELETE = 0x2E;
inline constexpr std::uint16_t VK_0 = 0x30;        // '0'..'9' are 0x30..0x39
inline constexpr std::uint16_t VK_A = 0x41;        // 'A'..'Z' are 0x41..0x5A
inline constexpr std::uint16_t VK_NUMPAD0 = 0x60;  // keypad 0..9 are 0x60..0x69
inline constexpr std::uint16_t VK_MULTIPLY = 0x6A;
inline constexpr std::uint16_t VK_ADD = 0x6B;
inline constexpr std::uint16_t VK_SUBTRACT = 0x6D;
inline constexpr std::uint16_t VK_DIVIDE = 0x6F;
inline constexpr std::uint16_t VK_OEM_5 = 0xDC;  // the key left of Backspace or Return

// The shift state of a key or mouse event.
using TShiftState = std::uint8_t;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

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

}  // namespace morvandelisk
