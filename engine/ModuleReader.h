// Reads S3M, own-format (.mvk) and stripped modules into the song record.
// Module files are outside input: every read goes through one bounded
// cursor, every size from the file is checked against the bytes that remain
// and against the caps below before anything is allocated, and no file can
// make the reader write outside the song record.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Reads the module in Data into Song, which must come freshly initialised
// (SongInit). False for a file that is refused; the song then holds what was
// read so far and the caller discards it. The code chunks (images, sources)
// are always kept, so the song saves as it came; they are linked, and their
// initialisers run, only with linkCode: songs are shared between people, and
// opening one must not run machine code that nobody agreed to. Unlinked code
// modules are silent until they are linked or compiled.
bool LoadModule(TSongEngine* song, const void* data, std::size_t size, bool linkCode = false);

// Links every code module of a song loaded without its code (once the user
// agrees): the shared and global code, the code instruments, and the code
// samples, whose data their code then generates. Their initialisers run,
// each under the code call deadline.
void LinkSongCode(TSongEngine* song);

}  // namespace morvandelisk
