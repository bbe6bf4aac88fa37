// Arbitrary text through the front end and the generator, in both forms:
// every input ends in assembler text or one compile error, and text from a
// source without assembler lines keeps the x87 stack within its eight
// registers, empty at every line marker and call.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "X87DepthCheck.h"
#include "compiler/OrvelCompiler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvandelisk::orvel;
  const std::string source(reinterpret_cast<const char*>(data), size);
  // The author's own lines may do anything with the x87 stack.
  const bool authorsAssembler = source.find('!') != std::string::npos || source.find("asm") != std::string::npos ||
                                source.find("ASM") != std::string::npos || source.find("Asm") != std::string::npos;
  for (TTargetForm target : {TTargetForm::x86_32, TTargetForm::x86_64}) {
    TOrvelCompileRequest request;
    request.Target = target;
    std::string error, text;
    if (!OrvelCompile(source, request, error, text) || authorsAssembler) continue;
    const std::string problem = orveltest::CheckX87Depth(text);
    if (!problem.empty()) {
      std::fprintf(stderr, "x87 depth: %s\n", problem.c_str());
      std::abort();
    }
  }
  return 0;
}
