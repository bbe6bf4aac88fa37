// Text routines the parser and the evaluator share: C escaping of UTF-8 text
// (stringized macro arguments), the delimiter-set scanner, the line splitter
// and the Unicode conversions. Byte strings in, byte or UTF-16 strings out;
// positions count from 1. None keeps state.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvandelisk {

using TDelimiterSet = std::bitset<256>;

std::string EscapeCString(std::string_view text);
// The characters from position up to a delimiter; position moves past that
// delimiter (with skipAll past every delimiter that follows directly).
std::string ScanToken(std::string_view text, const TDelimiterSet& delimiters, int32_t& position, bool skipAll);
// Appends the lines of text: LF ends a line, CR is dropped, a last empty
// line is not appended.
void SplitLines(std::vector<std::string>& lines, std::string_view text);
// One code point at position; a rejected or unfinished sequence yields its
// first byte and advances by one. 0 (position unchanged) outside the text.
uint32_t NabrioUTF8Decode(std::string_view text, int32_t& position);
std::string NabrioCodePointToUTF8(int32_t codePoint);
std::u16string NabrioUTF8ToUTF16(std::string_view text);

}  // namespace morvandelisk
