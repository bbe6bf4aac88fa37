// Macros, defines, includes and the statements carried out while the text
// is read ("!"). All of them produce text and parse it again, or skip text.
#include "assembler/AssemblerKeywords.h"
#include "assembler/AssemblerUtils.h"
#include "assembler/InstructionTables.h"
#include "assembler/Parser.h"
#include "assembler/TextHelpers.h"

namespace morvandelisk {

namespace {

// What an upper-case word is when the instruction set owns it at the start
// of a statement ("A mnemonic", "A register", "A prefix", "A keyword" of a
// statement), else nullptr: such a word cannot be given another meaning.
const char* InstructionSetWord(TAssembler& assembler, const std::string& upper) {
  uint8_t kind = 0;
  int32_t word = 0;
  if (!assembler.KeywordTree.Find(upper, kind, word)) return nullptr;
  switch (kind) {
    case kKindMnemonic: return "A mnemonic";
    case kKindRegister: return "A register";
    case kKindPrefix: return "A prefix";
    case kKindKeyword: return (TKeywordTemplates[word].Mask & 0x80) != 0 ? "A keyword" : nullptr;
    default: return nullptr;
  }
}

const char* const kLocalPrefix = "@VODu86$MARCO_LOCAL@";

std::string Marker(uint8_t code, uint32_t index) {
  std::string m(1, '\0');
  m += static_cast<char>(code);
  for (int b = 0; b < 4; ++b) m += static_cast<char>((index >> (8 * b)) & 0xFF);
  m += '\0';
  return m;
}

std::string Marker7(uint32_t index, char c) {
  std::string m = Marker(7, index);
  m.insert(m.size() - 1, 1, c);
  return m;
}

bool IsNameStart(char c) {
  return c == '$' || c == '_' || c == '@' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

std::string UpperText(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::string TrimText(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && static_cast<uint8_t>(s[a]) <= 32) ++a;
  while (b > a && static_cast<uint8_t>(s[b - 1]) <= 32) --b;
  return s.substr(a, b - a);
}

// A LOCAL line ("!LOCAL a, b" or ".LOCAL a, b"): true with the names added,
// false for any other line. Errors go through assembler.
bool ReadLocalLine(TAssembler& assembler, const std::string& line, std::vector<std::string>& locals) {
  std::size_t i = 0;
  while (i < line.size() && static_cast<uint8_t>(line[i]) >= 1 && static_cast<uint8_t>(line[i]) <= 32) ++i;
  if (i + 6 > line.size() || (line[i] != '!' && line[i] != '.')) return false;
  if (UpperText(line.substr(i + 1, 5)) != "LOCAL") return false;
  i += 6;
  if (i < line.size() && IsNameChar(line[i])) return false;
  bool expectName = true;
  while (i < line.size()) {
    const char c = line[i];
    if (static_cast<uint8_t>(c) <= 32) {
      ++i;
    } else if (expectName && IsNameStart(c)) {
      std::size_t start = i;
      while (i < line.size() && IsNameChar(line[i])) ++i;
      const std::string name = UpperText(line.substr(start, i - start));
      for (const std::string& existing : locals)
        if (existing == name) {
          assembler.MakeError(kErrorDuplicateLocal);
          return true;
        }
      locals.push_back(name);
      expectName = false;
    } else if (!expectName && c == ',') {
      expectName = true;
      ++i;
    } else {
      assembler.MakeError(kErrorMacroSyntax);
      return true;
    }
  }
  return true;
}

std::size_t MarkerLength(const std::string& body, std::size_t k) {
  const uint8_t code = k + 1 < body.size() ? static_cast<uint8_t>(body[k + 1]) : 0;
  return code == 7 ? 8 : 7;
}

// Removes backslashes outside quoted runs, keeping the character after each.
std::string Unescape(const std::string& line) {
  std::string out;
  char quote = 0;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (c == 0) {
      const std::size_t n = std::min(MarkerLength(line, k), line.size() - k);
      out.append(line, k, n);
      k += n - 1;
      continue;
    }
    if (quote != 0) {
      out += c;
      if (c == '\\' && k + 1 < line.size())
        out += line[++k];
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      out += c;
    } else if (c == '\\') {
      if (k + 1 < line.size()) out += line[++k];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool ExpandMarkedBody(TAssembler& assembler, const std::string& body, const std::vector<std::string>& args,
                      int64_t localBase, std::string& out, std::size_t limit) {
  out.clear();
  auto joinFrom = [&](std::size_t from) {
    std::string joined;
    for (std::size_t k = from; k < args.size(); ++k) {
      if (k > from) joined += ", ";
      joined += args[k];
    }
    return joined;
  };
  for (std::size_t k = 0; k < body.size();) {
    if (body[k] != 0) {
      out += body[k++];
      continue;
    }
    const std::size_t length = MarkerLength(body, k);
    if (k + length > body.size() || body[k + length - 1] != 0) {
      assembler.MakeError(kErrorMacroSyntax);
      return false;
    }
    const auto code = static_cast<uint8_t>(body[k + 1]);
    uint32_t index = 0;
    for (int b = 0; b < 4; ++b) index |= static_cast<uint32_t>(static_cast<uint8_t>(body[k + 2 + b])) << (8 * b);
    const bool exists = index < args.size();
    switch (code) {
      case 1:
        if (exists) out += args[index];
        break;
      case 2:
        if (localBase < 0) {
          assembler.MakeError(kErrorMacroSyntax);
          return false;
        }
        out += kLocalPrefix + std::to_string(localBase + index);
        break;
      case 3: out += (exists && !TrimText(args[index]).empty()) ? "1" : "0"; break;
      // GCC 12 (-O3) reads the inlined "literal" + string below as a copy of 2^63
      // overlapping bytes (-Wrestrict); the two buffers are distinct strings.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      case 4: out += "\"" + (exists ? EscapeCString(args[index]) : std::string()) + "\""; break;
      case 5: out += joinFrom(index); break;
      case 6: out += "\"" + EscapeCString(joinFrom(index)) + "\""; break;
#pragma GCC diagnostic pop
      case 7:
        if (exists) out += body[k + 6];
        break;
      default: assembler.MakeError(kErrorMacroSyntax); return false;
    }
    k += length;
    if (out.size() > limit) {
      assembler.MakeErrorText("Macro expansion too long");
      return false;
    }
  }
  return true;
}

namespace {

// Parameter list "(a, b, ...)" as raw text split at ",".
bool ReadParameterList(TParser& p, std::vector<std::string>& params, bool& variadic) {
  variadic = false;
  p.SkipWhite();
  if (p.CurrentChar != '(') return true;
  p.NextChar();
  std::string raw;
  int depth = 1;
  while (true) {
    if (p.CurrentChar == 0) {
      p.Asm.MakeError(kErrorMacroSyntax);
      return false;
    }
    if (p.CurrentChar == '(') ++depth;
    if (p.CurrentChar == ')' && --depth == 0) break;
    raw += p.CurrentChar;
    p.NextChar();
  }
  p.NextChar();
  if (TrimText(raw).empty()) return true;
  std::size_t pos = 0;
  while (pos <= raw.size()) {
    std::size_t end = raw.find(',', pos);
    if (end == std::string::npos) end = raw.size();
    params.push_back(TrimText(raw.substr(pos, end - pos)));
    pos = end + 1;
  }
  if (!params.empty() && params.back() == "...") {
    params.pop_back();
    variadic = true;
  }
  return true;
}

}  // namespace

void TParser::ParseMacroDefinition() {
  if (!Expect('(', kParenOpen)) return;
  GetToken();
  if (Asm.Messages.HasError) return;
  if (TokenKind != kKindUserSymbol) {
    Asm.MakeError(kErrorMacroSyntax);
    return;
  }
  const int32_t index = TokenValue;
  TUserSymbol* symbol = Asm.Program->UserSymbols.Get(index);
  if (symbol == nullptr || symbol->SymbolType != kSymbolUndefined) {
    ReportAlreadyDefined();
    return;
  }
  const std::string name = TokenText;
  const std::string upperName = TokenUpper;
  const int32_t nameColumn = TokenColumn;
  // A macro is defined as the text is read: inside a block the passes may
  // leave out it would still stand for every use after it.
  if (RefuseInPassDecidedBlock("Macro", name, nameColumn)) return;
  if (!Expect(')', kParenClose)) return;
  std::vector<std::string> params;
  bool variadic = false;
  if (!ReadParameterList(*this, params, variadic)) return;
  SkipWhite();
  std::string raw;
  bool multiLine = false;
  if (CurrentChar == '{') {
    multiLine = true;
    const int32_t openLine = Asm.Place.Line, openColumn = Asm.Place.Column;
    NextChar();
    int depth = 1;
    while (true) {
      if (CurrentChar == 0) {
        // The end of the text lies past its last line: the brace left open
        // is the place to name.
        Asm.Place.Line = openLine;
        Asm.Place.Column = openColumn;
        Asm.MakeErrorText(AssemblerErrorMessage(kErrorMacroSyntax) + ": the body of " + name + " opened at line " +
                          std::to_string(openLine) + " is never closed by \"}\"");
        return;
      }
      if (CurrentChar == '{') ++depth;
      if (CurrentChar == '}' && --depth == 0) break;
      if (CurrentChar != '\r') raw += CurrentChar;
      if (raw.size() > kMaxMacroExpansion) {
        Asm.MakeErrorText("Macro expansion too long");
        return;
      }
      NextChar();
    }
    NextChar();
    // A statement that begins with a word of the instruction set is that
    // instruction: a macro of the name would never be used (.macro(nop)
    // { int3 } left nop as 90).
    if (const char* what = InstructionSetWord(Asm, upperName)) {
      Asm.Place.Column = nameColumn;
      Asm.MakeErrorText(std::string(what) + " cannot name a multi-line macro: " + name +
                        " at the start of a statement is always the instruction set's word");
      return;
    }
  } else {
    while (CurrentChar != 0 && CurrentChar != '\n' && CurrentChar != ';') {
      if (CurrentChar != '\r') raw += CurrentChar;
      NextChar();
    }
  }
  std::vector<std::string> lines;
  SplitLines(lines, raw);
  std::vector<std::string> locals;
  for (std::string& line : lines) {
    if (ReadLocalLine(Asm, line, locals)) {
      line.clear();
      continue;
    }
  }
  if (Asm.Messages.HasError) return;
  const auto paramCount = static_cast<uint32_t>(params.size());
  std::string body;
  for (std::string line : lines) {
    for (uint32_t i = 0; i < params.size(); ++i)
      if (!params[i].empty()) line = ReplaceText(line, params[i], Marker(1, i), true, true);
    for (uint32_t i = 0; i < locals.size(); ++i) line = ReplaceText(line, locals[i], Marker(2, i), true, true);
    line = ReplaceText(line, "__VA_ARGS__", Marker(5, paramCount), true, true);
    std::string out;
    char quote = 0;
    for (std::size_t k = 0; k < line.size();) {
      const char c = line[k];
      if (c == 0) {
        const std::size_t n = std::min(MarkerLength(line, k), line.size() - k);
        out.append(line, k, n);
        k += n;
        continue;
      }
      if (quote != 0) {
        out += c;
        if (c == '\\' && k + 1 < line.size())
          out += line[++k];
        else if (c == quote)
          quote = 0;
        ++k;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
        out += c;
        ++k;
      } else if (c == '\\') {
        if (k + 1 < line.size()) out += line[k + 1];
        k += 2;
      } else if (line.compare(k, 4, "####") == 0) {
        out.append(line, k, std::min<std::size_t>(5, line.size() - k));
        k += 5;
      } else if (line.compare(k, 3, "###") == 0 && k + 3 < line.size()) {
        // A separator that appears only when variadic arguments exist.
        out += Marker7(paramCount, line[k + 3]);
        k += 4;
      } else if (line.compare(k, 2, "##") == 0) {
        k += 2;
      } else if (c == '#') {
        const std::size_t m = k + 1;
        if (m + 7 <= line.size() && line[m] == 0 && (line[m + 1] == 1 || line[m + 1] == 5) && line[m + 6] == 0) {
          std::string marker = line.substr(m, 7);
          marker[1] = line[m + 1] == 1 ? 4 : 6;
          out += marker;
          k = m + 7;
        } else {
          Asm.MakeErrorText("Stringify operator can be applied only to parameters");
          return;
        }
      } else {
        out += c;
        ++k;
      }
    }
    body += out;
    if (multiLine) body += '\n';
  }
  symbol->SymbolType = multiLine ? kSymbolMultiLineMacro : kSymbolSingleLineMacro;
  if (!multiLine) ++Asm.Program->DefineCount;
  symbol->Body = body;
  symbol->ParameterCount = static_cast<int32_t>(paramCount);
  symbol->Variadic = variadic;
  symbol->LocalCount = static_cast<int32_t>(locals.size());
}

void TParser::ParseUnmacro() {
  if (!Expect('(', kParenOpen)) return;
  SkipWhite();
  if (!IsIdentStart()) {
    Asm.MakeErrorText("Macro symbol expected");
    return;
  }
  GetToken();
  if (Asm.Messages.HasError) return;
  TUserSymbol* symbol = TokenKind == kKindUserSymbol ? Asm.Program->UserSymbols.Get(TokenValue) : nullptr;
  if (symbol == nullptr ||
      (symbol->SymbolType != kSymbolSingleLineMacro && symbol->SymbolType != kSymbolMultiLineMacro)) {
    Asm.MakeErrorText("\"" + (symbol != nullptr ? symbol->WrittenName : TokenText) + "\" is not a macro");
    return;
  }
  symbol->SymbolType = kSymbolUndefined;
  symbol->Body.clear();
  Expect(')', kParenClose);
}

void TParser::ParseDefine() {
  if (!Expect('(', kParenOpen)) return;
  if (!IsIdentStart()) {
    Asm.MakeError(kErrorSymbolAlreadyDefined);
    return;
  }
  const int32_t nameColumn = Asm.Place.Column;
  if (!ReadIdent()) return;
  const std::string name = TokenText;
  const std::string upperName = TokenUpper;
  // A word of the instruction set would begin an instruction in "name equ
  // text", never a constant.
  if (const char* what = InstructionSetWord(Asm, TokenUpper)) {
    Asm.Place.Column = nameColumn;
    Asm.MakeErrorText(std::string(what) + " cannot be a name: " + name);
    return;
  }
  if (!Expect(')', kParenClose)) return;
  std::vector<std::string> params;
  bool variadic = false;
  if (!ReadParameterList(*this, params, variadic)) return;
  SkipWhite();
  if (CurrentChar == '{') {
    Asm.MakeErrorText("Defines must be single-line");
    return;
  }
  std::string text;
  while (CurrentChar != 0 && CurrentChar != '\n' && CurrentChar != ';') {
    if (CurrentChar != '\r') text += CurrentChar;
    NextChar();
  }
  for (std::size_t i = 0; i < params.size(); ++i)
    if (!params[i].empty())
      text = ReplaceText(text, params[i], " __parameter__(" + std::to_string(i) + ") ", true, true);
  const TSourcePlace saved = Asm.Place;
  Asm.Place.Line = StatementLine;
  Asm.Place.Column = 0;
  // Blanks in front put the name at its own column, where messages about
  // the name point.
  Asm.Parse(std::string(static_cast<std::size_t>(std::max(nameColumn - 1, 0)), ' ') + name + " equ " + text);
  Asm.Place = saved;
  // What a use with arguments is checked against.
  uint8_t cls = 0;
  int32_t index = 0;
  if (Asm.Program->UserSymbolTree->Find(upperName, cls, index))
    if (TUserSymbol* defined = Asm.Program->UserSymbols.Get(index);
        defined != nullptr && defined->SymbolType == kSymbolConstant) {
      defined->ParameterCount = static_cast<int32_t>(params.size());
      defined->Variadic = variadic;
    }
}

std::string MacroCountMessage(const TUserSymbol& macro, int32_t given) {
  const int32_t n = macro.ParameterCount;
  return AssemblerErrorMessage(kErrorMacroParameterCount) + ": " +
         (macro.WrittenName.empty() ? macro.Name : macro.WrittenName) + " takes " + std::to_string(n) +
         (n == 1 ? " argument, " : " arguments, ") + std::to_string(given) + " given";
}

void TParser::WarnExtraArguments(const TUserSymbol& macro, int32_t given, int32_t column) {
  // The rest is dropped, as the language has it; a source that passes them
  // (m eax, ebx for push a) expects them used, so it is told.
  const int32_t saved = Asm.Place.Column;
  if (column > 0) Asm.Place.Column = column;
  const int32_t n = macro.ParameterCount;
  Asm.MakeWarning((macro.WrittenName.empty() ? macro.Name : macro.WrittenName) + " takes " + std::to_string(n) +
                  (n == 1 ? " argument: " : " arguments: ") + std::to_string(given) +
                  " given, the rest is ignored");
  Asm.Place.Column = saved;
}

void TParser::UseMacro(int32_t symbolIndex) {
  TUserSymbol* symbol = Asm.Program->UserSymbols.Get(symbolIndex);
  if (symbol == nullptr) return;
  std::vector<std::string> args;
  std::string current;
  bool any = false;
  bool afterComma = false;
  SkipWhite();
  // A nested run up to its matching closer; outer braces of an argument
  // that starts with "{" are not copied.
  auto copyNested = [&](bool dropOuter) -> bool {
    std::string stack;
    stack += CurrentChar == '(' ? ')' : CurrentChar == '[' ? ']' : '}';
    if (!dropOuter) current += CurrentChar;
    NextChar();
    while (!stack.empty()) {
      const char c = CurrentChar;
      if (c == 0) {
        Asm.MakeErrorText("Misplaced closed bracket or parenthesis");
        return false;
      }
      if (c == '"' || c == '\'') {
        if (!CopyQuoted(current, false)) return false;
        continue;
      }
      if (c == '(' || c == '[' || c == '{')
        stack += c == '(' ? ')' : c == '[' ? ']' : '}';
      else if (c == ')' || c == ']' || c == '}') {
        if (c != stack.back()) {
          Asm.MakeErrorText("Misplaced closed bracket or parenthesis");
          return false;
        }
        stack.pop_back();
        if (stack.empty() && dropOuter) {
          NextChar();
          return true;
        }
      }
      if (c != '\r') current += c;
      NextChar();
      if (current.size() > kMaxMacroExpansion) {
        Asm.MakeErrorText("Macro expansion too long");
        return false;
      }
    }
    return true;
  };
  const bool none = IsLineEnd();
  while (!none && !Asm.Messages.HasError) {
    const char c = CurrentChar;
    if (c == '\n' || c == ';' || c == 0) {
      if (afterComma && c != 0) {
        NextChar();
        SkipWhite();
        afterComma = false;
        continue;
      }
      break;
    }
    if (c == ',') {
      args.push_back(current);
      current.clear();
      any = true;
      afterComma = true;
      NextChar();
      SkipWhite();
      continue;
    }
    afterComma = false;
    any = true;
    if (c == '"' || c == '\'') {
      if (!CopyQuoted(current, false)) return;
    } else if (c == '(' || c == '[' || c == '{') {
      if (!copyNested(c == '{' && TrimText(current).empty())) return;
    } else if (c == ')' || c == ']' || c == '}') {
      Asm.MakeErrorText("Misplaced closed bracket or parenthesis");
      return;
    } else {
      current += c;
      NextChar();
    }
  }
  if (Asm.Messages.HasError) return;
  if (any) args.push_back(current);
  if (static_cast<int32_t>(args.size()) < symbol->ParameterCount) {
    Asm.MakeErrorText(MacroCountMessage(*symbol, static_cast<int32_t>(args.size())));
    return;
  }
  if (static_cast<int32_t>(args.size()) > symbol->ParameterCount && !symbol->Variadic)
    WarnExtraArguments(*symbol, static_cast<int32_t>(args.size()), Asm.Place.StatementColumn);
  std::string text;
  if (!ExpandMarkedBody(Asm, symbol->Body, args, Asm.Run.MacroLocalCounter, text, kMaxMacroExpansion)) return;
  Asm.Run.MacroLocalCounter += symbol->LocalCount;
  const TSourcePlace saved = Asm.Place;
  auto& expansions = Asm.Program->Expansions;
  expansions.push_back({symbolIndex, StatementLine, saved.StatementColumn, saved.FileIndex});
  Asm.Place.Line = 1;
  Asm.Place.Column = 0;
  Asm.Place.FileIndex = ~static_cast<int32_t>(expansions.size() - 1);
  Asm.Parse(text);
  Asm.Place = saved;
}

bool ReadIncludedFile(TAssembler& assembler, const std::string& fileName, std::string& content) {
  // Only a name that is not there is "File not found"; a file that is
  // there and refused says why.
  const std::string refused = "Cannot read \"" + fileName + "\": ";
  switch (ReadFileWithin(fileName, kMaxIncludeFileSize, content)) {
    case TFileRead::kRead: return true;
    case TFileRead::kNameHoldsNul: assembler.MakeErrorText(NulInNameMessage("A file's name", fileName)); return false;
    case TFileRead::kMissing:
      assembler.MakeErrorText(AssemblerErrorMessage(kErrorFileNotFound) + ": \"" + fileName + "\"");
      return false;
    case TFileRead::kFolder: assembler.MakeErrorText(refused + "it is a folder"); return false;
    case TFileRead::kNotRegular: assembler.MakeErrorText(refused + "not a regular file"); return false;
    case TFileRead::kTooLarge:
      assembler.MakeErrorText(refused + "larger than " + std::to_string(kMaxIncludeFileSize >> 20) + " MB");
      return false;
    case TFileRead::kUnreadable: break;
  }
  assembler.MakeErrorText(refused + "it cannot be opened or read");
  return false;
}

void TParser::ParseInclude() {
  if (!Expect('(', kParenOpen)) return;
  do {
    SkipWhite();
    ReadString();
    if (Asm.Messages.HasError) return;
    Asm.ParseFile(ResolveIncludeFileName(Asm.Place.CurrentFileName, TokenString));
    if (Asm.Messages.HasError) return;
  } while (AcceptChar(','));
  if (!Expect(')', kParenClose)) return;
  ReportParseStatus();
}

void TParser::ParseIncbin() {
  if (!Expect('(', kParenOpen)) return;
  SkipWhite();
  ReadString();
  if (Asm.Messages.HasError) return;
  std::string content;
  if (!ReadIncludedFile(Asm, ResolveIncludeFileName(Asm.Place.CurrentFileName, TokenString), content)) return;
  TCodeItem* item = NewStatementItem(kItemDataString);
  item->Text = std::move(content);
  if (AcceptChar(',')) {
    item->Expression = ParseExpression();
    if (!Asm.Messages.HasError && AcceptChar(',')) item->SecondExpression = ParseExpression();
  }
  if (Asm.Messages.HasError || !Expect(')', kParenClose)) return;
  ReportParseStatus();
}

void TParser::ReportUnclosed(TAssemblerError error, int32_t line, int32_t column, char open, int32_t openSerial) {
  ReportUnclosed(AssemblerErrorMessage(error), line, column, open, openSerial);
}

void TParser::ReportUnclosed(const std::string& message, int32_t line, int32_t column, char open, int32_t openSerial) {
  Asm.Place.Line = line;
  Asm.Place.Column = column;
  if (openSerial >= 0) Asm.Run.CurrentSerial = openSerial;
  const std::string close(1, open == '{' ? '}' : open == '(' ? ')' : ']');
  Asm.MakeErrorText(message + ": " + (open == '{' ? std::string("the block") : "the \"" + std::string(1, open) + "\"") +
                    " opened at line " + std::to_string(line) + " is never closed by \"" + close + "\"");
}

bool TParser::ReadRawBlock(TAssemblerError error, std::string& text) {
  text.clear();
  SkipWhite();
  if (CurrentChar != '{') {
    Asm.MakeError(error);
    return false;
  }
  const int32_t openLine = Asm.Place.Line, openColumn = Asm.Place.Column;
  NextChar();
  int depth = 1;
  while (true) {
    const char c = CurrentChar;
    if (c == 0) {
      ReportUnclosed(error, openLine, openColumn);
      return false;
    }
    if (c == '"' || c == '\'') {
      if (!CopyQuoted(text, false)) return false;
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) {
      NextChar();
      return true;
    }
    text += c;
    NextChar();
  }
}

bool TParser::CopyQuoted(std::string& text, bool endsAtLine) {
  const char quote = CurrentChar;
  text += quote;
  NextChar();
  while (CurrentChar != quote) {
    if (CurrentChar == 0 || (endsAtLine && CurrentChar == '\n')) {
      Asm.MakeErrorText("Unterminated string");
      return false;
    }
    if (CurrentChar == '\\') {
      text += CurrentChar;
      NextChar();
      if (CurrentChar == 0) continue;
    }
    text += CurrentChar;
    NextChar();
  }
  text += quote;
  NextChar();
  return true;
}

bool TParser::SkipBlock(TAssemblerError error) {
  std::string discarded;
  return ReadRawBlock(error, discarded);
}

bool TParser::ReadableNow(const TAssemblerExpression* node) {
  if (node == nullptr || Asm.Messages.HasError) return !Asm.Messages.HasError;
  auto report = [&](const std::string& message) {
    if (node->Column != 0) Asm.Place.Column = node->Column;
    Asm.MakeErrorText(message);
    return false;
  };
  if (node->Operation == 'h' || node->Operation == 'H')
    return report(std::string(node->Operation == 'h' ? "$" : "$$") +
                  " has no value while the text is read: a \"!\" statement is carried out then");
  if (node->Operation == 'v') {
    const TUserSymbol* symbol = Asm.Program->UserSymbols.Get(node->Index);
    if (symbol == nullptr) return true;
    const std::string name = symbol->WrittenName.empty() ? symbol->Name : symbol->WrittenName;
    // What the text defines later, even a line below, has no value yet.
    if (symbol->SymbolType == kSymbolUndefined)
      return report(AssemblerErrorMessage(kErrorSymbolNotFound) + ": " + name +
                    " (a \"!\" statement reads only names defined before it)");
    if (symbol->SymbolType == kSymbolLabel || symbol->SymbolType == kSymbolImport ||
        symbol->SymbolType == kSymbolSegment || symbol->External)
      return report(name + " has no value while the text is read: a \"!\" statement is carried out then, before "
                           "any address is known");
    return true;
  }
  // __DEFINED__(x) ? x : 0 reads x only where it is there.
  const bool guarded = (node->Operation == '?' || node->Operation == 'l' || node->Operation == 'L') &&
                       ContainsOperation(node->Left.get(), TOperationSet().set('D'));
  if (!ReadableNow(node->Left.get())) return false;
  if (guarded) return true;
  return ReadableNow(node->Right.get()) && ReadableNow(node->Third.get());
}

void TParser::ParseParseTimeStatement() {
  TokenMode = kModeDirective;
  SkipWhite();
  GetToken();
  if (Asm.Messages.HasError) return;
  if (TokenKind != kKindKeyword) {
    Asm.MakeError(kErrorInvalidControlKeyword);
    return;
  }
  switch (TokenValue) {
    case kKwError:
    case kKwWarning: {
      const bool error = TokenValue == kKwError;
      TExpressionPtr expression = ParseExpression();
      if (Asm.Messages.HasError || !ReadableNow(expression.get())) return;
      const std::string text = ValueToString(Evaluate(expression.get(), Asm, false));
      if (Asm.Messages.HasError) return;
      if (error)
        Asm.MakeErrorText(text);
      else
        Asm.MakeWarning(text);
      return;
    }
    case kKwIf: ParseParseTimeIf(false); return;
    case kKwRepeat: ParseParseTimeLoop(false); return;
    case kKwWhile: ParseParseTimeLoop(true); return;
    case kKwSet: ParseSet(); return;
    default: Asm.MakeError(kErrorInvalidControlKeyword); return;
  }
}

void TParser::ParseSet() {
  SkipWhite();
  if (!IsIdentStart()) {
    Asm.MakeErrorText("Symbol expected");
    return;
  }
  GetToken();
  if (Asm.Messages.HasError) return;
  const int32_t index = TokenValue;
  TUserSymbol* symbol = TokenKind == kKindUserSymbol ? Asm.Program->UserSymbols.Get(TokenValue) : nullptr;
  if (symbol == nullptr || (symbol->SymbolType != kSymbolUndefined && symbol->SymbolType != kSymbolAssignment)) {
    Asm.MakeErrorText("Symbol expected");
    return;
  }
  // A "!set" is done once, as the text is read; in a block the passes
  // repeat each round would read that one value.
  if (Asm.Run.PassRepeatedDepth > 0) {
    Asm.Place.Column = TokenColumn;
    Asm.MakeErrorText("!set " + TokenText +
                      " stands in a block the passes repeat (.repeat, .while, TIMES), where it would be done once, "
                      "not in each round: use an assignment (" + TokenText + " = ...) or a \"!while\"");
    return;
  }
  // Nor in a block the passes may leave out: the "!" statements after it
  // would read its value whether the block is assembled or not.
  if (Asm.Run.PassDecidedDepth > 0) {
    Asm.Place.Column = TokenColumn;
    Asm.MakeErrorText("!set " + TokenText + " stands in a block the passes decide (" + kPassDecidedBlocks +
                      "), where it would be done whether the block is assembled or not: use an assignment (" +
                      TokenText + " = ...) or a \"!if\"");
    return;
  }
  if (!Expect('=', "\"=\" expected")) return;
  TExpressionPtr expression = ParseExpression();
  if (Asm.Messages.HasError || !ReadableNow(expression.get())) return;
  const TAssemblerValue value = Evaluate(expression.get(), Asm, false);
  symbol->SymbolType = kSymbolAssignment;
  symbol->Value = value;
  symbol->Defined = true;
  // In the passes the value given here takes effect at this line, as the
  // text reads: "!set k = 1 / db k / !set k = 2 / db k" is 1 then 2, each
  // round of a "!while" sees its own value, and a "!set" in a branch the
  // passes do not take changes nothing (once every use read the last
  // value, and "k = 5 / !set k = k + 1" gave 5).
  TCodeItem* item = NewStatementItem(kItemConstant);
  item->SymbolIndex = index;
  item->Expression = NewConstantNode(value);
}

void TParser::ParseParseTimeIf(bool skipAll) {
  TCodeItem* first = NewStatementItem(kItemIf);
  TCodeItem* current = first;
  bool taken = skipAll;  // a branch before was read
  while (!Asm.Messages.HasError) {
    TExpressionPtr condition;
    if (!ParseParenthesizedExpression(condition)) break;
    bool value = false;
    if (!taken && !ReadableNow(condition.get())) break;
    if (!taken) value = EvaluateCondition(condition.get(), Asm);
    if (Asm.Messages.HasError) break;
    current->Expression = NewConstantNode(TAssemblerValue::Integer(value ? 1 : 0));
    current->Count = 1;
    if (value) {
      if (!ParseBlockBody(current, kErrorGroupExpected)) break;
      taken = true;
    } else if (!SkipBlock(kErrorGroupExpected)) {
      break;
    }
    if (!NextBranch(current, taken)) break;
  }
  first->Next = nullptr;
  Asm.Program->LastItem = first;
}

namespace {
// What a round of a "!" loop weighs in loop steps, by what it costs: it is
// read as a text of its own (some 10 microseconds, where the passes walk a
// statement in well under one), and each statement it reads is made and
// kept until the assembly ends (some 3 microseconds). A round that reads
// one statement weighs 56: a table of 65536 lines still fits the limit.
constexpr int64_t kParseRoundSteps = 32;
constexpr int64_t kParseStatementSteps = 24;
}  // namespace

void TParser::ParseParseTimeLoop(bool isWhile) {
  const int64_t savedCounter = Asm.Run.Counter;
  const TSourcePlace statement = Asm.Place;
  const int32_t statementSerial = Asm.Run.ItemSerial;
  TExpressionPtr condition;
  if (!ParseParenthesizedExpression(condition) || !ReadableNow(condition.get())) return;
  TInt1024 remaining = IntZero();
  if (!isWhile) {
    const TAssemblerValue count = Evaluate(condition.get(), Asm, false);
    if (Asm.Messages.HasError) return;
    const int32_t column = Asm.Place.Column;
    Asm.Place.Column = Asm.Place.StatementColumn;
    // A float's bits would be a count no one wrote.
    if (count.ValueKind == kValueFloat) {
      Asm.MakeErrorText("REPEAT count must be a whole number, not the float " + FloatValueText(count));
      return;
    }
    if (count.ValueKind == kValueString) {
      Asm.MakeErrorText(
          "REPEAT count must be a whole number, not a text (a text in single quotes is the integer of "
          "its characters)");
      return;
    }
    remaining = ValueToInteger(count);
    // As nasm's %rep: a negative count reads nothing, and says so.
    if (IntIsNegative(remaining))
      Asm.MakeWarning("REPEAT count is negative: " + IntToDecimal(remaining) + ": the block is not read");
    else if (!Asm.LoopCountFits("REPEAT count", IntFitsBits(remaining, 62) ? IntToInt64(remaining) : INT64_MAX,
                                IntToDecimal(remaining)))
      return;
    Asm.Place.Column = column;
  }
  SkipWhite();
  const TSourcePlace blockStart = Asm.Place;
  std::string raw;
  if (!ReadRawBlock(kErrorGroupExpected, raw)) return;
  const TSourcePlace after = Asm.Place;
  // LOCAL lines and backslashes; local names become code-2 markers.
  std::vector<std::string> lines;
  SplitLines(lines, raw);
  std::vector<std::string> locals;
  std::string body;
  for (std::string& line : lines) {
    if (ReadLocalLine(Asm, line, locals)) line.clear();
    if (Asm.Messages.HasError) return;
  }
  for (std::string line : lines) {
    for (uint32_t i = 0; i < locals.size(); ++i) line = ReplaceText(line, locals[i], Marker(2, i), true, true);
    body += Unescape(line) + "\n";
  }
  // The loop limit's error names the loop's statement.
  const TSourcePlace savedLoopPlace = Asm.Run.LoopPlace;
  const int32_t savedLoopSerial = Asm.Run.LoopSerial;
  ++Asm.Run.LoopDepth;
  Asm.Run.LoopPlace = statement;
  Asm.Run.LoopSerial = statementSerial;
  Asm.Run.Counter = 0;
  while (!Asm.Messages.HasError) {
    if (isWhile) {
      if (!EvaluateCondition(condition.get(), Asm)) break;
    } else if (IntCompare(remaining, IntZero()) <= 0) {
      break;
    }
    Asm.Place = blockStart;
    std::string text;
    if (!ExpandMarkedBody(Asm, body, {}, Asm.Run.MacroLocalCounter, text, kMaxMacroExpansion)) break;
    // A round, a reading of its own, weighs kParseRoundSteps steps, and
    // each 64 characters of its text one more (before the statements it
    // reads are counted, so that the limit stops a long body first).
    if (!Asm.CountLoopSteps(kParseRoundSteps + static_cast<int64_t>(text.size() / 64))) break;
    Asm.Run.MacroLocalCounter += static_cast<int32_t>(locals.size());
    const int32_t itemsBefore = Asm.Run.ItemSerial;
    // The loop limit bounds the rounds, not the limit of nested readings
    // (which still counts the macro uses and includes inside them).
    --Asm.Run.NestedParses;
    Asm.Parse(text);
    // Each statement a round makes is kept in memory until the assembly
    // ends: it weighs kParseStatementSteps.
    if (!Asm.Messages.HasError && !Asm.CountLoopSteps(kParseStatementSteps * (Asm.Run.ItemSerial - itemsBefore)))
      break;
    ++Asm.Run.Counter;
    if (!isWhile) remaining = IntSubtract(remaining, IntSetInt64(1));
  }
  --Asm.Run.LoopDepth;
  Asm.Run.LoopPlace = savedLoopPlace;
  Asm.Run.LoopSerial = savedLoopSerial;
  if (!Asm.Messages.HasError) Asm.Place = after;
  Asm.Run.Counter = savedCounter;
}

}  // namespace morvandelisk
