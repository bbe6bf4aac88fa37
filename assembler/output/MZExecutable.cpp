// MZEXE: a DOS executable header with its segment relocation table in front
// of the flat output. The program starts 0x100 bytes into its first
// segment, as a COM program does; SEGMENT blocks add segments of their own,
// each on a paragraph of the load module.
#include "assembler/output/OutputFormats.h"

#include <algorithm>
#include <string>
#include <vector>

namespace morvandelisk {

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

std::string Hex(int64_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  auto u = static_cast<uint64_t>(v);
  do {
    text.insert(text.begin(), digits[u & 15]);
    u >>= 4;
  } while (u != 0);
  return "0x" + text;
}

}  // namespace

bool WriteMZ(TAssembler& assembler, const TAssemblyView& view, TMemoryStream& stream) {
  const TAssemblerProgram& program = view.Program();
  const TAssemblerPassState& pass = assembler.Pass;
  std::vector<int32_t> places;
  for (const TAssemblerFixup* f = program.FirstFixup; f != nullptr; f = f->Next) {
    if (f->Section != nullptr || !f->NeedsRelocation || (f->RelocationFlags & 1) == 0) continue;
    if (pass.EndOffset >= 0 && f->Position >= pass.EndOffset) continue;
    places.push_back(f->Position);
  }
  if (places.size() > 0xFFFF) {
    assembler.MakeErrorText("Too many relocations");
    return false;
  }
  const auto& image = view.Flat().Bytes();
  const uint32_t n = static_cast<uint32_t>(places.size());
  const uint32_t header = (28 + 4 * n + 15) & ~15u;
  const uint64_t size = header + image.size();
  // Real mode reaches 1 MiB; the relocation table's segments would wrap past it.
  if (size > 0x100000) {
    assembler.MakeErrorText("The program is too large for an MZ executable");
    return false;
  }
  uint32_t extra = 0;
  if (pass.EndOffset >= 0) {
    const int64_t reserved =
        std::clamp<int64_t>((int64_t{pass.Position} - pass.EndOffset + 15) & ~int64_t{15}, 0, 0xFFFFF);
    extra = static_cast<uint32_t>(reserved / 16);
  }
  const uint32_t lastPage = static_cast<uint32_t>(size & 0x1FF);
  const uint32_t pages = static_cast<uint32_t>(size >> 9) + (lastPage != 0 ? 1 : 0);
  const uint64_t stackSegment = std::min<uint64_t>((size + 15) / 16 + extra + 1, 0xFFFF);
  // CS:IP counts from the load module's first paragraph. The program's
  // first segment begins the origin's paragraphs below it (CS 0xFFF0, IP
  // 0x100 + the entry, for the origin 0x100); an entry that IP cannot reach
  // so (past 0xFFFF) starts with CS at its segment's paragraph, whose
  // offsets its labels hold under OFS, or, outside any segment, at its own
  // paragraph. (The passes refuse an entry past 64 KiB into its segment.)
  const int64_t entry = pass.EntryPointOffset;
  uint32_t cs = static_cast<uint32_t>(0x10000 - (pass.StartOffset >> 4)) & 0xFFFF;
  // CS counts whole paragraphs below the module: a start offset off a
  // paragraph (.startoffset(0x105)) leaves its last bytes out of IP, which
  // would pass the entry by them.
  int64_t ip = (int64_t{pass.StartOffset} & ~int64_t{15}) + entry;
  if (ip > 0xFFFF) {
    // A segment begins on a paragraph of the module.
    const TAssemblerSegment* segment = pass.EntryPointSegment;
    const int64_t paragraph = (segment != nullptr ? segment->Start : entry) >> 4;
    cs = static_cast<uint32_t>(paragraph) & 0xFFFF;
    ip = entry - paragraph * 16;
    // The loader adds CS to the module's segment modulo 0x10000, and the
    // program's 16 paragraphs below the module take 0xFFF0 to 0xFFFF (CS
    // 0xFFF0 is how the header above reaches them): a paragraph there is
    // the program's start, not one 1 MiB into the module.
    if (ip < 0 || ip > 0xFFFF || paragraph < 0 || paragraph >= 0xFFF0) {
      if (const TCodeItem* item = pass.EntryPointItem) {
        assembler.Place.Line = item->Line;
        assembler.Place.Column = item->Column;
        assembler.Place.FileIndex = item->FileIndex;
        assembler.Run.CurrentSerial = item->Serial;
      }
      assembler.MakeErrorText("The MZ header's CS:IP cannot reach the entry point at " + Hex(entry) +
                              " in the load module: CS counts at most 0xFFEF paragraphs into it, and IP 0xFFFF "
                              "bytes past CS");
      return false;
    }
  }
  std::vector<uint8_t> out;
  out.reserve(size);
  Put16(out, 0x5A4D);
  Put16(out, lastPage);
  Put16(out, pages);
  Put16(out, n);
  Put16(out, header / 16);
  Put16(out, std::min<uint32_t>(extra, 0xFFFF));
  Put16(out, 0xFFFF);
  Put16(out, static_cast<uint32_t>(stackSegment));
  Put16(out, 0xFFFF);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(ip));
  Put16(out, cs);
  Put16(out, 28);
  Put16(out, 0);
  for (const int32_t position : places) {
    Put16(out, static_cast<uint32_t>(position) & 15);
    Put16(out, static_cast<uint32_t>(position) >> 4);
  }
  out.resize(header, 0);
  out.insert(out.end(), image.begin(), image.end());
  stream.Write(out.data(), out.size());
  return true;
}

}  // namespace morvandelisk
