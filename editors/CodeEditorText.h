// The code editors' texts: UTF-16 in the editor, UTF-8 in the song's code
// modules. The conversions are our own because their rules for bad input
// (overlong forms accepted, one U+FFFD per byte that starts no sequence)
// are the song format's, not those of a library codec.
//
// Line ends: a stored source ends every line with CR LF, the last one
// included; the editor holds "\n" between lines and no final line end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvandelisk {

struct TCodeData;
struct TSongEngine;
class IEngineLock;

std::string UTF16ToUTF8(std::u16string_view text);
std::u16string UTF8ToUTF16(std::string_view text);

// The module's source without its terminating zero byte; empty for none.
std::string_view ModuleSourceText(const TCodeData* module);

// Stored form to editor form: decoded, CR LF / CR / LF to "\n", the final
// line end dropped.
std::u16string SourceToEditorText(std::string_view source);
// Editor form to stored form: every line ends in CR LF; an empty editor
// stores the empty text.
std::string EditorTextToSource(std::u16string_view editorText);

// Writes a source into the module's buffer under the lock (the buffer grows
// to the next power of two, never shrinks) and sets the song's Modified when
// the text differs. Returns whether it differed.
bool StoreModuleSource(TSongEngine* song, TCodeData* module, std::string_view source, IEngineLock* lock);

}  // namespace morvandelisk
