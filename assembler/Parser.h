// The statement parser of TAssembler: one reading state per parsed text
// (a Parse call, an include, a macro use, a parse-time loop iteration). It
// reads characters, names and literals (ParserLexer.cpp), expressions and
// operands (ParserExpression.cpp), statements (ParserStatements.cpp),
// directives (ParserDirectives.cpp), and macros, includes and "!"
// statements (ParserMacros.cpp). Internal to the assembler library.
#pragma once

#include "assembler/AssemblerExpression.h"
#include "assembler/FloatConstants.h"
#include "assembler/Int1024.h"
#include "assembler/VorqCore.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvandelisk {

// Limits that keep any source bounded in time, memory and stack.
constexpr int32_t kMaxParseDepth = 48;               // nested includes, macro uses, loop bodies
constexpr int32_t kMaxBlockDepth = 200;              // open braces, across nested parses
constexpr int64_t kMaxNestedParses = 200000;         // macro uses, includes and loop bodies per assembly
constexpr int32_t kMaxExpressionDepth = 200;         // nested parentheses, brackets, unary operators
constexpr std::size_t kMaxExpandedLineLength = 1 << 20;
constexpr std::size_t kMaxMacroExpansion = 8 << 20;
constexpr std::size_t kMaxIncludeFileSize = 64 << 20;
constexpr int32_t kMaxNameLength = 255;

// The messages of a missing parenthesis.
inline constexpr char kParenOpen[] = "\"(\" expected";
inline constexpr char kParenClose[] = "\")\" expected";

// TokenMode bits: what GetToken may return.
constexpr uint16_t kModeMnemonic = 2;
constexpr uint16_t kModePrefix = 4;
constexpr uint16_t kModeDirective = 8;
constexpr uint16_t kModeRegister = 16;
constexpr uint16_t kModeExpression = 0x30;  // registers and expression words
constexpr uint16_t kModeStatement = 150;    // prefixes, mnemonics, registers, statement words
constexpr uint16_t kModeDup = 256;
constexpr uint16_t kModeMember = 576;  // EQU, size words

// Expands a marked macro or define body with its arguments (local names
// numbered from localBase); false with the error raised.
bool ExpandMarkedBody(TAssembler& assembler, const std::string& body, const std::vector<std::string>& args,
                      int64_t localBase, std::string& out, std::size_t limit);

// The whole of a file that INCLUDE or INCBIN names: a regular file of at
// most kMaxIncludeFileSize bytes that reads whole. Otherwise error 23 "File
// not found" and false.
bool ReadIncludedFile(TAssembler& assembler, const std::string& fileName, std::string& content);

// "Macro parameter count doesn't match: NAME takes 2 arguments, 1 given".
std::string MacroCountMessage(const TUserSymbol& macro, int32_t given);

class TParser {
 public:
  explicit TParser(TAssembler& assembler);

  // The whole of TAssembler::Parse for one text.
  void ParseText(const std::string& source);

  // --- Lexer (ParserLexer.cpp) ---
  char NextChar();
  char PeekChar() const;
  char LookBack(int n) const;
  void SkipWhite();
  bool IsLineEnd() const { return CurrentChar == 0 || CurrentChar == '\n' || CurrentChar == ';'; }
  bool IsIdentStart();
  bool IsOperandStart();
  bool AcceptChar(char c);
  // "X expected" style checks: consumes c or raises message (false).
  bool Expect(char c, const std::string& message);
  bool ExpectNumber(char c, TAssemblerError error);
  bool IsKeywordToken(int keyword) const { return TokenKind == kKindKeyword && TokenValue == keyword; }
  bool IsStructSymbolToken() const;
  bool ReadIdent(bool allowDigitStart = false);
  void GetToken();
  void ReadNumber();
  void ReadString();
  void ReadWideString();
  // A string that names something an object, image or loader keeps as a C
  // string (a section, a symbol's written name, a library or its function):
  // false with the error raised where it holds a NUL byte, which would cut it.
  bool ReadNameString(std::string_view what);
  std::string PreprocessLine(const std::string& line);
  std::string ExpandDefines(const std::string& line, const std::string& chain, int depth);
  void LoadLine(int32_t index);

  // --- Expressions and operands (ParserExpression.cpp) ---
  TExpressionPtr ParseExpression(bool simplify = true);
  TExpressionPtr ParseConditional();
  void ParseOperand(TCodeItem& item, int operandIndex);

  // --- Statements (ParserStatements.cpp) ---
  void ParseStatements(bool single, bool inBlock);
  bool ParseBlock(TAssemblerError error);
  void ReportParseStatus();

  // --- Macros, includes, "!" statements (ParserMacros.cpp) ---
  void ParseMacroDefinition();
  void ParseUnmacro();
  void ParseDefine();
  void UseMacro(int32_t symbolIndex);
  // The warning of a macro or define use with more arguments than it takes.
  void WarnExtraArguments(const TUserSymbol& macro, int32_t given, int32_t column);
  // Reads a text whose comments StripComments has taken out.
  void ReadStrippedText(const std::string& text);
  void ParseInclude();
  void ParseIncbin();
  void ParseParseTimeStatement();
  bool SkipBlock(TAssemblerError error);
  // Copies the quoted text at the reader, quotes and escapes as written, to
  // text; false, with "Unterminated string" raised, when the text (or, with
  // endsAtLine, the line) ends first.
  bool CopyQuoted(std::string& text, bool endsAtLine);
  bool ReadRawBlock(TAssemblerError error, std::string& text);
  // The text ended inside the block (or bracket) opened at line, column:
  // the error names that place, not the end past the last line. It belongs
  // to the statement that opened the block (openSerial, -1 the current
  // one): a line inside with an error of its own comes later in the text.
  void ReportUnclosed(TAssemblerError error, int32_t line, int32_t column, char open = '{', int32_t openSerial = -1);
  void ReportUnclosed(const std::string& message, int32_t line, int32_t column, char open = '{',
                      int32_t openSerial = -1);

  TAssembler& Asm;

  // Reading state.
  std::vector<std::string> Lines;
  int32_t LineIndex = 0;
  std::string CurrentLine;
  std::size_t LineColumn = 1;     // 1-based column of the next character
  bool PendingLineBreak = false;  // a line end was yielded; the next line is not loaded yet
  char CurrentChar = 0;
  std::array<char, 64> History{};
  int32_t HistoryIndex = 0;
  int64_t CharCount = 0;

  std::string TokenText, TokenUpper;
  uint8_t TokenKind = 0;
  int32_t TokenValue = 0;
  int32_t TokenColumn = 0;  // where the last name GetToken read begins
  int32_t IsLocal = 0;
  bool IsNewSymbol = false;
  uint16_t TokenMode = 0;
  TInt1024 TokenInteger{};
  uint8_t TokenFloat[64] = {};
  int32_t TokenFloatSize = 0;
  bool IsFloatToken = false;
  const TFloatFormat* FloatFormat = nullptr;
  std::string TokenString;
  std::u16string TokenWideString;

  int32_t StructSymbol = -1;
  std::string StructPrefix;
  int32_t StructOffset = 0;
  int32_t DataElementSize = 0;
  int32_t ExpressionDepth = 0;
  int32_t OpenConditionals = 0;  // "?" read whose ":" is still to come
  int32_t ExpressionNodes = 0;

 private:
  // Expression levels.
  TExpressionPtr ParseLogicalOr();
  TExpressionPtr ParseLogicalAnd();
  TExpressionPtr ParseBitOr();
  TExpressionPtr ParseBitXor();
  TExpressionPtr ParseBitAnd();
  TExpressionPtr ParseEquality();
  TExpressionPtr ParseRelational();
  TExpressionPtr ParseShift();
  TExpressionPtr ParseAdditive();
  TExpressionPtr ParseMultiplicative();
  TExpressionPtr ParsePrimary();
  TExpressionPtr ParseNamePrimary();
  TExpressionPtr ParseFunctionArgument();
  TExpressionPtr Node(char operation, TExpressionPtr left = nullptr, TExpressionPtr right = nullptr,
                      TExpressionPtr third = nullptr);
  bool CountNodes(int32_t count);
  void ParseDecorators(TCodeItem& item, TOperandRecord& record);

  // Statements (ParserStatements.cpp).
  void ParseNameStatement();
  void ParseInstruction(int32_t mnemonic, const std::array<int32_t, kPrefixSlotCount>& prefixes, int32_t encoding);
  void ParseData(int keyword);
  void ParseStringData(bool wide);
  void ParseReservation(int keyword);
  void ParseTimes();
  void ParseUserSymbolStatement();
  // What the word just read would define by what follows it: "label" before
  // ":", "name" before "=" or EQU; nullptr otherwise. A word of the
  // instruction set is neither.
  const char* WordUsedAsName();
  // Error 17 naming the symbol, at its column (by default the token's).
  void ReportAlreadyDefined();
  void ReportAlreadyDefined(const std::string& name, int32_t column);
  // Refuses a definition (Kind "Macro", "Structure") made as the text is
  // read inside a block the passes decide, where it would stand whether the
  // block is assembled or not; true when refused.
  // otherwise: the advice after "define it outside, in a "!" block, ".
  bool RefuseInPassDecidedBlock(const char* kind, const std::string& name, int32_t column,
                                const char* otherwise = nullptr);
  // Whether a tree reaches the symbol target through the EQU constants it
  // names (through: the first of them on the way, -1 when direct).
  bool ReachesSymbol(const TAssemblerExpression* node, int32_t target, std::vector<bool>& seen, int32_t& through);
  TCodeItem* NewStatementItem(uint8_t kind);
  void CutBody(TCodeItem* blockItem, bool elseBody = false);
  bool ParseBlockBody(TCodeItem* blockItem, TAssemblerError error, bool elseBody = false);

  // Directives (ParserDirectives.cpp).
  void ParseDirective();
  bool ParseParenthesizedExpression(TExpressionPtr& expression);
  // An IF item's place is that of its condition, which follows.
  void PlaceCondition(TCodeItem* item);
  // Hangs a fresh IF item on `current` as its ELSE branch (ELSE IF in the
  // statement IF and in "!IF"); the chain goes on from the new item.
  TCodeItem* ChainElseIf(TCodeItem* current);
  // What follows a branch of the statement IF or of "!IF": nothing (the
  // statement ends), ELSE IF (current is then the new branch), a final ELSE,
  // or an error (raised).
  enum class TElse { None, ElseIf, Else, Error };
  TElse ReadElse(TCodeItem*& current);
  // After a branch of either IF: true when an ELSE IF follows (current is
  // then its item); a final ELSE block is read into current when no branch
  // was taken, else skipped.
  bool NextBranch(TCodeItem*& current, bool taken);
  // Skips from the opening bracket at the reader past its matching closing
  // one; false, with `error` raised, when the text ends first.
  bool SkipBracketed(char open, char close, TAssemblerError error);
  // Reads "{ entry ... }" (the reader stands on "{"), entries one per line
  // or separated by ";"; readEntry reads one from its first character and
  // returns false when it is malformed. A malformed list raises message
  // unless an entry raised its own error.
  void ReadBracedList(const std::function<bool()>& readEntry, const char* message);
  // What may follow the name of "( name [= "text"] )" (EXTERNAL, PUBLIC,
  // EXPORT), as the directive judges the symbol named.
  enum class TNameText { Refused, None, Optional, Required };
  struct TNamedSymbol {
    int32_t Index = -1;
    TUserSymbol* Symbol = nullptr;
    std::optional<std::string> Text;  // the quoted text after "=", when there is one
  };
  // Reads "( name [= "text"] )" up to and with the closing parenthesis. The
  // name must be a user symbol (error 14); Judge sees it before anything
  // more is read and raises the directive's own error when it refuses it.
  // False when an error was raised.
  bool ReadNamedSymbol(const std::function<TNameText(const TUserSymbol&)>& judge, TNamedSymbol& named);
  void ParseTarget();
  void ParseCPU();
  void ParseDefault();
  void ParseSection();
  void ParseSegment();
  void ParseStruct();
  void ParseExternal();
  void ParsePublic();
  void ParseExport();
  void ParseLibrary();
  void ParseScript();
  void ParseSmartLink();
  void ParseComment();
  void ParseCode();
  void ParseIf();

  // "!" statements (ParserMacros.cpp).
  void ParseParseTimeIf(bool skipAll);
  void ParseParseTimeLoop(bool isWhile);
  void ParseSet();
  // Whether a "!" statement can read a tree now, while the text is read:
  // every name it reads is defined before it and none is an address (a
  // label, "$"); raises the error at the name otherwise.
  bool ReadableNow(const TAssemblerExpression* node);

  int32_t StatementLine = 0;
  bool StatementWasLabel = false;  // a label lets another statement follow on its line
};

}  // namespace morvandelisk
