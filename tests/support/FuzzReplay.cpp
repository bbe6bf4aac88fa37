// Replays fuzzer inputs (files, or every file of a folder) through
// LLVMFuzzerTestOneInput, for builds without libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

static void RunFile(const std::filesystem::path& path, int& count) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file; one that cannot be opened gives an empty vector, which is still replayed
  // and counted.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  ++count;
}

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  int count = 0;
  // An empty input runs first, so every run covers the zero-length case even with no arguments.
  LLVMFuzzerTestOneInput(nullptr, 0);
  for (int i = 1; i < argc; ++i) {
    fs::path arg(argv[i]);
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      // Folders are walked recursively, and anything that is not a regular file is skipped
      // silently, as is an argument that is neither folder nor file.
      for (const auto& entry : fs::recursive_directory_iterator(arg, ec)) {
        if (entry.is_regular_file()) RunFile(entry.path(), count);
      }
    } else if (fs::is_regular_file(arg, ec)) {
      RunFile(arg, count);
    }
  }
  std::printf("replayed %d inputs\n", count);
  return 0;
}
