// The export with code object, on plain data: the song's code modules
// compiled in the 32-bit object-file form into one assembler source for a
// COFF32 object, and the C header that declares that object's entries and
// fills a player's code pointers.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// The host functions' NAME=VALUE pairs handed to the compiler.
const std::vector<std::string>& HostNameMap();

// A module taking part: the global code (index 0) or a code instrument.
struct TCodeObjectModule {
  std::int32_t CodeIndex = 0;
  std::string Source;  // without the shared code
};
// The global code and code instruments 1..99 (types 8 and 9) with source.
std::vector<TCodeObjectModule> CodeObjectModules(const TSongEngine* song);
// "Global code" or "Instrument 12".
std::string CodeModuleTitle(std::int32_t codeIndex);

struct TCodeObjectSource {
  std::vector<std::string> Code, Data, Bss;
  std::vector<std::int32_t> Compiled;  // code indices, in order
};

// Compiles every module (shared code in front) into the three line lists;
// stops at the first failure with "Instrument 12: message" in error.
bool CompileCodeObjectModules(const std::string& sharedCode, const std::vector<TCodeObjectModule>& modules,
                              TCodeObjectSource& out, std::string& error);

// The assembler source before clean-up: constants, target, three sections.
std::vector<std::string> CodeObjectSourceLines(const TCodeObjectSource& source);
// Runs of empty lines shrink to one; each ".external" line stays once, at
// its first place.
void CleanAssemblerSource(std::vector<std::string>& lines);
// The lines, each ended by CR LF.
std::string JoinCrLf(const std::vector<std::string>& lines);

// The C code header declaring, for each compiled module, the entries that
// the cleaned source makes public, and MorvandeliskSetCodePointers.
std::string CodeHeaderText(const std::string& guard, const std::vector<std::int32_t>& compiled,
                           const std::string& cleanedSource);

// Starts `executable` with {"--assemble", asmPath} (no shell), waits up to
// timeoutMs calling whileWaiting, and requires exit status 0 and a new
// object beside the source. False with the assembler's error text.
bool RunAssemblerProcess(const QString& executable, const QString& asmPath, int timeoutMs,
                         const std::function<void()>& whileWaiting, QString& error);

}  // namespace morvandelisk
