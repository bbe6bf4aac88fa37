// Writes the help pages that list keys and menus, from the tables the
// program itself reads: the main window's key table and menu bar, and the
// pattern editor's keys and note keys. A changed key changes the page.
//
// usage: helpkeys OUTPUT_DIR
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "app/core/MainKeys.h"
#include "app/core/MainMenus.h"
#include "editors/PatternEditorKeyHelp.h"

namespace {

using namespace morvandelisk;

// A table cell: the pipe would end the cell, and the markup characters
// would format the text ("^^^" is the note cut, not a superscript).
std::string Cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Each of these characters gets a backslash in front, including the backslash itself, so a
    // literal one is not read as an escape. For example, "a|b" becomes "a\|b" and "^^^" becomes
    // "\^\^\^".
    if (std::string_view("|^*_`[]<~\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Builds the page as Markdown: a key table with one row per MainKeyRows entry in table order, then
// one table per menu from MainMenuItems.
std::string MainWindowPage() {
  std::ostringstream page;
  page << "# Main window: keys and menus\n\n"
          "These keys work wherever the focus is: the main window sees every key before the control that has the "
          "focus. Any other key goes on to the focused control (the pattern editor's keys are on the page "
          "[Pattern editor > Key shortcuts](pattern_editor_key_shortcuts.html)).\n\n"
          "## Keys\n\n"
          "| key | action |\n|:--|:--|\n";
  for (const TMainKeyRow& row : MainKeyRows())
    page << "| " << Cell(MainKeyChordText(row)) << " | " << Cell(MainKeyActionText(row.Action)) << " |\n";
  page << "\nIn the code editors, F9 compiles, Ctrl+F finds, Ctrl+H replaces, F3 searches again and Ctrl+G goes to "
          "a line number ([Code pages](code.html)).\n\n"
          "## Menus\n\n";
  // menu starts empty, so the first item opens a heading, and a new heading opens whenever Menu
  // changes. Items of one menu therefore have to be adjacent in MainMenuItems, or that menu
  // appears twice.
  std::string menu;
  for (const TMainMenuItem& item : MainMenuItems()) {
    if (menu != item.Menu) {
      menu = item.Menu;
      page << "\n### " << MenuCaptionWithoutAccelerator(item.Menu) << "\n\n| item | key | action |\n|:--|:--|:--|\n";
    }
    // Separators are skipped only after the heading check, so a menu that begins with a separator
    // still gets its heading.
    if (item.Command == TMainMenuCommand::Separator) continue;
    // Captions pass through MenuCaptionWithoutAccelerator and lose trailing spaces, and a submenu
    // item reads as "Submenu > Item".
    std::string caption = MenuCaptionWithoutAccelerator(item.Caption);
    while (!caption.empty() && caption.back() == ' ') caption.pop_back();
    if (item.Submenu) caption = MenuCaptionWithoutAccelerator(item.Submenu) + " > " + caption;
    // A null Shortcut leaves the key cell empty.
    page << "| " << Cell(caption) << " | " << (item.Shortcut ? Cell(item.Shortcut) : std::string()) << " | "
         << Cell(item.Help) << " |\n";
  }
  page << "\nThe buttons in the row at the top of the window, New, Open, Save, Save as, Play, Play pattern, Play at, "
          "Stop and Exit, run the menu commands of the same names.\n";
  return page.str();
}

// Grouped like the menus: a new group heading opens each time Group changes between consecutive
// rows of PatternEditorKeyHelp.
std::string PatternEditorPage() {
  static const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  std::ostringstream page;
  page << "# Pattern editor: key shortcuts\n\n"
          "While the song plays with Follow song on, only the Ctrl and Alt chords, Shift+Insert and Shift+Delete "
          "work: the cursor follows playback. Alt works like Ctrl in every chord.\n";
  std::string group;
  for (const TPatternKeyHelpRow& row : PatternEditorKeyHelp()) {
    if (group != row.Group) {
      group = row.Group;
      page << "\n## " << group << "\n\n| key | action |\n|:--|:--|\n";
    }
    page << "| " << Cell(row.Keys) << " | " << Cell(row.Action) << " |\n";
  }
  page << "\nThe cursor goes to the next row (from row 63 to row 0) after a note, a note cut or off, an octave, a "
          "letter or digit in the effect column's second place, and Space. The instrument, the volume and the effect "
          "parameter take two digits: the first moves the cursor to the second digit on the same row, the second "
          "moves it back to the first digit on the next row. A digit in the effect column's first place moves the "
          "cursor to its second place on the same row.\n\n"
          "## Note keys\n\n"
          "Two rows of the keyboard are a piano: the lower row plays the base octave (the Octave field), the upper "
          "row the octave above. Choose your keyboard type on the Configuration page (Ctrl+F12).\n\n"
          "| note | octave | QWERTY | QWERTZ | AZERTY |\n|:--|:--|:-:|:-:|:-:|\n";
  // Rows run by octave step 0 to 2, then by semitone. For each row, the keys of layouts 0, 1 and 2
  // fill the three layout columns in that order, with several keys joined by ", ". For example, a
  // key with Semitone 1 and OctaveStep 0 goes in the row "C# | base". Rows that no layout uses are
  // left out.
  for (int step = 0; step < 3; ++step) {
    for (int semitone = 0; semitone < 12; ++semitone) {
      std::string cells[3];
      bool any = false;
      for (int layout = 0; layout < 3; ++layout)
        for (const TNoteKeyHelp& key : NoteKeysOfLayout(layout))
          if (key.Semitone == semitone && key.OctaveStep == step) {
            if (!cells[layout].empty()) cells[layout] += ", ";
            cells[layout] += key.Key;
            any = true;
          }
      if (!any) continue;
      page << "| " << kNoteNames[semitone] << " | " << (step == 0 ? "base" : step == 1 ? "base + 1" : "base + 2") << " | "
           << cells[0] << " | " << cells[1] << " | " << cells[2] << " |\n";
    }
  }
  return page.str();
}

// Returns true only if opening, writing and flushing all succeeded.
bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: helpkeys OUTPUT_DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  // The second page is written only if the first one was. Any write failure exits with 1, and a
  // wrong argument count exits with 2.
  if (!Write(dir + "/main_window_keys_and_menus.md", MainWindowPage()) ||
      !Write(dir + "/pattern_editor_key_shortcuts.md", PatternEditorPage())) {
    std::cerr << "helpkeys: cannot write to " << dir << "\n";
    return 1;
  }
  return 0;
}
