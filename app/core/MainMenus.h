// The main window's menu bar as data: the window builds its menus from this
// table and the help pages list it, so the two cannot disagree.
#pragma once

#include <span>
#include <string>

namespace morvandelisk {

enum class TMainMenuCommand {
  Separator,
  New,
  Open,
  Save,
  SaveAs,
  NormalExport,
  LoopExport,
  ExportStripped,
  ExportStrippedWithCode,
  ExportPAS,
  ExportCompactData,
  FindUnusedInstruments,
  CalculateLength,
  CalculateCompressedSize,
  Exit,
  Play,
  PlayPattern,
  PlayAt,
  Stop,
  ResetSoundDevice,
  DefaultSoundDevice,  // no action
  Help,
};

struct TMainMenuItem {
  const char* Menu;     // the top-level menu's caption
  const char* Submenu;  // a submenu's caption, or nullptr
  const char* Caption;  // with its "&" accelerator; nullptr for a separator
  const char* Shortcut;  // shown after a tab, or nullptr
  TMainMenuCommand Command;
  const char* Help;  // what the item does, for the help pages
};

// In menu order.
std::span<const TMainMenuItem> MainMenuItems();

// "&Save" -> "Save", "&&" -> "&".
std::string MenuCaptionWithoutAccelerator(const char* caption);

}  // namespace morvandelisk
