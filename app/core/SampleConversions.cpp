/*
 * Turns the current sample instrument's interleaved float frames into what a chosen stored
 * encoding gives back, or into the output of the resynthesis dialogs, then calls PrepareSample on
 * it. The two commands check the song and the instrument, stop playback and ask the user, and only
 * then change the instrument under the engine lock. The Run wrappers turn a std::bad_alloc from a
 * command into an error box and a refresh. The WRS Apply functions allocate their extra data and
 * frames before they change the instrument.
 */
#include "app/core/SampleConversions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "engine/CodeMemory.h"
#include "engine/ModuleFormat.h"
#include "engine/SampleEncodings.h"
#include "engine/SamplePreparation.h"
#include "app/resynthesis/logic/WrsDialogLogic.h"

namespace morvandelisk {

namespace {

// Only a sample-type instrument with data qualifies; the commands call this again under the lock
// and use that result.
TSongInstrument* ConvertibleInstrument(TFormMainState& state) {
  TSongInstrument* instrument = SongInstrument(state.Song.get(), state.CurrentInstrument);
  if (!instrument || instrument->Type != kInstrumentSample || !instrument->SampleData) return nullptr;
  return instrument;
}

// Rounds x to the integer step of the target depth, then scales it back to float range, dividing
// by 32768 for 16 bits or 128 for 8 bits.
float Step(double x, bool sixteenBit) {
  return sixteenBit ? float(QuantizeSample16(x) / 32768.0) : float(QuantizeSample8(x) / 128.0);
}

std::uint8_t* NewExtraData(const std::vector<std::uint8_t>& bytes) {
  // At least one byte is requested, so an empty stream still yields a non-null pointer and a null
  // return always means failure.
  auto* data = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(bytes.size(), 1)));
  if (!data) throw std::bad_alloc();
  std::memcpy(data, bytes.data(), bytes.size());
  return data;
}

// Frees the old block and takes ownership of data; the size is stored as int32.
void ReplaceExtraData(TSongInstrument& instrument, std::uint8_t* data, std::size_t size) {
  std::free(instrument.ExtraData);
  instrument.ExtraData = data;
  instrument.ExtraDataSize = std::int32_t(size);
}

std::uint32_t Scaled(std::uint32_t value, float factor) {
  const double v = std::nearbyint(double(value) * double(factor));
  return v <= 0 ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : std::uint32_t(v);
}

}  // namespace

// --- data changes ------------------------------------------------------------

void QuantizeSampleFrames(float* frames, std::uint32_t length, bool sixteenBit) {
  // Each frame holds two floats (left, right), so 2 × length values; size_t keeps the count from
  // wrapping for lengths near 2^32.
  for (std::size_t i = 0; i < 2 * std::size_t(length); ++i) frames[i] = Step(frames[i], sixteenBit);
}

void ImaAdpcmRoundTrip(TSongInstrument& instrument) {
  // Through the writer's own encoding and the reader's decoding: the data
  // is then exactly what the saved song plays (the stored first predictor
  // is 0, so the first frame need not equal its 16-bit step).
  const TSampleLayout layout{instrument.Length, (instrument.Flags & kInstrumentFlagStereo) != 0, true};
  std::vector<std::uint8_t> bytes;
  EncodeImaAdpcmData(instrument.SampleData, layout, bytes);
  // The decode writes straight back over SampleData, so nothing changes unless the encode has
  // succeeded.
  DecodeImaAdpcmData(bytes.data(), bytes.size(), layout, instrument.SampleData);
}

void ApplySampleFormatConversion(TSongEngine* song, TSongInstrument& instrument, TSampleFormatConversion conversion) {
  // Read before any case changes the flags; Mono quantizes the mean at the instrument's current
  // depth.
  const bool sixteen = (instrument.Flags & kInstrumentFlag16Bit) != 0;
  auto setBits = [&](std::uint8_t pack, bool sixteenBit) {
    instrument.Pack = pack;
    instrument.Flags =
        std::uint8_t(sixteenBit ? instrument.Flags | kInstrumentFlag16Bit : instrument.Flags & ~kInstrumentFlag16Bit);
  };
  switch (conversion) {
    case TSampleFormatConversion::PCM8Bit:
    case TSampleFormatConversion::DPCM8Bit:
      // The data is quantized first, so that it holds what the stored 8-bit form plays back.
      QuantizeSampleFrames(instrument.SampleData, instrument.Length, false);
      setBits(conversion == TSampleFormatConversion::PCM8Bit ? kPackRaw : kPackDelta, false);
      break;
    case TSampleFormatConversion::PCM16Bit:
    case TSampleFormatConversion::DPCM16Bit:
      QuantizeSampleFrames(instrument.SampleData, instrument.Length, true);
      setBits(conversion == TSampleFormatConversion::PCM16Bit ? kPackRaw : kPackDelta, true);
      break;
    case TSampleFormatConversion::IMAADPCM:
      ImaAdpcmRoundTrip(instrument);  // before the flags: a failed allocation changes nothing
      setBits(kPackImaAdpcm, true);
      break;
    case TSampleFormatConversion::Mono:
      instrument.Flags = std::uint8_t(instrument.Flags & ~kInstrumentFlagStereo);
      // Each frame's two values are averaged in long double and quantized, and both channels get
      // the same value: 0.25 and 0.75 become one step near 0.5.
      for (std::size_t i = 0; i < instrument.Length; ++i) {
        float* frame = instrument.SampleData + 2 * i;
        const float m = float(((long double)frame[0] + (long double)frame[1]) * 0.5L);
        frame[0] = frame[1] = Step(m, sixteen);
      }
      break;
    // Only Pack and the flag change; the frames keep the values they hold.
    case TSampleFormatConversion::Stereo:
      instrument.Pack = kPackRaw;
      instrument.Flags = std::uint8_t(instrument.Flags | kInstrumentFlagStereo);
      break;
  }
  // Every case ends here, so the engine sees the new data, Pack and Flags together.
  PrepareSample(song, &instrument);
}

std::vector<std::uint8_t> BuildWRSExtraData(const std::vector<std::uint8_t>& left,
                                            const std::vector<std::uint8_t>* right) {
  std::vector<std::uint8_t> b;
  // Each stream gets a little-endian 4-byte length before its bytes: a size of 258 is written as
  // 02 01 00 00.
  auto append = [&b](const std::vector<std::uint8_t>& stream) {
    const std::uint32_t size = std::uint32_t(stream.size());
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(size >> (8 * i)));
    b.insert(b.end(), stream.begin(), stream.end());
  };
  append(left);
  if (right) append(*right);
  return b;
}

void ApplyWRSStereo(TSongEngine* song, TSongInstrument& instrument, const TSample& left, const TSample& right,
                    const std::vector<std::uint8_t>& leftStream, const std::vector<std::uint8_t>& rightStream) {
  // The extra data is copied into a fresh block before anything else, so a failed allocation
  // throws with the instrument untouched.
  const std::vector<std::uint8_t> extra = BuildWRSExtraData(leftStream, &rightStream);
  ReplaceExtraData(instrument, NewExtraData(extra), extra.size());
  // Length stays as it was; frames beyond either result's length get 0 in that channel.
  for (std::uint32_t i = 0; i < instrument.Length; ++i) {
    instrument.SampleData[2 * std::size_t(i)] = i < std::uint32_t(left.Length) ? left.Data[i] : 0.0f;
    instrument.SampleData[2 * std::size_t(i) + 1] = i < std::uint32_t(right.Length) ? right.Data[i] : 0.0f;
  }
  instrument.Pack = kPackResynthesis;
  instrument.Flags = std::uint8_t(instrument.Flags | kInstrumentFlag16Bit);
  PrepareSample(song, &instrument);
}

void ApplyWRSMono(TSongEngine* song, TSongInstrument& instrument, const TSample& source, const TSample& result,
                  float timeScale, const std::vector<std::uint8_t>& stream) {
  // Every block is allocated before anything changes.
  const std::vector<std::uint8_t> extra = BuildWRSExtraData(stream, nullptr);
  // The block is owned here, so it is freed if the frame allocation below throws; it passes to the
  // instrument only at ReplaceExtraData.
  std::unique_ptr<std::uint8_t, decltype(&std::free)> extraData(NewExtraData(extra), &std::free);
  // A negative source length counts as 0; a source of 1000 frames with factor 1.5 gives n = 1500.
  const std::uint32_t n = Scaled(std::uint32_t(std::max(source.Length, 0)), timeScale);
  if (n != instrument.Length) {
    // At least one frame is allocated even when n is 0, and the old frames are freed only once the
    // new block exists.
    float* data = AllocateSampleFrames(std::max<std::size_t>(n, 1));
    if (!data) throw std::bad_alloc();
    FreeInstrumentSampleData(song, &instrument);
    instrument.SampleData = data;
    instrument.Length = n;
  }
  ReplaceExtraData(instrument, extraData.release(), extra.size());
  // The loop flag follows the source's loop mode, while the crossfade start is scaled from the
  // instrument's own value and the loop points from the source's.
  instrument.Flags = std::uint8_t(source.LoopMode != kLoopNone ? instrument.Flags | kInstrumentFlagLoop
                                                               : instrument.Flags & ~kInstrumentFlagLoop);
  instrument.CrossfadeStart = Scaled(instrument.CrossfadeStart, timeScale);
  instrument.LoopStart = Scaled(std::uint32_t(std::max(source.LoopStart, 0)), timeScale);
  instrument.LoopEnd = Scaled(std::uint32_t(std::max(source.LoopEnd, 0)), timeScale);
  // The result is as long as the analysed (unrolled) signal times the
  // factor; should it be shorter, the frames it lacks stay silent.
  for (std::uint32_t i = 0; i < instrument.Length; ++i) {
    const float v = i < std::uint32_t(std::max(result.Length, 0)) ? result.Data[i] : 0.0f;
    // The mono result goes into both channels.
    instrument.SampleData[2 * std::size_t(i)] = instrument.SampleData[2 * std::size_t(i) + 1] = v;
  }
  // Pack and the 16-bit flag are set just before PrepareSample reads them.
  instrument.Pack = kPackResynthesis;
  instrument.Flags = std::uint8_t(instrument.Flags | kInstrumentFlag16Bit);
  PrepareSample(song, &instrument);
}

// --- commands ------------------------------------------------------------------

namespace {
constexpr const char kNoMemoryToConvert[] = "There is not enough memory to convert this sample.";
}  // namespace

bool RunSampleFormatConversion(TFormMainState& state, TDialogs& dialogs, const TSampleConversionHost& host,
                               TSampleFormatConversion conversion) {
  // Only std::bad_alloc is caught; the refresh repaints the controls after the error box.
  try {
    return SampleFormatConversionCommand(state, dialogs, host, conversion);
  } catch (const std::bad_alloc&) {
    dialogs.Error(kNoMemoryToConvert);
    if (host.Refresh) host.Refresh();
    return false;
  }
}

bool RunWRSConversion(TFormMainState& state, TDialogs& dialogs, const TSampleConversionHost& host,
                      const TWRSDialogs& wrs) {
  try {
    return WRSConversionCommand(state, dialogs, host, wrs);
  } catch (const std::bad_alloc&) {
    dialogs.Error(kNoMemoryToConvert);
    if (host.Refresh) host.Refresh();
    return false;
  }
}

bool SampleFormatConversionCommand(TFormMainState& state, TDialogs& dialogs, const TSampleConversionHost& host,
                                   TSampleFormatConversion conversion) {
  // An encoding only the own format stores does nothing in another song.
  if (ConversionNeedsOwnFormat(conversion) && !state.Song->OwnFormat) return false;
  const bool channels = conversion == TSampleFormatConversion::Mono || conversion == TSampleFormatConversion::Stereo;
  if (channels) {
    const TSongInstrument* any = SongInstrument(state.Song.get(), state.CurrentInstrument);
    // Mono and Stereo need raw PCM; playback stops before the error box.
    if (any && any->Pack != kPackRaw) {
      if (host.Stop) host.Stop();
      dialogs.Error(kConvertToPCMFirstMessage);
      return false;
    }
  }
  if (!ConvertibleInstrument(state)) return false;
  // The question is asked with playback stopped and without the lock.
  if (host.Stop) host.Stop();
  if (!dialogs.Ask(kConvertSampleQuestion, TDefaultAnswer::No)) return false;
  {
    std::lock_guard lock(state.EngineLock);
    // Fetched again under the lock, so the conversion works on the instrument as it is then.
    TSongInstrument* instrument = ConvertibleInstrument(state);
    if (!instrument) return false;
    ApplySampleFormatConversion(state.Song.get(), *instrument, conversion);
    state.Song->Modified = kTrue;
  }
  // The repaint runs after the lock is released.
  if (host.Refresh) host.Refresh();
  return true;
}

namespace {

// Step 1 of the hand-over: the dialog's source is one channel (or the mean)
// of the instrument with its length, loop and rate.
void PrepareWRSSource(TWRSDialogLogic& dialog, const TSongInstrument& instrument, int channel) {
  // Both dialog samples are cleared before the source is filled.
  ClearSample(dialog.SourceSample);
  ClearSample(dialog.ResultSample);
  TSample& s = dialog.SourceSample;
  s.LoopMode = (instrument.Flags & kInstrumentFlagLoop) ? kLoopForward : kLoopNone;
  // The instrument's uint32 values are clamped to the int32 range of TSample.
  s.LoopStart = std::int32_t(std::min<std::uint32_t>(instrument.LoopStart, 0x7FFFFFFF));
  s.LoopEnd = std::int32_t(std::min<std::uint32_t>(instrument.LoopEnd, 0x7FFFFFFF));
  s.SampleRate = std::int32_t(std::min<std::uint32_t>(instrument.C4Speed, 0x7FFFFFFF));
  const std::uint32_t length = instrument.Length;
  // At least one float is allocated, so a zero-length sample still yields a non-null pointer;
  // failure throws.
  s.Data = static_cast<float*>(std::malloc(std::max<std::size_t>(length, 1) * sizeof(float)));
  if (!s.Data) throw std::bad_alloc();
  s.Length = std::int32_t(length);
  for (std::uint32_t i = 0; i < length; ++i) {
    const float* frame = instrument.SampleData + 2 * std::size_t(i);
    // Channel 0 or 1 takes that channel, and 2 takes the mean: 0.2 and 0.4 give about 0.3.
    s.Data[i] = channel < 2 ? frame[channel] : float(((long double)frame[0] + (long double)frame[1]) * 0.5L);
  }
}

void ResetForShow(TWRSDialogLogic& dialog) {
  // Accepted 0 makes a dialog closed without accepting count as refused; the time scale starts at
  // 1 (100 in the settings).
  dialog.Accepted = 0;
  dialog.ResultTimeScale = 1.0f;
  dialog.Settings.Sinusoidal.TimeScale = 100;
  dialog.WRSStream.clear();
}

}  // namespace

bool WRSConversionCommand(TFormMainState& state, TDialogs& dialogs, const TSampleConversionHost& host,
                          const TWRSDialogs& wrs) {
  if (!state.Song->OwnFormat) return false;
  if (!ConvertibleInstrument(state) || !wrs.Left || !wrs.ShowModal) return false;
  if (host.Stop) host.Stop();
  if (!dialogs.Ask(kConvertSampleQuestion, TDefaultAnswer::No)) return false;
  // Playback is stopped again once the answer is given, before the dialogs read the data.
  if (host.Stop) host.Stop();
  // The dialogs run with playback stopped and without the lock; the song is
  // not changed under them (they are modal).
  TSongInstrument& instrument = *ConvertibleInstrument(state);
  bool changed = false;
  if (instrument.Flags & kInstrumentFlagStereo) {
    // A stereo sample needs both dialog objects.
    if (!wrs.Right) return false;
    TWRSDialogLogic* sides[2] = {wrs.Left, wrs.Right};
    // Both sides are prepared before either is shown; the right dialog is shown only if the left
    // was accepted.
    for (int side = 0; side < 2; ++side) {
      PrepareWRSSource(*sides[side], instrument, side);
      if (wrs.Prepare) wrs.Prepare(*sides[side], side == 0 ? TWRSDialogChannel::Left : TWRSDialogChannel::Right);
    }
    bool accepted = true;
    for (int side = 0; side < 2 && accepted; ++side) {
      TWRSDialogLogic& d = *sides[side];
      ResetForShow(d);
      wrs.ShowModal(d);
      // Stereo keeps Length, so each result must cover the source: with an instrument of 1000
      // frames, a result of 900 is refused.
      accepted = d.Accepted != 0 && d.SourceSample.Length >= std::int64_t(instrument.Length) &&
                 d.ResultSample.Length > 0 && d.ResultSample.Length >= d.SourceSample.Length && !d.WRSStream.empty();
    }
    if (accepted) {
      std::lock_guard lock(state.EngineLock);
      ApplyWRSStereo(state.Song.get(), instrument, wrs.Left->ResultSample, wrs.Right->ResultSample, wrs.Left->WRSStream,
                     wrs.Right->WRSStream);
      state.Song->Modified = kTrue;
      changed = true;
    }
  } else {
    TWRSDialogLogic& d = *wrs.Left;
    PrepareWRSSource(d, instrument, 2);
    if (wrs.Prepare) wrs.Prepare(d, TWRSDialogChannel::Mono);
    ResetForShow(d);
    wrs.ShowModal(d);
    // Mono resizes and pads the frames, so only non-empty source, result and stream are needed.
    if (d.Accepted != 0 && d.SourceSample.Length > 0 && d.ResultSample.Length > 0 && !d.WRSStream.empty()) {
      std::lock_guard lock(state.EngineLock);
      ApplyWRSMono(state.Song.get(), instrument, d.SourceSample, d.ResultSample, d.ResultTimeScale, d.WRSStream);
      state.Song->Modified = kTrue;
      changed = true;
    }
  }
  // The refresh runs after the dialogs, whether or not the instrument changed.
  if (host.Refresh) host.Refresh();
  return changed;
}

}  // namespace morvandelisk
