// TRI images we write, loaded by the code host's loader and called: own
// globals through RIP-relative places with immediates after them, a table
// of label addresses, a host function by name, a libm import, exports.
#include "BackendTestSupport.h"

#include "engine/CodeImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace morvandelisk {
namespace {

using testing::Assemble;
using testing::TAssembled;

extern "C" int64_t HostTriple(int64_t v) { return v * 3; }

struct TLinked {
  std::map<std::string, void*> Exports;
  std::vector<std::string> Asked;
  TLoadedCodeImage* Image = nullptr;
  ~TLinked() { FreeCodeImage(Image); }
  static uintptr_t Resolve(void* user, const char* name) {
    static_cast<TLinked*>(user)->Asked.push_back(name);
    return std::string(name) == "HostTriple" ? reinterpret_cast<uintptr_t>(&HostTriple) : 0;
  }
  static void Export(void* user, const char* name, void* address) {
    static_cast<TLinked*>(user)->Exports[name] = address;
  }
  template <typename F>
  F Get(const std::string& name) {
    return reinterpret_cast<F>(Exports.at(name));
  }
};

TAssembled Build(const std::string& source, uint8_t target = kTargetTRI64) {
  auto a = std::make_unique<TAssembler>();
  a->Options.Target = target;
  a->Pass.Bits = target == kTargetTRI64 ? 64 : 32;
  a->Parse(source);
  TMemoryStream out;
  TAssembled r;
  r.Ok = a->WriteTRIImage(out);
  r.Error = a->Messages.FirstError;
  r.Bytes = out.Bytes();
  return r;
}

uint32_t U32(const std::vector<uint8_t>& b, std::size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

const char* kProgram = R"(.target(tri64)
.default(rel)
.external(HostTriple)
.library("libm.so.6"){
msin = "sin"
}
SetX:
  mov dword [x], 5
  mov qword [y], -2
  mov byte [z], 0x7F
  ret
GetSum:
  mov eax, [x]
  add rax, [y]
  movzx ecx, byte [z]
  add rax, rcx
  ret
CallHost:
  push rbx
  mov rax, HostTriple
  call rax
  pop rbx
  ret
Sine:
  mov rax, msin
  jmp rax
Pick:
  lea rax, [table]
  mov rax, [rax+rdi*8]
  ret
x: dd 0
y: dq 0
z: db 0
.align(8)
table: dq SetX, GetSum, Pick + 0
.public(SetX = "SetX")
.public(GetSum = "GetSum")
.public(CallHost = "CallHost")
.public(Sine = "Sine")
.public(Pick = "Pick")
)";

TEST(TRIImage, LoadedByTheCodeHostAndCalled) {
  const TAssembled r = Build(kProgram);
  ASSERT_TRUE(r.Ok) << r.Error;
  TLinked linked;
  linked.Image =
      LoadCodeImage(r.Bytes.data(), static_cast<int32_t>(r.Bytes.size()), &linked, &TLinked::Resolve, &TLinked::Export);
  ASSERT_NE(nullptr, linked.Image);
  ASSERT_EQ(5u, linked.Exports.size());
  // Each RIP-relative store has an immediate after its displacement.
  linked.Get<void (*)()>("SetX")();
  EXPECT_EQ(5 - 2 + 0x7F, linked.Get<int64_t (*)()>("GetSum")());
  EXPECT_EQ(21, linked.Get<int64_t (*)(int64_t)>("CallHost")(7));
  EXPECT_EQ(std::vector<std::string>{"HostTriple"}, linked.Asked);
  EXPECT_DOUBLE_EQ(std::sin(0.5), linked.Get<double (*)(double)>("Sine")(0.5));
  auto pick = linked.Get<void* (*)(int64_t)>("Pick");
  EXPECT_EQ(linked.Exports["SetX"], pick(0));
  EXPECT_EQ(linked.Exports["GetSum"], pick(1));
  EXPECT_EQ(linked.Exports["Pick"], pick(2));
}

TEST(TRIImage, RecordsAndRefusals) {
  // Kind 1 width 64 for each table entry, kind 2 for the host name.
  const TAssembled r = Build(
      ".target(tri64)\n.external(ext)\nf: ret\nmov rax, ext\ncall ext\ndq f, f + 4\n"
      ".public(f = \"F\")\n");
  ASSERT_TRUE(r.Ok) << r.Error;
  const std::vector<uint8_t>& b = r.Bytes;
  ASSERT_EQ(0, std::memcmp(b.data(), "TRI\0", 4));
  const uint32_t imageSize = U32(b, 4), fixups = U32(b, 12), exports = U32(b, 16);
  EXPECT_EQ(4u, fixups);
  EXPECT_EQ(1u, exports);
  EXPECT_EQ(28 + imageSize, U32(b, 20));
  std::size_t at = U32(b, 20);
  // mov rax, ext: absolute 64-bit named import at offset 3.
  EXPECT_EQ(2, b[at]);
  EXPECT_EQ(64, b[at + 1]);
  EXPECT_EQ(0, b[at + 2]);
  EXPECT_EQ(3u, U32(b, at + 3));
  EXPECT_EQ(4u, U32(b, at + 7));
  EXPECT_EQ("ext", std::string(reinterpret_cast<const char*>(&b[at + 11])));
  at += 15;
  // call ext: relative 32-bit named import.
  EXPECT_EQ(2, b[at]);
  EXPECT_EQ(32, b[at + 1]);
  EXPECT_EQ(1, b[at + 2]);
  at += 15;
  EXPECT_EQ(1, b[at]);
  EXPECT_EQ(64, b[at + 1]);
  // The second entry keeps its addend.
  const uint32_t second = U32(b, at + 7 + 3);
  EXPECT_EQ(4u, b[28 + second]);

  // A place narrower than 64 bits cannot hold the loaded address.
  for (const char* bad : {"l: dd l", "l: mov eax, [l+rbx]", "l: dw l"}) {
    const TAssembled e = Build(std::string(".target(tri64)\n") + bad);
    EXPECT_FALSE(e.Ok) << bad;
    EXPECT_NE(std::string::npos, e.Error.find("(2,")) << e.Error;
  }
  // A length between labels needs no record; mixing two unpaired labels is an error.
  const TAssembled length = Build(".target(tri64)\na: nop\nnop\nb: dd b - a\n");
  ASSERT_TRUE(length.Ok) << length.Error;
  EXPECT_EQ(0u, U32(length.Bytes, 12));
  EXPECT_EQ(2u, U32(length.Bytes, 28 + 2));
  EXPECT_FALSE(Build(".target(tri64)\na: dq a + a\n").Ok);
}

TEST(TRIImage, TRI32RecordsAndReservedSpace) {
  const TAssembled r = Build(".target(tri32)\nf: mov eax, [v]\nret\nv: dd f\n.end\nresb 100\n");
  ASSERT_TRUE(r.Ok) << r.Error;
  const uint32_t imageSize = U32(r.Bytes, 4), memorySize = U32(r.Bytes, 8);
  EXPECT_EQ(10u, imageSize);
  EXPECT_EQ(110u, memorySize);
  EXPECT_EQ(2u, U32(r.Bytes, 12));
  EXPECT_EQ(1, r.Bytes[28 + imageSize]);
  EXPECT_EQ(32, r.Bytes[28 + imageSize + 1]);
  EXPECT_FALSE(Build(".target(tri32)\nl: dw l\n", kTargetTRI32).Ok);
}

}  // namespace
}  // namespace morvandelisk
