// The generated templates against nasm. Every instruction without operands
// (16-, 32- and 64-bit code) and every register form that exactly one row
// accepts (32- and 64-bit code; legacy, VEX, EVEX and XOP encodings) must come
// out as the bytes its row's byte-code describes, with the encoder's prefix
// order: WAIT, REP, operand size, address size, then the code.
#include "assembler/InstructionTables.h"

#include "support/TestSupport.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace morvandelisk {
namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
  }
  return s;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Assembles the source lines with nasm in the given mode and compares each
// line's bytes from the listing with the expected ones. Lines nasm rejects
// (instructions it no longer knows or does not allow here) are not compared.
// Returns how many lines were compared.
int CompareWithNasm(const std::filesystem::path& dir, int bits,
                    const std::vector<std::pair<std::string, std::string>>& lines) {
  const auto source = dir / ("check" + std::to_string(bits) + ".asm");
  const auto listing = dir / ("check" + std::to_string(bits) + ".lst");
  {
    std::ofstream out(source);
    out << "bits " << bits << "\n";
    for (const auto& line : lines) out << line.first << "\n";
  }
  testsupport::RunTool(
      {"nasm", "-f", "bin", "-l", listing.string(), "-o", (dir / "out.bin").string(), source.string()});
  // Listing lines: number, offset, bytes, source.
  std::map<int, std::string> produced;
  std::ifstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int number = 0;
    std::string offset, hex;
    if (!(fields >> number >> offset >> hex)) continue;
    if (offset.size() != 8 || !std::isxdigit(static_cast<unsigned char>(offset[0]))) continue;
    // A long instruction's bytes go on in a second line under the same number.
    auto& bytes = produced[number];
    if (!bytes.empty() && bytes.back() == '-')
      bytes.pop_back(), bytes += hex;
    else
      bytes = hex;
  }
  int compared = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto it = produced.find(static_cast<int>(i) + 2);
    if (it == produced.end()) continue;
    ++compared;
    EXPECT_EQ(lines[i].second, it->second) << lines[i].first << " in " << bits << "-bit code";
  }
  return compared;
}

// A register for each operand of a row whose operands all take general, MMX,
// vector, opmask or FPU registers; nothing for other kinds of operand.
struct RegisterChoice {
  std::string name;
  int number;
};

std::optional<RegisterChoice> ChooseRegister(uint64_t classes, int operandIndex) {
  namespace oc = operand_class;
  // Register words, and register-or-memory words given a register.
  if ((classes & (oc::kRegister | oc::kRegisterOrMemory)) == 0 || (classes & (oc::kMemory | oc::kTo | oc::kColon)))
    return std::nullopt;
  const int number = (classes & oc::kSubclass18)   ? 0
                     : (classes & oc::kSubclass19) ? 1
                     : (classes & oc::kSubclass20) ? 2
                                                   : operandIndex + 1;
  if (classes & oc::kGeneral) {
    static const char* names[4][4] = {
        {"al", "cl", "dl", "bl"}, {"ax", "cx", "dx", "bx"}, {"eax", "ecx", "edx", "ebx"}, {"rax", "rcx", "rdx", "rbx"}};
    int size = (classes & oc::kSize8)    ? 0
               : (classes & oc::kSize16) ? 1
               : (classes & oc::kSize32) ? 2
               : (classes & oc::kSize64) ? 3
                                         : -1;
    if (size < 0 || (classes & oc::kSubclass21) || number > 3) return std::nullopt;
    return RegisterChoice{names[size][number], number};
  }
  if (classes & oc::kMMX) return RegisterChoice{"mm" + std::to_string(number), number};
  if (classes & oc::kXMM) return RegisterChoice{"xmm" + std::to_string(number), number};
  if (classes & oc::kYMM) return RegisterChoice{"ymm" + std::to_string(number), number};
  if (classes & oc::kZMM) return RegisterChoice{"zmm" + std::to_string(number), number};
  if (classes & oc::kOpmask) return RegisterChoice{"k" + std::to_string(number), number};
  if (classes & oc::kFPU) return RegisterChoice{"st" + std::to_string(number), number};
  return std::nullopt;
}

// Calls f with each code of the row's byte-code, skipping the literal and
// parameter bytes that follow codes.
template <typename F>
void ForEachCode(const TInstructionTemplate& t, F f) {
  for (int i = 0; i < t.CodeLength; ++i) {
    const int c = t.Code[i];
    f(c);
    if (c >= 01 && c <= 04)
      i += c;
    else if ((c >= 010 && c <= 013) || c == 0172 || c == 0173 || c == 0330)
      i += 1;
    else if ((c >= 0240 && c <= 0243) || c == 0250)
      i += 3;
    else if ((c >= 0260 && c <= 0263) || c == 0270)
      i += 2;
  }
}

// The width in bytes of the immediate that the byte-code writes for operand
// n (16 or 32 bits by the operand's size or the mode for the word-or-dword
// code), 0 when it writes none.
int ImmediateWidth(const TInstructionTemplate& t, int n, int bits) {
  int width = 0;
  ForEachCode(t, [&](int c) {
    if (width != 0 || (c & 3) != n || (c >= 01 && c <= 04)) return;
    switch (c & ~3) {
      case 020:
      case 024:
      case 0274: width = 1; break;
      case 030: width = 2; break;
      case 034: {
        const uint64_t size = t.OperandClasses[n] & operand_class::kSizeField;
        width = size == operand_class::kSize16 || (size == 0 && bits == 16) ? 2 : 4;
        break;
      }
      case 040:
      case 0254: width = 4; break;
      case 054: width = 8; break;
      default: break;
    }
  });
  return width;
}

// The bytes of a row whose operands are the registers numbers (mod 3 ModRM,
// +r opcodes, VEX and EVEX with registers below 8), memory at the first base
// register of the mode (mod 0, r/m 0: [bx+si], [eax], [rax]) and immediate
// values, or nothing when the row cannot be used in this mode or uses codes
// this check leaves out.
std::optional<std::vector<uint8_t>> ExpectedBytes(const TInstructionTemplate& t, int bits,
                                                  const std::vector<int>& numbers, const std::vector<bool>& memory = {},
                                                  const std::vector<uint64_t>& values = {}) {
  if ((bits == 64 && t.HasFlag(template_flag::kNotLong)) || (bits != 64 && t.HasFlag(template_flag::kLongOnly)))
    return std::nullopt;
  auto isMemory = [&](int n) { return static_cast<std::size_t>(n) < memory.size() && memory[n]; };
  std::vector<uint8_t> code;
  bool rexW = false, operandSize = false, addressSize = false, wait = false, rep = false;
  // A 64-bit general register that the byte-code encodes (+r, ModRM) asks
  // for REX.W unless the row says 64-bit size without it; VEX and EVEX carry
  // their own W.
  if (bits == 64 && !t.HasFlag(template_flag::kVEX)) {
    bool noW = false;
    std::vector<int> encoded;
    ForEachCode(t, [&](int c) {
      noW = noW || c == 0323;
      if (c >= 010 && c <= 013)
        encoded.push_back(c & 3);
      else if (c >= 0100 && c <= 0137)
        encoded.insert(encoded.end(), {c & 7, (c >> 3) & 7});
      else if (c >= 0200 && c <= 0237)
        encoded.push_back((c >> 3) & 3);
    });
    for (int k : encoded)
      rexW = rexW || (!noW && k < t.OperandCount && !isMemory(k) && (t.OperandClasses[k] & operand_class::kGeneral) &&
                      (t.OperandClasses[k] & operand_class::kSizeField) == operand_class::kSize64);
  }
  auto rex = [&] {
    if (rexW) code.push_back(0x48);
    rexW = false;
  };
  for (int i = 0; i < t.CodeLength; ++i) {
    const int c = t.Code[i];
    if (c >= 01 && c <= 04) {
      rex();
      for (int k = 0; k < c; ++k) code.push_back(t.Code[++i]);
    } else if (c >= 010 && c <= 013) {
      rex();
      code.push_back(static_cast<uint8_t>(t.Code[++i] + (numbers[c & 3] & 7)));
    } else if (c >= 0100 && c <= 0137) {
      const int rm = (c >> 3) & 7;
      code.push_back(static_cast<uint8_t>((isMemory(rm) ? 0 : 0xC0 | (numbers[rm] & 7)) | (numbers[c & 7] & 7) << 3));
    } else if (c >= 0200 && c <= 0237) {
      const int rm = (c >> 3) & 3;
      code.push_back(static_cast<uint8_t>((isMemory(rm) ? 0 : 0xC0 | (numbers[rm] & 7)) | (c & 7) << 3));
    } else if (c < 0100 && ImmediateWidth(t, c & 3, bits) != 0 && (c & ~3) != 050 && (c & ~3) != 064 &&
               (c & ~3) != 044 && (c & ~3) != 074 && static_cast<std::size_t>(c & 3) < values.size()) {
      for (int k = 0; k < ImmediateWidth(t, c & 3, bits); ++k)
        code.push_back(static_cast<uint8_t>(values[c & 3] >> (8 * k)));
    } else if ((c == 0254 || c == 0274 || (c >= 0255 && c <= 0257) || (c >= 0275 && c <= 0277)) &&
               static_cast<std::size_t>(c & 3) < values.size()) {
      for (int k = 0; k < ImmediateWidth(t, c & 3, bits); ++k)
        code.push_back(static_cast<uint8_t>(values[c & 3] >> (8 * k)));
    } else if (c == 0320) {
      operandSize = bits != 16;
    } else if (c == 0321) {
      operandSize = bits == 16;
    } else if (c == 0324) {
      if (bits != 64) return std::nullopt;
      rexW = true;
    } else if (c == 0332 || c == 0333 || c == 0361) {
      code.push_back(c == 0332 ? 0xF2 : c == 0333 ? 0xF3 : 0x66);
    } else if (c == 0310) {
      if (bits == 64) return std::nullopt;
      addressSize = bits == 32;
    } else if (c == 0311) {
      addressSize = bits != 32;
    } else if (c == 0313) {
      if (bits != 64) return std::nullopt;
    } else if (c == 0336) {
      rep = true;
    } else if (c == 0341) {
      wait = true;
    } else if ((c >= 0260 && c <= 0263) || c == 0270) {
      // VEX (registers below 8: R, X, B clear): C5 for map 0F with W0.
      const int map = t.Code[++i], wlp = t.Code[++i];
      const int vvvv = c == 0270 ? 0 : numbers[c & 3];
      const bool w = ((wlp >> 4) & 3) == 1;
      const int last = (w ? 0x80 : 0) | ((~vvvv & 15) << 3) | (wlp & 4) | (wlp & 3);
      if (map == 1 && !w) {
        code.insert(code.end(), {0xC5, static_cast<uint8_t>(0x80 | last)});
      } else {
        code.insert(code.end(), {static_cast<uint8_t>(map >= 64 ? 0x8F : 0xC4), static_cast<uint8_t>(0xE0 | (map & 31)),
                                 static_cast<uint8_t>(last)});
      }
    } else if ((c >= 0240 && c <= 0243) || c == 0250) {
      // EVEX without opmask, zeroing, broadcast or rounding.
      const int map = t.Code[++i], wlp = t.Code[++i];
      ++i;  // tuple type
      const int vvvv = c == 0250 ? 0 : numbers[c & 3];
      const bool w = ((wlp >> 4) & 3) == 1;
      code.insert(code.end(), {0x62, static_cast<uint8_t>(0xF0 | (map & 3)),
                               static_cast<uint8_t>((w ? 0x80 : 0) | ((~vvvv & 15) << 3) | 0x04 | (wlp & 3)),
                               static_cast<uint8_t>(((wlp >> 2) & 3) << 5 | 0x08)});
    } else if (c >= 0174 && c <= 0177) {
      code.push_back(static_cast<uint8_t>((numbers[c & 3] & 15) << 4));
    } else if (c == 0271 || c == 0272 || c == 0273 || c == 0314 || c == 0316 || c == 0322 || c == 0323 || c == 0325 ||
               c == 0326 || c == 0331 || c == 0335 || c == 0360) {
      // no bytes
    } else {
      return std::nullopt;
    }
  }
  std::vector<uint8_t> bytes;
  if (wait) bytes.push_back(0x9B);
  if (rep) bytes.push_back(0xF3);
  if (operandSize) bytes.push_back(0x66);
  if (addressSize) bytes.push_back(0x67);
  bytes.insert(bytes.end(), code.begin(), code.end());
  return bytes;
}

TEST(InstructionTablesOracle, RegisterFormsMatchNasm) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const auto dir = std::filesystem::temp_directory_path() / ("insn_regs_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int compared = 0;
  for (int bits : {32, 64}) {
    std::vector<std::pair<std::string, std::string>> lines;  // source, expected hex
    for (int m = 1; m <= kMnemonicCount; ++m) {
      const TOpcodeTemplate& op = TOpcodeTemplates[m];
      // Operand texts that exactly one row accepts: which row an assembler
      // prefers among several is the encoder's choice, not the table's.
      std::map<std::string, int> rowsFor;
      std::vector<std::tuple<std::string, int, std::vector<int>>> candidates;
      for (int r = op.FirstTemplate; r <= op.LastTemplate; ++r) {
        const TInstructionTemplate& t = TInstructionTemplates[r];
        if (t.OperandCount == 0) continue;
        std::string operands;
        std::vector<int> numbers;
        bool usable = true;
        for (int k = 0; k < t.OperandCount && usable; ++k) {
          const auto choice = ChooseRegister(t.OperandClasses[k], k);
          usable = choice.has_value();
          if (!usable) break;
          operands += (k ? ", " : " ") + choice->name;
          numbers.push_back(choice->number);
        }
        if (!usable) continue;
        ++rowsFor[operands];
        candidates.emplace_back(operands, r, numbers);
      }
      for (const auto& [operands, r, numbers] : candidates) {
        if (rowsFor[operands] != 1) continue;
        const auto bytes = ExpectedBytes(TInstructionTemplates[r], bits, numbers);
        if (!bytes) continue;
        lines.emplace_back(Lower(op.Name) + operands, Hex(*bytes));
      }
    }
    compared += CompareWithNasm(dir, bits, lines);
  }
  std::filesystem::remove_all(dir);
  EXPECT_GT(compared, 3000);  // about 4,100 with nasm 2.16
}

// Rows with a memory operand or an immediate, the other operands registers:
// the r/m position of the memory operand and the width of each immediate, in
// 16-, 32- and 64-bit code. EVEX rows with memory are left out: nasm prefers
// the VEX form of the same text.
TEST(InstructionTablesOracle, MemoryAndImmediateFormsMatchNasm) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  namespace oc = operand_class;
  const auto dir = std::filesystem::temp_directory_path() / ("insn_memimm_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::map<uint64_t, std::string> sizeWords = {
      {oc::kSize8, "byte "},   {oc::kSize16, "word "},   {oc::kSize32, "dword "},  {oc::kSize64, "qword "},
      {oc::kSize80, "tword "}, {oc::kSize128, "oword "}, {oc::kSize256, "yword "}, {oc::kSize512, "zword "}};
  const uint64_t oddMemory = oc::kSubclass18 | oc::kSubclass19 | oc::kSubclass20 | oc::kSubclass21 | oc::kSubclass22 |
                             oc::kInstructionPointer | oc::kFar | oc::kNear | oc::kShort;
  int compared = 0;
  for (int bits : {16, 32, 64}) {
    const std::string base = bits == 16 ? "[bx+si]" : bits == 32 ? "[eax]" : "[rax]";
    std::vector<std::pair<std::string, std::string>> lines;  // source, expected hex
    for (int m = 1; m <= kMnemonicCount; ++m) {
      const TOpcodeTemplate& op = TOpcodeTemplates[m];
      std::map<std::string, int> rowsFor;
      std::vector<std::tuple<std::string, int, std::vector<int>, std::vector<bool>, std::vector<uint64_t>>> candidates;
      for (int r = op.FirstTemplate; r <= op.LastTemplate; ++r) {
        const TInstructionTemplate& t = TInstructionTemplates[r];
        bool usable = t.OperandCount > 0, other = false;
        ForEachCode(t, [&](int c) { usable = usable && !(c >= 0374 && c <= 0376) && !(c >= 014 && c <= 017); });
        std::string operands;
        std::vector<int> numbers;
        std::vector<bool> memory;
        std::vector<uint64_t> values;
        for (int k = 0; k < t.OperandCount && usable; ++k) {
          const uint64_t classes = t.OperandClasses[k];
          const auto size = sizeWords.find(classes & oc::kSizeField);
          const std::string sizeWord = size == sizeWords.end() ? "" : size->second;
          std::string text;
          numbers.push_back(0);
          memory.push_back(false);
          values.push_back(0);
          if (classes & oc::kMemory) {
            usable = !(classes & oddMemory) && !t.HasFlag(template_flag::kEVEX);
            memory.back() = true;
            text = sizeWord + base;
            other = true;
          } else if ((classes & oc::kImmediate) && !(classes & oc::kRegister)) {
            const int width = ImmediateWidth(t, k, bits);
            usable = width != 0 && !(classes & (oc::kColon | oc::kFar | oc::kNear | oc::kShort));
            values.back() = (classes & oc::kSubclass17)                                     ? 1
                            : (classes & (oc::kSubclass18 | oc::kSubclass19)) || width == 1 ? 0x12
                            : width == 2                                                    ? 0x1234
                            : width == 4                                                    ? 0x12345678
                                                                                            : 0x123456789ABCDEull;
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(values.back()));
            text = sizeWord + hex;
            other = true;
          } else {
            const auto choice = ChooseRegister(classes, k);
            usable = choice.has_value();
            if (usable) {
              text = choice->name;
              numbers.back() = choice->number;
            }
          }
          operands += (k ? ", " : " ") + text;
        }
        if (!usable || !other) continue;
        ++rowsFor[operands];
        candidates.emplace_back(operands, r, numbers, memory, values);
      }
      for (const auto& [operands, r, numbers, memory, values] : candidates) {
        if (rowsFor[operands] != 1) continue;
        // With a 64-bit register these rows write REX.W (the manuals' r64
        // form); nasm leaves it out. Both run the same.
        if ((op.Name == std::string("PEXTRB") || op.Name == std::string("PEXTRW")) &&
            (TInstructionTemplates[r].OperandClasses[0] & operand_class::kSize64))
          continue;
        const auto bytes = ExpectedBytes(TInstructionTemplates[r], bits, numbers, memory, values);
        if (!bytes) continue;
        lines.emplace_back(Lower(op.Name) + operands, Hex(*bytes));
      }
    }
    compared += CompareWithNasm(dir, bits, lines);
  }
  std::filesystem::remove_all(dir);
  EXPECT_GT(compared, 2500);  // about 3,100 with nasm 2.16
}

TEST(InstructionTablesOracle, RowsWithoutOperandsMatchNasm) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const auto dir = std::filesystem::temp_directory_path() / ("insn_oracle_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int compared = 0;
  for (int bits : {16, 32, 64}) {
    // The first usable row without operands of each mnemonic, one per line.
    std::vector<std::pair<std::string, std::string>> lines;  // source, expected hex
    for (int m = 1; m <= kMnemonicCount; ++m) {
      const TOpcodeTemplate& op = TOpcodeTemplates[m];
      for (int r = op.FirstTemplate; r <= op.LastTemplate; ++r) {
        const TInstructionTemplate& t = TInstructionTemplates[r];
        if (t.OperandCount != 0) continue;
        auto bytes = ExpectedBytes(t, bits, {});
        if (!bytes) continue;
        lines.emplace_back(Lower(op.Name), Hex(*bytes));
        break;
      }
    }
    compared += CompareWithNasm(dir, bits, lines);
  }
  std::filesystem::remove_all(dir);
  EXPECT_GT(compared, 400);
}

}  // namespace
}  // namespace morvandelisk
