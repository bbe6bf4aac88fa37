// The order list editor without its grid: the order edits, the key table,
// the free-pattern search and the popup operations on the song's 256 order
// entries and its patterns. The grid widget (a thin shell) moves its current
// row through the host, which comes back into SelectCell.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "editors/EditorLock.h"
#include "editors/PatternGenerator.h"
#include "editors/VirtualKeys.h"
#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// Patterns the order list may write: 254 is the skip marker, 255 the end.
inline constexpr int kLastWritablePattern = 253;

bool PatternUsed(const std::uint8_t (&orders)[kOrderCount], std::uint8_t pattern);
bool PatternEmpty(const TGeneratorCells& cells);
// The lowest pattern 0..253 that is empty and not in the order list; -1 when
// none is left.
std::int32_t FindFreePattern(const TSongEngine& song);
// The order position that shows `pattern` in the editor: `current` when it
// holds it, else the nearest position that does (the earlier of two as near);
// -1 when no position holds it.
std::int32_t OrderPositionOfPattern(const std::uint8_t (&orders)[kOrderCount], std::int32_t current,
                                    std::uint8_t pattern);
// What the window says while the editor shows a pattern no position holds.
std::string PatternNotInOrderListText(std::uint8_t pattern);
// Index of the last entry other than 255, plus one; 0 when all are 255.
std::uint16_t OrderCountOf(const std::uint8_t (&orders)[kOrderCount]);
// The text of an order cell: position column as two hexadecimal digits;
// entries "++" (skip), "--" (end) or two hexadecimal digits.
std::string OrderCellText(std::int32_t column, std::uint8_t position, std::uint8_t entry);

// How an order cell is coloured, in the designed order of precedence.
enum class TOrderCellLook {
  Selected,  // highlight and highlight text
  Focused,   // the active caption colours
  Playing,   // window text on window: the position being played, inverted
  Normal,    // window and window text
};
TOrderCellLook OrderCellLook(bool selected, bool focused, std::int32_t row, const TSongEngine* song);
// The active caption and caption text have no role in the toolkit's palette:
// one fixed pair, as R + 256 G + 65536 B.
inline constexpr std::uint32_t kOrderActiveCaption = 153 | (180 << 8) | (209u << 16);
inline constexpr std::uint32_t kOrderActiveCaptionText = 0;
// The grid's own lines.
inline constexpr std::uint32_t kOrderGridLine = 68 | (68 << 8) | (68u << 16);

enum class TOrderMenu { Entries, EndWithPaste, End };
enum class TOrderMenuCommand {
  None,
  InsertPosition,
  DeletePosition,
  CreateNewPattern,
  DuplicatePattern,
  DuplicateAndRandomizePattern,
  CopyPattern,
  PastePattern,
  PlayAtPattern,
  PlayPatternInLoop,
};
struct TOrderMenuEntry {
  const char* Caption;   // "-" for a separator
  const char* Shortcut;  // shown after "\t"
  TOrderMenuCommand Command;
};
std::span<const TOrderMenuEntry> OrderMenuEntries(TOrderMenu menu);

class IPatternOrderHost {
 public:
  virtual ~IPatternOrderHost() = default;
  // Makes newRow the grid's current row; the grid then calls SelectCell.
  virtual void MoveRow(std::int32_t newRow) = 0;
  virtual void InvalidateGrid() {}
  // The pattern editor shows the pattern from row 0 and repaints.
  virtual void ShowPattern(std::uint8_t /*pattern*/) {}
  // The main window's order clipboard; null without a main window.
  virtual TGeneratorCells* OrderClipboardPattern() { return nullptr; }
  virtual bool* OrderClipboardFilled() { return nullptr; }
  virtual std::uint32_t TickCount() { return SystemTickCount(); }
  // The main window's "Play at" and "Play pattern" on the current row.
  virtual void PlayAtPattern() {}
  virtual void PlayPatternInLoop() {}
};

class TPatternOrderEditorCore {
 public:
  explicit TPatternOrderEditorCore(IPatternOrderHost& host) : host_(host) {}
  virtual ~TPatternOrderEditorCore() = default;

  TSongEngine* Song = nullptr;
  IEngineLock* EngineLock = nullptr;
  bool MainFormSet = false;
  std::int32_t Row = 0;
  std::int32_t ProgrammaticMove = 0;

  void UpdateOrderCount();
  void ShowSelectedPattern();
  // The grid's current row became newRow.
  void SelectCell(std::int32_t newRow);

  void InsertPosition();
  void DeletePosition();
  void CreateNewPattern();
  void DuplicatePattern();
  void DuplicateAndRandomizePattern();
  void CopyPattern();
  void PastePattern();
  void RunMenuCommand(TOrderMenuCommand command);
  // The menu a right click on the current row opens.
  TOrderMenu MenuForRow() const;

  // True when the key was the order list's; false leaves it to the grid.
  bool KeyDown(std::uint16_t key, TShiftState shift);

 private:
  bool RowValid() const { return Song != nullptr && Row >= 0 && Row < kOrderCount; }
  // The shared tail of every order edit, inside the hold of the lock.
  void FinishEdit();
  void AfterEdit();
  void InsertAfter();
  void Duplicate(bool randomize);
  IPatternOrderHost& host_;
};

}  // namespace morvandelisk
