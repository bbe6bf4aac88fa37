// COFF objects against objdump, nasm and ld; the command-line mode.
#include "BackendTestSupport.h"
#include "ImportExportTestSupport.h"

#include "assembler/AssemblerUtils.h"
#include "assembler/DLLLoader.h"
#include "assembler/output/CommandLine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace morvandelisk {
namespace {

using testing::Hex;
using testing::RunCommand;

std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

// Two sections, a public function, an external call, a label's address, a
// length and an image-relative address.
const char* kSample = R"(.external(ext)
.section(".text", 0x60000020, 16){
fn: push ebp
  mov ebp, esp
  call ext
  mov eax, [value]
  mov eax, [start]
  jmp fn
  pop ebp
  ret
}
.section(".data", 0xC0000040, 4){
value: dd fn
start: dd 7
len: dd end - start
nb: dd __nobase__(fn)
end:
}
.public(fn = "_fn")
)";

const char* kNasmSample = R"(extern ext
global _fn
section .text
_fn: push ebp
  mov ebp, esp
  call ext
  mov eax, [value]
  mov eax, [start]
  jmp _fn
  pop ebp
  ret
section .data
value: dd _fn
start: dd 7
len: dd end - start
nb: dd 0
end:
)";

std::vector<uint8_t> Object(const std::string& source, uint8_t target) {
  auto a = std::make_unique<TAssembler>();
  a->Options.Target = target;
  a->Pass.Bits = target == kTargetCOFF64 ? 64 : 32;
  a->Parse(target == kTargetCOFF64 ? ".bits(64)\n" + source : source);
  TMemoryStream out;
  EXPECT_TRUE(a->SaveToStream(out)) << a->Messages.FirstError;
  return out.Bytes();
}

std::string SectionBytes(const std::string& object, const std::string& section) {
  std::string out;
  RunCommand("objcopy -O binary --only-section=" + section + " " + object + " " + object + ".sec", &out);
  return Hex(ReadFile(object + ".sec"));
}

TEST(COFF, SampleAgainstObjdumpNasmAndLd) {
  if (!testing::HaveTool("objdump") || !testing::HaveTool("nasm") || !testing::HaveTool("ld"))
    GTEST_SKIP() << "binutils or nasm missing";
  const std::string dir = testing::ScratchDir() + "/coff";
  std::filesystem::create_directories(dir);
  const std::vector<uint8_t> bytes = Object(kSample, kTargetCOFF32);
  std::ofstream(dir + "/ours.obj", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::string dump;
  ASSERT_TRUE(RunCommand("objdump -h -t -r " + dir + "/ours.obj", &dump)) << dump;
  for (const char* expected : {".text", ".data", "DISP32            ext", "dir32             .data",
                               "dir32             _fn", "rva32             _fn", "(scl   2) (nx 0) 0x00000000 _fn",
                               "(sec -1)(fl 0x00)(ty    0)(scl   3) (nx 0) 0x00000001 @feat.00"})
    EXPECT_NE(std::string::npos, dump.find(expected)) << expected << "\n" << dump;
  // The length between two labels of one section is not relocated.
  EXPECT_EQ(std::string::npos, dump.find("00000008 dir32")) << dump;
  WriteFile(dir + "/n.asm", kNasmSample);
  ASSERT_TRUE(RunCommand("nasm -f win32 -o " + dir + "/nasm.obj " + dir + "/n.asm"));
  EXPECT_EQ(SectionBytes(dir + "/nasm.obj", ".text"), SectionBytes(dir + "/ours.obj", ".text"));
  EXPECT_EQ(SectionBytes(dir + "/nasm.obj", ".data"), SectionBytes(dir + "/ours.obj", ".data"));
  // Two of our objects and a nasm object that defines the external link:
  // @feat.00 does not collide.
  const std::vector<uint8_t> second =
      Object(".section(\".text\", 0x60000020){\ng: ret\n}\n.public(g = \"_g\")\n", kTargetCOFF32);
  std::ofstream(dir + "/second.obj", std::ios::binary)
      .write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size()));
  WriteFile(dir + "/ext.asm", "global ext\nsection .text\next: ret\n");
  ASSERT_TRUE(RunCommand("nasm -f win32 -o " + dir + "/ext.obj " + dir + "/ext.asm"));
  std::string linked;
  EXPECT_TRUE(RunCommand(
      "ld -m i386pe -e _fn -o " + dir + "/out.exe " + dir + "/ours.obj " + dir + "/second.obj " + dir + "/ext.obj",
      &linked))
      << linked;
}

TEST(COFF, Coff64AgainstNasm) {
  if (!testing::HaveTool("nasm") || !testing::HaveTool("objcopy")) GTEST_SKIP();
  const std::string dir = testing::ScratchDir() + "/coff64";
  std::filesystem::create_directories(dir);
  const std::string body = "fn: mov dword [rel x], 5\ncall ext\nlea rax, [rel fn]\nret\n";
  const std::vector<uint8_t> bytes = Object(".external(ext)\n.section(\".text\", 0x60000020, 16){\n" + body +
                                                "}\n.section(\".data\", 0xC0000040){\nx: dq fn\n}\n",
                                            kTargetCOFF64);
  std::ofstream(dir + "/ours.obj", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  WriteFile(dir + "/n.asm", "bits 64\ndefault rel\nextern ext\nsection .text\n" + body + "section .data\nx: dq fn\n");
  ASSERT_TRUE(RunCommand("nasm -f win64 -o " + dir + "/nasm.obj " + dir + "/n.asm"));
  std::string ours, theirs;
  // nasm also lists its local labels as symbols: compare code and relocations.
  const std::string filter = " | sed -n '/^ *[0-9a-f]*:/p;/IMAGE_REL/p' | sed 's/<[^>]*>//'";
  RunCommand("objdump -d -r " + dir + "/ours.obj" + filter, &ours);
  RunCommand("objdump -d -r " + dir + "/nasm.obj" + filter, &theirs);
  EXPECT_FALSE(ours.empty());
  EXPECT_EQ(theirs, ours);
}

// The assembler help page's list for people coming from NASM, line by line
// against nasm: each line is refused here or gives other bytes, and the
// form the page recommends gives nasm's bytes.
TEST(COFF, TheDifferencesFromNasmTheHelpPageLists) {
  if (!testing::HaveTool("nasm") || !testing::HaveTool("objcopy")) GTEST_SKIP();
  const std::string dir = testing::ScratchDir() + "/nasm-differences";
  std::filesystem::create_directories(dir);
  struct Case {
    const char *line, *ours, *nasm;  // ours: the .text bytes, or the error
  } cases[] = {
      {"and rax, 0xFFFFFFFFFFFFFFF0", "Signed dword value is ouf of bounds", "4883E0F0"},
      {"and rax, -16", "4883E0F0", "4883E0F0"},
      {"mov eax, [ext]", "A10000000000000000", "8B042500000000"},
      {"mov eax, [rel ext]", "8B0500000000", "8B0500000000"},
      {"dd $, $, $", "000000000400000008000000", "000000000000000000000000"},
      {"mov eax, -7 / 2", "B8FDFFFFFF", "B8FCFFFFFF"},
      {"mov eax, 'ab'", "B862610000", "B861620000"},
      {"mov: nop", "A mnemonic cannot be a label: mov", "90"},
      {"rett", "Unknown instruction or directive: rett", ""},
      {"x: nop\ny: add ebx, y - x", "9081C301000000", "9083C301"},
      {"jmp $", "E9FBFFFFFF", "EBFE"},
      {"jmp short $", "EBFE", "EBFE"},
      {"times 3 dd $", "000000000400000008000000", "000000000000000000000000"},
      {"pop cs", "POP CS exists only on the 8086", "0F"},
      {"o64 retf", "48CB", "48CB"},
      {"rest 1\ndb 0xAA", "000000000000000000000000AA", "00000000000000000000AA"},
      {"resb 10\ndb 0xAA", "00000000000000000000AA", "00000000000000000000AA"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string name = dir + "/" + std::to_string(n++);
    auto a = std::make_unique<TAssembler>();
    a->Options.Target = kTargetCOFF64;
    a->Pass.Bits = 64;
    a->Parse(std::string(".bits(64)\n.external(ext)\n.section(\".text\", 0x60000020){\n") + c.line + "\n}\n");
    TMemoryStream out;
    if (a->SaveToStream(out)) {
      std::ofstream(name + ".obj", std::ios::binary)
          .write(reinterpret_cast<const char*>(out.Bytes().data()), static_cast<std::streamsize>(out.Bytes().size()));
      EXPECT_EQ(SectionBytes(name + ".obj", ".text"), c.ours);
    } else {
      EXPECT_NE(a->Messages.FirstError.find(c.ours), std::string::npos) << a->Messages.FirstError;
    }
    WriteFile(name + ".asm", std::string("bits 64\nextern ext\nsection .text\n") + c.line + "\n");
    ASSERT_TRUE(RunCommand("nasm -w-all -f win64 -o " + name + ".nasm.obj " + name + ".asm"));
    EXPECT_EQ(SectionBytes(name + ".nasm.obj", ".text"), c.nasm);
  }
}

// The import tables of an object, linked by ld: every image-relative
// address lands on the right table, and each call reaches the slot of its
// function.
// A section name past 8 bytes stands in the string table, as nasm writes
// it: ld sorts ".text$zz_a" before ".text$zz_b" by their whole names in
// both objects, so the linked code is nasm's.
TEST(COFF, LongSectionNamesAgainstNasmAndLd) {
  if (!testing::HaveTool("nasm") || !testing::HaveTool("ld") || !testing::HaveTool("objdump") ||
      !testing::HaveTool("objcopy"))
    GTEST_SKIP();
  const std::string dir = testing::ScratchDir() + "/coff-long-names";
  std::filesystem::create_directories(dir);
  const struct {
    const char* Name;
    const char* Ours;
    const char* Nasm;
  } cases[] = {
      {"sorted",
       ".section(\".text$zz_b\", 0x60000020, 16){\nb: db 0xBB\n}\n.section(\".text$zz_a\", 0x60000020, 16){\nstart: db "
       "0xAA\n}\n.section(\".text\", 0x60000020, 16){\ndb 0xCC\n}\n.public(start = \"_start\")\n",
       "section .text$zz_b code align=16\nb: db 0xBB\nsection .text$zz_a code align=16\nglobal _start\n_start: db "
       "0xAA\nsection .text code align=16\ndb 0xCC\n"},
      {"eight-and-nine",
       ".section(\".text$zz\", 0x60000020, 16){\nstart: db 1\n}\n.section(\".text$zza\", 0x60000020, 16){\ndb 2\n}\n"
       ".section(\".averyveryverylongname\", 0xC0000040, 4){\ndd start\n}\n.public(start = \"_start\")\n",
       "section .text$zz code align=16\nglobal _start\n_start: db 1\nsection .text$zza code align=16\ndb 2\n"
       "section .averyveryverylongname data align=4\ndd _start\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string base = dir + "/" + c.Name;
    const std::vector<uint8_t> bytes = Object(c.Ours, kTargetCOFF32);
    std::ofstream(base + ".ours.obj", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    WriteFile(base + ".asm", c.Nasm);
    ASSERT_TRUE(RunCommand("nasm -f win32 -o " + base + ".nasm.obj " + base + ".asm"));
    // The section table as objdump reads it: the same names in the same order.
    auto names = [](const std::string& object) {
      std::string dump, list;
      RunCommand("objdump -h " + object, &dump);
      std::istringstream lines(dump);
      for (std::string line; std::getline(lines, line);) {
        std::istringstream row(line);
        std::string index, name;
        if (row >> index >> name && !index.empty() && std::isdigit(static_cast<unsigned char>(index[0])))
          list += name + " ";
      }
      return list;
    };
    EXPECT_EQ(names(base + ".nasm.obj"), names(base + ".ours.obj"));
    EXPECT_NE(std::string::npos, names(base + ".ours.obj").find("$zz")) << names(base + ".ours.obj");
    std::string out;
    for (const char* who : {"ours", "nasm"}) {
      const std::string object = base + "." + who + ".obj", exe = base + "." + who + ".exe";
      ASSERT_TRUE(RunCommand("ld -m i386pe -e _start -o " + exe + " " + object, &out)) << out;
      RunCommand("objcopy -O binary --only-section=.text " + exe + " " + exe + ".text");
    }
    EXPECT_EQ(Hex(ReadFile(base + ".nasm.exe.text")), Hex(ReadFile(base + ".ours.exe.text")));
    EXPECT_FALSE(ReadFile(base + ".ours.exe.text").empty());
  }
}

// COFFDOS is DJGPP's COFF as nasm's -f coff writes it: COFF32's machine,
// characteristics and relocation types, no "@feat.00", and relocated
// relative places counting from the start of their section. With no import
// tables, a library import is an external of the function's name. (A public
// label is relocated by its symbol here, by its section in nasm's objects,
// in COFF32 as well: the linked result is the same.)
TEST(COFF, CoffdosAgainstNasm) {
  if (!testing::HaveTool("nasm") || !testing::HaveTool("objdump") || !testing::HaveTool("objcopy")) GTEST_SKIP();
  const std::string dir = testing::ScratchDir() + "/coffdos";
  std::filesystem::create_directories(dir);
  const std::string ours = R"(.external(ext)
.library("x.dll"){
imp = "imp_fn"
}
.section(".text", 0x60000020, 16){
start: nop
  call imp
  call ext
  call other
  jmp ext
  mov eax, [value]
  call 0x1000
  jz ext
  dd ext, value
}
.section(".data", 0xC0000040, 4){
value: dd start, 7
}
.section(".text2", 0x60000020, 16){
  nop
other: ret
  call start
}
)";
  const std::string nasm = R"(extern ext
extern imp_fn
section .text code align=16
start: nop
  call imp_fn
  call ext
  call other
  jmp ext
  mov eax, [value]
  call 0x1000
  jz near ext
  dd ext, value
section .data data align=4
value: dd start, 7
section .text2 code align=16
  nop
other: ret
  call start
)";
  const std::vector<uint8_t> bytes = Object(ours, kTargetCOFFDOS);
  ASSERT_GE(bytes.size(), 20u);
  EXPECT_EQ(0x14C, bytes[0] | bytes[1] << 8);
  EXPECT_EQ(0x0104, bytes[18] | bytes[19] << 8);
  std::ofstream(dir + "/ours.o", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  WriteFile(dir + "/n.asm", nasm);
  ASSERT_TRUE(RunCommand("nasm -f coff -o " + dir + "/nasm.o " + dir + "/n.asm"));
  for (const char* section : {".text", ".data", ".text2"})
    EXPECT_EQ(SectionBytes(dir + "/nasm.o", section), SectionBytes(dir + "/ours.o", section)) << section;
  // The relocations: place, type and target alike.
  auto relocations = [](const std::string& object) {
    std::string dump, list;
    RunCommand("objdump -r " + object, &dump);
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);)
      if (line.size() > 8 && std::isxdigit(static_cast<unsigned char>(line[0]))) list += line + "\n";
    return list;
  };
  EXPECT_EQ(relocations(dir + "/nasm.o"), relocations(dir + "/ours.o"));
  EXPECT_NE(std::string::npos, relocations(dir + "/ours.o").find("DISP32")) << relocations(dir + "/ours.o");
  std::string symbols;
  ASSERT_TRUE(RunCommand("objdump -t " + dir + "/ours.o", &symbols)) << symbols;
  EXPECT_EQ(std::string::npos, symbols.find("@feat.00")) << symbols;
}

// DJGPP's COFF has no long section names: nasm's -f coff cuts them to 8
// bytes with a warning, and so does COFFDOS; two names cut to one would be
// one section to the linker, and are refused.
TEST(COFF, CoffdosSectionNamesAreCutAsNasmCutsThem) {
  PinCurrentUnixTime(0x5F000000u);
  auto build = [](const std::string& source) { return testing::Assemble(".target(coffdos)\n" + source); };
  const testing::TAssembled cut =
      build(".section(\".averylongname\", 0x60000020, 4){\nnop\n}\n.section(\".text\", 0x60000020, 4){\nret\n}\n");
  ASSERT_TRUE(cut.Ok) << cut.Error;
  EXPECT_NE(std::string::npos,
            cut.Warnings.find("(2,1): Section name \".averylongname\" is cut to \".averylo\": a COFFDOS object's "
                              "section names have 8 bytes"))
      << cut.Warnings;
  ASSERT_GE(cut.Bytes.size(), 28u);
  EXPECT_EQ(".averylo", std::string(cut.Bytes.begin() + 20, cut.Bytes.begin() + 28));
  const testing::TAssembled joined =
      build(".section(\".text$zz_b\", 0x60000020){\nnop\n}\n.section(\".text$zz_a\", 0x60000020){\nret\n}\n");
  EXPECT_FALSE(joined.Ok);
  EXPECT_NE(std::string::npos, joined.Error.find("(5,1): Sections \".text$zz_b\" and \".text$zz_a\" are both "
                                                 "\".text$zz\" in a COFFDOS object"))
      << joined.Error;
  // Also with a name of 8 bytes; one section in two blocks is one.
  EXPECT_NE(std::string::npos,
            build(".section(\".text$zz\", 0x60000020){\nnop\n}\n.section(\".text$zz_a\", 0x60000020){\nret\n}\n")
                .Error.find("(5,1): Sections \".text$zz\" and \".text$zz_a\" are both"));
  const testing::TAssembled twice =
      build(".section(\".averylongname\", 0x60000020){\nnop\n}\n.section(\".averylongname\", 0x60000020){\nret\n}\n");
  EXPECT_TRUE(twice.Ok) << twice.Error;
  UnpinCurrentUnixTime();
  if (!testing::HaveTool("nasm") || !testing::HaveTool("objdump")) GTEST_SKIP();
  const std::string dir = testing::ScratchDir() + "/coffdos-names";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/ours.o", std::ios::binary)
      .write(reinterpret_cast<const char*>(cut.Bytes.data()), static_cast<std::streamsize>(cut.Bytes.size()));
  WriteFile(dir + "/n.asm", "section .averylongname code align=4\nnop\nsection .text code align=4\nret\n");
  std::string out;
  ASSERT_TRUE(RunCommand("nasm -f coff -o " + dir + "/nasm.o " + dir + "/n.asm 2>&1", &out));
  EXPECT_NE(std::string::npos, out.find("truncating")) << out;
  std::string ours, theirs;
  RunCommand("objdump -h " + dir + "/ours.o | grep -E '^ +[0-9]' | cut -c1-21", &ours);
  RunCommand("objdump -h " + dir + "/nasm.o | grep -E '^ +[0-9]' | cut -c1-21", &theirs);
  EXPECT_EQ(theirs, ours);
  EXPECT_NE(std::string::npos, ours.find(".averylo")) << ours;
}

// A 64-bit field under a 32-bit relocation (COFF32, COFFDOS, ELF32): the
// linker adds to its low half, so the high half holds zeros, with nasm's
// warning; the objects are nasm's, and GNU ld links both to the same
// zero-extended addresses (a sign-extended addend once linked `dq ext - 8`
// to 0xFFFFFFFF00400FF8).
TEST(COFF, WideFieldsUnderNarrowRelocationsAgainstNasmAndLd) {
  if (!testing::HaveTool("nasm") || !testing::HaveTool("ld") || !testing::HaveTool("objdump") ||
      !testing::HaveTool("objcopy"))
    GTEST_SKIP();
  const std::string dir = testing::ScratchDir() + "/coff-wide";
  std::filesystem::create_directories(dir);
  const char* const body =
      "  mov rax, ext - 8\n  mov rax, D0 - 8\n  mov rax, D0 + 0xFFFFFFF0\n}\n"
      "%DATA%\nD0: dd 0\n  dq ext - 8\n  dq D0 - 8\n  dq ext + 0x100000007\n  dq D0 - 0x500000\n}\n";
  const struct {
    const char* Ours;
    const char* Nasm;
    const char* Emulation;
    const char* TextHead;
    const char* DataHead;
  } formats[] = {
      {"coff32", "win32", "i386pe", ".section(\".text\", 0x60000020, 16){", ".section(\".data\", 0xC0000040, 4){"},
      {"coffdos", "coff", "i386pe", ".section(\".text\", 0x60000020, 16){", ".section(\".data\", 0xC0000040, 4){"},
      {"elf32", "elf32", "elf_i386", ".section(\".text\", 6, 16){", ".section(\".data\", 3, 4){"},
  };
  std::string nasmBody = body;
  nasmBody.replace(nasmBody.find("}\n%DATA%"), 8, "bits 32\nsection .data data align=4");
  nasmBody.erase(nasmBody.rfind("}\n"));
  WriteFile(dir + "/n.asm", "extern ext\nbits 64\nsection .text code align=16\n" + nasmBody);
  WriteFile(dir + "/ext.asm", "global ext\nsection .text\next: ret\n");
  for (const auto& f : formats) {
    SCOPED_TRACE(f.Ours);
    std::string ours = std::string(".target(") + f.Ours + ")\n.external(ext)\n.bits(64)\n" + f.TextHead + "\n" + body;
    ours.replace(ours.find("%DATA%"), 6, std::string(".bits(32)\n") + f.DataHead);
    const testing::TAssembled r = testing::Assemble(ours);
    ASSERT_TRUE(r.Ok) << r.Error;
    const std::string base = dir + "/" + f.Ours;
    std::ofstream(base + ".ours.o", std::ios::binary)
        .write(reinterpret_cast<const char*>(r.Bytes.data()), static_cast<std::streamsize>(r.Bytes.size()));
    std::string log;
    ASSERT_TRUE(RunCommand(std::string("nasm -f ") + f.Nasm + " -o " + base + ".nasm.o " + dir + "/n.asm", &log));
    // One warning for each wide field, in nasm's words.
    auto count = [](const std::string& text) {
      std::size_t n = 0;
      for (std::size_t at = text.find("64-bit unsigned relocation zero-extended from 32 bits"); at != std::string::npos;
           at = text.find("64-bit unsigned relocation zero-extended", at + 1))
        ++n;
      return n;
    };
    EXPECT_EQ(7u, count(log)) << log;
    EXPECT_EQ(7u, count(r.Warnings)) << r.Warnings;
    for (const char* section : {".text", ".data"})
      EXPECT_EQ(SectionBytes(base + ".nasm.o", section), SectionBytes(base + ".ours.o", section)) << section;
    std::string oursRelocations, nasmRelocations;
    RunCommand("objdump -r " + base + ".ours.o | grep -E '^[0-9a-f]{8} '", &oursRelocations);
    RunCommand("objdump -r " + base + ".nasm.o | grep -E '^[0-9a-f]{8} '", &nasmRelocations);
    EXPECT_EQ(nasmRelocations, oursRelocations);
    ASSERT_TRUE(RunCommand(std::string("nasm -f ") + f.Nasm + " -o " + base + ".ext.o " + dir + "/ext.asm"));
    std::string linked[2];
    for (int i = 0; i < 2; ++i) {
      const std::string object = base + (i == 0 ? ".ours.o" : ".nasm.o"), out = object + ".linked";
      ASSERT_TRUE(RunCommand(std::string("ld -m ") + f.Emulation + " -Ttext=0x401000 -Tdata=0x403000 -e 0x401000 -o " +
                                 out + " " + object + " " + base + ".ext.o",
                             &log))
          << log;
      RunCommand("objcopy -O binary --only-section=.data " + out + " " + out + ".data");
      RunCommand("objcopy -O binary --only-section=.text " + out + " " + out + ".text");
      linked[i] = Hex(ReadFile(out + ".text")).substr(0, 60) + " " + Hex(ReadFile(out + ".data"));
    }
    EXPECT_EQ(linked[1], linked[0]);
    // D0 - 8 and D0 - 0x500000 at 0x403000: the high halves are zero.
    const std::vector<uint8_t> data = ReadFile(base + ".ours.o.linked.data");
    ASSERT_EQ(36u, data.size());
    auto qword = [&](std::size_t at) {
      uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = v << 8 | data[at + static_cast<std::size_t>(i)];
      return v;
    };
    EXPECT_EQ(0x402FF8u, qword(12));
    EXPECT_EQ(0xFFF03000u, qword(28));
  }
}

// A DJGPP object counts a section's relocations in 16 bits and has no
// record for more: 65,535 are written (objdump reads them all), one more
// is refused at its line naming the section, where COFF32 writes the
// overflow record. (nasm's -f coff refuses from 65,535 on.)
TEST(COFF, CoffdosRelocationCountHasSixteenBits) {
  auto source = [](const char* target, int count) {
    return std::string(".target(") + target + ")\n.external(ext)\n.section(\".text\", 0x60000020){\nnop\n}\n" +
           ".section(\".data\", 0xC0000040, 4){\ntimes " + std::to_string(count) + " dd ext\ndd 0\n}\n";
  };
  const testing::TAssembled most = testing::Assemble(source("coffdos", 65535));
  ASSERT_TRUE(most.Ok) << most.Error;
  const testing::TAssembled past = testing::Assemble(source("coffdos", 65536));
  EXPECT_FALSE(past.Ok);
  EXPECT_NE(std::string::npos,
            past.Error.find("(7,16): Too many relocations in section \".data\": 65536, where a COFFDOS object holds at "
                            "most 65535"))
      << past.Error;
  const testing::TAssembled overflow = testing::Assemble(source("coff32", 65536));
  ASSERT_TRUE(overflow.Ok) << overflow.Error;
  if (!testing::HaveTool("objdump")) return;
  const std::string dir = testing::ScratchDir() + "/coffdos-count";
  std::filesystem::create_directories(dir);
  for (const auto* r : {&most, &overflow}) {
    const std::string object = dir + (r == &most ? "/most.o" : "/overflow.o");
    std::ofstream(object, std::ios::binary)
        .write(reinterpret_cast<const char*>(r->Bytes.data()), static_cast<std::streamsize>(r->Bytes.size()));
    std::string count;
    ASSERT_TRUE(RunCommand("objdump -r -j .data " + object + " 2>/dev/null | grep -c ' ext$'", &count)) << count;
    EXPECT_EQ(r == &most ? "65535\n" : "65536\n", count);
  }
}

TEST(COFF, ImportTablesLinkedByLd) {
  if (!testing::HaveTool("ld") || !testing::HaveTool("objdump") || !testing::HaveTool("objcopy")) GTEST_SKIP();
  const std::string dir = testing::ScratchDir() + "/coffimports";
  std::filesystem::create_directories(dir);
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    const std::string call = wide ? "call [rel " : "call [";
    const std::string source =
        ".library(\"KERNEL32.dll\"){\nExitProcess = \"ExitProcess\"\nGetTickCount = "
        "\"GetTickCount\"\n}\n.library(\"USER32.dll\"){\nMessageBoxA = \"MessageBoxA\"\n}\n"
        ".section(\".text\", 0x60000020, 16){\nstart: " +
        call + "GetTickCount]\n" + call + "MessageBoxA]\n" + call + "ExitProcess]\n}\n.public(start = \"_start\")\n";
    const std::vector<uint8_t> bytes = Object(source, wide ? kTargetCOFF64 : kTargetCOFF32);
    const std::string obj = dir + (wide ? "/i64.obj" : "/i32.obj"), exe = obj + ".exe";
    std::ofstream(obj, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string dump;
    ASSERT_TRUE(RunCommand("objdump -r " + obj, &dump)) << dump;
    const std::string type = wide ? "IMAGE_REL_AMD64_ADDR32NB  .idata" : "rva32             .idata";
    std::size_t count = 0;
    for (std::size_t at = dump.find(type); at != std::string::npos; at = dump.find(type, at + 1)) ++count;
    EXPECT_EQ(2u * 3 + 2u * 3, count) << dump;
    ASSERT_TRUE(
        RunCommand(std::string("ld -m ") + (wide ? "i386pep" : "i386pe") + " -e _start -o " + exe + " " + obj, &dump))
        << dump;
    // Where ld put the sections.
    ASSERT_TRUE(RunCommand("objdump -h " + exe, &dump));
    auto vma = [&](const std::string& name) {
      const std::size_t at = dump.find(" " + name + " ");
      std::istringstream row(at == std::string::npos ? std::string() : dump.substr(at));
      std::string n, size, address;
      row >> n >> size >> address;
      return address.empty() ? uint64_t{0} : std::stoull(address, nullptr, 16);
    };
    const uint64_t base = wide ? 0x140000000ull : 0x400000ull, textVMA = vma(".text"), idataVMA = vma(".idata");
    ASSERT_NE(0u, idataVMA);
    RunCommand("objcopy -O binary --only-section=.text " + exe + " " + exe + ".text");
    RunCommand("objcopy -O binary --only-section=.idata " + exe + " " + exe + ".idata");
    const std::vector<uint8_t> text = ReadFile(exe + ".text"), idata = ReadFile(exe + ".idata");
    auto dword = [](const std::vector<uint8_t>& b, std::size_t at) {
      return at + 4 > b.size() ? 0u : b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
    };
    std::vector<std::string> called;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t at = 6 * i;  // FF 15 disp32
      ASSERT_EQ(0xFF, text.at(at));
      ASSERT_EQ(0x15, text.at(at + 1));
      const auto disp = static_cast<int32_t>(dword(text, at + 2));
      const uint64_t slot = wide ? textVMA + at + 6 + static_cast<int64_t>(disp) : static_cast<uint32_t>(disp);
      const std::size_t offset = slot - idataVMA;
      ASSERT_LT(offset + 4, idata.size());
      const uint32_t hintName = dword(idata, offset) - static_cast<uint32_t>(idataVMA - base);
      ASSERT_LT(hintName + 2, idata.size());
      called.emplace_back(reinterpret_cast<const char*>(&idata[hintName + 2]));
    }
    EXPECT_EQ((std::vector<std::string>{"GetTickCount", "MessageBoxA", "ExitProcess"}), called);
    // The descriptors start where the first call's library table points.
    std::size_t first = 0;
    while (first + 4 <= idata.size() && dword(idata, first) == 0) first += 4;
    std::vector<uint8_t> ours(idata.begin() + static_cast<std::ptrdiff_t>(first), idata.end());
    std::string error;
    EXPECT_EQ("KERNEL32.dll:ExitProcess,GetTickCount;USER32.dll:MessageBoxA",
              testing::DecodeImports(ours, static_cast<uint32_t>(idataVMA - base + first), wide, error))
        << error;
  }
}

// The DLL reader on a DLL ld links (ordinals from a .def file, a
// forwarder), against objdump's reading; found in the current folder, it
// turns an object's imports into imports by ordinal.
TEST(COFF, DLLReaderFindsOrdinalsInADLLLdLinks) {
  if (!testing::HaveTool("ld") || !testing::HaveTool("nasm") || !testing::HaveTool("objdump")) GTEST_SKIP();
  const std::string dir = testing::ScratchDir() + "/coffdll";
  std::filesystem::create_directories(dir);
  WriteFile(dir + "/d.asm", "global alpha\nglobal beta\nsection .text\nalpha: ret\nbeta: ret\n");
  WriteFile(dir + "/d.def", "LIBRARY test.dll\nEXPORTS\n  alpha @5\n  beta @7\n  gamma = KERNEL32.Sleep @9\n");
  std::string out;
  ASSERT_TRUE(RunCommand("nasm -f win64 -o " + dir + "/d.obj " + dir + "/d.asm", &out)) << out;
  ASSERT_TRUE(RunCommand("ld -m i386pep --shared -o " + dir + "/test.dll " + dir + "/d.obj " + dir + "/d.def", &out))
      << out;
  ASSERT_TRUE(RunCommand("objdump -p " + dir + "/test.dll", &out));
  TDLLLoader dll;
  const std::vector<uint8_t> bytes = ReadFile(dir + "/test.dll");
  ASSERT_TRUE(dll.LoadFromBytes(bytes.data(), bytes.size()));
  for (const auto& [name, ordinal] : {std::pair<const char*, int>{"alpha", 5}, {"beta", 7}, {"gamma", 9}}) {
    EXPECT_EQ(ordinal, dll.FindExport(name).Ordinal) << name;
    // objdump's "[   n] +base[   o] rva" rows name the same ordinals.
    EXPECT_NE(std::string::npos, out.find("+base[   " + std::to_string(ordinal) + "]")) << out;
  }
  EXPECT_EQ("KERNEL32.Sleep", dll.Exports[4].Forwarder);
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  EXPECT_TRUE(dll.LoadFromFile("test.dll"));
  EXPECT_FALSE(dll.LoadFromFile("../coffdll/test.dll"));  // plain names only
  EXPECT_FALSE(dll.LoadFromFile("absent.dll"));
  auto a = std::make_unique<TAssembler>();
  a->Options.Target = kTargetCOFF32;
  a->Options.UseDLLLoader = 1;
  a->Parse(
      ".library(\"test.dll\"){\nalpha = \"alpha\"\nother = \"other\"\nbeta = \"beta\"\n}\n"
      ".section(\".text\", 0x60000020){\ncall [alpha]\ncall [other]\ncall [beta]\n}\n");
  TMemoryStream object;
  const bool ok = a->SaveToStream(object);
  std::filesystem::current_path(saved);
  ASSERT_TRUE(ok) << a->Messages.FirstError;
  const auto& imports = a->Program->Imports;
  ASSERT_EQ(3u, imports.size());
  EXPECT_EQ(5, imports[0]->Ordinal);
  EXPECT_EQ(-1, imports[1]->Ordinal);
  EXPECT_EQ(7, imports[2]->Ordinal);
  const TAssemblerSection* idata = nullptr;
  for (const TAssemblerSection* s = a->Program->FirstSection; s != nullptr; s = s->Next)
    if (s->Name == ".idata") idata = s;
  ASSERT_NE(nullptr, idata);
  const std::vector<uint8_t>& b = idata->Data.Bytes();
  auto dword = [&](std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | uint32_t{b.at(at + 3)} << 24;
  };
  const uint32_t lookup = dword(0);
  EXPECT_EQ(0x80000005u, dword(lookup));
  EXPECT_EQ("other", std::string(reinterpret_cast<const char*>(&b.at(dword(lookup + 4) + 2))));
  EXPECT_EQ(0x80000007u, dword(lookup + 8));
}

TEST(CommandLine, ObjectEqualsSaveToStreamAndErrorsGoToStderr) {
  const std::string dir = testing::ScratchDir() + "/cli";
  std::filesystem::create_directories(dir);
  PinCurrentUnixTime(0x5F000000u);
  WriteFile(dir + "/good.txt", kSample);
  std::filesystem::remove(dir + "/good.obj");
  std::string arg0 = "morvandelisk", mode = "--assemble", file = dir + "/good.txt";
  char* argv[] = {arg0.data(), mode.data(), file.data(), nullptr};
  EXPECT_EQ(0, RunCommandLineAssemble(3, argv));
  auto a = std::make_unique<TAssembler>();
  a->Options.Target = kTargetCOFF32;
  a->ParseFile(file);
  TMemoryStream expected;
  ASSERT_TRUE(a->SaveToStream(expected));
  EXPECT_EQ(Hex(expected.Bytes()), Hex(ReadFile(dir + "/good.obj")));

  WriteFile(dir + "/bad.asm", ".section(\".text\", 0x20){\nmov eax,\n}\n");
  std::filesystem::remove(dir + "/bad.obj");
  std::string badFile = dir + "/bad.asm";
  char* bad[] = {arg0.data(), mode.data(), badFile.data(), nullptr};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(1, RunCommandLineAssemble(3, bad));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, err.find("Error(file)[")) << err;
  EXPECT_NE(std::string::npos, err.find("](2,")) << err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/bad.obj"));
  // An unreadable source is an error, not an exception.
  std::string missing = dir + "/missing.asm";
  char* gone[] = {arg0.data(), mode.data(), missing.data(), nullptr};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(1, RunCommandLineAssemble(3, gone));
  ::testing::internal::GetCapturedStderr();
  // Not the mode: capitals, a missing name, a third argument.
  std::string upper = "--ASSEMBLE", extra = "x";
  char* notMode1[] = {arg0.data(), upper.data(), file.data(), nullptr};
  char* notMode2[] = {arg0.data(), mode.data(), nullptr};
  char* notMode3[] = {arg0.data(), mode.data(), file.data(), extra.data(), nullptr};
  EXPECT_EQ(-1, RunCommandLineAssemble(3, notMode1));
  EXPECT_EQ(-1, RunCommandLineAssemble(2, notMode2));
  EXPECT_EQ(-1, RunCommandLineAssemble(4, notMode3));
  UnpinCurrentUnixTime();
}

}  // namespace
}  // namespace morvandelisk
