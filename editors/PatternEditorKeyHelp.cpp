/*
 * Holds the pattern editor's key help as a fixed table of rows and builds, for each keyboard
 * layout, the list of note keys the help page prints. The note-key lists are not written by hand:
 * they come from asking KeyToNote about every letter and digit under each layout, so the page
 * always agrees with what typing does. All three lists are built together on the first call and
 * kept for the life of the program. The table and the lists are handed out as spans over static
 * storage, so callers may keep them.
 */
#include "editors/PatternEditorKeyHelp.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "editors/PatternEditorCore.h"

namespace morvandelisk {

namespace {

// No modifier, for rows whose stroke is pressed alone.
constexpr TShiftState kNone = 0;

// Rows appear on the page in this order. Where a row covers several keys, its stroke is one of
// them: the note-key row uses 'Z', which KeyToNote maps to a note in all three layouts, and the "0
// to 9" row uses '0', whose effect depends on the cursor column.
constexpr std::array kPatternKeys{
    TPatternKeyHelpRow{"Moving", "Up, Down", "previous, next row; wraps from the last row to the first unless a block is selected", VK_DOWN, kNone},
    TPatternKeyHelpRow{"Moving", "Page Up, Page Down", "four rows up, down", VK_NEXT, kNone},
    TPatternKeyHelpRow{"Moving", "Left, Right", "previous, next field; across channels at the edges", VK_RIGHT, kNone},
    TPatternKeyHelpRow{"Moving", "Tab", "next channel", VK_TAB, kNone},
    TPatternKeyHelpRow{"Moving", "Shift+Tab", "widens the selection by the next channel (it does not go back)", VK_TAB, ssShift},
    TPatternKeyHelpRow{"Moving", "Home", "first field, then first channel, then first row", VK_HOME, kNone},
    TPatternKeyHelpRow{"Moving", "End", "last channel, then last row", VK_END, kNone},
    TPatternKeyHelpRow{"Moving", "Shift+movement key", "selects a block from where the cursor was", VK_DOWN, ssShift},
    TPatternKeyHelpRow{"Entering", "note keys (see below)", "in the note column: enters the note at the base octave with the chosen instrument, plays it and goes to the next row", 'Z', kNone},
    TPatternKeyHelpRow{"Entering", "1", "in the note column: note cut (^^^)", '1', kNone},
    TPatternKeyHelpRow{"Entering", "Backspace", "in the note column: note off (===)", VK_BACK, kNone},
    TPatternKeyHelpRow{"Entering", "0 to 9", "in the octave, instrument and volume columns: the digit; in the effect column: a host-value command", '0', kNone},
    TPatternKeyHelpRow{"Entering", "A to Z", "in the effect column's second place: the effect letter (its first place takes only the digit of a host-value command); 0 to 9 and A to F in the parameter columns: the hexadecimal digit", 'A', kNone},
    TPatternKeyHelpRow{"Entering", "Space", "clears the field under the cursor and goes to the next row, or clears the selected block", VK_SPACE, kNone},
    TPatternKeyHelpRow{"Entering", "Insert", "inserts an empty row in the channel (the last row is lost)", VK_INSERT, kNone},
    TPatternKeyHelpRow{"Entering", "Delete", "deletes the row in the channel, or the selected block", VK_DELETE, kNone},
    TPatternKeyHelpRow{"Entering", "keypad *, keypad /", "base octave up, down", VK_MULTIPLY, kNone},
    TPatternKeyHelpRow{"Blocks", "Ctrl+A", "selects the whole pattern", 'A', ssCtrl},
    TPatternKeyHelpRow{"Blocks", "Ctrl+C", "copies the block", 'C', ssCtrl},
    TPatternKeyHelpRow{"Blocks", "Ctrl+X, Ctrl+Delete, Shift+Delete", "cuts the block", 'X', ssCtrl},
    TPatternKeyHelpRow{"Blocks", "Ctrl+V, Shift+Insert", "pastes the block at the cursor, moving the rows below down", 'V', ssCtrl},
    TPatternKeyHelpRow{"Blocks", "Ctrl+Shift+V", "puts the block at the cursor, overwriting", 'V', ssCtrl | ssShift},
    TPatternKeyHelpRow{"Blocks", "Ctrl+U", "unselects; with nothing selected it empties the clipboard", 'U', ssCtrl},
    TPatternKeyHelpRow{"Blocks", "Ctrl+I", "gives the block's notes the chosen instrument", 'I', ssCtrl},
    TPatternKeyHelpRow{"Blocks", "Ctrl+J", "interpolates the volume column between the block's first and last row", 'J', ssCtrl},
    TPatternKeyHelpRow{"Blocks", "Ctrl+Shift+J", "clears the block's volume column", 'J', ssCtrl | ssShift},
    TPatternKeyHelpRow{"Blocks", "Ctrl+K", "interpolates the effect parameters between the block's first and last row", 'K', ssCtrl},
    TPatternKeyHelpRow{"Blocks", "Ctrl+Shift+K", "clears the block's effect column", 'K', ssCtrl | ssShift},
    TPatternKeyHelpRow{"Blocks", "Ctrl+keypad +, Ctrl+keypad -", "transposes the block a semitone up, down", VK_ADD, ssCtrl},
    TPatternKeyHelpRow{"Blocks", "Ctrl+keypad *, Ctrl+keypad /", "transposes the block an octave up, down", VK_DIVIDE, ssCtrl},
    TPatternKeyHelpRow{"Blocks", "Ctrl+Z", "undoes the last edit and shows its pattern: the order list moves to a position that holds it, or the status bar names it", 'Z', ssCtrl},
};

}  // namespace

// The span points into a static constexpr array, so it stays valid for the whole run.
std::span<const TPatternKeyHelpRow> PatternEditorKeyHelp() { return kPatternKeys; }

std::span<const TNoteKeyHelp> NoteKeysOfLayout(std::int32_t layout) {
  // Built once per layout from the keyboard table itself.
  static const auto tables = [] {
    std::array<std::vector<TNoteKeyHelp>, 3> result;
    // Every letter and digit key asked; the note cut ("1") answers with
    // octave -1 and is no piano key.
    std::string keys;
    // Letters first, then digits; stable_sort keeps this order among keys that play the same
    // pitch.
    for (char c = 'A'; c <= 'Z'; ++c) keys += c;
    for (char c = '0'; c <= '9'; ++c) keys += c;
    // The layout is passed explicitly, so the global KeyboardLayout has no effect on the lists.
    for (std::int32_t l = 0; l < 3; ++l) {
      for (char k : keys) {
        // The octave starts at 0, so after a successful call it holds just the key's octave step.
        std::int32_t semitone = 0, octave = 0;
        // Keys with no note in this layout make KeyToNote return false, for example 'A' under
        // QWERTY. The '1' key comes back with octave -1 and is dropped by the octave test.
        if (KeyToNote(std::uint8_t(k), semitone, octave, l) && octave >= 0)
          result[std::size_t(l)].push_back({k, semitone, octave});
      }
      std::stable_sort(result[std::size_t(l)].begin(), result[std::size_t(l)].end(),
                       [](const TNoteKeyHelp& a, const TNoteKeyHelp& b) {
                         // Orders by pitch above the base octave. Under QWERTY, 'Z' gives 0, 'S'
                         // gives 1, 'Q' gives 0 + 12 = 12 and 'I' gives 0 + 24 = 24.
                         return a.OctaveStep * 12 + a.Semitone < b.OctaveStep * 12 + b.Semitone;
                       });
    }
    return result;
  }();
  // Any value outside 0..2, including -1 (no layout chosen yet), gives an empty span. KeyToNote,
  // by contrast, maps a negative layout as QWERTY.
  if (layout < 0 || layout > 2) return {};
  return tables[std::size_t(layout)];
}

}  // namespace morvandelisk
