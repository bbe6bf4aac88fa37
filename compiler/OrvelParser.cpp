// Statements and expressions: recursive descent with type checking.
#include <algorithm>

#include "compiler/OrvelFrontEnd.h"

namespace morvandelisk::orvel {

namespace {
// kMaxNesting caps the nesting count kept by EnterNesting. kMaxExpressionNodes caps the operators
// and primaries counted within one outermost expression.
constexpr int kMaxNesting = 200;
constexpr int kMaxExpressionNodes = 5000;

// Raises the expression depth for its lifetime. The node count is reset only when entering at
// depth 0, so nested expressions (parentheses, arguments, indices) share the count of the
// expression that contains them.
struct TExpressionScope {
  TExpressionScope(int& depth, int& nodes) : Depth(depth) {
    if (Depth++ == 0) nodes = 0;
  }
  ~TExpressionScope() { --Depth; }
  int& Depth;
};

// A null type matches no kind.
bool KindIn(const TDataType* t, std::initializer_list<TTypeKind> kinds) {
  return t && std::find(kinds.begin(), kinds.end(), t->TypeKind) != kinds.end();
}
}  // namespace

void TOrvelFrontEnd::EnterNesting() {
  // The check happens after the increment, so a depth of 200 is allowed and level 201 fails.
  if (++Nesting > kMaxNesting) ErrorAtToken("Nesting too deep");
}

void TOrvelFrontEnd::CountExpressionNode() {
  // The count is reset by TExpressionScope at each outermost expression. Example: one expression
  // with 5001 operators and primaries in total fails.
  if (++ExpressionNodes > kMaxExpressionNodes) ErrorAtToken("Expression too complex");
}

void TOrvelFrontEnd::RequireNewline() {
  Expect(tkNEWLINE, "Newline expected");
  NextToken();
}

// Appends to a doubly linked list given by its first and last nodes and sets first when the list
// was empty. It returns the node, so callers can keep filling it in.
PNode TOrvelFrontEnd::AppendStatement(PNode& first, PNode& last, PNode node) {
  node->Previous = last;
  if (last)
    last->Next = node;
  else
    first = node;
  last = node;
  return node;
}

// ---- statements ----

TTokenKind TOrvelFrontEnd::ParseStatements(TLevel* level, const std::string& functionName, PNode& first,
                                           std::initializer_list<TTokenKind> terminators) {
  // Parses statements until one of the terminators, consumes that token and returns which
  // terminator it was. The IF parser uses this to tell END from ELSE.
  TNestingGuard guard(*this);
  first = nullptr;
  PNode last = nullptr;
  for (;;) {
    const TTokenKind kind = Scan.TokenKind;
    if (std::find(terminators.begin(), terminators.end(), kind) != terminators.end()) {
      NextToken();
      return kind;
    }
    // The statement's first token places the marker: an assembler line has
    // already moved the scanner to the next line.
    if (kind != tkNEWLINE && kind != tkEOF &&
        (Scan.TokenLine != Scan.LastMarkedLine || Scan.TokenInSharedCode != Scan.LastMarkedShared)) {
      Scan.LastMarkedLine = Scan.TokenLine;
      Scan.LastMarkedShared = Scan.TokenInSharedCode;
      AppendStatement(first, last,
                      NewNode(nkLINE, Scan.TokenInSharedCode, Scan.TokenLine, Scan.TokenColumn, Scan.TokenPosition));
    }
    // The statement's first-token position is saved before any token is consumed. Nodes made by
    // statement() carry that position even after the parser has moved on.
    const bool sShared = Scan.TokenInSharedCode;
    const std::int32_t sLine = Scan.TokenLine, sColumn = Scan.TokenColumn, sPosition = Scan.TokenPosition;
    auto statement = [&](TNodeKind k) {
      return AppendStatement(first, last, NewNode(k, sShared, sLine, sColumn, sPosition));
    };
    switch (kind) {
      case tkASM: {
        PNode node = statement(nkASM);
        // When a translation hook is set, it receives the level, the raw line text and the
        // enclosing function name, and its result replaces the text.
        node->Text = Options.TranslateAsmLine ? Options.TranslateAsmLine(level, Scan.Name, functionName) : Scan.Name;
        NextToken();
        break;
      }
      case tkFOR: {
        NextToken();
        PNode node = statement(nkFOR);
        PNode variable = ParsePrimary(level, TypeLongint);
        FoldExpression(level, variable);
        if (!variable) RaiseSyntaxError("Syntax error", sShared, sLine, sColumn);
        // The loop variable must be a plain integer or float variable: the
        // lowering writes it, compares it and adds the step to it.
        if (variable->Kind != nkLOAD || !variable->Child1 || variable->Child1->Kind != nkVARIABLE ||
            !KindIn(variable->DataType, {tyINTEGER, tyFLOAT})) {
          RaiseSyntaxError("Syntax error", sShared, sLine, sColumn);
        }
        node->Child6 = variable;
        // The start, limit and step are each checked against the variable's type and converted to
        // it. This way the lowered comparison and addition see operands of one type; for example,
        // a bound of 10 for a float variable folds to 10.0.
        TDataType* vt = variable->DataType;
        if (Scan.TokenKind != tkEQ) ErrorAtToken("\"=\" expected");
        NextToken();
        auto bound = [&] {
          PNode e = ParseExpression(level, vt);
          CheckAssignmentTypes(vt, e ? e->DataType : nullptr, variable->InSharedCode, variable->Line, variable->Column);
          return ConvertNode(e, vt);
        };
        node->Child4 = bound();
        // Expect only checks the current token. The NextToken after the branches therefore
        // consumes TO in both the "DOWN TO" and "TO" spellings.
        if (Scan.TokenKind == tkDOWN) {
          NextToken();
          Expect(tkTO, "TO expected");
          node->Direction = -1;
        } else if (Scan.TokenKind == tkTO) {
          node->Direction = 1;
        } else {
          ErrorAtToken("DOWN or TO expected");
        }
        NextToken();
        node->Child5 = bound();
        if (Scan.TokenKind == tkSTEP) {
          NextToken();
          node->Child7 = bound();
        } else {
          // Without STEP the step is the constant 1, checked and converted like an explicit step.
          PNode one = NewConstant(TypeLongint, 1, nullptr);
          CheckAssignmentTypes(vt, one->DataType, variable->InSharedCode, variable->Line, variable->Column);
          node->Child7 = ConvertNode(one, vt);
        }
        Expect(tkDO, "DO expected");
        NextToken();
        RequireNewline();
        ParseStatements(level, functionName, node->Child1, {tkEND});
        ExpectLineEnd();
        break;
      }
      case tkIF: {
        NextToken();
        // An IF chain is built clause by clause. "ELSE IF" creates a new clause linked through
        // Child3. A plain ELSE puts its body in Child2 of the last clause. One END closes the
        // whole chain.
        PNode clause = statement(nkIF);
        for (;;) {
          clause->Child4 = ParseExpression(level, TypeBoolean);
          Expect(tkTHEN, "THEN expected");
          NextToken();
          RequireNewline();
          const TTokenKind end = ParseStatements(level, functionName, clause->Child1, {tkEND, tkELSE});
          if (end == tkEND) {
            ExpectLineEnd();
            break;
          }
          if (Scan.TokenKind == tkIF) {
            NextToken();
            PNode next = NewNodeAtToken(nkIF);
            clause->Child3 = next;
            clause = next;
            continue;
          }
          RequireNewline();
          ParseStatements(level, functionName, clause->Child2, {tkEND});
          break;
        }
        break;
      }
      case tkWHILE: {
        NextToken();
        PNode node = statement(nkWHILE);
        node->Child4 = ParseExpression(level, TypeBoolean);
        Expect(tkDO, "DO expected");
        NextToken();
        RequireNewline();
        ParseStatements(level, functionName, node->Child1, {tkEND});
        ExpectLineEnd();
        break;
      }
      case tkREPEAT: {
        NextToken();
        PNode node = statement(nkREPEAT);
        RequireNewline();
        ParseStatements(level, functionName, node->Child1, {tkUNTIL});
        // The body runs up to UNTIL, which ParseStatements consumes; the condition follows on the
        // same line.
        node->Child4 = ParseExpression(level, TypeBoolean);
        ExpectLineEnd();
        break;
      }
      case tkBREAK:
      case tkCONTINUE:
      case tkEXIT:
        NextToken();
        statement(kind == tkBREAK ? nkBREAK : kind == tkCONTINUE ? nkCONTINUE : nkEXIT);
        ExpectLineEnd();
        break;
      case tkNEWLINE: NextToken(); break;
      default: {
        // A statement that starts with anything else is parsed as a primary. A call becomes the
        // statement itself, a load becomes the target of "=", and anything else is rejected as an
        // lvalue.
        PNode target = ParsePrimary(level, TypeLongint);
        FoldExpression(level, target);
        if (!target) RaiseSyntaxError("Syntax error", sShared, sLine, sColumn);
        if (target->Kind == nkFUNCCALL || target->Kind == nkPROCCALL) {
          AppendStatement(first, last, target);
        } else if (target->Kind == nkLOAD) {
          Expect(tkEQ, "= expected");
          NextToken();
          // The value is parsed with the target's type as its expected type and then checked with
          // the assignment rules.
          PNode value = ParseExpression(level, target->DataType);
          CheckAssignmentTypes(target->DataType, value ? value->DataType : nullptr, target->InSharedCode, target->Line,
                               target->Column);
          PNode assign = NewNode(nkASSIGN, Scan.InSharedCode, Scan.Line, Scan.Column, Scan.Position);
          assign->Child1 = target;
          assign->Child2 = value;
          AppendStatement(first, last, assign);
        } else {
          RaiseSyntaxError("Invalid lvalue", sShared, sLine, sColumn);
        }
        ExpectLineEnd();
        break;
      }
    }
  }
}

// ---- expressions ----

PNode TOrvelFrontEnd::ConvertNode(PNode node, TDataType* type) {
  // Wraps a node in nkCONVERT unless it already has the target type. A null node passes through
  // unchanged.
  if (!node || node->DataType == type) return node;
  PNode c = NewNodeLike(nkCONVERT, node);
  c->Child1 = node;
  c->DataType = type;
  return c;
}

// These are the allowed assignments. Identical types are allowed, and so are integer to integer of
// any size, Boolean to Boolean, integer or float to float, and integer or pointer to pointer.
// Everything else fails, including a missing type on either side; for example, float into integer
// and integer into Boolean are rejected.
void TOrvelFrontEnd::CheckAssignmentTypes(const TDataType* target, const TDataType* value, bool inShared,
                                          std::int32_t line, std::int32_t column) const {
  if (target && value) {
    if (target == value) return;
    const TTypeKind t = target->TypeKind, v = value->TypeKind;
    if (t == tyINTEGER && v == tyINTEGER) return;
    if (t == tyBOOLEAN && v == tyBOOLEAN) return;
    if (t == tyFLOAT && (v == tyINTEGER || v == tyFLOAT)) return;
    if (t == tyPOINTER && (v == tyINTEGER || v == tyPOINTER)) return;
  }
  RaiseSyntaxError("Incompatible types", inShared, line, column);
}

void TOrvelFrontEnd::CheckBinaryTypes(PNode& node, TDataType*& expected, bool operandsAllowed) {
  auto fail = [&] { RaiseSyntaxError("Incompatible types", node->InSharedCode, node->Line, node->Column); };
  if (!operandsAllowed) fail();
  TDataType* l = node->Child1->DataType;
  TDataType* r = node->Child2->DataType;
  // When a pointer is expected, each integer operand is first widened to Longint and then
  // converted to the pointer type. Pointer operands are converted directly and anything else
  // fails.
  if (expected && expected->TypeKind == tyPOINTER) {
    auto toPointer = [&](PNode& operand) {
      if (operand->DataType->TypeKind == tyINTEGER)
        operand = ConvertNode(ConvertNode(operand, TypeLongint), expected);
      else if (operand->DataType->TypeKind == tyPOINTER)
        operand = ConvertNode(operand, expected);
      else
        fail();
    };
    toPointer(node->Child1);
    toPointer(node->Child2);
    node->DataType = expected;
    return;
  }
  const TTypeKind lk = l->TypeKind, rk = r->TypeKind;
  // Two integers promote to the wider size, signed if either side is signed. For example, Byte
  // with Shortint gives Shortint, and Word with Longint gives Longint. With integer and float
  // operands, the integer side is converted to the float side's type.
  if (lk == tyINTEGER && rk == tyINTEGER) {
    const int size = std::max(l->Size, r->Size);
    const bool isSigned = l->IsSigned || r->IsSigned;
    node->DataType = size == 1   ? (isSigned ? TypeShortint : TypeByte)
                     : size == 2 ? (isSigned ? TypeSmallint : TypeWord)
                                 : (isSigned ? TypeLongint : TypeLongword);
  } else if (lk == tyINTEGER && rk == tyFLOAT) {
    node->DataType = r->Size == 8 ? TypeDouble : TypeFloat;
    node->Child1 = ConvertNode(node->Child1, node->DataType);
  } else if (lk == tyFLOAT && rk == tyINTEGER) {
    node->DataType = l->Size == 8 ? TypeDouble : TypeFloat;
    node->Child2 = ConvertNode(node->Child2, node->DataType);
  } else if (lk == tyFLOAT && rk == tyFLOAT) {
    node->DataType = (l->Size == 8 || r->Size == 8) ? TypeDouble : TypeFloat;
  } else if (lk == tyBOOLEAN && rk == tyBOOLEAN) {
    node->DataType = TypeBoolean;
  } else if (lk == tyPOINTER && rk == tyPOINTER) {
    node->DataType = l;
  } else {
    fail();
  }
  // Updating expected passes the result type on to the operands that follow at this precedence
  // level.
  expected = node->DataType;
}

PNode TOrvelFrontEnd::ParseExpression(TLevel* level, TDataType* expected) {
  TExpressionScope scope(ExpressionDepth, ExpressionNodes);
  // The copy keeps the caller's expected type unchanged by the narrowing in ParseBinaryLevel.
  TDataType* e = expected;
  PNode node = ParseBinaryLevel(level, e, 1);
  FoldExpression(level, node);
  return node;
}

PNode TOrvelFrontEnd::ParseBinaryLevel(TLevel* level, TDataType*& expected, int precedence) {
  // Levels run from lowest to highest binding: 1 is AND/OR/XOR, 2 comparisons, 3 shifts, 4 + and
  // -, 5 *, /, MOD and power, and 6 primaries. Each level is left associative. For example, "a + b
  // * c < d and e" parses as "((a + (b * c)) < d) and e".
  if (precedence == 6) return ParsePrimary(level, expected);
  PNode left = ParseBinaryLevel(level, expected, precedence + 1);
  for (;;) {
    TNodeKind kind = nkNONE;
    const TTokenKind t = Scan.TokenKind;
    switch (precedence) {
      case 1: kind = t == tkAND ? nkAND : t == tkOR ? nkOR : t == tkXOR ? nkXOR : nkNONE; break;
      case 2:
        kind = t == tkLT     ? nkLT
               : t == tkGT   ? nkGT
               : t == tkLTEQ ? nkLTEQ
               : t == tkGTEQ ? nkGTEQ
               : t == tkEQ   ? nkEQ
               : t == tkNEQ  ? nkNEQ
                             : nkNONE;
        break;
      case 3: kind = t == tkSHL ? nkSHL : t == tkSAR ? nkSAR : t == tkSHR ? nkSHR : nkNONE; break;
      case 4: kind = t == tkPLUS ? nkADD : t == tkMINUS ? nkSUB : nkNONE; break;
      case 5:
        kind = t == tkMUL ? nkMUL : t == tkDIV ? nkDIV : t == tkMOD ? nkMOD : t == tkPOWER ? nkPOWER : nkNONE;
        break;
      default: break;
    }
    if (kind == nkNONE) return left;
    CountExpressionNode();
    PNode node = NewNodeAtToken(kind);
    NextToken();
    // Newlines after an operator are skipped, so an expression can continue on the next line.
    SkipNewlines();
    TDataType* rightExpected = expected;
    PNode right = ParseBinaryLevel(level, rightExpected, precedence + 1);
    node->Child1 = left;
    node->Child2 = right;
    // Power is always Double. Both operands are converted before the type check, so
    // CheckBinaryTypes sees two Doubles.
    if (kind == nkPOWER) {
      node->DataType = TypeDouble;
      node->Child1 = ConvertNode(node->Child1, TypeDouble);
      node->Child2 = ConvertNode(node->Child2, TypeDouble);
    }
    // The operand kinds allowed at each level are as follows. Shifts take integers and pointers.
    // Logical operators also take Booleans. Comparisons take everything except structs and the
    // like. Arithmetic takes integers, floats and pointers but not Booleans.
    auto allowed = [precedence](const TDataType* t) {
      if (!t) return false;
      const TTypeKind k = t->TypeKind;
      switch (precedence) {
        case 1: return k == tyINTEGER || k == tyBOOLEAN || k == tyPOINTER;
        case 2: return k == tyINTEGER || k == tyBOOLEAN || k == tyFLOAT || k == tyPOINTER;
        case 3: return k == tyINTEGER || k == tyPOINTER;
        default: return k == tyINTEGER || k == tyFLOAT || k == tyPOINTER;
      }
    };
    const bool ok = allowed(node->Child1->DataType) && allowed(node->Child2->DataType);
    CheckBinaryTypes(node, expected, ok);
    // A comparison is always Boolean, whatever type CheckBinaryTypes chose for its operands.
    if (precedence == 2) node->DataType = TypeBoolean;
    expected = node->DataType;
    left = node;
  }
}

PNode TOrvelFrontEnd::ParsePrimary(TLevel* level, TDataType* expected) {
  TNestingGuard guard(*this);
  TExpressionScope scope(ExpressionDepth, ExpressionNodes);
  CountExpressionNode();
  const TTokenKind t = Scan.TokenKind;
  auto expect = [&](TTokenKind kind) {
    if (Scan.TokenKind != kind) ErrorAtToken("Syntax error");
    NextToken();
  };
  switch (t) {
    case tkINT: {
      // An integer literal is always typed Longint.
      PNode c = NewConstant(TypeLongint, Scan.IntValue, nullptr);
      NextToken();
      return c;
    }
    case tkFLOAT:
    case tkDOUBLE: {
      PNode c = NewConstant(t == tkFLOAT ? TypeFloat : TypeDouble, 0, nullptr);
      // A float literal holds the single value the code will load.
      c->FloatValue = t == tkFLOAT ? static_cast<double>(static_cast<float>(Scan.FloatValue)) : Scan.FloatValue;
      NextToken();
      return c;
    }
    case tkBOOL: {
      PNode c = NewConstant(TypeBoolean, Scan.IntValue, nullptr);
      NextToken();
      return c;
    }
    case tkNULL: {
      PNode c = NewConstant(TypePointer, 0, nullptr);
      NextToken();
      return c;
    }
    // NOT and unary minus bind to a single primary, so "-a * b" is "(-a) * b". The node takes its
    // operand's type.
    case tkNOT:
    case tkMINUS: {
      PNode node = NewNodeAtToken(t == tkNOT ? nkNOT : nkNEG);
      NextToken();
      node->Child1 = ParsePrimary(level, expected);
      node->DataType = node->Child1->DataType;
      return node;
    }
    case tkLPAR: {
      NextToken();
      PNode inner = ParseExpression(level, expected);
      expect(tkRPAR);
      return inner;
    }
    case tkAT: {
      PNode at = NewNodeAtToken(nkADDRESS);
      NextToken();
      PNode operand = ParsePrimary(level, expected);
      // "@" applied to a variable access relabels the load as nkADDRESS and gives it a new pointer
      // type aimed at the value's type. Applied to a function reference, it wraps the reference.
      // Each use creates a fresh pointer type.
      if (operand->Kind == nkLOAD) {
        operand->Kind = nkADDRESS;
        TDataType* p = NewDataType(level, tyPOINTER);
        p->Target = operand->DataType;
        operand->DataType = p;
        return operand;
      }
      if (operand->Kind == nkFUNCREF) {
        at->Child1 = operand;
        TDataType* p = NewDataType(level, tyPOINTER);
        p->Target = operand->DataType;
        at->DataType = p;
        return at;
      }
      RaiseSyntaxError("Syntax error", at->InSharedCode, at->Line, at->Column);
    }
    case tkPOINTER: {
      NextToken();
      expect(tkLPAR);
      // pointer(...) parses its argument with a pointer expected and converts the result to
      // TypePointer.
      PNode e = ParseExpression(level, TypePointer);
      expect(tkRPAR);
      return ConvertNode(e, TypePointer);
    }
    case tkIDENT: {
      TSymbol* s = FindSymbol(level, Scan.Name, false);
      if (!s) ErrorAtToken("Identifier \"" + Scan.Name + "\" not defined");
      switch (s->SymbolKind) {
        case skCONSTANT: {
          TDataType* type = TypeLongint;
          switch (s->Constant.ValueKind) {
            case tyBOOLEAN: type = TypeBoolean; break;
            // For float constants, IntValue holds the width: 4 selects Float and anything else
            // Double. The field is cleared once the value is copied.
            case tyFLOAT: type = s->Constant.IntValue == 4 ? TypeFloat : TypeDouble; break;
            case tyPOINTER: type = TypePointer; break;
            default: break;
          }
          PNode c = NewConstant(type, s->Constant.IntValue, nullptr);
          if (type->TypeKind == tyFLOAT) {
            c->IntValue = 0;
            c->FloatValue = s->Constant.FloatValue;
          }
          NextToken();
          return c;
        }
        case skTYPE: {
          NextToken();
          expect(tkLPAR);
          // A type name followed by a parenthesised expression is a conversion to that type.
          PNode e = ParseExpression(level, s->DataType);
          expect(tkRPAR);
          return ConvertNode(e, s->DataType);
        }
        case skFUNCTION: {
          PNode where = NewNodeAtToken(nkFUNCREF);
          NextToken();
          // A function name without "(" is a function reference. With "(", the call is wrapped in
          // nkFUNCCALL typed by the function's result type.
          if (Scan.TokenKind != tkLPAR) {
            where->Symbol = s;
            where->DataType = s->DataType;
            return where;
          }
          PNode call = NewNodeLike(nkPROCCALL, where);
          call->Symbol = s;
          call->DataType = s->DataType;
          call->Child2 = ParseCallArguments(level, s->DataType, nullptr);
          PNode value = NewNodeLike(nkFUNCCALL, where);
          value->Child1 = call;
          value->DataType = s->DataType->ResultType;
          return value;
        }
        case skVARIABLE: {
          PNode v = NewNodeAtToken(nkVARIABLE);
          v->Symbol = s;
          v->DataType = s->DataType;
          NextToken();
          // A variable continues into the postfix chain, which ends in a load.
          return ParsePostfix(level, v);
        }
        default: ErrorAtToken("Syntax error");
      }
    }
    default:
      if (t >= tkARCTAN && t <= tkFLOOR) return ParseIntrinsic(level, expected);
      ErrorAtToken("Syntax error");
  }
}

PNode TOrvelFrontEnd::ParsePostfix(TLevel* level, PNode node) {
  // Dereferences (tkFROM), field and method access, indexing and calls are applied left to right.
  // Any other token ends the chain with a load of the place reached, so a plain "x" becomes
  // LOAD(VARIABLE x). The loop exits unwrapped only if a node has no type.
  while (node->DataType) {
    TDataType* type = node->DataType;
    switch (Scan.TokenKind) {
      case tkFROM: {
        if (type->TypeKind != tyPOINTER || !type->Target)
          ErrorAtToken("Dereference from/to non-pointer is not allowed");
        NextToken();
        PNode d = NewNodeAtToken(nkDEREF);
        d->Child1 = node;
        d->DataType = type->Target;
        node = d;
        break;
      }
      case tkDOT: {
        if (type->TypeKind != tySTRUCT) ErrorAtToken("Struct-field-access from/to non-struct is not allowed");
        NextToken();
        if (Scan.TokenKind != tkIDENT) ErrorAtToken("Syntax error");
        // Methods are looked up by ShortName before fields are looked up by Name, so a method
        // hides a field of the same name.
        TSymbol* method = type->FirstMethod;
        while (method && method->ShortName != Scan.Name) method = method->Next;
        if (method) {
          PNode where = NewNodeAtToken(nkFUNCREF);
          NextToken();
          if (Scan.TokenKind != tkLPAR) {
            where->Symbol = method;
            where->DataType = method->DataType;
            return where;
          }
          if (method->SymbolKind != skFUNCTION) ErrorAtToken("Struct-field-access from/to non-struct is not allowed");
          // The object is passed as self through the address of the accessed struct, typed by the
          // struct's SelfPointerType.
          PNode self = NewNodeLike(nkADDRESS, node);
          self->Child1 = node;
          self->DataType = type->SelfPointerType;
          PNode call = NewNodeLike(nkPROCCALL, where);
          call->Symbol = method;
          call->DataType = method->DataType;
          call->Child2 = ParseCallArguments(level, method->DataType, self);
          if (!method->DataType->ResultType) return call;
          PNode value = NewNodeLike(nkFUNCCALL, where);
          value->Child1 = call;
          value->DataType = method->DataType->ResultType;
          return value;
        }
        TSymbol* field = type->FirstField;
        while (field && field->Name != Scan.Name) field = field->Next;
        if (!field) ErrorAtToken("Struct member \"" + Scan.Name + "\" not defined");
        PNode f = NewNodeAtToken(nkFIELD);
        f->Child1 = node;
        f->Symbol = field;
        f->DataType = field->DataType;
        NextToken();
        node = f;
        break;
      }
      case tkLBRA: {
        if (type->TypeKind != tyARRAY) ErrorAtToken("Array-index-access from/to non-array is not allowed");
        PNode index = NewNodeAtToken(nkINDEX);
        NextToken();
        index->Child1 = node;
        // The index is parsed with Longint expected, and the node takes the array's element type.
        index->Child2 = ParseExpression(level, TypeLongint);
        if (Scan.TokenKind != tkRBRA) ErrorAtToken("Syntax error");
        NextToken();
        index->DataType = type->ElementType;
        node = index;
        break;
      }
      case tkLPAR: {
        if (type->TypeKind != tyFUNCTION) {
          ErrorAtToken("Function/Procedure-call from/to non-function/non-procedure is not allowed");
        }
        PNode arguments = ParseCallArguments(level, type, nullptr);
        PNode call = NewNodeAtToken(nkPROCCALL);
        call->Child1 = node;
        call->Child2 = arguments;
        call->DataType = type->ResultType;
        if (!type->ResultType) return call;
        // A call through a value that has a result ends the primary, like
        // a call by name, so its result can be used.
        PNode value = NewNodeLike(nkFUNCCALL, call);
        value->Child1 = call;
        value->DataType = type->ResultType;
        return value;
      }
      default: {
        PNode load = NewNodeLike(nkLOAD, node);
        load->Child1 = node;
        load->DataType = type;
        return load;
      }
    }
  }
  return node;
}

PNode TOrvelFrontEnd::ParseCallArguments(TLevel* level, TDataType* functionType, PNode selfNode) {
  if (Scan.TokenKind != tkLPAR) ErrorAtScanner("Syntax error");
  NextToken();
  if (!functionType || functionType->TypeKind != tyFUNCTION) ErrorAtScanner("Function data type expected");
  PNode first = nullptr, last = nullptr;
  // Arguments are chained through Child1 of each nkARGUMENT node. Child2 holds the value, already
  // converted to the parameter's type.
  auto link = [&](PNode argument) {
    if (last)
      last->Child1 = argument;
    else
      first = argument;
    last = argument;
  };
  TSymbol* parameter = functionType->FirstParameter;
  // For a method call with a self node, self fills the first parameter before any source argument
  // is read.
  if (functionType->MethodOf && selfNode && parameter) {
    CheckAssignmentTypes(parameter->DataType, selfNode->DataType, Scan.InSharedCode, Scan.Line, Scan.Column);
    PNode argument = NewNodeLike(nkARGUMENT, selfNode);
    argument->Child2 = ConvertNode(selfNode, parameter->DataType);
    argument->DataType = parameter->DataType;
    link(argument);
    parameter = parameter->Next;
  }
  while (parameter && Scan.TokenKind != tkRPAR && Scan.TokenKind != tkEOF) {
    PNode argument = NewNodeAtToken(nkARGUMENT);
    PNode value = ParseExpression(level, parameter->DataType);
    CheckAssignmentTypes(parameter->DataType, value ? value->DataType : nullptr, Scan.InSharedCode, Scan.Line,
                         Scan.Column);
    argument->Child2 = ConvertNode(value, parameter->DataType);
    argument->DataType = parameter->DataType;
    link(argument);
    parameter = parameter->Next;
    // A comma must follow while parameters remain, and a comma after the last parameter is an
    // error. For example, "f(a)" for a two-parameter f meets ")" where a comma is needed and
    // reports too few arguments.
    if (parameter) {
      if (Scan.TokenKind != tkCOMMA) ErrorAtScanner("Too few function arguments");
      NextToken();
      SkipNewlines();
    } else if (Scan.TokenKind == tkCOMMA) {
      ErrorAtScanner("Too many function arguments");
    }
  }
  if (Scan.TokenKind != tkRPAR) ErrorAtScanner("Syntax error");
  if (parameter) ErrorAtScanner("Too few function arguments");
  NextToken();
  return first;
}

PNode TOrvelFrontEnd::ParseIntrinsic(TLevel* level, TDataType* expected) {
  const TTokenKind t = Scan.TokenKind;
  // The node kind comes from the token kind by a fixed offset. The intrinsic token and node
  // enumerations must therefore keep the same order.
  PNode node = NewNodeAtToken(static_cast<TNodeKind>(t - 20));
  NextToken();
  if (Scan.TokenKind != tkLPAR) ErrorAtToken("Syntax error");
  NextToken();
  PNode result = node;
  switch (t) {
    case tkARCTAN2: {
      node->Child1 = ConvertNode(ParseExpression(level, TypeDouble), TypeDouble);
      if (Scan.TokenKind != tkCOMMA) ErrorAtScanner("Syntax error");
      NextToken();
      node->Child2 = ConvertNode(ParseExpression(level, TypeDouble), TypeDouble);
      node->DataType = TypeDouble;
      break;
    }
    case tkSQR:
    case tkABS: {
      // SQR parses its argument with the caller's expected type and ABS with Longint. Either way,
      // the node takes the argument's type.
      node->Child1 = ParseExpression(level, t == tkSQR ? expected : TypeLongint);
      node->DataType = node->Child1->DataType;
      break;
    }
    case tkTRUNC:
    case tkROUND:
    case tkCEIL:
    case tkFLOOR: {
      PNode argument = ParseExpression(level, TypeDouble);
      // An argument already typed Longint or Pointer is returned as is, with no rounding node; for
      // example, "trunc(5)" is just 5. Any other argument, even a Byte, is converted to Double and
      // the result is Longint.
      if (argument->DataType == TypeLongint || argument->DataType == TypePointer) {
        result = argument;
      } else {
        node->Child1 = ConvertNode(argument, TypeDouble);
        node->DataType = TypeLongint;
      }
      break;
    }
    case tkSIZEOF: {
      TSymbol* s = Scan.TokenKind == tkIDENT ? FindSymbol(level, Scan.Name, false) : nullptr;
      // A type name or the pointer keyword gives the size at once as a constant. Any other
      // argument becomes an nkSIZEOF node, which folding later replaces with the size of the
      // argument's type.
      if (s && s->SymbolKind == skTYPE) {
        result = NewConstant(TypeLongint, TypeSize(s->DataType, false), node);
        NextToken();
      } else if (Scan.TokenKind == tkPOINTER) {
        result = NewConstant(TypeLongint, TypeSize(TypePointer, false), node);
        NextToken();
      } else {
        node->Child1 = ParseExpression(level, TypeLongint);
        node->DataType = TypeLongint;
      }
      break;
    }
    default:
      // The remaining intrinsics take one argument converted to Double and return Double.
      node->Child1 = ConvertNode(ParseExpression(level, TypeDouble), TypeDouble);
      node->DataType = TypeDouble;
      break;
  }
  if (Scan.TokenKind != tkRPAR) ErrorAtToken("Syntax error");
  NextToken();
  return result;
}

}  // namespace morvandelisk::orvel
