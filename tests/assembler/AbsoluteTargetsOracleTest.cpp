// Absolute addresses and branch targets in objects, against nasm and GNU ld:
// each line is assembled by both into every object format, both objects are
// linked at 0x401000, and the linked code must be what the line means there,
// which nasm's flat binary with the same origin spells out. A line nasm
// refuses in a format we refuse too.
#include "OutputTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace morvandelisk {
namespace {

using testing::Build;
using testing::HaveTool;
using testing::RunCommand;
using testing::ScratchDir;
using testing::WriteBytes;
using testing::WriteText;

bool HaveBinutils() { return HaveTool("nasm") && HaveTool("ld") && HaveTool("objcopy"); }

// Bytes as hex text, up to a length: short failure messages.
std::string Hex(const std::vector<uint8_t>& bytes, std::size_t length = 64) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < bytes.size() && i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02X ", bytes[i]);
    text += digits;
  }
  return text;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TFormat {
  const char* Ours;  // .target
  const char* Nasm;  // -f
  const char* Link;  // ld's emulation and options
  const char* TextFlags;
  const char* DataFlags;
};

const TFormat kFormats64[] = {
    {"elf64", "elf64", "-m elf_x86_64", "6", "3"},
    {"elfx32", "elfx32", "-m elf32_x86_64", "6", "3"},
    {"coff64", "win64", "-m i386pep --image-base=0x400000", "0x60000020", "0xC0000040"},
};
const TFormat kFormats32[] = {
    {"elf32", "elf32", "-m elf_i386", "6", "3"},
    {"coff32", "win32", "-m i386pe --image-base=0x400000", "0x60000020", "0xC0000040"},
};

// Where nasm 2.16 itself goes wrong, so that its own object is no oracle:
// in ELF64 and ELFX32 it writes a branch to a number with no relocation (the
// linked call lands 0x401000 bytes off), and in COFF a short one without
// its displacement byte; it assembles both without a word.
enum : uint8_t { kNasmDropsRelocation = 1, kNasmBreaksCoff = 2 };

struct TLine {
  int Bits;
  const char* Text;
  uint8_t Faults = 0;
};

const TLine kLines[] = {
    // Memory operands under .default(rel): a number is absolute, FS and GS
    // keep their own base, a written REL asks for RIP only of a place.
    {64, "mov rax, [fs:0x28]"},
    {64, "mov eax, [0x28]"},
    {64, "mov rax, [gs:8]"},
    {64, "mov ecx, [rel 0x1000]"},
    {64, "mov ecx, [abs 0x1000]"},
    {64, "mov ecx, [es:0x1000]"},
    {64, "mov ecx, [rel fs:0x28]"},
    {64, "mov ecx, [K]"},
    {64, "mov ecx, [lab2 - start]"},
    {64, "a32 mov ecx, [0x28]"},
    {64, "mov ecx, [0x80000000]"},
    {64, "mov ecx, [rbx*4 + 0x10]"},
    {64, "vgatherdps xmm0, [xmm1*4 + 0x10], xmm2"},
    {64, "lea rax, [0x1000]"},
    {64, "mov ecx, [bx]"},
    {64, "mov rcx, [fs:other]"},
    {64, "mov rcx, [rel fs:other]"},
    {64, "mov ecx, [other]"},
    {64, "mov ecx, [es:other]"},
    {64, "mov ecx, [lab2]"},
    {64, "mov ecx, [gs:lab2]"},
    // Branches to a number: relocated against the absolute section.
    {64, "call 0x1000", kNasmDropsRelocation},
    {64, "jmp 0x2000", kNasmDropsRelocation},
    {64, "jz 0x30", kNasmDropsRelocation},
    {64, "call K", kNasmDropsRelocation},
    {64, "call lab2 - start", kNasmDropsRelocation},
    // A difference of labels is a number too: no short form whose byte
    // the linker could not fill.
    {64, "jz lab2 - start", kNasmDropsRelocation},
    {64, "jmp lab2 - start + 0x401000", kNasmDropsRelocation},
    {64, "jmp short 0x401030", kNasmDropsRelocation | kNasmBreaksCoff},
    {64, "loop 0x401020", kNasmDropsRelocation | kNasmBreaksCoff},
    {64, "jecxz 0x401020", kNasmDropsRelocation | kNasmBreaksCoff},
    {64, "jrcxz 0x401020", kNasmDropsRelocation | kNasmBreaksCoff},
    {64, "jmp far 0x1000"},
    {64, "call lab2"},
    {32, "call 0x1000"},
    {32, "jnz 0x30"},
    {32, "jmp short 0x401030", kNasmBreaksCoff},
    {32, "loop 0x401020", kNasmBreaksCoff},
    {32, "jecxz 0x401020", kNasmBreaksCoff},
    {32, "jmp word 0x401100"},
    {32, "call K"},
    {32, "jmp lab2 - start"},
    {32, "call 0x10:0x1234"},
    {32, "jmp far 0x1000"},
    {32, "mov eax, [0x28]"},
    {32, "mov ecx, [fs:0x28]"},
    {32, "mov ecx, [other]"},
    {32, "call lab2"},
    // A 64-bit field under a 32-bit relocation: zero-extended, as the
    // flat binary holds the address.
    {32, "dq other - 8"},
    {32, "dq other + 0x7FFFFFF8"},
    {32, "mov eax, other - 8\ndq lab2 + 4"},
};

constexpr const char* kAddress = "0x401000";
constexpr const char* kDataAddress = "0x403000";

std::string NasmSource(const TLine& line, bool flat) {
  std::string s = "bits " + std::to_string(line.Bits) + "\n";
  if (line.Bits == 64) s += "default rel\n";
  s += "K equ 0x40\n";
  if (flat) s += std::string("org ") + kAddress + "\n";
  s += "section .text\nglobal start\nstart: " + std::string(line.Text) + "\nlab2:\n";
  s += flat ? std::string("section .data start=") + kDataAddress + "\n" : "section .data\n";
  return s + "other: dd 0\n";
}

std::string OurSource(const TLine& line, const TFormat* format) {
  std::string s = std::string(".target(") + (format != nullptr ? format->Ours : "bin") + ")\n.bits(" +
                  std::to_string(line.Bits) + ")\n";
  if (line.Bits == 64) s += ".default(rel)\n";
  s += "K equ 0x40\n";
  if (format == nullptr) {
    // The flat binary keeps both parts in one: the data part stands where
    // nasm's flat output puts it.
    s += std::string(".org(") + kAddress + ")\nstart: " + line.Text + "\nlab2:\ntimes " + kDataAddress +
         " - $ db 0\nother: dd 0\n";
    return s;
  }
  s += std::string(".section(\".text\", ") + format->TextFlags + ", 16){\nstart: " + line.Text + "\nlab2:\n}\n";
  s += std::string(".section(\".data\", ") + format->DataFlags + ", 4){\nother: dd 0\n}\n";
  return s + ".public(start = \"start\")\n";
}

// The linked code section, or empty when ld refuses.
std::vector<uint8_t> LinkedText(const std::string& object, const TFormat& format,
                                std::string& why) {
  const std::string linked = object + ".linked";
  if (!RunCommand(std::string("ld ") + format.Link + " -Ttext=" + kAddress + " -Tdata=" + kDataAddress +
                      " -e start -o " + linked + " " + object,
                  &why))
    return {};
  RunCommand("objcopy -O binary --only-section=.text " + linked + " " + linked + ".text", &why);
  return ReadFile(linked + ".text");
}

// One verdict per line and format: refused by both, or linked by ld into
// the same bytes as nasm's flat binary (the line's meaning); nasm's own
// object must link to them too wherever it is not known to go wrong. The
// warning that an absolute address is not RIP-relative comes with nasm's.
TEST(AbsoluteTargets, LinkedObjectsMeanWhatNasmsFlatBinaryMeans) {
  if (!HaveBinutils()) GTEST_SKIP() << "binutils or nasm missing";
  const std::string dir = ScratchDir("absolute-targets");
  for (const TLine& line : kLines) {
    SCOPED_TRACE(std::string(line.Text) + " in " + std::to_string(line.Bits) + "-bit code");
    // The meaning: nasm's flat binary at the link address.
    WriteText(dir + "/flat.asm", NasmSource(line, true));
    std::string flatLog;
    const bool flatOk = RunCommand("nasm -f bin -o " + dir + "/flat.bin " + dir + "/flat.asm", &flatLog);
    const std::vector<uint8_t> flat = flatOk ? ReadFile(dir + "/flat.bin") : std::vector<uint8_t>{};
    {
      const testing::TAssembled ours = Build(OurSource(line, nullptr));
      EXPECT_EQ(flatOk, ours.Ok) << "flat binary: " << ours.Error << flatLog;
      if (flatOk && ours.Ok) {
        EXPECT_EQ(Hex(flat, flat.size()), Hex(ours.Bytes, ours.Bytes.size())) << "flat binary";
        EXPECT_EQ(flatLog.find("absolute address can not be RIP-relative") != std::string::npos,
                  ours.Warnings.find("absolute address cannot be RIP-relative") != std::string::npos)
            << "flat binary: " << ours.Warnings << flatLog;
      }
    }
    const auto& formats = line.Bits == 64 ? std::vector<TFormat>(std::begin(kFormats64), std::end(kFormats64))
                                          : std::vector<TFormat>(std::begin(kFormats32), std::end(kFormats32));
    for (const TFormat& format : formats) {
      SCOPED_TRACE(format.Ours);
      WriteText(dir + "/n.asm", NasmSource(line, false));
      std::string nasmLog;
      const std::string nasmObject = dir + "/nasm.o";
      bool nasmOk = RunCommand(std::string("nasm -f ") + format.Nasm + " -o " + nasmObject + " " + dir + "/n.asm",
                               &nasmLog);
      const bool coff64 = std::string(format.Ours) == "coff64";
      // Where nasm writes a broken object silently, the line is refused.
      if (nasmOk && std::string(format.Nasm).rfind("win", 0) == 0 && (line.Faults & kNasmBreaksCoff) != 0)
        nasmOk = false;
      const testing::TAssembled ours = Build(OurSource(line, &format));
      bool oursOk = ours.Ok;
      if (nasmOk && oursOk) {
        EXPECT_EQ(nasmLog.find("absolute address can not be RIP-relative") != std::string::npos,
                  ours.Warnings.find("absolute address cannot be RIP-relative") != std::string::npos)
            << ours.Warnings << nasmLog;
      }
      // A refusal by ld counts as one: an addend its field cannot hold.
      std::string whyOurs, whyNasm;
      std::vector<uint8_t> oursLinked, nasmLinked;
      const std::string ourObject = dir + "/ours.o";
      if (oursOk) {
        WriteBytes(ourObject, ours.Bytes);
        oursLinked = LinkedText(ourObject, format, whyOurs);
        oursOk = !oursLinked.empty();
      }
      if (nasmOk) {
        nasmLinked = LinkedText(nasmObject, format, whyNasm);
        nasmOk = !nasmLinked.empty();
      }
      ASSERT_EQ(nasmOk, oursOk) << ours.Error << whyOurs << "\n" << nasmLog << whyNasm;
      if (!nasmOk) continue;
      ASSERT_TRUE(flatOk) << flatLog;
      // The code is as long as our object's code section (a linked PE
      // section is padded past it, the flat output runs on to the data).
      std::string log;
      RunCommand("objcopy -O binary --only-section=.text " + ourObject + " " + ourObject + ".text", &log);
      const std::size_t code = ReadFile(ourObject + ".text").size();
      ASSERT_GE(flat.size(), code);
      auto prefix = [&](const std::vector<uint8_t>& v) {
        return Hex(std::vector<uint8_t>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), code))));
      };
      const std::string meaning = prefix(flat);
      if ((line.Faults & kNasmDropsRelocation) == 0) {
        EXPECT_EQ(meaning, prefix(oursLinked)) << "ours linked";
        EXPECT_EQ(meaning, prefix(nasmLinked)) << "nasm's linked";
      } else if (coff64) {
        // GNU ld's PE linker leaves a relative field against .absolut as it
        // stands, for nasm's record as for ours: the records are the same.
        EXPECT_EQ(prefix(nasmLinked), prefix(oursLinked));
      } else {
        EXPECT_EQ(meaning, prefix(oursLinked)) << "ours linked";
        EXPECT_NE(meaning, prefix(nasmLinked)) << "nasm's object links right now: the table's note is stale";
      }
    }
  }
}

}  // namespace
}  // namespace morvandelisk
