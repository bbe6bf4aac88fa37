// Expression code: constants, loads, addresses, arithmetic, comparisons,
// logic, shifts, calls, conversions, intrinsics, and the x87 discipline
// (register mode, spill mode and the retry between them).
#include <cmath>
#include <cstring>

#include "compiler/OrvelCodeGenerator.h"

namespace morvandelisk::orvel {

namespace {
bool IsIntegerLike(const TDataType* t) { return t && (t->TypeKind == tyINTEGER || t->TypeKind == tyPOINTER); }
bool IsFloat(const TDataType* t) { return t && t->TypeKind == tyFLOAT; }
bool IsUnsigned(const TDataType* t) { return t->TypeKind == tyPOINTER || !t->IsSigned; }

std::uint64_t DoubleBits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}
std::uint32_t SingleBits(double v) {
  const float f = static_cast<float>(v);
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
}  // namespace

// ---- the x87 discipline ----

TDataType* TOrvelGenerator::GenerateExpression(PNode node, TLines& output) {
  // The depth on entry is restored on every exit, normal or thrown. Register mode is kept only if
  // fewer than seven x87 values are held and the node is not a call; GenCall throws at once in
  // register mode, so a call would always fail there. UseFPUStack is not restored here, so
  // clearing it for a retry also leaves it cleared after return.
  const std::int32_t d0 = FPUStackDepth;
  const bool isCall = node && (node->Kind == nkFUNCCALL || node->Kind == nkPROCCALL);
  // Register mode keeps intermediate float values on the x87 stack. When it is off, left operands
  // are stored on the CPU stack instead, through SpillLeft.
  UseFPUStack = UseFPUStack && FPUStackDepth < 7 && !isCall;
  TLines* const savedOut = Out;
  TDataType* result = nullptr;
  try {
    for (;;) {
      const std::int32_t d = FPUStackDepth;
      const bool registerMode = UseFPUStack;
      // Each attempt writes into a fresh buffer, and only a successful attempt is appended to
      // output. A register-mode attempt that overflows therefore leaves no partial instructions
      // behind.
      TLines attempt;
      Out = &attempt;
      try {
        result = Gen(node);
        output.insert(output.end(), attempt.begin(), attempt.end());
        break;
      } catch (const EOrvelFPUStackOverflow&) {
        // The retry starts from the depth this attempt started with, in spill mode.
        FPUStackDepth = d;
        UseFPUStack = false;
        // A spill-mode attempt that still overflows sits under x87 values an
        // enclosing expression holds: that one retries instead.
        if (!registerMode) throw;
      }
    }
  } catch (...) {
    // Out and the depth are put back before rethrowing, so the enclosing GenerateExpression or Gen
    // sees the state it had before this call.
    Out = savedOut;
    FPUStackDepth = d0;
    throw;
  }
  Out = savedOut;
  FPUStackDepth = d0;
  return result;
}

// This is called before one more value is held under a right operand. Since GenHeldRight checks it
// before incrementing, the held count never goes past six during such an evaluation.
void TOrvelGenerator::CheckDepth() {
  if (FPUStackDepth >= 6) throw EOrvelFPUStackOverflow{};
}

// An operation that needs Peak x87 registers of its own on top of those the
// enclosing operations hold.
void TOrvelGenerator::NeedRegisters(int peak) {
  // Enclosing held values plus this operation's own peak must fit the eight x87 registers. For
  // example, depth 6 with peak 3 gives 9 and throws, while depth 5 with peak 3 passes.
  if (FPUStackDepth + peak > 8) throw EOrvelFPUStackOverflow{};
}

// The left value stays in st0 while the right is evaluated, so it sinks to st1. Counting it in
// FPUStackDepth makes every nested NeedRegisters and CheckDepth see it. On return st0 holds right
// and st1 holds left.
void TOrvelGenerator::GenHeldRight(PNode right) {
  CheckDepth();
  ++FPUStackDepth;
  Gen(right);
  --FPUStackDepth;
}

// Pops st0 into a newly reserved slot at the CPU stack top, which frees its x87 register. The slot
// is 8 bytes for a double and T.SpillSlot4 otherwise. SpillOperand addresses that slot and
// SpillRelease frees the same size, so each spill must be paired with both, using the same type.
void TOrvelGenerator::SpillLeft(const TDataType* type) {
  const int slot = type->Size == 8 ? 8 : T.SpillSlot4;
  Emit(std::string("sub ") + T.Sp + "," + std::to_string(slot));
  Emit("fstp " + SpillOperand(type));
}

std::string TOrvelGenerator::SpillOperand(const TDataType* type) const {
  return SizeWord(type) + " ptr [" + T.Sp + "]";
}

std::string TOrvelGenerator::SpillRelease(const TDataType* type) const {
  const int slot = type->Size == 8 ? 8 : T.SpillSlot4;
  return std::string("add ") + T.Sp + "," + std::to_string(slot);
}

// Both the variable's stored type and the node's type must be float. Only then can the variable's
// memory operand be used directly, with no conversion between them.
bool TOrvelGenerator::IsPlainFloatRead(const TAbstractSyntaxTreeNode* n) const {
  return IsPlainRead(n) && IsFloat(ReadVariableType(n)) && IsFloat(n->DataType);
}

// ---- constants and loads ----

std::string TOrvelGenerator::PoolConstant(std::uint64_t bits, int size) {
  // A 4-byte constant's key is its low 32 bits sign-extended, so equal dwords always match:
  // 0x80000000 is stored as 0xFFFFFFFF80000000. The key and the size together identify an entry,
  // so the same bits at two sizes get two entries.
  const std::uint64_t stored =
      size == 4 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(bits))) : bits;
  // A linear search reuses an existing entry. The label number is the entry's position in Pool,
  // which stays in step with the pairs appended to PoolLines.
  for (std::size_t i = 0; i < Pool.size(); ++i) {
    if (Pool[i].first == stored && Pool[i].second == size) return FE.SymbolPrefix + "CONSTANT$" + std::to_string(i);
  }
  const std::string label = FE.SymbolPrefix + "CONSTANT$" + std::to_string(Pool.size());
  Pool.emplace_back(stored, size);
  char hex[32];
  // An 8-byte entry prints all 16 hex digits. A 4-byte entry prints 8 digits taken from the low 32
  // bits of the original bits.
  if (size == 8)
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(bits));
  else
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(bits & 0xFFFFFFFFu));
  PoolLines.push_back(".align(" + std::to_string(size) + ")");
  PoolLines.push_back(label + (size == 8 ? ": dq 0x" : ": dd 0x") + hex);
  return label;
}

// The memory operand of a float constant: a float that is no single (a
// folded result) keeps its double value.
std::string TOrvelGenerator::FloatConstantOperand(const TAbstractSyntaxTreeNode* c) {
  const double v = c->FloatValue;
  // A dword is used only when the type is 4 bytes and the value survives rounding to float. NaN is
  // admitted separately, since NaN never compares equal to itself. A 0.5 in a single type becomes
  // a dword; a 0.1 held as a double does not round-trip, so it stays a qword.
  const bool single = c->DataType->Size == 4 && (static_cast<double>(static_cast<float>(v)) == v || std::isnan(v));
  if (single) return "dword ptr " + PoolConstant(SingleBits(v), 4);
  return "qword ptr " + PoolConstant(DoubleBits(v), 8);
}

void TOrvelGenerator::LoadFloatConstant(const TAbstractSyntaxTreeNode* c) {
  const double v = c->FloatValue;
  const double pi = c->DataType->Size == 4 ? static_cast<double>(static_cast<float>(M_PI)) : M_PI;
  // Only +0.0 takes fldz: -0.0 has its sign bit set and goes through the pool, so its sign is
  // kept. The value 1 takes fld1, and pi takes fldpi only for an 8-byte type.
  if (v == 0 && !std::signbit(v))
    Emit("fldz");
  else if (v == 1)
    Emit("fld1");
  else if (v == pi && c->DataType->Size == 8)
    Emit("fldpi");
  else
    Emit("fld " + FloatConstantOperand(c));
}

// Byte and word integers are sign- or zero-extended to 32 bits according to IsSigned. Every other
// type is read as a full dword.
std::string TOrvelGenerator::SmallLoad(const TDataType* t, const std::string& reg, const std::string& operand) const {
  if (t->TypeKind == tyINTEGER && t->Size == 1)
    return (t->IsSigned ? "movsx " : "movzx ") + reg + ",byte ptr " + operand;
  if (t->TypeKind == tyINTEGER && t->Size == 2)
    return (t->IsSigned ? "movsx " : "movzx ") + reg + ",word ptr " + operand;
  return "mov " + reg + ",dword ptr " + operand;
}

// Returns only the mnemonic and register part; the caller appends the memory operand. For pointers
// and function values on a wide target, the leading 'e' of the register is replaced, so eax
// becomes rax. An empty result means no load exists for the kind.
std::string TOrvelGenerator::LoadText(const TDataType* t, const std::string& reg32) const {
  switch (t->TypeKind) {
    case tyINTEGER:
      if (t->Size == 1) return (t->IsSigned ? "movsx " : "movzx ") + reg32 + ",byte ptr ";
      if (t->Size == 2) return (t->IsSigned ? "movsx " : "movzx ") + reg32 + ",word ptr ";
      return "mov " + reg32 + ",dword ptr ";
    case tyBOOLEAN: return "mov " + reg32 + ",dword ptr ";
    case tyPOINTER:
    case tyFUNCTION: return "mov " + (T.Wide ? "r" + reg32.substr(1) : reg32) + "," + T.PointerWord + " ptr ";
    case tyFLOAT: return t->Size == 8 ? "fld qword ptr " : "fld dword ptr ";
    default: return {};
  }
}

void TOrvelGenerator::EmitLoad(const TDataType* type, const std::string& operand, PNode where) {
  const std::string text = LoadText(type, "eax");
  // This rejects kinds with no load text, and integer sizes other than 1, 2 or 4, such as an
  // 8-byte integer.
  if (text.empty() || (type->TypeKind == tyINTEGER && type->Size != 1 && type->Size != 2 && type->Size != 4)) {
    Error(where);
  }
  // A float load occupies one more x87 register on top of those already held.
  if (type->TypeKind == tyFLOAT) NeedRegisters(1);
  Emit(text + operand);
}

TDataType* TOrvelGenerator::GenLoad(PNode node) {
  // Child1 is the location to read. A variable is addressed by its own operand.
  PNode L = node->Child1;
  if (!L || !L->DataType) Error(node);
  TDataType* type = L->DataType;
  if (L->Kind == nkVARIABLE) {
    EmitLoad(type, Operand(L->Symbol), node);
    return type;
  }
  PNode base = nullptr;
  // FoldConstantOffset splits the location into a base plus a constant displacement d. A variable
  // base folds d into its operand. Any other base has its address computed into the edi register
  // first, and the load then goes through edi plus d.
  const std::int32_t d = FoldConstantOffset(L, base);
  if (!base) Error(node);
  if (base->Kind == nkVARIABLE) {
    EmitLoad(type, Operand(base->Symbol, d), node);
  } else {
    EmitLvalueAddress(base, false);
    EmitLoad(type, Displaced(Reg("edi"), d), node);
  }
  return type;
}

TDataType* TOrvelGenerator::GenAddress(PNode node) {
  PNode L = node->Child1;
  if (!L) Error(node);
  // A function reference gets its address from the target. The host flag is true when the symbol
  // is in HostFunctions.
  if (L->Kind == nkFUNCREF) {
    if (!L->Symbol) Error(node);
    T.EmitFunctionAddress(*Out, FunctionLabel(L->Symbol), HostFunctions.count(L->Symbol) != 0);
    return node->DataType;
  }
  const std::string ax = T.Ax;
  // Only the address is produced, in T.Ax, so it has the same variable, displacement or
  // edi-relative forms as GenLoad. A zero displacement copies edi instead of using lea.
  if (L->Kind == nkVARIABLE) {
    Emit("lea " + ax + ",ptr " + Operand(L->Symbol));
    return node->DataType;
  }
  PNode base = nullptr;
  const std::int32_t d = FoldConstantOffset(L, base);
  if (!base) Error(node);
  if (base->Kind == nkVARIABLE) {
    Emit("lea " + ax + ",ptr " + Operand(base->Symbol, d));
  } else {
    EmitLvalueAddress(base, false);
    if (d == 0)
      Emit("mov " + ax + "," + Reg("edi"));
    else
      Emit("lea " + ax + "," + Displaced(Reg("edi"), d));
  }
  return node->DataType;
}

// ---- dispatch ----

TDataType* TOrvelGenerator::Gen(PNode node) {
  // Integer-like results are left in eax, or in rax for wide pointers, and float results in st0.
  if (!node) Error(nullptr);
  switch (node->Kind) {
    case nkCONSTANT: {
      const TDataType* t = node->DataType;
      if (!t) Error(node);
      const std::int64_t c = node->IntValue;
      const std::uint32_t low = static_cast<std::uint32_t>(c);
      switch (t->TypeKind) {
        case tyINTEGER:
          // Zero and any value whose low 32 bits are all ones, such as -1 or 0xFFFFFFFF, avoid an
          // immediate. Both produce the same eax, since only 32 bits are kept.
          if (c == 0)
            Emit("xor eax,eax");
          else if (low == 0xFFFFFFFFu) {
            Emit("xor eax,eax");
            Emit("not eax");
          } else
            Emit("mov eax," + T.IntegerImmediate(c));
          break;
        case tyBOOLEAN:
          // Only the low 32 bits of a boolean constant are used.
          if (low == 0)
            Emit("xor eax,eax");
          else if (low == 0xFFFFFFFFu) {
            Emit("xor eax,eax");
            Emit("not eax");
          } else
            Emit("mov eax," + std::to_string(static_cast<std::int32_t>(low)));
          break;
        case tyPOINTER:
          // A wide pointer constant keeps all 64 bits in rax. A narrow one keeps only its low 32
          // bits.
          if (T.Wide) {
            if (c == 0)
              Emit("xor eax,eax");
            else
              Emit("mov rax," + std::to_string(c));
          } else if (low == 0)
            Emit("xor eax,eax");
          else
            Emit("mov eax," + std::to_string(static_cast<std::int32_t>(low)));
          break;
        case tyFLOAT:
          NeedRegisters(1);
          LoadFloatConstant(node);
          break;
        default: Error(node);
      }
      return node->DataType;
    }
    case nkLOAD: return GenLoad(node);
    case nkADDRESS: return GenAddress(node);
    // A function reference has code only as the operand of nkADDRESS.
    case nkFUNCREF: Error(node);
    // A function call wraps the call node in Child1. The call's own result type is ignored in
    // favour of this node's type.
    case nkFUNCCALL: {
      if (!node->Child1) Error(node);
      GenCall(node->Child1);
      return node->DataType;
    }
    case nkPROCCALL: return GenCall(node);
    case nkCONVERT: {
      // The conversion starts from the type the child actually produced, not from the type
      // recorded on it.
      TDataType* from = Gen(node->Child1);
      if (!from || !node->DataType) Error(node);
      return EmitConversion(from, node->DataType, node);
    }
    case nkNEG: return GenNegate(node);
    case nkADD:
    case nkSUB:
    case nkMUL:
    case nkDIV:
    case nkMOD:
    case nkPOWER: {
      if (!node->Child1 || !node->Child2 || !node->Child1->DataType || !node->Child2->DataType) Error(node);
      const TDataType* lt = node->Child1->DataType;
      const TDataType* rt = node->Child2->DataType;
      // Power exists only for floats.
      if (node->Kind == nkPOWER) {
        if (!IsFloat(lt) || !IsFloat(rt)) Error(node);
        return GenFloatBinary(node);
      }
      if (IsFloat(lt) && IsFloat(rt)) return GenFloatBinary(node);
      if (IsIntegerLike(lt) && IsIntegerLike(rt)) {
        // If either operand or the result is a wide pointer, the whole operation is done in 64
        // bits.
        if (IsWidePointer(lt) || IsWidePointer(rt) || IsWidePointer(node->DataType)) return GenWideBinary(node);
        return GenIntegerBinary(node);
      }
      // The parser unifies operand types; anything else has no code.
      Error(node);
    }
    case nkLT:
    case nkGT:
    case nkLTEQ:
    case nkGTEQ:
    case nkEQ:
    case nkNEQ: return GenComparison(node);
    case nkAND:
    case nkOR:
    case nkXOR:
    case nkNOT: return GenLogical(node);
    case nkSHL:
    case nkSAR:
    case nkSHR: return GenShift(node);
    default:
      // This relies on the intrinsic kinds being consecutive from nkARCTAN to nkFLOOR.
      if (node->Kind >= nkARCTAN && node->Kind <= nkFLOOR) return GenIntrinsic(node);
      Error(node);
  }
}

// ---- integer arithmetic ----

TDataType* TOrvelGenerator::GenIntegerBinary(PNode node) {
  // The left operand ends in eax and the result replaces it. The right operand takes the cheapest
  // form its shape allows: an immediate, a memory operand of the variable, or a general evaluation
  // with the left saved on the CPU stack.
  PNode L = node->Child1, R = node->Child2;
  const bool lConst = L->Kind == nkCONSTANT, rConst = R->Kind == nkCONSTANT;
  const bool rRead = IsPlainRead(R) && IsIntegerLike(ReadVariableType(R));
  // A direct dword operand needs both the variable and the read to be 4 bytes wide. Narrower
  // variables are extended into ecx instead.
  const bool rRead4 = rRead && IsScalar4(ReadVariableType(R)) && IsScalar4(R->DataType);
  auto smallToEcx = [&] { Emit(SmallLoad(ReadVariableType(R), "ecx", ReadOperand(R))); };
  switch (node->Kind) {
    case nkADD:
      // Addition commutes, so a constant on either side becomes the immediate and the other side
      // is generated. Adding 1 uses inc.
      if (lConst || rConst) {
        const std::int64_t c = lConst ? L->IntValue : R->IntValue;
        Gen(lConst ? R : L);
        Emit(c == 1 ? std::string("inc eax") : "add eax," + std::to_string(c));
      } else if (rRead) {
        Gen(L);
        if (IsScalar4(ReadVariableType(R)))
          Emit("add eax,dword ptr " + ReadOperand(R));
        else {
          smallToEcx();
          Emit("add eax,ecx");
        }
      } else {
        Gen(L);
        // The left value is pushed because generating R overwrites eax.
        Emit(T.Push("eax"));
        Gen(R);
        Emit(T.Pop("ecx"));
        Emit("add eax,ecx");
      }
      break;
    case nkSUB:
      // Subtraction does not commute, so only a right constant becomes an immediate. A left
      // constant takes the general path.
      if (rConst) {
        Gen(L);
        Emit(R->IntValue == 1 ? std::string("dec eax") : "sub eax," + std::to_string(R->IntValue));
      } else if (rRead) {
        Gen(L);
        if (IsScalar4(ReadVariableType(R)))
          Emit("sub eax,dword ptr " + ReadOperand(R));
        else {
          smallToEcx();
          Emit("sub eax,ecx");
        }
      } else {
        Gen(L);
        Emit(T.Push("eax"));
        Gen(R);
        // The right value goes to ecx and the left is popped back into eax, which gives eax = L -
        // R.
        Emit("mov ecx,eax");
        Emit(T.Pop("eax"));
        Emit("sub eax,ecx");
      }
      break;
    case nkMUL: {
      const bool unsig = IsUnsigned(node->DataType);
      if (lConst || rConst) {
        const std::int64_t c = lConst ? L->IntValue : R->IntValue;
        Gen(lConst ? R : L);
        int k = -1;
        // A positive power of two has exactly one bit set, and k becomes its exponent. For example
        // c = 8 gives k = 3 and 'shl eax,3'. The case c = 1 emits nothing and c = 2 uses an add.
        if (c > 0 && (c & (c - 1)) == 0) {
          k = 0;
          while ((std::int64_t{1} << k) != c) ++k;
        }
        if (c == 1) {
        } else if (c == 2) {
          Emit("add eax,eax");
        } else if (k >= 2 && k <= 31) {
          Emit("shl eax," + std::to_string(k));
        } else if (k >= 32) {
          // No 32-bit product keeps any bit of such a factor.
          Emit("xor eax,eax");
        } else if (unsig) {
          // An unsigned product uses one-operand mul, which also overwrites edx.
          Emit("mov ecx," + std::to_string(c));
          Emit("mul ecx");
        } else {
          Emit("imul eax," + std::to_string(c));
        }
      } else if (rRead4) {
        Gen(L);
        // One-operand imul writes edx:eax. The low 32 bits in eax are the same for signed and
        // unsigned operands.
        Emit("imul dword ptr " + ReadOperand(R));
      } else {
        Gen(L);
        Emit(T.Push("eax"));
        Gen(R);
        Emit(T.Pop("ecx"));
        Emit(unsig ? "mul ecx" : "imul eax,ecx");
      }
      break;
    }
    case nkDIV:
    case nkMOD: {
      // Signedness follows the left operand's type. Division takes edx:eax, so edx is cleared for
      // unsigned operands and filled with eax's sign by cdq for signed ones.
      const bool unsig = IsUnsigned(L->DataType);
      const bool mod = node->Kind == nkMOD;
      // Dividing by the constant 1 leaves the left value unchanged, so no division is emitted.
      if (!mod && rConst && R->IntValue == 1) {
        Gen(L);
        break;
      }
      if (!mod && rRead4) {
        Gen(L);
        if (unsig) {
          Emit("xor edx,edx");
          Emit("mov ecx,dword ptr " + ReadOperand(R));
          Emit("div ecx");
        } else {
          Emit("cdq");
          Emit("idiv dword ptr " + ReadOperand(R));
        }
        break;
      }
      // For a remainder the divisor always passes through ecx. A division by a constant other than
      // 1 takes the general path, where Gen loads the constant.
      if (mod && rRead) {
        Gen(L);
        smallToEcx();
      } else if (mod && rConst) {
        Gen(L);
        Emit("mov ecx," + std::to_string(R->IntValue));
      } else {
        Gen(L);
        Emit(T.Push("eax"));
        Gen(R);
        Emit("mov ecx,eax");
        Emit(T.Pop("eax"));
      }
      if (unsig) {
        Emit("xor edx,edx");
        Emit("div ecx");
      } else {
        Emit("cdq");
        Emit("idiv ecx");
      }
      // The remainder is left in edx.
      if (mod) Emit("mov eax,edx");
      break;
    }
    default: Error(node);
  }
  return node->DataType;
}

// Arithmetic with a 64-bit pointer: both operands whole in rax and rcx.
TDataType* TOrvelGenerator::GenWideBinary(PNode node) {
  // Operands that are not wide pointers are widened by the target, so both are full 64-bit values
  // before any operation. This path also serves and, or, xor and wide shifts.
  PNode L = node->Child1, R = node->Child2;
  auto genWide = [&](PNode n) {
    TDataType* t = Gen(n);
    if (!IsWidePointer(t)) T.EmitWidenInteger(*Out, t);
  };
  genWide(L);
  // Only add and sub take an immediate. The constant must lie in signed 32-bit range and have a
  // pointer or signed type, because the instruction sign-extends it; for example +16 becomes 'add
  // rax,16'.
  if ((node->Kind == nkADD || node->Kind == nkSUB) && R->Kind == nkCONSTANT && R->IntValue >= INT32_MIN &&
      R->IntValue <= INT32_MAX && (R->DataType->TypeKind == tyPOINTER || R->DataType->IsSigned)) {
    Emit(std::string(node->Kind == nkADD ? "add" : "sub") + " rax," + std::to_string(R->IntValue));
    return node->DataType;
  }
  Emit("push rax");
  genWide(R);
  Emit("mov rcx,rax");
  Emit("pop rax");
  // Division signedness follows the left operand. Shifts use cl, the low byte of the right value.
  const bool unsig = IsUnsigned(L->DataType);
  switch (node->Kind) {
    case nkADD: Emit("add rax,rcx"); break;
    case nkSUB: Emit("sub rax,rcx"); break;
    case nkMUL: Emit("imul rax,rcx"); break;
    case nkDIV:
    case nkMOD:
      if (unsig) {
        Emit("xor edx,edx");
        Emit("div rcx");
      } else {
        Emit("cqo");
        Emit("idiv rcx");
      }
      if (node->Kind == nkMOD) Emit("mov rax,rdx");
      break;
    case nkAND: Emit("and rax,rcx"); break;
    case nkOR: Emit("or rax,rcx"); break;
    case nkXOR: Emit("xor rax,rcx"); break;
    case nkSHL: Emit("shl rax,cl"); break;
    case nkSAR: Emit("sar rax,cl"); break;
    case nkSHR: Emit("shr rax,cl"); break;
    default: Error(node);
  }
  return node->DataType;
}

// ---- float arithmetic ----

// R below L for %, ** and arctan2 (L already in st0).
void TOrvelGenerator::LoadBelow(PNode left, PNode right, bool constantAsMemory) {
  // On entry L is in st0; on exit st0 holds L and st1 holds R. A constant or a plain float read is
  // loaded and swapped under L. In register mode R is evaluated above the held L and then swapped.
  // In spill mode L goes to the CPU stack, R is evaluated, and L is reloaded on top, so no swap is
  // needed.
  if (constantAsMemory && right->Kind == nkCONSTANT && IsFloat(right->DataType)) {
    NeedRegisters(2);
    LoadFloatConstant(right);
    Emit("fxch st1,st0");
  } else if (IsPlainFloatRead(right)) {
    NeedRegisters(2);
    Emit("fld " + SizeWord(ReadVariableType(right)) + " ptr " + ReadOperand(right));
    Emit("fxch st1,st0");
  } else if (UseFPUStack) {
    GenHeldRight(right);
    Emit("fxch st1,st0");
  } else {
    SpillLeft(left->DataType);
    Gen(right);
    NeedRegisters(2);
    Emit("fld " + SpillOperand(left->DataType));
    Emit(SpillRelease(left->DataType));
  }
}

TDataType* TOrvelGenerator::GenFloatBinary(PNode node) {
  PNode L = node->Child1, R = node->Child2;
  Gen(L);
  const std::string P = FE.SymbolPrefix;
  switch (node->Kind) {
    case nkMOD: {
      LoadBelow(L, R, false);
      // fprem gives a partial remainder of st0 by st1 and sets C2 while the reduction is
      // incomplete. fstsw and sahf copy C2 into the parity flag, so jp repeats until done. fstp
      // st1 then drops the divisor and leaves the remainder. Incrementing the counter keeps the
      // loop label unique.
      const std::string label = P + "LABEL$" + std::to_string(LabelCounter);
      Emit(label + ":");
      Emit("fprem");
      Emit("fstsw ax");
      Emit("sahf");
      Emit("jp " + label);
      Emit("fstp st1");
      ++LabelCounter;
      return node->DataType;
    }
    case nkPOWER:
      LoadBelow(L, R, true);
      NeedRegisters(3);
      // The result is 2^(R·log2 L). fyl2x leaves p = R·log2 L. fprem by 1 gives p's fraction f,
      // f2xm1 and the add of 1 give 2^f, fscale multiplies by 2^(integer part of p), and fstp st1
      // drops p. Three values are live at the peak: p, 1 and a copy of p.
      for (const char* line : {"fyl2x", "fld1", "fld st1", "fprem", "f2xm1", "faddp st1,st0", "fscale", "fstp st1"}) {
        Emit(line);
      }
      return node->DataType;
    default: break;
  }
  // Each table is indexed by Kind - nkADD, so ADD, SUB, MUL and DIV must be consecutive kinds.
  // kPop computes st1 op st0 with L in st1. In spill mode st0 holds R and memory holds L, so the
  // reversed fsubr and fdivr still give L - R and L / R.
  static const char* const kMemory[] = {"fadd ", "fsub ", "fmul ", "fdiv "};
  static const char* const kPop[] = {"faddp st1,st0", "fsubp st1,st0", "fmulp st1,st0", "fdivp st1,st0"};
  static const char* const kSpill[] = {"fadd ", "fsubr ", "fmul ", "fdivr "};
  const int op = node->Kind - nkADD;
  if (R->Kind == nkCONSTANT && IsFloat(R->DataType)) {
    const double c = R->FloatValue;
    // Adding or subtracting 0, or multiplying or dividing by 1, leaves L in st0 unchanged, so no
    // code is emitted. For example, x*1.0 emits nothing beyond x.
    const double neutral = (node->Kind == nkADD || node->Kind == nkSUB) ? 0.0 : 1.0;
    if (c == neutral) return node->DataType;
    // A double pi factor is loaded with fldpi instead of from the pool, so one more register is
    // needed.
    if (node->Kind == nkMUL && c == M_PI && R->DataType->Size == 8) {
      NeedRegisters(2);
      Emit("fldpi");
      Emit("fmulp st1,st0");
      return node->DataType;
    }
    Emit(kMemory[op] + FloatConstantOperand(R));
  } else if (IsPlainFloatRead(R)) {
    Emit(kMemory[op] + SizeWord(ReadVariableType(R)) + " ptr " + ReadOperand(R));
  } else if (UseFPUStack) {
    GenHeldRight(R);
    Emit(kPop[op]);
  } else {
    SpillLeft(L->DataType);
    Gen(R);
    Emit(kSpill[op] + SpillOperand(L->DataType));
    Emit(SpillRelease(L->DataType));
  }
  return node->DataType;
}

TDataType* TOrvelGenerator::GenNegate(PNode node) {
  PNode L = node->Child1;
  if (!L || !L->DataType) Error(node);
  // A wide pointer is negated in all 64 bits.
  if (IsIntegerLike(L->DataType)) {
    TDataType* t = Gen(L);
    Emit(IsWidePointer(t) ? "neg rax" : "neg eax");
  } else if (IsFloat(L->DataType)) {
    // A plain float read is computed as 0 minus memory. Otherwise L is in st0: fldz pushes 0 above
    // it, and fsubrp computes st0 - st1 = 0 - L into st1, then pops.
    if (IsPlainFloatRead(L)) {
      NeedRegisters(1);
      Emit("fldz");
      Emit("fsub " + SizeWord(ReadVariableType(L)) + " ptr " + ReadOperand(L));
    } else {
      Gen(L);
      NeedRegisters(2);
      Emit("fldz");
      Emit("fsubrp st1,st0");
    }
  } else {
    Error(node);
  }
  return node->DataType;
}

// ---- comparisons, logic, shifts ----

TDataType* TOrvelGenerator::GenComparison(PNode node) {
  PNode L = node->Child1, R = node->Child2;
  if (!L || !R || !L->DataType || !R->DataType) Error(node);
  // Each table is indexed by Kind - nkLT, so the order must be LT, GT, LTEQ, GTEQ, EQ, NEQ. The
  // result turns the condition into 0 or -1: set al, then 'neg al' sets the carry when al is 1,
  // and 'sbb eax,eax' copies the carry into every bit. So true becomes -1.
  const int rel = node->Kind - nkLT;
  static const char* const kUnsigned[] = {"setb al", "seta al", "setbe al", "setae al", "sete al", "setne al"};
  static const char* const kSigned[] = {"setl al", "setg al", "setle al", "setge al", "sete al", "setne al"};
  static const char* const kB[] = {"setnbe al", "setnae al", "setnb al", "setna al", "sete al", "setne al"};
  const char* condition = nullptr;
  if (IsIntegerLike(L->DataType) && IsIntegerLike(R->DataType)) {
    if (IsWidePointer(L->DataType) || IsWidePointer(R->DataType)) {
      TDataType* lt = Gen(L);
      if (!IsWidePointer(lt)) T.EmitWidenInteger(*Out, lt);
      Emit("push rax");
      TDataType* rt = Gen(R);
      if (!IsWidePointer(rt)) T.EmitWidenInteger(*Out, rt);
      Emit("pop rcx");
      // rcx holds L and rax holds R, so the flags describe L against R. Wide comparisons always
      // use unsigned conditions.
      Emit("cmp rcx,rax");
      condition = kUnsigned[rel];
    } else {
      TDataType* tL = nullptr;
      const TDataType* tR = nullptr;
      if (R->Kind == nkCONSTANT) {
        tL = Gen(L);
        Emit("cmp eax," + std::to_string(R->IntValue));
        tR = R->DataType;
      } else if (IsPlainRead(R) && IsScalar4(ReadVariableType(R)) && IsScalar4(R->DataType)) {
        tL = Gen(L);
        Emit("cmp eax,dword ptr " + ReadOperand(R));
        tR = R->DataType;
      } else {
        tL = Gen(L);
        Emit(T.Push("eax"));
        tR = Gen(R);
        Emit(T.Pop("ecx"));
        // In every narrow path the first cmp operand is L: eax in the immediate and memory forms,
        // and ecx after the pop here.
        Emit("cmp ecx,eax");
      }
      if (!tL || !tR) Error(node);
      // The comparison is unsigned when either side is a pointer or both are unsigned. A
      // signed/unsigned mix compares as signed.
      const bool unsig = tL->TypeKind == tyPOINTER || tR->TypeKind == tyPOINTER || (IsUnsigned(tL) && IsUnsigned(tR));
      condition = unsig ? kUnsigned[rel] : kSigned[rel];
    }
  } else if (L->DataType->TypeKind == tyBOOLEAN && R->DataType->TypeKind == tyBOOLEAN) {
    Gen(L);
    Emit(T.Push("eax"));
    Gen(R);
    Emit(T.Pop("ecx"));
    // Equality does not depend on operand order. Ordered comparisons compare L in ecx against R in
    // eax, unsigned.
    Emit(node->Kind == nkEQ || node->Kind == nkNEQ ? "cmp eax,ecx" : "cmp ecx,eax");
    condition = kUnsigned[rel];
  } else if (IsFloat(L->DataType) && IsFloat(R->DataType)) {
    Gen(L);
    if (R->Kind == nkCONSTANT) {
      // fcomp compares st0 (L) with the memory operand and pops L. After fstsw and sahf, C0
      // becomes the carry and C3 the zero flag, so the unsigned conditions read L against R.
      Emit("fcomp " + FloatConstantOperand(R));
      condition = kUnsigned[rel];
    } else if (IsPlainFloatRead(R)) {
      Emit("fcomp " + SizeWord(ReadVariableType(R)) + " ptr " + ReadOperand(R));
      condition = kUnsigned[rel];
    } else if (UseFPUStack) {
      GenHeldRight(R);
      Emit("fcompp");
      // Here R is on top and L beneath, so the comparison is R against L. kB uses the opposite
      // conditions: for example L < R is read as 'R not below-or-equal L'. fcompp pops both
      // values.
      condition = kB[rel];
    } else {
      SpillLeft(L->DataType);
      Gen(R);
      Emit("fcomp " + SpillOperand(L->DataType));
      Emit(SpillRelease(L->DataType));
      // In spill mode st0 holds R and memory holds L, so the reversed table applies here too.
      condition = kB[rel];
    }
    Emit("fstsw ax");
    Emit("sahf");
  } else {
    Error(node);
  }
  Emit(condition);
  Emit("neg al");
  Emit("sbb eax,eax");
  return node->DataType;
}

TDataType* TOrvelGenerator::GenLogical(PNode node) {
  PNode L = node->Child1, R = node->Child2;
  if (!L || !L->DataType) Error(node);
  // NOT is bitwise. A boolean held as -1, as comparisons produce, turns into 0.
  if (node->Kind == nkNOT) {
    const TTypeKind k = L->DataType->TypeKind;
    if (k != tyINTEGER && k != tyPOINTER && k != tyBOOLEAN) Error(node);
    TDataType* t = Gen(L);
    Emit(IsWidePointer(t) ? "not rax" : "not eax");
    return node->DataType;
  }
  if (!R || !R->DataType) Error(node);
  static const char* const kText[] = {"and ", "or ", "xor "};
  // kText is indexed by Kind - nkAND, so AND, OR and XOR must be consecutive kinds.
  const char* op = kText[node->Kind - nkAND];
  if (IsIntegerLike(L->DataType) && IsIntegerLike(R->DataType)) {
    if (IsWidePointer(L->DataType) || IsWidePointer(R->DataType) || IsWidePointer(node->DataType)) {
      return GenWideBinary(node);
    }
    if (R->Kind == nkCONSTANT) {
      Gen(L);
      Emit(std::string(op) + "eax," + std::to_string(R->IntValue));
    } else if (IsPlainRead(R) && IsScalar4(ReadVariableType(R)) && IsScalar4(R->DataType)) {
      Gen(L);
      Emit(std::string(op) + "eax,dword ptr " + ReadOperand(R));
    } else {
      Gen(L);
      Emit(T.Push("eax"));
      Gen(R);
      Emit(T.Pop("ecx"));
      Emit(std::string(op) + "eax,ecx");
    }
    return node->DataType;
  }
  if (L->DataType->TypeKind == tyBOOLEAN && R->DataType->TypeKind == tyBOOLEAN) {
    if (node->Kind == nkXOR) {
      Gen(L);
      Emit(T.Push("eax"));
      Gen(R);
      Emit(T.Pop("ecx"));
      Emit("xor eax,ecx");
      return node->DataType;
    }
    // Boolean and/or short-circuit. When L already decides the result (zero for and, nonzero for
    // or), the jump skips R and eax keeps L as the answer; otherwise eax takes R's value. XOR
    // always needs both operands.
    Gen(L);
    const std::string label = NewLabel();
    Emit("test eax,eax");
    Emit((node->Kind == nkAND ? "jz " : "jnz ") + label);
    Gen(R);
    Emit(label + ":");
    return node->DataType;
  }
  Error(node);
}

TDataType* TOrvelGenerator::GenShift(PNode node) {
  PNode L = node->Child1, R = node->Child2;
  if (!L || !R || !IsIntegerLike(L->DataType) || !IsIntegerLike(R->DataType)) Error(node);
  // The count is evaluated after the pushed pointer and reaches the shift through cl.
  if (IsWidePointer(L->DataType) || IsWidePointer(node->DataType)) {
    // The count is an integer; the pointer shifts whole.
    Gen(L);
    Emit("push rax");
    Gen(R);
    Emit("mov ecx,eax");
    Emit("pop rax");
    Emit(node->Kind == nkSHL ? "shl rax,cl" : node->Kind == nkSAR ? "sar rax,cl" : "shr rax,cl");
    return node->DataType;
  }
  const char* op = node->Kind == nkSHL ? "shl eax," : node->Kind == nkSAR ? "sar eax," : "shr eax,";
  if (R->Kind == nkCONSTANT) {
    Gen(L);
    // Shifting left by 1 uses an add. The CPU takes 32-bit shift counts modulo 32.
    if (node->Kind == nkSHL && R->IntValue == 1)
      Emit("add eax,eax");
    else
      Emit(op + std::to_string(R->IntValue));
  } else if (IsPlainRead(R) && IsScalar4(ReadVariableType(R)) && IsScalar4(R->DataType)) {
    Gen(L);
    Emit("mov ecx,dword ptr " + ReadOperand(R));
    Emit(std::string(op) + "cl");
  } else {
    Gen(L);
    Emit(T.Push("eax"));
    Gen(R);
    Emit("mov ecx,eax");
    Emit(T.Pop("eax"));
    Emit(std::string(op) + "cl");
  }
  return node->DataType;
}

// ---- calls ----

TDataType* TOrvelGenerator::GenCall(PNode node) {
  // No x87 value may be held across a call: the callee may use all eight.
  if (UseFPUStack || FPUStackDepth > 0) throw EOrvelFPUStackOverflow{};
  // A thrown overflow reaches GenerateExpression: a register-mode attempt is retried in spill mode
  // there. With values held in spill mode, the exception rises to an enclosing level, which
  // retries its own attempt in spill mode.
  std::vector<TLines> arguments;
  TLines* const savedOut = Out;
  // Arguments follow the Child1 chain, and each is generated into its own buffer. The buffers are
  // then emitted in reverse, so the last argument is pushed first and the first argument ends on
  // top of the stack.
  for (PNode a = node->Child2; a; a = a->Child1) {
    if (a->Kind != nkARGUMENT || !a->Child2) Error(a);
    arguments.emplace_back();
    Out = &arguments.back();
    PNode v = a->Child2;
    // Scalar constants are pushed directly by the target. Aggregate, function and untyped
    // constants are generated like any other value.
    if (v->Kind == nkCONSTANT && v->DataType && v->DataType->TypeKind != tyARRAY && v->DataType->TypeKind != tySTRUCT &&
        v->DataType->TypeKind != tyFUNCTION && v->DataType->TypeKind != tyUNTYPED) {
      T.EmitPushConstant(*Out, v);
    } else {
      TDataType* t = nullptr;
      try {
        t = Gen(v);
      } catch (...) {
        // Out must point back at the caller's buffer before any exception leaves, because the
        // argument buffers die with this frame.
        Out = savedOut;
        throw;
      }
      if (!t || t->TypeKind == tyARRAY || t->TypeKind == tySTRUCT || t->TypeKind == tyUNTYPED ||
          t->TypeKind == tyFUNCTION || t->TypeKind == tyNONE) {
        Out = savedOut;
        Error(a);
      }
      T.EmitPushValue(*Out, t);
    }
  }
  Out = savedOut;
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) Out->insert(Out->end(), it->begin(), it->end());
  // An indirect call puts the callee's location in edi and calls through the pointer stored there.
  // A direct call uses the symbol's label.
  if (node->Child1) {
    EmitLvalueAddress(node->Child1, false);
    Emit("call " + std::string(T.PointerWord) + " ptr [" + Reg("edi") + "]");
  } else if (node->Symbol) {
    T.EmitCall(*Out, FunctionLabel(node->Symbol), HostFunctions.count(node->Symbol) != 0);
  } else {
    Error(node);
  }
  // The callee may change anything an address register held.
  EdiUsed = true;
  return node->DataType;
}

// ---- intrinsics ----

TDataType* TOrvelGenerator::GenIntrinsic(PNode node) {
  PNode L = node->Child1;
  // nkSIZEOF falls in the intrinsic range but has no code here.
  if (node->Kind == nkSIZEOF || !L || !L->DataType) Error(node);
  const bool isFloat = IsFloat(L->DataType);
  const bool isInt = IsIntegerLike(L->DataType);
  auto lines = [&](std::initializer_list<const char*> list) {
    for (const char* line : list) Emit(line);
  };
  switch (node->Kind) {
    case nkARCTAN2: {
      PNode R = node->Child2;
      if (!isFloat || !R || !IsFloat(R->DataType)) Error(node);
      // After LoadBelow st0 holds L and st1 holds R. fpatan takes the arctangent of st1/st0, which
      // is arctan(R/L) with its quadrant chosen by the signs, and pops.
      Gen(L);
      LoadBelow(L, R, true);
      lines({"fpatan", "fwait"});
      return node->DataType;
    }
    case nkSQR:
      if (isInt) {
        Gen(L);
        if (IsUnsigned(node->DataType))
          lines({"mov ecx,eax", "mul ecx"});
        else
          Emit("imul eax,eax");
        return node->DataType;
      }
      break;
    case nkABS:
      if (isInt) {
        // cdq fills edx with the sign, and xor plus sub negate only negative values. For example
        // -5 gives edx = -1, then xor gives 4 and sub gives 5.
        Gen(L);
        // An unsigned value is its own magnitude.
        if (!IsUnsigned(L->DataType)) lines({"cdq", "xor eax,edx", "sub eax,edx"});
        return node->DataType;
      }
      break;
    case nkTRUNC:
    case nkROUND:
    case nkCEIL:
    case nkFLOOR:
      // An integer is already whole, so rounding functions leave it unchanged.
      if (isInt) {
        Gen(L);
        return node->DataType;
      }
      break;
    default: break;
  }
  if (!isFloat) Error(node);
  Gen(L);
  const std::string sp = T.Sp;
  switch (node->Kind) {
    case nkARCTAN:
      NeedRegisters(2);
      // With 1 pushed above x, fpatan gives arctan(x/1).
      lines({"fld1", "fpatan", "fwait"});
      break;
    case nkTAN:
      NeedRegisters(2);
      // fsincos leaves cos in st0 and sin in st1. fdivp divides st1 by st0 and pops, which leaves
      // sin/cos.
      lines({"fsincos", "fdivp st1,st0"});
      break;
    case nkSIN: Emit("fsin"); break;
    case nkCOS: Emit("fcos"); break;
    case nkSQRT: Emit("fsqrt"); break;
    case nkSQR: Emit("fmul st0"); break;
    case nkEXP:
      NeedRegisters(3);
      // x is multiplied by log2(e), then the same 2^p sequence as the power operator runs on the
      // product.
      lines({"fldl2e", "fmulp st1,st0", "fld1", "fld st1", "fprem", "f2xm1", "faddp st1,st0", "fscale", "fstp st1"});
      break;
    case nkLN:
      NeedRegisters(2);
      // After fxch, st0 holds x and st1 holds ln 2. fyl2x computes ln 2 · log2 x, which is ln x.
      lines({"fldln2", "fxch st1", "fyl2x"});
      break;
    case nkFRAC:
      NeedRegisters(2);
      // With x in st0 and 1 in st1, fprem gives the remainder of x by 1, carrying x's sign. fxch
      // and fstp st0 then drop the 1.
      lines({"fld1", "fxch st1", "fprem", "fxch st1", "fstp st0"});
      break;
    case nkABS: Emit("fabs"); break;
    case nkTRUNC:
    case nkROUND:
    case nkCEIL:
    case nkFLOOR: {
      // The push reserves the result slot at [sp]. The old control word is saved at [sp-8] and the
      // changed word written at [sp-4]. The rounding-control field is bits 10-11: 0x0c00
      // truncates, clearing it rounds to nearest, 0x0800 rounds up and 0x0400 rounds down. fistp
      // stores the rounded 32-bit integer into the slot, then the old control word is restored.
      Emit(T.Push("eax"));
      Emit("fstcw word ptr [" + sp + "-8]");
      Emit("mov ax,word ptr [" + sp + "-8]");
      if (node->Kind == nkTRUNC)
        Emit("or ax,0x0c00");
      else {
        Emit("and ax,0xf3ff");
        if (node->Kind == nkCEIL) Emit("or ax,0x0800");
        if (node->Kind == nkFLOOR) Emit("or ax,0x0400");
      }
      Emit("mov word ptr [" + sp + "-4],ax");
      Emit("fldcw word ptr [" + sp + "-4]");
      Emit("fistp dword ptr [" + sp + "]");
      Emit("fldcw word ptr [" + sp + "-8]");
      Emit(T.Pop("eax"));
      break;
    }
    default: Error(node);
  }
  return node->DataType;
}

// ---- conversions ----

// st0 truncated toward zero into a 64-bit integer; the low half ends in eax.
// Keeps the slot of the value on the CPU stack (the caller pops it).
void TOrvelGenerator::EmitTruncation64() {
  // Eight bytes are reserved for a 64-bit fistp. Rounding is forced to truncate through the same
  // control-word scratch below the stack pointer, then restored.
  const std::string sp = T.Sp;
  Emit("sub " + sp + ",8");
  Emit("fstcw word ptr [" + sp + "-8]");
  Emit("mov ax,word ptr [" + sp + "-8]");
  Emit("or ax,0x0c00");
  Emit("mov word ptr [" + sp + "-4],ax");
  Emit("fldcw word ptr [" + sp + "-4]");
  Emit("fistp qword ptr [" + sp + "]");
  Emit("fldcw word ptr [" + sp + "-8]");
}

// An input value is in eax or st0 as produced by Gen. Same-kind scalars need no code, and pointer
// and function values convert freely.
TDataType* TOrvelGenerator::EmitConversion(const TDataType* from, TDataType* to, const TAbstractSyntaxTreeNode* where) {
  if (!from || !to) Error(where);
  const TTypeKind f = from->TypeKind, t = to->TypeKind;
  auto extend = [&](const TDataType* x) {
    if (x->TypeKind != tyINTEGER) return;
    if (x->Size == 1)
      Emit(x->IsSigned ? "movsx eax,al" : "movzx eax,al");
    else if (x->Size == 2)
      Emit(x->IsSigned ? "movsx eax,ax" : "movzx eax,ax");
  };
  // Any nonzero value becomes -1 and zero becomes 0.
  auto toBoolean = [&] {
    Emit("test eax,eax");
    Emit("setnz al");
    Emit("neg al");
    Emit("sbb eax,eax");
  };
  const std::string sp = T.Sp;
  auto fild32 = [&] {
    NeedRegisters(1);
    Emit(T.Push("eax"));
    Emit("fild dword ptr [" + sp + "]");
    Emit(T.Pop("eax"));
  };
  if (f == t && f != tyARRAY && f != tySTRUCT && f != tyUNTYPED && f != tyNONE) return to;
  if ((f == tyPOINTER && t == tyFUNCTION) || (f == tyFUNCTION && t == tyPOINTER)) return to;
  switch (f) {
    case tyINTEGER:
      if (t == tyBOOLEAN) {
        toBoolean();
        return to;
      }
      if (t == tyFLOAT) {
        extend(from);
        // An unsigned longword is loaded as a 64-bit integer with a zero high half. So 0xFFFFFFFF
        // becomes 4294967295.0, not -1.0. On the wide target 'mov eax,eax' zero-extends into rax.
        if (from->Size == 4 && !from->IsSigned) {
          // A longword of 2^31 or more stays positive: load it as 64 bits.
          NeedRegisters(1);
          if (T.Wide) {
            Emit("mov eax,eax");
            Emit("push rax");
            Emit("fild qword ptr [rsp]");
            Emit("pop rax");
          } else {
            Emit("push 0");
            Emit("push eax");
            Emit("fild qword ptr [esp]");
            Emit("add esp,8");
          }
        } else {
          fild32();
        }
        return to;
      }
      if (t == tyPOINTER || t == tyFUNCTION) {
        if (T.Wide) T.EmitWidenInteger(*Out, from);
        return to;
      }
      break;
    case tyBOOLEAN:
      if (t == tyINTEGER) {
        // A true held as -1 becomes 1, so converting it gives 1 or 1.0.
        Emit("and eax,1");
        return to;
      }
      if (t == tyFLOAT) {
        Emit("and eax,1");
        fild32();
        return to;
      }
      break;
    case tyFLOAT:
      if (t == tyINTEGER) {
        // The value is truncated to 64 bits and its low half popped into eax. On the narrow target
        // the high half is discarded. extend then re-extends narrow targets from the low bits:
        // 300.7 to an unsigned byte gives 300, then movzx gives 44.
        EmitTruncation64();
        Emit(T.Pop("eax"));
        if (!T.Wide) Emit("add esp,4");
        extend(to);
        return to;
      }
      if (t == tyBOOLEAN) {
        // The whole 64-bit truncated value is tested, so 0.5 truncates to 0 and gives false. On
        // the narrow target the two halves are ORed first.
        EmitTruncation64();
        if (T.Wide) {
          Emit("pop rax");
          Emit("test rax,rax");
        } else {
          Emit("pop eax");
          Emit("pop ecx");
          Emit("or eax,ecx");
        }
        Emit("setnz al");
        Emit("neg al");
        Emit("sbb eax,eax");
        return to;
      }
      break;
    case tyPOINTER:
    case tyFUNCTION:
      if (t == tyINTEGER) {
        // A narrower integer target is extended from the low bits of the pointer.
        extend(to);
        return to;
      }
      break;
    default: break;
  }
  Error(where);
}

}  // namespace morvandelisk::orvel
