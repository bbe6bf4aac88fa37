// The pattern editor's cell format and palette: the texts a cell shows and
// the colours of the text view. Every character written is below 128, which
// the text renderer's glyph set requires, whatever bytes a file put into the
// song.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// Two decimal digits of Value mod 100, tens first.
std::string FormatTwoDigits(std::uint8_t value);
// Two upper-case hexadecimal digits, high nibble first.
std::string HexTwoDigits(std::uint8_t value);
// Three characters: "...", "^^^" (cut), "===" (off) or semitone and octave.
std::string NoteText(std::uint8_t note);
// The character after "." in the effect field for effects 1..127; "?" where
// the designed formula would give a code of 128 or more (effects 107..127).
char EffectLetter(std::uint8_t effect);

// The eleven characters of a cell (note, instrument, volume, effect,
// parameter), written into out[0..10].
void CellText(const TMorvandeliskPatternNote& cell, char out[11]);

// A texel of the text buffer: R, G, B and a fourth byte (character code in
// layer 1, 255 = inverted in layer 2).
struct TPatternEditorDataPixel {
  std::uint8_t R, G, B, A;
};
static_assert(sizeof(TPatternEditorDataPixel) == 4);

// Colours as R + 256 G + 65536 B.
constexpr std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | (g << 8) | (b << 16); }

namespace palette {
inline constexpr std::uint32_t Empty = Rgb(56, 71, 88);
inline constexpr std::uint32_t RowBackground = Rgb(30, 44, 68);
inline constexpr std::uint32_t BeatBackground = Rgb(71, 96, 116);
inline constexpr std::uint32_t MeasureBackground = Rgb(100, 122, 145);
inline constexpr std::uint32_t RowText = Rgb(210, 243, 247);
inline constexpr std::uint32_t PlayBackground = Rgb(185, 204, 215);
inline constexpr std::uint32_t PlayText = Rgb(30, 44, 68);
inline constexpr std::uint32_t CursorBackground = Rgb(219, 128, 36);
inline constexpr std::uint32_t CursorText = Rgb(255, 255, 255);
inline constexpr std::uint32_t SelectedBackground = Rgb(224, 179, 133);
inline constexpr std::uint32_t SelectedText = Rgb(44, 54, 67);
inline constexpr std::uint32_t HeaderBackground = Rgb(13, 22, 34);
inline constexpr std::uint32_t HeaderText = Rgb(210, 243, 247);
inline constexpr std::uint32_t DisabledBackground = Rgb(255, 0, 0);
inline constexpr std::uint32_t DisabledText = Rgb(0, 0, 0);
inline constexpr std::uint32_t MutedBackground = Rgb(255, 255, 255);
inline constexpr std::uint32_t MutedText = Rgb(0, 0, 0);
// Field backgrounds of the darker shade and "." characters.
inline constexpr int DarkShade = 216;
inline constexpr int DotShade = 160;
inline constexpr int CursorDotShade = 216;
}  // namespace palette

// Each of R, G, B scaled by f/256; a product below 256 gives 0.
std::uint32_t Shade(std::uint32_t colour, int f);

}  // namespace morvandelisk
