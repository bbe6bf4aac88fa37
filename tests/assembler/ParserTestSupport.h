// Helpers of the parser tests: parse a text into a fresh assembler, read a
// symbol's value, dump the item tree.
#pragma once

#include "assembler/AssemblerExpression.h"
#include "assembler/VorqCore.h"

#include <memory>
#include <string>

namespace morvandelisk::testing {

inline std::unique_ptr<TAssembler> ParseText(const std::string& source, int bits = 32) {
  auto a = std::make_unique<TAssembler>();
  a->Pass.Bits = bits;
  a->Parse(source);
  return a;
}

inline std::string FirstError(const std::string& source) { return ParseText(source)->Messages.FirstError; }

inline TUserSymbol* FindSymbol(TAssembler& a, const std::string& upperName) {
  uint8_t cls = 0;
  int32_t index = 0;
  if (!a.Program->UserSymbolTree->Find(upperName, cls, index)) return nullptr;
  return a.Program->UserSymbols.Get(index);
}

// The value "x = expression" gives the variable X while the text is read.
inline TAssemblerValue EvalText(const std::string& expression, std::string* error = nullptr) {
  auto a = ParseText("x = " + expression);
  if (error != nullptr) *error = a->Messages.FirstError;
  TUserSymbol* x = FindSymbol(*a, "X");
  return x != nullptr ? x->Value : TAssemblerValue{};
}

inline int64_t EvalInt(const std::string& expression) {
  std::string error;
  const TAssemblerValue v = EvalText(expression, &error);
  if (!error.empty() || v.ValueKind != kValueInteger) return INT64_MIN;
  return IntToInt64(v.IntegerValue);
}

// "kind@line:column" per item with its fields, bodies in braces.
std::string DumpItems(const TAssembler& a, const TCodeItem* first);
inline std::string Dump(const TAssembler& a) {
  return a.Program->FirstItem != nullptr ? DumpItems(a, a.Program->FirstItem->Next) : std::string();
}

}  // namespace morvandelisk::testing
