// Archive bytes through Open and the extraction of every listed entry; a
// refusal and every failed entry say why, and the index of the archive's
// names is sorted as its names normalised.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "help/YelkArchive.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvandelisk::help;
  TYelkArchive a;
  if (!a.Open(data, size, "fuzz.zip")) {
    Check(!a.Error.empty(), "a refusal says why");
    return 0;
  }
  std::vector<std::uint8_t> out;
  for (const auto& f : a.Files) {
    const int code = a.ExtractCode(f.Name, out);
    if (code != kExtractOk) Check(!a.Failure(f, code).empty(), "a failure says why");
  }
  TYelkArchives set;
  set.AddArchive(data, size, "fuzz.zip");
  set.BuildIndex();
  for (std::size_t i = 1; i < set.FileList.size(); ++i)
    Check(NormalizeArchivePath(set.FileList[i - 1].first) < NormalizeArchivePath(set.FileList[i].first),
          "the index is sorted, each name once");
  return 0;
}
