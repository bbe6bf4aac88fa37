// The compiler's entry: front end and generator of one compilation, and the
// framing of the output text (head, sections, instance-data size).
#include <cctype>

#include "compiler/OrvelCodeGenerator.h"
#include "compiler/OrvelCompiler.h"

namespace morvandelisk::orvel {

const TCodeTarget& CodeTarget32();
const TCodeTarget& CodeTarget64();

// Any form other than x86_64 gets the 32-bit target.
const TCodeTarget& CodeTargetFor(TTargetForm form) {
  return form == TTargetForm::x86_64 ? CodeTarget64() : CodeTarget32();
}

namespace {

// "$" counts as part of a word: a rewritten local label (NOISE$again) must
// not have its function's name replaced a second time.
bool IsIdentifierChar(char c, bool allowDot) {
  // With allowDot, '.' joins a word, so "T.B" is one word and "T" alone does not match inside it.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || (allowDot && c == '.');
}

// First position (0-based) at or after start where Word (upper case) stands
// as a whole word; words at the first character only when atStart.
std::size_t FindWholeWord(const std::string& line, const std::string& word, std::size_t start, bool allowDot,
                          bool atStart) {
  // Matches begin only at a letter that no identifier character precedes. Only the line's
  // characters are upper-cased, so Word matches only in upper case. For example, in "mov eax,X1"
  // the word "X" fails at the 'X' because '1' follows it.
  for (std::size_t p = start; p < line.size(); ++p) {
    if (!std::isalpha(static_cast<unsigned char>(line[p]))) continue;
    // A word at column 0 is skipped unless atStart; only the LOCALLABEL pass lets a match begin
    // there.
    if (p == 0 && !atStart) continue;
    if (p > 0 && IsIdentifierChar(line[p - 1], allowDot)) continue;
    std::size_t i = 0;
    while (p + i < line.size() && IsIdentifierChar(line[p + i], allowDot) && i < word.size() &&
           std::toupper(static_cast<unsigned char>(line[p + i])) == word[i]) {
      ++i;
    }
    if (i == word.size() && (p + i >= line.size() || !IsIdentifierChar(line[p + i], allowDot))) return p;
  }
  return std::string::npos;
}

}  // namespace

// Builds "NAME = value" lines that open the object-file form's text. The two combined
// CHARACTERISTICS entries name only constants listed above them.
std::vector<std::string> OrvelCoffConstantLines() {
  struct C {
    const char* Name;
    const char* Value;
  };
  static const C kConstants[] = {
      {"IMAGE_FILE_RELOCS_STRIPPED", "0x0001"},
      {"IMAGE_FILE_EXECUTABLE_IMAGE", "0x0002"},
      {"IMAGE_FILE_LINE_NUMS_STRIPPED", "0x0004"},
      {"IMAGE_FILE_LOCAL_SYMS_STRIPPED", "0x0008"},
      {"IMAGE_FILE_AGGRESIVE_WS_TRIM", "0x0010"},
      {"IMAGE_FILE_BYTES_REVERSED_LO", "0x0080"},
      {"IMAGE_FILE_32BIT_MACHINE", "0x0100"},
      {"IMAGE_FILE_DEBUG_STRIPPED", "0x0200"},
      {"IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP", "0x0400"},
      {"IMAGE_FILE_NET_RUN_FROM_SWAP", "0x0800"},
      {"IMAGE_FILE_SYSTEM", "0x1000"},
      {"IMAGE_FILE_DLL", "0x2000"},
      {"IMAGE_FILE_UP_SYSTEM_ONLY", "0x4000"},
      {"IMAGE_FILE_BYTES_REVERSED_HI", "0x8000"},
      {"IMAGE_FILE_CHARACTERISTICS_EXE",
       "IMAGE_FILE_RELOCS_STRIPPED | IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LINE_NUMS_STRIPPED | "
       "IMAGE_FILE_LOCAL_SYMS_STRIPPED | IMAGE_FILE_DEBUG_STRIPPED | IMAGE_FILE_32BIT_MACHINE"},
      {"IMAGE_FILE_CHARACTERISTICS_DLL",
       "IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LINE_NUMS_STRIPPED | IMAGE_FILE_LOCAL_SYMS_STRIPPED | "
       "IMAGE_FILE_DEBUG_STRIPPED | IMAGE_FILE_32BIT_MACHINE | IMAGE_FILE_DLL"},
      {"IMAGE_SUBSYSTEM_UNKNOWN", "0"},
      {"IMAGE_SUBSYSTEM_NATIVE", "1"},
      {"IMAGE_SUBSYSTEM_WINDOWS_GUI", "2"},
      {"IMAGE_SUBSYSTEM_WINDOWS_CUI", "3"},
      {"IMAGE_SUBSYSTEM_OS2_CUI", "5"},
      {"IMAGE_SUBSYSTEM_POSIX_CUI", "7"},
      {"IMAGE_SUBSYSTEM_WINDOWS_CE_GUI", "9"},
      {"IMAGE_SUBSYSTEM_EFI_APPLICATION", "10"},
      {"IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER", "11"},
      {"IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER", "12"},
      {"IMAGE_SUBSYSTEM_EFI_ROM", "13"},
      {"IMAGE_SUBSYSTEM_XBOX", "14"},
      {"IMAGE_SUBSYSTEM_WINDOWS_BOOT_APPLICATION", "16"},
      {"IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "0x0040"},
      {"IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY", "0x0080"},
      {"IMAGE_DLLCHARACTERISTICS_NX_COMPAT", "0x0100"},
      {"IMAGE_DLLCHARACTERISTICS_NO_ISOLATION", "0x0200"},
      {"IMAGE_DLLCHARACTERISTICS_NO_SEH", "0x0400"},
      {"IMAGE_DLLCHARACTERISTICS_NO_BIND", "0x0800"},
      {"IMAGE_DLLCHARACTERISTICS_WDM_DRIVER", "0x2000"},
      {"IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE", "0x8000"},
      {"IMAGE_NUMBEROF_DIRECTORY_ENTRIES", "16"},
      {"IMAGE_DIRECTORY_ENTRY_EXPORT", "0"},
      {"IMAGE_DIRECTORY_ENTRY_IMPORT", "1"},
      {"IMAGE_DIRECTORY_ENTRY_RESOURCE", "2"},
      {"IMAGE_DIRECTORY_ENTRY_EXCEPTION", "3"},
      {"IMAGE_DIRECTORY_ENTRY_SECURITY", "4"},
      {"IMAGE_DIRECTORY_ENTRY_BASERELOC", "5"},
      {"IMAGE_DIRECTORY_ENTRY_DEBUG", "6"},
      {"IMAGE_DIRECTORY_ENTRY_COPYRIGHT", "7"},
      {"IMAGE_DIRECTORY_ENTRY_GLOBALPTR", "8"},
      {"IMAGE_DIRECTORY_ENTRY_TLS", "9"},
      {"IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG", "10"},
      {"IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT", "11"},
      {"IMAGE_DIRECTORY_ENTRY_IAT", "12"},
      {"IMAGE_SIZEOF_SHORT_NAME", "8"},
      {"IMAGE_SCN_TYIMAGE_REG", "0x00000000"},
      {"IMAGE_SCN_TYIMAGE_DSECT", "0x00000001"},
      {"IMAGE_SCN_TYIMAGE_NOLOAD", "0x00000002"},
      {"IMAGE_SCN_TYIMAGE_GROUP", "0x00000004"},
      {"IMAGE_SCN_TYIMAGE_NO_PAD", "0x00000008"},
      {"IMAGE_SCN_TYIMAGE_COPY", "0x00000010"},
      {"IMAGE_SCN_CNT_CODE", "0x00000020"},
      {"IMAGE_SCN_CNT_INITIALIZED_DATA", "0x00000040"},
      {"IMAGE_SCN_CNT_UNINITIALIZED_DATA", "0x00000080"},
      {"IMAGE_SCN_LNK_OTHER", "0x00000100"},
      {"IMAGE_SCN_LNK_INFO", "0x00000200"},
      {"IMAGE_SCN_TYIMAGE_OVER", "0x0000400"},
      {"IMAGE_SCN_LNK_REMOVE", "0x00000800"},
      {"IMAGE_SCN_LNK_COMDAT", "0x00001000"},
      {"IMAGE_SCN_MEM_PROTECTED", "0x00004000"},
      {"IMAGE_SCN_MEM_FARDATA", "0x00008000"},
      {"IMAGE_SCN_MEM_SYSHEAP", "0x00010000"},
      {"IMAGE_SCN_MEM_PURGEABLE", "0x00020000"},
      {"IMAGE_SCN_MEM_16BIT", "0x00020000"},
      {"IMAGE_SCN_MEM_LOCKED", "0x00040000"},
      {"IMAGE_SCN_MEM_PRELOAD", "0x00080000"},
      {"IMAGE_SCN_ALIGN_1BYTES", "0x00100000"},
      {"IMAGE_SCN_ALIGN_2BYTES", "0x00200000"},
      {"IMAGE_SCN_ALIGN_4BYTES", "0x00300000"},
      {"IMAGE_SCN_ALIGN_8BYTES", "0x00400000"},
      {"IMAGE_SCN_ALIGN_16BYTES", "0x00500000"},
      {"IMAGE_SCN_ALIGN_32BYTES", "0x00600000"},
      {"IMAGE_SCN_ALIGN_64BYTES", "0x00700000"},
      {"IMAGE_SCN_ALIGN_128BYTES", "0x00800000"},
      {"IMAGE_SCN_ALIGN_256BYTES", "0x00900000"},
      {"IMAGE_SCN_ALIGN_512BYTES", "0x00a00000"},
      {"IMAGE_SCN_ALIGN_1024BYTES", "0x00b00000"},
      {"IMAGE_SCN_ALIGN_2048BYTES", "0x00c00000"},
      {"IMAGE_SCN_ALIGN_4096BYTES", "0x00d00000"},
      {"IMAGE_SCN_ALIGN_8192BYTES", "0x00e00000"},
      {"IMAGE_SCN_LNK_NRELOC_OVFL", "0x01000000"},
      {"IMAGE_SCN_MEM_DISCARDABLE", "0x02000000"},
      {"IMAGE_SCN_MEM_NOT_CACHED", "0x04000000"},
      {"IMAGE_SCN_MEM_NOT_PAGED", "0x08000000"},
      {"IMAGE_SCN_MEM_SHARED", "0x10000000"},
      {"IMAGE_SCN_MEM_EXECUTE", "0x20000000"},
      {"IMAGE_SCN_MEM_READ", "0x40000000"},
      {"IMAGE_SCN_MEM_WRITE", "0x80000000"},
      {"IMAGE_SCN_CNT_RESOURCE", "0x100000000"},
      {"IMAGE_REL_BASED_ABSOLUTE", "0"},
      {"IMAGE_REL_BASED_HIGH", "1"},
      {"IMAGE_REL_BASED_LOW", "2"},
      {"IMAGE_REL_BASED_HIGHLOW", "3"},
      {"IMAGE_REL_BASED_HIGHADJ", "4"},
      {"IMAGE_REL_BASED_MIPS_JMPADDR", "5"},
      {"IMAGE_REL_BASED_SECTION", "6"},
      {"IMAGE_REL_BASED_REL32", "7"},
      {"IMAGE_REL_BASED_MIPS_JMPADDR16", "9"},
      {"IMAGE_REL_BASED_IA64_IMM64", "9"},
      {"IMAGE_REL_BASED_DIR64", "10"},
      {"IMAGE_REL_BASED_HIGH3ADJ", "11"},
  };
  std::vector<std::string> lines;
  for (const C& c : kConstants) lines.push_back(std::string(c.Name) + " = " + c.Value);
  return lines;
}

// Rewrites LOCALLABEL. prefixes first, then walks the scopes from the innermost out to the global
// level. It replaces each named symbol with its label, memory operand, size or field offset. Every
// occurrence is replaced at once, so once an inner symbol has taken a name, an outer symbol of the
// same name finds nothing left to replace.
std::string TOrvelGenerator::TranslateAsmLine(TLevel* scope, const std::string& input,
                                              const std::string& prefix) const {
  std::string line = input;
  // Local labels, also where the line starts with one (its definition).
  for (std::size_t p = 0; (p = FindWholeWord(line, "LOCALLABEL", p, false, true)) != std::string::npos;) {
    // 10 is the length of "LOCALLABEL". The replacement takes 11 characters, the dot included.
    // With prefix NOISE, "LOCALLABEL.again:" becomes "NOISE$again:". A LOCALLABEL preceded by a
    // dot is left as it is.
    const std::size_t after = p + 10;
    if (after < line.size() && line[after] == '.' && (p == 0 || line[p - 1] != '.')) {
      line.replace(p, 11, prefix + "$");
      // Skipping the inserted text, whose '$' counts as a word character, keeps the scan from
      // matching inside it again.
      p += prefix.size() + 1;
    } else {
      p = after;
    }
  }
  auto isBuiltin = [&](const TDataType* t) {
    return t == FE.TypeByte || t == FE.TypeWord || t == FE.TypeLongword || t == FE.TypeShortint ||
           t == FE.TypeSmallint || t == FE.TypeLongint || t == FE.TypeBoolean || t == FE.TypeFloat ||
           t == FE.TypeDouble || t == FE.TypePointer || t == FE.TypeUntyped;
  };
  auto replaceAll = [&](const std::string& word, const std::string& replacement, bool allowDot, bool skipDotted) {
    for (std::size_t p = 0; (p = FindWholeWord(line, word, p, allowDot, false)) != std::string::npos;) {
      const std::size_t end = p + word.size();
      // With skipDotted, a struct name beside a dot is left alone here. The field pass later
      // replaces "T.B" as a whole, while a bare "T" becomes the struct's size.
      if (skipDotted && ((end < line.size() && line[end] == '.') || (p > 0 && line[p - 1] == '.'))) {
        p = end;
        continue;
      }
      std::string text = replacement;
      // A bracketed replacement loses its brackets when the name already stands next to '[' or
      // ']'. With a local at bp-8, "mov eax,[X]" becomes "mov eax,[bp-8]" rather than "[[bp-8]]".
      if (!text.empty() && text[0] == '[' &&
          ((p >= 2 && line[p - 1] == '[') || (end < line.size() && line[end] == ']'))) {
        text = text.substr(1, text.size() - 2);
      }
      line.replace(p, word.size(), text);
      p += text.size();
    }
  };
  const std::string ip = FE.Target.InstanceRegister, bp = FE.Target.FrameRegister;
  for (TLevel* level = scope; level; level = level->Parent) {
    for (TSymbol* s = level->FirstSymbol; s; s = s->Next) {
      // Names that are empty or do not start with a letter could never match, because
      // FindWholeWord starts a word only at a letter.
      if (s->Name.empty() || !std::isalpha(static_cast<unsigned char>(s->Name[0]))) continue;
      switch (s->SymbolKind) {
        case skVARIABLE:
          if (s->IsGlobal) {
            replaceAll(s->Name,
                       !s->AssemblerName.empty() ? s->AssemblerName : FE.SymbolPrefix + "GLOBALVARS$" + s->Name, false,
                       false);
          } else if (s->IsInstance) {
            replaceAll(s->Name, "[" + ip + "+" + std::to_string(s->Offset) + "]", false, false);
          } else if (s->IsParameter) {
            replaceAll(s->Name, "[" + bp + "+" + std::to_string(s->Offset) + "]", false, false);
          } else {
            // Locals are addressed below the frame register at LocalSize − Offset, and LocalSize
            // is taken from the scope passed in. With LocalSize 16 and Offset 4 the operand is
            // [bp-12].
            replaceAll(s->Name, "[" + bp + "-" + std::to_string(scope->LocalSize - s->Offset) + "]", false, false);
          }
          break;
        case skFUNCTION:
          replaceAll(s->Name, !s->AssemblerName.empty() ? s->AssemblerName : FE.SymbolPrefix + "FUNCTION$" + s->Name,
                     false, false);
          break;
        case skTYPE:
          // Symbols without a type, and the builtin types, stay as written in the line.
          if (!s->DataType || isBuiltin(s->DataType)) break;
          if (s->DataType->TypeKind == tySTRUCT) {
            replaceAll(s->Name, std::to_string(FE.TypeSize(s->DataType, false)), false, true);
            for (TSymbol* field = s->DataType->FirstField; field; field = field->Next) {
              replaceAll(s->Name + "." + field->Name, std::to_string(field->Offset), true, true);
            }
          } else {
            replaceAll(s->Name, std::to_string(FE.TypeSize(s->DataType, false)), false, false);
          }
          break;
        default: break;
      }
    }
  }
  return line;
}

bool OrvelCompile(const std::string& source, const TOrvelCompileRequest& request, std::string& errorMessage,
                  std::string& assemblerText) {
  assemblerText.clear();
  // The object-file form is honoured only for the 32-bit target; a 64-bit request always gets the
  // plain form.
  const bool objectForm = request.ObjectFileForm && request.Target == TTargetForm::x86_32;
  TOrvelOptions options;
  options.Target = request.Target;
  options.CodeIndex = request.CodeIndex;
  options.ObjectFileForm = objectForm;
  options.PublicPrefix = request.PublicPrefix;
  if (request.NameMap) options.NameMap = *request.NameMap;
  options.InstanceDataBase = request.InstanceDataBase;
  TLines code;
  std::unique_ptr<TOrvelGenerator> generator;
  std::size_t emitted = 0;
  TOrvelFrontEnd* frontEndPointer = nullptr;
  // Generates every item after `emitted`, in the front end's order. It is called for each finished
  // function and once after the parse, and the counter makes sure each item is generated only
  // once.
  auto flush = [&] {
    auto& items = frontEndPointer->Items;
    for (; emitted < items.size(); ++emitted) {
      if (items[emitted].ItemKind == TOrvelItem::AsmLine)
        generator->GenerateAsmLine(items[emitted]);
      else
        generator->GenerateFunction(*items[emitted].Func);
    }
  };
  // Functions are generated as the front end finishes each one, so that an
  // inline assembler line sees the names declared up to its function only,
  // with the function's final frame.
  options.OnFunction = [&](TOrvelFunction&) { flush(); };
  TOrvelFrontEnd frontEnd(options);
  // Set before Parse, because the OnFunction callback runs flush during the parse and flush reads
  // the front end through this pointer.
  frontEndPointer = &frontEnd;
  const TCodeTarget& target = CodeTargetFor(request.Target);
  generator = std::make_unique<TOrvelGenerator>(frontEnd, target, code);
  // A top-level assembler line sees the names declared before it: translate
  // it as it is read. Lines of function bodies wait for their function's
  // final frame (GenerateFunction).
  frontEnd.Options.TranslateAsmLine = [&](TLevel* level, const std::string& text, const std::string& prefix) {
    // Lines inside function bodies come back unchanged here; GenerateFunction translates them
    // later.
    return level == &frontEnd.GlobalLevel ? generator->TranslateAsmLine(level, text, prefix) : text;
  };
  std::string error;
  bool ok = false;
  // A thrown syntax error ends up as the same false result with a message as a failed Parse.
  // assemblerText stays empty in both cases.
  try {
    TFPUControlWordScope controlWord(0x027F);
    ok = frontEnd.Parse(source, error);
    if (ok) flush();
  } catch (const EOrvelSyntaxError& e) {
    error = e.what();
    ok = false;
  }
  if (!ok) {
    errorMessage = error;
    return false;
  }
  const std::string& P = frontEnd.SymbolPrefix;
  TLines out;
  // Each section is wrapped in //…SECTIONBEGIN and //…SECTIONEND markers; the object form adds the
  // section head and a closing brace. The sink, when given, receives a copy of only the body lines
  // as they stand in the output.
  auto section = [&](const char* marker, const char* head, const TLines& body, std::vector<std::string>* sink) {
    out.push_back(std::string("//") + marker + "SECTIONBEGIN");
    if (objectForm) out.push_back(head);
    const std::size_t first = out.size();
    out.insert(out.end(), body.begin(), body.end());
    if (sink) sink->insert(sink->end(), out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
    if (objectForm) out.push_back("}");
    out.push_back(std::string("//") + marker + "SECTIONEND");
  };
  if (objectForm) {
    for (std::string& line : OrvelCoffConstantLines()) out.push_back(std::move(line));
    out.push_back(".cpu(all)");
    out.push_back(".target(coff32)");
  } else {
    out.insert(out.end(), target.Head.begin(), target.Head.end());
    out.push_back(".code{");
  }
  // Each section body starts and ends with a blank line.
  TLines body{""};
  body.insert(body.end(), code.begin(), code.end());
  body.push_back("");
  // The code lines follow the section's marker (and head) and the blank line
  // that opens its body.
  const std::size_t codeFirst = out.size() + (objectForm ? 2 : 1) + 1;
  section("CODE",
          ".section(\".text\", IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_EXECUTE | "
          "IMAGE_SCN_ALIGN_16BYTES){",
          body, request.CodeLines);
  out.push_back("");
  body.assign({""});
  // Pool constants come first, then the front end's data lines, each group followed by a blank
  // line only when it is present.
  if (!generator->PoolLines.empty()) {
    body.insert(body.end(), generator->PoolLines.begin(), generator->PoolLines.end());
    body.push_back("");
  }
  if (!frontEnd.DataLines.empty()) {
    body.insert(body.end(), frontEnd.DataLines.begin(), frontEnd.DataLines.end());
    body.push_back("");
  }
  body.push_back(".align(4)");
  if (objectForm) {
    // In the object form the size label also gets a public alias, computed by PublicName.
    body.push_back(".public(" + P + "INSTANCEDATASIZE=\"" + generator->PublicName("INSTANCEDATASIZE") + "\")");
  } else {
    body.push_back(".public(" + P + "INSTANCEDATASIZE)");
  }
  body.push_back(P + "INSTANCEDATASIZE: dd " + std::to_string(frontEnd.InstanceDataSize));
  body.push_back("");
  section("DATA",
          ".section(\".data\",IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE | "
          "IMAGE_SCN_ALIGN_16BYTES){",
          body, request.DataLines);
  out.push_back("");
  // In the plain form ".end" stands between the data and BSS sections, and the brace at the end
  // closes the ".code{" opened after the head.
  if (!objectForm) {
    out.push_back(".end");
    out.push_back("");
  }
  body.assign({""});
  body.insert(body.end(), frontEnd.BssLines.begin(), frontEnd.BssLines.end());
  body.push_back("");
  section("BSS",
          ".section(\".bss\", IMAGE_SCN_CNT_UNINITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE | "
          "IMAGE_SCN_ALIGN_16BYTES){",
          body, request.BssLines);
  if (!objectForm) out.push_back("}");
  // The lines are joined with CR LF. starts[i] is the character offset where line i begins, so
  // AsmOrigins can be mapped to positions in the text.
  std::vector<std::size_t> starts(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) assemblerText += "\r\n";
    starts[i] = assemblerText.size();
    assemblerText += out[i];
  }
  if (request.InlineAsmLines) {
    request.InlineAsmLines->clear();
    // Lines as the assembler counts them: CR LF, a lone CR or a lone LF
    // ends one.
    std::size_t at = 0;
    std::int32_t line = 1;
    // `at` and `line` only move forward, so origins have to come in ascending CodeIndex order; a
    // smaller index would simply get the count reached so far.
    for (const TOrvelGenerator::TAsmOrigin& origin : generator->AsmOrigins) {
      const std::size_t start = starts[codeFirst + origin.CodeIndex];
      for (; at < start; ++at) {
        const char c = assemblerText[at];
        // CR LF counts once, on its LF, and a lone CR counts as a line end, so 1-based line
        // numbers match the assembler's count.
        if (c == '\n' || (c == '\r' && (at + 1 >= assemblerText.size() || assemblerText[at + 1] != '\n'))) ++line;
      }
      // Each entry pairs the assembler text line with the source line it came from and its
      // SharedCode flag.
      request.InlineAsmLines->push_back({line, origin.Line, origin.SharedCode});
    }
  }
  return true;
}

}  // namespace morvandelisk::orvel
