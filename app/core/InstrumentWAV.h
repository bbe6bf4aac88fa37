// The instrument panel's WAV pair: any accepted RIFF WAVE file to stereo
// float frames (stereo kept, mono in both channels), and an instrument's
// sample to a 32-bit float file with its loop, the software tag and the
// program's "xtra" chunk. Files are outside input: the reader goes through
// the sample unit's bounded chunk walk and decoders and refuses a file
// before anything of the song changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/MorvandeliskEngine.h"
#include "resynthesis/YelkStream.h"

namespace morvandelisk {

struct TInstrumentWAVData {
  std::uint32_t Channels = 0;  // 1 or 2 in the file
  std::uint32_t SampleRate = 0;
  std::uint32_t Length = 0;   // frames
  std::vector<float> Frames;  // Length interleaved stereo frames
  bool Loop = false;
  std::uint32_t LoopStart = 0, LoopEnd = 0;  // the loop record's values, 0 without one
};

// Reads the whole file; false with the reason (for the error box) when it is
// refused. A file of more than the module reader's sample limit is refused,
// since the song could not be loaded back with it.
bool ReadInstrumentWAV(TYelkStream& stream, TInstrumentWAVData& data, std::string& reason);

// The bytes of the file SaveInstrumentWAV writes for the instrument (its
// sample data must be set). `software` is the "ISFT" text. False when the
// sample is too long for a RIFF file.
bool WriteInstrumentWAV(TYelkStream& stream, const TSongInstrument& instrument, const std::string& software);

}  // namespace morvandelisk
