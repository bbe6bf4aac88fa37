// The reading state's character, name and literal operations.
#include "assembler/AssemblerUtils.h"
#include "assembler/InstructionTables.h"
#include "assembler/Parser.h"
#include "assembler/TextHelpers.h"

namespace morvandelisk {

namespace {

// ExpandDefines refuses to nest expansions deeper than this and reports an error instead.
constexpr int kMaxDefineChain = 64;

// Control characters and space count as blanks; the '\n' that NextChar gives at a line end and the
// 0 it gives past the last line do not, so SkipWhite stops at both.
bool IsBlank(char c) { return c >= 1 && c <= 32 && c != '\n'; }
// Characters that may start a name: letters, $, _ and @; a leading @ marks a local label in
// GetToken.
bool IsIdentStartChar(char c) {
  return c == '$' || c == '_' || c == '@' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Inside a name, digits and periods are allowed too, so "Point.X" reads as one name.
bool IsIdentChar(char c) { return IsIdentStartChar(c) || c == '.' || (c >= '0' && c <= '9'); }
// Names inside define expansion: no period.
bool IsDefineNameChar(char c) { return IsIdentStartChar(c) || (c >= '0' && c <= '9'); }
// Value of a hex digit in either case, or -1 for any other character; decimal digits share the
// first range, so the number readers use it for every base.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// ASCII-only upper-casing of a copy; symbol and keyword lookups use the upper-cased form, so names
// match whatever their case.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

}  // namespace

// FloatFormat starts at the shared default; ReadNumber takes the float size and whether packed BCD
// is allowed from it.
TParser::TParser(TAssembler& assembler) : Asm(assembler), FloatFormat(&DefaultFloatFormat()) {}

// Loads line index into CurrentLine and rewinds LineColumn to 1, since NextChar reads
// CurrentLine[LineColumn - 1]; an index past the last line gives an empty line, and with no
// defines the text is copied unexpanded.
void TParser::LoadLine(int32_t index) {
  if (index >= static_cast<int32_t>(Lines.size()))
    CurrentLine.clear();
  else if (Asm.Program->DefineCount == 0)
    CurrentLine.assign(Lines[static_cast<std::size_t>(index)]);  // nothing to expand; the buffer is reused
  else
    CurrentLine = PreprocessLine(Lines[static_cast<std::size_t>(index)]);
  LineColumn = 1;
}

// Advances one character: the characters of CurrentLine, then one '\n' per line, then 0 on every
// call once past the last line. Each result is also stored in CurrentChar and in the History ring,
// and counted in CharCount.
char TParser::NextChar() {
  // The next line is loaded (and expanded) only when its first character is
  // wanted: a macro defined on this line then applies from the next line
  // on, and a message raised at a line end names that line.
  if (PendingLineBreak) {
    PendingLineBreak = false;
    ++LineIndex;
    // Before the load: a message of its expansion names this line.
    ++Asm.Place.Line;
    Asm.Place.Column = 0;
    LoadLine(LineIndex);
  }
  char c = 0;
  if (LineIndex < static_cast<int32_t>(Lines.size())) {
    // Place.Column starts at 1 on each line and also counts the line break, so a message raised at
    // a line end points one past its last character.
    ++Asm.Place.Column;
    if (LineColumn <= CurrentLine.size()) {
      c = CurrentLine[LineColumn - 1];
      ++LineColumn;
    } else {
      PendingLineBreak = true;
      c = '\n';
    }
  }
  // The mask wraps HistoryIndex at 64, so History holds the last 64 characters with the newest at
  // HistoryIndex.
  HistoryIndex = (HistoryIndex + 1) & 63;
  History[static_cast<std::size_t>(HistoryIndex)] = c;
  ++CharCount;
  CurrentChar = c;
  return c;
}

// Gives the character NextChar would return next without moving; it looks no further than the
// current line, so after the line end it gives 0 rather than the next line's first character.
char TParser::PeekChar() const {
  if (PendingLineBreak || LineIndex >= static_cast<int32_t>(Lines.size())) return 0;
  if (LineColumn <= CurrentLine.size()) return CurrentLine[LineColumn - 1];
  return '\n';
}

// n counts back from the current character: LookBack(-1) gives the one read before CurrentChar and
// LookBack(-63) the oldest kept; 0 or any n outside -63..-1 gives 0.
char TParser::LookBack(int n) const {
  if (n < -63 || n > -1) return 0;
  return History[static_cast<std::size_t>((HistoryIndex + n) & 63)];
}

// Starts from CurrentChar, the character already read, which serves every reader here as its
// one-character lookahead.
void TParser::SkipWhite() {
  while (IsBlank(CurrentChar)) NextChar();
}

bool TParser::IsIdentStart() {
  SkipWhite();
  return IsIdentStartChar(CurrentChar);
}

// Tests whether CurrentChar can begin an operand that isn't a name: a digit, sign, quote, bracket
// or one of the listed operators; names are tested by IsIdentStart.
bool TParser::IsOperandStart() {
  SkipWhite();
  const char c = CurrentChar;
  return c == '!' || c == '"' || c == '\'' || c == '(' || c == '+' || c == '-' || (c >= '0' && c <= '9') || c == '[' ||
         c == '~';
}

// Consumes c only when it is the next non-blank character; on a mismatch only the blanks are gone.
bool TParser::AcceptChar(char c) {
  SkipWhite();
  if (CurrentChar != c) return false;
  NextChar();
  return true;
}

// Expect reports a text message and ExpectNumber an error code; both leave the input where
// AcceptChar left it on failure.
bool TParser::Expect(char c, const std::string& message) {
  if (AcceptChar(c)) return true;
  Asm.MakeErrorText(message);
  return false;
}

bool TParser::ExpectNumber(char c, TAssemblerError error) {
  if (AcceptChar(c)) return true;
  Asm.MakeError(error);
  return false;
}

// Answers for the token GetToken read last: true only for a user symbol whose entry is a
// structure.
bool TParser::IsStructSymbolToken() const {
  if (TokenKind != kKindUserSymbol) return false;
  const TUserSymbol* symbol = Asm.Program->UserSymbols.Get(TokenValue);
  return symbol != nullptr && symbol->SymbolType == kSymbolStruct;
}

// Reads a bare name into TokenText and TokenUpper without looking it up; with allowDigitStart the
// first character may be a digit, e.g. "1st". Unlike GetToken it fails outright once the name
// reaches kMaxNameLength.
bool TParser::ReadIdent(bool allowDigitStart) {
  SkipWhite();
  const bool start = IsIdentStartChar(CurrentChar) || (allowDigitStart && CurrentChar >= '0' && CurrentChar <= '9');
  if (!start) {
    Asm.MakeError(kErrorKeywordOrSymbolExpected);
    return false;
  }
  TokenText.clear();
  while (IsIdentChar(CurrentChar)) {
    if (static_cast<int32_t>(TokenText.size()) >= kMaxNameLength) {
      Asm.MakeError(kErrorSymbolTooLong);
      return false;
    }
    TokenText += CurrentChar;
    NextChar();
  }
  TokenUpper = Upper(TokenText);
  return true;
}

// Reads one name and classifies it into TokenKind and TokenValue: first as a keyword allowed by
// TokenMode, then as a known user symbol, then as a member under StructPrefix, last as a new
// symbol. When no name starts here both become 0 and only blanks are consumed.
void TParser::GetToken() {
  IsNewSymbol = false;
  if (!IsIdentStart()) {
    TokenKind = 0;
    TokenValue = 0;
    return;
  }
  // TokenColumn keeps the name's start so that the error for an unknown member can point there.
  TokenColumn = Asm.Place.Column;
  // The name is read into TokenText itself: its buffer serves every token.
  std::string& name = TokenText;
  name.clear();
  bool dotted = false;
  while (IsIdentChar(CurrentChar)) {
    if (static_cast<int32_t>(name.size()) >= kMaxNameLength) {
      Asm.MakeError(kErrorSymbolTooLong);
      // A name that is too long is reported, but the token is still classified with its first
      // kMaxNameLength characters and the rest stays in the input.
      break;
    }
    if (CurrentChar == '.') dotted = true;
    name += CurrentChar;
    NextChar();
  }
  // A name starting with @ is local: it is stored as the last global label plus the name, so
  // "@loop" after the label "Main" becomes "Main@loop" and each global label can have its own
  // @loop.
  if (!name.empty() && name[0] == '@') {
    name.insert(0, Asm.Program->LastGlobalLabel);
    IsLocal = -1;
  } else {
    IsLocal = 0;
  }
  TokenUpper.assign(name);
  for (char& c : TokenUpper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  uint8_t cls = 0;
  int32_t value = 0;
  // A keyword counts only when TokenMode admits its class, or for keywords its template's mask;
  // otherwise the same word goes on to the user symbol lookups below.
  if (Asm.KeywordTree.Find(TokenUpper, cls, value)) {
    bool accepted = false;
    switch (cls) {
      case kKindPrefix: accepted = (TokenMode & kModePrefix) != 0; break;
      case kKindMnemonic: accepted = (TokenMode & kModeMnemonic) != 0; break;
      case kKindRegister: accepted = (TokenMode & kModeRegister) != 0; break;
      case kKindKeyword: accepted = (TKeywordTemplates[value].Mask & TokenMode) != 0; break;
      default: break;
    }
    if (accepted) {
      TokenKind = cls;
      TokenValue = value;
      return;
    }
  }
  TAssemblerProgram& program = *Asm.Program;
  if (program.UserSymbolTree->Find(TokenUpper, cls, value)) {
    const TUserSymbol* symbol = program.UserSymbols.Get(value);
    const uint8_t type = symbol != nullptr ? symbol->SymbolType : 0;
    // Symbols of these types are found by their plain name even while StructPrefix is set; any
    // other symbol found inside a structure yields to the prefixed lookup below.
    const bool global = type == 2 || type == 5 || type == 6 || type == 9 || type == 10 || type == 11;
    if (StructPrefix.empty() || global) {
      TokenKind = kKindUserSymbol;
      TokenValue = value;
      return;
    }
  }
  // Inside a structure definition a name is looked up as a member, StructPrefix plus the name, and
  // TokenUpper then holds the full member name.
  if (!StructPrefix.empty() && program.UserSymbolTree->Find(StructPrefix + TokenUpper, cls, value)) {
    TokenKind = kKindUserSymbol;
    TokenValue = value;
    TokenUpper = StructPrefix + TokenUpper;
    return;
  }
  // An unknown name becomes a new user symbol with IsNewSymbol set, under StructPrefix when one is
  // active; a dotted name with no prefix is refused instead.
  TokenUpper = StructPrefix + TokenUpper;
  if (!StructPrefix.empty() || !dotted) {
    const int32_t index = program.UserSymbols.AddSymbol(TokenUpper, TokenText);
    program.UserSymbolTree->Add(TokenUpper, kKindUserSymbol, true, index);
    TokenKind = kKindUserSymbol;
    TokenValue = index;
    IsNewSymbol = true;
    return;
  }
  TokenKind = 0;
  TokenValue = 0;
  // A dotted name is a structure's member: named, with what it lacks.
  std::string message = AssemblerErrorMessage(kErrorUserSymbolExpected) + ": " + TokenText;
  // In this branch StructPrefix is empty, so the text before the first period names the structure:
  // "POINT.Z" looks up POINT and, if it is a structure, reports its written name and the missing
  // member "Z".
  const std::size_t dot = TokenUpper.find('.');
  const TUserSymbol* structure = nullptr;
  if (dot != std::string::npos && program.UserSymbolTree->Find(TokenUpper.substr(0, dot), cls, value))
    structure = program.UserSymbols.Get(value);
  if (structure != nullptr && structure->SymbolType == kSymbolStruct)
    message += " (the structure " + structure->WrittenName + " has no member " + TokenText.substr(dot + 1) + ")";
  else
    message += " (a name with a period is a structure's member, defined before its use)";
  // The error is placed at the name's first column rather than after the name, where reading
  // stopped.
  Asm.Place.Column = TokenColumn;
  Asm.MakeErrorText(message);
}

// Reads a numeric literal into TokenInteger, or into TokenFloat with IsFloatToken and
// TokenFloatSize set. It takes a sign, a quoted character constant, a base prefix after 0, a base
// suffix, fractions with exponents, and packed BCD.
void TParser::ReadNumber() {
  TokenFloatSize = 0;
  IsFloatToken = false;
  TokenInteger = IntZero();
  SkipWhite();
  // Errors of a literal name the place where it begins.
  const int32_t startLine = Asm.Place.Line, startColumn = Asm.Place.Column;
  auto literalError = [&]() {
    Asm.Place.Line = startLine;
    Asm.Place.Column = startColumn;
    Asm.MakeError(kErrorSyntax);
  };
  bool negative = false;
  if (CurrentChar == '-') {
    negative = true;
    NextChar();
  } else if (CurrentChar == '+') {
    NextChar();
  }
  // A quoted constant packs its bytes first-highest: two characters c1 c2 give c1*256 + c2, and a
  // leading minus negates the result.
  if (CurrentChar == '\'') {
    ReadString();
    TInt1024 v = IntZero();
    for (char c : TokenString) v = IntOr(IntShiftLeftBy(v, 8), IntSetInt64(static_cast<uint8_t>(c)));
    TokenInteger = negative ? IntNegate(v) : v;
    return;
  }
  if (!(CurrentChar >= '0' && CurrentChar <= '9')) {
    literalError();
    return;
  }
  // Base: 16 hex, 10 decimal, 8 octal, 2 binary, 1 packed BCD; 0 none yet.
  int base = 0;
  // The leading zero is consumed even when no base letter follows, so "07" collects only "7" and a
  // lone "0" leaves digits empty, which the decimal path reads as zero.
  if (CurrentChar == '0') {
    NextChar();
    switch (CurrentChar) {
      case 'b':
      case 'B':
      case 'y':
      case 'Y': base = 2; break;
      case 'd':
      case 'D':
      case 't':
      case 'T': base = 10; break;
      case 'h':
      case 'H':
      case 'x':
      case 'X': base = 16; break;
      case 'o':
      case 'O':
      case 'q':
      case 'Q': base = 8; break;
      case 'p':
      case 'P': base = 1; break;
      default: break;
    }
    if (base != 0) NextChar();
  }
  const bool prefixed = base != 0;
  auto isDigitOf = [](int b, char c) {
    switch (b) {
      case 2: return c == '0' || c == '1';
      case 8: return c >= '0' && c <= '7';
      case 10:
      case 1: return c >= '0' && c <= '9';
      default: return HexValue(c) >= 0;
    }
  };
  // The hexadecimal set is collected in every base, so that a digit of
  // another base inside the literal (0b102) is reported, not left behind.
  const int collectBase = base == 1 ? 10 : 16;
  std::string digits;
  while (isDigitOf(collectBase, CurrentChar) || CurrentChar == '_') {
    if (CurrentChar != '_') digits += CurrentChar;
    NextChar();
  }
  // An unprefixed literal gets "0d" so that StringToFloat sees an explicit decimal base.
  auto prefixText = [&]() -> std::string {
    switch (base) {
      case 16: return "0x";
      case 8: return "0o";
      case 2: return "0b";
      case 1: return "0p";
      default: return "0d";
    }
  };
  // Converts text with the current FloatFormat; a failed parse or a thrown EStringToFloat is an
  // error, while a value out of range is only a warning, given once and placed at the literal's
  // start.
  auto convertFloat = [&](const std::string& text) {
    std::string literal = (negative ? "-" : "") + text;
    TFloatRange range = TFloatRange::kInRange;
    try {
      if (!StringToFloat(literal, TokenFloat, *FloatFormat, false, &range)) {
        Asm.MakeError(kErrorSyntax);
        return;
      }
    } catch (const EStringToFloat& e) {
      Asm.MakeErrorText(e.what());
      return;
    }
    TokenFloatSize = FloatFormat->Size;
    IsFloatToken = true;
    if (range != TFloatRange::kInRange) {
      // The literal as written (the decimal one carries the reader's "0d").
      const std::size_t at = literal.find("0d");
      std::string written = literal;
      // Removes the added "0d" only at the very start or after a minus, so the warning shows
      // "-1.5e999" as written.
      if (at != std::string::npos && at <= 1) written.erase(at, 2);
      const TSourcePlace saved = Asm.Place;
      Asm.Place.Line = startLine;
      Asm.Place.Column = startColumn;
      Asm.MakeWarningOnce(
          FloatRangeMessage("Float constant " + written, FloatFormat->Size, range == TFloatRange::kOverflow));
      Asm.Place = saved;
    }
  };
  // Appends the exponent marker, an optional sign and decimal digits; an exponent with no digits
  // is passed on for StringToFloat to judge.
  auto readExponentDigits = [&](std::string& text) {
    text += CurrentChar;  // "p" or "e"
    NextChar();
    if (CurrentChar == '+' || CurrentChar == '-') {
      text += CurrentChar;
      NextChar();
    }
    while (CurrentChar >= '0' && CurrentChar <= '9') {
      text += CurrentChar;
      NextChar();
    }
  };
  // Packed BCD is only allowed with a 10-byte float format.
  const bool packedAllowed = FloatFormat->Size == 10;
  // A period makes a float: prefixed literals read fraction digits of their base and a p exponent,
  // e.g. "0x1.8p1"; unprefixed ones read decimal digits and an e exponent, e.g. "1.5e3".
  if (CurrentChar == '.' && base != 1) {
    NextChar();
    const int fractionBase = prefixed ? base : 10;
    std::string text = prefixText() + digits + ".";
    while (isDigitOf(fractionBase, CurrentChar) || CurrentChar == '_') {
      if (CurrentChar != '_') text += CurrentChar;
      NextChar();
    }
    if (fractionBase == 10 && (CurrentChar == 'e' || CurrentChar == 'E'))
      readExponentDigits(text);
    else if (fractionBase != 10 && (CurrentChar == 'p' || CurrentChar == 'P'))
      readExponentDigits(text);
    convertFloat(text);
    return;
  }
  // A prefixed hex, octal or binary literal with a p exponent but no period is a float too, e.g.
  // "0x1p4".
  if ((CurrentChar == 'p' || CurrentChar == 'P') && (base == 16 || base == 8 || base == 2)) {
    std::string text = prefixText() + digits;
    readExponentDigits(text);
    convertFloat(text);
    return;
  }
  // Packed BCD comes from the "0p" prefix or from unprefixed digits followed by p: "123p" converts
  // as "0p123".
  if (((CurrentChar == 'p' || CurrentChar == 'P') && !prefixed) || base == 1) {
    if (base != 1) NextChar();
    if (!packedAllowed) {
      Asm.MakeErrorText("Packed BCD isn't allowed in this case");
      return;
    }
    if (digits.empty()) {
      literalError();
      return;
    }
    base = 1;
    convertFloat("0p" + digits);
    return;
  }
  // Without a prefix the base comes from a letter after the digits; b and d were already taken as
  // hex digits, so they are recognised as the last collected digit instead: "10b" gives 2 and
  // "12d" gives 12.
  if (!prefixed) {
    switch (CurrentChar) {
      case 'h':
      case 'H':
      case 'x':
      case 'X':
        base = 16;
        NextChar();
        break;
      case 'o':
      case 'O':
      case 'q':
      case 'Q':
        base = 8;
        NextChar();
        break;
      case 't':
      case 'T':
        base = 10;
        NextChar();
        break;
      case 'y':
      case 'Y':
        base = 2;
        NextChar();
        break;
      default:
        if (!digits.empty() && (digits.back() == 'b' || digits.back() == 'B')) {
          base = 2;
          digits.pop_back();
        } else if (!digits.empty() && (digits.back() == 'd' || digits.back() == 'D')) {
          base = 10;
          digits.pop_back();
        } else {
          base = 10;
        }
    }
    // Only decimal accepts an empty digit string, which is the lone "0" case; a suffix base with
    // no digits left is malformed.
    if (digits.empty() && base != 10) {
      literalError();
      return;
    }
  } else if (digits.empty()) {
    // A bare base prefix ("0x") is no number.
    literalError();
    return;
  }
  // Every collected character must be a digit of the base: 12AB or 1e5 is a
  // malformed literal, not the number its valid digits would spell.
  // Up to 60 bits a machine word holds the value: no 1024-bit step per digit.
  const std::size_t wordDigits = base == 16 ? 15 : base == 8 ? 20 : base == 2 ? 60 : 18;
  // 15 hex, 20 octal or 60 binary digits fill at most 60 bits, and 18 decimal digits stay below
  // 2^60, so the word can't overflow.
  if (digits.size() <= wordDigits) {
    uint64_t small = 0;
    for (char c : digits) {
      if (!isDigitOf(base, c)) {
        literalError();
        return;
      }
      small = small * static_cast<uint64_t>(base) + static_cast<uint64_t>(HexValue(c));
    }
    // The 64-bit word is handed over as its low and high 32-bit halves.
    const TInt1024 v = IntSetUInt64(static_cast<uint32_t>(small), static_cast<uint32_t>(small >> 32));
    TokenInteger = negative ? IntNegate(v) : v;
    return;
  }
  // Longer literals build the value in the 1024-bit type: a shift per digit for the power-of-two
  // bases, multiply by ten and add for decimal.
  TInt1024 value = IntZero();
  const TInt1024 ten = IntSetInt64(10);
  for (char c : digits) {
    if (!isDigitOf(base, c)) {
      literalError();
      return;
    }
    const int d = HexValue(c);
    switch (base) {
      case 16: value = IntOr(IntShiftLeftBy(value, 4), IntSetInt64(d)); break;
      case 8: value = IntOr(IntShiftLeftBy(value, 3), IntSetInt64(d)); break;
      case 2: value = IntOr(IntShiftLeftBy(value, 1), IntSetInt64(d)); break;
      default: value = IntAdd(IntMultiply(value, ten), IntSetInt64(d)); break;
    }
  }
  TokenInteger = negative ? IntNegate(value) : value;
}

// Reads a string meant as a name and refuses one holding a NUL byte, e.g. from "\0" or "\x00"; it
// returns false whenever an error is pending after the read.
bool TParser::ReadNameString(std::string_view what) {
  ReadString();
  if (Asm.Messages.HasError) return false;
  if (TokenString.find('\0') == std::string::npos) return true;
  Asm.MakeErrorText(NulInNameMessage(what, TokenString));
  return false;
}

// Reads a single- or double-quoted string into TokenString, decoding escapes, and consumes the
// closing quote; on an error TokenString keeps what was read before it.
void TParser::ReadString() {
  TokenString.clear();
  SkipWhite();
  if (CurrentChar != '"' && CurrentChar != '\'') {
    Asm.MakeError(kErrorStringParse);
    return;
  }
  const char quote = CurrentChar;
  NextChar();
  while (CurrentChar != quote) {
    if (CurrentChar == 0) {
      // The comment stripper already rejects a quote open at the end of the
      // text; this is the end of a macro or define text.
      Asm.MakeErrorText("Unterminated string");
      return;
    }
    // The string is capped at kMaxMacroExpansion bytes.
    if (TokenString.size() >= kMaxMacroExpansion) {
      Asm.MakeErrorText("String too long");
      return;
    }
    if (CurrentChar != '\\') {
      TokenString += CurrentChar;
      NextChar();
      continue;
    }
    NextChar();
    const char e = CurrentChar;
    switch (e) {
      case 'a':
        TokenString += '\a';
        NextChar();
        break;
      case 'b':
        TokenString += '\b';
        NextChar();
        break;
      case 't':
        TokenString += '\t';
        NextChar();
        break;
      case 'n':
        TokenString += '\n';
        NextChar();
        break;
      case 'v':
        TokenString += '\v';
        NextChar();
        break;
      case 'f':
        TokenString += '\f';
        NextChar();
        break;
      case 'r':
        TokenString += '\r';
        NextChar();
        break;
      case 'e':
        TokenString += '\x1B';
        NextChar();
        break;
      case 'x':
      case 'u':
      case 'U': {
        const int count = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        NextChar();
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
          const int d = HexValue(CurrentChar);
          if (d < 0) {
            Asm.MakeError(kErrorSyntax);
            return;
          }
          v = (v << 4) | static_cast<uint32_t>(d);
          NextChar();
        }
        if (e == 'x')
          TokenString += static_cast<char>(v);
        else
          TokenString += CodePointToUTF8(v);
        break;
      }
      default:
        // Up to three octal digits form one byte, e.g. "\101" is 65; a fourth octal digit right
        // after them is an error, and only the low 8 bits of the value are kept.
        if (e >= '0' && e <= '7') {
          uint32_t v = 0;
          int count = 0;
          for (; count < 3 && CurrentChar >= '0' && CurrentChar <= '7'; ++count) {
            v = v * 8 + static_cast<uint32_t>(CurrentChar - '0');
            NextChar();
          }
          if (count == 3 && CurrentChar >= '0' && CurrentChar <= '7') {
            Asm.MakeError(kErrorSyntax);
            return;
          }
          TokenString += static_cast<char>(v & 0xFF);
        } else if (e == 0) {
          Asm.MakeErrorText("Unterminated string");
          return;
        } else {
          TokenString += e;
          NextChar();
        }
    }
  }
  NextChar();
}

// Reads a quoted string into TokenWideString as 16-bit code units with its own escape set, and
// consumes the closing quote.
void TParser::ReadWideString() {
  TokenWideString.clear();
  SkipWhite();
  if (CurrentChar != '"' && CurrentChar != '\'') {
    Asm.MakeError(kErrorStringParse);
    return;
  }
  const char quote = CurrentChar;
  NextChar();
  while (CurrentChar != quote) {
    if (CurrentChar == 0) {
      Asm.MakeErrorText("Unterminated string");
      return;
    }
    if (CurrentChar != '\\') {
      // Plain characters are Latin-1: the byte is the code unit.
      TokenWideString += static_cast<char16_t>(static_cast<uint8_t>(CurrentChar));
      NextChar();
      continue;
    }
    NextChar();
    const char e = CurrentChar;
    switch (e) {
      case '"':
      case '\'':
      case '\\':
        TokenWideString += static_cast<char16_t>(e);
        NextChar();
        break;
      case '0':
        TokenWideString += u'\0';
        NextChar();
        break;
      case 'b':
      case 'B':
        TokenWideString += char16_t(7);
        NextChar();
        break;
      case 'u':
      case 'U':
        TokenWideString += char16_t(8);
        NextChar();
        break;
      case 't':
      case 'T':
        TokenWideString += char16_t(9);
        NextChar();
        break;
      case 'n':
      case 'N':
        TokenWideString += char16_t(10);
        NextChar();
        break;
      case 'r':
      case 'R':
        TokenWideString += char16_t(13);
        NextChar();
        break;
      case 'x':
      case 'X': {
        NextChar();
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
          // \x takes four hex digits; at the end of the text a missing digit counts as zero, and
          // the loop then reports the string as unterminated.
          int d = CurrentChar == 0 ? 0 : HexValue(CurrentChar);
          if (d < 0) {
            Asm.MakeError(kErrorSyntax);
            return;
          }
          v = (v << 4) | static_cast<uint32_t>(d);
          if (CurrentChar != 0) NextChar();
        }
        TokenWideString += static_cast<char16_t>(v);
        break;
      }
      case 0: Asm.MakeErrorText("Unterminated string"); return;
      default:
        TokenWideString += u'\0';
        NextChar();
        break;
    }
  }
  NextChar();
}

// Expands defines in one source line before the lexer reads it. A .unmacro line with at least one
// more character after the word is returned as is, so its names reach the directive unexpanded.
std::string TParser::PreprocessLine(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && static_cast<uint8_t>(line[i]) >= 1 && static_cast<uint8_t>(line[i]) <= 32) ++i;
  if (line.size() - i >= 9 && line[i] == '.') {
    std::string word = line.substr(i + 1, 7);
    for (char& c : word)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (word == "unmacro") return line;
  }
  // The name that .MACRO and .DEFINE define stays as written: a macro
  // defined again is then refused by its name instead of its expansion.
  if (i < line.size() && line[i] == '.') {
    std::size_t j = i + 1;
    std::string word;
    while (j < line.size() && ((line[j] | 0x20) >= 'a' && (line[j] | 0x20) <= 'z')) word += static_cast<char>(line[j++] | 0x20);
    if (word == "macro" || word == "define") {
      while (j < line.size() && static_cast<uint8_t>(line[j]) >= 1 && static_cast<uint8_t>(line[j]) <= 32) ++j;
      if (j < line.size() && line[j] == '(') {
        ++j;
        while (j < line.size() && static_cast<uint8_t>(line[j]) >= 1 && static_cast<uint8_t>(line[j]) <= 32) ++j;
        while (j < line.size() && IsDefineNameChar(line[j])) ++j;
        // For ".define (FOO x) ..." the text through FOO is kept and only " x) ..." is expanded.
        return line.substr(0, j) + ExpandDefines(line.substr(j), std::string(), 0);
      }
    }
  }
  return ExpandDefines(line, std::string(), 0);
}

namespace {

// Reads the arguments of a define use from line[pos] (after "("); pos ends
// after ")" when closed is set.
std::vector<std::string> ReadDefineArguments(TAssembler& assembler, const std::string& line, std::size_t& pos,
                                             bool& closed) {
  // Splits at commas outside quotes and brackets: "(a, (b,c))" gives "a" and "(b,c)". Blanks
  // before an argument are skipped but those after it stay; an empty last argument is dropped, so
  // "()" gives none and "(a,)" gives one.
  std::vector<std::string> args;
  std::string current;
  bool any = false;
  closed = false;
  auto skipBlanks = [&]() {
    while (pos < line.size() && static_cast<uint8_t>(line[pos]) >= 1 && static_cast<uint8_t>(line[pos]) <= 32 &&
           line[pos] != '\n')
      ++pos;
  };
  skipBlanks();
  while (pos < line.size() && !assembler.Messages.HasError) {
    const char c = line[pos];
    if (c == ',') {
      args.push_back(current);
      current.clear();
      any = false;
      ++pos;
      skipBlanks();
      continue;
    }
    if (c == ')') {
      ++pos;
      closed = true;
      break;
    }
    // A newline, a semicolon or a NUL ends the scan with closed false, so the caller treats the
    // use as having no argument list.
    if (c == '\n' || c == ';' || c == 0) break;
    if (c == ']' || c == '}') {
      assembler.MakeErrorText("Misplaced closed bracket or parenthesis");
      break;
    }
    // Quoted text is copied whole, escapes included, so commas and brackets inside it don't split
    // arguments.
    if (c == '"' || c == '\'') {
      const char quote = c;
      current += c;
      ++pos;
      bool done = false;
      while (pos < line.size()) {
        const char d = line[pos];
        if (d == '\n' || d == 0) break;
        current += d;
        ++pos;
        if (d == '\\' && pos < line.size()) {
          current += line[pos];
          ++pos;
        } else if (d == quote) {
          done = true;
          break;
        }
      }
      if (!done) {
        assembler.MakeErrorText("Unterminated string");
        break;
      }
      any = true;
      continue;
    }
    // Nested brackets are copied whole while a stack of expected closers tracks them; a mismatched
    // closer is reported but copying goes on.
    if (c == '(' || c == '[' || c == '{') {
      std::string stack(1, c == '(' ? ')' : c == '[' ? ']' : '}');
      current += c;
      ++pos;
      while (pos < line.size() && !stack.empty()) {
        const char d = line[pos];
        current += d;
        ++pos;
        if (d == '(')
          stack += ')';
        else if (d == '[')
          stack += ']';
        else if (d == '{')
          stack += '}';
        else if (d == ')' || d == ']' || d == '}') {
          if (d == stack.back())
            stack.pop_back();
          else
            assembler.MakeErrorText("Misplaced closed bracket or parenthesis");
        }
      }
      any = true;
      continue;
    }
    current += c;
    any = true;
    ++pos;
  }
  if (any || !current.empty()) args.push_back(current);
  return args;
}

}  // namespace

// Replaces each use of a single-line macro in input, skipping quoted text. chain lists the names
// being expanded around this call; a name found in it is left as written, so a define that refers
// to itself doesn't expand again.
std::string TParser::ExpandDefines(const std::string& input, const std::string& chain, int depth) {
  if (Asm.Program->DefineCount == 0) return input;
  std::string line = input;
  if (depth > kMaxDefineChain) {
    Asm.MakeErrorText("Define expansion nested too deeply");
    return line;
  }
  std::size_t i = 0;
  while (i < line.size() && !Asm.Messages.HasError) {
    const char c = line[i];
    if (c == '"' || c == '\'') {
      ++i;
      while (i < line.size() && line[i] != c) i += line[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    if (!IsIdentStartChar(c)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size() && IsDefineNameChar(line[i])) ++i;
    const std::string upper = Upper(line.substr(start, i - start));
    uint8_t cls = 0;
    int32_t index = 0;
    if (!Asm.Program->UserSymbolTree->Find(upper, cls, index)) continue;
    TUserSymbol* symbol = Asm.Program->UserSymbols.Get(index);
    if (symbol == nullptr || symbol->SymbolType != kSymbolSingleLineMacro) continue;
    if (chain.find(upper) != std::string::npos) continue;
    std::size_t spanEnd = i;
    std::size_t p = i;
    while (p < line.size() && static_cast<uint8_t>(line[p]) >= 1 && static_cast<uint8_t>(line[p]) <= 32) ++p;
    std::vector<std::string> args;
    // An argument list is taken only when "(" follows the name and closes; otherwise the use has
    // no arguments and spans just the name.
    if (p < line.size() && line[p] == '(') {
      ++p;
      bool closed = false;
      args = ReadDefineArguments(Asm, line, p, closed);
      if (closed)
        spanEnd = p;
      else
        args.clear();
    }
    if (Asm.Messages.HasError) break;
    // Fewer arguments than parameters is an error, more only a warning unless the macro is
    // variadic; only at depth 0 is start a column of the source line, so only there is the message
    // placed by it.
    if (static_cast<int32_t>(args.size()) < symbol->ParameterCount) {
      if (depth == 0) Asm.Place.Column = static_cast<int32_t>(start) + 1;
      Asm.MakeErrorText(MacroCountMessage(*symbol, static_cast<int32_t>(args.size())));
      break;
    }
    if (static_cast<int32_t>(args.size()) > symbol->ParameterCount && !symbol->Variadic)
      WarnExtraArguments(*symbol, static_cast<int32_t>(args.size()), static_cast<int32_t>(start) + 1);
    std::string replacement;
    // The body is filled with the arguments, then its own defines are expanded one level deeper
    // with this name added to chain, before it replaces the use.
    if (!ExpandMarkedBody(Asm, symbol->Body, args, -1, replacement, kMaxExpandedLineLength)) break;
    if (Asm.Messages.HasError) break;
    replacement = ExpandDefines(replacement, chain + "," + upper, depth + 1);
    // The size check uses the length the line would have after the replacement.
    if (line.size() - (spanEnd - start) + replacement.size() > kMaxExpandedLineLength) {
      Asm.MakeErrorText("Line too long after macro expansion");
      break;
    }
    line.replace(start, spanEnd - start, replacement);
    // Scanning resumes after the replacement, which is already fully expanded, so its text isn't
    // scanned again at this level.
    i = start + replacement.size();
  }
  return line;
}

}  // namespace morvandelisk
