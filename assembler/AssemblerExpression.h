// One node of an assembler expression tree. The parser builds the trees, the
// evaluator folds them; this is the record every stage shares. A node owns
// its operands. The parser caps the size of a tree (kMaxExpressionNodes), so
// the recursive walks below stay shallow.
#pragma once

#include "assembler/AssemblerValue.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace morvandelisk {

struct TUserSymbol;
struct TAssemblerSection;

// A node's constant at the width it needs. Nearly every constant of a
// source is an integer that fits 64 bits and lives in the node itself; a
// wider integer, a float or a string takes a full value beside the node, so
// a node costs one cache line instead of a 1024-bit value each.
class TNodeValue {
 public:
  int32_t ValueKind = kValueNone;

  TNodeValue() = default;
  TNodeValue(const TNodeValue& other) { *this = other; }
  TNodeValue(TNodeValue&&) noexcept = default;
  TNodeValue& operator=(const TNodeValue& other);
  TNodeValue& operator=(TNodeValue&&) noexcept = default;
  TNodeValue& operator=(const TAssemblerValue& value);
  ~TNodeValue() = default;

  // The full value, exactly what was stored.
  operator TAssemblerValue() const;
  // The integer of an integer value (the stored words of any other kind).
  TInt1024 Integer() const;
  // An integer value that fits 64 bits, without widening it.
  bool SmallInteger(int64_t& value) const {
    if (ValueKind != kValueInteger || wide_) return false;
    value = small_;
    return true;
  }

 private:
  int64_t small_ = 0;
  std::unique_ptr<TAssemblerValue> wide_;
};

struct TAssemblerExpression {
  char Operation = 0;  // "x" constant, "v" symbol, "r" register, "+", ...
  uint16_t Column = 0;  // "v": where the name stands on its line (0: unknown), for the messages that name it
  int32_t Index = 0;   // symbol, parameter, keyword or register index, bit count
  int32_t Flags = 0;   // bit 0 on "v": no relocation wanted
  TNodeValue Value;    // the constant of an "x" node
  std::unique_ptr<TAssemblerExpression> Left, Right, Third;

  // Parsing and simplifying make and drop nodes by the hundred thousand: they
  // are carved from slabs and recycled through a free list of the thread
  // instead of one heap block each.
  static void* operator new(std::size_t size);
  static void operator delete(void* node, std::size_t size) noexcept;
};
static_assert(sizeof(TAssemblerExpression) <= 64, "an expression node stays within one cache line");

using TExpressionPtr = std::unique_ptr<TAssemblerExpression>;

// The largest tree one expression may grow to (also through EQU copies).
constexpr int32_t kMaxExpressionNodes = 2000;

TExpressionPtr NewExpressionNode(char operation, TExpressionPtr left = nullptr, TExpressionPtr right = nullptr,
                                 TExpressionPtr third = nullptr);
TExpressionPtr NewConstantNode(const TAssemblerValue& value);
// A deep copy (nullptr for nullptr).
TExpressionPtr CopyExpression(const TAssemblerExpression* node);
int32_t CountNodes(const TAssemblerExpression* node);
// Every "P" node takes a copy of its argument; one without becomes an empty
// constant.
void SubstituteParameters(TAssemblerExpression& node, const std::vector<const TAssemblerExpression*>& arguments);
// "h", "H", "c" and assignment symbols become constants (the encoder's view).
void ResolveSymbols(TExpressionPtr& node, TAssembler& assembler, bool silent);

// The value of a tree; nullptr is the integer 0. With silent set, type
// errors are not reported.
TAssemblerValue Evaluate(const TAssemblerExpression* node, TAssembler& assembler, bool silent);
// A condition of .if, .while, !if or !while, read the one way for all four:
// true when its value is not zero; a type error is an error as in any
// other expression (false then, with the error set).
bool EvaluateCondition(const TAssemblerExpression* node, TAssembler& assembler);
// One round of rewriting; true when anything changed. Every fold gives what
// Evaluate gives for the same tree.
bool Simplify(TExpressionPtr& node, TAssembler& assembler);
// Simplify until nothing changes or an error is set.
void SimplifyFully(TExpressionPtr& node, TAssembler& assembler);

using TOperationSet = std::bitset<256>;
bool ContainsOperation(const TAssemblerExpression* node, const TOperationSet& operations);
uint32_t RelocationFlags(const TAssemblerExpression* node);
// SEG16 and OFS16 (MZ) of anything that is not a label or a segment.
inline constexpr char kLabelOrSegmentExpected[] = "Label or segment expected";
bool HasRelocatableSymbol(const TAssemblerExpression* node, TAssembler& assembler);
bool IsConstantTree(const TAssemblerExpression* node, TAssembler& assembler);
// Whether the value has an address that does not cancel out (a label, "$",
// an external or an import left unpaired), which only a relocation carries
// in an object or image.
bool HoldsAddress(const TAssemblerExpression* expression, TAssembler& assembler);
// Whether the value is a place of the section: its labels (and "$") leave
// exactly one of that section unpaired, nothing else. A difference of
// labels is a number wherever the section lands.
bool IsPlaceIn(const TAssemblerExpression* expression, TAssembler& assembler, const TAssemblerSection* section);
TUserSymbol* FirstRelocatableSymbol(const TAssemblerExpression* node, TAssembler& assembler);
bool ContainsValueKind(const TAssemblerExpression* node, TAssembler& assembler, int32_t kind);
bool TreesEqual(const TAssemblerExpression* a, const TAssemblerExpression* b);
bool ContainsTree(const TAssemblerExpression* tree, const TAssemblerExpression* subtree);
void MarkSymbolsUsed(const TAssemblerExpression* node, TAssembler& assembler);
void MarkNoRelocation(TAssemblerExpression* node);
// A symbol's stored expression (types 2, 11, 12) evaluated into its Value.
void EvaluateSymbolExpression(TUserSymbol& symbol, TAssembler& assembler);

// The value a variable (type 2) holds at this point: while the text is read
// its last value; in a pass the value an assignment of this pass gave it
// ("!set" included, at its line). False before the first one.
bool VariableValue(const TUserSymbol& symbol, const TAssembler& assembler, TAssemblerValue& value);

// Names that are not defined yet, noted where they are read once and never
// by a pass; the passes refuse to start while one is still undefined.
struct TNameRef {
  int32_t Symbol = -1;
  uint16_t Column = 0;
};
void NoteUnresolvedName(int32_t symbol, int32_t column, TAssembler& assembler);
// The undefined names of a tree (replacing what names held).
void CollectUndefinedNames(const TAssemblerExpression* node, TAssembler& assembler, std::vector<TNameRef>& names);
// Of names collected before trees were folded, those the folded trees no
// longer hold are noted: 0*x has no x left to look up.
void NoteDroppedNames(const std::vector<TNameRef>& before, std::initializer_list<const TAssemblerExpression*> after,
                      TAssembler& assembler);
// SimplifyFully, noting the undefined names it folds away.
void SimplifyKeepingNames(TExpressionPtr& node, TAssembler& assembler);

}  // namespace morvandelisk
