// libFuzzer target for the module reader (and the writer on whatever loads).
// One song record serves every input: between inputs it is emptied the way
// the reader expects a fresh one, far faster than SongDone and SongInit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ModuleReader.h"
#include "engine/ModuleWriter.h"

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
    for (TSongInstrument& ins : song->Instruments) FreeInstrument(song, &ins);
    std::memcpy(&song->Header, &pristine->Header, sizeof song->Header);
    song->OwnFormat = pristine->OwnFormat;
    std::memcpy(song->Patterns, pristine->Patterns, sizeof song->Patterns);
    std::memcpy(song->Orders, pristine->Orders, sizeof song->Orders);
    std::memcpy(song->Instruments, pristine->Instruments, sizeof song->Instruments);
    std::memcpy(song->ChannelPanning, pristine->ChannelPanning, sizeof song->ChannelPanning);
    song->RowsPerBeat = pristine->RowsPerBeat;
    song->RowsPerMeasure = pristine->RowsPerMeasure;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzSongs songs;
  songs.Reset();
  if (LoadModule(songs.song, data, size, false)) {
    std::vector<std::uint8_t> saved;
    SaveModule(songs.song, saved, false, true);
    SaveModule(songs.song, saved, true, true);
  }
  return 0;
}
