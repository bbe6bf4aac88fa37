// The DLL reader on PE files built here: what it reads from a sound file,
// and that no truncation, hostile field or random change makes it read
// outside the bytes or run away (the sanitizers watch every read).
#include "assembler/DLLLoader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace morvandelisk {
namespace {

// Field offsets of the file below, for the hostile cases.
constexpr std::size_t kPE = 0x80;
constexpr std::size_t kOptional = kPE + 24;
constexpr std::size_t kSectionHeader = kOptional + 240;
constexpr uint32_t kRaw = 0x200, kRVA = 0x1000;
// Inside the one section (offsets from its start).
constexpr uint32_t kExports = 0x000, kImports = 0x100, kRelocations = 0x200, kSectionSize = 0x280;

struct TPEFile {
  std::vector<uint8_t> Bytes;
  void Put(std::size_t at, uint64_t v, int n) {
    if (Bytes.size() < at + n) Bytes.resize(at + n);
    for (int i = 0; i < n; ++i) Bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Text(std::size_t at, const std::string& s) {
    for (std::size_t i = 0; i <= s.size(); ++i) Put(at + i, i < s.size() ? static_cast<uint8_t>(s[i]) : 0, 1);
  }
  // An RVA of the section as a file offset.
  static std::size_t At(uint32_t offset) { return kRaw + offset; }
};

// A PE32+ DLL with one section holding an export directory (two names, a
// forwarder, an unnamed export), an import descriptor (a name and an
// ordinal) and a base relocation block (a 64-bit entry and padding).
TPEFile MakeDLL() {
  TPEFile f;
  f.Bytes.assign(kRaw + kSectionSize, 0);
  f.Put(0, 'M', 1);
  f.Put(1, 'Z', 1);
  f.Put(0x3C, kPE, 4);
  f.Text(kPE, "PE");
  f.Put(kPE + 4, 0x8664, 2);
  f.Put(kPE + 6, 1, 2);                      // sections
  f.Put(kPE + 20, 240, 2);                   // optional header size
  f.Put(kOptional, 0x20B, 2);                // PE32+
  f.Put(kOptional + 16, kRVA + 0x10, 4);     // entry point
  f.Put(kOptional + 24, 0x180000000ull, 8);  // image base
  f.Put(kOptional + 56, kRVA + 0x1000, 4);   // image size
  f.Put(kOptional + 60, kRaw, 4);            // headers size
  f.Put(kOptional + 108, 16, 4);             // directories
  f.Put(kOptional + 112, kRVA + kExports, 4);
  f.Put(kOptional + 116, 0xA0, 4);
  f.Put(kOptional + 120, kRVA + kImports, 4);
  f.Put(kOptional + 124, 0x100, 4);
  f.Put(kOptional + 112 + 5 * 8, kRVA + kRelocations, 4);
  f.Put(kOptional + 116 + 5 * 8, 12, 4);
  f.Text(kSectionHeader, ".data");
  f.Put(kSectionHeader + 8, kSectionSize, 4);
  f.Put(kSectionHeader + 12, kRVA, 4);
  f.Put(kSectionHeader + 16, kSectionSize, 4);
  f.Put(kSectionHeader + 20, kRaw, 4);
  // Export directory: base 3, four functions, three names.
  const std::size_t e = TPEFile::At(kExports);
  f.Put(e + 16, 3, 4);
  f.Put(e + 20, 4, 4);
  f.Put(e + 24, 3, 4);
  f.Put(e + 28, kRVA + 0x40, 4);
  f.Put(e + 32, kRVA + 0x50, 4);
  f.Put(e + 36, kRVA + 0x60, 4);
  f.Put(TPEFile::At(0x40), 0x1210, 4);
  f.Put(TPEFile::At(0x44), 0x1220, 4);
  f.Put(TPEFile::At(0x48), kRVA + 0x90, 4);  // inside the directory: a forwarder
  f.Put(TPEFile::At(0x4C), 0x1230, 4);       // no name: by ordinal only
  f.Put(TPEFile::At(0x50), kRVA + 0x70, 4);
  f.Put(TPEFile::At(0x54), kRVA + 0x78, 4);
  f.Put(TPEFile::At(0x58), kRVA + 0x80, 4);
  f.Put(TPEFile::At(0x60), 0, 2);
  f.Put(TPEFile::At(0x62), 1, 2);
  f.Put(TPEFile::At(0x64), 2, 2);
  f.Text(TPEFile::At(0x70), "Alpha");
  f.Text(TPEFile::At(0x78), "Beta");
  f.Text(TPEFile::At(0x80), "Gamma");
  f.Text(TPEFile::At(0x90), "OTHER.#12");
  // Import descriptor: lookup table at 0x140, name at 0x130.
  const std::size_t d = TPEFile::At(kImports);
  f.Put(d, kRVA + 0x140, 4);
  f.Put(d + 12, kRVA + 0x130, 4);
  f.Put(d + 16, kRVA + 0x160, 4);
  f.Text(TPEFile::At(0x130), "KERNEL32.dll");
  f.Put(TPEFile::At(0x140), kRVA + 0x180, 8);
  f.Put(TPEFile::At(0x148), (1ull << 63) | 77, 8);
  f.Put(TPEFile::At(0x160), kRVA + 0x180, 8);
  f.Put(TPEFile::At(0x168), (1ull << 63) | 77, 8);
  f.Text(TPEFile::At(0x182), "Sleep");
  // Base relocations: one 64-bit place (the qword at 0x1F0) and padding.
  f.Put(TPEFile::At(kRelocations), kRVA, 4);
  f.Put(TPEFile::At(kRelocations + 4), 12, 4);
  f.Put(TPEFile::At(kRelocations + 8), 0xA000 | 0x1F0, 2);
  f.Put(TPEFile::At(0x1F0), 0x180001234ull, 8);
  return f;
}

TEST(DLLLoader, ReadsExportsImportsAndRelocations) {
  const TPEFile f = MakeDLL();
  TDLLLoader dll;
  ASSERT_TRUE(dll.LoadFromBytes(f.Bytes.data(), f.Bytes.size()));
  EXPECT_TRUE(dll.Is64);
  EXPECT_EQ(kRVA + 0x10, dll.EntryPoint);
  ASSERT_EQ(1u, dll.Sections.size());
  EXPECT_EQ(".data", dll.Sections[0].Name);
  ASSERT_EQ(4u, dll.Exports.size());
  EXPECT_EQ(3, dll.FindExport("Alpha").Ordinal);
  EXPECT_EQ(0x1210u, dll.FindExport("Alpha").Address);
  EXPECT_EQ(4, dll.FindExport("Beta").Ordinal);
  EXPECT_EQ(5, dll.FindExport("Gamma").Ordinal);
  EXPECT_EQ(-1, dll.FindExport("alpha").Ordinal);  // names compare exactly
  EXPECT_EQ(-1, dll.FindExport("").Ordinal);
  EXPECT_EQ("OTHER.#12", dll.Exports[2].Forwarder);
  EXPECT_EQ(6, dll.Exports[3].Ordinal);
  EXPECT_TRUE(dll.Exports[3].Name.empty());
  ASSERT_EQ(1u, dll.Imports.size());
  EXPECT_EQ("KERNEL32.dll", dll.Imports[0].Name);
  ASSERT_EQ(2u, dll.Imports[0].Functions.size());
  EXPECT_EQ("Sleep", dll.Imports[0].Functions[0].Name);
  EXPECT_EQ(77, dll.Imports[0].Functions[1].Ordinal);
  // The libraries it imports from and forwards to.
  ASSERT_EQ(2u, dll.Libraries.size());
  EXPECT_EQ("KERNEL32.dll", dll.Libraries[0].Name);
  EXPECT_EQ("OTHER", dll.Libraries[1].Name);
  // The relocated place moved by the image's distance from its base.
  uint64_t q = 0;
  for (int i = 0; i < 8; ++i) q |= uint64_t{dll.Image.at(kRVA + 0x1F0 + i)} << (8 * i);
  EXPECT_EQ(0x180001234ull + (reinterpret_cast<uintptr_t>(dll.Image.data()) - 0x180000000ull), q);
}

TEST(DLLLoader, EveryTruncationIsRefused) {
  const TPEFile f = MakeDLL();
  TDLLLoader dll;
  for (std::size_t n = 0; n < f.Bytes.size(); ++n) {
    // A copy of exactly n bytes, so the sanitizer sees any read past it.
    const std::vector<uint8_t> cut(f.Bytes.begin(), f.Bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(dll.LoadFromBytes(cut.data(), cut.size())) << n;
    EXPECT_TRUE(dll.Exports.empty());
  }
  EXPECT_FALSE(dll.LoadFromBytes(nullptr, 0));
}

TEST(DLLLoader, HostileFieldsAreRefused) {
  const struct {
    const char* what;
    std::size_t at;
    uint64_t value;
    int size;
  } cases[] = {
      {"not MZ", 0, 'X', 1},
      {"PE header past the end", 0x3C, 0xFFFFFFF0u, 4},
      {"machine", kPE + 4, 0x1C0, 2},
      {"magic of PE32 with an x86-64 machine", kOptional, 0x10B, 2},
      {"no sections", kPE + 6, 0, 2},
      {"sections past the file", kPE + 6, 400, 2},
      {"optional header too short", kPE + 20, 100, 2},
      {"17 directories", kOptional + 108, 17, 4},
      {"huge image", kOptional + 56, 0xFFFFFFFFu, 4},
      {"entry point past the image", kOptional + 16, 0x7FFFFFFF, 4},
      {"directory past the image", kOptional + 116, 0x10000, 4},
      {"section past the image", kSectionHeader + 12, 0x1F00, 4},
      {"raw data past the file", kSectionHeader + 20, 0x1000, 4},
      {"relocation block of size 0", TPEFile::At(kRelocations + 4), 0, 4},
      {"relocation block past its directory", TPEFile::At(kRelocations + 4), 0x10000, 4},
      {"relocation of an unknown type", TPEFile::At(kRelocations + 8), 0x5000, 2},
      {"relocated place past the image", TPEFile::At(kRelocations), 0xFFFFF000u, 4},
      {"library name past the image", TPEFile::At(kImports + 12), 0x7FFFFFFF, 4},
      {"lookup table past the image", TPEFile::At(kImports), 0x7FFFFFFF, 4},
      {"hint/name past the image", TPEFile::At(0x140), 0x7FFFFFFF, 8},
      {"function count", TPEFile::At(kExports + 20), 0xFFFFFFFFu, 4},
      {"more names than functions", TPEFile::At(kExports + 24), 5, 4},
      {"ordinal past the functions", TPEFile::At(0x62), 9, 2},
      {"ordinals past 16 bits", TPEFile::At(kExports + 16), 0xFFFF, 4},
      {"name table past the image", TPEFile::At(kExports + 32), 0x7FFFFFFF, 4},
      {"function past the image", TPEFile::At(0x40), 0x7FFFFFFF, 4},
      {"forwarder without a dot", TPEFile::At(0x95), 'X', 1},
  };
  for (const auto& c : cases) {
    TPEFile f = MakeDLL();
    f.Put(c.at, c.value, c.size);
    TDLLLoader dll;
    EXPECT_FALSE(dll.LoadFromBytes(f.Bytes.data(), f.Bytes.size())) << c.what;
  }
  // Names that never end, and descriptors that fill the image: the reads
  // stop at the image's end.
  TPEFile open = MakeDLL();
  for (std::size_t i = TPEFile::At(0x70); i < open.Bytes.size(); ++i) open.Put(i, 'A', 1);
  TDLLLoader dll;
  EXPECT_FALSE(dll.LoadFromBytes(open.Bytes.data(), open.Bytes.size()));
  TPEFile endless = MakeDLL();
  endless.Put(kOptional + 112, 0, 8);  // no exports
  for (std::size_t i = TPEFile::At(kImports); i < endless.Bytes.size(); i += 4) endless.Put(i, kRVA + 0x130, 4);
  EXPECT_FALSE(dll.LoadFromBytes(endless.Bytes.data(), endless.Bytes.size()));
}

TEST(DLLLoader, RandomChangesNeverReadOutside) {
  const TPEFile f = MakeDLL();
  std::mt19937 random(12345);
  TDLLLoader dll;
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> bytes = f.Bytes;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
      const std::size_t at = random() % bytes.size();
      bytes[at] =
          random() % 3 == 0 ? static_cast<uint8_t>(random()) : bytes[at] ^ static_cast<uint8_t>(1u << (random() % 8));
    }
    if (dll.LoadFromBytes(bytes.data(), bytes.size())) {
      ++accepted;
      for (const TDLLFunctionExport& e : dll.Exports) {
        if (!e.Name.empty()) {
          EXPECT_GE(dll.FindExport(e.Name).Ordinal, 0);
        }
      }
    }
  }
  EXPECT_GT(accepted, 0);  // changes in plain data still read
}

}  // namespace
}  // namespace morvandelisk
