// The Orvel code generator (internal): statements, expressions, calls and
// x87 code of one compilation, in either target form. One set of emitting
// rules; the forms differ only through TCodeTarget (OrvelTarget32.cpp,
// OrvelTarget64.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "compiler/OrvelFrontEnd.h"

namespace morvandelisk::orvel {

using TLines = std::vector<std::string>;

// What differs between the two forms. Register names are those of addresses
// and pointer values; 32-bit integer arithmetic is written the same in both.
struct TCodeTarget {
  TTargetForm Form;
  bool Wide;       // 64-bit addresses and pointers
  const char* Ax;  // pointer values: eax / rax
  const char* Cx;
  const char* Di;  // addresses
  const char* Sp;
  const char* Bp;
  const char* PointerWord;        // "dword" / "qword"
  int SpillSlot4;                 // CPU-stack bytes of a spilled float
  std::vector<std::string> Head;  // the lines before the code section

  // "push eax" / "push rax" for a register named by its 32-bit name.
  virtual std::string Push(const std::string& reg32) const = 0;
  virtual std::string Pop(const std::string& reg32) const = 0;
  // Immediate text of an integer constant loaded into eax.
  virtual std::string IntegerImmediate(std::int64_t value) const = 0;
  // A call of a function by label; Host: a function the engine supplies.
  virtual void EmitCall(TLines& out, const std::string& label, bool host) const = 0;
  // A function's address into the pointer register.
  virtual void EmitFunctionAddress(TLines& out, const std::string& label, bool host) const = 0;
  // An argument value in eax / rax / st0 of type T onto the CPU stack.
  virtual void EmitPushValue(TLines& out, const TDataType* type) const = 0;
  // A constant argument (its node) onto the CPU stack.
  virtual void EmitPushConstant(TLines& out, const TAbstractSyntaxTreeNode* constant) const = 0;
  // The pointer register extended from a 32-bit integer of type From.
  virtual void EmitWidenInteger(TLines& out, const TDataType* from) const = 0;
  // A 32-bit index in eax ready to join an address.
  virtual void EmitIndexExtend(TLines& out) const = 0;
  // Result load of a double result at operand M.
  virtual void EmitDoubleResult(TLines& out, std::int32_t distance) const = 0;
  // The prologue's room for Size bytes of locals below the frame pointer;
  // Label is free for the prologue's own use.
  virtual void EmitReserveFrame(TLines& out, std::int32_t size, const std::string& label) const = 0;
  virtual ~TCodeTarget() = default;
};

const TCodeTarget& CodeTargetFor(TTargetForm form);

// Raised by the register-mode checks; never leaves GenerateExpression of a
// statement (Part of the x87 discipline: retry in spill mode).
struct EOrvelFPUStackOverflow {};

class TOrvelGenerator {
 public:
  TOrvelGenerator(TOrvelFrontEnd& frontEnd, const TCodeTarget& target, TLines& code);

  // Writes one item as the declaration driver met it.
  void GenerateAsmLine(const TOrvelItem& item);
  void GenerateFunction(TOrvelFunction& function);
  // Lines of the constant pool, in order of first use.
  TLines PoolLines;
  // The inline assembler lines written into the code lines: the index of
  // each in them and the source line it came from.
  struct TAsmOrigin {
    std::size_t CodeIndex;
    std::int32_t Line;
    bool SharedCode;
  };
  std::vector<TAsmOrigin> AsmOrigins;
  // Text of one inline assembler line with the program's names replaced.
  std::string TranslateAsmLine(TLevel* scope, const std::string& line, const std::string& prefix) const;
  std::string PublicName(const std::string& name) const;  // object-file form, NameMap applied

  // ---- expression level, public for the tests ----
  TDataType* GenerateExpression(PNode node, TLines& out);
  bool UseFPUStack = true;
  std::int32_t FPUStackDepth = 0;

 private:
  TOrvelFrontEnd& FE;
  const TCodeTarget& T;
  TLines& Code;
  std::int32_t LabelCounter = 0;
  std::string BreakLabel, ContinueLabel;
  PNode ContinueAt = nullptr;  // statement in front of which ContinueLabel stands
  bool EdiUsed = false;
  std::string FunctionName;
  TLevel* CurrentScope = nullptr;
  std::unordered_set<const TSymbol*> HostFunctions;
  std::vector<std::pair<std::uint64_t, int>> Pool;
  TLines* Out = nullptr;

  std::string NewLabel();
  [[noreturn]] void Error(const TAbstractSyntaxTreeNode* node, const char* message = "Syntax error") const;
  void Emit(std::string line) { Out->push_back(std::move(line)); }
  std::string PoolConstant(std::uint64_t bits, int size);
  std::string FunctionLabel(const TSymbol* symbol) const;
  std::string SourceLineText(std::int32_t offset) const;
  bool IsWidePointer(const TDataType* type) const;
  std::string SizeWord(const TDataType* type) const;
  std::string Operand(const TSymbol* symbol, std::int32_t offset = 0) const {
    return FE.VariableOperand(symbol, offset);
  }
  std::string Reg(const char* reg32) const;  // edi -> rdi in the 64-bit form
  std::string Displaced(const std::string& base, std::int64_t d) const;

  // statements
  void GenerateStatements(PNode first);
  void GenerateIf(PNode node);
  void GenerateWhile(PNode node);
  void GenerateRepeat(PNode node);
  void GenerateConditionalJump(PNode condition, const std::string& label);
  void GenerateAssignment(PNode node);
  bool GenerateInPlaceUpdate(PNode target, PNode value);
  void EmitStore(const TDataType* type, const std::string& place, PNode where);
  TDataType* EmitLvalueAddress(PNode lvalue, bool preserveEax);
  std::int32_t FoldConstantOffset(PNode lvalue, PNode& base) const;
  bool HasOwnContinue(const TAbstractSyntaxTreeNode* list) const;
  bool ContainsCall(const TAbstractSyntaxTreeNode* node) const;

  // expressions
  TDataType* Gen(PNode node);
  void LoadFloatConstant(const TAbstractSyntaxTreeNode* constant);
  std::string FloatConstantOperand(const TAbstractSyntaxTreeNode* constant);
  void EmitLoad(const TDataType* type, const std::string& operand, PNode where);
  std::string LoadText(const TDataType* type, const std::string& reg32) const;
  TDataType* GenLoad(PNode node);
  TDataType* GenAddress(PNode node);
  TDataType* GenIntegerBinary(PNode node);
  TDataType* GenWideBinary(PNode node);
  TDataType* GenFloatBinary(PNode node);
  TDataType* GenComparison(PNode node);
  TDataType* GenLogical(PNode node);
  TDataType* GenShift(PNode node);
  TDataType* GenNegate(PNode node);
  TDataType* GenCall(PNode node);
  TDataType* GenIntrinsic(PNode node);
  TDataType* EmitConversion(const TDataType* from, TDataType* to, const TAbstractSyntaxTreeNode* where);
  void EmitTruncation64();
  void SpillLeft(const TDataType* type);
  std::string SpillOperand(const TDataType* type) const;
  std::string SpillRelease(const TDataType* type) const;
  void CheckDepth();
  void NeedRegisters(int peak);
  void GenHeldRight(PNode right);  // register mode: depth check, Gen at depth + 1
  void LoadBelow(PNode left, PNode right, bool constantAsMemory);
  bool IsPlainRead(const TAbstractSyntaxTreeNode* node) const;
  bool IsPlainFloatRead(const TAbstractSyntaxTreeNode* node) const;
  bool IsScalar4(const TDataType* type) const;
  std::string ReadOperand(const TAbstractSyntaxTreeNode* node) const;
  const TDataType* ReadVariableType(const TAbstractSyntaxTreeNode* node) const;
  std::string SmallLoad(const TDataType* type, const std::string& reg, const std::string& operand) const;
};

}  // namespace morvandelisk::orvel
