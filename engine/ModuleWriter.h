// Writes the song as an S3M file (OwnFormat 0), in the own format (-1) or in
// the stripped own form. The writer brings the song's header and instrument
// headers up to date in place (counts, magics, version, data offsets, and
// the storage of samples the chosen form cannot hold), so they stay changed
// after the call.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// Replaces `data` with the module bytes. WithCode matters only for the
// stripped form: true stores compact code images, false code chunks without
// images (the code-object export links the code separately). False, with
// `data` empty, when the song does not fit the layout: every pattern must
// start in the first megabyte of the file (16-bit parapointers) and every
// sample block in the first 256 megabytes (24 bits).
bool SaveModule(TSongEngine* song, std::vector<std::uint8_t>& data, bool stripped, bool withCode);

// True when pattern p is stored: the first OrderCount order entries play it,
// or one of its cells is not empty.
bool ModulePatternUsed(const TSongEngine* song, int pattern);

}  // namespace morvandelisk
