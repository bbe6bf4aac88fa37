// Import and export tables built by the passes, read back the way a loader
// reads them (every address is image-relative; here the section starts at
// 0, so an address is an offset into its section).
#include "ImportExportTestSupport.h"

#include "assembler/Backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace morvandelisk {
namespace {

using testing::DecodeImports;
using testing::Hex;

const char* kImports = R"(.library("KERNEL32.dll"){
ExitProcess = "ExitProcess"
GetTickCount = "GetTickCount"
Beep = "Beep"
}
.library("USER32.dll"){
MessageBoxA = "MessageBoxA"
}
.library("UNUSED.dll"){
Nothing = "Nothing"
}
.section(".text", 0x60000020, 16){
start: call [GetTickCount]
  push 0
  call [MessageBoxA]
  call [ExitProcess]
}
)";

struct TObject {
  std::unique_ptr<TAssembler> Assembler = std::make_unique<TAssembler>();
  bool Ok = false;
  const TAssemblerSection* Section(const std::string& name) const {
    for (const TAssemblerSection* s = Assembler->Program->FirstSection; s != nullptr; s = s->Next)
      if (s->Name == name) return s;
    return nullptr;
  }
};

TObject Build(const std::string& source, uint8_t target) {
  TObject o;
  o.Assembler->Options.Target = target;
  const bool wide = target == kTargetCOFF64 || target == kTargetPE64;
  o.Assembler->Pass.Bits = wide ? 64 : 32;
  o.Assembler->Parse(wide ? ".bits(64)\n" + source : source);
  if (target == kTargetPE32 || target == kTargetPE64) {
    // No PE writer here: the passes and an object's fix-up resolution.
    o.Ok = o.Assembler->RunPasses() && ResolveFixups(*o.Assembler, kOutputCOFF);
  } else {
    TMemoryStream out;
    o.Ok = o.Assembler->SaveToStream(out);
  }
  return o;
}

uint32_t Dword(const std::vector<uint8_t>& b, std::size_t at) {
  return at + 4 > b.size() ? 0xDEADBEEF : b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

TEST(ImportTables, LayoutRelocationsAndSymbols) {
  for (const uint8_t target : {kTargetCOFF32, kTargetCOFF64}) {
    SCOPED_TRACE(static_cast<int>(target));
    const bool wide = target == kTargetCOFF64;
    const TObject o = Build(kImports, target);
    ASSERT_TRUE(o.Ok) << o.Assembler->Messages.FirstError;
    const TAssemblerSection* idata = o.Section(".idata");
    ASSERT_NE(nullptr, idata);
    EXPECT_EQ(0x40000040, IntToInt64(idata->Flags));
    const std::vector<uint8_t>& bytes = idata->Data.Bytes();
    // Only used functions and the libraries they come from; one entry per
    // function although the text imports none of them twice.
    std::string error;
    EXPECT_EQ("KERNEL32.dll:ExitProcess,GetTickCount;USER32.dll:MessageBoxA", DecodeImports(bytes, 0, wide, error))
        << error;
    const TDirectoryEntry& entry = o.Assembler->Program->DirectoryEntries[1];
    EXPECT_EQ(idata, entry.Section);
    EXPECT_EQ(0, entry.StartOffset);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), entry.Size);
    // The first name of a library stands two bytes after the address
    // table's terminator, which serves as its hint; the next has its own.
    const uint32_t lookup = Dword(bytes, 0);
    const uint32_t firstHint = Dword(bytes, lookup);
    EXPECT_EQ(0u, bytes.at(firstHint) | bytes.at(firstHint + 1));
    EXPECT_EQ("ExitProcess", std::string(reinterpret_cast<const char*>(&bytes.at(firstHint + 2))));
    // Every address in the tables is an image-relative relocation on the
    // section; the high half of a 64-bit entry stays zero.
    int image = 0;
    for (const TAssemblerFixup* f : idata->Relocations) {
      EXPECT_EQ(idata, f->TargetSection);
      EXPECT_EQ(nullptr, f->Symbol);
      EXPECT_EQ(32, f->Bits);
      EXPECT_NE(0u, f->RelocationFlags & 4);
      ++image;
    }
    EXPECT_EQ(2 * 3 + 2 * 3, image);  // three per descriptor, two per function
    // The import symbols stand on their address-table slots; code reaches
    // them through the section.
    const TUserSymbol* exitProcess = o.Assembler->Program->Imports.front()->Symbol;
    EXPECT_EQ(idata, exitProcess->Section);
    EXPECT_EQ(o.Assembler->Program->Imports.front()->Address, exitProcess->Position);
    EXPECT_EQ(Dword(bytes, 16) + 0u, static_cast<uint32_t>(exitProcess->Position));
    const TAssemblerSection* text = o.Section(".text");
    ASSERT_EQ(3u, text->Relocations.size());
    for (const TAssemblerFixup* f : text->Relocations) EXPECT_EQ(idata, f->TargetSection);
  }
}

TEST(ImportTables, NothingUsedMeansNoSection) {
  const TObject o =
      Build(".library(\"A.dll\"){\nf = \"f\"\n}\n.section(\".text\", 0x60000020){\nret\n}\n", kTargetCOFF32);
  ASSERT_TRUE(o.Ok) << o.Assembler->Messages.FirstError;
  EXPECT_EQ(nullptr, o.Section(".idata"));
  EXPECT_EQ(nullptr, o.Assembler->Program->DirectoryEntries[1].Section);
}

TEST(ImportTables, SecondNameSharesTheSlot) {
  const TObject o = Build(
      ".library(\"A.dll\"){\nf = \"fn\"\ng = \"fn\"\n}\n.section(\".text\", 0x60000020){\ncall [f]\ncall [g]\n}\n",
      kTargetCOFF32);
  ASSERT_TRUE(o.Ok) << o.Assembler->Messages.FirstError;
  ASSERT_EQ(1u, o.Assembler->Program->Imports.size());
  const TAssemblerSection* text = o.Section(".text");
  ASSERT_NE(nullptr, text);
  const std::vector<uint8_t>& code = text->Data.Bytes();
  EXPECT_EQ(Dword(code, 2), Dword(code, 8));
}

TEST(DirectoryEntries, ABlockInASectionRecordsItsExtent) {
  const TObject o =
      Build(".section(\".text\", 0x60000020){\nnop\n.directoryentry(2){\ndd 1, 2\n}\nret\n}\n", kTargetCOFF32);
  ASSERT_TRUE(o.Ok) << o.Assembler->Messages.FirstError;
  const TDirectoryEntry& entry = o.Assembler->Program->DirectoryEntries[2];
  EXPECT_EQ(o.Section(".text"), entry.Section);
  EXPECT_EQ(1, entry.StartOffset);
  EXPECT_EQ(8, entry.Size);
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {".directoryentry(2){\nnop\n}\n", "Directory entries are allowed inside sections only"},
      {".section(\".text\", 0x20){\n.directoryentry(16){\nnop\n}\n}\n",
       "Result longint constant value of directory entry expression is out of bound"},
      {".section(\".text\", 0x20){\n.directoryentry(\"a\"){\nnop\n}\n}\n",
       "Result of directory entry expression must be a longint content"},
  };
  for (const auto& c : cases) {
    const TObject bad = Build(c.source, kTargetCOFF32);
    EXPECT_FALSE(bad.Ok) << c.source;
    EXPECT_NE(std::string::npos, bad.Assembler->Messages.FirstError.find(c.error))
        << bad.Assembler->Messages.FirstError;
  }
}

TEST(ExportTables, DirectoryWithSortedNamesAndImageRelativeAddresses) {
  const TObject o = Build(R"(.section(".text", 0x60000020){
nop
zeta: ret
alpha: nop
  ret
}
.export(zeta = "Zeta")
.export(alpha = "Alpha")
)",
                          kTargetPE32);
  ASSERT_TRUE(o.Ok) << o.Assembler->Messages.FirstError;
  const TAssemblerSection* edata = o.Section(".edata");
  ASSERT_NE(nullptr, edata);
  const std::vector<uint8_t>& b = edata->Data.Bytes();
  const TDirectoryEntry& entry = o.Assembler->Program->DirectoryEntries[0];
  EXPECT_EQ(edata, entry.Section);
  EXPECT_EQ(static_cast<int64_t>(b.size()), entry.Size);
  EXPECT_EQ(1u, Dword(b, 16));  // ordinal base
  EXPECT_EQ(2u, Dword(b, 20));
  EXPECT_EQ(2u, Dword(b, 24));
  const uint32_t functions = Dword(b, 28), names = Dword(b, 32), ordinals = Dword(b, 36);
  auto text = [&](uint32_t at) { return std::string(reinterpret_cast<const char*>(&b.at(at))); };
  EXPECT_EQ("", text(Dword(b, 12)));  // the module name
  // Names in byte order, each with the index of its function.
  EXPECT_EQ("Alpha", text(Dword(b, names)));
  EXPECT_EQ("Zeta", text(Dword(b, names + 4)));
  EXPECT_EQ("0100", Hex({b.at(ordinals), b.at(ordinals + 1)}));
  EXPECT_EQ("0000", Hex({b.at(ordinals + 2), b.at(ordinals + 3)}));
  // Functions in EXPORT order: offsets in .text, relocated image-relative
  // through .text.
  EXPECT_EQ(1u, Dword(b, functions));
  EXPECT_EQ(2u, Dword(b, functions + 4));
  const TAssemblerSection* code = o.Section(".text");
  int onText = 0;
  for (const TAssemblerFixup* f : edata->Relocations) {
    EXPECT_NE(0u, f->RelocationFlags & 4);
    EXPECT_EQ(32, f->Bits);
    if (f->TargetSection == code) ++onText;
  }
  EXPECT_EQ(2, onText);
  // What a PE writer reads: the export items with their ordinals.
  const auto& exports = o.Assembler->Program->Exports;
  ASSERT_EQ(2u, exports.size());
  EXPECT_EQ(1, exports[0]->Ordinal);
  EXPECT_EQ("Zeta", exports[0]->Name);
  EXPECT_EQ(2, exports[1]->Ordinal);
}

TEST(ExportTables, AnExportThatIsNoLabelIsAnError) {
  const TObject o = Build(".section(\".text\", 0x60000020){\nret\n}\nk = 5\n.export(k = \"K\")\n", kTargetPE32);
  EXPECT_FALSE(o.Ok);
  EXPECT_NE(std::string::npos, o.Assembler->Messages.FirstError.find("The export \"K\" is not a label in a section"))
      << o.Assembler->Messages.FirstError;
  // Object files carry no export directory.
  const TObject coff = Build(".section(\".text\", 0x60000020){\nf: ret\n}\n.export(f = \"F\")\n", kTargetCOFF32);
  EXPECT_TRUE(coff.Ok) << coff.Assembler->Messages.FirstError;
  EXPECT_EQ(nullptr, coff.Section(".edata"));
}

}  // namespace
}  // namespace morvandelisk
