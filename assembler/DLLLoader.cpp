#include "assembler/DLLLoader.h"

namespace morvandelisk {

bool TDLLLoader::LoadFromFile(const std::string&) { return false; }
bool TDLLLoader::LoadFromBytes(const uint8_t*, std::size_t) { return false; }
void TDLLLoader::Unload() {}
TDLLLoader::TFound TDLLLoader::FindExport(std::string_view) const { return {}; }

}  // namespace morvandelisk
