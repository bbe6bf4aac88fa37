/*
 * Converts a code module's source between two forms: the stored form is UTF-8 bytes with CR LF
 * line ends and a trailing NUL, and the editor form is UTF-16 text with "\n" line ends. Malformed
 * input in either direction is replaced with U+FFFD instead of failing. Both converters size their
 * output exactly, with a first pass over the same decoder. SourceToEditorText and
 * EditorTextToSource round-trip: "a\r\nb\r\n" becomes "a\nb" and then "a\r\nb\r\n" again.
 * StoreModuleSource writes text into the module's buffer while holding the engine lock, and marks
 * the song modified when the text changed.
 */
#include "editors/CodeEditorText.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "editors/EditorLock.h"
#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/Processor.h"

namespace morvandelisk {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes the code point at text[i]; returns it and advances i. Surrogate
// units that form no pair become U+FFFD.
char32_t NextUTF16(std::u16string_view text, std::size_t& i) {
  const char16_t u = text[i++];
  if (IsHigh(u) && i < text.size() && IsLow(text[i]))
    return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i++] - 0xDC00);
  if (IsHigh(u) || IsLow(u)) return kReplacement;
  return u;
}

int UTF8Width(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// One sequence of 1 to 6 bytes at text[i]: the value (overlong forms
// accepted) and its length, or length 0 when no complete sequence starts.
std::size_t DecodeUTF8(std::string_view text, std::size_t i, std::uint32_t& value) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  int extra;
  if (lead < 0x80) {
    value = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07;
  } else if ((lead & 0xFC) == 0xF8) {
    extra = 4, value = lead & 0x03;
  } else if ((lead & 0xFE) == 0xFC) {
    extra = 5, value = lead & 0x01;
  } else {
    return 0;
  }
  // The lead byte must be followed by all its extra bytes. A 3-byte lead with only 2 bytes left,
  // counting the lead, gives 0.
  if (text.size() - i <= static_cast<std::size_t>(extra)) return 0;
  for (int k = 1; k <= extra; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    value = (value << 6) | (c & 0x3F);
  }
  return static_cast<std::size_t>(extra) + 1;
}

// The UTF-16 units of the sequence at text[i]; advances i.
int NextUnits(std::string_view text, std::size_t& i, char16_t out[2]) {
  std::uint32_t v = 0;
  const std::size_t n = DecodeUTF8(text, i, v);
  // An undecodable byte is consumed on its own, so decoding resumes at the next byte and each bad
  // byte yields one U+FFFD.
  if (n == 0) {
    ++i;
    out[0] = char16_t(kReplacement);
    return 1;
  }
  i += n;
  // Surrogate values, U+FFFE, U+FFFF and values past U+10FFFF each become a single U+FFFD. Values
  // past U+10FFFF can come from the 5- and 6-byte forms.
  if ((v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF || v > 0x10FFFF) {
    out[0] = char16_t(kReplacement);
    return 1;
  }
  // For U+1F600, subtracting leaves 0xF600, which gives the pair 0xD83D, 0xDE00.
  if (v >= 0x10000) {
    v -= 0x10000;
    out[0] = char16_t(0xD800 + (v >> 10));
    out[1] = char16_t(0xDC00 + (v & 0x3FF));
    return 2;
  }
  out[0] = char16_t(v);
  return 1;
}
}  // namespace

namespace {
// Encodes text into UTF-8, "\n" as CR LF when lineEnds is set; the output
// is sized exactly by a first pass.
std::string EncodeUTF8(std::u16string_view text, bool lineEnds, bool finalLineEnd) {
  // Both passes decode the same way, so the size is exact. An unpaired surrogate counts as the 3
  // bytes of U+FFFD.
  std::size_t size = finalLineEnd ? 2 : 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = NextUTF16(text, i);
    size += (lineEnds && c == u'\n') ? 2 : UTF8Width(c);
  }
  std::string out(size, '\0');
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = NextUTF16(text, i);
    if (lineEnds && c == u'\n') {
      out[o++] = '\r';
      out[o++] = '\n';
      continue;
    }
    switch (UTF8Width(c)) {
      case 1: out[o++] = char(c); break;
      case 2:
        out[o++] = char(0xC0 | (c >> 6));
        out[o++] = char(0x80 | (c & 0x3F));
        break;
      case 3:
        out[o++] = char(0xE0 | (c >> 12));
        out[o++] = char(0x80 | ((c >> 6) & 0x3F));
        out[o++] = char(0x80 | (c & 0x3F));
        break;
      default:
        out[o++] = char(0xF0 | (c >> 18));
        out[o++] = char(0x80 | ((c >> 12) & 0x3F));
        out[o++] = char(0x80 | ((c >> 6) & 0x3F));
        out[o++] = char(0x80 | (c & 0x3F));
    }
  }
  if (finalLineEnd) {
    out[o++] = '\r';
    out[o++] = '\n';
  }
  return out;
}
}  // namespace

std::string UTF16ToUTF8(std::u16string_view text) { return EncodeUTF8(text, false, false); }

std::u16string UTF8ToUTF16(std::string_view text) {
  char16_t units[2];
  std::size_t size = 0;
  for (std::size_t i = 0; i < text.size();) size += NextUnits(text, i, units);
  std::u16string out(size, u'\0');
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size();) {
    const int n = NextUnits(text, i, units);
    for (int k = 0; k < n; ++k) out[o++] = units[k];
  }
  return out;
}

std::string_view ModuleSourceText(const TCodeData* module) {
  // SourceLength includes the trailing NUL, so a length of 1 or less means no text.
  if (!module || !module->SourceText || module->SourceLength <= 1) return {};
  return std::string_view(module->SourceText, static_cast<std::size_t>(module->SourceLength - 1));
}

std::u16string SourceToEditorText(std::string_view source) {
  const std::u16string decoded = UTF8ToUTF16(source);
  std::u16string out;
  out.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const char16_t c = decoded[i];
    if (c == u'\r') {
      // A lone CR also becomes a line end, and CR LF counts as a single one.
      if (i + 1 < decoded.size() && decoded[i + 1] == u'\n') ++i;
      out.push_back(u'\n');
    } else {
      out.push_back(c);
    }
  }
  // One final line end is dropped, to match the CR LF that EditorTextToSource appends.
  if (!out.empty() && out.back() == u'\n') out.pop_back();
  return out;
}

std::string EditorTextToSource(std::u16string_view editorText) {
  // Empty text stays empty and gets no final CR LF.
  if (editorText.empty()) return {};
  return EncodeUTF8(editorText, true, true);
}

bool StoreModuleSource(TSongEngine* song, TCodeData* module, std::string_view source, IEngineLock* lock) {
  if (!module) return false;
  // Keeps the length and its power-of-two capacity within int32.
  if (source.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2))
    throw std::bad_alloc();  // the buffer's size fields are 32-bit
  // The comparison is made before the buffer is touched, because the copy below overwrites the old
  // text.
  const bool changed = ModuleSourceText(module) != source;
  TEngineLockHold hold(lock);
  const std::int32_t length = static_cast<std::int32_t>(source.size()) + 1;
  if (module->SourceCapacity < length || !module->SourceText) {
    const std::int32_t capacity = static_cast<std::int32_t>(NextPowerOfTwo(static_cast<std::uint32_t>(length)));
    // When realloc fails it leaves the old buffer in place, so the module is unchanged when
    // bad_alloc is thrown.
    char* grown = static_cast<char*>(std::realloc(module->SourceText, static_cast<std::size_t>(capacity)));
    if (!grown) throw std::bad_alloc();
    module->SourceText = grown;
    module->SourceCapacity = capacity;
  }
  // memmove tolerates a source that overlaps the module's own buffer.
  if (!source.empty()) std::memmove(module->SourceText, source.data(), source.size());
  module->SourceText[source.size()] = '\0';
  module->SourceLength = length;
  // Only an actual change marks the song as modified; the return value reports the change either
  // way.
  if (changed && song) song->Modified = kTrue;
  return changed;
}

}  // namespace morvandelisk
