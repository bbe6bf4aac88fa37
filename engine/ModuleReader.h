// Reads S3M, own-format (.mvk) and stripped modules into the song record.
// Module files are outside input: every read goes through one bounded
// cursor, every size from the file is checked against the bytes that remain
// and against the caps below before anything is allocated, and no file can
// make the reader write outside the song record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// The longest sample a module may hold (about 6 minutes at 44,100 Hz). A
// longer one, or one that would take the load past the budgets, loads as an
// empty sample (Length 0) with its other header fields.
inline constexpr std::uint64_t kMaxModuleSampleFrames = std::uint64_t(1) << 24;
// All sample frames of one load together.
inline constexpr std::uint64_t kMaxModuleTotalFrames = std::uint64_t(1) << 26;
// Frames that no file bytes back: cut-off raw or delta data (read as zero)
// and samples kept without data (saved as silence). A damaged file must not
// make the reader, or the writer after it, produce gigabytes of silence.
inline constexpr std::uint64_t kMaxModuleMissingFrames = std::uint64_t(1) << 22;

// What a file that ends before its data lacks. The song loads with what the
// file holds (cut-off samples padded with silence, cut-off patterns with
// empty rows, cut-off code as empty modules); saving it would store that as
// if it were whole, so the user is told.
struct TModuleMissingData {
  struct TSampleBytes {
    int Instrument;       // 1 to 99
    std::uint64_t Bytes;  // stored sample bytes past the end; 0 when their count is not known
  };
  std::vector<TSampleBytes> Samples;
  std::vector<int> Patterns;  // pattern numbers whose rows are cut off
  // A stripped file's pattern stream, cut before it told the order list's
  // length: the positions from this one on are not known (0: none lost).
  int OrdersLostFrom = 0;
  std::vector<int> Code;      // instruments (1 to 99) whose code chunk is cut off
  bool SharedCode = false;    // the shared code's chunk, which held code, is cut off
  bool GlobalCode = false;    // the global code's chunk, which held code, is cut off
  // The file ends before the end of its chunk list, where it does not tell
  // what else it held: these code chunks had not been met and may be lost.
  bool RestMayHoldSharedCode = false;
  bool RestMayHoldGlobalCode = false;
  // A file of the right kind refused because it ends inside its headers,
  // before its patterns and samples: the part the end cuts, and the bytes
  // that part takes (offsets from the start of the file). Part is empty when
  // the file opened or was refused for another reason.
  struct THeaderCut {
    std::string Part;
    std::uint64_t PartStart = 0, PartEnd = 0;
    std::uint64_t FileSize = 0;
  } HeaderCut;
  bool Empty() const {
    return Samples.empty() && Patterns.empty() && OrdersLostFrom == 0 && Code.empty() && !SharedCode && !GlobalCode &&
           !RestMayHoldSharedCode && !RestMayHoldGlobalCode;
  }
};

// The one-sentence notice of what is missing, shown by the window and the
// command-line tools alike; empty when nothing is.
std::string MissingDataText(const TModuleMissingData& missing);

// Where a refused file ends inside its headers ("The file ends early, at byte
// 100, inside the order list (bytes 96 to 112)."); empty when it does not.
std::string HeaderCutText(const TModuleMissingData& missing);

// Reads the module in Data into Song, which must come freshly initialised
// (SongInit). False for a file that is refused; the song then holds what was
// read so far and the caller discards it. `missing`, when given, receives
// what a file that ends early lacks, or, for a refused one, where it ends
// inside its headers. The code chunks (images, sources)
// are always kept, so the song saves as it came; they are linked, and their
// initialisers run, only with linkCode: songs are shared between people, and
// opening one must not run machine code that nobody agreed to. Unlinked code
// modules are silent until they are linked or compiled.
bool LoadModule(TSongEngine* song, const void* data, std::size_t size, bool linkCode = false,
                TModuleMissingData* missing = nullptr);

// Links every code module of a song loaded without its code (once the user
// agrees): the shared and global code, the code instruments, and the code
// samples, whose data their code then generates. Their initialisers run,
// each under the code call deadline.
void LinkSongCode(TSongEngine* song);

}  // namespace morvandelisk
