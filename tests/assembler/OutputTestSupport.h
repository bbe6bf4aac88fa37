// Helpers of the output-format tests: assemble a whole source (its TARGET
// chooses the format), keep the file in a scratch folder, read fields.
#pragma once

#include "BackendTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace morvandelisk::testing {

inline TAssembled Build(const std::string& source) {
  auto a = std::make_unique<TAssembler>();
  a->Parse(source);
  TMemoryStream out;
  TAssembled result;
  result.Ok = a->SaveToStream(out);
  result.Error = a->Messages.FirstError;
  result.Warnings = a->Messages.Warnings;
  result.Bytes = out.Bytes();
  return result;
}

// A folder of its own under the test's temporary folder.
inline std::string ScratchDir(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "/" + name;
  std::filesystem::create_directories(dir);
  return dir;
}

inline void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

// Little-endian fields; reading past the end gives 0 and fails the test.
inline uint64_t Field(const std::vector<uint8_t>& b, uint64_t offset, int bytes) {
  if (offset + static_cast<uint64_t>(bytes) > b.size()) {
    ADD_FAILURE() << "field at " << offset << " outside " << b.size() << " bytes";
    return 0;
  }
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[offset + static_cast<uint64_t>(i)];
  return v;
}
inline uint64_t U16(const std::vector<uint8_t>& b, uint64_t offset) { return Field(b, offset, 2); }
inline uint64_t U32(const std::vector<uint8_t>& b, uint64_t offset) { return Field(b, offset, 4); }
inline uint64_t U64(const std::vector<uint8_t>& b, uint64_t offset) { return Field(b, offset, 8); }

}  // namespace morvandelisk::testing
