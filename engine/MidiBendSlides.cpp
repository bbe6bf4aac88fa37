#include "engine/MidiBendSlides.h"

#include <algorithm>
#include <cmath>

#include "engine/ReplayerInternal.h"

namespace morvandelisk {

namespace {

constexpr std::uint8_t kSlideDown = EffectLetter('E');
constexpr std::uint8_t kSlideUp = EffectLetter('F');
constexpr int kLargestPlainSlide = 0xDF;  // from 0xE0 on the parameter reads as a fine slide
constexpr int kLargestFineSlide = 15;

double PeriodBase(std::uint32_t c4Speed) {
  return c4Speed == 0 ? replayer::kPeriodOfC4SpeedZero : replayer::kPeriodNumerator / c4Speed;
}

}  // namespace

double MidiNotePeriod(const TSongEngine* song, std::uint32_t c4Speed, int note) {
  return replayer::AmigaClamp(song, PeriodBase(c4Speed) * song->NotePeriodRatios[std::clamp(note, 0, int(kNoteLast))]);
}

double MidiPitchPeriod(std::uint32_t c4Speed, double pitch) { return PeriodBase(c4Speed) * std::exp2(-pitch / 12); }

TMidiPeriodRange MidiSlideRange(const TSongEngine* song, std::uint32_t c4Speed) {
  // A slide that leaves the period below 1 stops the voice.
  TMidiPeriodRange range{std::max(1.0, MidiNotePeriod(song, c4Speed, kNoteLast)), MidiNotePeriod(song, c4Speed, 0)};
  if (replayer::AmigaLimits(song)) {
    range.Low = std::max(range.Low, replayer::kAmigaPeriodMin);
    range.High = std::min(range.High, replayer::kAmigaPeriodMax);
  }
  return range;
}

bool NearestMidiSlide(double period, double target, int slideTicks, const TMidiPeriodRange& range, TMidiSlide& slide) {
  const double distance = std::abs(target - period);
  // A higher pitch is a shorter period: F takes the amount off it.
  const bool up = target < period;
  double bestError = distance;
  bool found = false;
  // Each form moves the period by a multiple of its unit: the multiples on
  // both sides of the distance are the only ones that can come nearest.
  auto consider = [&](double unit, int largest, int parameterBase) {
    const double multiple = distance / unit;
    for (const double m : {std::floor(multiple), std::ceil(multiple)}) {
      const int n = int(std::clamp(m, 1.0, double(largest)));
      const double reached = up ? period - n * unit : period + n * unit;
      if (reached < range.Low || reached > range.High) continue;
      const double error = std::abs(target - reached);
      if (error >= bestError) continue;
      bestError = error;
      found = true;
      slide = {up ? kSlideUp : kSlideDown, std::uint8_t(parameterBase + n), reached};
    }
  };
  consider(1, kLargestFineSlide, 0xE0);
  consider(4, kLargestFineSlide, 0xF0);
  consider(4.0 * std::max(1, slideTicks), kLargestPlainSlide, 0);
  return found;
}

}  // namespace morvandelisk
