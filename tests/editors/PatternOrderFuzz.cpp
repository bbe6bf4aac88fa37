// Bytes give the order list, some patterns' cells, a row and a stream of
// order keys and popup operations, and the generator runs over arbitrary
// source cells with an injected tick. After every step the order count
// follows the list, patterns 254 and 255 are never written, the bytes after
// the order list are intact and generated cells are valid.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "editors/PatternOrderLogic.h"
#include "tests/editors/FuzzBytes.h"

using namespace morvandelisk;
using editortest::FuzzBytes;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Host final : public IPatternOrderHost {
 public:
  TPatternOrderEditorCore* core = nullptr;
  void MoveRow(std::int32_t newRow) override {
    // A grid of 256 rows refuses a row outside it.
    Check(newRow >= 0 && newRow < kOrderCount);
    core->SelectCell(newRow);
  }
  TGeneratorCells* OrderClipboardPattern() override { return &clipboard; }
  bool* OrderClipboardFilled() override { return &filled; }
  std::uint32_t TickCount() override { return tick; }
  TGeneratorCells clipboard{};
  bool filled = false;
  std::uint32_t tick = 0;
};

class Lock final : public IEngineLock {
 public:
  void Acquire() override { ++depth; }
  void Release() override {
    if (--depth < 0) std::abort();
  }
  int depth = 0;
};

TSongEngine* Song() {
  static TSongEngine* song = [] {
    auto* s = new TSongEngine();
    SongInit(s, 44100);
    return s;
  }();
  return song;
}

void ReadCell(FuzzBytes& in, TMorvandeliskPatternNote& cell) {
  cell.Note = in.Byte();
  cell.Instrument = in.Byte();
  cell.Volume = in.Byte();
  cell.Effect = in.Byte();
  cell.EffectParameter = in.Byte();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TSongEngine* song = Song();
  FuzzBytes in(data, size);
  for (auto& pattern : song->Patterns)
    for (auto& row : pattern)
      for (auto& cell : row) cell = kEmptyCell;
  // Patterns 254 and 255 hold something: they must stay as they are.
  song->Patterns[254][1][1] = TMorvandeliskPatternNote{1, 2, 3, 4, 5};
  song->Patterns[255][2][2] = TMorvandeliskPatternNote{5, 4, 3, 2, 1};
  const std::uint8_t fill = in.Byte();
  std::memset(song->Orders, fill, sizeof song->Orders);
  const int entries = in.Byte();
  for (int i = 0; i < entries; ++i) song->Orders[in.Byte()] = in.Byte();
  // Some full patterns; a flag fills all of 0..253 (no free pattern left).
  const std::uint8_t full = in.Byte();
  const int patterns = full == 0xFF ? 254 : in.Byte();
  for (int i = 0; i < patterns; ++i) {
    const int p = full == 0xFF ? i : in.Byte() % 254;
    ReadCell(in, song->Patterns[p][in.Byte() % 64][in.Byte() % 32]);
    if (SameCell(song->Patterns[p][0][0], kEmptyCell)) song->Patterns[p][0][0].Note = 1;
  }
  song->Header.OrderCount = std::uint16_t(in.Word());  // disagrees with the list
  song->Modified = kFalse;
  TSongInstrument guard;
  std::memcpy(static_cast<void*>(&guard), &song->Instruments[0], sizeof guard);
  TMorvandeliskPatternNote marker254[64][32], marker255[64][32];
  std::memcpy(marker254, song->Patterns[254], sizeof marker254);
  std::memcpy(marker255, song->Patterns[255], sizeof marker255);

  Host host;
  Lock lock;
  TPatternOrderEditorCore orders(host);
  host.core = &orders;
  orders.Song = song;
  orders.EngineLock = &lock;
  orders.MainFormSet = true;
  orders.SelectCell(in.Byte());
  host.tick = in.Long();

  static const std::uint16_t kKeys[] = {VK_BACK, VK_TAB, VK_SPACE,       VK_INSERT, VK_DELETE,   '0',     '7',      'A',
                                        'F',     'G',    VK_NUMPAD0 + 9, VK_ADD,    VK_SUBTRACT, VK_DOWN, VK_RETURN};
  int steps = 0;
  while (in.More() && steps++ < 200) {
    const std::uint8_t op = in.Byte();
    switch (op % 6) {
      case 0:
      case 1: orders.KeyDown(kKeys[in.Byte() % (sizeof kKeys / sizeof kKeys[0])], in.Byte() & 7); break;
      case 2: orders.RunMenuCommand(TOrderMenuCommand(in.Byte() % 10)); break;
      case 3: orders.SelectCell(in.Byte()); break;
      case 4: {
        // The generator over arbitrary cells.
        static TGeneratorCells source, destination;
        for (int i = 0; i < 16; ++i) ReadCell(in, source[in.Byte() % 64][in.Byte() % 32]);
        const std::uint32_t tick = in.Long();
        RandomizePattern(source, destination, [tick] { return tick; });
        for (auto& row : destination)
          for (auto& cell : row) {
            Check(cell.Note < 120 || cell.Note == kNoteCut || cell.Note == kNoteNone);
            Check(cell.Volume <= 64 || cell.Volume == kVolumeNone);
            Check(cell.Effect == 0 && cell.EffectParameter == 0);
          }
        break;
      }
      default:
        host.tick = in.Long();
        song->Playing = (op & 0x40) ? kTrue : kFalse;
        song->FollowSong = (op & 0x80) ? kTrue : kFalse;
        orders.ProgrammaticMove = (op & 0x20) ? -1 : 0;
        break;
    }
    Check(lock.depth == 0);
    Check(orders.Row >= 0 && orders.Row < kOrderCount);
    if (song->Modified) Check(song->Header.OrderCount == OrderCountOf(song->Orders));
    Check(std::memcmp(static_cast<const void*>(&guard), &song->Instruments[0], sizeof guard) == 0);
  }
  Check(std::memcmp(marker254, song->Patterns[254], sizeof marker254) == 0);
  Check(std::memcmp(marker255, song->Patterns[255], sizeof marker255) == 0);
  song->Playing = kFalse;
  song->FollowSong = kFalse;
  return 0;
}
