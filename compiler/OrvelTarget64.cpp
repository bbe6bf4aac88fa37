// The 64-bit form the engine runs: only what x86-64 requires differs from
// the designed text. Addresses and pointers in 64-bit registers, every
// argument one 8-byte slot, image labels RIP-relative, host functions through
// a 64-bit absolute address (an image and the host may lie more than 2 GiB
// apart).
#include <cstring>

#include "compiler/OrvelCodeGenerator.h"

namespace morvandelisk::orvel {

namespace {

bool FitsImmediate32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

struct TTarget64 final : TCodeTarget {
  TTarget64() {
    Form = TTargetForm::x86_64;
    Wide = true;
    Ax = "rax";
    Cx = "rcx";
    Di = "rdi";
    Sp = "rsp";
    Bp = "rbp";
    PointerWord = "qword";
    SpillSlot4 = 8;
    Head = {".cpu(all)", ".target(tri64)", ".default(rel)"};
  }
  std::string Push(const std::string& reg32) const override { return "push r" + reg32.substr(1); }
  std::string Pop(const std::string& reg32) const override { return "pop r" + reg32.substr(1); }
  // eax takes the low 32 bits of any integer constant.
  std::string IntegerImmediate(std::int64_t value) const override {
    return std::to_string(static_cast<std::int32_t>(value));
  }
  void EmitCall(TLines& out, const std::string& label, bool host) const override {
    if (host) {
      out.push_back("mov rax,qword " + label);
      out.push_back("call rax");
    } else {
      out.push_back("call " + label);
    }
  }
  void EmitFunctionAddress(TLines& out, const std::string& label, bool host) const override {
    out.push_back(host ? "mov rax,qword " + label : "lea rax,ptr " + label);
  }
  void EmitPushValue(TLines& out, const TDataType* type) const override {
    switch (type->TypeKind) {
      case tyFLOAT:
        out.push_back("sub rsp,8");
        out.push_back(type->Size == 8 ? "fstp qword ptr [rsp]" : "fstp dword ptr [rsp]");
        return;
      case tyINTEGER:
      case tyBOOLEAN: EmitWidenInteger(out, type); break;
      default: break;
    }
    out.push_back("push rax");
  }
  void EmitPushConstant(TLines& out, const TAbstractSyntaxTreeNode* c) const override {
    const TDataType* t = c->DataType;
    std::int64_t slot = 0;
    if (t->TypeKind == tyINTEGER) {
      const auto low = static_cast<std::uint32_t>(c->IntValue);
      slot = t->IsSigned ? static_cast<std::int64_t>(static_cast<std::int32_t>(low)) : static_cast<std::int64_t>(low);
    } else if (t->TypeKind == tyBOOLEAN) {
      slot = static_cast<std::int32_t>(c->IntValue);
    } else if (t->TypeKind == tyFLOAT && t->Size == 8) {
      std::memcpy(&slot, &c->FloatValue, 8);
    } else if (t->TypeKind == tyFLOAT) {
      const float f = static_cast<float>(c->FloatValue);
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      slot = bits;
    } else {
      slot = c->IntValue;
    }
    if (FitsImmediate32(slot)) {
      out.push_back("push qword " + std::to_string(slot));
    } else {
      out.push_back("mov rax," + std::to_string(slot));
      out.push_back("push rax");
    }
  }
  void EmitWidenInteger(TLines& out, const TDataType* from) const override {
    // Narrow integers are already extended to 32 bits by their loads.
    if (from->TypeKind == tyINTEGER && from->IsSigned)
      out.push_back("movsxd rax,eax");
    else
      out.push_back("mov eax,eax");
  }
  void EmitIndexExtend(TLines& out) const override { out.push_back("movsxd rax,eax"); }
  void EmitDoubleResult(TLines& out, std::int32_t d) const override {
    out.push_back("mov rax,qword ptr [rbp-" + std::to_string(d) + "]");
    out.push_back("fld qword ptr [rbp-" + std::to_string(d) + "]");
  }
  // A thread's stack ends in a guard page, and past it may lie another
  // thread's stack: locals larger than a page are reached page by page from
  // the top, so that a frame too large for the stack faults at the guard
  // (and the code is stopped) instead of writing into whatever lies below.
  // R11 is free at a function's entry.
  void EmitReserveFrame(TLines& out, std::int32_t size, const std::string& label) const override {
    constexpr std::int32_t kPage = 4096;
    if (size > kPage) {
      out.push_back("mov r11d," + std::to_string(size / kPage));
      out.push_back(label + ":");
      out.push_back("sub rsp," + std::to_string(kPage));
      out.push_back("test byte ptr [rsp],0");
      out.push_back("dec r11d");
      out.push_back("jnz " + label);
      size %= kPage;
    }
    if (size > 0) out.push_back("sub rsp," + std::to_string(size));
  }
};

}  // namespace

const TCodeTarget& CodeTarget64() {
  static const TTarget64 target;
  return target;
}

}  // namespace morvandelisk::orvel
