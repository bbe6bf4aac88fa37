// Statement code: functions and their frames, line markers, branches and
// loops, conditional jumps, stores, in-place updates and lvalue addresses.
#include <cmath>
#include <cstring>

#include "compiler/OrvelCodeGenerator.h"

namespace morvandelisk::orvel {

namespace {
// The six-entry jump tables in GenerateConditionalJump are indexed by Kind - nkLT, and their
// entries only fit the kinds in the order less, greater, less-or-equal, greater-or-equal, equal,
// not-equal, so these kinds must stay contiguous in that order.
bool IsComparison(TNodeKind k) { return k >= nkLT && k <= nkNEQ; }
bool IsIntegerLike(const TDataType* t) { return t && (t->TypeKind == tyINTEGER || t->TypeKind == tyPOINTER); }
bool IsFloat(const TDataType* t) { return t && t->TypeKind == tyFLOAT; }
}  // namespace

TOrvelGenerator::TOrvelGenerator(TOrvelFrontEnd& frontEnd, const TCodeTarget& target, TLines& code)
    : FE(frontEnd), T(target), Code(code) {}

// Each call advances LabelCounter, so labels from one generator never repeat, e.g. prefix +
// "LABEL$0", then prefix + "LABEL$1".
std::string TOrvelGenerator::NewLabel() { return FE.SymbolPrefix + "LABEL$" + std::to_string(LabelCounter++); }

// With a null node the position falls back to the scanner's current token line, with column 0,
// since there is no node to read a column from.
void TOrvelGenerator::Error(const TAbstractSyntaxTreeNode* node, const char* message) const {
  if (!node) TOrvelFrontEnd::RaiseSyntaxError(message, FE.Scan.TokenInSharedCode, FE.Scan.TokenLine, 0);
  TOrvelFrontEnd::RaiseSyntaxError(message, node->InSharedCode, node->Line, node->Column);
}

// In wide mode the first letter is replaced by "r", so "edi" becomes "rdi" and "eax" becomes
// "rax"; otherwise the 32-bit name is returned unchanged.
std::string TOrvelGenerator::Reg(const char* reg32) const {
  if (!T.Wide) return reg32;
  return std::string("r") + (reg32 + 1);
}

// The sign of d picks the form: base "edi" with 8 gives "[edi+8]", with -4 gives "[edi-4]", and
// with 0 gives "[edi]".
std::string TOrvelGenerator::Displaced(const std::string& base, std::int64_t d) const {
  if (d > 0) return "[" + base + "+" + std::to_string(d) + "]";
  if (d < 0) return "[" + base + "-" + std::to_string(-d) + "]";
  return "[" + base + "]";
}

bool TOrvelGenerator::IsWidePointer(const TDataType* type) const {
  return T.Wide && type && (type->TypeKind == tyPOINTER || type->TypeKind == tyFUNCTION);
}

// Integers of any size other than 1 or 2, and kinds with no own case such as booleans, fall back
// to "dword"; pointers and functions take the target's pointer width.
std::string TOrvelGenerator::SizeWord(const TDataType* type) const {
  switch (type->TypeKind) {
    case tyINTEGER: return type->Size == 1 ? "byte" : type->Size == 2 ? "word" : "dword";
    case tyFLOAT: return type->Size == 8 ? "qword" : "dword";
    case tyPOINTER:
    case tyFUNCTION: return T.PointerWord;
    default: return "dword";
  }
}

std::string TOrvelGenerator::FunctionLabel(const TSymbol* symbol) const {
  if (!symbol->AssemblerName.empty()) return symbol->AssemblerName;
  return FE.SymbolPrefix + "FUNCTION$" + symbol->Name;
}

// Offset is 1-based and clamped into 1..size+1 before stepping back one; a negative offset uses
// the scanner's position. For source "ab\ncd", offset 5 lands on 'd' and yields "cd", while offset
// 3 lands on the '\n' and yields "ab", the line before the break.
std::string TOrvelGenerator::SourceLineText(std::int32_t offset) const {
  const std::string& s = *FE.Scan.Source;
  std::int64_t at = offset < 0 ? FE.Scan.Position : offset;
  at = std::max<std::int64_t>(1, std::min<std::int64_t>(at, static_cast<std::int64_t>(s.size()) + 1)) - 1;
  std::size_t end = static_cast<std::size_t>(at);
  while (end < s.size() && s[end] != '\r' && s[end] != '\n') ++end;
  std::size_t begin = static_cast<std::size_t>(at);
  if (begin > s.size()) begin = s.size();
  while (begin > 0 && s[begin - 1] != '\r' && s[begin - 1] != '\n') --begin;
  if (begin > end) begin = end;
  return s.substr(begin, end - begin);
}

// For PublicPrefix "P", CodeIndex 2 and name "X" the built name is "P_CODE_2_X"; a negative index
// drops the "2_" part. The first NameMap entry "from=to" whose left side equals the whole built
// name replaces it, and entries with an empty right side are skipped.
std::string TOrvelGenerator::PublicName(const std::string& name) const {
  std::string publicName = FE.Options.PublicPrefix + "_CODE_" +
                           (FE.Options.CodeIndex < 0 ? std::string() : std::to_string(FE.Options.CodeIndex) + "_") +
                           name;
  for (const std::string& pair : FE.Options.NameMap) {
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.compare(0, eq, publicName) == 0 && eq + 1 < pair.size()) {
      return pair.substr(eq + 1);
    }
  }
  return publicName;
}

// ---- items ----

// Translated as the declaration driver read it.
void TOrvelGenerator::GenerateAsmLine(const TOrvelItem& item) {
  // The recorded index is Code.size() before the push, which is the position the pushed line
  // takes.
  AsmOrigins.push_back({Code.size(), item.Line, item.InSharedCode});
  Code.push_back(item.Text);
}

void TOrvelGenerator::GenerateFunction(TOrvelFunction& f) {
  const std::string& P = FE.SymbolPrefix;
  const std::string F = P + "FUNCTION$" + f.Name;
  const std::string quoted = "\"" + f.Name + "\"";
  const bool objectForm = FE.Options.ObjectFileForm;
  const std::int32_t codeIndex = FE.Options.CodeIndex;
  // The parameter byte count feeds both "ret N", where the callee pops its arguments, and the "@N"
  // suffix of the decorated public and external names.
  const std::int32_t parameterBytes = f.FunctionType ? f.FunctionType->ParameterSize : 0;
  const std::string ret = parameterBytes > 0 ? "ret " + std::to_string(parameterBytes) : "ret";
  Code.push_back("// ==== Begin of the function " + quoted + " ==== ");
  // Outside object form this is a plain public label. In object form, code index 0 also defines
  // the shared label, a positive index only aliases F to it (so no alignment is emitted), and
  // every other case exports F under the mapped PublicName, e.g. "FUNCTION_Foo@8".
  auto publicAndLabel = [&](bool align) {
    if (align && !(f.Shared && objectForm && codeIndex > 0)) Code.push_back(".align(16)");
    if (!objectForm) {
      Code.push_back(".public(" + F + ")");
      Code.push_back(F + ":");
      return;
    }
    const std::string S = "SHAREDCODE$FUNCTION$" + f.Name;
    if (f.Shared && codeIndex == 0) {
      Code.push_back(".public(" + S + ")");
      Code.push_back(S + ":");
    }
    if (f.Shared && codeIndex > 0) {
      Code.push_back(F + " = " + S);
    } else {
      Code.push_back(".public(" + F + "=\"" + PublicName("FUNCTION_" + f.Name + "@" + std::to_string(parameterBytes)) +
                     "\")");
      Code.push_back(F + ":");
    }
  };
  // External functions are recorded in HostFunctions. In object form the decorated name
  // "_Name@bytes" may be renamed by the first matching NameMap entry, and a macro then redirects F
  // to the external symbol.
  if (f.External) {
    HostFunctions.insert(f.Symbol);
    if (!objectForm) {
      Code.push_back(".external(" + F + ")");
    } else {
      std::string external = "_" + f.Name + "@" + std::to_string(parameterBytes);
      for (const std::string& pair : FE.Options.NameMap) {
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.compare(0, eq, external) == 0 && eq + 1 < pair.size()) {
          external = pair.substr(eq + 1);
          break;
        }
      }
      Code.push_back(".external(CODE$$EXTERNAL$FUNCTION$" + f.Name + "=\"" + external + "\")");
      Code.push_back(".macro(" + F + ") CODE$$EXTERNAL$FUNCTION$" + f.Name);
    }
  } else if (f.ExternalName.empty()) {
    // A function with no code still gets its label and a ret that pops its parameters, so calls to
    // it stay balanced.
    if (!f.HasCode) {
      if (!f.Shared || !objectForm)
        publicAndLabel(false);
      else
        publicAndLabel(false);
      Code.push_back(ret);
    } else {
      for (TSymbol* s = f.Level->FirstSymbol; s; s = s->Next) {
        if (s->SymbolKind == skCONSTANT) {
          Code.push_back("// Constant \"" + s->Name + "\" is defined here");
        } else if (s->SymbolKind == skVARIABLE) {
          Code.push_back(std::string("// ") + (s->IsParameter ? "Parameter" : "Variable") + " \"" + s->Name +
                         "\" is allocated at " + Operand(s));
        }
      }
      publicAndLabel(true);
      // A shared function in object form with a positive code index gets only the alias from
      // publicAndLabel and no body here.
      if (!(f.Shared && objectForm && codeIndex > 0)) {
        // FunctionName and CurrentScope are read later by exit jumps and by inline assembler
        // translation while the body is generated.
        FunctionName = f.Name;
        CurrentScope = f.Level;
        const std::string end = P + "FUNCTIONEND$" + f.Name + ":";
        if (f.Body) {
          Code.push_back(T.Push("ebp"));
          Code.push_back(std::string("mov ") + T.Bp + "," + T.Sp);
          if (f.Level->LocalSize > 0) T.EmitReserveFrame(Code, f.Level->LocalSize, P + "FUNCTIONFRAME$" + f.Name);
          // Resetting Out and clearing both loop labels means a break or continue at the top level
          // of the body reports an error instead of jumping to a stale label.
          Out = &Code;
          BreakLabel.clear();
          ContinueLabel.clear();
          GenerateStatements(f.Body);
          // Exit statements jump to this end label, so they also pass through the result load and
          // frame teardown below.
          Code.push_back(end);
          if (f.Result) {
            const TDataType* rt = f.Result->DataType;
            // The result is addressed below the frame base. For example, LocalSize 16 and Offset 4
            // give [ebp-12].
            const std::int32_t d = f.Level->LocalSize - f.Result->Offset;
            const std::string at = "[" + std::string(T.Bp) + "-" + std::to_string(d) + "]";
            Out = &Code;
            switch (rt->TypeKind) {
              case tyINTEGER:
              case tyBOOLEAN:
              case tyPOINTER:
              case tyFUNCTION: Emit(LoadText(rt, "eax") + at); break;
              case tyFLOAT:
                // A single-precision result is left both in eax and on the x87 stack.
                if (rt->Size == 8) {
                  T.EmitDoubleResult(Code, d);
                } else {
                  Emit("mov eax,dword ptr " + at);
                  Emit("fld dword ptr " + at);
                }
                break;
              default: TOrvelFrontEnd::RaiseSyntaxError("Invalid result data type", f.InSharedCode, f.Line, 0);
            }
          }
          Code.push_back(std::string("mov ") + T.Sp + "," + T.Bp);
          Code.push_back(T.Pop("ebp"));
        } else {
          // With code but no body, a result still reads as zero: 0.0 on the x87 stack for floats,
          // and eax cleared otherwise.
          Code.push_back(end);
          if (f.Result) {
            if (f.Result->DataType->TypeKind == tyFLOAT)
              Code.push_back("fldz");
            else
              Code.push_back("xor eax,eax");
          }
        }
        Code.push_back(ret);
      }
    }
  }
  Code.push_back("// ====  End of the function " + quoted + " ==== ");
  Code.push_back("");
}

// ---- statements ----

void TOrvelGenerator::GenerateStatements(PNode node) {
  // Walks one statement list through Next, writing into whatever Out currently points at.
  for (; node; node = node->Next) {
    // ContinueAt marks the step statement of a lowered for loop, and its continue label is placed
    // right before that step so a continue still runs it.
    if (node == ContinueAt && !ContinueLabel.empty()) Emit(ContinueLabel + ":");
    switch (node->Kind) {
      case nkFUNCCALL:
      case nkPROCCALL: {
        TDataType* type = GenerateExpression(node, *Out);
        // A float result nobody reads would stay on the x87 stack.
        if (IsFloat(type)) Emit("fstp st0");
        break;
      }
      // Each line marker emits the source text as a comment plus a label, with a separate label
      // family for shared-code lines.
      case nkLINE: {
        const std::string n = std::to_string(node->Line);
        const std::string text = SourceLineText(node->Position);
        if (node->InSharedCode) {
          Emit("// [Shared code line " + n + "] " + text);
          Emit(FE.SymbolPrefix + "SHAREDCODE$LINE$" + n + ":");
        } else {
          Emit("// [Line " + n + "] " + text);
          Emit(FE.SymbolPrefix + "LINE$" + n + ":");
        }
        break;
      }
      case nkASM: {
        // AsmOrigins holds indexes into Code, so origins are only recorded when output goes
        // straight into Code.
        if (Out == &Code) AsmOrigins.push_back({Code.size(), node->Line, node->InSharedCode});
        Emit(TranslateAsmLine(CurrentScope, node->Text, FunctionName));
        break;
      }
      case nkBREAK:
        if (BreakLabel.empty()) Error(node, "Break outside loop forbidden");
        Emit("jmp " + BreakLabel);
        break;
      case nkCONTINUE:
        if (ContinueLabel.empty()) Error(node, "Continue outside loop forbidden");
        Emit("jmp " + ContinueLabel);
        break;
      // An exit jumps to the current function's end label, where the result is loaded and the
      // frame is torn down.
      case nkEXIT: Emit("jmp " + FE.SymbolPrefix + "FUNCTIONEND$" + FunctionName); break;
      case nkBLOCK: GenerateStatements(node->Child1); break;
      case nkIF: GenerateIf(node); break;
      case nkWHILE: GenerateWhile(node); break;
      case nkREPEAT: GenerateRepeat(node); break;
      case nkFOR: GenerateStatements(node->Child2); break;
      case nkASSIGN: GenerateAssignment(node); break;
      default: Error(node, "Ups, something went wrong here!");
    }
  }
}

// Clauses are chained through Child3, each with its condition in Child4 and its body in Child1;
// only the last clause's Child2 serves as the else part. For if/else-if/else, a false test jumps
// to the next clause's label, and each body jumps to the shared end label.
void TOrvelGenerator::GenerateIf(PNode node) {
  const std::string end = NewLabel();
  PNode last = node;
  for (PNode clause = node; clause; clause = clause->Child3) {
    const std::string next = NewLabel();
    GenerateConditionalJump(clause->Child4, next);
    GenerateStatements(clause->Child1);
    Emit("jmp " + end);
    Emit(next + ":");
    last = clause;
  }
  GenerateStatements(last->Child2);
  Emit(end + ":");
}

// Layout is top label, a jump to end when the condition is false, the body, and a jump back to
// top. The outer break and continue targets are saved and restored so nested loops leave them
// intact.
void TOrvelGenerator::GenerateWhile(PNode node) {
  const std::string top = NewLabel();
  const std::string end = NewLabel();
  const std::string savedBreak = BreakLabel, savedContinue = ContinueLabel;
  const PNode savedAt = ContinueAt;
  BreakLabel = end;
  ContinueLabel = top;
  ContinueAt = nullptr;
  // A lowered for loop: continue goes to its step, which Child3 names.
  if (node->Child3 && HasOwnContinue(node->Child1)) {
    ContinueLabel = NewLabel();
    ContinueAt = node->Child3;
  }
  Emit(top + ":");
  GenerateConditionalJump(node->Child4, end);
  GenerateStatements(node->Child1);
  Emit("jmp " + top);
  // The labels are restored before the end label is emitted, but after the whole body, so
  // statements after the loop see the outer targets again.
  BreakLabel = savedBreak;
  ContinueLabel = savedContinue;
  ContinueAt = savedAt;
  Emit(end + ":");
}

// A continue of this loop (not of a loop nested in it).
bool TOrvelGenerator::HasOwnContinue(const TAbstractSyntaxTreeNode* list) const {
  for (const TAbstractSyntaxTreeNode* n = list; n; n = n->Next) {
    switch (n->Kind) {
      case nkCONTINUE: return true;
      case nkBLOCK:
        if (HasOwnContinue(n->Child1)) return true;
        break;
      case nkIF:
        for (const TAbstractSyntaxTreeNode* c = n; c; c = c->Child3) {
          if (HasOwnContinue(c->Child1) || (!c->Child3 && HasOwnContinue(c->Child2))) return true;
        }
        break;
      default: break;
    }
  }
  return false;
}

// The body runs first, and the condition then jumps back to top while it is false; break goes to
// end and continue targets top.
void TOrvelGenerator::GenerateRepeat(PNode node) {
  const std::string top = NewLabel();
  const std::string end = NewLabel();
  const std::string savedBreak = BreakLabel, savedContinue = ContinueLabel;
  const PNode savedAt = ContinueAt;
  BreakLabel = end;
  ContinueLabel = top;
  ContinueAt = nullptr;
  Emit(top + ":");
  GenerateStatements(node->Child1);
  GenerateConditionalJump(node->Child4, top);
  BreakLabel = savedBreak;
  ContinueLabel = savedContinue;
  ContinueAt = savedAt;
  Emit(end + ":");
}

// Only Child1 and Child2 are searched, so this sees calls among operands stored in those two
// links.
bool TOrvelGenerator::ContainsCall(const TAbstractSyntaxTreeNode* n) const {
  if (!n) return false;
  if (n->Kind == nkFUNCCALL || n->Kind == nkPROCCALL) return true;
  return ContainsCall(n->Child1) || ContainsCall(n->Child2);
}

bool TOrvelGenerator::IsPlainRead(const TAbstractSyntaxTreeNode* n) const {
  // A plain read is a load of a named variable, which can be addressed directly in memory instead
  // of being computed into a register.
  return n && n->Kind == nkLOAD && n->Child1 && n->Child1->Kind == nkVARIABLE && n->Child1->Symbol;
}

bool TOrvelGenerator::IsScalar4(const TDataType* t) const {
  // 4-byte integers always qualify, while pointers qualify only when they are 32-bit, i.e. outside
  // wide mode.
  return t && ((t->TypeKind == tyINTEGER && t->Size == 4) || (t->TypeKind == tyPOINTER && !T.Wide));
}

const TDataType* TOrvelGenerator::ReadVariableType(const TAbstractSyntaxTreeNode* n) const {
  // Uses the symbol's declared type, which can differ from the load node's type, so callers check
  // both where width matters.
  return n->Child1->Symbol->DataType;
}

std::string TOrvelGenerator::ReadOperand(const TAbstractSyntaxTreeNode* n) const { return Operand(n->Child1->Symbol); }

// Contract: jump to label when the condition is false and fall through when it is true. A constant
// condition folds into either nothing or an unconditional jump.
void TOrvelGenerator::GenerateConditionalJump(PNode c, const std::string& label) {
  if (!c) Error(nullptr);
  if (c->Kind == nkCONSTANT) {
    if (!TOrvelFrontEnd::ConstantIsTrue(c)) Emit("jmp " + label);
    return;
  }
  PNode L = c->Child1, R = c->Child2;
  // Anything not a typed comparison is evaluated, converted to boolean and tested, so any nonzero
  // eax counts as true.
  if (!IsComparison(c->Kind) || !L || !R || !L->DataType || !R->DataType) {
    TDataType* type = GenerateExpression(c, *Out);
    EmitConversion(type, FE.TypeBoolean, c);
    Emit("test eax,eax");
    Emit("jz " + label);
    return;
  }
  // Each entry is the negated jump for its relation, e.g. a signed less-than uses "jnl", which
  // leaves when L >= R.
  static const char* const kUnsigned[] = {"jnb ", "jna ", "jnbe ", "jnae ", "jne ", "je "};
  static const char* const kSigned[] = {"jnl ", "jng ", "jnle ", "jnge ", "jne ", "je "};
  // When the operands are compared in swapped order, less and greater trade places, as do
  // less-or-equal and greater-or-equal; equality is unchanged.
  auto mirrored = [](int rel) { return rel == 0 ? 1 : rel == 1 ? 0 : rel == 2 ? 3 : rel == 3 ? 2 : rel; };
  const int rel = c->Kind - nkLT;
  if (IsIntegerLike(L->DataType) && IsIntegerLike(R->DataType)) {
    auto isUnsigned = [&](const TAbstractSyntaxTreeNode* n) {
      const TDataType* t = IsPlainRead(n) ? ReadVariableType(n) : n->DataType;
      return t->TypeKind == tyPOINTER || !t->IsSigned;
    };
    auto isPointer = [&](const TAbstractSyntaxTreeNode* n) {
      const TDataType* t = IsPlainRead(n) ? ReadVariableType(n) : n->DataType;
      return t->TypeKind == tyPOINTER;
    };
    // The comparison is unsigned if either side is a pointer or both sides are unsigned, judged by
    // the declared type for plain variable reads.
    const bool unsig = isPointer(L) || isPointer(R) || (isUnsigned(L) && isUnsigned(R));
    auto read4 = [&](const TAbstractSyntaxTreeNode* n) {
      return IsPlainRead(n) && IsScalar4(ReadVariableType(n)) && IsScalar4(n->DataType);
    };
    const bool isConst = R->Kind == nkCONSTANT && IsIntegerLike(R->DataType);
    bool swapped = false;
    if (T.Wide && (isPointer(L) || isPointer(R))) {
      // 64-bit pointers compare whole.
      TDataType* lt = GenerateExpression(L, *Out);
      if (!IsWidePointer(lt)) T.EmitWidenInteger(*Out, lt);
      Emit(T.Push("eax"));
      TDataType* rt = GenerateExpression(R, *Out);
      if (!IsWidePointer(rt)) T.EmitWidenInteger(*Out, rt);
      Emit(T.Pop("ecx"));
      Emit("cmp rcx,rax");
    } else if (read4(L) && isConst) {
      Emit("cmp dword ptr " + ReadOperand(L) + "," + std::to_string(R->IntValue));
    } else if (read4(L) && read4(R)) {
      Emit("mov eax,dword ptr " + ReadOperand(L));
      Emit("cmp eax,dword ptr " + ReadOperand(R));
    } else if (read4(L)) {
      Emit("mov ecx,dword ptr " + ReadOperand(L));
      Emit(T.Push("ecx"));
      GenerateExpression(R, *Out);
      Emit(T.Pop("ecx"));
      Emit("cmp ecx,eax");
    } else if (L->Kind == nkCONSTANT && IsIntegerLike(L->DataType) && read4(R)) {
      Emit("cmp dword ptr " + ReadOperand(R) + "," + std::to_string(L->IntValue));
      swapped = true;
    } else if (read4(R)) {
      GenerateExpression(L, *Out);
      Emit("cmp eax,dword ptr " + ReadOperand(R));
    } else if (isConst && R->IntValue == 0 && c->Kind == nkLT && unsig) {
      // Never true; a call in L still runs.
      if (ContainsCall(L)) GenerateExpression(L, *Out);
      Emit("jmp " + label);
      return;
    } else if (isConst && R->IntValue == 0 && (c->Kind == nkLT || c->Kind == nkEQ || c->Kind == nkNEQ)) {
      GenerateExpression(L, *Out);
      Emit("test eax,eax");
      Emit(std::string(c->Kind == nkLT ? "jns " : c->Kind == nkEQ ? "jnz " : "jz ") + label);
      return;
    } else if (isConst) {
      GenerateExpression(L, *Out);
      Emit("cmp eax," + std::to_string(R->IntValue));
    } else {
      // L is pushed because computing R overwrites eax; it comes back in ecx so the flags describe
      // L against R.
      GenerateExpression(L, *Out);
      Emit(T.Push("eax"));
      GenerateExpression(R, *Out);
      Emit(T.Pop("ecx"));
      Emit("cmp ecx,eax");
    }
    const int r = swapped ? mirrored(rel) : rel;
    Emit(std::string(unsig ? kUnsigned[r] : kSigned[r]) + label);
    return;
  }
  // fstsw and sahf move the x87 condition bits into the carry and zero flags, so float results are
  // tested with the unsigned below/above jumps.
  if (IsFloat(L->DataType) && IsFloat(R->DataType)) {
    // kA is used when st0 holds L and is compared with R. kB is its mirror for when st0 holds R
    // and the stored or deeper value is L.
    static const char* const kA[] = {"jnb ", "jna ", "jnbe ", "jnae ", "jne ", "je "};
    static const char* const kB[] = {"jna ", "jnb ", "jnae ", "jnbe ", "jne ", "je "};
    GenerateExpression(L, *Out);
    bool reversed = false;
    if (R->Kind == nkCONSTANT) {
      Emit("fcomp " + FloatConstantOperand(R));
    } else if (IsPlainFloatRead(R)) {
      Emit("fcomp " + SizeWord(ReadVariableType(R)) + " ptr " + ReadOperand(R));
    } else if (ContainsCall(R)) {
      // No x87 value may live across a call: L waits on the CPU stack.
      SpillLeft(L->DataType);
      GenerateExpression(R, *Out);
      Emit("fcomp " + SpillOperand(L->DataType));
      Emit(SpillRelease(L->DataType));
      reversed = true;
    } else {
      // L occupies one x87 slot while R is evaluated, and the depth counter tells the expression
      // code so.
      ++FPUStackDepth;
      GenerateExpression(R, *Out);
      --FPUStackDepth;
      Emit("fcompp");
      reversed = true;
    }
    Emit("fstsw ax");
    Emit("sahf");
    Emit(std::string(reversed ? kB[rel] : kA[rel]) + label);
    return;
  }
  Error(c);
}

// ---- assignments ----

void TOrvelGenerator::EmitStore(const TDataType* type, const std::string& place, PNode where) {
  switch (type->TypeKind) {
    case tyINTEGER:
      if (type->Size == 1)
        Emit("mov byte ptr " + place + ",al");
      else if (type->Size == 2)
        Emit("mov word ptr " + place + ",ax");
      else
        Emit("mov dword ptr " + place + ",eax");
      break;
    case tyBOOLEAN: Emit("mov dword ptr " + place + ",eax"); break;
    case tyPOINTER:
    case tyFUNCTION: Emit("mov " + std::string(T.PointerWord) + " ptr " + place + "," + T.Ax); break;
    case tyFLOAT: Emit("fstp " + SizeWord(type) + " ptr " + place); break;
    default: Error(where);
  }
}

void TOrvelGenerator::GenerateAssignment(PNode node) {
  // Tr wraps the lvalue in its Child1, and its own type, when present, takes precedence over the
  // lvalue's type.
  PNode Tr = node->Child1, V = node->Child2;
  if (!Tr || !V || !Tr->Child1) Error(nullptr);
  PNode target = Tr->Child1;
  TDataType* type = Tr->DataType ? Tr->DataType : target->DataType;
  if (!type) Error(Tr);
  if (target->Kind == nkVARIABLE && V->Kind == nkCONSTANT && IsIntegerLike(V->DataType)) {
    const std::string M = Operand(target->Symbol);
    if (type->TypeKind == tyBOOLEAN) {
      // Booleans are stored as all ones for true and zero for false, so bitwise not flips them
      // correctly.
      Emit("mov dword ptr " + M + (V->IntValue != 0 ? ",0xffffffff" : ",0"));
      return;
    }
    if (type->TypeKind == tyINTEGER || type->TypeKind == tyPOINTER) {
      if (type->TypeKind == tyINTEGER && type->Size == 1) {
        // Constants are masked to the store width, e.g. -1 becomes 255 for a byte and 65535 for a
        // word.
        Emit("mov byte ptr " + M + "," + std::to_string(V->IntValue & 255));
        return;
      }
      if (type->TypeKind == tyINTEGER && type->Size == 2) {
        Emit("mov word ptr " + M + "," + std::to_string(V->IntValue & 65535));
        return;
      }
      if (!IsWidePointer(type)) {
        Emit("mov dword ptr " + M + "," + std::to_string(V->IntValue));
        return;
      }
      // A qword store takes a 32-bit immediate that is sign-extended, so only signed constants in
      // the int32 range take this path; other values use the general path.
      if (V->IntValue >= INT32_MIN && V->IntValue <= INT32_MAX && V->DataType->IsSigned) {
        Emit("mov qword ptr " + M + "," + std::to_string(V->IntValue));
        return;
      }
    }
  }
  // A form like x = x op y, with the same variable as the left operand, is tried as a single
  // memory instruction. This relies on the contiguous kind ranges nkNEG..nkPOWER and nkAND..nkSHR.
  if (target->Kind == nkVARIABLE &&
      ((V->Kind >= nkNEG && V->Kind <= nkPOWER) || (V->Kind >= nkAND && V->Kind <= nkSHR)) && IsPlainRead(V->Child1) &&
      V->Child1->Child1->Symbol == target->Symbol) {
    if (GenerateInPlaceUpdate(Tr, V)) return;
  }
  TDataType* vt = GenerateExpression(V, *Out);
  if (!vt) Error(V);
  EmitConversion(vt, type, V);
  // Aggregate and untyped targets are rejected here, after the value has been computed and
  // converted.
  if (type->TypeKind == tyARRAY || type->TypeKind == tySTRUCT || type->TypeKind == tyUNTYPED) Error(Tr);
  if (target->Kind == nkVARIABLE) {
    EmitStore(type, Operand(target->Symbol), Tr);
    return;
  }
  PNode base = nullptr;
  // Constant indexes and field accesses fold into one displacement; for example a[2].f with 8-byte
  // elements and f at offset 4 gives base a and offset 20.
  const std::int32_t d = FoldConstantOffset(target, base);
  if (!base) Error(Tr);
  if (base->Kind == nkVARIABLE) {
    EmitStore(type, Operand(base->Symbol, d), Tr);
    return;
  }
  const bool isFloat = type->TypeKind == tyFLOAT;
  // A float value sits on st0, but when the address code contains a call it is moved to the CPU
  // stack and reloaded afterwards.
  if (isFloat && ContainsCall(base)) {
    // The address code calls: the value waits on the CPU stack meanwhile.
    SpillLeft(type);
    EmitLvalueAddress(base, false);
    Emit("fld " + SpillOperand(type));
    Emit(SpillRelease(type));
  } else {
    // A non-float value is in eax and must survive the address computation, so eax is preserved
    // then; floats stay on st0.
    EmitLvalueAddress(base, !isFloat);
  }
  EmitStore(type, Displaced(Reg("edi"), d), Tr);
}

// Returns false only before anything has been emitted, so the caller's general path starts from a
// clean state.
bool TOrvelGenerator::GenerateInPlaceUpdate(PNode target, PNode value) {
  const TSymbol* v = target->Child1->Symbol;
  const TDataType* vt = v->DataType;
  if (!vt) return false;
  const std::string M = Operand(v);
  // For 64-bit pointers, add and sub only accept a sign-extended 32-bit immediate, so anything
  // else falls back.
  if (IsWidePointer(vt)) {
    // A 64-bit pointer steps in place by a constant that fits an immediate.
    PNode c = value->Child2;
    if ((value->Kind != nkADD && value->Kind != nkSUB) || !c || c->Kind != nkCONSTANT || !IsIntegerLike(c->DataType) ||
        c->IntValue < INT32_MIN || c->IntValue > INT32_MAX) {
      return false;
    }
    const bool add = value->Kind == nkADD;
    if (c->IntValue == 1)
      Emit(std::string(add ? "inc" : "dec") + " qword ptr " + M);
    else
      Emit(std::string(add ? "add" : "sub") + " qword ptr " + M + "," + std::to_string(c->IntValue));
    return true;
  }
  const std::string S = SizeWord(vt);
  const bool intLike = vt->TypeKind == tyINTEGER || vt->TypeKind == tyPOINTER;
  // Rg matches the width of the memory operand, so "add word ptr M,ax" pairs operand sizes.
  const std::string Rg = vt->TypeKind == tyINTEGER && vt->Size == 1   ? "al"
                         : vt->TypeKind == tyINTEGER && vt->Size == 2 ? "ax"
                                                                      : "eax";
  PNode x = value->Child2;
  const bool xConst = x && x->Kind == nkCONSTANT && IsIntegerLike(x->DataType);
  const bool xRead = x && IsPlainRead(x) && IsIntegerLike(ReadVariableType(x)) && !IsWidePointer(ReadVariableType(x));
  auto loadX = [&](const std::string& reg) {
    const TDataType* xt = ReadVariableType(x);
    Emit(SmallLoad(xt, reg, ReadOperand(x)));
  };
  switch (value->Kind) {
    case nkNEG:
      if (vt->TypeKind != tyINTEGER) return false;
      Emit("neg " + S + " ptr " + M);
      return true;
    case nkNOT:
      // Booleans are allowed because they hold zero or all ones, which not maps onto each other.
      if (!intLike && vt->TypeKind != tyBOOLEAN) return false;
      Emit("not " + S + " ptr " + M);
      return true;
    case nkADD:
    case nkSUB: {
      if (!intLike) return false;
      const bool add = value->Kind == nkADD;
      if (xConst && x->IntValue == 1)
        Emit(std::string(add ? "inc " : "dec ") + S + " ptr " + M);
      else if (xConst)
        Emit(std::string(add ? "add " : "sub ") + S + " ptr " + M + "," + std::to_string(x->IntValue));
      else if (xRead) {
        loadX("eax");
        Emit(std::string(add ? "add " : "sub ") + S + " ptr " + M + "," + Rg);
      } else
        return false;
      return true;
    }
    case nkAND:
    case nkOR:
    case nkXOR: {
      if (!intLike) return false;
      const char* op = value->Kind == nkAND ? "and " : value->Kind == nkOR ? "or " : "xor ";
      if (xConst)
        Emit(op + S + " ptr " + M + "," + std::to_string(x->IntValue));
      else if (xRead) {
        loadX("eax");
        Emit(op + S + " ptr " + M + "," + Rg);
      } else
        return false;
      return true;
    }
    case nkSHL:
    case nkSAR:
    case nkSHR: {
      if (!intLike) return false;
      // x86 variable shifts take their count only from cl. The count is loaded at its own width,
      // and pointers count as 4 bytes.
      const char* op = value->Kind == nkSHL ? "shl " : value->Kind == nkSAR ? "sar " : "shr ";
      if (xConst)
        Emit(op + S + " ptr " + M + "," + std::to_string(x->IntValue));
      else if (xRead) {
        const TDataType* xt = ReadVariableType(x);
        const int size = xt->TypeKind == tyINTEGER ? xt->Size : 4;
        Emit(size == 1   ? "mov cl,byte ptr " + ReadOperand(x)
             : size == 2 ? "mov cx,word ptr " + ReadOperand(x)
                         : "mov ecx,dword ptr " + ReadOperand(x));
        Emit(op + S + " ptr " + M + ",cl");
      } else
        return false;
      return true;
    }
    default: return false;
  }
}

// Walks inward from the outermost access while indexes are constant or fields are named, summing
// offsets. The sum is unsigned so negatives wrap: index -1 with 4-byte elements adds 0xFFFFFFFC,
// which reads back as -4 after the cast.
std::int32_t TOrvelGenerator::FoldConstantOffset(PNode node, PNode& base) const {
  std::uint32_t offset = 0;
  while (node) {
    if (node->Kind == nkINDEX && node->Child2 && node->Child2->Kind == nkCONSTANT &&
        IsIntegerLike(node->Child2->DataType)) {
      offset += static_cast<std::uint32_t>(FE.TypeSize(node->DataType, false)) *
                static_cast<std::uint32_t>(node->Child2->IntValue);
      node = node->Child1;
    } else if (node->Kind == nkFIELD && node->Symbol) {
      offset += static_cast<std::uint32_t>(node->Symbol->Offset);
      node = node->Child1;
    } else {
      break;
    }
  }
  base = node;
  return static_cast<std::int32_t>(offset);
}

// Leaves the address in edi, or rdi in wide mode. EdiUsed tells an enclosing index computation
// that edi was overwritten.
TDataType* TOrvelGenerator::EmitLvalueAddress(PNode L, bool preserveEax) {
  EdiUsed = true;
  if (!L) Error(nullptr);
  const std::string di = Reg("edi");
  switch (L->Kind) {
    case nkVARIABLE: Emit("lea " + di + ",ptr " + Operand(L->Symbol)); break;
    case nkDEREF: {
      PNode P = L->Child1;
      if (!P) Error(L);
      // Dereferencing a variable loads the pointer straight from its slot; otherwise the pointer's
      // own address is computed first and then read through.
      if (P->Kind == nkVARIABLE) {
        Emit("mov " + di + "," + T.PointerWord + " ptr " + Operand(P->Symbol));
      } else {
        EmitLvalueAddress(P, preserveEax);
        Emit("mov " + di + "," + T.PointerWord + " ptr [" + di + "]");
      }
      break;
    }
    case nkFIELD:
    case nkINDEX: {
      if (L->Kind == nkFIELD || (L->Child2 && L->Child2->Kind == nkCONSTANT && IsIntegerLike(L->Child2->DataType))) {
        PNode base = nullptr;
        const std::int32_t d = FoldConstantOffset(L, base);
        if (!base) Error(L);
        if (base->Kind == nkVARIABLE) {
          Emit("lea " + di + ",ptr " + Operand(base->Symbol, d));
        } else {
          EmitLvalueAddress(base, preserveEax);
          if (d > 0)
            Emit("add " + di + "," + std::to_string(d));
          else if (d < 0)
            Emit("sub " + di + "," + std::to_string(-std::int64_t{d}));
        }
        break;
      }
      // For a computed index, the base address is built first. The index code goes into a separate
      // buffer with EdiUsed cleared, so edi is pushed around it only if that code touched edi.
      EmitLvalueAddress(L->Child1, preserveEax);
      if (preserveEax) Emit(T.Push("eax"));
      EdiUsed = false;
      TLines index;
      TDataType* it = GenerateExpression(L->Child2, index);
      if (EdiUsed) {
        Emit(T.Push("edi"));
        Out->insert(Out->end(), index.begin(), index.end());
        Emit(T.Pop("edi"));
      } else {
        Out->insert(Out->end(), index.begin(), index.end());
      }
      EdiUsed = true;
      if (!it || it->TypeKind != tyINTEGER) Error(L);
      // Scales 1, 2, 4 and 8 fit lea addressing; any other element size, e.g. 12, becomes "imul
      // eax,12" followed by "add edi,eax".
      const std::int32_t s = FE.TypeSize(L->DataType, false);
      const std::string ax = T.Wide ? "rax" : "eax";
      if (T.Wide) T.EmitIndexExtend(*Out);
      if (s == 1)
        Emit("lea " + di + ",[" + di + "+" + ax + "]");
      else if (s == 2 || s == 4 || s == 8)
        Emit("lea " + di + ",[" + di + "+" + ax + "*" + std::to_string(s) + "]");
      else {
        Emit(T.Wide ? "imul rax,rax," + std::to_string(s) : "imul eax," + std::to_string(s));
        Emit("add " + di + "," + ax);
      }
      // Pops match pushes in reverse order: eax was pushed before any edi save, and it is restored
      // last.
      if (preserveEax) Emit(T.Pop("eax"));
      break;
    }
    default: Error(L);
  }
  return L->DataType;
}

}  // namespace morvandelisk::orvel
