// What the parsed program must settle before the passes walk it: constants
// used before their definition, names the text never defines, and counts
// that no pass can know. Each is decided once, on the whole program, so no
// value depends on how many passes run or on which of them read it.
#include "assembler/Backend.h"
#include "assembler/InstructionTables.h"

#include <map>
#include <string>
#include <vector>

namespace morvandelisk {

namespace {

bool IsFlatTarget(uint8_t target) { return target == kTargetBIN || target == kTargetCOM || target == kTargetMZEXE; }

std::string NameOf(const TUserSymbol& symbol) { return symbol.WrittenName.empty() ? symbol.Name : symbol.WrittenName; }

class TProgramPreparer {
 public:
  explicit TProgramPreparer(TAssembler& a) : a_(a), p_(*a.Program) {
    state_.assign(static_cast<std::size_t>(p_.UserSymbols.Count()), 0);
    labelSection_.assign(static_cast<std::size_t>(p_.UserSymbols.Count()), nullptr);
  }

  bool Run() {
    PlaceLabels(p_.FirstItem, nullptr);
    SubstituteItems(p_.FirstItem);
    if (a_.Messages.HasError) return false;
    for (TAssemblerSection* s = p_.FirstSection; s != nullptr && !a_.Messages.HasError; s = s->Next) {
      TCodeItem* none = nullptr;
      Substitute(s->FlagsExpression, none, false);
      Substitute(s->AlignmentExpression, none, false);
    }
    if (a_.Messages.HasError) return false;
    CheckConstantsInBlocks(p_.FirstItem, false);
    if (a_.Messages.HasError) return false;
    CheckItems(p_.FirstItem, nullptr);
    return !a_.Messages.HasError;
  }

  // A constant is defined as the text is read, whatever the passes then
  // decide: one inside a block repeated 0 times or a branch not taken
  // would still stand for its expression everywhere, and the other branch
  // of the same .if could not define it differently. A "!" block is decided
  // while the text is read, so a constant may stand there.
  void CheckConstantsInBlocks(const TCodeItem* first, bool inBlock) {
    for (const TCodeItem* item = first; item != nullptr && !a_.Messages.HasError; item = item->Next) {
      if (inBlock && item->Kind == kItemConstant) {
        const TUserSymbol* symbol = p_.UserSymbols.Get(item->SymbolIndex);
        if (symbol != nullptr && symbol->SymbolType == kSymbolConstant) {
          ReportAt(*item, nullptr,
                   "Constant " + NameOf(*symbol) +
                       " is defined inside a block the passes decide (" + kPassDecidedBlocks +
                       "), where it would stand whether the block is assembled or not: define it outside, in a "
                       "\"!\" block, or use a variable");
          return;
        }
      }
      // An .if whose condition was a number when its line was read was
      // decided then (a "!if" too): only the branch taken was read. One
      // that names a constant defined further down is a number only now,
      // after both branches were read.
      const bool readAlways = item->Kind == kItemIf && item->Count == 1;
      const bool decided = item->Kind == kItemTimes || item->Kind == kItemRepeat || item->Kind == kItemWhile ||
                           (item->Kind == kItemIf && !readAlways);
      CheckConstantsInBlocks(item->Body, inBlock || decided);
      CheckConstantsInBlocks(item->ElseBody, inBlock || decided);
    }
  }

 private:
  // --- Constants used before their definition ---
  //
  // While the text is read, a constant defined before its use is replaced
  // by a copy of its expression; one used before its definition was a name
  // then. Here every such name becomes the copy as well, so "dd c" before
  // "c equ l" relocates against l, and a chain of constants that each name
  // a later one has its value in the first pass (each pass used to read the
  // one before it, one link per pass).

  // The final expression of a constant: every constant it names replaced.
  const TAssemblerExpression* Resolve(int32_t index, TUserSymbol& symbol) {
    const auto at = static_cast<std::size_t>(index);
    if (at >= state_.size()) return symbol.Expression.get();
    if (state_[at] == 2) return symbol.Expression.get();
    if (state_[at] == 1) {
      // The reader refuses a constant that reaches itself; this is its twin.
      a_.MakeErrorText("Circular definition: " + NameOf(symbol) + " refers to itself");
      return nullptr;
    }
    state_[at] = 1;
    TCodeItem* none = nullptr;
    Substitute(symbol.Expression, none, false);
    state_[at] = 2;
    if (CountNodes(symbol.Expression.get()) > kMaxExpressionNodes && !a_.Messages.HasError)
      a_.MakeErrorText("Expression too complex: " + NameOf(symbol) + " grows past " +
                       std::to_string(kMaxExpressionNodes) + " nodes through the constants it names");
    return symbol.Expression.get();
  }

  // Replaces the constant names of a tree by their expressions. For an
  // instruction operand the copy must not bring what the operand parser
  // already read (registers, brackets, a segment, size or modifier word):
  // the operand was classified without it.
  void Substitute(TExpressionPtr& node, TCodeItem*& item, bool operand) {
    if (!node || a_.Messages.HasError) return;
    if (node->Operation == 'v') {
      TUserSymbol* symbol = p_.UserSymbols.Get(node->Index);
      if (symbol == nullptr || symbol->SymbolType != kSymbolConstant || !symbol->Expression) return;
      const TAssemblerExpression* resolved = Resolve(node->Index, *symbol);
      if (resolved == nullptr || a_.Messages.HasError) return;
      TOperationSet shape;
      for (const char c : {'r', 'm', '$', 'P'}) shape[static_cast<uint8_t>(c)] = true;
      if (operand)
        for (const char c : {'t', 'k', 'p'}) shape[static_cast<uint8_t>(c)] = true;
      if (ContainsOperation(resolved, shape)) {
        if (item != nullptr) {
          a_.Place.Line = item->Line;
          a_.Place.FileIndex = item->FileIndex;
          a_.Place.Column = node->Column != 0 ? node->Column : item->Column;
        }
        ContainsOperation(resolved, TOperationSet().set('P'))
            ? a_.MakeErrorText("Macro parameter count doesn't match: " + NameOf(*symbol) +
                               " takes arguments and is used before its definition")
            : a_.MakeErrorText(NameOf(*symbol) +
                               " is used before its definition, which holds a register, brackets, a segment, size "
                               "or modifier word: define it before its first use");
        return;
      }
      node = NewExpressionNode('(', CopyExpression(resolved));
      changed_ = true;
      return;
    }
    Substitute(node->Left, item, operand);
    Substitute(node->Right, item, operand);
    Substitute(node->Third, item, operand);
  }

  void SubstituteItems(TCodeItem* first) {
    for (TCodeItem* item = first; item != nullptr && !a_.Messages.HasError; item = item->Next) {
      a_.Run.CurrentSerial = item->Serial;
      changed_ = false;
      Substitute(item->Expression, item, false);
      Substitute(item->SecondExpression, item, false);
      if (changed_) {
        SimplifyFully(item->Expression, a_);
        SimplifyFully(item->SecondExpression, a_);
      }
      for (std::size_t i = 0; i < item->Operands.size() && !a_.Messages.HasError; ++i) {
        TOperandRecord& op = item->Operands.Mutable(i);
        changed_ = false;
        Substitute(op.OffsetExpression, item, true);
        Substitute(op.ScaleExpression, item, true);
        if (!changed_) continue;
        SimplifyFully(op.OffsetExpression, a_);
        SimplifyFully(op.ScaleExpression, a_);
        // The short immediate forms a constant defined first would have had.
        const bool immediate =
            (op.Classes & (operand_class::kImmediate | operand_class::kRegister | operand_class::kMemory)) ==
            operand_class::kImmediate;
        if (immediate && (op.Classes & (uint64_t{0xFF} << 32)) == 0)
          ClassifyImmediateValue(a_, op, op.OffsetExpression.get());
      }
      SubstituteItems(item->Body);
      SubstituteItems(item->ElseBody);
    }
  }

  // --- Where labels lie, as far as the text tells ---
  void PlaceLabels(TCodeItem* first, const TAssemblerSection* section) {
    for (TCodeItem* item = first; item != nullptr; item = item->Next) {
      const TAssemblerSection* inner = item->Kind == kItemSection ? item->Section : section;
      const auto at = static_cast<std::size_t>(item->SymbolIndex);
      if (item->Kind == kItemLabel && item->SymbolIndex >= 0 && at < labelSection_.size()) labelSection_[at] = section;
      PlaceLabels(item->Body, inner);
      PlaceLabels(item->ElseBody, inner);
    }
  }

  // --- Names never defined ---

  // Whether a condition asks whether names are defined: then what it
  // guards may name what is not (__DEFINED__(x) ? x : 0).
  static bool AsksDefined(const TAssemblerExpression* condition) {
    return ContainsOperation(condition, TOperationSet().set('D'));
  }

  const TAssemblerExpression* FirstUndefined(const TAssemblerExpression* node) {
    if (node == nullptr) return nullptr;
    if (node->Operation == 'v') {
      const TUserSymbol* symbol = p_.UserSymbols.Get(node->Index);
      return symbol != nullptr && symbol->SymbolType == kSymbolUndefined ? node : nullptr;
    }
    const bool guarded = (node->Operation == '?' || node->Operation == 'l' || node->Operation == 'L') &&
                         AsksDefined(node->Left.get());
    if (const TAssemblerExpression* found = FirstUndefined(node->Left.get())) return found;
    if (guarded) return nullptr;
    if (const TAssemblerExpression* found = FirstUndefined(node->Right.get())) return found;
    return FirstUndefined(node->Third.get());
  }

  void ReportAt(const TCodeItem& item, const TAssemblerExpression* node, const std::string& message) {
    a_.Place.Line = item.Line;
    a_.Place.FileIndex = item.FileIndex;
    a_.Place.Column = node != nullptr && node->Column != 0 ? node->Column : item.Column;
    a_.Run.CurrentSerial = item.Serial;
    a_.MakeErrorText(message);
  }

  bool CheckNames(const TCodeItem& item, const TAssemblerExpression* tree) {
    // Gathering the warnings before an error, a name the error left unread
    // stops the write pass where a statement reads it, after the ones before.
    if (a_.Run.Salvaging) return true;
    const TAssemblerExpression* found = FirstUndefined(tree);
    if (found == nullptr) return true;
    const TUserSymbol* symbol = p_.UserSymbols.Get(found->Index);
    std::string message = AssemblerErrorMessage(kErrorSymbolNotFound) + ": " + NameOf(*symbol);
    // Inside a structure a name not defined before it is the structure's
    // own (a count n there reads pt.n, not a constant n defined later).
    if (symbol->Name.find('.') != std::string::npos && symbol->WrittenName.find('.') == std::string::npos)
      message += " (read as " + symbol->Name + ": inside a structure, a name not defined before it is the "
                 "structure's own)";
    ReportAt(item, found, message);
    return false;
  }

  static const char* HeaderValueName(uint8_t kind) {
    switch (kind) {
      case kItemStartOffset: return "STARTOFFSET";
      case kItemStack: return "STACK";
      case kItemHeap: return "HEAP";
      case kItemCodeBase: return "CODEBASE";
      case kItemImageBase: return "IMAGEBASE";
      case kItemSubsystem: return "SUBSYSTEM";
      case kItemCharacteristics: return "CHARACTERISTICS";
      case kItemDLLCharacteristics: return "DLLCHARACTERISTICS";
      case kItemSizeOfStackReserve: return "SIZEOFSTACKRESERVE";
      case kItemSizeOfStackCommit: return "SIZEOFSTACKCOMMIT";
      case kItemSizeOfHeapReserve: return "SIZEOFHEAPRESERVE";
      case kItemSizeOfHeapCommit: return "SIZEOFHEAPCOMMIT";
      case kItemImageType: return "TYPE";
      default: return nullptr;
    }
  }

  // --- Counts that need an address ---
  //
  // A count, a condition or a size is used while assembling. An external
  // or imported name has no value then; in an object file or a loaded
  // image a label (or $) has only its offset, which the linker or loader
  // moves, unless another label of its section cancels it (l2 - l1).
  struct TTerms {
    std::map<const TAssemblerSection*, int64_t> Groups;
    std::map<const TAssemblerSection*, const TAssemblerExpression*> First;
    const TAssemblerExpression* Offender = nullptr;
  };

  void Linear(const TAssemblerExpression* node, int64_t k, const TAssemblerSection* here, TTerms& t) {
    if (node == nullptr || t.Offender != nullptr) return;
    switch (node->Operation) {
      case '+':
        Linear(node->Left.get(), k, here, t);
        Linear(node->Right.get(), k, here, t);
        return;
      case '-':
        Linear(node->Left.get(), k, here, t);
        Linear(node->Right.get(), -k, here, t);
        return;
      case '_': Linear(node->Left.get(), -k, here, t); return;
      case '(':
      case 'k':
      case 'o':
      case 't':
      case 'i':
      case 'I': Linear(node->Left.get(), k, here, t); return;
      case 'v': {
        const TUserSymbol* s = p_.UserSymbols.Get(node->Index);
        if (s == nullptr || (node->Flags & 1) != 0) return;
        if (s->External || s->SymbolType == kSymbolImport || s->Import != nullptr) {
          t.Offender = node;
          return;
        }
        if (s->SymbolType != kSymbolLabel || flat_) return;
        const auto at = static_cast<std::size_t>(node->Index);
        const TAssemblerSection* group = at < labelSection_.size() ? labelSection_[at] : nullptr;
        t.Groups[group] += k;
        t.First.emplace(group, node);
        return;
      }
      case 'h':
      case 'H':
        if (flat_) return;
        t.Groups[here] += k;
        t.First.emplace(here, node);
        return;
      case '=':
      case '#':
      case '<':
      case '>':
      case '{':
      case '}': {
        // A comparison of two addresses of one section is a comparison of
        // their distance.
        TTerms inner;
        Linear(node->Left.get(), 1, here, inner);
        Linear(node->Right.get(), -1, here, inner);
        Settle(inner);
        if (inner.Offender != nullptr) t.Offender = inner.Offender;
        return;
      }
      default:
        // Anything else takes each operand as a number of its own.
        for (const TAssemblerExpression* child : {node->Left.get(), node->Right.get(), node->Third.get()}) {
          TTerms inner;
          Linear(child, 1, here, inner);
          Settle(inner);
          if (inner.Offender != nullptr) {
            t.Offender = inner.Offender;
            return;
          }
        }
        return;
    }
  }

  static void Settle(TTerms& t) {
    if (t.Offender != nullptr) return;
    for (const auto& [group, k] : t.Groups)
      if (k != 0) {
        t.Offender = t.First[group];
        return;
      }
  }

  // A position in a section (ORG) may be one place of that section plus a
  // distance: the section's own labels once.
  bool CheckCount(const TCodeItem& item, const TAssemblerSection* section, const TAssemblerExpression* tree,
                  const char* what, bool placeInSection = false) {
    if (tree == nullptr) return true;
    TTerms t;
    Linear(tree, 1, section, t);
    if (placeInSection)
      if (const auto own = t.Groups.find(section); own != t.Groups.end() && own->second == 1) t.Groups.erase(own);
    Settle(t);
    if (t.Offender == nullptr) return true;
    std::string name = t.Offender->Operation == 'H' ? "$$" : "$";
    std::string kind = t.Offender->Operation == 'H' ? "the start of its section" : "the address of its place";
    bool valueUnknown = false;
    if (const TUserSymbol* s = t.Offender->Operation == 'v' ? p_.UserSymbols.Get(t.Offender->Index) : nullptr) {
      name = NameOf(*s);
      valueUnknown = s->External || s->SymbolType == kSymbolImport || s->Import != nullptr;
      kind = s->External ? "an external symbol" : valueUnknown ? "an imported symbol" : "a label";
    }
    ReportAt(item, t.Offender,
             std::string(what) + " must be known while assembling: " + name + " is " + kind +
                 (valueUnknown ? ", whose value only the linker or loader knows"
                               : ", whose address only the linker or loader sets (the distance between two "
                                 "places of one section is known)"));
    return false;
  }

  // A register, a memory reference or a segment override outside an
  // instruction's operand has no value (dd ebx once stored 0). A constant
  // may hold them: it stands for its text in the operands that use it.
  bool CheckNumbers(const TCodeItem& item, const TAssemblerExpression* tree) {
    if (tree == nullptr || item.Kind == kItemInstruction) return true;
    if (item.Kind == kItemConstant) {
      const TUserSymbol* symbol = p_.UserSymbols.Get(item.SymbolIndex);
      if (symbol != nullptr && symbol->SymbolType == kSymbolConstant) return true;
    }
    TOperationSet operand;
    for (const char c : {'r', 'm', '$'}) operand[static_cast<uint8_t>(c)] = true;
    if (!ContainsOperation(tree, operand)) return true;
    const bool reg = ContainsOperation(tree, TOperationSet().set('r'));
    const bool memory = ContainsOperation(tree, TOperationSet().set('m'));
    ReportAt(item, nullptr,
             std::string(reg      ? "A register"
                         : memory ? "A memory reference"
                                  : "A segment override") +
                 " has no value outside an instruction's operand" +
                 (item.Kind == kItemConstant ? ": a variable holds a number (EQU stands for a register or an address)"
                                             : ""));
    return false;
  }

  void CheckItems(TCodeItem* first, const TAssemblerSection* section) {
    for (TCodeItem* item = first; item != nullptr && !a_.Messages.HasError; item = item->Next) {
      if (!CheckNames(*item, item->Expression.get()) || !CheckNames(*item, item->SecondExpression.get())) return;
      for (std::size_t i = 0; i < item->Operands.size(); ++i) {
        const TOperandRecord& op = item->Operands[i];
        if (!CheckNames(*item, op.OffsetExpression.get()) || !CheckNames(*item, op.ScaleExpression.get())) return;
      }
      const TAssemblerExpression* e = item->Expression.get();
      if (!CheckNumbers(*item, e) || !CheckNumbers(*item, item->SecondExpression.get())) return;
      bool ok = true;
      switch (item->Kind) {
        case kItemTimes: ok = CheckCount(*item, section, e, item->Count != 0 ? "A DUP count" : "A TIMES count"); break;
        case kItemReserve: ok = CheckCount(*item, section, e, "A reservation's count"); break;
        case kItemRepeat: ok = CheckCount(*item, section, e, "A REPEAT count"); break;
        case kItemWhile: ok = CheckCount(*item, section, e, "A WHILE condition"); break;
        case kItemIf: ok = CheckCount(*item, section, e, "An IF condition"); break;
        case kItemAlign: ok = CheckCount(*item, section, e, "An ALIGN value"); break;
        case kItemOrg: ok = CheckCount(*item, section, e, "An ORG position", true); break;
        case kItemDirectoryEntry: ok = CheckCount(*item, section, e, "A directory entry's number"); break;
        case kItemBits: ok = CheckCount(*item, section, e, "A BITS value"); break;
        case kItemStructMember: ok = CheckCount(*item, section, e, "A structure member's count"); break;
        case kItemDataString:
          ok = CheckCount(*item, section, e, "An INCBIN start") &&
               CheckCount(*item, section, item->SecondExpression.get(), "An INCBIN length");
          break;
        // A header holds a number: an address in it would be a label's
        // offset in its section, not the address the text names.
        case kItemSection:
          ok = CheckCount(*item, section, e, "A section's flags") &&
               CheckCount(*item, section, item->SecondExpression.get(), "A section's alignment");
          break;
        default:
          if (const char* header = HeaderValueName(item->Kind)) ok = CheckCount(*item, section, e, header);
          break;
      }
      if (!ok) return;
      // What a condition that asks whether names are defined guards may name
      // what is not defined.
      const bool guards = (item->Kind == kItemIf || item->Kind == kItemWhile) && AsksDefined(e);
      const TAssemblerSection* inner = item->Kind == kItemSection ? item->Section : section;
      if (!guards) {
        CheckItems(item->Body, inner);
        CheckItems(item->ElseBody, inner);
      }
    }
  }

  TAssembler& a_;
  TAssemblerProgram& p_;
  std::vector<uint8_t> state_;  // per symbol: 0 not resolved, 1 being resolved, 2 resolved
  bool changed_ = false;
  bool flat_ = IsFlatTarget(a_.Options.Target);
  std::vector<const TAssemblerSection*> labelSection_;  // per symbol: the section its label lies in
};

}  // namespace

bool PrepareProgram(TAssembler& assembler) {
  TAssemblerProgram& p = *assembler.Program;
  if (p.Prepared) return !assembler.Messages.HasError;
  p.Prepared = true;
  TProgramPreparer preparer(assembler);
  return preparer.Run();
}

}  // namespace morvandelisk
