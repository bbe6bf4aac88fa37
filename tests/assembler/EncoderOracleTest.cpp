// The encoder against nasm: instances of every template row in each mode it
// allows (register classes with REX, high-byte and high-16 registers, memory
// forms, immediates, sizes, opmask decorators), every row with embedded
// rounding or SAE in each mode of it, every broadcast row that takes an
// immediate with and without size words, and every memory row with each
// addressing shape that writes a scale of 1; assembled by us one by one and
// by nasm in one listing per mode, compared byte for byte.
#include "BackendTestSupport.h"

#include "assembler/InstructionTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <unistd.h>

namespace morvandelisk {
namespace {

using namespace operand_class;
using testing::Hex;
using testing::RunCommand;

// The groups of instances, counted apart in the summary.
enum TGroup { kGroupRows, kGroupRounding, kGroupBroadcastImmediate, kGroupScaleOne, kGroupCount };
const char* const kGroupNames[kGroupCount] = {"rows", "rounding and SAE", "broadcast with immediate",
                                              "written scale 1"};

struct TInstance {
  std::string Text;
  int Row = 0;
  TGroup Group = kGroupRows;
  std::string NasmText;  // when nasm spells it otherwise: a rounding decorator is an operand of its own there
};

int SizeBytes(uint64_t size) {
  switch (size & (uint64_t{0xFF} << 32)) {
    case kSize8: return 1;
    case kSize16: return 2;
    case kSize32: return 4;
    case kSize64: return 8;
    case kSize128: return 16;
    case kSize256: return 32;
    case kSize512: return 64;
    default: return 0;
  }
}

const char* SizeWord(uint64_t size) {
  switch (size & (uint64_t{0xFF} << 32)) {
    case kSize8: return "byte ";
    case kSize16: return "word ";
    case kSize32: return "dword ";
    case kSize64: return "qword ";
    case kSize80: return "tword ";
    case kSize128: return "oword ";
    case kSize256: return "yword ";
    case kSize512: return "zword ";
    default: return "";
  }
}

bool HasSize(uint64_t tc) { return (tc & (uint64_t{0xFF} << 32)) != 0; }

bool HaveObjdump() {
  static const bool have = testing::HaveTool("objdump");
  return have;
}

bool IsalphaStart(const std::string& s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Registers a template operand accepts in a mode: the first, one with REX
// (8 to 15) and one of the high 16, as far as they exist.
std::vector<std::string> Registers(uint64_t tc, int bits, bool evex) {
  std::vector<std::string> out;
  const uint64_t need = tc & ~kSizeField & ~(kRegisterOrMemory);
  const uint64_t size = tc & (uint64_t{0xFF} << 32);
  int picked = 0;
  bool haveLow = false, haveRex = false, haveHigh = false, haveHighByte = false;
  for (int i = 1; i <= kRegisterCount; ++i) {
    const TRegisterTemplate& r = TRegisterTemplates[i];
    if (i == kRegisterRIP) continue;
    if ((need & ~r.Class) != 0) continue;
    const uint64_t rs = r.Class & (uint64_t{0xFF} << 32);
    if (size != 0 && rs != 0 && rs != size) continue;
    if (size == 0 && (r.Class & kGeneral) != 0 &&
        rs != (bits == 16   ? kSize16
               : bits == 32 ? kSize32
                            : kSize64) &&
        (tc & kGeneral) != 0)
      continue;
    const bool rex =
        r.Number >= 8 || ((r.Class & kGeneral) && (r.Class & kSize8) && r.Number >= 4 && !(r.Class & kSubclass21));
    if (bits != 64 && rex) continue;
    if (r.Number >= 16 && !evex) continue;
    const bool highByte = (r.Class & kSubclass21) != 0 && (r.Class & kGeneral) != 0;
    bool take = false;
    if (!haveLow && r.Number < 8 && !highByte)
      take = haveLow = true;
    else if (highByte && !haveHighByte)
      take = haveHighByte = true;
    else if (!haveRex && r.Number >= 8 && r.Number < 16)
      take = haveRex = true;
    else if (!haveHigh && r.Number >= 16)
      take = haveHigh = true;
    if (take) {
      out.push_back(Lower(r.Name));
      if (++picked >= 4) break;
    }
  }
  return out;
}

// Addressing shapes with a scale of 1 written on a register: in front of or
// behind the other register, alone (the base, or under NOSPLIT the index),
// with the registers that need a displacement (BP, EBP, R13) or cannot be an
// index (ESP, R12 as a base), and with a vector index of either place.
std::vector<std::string> ScaleOneShapes(int bits, int vsib) {
  if (vsib != 0) {
    const std::string v = vsib == 1 ? "xmm" : vsib == 2 ? "ymm" : "zmm";
    if (bits != 64) return {"[eax+" + v + "1*1]", "[" + v + "1*1+ebp]", "[" + v + "1*1+8]"};
    std::vector<std::string> shapes = {"[rax+" + v + "1*1]", "[" + v + "1*1+rax+8]", "[r13+" + v + "9*1]",
                                       "[" + v + "1*1]", "[" + v + "1*1+rsp]"};
    if (vsib == 3 || bits == 64) shapes.push_back("[" + v + "17*1+r8-0x80]");
    return shapes;
  }
  if (bits == 16) return {"[bx+si*1]", "[si*1+bx+8]", "[bp+di*1]", "[di*1+bp-2]", "[si*1]", "[bp*1]", "[bx*1+0x1234]"};
  if (bits == 32)
    return {"[esi+edi*1]", "[edi*1+esi+8]", "[esi+ebp*1]",       "[ebp*1+esi]",     "[eax*1]",  "[ebp*1+0x100]",
            "[esp+eax*1]", "[eax+esp*1]",   "[nosplit eax*1+4]", "[4+ecx*1+edx*1]", "[bx+si*1]"};
  return {"[rsi+rdi*1]", "[rdi*1+rsi+8]", "[r13+rax*1]",      "[rax*1+r13]",     "[r12*1]",    "[rsi+r12*1]",
          "[rsp*1+r9]",  "[r9+rsp*1]",    "[nosplit r9*1+4]", "[4+rcx*1+r10*1]", "[esi+edi*1]"};
}

std::vector<std::string> Memories(uint64_t tc, int bits, int vsib) {
  std::vector<std::string> forms;
  if (vsib != 0) {
    const char* v = vsib == 1 ? "xmm" : vsib == 2 ? "ymm" : "zmm";
    if (bits == 64) {
      forms.push_back(std::string("[rax+") + v + "1*4+8]");
      forms.push_back(std::string("[r9+") + v + "9*8+0x100]");
    } else {
      forms.push_back(std::string("[eax+") + v + "1*4+8]");
    }
  } else if (bits == 64) {
    forms = {"[rbp+8]", "[rsp+rcx*4+0x12345678]", "[r12+r13*2-4]", "[rel $+0x40]"};
  } else if (bits == 32) {
    forms = {"[ebp+8]", "[esp+ecx*4+0x12345678]", "[eax]"};
  } else {
    forms = {"[bp+8]", "[bx+si+0x1234]"};
  }
  std::vector<std::string> out;
  for (const std::string& f : forms) out.push_back(SizeWord(tc) + f);
  // The first form again with its size word left out, or, for a row whose
  // operand carries no size, with each size word: an assembler must take
  // exactly the words nasm takes.
  if (HasSize(tc)) {
    out.push_back(forms.front());
  } else {
    for (uint64_t size : {kSize8, kSize16, kSize32, kSize64, kSize80, kSize128, kSize256, kSize512})
      out.push_back(SizeWord(size) + forms.front());
  }
  return out;
}

std::vector<std::string> Immediates(uint64_t tc, int bits) {
  if (tc & kSubclass17) return {"1"};
  const uint64_t size = tc & (uint64_t{0xFF} << 32);
  std::string prefix = SizeWord(tc);
  if (size == kSize8) return {prefix + "0", prefix + "0x7F", prefix + "-1"};
  if (size == kSize16) return {prefix + "0x1234", prefix + "-1"};
  if (tc & (kSubclass18 | kSubclass19)) return {"1", "-1", "0x7F"};
  if (size == kSize32) return {prefix + "0x80", prefix + "-129", prefix + "0x12345678"};
  if (size == kSize64) return {prefix + "0x123456789ABCDEF0", prefix + "-0x123456789"};
  std::vector<std::string> v = {"0", "1", "0x80", "-1", "-129"};
  if (bits != 16) v.push_back("0x12345678");
  if (bits == 64) {
    v.push_back("0xFFFFFFFF");
    v.push_back("-0x123456789");
  }
  return v;
}

// Which operand of a row is a relative branch target.
int RelativeOperand(const TInstructionTemplate& t) {
  for (int i = 0; i < t.CodeLength; ++i) {
    const uint8_t c = t.Code[i];
    if (c >= 1 && c <= 4) {
      i += c;
      continue;
    }
    if ((c >= 010 && c <= 013) || c == 0330 || c == 0172 || c == 0173) {
      ++i;
      continue;
    }
    if ((c >= 0240 && c <= 0243) || c == 0250) {
      i += 3;
      continue;
    }
    if ((c >= 0260 && c <= 0263) || c == 0270) {
      i += 2;
      continue;
    }
    if ((c >= 050 && c <= 053) || (c >= 060 && c <= 073)) return c & 3;
  }
  return -1;
}

int VsibKind(const TInstructionTemplate& t) {
  for (int i = 0; i < t.CodeLength; ++i)
    if (t.Code[i] >= 0374 && t.Code[i] <= 0376) return t.Code[i] - 0373;
  return 0;
}

// The scale-1 shapes a row is tried with: every shape on rows whose memory
// is VSIB or MIB (there the index means something of its own); on every
// fourth other row one shape, taken in turn, so that each shape meets every
// kind of encoding (legacy, VEX, EVEX with its compressed displacement)
// dozens of times while the run grows by a few hundredths only.
std::vector<std::string> ScaleOneFor(const TInstructionTemplate& t, int row, uint64_t tc, int bits, int vsib) {
  const std::vector<std::string> shapes = ScaleOneShapes(bits, vsib);
  const bool every = vsib != 0 || t.HasFlag(template_flag::kMIB);
  std::vector<std::string> out;
  for (std::size_t k = 0; k < shapes.size(); ++k)
    if (every || (row % 4 == 0 && k == static_cast<std::size_t>(row / 4) % shapes.size()))
      out.push_back(SizeWord(tc) + shapes[k]);
  return out;
}

std::vector<TInstance> Generate(int bits) {
  std::vector<TInstance> out;
  int labelCounter = 0;
  for (int row = 0; row < kInstructionTemplateCount; ++row) {
    const TInstructionTemplate& t = TInstructionTemplates[row];
    if (t.HasFlag(template_flag::kNotLong) && bits == 64) continue;
    if (t.HasFlag(template_flag::kLongOnly) && bits != 64) continue;
    const bool evex = t.HasFlag(template_flag::kEVEX);
    if (evex && bits != 64) continue;
    const int relative = RelativeOperand(t);
    bool skip = false;
    std::vector<std::vector<std::string>> choices(static_cast<std::size_t>(t.OperandCount));
    for (int i = 0; i < t.OperandCount && !skip; ++i) {
      const uint64_t tc = t.OperandClasses[i];
      auto& c = choices[static_cast<std::size_t>(i)];
      if (tc & (kColon | kTo | kFar)) {
        skip = true;
      } else if (i == relative) {
        const std::string label = "L" + std::to_string(++labelCounter);
        std::string mod = (tc & kShort) ? "short " : (tc & kNear) ? "near " : "";
        c.push_back(mod + "@" + label);
      } else if (tc & kImmediate) {
        c = Immediates(tc, bits);
      } else if ((tc & kRegister) || ((tc & kRegisterOrMemory) && !(tc & kMemory))) {
        c = Registers(tc, bits, evex);
        if (tc & kRegisterOrMemory && !(tc & kRegister)) {
          const auto m = Memories(tc, bits, 0);
          // The first form, and the same with and without its size word.
          c.push_back(m.front());
          c.insert(c.end(), m.end() - (HasSize(tc) ? 1 : 8), m.end());
          for (const std::string& shape : ScaleOneFor(t, row, tc, bits, 0)) c.push_back(shape);
        }
      } else if (tc & kMemory) {
        if (tc & kSubclass18) {
          c.push_back(SizeWord(tc) + std::string(bits == 64 ? "[qword 0x123456789]" : "[0x1234]"));
        } else {
          c = Memories(tc, bits, VsibKind(t));
          for (const std::string& shape : ScaleOneFor(t, row, tc, bits, VsibKind(t))) c.push_back(shape);
        }
      } else {
        skip = true;
      }
      const uint64_t td = t.Decorators[i];
      if ((td & template_decorator::kBroadcast) && bits == 64 && !c.empty()) {
        // A broadcast element, {1toN} with N the vector over the element:
        // with and without its size word, and with the wrong count (twice
        // and half N), which must be refused.
        const int element = (td & template_decorator::kBroadcast32) ? 32 : 64;
        const int vector = SizeBytes(tc) * 8;
        const std::string word = element == 32 ? "dword " : "qword ";
        for (int count : {vector / element, vector / element * 2, vector / element / 2}) {
          if (count < 2 || count > 16) continue;
          const std::string form = "[rax+64]{1to" + std::to_string(count) + "}";
          c.push_back(word + form);
          c.push_back(form);
        }
      }
      if (c.empty()) skip = true;
    }
    if (skip) continue;
    // Variants: the first choice everywhere, then each operand's other choices.
    std::set<std::string> seen;
    bool zeroing = false;
    auto emit = [&](const std::vector<std::size_t>& pick) {
      std::string text = Lower(t.Name);
      std::string label;
      for (int i = 0; i < t.OperandCount; ++i) {
        std::string operand = choices[static_cast<std::size_t>(i)][pick[static_cast<std::size_t>(i)]];
        const std::size_t at = operand.find('@');
        if (at != std::string::npos) {
          label = operand.substr(at + 1);
          operand = operand.substr(0, at) + label;
        }
        if (i == 0 && (t.Decorators[0] & template_decorator::kOpmask) && IsalphaStart(operand)) {
          operand += "{k1}";
          if (zeroing && (t.Decorators[0] & template_decorator::kZeroing)) operand += "{z}";
        }
        text += (i == 0 ? " " : ", ") + operand;
      }
      if (!label.empty()) text = label + ": " + text;
      const std::size_t star = text.find("*1");
      const bool scaleOne =
          star != std::string::npos && star + 2 < text.size() && (text[star + 2] == ']' || text[star + 2] == '+');
      if (seen.insert(text).second) out.push_back({text, row, scaleOne ? kGroupScaleOne : kGroupRows, ""});
    };
    std::vector<std::size_t> base(static_cast<std::size_t>(t.OperandCount), 0);
    emit(base);
    if (t.OperandCount > 0 && (t.Decorators[0] & template_decorator::kZeroing)) {
      zeroing = true;
      emit(base);
      zeroing = false;
    }
    for (int i = 0; i < t.OperandCount; ++i)
      for (std::size_t k = 1; k < choices[static_cast<std::size_t>(i)].size(); ++k) {
        std::vector<std::size_t> pick = base;
        pick[static_cast<std::size_t>(i)] = k;
        emit(pick);
      }
  }
  return out;
}

// One choice per operand of a row from registers and immediates only (the
// first register, or with `last` the last one the mode offers: REX or high
// 16), or nothing when an operand needs memory or other syntax.
std::optional<std::vector<std::string>> RegisterOperands(const TInstructionTemplate& t, int bits, bool last) {
  std::vector<std::string> operands;
  for (int i = 0; i < t.OperandCount; ++i) {
    const uint64_t tc = t.OperandClasses[i];
    if (tc & (kColon | kTo | kFar | kNear | kShort)) return std::nullopt;
    if ((tc & kImmediate) && !(tc & kRegister)) {
      operands.push_back(Immediates(tc, bits).front());
    } else if ((tc & kRegister) || ((tc & kRegisterOrMemory) && !(tc & kMemory))) {
      const std::vector<std::string> r = Registers(tc, bits, t.HasFlag(template_flag::kEVEX));
      if (r.empty()) return std::nullopt;
      operands.push_back(last ? r.back() : r.front());
    } else {
      return std::nullopt;
    }
  }
  return operands;
}

std::string Join(const TInstructionTemplate& t, const std::vector<std::string>& operands) {
  std::string text = Lower(t.Name);
  for (std::size_t i = 0; i < operands.size(); ++i) text += (i == 0 ? " " : ", ") + operands[i];
  return text;
}

// Every row with embedded rounding or SAE, register forms: each rounding
// mode and {sae} on the operand that takes it (a rounding mode on a row with
// SAE only must be refused), and once more with other registers, an opmask
// and zeroing. nasm writes the decorator as an operand of its own after it.
std::vector<TInstance> GenerateRounding(int bits) {
  std::vector<TInstance> out;
  if (bits != 64) return out;  // EVEX rows are tried in 64-bit code, as above
  for (int row = 0; row < kInstructionTemplateCount; ++row) {
    const TInstructionTemplate& t = TInstructionTemplates[row];
    if (!t.HasFlag(template_flag::kEVEX) || t.HasFlag(template_flag::kNotLong)) continue;
    int k = -1;
    for (int i = 0; i < t.OperandCount && k < 0; ++i)
      if (t.Decorators[i] & (template_decorator::kRounding | template_decorator::kSuppressExceptions)) k = i;
    if (k < 0) continue;
    const bool rounding = (t.Decorators[k] & template_decorator::kRounding) != 0;
    std::vector<std::string> modes = {"sae", "rz-sae"};
    if (rounding) modes = {"rn-sae", "rd-sae", "ru-sae", "rz-sae", "sae"};
    auto emit = [&](std::vector<std::string> operands, const std::string& mode, bool masked) {
      if (masked && (t.Decorators[0] & template_decorator::kOpmask)) {
        operands[0] += "{k1}";
        if (t.Decorators[0] & template_decorator::kZeroing) operands[0] += "{z}";
      }
      std::vector<std::string> nasm = operands;
      operands[static_cast<std::size_t>(k)] += "{" + mode + "}";
      nasm.insert(nasm.begin() + k + 1, "{" + mode + "}");
      out.push_back({Join(t, operands), row, kGroupRounding, Join(t, nasm)});
    };
    const auto first = RegisterOperands(t, bits, false);
    if (!first) continue;
    for (const std::string& mode : modes) emit(*first, mode, false);
    if (const auto other = RegisterOperands(t, bits, true)) emit(*other, modes.front(), true);
  }
  return out;
}

// Every broadcast row that also takes an immediate: the element with and
// without its size word, the immediate with and without its own, and an
// opmask; the row alone must tell the element's size.
std::vector<TInstance> GenerateBroadcastImmediate(int bits) {
  std::vector<TInstance> out;
  if (bits != 64) return out;
  for (int row = 0; row < kInstructionTemplateCount; ++row) {
    const TInstructionTemplate& t = TInstructionTemplates[row];
    if (!t.HasFlag(template_flag::kEVEX) || t.HasFlag(template_flag::kNotLong)) continue;
    int b = -1, m = -1;
    for (int i = 0; i < t.OperandCount; ++i) {
      if (t.Decorators[i] & template_decorator::kBroadcast) b = i;
      if ((t.OperandClasses[i] & kImmediate) && !(t.OperandClasses[i] & kRegister)) m = i;
    }
    if (b < 0 || m < 0) continue;
    const uint64_t td = t.Decorators[b];
    const int element = (td & template_decorator::kBroadcast32) ? 32 : 64;
    const int count = SizeBytes(t.OperandClasses[b]) * 8 / element;
    if (count < 2 || count > 16) continue;
    std::vector<std::string> operands;
    bool usable = true;
    for (int i = 0; i < t.OperandCount && usable; ++i) {
      const uint64_t tc = t.OperandClasses[i];
      if (i == b || i == m) {
        operands.emplace_back();
        continue;
      }
      const std::vector<std::string> r = Registers(tc, bits, true);
      usable = !r.empty() && !(tc & kMemory);
      if (usable) operands.push_back(r.front());
    }
    if (!usable) continue;
    const std::string memory = "[rax+64]{1to" + std::to_string(count) + "}";
    const std::string elementWord = element == 32 ? "dword " : "qword ";
    const uint64_t ti = t.OperandClasses[m];
    std::set<std::string> seen;
    for (const std::string& memoryWord : {elementWord, std::string()})
      for (const std::string& immediateWord : {std::string(SizeWord(ti)), std::string()}) {
        std::vector<std::string> o = operands;
        o[static_cast<std::size_t>(b)] = memoryWord + memory;
        o[static_cast<std::size_t>(m)] = immediateWord + "0x44";
        if (seen.insert(Join(t, o)).second) out.push_back({Join(t, o), row, kGroupBroadcastImmediate, ""});
      }
    if (b != 0 && (t.Decorators[0] & template_decorator::kOpmask)) {
      std::vector<std::string> o = operands;
      o[0] += "{k1}";
      o[static_cast<std::size_t>(b)] = "[rax+64]{1to" + std::to_string(count) + "}";
      o[static_cast<std::size_t>(m)] = "0x44";
      out.push_back({Join(t, o), row, kGroupBroadcastImmediate, ""});
    }
  }
  return out;
}

// nasm's bytes per instance; instances nasm rejects get "REJECT".
std::vector<std::string> NasmBytes(const std::vector<TInstance>& instances, int bits, const std::string& dir) {
  std::vector<std::string> result(instances.size());
  std::vector<bool> rejected(instances.size(), false);
  for (int round = 0; round < 8; ++round) {
    const std::string source = dir + "/n" + std::to_string(bits) + ".asm";
    std::ofstream file(source);
    file << "bits " << bits << "\ncpu all\n";
    std::vector<std::size_t> lineToInstance;
    for (std::size_t i = 0; i < instances.size(); ++i) {
      if (rejected[i]) continue;
      file << (instances[i].NasmText.empty() ? instances[i].Text : instances[i].NasmText) << "\n";
      lineToInstance.push_back(i);
    }
    file.close();
    std::string output;
    const std::string list = dir + "/n" + std::to_string(bits) + ".lst";
    // nasm removes its output file when it fails: run as root, "-o /dev/null"
    // would delete the device.
    const std::string binary = dir + "/n" + std::to_string(bits) + ".bin";
    const bool ok = RunCommand("nasm -w-all -f bin -o " + binary + " -l " + list + " " + source, &output);
    if (!ok) {
      std::istringstream lines(output);
      std::string line;
      bool any = false;
      const std::regex error(R"(:(\d+): (error|fatal))");
      while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, error)) {
          const std::size_t n = static_cast<std::size_t>(std::stoul(m[1])) - 3;
          if (n < lineToInstance.size()) {
            rejected[lineToInstance[n]] = true;
            any = true;
          }
        }
      }
      if (!any) return {};
      continue;
    }
    std::ifstream in(list);
    std::string line;
    std::map<std::size_t, std::string> bytes;
    const std::regex entry(R"(^\s*(\d+) [0-9A-F]{8} ([0-9A-F]+)-?)");
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_search(line, m, entry)) bytes[std::stoul(m[1])] += m[2];
    }
    for (std::size_t k = 0; k < lineToInstance.size(); ++k) result[lineToInstance[k]] = bytes[k + 3];
    for (std::size_t i = 0; i < instances.size(); ++i)
      if (rejected[i]) result[i] = "REJECT";
    return result;
  }
  return {};
}

// Reviewed differences. Each entry: a pattern over "bits: instance", the
// side that differs, and why.
struct TAllowed {
  const char* Pattern;
  const char* Kind;  // "we reject", "nasm rejects", "bytes differ"
  const char* Reason;
  bool SameInstruction = true;  // byte differences that objdump must read alike
};
const TAllowed kAllowed[] = {
    {"Unsigned byte value is out of bounds|Byte value is out of bounds|Signed dword value is ouf of bounds",
     "we reject", "an immediate outside its field's range is an error here; nasm truncates it with a warning"},
    {"^(16|32): (call|jmp|push|pop) qword ", "nasm rejects",
     "a 64-bit memory operand of a row without a mode flag; nasm knows the operand is 64-bit only"},
    {"^(16|32): (rdpkru|wrpkru|skinit|llwpcb|slwpcb|lwpins|lwpval) ", "nasm rejects",
     "rows without a mode flag in the opcode table; nasm refuses them outside 64-bit mode"},
    {"^16: bnd(ldx|stx) ", "nasm rejects", "MIB addressing with 16-bit registers; nasm refuses it"},
    {"^(32|64): bnd(ldx|stx) .*(\\*|rel)", "bytes differ",
     "a MIB operand that names an index or is RIP-relative: nasm replaces the index by the third operand, we keep "
     "what was written",
     false},
    {"^(16|32|64): lea [a-z]+, [a-z]+ \\[", "we reject",
     "a size word on the address of LEA, which reads no memory: nasm ignores the word, we refuse it as meaning "
     "nothing"},
    {"^(16|32|64): (pshuf(d|hw|lw|w)|palignr|pblendvb) x?mm[0-9]+, (o|q)word \\[", "nasm rejects",
     "the size of the memory the instruction reads, refused by nasm for these rows (its own table gives them "
     "conflicting sizes); we take it"},
    {"^(16|32|64): (pdistib|pmachriw) mm[0-9]+, qword \\[", "nasm rejects",
     "the size of the memory the instruction reads, refused by nasm for these rows; we take it"},
    {"^(32|64): bnd(ldx|stx|mk) .*\\[([a-z0-9]+\\+)?(esp|rsp)\\*1", "we reject",
     "a MIB operand whose index, the register the bounds belong to, is written as ESP or RSP, which no SIB can "
     "index: nasm swaps it with the base and so binds the bounds to the other register"},
    {"^(32|64): bnd(ldx|stx) .*\\*1\\].*, [er]ax\\b", "nasm rejects",
     "a MIB operand that names its index and gives a third operand of another size than its address: we keep the "
     "written index as in the other MIB forms with an index (above); nasm refuses the sizes"},
    {"^(16|32|64): pop cs ", "we reject",
     "POP CS, the lone byte 0F, is the two-byte escape on every processor after the 8086 and fuses with the next "
     "instruction: we take it only in 16-bit code at CPU level 8086; nasm writes it everywhere with a warning"},
    {"^64: pextr[bw] r", "bytes differ",
     "REX.W on a 64-bit destination of pextrb/pextrw: ignored by the processor, nasm sets it only for pextrw; "
     "nasm also prefers 0F C5 for the register form"},
};

const TAllowed* FindAllowed(const std::string& line, const std::string& kind) {
  for (const TAllowed& a : kAllowed)
    if (kind == a.Kind && std::regex_search(line, std::regex(a.Pattern))) return &a;
  return nullptr;
}

// objdump's reading of some bytes, addresses and bytes stripped.
std::string Disassemble(const std::string& hex, int bits, const std::string& dir) {
  const std::string path = dir + "/d.bin";
  std::ofstream file(path, std::ios::binary);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    file.put(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  file.close();
  const char* machine = bits == 64 ? "i386:x86-64" : bits == 32 ? "i386" : "i8086";
  std::string out;
  RunCommand(
      std::string("objdump -D -b binary -m ") + machine + " " + path + " | sed -n 's/^ *[0-9a-f]*:\t[0-9a-f ]*\t//p'",
      &out);
  // REX bits the instruction ignores show as a "rex.W" prefix word.
  return std::regex_replace(out, std::regex(R"(rex(\.[WRXB]+)? +)"), "");
}

TEST(EncoderOracle, EveryTemplateRowAgainstNasm) {
  if (!testing::HaveTool("nasm")) GTEST_SKIP() << "nasm not installed";
  const std::string dir = std::filesystem::temp_directory_path() / ("asm_oracle_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct TCounts {
    int Total = 0, Identical = 0, BothReject = 0, Allowed = 0, Mismatches = 0;
  };
  TCounts counts[kGroupCount + 1];  // by group, then all
  std::map<std::string, int> mismatchKinds;
  std::map<std::string, int> shapesMet;  // "bits: shape" of the scale-1 instances identical to nasm
  std::ostringstream report, full;
  for (int bits : {16, 32, 64}) {
    std::vector<TInstance> instances = Generate(bits);
    for (auto* more : {&GenerateRounding, &GenerateBroadcastImmediate}) {
      std::vector<TInstance> group = more(bits);
      instances.insert(instances.end(), group.begin(), group.end());
    }
    const std::vector<std::string> nasm = NasmBytes(instances, bits, dir);
    ASSERT_EQ(nasm.size(), instances.size()) << "nasm listing failed in " << bits << "-bit mode";
    // ZMM indexes are EVEX, tried in 64-bit code only; without a base 16-bit
    // code has no VSIB, which both refuse.
    std::vector<std::string> shapes;
    for (int vsib = 0; vsib <= (bits == 64 ? 3 : 2); ++vsib)
      for (const std::string& shape : ScaleOneShapes(bits, vsib)) {
        shapes.push_back(shape);
        if (!(bits == 16 && shape.find("*1+8]") != std::string::npos)) shapesMet[std::to_string(bits) + ": " + shape];
      }
    TAssembler a;
    for (std::size_t i = 0; i < instances.size(); ++i) {
      a.Clear();
      a.Options.Target = kTargetBIN;
      a.Pass.Bits = bits;
      a.Parse(".bits(" + std::to_string(bits) + ")\n" + instances[i].Text);
      TMemoryStream out;
      const bool ok = a.SaveToStream(out);
      const std::string ours = ok ? Hex(out.Bytes()) : "REJECT";
      TCounts& group = counts[instances[i].Group];
      ++group.Total;
      if (ours == nasm[i]) {
        ++(ours == "REJECT" ? group.BothReject : group.Identical);
        if (instances[i].Group == kGroupScaleOne && ours != "REJECT")
          for (const std::string& shape : shapes)
            if (instances[i].Text.find(shape) != std::string::npos) {
              const auto met = shapesMet.find(std::to_string(bits) + ": " + shape);
              if (met != shapesMet.end()) ++met->second;
            }
        continue;
      }
      const std::string kind = ours == "REJECT" ? "we reject" : nasm[i] == "REJECT" ? "nasm rejects" : "bytes differ";
      const std::string subject = std::to_string(bits) + ": " + instances[i].Text + " " + a.Messages.FirstError;
      if (const TAllowed* rule = FindAllowed(subject, kind)) {
        ++group.Allowed;
        full << "allowed (" << rule->Pattern << "): " << bits << ": " << instances[i].Text << "  ours " << ours
             << " nasm " << nasm[i] << "\n";
        // An allowed byte difference must still be the same instruction.
        if (kind == "bytes differ" && rule->SameInstruction && HaveObjdump()) {
          const std::string x = Disassemble(ours, bits, dir), y = Disassemble(nasm[i], bits, dir);
          EXPECT_EQ(x, y) << instances[i].Text;
        }
        continue;
      }
      std::string error = a.Messages.FirstError;
      error.erase(error.find_last_not_of("\r\n") + 1);
      std::ostringstream line;
      line << bits << ": " << instances[i].Text << "  ours " << ours << (ours == "REJECT" ? " (" + error + ")" : "")
           << " nasm " << nasm[i] << "\n";
      ++group.Mismatches;
      if (++mismatchKinds[kind] <= 40) report << line.str();
      full << line.str();
    }
  }
  std::filesystem::remove_all(dir);
  // Every mismatch and every allowed difference, for review.
  if (const char* path = std::getenv("ASSEMBLER_ORACLE_REPORT")) std::ofstream(path) << full.str();
  TCounts& all = counts[kGroupCount];
  for (int g = 0; g < kGroupCount; ++g) {
    const TCounts& c = counts[g];
    std::printf("%-26s instances %6d, identical %6d, both reject %6d, allowed %5d, mismatches %d\n", kGroupNames[g],
                c.Total, c.Identical, c.BothReject, c.Allowed, c.Mismatches);
    all.Total += c.Total, all.Identical += c.Identical, all.BothReject += c.BothReject, all.Allowed += c.Allowed,
        all.Mismatches += c.Mismatches;
  }
  std::printf("%-26s instances %6d, identical %6d, both reject %6d, allowed %5d, mismatches %d\n", "all", all.Total,
              all.Identical, all.BothReject, all.Allowed, all.Mismatches);
  for (const auto& [kind, count] : mismatchKinds) std::printf("  %s: %d\n", kind.c_str(), count);
  // Each group, and each scale-1 shape, must have met nasm: a generator that
  // found no rows tests nothing.
  for (int g = 0; g < kGroupCount; ++g) EXPECT_GT(counts[g].Identical, 100) << kGroupNames[g];
  int fewest = INT32_MAX;
  for (const auto& [shape, met] : shapesMet) {
    EXPECT_GE(met, 3) << shape;
    fewest = std::min(fewest, met);
  }
  std::printf("scale-1 shapes %zu, each identical to nasm at least %d times\n", shapesMet.size(), fewest);
  EXPECT_EQ(0, all.Mismatches) << report.str();
}

}  // namespace
}  // namespace morvandelisk
