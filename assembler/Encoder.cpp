// The instruction encoder: template search, then one walk of the template's
// byte-code that either sizes (counting bytes, collecting REX bits) or emits
// (the same walk writing bytes and fix-ups). Both runs go through TCodeWalk,
// so the byte rules exist once.
#include "assembler/Backend.h"
#include "assembler/InstructionTables.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace morvandelisk {

namespace {

using namespace operand_class;

constexpr uint32_t kRexB = 1, kRexX = 2, kRexR = 4, kRexW = 8, kRexNeeded = 0x40, kRexHigh = 0x80, kRexLockR = 0x20,
                   kRexVex = 0x100, kRexNoHigh = 0x200, kRexEvex = 0x400, kRexRR = 0x800, kRexXX = 0x1000;

// The CPU level of .cpu(8086), the lowest there is, and of .cpu(x64).
constexpr int32_t kCPULevel8086 = template_flag::kCPULevelFirst;
constexpr int32_t kCPULevelX64 = 106;

bool IsRegisterOperand(const TOperandRecord& op) {
  return (op.Classes & kRegister) != 0 && (op.Classes & kMemory) == 0;
}
const TRegisterTemplate& RegisterOf(const TOperandRecord& op) { return TRegisterTemplates[op.BaseRegister]; }
int RegisterNumber(const TOperandRecord& op) { return RegisterOf(op).Number; }

bool ConstantValue(TAssembler& a, const TAssemblerExpression* e, int64_t& value) {
  if (e == nullptr) {
    value = 0;
    return true;
  }
  if (e->Operation == 'x') {
    // A number as written: no tree to search, no value to copy.
    return e->Value.SmallInteger(value);
  }
  if (!IsConstantTree(e, a)) return false;
  TOperationSet here;
  here['h'] = here['H'] = true;
  if (ContainsOperation(e, here)) return false;
  const TAssemblerValue v = Evaluate(e, a, true);
  if (v.ValueKind != kValueInteger || !IntFitsBits(v.IntegerValue, 63)) return false;
  value = IntToInt64(v.IntegerValue);
  return true;
}

int SizeBytes(uint64_t sizeBits) {
  switch (sizeBits & kSizeField & (uint64_t{0xFF} << 32)) {
    case kSize8: return 1;
    case kSize16: return 2;
    case kSize32: return 4;
    case kSize64: return 8;
    case kSize80: return 10;
    case kSize128: return 16;
    case kSize256: return 32;
    case kSize512: return 64;
    default: return 0;
  }
}

// The effective address of one r/m operand.
struct TEffectiveAddress {
  bool Valid = true;
  uint8_t ModRM = 0;
  bool HasSIB = false;
  uint8_t SIB = 0;
  int DisplacementBytes = 0;
  bool Relative = false;   // RIP-relative through a label
  bool Folded = false;     // a constant written outside the signed dword range, stored as Displacement
  int64_t Displacement = 0;
  int64_t Written = 0;     // a folded displacement as written
  int32_t Scale = 0;       // EVEX: the compressed displacement's N; 0 otherwise
  int64_t Compressed = 0;  // the stored quotient when Scale > 1
  uint32_t Rex = 0;
};

struct TMatch {
  int Result = -10;
};

class TEncoder {
 public:
  TEncoder(TAssembler& a, TCodeItem& item) : a_(a), item_(item), prefixes_(item.Prefixes) {}

  void Handle();

 private:
  // Matching.
  int MatchTemplate(const TInstructionTemplate& t, const std::array<uint64_t, 5>& sizes);
  bool ShortJumpFits(const TInstructionTemplate& t);
  int Search(const TInstructionTemplate*& chosen);
  int SearchRows(const TInstructionTemplate*& chosen, std::array<uint64_t, 5>& sizes);
  bool DetermineAddressSize();

  // The walk.
  int64_t Walk(const TInstructionTemplate& t, bool emit, int64_t prefixBytes, int64_t totalSize);
  TEffectiveAddress EffectiveAddress(const TOperandRecord& op, int regField, int vsib);
  void WarnSignExtendedDisplacement(const TEffectiveAddress& ea, bool absolute);
  int ExtendedRegister() const;
  std::string Only64BitMessage(int reg) const;
  void Byte(uint8_t b);
  void Immediate(const TOperandRecord& op, int bits, int sign, bool relative, int rangeMode, int64_t min, int64_t max,
                 const char* message);
  void EmitRex();
  int EmitExplicitPrefixes(bool emit);

  TAssembler& a_;
  TCodeItem& item_;
  std::array<int32_t, kPrefixSlotCount> prefixes_;
  bool emit_ = false;
  int64_t count_ = 0;      // bytes of this walk
  int64_t walkStart_ = 0;  // bytes before the walk (explicit prefixes)
  int64_t total_ = 0;      // the whole instruction, when emitting
  bool error_ = false;
  std::array<uint64_t, 5> extra_{};  // immediate classes of sized constants
  int mibIndex_ = 0;
  bool mibRow_ = false;
  bool shortInQuestion_ = false;
  bool signExtended_ = false;  // the next immediate is widened with its sign
  bool farLabel_ = false;      // JMP/CALL FAR to one operand: its offset and its segment (MZ)
  bool segmentPart_ = false;   // the immediate being written is that segment
};

std::string SignedHex(int64_t v) {
  char text[24];
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::snprintf(text, sizeof text, "%s0x%llX", v < 0 ? "-" : "", static_cast<unsigned long long>(magnitude));
  return text;
}

void TEncoder::WarnSignExtendedDisplacement(const TEffectiveAddress& ea, bool absolute) {
  // What the stored field adds: a byte field (also EVEX's scaled one) holds
  // less than the 32 bits.
  int64_t added = ea.Displacement;
  if (ea.DisplacementBytes == 0)
    added = 0;
  else if (ea.DisplacementBytes == 1)
    added = ea.Scale > 0 ? ea.Compressed * ea.Scale : static_cast<int8_t>(static_cast<uint8_t>(ea.Displacement));
  std::string text = "Displacement " + SignedHex(ea.Written);
  text += ea.Written >= 0x80000000LL && ea.Written <= 0xFFFFFFFFLL
              ? " is sign-extended by 64-bit addressing"
              : " does not fit 32 bits: 64-bit addressing sign-extends its low 32 bits";
  if (absolute) {
    char address[24];
    std::snprintf(address, sizeof address, "0x%016llX", static_cast<unsigned long long>(added));
    text += ", to the address " + std::string(address) + " (a32 gives a 32-bit address)";
  } else {
    text += ": the processor adds " + SignedHex(added);
  }
  a_.MakeWarningOnce(text);  // once, also in a TIMES body
}

// The register of the operands that needs REX (a number of 8 or more),
// 0 when none does.
int TEncoder::ExtendedRegister() const {
  for (int i = 0; i < item_.OperandCount; ++i) {
    const TOperandRecord& o = item_.Operands[static_cast<std::size_t>(i)];
    for (const int reg : {static_cast<int>(o.BaseRegister), static_cast<int>(o.IndexRegister)})
      if (reg != 0 && reg != kRegisterRIP && TRegisterTemplates[reg].Number >= 8) return reg;
  }
  return 0;
}

std::string TEncoder::Only64BitMessage(int reg) const {
  if (reg == 0) return "Invalid operands in non-64-bit mode";
  std::string name = TRegisterTemplates[reg].Name;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return "Invalid operands in non-64-bit mode: " + name + " exists only in 64-bit code";
}

void TEncoder::Byte(uint8_t b) {
  if (emit_) a_.EmitByte(b);
  ++count_;
}

void TEncoder::Immediate(const TOperandRecord& op, int bits, int sign, bool relative, int rangeMode, int64_t min,
                         int64_t max, const char* message) {
  if (emit_) {
    TFixupRequest r;
    r.Expression = op.OffsetExpression.get();
    r.RelocationFlags = op.RelocationFlags;
    // The two halves of a far pointer to a label: its offset in its
    // segment, then the segment's paragraph.
    if (farLabel_ && (r.RelocationFlags & 3) == 0) r.RelocationFlags |= segmentPart_ ? 1 : 2;
    r.Bits = bits;
    r.Sign = sign;
    r.Relative = relative;
    r.RangeMode = rangeMode;
    r.Min = min;
    r.Max = max;
    r.Message = message;
    r.Trailing = static_cast<int32_t>(total_ - (walkStart_ + count_ + bits / 8));
    r.SignExtended = signExtended_ && bits == 32 && !relative;
    a_.Run.HereAdjust = -static_cast<int32_t>(walkStart_ + count_);
    AddFixup(a_, r);
  } else if (!a_.Run.WritePass) {
    MarkSymbolsUsed(op.OffsetExpression.get(), a_);
  }
  count_ += bits / 8;
}

bool TEncoder::DetermineAddressSize() {
  const int bits = a_.Pass.Bits;
  bool allow16 = bits != 64, allow32 = true, allow64 = bits == 64;
  switch (prefixes_[kSlotAddressSize]) {
    case kPrefixA16: allow32 = allow64 = false; break;
    case kPrefixA32: allow16 = allow64 = false; break;
    case kPrefixA64: allow16 = allow32 = false; break;
    case kPrefixASP:
      if (bits == 32)
        allow32 = allow64 = false;
      else
        allow16 = allow64 = false;
      break;
    default: break;
  }
  auto narrow = [&](int size) {
    allow16 = allow16 && size == 16;
    allow32 = allow32 && size == 32;
    allow64 = allow64 && size == 64;
  };
  for (int i = 0; i < item_.OperandCount; ++i) {
    const TOperandRecord& op = item_.Operands[static_cast<std::size_t>(i)];
    if ((op.Classes & kMemory) == 0) continue;
    auto regSize = [](int reg) {
      const uint64_t c = TRegisterTemplates[reg].Class;
      if ((c & kGeneral) == 0) return 0;
      return SizeBytes(c) * 8;
    };
    bool any = false;
    if (op.BaseRegister != 0 && op.BaseRegister != kRegisterRIP) {
      if (int s = regSize(op.BaseRegister)) narrow(s), any = true;
    }
    if (op.IndexRegister != 0) {
      int64_t scale = 1;
      if (op.ScaleExpression) ConstantValue(a_, op.ScaleExpression.get(), scale);
      if (scale != 0)
        if (int s = regSize(op.IndexRegister)) narrow(s), any = true;
    }
    if (!any && op.BaseRegister == 0 && op.IndexRegister == 0 && op.RIPMark == 0) {
      if ((bits != 64 && op.DisplacementSize > 8) || (bits == 64 && op.DisplacementSize == 16))
        narrow(op.DisplacementSize);
    }
  }
  auto allowed = [&](int s) { return s == 16 ? allow16 : s == 32 ? allow32 : allow64; };
  if (allowed(bits)) {
    item_.Encoding.AddressSize = bits;
  } else if (bits == 32 && allow16) {
    item_.Encoding.AddressSize = 16;
    prefixes_[kSlotAddressSize] = kPrefixA16;
  } else if (bits != 32 && allow32) {
    item_.Encoding.AddressSize = 32;
    prefixes_[kSlotAddressSize] = kPrefixA32;
  } else {
    // A 64-bit register in an address outside 64-bit code says so.
    int wide = 0;
    for (int i = 0; i < item_.OperandCount && bits != 64 && wide == 0; ++i) {
      const TOperandRecord& op = item_.Operands[static_cast<std::size_t>(i)];
      if ((op.Classes & kMemory) == 0) continue;
      for (const int reg : {static_cast<int>(op.BaseRegister), static_cast<int>(op.IndexRegister)})
        if (reg != 0 && reg != kRegisterRIP && (TRegisterTemplates[reg].Class & kGeneral) != 0 &&
            (TRegisterTemplates[reg].Class & kSize64) != 0)
          wide = reg;
    }
    a_.MakeErrorText(wide != 0 ? Only64BitMessage(wide) : "Impossible combination of address sizes");
    item_.Encoding.AddressSize = bits;
    return false;
  }
  return true;
}

uint64_t DefaultSize(const TInstructionTemplate& t, int bits) {
  static const uint64_t kBySizeFlag[] = {kSize8, kSize16, kSize32, kSize64, kSize128, kSize256, kSize512};
  for (int b = template_flag::kDefaultSizeFirst; b < template_flag::kDefaultSizeLast; ++b)
    if (t.HasFlag(b)) return kBySizeFlag[b - template_flag::kDefaultSizeFirst];
  if (t.HasFlag(template_flag::kDefaultSizeLast)) return bits == 16 ? kSize16 : bits == 32 ? kSize32 : kSize64;
  return 0;
}

int TEncoder::MatchTemplate(const TInstructionTemplate& t, const std::array<uint64_t, 5>& sizes) {
  if (t.OperandCount != item_.OperandCount) return -10;
  if (t.HasFlag(template_flag::kOptimizeOnly) && a_.Options.OptimizeLevel < 1) return -10;
  if (item_.EncodingScheme == kPrefixEVEX && !t.HasFlag(template_flag::kEVEX)) return -3;
  if ((item_.EncodingScheme == kPrefixVEX3 || item_.EncodingScheme == kPrefixVEX2) &&
      (!t.HasFlag(template_flag::kVEX) || t.HasFlag(template_flag::kEVEX)))
    return -3;
  const uint64_t defaultSize = DefaultSize(t, a_.Pass.Bits);
  const int defaultOperand = static_cast<int>((t.Flags[0] >> template_flag::kDefaultSizeOperandShift) & 31);
  std::array<uint64_t, 5> opSize{}, expected{};
  bool missing = false, wrongCount = false;
  for (int i = 0; i < t.OperandCount; ++i) {
    const TOperandRecord& op = item_.Operands[static_cast<std::size_t>(i)];
    const uint64_t tc = t.OperandClasses[i];
    const uint64_t classes = op.Classes | extra_[static_cast<std::size_t>(i)];
    if ((classes & (kTo | kColon)) & ~tc) return -10;
    const uint64_t defaultHere = (defaultOperand == 0 || defaultOperand == i + 1) ? defaultSize : 0;
    expected[static_cast<std::size_t>(i)] = defaultHere;
    uint64_t size = sizes[static_cast<std::size_t>(i)];
    const bool ownSize = size != 0;
    if (size == 0) size = defaultHere;
    uint64_t templateSize = tc & kSizeField;
    const uint64_t td = t.Decorators[i];
    if (item_.BroadcastOperand == i && (td & (template_decorator::kBroadcast32 | template_decorator::kBroadcast64))) {
      // The row knows the element: [rax]{1to16} needs no dword. The count
      // written must be the one the vector holds; {1to8} on 16 dwords is no
      // other encoding, so it is refused rather than taken as {1to16}.
      const bool dwords = (td & template_decorator::kBroadcast32) != 0;
      templateSize = dwords ? kSize32 : kSize64;
      if (!ownSize) size = templateSize;
      const int vectorBytes = SizeBytes(tc);
      const int written = 2 << ((op.Decorators >> 10) & 3);
      if (vectorBytes != 0 && written != vectorBytes / (dwords ? 4 : 8)) wrongCount = true;
    }
    if ((tc & ~kSizeField) & ~classes) return -10;
    // Decorators the template does not allow.
    const uint32_t dec = op.Decorators;
    if ((dec & 7) != 0 && (td & template_decorator::kOpmask) == 0) return -10;
    if ((dec & 0x10) != 0 && (td & template_decorator::kZeroing) == 0) return -10;
    if ((dec & 0x20) != 0 && (td & template_decorator::kBroadcast) == 0) return -10;
    if ((dec & 0x40) != 0 && (td & template_decorator::kRounding) == 0) return -10;
    // {sae} alone is for rows without rounding: where EVEX.b selects a
    // rounding mode it would read as {rn-sae}.
    if ((dec & 0xC0) == 0x80 &&
        ((td & template_decorator::kSuppressExceptions) == 0 || (td & template_decorator::kRounding) != 0))
      return -10;
    if (templateSize != 0 && size != templateSize) {
      if (ownSize) return -10;
      if (!IsRegisterOperand(op)) missing = true;
    }
    opSize[static_cast<std::size_t>(i)] = size;
  }
  if (missing) return -9;
  if (t.HasFlag(template_flag::kSizesMatch) || t.HasFlag(template_flag::kFirstTwoSizesMatch)) {
    const int n = t.HasFlag(template_flag::kSizesMatch) ? t.OperandCount : std::min(2, t.OperandCount);
    // A size the row gives one of them (mem,reg8) rules over a size word
    // written on another: `mov word [bx], al` is no byte move.
    uint64_t first = 0;
    for (int i = 0; i < n && first == 0; ++i)
      if (item_.BroadcastOperand != i) first = t.OperandClasses[i] & (uint64_t{0xFF} << 32);
    for (int i = 0; i < n && first == 0; ++i) first = opSize[static_cast<std::size_t>(i)];
    // An operand the row's default size names on its own (the byte of
    // SHUFPD xmm, mem, imm) keeps that size.
    for (int i = 0; i < n; ++i)
      if (defaultOperand == 0 || defaultOperand != i + 1) expected[static_cast<std::size_t>(i)] = first;
  }
  for (int i = 0; i < t.OperandCount; ++i) {
    const auto u = static_cast<std::size_t>(i);
    if ((t.OperandClasses[i] & kSizeField) != 0) continue;
    if (item_.BroadcastOperand == i || IsRegisterOperand(item_.Operands[u])) continue;
    // An operand size (or a SHORT, NEAR, FAR modifier) that the row does
    // not expect: this row is not meant.
    if (opSize[u] != 0 && (opSize[u] & ~expected[u]) != 0) return -8;
  }
  if (wrongCount) return -7;
  if (t.CPULevel() > a_.Pass.CPULevel) return -6;
  const bool long64 = a_.Pass.Bits == 64;
  if ((t.HasFlag(template_flag::kNotLong) && long64) || (t.HasFlag(template_flag::kLongOnly) && !long64)) return -5;
  // An x86-64 row whose 64-bit operand size needs no REX.W (PUSH, POP,
  // CALL and JMP of a qword, their immediates): outside 64-bit code its
  // bytes are the dword (or word) form.
  // (The head codes, 0300 and up, come before the first literal count.)
  if (!long64 && t.CPULevel() == kCPULevelX64)
    for (int i = 0; i < t.CodeLength && i < 8 && t.Code[i] >= 0300; ++i)
      if (t.Code[i] == 0323) return -5;
  const int32_t rep = prefixes_[kSlotRep];
  if (t.HasFlag(template_flag::kNoHLE) && (rep == kPrefixXACQUIRE || rep == kPrefixXRELEASE)) return -4;
  if ((rep == kPrefixBND || rep == kPrefixNOBND) && !t.HasFlag(template_flag::kBND)) return -2;
  if ((rep == kPrefixREPNE || rep == kPrefixREPNZ) && t.HasFlag(template_flag::kBND)) return -1;
  if (t.CodeLength > 0 && (t.Code[0] == 0370 || t.Code[0] == 0371)) return 0;
  return 1;
}

bool TEncoder::ShortJumpFits(const TInstructionTemplate& t) {
  const TOperandRecord& op = item_.Operands[0];
  if ((op.Classes & kStrict) != 0) return false;
  const int32_t level = a_.Options.OptimizeLevel;
  if (level == 0 || (level < 0 && t.Code[0] != 0370)) return false;
  if (item_.Encoding.KeepLong) return false;
  TUserSymbol* symbol = FirstRelocatableSymbol(op.OffsetExpression.get(), a_);
  if (symbol == nullptr || symbol->External || symbol->SymbolType != kSymbolLabel ||
      symbol->Section != a_.Pass.CurrentSection)
    return false;
  if (!symbol->Defined) return true;
  // A distance means the same wherever the code lands only to a place of
  // this section: a number (jmp lab2 - start) is reached through the
  // linker, which a byte cannot hold.
  if (!IsPlaceIn(op.OffsetExpression.get(), a_, a_.Pass.CurrentSection)) return false;
  const int64_t saved = count_;
  const int64_t size = EmitExplicitPrefixes(false) + Walk(t, false, 0, 0);
  count_ = saved;
  if (error_) return false;
  const TAssemblerValue target = Evaluate(op.OffsetExpression.get(), a_, true);
  if (target.ValueKind != kValueInteger || !IntFitsBits(target.IntegerValue, 63)) return false;
  int64_t here = a_.Pass.Position + size;
  if (a_.Pass.CurrentSection == nullptr) here += a_.Pass.StartOffset;
  int64_t distance = IntToInt64(target.IntegerValue) - here;
  // A label ahead still stands where the last pass put it: it moves by as
  // much as this jump has moved since.
  const bool placedThisPass = symbol->DefinedInPass == (a_.Run.WritePass ? -1 : a_.Run.CurrentPass);
  bool repeated = false;
  for (const TCodeItem* p = item_.Parent; p != nullptr; p = p->Parent)
    repeated = repeated || p->Kind == kItemTimes || p->Kind == kItemRepeat || p->Kind == kItemWhile;
  if (!placedThisPass && !repeated && !a_.Run.WritePass && item_.Encoding.LastPosition >= 0)
    distance += a_.Pass.Position - item_.Encoding.LastPosition;
  return distance >= -128 && distance <= 127;
}

int TEncoder::Search(const TInstructionTemplate*& chosen) {
  std::array<uint64_t, 5> sizes{};
  for (int i = 0; i < item_.OperandCount; ++i) {
    const TOperandRecord& op = item_.Operands[static_cast<std::size_t>(i)];
    sizes[static_cast<std::size_t>(i)] = op.Classes & kSizeField;
  }
  // A sized constant immediate may still take a sign-extended byte form.
  for (int i = 0; i < item_.OperandCount; ++i) {
    const TOperandRecord& op = item_.Operands[static_cast<std::size_t>(i)];
    if ((op.Classes & (kImmediate | kRegister | kMemory)) != kImmediate || (op.Classes & kSizeField) == 0) continue;
    if ((op.Classes & kStrict) != 0 || a_.Options.OptimizeLevel < 0) continue;
    int64_t v = 0;
    if (!ConstantValue(a_, op.OffsetExpression.get(), v) || v < -4294967296LL || v > 4294967295LL) continue;
    uint64_t extra = 0;
    const auto low32 = static_cast<int32_t>(static_cast<uint32_t>(v));
    const auto low16 = static_cast<int16_t>(static_cast<uint16_t>(v));
    if (v == 1) extra |= 0x20002;
    if (low32 >= -128 && low32 <= 127) extra |= 0x80002;
    if (low16 >= -128 && low16 <= 127) extra |= 0x40002;
    if (v >= 0 && v <= 0xFFFFFFFFLL) extra |= 0x200002;
    if (v >= -2147483648LL && v <= 2147483647LL) extra |= 0x100002;
    extra_[static_cast<std::size_t>(i)] = extra;
  }
  // The same question asked before has the same answer.
  std::array<uint64_t, 20> key{};
  key[0] = uint64_t{item_.MnemonicIndex} | uint64_t{item_.OperandCount} << 16 | uint64_t{item_.BroadcastOperand} << 24 |
           static_cast<uint64_t>(static_cast<uint32_t>(item_.EncodingScheme)) << 32;
  key[1] = static_cast<uint64_t>(static_cast<uint32_t>(a_.Pass.Bits)) |
           static_cast<uint64_t>(static_cast<uint32_t>(a_.Pass.CPULevel)) << 32;
  key[2] = static_cast<uint64_t>(static_cast<uint32_t>(a_.Options.OptimizeLevel));
  for (int i = 0; i < kPrefixSlotCount; ++i)
    key[3 + i / 2] |= static_cast<uint64_t>(static_cast<uint32_t>(prefixes_[static_cast<std::size_t>(i)]))
                      << (32 * (i % 2));
  for (int i = 0; i < item_.OperandCount && i < 5; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const TOperandRecord& op = item_.Operands[u];
    key[6 + 3 * u] = op.Classes;
    key[7 + 3 * u] = extra_[u];
    key[8 + 3 * u] = uint64_t{op.Decorators} | uint64_t{op.DecoratorsHigh} << 32;
  }
  auto& memo = a_.Program->TemplateMemo;
  if (const auto found = memo.find(key); found != memo.end()) {
    chosen = &TInstructionTemplates[found->second];
    return 1;
  }
  const int result = SearchRows(chosen, sizes);
  if (result == 1 && !shortInQuestion_) memo.emplace(key, static_cast<int32_t>(chosen - TInstructionTemplates));
  return result;
}

int TEncoder::SearchRows(const TInstructionTemplate*& chosen, std::array<uint64_t, 5>& sizes) {
  const TOpcodeTemplate& row = TOpcodeTemplates[item_.MnemonicIndex];
  int best = -10;
  bool canGuess = false;
  std::array<uint64_t, 5> candidates{};
  auto run = [&](bool collect) {
    for (int k = row.FirstTemplate; k <= row.LastTemplate; ++k) {
      const TInstructionTemplate& t = TInstructionTemplates[k];
      int r = MatchTemplate(t, sizes);
      if (r == 0) {
        shortInQuestion_ = true;
        r = ShortJumpFits(t) ? 1 : -10;
      }
      if (r == -9 && collect && !t.HasFlag(template_flag::kNoSizeGuess)) {
        canGuess = true;
        for (int i = 0; i < t.OperandCount; ++i) {
          // A broadcast operand is sized by its element, never by the vector
          // the row reads: the guess for [rax]{1to16} is dword, not zword.
          uint64_t size = t.OperandClasses[i] & (uint64_t{0xFF} << 32);
          if (item_.BroadcastOperand == i) {
            const uint64_t td = t.Decorators[i];
            size = (td & template_decorator::kBroadcast32)   ? kSize32
                   : (td & template_decorator::kBroadcast64) ? kSize64
                                                             : 0;
          }
          candidates[static_cast<std::size_t>(i)] |= size;
        }
      }
      if (r > best) best = r;
      if (r == 1) {
        chosen = &t;
        return true;
      }
    }
    return false;
  };
  if (run(true)) return 1;
  if (!canGuess) return best;
  for (int i = 0; i < item_.OperandCount; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const TOperandRecord& op = item_.Operands[u];
    if (IsRegisterOperand(op) || sizes[u] != 0) continue;
    const uint64_t set = candidates[u];
    if (set == 0) continue;
    if ((set & (set - 1)) != 0) return -9;
    sizes[u] = set;
  }
  best = -10;
  return run(false) ? 1 : best;
}

TEffectiveAddress TEncoder::EffectiveAddress(const TOperandRecord& op, int regField, int vsib) {
  TEffectiveAddress ea;
  const int reg = regField & 7;
  if (IsRegisterOperand(op)) {
    const int n = RegisterNumber(op);
    ea.ModRM = static_cast<uint8_t>(0xC0 | (reg << 3) | (n & 7));
    if (n & 8) ea.Rex |= kRexB;
    if (n & 16) ea.Rex |= kRexXX;
    return ea;
  }
  const int addressSize = item_.Encoding.AddressSize;
  int64_t scale = 1;  // without a scale expression
  if (op.ScaleExpression && !ConstantValue(a_, op.ScaleExpression.get(), scale)) {
    ea.Valid = false;
    return ea;
  }
  int base = op.BaseRegister, index = op.IndexRegister;
  if (index != 0 && scale == 0) index = 0;
  if (mibIndex_ != 0 && index == 0) {
    index = mibIndex_;
    scale = 1;
  }
  int64_t disp = 0;
  const bool constantDisp = ConstantValue(a_, op.OffsetExpression.get(), disp);
  if (constantDisp && addressSize == 64 && (disp < INT32_MIN || disp > INT32_MAX)) {
    // 64-bit addressing widens the 32-bit displacement with its sign: what
    // is stored are the low 32 bits, sized by what they mean, as nasm
    // stores them; the emit walk says what the processor adds.
    ea.Folded = true;
    ea.Written = disp;
    disp = static_cast<int32_t>(static_cast<uint32_t>(disp));
    ea.Displacement = disp;
  }
  const bool byteRequest = (op.EAFlags & 1) != 0, wordRequest = (op.EAFlags & 2) != 0;
  auto dispMod = [&](bool baseNeedsDisp) {
    if (constantDisp && disp == 0 && !byteRequest && !wordRequest && !baseNeedsDisp) return 0;
    if (ea.Scale > 0) {
      // EVEX: a byte displacement is stored divided by the tuple's N.
      if (constantDisp && !wordRequest && disp % ea.Scale == 0 && disp / ea.Scale >= -128 && disp / ea.Scale <= 127) {
        ea.Compressed = disp / ea.Scale;
        return 1;
      }
      return 2;
    }
    if (byteRequest || (constantDisp && disp >= -128 && disp <= 127 && !wordRequest)) return 1;
    return 2;
  };
  if ((item_.Encoding.RexBits & kRexEvex) != 0) {
    // Element size N of the tuple type for disp8*N.
    const int tuple = item_.Encoding.TupleType;
    const int vl = 16 << ((item_.Encoding.VexWLP >> 2) & 3);
    const bool w = (item_.Encoding.RexBits & kRexW) != 0;
    const bool broadcast = item_.BroadcastOperand != 255;
    int n = 1;
    switch (tuple) {
      case 1: n = broadcast ? (w ? 8 : 4) : vl; break;
      case 2: n = broadcast ? 4 : vl / 2; break;
      case 3: n = vl; break;
      case 4: n = 1; break;
      case 5: n = 2; break;
      case 6: n = w ? 8 : 4; break;
      case 7: n = 4; break;
      case 8: n = 8; break;
      case 9: n = w ? 16 : 8; break;
      case 10: n = w ? 32 : 16; break;
      case 11: n = 32; break;
      case 12: n = vl / 2; break;
      case 13: n = vl / 4; break;
      case 14: n = vl / 8; break;
      case 15: n = 16; break;
      case 16: n = vl == 16 ? 8 : vl; break;
      default: n = 1; break;
    }
    ea.Scale = n;
  }
  auto regNumber = [](int r) { return TRegisterTemplates[r].Number; };
  // Only general registers address memory, a vector register only as the
  // index of a VSIB form: any other register's number stood for a general
  // one's ([ebx+cr0] was [ebx+eax], a MOV's [rbx+xmm1*2] [rbx+rcx*2]).
  auto general = [](int r) { return r == 0 || (TRegisterTemplates[r].Class & kGeneral) != 0; };
  if (vsib != 0) {
    // A vector index needs a SIB, which 16-bit addressing has not.
    if (addressSize == 16) {
      ea.Valid = false;
      return ea;
    }
    if (index == 0 && base != 0 && (TRegisterTemplates[base].Class & (kXMM | kYMM | kZMM)) != 0) {
      index = base;
      base = 0;
    }
    if (index == 0 || !general(base) || (TRegisterTemplates[index].Class & (kXMM | kYMM | kZMM)) == 0 ||
        (scale != 1 && scale != 2 && scale != 4 && scale != 8)) {
      ea.Valid = false;
      return ea;
    }
    const int ss = scale == 1 ? 0 : scale == 2 ? 1 : scale == 4 ? 2 : 3;
    const int in = regNumber(index);
    if (in & 8) ea.Rex |= kRexX;
    if (in & 16) ea.Rex |= 0x2000;  // V' of the index
    ea.HasSIB = true;
    int mod;
    int bn = 5;
    if (base == 0) {
      mod = 0;
      ea.DisplacementBytes = 4;
    } else {
      bn = regNumber(base);
      if (bn & 8) ea.Rex |= kRexB;
      mod = dispMod((bn & 7) == 5);
      ea.DisplacementBytes = mod == 0 ? 0 : mod == 1 ? 1 : 4;
    }
    ea.ModRM = static_cast<uint8_t>((mod << 6) | (reg << 3) | 4);
    ea.SIB = static_cast<uint8_t>((ss << 6) | ((in & 7) << 3) | (bn & 7));
    return ea;
  }
  if (!general(base) || !general(index)) {
    ea.Valid = false;
    return ea;
  }
  if (base == 0 && index == 0) {
    if (addressSize == 64 || (a_.Pass.Bits == 64 && addressSize == 32)) {
      const bool ripClass = (op.Classes & 0x8000C) == 0x8000C;
      // A distance from the instruction means something only to a place:
      // a number (no section) is an absolute address wherever the code
      // lands, and FS and GS address from their own base, which .default(rel)
      // leaves alone (only a written REL asks for RIP there), as in nasm.
      const int segment = prefixes_[kSlotSegment] != 0 ? TRegisterTemplates[prefixes_[kSlotSegment]].Number : -1;
      const bool threadBase = (segment == 4 || segment == 5) && (op.EAFlags & 8) == 0;
      const bool number = !HoldsAddress(op.OffsetExpression.get(), a_);
      const bool absolute = op.RIPMark == 0 && ripClass && (threadBase || number);
      if (absolute && number && !threadBase && emit_ && a_.Run.WritePass)
        a_.MakeWarningOnce("An absolute address cannot be RIP-relative: it is encoded absolute");
      if ((op.RIPMark != 0 || ripClass) && !absolute) {
        ea.ModRM = static_cast<uint8_t>((reg << 3) | 5);
        ea.DisplacementBytes = 4;
        ea.Relative = op.RIPMark == 0;
        ea.Folded = false;  // a distance from the instruction, checked as one
        return ea;
      }
      ea.ModRM = static_cast<uint8_t>((reg << 3) | 4);
      ea.HasSIB = true;
      ea.SIB = 0x25;
      ea.DisplacementBytes = 4;
      return ea;
    }
    if (addressSize == 16) {
      ea.ModRM = static_cast<uint8_t>((reg << 3) | 6);
      ea.DisplacementBytes = 2;
      return ea;
    }
    ea.ModRM = static_cast<uint8_t>((reg << 3) | 5);
    ea.DisplacementBytes = 4;
    return ea;
  }
  if (addressSize == 16) {
    if (a_.Pass.Bits == 64 || (index != 0 && scale != 1)) {
      ea.Valid = false;
      return ea;
    }
    auto n16 = [&](int r) { return r == 0 ? -1 : regNumber(r); };
    int b = n16(base), x = n16(index);
    if ((TRegisterTemplates[base].Class & kSize16) == 0 && base != 0) ea.Valid = false;
    if (x == 3 || x == 5) std::swap(b, x);
    int rm;
    if (b == 3 && x == 6)
      rm = 0;
    else if (b == 3 && x == 7)
      rm = 1;
    else if (b == 5 && x == 6)
      rm = 2;
    else if (b == 5 && x == 7)
      rm = 3;
    else if (x == -1 && b == 6)
      rm = 4;
    else if (x == -1 && b == 7)
      rm = 5;
    else if (x == -1 && b == 5)
      rm = 6;
    else if (x == -1 && b == 3)
      rm = 7;
    else if (b == -1 && x == 6)
      rm = 4;
    else if (b == -1 && x == 7)
      rm = 5;
    else {
      ea.Valid = false;
      return ea;
    }
    const int mod = dispMod(rm == 6);
    ea.ModRM = static_cast<uint8_t>((mod << 6) | (reg << 3) | rm);
    ea.DisplacementBytes = mod == 0 ? 0 : mod == 1 ? 1 : 2;
    return ea;
  }
  // 32- and 64-bit addressing.
  const bool mib = (op.EAFlags & 64) != 0 || mibIndex_ != 0 || mibRow_;
  // A MIB operand's index is the pointer the bounds belong to: a lone
  // register written with a scale ([rcx*1]) is that index, as nasm reads it.
  if (mib && index == 0 && base != 0 && op.HintType == 2 && op.HintBase == base && (regNumber(base) & 15) != 4) {
    index = base;
    base = 0;
    scale = 1;
  }
  if (!mib) {
    if (base == 0 && index != 0 && scale == 2 && ((op.EAFlags & 4) == 0 || op.HintType == 3)) {
      base = index;
      scale = 1;
    } else if (base == 0 && index != 0 && (scale == 3 || scale == 5 || scale == 9)) {
      base = index;
      scale -= 1;
    }
    if (base != 0 && index != 0 && scale == 1) {
      if ((op.HintType == 2 && op.HintBase == base) || (op.HintType == 1 && op.HintBase == index))
        std::swap(base, index);
      if ((regNumber(index) & 15) == 4) std::swap(base, index);
    }
  }
  if (index != 0 && (scale != 1 && scale != 2 && scale != 4 && scale != 8)) {
    ea.Valid = false;
    return ea;
  }
  if (index != 0 && regNumber(index) == 4) {
    ea.Valid = false;
    return ea;
  }
  const int ss = scale == 1 ? 0 : scale == 2 ? 1 : scale == 4 ? 2 : 3;
  if (base == 0) {
    // Index only: SIB with no base and a 32-bit displacement.
    const int in = regNumber(index);
    if (in & 8) ea.Rex |= kRexX;
    ea.ModRM = static_cast<uint8_t>((reg << 3) | 4);
    ea.HasSIB = true;
    ea.SIB = static_cast<uint8_t>((ss << 6) | ((in & 7) << 3) | 5);
    ea.DisplacementBytes = 4;
    return ea;
  }
  const int bn = regNumber(base);
  if (bn & 8) ea.Rex |= kRexB;
  const int mod = dispMod((bn & 7) == 5);
  ea.DisplacementBytes = mod == 0 ? 0 : mod == 1 ? 1 : 4;
  if (index == 0 && (bn & 7) != 4) {
    ea.ModRM = static_cast<uint8_t>((mod << 6) | (reg << 3) | (bn & 7));
    return ea;
  }
  int in = 4;
  if (index != 0) {
    in = regNumber(index);
    if (in & 8) ea.Rex |= kRexX;
  }
  ea.ModRM = static_cast<uint8_t>((mod << 6) | (reg << 3) | 4);
  ea.HasSIB = true;
  ea.SIB = static_cast<uint8_t>((ss << 6) | ((in & 7) << 3) | (bn & 7));
  return ea;
}

void TEncoder::EmitRex() {
  TEncoderScratch& e = item_.Encoding;
  if (!emit_ || e.RexDone || a_.Pass.Bits != 64 || (e.RexBits & (kRexVex | kRexEvex)) != 0) return;
  e.RexDone = true;
  const uint32_t r = e.RexBits & (kRexB | kRexX | kRexR | kRexW | kRexNeeded);
  if (r == 0) return;
  Byte(static_cast<uint8_t>(0x40 | (r & 15)));
}

int TEncoder::EmitExplicitPrefixes(bool emit) {
  const bool saved = emit_;
  emit_ = emit;
  const int64_t start = count_;
  const int bits = a_.Pass.Bits;
  if (prefixes_[kSlotWait] == kPrefixWAIT) Byte(0x9B);
  switch (prefixes_[kSlotRep]) {
    case kPrefixREP:
    case kPrefixREPE:
    case kPrefixREPZ:
    case kPrefixXRELEASE: Byte(0xF3); break;
    case kPrefixREPNE:
    case kPrefixREPNZ:
    case kPrefixXACQUIRE:
    case kPrefixBND: Byte(0xF2); break;
    default: break;
  }
  if (prefixes_[kSlotLock] == kPrefixLOCK) Byte(0xF0);
  if (prefixes_[kSlotSegment] != 0) {
    static const uint8_t kSegmentBytes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
    const int n = TRegisterTemplates[prefixes_[kSlotSegment]].Number;
    if (n >= 0 && n < 6)
      Byte(kSegmentBytes[n]);
    else if (emit)
      a_.MakeError(kErrorHighSegmentPrefix);
  }
  switch (prefixes_[kSlotOperandSize]) {
    case kPrefixO16:
      if (bits != 16) Byte(0x66);
      break;
    case kPrefixO32:
      if (bits == 16) Byte(0x66);
      break;
    case kPrefixOSP: Byte(0x66); break;
    case kPrefixO64:
      if (bits != 64) a_.MakeErrorText("64-bit operand size is only supported in 64-bit mode");
      break;
    default: break;
  }
  switch (prefixes_[kSlotAddressSize]) {
    case kPrefixA16:
      if (bits == 64)
        a_.MakeError(kErrorAddressing16In64);
      else if (bits != 16)
        Byte(0x67);
      break;
    case kPrefixA32:
      if (bits != 32) Byte(0x67);
      break;
    case kPrefixA64:
      if (bits != 64) a_.MakeError(kErrorAddressing64Outside64);
      break;
    case kPrefixASP: Byte(0x67); break;
    default: break;
  }
  emit_ = saved;
  const int n = static_cast<int>(count_ - start);
  count_ = start;
  return n;
}

// One walk of the byte-code. Sizing (emit false) resets and collects the
// REX state; emitting reuses it.
int64_t TEncoder::Walk(const TInstructionTemplate& t, bool emit, int64_t prefixBytes, int64_t totalSize) {
  emit_ = emit;
  count_ = 0;
  walkStart_ = prefixBytes;
  total_ = totalSize;
  TEncoderScratch& e = item_.Encoding;
  const int bits = a_.Pass.Bits;
  if (!emit) {
    e.RexBits = 0;
    e.VexRegister = 0;
    e.VexMap = 0;
    e.VexWLP = 0;
    e.TupleType = 0;
  }
  e.RexDone = false;
  mibIndex_ = 0;
  mibRow_ = t.HasFlag(template_flag::kMIB);
  auto op = [&](int n) -> const TOperandRecord& { return item_.Operands[static_cast<std::size_t>(n & 3)]; };
  auto registerBits = [&](const TOperandRecord& o) {
    if (!IsRegisterOperand(o)) return;
    const TRegisterTemplate& r = RegisterOf(o);
    if (bits != 64 && (r.Class & kGeneral) != 0 && !t.HasFlag(template_flag::kVEX) &&
        ((r.Class & kSize64) != 0 || r.Number >= 8 ||
         ((r.Class & kSize8) && r.Number >= 4 && !(r.Class & kSubclass21)))) {
      a_.MakeErrorText(Only64BitMessage(o.BaseRegister));
      error_ = true;
    }
    if ((r.Class & kGeneral) != 0) {
      if ((r.Class & kSize8) != 0) {
        if ((r.Class & kSubclass21) != 0)
          e.RexBits |= kRexHigh;
        else if (r.Number >= 4 && r.Number < 8)
          e.RexBits |= kRexNeeded;
      }
    }
  };
  // A 64-bit general register in a ModRM or +r position asks for REX.W
  // (o64nw rows clear it again).
  bool wide = false, noWide = false;
  auto wideRegister = [&](const TOperandRecord& o) {
    if (IsRegisterOperand(o) && (RegisterOf(o).Class & kGeneral) && (RegisterOf(o).Class & kSize64)) wide = true;
  };
  if (!emit) {
    for (int i = 0; i < item_.OperandCount; ++i) registerBits(op(i));
    // Pre-scan for VEX/EVEX so the effective address knows the tuple type.
    for (int i = 0; i < t.CodeLength; ++i) {
      const uint8_t c = t.Code[i];
      if (c >= 1 && c <= 4) {
        i += c;
      } else if ((c >= 010 && c <= 013) || c == 0330 || c == 0172 || c == 0173) {
        ++i;
      } else if ((c >= 0240 && c <= 0243) || c == 0250) {
        e.RexBits |= kRexEvex;
        e.VexMap = t.Code[i + 1];
        e.VexWLP = t.Code[i + 2];
        e.TupleType = t.Code[i + 3] & 077;
        i += 3;
      } else if ((c >= 0260 && c <= 0263) || c == 0270) {
        e.RexBits |= kRexVex;
        e.VexMap = t.Code[i + 1];
        e.VexWLP = t.Code[i + 2];
        i += 2;
      } else if (c == 0324) {
        e.RexBits |= kRexW;
      }
    }
    if ((e.RexBits & (kRexVex | kRexEvex)) != 0) {
      const int rule = (e.VexWLP >> 4) & 3;
      if (rule == 0 || rule == 2)
        e.RexBits &= ~kRexW;
      else if (rule == 1)
        e.RexBits |= kRexW;
    }
  }
  int vsib = 0;
  for (int i = 0; i < t.CodeLength && !error_; ++i) {
    const uint8_t c = t.Code[i];
    const int n = c & 3;
    if (c >= 1 && c <= 4) {
      EmitRex();
      for (int k = 1; k <= c; ++k) Byte(t.Code[i + k]);
      i += c;
    } else if (c >= 010 && c <= 013) {
      const int r = RegisterNumber(op(n));
      if (!emit && (r & 8)) e.RexBits |= kRexB;
      if (!emit) wideRegister(op(n));
      EmitRex();
      Byte(static_cast<uint8_t>(t.Code[i + 1] + (r & 7)));
      ++i;
    } else if (c >= 014 && c <= 017) {
      mibIndex_ = op(n).BaseRegister;
    } else if (c >= 020 && c <= 023) {
      Immediate(op(n), 8, 0, false, 1, -256, 255, "Byte value is out of bounds");
    } else if (c >= 024 && c <= 027) {
      Immediate(op(n), 8, 1, false, 1, 0, 255, "Unsigned byte value is out of bounds");
    } else if (c >= 030 && c <= 033) {
      Immediate(op(n), 16, 0, false, 0, 0, 0, "");
    } else if (c >= 034 && c <= 037) {
      const int s = SizeBytes(op(n).Classes);
      const bool word = s == 2 || (s == 0 && (prefixes_[kSlotOperandSize] == kPrefixO16   ? true
                                              : prefixes_[kSlotOperandSize] == kPrefixO32 ? false
                                                                                          : bits == 16));
      signExtended_ = (e.RexBits & kRexW) != 0;
      Immediate(op(n), word ? 16 : 32, 0, false, 0, 0, 0, "");
      signExtended_ = false;
    } else if (c >= 040 && c <= 043) {
      // IMUL reg64,rm64,imm32 widens its dword like the ",s" rows do.
      signExtended_ = (e.RexBits & kRexW) != 0;
      Immediate(op(n), 32, 0, false, 0, 0, 0, "");
      signExtended_ = false;
    } else if (c >= 044 && c <= 047) {
      Immediate(op(n), e.AddressSize, 0, false, 0, 0, 0, "");
    } else if (c >= 050 && c <= 053) {
      Immediate(op(n), 8, -1, true, 2, -128, 127, "Short jump is out of range");
    } else if (c >= 054 && c <= 057) {
      Immediate(op(n), 64, 0, false, 0, 0, 0, "");
    } else if (c >= 060 && c <= 063) {
      Immediate(op(n), 16, -1, true, 0, 0, 0, "");
    } else if (c >= 064 && c <= 067) {
      const int s = SizeBytes(op(n).Classes & (uint64_t{0xFF} << 32));
      const bool word = s == 2 || (s == 0 && (prefixes_[kSlotOperandSize] == kPrefixO16 ? true : bits == 16));
      Immediate(op(n), word ? 16 : 32, -1, true, 0, 0, 0, "");
    } else if (c >= 070 && c <= 073) {
      Immediate(op(n), 32, -1, true, 0, 0, 0, "");
    } else if (c >= 074 && c <= 077) {
      // Segment part of a far operand: the segment of the operand's label.
      segmentPart_ = true;
      Immediate(op(n), 16, 0, false, 0, 0, 0, "");
      segmentPart_ = false;
    } else if ((c >= 0100 && c <= 0137) || (c >= 0200 && c <= 0237)) {
      const int rmOperand = (c >> 3) & 3;
      int regField;
      if (c < 0200) {
        const int r = RegisterNumber(op(c & 7));
        regField = r;
        if (!emit) wideRegister(op(c & 7));
        if (!emit) {
          if (r & 8) e.RexBits |= kRexR;
          if (r & 16) e.RexBits |= kRexRR;
        }
      } else {
        regField = c & 7;
      }
      const TOperandRecord& m = op(rmOperand);
      if (!IsRegisterOperand(m) && (m.Classes & kMemory) == 0) {
        error_ = true;
        break;
      }
      // EVEX.b broadcasts from memory and rounds between registers: a
      // decorator that asks for the other meaning has no encoding.
      const bool registerForm = IsRegisterOperand(m);
      if (registerForm ? (m.Decorators & 0x20) != 0 : item_.RoundingCode >= 5) {
        if (!emit)
          a_.MakeErrorText(registerForm ? "Broadcasting not allowed from a register"
                                        : "Embedded rounding is available only with reg-reg op");
        error_ = true;
        break;
      }
      TEffectiveAddress ea = EffectiveAddress(m, regField, vsib);
      if (!ea.Valid) {
        if (!emit) a_.MakeErrorText("Invalid effective address");
        error_ = true;
        break;
      }
      if (!emit) {
        e.RexBits |= ea.Rex;
        wideRegister(m);
      }
      // Also where the folded displacement needs no byte at all.
      if (ea.Folded && emit && a_.Run.WritePass)
        WarnSignExtendedDisplacement(ea, m.BaseRegister == 0 && m.IndexRegister == 0);
      EmitRex();
      Byte(ea.ModRM);
      if (ea.HasSIB) Byte(ea.SIB);
      if (ea.DisplacementBytes == 1 && ea.Scale > 0) {
        Byte(static_cast<uint8_t>(ea.Compressed));
      } else if (ea.DisplacementBytes > 0 && ea.Folded) {
        for (int k = 0; k < ea.DisplacementBytes; ++k) Byte(static_cast<uint8_t>(ea.Displacement >> (8 * k)));
      } else if (ea.DisplacementBytes > 0) {
        // A 64-bit address widens a dword displacement with its sign; a
        // 32-bit one (67) does not.
        signExtended_ = e.AddressSize == 64;
        Immediate(m, ea.DisplacementBytes * 8, ea.DisplacementBytes == 1 ? -1 : 0, ea.Relative, 0, 0, 0, "");
        signExtended_ = false;
      }
    } else if (c >= 0174 && c <= 0177) {
      Byte(static_cast<uint8_t>(RegisterNumber(op(n)) << 4));
    } else if (c == 0172 || c == 0173) {
      const uint8_t p = t.Code[++i];
      int low = 0;
      if (c == 0172) {
        int64_t v = 0;
        ConstantValue(a_, op(p & 7).OffsetExpression.get(), v);
        low = static_cast<int>(v & 15);
        Byte(static_cast<uint8_t>((RegisterNumber(op(p >> 3)) << 4) | low));
      } else {
        Byte(static_cast<uint8_t>((RegisterNumber(op(p >> 4)) << 4) | (p & 15)));
      }
    } else if ((c >= 0240 && c <= 0243) || c == 0250) {
      if (c != 0250) {
        const int v = RegisterNumber(op(n));
        e.VexRegister = v;
      }
      if (emit) {
        const uint32_t r = e.RexBits;
        const int vvvv = e.VexRegister;
        uint8_t p0 = static_cast<uint8_t>(e.VexMap & 3);
        if (!(r & kRexR)) p0 |= 0x80;
        if (!(r & (kRexX | kRexXX))) p0 |= 0x40;
        if (!(r & kRexB)) p0 |= 0x20;
        if (!(r & kRexRR)) p0 |= 0x10;
        uint8_t p1 = static_cast<uint8_t>(((r & kRexW) ? 0x80 : 0) | ((~vvvv & 15) << 3) | 4 | (e.VexWLP & 3));
        const TOperandRecord& first = op(0);
        uint8_t p2 = static_cast<uint8_t>(first.Decorators & 7);
        if (first.Decorators & 0x10) p2 |= 0x80;
        int ll = (e.VexWLP >> 2) & 3;
        bool b = false;
        if (item_.BroadcastOperand != 255) b = true;
        if (item_.RoundingCode >= 5 && item_.RoundingCode <= 8) {
          ll = item_.RoundingCode - 5;
          b = true;
        } else if (item_.RoundingCode == 9) {
          // With EVEX.b on a register form L'L is the rounding field, which
          // SAE alone leaves at 0 (nasm and llvm-mc write it so).
          ll = 0;
          b = true;
        }
        p2 |= static_cast<uint8_t>(ll << 5);
        if (b) p2 |= 0x10;
        if (!(vvvv & 16) && !(r & 0x2000)) p2 |= 0x08;
        Byte(0x62);
        Byte(p0);
        Byte(p1);
        Byte(p2);
      } else {
        count_ += 4;
      }
      i += 3;
    } else if ((c >= 0260 && c <= 0263) || c == 0270) {
      if (c != 0270) e.VexRegister = RegisterNumber(op(n));
      const uint32_t r = e.RexBits;
      const bool two = e.VexMap == 1 && !(r & (kRexX | kRexB | kRexW)) && item_.EncodingScheme != kPrefixVEX3;
      if (!emit) {
        count_ += 2;  // the third byte is counted once the walk knows X and B
        i += 2;
        continue;
      }
      const uint8_t lpp = static_cast<uint8_t>(((e.VexWLP >> 2) & 1) << 2 | (e.VexWLP & 3));
      const uint8_t v = static_cast<uint8_t>((~e.VexRegister & 15) << 3);
      if (two) {
        Byte(0xC5);
        Byte(static_cast<uint8_t>(((r & kRexR) ? 0 : 0x80) | v | lpp));
      } else {
        Byte(e.VexMap >= 64 ? 0x8F : 0xC4);
        Byte(static_cast<uint8_t>(((r & kRexR) ? 0 : 0x80) | ((r & kRexX) ? 0 : 0x40) | ((r & kRexB) ? 0 : 0x20) |
                                  (e.VexMap & 31)));
        Byte(static_cast<uint8_t>(((r & kRexW) ? 0x80 : 0) | v | lpp));
      }
      i += 2;
    } else if (c >= 0254 && c <= 0257) {
      signExtended_ = true;
      Immediate(op(n), 32, -1, false, 1, INT32_MIN, INT32_MAX, "Signed dword value is ouf of bounds");
      signExtended_ = false;
    } else if (c >= 0274 && c <= 0277) {
      int s = bits;
      if (e.RexBits & kRexW)
        s = 64;
      else if (prefixes_[kSlotOperandSize] == kPrefixO16)
        s = 16;
      else if (prefixes_[kSlotOperandSize] == kPrefixO32)
        s = 32;
      const int64_t lo = s >= 64 ? -128 : (int64_t{1} << s) - 128;
      const int64_t hi = s >= 64 ? -1 : (int64_t{1} << s) - 1;
      Immediate(op(n), 8, -1, false, 3, lo, hi, "Byte value is out of bounds");
    } else if (c == 0310) {
      if (bits == 64) {
        if (!emit) a_.MakeError(kErrorAddressing16In64);
        error_ = true;
      } else if (bits == 32 && prefixes_[kSlotAddressSize] != kPrefixA16) {
        Byte(0x67);
      }
    } else if (c == 0311) {
      if (bits != 32 && prefixes_[kSlotAddressSize] != kPrefixA32) Byte(0x67);
    } else if (c == 0313) {
      if (bits != 64 || prefixes_[kSlotAddressSize] == kPrefixA16 || prefixes_[kSlotAddressSize] == kPrefixA32)
        error_ = true;
    } else if (c == 0320 || c == 0321) {
      const int32_t want = c == 0320 ? kPrefixO16 : kPrefixO32;
      if (prefixes_[kSlotOperandSize] == 0)
        prefixes_[kSlotOperandSize] = want;
      else if (prefixes_[kSlotOperandSize] != want && a_.Run.CurrentPass >= 2 && !emit)
        a_.MakeErrorText("Invalid operand size prefix");
    } else if (c == 0323) {
      noWide = true;
    } else if (c == 0324) {
      if (!emit) e.RexBits |= kRexW;
    } else if (c == 0325) {
      if (!emit) e.RexBits |= kRexNoHigh;
    } else if (c == 0330) {
      Byte(t.Code[++i]);
    } else if (c == 0332) {
      Byte(0xF2);
    } else if (c == 0333) {
      Byte(0xF3);
    } else if (c == 0334) {
      if (!emit) e.RexBits |= kRexLockR;
      if ((e.RexBits & kRexR) && bits != 64) Byte(0xF0);
    } else if (c == 0336) {
      if (prefixes_[kSlotRep] == 0) prefixes_[kSlotRep] = kPrefixREP;
    } else if (c == 0337) {
      if (prefixes_[kSlotRep] == 0) prefixes_[kSlotRep] = kPrefixREPNE;
    } else if (c == 0341) {
      if (prefixes_[kSlotWait] == 0) prefixes_[kSlotWait] = kPrefixWAIT;
    } else if (c == 0361 || c == 0366) {
      Byte(0x66);
    } else if (c == 0367) {
      Byte(0x67);
    } else if (c == 0373) {
      Byte(bits == 16 ? 3 : 5);
    } else if (c >= 0374 && c <= 0376) {
      vsib = c - 0373;
    }
  }
  // O64 is REX.W on any legacy row but the o64nw ones (far returns, IRET,
  // SYSRET and SYSEXIT return to 64-bit code only with it); a VEX or EVEX
  // row keeps its own W.
  const bool o64 = prefixes_[kSlotOperandSize] == kPrefixO64 && bits == 64;
  if (!emit && (wide || o64) && !noWide && !(e.RexBits & (kRexVex | kRexEvex))) e.RexBits |= kRexW;
  if (!emit && noWide) e.RexBits &= ~kRexW;
  if (!emit && (e.RexBits & kRexVex) &&
      !(e.VexMap == 1 && !(e.RexBits & (kRexX | kRexB | kRexW)) && item_.EncodingScheme != kPrefixVEX3))
    ++count_;
  if (!emit && !error_) {
    // REX legality, once the whole walk is known.
    if ((e.RexBits & kRexNoHigh) && (e.RexBits & kRexHigh)) {
      a_.MakeErrorText("Instruction can't use high register");
      error_ = true;
    }
    if ((e.RexBits & (kRexVex | kRexEvex)) != 0) {
      if (e.RexBits & kRexHigh) {
        a_.MakeErrorText("Cannot use high register in AVX instruction");
        error_ = true;
      }
      if (bits != 64 && ((e.RexBits & (kRexB | kRexX | kRexR | kRexXX | kRexRR)) || e.VexRegister > 7)) {
        a_.MakeErrorText(Only64BitMessage(ExtendedRegister()));
        error_ = true;
      }
      if ((e.RexBits & kRexVex) && (e.VexRegister > 15 || (e.RexBits & (kRexRR | kRexXX)))) {
        a_.MakeErrorText("Invalid high-16 register in non-AVX-512");
        error_ = true;
      }
    } else if (e.RexBits & (kRexB | kRexX | kRexR | kRexW | kRexNeeded)) {
      if (e.RexBits & kRexHigh) {
        a_.MakeErrorText("Can't use high register in rex instruction");
        error_ = true;
      } else if (bits != 64) {
        // CR8 and up outside 64-bit code: LOCK stands for REX.R (AMD's
        // form, from the x86-64 processors on, as nasm writes it).
        const bool lockR = (e.RexBits & kRexLockR) && (e.RexBits & kRexR) &&
                           !(e.RexBits & (kRexB | kRexX | kRexW | kRexNeeded)) && a_.Pass.CPULevel >= kCPULevelX64;
        if (lockR) {
          ++count_;  // the F0 written where the row's LOCK-as-REX.R stands
        } else {
          const int reg = ExtendedRegister();
          std::string message = Only64BitMessage(reg);
          if ((e.RexBits & kRexLockR) && reg != 0 && (TRegisterTemplates[reg].Class & kControlDebugTest) != 0)
            message += " (32-bit code reaches it through LOCK from .cpu(x64) on)";
          a_.MakeErrorText(message);
          error_ = true;
        }
      } else {
        ++count_;  // the REX byte (counted where EmitRex placed it)
      }
    }
  }
  return count_;
}

void TEncoder::Handle() {
  item_.Segment = a_.Pass.CurrentSegment;
  item_.Section = a_.Pass.CurrentSection;
  if (item_.MnemonicIndex == 0 || item_.MnemonicIndex > kMnemonicCount) {
    a_.MakeError(kErrorInvalidOpcode);
    return;
  }
  for (int i = 0; i < item_.OperandCount; ++i) {
    // Outside 64-bit mode the ModRM form of RIP-relative addressing is an
    // absolute address: [rip+8] would read address 8.
    if (item_.Operands[static_cast<std::size_t>(i)].RIPMark != 0 && a_.Pass.Bits != 64) {
      a_.MakeErrorText("RIP-relative addressing exists only in 64-bit code");
      return;
    }
  }
  if (!DetermineAddressSize()) return;
  const TInstructionTemplate* chosen = nullptr;
  TEncoderScratch& cache = item_.Encoding;
  int result;
  if (cache.Template >= 0 && cache.TemplateBits == a_.Pass.Bits && cache.TemplateCPU == a_.Pass.CPULevel) {
    // Nothing the search reads has changed since this row was chosen.
    chosen = &TInstructionTemplates[cache.Template];
    result = 1;
  } else {
    shortInQuestion_ = false;
    result = Search(chosen);
    if (result == 1 && !shortInQuestion_) {
      cache.Template = static_cast<int32_t>(chosen - TInstructionTemplates);
      cache.TemplateBits = a_.Pass.Bits;
      cache.TemplateCPU = a_.Pass.CPULevel;
    }
  }
  if (result != 1 && a_.Pass.Bits == 64) {
    // Only JMP FAR and CALL FAR take a segment:offset pointer, in forms
    // 64-bit mode lacks; no size would give them one.
    for (int i = 0; i < item_.OperandCount; ++i)
      if ((item_.Operands[static_cast<std::size_t>(i)].Classes & (kColon | kMemory)) == kColon) {
        a_.MakeErrorText("A far jump or call to an immediate segment:offset cannot be encoded in 64-bit code: "
                         "jump or call through a far pointer in memory (jmp far [rax])");
        return;
      }
  }
  if (result != 1) {
    switch (result) {
      case -10:
      case -4: a_.MakeErrorText("Invalid combination of opcode and operands"); break;
      case -9: a_.MakeErrorText("Operation size not specified"); break;
      case -8: a_.MakeErrorText("Mismatch in operand sizes"); break;
      case -7: a_.MakeErrorText("Mismatch in the number of broadcasting elements"); break;
      case -6: a_.MakeErrorText("No instruction for this CPU level"); break;
      case -5: a_.MakeErrorText("Instruction not supported in " + std::to_string(a_.Pass.Bits) + "-bit mode"); break;
      case -3: a_.MakeErrorText("Specific encoding scheme not available"); break;
      case -2: a_.MakeErrorText("BND prefix isn't allowed"); break;
      case -1:
        a_.MakeErrorText(prefixes_[kSlotRep] == kPrefixREPNE ? "REPNE prefix isn't allowed"
                                                             : "REPNZ prefix isn't allowed");
        break;
      default: a_.MakeError(kErrorInternal); break;
    }
    return;
  }
  // POP CS is the lone byte 0F: on every processor after the 8086 it is the
  // escape byte and fuses with the next instruction (POP CS, NOP runs as
  // SETO AL).
  if (chosen->CodeLength == 2 && chosen->Code[0] == 1 && chosen->Code[1] == 0x0F &&
      (a_.Pass.Bits != 16 || a_.Pass.CPULevel > kCPULevel8086)) {
    a_.MakeErrorText("POP CS exists only on the 8086 (16-bit code at CPU level 8086)");
    return;
  }
  // JMP FAR or CALL FAR to one immediate: the offset and the segment of a
  // label. Only an MZ program has segments (elsewhere the offset stood in
  // for both); a literal pointer is written seg:offset.
  farLabel_ = false;
  if (item_.OperandCount == 1 && (chosen->OperandClasses[0] & kFar) != 0 &&
      (item_.Operands[0].Classes & (kImmediate | kMemory)) == kImmediate && (item_.Operands[0].Classes & kColon) == 0) {
    if (a_.Options.Target != kTargetMZEXE) {
      a_.MakeErrorText("A far jump or call to one address needs its segment, which only an MZ program's labels have: "
                       "write the segment and the offset (jmp 0x10:0x100)");
      return;
    }
    farLabel_ = true;
  }
  const bool isShort = chosen->Code[0] == 0370 || chosen->Code[0] == 0371;
  // Relaxation: past the cap, jumps only grow, so the layout settles.
  if (!isShort && a_.Run.CurrentPass >= kJumpCapPass && !a_.Run.WritePass) item_.Encoding.KeepLong = true;
  item_.Encoding.LastShort = isShort;
  item_.Encoding.LastPosition = a_.Pass.Position;
  if (isShort && chosen->Code[0] == 0371 && prefixes_[kSlotRep] == kPrefixBND) {
    prefixes_[kSlotRep] = 0;
    if (a_.Run.WritePass) a_.MakeWarning("jmp short does not init bnd regs - bnd prefix dropped");
  }
  if ((a_.Options.DefaultFlags & 2) != 0 && chosen->HasFlag(template_flag::kBND) && prefixes_[kSlotRep] == 0 &&
      !isShort)
    prefixes_[kSlotRep] = kPrefixBND;
  error_ = false;
  const int64_t codeSize = Walk(*chosen, false, 0, 0);
  if (error_ || a_.Messages.HasError) {
    if (!a_.Messages.HasError) a_.MakeError(kErrorInvalidOperands);
    return;
  }
  if (a_.Run.WritePass && prefixes_[kSlotLock] == kPrefixLOCK &&
      (!chosen->HasFlag(template_flag::kLockable) || (item_.Operands[0].Classes & kMemory) == 0))
    a_.MakeWarning("Instruction is not lockable");
  const int prefixBytes = EmitExplicitPrefixes(false);
  const int64_t total = prefixBytes + codeSize;
  if (a_.Run.CurrentPass <= 1 && !a_.Run.WritePass) {
    a_.Pass.Position += static_cast<int32_t>(total);
    return;
  }
  const int32_t start = a_.Pass.Position;
  EmitExplicitPrefixes(true);
  Walk(*chosen, true, prefixBytes, total);
  if (a_.Pass.Position - start != total && !a_.Messages.HasError) a_.MakeError(kErrorInternal);
}

}  // namespace

void EncodeInstruction(TAssembler& assembler, TCodeItem& item) {
  TEncoder encoder(assembler, item);
  encoder.Handle();
}

void FillAlignment(TAssembler& a, int64_t count) {
  static const char* const k16[] = {"",           "90",           "89F6",           "8D7400",          "8DB40000",
                                    "908DB40000", "89F68DB40000", "8D74008DB40000", "8DB400008DB40000"};
  static const char* const k32[] = {"",           "90",           "6690",           "8D7600",          "8D742600",
                                    "908D742600", "8DB600000000", "8DB42600000000", "908DB42600000000"};
  static const char* const k64[] = {
      "",           "90",           "6690",           "0F1F00",           "0F1F4000",
      "0F1F440000", "660F1F440000", "0F1F8000000000", "0F1F840000000000", "660F1F840000000000"};
  const int bits = a.Pass.Bits;
  if (bits != 16 && bits != 32 && bits != 64) return;
  auto hex = [&](const char* text) {
    for (const char* p = text; p[0] != 0 && p[1] != 0; p += 2)
      a.EmitByte(std::strtol(std::string(p, 2).c_str(), nullptr, 16));
  };
  while (count > 0 && !a.Messages.HasError) {
    const int chunk = static_cast<int>(std::min<int64_t>(count, 15));
    count -= chunk;
    if (bits == 64) {
      if (chunk <= 9) {
        hex(k64[chunk]);
      } else {
        for (int i = 0; i < chunk - 9; ++i) a.EmitByte(0x66);
        hex("2E0F1F840000000000");
      }
    } else if (chunk <= 8) {
      hex(bits == 16 ? k16[chunk] : k32[chunk]);
    } else {
      a.EmitByte(0xEB);
      a.EmitByte(chunk - 2);
      for (int i = 0; i < chunk - 2; ++i) a.EmitByte(0x90);
    }
  }
}

}  // namespace morvandelisk
