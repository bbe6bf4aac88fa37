#include "engine/ChannelRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <xmmintrin.h>

#include "engine/CodeModules.h"
#include "engine/Processor.h"
#include "engine/SamplePreparation.h"
#include "engine/SincTable.h"
#include "engine/VectorKernels.h"

namespace morvandelisk {

namespace {

constexpr std::int64_t kOne32 = std::int64_t{1} << 32;
constexpr std::int64_t kFractionMask = kOne32 - 1;

// Adding and removing 1e-18 rounds a decayed value to a multiple of 2^-83,
// but on that grid a decay of 0.992 per frame stalls at about 6e-24 (the
// product rounds back to the same value) and the residue would never end.
// Values below 1e-18 (-360 dB) therefore become exact zeros, so a silent
// channel really is silent and its residue path stops. So do an infinity
// and a NaN, which a code voice may have ended on: decayed, they would stay
// in the channel for the rest of the song.
inline float DecayAndFlush(float value, float decay) {
  const float decayed = (value * decay + 1e-18f) - 1e-18f;
  const float magnitude = std::fabs(decayed);
  return magnitude >= 1e-18f && magnitude <= std::numeric_limits<float>::max() ? decayed : 0.0f;
}

inline bool IsSampleType(std::uint8_t type) { return type == kInstrumentSample || type == kInstrumentCodeSample; }

struct TSampleBases {
  const float* Left = nullptr;  // prepared copies at sample frame 0
  const float* Right = nullptr;
};

// Linear interpolation at a step of exactly one source frame: the weights are
// the same for every frame.
void RenderLinear(const TSampleBases& bases, std::int64_t& position, float* voice, std::int32_t n) {
  const float f = float(position & kFractionMask) * (1.0f / float(kOne32));
  const float g = 1.0f - f;
  std::int64_t i = position >> 32;
  for (std::int32_t k = 0; k < n; ++k, ++i) {
    voice[2 * k] = g * bases.Left[i] + f * bases.Left[i + 1];
    voice[2 * k + 1] = g * bases.Right[i] + f * bases.Right[i + 1];
  }
  position += std::int64_t{n} * kOne32;
}

// 128-tap windowed sinc, through the selected path's own frame loop (see
// SincFramesLoop.inc for where the kernel's centre lies).
void RenderSinc(const TSampleBases& bases, bool stereo, int set, std::int64_t& position, std::int64_t step,
                float* voice, std::int32_t n) {
  Kernels().SincFrames(bases.Left, bases.Right, stereo, SincKernel(set, 0), position, step, voice, n);
  position += std::int64_t{n} * step;
}

// A voice whose gain is exactly 0 from start to end of the piece: its frames
// would all be multiplied by 0, so the dot products are not worth doing.
inline bool SilentForPiece(const TPlaybackChannel* channel) {
  const bool silentNow = channel->Gain[0] == 0.0f && channel->Gain[1] == 0.0f;
  const bool staysSilent =
      channel->GainFramesLeft == 0 || (channel->GainTarget[0] == 0.0f && channel->GainTarget[1] == 0.0f &&
                                       channel->GainStep[0] == 0.0f && channel->GainStep[1] == 0.0f);
  return silentNow && staysSilent;
}

// Multiplies frames by a per-side gain that ramps towards its target; at the
// end of the ramp the gain lands on the target exactly.
void ApplyVoiceGain(TPlaybackChannel* channel, float* frames, std::int32_t n) {
  if (channel->GainFramesLeft == 0 && channel->Gain[0] == 1.0f && channel->Gain[1] == 1.0f) return;
  float g0 = channel->Gain[0], g1 = channel->Gain[1];
  std::int32_t left = channel->GainFramesLeft;
  for (std::int32_t k = 0; k < n; ++k) {
    frames[2 * k] *= g0;
    frames[2 * k + 1] *= g1;
    if (left > 0) {
      g0 += channel->GainStep[0];
      g1 += channel->GainStep[1];
      --left;
    }
  }
  channel->GainFramesLeft = left;
  if (left == 0) {
    channel->Gain[0] = channel->GainTarget[0];
    channel->Gain[1] = channel->GainTarget[1];
  } else {
    channel->Gain[0] = g0;
    channel->Gain[1] = g1;
  }
}

// silentOutput: the chunk's output is all +0, which a steady gain that is not
// negative leaves as it is (a ramp may pass below zero by rounding and turn
// them into -0, so it still runs).
void ApplyChannelGain(TPlaybackChannel* channel, std::int32_t frames, bool silentOutput) {
  if (channel->ChannelGainFramesLeft == 0 && channel->ChannelGain == 1.0f) return;
  float* out = channel->Output;
  std::int32_t left = channel->ChannelGainFramesLeft;
  if (left == 0) {
    if (!(silentOutput && channel->ChannelGain >= 0.0f)) ScaleFrames(out, channel->ChannelGain, std::uint32_t(frames));
  } else {
    float g = channel->ChannelGain;
    for (std::int32_t k = 0; k < frames; ++k) {
      out[2 * k] *= g;
      out[2 * k + 1] *= g;
      if (left > 0) {
        g += channel->ChannelGainStep;
        --left;
      }
    }
    channel->ChannelGain = g;
  }
  channel->ChannelGainFramesLeft = left;
  if (left == 0) channel->ChannelGain = channel->ChannelGainTarget;
}

// The voice has ended: its last frame decays into the remaining frames and
// joins the residue, so the stop never clicks.
void EndVoice(TSongEngine* song, TPlaybackChannel* channel, float* out, std::int32_t remaining) {
  channel->Active = kFalse;
  float t0 = channel->LastOutput[0], t1 = channel->LastOutput[1];
  if (t0 == 0.0f && t1 == 0.0f) return;
  const float decay = song->DeclickDecay;
  for (std::int32_t k = 0; k < remaining; ++k) {
    t0 = DecayAndFlush(t0, decay);
    t1 = DecayAndFlush(t1, decay);
    out[2 * k] += t0;
    out[2 * k + 1] += t1;
  }
  channel->DeclickResidue[0] += t0;
  channel->DeclickResidue[1] += t1;
  channel->LastOutput[0] = channel->LastOutput[1] = 0.0f;
}

// Frames of this piece for a sample voice, after wrapping a looped position
// into the loop; 0 ends the voice.
std::int32_t SamplePieceLength(const TSongInstrument* instrument, TPlaybackChannel* channel, std::int32_t n) {
  const std::int64_t length = instrument->Length;
  std::int64_t end = length;
  const std::int64_t loopStart = instrument->LoopStart;
  const std::int64_t loopEnd = std::min<std::int64_t>(instrument->LoopEnd, length);
  if ((instrument->Flags & kInstrumentFlagLoop) && loopStart < loopEnd) {
    end = loopEnd;
    std::int64_t frame = channel->Position >> 32;
    if (frame >= loopEnd) {
      // Modulo, not one loop length back: at a high step a short loop can be
      // overshot by more than its length, and the voice must stay in it.
      const std::int64_t loopLength = loopEnd - loopStart;
      frame = loopStart + (frame - loopStart) % loopLength;
      channel->Position = (frame << 32) | (channel->Position & kFractionMask);
      channel->LoopWrapped = kTrue;
    }
  }
  const std::int64_t frame = channel->Position >> 32;
  if (frame < 0 || frame >= length) return 0;
  if (n == 0) return 0;
  // Frames whose position lies before the end (never an overflowing product,
  // whatever the step).
  const std::int64_t beforeEnd = ((end << 32) - channel->Position - 1) / channel->Step32 + 1;
  return std::int32_t(std::min<std::int64_t>(n, beforeEnd));
}

// Frames of a sinc piece to take from the loop-wrap copies: those of a voice
// that has wrapped its loop whose kernel still reaches before the loop start
// (0 when the prepared copies serve the piece). The first pass never comes
// here, so it plays the material before the loop start as it is.
std::int32_t LoopWrapPieceLength(const TSongInstrument* instrument, const TPlaybackChannel* channel, std::int32_t n) {
  if (!channel->LoopWrapped || !(instrument->Flags & kInstrumentFlagLoop)) return 0;
  const std::int64_t loopStart = instrument->LoopStart;
  if (loopStart >= std::min<std::int64_t>(instrument->LoopEnd, instrument->Length)) return 0;
  const std::int64_t inside = loopStart + kSincHalfTaps;  // the first frame whose taps stay in the loop
  const std::int64_t frame = channel->Position >> 32;
  if (frame < loopStart || frame >= inside) return 0;
  const std::int64_t beforeInside = ((inside << 32) - channel->Position - 1) / channel->Step32 + 1;
  return std::int32_t(std::min<std::int64_t>(n, beforeInside));
}

}  // namespace

void RenderChannel(TSongEngine* song, TPlaybackChannel* channel, std::int32_t frames) {
  if (!channel->Enabled || frames <= 0) return;
  frames = std::min(frames, kRenderChunkFrames);  // the record's buffers hold one chunk
  ScopedCodeFPUControl fpu;
  float* out = channel->Output;

  if (channel->DeclickResidue[0] != 0.0f || channel->DeclickResidue[1] != 0.0f) {
    const float decay = song->DeclickDecay;
    float r0 = channel->DeclickResidue[0], r1 = channel->DeclickResidue[1];
    for (std::int32_t k = 0; k < frames; ++k) {
      r0 = DecayAndFlush(r0, decay);
      r1 = DecayAndFlush(r1, decay);
      out[2 * k] = r0;
      out[2 * k + 1] = r1;
    }
    channel->DeclickResidue[0] = r0;
    channel->DeclickResidue[1] = r1;
  } else {
    FillFloats(out, 0.0f, std::uint32_t(frames) * 2);
  }

  TSongInstrument* instrument = channel->Instrument;
  // Exactly silent: no residue (the output holds zeros) and no voice to
  // render, of a sample or of code.
  bool silent = channel->DeclickResidue[0] == 0.0f && channel->DeclickResidue[1] == 0.0f;
  if (channel->Active && instrument != nullptr) {
    silent = false;
    const bool sampleType = IsSampleType(instrument->Type);
    const bool hasData = instrument->SampleData != nullptr && instrument->Length > 0;
    const bool prepared = hasData && instrument->PreparedLeft != nullptr && instrument->PreparedRight != nullptr;
    TSampleBases bases;
    if (prepared) {
      bases.Left = instrument->PreparedLeft + kPreparedGuardFrames;
      bases.Right = instrument->PreparedRight + kPreparedGuardFrames;
    }
    const bool stereo = (instrument->Flags & kInstrumentFlagStereo) != 0;
    std::int32_t done = 0;
    bool codeEnded = false;
    while (done < frames) {
      const std::int32_t remaining = frames - done;
      // A step of 0 ends the voice; so does a negative one, which would walk
      // out of the guard frames.
      std::int32_t n = channel->Step32 <= 0 ? 0 : remaining;
      if (sampleType) n = hasData ? SamplePieceLength(instrument, channel, n) : 0;
      if (n == 0 || (sampleType && !prepared)) {
        EndVoice(song, channel, out + 2 * done, remaining);
        break;
      }
      float* voice = channel->Voice;
      if (sampleType) {
        if (channel->Step32 == kOne32) {
          RenderLinear(bases, channel->Position, voice, n);
        } else if (SincTables != nullptr && SilentForPiece(channel)) {
          // Exact zeros, in time; the gain below keeps its bookkeeping.
          FillFloats(voice, 0.0f, std::uint32_t(n) * 2);
          channel->Position += std::int64_t{n} * channel->Step32;
        } else if (SincTables != nullptr) {
          const int set = std::clamp(channel->SincTable, 0, kSincSets - 1);
          EnsureSincSet(set);
          if (const std::int32_t wrapFrames = LoopWrapPieceLength(instrument, channel, n); wrapFrames > 0) {
            // The wrap copies start kLoopWrapLead frames before the loop
            // start: render at the position relative to their first frame.
            n = wrapFrames;
            const std::int64_t origin = std::int64_t(instrument->LoopStart) - kLoopWrapLead;
            const TSampleBases wrap{LoopWrapLeft(instrument), LoopWrapRight(instrument)};
            std::int64_t local = channel->Position - origin * kOne32;
            RenderSinc(wrap, stereo, set, local, channel->Step32, voice, n);
            channel->Position = local + origin * kOne32;
          } else {
            RenderSinc(bases, stereo, set, channel->Position, channel->Step32, voice, n);
          }
        } else {
          // No table (its memory could not be had): silent, but in time.
          FillFloats(voice, 0.0f, std::uint32_t(n) * 2);
          channel->Position += std::int64_t{n} * channel->Step32;
        }
      } else {
        FillFloats(voice, 0.0f, std::uint32_t(n) * 2);
        if (instrument->Type == kInstrumentCode && song->OwnFormat && instrument->CodeData != nullptr &&
            CallInstanceProcess(instrument->CodeData, channel, voice, n, channel->PhaseIncrement) == 0) {
          channel->Step32 = 0;
          channel->Active = kFalse;
          codeEnded = true;  // the tail still decays into the residue below
        }
      }
      ApplyVoiceGain(channel, voice, n);
      AddFrames(voice, out + 2 * done, std::uint32_t(n));
      channel->LastOutput[0] = voice[2 * (n - 1)];
      channel->LastOutput[1] = voice[2 * (n - 1) + 1];
      done += n;
      if (codeEnded) {
        EndVoice(song, channel, out + 2 * done, frames - done);
        break;
      }
    }
  }

  ApplyChannelGain(channel, frames, silent);
}

}  // namespace morvandelisk
