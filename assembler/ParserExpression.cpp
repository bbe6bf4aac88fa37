// Expressions (one function per precedence level) and instruction operands.
#include "assembler/AssemblerKeywords.h"
#include "assembler/InstructionTables.h"
#include "assembler/Parser.h"

#include <algorithm>
#include <utility>

namespace morvandelisk {

namespace {

int SizeWordBits(int keyword) {
  switch (keyword) {
    case kKwByte: return 8;
    case kKwWord: return 16;
    case kKwDword:
    case kKwFloat: return 32;
    case kKwQword:
    case kKwDouble: return 64;
    case kKwTword:
    case kKwExtended: return 80;
    case kKwDqword:
    case kKwOword:
    case kKwXmmword: return 128;
    case kKwYword:
    case kKwYmmword: return 256;
    case kKwZword:
    case kKwZmmword: return 512;
    default: return 0;
  }
}

int FloatFunctionBits(int keyword) {
  switch (keyword) {
    case kKwFloat8: return 8;
    case kKwFloat16: return 16;
    case kKwFloat32: return 32;
    case kKwFloat64: return 64;
    case kKwFloat80: return 80;
    case kKwFloat128: return 128;
    case kKwFloat256: return 256;
    case kKwFloat512: return 512;
    default: return 0;
  }
}

bool IsModifierWord(int keyword) {
  switch (keyword) {
    case kKwAddress:
    case kKwDisplacement:
    case kKwShort:
    case kKwNear:
    case kKwFar:
    case kKwTo:
    case kKwStrict:
    case kKwNosplit:
    case kKwRel:
    case kKwAbs:
    case kKwSeg16:
    case kKwOfs16: return true;
    default: return false;
  }
}

// Keywords that take one parenthesized argument and become a 'k' node whose Index is the keyword,
// read later by ApplyKeyword's default branch.
bool IsRelocationFunction(int keyword) {
  switch (keyword) {
    case kKwGot:
    case kKwGotoff:
    case kKwGotpc:
    case kKwGottpoff:
    case kKwNobase:
    case kKwPlt:
    case kKwTlsie:
    case kKwRelocation:
    case kKwNoRelocation: return true;
    default: return false;
  }
}

int StringFunctionCode(int keyword) {
  switch (keyword) {
    case kKwStrlen: return 4;
    case kKwUtf8: return 5;
    case kKwUtf16be: return 6;
    case kKwUtf16:
    case kKwUtf16le: return 7;
    case kKwUtf32be: return 8;
    case kKwUtf32:
    case kKwUtf32le: return 9;
    default: return 0;
  }
}

uint64_t SizeClassBit(int bits) {
  switch (bits) {
    case 8: return operand_class::kSize8;
    case 16: return operand_class::kSize16;
    case 32: return operand_class::kSize32;
    case 64: return operand_class::kSize64;
    case 80: return operand_class::kSize80;
    case 128: return operand_class::kSize128;
    case 256: return operand_class::kSize256;
    case 512: return operand_class::kSize512;
    default: return 0;
  }
}

// Register numbers run from 1 to kRegisterCount, and 0 means no register. The range is checked
// before the template table is indexed, so any int can be passed.
bool IsSegmentRegister(int reg) {
  return reg >= 1 && reg <= kRegisterCount && (TRegisterTemplates[reg].Class & operand_class::kSegment) != 0;
}

// Restores the token mode of the caller when an expression ends.
class TModeScope {
 public:
  TModeScope(uint16_t& mode, uint16_t value) : mode_(mode), saved_(mode) { mode = value; }
  ~TModeScope() { mode_ = saved_; }
  TModeScope(const TModeScope&) = delete;
  TModeScope& operator=(const TModeScope&) = delete;

 private:
  // Refers to the parser's own field, so the scope must end before that field does. It does here,
  // because each scope is a local in a parser method.
  uint16_t& mode_;
  uint16_t saved_;
};

// Raises the depth counter for one stack frame. The destructor lowers it on every return,
// including the early error returns in ParseConditional and ParsePrimary, so the count stays
// balanced.
class TDepthScope {
 public:
  explicit TDepthScope(int32_t& depth) : depth_(depth) { ++depth_; }
  ~TDepthScope() { --depth_; }
  TDepthScope(const TDepthScope&) = delete;
  TDepthScope& operator=(const TDepthScope&) = delete;

 private:
  int32_t& depth_;
};

}  // namespace

// ExpressionNodes is a running total for the whole top-level expression, reset in ParseExpression.
// Once the total passes kMaxExpressionNodes, each further call reports an error and returns false.
bool TParser::CountNodes(int32_t count) {
  ExpressionNodes += count;
  if (ExpressionNodes > kMaxExpressionNodes) {
    Asm.MakeErrorText("Expression too complex");
    return false;
  }
  return true;
}

// The result of CountNodes is ignored here. Going over the limit still stops parsing, because
// every level's loop checks Asm.Messages.HasError.
TExpressionPtr TParser::Node(char operation, TExpressionPtr left, TExpressionPtr right, TExpressionPtr third) {
  CountNodes(1);
  return NewExpressionNode(operation, std::move(left), std::move(right), std::move(third));
}

// The token mode is switched only while this call runs. The node budget is reset only when no
// expression is already being parsed, so a call made from inside another expression shares that
// expression's budget.
TExpressionPtr TParser::ParseExpression(bool simplify) {
  TModeScope mode(TokenMode, kModeExpression);
  if (ExpressionDepth == 0) ExpressionNodes = 0;
  TExpressionPtr tree = ParseConditional();
  if (simplify && tree && !Asm.Messages.HasError) SimplifyKeepingNames(tree, Asm);
  return tree;
}

// Lowest precedence level. Both branches recurse into this method, so the operator is
// right-associative: a?b:c?d:e reads as a?b:(c?d:e).
TExpressionPtr TParser::ParseConditional() {
  if (Asm.Messages.HasError) return nullptr;
  TDepthScope depth(ExpressionDepth);
  if (ExpressionDepth > kMaxExpressionDepth) {
    Asm.MakeErrorText("Expression nested too deeply");
    return nullptr;
  }
  TExpressionPtr condition = ParseLogicalOr();
  SkipWhite();
  // After an error, the partial tree is returned as it stands, and no '?' node is built.
  if (CurrentChar != '?' || Asm.Messages.HasError) return condition;
  NextChar();
  ++OpenConditionals;
  TExpressionPtr whenTrue = ParseConditional();
  --OpenConditionals;
  // If the ':' is missing, an error is reported and only the condition is returned, so the parsed
  // true branch is dropped.
  if (!AcceptChar(':')) {
    Asm.MakeError(kErrorShortIf);
    return condition;
  }
  TExpressionPtr whenFalse = ParseConditional();
  return Node('?', std::move(condition), std::move(whenTrue), std::move(whenFalse));
}

// "||" becomes an 'l' node and is left-associative: a||b||c builds l(l(a,b),c).
TExpressionPtr TParser::ParseLogicalOr() {
  TExpressionPtr left = ParseLogicalAnd();
  while (!Asm.Messages.HasError) {
    SkipWhite();
    if (CurrentChar != '|' || PeekChar() != '|') break;
    NextChar();
    NextChar();
    left = Node('l', std::move(left), ParseLogicalAnd());
  }
  return left;
}

// "&&" becomes an 'L' node, binding tighter than "||" because ParseLogicalOr calls this level.
TExpressionPtr TParser::ParseLogicalAnd() {
  TExpressionPtr left = ParseBitOr();
  while (!Asm.Messages.HasError) {
    SkipWhite();
    if (CurrentChar != '&' || PeekChar() != '&') break;
    NextChar();
    NextChar();
    left = Node('L', std::move(left), ParseBitOr());
  }
  return left;
}

// Only a single '|' is taken here.
TExpressionPtr TParser::ParseBitOr() {
  TExpressionPtr left = ParseBitXor();
  while (!Asm.Messages.HasError) {
    SkipWhite();
    // A second '|' means "||". It is left for ParseLogicalOr, so "a || b" is not read as two
    // bitwise ORs around an empty operand.
    if (CurrentChar != '|' || PeekChar() == '|') break;
    NextChar();
    left = Node('|', std::move(left), ParseBitXor());
  }
  return left;
}

// '^' binds tighter than '|' and looser than '&'.
TExpressionPtr TParser::ParseBitXor() {
  TExpressionPtr left = ParseBitAnd();
  while (!Asm.Messages.HasError) {
    SkipWhite();
    if (CurrentChar != '^') break;
    NextChar();
    left = Node('^', std::move(left), ParseBitAnd());
  }
  return left;
}

TExpressionPtr TParser::ParseBitAnd() {
  TExpressionPtr left = ParseEquality();
  while (!Asm.Messages.HasError) {
    SkipWhite();
    if (CurrentChar != '&' || PeekChar() == '&') break;
    NextChar();
    left = Node('&', std::move(left), ParseEquality());
  }
  return left;
}

// "==" becomes '=' and "!=" becomes '#'. A lone '=' or '!' ends this level, and the expression
// with it.
TExpressionPtr TParser::ParseEquality() {
  TExpressionPtr left = ParseRelational();
  while (!Asm.Messages.HasError) {
    SkipWhite();
    char op;
    if (CurrentChar == '=' && PeekChar() == '=')
      op = '=';
    else if (CurrentChar == '!' && PeekChar() == '=')
      op = '#';
    else
      break;
    NextChar();
    NextChar();
    left = Node(op, std::move(left), ParseRelational());
  }
  return left;
}

TExpressionPtr TParser::ParseRelational() {
  TExpressionPtr left = ParseShift();
  while (!Asm.Messages.HasError) {
    SkipWhite();
    const char c = CurrentChar, next = PeekChar();
    // A doubled '<' or '>' is a shift, not a comparison, so it ends this level.
    if ((c != '<' && c != '>') || next == c) break;
    char op = c;
    NextChar();
    // For "a <= b": c is '<' and next is '=', so the op becomes '{' and two characters are
    // consumed. ">=" becomes '}'. A plain '<' or '>' stays as the op.
    if (next == '=') {
      op = c == '<' ? '{' : '}';
      NextChar();
    }
    left = Node(op, std::move(left), ParseShift());
  }
  return left;
}

// "<<" becomes 's' and ">>" becomes 'S'. PeekChar must equal the first character, so "<=" is not
// taken here.
TExpressionPtr TParser::ParseShift() {
  TExpressionPtr left = ParseAdditive();
  while (!Asm.Messages.HasError) {
    SkipWhite();
    const char c = CurrentChar;
    if ((c != '<' && c != '>') || PeekChar() != c) break;
    NextChar();
    NextChar();
    left = Node(c == '<' ? 's' : 'S', std::move(left), ParseAdditive());
  }
  return left;
}

// Binary '+' and '-' keep their own character as the op. In "1 -2", the multiplicative level ends
// after 1, and the '-' is then read here as a subtraction.
TExpressionPtr TParser::ParseAdditive() {
  TExpressionPtr left = ParseMultiplicative();
  while (!Asm.Messages.HasError) {
    SkipWhite();
    const char c = CurrentChar;
    if (c != '+' && c != '-') break;
    NextChar();
    left = Node(c, std::move(left), ParseMultiplicative());
  }
  return left;
}

// The operands come straight from ParsePrimary, so unary operators bind tighter: -a*b builds
// (_a)*b.
TExpressionPtr TParser::ParseMultiplicative() {
  TExpressionPtr left = ParsePrimary();
  while (!Asm.Messages.HasError) {
    SkipWhite();
    const char c = CurrentChar;
    if (c != '*' && c != '/') break;
    NextChar();
    left = Node(c, std::move(left), ParsePrimary());
  }
  return left;
}

TExpressionPtr TParser::ParsePrimary() {
  if (Asm.Messages.HasError) return nullptr;
  TDepthScope depth(ExpressionDepth);
  if (ExpressionDepth > kMaxExpressionDepth) {
    Asm.MakeErrorText("Expression nested too deeply");
    return nullptr;
  }
  SkipWhite();
  const char c = CurrentChar;
  // Unary '!', '~' and '-' apply to the primary that follows, by recursion: "!!x" nests two '!'
  // nodes. Minus becomes '_' so that it differs from binary '-'.
  if (c == '!' || c == '~' || (c == '-' && !(PeekChar() >= '0' && PeekChar() <= '9'))) {
    NextChar();
    return Node(c == '-' ? '_' : c, ParsePrimary());
  }
  if (c == '-') {
    // A minus before a number: negation of the number, as a node, so that
    // 1 -2 still reads as a subtraction at the additive level.
    NextChar();
    return Node('_', ParsePrimary());
  }
  if (c == '$') {
    NextChar();
    if (CurrentChar == '$') {
      NextChar();
      return Node('H');
    }
    return Node('h');
  }
  // Parentheses are kept as a '(' node rather than dropped. If ')' is missing, the inner tree is
  // still returned, with the error reported.
  if (c == '(') {
    NextChar();
    TExpressionPtr inner = ParseConditional();
    if (!AcceptChar(')')) {
      Asm.MakeError(kErrorExpressionSyntax);
      return inner;
    }
    return Node('(', std::move(inner));
  }
  if (c == '[') {
    NextChar();
    TExpressionPtr inner = ParseConditional();
    while (!Asm.Messages.HasError && AcceptChar(',')) inner = Node('+', std::move(inner), ParseConditional());
    if (!AcceptChar(']')) {
      Asm.MakeError(kErrorExpressionSyntax);
      return nullptr;
    }
    TExpressionPtr memory = Node('m', std::move(inner));
    memory->Index = 1;
    return memory;
  }
  // A double-quoted string becomes a constant 'x' node holding a string value.
  if (c == '"') {
    ReadString();
    TExpressionPtr node = Node('x');
    node->Value = TAssemblerValue::String(TokenString);
    return node;
  }
  if (IsIdentStart()) return ParseNamePrimary();
  // The expression ends where an operand was expected: at the end of the text, at the end of the
  // line, or at a ';' comment.
  if (c == 0 || c == '\n' || c == ';') {
    Asm.MakeError(kErrorUserSymbolExpected);
    return nullptr;
  }
  // Anything else is read as a number, and IsFloatToken decides whether the constant holds a float
  // or an integer.
  ReadNumber();
  if (Asm.Messages.HasError) return nullptr;
  TExpressionPtr node = Node('x');
  if (IsFloatToken)
    node->Value = TAssemblerValue::Float(TokenFloat, TokenFloatSize);
  else
    node->Value = TAssemblerValue::Integer(TokenInteger);
  return node;
}

// The argument must be in parentheses. If either parenthesis is missing, null is returned, and an
// argument already parsed is discarded.
TExpressionPtr TParser::ParseFunctionArgument() {
  if (!AcceptChar('(')) {
    Asm.MakeError(kErrorExpressionSyntax);
    return nullptr;
  }
  TExpressionPtr argument = ParseConditional();
  if (!AcceptChar(')')) {
    Asm.MakeError(kErrorExpressionSyntax);
    return nullptr;
  }
  return argument;
}

// Reads one name token and builds a node from its kind. TokenValue and TokenColumn are copied
// first, because later reads overwrite them. A case that breaks out of the switch ends in "user
// symbol expected", unless an error was already reported.
TExpressionPtr TParser::ParseNamePrimary() {
  GetToken();
  if (Asm.Messages.HasError) return nullptr;
  const int32_t value = TokenValue;
  const int32_t column = TokenColumn;
  switch (TokenKind) {
    case kKindKeyword: {
      if (value == kKwHere) return Node('h');
      if (value == kKwBase) return Node('H');
      if (value == kKwCounter) return Node('c');
      // The rest of the expression becomes the operand, with no parentheses needed. Index keeps
      // the keyword so that ApplyKeyword can set the matching flag.
      if (IsModifierWord(value)) {
        TExpressionPtr node = Node('k', ParseConditional());
        node->Index = value;
        return node;
      }
      if (value == kKwPtr) return Node('m', ParseConditional());
      if (value == kKwOffset) return Node('o', ParseConditional());
      // A size word wraps what follows in a 't' node whose Index is the width: "dword [x]" builds
      // t(32, m[x]).
      if (const int bits = SizeWordBits(value)) {
        TExpressionPtr node = Node('t', ParseConditional());
        node->Index = bits;
        return node;
      }
      if (IsRelocationFunction(value)) {
        TExpressionPtr argument = ParseFunctionArgument();
        // The argument is marked before it is wrapped, so the mark sits on the argument's own
        // nodes.
        if (value == kKwNoRelocation) MarkNoRelocation(argument.get());
        TExpressionPtr node = Node('k', std::move(argument));
        node->Index = value;
        return node;
      }
      if (value == kKwInteger) return Node('i', ParseFunctionArgument());
      if (value == kKwRawint) return Node('I', ParseFunctionArgument());
      if (value == kKwString) return Node('T', ParseFunctionArgument());
      if (const int code = StringFunctionCode(value)) {
        TExpressionPtr node = Node('F', ParseFunctionArgument());
        node->Index = code;
        return node;
      }
      // STRCOPY needs all three arguments: the text, the start and the length. The third child
      // carries the length. If either comma is missing, start or length stays null and an error is
      // reported.
      if (value == kKwStrcopy) {
        if (!AcceptChar('(')) {
          Asm.MakeError(kErrorExpressionSyntax);
          return nullptr;
        }
        TExpressionPtr text = ParseConditional();
        TExpressionPtr start, length;
        if (AcceptChar(',')) start = ParseConditional();
        if (AcceptChar(',')) length = ParseConditional();
        if (!start || !length || !AcceptChar(')')) {
          Asm.MakeError(kErrorExpressionSyntax);
          return nullptr;
        }
        TExpressionPtr node = Node('F', std::move(text), std::move(start), std::move(length));
        node->Index = 3;
        return node;
      }
      // While the argument is parsed, FloatFormat is switched to the width's format, so a float
      // literal inside is read in that format; FLOAT16 asks for 2 bytes. It is restored before any
      // check of the result.
      if (const int bits = FloatFunctionBits(value)) {
        const TFloatFormat* saved = FloatFormat;
        FloatFormat = FloatFormatBySize(bits / 8);
        TExpressionPtr argument = ParseFunctionArgument();
        FloatFormat = saved;
        TExpressionPtr node = Node('f', std::move(argument));
        node->Index = bits;
        return node;
      }
      // The argument must fold fully to an integer constant that IntFitsBits accepts for 31 bits.
      // The result is a 'P' node with no children whose Index is that number, and the folded
      // argument is discarded.
      if (value == kKwParameter) {
        TExpressionPtr argument = ParseFunctionArgument();
        if (Asm.Messages.HasError) return nullptr;
        SimplifyFully(argument, Asm);
        if (!argument || argument->Operation != 'x' || argument->Value.ValueKind != kValueInteger ||
            !IntFitsBits(argument->Value.Integer(), 31)) {
          Asm.MakeErrorText("longint constant expected");
          return nullptr;
        }
        TExpressionPtr node = Node('P');
        node->Index = static_cast<int32_t>(IntToInt64(argument->Value.Integer()));
        return node;
      }
      if (value == kKwDefined) {
        if (!AcceptChar('(')) {
          Asm.MakeError(kErrorExpressionSyntax);
          return nullptr;
        }
        SkipWhite();
        std::string name;
        // A quoted name is taken as written. An identifier is taken in the TokenUpper form. The
        // 'D' node carries either one as a string value.
        if (CurrentChar == '"' || CurrentChar == '\'') {
          ReadString();
          name = TokenString;
        } else if (IsIdentStart()) {
          ReadIdent();
          name = TokenUpper;
        } else {
          Asm.MakeErrorText("Identifier expeced");
          return nullptr;
        }
        if (!AcceptChar(')')) {
          Asm.MakeError(kErrorExpressionSyntax);
          return nullptr;
        }
        TExpressionPtr node = Node('D');
        node->Value = TAssemblerValue::String(name);
        return node;
      }
      break;
    }
    case kKindRegister: {
      // In "c ? rbx : rcx" the colon is the conditional's: only a segment
      // register overrides; the register is then refused as an operand of
      // "?", as any under another operator.
      SkipWhite();
      // In "c ? rbx : rcx", OpenConditionals is 1 and rbx is no segment register, so the ':' is
      // left for ParseConditional. Outside a conditional, any register followed by ':' must be a
      // segment register, or an error is reported.
      const bool conditionalColon = CurrentChar == ':' && OpenConditionals > 0 && !IsSegmentRegister(value);
      if (!conditionalColon && AcceptChar(':')) {
        if (!IsSegmentRegister(value)) {
          Asm.MakeError(kErrorInvalidSegmentRegister);
          return nullptr;
        }
        // For "es:[bx]", this builds a '$' node with Index es that wraps the rest of the
        // expression.
        TExpressionPtr node = Node('$', ParseConditional());
        node->Index = value;
        return node;
      }
      TExpressionPtr node = Node('r');
      node->Index = value;
      return node;
    }
    case kKindUserSymbol: {
      TUserSymbol* symbol = Asm.Program->UserSymbols.Get(value);
      if (symbol == nullptr) break;
      const uint8_t type = symbol->SymbolType;
      // Multi-line macros, and the symbol types 3 and 6, cannot stand in an expression.
      if (type == kSymbolMultiLineMacro || type == 3 || type == 6) {
        Asm.MakeError(kErrorLabelOrConstantExpected);
        return nullptr;
      }
      if (type == kSymbolSingleLineMacro) {
        // Expanded where it stands, unless it is its own expansion's name
        // (.macro(M) M*3+2) or stands on its definition's line: either way
        // no value (it once read as 0).
        Asm.Place.Column = column;
        Asm.MakeErrorText(TokenText +
                          " is a single-line macro left unexpanded here: it names itself in its own text, or "
                          "stands on the line that defines it");
        return nullptr;
      }
      if (type == kSymbolConstant) {
        // A constant is used as a fresh copy of its stored expression, or as a constant node built
        // from its Value when it stores none. The copied nodes are charged against the node
        // budget.
        TExpressionPtr copy = CopyExpression(symbol->Expression.get());
        if (!copy) copy = NewConstantNode(symbol->Value);
        if (!CountNodes(morvandelisk::CountNodes(copy.get()))) return nullptr;
        const std::string name = TokenText;
        int32_t given = 0;
        SkipWhite();
        if (CurrentChar == '(') {
          NextChar();
          std::vector<TExpressionPtr> arguments;
          if (!AcceptChar(')')) {
            do {
              arguments.push_back(ParseConditional());
            } while (!Asm.Messages.HasError && AcceptChar(','));
            if (!Expect(')', "\")\" expected")) return nullptr;
          }
          std::vector<const TAssemblerExpression*> list;
          int32_t argumentNodes = 0;
          for (const auto& a : arguments) {
            list.push_back(a.get());
            argumentNodes += morvandelisk::CountNodes(a.get());
          }
          // Every parameter use copies its argument.
          if (!CountNodes(argumentNodes * 4)) return nullptr;
          SubstituteParameters(*copy, list);
          if (!CountNodes(morvandelisk::CountNodes(copy.get()))) return nullptr;
          // The number of arguments actually written; with no parentheses it stays 0.
          given = static_cast<int32_t>(arguments.size());
        }
        // A parameter without its argument has no value (it once read as 0).
        if (given < symbol->ParameterCount) {
          Asm.Place.Column = column;
          Asm.MakeErrorText(MacroCountMessage(*symbol, given));
          return nullptr;
        }
        // Extra arguments to a non-variadic constant only raise a warning. Too few, tested just
        // above, is an error reported at the name's column.
        if (given > symbol->ParameterCount && !symbol->Variadic) WarnExtraArguments(*symbol, given, column);
        // The result is wrapped in '(' so it keeps its grouping: a constant defined as a+b and
        // used as X*2 gives (a+b)*2.
        return Node('(', std::move(copy));
      }
      // Any other symbol becomes a 'v' reference holding the symbol id. The column is clamped to
      // fit the 16-bit field, so a column of 70000 is stored as 65535.
      TExpressionPtr node = Node('v');
      node->Index = value;
      node->Column = static_cast<uint16_t>(std::clamp(column, 0, 0xFFFF));
      return node;
    }
    default: break;
  }
  if (!Asm.Messages.HasError) Asm.MakeError(kErrorUserSymbolExpected);
  return nullptr;
}

namespace {

// Declared ahead because TOperandWalker::Walk calls FirstRegisterInText before its definition
// below.
int32_t FirstRegisterInText(const TAssemblerExpression* node);
void ReportRegisterUnderOperator(TAssembler& a, int32_t reg);

// RIP as anything but a single base, in every mode.
constexpr char kRipAddressing[] = "RIP-relative addressing takes RIP once, with a displacement ([rip+8])";
constexpr char kRipMessage[] =
    "RIP cannot be scaled or be an index: RIP-relative addressing takes RIP once, with a displacement ([rip+8])";

// RIP gets its own message. Any other register is named from the template table, so reg must be a
// valid register number taken from an 'r' node.
void ReportRegisterUnderOperator(TAssembler& a, int32_t reg) {
  if (reg == kRegisterRIP) {
    a.MakeErrorText(kRipMessage);
    return;
  }
  a.MakeErrorText(std::string("An address only adds, subtracts or scales a register by a number: ") +
                  TRegisterTemplates[reg].Name + " stands under another operator or is multiplied by a register");
}

// One entry per distinct register. Scale is an expression summing every coefficient written for
// that register: [eax+eax*2] gives +(1,2) with Scaled set.
struct TRegisterUse {
  int32_t Register;
  TExpressionPtr Scale;
  bool Scaled = false;  // written with "*" somewhere, *1 included
};

// Scratch state for one operand. A size word outside brackets sets OperandSize, and one inside
// brackets sets AddressSize. Memory records that some 'm' node was seen.
struct TOperandWork {
  int32_t OperandSize = 0;
  int32_t AddressSize = 0;
  bool Memory = false;
  std::vector<TRegisterUse> Registers;
};

// Walks the folded operand tree once and moves each register out into work_.Registers, putting a 0
// constant in its place, so that what is left folds to the displacement. Segment overrides go into
// the item's prefix slot, and modifier keywords go into the record's flags. The negative flag
// carries the sign under '-' and '_', so a subtracted register gets coefficient -1.
class TOperandWalker {
 public:
  TOperandWalker(TAssembler& assembler, TCodeItem& item, TOperandRecord& record, TOperandWork& work)
      : asm_(assembler), item_(item), record_(record), work_(work) {}

  // The node is taken by reference so that a register leaf, or a register product, can be replaced
  // in place.
  void Walk(TExpressionPtr& node, bool negative, bool inBrackets) {
    if (!node || asm_.Messages.HasError) return;
    TAssemblerExpression& n = *node;
    switch (n.Operation) {
      case '$': {
        if (!IsSegmentRegister(n.Index)) {
          asm_.MakeError(kErrorInvalidSegmentRegister);
          return;
        }
        int32_t& slot = item_.Prefixes[kSlotSegment];
        // The same segment written twice is accepted. A different one is an error: es:ds:[x] nests
        // two '$' nodes, and the inner ds finds es already in the slot.
        if (slot != 0 && slot != n.Index) {
          asm_.MakeError(kErrorTooManySegmentRegisters);
          return;
        }
        slot = n.Index;
        Walk(n.Left, negative, inBrackets);
        return;
      }
      case '+':
      case '-':
        Walk(n.Left, negative, inBrackets);
        // Only the right operand of '-' flips the sign: in [ebx-esi], esi is given coefficient -1.
        Walk(n.Right, n.Operation == '-' ? !negative : negative, inBrackets);
        return;
      case '*': {
        const bool leftRegister = n.Left && n.Left->Operation == 'r';
        const bool rightRegister = n.Right && n.Right->Operation == 'r';
        if (leftRegister && rightRegister) {
          asm_.MakeError(kErrorInvalidModRM);
          return;
        }
        if (leftRegister || rightRegister) {
          const int32_t reg = leftRegister ? n.Left->Index : n.Right->Index;
          TExpressionPtr scale = std::move(leftRegister ? n.Right : n.Left);
          if (negative) scale = NewExpressionNode('_', std::move(scale));
          AddRegister(reg, std::move(scale), true);
          node = NewConstantNode(TAssemblerValue::Integer(0));
        }
        return;
      }
      case '_':
        // A negated register is a register times -1, never the register
        // itself: [-eax] must not read as [eax].
        Walk(n.Left, !negative, inBrackets);
        return;
      // A bare register has coefficient 1, or -1 under a minus. It is replaced by 0, so [ebx+8]
      // folds to 8.
      case 'r':
        AddRegister(n.Index, NewConstantNode(TAssemblerValue::Integer(negative ? -1 : 1)));
        node = NewConstantNode(TAssemblerValue::Integer(0));
        return;
      case 'k':
        ApplyKeyword(n, negative);
        Walk(n.Left, negative, inBrackets);
        return;
      case 'm':
        work_.Memory = true;
        // inBrackets is true only below brackets actually written, which decides how a size word
        // is read in case 't'.
        Walk(n.Left, negative, n.Index == 1 || inBrackets);
        return;
      // Example: in [dword x] the 32 is an address size, and in dword [x] it is the operand size.
      case 't':
        if (inBrackets)
          work_.AddressSize = n.Index;
        else
          work_.OperandSize = n.Index;
        Walk(n.Left, negative, inBrackets);
        return;
      case '(':
      case 'o':
      case 'p':
        Walk(n.Left, negative, inBrackets);
        if (n.Right) Walk(n.Right, negative, inBrackets);
        return;
      default:
        // Any other operator on a register ([ebx<<1], [ebx/2], [~ebx])
        // was walked past as if it were not there: the register alone.
        if (const int32_t reg = FirstRegisterInText(node.get())) {
          ReportRegisterUnderOperator(asm_, reg);
          return;
        }
        Walk(n.Left, negative, inBrackets);
        if (n.Right) Walk(n.Right, negative, inBrackets);
        return;
    }
  }

 private:
  void AddRegister(int32_t reg, TExpressionPtr scale, bool scaled = false) {
    for (TRegisterUse& use : work_.Registers) {
      if (use.Register == reg) {
        use.Scale = NewExpressionNode('+', std::move(use.Scale), std::move(scale));
        use.Scaled = use.Scaled || scaled;
        return;
      }
    }
    work_.Registers.push_back({reg, std::move(scale), scaled});
  }

  void ApplyKeyword(const TAssemblerExpression& n, bool negative) {
    switch (n.Index) {
      case kKwFar: record_.Classes |= operand_class::kFar; break;
      case kKwNear: record_.Classes |= operand_class::kNear; break;
      case kKwShort: record_.Classes |= operand_class::kShort; break;
      case kKwStrict: record_.Classes |= operand_class::kStrict; break;
      case kKwTo: record_.Classes |= operand_class::kTo; break;
      case kKwNosplit: record_.EAFlags |= 4; break;
      case kKwRel: record_.EAFlags |= 8; break;
      case kKwAbs: record_.EAFlags |= 16; break;
      case kKwSeg16:
      case kKwOfs16:
        // A number (an EQU folds to one here) has no segment: an MZ program
        // says so rather than relocating it as a paragraph.
        if (n.Left && n.Left->Operation == 'x' && !negative && asm_.Options.Target == kTargetMZEXE) {
          asm_.MakeErrorText(kLabelOrSegmentExpected);
          return;
        }
        // SEG16 and OFS16 accept only a symbol reference that is not negated, and set relocation
        // flag 1 or 2.
        if (!n.Left || n.Left->Operation != 'v' || negative) {
          asm_.MakeError(kErrorExpressionSyntax);
          return;
        }
        record_.RelocationFlags |= n.Index == kKwSeg16 ? 1 : 2;
        break;
      default: record_.RelocationFlags |= RelocationFlags(&n) & ~RelocationFlags(n.Left.get()); break;
    }
  }

  TAssembler& asm_;
  TCodeItem& item_;
  TOperandRecord& record_;
  TOperandWork& work_;
};

// Single-child node kinds that only annotate their operand. Once the walk has read them, they are
// removed.
bool IsWrapper(char op) { return op == '$' || op == 'k' || op == 'm' || op == 'o' || op == 't'; }

// Replaces each wrapper with its Left child until the top is no wrapper, then recurses into all
// three children: t(32, m(k(x))) becomes x.
void StripWrappers(TExpressionPtr& node) {
  if (!node) return;
  while (node && IsWrapper(node->Operation)) {
    TExpressionPtr inner = std::move(node->Left);
    node = std::move(inner);
  }
  if (!node) return;
  StripWrappers(node->Left);
  StripWrappers(node->Right);
  StripWrappers(node->Third);
}

// The register written first, before the simplification moves products to
// the front: [esi+edi*1] is read as edi*1 + esi.
int32_t FirstRegisterInText(const TAssemblerExpression* node) {
  if (node == nullptr) return 0;
  if (node->Operation == 'r') return node->Index;
  for (const TAssemblerExpression* child : {node->Left.get(), node->Right.get(), node->Third.get()})
    if (const int32_t reg = FirstRegisterInText(child)) return reg;
  return 0;
}

// A register under an operator an address cannot apply to it, looked for
// before folding drops it ([rax&0] folded to [0], [rsi+rsi>>0] to
// [rsi+rsi]): the register, or 0. Two registers multiplied give RIP when
// either is RIP, else the first (none when both stand alone).
int32_t RegisterUnderOperator(const TAssemblerExpression* node) {
  if (node == nullptr) return 0;
  switch (node->Operation) {
    case 'r':
    case 'x':
    case 'v': return 0;
    case '*': {
      const int32_t left = FirstRegisterInText(node->Left.get());
      const int32_t right = FirstRegisterInText(node->Right.get());
      // Two registers alone are the walker's "Invalid mod/rm".
      const bool plain = node->Left->Operation == 'r' && node->Right->Operation == 'r';
      if (left != 0 && right != 0 && (!plain || left == kRegisterRIP || right == kRegisterRIP))
        return right == kRegisterRIP ? right : left;
      [[fallthrough]];
    }
    case '+':
    case '-':
    case '_':
    case '(':
    case 'o':
    case 'p':
    case 'k':
    case 'm':
    case 't':
    case '$':
      for (const TAssemblerExpression* child : {node->Left.get(), node->Right.get(), node->Third.get()})
        if (const int32_t reg = RegisterUnderOperator(child)) return reg;
      return 0;
    default: return FirstRegisterInText(node);
  }
}

// Vector registers can only be a VSIB index. The table is indexed without a range check, so reg
// must be a valid register.
bool IsVectorRegister(int32_t reg) {
  return (TRegisterTemplates[reg].Class & (operand_class::kXMM | operand_class::kYMM | operand_class::kZMM)) != 0;
}

// A bracketed reference inside another: x86 has no memory-indirect
// operand, and [[ebx]] must not read as [ebx].
bool HasNestedBrackets(const TAssemblerExpression* node, bool inBrackets) {
  if (node == nullptr) return false;
  const bool bracket = node->Operation == 'm' && node->Index == 1;
  if (bracket && inBrackets) return true;
  return HasNestedBrackets(node->Left.get(), inBrackets || bracket) ||
         HasNestedBrackets(node->Right.get(), inBrackets || bracket) ||
         HasNestedBrackets(node->Third.get(), inBrackets || bracket);
}


}  // namespace

// Adds value-based immediate marks. A tree with any symbol reference, or one holding an address,
// gets none, and neither does a value outside 32 bits. Example: 0xFF80 gives low16 -128, so the
// 0x40002 mark, plus both dword marks; -1 gets every mark but the unsigned dword one.
void ClassifyImmediateValue(TAssembler& assembler, TOperandRecord& record, const TAssemblerExpression* tree) {
  TOperationSet symbols;
  symbols['v'] = true;
  if (tree != nullptr && ContainsOperation(tree, symbols)) return;
  // "$" is an address as a label is (mov rax, $ once became mov eax, imm32
  // and push $ a byte): only a difference of places is a number.
  if (HoldsAddress(tree, assembler)) return;
  const TInt1024 value = ValueToInteger(Evaluate(tree, assembler, true));
  if (!IntFits32(value)) return;
  const int64_t v = IntToInt64(value);
  // The value 1 is marked even under STRICT or a negative optimize level, which suppress only the
  // size marks below.
  if (v == 1) record.Classes |= 0x20002;
  if (assembler.Options.OptimizeLevel >= 0 && (record.Classes & operand_class::kStrict) == 0) {
    const auto low32 = static_cast<int32_t>(static_cast<uint32_t>(v));
    const auto low16 = static_cast<int16_t>(static_cast<uint16_t>(v));
    if (low32 >= -128 && low32 <= 127) record.Classes |= 0x80002;
    if (low16 >= -128 && low16 <= 127) record.Classes |= 0x40002;
    // A negative value is no unsigned dword, and a dword above 2^31 - 1
    // no signed one: mov rax, -1 must not match "reg64,udword".
    if (v >= 0 && v <= 0xFFFFFFFFLL) record.Classes |= 0x200002;
    if (v >= -2147483648LL && v <= 2147483647LL) record.Classes |= 0x100002;
  }
}

// Reads each {...} group raw, lowercases it, trims it and splits it on commas; empty words are
// skipped, so "{,}" is accepted. "{k1}{z}" gives 0x11 and "{1to4}" gives 0x420. The first bad word
// reports an error and stops.
void TParser::ParseDecorators(TCodeItem& item, TOperandRecord& record) {
  while (!Asm.Messages.HasError && AcceptChar('{')) {
    std::string text;
    while (CurrentChar != '}' && CurrentChar != 0 && CurrentChar != '\n' && CurrentChar != ';') {
      text += CurrentChar;
      NextChar();
    }
    if (CurrentChar != '}') {
      Asm.MakeErrorText("Decorator syntax error");
      return;
    }
    NextChar();
    std::string lower;
    for (char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    std::size_t a = 0, b = lower.size();
    while (a < b && static_cast<uint8_t>(lower[a]) <= 32) ++a;
    while (b > a && static_cast<uint8_t>(lower[b - 1]) <= 32) --b;
    lower = lower.substr(a, b - a);
    if (lower.empty()) {
      Asm.MakeErrorText("Decorator is empty");
      return;
    }
    std::size_t pos = 0;
    while (pos < lower.size()) {
      std::size_t end = lower.find(',', pos);
      if (end == std::string::npos) end = lower.size();
      std::string word = lower.substr(pos, end - pos);
      pos = end;
      while (pos < lower.size() && lower[pos] == ',') ++pos;
      std::size_t s = 0, e = word.size();
      while (s < e && static_cast<uint8_t>(word[s]) <= 32) ++s;
      while (e > s && static_cast<uint8_t>(word[e - 1]) <= 32) --e;
      word = word.substr(s, e - s);
      if (word.empty()) continue;
      if (word == "z")
        record.Decorators |= 0x10;
      else if (word == "1to2")
        record.Decorators |= 0x20;
      else if (word == "1to4")
        record.Decorators |= 0x420;
      else if (word == "1to8")
        record.Decorators |= 0x820;
      else if (word == "1to16")
        record.Decorators |= 0xC20;
      else if (word == "rn-sae" || word == "rd-sae" || word == "ru-sae" || word == "rz-sae" || word == "sae") {
        // One rounding or SAE per instruction: a second one, wherever it
        // stands, would override the first without a word.
        if (item.RoundingCode != -1) {
          Asm.MakeErrorText("Only one rounding or SAE decorator per instruction");
          return;
        }
        const bool sae = word == "sae";
        record.Decorators |= sae ? 0x80 : 0xC0;
        item.RoundingCode = static_cast<int8_t>(sae                ? 9
                                                : word == "rn-sae" ? 5
                                                : word == "rd-sae" ? 6
                                                : word == "ru-sae" ? 7
                                                                   : 8);
      } else if (word.size() == 2 && word[0] == 'k' && word[1] >= '0' && word[1] <= '7') {
        // k0 in the mask field means no mask at all, and an operand has
        // one mask field.
        if (word[1] == '0') {
          Asm.MakeErrorText("k0 cannot be a write mask");
          return;
        }
        // The mask number lives in the low three bits, so any nonzero value there means a mask was
        // already given.
        if ((record.Decorators & 7) != 0) {
          Asm.MakeErrorText("Only one write mask per operand");
          return;
        }
        record.Decorators |= static_cast<uint32_t>(word[1] - '0');
      } else {
        // A misspelt decorator would silently drop a mask or a broadcast.
        Asm.MakeErrorText("Decorator syntax error");
        return;
      }
    }
  }
}

// The operand is checked on its unfolded tree first, because folding can drop a register ([rax&0]
// becomes [0]). The flow is fold, decorators, walk, strip the wrappers, then assign base and index
// and classify. The record is reset first, so nothing from an earlier pass is left in it.
void TParser::ParseOperand(TCodeItem& item, int operandIndex) {
  TOperandRecord& record = item.Operands.Mutable(static_cast<std::size_t>(operandIndex));
  record = TOperandRecord{};
  TOperandWork work;
  TExpressionPtr tree;
  int32_t firstRegister = 0;
  // Names not defined yet: one that the folding and the register walk
  // below drop ([ebx + exc - exc]) is still looked up before the passes.
  std::vector<TNameRef> undefinedNames;
  // Errors found after parsing point their column back to the start of the operand.
  int32_t operandColumn = Asm.Place.Column;
  // Without an operand start, tree stays null, and only decorators can follow.
  if (IsOperandStart() || IsIdentStart() || CurrentChar == '$') {
    operandColumn = Asm.Place.Column;
    tree = ParseExpression(false);
    if (tree && !Asm.Messages.HasError && HasNestedBrackets(tree.get(), false)) {
      Asm.Place.Column = operandColumn;
      Asm.MakeErrorText("Excess brackets in memory operand: [[...]] is no double indirection");
      return;
    }
    // Taken before folding, so it follows the order as written: [esi+edi*1] gives esi.
    firstRegister = FirstRegisterInText(tree.get());
    if (const int32_t reg = tree && !Asm.Messages.HasError ? RegisterUnderOperator(tree.get()) : 0) {
      Asm.Place.Column = operandColumn;
      ReportRegisterUnderOperator(Asm, reg);
      return;
    }
    CollectUndefinedNames(tree.get(), Asm, undefinedNames);
    if (tree && !Asm.Messages.HasError) SimplifyFully(tree, Asm);
  }
  ParseDecorators(item, record);
  if (Asm.Messages.HasError) return;
  if (tree) {
    // A size word at the top sizes the operand: dword [x] leaves m[x] with OperandSize 32.
    if (tree->Operation == 't') {
      work.OperandSize = tree->Index;
      TExpressionPtr inner = std::move(tree->Left);
      tree = std::move(inner);
    }
    SimplifyFully(tree, Asm);
    // Recorded before the walk, to refuse an override that turns out to have no memory operand.
    const bool segmentOverride = ContainsOperation(tree.get(), TOperationSet().set('$'));
    TOperandWalker walker(Asm, item, record, work);
    walker.Walk(tree, false, false);
    if (Asm.Messages.HasError) return;
    // fs:4 is no address: the override would be a stray prefix on an
    // immediate or a register (mov eax, fs:4 loaded 4).
    if (segmentOverride && !work.Memory) {
      Asm.Place.Column = operandColumn;
      Asm.MakeErrorText("A segment override needs a memory operand: write it with brackets, as fs:[4]");
      return;
    }
    SimplifyFully(tree, Asm);
    StripWrappers(tree);
    if (tree && tree->Operation == 't') {
      work.OperandSize = tree->Index;
      TExpressionPtr inner = std::move(tree->Left);
      tree = std::move(inner);
    }
    SimplifyFully(tree, Asm);
    if (const int32_t reg = FirstRegisterInText(tree.get())) {
      reg == kRegisterRIP ? Asm.MakeErrorText(kRipMessage) : Asm.MakeError(kErrorTooManyRegisters);
      return;
    }
    // The tree is at its fixed point already: the check above changed nothing.
    if (Asm.Messages.HasError) return;
  }
  // Registers: base, index and scale. Registers of scale 1 are placed after
  // the others, as nasm places them: a vector register is always the index
  // (VSIB); of two general registers the one written first is the base
  // unless it carries a written scale ([esi*1+edi] indexes esi, [esi+edi*1]
  // edi); a single one is the base, or under NOSPLIT the index when scaled.
  bool rip = false;
  // Registers whose scale folds to exactly 1 are held back until the others are placed. A scale of
  // 0 drops the register: in [eax+ebx-eax], eax vanishes. Any other scale makes the register the
  // index, and a second such register is an error ([eax*2+ebx*2]).
  std::vector<const TRegisterUse*> ones;
  for (TRegisterUse& use : work.Registers) {
    SimplifyFully(use.Scale, Asm);
    const TAssemblerExpression* scale = use.Scale.get();
    const bool constant = scale != nullptr && scale->Operation == 'x' && scale->Value.ValueKind == kValueInteger;
    if (constant && IntIsZero(scale->Value.Integer())) continue;
    // RIP is a base of its own form, never an index: as an index its
    // number is that of RAX ([rip*2] assembled as [rax+rax]).
    if (use.Register == kRegisterRIP && !(constant && IntIsOne(scale->Value.Integer()))) {
      Asm.Place.Column = operandColumn;
      Asm.MakeErrorText(constant ? std::string("RIP cannot be scaled or be an index (here it counts ") +
                                       IntToDecimal(scale->Value.Integer()) + " times): " + kRipAddressing
                                 : std::string(kRipMessage));
      return;
    }
    if (constant && IntIsOne(scale->Value.Integer())) {
      if (use.Register == kRegisterRIP) {
        rip = true;
        record.RIPMark = -1;
        record.Classes |= 0x8000C;
      } else {
        ones.push_back(&use);
      }
      continue;
    }
    if (record.IndexRegister != 0 || record.ScaleExpression) {
      Asm.MakeError(kErrorExpressionSyntax);
      return;
    }
    record.IndexRegister = static_cast<uint8_t>(use.Register);
    record.ScaleExpression = std::move(use.Scale);
  }
  // Fills the preferred slot if it is empty, otherwise the other slot; if both are full, the error
  // is "too many registers". A register that lands in the index slot gets an explicit scale 1
  // node.
  auto place = [&](int32_t reg, bool asIndex) {
    uint8_t& first = asIndex ? record.IndexRegister : record.BaseRegister;
    uint8_t& second = asIndex ? record.BaseRegister : record.IndexRegister;
    uint8_t& slot = first == 0 ? first : second;
    if (slot != 0) {
      Asm.MakeError(kErrorTooManyRegisters);
      return false;
    }
    slot = static_cast<uint8_t>(reg);
    if (&slot == &record.IndexRegister) record.ScaleExpression = NewConstantNode(TAssemblerValue::Integer(1));
    return true;
  };
  // Outside brackets a register is the operand itself, never an index.
  auto vectorIndex = [&](const TRegisterUse* use) { return work.Memory && IsVectorRegister(use->Register); };
  // Vector registers take the index slot first, so a general register then falls to the base.
  for (const TRegisterUse* use : ones)
    if (vectorIndex(use) && !place(use->Register, true)) return;
  int general = 0;
  for (const TRegisterUse* use : ones) general += vectorIndex(use) ? 0 : 1;
  // The register written first goes to the index only inside memory, when it carries a written
  // scale and another general register or NOSPLIT is present. In [esi*1+edi], esi is the index and
  // edi the base. In [esi+edi*1], esi is the base and edi falls to the index.
  for (const TRegisterUse* use : ones) {
    if (use->Register != firstRegister || vectorIndex(use)) continue;
    if (!place(use->Register, work.Memory && use->Scaled && (general > 1 || (record.EAFlags & 4) != 0))) return;
  }
  // The remaining scale-1 registers prefer the base slot.
  for (const TRegisterUse* use : ones) {
    if (use->Register == firstRegister || vectorIndex(use)) continue;
    if (!place(use->Register, false)) return;
  }
  if (rip && (record.BaseRegister != 0 || record.IndexRegister != 0)) {
    Asm.Place.Column = operandColumn;
    Asm.MakeErrorText("RIP register can't combined with other registers: RIP-relative addressing takes a "
                      "displacement alone");
    return;
  }
  // A float or a string has no bytes an instruction's field could hold
  // (the fix-up used to say so at the statement's first column).
  if (tree && tree->Operation == 'x' &&
      (tree->Value.ValueKind == kValueFloat || tree->Value.ValueKind == kValueString)) {
    Asm.Place.Column = operandColumn;
    Asm.MakeErrorText(tree->Value.ValueKind == kValueFloat
                          ? "Integer value expected: an instruction's operand is no float (__rawint__ gives a "
                            "float's bits)"
                          : "Integer value expected: an instruction's operand is no string (a text in single "
                            "quotes is the integer of its characters)");
    return;
  }
  // No scale expression stands for the scale 1 (most operands): no node is
  // made, kept and read again in every pass for it.
  // Classification.
  if (work.Memory) {
    record.Classes |= 0x81F90C;
    // With no register, a 64-bit pass reads the address as relative unless ABS is given, if REL is
    // given or the default flag bit 1 is set without EAFlags bit 32. Every other case is marked
    // absolute.
    if (record.BaseRegister == 0 && record.IndexRegister == 0 && !rip) {
      const bool relative =
          Asm.Pass.Bits == 64 && (record.EAFlags & 16) == 0 &&
          ((record.EAFlags & 8) != 0 || ((Asm.Options.DefaultFlags & 1) != 0 && (record.EAFlags & 32) == 0));
      record.Classes |= relative ? 0x8000C : 0x4000C;
    }
    // A vector index adds a VSIB mark by its width: XMM, YMM or ZMM.
    if (record.IndexRegister != 0) {
      const uint64_t indexClass = TRegisterTemplates[record.IndexRegister].Class;
      if (indexClass & operand_class::kXMM)
        record.Classes |= 0x10000C;
      else if (indexClass & operand_class::kYMM)
        record.Classes |= 0x20000C;
      else if (indexClass & operand_class::kZMM)
        record.Classes |= 0x40000C;
    }
    // The hint names the general register written first: to be the base
    // (1), or not (2) when it carries a written scale; the encoder reads it
    // where it may place a register otherwise (MIB).
    const TRegisterUse* firstUse = nullptr;
    // AddRegister merged any repeats, so at most one entry matches firstRegister.
    for (const TRegisterUse& use : work.Registers)
      if (use.Register == firstRegister && !IsVectorRegister(use.Register)) firstUse = &use;
    if (firstUse != nullptr &&
        (firstUse->Register == record.BaseRegister || firstUse->Register == record.IndexRegister)) {
      record.HintType = firstUse->Scaled ? 2 : 1;
      record.HintBase = firstUse->Register;
    } else if (record.BaseRegister != 0) {
      record.HintType = 1;
      record.HintBase = record.BaseRegister;
    } else if (record.IndexRegister != 0) {
      record.HintType = 2;
      record.HintBase = record.IndexRegister;
    }
  } else if (record.BaseRegister != 0 || record.IndexRegister != 0) {
    if (record.IndexRegister != 0) {
      Asm.MakeError(kErrorTooManyRegisters);
      return;
    }
    const uint64_t registerClass = TRegisterTemplates[record.BaseRegister].Class;
    if ((record.Classes & operand_class::kSizeField & ~registerClass) != 0)
      Asm.MakeWarning("Register size specification ignored");
    record.Classes = registerClass | operand_class::kRegister | (record.Classes & operand_class::kTo);
  } else {
    record.Classes |= operand_class::kImmediate;
    // Value marks are added only when no size word fixed the size.
    if (work.OperandSize == 0) ClassifyImmediateValue(Asm, record, tree.get());
  }
  // A size word replaces bits 32 to 39 of the class with the bit for its width; a width that
  // SizeClassBit does not know adds nothing.
  if (work.OperandSize != 0) {
    record.Classes &= ~(uint64_t{0xFF} << 32);
    record.Classes |= SizeClassBit(work.OperandSize);
  }
  // The low two EAFlags bits are cleared first: 8 bits sets flag 1 with a byte displacement, and
  // 16, 32 or 64 bits sets flag 2 with that displacement size. Any other width, such as 128, is an
  // error.
  if (work.AddressSize != 0) {
    record.EAFlags &= ~3u;
    switch (work.AddressSize) {
      case 8:
        record.DisplacementSize = 8;
        record.EAFlags |= 1;
        break;
      case 16:
      case 32:
      case 64:
        record.DisplacementSize = work.AddressSize;
        record.EAFlags |= 2;
        break;
      default: Asm.MakeErrorText("Invalid size specification in effective address"); return;
    }
  }
  record.OffsetExpression = std::move(tree);
  // Names that folding removed are still noted, together with the expressions kept, so that they
  // are looked up before the passes.
  if (!undefinedNames.empty())
    NoteDroppedNames(undefinedNames, {record.OffsetExpression.get(), record.ScaleExpression.get()}, Asm);
}

}  // namespace morvandelisk
