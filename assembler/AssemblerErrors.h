// The assembler's numbered errors, each with its message: one list. The
// numbers are the designed error numbers (a rule of the system, kept even
// where no statement raises them); messages name no number, so only the
// texts reach the user. Errors given as free text (MakeErrorText) are not
// numbered and are written where they are raised.
#pragma once

#include <cstdint>
#include <string>

namespace morvandelisk {

// Explicit values pin each number. The checked table below is indexed by these values, so
// renumbering an error means moving its row too.
enum TAssemblerError : int32_t {
  // Numbers start at 0 and run without gaps, which lets a number serve directly as its row index
  // in kAssemblerErrors.
  kErrorInvalidOperands = 0,
  kErrorInvalidOpcode = 1,
  kErrorInvalidModRM = 2,
  kErrorInvalidPrefix = 3,
  kErrorInvalidCPUKeywordParameter = 4,
  kErrorInvalidCPU = 5,
  kErrorInvalidBits = 6,
  kErrorInvalidKeyword = 7,
  kErrorInvalidControlKeyword = 8,
  kErrorSymbolNotFound = 9,
  kErrorSymbolTooLong = 10,
  kErrorStringParse = 11,
  kErrorUnknownSymbol = 12,
  kErrorSymbolNotAllowedHere = 13,
  kErrorUserSymbolExpected = 14,
  kErrorConstantExpression = 15,
  kErrorMacroSyntax = 16,
  kErrorSymbolAlreadyDefined = 17,
  kErrorMacroParameterCount = 18,
  kErrorExpressionSyntax = 19,
  kErrorOptimizeSyntax = 20,
  kErrorGroupSyntax = 21,
  kErrorGroupExpected = 22,
  kErrorFileNotFound = 23,
  kErrorStructSyntax = 24,
  kErrorOnlyInStruct = 25,
  kErrorStructMember = 26,
  kErrorLabelOrConstantExpected = 27,
  kErrorSmartlinkSyntax = 28,
  kErrorNewSymbolExpected = 29,
  kErrorUnitAlreadyLinked = 30,
  kErrorNoUnitName = 31,
  kErrorUnitNotLinked = 32,
  kErrorInvalidUnit = 33,
  kErrorByteDiffSyntax = 34,
  kErrorInvalidSegmentRegister = 35,
  kErrorTooManySegmentRegisters = 36,
  kErrorTooManyRegisters = 37,
  kErrorCommentSyntax = 38,
  kErrorSegmentPrefixSyntax = 39,
  kErrorInvokeSyntax = 40,
  kErrorByteRange = 41,  // 41 to 43 add the value's overhead to the message
  kErrorWordRange = 42,
  // The range errors must stay consecutive, because AssemblerErrorMessage picks them by testing
  // the span from kErrorByteRange to kErrorDwordRange with >= and <=.
  kErrorDwordRange = 43,
  kErrorSectionSyntax = 44,
  kErrorExternalSyntax = 45,
  kErrorPublicSyntax = 46,
  kErrorLabelExpected = 47,
  kErrorSyntax = 48,
  // Lies outside the range span, so its message carries no overhead even though it reports a
  // range.
  kErrorTruncateRange = 49,
  kErrorOrdinalExpected = 50,
  kErrorShortIf = 51,
  kErrorNoSections = 52,
  kErrorNon32BitJumpIntoSection = 53,
  kErrorJumpIntoSection = 54,
  kErrorRuntimeImageTooSmall = 55,
  kErrorInvalidSizeSpecifier = 56,
  kErrorAddressSizeConflict = 57,
  kErrorOpcodeSizeConflict = 58,
  kErrorPrefixesAtNonOpcode = 59,
  kErrorLockConflict = 60,
  kErrorWaitConflict = 61,
  kErrorRepConflict = 62,
  kErrorInvalidRexOperand = 63,
  kErrorHighSegmentPrefix = 64,
  kErrorAddressing16In64 = 65,
  kErrorAddressing64Outside64 = 66,
  kErrorSegmentSyntax = 67,
  kErrorKeywordOrSymbolExpected = 68,
  kErrorFloatInExpression = 69,
  kErrorUnknownCharacter = 70,
  kErrorInternal = 71,
  kErrorDuplicateLocal = 72,
  kErrorDirectoryEntrySyntax = 73,
  // The highest number, one below kAssemblerErrorCount.
  kErrorAssignableSymbolExpected = 74,
};
// Sizes the table and bounds the check loop. Adding an error without raising this count gives the
// table too many initializers and fails to compile. Raising the count without adding a row leaves
// a zero-filled row, whose Error 0 and null Text fail the check.
inline constexpr int32_t kAssemblerErrorCount = 75;

// One row per error; Error repeats the row's own position, so the compile-time check can prove the
// order. Being an aggregate of a number and a pointer lets the whole table be a constexpr array.
struct TAssemblerErrorRow {
  // Must equal the row's index; AssemblerErrorMessage reads rows by index and never looks at this
  // field.
  TAssemblerError Error;
  // A string literal, so the pointer stays valid for the whole program; the message functions copy
  // it into a std::string.
  const char* Text;
};

// Row n is error n (checked below).
inline constexpr TAssemblerErrorRow kAssemblerErrors[kAssemblerErrorCount] = {
    {kErrorInvalidOperands, "Invalid operands"},
    {kErrorInvalidOpcode, "Invalid opcode"},
    {kErrorInvalidModRM, "Invalid mod/rm"},
    {kErrorInvalidPrefix, "Invalid prefix"},
    {kErrorInvalidCPUKeywordParameter, "Invalid cpu keyword parameter"},
    {kErrorInvalidCPU, "Invalid cpu"},
    {kErrorInvalidBits, "Invalid bits"},
    {kErrorInvalidKeyword, "Invalid keyword"},
    {kErrorInvalidControlKeyword, "Invalid control keyword"},
    {kErrorSymbolNotFound, "Symbol not found"},
    {kErrorSymbolTooLong, "Symbol too long"},
    {kErrorStringParse, "String parse error"},
    {kErrorUnknownSymbol, "Unknown symbol"},
    {kErrorSymbolNotAllowedHere, "Symbol not allowed here"},
    {kErrorUserSymbolExpected, "User defined symbol expected"},
    {kErrorConstantExpression, "Constant expression error"},
    {kErrorMacroSyntax, "Macro syntax error"},
    {kErrorSymbolAlreadyDefined, "Symbol already defined"},
    {kErrorMacroParameterCount, "Macro parameter count doesn't match"},
    {kErrorExpressionSyntax, "Expression syntax error"},
    {kErrorOptimizeSyntax, "Optimize syntax error"},
    {kErrorGroupSyntax, "Group syntax error"},
    {kErrorGroupExpected, "Group expected"},
    {kErrorFileNotFound, "File not found"},
    {kErrorStructSyntax, "Struct syntax error"},
    {kErrorOnlyInStruct, "Only allowed in struct"},
    {kErrorStructMember, "Struct symbol-define syntax error"},
    {kErrorLabelOrConstantExpected, "User-defined label or constant symbol expected"},
    {kErrorSmartlinkSyntax, "Smartlink syntax error"},
    {kErrorNewSymbolExpected, "New symbol expected"},
    {kErrorUnitAlreadyLinked, "Unit already linked"},
    {kErrorNoUnitName, "No unit Name defined"},
    {kErrorUnitNotLinked, "Couldn't link unit"},
    {kErrorInvalidUnit, "Invalid unit"},
    {kErrorByteDiffSyntax, "BYTEDIFF syntax error"},
    {kErrorInvalidSegmentRegister, "Invalid segment register"},
    {kErrorTooManySegmentRegisters, "Too many segment registers"},
    {kErrorTooManyRegisters, "Too many registers"},
    {kErrorCommentSyntax, "Comment syntax error"},
    {kErrorSegmentPrefixSyntax, "Segment register prefix syntax error"},
    {kErrorInvokeSyntax, "Invoke syntax error"},
    {kErrorByteRange, "Invalid byte value range"},
    {kErrorWordRange, "Invalid word value range"},
    {kErrorDwordRange, "Invalid dword value range"},
    {kErrorSectionSyntax, "Section syntax error"},
    {kErrorExternalSyntax, "External syntax error"},
    {kErrorPublicSyntax, "Public syntax error"},
    {kErrorLabelExpected, "User-defined label symbol expected"},
    {kErrorSyntax, "Syntax error"},
    {kErrorTruncateRange, "Out of truncate bit range"},
    {kErrorOrdinalExpected, "Ordinal value expected"},
    {kErrorShortIf, "Short IF syntax error"},
    {kErrorNoSections, "No sections"},
    {kErrorNon32BitJumpIntoSection, "Non 32-bit relative jump into another section is impossible"},
    {kErrorJumpIntoSection, "This jump into another section is impossible"},
    {kErrorRuntimeImageTooSmall,
     "Runtime code image size is smaller than the temporary code image size. Increase the count of passes, please!"},
    {kErrorInvalidSizeSpecifier, "Invalid size specifier"},
    {kErrorAddressSizeConflict, "Conflicting address size specifications"},
    {kErrorOpcodeSizeConflict, "Conflicting opcode size specifications"},
    {kErrorPrefixesAtNonOpcode, "Prefixes at non-opcode not allowed"},
    {kErrorLockConflict, "Conflicting lock prefix"},
    {kErrorWaitConflict, "Conflicting wait prefix"},
    {kErrorRepConflict, "Conflicting rep/repe/repz/repne/repnz/xacquire/xrelease prefix"},
    {kErrorInvalidRexOperand, "Invalid operand passed for rex processing"},
    {kErrorHighSegmentPrefix, "segr6 and segr7 cannot be used as prefixes"},
    {kErrorAddressing16In64, "16-bit addressing is not supported in 64-bit mode"},
    {kErrorAddressing64Outside64, "64-bit addressing is only supported in 64-bit mode"},
    {kErrorSegmentSyntax, "Segment syntax error"},
    {kErrorKeywordOrSymbolExpected, "Keyword or symbol expected"},
    {kErrorFloatInExpression, "Floating point constant must be outside a expression"},
    {kErrorUnknownCharacter, "Unknown character"},
    {kErrorInternal, "Internal error"},
    {kErrorDuplicateLocal, "Duplicate local"},
    {kErrorDirectoryEntrySyntax, "Directory entry syntax error"},
    {kErrorAssignableSymbolExpected, "User symbol expected"},
};

// Runs at compile time and returns false as soon as a row's Error differs from its position or its
// Text is null or empty. Because it reads only the constexpr table, it costs nothing at run time.
constexpr bool AssemblerErrorRowsInOrder() {
  for (int32_t n = 0; n < kAssemblerErrorCount; ++n)
    if (kAssemblerErrors[n].Error != n || kAssemblerErrors[n].Text == nullptr || kAssemblerErrors[n].Text[0] == 0)
      return false;
  return true;
}
// A misordered, missing or textless row stops the build, instead of showing a wrong or empty
// message at run time.
static_assert(AssemblerErrorRowsInOrder(), "every error has its row, in the order of the numbers, with a text");

// The message of an error: its text, and for 41 to 43 the value's
// overhead, "Invalid byte value range (Overhead: 129)". Empty for a
// number outside the list.
std::string AssemblerErrorMessage(TAssemblerError error, int64_t overhead = 0);
// A range error's text with the overhead as given (range warnings write an
// unsigned one).
std::string RangeErrorMessage(TAssemblerError error, const std::string& overhead);

}  // namespace morvandelisk
