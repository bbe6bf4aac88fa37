// Fuzz target: any text given to Parse and then to a writer (BIN, COM,
// TRI32, TRI64, COFF32, COFF64) ends in one error or in a file; every TRI image written
// passes the code host loader's checks. The first byte chooses the target.
#include "assembler/VorqCore.h"
#include "engine/CodeImage.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace morvandelisk;

namespace {
// No library is loaded for random names.
void* NoLibrary(const char*, const char*) { return reinterpret_cast<void*>(uintptr_t{1}); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  static const char* const kHeads[] = {".target(bin)\n",
                                       ".target(com)\n",
                                       ".cpu(all)\n.target(tri32)\n",
                                       ".cpu(all)\n.target(tri64)\n.default(rel)\n",
                                       ".cpu(all)\n.target(coff32)\n",
                                       ".cpu(all)\n.target(coff64)\n"};
  const int choice = data[0] % 8 < 4 ? data[0] % 4 : 4 + data[0] % 2;
  TAssembler assembler;
  assembler.Parse(kHeads[choice] + std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  TMemoryStream out;
  const bool ok = assembler.SaveToStream(out);
  const TAssemblerMessages& m = assembler.Messages;
  if (ok == m.HasError) std::abort();
  if (m.HasError && m.FirstError.rfind("Error(", 0) != 0) std::abort();
  if (ok && (choice == 2 || choice == 3) && out.Size() > 0) {
    TLoadedCodeImage* image =
        LoadCodeImage(out.Bytes().data(), static_cast<int32_t>(out.Size()), nullptr, nullptr, nullptr, NoLibrary);
    // Only an image too large for the loader may be refused.
    if (image == nullptr && assembler.Run.CodeSize < static_cast<int32_t>(kMaxCodeMemorySize) / 2) std::abort();
    FreeCodeImage(image);
  }
  return 0;
}
