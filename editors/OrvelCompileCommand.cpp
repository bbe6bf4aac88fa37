#include "editors/OrvelCompileCommand.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "editors/CodeEditorText.h"
#include "editors/EditorLock.h"
#include "engine/CodeImage.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/SamplePreparation.h"

namespace morvandelisk {

namespace {

constexpr std::uint8_t kTypeCodeInstrument = 8;
constexpr std::uint8_t kTypeGeneratedSample = 9;

// Renders a code-generated sample: the code says how many frames it wants
// (nil buffer), then fills them. Returns an error text, empty on success.
std::string RebuildGeneratedSample(TSongEngine* song, TCodeData* module, TSongInstrument* instrument) {
  if (!module->SampleProcProcess) return {};
  const std::int64_t wanted = CallSampleProcess(module, song, nullptr, 0, 0);
  if (wanted > kMaxGeneratedSampleFrames) {
    return "The sample code asks for " + std::to_string(wanted) + " frames, more than the " +
           std::to_string(kMaxGeneratedSampleFrames) + " a sample may have";
  }
  if (wanted > 0) {
    // Exactly the frames asked for, flush against the guard as every sample's
    // frames are; CallSampleProcess gives the code twice the room in a
    // stand-in. Sized in 64 bits; zeroed.
    float* data = AllocateSampleFrames(static_cast<std::size_t>(wanted));
    if (!data) return "Out of memory for the generated sample";
    FreeInstrumentSampleData(song, instrument);
    instrument->SampleData = data;
    instrument->Length = static_cast<std::uint32_t>(wanted);
    CallSampleProcess(module, song, data, static_cast<std::size_t>(wanted) * 8, static_cast<std::size_t>(wanted) * 16);
  } else {
    instrument->Length = 0;
    if (!instrument->SampleData) instrument->SampleData = AllocateSampleFrames(8192 / 8);
  }
  PrepareSample(song, instrument);
  return {};
}

// The names of the image's host-function imports that the code host does not
// provide. The engine's loader keeps an unknown import's assembled value, so
// a call through it would jump nowhere: such an image must not be linked.
// Bounds are checked, though our own assembler wrote the image.
std::vector<std::string> UnresolvedImports(const std::vector<std::uint8_t>& image, TCodeData* module) {
  std::vector<std::string> missing;
  const std::size_t size = image.size();
  auto u32 = [&](std::size_t at, std::uint32_t& v) {
    if (at > size || size - at < 4) return false;
    v = std::uint32_t{image[at]} | std::uint32_t{image[at + 1]} << 8 | std::uint32_t{image[at + 2]} << 16 |
        std::uint32_t{image[at + 3]} << 24;
    return true;
  };
  std::uint32_t fixupCount = 0, fixupTable = 0;
  if (size < kTRIHeaderSize || std::memcmp(image.data(), kTRIMagic, sizeof kTRIMagic) != 0 ||
      !u32(kTRIFixupCountAt, fixupCount) || !u32(kTRIFixupTableAt, fixupTable))
    return missing;
  std::size_t at = fixupTable;
  auto name = [&](std::string& out) {
    std::uint32_t length = 0;
    if (!u32(at, length) || length == 0 || length > size - at - 4) return false;
    out.assign(reinterpret_cast<const char*>(image.data() + at + 4), length - 1);
    at += 4 + length;
    return true;
  };
  for (std::uint32_t i = 0; i < fixupCount && at < size; ++i) {
    const std::uint8_t kind = image[at++];
    if (kind != kFixupInternal && kind != kFixupImport && kind != kFixupLibrary) continue;
    at += kTRIFixupFixedBytes - 1;  // width, relative, position
    std::string first, second;
    if (kind == kFixupImport) {
      if (!name(first)) break;
      if (!ResolveHostFunction(module, first.c_str()) &&
          std::find(missing.begin(), missing.end(), first) == missing.end())
        missing.push_back(first);
    } else if (kind == kFixupLibrary && (!name(first) || !name(second))) {
      break;
    }
  }
  return missing;
}

}  // namespace

namespace {

// One message line of the assembler: kind, place, line and the text.
struct TAssemblerMessage {
  std::string Kind;   // "Error" or "Warning"
  std::string Place;  // "(unknown)[?]", "(file)[name]", "(macro)[name]", "(defines)"
  std::int64_t Line = 0;
  std::string Text;
};

bool ParseAssemblerMessage(std::string_view line, TAssemblerMessage& message) {
  for (const char* kind : {"Error", "Warning"}) {
    const std::string_view k(kind);
    if (!line.starts_with(k) || line.size() <= k.size() || line[k.size()] != '(') continue;
    // The place may name a file with any characters: the first "(line,column): "
    // after it ends it.
    for (std::size_t open = line.find('(', k.size() + 1); open != std::string_view::npos;
         open = line.find('(', open + 1)) {
      std::size_t i = open + 1;
      const std::size_t digits = i;
      std::int64_t number = 0;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - digits < 10)
        number = number * 10 + (line[i++] - '0');
      if (i == digits || i >= line.size() || line[i] != ',') continue;
      const std::size_t column = ++i;
      if (i < line.size() && line[i] == '-') ++i;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
      if (i == column || line.substr(i, 3) != "): ") continue;
      message.Kind = kind;
      message.Place = std::string(line.substr(k.size(), open - k.size()));
      message.Line = number;
      message.Text = std::string(line.substr(i + 3));
      return true;
    }
  }
  return false;
}

// The name in a place "(file)[name]" or "(macro)[name]".
std::string PlaceName(const std::string& place, std::string_view head) {
  return place.substr(head.size() + 1, place.size() - head.size() - 2);
}

// The lines of a text as the assembler counts them (CR LF, a lone CR or a
// lone LF ends one; a text without a line break is one line).
std::int64_t AssemblerLineCount(const std::string& text) {
  std::int64_t lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++lines;
  return lines;
}

// Where a place and line lie, in the user's words (" at line 3").
std::string UserPlace(const std::string& place, std::int64_t line, const std::vector<orvel::TInlineAsmLine>& inlineLines,
                      std::int64_t textLines) {
  const TAssemblerMessage m{"", place, line, ""};
  std::string where;
  if (m.Place == "(unknown)[?]") {
    const auto found = std::find_if(inlineLines.begin(), inlineLines.end(),
                                    [&](const orvel::TInlineAsmLine& l) { return l.AssemblerLine == m.Line; });
    if (found != inlineLines.end()) {
      where = (found->SharedCode ? " at shared code line " : " at line ") + std::to_string(found->SourceLine);
    } else if (m.Line > textLines) {
      // What the text leaves open (a group, a comment) is found past its end.
      where = " at the end of the generated code";
    } else {
      where = " in the generated code (line " + std::to_string(m.Line) + " of the assembler code)";
    }
  } else if (m.Place.starts_with("(file)[") && m.Place.ends_with("]")) {
    where = " in the file \"" + PlaceName(m.Place, "(file)") + "\" at line " + std::to_string(m.Line);
  } else if (m.Place.starts_with("(macro)[") && m.Place.ends_with("]")) {
    where = " in the macro " + PlaceName(m.Place, "(macro)") + " at line " + std::to_string(m.Line);
  } else if (m.Place == "(defines)") {
    where = " in the defines";
  } else {
    where = " at " + m.Place + " line " + std::to_string(m.Line);
  }
  return where;
}

// A line "(l,c)" at text[at]: its line, and the index past it; npos without one.
std::size_t LineColumnAt(std::string_view text, std::size_t at, std::int64_t& line) {
  if (at >= text.size() || text[at] != '(') return std::string_view::npos;
  std::size_t i = at + 1;
  const std::size_t digits = i;
  line = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits < 10) line = line * 10 + (text[i++] - '0');
  if (i == digits || i >= text.size() || text[i] != ',') return std::string_view::npos;
  const std::size_t column = ++i;
  if (i < text.size() && text[i] == '-') ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == column || i >= text.size() || text[i] != ')') return std::string_view::npos;
  return i + 1;
}

// The uses an error inside a macro expansion names after its text,
// " (in M used at PLACE(l,c), in N used at ...)", in the user's words
// (", used at line 7"); false when the tail is not of that form.
bool UserUses(std::string_view tail, const std::vector<orvel::TInlineAsmLine>& inlineLines, std::int64_t textLines,
              std::string& out) {
  if (!tail.starts_with(" (in ")) return false;
  std::size_t i = 5;
  out.clear();
  while (true) {
    const std::size_t used = tail.find(" used at ", i);
    if (used == std::string_view::npos) return false;
    // A macro's name is one word: " (in y) (in M used at ..." starts at the
    // second "(in ", the first is the message's own.
    if (tail.substr(i, used - i).find_first_of(" ()") != std::string_view::npos) return false;
    const std::size_t place = used + 9;
    // The place may hold any characters: the first "(l,c)" closing a use ends it.
    bool found = false;
    for (std::size_t open = tail.find('(', place + 1); open != std::string_view::npos;
         open = tail.find('(', open + 1)) {
      std::int64_t line = 0;
      const std::size_t end = LineColumnAt(tail, open, line);
      if (end == std::string_view::npos) continue;
      const bool last = end + 1 == tail.size() && tail[end] == ')';
      if (!last && tail.substr(end, 5) != ", in ") continue;
      out += ", used" + UserPlace(std::string(tail.substr(place, open - place)), line, inlineLines, textLines);
      if (last) return true;
      i = end + 5;
      found = true;
      break;
    }
    if (!found) return false;
  }
}

std::string UserMessage(const TAssemblerMessage& m, const std::vector<orvel::TInlineAsmLine>& inlineLines,
                        std::int64_t textLines) {
  std::string text = m.Text;
  std::string uses;
  for (std::size_t at = text.find(" (in "); at != std::string::npos; at = text.find(" (in ", at + 1)) {
    if (UserUses(std::string_view(text).substr(at), inlineLines, textLines, uses)) {
      text.resize(at);
      break;
    }
    uses.clear();
  }
  return (m.Kind == "Warning" ? "Warning: " : "") + text + UserPlace(m.Place, m.Line, inlineLines, textLines) + uses;
}

}  // namespace

std::string UserAssemblerMessages(const std::string& messages, const std::string& assemblerText,
                                  const std::vector<orvel::TInlineAsmLine>& inlineLines) {
  const std::int64_t textLines = AssemblerLineCount(assemblerText);
  std::string out;
  std::size_t start = 0;
  while (start < messages.size()) {
    std::size_t end = messages.find('\n', start);
    const std::size_t next = end == std::string::npos ? messages.size() : end + 1;
    if (end == std::string::npos) end = messages.size();
    if (end > start && messages[end - 1] == '\r') --end;
    const std::string_view line(messages.data() + start, end - start);
    TAssemblerMessage message;
    out += ParseAssemblerMessage(line, message) ? UserMessage(message, inlineLines, textLines) : std::string(line);
    if (next > end) out += "\r\n";
    start = next;
  }
  return out;
}

std::string WrapSharedCode(const TSongEngine* song) {
  const std::string_view shared = ModuleSourceText(song ? song->SharedCode : nullptr);
  if (shared.empty()) return {};
  std::string out = "sharedcodebegin\r\n";
  out += shared;
  out += "sharedcodeend\r\n";
  return out;
}

namespace {

// CompileCodeModule up to its memos' last line: warnings receives the
// assembler's warnings.
bool CompileAndInstall(TSongEngine* song, TCodeData* module, TSongInstrument* generatedSample, IEngineLock* lock,
                       const TOrvelCompileServices& services, TCompileMemos& memos, std::string& warnings) {
  const std::string_view source = ModuleSourceText(module);
  if (source.empty()) return false;
  std::vector<std::uint8_t> image;
  // Anything thrown while compiling or assembling (a huge source running out
  // of memory too) is the user's error message; the module stays as it was.
  try {
    std::string error;
    std::string assembler;
    std::vector<orvel::TInlineAsmLine> inlineLines;
    if (!services.Compile(WrapSharedCode(song) + std::string(source), error, assembler, inlineLines)) {
      memos.Errors = error;
      return false;
    }
    memos.Assembler = assembler;
    const bool assembled = services.Assemble(assembler, image, error, warnings);
    // The assembler counts the lines of the text it was given; the user
    // reads the lines they typed.
    warnings = UserAssemblerMessages(warnings, assembler, inlineLines);
    if (!assembled) {
      memos.Errors = UserAssemblerMessages(error, assembler, inlineLines);
      return false;
    }
  } catch (const std::bad_alloc&) {
    memos.Errors = "Out of memory";
    return false;
  } catch (const std::exception& e) {
    memos.Errors = e.what();
    return false;
  }

  if (const std::vector<std::string> missing = UnresolvedImports(image, module); !missing.empty()) {
    // The compiler names an external "CODE$FUNCTION$" + the upper-case name.
    std::string_view name = missing.front();
    if (name.starts_with("CODE$FUNCTION$")) name.remove_prefix(14);
    memos.Errors = "The code image could not be linked: the host has no function \"" + std::string(name) + "\"";
    return false;
  }

  auto* copy = static_cast<std::uint8_t*>(std::malloc(image.empty() ? 1 : image.size()));
  if (!copy) {
    memos.Errors = "Out of memory";
    return false;
  }
  if (!image.empty()) std::memcpy(copy, image.data(), image.size());
  TEngineLockHold hold(lock);
  std::free(module->Image);
  module->Image = copy;
  module->ImageSize = static_cast<std::int32_t>(image.size());
  LinkCodeModule(song, module);
  song->Modified = kTrue;
  if (!CodeModuleLinked(module)) {
    // Without a loaded image there are no instances to reset or to render
    // a sample with.
    memos.Errors = "The code image could not be linked: the code loader refused the image";
    return true;
  }
  ResetCodeModule(song, module);
  if (generatedSample) memos.Errors = RebuildGeneratedSample(song, module, generatedSample);
  return true;
}

}  // namespace

bool CompileCodeModule(TSongEngine* song, TCodeData* module, TSongInstrument* generatedSample, IEngineLock* lock,
                       const TOrvelCompileServices& services, TCompileMemos& memos) {
  memos = {};
  std::string warnings;
  const bool installed = CompileAndInstall(song, module, generatedSample, lock, services, memos, warnings);
  // A value the assembler cut to its field is worth a look even when the
  // code runs: shown, not asked about.
  if (!warnings.empty()) {
    if (!memos.Errors.empty() && memos.Errors.back() != '\n') memos.Errors += "\r\n";
    memos.Errors += warnings;
  }
  return installed;
}

bool CompileInstrumentCode(TSongEngine* song, std::int32_t current, IEngineLock* lock,
                           const TOrvelCompileServices& services, TCompileMemos& memos) {
  TSongInstrument* instrument = current >= 1 && current <= kInstrumentCount ? &song->Instruments[current - 1] : nullptr;
  if (!instrument || (instrument->Type != kTypeCodeInstrument && instrument->Type != kTypeGeneratedSample) ||
      !instrument->CodeData)
    return false;
  return CompileCodeModule(song, instrument->CodeData, instrument->Type == kTypeGeneratedSample ? instrument : nullptr,
                           lock, services, memos);
}

bool CompileGlobalCode(TSongEngine* song, IEngineLock* lock, const TOrvelCompileServices& services,
                       TCompileMemos& memos) {
  if (!song->GlobalCode) return false;
  return CompileCodeModule(song, song->GlobalCode, nullptr, lock, services, memos);
}

}  // namespace morvandelisk
