/*
 * Turns UTF-8 text into C escapes, 1-based tokens, lines, single code points, and UTF-8 or UTF-16
 * strings. ByteClass and NextState form a decoding state machine that NabrioUTF8Decode runs one
 * code point at a time. EscapeCString calls it in a loop, moving a shared 1-based position
 * forward. NabrioUTF8ToUTF16 checks its bytes by itself without the state machine. Between calls
 * the only thing carried over is the position the caller passes by reference.
 */
#include "assembler/TextHelpers.h"

#include <array>

namespace morvandelisk {

namespace {

// Maps each byte to a class from 0 to 11. NextState indexes its transitions by this class, and the
// decoder uses it as a shift when masking a lead byte.
uint8_t ByteClass(uint8_t b) {
  if (b < 0x80) return 0;
  if (b < 0x90) return 1;
  if (b < 0xA0) return 9;
  if (b < 0xC0) return 7;
  if (b < 0xC2) return 8;
  if (b < 0xE0) return 2;
  if (b == 0xE0) return 10;
  if (b == 0xED) return 4;
  if (b < 0xF0) return 3;
  if (b == 0xF0) return 11;
  if (b < 0xF4) return 6;
  if (b == 0xF4) return 5;
  return 8;
}

// Next state of the decoder, states in steps of 16 (0 accept, 16 reject).
uint8_t NextState(uint8_t state, uint8_t cls) {
  // States not listed here, including the reject state 16 itself, go to 16. A rejected sequence
  // therefore stays rejected.
  switch (state) {
    case 0: {
      static constexpr std::array<uint8_t, 12> kFromAccept = {0, 16, 32, 48, 80, 128, 112, 16, 16, 16, 64, 96};
      return kFromAccept[cls];
    }
    case 32: return (cls == 1 || cls == 7 || cls == 9) ? 0 : 16;
    case 48: return (cls == 1 || cls == 7 || cls == 9) ? 32 : 16;
    case 64: return cls == 7 ? 32 : 16;
    case 80: return (cls == 1 || cls == 9) ? 32 : 16;
    case 96: return (cls == 7 || cls == 9) ? 48 : 16;
    case 112: return (cls == 1 || cls == 7 || cls == 9) ? 48 : 16;
    case 128: return cls == 1 ? 48 : 16;
    default: return 16;
  }
}

const char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, uint32_t value, int digits) {
  // Writes the most significant digit first. For example, value 0xE9 with 4 digits gives "00E9".
  for (int i = digits - 1; i >= 0; --i) out += kHexDigits[(value >> (4 * i)) & 15];
}

}  // namespace

std::string EscapeCString(std::string_view text) {
  std::string out;
  int32_t position = 1;
  const auto length = static_cast<int32_t>(text.size());
  while (position <= length) {
    const uint32_t c = NabrioUTF8Decode(text, position);
    switch (c) {
      case 0: out += "\\0"; break;
      case 7: out += "\\a"; break;
      case 8: out += "\\b"; break;
      case 9: out += "\\t"; break;
      case 10: out += "\\n"; break;
      case 11: out += "\\v"; break;
      case 12: out += "\\f"; break;
      case 13: out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '?': out += "\\?"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 128) {
          out += static_cast<char>(c);
        } else if (c <= 0xFFFF) {
          out += "\\u";
          AppendHex(out, c, 4);
        } else {
          // Code points above 0xFFFF take eight digits. For example, 0x10000 becomes "\U00010000".
          out += "\\U";
          AppendHex(out, c, 8);
        }
    }
  }
  return out;
}

std::string ScanToken(std::string_view text, const TDelimiterSet& delimiters, int32_t& position, bool skipAll) {
  std::string token;
  const auto length = static_cast<int32_t>(text.size());
  // Positions below 1 are clamped, so a caller may start at 0.
  if (position < 1) position = 1;
  while (position <= length && !delimiters[static_cast<uint8_t>(text[static_cast<std::size_t>(position - 1)])]) {
    token += text[static_cast<std::size_t>(position - 1)];
    ++position;
  }
  // Reaching the end of the text without a delimiter leaves position at length + 1. Example:
  // "ab,,c" with ',' from position 1 returns "ab"; skipAll leaves position at 5, otherwise 4, and
  // the next call returns an empty token.
  if (position <= length) {
    ++position;
    if (skipAll)
      while (position <= length && delimiters[static_cast<uint8_t>(text[static_cast<std::size_t>(position - 1)])])
        ++position;
  }
  return token;
}

void SplitLines(std::vector<std::string>& lines, std::string_view text) {
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  // With "a\n\nb", the lines are "a", "" and "b". The empty middle line is kept because a newline
  // ends it.
  if (!line.empty()) lines.push_back(line);
}

uint32_t NabrioUTF8Decode(std::string_view text, int32_t& position) {
  const auto length = static_cast<int32_t>(text.size());
  if (position < 1 || position > length) return 0;
  const int32_t start = position;
  uint8_t state = 0;
  uint32_t code = 0;
  while (position <= length) {
    const auto b = static_cast<uint8_t>(text[static_cast<std::size_t>(position - 1)]);
    ++position;
    const uint8_t cls = ByteClass(b);
    // The class masks the lead byte's payload. For example, 0xC3 is class 2, 0xFF >> 2 is 0x3F,
    // and the result is 0x03. Each continuation byte then adds 6 bits.
    if (state == 0)
      code = (0xFFu >> cls) & b;
    else
      code = (code << 6) | (b & 0x3Fu);
    state = NextState(state, cls);
    if (state == 0 || state == 16) break;
  }
  // A sequence the text cuts short also leaves state nonzero and takes this path.
  if (state != 0) {
    position = start + 1;
    return static_cast<uint8_t>(text[static_cast<std::size_t>(start - 1)]);
  }
  return code;
}

std::string NabrioCodePointToUTF8(int32_t codePoint) {
  std::string out;
  if (codePoint == 0) return out;
  // Negative values are written as their low byte alone.
  if (codePoint < 0 || codePoint <= 0x7F) {
    out += static_cast<char>(codePoint & 0xFF);
  } else if (codePoint <= 0x7FF) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x1FFFFF) {
    out = "\xEF\xBF\xBD";
  } else if (codePoint <= 0xFFFF) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return out;
}

std::u16string NabrioUTF8ToUTF16(std::string_view text) {
  std::u16string out;
  // Every consumed byte yields at most one unit, and a four-byte sequence yields two. So the
  // output never exceeds the input length.
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto cont = [&](std::size_t k) { return k < n && (static_cast<uint8_t>(text[k]) & 0xC0) == 0x80; };
  while (i < n) {
    const auto b = static_cast<uint8_t>(text[i]);
    // A lead byte without enough continuation bytes consumes one byte and yields 0xFFFD.
    uint32_t c = 0xFFFD;
    std::size_t used = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0 && cont(i + 1)) {
      c = ((b & 0x1Fu) << 6) | (static_cast<uint8_t>(text[i + 1]) & 0x3Fu);
      used = 2;
    } else if ((b & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
      c = ((b & 0x0Fu) << 12) | ((static_cast<uint8_t>(text[i + 1]) & 0x3Fu) << 6) |
          (static_cast<uint8_t>(text[i + 2]) & 0x3Fu);
      used = 3;
    } else if ((b & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      c = ((b & 0x07u) << 18) | ((static_cast<uint8_t>(text[i + 1]) & 0x3Fu) << 12) |
          ((static_cast<uint8_t>(text[i + 2]) & 0x3Fu) << 6) | (static_cast<uint8_t>(text[i + 3]) & 0x3Fu);
      used = 4;
    }
    i += used;
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF) {
      out += char16_t(0xFFFD);
    } else if (c >= 0x10000) {
      // Splits into a surrogate pair. For example, 0x1F600 becomes 0xD83D and 0xDE00.
      out += static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace morvandelisk
