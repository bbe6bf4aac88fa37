// WAV bytes of any kind into instrument 1 of a scratch song through the
// instrument panel's import: either the instrument is replaced (True) or the
// slot is exactly as it was (False); nothing is read or written outside its
// buffer and nothing is allocated that the bytes do not back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/core/InstrumentCommands.h"
#include "engine/SamplePreparation.h"
#include "tests/app/support/ScriptedDialogs.h"

namespace {

using namespace morvandelisk;

struct TScratch {
  TFormMainState State;
  TScriptedDialogs Dialogs{TScriptedDialogs::TUnscripted::No};
  TNullInstrumentView View;
  TInstrumentCommands Commands{State, Dialogs, View};
  TScratch() {
    State.Song = NewSongRecord();
    SongInit(State.Song.get(), 44100);
    State.CurrentInstrument = 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TScratch scratch;
  TSongEngine& song = *scratch.State.Song;
  TSongInstrument& slot = song.Instruments[0];
  // A known slot before every input: a two-frame sample named "before".
  scratch.Commands.CreateSampleInstrument();
  std::memcpy(slot.Name, "before", 6);
  slot.Length = 2;
  slot.C4Speed = 12345;
  PrepareSample(&song, &slot);
  const TSongInstrument before = slot;

  TYelkStream stream;
  if (size) stream.Write(data, std::int64_t(size));
  stream.SetPosition(0);
  const bool loaded = scratch.Commands.LoadInstrumentWAV(stream, "fuzz.wav");
  if (!loaded) {
    if (std::memcmp(&before, &slot, sizeof slot) != 0) std::abort();
  } else {
    if (slot.Type != 1 || slot.SampleData == nullptr || slot.Length > (1u << 24) || slot.C4Speed == 0 ||
        std::memcmp(slot.Name, "before", 6) != 0)
      std::abort();
    // Every frame is there to read.
    volatile float sum = 0;
    for (std::uint32_t i = 0; i < 2 * slot.Length; ++i) sum = sum + slot.SampleData[i];
  }
  return 0;
}
