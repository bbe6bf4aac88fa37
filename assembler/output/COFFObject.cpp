// COFF objects (COFFDOS, COFF32, COFF64): sections with their relocations, the symbol
// table (.file, one symbol per section, .absolut, the numbered user
// symbols) and the string table.
#include "assembler/output/OutputFormats.h"

#include "assembler/AssemblerUtils.h"

#include <string>
#include <vector>

namespace morvandelisk {

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutName8(std::vector<uint8_t>& out, const std::string& name) {
  for (std::size_t i = 0; i < 8; ++i) out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}

uint32_t AlignmentCode(int64_t alignment) {
  switch (alignment) {
    case 1: return 0x100000;
    case 2: return 0x200000;
    case 4: return 0x300000;
    case 8: return 0x400000;
    case 16: return 0x500000;
    case 32: return 0x600000;
    case 64: return 0x700000;
    default: return 0;
  }
}

}  // namespace

bool WriteCOFF(TAssembler& assembler, const TAssemblyView& view, TMemoryStream& stream) {
  TAssemblerProgram& program = *assembler.Program;
  const bool is64 = assembler.Options.Target == kTargetCOFF64;
  std::vector<TAssemblerSection*> sections;
  for (TAssemblerSection* s = program.FirstSection; s != nullptr; s = s->Next) {
    s->Number = static_cast<int32_t>(sections.size());
    sections.push_back(s);
  }
  const auto n = static_cast<uint32_t>(sections.size());
  if (n == 0) {
    assembler.MakeError(kErrorNoSections);
    return false;
  }
  // Symbols number their section in a signed 16-bit field.
  if (n > 0x7FFF) {
    assembler.MakeErrorText("Too many sections for a COFF object");
    return false;
  }
  if (view.Flat().Size() != 0) {
    assembler.MakeErrorText("Code and data of an object file belong in sections");
    return false;
  }
  // Layout.
  struct TPlace {
    uint32_t RawData = 0, Relocations = 0, Count = 0;
    bool Overflow = false;
  };
  std::vector<TPlace> places(n);
  uint32_t offset = 20 + 40 * n;
  for (uint32_t i = 0; i < n; ++i) {
    TAssemblerSection& s = *sections[i];
    if (s.Position == 0) continue;
    const uint32_t flags = static_cast<uint32_t>(IntToInt64(s.Flags));
    if ((flags & 0x80) == 0) {
      places[i].RawData = offset;
      offset += static_cast<uint32_t>(s.Data.Size());
    }
    const auto count = static_cast<uint32_t>(s.Relocations.size());
    // DJGPP's COFF counts a section's relocations in 16 bits and has no
    // record that holds more (nasm's -f coff refuses them too).
    if (assembler.Options.Target == kTargetCOFFDOS && count > 0xFFFF) {
      const TAssemblerFixup& past = *s.Relocations[0xFFFF];
      assembler.Place.Line = past.Line;
      assembler.Place.Column = past.Column;
      assembler.Place.FileIndex = past.FileIndex;
      assembler.Run.CurrentSerial = past.Serial;
      assembler.MakeErrorText("Too many relocations in section \"" + s.Name + "\": " + std::to_string(count) +
                              ", where a COFFDOS object holds at most 65535 in a section (its count has 16 bits and "
                              "the format no record for more); split the section");
      return false;
    }
    if (count != 0) {
      places[i].Relocations = offset;
      offset += 10 * count;
      // Past 0xFFFE the count lives in a first record that counts itself.
      if (count > 0xFFFE && assembler.Options.Target != kTargetCOFFDOS) {
        places[i].Overflow = true;
        offset += 10;
      }
      places[i].Count = count;
    }
  }
  const uint32_t symbolTable = offset;
  const uint32_t userBase = 2 * n + 3;
  // A section name past 8 bytes stands in the string table, its header
  // naming it "/" and its decimal offset there, as nasm and the PE linkers
  // have it: cut to 8 bytes, ".text$zz_b" and ".text$zz_a" would be one
  // name, and a linker sorts their code in another order.
  std::vector<uint8_t> strings;
  std::vector<std::string> headerNames(n);
  for (uint32_t i = 0; i < n; ++i) {
    const std::string& name = sections[i]->Name;
    // DJGPP's COFF has none: the passes said where a name is cut.
    if (name.size() <= 8 || assembler.Options.Target == kTargetCOFFDOS) {
      headerNames[i] = name;
      continue;
    }
    const std::size_t at = 4 + strings.size();
    // The header field holds seven digits after the "/".
    if (at > 9999999) {
      assembler.MakeErrorText("Too many long section names for a COFF object: the name of section \"" + name +
                              "\" would stand past offset 9999999 of the string table");
      return false;
    }
    headerNames[i] = "/" + std::to_string(at);
    strings.insert(strings.end(), name.begin(), name.end());
    strings.push_back(0);
  }
  std::vector<uint8_t> out;
  Put16(out, is64 ? 0x8664 : 0x14C);
  Put16(out, n);
  Put32(out, CurrentUnixTime());
  Put32(out, symbolTable);
  Put32(out, static_cast<uint32_t>(program.SymbolTableCount) + 2 * n + 3);
  Put16(out, 0);
  Put16(out, is64 ? 0x0004 : 0x0104);
  for (uint32_t i = 0; i < n; ++i) {
    const TAssemblerSection& s = *sections[i];
    PutName8(out, headerNames[i]);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, s.Position == 0 ? 0 : static_cast<uint32_t>(s.Data.Size()));
    Put32(out, places[i].RawData);
    Put32(out, places[i].Relocations);
    Put32(out, 0);
    Put16(out, places[i].Overflow ? 0xFFFF : places[i].Count);
    Put16(out, 0);
    uint32_t characteristics = static_cast<uint32_t>(IntToInt64(s.Flags)) | AlignmentCode(IntToInt64(s.Alignment));
    if (places[i].Overflow) characteristics |= 0x1000000;
    Put32(out, characteristics);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const TAssemblerSection& s = *sections[i];
    if (s.Position == 0 && s.Data.Size() == 0) continue;
    if ((static_cast<uint32_t>(IntToInt64(s.Flags)) & 0x80) == 0)
      out.insert(out.end(), s.Data.Bytes().begin(), s.Data.Bytes().end());
    if (places[i].Overflow) {
      Put32(out, places[i].Count + 1);
      Put32(out, 0);
      Put16(out, 0);
    }
    for (const TAssemblerFixup* f : s.Relocations) {
      assembler.Place.Line = f->Line;
      assembler.Place.Column = f->Column;
      assembler.Place.FileIndex = f->FileIndex;
      uint32_t index;
      if (f->AbsoluteTarget)
        index = 2 * n + 2;  // .absolut
      else if (f->Symbol != nullptr)
        index = static_cast<uint32_t>(f->Symbol->SymbolTableIndex) + userBase;
      else if (f->TargetSection != nullptr)
        index = 2 * static_cast<uint32_t>(f->TargetSection->Number) + 2;
      else
        index = 2 * n + 2;
      const uint32_t flags = f->RelocationFlags;
      const bool got = (flags & 0x1F8) != 0;
      uint16_t type = 0;
      if (is64) {
        if (f->Relative && f->RelocationBits == 32 && !got)
          type = 4;
        else if (!f->Relative && f->RelocationBits == 32 && !got)
          type = (flags & 4) ? 3 : 2;
        else if (!f->Relative && f->RelocationBits == 64 && (flags & 0x1FC) == 0)
          type = 1;
      } else {
        if (f->Relative && f->RelocationBits == 32 && !got)
          type = 20;
        else if (!f->Relative && f->RelocationBits == 32 && !got)
          type = (flags & 4) ? 7 : 6;
      }
      if (type == 0) assembler.MakeErrorText("Unsupported relocation type for COFF");
      Put32(out, static_cast<uint32_t>(f->Position));
      Put32(out, index);
      Put16(out, type);
    }
  }
  // Symbol table; its long names follow the sections' in the string table.
  auto symbolName = [&](const std::string& name) {
    if (name.size() <= 8) {
      PutName8(out, name);
    } else {
      Put32(out, 0);
      Put32(out, static_cast<uint32_t>(4 + strings.size()));
      strings.insert(strings.end(), name.begin(), name.end());
      strings.push_back(0);
    }
  };
  auto symbol = [&](uint32_t value, int16_t section, uint8_t storage, uint8_t aux) {
    Put32(out, value);
    Put16(out, static_cast<uint16_t>(section));
    Put16(out, 0);
    out.push_back(storage);
    out.push_back(aux);
  };
  // A section's symbol keeps the first 8 bytes of its name, as in nasm's
  // objects: the header holds the whole name.
  PutName8(out, ".file");
  symbol(0, -2, 103, 1);
  const std::string fileName = program.FileNames.empty() ? std::string() : program.FileNames.front();
  for (std::size_t i = 0; i < 18; ++i) out.push_back(i < fileName.size() ? static_cast<uint8_t>(fileName[i]) : 0);
  for (uint32_t i = 0; i < n; ++i) {
    const TAssemblerSection& s = *sections[i];
    PutName8(out, s.Name);
    symbol(0, static_cast<int16_t>(i + 1), 3, 1);
    Put32(out, static_cast<uint32_t>(s.Position));
    Put16(out, places[i].Overflow ? 0xFFFF : places[i].Count);
    for (int k = 0; k < 12; ++k) out.push_back(0);
  }
  PutName8(out, ".absolut");
  symbol(0, -1, 3, 0);
  for (int32_t i = 0; i < program.UserSymbols.Count(); ++i) {
    const TUserSymbol* u = program.UserSymbols.Get(i);
    if (u == nullptr || u->SymbolTableIndex < 0) continue;
    // An import with no table to stand in (COFFDOS has none): a reference
    // the linker resolves by the function's name, as in an ELF object.
    const bool imported = u->SymbolType == kSymbolImport && u->Section == nullptr;
    const bool undefined = u->External || imported;
    const bool outside = u->Public || undefined || u->WrittenName == "@feat.00";
    symbolName(imported && u->Import != nullptr ? u->Import->Name : outside ? u->WrittenName : u->Name);
    int16_t section = 0;
    if (undefined)
      section = 0;
    else if (u->Section != nullptr)
      section = static_cast<int16_t>(u->Section->Number + 1);
    else if (u->WrittenName == "@feat.00")
      section = -1;  // absolute, as linkers expect
    symbol(static_cast<uint32_t>(u->WrittenName == "@feat.00" ? 1
                                 : undefined                  ? 0
                                                              : u->Position),
           section, (u->WrittenName == "@feat.00") ? 3 : (outside ? 2 : 3), 0);
  }
  Put32(out, static_cast<uint32_t>(4 + strings.size()));
  out.insert(out.end(), strings.begin(), strings.end());
  assembler.Place = TSourcePlace{};
  stream.Write(out.data(), out.size());
  return !assembler.Messages.HasError;
}

}  // namespace morvandelisk
