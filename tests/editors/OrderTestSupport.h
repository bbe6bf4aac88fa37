// An order list over a real song with a stub host: the grid's row moves
// come back into SelectCell, as Qt's currentCellChanged does.
#pragma once

#include <vector>

#include "tests/editors/EditorTestSupport.h"

namespace morvandelisk::editortest {

class StubOrderHost final : public IPatternOrderHost {
 public:
  TPatternOrderEditorCore* core = nullptr;
  // This feeds the grid's row move back into SelectCell, as Qt's currentCellChanged would. Until
  // core is set, only the count changes.
  void MoveRow(std::int32_t newRow) override {
    ++moves;
    if (core) core->SelectCell(newRow);
  }
  void InvalidateGrid() override { ++invalidations; }
  void ShowPattern(std::uint8_t pattern) override { shown.push_back(pattern); }
  TGeneratorCells* OrderClipboardPattern() override { return &clipboard; }
  bool* OrderClipboardFilled() override { return &filled; }
  // A fixed tick keeps any timing the core does the same on every run.
  std::uint32_t TickCount() override { return tick; }
  void PlayAtPattern() override { ++playAt; }
  void PlayPatternInLoop() override { ++playLoop; }

  int moves = 0, invalidations = 0, playAt = 0, playLoop = 0;
  std::vector<std::uint8_t> shown;
  TGeneratorCells clipboard{};
  bool filled = false;
  std::uint32_t tick = 1234;
};

struct OrderFixture {
  SongPtr song = MakeSong();
  StubOrderHost host;
  CountingLock lock;
  // Members are built in declaration order, so host exists before the core that takes it.
  TPatternOrderEditorCore orders{host};

  // Links the core to the host, the song and the counting lock, then clears Modified so tests can
  // see their own edits.
  OrderFixture() {
    host.core = &orders;
    orders.Song = song.get();
    orders.EngineLock = &lock;
    orders.MainFormSet = true;
    song->Modified = kFalse;
  }
  // Clears the list to kOrderEnd, writes the entries from position 0, then recounts so the core's
  // count matches the new list.
  void SetOrders(std::initializer_list<int> entries) {
    std::fill(std::begin(song->Orders), std::end(song->Orders), kOrderEnd);
    int i = 0;
    for (int e : entries) song->Orders[i++] = std::uint8_t(e);
    orders.UpdateOrderCount();
  }
  // Puts Note(48, 1) in the pattern's first cell so that the pattern holds data.
  void Fill(int pattern) { song->Patterns[pattern][0][0] = Note(48, 1); }
};

}  // namespace morvandelisk::editortest
