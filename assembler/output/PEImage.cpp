// PE32 and PE32+ images: the sections laid out at 4 KiB in memory and
// 512 bytes in the file, behind the DOS stub and the PE headers, with a
// ".reloc" section of base relocations when relocations are not stripped.
#include "assembler/output/OutputFormats.h"

#include "assembler/AssemblerUtils.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace morvandelisk {

namespace {

constexpr uint64_t kSectionAlignment = 4096;
// File offsets of section data and the total headers size are rounded to this; sections whose
// flags carry kUninitialised get no file bytes at all.
constexpr uint64_t kFileAlignment = 512;
constexpr uint32_t kUninitialised = 0x80;

// Rounds up to the next multiple, keeping exact multiples: RoundUp(5000, 4096) = 8192,
// RoundUp(4096, 4096) = 4096.
uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// Appends the low bytes of v, lowest first; higher bits are dropped.
void Put16(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put32(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t FlagsOf(const TAssemblerSection& s) { return static_cast<uint32_t>(IntToInt64(s.Flags)); }

// One section of the image: a program section or the writer's ".reloc".
struct TImageSection {
  std::string Name;
  uint32_t Flags = 0;
  // Not owned: it points at a program section's bytes or at WritePE's local relocations vector,
  // which must outlive the write.
  const std::vector<uint8_t>* Data = nullptr;
  uint64_t RVA = 0;
  // Stays 0 for a section with kUninitialised set.
  uint64_t FileOffset = 0;
};

// Blocks of one 4 KiB page each, 4-byte sized (a type-0 entry pads an odd
// count), then the 8 zero bytes that end them.
std::vector<uint8_t> BaseRelocationBlocks(std::vector<std::pair<uint64_t, uint16_t>> entries) {
  // Sorting by address puts each page's entries next to each other for the grouping loop below.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<uint8_t> out;
  std::size_t i = 0;
  while (i < entries.size()) {
    // The page of an address: 0x2010 gives 0x2000.
    const uint64_t page = entries[i].first & ~uint64_t{0xFFF};
    std::size_t j = i;
    while (j < entries.size() && (entries[j].first & ~uint64_t{0xFFF}) == page) ++j;
    const std::size_t count = j - i;
    // An odd count gets one padding entry, so 3 entries take 4 slots and the block size 8 + 2 * 4
    // = 16 stays a multiple of 4.
    const std::size_t padded = count + (count & 1);
    Put32(out, page);
    Put32(out, 8 + 2 * padded);
    for (std::size_t k = i; k < j; ++k)
      Put16(out, (static_cast<uint32_t>(entries[k].second) << 12) | (entries[k].first & 0xFFF));
    if (padded != count) Put16(out, 0);
    i = j;
  }
  Put32(out, 0);
  Put32(out, 0);
  return out;
}

}  // namespace

// Sections get consecutive page-aligned RVAs from CodeBase, and each BaseAddress becomes ImageBase
// + RVA so that fix-up resolution sees final addresses; with CodeBase 0x1000 and sections of
// 0x1234 and 0x10 bytes, the RVAs are 0x1000 and 0x3000 and the image ends at 0x4000.
bool LayoutPE(TAssembler& assembler) {
  TAssemblerProgram& program = *assembler.Program;
  const TAssemblerOptions& o = assembler.Options;
  if (assembler.Pass.EntryPointSection == nullptr) {
    assembler.MakeErrorText("Invalid entry point");
    return false;
  }
  if (program.FirstSection == nullptr) {
    assembler.Place = TSourcePlace{};
    assembler.MakeError(kErrorNoSections);
    return false;
  }
  // Only section bytes reach the image, so flat output would be lost.
  if (program.OutputStream.Size() != 0) {
    assembler.MakeErrorText("Code and data of an image belong in sections");
    return false;
  }
  // Loaders map sections at page boundaries and images at 64 KiB ones.
  if (o.CodeBase <= 0 || o.CodeBase % kSectionAlignment != 0 || o.ImageBase < 0 || o.ImageBase % 0x10000 != 0 ||
      (o.Target == kTargetPE32 && o.ImageBase > 0xFFFFFFFFll)) {
    assembler.MakeErrorText("The image base must be a multiple of 0x10000 and the code base one of 0x1000");
    return false;
  }
  uint64_t rva = static_cast<uint64_t>(o.CodeBase);
  for (TAssemblerSection* s = program.FirstSection; s != nullptr; s = s->Next) {
    s->RVA = static_cast<int64_t>(rva);
    s->BaseAddress = o.ImageBase + s->RVA;
    rva = RoundUp(rva + s->Data.Size(), kSectionAlignment);
  }
  // Tested after layout, on the rounded end of the last section.
  if (rva > 0x7FFFFFFF) {
    assembler.MakeErrorText("The image is too large");
    return false;
  }
  return true;
}

// Uses the RVAs that LayoutPE assigned. It adds a ".reloc" section when needed, assigns file
// offsets, then builds headers and section data in one local buffer that reaches the stream in a
// single write.
bool WritePE(TAssembler& assembler, const TAssemblyView& view, TMemoryStream& stream) {
  const TAssemblerProgram& program = view.Program();
  const TAssemblerOptions& o = assembler.Options;
  const bool is64 = o.Target == kTargetPE64;
  std::vector<TImageSection> sections;
  for (const TAssemblerSection* s = program.FirstSection; s != nullptr; s = s->Next)
    sections.push_back({s->Name, FlagsOf(*s), &s->Data.Bytes(), static_cast<uint64_t>(s->RVA), 0});
  // LayoutPE has already refused a program without sections, so back() exists here.
  uint64_t imageEnd = RoundUp(sections.back().RVA + sections.back().Data->size(), kSectionAlignment);
  // This local copy lets the ".reloc" entry be filled in without changing the program's table.
  std::array<TDirectoryEntry, 16> directories = program.DirectoryEntries;
  std::array<uint64_t, 16> directoryRVA{};
  for (std::size_t i = 0; i < 16; ++i)
    if (directories[i].Section != nullptr)
      directoryRVA[i] = static_cast<uint64_t>(directories[i].Section->RVA + directories[i].StartOffset);

  // Base relocations: every absolute place that holds an address.
  std::vector<uint8_t> relocations;
  // Bit 0 of the characteristics marks relocations as stripped; a base-relocation directory
  // supplied by the program replaces the generated one.
  if ((o.Characteristics & 1) == 0 && directories[5].Section == nullptr) {
    std::vector<std::pair<uint64_t, uint16_t>> entries;
    for (const TAssemblerFixup* f = program.FirstFixup; f != nullptr; f = f->Next) {
      // Relative fix-ups keep their value when the image moves, so only absolute ones inside a
      // section get an entry.
      if (f->Section == nullptr || !f->NeedsRelocation || f->Relative) continue;
      // A 16-bit field holds the low half of an address, which no 64 KiB
      // move of the image changes.
      const uint16_t type = f->RelocationBits == 32 ? 3 : f->RelocationBits == 64 ? 10 : 0;
      // Types 3 and 10 are the PE base relocations for 32-bit and 64-bit addresses.
      if (type != 0) entries.emplace_back(static_cast<uint64_t>(f->Section->RVA) + f->Position, type);
    }
    if (!entries.empty()) {
      relocations = BaseRelocationBlocks(std::move(entries));
      // The new section goes after the last one, at the page-rounded end of the image.
      sections.push_back({".reloc", 0x40000040, &relocations, imageEnd, 0});
      directoryRVA[5] = imageEnd;
      directories[5].Size = static_cast<int64_t>(relocations.size());
      imageEnd = RoundUp(imageEnd + relocations.size(), kSectionAlignment);
    }
  }
  const uint64_t n = sections.size();
  // The file header holds the section count in 16 bits.
  if (n > 0xFFFF) {
    assembler.MakeErrorText("Too many sections for an image");
    return false;
  }
  const uint64_t optionalSize = is64 ? 240 : 224;
  // DOS part, signature, file header, optional header and 40 bytes per section header: PE32 with 3
  // sections needs 128 + 4 + 20 + 224 + 120 = 496 bytes, rounded to 512.
  const uint64_t headersSize = RoundUp(128 + 4 + 20 + optionalSize + 40 * n, kFileAlignment);
  uint64_t fileEnd = headersSize;
  for (TImageSection& s : sections) {
    if (s.Flags & kUninitialised) continue;
    s.FileOffset = fileEnd;
    fileEnd += RoundUp(s.Data->size(), kFileAlignment);
  }

  std::vector<uint8_t> out;
  out.reserve(fileEnd);
  // DOS stub.
  for (const uint32_t v : {0x5A4Du, 0x80u, 1u, 0u, 4u, 0x10u, 0xFFFFu, 0u, 0x140u, 0u, 0u, 0u, 0x40u, 0u})
    Put16(out, v);
  // The 32-bit value at 0x3C gives the offset of the PE signature, 0x80.
  out.resize(0x3C, 0);
  Put32(out, 0x80);
  for (const uint8_t b : {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21})
    out.push_back(b);
  const std::string text = "This program cannot be run in DOS mode.\r\n$";
  out.insert(out.end(), text.begin(), text.end());
  // The stub and its text are padded to 0x80, where the signature starts.
  out.resize(0x80, 0);
  // PE signature and file header.
  for (const char c : {'P', 'E', '\0', '\0'}) out.push_back(static_cast<uint8_t>(c));
  Put16(out, is64 ? 0x8664 : 0x14C);
  Put16(out, n);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put16(out, optionalSize);
  // Only the low 16 bits of the characteristics fit the field.
  Put16(out, static_cast<uint64_t>(o.Characteristics) & 0xFFFF);
  // Optional header.
  const TAssemblerSection* entrySection = assembler.Pass.EntryPointSection;
  Put16(out, is64 ? 0x20B : 0x10B);
  out.push_back(2);
  out.push_back(50);
  Put32(out, imageEnd);
  Put32(out, 0);
  Put32(out, 0);
  // LayoutPE refused a null entry section, so this is the entry point's RVA.
  Put32(out, static_cast<uint64_t>(entrySection->RVA + assembler.Pass.EntryPointOffset));
  Put32(out, static_cast<uint64_t>(o.CodeBase));
  // PE32 writes a 32-bit zero before its 32-bit image base, so both formats keep the following
  // fields at the same offset.
  if (is64) {
    Put64(out, static_cast<uint64_t>(o.ImageBase));
  } else {
    Put32(out, 0);
    Put32(out, static_cast<uint64_t>(o.ImageBase));
  }
  Put32(out, kSectionAlignment);
  Put32(out, kFileAlignment);
  for (const uint32_t v : {1u, 0u, 0u, 0u, 4u, 0u}) Put16(out, v);
  Put32(out, 0);
  Put32(out, imageEnd);
  // The headers size also sets the file offset of the first raw section.
  Put32(out, headersSize);
  Put32(out, 0);
  Put16(out, static_cast<uint64_t>(o.Subsystem) & 0xFFFF);
  Put16(out, static_cast<uint64_t>(o.DLLCharacteristics) & 0xFFFF);
  for (const int64_t v : {o.SizeOfStackReserve, o.SizeOfStackCommit, o.SizeOfHeapReserve, o.SizeOfHeapCommit})
    is64 ? Put64(out, static_cast<uint64_t>(v)) : Put32(out, static_cast<uint64_t>(v));
  Put32(out, 0);
  Put32(out, 16);
  for (std::size_t i = 0; i < 16; ++i) {
    // Entry 5 may come from the generated ".reloc" section, which has no program section behind
    // it; an entry with size 0 is written as all zeros.
    const bool present = (directories[i].Section != nullptr || i == 5) && directories[i].Size > 0;
    Put32(out, present ? directoryRVA[i] : 0);
    Put32(out, present ? static_cast<uint64_t>(directories[i].Size) : 0);
  }
  // Section table.
  for (const TImageSection& s : sections) {
    // Names are cut to 8 bytes or zero-padded up to 8.
    for (std::size_t i = 0; i < 8; ++i) out.push_back(i < s.Name.size() ? static_cast<uint8_t>(s.Name[i]) : 0);
    const bool raw = (s.Flags & kUninitialised) == 0;
    // The virtual size is the unrounded byte count; only the raw size is rounded to the file
    // alignment.
    Put32(out, s.Data->size());
    Put32(out, s.RVA);
    Put32(out, raw ? RoundUp(s.Data->size(), kFileAlignment) : 0);
    Put32(out, raw ? s.FileOffset : 0);
    Put32(out, 0);
    Put32(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, s.Flags);
  }
  out.resize(headersSize, 0);
  for (const TImageSection& s : sections) {
    if ((s.Flags & kUninitialised) != 0) continue;
    // File offsets grow in list order, so this resize only adds padding.
    out.resize(s.FileOffset, 0);
    out.insert(out.end(), s.Data->begin(), s.Data->end());
  }
  // Padding after the last section makes the output exactly fileEnd bytes long.
  out.resize(fileEnd, 0);
  stream.Write(out.data(), out.size());
  return true;
}

}  // namespace morvandelisk
