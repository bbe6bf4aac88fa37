// ELF objects against readelf, nasm, ld and a C driver built by gcc.
#include "OutputTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <string>

namespace morvandelisk {
namespace {

using testing::Build;
using testing::HaveTool;
using testing::RunCommand;
using testing::ScratchDir;
using testing::U16;
using testing::U32;
using testing::U64;
using testing::WriteBytes;
using testing::WriteText;

bool HaveBinutils() { return HaveTool("readelf") && HaveTool("objdump") && HaveTool("nasm") && HaveTool("ld"); }

// Writes the object and checks that readelf reads all of it without a word
// of complaint.
std::string WriteChecked(const std::string& path, const std::string& source) {
  const testing::TAssembled r = Build(source);
  EXPECT_TRUE(r.Ok) << r.Error;
  WriteBytes(path, r.Bytes);
  std::string dump;
  EXPECT_TRUE(RunCommand("readelf -a -W " + path, &dump)) << dump;
  for (const char* bad : {"Warning", "warning", "Error", "error", "corrupt"})
    EXPECT_EQ(std::string::npos, dump.find(bad)) << dump;
  return dump;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// "objdump -dr" without its header line (the file name) and with the
// relocations that the allowlist maps.
std::string Disassembly(const std::string& path, const std::vector<std::pair<std::string, std::string>>& allow = {}) {
  std::string text;
  RunCommand("objdump -dr " + path + " | tail -n +3", &text);
  for (const auto& [ours, theirs] : allow) text = Replace(text, ours, theirs);
  return text;
}

std::string Relocations(const std::string& path) {
  std::string text;
  RunCommand("objdump -r " + path + " | tail -n +3", &text);
  return text;
}

const char* kSample64 = R"(.target(elf64)
.external(ext)
.section(".text", 6, 16){
fn: call ext
  mov dword [rel x], 5
  mov byte [rel x + 1], 7
  lea rax, [rel fn]
  call __PLT__(ext)
  ret
}
.section(".data", 3){
x: dq fn + 8
y: dq x
z: dd 3
}
.public(fn = "fn")
)";

const char* kNasm64 = R"(bits 64
default rel
extern ext
global fn
section .text
fn: call ext
  mov dword [rel x], 5
  mov byte [rel x + 1], 7
  lea rax, [rel fn]
  call ext wrt ..plt
  ret
section .data
x: dq fn + 8
y: dq x
z: dd 3
)";

// nasm refers to its global labels through their section's symbol, we by
// name; the linker gives both the same address.
const std::vector<std::pair<std::string, std::string>> kAllow64 = {
    {"R_X86_64_64       fn+0x0000000000000008", "R_X86_64_64       .text+0x0000000000000008"}};

TEST(ELF, Elf64AgainstNasmWithAddendsInTheRecords) {
  if (!HaveBinutils()) GTEST_SKIP() << "binutils or nasm missing";
  const std::string dir = ScratchDir("elf64");
  const std::string dump = WriteChecked(dir + "/ours.o", kSample64);
  // The addend of each relative place counts its width and the bytes after it.
  for (const char* expected : {"R_X86_64_PC32          0000000000000000 ext - 4", ".data - 8", ".data - 4",
                               "R_X86_64_PLT32         0000000000000000 ext - 4",
                               "R_X86_64_64            0000000000000000 fn + 8", ".data + 0"})
    EXPECT_NE(std::string::npos, dump.find(expected)) << expected << "\n" << dump;
  WriteText(dir + "/n.asm", kNasm64);
  ASSERT_TRUE(RunCommand("nasm -f elf64 -o " + dir + "/nasm.o " + dir + "/n.asm"));
  EXPECT_EQ(Disassembly(dir + "/nasm.o"), Disassembly(dir + "/ours.o"));
  std::string ours = Relocations(dir + "/ours.o");
  for (const auto& [from, to] : kAllow64) ours = Replace(ours, from, to);
  EXPECT_EQ(Relocations(dir + "/nasm.o"), ours);
  // RELA places hold zero: the addend lives in the record only.
  std::string data;
  RunCommand("objcopy -O binary --only-section=.data " + dir + "/ours.o " + dir + "/data.bin", &data);
  RunCommand("od -An -tx1 " + dir + "/data.bin", &data);
  EXPECT_EQ(" 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n 03 00 00 00\n", data);
}

const char* kSample32 = R"(.target(elf32)
.external(ext)
.section(".text", 6, 16){
fn: call ext
  mov eax, [value]
  mov byte [value + 1], 7
  call __PLT__(ext)
  jmp fn
  ret
}
.section(".data", 3){
value: dd fn
other: dd value + 4
}
.public(fn = "fn")
)";

const char* kNasm32 = R"(bits 32
extern ext
global fn
section .text
fn: call ext
  mov eax, [value]
  mov byte [value + 1], 7
  call ext wrt ..plt
  jmp fn
  ret
section .data
value: dd fn
other: dd value + 4
)";

TEST(ELF, Elf32AgainstNasmAndLinkedByLd) {
  if (!HaveBinutils()) GTEST_SKIP() << "binutils or nasm missing";
  const std::string dir = ScratchDir("elf32");
  WriteChecked(dir + "/ours.o", kSample32);
  WriteText(dir + "/n.asm", kNasm32);
  ASSERT_TRUE(RunCommand("nasm -f elf32 -o " + dir + "/nasm.o " + dir + "/n.asm"));
  // REL records: the addend stays in the place, as nasm leaves it.
  EXPECT_EQ(Disassembly(dir + "/nasm.o"), Disassembly(dir + "/ours.o"));
  std::string ours = Relocations(dir + "/ours.o");
  ours = Replace(ours, "R_386_32          fn", "R_386_32          .text");
  EXPECT_EQ(Relocations(dir + "/nasm.o"), ours);
  std::string data;
  RunCommand("objcopy -O binary --only-section=.data " + dir + "/ours.o " + dir + "/data.bin", &data);
  RunCommand("od -An -tx1 " + dir + "/data.bin", &data);
  EXPECT_NE(std::string::npos, data.find("00 00 00 00 04 00 00 00")) << data;
  WriteText(dir + "/ext.asm", "global ext\nsection .text\next: ret\n");
  ASSERT_TRUE(RunCommand("nasm -f elf32 -o " + dir + "/ext.o " + dir + "/ext.asm"));
  std::string linked;
  EXPECT_TRUE(RunCommand("ld -m elf_i386 -e fn -o " + dir + "/out " + dir + "/ours.o " + dir + "/ext.o", &linked))
      << linked;
}

// The lines in a .text section of ours and of nasm's, in an object of the
// format: the same bytes and the same relocation records. (nasm also lists
// the constants that stand for labels as local symbols; the bytes and
// records are what count.)
void ExpectTextLikeNasms(const std::string& dir, const std::string& format, int bits, const std::string& body) {
  const std::string mode = std::to_string(bits);
  WriteChecked(dir + "/ours.o", ".target(" + format + ")\n.bits(" + mode + ")\n.section(\".text\", 6, 16){\n" + body + "}\n");
  WriteText(dir + "/n.asm", "bits " + mode + "\nsection .text\n" + body);
  ASSERT_TRUE(RunCommand("nasm -f " + format + " -o " + dir + "/nasm.o " + dir + "/n.asm"));
  std::string text[2];
  for (int i = 0; i < 2; ++i) {
    const std::string object = dir + (i == 0 ? "/nasm.o" : "/ours.o");
    RunCommand("objcopy -O binary --only-section=.text " + object + " " + object + ".text", &text[i]);
    RunCommand("od -An -tx1 " + object + ".text", &text[i]);
  }
  EXPECT_EQ(text[0], text[1]);
  EXPECT_EQ(Relocations(dir + "/nasm.o"), Relocations(dir + "/ours.o"));
}

// $, $$ in data and names that reach a label through constants defined
// after their use are addresses, relocated as nasm relocates them (they
// once went out as plain offsets).
TEST(ELF, PositionsAndLaterConstantsAreRelocated) {
  if (!HaveBinutils()) GTEST_SKIP() << "binutils or nasm missing";
  const char* body =
      "  nop\n  dd $\n  dd $$ + 4\n  dd msg_addr\n  mov eax, c1\n  mov eax, [ebx+c1]\n"
      "msg_addr equ msg\nc1 equ c2 + 2\nc2 equ msg\nmsg: db 0\n";
  for (const int bits : {32, 64}) {
    SCOPED_TRACE(bits);
    const std::string format = bits == 32 ? "elf32" : "elf64";
    const std::string dir = ScratchDir("elflater" + std::to_string(bits));
    ExpectTextLikeNasms(dir, format, bits, body);
  }
}

// "$" is an address as a label is: in 64-bit code mov r64 takes the imm64
// form with a 64-bit relocation, and push its dword (both once shrank to
// the forms of a number that fits, relocated in 32 bits or not at all).
TEST(ELF, PositionsTakeTheFormsOfAnAddressIn64BitCode) {
  if (!HaveBinutils()) GTEST_SKIP() << "binutils or nasm missing";
  const char* body =
      "  mov rax, $\n  nop\n  mov rax, $$\n  mov rcx, $+5\nhere equ $\n  mov rdx, here\n  push $\n"
      "  add rax, $ - $$\n";
  ExpectTextLikeNasms(ScratchDir("elfhere64"), "elf64", 64, body);
}

TEST(ELF, ElfX32LinkedByLd) {
  if (!HaveBinutils()) GTEST_SKIP() << "binutils or nasm missing";
  const std::string dir = ScratchDir("elfx32");
  const std::string dump = WriteChecked(dir + "/ours.o", R"(.target(elfx32)
.external(ext)
.section(".text", 6, 16){
fn: call ext
  mov dword [rel x], 5
  ret
}
.section(".data", 3){
x: dd fn + 8
}
.public(fn = "fn")
)");
  EXPECT_NE(std::string::npos, dump.find("ELF32")) << dump;
  EXPECT_NE(std::string::npos, dump.find("X86-64")) << dump;
  EXPECT_NE(std::string::npos, dump.find("R_X86_64_PC32          00000000   ext - 4")) << dump;
  EXPECT_NE(std::string::npos, dump.find("R_X86_64_32            00000000   fn + 8")) << dump;
  WriteText(dir + "/ext.asm", "bits 64\nglobal ext\nsection .text\next: ret\n");
  ASSERT_TRUE(RunCommand("nasm -f elfx32 -o " + dir + "/ext.o " + dir + "/ext.asm"));
  std::string linked;
  EXPECT_TRUE(RunCommand("ld -m elf32_x86_64 -e fn -o " + dir + "/out " + dir + "/ours.o " + dir + "/ext.o", &linked))
      << linked;
}

int ExitStatus(const std::string& command, std::string* output = nullptr) {
  std::string text;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ELF, Elf64StartExitsWithAComputedStatus) {
  if (!HaveBinutils()) GTEST_SKIP() << "binutils or nasm missing";
  const std::string dir = ScratchDir("elf64run");
  WriteChecked(dir + "/start.o", R"(.target(elf64)
.section(".text", 6, 16){
start: mov edi, [rel a]
  add edi, [rel b + 4]
  mov rsi, [rel p]
  add edi, [rsi]
  mov eax, 60
  syscall
}
.section(".data", 3, 8){
a: dd 30
b: dd 0, 9
c: dd 3
p: dq c
}
.public(start = "_start")
)");
  std::string linked;
  ASSERT_TRUE(RunCommand("ld -o " + dir + "/start " + dir + "/start.o", &linked)) << linked;
  EXPECT_EQ(42, ExitStatus(dir + "/start"));
}

// A 32-bit absolute field is R_X86_64_32S where the processor widens it
// with its sign (a 64-bit address's displacement, the dword of a 64-bit
// operation) and R_X86_64_32 where it does not (mov r32, imm32), as in
// nasm's object. Linked low, the program runs; placed at 0x90000000 the
// sign-extended field cannot hold the address and ld refuses both objects,
// where a plain R_X86_64_32 would link and then read from 0xFFFFFFFF9...
TEST(ELF, Elf64SignExtendedFieldsAgainstNasmAndLd) {
  if (!HaveBinutils()) GTEST_SKIP() << "binutils or nasm missing";
  const std::string dir = ScratchDir("elf64sx");
  WriteChecked(dir + "/ours.o", R"(.target(elf64)
.section(".text", 6, 16){
start: mov ecx, x
  mov edi, [rcx]
  add edi, [x + 4]
  lea rdx, [x + 8]
  add edi, [rdx]
  imul rax, rax, x
  push x
  pop rax
  mov eax, 60
  syscall
}
.section(".data", 3, 8){
x: dd 30, 9, 3
}
.public(start = "_start")
)");
  WriteText(dir + "/n.asm", R"(bits 64
global _start
section .text
_start: mov ecx, x
  mov edi, [rcx]
  add edi, [x + 4]
  lea rdx, [x + 8]
  add edi, [rdx]
  imul rax, rax, x
  push x
  pop rax
  mov eax, 60
  syscall
section .data
x: dd 30, 9, 3
)");
  ASSERT_TRUE(RunCommand("nasm -f elf64 -o " + dir + "/nasm.o " + dir + "/n.asm"));
  auto types = [](const std::string& path) {
    std::string text;
    RunCommand("objdump -r " + path + " | awk '/R_X86_64/ {print $2}'", &text);
    return text;
  };
  EXPECT_EQ(types(dir + "/nasm.o"), types(dir + "/ours.o"));
  EXPECT_EQ("R_X86_64_32\nR_X86_64_32S\nR_X86_64_32S\nR_X86_64_32S\nR_X86_64_32S\n", types(dir + "/ours.o"));
  std::string linked;
  ASSERT_TRUE(RunCommand("ld -o " + dir + "/low " + dir + "/ours.o", &linked)) << linked;
  EXPECT_EQ(42, ExitStatus(dir + "/low"));
  for (const char* object : {"/ours.o", "/nasm.o"}) {
    EXPECT_FALSE(RunCommand("ld -Ttext=0x90000000 -o " + dir + "/high " + dir + object, &linked)) << object;
    EXPECT_NE(std::string::npos, linked.find("R_X86_64_32S")) << linked;
  }
}

TEST(ELF, Elf64FunctionsCalledFromC) {
  if (!HaveBinutils() || !HaveTool("gcc")) GTEST_SKIP() << "binutils, nasm or gcc missing";
  const std::string dir = ScratchDir("elf64c");
  WriteChecked(dir + "/ours.o", R"(.target(elf64)
.external(ext)
.section(".text", 6, 16){
callext: sub rsp, 8
  call ext
  add eax, 2
  add rsp, 8
  ret
callplt: sub rsp, 8
  call __PLT__(ext)
  add rsp, 8
  ret
getptr: mov rax, [rel pointer]
  ret
store: mov dword [rel value], 1234
  mov byte [rel small], 7
  mov eax, [rel value]
  movzx ecx, byte [rel small]
  add eax, ecx
  ret
}
.section(".data", 3, 8){
message: db "0123456789abcdef", 0
pointer: dq message + 8
value: dd 0
small: db 0
}
.public(callext = "callext")
.public(callplt = "callplt")
.public(getptr = "getptr")
.public(store = "store")
.public(message = "message")
)");
  WriteText(dir + "/driver.c", R"(#include <stdio.h>
extern char message[];
char* getptr(void);
int callext(void);
int callplt(void);
int store(void);
int ext(void) { return 40; }
int main(void) {
  if (getptr() != message + 8) return 1;
  if (callext() != 42) return 2;
  if (callplt() != 40) return 3;
  if (store() != 1241) return 4;
  puts("ok");
  return 0;
}
)");
  std::string output;
  ASSERT_TRUE(RunCommand("gcc -o " + dir + "/prog " + dir + "/driver.c " + dir + "/ours.o", &output)) << output;
  EXPECT_EQ(0, ExitStatus(dir + "/prog", &output)) << output;
  EXPECT_EQ("ok\n", output);
}

// Field readers of our own objects (no external tools).
struct TElf {
  std::vector<uint8_t> b;
  bool wide;
  uint64_t Sections() const { return U64(b, wide ? 40 : 32) & (wide ? ~0ull : 0xFFFFFFFFull); }
  uint64_t Count() const { return U16(b, wide ? 60 : 48); }
  uint64_t StringIndex() const { return U16(b, wide ? 62 : 50); }
  uint64_t Header(uint64_t index, int field) const {
    // name, type, flags, addr, offset, size, link, info, align, entsize
    static const int offsets64[] = {0, 4, 8, 16, 24, 32, 40, 44, 48, 56};
    static const int offsets32[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36};
    static const int sizes64[] = {4, 4, 8, 8, 8, 8, 4, 4, 8, 8};
    const uint64_t base = (wide ? U64(b, 40) : U32(b, 32)) + index * (wide ? 64 : 40);
    return testing::Field(b, base + static_cast<uint64_t>(wide ? offsets64[field] : offsets32[field]),
                          wide ? sizes64[field] : 4);
  }
  std::string Name(uint64_t index) const {
    const uint64_t table = Header(StringIndex(), 4);
    std::string s;
    for (uint64_t i = table + Header(index, 0); i < b.size() && b[i] != 0; ++i) s += static_cast<char>(b[i]);
    return s;
  }
};

TElf Read(const std::string& source, bool wide = true) {
  const testing::TAssembled r = Build(source);
  EXPECT_TRUE(r.Ok) << r.Error;
  return TElf{r.Bytes, wide};
}

TEST(ELF, SectionTableAndSymbolTableShapes) {
  // One section without relocations: five entries; with one, six.
  TElf e = Read(".target(elf64)\n.section(\".text\", 6){\nret\n}\n");
  EXPECT_EQ(5u, e.Count());
  EXPECT_EQ(2u, e.StringIndex());
  EXPECT_EQ(".shstrtab", e.Name(2));
  EXPECT_EQ(4u, e.Header(3, 6));  // .symtab links .strtab
  // Only local symbols: the first global index is the symbol count.
  EXPECT_EQ(e.Header(3, 5) / 24, e.Header(3, 7));
  EXPECT_EQ(1u, e.Header(0, 0));  // the null entry's empty name sits at offset 1

  e = Read(".target(elf64)\n.external(ext)\n.section(\".text\", 6){\ncall ext\n}\n");
  ASSERT_EQ(6u, e.Count());
  EXPECT_EQ(".rela.text", e.Name(5));
  EXPECT_EQ(3u, e.Header(5, 6));
  EXPECT_EQ(1u, e.Header(5, 7));
  EXPECT_EQ(3u, e.Header(3, 7));  // null, file, .text, then the global ext

  // Two symbols of one written name share one string; a symbol in a
  // thread-local section has the TLS type.
  e = Read(
      ".target(elf64)\n.section(\".tdata\", 0x403){\na: dd 1\nb: dd 2\n}\n.public(a = \"same\")\n.public(b = "
      "\"same\")\n");
  const uint64_t strtab = e.Header(4, 4), strsize = e.Header(4, 5);
  const std::string strings(e.b.begin() + static_cast<std::ptrdiff_t>(strtab),
                            e.b.begin() + static_cast<std::ptrdiff_t>(strtab + strsize));
  EXPECT_EQ(std::string("\0same\0", 6), strings);
  const uint64_t symtab = e.Header(3, 4);
  EXPECT_EQ(0x16u, e.b[symtab + 3 * 24 + 4]);  // global, TLS
  EXPECT_EQ(0x16u, e.b[symtab + 4 * 24 + 4]);

  // A library import is an undefined global of the function's name.
  e = Read(".target(elf64)\n.library(\"libc.so.6\"){\nwrite = \"puts\"\n}\n.section(\".text\", 6){\ncall write\n}\n");
  ASSERT_EQ(6u, e.Count());
  const uint64_t symbols = e.Header(3, 4), names = e.Header(4, 4);
  EXPECT_EQ(0x10u, e.b[symbols + 3 * 24 + 4]);
  EXPECT_EQ(0u, U16(e.b, symbols + 3 * 24 + 6));
  EXPECT_EQ("puts", std::string(reinterpret_cast<const char*>(e.b.data() + names + U32(e.b, symbols + 3 * 24))));
}

TEST(ELF, RelocationTypesWarningsAndErrors) {
  struct TCase {
    const char* Head;
    const char* Line;
    uint32_t Type;  // 0: an error
    const char* Message;
  } cases[] = {
      {".target(elf32)", "dw ext", 20, "16-bit relocations in ELF32 are a GNU extension"},
      {".target(elf32)", "db ext", 22, "8-bit relocations in ELF32 are a GNU extension"},
      {".target(elf32)", "call __PLT__(ext)", 4, ""},
      {".target(elf32)", "dd __GOTOFF__(ext)", 9, ""},
      // The linker adds to the low half; the high half holds zeros, as nasm
      // has it.
      {".target(elf32)", "dq ext", 1, "(4,4): 64-bit unsigned relocation zero-extended from 32 bits"},
      {".target(elf32)", "dt ext", 0, "An 80-bit field cannot hold a relocated value in an ELF32 output"},
      {".target(elf64)", "call __PLT__(ext)", 4, ""},
      {".target(elf64)", "mov rax, [rel __GOT__(ext)]", 9, ""},
      {".target(elf64)", "dq __GOTOFF__(ext)", 25, ""},
      {".target(elf64)", "dw ext", 12, ""},
      {".target(elf64)", "mov eax, ext", 10, ""},
      {".target(elf64)", "dd ext", 10, ""},
      {".target(elf64)", "mov eax, [rcx + ext]", 11, ""},
      {".target(elf64)", "a32 mov eax, [ext]", 10, ""},
      {".target(elf64)", "add rax, ext", 11, ""},
      {".target(elf64)", "dd __NOBASE__(ext)", 0, "Unsupported relocation type for ELF"},
  };
  for (const TCase& c : cases) {
    const std::string source = std::string(c.Head) + "\n.external(ext)\n.section(\".text\", 6){\n" + c.Line + "\n}\n";
    const testing::TAssembled r = Build(source);
    SCOPED_TRACE(source);
    if (c.Type == 0) {
      EXPECT_FALSE(r.Ok);
      EXPECT_NE(std::string::npos, r.Error.find(c.Message)) << r.Error;
      EXPECT_NE(std::string::npos, r.Error.find("(4,")) << "names the statement: " << r.Error;
      continue;
    }
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_NE(std::string::npos, r.Warnings.find(c.Message)) << r.Warnings;
    const bool wide = std::string(c.Head) == ".target(elf64)";
    TElf e{r.Bytes, wide};
    ASSERT_EQ(6u, e.Count());
    const uint64_t rel = e.Header(5, 4);
    const uint32_t type = wide ? static_cast<uint32_t>(U32(e.b, rel + 8)) : static_cast<uint32_t>(e.b[rel + 4]);
    EXPECT_EQ(c.Type, type);
  }
}

}  // namespace
}  // namespace morvandelisk
