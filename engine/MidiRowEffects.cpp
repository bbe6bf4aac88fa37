#include "engine/MidiRowEffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/MidiBendSlides.h"

namespace morvandelisk {

namespace {

constexpr std::uint8_t kEffectVibrato = EffectLetter('H');
constexpr std::uint8_t kEffectFineVibrato = EffectLetter('U');
constexpr std::uint8_t kEffectChannelVolume = EffectLetter('M');
constexpr std::uint8_t kEffectPanning = EffectLetter('X');

// A level the volume column or M leaves within this of the controllers' is
// kept; further off, the other one is written too.
constexpr double kLevelToleranceDecibels = 1.0;

// CC 7 x CC 11 on MIDI's curve, 0 to 1.
double ControllerLevel(const TMidiChannelState& ch) {
  return double(MidiVolumeCurve(std::uint32_t(ch.Volume))) * MidiVolumeCurve(std::uint32_t(ch.Expression)) /
         (65536.0 * 65536.0);
}

// The channel volume (M) that states the controllers' level; one that rounds
// to 0 while the level is not 0 is 1, and the note's volume makes up the rest.
int LevelChannelVolume(const TMidiChannelState& ch) {
  // The level is a product of two 17-bit curves over 2^32: times 64 exact.
  const double level = ControllerLevel(ch);
  const int m = int(std::min(64.0, std::floor(level * 64)));
  return m == 0 && level > 0 ? 1 : m;
}

bool NearLevel(double heard, double wanted) {
  if (heard <= 0 || wanted <= 0) return heard <= 0 && wanted <= 0;
  return std::abs(20 * std::log10(heard / wanted)) <= kLevelToleranceDecibels;
}

// The pitch a full modulation sweeps either way: General MIDI's default
// modulation depth range, 50 cents.
constexpr double kFullModulationSemitones = 0.5;
// The replayer's vibrato moves the period by depth x 4 (H) or depth (U)
// times the sine's peak of 255 / 128.
constexpr double kVibratoUnit = 255.0 / 128;

struct TMidiVibrato {
  std::uint8_t Effect = 0;
  int Depth = 0;  // 0: none
};

// The vibrato of the channel's modulation on a voice playing at `period`:
// the depth in period units that sweeps the modulation's share of the full
// range, in the fine form where its steps reach that far (they are a quarter
// of H's, which at high notes move the pitch a semitone and more).
TMidiVibrato VibratoFor(const TMidiChannelState& ch, double period) {
  if (ch.Modulation <= 0 || period <= 0) return {};
  const double semitones = kFullModulationSemitones * ch.Modulation / 16383;
  const double amplitude = period * (1 - std::exp2(-semitones / 12));
  const int fine = int(std::lround(amplitude / kVibratoUnit));
  if (fine <= 15) return {kEffectFineVibrato, fine};
  return {kEffectVibrato, std::min(15, int(std::lround(amplitude / (4 * kVibratoUnit))))};
}

// Drums play one pattern note: neither a bend nor modulation moves their
// pitch.
bool PitchMoves(const TMidiVoiceState& voice) { return voice.Active && voice.Channel != kDrumChannel; }

constexpr std::uint8_t kCentrePan = 64;  // X's parameter for the centre

std::uint8_t PanParameter(const TMidiChannelState& ch) {
  return std::uint8_t(std::clamp(64 + ch.Balance * (ch.Pan - 64) / 64, 0, 128));
}

}  // namespace

std::uint32_t MidiVolumeCurve(std::uint32_t v) {
  if (v >= 128) return 65536;
  const std::uint64_t s = (v * v) & 0xFFFF;
  return std::uint32_t(s * 4 + (((s * 67903569u) >> 30) & 0x1FFF));
}

int TMidiRowEffects::VibratoSpeed(std::uint32_t tempo, int speed) {
  if (speed <= 1) return 15;  // no tick of a row moves the waveform
  // A tick lasts 2.5 / tempo seconds.
  const double stepsPerSecond = tempo * 0.4 * (speed - 1) / speed;
  return std::clamp(int(std::lround(5.5 * 64 / stepsPerSecond)), 1, 15);
}

void TMidiRowEffects::WriteRows(std::int64_t row, std::int64_t nextRow) {
  const std::int64_t end = std::min(nextRow, kMaxRows);
  for (int v = 0; v < kMidiVoices; ++v) {
    if (voices_[v].Channel >= 0) WriteVoiceRows(v, row, end);
  }
}

// The effect column of a row holds one effect. What waited from the row
// before goes first; then the level, in the volume column where that
// reaches it (the slide keeps the column), else as a channel volume M; then
// the slide towards the bend, the panning and the pedal's glide. What finds
// the column taken waits for the next row, and a slide it displaces goes on
// from there towards the same pitch. Each row's slide is done within that
// row; where one row's slide cannot get there (too far for the largest,
// between two steps of the period, or the column taken), the rows up to the
// next event's go on.
void TMidiRowEffects::WriteVoiceRows(int v, std::int64_t row, std::int64_t end) {
  TMidiVoiceState& voice = voices_[v];
  const TMidiChannelState& ch = channels_[voice.Channel];
  bool levelChanged = ch.Volume != voice.Volume || ch.Expression != voice.Expression;
  const bool panChanged = ch.Balance != voice.Balance || ch.Pan != voice.Pan;
  // A silent voice reads no row it has nothing for: a read may lengthen the
  // song.
  if (!voice.Active && !levelChanged && !panChanged && !voice.LevelWaits && !voice.PanWaits) return;
  bool bends =
      PitchMoves(voice) && (voice.Bending || ch.PitchBend != voice.Bend || ch.BendRangeCents() != voice.BendRange);
  if (bends) voice.Bending = true;
  const int slideTicks = MidiSlideTicks(ticksPerRow_);
  const TMidiPeriodRange range = MidiSlideRange(song_, kMidiC4Speed);
  const double target =
      bends ? std::clamp(MidiPitchPeriod(kMidiC4Speed, voice.Note + ch.BendPitch()), range.Low, range.High) : 0;
  const bool vibrato = PitchMoves(voice) && ch.Modulation > 0;

  for (std::int64_t at = row; at < end; ++at) {
    if (at > row && !bends && !voice.LevelWaits && !voice.PanWaits) break;
    TMorvandeliskPatternNote cell = ReadCell(at, v);
    const TMorvandeliskPatternNote read = cell;
    // A volume the file gives (a note's velocity, pressure) is the note's.
    if (voice.Active && cell.Volume != kVolumeNone) voice.NoteVolume = voice.HeardVolume = cell.Volume;
    // A note bent in its own row starts at the semitone nearest the bend
    // (one row's slide may not reach it); a slide takes it to the fraction,
    // in this row unless the note's delay or glide holds the column.
    if (bends && at == voice.StartRow && cell.Note <= kNoteLast) {
      const int pitch = std::clamp(voice.Note + ch.BendOffset(), 0, int(kNoteLast));
      const double period = MidiNotePeriod(song_, kMidiC4Speed, pitch);
      if (std::abs(period - target) < std::abs(voice.Period - target)) {
        cell.Note = std::uint8_t(pitch);
        voice.Period = period;
      }
    }
    auto put = [&](std::uint8_t effect, std::uint8_t parameter) {
      cell.Effect = effect;
      cell.EffectParameter = parameter;
    };

    if (voice.LevelWaits && cell.Effect == 0) WriteLevel(v, cell, true);
    if (voice.PanWaits && cell.Effect == 0) {
      put(kEffectPanning, PanParameter(ch));
      voice.PanWaits = false;
      voice.PanStated = true;
    }
    TMidiSlide slide;
    const bool slides = bends && NearestMidiSlide(voice.Period, target, slideTicks, range, slide);
    // A note of this row, or what the volume column held, may leave the
    // level the controllers set.
    if (at == row && voice.Active)
      levelChanged |=
          !NearLevel(double(voice.HeardVolume) * voice.ChannelVolume, voice.NoteVolume * 64.0 * ControllerLevel(ch));
    if (levelChanged || voice.LevelWaits) WriteLevel(v, cell, !slides && !vibrato);
    levelChanged = false;
    if (bends && cell.Effect == 0) {
      bends = slides;
      if (slides) {
        put(slide.Effect, slide.Parameter);
        voice.Period = slide.Period;
      }
    }
    if (at == row && panChanged && cell.Effect == 0) {
      put(kEffectPanning, PanParameter(ch));
      voice.Balance = ch.Balance;
      voice.Pan = ch.Pan;
      voice.PanStated = true;
    } else if (at == row && panChanged && (voice.PanStated || PanParameter(ch) != kCentrePan)) {
      voice.Balance = ch.Balance;
      voice.Pan = ch.Pan;
      voice.PanWaits = true;
    }
    if (at == row && voice.Portamento && ch.Portamento && (cell.Effect == 0 || cell.Effect == kEffectPortamento)) {
      put(kEffectPortamento, at != voice.PortamentoRow ? 0 : cell.EffectParameter);
    }
    if (std::memcmp(&cell, &read, sizeof cell) != 0) WriteCell(at, v, cell);
  }
}

// The controllers' level for the voice, in the row `cell`: the note's
// volume alone where a slide or the vibrato wants the effect column
// (`columnFirst` false) and it reaches the level; else the channel volume M
// where the column is free, with the note's volume where M alone is too
// coarse; else as near as the note's volume gets, and M waits for the next
// row.
void TMidiRowEffects::WriteLevel(int v, TMorvandeliskPatternNote& cell, bool columnFirst) {
  TMidiVoiceState& voice = voices_[v];
  const TMidiChannelState& ch = channels_[voice.Channel];
  voice.Volume = ch.Volume;
  voice.Expression = ch.Expression;
  const bool columnFree = cell.Effect == 0;
  const double level = ControllerLevel(ch);
  const double wanted = voice.NoteVolume * 64.0 * level;  // note volume x channel volume
  const int least = level > 0 ? 1 : 0;
  const int alone =
      voice.ChannelVolume > 0 ? std::clamp(int(std::lround(wanted / voice.ChannelVolume)), least, 64) : -1;
  const bool aloneReaches = alone >= 0 && NearLevel(double(alone) * voice.ChannelVolume, wanted);
  if (voice.Active && aloneReaches && !(columnFree && columnFirst)) {
    cell.Volume = std::uint8_t(alone);
    voice.HeardVolume = alone;
    voice.LevelWaits = false;
    return;
  }
  if (columnFree) {
    // M as the level alone gives it, where that is near enough and no slide
    // or vibrato wants the column. Else an M that leaves the note's volume
    // between 16 and 64: fine enough steps, and room for the level to rise
    // or fall 12 dB in the volume column alone while slides keep the column.
    int m = LevelChannelVolume(ch);
    if (voice.Active && (!columnFirst || !NearLevel(double(voice.HeardVolume) * m, wanted))) {
      m = std::clamp(std::max(int(std::ceil(wanted / 64)), int(wanted / 16)), least, 64);
    }
    cell.Effect = kEffectChannelVolume;
    cell.EffectParameter = std::uint8_t(m);
    voice.ChannelVolume = m;
    voice.LevelWaits = false;
    if (voice.Active && !NearLevel(double(voice.HeardVolume) * m, wanted) && m > 0) {
      voice.HeardVolume = std::clamp(int(std::lround(wanted / m)), least, 64);
      cell.Volume = std::uint8_t(voice.HeardVolume);
    }
    return;
  }
  voice.LevelWaits = true;
  if (voice.Active && alone >= 0 &&
      std::abs(double(alone) * voice.ChannelVolume - wanted) <
          std::abs(double(voice.HeardVolume) * voice.ChannelVolume - wanted)) {
    cell.Volume = std::uint8_t(alone);
    voice.HeardVolume = alone;
  }
}

void TMidiRowEffects::WriteVibrato(std::int64_t row, std::int64_t nextRow) {
  const std::int64_t end = std::min(nextRow, kMaxRows);
  const int speed = VibratoSpeed(tempo_, ticksPerRow_);
  for (int v = 0; v < kMidiVoices; ++v) {
    const TMidiVoiceState& voice = voices_[v];
    if (!PitchMoves(voice) || voice.Channel < 0) continue;
    const TMidiVibrato vibrato = VibratoFor(channels_[voice.Channel], voice.Period);
    if (vibrato.Depth == 0) continue;
    for (std::int64_t at = row; at < end; ++at) {
      TMorvandeliskPatternNote cell = ReadCell(at, v);
      if (cell.Effect != 0 && cell.Effect != kEffectVibrato && cell.Effect != kEffectFineVibrato) continue;
      cell.Effect = vibrato.Effect;
      cell.EffectParameter = std::uint8_t(speed << 4 | vibrato.Depth);
      WriteCell(at, v, cell);
    }
  }
}

}  // namespace morvandelisk
