// The statement loop, instructions, data, labels, variables and directives.
#include "assembler/AssemblerKeywords.h"
#include "assembler/AssemblerUtils.h"
#include "assembler/InstructionTables.h"
#include "assembler/Parser.h"
#include "assembler/TextHelpers.h"

#include <exception>
#include <filesystem>
#include <system_error>

namespace morvandelisk {

namespace {

const char* const kParenOpen = "\"(\" expected";
const char* const kParenClose = "\")\" expected";

int SizeWordBytes(int keyword) {
  switch (keyword) {
    case kKwByte: return 1;
    case kKwWord: return 2;
    case kKwDword:
    case kKwFloat: return 4;
    case kKwQword:
    case kKwDouble: return 8;
    case kKwTword:
    case kKwExtended: return 10;
    case kKwDqword:
    case kKwOword:
    case kKwXmmword: return 16;
    case kKwYword:
    case kKwYmmword: return 32;
    case kKwZword:
    case kKwZmmword: return 64;
    default: return 0;
  }
}

struct TTargetRow {
  const char* Name;
  uint8_t Number;
  int32_t StartOffset;
  int32_t Bits;
  int kind;  // 0 BIN/COM/MZ, 1 PE, 2 COFF/OMF/TRI, 3 ELF, 4 RUNTIME
};

const TTargetRow kTargets[] = {
    {"BIN", 0, 0, 16, 0},    {"COM", 1, 0x100, 16, 0},  {"MZEXE", 2, 0x100, 16, 0}, {"PE32", 3, 0, 32, 1},
    {"PE64", 4, 0, 64, 1},   {"COFFDOS", 5, 0, 32, 2},  {"COFF32", 6, 0, 32, 2},    {"COFF64", 7, 0, 64, 2},
    {"ELF32", 8, 0, 32, 3},  {"ELFX32", 9, 0, 64, 3},   {"ELF64", 10, 0, 64, 3},    {"OMF16", 11, 0, 16, 2},
    {"OMF32", 12, 0, 16, 2}, {"RUNTIME", 14, 0, 32, 4}, {"TRI32", 15, 0, 32, 2},    {"TRI64", 16, 0, 64, 2},
};

struct TCPURow {
  const char* Name;
  int32_t Level;
};

const TCPURow kCPULevels[] = {
    {"8086", 96},      {"86", 96},           {"80186", 97},     {"186", 97},     {"80286", 98},
    {"286", 98},       {"80386", 99},        {"386", 99},       {"486", 100},    {"80586", 101},
    {"586", 101},      {"PENTIUM", 101},     {"80686", 102},    {"686", 102},    {"PENTIUM2", 102},
    {"P2", 102},       {"PENTIUMPRO", 102},  {"PPRO", 102},     {"KATMAI", 103}, {"PENTIUM3", 103},
    {"P3", 103},       {"WILLAMETTE", 104},  {"PENTIUM4", 104}, {"P4", 104},     {"PRESCOTT", 105},
    {"X86_64", 106},   {"X8664", 106},       {"X64", 106},      {"AMD64", 106},  {"NEHALEM", 107},
    {"WESTMERE", 108}, {"SANDYBRIDGE", 109}, {"FUTURE", 110},   {"IA64", 111},   {"IA_64", 111},
    {"ITANIUM", 111},  {"ITANIC", 111},      {"MERCED", 111},   {"ALL", 111},
};

class TDepthGuard {
 public:
  explicit TDepthGuard(int32_t& depth) : depth_(depth) { ++depth_; }
  ~TDepthGuard() { --depth_; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  int32_t& depth_;
};

// StripComments of the statement parser. Returns false, with the place of
// the opening quote, when a quoted run is still open at the end of the text.
bool StripComments(const std::string& source, std::string& out, int32_t& quoteLine, int32_t& quoteColumn,
                   int32_t& nulLine, int32_t& nulColumn) {
  out.clear();
  out.reserve(source.size());
  std::size_t i = 0;
  const std::size_t n = source.size();
  if (n >= 3 && source.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  int32_t line = 0, column = 0;
  auto put = [&](char c) {
    out += c;
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  };
  while (i < n) {
    const char c = source[i];
    if (c == '\r') {
      if (i + 1 < n && source[i + 1] == '\n')
        ++i;
      else if (i + 1 >= n)
        break;
      put('\n');
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      quoteLine = line;
      quoteColumn = column + 1;
      put(c);
      ++i;
      bool closed = false;
      while (i < n) {
        const char d = source[i];
        put(d);
        ++i;
        if (d == '\\' && i < n) {
          put(source[i]);
          ++i;
        } else if (d == c) {
          closed = true;
          break;
        }
      }
      if (!closed) return false;
      continue;
    }
    if (c == '/' && i + 1 < n && source[i + 1] == '*') {
      out += "  ";
      column += 2;
      i += 2;
      while (i < n && !(source[i] == '*' && i + 1 < n && source[i + 1] == '/')) {
        put(source[i] == '\n' ? '\n' : ' ');
        ++i;
      }
      if (i < n) {
        out += "  ";
        column += 2;
        i += 2;
      }
      continue;
    }
    if (c == '/' && i + 1 < n && source[i + 1] == '/') {
      while (i < n && source[i] != '\n') ++i;
      continue;
    }
    if (c == 0 && nulLine < 0) {
      nulLine = line;
      nulColumn = column + 1;
    }
    put(c);
    ++i;
  }
  return true;
}

}  // namespace

// --- TAssembler entry points ---

void TAssembler::Parse(const std::string& source) {
  if (source.empty() || Messages.HasError) return;
  if (Run.ParseDepth >= kMaxParseDepth) {
    MakeErrorText("Includes and macro uses nested too deeply");
    return;
  }
  if (Run.ParseDepth > 0 && ++Run.NestedParses > kMaxNestedParses) {
    // Macros that use each other twice would otherwise multiply without end.
    MakeErrorText("Too many macro uses, includes and loop bodies");
    return;
  }
  ++Run.ParseDepth;
  try {
    TParser parser(*this);
    parser.ParseText(source);
  } catch (const std::exception& e) {
    // No exception leaves the assembler: a failed allocation is an error.
    MakeErrorText(std::string("Internal error (") + e.what() + ")");
  }
  --Run.ParseDepth;
  ++Place.Line;
  Place.Column = 0;
}

void TAssembler::ParseFile(const std::string& fileName) {
  if (Messages.HasError) return;
  std::error_code ec;
  const std::filesystem::path path(fileName);
  const bool regular = std::filesystem::is_regular_file(path, ec) && !ec;
  const auto size = regular ? std::filesystem::file_size(path, ec) : 0;
  std::string content;
  bool readable = regular && !ec && size <= kMaxIncludeFileSize;
  if (readable) {
    try {
      content = LoadFileToString(fileName);
    } catch (const std::exception&) {
      readable = false;
    }
  }
  if (!readable) {
    MakeError(kErrorFileNotFound);
    return;
  }
  TAssemblerProgram& program = *Program;
  std::string upper = fileName;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  uint8_t cls = 0;
  int32_t number = 0;
  if (!program.FileNameTree.Find(upper, cls, number)) {
    program.FileNames.push_back(fileName);
    number = static_cast<int32_t>(program.FileNames.size());
    program.FileNameTree.Add(upper, kKindUserSymbol, true, number);
  }
  const TSourcePlace saved = Place;
  Place.CurrentFileName = fileName;
  Place.Line = 1;
  Place.Column = 0;
  Place.FileIndex = number;
  Parse(content);
  const bool failed = Messages.HasError;
  const int32_t errorLine = Place.Line, errorColumn = Place.Column;
  Place = saved;
  if (failed) {
    // The message already names the place inside the file.
    (void)errorLine;
    (void)errorColumn;
  }
}

void TAssembler::AddImport(int32_t symbolIndex, const std::string& libraryName, const std::string& functionName) {
  TAssemblerProgram& program = *Program;
  TUserSymbol* symbol = program.UserSymbols.Get(symbolIndex);
  for (const auto& existing : program.Imports) {
    if (existing->Name != functionName) continue;
    // A second name for the same function shares its import; the same name
    // from another library would be a different function.
    if (existing->Library != nullptr && existing->Library->Name != libraryName) {
      MakeErrorText("Function \"" + functionName + "\" is already imported from library \"" + existing->Library->Name +
                    "\"");
      return;
    }
    if (symbol != nullptr && symbol != existing->Symbol) {
      symbol->Import = existing.get();
      symbol->SymbolType = kSymbolImport;
      if (symbol->Used) {
        existing->Used = true;
        if (existing->Library != nullptr) existing->Library->Used = true;
      }
    }
    return;
  }
  TAssemblerImportLibraryItem* library = nullptr;
  for (const auto& l : program.ImportLibraries)
    if (l->Name == libraryName) library = l.get();
  if (library == nullptr) {
    program.ImportLibraries.push_back(std::make_unique<TAssemblerImportLibraryItem>());
    library = program.ImportLibraries.back().get();
    library->Name = libraryName;
  }
  if (symbol == nullptr) return;
  auto import = std::make_unique<TAssemblerImportItem>();
  import->Name = functionName;
  import->Library = library;
  import->Symbol = symbol;
  if (symbol->Used) {
    import->Used = true;
    library->Used = true;
  }
  symbol->Import = import.get();
  symbol->SymbolType = kSymbolImport;
  program.Imports.push_back(std::move(import));
}

void TAssembler::AddExport(int32_t symbolIndex, const std::string& exportName) {
  TAssemblerProgram& program = *Program;
  TUserSymbol* symbol = program.UserSymbols.Get(symbolIndex);
  if (symbol == nullptr) return;
  for (const auto& e : program.Exports)
    if (e->Symbol == symbol || e->Name == exportName) return;
  auto item = std::make_unique<TAssemblerExportItem>();
  item->Name = exportName;
  item->Symbol = symbol;
  item->Line = Place.Line;
  item->Column = Place.Column;
  item->FileIndex = Place.FileIndex;
  symbol->Export = item.get();
  program.Exports.push_back(std::move(item));
}

// --- The reading state's parse ---

void TParser::ParseText(const std::string& source) {
  std::string text;
  int32_t quoteLine = 0, quoteColumn = 0, nulLine = -1, nulColumn = 0;
  if (!StripComments(source, text, quoteLine, quoteColumn, nulLine, nulColumn)) {
    // An open quote would swallow the rest of the source unread.
    Asm.Place.Line += quoteLine;
    Asm.Place.Column = quoteColumn;
    Asm.MakeErrorText("Unterminated string");
    return;
  }
  if (nulLine >= 0) {
    // A NUL byte would read as the end of the text and drop the rest unread.
    Asm.Place.Line += nulLine;
    Asm.Place.Column = nulColumn;
    Asm.MakeError(kErrorUnknownCharacter);
    return;
  }
  SplitLines(Lines, text);
  if (Asm.Program->FirstItem == nullptr) Asm.NewItem()->Kind = kItemHead;
  LineIndex = 0;
  LoadLine(0);
  NextChar();
  TokenMode = 0;
  ParseStatements(false, false);
}

void TParser::ReportParseStatus() {
  if (!Asm.StatusCallback) return;
  Asm.Status("Parsing " + Asm.PlaceText() + "(" + IntegerToText(Asm.Place.Line) + "," +
             IntegerToText(Asm.Place.Column) + ")");
}

TCodeItem* TParser::NewStatementItem(uint8_t kind) {
  TCodeItem* item = Asm.NewItem();
  item->Kind = kind;
  item->Line = StatementLine;
  item->Column = Asm.Place.StatementColumn;
  item->FileIndex = Asm.Place.FileIndex;
  return item;
}

void TParser::CutBody(TCodeItem* blockItem, bool elseBody) {
  TCodeItem* first = blockItem->Next;
  (elseBody ? blockItem->ElseBody : blockItem->Body) = first;
  for (TCodeItem* i = first; i != nullptr; i = i->Next) i->Parent = blockItem;
  blockItem->Next = nullptr;
  Asm.Program->LastItem = blockItem;
}

bool TParser::ParseBlock(TAssemblerError error) {
  SkipWhite();
  if (CurrentChar != '{') {
    Asm.MakeError(error);
    return false;
  }
  NextChar();
  SkipWhite();
  // Items made after the block (ELSE IF) carry the statement's place.
  const int32_t line = StatementLine, column = Asm.Place.StatementColumn;
  if (CurrentChar != '}') ParseStatements(false, true);
  StatementLine = line;
  Asm.Place.StatementColumn = column;
  if (Asm.Messages.HasError) return false;
  if (CurrentChar != '}') {
    Asm.MakeError(error);
    return false;
  }
  NextChar();
  return true;
}

bool TParser::ParseBlockBody(TCodeItem* blockItem, TAssemblerError error, bool elseBody) {
  const bool ok = ParseBlock(error);
  CutBody(blockItem, elseBody);
  return ok;
}

void TParser::ParseStatements(bool single, bool inBlock) {
  TDepthGuard depth(Asm.Run.BlockDepth);
  if (Asm.Run.BlockDepth > kMaxBlockDepth) {
    Asm.MakeErrorText("Blocks nested too deeply");
    return;
  }
  TokenMode = 0;
  if (Asm.StatusCallback) ReportParseStatus();
  while (!Asm.Messages.HasError) {
    if (Asm.StatusCallback && CharCount % 4096 == 0) ReportParseStatus();
    FloatFormat = &DefaultFloatFormat();
    SkipWhite();
    if (CurrentChar == 0) return;
    if (CurrentChar == '\n' || CurrentChar == ';') {
      NextChar();
      continue;
    }
    if (CurrentChar == '}') {
      if (inBlock) return;
      Asm.MakeErrorText("\"}\" outside group");
      return;
    }
    StatementLine = Asm.Place.Line;
    Asm.Place.StatementColumn = Asm.Place.Column;
    TokenMode = kModeStatement;
    bool label = false;
    const char c = CurrentChar;
    if (c == '$' || c == '_' || c == '@' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      StatementWasLabel = false;
      ParseNameStatement();
      label = StatementWasLabel;
    } else if (c == '!') {
      NextChar();
      ParseParseTimeStatement();
    } else if (c == '.') {
      NextChar();
      ParseDirective();
    } else if (c == '{') {
      NextChar();
      ParseStatements(false, true);
      if (!Asm.Messages.HasError && CurrentChar != '}') Asm.MakeError(kErrorGroupSyntax);
      if (Asm.Messages.HasError) return;
      NextChar();
    } else {
      Asm.MakeError(kErrorUnknownCharacter);
      return;
    }
    if (Asm.Messages.HasError) return;
    if (single) return;
    if (label) continue;
    SkipWhite();
    if (CurrentChar == 0) return;
    if (CurrentChar == '\n' || CurrentChar == ';') {
      NextChar();
      continue;
    }
    if (CurrentChar == '}') {
      if (inBlock) return;
      Asm.MakeErrorText("\"}\" outside group");
      return;
    }
    Asm.MakeErrorText("Line end expected");
    return;
  }
}

void TParser::ParseNameStatement() {
  GetToken();
  if (Asm.Messages.HasError) return;
  std::array<int32_t, kPrefixSlotCount> slots{};
  int32_t encoding = 0;
  int prefixCount = 0;
  auto store = [&](int32_t& slot, int32_t code, TAssemblerError conflict) {
    if (slot != 0 && slot != code) Asm.MakeError(conflict);
    slot = code;
  };
  while (!Asm.Messages.HasError) {
    if (TokenKind == kKindPrefix) {
      const std::string name = TPrefixTemplates[TokenValue].Name;
      if (name == "A16")
        store(slots[kSlotAddressSize], kPrefixA16, kErrorAddressSizeConflict);
      else if (name == "A32")
        store(slots[kSlotAddressSize], kPrefixA32, kErrorAddressSizeConflict);
      else if (name == "A64")
        store(slots[kSlotAddressSize], kPrefixA64, kErrorAddressSizeConflict);
      else if (name == "ASP")
        store(slots[kSlotAddressSize], kPrefixASP, kErrorAddressSizeConflict);
      else if (name == "O16")
        store(slots[kSlotOperandSize], kPrefixO16, kErrorOpcodeSizeConflict);
      else if (name == "O32")
        store(slots[kSlotOperandSize], kPrefixO32, kErrorOpcodeSizeConflict);
      else if (name == "O64")
        store(slots[kSlotOperandSize], kPrefixO64, kErrorOpcodeSizeConflict);
      else if (name == "OSP")
        store(slots[kSlotOperandSize], kPrefixOSP, kErrorOpcodeSizeConflict);
      else if (name == "LOCK")
        slots[kSlotLock] = kPrefixLOCK;  // each has one code: never a conflict
      else if (name == "WAIT")
        slots[kSlotWait] = kPrefixWAIT;
      // A second, different encoding prefix is error 61, whose text names
      // the wait prefix.
      else if (name == "EVEX")
        store(encoding, kPrefixEVEX, kErrorWaitConflict);
      else if (name == "VEX3")
        store(encoding, kPrefixVEX3, kErrorWaitConflict);
      else if (name == "VEX2")
        store(encoding, kPrefixVEX2, kErrorWaitConflict);
      else {
        int32_t code = 0;
        if (name == "BND")
          code = kPrefixBND;
        else if (name == "NOBND")
          code = kPrefixNOBND;
        else if (name == "REP")
          code = kPrefixREP;
        else if (name == "REPE")
          code = kPrefixREPE;
        else if (name == "REPNE")
          code = kPrefixREPNE;
        else if (name == "REPNZ")
          code = kPrefixREPNZ;
        else if (name == "REPZ")
          code = kPrefixREPZ;
        else if (name == "XACQUIRE")
          code = kPrefixXACQUIRE;
        else if (name == "XRELEASE")
          code = kPrefixXRELEASE;
        store(slots[kSlotRep], code, kErrorRepConflict);
      }
    } else if (TokenKind == kKindRegister && (TRegisterTemplates[TokenValue].Class & operand_class::kSegment) != 0) {
      if (!AcceptChar(':')) {
        Asm.MakeError(kErrorSegmentPrefixSyntax);
        return;
      }
      store(slots[kSlotSegment], TokenValue, kErrorTooManySegmentRegisters);
    } else {
      break;
    }
    ++prefixCount;
    GetToken();
  }
  if (Asm.Messages.HasError) return;
  if (prefixCount > 0 && TokenKind != kKindMnemonic) {
    Asm.MakeError(kErrorPrefixesAtNonOpcode);
    return;
  }
  if (TokenKind == kKindMnemonic) {
    ParseInstruction(TokenValue, slots, encoding);
    return;
  }
  if (TokenKind == kKindKeyword) {
    const int keyword = TokenValue;
    switch (keyword) {
      case kKwDb:
      case kKwDw:
      case kKwDd:
      case kKwDq:
      case kKwDt:
      case kKwDdq:
      case kKwDo:
      case kKwDy:
      case kKwDz: ParseData(keyword); return;
      case kKwDstr: ParseStringData(false); return;
      case kKwDwstr: ParseStringData(true); return;
      case kKwResb:
      case kKwResw:
      case kKwResd:
      case kKwResq:
      case kKwRest:
      case kKwResdq:
      case kKwReso:
      case kKwResy:
      case kKwResz: ParseReservation(keyword); return;
      case kKwTimes: ParseTimes(); return;
      default: break;
    }
  }
  if (TokenKind == kKindUserSymbol) {
    ParseUserSymbolStatement();
    return;
  }
  Asm.MakeErrorText("Internal error (2015-08-17-21-00-0000)");
}

void TParser::ParseInstruction(int32_t mnemonic, const std::array<int32_t, kPrefixSlotCount>& prefixes,
                               int32_t encoding) {
  TCodeItem* item = NewStatementItem(kItemInstruction);
  item->MnemonicIndex = static_cast<uint16_t>(mnemonic);
  item->Prefixes = prefixes;
  item->EncodingScheme = static_cast<int8_t>(encoding);
  const int32_t maxOperands = TOpcodeTemplates[mnemonic].MaxOperands;
  int count = 0;
  // Operands are read into room for the most an instruction takes, then kept
  // at their count, however the line ends.
  std::array<TOperandRecord, 5> scratch;
  item->Operands.Attach(scratch.data(), scratch.size());
  struct TKeepOperands {
    TAssembler& Asm;
    TCodeItem& Item;
    std::array<TOperandRecord, 5>& Scratch;
    const int& Count;
    ~TKeepOperands() {
      const auto kept = static_cast<std::size_t>(Count);
      TOperandRecord* records = kept > 0 ? Asm.Program->OperandRecords.NewRun(kept) : nullptr;
      for (std::size_t i = 0; i < kept; ++i) records[i] = std::move(Scratch[i]);
      Item.Operands.Attach(records, kept);
    }
  } keep{Asm, *item, scratch, count};
  SkipWhite();
  while (!IsLineEnd() && CurrentChar != '}' && !Asm.Messages.HasError && count < 5) {
    if (count >= maxOperands) {
      Asm.MakeErrorText("Invalid combination of opcode and operands");
      return;
    }
    ParseOperand(*item, count);
    if (Asm.Messages.HasError) return;
    // Only {1toN} makes a broadcast operand: rounding and SAE set EVEX.b
    // through the item's rounding code, and their bits are no element count.
    if ((item->Operands.Mutable(static_cast<std::size_t>(count)).Decorators & 0x20) != 0)
      item->BroadcastOperand = static_cast<uint8_t>(count);
    ++count;
    SkipWhite();
    if (CurrentChar == ',') {
      NextChar();
    } else if (CurrentChar == ':') {
      item->Operands.Mutable(static_cast<std::size_t>(count - 1)).Classes |= operand_class::kColon;
      NextChar();
    } else {
      break;
    }
    SkipWhite();
  }
  item->OperandCount = static_cast<uint8_t>(count);
}

void TParser::ParseData(int keyword) {
  int32_t size = 1;
  switch (keyword) {
    case kKwDb: size = 1; break;
    case kKwDw: size = 2; break;
    case kKwDd: size = 4; break;
    case kKwDq: size = 8; break;
    case kKwDt: size = 10; break;
    case kKwDdq:
    case kKwDo: size = 16; break;
    case kKwDy: size = 32; break;
    default: size = 64; break;
  }
  DataElementSize = size;
  FloatFormat = FloatFormatBySize(size);
  auto valueItem = [&]() -> TCodeItem* {
    SkipWhite();
    TCodeItem* item = NewStatementItem(kItemData);
    item->Line = Asm.Place.Line;
    item->Column = Asm.Place.Column;
    item->Count = size;
    item->Expression = ParseExpression();
    if (Asm.Messages.HasError) return item;
    if (!item->Expression) {
      Asm.MakeError(kErrorSyntax);
      return item;
    }
    SkipWhite();
    if (CurrentChar == '[') {
      NextChar();
      item->SecondExpression = ParseExpression();
      ExpectNumber(']', kErrorSyntax);
    }
    return item;
  };
  do {
    TCodeItem* item = valueItem();
    if (Asm.Messages.HasError) return;
    SkipWhite();
    if (!item->SecondExpression && IsIdentStart()) {
      TokenMode = kModeDup;
      GetToken();
      if (Asm.Messages.HasError) return;
      if (!IsKeywordToken(kKwDup) || !AcceptChar('(')) {
        Asm.MakeError(kErrorSyntax);
        return;
      }
      SkipWhite();
      if (CurrentChar == '?') {
        NextChar();
        item->Kind = kItemReserve;
      } else {
        valueItem();
        if (Asm.Messages.HasError) return;
        item->Kind = kItemTimes;
        CutBody(item);
      }
      if (!ExpectNumber(')', kErrorSyntax)) return;
    }
    SkipWhite();
    if (!IsLineEnd() && CurrentChar != ',' && CurrentChar != '}') {
      Asm.MakeError(kErrorSyntax);
      return;
    }
  } while (AcceptChar(','));
}

void TParser::ParseStringData(bool wide) {
  do {
    SkipWhite();
    TCodeItem* item = NewStatementItem(kItemDataString);
    item->Line = Asm.Place.Line;
    item->Column = Asm.Place.Column;
    if (wide) {
      ReadWideString();
      for (char16_t unit : TokenWideString) {
        item->Text += static_cast<char>(unit & 0xFF);
        item->Text += static_cast<char>(unit >> 8);
      }
    } else {
      ReadString();
      item->Text = TokenString;
    }
    if (Asm.Messages.HasError) return;
  } while (AcceptChar(','));
}

void TParser::ParseReservation(int keyword) {
  int64_t size = 1;
  switch (keyword) {
    case kKwResb: size = 1; break;
    case kKwResw: size = 2; break;
    case kKwResd: size = 4; break;
    case kKwResq: size = 8; break;
    case kKwRest: size = 12; break;
    case kKwResdq:
    case kKwReso: size = 16; break;
    case kKwResy: size = 32; break;
    default: size = 64; break;
  }
  TCodeItem* item = NewStatementItem(kItemReserve);
  item->Count = size;
  item->Expression = ParseExpression();
}

void TParser::ParseTimes() {
  TExpressionPtr count = ParseExpression();
  if (Asm.Messages.HasError) return;
  TCodeItem* before = Asm.Program->LastItem;
  SkipWhite();
  TCodeItem* body = nullptr;
  if (!IsLineEnd() && CurrentChar != '}') {
    const int32_t line = StatementLine, column = Asm.Place.StatementColumn;
    ParseStatements(true, false);
    StatementLine = line;
    Asm.Place.StatementColumn = column;
    body = before->Next;
    before->Next = nullptr;
    Asm.Program->LastItem = before;
  }
  TCodeItem* item = NewStatementItem(kItemTimes);
  item->Expression = std::move(count);
  item->Body = body;
  for (TCodeItem* i = body; i != nullptr; i = i->Next) i->Parent = item;
}

void TParser::ParseUserSymbolStatement() {
  const int32_t index = TokenValue;
  TUserSymbol* symbol = Asm.Program->UserSymbols.Get(index);
  if (symbol == nullptr) return;
  const std::string writtenName = TokenText;
  const bool local = IsLocal != 0;
  if (symbol->SymbolType == kSymbolMultiLineMacro) {
    UseMacro(index);
    return;
  }
  SkipWhite();
  if (CurrentChar == ':') {
    NextChar();
    if (symbol->SymbolType != kSymbolUndefined) {
      Asm.MakeError(kErrorSymbolAlreadyDefined);
      return;
    }
    symbol->SymbolType = kSymbolLabel;
    if (!local) Asm.Program->LastGlobalLabel = writtenName;
    NewStatementItem(kItemLabel)->SymbolIndex = index;
    StatementWasLabel = true;
    return;
  }
  if (CurrentChar == '=' && PeekChar() != '=') {
    NextChar();
    if (symbol->SymbolType != kSymbolUndefined && symbol->SymbolType != kSymbolAssignment) {
      Asm.MakeError(kErrorAssignableSymbolExpected);
      return;
    }
    TCodeItem* item = NewStatementItem(kItemConstant);
    item->SymbolIndex = index;
    item->Expression = ParseExpression();
    if (Asm.Messages.HasError) return;
    // The assignment takes effect at once, so the rest of the text reads
    // the new value.
    const TAssemblerValue value = Evaluate(item->Expression.get(), Asm, false);
    symbol->SymbolType = kSymbolAssignment;
    symbol->Value = value;
    symbol->Defined = true;
    return;
  }
  TokenMode = kModeMember;
  GetToken();
  if (Asm.Messages.HasError) return;
  if (IsKeywordToken(kKwEqu)) {
    if (StructSymbol >= 0) {
      Asm.MakeError(kErrorUnknownSymbol);
      return;
    }
    TCodeItem* item = NewStatementItem(kItemConstant);
    item->SymbolIndex = index;
    item->Expression = ParseExpression();
    if (Asm.Messages.HasError) return;
    // The value as far as it is known now; a self-reference reads the
    // symbol's earlier value, never the definition again.
    symbol->Value = Evaluate(item->Expression.get(), Asm, true);
    symbol->SymbolType = kSymbolConstant;
    symbol->Expression = CopyExpression(item->Expression.get());
    return;
  }
  const int memberBytes = TokenKind == kKindKeyword ? SizeWordBytes(TokenValue) : 0;
  const bool structType = IsStructSymbolToken();
  if ((TokenKind == kKindKeyword && memberBytes != 0) || structType) {
    if (StructSymbol < 0) {
      Asm.MakeError(kErrorOnlyInStruct);
      return;
    }
    TCodeItem* item = NewStatementItem(kItemStructMember);
    item->SymbolIndex = index;
    item->SecondSymbol = StructSymbol;
    item->ThirdSymbol = structType ? TokenValue : -1;
    item->ElementSize = memberBytes;
    item->Count = 1;
    if (AcceptChar('(')) {
      SkipWhite();
      if (CurrentChar != ')') {
        item->Count = 0;
        item->Expression = ParseExpression();
      }
      if (!ExpectNumber(')', kErrorStructMember)) return;
    }
    symbol->SymbolType = kSymbolStructMember;
    symbol->Defined = true;
    symbol->Value = TAssemblerValue::Integer(StructOffset);
    StructOffset += static_cast<int32_t>(item->Count);
    return;
  }
  if (TokenKind != 0) {
    Asm.MakeError(kErrorSyntax);
    return;
  }
  Asm.MakeErrorText("Internal error (2015-08-17-21-04-0000)");
}

bool TParser::ParseParenthesizedExpression(TExpressionPtr& expression) {
  if (!Expect('(', kParenOpen)) return false;
  expression = ParseExpression();
  if (Asm.Messages.HasError) return false;
  return Expect(')', kParenClose);
}

void TParser::ParseDirective() {
  TokenMode = kModeDirective;
  SkipWhite();
  if (!IsIdentStart()) {
    Asm.MakeError(kErrorInvalidControlKeyword);
    return;
  }
  GetToken();
  if (Asm.Messages.HasError) return;
  if (TokenKind != kKindKeyword) {
    uint8_t cls = 0;
    int32_t value = 0;
    const bool keyword = Asm.KeywordTree.Find(TokenUpper, cls, value) && cls == kKindKeyword;
    Asm.MakeError(keyword ? kErrorInvalidKeyword : kErrorInvalidControlKeyword);
    return;
  }
  const int keyword = TokenValue;
  TExpressionPtr expression;
  switch (keyword) {
    case kKwAlign:
      if (ParseParenthesizedExpression(expression)) NewStatementItem(kItemAlign)->Expression = std::move(expression);
      return;
    case kKwBits: {
      if (!Expect('(', kParenOpen)) return;
      ReadNumber();
      if (Asm.Messages.HasError || !Expect(')', kParenClose)) return;
      const int64_t bits = IntToInt64(TokenInteger);
      NewStatementItem(kItemBits)->Count = bits;
      Asm.Pass.Bits = static_cast<int32_t>(bits);
      return;
    }
    case kKwUse16:
    case kKwUse32:
    case kKwUse64: {
      const int32_t bits = keyword == kKwUse16 ? 16 : keyword == kKwUse32 ? 32 : 64;
      NewStatementItem(kItemBits)->Count = bits;
      Asm.Pass.Bits = bits;
      return;
    }
    case kKwCpu: ParseCPU(); return;
    case kKwDefault: ParseDefault(); return;
    case kKwTarget: ParseTarget(); return;
    case kKwSection: ParseSection(); return;
    case kKwSegment: ParseSegment(); return;
    case kKwCode: ParseCode(); return;
    case kKwOptimize: ParseBlock(kErrorOptimizeSyntax); return;
    case kKwComment: ParseComment(); return;
    case kKwScript: ParseScript(); return;
    case kKwOrg:
    case kKwOffset:
      if (ParseParenthesizedExpression(expression)) NewStatementItem(kItemOrg)->Expression = std::move(expression);
      return;
    case kKwStartoffset:
      if (ParseParenthesizedExpression(expression))
        NewStatementItem(kItemStartOffset)->Expression = std::move(expression);
      return;
    case kKwEntrypoint: {
      TCodeItem* item = NewStatementItem(kItemEntryPoint);
      item->Line = Asm.Place.Line;
      item->Column = Asm.Place.Column;
      return;
    }
    case kKwEnd: NewStatementItem(kItemEnd); return;
    case kKwDirectoryentry: {
      if (!ExpectNumber('(', kErrorDirectoryEntrySyntax)) return;
      expression = ParseExpression();
      if (Asm.Messages.HasError || !ExpectNumber(')', kErrorDirectoryEntrySyntax)) return;
      TCodeItem* item = NewStatementItem(kItemDirectoryEntry);
      item->Expression = std::move(expression);
      ParseBlockBody(item, kErrorDirectoryEntrySyntax);
      return;
    }
    case kKwBytediff: ParseBlockBody(NewStatementItem(kItemByteDiff), kErrorByteDiffSyntax); return;
    case kKwSmartlink: ParseSmartLink(); return;
    case kKwStruct: ParseStruct(); return;
    case kKwExternal: ParseExternal(); return;
    case kKwPublic: ParsePublic(); return;
    case kKwExport: ParseExport(); return;
    case kKwLibrary: ParseLibrary(); return;
    case kKwInclude: ParseInclude(); return;
    case kKwIncbin: ParseIncbin(); return;
    case kKwRepeat:
    case kKwWhile: {
      if (!ParseParenthesizedExpression(expression)) return;
      TCodeItem* item = NewStatementItem(keyword == kKwRepeat ? kItemRepeat : kItemWhile);
      item->Expression = std::move(expression);
      ParseBlockBody(item, kErrorGroupExpected);
      return;
    }
    case kKwIf: ParseIf(); return;
    case kKwError:
    case kKwWarning:
      if (ParseParenthesizedExpression(expression))
        NewStatementItem(keyword == kKwError ? kItemError : kItemWarning)->Expression = std::move(expression);
      return;
    case kKwMacro: ParseMacroDefinition(); return;
    case kKwUnmacro: ParseUnmacro(); return;
    case kKwDefine: ParseDefine(); return;
    default: Asm.MakeError(kErrorInvalidKeyword); return;
  }
}

void TParser::ParseCPU() {
  if (!Expect('(', kParenOpen)) return;
  if (!ReadIdent(true)) return;
  if (!Expect(')', kParenClose)) return;
  int32_t level = 111;
  bool known = false;
  for (const TCPURow& row : kCPULevels)
    if (TokenUpper == row.Name) {
      level = row.Level;
      known = true;
    }
  if (!known) Asm.MakeErrorText("Unknown CPU level");
  NewStatementItem(kItemCPU)->Count = level;
}

void TParser::ParseDefault() {
  if (!Expect('(', kParenOpen)) return;
  do {
    if (!IsIdentStart()) {
      Asm.MakeErrorText("REL, ABS, BND or NOBND expected");
      return;
    }
    ReadIdent();
    uint8_t& flags = Asm.Options.DefaultFlags;
    if (TokenUpper == "REL")
      flags |= 1;
    else if (TokenUpper == "ABS")
      flags &= static_cast<uint8_t>(~1);
    else if (TokenUpper == "BND")
      flags |= 2;
    else if (TokenUpper == "NOBND")
      flags &= static_cast<uint8_t>(~2);
    else {
      Asm.MakeErrorText("REL, ABS, BND or NOBND expected");
      return;
    }
  } while (AcceptChar(','));
  Expect(')', kParenClose);
}

void TParser::ParseTarget() {
  if (!Expect('(', kParenOpen)) return;
  if (!ReadIdent(true)) return;
  if (!Expect(')', kParenClose)) return;
  const TTargetRow* target = nullptr;
  for (const TTargetRow& row : kTargets)
    if (TokenUpper == row.Name) target = &row;
  if (target == nullptr) {
    Asm.MakeErrorText("Unknown target file format");
    return;
  }
  TAssemblerOptions& o = Asm.Options;
  o.Target = target->Number;
  Asm.Pass.StartOffset = target->StartOffset;
  if (target->kind == 0) {
    o.StackSize = 0xFFFF;
    o.HeapSize = 0;
  } else if (target->kind != 4) {
    o.StackSize = 0x1000000;
    o.HeapSize = 0x4000000;
    o.CodeBase = 0x1000;
    o.ImageBase = 0x400000;
    if (target->kind == 1) {
      o.Subsystem = 2;
      o.Characteristics = target->Number == 4 ? 0x20F : 0x30F;
      o.DLLCharacteristics = 0;
      o.SizeOfStackReserve = 0x100000;
      o.SizeOfStackCommit = 0x2000;
      o.SizeOfHeapReserve = 0x100000;
      o.SizeOfHeapCommit = 0x2000;
    }
    if (target->kind == 3) o.ImageType = 1;
  }
  NewStatementItem(kItemBits)->Count = target->Bits;
  Asm.Pass.Bits = target->Bits;
  SkipWhite();
  if (CurrentChar != '{') return;
  const bool elf = target->kind == 3;
  ReadBracedList(
      [&] {
        ReadIdent();
        const std::string name = TokenUpper;
        uint8_t kind = 0;
        if (name == "STACK")
          kind = kItemStack;
        else if (name == "HEAP")
          kind = kItemHeap;
        else if (name == "CODEBASE")
          kind = kItemCodeBase;
        else if (name == "IMAGEBASE")
          kind = kItemImageBase;
        else if (name == "SUBSYSTEM")
          kind = kItemSubsystem;
        else if (name == "CHARACTERISTICS")
          kind = kItemCharacteristics;
        else if (name == "DLLCHARACTERISTICS")
          kind = kItemDLLCharacteristics;
        else if (name == "SIZEOFSTACKRESERVE")
          kind = kItemSizeOfStackReserve;
        else if (name == "SIZEOFSTACKCOMMIT")
          kind = kItemSizeOfStackCommit;
        else if (name == "SIZEOFHEAPRESERVE")
          kind = kItemSizeOfHeapReserve;
        else if (name == "SIZEOFHEAPCOMMIT")
          kind = kItemSizeOfHeapCommit;
        else if (name == "STARTOFFSET")
          kind = kItemStartOffset;
        else if (name == "TYPE" && elf)
          kind = kItemImageType;
        if (kind == 0) {
          Asm.MakeErrorText("Unknown target parameter");
          return false;
        }
        if (!AcceptChar('=')) return false;
        NewStatementItem(kind)->Expression = ParseExpression();
        return true;
      },
      "Target group syntax error");
}

void TParser::ParseSection() {
  if (!ExpectNumber('(', kErrorSectionSyntax)) return;
  SkipWhite();
  if (CurrentChar != '"' && CurrentChar != '\'') {
    Asm.MakeError(kErrorSectionSyntax);
    return;
  }
  ReadString();
  const std::string name = TokenString;
  if (Asm.Messages.HasError || !ExpectNumber(',', kErrorSectionSyntax)) return;
  TExpressionPtr flags = ParseExpression();
  TExpressionPtr alignment;
  if (Asm.Messages.HasError) return;
  if (AcceptChar(',')) alignment = ParseExpression();
  if (Asm.Messages.HasError || !flags || !ExpectNumber(')', kErrorSectionSyntax)) {
    if (!flags) Asm.MakeError(kErrorSectionSyntax);
    return;
  }
  TAssemblerSection* section = Asm.FindOrAddSection(name);
  if (section->FlagsExpression)
    section->FlagsExpression = NewExpressionNode('|', std::move(section->FlagsExpression), std::move(flags));
  else
    section->FlagsExpression = std::move(flags);
  SimplifyFully(section->FlagsExpression, Asm);
  if (alignment) {
    section->AlignmentExpression = std::move(alignment);
    SimplifyFully(section->AlignmentExpression, Asm);
  }
  TCodeItem* item = NewStatementItem(kItemSection);
  item->Section = section;
  item->SymbolIndex = -1;
  ParseBlockBody(item, kErrorSectionSyntax);
}

void TParser::ParseSegment() {
  if (!ExpectNumber('(', kErrorSectionSyntax)) return;
  GetToken();
  if (Asm.Messages.HasError) return;
  TUserSymbol* symbol = TokenKind == kKindUserSymbol ? Asm.Program->UserSymbols.Get(TokenValue) : nullptr;
  if (symbol == nullptr || symbol->SymbolType != kSymbolUndefined) {
    Asm.MakeError(kErrorNewSymbolExpected);
    return;
  }
  const int32_t index = TokenValue;
  if (!ExpectNumber(')', kErrorSectionSyntax)) return;
  symbol->SymbolType = kSymbolSegment;
  symbol->Segment = Asm.FindOrAddSegment(symbol->Name);
  TCodeItem* item = NewStatementItem(kItemSegment);
  item->Segment = symbol->Segment;
  item->SymbolIndex = index;
  ParseBlockBody(item, kErrorSectionSyntax);
}

void TParser::ParseCode() {
  SkipWhite();
  if (CurrentChar == '(') {
    int depth = 0;
    do {
      if (CurrentChar == '(')
        ++depth;
      else if (CurrentChar == ')')
        --depth;
      else if (CurrentChar == 0) {
        Asm.MakeError(kErrorGroupExpected);
        return;
      }
      NextChar();
    } while (depth > 0);
  }
  ParseBlock(kErrorGroupExpected);
}

void TParser::ParseComment() {
  SkipWhite();
  if (CurrentChar != '{') {
    Asm.MakeError(kErrorCommentSyntax);
    return;
  }
  int depth = 0;
  do {
    if (CurrentChar == '{')
      ++depth;
    else if (CurrentChar == '}')
      --depth;
    else if (CurrentChar == 0) {
      Asm.MakeError(kErrorCommentSyntax);
      return;
    }
    NextChar();
  } while (depth > 0);
}

void TParser::ParseScript() {
  SkipWhite();
  if (CurrentChar != '{') {
    Asm.MakeErrorText("Script group syntax error");
    return;
  }
  NextChar();
  std::string text;
  int depth = 1;
  // Whether a "/" here starts a regular-expression literal: after an
  // operator character or one of a few words, as in JavaScript.
  auto regexAllowed = [&]() {
    std::size_t k = text.size();
    while (k > 0 && static_cast<uint8_t>(text[k - 1]) <= 32) --k;
    if (k == 0) return true;
    const char p = text[k - 1];
    if (std::string("!&(*+,-:;=?[{|~").find(p) != std::string::npos) return true;
    std::size_t s = k;
    while (s > 0 && ((text[s - 1] >= 'a' && text[s - 1] <= 'z'))) --s;
    const std::string word = text.substr(s, k - s);
    return word == "return" || word == "typeof" || word == "case" || word == "else" || word == "in";
  };
  while (true) {
    const char c = CurrentChar;
    if (c == 0) {
      Asm.MakeErrorText("Script group syntax error");
      return;
    }
    if (c == '\r') {
      NextChar();
      continue;
    }
    if (c == '"' || c == '\'') {
      text += c;
      NextChar();
      while (CurrentChar != c) {
        if (CurrentChar == 0 || CurrentChar == '\n') {
          Asm.MakeErrorText("Unterminated string");
          return;
        }
        if (CurrentChar == '\\') {
          text += CurrentChar;
          NextChar();
          if (CurrentChar == 0) continue;
        }
        text += CurrentChar;
        NextChar();
      }
      text += c;
      NextChar();
      continue;
    }
    if (c == '/' && PeekChar() != '/' && PeekChar() != '*' && regexAllowed()) {
      text += c;
      NextChar();
      bool inClass = false;
      while (CurrentChar != 0 && CurrentChar != '\n' && (CurrentChar != '/' || inClass)) {
        if (CurrentChar == '\\') {
          text += CurrentChar;
          NextChar();
        } else if (CurrentChar == '[') {
          inClass = true;
        } else if (CurrentChar == ']') {
          inClass = false;
        }
        if (CurrentChar == 0) break;
        text += CurrentChar;
        NextChar();
      }
      if (CurrentChar == '/') {
        text += '/';
        NextChar();
      }
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) {
      NextChar();
      break;
    }
    text += c;
    NextChar();
  }
  if (text.empty()) return;
  TCodeItem* item = NewStatementItem(kItemScript);
  item->Text = text;
  item->Line = Asm.Place.Line;
  item->Column = Asm.Place.Column;
}

void TParser::ParseSmartLink() {
  if (!IsIdentStart()) {
    Asm.MakeError(kErrorSmartlinkSyntax);
    return;
  }
  GetToken();
  if (Asm.Messages.HasError) return;
  if (TokenKind != kKindUserSymbol) {
    Asm.MakeError(kErrorUserSymbolExpected);
    return;
  }
  TUserSymbol* symbol = Asm.Program->UserSymbols.Get(TokenValue);
  if (symbol == nullptr || symbol->SymbolType != kSymbolUndefined) {
    Asm.MakeError(kErrorNewSymbolExpected);
    return;
  }
  const int32_t index = TokenValue;
  symbol->SymbolType = kSymbolLabel;
  TCodeItem* item = NewStatementItem(kItemSmartLink);
  item->SymbolIndex = index;
  NewStatementItem(kItemLabel)->SymbolIndex = index;
  ParseBlockBody(item, kErrorSmartlinkSyntax);
}

void TParser::ParseStruct() {
  if (StructSymbol >= 0 || !ExpectNumber('(', kErrorStructSyntax)) {
    Asm.MakeError(kErrorStructSyntax);
    return;
  }
  if (!IsIdentStart()) {
    Asm.MakeError(kErrorStructSyntax);
    return;
  }
  GetToken();
  if (Asm.Messages.HasError) return;
  TUserSymbol* symbol = TokenKind == kKindUserSymbol ? Asm.Program->UserSymbols.Get(TokenValue) : nullptr;
  if (symbol == nullptr) {
    Asm.MakeError(kErrorStructSyntax);
    return;
  }
  if (symbol->SymbolType != kSymbolUndefined) {
    Asm.MakeError(kErrorSymbolAlreadyDefined);
    return;
  }
  const int32_t index = TokenValue;
  if (!ExpectNumber(')', kErrorStructSyntax)) return;
  symbol->SymbolType = kSymbolStruct;
  StructSymbol = index;
  StructPrefix = symbol->Name + ".";
  StructOffset = 0;
  NewStatementItem(kItemStruct)->SymbolIndex = index;
  ParseBlock(kErrorStructSyntax);
  symbol->Defined = true;
  symbol->Value = TAssemblerValue::Integer(StructOffset);
  StructSymbol = -1;
  StructPrefix.clear();
  StructOffset = 0;
}

void TParser::ParseExternal() {
  if (!Expect('(', kParenOpen)) return;
  GetToken();
  if (Asm.Messages.HasError) return;
  TUserSymbol* symbol = TokenKind == kKindUserSymbol ? Asm.Program->UserSymbols.Get(TokenValue) : nullptr;
  if (symbol == nullptr) {
    Asm.MakeError(kErrorUserSymbolExpected);
    return;
  }
  if (symbol->SymbolType == kSymbolLabel && symbol->External) {
    Expect(')', kParenClose);
    return;
  }
  if (symbol->SymbolType != kSymbolUndefined) {
    Asm.MakeError(kErrorExternalSyntax);
    return;
  }
  symbol->SymbolType = kSymbolLabel;
  symbol->External = true;
  symbol->Public = false;
  if (AcceptChar('=')) {
    ReadString();
    if (Asm.Messages.HasError) return;
    symbol->WrittenName = TokenString;
  }
  Expect(')', kParenClose);
}

void TParser::ParsePublic() {
  if (!Expect('(', kParenOpen)) return;
  GetToken();
  if (Asm.Messages.HasError) return;
  TUserSymbol* symbol = TokenKind == kKindUserSymbol ? Asm.Program->UserSymbols.Get(TokenValue) : nullptr;
  if (symbol == nullptr) {
    Asm.MakeError(kErrorUserSymbolExpected);
    return;
  }
  if ((symbol->SymbolType != kSymbolUndefined && symbol->SymbolType != kSymbolLabel) || symbol->External) {
    Asm.MakeError(kErrorPublicSyntax);
    return;
  }
  symbol->Public = true;
  if (AcceptChar('=')) {
    ReadString();
    if (Asm.Messages.HasError) return;
    symbol->WrittenName = TokenString;
  }
  Expect(')', kParenClose);
}

void TParser::ParseExport() {
  if (!Expect('(', kParenOpen)) return;
  GetToken();
  if (Asm.Messages.HasError) return;
  if (TokenKind != kKindUserSymbol) {
    Asm.MakeError(kErrorUserSymbolExpected);
    return;
  }
  const int32_t index = TokenValue;
  if (!Expect('=', "\"=\" expected")) return;
  ReadString();
  if (Asm.Messages.HasError || !Expect(')', kParenClose)) return;
  Asm.AddExport(index, TokenString);
  TCodeItem* item = NewStatementItem(kItemExport);
  item->SymbolIndex = index;
  item->Text = TokenString;
}

void TParser::ParseLibrary() {
  if (!AcceptChar('(')) {
    Asm.MakeErrorText("Library import syntax error");
    return;
  }
  SkipWhite();
  if (CurrentChar != '"' && CurrentChar != '\'') {
    Asm.MakeErrorText("Library import syntax error");
    return;
  }
  ReadString();
  if (Asm.Messages.HasError) return;
  if (!AcceptChar(')')) {
    Asm.MakeErrorText("Library import syntax error");
    return;
  }
  Asm.Program->CurrentLibrary = TokenString;
  NewStatementItem(kItemLibrary)->Text = TokenString;
  SkipWhite();
  if (CurrentChar != '{') return;
  ReadBracedList(
      [&] {
        GetToken();
        if (Asm.Messages.HasError || TokenKind != kKindUserSymbol) return false;
        const int32_t index = TokenValue;
        if (!AcceptChar('=')) return false;
        SkipWhite();
        if (CurrentChar != '"' && CurrentChar != '\'') return false;
        ReadString();
        if (Asm.Messages.HasError) return false;
        Asm.AddImport(index, Asm.Program->CurrentLibrary, TokenString);
        if (Asm.Messages.HasError) return false;
        TCodeItem* item = NewStatementItem(kItemImport);
        item->SymbolIndex = index;
        item->Text = TokenString;
        return true;
      },
      "Library import group syntax error");
}

TCodeItem* TParser::ChainElseIf(TCodeItem* current) {
  TCodeItem* next = NewStatementItem(kItemIf);
  current->Next = nullptr;
  next->Parent = current;
  current->ElseBody = next;
  return next;
}

TParser::TElse TParser::ReadElse(TCodeItem*& current) {
  SkipWhite();
  if (IsLineEnd() || CurrentChar == '}') return TElse::None;
  TokenMode = kModeDirective;
  GetToken();
  if (!IsKeywordToken(kKwElse)) {
    Asm.MakeError(kErrorSyntax);
    return TElse::Error;
  }
  SkipWhite();
  if (!IsIdentStart()) return TElse::Else;
  GetToken();
  if (!IsKeywordToken(kKwIf)) {
    Asm.MakeError(kErrorSyntax);
    return TElse::Error;
  }
  current = ChainElseIf(current);
  return TElse::ElseIf;
}

void TParser::ReadBracedList(const std::function<bool()>& readEntry, const char* message) {
  NextChar();
  while (!Asm.Messages.HasError) {
    SkipWhite();
    if (CurrentChar == '\n' || CurrentChar == ';') {
      NextChar();
      continue;
    }
    if (CurrentChar == '}') {
      NextChar();
      return;
    }
    if (!IsIdentStart()) break;
    StatementLine = Asm.Place.Line;
    Asm.Place.StatementColumn = Asm.Place.Column;
    if (!readEntry() || Asm.Messages.HasError) break;
    SkipWhite();
    if (CurrentChar != '\n' && CurrentChar != ';' && CurrentChar != '}') break;
  }
  Asm.MakeErrorText(message);  // kept out when an entry raised its own error
}

void TParser::ParseIf() {
  // .IF chains: each ELSE IF item is the only item of the ElseBody before it.
  TCodeItem* first = NewStatementItem(kItemIf);
  TCodeItem* current = first;
  bool decided = false;  // a constant true condition came before
  while (!Asm.Messages.HasError) {
    TExpressionPtr condition;
    if (!ParseParenthesizedExpression(condition)) break;
    const bool constant = condition && condition->Operation == 'x' && condition->Value.ValueKind == kValueInteger;
    const bool value = constant && !IntIsZero(condition->Value.Integer());
    current->Expression = std::move(condition);
    if (decided || (constant && !value)) {
      if (!SkipBlock(kErrorGroupExpected)) break;
    } else if (!ParseBlockBody(current, kErrorGroupExpected)) {
      break;
    }
    if (constant && value) decided = true;
    const TElse next = ReadElse(current);
    if (next == TElse::ElseIf) continue;
    if (next == TElse::Else) {
      if (decided)
        SkipBlock(kErrorGroupExpected);
      else
        ParseBlockBody(current, kErrorGroupExpected, true);
    }
    break;
  }
  first->Next = nullptr;
  Asm.Program->LastItem = first;
}

}  // namespace morvandelisk
