/*
 * Renders the parser's item list as one compact line, so tests can compare the tree a text parses
 * to against an expected string.
 */
#include "ParserTestSupport.h"

#include "assembler/InstructionTables.h"

namespace morvandelisk::testing {

std::string DumpItems(const TAssembler& a, const TCodeItem* first) {
  std::string out;
  // Items chain through Next, and entries are separated by single spaces.
  for (const TCodeItem* i = first; i != nullptr; i = i->Next) {
    if (!out.empty()) out += " ";
    out += std::to_string(i->Kind) + "@" + std::to_string(i->Line) + ":" + std::to_string(i->Column);
    if (i->Kind == kItemInstruction)
      out += std::string("=") + TOpcodeTemplates[i->MnemonicIndex].Name + "/" + std::to_string(i->OperandCount);
    // Only a non-negative index is looked up; an entry the table doesn't return shows as "?".
    if (i->SymbolIndex >= 0) {
      const TUserSymbol* s = a.Program->UserSymbols.Get(i->SymbolIndex);
      out += "[" + (s != nullptr ? s->Name : std::string("?")) + "]";
    }
    if (i->Kind == kItemData || i->Kind == kItemReserve || i->Kind == kItemBits || i->Kind == kItemCPU)
      out += "#" + std::to_string(i->Count);
    if (!i->Text.empty()) out += "'" + i->Text + "'";
    // Nested bodies recurse, so an else branch prints right after its braced body.
    if (i->Body != nullptr) out += "{" + DumpItems(a, i->Body) + "}";
    if (i->ElseBody != nullptr) out += "else{" + DumpItems(a, i->ElseBody) + "}";
  }
  return out;
}

}  // namespace morvandelisk::testing
