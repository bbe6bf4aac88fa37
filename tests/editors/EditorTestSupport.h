// A pattern editor on a real song with a stub host: counted repaints and
// lock holds, scroll bars that remember what they were told, the main
// window's clipboard and the menus that were opened.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "editors/PatternEditorCore.h"
#include "editors/PatternOrderLogic.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/SongHandle.h"

namespace morvandelisk::editortest {

using SongPtr = TSongHandle;

inline SongPtr MakeSong() { return NewSong(44100); }

// Counts holds (outermost acquisitions) and checks balance.
class CountingLock final : public IEngineLock {
 public:
  void Acquire() override {
    if (depth_++ == 0) ++holds;
  }
  void Release() override {
    ASSERT_GT(depth_, 0);
    --depth_;
  }
  int depth() const { return depth_; }
  int holds = 0;

 private:
  int depth_ = 0;
};

class StubScrollBar final : public IScrollBar {
 public:
  std::int32_t Position() const override { return position; }
  void SetPosition(std::int32_t p) override {
    position = p;
    ++positionChanges;
  }
  void SetRange(std::int32_t lo, std::int32_t hi) override {
    minimum = lo;
    maximum = hi;
  }
  void SetEnabled(bool e) override { enabled = e; }
  std::int32_t position = 0, minimum = 0, maximum = 0, positionChanges = 0;
  bool enabled = false;
};

struct OpenedMenu {
  TPatternEditorMenu menu;
  std::int32_t x, y;
};

class StubHost final : public IPatternEditorHost {
 public:
  void Repaint() override { ++repaints; }
  void FocusView() override { ++focus; }
  void OctaveChanged(std::int32_t octave) override { octaves.push_back(octave); }
  void InstrumentChosen(std::int32_t instrument) override { instruments.push_back(instrument); }
  TPatternEditorMemoryRows* PatternClipboard() override { return &clipboard; }
  void PopupMenu(TPatternEditorMenu menu, std::int32_t x, std::int32_t y) override { menus.push_back({menu, x, y}); }

  int repaints = 0, focus = 0;
  std::vector<std::int32_t> octaves, instruments;
  TPatternEditorMemoryRows clipboard;
  std::vector<OpenedMenu> menus;
};

// An editor wired as the main window wires it, over a fresh song.
struct EditorFixture {
  SongPtr song = MakeSong();
  StubHost host;
  CountingLock lock;
  StubScrollBar rows, channels;
  TPatternEditorCore editor{host};

  EditorFixture() {
    editor.Song = song.get();
    editor.EngineLock = &lock;
    editor.RowScrollBar = &rows;
    editor.ChannelScrollBar = &channels;
    song->Modified = kFalse;
  }
  // A view of columns x rows characters at 16 pt and 96 dpi (8 x 17 pixels).
  void View(std::int32_t columns, std::int32_t textRows) {
    editor.UpdateTextMetrics(columns * 8, textRows * 17, 96);
    editor.RenderView();
  }
  TMorvandeliskPatternNote& Cell(int row, int channel, int pattern = -1) {
    return song->Patterns[pattern < 0 ? editor.Pattern.Index : pattern][row][channel];
  }
  void Key(std::uint16_t key, TShiftState shift = 0) { editor.HandleKey(key, shift); }
};

inline TMorvandeliskPatternNote Note(int note, int instrument = 0, int volume = kVolumeNone, int effect = 0,
                                     int parameter = 0) {
  return {std::uint8_t(note), std::uint8_t(instrument), std::uint8_t(volume), std::uint8_t(effect),
          std::uint8_t(parameter)};
}

}  // namespace morvandelisk::editortest
