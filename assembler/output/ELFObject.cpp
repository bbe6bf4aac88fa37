// ELF relocatable objects: ELF32 (i386, REL records with the addend in the
// place), ELFX32 and ELF64 (x86-64, RELA records with the addend in the
// record and a zero place, as linkers read them).
#include "assembler/output/OutputFormats.h"

#include "assembler/Backend.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace morvandelisk {

namespace {

// Section indexes from 0xFF00 up are reserved.
constexpr uint32_t kMaxSectionEntries = 0xFF00;
// Symbol records for the file symbol use this section index, so the linker reads its value as
// absolute rather than relative to any section.
constexpr uint16_t kSectionAbsolute = 0xFFF1;

// One section header plus the bytes it describes. Offset and Size are filled in only when the file
// is laid out, and they stay 0 for entries without Data.
struct TEntry {
  uint32_t Name = 0, Type = 0;
  uint64_t Flags = 0, Offset = 0, Size = 0;
  uint32_t Link = 0, Info = 0;
  uint64_t Alignment = 0, EntrySize = 0;
  std::vector<uint8_t> Data;
};

// Appends little-endian integers to a vector it holds by reference, so that vector must outlive
// the writer and must not be moved while it is in use.
class TBytes {
 public:
  explicit TBytes(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    for (int i = 0; i < 2; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U32(uint64_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // An address-sized field: 64-bit in ELF64, 32-bit otherwise.
  void Word(uint64_t v, bool wide) { wide ? U64(v) : U32(v); }

 private:
  std::vector<uint8_t>& out_;
};

// Offset 0 is the leading NUL, so an empty name costs nothing and each name is stored once:
// Add("a") gives 1, Add("b") gives 3, and a second Add("a") gives 1 again.
class TStringTable {
 public:
  TStringTable() { bytes_.push_back(0); }
  uint32_t Add(const std::string& name) {
    if (name.empty()) return 0;
    auto found = offsets_.find(name);
    if (found != offsets_.end()) return found->second;
    const auto offset = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    bytes_.push_back(0);
    offsets_.emplace(name, offset);
    return offset;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::unordered_map<std::string, uint32_t> offsets_;
};

constexpr uint32_t kGot = 8, kGotPC = 16, kGotOff = 32, kGotTPOff = 64, kPlt = 128, kTlsIE = 256;

// 0 when the combination has no type; message receives the error text.
uint32_t X8664Type(const TAssemblerFixup& f) {
  // Only the low nine bits are examined, and the plain types apply only when none of them is set.
  // The checks run in order, so a 32-bit relative fixup carrying both kGot and kPlt gets 9, not
  // the PLT type 4.
  const uint32_t flags = f.RelocationFlags & 0x1FF;
  const bool none = flags == 0;
  if (f.Relative) {
    switch (f.RelocationBits) {
      case 8: return none ? 15 : 0;
      case 16: return none ? 13 : 0;
      case 32:
        if (flags & (kGot | kGotPC)) return 9;
        if (flags & kPlt) return 4;
        if (flags & kGotTPOff) return 22;
        return none ? 2 : 0;
      case 64:
        if (flags & (kGot | kGotPC)) return 28;
        return none ? 24 : 0;
      default: return 0;
    }
  }
  switch (f.RelocationBits) {
    case 8: return none ? 14 : 0;
    case 16: return none ? 12 : 0;
    case 32:
      if (flags & kGot) return 3;
      if (flags & kGotPC) return 26;
      // R_X86_64_32S where the processor widens the field with its sign:
      // the linker must then refuse an address at 2 GB and above, which
      // R_X86_64_32 would let through to fail at run time.
      if (none) return f.SignExtended ? 11 : 10;
      return 0;
    case 64:
      if (flags & kGot) return 27;
      if (flags & kGotPC) return 29;
      if (flags & kGotOff) return 25;
      return none ? 1 : 0;
    default: return 0;
  }
}

// Unlike X8664Type, this reports its own error when no type fits. It also warns for the 8- and
// 16-bit forms, which it still accepts.
uint32_t I386Type(TAssembler& assembler, const TAssemblerFixup& f) {
  const uint32_t flags = f.RelocationFlags & 0x1FF;
  const bool none = flags == 0;
  const char* kWarn8 = "8-bit relocations in ELF32 are a GNU extension";
  const char* kWarn16 = "16-bit relocations in ELF32 are a GNU extension";
  uint32_t type = 0;
  if (f.Relative) {
    if (f.RelocationBits == 8 && none) {
      assembler.MakeWarning(kWarn8);
      type = 23;
    } else if (f.RelocationBits == 16 && none) {
      assembler.MakeWarning(kWarn16);
      type = 21;
    } else if (f.RelocationBits == 32) {
      type = (flags & kPlt) ? 4 : none ? 2 : 0;
    }
  } else if (f.RelocationBits == 8 && none) {
    assembler.MakeWarning(kWarn8);
    type = 22;
  } else if (f.RelocationBits == 16 && none) {
    assembler.MakeWarning(kWarn16);
    type = 20;
  } else if (f.RelocationBits == 32) {
    type = (flags & kGot) ? 3 : (flags & kGotPC) ? 10 : (flags & kGotOff) ? 9 : (flags & kTlsIE) ? 15 : none ? 1 : 0;
  }
  if (type == 0) assembler.MakeErrorText("Unsupported relocation type for ELF");
  return type;
}

}  // namespace

bool WriteELF(TAssembler& assembler, const TAssemblyView& view, TMemoryStream& stream) {
  const TAssemblerProgram& program = view.Program();
  const uint8_t target = assembler.Options.Target;
  // ELFX32 shares the x86-64 machine and RELA records with ELF64 but keeps the 32-bit field
  // widths, so x8664 and wide are separate switches.
  const bool x8664 = target == kTargetELFX32 || target == kTargetELF64;
  const bool wide = target == kTargetELF64;
  // Only section contents are written, so any bytes in the flat output would be lost.
  if (view.Flat().Size() != 0) {
    assembler.MakeErrorText("Code and data of an object file belong in sections");
    return false;
  }
  std::vector<TAssemblerSection*> sections;
  std::vector<TAssemblerSection*> relocated;
  for (TAssemblerSection* s = program.FirstSection; s != nullptr; s = s->Next) {
    // Number is the section's position in this list. It must be set before symbols and relocations
    // are written, because the header index (Number + 1) and the section symbol index (Number + 2)
    // are both derived from it.
    s->Number = static_cast<int32_t>(sections.size());
    sections.push_back(s);
    if (!s->Relocations.empty()) relocated.push_back(s);
  }
  // The 4 counts the null header and the three tables. Every header index, including the
  // relocation headers, must stay below the reserved range.
  if (sections.size() + relocated.size() + 4 > kMaxSectionEntries) {
    assembler.MakeErrorText("Too many sections for an ELF object");
    return false;
  }
  const auto n = static_cast<uint32_t>(sections.size());
  // Header order: 0 null, 1..n program sections, then shstrtab, symtab and strtab, then one
  // relocation header per relocated section, in section order.
  const uint32_t shstrtab = n + 1, symtab = n + 2, strtab = n + 3;
  std::vector<TEntry> entries(n + 4 + relocated.size());
  std::vector<uint8_t> names{0};
  auto name = [&](TEntry& e, const std::string& text) {
    e.Name = static_cast<uint32_t>(names.size());
    names.insert(names.end(), text.begin(), text.end());
    names.push_back(0);
  };
  name(entries[0], "");
  for (uint32_t i = 0; i < n; ++i) {
    TEntry& e = entries[i + 1];
    name(e, sections[i]->Name);
    e.Type = 1;
    e.Flags = static_cast<uint64_t>(IntToInt64(sections[i]->Flags));
    e.Alignment = 16;
    e.Data = sections[i]->Data.Bytes();
  }
  name(entries[shstrtab], ".shstrtab");
  entries[shstrtab].Type = 3;
  entries[shstrtab].Alignment = 1;
  name(entries[symtab], ".symtab");
  entries[symtab].Type = 2;
  entries[symtab].Link = strtab;
  entries[symtab].Alignment = wide ? 8 : 4;
  entries[symtab].EntrySize = wide ? 24 : 16;
  name(entries[strtab], ".strtab");
  entries[strtab].Type = 3;
  entries[strtab].Alignment = 1;
  for (std::size_t r = 0; r < relocated.size(); ++r) {
    TEntry& e = entries[n + 4 + r];
    name(e, (x8664 ? ".rela" : ".rel") + relocated[r]->Name);
    e.Type = x8664 ? 4 : 9;
    e.Link = symtab;
    // Info names, by header index, the section that these records patch.
    e.Info = static_cast<uint32_t>(relocated[r]->Number) + 1;
    e.Alignment = wide ? 8 : 4;
    e.EntrySize = wide ? 24 : x8664 ? 12 : 8;
  }
  // Assigned only after the relocation section names above were appended to names.
  entries[shstrtab].Data = names;

  // Symbols: null, file, one per section, then the numbered user symbols,
  // locals before globals.
  TStringTable strings;
  // Symbol records are written straight into the symtab entry. This reference stays valid only
  // because entries is never resized afterwards.
  std::vector<uint8_t>& symbols = entries[symtab].Data;
  TBytes sym(symbols);
  auto symbol = [&](uint32_t nameOffset, uint64_t value, uint8_t info, uint16_t section) {
    if (wide) {
      sym.U32(nameOffset);
      sym.U8(info);
      sym.U8(0);
      sym.U16(section);
      sym.U64(value);
      sym.U64(0);
    } else {
      sym.U32(nameOffset);
      sym.U32(value);
      sym.U32(0);
      sym.U8(info);
      sym.U8(0);
      sym.U16(section);
    }
  };
  symbol(0, 0, 0, 0);
  // The file symbol carries the first source file's name as a local, type-4 absolute symbol. With
  // no file names it gets name offset 0.
  symbol(strings.Add(program.FileNames.empty() ? std::string() : program.FileNames.front()), 0, 4, kSectionAbsolute);
  // Section symbols follow the order of sections, so section i is symbol 2 + i, which the
  // relocation loop relies on.
  for (uint32_t i = 0; i < n; ++i) symbol(0, 0, 3, static_cast<uint16_t>(i + 1));
  uint32_t count = 2 + n;
  uint32_t firstGlobal = 0;
  std::unordered_map<const TUserSymbol*, uint32_t> indexes;
  // The loop makes two passes over the same list because ELF wants every local symbol before the
  // globals. The symtab's Info becomes the first global's index, or the full count when there are
  // no globals.
  for (const bool global : {false, true}) {
    for (int32_t i = 0; i < program.UserSymbols.Count(); ++i) {
      const TUserSymbol* u = program.UserSymbols.Get(i);
      // Symbols with a negative table index get no record and no entry in indexes.
      if (u == nullptr || u->SymbolTableIndex < 0) continue;
      // An import is a reference a linker resolves by the function's name.
      const bool imported = u->SymbolType == kSymbolImport;
      const bool undefined = u->External || imported;
      if ((u->Public || undefined) != global) continue;
      if (global && firstGlobal == 0) firstGlobal = count;
      const bool outside = u->Public || undefined;
      uint8_t info = global ? 0x10 : 0;
      // A symbol in a section flagged 0x400 (thread-local in ELF) is given symbol type 6.
      if (u->Section != nullptr && (IntToInt64(u->Section->Flags) & 0x400) != 0) info |= 6;
      // Undefined symbols get value 0 and section 0. Defined ones keep their position, which is
      // cut to 32 bits below for the narrow formats.
      const uint64_t value = undefined ? 0 : static_cast<uint64_t>(static_cast<int64_t>(u->Position));
      const uint16_t section =
          (!undefined && u->Section != nullptr) ? static_cast<uint16_t>(u->Section->Number + 1) : 0;
      // Imports take the imported function's name, public and external symbols their written name,
      // and locals their own name.
      const std::string& name = imported && u->Import != nullptr ? u->Import->Name : outside ? u->WrittenName : u->Name;
      symbol(strings.Add(name), wide ? value : value & 0xFFFFFFFF, info, section);
      indexes.emplace(u, count++);
    }
  }
  // ELF32 and ELFX32 keep the symbol index in 24 bits of the record.
  if (!wide && count > 0xFFFFFF) {
    assembler.MakeErrorText("Too many symbols for an ELF32 object");
    return false;
  }
  entries[symtab].Info = firstGlobal != 0 ? firstGlobal : count;
  entries[strtab].Data = strings.Bytes();

  for (std::size_t r = 0; r < relocated.size(); ++r) {
    TAssemblerSection& s = *relocated[r];
    TBytes rel(entries[n + 4 + r].Data);
    for (const TAssemblerFixup* f : s.Relocations) {
      // Any error or warning from the type lookup is pointed at the fixup's source place. The
      // place is cleared after the loop.
      assembler.Place.Line = f->Line;
      assembler.Place.Column = f->Column;
      assembler.Place.FileIndex = f->FileIndex;
      uint32_t index = 0;
      if (f->AbsoluteTarget) {
        // Symbol 0 is the number 0: the addend alone is the target.
        index = 0;
      } else if (f->Symbol != nullptr) {
        auto found = indexes.find(f->Symbol);
        if (found != indexes.end()) index = found->second;
      } else {
        // A section-relative place counts from the section it names.
        const TAssemblerSection* base = f->TargetSection != nullptr ? f->TargetSection : &s;
        index = 2 + static_cast<uint32_t>(base->Number);
      }
      uint32_t type = 0;
      if (x8664) {
        type = X8664Type(*f);
        if (type == 0) assembler.MakeErrorText("Unsupported relocation type for ELF");
      } else {
        type = I386Type(assembler, *f);
      }
      // The position is taken as unsigned 32 bits and then widened, so it is never sign-extended
      // into the 64-bit offset field.
      const auto offset = static_cast<uint64_t>(static_cast<uint32_t>(f->Position));
      if (wide) {
        rel.U64(offset);
        // ELF64 puts the symbol index in the high 32 bits of the info word. The narrow formats put
        // it above an 8-bit type, which is why the 24-bit symbol limit is checked earlier.
        rel.U64((uint64_t{index} << 32) | type);
        rel.U64(static_cast<uint64_t>(f->Addend));
      } else {
        rel.U32(offset);
        rel.U32((index << 8) | (type & 0xFF));
        // ELFX32 keeps the addend in its 12-byte record, while i386 records hold only offset and
        // info.
        if (x8664) rel.U32(static_cast<uint64_t>(f->Addend));
      }
    }
  }
  assembler.Place = TSourcePlace{};

  // The file: header, section headers, then each entry's data on 16 bytes.
  std::vector<uint8_t> out(wide ? 64 : 52, 0);
  // Rounds up to 16 bytes. A 52-byte ELF32 header ends at 64, as does the 64-byte ELF64 one, so
  // the header table always starts at offset 64.
  auto pad = [&] { out.resize((out.size() + 15) & ~std::size_t{15}, 0); };
  pad();
  const uint64_t headers = out.size();
  const std::size_t headerSize = wide ? 64 : 40;
  // Space for the header table is reserved here and filled at the end, once every entry's Offset
  // and Size is known.
  out.resize(out.size() + headerSize * entries.size(), 0);
  for (TEntry& e : entries) {
    pad();
    // Entries without data keep Offset and Size at 0.
    if (e.Data.empty()) continue;
    e.Offset = out.size();
    e.Size = e.Data.size();
    out.insert(out.end(), e.Data.begin(), e.Data.end());
  }
  std::vector<uint8_t> table;
  TBytes h(table);
  for (const TEntry& e : entries) {
    h.U32(e.Name);
    h.U32(e.Type);
    h.Word(e.Flags, wide);
    // The address field is 0, since nothing in a relocatable object has a load address yet.
    h.Word(0, wide);
    h.Word(e.Offset, wide);
    h.Word(e.Size, wide);
    h.U32(e.Link);
    h.U32(e.Info);
    h.Word(e.Alignment, wide);
    h.Word(e.EntrySize, wide);
  }
  std::copy(table.begin(), table.end(), out.begin() + static_cast<std::ptrdiff_t>(headers));
  std::vector<uint8_t> header;
  TBytes eh(header);
  // The identification bytes are the magic, the class (2 for 64-bit), little-endian data and
  // version 1, zero-padded to 16 bytes.
  for (const uint32_t b : {0x7Fu, uint32_t{'E'}, uint32_t{'L'}, uint32_t{'F'}}) eh.U8(b);
  eh.U8(wide ? 2 : 1);
  eh.U8(1);
  eh.U8(1);
  while (header.size() < 16) eh.U8(0);
  // Type 1 marks a relocatable file. Machine 62 is x86-64 and 3 is i386.
  eh.U16(1);
  eh.U16(x8664 ? 62 : 3);
  eh.U32(1);
  // There is no entry point and there are no program headers.
  eh.Word(0, wide);
  eh.Word(0, wide);
  eh.Word(headers, wide);
  eh.U32(0);
  eh.U16(wide ? 64 : 52);
  eh.U16(0);
  eh.U16(0);
  eh.U16(static_cast<uint32_t>(headerSize));
  eh.U16(static_cast<uint32_t>(entries.size()));
  eh.U16(shstrtab);
  std::copy(header.begin(), header.end(), out.begin());
  stream.Write(out.data(), out.size());
  // Errors raised while writing relocations still let the bytes reach the stream, but they make
  // this call return false.
  return !assembler.Messages.HasError;
}

}  // namespace morvandelisk
