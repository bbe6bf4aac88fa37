// The instruction tables: counts, ranges, the designed sample rows bit for
// bit, a structural check of every byte-code, the hand-written tables, and
// the generated file against a fresh run of the generator.
#include "assembler/InstructionTables.h"

#include "support/TestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace morvandelisk {
namespace {

namespace oc = operand_class;

// Maps a bit width to its operand-class size word; any width not listed gives 0, so Size(80) would
// yield a class with no size bits at all.
uint64_t Size(int bits) {
  switch (bits) {
    case 8: return oc::kSize8;
    case 16: return oc::kSize16;
    case 32: return oc::kSize32;
    case 64: return oc::kSize64;
    case 128: return oc::kSize128;
    default: return 0;
  }
}

// Collects the set flag bits from 0 to 127 in ascending order, which is the order
// DesignedSampleRows lists them in, so the highest bit (the CPU level in every sample) comes last.
std::vector<int> FlagBits(const TInstructionTemplate& t) {
  std::vector<int> bits;
  for (int b = 0; b < 128; ++b)
    if (t.HasFlag(b)) bits.push_back(b);
  return bits;
}

// Entry 0 is an empty sentinel whose range (First -1, Last -2) is empty because Last is below
// First. Real mnemonics start at index 1 and must be strictly ascending by strcmp, which also
// rules out duplicate names.
TEST(InstructionTables, CountsAndMnemonicRanges) {
  EXPECT_STREQ("", TOpcodeTemplates[0].Name);
  EXPECT_EQ(-1, TOpcodeTemplates[0].FirstTemplate);
  EXPECT_EQ(-2, TOpcodeTemplates[0].LastTemplate);
  EXPECT_STREQ("AAA", TOpcodeTemplates[1].Name);
  EXPECT_STREQ("XTEST", TOpcodeTemplates[kMnemonicCount].Name);
  std::set<std::string> names;
  int next = 0;
  for (int m = 1; m <= kMnemonicCount; ++m) {
    const TOpcodeTemplate& op = TOpcodeTemplates[m];
    names.insert(op.Name);
    if (m > 1) {
      EXPECT_LT(std::strcmp(TOpcodeTemplates[m - 1].Name, op.Name), 0) << op.Name;
    }
    // next starts at 0 and becomes the previous LastTemplate + 1, so the mnemonics' row ranges
    // must tile the template array in order with no gap or overlap; the check after the loop
    // requires the tiling to end exactly at kInstructionTemplateCount.
    EXPECT_EQ(next, op.FirstTemplate) << op.Name;  // contiguous, in mnemonic order
    // Asserted rather than expected so that a reversed range stops the test instead of letting the
    // inner loop silently check nothing.
    ASSERT_LE(op.FirstTemplate, op.LastTemplate) << op.Name;
    int most = 0;
    for (int t = op.FirstTemplate; t <= op.LastTemplate; ++t) {
      EXPECT_STREQ(op.Name, TInstructionTemplates[t].Name);
      EXPECT_EQ(m, TInstructionTemplates[t].MnemonicIndex);
      most = std::max(most, TInstructionTemplates[t].OperandCount);
    }
    // MaxOperands must be the largest OperandCount among the mnemonic's rows, not merely an upper
    // bound on it.
    EXPECT_EQ(most, op.MaxOperands) << op.Name;
    next = op.LastTemplate + 1;
  }
  EXPECT_EQ(kInstructionTemplateCount, next);
  EXPECT_EQ(static_cast<std::size_t>(kMnemonicCount), names.size());
  // Indexed by OperandCount, which the two asserts keep within 0..4 before the increment, so the
  // index never leaves the five slots.
  int perCount[5] = {};
  for (const auto& t : TInstructionTemplates) {
    ASSERT_GE(t.OperandCount, 0);
    ASSERT_LE(t.OperandCount, 4);
    ++perCount[t.OperandCount];
    // Every operand slot past OperandCount, up to the fifth, must be zero in both the class and
    // the decorator arrays.
    for (int i = t.OperandCount; i < 5; ++i) {
      EXPECT_EQ(0u, t.OperandClasses[i]) << t.Name;
      EXPECT_EQ(0u, t.Decorators[i]) << t.Name;
    }
    EXPECT_EQ(0, t.Reserved);
  }
  // These counts pin the table's shape: 233 + 900 + 2319 + 1842 + 245 = 5539 rows over the whole
  // array. A change to the data or to the generator shows up here first.
  EXPECT_EQ(233, perCount[0]);
  EXPECT_EQ(900, perCount[1]);
  EXPECT_EQ(2319, perCount[2]);
  EXPECT_EQ(1842, perCount[3]);
  EXPECT_EQ(245, perCount[4]);
}

// Walks a byte-code the way the encoder does: every code known, operand
// numbers below the row's operand count, parameter bytes present, nothing
// after the end.
void CheckByteCode(const TInstructionTemplate& t) {
  // The row index is the pointer difference from the start of the array, so a failure names the
  // exact row.
  SCOPED_TRACE(std::string(t.Name) + " row " + std::to_string(&t - TInstructionTemplates));
  ASSERT_GE(t.CodeLength, 1);
  // Code holds at most 8 values, and every slot after CodeLength must be zero.
  ASSERT_LE(t.CodeLength, 8);
  for (int i = t.CodeLength; i < 8; ++i) EXPECT_EQ(0, t.Code[i]);
  auto operand = [&](int n) { EXPECT_LT(n, t.OperandCount) << "operand number"; };
  int i = 0;
  bool sawEncodingPrefix = false;
  // i moves past each code and then past its parameter bytes. For AAA's {01, 0x37}, code 01 takes
  // one parameter and i ends at 2, equal to CodeLength; a count reaching past the end fails at the
  // check below.
  while (i < t.CodeLength) {
    const int c = t.Code[i++];
    int params = 0;
    // Codes 01 to 04 are followed by that many literal bytes.
    if (c >= 01 && c <= 04) {
      params = c;
    } else if (c >= 010 && c <= 013) {
      operand(c & 3);
      params = 1;
    } else if ((c >= 014 && c <= 077)) {
      operand(c & 3);  // MIB index, immediates, relative branches, far segment
    } else if (c >= 0100 && c <= 0137) {
      operand((c >> 3) & 7);
      operand(c & 7);
    } else if (c >= 0200 && c <= 0237) {
      operand((c >> 3) & 3);
    } else if (c == 0172 || c == 0173) {
      params = 1;
    } else if (c >= 0174 && c <= 0177) {
      operand(c & 3);
    } else if (c >= 0240 && c <= 0253) {
      if (c <= 0243) operand(c & 3);
      EXPECT_TRUE(c <= 0243 || c == 0250) << c;
      params = 3;
      ASSERT_LT(i + 2, t.CodeLength);
      EXPECT_GE(t.Code[i + 2], 0300);  // 192 + tuple type
      EXPECT_LE(t.Code[i + 2], 0300 + 16);
      EXPECT_TRUE(t.HasFlag(template_flag::kEVEX));
      sawEncodingPrefix = true;
    } else if (c >= 0254 && c <= 0257) {
      operand(c & 3);
    } else if (c >= 0260 && c <= 0263) {
      operand(c & 3);
      params = 2;
      sawEncodingPrefix = true;
    } else if (c == 0270) {
      params = 2;
      sawEncodingPrefix = true;
    } else if (c >= 0274 && c <= 0277) {
      operand(c & 3);
    } else if (c == 0330) {
      params = 1;
    } else {
      // These codes take neither an operand number nor parameter bytes. Any code outside this set
      // is reported in octal, the notation the byte-codes use.
      static const std::set<int> noOperand = {0271, 0272, 0273, 0300, 0301, 0302, 0303, 0310, 0311, 0312, 0313,
                                              0314, 0315, 0316, 0317, 0320, 0321, 0322, 0323, 0324, 0325, 0326,
                                              0331, 0332, 0333, 0334, 0335, 0336, 0337, 0340, 0341, 0360, 0361,
                                              0364, 0365, 0366, 0367, 0370, 0371, 0373, 0374, 0375, 0376};
      EXPECT_TRUE(noOperand.count(c)) << "unknown code 0" << std::oct << c;
      // 0340 is allowed only in rows with exactly one operand.
      if (c == 0340) {
        EXPECT_EQ(1, t.OperandCount);
      }
    }
    EXPECT_LE(i + params, t.CodeLength) << "missing parameter bytes";
    i += params;
  }
  // A row has an EVEX, VEX or XOP code exactly when it has the kVEX flag. EVEX rows must also
  // carry kEVEX, so kVEX covers both encodings.
  EXPECT_EQ(sawEncodingPrefix, t.HasFlag(template_flag::kVEX));
}

TEST(InstructionTables, EveryByteCodeIsWellFormed) {
  for (const auto& t : TInstructionTemplates) CheckByteCode(t);
}

// Each sample is matched to the first row with the same name, operand count, classes and
// decorators; its byte-code, flag bits and CPU level must then equal the sample's bit for bit.
TEST(InstructionTables, DesignedSampleRows) {
  // The Rm shorthands drop kRegister, and the Low forms add kLow16. The VEX VADDPS sample uses the
  // Low forms, while the EVEX one uses the plain forms with decorators.
  const uint64_t gpr = oc::kRegister | oc::kRegisterOrMemory | oc::kGeneral;
  const uint64_t xmmLow = oc::kRegister | oc::kRegisterOrMemory | oc::kXMM | oc::kLow16 | Size(128);
  const uint64_t xmmRmLow = oc::kRegisterOrMemory | oc::kXMM | oc::kLow16 | Size(128);
  const uint64_t xmm = oc::kRegister | oc::kRegisterOrMemory | oc::kXMM | Size(128);
  const uint64_t xmmRm = oc::kRegisterOrMemory | oc::kXMM | Size(128);
  struct Row {
    const char* name;
    std::vector<uint64_t> classes;
    std::vector<uint64_t> decorators;
    std::vector<int> code;
    std::vector<int> flags;  // CPU level bit last
  } rows[] = {
      {"AAA", {}, {}, {01, 0x37}, {36, 96}},
      {"AAD", {oc::kImmediate}, {0}, {01, 0xD5, 024}, {2, 36, 96}},
      {"ADD", {oc::kRegisterOrMemory | oc::kMemory, gpr | Size(8)}, {0, 0}, {0273, 01, 0x00, 0101}, {0, 35, 96}},
      {"ADD", {oc::kRegisterOrMemory | oc::kMemory, gpr | Size(32)}, {0, 0}, {0273, 0321, 01, 0x01, 0101}, {0, 35, 99}},
      {"PUSH", {gpr | Size(32)}, {0}, {0321, 010, 0x50}, {36, 99}},
      {"CALL", {oc::kImmediate}, {0}, {0322, 01, 0xE8, 064}, {40, 96}},
      {"CALL",
       {oc::kRegisterOrMemory | oc::kGeneral | Size(32) | oc::kNear},
       {0},
       {0321, 01, 0xFF, 0202},
       {36, 40, 99}},
      {"NOP", {}, {}, {0314, 0326, 01, 0x90}, {96}},
      {"VADDPS", {xmmLow, xmmLow, xmmRmLow}, {0, 0, 0}, {0261, 0x01, 0x20, 01, 0x58, 0120}, {55, 94, 109}},
      {"VADDPS", {xmm, xmm, xmmRm}, {0x1F, 0, 0x120}, {0241, 0x01, 0x00, 0xC1, 01, 0x58, 0120}, {64, 71, 94, 95, 110}},
  };
  for (const auto& row : rows) {
    bool found = false;
    for (const auto& t : TInstructionTemplates) {
      if (std::strcmp(t.Name, row.name) != 0 || t.OperandCount != static_cast<int>(row.classes.size())) continue;
      bool same = true;
      for (std::size_t k = 0; k < row.classes.size(); ++k)
        same = same && t.OperandClasses[k] == row.classes[k] && t.Decorators[k] == row.decorators[k];
      if (!same) continue;
      found = true;
      // Only the first CodeLength values are compared; the zero padding after them is checked by
      // CheckByteCode.
      EXPECT_EQ(row.code, std::vector<int>(t.Code, t.Code + t.CodeLength)) << row.name;
      EXPECT_EQ(row.flags, FlagBits(t)) << row.name;
      // CPULevel() must equal the last listed bit, for example 96 for AAA and 99 for the 32-bit
      // PUSH row.
      EXPECT_EQ(row.flags.back(), t.CPULevel()) << row.name;
      break;
    }
    EXPECT_TRUE(found) << row.name << " with " << row.classes.size() << " operands";
  }
}

// first searches the mnemonics by name and returns the first row, or null when the name is absent.
// JCC must be absent because the family exists only under its expanded condition names.
TEST(InstructionTables, ConditionFamiliesExpand) {
  // Jcc, SETcc and CMOVcc appear under each of the 30 condition names, with
  // the condition in the opcode and its inverse in the jump over a long jump.
  auto first = [](const char* name) -> const TInstructionTemplate* {
    for (int m = 1; m <= kMnemonicCount; ++m)
      if (std::strcmp(TOpcodeTemplates[m].Name, name) == 0)
        return &TInstructionTemplates[TOpcodeTemplates[m].FirstTemplate];
    return nullptr;
  };
  for (const char* name : {"JO", "JNLE", "JPO", "SETNAE", "CMOVGE"}) EXPECT_NE(nullptr, first(name)) << name;
  EXPECT_EQ(nullptr, first("JCC"));
  const TInstructionTemplate* jz = first("JZ");
  ASSERT_NE(nullptr, jz);
  int jumpOver = 0;
  // Walks consecutive rows for as long as the name stays JZ, relying on a mnemonic's rows being
  // contiguous as CountsAndMnemonicRanges checks.
  for (const TInstructionTemplate* t = jz; std::strcmp(t->Name, "JZ") == 0; ++t) {
    const std::vector<int> code(t->Code, t->Code + t->CodeLength);
    // The long form is the 6-code row with 0373 third; its literal byte after 01 must be 0x75
    // (JNZ), and exactly one JZ row may have this form.
    if (code.size() == 6 && code[2] == 0373) {
      EXPECT_EQ(0x75, code[1]);  // JNZ over the long jump
      ++jumpOver;
    }
  }
  EXPECT_EQ(1, jumpOver);
}

// Checks the name, number and class word at fixed indices of the register table; index 0 is an
// empty sentinel, which the last check confirms.
TEST(InstructionTables, RegisterRows) {
  struct Case {
    int index;
    const char* name;
    int number;
    uint64_t cls;
  } cases[] = {
      {1, "AL", 0, oc::kRegister | oc::kRegisterOrMemory | oc::kGeneral | oc::kSubclass18 | Size(8)},
      {2, "AH", 4, oc::kRegister | oc::kRegisterOrMemory | oc::kGeneral | oc::kSubclass21 | oc::kSubclass22 | Size(8)},
      {14, "ECX", 1,
       oc::kRegister | oc::kRegisterOrMemory | oc::kGeneral | oc::kSubclass19 | oc::kSubclass22 | Size(32)},
      {18, "DX", 2,
       oc::kRegister | oc::kRegisterOrMemory | oc::kGeneral | oc::kSubclass20 | oc::kSubclass22 | Size(16)},
      {21, "SPL", 4, oc::kRegister | oc::kRegisterOrMemory | oc::kGeneral | oc::kSubclass22 | Size(8)},
      {36, "RDI", 7, oc::kRegister | oc::kRegisterOrMemory | oc::kGeneral | oc::kSubclass22 | Size(64)},
      {37, "R8B", 8, oc::kRegister | oc::kRegisterOrMemory | oc::kGeneral | oc::kSubclass22 | Size(8)},
      {68, "R15", 15, oc::kRegister | oc::kRegisterOrMemory | oc::kGeneral | oc::kSubclass22 | Size(64)},
      {69, "ES", 0, oc::kRegister | oc::kSegment | oc::kSubclass17 | oc::kSubclass19 | Size(16)},
      {74, "GS", 5, oc::kRegister | oc::kSegment | oc::kSubclass18 | oc::kSubclass21 | Size(16)},
      {76, "SEGR7", 7, oc::kRegister | oc::kSegment | oc::kSubclass22 | Size(16)},
      {85, "CR8", 8, oc::kRegister | oc::kControlDebugTest | oc::kSubclass18 | Size(32)},
      {108, "DR15", 15, oc::kRegister | oc::kControlDebugTest | oc::kSubclass19 | Size(32)},
      {116, "TR7", 7, oc::kRegister | oc::kControlDebugTest | oc::kSubclass20 | Size(32)},
      {117, "ST0", 0, oc::kRegister | oc::kFPU | oc::kSubclass18},
      {125, "MM0", 0, oc::kRegister | oc::kRegisterOrMemory | oc::kMMX},
      {133, "XMM0", 0, oc::kRegister | oc::kRegisterOrMemory | oc::kXMM | oc::kSubclass18 | oc::kLow16},
      {148, "XMM15", 15, oc::kRegister | oc::kRegisterOrMemory | oc::kXMM | oc::kLow16},
      {149, "XMM16", 16, oc::kRegister | oc::kRegisterOrMemory | oc::kXMM},
      {196, "YMM31", 31, oc::kRegister | oc::kRegisterOrMemory | oc::kYMM},
      {197, "ZMM0", 0, oc::kRegister | oc::kRegisterOrMemory | oc::kZMM | oc::kSubclass18 | oc::kLow16},
      {229, "K0", 0, oc::kRegister | oc::kRegisterOrMemory | oc::kOpmask | oc::kSubclass18},
      {240, "BND3", 3, oc::kRegister | oc::kRegisterOrMemory | oc::kBound},
      {241, "RIP", 0, oc::kRegister | oc::kGeneral | oc::kInstructionPointer | Size(64)},
  };
  for (const auto& c : cases) {
    const TRegisterTemplate& r = TRegisterTemplates[c.index];
    EXPECT_STREQ(c.name, r.Name);
    EXPECT_EQ(c.number, r.Number) << c.name;
    EXPECT_EQ(c.cls, r.Class) << c.name;
  }
  // Flags must be 2 for indices 230 to 236 and 0 everywhere else. K0 at index 229, for example,
  // must have 0.
  for (int i = 1; i <= kRegisterCount; ++i)
    EXPECT_EQ(i >= 230 && i <= 236 ? 2 : 0, TRegisterTemplates[i].Flags) << TRegisterTemplates[i].Name;
  EXPECT_STREQ("", TRegisterTemplates[0].Name);
}

TEST(InstructionTables, KeywordAndPrefixRows) {
  // Indices 1 to 37 hold the double-underscore names, and ABS at 38 starts a run that must be
  // strictly sorted up to kKeywordCount. The loop starting at 39 compares each entry with the one
  // before it, so entry 37 is never compared.
  EXPECT_STREQ("__BASE__", TKeywordTemplates[1].Name);
  EXPECT_STREQ("__VALUE___", TKeywordTemplates[37].Name);
  EXPECT_STREQ("ABS", TKeywordTemplates[38].Name);
  EXPECT_STREQ("ZWORD", TKeywordTemplates[130].Name);
  for (int i = 39; i <= kKeywordCount; ++i)
    EXPECT_LT(std::strcmp(TKeywordTemplates[i - 1].Name, TKeywordTemplates[i].Name), 0) << TKeywordTemplates[i].Name;
  struct Case {
    const char* name;
    uint32_t mask;
  } cases[] = {
      {"__FLOAT80__", 0x20}, {"PTR", 0x20},   {"ALIGN", 0x8}, {"WHILE", 0x8}, {"DWORD", 0x60}, {"ZMMWORD", 0x60},
      {"DB", 0x80},          {"TIMES", 0x80}, {"DUP", 0x100}, {"EQU", 0x200}, {"IF", 0x408},   {"OFFSET", 0x28},
  };
  // Every keyword with the name must carry the mask, and at least one must exist.
  for (const auto& c : cases) {
    bool found = false;
    for (int i = 1; i <= kKeywordCount; ++i) {
      if (std::strcmp(TKeywordTemplates[i].Name, c.name) == 0) {
        EXPECT_EQ(c.mask, TKeywordTemplates[i].Mask) << c.name;
        found = true;
      }
    }
    EXPECT_TRUE(found) << c.name;
  }
  // The prefixes must occupy indices 1 to kPrefixCount in this order. The array holds 22 names, so
  // a kPrefixCount above 22 would read past its end.
  const char* prefixes[] = {"A16",  "A32",  "A64",  "ASP",  "BND",      "EVEX",    "LOCK",  "NOBND",
                            "O16",  "O32",  "O64",  "OSP",  "REP",      "REPE",    "REPNE", "REPNZ",
                            "REPZ", "VEX2", "VEX3", "WAIT", "XACQUIRE", "XRELEASE"};
  for (int i = 0; i < kPrefixCount; ++i) EXPECT_STREQ(prefixes[i], TPrefixTemplates[i + 1].Name);
}

// The committed table is exactly what the generator makes from the data.
TEST(InstructionTables, GeneratedFileMatchesTheGenerator) {
  // Needs the shared data file and python3. The process id in the output name keeps concurrent
  // runs from sharing the file.
  MORVANDELISK_REQUIRE_SHARED(data, "data/x86-insns.dat");
  MORVANDELISK_REQUIRE_TOOL("python3");
  const auto out = std::filesystem::temp_directory_path() / ("insngen_" + std::to_string(::getpid()) + ".cpp");
  const auto result = testsupport::RunTool({testsupport::Python(), (testsupport::SourceDir() / "tools/insngen/insngen.py").string(),
                                            "--data", data.string(), "--output", out.string()});
  ASSERT_EQ(0, result.exitStatus) << result.output;
  const auto fresh = testsupport::ReadFileBytes(out);
  // The output is removed before the comparison, so a failed check does not leave it behind.
  std::filesystem::remove(out);
  const auto committed =
      testsupport::ReadFileBytes(testsupport::SourceDir() / "assembler/InstructionTemplatesGenerated.cpp");
  // An empty fresh output fails here, even if the committed file were also empty and the two
  // compared equal.
  EXPECT_FALSE(fresh.empty());
  EXPECT_TRUE(fresh == committed)
      << "assembler/InstructionTemplatesGenerated.cpp differs from a fresh run of tools/insngen/insngen.py";
}

}  // namespace
}  // namespace morvandelisk
