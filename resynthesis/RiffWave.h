// What both WAV readers of the program share (the sample unit's and the
// instrument panel's): the walk over the chunks of a RIFF WAVE stream, the
// records it finds, and the decoding of stored values to floats. Each reader
// keeps its own rules (which chunks it wants, mono or stereo result) on top.
//
// Every position read from a file is checked against the stream's size
// before the stream is moved: a Seek past the end would grow a memory stream.
#pragma once

#include <cstdint>
#include <vector>

#include "resynthesis/YelkStream.h"

namespace morvandelisk {

inline constexpr std::uint16_t kWaveTagPCM = 1;
inline constexpr std::uint16_t kWaveTagFloat = 3;
inline constexpr std::uint16_t kWaveTagImaAdpcm = 0x11;
inline constexpr std::uint16_t kWaveTagExtensible = 0xFFFE;

#pragma pack(push, 1)
struct TWaveFormatRecord {
  std::uint16_t FormatTag;
  std::uint16_t Channels;
  std::uint32_t SampleRate;
  std::uint32_t BytesPerSecond;
  std::uint16_t BlockAlign;
  std::uint16_t BitsPerSample;
};
struct TSmplHeader {
  std::uint32_t Manufacturer, Product, SamplePeriod, MIDIUnityNote, MIDIPitchFraction;
  std::uint32_t SMPTEFormat, SMPTEOffset, NumLoops, SamplerData;
};
struct TSmplLoop {
  std::uint32_t CuePointID, Type, Start, End, Fraction, PlayCount;
};
#pragma pack(pop)
static_assert(sizeof(TWaveFormatRecord) == 16);
static_assert(sizeof(TSmplHeader) == 36);
static_assert(sizeof(TSmplLoop) == 24);

// What the sub-format GUID of an extensible "fmt " (body of 40 bytes or more)
// says; None when the chunk carries no extension.
enum class TWaveSubFormat { None, PCM, Float, Other };

struct TRiffChunkPositions {
  // Start of the header of the first chunk of each id, -1 when absent.
  std::int64_t Data = -1, Smpl = -1, Xtra = -1, List = -1, Spda = -1, Rspd = -1;
};

struct TRiffWaveScan {
  bool HasFmt = false, HasPcm = false;
  TWaveFormatRecord Fmt{}, Pcm{};
  TWaveSubFormat FmtSubFormat = TWaveSubFormat::None;
  TRiffChunkPositions Chunks;
  std::int64_t WsmpPosition = 0;  // after the last "wsmp" header, 0 without one
};

// Reads exactly n bytes at the position, never seeking past the stream's end.
bool ReadExactAt(TYelkStream& stream, std::int64_t position, void* buffer, std::int64_t n);

// Checks the 12-byte header ("RIFF"/"LIST", "WAVE"/"wave") and walks the chunks
// from offset 12. A chunk that ends beyond the stream ends the walk (it is
// still recorded); after an odd-sized chunk a conformant writer's pad byte
// (0, followed by a printable id) is skipped. False when the header or a
// needed record cannot be read.
bool ScanRiffWave(TYelkStream& stream, TRiffWaveScan& scan);

// The format record that rules: "pcm " when both were read and the "fmt " tag
// is neither PCM nor float.
const TWaveFormatRecord* EffectiveWaveFormat(const TRiffWaveScan& scan);

// How the stored values of a data chunk are encoded.
enum class TWaveEncoding { Unsigned8, Signed16, Signed24, Signed32, Float32 };

// Whether the readers decode a format record's layout: PCM, float or
// extensible with 1 or 2 channels of 8, 16, 24 or 32 bits, or IMA ADPCM mono
// of 4 bits. Null when they do, else the reason. Ima tells which kind.
const char* WaveLayoutRefusal(const TWaveFormatRecord& format, bool& ima);

// The value encoding of an accepted PCM, float or extensible record (an
// extensible "fmt " record's sub-format decides). Null when it is one the
// readers decode, else the reason.
const char* WaveValueEncoding(const TRiffWaveScan& scan, const TWaveFormatRecord& format, TWaveEncoding& encoding);

// Interleaved values (frames x channels) of the given encoding to floats:
// 8-bit (b - 128) / 128, 16-bit / 2^15, 24-bit as the upper bits of a 32-bit
// integer / 2^31, 32-bit / 2^31, float as stored with DenormalKill. Out holds
// frames * channels floats.
void DecodeWaveValues(const std::uint8_t* bytes, TWaveEncoding encoding, std::int64_t values, float* out);
std::int32_t WaveEncodingBytes(TWaveEncoding encoding);

// IMA ADPCM mono. With 4 < blockAlign < size the data is decoded block by block
// (each block 2 x (blockAlign - 4) + 1 samples, a short last block what it
// holds); otherwise as one block of 2 x size - 7 samples. False for a block
// under 4 bytes. Step indices above 88 are clamped.
bool ImaAdpcmFrameCount(std::uint64_t size, std::uint32_t blockAlign, std::uint64_t& frames);
bool DecodeImaAdpcm(const std::uint8_t* bytes, std::uint64_t size, std::uint32_t blockAlign, std::int16_t* out);

// Loop type of a "smpl" record to a loop mode: 0 forward, 1 ping-pong,
// 2 backward, anything else forward.
std::int32_t SmplLoopTypeToMode(std::uint32_t type);
std::uint32_t LoopModeToSmplType(std::int32_t mode);

// Little-endian fields into a stream; after the first short write it writes
// nothing more and ok stays false.
struct TRiffWriter {
  TYelkStream& stream;
  bool ok = true;
  void Bytes(const void* p, std::int64_t n) {
    if (ok && n > 0) ok = stream.Write(p, n) == n;
  }
  void Id(const char* id) { Bytes(id, 4); }
  void U32(std::uint32_t v) { Bytes(&v, 4); }
  void U16(std::uint16_t v) { Bytes(&v, 2); }
};

}  // namespace morvandelisk
