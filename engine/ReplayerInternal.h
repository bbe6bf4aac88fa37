// Internals of the replayer shared by its files (reset, sequencer, tick
// processing, effects). Not for use outside engine/.
#pragma once

#include <cstdint>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk::replayer {

// Period units of the S3M format: note 48 (C-4) of an 8,363 Hz instrument has
// period 1,712.
inline constexpr double kPeriodNumerator = 229079296.0;  // 27,392 x 8,363
inline constexpr double kPeriodOfC4SpeedZero = 27392.0;
inline constexpr double kAmigaClock = 14317456.0;
inline constexpr double kMiddleCFrequency = 261.6255653005986;
inline constexpr double kFrequencyBaseOfC4SpeedZero = 447902.9677946248;
inline constexpr double kAmigaPeriodMin = 453.0;
inline constexpr double kAmigaPeriodMax = 3424.0;

inline bool AmigaLimits(const TSongEngine* song) { return (song->Header.Flags & kSongFlagAmigaLimits) != 0; }
inline double AmigaClamp(const TSongEngine* song, double period) {
  if (!AmigaLimits(song)) return period;
  if (period < kAmigaPeriodMin) return kAmigaPeriodMin;
  if (period > kAmigaPeriodMax) return kAmigaPeriodMax;
  return period;
}

// PeriodBase and FrequencyBase of a record from its instrument's C4Speed.
void SetPitchBase(TPlaybackChannel* channel, const TSongInstrument* instrument);
// Frequency, PhaseIncrement, Step and Step32 for the period in force on this
// tick and the arpeggio factor; a period of 0 gives 0 for all four.
void SetPitch(const TSongEngine* song, TPlaybackChannel* channel, double period, double arpeggio);

// The cell stage's hand-over to the per-tick stage of one record, and the
// working values of the tick (reset before each record).
struct TTickWork {
  double VibratoOffset = 0.0;   // period offset
  double TremoloOffset = 0.0;   // volume offset
  double ArpeggioFactor = 1.0;  // pitch factor
  double TickGain = 1.0;        // 0 mutes the record on this tick
  std::int32_t RequestedPan = -1;
  std::int64_t SampleOffset = 0;   // frames
  bool SampleOffsetGiven = false;  // the cell has an O command
  bool Retrigger = false;          // start the code instrument's note (InstanceNoteOn)
  bool TonePortaRan = false;
  // Parameters of the per-tick stages; 0 when the cell has no such effect.
  std::int32_t Arpeggio = 0;
  std::int32_t VolumeSlide = 0;
  std::int32_t TonePortamento = 0;
  bool TonePortaContinued = false;  // L: not on the first tick
  std::int32_t Vibrato = 0;
  bool VibratoFine = false;
  std::int32_t Tremolo = 0;
  std::int32_t Portamento = 0;
  bool PortamentoUp = false;
  std::int32_t ChannelVolumeSlide = 0;
  std::int32_t GlobalVolumeSlide = 0;
  std::int32_t Retrig = 0;
  std::int32_t TempoSlide = 0;
};

// Cell stage of one song channel's effect command (first-tick actions act
// only when NewRow is set).
void RunCellEffect(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work);
// Whether the note stage of this tick starts a sounding voice from the
// channel's cell.
bool RowStartsVoice(const TSongEngine* song, const TPlaybackChannel* channel);
// The per-tick stages, in the order the tick processing calls them.
void TickRetrigger(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work);
void TickArpeggio(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work);
void TickVolumeSlide(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work);
void TickTonePortamento(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work);
void TickGlissando(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work);
void TickVibrato(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work);
void TickTremolo(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work);
void TickTremor(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work);
void TickPortamento(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work);
void TickChannelVolumeSlide(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work);
void TickGlobalVolumeSlide(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work);
void TickTempoSlide(TSongEngine* song, TPlaybackChannel* channel, TTickWork& work);

}  // namespace morvandelisk::replayer
