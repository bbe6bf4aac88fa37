#include "assembler/AssemblerExpression.h"

#include "assembler/AssemblerKeywords.h"
#include "assembler/Backend.h"
#include "assembler/FloatConstants.h"
#include "assembler/TextHelpers.h"
#include "assembler/VorqCore.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace morvandelisk {

namespace {

// EQU chains and assignment expressions followed at most this deep.
constexpr int kMaxSymbolChain = 8;

TUserSymbol* SymbolOf(const TAssemblerExpression* node, TAssembler& assembler) {
  return assembler.Program->UserSymbols.Get(node->Index);
}

bool IsConstant(const TAssemblerExpression* node) { return node != nullptr && node->Operation == 'x'; }
bool IsRegister(const TAssemblerExpression* node) { return node != nullptr && node->Operation == 'r'; }
bool IsIntegerConstant(const TAssemblerExpression* node) {
  return IsConstant(node) && node->Value.ValueKind == kValueInteger;
}

// An MZ program's symbol as the writer resolves it: by itself the address
// from the program's start (0x100 into its first segment, as CS:IP begins);
// under SEG16 the paragraph of its segment, under OFS16 the offset in it.
// A label outside any segment lies in the program's first segment, whose
// paragraph is 0, and whose offsets count as the header's IP does: from
// the paragraph of the origin (an origin off a paragraph, 0x105, leaves
// its odd bytes out), so that the far address lands on the label.
TAssemblerValue MZSymbolValue(const TUserSymbol& symbol, const TAssemblerValue& value, TAssembler& a) {
  const int64_t start = a.Pass.StartOffset;
  const bool label = symbol.SymbolType == kSymbolLabel;
  const bool segmentSymbol = symbol.SymbolType == kSymbolSegment;
  const int64_t base = symbol.Segment != nullptr ? symbol.Segment->Start + start : 0;
  const int mode = a.Run.SegmentMode;
  if (mode == 0) {
    if (label) return TAssemblerValue::Integer(IntAdd(value.IntegerValue, IntSetInt64(start)));
    if (segmentSymbol) {
      if (symbol.Segment == nullptr) a.MakeErrorText("Invalid segment");
      return TAssemblerValue::Integer(IntSetInt64(base));
    }
    return value;
  }
  if (!label && !segmentSymbol) {
    a.MakeErrorText(kLabelOrSegmentExpected);
    return TAssemblerValue::Integer(IntZero());
  }
  if (symbol.Segment == nullptr) {
    if (segmentSymbol) {
      a.MakeErrorText("Invalid segment");
      return TAssemblerValue::Integer(IntZero());
    }
    a.MakeWarning("Label without segment");
    return mode == 1 ? TAssemblerValue::Integer(IntZero())
                     : TAssemblerValue::Integer(IntAdd(value.IntegerValue, IntSetInt64(start & ~int64_t{15})));
  }
  if (mode == 1) return TAssemblerValue::Integer(IntSetInt64(base >> 4));
  if (segmentSymbol) return TAssemblerValue::Integer(IntZero());
  return TAssemblerValue::Integer(IntSubtract(IntAdd(value.IntegerValue, IntSetInt64(start)), IntSetInt64(base)));
}

// Error 9 naming the symbol, at the name's own column when the parser kept it.
void ReportUndefinedSymbol(const TAssemblerExpression* node, const TUserSymbol* symbol, TAssembler& assembler) {
  if (assembler.Messages.HasError) return;
  const int32_t column = assembler.Place.Column;
  if (node->Column != 0) assembler.Place.Column = node->Column;
  std::string message = AssemblerErrorMessage(kErrorSymbolNotFound);
  if (symbol != nullptr) message += ": " + (symbol->WrittenName.empty() ? symbol->Name : symbol->WrittenName);
  assembler.MakeErrorText(message);
  assembler.Messages.ErrorIsUndefinedName = true;
  assembler.Place.Column = column;
}

// The first name of a tree that is still undefined, reported as error 9:
// what the write pass skips (the branch a condition does not take) is
// looked up all the same, so a misspelt name never passes unseen.
void ReportFirstUndefined(const TAssemblerExpression* node, TAssembler& assembler) {
  if (node == nullptr || assembler.Messages.HasError) return;
  if (node->Operation == 'v') {
    const TUserSymbol* symbol = SymbolOf(node, assembler);
    if (symbol == nullptr || symbol->SymbolType == kSymbolUndefined) ReportUndefinedSymbol(node, symbol, assembler);
    return;
  }
  ReportFirstUndefined(node->Left.get(), assembler);
  ReportFirstUndefined(node->Right.get(), assembler);
  ReportFirstUndefined(node->Third.get(), assembler);
}

// Whether the write pass looks up the names of the branch a condition does
// not take: not where the condition asks whether names are defined
// (__DEFINED__(x) ? x : 0 is how a source uses a name only when it is there).
bool CheckSkippedBranch(const TAssemblerExpression* condition, TAssembler& assembler) {
  if (!assembler.Run.WritePass) return false;
  TOperationSet defined;
  defined['D'] = true;
  return !ContainsOperation(condition, defined);
}

// Whether a label's value is final where it is read: in the write pass a
// label placed by it, or by the last sizing pass and still ahead; once the
// fix-ups are resolved, one the write pass placed. Sizing passes read
// whatever they have.
bool LabelIsPlaced(const TUserSymbol& symbol, const TAssembler& assembler) {
  const int32_t serial = assembler.Run.PassSerial;
  if (assembler.Run.OutputKind != 0) return symbol.Defined && symbol.PlacedInSerial == serial;
  if (!assembler.Run.WritePass) return true;
  return symbol.Defined && (symbol.PlacedInSerial == serial || symbol.PlacedInSerial == serial - 1);
}

TAssemblerValue SymbolValue(const TAssemblerExpression* node, TAssembler& assembler) {
  TUserSymbol* symbol = SymbolOf(node, assembler);
  if (symbol == nullptr || symbol->SymbolType == kSymbolUndefined) {
    // Whatever asks in the write pass stores bytes or a relocation from the
    // answer (a value of 0 drops a displacement or a whole register term):
    // a name never defined is an error there even where a sizing pass only
    // tried a form with it. What the reader evaluates at once is not read
    // again by a pass: it is checked before the passes.
    if (assembler.Run.WritePass)
      ReportUndefinedSymbol(node, symbol, assembler);
    else if (symbol != nullptr && assembler.Run.PassSerial == 0)
      NoteUnresolvedName(node->Index, node->Column, assembler);
    if (symbol == nullptr) return TAssemblerValue::Integer(IntZero());
  }
  if (symbol->SymbolType == kSymbolAssignment) {
    TAssemblerValue value;
    if (VariableValue(*symbol, assembler, value)) {
      MarkSymbolUsed(*symbol);
      return value;
    }
    // Read before any assignment of this pass: its value would be what the
    // pass before left (x = x + 1 would count the passes).
    if (assembler.Run.WritePass) ReportUndefinedSymbol(node, symbol, assembler);
    return TAssemblerValue::Integer(IntZero());
  }
  if (symbol->SymbolType == kSymbolLabel && !symbol->External && !LabelIsPlaced(*symbol, assembler)) {
    // Its statement is in a branch not taken or a block run 0 times: the
    // value would be one some earlier pass left, or none.
    if (!assembler.Messages.HasError) {
      const int32_t column = assembler.Place.Column;
      if (node->Column != 0) assembler.Place.Column = node->Column;
      assembler.MakeErrorText("Label " + (symbol->WrittenName.empty() ? symbol->Name : symbol->WrittenName) +
                              " is not assembled: its statement lies in a branch not taken or a block repeated 0 "
                              "times");
      assembler.Place.Column = column;
    }
    return TAssemblerValue::Integer(IntZero());
  }
  TAssemblerValue value = GetSymbolValue(*symbol);
  if (assembler.Run.OutputKind == kOutputMZ) return MZSymbolValue(*symbol, value, assembler);
  // An import placed on its address-table slot counts from its section as a label does.
  const bool placed = symbol->SymbolType == kSymbolLabel || symbol->SymbolType == kSymbolSegment ||
                      (symbol->SymbolType == kSymbolImport && symbol->Section != nullptr);
  if (placed && value.ValueKind == kValueInteger)
    value.IntegerValue = IntAdd(value.IntegerValue, IntSetInt64(symbol->Section == nullptr ? assembler.Pass.StartOffset
                                                                                           : symbol->Section->BaseAddress));
  return value;
}

bool ConditionTrue(const TAssemblerValue& value, TAssembler& assembler, bool silent, bool& ok) {
  ok = true;
  switch (value.ValueKind) {
    case kValueInteger: return !IntIsZero(value.IntegerValue);
    case kValueFloat:
      for (int32_t i = 0; i < value.FloatSize() && i < 64; ++i)
        if (value.FloatBytes()[i] != 0) return true;
      return false;
    case kValueString: return !value.StringValue.empty();
    default:
      ok = false;
      if (!silent) assembler.MakeError(kErrorExpressionSyntax);
      return false;
  }
}

int64_t ClampToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);  // truncates toward zero
}

TAssemblerValue ToIntegerValue(const TAssemblerValue& a, TAssembler& assembler, bool silent) {
  switch (a.ValueKind) {
    case kValueInteger: return a;
    case kValueFloat: {
      TAssemblerValue d;
      if (!ConvertFloatValue(a, 8, d)) break;
      double x;
      std::memcpy(&x, d.FloatBytes(), 8);
      return TAssemblerValue::Integer(ClampToInt64(x));
    }
    case kValueString: return TAssemblerValue::Integer(IntParse(a.StringValue));
    default: break;
  }
  if (!silent) assembler.MakeError(kErrorExpressionSyntax);
  return TAssemblerValue::Integer(IntZero());
}

TAssemblerValue ToStringValue(const TAssemblerValue& a, TAssembler& assembler, bool silent) {
  switch (a.ValueKind) {
    case kValueInteger: return TAssemblerValue::String(IntToDecimal(a.IntegerValue));
    case kValueString: return a;
    case kValueFloat:
      if (FloatFormatBySize(a.FloatSize()) == nullptr) {
        assembler.MakeError(kErrorInternal);
        return TAssemblerValue::Integer(IntZero());
      }
      return TAssemblerValue::String(FloatValueText(a));
    default:
      if (!silent) assembler.MakeError(kErrorExpressionSyntax);
      return TAssemblerValue::Integer(IntZero());
  }
}

TAssemblerValue ToFloatValue(const TAssemblerValue& a, int32_t bits, TAssembler& assembler, bool silent) {
  const TFloatFormat* format = (bits % 8 == 0) ? FloatFormatBySize(bits / 8) : nullptr;
  if (format == nullptr) {
    assembler.MakeError(kErrorInternal);
    return TAssemblerValue::Integer(IntZero());
  }
  if (a.ValueKind == kValueFloat) {
    TAssemblerValue out;
    bool outOfRange = false;
    if (ConvertFloatValue(a, format->Size, out, &outOfRange)) {
      if (outOfRange)
        assembler.MakeValueWarning(FloatRangeMessage("Float constant " + FloatValueText(a), format->Size,
                                                     FloatIsInfinite(out.FloatBytes(), *format)));
      return out;
    }
    assembler.MakeError(kErrorInternal);
    return TAssemblerValue::Integer(IntZero());
  }
  std::string text;
  if (a.ValueKind == kValueInteger)
    text = IntToDecimal(a.IntegerValue);
  else if (a.ValueKind == kValueString)
    text = a.StringValue;
  else {
    if (!silent) assembler.MakeError(kErrorExpressionSyntax);
    return TAssemblerValue::Integer(IntZero());
  }
  uint8_t bytes[64] = {};
  TFloatRange range = TFloatRange::kInRange;
  try {
    StringToFloat(text, bytes, *format, false, &range);
  } catch (const EStringToFloat& e) {
    assembler.MakeErrorText(e.what());
    return TAssemblerValue::Integer(IntZero());
  }
  if (range != TFloatRange::kInRange)
    assembler.MakeValueWarning(
        FloatRangeMessage("Float constant " + text, format->Size, range == TFloatRange::kOverflow));
  return TAssemblerValue::Float(bytes, format->Size);
}

TAssemblerValue StringFunction(const TAssemblerExpression* node, TAssembler& assembler, bool silent) {
  const TAssemblerValue left = Evaluate(node->Left.get(), assembler, silent);
  const std::string& s = left.StringValue;
  switch (node->Index) {
    case 3: {
      const int64_t start = ValueToInt64(&assembler, Evaluate(node->Right.get(), assembler, silent), !silent);
      const int64_t length = ValueToInt64(&assembler, Evaluate(node->Third.get(), assembler, silent), !silent);
      // Arguments from source text: any start or length is clamped to the string.
      int64_t p = start - 1;
      if (p < 1) p = 1;
      const auto size = static_cast<int64_t>(s.size());
      if (p > size || length <= 0) return TAssemblerValue::String(std::string());
      const int64_t n = length < size - (p - 1) ? length : size - (p - 1);
      return TAssemblerValue::String(s.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(n)));
    }
    case 4: return TAssemblerValue::Integer(static_cast<int64_t>(s.size()));
    case 5: return TAssemblerValue::String(s);
    case 6:
    case 7: {
      std::string out;
      for (char16_t unit : NabrioUTF8ToUTF16(s)) {
        const auto hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
        if (node->Index == 6)
          out += {hi, lo};
        else
          out += {lo, hi};
      }
      return TAssemblerValue::String(out);
    }
    case 8:
    case 9: {
      std::string out;
      int32_t position = 1;
      while (position <= static_cast<int32_t>(s.size())) {
        const uint32_t c = NabrioUTF8Decode(s, position);
        char b[4] = {static_cast<char>(c >> 24), static_cast<char>(c >> 16), static_cast<char>(c >> 8),
                     static_cast<char>(c)};
        if (node->Index == 8)
          out.append(b, 4);
        else
          out += {b[3], b[2], b[1], b[0]};
      }
      return TAssemblerValue::String(out);
    }
    default: return left;
  }
}

}  // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycleNodes = false;  // the sanitizer sees every node's life
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kRecycleNodes = false;
#else
constexpr bool kRecycleNodes = true;
#endif
#else
constexpr bool kRecycleNodes = true;
#endif

// A slab is one aligned heap block: a header, then nodes carved in order. A
// node finds its slab by its address. The header counts the slab's live
// nodes plus one while a thread still carves from it; whoever drops the count
// to zero frees the slab, so a tree may die on any thread.
constexpr std::size_t kSlabBytes = 65536;
constexpr std::size_t kNodeBytes = 64;
static_assert(sizeof(TAssemblerExpression) <= kNodeBytes);

struct alignas(kNodeBytes) TNodeSlab {
  std::atomic<int32_t> References{1};
};
constexpr std::size_t kNodesPerSlab = (kSlabBytes - sizeof(TNodeSlab)) / kNodeBytes;

TNodeSlab* SlabOf(void* node) {
  return reinterpret_cast<TNodeSlab*>(reinterpret_cast<std::uintptr_t>(node) & ~(kSlabBytes - 1));
}

void ReleaseSlabReference(TNodeSlab* slab) {
  if (slab->References.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    slab->~TNodeSlab();
    std::free(slab);
  }
}

TNodeSlab* NewSlab() {
  void* block = std::aligned_alloc(kSlabBytes, kSlabBytes);
  if (block == nullptr) throw std::bad_alloc();
  return new (block) TNodeSlab;
}

// A freed node waits here for reuse while it keeps its slab alive; the cap
// bounds how many slabs the waiting nodes can hold (at most 64 MB, in
// practice the few the last trees came from).
constexpr std::size_t kMaxFreeNodes = 1024;

struct TNodePool {
  void* FreeHead = nullptr;
  std::size_t FreeCount = 0;
  TNodeSlab* Slab = nullptr;  // carved from; holds the carving reference
  std::size_t Carved = 0;
  bool Closed = false;  // the thread is ending: nodes go straight back to their slabs
};
thread_local TNodePool nodePool;

struct TNodePoolRelease {
  ~TNodePoolRelease() {
    TNodePool& pool = nodePool;
    pool.Closed = true;
    while (pool.FreeHead != nullptr) {
      void* next = *static_cast<void**>(pool.FreeHead);
      ReleaseSlabReference(SlabOf(pool.FreeHead));
      pool.FreeHead = next;
    }
    pool.FreeCount = 0;
    if (pool.Slab != nullptr) ReleaseSlabReference(pool.Slab);
    pool.Slab = nullptr;
  }
};

// The pool's slabs and waiting nodes go back when the thread ends.
void ArmPoolRelease() {
  thread_local TNodePoolRelease release;
  (void)release;
}

void* CarveNode(TNodePool& pool) {
  if (pool.Closed) {
    // A node made while the thread ends gets a slab of its own, released
    // with it.
    TNodeSlab* slab = NewSlab();
    return reinterpret_cast<unsigned char*>(slab) + sizeof(TNodeSlab);
  }
  if (pool.Slab == nullptr || pool.Carved == kNodesPerSlab) {
    if (pool.Slab != nullptr) ReleaseSlabReference(pool.Slab);
    pool.Slab = NewSlab();
    pool.Carved = 0;
  }
  pool.Slab->References.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<unsigned char*>(pool.Slab) + sizeof(TNodeSlab) + kNodeBytes * pool.Carved++;
}

}  // namespace

void* TAssemblerExpression::operator new(std::size_t size) {
  if (!kRecycleNodes || size != sizeof(TAssemblerExpression)) return ::operator new(size);
  ArmPoolRelease();
  TNodePool& pool = nodePool;
  if (pool.FreeHead != nullptr) {
    void* node = pool.FreeHead;
    pool.FreeHead = *static_cast<void**>(node);
    --pool.FreeCount;
    return node;
  }
  return CarveNode(pool);
}

void TAssemblerExpression::operator delete(void* node, std::size_t size) noexcept {
  if (!kRecycleNodes || size != sizeof(TAssemblerExpression)) {
    ::operator delete(node);
    return;
  }
  TNodePool& pool = nodePool;
  if (!pool.Closed && pool.FreeCount < kMaxFreeNodes) {
    ArmPoolRelease();  // a thread that only deletes still returns what it holds
    *static_cast<void**>(node) = pool.FreeHead;
    pool.FreeHead = node;
    ++pool.FreeCount;
    return;
  }
  ReleaseSlabReference(SlabOf(node));
}

TNodeValue& TNodeValue::operator=(const TNodeValue& other) {
  if (this == &other) return *this;
  ValueKind = other.ValueKind;
  small_ = other.small_;
  wide_ = other.wide_ ? std::make_unique<TAssemblerValue>(*other.wide_) : nullptr;
  return *this;
}

TNodeValue& TNodeValue::operator=(const TAssemblerValue& value) {
  ValueKind = value.ValueKind;
  // Only an integer (or an empty value) whose words are the sign extension of
  // 64 bits comes back unchanged from the small form.
  const bool small = (value.ValueKind == kValueInteger || value.ValueKind == kValueNone) &&
                     value.StringValue.empty() && IntFitsBits(value.IntegerValue, 63);
  if (small) {
    small_ = IntToInt64(value.IntegerValue);
    wide_.reset();
  } else {
    small_ = 0;
    if (wide_)
      *wide_ = value;
    else
      wide_ = std::make_unique<TAssemblerValue>(value);
  }
  return *this;
}

TNodeValue::operator TAssemblerValue() const {
  if (wide_) return *wide_;
  TAssemblerValue value;
  value.ValueKind = ValueKind;
  value.IntegerValue = IntSetInt64(small_);
  return value;
}

TInt1024 TNodeValue::Integer() const { return wide_ ? wide_->IntegerValue : IntSetInt64(small_); }

TExpressionPtr NewExpressionNode(char operation, TExpressionPtr left, TExpressionPtr right, TExpressionPtr third) {
  auto node = std::make_unique<TAssemblerExpression>();
  node->Operation = operation;
  node->Left = std::move(left);
  node->Right = std::move(right);
  node->Third = std::move(third);
  return node;
}

TExpressionPtr NewConstantNode(const TAssemblerValue& value) {
  auto node = NewExpressionNode('x');
  node->Value = value;
  return node;
}

TExpressionPtr CopyExpression(const TAssemblerExpression* node) {
  if (node == nullptr) return nullptr;
  auto copy = std::make_unique<TAssemblerExpression>();
  copy->Operation = node->Operation;
  copy->Column = node->Column;
  copy->Value = node->Value;
  copy->Index = node->Index;
  copy->Flags = node->Flags;
  copy->Left = CopyExpression(node->Left.get());
  copy->Right = CopyExpression(node->Right.get());
  copy->Third = CopyExpression(node->Third.get());
  return copy;
}

int32_t CountNodes(const TAssemblerExpression* node) {
  if (node == nullptr) return 0;
  return 1 + CountNodes(node->Left.get()) + CountNodes(node->Right.get()) + CountNodes(node->Third.get());
}

void SubstituteParameters(TAssemblerExpression& node, const std::vector<const TAssemblerExpression*>& arguments) {
  if (node.Operation == 'P') {
    const bool valid = node.Index >= 0 && node.Index < static_cast<int32_t>(arguments.size()) &&
                       arguments[static_cast<std::size_t>(node.Index)] != nullptr;
    if (valid) {
      TExpressionPtr copy = CopyExpression(arguments[static_cast<std::size_t>(node.Index)]);
      node = std::move(*copy);
    } else {
      node = TAssemblerExpression{};
      node.Operation = 'x';
    }
    return;
  }
  for (TExpressionPtr* child : {&node.Left, &node.Right, &node.Third})
    if (*child) SubstituteParameters(**child, arguments);
}

namespace {

void ResolveSymbolsAt(TExpressionPtr& node, TAssembler& assembler, bool silent, int chain) {
  if (!node) return;
  ResolveSymbolsAt(node->Left, assembler, silent, chain);
  ResolveSymbolsAt(node->Right, assembler, silent, chain);
  ResolveSymbolsAt(node->Third, assembler, silent, chain);
  const char op = node->Operation;
  if (op == 'h' || op == 'H' || op == 'c') {
    node = NewConstantNode(Evaluate(node.get(), assembler, silent));
  } else if (op == 'v') {
    TUserSymbol* symbol = SymbolOf(node.get(), assembler);
    if (symbol == nullptr) return;
    if (symbol->SymbolType == kSymbolAssignment && symbol->Expression && chain < kMaxSymbolChain) {
      node = NewExpressionNode('(', CopyExpression(symbol->Expression.get()));
      ResolveSymbolsAt(node->Left, assembler, silent, chain + 1);
    } else if (symbol->SymbolType == kSymbolAssignment || symbol->SymbolType == kSymbolStructMember) {
      node = NewConstantNode(Evaluate(node.get(), assembler, silent));
    }
  }
}

}  // namespace

void ResolveSymbols(TExpressionPtr& node, TAssembler& assembler, bool silent) {
  ResolveSymbolsAt(node, assembler, silent, 0);
}

namespace {

TAssemblerValue EvaluateNode(const TAssemblerExpression* node, TAssembler& assembler, bool silent);

}  // namespace

TAssemblerValue Evaluate(const TAssemblerExpression* node, TAssembler& assembler, bool silent) {
  if (node == nullptr) return TAssemblerValue::Integer(IntZero());
  TAssemblerValue value = EvaluateNode(node, assembler, silent);
  // A text value is made anew (copied, joined) at each node that yields it:
  // its bytes, not the node, are the work, and a "!set" keeps them. They
  // are counted, so that a short line in a loop or many short lines cannot
  // take megabytes each for long.
  if (value.ValueKind == kValueString && !value.StringValue.empty())
    assembler.CountTextBytes(static_cast<int64_t>(value.StringValue.size()));
  return value;
}

bool EvaluateCondition(const TAssemblerExpression* node, TAssembler& assembler) {
  const TAssemblerValue value = Evaluate(node, assembler, false);
  return !assembler.Messages.HasError && ConditionHolds(value);
}

namespace {

TAssemblerValue EvaluateNode(const TAssemblerExpression* node, TAssembler& assembler, bool silent) {
  TAssembler* a = &assembler;
  const bool report = !silent;
  auto binary = [&](TAssemblerValue (*op)(TAssembler*, const TAssemblerValue&, const TAssemblerValue&, bool)) {
    const TAssemblerValue right = Evaluate(node->Right.get(), assembler, silent);
    const TAssemblerValue left = Evaluate(node->Left.get(), assembler, silent);
    return op(a, left, right, report);
  };
  auto compare = [&]() {
    const TAssemblerValue right = Evaluate(node->Right.get(), assembler, silent);
    const TAssemblerValue left = Evaluate(node->Left.get(), assembler, silent);
    return ValueCompare(a, left, right, report);
  };
  auto truth = [](bool b) { return TAssemblerValue::Integer(b ? 1 : 0); };
  auto nonZero = [&](const TAssemblerExpression* e) {
    return !IntIsZero(ValueToInteger(Evaluate(e, assembler, silent)));
  };
  switch (node->Operation) {
    case 'x': return node->Value;
    case 'k':
    case '(':
    case '$':
    case 'm':
    case 'o':
    case 'p':
    case 't': return Evaluate(node->Left.get(), assembler, silent);
    case '+': return binary(ValueAdd);
    case '-': return binary(ValueSubtract);
    case '*': return binary(ValueMultiply);
    case '/': {
      const TAssemblerValue right = Evaluate(node->Right.get(), assembler, silent);
      const TAssemblerValue left = Evaluate(node->Left.get(), assembler, silent);
      // The quotient is 0 by design; said once, where the value is final
      // (while the text is read, or in the write pass), not in every pass.
      if (left.ValueKind == kValueInteger && right.ValueKind == kValueInteger && IntIsZero(right.IntegerValue))
        assembler.MakeValueWarning("Division by zero: the quotient is 0");
      return ValueDivide(a, left, right, report);
    }
    case '&': return binary(ValueAnd);
    case '|': return binary(ValueOr);
    case '^': return binary(ValueXor);
    case 's': return binary(ValueShiftLeft);
    case 'S': return binary(ValueShiftRight);
    case '_': return ValueNegate(a, Evaluate(node->Left.get(), assembler, silent), report);
    case '~':
    case '!': return ValueNot(a, Evaluate(node->Left.get(), assembler, silent), report);
    case '=': return truth(compare() == 0);
    case '#': return truth(compare() != 0);
    case '<': return truth(compare() < 0);
    case '>': return truth(compare() > 0);
    case '{': return truth(compare() <= 0);
    case '}': return truth(compare() >= 0);
    case 'L':
    case 'l': {
      const bool left = nonZero(node->Left.get());
      if (left == (node->Operation == 'l')) {
        if (CheckSkippedBranch(node->Left.get(), assembler)) ReportFirstUndefined(node->Right.get(), assembler);
        return truth(left);
      }
      return truth(nonZero(node->Right.get()));
    }
    case '?': {
      bool ok;
      const bool c = ConditionTrue(Evaluate(node->Left.get(), assembler, silent), assembler, silent, ok);
      if (!ok) return TAssemblerValue::Integer(IntZero());
      if (CheckSkippedBranch(node->Left.get(), assembler))
        ReportFirstUndefined(c ? node->Third.get() : node->Right.get(), assembler);
      return Evaluate(c ? node->Right.get() : node->Third.get(), assembler, silent);
    }
    case 'c': return TAssemblerValue::Integer(assembler.Run.Counter);
    case 'D': {
      std::string upper = TAssemblerValue(node->Value).StringValue;
      for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      uint8_t cls = 0;
      int32_t index = 0;
      if (!assembler.Program->UserSymbolTree->Find(upper, cls, index)) return truth(false);
      const TUserSymbol* symbol = assembler.Program->UserSymbols.Get(index);
      if (symbol == nullptr || symbol->SymbolType == kSymbolUndefined) return truth(false);
      // A variable is defined once this pass has assigned it: what an
      // earlier pass assigned would turn a guard round in the next, and a
      // "!set" later in the text would count before its line.
      if (symbol->SymbolType == kSymbolAssignment && assembler.Run.PassSerial != 0)
        return truth(symbol->AssignedInPass == assembler.Run.PassSerial);
      return truth(true);
    }
    case 'h': {
      const TAssemblerSection* section = assembler.Pass.CurrentSection;
      return TAssemblerValue::Integer(assembler.Pass.Position +
                                      (section == nullptr ? assembler.Pass.StartOffset : section->BaseAddress));
    }
    case 'H': {
      const TAssemblerSection* section = assembler.Pass.CurrentSection;
      return TAssemblerValue::Integer(section != nullptr ? section->BaseAddress : assembler.Pass.StartOffset);
    }
    case 'R': return TAssemblerValue::Integer(IntZero());
    case 'i': return ToIntegerValue(Evaluate(node->Left.get(), assembler, silent), assembler, silent);
    case 'I': return TAssemblerValue::Integer(ValueToInteger(Evaluate(node->Left.get(), assembler, silent)));
    case 'T': return ToStringValue(Evaluate(node->Left.get(), assembler, silent), assembler, silent);
    case 'f': return ToFloatValue(Evaluate(node->Left.get(), assembler, silent), node->Index, assembler, silent);
    case 'F': return StringFunction(node, assembler, silent);
    case 'v': return SymbolValue(node, assembler);
    default: return TAssemblerValue::Integer(IntZero());
  }
}

}  // namespace

namespace {

// Whether the typed operation of op accepts the kinds of a and b without a
// type error; only then is a constant pair folded.
bool FoldablePair(char op, const TAssemblerValue& a, const TAssemblerValue& b) {
  const auto arithFloat = [](const TAssemblerValue& v) {
    return v.ValueKind == kValueFloat && (v.FloatSize() == 4 || v.FloatSize() == 8 || v.FloatSize() == 10);
  };
  const auto number = [&](const TAssemblerValue& v) { return v.ValueKind == kValueInteger || arithFloat(v); };
  const bool ints = a.ValueKind == kValueInteger && b.ValueKind == kValueInteger;
  switch (op) {
    case '+':
      if (number(a) && number(b)) return true;
      return (a.ValueKind == kValueString &&
              (b.ValueKind == kValueString || number(b) || b.ValueKind == kValueFloat)) ||
             (b.ValueKind == kValueString && (number(a) || a.ValueKind == kValueFloat));
    case '-':
    case '*':
    case '/': return number(a) && number(b);
    case '&':
    case '|':
    case '^':
    case 's':
    case 'S': return ints;
    default:  // comparisons
      if (number(a) && number(b)) return true;
      return a.ValueKind == kValueString && (b.ValueKind == kValueString || b.ValueKind == kValueInteger);
  }
}

bool IsCommutative(char op) { return op == '&' || op == '*' || op == '+' || op == '^' || op == '|'; }

bool IsFoldableBinary(char op) {
  switch (op) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '&':
    case '|':
    case '^':
    case 's':
    case 'S':
    case '=':
    case '#':
    case '<':
    case '>':
    case '{':
    case '}': return true;
    default: return false;
  }
}

// Identities that hold for integers only: a string or float anywhere in the
// tree keeps it as written.
bool IntegerOnly(const TAssemblerExpression* node, TAssembler& assembler) {
  return !ContainsValueKind(node, assembler, kValueString) && !ContainsValueKind(node, assembler, kValueFloat);
}

bool ReplaceByInteger(TExpressionPtr& node, int64_t value) {
  node = NewConstantNode(TAssemblerValue::Integer(value));
  return true;
}

bool SimplifyBinary(TExpressionPtr& node, TAssembler& assembler) {
  TAssemblerExpression& n = *node;
  const char op = n.Operation;
  TExpressionPtr& L = n.Left;
  TExpressionPtr& R = n.Right;
  // The scans of the whole tree for strings and floats run only when a rule
  // that needs their answer would otherwise apply.
  int noStringsState = -1, integerOnlyState = -1;
  auto noStringsOf = [&] {
    if (noStringsState < 0) noStringsState = ContainsValueKind(node.get(), assembler, kValueString) ? 0 : 1;
    return noStringsState == 1;
  };
  auto integerOnlyOf = [&] {
    if (integerOnlyState < 0) integerOnlyState = IntegerOnly(node.get(), assembler) ? 1 : 0;
    return integerOnlyState == 1;
  };
  // a. constant and register: register first.
  if (IsCommutative(op) && IsConstant(L.get()) && IsRegister(R.get()) && noStringsOf()) {
    std::swap(L, R);
    return true;
  }
  // b. product first.
  if (op == '+' && R->Operation == '*' && L->Operation != '*' && noStringsOf()) {
    std::swap(L, R);
    return true;
  }
  // c. (a + b) + c with c inside b: a + (b + c).
  if (op == '+' && L->Operation == '+' && L->Left && L->Right && ContainsTree(L->Right.get(), R.get())) {
    TExpressionPtr a = std::move(L->Left), b = std::move(L->Right), c = std::move(R);
    node = NewExpressionNode('+', std::move(a), NewExpressionNode('+', std::move(b), std::move(c)));
    return true;
  }
  // d. (a * c1) * c2: a * (c1 * c2).
  if (op == '*' && L->Operation == '*' && IsIntegerConstant(L->Right.get()) && IsIntegerConstant(R.get())) {
    const TInt1024 product = IntMultiply(L->Right->Value.Integer(), R->Value.Integer());
    TExpressionPtr a = std::move(L->Left);
    node = NewExpressionNode('*', std::move(a), NewConstantNode(TAssemblerValue::Integer(product)));
    return true;
  }
  // e. a * c + a, a * c - a.
  if ((op == '+' || op == '-') && L->Operation == '*' && IsIntegerConstant(L->Right.get()) &&
      TreesEqual(L->Left.get(), R.get()) && integerOnlyOf()) {
    const TInt1024 one = IntSetInt64(1);
    const TInt1024 c =
        op == '+' ? IntAdd(L->Right->Value.Integer(), one) : IntSubtract(L->Right->Value.Integer(), one);
    TExpressionPtr a = std::move(L->Left);
    node = NewExpressionNode('*', std::move(a), NewConstantNode(TAssemblerValue::Integer(c)));
    return true;
  }
  // f. a * c1 + a * c2, a * c1 - a * c2.
  if ((op == '+' || op == '-') && L->Operation == '*' && R->Operation == '*' && IsIntegerConstant(L->Right.get()) &&
      IsIntegerConstant(R->Right.get()) && TreesEqual(L->Left.get(), R->Left.get()) && integerOnlyOf()) {
    const TInt1024 c = op == '+' ? IntAdd(L->Right->Value.Integer(), R->Right->Value.Integer())
                                 : IntSubtract(L->Right->Value.Integer(), R->Right->Value.Integer());
    TExpressionPtr a = std::move(L->Left);
    node = NewExpressionNode('*', std::move(a), NewConstantNode(TAssemblerValue::Integer(c)));
    return true;
  }
  // g. a + a, a - a.
  // (Two constants fold by rule l instead, so 3 + 3 is 6, not 3 * 2.)
  if ((op == '+' || op == '-') && !(IsConstant(L.get()) && IsConstant(R.get())) && TreesEqual(L.get(), R.get()) &&
      integerOnlyOf()) {
    if (op == '-') return ReplaceByInteger(node, 0);
    TExpressionPtr a = std::move(L);
    node = NewExpressionNode('*', std::move(a), NewConstantNode(TAssemblerValue::Integer(2)));
    return true;
  }
  // h. & or * with 0.
  if ((op == '&' || op == '*') && (IsIntegerConstant(L.get()) && IntIsZero(L->Value.Integer())) && integerOnlyOf())
    return ReplaceByInteger(node, 0);
  if ((op == '&' || op == '*') && (IsIntegerConstant(R.get()) && IntIsZero(R->Value.Integer())) && integerOnlyOf())
    return ReplaceByInteger(node, 0);
  // i. 0 + a.
  if (op == '+' && IsIntegerConstant(L.get()) && IntIsZero(L->Value.Integer()) && integerOnlyOf()) {
    TExpressionPtr r = std::move(R);
    node = std::move(r);
    return true;
  }
  // j. a op 0, a / 1.
  if (IsIntegerConstant(R.get()) &&
      (((op == '+' || op == '-' || op == 's' || op == 'S' || op == '^' || op == '|') &&
        IntIsZero(R->Value.Integer())) ||
       (op == '/' && IntIsOne(R->Value.Integer()))) &&
      integerOnlyOf()) {
    TExpressionPtr l = std::move(L);
    node = std::move(l);
    return true;
  }
  // k. register with register.
  if (IsRegister(L.get()) && IsRegister(R.get())) {
    if ((op == '-' || op == '^') && L->Index == R->Index) return ReplaceByInteger(node, 0);
    return false;
  }
  // l. two constants: exactly the typed operation of Evaluate.
  if (IsConstant(L.get()) && IsConstant(R.get()) && FoldablePair(op, L->Value, R->Value)) {
    const TAssemblerValue value = Evaluate(node.get(), assembler, true);
    node = NewConstantNode(value);
    return true;
  }
  return false;
}

}  // namespace

bool Simplify(TExpressionPtr& node, TAssembler& assembler) {
  if (!node) return false;
  // Every rule below needs an operand: a leaf stays as it is.
  if (!node->Left && !node->Right && !node->Third) return false;
  bool changed = false;
  for (TExpressionPtr* child : {&node->Left, &node->Right, &node->Third})
    if (Simplify(*child, assembler)) changed = true;
  TAssemblerExpression& n = *node;
  const char op = n.Operation;
  // 1.
  if ((op == '!' || op == '_') && IsConstant(n.Left.get())) {
    const TAssemblerValue value =
        op == '!' ? ValueNot(&assembler, n.Left->Value, true) : ValueNegate(&assembler, n.Left->Value, true);
    node = NewConstantNode(value);
    return true;
  }
  // 2.
  if (op == '(' && n.Left) {
    TExpressionPtr inner = std::move(n.Left);
    node = std::move(inner);
    return true;
  }
  // 3.
  if (IsFoldableBinary(op) && n.Left && n.Right) return SimplifyBinary(node, assembler) || changed;
  // 4.
  if (op == '?' && n.Left && n.Right && n.Third && IsConstant(n.Left.get())) {
    bool ok;
    const bool c = ConditionTrue(n.Left->Value, assembler, false, ok);
    if (!ok) return changed;
    TExpressionPtr chosen = std::move(c ? n.Right : n.Third);
    node = std::move(chosen);
    return true;
  }
  // 5.
  if ((op == 'I' || op == 'T' || op == 'i' || op == 'f') && IsConstant(n.Left.get()) && !n.Right) {
    const TAssemblerValue value = Evaluate(node.get(), assembler, false);
    node = NewConstantNode(value);
    return true;
  }
  // 6.
  if (op == 'm' && n.Left && n.Left->Operation == 'm') {
    TExpressionPtr inner = std::move(n.Left);
    node = std::move(inner);
    return true;
  }
  if (op == 'o' && n.Left) {
    TExpressionPtr inner = std::move(n.Left);
    node = std::move(inner);
    return true;
  }
  return changed;
}

void SimplifyFully(TExpressionPtr& node, TAssembler& assembler) {
  // Every rule shrinks the tree or moves it toward a fixed shape; the cap is
  // a guard, not a limit any real expression reaches.
  for (int round = 0; round < 4 * kMaxExpressionNodes && !assembler.Messages.HasError; ++round)
    if (!Simplify(node, assembler)) break;
}

bool ContainsOperation(const TAssemblerExpression* node, const TOperationSet& operations) {
  if (node == nullptr) return false;
  return operations[static_cast<uint8_t>(node->Operation)] || ContainsOperation(node->Left.get(), operations) ||
         ContainsOperation(node->Right.get(), operations) || ContainsOperation(node->Third.get(), operations);
}

uint32_t RelocationFlags(const TAssemblerExpression* node) {
  if (node == nullptr) return 0;
  uint32_t flags = 0;
  if (node->Operation == 'k') {
    switch (node->Index) {
      case kKwSeg16: flags = 1; break;
      case kKwOfs16: flags = 2; break;
      case kKwNobase: flags = 4; break;
      case kKwGot: flags = 8; break;
      case kKwGotpc: flags = 0x10; break;
      case kKwGotoff: flags = 0x20; break;
      case kKwGottpoff: flags = 0x40; break;
      case kKwPlt: flags = 0x80; break;
      case kKwTlsie: flags = 0x100; break;
      case kKwRelocation: flags = 0x200; break;
      default: break;
    }
  }
  return flags | RelocationFlags(node->Left.get()) | RelocationFlags(node->Right.get()) |
         RelocationFlags(node->Third.get());
}

namespace {
bool IsRelocatableType(uint8_t type) { return type == kSymbolLabel || type == kSymbolImport || type == kSymbolSegment; }
}  // namespace

bool HasRelocatableSymbol(const TAssemblerExpression* node, TAssembler& assembler) {
  if (node == nullptr) return false;
  if (node->Operation == 'v' && (node->Flags & 1) == 0) {
    const TUserSymbol* symbol = SymbolOf(node, assembler);
    if (symbol != nullptr && IsRelocatableType(symbol->SymbolType)) return true;
  }
  return HasRelocatableSymbol(node->Left.get(), assembler) || HasRelocatableSymbol(node->Right.get(), assembler) ||
         HasRelocatableSymbol(node->Third.get(), assembler);
}

bool IsConstantTree(const TAssemblerExpression* node, TAssembler& assembler) {
  if (node == nullptr) return true;
  if (node->Operation == 'v') {
    const TUserSymbol* symbol = SymbolOf(node, assembler);
    if (symbol != nullptr && IsRelocatableType(symbol->SymbolType)) return false;
  }
  return IsConstantTree(node->Left.get(), assembler) && IsConstantTree(node->Right.get(), assembler) &&
         IsConstantTree(node->Third.get(), assembler);
}

TUserSymbol* FirstRelocatableSymbol(const TAssemblerExpression* node, TAssembler& assembler) {
  if (node == nullptr) return nullptr;
  if (node->Operation == 'v' && (node->Flags & 1) == 0) {
    TUserSymbol* symbol = SymbolOf(node, assembler);
    if (symbol != nullptr && (symbol->SymbolType == kSymbolLabel || symbol->SymbolType == kSymbolImport)) return symbol;
  }
  for (const TAssemblerExpression* child : {node->Left.get(), node->Right.get(), node->Third.get()})
    if (TUserSymbol* found = FirstRelocatableSymbol(child, assembler)) return found;
  return nullptr;
}

namespace {
bool ContainsValueKindAt(const TAssemblerExpression* node, TAssembler& assembler, int32_t kind, int chain) {
  if (node == nullptr) return false;
  if (node->Operation == 'x' && node->Value.ValueKind == kind) return true;
  if (node->Operation == 'v') {
    const TUserSymbol* symbol = SymbolOf(node, assembler);
    if (symbol != nullptr) {
      if (symbol->SymbolType == kSymbolAssignment && symbol->Value.ValueKind == kind) return true;
      if (symbol->SymbolType == kSymbolConstant &&
          (symbol->Value.ValueKind == kind ||
           (chain < kMaxSymbolChain && ContainsValueKindAt(symbol->Expression.get(), assembler, kind, chain + 1))))
        return true;
    }
  }
  return ContainsValueKindAt(node->Left.get(), assembler, kind, chain) ||
         ContainsValueKindAt(node->Right.get(), assembler, kind, chain) ||
         ContainsValueKindAt(node->Third.get(), assembler, kind, chain);
}
}  // namespace

bool ContainsValueKind(const TAssemblerExpression* node, TAssembler& assembler, int32_t kind) {
  return ContainsValueKindAt(node, assembler, kind, 0);
}

bool TreesEqual(const TAssemblerExpression* a, const TAssemblerExpression* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->Operation != b->Operation || a->Index != b->Index || a->Flags != b->Flags) return false;
  if (a->Value.ValueKind != b->Value.ValueKind || !ValuesEqual(a->Value, b->Value)) return false;
  return TreesEqual(a->Left.get(), b->Left.get()) && TreesEqual(a->Right.get(), b->Right.get()) &&
         TreesEqual(a->Third.get(), b->Third.get());
}

bool ContainsTree(const TAssemblerExpression* tree, const TAssemblerExpression* subtree) {
  if (tree == nullptr) return subtree == nullptr;
  return TreesEqual(tree, subtree) || ContainsTree(tree->Left.get(), subtree) ||
         ContainsTree(tree->Right.get(), subtree) || ContainsTree(tree->Third.get(), subtree);
}

void MarkSymbolsUsed(const TAssemblerExpression* node, TAssembler& assembler) {
  if (node == nullptr) return;
  if (node->Operation == 'v')
    if (TUserSymbol* symbol = SymbolOf(node, assembler)) MarkSymbolUsed(*symbol);
  MarkSymbolsUsed(node->Left.get(), assembler);
  MarkSymbolsUsed(node->Right.get(), assembler);
  MarkSymbolsUsed(node->Third.get(), assembler);
}

void MarkNoRelocation(TAssemblerExpression* node) {
  if (node == nullptr) return;
  if (node->Operation == 'v') node->Flags |= 1;
  MarkNoRelocation(node->Left.get());
  MarkNoRelocation(node->Right.get());
  MarkNoRelocation(node->Third.get());
}

bool VariableValue(const TUserSymbol& symbol, const TAssembler& assembler, TAssemblerValue& value) {
  if (assembler.Run.PassSerial == 0 || symbol.AssignedInPass == assembler.Run.PassSerial) {
    value = symbol.Value;
    return true;
  }
  return false;
}

void NoteUnresolvedName(int32_t symbolIndex, int32_t column, TAssembler& assembler) {
  TUserSymbol* symbol = assembler.Program->UserSymbols.Get(symbolIndex);
  if (symbol == nullptr || symbol->SymbolType != kSymbolUndefined || symbol->UseNoted) return;
  symbol->UseNoted = true;  // its first place is the one to name
  assembler.Program->UnresolvedNameUses.push_back(
      {symbolIndex, assembler.Place.Line, column != 0 ? column : assembler.Place.Column, assembler.Place.FileIndex,
       assembler.Run.CurrentSerial});
}

namespace {
void CollectUndefinedNamesAt(const TAssemblerExpression* node, TAssembler& assembler, std::vector<TNameRef>& names) {
  if (node == nullptr) return;
  if (node->Operation == 'v') {
    const TUserSymbol* symbol = SymbolOf(node, assembler);
    if (symbol != nullptr && symbol->SymbolType == kSymbolUndefined) names.push_back({node->Index, node->Column});
    return;
  }
  CollectUndefinedNamesAt(node->Left.get(), assembler, names);
  CollectUndefinedNamesAt(node->Right.get(), assembler, names);
  CollectUndefinedNamesAt(node->Third.get(), assembler, names);
}

bool HoldsSymbol(const TAssemblerExpression* node, int32_t symbol) {
  if (node == nullptr) return false;
  if (node->Operation == 'v') return node->Index == symbol;
  return HoldsSymbol(node->Left.get(), symbol) || HoldsSymbol(node->Right.get(), symbol) ||
         HoldsSymbol(node->Third.get(), symbol);
}
}  // namespace

void CollectUndefinedNames(const TAssemblerExpression* node, TAssembler& assembler, std::vector<TNameRef>& names) {
  names.clear();
  CollectUndefinedNamesAt(node, assembler, names);
}

void NoteDroppedNames(const std::vector<TNameRef>& before, std::initializer_list<const TAssemblerExpression*> after,
                      TAssembler& assembler) {
  for (const TNameRef& name : before) {
    bool held = false;
    for (const TAssemblerExpression* tree : after) held = held || HoldsSymbol(tree, name.Symbol);
    if (!held) NoteUnresolvedName(name.Symbol, name.Column, assembler);
  }
}

void SimplifyKeepingNames(TExpressionPtr& node, TAssembler& assembler) {
  std::vector<TNameRef> names;
  CollectUndefinedNames(node.get(), assembler, names);
  SimplifyFully(node, assembler);
  if (!names.empty()) NoteDroppedNames(names, {node.get()}, assembler);
}

void EvaluateSymbolExpression(TUserSymbol& symbol, TAssembler& assembler) {
  const uint8_t type = symbol.SymbolType;
  if ((type == kSymbolAssignment || type == kSymbolConstant || type == kSymbolStructMember) && symbol.Expression)
    symbol.Value = Evaluate(symbol.Expression.get(), assembler, false);
}

}  // namespace morvandelisk
