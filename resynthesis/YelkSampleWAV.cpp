// The sample unit's WAV pair: reads any accepted RIFF WAVE into one float
// channel (stereo averaged), writes mono 32-bit float with loops and the
// program's extra chunks.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/FloatWaveHeader.h"
#include "resynthesis/RiffWave.h"
#include "resynthesis/YelkSample.h"

namespace morvandelisk {

namespace {

// Loop bounds as read from a smpl record, unsigned as in the file.
struct TLoop {
  std::int32_t Mode = 0;
  std::uint32_t Start = 0, End = 0;
};

// Loops of a file are clamped into the data, so every later user (the
// dialog's unrolling and fixing) may index with them; an empty one is off.
void StoreLoop(const TLoop& loop, std::int32_t length, std::int32_t& mode, std::int32_t& start, std::int32_t& end) {
  // Example for a 4000-frame sample: loop 100..5000 becomes 100..4000 and keeps its mode, while
  // 5000..6000 becomes 4000..4000 and is switched off.
  const std::uint32_t limit = std::uint32_t(length);
  start = std::int32_t(std::min(loop.Start, limit));
  end = std::int32_t(std::min(loop.End, limit));
  mode = start < end ? loop.Mode : 0;
}

// at is the chunk header's position, and the smpl header follows the 8-byte id and size. With two
// or more loops, the first record is the sustain loop and the second the loop; with one, it is the
// loop. Further records are not read.
bool ReadSmpl(TYelkStream& stream, std::int64_t at, TLoop& sustain, TLoop& loop) {
  TSmplHeader header;
  if (!ReadExactAt(stream, at + 8, &header, sizeof header)) return false;
  std::int64_t next = at + 8 + std::int64_t(sizeof header);
  auto readLoop = [&](TLoop& into) {
    TSmplLoop record;
    if (!ReadExactAt(stream, next, &record, sizeof record)) return false;
    next += std::int64_t(sizeof record);
    into.Mode = SmplLoopTypeToMode(record.Type);
    into.Start = record.Start;
    into.End = record.End;
    return true;
  };
  if (header.NumLoops > 1 && !readLoop(sustain)) return false;
  if (header.NumLoops > 0 && !readLoop(loop)) return false;
  return true;
}

// Walks the subchunk headers of an INFO list only to check that each one is readable. Lists of any
// other type pass unchanged, and nothing is stored.
bool SkipList(TYelkStream& stream, std::int64_t at) {
  std::uint8_t header[12];
  if (!ReadExactAt(stream, at, header, 12)) return false;
  if (std::memcmp(header + 8, "INFO", 4) != 0) return true;
  std::uint32_t listSize;
  std::memcpy(&listSize, header + 4, 4);
  const std::int64_t end = at + 12 + std::int64_t(listSize);
  std::int64_t position = at + 12;
  while (position + 8 < end) {
    std::uint8_t sub[8];
    if (!ReadExactAt(stream, position, sub, 8)) return false;
    std::uint32_t subSize;
    std::memcpy(&subSize, sub + 4, 4);
    position += 8 + std::int64_t(subSize);
  }
  return true;
}

// The body of an "spda" or "rspd" chunk in a memory stream of its own; reads
// inside it are unchecked, missing bytes read as zeros.
void CopyBody(TYelkStream& stream, std::int64_t at, TYelkStream& body) {
  std::uint8_t header[8];
  if (!ReadExactAt(stream, at, header, 8)) return;
  std::uint32_t size;
  std::memcpy(&size, header + 4, 4);
  body.CopyFrom(stream, size);
  body.SetPosition(0);
}

}  // namespace

bool LoadWAV(TYelkStream& stream, TSample& sample, std::int32_t& wsmpPosition) {
  // Reset first, so every false return reports 0.
  wsmpPosition = 0;
  TRiffWaveScan scan;
  if (!ScanRiffWave(stream, scan)) return false;
  // A position beyond the int32 range is reported as 0.
  wsmpPosition = scan.WsmpPosition <= INT32_MAX ? std::int32_t(scan.WsmpPosition) : 0;

  const TWaveFormatRecord* format = EffectiveWaveFormat(scan);
  if (!format) return false;
  const std::uint16_t channels = format->Channels, bits = format->BitsPerSample;
  bool ima = false;
  // WaveLayoutRefusal returns a reason on refusal and sets ima for IMA ADPCM data. The value
  // encoding below is needed only by the non-ADPCM paths.
  if (WaveLayoutRefusal(*format, ima) != nullptr) return false;
  if (scan.Chunks.Data < 0) return false;
  TWaveEncoding encoding{};
  if (!ima && WaveValueEncoding(scan, *format, encoding) != nullptr) return false;

  std::uint8_t dataHeader[8];
  if (!ReadExactAt(stream, scan.Chunks.Data, dataHeader, 8)) return false;
  std::uint32_t dataSize;
  std::memcpy(&dataSize, dataHeader + 4, 4);
  const std::int64_t dataBody = scan.Chunks.Data + 8;
  // The whole body must be there before anything is allocated for it.
  if (dataBody > stream.GetSize() - std::int64_t(dataSize)) return false;

  std::uint64_t frames;
  if (ima) {
    if (!ImaAdpcmFrameCount(dataSize, format->BlockAlign, frames)) return false;
  } else {
    // Bytes divided by the frame size, with a trailing partial frame dropped. For example, 1000
    // bytes of 16-bit stereo give 250 frames.
    frames = dataSize / (std::uint32_t(bits / 8) * channels);
  }
  // Length is int32, so longer data is refused.
  if (frames > std::uint64_t(INT32_MAX)) return false;

  std::vector<std::uint8_t> body(dataSize);
  if (dataSize && !ReadExactAt(stream, dataBody, body.data(), dataSize)) return false;

  // Built in a local, so the caller's sample is unchanged on every false return below. The old
  // speech fields are copied in so that a file without an spda chunk keeps them.
  TSample result;
  result.SpeechText = sample.SpeechText;
  result.SpeechTimeData = sample.SpeechTimeData;
  ClearSampleKeepSpeech(result);

  if (frames) {
    result.Data = static_cast<float*>(std::malloc(frames * sizeof(float)));
    // Allocation failure throws instead of returning false.
    if (!result.Data) throw std::bad_alloc();
  }
  if (ima) {
    std::vector<std::int16_t> decoded(frames);
    DecodeImaAdpcm(body.data(), dataSize, format->BlockAlign, decoded.data());
    // 16-bit values scale by 2^-15, so −32768 maps to −1.0.
    for (std::uint64_t i = 0; i < frames; ++i) result.Data[i] = float(decoded[i]) * 0x1p-15f;
  } else if (channels == 1) {
    DecodeWaveValues(body.data(), encoding, std::int64_t(frames), result.Data);
  } else {
    // Convert in slices so the stereo values never need a second full buffer.
    const std::int64_t frameBytes = std::int64_t(WaveEncodingBytes(encoding)) * 2;
    // The stereo path decodes two values per frame, 4096 frames per slice, into this stack buffer.
    float pair[2 * 4096];
    for (std::uint64_t done = 0; done < frames;) {
      const std::uint64_t n = std::min<std::uint64_t>(4096, frames - done);
      DecodeWaveValues(body.data() + done * frameBytes, encoding, std::int64_t(n * 2), pair);
      for (std::uint64_t i = 0; i < n; ++i)
        result.Data[done + i] = DenormalKilled((pair[2 * i] + pair[2 * i + 1]) * 0.5f);
      done += n;
    }
  }
  result.Length = std::int32_t(frames);
  result.SampleRate = std::int32_t(format->SampleRate);

  TLoop sustain, loop;
  // The smpl chunk supplies loops. The list and xtra chunks are only checked for readability, and
  // their contents are not kept.
  if (scan.Chunks.Smpl >= 0 && !ReadSmpl(stream, scan.Chunks.Smpl, sustain, loop)) return false;
  if (scan.Chunks.List >= 0 && !SkipList(stream, scan.Chunks.List)) return false;
  if (scan.Chunks.Xtra >= 0) {
    std::uint8_t xtra[8 + 16];
    if (!ReadExactAt(stream, scan.Chunks.Xtra, xtra, sizeof xtra)) return false;
  }
  // The loops are clamped after Length is set, since StoreLoop bounds them by it.
  StoreLoop(sustain, result.Length, result.SustainLoopMode, result.SustainLoopStart, result.SustainLoopEnd);
  StoreLoop(loop, result.Length, result.LoopMode, result.LoopStart, result.LoopEnd);

  if (scan.Chunks.Spda >= 0) {
    TYelkStream body;
    CopyBody(stream, scan.Chunks.Spda, body);
    body.ReadString(result.SpeechText);
    result.SpeechTimeData.clear();
    // Each pass reads at least one byte while bytes remain, so the loop ends. Missing bytes read
    // as zeros.
    while (body.GetPosition() < body.GetSize()) {
      TSpeechTimeDataItem item;
      item.Position = std::int32_t(body.ReadDWord());
      body.ReadString(item.Text);
      result.SpeechTimeData.push_back(std::move(item));
    }
  }
  if (scan.Chunks.Rspd >= 0) {
    TYelkStream body;
    CopyBody(stream, scan.Chunks.Rspd, body);
    result.MarkerPositions.clear();
    // The layout is two indices followed by marker dwords up to the body's end, as SaveWAV writes
    // it.
    result.FFTSizeIndex = std::int32_t(body.ReadDWord());
    result.PartsIndex = std::int32_t(body.ReadDWord());
    while (body.GetPosition() < body.GetSize()) result.MarkerPositions.push_back(std::int32_t(body.ReadDWord()));
  }

  // Only a complete load replaces the caller's sample.
  sample = std::move(result);
  return true;
}

bool SaveWAV(TYelkStream& stream, const TSample& sample) {
  try {
    // A sample with no data is written with zero frames.
    const std::int64_t length = sample.Data && sample.Length > 0 ? sample.Length : 0;
    const bool loop = sample.LoopMode != 0, sustain = sample.SustainLoopMode != 0;
    // A sustain loop alone still needs the loop record behind it: the
    // readers take the last record as the loop.
    const std::uint32_t records = sustain ? 2 : (loop ? 1 : 0);

    TYelkStream speech, resynthesis;
    if (!sample.SpeechTimeData.empty()) {
      speech.WriteString(sample.SpeechText);
      for (const TSpeechTimeDataItem& item : sample.SpeechTimeData) {
        speech.WriteInteger(item.Position);
        speech.WriteString(item.Text);
      }
    }
    if (!sample.MarkerPositions.empty()) {
      resynthesis.WriteInteger(sample.FFTSizeIndex);
      resynthesis.WriteInteger(sample.PartsIndex);
      for (std::int32_t marker : sample.MarkerPositions) resynthesis.WriteInteger(marker);
    }
    // The sum of the chunks written below: 12 bytes of RIFF header, 8+16 for format, 8+4 per frame
    // for data, 8+36+24 per loop record for smpl, 8+19 for the list, 8+16 for xtra, and the
    // optional spda and rspd chunks.
    const std::int64_t fileSize = 12 + (8 + 16) + (8 + 4 * length) + (8 + 36 + 24 * std::int64_t(records)) + (8 + 19) +
                                  (8 + 16) + (speech.GetSize() ? 8 + speech.GetSize() : 0) +
                                  (resynthesis.GetSize() ? 8 + resynthesis.GetSize() : 0);
    // The RIFF size field is a u32 holding the file size minus 8.
    if (fileSize - 8 > std::int64_t(UINT32_MAX)) return false;

    // Writing starts from an empty stream; the RIFF header is rewritten at offset 0 once the total
    // is known.
    stream.Clear();
    stream.SetPosition(0);
    TRiffWriter w{stream};
    std::uint8_t wave[kFloatWaveHeaderBytes];
    FloatWaveHeader(wave, 1, std::uint32_t(sample.SampleRate), std::uint32_t(4 * length));
    w.Bytes(wave, sizeof wave);
    w.Bytes(sample.Data, 4 * length);

    w.Id("smpl");
    w.U32(std::uint32_t(36 + 24 * records));
    // Sample period from the rate: 44100 gives 22675 and 48000 gives 20833. Rates of 256 or below
    // use 22675.
    const std::uint32_t period = sample.SampleRate > 256 ? 1000000000u / std::uint32_t(sample.SampleRate) : 22675u;
    // The eighth word is the loop record count, matching the size written above.
    const std::uint32_t header[9] = {0, 0, period, 60, 0, 0, 0, records, 0};
    w.Bytes(header, sizeof header);
    auto record = [&](std::int32_t mode, std::int32_t start, std::int32_t end) {
      const std::uint32_t r[6] = {0, LoopModeToSmplType(mode), std::uint32_t(start), std::uint32_t(end), 0, 0};
      w.Bytes(r, sizeof r);
    };
    if (sustain) {
      record(sample.SustainLoopMode, sample.SustainLoopStart, sample.SustainLoopEnd);
      if (loop)
        record(sample.LoopMode, sample.LoopStart, sample.LoopEnd);
      else
        record(0, 0, 0);
    } else if (loop) {
      record(sample.LoopMode, sample.LoopStart, sample.LoopEnd);
    }

    w.Id("list");
    // 19 = 4 bytes for "INFO" + 8 for the ISFT subchunk header + 7 bytes of text.
    w.U32(19);
    w.Id("INFO");
    w.Id("ISFT");
    w.U32(7);
    w.Bytes("Quemlix", 7);

    // Loop modes map to bits: any loop sets 0x02, ping-pong (2) adds 0x04 and backward (3) adds
    // 0x80. The sustain loop uses 0x08, 0x10 and 0x100 in the same way.
    std::uint32_t flags = 0;
    if (sample.LoopMode != 0) flags |= 0x02;
    if (sample.LoopMode == 2) flags |= 0x04;
    if (sample.SustainLoopMode != 0) flags |= 0x08;
    if (sample.SustainLoopMode == 2) flags |= 0x10;
    if (sample.LoopMode == 3) flags |= 0x80;
    if (sample.SustainLoopMode == 3) flags |= 0x100;
    w.Id("xtra");
    w.U32(16);
    w.U32(flags);
    w.U16(128);
    w.U16(255);
    w.U16(255);
    w.U16(0);
    w.U32(0);

    // These chunks are written only when non-empty, which is how fileSize counted them.
    if (speech.GetSize()) {
      w.Id("spda");
      w.U32(std::uint32_t(speech.GetSize()));
      w.Bytes(speech.Memory(), speech.GetSize());
    }
    if (resynthesis.GetSize()) {
      w.Id("rspd");
      w.U32(std::uint32_t(resynthesis.GetSize()));
      w.Bytes(resynthesis.Memory(), resynthesis.GetSize());
    }
    // w.ok holds false once any write has fallen short.
    if (!w.ok) return false;

    // The first 12 bytes are overwritten with the final RIFF header, and the position is then
    // restored to the end.
    const std::int64_t total = stream.GetSize();
    if (stream.SetPosition(0) != 0) return false;
    w.Id("RIFF");
    w.U32(std::uint32_t(total - 8));
    w.Id("WAVE");
    stream.SetPosition(total);
    return w.ok;
  } catch (...) {
    return false;
  }
}

}  // namespace morvandelisk
