// libFuzzer target for the SMF and RMID readers and the conversion behind
// them. Each input is unwrapped as RMID when it is one, then converted at 8
// rows per beat; "MThd" inputs also run the grid search and other grids,
// picked by the input's size. One song record serves every input: between
// inputs the parts the import writes are copied back from a pristine empty
// song, far faster than SongDone and SongInit (ImportMIDI itself is only
// those two calls around the same conversion).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/MidiImport.h"
#include "engine/MidiImportInternal.h"

using namespace morvandelisk;

namespace {

struct FuzzSongs {
  TSongEngine* song = new TSongEngine();
  TSongEngine* pristine = new TSongEngine();
  FuzzSongs() {
    SongInit(song, 44100);
    SongInit(pristine, 44100);
  }
  void Reset() {
    // The import writes only patterns below its order count.
    const std::size_t used = std::min<std::size_t>(song->Header.OrderCount, kPatternCount);
    std::memcpy(song->Patterns, pristine->Patterns, used * sizeof song->Patterns[0]);
    std::memcpy(&song->Header, &pristine->Header, sizeof song->Header);
    std::memcpy(song->Orders, pristine->Orders, sizeof song->Orders);
    std::memcpy(song->Instruments, pristine->Instruments, sizeof song->Instruments);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzSongs songs;
  const std::uint8_t* midi = data;
  std::size_t midiSize = size;
  FindRmidData(data, size, midi, midiSize);
  songs.Reset();
  ConvertStandardMidiFile(songs.song, midi, midiSize, kMidiImportRowsPerBeat, true);
  if (size >= 4 && std::memcmp(data, "MThd", 4) == 0) {
    songs.Reset();
    ConvertStandardMidiFile(songs.song, data, size, std::int32_t(size % 27) - 2, (size & 1) != 0);
  }
  return 0;
}
