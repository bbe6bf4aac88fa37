// How module files store sample frames, and the value rules between the
// stored integers and the engine's interleaved float stereo frames.
//
// Decoders take the bytes that the file has (`available` may be less than
// the encoding needs: missing bytes read as zero) and write into a frame
// buffer the caller sized with the matching FrameCount function. They never
// read or write outside the ranges they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvandelisk {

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
