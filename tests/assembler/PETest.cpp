// PE32 and PE32+ images: a structural reader of our own, objdump -p and -d.
#include "OutputTestSupport.h"

#include "assembler/AssemblerUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace morvandelisk {
namespace {

using testing::Build;
using testing::Field;
using testing::HaveTool;
using testing::Hex;
using testing::RunCommand;
using testing::ScratchDir;
using testing::U16;
using testing::U32;
using testing::U64;
using testing::WriteBytes;

struct TPESection {
  std::string Name;
  uint64_t VirtualSize, RVA, RawSize, RawOffset, Flags;
};

struct TPEDirectory {
  uint64_t RVA, Size;
};

// Reads an image and checks what every loader relies on: the headers'
// places, alignments, sections in order and inside the image, directories
// inside sections, base relocation blocks of one page each and sized on 4
// bytes, whose entries each lie on a field that holds an address.
struct TPE {
  std::vector<uint8_t> b;
  bool Wide = false;
  uint64_t Machine = 0, Characteristics = 0, Entry = 0, ImageBase = 0, SizeOfImage = 0, SizeOfHeaders = 0;
  std::vector<TPESection> Sections;
  std::vector<TPEDirectory> Directories;
  std::vector<std::pair<uint64_t, uint64_t>> Relocations;  // RVA, type

  explicit TPE(std::vector<uint8_t> bytes) : b(std::move(bytes)) {
    EXPECT_EQ(0x5A4Du, U16(b, 0));
    const uint64_t pe = U32(b, 0x3C);
    EXPECT_EQ(0x4550u, U32(b, pe));
    Machine = U16(b, pe + 4);
    const uint64_t count = U16(b, pe + 6);
    const uint64_t optionalSize = U16(b, pe + 20);
    Characteristics = U16(b, pe + 22);
    const uint64_t o = pe + 24;
    Wide = U16(b, o) == 0x20B;
    EXPECT_EQ(Wide ? 240u : 224u, optionalSize);
    EXPECT_EQ(Wide ? 0x8664u : 0x14Cu, Machine);
    Entry = U32(b, o + 16);
    ImageBase = Wide ? U64(b, o + 24) : U32(b, o + 28);
    EXPECT_EQ(4096u, U32(b, o + 32));
    EXPECT_EQ(512u, U32(b, o + 36));
    SizeOfImage = U32(b, o + 56);
    SizeOfHeaders = U32(b, o + 60);
    EXPECT_EQ(0u, ImageBase % 0x10000);
    EXPECT_EQ(0u, SizeOfImage % 4096);
    EXPECT_EQ(0u, SizeOfHeaders % 512);
    const uint64_t directories = o + (Wide ? 112 : 96);
    EXPECT_EQ(16u, U32(b, directories - 4));
    for (uint64_t i = 0; i < 16; ++i)
      Directories.push_back({U32(b, directories + 8 * i), U32(b, directories + 8 * i + 4)});
    const uint64_t table = o + optionalSize;
    EXPECT_LE(table + 40 * count, SizeOfHeaders);
    uint64_t nextRVA = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t h = table + 40 * i;
      TPESection s;
      for (uint64_t k = 0; k < 8 && b[h + k] != 0; ++k) s.Name += static_cast<char>(b[h + k]);
      s.VirtualSize = U32(b, h + 8);
      s.RVA = U32(b, h + 12);
      s.RawSize = U32(b, h + 16);
      s.RawOffset = U32(b, h + 20);
      s.Flags = U32(b, h + 36);
      EXPECT_EQ(0u, s.RVA % 4096) << s.Name;
      EXPECT_GE(s.RVA, nextRVA) << s.Name << ": sections in order, apart";
      EXPECT_EQ(0u, s.RawOffset % 512) << s.Name;
      EXPECT_EQ(0u, s.RawSize % 512) << s.Name;
      if (s.RawSize != 0) {
        EXPECT_GE(s.RawOffset, SizeOfHeaders) << s.Name;
      }
      EXPECT_LE(s.RawOffset + s.RawSize, b.size()) << s.Name;
      nextRVA = s.RVA + ((s.VirtualSize + 4095) / 4096) * 4096;
      Sections.push_back(s);
    }
    EXPECT_EQ(nextRVA, SizeOfImage);
    EXPECT_NE(nullptr, SectionAt(Entry)) << "entry point outside every section";
    for (uint64_t i = 0; i < 16; ++i) {
      const TPEDirectory& d = Directories[i];
      if (d.Size == 0) {
        EXPECT_EQ(0u, d.RVA);
        continue;
      }
      const TPESection* s = SectionAt(d.RVA);
      EXPECT_TRUE(s != nullptr && d.RVA + d.Size <= s->RVA + s->VirtualSize) << "directory " << i;
    }
    ReadRelocations();
  }

  std::string Text(uint64_t rva) const {
    std::string text;
    for (uint64_t at = Offset(rva); at < b.size() && b[at] != 0; ++at) text += static_cast<char>(b[at]);
    return text;
  }

  // "library:name" of every import, reached through the descriptors' RVAs;
  // the address table matches the lookup table before binding.
  std::vector<std::string> Imports() const {
    std::vector<std::string> names;
    const TPEDirectory& d = Directories[1];
    if (d.Size == 0) return names;
    const uint64_t width = Wide ? 8 : 4;
    for (uint64_t descriptor = d.RVA;; descriptor += 20) {
      const uint64_t at = Offset(descriptor);
      const uint64_t lookup = U32(b, at), name = U32(b, at + 12), thunks = U32(b, at + 16);
      if (lookup == 0 && name == 0 && thunks == 0) break;
      const std::string library = Text(name);
      for (uint64_t i = 0;; ++i) {
        const uint64_t entry = Field(b, Offset(lookup + i * width), static_cast<int>(width));
        EXPECT_EQ(entry, Field(b, Offset(thunks + i * width), static_cast<int>(width)));
        if (entry == 0) break;
        names.push_back(library + ":" + Text(entry + 2));
      }
      if (names.size() > 1000) break;
    }
    return names;
  }

  // Name and RVA of every export, in the name table's order.
  std::vector<std::pair<std::string, uint64_t>> Exports() const {
    std::vector<std::pair<std::string, uint64_t>> exports;
    const TPEDirectory& d = Directories[0];
    if (d.Size == 0) return exports;
    const uint64_t at = Offset(d.RVA);
    const uint64_t base = U32(b, at + 16), functions = U32(b, at + 20), count = U32(b, at + 24);
    EXPECT_EQ(1u, base);
    const uint64_t addresses = U32(b, at + 28), names = U32(b, at + 32), ordinals = U32(b, at + 36);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t ordinal = U16(b, Offset(ordinals + 2 * i));
      EXPECT_LT(ordinal, functions);
      exports.emplace_back(Text(U32(b, Offset(names + 4 * i))), U32(b, Offset(addresses + 4 * ordinal)));
    }
    return exports;
  }

  const TPESection* SectionAt(uint64_t rva) const {
    for (const TPESection& s : Sections)
      if (rva >= s.RVA && rva < s.RVA + s.VirtualSize) return &s;
    return nullptr;
  }
  // The file offset of an RVA inside a section's raw data.
  uint64_t Offset(uint64_t rva) const {
    const TPESection* s = SectionAt(rva);
    if (s == nullptr || rva - s->RVA >= s->RawSize) {
      ADD_FAILURE() << "RVA " << rva << " has no bytes in the file";
      return 0;
    }
    return s->RawOffset + rva - s->RVA;
  }
  bool InsideImage(uint64_t address) const { return address >= ImageBase && SectionAt(address - ImageBase) != nullptr; }

  void ReadRelocations() {
    const TPEDirectory& d = Directories[5];
    if (d.Size == 0) return;
    uint64_t at = Offset(d.RVA);
    const uint64_t end = at + d.Size;
    std::set<uint64_t> pages;
    while (at + 8 <= end) {
      const uint64_t page = U32(b, at), size = U32(b, at + 4);
      if (page == 0 && size == 0) break;
      EXPECT_EQ(0u, page & 0xFFF) << "block page";
      EXPECT_EQ(0u, size % 4) << "block size";
      EXPECT_GE(size, 8u);
      EXPECT_TRUE(pages.insert(page).second) << "one block per page";
      for (uint64_t e = at + 8; e + 2 <= at + size; e += 2) {
        const uint64_t entry = U16(b, e), type = entry >> 12, rva = page + (entry & 0xFFF);
        if (type == 0) continue;
        EXPECT_TRUE(type == 3 || type == 10) << type;
        Relocations.emplace_back(rva, type);
        const uint64_t address = type == 10 ? U64(b, Offset(rva)) : U32(b, Offset(rva));
        EXPECT_TRUE(InsideImage(address)) << "the field at RVA " << rva << " holds " << address;
      }
      if (size < 8) break;
      at += size;
    }
  }
};

std::string Objdump(const std::string& options, const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string dir = ScratchDir("pe");
  WriteBytes(dir + "/" + name, bytes);
  std::string text;
  EXPECT_TRUE(RunCommand("objdump " + options + " " + dir + "/" + name, &text)) << text;
  for (const char* bad : {"warning", "Warning", "error", "corrupt", "invalid"})
    EXPECT_EQ(std::string::npos, text.find(bad)) << text;
  return text;
}

const char* kProgram = R"({
CHARACTERISTICS = 0x30E
}
.section(".text", 0x60000020){
  nop
.entrypoint
start: mov eax, [value]
  mov ebx, value
  call fn
  ret
fn: ret
}
.section(".data", 0xC0000040){
value: dd start
  dd fn
  dd __NOBASE__(fn)
}
)";

TEST(PE, Pe32SampleReadByObjdumpAndOurReader) {
  const testing::TAssembled r = Build(std::string(".target(pe32)") + kProgram);
  ASSERT_TRUE(r.Ok) << r.Error;
  const TPE pe(r.Bytes);
  ASSERT_EQ(3u, pe.Sections.size());
  EXPECT_EQ(".reloc", pe.Sections[2].Name);
  EXPECT_EQ(0x40000040u, pe.Sections[2].Flags);
  EXPECT_EQ(0x1001u, pe.Entry);
  EXPECT_EQ(0x30Eu, pe.Characteristics);
  EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{{0x1002, 3}, {0x1007, 3}, {0x2000, 3}, {0x2004, 3}}),
            pe.Relocations);
  // __NOBASE__: the address relative to the image base, not relocated.
  EXPECT_EQ(0x1011u, U32(pe.b, pe.Offset(0x2008)));
  if (!HaveTool("objdump")) GTEST_SKIP() << "objdump missing";
  const std::string p = Objdump("-p", r.Bytes, "pe32.exe");
  for (const char* expected :
       {"Magic\t\t\t010b\t(PE32)", "ImageBase\t\t00400000", "AddressOfEntryPoint\t00001001",
        "Entry 5 00003000 00000020 Base Relocation Directory", "Virtual Address: 00001000 Chunk size 12",
        "reloc    1 offset    7 [1007] HIGHLOW", "Virtual Address: 00002000 Chunk size 12"})
    EXPECT_NE(std::string::npos, p.find(expected)) << expected << "\n" << p;
  const std::string d = Objdump("-d --start-address=0x401001", r.Bytes, "pe32.exe");
  for (const char* expected : {"mov    0x402000,%eax", "mov    $0x402000,%ebx", "call   0x401011"})
    EXPECT_NE(std::string::npos, d.find(expected)) << expected << "\n" << d;
}

const char* kLibraryProgram = R"(.library("kernel32.dll"){
ExitProcess = "ExitProcess"
GetTickCount = "GetTickCount"
}
.library("user32.dll"){
MessageBoxA = "MessageBoxA"
}
.section(".text", 0x60000020){
.entrypoint
start: call [GetTickCount]
  push 0
  push title
  push title
  push 0
  call [MessageBoxA]
  push eax
  call [ExitProcess]
zeta: ret
alpha: ret
}
.section(".data", 0xC0000040){
title: db "Hi", 0
}
.export(zeta = "Zeta")
.export(alpha = "Alpha")
)";

TEST(PE, ImportsAndExportsReachedThroughRVAs) {
  const testing::TAssembled r = Build(std::string(".target(pe32){\nCHARACTERISTICS = 0x30E\n}\n") + kLibraryProgram);
  ASSERT_TRUE(r.Ok) << r.Error;
  const TPE pe(r.Bytes);
  EXPECT_EQ(
      (std::vector<std::string>{"kernel32.dll:ExitProcess", "kernel32.dll:GetTickCount", "user32.dll:MessageBoxA"}),
      pe.Imports());
  // Sorted by name for the loader's bisection; each RVA on its label.
  const auto exports = pe.Exports();
  EXPECT_EQ((std::vector<std::pair<std::string, uint64_t>>{{"Alpha", 0x1022}, {"Zeta", 0x1021}}), exports);
  // The calls go through the address table slots, whose places are relocated.
  const std::vector<std::pair<uint64_t, uint64_t>> relocations = pe.Relocations;
  EXPECT_EQ(5u, relocations.size());
  if (!HaveTool("objdump")) GTEST_SKIP() << "objdump missing";
  const std::string p = Objdump("-p", r.Bytes, "imports.exe");
  for (const char* expected :
       {"DLL Name: kernel32.dll", "ExitProcess", "GetTickCount", "DLL Name: user32.dll", "MessageBoxA",
        "[   1] +base[   2] 1022 Export RVA", "[   1] Alpha", "[   0] Zeta", "Chunk size 20", "[1000] ABSOLUTE"})
    EXPECT_NE(std::string::npos, p.find(expected)) << expected << "\n" << p;
}

TEST(PE, Pe64ImportsThroughRipRelativeSlots) {
  std::string program = kLibraryProgram;
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"  push 0\n", "  xor r9d, r9d\n"},
                                                        {"  push title\n", "  lea rdx, [title]\n"},
                                                        {"  push eax\n", "  mov ecx, eax\n"}})
    for (std::size_t at = program.find(from); at != std::string::npos; at = program.find(from))
      program.replace(at, from.size(), to);
  const testing::TAssembled r = Build(".target(pe64){\nCHARACTERISTICS = 0x22E\n}\n.default(rel)\n" + program);
  ASSERT_TRUE(r.Ok) << r.Error;
  const TPE pe(r.Bytes);
  EXPECT_EQ(
      (std::vector<std::string>{"kernel32.dll:ExitProcess", "kernel32.dll:GetTickCount", "user32.dll:MessageBoxA"}),
      pe.Imports());
  EXPECT_EQ(2u, pe.Exports().size());
  EXPECT_TRUE(pe.Relocations.empty());
  if (!HaveTool("objdump")) GTEST_SKIP() << "objdump missing";
  const std::string d = Objdump("-d", r.Bytes, "imports64.exe");
  // GetTickCount's slot: the second 8-byte entry of kernel32's address table.
  const std::string p = Objdump("-p", r.Bytes, "imports64.exe");
  EXPECT_NE(std::string::npos, p.find("GetTickCount")) << p;
  const uint64_t slot = pe.ImageBase + U32(pe.b, pe.Offset(pe.Directories[1].RVA) + 16) + 8;
  char expected[64];
  std::snprintf(expected, sizeof expected, "401000:\tff 15 %02x %02x 00 00    \tcall   *0x%x(%%rip)        # 0x%x",
                static_cast<unsigned>((slot - 0x401006) & 0xFF), static_cast<unsigned>(((slot - 0x401006) >> 8) & 0xFF),
                static_cast<unsigned>(slot - 0x401006), static_cast<unsigned>(slot));
  EXPECT_NE(std::string::npos, d.find(expected)) << expected << "\n" << d;
}

TEST(PE, Pe64SampleWithRipRelativeData) {
  const testing::TAssembled r = Build(std::string(".target(pe64)") + R"({
CHARACTERISTICS = 0x22E
}
.default(rel)
.section(".text", 0x60000020){
.entrypoint
start: mov eax, [value]
  lea rcx, [table]
  mov rdx, [table + 8]
  ret
}
.section(".data", 0xC0000040){
value: dd 5
table: dq start, value
}
)");
  ASSERT_TRUE(r.Ok) << r.Error;
  const TPE pe(r.Bytes);
  EXPECT_TRUE(pe.Wide);
  EXPECT_EQ(0x400000u, pe.ImageBase);
  EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{{0x2004, 10}, {0x200C, 10}}), pe.Relocations);
  if (!HaveTool("objdump")) GTEST_SKIP() << "objdump missing";
  const std::string p = Objdump("-p", r.Bytes, "pe64.exe");
  EXPECT_NE(std::string::npos, p.find("Magic\t\t\t020b\t(PE32+)")) << p;
  EXPECT_NE(std::string::npos, p.find("reloc    1 offset    c [200c] DIR64")) << p;
  const std::string d = Objdump("-d", r.Bytes, "pe64.exe");
  for (const char* expected : {"# 0x402000", "# 0x402004", "# 0x40200c"})
    EXPECT_NE(std::string::npos, d.find(expected)) << expected << "\n" << d;
}

// An image's sections lie at fixed distances: a label of one minus a label
// of another is a number, which .default(rel) keeps absolute (with the
// warning) and which no base relocation moves; one place left over is an
// address, relocated.
TEST(PE, DifferencesAcrossSectionsAreNumbers) {
  const testing::TAssembled r = Build(std::string(".target(pe64)") + R"({
CHARACTERISTICS = 0x22E
}
.default(rel)
.section(".text", 0x60000020){
.entrypoint
start: mov ecx, [value - start]
  mov rax, value - start
  lea rdx, [value - start + here]
here:
}
.section(".data", 0xC0000040){
value: dd value - start
  dq value + 0x18 + start - here
}
)");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_NE(std::string::npos, r.Warnings.find("An absolute address cannot be RIP-relative")) << r.Warnings;
  const TPE pe(r.Bytes);
  ASSERT_EQ(0x1000u, pe.Sections[0].RVA);
  ASSERT_EQ(0x2000u, pe.Sections[1].RVA);
  const uint64_t code = pe.Offset(0x1000);
  // mov ecx, [0x1000]; mov rax, 0x1000; lea rdx, [rip + 0x1000] (to here + 0x1000)
  const std::vector<uint8_t> expected = {0x8B, 0x0C, 0x25, 0x00, 0x10, 0x00, 0x00, 0x48, 0xB8, 0x00, 0x10, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x8D, 0x15, 0x00, 0x10, 0x00, 0x00};
  EXPECT_EQ(expected, std::vector<uint8_t>(pe.b.begin() + static_cast<std::ptrdiff_t>(code),
                                           pe.b.begin() + static_cast<std::ptrdiff_t>(code + expected.size())));
  EXPECT_EQ(0x1000u, U32(pe.b, pe.Offset(0x2000)));
  EXPECT_EQ(0x402000u, U64(pe.b, pe.Offset(0x2004)));
  EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{{0x2004, 10}}), pe.Relocations);
}

// A qword address in a PE32 image is moved by a HIGHLOW relocation, which
// adds to its low half: the high half holds zeros, as GNU ld links nasm's
// object, with nasm's warning, whether the image keeps its relocations or
// not; a wider field has no relocation at all.
TEST(PE, Pe32QwordAddressesAreZeroExtended) {
  const char* const source = R"(.target(pe32){
CHARACTERISTICS = %FLAGS%
}
.section(".text", 0x60000020){
.entrypoint
start: ret
}
.section(".data", 0xC0000040){
D0: dd 0
  dq D0 + 4
  dq %VALUE%
%WIDE%
}
)";
  auto build = [&](const char* flags, const char* value, const char* wide) {
    std::string text = source;
    text.replace(text.find("%FLAGS%"), 7, flags);
    text.replace(text.find("%VALUE%"), 7, value);
    text.replace(text.find("%WIDE%"), 6, wide);
    return Build(text);
  };
  // Kept: every address has its HIGHLOW entry, the qwords too.
  testing::TAssembled r = build("0x30E", "D0", "");
  ASSERT_TRUE(r.Ok) << r.Error;
  for (const char* place : {"(10,6)", "(11,6)"})
    EXPECT_NE(std::string::npos,
              r.Warnings.find(std::string(place) + ": 64-bit unsigned relocation zero-extended from 32 bits"))
        << r.Warnings;
  TPE pe(r.Bytes);
  ASSERT_EQ(0x2000u, pe.Sections[1].RVA);
  EXPECT_EQ(0x402004u, U64(pe.b, pe.Offset(0x2004)));
  EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{{0x2004, 3}, {0x200C, 3}}), pe.Relocations);
  // Stripped: the same bytes, below the image base too.
  r = build("0x30F", "D0 - 0x500000", "");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_NE(std::string::npos, r.Warnings.find("(11,6): 64-bit unsigned relocation zero-extended")) << r.Warnings;
  pe = TPE(r.Bytes);
  EXPECT_EQ(0xFFF02000u, U64(pe.b, pe.Offset(0x200C)));
  for (const char* wide : {"dt D0", "do D0"}) {
    const testing::TAssembled refused = build("0x30F", "D0", wide);
    EXPECT_FALSE(refused.Ok) << wide;
    EXPECT_NE(std::string::npos, refused.Error.find("(12,4): A")) << refused.Error;
    EXPECT_NE(std::string::npos, refused.Error.find("field cannot hold a relocated value in a PE32 output"))
        << refused.Error;
  }
}

TEST(PE, BaseRelocationBlocksArePagesPaddedToFourBytes) {
  // Places at the RVAs 0x1000, 0x1800 and 0x2000.
  const testing::TAssembled r = Build(R"(.target(pe32){
CHARACTERISTICS = 0x30E
}
.section(".a", 0x60000020){
.entrypoint
a: dd a
  times 0x7FC db 0
  dd a
  times 0x7FC db 0
}
.section(".b", 0xC0000040){
  dd a
}
)");
  ASSERT_TRUE(r.Ok) << r.Error;
  const TPE pe(r.Bytes);
  ASSERT_EQ(3u, pe.Sections.size());
  const uint64_t at = pe.Offset(pe.Directories[5].RVA);
  EXPECT_EQ(32u, pe.Directories[5].Size);
  const std::vector<uint64_t> expected = {0x1000, 12, 0x3000, 0x3800, 0x2000, 12, 0x3000, 0, 0, 0};
  const int widths[] = {4, 4, 2, 2, 4, 4, 2, 2, 4, 4};
  uint64_t offset = at;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i], Field(pe.b, offset, widths[i])) << "field " << i;
    offset += static_cast<uint64_t>(widths[i]);
  }
}

TEST(PE, LayoutEdgeCases) {
  // Defaults (relocations stripped): no .reloc.
  testing::TAssembled r = Build(".target(pe32)\n.section(\".text\", 0x60000020){\n.entrypoint\nx: dd x\n}\n");
  ASSERT_TRUE(r.Ok) << r.Error;
  TPE pe(r.Bytes);
  EXPECT_EQ(1u, pe.Sections.size());
  EXPECT_EQ(0u, pe.Directories[5].Size);

  // 5,000 bytes of code, an uninitialised section, a last one: four sections
  // need 1,024 bytes of headers.
  r = Build(
      ".target(pe32)\n.section(\".text\", 0x60000020){\n.entrypoint\ntimes 5000 nop\n}\n"
      ".section(\".bss\", 0xC0000080){\nresb 100\n}\n.section(\".c\", 0x40000040){\ndb 1\n}\n"
      ".section(\".d\", 0x40000040){\ndb 2\n}\n");
  ASSERT_TRUE(r.Ok) << r.Error;
  pe = TPE(r.Bytes);
  ASSERT_EQ(4u, pe.Sections.size());
  EXPECT_EQ(1024u, pe.SizeOfHeaders);
  EXPECT_EQ(0x1000u, pe.Sections[0].RVA);
  EXPECT_EQ(5000u, pe.Sections[0].VirtualSize);
  EXPECT_EQ(0x1400u, pe.Sections[0].RawSize);
  EXPECT_EQ(0x3000u, pe.Sections[1].RVA);
  EXPECT_EQ(0u, pe.Sections[1].RawSize);
  EXPECT_EQ(0u, pe.Sections[1].RawOffset);
  EXPECT_EQ(0x4000u, pe.Sections[2].RVA);
  EXPECT_EQ(1024u + 0x1400, pe.Sections[2].RawOffset);
  EXPECT_EQ(1024u + 0x1400 + 512, pe.Sections[3].RawOffset);
  EXPECT_EQ(2u, pe.b[pe.Sections[3].RawOffset]);

  // Three sections fit 512 bytes of headers.
  r = Build(
      ".target(pe32)\n.section(\".a\", 0x60000020){\n.entrypoint\nret\n}\n.section(\".b\", 0x40000040){\ndb 1\n}\n"
      ".section(\".c\", 0x40000040){\ndb 1\n}\n");
  EXPECT_EQ(512u, TPE(r.Bytes).SizeOfHeaders);
}

TEST(PE, ErrorsWriteNothing) {
  struct TCase {
    const char* Source;
    const char* Message;
  } cases[] = {
      {".target(pe32)\n.section(\".text\", 0x60000020){\nret\n}\n", "Invalid entry point"},
      {".target(pe32)\n.entrypoint\nret\n", "Invalid entry point"},
      {".target(pe32)\nnop\n.section(\".text\", 0x60000020){\n.entrypoint\nret\n}\n", "belong in sections"},
      {".target(pe32){\nCODEBASE = 0x1234\n}\n.section(\".text\", 0x60000020){\n.entrypoint\nret\n}\n",
       "(2,1): CODEBASE 0x1234 is no multiple of 0x1000"},
      {".target(pe32)\n.section(\".text\", 0x60000020){\n.entrypoint\ns: dd s + s\n}\n",
       "A relocatable value must be one label plus a constant"},
      {".target(pe32)\n.external(ext)\n.section(\".text\", 0x60000020){\n.entrypoint\ncall ext\n}\n",
       "(5,1): A PE32 output cannot hold the external symbol \"ext\""},
  };
  for (const TCase& c : cases) {
    const testing::TAssembled r = Build(c.Source);
    EXPECT_FALSE(r.Ok) << c.Source;
    EXPECT_TRUE(r.Bytes.empty()) << c.Source;
    EXPECT_NE(std::string::npos, r.Error.find(c.Message)) << c.Source << "\n" << r.Error;
  }
  // A range error of a fix-up is a failed write, not a success.
  const testing::TAssembled r = Build(
      ".target(pe32)\n.section(\".text\", 0x60000020){\n.entrypoint\njmp short over\ntimes 200 nop\nover: ret\n}\n");
  EXPECT_FALSE(r.Ok);
  EXPECT_FALSE(r.Error.empty());
}

// A target value is the number the text wrote, in its header field: a
// float, a negative number or one wider than the field is an error that
// names it (a float's bits, the low bits or a sign-extended -1 were
// written in silence).
TEST(PE, TargetValuesAreTheNumbersWritten) {
  const struct {
    const char* Target;
    const char* Line;
    bool Ok;
    const char* Expected;  // in objdump -p, or in the error
  } cases[] = {
      {"pe32", "SUBSYSTEM = 3", true, "Subsystem\t\t00000003\t(Windows CUI)"},
      {"pe32", "SIZEOFSTACKRESERVE = 0x200000", true, "SizeOfStackReserve\t00200000"},
      {"pe32", "SIZEOFHEAPCOMMIT = 0xFFFFFFFF", true, "SizeOfHeapCommit\tffffffff"},
      {"pe64", "SIZEOFSTACKRESERVE = 1 << 40", true, "SizeOfStackReserve\t0000010000000000"},
      {"pe32", "DLLCHARACTERISTICS = 0x8140", true, "DllCharacteristics\t00008140"},
      {"pe32", "CHARACTERISTICS = 0x10F", true, "Characteristics 0x10f"},
      {"pe64", "IMAGEBASE = 0x140000000", true, "ImageBase\t\t0000000140000000"},
      {"pe32", "SIZEOFSTACKRESERVE = 1.5", false,
       "(2,1): SIZEOFSTACKRESERVE must be a whole number, not the float 1.5"},
      {"pe32", "CHARACTERISTICS = 1.5", false, "CHARACTERISTICS must be a whole number, not the float 1.5"},
      {"pe64", "SUBSYSTEM = 2.0", false, "SUBSYSTEM must be a whole number, not the float 2.0"},
      {"pe32", "SIZEOFSTACKRESERVE = 1 << 40", false,
       "SIZEOFSTACKRESERVE 0x10000000000 does not fit the 32 bits of its field"},
      {"pe32", "SIZEOFSTACKRESERVE = -1", false, "SIZEOFSTACKRESERVE is negative: -1"},
      {"pe64", "SIZEOFHEAPRESERVE = 1 << 64", false,
       "SIZEOFHEAPRESERVE 18446744073709551616 does not fit the 64 bits of its field"},
      {"pe32", "SUBSYSTEM = 0x10000", false, "SUBSYSTEM 0x10000 does not fit the 16 bits of its field"},
      {"pe32", "SUBSYSTEM = \"\\x03\"", false, "(2,1): SUBSYSTEM must be a whole number, not a text"},
      {"pe64", "DLLCHARACTERISTICS = -0x8000", false, "DLLCHARACTERISTICS is negative: -32768"},
      {"pe32", "IMAGEBASE = 1 << 32", false, "IMAGEBASE 0x100000000 does not fit the 32 bits of its field"},
      {"pe64", "IMAGEBASE = 0xFFFF800000000000", false,
       "IMAGEBASE 18446603336221196288 is past 0x7FFFFFFFFFFFFFFF, the largest value written in its 64-bit field"},
      {"pe64", "CODEBASE = 1 << 32", false, "CODEBASE 0x100000000 does not fit the 32 bits of its field"},
      // An address is no header value: its section offset reached the header.
      {"pe32", "SUBSYSTEM = start", false, "(2,13): SUBSYSTEM must be known while assembling: start is a label"},
      {"pe64", "SIZEOFSTACKRESERVE = $", false, "SIZEOFSTACKRESERVE must be known while assembling: $ is the"},
      {"pe32", "CHARACTERISTICS = start - start + 0x30E", true, "Characteristics 0x30e"},
      // The bases the loader needs, at the line that sets them.
      {"pe32", "CODEBASE = 0x1800", false, "(2,1): CODEBASE 0x1800 is no multiple of 0x1000"},
      {"pe32", "CODEBASE = 0", false, "(2,1): CODEBASE 0x0 is no multiple of 0x1000 past the headers"},
      {"pe64", "IMAGEBASE = 0x148000", false, "(2,1): IMAGEBASE 0x148000 is no multiple of 0x10000"},
      // An origin only a flat output has: in a code image every address
      // the engine adds its base to lay that far past its place.
      {"tri32", "STARTOFFSET = 0x100", false, "(2,1): STARTOFFSET has no field in a code image"},
      {"elf64", "STARTOFFSET = 0x100", false, "(2,1): STARTOFFSET has no field in an output of sections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Target) + ": " + c.Line);
    const testing::TAssembled r = Build(std::string(".target(") + c.Target + ") {\n" + c.Line +
                                        "\n}\n.section(\".text\", 0x60000020){\n.entrypoint\nstart: ret\n}\n");
    ASSERT_EQ(c.Ok, r.Ok) << r.Error;
    if (!c.Ok) {
      EXPECT_NE(std::string::npos, r.Error.find(c.Expected)) << r.Error;
      EXPECT_TRUE(r.Bytes.empty());
      continue;
    }
    const TPE pe(r.Bytes);
    if (!HaveTool("objdump")) continue;
    const std::string p = Objdump("-p", r.Bytes, "values.exe");
    EXPECT_NE(std::string::npos, p.find(c.Expected)) << p;
  }
  // Inside a section STARTOFFSET is ORG, in every output of sections.
  for (const char* target : {"pe32", "elf64", "coff64"}) {
    SCOPED_TRACE(target);
    const testing::TAssembled r = Build(std::string(".target(") + target +
                                        ")\n.section(\".text\", 0x60000020){\n.entrypoint\nstart: ret\n"
                                        ".startoffset(16)\nret\n}\n");
    EXPECT_TRUE(r.Ok) << r.Error;
  }
}

// A target value no field of the output holds is taken, as the sources of
// other assemblers of the format write it, with a warning at its line that
// names it: the output is the one without the line. It is still a whole
// number, and STARTOFFSET, which would move the addresses, stays refused
// unless it is 0, the start offset these targets have.
TEST(PE, TargetValuesNoFieldHoldsAreIgnoredWithAWarning) {
  PinCurrentUnixTime(0x5F000000u);
  const struct {
    const char* Target;
    const char* Line;
    bool Ok;
    const char* Expected;  // the warning, or the error
  } cases[] = {
      {"pe32", "STACK = 0x1000", true,
       "(2,1): STACK = 4096 is ignored: a PE32 output has no field for it (its stack is SIZEOFSTACKRESERVE and "
       "SIZEOFSTACKCOMMIT)"},
      {"pe64", "HEAP = 0x200000", true,
       "(2,1): HEAP = 2097152 is ignored: a PE64 output has no field for it (its heap is"},
      {"elf64", "TYPE = 2", true, "(2,1): TYPE = 2 is ignored: an ELF64 output has no field for it"},
      {"elf32", "TYPE = 1", true, "(2,1): TYPE = 1 is ignored: an ELF32 output has no field for it"},
      {"coff32", "IMAGEBASE = 0x400000", true,
       "(2,1): IMAGEBASE = 4194304 is ignored: a COFF32 output has no field for it (it holds none of the target's "
       "values)"},
      {"coffdos", "CODEBASE = 0x1000", true, "(2,1): CODEBASE = 4096 is ignored: a COFFDOS output has no field for it"},
      {"coff64", "STACK = 0x1000\nHEAP = 0x1000", true, "(3,1): HEAP = 4096 is ignored"},
      {"tri64", "SUBSYSTEM = 3", true, "(2,1): SUBSYSTEM = 3 is ignored: a TRI64 output has no field for it"},
      {"mzexe", "STACK = 0x200000", true, "(2,1): STACK = 2097152 is ignored: an MZEXE output has no field for it"},
      {"bin", "IMAGEBASE = 0x12345", true, "(2,1): IMAGEBASE = 74565 is ignored: a BIN output has no field for it"},
      {"pe32", "SUBSYSTEM = 3\n}\n.target(coff32) {", true, "(2,1): SUBSYSTEM = 3 is ignored: a COFF32 output"},
      {"elf64", "TYPE = 1\n}\n.target(pe32) {", true,
       "(2,1): TYPE = 1 is ignored: a PE32 output has no field for it (TYPE is a value of the ELF targets)"},
      // Still a number the text wrote.
      {"coff32", "IMAGEBASE = 1.5", false, "(2,1): IMAGEBASE must be a whole number, not the float 1.5"},
      {"elf64", "TYPE = nowhere", false, "Symbol not found: nowhere"},
      {"coff32", "TYPE = 1", false, "Unknown target parameter"},
      // 0, the start offset these targets have, moves nothing.
      {"coff32", "STARTOFFSET = 0", true,
       "(2,1): STARTOFFSET = 0 is ignored: a COFF32 output has no origin, and 0 moves no address"},
      {"pe64", "STARTOFFSET = 0", true, "(2,1): STARTOFFSET = 0 is ignored: a PE64 output has no origin"},
      {"elf32", "STARTOFFSET = 1 - 1", true, "(2,1): STARTOFFSET = 0 is ignored: an ELF32 output has no origin"},
      {"tri32", "STARTOFFSET = 0", true, "(2,1): STARTOFFSET = 0 is ignored: a TRI32 output has no origin"},
      {"coffdos", "STARTOFFSET = 0.0", false, "(2,1): STARTOFFSET must be a whole number"},
      // Refused where it would move addresses.
      {"tri32", "STARTOFFSET = 0x100", false, "(2,1): STARTOFFSET has no field in a code image"},
      {"coff32", "STARTOFFSET = 0x100", false, "(2,1): STARTOFFSET has no field in an output of sections"},
      {"pe32", "STARTOFFSET = -1", false, "(2,1): STARTOFFSET has no field in an output of sections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Target) + ": " + c.Line);
    const std::string target = c.Target;
    const bool flat = target == "mzexe" || target == "bin" || target == "tri32" || target == "tri64";
    const std::string body = flat ? "start: ret\n" : ".section(\".text\", 0x60000020){\n.entrypoint\nstart: ret\n}\n";
    const std::size_t later = std::string(c.Line).find(".target(");
    const std::string last = later == std::string::npos
                                 ? target
                                 : std::string(c.Line).substr(later + 8, std::string(c.Line).find(')') - later - 8);
    const testing::TAssembled r = Build(std::string(".target(") + c.Target + ") {\n" + c.Line + "\n}\n" + body);
    ASSERT_EQ(c.Ok, r.Ok) << r.Error;
    if (!c.Ok) {
      EXPECT_NE(std::string::npos, r.Error.find(c.Expected)) << r.Error;
      continue;
    }
    EXPECT_NE(std::string::npos, r.Warnings.find(c.Expected)) << r.Warnings;
    const testing::TAssembled plain = Build(".target(" + last + ")\n" + body);
    ASSERT_TRUE(plain.Ok) << plain.Error;
    EXPECT_EQ(Hex(plain.Bytes), Hex(r.Bytes));
  }
  UnpinCurrentUnixTime();
}

// A PE image's section header keeps 8 bytes of the name, as GNU ld writes
// images: a longer one is cut with a warning, and two cut to one name stay
// two sections, said by a warning at the later one (never one name in
// silence).
TEST(PE, LongSectionNamesAreCutWithAWarning) {
  const struct {
    const char* Target;
    const char* Names[2];
    const char* Warnings;  // in their order, one a line
  } cases[] = {
      {"pe32",
       {".text$zz_b", ".text$zz_a"},
       "(2,1): Section name \".text$zz_b\" is cut to \".text$zz\": a PE32 output's section names have 8 bytes\n"
       "(6,1): Sections \".text$zz_b\" and \".text$zz_a\" are both \".text$zz\" in a PE32 output, whose section "
       "names have 8 bytes: the image holds two sections of that name"},
      {"pe64",
       {".text$zz", ".text$zz_a"},
       "(6,1): Sections \".text$zz\" and \".text$zz_a\" are both \".text$zz\" in a PE64 output"},
      {"pe64",
       {".averylongname", ".data"},
       "(2,1): Section name \".averylongname\" is cut to \".averylo\": a PE64 output's section names have 8 bytes"},
      {"pe32", {".text", ".text$zz"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Names[0]) + " " + c.Names[1]);
    const testing::TAssembled r =
        Build(std::string(".target(") + c.Target + ")\n.section(\"" + c.Names[0] +
              "\", 0x60000020){\n.entrypoint\nret\n}\n" + ".section(\"" + c.Names[1] + "\", 0x60000020){\nnop\n}\n");
    ASSERT_TRUE(r.Ok) << r.Error;
    std::istringstream expected(c.Warnings);
    std::size_t at = 0;
    for (std::string line; std::getline(expected, line);) {
      at = r.Warnings.find(line, at);
      EXPECT_NE(std::string::npos, at) << line << "\n" << r.Warnings;
    }
    if (*c.Warnings == 0) {
      EXPECT_EQ("", r.Warnings);
    }
    const TPE pe(r.Bytes);
    ASSERT_EQ(2u, pe.Sections.size());
    EXPECT_EQ(std::string(c.Names[0]).substr(0, 8), pe.Sections[0].Name);
    EXPECT_EQ(std::string(c.Names[1]).substr(0, 8), pe.Sections[1].Name);
  }
}

// A section's flags and alignment are header fields too: a float's bits or
// a value cut to the field once reached the header in silence.
TEST(OutputLimits, SectionValuesAreWholeNumbersThatFitTheirFields) {
  const struct {
    const char* Target;
    const char* Values;
    const char* Error;  // nullptr: assembles
  } cases[] = {
      {"elf64", "6.0", "(2,1): Section flags must be a whole number, not the float 6.0"},
      {"coff32", "0x60000020, 16.0", "(2,1): Section alignment must be a whole number, not the float 1.6"},
      {"pe32", "0x60000020, -16", "(2,1): Section alignment is negative: -16"},
      {"coff64", "-1", "(2,1): Section flags is negative: -1"},
      {"elf32", "1 << 40", "(2,1): Section flags 0x10000000000 does not fit the 32 bits of its field"},
      {"pe64", "(1 << 32) | 0x60000020", "(2,1): Section flags 0x160000020 does not fit the 32 bits of its field"},
      {"elf64", "6, 1 << 40", "(2,1): Section alignment 0x10000000000 does not fit the 32 bits of its field"},
      {"elf64", "(1 << 40) | 6", nullptr},
      {"elf32", "0x80000006, 16", nullptr},
      {"coff32", "0x60000020, 16", nullptr},
      {"pe32", "0xE0000020", nullptr},
      // A COFF header holds seven alignments: any other was written as none.
      {"coff32", "0x60000020, 3", "(2,1): Section alignment 3 has no code in a COFF section header"},
      {"coff64", "0x60000020, 128", "(2,1): Section alignment 128 has no code in a COFF section header"},
      {"coff64", "0x60000020, 64", nullptr},
      // An address is no header value either.
      {"coff32", "0x60000020 + start", "(2,32): A section's flags must be known while assembling: start is a label"},
      {"elf64", "6, start", "(2,22): A section's alignment must be known while assembling: start is a label"},
      {"elf64", "6 + (start - start)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Target) + ": " + c.Values);
    const testing::TAssembled r = Build(std::string(".target(") + c.Target + ")\n.section(\".text\", " + c.Values +
                                        "){\n.entrypoint\nstart: ret\n}\n");
    EXPECT_EQ(c.Error == nullptr, r.Ok) << r.Error;
    if (c.Error != nullptr) {
      EXPECT_NE(std::string::npos, r.Error.find(c.Error)) << r.Error;
    }
  }
}

// A position in a section is a place of that section plus a distance, and
// a directory entry a number: a label of another section, an external or a
// label as the entry once gave its offset in its own section (the import
// directory for the label at offset 1).
TEST(OutputLimits, PositionsAndEntriesNameNoForeignAddress) {
  const struct {
    const char* Source;
    const char* Error;  // nullptr: assembles
  } cases[] = {
      {".target(pe32)\n.section(\".text\", 0x60000020){\n.entrypoint\nnop\nx: nop\n.directoryentry(x) {\ndd 0\n}\n}",
       "(6,17): A directory entry's number must be known while assembling: x is a label"},
      {".target(elf64)\n.section(\".data\", 3){\nd: db 1\n}\n.section(\".text\", 6){\nnop\n.org(d + 4)\n}",
       "(7,6): An ORG position must be known while assembling: d is a label"},
      {".target(elf64)\n.external(e)\n.section(\".text\", 6){\nnop\n.org(e)\n}",
       "(5,6): An ORG position must be known while assembling: e is an external symbol"},
      {".target(elf64)\n.section(\".text\", 6){\nx: nop\n.org(2 * x + 4)\n}", "An ORG position must be known"},
      {".target(pe32)\n.section(\".text\", 0x60000020){\n.entrypoint\nnop\nx: nop\n.org(x + 3)\n.org($ + 1)\n"
       ".org($$ + 9)\nnop\n}",
       nullptr},
      {".target(tri32)\nnop\nx: nop\n.org(x + 4)\nnop", nullptr},
      // A section opened again: a fault in its later block's values is
      // said at that block, not at the first one.
      {".target(coff32)\n.section(\".text\", 0x60000020){\nnop\n}\n.section(\".text\", 1.5){\nnop\n}",
       "(5,1): Section flags must be a whole number, not the float 1.5"},
      {".target(coff32)\n.section(\".text\", 0x60000020, 16){\nnop\n}\n.section(\".text\", 0, 3){\nnop\n}",
       "(5,1): Section alignment 3 has no code in a COFF section header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Source);
    const testing::TAssembled r = Build(c.Source);
    EXPECT_EQ(c.Error == nullptr, r.Ok) << r.Error;
    if (c.Error != nullptr) {
      EXPECT_NE(std::string::npos, r.Error.find(c.Error)) << r.Error;
    }
  }
}

// Gathering the warnings before an error lays the image out without the text
// after the error: an entry point not reached there was once a second
// error line ("Invalid entry point") under the first.
TEST(PE, AnErrorBeforeTheEntryPointIsReportedAlone) {
  for (const char* source : {
           ".target(pe32)\n.section(\".text\", 0x60000020){\ndb 300\ntimes -1 nop\n.entrypoint\nnop\ninc rax\n}",
           ".target(pe32){\nCODEBASE = 0x1800\n}\n.section(\".text\", 0x60000020){\n.entrypoint\nnop\ninc rax\n}",
       }) {
    SCOPED_TRACE(source);
    const testing::TAssembled r = Build(source);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(std::string::npos, r.Error.find("Invalid entry point")) << r.Error;
    EXPECT_EQ(r.Error.find("Error("), r.Error.rfind("Error(")) << r.Error;
  }
}

// A branch to a number holds its distance from the branch, which is right
// only while the image lies at its image base: with its relocations
// stripped (bit 0 of CHARACTERISTICS, the default of both targets). A
// loader that may move the image (relocations kept, a DLL) would send it
// elsewhere: refused, as in a code image.
TEST(PE, ABranchToANumberNeedsAnImageThatStaysAtItsBase) {
  const struct {
    const char* Target;
    const char* Characteristics;  // nullptr: the default
    bool Ok;
  } cases[] = {
      {"pe32", nullptr, true},   {"pe64", nullptr, true},  {"pe32", "0x230F", true},  {"pe32", "0x30E", false},
      {"pe32", "0x230E", false}, {"pe64", "0x22E", false}, {"pe64", "0x222E", false},
  };
  const struct {
    const char* Line;
    const char* Number;       // as the error names it
    const char* Disassembly;  // objdump -d
  } branches[] = {
      {"call 0x401000", "0x401000", "call   0x401000"},
      {"jz 0x401000", "0x401000", "je     0x401000"},
      {"jmp near end - start", "0x9", "jmp    0x9"},
  };
  for (const auto& c : cases) {
    for (const auto& branch : branches) {
      SCOPED_TRACE(std::string(c.Target) + " " + (c.Characteristics ? c.Characteristics : "default") + ": " +
                   branch.Line);
      std::string source = std::string(".target(") + c.Target + ")";
      if (c.Characteristics != nullptr) source += std::string("{\nCHARACTERISTICS = ") + c.Characteristics + "\n}";
      source += std::string("\n.section(\".text\", 0x60000020){\n.entrypoint\nstart: ") + branch.Line +
                "\nd: dd d\nend: ret\n}\n";
      const testing::TAssembled r = Build(source);
      ASSERT_EQ(c.Ok, r.Ok) << r.Error;
      if (!c.Ok) {
        EXPECT_NE(std::string::npos, r.Error.find("A PE image that keeps its base relocations cannot hold a jump or "
                                                  "call to the absolute address " +
                                                  std::string(branch.Number) + ":"))
            << r.Error;
        EXPECT_NE(std::string::npos, r.Error.find(c.Characteristics == nullptr ? "(4," : "(6,")) << r.Error;
        continue;
      }
      const TPE pe(r.Bytes);
      EXPECT_TRUE(pe.Relocations.empty());
      if (!HaveTool("objdump")) continue;
      const std::string d = Objdump("-d", r.Bytes, "branch.exe");
      EXPECT_NE(std::string::npos, d.find(std::string(branch.Disassembly) + "\n")) << d;
    }
  }
}

// Section numbers of COFF (signed 16 bits), ELF (below 0xFF00) and PE (16
// bits): one past the limit is an error, never a wrapped field.
TEST(OutputLimits, SectionCounts) {
  struct TCase {
    const char* Head;
    int Fits;
    const char* Message;
  } cases[] = {
      {".target(coff32)\n", 0x7FFF, "Too many sections for a COFF object"},
      {".target(elf64)\n", 0xFF00 - 4, "Too many sections for an ELF object"},
      {".target(pe32)\n", 0xFFFF, "Too many sections for an image"},
  };
  for (const TCase& c : cases) {
    for (const int extra : {0, 1}) {
      auto a = std::make_unique<TAssembler>();
      a->Parse(std::string(c.Head) + ".section(\"s\", 0x60000020){\n.entrypoint\nret\n}\n");
      for (int i = 1; i < c.Fits + extra; ++i) a->NewSection("e");
      TMemoryStream out;
      const bool ok = a->SaveToStream(out);
      SCOPED_TRACE(std::string(c.Head) + (extra ? "one too many" : "at the limit"));
      EXPECT_EQ(extra == 0, ok) << a->Messages.FirstError;
      if (extra) {
        EXPECT_NE(std::string::npos, a->Messages.FirstError.find(c.Message)) << a->Messages.FirstError;
      }
    }
  }
}

}  // namespace
}  // namespace morvandelisk
