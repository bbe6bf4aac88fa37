// OMF16 and OMF32 (the same bytes): the module header, the translator
// comment and the program's import (IMPDEF) and export (EXPDEF) definitions.
// Names in the records are counted strings, as OMF readers expect.
#include "assembler/output/OutputFormats.h"

#include <string>
#include <vector>

namespace morvandelisk {

namespace {

void Counted(std::vector<uint8_t>& content, const std::string& name) {
  const std::size_t length = name.size() < 255 ? name.size() : 255;
  content.push_back(static_cast<uint8_t>(length));
  content.insert(content.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
}

void Record(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& content) {
  const std::size_t start = out.size();
  const auto length = static_cast<uint32_t>(content.size() + 1);
  out.push_back(type);
  out.push_back(static_cast<uint8_t>(length));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.insert(out.end(), content.begin(), content.end());
  uint8_t sum = 0;
  for (std::size_t i = start; i < out.size(); ++i) sum = static_cast<uint8_t>(sum + out[i]);
  out.push_back(static_cast<uint8_t>(-sum));
}

}  // namespace

bool WriteOMF(TAssembler&, const TAssemblyView& view, TMemoryStream& stream) {
  const TAssemblerProgram& program = view.Program();
  std::vector<uint8_t> out;
  std::vector<uint8_t> content;
  Counted(content, program.FileNames.empty() ? std::string() : program.FileNames.front());
  Record(out, 0x80, content);
  content = {0x00, 0x00, 'V', 'o', 'r', 'q'};
  Record(out, 0x88, content);
  for (const auto& import : program.Imports) {
    if (import->Library == nullptr || import->Library->Name.empty()) continue;
    // The name the module uses, the library, then the library's entry name
    // (empty when it is the same).
    const std::string internal = import->Symbol != nullptr ? import->Symbol->Name : import->Name;
    content = {0x00, 0xA0, 0x01, 0x00};
    Counted(content, internal);
    Counted(content, import->Library->Name);
    Counted(content, import->Name == internal ? std::string() : import->Name);
    Record(out, 0x88, content);
  }
  for (const auto& exported : program.Exports) {
    content = {0x00, 0xA0, 0x02, 0x00};
    Counted(content, exported->Name);
    Counted(content, exported->Symbol != nullptr ? exported->Symbol->Name : std::string());
    Record(out, 0x88, content);
  }
  stream.Write(out.data(), out.size());
  return true;
}

}  // namespace morvandelisk
