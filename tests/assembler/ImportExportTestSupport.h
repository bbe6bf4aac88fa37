// Reads PE import tables as a loader does, from the bytes of the section
// that holds them and the section's RVA.
#pragma once

#include "BackendTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvandelisk::testing {

// "LIB:f,g;LIB2:h" for the descriptors at the start of the section, or ""
// with error set. Checks that the lookup and address tables agree, end with
// a zero entry and, for 64-bit entries, have a zero high half.
inline std::string DecodeImports(const std::vector<uint8_t>& bytes, uint32_t sectionRVA, bool wide,
                                 std::string& error) {
  auto at = [&](uint32_t rva, uint32_t size, std::size_t& offset) {
    offset = rva - sectionRVA;
    return rva >= sectionRVA && offset + size <= bytes.size();
  };
  auto dword = [&](uint32_t rva, bool& ok) -> uint32_t {
    std::size_t o = 0;
    if (!at(rva, 4, o)) {
      ok = false;
      return 0;
    }
    return bytes[o] | bytes[o + 1] << 8 | bytes[o + 2] << 16 | uint32_t{bytes[o + 3]} << 24;
  };
  auto text = [&](uint32_t rva, bool& ok) {
    std::size_t o = 0;
    std::string s;
    if (!at(rva, 1, o)) ok = false;
    while (ok && o < bytes.size() && bytes[o] != 0) s += static_cast<char>(bytes[o++]);
    return s;
  };
  std::string out;
  const uint32_t entry = wide ? 8 : 4;
  for (uint32_t d = sectionRVA;; d += 20) {
    bool ok = true;
    const uint32_t lookup = dword(d, ok), name = dword(d + 12, ok), address = dword(d + 16, ok);
    if (!ok) {
      error = "descriptor outside the section";
      return "";
    }
    if (lookup == 0 && name == 0 && address == 0) break;
    if (!out.empty()) out += ';';
    out += text(name, ok) + ":";
    for (uint32_t i = 0;; ++i) {
      const uint32_t l = dword(lookup + i * entry, ok), a = dword(address + i * entry, ok);
      if (wide && (dword(lookup + i * entry + 4, ok) != 0 || dword(address + i * entry + 4, ok) != 0)) {
        error = "64-bit entry with a high half";
        return "";
      }
      if (!ok || l != a) {
        error = "lookup and address tables differ";
        return "";
      }
      if (l == 0) break;
      if (i != 0) out += ',';
      out += text(l + 2, ok);
    }
    if (!ok) {
      error = "address outside the section";
      return "";
    }
  }
  return out;
}

}  // namespace morvandelisk::testing
