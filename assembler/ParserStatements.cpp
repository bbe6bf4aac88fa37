// The statement loop, instructions, data, labels and variables; the
// directives are in ParserDirectives.cpp.
#include "assembler/AssemblerKeywords.h"
#include "assembler/AssemblerUtils.h"
#include "assembler/InstructionTables.h"
#include "assembler/Parser.h"
#include "assembler/TextHelpers.h"

#include <exception>
#include <string>
#include <string_view>

namespace morvandelisk {

namespace {

// The message of a word that begins a statement and is none of its kinds.
const std::string kUnknownStatementWord = "Unknown instruction or directive: ";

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

// Counts one more level (or Step more) while it lives.
class TDepthGuard {
 public:
  explicit TDepthGuard(int32_t& depth, int32_t step = 1) : depth_(depth), step_(step) { depth_ += step_; }
  ~TDepthGuard() { depth_ -= step_; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  int32_t& depth_;
  int32_t step_;
};

// A place in a text: 0-based line, 1-based column; Line -1 for none.
struct TTextPlace {
  int32_t Line = -1;
  int32_t Column = 0;
};

// What StripComments found that the parse reports.
struct TStrippedText {
  TTextPlace OpenQuote;    // a quoted run still open at the end of the text
  TTextPlace FirstNul;     // the first NUL byte
  TTextPlace OpenComment;  // a "/*" with no "*/" after it
};

// StripComments of the statement parser. Returns false, with the place of
// the opening quote, when a quoted run is still open at the end of the text.
bool StripComments(const std::string& source, std::string& out, TStrippedText& found) {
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
      found.OpenQuote = {line, column + 1};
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
      const TTextPlace opened{line, column + 1};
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
      } else {
        found.OpenComment = opened;
      }
      continue;
    }
    if (c == '/' && i + 1 < n && source[i + 1] == '/') {
      while (i < n && source[i] != '\n') ++i;
      continue;
    }
    if (c == 0 && found.FirstNul.Line < 0) found.FirstNul = {line, column + 1};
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
  Program->Prepared = false;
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
  TAssemblerProgram& program = *Program;
  auto fileNumber = [&]() {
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
    return number;
  };
  std::string content;
  if (Run.ParseDepth == 0) {
    // The file named on the command line: no statement includes it, so a
    // file that cannot be read is reported at its own first line.
    const TSourcePlace outside = Place;
    Place.CurrentFileName = fileName;
    Place.Line = 1;
    Place.Column = 0;
    Place.FileIndex = fileNumber();
    const bool read = ReadIncludedFile(*this, fileName, content);
    Place = outside;
    if (!read) return;
  } else if (!ReadIncludedFile(*this, fileName, content)) {
    return;
  }
  const int32_t number = fileNumber();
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

void TParser::ReadStrippedText(const std::string& text) {
  SplitLines(Lines, text);
  if (Asm.Program->FirstItem == nullptr) Asm.NewItem()->Kind = kItemHead;
  LineIndex = 0;
  LoadLine(0);
  NextChar();
  TokenMode = 0;
  ParseStatements(false, false);
}

void TParser::ParseText(const std::string& source) {
  std::string text;
  TStrippedText found;
  auto at = [&](const TTextPlace& place) {
    Asm.Place.Line += place.Line;
    Asm.Place.Column = place.Column;
  };
  const TSourcePlace start = Asm.Place;
  // A quote left open would swallow the rest of the source unread, a NUL
  // byte would read as its end. The lines before the first of them are read
  // first: an error of theirs comes first, and their warnings (a value cut
  // to its field) come with this error. A NUL set down stands before any
  // quote the text leaves open.
  const bool openQuote = !StripComments(source, text, found);
  if (openQuote || found.FirstNul.Line >= 0) {
    const bool nul = found.FirstNul.Line >= 0;
    const TTextPlace stop = nul ? found.FirstNul : found.OpenQuote;
    std::size_t end = 0;
    for (int32_t line = 0; line < stop.Line; ++line) end = text.find('\n', end) + 1;
    text.resize(end);
    ReadStrippedText(text);
    if (Asm.Messages.HasError && static_cast<std::size_t>(LineIndex) + 1 < Lines.size()) return;
    // An error at the end of those lines is a block left open at the stop.
    Asm.Messages.HasError = false;
    Asm.Messages.FirstError.clear();
    Asm.Place = start;
    at(stop);
    Asm.Run.CurrentSerial = Asm.Run.ItemSerial;
    if (nul)
      Asm.MakeError(kErrorUnknownCharacter);
    else
      Asm.MakeErrorText("Unterminated string");
    return;
  }
  ReadStrippedText(text);
  if (found.OpenComment.Line >= 0) {
    // The rest of the text is comment, as designed; the writer should know,
    // after what was read before it.
    const TSourcePlace saved = Asm.Place;
    Asm.Place = start;
    at(found.OpenComment);
    Asm.Run.CurrentSerial = Asm.Run.ItemSerial;
    Asm.MakeWarning("Comment \"/*\" not closed: the rest of the text is comment");
    Asm.Place = saved;
  }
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
  const int32_t openLine = Asm.Place.Line, openColumn = Asm.Place.Column, openSerial = Asm.Run.CurrentSerial;
  NextChar();
  SkipWhite();
  // Items made after the block (ELSE IF) carry the statement's place.
  const int32_t line = StatementLine, column = Asm.Place.StatementColumn;
  if (CurrentChar != '}') ParseStatements(false, true);
  StatementLine = line;
  Asm.Place.StatementColumn = column;
  if (Asm.Messages.HasError) return false;
  if (CurrentChar != '}') {
    ReportUnclosed(error, openLine, openColumn, '{', openSerial);
    return false;
  }
  NextChar();
  return true;
}

bool TParser::ParseBlockBody(TCodeItem* blockItem, TAssemblerError error, bool elseBody) {
  const bool repeated = blockItem->Kind == kItemRepeat || blockItem->Kind == kItemWhile;
  // An .if is decided as its line is read only when its condition, and
  // every condition of the chain before it, was a number then.
  const bool decided = repeated || (blockItem->Kind == kItemIf && blockItem->Count != 1);
  TDepthGuard decidedDepth(Asm.Run.PassDecidedDepth, decided ? 1 : 0);
  TDepthGuard repeatedDepth(Asm.Run.PassRepeatedDepth, repeated ? 1 : 0);
  const int32_t openLoop = Asm.Run.OpenLoopSerial;
  if (repeated && openLoop < 0) Asm.Run.OpenLoopSerial = blockItem->Serial;
  const bool ok = ParseBlock(error);
  Asm.Run.OpenLoopSerial = openLoop;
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
    // What is said from here on belongs to the next statement.
    Asm.Run.CurrentSerial = Asm.Run.ItemSerial;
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
      const int32_t openLine = Asm.Place.Line, openColumn = Asm.Place.Column, openSerial = Asm.Run.CurrentSerial;
      NextChar();
      ParseStatements(false, true);
      if (!Asm.Messages.HasError && CurrentChar != '}')
        ReportUnclosed(kErrorGroupSyntax, openLine, openColumn, '{', openSerial);
      if (Asm.Messages.HasError) return;
      NextChar();
    } else {
      Asm.MakeError(kErrorUnknownCharacter);
      return;
    }
    if (Asm.Messages.HasError) return;
    if (single) {
      // A label and the statement after it on its line are one statement
      // here: TIMES repeats both (times 0 l: nop emits no nop).
      if (!label) return;
      SkipWhite();
      if (IsLineEnd() || CurrentChar == '}') return;
      continue;
    }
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
  bool lastWasWait = false;
  auto store = [&](int32_t& slot, int32_t code, TAssemblerError conflict) {
    if (slot != 0 && slot != code) Asm.MakeError(conflict);
    slot = code;
  };
  // A word of the instruction set followed by a colon: a label that cannot
  // be one (loop: dec ecx would read as LOOP with the operands ": dec ecx").
  // The same word followed by "=" or EQU: a variable or constant that
  // cannot be one either (mov = 3 once read as MOV with the operand "= 3").
  auto wordAsLabel = [&]() {
    const char* use = WordUsedAsName();
    if (use == nullptr) return false;
    Asm.Place.Column = TokenColumn;
    Asm.MakeErrorText(std::string(TokenKind == kKindPrefix     ? "A prefix cannot be a "
                                  : TokenKind == kKindMnemonic ? "A mnemonic cannot be a "
                                  : TokenKind == kKindRegister ? "A register cannot be a "
                                                               : "A keyword cannot be a ") +
                      use + ": " + TokenText);
    return true;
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
    lastWasWait = TokenKind == kKindPrefix && slots[kSlotWait] == kPrefixWAIT &&
                  std::string_view(TPrefixTemplates[TokenValue].Name) == "WAIT";
    if (TokenKind == kKindPrefix && wordAsLabel()) return;
    GetToken();
  }
  if (Asm.Messages.HasError) return;
  if ((TokenKind == kKindMnemonic || TokenKind == kKindKeyword) && wordAsLabel()) return;
  // WAIT alone is the instruction (FWAIT, 9B), not a prefix of nothing.
  if (lastWasWait && TokenKind != kKindMnemonic && (IsLineEnd() || CurrentChar == '}')) {
    uint8_t cls = 0;
    int32_t fwait = 0;
    if (Asm.KeywordTree.Find("FWAIT", cls, fwait) && cls == kKindMnemonic) {
      slots[kSlotWait] = 0;
      ParseInstruction(fwait, slots, encoding);
      return;
    }
  }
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
  // A register or a word of another kind where a statement begins.
  if (TokenKind == kKindRegister && wordAsLabel()) return;
  Asm.Place.Column = TokenColumn;
  Asm.MakeErrorText(kUnknownStatementWord + TokenText);
}

const char* TParser::WordUsedAsName() {
  SkipWhite();
  if (CurrentChar == ':') return "label";
  if (CurrentChar == '=' && PeekChar() != '=') return "name";
  // EQU and a blank or the line's end after it.
  if ((CurrentChar | 0x20) != 'e' || PendingLineBreak || LineColumn + 1 > CurrentLine.size()) return nullptr;
  const std::size_t at = LineColumn - 1;  // the character after CurrentChar
  if ((CurrentLine[at] | 0x20) != 'q' || (CurrentLine[at + 1] | 0x20) != 'u') return nullptr;
  const char after = at + 2 < CurrentLine.size() ? CurrentLine[at + 2] : ' ';
  const bool identifier = (after >= '0' && after <= '9') || ((after | 0x20) >= 'a' && (after | 0x20) <= 'z') ||
                          after == '_' || after == '$' || after == '@' || after == '.';
  return identifier ? nullptr : "name";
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
        item->Kind = kItemReserve;  // its ElementSize 0 names the DUP in messages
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
  item->ElementSize = keyword;  // the word its messages name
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
    TDepthGuard decidedDepth(Asm.Run.PassDecidedDepth, 1);
    TDepthGuard repeatedDepth(Asm.Run.PassRepeatedDepth, 1);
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

void TParser::ReportAlreadyDefined() { ReportAlreadyDefined(TokenText, TokenColumn); }

bool TParser::RefuseInPassDecidedBlock(const char* kind, const std::string& name, int32_t column,
                                       const char* otherwise) {
  if (Asm.Run.PassDecidedDepth == 0) return false;
  Asm.Place.Column = column;
  Asm.MakeErrorText(std::string(kind) + " " + name + " is defined inside a block the passes decide (" +
                    kPassDecidedBlocks + "), where it would stand whether the block is assembled or not: define it " +
                    (otherwise != nullptr ? std::string("outside, in a \"!\" block, ") + otherwise
                                          : std::string("outside, or in a \"!\" block")));
  return true;
}

void TParser::ReportAlreadyDefined(const std::string& name, int32_t column) {
  Asm.Place.Column = column;
  Asm.MakeErrorText(AssemblerErrorMessage(kErrorSymbolAlreadyDefined) + ": " + name);
}

bool TParser::ReachesSymbol(const TAssemblerExpression* node, int32_t target, std::vector<bool>& seen,
                            int32_t& through) {
  if (node == nullptr) return false;
  if (node->Operation == 'v') {
    if (node->Index == target) return true;
    const TUserSymbol* symbol = Asm.Program->UserSymbols.Get(node->Index);
    const auto at = static_cast<std::size_t>(node->Index);
    if (symbol == nullptr || symbol->SymbolType != kSymbolConstant || at >= seen.size() || seen[at]) return false;
    seen[at] = true;  // each constant is followed once: a shared one costs nothing more
    int32_t inner = -1;
    if (!ReachesSymbol(symbol->Expression.get(), target, seen, inner)) return false;
    through = node->Index;
    return true;
  }
  return ReachesSymbol(node->Left.get(), target, seen, through) ||
         ReachesSymbol(node->Right.get(), target, seen, through) ||
         ReachesSymbol(node->Third.get(), target, seen, through);
}

void TParser::ParseUserSymbolStatement() {
  const int32_t index = TokenValue;
  TUserSymbol* symbol = Asm.Program->UserSymbols.Get(index);
  if (symbol == nullptr) return;
  const std::string writtenName = TokenText;
  const int32_t nameColumn = TokenColumn;
  const bool local = IsLocal != 0;
  if (symbol->SymbolType == kSymbolMultiLineMacro) {
    UseMacro(index);
    return;
  }
  SkipWhite();
  // A word that expressions read as their own (__COUNTER__, BYTE, SHORT):
  // a label or variable of that name could never be read.
  auto expressionWord = [&](const char* use) {
    uint8_t kind = 0;
    int32_t word = 0;
    if (!Asm.KeywordTree.Find(symbol->Name, kind, word) || kind != kKindKeyword ||
        (TKeywordTemplates[word].Mask & kModeExpression) == 0)
      return false;
    Asm.Place.Column = nameColumn;
    Asm.MakeErrorText(std::string("A keyword cannot be a ") + use + ": " + writtenName);
    return true;
  };
  // Only a label can be public: a constant has no place in a section.
  auto publicConstant = [&]() {
    if (!symbol->Public) return false;
    Asm.Place.Column = nameColumn;
    Asm.MakeErrorText(writtenName + " is public: only a label can be public");
    return true;
  };
  if (CurrentChar == ':') {
    NextChar();
    if (symbol->SymbolType != kSymbolUndefined) {
      ReportAlreadyDefined(writtenName, nameColumn);
      return;
    }
    if (expressionWord("label")) return;
    symbol->SymbolType = kSymbolLabel;
    if (!local) Asm.Program->LastGlobalLabel = writtenName;
    NewStatementItem(kItemLabel)->SymbolIndex = index;
    StatementWasLabel = true;
    return;
  }
  if (CurrentChar == '=' && PeekChar() != '=') {
    NextChar();
    if (symbol->SymbolType != kSymbolUndefined && symbol->SymbolType != kSymbolAssignment) {
      ReportAlreadyDefined(writtenName, nameColumn);
      return;
    }
    if (expressionWord("name") || publicConstant()) return;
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
  // nasm's far returns with their operand size in the name; RETF with
  // O16, O32 or O64 here.
  if (symbol->SymbolType == kSymbolUndefined) {
    static constexpr struct {
      const char* Name;
      int32_t Prefix;
    } kSizedFarReturns[] = {{"RETFW", kPrefixO16}, {"RETFD", kPrefixO32}, {"RETFQ", kPrefixO64}};
    for (const auto& form : kSizedFarReturns) {
      uint8_t cls = 0;
      int32_t retf = 0;
      if (symbol->Name != form.Name || !Asm.KeywordTree.Find("RETF", cls, retf) || cls != kKindMnemonic) continue;
      std::array<int32_t, kPrefixSlotCount> slots{};
      slots[kSlotOperandSize] = form.Prefix;
      ParseInstruction(retf, slots, 0);
      return;
    }
  }
  TokenMode = kModeMember;
  GetToken();
  if (Asm.Messages.HasError) return;
  if (IsKeywordToken(kKwEqu)) {
    if (StructSymbol >= 0) {
      Asm.MakeError(kErrorUnknownSymbol);
      return;
    }
    // A name has one meaning: a label x then x equ 5 once sent jmp x to 5,
    // and a constant defined twice gave every use before the second
    // definition the second value, as a constant is read whole before the
    // passes. .define makes the same constant, so it is one definition too.
    // The same expression again says nothing new (an include read twice).
    const bool again = symbol->SymbolType == kSymbolConstant;
    if (symbol->SymbolType != kSymbolUndefined && !again) {
      ReportAlreadyDefined(writtenName, nameColumn);
      return;
    }
    // Said at the first definition: in the other branch of the same .if a
    // second one would only be "already defined".
    if (RefuseInPassDecidedBlock("Constant", writtenName, nameColumn, "or use a variable")) return;
    if (expressionWord("name") || publicConstant()) return;
    TCodeItem* item = NewStatementItem(kItemConstant);
    item->SymbolIndex = index;
    item->Expression = ParseExpression();
    if (Asm.Messages.HasError) return;
    if (again && !TreesEqual(item->Expression.get(), symbol->Expression.get())) {
      ReportAlreadyDefined(writtenName, nameColumn);
      return;
    }
    // A definition that reaches its own name, directly or through other
    // constants (a equ b + 1, b equ a), has no value: each pass would read
    // the value of the pass before and count the passes.
    std::vector<bool> seen(static_cast<std::size_t>(Asm.Program->UserSymbols.Count()), false);
    int32_t through = -1;
    if (ReachesSymbol(item->Expression.get(), index, seen, through)) {
      const TUserSymbol* via = Asm.Program->UserSymbols.Get(through);
      Asm.Place.Column = nameColumn;
      Asm.MakeErrorText("Circular definition: " + writtenName + " refers to itself" +
                        (via != nullptr ? " through " + via->WrittenName : std::string()));
      return;
    }
    // The value as far as it is known now.
    symbol->Value = Evaluate(item->Expression.get(), Asm, true);
    symbol->SymbolType = kSymbolConstant;
    symbol->ParameterCount = 0;  // a DEFINE sets its own after this
    symbol->Variadic = false;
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
    if (symbol->SymbolType != kSymbolUndefined) {
      // A member's name is the structure's, a period and its own.
      const TUserSymbol* structure = Asm.Program->UserSymbols.Get(StructSymbol);
      const bool member = structure != nullptr && symbol->Name.compare(0, StructPrefix.size(), StructPrefix) == 0;
      ReportAlreadyDefined((member ? structure->WrittenName + "." : std::string()) + writtenName, nameColumn);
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
  // A name never defined, followed by nothing a definition takes: a
  // mistyped mnemonic or directive (RETT, ADDD EAX, 2), named at its column.
  if (symbol->SymbolType == kSymbolUndefined) {
    Asm.Place.Column = nameColumn;
    Asm.MakeErrorText(kUnknownStatementWord + writtenName);
    return;
  }
  Asm.MakeError(kErrorSyntax);
}

}  // namespace morvandelisk
