// How module files store sample frames, and the value rules between the
// stored integers and the engine's interleaved float stereo frames.
//
// Decoders take the bytes that the file has (`available` may be less than
// the encoding needs: a frame whose bytes are missing is silence, 0.0) and
// write into a frame buffer the caller sized with the matching FrameCount
// function. They never read or write outside the ranges they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvandelisk {

// IMA ADPCM: the step sizes by step index, and the index change by code
// (the sign bit 8 changes nothing). The WAV reader shares them.
inline constexpr std::int16_t kImaStepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

inline constexpr std::int8_t kImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct TImaAdpcmState {
  std::int32_t Predictor = 0;  // the last 16-bit value
  std::int32_t StepIndex = 0;  // 0 to 88
};

// One IMA ADPCM step: applies the 4-bit code and returns the new predictor.
std::int32_t DecodeImaAdpcmNibble(TImaAdpcmState& state, std::uint8_t code);

// The code (0 to 15) that best approaches `sample`; leaves the state as the
// decoder leaves it after that code.
std::uint8_t EncodeImaAdpcmSample(TImaAdpcmState& state, std::int16_t sample);

// How a sample's frames are laid out in a file.
struct TSampleLayout {
  std::uint32_t Length = 0;  // frames
  bool Stereo = false;       // all left values, then all right values
  bool SixteenBit = false;
};

inline int SampleChannels(const TSampleLayout& l) { return l.Stereo ? 2 : 1; }

// Bytes of raw (pack 0) and delta (pack 7) data; 64-bit so that no length
// from a file can overflow it.
std::uint64_t PcmStoredSize(const TSampleLayout& layout);

// Raw or delta PCM into `frames` (Length interleaved stereo frames). With
// `unsignedFormat` (the header's SampleFormat 2) stored values carry the
// unsigned offset. Mono values go to both sides.
void DecodePcmData(const std::uint8_t* bytes, std::size_t available, const TSampleLayout& layout, bool unsignedFormat,
                   bool delta, float* frames);

// DPCM4 (pack 4, 8-bit mono, read only): a 16-byte table of signed deltas
// followed by the nibble bytes, low nibble first. This is where the players
// that wrote and play these files put the nibbles, and they take the running
// byte as signed whatever the header's sample format says.
inline constexpr std::size_t kDpcm4TableSize = 16;
std::uint64_t Dpcm4StoredSize(std::uint32_t length);
// Frames decoded: the length rounded up to an even count.
std::uint64_t Dpcm4FrameCount(std::uint32_t length);
void DecodeDpcm4Data(const std::uint8_t* bytes, std::size_t available, std::uint32_t length, float* frames);

// IMA ADPCM (pack 5): per channel a u16 initial predictor and
// (Length + 1) div 2 code bytes. Decodes exactly Length frames per channel
// (an odd length leaves the last byte's high nibble unused).
std::uint64_t ImaAdpcmStoredSize(const TSampleLayout& layout);
void DecodeImaAdpcmData(const std::uint8_t* bytes, std::size_t available, const TSampleLayout& layout, float* frames);

// Writing: `frames` holds Length interleaved stereo frames; a mono layout
// stores the mean of both sides. Bytes are appended to `out`. Files are
// always written unsigned (SampleFormat 2).
void EncodePcmData(const float* frames, const TSampleLayout& layout, bool delta, std::vector<std::uint8_t>& out);
void EncodeImaAdpcmData(const float* frames, const TSampleLayout& layout, std::vector<std::uint8_t>& out);

// Stored forms of one value (signed, before the unsigned offset), rounded to
// nearest with ties to even and clamped; NaN stores as 0.
std::int32_t QuantizeSample8(double x);
std::int32_t QuantizeSample16(double x);

}  // namespace morvandelisk
