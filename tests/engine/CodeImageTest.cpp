/*
 * Tests for the code-image loader, the compact writer and the symbol-name helpers. Each test
 * builds image bytes with TRIBuilder, loads them through the Load wrapper and holds the result in
 * Loaded, which frees it through FreeCodeImage. Patched fields are read back at known offsets and
 * compared with values worked out from the address the loader chose. Malformed inputs are made by
 * editing single header or record fields of a known-good image. The compact tests also check that
 * compacting twice gives the same bytes.
 */
#include "engine/CodeImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CodeTestSupport.h"
#include "engine/CodeSymbols.h"
#include "platform/DynamicLibrary.h"

using namespace morvandelisk;
using codetest::Fixup;
using codetest::TRIBuilder;

namespace {

// Import resolver that records every name it is asked for, in order, and returns Address for every
// name except "UNKNOWN", which gets 0.
struct Resolver {
  std::vector<std::string> Asked;
  uintptr_t Address = 0;
  static uintptr_t Resolve(void* user, const char* name) {
    auto* self = static_cast<Resolver*>(user);
    self->Asked.push_back(name);
    return std::string(name) == "UNKNOWN" ? 0 : self->Address;
  }
};

// Owns one loaded image and frees it on scope exit; Field copies `bytes` bytes at offset `at` into
// a zeroed 64-bit value.
struct Loaded {
  TLoadedCodeImage* Image = nullptr;
  explicit Loaded(TLoadedCodeImage* image) : Image(image) {}
  ~Loaded() { FreeCodeImage(Image); }
  uint8_t* Base() const { return static_cast<uint8_t*>(Image->Memory); }
  uint64_t Field(uint32_t at, unsigned bytes) const {
    uint64_t v = 0;
    std::memcpy(&v, Base() + at, bytes);
    return v;
  }
};

// Uses the five-argument LoadCodeImage, so no library resolver is passed.
TLoadedCodeImage* Load(const std::vector<uint8_t>& bytes, void* user = nullptr, TCodeImportResolver r = nullptr,
                       TCodeExportHandler e = nullptr) {
  return LoadCodeImage(bytes.data(), static_cast<int32_t>(bytes.size()), user, r, e);
}

// A header with no image bytes must still give MemorySize bytes, all zero and 16-byte aligned;
// freeing a null image reports false.
TEST(CodeImageLoader, HeaderOnlyImageGivesZeroedMemory) {
  TRIBuilder b;
  b.MemorySize = 64;
  Loaded l(Load(b.Bytes()));
  ASSERT_NE(l.Image, nullptr);
  EXPECT_EQ(l.Image->ImageSize, 0u);
  EXPECT_EQ(l.Image->MemorySize, 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(l.Base()[i], 0) << i;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(l.Base()) % 16, 0u);
  EXPECT_TRUE(FreeCodeImage(nullptr) == false);
}

// Every width, absolute and relative, for internal and named imports; the
// patched value is checked against the load address the loader chose.
TEST(CodeImageLoader, AppliesFixupsAtEveryWidth) {
  TRIBuilder b;
  b.Image.assign(96, 0);
  b.MemorySize = 128;
  // Writes the low `bytes` bytes of v at offset `at` of the image.
  auto put = [&](uint32_t at, uint64_t v, unsigned bytes) { std::memcpy(&b.Image[at], &v, bytes); };
  put(0, 0x10, 4);                        // internal abs 32
  put(8, 0xFFFFFFF0ull, 8);               // internal abs 64, low double word carries
  put(16, 0x7E, 1);                       // internal abs 8, wraps
  put(20, 0x1234, 2);                     // internal abs 16
  put(24, 0xABCD, 4);                     // internal relative: untouched
  put(32, 0x5, 8);                        // import abs 64
  put(40, static_cast<uint32_t>(-4), 4);  // import relative 32
  put(48, 0x77, 8);                       // import relative 64
  put(56, 0x99, 8);                       // unknown import: untouched
  put(64, 0x11, 4);                       // width 24: skipped
  // Each record reads as kind, width, relative flag, position and an optional name; kind 1 is
  // internal and kind 2 is a named import. The last record patches the field at 68, which holds 0,
  // so it should come out as the base itself.
  b.Fixups = {{1, 32, 0, 0},          {1, 64, 0, 8},         {1, 8, 0, 16},
              {1, 16, 0, 20},         {1, 32, 1, 24},        {2, 64, 0, 32, "CODE$FUNCTION$HOSTRANDOM"},
              {2, 32, 1, 40, "NEAR"}, {2, 64, 1, 48, "FAR"}, {2, 64, 0, 56, "UNKNOWN"},
              {1, 24, 0, 64},         {1, 32, 0, 68}};
  // Unknown kinds count as one-byte records; the next record still reads.
  b.ExtraFixupBytes = {9, 0};
  // The count covers the two extra bytes as records of their own.
  b.ExtraFixupCount = 2;

  // The "near" target lies within reach of a 32-bit displacement.
  Resolver r;
  {
    // This probe image is freed when the block ends, before the real load, so its address plus
    // 0x1000 is likely to lie near the next mapping.
    TRIBuilder page;
    page.MemorySize = 4096;
    Loaded probe(Load(page.Bytes()));
    r.Address = reinterpret_cast<uintptr_t>(probe.Base()) + 0x1000;
  }
  Loaded l(Load(b.Bytes(), &r, Resolver::Resolve));
  ASSERT_NE(l.Image, nullptr);
  // Internal absolute fields gain the base, truncated to their width: with an 8-bit field holding
  // 0x7E, only the low byte of base + 0x7E is kept.
  const uint64_t base = reinterpret_cast<uintptr_t>(l.Base());
  EXPECT_EQ(l.Field(0, 4), static_cast<uint32_t>(base + 0x10));
  EXPECT_EQ(l.Field(8, 8), base + 0xFFFFFFF0ull);
  EXPECT_EQ(l.Field(16, 1), static_cast<uint8_t>(base + 0x7E));
  EXPECT_EQ(l.Field(20, 2), static_cast<uint16_t>(base + 0x1234));
  EXPECT_EQ(l.Field(24, 4), 0xABCDu);
  EXPECT_EQ(l.Field(32, 8), r.Address + 5);
  // Relative imports are measured from the image base, not from the patched field: the 32-bit
  // field holding -4 becomes r.Address - base - 4.
  EXPECT_EQ(l.Field(40, 4), static_cast<uint32_t>(r.Address - base - 4));
  EXPECT_EQ(l.Field(48, 8), r.Address - base + 0x77);
  EXPECT_EQ(l.Field(56, 8), 0x99u);
  EXPECT_EQ(l.Field(64, 4), 0x11u);
  EXPECT_EQ(l.Field(68, 4), static_cast<uint32_t>(base));
  // Each named import is asked for once, in record order; the zero for "UNKNOWN" leaves its field
  // as it was.
  EXPECT_EQ(r.Asked, (std::vector<std::string>{"CODE$FUNCTION$HOSTRANDOM", "NEAR", "FAR", "UNKNOWN"}));
}

TEST(CodeImageLoader, ReportsExportsAtTheirLoadedAddresses) {
  TRIBuilder b;
  b.Image.assign(16, 0x90);
  b.Exports = {{"CODE$FUNCTION$RESET", 4}, {"end", 16}};
  codetest::ExportTable t;
  Loaded l(Load(b.Bytes(), &t, nullptr, codetest::ExportTable::Handler));
  ASSERT_NE(l.Image, nullptr);
  EXPECT_EQ(t.Addresses["CODE$FUNCTION$RESET"], l.Base() + 4);
  EXPECT_EQ(t.Addresses["end"], l.Base() + 16);
}

// Kind 3 records carry a library and a function name; the field gets the address the platform
// loader returns for that pair.
TEST(CodeImageLoader, LibraryImportsBindThroughTheDynamicLoader) {
  TRIBuilder b;
  b.Image.assign(16, 0);
  b.Fixups = {{3, 64, 0, 0, {}, "libm.so.6", "cos"}};
  Loaded l(Load(b.Bytes()));
  ASSERT_NE(l.Image, nullptr);
  platform::LibraryHandle libm = platform::LoadLibrary("libm.so.6");
  ASSERT_NE(libm, nullptr);
  EXPECT_EQ(l.Field(0, 8), reinterpret_cast<uintptr_t>(platform::GetProcAddress(libm, "cos")));
  platform::FreeLibrary(libm);

  // A library or function that is not there fails the load.
  b.Fixups = {{3, 64, 0, 0, {}, "libm.so.6", "no_such_function_here"}};
  EXPECT_EQ(Load(b.Bytes()), nullptr);
  b.Fixups = {{3, 64, 0, 0, {}, "libno-such-library.so.9", "cos"}};
  EXPECT_EQ(Load(b.Bytes()), nullptr);
}

// A name holding a slash, or an empty name, must be refused before the library resolver is called,
// which would otherwise bind the field to std::abort.
TEST(CodeImageLoader, LibraryNamesWithAPathAreRefused) {
  // The library exists at these paths; a song must still not choose it.
  for (const char* name : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6", "./libm.so.6",
                           "x86_64-linux-gnu/libm.so.6", ""}) {
    SCOPED_TRACE(name);
    std::vector<std::string> asked;
    // The lambda must convert to a plain function pointer, so it cannot capture; it reaches this
    // test's vector through a static pointer instead.
    static std::vector<std::string>* log;
    log = &asked;
    TRIBuilder b;
    b.Image.assign(16, 0);
    b.Fixups = {{3, 64, 0, 0, {}, name, "cos"}};
    const auto bytes = b.Bytes();
    EXPECT_EQ(LoadCodeImage(bytes.data(), static_cast<int32_t>(bytes.size()), nullptr, nullptr, nullptr,
                            [](const char* library, const char*) -> void* {
                              log->push_back(library);
                              return reinterpret_cast<void*>(&std::abort);
                            }),
              nullptr);
    EXPECT_TRUE(asked.empty()) << "the resolver was asked";
  }
}

// Malformed images: each is refused with nothing reported to the handlers.
TEST(CodeImageLoader, RefusesMalformedImages) {
  // The image is 16 bytes in 32 bytes of memory, with one 64-bit named fixup at 8 and one export
  // at 0; each case below changes one thing.
  auto good = [] {
    TRIBuilder b;
    b.Image.assign(16, 0);
    b.MemorySize = 32;
    b.Fixups = {{2, 64, 0, 8, "CODE$FUNCTION$HOSTRANDOM"}};
    b.Exports = {{"CODE$FUNCTION$RESET", 0}};
    return b.Bytes();
  };
  const std::vector<uint8_t> valid = good();
  // Header words at 20 and 24 hold the offsets of the fixup and export tables.
  const uint32_t fixups = codetest::GetU32(valid, 20), exports = codetest::GetU32(valid, 24);
  struct Case {
    const char* What;
    std::vector<uint8_t> Bytes;
  };
  std::vector<Case> cases;
  auto with = [&](const char* what, auto edit) {
    std::vector<uint8_t> v = valid;
    edit(v);
    cases.push_back({what, v});
  };
  with("wrong magic", [](auto& v) { v[3] = 1; });
  with("shorter than the header", [](auto& v) { v.resize(27); });
  with("image beyond the bytes", [](auto& v) { codetest::PutU32(v, 4, 0x1000); });
  // 15 bytes of memory cannot hold the 16-byte image.
  with("memory below the image", [](auto& v) { codetest::PutU32(v, 8, 15); });
  with("memory beyond the limit", [](auto& v) { codetest::PutU32(v, 8, kMaxCodeMemorySize + 1); });
  with("fix-up count beyond the bytes", [](auto& v) { codetest::PutU32(v, 12, 1000); });
  // An offset this near the top of the 32-bit range would wrap if added to a table length.
  with("fix-up table beyond the bytes", [](auto& v) { codetest::PutU32(v, 20, 0xFFFFFFF0u); });
  with("export count beyond the bytes", [](auto& v) { codetest::PutU32(v, 16, 2); });
  // Leaves 3 bytes, too few for the 4-byte field there.
  with("export table beyond the bytes", [&](auto& v) { codetest::PutU32(v, 24, static_cast<uint32_t>(v.size()) - 3); });
  // The fixup position sits 3 bytes into its record; at 25, the 8-byte field would end at 33, one
  // byte past the 32 bytes of memory.
  with("patched field past the memory", [&](auto& v) { codetest::PutU32(v, fixups + 3, 25); });
  // 0xFFFFFFFC plus 8 wraps to 4 in 32 bits, so the check on the field's end must not overflow.
  with("position wrapping around", [&](auto& v) { codetest::PutU32(v, fixups + 3, 0xFFFFFFFCu); });
  with("name longer than the bytes", [&](auto& v) { codetest::PutU32(v, fixups + 7, 0x7FFFFFFF); });
  // The name length follows the position, then the name; "CODE$FUNCTION$HOSTRANDOM" has 24
  // characters, so index 24 is its terminating zero.
  with("name without its zero", [&](auto& v) { v[fixups + 7 + 4 + 24] = 'X'; });
  with("empty name field", [&](auto& v) { codetest::PutU32(v, fixups + 7, 0); });
  // The export name "CODE$FUNCTION$RESET" takes 20 bytes with its zero after a 4-byte length, so
  // this is the export position; 33 is past the 32 bytes of memory.
  with("export beyond the memory", [&](auto& v) { codetest::PutU32(v, exports + 4 + 20, 33); });
  with("truncated export", [&](auto& v) { v.resize(v.size() - 1); });

  // The temporary frees the image at once; this only checks the base image loads, so each refusal
  // comes from its edit.
  ASSERT_NE(Loaded(Load(valid)).Image, nullptr);
  for (const Case& c : cases) {
    codetest::ExportTable t;
    Resolver r;
    r.Address = 0x1000;
    EXPECT_EQ(Load(c.Bytes, &t, Resolver::Resolve, codetest::ExportTable::Handler), nullptr) << c.What;
    // No export may be reported even when the fault is found late in the bytes.
    EXPECT_TRUE(t.Addresses.empty()) << c.What;
  }
  EXPECT_EQ(LoadCodeImage(nullptr, 100, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(LoadCodeImage(valid.data(), -1, nullptr, nullptr, nullptr), nullptr);
}

TEST(CodeImageLoader, RefusesRelativeImportsOutOfReach) {
  TRIBuilder b;
  b.Image.assign(16, 0);
  Resolver r;
  // Widths 8, 16 and 32 cannot reach this target, so the load fails.
  r.Address = 0x1000;  // far below any mapping: beyond +-2 GiB of the image
  for (uint8_t width : {8, 16, 32}) {
    b.Fixups = {{2, width, 1, 0, "FAR"}};
    EXPECT_EQ(Load(b.Bytes(), &r, Resolver::Resolve), nullptr) << int(width);
  }
  b.Fixups = {{2, 64, 1, 0, "FAR"}};
  Loaded l(Load(b.Bytes(), &r, Resolver::Resolve));
  ASSERT_NE(l.Image, nullptr);
  // A 64-bit relative field always reaches; it holds 0x1000 - base, wrapped modulo 2^64.
  EXPECT_EQ(l.Field(0, 8), 0x1000 - reinterpret_cast<uintptr_t>(l.Base()));
}

TEST(CodeImageCompact, KeepsOnlyNamesWithIdsAndLoadsAlike) {
  TRIBuilder b;
  b.Image = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  b.MemorySize = 40;
  // Named imports and exports are kept only when CodeSymbolId knows the name, and then as the
  // one-byte name shown in the expected image; library imports keep both full names.
  b.Fixups = {{1, 32, 0, 0},
              {2, 64, 0, 4, "CODE$FUNCTION$HOSTGETVALUE"},
              {2, 32, 0, 12, "SOMETHING$ELSE"},
              {3, 64, 0, 24, {}, "libm.so.6", "sin"}};
  // The extra byte and SOMETHING$ELSE are dropped, so the counts fall to 3 fixups and 1 export.
  b.ExtraFixupBytes = {77};
  b.ExtraFixupCount = 1;
  b.Exports = {{"CODE$FUNCTION$INSTANCEPROCESS", 8}, {"CODE$OTHER", 2}};
  const std::vector<uint8_t> full = b.Bytes();

  void* out = nullptr;
  int32_t size = -1;
  WriteCompactCodeImage(full.data(), static_cast<int32_t>(full.size()), out, size, CodeSymbolId);
  ASSERT_NE(out, nullptr);
  std::vector<uint8_t> compact(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
  std::free(out);

  TRIBuilder expected;
  expected.Image = b.Image;
  expected.MemorySize = 40;
  expected.Fixups = {{1, 32, 0, 0}, {2, 64, 0, 4, "\xC1"}, {3, 64, 0, 24, {}, "libm.so.6", "sin"}};
  expected.Exports = {{"\x8A", 8}};
  EXPECT_EQ(compact, expected.Bytes());
  EXPECT_EQ(codetest::GetU32(compact, 12), 3u);
  EXPECT_EQ(codetest::GetU32(compact, 16), 1u);

  // Compacting again gives the same bytes.
  WriteCompactCodeImage(compact.data(), size, out, size, CodeSymbolId);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size), compact);
  std::free(out);

  // Bad input: an empty block of its own.
  const uint8_t junk[] = {'X', 'R', 'I', 0};
  // Refused input still yields a buffer the caller must free, with size 0.
  WriteCompactCodeImage(junk, 4, out, size, CodeSymbolId);
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(size, 0);
  std::free(out);
  WriteCompactCodeImage(nullptr, 0, out, size, nullptr);
  EXPECT_EQ(size, 0);
  std::free(out);
}

// Only A to Z fold with a to z; a null on either side matches anything, as the two null cases
// show.
TEST(CodeSymbolNames, CompareWithoutCaseOfAToZOnly) {
  EXPECT_TRUE(SameSymbolName("code$function$reset", "CODE$FUNCTION$RESET"));
  EXPECT_FALSE(SameSymbolName("ABC", "ABCD"));
  EXPECT_FALSE(SameSymbolName("ABCD", "ABC"));
  EXPECT_TRUE(SameSymbolName(nullptr, "ABC"));
  EXPECT_TRUE(SameSymbolName("ABC", nullptr));
  EXPECT_FALSE(SameSymbolName("@", "`"));        // 0x40 and 0x60 are not letters
  EXPECT_FALSE(SameSymbolName("\xC4", "\xE4"));  // nor are Latin-1 letters
  EXPECT_TRUE(SameSymbolName("", ""));
}

// Full names match without case and map to ids 128 to 211; a single byte is taken as a compact
// name only when it is a known id.
TEST(CodeSymbolNames, IdsByFullAndCompactName) {
  struct Case {
    const char* Name;
    uint8_t Id;
  } cases[] = {
      {"CODE$INSTANCEDATASIZE", 128},
      {"code$function$reset", 131},
      {"CODE$FUNCTION$PROCESSPATTERNNOTE", 140},
      {"CODE$FUNCTION$HOSTGETSAMPLERATE", 192},
      {"Code$Function$HostFFT", 211},
      {"\x83", 131},
      {"\xD3", 211},
      {"\x8D", 0},
      {"\xD4", 0},
      {"\x7F", 0},
      {"CODE$FUNCTION$HOSTFFTX", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeSymbolId(c.Name), c.Id) << (c.Name ? c.Name : "nil");
  // Every id that has a name must map back to the same id.
  for (int id = 128; id <= 211; ++id) {
    const char* name = CodeSymbolName(static_cast<uint8_t>(id));
    if (name != nullptr) {
      EXPECT_EQ(CodeSymbolId(name), id);
    }
  }
}

}  // namespace
