#include "engine/MidiRowEffects.h"

#include <algorithm>

#include "engine/MidiBendSlides.h"

namespace morvandelisk {

namespace {

constexpr std::uint8_t kEffectVibrato = EffectLetter('H');
constexpr std::uint8_t kEffectChannelVolume = EffectLetter('M');
constexpr std::uint8_t kEffectPanning = EffectLetter('X');

}  // namespace

std::uint32_t MidiVolumeCurve(std::uint32_t v) {
  if (v >= 128) return 65536;
  const std::uint64_t s = (v * v) & 0xFFFF;
  return std::uint32_t(s * 4 + (((s * 67903569u) >> 30) & 0x1FFF));
}

// A bend during a note: slides from the period the voice plays to the
// period of its MIDI note moved by the channel's bend over the whole range,
// each row's slide done within that row. Where one row's slide cannot get
// there (too far for the largest, between two steps of the period, or the
// row's effect already taken), the rows up to the next event's go on.
void TMidiRowEffects::WriteBendSlides(std::int64_t row, std::int64_t nextRow) {
  const int slideTicks = MidiSlideTicks(ticksPerRow_);
  const TMidiPeriodRange range = MidiSlideRange(song_, kMidiC4Speed);
  const std::int64_t end = std::min(nextRow, kMaxRows);
  for (int v = 0; v < kMidiVoices; ++v) {
    TMidiVoiceState& voice = voices_[v];
    // Drums play one pattern note whatever the bend.
    if (!voice.Active || voice.Channel < 0 || voice.Channel == kDrumChannel) continue;
    const TMidiChannelState& ch = channels_[voice.Channel];
    if (!voice.Bending) {
      if (ch.PitchBend == voice.Bend && ch.BendRangeCents() == voice.BendRange) continue;
      voice.Bending = true;
    }
    const double target = std::clamp(MidiPitchPeriod(kMidiC4Speed, voice.Note + ch.BendPitch()), range.Low, range.High);
    TMidiSlide slide;
    for (std::int64_t r = row; r < end && NearestMidiSlide(voice.Period, target, slideTicks, range, slide); ++r) {
      TMorvandeliskPatternNote cell = ReadCell(r, v);
      if (cell.Effect != 0) continue;
      cell.Effect = slide.Effect;
      cell.EffectParameter = slide.Parameter;
      WriteCell(r, v, cell);
      voice.Period = slide.Period;
    }
  }
}

void TMidiRowEffects::WriteControllers(std::int64_t row) {
  const std::int64_t r = row;
  for (int v = 0; v < kMidiVoices; ++v) {
    TMidiVoiceState& voice = voices_[v];
    if (voice.Channel < 0) continue;
    const TMidiChannelState& ch = channels_[voice.Channel];
    if (ch.Volume != voice.Volume || ch.Expression != voice.Expression) {
      TMorvandeliskPatternNote cell = ReadCell(r, v);
      if (cell.Effect == 0 || cell.Effect == kEffectChannelVolume) {
        const std::uint64_t level = std::uint64_t(MidiVolumeCurve(std::uint32_t(ch.Volume))) *
                                    MidiVolumeCurve(std::uint32_t(ch.Expression)) / 67108864u;
        cell.Effect = kEffectChannelVolume;
        cell.EffectParameter = std::uint8_t(std::min<std::uint64_t>(64, level));
        WriteCell(r, v, cell);
        voice.Volume = ch.Volume;
        voice.Expression = ch.Expression;
      }
    }
    if (ch.Balance != voice.Balance || ch.Pan != voice.Pan) {
      TMorvandeliskPatternNote cell = ReadCell(r, v);
      if (cell.Effect == 0 || cell.Effect == kEffectPanning) {
        cell.Effect = kEffectPanning;
        cell.EffectParameter = std::uint8_t(std::clamp(64 + ch.Balance * (ch.Pan - 64) / 64, 0, 128));
        WriteCell(r, v, cell);
        voice.Balance = ch.Balance;
        voice.Pan = ch.Pan;
      }
    }
    if (voice.Portamento && ch.Portamento) {
      TMorvandeliskPatternNote cell = ReadCell(r, v);
      if (cell.Effect == 0 || cell.Effect == kEffectPortamento) {
        cell.Effect = kEffectPortamento;
        if (r != voice.PortamentoRow) cell.EffectParameter = 0;
        WriteCell(r, v, cell);
      }
    }
  }
}

void TMidiRowEffects::WriteModulation(std::int64_t row) {
  const std::int64_t r = row;
  for (const TMidiChannelState& ch : channels_) {
    if (ch.Modulation == 0) continue;
    for (const std::int32_t v : ch.NoteMap) {
      if (v < 0) continue;
      TMorvandeliskPatternNote cell = ReadCell(r, v);
      if (cell.Effect == 0 || cell.Effect == kEffectVibrato) {
        cell.Effect = kEffectVibrato;
        cell.EffectParameter = std::uint8_t(ch.Modulation * 15 / 16383);
        WriteCell(r, v, cell);
      }
    }
  }
}

}  // namespace morvandelisk
