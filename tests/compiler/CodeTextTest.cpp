// The 32-bit form as text, line for line, derived by hand from the designed
// rules; the 64-bit form's differences; generator errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "OrvelTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace orveltest;
using Lines = std::vector<std::string>;

// Joins ORVEL_CASES_DIR and a slash by string-literal concatenation, then appends the case file
// name and reads that file whole.
std::string Case(const std::string& name) { return ReadFile(std::string(ORVEL_CASES_DIR "/") + name); }

// Instance variables have fixed operands ([esi+n]), whatever the frame.
const char kDeclarations[] =
    "type rec12 as struct\n a as longint\n b as longint\n c as longint\nend\n"
    "type fnt as function(k as longint) as longint\n"
    "external function HostRandom() as float\n"
    "instance a b c as longint\n"             // 0 4 8
    "         u v w as longword\n"            // 12 16 20
    "         sb as shortint\n"               // 24
    "         ub as byte\n"                   // 28
    "         uw as word\n"                   // 32
    "         sw as smallint\n"               // 36
    "         x y z as double\n"              // 40 48 56
    "         f g as float\n"                 // 64 68
    "         b1 b2 b3 as boolean\n"          // 72 76 80
    "         p as pointer\n"                 // 84
    "         pl as pointer to longint\n"     // 88
    "         pd as pointer to double\n"      // 92
    "         arr as array[10] of longint\n"  // 96
    "         recs as array[4] of rec12\n"    // 136
    "         darr as array[4] of double\n"   // 184
    "         fpv as fnt\n"                   // 216
    "variable gi as longint\n"
    "variable gs as rec12\n"
    "function rec12.m(k as longint) as longint\ncode\nresult = k\nend\n"
    "procedure Nop\ncode\nend\n"
    "procedure Proc3(i as longint, d as double, s as float)\ncode\nend\n"
    "function FDouble(i as longint) as double\ncode\nresult = i\nend\n"
    "function FPtr(i as longint) as pointer\ncode\nresult = p\nend\n"
    "function FPtrIndex(i as longint) as longint\ncode\nresult = i\nend\n";

// One table entry: a statement in source form, and the exact instruction lines StatementCode must
// return for it, compared in order.
struct Row {
  const char* Statement;
  Lines Expected;
};

// The code of one statement in a procedure body; in spill mode after a
// call statement, which switches the rest of the compilation to spill mode.
Lines StatementCode(const std::string& statement, bool spill, TTargetForm form = TTargetForm::x86_32) {
  // The statement goes into a procedure placed after the shared declarations, so every offset
  // listed there holds. The optional Nop() comes first, so the statement under test is compiled
  // after a call.
  const std::string source =
      std::string(kDeclarations) + "procedure TestBody\ncode\n" + (spill ? "Nop()\n" : "") + statement + "\nend\n";
  const std::string text = Compile(source, form);
  // A compile error comes back as a one-element list holding the whole message. A failing row then
  // prints the error instead of an unrelated line mismatch.
  if (text.rfind("ERROR", 0) == 0) return {text};
  // Statements of the declarations' bodies come first.
  const int before = 4 + (spill ? 1 : 0);
  // Four declaration bodies hold one statement each: rec12.m, FDouble, FPtr and FPtrIndex. Nop and
  // Proc3 are empty. The spill call adds one more, so before + 1 is 5, or 6 in spill mode. That is
  // the position StatementLines is asked for.
  return StatementLines(text, before + 1);
}

void CheckRows(const std::vector<Row>& rows, bool spill) {
  // Each row is checked with EXPECT_EQ, so one wrong row does not stop the rest. The statement
  // text is streamed into the failure message to name the row.
  for (const Row& r : rows) EXPECT_EQ(StatementCode(r.Statement, spill), r.Expected) << r.Statement;
}

TEST(CodeText, ConstantsLoadsAndAddresses) {
  // Worked offsets: recs[2].c is 136 + 2*12 + 8 = 168, and arr[3] is 96 + 3*4 = 108; both fold
  // into a fixed operand. A constant -1 is built as xor then not. Only 0.0, 1.0 and pi get their
  // own x87 load instructions. 1/4 is exact in single precision and is pooled as a dword, while
  // 1/3 is not and keeps a qword. For @recs[a].b the index is multiplied by the 12-byte element
  // size, and lea adds the field offset 4.
  CheckRows(
      {
          {"pl^ = -1", {"xor eax,eax", "not eax", "mov edi,dword ptr [esi+88]", "mov dword ptr [edi],eax"}},
          {"pl^ = 0", {"xor eax,eax", "mov edi,dword ptr [esi+88]", "mov dword ptr [edi],eax"}},
          {"pl^ = 7", {"mov eax,7", "mov edi,dword ptr [esi+88]", "mov dword ptr [edi],eax"}},
          {"pd^ = 0.0", {"fldz", "mov edi,dword ptr [esi+92]", "fstp qword ptr [edi]"}},
          {"pd^ = 1.0", {"fld1", "mov edi,dword ptr [esi+92]", "fstp qword ptr [edi]"}},
          {"pd^ = pi", {"fldpi", "mov edi,dword ptr [esi+92]", "fstp qword ptr [edi]"}},
          // Only exactly 0, 1 and pi load without the pool.
          {"pd^ = 1e-13", {"fld qword ptr CODE$CONSTANT$0", "mov edi,dword ptr [esi+92]", "fstp qword ptr [edi]"}},
          {"pd^ = 0.5", {"fld qword ptr CODE$CONSTANT$0", "mov edi,dword ptr [esi+92]", "fstp qword ptr [edi]"}},
          // A folded float whose value is no single keeps its double value.
          {"f = g * (1.0f / 3.0f)",
           {"fld dword ptr [esi+68]", "fmul qword ptr CODE$CONSTANT$0", "fstp dword ptr [esi+64]"}},
          {"f = g * (1.0f / 4.0f)",
           {"fld dword ptr [esi+68]", "fmul dword ptr CODE$CONSTANT$0", "fstp dword ptr [esi+64]"}},
          {"a = sb", {"movsx eax,byte ptr [esi+24]", "mov dword ptr [esi],eax"}},
          {"a = ub", {"movzx eax,byte ptr [esi+28]", "mov dword ptr [esi],eax"}},
          {"a = uw", {"movzx eax,word ptr [esi+32]", "mov dword ptr [esi],eax"}},
          {"a = sw", {"movsx eax,word ptr [esi+36]", "mov dword ptr [esi],eax"}},
          {"x = f", {"fld dword ptr [esi+64]", "fstp qword ptr [esi+40]"}},
          {"a = gs.b", {"mov eax,dword ptr [CODE$GLOBALVARS$GS+4]", "mov dword ptr [esi],eax"}},
          {"a = recs[2].c", {"mov eax,dword ptr [esi+168]", "mov dword ptr [esi],eax"}},
          {"a = pl^", {"mov edi,dword ptr [esi+88]", "mov eax,dword ptr [edi]", "mov dword ptr [esi],eax"}},
          {"p = @a", {"lea eax,ptr [esi]", "mov dword ptr [esi+84],eax"}},
          {"p = @arr[3]", {"lea eax,ptr [esi+108]", "mov dword ptr [esi+84],eax"}},
          {"p = @pl^", {"mov edi,dword ptr [esi+88]", "mov eax,edi", "mov dword ptr [esi+84],eax"}},
          {"p = @recs[a].b",
           {"lea edi,ptr [esi+136]", "mov eax,dword ptr [esi]", "imul eax,12", "add edi,eax", "lea eax,[edi+4]",
            "mov dword ptr [esi+84],eax"}},
      },
      false);
}

TEST(CodeText, IntegerArithmetic) {
  // The load of b and the store to a bracket most rows, so only the operation between them
  // differs.
  const std::string b = "mov eax,dword ptr [esi+4]", store = "mov dword ptr [esi],eax";
  // Multiplying by 2 or shifting left by 1 becomes add eax,eax, and multiplying by 8 becomes shl
  // 3; other constants use imul. When the right operand needs its own computation, the left waits
  // on the CPU stack. For subtract, divide and shift, the right result moves to ecx and the left
  // is popped back into eax. Add, multiply and xor pop the left into ecx and combine directly.
  // Signed division uses cdq before idiv; unsigned division clears edx before div. A remainder is
  // taken from edx.
  CheckRows(
      {
          {"a = b + 1", {b, "inc eax", store}},
          {"a = 1 + b", {b, "inc eax", store}},
          {"a = b - 1", {b, "dec eax", store}},
          {"a = b + 5", {b, "add eax,5", store}},
          {"a = b - 5", {b, "sub eax,5", store}},
          {"a = b + c", {b, "add eax,dword ptr [esi+8]", store}},
          {"a = b + sb", {b, "movsx ecx,byte ptr [esi+24]", "add eax,ecx", store}},
          {"a = b - uw", {b, "movzx ecx,word ptr [esi+32]", "sub eax,ecx", store}},
          {"a = (b + c) + (b - c)",
           {b, "add eax,dword ptr [esi+8]", "push eax", b, "sub eax,dword ptr [esi+8]", "pop ecx", "add eax,ecx",
            store}},
          {"a = b - (c + 1)",
           {b, "push eax", "mov eax,dword ptr [esi+8]", "inc eax", "mov ecx,eax", "pop eax", "sub eax,ecx", store}},
          {"a = b * 2", {b, "add eax,eax", store}},
          {"a = b * 8", {b, "shl eax,3", store}},
          {"a = b * 10", {b, "imul eax,10", store}},
          // A longint literal makes the product signed.
          {"u = v * 10", {"mov eax,dword ptr [esi+16]", "imul eax,10", "mov dword ptr [esi+12],eax"}},
          {"a = b * c", {b, "imul dword ptr [esi+8]", store}},
          {"a = b * (c + 1)",
           {b, "push eax", "mov eax,dword ptr [esi+8]", "inc eax", "pop ecx", "imul eax,ecx", store}},
          {"u = v * (w + w)",
           {"mov eax,dword ptr [esi+16]", "push eax", "mov eax,dword ptr [esi+20]", "add eax,dword ptr [esi+20]",
            "pop ecx", "mul ecx", "mov dword ptr [esi+12],eax"}},
          {"a = b / c", {b, "cdq", "idiv dword ptr [esi+8]", store}},
          {"u = v / w",
           {"mov eax,dword ptr [esi+16]", "xor edx,edx", "mov ecx,dword ptr [esi+20]", "div ecx",
            "mov dword ptr [esi+12],eax"}},
          {"a = b / (c + 1)",
           {b, "push eax", "mov eax,dword ptr [esi+8]", "inc eax", "mov ecx,eax", "pop eax", "cdq", "idiv ecx", store}},
          {"a = b % c", {b, "mov ecx,dword ptr [esi+8]", "cdq", "idiv ecx", "mov eax,edx", store}},
          {"a = b % 7", {b, "mov ecx,7", "cdq", "idiv ecx", "mov eax,edx", store}},
          {"a = b % sb", {b, "movsx ecx,byte ptr [esi+24]", "cdq", "idiv ecx", "mov eax,edx", store}},
          {"u = v % w",
           {"mov eax,dword ptr [esi+16]", "mov ecx,dword ptr [esi+20]", "xor edx,edx", "div ecx", "mov eax,edx",
            "mov dword ptr [esi+12],eax"}},
          {"a = -b", {b, "neg eax", store}},
          {"a = b and 255", {b, "and eax,255", store}},
          {"a = b or c", {b, "or eax,dword ptr [esi+8]", store}},
          {"a = b xor (c + 1)",
           {b, "push eax", "mov eax,dword ptr [esi+8]", "inc eax", "pop ecx", "xor eax,ecx", store}},
          {"a = not b", {b, "not eax", store}},
          {"a = b shl 1", {b, "add eax,eax", store}},
          {"a = b sar 1", {b, "sar eax,1", store}},
          {"a = b shr c", {b, "mov ecx,dword ptr [esi+8]", "shr eax,cl", store}},
          {"a = b shl (c + 1)",
           {b, "push eax", "mov eax,dword ptr [esi+8]", "inc eax", "mov ecx,eax", "pop eax", "shl eax,cl", store}},
      },
      false);
}

TEST(CodeText, FloatArithmeticInBothModes) {
  // y and z are doubles at offsets 48 and 56, and x is at 40, so every load and store here is a
  // qword.
  const std::string y = "fld qword ptr [esi+48]", z = "fld qword ptr [esi+56]", store = "fstp qword ptr [esi+40]";
  // Outside spill mode, a right operand that needs its own computation is pushed onto the x87
  // stack and combined by a popping instruction such as faddp. For y % z the operands are swapped
  // so st0 holds y. fprem then repeats until its partial-remainder flag, copied through fstsw and
  // sahf into the parity flag, clears. fstp st1 then drops the divisor. -y is computed as 0 - y
  // after fldz.
  CheckRows(
      {
          {"x = y + z", {y, "fadd qword ptr [esi+56]", store}},
          {"x = y - z", {y, "fsub qword ptr [esi+56]", store}},
          {"x = y * z", {y, "fmul qword ptr [esi+56]", store}},
          {"x = y / z", {y, "fdiv qword ptr [esi+56]", store}},
          {"x = y + 0.5", {y, "fadd qword ptr CODE$CONSTANT$0", store}},
          {"x = y * pi", {y, "fldpi", "fmulp st1,st0", store}},
          {"x = y + z * y", {y, z, "fmul qword ptr [esi+48]", "faddp st1,st0", store}},
          {"x = y - z * y", {y, z, "fmul qword ptr [esi+48]", "fsubp st1,st0", store}},
          {"x = y / (z * y)", {y, z, "fmul qword ptr [esi+48]", "fdivp st1,st0", store}},
          {"x = -y", {"fldz", "fsub qword ptr [esi+48]", store}},
          {"x = -(y + z)", {y, "fadd qword ptr [esi+56]", "fldz", "fsubrp st1,st0", store}},
          {"x = y % z",
           {y, z, "fxch st1,st0", "CODE$LABEL$0:", "fprem", "fstsw ax", "sahf", "jp CODE$LABEL$0", "fstp st1", store}},
          {"x = y ** z",
           {y, z, "fxch st1,st0", "fyl2x", "fld1", "fld st1", "fprem", "f2xm1", "faddp st1,st0", "fscale", "fstp st1",
            store}},
          {"x = arctan2(y, z * y)", {y, z, "fmul qword ptr [esi+48]", "fxch st1,st0", "fpatan", "fwait", store}},
          {"x = arctan2(y, 0.5)", {y, "fld qword ptr CODE$CONSTANT$0", "fxch st1,st0", "fpatan", "fwait", store}},
          {"x = y ** 2.5",
           {y, "fld qword ptr CODE$CONSTANT$0", "fxch st1,st0", "fyl2x", "fld1", "fld st1", "fprem", "f2xm1",
            "faddp st1,st0", "fscale", "fstp st1", store}},
          {"f = g + f * g",
           {"fld dword ptr [esi+68]", "fld dword ptr [esi+64]", "fmul dword ptr [esi+68]", "faddp st1,st0",
            "fstp dword ptr [esi+64]"}},
      },
      false);
  // In spill mode, entered after the Nop() call, the left operand is stored to a CPU-stack
  // temporary instead of staying on the x87 stack. The right result in st0 is then combined with
  // it from memory. The reverse forms keep the order: fsubr qword ptr [esp] computes [esp] - st0,
  // which is y - z*y. For %, arctan2 and ** the saved value is reloaded with fld, and esp is
  // restored before the operation runs.
  CheckRows(
      {
          {"x = y + z * y",
           {y, "sub esp,8", "fstp qword ptr [esp]", z, "fmul qword ptr [esi+48]", "fadd qword ptr [esp]", "add esp,8",
            store}},
          {"x = y - z * y",
           {y, "sub esp,8", "fstp qword ptr [esp]", z, "fmul qword ptr [esi+48]", "fsubr qword ptr [esp]", "add esp,8",
            store}},
          {"x = y / (z * y)",
           {y, "sub esp,8", "fstp qword ptr [esp]", z, "fmul qword ptr [esi+48]", "fdivr qword ptr [esp]", "add esp,8",
            store}},
          {"f = g + f * g",
           {"fld dword ptr [esi+68]", "sub esp,4", "fstp dword ptr [esp]", "fld dword ptr [esi+64]",
            "fmul dword ptr [esi+68]", "fadd dword ptr [esp]", "add esp,4", "fstp dword ptr [esi+64]"}},
          {"x = y % (z * y)",
           {y, "sub esp,8", "fstp qword ptr [esp]", z, "fmul qword ptr [esi+48]", "fld qword ptr [esp]", "add esp,8",
            "CODE$LABEL$0:", "fprem", "fstsw ax", "sahf", "jp CODE$LABEL$0", "fstp st1", store}},
          {"x = arctan2(y, z * y)",
           {y, "sub esp,8", "fstp qword ptr [esp]", z, "fmul qword ptr [esi+48]", "fld qword ptr [esp]", "add esp,8",
            "fpatan", "fwait", store}},
          {"x = y ** (z * y)",
           {y, "sub esp,8", "fstp qword ptr [esp]", z, "fmul qword ptr [esi+48]", "fld qword ptr [esp]", "add esp,8",
            "fyl2x", "fld1", "fld st1", "fprem", "f2xm1", "faddp st1,st0", "fscale", "fstp st1", store}},
          {"b1 = y < z * y",
           {y, "sub esp,8", "fstp qword ptr [esp]", z, "fmul qword ptr [esi+48]", "fcomp qword ptr [esp]", "add esp,8",
            "fstsw ax", "sahf", "setnbe al", "neg al", "sbb eax,eax", "mov dword ptr [esi+72],eax"}},
      },
      true);
}

TEST(CodeText, ComparisonsAndLogic) {
  // Every boolean assignment here ends with these lines. neg al sets the carry flag when al is
  // nonzero, and sbb eax,eax then gives -1 for true and 0 for false. The result is stored to b1 at
  // offset 72.
  const std::string tail[] = {"neg al", "sbb eax,eax", "mov dword ptr [esi+72],eax"};
  // Appends the shared tail, so each row lists only the comparison itself.
  auto row = [&](const char* s, Lines l) {
    l.insert(l.end(), std::begin(tail), std::end(tail));
    return Row{s, l};
  };
  // Signed operands select setl and setge, and unsigned ones setb. x87 comparisons pass through
  // fstsw and sahf, so they use setb and seta. When the right side is computed on the x87 stack,
  // fcompp compares st0 (z*y) against st1 (y), the reverse of the source order. So y < z*y becomes
  // setnbe. The and/or rows short-circuit: a zero left of and jumps past the right with that zero
  // still in eax, and a nonzero left of or does the same.
  CheckRows(
      {
          row("b1 = a < b", {"mov eax,dword ptr [esi]", "cmp eax,dword ptr [esi+4]", "setl al"}),
          row("b1 = u < v", {"mov eax,dword ptr [esi+12]", "cmp eax,dword ptr [esi+16]", "setb al"}),
          row("b1 = a >= 5", {"mov eax,dword ptr [esi]", "cmp eax,5", "setge al"}),
          row("b1 = u < v + w", {"mov eax,dword ptr [esi+12]", "push eax", "mov eax,dword ptr [esi+16]",
                                 "add eax,dword ptr [esi+20]", "pop ecx", "cmp ecx,eax", "setb al"}),
          row("b1 = b2 = b3", {"mov eax,dword ptr [esi+76]", "push eax", "mov eax,dword ptr [esi+80]", "pop ecx",
                               "cmp eax,ecx", "sete al"}),
          row("b1 = y < z", {"fld qword ptr [esi+48]", "fcomp qword ptr [esi+56]", "fstsw ax", "sahf", "setb al"}),
          row("b1 = y > 1.5",
              {"fld qword ptr [esi+48]", "fcomp qword ptr CODE$CONSTANT$0", "fstsw ax", "sahf", "seta al"}),
          row("b1 = y < z * y", {"fld qword ptr [esi+48]", "fld qword ptr [esi+56]", "fmul qword ptr [esi+48]",
                                 "fcompp", "fstsw ax", "sahf", "setnbe al"}),
          {"b1 = b2 and b3",
           {"mov eax,dword ptr [esi+76]", "test eax,eax", "jz CODE$LABEL$0", "mov eax,dword ptr [esi+80]",
            "CODE$LABEL$0:", "mov dword ptr [esi+72],eax"}},
          {"b1 = b2 or (b3 and b2)",
           {"mov eax,dword ptr [esi+76]", "test eax,eax", "jnz CODE$LABEL$0", "mov eax,dword ptr [esi+80]",
            "test eax,eax", "jz CODE$LABEL$1", "mov eax,dword ptr [esi+76]",
            "CODE$LABEL$1:", "CODE$LABEL$0:", "mov dword ptr [esi+72],eax"}},
          {"b1 = b2 xor b3",
           {"mov eax,dword ptr [esi+76]", "push eax", "mov eax,dword ptr [esi+80]", "pop ecx", "xor eax,ecx",
            "mov dword ptr [esi+72],eax"}},
          {"b1 = not b2", {"mov eax,dword ptr [esi+76]", "not eax", "mov dword ptr [esi+72],eax"}},
      },
      false);
}

TEST(CodeText, IntrinsicsAndConversions) {
  const std::string y = "fld qword ptr [esi+48]", store = "fstp qword ptr [esi+40]";
  const std::string b = "mov eax,dword ptr [esi+4]", storeA = "mov dword ptr [esi],eax";
  // Builds a float-to-integer row. The x87 control word is saved below esp, copied to ax, changed
  // by the mode lines and loaded. fistp then writes into the slot reserved by push eax, and the
  // saved word is restored before the result is popped and stored to a. Only the lines that change
  // the rounding bits differ between trunc, round, ceil and floor.
  auto rounding = [&](const char* s, Lines mode) {
    Lines l = {y, "push eax", "fstcw word ptr [esp-8]", "mov ax,word ptr [esp-8]"};
    l.insert(l.end(), mode.begin(), mode.end());
    for (const char* t : {"mov word ptr [esp-4],ax", "fldcw word ptr [esp-4]", "fistp dword ptr [esp]",
                          "fldcw word ptr [esp-8]", "pop eax", "mov dword ptr [esi],eax"}) {
      l.push_back(t);
    }
    return Row{s, l};
  };
  // Integer abs needs no branch. cdq fills edx with the sign, then xor and sub flip the bits and
  // add one. For b = -3: edx = -1, eax = 2, then 2 - (-1) = 3. trunc of an integer is a plain
  // copy. Integers reach the x87 through fild from a pushed dword. A longword is pushed as a qword
  // with a zero high half, so its value stays positive. tan divides the pair fsincos leaves, and
  // ln uses fldln2 with fyl2x.
  CheckRows(
      {
          {"x = sin(y)", {y, "fsin", store}},
          {"x = cos(y)", {y, "fcos", store}},
          {"x = sqrt(y)", {y, "fsqrt", store}},
          {"x = sqr(y)", {y, "fmul st0", store}},
          {"x = abs(y)", {y, "fabs", store}},
          {"x = arctan(y)", {y, "fld1", "fpatan", "fwait", store}},
          {"x = tan(y)", {y, "fsincos", "fdivp st1,st0", store}},
          {"x = ln(y)", {y, "fldln2", "fxch st1", "fyl2x", store}},
          {"x = frac(y)", {y, "fld1", "fxch st1", "fprem", "fxch st1", "fstp st0", store}},
          {"x = exp(y)",
           {y, "fldl2e", "fmulp st1,st0", "fld1", "fld st1", "fprem", "f2xm1", "faddp st1,st0", "fscale", "fstp st1",
            store}},
          {"x = arctan2(y, z)", {y, "fld qword ptr [esi+56]", "fxch st1,st0", "fpatan", "fwait", store}},
          {"a = sqr(b)", {b, "imul eax,eax", storeA}},
          {"u = sqr(v)", {"mov eax,dword ptr [esi+16]", "mov ecx,eax", "mul ecx", "mov dword ptr [esi+12],eax"}},
          {"a = abs(b)", {b, "cdq", "xor eax,edx", "sub eax,edx", storeA}},
          // An unsigned value is its own magnitude.
          {"u = abs(v)", {"mov eax,dword ptr [esi+16]", "mov dword ptr [esi+12],eax"}},
          {"a = trunc(b)", {b, storeA}},
          rounding("a = trunc(y)", {"or ax,0x0c00"}),
          rounding("a = round(y)", {"and ax,0xf3ff"}),
          rounding("a = ceil(y)", {"and ax,0xf3ff", "or ax,0x0800"}),
          rounding("a = floor(y)", {"and ax,0xf3ff", "or ax,0x0400"}),
          {"x = a", {"mov eax,dword ptr [esi]", "push eax", "fild dword ptr [esp]", "pop eax", store}},
          {"x = ub",
           {"movzx eax,byte ptr [esi+28]", "movzx eax,al", "push eax", "fild dword ptr [esp]", "pop eax", store}},
          {"x = sw",
           {"movsx eax,word ptr [esi+36]", "movsx eax,ax", "push eax", "fild dword ptr [esp]", "pop eax", store}},
          // A longword of 2^31 or more stays positive.
          {"x = u", {"mov eax,dword ptr [esi+12]", "push 0", "push eax", "fild qword ptr [esp]", "add esp,8", store}},
      },
      false);
}

// Each condition is compiled inside an if whose body assigns c. The expected lines are the
// condition and the jump that skips the body when the condition is false. Every jump therefore
// tests the negated relation: a < b leaves by jnl.
TEST(CodeText, ConditionalJumps) {
  // The lines of the if's own line: the condition and its jump.
  const Lines jumpTail = {};
  struct J {
    const char* Condition;
    Lines Expected;
  } rows[] = {
      {"a < b", {"mov eax,dword ptr [esi]", "cmp eax,dword ptr [esi+4]", "jnl CODE$LABEL$1"}},
      {"a < 5", {"cmp dword ptr [esi],5", "jnl CODE$LABEL$1"}},
      {"1 < a", {"cmp dword ptr [esi],1", "jng CODE$LABEL$1"}},
      {"u <= v", {"mov eax,dword ptr [esi+12]", "cmp eax,dword ptr [esi+16]", "jnbe CODE$LABEL$1"}},
      {"a < b + c",
       {"mov ecx,dword ptr [esi]", "push ecx", "mov eax,dword ptr [esi+4]", "add eax,dword ptr [esi+8]", "pop ecx",
        "cmp ecx,eax", "jnl CODE$LABEL$1"}},
      {"b + c >= a",
       {"mov eax,dword ptr [esi+4]", "add eax,dword ptr [esi+8]", "cmp eax,dword ptr [esi]", "jnge CODE$LABEL$1"}},
      // Unsigned (a pointer) below 0 is never true, but a call in it still runs.
      {"FPtr(a) < null", {"mov eax,dword ptr [esi]", "push eax", "call CODE$FUNCTION$FPTR", "jmp CODE$LABEL$1"}},
      {"u + v < 0", {"mov eax,dword ptr [esi+12]", "add eax,dword ptr [esi+16]", "test eax,eax", "jns CODE$LABEL$1"}},
      {"a + b < 0", {"mov eax,dword ptr [esi]", "add eax,dword ptr [esi+4]", "test eax,eax", "jns CODE$LABEL$1"}},
      {"a + b = 0", {"mov eax,dword ptr [esi]", "add eax,dword ptr [esi+4]", "test eax,eax", "jnz CODE$LABEL$1"}},
      {"a + b <> 0", {"mov eax,dword ptr [esi]", "add eax,dword ptr [esi+4]", "test eax,eax", "jz CODE$LABEL$1"}},
      {"a + b > 7", {"mov eax,dword ptr [esi]", "add eax,dword ptr [esi+4]", "cmp eax,7", "jng CODE$LABEL$1"}},
      {"sb + b < c + 1",
       {"movsx eax,byte ptr [esi+24]", "add eax,dword ptr [esi+4]", "push eax", "mov eax,dword ptr [esi+8]", "inc eax",
        "pop ecx", "cmp ecx,eax", "jnl CODE$LABEL$1"}},
      {"y < 1.0",
       {"fld qword ptr [esi+48]", "fcomp qword ptr CODE$CONSTANT$0", "fstsw ax", "sahf", "jnb CODE$LABEL$1"}},
      {"y = z", {"fld qword ptr [esi+48]", "fcomp qword ptr [esi+56]", "fstsw ax", "sahf", "jne CODE$LABEL$1"}},
      {"y < z * y",
       {"fld qword ptr [esi+48]", "fld qword ptr [esi+56]", "fmul qword ptr [esi+48]", "fcompp", "fstsw ax", "sahf",
        "jna CODE$LABEL$1"}},
      {"b1", {"mov eax,dword ptr [esi+72]", "test eax,eax", "jz CODE$LABEL$1"}},
      // A float condition is truncated (to 64 bits) before its test.
      {"y",
       {"fld qword ptr [esi+48]", "sub esp,8", "fstcw word ptr [esp-8]", "mov ax,word ptr [esp-8]", "or ax,0x0c00",
        "mov word ptr [esp-4],ax", "fldcw word ptr [esp-4]", "fistp qword ptr [esp]", "fldcw word ptr [esp-8]",
        "pop eax", "pop ecx", "or eax,ecx", "setnz al", "neg al", "sbb eax,eax", "test eax,eax", "jz CODE$LABEL$1"}},
  };
  // 1 < a is compared as a against 1 with the operands swapped, so it leaves by jng. A test
  // against 0 after an add uses test eax,eax, with the sign flag for < 0 and the zero flag for =
  // and <>. The float condition y is converted under truncation to a 64-bit integer. Its two
  // halves are ORed, so any set bit makes it true.
  for (const J& r : rows) {
    // Builds a one-line if around the condition; the body's own lines are not in the expected
    // list.
    EXPECT_EQ(StatementCode(std::string("if ") + r.Condition + " then\n c = 1\nend", false), r.Expected) << r.Condition;
  }
}

TEST(CodeText, StoresAndInPlaceUpdates) {
  // ub = 300 stores 44, only the low byte (300 - 256), and uw = 70000 stores 4464 (70000 - 65536).
  // A constant stored to a 4-byte variable needs no register. For a variable index, the value is
  // pushed while edi is built. A longint element scales inside lea by *4. The 12-byte rec12
  // element uses imul, because lea scales only by 1, 2, 4 or 8. A nested index pushes the outer
  // base before computing the inner one. Self-updates work in memory, except a * 2, which is
  // computed in eax.
  CheckRows(
      {
          {"ub = a", {"mov eax,dword ptr [esi]", "mov byte ptr [esi+28],al"}},
          {"uw = a", {"mov eax,dword ptr [esi]", "mov word ptr [esi+32],ax"}},
          {"f = y", {"fld qword ptr [esi+48]", "fstp dword ptr [esi+64]"}},
          {"ub = 300", {"mov byte ptr [esi+28],44"}},
          {"uw = 70000", {"mov word ptr [esi+32],4464"}},
          {"a = -5", {"mov dword ptr [esi],-5"}},
          {"b1 = true", {"xor eax,eax", "not eax", "mov dword ptr [esi+72],eax"}},
          {"arr[3] = b", {"mov eax,dword ptr [esi+4]", "mov dword ptr [esi+108],eax"}},
          {"arr[a] = b",
           {"mov eax,dword ptr [esi+4]", "lea edi,ptr [esi+96]", "push eax", "mov eax,dword ptr [esi]",
            "lea edi,[edi+eax*4]", "pop eax", "mov dword ptr [edi],eax"}},
          {"recs[a].c = b",
           {"mov eax,dword ptr [esi+4]", "lea edi,ptr [esi+136]", "push eax", "mov eax,dword ptr [esi]", "imul eax,12",
            "add edi,eax", "pop eax", "mov dword ptr [edi+8],eax"}},
          {"arr[arr[a]] = b",
           {"mov eax,dword ptr [esi+4]", "lea edi,ptr [esi+96]", "push eax", "push edi", "lea edi,ptr [esi+96]",
            "mov eax,dword ptr [esi]", "lea edi,[edi+eax*4]", "mov eax,dword ptr [edi]", "pop edi",
            "lea edi,[edi+eax*4]", "pop eax", "mov dword ptr [edi],eax"}},
          {"pl^ = a", {"mov eax,dword ptr [esi]", "mov edi,dword ptr [esi+88]", "mov dword ptr [edi],eax"}},
          {"a = a + 1", {"inc dword ptr [esi]"}},
          {"a = a - 1", {"dec dword ptr [esi]"}},
          {"a = a + 5", {"add dword ptr [esi],5"}},
          {"a = a - b", {"mov eax,dword ptr [esi+4]", "sub dword ptr [esi],eax"}},
          {"ub = ub + ub", {"movzx eax,byte ptr [esi+28]", "add byte ptr [esi+28],al"}},
          {"a = -a", {"neg dword ptr [esi]"}},
          {"a = not a", {"not dword ptr [esi]"}},
          {"b1 = not b1", {"not dword ptr [esi+72]"}},
          {"a = a and 15", {"and dword ptr [esi],15"}},
          {"a = a or b", {"mov eax,dword ptr [esi+4]", "or dword ptr [esi],eax"}},
          {"a = a shl 2", {"shl dword ptr [esi],2"}},
          {"a = a shr c", {"mov ecx,dword ptr [esi+8]", "shr dword ptr [esi],cl"}},
          {"a = a * 2", {"mov eax,dword ptr [esi]", "add eax,eax", "mov dword ptr [esi],eax"}},
          {"gi = gi - 1", {"dec dword ptr CODE$GLOBALVARS$GI"}},
          {"x = x + 1.0", {"fld qword ptr [esi+40]", "fadd qword ptr CODE$CONSTANT$0", "fstp qword ptr [esi+40]"}},
      },
      false);
}

TEST(CodeText, CallsPushLastArgumentFirst) {
  // Arguments are pushed last first, so the first argument ends at the lowest address. A double
  // constant is pushed as two dwords, high half first, so its low half lands below: 1074003968 is
  // 0x40040000. A single constant needs one push: 1056964608 is 0x3F000000, the pool's form of 0.5
  // in PoolReusesEqualConstants. A method call pushes the receiver's address after its arguments.
  // A call through the fnt field at 216 puts the field's address in edi and calls through it.
  CheckRows(
      {
          // 2.5 is 0x4004000000000000: the high half first.
          {"Proc3(b, 2.5, f)",
           {"fld dword ptr [esi+64]", "sub esp,4", "fstp dword ptr [esp]", "push dword 1074003968", "push dword 0",
            "mov eax,dword ptr [esi+4]", "push eax", "call CODE$FUNCTION$PROC3"}},
          {"Proc3(-7, x, 0.5)",
           {"push dword 1056964608", "fld qword ptr [esi+40]", "sub esp,8", "fstp qword ptr [esp]", "push dword -7",
            "call CODE$FUNCTION$PROC3"}},
          {"a = fpv(5)", {"push dword 5", "lea edi,ptr [esi+216]", "call dword ptr [edi]", "mov dword ptr [esi],eax"}},
          {"p = @Nop", {"mov eax,offset CODE$FUNCTION$NOP", "mov dword ptr [esi+84],eax"}},
          {"f = HostRandom()", {"call CODE$FUNCTION$HOSTRANDOM", "fstp dword ptr [esi+64]"}},
          {"a = gs.m(3)",
           {"push dword 3", "lea eax,ptr CODE$GLOBALVARS$GS", "push eax", "call CODE$FUNCTION$REC12$M",
            "mov dword ptr [esi],eax"}},
          // A float result nobody reads leaves the x87 stack.
          {"FDouble(a)", {"mov eax,dword ptr [esi]", "push eax", "call CODE$FUNCTION$FDOUBLE", "fstp st0"}},
          {"x = y * FDouble(a)",
           {"fld qword ptr [esi+48]", "sub esp,8", "fstp qword ptr [esp]", "mov eax,dword ptr [esi]", "push eax",
            "call CODE$FUNCTION$FDOUBLE", "fmul qword ptr [esp]", "add esp,8", "fstp qword ptr [esi+40]"}},
      },
      false);
}

TEST(CodeText, GeneratorErrorsAtTheirLine) {
  // A statement the generator rejects, with the message expected at that statement's line.
  struct E {
    const char* Statement;
    const char* Message;
  } rows[] = {
      {"b1 = -b2", "Syntax error"},                      // negation of a boolean
      {"x = not y", "Syntax error"},                     // not of a float
      {"if b1 = b2 then\n c = 1\nend", "Syntax error"},  // booleans compared as a condition
      {"gs = gs", "Syntax error"},                       // a struct has no load
      {"break", "Break outside loop forbidden"},
      {"continue", "Continue outside loop forbidden"},
  };
  // A method defined twice would define its label twice.
  EXPECT_EQ(Compile("type s as struct\n a as longint\nend\nprocedure s.m\ncode\nend\nprocedure s.m\ncode\nend\n"),
            "ERROR: Identifier redeclared at line 7");
  for (const E& e : rows) {
    const std::string source = std::string(kDeclarations) + "procedure TestBody\ncode\n" + e.Statement + "\nend\n";
    const std::string decl = kDeclarations;
    const auto line = std::count(decl.begin(), decl.end(), '\n') + 3;
    // The whole output must equal the message, so no generated text may follow an error.
    EXPECT_EQ(Compile(source), std::string("ERROR: ") + e.Message + " at line " + std::to_string(line)) << e.Statement;
  }
}

// No x87 value lives across a call, and no sequence needs more than eight
// registers.
TEST(CodeText, X87ValuesNeverCrossACall) {
  const std::string y = "fld qword ptr [esi+48]";
  // In each row, the value that must outlive a call is stored to a CPU-stack temporary with fstp
  // and used from [esp] after the call. In the condition, fcomp compares the call's result in st0
  // against the saved y, so y < FDouble(a) leaves by jna. In the array rows, edi holding the array
  // base is pushed before the call and popped before the index is scaled.
  CheckRows(
      {
          // A float condition whose right side calls: the left waits on the CPU stack.
          {"if y < FDouble(a) then\n c = 1\nend",
           {y, "sub esp,8", "fstp qword ptr [esp]", "mov eax,dword ptr [esi]", "push eax", "call CODE$FUNCTION$FDOUBLE",
            "fcomp qword ptr [esp]", "add esp,8", "fstsw ax", "sahf", "jna CODE$LABEL$1"}},
          // A float store whose address calls: the value waits on the CPU stack.
          {"darr[FPtrIndex(a)] = y + 1.5",
           {y, "fadd qword ptr CODE$CONSTANT$0", "sub esp,8", "fstp qword ptr [esp]", "lea edi,ptr [esi+184]",
            "push edi", "mov eax,dword ptr [esi]", "push eax", "call CODE$FUNCTION$FPTRINDEX", "pop edi",
            "lea edi,[edi+eax*8]", "fld qword ptr [esp]", "add esp,8", "fstp qword ptr [edi]"}},
          // The address stays in edi across a call in the index: it is saved.
          {"arr[FPtrIndex(a)] = b",
           {"mov eax,dword ptr [esi+4]", "lea edi,ptr [esi+96]", "push eax", "push edi", "mov eax,dword ptr [esi]",
            "push eax", "call CODE$FUNCTION$FPTRINDEX", "pop edi", "lea edi,[edi+eax*4]", "pop eax",
            "mov dword ptr [edi],eax"}},
      },
      false);
}

TEST(CodeText, X87DepthCheckerOnDeepExpressions) {
  // exp and ** need three registers of their own: at every depth of a
  // right-nested chain the text stays within eight.
  for (const char* op : {"exp(y)", "y ** z", "arctan2(y, z * y)", "y % (z * y)", "FDouble(a)", "-(y * z)"}) {
    std::string e = op;
    for (int depth = 0; depth < 9; ++depth) {
      // The expression grows outward: depth 0 gives y + (z * (exp(y))), and each pass wraps the
      // previous text again, so depth 8 nests nine levels. At each level y waits while z * (...)
      // is computed, which is what deepens the x87 stack.
      e = "y + (z * (" + e + "))";
      const std::string text = Compile(std::string(kDeclarations) + "procedure TestBody\ncode\nx = " + e + "\nend\n");
      // ASSERT ends the whole test at the first compile error; the later depths would only repeat
      // it.
      ASSERT_EQ(text.find("ERROR"), std::string::npos) << text;
      EXPECT_EQ(CheckX87Depth(text), "") << e;
      // The 64-bit form is compiled again from the same source; the test requires CheckX87Depth to
      // return an empty string in both forms.
      EXPECT_EQ(CheckX87Depth(Compile(std::string(kDeclarations) + "procedure TestBody\ncode\nx = " + e + "\nend\n",
                                      TTargetForm::x86_64)),
                "")
          << e;
    }
  }
}

// Every source without assembler lines that compiles gives text that
// assembles, in both forms.
TEST(CodeText, OutputAssemblesInBothForms) {
  // The nasm tool is named to the REQUIRE macro before any case is assembled.
  MORVANDELISK_REQUIRE_TOOL("nasm");
  for (const char* name : {"instrument", "frames", "sine", "envelope", "features", "edges", "reset", "empty"}) {
    for (TTargetForm form : {TTargetForm::x86_32, TTargetForm::x86_64}) {
      // Each named case is compiled for both forms; the log filled by AssemblesWithNasm is printed
      // with the failing name.
      const std::string text = Compile(Case(std::string(name) + ".orv"), form);
      std::string log;
      EXPECT_TRUE(AssemblesWithNasm(text, form, &log)) << name << "\n" << log;
    }
  }
  // The shared declarations with a trivial body must assemble too, covering the struct, the
  // function type, the external function and every instance field kind.
  const std::string all = Compile(std::string(kDeclarations) + "procedure T\ncode\nx = y\nend\n");
  EXPECT_TRUE(AssemblesWithNasm(all, TTargetForm::x86_32));
  // So do the fuzz seeds that compile.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ORVEL_SEEDS_DIR)) {
    if (!entry.is_regular_file()) continue;
    const std::string source = ReadFile(entry.path().string());
    // A seed containing '!' or the substring "asm" anywhere is skipped, since those mark inline
    // assembler lines, whose text passes through as shown in InlineAssemblerLines. The substring
    // test also skips a seed that merely contains those characters elsewhere.
    if (source.find('!') != std::string::npos || source.find("asm") != std::string::npos) continue;
    for (TTargetForm form : {TTargetForm::x86_32, TTargetForm::x86_64}) {
      const std::string text = Compile(source, form);
      // Seeds that fail to compile are skipped; only successful output has to assemble.
      if (text.rfind("ERROR", 0) == 0) continue;
      std::string log;
      EXPECT_TRUE(AssemblesWithNasm(text, form, &log)) << entry.path() << "\n" << log;
    }
  }
}

// A result type must fill one 4-byte slot (or be a float): elements and
// fields count their real size.
TEST(CodeText, ResultTypes) {
  struct R {
    const char* Type;
    const char* Error;  // of "external function f as T"
  } rows[] = {
      {"byte", nullptr},
      {"word", nullptr},
      {"double", nullptr},
      {"pointer", nullptr},
      {"boolean", nullptr},
      {"array[4] of byte", nullptr},
      {"array[2] of word", nullptr},
      {"array[2] of byte", "Invalid function data type at line 2"},
      {"array[2] of longint", "Invalid function data type at line 2"},
      {"struct\n a b as word\nend", nullptr},
      {"struct\n a as byte\nend", "Invalid function data type at line 4"},
      {"struct\n a as longint\n b as byte\nend", "Invalid function data type at line 5"},
  };
  for (const R& r : rows) {
    const std::string source = std::string("type t as ") + r.Type + "\nexternal function f as t\n";
    const std::string text = Compile(source);
    // With no expected error, the text only has to be free of "ERROR".
    if (r.Error)
      EXPECT_EQ(text, std::string("ERROR: ") + r.Error) << r.Type;
    else
      EXPECT_EQ(text.find("ERROR"), std::string::npos) << r.Type << ": " << text;
  }
}

// ---- whole files ----

std::string Normalised(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Every carriage return is dropped, then any trailing newlines, so an expect file matches
    // whatever its line endings are; empty input gives an empty string.
    if (c != '\r') out += c;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(CodeText, WholeFiles) {
  for (const char* name : {"empty", "reset", "instrument", "frames"}) {
    const std::string source = Case(std::string(name) + ".orv");
    // Compile's output must equal the whole expect file: four cases in the 32-bit form, then
    // instrument in the 64-bit form.
    EXPECT_EQ(Compile(source), Normalised(Case(std::string(name) + ".expect32"))) << name;
  }
  EXPECT_EQ(Compile(Case("instrument.orv"), TTargetForm::x86_64), Normalised(Case("instrument.expect64")));
  // Lines end in CR LF.
  morvandelisk::orvel::TOrvelCompileRequest request;
  request.Target = TTargetForm::x86_32;
  std::string error, text;
  // OrvelCompile is called directly to see its raw text, and an empty source must still succeed.
  // The 25 characters are ".cpu(all)" (9), CR LF (2) and ".target(tri32)" (14).
  ASSERT_TRUE(morvandelisk::orvel::OrvelCompile("", request, error, text));
  EXPECT_EQ(text.substr(0, 25), ".cpu(all)\r\n.target(tri32)");
}

// The export's object-file form: code index 7, NameMap, a shared function
// compiled in unit 0 and referred to from unit 3.
TEST(CodeText, ObjectFileForm) {
  using namespace morvandelisk::orvel;
  const std::string source = Case("objectfile.orv");
  const std::vector<std::string> map = {"_MORVANDELISK_CODE_7_GLOBALVARS_G=renamed_g", "_HOSTRANDOM@0=_hr"};
  // Units 7 and 0 are compared with their own expect files. Unit 3 is only checked for equating
  // its name to SHAREDCODE$FUNCTION$TWICE without defining that label itself.
  for (int unit : {7, 0, 3}) {
    TOrvelCompileRequest request;
    request.Target = TTargetForm::x86_32;
    request.ObjectFileForm = true;
    request.CodeIndex = unit;
    request.PublicPrefix = "_MORVANDELISK";
    request.NameMap = &map;
    // The request also fills separate code, data and bss line lists; each must equal the matching
    // section body inside the returned text.
    std::vector<std::string> code, data, bss;
    request.CodeLines = &code;
    request.DataLines = &data;
    request.BssLines = &bss;
    std::string error, text;
    ASSERT_TRUE(OrvelCompile(source, request, error, text)) << error;
    // The text is normalised before splitting, so no line keeps a trailing CR and the list has no
    // trailing empty lines.
    const Lines lines = SplitLines(Normalised(text));
    if (unit != 3) {
      EXPECT_EQ(Normalised(text), Normalised(Case("objectfile" + std::to_string(unit) + ".expect32")));
    } else {
      EXPECT_NE(std::find(lines.begin(), lines.end(), "CODE$3$$FUNCTION$TWICE = SHAREDCODE$FUNCTION$TWICE"),
                lines.end());
      EXPECT_EQ(std::find(lines.begin(), lines.end(), "SHAREDCODE$FUNCTION$TWICE:"), lines.end());
    }
    // The three bodies, from the empty line after the section head to the
    // one before its closing brace.
    auto body = [&](const std::string& marker) {
      auto begin = std::find(lines.begin(), lines.end(), "//" + marker + "SECTIONBEGIN");
      auto end = std::find(lines.begin(), lines.end(), "//" + marker + "SECTIONEND");
      // begin + 2 skips the SECTIONBEGIN marker and the empty line after it. end - 1 leaves out
      // the line before SECTIONEND, the closing brace. Both markers must be present, in that
      // order.
      return Lines(begin + 2, end - 1);
    };
    EXPECT_EQ(code, body("CODE"));
    EXPECT_EQ(data, body("DATA"));
    EXPECT_EQ(bss, body("BSS"));
    // In every unit the text starts with the IMAGE_FILE_RELOCS_STRIPPED definition.
    EXPECT_EQ(lines.front(), "IMAGE_FILE_RELOCS_STRIPPED = 0x0001");
  }
}

TEST(CodeText, PoolReusesEqualConstants) {
  // Four constants are used: 0.5 twice as a double, 0.5f as a single, and 0.1 as a double. Both
  // double uses of 0.5 must refer to CONSTANT$0. The single gets its own CONSTANT$1 because its
  // width differs, and 0.1 follows as CONSTANT$2.
  const std::string text = Compile(std::string(kDeclarations) +
                                   "procedure T\ncode\nx = y + 0.5\nz = x * 0.5\nf = g + 0.5f\nx = y + 0.1\nend\n");
  const Lines lines = SplitLines(text);
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("fadd qword ptr CODE$CONSTANT$0"));
  EXPECT_TRUE(has("fmul qword ptr CODE$CONSTANT$0"));
  // A float constant is pooled as a single.
  EXPECT_TRUE(has("fadd dword ptr CODE$CONSTANT$1"));
  EXPECT_TRUE(has("CODE$CONSTANT$0: dq 0x3FE0000000000000"));
  EXPECT_TRUE(has("CODE$CONSTANT$1: dd 0x3F000000"));
  EXPECT_TRUE(has("CODE$CONSTANT$2: dq 0x3FB999999999999A"));
  // The pool emits an alignment directive for each entry width, 8 for qwords and 4 for dwords.
  EXPECT_TRUE(has(".align(8)"));
  EXPECT_TRUE(has(".align(4)"));
}

TEST(CodeText, InlineAssemblerLines) {
  const std::string source =
      "instance i0 i1 i2 i3 as longint\n         s as longint\n"
      "variable g as longint\n"
      "variable counter2 as longint\n"
      "variable lab[\"own_label\"] as longint\n"
      "type mystruct as struct\n field1 as longint\n field2 as longint\nend\n"
      "asm LOCALLABEL.init:\n"
      "procedure F(p as longint)\n"
      "variable v0 v v2 as longint\n"
      "code\n"
      "asm fld dword [v]\n"
      "asm mov eax,p\n"
      "asm mov eax,[s]\n"
      "asm mov eax,[g]\n"
      "asm call f\n"
      "asm mov eax,MYSTRUCT.FIELD2\n"
      "asm mov eax,mystruct\n"
      "asm mov eax,[v+4]\n"
      "asm mov eax,[ecx+v]\n"
      "asm mov eax,counter2\n"
      "asm mov eax,lab\n"
      "asm jmp LOCALLABEL.again\n"
      "asm LOCALLABEL.again:\n"
      "! LOCALLABEL.x:\n"
      "asm mov eax,x.LOCALLABEL.y\n"
      "asm v:\n"
      "end\n";
  const std::string text = Compile(source);
  ASSERT_EQ(text.find("ERROR"), std::string::npos) << text;
  const Lines lines = SplitLines(text);
  // The four lines after the function label are skipped. Comment lines and lines containing $LINE$
  // are filtered out, so only the inline lines remain up to the function's end label.
  auto at = std::find(lines.begin(), lines.end(), "CODE$FUNCTION$F:");
  ASSERT_NE(at, lines.end());
  Lines body;
  for (auto it = at + 4; it != lines.end() && *it != "CODE$FUNCTIONEND$F:"; ++it) {
    if (it->rfind("//", 0) != 0 && it->find("$LINE$") == std::string::npos) body.push_back(*it);
  }
  // Names in inline operands are replaced. v, the second local, becomes ebp-8 even inside [v+4]
  // and [ecx+v]. Parameter p becomes ebp+8. s, the fifth instance longint, becomes esi+16.
  // MYSTRUCT.FIELD2 becomes its offset 4 and mystruct its size 8. f matches F whatever its case,
  // and lab uses its declared label own_label. Inside a procedure LOCALLABEL. becomes F$, and the
  // "!" line keeps its leading space. x.LOCALLABEL.y and the label line v: stay as written.
  EXPECT_EQ(body, (Lines{"fld dword [ebp-8]", "mov eax,[ebp+8]", "mov eax,[esi+16]", "mov eax,[CODE$GLOBALVARS$G]",
                         "call CODE$FUNCTION$F", "mov eax,4", "mov eax,8", "mov eax,[ebp-8+4]", "mov eax,[ecx+ebp-8]",
                         "mov eax,CODE$GLOBALVARS$COUNTER2", "mov eax,own_label", "jmp F$again",
                         "F$again:", " F$x:", "mov eax,x.LOCALLABEL.y", "v:"}));
  // At top level, LOCALLABEL. is renamed into GLOBALCODE$ instead of a procedure prefix.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "GLOBALCODE$init:"), lines.end());
  // A top-level line does not see names declared after it.
  const Lines early = SplitLines(Compile("variable a as longint\nasm mov eax,[a+b]\nvariable b as longint\n"));
  // b is declared after the asm line, so it stays raw text while a is replaced.
  EXPECT_NE(std::find(early.begin(), early.end(), "mov eax,[CODE$GLOBALVARS$A+b]"), early.end());
}

// FOR temporaries enlarge the frame after the body is parsed: the inline
// operand of a local follows the final frame.
TEST(CodeText, InlineOperandsUseTheFinalFrame) {
  const std::string text = Compile(
      "procedure F(n as longint)\nvariable i v as longint\ncode\n"
      "for i = 1 to n + 1 do\nasm mov eax,[v]\nend\nend\n");
  const Lines lines = SplitLines(text);
  // i at 0, v at 4, the loop's end temporary at 8: a 12-byte frame.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "sub esp,12"), lines.end()) << text;
  // v is at frame offset 4, so its operand is [ebp-8]. The loop's end temporary makes the frame 12
  // bytes, and the inline line must match that final layout.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "mov eax,[ebp-8]"), lines.end()) << text;
}

TEST(CodeText, SixtyFourBitForm) {
  const auto form = TTargetForm::x86_64;
  struct R {
    const char* Statement;
    Lines Expected;
  } rows[] = {
      // Pointers take 8 bytes: p at 84, pl at 92, pd at 100, arr at 108.
      {"pl^ = a", {"mov eax,dword ptr [rsi]", "mov rdi,qword ptr [rsi+92]", "mov dword ptr [rdi],eax"}},
      {"arr[a] = b",
       {"mov eax,dword ptr [rsi+4]", "lea rdi,ptr [rsi+108]", "push rax", "mov eax,dword ptr [rsi]", "movsxd rax,eax",
        "lea rdi,[rdi+rax*4]", "pop rax", "mov dword ptr [rdi],eax"}},
      {"x = y + z * y",
       {"fld qword ptr [rsi+48]", "fld qword ptr [rsi+56]", "fmul qword ptr [rsi+48]", "faddp st1,st0",
        "fstp qword ptr [rsi+40]"}},
      {"p = pl", {"mov rax,qword ptr [rsi+92]", "mov qword ptr [rsi+84],rax"}},
      {"a = gi + 1", {"mov eax,dword ptr CODE$GLOBALVARS$GI", "inc eax", "mov dword ptr [rsi],eax"}},
      {"p = @gi", {"lea rax,ptr CODE$GLOBALVARS$GI", "mov qword ptr [rsi+84],rax"}},
      {"Proc3(b, 2.5, f)",
       {"fld dword ptr [rsi+64]", "sub rsp,8", "fstp dword ptr [rsp]", "mov rax,4612811918334230528", "push rax",
        "mov eax,dword ptr [rsi+4]", "movsxd rax,eax", "push rax", "call CODE$FUNCTION$PROC3"}},
      {"f = HostRandom()", {"mov rax,qword CODE$FUNCTION$HOSTRANDOM", "call rax", "fstp dword ptr [rsi+64]"}},
      {"p = @HostRandom", {"mov rax,qword CODE$FUNCTION$HOSTRANDOM", "mov qword ptr [rsi+84],rax"}},
      {"p = @Nop", {"lea rax,ptr CODE$FUNCTION$NOP", "mov qword ptr [rsi+84],rax"}},
      {"Proc3(-7, x, 0.5)",
       {"push qword 1056964608", "fld qword ptr [rsi+40]", "sub rsp,8", "fstp qword ptr [rsp]", "push qword -7",
        "call CODE$FUNCTION$PROC3"}},
  };
  // Pointers take 8 bytes in the 64-bit form, moving pl to 92 and arr to 108; fields before p keep
  // their offsets. An index is sign-extended with movsxd before scaling, and an integer argument
  // is pushed as a full 64-bit slot. 2.5 is loaded as one immediate, 4612811918334230528, which is
  // 0x4004000000000000. HostRandom's address is loaded from a qword and called through rax, while
  // Nop's address is taken with lea.
  for (const R& r : rows) EXPECT_EQ(StatementCode(r.Statement, false, form), r.Expected) << r.Statement;
}

}  // namespace
