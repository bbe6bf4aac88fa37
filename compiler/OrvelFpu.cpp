// x87 helpers of the constant folder: the same instruction sequences the
// generated code runs, so that a folded constant is the value the code would
// have computed under the engine's control word.
#include "compiler/OrvelFrontEnd.h"
#include "platform/FloatControl.h"

namespace morvandelisk::orvel {

namespace {
using platform::GetX87ControlWord;
using platform::LoadX87ControlWord;

long double Log2E() {
  long double r;
  asm("fldl2e" : "=t"(r));
  return r;
}
long double Ln2() {
  long double r;
  asm("fldln2" : "=t"(r));
  return r;
}
// One partial remainder of x by y (fprem), with the sign of x.
long double PartialRemainder(long double x, long double y) {
  long double r;
  asm("fprem" : "=t"(r) : "0"(x), "u"(y));
  return r;
}
// 2^t as the generated code forms it: 2^(fraction) by f2xm1, then fscale by
// the whole part toward zero.
long double TwoToThe(long double t) {
  long double f = PartialRemainder(t, 1.0L);
  long double m;
  asm("f2xm1" : "=t"(m) : "0"(f));
  m = m + 1.0L;
  long double r;
  asm("fscale" : "=t"(r) : "0"(m), "u"(t));
  return r;
}
std::int32_t StoreInteger(long double x, std::uint16_t mask, std::uint16_t bits) {
  const std::uint16_t saved = GetX87ControlWord();
  LoadX87ControlWord(static_cast<std::uint16_t>((saved & mask) | bits));
  std::int32_t i;
  asm volatile("fistpl %0" : "=m"(i) : "t"(x) : "st");
  LoadX87ControlWord(saved);
  return i;
}
}  // namespace

TFPUControlWordScope::TFPUControlWordScope(std::uint16_t controlWord) : Saved(GetX87ControlWord()) {
  LoadX87ControlWord(controlWord);
}
TFPUControlWordScope::~TFPUControlWordScope() { LoadX87ControlWord(Saved); }

long double FPUArcTan(long double x) {
  long double r;
  asm("fld1\n\tfpatan" : "=t"(r) : "0"(x));
  return r;
}
long double FPUArcTan2(long double a, long double b) {
  long double r;
  asm("fpatan" : "=t"(r) : "0"(a), "u"(b) : "st(1)");
  return r;
}
long double FPUSin(long double x) {
  long double r;
  asm("fsin" : "=t"(r) : "0"(x));
  return r;
}
long double FPUCos(long double x) {
  long double r;
  asm("fcos" : "=t"(r) : "0"(x));
  return r;
}
long double FPUTan(long double x) {
  long double s, c;
  asm("fsincos" : "=t"(c), "=u"(s) : "0"(x));
  return s / c;
}
long double FPUSqrt(long double x) {
  long double r;
  asm("fsqrt" : "=t"(r) : "0"(x));
  return r;
}
long double FPUExp(long double x) { return TwoToThe(x * Log2E()); }
long double FPULn(long double x) {
  long double r;
  asm("fyl2x" : "=t"(r) : "0"(x), "u"(Ln2()) : "st(1)");
  return r;
}
long double FPUPower(long double exponent, long double base) {
  long double t;
  asm("fyl2x" : "=t"(t) : "0"(base), "u"(exponent) : "st(1)");
  return TwoToThe(t);
}
long double FPUFrac(long double x) { return PartialRemainder(x, 1.0L); }
long double FPUMod(long double divisor, long double dividend) {
  long double r;
  asm("1:\n\tfprem\n\tfnstsw %%ax\n\ttestw $0x400, %%ax\n\tjnz 1b" : "=t"(r) : "0"(dividend), "u"(divisor) : "ax");
  return r;
}
std::int32_t FPUTrunc(long double x) { return StoreInteger(x, 0xFFFF, 0x0C00); }
std::int32_t FPURound(long double x) { return StoreInteger(x, 0xF3FF, 0x0000); }
std::int32_t FPUCeil(long double x) { return StoreInteger(x, 0xF3FF, 0x0800); }
std::int32_t FPUFloor(long double x) { return StoreInteger(x, 0xF3FF, 0x0400); }

int HexDigitValue(unsigned char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return 0;
}

}  // namespace morvandelisk::orvel
