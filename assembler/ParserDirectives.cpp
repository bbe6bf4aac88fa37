// The directives: the statements that begin with "." (ALIGN to WHILE, the
// statement IF among them), with their tables of targets and processor levels.
#include "assembler/AssemblerKeywords.h"
#include "assembler/Parser.h"

namespace morvandelisk {

namespace {

// One row of kTargets, found by Name: Number becomes Options.Target, StartOffset becomes
// Pass.StartOffset, Bits becomes the starting word size, and kind picks which group of defaults
// ParseTarget sets.
struct TTargetRow {
  const char* Name;
  uint8_t Number;
  int32_t StartOffset;
  int32_t Bits;
  int kind;  // 0 BIN/COM/MZ, 1 PE, 2 COFF/OMF/TRI, 3 ELF, 4 RUNTIME
};

// Searched by ParseTarget with a plain loop over every row; TokenUpper is compared, so the names
// are matched in upper case.
const TTargetRow kTargets[] = {
    {"BIN", 0, 0, 16, 0},    {"COM", 1, 0x100, 16, 0},  {"MZEXE", 2, 0x100, 16, 0}, {"PE32", 3, 0, 32, 1},
    {"PE64", 4, 0, 64, 1},   {"COFFDOS", 5, 0, 32, 2},  {"COFF32", 6, 0, 32, 2},    {"COFF64", 7, 0, 64, 2},
    {"ELF32", 8, 0, 32, 3},  {"ELFX32", 9, 0, 64, 3},   {"ELF64", 10, 0, 64, 3},    {"OMF16", 11, 0, 16, 2},
    {"OMF32", 12, 0, 16, 2}, {"RUNTIME", 14, 0, 32, 4}, {"TRI32", 15, 0, 32, 2},    {"TRI64", 16, 0, 64, 2},
};

// One row of kCPULevels: a name accepted by .CPU and the level it stores in the item's Count;
// several names may share one level.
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

}  // namespace

// Reads "( expression )". Returns false when either parenthesis is missing or the expression
// raised an error, so callers build their item only on true.
bool TParser::ParseParenthesizedExpression(TExpressionPtr& expression) {
  if (!Expect('(', kParenOpen)) return false;
  expression = ParseExpression();
  if (Asm.Messages.HasError) return false;
  return Expect(')', kParenClose);
}

// Handles the word after ".": reads it with TokenMode limited to directive words and dispatches on
// its keyword value. Each case either builds its item itself or hands over to a ParseX method.
void TParser::ParseDirective() {
  // With only directive words allowed, GetToken gives kKindKeyword just for directives, and any
  // other word comes back as another kind.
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
    // A word that is a keyword elsewhere (a mnemonic, say) gets "invalid keyword"; an unknown word
    // gets "invalid control keyword".
    const bool keyword = Asm.KeywordTree.Find(TokenUpper, cls, value) && cls == kKindKeyword;
    Asm.MakeError(keyword ? kErrorInvalidKeyword : kErrorInvalidControlKeyword);
    return;
  }
  const int keyword = TokenValue;
  TExpressionPtr expression;
  switch (keyword) {
    case kKwAlign:
      // The item is made only after the whole "( … )" reads without error, so a malformed ALIGN
      // leaves no item.
      if (ParseParenthesizedExpression(expression)) NewStatementItem(kItemAlign)->Expression = std::move(expression);
      return;
    case kKwBits: {
      if (!Expect('(', kParenOpen)) return;
      ReadNumber();
      if (Asm.Messages.HasError || !Expect(')', kParenClose)) return;
      // The whole number, not its low 64 bits (0x10000000000000020 is no
      // 32): one past them is saturated and refused as any other.
      const int64_t bits = IntFitsBits(TokenInteger, 63) ? IntToInt64(TokenInteger) : INT64_MAX;
      // The item keeps the saturated count, which the passes check, while Pass.Bits changes at
      // once, so the statements read after it are parsed in the new size.
      NewStatementItem(kItemBits)->Count = bits;
      Asm.Pass.Bits = static_cast<int32_t>(IntToInt64(TokenInteger));
      return;
    }
    case kKwUse16:
    case kKwUse32:
    case kKwUse64: {
      // USE16, USE32 and USE64 are fixed forms of .BITS: the same kind of item and the same
      // immediate change to Pass.Bits.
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
      // The entry point keeps the place where reading stands, so the passes can name it in a
      // message.
      TCodeItem* item = NewStatementItem(kItemEntryPoint);
      item->Line = Asm.Place.Line;
      item->Column = Asm.Place.Column;
      return;
    }
    case kKwEnd: NewStatementItem(kItemEnd); return;
    case kKwDirectoryentry: {
      // ExpectNumber raises the directive's own numbered error, not the generic "( expected" text.
      if (!ExpectNumber('(', kErrorDirectoryEntrySyntax)) return;
      expression = ParseExpression();
      if (Asm.Messages.HasError || !ExpectNumber(')', kErrorDirectoryEntrySyntax)) return;
      TCodeItem* item = NewStatementItem(kItemDirectoryEntry);
      item->Expression = std::move(expression);
      // The item is created before its body is read, so the statements of the block belong to it.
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
      // REPEAT and WHILE differ only in the item kind; both keep the count or condition expression
      // and a block body.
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

// Reads ".CPU(name)". A name may start with a digit ("386"). The loop does not stop at a match, so
// the last row with that name decides; every row name is distinct, so each match gives one level.
void TParser::ParseCPU() {
  if (!Expect('(', kParenOpen)) return;
  if (!ReadIdent(true)) return;
  if (!Expect(')', kParenClose)) return;
  // When no row matches, the error is raised but the item is still made with level 111.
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

// Reads a comma-separated list of words inside parentheses and applies each one at once to
// Options.DefaultFlags; no item is made. For example, ".DEFAULT(REL, NOBND)" sets bit 0 and then
// clears bit 1.
void TParser::ParseDefault() {
  if (!Expect('(', kParenOpen)) return;
  do {
    if (!IsIdentStart()) {
      Asm.MakeErrorText("REL, ABS, BND or NOBND expected");
      return;
    }
    ReadIdent();
    uint8_t& flags = Asm.Options.DefaultFlags;
    // Bit 0 is set by REL and cleared by ABS; bit 1 is set by BND and cleared by NOBND. A later
    // word overrides an earlier one.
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

// Reads ".TARGET(name)" and then an optional braced list of parameters. The options are set while
// the text is read, and each parameter becomes its own item, whose expression the passes evaluate
// later.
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
  // Kind 0 (BIN, COM, MZEXE) gets a small stack and no heap. Kinds 1 to 3 get image defaults.
  // RUNTIME (kind 4) falls through both branches and leaves the options as they were.
  if (target->kind == 0) {
    o.StackSize = 0xFFFF;
    o.HeapSize = 0;
  } else if (target->kind != 4) {
    o.StackSize = 0x1000000;
    o.HeapSize = 0x4000000;
    o.CodeBase = 0x1000;
    o.ImageBase = 0x400000;
    // Only the PE rows also get their header defaults; the Characteristics value depends on
    // whether Number is 4 (PE64).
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
  // A target also sets the word size, both as an item for the passes and at once for the parser.
  NewStatementItem(kItemBits)->Count = target->Bits;
  Asm.Pass.Bits = target->Bits;
  SkipWhite();
  // The parameter list is optional: anything but "{" after the ")" ends the directive here.
  if (CurrentChar != '{') return;
  // TYPE is a parameter only for ELF targets; for the others it stays kind 0 and is reported as
  // unknown.
  const bool elf = target->kind == 3;
  ReadBracedList(
      [&] {
        SkipWhite();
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
        // A missing "=" returns false without a message of its own, so ReadBracedList raises
        // "Target group syntax error".
        if (!AcceptChar('=')) return false;
        // Each parameter becomes its own item holding the unevaluated expression, for example
        // "STACK = 0x2000" gives a kItemStack item.
        NewStatementItem(kind)->Expression = ParseExpression();
        return true;
      },
      "Target group syntax error");
}

// Reads ".SECTION("name", flags[, alignment]) { body }". Sections with the same name share one
// TAssemblerSection: their flags are ORed together, and a later alignment replaces an earlier one.
void TParser::ParseSection() {
  if (!ExpectNumber('(', kErrorSectionSyntax)) return;
  SkipWhite();
  if (CurrentChar != '"' && CurrentChar != '\'') {
    Asm.MakeError(kErrorSectionSyntax);
    return;
  }
  // The name must come in quotes, and ReadNameString refuses a NUL inside it.
  if (!ReadNameString("A section's name")) return;
  const std::string name = TokenString;
  if (!ExpectNumber(',', kErrorSectionSyntax)) return;
  TExpressionPtr flags = ParseExpression();
  TExpressionPtr alignment;
  if (Asm.Messages.HasError) return;
  if (AcceptChar(',')) alignment = ParseExpression();
  // A missing flags expression with no error raised still gets the section error here.
  if (Asm.Messages.HasError || !flags || !ExpectNumber(')', kErrorSectionSyntax)) {
    if (!flags) Asm.MakeError(kErrorSectionSyntax);
    return;
  }
  // Each block's own values too: a fault in a later block's is said at
  // its line, not at the first block's, where the joined values are read.
  TExpressionPtr ownFlags = CopyExpression(flags.get());
  TExpressionPtr ownAlignment = alignment ? CopyExpression(alignment.get()) : nullptr;
  TAssemblerSection* section = Asm.FindOrAddSection(name);
  // For a second ".SECTION("x", 1)" after ".SECTION("x", 2)", FlagsExpression becomes 2 | 1, which
  // then simplifies.
  if (section->FlagsExpression)
    section->FlagsExpression = NewExpressionNode('|', std::move(section->FlagsExpression), std::move(flags));
  else
    section->FlagsExpression = std::move(flags);
  SimplifyKeepingNames(section->FlagsExpression, Asm);
  if (alignment) {
    section->AlignmentExpression = std::move(alignment);
    SimplifyKeepingNames(section->AlignmentExpression, Asm);
  }
  TCodeItem* item = NewStatementItem(kItemSection);
  item->Section = section;
  item->Expression = std::move(ownFlags);
  item->SecondExpression = std::move(ownAlignment);
  // -1 marks that no symbol is tied to a section item, unlike a segment item.
  item->SymbolIndex = -1;
  ParseBlockBody(item, kErrorSectionSyntax);
}

// Reads ".SEGMENT(name) { body }". The name must be a user symbol not yet defined; it becomes a
// segment symbol, and its segment is found or added under the symbol's own name.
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

// Must be called with the reader on `open`. It counts depth and stops after the character that
// brings depth back to 0. For "(a(b)c)", depth goes 1, 2, 1, 0, and the reader ends just after the
// last ")". End of text reports the error at the opening place.
bool TParser::SkipBracketed(char open, char close, TAssemblerError error) {
  int depth = 0;
  const int32_t openLine = Asm.Place.Line, openColumn = Asm.Place.Column;
  do {
    if (CurrentChar == open) {
      ++depth;
    } else if (CurrentChar == close) {
      --depth;
    } else if (CurrentChar == 0) {
      ReportUnclosed(error, openLine, openColumn, open);
      return false;
    }
    NextChar();
  } while (depth > 0);
  return true;
}

void TParser::ParseCode() {
  SkipWhite();
  // The parenthesized part of .CODE is skipped unread, with its nested parentheses balanced; then
  // the block is parsed as usual.
  if (CurrentChar == '(' && !SkipBracketed('(', ')', kErrorGroupExpected)) return;
  ParseBlock(kErrorGroupExpected);
}

void TParser::ParseComment() {
  SkipWhite();
  if (CurrentChar != '{') {
    Asm.MakeError(kErrorCommentSyntax);
    return;
  }
  // The whole comment block is skipped, nested braces included; nothing inside is parsed.
  SkipBracketed('{', '}', kErrorCommentSyntax);
}

// Copies a braced script as raw text into a kItemScript item. Braces are counted to find the end,
// while quoted strings and regular-expression literals are copied unchanged so their braces do not
// count. The outer braces and every carriage return are left out.
void TParser::ParseScript() {
  SkipWhite();
  if (CurrentChar != '{') {
    Asm.MakeErrorText("Script group syntax error");
    return;
  }
  const int32_t openLine = Asm.Place.Line, openColumn = Asm.Place.Column;
  NextChar();
  std::string text;
  int depth = 1;
  // Whether a "/" here starts a regular-expression literal: after an
  // operator character or one of a few words, as in JavaScript.
  auto regexAllowed = [&]() {
    // Looks back over the text copied so far, past trailing blanks. For "x = " the last character
    // is "=", so "/" starts a regex. For "a " the word is "a", so "/" is division and is copied as
    // an ordinary character.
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
      ReportUnclosed("Script group syntax error", openLine, openColumn);
      return;
    }
    if (c == '\r') {
      NextChar();
      continue;
    }
    if (c == '"' || c == '\'') {
      // With endsAtLine true, a quote left open at the end of the line ends the script with
      // "Unterminated string".
      if (!CopyQuoted(text, true)) return;
      continue;
    }
    if (c == '/' && PeekChar() != '/' && PeekChar() != '*' && regexAllowed()) {
      text += c;
      NextChar();
      bool inClass = false;
      // The literal ends at a "/" outside a character class or at a line end. Inside "[...]" a "/"
      // is copied as it is.
      while (CurrentChar != 0 && CurrentChar != '\n' && (CurrentChar != '/' || inClass)) {
        // A backslash is copied with the character after it, and that character skips the class
        // checks, so "\[" does not open a class and "\/" does not end the literal.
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
    // The closing brace that brings depth to 0 is consumed but not copied into text.
    if (c == '}' && --depth == 0) {
      NextChar();
      break;
    }
    text += c;
    NextChar();
  }
  // An empty script adds no item.
  if (text.empty()) return;
  TCodeItem* item = NewStatementItem(kItemScript);
  item->Text = text;
  item->Line = Asm.Place.Line;
  item->Column = Asm.Place.Column;
}

// Reads ".SMARTLINK name { body }" with no parentheses. The new name becomes a label, placed by a
// kItemLabel item right after the kItemSmartLink item; the block body is then read into the
// smartlink item.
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

// Reads ".STRUCT(name) { members }". Nesting is refused: StructSymbol is -1 outside a structure.
// While the block is read, StructSymbol, StructPrefix ("name.") and StructOffset are set;
// afterwards the symbol's value is the offset the block left, and the three are reset.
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
    ReportAlreadyDefined();
    return;
  }
  const int32_t index = TokenValue;
  // Its members are defined as the text is read, whatever the passes then
  // decide about the block around it.
  if (RefuseInPassDecidedBlock("Structure", TokenText, TokenColumn)) return;
  if (!ExpectNumber(')', kErrorStructSyntax)) return;
  symbol->SymbolType = kSymbolStruct;
  StructSymbol = index;
  StructPrefix = symbol->Name + ".";
  StructOffset = 0;
  NewStatementItem(kItemStruct)->SymbolIndex = index;
  ParseBlock(kErrorStructSyntax);
  symbol->Defined = true;
  // The struct's value is StructOffset as the member statements left it.
  symbol->Value = TAssemblerValue::Integer(StructOffset);
  StructSymbol = -1;
  StructPrefix.clear();
  StructOffset = 0;
}

// The judge decides after the name and before "=", so a refused symbol raises only the directive's
// own error. Required makes "= "text"" compulsory, Optional accepts it when "=" follows, and None
// ends at ")".
bool TParser::ReadNamedSymbol(const std::function<TNameText(const TUserSymbol&)>& judge, TNamedSymbol& named) {
  if (!Expect('(', kParenOpen)) return false;
  GetToken();
  if (Asm.Messages.HasError) return false;
  TUserSymbol* symbol = TokenKind == kKindUserSymbol ? Asm.Program->UserSymbols.Get(TokenValue) : nullptr;
  if (symbol == nullptr) {
    Asm.MakeError(kErrorUserSymbolExpected);
    return false;
  }
  named.Index = TokenValue;
  named.Symbol = symbol;
  const TNameText text = judge(*symbol);
  if (text == TNameText::Refused) return false;
  if (text == TNameText::Required && !Expect('=', "\"=\" expected")) return false;
  if (text == TNameText::Required || (text == TNameText::Optional && AcceptChar('='))) {
    if (!ReadNameString("A symbol's name")) return false;
    named.Text = TokenString;
  }
  return Expect(')', kParenClose);
}

void TParser::ParseExternal() {
  TNamedSymbol named;
  bool again = false;
  const bool read = ReadNamedSymbol(
      [&](const TUserSymbol& symbol) {
        // Declared external before: accepted again, but without a text.
        again = symbol.SymbolType == kSymbolLabel && symbol.External;
        if (again) return TNameText::None;
        if (symbol.SymbolType == kSymbolUndefined) return TNameText::Optional;
        // Defined here already: a second meaning, named as such.
        ReportAlreadyDefined();
        return TNameText::Refused;
      },
      named);
  if (!read || again) return;
  // The symbol becomes an external label and stops being public; WrittenName changes only when a
  // text was given.
  named.Symbol->SymbolType = kSymbolLabel;
  named.Symbol->External = true;
  named.Symbol->Public = false;
  if (named.Text) named.Symbol->WrittenName = *named.Text;
}

void TParser::ParsePublic() {
  TNamedSymbol named;
  const bool read = ReadNamedSymbol(
      [&](const TUserSymbol& symbol) {
        if ((symbol.SymbolType == kSymbolUndefined || symbol.SymbolType == kSymbolLabel) && !symbol.External)
          return TNameText::Optional;
        // The error is placed at the name inside the parentheses, not at the directive.
        Asm.Place.Column = TokenColumn;
        Asm.MakeErrorText(AssemblerErrorMessage(kErrorPublicSyntax) + ": " + TokenText +
                          (symbol.External ? " is external" : " is not a label: only a label can be public"));
        return TNameText::Refused;
      },
      named);
  if (!read) return;
  named.Symbol->Public = true;
  if (named.Text) named.Symbol->WrittenName = *named.Text;
}

void TParser::ParseExport() {
  TNamedSymbol named;
  // EXPORT always requires the text, so after a successful read named.Text always holds a value.
  if (!ReadNamedSymbol([](const TUserSymbol&) { return TNameText::Required; }, named)) return;
  Asm.AddExport(named.Index, *named.Text);
  TCodeItem* item = NewStatementItem(kItemExport);
  item->SymbolIndex = named.Index;
  item->Text = *named.Text;
}

// Reads ".LIBRARY("file")" and then an optional "{ name = "function" ... }" list. The file becomes
// CurrentLibrary, which each entry, and any later import added against CurrentLibrary, is tied to.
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
  // The file a loader (or the DLL reader) opens by this name.
  if (!ReadNameString("A library's name")) return;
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
        // An entry that is not a user symbol, or that lacks "=" or a quoted name, returns false,
        // and ReadBracedList then raises the library group error.
        if (Asm.Messages.HasError || TokenKind != kKindUserSymbol) return false;
        const int32_t index = TokenValue;
        if (!AcceptChar('=')) return false;
        SkipWhite();
        if (CurrentChar != '"' && CurrentChar != '\'') return false;
        if (!ReadNameString("An imported function's name")) return false;
        Asm.AddImport(index, Asm.Program->CurrentLibrary, TokenString);
        // AddImport may raise its own error; the item is made only when it did not.
        if (Asm.Messages.HasError) return false;
        TCodeItem* item = NewStatementItem(kItemImport);
        item->SymbolIndex = index;
        item->Text = TokenString;
        return true;
      },
      "Library import group syntax error");
}

// The passes say what is wrong in a condition at its own place: where its
// parenthesis opens, for the first .if as for each ELSE IF, not where the
// chain or its statement begins.
void TParser::PlaceCondition(TCodeItem* item) {
  // The place is taken after the blanks, on the "(" of the condition.
  SkipWhite();
  item->Line = Asm.Place.Line;
  item->Column = Asm.Place.Column;
}

// Creates the IF item for an ELSE IF and links it into the chain. It hangs only from current's
// ElseBody, with Parent pointing back, and current's Next is cut.
TCodeItem* TParser::ChainElseIf(TCodeItem* current) {
  TCodeItem* next = NewStatementItem(kItemIf);
  PlaceCondition(next);
  current->Next = nullptr;
  next->Parent = current;
  current->ElseBody = next;
  return next;
}

// After a branch: a line end, ";" or "}" ends the statement. Otherwise the next word must be ELSE,
// and an identifier after ELSE must be IF. Any other word is a syntax error.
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
  // ELSE followed by no identifier (usually "{") is the final ELSE.
  if (!IsIdentStart()) return TElse::Else;
  GetToken();
  if (!IsKeywordToken(kKwIf)) {
    Asm.MakeError(kErrorSyntax);
    return TElse::Error;
  }
  current = ChainElseIf(current);
  return TElse::ElseIf;
}

// taken means a branch before was chosen while reading. The final ELSE block is then skipped
// unread; otherwise it is read as the else body of current.
bool TParser::NextBranch(TCodeItem*& current, bool taken) {
  const TElse next = ReadElse(current);
  if (next == TElse::Else) {
    if (taken)
      SkipBlock(kErrorGroupExpected);
    else
      ParseBlockBody(current, kErrorGroupExpected, true);
  }
  return next == TElse::ElseIf;
}

// Must be called with the reader on "{". Blank lines and ";" separate entries, and "}" ends the
// list. Each entry gets StatementLine and StatementColumn set first, so its items and errors point
// at it. After an entry, only a separator, "}" or the end of text may follow.
void TParser::ReadBracedList(const std::function<bool()>& readEntry, const char* message) {
  const int32_t openLine = Asm.Place.Line, openColumn = Asm.Place.Column, openSerial = Asm.Run.CurrentSerial;
  NextChar();
  while (!Asm.Messages.HasError) {
    SkipWhite();
    // The text ends inside the list: named where the list opens, as every
    // other block is.
    if (CurrentChar == 0) {
      ReportUnclosed(message, openLine, openColumn, '{', openSerial);
      return;
    }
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
    if (CurrentChar != '\n' && CurrentChar != ';' && CurrentChar != '}' && CurrentChar != 0) break;
  }
  // Every break lands here; MakeErrorText keeps any error an entry already raised instead of this
  // message.
  Asm.MakeErrorText(message);  // kept out when an entry raised its own error
}

// Reads an ".IF (c) {…} ELSE IF (c) {…} ELSE {…}" chain. Constant conditions are decided while
// reading. For "(1) A else if (x) B else C", A is parsed and marks the chain decided, so B and C
// are skipped unread; B's item still keeps x and gets Count 0.
void TParser::ParseIf() {
  // .IF chains: each ELSE IF item is the only item of the ElseBody before it.
  TCodeItem* first = NewStatementItem(kItemIf);
  PlaceCondition(first);
  TCodeItem* current = first;
  bool decided = false;  // a constant true condition came before
  bool passes = false;   // a condition before was not a number when read: the passes decide the rest too
  while (!Asm.Messages.HasError) {
    TExpressionPtr condition;
    if (!ParseParenthesizedExpression(condition)) break;
    // Only a simplified integer constant counts as decided; for example, a name defined later
    // leaves passes true.
    const bool constant = condition && condition->Operation == 'x' && condition->Value.ValueKind == kValueInteger;
    const bool value = constant && !IntIsZero(condition->Value.Integer());
    current->Expression = std::move(condition);
    passes = passes || !constant;
    // Count 1 tells the passes this branch was decided while reading; once one condition was not
    // constant, every later branch gets 0.
    current->Count = passes ? 0 : 1;
    // A false constant, or any branch after a true one, is skipped without being parsed.
    if (decided || (constant && !value)) {
      if (!SkipBlock(kErrorGroupExpected)) break;
    } else if (!ParseBlockBody(current, kErrorGroupExpected)) {
      break;
    }
    if (constant && value) decided = true;
    if (!NextBranch(current, decided)) break;
  }
  first->Next = nullptr;
  // The chain appears only once in the item list, through first: the next statement goes after the
  // first IF item, and the ELSE IF items are reached only through ElseBody.
  Asm.Program->LastItem = first;
}

}  // namespace morvandelisk
