// Compiling Orvel in tests: text of either form, the 64-bit form assembled by
// Debian's nasm (after a lexical rewrite of our dialect) and loaded into
// executable memory to run in-process, and an x87 stack-depth checker that
// follows the text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../engine/CodeTestSupport.h"
#include "X87DepthCheck.h"
#include "compiler/OrvelCompiler.h"
#include "engine/CodeCall.h"

namespace morvandelisk {
struct TLoadedCodeImage;
struct TSongEngine;
}  // namespace morvandelisk

namespace orveltest {

using morvandelisk::orvel::TTargetForm;

// The assembler text with LF line ends, or "ERROR: " + message.
std::string Compile(const std::string& source, TTargetForm form = TTargetForm::x86_32);
std::string ReadFile(const std::string& path);
// Lines of code after the n-th line marker (1-based) up to the next marker
// or function end: the code of the n-th statement line.
std::vector<std::string> StatementLines(const std::string& text, int n);

// The 64-bit text rewritten for nasm: directives dropped or translated, "ptr"
// operands bracketed, host-function addresses as 64-bit import fix-ups.
std::string ToNasm(const std::string& text);

// True when nasm assembles the text of either form (after ToNasm).
bool AssemblesWithNasm(const std::string& text, TTargetForm form, std::string* log = nullptr);

// A 64-bit program loaded into executable memory with one instance (host
// header in front of its data).
class TProgram {
 public:
  ~TProgram();
  static std::unique_ptr<TProgram> Build(const std::string& source);
  void* Entry(const std::string& upperName) const;
  // Calls CODE$FUNCTION$NAME with 8-byte argument slots; RAX. False when
  // the code faulted.
  bool Call(const std::string& upperName, const std::vector<std::uint64_t>& args, std::uint64_t& result);
  bool Call(const std::string& upperName, const std::vector<std::uint64_t>& args, std::uint64_t& result,
            morvandelisk::TCodeX87Result& x87);
  std::uint64_t Call(const std::string& upperName, const std::vector<std::uint64_t>& args = {});
  // Returns ST0 of a float function, as the call found it.
  double CallFloat(const std::string& upperName, const std::vector<std::uint64_t>& args = {});
  std::uint8_t* InstanceData() { return Instance.data() + 16; }
  std::string Text;
  codetest::TTestSong Song;
  std::vector<std::uint8_t> ImageBytes;  // the TRI file

 private:
  morvandelisk::TLoadedCodeImage* Image = nullptr;
  std::map<std::string, void*> Exports;
  std::vector<std::uint8_t> Instance;
};

// x87 registers the tag word marks in use.
int X87RegistersInUse();

std::uint64_t FloatSlot(float v);
std::uint64_t DoubleSlot(double v);
std::uint64_t IntSlot(std::int32_t v);
float SlotFloat(std::uint64_t v);

}  // namespace orveltest
