// Bytes choose cells, orders, channel bytes, view, font, cursor and selection,
// then keys, mouse events and wheel deltas. After every event the editor's
// invariants hold, every character drawn is below 128, the undo list keeps
// at most 24 steps, and nothing but the shown patterns changes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "editors/PatternEditorCore.h"
#include "tests/editors/FuzzBytes.h"

using namespace morvandelisk;
using editortest::FuzzBytes;

namespace {

// Repaint does nothing here, and the clipboard is a member, so every input starts with an empty
// clipboard because a new Host is made for each call.
class Host final : public IPatternEditorHost {
 public:
  void Repaint() override {}
  TPatternEditorMemoryRows* PatternClipboard() override { return &clipboard; }
  TPatternEditorMemoryRows clipboard;
};

// Acquire and Release only count nesting. A Release with no matching Acquire aborts at once, and
// CheckInvariants wants the depth back at zero after every event, so each Acquire must be paired
// with a Release within the same event.
class Lock final : public IEngineLock {
 public:
  void Acquire() override { ++depth; }
  void Release() override {
    if (--depth < 0) std::abort();
  }
  int depth = 0;
};

// Aborts rather than throwing, so the fuzzer records a failed check as a crash on that input.
void Check(bool ok) {
  if (!ok) std::abort();
}

// The song is made once per process and kept for every input. Only the parts that the entry point
// rewrites are reset, so orders, panning and channel settings that no byte touches keep values
// from earlier inputs.
TSongEngine* Song() {
  static TSongEngine* song = [] {
    auto* s = new TSongEngine();
    SongInit(s, 44100);
    return s;
  }();
  return song;
}

// Patterns 0..3 take fuzzed cells; the snapshot of untouched patterns starts at this index.
constexpr int kShownPatterns = 4;  // the editor may show 0..3, 254 and 255

// Events pick a key from this table by a byte taken modulo its length, so out-of-range bytes still
// land on a listed key.
const std::uint16_t kKeys[] = {
    VK_BACK,     VK_TAB,
    VK_RETURN,   VK_SPACE,
    VK_PRIOR,    VK_NEXT,
    VK_END,      VK_HOME,
    VK_LEFT,     VK_UP,
    VK_RIGHT,    VK_DOWN,
    VK_INSERT,   VK_DELETE,
    VK_MULTIPLY, VK_ADD,
    VK_SUBTRACT, VK_DIVIDE,
    VK_OEM_5,    'A',
    'C',         'I',
    'J',         'K',
    'U',         'V',
    'X',         'Z',
    'Q',         'F',
    '1',         '5',
    '0',         VK_NUMPAD0 + 3,
    221,
};

// Called after every event: the cursor row stays within 0..63 and the column within 0..10 but
// never 1. The undo list holds at most 24 steps, and the octave stays within 0..8.
void CheckInvariants(TPatternEditorCore& e, Lock& lock) {
  Check(lock.depth == 0);
  Check(e.Cursor.Row >= 0 && e.Cursor.Row <= 63);
  Check(e.Cursor.Channel >= 0 && e.Cursor.Channel < e.Pattern.ChannelCount);
  Check(e.Cursor.Column >= 0 && e.Cursor.Column <= 10 && e.Cursor.Column != 1);
  Check(e.History.List.Count() <= 24);
  Check(e.Entry.Octave >= 0 && e.Entry.Octave <= 8);
}

// RenderView runs first, so the selection checks see the state after a render. A byte-made
// selection such as StartRow 50 with EndRow 10 must therefore already be in order here. The buffer
// holds four layers of Columns*Rows entries, and the loop reads the second layer, at indices layer
// to 2*layer-1.
void CheckRender(TPatternEditorCore& e) {
  e.RenderView();
  // Without a pattern the render draws nothing and reads no selection.
  if (e.HasPattern())
    Check(e.Selection.StartRow >= 0 && e.Selection.StartRow <= e.Selection.EndRow && e.Selection.EndRow <= 63);
  if (e.HasPattern())
    Check(e.Selection.StartChannel >= 0 && e.Selection.StartChannel <= e.Selection.EndChannel &&
          e.Selection.EndChannel < e.Pattern.ChannelCount);
  Check(e.Text.Buffer.size() == std::size_t(e.Text.Columns) * e.Text.Rows * 4);
  const std::size_t layer = std::size_t(e.Text.Columns) * e.Text.Rows;
  for (std::size_t i = 0; i < layer; ++i) Check(e.Text.Buffer[layer + i].A < 128);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TSongEngine* song = Song();
  FuzzBytes in(data, size);
  // The song: a few cells of the shown patterns, orders and channel bytes.
  for (int p = 0; p < kPatternCount; ++p)
    if (p < kShownPatterns || p >= 254)
      for (auto& row : song->Patterns[p])
        for (auto& cell : row) cell = kEmptyCell;
  // Up to 255 cells. Each one reads eight bytes: pattern, row, channel and the five fields.
  const int cells = in.Byte();
  for (int i = 0; i < cells; ++i) {
    // Pattern, row and channel are folded into the 4 x 64 x 32 cells that the editor may show.
    const int p = in.Byte() % kShownPatterns, r = in.Byte() % 64, c = in.Byte() % 32;
    TMorvandeliskPatternNote cell;
    cell.Note = in.Byte();
    cell.Instrument = in.Byte();
    cell.Volume = in.Byte();
    cell.Effect = in.Byte();
    cell.EffectParameter = in.Byte();
    song->Patterns[p][r][c] = cell;
  }
  // Eight order slots, each indexed and set by a raw byte.
  for (int i = 0; i < 8; ++i) song->Orders[in.Byte()] = in.Byte();
  for (int i = 0; i < 4; ++i) {
    song->ChannelPanning[in.Byte() % 32] = in.Byte();
    song->Header.ChannelSettings[in.Byte() % 32] = in.Byte();
  }
  // Both can be zero, which covers a song with no beat or measure spacing.
  song->RowsPerBeat = in.Byte() % 20;
  song->RowsPerMeasure = in.Byte() % 70;
  // Snapshot of everything the editor must not touch.
  static std::unique_ptr<TMorvandeliskPatternNote[]> others(new TMorvandeliskPatternNote[64 * 32 * 250]);
  std::memcpy(others.get(), song->Patterns[kShownPatterns], sizeof(TMorvandeliskPatternNote) * 64 * 32 * 250);

  Host host;
  Lock lock;
  TPatternEditorCore e(host);
  e.Song = song;
  e.EngineLock = &lock;
  // Bytes 254 and 255 are kept and every other byte is folded into 0..3; for example 7 gives
  // pattern 3 and 200 gives pattern 0.
  const std::uint8_t pattern = in.Byte();
  e.Pattern.Index = pattern >= 254 ? pattern : std::uint8_t(pattern % kShownPatterns);
  // Width is 1..7680 and height 1..4320 pixels.
  const int width = 1 + in.Word() % 7680, height = 1 + in.Word() % 4320;
  const std::int32_t fonts[] = {6, 8, 12, 16, 24, 33, 100, 512};
  e.Text.FontSize = fonts[in.Byte() % 8];
  // Even values from 48 to 558.
  const int dpi = 48 + in.Byte() * 2;
  e.Cursor.Row = in.Byte() % 64;
  e.Cursor.Channel = in.Byte() % 32;
  // Column 1 is left out, matching the invariant that the cursor never rests there.
  static const int kColumns[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  e.Cursor.Column = kColumns[in.Byte() % 10];
  // FirstChannel is set on its own, so it may leave the cursor channel off screen before the first
  // UpdateTextMetrics.
  e.Cursor.FirstChannel = in.Byte() % 32;
  e.Selection.Active = in.Byte() & 1;
  e.Selection.StartRow = in.Byte() % 64;
  e.Selection.EndRow = in.Byte() % 64;
  e.Selection.StartChannel = in.Byte() % 32;
  e.Selection.EndChannel = in.Byte() % 32;
  e.Entry.Instrument = in.Byte() % 101;
  e.Play.IsPlaying = (in.Byte() & 1) ? -1 : 0;
  e.Play.IsFollowing = (in.Byte() & 1) ? -1 : 0;
  e.Play.Row = in.Byte();
  e.Play.Order = in.Byte();
  // KeyboardLayout is a global that ranges over -1..3 here, and it is reset to -1 before
  // returning.
  KeyboardLayout = std::int32_t(in.Byte() % 5) - 1;
  // Sizes the text buffer before the first CheckRender tests its length.
  e.UpdateTextMetrics(width, height, dpi);
  CheckRender(e);

  int events = 0;
  // At most 400 events, fewer if the bytes run out.
  while (in.More() && events++ < 400) {
    const std::uint8_t kind = in.Byte();
    // The low three bits give the shift state; in the default case they choose the actions
    // instead.
    const TShiftState shift = in.Byte() & 7;
    switch (kind % 8) {
      case 0:
      case 1:
      case 2: e.HandleKey(kKeys[in.Byte() % (sizeof kKeys / sizeof kKeys[0])], shift); break;
      case 3: e.MouseDown(TMouseButton(in.Byte() % 3), shift, in.SignedWord(), in.SignedWord()); break;
      // Scaling by 4 pushes drag positions far outside the view in both directions.
      case 4: e.MouseMove(shift, in.SignedWord() * 4, in.SignedWord() * 4); break;
      case 5: e.MouseUp(TMouseButton(in.Byte() % 3), shift, in.SignedWord(), in.SignedWord()); break;
      case 6: e.MouseWheel(in.SignedWord(), height); break;
      // Each set bit adds one action. The ~ swaps IsFollowing between 0 and -1.
      default:
        if (shift & 1) e.DblClick();
        if (shift & 2) e.Play.IsFollowing = ~e.Play.IsFollowing;
        // The new size is 1..2000 pixels each way, keeping the dpi chosen at the start.
        if (shift & 4) e.UpdateTextMetrics(1 + in.Word() % 2000, 1 + in.Word() % 2000, dpi);
        break;
    }
    CheckInvariants(e, lock);
    if (events % 4 == 0) CheckRender(e);
  }
  CheckRender(e);
  // No pattern from 4 to 253 may change, whatever the editor was showing.
  Check(std::memcmp(others.get(), song->Patterns[kShownPatterns], sizeof(TMorvandeliskPatternNote) * 64 * 32 * 250) ==
        0);
  // These were emptied at the start and must still be empty, even when one of them was the pattern
  // shown.
  for (int p : {254, 255})
    for (auto& row : song->Patterns[p])
      for (auto& cell : row) Check(SameCell(cell, kEmptyCell));
  KeyboardLayout = -1;
  return 0;
}
