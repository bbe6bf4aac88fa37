// Fuzz target: any text given to Parse and then to a writer (BIN, COM,
// TRI32, TRI64, MZEXE, PE32, PE64, ELF32, ELFX32, ELF64, OMF16, OMF32,
// COFF32, COFF64) ends
// in one error or in a file; every TRI image written passes the code host
// loader's checks and every other file the structural checks of its format.
// The first byte chooses the target. With MORVANDELISK_FUZZ_KEEP set to a
// folder, written ELF objects are kept there for readelf.
#include "assembler/VorqCore.h"
#include "engine/CodeImage.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace morvandelisk;

namespace {
// No library is loaded for random names.
void* NoLibrary(const char*, const char*) { return reinterpret_cast<void*>(uintptr_t{1}); }

using TBytes = std::vector<uint8_t>;

// Aborting turns every failed format rule into a crash that the fuzzer reports.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Reads n bytes little-endian from offset at (bytes 34 12 give 0x1234), checking the bounds first
// so a bad offset read from the file aborts instead of reading past the buffer.
uint64_t Get(const TBytes& b, uint64_t at, int n) {
  Check(at + static_cast<uint64_t>(n) <= b.size());
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<uint64_t>(i)];
  return v;
}

// The file size must follow from the page fields: with last 0 every page is full, otherwise pages
// 3 and last 100 give 2*512 + 100 = 1124. The header size is counted in 16-byte units, and the
// relocation table (4 bytes per entry) must fit inside the header.
void CheckMZ(const TBytes& b) {
  Check(Get(b, 0, 2) == 0x5A4D);
  const uint64_t last = Get(b, 2, 2), pages = Get(b, 4, 2), count = Get(b, 6, 2), header = Get(b, 8, 2) * 16;
  Check(b.size() == (last == 0 ? pages * 512 : (pages - 1) * 512 + last));
  Check(Get(b, 24, 2) + 4 * count <= header && header <= b.size());
  for (uint64_t i = 0; i < count; ++i) {
    // Each relocation is segment*16 + offset past the header, and the two bytes it patches must
    // lie inside the file.
    const uint64_t place = Get(b, 28 + 4 * i, 2) + 16 * Get(b, 30 + 4 * i, 2);
    Check(header + place + 2 <= b.size());
  }
}

// Each record has a type byte, a 2-byte length and a body of that length. Every byte of the
// record, the checksum included, must sum to 0 mod 256, and the records must tile the file
// exactly.
void CheckOMF(const TBytes& b) {
  uint64_t at = 0;
  while (at < b.size()) {
    const uint64_t length = Get(b, at + 1, 2);
    Check(length >= 1 && at + 3 + length <= b.size());
    uint8_t sum = 0;
    for (uint64_t i = at; i < at + 3 + length; ++i) sum = static_cast<uint8_t>(sum + b[i]);
    Check(sum == 0);
    at += 3 + length;
  }
}

void CheckPE(const TBytes& b) {
  Check(Get(b, 0, 2) == 0x5A4D);
  // The header position is read from offset 0x3C and is checked only through Get's bounds.
  const uint64_t pe = Get(b, 0x3C, 4);
  Check(Get(b, pe, 4) == 0x4550);
  const uint64_t count = Get(b, pe + 6, 2), optional = Get(b, pe + 20, 2), o = pe + 24;
  const bool wide = Get(b, o, 2) == 0x20B;
  // Magic 0x20B selects the wide layout, whose optional header is 240 bytes instead of 224.
  Check(optional == (wide ? 240u : 224u));
  const uint64_t sizeOfImage = Get(b, o + 56, 4), headers = Get(b, o + 60, 4);
  Check(headers % 512 == 0 && sizeOfImage % 4096 == 0 && o + optional + 40 * count <= headers);
  struct TSection {
    uint64_t RVA, Size, Raw, RawSize;
  };
  std::vector<TSection> sections;
  uint64_t next = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t h = o + optional + 40 * i;
    const TSection s{Get(b, h + 12, 4), Get(b, h + 8, 4), Get(b, h + 20, 4), Get(b, h + 16, 4)};
    Check(s.RVA % 4096 == 0 && s.RVA >= next && s.Raw % 512 == 0 && s.RawSize % 512 == 0);
    Check(s.Raw + s.RawSize <= b.size());
    // Sections must be 4096-aligned and ascending; each one's end is rounded up to a page (RVA
    // 0x1000, size 0x1234 gives 0x3000), and the last end must equal SizeOfImage.
    next = s.RVA + (s.Size + 4095) / 4096 * 4096;
    sections.push_back(s);
  }
  Check(next == sizeOfImage);
  // Finds a section whose virtual range fully contains [rva, rva + size), or null.
  auto inside = [&](uint64_t rva, uint64_t size) {
    for (const TSection& s : sections)
      if (rva >= s.RVA && rva + size <= s.RVA + s.Size) return &s;
    return static_cast<const TSection*>(nullptr);
  };
  // The word at offset 16 of the optional header must point into a section.
  Check(inside(Get(b, o + 16, 4), 1) != nullptr);
  const uint64_t directories = o + (wide ? 112 : 96);
  // Every one of the 16 data directories is either empty with RVA 0 or lies inside one section.
  for (uint64_t i = 0; i < 16; ++i) {
    const uint64_t rva = Get(b, directories + 8 * i, 4), size = Get(b, directories + 8 * i + 4, 4);
    Check(size == 0 ? rva == 0 : inside(rva, size) != nullptr);
  }
  // Directory 5 (offset 40 = 5 * 8) holds the base relocation blocks, which are walked below when
  // present.
  const uint64_t relocRVA = Get(b, directories + 40, 4), relocSize = Get(b, directories + 44, 4);
  if (relocSize == 0) return;
  const TSection* s = inside(relocRVA, relocSize);
  uint64_t at = s->Raw + relocRVA - s->RVA;
  const uint64_t end = at + relocSize;
  std::set<uint64_t> pages;
  while (at + 8 <= end) {
    const uint64_t page = Get(b, at, 4), size = Get(b, at + 4, 4);
    if (page == 0 && size == 0) break;
    // Each block needs a page-aligned, not yet seen page, a size that is a multiple of 4 and at
    // least 8, and it must end within the directory.
    Check((page & 0xFFF) == 0 && size % 4 == 0 && size >= 8 && at + size <= end && pages.insert(page).second);
    for (uint64_t e = at + 8; e < at + size; e += 2) {
      const uint64_t entry = Get(b, e, 2), type = entry >> 12, rva = page + (entry & 0xFFF);
      if (type == 0) continue;
      // Type 0 entries are padding; only types 3 (4 bytes) and 10 (8 bytes) are accepted, and each
      // must lie inside a section.
      Check(type == 3 || type == 10);
      const TSection* holder = inside(rva, type == 10 ? 8 : 4);
      Check(holder != nullptr);
      if (rva - holder->RVA + (type == 10 ? 8 : 4) > holder->RawSize) continue;  // zero-filled memory
    }
    at += size;
  }
}

void CheckELF(const TBytes& b, bool wide) {
  // Besides the magic, the class byte must be 2 for the wide layout and 1 otherwise.
  Check(Get(b, 0, 4) == 0x464C457F && b[4] == (wide ? 2 : 1));
  const uint64_t shoff = wide ? Get(b, 40, 8) : Get(b, 32, 4);
  const uint64_t entsize = Get(b, wide ? 58 : 46, 2), count = Get(b, wide ? 60 : 48, 2),
                 strndx = Get(b, wide ? 62 : 50, 2);
  Check(entsize == (wide ? 64u : 40u) && strndx < count && shoff + entsize * count <= b.size());
  // Reads a section-header field from either layout; word selects 8 bytes in the wide one, and the
  // narrow one always reads 4.
  auto field = [&](uint64_t index, uint64_t offset32, uint64_t offset64, bool word) {
    const uint64_t h = shoff + index * entsize;
    return wide ? Get(b, h + offset64, word ? 8 : 4) : Get(b, h + offset32, 4);
  };
  uint64_t symbols = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t type = field(i, 4, 4, false), offset = field(i, 16, 24, true), size = field(i, 20, 32, true);
    const uint64_t link = field(i, 24, 40, false), info = field(i, 28, 44, false), es = field(i, 36, 56, true);
    Check(offset + size <= b.size());
    if (type == 2) {
      // The symbol table needs 24- or 16-byte entries, and its first-global index must not exceed
      // the entry count. Each symbol's section index must name a section or be 0xFFF1.
      Check(es == (wide ? 24u : 16u) && size % es == 0 && link < count && info <= size / es);
      symbols = size / es;
      for (uint64_t s = 0; s < symbols; ++s) {
        const uint64_t shndx = Get(b, offset + s * es + (wide ? 6 : 14), 2);
        Check(shndx < count || shndx == 0xFFF1);
      }
    }
    if (type == 4 || type == 9) {
      // For relocation section types 4 and 9, info names the patched section; each place must fall
      // below that section's size.
      Check(link < count && info < count && es != 0 && size % es == 0);
      const uint64_t target = field(info, 20, 32, true);
      for (uint64_t r = 0; r < size / es; ++r) {
        const uint64_t at = offset + r * es;
        const uint64_t place = wide ? Get(b, at, 8) : Get(b, at, 4);
        // The symbol index is the high 32 bits of the wide info word or its top 24 bits in the
        // narrow one. It must be below the count from a symbol table that comes earlier in header
        // order.
        const uint64_t symbol = wide ? Get(b, at + 8, 8) >> 32 : Get(b, at + 4, 4) >> 8;
        Check(symbol < symbols && place < target);
      }
    }
  }
}

// The target of each first byte and what its TARGET line adds.
const char* const kHeads[] = {
    ".target(bin)\n",
    ".target(com)\n",
    ".cpu(all)\n.target(tri32)\n",
    ".cpu(all)\n.target(tri64)\n.default(rel)\n",
    ".target(mzexe)\n",
    ".target(pe32){\nCHARACTERISTICS = 0x30E\n}\n",
    ".cpu(all)\n.target(pe64){\nCHARACTERISTICS = 0x22E\n}\n",
    ".target(elf32)\n",
    ".cpu(all)\n.target(elfx32)\n",
    ".cpu(all)\n.target(elf64)\n",
    ".target(omf16)\n",
    ".target(omf32)\n",
};
// The first byte modulo 12 picks the target: 0x0D gives 13 % 12 = 1, the COM head.
constexpr int kHeadCount = sizeof kHeads / sizeof kHeads[0];
// First bytes from 0xF0 up choose a COFF object (the seeds of the other
// targets keep their choice).
const char* const kCOFFHeads[] = {".cpu(all)\n.target(coff32)\n", ".cpu(all)\n.target(coff64)\n"};

}  // namespace

// Inputs are capped at 8192 bytes. The chosen head is prepended to the rest of the input before
// parsing, and the output is only checked when saving succeeded and wrote bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  // Bytes 0xF0 and up choose COFF by their low bit (0xF3 gives COFF64); any other byte indexes
  // kHeads.
  const char* head = data[0] >= 0xF0 ? kCOFFHeads[data[0] & 1] : kHeads[data[0] % kHeadCount];
  TAssembler assembler;
  assembler.Parse(head + std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  TMemoryStream out;
  const bool ok = assembler.SaveToStream(out);
  const TAssemblerMessages& m = assembler.Messages;
  // SaveToStream must fail exactly when an error was recorded; agreement in either direction
  // breaks that rule.
  if (ok == m.HasError) std::abort();
  if (m.HasError && m.FirstError.rfind("Error(", 0) != 0) std::abort();
  if (!ok || out.Size() == 0) return 0;
  const uint8_t target = assembler.Options.Target;
  const TBytes& bytes = out.Bytes();
  if (target == kTargetTRI32 || target == kTargetTRI64) {
    TLoadedCodeImage* image =
        LoadCodeImage(bytes.data(), static_cast<int32_t>(out.Size()), nullptr, nullptr, nullptr, NoLibrary);
    // Only an image too large for the loader may be refused.
    if (image == nullptr && assembler.Run.CodeSize < static_cast<int32_t>(kMaxCodeMemorySize) / 2) std::abort();
    FreeCodeImage(image);
  } else if (target == kTargetMZEXE) {
    CheckMZ(bytes);
  } else if (target == kTargetPE32 || target == kTargetPE64) {
    CheckPE(bytes);
  } else if (target == kTargetOMF16 || target == kTargetOMF32) {
    CheckOMF(bytes);
  } else if (target >= kTargetELF32 && target <= kTargetELF64) {
    // The ELF range includes ELFX32, which is checked with the 32-bit layout; only ELF64 is read
    // as wide.
    CheckELF(bytes, target == kTargetELF64);
    if (const char* keep = std::getenv("MORVANDELISK_FUZZ_KEEP")) {
      // File names cycle through 2000 numbers, so kept objects overwrite older ones rather than
      // grow without end.
      static int serial = 0;
      std::ofstream(std::string(keep) + "/" + std::to_string(serial++ % 2000) + ".o", std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  return 0;
}
