// The pass driver and the item handlers. Sizing passes run until no label
// moves (jumps that keep growing after a cap stay long); then one write pass
// stores the bytes and records the fix-ups.
#include "assembler/Backend.h"
#include "assembler/FloatConstants.h"
#include "assembler/InstructionTables.h"

#include <cstdio>
#include <iterator>
#include <string>

namespace morvandelisk {

std::string OutputName(uint8_t target) {
  static const char* const names[] = {"BIN",    "COM",    "MZEXE",   "PE32",   "PE64",  "COFFDOS",
                                      "COFF32", "COFF64", "ELF32",   "ELFX32", "ELF64", "OMF16",
                                      "OMF32",  "",       "RUNTIME", "TRI32",  "TRI64"};
  const std::string name = target < std::size(names) ? names[target] : "";
  const char initial = name.empty() ? 'x' : name[0];
  return std::string(initial == 'E' || initial == 'M' || initial == 'O' ? "an " : "a ") + name + " output";
}

namespace {

int64_t ValueOf(TAssembler& a, const TAssemblerExpression* e) {
  if (e == nullptr) return 0;
  return ValueToInt64(&a, Evaluate(e, a, false), true);
}

// A count or position as written, saturated at the 64-bit limits: a value
// past them stays past them instead of wrapping to a small one. Text, when
// asked, is the number in decimal for a message.
int64_t SaturatedValueOf(TAssembler& a, const TAssemblerExpression* e, std::string* text = nullptr) {
  if (e == nullptr) return 0;
  const TAssemblerValue v = Evaluate(e, a, false);
  if (v.ValueKind != kValueInteger) return ValueToInt64(&a, v, true);
  if (text != nullptr) *text = IntToDecimal(v.IntegerValue);
  if (IntFitsBits(v.IntegerValue, 63)) return IntToInt64(v.IntegerValue);
  return IntIsNegative(v.IntegerValue) ? INT64_MIN : INT64_MAX;
}

// A count, size, alignment or position: a whole number, saturated as
// SaturatedValueOf does, with its text as written for a message. A float is
// none (its bits would be a count no one wrote): the error names it, false.
bool WholeValueOf(TAssembler& a, const TAssemblerExpression* e, const std::string& what, int64_t& value,
                  std::string& text) {
  value = 0;
  if (e == nullptr) return true;
  const TAssemblerValue v = Evaluate(e, a, false);
  if (v.ValueKind == kValueFloat) {
    a.MakeErrorText(what + " must be a whole number, not the float " + FloatValueText(v));
    return false;
  }
  // Nor is a text: read by its characters it was a count no one wrote
  // ("ab" 24930 times; NASM reads it the other way round).
  if (v.ValueKind == kValueString) {
    a.MakeErrorText(what + " must be a whole number, not a text (a text in single quotes is the integer of its " +
                    "characters)");
    return false;
  }
  value = SaturatedValueOf(a, e, &text);
  if (text.empty()) text = std::to_string(value);
  return !a.Messages.HasError;
}

// A repetition count below zero repeats nothing, which is never what the
// text meant (a boot sector that outgrew its 510 bytes). The sizing passes
// may see a count an unsettled label made negative; the write pass sees
// the final one and refuses it, saying the count.
bool CountIsNegative(TAssembler& a, int64_t count, const std::string& what, const std::string& text) {
  if (count >= 0) return false;
  if (a.Run.WritePass) a.MakeErrorText(what + " is negative: " + text);
  return true;
}

std::string SignedHex(int64_t v) {
  char text[24];
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::snprintf(text, sizeof text, "%s0x%llX", v < 0 ? "-" : "", static_cast<unsigned long long>(magnitude));
  return text;
}

// A value the output's header holds in a field of its own (a PE image's
// SUBSYSTEM, SIZEOFSTACKRESERVE...): a whole number as for a count, not
// negative, and no wider than the field's bits, so that the header holds
// what the text wrote (never its low bits, nor a float's).
bool FieldValueOf(TAssembler& a, const TAssemblerExpression* e, const std::string& what, int bits, int64_t& value) {
  std::string text;
  if (!WholeValueOf(a, e, what, value, text)) return false;
  if (e == nullptr) return true;
  if (value < 0) {
    a.MakeErrorText(what + " is negative: " + text);
    return false;
  }
  const bool saturated = text != std::to_string(value);
  // A 64-bit field would hold it, but the value is kept in 63 bits: said
  // so, not that it is wider than the field.
  if (saturated && bits >= 64 && !IntIsNegative(IntParse(text)) &&
      IntCompare(IntParse(text), IntShiftLeftBy(IntSetInt64(1), 64)) < 0) {
    a.MakeErrorText(what + " " + text + " is past 0x7FFFFFFFFFFFFFFF, the largest value written in its 64-bit field");
    return false;
  }
  if (saturated || (bits < 63 && value >= (int64_t{1} << bits))) {
    a.MakeErrorText(what + " " + (saturated ? text : SignedHex(value)) + " does not fit the " + std::to_string(bits) +
                    " bits of its field");
    return false;
  }
  return true;
}

// A header value of a PE image, in a field of bits bits (of fieldBits64 in
// a PE64 image, when given). Every target takes the values of its block,
// as they were written for other assemblers of the format; one that no
// field of the output holds changes no byte, so it is read and said to be
// ignored, not refused. False when the field was not set.
bool SetHeaderValue(TAssembler& a, const TCodeItem& item, const char* what, int bits, int64_t& field,
                    int fieldBits64 = 0) {
  if (!item.Expression) return false;
  const uint8_t target = a.Options.Target;
  const bool pe = target == kTargetPE32 || target == kTargetPE64;
  const std::string name = what;
  if (!pe || name == "STACK" || name == "HEAP" || name == "TYPE") {
    std::string text;
    int64_t v = 0;
    if (!WholeValueOf(a, item.Expression.get(), name, v, text) || !a.Run.WritePass) return false;
    const bool elf = target == kTargetELF32 || target == kTargetELFX32 || target == kTargetELF64;
    // Only the flat outputs take STARTOFFSET; the others none of the
    // target's values.
    const bool flat = target == kTargetBIN || target == kTargetCOM || target == kTargetMZEXE;
    std::string hint =
        flat ? "of the target's values it takes only STARTOFFSET" : "it holds none of the target's values";
    if (name == "TYPE")
      hint = elf ? "its header's type is that of a relocatable object (1)" : "TYPE is a value of the ELF targets";
    else if (pe)
      hint = name == "STACK" ? "its stack is SIZEOFSTACKRESERVE and SIZEOFSTACKCOMMIT"
                             : "its heap is SIZEOFHEAPRESERVE and SIZEOFHEAPCOMMIT";
    a.MakeWarning(name + " = " + text + " is ignored: " + OutputName(target) + " has no field for it (" + hint + ")");
    return false;
  }
  if (fieldBits64 != 0 && target == kTargetPE64) bits = fieldBits64;
  int64_t v = 0;
  if (!FieldValueOf(a, item.Expression.get(), what, bits, v)) return false;
  field = v;
  return true;
}

// "Position out of range" with the limit, and what passes it when given.
std::string PositionOutOfRange(const std::string& what = {}) {
  return "Position out of range: " + (what.empty() ? std::string("the program grows") : what + " lies") +
         " past the limit of " + std::to_string(kMaxPosition >> 20) + " MB (" + SignedHex(kMaxPosition) + ")";
}

// A position or count past the program's limit is an error, not a buffer of
// gigabytes.
bool PositionFits(TAssembler& a, int64_t add) {
  const int64_t base = a.Pass.Position + (a.Pass.CurrentSection == nullptr ? a.Pass.StartOffset : 0);
  if (add < 0 || add > kMaxPosition || base + add > kMaxPosition) {
    a.MakeErrorText(add < 0 || add > kMaxPosition ? PositionOutOfRange("a step of " + SignedHex(add))
                                                  : PositionOutOfRange(SignedHex(base + add)));
    return false;
  }
  return true;
}

void WalkItems(TAssembler& a, TCodeItem* first);

// A loop of the passes while it runs: the innermost one names the loop
// limit's error.
class TLoopScope {
 public:
  TLoopScope(TAssembler& a, const TCodeItem& item)
      : A(a), SavedPlace(a.Run.LoopPlace), SavedSerial(a.Run.LoopSerial) {
    ++A.Run.LoopDepth;
    A.Run.LoopPlace.Line = item.Line;
    A.Run.LoopPlace.Column = A.Run.LoopPlace.StatementColumn = item.Column;
    A.Run.LoopPlace.FileIndex = item.FileIndex;
    A.Run.LoopSerial = item.Serial;
  }
  ~TLoopScope() {
    --A.Run.LoopDepth;
    A.Run.LoopPlace = SavedPlace;
    A.Run.LoopSerial = SavedSerial;
  }
  TLoopScope(const TLoopScope&) = delete;
  TLoopScope& operator=(const TLoopScope&) = delete;

 private:
  TAssembler& A;
  TSourcePlace SavedPlace;
  int32_t SavedSerial;
};

// The first address a tree names: a label, import or segment, "$" or "$$";
// empty when it names none.
std::string FirstAddressName(TAssembler& a, const TAssemblerExpression* e) {
  if (e == nullptr) return {};
  if (e->Operation == 'h') return "$";
  if (e->Operation == 'H') return "$$";
  if (e->Operation == 'v' && (e->Flags & 1) == 0) {
    const TUserSymbol* s = a.Program->UserSymbols.Get(e->Index);
    if (s != nullptr && (s->SymbolType == kSymbolLabel || s->SymbolType == kSymbolImport ||
                         s->SymbolType == kSymbolSegment))
      return s->WrittenName.empty() ? s->Name : s->WrittenName;
  }
  for (const TAssemblerExpression* child : {e->Left.get(), e->Right.get(), e->Third.get()})
    if (std::string name = FirstAddressName(a, child); !name.empty()) return name;
  return {};
}

void StoreBytes(TAssembler& a, const uint8_t* bytes, int64_t count) {
  for (int64_t i = 0; i < count; ++i) a.EmitByte(bytes[i]);
}

void HandleData(TAssembler& a, TCodeItem& item) {
  const TAssemblerExpression* e = item.Expression.get();
  const int32_t size = static_cast<int32_t>(item.Count);
  if (e == nullptr) {
    a.MakeError(kErrorInternal);
    return;
  }
  // Strings and floats are final at parse time or fold to constants; an
  // integer goes through a fix-up so labels take their final values. An MZ
  // segment part always does: the fix-up refuses it unless it names a label
  // or a segment.
  TAssemblerValue value;
  const bool segmentPart = a.Options.Target == kTargetMZEXE && (RelocationFlags(e) & 3) != 0;
  const bool constant = !segmentPart && IsConstantTree(e, a);
  // The write pass reads the value as every other statement does, so that a
  // text or float under an operator that takes none is the same error at
  // every width as in an EQU or an instruction (not a silent 0).
  if (constant) value = Evaluate(e, a, !a.Run.WritePass);
  if (a.Messages.HasError) return;
  if (constant && value.ValueKind == kValueString) {
    const std::string& text = value.StringValue;
    std::size_t n = text.size();
    if (size > 0 && n % static_cast<std::size_t>(size) != 0)
      n += static_cast<std::size_t>(size) - n % static_cast<std::size_t>(size);
    for (std::size_t i = 0; i < n; ++i) a.EmitByte(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    return;
  }
  if (constant && value.ValueKind == kValueFloat) {
    TAssemblerValue f = value;
    bool outOfRange = false;
    if (f.FloatSize() != size && !ConvertFloatValue(value, size, f, &outOfRange)) {
      a.MakeError(kErrorInternal);
      return;
    }
    if (outOfRange && a.Run.WritePass) {
      const TFloatFormat* format = FloatFormatBySize(size);
      a.MakeWarningOnce(FloatRangeMessage("Float constant " + FloatValueText(value), size,
                                          format != nullptr && FloatIsInfinite(f.FloatBytes(), *format)));
    }
    uint8_t bytes[64];
    for (int i = 0; i < size && i < 64; ++i) bytes[i] = f.FloatBytes()[i];
    if (item.SecondExpression) {
      const int64_t n = ValueOf(a, item.SecondExpression.get());
      if (n >= 1 && n <= 8 * size) {
        // Clear n bits from the most significant end of the number.
        for (int64_t bit = 0; bit < n; ++bit) {
          const int64_t index = 8 * size - 1 - bit;
          bytes[index / 8] &= static_cast<uint8_t>(~(1u << (index % 8)));
        }
      } else if (a.Run.WritePass) {
        a.MakeError(kErrorTruncateRange);
      }
    }
    StoreBytes(a, bytes, size);
    return;
  }
  // "$" and "$$" are addresses: an object file or a loaded image relocates
  // them as it does a label, through the fix-up.
  TOperationSet here;
  here['h'] = here['H'] = true;
  if (constant && value.ValueKind == kValueInteger && (size == 1 || size == 2 || size == 4) &&
      IntFitsBits(value.IntegerValue, 63) && !ContainsOperation(e, here)) {
    // Final already: stored now, so BYTEDIFF sees it.
    const int64_t v = IntToInt64(value.IntegerValue);
    if (size == 1)
      a.EmitByte(v);
    else if (size == 2)
      a.EmitWord(v);
    else
      a.EmitDword(v);
    return;
  }
  switch (size) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 10:
    case 16:
    case 32:
    case 64: {
      TFixupRequest r;
      r.Expression = e;
      r.RelocationFlags = RelocationFlags(e);
      r.Bits = size * 8;
      AddFixup(a, r);
      return;
    }
    default: a.MakeError(kErrorInternal); return;
  }
}

void HandleItem(TAssembler& a, TCodeItem& item) {
  a.Place.Line = item.Line;
  a.Place.Column = item.Column;
  a.Place.FileIndex = item.FileIndex;
  a.Run.CurrentSerial = item.Serial;
  TAssemblerProgram& p = *a.Program;
  TUserSymbol* symbol = p.UserSymbols.Get(item.SymbolIndex);
  switch (item.Kind) {
    case kItemInstruction: EncodeInstruction(a, item); break;
    case kItemLabel:
      if (symbol != nullptr && symbol->PlacedInSerial == a.Run.PassSerial) {
        // One label, two places: a statement that TIMES, .repeat or .while
        // assembles more than once (or an include read twice).
        a.MakeErrorText(AssemblerErrorMessage(kErrorSymbolAlreadyDefined) + ": " +
                        (symbol->WrittenName.empty() ? symbol->Name : symbol->WrittenName) +
                        " (its statement is assembled more than once)");
        break;
      }
      if (symbol != nullptr) {
        symbol->PlacedInSerial = a.Run.PassSerial;
        if (symbol->Defined && (symbol->Position != a.Pass.Position || symbol->Section != a.Pass.CurrentSection))
          a.Run.LayoutChanged = true;
        if (!symbol->Defined) a.Run.LayoutChanged = true;
        symbol->Segment = a.Pass.CurrentSegment;
        symbol->Section = a.Pass.CurrentSection;
        symbol->Position = a.Pass.Position;
        symbol->Defined = true;
        symbol->DefinedInPass = a.Run.WritePass ? -1 : a.Run.CurrentPass;
        MarkSymbolUsed(*symbol);
      }
      break;
    case kItemConstant:
      if (symbol != nullptr && (symbol->SymbolType == kSymbolAssignment || symbol->SymbolType == kSymbolConstant ||
                                symbol->SymbolType == kSymbolStructMember)) {
        TAssemblerValue v = Evaluate(item.Expression.get(), a, !a.Run.WritePass);
        symbol->Value = v;
        // What a pass reads of a variable is what an assignment of the same
        // pass gave it.
        if (symbol->SymbolType == kSymbolAssignment) symbol->AssignedInPass = a.Run.PassSerial;
        // A variable holds a number: where a linker or loader places the
        // code, an address in it would lose its relocation at every use.
        // Where the output is placed at its origin a variable may hold an
        // address, but not an external's: the number would be the origin's.
        const uint8_t target = a.Options.Target;
        const bool placedLater = target != kTargetBIN && target != kTargetCOM && target != kTargetMZEXE;
        if (symbol->SymbolType == kSymbolAssignment && a.Run.WritePass) {
          if (!placedLater)
            RefuseSymbolNotHeld(a, item.Expression.get(), a.Pass.CurrentSection,
                                target == kTargetMZEXE ? kOutputMZ : kOutputFlat);
          else if (HoldsAddress(item.Expression.get(), a))
            a.MakeErrorText("Variable " + (symbol->WrittenName.empty() ? symbol->Name : symbol->WrittenName) +
                            " would hold an address, which only a relocation carries in this output: define it "
                            "with EQU");
        }
      }
      break;
    case kItemTimes: {
      const std::string what = item.Count != 0 ? "DUP count" : "TIMES count";
      std::string text;
      int64_t count = 0;
      if (!WholeValueOf(a, item.Expression.get(), what, count, text)) break;
      if (CountIsNegative(a, count, what, text) || !a.LoopCountFits(what, count, text)) break;
      TLoopScope loop(a, item);
      for (int64_t i = 0; i < count && !a.Messages.HasError && a.CountLoopSteps(1); ++i) {
        WalkItems(a, item.Body);
        if (a.Pass.Position > kMaxPosition) a.MakeErrorText(PositionOutOfRange());
      }
      break;
    }
    case kItemData: HandleData(a, item); break;
    case kItemDataString: {
      const int64_t length = static_cast<int64_t>(item.Text.size());
      std::string startText, lengthText;
      int64_t start = 0, n = 0;
      if (!WholeValueOf(a, item.Expression.get(), "INCBIN start", start, startText) ||
          !WholeValueOf(a, item.SecondExpression.get(), "INCBIN length", n, lengthText))
        break;
      // A start or length below zero has no bytes to stand for (the whole
      // file, or none, was what it once gave).
      if (CountIsNegative(a, start, "INCBIN start", startText) || CountIsNegative(a, n, "INCBIN length", lengthText))
        break;
      start = std::min(start, length);
      n = item.SecondExpression ? std::min(n, length - start) : length - start;
      if (!PositionFits(a, n)) break;
      StoreBytes(a, reinterpret_cast<const uint8_t*>(item.Text.data()) + start, n);
      break;
    }
    case kItemReserve: {
      std::string text;
      int64_t v = 0;
      const bool dup = item.ElementSize <= 0 || item.ElementSize > kKeywordCount;
      const std::string what = std::string(dup ? "DUP" : TKeywordTemplates[item.ElementSize].Name) + " count";
      if (!WholeValueOf(a, item.Expression.get(), what, v, text) || CountIsNegative(a, v, what, text)) break;
      if (v > kMaxPosition / std::max<int64_t>(item.Count, 1)) {
        a.MakeErrorText(PositionOutOfRange(std::string(dup ? "DUP" : TKeywordTemplates[item.ElementSize].Name) +
                                           " " + text + (item.Count == 1 ? "" : " * " + std::to_string(item.Count)) +
                                           (item.Count == 1 && text == "1" ? " byte" : " bytes")));
        break;
      }
      const int64_t bytes = v <= 0 ? 0 : v * item.Count;
      if (!PositionFits(a, bytes)) break;
      if (a.Run.WritePass)
        a.EmitZeros(bytes);
      else
        a.Pass.Position += static_cast<int32_t>(bytes);
      break;
    }
    case kItemEntryPoint:
      a.Pass.EntryPointSection = a.Pass.CurrentSection;
      a.Pass.EntryPointOffset = a.Pass.Position;
      a.Pass.EntryPointSegment = a.Pass.CurrentSection == nullptr ? a.Pass.CurrentSegment : nullptr;
      a.Pass.EntryPointItem = &item;
      // An MZ header starts a segment's code with CS at the segment's
      // paragraph: its IP, the offset in the segment, has 16 bits.
      if (a.Run.WritePass && a.Options.Target == kTargetMZEXE && a.Pass.EntryPointSegment != nullptr &&
          a.Pass.Position - a.Pass.EntryPointSegment->Start > 0xFFFF)
        a.MakeErrorText("The entry point lies " + SignedHex(a.Pass.Position - a.Pass.EntryPointSegment->Start) +
                        " bytes into its segment, past the 64 KiB that the MZ header's IP reaches from the "
                        "segment's start");
      break;
    case kItemOrg:
    case kItemStartOffset: {
      const std::string name = item.Kind == kItemOrg ? "ORG" : "STARTOFFSET";
      // Only a flat binary, a COM program and an MZ executable have an
      // origin. An output of sections has its addresses from the linker or
      // from the image's bases, and a code image is loaded where the engine
      // chooses: there STARTOFFSET outside a section changed nothing, or
      // moved every address the loader adds its base to past its place.
      // (Inside a section it is ORG, as everywhere.)
      const uint8_t target = a.Options.Target;
      const bool tri = target == kTargetTRI32 || target == kTargetTRI64;
      if (item.Kind == kItemStartOffset && a.Pass.CurrentSection == nullptr &&
          (tri || (target >= kTargetPE32 && target <= kTargetOMF32))) {
        // 0, these targets' own start offset, moves nothing: taken as
        // every other value no field holds.
        std::string text;
        int64_t v = 0;
        if (!WholeValueOf(a, item.Expression.get(), "STARTOFFSET", v, text)) break;
        if (v == 0) {
          if (a.Run.WritePass)
            a.MakeWarning("STARTOFFSET = 0 is ignored: " + OutputName(target) +
                          " has no origin, and 0 moves no address (another value is an error)");
          break;
        }
        a.MakeErrorText(tri ? "STARTOFFSET has no field in a code image (TRI32, TRI64): the engine loads it where it "
                              "chooses, and its addresses count from its first byte"
                            : "STARTOFFSET has no field in an output of sections: their addresses are the linker's, "
                              "or the image's CODEBASE and IMAGEBASE");
        break;
      }
      std::string text;
      int64_t v = 0;
      if (!WholeValueOf(a, item.Expression.get(), name + " position", v, text)) break;
      const bool asStart = item.Kind == kItemStartOffset || a.Options.Target == kTargetBIN;
      const bool inSection = a.Pass.CurrentSection != nullptr;
      // The first one of a flat binary is its origin, as nasm's ORG: the
      // addresses of the whole output count from it, unless the bytes
      // before it already reach past it.
      const bool origin = !inSection && asStart && !a.Pass.StartOffsetSet;
      const int64_t here = inSection || origin ? a.Pass.Position : a.Pass.StartOffset + a.Pass.Position;
      // Past the limit, the position is named as written (not as the 64
      // bits it was saturated to).
      const std::string written = v > INT64_MIN && v < INT64_MAX ? SignedHex(v) : text;
      if (v > kMaxPosition && !origin) {
        a.MakeErrorText(PositionOutOfRange("the position " + written));
        break;
      }
      if (v < here && a.Run.WritePass) {
        // The text asks to go back over bytes already placed. (The sizing
        // passes may see a position that an unsettled label put behind.)
        if (v < -kMaxPosition) {
          a.MakeErrorText(name + " goes back below the program's start: " + written);
          break;
        }
        const uint64_t back = static_cast<uint64_t>(here) - static_cast<uint64_t>(v);
        a.MakeErrorText(name + " goes back " + std::to_string(back) + (back == 1 ? " byte: " : " bytes: ") +
                        SignedHex(v) + " lies below the current position " + SignedHex(here));
        break;
      }
      if (origin) {
        // Every address of the output counts from the origin: one computed
        // from an address would be its own solution (l = origin + offset).
        if (const std::string first = FirstAddressName(a, item.Expression.get()); !first.empty()) {
          a.MakeErrorText("The origin of a flat binary (its first " +
                          std::string(item.Kind == kItemOrg ? ".org" : ".startoffset") +
                          ") must be a number, not an address: " + first);
          break;
        }
        if (v < 0) break;  // a sizing pass's position; the write pass says where it lies
        if (v > kMaxPosition) {
          a.MakeErrorText(PositionOutOfRange("the origin " + written));
          break;
        }
        a.Pass.StartOffset = static_cast<int32_t>(v);
      } else if (v >= here && PositionFits(a, v - here)) {
        FillAlignment(a, v - here);
      }
      if (!inSection) a.Pass.StartOffsetSet = true;
      break;
    }
    case kItemAlign: {
      std::string text;
      int64_t v = 0;
      if (!WholeValueOf(a, item.Expression.get(), "ALIGN value", v, text) || v == 0) break;
      if (v < 0) {
        a.MakeErrorText("ALIGN value is negative: " + text);
        break;
      }
      if (v > kMaxPosition) {
        a.MakeErrorText(PositionOutOfRange("the alignment " + text));
        break;
      }
      const int64_t here = a.Pass.Position + (a.Pass.CurrentSection == nullptr ? a.Pass.StartOffset : 0);
      const int64_t r = here % v;
      if (r != 0 && PositionFits(a, v - r)) FillAlignment(a, v - r);
      break;
    }
    case kItemCPU: a.Pass.CPULevel = static_cast<int32_t>(item.Count); break;
    case kItemBits: {
      const int64_t v = item.Count + (item.Expression ? ValueOf(a, item.Expression.get()) : 0);
      if (v == 16 || v == 32 || v == 64)
        a.Pass.Bits = static_cast<int32_t>(v);
      else
        a.MakeError(kErrorInvalidBits);
      break;
    }
    // STACK and HEAP have no field in any output: read and said to be
    // ignored.
    case kItemStack: SetHeaderValue(a, item, "STACK", 64, a.Options.StackSize); break;
    case kItemHeap: SetHeaderValue(a, item, "HEAP", 64, a.Options.HeapSize); break;
    // Loaders map sections at page boundaries and images at 64 KiB ones:
    // said at the line that sets the base (the writer finds it only after
    // the last line), in the write pass, where a difference of labels in
    // the value has settled.
    case kItemCodeBase:
      if (SetHeaderValue(a, item, "CODEBASE", 32, a.Options.CodeBase) && a.Run.WritePass && !a.Messages.HasError &&
          (a.Options.CodeBase <= 0 || a.Options.CodeBase % 0x1000 != 0))
        a.MakeErrorText("CODEBASE " + SignedHex(a.Options.CodeBase) +
                        " is no multiple of 0x1000 past the headers (0x1000, 0x2000 ...)");
      break;
    case kItemImageBase:
      if (SetHeaderValue(a, item, "IMAGEBASE", 32, a.Options.ImageBase, 64) && a.Run.WritePass &&
          !a.Messages.HasError && a.Options.ImageBase % 0x10000 != 0)
        a.MakeErrorText("IMAGEBASE " + SignedHex(a.Options.ImageBase) + " is no multiple of 0x10000");
      break;
    case kItemLibrary: p.CurrentLibrary = item.Text; break;
    case kItemImport: a.AddImport(item.SymbolIndex, p.CurrentLibrary, item.Text); break;
    case kItemExport: a.AddExport(item.SymbolIndex, item.Text); break;
    case kItemEnd: a.Pass.EndOffset = a.Pass.Position; break;
    case kItemSmartLink:
      if (symbol != nullptr && symbol->Used) WalkItems(a, item.Body);
      break;
    case kItemByteDiff: {
      const bool flat = a.Pass.CurrentSection == nullptr;
      TMemoryStream& stream = flat ? p.OutputStream : a.Pass.CurrentSection->Data;
      const std::size_t start = stream.Size();
      WalkItems(a, item.Body);
      if (a.Run.WritePass) {
        uint8_t previous = 0;
        for (std::size_t i = start; i < stream.Size(); ++i) {
          const uint8_t original = stream.Data()[i];
          stream.Data()[i] = static_cast<uint8_t>(original - previous);
          previous = original;
        }
      }
      break;
    }
    case kItemStruct:
      if (symbol != nullptr) symbol->Value = TAssemblerValue::Integer(0);
      break;
    case kItemStructMember: {
      int64_t size = item.ElementSize;
      if (TUserSymbol* t = p.UserSymbols.Get(item.ThirdSymbol)) size += ValueToInt64(&a, t->Value, false);
      if (TUserSymbol* s = p.UserSymbols.Get(item.SecondSymbol)) {
        const int64_t running = ValueToInt64(&a, s->Value, false);
        if (symbol != nullptr) {
          symbol->SymbolType = kSymbolStructMember;
          // A count that names a later member of its own structure moves
          // this one from pass to pass: the layout must settle, as for
          // labels, or the offsets written would not be the ones the
          // counts read.
          if (symbol->Value.ValueKind != kValueInteger || !IntFitsBits(symbol->Value.IntegerValue, 63) ||
              IntToInt64(symbol->Value.IntegerValue) != running)
            a.Run.LayoutChanged = true;
          symbol->Value = TAssemblerValue::Integer(running);
        }
        std::string text;
        int64_t count = item.Count;
        if (item.Expression && !WholeValueOf(a, item.Expression.get(), "Struct member count", count, text)) break;
        // A member of fewer than no elements would shrink the structure.
        if (CountIsNegative(a, count, "Struct member count", text)) break;
        // No structure is larger than a program (each term below the limit,
        // the end cannot overflow).
        if (count > kMaxPosition || size < 0 || size > kMaxPosition || running < 0 || running > kMaxPosition ||
            running + size * count > kMaxPosition) {
          a.MakeErrorText(
              PositionOutOfRange(count > kMaxPosition ? "Struct member count " + text : "the structure's size"));
          break;
        }
        s->Value = TAssemblerValue::Integer(running + size * count);
      }
      break;
    }
    case kItemSection: {
      const uint8_t target = a.Options.Target;
      if (a.Pass.CurrentSegment != nullptr) {
        a.MakeErrorText("Sections inside segments not allowed");
      } else if (a.Pass.CurrentSection != nullptr) {
        a.MakeErrorText("Nested sections not allowed");
      } else if (target < kTargetPE32 || target > kTargetOMF32) {
        a.MakeErrorText("Sections in this target format not allowed");
      } else if (item.Section != nullptr) {
        TAssemblerSection* section = item.Section;
        // The section header's fields: 64 bits of flags in ELF64, 32 in
        // the other formats.
        // A COFF header holds an alignment as one of seven codes; any other
        // value was once written as none.
        const bool coff = target == kTargetCOFF32 || target == kTargetCOFF64 || target == kTargetCOFFDOS;
        const auto hasNoCode = [&](int64_t alignment) {
          if (!coff || alignment == 0 || (alignment <= 64 && (alignment & (alignment - 1)) == 0)) return false;
          a.MakeErrorText("Section alignment " + std::to_string(alignment) +
                          " has no code in a COFF section header: a power of two from 1 to 64");
          return true;
        };
        // Each block's own values, said at its line; the header takes the
        // blocks' values joined once the passes end (RunPasses),
        // which then cannot fail.
        int64_t flags = 0, alignment = 0;
        if (!FieldValueOf(a, item.Expression.get(), "Section flags", target == kTargetELF64 ? 64 : 32, flags) ||
            !FieldValueOf(a, item.SecondExpression.get(), "Section alignment", 32, alignment) || hasNoCode(alignment))
          break;
        // DJGPP's COFF has no string table for section names: a longer
        // name is cut to its 8 bytes, as nasm's -f coff does, and two
        // sections cut to one name would be one to the linker (said at the
        // later one's block). A PE image's header keeps 8 bytes too, as
        // GNU ld writes images: its loader joins nothing, but the image
        // would name two sections alike, so that is said as well.
        const bool pe = target == kTargetPE32 || target == kTargetPE64;
        if ((target == kTargetCOFFDOS || pe) && a.Run.WritePass) {
          const std::string cut = section->Name.substr(0, 8);
          const TAssemblerSection* other = a.Pass.SectionsByCutName.emplace(cut, section).first->second;
          const std::string where = pe ? OutputName(target) : std::string("a COFFDOS object");
          if (other != section) {
            const std::string both = "Sections \"" + other->Name + "\" and \"" + section->Name + "\" are both \"" +
                                     cut + "\" in " + where + ", whose section names have 8 bytes";
            if (!pe) {
              a.MakeErrorText(both + ": the linker would join them");
              break;
            }
            a.MakeWarningOnce(both + ": the image holds two sections of that name");
          } else if (section->Name.size() > 8) {
            a.MakeWarningOnce("Section name \"" + section->Name + "\" is cut to \"" + cut + "\": " + where +
                              "'s section names have 8 bytes");
          }
        }
        const int32_t savedPosition = a.Pass.Position;
        a.Pass.CurrentSection = section;
        a.Pass.Position = static_cast<int32_t>(section->Position);
        WalkItems(a, item.Body);
        section->Position = a.Pass.Position;
        a.Pass.CurrentSection = nullptr;
        a.Pass.Position = savedPosition;
      }
      break;
    }
    case kItemSegment: {
      if (a.Pass.CurrentSection != nullptr) {
        a.MakeErrorText("Segments inside sections not allowed");
        break;
      }
      if (a.Options.Target != kTargetMZEXE) {
        a.MakeErrorText("Segments in this target format not allowed");
        break;
      }
      // A segment begins on a paragraph of the load module, where the
      // loader's segment and the relocated paragraph put it, so that its
      // offsets count from 0 there. (Under an origin off a paragraph the
      // labels' paragraphs are not the module's: one counted so would put
      // every far address the origin's odd bytes past its label.)
      const int64_t r = a.Pass.Position & 15;
      if (r != 0 && PositionFits(a, 16 - r)) FillAlignment(a, 16 - r);
      TAssemblerSegment* const segment = item.Segment;
      if (segment != nullptr) segment->Start = a.Pass.Position;
      a.Pass.CurrentSegment = segment;
      WalkItems(a, item.Body);
      a.Pass.CurrentSegment = nullptr;
      break;
    }
    case kItemDirectoryEntry: {
      if (a.Pass.CurrentSection == nullptr) {
        a.MakeErrorText("Directory entries are allowed inside sections only");
        break;
      }
      if (!item.Expression) {
        a.MakeErrorText("Directory entry expression error");
        break;
      }
      const TAssemblerValue v = Evaluate(item.Expression.get(), a, false);
      if (v.ValueKind != kValueInteger) {
        a.MakeErrorText("Result of directory entry expression must be a longint content");
        break;
      }
      if (!IntFitsBits(v.IntegerValue, 63) || IntToInt64(v.IntegerValue) < 0 || IntToInt64(v.IntegerValue) > 15) {
        a.MakeErrorText("Result longint constant value of directory entry expression is out of bound");
        break;
      }
      TAssemblerSection* section = a.Pass.CurrentSection;
      const int64_t start = a.Pass.Position;
      WalkItems(a, item.Body);
      p.DirectoryEntries[static_cast<std::size_t>(IntToInt64(v.IntegerValue))] =
          TDirectoryEntry{section, start, a.Pass.Position - start};
      break;
    }
    case kItemWarning:
      if (a.Run.WritePass) a.MakeWarning(ValueToString(Evaluate(item.Expression.get(), a, false)));
      break;
    case kItemError: a.MakeErrorText(ValueToString(Evaluate(item.Expression.get(), a, false))); break;
    case kItemSubsystem: SetHeaderValue(a, item, "SUBSYSTEM", 16, a.Options.Subsystem); break;
    case kItemCharacteristics: SetHeaderValue(a, item, "CHARACTERISTICS", 16, a.Options.Characteristics); break;
    case kItemDLLCharacteristics:
      SetHeaderValue(a, item, "DLLCHARACTERISTICS", 16, a.Options.DLLCharacteristics);
      break;
    case kItemSizeOfStackReserve:
      SetHeaderValue(a, item, "SIZEOFSTACKRESERVE", 32, a.Options.SizeOfStackReserve, 64);
      break;
    case kItemSizeOfStackCommit:
      SetHeaderValue(a, item, "SIZEOFSTACKCOMMIT", 32, a.Options.SizeOfStackCommit, 64);
      break;
    case kItemSizeOfHeapReserve:
      SetHeaderValue(a, item, "SIZEOFHEAPRESERVE", 32, a.Options.SizeOfHeapReserve, 64);
      break;
    case kItemSizeOfHeapCommit: SetHeaderValue(a, item, "SIZEOFHEAPCOMMIT", 32, a.Options.SizeOfHeapCommit, 64); break;
    case kItemImageType: SetHeaderValue(a, item, "TYPE", 16, a.Options.ImageType); break;
    default: break;
  }
  if (a.Pass.Position > kMaxPosition && !a.Messages.HasError) a.MakeErrorText(PositionOutOfRange());
}

void WalkItems(TAssembler& a, TCodeItem* first) {
  for (TCodeItem* item = first; item != nullptr && !a.Messages.HasError && a.CountLoopSteps(1); item = item->Next) {
    a.Run.CurrentSerial = item->Serial;
    switch (item->Kind) {
      case kItemRepeat: {
        if (!item->Expression) break;
        a.Place.Line = item->Line;
        a.Place.Column = item->Column;
        a.Place.FileIndex = item->FileIndex;
        std::string text;
        int64_t count = 0;
        if (!WholeValueOf(a, item->Expression.get(), "REPEAT count", count, text)) break;
        // As nasm's %rep: a negative count assembles nothing, and says so.
        if (count < 0 && a.Run.WritePass) a.MakeWarning("REPEAT count is negative: " + text + ": the block is not assembled");
        if (!a.LoopCountFits("REPEAT count", count, text)) break;
        const int64_t saved = a.Run.Counter;
        a.Run.Counter = 0;
        TLoopScope loop(a, *item);
        for (int64_t i = 0; i < count && !a.Messages.HasError && a.CountLoopSteps(1); ++i) {
          WalkItems(a, item->Body);
          ++a.Run.Counter;
          if (a.Pass.Position > kMaxPosition) a.MakeErrorText(PositionOutOfRange());
        }
        a.Run.Counter = saved;
        break;
      }
      case kItemWhile: {
        if (!item->Expression) break;
        const int64_t saved = a.Run.Counter;
        a.Run.Counter = 0;
        TLoopScope loop(a, *item);
        while (!a.Messages.HasError) {
          a.Place.Line = item->Line;
          a.Place.Column = item->Column;
          a.Place.FileIndex = item->FileIndex;
          if (!EvaluateCondition(item->Expression.get(), a) || !a.CountLoopSteps(1)) break;
          WalkItems(a, item->Body);
          ++a.Run.Counter;
          if (a.Pass.Position > kMaxPosition && !a.Messages.HasError) a.MakeErrorText(PositionOutOfRange());
        }
        a.Run.Counter = saved;
        break;
      }
      case kItemIf: {
        if (!item->Expression) break;
        a.Place.Line = item->Line;
        a.Place.Column = item->Column;
        a.Place.FileIndex = item->FileIndex;
        const bool holds = EvaluateCondition(item->Expression.get(), a);
        if (a.Messages.HasError) break;
        WalkItems(a, holds ? item->Body : item->ElseBody);
        break;
      }
      default: HandleItem(a, *item); break;
    }
  }
}

void RunOnePass(TAssembler& a, bool write) {
  a.Pass = TAssemblerPassState{};
  ++a.Run.PassSerial;
  // An MZ program is loaded 0x100 bytes into its segment, as a COM program.
  if (a.Options.Target == kTargetMZEXE) a.Pass.StartOffset = 0x100;
  a.Run.WritePass = write;
  a.Run.Counter = 0;
  a.Run.HereAdjust = 0;
  a.Run.LayoutChanged = false;
  a.Program->OutputStream.Clear();
  a.Program->CurrentLibrary.clear();
  a.ResetSections();
  a.ResetSegments();
  // The target's start offset (COM: 0x100) is the default until STARTOFFSET.
  if (a.Options.Target == kTargetCOM) a.Pass.StartOffset = 0x100;
  const uint8_t target = a.Options.Target;
  const bool pe = target == kTargetPE32 || target == kTargetPE64;
  if (pe || target == kTargetCOFF32 || target == kTargetCOFF64) BuildImportDirectory(a);
  WalkItems(a, a.Program->FirstItem);
  if (pe && !a.Messages.HasError) BuildExportDirectory(a);
  // A flat output's origin moves every address as a label moving would.
  if (a.Pass.StartOffset != a.Run.LastStartOffset) a.Run.LayoutChanged = true;
  a.Run.LastStartOffset = a.Pass.StartOffset;
}

}  // namespace

bool TAssembler::RunPasses() {
  if (!Run.Salvaging) {
    Run.ReadLoopSteps = Run.LoopSteps;
    Run.ReadTextBytes = Run.TextBytes;
  }
  Run.OutputKind = 0;
  Pass.EndOffset = -1;
  Program->DirectoryEntries = {};
  if (Messages.HasError) {
    ResetPassState();
    return false;
  }
  // A name the reader met undefined where no pass reads it again (folded
  // away, or read by a statement carried out at once): still undefined now,
  // it was misspelt.
  // Gathering the warnings before an error: the value of such a name was
  // dropped, so the statements before it read the same without it.
  for (const TAssemblerProgram::TNameUse& use : Program->UnresolvedNameUses) {
    if (Run.Salvaging) break;
    const TUserSymbol* symbol = Program->UserSymbols.Get(use.Symbol);
    if (symbol == nullptr || symbol->SymbolType != kSymbolUndefined) continue;
    Place.Line = use.Line;
    Place.Column = use.Column;
    Place.FileIndex = use.FileIndex;
    Run.CurrentSerial = use.Serial;
    MakeErrorText(AssemblerErrorMessage(kErrorSymbolNotFound) + ": " +
                  (symbol->WrittenName.empty() ? symbol->Name : symbol->WrittenName));
    ResetPassState();
    return false;
  }
  if (!PrepareProgram(*this)) {
    ResetPassState();
    return false;
  }
  if (Options.Target == kTargetRuntime) {
    // Its 32-bit start offset and 4-byte import slots cannot hold x86-64
    // addresses.
    MakeErrorText("The RUNTIME target is not supported on x86-64; use TRI64");
    return false;
  }
  Program->OutputStream.Clear();
  Run.Counter = 0;
  const int32_t fixed = Options.PassCountOverride;
  int32_t pass = 0;
  bool settled = false;
  while (!Messages.HasError) {
    ++pass;
    Run.CurrentPass = pass;
    Run.PassCount = pass;
    Status("Processing Pass " + std::to_string(pass));
    RunOnePass(*this, false);
    if (Messages.HasError) break;
    if (fixed >= 1) {
      if (pass >= fixed) {
        settled = true;
        break;
      }
      continue;
    }
    if (pass >= 2 && !Run.LayoutChanged) {
      settled = true;
      break;
    }
    if (pass >= kMaxPasses) break;
  }
  if (Messages.HasError) {
    ResetPassState();
    return false;
  }
  if (!settled) {
    MakeErrorText("The layout does not settle: labels still move after " + std::to_string(kMaxPasses) + " passes");
    Messages.ErrorOfWholeProgram = true;
    ResetPassState();
    return false;
  }
  Status("Write Pass");
  RunOnePass(*this, true);
  // The header values of sections opened more than once join their
  // blocks' values, each already read at its own block. (Gathering the
  // warnings before an error writes no header: the failing block is left
  // out there, and its value would fail here at no line.)
  for (TAssemblerSection* s = Program->FirstSection; s != nullptr && !Messages.HasError && !Run.Salvaging;
       s = s->Next) {
    int64_t flags = 0, alignment = 0;
    const int bits = Options.Target == kTargetELF64 ? 64 : 32;
    if (s->FlagsExpression && FieldValueOf(*this, s->FlagsExpression.get(), "Section flags", bits, flags))
      s->Flags = IntSetInt64(flags);
    if (s->AlignmentExpression && FieldValueOf(*this, s->AlignmentExpression.get(), "Section alignment", 32, alignment))
      s->Alignment = IntSetInt64(alignment);
  }
  if (Run.LayoutChanged && fixed < 1 && !Messages.HasError)
    MakeErrorText("The layout does not settle: labels moved in the write pass");
  if (Pass.EndOffset >= 0 && Program->OutputStream.Size() > static_cast<std::size_t>(Pass.EndOffset))
    Program->OutputStream.SetSize(static_cast<std::size_t>(Pass.EndOffset));
  Run.CodeSize = Pass.Position;
  return !Messages.HasError;
}

}  // namespace morvandelisk
