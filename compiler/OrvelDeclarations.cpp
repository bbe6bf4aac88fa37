// Declarations: the top-level driver, function heads and bodies, constant,
// variable and type blocks, type expressions and initial values.
#include <bit>
#include <cstdio>
#include <cstring>

#include "compiler/OrvelFrontEnd.h"

namespace morvandelisk::orvel {

namespace {
// Upper bound on the byte count of any array, struct or parameter list; each place that adds up
// sizes checks its running total against it.
constexpr std::int64_t kMaxStorage = 0x3FFFFFFF;
// Cap on the number of assignments that one local variable's initial value may expand to,
// including the zeroes for parts the list leaves out.
constexpr int kMaxInitialiserAssignments = 65536;

// Formats value as lower-case hex, zero-padded to digits and then cut to its last digits
// characters, so value 0x1234 with digits 2 gives "34": a too-wide value loses its high digits.
std::string Hex(std::uint64_t value, int digits) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%0*llx", digits, static_cast<unsigned long long>(value));
  return std::string(buffer + std::max(0, static_cast<int>(std::strlen(buffer)) - digits));
}

// Whether the result of a function can be returned: a float, or 4 bytes in a
// parameter slot of the designed 32-bit form (both forms accept the same text).
// The 32-bit form's size of a result type, as a parameter slot: an integer
// alone takes a slot of 4, but as an element or field its own size.
std::int64_t Size32(const TDataType* t, bool slot) {
  // Array and struct sizes are plain sums with no padding. An array of 3 two-byte integers gives
  // 6, and a struct with one 4-byte integer field gives 4, so such a struct passes the
  // function-result check while a struct of two such fields (8) fails it. Kinds not listed give 0
  // and so never match 4.
  switch (t->TypeKind) {
    case tyINTEGER: return slot ? 4 : t->Size;
    case tyBOOLEAN:
    case tyPOINTER:
    case tyFUNCTION:
    case tyUNTYPED: return 4;
    case tyFLOAT: return t->Size;
    case tyARRAY: return Size32(t->ElementType, false) * t->Count;
    case tySTRUCT: {
      std::int64_t s = 0;
      for (const TSymbol* f = t->FirstField; f; f = f->Next) s += Size32(f->DataType, false);
      return s;
    }
    default: return 0;
  }
}
}  // namespace

// Only checks the current token and never consumes it, so callers follow it with NextToken.
void TOrvelFrontEnd::Expect(TTokenKind kind, const char* message) const {
  if (Scan.TokenKind != kind) ErrorAtToken(message);
}

// Lets lists and blocks span lines by dropping every newline before the next real token.
void TOrvelFrontEnd::SkipNewlines() {
  while (Scan.TokenKind == tkNEWLINE) NextToken();
}

// A newline is consumed, but end of file is only accepted and left in place, so the outer loops
// that stop on tkEOF still see it.
void TOrvelFrontEnd::ExpectLineEnd() {
  if (Scan.TokenKind == tkNEWLINE)
    NextToken();
  else
    Expect(tkEOF, "Newline expected");
}

// In the non-object form only the internal label is made public. In the object form a public name
// is built from PublicPrefix and CodeIndex: prefix "M", index 2 and name "X" give
// "M_CODE_2_GLOBALVARS_X", index -1 drops the "2_", and NameMap may then replace the name.
std::string TOrvelFrontEnd::PublicDeclaration(const std::string& name) {
  const std::string label = SymbolPrefix + "GLOBALVARS$" + name;
  if (!Options.ObjectFileForm) return ".public(" + label + ")";
  std::string publicName = Options.PublicPrefix + "_CODE_" +
                           (Options.CodeIndex < 0 ? std::string() : std::to_string(Options.CodeIndex) + "_") +
                           "GLOBALVARS_" + name;
  // The first pair whose text before '=' equals the built name exactly and whose value after '='
  // is non-empty wins; pairs without '=' or with an empty value are passed over.
  for (const std::string& pair : Options.NameMap) {
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.compare(0, eq, publicName) == 0 && eq + 1 < pair.size()) {
      publicName = pair.substr(eq + 1);
      break;
    }
  }
  return ".public(" + label + "=\"" + publicName + "\")";
}

// Reads the whole token stream up to end of file and dispatches each top-level declaration.
// Functions and global inline assembler lines become items in source order, while global variable
// blocks write their data and bss lines as they are read.
void TOrvelFrontEnd::CompileDeclarations() {
  NextToken();
  std::int32_t savedLine = 1;
  std::int32_t savedColumn = 0;
  while (Scan.TokenKind != tkEOF) {
    switch (Scan.TokenKind) {
      case tkSHAREDCODEBEGIN:
        savedLine = Scan.TokenLine;
        savedColumn = Scan.TokenColumn;
        NextToken();
        // Both the scanner's position and the current token's position are reset, because the
        // token just read still carries the old line.
        Scan.Line = Scan.TokenLine = 1;
        Scan.Column = Scan.TokenColumn = 0;
        Scan.InSharedCode = Scan.TokenInSharedCode = true;
        // A single newline right after the marker belongs to the marker and is not treated as a
        // line of its own.
        if (Scan.TokenKind == tkNEWLINE) NextToken();
        break;
      case tkSHAREDCODEEND:
        NextToken();
        // Only one saved position is held, so the end marker returns to the position of the latest
        // begin marker.
        Scan.Line = Scan.TokenLine = savedLine;
        Scan.Column = Scan.TokenColumn = savedColumn;
        Scan.InSharedCode = Scan.TokenInSharedCode = false;
        if (Scan.TokenKind == tkNEWLINE) NextToken();
        break;
      // The scanner delivers the whole assembler line in Name. When a translator is set, it
      // rewrites the line against the global scope with "GLOBALCODE" as its context; otherwise the
      // text goes out unchanged.
      case tkASM: {
        TOrvelItem item;
        item.ItemKind = TOrvelItem::AsmLine;
        item.Text =
            Options.TranslateAsmLine ? Options.TranslateAsmLine(&GlobalLevel, Scan.Name, "GLOBALCODE") : Scan.Name;
        item.InSharedCode = Scan.TokenInSharedCode;
        item.Line = Scan.TokenLine;
        Items.push_back(std::move(item));
        NextToken();
        break;
      }
      case tkTYPE: ParseTypeBlock(&GlobalLevel); break;
      case tkVARIABLE: ParseVariableBlock(&GlobalLevel, true, false); break;
      case tkINSTANCE: ParseVariableBlock(&GlobalLevel, false, true); break;
      case tkCONSTANT: ParseConstantBlock(&GlobalLevel); break;
      case tkFUNCTION:
      case tkPROCEDURE: CompileFunction(false, false); break;
      // An EXTERNAL or SHARED prefix must be followed by FUNCTION or PROCEDURE. EXTERNAL yields an
      // external head and SHARED a shared one, never both.
      case tkEXTERNAL:
      case tkSHARED: {
        const bool external = Scan.TokenKind == tkEXTERNAL;
        NextToken();
        if (Scan.TokenKind != tkFUNCTION && Scan.TokenKind != tkPROCEDURE) ErrorAtToken("Syntax error");
        CompileFunction(external, !external);
        break;
      }
      case tkNEWLINE: NextToken(); break;
      default: ErrorAtToken("Syntax error");
    }
  }
}

void TOrvelFrontEnd::CompileFunction(bool external, bool shared) {
  // The function record is added first and is referenced by the item and callback that finish
  // creates. Each function gets its own level under the global one, and that level holds its
  // parameters, locals and RESULT.
  TOrvelFunction& function = Functions.emplace_back();
  function.InSharedCode = Scan.TokenInSharedCode;
  function.Line = Scan.TokenLine;
  TLevel* level = NewLevel(&GlobalLevel);
  function.Level = level;
  std::string name, externalName, shortName;
  TDataType* type = ParseFunctionHead(level, name, nullptr, true, externalName, shortName);
  function.FunctionType = type;
  function.Name = name;
  function.ExternalName = externalName;
  level->Name = name;
  if (type->MethodOf) {
    function.Symbol = NewMethodSymbol(&GlobalLevel, type->MethodOf, type, shortName, name);
  } else {
    function.Symbol = NewFunctionSymbol(&GlobalLevel, name, externalName, type);
  }
  // Parameters become variables of the function's level at the offsets ParseFunctionHead gave
  // them, so the body can address them the same way as locals.
  for (TSymbol* p = type->FirstParameter; p; p = p->Next) {
    NewVariableSymbol(level, p->Name, "", p->Offset, true, false, false, p->DataType);
  }
  // When no prefix was given, EXTERNAL or SHARED may instead follow the head on the same line.
  if (!external && !shared) {
    if (Scan.TokenKind == tkEXTERNAL) {
      external = true;
      NextToken();
    } else if (Scan.TokenKind == tkSHARED) {
      shared = true;
      NextToken();
    }
  }
  ExpectLineEnd();
  // Stores the final flags, appends the function item and reports the function to OnFunction; each
  // return below goes through it.
  auto finish = [&] {
    function.External = external;
    function.Shared = shared;
    TOrvelItem item;
    item.ItemKind = TOrvelItem::Function;
    item.Func = &function;
    item.InSharedCode = function.InSharedCode;
    item.Line = function.Line;
    Items.push_back(item);
    if (Options.OnFunction) Options.OnFunction(function);
  };
  auto checkAlias = [&] {
    if (!externalName.empty()) ErrorAtToken("Function with an alias name can't be external");
  };
  // An alias (the bracketed string after the name) and EXTERNAL exclude each other.
  if (external) checkAlias();
  // An external function, or one with an alias, gets no declaration section and no body; only its
  // head is recorded.
  if (external || !externalName.empty()) {
    finish();
    return;
  }
  // Local initial values are gathered by ParseVariableBlock while this function's declarations are
  // read, and CurrentFunctionLevel is set only during that time.
  PendingLocalInitialisers.clear();
  CurrentFunctionLevel = level;
  for (;;) {
    switch (Scan.TokenKind) {
      // The declaration section takes TYPE, CONSTANT and VARIABLE blocks in any order and runs
      // until CODE, END or EXTERNAL.
      case tkTYPE: ParseTypeBlock(level); continue;
      case tkCONSTANT: ParseConstantBlock(level); continue;
      case tkVARIABLE: ParseVariableBlock(level, false, false); continue;
      case tkNEWLINE: NextToken(); continue;
      // EXTERNAL after the declarations also makes the function external; its declarations are
      // kept, but no body is read.
      case tkEXTERNAL:
        NextToken();
        ExpectLineEnd();
        external = true;
        checkAlias();
        CurrentFunctionLevel = nullptr;
        finish();
        return;
      // A SHARED EXPORT or SHARED IMPORT line with a string is parsed and skipped; nothing from it
      // is stored.
      case tkSHARED:
        NextToken();
        if (Scan.TokenKind != tkEXPORT && Scan.TokenKind != tkIMPORT) ErrorAtToken("Newline expected");
        NextToken();
        Expect(tkSTRING, "String expected");
        NextToken();
        ExpectLineEnd();
        continue;
      // END without CODE finishes the function with no body, and HasCode is not set.
      case tkEND:
        NextToken();
        ExpectLineEnd();
        CurrentFunctionLevel = nullptr;
        finish();
        return;
      case tkCODE: break;
      default: ErrorAtToken("Syntax error");
    }
    break;
  }
  // RESULT is declared only after the declaration section, so a local or constant that is already
  // named RESULT is reported here instead of being shadowed.
  if (type->ResultType) {
    if (FindSymbol(level, "RESULT", true)) ErrorAtToken("Identifier \"RESULT\" already defined");
    function.Result = NewVariableSymbol(level, "RESULT", "", 0, false, false, false, type->ResultType);
  }
  NextToken();  // code
  // CODE must end its line or the text.
  if (Scan.TokenKind != tkNEWLINE && Scan.TokenKind != tkEOF) ErrorAtToken("Newline expected");
  if (Scan.TokenKind == tkNEWLINE) NextToken();
  function.HasCode = true;
  PNode body = nullptr;
  ParseStatements(level, name, body, {tkEND});
  // The END token's place is kept before ExpectLineEnd moves on, so a bad result type is reported
  // at the END line.
  const bool endShared = Scan.TokenInSharedCode;
  const std::int32_t endLine = Scan.TokenLine;
  ExpectLineEnd();
  // Initial values of locals are assigned on entry, ahead of the body.
  if (!PendingLocalInitialisers.empty()) {
    // Splices the queued assignments in front of the body, so queued A and B with body S give A,
    // B, S. last is non-null because the list is non-empty, and an empty body just leaves the
    // assignments.
    PNode first = nullptr, last = nullptr;
    for (PNode assign : PendingLocalInitialisers) AppendStatement(first, last, assign);
    last->Next = body;
    if (body) body->Previous = last;
    body = first;
    PendingLocalInitialisers.clear();
  }
  CurrentFunctionLevel = nullptr;
  OptimizeStatements(level, body);
  // What the generator would reject, reported here at the statement's line.
  CheckLoopJumps(body, 0);
  // The head only checks for a 4-byte slot, so a one-field 4-byte struct passes there and is
  // refused here. When the optimised body is empty, such a result type is kept.
  if (body && type->ResultType) {
    const TTypeKind k = type->ResultType->TypeKind;
    if (k != tyINTEGER && k != tyBOOLEAN && k != tyPOINTER && k != tyFLOAT) {
      RaiseSyntaxError("Invalid result data type", endShared, endLine, 0);
    }
  }
  function.Body = body;
  finish();
}

TDataType* TOrvelFrontEnd::ParseFunctionHead(TLevel* level, std::string& name, std::vector<TForwardEntry>* forward,
                                             bool isDeclaration, std::string& externalName, std::string& shortName) {
  TNestingGuard guard(*this);
  // The function type is built up while reading: parameters are chained in order, and
  // ParameterSize ends as the total of their slot sizes.
  TDataType* type = NewDataType(level, tyFUNCTION);
  const bool isFunction = Scan.TokenKind == tkFUNCTION;
  NextToken();
  TDataType* structType = nullptr;
  std::int64_t bytes = 0;
  // Each parameter's offset is the first parameter offset plus the slot sizes before it. With a
  // first offset of 16 and 8-byte slots, SELF lands at 16 and the next parameter at 24.
  auto addParameter = [&](const std::string& parameterName, TDataType* parameterType) {
    TSymbol* p = NewFieldOrParameter(parameterName, parameterType,
                                     static_cast<std::int32_t>(Target.FirstParameterOffset + bytes));
    p->IsParameter = true;
    p->Previous = type->LastParameter;
    if (type->LastParameter)
      type->LastParameter->Next = p;
    else
      type->FirstParameter = p;
    type->LastParameter = p;
    bytes += TypeSize(parameterType, true);
    if (bytes > kMaxStorage) ErrorAtToken("Data type too large");
  };
  // Only a declaration has a name; a FUNCTION or PROCEDURE type expression goes straight to its
  // parameter list.
  if (isDeclaration) {
    if (Scan.TokenKind == tkIDENT) {
      // A name that is already known is accepted only as the struct part of Struct.Method; any
      // other symbol the lookup finds is a redeclaration.
      if (TSymbol* s = FindSymbol(level, Scan.Name, false)) {
        if (s->SymbolKind == skTYPE && s->DataType->TypeKind == tySTRUCT) {
          structType = s->DataType;
          const std::string structName = s->Name;
          NextToken();
          Expect(tkDOT, "Dot expected");
          NextToken();
          Expect(tkIDENT, "Identifier expected");
          // A second method of one name would define its label twice.
          for (const TSymbol* m = structType->FirstMethod; m; m = m->Next) {
            if (m->ShortName == Scan.Name) ErrorAtToken("Identifier redeclared");
          }
          type->Name = Scan.Name;
          shortName = Scan.Name;
          // Methods are labelled "Struct$Method", which keeps same-named methods of different
          // structs apart, while shortName keeps the method's own name.
          name = structName + "$" + Scan.Name;
        } else {
          ErrorAtToken("Identifier redeclared");
        }
      }
    }
    if (!structType) {
      Expect(tkIDENT, "Identifier expected");
      name = Scan.Name;
      shortName = Scan.Name;
    }
    NextToken();
    // An optional [ "alias" ] after the name gives the external name.
    if (Scan.TokenKind == tkLBRA) {
      NextToken();
      Expect(tkSTRING, "String constant expected");
      externalName = Scan.StringValue;
      NextToken();
      Expect(tkRBRA, "] expected");
      NextToken();
    }
  }
  // A method's first parameter is SELF, a pointer to its struct, placed before any listed
  // parameter.
  if (structType) {
    type->MethodOf = structType;
    if (!structType->SelfPointerType) ErrorAtToken("Internal error 2016052105000000");
    addParameter("SELF", structType->SelfPointerType);
  }
  // Parameters come in groups like "a b AS T"; all names in a group share the type, and each name
  // takes its own slot.
  if (Scan.TokenKind == tkLPAR) {
    NextToken();
    for (;;) {
      SkipNewlines();
      if (Scan.TokenKind == tkRPAR) break;
      Expect(tkIDENT, "Identifier expected");
      std::vector<std::string> names;
      while (Scan.TokenKind == tkIDENT) {
        // A name must differ from every earlier parameter, SELF included, and from the other names
        // in its group.
        for (TSymbol* p = type->FirstParameter; p; p = p->Next) {
          if (p->Name == Scan.Name) ErrorAtToken("Parameter \"" + Scan.Name + "\" already defined");
        }
        for (const std::string& n : names) {
          if (n == Scan.Name) ErrorAtToken("Parameter \"" + Scan.Name + "\" already defined");
        }
        names.push_back(Scan.Name);
        NextToken();
      }
      Expect(tkAS, "AS expected");
      NextToken();
      TDataType* parameterType = ParseTypeExpression(level, forward);
      for (const std::string& n : names) addParameter(n, parameterType);
      SkipNewlines();
      if (Scan.TokenKind == tkCOMMA) {
        NextToken();
        SkipNewlines();
        // A trailing comma before the closing parenthesis is refused.
        if (Scan.TokenKind == tkRPAR) ErrorAtToken("Identifier expected");
        continue;
      }
      if (Scan.TokenKind == tkRPAR) break;
      // Anything other than a comma or ")" fails unless it is an identifier, in which case a new
      // group starts without a comma, so "(a AS T b AS U)" reads as two groups.
      Expect(tkIDENT, ") expected");
    }
    NextToken();
  }
  type->ParameterSize = static_cast<std::int32_t>(bytes);
  if (isFunction) {
    if (Scan.TokenKind != tkAS) ErrorAtScanner("AS expected");
    NextToken();
    TDataType* result = ParseTypeExpression(level, forward);
    // The result type must be a float or take a 4-byte slot in the 32-bit form, whichever form is
    // being generated.
    if (result->TypeKind != tyFLOAT && Size32(result, true) != 4) ErrorAtToken("Invalid function data type");
    type->ResultType = result;
  }
  return type;
}

// Every name before "=" gets the same value; the expression is read with TypeLongint as its
// expected type and must fold to a constant.
void TOrvelFrontEnd::ParseConstantBlock(TLevel* level) {
  Expect(tkCONSTANT, "CONSTANT expected");
  NextToken();
  SkipNewlines();
  while (Scan.TokenKind == tkIDENT) {
    std::vector<std::string> names;
    while (Scan.TokenKind == tkIDENT) {
      // Names are checked against the level's existing symbols here. A name repeated in the same
      // list is caught in the declaring loop below, once its first copy has been declared.
      if (FindSymbol(level, Scan.Name, true)) ErrorAtToken("Identifier \"" + Scan.Name + "\" already defined");
      names.push_back(Scan.Name);
      NextToken();
    }
    Expect(tkEQ, "= expected");
    NextToken();
    PNode node = ParseExpression(level, TypeLongint);
    if (!node || node->Kind != nkCONSTANT || !node->DataType) ErrorAtToken("Constant value expected");
    TConstantValue value;
    value.ValueKind = node->DataType->TypeKind;
    switch (node->DataType->TypeKind) {
      case tyINTEGER: value.IntValue = node->IntValue; break;
      case tyBOOLEAN:
      // Booleans and pointers are cut to 32 bits, so 0x100000005 becomes 5.
      case tyPOINTER: value.IntValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(node->IntValue)); break;
      case tyFLOAT:
        value.FloatValue = node->FloatValue;
        // For a float, IntValue holds the float type's size, 4 or 8.
        value.IntValue = node->DataType->Size;
        break;
      default: ErrorAtToken("Constant value expected");
    }
    for (const std::string& n : names) {
      if (FindSymbol(level, n, true)) ErrorAtToken("Identifier \"" + n + "\" already defined");
      NewConstantSymbol(level, n, value, node->DataType);
    }
    ExpectLineEnd();
    SkipNewlines();
  }
}

// VARIABLE at top level declares globals, INSTANCE declares instance variables, and VARIABLE
// inside a function declares locals; only globals produce data or bss lines here.
void TOrvelFrontEnd::ParseVariableBlock(TLevel* level, bool isGlobal, bool isInstance) {
  if (!isInstance && Scan.TokenKind != tkVARIABLE) ErrorAtToken("VARIABLE expected");
  if (isInstance && Scan.TokenKind != tkINSTANCE) ErrorAtToken("INSTANCE expected");
  NextToken();
  SkipNewlines();
  while (Scan.TokenKind == tkIDENT) {
    std::vector<std::string> names, labels;
    while (Scan.TokenKind == tkIDENT) {
      bool taken = FindSymbol(level, Scan.Name, true) != nullptr;
      for (const std::string& n : names) taken = taken || n == Scan.Name;
      if (taken) ErrorAtToken("Variable \"" + Scan.Name + "\" already defined");
      names.push_back(Scan.Name);
      NextToken();
      std::string label;
      // Each name may carry its own [ "label" ], which is kept in labels at the same index.
      if (Scan.TokenKind == tkLBRA) {
        NextToken();
        Expect(tkSTRING, "String constant expected");
        label = Scan.StringValue;
        NextToken();
        Expect(tkRBRA, "] expected");
        NextToken();
      }
      labels.push_back(label);
    }
    Expect(tkAS, "AS expected");
    NextToken();
    TDataType* type = ParseTypeExpression(level, nullptr);
    if (!type) ErrorAtToken("Type expected");
    const std::int32_t size = TypeSize(type, false);
    // Only a single name may take "= value"; after several names the "=" is left unread and fails
    // at the line-end check.
    if (names.size() == 1 && Scan.TokenKind == tkEQ) {
      if (isInstance) ErrorAtToken("Instance variables can't have an initial value");
      NextToken();
      SkipNewlines();
      TSymbol* symbol = NewVariableSymbol(level, names[0], labels[0], 0, false, isInstance, isGlobal, type);
      // An initialised global goes to the data section as alignment, public declaration, label,
      // its bytes and then a blank line.
      if (isGlobal) {
        DataLines.push_back(".align(4)");
        DataLines.push_back(PublicDeclaration(symbol->Name));
        DataLines.push_back(SymbolPrefix + "GLOBALVARS$" + symbol->Name + ":");
        WriteInitialiser(level, type, DataLines);
        DataLines.push_back("");
      } else {
        // A local's initial value becomes assignments queued for the function's entry, built on a
        // variable node for the new symbol.
        PNode variable = NewNodeAtToken(nkVARIABLE);
        variable->Symbol = symbol;
        variable->DataType = type;
        ParseLocalInitialiser(level, variable, PendingLocalInitialisers);
      }
    } else {
      // Without an initial value, a global reserves TypeSize bytes in bss; instance variables and
      // locals get only their symbols.
      for (std::size_t i = 0; i < names.size(); ++i) {
        TSymbol* symbol = NewVariableSymbol(level, names[i], labels[i], 0, false, isInstance, isGlobal, type);
        if (isGlobal) {
          BssLines.push_back(".align(4)");
          BssLines.push_back(PublicDeclaration(symbol->Name));
          BssLines.push_back(SymbolPrefix + "GLOBALVARS$" + symbol->Name + ": resb " + std::to_string(size));
          BssLines.push_back("");
        }
      }
    }
    ExpectLineEnd();
    SkipNewlines();
  }
}

// The value must be constant as written, must pass the assignment type check, and must still be
// constant after conversion to the target type and folding.
PNode TOrvelFrontEnd::FoldedScalarInitialiser(TLevel* level, TDataType* type) {
  PNode node = ParseExpression(level, type);
  if (!node || node->Kind != nkCONSTANT || !node->DataType) ErrorAtToken("Incompatible constant value");
  CheckAssignmentTypes(type, node->DataType, node->InSharedCode, node->Line, node->Column);
  node = ConvertNode(node, type);
  FoldExpression(level, node);
  if (node->Kind != nkCONSTANT) ErrorAtToken("Incompatible constant value");
  return node;
}

namespace {
void PadZeros(std::vector<std::string>& lines, std::int64_t count) {
  // Zero or negative counts write nothing.
  if (count <= 0) return;
  // One line a byte as designed; a long run becomes one repeated definition.
  if (count > 4096) {
    lines.push_back("db " + std::to_string(count) + " dup(0)");
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) lines.push_back("db 0");
}
}  // namespace

// Emits the bytes of one global's initial value, reading the value's tokens as it goes; arrays and
// structs are zero-padded up to TypeSize.
void TOrvelFrontEnd::WriteInitialiser(TLevel* level, TDataType* type, std::vector<std::string>& lines) {
  TNestingGuard guard(*this);
  switch (type->TypeKind) {
    case tyINTEGER:
    case tyBOOLEAN:
    case tyPOINTER:
    case tyFLOAT: {
      PNode c = FoldedScalarInitialiser(level, type);
      const std::uint64_t v = static_cast<std::uint64_t>(c->IntValue);
      // Floats are written as their bit pattern: an 8-byte float as the double's bits, a 4-byte
      // float after narrowing to float.
      if (type->TypeKind == tyFLOAT) {
        if (type->Size == 8)
          lines.push_back("dq 0x" + Hex(std::bit_cast<std::uint64_t>(c->FloatValue), 16));
        else
          lines.push_back("dd 0x" + Hex(std::bit_cast<std::uint32_t>(static_cast<float>(c->FloatValue)), 8));
      } else if (type->TypeKind == tyPOINTER && Target.PointerSize == 8) {
        lines.push_back("dq 0x" + Hex(v, 16));
      } else if (type->TypeKind == tyINTEGER && type->Size == 1) {
        lines.push_back("db 0x" + Hex(v & 0xFF, 2));
      } else if (type->TypeKind == tyINTEGER && type->Size == 2) {
        lines.push_back("dw 0x" + Hex(v & 0xFFFF, 4));
      } else {
        // The remaining scalars, such as booleans, 4-byte integers and pointers of the 32-bit
        // form, are written as their low 32 bits.
        lines.push_back("dd 0x" + Hex(v & 0xFFFFFFFFu, 8));
      }
      return;
    }
    // A function reference reads no tokens and is always a null slot of the target's pointer size.
    case tyFUNCTION: lines.push_back(Target.PointerSize == 8 ? "dq 0" : "dd 0"); return;
    case tyARRAY:
    case tySTRUCT: {
      // A parenthesised list may give fewer parts than the type has; the rest is zero-filled.
      if (Scan.TokenKind != tkLPAR) ErrorAtToken("Syntax error");
      NextToken();
      SkipNewlines();
      std::int64_t written = 0;
      const bool isArray = type->TypeKind == tyARRAY;
      const std::int64_t elementSize = isArray ? TypeSize(type->ElementType, false) : 0;
      std::int64_t given = 0;
      TSymbol* field = isArray ? nullptr : type->FirstField;
      // The walk stops after the last element or field, so a surplus part fails at the ")" check:
      // "(1, 2, 3)" for a 2-element array reads 1 and 2, then stops at 3.
      while (isArray ? given < type->Count : field != nullptr) {
        if (Scan.TokenKind == tkRPAR) break;
        if (isArray) {
          WriteInitialiser(level, type->ElementType, lines);
          written += elementSize;
        } else {
          // Fields are written in order, with the gap before each field's offset zero-filled; a
          // position already past that offset can't move back and fails.
          if (written > field->Offset) ErrorAtToken("Incompatible constant value");
          PadZeros(lines, field->Offset - written);
          WriteInitialiser(level, field->DataType, lines);
          written = field->Offset + TypeSize(field->DataType, false);
          field = field->Next;
        }
        ++given;
        SkipNewlines();
        if (Scan.TokenKind == tkCOMMA) {
          NextToken();
          SkipNewlines();
          continue;
        }
        break;
      }
      if (Scan.TokenKind != tkRPAR) ErrorAtToken("Syntax error");
      // Tail padding: for four integer elements of TypeSize 2 given as "(1, 2)", the two dw lines
      // are followed by 4 zero bytes.
      PadZeros(lines, TypeSize(type, false) - written);
      NextToken();
      return;
    }
    default: ErrorAtToken("Incompatible constant value");
  }
}

// Turns a local's initial value into assignment nodes appended to assigns, one per scalar, each
// storing a folded constant into its part of the variable.
void TOrvelFrontEnd::ParseLocalInitialiser(TLevel* level, PNode target, std::vector<PNode>& assigns) {
  TNestingGuard guard(*this);
  TDataType* type = target->DataType;
  // Each assignment has a LOAD of the designator as its target and the value as its source; the
  // cap counts assignments across the whole variable.
  auto assign = [&](PNode designator, PNode value) {
    if (assigns.size() >= static_cast<std::size_t>(kMaxInitialiserAssignments)) {
      ErrorAtToken("Initial value too large for a local variable");
    }
    PNode load = NewNodeLike(nkLOAD, designator);
    load->Child1 = designator;
    load->DataType = designator->DataType;
    PNode a = NewNodeLike(nkASSIGN, designator);
    a->Child1 = load;
    a->Child2 = value;
    assigns.push_back(a);
  };
  // Zero for every scalar under a designator (the parts a list leaves out).
  std::function<void(PNode)> zero = [&](PNode designator) {
    // Recurses down to scalars, so an array of 3 structs with 2 integer fields each yields 6
    // assignments; function references and other kinds get none.
    TDataType* t = designator->DataType;
    switch (t->TypeKind) {
      case tyINTEGER:
      case tyBOOLEAN:
      case tyPOINTER: assign(designator, NewConstant(t, 0, designator)); return;
      case tyFLOAT: {
        PNode c = NewConstant(t, 0, designator);
        c->FloatValue = 0;
        assign(designator, c);
        return;
      }
      case tyARRAY:
        for (std::int32_t i = 0; i < t->Count; ++i) {
          PNode index = NewNodeLike(nkINDEX, designator);
          index->Child1 = designator;
          index->Child2 = NewConstant(TypeLongint, i, designator);
          index->DataType = t->ElementType;
          zero(index);
        }
        return;
      case tySTRUCT:
        for (TSymbol* f = t->FirstField; f; f = f->Next) {
          PNode fieldNode = NewNodeLike(nkFIELD, designator);
          fieldNode->Child1 = designator;
          fieldNode->Symbol = f;
          fieldNode->DataType = f->DataType;
          zero(fieldNode);
        }
        return;
      default: return;
    }
  };
  switch (type->TypeKind) {
    case tyINTEGER:
    case tyBOOLEAN:
    case tyPOINTER:
    // A scalar local takes a single assignment of its folded value.
    case tyFLOAT: assign(target, FoldedScalarInitialiser(level, type)); return;
    case tyFUNCTION: return;  // no tokens, as for a global; the variable is not assigned
    case tyARRAY:
    case tySTRUCT: {
      if (Scan.TokenKind != tkLPAR) ErrorAtToken("Syntax error");
      NextToken();
      SkipNewlines();
      const bool isArray = type->TypeKind == tyARRAY;
      std::int32_t index = 0;
      TSymbol* field = isArray ? nullptr : type->FirstField;
      // Builds the designator for the current array index or struct field of target.
      auto part = [&](bool forArray) {
        PNode d;
        if (forArray) {
          d = NewNodeLike(nkINDEX, target);
          d->Child1 = target;
          d->Child2 = NewConstant(TypeLongint, index, target);
          d->DataType = type->ElementType;
        } else {
          d = NewNodeLike(nkFIELD, target);
          d->Child1 = target;
          d->Symbol = field;
          d->DataType = field->DataType;
        }
        return d;
      };
      while (isArray ? index < type->Count : field != nullptr) {
        if (Scan.TokenKind == tkRPAR) break;
        // Each listed part recurses with its own designator, so nested lists map onto nested INDEX
        // and FIELD nodes.
        ParseLocalInitialiser(level, part(isArray), assigns);
        if (isArray)
          ++index;
        else
          field = field->Next;
        SkipNewlines();
        if (Scan.TokenKind == tkCOMMA) {
          NextToken();
          SkipNewlines();
          continue;
        }
        break;
      }
      if (Scan.TokenKind != tkRPAR) ErrorAtToken("Syntax error");
      // Parts the list left out are assigned zero, so omitted scalars start at zero on entry
      // rather than keeping what was there.
      for (; isArray ? index < type->Count : field != nullptr;) {
        zero(part(isArray));
        if (isArray)
          ++index;
        else
          field = field->Next;
      }
      NextToken();
      return;
    }
    default: ErrorAtToken("Incompatible constant value");
  }
}

// All names before AS share one type object. Pointers to names not yet declared are collected in
// forward and resolved once the whole block is read, which lets two types of one block point at
// each other.
void TOrvelFrontEnd::ParseTypeBlock(TLevel* level) {
  Expect(tkTYPE, "TYPE expected");
  NextToken();
  SkipNewlines();
  std::vector<TForwardEntry> forward;
  while (Scan.TokenKind == tkIDENT) {
    std::vector<std::string> names;
    while (Scan.TokenKind == tkIDENT) {
      bool taken = FindSymbol(level, Scan.Name, true) != nullptr;
      for (const std::string& n : names) taken = taken || n == Scan.Name;
      if (taken) ErrorAtToken("Type \"" + Scan.Name + "\" already defined");
      names.push_back(Scan.Name);
      NextToken();
    }
    Expect(tkAS, "AS expected");
    NextToken();
    TDataType* type = ParseTypeExpression(level, &forward);
    if (!type) ErrorAtToken("Type expected");
    // An unnamed type takes the first name, while an alias of an already named type keeps its
    // original name.
    if (type->Name.empty()) type->Name = names[0];
    for (const std::string& n : names) NewTypeSymbol(level, n, type);
    ExpectLineEnd();
    SkipNewlines();
  }
  // A forward entry resolves only to a type symbol that isn't the pointer itself, so "P AS POINTER
  // TO P" stays unresolved; any entry left over is an error at the end of the block.
  for (auto it = forward.begin(); it != forward.end();) {
    TSymbol* s = FindSymbol(level, it->Name, true);
    if (s && s->SymbolKind == skTYPE && s->DataType != it->PointerType) {
      it->PointerType->Target = s->DataType;
      it = forward.erase(it);
    } else {
      ++it;
    }
  }
  if (!forward.empty()) ErrorAtToken("Unresolved forwarded pointer references");
}

// Reads one type expression and returns its type; unknown names are errors, except after POINTER
// TO when a forward list is given.
TDataType* TOrvelFrontEnd::ParseTypeExpression(TLevel* level, std::vector<TForwardEntry>* forward) {
  TNestingGuard guard(*this);
  switch (Scan.TokenKind) {
    case tkIDENT: {
      TSymbol* s = FindSymbol(level, Scan.Name, false);
      if (!s) ErrorAtToken("Identifier \"" + Scan.Name + "\" not found");
      if (s->SymbolKind != skTYPE) ErrorAtToken("Type expected");
      NextToken();
      return s->DataType;
    }
    case tkPOINTER: {
      NextToken();
      // A bare POINTER is the shared untyped pointer type.
      if (Scan.TokenKind != tkTO) return TypePointer;
      NextToken();
      TDataType* pointer = nullptr;
      if (Scan.TokenKind == tkIDENT) {
        TSymbol* s = FindSymbol(level, Scan.Name, false);
        // An unknown target name is allowed only with a forward list, as in a type block; the new
        // pointer's target is filled in there once the name is declared.
        if (!s) {
          if (!forward) ErrorAtToken("Identifier \"" + Scan.Name + "\" not found");
          pointer = NewDataType(level, tyPOINTER);
          forward->push_back({Scan.Name, pointer});
        } else {
          if (s->SymbolKind != skTYPE) ErrorAtToken("Type expected");
          pointer = NewDataType(level, tyPOINTER);
          pointer->Target = s->DataType;
        }
        NextToken();
        return pointer;
      }
      // POINTER TO followed by something other than a name, such as an ARRAY, points at that newly
      // built type.
      TDataType* target = ParseTypeExpression(level, forward);
      pointer = NewDataType(level, tyPOINTER);
      pointer->Target = target;
      return pointer;
    }
    case tkARRAY: {
      NextToken();
      Expect(tkLBRA, "[ expected");
      NextToken();
      PNode size = ParseExpression(level, TypeLongint);
      if (!size || size->Kind != nkCONSTANT || !size->DataType || size->DataType->TypeKind != tyINTEGER) {
        ErrorAtToken("Integer value expected");
      }
      if (size->IntValue < 1) ErrorAtToken("Array size must be greater or equal 1");
      Expect(tkRBRA, "] expected");
      NextToken();
      Expect(tkOF, "OF expected");
      NextToken();
      TDataType* element = ParseTypeExpression(level, forward);
      // Checked in 64-bit arithmetic before the count is narrowed: ARRAY[10] OF a type of TypeSize
      // 8 takes 80 bytes.
      if (size->IntValue * std::int64_t{TypeSize(element, false)} > kMaxStorage) ErrorAtToken("Data type too large");
      TDataType* array = NewDataType(level, tyARRAY);
      array->Count = static_cast<std::int32_t>(size->IntValue);
      array->ElementType = element;
      return array;
    }
    case tkSTRUCT: {
      // The self pointer is made before the fields, so any struct can take methods whose SELF
      // points at it.
      TDataType* s = NewDataType(level, tySTRUCT);
      s->SelfPointerType = NewDataType(level, tyPOINTER);
      s->SelfPointerType->Target = s;
      NextToken();
      Expect(tkNEWLINE, "Newline expected");
      SkipNewlines();
      // Fields are laid out back to back with no padding, so a field of TypeSize 1 followed by one
      // of TypeSize 4 sit at offsets 0 and 1.
      std::int64_t size = 0;
      while (Scan.TokenKind != tkEND) {
        if (Scan.TokenKind == tkEOF) ErrorAtToken("END expected");
        Expect(tkIDENT, "Identifier expected");
        std::vector<std::string> names;
        while (Scan.TokenKind == tkIDENT) {
          bool taken = false;
          // Field names need only be unique within the struct, not among the level's symbols.
          for (TSymbol* f = s->FirstField; f; f = f->Next) taken = taken || f->Name == Scan.Name;
          for (const std::string& n : names) taken = taken || n == Scan.Name;
          if (taken) ErrorAtToken("Identifier \"" + Scan.Name + "\" already defined");
          names.push_back(Scan.Name);
          NextToken();
        }
        Expect(tkAS, "AS expected");
        NextToken();
        TDataType* fieldType = ParseTypeExpression(level, forward);
        for (const std::string& n : names) {
          TSymbol* f = NewFieldOrParameter(n, fieldType, static_cast<std::int32_t>(size));
          f->Previous = s->LastField;
          if (s->LastField)
            s->LastField->Next = f;
          else
            s->FirstField = f;
          s->LastField = f;
          size += TypeSize(fieldType, false);
          if (size > kMaxStorage) ErrorAtToken("Data type too large");
        }
        // A field line may end directly with END, which closes the struct.
        if (Scan.TokenKind != tkNEWLINE && Scan.TokenKind != tkEND) ErrorAtToken("END or newline expected");
        SkipNewlines();
      }
      NextToken();
      s->Size = static_cast<std::int32_t>(size);
      return s;
    }
    // A function type is an unnamed head, and parameter types inside it may also use forward
    // pointers.
    case tkFUNCTION:
    case tkPROCEDURE: {
      std::string name, externalName, shortName;
      return ParseFunctionHead(level, name, forward, false, externalName, shortName);
    }
    default: ErrorAtScanner("POINTER, ARRAY, STRUCT, FUNCTION, PROCEDURE or identifier expected");
  }
}

}  // namespace morvandelisk::orvel
