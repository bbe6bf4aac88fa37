// Effect commands: the cell stage, run when a song channel reads its cell (on
// every tick of the row), and the per-tick stages, run for every enabled
// record with the parameters the cell stage handed over.

#include <algorithm>

#include "engine/MorvandeliskEngine.h"
#include "engine/ReplayerInternal.h"

namespace morvandelisk::replayer {

namespace {

constexpr int kSineTable[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                                255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
constexpr std::uint32_t kFinetuneSpeeds[16] = {7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280,
                                               8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757};
constexpr int kRetrigMultipliers[16] = {0, 0, 0, 0, 0, 0, 10, 8, 0, 0, 0, 0, 0, 0, 24, 32};
constexpr int kRetrigAdditions[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};

int Wave(int waveform, int position) {
  const int k = position & 63;
  switch (waveform & 3) {
    case 1: return k < 32 ? 255 : 0;
    case 2: return k == 0 ? 0 : 8 * k - 256;
    default:  // sine, and the random waveform, which moves the position randomly
      return k < 32 ? kSineTable[k] : -kSineTable[k - 32];
  }
}

bool FastVolumeSlides(const TSongEngine* song) {
  return (song->Header.Flags & kSongFlagFastSlides) || song->Header.CreatedWith <= kCreatedWithOldFastSlides;
}

bool FastChannelSlides(const TSongEngine* song) {
  return (song->Header.Flags & kSongFlagFastSlides) || song->Header.CreatedWith == kCreatedWithOldFastChannelSlides;
}

// Commands with shared memory reuse the last nonzero parameter of any command
// on the channel, and write it back into the cell.
int SharedMemory(TPlaybackChannel* channel) {
  if (channel->Cell.EffectParameter == 0)
    channel->Cell.EffectParameter = static_cast<std::uint8_t>(channel->ParamMemory);
  return channel->Cell.EffectParameter;
}

void SetVibratoMemory(TPlaybackChannel* channel, int p) {
  if (p & 0xF0) channel->VibratoMemory = (channel->VibratoMemory & 0x0F) | (p & 0xF0);
  if (p & 0x0F) channel->VibratoMemory = (channel->VibratoMemory & 0xF0) | (p & 0x0F);
}

// The sequencer has already moved NextOrder on when the loop's end stands on
// the last row; the loop stays in its pattern, as in both reference players.
// An order chosen by an earlier channel's B or C stays chosen, but the loop
// takes the row: a B's jump to the position being played is not made.
void LoopBack(TSongEngine* song) {
  song->NextRow = song->LoopStartRow;
  song->JumpOrder = -1;
  if (!song->LoopPattern && song->CurrentRow == kRowsPerPattern - 1 && song->NextOrder == song->CurrentOrder + 1)
    song->NextOrder = song->CurrentOrder;
}

void RunSpecial(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work, int p) {
  if (!song->NewRow) return;
  const int y = p & 15;
  switch (p >> 4) {
    case 0x1: channel->Glissando = y != 0 ? kTrue : kFalse; break;
    case 0x2:
      if (channel->PeriodBase != 0.0) {
        const double base = kPeriodNumerator / kFinetuneSpeeds[y];
        channel->NotePeriod = channel->NotePeriod / channel->PeriodBase * base;
        channel->PeriodBase = base;
      }
      break;
    case 0x3: channel->VibratoWaveform = y; break;
    case 0x4: channel->TremoloWaveform = y; break;
    case 0x6: song->ExtraTicks = y; break;
    case 0x8: work.RequestedPan = (y * 256 + 8) >> 4; break;
    case 0xA: channel->HighOffset = y << 16; break;
    case 0xB:
      if (y == 0) {
        song->LoopStartRow = song->CurrentRow;
      } else if (song->LoopCount == 0) {
        song->LoopCount = y;
        LoopBack(song);
      } else if (--song->LoopCount > 0) {
        LoopBack(song);
      } else {
        // A finished loop starts the next one after itself, or a later SBy
        // without its own SB0 would find the shared count at 0, jump back
        // here and repeat the rows between for ever. Both reference players
        // do this.
        song->LoopStartRow = (song->CurrentRow + 1) % kRowsPerPattern;
      }
      break;
    case 0xC: channel->NoteCutTick = y; break;
    case 0xD: channel->NoteDelayTick = y; break;
    case 0xE:
      // The first SE in channel order wins.
      if (song->PatternDelay == 0 && y != 0) {
        song->PatternDelay = y + 1;
        song->PatternDelayLeft = y + 1;
      }
      break;
    default: break;
  }
}

}  // namespace

void RunCellEffect(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work) {
  const int effect = channel->Cell.Effect;
  const bool firstTick = song->NewRow != 0;
  int p = channel->Cell.EffectParameter;

  if (effect >= kEffectHostValueFirst && effect <= kEffectHostValueLast) {
    if (!firstTick) return;
    const int slot = effect & 0x7F;
    if (slot < kHostValueSlots)
      song->GlobalHostValues[slot] = static_cast<std::uint8_t>(p);
    else if (channel->Parent == nullptr)
      channel->HostValues[slot - kHostValueSlots] = static_cast<std::uint8_t>(p);
    return;
  }
  if (effect < 1 || effect > 26) return;

  switch (static_cast<char>('A' + effect - 1)) {
    case 'A':
      if (firstTick && p != 0) song->Speed = p;
      break;
    case 'B':
      if (firstTick) {
        if (!song->LoopPattern) song->NextOrder = song->JumpOrder = p;
        song->NextRow = 0;
      }
      break;
    case 'C':
      if (firstTick) {
        const int tens = p >> 4, units = p & 15, row = tens * 10 + units;
        if (tens < 10 && units < 10 && row < kRowsPerPattern) {
          if (!song->LoopPattern) song->NextOrder = song->CurrentOrder + 1;
          song->NextRow = row;
        }
      }
      break;
    case 'D': work.VolumeSlide = SharedMemory(channel); break;
    case 'E':
    case 'F':
      // The note of the row starts before the slide acts (the pitch stage
      // runs after the note stage), so a silent channel's own note slides.
      if (channel->Active || RowStartsVoice(song, channel)) {
        work.Portamento = SharedMemory(channel);
        work.PortamentoUp = effect == EffectLetter('F');
      }
      break;
    case 'G':
      if (p != 0) channel->PortaMemory = p;
      work.TonePortamento = channel->PortaMemory;
      break;
    case 'H':
    case 'U':
      SetVibratoMemory(channel, p);
      work.Vibrato = channel->VibratoMemory;
      work.VibratoFine = effect == EffectLetter('U');
      break;
    case 'I':
      p = SharedMemory(channel);
      if (p != 0) channel->TremorMemory = p;
      channel->TremorState |= 0x80;
      break;
    case 'J': work.Arpeggio = SharedMemory(channel); break;
    case 'K':
      work.Vibrato = channel->VibratoMemory;
      if (!firstTick) work.VolumeSlide = SharedMemory(channel);
      break;
    case 'L':
      work.TonePortamento = channel->PortaMemory;
      work.TonePortaContinued = true;
      if (!firstTick) work.VolumeSlide = SharedMemory(channel);
      break;
    case 'M':
      if (firstTick && p <= 64) channel->ChannelVolume = p;
      break;
    case 'N': work.ChannelVolumeSlide = SharedMemory(channel); break;
    case 'O':
      // Scream Tracker's players reuse the channel's last offset for O00; our
      // own format keeps O00 as offset 0.
      if (!song->OwnFormat) {
        if (p != 0)
          channel->OffsetMemory = p;
        else
          p = channel->OffsetMemory;
      }
      work.SampleOffset = static_cast<std::int64_t>(p) * 256 + channel->HighOffset;
      work.SampleOffsetGiven = true;
      break;
    case 'Q': work.Retrig = SharedMemory(channel); break;
    case 'R':
      p = SharedMemory(channel);
      if ((p & 0xF0) == 0) p |= channel->ParamMemory & 0xF0;
      channel->ParamMemory = p;
      channel->Cell.EffectParameter = static_cast<std::uint8_t>(p);
      work.Tremolo = p;
      break;
    case 'S': RunSpecial(song, channel, work, SharedMemory(channel)); break;
    case 'T':
      if (p >= 33) {
        if (firstTick) {
          song->Tempo = p;
          UpdateSamplesPerTick(song);
        }
      } else {
        p = SharedMemory(channel);
        if ((p & 0xF0) == 0) p |= channel->ParamMemory & 0xF0;
        if ((p & 0x0F) == 0) p |= channel->ParamMemory & 0x0F;
        channel->ParamMemory = p;
        channel->Cell.EffectParameter = static_cast<std::uint8_t>(p);
        work.TempoSlide = p;
      }
      break;
    case 'V':
      if (firstTick && p <= 128) song->GlobalVolume = p;
      break;
    case 'W': work.GlobalVolumeSlide = SharedMemory(channel); break;
    case 'X':
      if (firstTick && p <= 128) work.RequestedPan = 2 * p;
      break;
    default:  // P (panning slide), Y, Z
      break;
  }
}

void TickRetrigger(TSongEngine* /*song*/, TPlaybackChannel* channel, TTickWork& work) {
  const int p = work.Retrig;
  if (p == 0) return;
  const int x = p >> 4, y = p & 15;
  const int interval = y != 0 ? y : 1;
  if (channel->RetrigCounter != 0 && channel->RetrigCounter % interval == 0) {
    work.Retrigger = true;
    channel->Position = 0;
    channel->LoopWrapped = kFalse;
    const TMorvandeliskPatternNote& cell = channel->Cell;
    if (channel->Instrument != nullptr && (cell.Note < 240 || cell.Instrument != 0)) channel->Active = kTrue;
    if ((x & 7) != 0) {
      if (kRetrigMultipliers[x] != 0)
        channel->Volume = channel->Volume * kRetrigMultipliers[x] / 16.0;
      else
        channel->Volume += kRetrigAdditions[x];
      channel->Volume = std::clamp(channel->Volume, 0.0, 64.0);
    }
  }
  channel->RetrigCounter += 1;
}

void TickArpeggio(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work) {
  if (work.Arpeggio == 0) return;
  const int offset = (work.Arpeggio >> (4 * channel->ArpeggioStep)) & 15;
  work.ArpeggioFactor *= song->SemitoneRatios[offset];
  channel->ArpeggioStep = (channel->ArpeggioStep + 1) % 3;
}

void TickVolumeSlide(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work) {
  const int p = work.VolumeSlide;
  if (p == 0) return;
  const int x = p >> 4, y = p & 15;
  const bool firstTick = song->NewRow != 0;
  const bool slideTick = !firstTick || FastVolumeSlides(song);
  double& volume = channel->Volume;
  if (p == 0x0F) {
    volume -= 15;
  } else if (p == 0xF0) {
    volume += 15;
  } else if (p == 0xFF) {
    if (firstTick) volume += 15;
  } else if (y >= 1 && y <= 14 && x != 15) {
    if (slideTick) volume -= y;
  } else if (y == 0 && x >= 1 && x <= 14) {
    if (slideTick) volume += x;
  } else if (x == 15 && y >= 1 && y <= 14) {
    if (firstTick) volume -= y;
  } else if (y == 15 && x >= 1 && x <= 14) {
    if (firstTick) volume += x;
  }
  volume = std::clamp(volume, 0.0, 64.0);
}

void TickTonePortamento(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work) {
  if (work.TonePortamento == 0) return;
  if (work.TonePortaContinued && song->NewRow) return;
  work.TonePortaRan = true;
  const double speed = (work.TonePortamento & 0xFF) * 4.0;
  if (channel->Period < channel->NotePeriod)
    channel->Period = std::min(channel->Period + speed, channel->NotePeriod);
  else if (channel->Period > channel->NotePeriod)
    channel->Period = std::max(channel->Period - speed, channel->NotePeriod);
}

void TickGlissando(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work) {
  if (!work.TonePortaRan || !channel->Glissando) return;
  for (int n = 0; n < kNoteRatioCount; ++n) {
    const double period = channel->PeriodBase * song->NotePeriodRatios[n];
    if (period <= channel->EffectivePeriod) {
      channel->EffectivePeriod = period;
      return;
    }
  }
}

namespace {

// Vibrato and tremolo share the waveform position; its restart and random
// tests use the vibrato waveform for both.
void RestartWave(TPlaybackChannel* channel) {
  if (!(channel->VibratoWaveform & 4) && (channel->WavePosition & 0x40))
    channel->WavePosition = 0;
  else
    channel->WavePosition &= 63;
}

void AdvanceWave(const TSongEngine* song, TPlaybackChannel* channel, int speed) {
  if (song->NewRow) return;
  if ((channel->VibratoWaveform & 3) == 3)
    channel->WavePosition = (channel->WavePosition + ((song->VibratoRandom >> 1) & 15)) & 63;
  channel->WavePosition = (channel->WavePosition + speed) & 63;
}

}  // namespace

void TickVibrato(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work) {
  const int p = work.Vibrato;
  if (p == 0) return;
  RestartWave(channel);
  const int depth = work.VibratoFine ? (p & 15) : (p & 15) * 4;
  work.VibratoOffset += depth * (1.0 / 128.0) * Wave(channel->VibratoWaveform, channel->WavePosition);
  AdvanceWave(song, channel, p >> 4);
}

void TickTremolo(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work) {
  const int p = work.Tremolo;
  if (p == 0) return;
  RestartWave(channel);
  work.TremoloOffset += (p & 15) * (1.0 / 128.0) * Wave(channel->TremoloWaveform, channel->WavePosition);
  AdvanceWave(song, channel, p >> 4);
}

void TickTremor(TSongEngine* /*song*/, TPlaybackChannel* channel, TTickWork& work) {
  int s = channel->TremorState;
  if (!(s & 0x80)) return;
  if (s == 0x80)
    s = 0xC0 + (channel->TremorMemory >> 4);  // on phase: x + 1 ticks
  else if (s == 0xC0)
    s = 0x80 + (channel->TremorMemory & 15);  // off phase: y + 1 ticks
  else
    s -= 1;
  channel->TremorState = s;
  if ((s & 0xC0) == 0x80) work.TickGain = 0.0;
}

void TickPortamento(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work) {
  const int p = work.Portamento;
  if (p == 0) return;
  const int x = p >> 4, y = p & 15;
  double amount = 0.0;
  if (x == 15) {
    if (song->RowStart) amount = y * 4.0;
  } else if (x == 14) {
    if (song->RowStart) amount = y;
  } else if (!song->RowStart || song->Speed == 1) {
    amount = p * 4.0;
  }
  channel->Period += work.PortamentoUp ? -amount : amount;
  // Scream Tracker keeps periods in whole units and stops a voice whose
  // period a slide brings to 0. Our note periods carry the fraction of a unit
  // its whole-number period drops, so its 0 is anything below one unit here;
  // a slide through 0 ends at 0 too. Either way the pitch stage then stops
  // the voice, as for any period of 0.
  if (amount != 0.0 && channel->Period < 1.0) channel->Period = 0.0;
  channel->EffectivePeriod = channel->Period;
}

namespace {

// N and W: slides on every tick from the row's note tick on; the fine forms
// act once, on the note tick.
template <typename T>
void VolumeColumnSlide(const TSongEngine* song, const TPlaybackChannel* channel, int p, T& value, T maximum) {
  const int x = p >> 4, y = p & 15;
  const bool slideTick = channel->NoteDelayTick <= song->Tick || FastChannelSlides(song);
  if (x == 0) {
    if (slideTick) value -= y;
  } else if (y == 0) {
    if (slideTick) value += x;
  } else if (song->Tick == channel->NoteDelayTick) {
    if (y == 15)
      value += x;
    else if (x == 15)
      value -= y;
  }
  value = std::clamp<T>(value, T(0), maximum);
}

}  // namespace

void TickChannelVolumeSlide(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work) {
  if (work.ChannelVolumeSlide == 0) return;
  VolumeColumnSlide<std::int32_t>(song, channel, work.ChannelVolumeSlide, channel->ChannelVolume, 64);
}

void TickGlobalVolumeSlide(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work) {
  if (work.GlobalVolumeSlide == 0) return;
  VolumeColumnSlide<double>(song, channel, work.GlobalVolumeSlide, song->GlobalVolume, 128.0);
}

void TickTempoSlide(TSongEngine* song, TPlaybackChannel* /*channel*/, TTickWork& work) {
  const int p = work.TempoSlide;
  if (p == 0 || song->RowStart) return;
  const bool up = (p & 0x10) != 0, down = (p & 0x01) != 0;
  if (up == down) return;
  if (up && song->Tempo < 255) song->Tempo += 1;
  if (down && song->Tempo > 32) song->Tempo -= 1;
  UpdateSamplesPerTick(song);
}

}  // namespace morvandelisk::replayer
