// The assembler's numbered errors: one list, every error with its text,
// and the numbers and texts as they have always been (sources and users know
// the messages; the numbers are the designed ones).
#include "assembler/AssemblerErrors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <string>

#include "assembler/VorqCore.h"

namespace morvandelisk {
namespace {

// MakeError takes an error of the list, never a bare number.
template <typename T>
concept RaisesAsError = requires(TAssembler& assembler, T error) {
  assembler.MakeError(error);
};
static_assert(RaisesAsError<TAssemblerError>);
static_assert(!RaisesAsError<int32_t>);
static_assert(!RaisesAsError<int>);

TEST(AssemblerErrors, EveryErrorKeepsItsNumberAndText) {
  const struct {
    TAssemblerError error;
    int32_t number;
    const char* message;
  } cases[] = {
      {kErrorInvalidOperands, 0, "Invalid operands"},
      {kErrorInvalidOpcode, 1, "Invalid opcode"},
      {kErrorInvalidModRM, 2, "Invalid mod/rm"},
      {kErrorInvalidPrefix, 3, "Invalid prefix"},
      {kErrorInvalidCPUKeywordParameter, 4, "Invalid cpu keyword parameter"},
      {kErrorInvalidCPU, 5, "Invalid cpu"},
      {kErrorInvalidBits, 6, "Invalid bits"},
      {kErrorInvalidKeyword, 7, "Invalid keyword"},
      {kErrorInvalidControlKeyword, 8, "Invalid control keyword"},
      {kErrorSymbolNotFound, 9, "Symbol not found"},
      {kErrorSymbolTooLong, 10, "Symbol too long"},
      {kErrorStringParse, 11, "String parse error"},
      {kErrorUnknownSymbol, 12, "Unknown symbol"},
      {kErrorSymbolNotAllowedHere, 13, "Symbol not allowed here"},
      {kErrorUserSymbolExpected, 14, "User defined symbol expected"},
      {kErrorConstantExpression, 15, "Constant expression error"},
      {kErrorMacroSyntax, 16, "Macro syntax error"},
      {kErrorSymbolAlreadyDefined, 17, "Symbol already defined"},
      {kErrorMacroParameterCount, 18, "Macro parameter count doesn't match"},
      {kErrorExpressionSyntax, 19, "Expression syntax error"},
      {kErrorOptimizeSyntax, 20, "Optimize syntax error"},
      {kErrorGroupSyntax, 21, "Group syntax error"},
      {kErrorGroupExpected, 22, "Group expected"},
      {kErrorFileNotFound, 23, "File not found"},
      {kErrorStructSyntax, 24, "Struct syntax error"},
      {kErrorOnlyInStruct, 25, "Only allowed in struct"},
      {kErrorStructMember, 26, "Struct symbol-define syntax error"},
      {kErrorLabelOrConstantExpected, 27, "User-defined label or constant symbol expected"},
      {kErrorSmartlinkSyntax, 28, "Smartlink syntax error"},
      {kErrorNewSymbolExpected, 29, "New symbol expected"},
      {kErrorUnitAlreadyLinked, 30, "Unit already linked"},
      {kErrorNoUnitName, 31, "No unit Name defined"},
      {kErrorUnitNotLinked, 32, "Couldn't link unit"},
      {kErrorInvalidUnit, 33, "Invalid unit"},
      {kErrorByteDiffSyntax, 34, "BYTEDIFF syntax error"},
      {kErrorInvalidSegmentRegister, 35, "Invalid segment register"},
      {kErrorTooManySegmentRegisters, 36, "Too many segment registers"},
      {kErrorTooManyRegisters, 37, "Too many registers"},
      {kErrorCommentSyntax, 38, "Comment syntax error"},
      {kErrorSegmentPrefixSyntax, 39, "Segment register prefix syntax error"},
      {kErrorInvokeSyntax, 40, "Invoke syntax error"},
      {kErrorByteRange, 41, "Invalid byte value range (Overhead: 0)"},
      {kErrorWordRange, 42, "Invalid word value range (Overhead: 0)"},
      {kErrorDwordRange, 43, "Invalid dword value range (Overhead: 0)"},
      {kErrorSectionSyntax, 44, "Section syntax error"},
      {kErrorExternalSyntax, 45, "External syntax error"},
      {kErrorPublicSyntax, 46, "Public syntax error"},
      {kErrorLabelExpected, 47, "User-defined label symbol expected"},
      {kErrorSyntax, 48, "Syntax error"},
      {kErrorTruncateRange, 49, "Out of truncate bit range"},
      {kErrorOrdinalExpected, 50, "Ordinal value expected"},
      {kErrorShortIf, 51, "Short IF syntax error"},
      {kErrorNoSections, 52, "No sections"},
      {kErrorNon32BitJumpIntoSection, 53, "Non 32-bit relative jump into another section is impossible"},
      {kErrorJumpIntoSection, 54, "This jump into another section is impossible"},
      {kErrorRuntimeImageTooSmall, 55,
       "Runtime code image size is smaller than the temporary code image size. Increase the count of passes, please!"},
      {kErrorInvalidSizeSpecifier, 56, "Invalid size specifier"},
      {kErrorAddressSizeConflict, 57, "Conflicting address size specifications"},
      {kErrorOpcodeSizeConflict, 58, "Conflicting opcode size specifications"},
      {kErrorPrefixesAtNonOpcode, 59, "Prefixes at non-opcode not allowed"},
      {kErrorLockConflict, 60, "Conflicting lock prefix"},
      {kErrorWaitConflict, 61, "Conflicting wait prefix"},
      {kErrorRepConflict, 62, "Conflicting rep/repe/repz/repne/repnz/xacquire/xrelease prefix"},
      {kErrorInvalidRexOperand, 63, "Invalid operand passed for rex processing"},
      {kErrorHighSegmentPrefix, 64, "segr6 and segr7 cannot be used as prefixes"},
      {kErrorAddressing16In64, 65, "16-bit addressing is not supported in 64-bit mode"},
      {kErrorAddressing64Outside64, 66, "64-bit addressing is only supported in 64-bit mode"},
      {kErrorSegmentSyntax, 67, "Segment syntax error"},
      {kErrorKeywordOrSymbolExpected, 68, "Keyword or symbol expected"},
      {kErrorFloatInExpression, 69, "Floating point constant must be outside a expression"},
      {kErrorUnknownCharacter, 70, "Unknown character"},
      {kErrorInternal, 71, "Internal error"},
      {kErrorDuplicateLocal, 72, "Duplicate local"},
      {kErrorDirectoryEntrySyntax, 73, "Directory entry syntax error"},
      {kErrorAssignableSymbolExpected, 74, "User symbol expected"},
  };
  ASSERT_EQ(std::size(cases), std::size_t(kAssemblerErrorCount));
  std::set<std::string> texts;
  for (const auto& c : cases) {
    EXPECT_EQ(c.number, int32_t(c.error)) << c.message;
    EXPECT_EQ(c.message, AssemblerErrorMessage(c.error, 0)) << c.number;
    EXPECT_TRUE(texts.insert(kAssemblerErrors[c.number].Text).second) << "two errors share " << c.message;
  }
}

TEST(AssemblerErrors, RangeErrorsTellTheOverheadAndOthersIgnoreIt) {
  EXPECT_EQ("Invalid byte value range (Overhead: 129)", AssemblerErrorMessage(kErrorByteRange, 129));
  EXPECT_EQ("Invalid word value range (Overhead: -3)", AssemblerErrorMessage(kErrorWordRange, -3));
  EXPECT_EQ("Invalid dword value range (Overhead: 4294967296)", AssemblerErrorMessage(kErrorDwordRange, 4294967296LL));
  EXPECT_EQ("Section syntax error", AssemblerErrorMessage(kErrorSectionSyntax, 129));
  // A number outside the list (only reachable by a cast) has no message.
  EXPECT_EQ("", AssemblerErrorMessage(TAssemblerError(kAssemblerErrorCount), 0));
  EXPECT_EQ("", AssemblerErrorMessage(TAssemblerError(-1), 0));

  TAssembler assembler;
  assembler.Place.Line = 7;
  assembler.MakeError(kErrorWordRange, 70000);
  EXPECT_EQ("Error(unknown)[?](7,0): Invalid word value range (Overhead: 70000)\r\n", assembler.Messages.FirstError);
}

}  // namespace
}  // namespace morvandelisk
