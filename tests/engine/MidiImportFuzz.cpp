// libFuzzer target for the SMF and RMID readers and the conversion behind
// them. Each input goes through the open command's path (RMID, then SMF at
// 8 rows per beat); "MThd" inputs also run the grid search and other grids,
// picked by the input's size. The import re-initialises the song each time:
// run the fuzzer on one processor (taskset -c N) so SongInit starts no mixer
// threads and the loop stays fast.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/MidiImport.h"

using namespace morvandelisk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TSongEngine* song = [] {
    auto* s = new TSongEngine();
    SongInit(s, 44100);
    return s;
  }();
  TMidiImportSongRecord window(song);
  ImportMidiFileData(window, data, size);
  if (size >= 4 && std::memcmp(data, "MThd", 4) == 0) {
    ImportMIDI(window, data, size, std::int32_t(size % 27) - 2, (size & 1) != 0);
  }
  return 0;
}
