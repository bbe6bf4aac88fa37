/*
 * Reads and decodes RIFF WAVE streams. ScanRiffWave walks the chunks from offset 12 and records
 * the first "fmt " and "pcm " records and where the known chunks start. EffectiveWaveFormat then
 * picks the record that rules, and WaveLayoutRefusal and WaveValueEncoding accept and classify it.
 * DecodeWaveValues turns data bytes into floats, and DecodeImaAdpcm turns IMA ADPCM into 16-bit
 * samples. Every stream read goes through ReadExactAt, which checks bounds before it moves the
 * stream.
 */
#include "resynthesis/RiffWave.h"

#include <algorithm>
#include <cstring>

#include "engine/SampleEncodings.h"

namespace morvandelisk {

namespace {

// Compares exactly four bytes, so neither the id nor the text needs a terminator.
bool IdIs(const std::uint8_t* id, const char* text) { return std::memcmp(id, text, 4) == 0; }

// "fmt " or "fmt" and a zero byte (some writers), likewise "pcm ".
bool IdIsPadded(const std::uint8_t* id, const char* three) {
  return std::memcmp(id, three, 3) == 0 && (id[3] == ' ' || id[3] == 0);
}

// Assembles a little-endian value from bytes, whatever the byte order of the host.
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// True only when all four bytes are printable ASCII; used to recognise a chunk id after a possible
// pad byte.
bool Printable(const std::uint8_t* id) {
  return std::all_of(id, id + 4, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

// The fixed tail shared by the PCM and IEEE float sub-format GUIDs
// (xxxxxxxx-0000-0010-8000-00AA00389B71).
constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The GUID sits 24 bytes into the body, after the 16-byte base record, the extension size, valid
// bits and channel mask. A body under 40 bytes has no extension and gives None; an unreadable or
// foreign GUID gives Other.
TWaveSubFormat ReadSubFormat(TYelkStream& stream, std::int64_t body, std::uint32_t chunkSize) {
  if (chunkSize < 40) return TWaveSubFormat::None;
  std::uint8_t guid[16];
  if (!ReadExactAt(stream, body + 24, guid, 16)) return TWaveSubFormat::Other;
  if (std::memcmp(guid + 2, kGuidTail, sizeof kGuidTail) != 0) return TWaveSubFormat::Other;
  // The first two GUID bytes hold the format code in little-endian order.
  const unsigned code = unsigned(guid[0]) | unsigned(guid[1]) << 8;
  if (code == kWaveTagPCM) return TWaveSubFormat::PCM;
  if (code == kWaveTagFloat) return TWaveSubFormat::Float;
  return TWaveSubFormat::Other;
}

// One block: 4 header bytes (predictor, step index, unused) and two codes a
// byte, low nibble first. Writes 2 x (size - 4) + 1 samples.
void DecodeImaBlock(const std::uint8_t* bytes, std::uint64_t size, std::int16_t* out) {
  // The predictor is sign-extended from its little-endian 16 bits; the step index is clamped so it
  // stays inside the 89-entry step table.
  std::int32_t predictor = std::int16_t(std::uint16_t(bytes[0] | bytes[1] << 8));
  std::int32_t index = std::min<std::int32_t>(bytes[2], 88);
  *out++ = std::int16_t(predictor);
  // Each data byte gives two samples, so a block of 8 bytes yields 1 + 2 x 4 = 9 samples.
  for (std::uint64_t i = 4; i < size; ++i) {
    for (int shift = 0; shift <= 4; shift += 4) {
      const unsigned code = (bytes[i] >> shift) & 0xF;
      const std::int32_t step = kImaStepTable[index];
      std::int32_t diff = step >> 3;
      if (code & 1) diff += step >> 2;
      if (code & 2) diff += step >> 1;
      if (code & 4) diff += step;
      if (code & 8) diff = -diff;
      // Clamping keeps the predictor within the int16 range of the output.
      predictor = std::clamp(predictor + diff, -32768, 32767);
      *out++ = std::int16_t(predictor);
      // Only the three magnitude bits choose the index change; the sign bit does not.
      index = std::clamp(index + kImaIndexTable[code & 7], 0, 88);
    }
  }
}

}  // namespace

bool ReadExactAt(TYelkStream& stream, std::int64_t position, void* buffer, std::int64_t n) {
  // Written as position > size - n so that position + n cannot overflow. The check comes before
  // SetPosition because a seek past the end would grow a memory stream.
  if (position < 0 || n < 0 || position > stream.GetSize() - n) return false;
  if (stream.SetPosition(position) != position) return false;
  return stream.Read(buffer, n) == n;
}

bool ScanRiffWave(TYelkStream& stream, TRiffWaveScan& scan) {
  // Resets every field, so nothing from an earlier scan survives a false return.
  scan = TRiffWaveScan{};
  const std::int64_t size = stream.GetSize();
  std::uint8_t header[12];
  if (!ReadExactAt(stream, 0, header, 12)) return false;
  if (!IdIs(header, "RIFF") && !IdIs(header, "LIST")) return false;
  if (!IdIs(header + 8, "WAVE") && !IdIs(header + 8, "wave")) return false;

  std::uint32_t factValue = 0;
  std::int64_t position = 12;
  while (position + 8 < size) {
    std::uint8_t chunk[8];
    if (!ReadExactAt(stream, position, chunk, 8)) return false;
    const std::uint32_t chunkSize = U32(chunk + 4);
    const std::int64_t body = position + 8;
    // A 32-bit size always fits in 64 bits, so next cannot overflow.
    std::int64_t next = body + std::int64_t(chunkSize);
    if (IdIsPadded(chunk, "fmt")) {
      // Only the first "fmt " is kept; later duplicates are skipped.
      if (!scan.HasFmt) {
        if (!ReadExactAt(stream, body, &scan.Fmt, 16)) return false;
        scan.HasFmt = true;
        if (scan.Fmt.FormatTag == kWaveTagExtensible) scan.FmtSubFormat = ReadSubFormat(stream, body, chunkSize);
      }
    } else if (IdIsPadded(chunk, "pcm")) {
      if (!scan.HasPcm) {
        if (!ReadExactAt(stream, body, &scan.Pcm, 16)) return false;
        scan.HasPcm = true;
      }
    } else if (IdIs(chunk, "fact")) {
      if (factValue == 0) {
        std::uint8_t value[4];
        if (!ReadExactAt(stream, body, value, 4)) return false;
        factValue = U32(value);
      }
    } else {
      struct Known {
        const char* id;
        std::int64_t TRiffChunkPositions::*field;
      };
      static constexpr Known kKnown[] = {{"data", &TRiffChunkPositions::Data}, {"smpl", &TRiffChunkPositions::Smpl},
                                         {"xtra", &TRiffChunkPositions::Xtra}, {"list", &TRiffChunkPositions::List},
                                         {"spda", &TRiffChunkPositions::Spda}, {"rspd", &TRiffChunkPositions::Rspd}};
      // The table holds pointers to members. A field is written only while it is still -1, so the
      // first chunk of each id wins.
      for (const Known& k : kKnown)
        if (IdIs(chunk, k.id) && scan.Chunks.*k.field < 0) scan.Chunks.*k.field = position;
      // Unlike the table entries, this keeps the last "wsmp" and stores its body position, not its
      // header.
      if (IdIs(chunk, "wsmp")) scan.WsmpPosition = body;
    }
    // The chunk was already recorded above, so a truncated data chunk is still found.
    if (next > size) break;  // the rest would lie beyond the stream
    // Example: a chunk of size 3 with its body at 20 gives next = 23. If byte 23 is 0 and bytes 24
    // to 27 are printable, the walk resumes at 24.
    if ((chunkSize & 1) && next + 5 <= size) {
      // A conformant writer pads an odd body with a zero byte; this program's
      // own files are unpadded, so skip it only where a chunk id follows.
      std::uint8_t probe[5];
      if (ReadExactAt(stream, next, probe, 5) && probe[0] == 0 && Printable(probe + 1)) ++next;
    }
    position = next;
  }
  return true;
}

const TWaveFormatRecord* EffectiveWaveFormat(const TRiffWaveScan& scan) {
  // For example, an IMA or extensible "fmt " together with a "pcm " record is read through the
  // "pcm " record.
  if (scan.HasFmt && scan.HasPcm && scan.Fmt.FormatTag != kWaveTagPCM && scan.Fmt.FormatTag != kWaveTagFloat)
    return &scan.Pcm;
  if (scan.HasFmt) return &scan.Fmt;
  return nullptr;
}

const char* WaveLayoutRefusal(const TWaveFormatRecord& format, bool& ima) {
  const std::uint16_t tag = format.FormatTag, channels = format.Channels, bits = format.BitsPerSample;
  // Ima is set before any return, so the caller learns the kind even when the layout is refused.
  ima = tag == kWaveTagImaAdpcm;
  if (tag == kWaveTagPCM || tag == kWaveTagFloat || tag == kWaveTagExtensible) {
    if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
      return "unsupported channel count or sample size";
    return nullptr;
  }
  if (ima) return channels != 1 || bits != 4 ? "unsupported IMA ADPCM layout" : nullptr;
  return "unsupported sample format";
}

const char* WaveValueEncoding(const TRiffWaveScan& scan, const TWaveFormatRecord& format, TWaveEncoding& encoding) {
  const std::uint16_t tag = format.FormatTag, bits = format.BitsPerSample;
  // Any size other than 8, 16 or 24 falls to Signed32; WaveLayoutRefusal has already limited it to
  // 32.
  encoding = bits == 8    ? TWaveEncoding::Unsigned8
             : bits == 16 ? TWaveEncoding::Signed16
             : bits == 24 ? TWaveEncoding::Signed24
                          : TWaveEncoding::Signed32;
  if (tag == kWaveTagFloat && bits == 32) encoding = TWaveEncoding::Float32;
  // The address test matters because only the "fmt " record has a sub-format. A "pcm " record with
  // the extensible tag keeps the encoding chosen by its bit size.
  if (tag == kWaveTagExtensible && &format == &scan.Fmt) {
    // The sub-format decides what the values are; the tag says only "see there".
    switch (scan.FmtSubFormat) {
      case TWaveSubFormat::None:
      case TWaveSubFormat::PCM: break;
      case TWaveSubFormat::Float:
        if (bits != 32) return "unsupported float sample size";
        encoding = TWaveEncoding::Float32;
        break;
      case TWaveSubFormat::Other: return "unsupported sample format";
    }
  }
  return nullptr;
}

std::int32_t WaveEncodingBytes(TWaveEncoding encoding) {
  switch (encoding) {
    case TWaveEncoding::Unsigned8: return 1;
    case TWaveEncoding::Signed16: return 2;
    case TWaveEncoding::Signed24: return 3;
    case TWaveEncoding::Signed32:
    case TWaveEncoding::Float32: return 4;
  }
  return 1;
}

void DecodeWaveValues(const std::uint8_t* p, TWaveEncoding encoding, std::int64_t values, float* out) {
  switch (encoding) {
    case TWaveEncoding::Unsigned8:
      // XOR with 0x80 turns offset binary into signed: byte 0 becomes -1.0 and byte 255 becomes
      // 127/128.
      for (std::int64_t i = 0; i < values; ++i) out[i] = float(std::int8_t(p[i] ^ 0x80)) * 0x1p-7f;
      break;
    case TWaveEncoding::Signed16:
      for (std::int64_t i = 0; i < values; ++i, p += 2) out[i] = float(std::int16_t(p[0] | p[1] << 8)) * 0x1p-15f;
      break;
    case TWaveEncoding::Signed24:
      for (std::int64_t i = 0; i < values; ++i, p += 3) {
        // The three bytes fill the top of a 32-bit word so the sign lands in bit 31; scaling by
        // 2^-31 then matches the 32-bit case.
        const std::int32_t v =
            std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 24);
        out[i] = float(double(v) * 0x1p-31);
      }
      break;
    case TWaveEncoding::Signed32:
      for (std::int64_t i = 0; i < values; ++i, p += 4) out[i] = float(double(std::int32_t(U32(p))) * 0x1p-31);
      break;
    case TWaveEncoding::Float32:
      for (std::int64_t i = 0; i < values; ++i, p += 4) {
        const std::uint32_t bits = U32(p);
        const std::uint32_t exponent = (bits >> 23) & 0xFF;
        float v;
        std::memcpy(&v, &bits, 4);
        // Zero and denormal exponents, and infinities and NaNs (exponent 0xFF), all become 0.
        out[i] = (exponent == 0 || exponent == 0xFF) ? 0.0f : v;
      }
      break;
  }
}

bool ImaAdpcmFrameCount(std::uint64_t size, std::uint32_t blockAlign, std::uint64_t& frames) {
  if (size < 4) return false;
  // Example: size 1030 with blockAlign 512 gives two whole blocks of 1017 frames and a rest of 6
  // bytes giving 5 frames, 2039 in all.
  if (blockAlign > 4 && blockAlign < size) {
    const std::uint64_t whole = size / blockAlign, rest = size % blockAlign;
    // A trailing fragment of 1 to 3 bytes has no full header, so the count is refused.
    if (rest != 0 && rest < 4) return false;
    frames = whole * (2 * (std::uint64_t(blockAlign) - 4) + 1) + (rest ? 2 * (rest - 4) + 1 : 0);
  } else {
    // The same as 2 x (size - 4) + 1 for one block.
    frames = 2 * size - 7;
  }
  return true;
}

bool DecodeImaAdpcm(const std::uint8_t* bytes, std::uint64_t size, std::uint32_t blockAlign, std::int16_t* out) {
  std::uint64_t frames;
  if (!ImaAdpcmFrameCount(size, blockAlign, frames)) return false;
  // The same block choice as ImaAdpcmFrameCount, so the output matches the counted frames.
  const std::uint64_t block = (blockAlign > 4 && blockAlign < size) ? blockAlign : size;
  for (std::uint64_t start = 0; start < size; start += block) {
    const std::uint64_t n = std::min(block, size - start);
    DecodeImaBlock(bytes + start, n, out);
    // Advances by exactly the samples DecodeImaBlock wrote for this block.
    out += 2 * (n - 4) + 1;
  }
  return true;
}

// Type 0 and unknown types give mode 1; types 1 and 2 give modes 2 and 3.
std::int32_t SmplLoopTypeToMode(std::uint32_t type) {
  switch (type) {
    case 1: return 2;
    case 2: return 3;
    default: return 1;
  }
}

// The inverse of SmplLoopTypeToMode; any mode other than 2 or 3 is written as type 0.
std::uint32_t LoopModeToSmplType(std::int32_t mode) {
  switch (mode) {
    case 2: return 1;
    case 3: return 2;
    default: return 0;
  }
}

}  // namespace morvandelisk
