// The words of the Orvel language that the scanner reserves or that name the
// built-in types, with the class an editor colours them by. The scanner's
// keyword table is checked against this list when it compiles, and the
// editors' highlighter builds its word map from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace morvandelisk::orvel {

// The class only chooses the editor colour. Whether the scanner treats a word as its own token is
// decided separately by the Reserved flag.
enum class TOrvelWordClass : std::uint8_t { Keyword, Type, Asm, Function };

struct TOrvelWord {
  // Stored in lower case. OrvelWordIndex compares exactly, so "BYTE" or "Byte" is not found.
  std::string_view Text;
  TOrvelWordClass Class;
  bool Reserved;  // a token of its own; the other type names are identifiers
};

// Of the type names only pointer is reserved. The others stay identifiers and reach the compiler
// as the upper-case type symbols that DeclareBuiltins declares. OrvelWordIndex returns positions
// in this list, so inserting a word shifts the index of every word after it.
inline constexpr TOrvelWord kOrvelWords[] = {
    {"sharedcodebegin", TOrvelWordClass::Keyword, true},
    {"sharedcodeend", TOrvelWordClass::Keyword, true},
    {"end", TOrvelWordClass::Keyword, true},
    {"type", TOrvelWordClass::Keyword, true},
    {"struct", TOrvelWordClass::Keyword, true},
    {"variable", TOrvelWordClass::Keyword, true},
    {"instance", TOrvelWordClass::Keyword, true},
    {"constant", TOrvelWordClass::Keyword, true},
    {"as", TOrvelWordClass::Keyword, true},
    {"for", TOrvelWordClass::Keyword, true},
    {"down", TOrvelWordClass::Keyword, true},
    {"to", TOrvelWordClass::Keyword, true},
    {"step", TOrvelWordClass::Keyword, true},
    {"function", TOrvelWordClass::Keyword, true},
    {"procedure", TOrvelWordClass::Keyword, true},
    {"code", TOrvelWordClass::Keyword, true},
    {"if", TOrvelWordClass::Keyword, true},
    {"then", TOrvelWordClass::Keyword, true},
    {"else", TOrvelWordClass::Keyword, true},
    {"while", TOrvelWordClass::Keyword, true},
    {"do", TOrvelWordClass::Keyword, true},
    {"repeat", TOrvelWordClass::Keyword, true},
    {"until", TOrvelWordClass::Keyword, true},
    {"break", TOrvelWordClass::Keyword, true},
    {"continue", TOrvelWordClass::Keyword, true},
    {"array", TOrvelWordClass::Keyword, true},
    {"of", TOrvelWordClass::Keyword, true},
    {"false", TOrvelWordClass::Keyword, true},
    {"true", TOrvelWordClass::Keyword, true},
    {"null", TOrvelWordClass::Keyword, true},
    {"and", TOrvelWordClass::Keyword, true},
    {"or", TOrvelWordClass::Keyword, true},
    {"xor", TOrvelWordClass::Keyword, true},
    {"not", TOrvelWordClass::Keyword, true},
    {"shl", TOrvelWordClass::Keyword, true},
    {"sar", TOrvelWordClass::Keyword, true},
    {"shr", TOrvelWordClass::Keyword, true},
    {"mod", TOrvelWordClass::Keyword, true},
    {"external", TOrvelWordClass::Keyword, true},
    {"shared", TOrvelWordClass::Keyword, true},
    {"export", TOrvelWordClass::Keyword, true},
    {"import", TOrvelWordClass::Keyword, true},
    {"exit", TOrvelWordClass::Keyword, true},
    {"pointer", TOrvelWordClass::Type, true},
    {"byte", TOrvelWordClass::Type, false},
    {"word", TOrvelWordClass::Type, false},
    {"longword", TOrvelWordClass::Type, false},
    {"shortint", TOrvelWordClass::Type, false},
    {"smallint", TOrvelWordClass::Type, false},
    {"longint", TOrvelWordClass::Type, false},
    {"integer", TOrvelWordClass::Type, false},
    {"uint8", TOrvelWordClass::Type, false},
    {"uint16", TOrvelWordClass::Type, false},
    {"uint32", TOrvelWordClass::Type, false},
    {"sint8", TOrvelWordClass::Type, false},
    {"sint16", TOrvelWordClass::Type, false},
    {"sint32", TOrvelWordClass::Type, false},
    {"int8", TOrvelWordClass::Type, false},
    {"int16", TOrvelWordClass::Type, false},
    {"int32", TOrvelWordClass::Type, false},
    {"boolean", TOrvelWordClass::Type, false},
    {"float", TOrvelWordClass::Type, false},
    {"double", TOrvelWordClass::Type, false},
    {"asm", TOrvelWordClass::Asm, true},
    {"arctan", TOrvelWordClass::Function, true},
    {"arctan2", TOrvelWordClass::Function, true},
    {"tan", TOrvelWordClass::Function, true},
    {"sin", TOrvelWordClass::Function, true},
    {"cos", TOrvelWordClass::Function, true},
    {"sqrt", TOrvelWordClass::Function, true},
    {"sqr", TOrvelWordClass::Function, true},
    {"sizeof", TOrvelWordClass::Function, true},
    {"exp", TOrvelWordClass::Function, true},
    {"ln", TOrvelWordClass::Function, true},
    {"frac", TOrvelWordClass::Function, true},
    {"abs", TOrvelWordClass::Function, true},
    {"trunc", TOrvelWordClass::Function, true},
    {"round", TOrvelWordClass::Function, true},
    {"ceil", TOrvelWordClass::Function, true},
    {"floor", TOrvelWordClass::Function, true},
};

// The index of text in the list; -1 when it is none of the words.
constexpr int OrvelWordIndex(std::string_view text) {
  // A linear scan that can run in constant expressions and returns the first match. "end" gives 2
  // and "End" gives -1.
  for (std::size_t i = 0; i < std::size(kOrvelWords); ++i)
    if (kOrvelWords[i].Text == text) return static_cast<int>(i);
  return -1;
}

}  // namespace morvandelisk::orvel
