/*
 * Converts between RIFF WAVE files and the song's instruments. ReadInstrumentWAV scans the chunks
 * and checks the format, data size and frame count before decoding anything. It reads the optional
 * smpl loop and checks that the list and xtra chunks can be read, then decodes integer or float
 * values or IMA ADPCM into interleaved stereo. Only that last step assigns `out`, so a refused
 * file leaves it unchanged. WriteInstrumentWAV writes a fixed chunk sequence with a zero RIFF
 * size, then seeks back to fill in the size from the stream's final length.
 */
#include "app/core/InstrumentWAV.h"

#include <climits>
#include <cstring>

#include "engine/ModuleReader.h"
#include "resynthesis/RiffWave.h"

namespace morvandelisk {

namespace {

// Little-endian 32-bit read.
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Lets every refusal be a one-line `return Refuse(...)`.
bool Refuse(std::string& reason, const char* text) {
  reason = text;
  return false;
}

// The loop record of a "smpl" chunk: with two or more records the first is a
// sustain loop and the second the loop.
bool ReadSmplLoop(TYelkStream& stream, std::int64_t at, TInstrumentWAVData& data) {
  TSmplHeader header;
  // Skips the chunk's 4-byte id and 4-byte size.
  if (!ReadExactAt(stream, at + 8, &header, sizeof header)) return false;
  std::int64_t next = at + 8 + std::int64_t(sizeof header);
  // With more than one record, `next` skips the first and reads the second.
  if (header.NumLoops > 1) next += std::int64_t(sizeof(TSmplLoop));
  if (header.NumLoops > 0) {
    TSmplLoop loop;
    if (!ReadExactAt(stream, next, &loop, sizeof loop)) return false;
    data.LoopStart = loop.Start;
    data.LoopEnd = loop.End;
    // Equal or reversed points are stored, but with the loop switched off.
    data.Loop = loop.Start < loop.End;
  }
  return true;
}

bool SkipList(TYelkStream& stream, std::int64_t at) {
  std::uint8_t header[12];
  if (!ReadExactAt(stream, at, header, 12)) return false;
  // A list that is not INFO is accepted without further reads.
  if (std::memcmp(header + 8, "INFO", 4) != 0) return true;
  const std::int64_t end = at + 8 + std::int64_t(U32(header + 4));
  std::int64_t position = at + 12;
  // Each sub-chunk header must be readable. The walk advances by 8 plus the declared size and ends
  // when no full header fits before the chunk's end.
  while (position + 8 <= end) {
    std::uint8_t sub[8];
    if (!ReadExactAt(stream, position, sub, 8)) return false;
    position += 8 + std::int64_t(U32(sub + 4));
  }
  return true;
}

}  // namespace

bool ReadInstrumentWAV(TYelkStream& stream, TInstrumentWAVData& out, std::string& reason) {
  TRiffWaveScan scan;
  if (!ScanRiffWave(stream, scan)) return Refuse(reason, "not a RIFF WAVE file, or cut short");
  const TWaveFormatRecord* format = EffectiveWaveFormat(scan);
  if (!format) return Refuse(reason, "no format chunk");
  const std::uint16_t channels = format->Channels, bits = format->BitsPerSample;
  bool ima = false;
  if (const char* refusal = WaveLayoutRefusal(*format, ima)) return Refuse(reason, refusal);
  if (scan.Chunks.Data < 0) return Refuse(reason, "no data chunk");
  // The rate must be nonzero and fit in a signed 32-bit value.
  if (format->SampleRate == 0 || format->SampleRate > std::uint32_t(INT32_MAX))
    return Refuse(reason, "sample rate out of range");
  TWaveEncoding encoding{};
  // IMA ADPCM has its own decoder, so there is no value encoding to check.
  if (!ima) {
    if (const char* refusal = WaveValueEncoding(scan, *format, encoding)) return Refuse(reason, refusal);
  }

  std::uint8_t dataHeader[8];
  if (!ReadExactAt(stream, scan.Chunks.Data, dataHeader, 8)) return Refuse(reason, "cut short");
  const std::uint32_t dataSize = U32(dataHeader + 4);
  const std::int64_t dataBody = scan.Chunks.Data + 8;
  // The whole declared body must lie within the stream.
  if (dataBody > stream.GetSize() - std::int64_t(dataSize)) return Refuse(reason, "the data chunk is cut short");

  std::uint64_t frames = 0;
  if (ima) {
    if (dataSize > 0 && !ImaAdpcmFrameCount(dataSize, format->BlockAlign, frames))
      return Refuse(reason, "damaged IMA ADPCM data");
  } else {
    // Any partial trailing frame is dropped. For example, 16-bit stereo uses 4 bytes per frame, so
    // 1002 bytes give 250 frames.
    frames = dataSize / (std::uint32_t(bits / 8) * channels);
  }
  if (frames > kMaxModuleSampleFrames) return Refuse(reason, "longer than 16,777,216 frames");

  TInstrumentWAVData data;
  data.Channels = channels;
  data.SampleRate = format->SampleRate;
  if (scan.Chunks.Smpl >= 0 && !ReadSmplLoop(stream, scan.Chunks.Smpl, data))
    return Refuse(reason, "the loop chunk is cut short");
  if (scan.Chunks.List >= 0 && !SkipList(stream, scan.Chunks.List))
    return Refuse(reason, "the list chunk is cut short");
  if (scan.Chunks.Xtra >= 0) {
    std::uint8_t xtra[8 + 16];
    // The xtra contents are not used. The chunk only has to be readable.
    if (!ReadExactAt(stream, scan.Chunks.Xtra, xtra, sizeof xtra)) return Refuse(reason, "the xtra chunk is cut short");
  }

  std::vector<std::uint8_t> body(dataSize);
  if (dataSize && !ReadExactAt(stream, dataBody, body.data(), dataSize)) return Refuse(reason, "cut short");
  data.Length = std::uint32_t(frames);
  // Zero-filled first, so any value a decoder leaves unwritten reads as silence.
  data.Frames.assign(2 * std::size_t(frames), 0.0f);
  if (ima) {
    std::vector<std::int16_t> decoded(frames);
    if (frames) DecodeImaAdpcm(body.data(), dataSize, format->BlockAlign, decoded.data());
    for (std::uint64_t i = 0; i < frames; ++i)
      data.Frames[2 * i] = data.Frames[2 * i + 1] = float(decoded[i]) * 0x1p-15f;
  } else if (channels == 2) {
    DecodeWaveValues(body.data(), encoding, std::int64_t(2 * frames), data.Frames.data());
  } else {
    // Decode into the right halves' places, then spread each value to both.
    DecodeWaveValues(body.data(), encoding, std::int64_t(frames), data.Frames.data() + frames);
    // Ascending order is required. The writes at 2i and 2i+1 reach at most index frames + i, which
    // has already been read. For example, with frames 4 and i 3, the loop writes 6 and 7 after
    // reading 7.
    for (std::uint64_t i = 0; i < frames; ++i) {
      const float v = data.Frames[frames + i];
      data.Frames[2 * i] = data.Frames[2 * i + 1] = v;
    }
  }
  out = std::move(data);
  return true;
}

bool WriteInstrumentWAV(TYelkStream& stream, const TSongInstrument& instrument, const std::string& software) {
  // Flag bit 2 selects a two-channel file and bit 1 adds the loop record.
  const std::uint32_t channels = (instrument.Flags & 2) ? 2 : 1;
  // Without sample data the data chunk is empty.
  const std::uint64_t length = instrument.SampleData ? instrument.Length : 0;
  const bool loop = instrument.Flags & 1;
  const std::uint64_t dataBytes = 4 * channels * length;
  // The 1024 bytes cover the fixed chunks, so every size field fits in 32 bits.
  if (dataBytes + 1024 + software.size() > UINT32_MAX) return false;
  const std::uint32_t rate = instrument.C4Speed;

  stream.SetPosition(0);
  TRiffWriter w{stream};
  w.Id("RIFF");
  // A zero placeholder, rewritten once the final size is known.
  w.U32(0);
  w.Id("WAVE");
  w.Id("fmt ");
  w.U32(16);
  w.U16(kWaveTagFloat);
  w.U16(std::uint16_t(channels));
  w.U32(rate);
  // Byte rate and block align for 4-byte float values per channel.
  w.U32(4 * channels * rate);
  w.U16(std::uint16_t(4 * channels));
  w.U16(32);
  w.Id("data");
  w.U32(std::uint32_t(dataBytes));
  if (channels == 2) {
    w.Bytes(instrument.SampleData, std::int64_t(dataBytes));
  } else {
    // A mono file stores (L + R) x 0.5 of each frame.
    std::vector<float> mono(length);
    for (std::uint64_t i = 0; i < length; ++i)
      mono[i] = (instrument.SampleData[2 * i] + instrument.SampleData[2 * i + 1]) * 0.5f;
    w.Bytes(mono.data(), std::int64_t(dataBytes));
  }
  w.Id("smpl");
  // The 36-byte smpl header, plus 24 bytes for the one loop record.
  w.U32(loop ? 60 : 36);
  w.U32(0);
  w.U32(0);
  // The sample period in nanoseconds: 44100 Hz gives 22675, which is also the value used for rates
  // of 256 or less.
  w.U32(rate > 256 ? 1000000000u / rate : 22675u);
  w.U32(60);
  w.U32(0);
  w.U32(0);
  w.U32(0);
  w.U32(loop ? 1 : 0);
  w.U32(0);
  if (loop) {
    // Loop record: cue id, type, start, end, fraction and play count.
    w.U32(0);
    w.U32(0);
    w.U32(instrument.LoopStart);
    w.U32(instrument.LoopEnd);
    w.U32(0);
    w.U32(0);
  }
  w.Id("list");
  // The "INFO" id, "ISFT" id and size word take 12 bytes before the text.
  w.U32(std::uint32_t(software.size() + 12));
  w.Id("INFO");
  w.Id("ISFT");
  w.U32(std::uint32_t(software.size()));
  w.Bytes(software.data(), std::int64_t(software.size()));
  w.Id("xtra");
  // 16 bytes: one 32-bit value, four 16-bit values and one 32-bit value.
  w.U32(16);
  w.U32(loop ? 2 : 0);
  w.U16(128);
  w.U16(255);
  w.U16(255);
  w.U16(0);
  w.U32(0);
  const std::int64_t size = stream.GetSize();
  stream.SetPosition(0);
  w.Id("RIFF");
  // The RIFF size excludes the 8-byte RIFF header.
  w.U32(std::uint32_t(size - 8));
  w.Id("WAVE");
  // Leaves the stream at its end for the caller.
  stream.SetPosition(size);
  // False if any write through `w` failed.
  return w.ok;
}

}  // namespace morvandelisk
