// MZ executables and OMF objects, read back by small readers of their own.
#include "OutputTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace morvandelisk {
namespace {

using testing::Build;
using testing::Hex;
using testing::U16;

struct TMZ {
  uint64_t LastPage, Pages, Relocations, HeaderParagraphs, MinExtra, MaxExtra, SS, SP, Checksum, IP, CS, Table, Overlay;
  std::vector<std::pair<uint64_t, uint64_t>> Entries;  // offset, segment
  std::vector<uint8_t> Image;
};

TMZ ReadMZ(const std::vector<uint8_t>& b) {
  TMZ m{};
  EXPECT_EQ(0x5A4Du, U16(b, 0));
  uint64_t* fields[] = {&m.LastPage, &m.Pages, &m.Relocations, &m.HeaderParagraphs, &m.MinExtra,
                        &m.MaxExtra, &m.SS,    &m.SP,          &m.Checksum,         &m.IP,
                        &m.CS,       &m.Table, &m.Overlay};
  for (std::size_t i = 0; i < 13; ++i) *fields[i] = U16(b, 2 + 2 * i);
  // The page count and the bytes of the last page give the file size.
  const uint64_t size = m.LastPage == 0 ? m.Pages * 512 : (m.Pages - 1) * 512 + m.LastPage;
  EXPECT_EQ(b.size(), size);
  const uint64_t header = m.HeaderParagraphs * 16;
  EXPECT_LE(m.Table + 4 * m.Relocations, header);
  for (uint64_t i = 0; i < m.Relocations; ++i)
    m.Entries.emplace_back(U16(b, m.Table + 4 * i), U16(b, m.Table + 4 * i + 2));
  if (header <= b.size()) m.Image.assign(b.begin() + static_cast<std::ptrdiff_t>(header), b.end());
  return m;
}

TEST(MZ, HeaderOfSmallProgramsPagesAndReservations) {
  // Ten bytes, no relocations, the entry point after two of them.
  testing::TAssembled r = Build(".target(mzexe)\nnop\nnop\n.entrypoint\ntimes 8 nop\n");
  ASSERT_TRUE(r.Ok) << r.Error;
  TMZ m = ReadMZ(r.Bytes);
  EXPECT_EQ(42u, r.Bytes.size());
  EXPECT_EQ(42u, m.LastPage);
  EXPECT_EQ(1u, m.Pages);
  EXPECT_EQ(0u, m.Relocations);
  EXPECT_EQ(2u, m.HeaderParagraphs);
  EXPECT_EQ(0u, m.MinExtra);
  EXPECT_EQ(0xFFFFu, m.MaxExtra);
  EXPECT_EQ(4u, m.SS);
  EXPECT_EQ(0xFFFFu, m.SP);
  EXPECT_EQ(0x102u, m.IP);
  EXPECT_EQ(0xFFF0u, m.CS);
  EXPECT_EQ(28u, m.Table);
  EXPECT_EQ(std::vector<uint8_t>(10, 0x90), m.Image);

  // Exactly 512 bytes with the header: no partial last page.
  r = Build(".target(mzexe)\ntimes 480 nop\n");
  m = ReadMZ(r.Bytes);
  EXPECT_EQ(512u, r.Bytes.size());
  EXPECT_EQ(0u, m.LastPage);
  EXPECT_EQ(1u, m.Pages);

  // END followed by 100 reserved bytes: 7 paragraphs beyond the file, none in it.
  r = Build(".target(mzexe)\nmov ax, 1\n.end\nresb 100\n");
  ASSERT_TRUE(r.Ok) << r.Error;
  m = ReadMZ(r.Bytes);
  EXPECT_EQ(7u, m.MinExtra);
  EXPECT_EQ(3u, m.Image.size());
  EXPECT_EQ(3u + 7 + 1, m.SS);

  // Labels count from 0x100, as in a COM program.
  r = Build(".target(mzexe)\nmov ax, here\nhere: ret\n");
  EXPECT_EQ("B803 01C3", Hex(ReadMZ(r.Bytes).Image).insert(4, " "));
}

TEST(MZ, SegmentRelocationsAndTheirLimit) {
  testing::TAssembled r =
      Build(".target(mzexe)\nmov ax, seg16 data\nmov ds, ax\nnop\ndw seg16 data, data\ndata: db 1\n");
  ASSERT_TRUE(r.Ok) << r.Error;
  TMZ m = ReadMZ(r.Bytes);
  ASSERT_EQ(2u, m.Relocations);
  // The places hold the program's segment; the loader adds its own.
  EXPECT_EQ((std::pair<uint64_t, uint64_t>{1, 0}), m.Entries[0]);
  EXPECT_EQ((std::pair<uint64_t, uint64_t>{6, 0}), m.Entries[1]);
  EXPECT_EQ(0xFFF0u, U16(m.Image, 1));
  EXPECT_EQ(0xFFF0u, U16(m.Image, 6));
  EXPECT_EQ(0x10Au, U16(m.Image, 8));
  EXPECT_EQ(48u, m.HeaderParagraphs * 16);  // 28 + 2 x 4 bytes, on 16
  // The first relocation lands on the immediate of the MOV, as objdump sees it.
  if (testing::HaveTool("objdump")) {
    const std::string dir = testing::ScratchDir("mz");
    testing::WriteBytes(dir + "/image.bin", m.Image);
    std::string text;
    ASSERT_TRUE(testing::RunCommand("objdump -D -b binary -m i8086 --adjust-vma=0x100 " + dir + "/image.bin", &text));
    EXPECT_NE(std::string::npos, text.find("100:\tb8 f0 ff             \tmov    $0xfff0,%ax")) << text;
    EXPECT_NE(std::string::npos, text.find("103:\t8e d8                \tmov    %ax,%ds")) << text;
  }

  // Places past 16 bytes go to the next paragraph's segment.
  r = Build(".target(mzexe)\ntimes 37 nop\ndw seg16 x\nx: ret\n");
  m = ReadMZ(r.Bytes);
  ASSERT_EQ(1u, m.Entries.size());
  EXPECT_EQ((std::pair<uint64_t, uint64_t>{5, 2}), m.Entries[0]);

  // 65,535 relocations fit the table; one more is an error and writes nothing.
  r = Build(".target(mzexe)\ntimes 65535 dw seg16 x\nx: ret\n");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(65535u, ReadMZ(r.Bytes).Entries.size());
  auto a = std::make_unique<TAssembler>();
  a->Parse(".target(mzexe)\ntimes 65536 dw seg16 x\nx: ret\n");
  TMemoryStream out;
  out.Write("keep", 4);
  EXPECT_FALSE(a->SaveToStream(out));
  EXPECT_NE(std::string::npos, a->Messages.FirstError.find("Too many relocations")) << a->Messages.FirstError;
  EXPECT_EQ(4u, out.Size());
}

// SEGMENT blocks begin on a paragraph; SEG16 gives a label's segment (a
// relocated paragraph counted from the program's first segment, 0x10 below
// the image), OFS16 its offset inside it.
TEST(MZ, SegmentsTheirParagraphsOffsetsAndRelocations) {
  const testing::TAssembled r = Build(R"(.target(mzexe)
start: mov ax, seg16 data
  mov ds, ax
  mov dx, ofs16 msg
  mov ah, 9
  int 0x21
  mov bx, seg16 more
  mov cx, ofs16 more
  mov ax, 0x4C00
  int 0x21
.segment(data){
  db 1, 2, 3
msg: db "hi$"
  dw ofs16 msg, seg16 msg
}
.segment(more){
  db 7
}
)");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ("", r.Warnings);
  const TMZ m = ReadMZ(r.Bytes);
  // Code 23 bytes, filled to 32; "data" 10 bytes, filled to 48; "more" 1.
  ASSERT_EQ(49u, m.Image.size());
  ASSERT_EQ(3u, m.Relocations);
  EXPECT_EQ((std::pair<uint64_t, uint64_t>{1, 0}), m.Entries[0]);
  EXPECT_EQ((std::pair<uint64_t, uint64_t>{13, 0}), m.Entries[1]);
  EXPECT_EQ((std::pair<uint64_t, uint64_t>{8, 2}), m.Entries[2]);  // 32 + 8: in the data segment's paragraph
  EXPECT_EQ(0x100u, m.IP);
  EXPECT_EQ(0xFFF0u, m.CS);
  // Image-relative paragraphs: the loader adds where it put the image.
  EXPECT_EQ(2u, U16(m.Image, 1));
  EXPECT_EQ(3u, U16(m.Image, 13));
  EXPECT_EQ(0u, U16(m.Image, 16));  // ofs16 more: the segment's own start
  EXPECT_EQ("0102036869240300", Hex(std::vector<uint8_t>(m.Image.begin() + 32, m.Image.begin() + 40)));
  EXPECT_EQ(2u, U16(m.Image, 40));
  EXPECT_EQ(7, m.Image[48]);
  if (testing::HaveTool("objdump")) {
    const std::string dir = testing::ScratchDir("mzseg");
    testing::WriteBytes(dir + "/image.bin", m.Image);
    std::string text;
    ASSERT_TRUE(testing::RunCommand(
        "objdump -D -b binary -m i8086 --adjust-vma=0x100 --stop-address=0x117 " + dir + "/image.bin", &text));
    for (const char* line : {"mov    $0x2,%ax", "mov    %ax,%ds", "mov    $0x3,%dx", "mov    $0x3,%bx",
                             "mov    $0x0,%cx", "mov    $0x4c00,%ax"})
      EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
  }
}

// The header's CS:IP reaches the entry point: CS 0xFFF0 and IP 0x100 plus
// the entry while IP holds that, past it CS at the entry's segment (IP its
// offset there, as OFS16 counts) or at its own paragraph; an entry past 64
// KiB into its segment is refused at its line, never written as another
// place.
TEST(MZ, EntryPointsPast64KiBAreReachedOrRefused) {
  const struct {
    const char* Body;
    int64_t Entry;  // in the load module; -1: refused
    uint64_t CS, IP;
    const char* Error;
  } cases[] = {
      {"nop\n.entrypoint\nret", 1, 0xFFF0, 0x101, nullptr},
      {"resb 0xFEFF\n.entrypoint\nret", 0xFEFF, 0xFFF0, 0xFFFF, nullptr},
      {"resb 0xFF00\n.entrypoint\nret", 0xFF00, 0x0FF0, 0, nullptr},
      {"resb 0x12000\nnop\nnop\nnop\n.entrypoint\nret", 0x12003, 0x1200, 3, nullptr},
      // In a segment: its paragraph, whatever lies before it.
      {"resb 0x12008\n.segment(far){\nnop\n.entrypoint\nret\n}", 0x12011, 0x1201, 1, nullptr},
      {"resb 0x12000\n.segment(far){\n.entrypoint\nret\n}", 0x12000, 0x1200, 0, nullptr},
      {"nop\n.segment(s){\nnop\n.entrypoint\nret\n}", 0x11, 0xFFF0, 0x111, nullptr},
      {"nop\n.segment(s){\nresb 0xFFFF\n.entrypoint\nret\n}", 0x1000F, 0x1, 0xFFFF, nullptr},
      // An origin of its own: CS stays 16 paragraphs below, and IP reaches
      // the entry also from an origin off a paragraph.
      {".startoffset(0x200)\nnop\n.entrypoint\nret", 1, 0xFFE0, 0x201, nullptr},
      {".startoffset(0x105)\nnop\n.entrypoint\nret", 1, 0xFFF0, 0x101, nullptr},
      {".startoffset(0x20000)\nnop\n.entrypoint\nret", 1, 0, 1, nullptr},
      {"nop\n.segment(s){\nresb 0x10000\n.entrypoint\nret\n}", -1, 0, 0,
       "(5,12): The entry point lies 0x10000 bytes into its segment, past the 64 KiB"},
      // A segment begins on a paragraph of the module under an origin off
      // a paragraph too: CS at it reaches an entry up to 0xFFFF bytes in.
      {".startoffset(0x108)\nresb 0x12008\n.segment(far){\nnop\n.entrypoint\nret\n}", 0x12011, 0x1201, 1, nullptr},
      {".startoffset(0x105)\nnop\n.segment(s){\nresb 0xFFFF\n.entrypoint\nret\n}", 0x1000F, 0x1, 0xFFFF, nullptr},
      {".startoffset(0x10F)\nnop\n.segment(s){\nresb 0xFFF5\n.entrypoint\nret\n}", 0x10005, 0x1, 0xFFF5, nullptr},
      {".startoffset(7)\nnop\n.segment(s){\nresb 0xFFF9\n.entrypoint\nret\n}", 0x10009, 0x1, 0xFFF9, nullptr},
      {"resb 0xEFFF0\nnop\n.entrypoint\nret", 0xEFFF1, 0xEFFF, 1, nullptr},
      // CS 0xFFF0 to 0xFFFF are the paragraphs below the module, where the
      // loader's sum wraps: an entry that needs them is refused at its line.
      {"resb 0xFFF00\n.entrypoint\nret", -1, 0, 0,
       "(3,12): The MZ header's CS:IP cannot reach the entry point at 0xFFF00 in the load module"},
      {"resb 0xFFFC0\nnop\n.entrypoint\nret", -1, 0, 0, "(4,12): The MZ header's CS:IP cannot reach the entry point"},
      {"ret\n.end\nresb 0x100000\n.entrypoint\nret", -1, 0, 0,
       "(5,12): The MZ header's CS:IP cannot reach the entry point at 0x100001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    const testing::TAssembled r = Build(std::string(".target(mzexe)\n") + c.Body + "\n");
    if (c.Error != nullptr) {
      EXPECT_FALSE(r.Ok);
      EXPECT_NE(std::string::npos, r.Error.find(c.Error)) << r.Error;
      continue;
    }
    ASSERT_TRUE(r.Ok) << r.Error;
    const TMZ m = ReadMZ(r.Bytes);
    EXPECT_EQ(c.CS, m.CS);
    EXPECT_EQ(c.IP, m.IP);
    // CS counts from the load module, CS 0xFFF0 being 16 paragraphs below.
    // (CS from 0xF000 on stands for paragraphs below the module, where an
    // origin of up to 0xFFFF puts it.)
    const int64_t linear = (m.CS >= 0xF000 ? int64_t(m.CS) - 0x10000 : int64_t(m.CS)) * 16 + static_cast<int64_t>(m.IP);
    EXPECT_EQ(c.Entry, linear);
    ASSERT_LT(static_cast<std::size_t>(c.Entry), m.Image.size());
    EXPECT_EQ(0xC3, m.Image[static_cast<std::size_t>(c.Entry)]);
  }
}

// Far addresses land on their label's byte of the load module under any
// origin: the program loaded at a segment of its own, its relocations
// applied as a loader does, each SEG16:OFS16 pair after a marker points at
// the byte the label names, and CS:IP at the entry. A segment begins on a
// paragraph of the module, and a label outside any segment counts from
// the paragraph of the origin, as IP does.
TEST(MZ, FarAddressesLandOnTheirLabelUnderAnyOrigin) {
  const char* const program = R"(
  mov ax, seg16 data
  mov ds, ax
  mov dx, ofs16 msg
  ret
top: db "T"
  db 0xEE, 0xEE
  dw ofs16 top, seg16 top
.segment(data){
  db 1, 2, 3
msg: db "hi$"
  db 0xEE, 0xEE
  dw ofs16 msg, seg16 msg
}
.segment(more){
  resb 0xFFF0
  db 0xEE, 0xEE
  dw ofs16 go, seg16 go
.entrypoint
go: db 0xC3
}
)";
  constexpr uint64_t kLoad = 0x2000;  // the segment the loader puts the module at
  for (const char* origin : {"0x100", "0x105", "0x108", "0x10F", "7", "0x200", "0x1FF", "0"}) {
    SCOPED_TRACE(origin);
    const testing::TAssembled r = Build(std::string(".target(mzexe)\n.startoffset(") + origin + ")\n" + program);
    ASSERT_TRUE(r.Ok) << r.Error;
    TMZ m = ReadMZ(r.Bytes);
    ASSERT_EQ(4u, m.Relocations);
    for (const auto& [offset, segment] : m.Entries) {
      const uint64_t at = segment * 16 + offset;
      ASSERT_LT(at + 1, m.Image.size());
      const uint64_t word = (U16(m.Image, at) + kLoad) & 0xFFFF;
      m.Image[at] = static_cast<uint8_t>(word);
      m.Image[at + 1] = static_cast<uint8_t>(word >> 8);
    }
    std::string landed;
    for (std::size_t i = 0; i + 6 <= m.Image.size(); ++i) {
      if (m.Image[i] != 0xEE || m.Image[i + 1] != 0xEE) continue;
      const int64_t linear = int64_t(U16(m.Image, i + 4)) * 16 + int64_t(U16(m.Image, i + 2)) - int64_t(kLoad) * 16;
      ASSERT_GE(linear, 0);
      ASSERT_LT(static_cast<std::size_t>(linear), m.Image.size());
      landed += static_cast<char>(m.Image[static_cast<std::size_t>(linear)]);
      i += 5;
    }
    EXPECT_EQ("Th\xC3", landed);
    const int64_t cs = (int64_t(m.CS) + int64_t(kLoad)) & 0xFFFF;
    const int64_t entry = cs * 16 + int64_t(m.IP) - int64_t(kLoad) * 16;
    ASSERT_GE(entry, 0);
    ASSERT_LT(static_cast<std::size_t>(entry), m.Image.size());
    EXPECT_EQ(0xC3, m.Image[static_cast<std::size_t>(entry)]);
    // DS from the first instruction and DX from the third reach "hi$".
    const int64_t ds = (int64_t(U16(m.Image, 1)) * 16 + int64_t(U16(m.Image, 6))) - int64_t(kLoad) * 16;
    EXPECT_EQ('h', m.Image[static_cast<std::size_t>(ds)]);
  }
}

TEST(MZ, SegmentErrorsAndWarnings) {
  EXPECT_NE(std::string::npos,
            Build(".target(bin)\n.segment(s){\nnop\n}\n").Error.find("Segments in this target format not allowed"));
  const testing::TAssembled r = Build(".target(mzexe)\nmov ax, ofs16 x\nx: ret\n");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_NE(std::string::npos, r.Warnings.find("Label without segment")) << r.Warnings;
  EXPECT_EQ(0x103u, U16(ReadMZ(r.Bytes).Image, 1));
}

// SEG16 and OFS16 need a label or a segment, whether the value folded to a
// number while parsing (a literal, an EQU before its use), is a number only
// by the fix-ups (an assignment, an EQU after its use) or names a STRUCT.
TEST(MZ, SegmentPartsOfNumbersAndStructsAreErrors) {
  const char* const sources[] = {
      "k = 5\nmov ax, seg16 k\n",
      "k = 5\ndw ofs16 k\n",
      "dw seg16 k\nk equ 5\n",
      "k equ 5\ndw seg16 k\n",
      "k equ 5\nmov ax, ofs16 k\n",
      "mov ax, seg16 k\nk equ 5\n",
      "mov ax, seg16 5\n",
      "dw seg16 (2 + 3)\n",
      ".struct(st){x dword\ny word}\ndw seg16 st\n",
      ".struct(st){x dword\ny word}\nmov ax, ofs16 st\n",
      ".struct(st){x dword\ny word}\ndw ofs16 st.y\n",
  };
  for (const char* source : sources) {
    const testing::TAssembled r = Build(std::string(".target(mzexe)\n") + source);
    EXPECT_FALSE(r.Ok) << source;
    EXPECT_NE(std::string::npos, r.Error.find("Label or segment expected")) << source << r.Error;
  }
  // Labels and segments keep working beside a folded constant.
  const testing::TAssembled r = Build(".target(mzexe)\nk equ 5\nmov ax, k\ndw seg16 x, ofs16 x, k\nx: ret\n");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(1u, ReadMZ(r.Bytes).Relocations);
  // Outside MZ a SEG16 of a number stays the syntax error it was.
  EXPECT_NE(std::string::npos, Build(".target(bin)\nmov ax, seg16 5\n").Error.find("Expression syntax error"));
}

TEST(MZ, SectionsAndWideSegmentPlacesAreErrors) {
  EXPECT_NE(std::string::npos, Build(".target(mzexe)\nnop\n.section(\"x\", 0){\ndb 1\n}\n")
                                   .Error.find("Sections in this target format not allowed"));
  EXPECT_NE(std::string::npos,
            Build(".target(mzexe)\ndd seg16 x\nx: ret\n").Error.find("A segment relocation needs a 16-bit field"));
}

struct TRecord {
  uint8_t Type;
  std::vector<uint8_t> Content;
};

// Splits the file into records, checking each frame and checksum.
std::vector<TRecord> ReadOMF(const std::vector<uint8_t>& b) {
  std::vector<TRecord> records;
  std::size_t at = 0;
  while (at < b.size()) {
    if (at + 3 > b.size()) {
      ADD_FAILURE() << "a record header runs past the end";
      break;
    }
    const std::size_t length = U16(b, at + 1);
    if (length == 0 || at + 3 + length > b.size()) {
      ADD_FAILURE() << "record length " << length << " at " << at;
      break;
    }
    uint8_t sum = 0;
    for (std::size_t i = at; i < at + 3 + length; ++i) sum = static_cast<uint8_t>(sum + b[i]);
    EXPECT_EQ(0, sum) << "checksum of the record at " << at;
    records.push_back({b[at], std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at + 3),
                                                   b.begin() + static_cast<std::ptrdiff_t>(at + 2 + length))});
    at += 3 + length;
  }
  return records;
}

// Reads counted strings from a record's content starting at offset.
std::vector<std::string> Names(const std::vector<uint8_t>& content, std::size_t offset) {
  std::vector<std::string> names;
  while (offset < content.size()) {
    const std::size_t n = content[offset];
    if (offset + 1 + n > content.size()) {
      ADD_FAILURE() << "a counted name runs past its record";
      break;
    }
    names.emplace_back(content.begin() + static_cast<std::ptrdiff_t>(offset + 1),
                       content.begin() + static_cast<std::ptrdiff_t>(offset + 1 + n));
    offset += 1 + n;
  }
  return names;
}

TEST(OMF, HeaderAndTranslatorOnly) {
  const testing::TAssembled r = Build(".target(omf16)\nnop\n");
  ASSERT_TRUE(r.Ok) << r.Error;
  // THEADR with an empty name, then the translator comment.
  EXPECT_EQ(
      "800200007E"
      "8807000000566F7271C9",
      Hex(r.Bytes));
  const std::vector<TRecord> records = ReadOMF(r.Bytes);
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(0x80, records[0].Type);
  EXPECT_EQ(0x88, records[1].Type);
}

TEST(OMF, ImportAndExportDefinitionsWithCountedNames) {
  const std::string source =
      ".library(\"kernel32.dll\"){\nexitProcess = \"ExitProcess\"\nSAME = \"SAME\"\n}\n"
      "start: call exitProcess\ncall SAME\n.export(start = \"Start\")\n";
  const testing::TAssembled r16 = Build(".target(omf16)\n" + source);
  const testing::TAssembled r32 = Build(".target(omf32)\n" + source);
  ASSERT_TRUE(r16.Ok) << r16.Error;
  ASSERT_TRUE(r32.Ok) << r32.Error;
  EXPECT_EQ(Hex(r16.Bytes), Hex(r32.Bytes));
  const std::vector<TRecord> records = ReadOMF(r16.Bytes);
  ASSERT_EQ(5u, records.size());
  for (std::size_t i = 2; i < 5; ++i) {
    ASSERT_EQ(0x88, records[i].Type);
    ASSERT_GE(records[i].Content.size(), 4u);
    EXPECT_EQ(0x00, records[i].Content[0]);
    EXPECT_EQ(0xA0, records[i].Content[1]);
    EXPECT_EQ(0x00, records[i].Content[3]);  // by name; no export flags
  }
  // IMPDEF: the name the module uses, the library, the entry name (empty
  // when the same).
  EXPECT_EQ(0x01, records[2].Content[2]);
  EXPECT_EQ((std::vector<std::string>{"EXITPROCESS", "kernel32.dll", "ExitProcess"}), Names(records[2].Content, 4));
  EXPECT_EQ((std::vector<std::string>{"SAME", "kernel32.dll", ""}), Names(records[3].Content, 4));
  // EXPDEF: the exported name, then the internal one.
  EXPECT_EQ(0x02, records[4].Content[2]);
  EXPECT_EQ((std::vector<std::string>{"Start", "START"}), Names(records[4].Content, 4));
}

TEST(OMF, LongModuleNameIsCut) {
  auto a = std::make_unique<TAssembler>();
  a->Parse(".target(omf32)\nnop\n");
  a->Program->FileNames.insert(a->Program->FileNames.begin(), std::string(300, 'm'));
  TMemoryStream out;
  ASSERT_TRUE(a->SaveToStream(out)) << a->Messages.FirstError;
  const std::vector<TRecord> records = ReadOMF(out.Bytes());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ((std::vector<std::string>{std::string(255, 'm')}), Names(records[0].Content, 0));
}

}  // namespace
}  // namespace morvandelisk
