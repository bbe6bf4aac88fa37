/*
 * Test helpers that compile source to assembly text, inspect and convert that text, and run the
 * 64-bit form in process. Compile gives either the text or an "ERROR:" string. StatementLines
 * slices that text at its $LINE$ markers. ToNasm rewrites it into nasm syntax, which
 * AssemblesWithNasm passes to an external nasm run and TProgram::Build passes to an in-memory
 * assembler and image loader. TProgram then holds the loaded image, its export map and a zeroed
 * instance buffer with a header at its front. Its Call variants run exported functions and check
 * that the x87 register stack is empty before and after each call.
 */
#include "OrvelTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "../engine/CodeTestSupport.h"
#include "engine/CodeCall.h"
#include "engine/CodeImage.h"
#include "engine/CodeSymbols.h"
#include "engine/HostFunctions.h"
#include "engine/MorvandeliskEngine.h"
#include "support/TestSupport.h"

namespace orveltest {

using namespace morvandelisk;

std::string Compile(const std::string& source, TTargetForm form) {
  orvel::TOrvelCompileRequest request;
  request.Target = form;
  std::string error, text;
  // A failed compile returns its message behind an "ERROR:" prefix, which callers such as Build
  // test with rfind.
  if (!orvel::OrvelCompile(source, request, error, text)) return "ERROR: " + error;
  std::string out;
  // Carriage returns are dropped so that expected text can be compared with plain "\n" line ends.
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {
bool IsLineMarker(const std::string& line) {
  // A marker must end in ':' and name either a $LINE$ or a $FUNCTIONEND$ label.
  return !line.empty() && line.back() == ':' &&
         (line.find("$LINE$") != std::string::npos || line.find("$FUNCTIONEND$") != std::string::npos);
}
}  // namespace

// n counts $LINE$ markers: n = 0 gives the lines before the first marker, and n = 2 gives the
// lines between the second marker and the next marker of either kind.
std::vector<std::string> StatementLines(const std::string& text, int n) {
  std::vector<std::string> out;
  int seen = 0;
  for (const std::string& line : SplitLines(text)) {
    if (IsLineMarker(line)) {
      if (seen == n) break;
      // $FUNCTIONEND$ markers stop the block but do not advance the count.
      if (line.find("$LINE$") != std::string::npos) ++seen;
      continue;
    }
    // Only lines that start with "//" in the very first column are left out as comments.
    if (seen == n && line.rfind("//", 0) != 0) out.push_back(line);
  }
  return out;
}

std::string ToNasm(const std::string& text) {
  std::set<std::string> imports;
  // The tri64 target directive selects the 64-bit rules below; without it the text is handled as
  // the 32-bit form.
  const bool wide = text.find(".target(tri64)") != std::string::npos;
  std::ostringstream out;
  int importCount = 0;
  static const std::regex kPtr(R"(\b(byte|word|dword|qword) ptr ([^,\s]+))");
  static const std::regex kLea(R"(,ptr ([^,\s]+))");
  for (std::string line : SplitLines(text)) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    // Leading blanks are cut so that the prefix tests below see the instruction itself.
    line = line.substr(first);
    if (line.rfind("//", 0) == 0 || line == "}") continue;
    if (line[0] == '.') {
      // ".align(16)" becomes "align 16, db 0". Other directives add nothing to the output.
      if (line.rfind(".align(", 0) == 0)
        out << "align " << line.substr(7, line.size() - 8) << ", db 0\n";
      else if (line.rfind(".external(", 0) == 0)
        imports.insert(line.substr(10, line.size() - 11));
      continue;
    }
    const std::size_t resb = line.find(": resb ");
    if (resb != std::string::npos) {
      // "buf: resb 32" becomes "buf: times 32 db 0", which fills reserved space with zeros in flat
      // binary output.
      out << line.substr(0, resb) << ": times " << line.substr(resb + 7) << " db 0\n";
      continue;
    }
    if (!wide) {
      // The 32-bit form's "offset F" is nasm's plain F.
      const std::size_t offset = line.find("offset ");
      if (offset != std::string::npos) line.erase(offset, 7);
    }
    // An absolute load of an imported address is emitted by hand: the bytes 48 B8 encode mov
    // rax,imm64. A label built from the name and a running count follows, and then an 8-byte zero
    // slot for the loader to fill in.
    if (line.rfind("mov rax,qword ", 0) == 0 && imports.count(line.substr(14))) {
      const std::string name = line.substr(14);
      out << "db 0x48, 0xB8\n..@FIXUP$IMPORT$" << name.substr(14) << "$" << importCount++ << ":\ndq 0\n";
      continue;
    }
    // The lambda adds brackets only when the operand does not already have them.
    auto bracket = [](const std::string& operand) { return operand[0] == '[' ? operand : "[" + operand + "]"; };
    std::string rewritten;
    std::smatch m;
    std::string rest = line;
    // "mov eax,dword ptr x" becomes "mov eax,dword [x]". The loop handles every such operand on
    // the line.
    while (std::regex_search(rest, m, kPtr)) {
      rewritten += m.prefix().str() + m[1].str() + " " + bracket(m[2].str());
      rest = m.suffix().str();
    }
    rewritten += rest;
    rest = rewritten;
    rewritten.clear();
    // "lea rax,ptr x" becomes "lea rax,[x]".
    while (std::regex_search(rest, m, kLea)) {
      rewritten += m.prefix().str() + "," + bracket(m[1].str());
      rest = m.suffix().str();
    }
    rewritten += rest;
    out << rewritten << "\n";
  }
  // The 32-bit form calls host functions by label: any address will do.
  if (!wide) {
    // Each import is then defined as 0, so labels that would otherwise be undefined still
    // assemble.
    for (const std::string& name : imports) out << name << " equ 0\n";
  }
  return out.str();
}

bool AssemblesWithNasm(const std::string& text, TTargetForm form, std::string* log) {
  // The process id and an atomic counter give each call its own directory, even when tests run in
  // parallel.
  static std::atomic<int> counter{0};
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("orvel-nasm-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / "code.asm");
    out << (form == TTargetForm::x86_64 ? "bits 64\ndefault rel\n" : "bits 32\n") << ToNasm(text);
  }
  const testsupport::ToolResult r =
      testsupport::RunTool({"nasm", "-f", "bin", "-o", (dir / "code.bin").string(), (dir / "code.asm").string()});
  if (log) *log = r.output;
  std::filesystem::remove_all(dir);
  // Success means only that nasm exits with status 0. The directory is removed whether or not it
  // succeeds.
  return r.exitStatus == 0;
}

// ---- running the 64-bit form ----

std::uint64_t FloatSlot(float v) {
  // The float's bit pattern sits in the low 32 bits, and the upper bits are zero.
  std::uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}
std::uint64_t DoubleSlot(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}
// The value is sign-extended, so -1 becomes all ones across 64 bits.
std::uint64_t IntSlot(std::int32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); }
float SlotFloat(std::uint64_t v) {
  // Only the low 32 bits are read back as a float, which mirrors FloatSlot.
  const auto b = static_cast<std::uint32_t>(v);
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

namespace {

uintptr_t ResolveHost(void*, const char* name) {
  // The user pointer is ignored. Each import name is mapped to a host stub through its symbol id.
  return reinterpret_cast<uintptr_t>(HostFunctionStub(CodeSymbolId(name)));
}

void CollectExport(void* user, const char* name, void* address) {
  (*static_cast<std::map<std::string, void*>*>(user))[name] = address;
}

}  // namespace

int X87RegistersInUse() {
  struct {
    std::uint32_t Words[7];
  } env;
  // fnstenv also masks FPU exceptions, so fldenv reloads the saved environment at once to leave
  // the state as it was.
  asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(env));
  // The third dword of the environment holds the 16-bit tag word, with two bits for each register.
  const std::uint32_t tags = env.Words[2] & 0xFFFF;
  int used = 0;
  // Tag 3 means empty. For example, tags 0x3FFF mark one register in use.
  for (int r = 0; r < 8; ++r) used += ((tags >> (2 * r)) & 3) != 3;
  return used;
}

namespace {

int X87Used() { return X87RegistersInUse(); }

}  // namespace

TProgram::~TProgram() {
  if (Image) FreeCodeImage(Image);
}

std::unique_ptr<TProgram> TProgram::Build(const std::string& source) {
  auto program = std::make_unique<TProgram>();
  program->Text = Compile(source, TTargetForm::x86_64);
  if (program->Text.rfind("ERROR:", 0) == 0) {
    ADD_FAILURE() << program->Text;
    return nullptr;
  }
  // An x87 depth problem is reported but does not stop the build.
  const std::string check = CheckX87Depth(program->Text);
  if (!check.empty()) ADD_FAILURE() << "x87 depth: " << check;
  auto built = codetest::AssembleNasm(ToNasm(program->Text));
  if (!built) {
    ADD_FAILURE() << program->Text;
    return nullptr;
  }
  program->ImageBytes = built->Bytes();
  // The export map is passed as the user pointer, so CollectExport fills Exports while the image
  // loads.
  program->Image = LoadCodeImage(program->ImageBytes.data(), static_cast<std::int32_t>(program->ImageBytes.size()),
                                 &program->Exports, ResolveHost, CollectExport);
  if (!program->Image) {
    ADD_FAILURE() << "image does not load";
    return nullptr;
  }
  std::int32_t size = 0;
  auto sizeExport = program->Exports.find("CODE$INSTANCEDATASIZE");
  // If the image does not export an instance data size, the size stays 0.
  if (sizeExport != program->Exports.end()) std::memcpy(&size, sizeExport->second, 4);
  // There are 16 bytes before the data and 16 after it, all zero. For a size of 40, the buffer is
  // 72 bytes.
  program->Instance.assign(16 + static_cast<std::size_t>(size) + 16, 0);
  program->Song = codetest::MakeSong();
  TCodeInstanceHeader header{program->Song.get(), &program->Song->Channels[0]};
  // The header written over the front of the buffer carries the song and its first channel.
  std::memcpy(program->Instance.data(), &header, sizeof header);
  return program;
}

void* TProgram::Entry(const std::string& upperName) const {
  auto e = Exports.find("CODE$FUNCTION$" + upperName);
  return e == Exports.end() ? nullptr : e->second;
}

bool TProgram::Call(const std::string& upperName, const std::vector<std::uint64_t>& args, std::uint64_t& result,
                    TCodeX87Result& x87) {
  void* entry = Entry(upperName);
  // The check runs before the entry lookup, so a leftover x87 value is reported even when the name
  // is missing.
  EXPECT_EQ(X87Used(), 0) << "x87 stack in use before " << upperName;
  if (!entry) {
    ADD_FAILURE() << "no entry " << upperName;
    return false;
  }
  TCodeCallContext host;
  // The host context gets a copy of the header taken from the instance buffer.
  std::memcpy(&host.Header, Instance.data(), sizeof host.Header);
  const bool ok = CallCompiledCode(entry, InstanceData(), args.data(), static_cast<std::uint32_t>(args.size()),
                                   Image->Memory, Image->MemorySize, true, result, nullptr, &host, &x87);
  EXPECT_EQ(X87Used(), 0) << "the call gives the x87 stack back empty";
  return ok;
}

bool TProgram::Call(const std::string& upperName, const std::vector<std::uint64_t>& args, std::uint64_t& result) {
  TCodeX87Result x87;
  return Call(upperName, args, result, x87);
}

std::uint64_t TProgram::Call(const std::string& upperName, const std::vector<std::uint64_t>& args) {
  std::uint64_t result = 0;
  TCodeX87Result x87;
  EXPECT_TRUE(Call(upperName, args, result, x87)) << upperName << " faulted";
  // Integer results must leave the x87 stack empty.
  EXPECT_EQ(x87.Depth, 0u) << upperName << " left the x87 stack in use";
  return result;
}

double TProgram::CallFloat(const std::string& upperName, const std::vector<std::uint64_t>& args) {
  std::uint64_t result = 0;
  TCodeX87Result x87;
  EXPECT_TRUE(Call(upperName, args, result, x87)) << upperName << " faulted";
  EXPECT_EQ(x87.Depth, 1u) << upperName << ": a float result alone on the x87 stack";
  // A float result must be the only value on the x87 stack. With depth 0 the method returns 0.
  return x87.Depth >= 1 ? static_cast<double>(x87.Top) : 0;
}

}  // namespace orveltest
