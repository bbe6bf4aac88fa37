// Module bytes through the reader into everything the exports and reports
// build in memory: the stripped module and compact data with their text
// units and headers, the code header, the instruments' stripped sizes and
// the unused-instrument scan. No file is written.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/core/CodeObjectExport.h"
#include "app/core/ModuleExports.h"
#include "app/core/SongReports.h"
#include "engine/CompactExport.h"
#include "engine/ModuleReader.h"
#include "engine/ModuleWriter.h"
#include "engine/MorvandeliskEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvandelisk;
  static TSongEngine* song = [] {
    auto* s = static_cast<TSongEngine*>(std::calloc(1, sizeof(TSongEngine)));
    SongInit(s, 44100);
    return s;
  }();
  SongDone(song);
  SongInit(song, 44100);
  if (!LoadModule(song, data, size, false)) return 0;
  std::vector<std::uint8_t> bytes;
  if (SaveModule(song, bytes, true, true)) {
    if (ModulePascalUnitText("Song", bytes).size() < bytes.size()) std::abort();
  }
  if (SaveModule(song, bytes, true, false)) DataHeaderText("SONG", bytes, true);
  if (ExportCompactData(song, bytes)) {
    DataHeaderText("SONG", bytes, false);
    CompactPascalUnitText("SONG", bytes);
  }
  // The code header from the modules the song holds (not compiled here).
  std::vector<std::int32_t> indices;
  for (const TCodeObjectModule& module : CodeObjectModules(song)) indices.push_back(module.CodeIndex);
  CodeHeaderText("SONG", indices, std::string());
  for (int i = 1; i <= kInstrumentCount; ++i) {
    // Only small instruments: the count of a long sample is the slow part.
    const TSongInstrument& instrument = song->Instruments[i - 1];
    if (instrument.Length > 65536) continue;
    InstrumentStrippedBytes(instrument, bytes);
  }
  UnusedInstrumentsText(song);
  return 0;
}
