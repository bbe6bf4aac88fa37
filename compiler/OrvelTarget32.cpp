// The 32-bit form: the designed text line for line (object files for the
// stand-alone players; this program never runs it).
#include <cstring>

#include "compiler/OrvelCodeGenerator.h"

namespace morvandelisk::orvel {

namespace {

struct TTarget32 final : TCodeTarget {
  TTarget32() {
    Form = TTargetForm::x86_32;
    Wide = false;
    Ax = "eax";
    Cx = "ecx";
    Di = "edi";
    Sp = "esp";
    Bp = "ebp";
    PointerWord = "dword";
    SpillSlot4 = 4;
    Head = {".cpu(all)", ".target(tri32)"};
  }
  std::string Push(const std::string& reg32) const override { return "push " + reg32; }
  std::string Pop(const std::string& reg32) const override { return "pop " + reg32; }
  std::string IntegerImmediate(std::int64_t value) const override { return std::to_string(value); }
  // The host flag is ignored, since a plain call reaches any address on this form.
  void EmitCall(TLines& out, const std::string& label, bool) const override { out.push_back("call " + label); }
  void EmitFunctionAddress(TLines& out, const std::string& label, bool) const override {
    out.push_back("mov eax,offset " + label);
  }
  void EmitPushValue(TLines& out, const TDataType* type) const override {
    if (type->TypeKind == tyFLOAT && type->Size == 8) {
      out.push_back("sub esp,8");
      out.push_back("fstp qword ptr [esp]");
    } else if (type->TypeKind == tyFLOAT) {
      out.push_back("sub esp,4");
      out.push_back("fstp dword ptr [esp]");
    } else {
      out.push_back("push eax");
    }
  }
  void EmitPushConstant(TLines& out, const TAbstractSyntaxTreeNode* c) const override {
    const TDataType* t = c->DataType;
    if (t->TypeKind == tyINTEGER) {
      out.push_back("push dword " + std::to_string(c->IntValue));
    } else if (t->TypeKind == tyFLOAT && t->Size == 8) {
      // The high dword is pushed first, so the low dword ends at the lower address, which is the
      // in-memory layout of a double.
      std::uint64_t bits;
      std::memcpy(&bits, &c->FloatValue, 8);
      out.push_back("push dword " + std::to_string(static_cast<std::int32_t>(bits >> 32)));
      out.push_back("push dword " + std::to_string(static_cast<std::int32_t>(bits)));
    } else if (t->TypeKind == tyFLOAT) {
      // The constant is rounded to single precision, and its 32 bits are pushed as a signed
      // decimal.
      const float f = static_cast<float>(c->FloatValue);
      std::int32_t bits;
      std::memcpy(&bits, &f, 4);
      out.push_back("push dword " + std::to_string(bits));
    } else {
      // Other kinds push only their low 32 bits.
      out.push_back("push dword " + std::to_string(static_cast<std::int32_t>(c->IntValue)));
    }
  }
  // A no-op here, since 32-bit registers already hold the full width an argument or an index
  // needs.
  void EmitWidenInteger(TLines&, const TDataType*) const override {}
  // One subtraction reserves the whole frame; the label is not used on this form.
  void EmitReserveFrame(TLines& out, std::int32_t size, const std::string&) const override {
    out.push_back("sub esp," + std::to_string(size));
  }
  void EmitIndexExtend(TLines&) const override {}
  // The double at [ebp-d] is returned both in edx:eax and on the x87 stack. For d = 16, edx is
  // read from [ebp-12] and eax from [ebp-16].
  void EmitDoubleResult(TLines& out, std::int32_t d) const override {
    out.push_back("mov edx,dword ptr [ebp-" + std::to_string(d - 4) + "]");
    out.push_back("mov eax,dword ptr [ebp-" + std::to_string(d) + "]");
    out.push_back("fld qword ptr [ebp-" + std::to_string(d) + "]");
  }
};

}  // namespace

const TCodeTarget& CodeTarget32() {
  // Built on the first call and shared by every later caller.
  static const TTarget32 target;
  return target;
}

}  // namespace morvandelisk::orvel
