/*
 * Turns one pattern cell into eleven fixed-width characters: note, then decimal instrument and
 * volume, then effect and hexadecimal parameter. Empty fields become dots. Shade darkens packed
 * colours.
 */
#include "editors/PatternEditorText.h"

namespace morvandelisk {

std::string FormatTwoDigits(std::uint8_t value) {
  // Values of 100 or more wrap, so 142 gives "42".
  const int v = value % 100;
  return {char('0' + v / 10), char('0' + v % 10)};
}

std::string HexTwoDigits(std::uint8_t value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {kHex[value >> 4], kHex[value & 15]};
}

std::string NoteText(std::uint8_t note) {
  static constexpr char kNames[12][3] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (note == kNoteCut) return "^^^";
  if (note == kNoteOff) return "===";
  if (note > kNoteLast) return "...";
  // Note 25 gives "C#" from 25 mod 12 = 1 and octave digit 2; note 0 gives "C-0".
  return {kNames[note % 12][0], kNames[note % 12][1], kHex[(note / 12) & 15]};
}

char EffectLetter(std::uint8_t effect) {
  // Effect 1 gives 'A', 26 gives 'Z' and 27 gives '0' (27 + 21 = 48).
  const int code = effect < 27 ? 64 + effect : effect + 21;
  return code < 128 ? char(code) : '?';
}

void CellText(const TMorvandeliskPatternNote& cell, char out[11]) {
  const std::string note = NoteText(cell.Note);
  out[0] = note[0];
  out[1] = note[1];
  out[2] = note[2];
  const std::string instrument = cell.Instrument == 0 ? ".." : FormatTwoDigits(cell.Instrument);
  out[3] = instrument[0];
  out[4] = instrument[1];
  const std::string volume = cell.Volume > 64 ? ".." : FormatTwoDigits(cell.Volume);
  out[5] = volume[0];
  out[6] = volume[1];
  // Effects of 128 or more fill both characters with two decimal digits of effect - 128, so 130
  // gives "02".
  if (cell.Effect == 0) {
    out[7] = out[8] = '.';
  } else if (cell.Effect < 128) {
    out[7] = '.';
    out[8] = EffectLetter(cell.Effect);
  } else {
    const std::string digits = FormatTwoDigits(std::uint8_t((cell.Effect - 128) % 100));
    out[7] = digits[0];
    out[8] = digits[1];
  }
  // A parameter with no effect still shows in hexadecimal; dots appear only when both bytes are
  // zero.
  if (cell.Effect == 0 && cell.EffectParameter == 0) {
    out[9] = out[10] = '.';
  } else {
    const std::string parameter = HexTwoDigits(cell.EffectParameter);
    out[9] = parameter[0];
    out[10] = parameter[1];
  }
}

// With f = 216, a channel value of 100 gives 21600 / 256 = 84.
std::uint32_t Shade(std::uint32_t colour, int f) {
  auto scale = [f](std::uint32_t c) -> std::uint32_t {
    const std::uint32_t product = c * std::uint32_t(f);
    return product >= 256 ? product / 256 : 0;
  };
  return Rgb(scale(colour & 0xFF), scale((colour >> 8) & 0xFF), scale((colour >> 16) & 0xFF));
}

}  // namespace morvandelisk
