// Typed values, expression parsing, Evaluate and Simplify.
#include "ParserTestSupport.h"
#include "assembler/AssemblerKeywords.h"
#include "assembler/FloatConstants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace morvandelisk {
namespace {

using testing::EvalInt;
using testing::EvalText;

// Copies the double's own bytes into an 8-byte float value; results are read back the same way
// with memcpy, so both directions use the host's byte order.
TAssemblerValue FloatValue(double d) {
  uint8_t bytes[8];
  std::memcpy(bytes, &d, 8);
  return TAssemblerValue::Float(bytes, 8);
}

// Same as FloatValue, but with a 4-byte float.
TAssemblerValue Float4(float f) {
  uint8_t bytes[4];
  std::memcpy(bytes, &f, 4);
  return TAssemblerValue::Float(bytes, 4);
}

// When operands mix, the wider float wins on either side. An integer plus a 4-byte float gives a
// 4-byte float (1 + 2.5 = 3.5). 4 bytes with 8 gives 8, and 8 with 10 gives 10. A string plus an
// integer joins the integer's decimal text in operand order, so "ab" + 12 gives "ab12".
TEST(Values, TypedOperationTable) {
  TAssembler a;
  const auto one = TAssemblerValue::Integer(1);
  TAssemblerValue r = ValueAdd(&a, one, Float4(2.5f), true);
  ASSERT_EQ(kValueFloat, r.ValueKind);
  EXPECT_EQ(4, r.FloatSize());
  float f;
  std::memcpy(&f, r.FloatBytes(), 4);
  EXPECT_EQ(3.5f, f);
  r = ValueAdd(&a, Float4(2.5f), one, true);
  EXPECT_EQ(4, r.FloatSize());
  EXPECT_EQ(8, ValueAdd(&a, Float4(1), FloatValue(1), true).FloatSize());
  uint8_t ten[10] = {};
  EXPECT_EQ(10, ValueMultiply(&a, FloatValue(1), TAssemblerValue::Float(ten, 10), true).FloatSize());
  EXPECT_EQ("ab12", ValueAdd(&a, TAssemblerValue::String("ab"), TAssemblerValue::Integer(12), true).StringValue);
  EXPECT_EQ("12ab", ValueAdd(&a, TAssemblerValue::Integer(12), TAssemblerValue::String("ab"), true).StringValue);
  EXPECT_FALSE(a.Messages.HasError);

  // Negating an all-zero 16-byte float sets 0x80 in byte 15 only, so the sign sits in the highest
  // byte.
  uint8_t sixteen[16] = {};
  const TAssemblerValue negated = ValueNegate(&a, TAssemblerValue::Float(sixteen, 16), true);
  EXPECT_EQ(0x80, negated.FloatBytes()[15]);
  // Shift counts beyond the width give 0: 1 << 1024 is 0. A shift right of -8 by 1 keeps the sign
  // and gives -4, but a shift by 2000 is expected to give 0.
  EXPECT_EQ(0, IntToInt64(ValueShiftLeft(&a, one, TAssemblerValue::Integer(1024), true).IntegerValue));
  EXPECT_EQ(-4, IntToInt64(ValueShiftRight(&a, TAssemblerValue::Integer(-8), one, true).IntegerValue));
  EXPECT_EQ(
      0,
      IntToInt64(ValueShiftRight(&a, TAssemblerValue::Integer(-8), TAssemblerValue::Integer(2000), true).IntegerValue));
  // With the string on the left, a numeric string compares by value ("0x10" equals 16). Integer
  // division by zero gives 0. Neither case sets an error.
  EXPECT_EQ(0, ValueCompare(&a, TAssemblerValue::String("0x10"), TAssemblerValue::Integer(16), true));
  EXPECT_EQ(0,
            IntToInt64(ValueDivide(&a, TAssemblerValue::Integer(7), TAssemblerValue::Integer(0), true).IntegerValue));
  EXPECT_FALSE(a.Messages.HasError);

  // Type errors: error 19, result integer 0; silent when not reporting.
  uint8_t half[2] = {};
  // With the report flag false, the type error of an integer plus a 2-byte float sets no message,
  // and the result falls back to integer kind.
  TAssembler quiet;
  r = ValueAdd(&quiet, TAssemblerValue::Integer(2), TAssemblerValue::Float(half, 2), false);
  EXPECT_FALSE(quiet.Messages.HasError);
  EXPECT_EQ(kValueInteger, r.ValueKind);
  uint8_t big[32] = {};
  ValueNegate(&quiet, TAssemblerValue::Float(big, 32), true);
  EXPECT_EQ("Error(unknown)[?](1,0): Expression syntax error\r\n", quiet.Messages.FirstError);
  // A fresh assembler, so HasError reflects this call alone. With the integer on the left and a
  // string on the right the compare is an error, although the reverse order passed above.
  TAssembler c;
  ValueCompare(&c, TAssemblerValue::Integer(5), TAssemblerValue::String("5"), true);
  EXPECT_TRUE(c.Messages.HasError);
}

// Float division by integer zero follows IEEE: 1.0 / 0 gives infinity and no error, unlike integer
// division, which gives 0.
TEST(Values, FloatDivisionByZeroIsIEEE) {
  TAssembler a;
  const TAssemblerValue r = ValueDivide(&a, FloatValue(1.0), TAssemblerValue::Integer(0), true);
  double d;
  std::memcpy(&d, r.FloatBytes(), 8);
  EXPECT_TRUE(std::isinf(d));
  EXPECT_FALSE(a.Messages.HasError);
}

// Worked cases. "1 << 2 + 1" = 8 shows + binding tighter than <<. Nested ?: groups to the right.
// && and || give 1, but !0 gives -1. Division truncates toward zero (-7 / 2 = -3). "1 -1" is a
// subtraction. __strlen__ counts bytes, so two-byte UTF-8 gives 2. __rawint__ puts the first
// character in the high byte. __integer__ truncates -2.7 to -2.
TEST(Expressions, PrecedenceAndOperators) {
  // Each row pairs expression text with the integer EvalInt must return.
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {
      {"2 + 3 * 4", 14},
      {"1 << 2 + 1", 8},
      {"1 ? 2 : 0 ? 3 : 4", 2},
      {"0 ? 2 : 0 ? 3 : 4", 4},
      {"1 && 0", 0},
      {"2 && 3", 1},
      {"0 || 5", 1},
      {"1 ? 2 : 3", 2},
      {"7 / 2", 3},
      {"-7 / 2", -3},
      {"7 / 0", 0},
      {"1 < 2", 1},
      {"2 <= 2", 1},
      {"3 >= 4", 0},
      {"3 > 2", 1},
      {"3 == 3", 1},
      {"3 != 3", 0},
      {"6 & 3 | 8 ^ 1", 11},
      {"~0", -1},
      {"!0", -1},
      {"-(2 - 5)", 3},
      {"\"ab\" == \"ab\"", 1},
      {"\"10\" < 11", 1},
      {"1 == 1.0", 1},
      {"1 << -1", 1},
      {"__strlen__(\"\xC3\xA9\")", 2},
      {"__integer__(-2.7)", -2},
      {"__integer__(\"0x10\")", 16},
      {"__rawint__(\"ab\")", 0x6162},
      {"__defined__(x)", 0},
      {"__counter__", 0},
      {"(1 + 2) * 3", 9},
      {"1 - -1", 2},
      {"1 -1", 0},
  };
  // The text is streamed on failure so a broken row can be identified.
  for (const auto& c : cases) EXPECT_EQ(c.value, EvalInt(c.text)) << c.text;
}

// __utf32__ without a suffix gives the little-endian layout. __strcopy__ clamps its arguments: a
// start of -5 with a huge length gives the whole text, while a huge start or a negative length
// gives an empty string.
TEST(Expressions, StringFunctions) {
  const struct {
    const char* text;
    std::string value;
  } cases[] = {
      {"__utf16be__(\"A\")", std::string("\0A", 2)},
      {"__utf16le__(\"A\")", std::string("A\0", 2)},
      {"__utf32be__(\"A\")", std::string("\0\0\0A", 4)},
      {"__utf32__(\"A\")", std::string("A\0\0\0", 4)},
      {"__strcopy__(\"abcdef\", 3, 2)", "bc"},
      {"__strcopy__(\"abcdef\", 1, 2)", "ab"},
      {"__strcopy__(\"abcdef\", 2, 2)", "ab"},
      {"__strcopy__(\"abcdef\", -5, 99999999999)", "abcdef"},
      {"__strcopy__(\"abcdef\", 99999999999, 2)", ""},
      {"__strcopy__(\"abcdef\", 2, -1)", ""},
      {"__string__(42)", "42"},
      {"\"a\" + \"b\"", "ab"},
      {"__utf8__(\"x\")", "x"},
  };
  // Every row must produce a string and leave the error text empty.
  for (const auto& c : cases) {
    std::string error;
    const TAssemblerValue v = EvalText(c.text, &error);
    EXPECT_EQ("", error) << c.text;
    EXPECT_EQ(kValueString, v.ValueKind) << c.text;
    EXPECT_EQ(c.value, v.StringValue) << c.text;
  }
}

// The conversion functions fix the byte width: __float64__ gives 8 bytes and __float32__ gives 4,
// even from the integer 3.
TEST(Expressions, FloatFunctionsAndConversions) {
  TAssemblerValue v = EvalText("__float64__(1.5)");
  ASSERT_EQ(8, v.FloatSize());
  double d;
  std::memcpy(&d, v.FloatBytes(), 8);
  EXPECT_EQ(1.5, d);
  v = EvalText("__float32__(3)");
  ASSERT_EQ(4, v.FloatSize());
  float f;
  std::memcpy(&f, v.FloatBytes(), 4);
  EXPECT_EQ(3.0f, f);
  // A huge float clamps instead of overflowing the 64-bit integer.
  EXPECT_EQ(INT64_MAX, EvalInt("__integer__(__float64__(1.0e300))"));
  // The negative side clamps to INT64_MIN, read through IntToInt64 instead of EvalInt.
  EXPECT_EQ(INT64_MIN + 0, IntToInt64(EvalText("__integer__(__float64__(-1.0e300))").IntegerValue));
}

// Errors are matched by substring because the full message carries a position prefix. In "5 +
// \"a\" - 1", 5 + "a" gives the string "5a", and subtracting from it is a type error, which
// reports as "Expression syntax error".
TEST(Expressions, ParseErrors) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"(1 + 2", "Expression syntax error"},        {"1 ? 2", "Short IF syntax error"},
      {"__defined__(5)", "Identifier expeced"},     {"__parameter__(y)", "longint constant expected"},
      {"eax:5", "Invalid segment register"},        {"5 +", "User defined symbol expected"},
      {"__integer__ 5", "Expression syntax error"}, {"5 + \"a\" - 1", "Expression syntax error"},
  };
  // Only the presence of the expected phrase is checked, not its place in the message.
  for (const auto& c : cases) {
    std::string error;
    EvalText(c.text, &error);
    EXPECT_NE(std::string::npos, error.find(c.error)) << c.text << ": " << error;
  }
}

// 5000 nested parentheses must stop at the nesting limit, and a 5000-term sum at the complexity
// limit, each with an error and not exhaustion.
TEST(Expressions, DeepAndLargeExpressionsAreBounded) {
  std::string deep(5000, '(');
  deep += "1" + std::string(5000, ')');
  std::string error;
  EvalText(deep, &error);
  EXPECT_NE(std::string::npos, error.find("Expression nested too deeply")) << error;
  std::string sum = "1";
  for (int i = 0; i < 5000; ++i) sum += "+1";
  EvalText(sum, &error);
  EXPECT_NE(std::string::npos, error.find("Expression too complex")) << error;
  // EQU copies that double each other.
  std::string source = "lbl: e0 equ 1\n";
  for (int i = 1; i < 40; ++i)
    source += "e" + std::to_string(i) + " equ lbl ? e" + std::to_string(i - 1) + " : e" + std::to_string(i - 1) + "\n";
  EXPECT_NE(std::string::npos, testing::FirstError(source).find("Expression too complex"));
}

TEST(Expressions, EquAndDefineStandForTheirExpression) {
  // Y = X*2 gives 10, not 2+3*2 = 8, so an EQU acts as its whole expression grouped. The macro
  // twice(3) gives 6.
  auto a = testing::ParseText("X equ 2+3\nY = X*2\nZ = 2+3\nW = Z*2\n.define(twice)(v) v*2\nV = twice(3)");
  ASSERT_FALSE(a->Messages.HasError) << a->Messages.FirstError;
  EXPECT_EQ(10, IntToInt64(testing::FindSymbol(*a, "Y")->Value.IntegerValue));
  EXPECT_EQ(10, IntToInt64(testing::FindSymbol(*a, "W")->Value.IntegerValue));
  EXPECT_EQ(6, IntToInt64(testing::FindSymbol(*a, "V")->Value.IntegerValue));
  // An EQU that refers to itself has no value (each pass would add one to
  // the last); the error names it at its place.
  auto b = testing::ParseText("T = 1\n  S equ S + 1\nT = S");
  EXPECT_EQ("Error(unknown)[?](2,3): Circular definition: S refers to itself\r\n", b->Messages.FirstError);
  // A variable read while the text is read has its last value (the passes
  // refuse one read before its first assignment, see the oracle tests).
  auto c = testing::ParseText("q = q + 1\nq = q + 1");
  EXPECT_FALSE(c->Messages.HasError) << c->Messages.FirstError;
  // The symbol is looked up as upper-case Q although the text writes q.
  EXPECT_EQ(2, IntToInt64(testing::FindSymbol(*c, "Q")->Value.IntegerValue));
}

// Hand-built nodes: Constant wraps an integer, and Register is an 'r' node whose Index is the
// register number.
TExpressionPtr Constant(int64_t v) { return NewConstantNode(TAssemblerValue::Integer(v)); }
TExpressionPtr Register(int index) {
  auto n = NewExpressionNode('r');
  n->Index = index;
  return n;
}
TExpressionPtr Bin(char op, TExpressionPtr l, TExpressionPtr r) {
  return NewExpressionNode(op, std::move(l), std::move(r));
}

// Prints a tree as compact text for comparison. Integer constants print as decimal, strings in
// quotes, floats as f plus their byte width, 'r' and 'v' nodes with their index, and any other
// node as its operation character with its children in parentheses; an absent left child prints as
// "-". Example: Bin('+', Register(4), Constant(2)) prints "+(r4,2)".
std::string Shape(const TAssemblerExpression* n) {
  if (n == nullptr) return "-";
  if (n->Operation == 'x') {
    if (n->Value.ValueKind == kValueInteger) return IntToDecimal(n->Value.Integer());
    if (n->Value.ValueKind == kValueString) return "\"" + TAssemblerValue(n->Value).StringValue + "\"";
    return "f" + std::to_string(TAssemblerValue(n->Value).FloatSize());
  }
  if (n->Operation == 'r') return "r" + std::to_string(n->Index);
  if (n->Operation == 'v') return "v" + std::to_string(n->Index);
  std::string s(1, n->Operation);
  s += "(" + Shape(n->Left.get());
  if (n->Right) s += "," + Shape(n->Right.get());
  if (n->Third) s += "," + Shape(n->Third.get());
  return s + ")";
}

// SimplifyFully takes the owning pointer by reference so it can replace the root; the result is
// shaped afterwards.
std::string Simplified(TExpressionPtr tree, TAssembler& a) {
  SimplifyFully(tree, a);
  return Shape(tree.get());
}

// Trailing labels name the rule each case exercises. Register indexes 4, 9 and 14 are plain
// numbers here. A constant moves to the right (4 + r14 becomes +(r14,4)), and a scaled register
// moves to the left.
TEST(Simplify, OneCasePerRule) {
  TAssembler a;
  const int eax = 4, ebx = 9, ecx = 14;
  auto s = [&](TExpressionPtr t) { return Simplified(std::move(t), a); };
  EXPECT_EQ("-5", s(NewExpressionNode('_', Constant(5))));                                       // 1
  EXPECT_EQ("r4", s(NewExpressionNode('(', Register(eax))));                                     // 2
  EXPECT_EQ("+(r14,4)", s(Bin('+', Constant(4), Register(ecx))));                                // a
  EXPECT_EQ("+(*(r9,2),r4)", s(Bin('+', Register(eax), Bin('*', Register(ebx), Constant(2)))));  // b
  // A 'v' node refers to user symbol 0, made a label, so (L + 3) + 3 merges the constants into
  // +(v0,6) and keeps the symbol.
  auto label = NewExpressionNode('v');
  a.Program->UserSymbols.AddSymbol("L", "l");
  a.Program->UserSymbols.Get(0)->SymbolType = kSymbolLabel;
  label->Index = 0;
  EXPECT_EQ("+(v0,6)", s(Bin('+', Bin('+', std::move(label), Constant(3)), Constant(3))));  // c then l
  // Like terms combine: (r4*2)*3 gives r4*6, r9*2 + r9 gives r9*3, and r9*2 - r9 stays a
  // multiplication by 1.
  EXPECT_EQ("*(r4,6)", s(Bin('*', Bin('*', Register(eax), Constant(2)), Constant(3))));     // d
  EXPECT_EQ("*(r9,3)", s(Bin('+', Bin('*', Register(ebx), Constant(2)), Register(ebx))));   // e
  EXPECT_EQ("*(r9,1)", s(Bin('-', Bin('*', Register(ebx), Constant(2)), Register(ebx))));   // e
  EXPECT_EQ("*(r9,5)", s(Bin('+', Bin('*', Register(ebx), Constant(2)), Bin('*', Register(ebx), Constant(3)))));  // f
  EXPECT_EQ("*(r4,2)", s(Bin('+', Register(eax), Register(eax))));                                                // g
  // Identities: r4 - r4 and r4 ^ r4 give 0, r4 & 0 gives 0, and 0 + r4 and r4 / 1 give r4.
  // Different registers (r4 - r9) are left as they are.
  EXPECT_EQ("0", s(Bin('-', Register(eax), Register(eax))));                      // g / k
  EXPECT_EQ("0", s(Bin('&', Register(eax), Constant(0))));                        // h
  EXPECT_EQ("r4", s(Bin('+', Constant(0), Register(eax))));                       // i
  EXPECT_EQ("r4", s(Bin('/', Register(eax), Constant(1))));                       // j
  EXPECT_EQ("0", s(Bin('^', Register(eax), Register(eax))));                      // k
  EXPECT_EQ("-(r4,r9)", s(Bin('-', Register(eax), Register(ebx))));               // k: no change
  EXPECT_EQ("14", s(Bin('+', Constant(2), Bin('*', Constant(3), Constant(4)))));  // l
  // A constant condition picks a branch: 0 ? 1 : 2 gives 2. 'T' of 42 folds to the string "42". A
  // doubled 'm' collapses to one, and an 'o' around a register is dropped.
  auto cond = NewExpressionNode('?', Constant(0), Constant(1), Constant(2));
  EXPECT_EQ("2", s(std::move(cond)));                            // 4
  EXPECT_EQ("\"42\"", s(NewExpressionNode('T', Constant(42))));  // 5
  auto mm = NewExpressionNode('m', NewExpressionNode('m', Register(eax)));
  EXPECT_EQ("m(r4)", s(std::move(mm)));                       // 6
  EXPECT_EQ("r4", s(NewExpressionNode('o', Register(eax))));  // 6
  // The mended folds: equal to what Evaluate gives.
  auto ab = [] { return NewConstantNode(TAssemblerValue::String("ab")); };
  EXPECT_EQ("\"abab\"", s(Bin('+', ab(), ab())));
  EXPECT_EQ("1", s(Bin('=', Constant(1), NewConstantNode(FloatValue(1.0)))));
  EXPECT_EQ("1", s(Bin('s', Constant(1), Constant(-1))));
  EXPECT_FALSE(a.Messages.HasError) << a.Messages.FirstError;
}

// Symbol 0 is a label and symbol 1 a constant whose expression is the string "s". The tree L + C
// is therefore relocatable and not constant, its first relocatable symbol is symbol 0, and the
// string kind is found through C's expression.
TEST(Simplify, QueriesOverTrees) {
  TAssembler a;
  a.Program->UserSymbols.AddSymbol("L", "l");
  a.Program->UserSymbols.Get(0)->SymbolType = kSymbolLabel;
  a.Program->UserSymbols.AddSymbol("C", "c");
  a.Program->UserSymbols.Get(1)->SymbolType = kSymbolConstant;
  a.Program->UserSymbols.Get(1)->Expression = NewConstantNode(TAssemblerValue::String("s"));
  auto v = [](int i) {
    auto n = NewExpressionNode('v');
    n->Index = i;
    return n;
  };
  auto tree = Bin('+', v(0), v(1));
  // MarkNoRelocation must then hide the label from HasRelocatableSymbol. A copy compares equal,
  // and ContainsTree finds the tree's own right subtree but not a constant 3 it doesn't hold.
  EXPECT_TRUE(HasRelocatableSymbol(tree.get(), a));
  EXPECT_FALSE(IsConstantTree(tree.get(), a));
  EXPECT_EQ(a.Program->UserSymbols.Get(0), FirstRelocatableSymbol(tree.get(), a));
  EXPECT_TRUE(ContainsValueKind(tree.get(), a, kValueString));
  auto k = NewExpressionNode('k', v(0));
  k->Index = kKwPlt;
  EXPECT_EQ(0x80u, RelocationFlags(k.get()));
  MarkNoRelocation(tree.get());
  EXPECT_FALSE(HasRelocatableSymbol(tree.get(), a));
  EXPECT_TRUE(TreesEqual(tree.get(), CopyExpression(tree.get()).get()));
  EXPECT_TRUE(ContainsTree(tree.get(), tree->Right.get()));
  EXPECT_FALSE(ContainsTree(tree.get(), Constant(3).get()));
}

// Random constant trees: Simplify never changes what Evaluate gives.
TExpressionPtr RandomTree(std::mt19937& rng, int depth) {
  // sizeof kOps - 1 leaves out the terminating NUL, so every operator character can be drawn and
  // the NUL never is.
  static const char kOps[] = "+-*/&|^sS=#<>{}?_~!(";
  // A leaf is made at depth 0, or at any depth with chance 1 in 4. The string is "a", "b", "aa" or
  // "bb". The 8-byte float runs from -1.5 to 1.5 in halves, the 4-byte float from 0 to 4, and the
  // integer from -4 to 4; the default covers two of the five draws.
  if (depth == 0 || rng() % 4 == 0) {
    switch (rng() % 5) {
      case 0:
        return NewConstantNode(TAssemblerValue::String(std::string(1 + rng() % 2, static_cast<char>('a' + rng() % 2))));
      case 1: return NewConstantNode(FloatValue(static_cast<double>(static_cast<int>(rng() % 7) - 3) / 2));
      case 2: return NewConstantNode(Float4(static_cast<float>(rng() % 5)));
      default: return Constant(static_cast<int64_t>(rng() % 9) - 4);
    }
  }
  // '?' takes three children; '_', '~', '!' and '(' take one; every other operator takes two.
  const char op = kOps[rng() % (sizeof kOps - 1)];
  if (op == '?')
    return NewExpressionNode('?', RandomTree(rng, depth - 1), RandomTree(rng, depth - 1), RandomTree(rng, depth - 1));
  if (op == '_' || op == '~' || op == '!' || op == '(') return NewExpressionNode(op, RandomTree(rng, depth - 1));
  return Bin(op, RandomTree(rng, depth - 1), RandomTree(rng, depth - 1));
}

// The fixed seed makes every run draw the same trees.
TEST(Simplify, PropertyEvaluateIsUnchangedOnRandomConstantTrees) {
  std::mt19937 rng(1234);
  int compared = 0;
  TAssembler a;
  for (int i = 0; i < 20000; ++i) {
    TExpressionPtr tree = RandomTree(rng, 4);
    // Messages are reset per tree, so an earlier error can't cause a later tree to be skipped.
    a.Messages = TAssemblerMessages{};
    const TAssemblerValue expected = Evaluate(tree.get(), a, false);
    if (a.Messages.HasError) continue;  // type errors are raised by both, at different times
    // The shape is taken before SimplifyFully, which changes the tree in place.
    const std::string shape = Shape(tree.get());
    SimplifyFully(tree, a);
    if (a.Messages.HasError) continue;
    const TAssemblerValue got = Evaluate(tree.get(), a, false);
    ASSERT_TRUE(ValuesEqual(expected, got)) << shape << " -> " << Shape(tree.get());
    ++compared;
  }
  // At least 5000 of the 20000 trees must be compared, so skipped trees can't hide the check.
  EXPECT_GT(compared, 5000);
}

// A node keeps a constant that fits 64 bits in itself and anything else
// beside it: every kind and both sides of the 64-bit edge come back exactly,
// through copies and moves too.
TEST(Nodes, ConstantsComeBackExactlyAtEveryWidth) {
  const TInt1024 top = IntSetUInt64(0xFFFFFFFFu, 0x7FFFFFFFu);  // 2^63 - 1
  const TInt1024 one = IntSetInt64(1);
  TAssemblerValue empty;
  TAssemblerValue emptyWithWords;  // no kind, but words a value once had
  // The kind stays empty while integer words are set, so a node must give back the words even for
  // a value without a kind.
  emptyWithWords.IntegerValue = IntShiftLeft(one, 100);
  const TAssemblerValue cases[] = {
      TAssemblerValue::Integer(0),
      TAssemblerValue::Integer(-1),
      TAssemblerValue::Integer(top),
      TAssemblerValue::Integer(IntAdd(top, one)),                  // 2^63: wide
      TAssemblerValue::Integer(IntNegate(IntAdd(top, one))),       // -2^63: small
      TAssemblerValue::Integer(IntSubtract(IntNegate(top), IntSetInt64(2))),  // -2^63 - 1: wide
      TAssemblerValue::Integer(IntShiftLeft(one, 1000)),
      FloatValue(-2.5),
      Float4(1.5f),
      TAssemblerValue::String("some text longer than a small string"),
      TAssemblerValue::String(""),
      empty,
      emptyWithWords,
  };
  // Each value is stored in a node, a copy and a move-built node, and each must return the same
  // kind, text and every integer word.
  for (const TAssemblerValue& value : cases) {
    SCOPED_TRACE(ValueToString(value));
    auto node = NewConstantNode(value);
    auto copy = CopyExpression(node.get());
    TAssemblerExpression moved = std::move(*CopyExpression(node.get()));
    for (const TNodeValue* stored : {&node->Value, &copy->Value, &moved.Value}) {
      const TAssemblerValue back = *stored;
      EXPECT_EQ(value.ValueKind, back.ValueKind);
      EXPECT_EQ(value.StringValue, back.StringValue);
      EXPECT_EQ(0, std::memcmp(value.IntegerValue.Words, back.IntegerValue.Words, sizeof value.IntegerValue.Words));
    }
    // SmallInteger must report true exactly when the value is an integer that fits
    // IntFitsBits(..., 63), and then return that integer.
    int64_t small = 0;
    const bool fits = value.ValueKind == kValueInteger && IntFitsBits(value.IntegerValue, 63);
    EXPECT_EQ(fits, node->Value.SmallInteger(small));
    if (fits) {
      EXPECT_EQ(IntToInt64(value.IntegerValue), small);
    }
  }
  // A wide value overwritten by a small one, and the reverse.
  auto node = NewConstantNode(TAssemblerValue::Integer(IntShiftLeft(one, 200)));
  // Overwriting in place must switch the node between storage forms: wide to small integer, then
  // to string.
  node->Value = TAssemblerValue::Integer(7);
  EXPECT_EQ(7, IntToInt64(node->Value.Integer()));
  node->Value = TAssemblerValue::String("x");
  EXPECT_EQ("x", TAssemblerValue(node->Value).StringValue);
}

// Trees made on one thread may be dropped on another, and either thread may
// end first.
TEST(Nodes, TreesOutliveTheThreadThatMadeThem) {
  // Tree i has the shape +(i, *(2, r1)), so its left constant tells which tree it is.
  auto build = [](int count) {
    std::vector<TExpressionPtr> trees;
    for (int i = 0; i < count; ++i)
      trees.push_back(Bin('+', Constant(i), Bin('*', Constant(2), Register(1))));
    return trees;
  };
  std::vector<TExpressionPtr> fromWorker;
  // The worker builds its trees and ends before they are used. A second thread then frees main's
  // trees and builds and frees its own, and main finally checks and frees the worker's trees.
  std::thread([&] { fromWorker = build(5000); }).join();
  std::vector<TExpressionPtr> fromMain = build(5000);
  std::thread([&] {
    fromMain.clear();
    auto local = build(100);
  }).join();
  for (std::size_t i = 0; i < fromWorker.size(); ++i) {
    ASSERT_EQ(static_cast<int64_t>(i), IntToInt64(fromWorker[i]->Left->Value.Integer()));
    ASSERT_EQ('r', fromWorker[i]->Right->Right->Operation);
  }
  fromWorker.clear();
}

}  // namespace
}  // namespace morvandelisk
