// One node of an assembler expression tree. The parser builds the trees, the
// evaluator folds them; this is the record every stage shares. A node owns
// its operands.
#pragma once

#include "assembler/AssemblerValue.h"

#include <cstdint>
#include <memory>

namespace morvandelisk {

struct TAssemblerExpression {
  char Operation = 0;      // "x" constant, "v" symbol, "r" register, "+", ...
  TAssemblerValue Value;   // the constant of an "x" node
  int32_t Index = 0;       // symbol, parameter, keyword or register index, bit count
  int32_t Flags = 0;       // bit 0 on "v": no relocation wanted
  std::unique_ptr<TAssemblerExpression> Left, Right, Third;
};

}  // namespace morvandelisk
