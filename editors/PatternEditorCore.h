// The pattern editor without its window: the state of TPatternEditor, the
// text view it renders into TextBuffer, the key handler, the block
// operations with undo, and the mouse state machine. The widget (a thin
// shell) derives from it and implements the host interface: repaints, focus,
// the main window's scroll bars, octave box, instrument list, clipboard and
// menus.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "editors/EditorLock.h"
#include "editors/PatternEditorText.h"
#include "editors/VirtualKeys.h"
#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

using TPatternEditorMemoryRow = std::vector<TMorvandeliskPatternNote>;
using TPatternEditorMemoryRows = std::vector<TPatternEditorMemoryRow>;
using TPatternCells = TMorvandeliskPatternNote[kRowsPerPattern][kSongChannels];

// The process-wide keyboard layout: -1 until chosen, 0 QWERTY, 1 QWERTZ,
// 2 AZERTY. The main window writes it.
extern std::int32_t KeyboardLayout;

// Maps an upper-case key character to a semitone and an octave change under
// a layout; false (outputs untouched) for keys without a note. A negative
// layout (none chosen yet) maps as QWERTY so the first note key works.
bool KeyToNote(std::uint8_t key, std::int32_t& semitone, std::int32_t& octave, std::int32_t layout);
bool KeyToNote(std::uint8_t key, std::int32_t& semitone, std::int32_t& octave);
// The character of a virtual key "0".."9" or "A".."Z", else 0.
char KeyToChar(std::uint16_t key);

// One undo step: the whole pattern and the view around it.
struct TPatternUndoSnapshot {
  TPatternCells Cells;
  std::int32_t Pattern;
  std::int32_t CursorRow, CursorChannel, FirstChannel;
  std::int32_t SelectionStartRow, SelectionEndRow, SelectionStartChannel, SelectionEndChannel;
  std::uint8_t SelectionActive;
};

// A growable array of snapshots with the designed growth rule.
class TPatternEditorUndoList {
 public:
  static constexpr std::int32_t kLimit = 208980;

  std::int32_t Count() const { return count_; }
  std::int32_t Capacity() const { return capacity_; }
  // Copies the snapshot in at the end; returns its index (-1 when full).
  std::int32_t Add(const TPatternUndoSnapshot& snapshot);
  void Delete(std::int32_t index);
  // A destination outside the list is returned zero-filled.
  void Get(std::int32_t index, TPatternUndoSnapshot& destination) const;
  void Clear();
  void SetCount(std::int32_t count);
  void SetCapacity(std::int32_t capacity);

 private:
  void Grow();
  std::unique_ptr<TPatternUndoSnapshot[]> items_;
  std::int32_t count_ = 0;
  std::int32_t capacity_ = 0;
};

// The window's scroll bars as the editor drives them.
class IScrollBar {
 public:
  virtual ~IScrollBar() = default;
  virtual std::int32_t Position() const = 0;
  virtual void SetPosition(std::int32_t position) = 0;
  virtual void SetRange(std::int32_t minimum, std::int32_t maximum) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual void Invalidate() {}
};

enum class TPatternEditorMenu { Edit, Paste, Empty, Channel };

enum class TPatternMenuCommand {
  None,
  Copy,
  Paste,
  Cut,
  Put,
  Clear,
  Delete,
  TransposeMinus1,
  TransposeMinus12,
  TransposePlus12,
  TransposePlus1,
  ChangeInstrument,
  InterpolateVolume,
  InterpolateEffect,
  ClearVolume,
  ClearEffect,
  MuteChannel,
  UnmuteChannel,
  MuteAllExceptChannel,
  UnmuteAll,
};

struct TPatternMenuEntry {
  const char* Caption;   // "-" for a separator
  const char* Shortcut;  // shown after "\t"; empty for none
  TPatternMenuCommand Command;
  bool Enabled;
};

// The entries of one of the four popup menus, in order.
std::span<const TPatternMenuEntry> PatternEditorMenuEntries(TPatternEditorMenu menu);

class IPatternEditorHost {
 public:
  virtual ~IPatternEditorHost() = default;
  // Invalidates the view; the window paints later.
  virtual void Repaint() = 0;
  virtual void FocusView() {}
  // The main window's OctaveEdit shows the new octave.
  virtual void OctaveChanged(std::int32_t /*octave*/) {}
  // The main window's instrument list selects item instrument - 1 and its
  // click handler runs (no sender).
  virtual void InstrumentChosen(std::int32_t /*instrument*/) {}
  // The main window's PatternClipboard; null without a main window.
  virtual TPatternEditorMemoryRows* PatternClipboard() { return nullptr; }
  virtual void PopupMenu(TPatternEditorMenu /*menu*/, std::int32_t /*x*/, std::int32_t /*y*/) {}
  // Undo put back a snapshot, which may be of another pattern than the one
  // the order list's position holds: the window shows which one is edited.
  virtual void PatternRestored(std::uint8_t /*pattern*/) {}
};

struct TPatternBlock {
  std::int32_t StartRow, EndRow, StartChannel, EndChannel;
};

// The pattern shown and its shape.
struct TPatternEditorPattern {
  std::uint8_t Index = 0;
  std::int32_t ChannelCount = kSongChannels;
  std::int32_t RowCount = 0;
};

// Where typing goes: row, channel, column within the cell, and the first
// channel on screen.
struct TPatternEditorCursor {
  std::int32_t Row = 0, Channel = 0, Column = 0;
  std::int32_t FirstChannel = 0;
};

// What a typed note carries.
struct TPatternEditorEntry {
  std::int32_t Octave = 3;
  std::int32_t Instrument = 1;
};

// The engine's position as last read.
struct TPatternEditorPlay {
  std::uint8_t Row = 255, Order = 255;
  std::int32_t IsPlaying = 0, IsFollowing = 0;
};

// The play position as last drawn (-1: not drawn yet).
struct TPatternEditorShownPlay {
  std::int32_t Row = -1, Order = -1;
};

// A block being dragged: where the press was and where the mouse is now
// (-1: no drag).
struct TPatternEditorDrag {
  std::int32_t StartRow = -1, StartChannel = -1;
  std::int32_t TargetRow = -1, TargetChannel = -1;
};

// The marked block and the corner a shift-extension grows from.
struct TPatternEditorSelection {
  std::uint8_t Active = 0;
  std::int32_t StartRow = 0, EndRow = 0;
  std::int32_t StartChannel = 0, EndChannel = 0;
  std::int32_t AnchorRow = 0, AnchorChannel = 0;
};

// The mouse state machine: buttons, header presses, a block being dragged
// and where it would drop (-1: nowhere).
struct TPatternEditorMouse {
  std::uint8_t Selecting = 0;
  std::uint8_t LeftDown = 0, RightDown = 0;
  std::uint8_t DraggingBlock = 0;
  std::int32_t HeaderPressed = 0, HeaderChannel = 0;
  std::int32_t LastX = 0, LastY = 0;
  std::int32_t Row = 0, Channel = 0;
  TPatternEditorDrag Drag;
  std::int32_t DropStartRow = -1, DropEndRow = -1;
  std::int32_t DropStartChannel = -1, DropEndChannel = -1;
  // Wheel deltas not yet worth a whole notch, signed.
  std::int32_t WheelRemainder = 0;
};

struct TPatternEditorHistory {
  TPatternEditorUndoList List;
  std::int32_t Depth = 24;
};

// The character grid and the inputs it was computed from (-1: never), so a
// repeated resize with nothing changed costs nothing.
struct TPatternEditorTextMetrics {
  std::int32_t VisibleRows = 0;
  std::int32_t FullyVisibleChannels = 0;
  std::int32_t FontSize = 16;
  std::int32_t CharWidth = 0, CharHeight = 0;
  std::int32_t SeenClientWidth = -1, SeenClientHeight = -1, SeenFontSize = -1, SeenPixelsPerInch = -1;
  std::int32_t Columns = 1, Rows = 1;
  std::vector<TPatternEditorDataPixel> Buffer;
};

class TPatternEditorCore {
 public:
  explicit TPatternEditorCore(IPatternEditorHost& host);
  virtual ~TPatternEditorCore() = default;

  // ---- what the owner wires in
  TSongEngine* Song = nullptr;
  IEngineLock* EngineLock = nullptr;
  IScrollBar* RowScrollBar = nullptr;
  IScrollBar* ChannelScrollBar = nullptr;

  // ---- state, one group per concern; a group is reset by assigning a
  // fresh one, so a new field cannot be forgotten by a reset
  TPatternEditorPattern Pattern;
  TPatternEditorCursor Cursor;
  TPatternEditorEntry Entry;
  TPatternEditorPlay Play;
  TPatternEditorShownPlay Shown;
  TPatternEditorSelection Selection;
  TPatternEditorMouse Mouse;
  TPatternEditorHistory History;
  TPatternEditorTextMetrics Text;

  // ---- view
  // Recomputes the character grid for a client area in device pixels and P
  // device pixels per inch; does nothing when nothing changed.
  void UpdateTextMetrics(std::int32_t clientWidth, std::int32_t clientHeight, std::int32_t pixelsPerInch);
  void RenderText();
  void RenderView();
  // True when the scroll bar's position changed.
  bool UpdateRowScrollBar();
  void UpdateChannelScrollBar();
  void KeepCursorChannelVisible();
  void UpdatePlayPosition();
  // Forgets the play position last shown, so the next refresh draws it.
  void ForgetShownPlayPosition() { Shown = {}; }
  // Texel (x, y) of layer p.
  TPatternEditorDataPixel& Texel(std::int32_t x, std::int32_t y, std::int32_t layer) {
    return Text.Buffer[std::size_t(x) + (std::size_t(y) + std::size_t(layer) * Text.Rows) * Text.Columns];
  }
  // The pattern row text row y shows.
  std::int32_t TextRowPatternRow(std::int32_t y) const { return Cursor.Row - Text.VisibleRows / 2 + y; }
  bool Following() const { return Play.IsPlaying != 0 && Play.IsFollowing != 0; }
  bool HasPattern() const { return Song != nullptr && Pattern.Index < kOrderSkip; }

  // ---- keys
  void KeyDown(std::uint16_t key, TShiftState shift);
  void HandleKey(std::uint16_t key, TShiftState shift);

  // ---- blocks, clipboard and undo
  void ClampSelection();
  TPatternBlock SelectedBlock();
  void ClearBlock();
  void DeleteBlock();
  void CopyBlock();
  void CutBlock();
  void PasteBlock();
  void PutBlock();
  void ChangeInstrument();
  void Transpose(std::int32_t delta);
  void ClearVolumeColumn();
  void InterpolateVolumeColumn();
  void ClearEffectColumn();
  void InterpolateEffectColumn();
  void MoveBlock();
  void ClearClipboard();
  void PushUndo();
  void Undo();
  void ClearUndo();
  void MuteChannel();
  void UnmuteChannel();
  void MuteAllExceptChannel();
  void UnmuteAll();
  void RunMenuCommand(TPatternMenuCommand command);

  // ---- mouse (device pixels)
  void MouseDown(TMouseButton button, TShiftState shift, std::int32_t x, std::int32_t y);
  void MouseMove(TShiftState shift, std::int32_t x, std::int32_t y);
  void MouseUp(TMouseButton button, TShiftState shift, std::int32_t x, std::int32_t y);
  void DblClick();
  // Returns true when the event was handled.
  bool MouseWheel(std::int32_t delta, std::int32_t controlHeight);

 protected:
  IPatternEditorHost& host_;

 private:
  TPatternCells& Cells() { return Song->Patterns[Pattern.Index]; }
  void Repaint() { host_.Repaint(); }
  void MarkModified() { Song->Modified = kTrue; }
  // Keys.
  void SelectionStart(bool shift);
  void RowExtension(bool shift);
  void ChannelExtension(bool shift);
  void Advance();
  void EntryKey(std::uint16_t key);
  void ChordKey(std::uint16_t key, TShiftState shift);
  void PlainKey(std::uint16_t key, TShiftState shift);
  void HomeTail(bool shift);
  // Blocks.
  bool BlockReady();
  bool ClipboardIsEmpty();
  template <typename Edit>
  void EditPattern(Edit&& edit);
  template <typename Edit>
  void EditSelectedBlock(Edit&& edit);
  void RemoveBlockRows(TPatternCells& cells, const TPatternBlock& block);
  void CopyBlockCells(const TPatternBlock& block);
  void ChannelPanningEdit(int mode);
  // Mouse.
  std::int32_t CellColumn(std::int32_t x) const;
  std::int32_t CellRowOf(std::int32_t y) const;
  std::int32_t CharColumn(std::int32_t x) const;
  std::int32_t CharRow(std::int32_t y) const;
  std::int32_t ChannelAt(std::int32_t cx) const;
  std::int32_t RowAt(std::int32_t cy) const;
  void AutoScroll(std::int32_t cx, std::int32_t cy, std::int32_t leftLimit);
  void ExtendSelectionTo(std::int32_t x, std::int32_t y, bool xChanged, bool yChanged);
  void UpdateDragTarget(std::int32_t x, std::int32_t y);
};

}  // namespace morvandelisk
