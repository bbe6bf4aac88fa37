// Constant folder, statement optimiser and FOR lowering. Folding computes
// exactly what the generated code computes: 32-bit integer registers (5-bit
// shift counts, 32-bit division), x87 at 53-bit precision, truncation and
// rounding by fistp.
#include <cmath>
#include <limits>

#include "compiler/OrvelFrontEnd.h"

namespace morvandelisk::orvel {

namespace {
bool IsConstant(const TAbstractSyntaxTreeNode* n) { return n && n->Kind == nkCONSTANT && n->DataType; }
TTypeKind KindOf(const TAbstractSyntaxTreeNode* n) { return IsConstant(n) ? n->DataType->TypeKind : tyNONE; }
bool IsI(const TAbstractSyntaxTreeNode* n) { return KindOf(n) == tyINTEGER; }
bool IsF(const TAbstractSyntaxTreeNode* n) { return KindOf(n) == tyFLOAT; }
bool IsIF(const TAbstractSyntaxTreeNode* n) { return IsI(n) || IsF(n); }

// The 32-bit register value of an integer constant (extended by its own type).
std::int64_t I32(const TAbstractSyntaxTreeNode* n) {
  // Only the low 32 bits count, widened by the constant's own signedness. For example, an IntValue
  // of 0xFFFFFFFF gives -1 for a signed type and 4294967295 for an unsigned one.
  const std::uint32_t low = static_cast<std::uint32_t>(n->IntValue);
  return n->DataType->IsSigned ? std::int64_t{static_cast<std::int32_t>(low)} : std::int64_t{low};
}
// A float constant gives its stored double. An integer constant goes through I32, so an unsigned
// 0xFFFFFFFF becomes 4294967295.0, not -1.0.
long double Real(const TAbstractSyntaxTreeNode* n) {
  return IsF(n) ? static_cast<long double>(n->FloatValue) : static_cast<long double>(I32(n));
}
}  // namespace

// The scope argument is not used. controlWord lives until FoldNode returns, so every FPU helper
// reached from the recursive fold runs under the same control word.
void TOrvelFrontEnd::FoldExpression(TLevel* /*scope*/, PNode& node) {
  if (!node) return;
  TFPUControlWordScope controlWord(0x027F);
  FoldNode(node);
}

namespace {
// Float to integer as the generated code converts: truncated to 64 bits
// ("fistp qword"), of which the destination keeps its width; out of range
// gives the x87's integer indefinite value.
std::int64_t Truncate64(long double x) {
  // The test is written negated so that NaN, for which every comparison is false, also takes the
  // out-of-range path. Examples: 1e19 gives INT64_MIN, and -2.9 gives -2, because the cast
  // truncates toward zero.
  if (!(std::fabs(x) < 9223372036854775808.0L)) return INT64_MIN;
  return static_cast<std::int64_t>(x);
}
}  // namespace

// Folding is post-order: both children are folded first, so a parent only has to look at direct
// constant children. The node is either rewritten in place into nkCONSTANT, or replaced by its
// child through the reference (node = a). NormalizeConstant then runs on whatever node ends up as,
// whether or not anything folded.
void TOrvelFrontEnd::FoldNode(PNode& node) {
  if (!node) return;
  FoldNode(node->Child1);
  FoldNode(node->Child2);
  PNode a = node->Child1;
  PNode b = node->Child2;
  TDataType* type = node->DataType;
  const bool nodeI = type && type->TypeKind == tyINTEGER;
  const bool nodeF = type && type->TypeKind == tyFLOAT;
  // Integer operands do not count here. The result is Double only when a float operand is 8 bytes
  // wide, so an integer plus a 4-byte float gives TypeFloat.
  auto floatResult = [&](const TAbstractSyntaxTreeNode* x, const TAbstractSyntaxTreeNode* y) {
    const bool wide = (IsF(x) && x->DataType->Size == 8) || (y && IsF(y) && y->DataType->Size == 8);
    return wide ? TypeDouble : TypeFloat;
  };
  // Turns the node itself into a constant. A null t keeps the type the parser already gave the
  // node, which is how integer arithmetic keeps its promoted width.
  auto becomeInt = [&](std::int64_t v, TDataType* t) {
    node->Kind = nkCONSTANT;
    node->IntValue = v;
    node->FloatValue = 0;
    if (t) node->DataType = t;
  };
  // The value is stored rounded to double, whatever precision the long double computation had.
  auto becomeFloat = [&](long double v, TDataType* t) {
    node->Kind = nkCONSTANT;
    node->IntValue = 0;
    node->FloatValue = static_cast<double>(v);
    if (t) node->DataType = t;
  };
  auto divisionByZero = [&] { RaiseSyntaxError("Division by zero", node->InSharedCode, node->Line, node->Column); };
  switch (node->Kind) {
    case nkNEG:
      // Negation is done in unsigned 64-bit arithmetic, so INT64_MIN wraps instead of overflowing.
      // The child constant is reused as the result and the nkNEG node drops out of the tree.
      if (nodeI && IsI(a)) {
        a->IntValue = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(a->IntValue));
        node = a;
      } else if (nodeF && IsF(a)) {
        a->FloatValue = -a->FloatValue;
        node = a;
      }
      break;
    case nkADD:
    case nkSUB:
    case nkMUL:
      // Add, subtract and multiply wrap modulo 2^64 through uint64, so there is no signed
      // overflow. For example, 2147483647 + 1 gives 2147483648 here, and the result keeps the
      // node's type.
      if (IsI(a) && IsI(b)) {
        const std::uint64_t x = static_cast<std::uint64_t>(a->IntValue), y = static_cast<std::uint64_t>(b->IntValue);
        const std::uint64_t r = node->Kind == nkADD ? x + y : node->Kind == nkSUB ? x - y : x * y;
        becomeInt(static_cast<std::int64_t>(r), nullptr);
      } else if (IsIF(a) && IsIF(b)) {
        const long double x = Real(a), y = Real(b);
        TDataType* t = floatResult(a, b);
        becomeFloat(node->Kind == nkADD ? x + y : node->Kind == nkSUB ? x - y : x * y, t);
      }
      break;
    case nkDIV:
    case nkMOD:
      // Integer division needs an integer node type. Signedness comes from the node's type, not
      // from the operands. Example (signed): -7 / 2 gives q = -3 and r = -1, because C++ truncates
      // toward zero. Example (unsigned): the same bits 0xFFFFFFF9 / 2 give 2147483644 with
      // remainder 1.
      if (IsI(a) && IsI(b) && nodeI) {
        // idiv or div on the 32-bit register values, as the code does it.
        const std::uint32_t x = static_cast<std::uint32_t>(a->IntValue), y = static_cast<std::uint32_t>(b->IntValue);
        if (y == 0) divisionByZero();
        std::int64_t q, r;
        if (type->IsSigned) {
          const std::int32_t sx = static_cast<std::int32_t>(x), sy = static_cast<std::int32_t>(y);
          // INT32_MIN / -1 has a quotient that does not fit in 32 bits. It is reported like a
          // division by zero and is never evaluated in C++.
          if (sx == std::numeric_limits<std::int32_t>::min() && sy == -1) divisionByZero();
          q = sx / sy;
          r = sx % sy;
        } else {
          q = x / y;
          r = x % y;
        }
        // DIV keeps the node's type, but MOD is always retyped as Longint.
        if (node->Kind == nkDIV)
          becomeInt(q, nullptr);
        else
          becomeInt(r, TypeLongint);
      } else if (IsIF(a) && IsIF(b) && !(IsI(a) && IsI(b))) {
        TDataType* t = floatResult(a, b);
        if (node->Kind == nkDIV)
          becomeFloat(Real(a) / Real(b), t);
        else
          becomeFloat(FPUMod(Real(b), Real(a)), t);
      }
      break;
    case nkPOWER:
      if (IsIF(a) && IsIF(b)) {
        // Two integer constants still produce Double. FPUPower, like FPUMod, takes the right
        // operand as its first argument.
        TDataType* t = (IsI(a) && IsI(b)) ? TypeDouble : floatResult(a, b);
        becomeFloat(FPUPower(Real(b), Real(a)), t);
      }
      break;
    case nkSHL:
    case nkSHR:
    case nkSAR:
      if (IsI(a) && IsI(b)) {
        const std::uint32_t x = static_cast<std::uint32_t>(a->IntValue);
        // The count is masked to 5 bits, so a count of 33 shifts by 1. SHL keeps only 32 bits, SHR
        // is logical and SAR is arithmetic on the signed view. For example, 0x80000000 shifted by
        // 4 gives 0x08000000 with SHR and -134217728 with SAR.
        const unsigned count = static_cast<unsigned>(b->IntValue) & 31;
        std::int64_t r;
        if (node->Kind == nkSHL)
          r = std::int64_t{static_cast<std::uint32_t>(x << count)};
        else if (node->Kind == nkSHR)
          r = std::int64_t{x >> count};
        else
          r = std::int64_t{static_cast<std::int32_t>(x) >> count};
        becomeInt(r, nullptr);
      }
      break;
    case nkLT:
    case nkGT:
    case nkLTEQ:
    case nkGTEQ:
    case nkEQ:
    case nkNEQ: {
      int order = 2;  // -1 less, 0 equal, 1 greater, 2 unordered
      // The comparison is signed if either side is signed. Signed -1 against unsigned 1 is "less".
      // Two unsigned values compare as unsigned, so 0xFFFFFFFF is greater than 1.
      if (IsI(a) && IsI(b)) {
        const std::uint32_t x = static_cast<std::uint32_t>(a->IntValue), y = static_cast<std::uint32_t>(b->IntValue);
        if (a->DataType->IsSigned || b->DataType->IsSigned) {
          const std::int32_t sx = static_cast<std::int32_t>(x), sy = static_cast<std::int32_t>(y);
          order = sx < sy ? -1 : sx > sy ? 1 : 0;
        } else {
          order = x < y ? -1 : x > y ? 1 : 0;
        }
      } else if (IsIF(a) && IsIF(b)) {
        const long double x = Real(a), y = Real(b);
        // A NaN on either side leaves order at 2. Every relation below is then false except NEQ,
        // whose default case is true for any non-zero order.
        order = x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
      } else {
        break;
      }
      bool r = false;
      switch (node->Kind) {
        case nkLT: r = order == -1; break;
        case nkGT: r = order == 1; break;
        case nkLTEQ: r = order == -1 || order == 0; break;
        case nkGTEQ: r = order == 1 || order == 0; break;
        case nkEQ: r = order == 0; break;
        default: r = order != 0; break;
      }
      // A true Boolean constant is -1 (all bits set) and false is 0.
      becomeInt(r ? -1 : 0, TypeBoolean);
      break;
    }
    case nkAND:
    case nkOR:
    case nkXOR:
      // Integer AND/OR/XOR work bitwise on the full 64-bit values and keep the node's type.
      if (IsI(a) && IsI(b)) {
        const std::int64_t x = a->IntValue, y = b->IntValue;
        becomeInt(node->Kind == nkAND ? (x & y) : node->Kind == nkOR ? (x | y) : (x ^ y), nullptr);
      } else if (IsConstant(a) && IsConstant(b) && a->DataType == TypeBoolean && b->DataType == TypeBoolean) {
        const std::uint32_t x = static_cast<std::uint32_t>(a->IntValue), y = static_cast<std::uint32_t>(b->IntValue);
        std::int64_t r;
        if (node->Kind == nkAND)
          r = (x != 0 && y != 0) ? -1 : 0;
        else if (node->Kind == nkOR)
          r = (x != 0 || y != 0) ? -1 : 0;
        else
          r = static_cast<std::int32_t>(x ^ y);
        becomeInt(r, TypeBoolean);
      }
      break;
    case nkNOT:
      // An integer NOT is a bitwise complement of the child constant. A Boolean NOT maps a zero
      // low word to -1 and anything else to 0. In both cases the child replaces the NOT node.
      if (nodeI && IsConstant(a)) {
        a->IntValue = ~a->IntValue;
        node = a;
      } else if (type == TypeBoolean && IsConstant(a)) {
        a->IntValue = static_cast<std::uint32_t>(a->IntValue) == 0 ? -1 : 0;
        node = a;
      }
      break;
    case nkARCTAN:
    case nkTAN:
    case nkSIN:
    case nkCOS:
    case nkSQRT:
    case nkEXP:
    case nkLN:
    case nkFRAC:
      // Only float constants fold. The parser wraps these arguments in a conversion to Double, and
      // because children fold first, that conversion has already become a float constant by the
      // time this case runs.
      if (IsF(a)) {
        const long double x = a->FloatValue;
        long double r = 0;
        switch (node->Kind) {
          case nkARCTAN: r = FPUArcTan(x); break;
          case nkTAN: r = FPUTan(x); break;
          case nkSIN: r = FPUSin(x); break;
          case nkCOS: r = FPUCos(x); break;
          case nkSQRT: r = FPUSqrt(x); break;
          case nkEXP: r = FPUExp(x); break;
          case nkLN: r = FPULn(x); break;
          default: r = FPUFrac(x); break;
        }
        becomeFloat(r, floatResult(a, nullptr));
      }
      break;
    case nkARCTAN2:
      // The first operand is passed first to FPUArcTan2, in source order.
      if (IsF(a) && IsF(b)) becomeFloat(FPUArcTan2(a->FloatValue, b->FloatValue), floatResult(a, b));
      break;
    case nkSQR:
      if (IsF(a)) {
        const long double x = a->FloatValue;
        becomeFloat(x * x, floatResult(a, nullptr));
      } else if (IsI(a)) {
        // An integer square wraps in 64-bit unsigned arithmetic. The result is Longint for a
        // signed operand and Longword otherwise; for example, 7 gives 49.
        const std::uint64_t x = static_cast<std::uint64_t>(a->IntValue);
        becomeInt(static_cast<std::int64_t>(x * x), a->DataType->IsSigned ? TypeLongint : TypeLongword);
      }
      break;
    case nkABS:
      if (IsF(a)) {
        becomeFloat(std::fabs(static_cast<long double>(a->FloatValue)), floatResult(a, nullptr));
      } else if (IsI(a)) {
        // Negating through uint64 keeps INT64_MIN from overflowing. An unsigned operand passes
        // through unchanged with its own type.
        if (a->DataType->IsSigned) {
          const std::uint64_t x = static_cast<std::uint64_t>(a->IntValue);
          becomeInt(a->IntValue < 0 ? static_cast<std::int64_t>(0 - x) : a->IntValue, TypeLongint);
        } else {
          becomeInt(a->IntValue, a->DataType);
        }
      }
      break;
    case nkTRUNC:
    case nkROUND:
    case nkCEIL:
    case nkFLOOR:
      if (IsF(a)) {
        const long double x = a->FloatValue;
        // The float result is kept as a 32-bit value and typed Longint. An integer operand is
        // passed through, with a signed type widened to Longint.
        const std::int32_t r = node->Kind == nkTRUNC   ? FPUTrunc(x)
                               : node->Kind == nkROUND ? FPURound(x)
                               : node->Kind == nkCEIL  ? FPUCeil(x)
                                                       : FPUFloor(x);
        becomeInt(r, TypeLongint);
      } else if (IsI(a)) {
        becomeInt(a->IntValue, a->DataType->IsSigned ? TypeLongint : a->DataType);
      }
      break;
    // This gives the size of the operand's type, or of the node's own type when there is no
    // operand. It folds even when the operand is not constant.
    case nkSIZEOF: becomeInt(TypeSize(a ? a->DataType : node->DataType, false), TypeLongint); break;
    case nkCONVERT: {
      // Only a constant source with a known target type is converted.
      if (!IsConstant(a) || !type) break;
      const TTypeKind from = a->DataType->TypeKind;
      const std::int64_t v = a->IntValue;
      const std::uint32_t low = static_cast<std::uint32_t>(v);
      switch (type->TypeKind) {
        case tyINTEGER:
          // The source's register value, kept in the destination's width.
          if (from == tyINTEGER || from == tyPOINTER)
            becomeInt(v, nullptr);
          else if (from == tyBOOLEAN)
            becomeInt(v & 1, nullptr);
          else if (from == tyFLOAT)
            becomeInt(Truncate64(a->FloatValue), nullptr);
          break;
        case tyBOOLEAN:
          // The code truncates a float before it tests it.
          if (from == tyINTEGER)
            becomeInt(v != 0 ? -1 : 0, TypeBoolean);
          else if (from == tyFLOAT)
            becomeInt(Truncate64(a->FloatValue) != 0 ? -1 : 0, TypeBoolean);
          else if (from == tyPOINTER)
            becomeInt(low != 0 ? -1 : 0, TypeBoolean);
          break;
        case tyFLOAT:
          // An integer source is converted from its 64-bit value. A pointer source takes its low
          // 32 bits as a signed number.
          if (from == tyINTEGER)
            becomeFloat(static_cast<long double>(v), nullptr);
          else if (from == tyBOOLEAN)
            becomeFloat((v & 1) ? 1.0L : 0.0L, nullptr);
          else if (from == tyFLOAT)
            becomeFloat(a->FloatValue, nullptr);
          else if (from == tyPOINTER)
            becomeFloat(static_cast<std::int32_t>(low), nullptr);
          break;
        case tyPOINTER:
          // A Boolean source keeps bit 0 and a pointer source keeps all its bits.
          if (from == tyBOOLEAN)
            becomeInt(v & 1, nullptr);
          else if (from == tyPOINTER)
            becomeInt(v, nullptr);
          // Extended by the source's signedness, as the code does: p + (-4)
          // steps back four bytes.
          else if (from == tyINTEGER)
            becomeInt(I32(a), nullptr);
          break;
        default: break;
      }
      break;
    }
    default: break;
  }
  // NormalizeConstant runs on the result of every case, including nodes left unfolded.
  NormalizeConstant(node);
}

// ---- statement lists ----

bool TOrvelFrontEnd::ContainsStatementKind(TLevel* scope, PNode list, std::initializer_list<TNodeKind> kinds) {
  // This searches a statement list and every nested body for any of the given kinds. It covers the
  // bodies of blocks, loops and FOR (Child1), and the then-body (Child1) and else-body (Child2) of
  // each IF clause, following the clause chain through Child3. A requested kind matches before the
  // switch, so even a kind the switch does not handle returns true. An unhandled kind that is not
  // requested raises the internal error.
  for (PNode s = list; s; s = s->Next) {
    for (TNodeKind k : kinds) {
      if (s->Kind == k) return true;
    }
    switch (s->Kind) {
      case nkFUNCCALL:
      case nkPROCCALL:
      case nkLINE:
      case nkASM:
      case nkBREAK:
      case nkCONTINUE:
      case nkEXIT:
      case nkASSIGN: break;
      case nkBLOCK:
      case nkFOR:
      case nkWHILE:
      case nkREPEAT:
        if (ContainsStatementKind(scope, s->Child1, kinds)) return true;
        break;
      case nkIF:
        for (PNode clause = s; clause; clause = clause->Child3) {
          if (ContainsStatementKind(scope, clause->Child1, kinds) ||
              ContainsStatementKind(scope, clause->Child2, kinds)) {
            return true;
          }
        }
        break;
      default: RaiseSyntaxError("Ups, something went wrong here!", s->InSharedCode, s->Line, s->Column);
    }
  }
  return false;
}

// Removes current from the doubly linked list and moves the list head if needed. It then advances
// current to the following statement, so the caller must not step again; that is the job of the
// removed flag.
void TOrvelFrontEnd::UnlinkStatement(PNode& list, PNode& current) {
  PNode previous = current->Previous;
  PNode next = current->Next;
  if (previous) previous->Next = next;
  if (next) next->Previous = previous;
  if (list == current) list = next;
  current = next;
}

// Only WHILE and REPEAT raise the depth. FOR is checked through Child2, its lowered statements,
// whose WHILE raises the depth for the body. This walk therefore relies on LowerFor having run
// first; the original body in Child1 is not visited.
void TOrvelFrontEnd::CheckLoopJumps(const TAbstractSyntaxTreeNode* list, int loopDepth) {
  for (const TAbstractSyntaxTreeNode* s = list; s; s = s->Next) {
    switch (s->Kind) {
      case nkBREAK:
      case nkCONTINUE:
        if (loopDepth == 0) {
          RaiseSyntaxError(s->Kind == nkBREAK ? "Break outside loop forbidden" : "Continue outside loop forbidden",
                           s->InSharedCode, s->Line, s->Column);
        }
        break;
      case nkBLOCK: CheckLoopJumps(s->Child1, loopDepth); break;
      case nkFOR: CheckLoopJumps(s->Child2, loopDepth); break;
      case nkWHILE:
      case nkREPEAT: CheckLoopJumps(s->Child1, loopDepth + 1); break;
      case nkIF:
        for (const TAbstractSyntaxTreeNode* c = s; c; c = c->Child3) {
          CheckLoopJumps(c->Child1, loopDepth);
          CheckLoopJumps(c->Child2, loopDepth);
        }
        break;
      default: break;
    }
  }
}

// An IF is a chain of clauses. Each clause has its condition in Child4, its then-body in Child1
// and the next clause in Child3; only the last clause's Child2 holds the else-body. A clause whose
// condition is not constant, or whose then-body holds an assembler line, is kept and becomes
// previous. The clause is examined again after its condition has been folded.
void TOrvelFrontEnd::PruneIf(TLevel* scope, PNode& list, PNode& current, bool& removed) {
  PNode previous = nullptr;
  PNode clause = current;
  while (clause) {
    FoldExpression(scope, clause->Child4);
    if (!IsConstant(clause->Child4) || ContainsStatementKind(scope, clause->Child1, {nkASM})) {
      previous = clause;
      clause = clause->Child3;
      continue;
    }
    // A constant-true clause becomes a block of its then-body. If an earlier clause was kept, this
    // block becomes that clause's else and the rest of the chain is cut off. For example, "if x
    // then A elseif true then B elseif y then C" becomes "if x then A else B".
    if (ConstantIsTrue(clause->Child4)) {
      if (previous) {
        previous->Child2 = clause;
        previous->Child3 = nullptr;
      }
      clause->Kind = nkBLOCK;
      clause->Child2 = clause->Child3 = clause->Child4 = nullptr;
      return;
    }
    // A constant-false clause after a kept one is unlinked. If clauses follow it, the next one is
    // linked in and examined in turn. If it was the last clause, its else-body, if any, moves to
    // previous, which then ends the chain.
    if (previous) {
      if (clause->Child3) {
        previous->Child3 = clause->Child3;
        clause->Child3 = nullptr;
        clause = previous->Child3;
        continue;
      }
      if (clause->Child2) previous->Child2 = clause->Child2;
      previous->Child3 = nullptr;
      return;
    }
    // A constant-false first clause with successors turns the statement into a block. The block
    // holds the rest of the chain, starting at the first clause that is not a plain constant
    // false. For example, "if false A elseif false B elseif y C else D" becomes a block holding
    // "if y C else D". The last clause in the chain is not tested here; that happens when the
    // block is optimised.
    if (clause->Child3) {
      // Leading clauses that are constant false all go at once, so a long
      // chain becomes one block and not a block in a block in a block.
      PNode first = clause->Child3;
      while (first->Child3) {
        FoldExpression(scope, first->Child4);
        if (!IsConstant(first->Child4) || ConstantIsTrue(first->Child4) ||
            ContainsStatementKind(scope, first->Child1, {nkASM})) {
          break;
        }
        first = first->Child3;
      }
      clause->Kind = nkBLOCK;
      clause->Child1 = first;
    } else if (clause->Child2) {
      clause->Kind = nkBLOCK;
      clause->Child1 = clause->Child2;
    } else {
      UnlinkStatement(list, current);
      removed = true;
      return;
    }
    clause->Child2 = clause->Child3 = clause->Child4 = nullptr;
    return;
  }
}

// Walks the list, folding expressions and rewriting or removing statements in place. When a
// handler unlinks current, it has already advanced current, and removed stops the second step at
// the bottom of the loop.
void TOrvelFrontEnd::OptimizeStatements(TLevel* scope, PNode& list) {
  PNode current = list;
  while (current) {
    bool removed = false;
    switch (current->Kind) {
      case nkFUNCCALL:
      case nkPROCCALL: FoldExpression(scope, current->Child1); break;
      case nkASSIGN:
        FoldExpression(scope, current->Child1);
        FoldExpression(scope, current->Child2);
        break;
      case nkLINE:
      case nkASM: break;
      case nkBREAK:
      case nkCONTINUE:
      case nkEXIT:
        // Code after a jump is dead unless an assembler line may hold a label.
        if (current->Next && !ContainsStatementKind(scope, current->Next, {nkASM})) {
          current->Next->Previous = nullptr;
          current->Next = nullptr;
        }
        break;
      case nkBLOCK: OptimizeStatements(scope, current->Child1); break;
      case nkIF:
        PruneIf(scope, list, current, removed);
        if (removed) break;
        // PruneIf may have turned the IF into a block, whose body is optimised like any block.
        // Otherwise every kept clause's then-body and else-body is optimised.
        if (current->Kind == nkBLOCK) {
          OptimizeStatements(scope, current->Child1);
        } else {
          for (PNode clause = current; clause; clause = clause->Child3) {
            OptimizeStatements(scope, clause->Child1);
            OptimizeStatements(scope, clause->Child2);
          }
        }
        break;
      case nkWHILE:
        FoldExpression(scope, current->Child4);
        // A WHILE with no condition, or one whose constant condition is false, is removed. The
        // exception is a body containing an assembler line, BREAK or CONTINUE, which keeps the
        // loop.
        if (!current->Child4 || (IsConstant(current->Child4) && !ConstantIsTrue(current->Child4) &&
                                 !ContainsStatementKind(scope, current->Child1, {nkASM, nkBREAK, nkCONTINUE}))) {
          UnlinkStatement(list, current);
          removed = true;
        } else {
          OptimizeStatements(scope, current->Child1);
        }
        break;
      case nkREPEAT:
        // The body is optimised first. A constant-true UNTIL condition means exactly one pass, so
        // the loop becomes a block, or is removed if the body is empty. An assembler line, BREAK
        // or CONTINUE in the body blocks this.
        OptimizeStatements(scope, current->Child1);
        if (IsConstant(current->Child4) && ConstantIsTrue(current->Child4) &&
            !ContainsStatementKind(scope, current->Child1, {nkASM, nkBREAK, nkCONTINUE})) {
          if (!current->Child1) {
            UnlinkStatement(list, current);
            removed = true;
          } else {
            current->Kind = nkBLOCK;
            current->Child4 = nullptr;
          }
        }
        break;
      case nkFOR: LowerFor(scope, list, current, removed); break;
      default:
        RaiseSyntaxError("Ups, something went wrong here!", current->InSharedCode, current->Line, current->Column);
    }
    if (!removed) current = current->Next;
  }
  // Only empty blocks at the head of the list are dropped, and the new head's Previous link is
  // cleared. Empty blocks further down the list stay.
  while (list && list->Kind == nkBLOCK && !list->Child1) {
    list = list->Next;
    if (list) list->Previous = nullptr;
  }
}

// The FOR node uses these children: Child4 holds the start, Child5 the limit, Child6 the variable
// and Child7 the step. Child8 and Child9 hold optional temporaries, Child1 the body and Child2 the
// lowered statements. A non-null Child2 means the loop is already lowered, so a second call does
// nothing.
void TOrvelFrontEnd::LowerFor(TLevel* scope, PNode& list, PNode& current, bool& removed) {
  PNode f = current;
  if (f->Child2) return;
  if (f->Direction != 1 && f->Direction != -1) ErrorAtScanner("Internal error 2015111414400000");
  FoldExpression(scope, f->Child4);
  FoldExpression(scope, f->Child5);
  FoldExpression(scope, f->Child6);
  FoldExpression(scope, f->Child7);
  PNode start = f->Child4, limit = f->Child5, variable = f->Child6, step = f->Child7;
  auto remove = [&] {
    UnlinkStatement(list, current);
    removed = true;
  };
  // A FOR that lacks any of its four parts is removed outright.
  if (!start || !limit || !variable || !step) return remove();
  // A constant empty range removes the loop without assigning the variable. For example, "for i =
  // 5 to 3" is removed, and so is "3 down to 5". An assembler line, BREAK or CONTINUE in the body
  // keeps the loop.
  if (IsConstant(start) && IsConstant(limit) &&
      !ContainsStatementKind(scope, f->Child1, {nkASM, nkBREAK, nkCONTINUE})) {
    // A float loop compares its bounds as floats: the integer reader gives 0
    // for both and would keep a loop that runs no pass, assigning its
    // variable, where an empty constant range leaves the variable alone.
    // The first test compares the variable as stored, so a float variable
    // sees its start rounded to single precision.
    if (KindOf(start) == tyFLOAT || KindOf(limit) == tyFLOAT) {
      double s = KindOf(start) == tyFLOAT ? start->FloatValue : static_cast<double>(ConstantAsInteger(start));
      // Example: a 4-byte float variable with start 0.1 and limit 0.1 stores 0.100000001490116…,
      // which is above the double 0.1. A TO loop with these bounds is therefore removed.
      if (variable->DataType && variable->DataType->TypeKind == tyFLOAT && variable->DataType->Size == 4) {
        s = static_cast<double>(static_cast<float>(s));
      }
      const double l = KindOf(limit) == tyFLOAT ? limit->FloatValue : static_cast<double>(ConstantAsInteger(limit));
      if ((f->Direction == 1 && s > l) || (f->Direction == -1 && s < l)) return remove();
    } else {
      const std::int64_t s = ConstantAsInteger(start), l = ConstantAsInteger(limit);
      if ((f->Direction == 1 && s > l) || (f->Direction == -1 && s < l)) return remove();
    }
  }
  TDataType* vt = variable->DataType;
  // Declares a hidden variable of the loop variable's type and returns a load of it. Its name
  // depends only on the role, the shared-code flag and the source line.
  auto temporary = [&](const char* what, const char* internal) {
    const std::string name =
        std::string("FOR$TEMP$") + what + "$" + (f->InSharedCode ? "1" : "0") + "$" + std::to_string(f->Line);
    TSymbol* symbol = NewVariableSymbol(scope, name, "", 0, false, false, false, vt);
    if (!symbol) ErrorAtScanner(internal);
    PNode v = NewNodeLike(nkVARIABLE, f);
    v->Symbol = symbol;
    v->DataType = vt;
    PNode load = NewNodeLike(nkLOAD, f);
    load->Child1 = v;
    load->DataType = vt;
    return load;
  };
  // A non-constant limit or step is computed once, into a temporary, before the loop starts.
  // Changes to its inputs inside the body therefore do not change the bounds. Constant ones are
  // used directly.
  if (!IsConstant(limit)) f->Child8 = temporary("TO", "Internal error 2015111414310000");
  if (!IsConstant(step)) f->Child9 = temporary("STEP", "Internal error 2015111414320000");
  FoldExpression(scope, f->Child8);
  FoldExpression(scope, f->Child9);
  // The body is optimised before it is wrapped, while it is still the FOR's own list.
  OptimizeStatements(scope, f->Child1);
  PNode first = nullptr, last = nullptr;
  auto assign = [&](PNode target, PNode value) {
    PNode a = NewNodeLike(nkASSIGN, f);
    a->Child1 = target;
    a->Child2 = value;
    return a;
  };
  // The result is this sequence: variable = start, optional tempTO = limit, optional tempSTEP =
  // step, then "while variable <= limit (>= for DOWN) do { body; variable = variable ± step }".
  // The same variable node is shared by the assignments, the condition and the addition. DOWN
  // subtracts the step, so "step 2" counts down by 2.
  AppendStatement(first, last, assign(variable, start));
  if (f->Child8) AppendStatement(first, last, assign(f->Child8, limit));
  if (f->Child9) AppendStatement(first, last, assign(f->Child9, step));
  PNode loop = AppendStatement(first, last, NewNodeLike(nkWHILE, f));
  PNode condition = NewNodeLike(f->Direction == 1 ? nkLTEQ : nkGTEQ, f);
  condition->Child1 = variable;
  condition->Child2 = f->Child8 ? f->Child8 : limit;
  condition->DataType = TypeBoolean;
  loop->Child4 = condition;
  PNode block = NewNodeLike(nkBLOCK, f);
  block->Child1 = f->Child1;
  PNode stepValue = NewNodeLike(f->Direction == 1 ? nkADD : nkSUB, f);
  stepValue->Child1 = variable;
  stepValue->Child2 = f->Child9 ? f->Child9 : step;
  stepValue->DataType = vt;
  PNode advance = assign(variable, stepValue);
  PNode bodyFirst = nullptr, bodyLast = nullptr;
  AppendStatement(bodyFirst, bodyLast, block);
  AppendStatement(bodyFirst, bodyLast, advance);
  loop->Child1 = bodyFirst;
  // `continue` in a for loop goes to the step, not straight to the test.
  loop->Child3 = advance;
  // The FOR node stays in the statement list and carries its lowered statements in Child2. That
  // child is also what CheckLoopJumps walks.
  f->Child2 = first;
}

}  // namespace morvandelisk::orvel
