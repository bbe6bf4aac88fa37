// The encoder against nasm: instances of every template row in each mode it
// allows (register classes with REX, high-byte and high-16 registers, memory
// forms, immediates, sizes, opmask decorators), assembled by us one by one
// and by nasm in one listing per mode, compared byte for byte.
#include "BackendTestSupport.h"

#include "assembler/InstructionTables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <unistd.h>

namespace morvandelisk {
namespace {

using namespace operand_class;
using testing::Hex;
using testing::RunCommand;

struct TInstance {
  std::string Text;
  int Row = 0;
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
        }
      } else if (tc & kMemory) {
        if (tc & kSubclass18) {
          c.push_back(SizeWord(tc) + std::string(bits == 64 ? "[qword 0x123456789]" : "[0x1234]"));
        } else {
          c = Memories(tc, bits, VsibKind(t));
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
      if (seen.insert(text).second) out.push_back({text, row});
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
      file << instances[i].Text << "\n";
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
    {"^(16|32): (swapgs|rdpkru|wrpkru|skinit|pushfq|popfq|llwpcb|slwpcb|lwpins|lwpval) ", "nasm rejects",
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
  int total = 0, identical = 0, bothReject = 0, allowed = 0;
  std::map<std::string, int> mismatchKinds;
  std::ostringstream report, full;
  for (int bits : {16, 32, 64}) {
    const std::vector<TInstance> instances = Generate(bits);
    const std::vector<std::string> nasm = NasmBytes(instances, bits, dir);
    ASSERT_EQ(nasm.size(), instances.size()) << "nasm listing failed in " << bits << "-bit mode";
    TAssembler a;
    for (std::size_t i = 0; i < instances.size(); ++i) {
      a.Clear();
      a.Options.Target = kTargetBIN;
      a.Pass.Bits = bits;
      a.Parse(".bits(" + std::to_string(bits) + ")\n" + instances[i].Text);
      TMemoryStream out;
      const bool ok = a.SaveToStream(out);
      const std::string ours = ok ? Hex(out.Bytes()) : "REJECT";
      ++total;
      if (ours == nasm[i]) {
        (ours == "REJECT" ? bothReject : identical)++;
        continue;
      }
      const std::string kind = ours == "REJECT" ? "we reject" : nasm[i] == "REJECT" ? "nasm rejects" : "bytes differ";
      const std::string subject = std::to_string(bits) + ": " + instances[i].Text + " " + a.Messages.FirstError;
      if (const TAllowed* rule = FindAllowed(subject, kind)) {
        ++allowed;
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
      if (++mismatchKinds[kind] <= 40) report << line.str();
      full << line.str();
    }
  }
  std::filesystem::remove_all(dir);
  if (const char* path = std::getenv("ASSEMBLER_ORACLE_REPORT")) std::ofstream(path) << full.str();
  int mismatches = 0;
  for (const auto& [kind, count] : mismatchKinds) mismatches += count;
  std::printf("instances %d, identical %d, both reject %d, allowed %d, mismatches %d\n", total, identical, bothReject,
              allowed, mismatches);
  for (const auto& [kind, count] : mismatchKinds) std::printf("  %s: %d\n", kind.c_str(), count);
  EXPECT_EQ(0, mismatches) << report.str();
}

}  // namespace
}  // namespace morvandelisk
