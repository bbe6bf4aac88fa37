// Reads a DLL from disk to find its exports, so that imports can be bound by
// ordinal. It only reads the file: the DLL is never mapped as code, loaded
// or run, and every header, section, relocation, import and export field is
// checked against the file, so any bytes give a result or false.
#pragma once

#include "assembler/Symbols.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvandelisk {

struct TExternalLibrary {
  std::string Name;
  void* Handle = nullptr;  // never set: nothing is loaded
};

struct TDLLFunctionImport {
  std::string Name;  // empty when imported by ordinal
  int64_t Ordinal = -1;
};

struct TDLLImport {
  std::string Name;    // the library
  uint32_t Value = 0;  // the descriptor's lookup table address
  std::vector<TDLLFunctionImport> Functions;
};

struct TDLLFunctionExport {
  std::string Name;       // empty for an export by ordinal only
  int32_t Ordinal = 0;    // ordinal base + index
  uint32_t Address = 0;   // its relative virtual address
  std::string Forwarder;  // "LIBRARY.Name" or "LIBRARY.#n" when forwarded
};

struct TDLLSection {
  std::string Name;
  uint32_t VirtualAddress = 0, VirtualSize = 0, RawOffset = 0, RawSize = 0, Characteristics = 0;
};

class TDLLLoader {
 public:
  struct TFound {
    uint32_t Address = 0;
    int32_t Ordinal = -1;  // -1: no such export
  };

  // Looks for the file in the current folder, then in the program's folder;
  // false when neither has it or it is not a readable DLL.
  bool LoadFromFile(const std::string& name);
  // Reads a DLL's bytes; false for anything malformed (and then empty).
  bool LoadFromBytes(const uint8_t* data, std::size_t size);
  void Unload();
  TFound FindExport(std::string_view name) const;

  std::vector<uint8_t> Image;  // the sections as a loader lays them out
  uint32_t EntryPoint = 0;     // relative virtual address
  bool Is64 = false;
  std::vector<TExternalLibrary> Libraries;
  std::vector<TDLLImport> Imports;
  std::vector<TDLLFunctionExport> Exports;
  std::vector<TDLLSection> Sections;

 private:
  std::unique_ptr<TExportTree> exportTree_;  // name -> {index into Exports, ordinal}
};

}  // namespace morvandelisk
