/*
 * Converts between the integers that module files store for sample frames and interleaved float
 * stereo frames, in both directions. Each channel is stored as one run of all its frames, so
 * decoders walk the channels one after another and write through StoreFrameValue, which puts a
 * mono value on both sides. Encoders go the other way: they take each frame's channel value (the
 * mean of both sides for mono), quantize it, add the unsigned offset and append the bytes. Delta
 * and IMA ADPCM keep a running state that restarts at each channel's start, so the encoder and the
 * decoder must walk the channels in the same order.
 */
#include "engine/SampleEncodings.h"

#include <algorithm>
#include <cmath>

namespace morvandelisk {

namespace {

// Byte i of a block that may be shorter than the encoding needs.
inline std::uint8_t ByteAt(const std::uint8_t* bytes, std::size_t available, std::uint64_t i) {
  // Missing bytes read as 0 where a value is needed anyway (the DPCM4 table, the ADPCM predictor);
  // the callers decide separately whether a frame is silence.
  return i < available ? bytes[i] : 0;
}

// A frame whose stored bytes are cut off is silence, whatever value the
// encoding would give a zero byte: 0x00 is full negative scale in unsigned
// data, and a run of missing delta or ADPCM codes would drift or hold a DC
// step, which clicks every time the sample plays.
inline void StoreFrameValue(float* frames, std::uint64_t i, int channel, int channels, float v) {
  if (channels == 2) {
    frames[2 * i + channel] = v;
  } else {
    frames[2 * i] = frames[2 * i + 1] = v;
  }
}

inline float Value8(std::uint8_t stored, std::uint8_t offset) {
  // The offset is added in 8 bits before the signed reinterpretation: with offset 0x80, a stored
  // 0x00 gives -128, which is -1.0, and 0xFF gives 127/128.
  return float(std::int8_t(std::uint8_t(stored + offset))) / 128.0f;
}

inline float Value16(std::uint16_t stored, std::uint16_t offset) {
  // Same as Value8 at 16 bits: with offset 0x8000, a stored 0xFFFF gives 0x7FFF, which is
  // 32767/32768.
  return float(std::int16_t(std::uint16_t(stored + offset))) / 32768.0f;
}

// The value a channel stores for frame i: the frame's side, or the mean of
// both sides for a mono layout.
inline double ChannelValue(const float* frames, std::uint32_t i, int channel, bool stereo) {
  if (stereo) return frames[2 * std::size_t(i) + channel];
  return (double(frames[2 * std::size_t(i)]) + double(frames[2 * std::size_t(i) + 1])) * 0.5;
}

// NaN is tested first because comparisons with it are false. For example, x = 1.0 at scale 128
// gives 128, which is clamped to 127; a product of 2.5 rounds to 2.
inline std::int32_t Quantize(double x, double scale, std::int32_t lo, std::int32_t hi) {
  if (std::isnan(x)) return 0;
  const double v = std::nearbyint(x * scale);  // round to nearest, ties to even
  if (v < lo) return lo;
  if (v > hi) return hi;
  return std::int32_t(v);
}

}  // namespace

std::int32_t QuantizeSample8(double x) { return Quantize(x, 128.0, -128, 127); }
std::int32_t QuantizeSample16(double x) { return Quantize(x, 32768.0, -32768, 32767); }

std::int32_t DecodeImaAdpcmNibble(TImaAdpcmState& state, std::uint8_t code) {
  code &= 15;
  // Clamping here keeps the table read in range even for a state whose StepIndex lies outside 0 to
  // 88.
  const std::int32_t index = std::clamp(state.StepIndex, 0, 88);
  // The delta is step * (magnitude + 0.5) / 4. With step 7 and code 3, the factor is 7 and the
  // delta is 49 / 8 = 6; code 11 gives -6.
  const std::int32_t factor = (code & 8) ? -(2 * (code & 7) + 1) : 2 * (code & 7) + 1;
  const std::int32_t delta = kImaStepTable[index] * factor / 8;  // truncates toward zero
  state.Predictor = std::clamp(state.Predictor + delta, -32768, 32767);
  state.StepIndex = std::clamp(index + kImaIndexTable[code], 0, 88);
  return state.Predictor;
}

std::uint8_t EncodeImaAdpcmSample(TImaAdpcmState& state, std::int16_t sample) {
  const std::int32_t diff = std::int32_t(sample) - state.Predictor;
  const std::int32_t index = std::clamp(state.StepIndex, 0, 88);
  // The magnitude is roughly the difference in quarter steps. With diff -20 and step 7, 80 / 7 =
  // 11 is capped at 7, and the sign makes the code 15.
  std::int32_t code = (std::abs(diff) * 4) / kImaStepTable[index];
  if (code > 7) code = 7;
  if (diff < 0) code |= 8;
  // The state steps exactly as the decoder will, so the predictor follows the reconstructed signal
  // and the rounding error does not build up.
  DecodeImaAdpcmNibble(state, std::uint8_t(code));
  return std::uint8_t(code);
}

std::uint64_t PcmStoredSize(const TSampleLayout& layout) {
  return std::uint64_t(layout.Length) * SampleChannels(layout) * (layout.SixteenBit ? 2 : 1);
}

void DecodePcmData(const std::uint8_t* bytes, std::size_t available, const TSampleLayout& layout, bool unsignedFormat,
                   bool delta, float* frames) {
  // A null pointer is read as no data, so every frame becomes silence and nothing is dereferenced.
  if (!bytes) available = 0;
  const int channels = SampleChannels(layout);
  const std::uint64_t length = layout.Length;
  for (int c = 0; c < channels; ++c) {
    // The running sum restarts for each channel and wraps: modulo 65536 for 16-bit data, modulo
    // 256 for 8-bit data.
    std::uint16_t accumulator = 0;
    if (layout.SixteenBit) {
      const std::uint16_t offset = unsignedFormat ? 0x8000 : 0;
      const std::uint64_t base = std::uint64_t(c) * length * 2;
      for (std::uint64_t i = 0; i < length; ++i) {
        // The test is on the word's high byte, so a word whose second byte is missing is silence.
        if (base + 2 * i + 1 >= available) {
          StoreFrameValue(frames, i, c, channels, 0.0f);
          continue;
        }
        std::uint16_t w = std::uint16_t(bytes[base + 2 * i] | (bytes[base + 2 * i + 1] << 8));
        if (delta) w = accumulator = std::uint16_t(accumulator + w);
        StoreFrameValue(frames, i, c, channels, Value16(w, offset));
      }
    } else {
      const std::uint8_t offset = unsignedFormat ? 0x80 : 0;
      const std::uint64_t base = std::uint64_t(c) * length;
      for (std::uint64_t i = 0; i < length; ++i) {
        if (base + i >= available) {
          StoreFrameValue(frames, i, c, channels, 0.0f);
          continue;
        }
        std::uint8_t b = bytes[base + i];
        // The 8-bit sum is truncated at each step, so it wraps like the 16-bit one.
        if (delta) b = std::uint8_t(accumulator = std::uint8_t(accumulator + b));
        StoreFrameValue(frames, i, c, channels, Value8(b, offset));
      }
    }
  }
}

// The 16-byte table plus one byte for every two frames: length 5 needs 16 + 3 = 19 bytes.
std::uint64_t Dpcm4StoredSize(std::uint32_t length) { return kDpcm4TableSize + (std::uint64_t(length) + 1) / 2; }

// Length 5 gives 3 bytes, so 6 frames; the caller sizes the buffer for this count, not for Length.
std::uint64_t Dpcm4FrameCount(std::uint32_t length) { return ((std::uint64_t(length) + 1) / 2) * 2; }

void DecodeDpcm4Data(const std::uint8_t* bytes, std::size_t available, std::uint32_t length, float* frames) {
  if (!bytes) available = 0;
  std::int8_t table[kDpcm4TableSize];
  for (std::size_t i = 0; i < kDpcm4TableSize; ++i) table[i] = std::int8_t(ByteAt(bytes, available, i));
  std::uint8_t accumulator = 0;
  const std::uint64_t count = (std::uint64_t(length) + 1) / 2;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Once a byte lies past `available`, every later byte does too, so all the remaining frames
    // are silence.
    const bool backed = kDpcm4TableSize + i < available;
    const std::uint8_t b = backed ? bytes[kDpcm4TableSize + i] : 0;
    for (int half = 0; half < 2; ++half) {
      const std::uint8_t nibble = half ? (b >> 4) : (b & 15);
      accumulator = std::uint8_t(accumulator + std::uint8_t(table[nibble]));
      const float v = backed ? float(std::int8_t(accumulator)) / 128.0f : 0.0f;
      const std::uint64_t frame = 2 * i + half;
      frames[2 * frame] = frames[2 * frame + 1] = v;
    }
  }
}

std::uint64_t ImaAdpcmStoredSize(const TSampleLayout& layout) {
  // Two predictor bytes plus the code bytes for each channel: stereo with length 5 needs (3 + 2) *
  // 2 = 10 bytes.
  return ((std::uint64_t(layout.Length) + 1) / 2 + 2) * SampleChannels(layout);
}

void DecodeImaAdpcmData(const std::uint8_t* bytes, std::size_t available, const TSampleLayout& layout, float* frames) {
  if (!bytes) available = 0;
  const int channels = SampleChannels(layout);
  const std::uint64_t length = layout.Length;
  const std::uint64_t channelBytes = (length + 1) / 2 + 2;
  for (int c = 0; c < channels; ++c) {
    const std::uint64_t base = std::uint64_t(c) * channelBytes;
    TImaAdpcmState state;
    state.Predictor =
        std::int16_t(std::uint16_t(ByteAt(bytes, available, base) | (ByteAt(bytes, available, base + 1) << 8)));
    // Only the predictor is stored; each channel's step index always starts at 0.
    state.StepIndex = 0;
    // A channel whose predictor is cut off is silence from start to end.
    const bool predictorBacked = base + 1 < available;
    for (std::uint64_t i = 0; i < length; ++i) {
      const std::uint64_t at = base + 2 + i / 2;
      if (!predictorBacked || at >= available) {
        StoreFrameValue(frames, i, c, channels, 0.0f);
        continue;
      }
      const std::uint8_t b = bytes[at];
      // Even frames take the low nibble and odd frames the high one, the same as the encoder's
      // packing.
      const std::uint8_t nibble = (i & 1) ? (b >> 4) : (b & 15);
      StoreFrameValue(frames, i, c, channels, float(DecodeImaAdpcmNibble(state, nibble)) / 32768.0f);
    }
  }
}

void EncodePcmData(const float* frames, const TSampleLayout& layout, bool delta, std::vector<std::uint8_t>& out) {
  const int channels = SampleChannels(layout);
  out.reserve(out.size() + PcmStoredSize(layout));
  for (int c = 0; c < channels; ++c) {
    // Deltas are taken between the offset (unsigned) values, modulo the word size, so adding them
    // back in DecodePcmData with unsignedFormat restores the values.
    std::uint16_t previous = 0;
    for (std::uint32_t i = 0; i < layout.Length; ++i) {
      const double x = ChannelValue(frames, i, c, layout.Stereo);
      if (layout.SixteenBit) {
        // Adding 32768 applies the unsigned offset: -32768 stores as 0 and 32767 stores as 65535.
        const std::uint16_t u = std::uint16_t(QuantizeSample16(x) + 32768);
        const std::uint16_t w = delta ? std::uint16_t(u - previous) : u;
        previous = u;
        out.push_back(std::uint8_t(w));
        out.push_back(std::uint8_t(w >> 8));
      } else {
        const std::uint8_t u = std::uint8_t(QuantizeSample8(x) + 128);
        out.push_back(delta ? std::uint8_t(u - previous) : u);
        previous = u;
      }
    }
  }
}

void EncodeImaAdpcmData(const float* frames, const TSampleLayout& layout, std::vector<std::uint8_t>& out) {
  const int channels = SampleChannels(layout);
  out.reserve(out.size() + ImaAdpcmStoredSize(layout));
  for (int c = 0; c < channels; ++c) {
    out.push_back(0);  // the initial predictor is always written as 0
    out.push_back(0);
    // The default state (predictor 0, index 0) matches what the decoder sets from the two zero
    // bytes, so encoder and decoder step together.
    TImaAdpcmState state;
    std::uint8_t pending = 0;
    for (std::uint32_t i = 0; i < layout.Length; ++i) {
      const std::int16_t v = std::int16_t(QuantizeSample16(ChannelValue(frames, i, c, layout.Stereo)));
      const std::uint8_t code = EncodeImaAdpcmSample(state, v);
      if ((i & 1) == 0) {
        pending = code;
      } else {
        out.push_back(std::uint8_t(pending | (code << 4)));
      }
    }
    // With an odd length the last frame's code is still pending; it goes out as a final byte whose
    // high nibble is 0.
    if (layout.Length & 1) out.push_back(pending);
  }
}

}  // namespace morvandelisk
