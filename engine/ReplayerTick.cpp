// Tick processing: fetching the row's cells, starting and stopping notes,
// moving voices into their background copies, driving code instruments and
// the global code, and computing each record's pitch and gain targets for the
// renderer.

#include <algorithm>
#include <cstring>

#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/ReplayerInternal.h"
#include "engine/SincTable.h"

namespace morvandelisk {

using namespace replayer;

namespace {

// A null instrument counts as not a code instrument, so callers may pass a channel that has none
// yet.
bool IsCodeInstrument(const TSongInstrument* instrument) {
  return instrument != nullptr && instrument->Type == kInstrumentCode;
}

TCodeData* InstrumentCode(const TPlaybackChannel* channel) {
  return channel->Instrument != nullptr ? channel->Instrument->CodeData : nullptr;
}

// Cells may carry instrument numbers above 99 (hand-made files); they count
// as no instrument.
std::uint8_t CellInstrument(const TMorvandeliskPatternNote& cell) {
  return cell.Instrument <= kInstrumentCount ? cell.Instrument : 0;
}

void RefreshChannelSwitches(const TSongEngine* song, TPlaybackChannel* channel, int c) {
  // Bit 7 of the header's channel setting disables the record; bit 6 of its panning byte mutes it,
  // but only when DefaultPan is kDefaultPanValid.
  channel->Enabled = (song->Header.ChannelSettings[c] & 0x80) ? kFalse : kTrue;
  channel->Muted = (song->Header.DefaultPan == kDefaultPanValid && (song->ChannelPanning[c] & 0x40)) ? kTrue : kFalse;
}

// The sounding voice of record i continues in record i + 32, cut at once so
// that it fades over half a tick while the new note starts.
void MoveToBackground(TSongEngine* song, TPlaybackChannel* channel) {
  const int i = channel->Index;
  const int b = i + kSongChannels;
  // The note-off comes before the copy, so the background record receives the instance already
  // released.
  if (IsCodeInstrument(channel->Instrument)) {
    CallInstanceNoteOff(InstrumentCode(channel), channel);
    CopyCodeInstance(InstrumentCode(channel), i, b);
  }
  // The host values are copied first; the struct copy below would otherwise leave the copy
  // pointing at the foreground's slots, which is why HostValues is re-pointed after it.
  std::memcpy(song->ChannelHostValues[b], song->ChannelHostValues[i], kHostValueSlots);
  TPlaybackChannel* copy = &song->Channels[b];
  std::memcpy(static_cast<void*>(copy), channel, sizeof(TPlaybackChannel));
  // A set Parent makes ProcessTickEffects skip the cell stage for this record.
  copy->Parent = channel;
  copy->HostValues = song->ChannelHostValues[b];
  copy->Index = b;
  copy->NoteDelayTick = kNoTick;
  // A cut tick equal to the current RowTick makes VoiceStage treat the copy as cut: volume 0,
  // StopCountdown 1 and a halved ramp.
  copy->NoteCutTick = song->RowTick;
  copy->TremorState &= ~0x80;
  // With no effect and no parameter memory, the tick effects leave the fading copy alone.
  copy->Cell.Effect = 0;
  copy->Cell.EffectParameter = 0;
  copy->ParamMemory = 0;
  channel->LastOutput[0] = 0.0f;  // the tail now belongs to the copy
  channel->LastOutput[1] = 0.0f;
}

bool HasTonePortamento(const TMorvandeliskPatternNote& cell) {
  // With G or L the sounding voice is neither moved nor restarted; the note only sets the slide
  // target.
  return cell.Effect == EffectLetter('G') || cell.Effect == EffectLetter('L');
}

void StartNote(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work) {
  const TMorvandeliskPatternNote& cell = channel->Cell;
  const bool tonePortamento = HasTonePortamento(cell);
  // An active code instrument flagged kInstrumentFlagSameVoice keeps sounding in this record
  // instead of getting a background copy.
  const bool staysInRecord = channel->Active && IsCodeInstrument(channel->Instrument) &&
                             (channel->Instrument->Flags & kInstrumentFlagSameVoice);
  if (!tonePortamento && !staysInRecord) MoveToBackground(song, channel);

  // Cut, off and empty note values lie above kNoteLast.
  const bool hasNote = cell.Note <= kNoteLast;
  bool triggers = hasNote;
  if (hasNote) channel->Note = cell.Note;
  const std::uint8_t instrumentNumber = CellInstrument(cell);
  if (instrumentNumber != 0) {
    // A changed instrument number triggers like a note, so the play position restarts below even
    // without a note.
    if (instrumentNumber != channel->InstrumentNumber) triggers = true;
    channel->InstrumentNumber = instrumentNumber;
    channel->Instrument = SongInstrument(song, instrumentNumber);
    channel->Volume = channel->Instrument->Volume;
    channel->Velocity = 64;
  }
  // With no instrument given now or before, the record is stopped.
  if (channel->Instrument == nullptr) {
    channel->Active = kFalse;
    return;
  }
  if (hasNote) {
    SetPitchBase(channel, channel->Instrument);
    // The note's period is the instrument's PeriodBase scaled by the note's ratio, clamped by
    // AmigaClamp.
    channel->NotePeriod = AmigaClamp(song, channel->PeriodBase * song->NotePeriodRatios[channel->Note]);
  }
  // With a tone portamento the note only becomes the slide's target.
  if (tonePortamento) return;
  if (staysInRecord) {
    channel->LastOutput[0] = 0.0f;
    channel->LastOutput[1] = 0.0f;
  }
  // Retrigger makes VoiceStage send a note-on to a code instrument.
  work.Retrigger = true;
  channel->FastRamp = kFalse;
  channel->DeclickResidue[0] += channel->LastOutput[0];
  channel->DeclickResidue[1] += channel->LastOutput[1];
  channel->LastOutput[0] = 0.0f;
  channel->LastOutput[1] = 0.0f;
  // A stop still pending from an earlier cut is cancelled.
  channel->StopCountdown = 0;
  // NoteStarted tells VoiceStage to set the gains afresh on this tick.
  channel->NoteStarted = kTrue;
  std::int64_t offset = work.SampleOffset;
  if (!song->OwnFormat) {
    // Scream Tracker starts a note without instrument number where the
    // channel's previous note started, unless the cell gives an offset; an
    // instrument number alone sets that start back to 0.
    if (instrumentNumber == 0 && !work.SampleOffsetGiven) offset = channel->NoteOffset;
    channel->NoteOffset = offset;
  }
  // A retrigger by the same instrument number alone on an active voice keeps its position.
  if (triggers || !channel->Active) {
    // Position keeps the sample offset in the upper 32 bits, e.g. offset 256 gives 256 << 32.
    channel->Position = offset << 32;
    channel->LoopWrapped = kFalse;
  }
  // An instrument number without a note neither activates the voice nor changes its period.
  if (hasNote) {
    channel->Active = kTrue;
    channel->Period = channel->NotePeriod;
  }
}

// The row's cell, its effect command, the global code's view of it, and the
// note stage. Song channels only.
void CellStage(TSongEngine* song, TPlaybackChannel* channel, const TMorvandeliskPatternNote (*pattern)[kSongChannels],
               TTickWork& work) {
  const int i = channel->Index;
  TMorvandeliskPatternNote& cell = channel->Cell;
  if (song->NewRow) {
    // Only song records read the pattern, which has 64 rows.
    if (pattern != nullptr && i < kSongChannels) cell = pattern[song->CurrentRow & 63][i];
    // A pending preview cell replaces the pattern's cell once.
    if (channel->PreviewPending) {
      cell = channel->PreviewCell;
      channel->PreviewPending = kFalse;
    }
    // The Q counter survives only while successive rows carry Q.
    if (cell.Effect != EffectLetter('Q')) channel->RetrigCounter = 0;
    if (cell.Effect != EffectLetter('H') && cell.Effect != EffectLetter('K') && cell.Effect != EffectLetter('R') &&
        cell.Effect != EffectLetter('U'))
      channel->WavePosition |= 0x40;
    // A zero parameter keeps the remembered one.
    if (cell.EffectParameter != 0) channel->ParamMemory = cell.EffectParameter;
  }

  RunCellEffect(song, channel, work);

  // The global code sees the cell on every tick of the row, not only the first.
  if (song->OwnFormat) {
    CallProcessPatternNote(song->GlobalCode, channel, song->CurrentPattern, song->CurrentRow, song->RowTick, i,
                           cell.Note, cell.Instrument, cell.Volume, cell.Effect, cell.EffectParameter);
  }

  // The note stage runs only on NoteDelayTick, which each new row sets to 0, so a delayed note
  // waits here.
  if (song->RowTick != channel->NoteDelayTick) return;
  if (cell.Note == kNoteCut) {
    channel->NoteCutTick = song->RowTick;
  } else if (cell.Note == kNoteOff) {
    // A note-off reaches only code instruments; other voices keep sounding.
    if (IsCodeInstrument(channel->Instrument)) CallInstanceNoteOff(InstrumentCode(channel), channel);
  } else if (cell.Note <= kNoteLast || CellInstrument(cell) != 0) {
    StartNote(song, channel, work);
  }
  // The volume column applies even with a cut or off; for a looping code instrument it sets the
  // velocity instead.
  if (cell.Volume != kVolumeNone) {
    if (IsCodeInstrument(channel->Instrument) && (channel->Instrument->Flags & kInstrumentFlagLoop))
      channel->Velocity = cell.Volume;
    else
      channel->Volume = cell.Volume;
  }
}

float Clamp01(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

void StartRamp(float target, float current, std::int32_t frames, float& step) {
  // Example: from 0.5 to 1.0 over 512 frames the step is 0.0009765625 per frame.
  step = (target - current) / static_cast<float>(frames);
}

void VoiceStage(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work) {
  TickRetrigger(song, channel, work);
  // The note-on follows TickRetrigger, which may also set Retrigger.
  if (work.Retrigger) CallInstanceNoteOn(InstrumentCode(channel), channel, channel->Note, channel->Velocity);

  // A countdown set by an earlier tick's cut silences this tick and stops the voice when it
  // reaches 0.
  if (channel->StopCountdown > 0) {
    work.TickGain = 0.0;
    if (--channel->StopCountdown == 0) {
      channel->Active = kFalse;
      channel->Note = kNoteNone;
      channel->DeclickResidue[0] += channel->LastOutput[0];
      channel->DeclickResidue[1] += channel->LastOutput[1];
      channel->LastOutput[0] = 0.0f;
      channel->LastOutput[1] = 0.0f;
    }
  }
  if (song->RowTick == channel->NoteCutTick) {
    // A cut voice ramps to silence over half a tick and stops on the next.
    channel->StopCountdown = 1;
    channel->Volume = 0.0;
    work.TickGain = 0.0;
    channel->FastRamp = kTrue;
  }
  // A negative RequestedPan means none; others are clamped to 0..256.
  if (work.RequestedPan >= 0) channel->Panning = std::clamp(work.RequestedPan, 0, 256);

  TickArpeggio(song, channel, work);
  TickVolumeSlide(song, channel, work);
  TickTonePortamento(song, channel, work);
  // Period is clamped after the tone portamento, and EffectivePeriod starts each tick from it.
  channel->Period = AmigaClamp(song, channel->Period);
  channel->EffectivePeriod = channel->Period;
  TickGlissando(song, channel, work);
  TickVibrato(song, channel, work);
  TickTremolo(song, channel, work);
  TickTremor(song, channel, work);
  TickPortamento(song, channel, work);
  TickChannelVolumeSlide(song, channel, work);
  TickGlobalVolumeSlide(song, channel, work);
  TickTempoSlide(song, channel, work);

  // The vibrato offset is added to the effective period and the sum clamped again before SetPitch
  // sets Step32.
  const double period = AmigaClamp(song, work.VibratoOffset + channel->EffectivePeriod);
  SetPitch(song, channel, period, work.ArpeggioFactor);
  // A zero step cannot advance the voice, so it is stopped.
  if (channel->Step32 == 0) {
    channel->Active = kFalse;
    channel->DeclickResidue[0] += channel->LastOutput[0];
    channel->DeclickResidue[1] += channel->LastOutput[1];
    channel->LastOutput[0] = 0.0f;
    channel->LastOutput[1] = 0.0f;
  }
  channel->SincTable = SelectSincSet(channel->Step32);

  // Example: Volume 48, tremolo 8 and TickGain 1 give 56 / 64 = 0.875; with Panning 128 each side
  // gets 0.4375.
  const float volume = Clamp01(Clamp01((work.TremoloOffset + channel->Volume) / 64.0) * work.TickGain);
  const float pan = Clamp01(channel->Panning / 256.0);
  channel->GainTarget[0] = (1.0f - pan) * volume;
  channel->GainTarget[1] = pan * volume;

  if (channel->NoteStarted) {
    channel->DeclickResidue[0] += channel->LastOutput[0];
    channel->DeclickResidue[1] += channel->LastOutput[1];
    channel->LastOutput[0] = 0.0f;
    channel->LastOutput[1] = 0.0f;
    const bool rampIn =
        !song->OwnFormat || (channel->Instrument != nullptr && (channel->Instrument->Flags & kInstrumentFlagRampIn));
    for (int side = 0; side < 2; ++side) channel->Gain[side] = rampIn ? 0.0f : channel->GainTarget[side];
    channel->GainStep[0] = channel->GainStep[1] = 0.0f;
    channel->GainFramesLeft = 0;
  }
  if (channel->GainTarget[0] != channel->Gain[0] || channel->GainTarget[1] != channel->Gain[1]) {
    // Changed targets ramp over one tick, or half a tick after a cut, at least 1 frame: 882
    // samples per tick give 441.
    std::int32_t frames = song->SamplesPerTick;
    if (channel->FastRamp) frames = std::max(frames / 2, 1);
    channel->GainFramesLeft = frames;
    for (int side = 0; side < 2; ++side)
      StartRamp(channel->GainTarget[side], channel->Gain[side], frames, channel->GainStep[side]);
  }

  channel->ChannelGainTarget = static_cast<float>(channel->ChannelVolume / 64.0);
  // After a reset the channel volume jumps to its target; otherwise it ramps over one tick.
  if (song->FirstTickAfterReset) {
    channel->ChannelGain = channel->ChannelGainTarget;
    channel->ChannelGainStep = 0.0f;
    channel->ChannelGainFramesLeft = 0;
  } else if (channel->ChannelGainTarget != channel->ChannelGain) {
    channel->ChannelGainFramesLeft = song->SamplesPerTick;
    StartRamp(channel->ChannelGainTarget, channel->ChannelGain, song->SamplesPerTick, channel->ChannelGainStep);
  }
  // Cleared so the fresh gain setup happens only on the tick the note began.
  channel->NoteStarted = kFalse;
}

}  // namespace

namespace replayer {

bool RowStartsVoice(const TSongEngine* song, const TPlaybackChannel* channel) {
  const TMorvandeliskPatternNote& cell = channel->Cell;
  // True when this tick's cell starts a new voice: the note tick is reached, a real note without
  // tone portamento, and an instrument given now or before.
  return song->RowTick == channel->NoteDelayTick && cell.Note <= kNoteLast && !HasTonePortamento(cell) &&
         (CellInstrument(cell) != 0 || channel->Instrument != nullptr);
}

}  // namespace replayer

void ProcessTickEffects(TSongEngine* song) {
  // CurrentPattern kNoPattern is the sequencer's "no pattern" (an order byte 255 or
  // past the order list); pattern 255 itself can be edited but never named by
  // an order, so its cells must not sound there.
  const TMorvandeliskPatternNote(*pattern)[kSongChannels] = nullptr;
  // While not playing, no pattern is read and only preview cells reach the records.
  if (song->Playing && song->CurrentPattern >= 0 && song->CurrentPattern < kNoPattern)
    pattern = song->Patterns[song->CurrentPattern];

  if (song->NewRow) {
    for (auto& channel : song->Channels) {
      // Each new row resets every record's note delay to 0, clears its cut and clears bit 7 of
      // TremorState.
      channel.NoteDelayTick = 0;
      channel.NoteCutTick = kNoTick;
      channel.TremorState &= ~0x80;
    }
  }

  // Records are processed in ChannelOrder's order; entries outside the record range are skipped.
  for (int k = 0; k < kChannelRecords; ++k) {
    const int r = song->ChannelOrder[k];
    if (r < 0 || r >= kChannelRecords) continue;
    TPlaybackChannel* channel = &song->Channels[r];
    // On a new row every record, background copies included, starts with an empty cell.
    if (song->NewRow) channel->Cell = kEmptyCell;
    // Only song records refresh their switches; background copies keep those copied from their
    // parent.
    if (r < kSongChannels) RefreshChannelSwitches(song, channel, r);
    if (!channel->Enabled) continue;
    // Each record gets a fresh TTickWork on each tick.
    TTickWork work;
    if (channel->Parent == nullptr) CellStage(song, channel, pattern, work);
    VoiceStage(song, channel, work);
  }
}

}  // namespace morvandelisk
