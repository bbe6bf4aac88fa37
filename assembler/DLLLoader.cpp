/*
 * Reads a PE DLL's bytes into a flat image laid out by section addresses, applies its base
 * relocations as if the image sat at the buffer's own address, and lists its imports and exports,
 * checking header fields, section extents and table positions against the file or image size
 * before use. LoadFromFile tries two folders and passes the first regular file it finds to
 * LoadFromBytes. Both start with Unload, and every failure goes through Unload too, so a false
 * result leaves every member empty. Exports are kept both in the Exports vector and in a name tree
 * that FindExport queries.
 */
#include "assembler/DLLLoader.h"

#include "assembler/AssemblerUtils.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/ByteCursor.h"

namespace morvandelisk {

namespace {

// Larger files or images are refused rather than read into memory.
constexpr std::size_t kMaxFileSize = 64u << 20;
// SizeOfImage, the section count and any one name are capped the same way, so a header cannot make
// the loader allocate or loop without bound.
constexpr uint32_t kMaxImageSize = 64u << 20;
constexpr uint32_t kMaxSections = 96;
constexpr uint32_t kMaxNameLength = 4096;
// Reads of table entries and name bytes per file: hostile tables that point
// at each other again and again end here instead of running for hours.
constexpr int64_t kWorkBudget = int64_t{16} << 20;
// Bytes of export names: each byte may take a node of the name tree.
constexpr int64_t kExportNameBudget = int64_t{2} << 20;

// A zero-terminated name that ends inside the data.
bool ReadName(const platform::TByteCursor& data, uint64_t offset, std::string& out, int64_t& budget) {
  out.clear();
  for (uint64_t i = offset; i < data.Size(); ++i) {
    // Each byte read costs one unit of the caller's budget; running out, reaching kMaxNameLength,
    // or reaching the end of the data before a zero byte all give false, as does an offset past
    // the end.
    if (--budget < 0 || out.size() >= kMaxNameLength) return false;
    const uint8_t c = data.Data()[i];
    if (c == 0) return true;
    out += static_cast<char>(c);
  }
  return false;
}

// One data directory entry of the optional header: its relative address and its size in bytes.
struct TDirectory {
  uint32_t RVA = 0, Size = 0;
};

// A plain file name: the search never leaves its two folders.
bool IsPlainFileName(const std::string& name) {
  // Refusing separators, a drive colon, "." and ".." keeps folder + name inside the folder being
  // searched.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::error_code ec;
  // Only a regular file is read, and its size is checked before any bytes are allocated; a short
  // read gives false.
  if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileSize) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.resize(static_cast<std::size_t>(size));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  return static_cast<std::size_t>(file.gcount()) == bytes.size();
}

}  // namespace

bool TDLLLoader::LoadFromFile(const std::string& name) {
  Unload();
  if (!IsPlainFileName(name)) return false;
  // The current folder is searched before the program's folder, and an empty folder string is
  // skipped.
  for (const std::string& folder : {CurrentDirectory(), ProgramDirectory()}) {
    if (folder.empty()) continue;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(folder + name, bytes)) continue;
    // The first file found is the DLL, readable or not.
    return LoadFromBytes(bytes.data(), bytes.size());
  }
  return false;
}

void TDLLLoader::Unload() {
  Image.clear();
  // Releases the image's memory as well as its contents, since an image may be up to 64 MiB.
  Image.shrink_to_fit();
  EntryPoint = 0;
  Is64 = false;
  Libraries.clear();
  Imports.clear();
  Exports.clear();
  Sections.clear();
  exportTree_.reset();
}

TDLLLoader::TFound TDLLLoader::FindExport(std::string_view name) const {
  TExportTree::Payload payload;
  // Before a successful load, after a failed one, or for an empty name, the default TFound with
  // Ordinal -1 comes back; the payload holds the ordinal in First and the address in Second.
  if (exportTree_ == nullptr || name.empty() || !exportTree_->Find(name, payload)) return {};
  return {payload.Second, static_cast<int32_t>(payload.First)};
}

bool TDLLLoader::LoadFromBytes(const uint8_t* data, std::size_t size) {
  Unload();
  if (data == nullptr) return false;
  const platform::TByteCursor file(data, size);
  int64_t budget = kWorkBudget;
  auto fail = [this] {
    Unload();
    return false;
  };
  // DOS header, signature, file header.
  uint32_t v = 0, peOffset = 0;
  // The DOS header is 64 bytes, and its dword at 0x3C gives the offset of the PE signature.
  if (size < 64 || data[0] != 'M' || data[1] != 'Z' || !file.U32At(0x3C, peOffset)) return fail();
  // Twenty-four bytes cover the four-byte "PE\0\0" signature and the 20-byte file header, so the
  // three unchecked U16At reads that follow stay inside the file.
  if (!file.Fits(peOffset, 24) || data[peOffset] != 'P' || data[peOffset + 1] != 'E' || data[peOffset + 2] != 0 ||
      data[peOffset + 3] != 0)
    return fail();
  const uint64_t header = uint64_t{peOffset} + 4;
  uint32_t machine = 0, sectionCount = 0, optionalSize = 0;
  file.U16At(header, machine);
  file.U16At(header + 2, sectionCount);
  file.U16At(header + 16, optionalSize);
  // 0x14C is i386 and 0x8664 is x86-64; the optional header's magic must then be 0x10B or 0x20B to
  // match.
  if (machine != 0x14C && machine != 0x8664) return fail();
  if (sectionCount == 0 || sectionCount > kMaxSections) return fail();
  // Optional header: the magic must match the machine.
  const uint64_t optional = header + 20;
  uint32_t magic = 0;
  if (!file.U16At(optional, magic)) return fail();
  Is64 = machine == 0x8664;
  if (magic != (Is64 ? 0x20Bu : 0x10Bu)) return fail();
  // The data directories start at offset 96 in a PE32 optional header and 112 in PE32+, and their
  // count is the dword just before them.
  const uint32_t directoriesAt = Is64 ? 112 : 96;
  uint32_t entryPoint = 0, imageSize = 0, headersSize = 0, directoryCount = 0;
  uint64_t imageBase = 0;
  // Once the whole optional header fits, the reads at offsets 16 to 60 need no separate checks,
  // because directoriesAt is no larger than optionalSize.
  if (optionalSize < directoriesAt || !file.Fits(optional, optionalSize)) return fail();
  file.U32At(optional + 16, entryPoint);
  if (Is64) {
    file.U64At(optional + 24, imageBase);
  } else {
    file.U32At(optional + 28, v);
    imageBase = v;
  }
  file.U32At(optional + 56, imageSize);
  file.U32At(optional + 60, headersSize);
  file.U32At(optional + directoriesAt - 4, directoryCount);
  // For example, 16 directories in PE32 need 96 + 8*16 = 224 bytes of optional header.
  if (directoryCount > 16 || directoriesAt + 8 * directoryCount > optionalSize) return fail();
  if (imageSize == 0 || imageSize > kMaxImageSize || entryPoint > imageSize) return fail();
  TDirectory directories[16];
  for (uint32_t i = 0; i < directoryCount; ++i) {
    file.U32At(optional + directoriesAt + 8 * i, directories[i].RVA);
    file.U32At(optional + directoriesAt + 8 * i + 4, directories[i].Size);
    const TDirectory& d = directories[i];
    // The size is compared against imageSize - RVA rather than RVA + Size, so the sum cannot wrap.
    if (d.Size != 0 && (d.RVA > imageSize || d.Size > imageSize - d.RVA)) return fail();
  }
  // Sections into the image.
  const uint64_t sectionTable = optional + optionalSize;
  if (!file.Fits(sectionTable, uint64_t{40} * sectionCount)) return fail();
  Image.assign(imageSize, 0);
  // The headers are copied up to the smallest of SizeOfHeaders, the file size and the image size.
  const uint64_t headerBytes = std::min<uint64_t>({headersSize, size, imageSize});
  std::copy(data, data + headerBytes, Image.begin());
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint64_t at = sectionTable + 40 * i;
    TDLLSection s;
    for (int k = 0; k < 8 && data[at + k] != 0; ++k) s.Name += static_cast<char>(data[at + k]);
    file.U32At(at + 8, s.VirtualSize);
    file.U32At(at + 12, s.VirtualAddress);
    file.U32At(at + 16, s.RawSize);
    file.U32At(at + 20, s.RawOffset);
    file.U32At(at + 36, s.Characteristics);
    // A VirtualSize of 0 means the raw size, and only min(memory, raw) bytes are copied. With
    // VirtualSize 0x1000 and RawSize 0x1200, for example, 0x1000 bytes are copied and the rest of
    // the image stays zero.
    const uint32_t memory = s.VirtualSize != 0 ? s.VirtualSize : s.RawSize;
    if (s.VirtualAddress > imageSize || memory > imageSize - s.VirtualAddress) return fail();
    const uint32_t copy = std::min(memory, s.RawSize);
    if (copy != 0) {
      if (!file.Fits(s.RawOffset, copy)) return fail();
      std::copy(data + s.RawOffset, data + s.RawOffset + copy, Image.begin() + s.VirtualAddress);
    }
    Sections.push_back(std::move(s));
  }
  // From here tables are addressed by RVA, which indexes the image directly.
  const platform::TByteCursor image(Image.data(), Image.size());
  // Base relocations, for the distance between where the image lies and its
  // preferred base; the image is data only and never runs.
  if (directoryCount > 5 && directories[5].Size != 0) {
    // The delta wraps modulo 2^64 when the buffer lies below the preferred base, and the additions
    // below wrap the same way.
    const uint64_t delta = reinterpret_cast<uintptr_t>(Image.data()) - imageBase;
    const uint64_t end = uint64_t{directories[5].RVA} + directories[5].Size;
    for (uint64_t block = directories[5].RVA; block + 8 <= end;) {
      uint32_t page = 0, blockSize = 0;
      image.U32At(block, page);
      image.U32At(block + 4, blockSize);
      // A block counts its own 8-byte header, so a size below 8 or past the directory's end would
      // stall the walk or leave the directory.
      if (blockSize < 8 || blockSize > end - block) return fail();
      for (uint64_t e = block + 8; e + 2 <= block + blockSize; e += 2) {
        if (--budget < 0) return fail();
        uint32_t word = 0;
        image.U16At(e, word);
        // Each entry is a 4-bit type over a 12-bit page offset. Type 10 patches 8 bytes, type 3
        // patches 4, types 1 and 2 patch 2, type 0 is padding, and any other type fails.
        const uint32_t type = word >> 12;
        if (type == 0) continue;  // padding
        const uint64_t target = uint64_t{page} + (word & 0xFFF);
        const uint32_t width = type == 10 ? 8 : type == 3 ? 4 : type == 1 || type == 2 ? 2 : 0;
        if (width == 0 || !image.Fits(target, width)) return fail();
        uint8_t* p = Image.data() + target;
        if (type == 10) {
          uint64_t q = 0;
          image.U64At(target, q);
          q += delta;
          for (int k = 0; k < 8; ++k) p[k] = static_cast<uint8_t>(q >> (8 * k));
        } else if (type == 3) {
          image.U32At(target, v);
          v += static_cast<uint32_t>(delta);
          for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
        } else {
          image.U16At(target, v);
          // Type 1 adds the delta's upper 16 bits and type 2 its lower 16; only the low two bytes
          // of the sum are stored, in little-endian order.
          v += static_cast<uint32_t>(type == 1 ? delta >> 16 : delta);
          p[0] = static_cast<uint8_t>(v);
          p[1] = static_cast<uint8_t>(v >> 8);
        }
      }
      block += blockSize;
    }
  }
  EntryPoint = entryPoint;
  // Libraries holds each name once, whether it comes from an import descriptor or from a
  // forwarder.
  auto addLibrary = [this](const std::string& name) {
    for (const TExternalLibrary& l : Libraries)
      if (l.Name == name) return;
    Libraries.push_back(TExternalLibrary{name, nullptr});
  };
  // Imports: descriptors until the zero one.
  if (directoryCount > 1 && directories[1].Size != 0) {
    const uint32_t entry = Is64 ? 8 : 4;
    // Each 20-byte descriptor has its lookup table at +0, its name at +12 and its address table at
    // +16. Nothing bounds the loop by the directory's size; the budget and the cursor's reads end
    // it instead.
    for (uint64_t d = directories[1].RVA;; d += 20) {
      if (--budget < 0) return fail();
      uint32_t lookup = 0, name = 0, address = 0;
      if (!image.U32At(d, lookup) || !image.U32At(d + 12, name) || !image.U32At(d + 16, address)) return fail();
      if (lookup == 0 && name == 0 && address == 0) break;
      TDLLImport import;
      import.Value = lookup;
      if (!ReadName(image, name, import.Name, budget)) return fail();
      // When a descriptor has no lookup table, its address table is walked instead, up to the
      // first zero thunk.
      for (uint64_t t = lookup != 0 ? lookup : address;; t += entry) {
        if (--budget < 0) return fail();
        uint64_t thunk = 0;
        if (Is64 ? !image.U64At(t, thunk) : !image.U32At(t, v)) return fail();
        if (!Is64) thunk = v;
        if (thunk == 0) break;
        TDLLFunctionImport function;
        // A set top bit means an import by ordinal, kept as the low 16 bits. Otherwise the thunk
        // is the RVA of a two-byte hint followed by the name.
        if ((thunk >> (Is64 ? 63 : 31)) & 1) {
          function.Ordinal = static_cast<int64_t>(thunk & 0xFFFF);
        } else if (thunk > 0xFFFFFFFFu || !ReadName(image, thunk + 2, function.Name, budget)) {
          return fail();
        }
        import.Functions.push_back(std::move(function));
      }
      addLibrary(import.Name);
      Imports.push_back(std::move(import));
    }
  }
  // Exports.
  exportTree_ = std::make_unique<TExportTree>();
  if (directoryCount > 0 && directories[0].Size != 0) {
    const uint64_t dir = directories[0].RVA, dirEnd = dir + directories[0].Size;
    uint32_t ordinalBase = 0, functionCount = 0, nameCount = 0, functions = 0, names = 0, ordinals = 0;
    // The export directory is 40 bytes, with the ordinal base at +16, the counts at +20 and +24,
    // and the three table RVAs at +28, +32 and +36.
    if (!image.Fits(dir, 40)) return fail();
    image.U32At(dir + 16, ordinalBase);
    image.U32At(dir + 20, functionCount);
    image.U32At(dir + 24, nameCount);
    image.U32At(dir + 28, functions);
    image.U32At(dir + 32, names);
    image.U32At(dir + 36, ordinals);
    // Ordinals are 16-bit wherever an import names one.
    if (functionCount > 0x10000 || nameCount > functionCount || uint64_t{ordinalBase} + functionCount > 0x10000)
      return fail();
    if (!image.Fits(functions, uint64_t{4} * functionCount) || !image.Fits(names, uint64_t{4} * nameCount) ||
        !image.Fits(ordinals, uint64_t{2} * nameCount))
      return fail();
    Exports.resize(functionCount);
    for (uint32_t i = 0; i < functionCount; ++i) {
      TDLLFunctionExport& e = Exports[i];
      e.Ordinal = static_cast<int32_t>(ordinalBase + i);
      image.U32At(functions + uint64_t{4} * i, e.Address);
      // An address that falls inside the export directory itself is the RVA of a forwarder string,
      // not of code.
      if (e.Address >= dir && e.Address < dirEnd) {
        // A forwarder: "LIBRARY.Name" or "LIBRARY.#ordinal".
        if (!ReadName(image, e.Address, e.Forwarder, budget)) return fail();
        const std::size_t dot = e.Forwarder.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == e.Forwarder.size()) return fail();
        addLibrary(e.Forwarder.substr(0, dot));
      } else if (e.Address > imageSize) {
        return fail();
      }
    }
    // Export names draw on a budget of their own, because each byte may add a node to the name
    // tree.
    int64_t nameBudget = kExportNameBudget;
    for (uint32_t j = 0; j < nameCount; ++j) {
      uint32_t nameRVA = 0, index = 0;
      image.U32At(names + uint64_t{4} * j, nameRVA);
      image.U16At(ordinals + uint64_t{2} * j, index);
      std::string name;
      // The name ordinal indexes the function table directly, without the ordinal base.
      if (index >= functionCount || !ReadName(image, nameRVA, name, nameBudget) || name.empty()) return fail();
      // When several names share one function, Exports keeps the first name, but every name is
      // added to the tree.
      if (Exports[index].Name.empty()) Exports[index].Name = name;
      exportTree_->Add(name,
                       TExportTree::Payload{static_cast<uint32_t>(Exports[index].Ordinal), Exports[index].Address});
    }
  }
  return true;
}

}  // namespace morvandelisk
