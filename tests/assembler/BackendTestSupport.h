// Helpers of the back-end tests: assemble a text for a target and read the
// bytes, hex dumps, running the oracles.
#pragma once

#include "assembler/VorqCore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace morvandelisk::testing {

struct TAssembled {
  bool Ok = false;
  std::string Error;
  std::string Warnings;
  std::vector<uint8_t> Bytes;
};

inline TAssembled Assemble(const std::string& source, uint8_t target = kTargetBIN, int bits = 32) {
  auto a = std::make_unique<TAssembler>();
  a->Options.Target = target;
  a->Pass.Bits = bits;
  a->Parse(source);
  TMemoryStream out;
  TAssembled result;
  result.Ok = a->SaveToStream(out);
  result.Error = a->Messages.FirstError;
  result.Warnings = a->Messages.Warnings;
  result.Bytes = out.Bytes();
  return result;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// "ERR: message" when the text does not assemble.
inline std::string AssembleHex(const std::string& source, int bits = 32) {
  const TAssembled r = Assemble(source, kTargetBIN, bits);
  return r.Ok ? Hex(r.Bytes) : "ERR: " + r.Error;
}

// Runs a shell command; false when it cannot run or fails.
inline bool RunCommand(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return status == 0;
}

inline bool HaveTool(const char* name) { return RunCommand(std::string("command -v ") + name + " >/dev/null"); }

// A scratch folder of this test process: test runs of other build trees on
// the machine never write over its files. Removed when the process ends.
inline std::string ScratchDir() {
  struct TScratch {
    std::string Dir;
    ~TScratch() {
      std::error_code ignored;
      std::filesystem::remove_all(Dir, ignored);
    }
  };
  static const TScratch scratch{::testing::TempDir() + "/morvandelisk-asm-" + std::to_string(::getpid())};
  std::filesystem::create_directories(scratch.Dir);
  return scratch.Dir;
}

}  // namespace morvandelisk::testing
