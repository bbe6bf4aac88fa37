/*
 * Turns an error number into the text the user sees, appending the overhead value to byte, word
 * and dword range errors.
 */
#include "assembler/AssemblerErrors.h"

#include "assembler/AssemblerUtils.h"

namespace morvandelisk {

// Numbers outside the table give an empty string.
std::string AssemblerErrorMessage(TAssemblerError error, int64_t overhead) {
  if (error < 0 || error >= kAssemblerErrorCount) return std::string();
  if (error >= kErrorByteRange && error <= kErrorDwordRange) return RangeErrorMessage(error, Int64ToText(overhead));
  return kAssemblerErrors[error].Text;
}

std::string RangeErrorMessage(TAssemblerError error, const std::string& overhead) {
  return std::string(kAssemblerErrors[error].Text) + " (Overhead: " + overhead + ")";
}

}  // namespace morvandelisk
