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
  testsupport::RunTool({"nasm", "-f", "bin", "-l", listing.string(), "-o", (dir / "out.bin").string(),
                        source.string()});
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
    produced[number] = hex;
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
  const int number = (classes & oc::kSubclass18) ? 0 : (classes & oc::kSubclass19) ? 1 : (classes & oc::kSubclass20) ? 2
                                                                                                                   : operandIndex + 1;
  if (classes & oc::kGeneral) {
    static const char* names[4][4] = {{"al", "cl", "dl", "bl"}, {"ax", "cx", "dx", "bx"},
                                      {"eax", "ecx", "edx", "ebx"}, {"rax", "rcx", "rdx", "rbx"}};
    int size = (classes & oc::kSize8) ? 0 : (classes & oc::kSize16) ? 1 : (classes & oc::kSize32) ? 2
                                                                         : (classes & oc::kSize64) ? 3 : -1;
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

// The bytes of a row whose operands are the registers numbers (mod 3 ModRM,
// +r opcodes, VEX and EVEX with registers below 8), or nothing when the row
// cannot be used in this mode or uses codes this check leaves out.
std::optional<std::vector<uint8_t>> ExpectedBytes(const TInstructionTemplate& t, int bits,
                                                  const std::vector<int>& numbers) {
  if ((bits == 64 && t.HasFlag(template_flag::kNotLong)) || (bits != 64 && t.HasFlag(template_flag::kLongOnly)))
    return std::nullopt;
  std::vector<uint8_t> code;
  bool rexW = false, operandSize = false, addressSize = false, wait = false, rep = false;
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
      code.push_back(static_cast<uint8_t>(0xC0 | (numbers[c & 7] & 7) << 3 | (numbers[(c >> 3) & 7] & 7)));
    } else if (c >= 0200 && c <= 0237) {
      code.push_back(static_cast<uint8_t>(0xC0 | (c & 7) << 3 | (numbers[(c >> 3) & 3] & 7)));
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
    } else if (c == 0271 || c == 0272 || c == 0273 || c == 0314 || c == 0316 || c == 0322 || c == 0323 ||
               c == 0325 || c == 0326 || c == 0331 || c == 0335 || c == 0360) {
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
