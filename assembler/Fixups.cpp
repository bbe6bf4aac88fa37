// Fix-ups: recorded by the write pass, resolved once the layout is final.
// A relocatable value must be a linear form: labels of one section that
// cancel need no relocation, one unpaired label plus a constant is
// relocated, anything else cannot be placed by a loader and is an error.
#include "assembler/Backend.h"

#include <cstdio>
#include <map>
#include <string>

namespace morvandelisk {

namespace {

// Values that change while the passes run (__COUNTER__, assignments) are
// taken as they are here; labels and "$" stay for the resolution.
void FreezePassValues(TExpressionPtr& node, TAssembler& a) {
  if (!node) return;
  if (node->Operation == 'c') {
    node = NewConstantNode(TAssemblerValue::Integer(a.Run.Counter));
    return;
  }
  if (node->Operation == 'v') {
    const TUserSymbol* s = a.Program->UserSymbols.Get(node->Index);
    if (s != nullptr && s->SymbolType == kSymbolAssignment) {
      // Through the evaluator: a variable not assigned yet in this pass is
      // reported there.
      const TAssemblerValue value = Evaluate(node.get(), a, true);
      node = NewConstantNode(value);
    }
    return;
  }
  FreezePassValues(node->Left, a);
  FreezePassValues(node->Right, a);
  FreezePassValues(node->Third, a);
}

}  // namespace

void AddFixup(TAssembler& a, const TFixupRequest& request) {
  if (!a.Run.WritePass) {
    MarkSymbolsUsed(request.Expression, a);
    a.Pass.Position += request.Bits / 8;
    a.Run.HereAdjust = 0;
    return;
  }
  TAssemblerFixup* f = a.NewFixup();
  f->Segment = a.Pass.CurrentSegment;
  f->Section = a.Pass.CurrentSection;
  f->Position = a.Pass.Position;
  f->RelocationFlags = request.RelocationFlags;
  f->Expression = CopyExpression(request.Expression);
  FreezePassValues(f->Expression, a);
  // Inside a loop each round keeps a copy of the tree: its nodes weigh in
  // the loop limit as statements do.
  a.CountLoopSteps(CountNodes(f->Expression.get()) / 4);
  f->Bits = static_cast<int16_t>(request.Bits);
  f->RelocationBits = f->Bits;
  f->Sign = static_cast<int8_t>(request.Sign);
  f->SignExtended = request.SignExtended;
  f->Relative = request.Relative;
  f->Line = a.Place.Line;
  f->Column = a.Place.Column;
  f->FileIndex = a.Place.FileIndex;
  f->Serial = a.Run.CurrentSerial;
  f->RangeMode = static_cast<int8_t>(request.RangeMode);
  f->Min = request.Min;
  f->Max = request.Max;
  f->Message = request.Message;
  f->HereAdjust = a.Run.HereAdjust;
  f->Trailing = request.Trailing;
  a.Run.HereAdjust = 0;
  MarkSymbolsUsed(f->Expression.get(), a);
  a.EmitZeros(request.Bits / 8);
}

namespace {

// A term of a linear form: a relocatable symbol, or "$"/"$$" of a section.
struct TTermKey {
  const void* Group;  // section (labels, "$", "$$") or the symbol itself (external, import)
  bool operator<(const TTermKey& o) const { return Group < o.Group; }
};

struct TLinearForm {
  bool Linear = true;
  // An image's sections lie at fixed distances from each other: a label of
  // one minus a label of another is a number there, as within one section.
  bool OneSpace = false;
  std::map<TTermKey, int64_t> Groups;
  TUserSymbol* FirstSymbol = nullptr;  // first symbol of each group, for the record
  std::map<TTermKey, TUserSymbol*> GroupSymbol;
};

bool IsRelocatable(const TUserSymbol* s) {
  return s != nullptr && (s->SymbolType == kSymbolLabel || s->SymbolType == kSymbolImport);
}

// A label, or an import placed on its slot of an object's import table:
// relocated through the section it lies in.
bool IsOwnPlace(const TUserSymbol* s) {
  return !s->External && (s->SymbolType == kSymbolLabel || (s->SymbolType == kSymbolImport && s->Section != nullptr));
}

const void* FlatGroup(const TAssemblerSection* section) {
  static const char kFlat = 0;
  return section != nullptr ? static_cast<const void*>(section) : static_cast<const void*>(&kFlat);
}

const void* PlaceGroup(const TAssemblerSection* section, const TLinearForm& f) {
  return FlatGroup(f.OneSpace ? nullptr : section);
}

bool IsImage(uint8_t target) { return target == kTargetPE32 || target == kTargetPE64; }

// A symbol whose value only a linker or loader supplies: an external, or
// an import that lies on no slot of the output's own import table.
bool IsSuppliedOutside(const TUserSymbol* s) {
  if (s == nullptr) return false;
  if (s->SymbolType == kSymbolImport) return s->Section == nullptr;
  return s->SymbolType == kSymbolLabel && s->External;
}

const TUserSymbol* FirstSuppliedOutside(const TAssemblerExpression* e, TAssembler& a) {
  if (e == nullptr) return nullptr;
  if (e->Operation == 'v' && (e->Flags & 1) == 0) {
    const TUserSymbol* s = a.Program->UserSymbols.Get(e->Index);
    if (IsSuppliedOutside(s)) return s;
  }
  for (const TAssemblerExpression* child : {e->Left.get(), e->Right.get(), e->Third.get()})
    if (const TUserSymbol* s = FirstSuppliedOutside(child, a)) return s;
  return nullptr;
}

bool HasRelocatable(const TAssemblerExpression* e, TAssembler& a) {
  if (e == nullptr) return false;
  if (e->Operation == 'h' || e->Operation == 'H') return true;
  if (e->Operation == 'v' && (e->Flags & 1) == 0 && IsRelocatable(a.Program->UserSymbols.Get(e->Index))) return true;
  return HasRelocatable(e->Left.get(), a) || HasRelocatable(e->Right.get(), a) || HasRelocatable(e->Third.get(), a);
}

void Collect(const TAssemblerExpression* e, int64_t k, TAssembler& a, const TAssemblerSection* here, TLinearForm& f) {
  if (e == nullptr || !f.Linear || k == 0) return;
  switch (e->Operation) {
    case 'v': {
      TUserSymbol* s = a.Program->UserSymbols.Get(e->Index);
      if ((e->Flags & 1) != 0 || !IsRelocatable(s)) return;
      const bool own = IsOwnPlace(s);
      const TTermKey key{own ? PlaceGroup(s->Section, f) : static_cast<const void*>(s)};
      f.Groups[key] += k;
      if (f.GroupSymbol.find(key) == f.GroupSymbol.end()) f.GroupSymbol[key] = s;
      return;
    }
    case 'h':
    case 'H': f.Groups[TTermKey{PlaceGroup(here, f)}] += k; return;
    case '+':
      Collect(e->Left.get(), k, a, here, f);
      Collect(e->Right.get(), k, a, here, f);
      return;
    case '-':
      Collect(e->Left.get(), k, a, here, f);
      Collect(e->Right.get(), -k, a, here, f);
      return;
    case '_': Collect(e->Left.get(), -k, a, here, f); return;
    case '(':
    case 'k':
    case 'i':
    case 'I': Collect(e->Left.get(), k, a, here, f); return;
    case '*': {
      const bool leftRel = HasRelocatable(e->Left.get(), a), rightRel = HasRelocatable(e->Right.get(), a);
      if (leftRel && rightRel) {
        f.Linear = false;
        return;
      }
      const TAssemblerExpression* c = leftRel ? e->Right.get() : e->Left.get();
      const TAssemblerValue v = Evaluate(c, a, true);
      if (v.ValueKind != kValueInteger || !IntFitsBits(v.IntegerValue, 63)) {
        f.Linear = false;
        return;
      }
      Collect(leftRel ? e->Left.get() : e->Right.get(), k * IntToInt64(v.IntegerValue), a, here, f);
      return;
    }
    default:
      if (HasRelocatable(e, a)) f.Linear = false;
      return;
  }
}

}  // namespace

bool HoldsAddress(const TAssemblerExpression* expression, TAssembler& a) {
  if (!HasRelocatable(expression, a)) return false;
  TLinearForm form;
  form.OneSpace = IsImage(a.Options.Target);
  Collect(expression, 1, a, a.Pass.CurrentSection, form);
  if (!form.Linear) return true;
  for (const auto& [key, coefficient] : form.Groups)
    if (coefficient != 0) return true;
  return false;
}

bool IsPlaceIn(const TAssemblerExpression* expression, TAssembler& a, const TAssemblerSection* section) {
  TLinearForm form;
  Collect(expression, 1, a, section, form);
  if (!form.Linear) return false;
  bool place = false;
  for (const auto& [key, coefficient] : form.Groups) {
    if (coefficient == 0) continue;
    if (key.Group != FlatGroup(section) || coefficient != 1) return false;
    place = true;
  }
  return place;
}

namespace {

bool IsTRI(uint8_t target) { return target == kTargetTRI32 || target == kTargetTRI64; }

// The widest field a relocation of the output fills: 32 bits in the 32-bit
// objects and images. A code image's loader adds its base to the whole
// field, 64 bits too.
int WidestRelocation(uint8_t target) {
  switch (target) {
    case kTargetCOFFDOS:
    case kTargetCOFF32:
    case kTargetELF32:
    case kTargetPE32:
    case kTargetOMF16:
    case kTargetOMF32: return 32;
    default: return 64;
  }
}

// A field wider than the relocation that fills it: the linker or loader
// adds to its low part only, so the value there is the low part's, its
// high part zero (a sign-extended high half would stay 0xFFFFFFFF after a
// positive address is added), with nasm's warning. Only an unsigned
// integer field of 64 bits is so; a signed one, or a wider one (a tword,
// which nasm refuses to hold an integer), is refused at its line.
bool FitRelocationWidth(TAssembler& a, TAssemblerFixup& f, TInt1024& value) {
  const int widest = WidestRelocation(a.Options.Target);
  f.RelocationBits = f.Bits;
  if (f.Bits <= widest) return true;
  const std::string bits = std::to_string(f.Bits);
  if (f.Bits != 64 || f.Relative || f.Sign < 0) {
    a.MakeErrorText((bits[0] == '8' ? "An " : "A ") + bits + "-bit " + (f.Bits == 64 ? "signed " : "") +
                    "field cannot hold a relocated value in " + OutputName(a.Options.Target) +
                    ", whose relocations fill at most " + std::to_string(widest) + " bits");
    return false;
  }
  a.MakeWarning(bits + "-bit unsigned relocation zero-extended from " + std::to_string(widest) + " bits");
  TInt1024 low = IntZero();
  for (int i = 0; i < widest / 32; ++i) low.Words[i] = value.Words[i];
  value = low;
  f.Addend = IntToInt64(value);
  f.RelocationBits = static_cast<int16_t>(widest);
  return true;
}

void WriteValue(TMemoryStream& stream, int32_t position, const TInt1024& value, int32_t bytes) {
  if (position < 0 || static_cast<std::size_t>(position) + static_cast<std::size_t>(bytes) > stream.Size()) return;
  for (int32_t i = 0; i < bytes; ++i)
    stream.Data()[position + i] = static_cast<uint8_t>(value.Words[i / 4] >> (8 * (i % 4)));
}

std::string SignedHex(int64_t v) {
  char text[24];
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::snprintf(text, sizeof text, "%s0x%llX", v < 0 ? "-" : "", static_cast<unsigned long long>(magnitude));
  return text;
}

// A value for a message: in hexadecimal as such values are written, in
// decimal past 64 bits.
std::string ValueText(const TInt1024& value) {
  if (IntFitsBits(value, 63)) return SignedHex(IntToInt64(value));
  if (IntIsNegative(value) || !IntFitsBits(value, 64)) return IntToDecimal(value);
  char text[24];
  std::snprintf(text, sizeof text, "0x%08X%08X", static_cast<unsigned>(value.Words[1]),
                static_cast<unsigned>(value.Words[0]));
  return text;
}

void RangeCheck(TAssembler& a, const TAssemblerFixup& f, const TInt1024& value) {
  const bool fits64 = IntFitsBits(value, 63);
  const int64_t v = fits64 ? IntToInt64(value) : 0;
  if (f.RangeMode == 1 || f.RangeMode == 2) {
    if (fits64 && v >= f.Min && v <= f.Max) {
      // A byte holds -128..255 as either reading; below that its bits are
      // another number (mov al, -129 stores +127), which db says too.
      if (f.Bits == 8 && v < -128) {
        char stored[8];
        std::snprintf(stored, sizeof stored, "0x%02X", static_cast<unsigned>(static_cast<uint8_t>(v)));
        a.MakeWarning(std::string("Invalid byte value range: ") + std::to_string(v) + " is stored as the byte " +
                      stored + " (" + std::to_string(static_cast<uint8_t>(v)) + ")");
      }
      return;
    }
    if (f.RangeMode == 2) {
      a.MakeErrorText(f.Message);
      return;
    }
    std::string text = std::string(f.Message) + ": " + ValueText(value);
    // The bit pattern of a negative number: the processor widens the field
    // with its sign, so the number that means these bits is the negative one.
    if (f.Min == INT32_MIN && v >= 0x80000000LL && v <= 0xFFFFFFFFLL)
      text += " (the processor sign-extends these 32 bits; " + SignedHex(v - 0x100000000LL) + " has them)";
    a.MakeErrorText(text);
    return;
  }
  if (f.RangeMode == 3) {
    // The bytes are nasm's: the low byte, which the processor widens with
    // its sign to the operand size. Said with the value it stands for.
    const bool byte = fits64 && v >= -128 && v <= 127;
    const bool wide = fits64 && v >= f.Min && v <= f.Max;  // 64-bit operands: Min..Max is the unsigned range's top
    if (byte || wide) return;
    const auto low = static_cast<uint8_t>(value.Words[0]);
    char stored[8];
    std::snprintf(stored, sizeof stored, "0x%02X", static_cast<unsigned>(low));
    a.MakeWarning(std::string(f.Message) + ": " + ValueText(value) + " is stored as the byte " + stored +
                  ", which the processor sign-extends to " + SignedHex(static_cast<int8_t>(low)));
    return;
  }
  const int w = f.Bits;
  if (w > 32) {
    // A field of w bits holds -2^(w-1) .. 2^w - 1 (either reading); past
    // that its bits stand for another number.
    if (w >= 1024) return;
    const TInt1024 low = IntNegate(IntShiftLeftBy(IntSetInt64(1), static_cast<unsigned>(w - 1)));
    const TInt1024 high = IntSubtract(IntShiftLeftBy(IntSetInt64(1), static_cast<unsigned>(w)), IntSetInt64(1));
    const char* name = w == 64 ? "qword" : w == 80 ? "tword" : w == 128 ? "dqword" : w == 256 ? "yword" : "zword";
    if (IntCompare(value, low) < 0)
      a.MakeWarning(std::string("Invalid ") + name + " value range (Overhead: " +
                    IntToDecimal(IntSubtract(low, value)) + ")");
    else if (IntCompare(value, high) > 0)
      a.MakeWarning(std::string("Invalid ") + name + " value range (Overhead: " +
                    IntToDecimal(IntSubtract(value, high)) + ")");
    return;
  }
  const int index = w == 8 ? 0 : w == 16 ? 1 : 2;
  const TAssemblerError rangeError = w == 8 ? kErrorByteRange : w == 16 ? kErrorWordRange : kErrorDwordRange;
  if (!fits64) {
    // No overhead to tell: the range error's text alone.
    const char* text = kAssemblerErrors[rangeError].Text;
    if (f.Relative)
      a.MakeErrorText(text);
    else
      a.MakeWarning(text);
    return;
  }
  const int64_t lowSigned = -(int64_t{1} << (w - 1)), highSigned = (int64_t{1} << (w - 1)) - 1;
  const int64_t highUnsigned = (int64_t{1} << w) - 1;
  if (f.Relative) {
    if (v < lowSigned)
      a.MakeError(rangeError, lowSigned - v);
    else if (v > highSigned)
      a.MakeError(rangeError, v - highSigned);
    return;
  }
  if (f.SignExtended && w == 32 && v > highSigned && v <= highUnsigned) {
    // Fits the 32 bits, but the processor widens them with their sign.
    a.MakeWarning("Sign-extended dword: " + SignedHex(v) + " is taken as " +
                  SignedHex(static_cast<int32_t>(static_cast<uint32_t>(v))) + " in this 64-bit operation");
    return;
  }
  if (f.Sign < 0) {
    if (v < lowSigned)
      a.MakeRangeWarning(index, static_cast<uint64_t>(lowSigned - v));
    else if (v > highSigned)
      a.MakeRangeWarning(index, static_cast<uint64_t>(v - highSigned));
  } else if (f.Sign > 0) {
    if (v < 0)
      a.MakeRangeWarning(index, static_cast<uint64_t>(-v));
    else if (v > highUnsigned)
      a.MakeRangeWarning(index, static_cast<uint64_t>(v - highUnsigned));
  } else {
    int64_t u = v;
    if (u >= lowSigned && u < 0) u += highUnsigned + 1;
    if (u < 0)
      a.MakeRangeWarning(index, static_cast<uint64_t>(-u));
    else if (u > highUnsigned)
      a.MakeRangeWarning(index, static_cast<uint64_t>(u - highUnsigned));
  }
}

// A relative place whose target is a number (call 0x1000): the distance
// depends on where the linker puts the code, so an object says it with a
// relocation against the absolute section, as nasm does. COFF32 and OMF have
// none (nasm refuses there too), COFF64 and COFFDOS only a 32-bit one, a code image is
// loaded where the engine chooses, and a PE image that keeps its base
// relocations where the loader chooses (no base relocation changes a
// distance).
bool RelocateAbsoluteTarget(TAssembler& a, TAssemblerFixup& f, bool object) {
  const uint8_t target = a.Options.Target;
  if (!object) {
    const bool pe = target == kTargetPE32 || target == kTargetPE64;
    a.MakeErrorText(std::string(pe ? "A PE image that keeps its base relocations" : "A code image") +
                    " cannot hold a jump or call to the absolute address " +
                    ValueText(ValueToInteger(Evaluate(f.Expression.get(), a, true))) +
                    (pe ? ": the loader may move it from its image base (bit 0 of CHARACTERISTICS strips the "
                          "relocations and keeps it there), so load the address into a register and jump or call "
                          "through it"
                        : ": it is loaded at an address the engine chooses"));
    return false;
  }
  if (target == kTargetCOFF32) {
    a.MakeErrorText("A COFF32 object cannot hold a jump or call to an absolute address (the format has no such "
                    "relocation, as in nasm): load the address into a register and jump or call through it");
    return false;
  }
  if (target == kTargetOMF16 || target == kTargetOMF32) {
    a.MakeErrorText("An OMF object cannot hold a jump or call to an absolute address (the format has no such "
                    "relocation, as in nasm): load the address into a register and jump or call through it");
    return false;
  }
  if ((target == kTargetCOFF64 || target == kTargetCOFFDOS) && f.Bits != 32) {
    a.MakeErrorText(std::string(target == kTargetCOFF64 ? "A COFF64" : "A COFFDOS") +
                    " object relocates a jump to an absolute address only in a 32-bit field: a short "
                    "jump, LOOP, JECXZ or a 16-bit jump cannot reach one (write a near jump, or jump through a "
                    "register)");
    return false;
  }
  f.NeedsRelocation = true;
  f.AbsoluteTarget = true;
  f.TargetSection = nullptr;
  return true;
}

// Objects name a symbol they do not define in their symbol tables, a code
// image in its fix-up records. A flat binary and an MZ executable have
// neither, and an image reaches outside itself only through the slots of
// its import table: there such a symbol would be written as whatever
// number the evaluator has for it (the origin, for an external).
bool HoldsSymbolsSuppliedOutside(uint8_t outputKind) {
  return outputKind == kOutputCOFF || outputKind == kOutputELF || outputKind == kOutputOMF || outputKind == kOutputTRI;
}

// The symbol of an expression that the output cannot hold, unless the
// arithmetic cancels it (ext - ext is 0 anywhere); nullptr for none.
const TUserSymbol* SymbolNotHeld(TAssembler& a, const TAssemblerExpression* e, const TAssemblerSection* here,
                                 uint8_t outputKind) {
  if (HoldsSymbolsSuppliedOutside(outputKind)) return nullptr;
  const TUserSymbol* first = FirstSuppliedOutside(e, a);
  if (first == nullptr) return nullptr;
  TLinearForm form;
  form.OneSpace = outputKind == kOutputPE;
  Collect(e, 1, a, here, form);
  if (!form.Linear) return first;
  // Each such symbol is a group of its own: its coefficient is its count.
  for (const auto& [key, coefficient] : form.Groups)
    if (coefficient != 0 && IsSuppliedOutside(form.GroupSymbol[key])) return form.GroupSymbol[key];
  return nullptr;
}

}  // namespace

bool RefuseSymbolNotHeld(TAssembler& a, const TAssemblerExpression* expression, const TAssemblerSection* here,
                         uint8_t outputKind) {
  const TUserSymbol* symbol = SymbolNotHeld(a, expression, here, outputKind);
  if (symbol == nullptr) return false;
  std::string output = OutputName(a.Options.Target);
  output[0] = static_cast<char>(output[0] - 'a' + 'A');
  const bool import = symbol->SymbolType == kSymbolImport;
  a.MakeErrorText(output + " cannot hold the " + (import ? "imported" : "external") + " symbol \"" +
                  (symbol->WrittenName.empty() ? symbol->Name : symbol->WrittenName) + "\": " +
                  (outputKind == kOutputPE
                       ? "an image reaches outside itself only through its imports (.library)"
                       : "it has no symbol or import table through which a linker or loader could supply its value"));
  return true;
}

void NumberSymbols(TAssembler& a) {
  TAssemblerProgram& p = *a.Program;
  p.SymbolTableCount = 0;
  for (int32_t i = 0; i < p.UserSymbols.Count(); ++i) {
    TUserSymbol* s = p.UserSymbols.Get(i);
    if (s == nullptr) continue;
    if (s->Public || (s->External && s->Used)) s->Numbered = true;
    s->SymbolTableIndex = s->Numbered ? p.SymbolTableCount++ : -1;
  }
}

bool ResolveFixups(TAssembler& a, uint8_t outputKind) {
  TAssemblerProgram& p = *a.Program;
  a.Run.OutputKind = outputKind;
  a.Run.ResolvingFixups = true;
  const bool tri = IsTRI(a.Options.Target) && outputKind == kOutputTRI;
  // Object files: relocations against symbols and sections.
  const bool coff = outputKind == kOutputCOFF || outputKind == kOutputELF || outputKind == kOutputOMF;
  const bool elf = outputKind == kOutputELF;
  const bool image = outputKind == kOutputPE;
  const bool mz = outputKind == kOutputMZ;
  for (TAssemblerSection* s = p.FirstSection; s != nullptr; s = s->Next) s->Relocations.clear();
  const int32_t savedPosition = a.Pass.Position;
  TAssemblerSection* savedSection = a.Pass.CurrentSection;
  for (TAssemblerFixup* f = p.FirstFixup; f != nullptr && !a.Messages.HasError; f = f->Next) {
    if ((f->Section != nullptr) != (coff || image)) continue;  // sections exist in objects and images only
    a.Place.Line = f->Line;
    a.Place.Column = f->Column;
    a.Place.FileIndex = f->FileIndex;
    a.Run.CurrentSerial = f->Serial;
    if (a.Pass.EndOffset >= 0 && f->Position >= a.Pass.EndOffset) {
      a.MakeRangeWarning(kRangeFixupInBSS, 0);
      continue;
    }
    a.Pass.CurrentSection = f->Section;
    a.Pass.Position = f->Position + f->HereAdjust;
    f->RelocationFlags |= RelocationFlags(f->Expression.get());
    f->NeedsRelocation = false;
    f->RelocationBits = f->Bits;
    f->AbsoluteTarget = false;
    f->Symbol = nullptr;
    if (RefuseSymbolNotHeld(a, f->Expression.get(), f->Section, outputKind)) break;
    if (mz && (f->RelocationFlags & 3) == 3) {
      a.MakeErrorText("SEG and OFS can't be combined together");
      break;
    }
    // An assignment is frozen to its number by now and an EQU may have
    // folded while parsing: with no symbol left there is no segment.
    TOperationSet symbols;
    symbols['v'] = true;
    if (mz && (f->RelocationFlags & 3) != 0 && !ContainsOperation(f->Expression.get(), symbols)) {
      a.MakeErrorText(kLabelOrSegmentExpected);
      break;
    }
    a.Run.SegmentMode = mz ? static_cast<uint8_t>(f->RelocationFlags & 3) : 0;
    const TAssemblerValue evaluated = Evaluate(f->Expression.get(), a, false);
    a.Run.SegmentMode = 0;
    if (a.Messages.HasError) break;
    if (evaluated.ValueKind != kValueInteger && evaluated.ValueKind != kValueNone) {
      a.MakeErrorText("Integer value expected");
      break;
    }
    TInt1024 value = ValueToInteger(evaluated);
    const int32_t bytes = f->Bits / 8;
    f->Addend = 0;
    if (mz && (f->RelocationFlags & 1) != 0) {
      // The paragraph counts from the program's first segment, 0x100 bytes
      // below the image (its initial CS); the loader adds the segment it
      // loads the image at.
      if (f->Bits != 16) {
        a.MakeErrorText("A segment relocation needs a 16-bit field");
        break;
      }
      value = IntSetInt64((IntToInt64(value) - (a.Pass.StartOffset >> 4)) & 0xFFFF);
      f->NeedsRelocation = true;
    }
    if (image) {
      TLinearForm form;
      form.OneSpace = true;
      Collect(f->Expression.get(), 1, a, f->Section, form);
      int unpaired = 0;
      bool scaled = false;
      for (const auto& [k, coefficient] : form.Groups) {
        if (coefficient == 0) continue;
        ++unpaired;
        scaled = scaled || coefficient != 1;
      }
      if ((unpaired > 0 || !form.Linear) && !f->Relative) {
        if ((f->RelocationFlags & 4) != 0) {
          // __NOBASE__: the address relative to the image base, never moved.
          value = IntSubtract(value, IntSetInt64(a.Options.ImageBase));
        } else if (!form.Linear || unpaired > 1 || scaled) {
          a.MakeErrorText("A relocatable value must be one label plus a constant");
          break;
        } else {
          f->NeedsRelocation = true;
        }
      }
      // A branch to a number holds its distance from a place the loader
      // moves with the image, unless the relocations are stripped.
      if (f->Relative && unpaired == 0 && (a.Options.Characteristics & 1) == 0 && !RelocateAbsoluteTarget(a, *f, false))
        break;
    }
    if (tri || coff) {
      TLinearForm form;
      Collect(f->Expression.get(), 1, a, f->Section, form);
      int unpaired = 0;
      TUserSymbol* symbol = nullptr;
      TTermKey key{nullptr};
      bool bad = !form.Linear;
      for (const auto& [k, coefficient] : form.Groups) {
        if (coefficient == 0) continue;
        ++unpaired;
        if (coefficient != 1) bad = true;
        key = k;
      }
      if (unpaired > 1) bad = true;
      if (bad) {
        a.MakeErrorText("A relocatable value must be one label plus a constant");
        break;
      }
      if (unpaired == 0 && f->Relative && !RelocateAbsoluteTarget(a, *f, coff)) break;
      if (unpaired == 1) {
        auto it = form.GroupSymbol.find(key);
        symbol = it != form.GroupSymbol.end() ? it->second : nullptr;
        const bool own = key.Group == FlatGroup(f->Section);
        // A label of another section in an object file: relative to that
        // section's symbol, as nasm writes it, unless it is public.
        const bool otherSection =
            coff && !own && symbol != nullptr && IsOwnPlace(symbol) && !symbol->Public && symbol->Section != nullptr;
        f->TargetSection = nullptr;
        if (otherSection) {
          f->NeedsRelocation = true;
          f->TargetSection = symbol->Section;
        } else if (!own || !f->Relative) {
          f->NeedsRelocation = true;
          f->Symbol = own ? nullptr : symbol;
          if (own) f->TargetSection = f->Section;
          if (!own && symbol != nullptr) {
            // Named targets: the place holds the addend alone.
            symbol->Numbered = true;
            value = IntSubtract(value, ValueToInteger(GetSymbolValue(*symbol)));
          }
        }
      }
      if (f->NeedsRelocation && coff) {
        f->Section->Relocations.push_back(f);
        // A relocated relative place counts from its own end; the linker
        // knows nothing of bytes after it. ELF counts from its start, and
        // a DJGPP object (COFFDOS) from the start of its section, as nasm
        // writes it.
        if (f->Relative) {
          int64_t from = f->Trailing + (elf ? bytes : 0);
          if (a.Options.Target == kTargetCOFFDOS) from += bytes + int64_t{f->Position};
          value = IntSubtract(value, IntSetInt64(from));
        }
        f->Addend = IntToInt64(value);
        // RELA records carry the addend; linkers ignore the place.
        if (elf && a.Options.Target != kTargetELF32) value = IntZero();
        // A REL place holds the addend itself: one cut to a narrow field
        // would send the linker somewhere else (jmp short 0x401030 to 0x30).
        if (elf && a.Options.Target == kTargetELF32 && bytes < 4 &&
            (!IntFitsBits(value, 63) || f->Addend < -(int64_t{1} << (f->Bits - 1)) ||
             f->Addend >= (int64_t{1} << f->Bits))) {
          a.MakeErrorText("An ELF32 relocation keeps its addend in the place, and " + ValueText(value) +
                          " does not fit its " + std::to_string(f->Bits) + " bits");
          break;
        }
      }
      if (f->NeedsRelocation && tri) {
        const int widest = a.Options.Target == kTargetTRI64 ? 64 : 32;
        if (f->Relative ? f->Bits != 32 : (f->Bits != 32 && f->Bits != 64) || (widest == 64 && f->Bits != 64)) {
          a.MakeErrorText(f->Relative || widest == 32
                              ? "This place cannot be relocated: it needs a 32- or 64-bit field"
                              : "An absolute address in 64-bit code needs a 64-bit field or RIP-relative addressing");
          break;
        }
      }
    }
    if (f->Relative && !(coff && f->NeedsRelocation)) {
      const int64_t base = f->Section != nullptr ? f->Section->BaseAddress : a.Pass.StartOffset;
      const int64_t end = static_cast<int64_t>(f->Position) + base + bytes + f->Trailing;
      value = IntSubtract(value, IntSetInt64(end));
    }
    if (f->NeedsRelocation && !FitRelocationWidth(a, *f, value)) break;
    if (!(coff && f->NeedsRelocation)) RangeCheck(a, *f, value);
    WriteValue(f->Section != nullptr ? f->Section->Data : p.OutputStream, f->Position, value, bytes);
  }
  a.Pass.Position = savedPosition;
  a.Pass.CurrentSection = savedSection;
  a.Run.ResolvingFixups = false;
  return !a.Messages.HasError;
}

}  // namespace morvandelisk
