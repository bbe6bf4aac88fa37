// The Orvel front end: tokens, symbols and layouts for both targets, typed
// trees, folding with the run-time semantics, statement optimisation, FOR
// lowering and every compile error with its line suffix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "compiler/OrvelFrontEnd.h"

using namespace morvandelisk::orvel;

namespace {

// One scanned token, copied out of the scanner state so that later NextToken calls cannot change
// it; Text holds the string value for string tokens and the name for every other kind.
struct TToken {
  TTokenKind Kind;
  int Line;
  std::string Text;
  std::int64_t Int;
  double Float;
};

// Scans to the end; a scanner error ends the list and is returned in error.
std::vector<TToken> Scan(const std::string& source, std::string* error = nullptr) {
  TOrvelFrontEnd fe;
  fe.StartScanner(source);
  std::vector<TToken> out;
  try {
    // The guard caps the list at 1000 tokens, so a scanner that never reports tkEOF still ends the
    // test instead of looping forever.
    for (int guard = 0; guard < 1000; ++guard) {
      fe.NextToken();
      const auto& s = fe.Scan;
      // The token is copied before the EOF check, so a finished list always ends with tkEOF unless
      // a scanner error cut it short.
      out.push_back(
          {s.TokenKind, s.TokenLine, s.TokenKind == tkSTRING ? s.StringValue : s.Name, s.IntValue, s.FloatValue});
      if (s.TokenKind == tkEOF) break;
    }
  } catch (const EOrvelSyntaxError& e) {
    // On a scanner error the tokens read so far are still returned, and the message is written
    // only when the caller asked for it.
    if (error) *error = e.what();
  }
  return out;
}

// Reduces a scan to its token kinds, which is the form the stream tables compare against.
std::vector<TTokenKind> Kinds(const std::string& source) {
  std::vector<TTokenKind> kinds;
  for (const TToken& t : Scan(source)) kinds.push_back(t.Kind);
  return kinds;
}

// Keeps the front end on the heap, so pointers into its items, trees and symbols stay valid after
// the TParsed value is moved out of Parse.
struct TParsed {
  std::unique_ptr<TOrvelFrontEnd> FrontEnd;
  bool Ok = false;
  std::string Error;
  // Walks the parsed items in order and returns the first function item whose Name matches
  // exactly, or nullptr. Callers pass upper-case names such as "F" or "V$LEN", because the tests
  // show that identifiers are stored in upper case.
  TOrvelFunction* Function(const std::string& name) const {
    for (const TOrvelItem& item : FrontEnd->Items) {
      if (item.ItemKind == TOrvelItem::Function && item.Func->Name == name) return item.Func;
    }
    return nullptr;
  }
};

// Runs the whole front end for one target. Ok and Error come straight from TOrvelFrontEnd::Parse,
// and the front end is kept even when parsing fails.
TParsed Parse(const std::string& source, TTargetForm target = TTargetForm::x86_32) {
  TParsed p;
  TOrvelOptions options;
  options.Target = target;
  p.FrontEnd = std::make_unique<TOrvelFrontEnd>(options);
  p.Ok = p.FrontEnd->Parse(source, p.Error);
  return p;
}

// Printable names indexed by node kind, so their order has to follow the node-kind enum exactly.
// Dump indexes this table with n->Kind without any bounds check.
const char* const kNodeNames[] = {
    "NONE",   "CONST", "FUNCREF",  "FUNCCALL", "PROCCALL", "ARG",   "LOAD",  "ADDRESS", "VAR",    "DEREF",
    "INDEX",  "FIELD", "CONVERT",  "NEG",      "ADD",      "SUB",   "MUL",   "DIV",     "MOD",    "POWER",
    "LT",     "GT",    "LTEQ",     "GTEQ",     "EQ",       "NEQ",   "AND",   "OR",      "XOR",    "NOT",
    "SHL",    "SAR",   "SHR",      "ARCTAN",   "ARCTAN2",  "TAN",   "SIN",   "COS",     "SQRT",   "SQR",
    "SIZEOF", "EXP",   "LN",       "FRAC",     "ABS",      "TRUNC", "ROUND", "CEIL",    "FLOOR",  "LINE",
    "ASM",    "BREAK", "CONTINUE", "EXIT",     "BLOCK",    "IF",    "FOR",   "WHILE",   "REPEAT", "ASSIGN"};

// Matches a type by pointer identity against the front end's built-in type objects. Any other
// type, such as a struct, a typed pointer or a function type, prints as "t" followed by its
// TypeKind number, for example "t7".
std::string TypeName(const TOrvelFrontEnd& fe, const TDataType* t) {
  if (!t) return "nil";
  if (t == fe.TypeByte) return "byte";
  if (t == fe.TypeWord) return "word";
  if (t == fe.TypeLongword) return "longword";
  if (t == fe.TypeShortint) return "shortint";
  if (t == fe.TypeSmallint) return "smallint";
  if (t == fe.TypeLongint) return "longint";
  if (t == fe.TypeBoolean) return "boolean";
  if (t == fe.TypeFloat) return "float";
  if (t == fe.TypeDouble) return "double";
  if (t == fe.TypePointer) return "pointer";
  return "t" + std::to_string(t->TypeKind);
}

// Expression trees as text: KIND:type(children); constants as their value.
std::string Dump(const TOrvelFrontEnd& fe, const TAbstractSyntaxTreeNode* n) {
  if (!n) return "-";
  // A constant prints as its value and type. Float-kind types print FloatValue with 17 significant
  // digits, so a double such as 0.30000000000000004 prints exactly; every other type prints
  // IntValue as a signed 64-bit integer.
  if (n->Kind == nkCONSTANT) {
    char buffer[64];
    if (n->DataType && n->DataType->TypeKind == tyFLOAT)
      std::snprintf(buffer, sizeof buffer, "%.17g", n->FloatValue);
    else
      std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(n->IntValue));
    return std::string(buffer) + ":" + TypeName(fe, n->DataType);
  }
  // Variable nodes print as the bare symbol name, with no type and no children.
  if (n->Kind == nkVARIABLE) return n->Symbol->Name;
  std::string s = kNodeNames[n->Kind];
  if (n->Kind == nkFIELD) s += "." + n->Symbol->Name;
  if (n->Kind == nkPROCCALL && n->Symbol) s += " " + n->Symbol->Name;
  // Only kinds that come before nkLINE in kNodeNames get a ":type" suffix. These are the
  // expression kinds, so statement kinds such as nkASSIGN print no type here.
  if (n->Kind <= nkASSIGN && n->Kind < nkLINE) s += ":" + TypeName(fe, n->DataType);
  const TAbstractSyntaxTreeNode* children[] = {n->Child1, n->Child2};
  // A missing Child1 prints as "-" whenever Child2 exists. This is why a direct call shows
  // PROCCALL F:t7(-,ARG...) while a call through a variable shows G in that place.
  if (n->Child1 || n->Child2) {
    s += "(" + Dump(fe, children[0]);
    if (n->Child2) s += "," + Dump(fe, children[1]);
    s += ")";
  }
  return s;
}

// Statement lists as text, nested lists in braces; nkLINE markers left out.
std::string DumpList(const TOrvelFrontEnd& fe, const TAbstractSyntaxTreeNode* list) {
  std::string s;
  for (const TAbstractSyntaxTreeNode* n = list; n; n = n->Next) {
    // Line markers are skipped here, so the expected strings hold statements only; the tests that
    // check markers walk Next by hand.
    if (n->Kind == nkLINE) continue;
    if (!s.empty()) s += "; ";
    switch (n->Kind) {
      case nkASSIGN: s += Dump(fe, n->Child1) + "=" + Dump(fe, n->Child2); break;
      case nkBLOCK: s += "BLOCK{" + DumpList(fe, n->Child1) + "}"; break;
      case nkWHILE: s += "WHILE " + Dump(fe, n->Child4) + "{" + DumpList(fe, n->Child1) + "}"; break;
      case nkREPEAT: s += "REPEAT{" + DumpList(fe, n->Child1) + "}" + Dump(fe, n->Child4); break;
      case nkFOR: s += "FOR{" + DumpList(fe, n->Child2) + "}"; break;
      case nkIF:
        // An else-if chain is a series of nkIF nodes linked through Child3. Each node keeps its
        // condition in Child4, its then-list in Child1 and its optional else-list in Child2, and
        // the loop prints them as one IF ... ELSIF ... text.
        for (const TAbstractSyntaxTreeNode* c = n; c; c = c->Child3) {
          s += (c == n ? "IF " : " ELSIF ") + Dump(fe, c->Child4) + "{" + DumpList(fe, c->Child1) + "}";
          if (c->Child2) s += " ELSE{" + DumpList(fe, c->Child2) + "}";
        }
        break;
      case nkASM: s += "ASM " + n->Text; break;
      // Any other statement, such as EXIT, BREAK, a bare FUNCCALL or PROCCALL, prints only its
      // kind name.
      default: s += kNodeNames[n->Kind]; break;
    }
  }
  return s;
}

// The body of procedure P of a source made of declarations and statements.
std::string Body(const std::string& declarations, const std::string& statements,
                 TTargetForm target = TTargetForm::x86_32) {
  TParsed p = Parse(declarations + "\nprocedure TESTBODY\ncode\n" + statements + "\nend\n", target);
  if (!p.Ok) return "error: " + p.Error;
  // On success the procedure is looked up as "TESTBODY" because names are stored in upper case.
  return DumpList(*p.FrontEnd, p.Function("TESTBODY")->Body);
}

// The folded value of one expression (a constant c of the given type).
std::string Fold(const std::string& declarations, const std::string& type, const std::string& expression) {
  TParsed p = Parse(declarations + "\nconstant C = " + expression + "\nvariable V as " + type + "\n");
  if (!p.Ok) return "error: " + p.Error;
  // The constant is read back from the global level, and a detached constant node is built from
  // its value and type so that Dump prints it in the same form as constants inside trees.
  TSymbol* c = p.FrontEnd->FindSymbol(&p.FrontEnd->GlobalLevel, "C", true);
  TAbstractSyntaxTreeNode n;
  n.Kind = nkCONSTANT;
  n.IntValue = c->Constant.IntValue;
  n.FloatValue = c->Constant.FloatValue;
  n.DataType = c->DataType;
  if (c->DataType->TypeKind == tyFLOAT) n.IntValue = 0;
  return Dump(*p.FrontEnd, &n);
}

}  // namespace

// ---------------------------------------------------------------- scanner

TEST(OrvelScanner, TokenStreams) {
  // Each case pairs a source text with the exact token-kind stream the scanner must produce,
  // ending in tkEOF.
  struct Case {
    const char* Source;
    std::vector<TTokenKind> Expected;
  } cases[] = {
      {"", {tkEOF}},
      {"\n", {tkNEWLINE, tkEOF}},
      {"a = b 'comment\nc", {tkIDENT, tkEQ, tkIDENT, tkNEWLINE, tkIDENT, tkEOF}},
      {"x = 1 /* a\n b */ + 2", {tkIDENT, tkEQ, tkINT, tkPLUS, tkINT, tkEOF}},
      {"a\r\r\nb", {tkIDENT, tkNEWLINE, tkNEWLINE, tkIDENT, tkEOF}},
      {"a\n\rb", {tkIDENT, tkNEWLINE, tkIDENT, tkEOF}},
      {"FOR For for for_x for1", {tkFOR, tkFOR, tkFOR, tkIDENT, tkIDENT, tkEOF}},
      {"arctan( arctan2( arctanx", {tkARCTAN, tkLPAR, tkARCTAN2, tkLPAR, tkIDENT, tkEOF}},
      {"1.x", {tkDOUBLE, tkDOT, tkIDENT, tkEOF}},
      {"0X10", {tkINT, tkIDENT, tkEOF}},
      {"0b102", {tkINT, tkINT, tkEOF}},
      {"1e5 2.5f 2.5d 2.5 1f", {tkDOUBLE, tkFLOAT, tkDOUBLE, tkDOUBLE, tkINT, tkIDENT, tkEOF}},
      {"* ** / % mod < <= <> = > >= @ ^ ? , : . ( ) [ ]",
       {tkMUL, tkPOWER, tkDIV,      tkMOD,   tkMOD,   tkLT,  tkLTEQ, tkNEQ,  tkEQ,   tkGT,   tkGTEQ,
        tkAT,  tkFROM,  tkQUESTION, tkCOMMA, tkCOLON, tkDOT, tkLPAR, tkRPAR, tkLBRA, tkRBRA, tkEOF}},
      {"a # c\nb ; c\nd // c\ne { x\n }f",
       {tkIDENT, tkNEWLINE, tkIDENT, tkNEWLINE, tkIDENT, tkNEWLINE, tkIDENT, tkIDENT, tkEOF}},
      {"a 'comment at the end", {tkIDENT, tkNEWLINE, tkEOF}},
      {"a /* never closed", {tkIDENT, tkEOF}},
      {"a\0b", {tkIDENT, tkEOF}},
      {"\xEF\xBB\xBFx", {tkIDENT, tkEOF}},
      {"!mov eax,1\nx", {tkASM, tkIDENT, tkEOF}},
      {"sharedcodebegin sharedcodeend true FALSE null",
       {tkSHAREDCODEBEGIN, tkSHAREDCODEEND, tkBOOL, tkBOOL, tkNULL, tkEOF}},
  };
  for (const Case& c : cases) {
    // strcmp stops at the first zero byte, so the literal "a\0b" compares equal to "a". Its length
    // becomes strlen 1 plus 2, which is 3, and the zero byte and the "b" are passed to the scanner
    // too.
    const std::string source(c.Source, std::strlen(c.Source) + (std::strcmp(c.Source, "a") == 0 ? 2 : 0));
    // The failure message prints the source only up to its first zero byte.
    EXPECT_EQ(Kinds(source), c.Expected) << c.Source;
  }
  // A zero byte ends the text even when more follows.
  EXPECT_EQ(Kinds(std::string("a\0b", 3)), (std::vector<TTokenKind>{tkIDENT, tkEOF}));
}

TEST(OrvelScanner, LinesAndValues) {
  // Tokens are x, =, 1, +, so t[3] is the "+" that follows a comment spanning two lines.
  auto t = Scan("x = 1 /* a\n b */ + 2");
  EXPECT_EQ(t[3].Line, 2);  // "+" after the comment
  t = Scan("a\r\r\nb\n\rc");
  EXPECT_EQ(t[3].Line, 3);
  EXPECT_EQ(t[5].Line, 4);
  t = Scan("0x1f 0x1F 31 0o17 0b1010 true false 44100");
  // true scans to -1 and false to 0. 0o17 is octal, so 1*8+7 = 15, and 0b1010 is binary 10.
  const std::int64_t ints[] = {31, 31, 31, 15, 10, -1, 0, 44100};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t[i].Int, ints[i]) << i;
  // "2.e3" and "1." show that the fraction digits after the dot may be empty. 2.5f stores exactly
  // 2.5 because that value is exact in single precision.
  t = Scan("1e5 1.5E-3 2.e3 1. 2.5f");
  const double reals[] = {1e5, 1.5e-3, 2000.0, 1.0, 2.5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t[i].Float, reals[i]) << i;
  // Identifiers are reported in upper case, with underscores and digits kept.
  EXPECT_EQ(Scan("Hello_World2")[0].Text, "HELLO_WORLD2");
  EXPECT_EQ(Scan("!mov eax,1\n")[0].Text, "mov eax,1");
  // After "!" every character is kept, including a leading space. After the "asm" keyword the
  // separating blank is dropped, as are the "\r\n" line ends.
  EXPECT_EQ(Scan("! mov eax,1\n")[0].Text, " mov eax,1");
  EXPECT_EQ(Scan("asm mov eax,1\r\nx")[0].Text, "mov eax,1");
  EXPECT_EQ(Scan("asm mov eax,1\r\nx")[1].Line, 2);
}

TEST(OrvelScanner, StringEscapes) {
  struct Case {
    const char* Source;
    std::string Value;
  } cases[] = {{"\"a\\x41b\"", "aAb"},
               {"\"a\\x4Fb\"", "aOb"},
               {"\"\\101\"", "A"},
               {"\"a\\rb\"", "a\rb"},
               {"\"\\x61\\xAF\"", "a\xAF"},
               {"\"\\\"\\'\\?\\\\\\a\\b\\t\\n\\v\\f\"", "\"'?\\\a\b\t\n\v\f"},
               {"\"\\0\"", std::string(1, '\0')},
               {"\"a\nb\"", "a\nb"},
               {"\"\\1011\"", "\x09"}};
  for (const Case& c : cases) {
    auto t = Scan(c.Source);
    // ASSERT stops this case early, because t[0] may not exist when the scanner fails.
    ASSERT_EQ(t[0].Kind, tkSTRING) << c.Source;
    EXPECT_EQ(t[0].Text, c.Value) << c.Source;
  }
}

TEST(OrvelScanner, Errors) {
  // Each case pairs a source text with the exact scanner error message, including its line suffix.
  struct Case {
    const char* Source;
    const char* Message;
  } cases[] = {
      {"0x", "Invalid number literal at line 1"},
      {"\n1e", "Invalid number literal at line 2"},
      {"1e+", "Invalid number literal at line 1"},
      {"_x", "Invalid token at line 1"},
      {"a $", "Invalid token at line 1"},
      {"\"abc", "Unterminated string at line 1"},
      {"\"abc\\", "Unterminated string at line 1"},
      {"\"\\x4\"", "Unrecognized string escape sequence at line 1"},
      {"\"\\q\"", "Unrecognized string escape sequence at line 1"},
      {"x \xC3\xA9", "Invalid token at line 1"},
  };
  for (const Case& c : cases) {
    std::string error;
    // The returned tokens are ignored; only the error text is compared.
    Scan(c.Source, &error);
    EXPECT_EQ(error, c.Message) << c.Source;
  }
}

TEST(OrvelScanner, SharedCodeLineNumbers) {
  // Three lines of shared code follow sharedcodebegin.
  const std::string shared = "sharedcodebegin\nvariable a as longint\nvariable b as longint\n";
  EXPECT_EQ(Parse(shared + "5\nsharedcodeend\n").Error, "Syntax error at shared code line 3");
  EXPECT_EQ(Parse(shared + "sharedcodeend\nvariable c as longint\nvariable d as longint\n5\n").Error,
            "Syntax error at line 3");
  EXPECT_EQ(Parse("sharedcodebegin\n5\n").Error, "Syntax error at shared code line 1");
}

// ---------------------------------------------------------------- symbols

TEST(OrvelSymbols, LayoutsForBothTargets) {
  // A packed struct, an aliased global, three instance variables of different sizes and a function
  // whose parameters and locals mix sizes, parsed once for each target.
  const std::string source =
      "type S as struct\n a as byte\n p as pointer\n b as longint\nend\n"
      "variable counter as longint\nvariable lab[\"mylabel\"] as word\n"
      "instance ib as byte\ninstance id as double\ninstance ip as pointer\n"
      "function f(a as byte b as double c as pointer) as longint\n"
      "variable l1 as longint\nvariable l2 as double\ncode\nresult = 1\nend\n";
  struct Case {
    TTargetForm Target;
    // Expected struct size and offset of field b, offsets of parameters a, b and c, parameter
    // block size, instance data size, and the operand text for c, l1 and id.
    int StructSize, FieldB, ParamA, ParamB, ParamC, ParameterSize, InstanceSize;
    const char* ParamCOperand;
    const char* L1Operand;
    const char* InstanceOperand;
  } cases[] = {
      {TTargetForm::x86_32, 9, 5, 8, 12, 20, 16, 16, "[ebp+20]", "[ebp-16]", "[esi+4]"},
      {TTargetForm::x86_64, 13, 9, 16, 24, 32, 24, 20, "[rbp+32]", "[rbp-16]", "[rsi+4]"},
  };
  for (const Case& c : cases) {
    TParsed p = Parse(source, c.Target);
    ASSERT_TRUE(p.Ok) << p.Error;
    TOrvelFrontEnd& fe = *p.FrontEnd;
    TSymbol* s = fe.FindSymbol(&fe.GlobalLevel, "S", true);
    EXPECT_EQ(fe.TypeSize(s->DataType, false), c.StructSize);
    EXPECT_EQ(s->DataType->LastField->Offset, c.FieldB);
    TOrvelFunction* f = p.Function("F");
    const TDataType* ft = f->FunctionType;
    EXPECT_EQ(ft->FirstParameter->Offset, c.ParamA);
    EXPECT_EQ(ft->FirstParameter->Next->Offset, c.ParamB);
    EXPECT_EQ(ft->LastParameter->Offset, c.ParamC);
    EXPECT_EQ(ft->ParameterSize, c.ParameterSize);
    EXPECT_EQ(fe.InstanceDataSize, c.InstanceSize);
    // A parameter is addressed upward from the frame register at its own offset.
    EXPECT_EQ(fe.VariableOperand(fe.FindSymbol(f->Level, "C", true), 0), c.ParamCOperand);
    // Locals: l1 at 0, l2 at 4, RESULT at 12, frame 16.
    EXPECT_EQ(f->Level->LocalSize, 16);
    // A local's operand is minus (LocalSize minus its offset). l1 at offset 0 gives -16 and l2 at
    // offset 4 gives -12. Locals are packed without slots on both targets, so the frame is 16
    // either way.
    EXPECT_EQ(fe.VariableOperand(fe.FindSymbol(f->Level, "L1", true), 0), c.L1Operand);
    EXPECT_EQ(fe.VariableOperand(fe.FindSymbol(f->Level, "L2", true), 0),
              std::string(fe.Target.FrameRegister) == "ebp" ? "[ebp-12]" : "[rbp-12]");
    // Instance variables are addressed from the instance register. The one at offset 0 is written
    // without a displacement.
    EXPECT_EQ(fe.VariableOperand(fe.FindSymbol(&fe.GlobalLevel, "ID", true), 0), c.InstanceOperand);
    EXPECT_EQ(fe.VariableOperand(fe.FindSymbol(&fe.GlobalLevel, "IB", true), 0),
              std::string("[") + fe.Target.InstanceRegister + "]");
    TSymbol* counter = fe.FindSymbol(&fe.GlobalLevel, "COUNTER", true);
    // A global is named by its label. Only a non-zero extra offset turns it into a bracketed
    // memory operand, as in the +4 and -2 forms.
    EXPECT_EQ(fe.VariableOperand(counter, 0), "CODE$GLOBALVARS$COUNTER");
    EXPECT_EQ(fe.VariableOperand(counter, 4), "[CODE$GLOBALVARS$COUNTER+4]");
    EXPECT_EQ(fe.VariableOperand(counter, -2), "[CODE$GLOBALVARS$COUNTER-2]");
    // A variable declared with a bracketed string uses that string as its operand in place of the
    // generated label.
    EXPECT_EQ(fe.VariableOperand(fe.FindSymbol(&fe.GlobalLevel, "LAB", true), 0), "mylabel");
    // With the second argument true, TypeSize gives the parameter size: a byte takes a full
    // ParameterSlot, and a double stays at 8.
    EXPECT_EQ(fe.TypeSize(fe.TypeByte, true), fe.Target.ParameterSlot);
    EXPECT_EQ(fe.TypeSize(fe.TypeDouble, true), 8);
    EXPECT_EQ(fe.TypeSize(fe.TypePointer, false), fe.Target.PointerSize);
  }
}

TEST(OrvelSymbols, BuiltinsScopesAndMethods) {
  // A global X, a struct with a method, and a procedure whose local x has the same upper-cased
  // name as the global.
  TParsed p = Parse(
      "variable X as longint\ntype v as struct\n a as float\nend\n"
      "function v.len(k as longint) as float\ncode\nend\n"
      "procedure q\nvariable x as double\ncode\nend\n");
  ASSERT_TRUE(p.Ok) << p.Error;
  TOrvelFrontEnd& fe = *p.FrontEnd;
  TLevel* q = p.Function("Q")->Level;
  // Inside Q the local double shadows the global longint of the same name.
  EXPECT_EQ(fe.FindSymbol(q, "X", false)->DataType, fe.TypeDouble);
  EXPECT_EQ(fe.FindSymbol(&fe.GlobalLevel, "X", false)->DataType, fe.TypeLongint);
  // The method v.len is registered as a function named V$LEN, and its short name LEN is kept
  // separately.
  TOrvelFunction* m = p.Function("V$LEN");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Symbol->ShortName, "LEN");
  EXPECT_EQ(m->FunctionType->FirstParameter->Name, "SELF");
  // The method gets an implicit first parameter SELF at 8, which pushes k back to 12 on the 32-bit
  // target.
  EXPECT_EQ(m->FunctionType->FirstParameter->Offset, 8);
  EXPECT_EQ(m->FunctionType->LastParameter->Offset, 12);
  // Every alias must resolve to an integer type; INTEGER is checked afterwards to be the very same
  // type object as longint.
  const char* ints[] = {"BYTE", "UINT8",    "WORD",   "UINT16", "LONGWORD", "UINT32",  "SHORTINT", "SINT8",
                        "INT8", "SMALLINT", "SINT16", "INT16",  "LONGINT",  "INTEGER", "SINT32",   "INT32"};
  for (const char* n : ints) EXPECT_EQ(fe.FindSymbol(&fe.GlobalLevel, n, true)->DataType->TypeKind, tyINTEGER) << n;
  EXPECT_EQ(fe.FindSymbol(&fe.GlobalLevel, "INTEGER", true)->DataType, fe.TypeLongint);
  // Reads the stored float value of a predefined global constant.
  auto constant = [&](const char* n) { return fe.FindSymbol(&fe.GlobalLevel, n, true)->Constant.FloatValue; };
  EXPECT_EQ(constant("HALFPI"), 1.5707963267948966);
  EXPECT_EQ(constant("PI"), 3.141592653589793);
  EXPECT_EQ(constant("TWOPI"), 6.283185307179586);
  EXPECT_EQ(constant("PI2"), 6.283185307179586);
  EXPECT_EQ(constant("DEGTORAD"), 57.29577951308232);
  EXPECT_EQ(constant("RADTODEG"), 0.017453292519943295);
  // Normalising and reading constants.
  TAbstractSyntaxTreeNode n;
  n.Kind = nkCONSTANT;
  n.DataType = fe.TypeShortint;
  // A shortint keeps only its low byte, sign-extended, so 255 becomes -1.
  n.IntValue = 255;
  TOrvelFrontEnd::NormalizeConstant(&n);
  EXPECT_EQ(n.IntValue, -1);
  n.DataType = fe.TypeWord;
  // Retyping the same node as word masks the -1 from the step before to 16 bits, which gives
  // 65535.
  TOrvelFrontEnd::NormalizeConstant(&n);
  EXPECT_EQ(n.IntValue, 65535);
  n.DataType = fe.TypeDouble;
  n.FloatValue = 0.1;
  EXPECT_EQ(TOrvelFrontEnd::ConstantAsFloat(&n), static_cast<double>(0.1f));
  // A NaN constant counts as true.
  n.FloatValue = NAN;
  EXPECT_TRUE(TOrvelFrontEnd::ConstantIsTrue(&n));
}

TEST(OrvelSymbols, ForwardPointersAndHeads) {
  // The pointer type names node before node is declared in the same type block, and the reference
  // is resolved once the block ends.
  TParsed p = Parse(
      "type p as pointer to node\n node as struct\n a as byte\n b as longint\nend\n"
      "function f(a as byte b as double) as longint\ncode\nend\n");
  ASSERT_TRUE(p.Ok) << p.Error;
  TOrvelFrontEnd& fe = *p.FrontEnd;
  TDataType* node = fe.FindSymbol(&fe.GlobalLevel, "NODE", true)->DataType;
  // After resolution the pointer's Target is the very type object of NODE.
  EXPECT_EQ(fe.FindSymbol(&fe.GlobalLevel, "P", true)->DataType->Target, node);
  // The struct is packed: byte a at 0, longint b at 1, size 5.
  EXPECT_EQ(node->Size, 5);
  EXPECT_EQ(node->LastField->Offset, 1);
  const TDataType* f = p.Function("F")->FunctionType;
  EXPECT_EQ(f->FirstParameter->Offset, 8);
  EXPECT_EQ(f->LastParameter->Offset, 12);
  // Byte parameter a takes a 4-byte slot at 8 and double b takes 8 bytes at 12, so the block size
  // is 4 + 8 = 12.
  EXPECT_EQ(f->ParameterSize, 12);
  EXPECT_EQ(f->ResultType, fe.TypeLongint);
}

TEST(OrvelSymbols, GlobalDataLines) {
  // Each case pairs one initialised global with the exact data lines it emits. Every global gets
  // an alignment line, a public line and a label, and its block ends with an empty line.
  struct Case {
    const char* Declaration;
    std::vector<std::string> Lines;
  } cases[] = {
      {"variable g as longint = -1",
       {".align(4)", ".public(CODE$GLOBALVARS$G)", "CODE$GLOBALVARS$G:", "dd 0xffffffff", ""}},
      {"variable g as array[4] of byte = (1, 2)",
       {".align(4)", ".public(CODE$GLOBALVARS$G)", "CODE$GLOBALVARS$G:", "db 0x01", "db 0x02", "db 0", "db 0", ""}},
      {"variable g as word = 0x12345",
       {".align(4)", ".public(CODE$GLOBALVARS$G)", "CODE$GLOBALVARS$G:", "dw 0x2345", ""}},
      // true is -1, a double keeps its precision, an integer becomes a float.
      {"variable g as boolean = true",
       {".align(4)", ".public(CODE$GLOBALVARS$G)", "CODE$GLOBALVARS$G:", "dd 0xffffffff", ""}},
      {"variable g as double = 0.1",
       {".align(4)", ".public(CODE$GLOBALVARS$G)", "CODE$GLOBALVARS$G:", "dq 0x3fb999999999999a", ""}},
      {"variable g as float = 1",
       {".align(4)", ".public(CODE$GLOBALVARS$G)", "CODE$GLOBALVARS$G:", "dd 0x3f800000", ""}},
      {"type s as struct\n a as byte\n b as word\nend\nvariable g as s = (1,\n 2,\n)",
       {".align(4)", ".public(CODE$GLOBALVARS$G)", "CODE$GLOBALVARS$G:", "db 0x01", "dw 0x0002", ""}},
      {"type s as struct\n a as byte\n b as word\nend\nvariable g as s = (1)",
       {".align(4)", ".public(CODE$GLOBALVARS$G)", "CODE$GLOBALVARS$G:", "db 0x01", "db 0", "db 0", ""}},
  };
  for (const Case& c : cases) {
    // ASSERT stops at the first declaration that fails to parse, since DataLines would be
    // meaningless after that.
    TParsed p = Parse(c.Declaration);
    ASSERT_TRUE(p.Ok) << c.Declaration << ": " << p.Error;
    EXPECT_EQ(p.FrontEnd->DataLines, c.Lines) << c.Declaration;
  }
  // Globals without an initial value go to BssLines as a reserve of their full size, here 3
  // smallints = 6 bytes each, one block per name.
  TParsed p = Parse("variable a b as array[3] of smallint");
  ASSERT_TRUE(p.Ok);
  EXPECT_EQ(p.FrontEnd->BssLines,
            (std::vector<std::string>{".align(4)", ".public(CODE$GLOBALVARS$A)", "CODE$GLOBALVARS$A: resb 6", "",
                                      ".align(4)", ".public(CODE$GLOBALVARS$B)", "CODE$GLOBALVARS$B: resb 6", ""}));
  // 64-bit pointers take 8 bytes of data.
  p = Parse("variable g as pointer = 16", TTargetForm::x86_64);
  ASSERT_TRUE(p.Ok);
  // DataLines[3] is the first value line after the alignment, public and label lines.
  EXPECT_EQ(p.FrontEnd->DataLines[3], "dq 0x0000000000000010");
}

TEST(OrvelSymbols, CodeIndexPublicNamesAndInstanceBase) {
  TOrvelOptions options;
  // A code index changes the internal label form to CODE$7$$..., and ObjectFileForm with
  // PublicPrefix adds an explicit public name of the form prefix_CODE_7_GLOBALVARS_name.
  options.CodeIndex = 7;
  options.ObjectFileForm = true;
  options.PublicPrefix = "_MORVANDELISK";
  // A name-map entry maps a generated public name to the text after "="; H is renamed.
  options.NameMap = {"_MORVANDELISK_CODE_7_GLOBALVARS_H=renamed", "_MORVANDELISK_CODE_7_GLOBALVARS_K="};
  options.InstanceDataBase = 5;
  TOrvelFrontEnd fe(options);
  std::string error;
  ASSERT_TRUE(fe.Parse("variable g as byte = 1\nvariable h k as byte\ninstance i as byte\n", error)) << error;
  EXPECT_EQ(fe.DataLines[1], ".public(CODE$7$$GLOBALVARS$G=\"_MORVANDELISK_CODE_7_GLOBALVARS_G\")");
  EXPECT_EQ(fe.DataLines[2], "CODE$7$$GLOBALVARS$G:");
  // BSS blocks take four lines each (align, public, label, blank), so index 1 is H's public line
  // and index 5 is K's.
  EXPECT_EQ(fe.BssLines[1], ".public(CODE$7$$GLOBALVARS$H=\"renamed\")");
  EXPECT_EQ(fe.BssLines[5], ".public(CODE$7$$GLOBALVARS$K=\"_MORVANDELISK_CODE_7_GLOBALVARS_K\")");
  EXPECT_EQ(fe.FindSymbol(&fe.GlobalLevel, "I", true)->Offset, 8);
  EXPECT_EQ(fe.InstanceDataSize, 12);
  EXPECT_EQ(fe.VariableOperand(fe.FindSymbol(&fe.GlobalLevel, "H", true), 0), "CODE$7$$GLOBALVARS$H");
}

TEST(OrvelSymbols, LocalInitialisersAreAssignedOnEntry) {
  // An empty procedure body dumps as an empty string, with no line markers printed.
  EXPECT_EQ(Body("", ""), "");
  // Local initialisers are not placed in the data section. They become assignments at the start of
  // the body, before the first statement.
  TParsed p = Parse("procedure P\nvariable a as longint = 5\nvariable t as array[3] of byte = (7)\ncode\nexit\nend\n");
  ASSERT_TRUE(p.Ok) << p.Error;
  EXPECT_TRUE(p.FrontEnd->DataLines.empty());
  // The array initialiser (7) becomes one assignment per element: element 0 gets 7 and the
  // remaining elements are zero-filled, each indexed by a longint constant.
  EXPECT_EQ(DumpList(*p.FrontEnd, p.Function("P")->Body),
            "LOAD:longint(A)=5:longint; LOAD:byte(INDEX:byte(T,0:longint))=7:byte; "
            "LOAD:byte(INDEX:byte(T,1:longint))=0:byte; LOAD:byte(INDEX:byte(T,2:longint))=0:byte; EXIT");
}

// ---------------------------------------------------------------- typed trees

TEST(OrvelTrees, TypeRulesAndConversions) {
  // Variables of every built-in type, a word array and a struct with a typed pointer to it, shared
  // by all the statement cases below.
  const std::string d =
      "variable a as byte\nvariable b as shortint\nvariable w as word\nvariable lw as longword\n"
      "variable d as double\nvariable f as float\nvariable p as pointer\nvariable i as longint\n"
      "variable bo as boolean\nvariable arr as array[3] of word\n"
      "type s as struct\n x as longint\nend\nvariable sv as s\nvariable q as pointer to s\n";
  // Each case pairs one assignment statement with the exact typed tree it must produce.
  struct Case {
    const char* Statement;
    const char* Tree;
  } cases[] = {
      {"i = a + b", "LOAD:longint(I)=ADD:shortint(LOAD:byte(A),LOAD:shortint(B))"},
      {"i = w + lw", "LOAD:longint(I)=ADD:longword(LOAD:word(W),LOAD:longword(LW))"},
      {"d = d * 2", "LOAD:double(D)=MUL:double(LOAD:double(D),2:double)"},
      {"f = f * i", "LOAD:float(F)=MUL:float(LOAD:float(F),CONVERT:float(LOAD:longint(I)))"},
      {"d = 2 * d", "LOAD:double(D)=MUL:double(2:double,LOAD:double(D))"},
      {"p = p + 4", "LOAD:pointer(P)=ADD:pointer(LOAD:pointer(P),4:pointer)"},
      {"p = p + i", "LOAD:pointer(P)=ADD:pointer(LOAD:pointer(P),CONVERT:pointer(LOAD:longint(I)))"},
      {"i = trunc(i)", "LOAD:longint(I)=LOAD:longint(I)"},
      {"i = trunc(w)", "LOAD:longint(I)=TRUNC:longint(CONVERT:double(LOAD:word(W)))"},
      {"bo = a < b and i > 2",
       "LOAD:boolean(BO)=AND:boolean(LT:boolean(LOAD:byte(A),LOAD:shortint(B)),GT:boolean(LOAD:longint(I),2:longint))"},
      {"i = a + b shl 2", "LOAD:longint(I)=SHL:longint(ADD:shortint(LOAD:byte(A),LOAD:shortint(B)),2:longint)"},
      {"d = d ** 3 ** 2", "LOAD:double(D)=POWER:double(POWER:double(LOAD:double(D),3:double),2:double)"},
      {"i = -i * 2", "LOAD:longint(I)=MUL:longint(NEG:longint(LOAD:longint(I)),2:longint)"},
      {"i = sizeof(arr)", "LOAD:longint(I)=6:longint"},
      {"i = sizeof(double) + sizeof(pointer)", "LOAD:longint(I)=12:longint"},
      {"sv.x = 1", "LOAD:longint(FIELD.X:longint(SV))=1:longint"},
      {"q^.x = arr[i]", "LOAD:longint(FIELD.X:longint(DEREF:t6(Q)))=LOAD:word(INDEX:word(ARR,LOAD:longint(I)))"},
      {"(i) = 1", "LOAD:longint(I)=1:longint"},
      {"p = @i", "LOAD:pointer(P)=ADDRESS:t4(I)"},
      {"d = sqr(f) + abs(i)",
       "LOAD:double(D)=ADD:float(SQR:float(LOAD:float(F)),CONVERT:float(ABS:longint(LOAD:longint(I))))"},
      {"d = arctan2(1, f)", "LOAD:double(D)=ARCTAN2:double(1:double,CONVERT:double(LOAD:float(F)))"},
  };
  // Each statement is parsed in its own TESTBODY procedure after the shared declarations.
  for (const Case& c : cases) EXPECT_EQ(Body(d, c.Statement), c.Tree) << c.Statement;
}

TEST(OrvelTrees, CallsAndFunctionValues) {
  // A function type, a procedure type, a struct method, a plain function and a procedure, plus
  // variables holding the two function types.
  const std::string d =
      "type fn as function(a as longint) as longint\ntype pr as procedure(a as longint)\n"
      "type s as struct\n v as longint\nend\n"
      "function s.m(k as longint) as longint\ncode\nend\n"
      "function f(a as longint) as longint\ncode\nend\n"
      "procedure p0\ncode\nend\n"
      "variable g as fn\nvariable h as pr\nvariable x as longint\nvariable sv as s\n";
  struct Case {
    const char* Statement;
    const char* Tree;
  } cases[] = {
      {"x = f(1) + 2",
       "LOAD:longint(X)=ADD:longint(FUNCCALL:longint(PROCCALL F:t7(-,ARG:longint(-,1:longint))),2:longint)"},
      {"p0()", "FUNCCALL"},
      {"x = g(3) + 1",
       "LOAD:longint(X)=ADD:longint(FUNCCALL:longint(PROCCALL:longint(G,ARG:longint(-,3:longint))),1:longint)"},
      {"h(2)", "PROCCALL"},
      {"x = sv.m(1)",
       "LOAD:longint(X)=FUNCCALL:longint(PROCCALL S$M:t7(-,ARG:t4(ARG:longint(-,1:longint),ADDRESS:t4(SV))))"},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(d, c.Statement), c.Tree) << c.Statement;
}

TEST(OrvelTrees, LineMarkersTellSharedCodeApart) {
  // Procedure a sits inside the shared section and procedure b after it, so both exit statements
  // are the third line of their own numbering.
  TParsed p = Parse(
      "sharedcodebegin\nprocedure a\ncode\nexit\nend\nsharedcodeend\n"
      "procedure b\ncode\nexit\nend\n");
  ASSERT_TRUE(p.Ok) << p.Error;
  const TAbstractSyntaxTreeNode* a = p.Function("A")->Body;
  const TAbstractSyntaxTreeNode* b = p.Function("B")->Body;
  // Every body starts with a line marker for its first statement.
  ASSERT_EQ(a->Kind, nkLINE);
  ASSERT_EQ(b->Kind, nkLINE);
  EXPECT_EQ(a->Line, 3);
  EXPECT_TRUE(a->InSharedCode);
  EXPECT_EQ(b->Line, 3);
  EXPECT_FALSE(b->InSharedCode);
}

TEST(OrvelTrees, IfChainsAndLineMarkers) {
  // Lines: 1–2 declarations, 3 procedure, 4 code, 5 if, 7 else if, 9 else, 11 end, 12 comment, 13
  // i = 4.
  TParsed p = Parse(
      "variable x y as boolean\nvariable i as longint\nprocedure P\ncode\n"
      "if x then\n i = 1\nelse if y then\n i = 2\nelse\n i = 3\nend\n' comment\ni = 4\nend\n");
  ASSERT_TRUE(p.Ok) << p.Error;
  const TAbstractSyntaxTreeNode* body = p.Function("P")->Body;
  ASSERT_EQ(body->Kind, nkLINE);
  EXPECT_EQ(body->Line, 5);
  const TAbstractSyntaxTreeNode* s = body->Next;
  ASSERT_EQ(s->Kind, nkIF);
  // "else if" becomes a second nkIF linked through Child3 of the first. The final else belongs to
  // that inner IF, so the outer one has no Child2.
  ASSERT_NE(s->Child3, nullptr);
  EXPECT_EQ(s->Child3->Kind, nkIF);
  EXPECT_EQ(s->Child3->Child3, nullptr);
  EXPECT_EQ(s->Child2, nullptr);
  EXPECT_NE(s->Child3->Child2, nullptr);
  EXPECT_EQ(s->Next->Kind, nkLINE);
  EXPECT_EQ(s->Next->Line, 13);
  EXPECT_EQ(s->Next->Next->Kind, nkASSIGN);
  EXPECT_EQ(s->Next->Next->Next, nullptr);
}

// ---------------------------------------------------------------- folding

TEST(OrvelFolding, IntegerRulesWithRunTimeSemantics) {
  // Each case pairs a constant expression with its folded value and type, as printed by Dump.
  struct Case {
    const char* Expression;
    const char* Value;
  } cases[] = {
      {"3 + 4 * 2", "11:longint"},
      {"byte(200) + byte(100)", "44:byte"},
      {"7 mod -2", "1:longint"},
      {"-7 mod 2", "-1:longint"},
      {"-7 / 2", "-3:longint"},
      {"longword(0xFFFFFFFF) / longword(2)", "2147483647:longword"},
      {"longword(0xFFFFFFFF) / 2", "0:longint"},
      {"-1 sar 1", "-1:longint"},
      {"-3 sar 1", "-2:longint"},
      {"1 shl 33", "2:longint"},
      {"1 shl 65", "2:longint"},
      {"-1 shr 1", "2147483647:longint"},
      {"1 shl 31", "-2147483648:longint"},
      {"word(shortint(-1))", "65535:word"},
      {"longword(shortint(-1))", "4294967295:longword"},
      {"longint(byte(255))", "255:longint"},
      {"shortint(word(65535))", "-1:shortint"},
      {"true and false", "0:boolean"},
      {"true or false", "-1:boolean"},
      {"true xor true", "0:boolean"},
      {"not 0", "-1:longint"},
      {"not byte(0)", "255:byte"},
      {"not true", "0:boolean"},
      {"longint(true)", "1:longint"},
      {"boolean(5)", "-1:boolean"},
      {"0x7FFFFFFF + 1", "-2147483648:longint"},
      {"3 < 4", "-1:boolean"},
      {"longword(0xFFFFFFFF) > longword(1)", "-1:boolean"},
      {"longword(0xFFFFFFFF) > 1", "0:boolean"},
      {"-1 > 1", "0:boolean"},
      {"abs(-5) + sqr(3)", "14:longint"},
      {"abs(-2147483648)", "-2147483648:longint"},
      {"trunc(7)", "7:longint"},
      {"pointer(5) = pointer(5)", "error: Constant value expected at line 2"},
  };
  // V's type has no effect on these results; each expression is folded as the value of constant C.
  for (const Case& c : cases) EXPECT_EQ(Fold("", "longint", c.Expression), c.Value) << c.Expression;
}

TEST(OrvelFolding, FloatRulesWithRunTimeSemantics) {
  // Each case pairs an expression with its folded value and the type the fold must give it.
  struct Case {
    const char* Expression;
    double Value;
    const char* Type;
  } cases[] = {
      {"trunc(123456789.0)", 123456789, "longint"},
      {"trunc(16777217.0)", 16777217, "longint"},
      {"round(2.5)", 2, "longint"},
      {"round(3.5)", 4, "longint"},
      {"ceil(-1.5)", -1, "longint"},
      {"floor(-1.5)", -2, "longint"},
      {"trunc(-1.5)", -1, "longint"},
      {"floor(-0.5)", -1, "longint"},
      {"trunc(1e20)", -2147483648.0, "longint"},
      {"longint(2.9)", 2, "longint"},
      {"frac(-2.75)", -0.75, "double"},
      {"frac(-1.25)", -0.25, "double"},
      {"-7.0 % 3", -1, "double"},
      {"7.5 % 2", 1.5, "double"},
      {"2.0 ** 10", 1024, "double"},
      {"exp(1.0)", 2.718281828459045, "double"},
      {"sin(1.0)", 0.8414709848078965, "double"},
      {"sqrt(2.0)", 1.4142135623730951, "double"},
      {"arctan(0.1)", 0.09966865249116204, "double"},
      {"arctan2(0.0, 1.0)", 1.5707963267948966, "double"},
      {"arctan2(1.0, 0.0)", 0, "double"},
      {"arctan2(-1.0, 0.0)", 3.141592653589793, "double"},
      {"arctan2(1.0, -1.0)", -0.7853981633974483, "double"},
      {"ln(1.0)", 0, "double"},
      {"0.1 + 0.2", 0.30000000000000004, "double"},
      {"1 / 3.0", 0.3333333333333333, "double"},
      {"1.5f * 2", 3, "float"},
      {"-2.5", -2.5, "double"},
      {"abs(-2.5f)", 2.5, "float"},
      {"double(longword(0xFFFFFFFF))", 4294967295.0, "double"},
      {"double(true)", 1, "double"},
  };
  for (const Case& c : cases) {
    std::string expected;
    char buffer[64];
    // Expected values for longint results print without a fraction to match Dump's integer form;
    // float results print with 17 significant digits.
    std::snprintf(buffer, sizeof buffer, c.Type[0] == 'l' ? "%.0f" : "%.17g", c.Value);
    expected = std::string(buffer) + ":" + c.Type;
    EXPECT_EQ(Fold("", "longint", c.Expression), expected) << c.Expression;
  }
  // An integer compared with a float is compared as float, so 1.0 = 1 holds.
  EXPECT_EQ(Fold("", "longint", "1.0 = 1"), "-1:boolean");
  // 0.1f is rounded to single precision and no longer equals the double 0.1.
  EXPECT_EQ(Fold("", "longint", "0.1f = 0.1"), "0:boolean");
  // The code truncates a float before it tests it.
  EXPECT_EQ(Fold("", "longint", "boolean(0.5)"), "0:boolean");
  // 2.5 truncates to 2, which is non-zero, so boolean(2.5) is -1 while boolean(0.5) is 0.
  EXPECT_EQ(Fold("", "longint", "boolean(2.5)"), "-1:boolean");
}

// The folder's x87 helpers under the control word of the generated code.
TEST(OrvelFolding, X87Helpers) {
  // The scope object holds the control word for this whole test.
  TFPUControlWordScope controlWord;
  // FPUArcTan2 takes its arguments in the same order as the folded arctan2, so (0, 1) gives pi/2.
  EXPECT_EQ(static_cast<double>(FPUArcTan2(0, 1)), 1.5707963267948966);
  EXPECT_EQ(static_cast<double>(FPUArcTan2(-1, 0)), 3.141592653589793);
  EXPECT_EQ(static_cast<double>(FPUArcTan2(1, -1)), -0.7853981633974483);
  EXPECT_EQ(static_cast<double>(FPUFrac(-2.75)), -0.75);
  // FPUMod takes the divisor first: (3, -7) is -7 % 3 = -1, and (2, 7.5) is 1.5.
  EXPECT_EQ(static_cast<double>(FPUMod(3, -7)), -1);
  EXPECT_EQ(static_cast<double>(FPUMod(2, 7.5)), 1.5);
  // FPUPower takes the exponent first: (10, 2) is 2 to the 10th, 1024.
  EXPECT_EQ(static_cast<double>(FPUPower(10, 2)), 1024);
  EXPECT_EQ(static_cast<double>(FPUExp(1)), 2.718281828459045);
  // Only tan is checked within a tolerance rather than exactly.
  EXPECT_NEAR(static_cast<double>(FPUTan(0.5)), std::tan(0.5), 1e-15);
  EXPECT_EQ(FPURound(2.5), 2);
  EXPECT_EQ(FPURound(3.5), 4);
  EXPECT_EQ(FPUCeil(-1.5), -1);
  EXPECT_EQ(FPUFloor(-1.5), -2);
  EXPECT_EQ(FPUTrunc(-1.5), -1);
  // NaN truncates to the smallest int32.
  EXPECT_EQ(FPUTrunc(NAN), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(HexDigitValue('7'), 7);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  // A character that is not a hex digit yields 0 rather than an error.
  EXPECT_EQ(HexDigitValue('g'), 0);
  // The caller's control word is in force again after every rounding helper.
  std::uint16_t before = 0, after = 0;
  // fnstcw stores the current x87 control word to memory without waiting, so the word can be
  // compared before and after the helpers.
  asm volatile("fnstcw %0" : "=m"(before));
  FPUCeil(0.5);
  FPUFloor(0.5);
  asm volatile("fnstcw %0" : "=m"(after));
  EXPECT_EQ(before, after);
  // The saved word must also equal this fixed value, so the scope's setting is in force at this
  // point.
  EXPECT_EQ(before, 0x027F);
}

TEST(OrvelFolding, StatementPruning) {
  // One boolean and one longint, used by every pruning case below.
  const std::string d = "variable x as boolean\nvariable i as longint\n";
  // Each case pairs a statement sequence with the tree left after statement optimisation.
  struct Case {
    const char* Statements;
    const char* Result;
  } cases[] = {
      {"if false then\ni = 1\nelse if x then\ni = 2\nelse\ni = 3\nend",
       "BLOCK{IF LOAD:boolean(X){LOAD:longint(I)=2:longint} ELSE{LOAD:longint(I)=3:longint}}"},
      {"if true then\ni = 1\nelse\ni = 2\nend", "BLOCK{LOAD:longint(I)=1:longint}"},
      {"if false then\ni = 1\nend\ni = 5", "LOAD:longint(I)=5:longint"},
      {"if false then\ni = 1\nelse if false then\ni = 2\nelse if x then\ni = 3\nend",
       "BLOCK{IF LOAD:boolean(X){LOAD:longint(I)=3:longint}}"},
      {"if false then\ni = 1\nelse if false then\ni = 2\nelse\ni = 3\nend", "BLOCK{BLOCK{LOAD:longint(I)=3:longint}}"},
      {"if x then\ni = 1\nelse if true then\ni = 2\nelse\ni = 3\nend",
       "IF LOAD:boolean(X){LOAD:longint(I)=1:longint} ELSE{BLOCK{LOAD:longint(I)=2:longint}}"},
      {"if x then\ni = 1\nelse if false then\ni = 2\nelse\ni = 3\nend",
       "IF LOAD:boolean(X){LOAD:longint(I)=1:longint} ELSE{LOAD:longint(I)=3:longint}"},
      {"if false then\n!nop\nend", "IF 0:boolean{ASM nop}"},
      {"while false do\ni = 1\nend\ni = 2", "LOAD:longint(I)=2:longint"},
      {"while false do\ncontinue\nend", "WHILE 0:boolean{CONTINUE}"},
      {"repeat\ni = 1\nuntil true", "BLOCK{LOAD:longint(I)=1:longint}"},
      {"repeat\nuntil true\ni = 1", "LOAD:longint(I)=1:longint"},
      {"exit\ni = 1\ni = 2", "EXIT"},
      {"exit\ni = 1\nwhile x do\n!label:\nend", "EXIT; LOAD:longint(I)=1:longint; WHILE LOAD:boolean(X){ASM label:}"},
      {"while x do\nbreak\ni = 1\nend", "WHILE LOAD:boolean(X){BREAK}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(d, c.Statements), c.Result) << c.Statements;
}

// ---------------------------------------------------------------- FOR lowering

TEST(OrvelForLowering, Shapes) {
  // Longint variables for counter, bound and step, plus a byte and a float counter.
  const std::string d = "variable i n k as longint\nvariable b as byte\nvariable f as float\n";
  // Each case pairs a FOR statement with the lowered tree left in the procedure body.
  struct Case {
    const char* Statements;
    const char* Result;
  } cases[] = {
      {"for i = 1 to 0 do\nn = 1\nend", ""},
      {"for i = 0 down to 1 do\nn = 1\nend", ""},
      {"for i = 1 to 0 do\nbreak\nend",
       "FOR{LOAD:longint(I)=1:longint; WHILE LTEQ:boolean(LOAD:longint(I),0:longint){BLOCK{BREAK}; "
       "LOAD:longint(I)=ADD:longint(LOAD:longint(I),1:longint)}}"},
      {"for i = 1 to 10 do\nn = i\nend",
       "FOR{LOAD:longint(I)=1:longint; WHILE "
       "LTEQ:boolean(LOAD:longint(I),10:longint){BLOCK{LOAD:longint(N)=LOAD:longint(I)}; "
       "LOAD:longint(I)=ADD:longint(LOAD:longint(I),1:longint)}}"},
      {"for i = 10 down to 1 do\nend",
       "FOR{LOAD:longint(I)=10:longint; WHILE GTEQ:boolean(LOAD:longint(I),1:longint){BLOCK{}; "
       "LOAD:longint(I)=SUB:longint(LOAD:longint(I),1:longint)}}"},
      {"for i = 1 to n step k do\nend",
       "FOR{LOAD:longint(I)=1:longint; LOAD:longint(FOR$TEMP$TO$0$7)=LOAD:longint(N); "
       "LOAD:longint(FOR$TEMP$STEP$0$7)=LOAD:longint(K); "
       "WHILE LTEQ:boolean(LOAD:longint(I),LOAD:longint(FOR$TEMP$TO$0$7)){BLOCK{}; "
       "LOAD:longint(I)=ADD:longint(LOAD:longint(I),LOAD:longint(FOR$TEMP$STEP$0$7))}}"},
      {"for b = 1 to n do\nend",
       "FOR{LOAD:byte(B)=1:byte; LOAD:byte(FOR$TEMP$TO$0$7)=CONVERT:byte(LOAD:longint(N)); "
       "WHILE LTEQ:boolean(LOAD:byte(B),LOAD:byte(FOR$TEMP$TO$0$7)){BLOCK{}; "
       "LOAD:byte(B)=ADD:byte(LOAD:byte(B),1:byte)}}"},
      // A constant float range that runs no pass removes the loop too; the
      // variable keeps its value.
      {"for f = 2.5 to 1.5 do\nn = 1\nend", ""},
      {"for f = 0.25 down to 0.5 do\nn = 1\nend", ""},
      // Stored in the float variable the start is 1.0, so one pass runs.
      {"for f = 1.00000001 to 1.0 do\nend",
       "FOR{LOAD:float(F)=1.0000000099999999:float; WHILE LTEQ:boolean(LOAD:float(F),1:float){BLOCK{}; "
       "LOAD:float(F)=ADD:float(LOAD:float(F),1:float)}}"},
      {"for f = 0 to 1 step 0.5f do\nend",
       "FOR{LOAD:float(F)=0:float; WHILE LTEQ:boolean(LOAD:float(F),1:float){BLOCK{}; "
       "LOAD:float(F)=ADD:float(LOAD:float(F),0.5:float)}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(d, c.Statements), c.Result) << c.Statements;
}

TEST(OrvelForLowering, ContinueGoesToTheStepAndTemporariesAreLocals) {
  // In shared code, with a variable end and the default step of 1.
  TParsed p = Parse(
      "sharedcodebegin\nprocedure P\nvariable i n as longint\ncode\nfor i = 1 to n "
      "do\ncontinue\nend\nend\nsharedcodeend\n");
  ASSERT_TRUE(p.Ok) << p.Error;
  TOrvelFunction* f = p.Function("P");
  const TAbstractSyntaxTreeNode* loop = f->Body;
  while (loop->Kind != nkFOR) loop = loop->Next;
  const TAbstractSyntaxTreeNode* w = loop->Child2;
  while (w->Kind != nkWHILE) w = w->Next;
  ASSERT_NE(w->Child3, nullptr);
  // Child3 of the WHILE is where CONTINUE goes: the step assignment right after the body BLOCK, so
  // a continued pass still advances the counter.
  EXPECT_EQ(w->Child3, w->Child1->Next);  // the step assignment is the continue point
  EXPECT_EQ(w->Child3->Kind, nkASSIGN);
  TSymbol* temp = p.FrontEnd->FindSymbol(f->Level, "FOR$TEMP$TO$1$4", true);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->Offset, 8);
  // i at 0, n at 4 and the only temporary at 8 make a frame of 12, and the temporary's operand is
  // -(12 - 8) = -4. No step temporary is made for the default step.
  EXPECT_EQ(f->Level->LocalSize, 12);
  EXPECT_EQ(p.FrontEnd->VariableOperand(temp, 0), "[ebp-4]");
}

// ---------------------------------------------------------------- errors

TEST(OrvelErrors, EveryMessageWithItsLine) {
  // Each case pairs a source text with the full message Parse must return, or "no error" when it
  // must succeed.
  struct Case {
    const char* Source;
    const char* Message;
  } cases[] = {
      {"x", "Syntax error at line 1"},
      {"\nexternal variable", "Syntax error at line 2"},
      {"constant a b 1", "= expected at line 1"},
      {"variable x as longint\nconstant c = x", "Constant value expected at line 2"},
      {"constant a = 1\nconstant a = 2", "Identifier \"A\" already defined at line 2"},
      {"constant a = 1 2", "Newline expected at line 1"},
      {"variable a, b as longint", "AS expected at line 1"},
      {"variable a b as longint = 1", "Newline expected at line 1"},
      {"variable a as longint\nvariable a as byte", "Variable \"A\" already defined at line 2"},
      {"variable a[1] as longint", "String constant expected at line 1"},
      {"variable a[\"x\" as longint", "] expected at line 1"},
      {"variable a as longint = 1.5", "Incompatible types at line 1"},
      {"variable a as boolean = 1", "Incompatible types at line 1"},
      {"variable b as longint\nvariable a as longint = b", "Incompatible constant value at line 2"},
      {"variable a as array[2] of byte = 1", "Syntax error at line 1"},
      {"variable a as array[2] of byte = (1, 2, 3)", "Syntax error at line 1"},
      {"instance a as longint = 1", "Instance variables can't have an initial value at line 1"},
      {"type t as longint\ntype t as byte", "Type \"T\" already defined at line 2"},
      {"type t 5", "AS expected at line 1"},
      {"type p as pointer to nothing", "Unresolved forwarded pointer references at line 1"},
      {"variable a as nothing", "Identifier \"NOTHING\" not found at line 1"},
      {"variable x as longint\nvariable a as x", "Type expected at line 2"},
      {"variable a as pointer to q", "Identifier \"Q\" not found at line 1"},
      {"variable a as array 3 of byte", "[ expected at line 1"},
      {"variable a as array[1.5] of byte", "Integer value expected at line 1"},
      {"variable a as array[0] of byte", "Array size must be greater or equal 1 at line 1"},
      {"variable a as array[2 of byte", "] expected at line 1"},
      {"variable a as array[2] byte", "OF expected at line 1"},
      {"type s as struct a as byte\nend", "Newline expected at line 1"},
      {"type s as struct\n 1\nend", "Identifier expected at line 2"},
      {"type s as struct\n a a as byte\nend", "Identifier \"A\" already defined at line 2"},
      {"type s as struct\n a byte\nend", "AS expected at line 2"},
      {"type s as struct\n a as byte b as byte\nend", "END or newline expected at line 2"},
      {"variable a as 5", "POINTER, ARRAY, STRUCT, FUNCTION, PROCEDURE or identifier expected at line 1"},
      {"type s as struct\n a as byte\nend\nfunction s x", "Dot expected at line 4"},
      {"variable v as longint\nprocedure v", "Identifier redeclared at line 2"},
      {"procedure 5", "Identifier expected at line 1"},
      {"procedure p[5]", "String constant expected at line 1"},
      {"procedure p[\"a\"", "] expected at line 1"},
      {"procedure p(a as byte, a as byte)", "Parameter \"A\" already defined at line 1"},
      {"procedure p(a byte)", "AS expected at line 1"},
      {"procedure p(a as byte,)", "Identifier expected at line 1"},
      {"procedure p(a as byte 5)", ") expected at line 1"},
      {"function f\ncode", "AS expected at line 2"},
      {"type s as struct\n a as double\n b as double\nend\nfunction f as s", "Invalid function data type at line 5"},
      {"external procedure p[\"x\"]", "Function with an alias name can't be external at line 1"},
      {"procedure p\nshared export 5", "String expected at line 2"},
      {"procedure p\nshared x", "Newline expected at line 2"},
      {"procedure p\ninstance a as byte\ncode\nend", "Syntax error at line 2"},
      {"procedure p\ncode x", "Newline expected at line 2"},
      {"function f(result as byte) as longint\ncode\nend", "Identifier \"RESULT\" already defined at line 2"},
      {"type fn as function as longint\nfunction f as fn\ncode\nresult = result\nend",
       "Invalid result data type at line 5"},
      {"procedure p\ncode\nx = 1\nend", "Identifier \"X\" not defined at line 3"},
      {"procedure p\ncode\nfor 1 = 1 to 2 do\nend\nend", "Syntax error at line 3"},
      {"variable f as float\nprocedure p\ncode\nfor p() = 1 to 2 do\nend\nend", "Syntax error at line 4"},
      {"variable i as longint\nprocedure p\ncode\nfor i 1 to 2 do\nend\nend", "\"=\" expected at line 4"},
      {"variable i as longint\nprocedure p\ncode\nfor i = 1 down 2 do\nend\nend", "TO expected at line 4"},
      {"variable i as longint\nprocedure p\ncode\nfor i = 1 2 do\nend\nend", "DOWN or TO expected at line 4"},
      {"variable i as longint\nprocedure p\ncode\nfor i = 1 to 2\nend\nend", "DO expected at line 4"},
      {"variable i as longint\nprocedure p\ncode\nif i then i = 1\nend\nend", "Newline expected at line 4"},
      {"variable i as longint\nprocedure p\ncode\nif i\nend\nend", "THEN expected at line 4"},
      {"variable i as longint\nprocedure p\ncode\nwhile i\nend\nend", "DO expected at line 4"},
      {"variable i as longint\nprocedure p\ncode\ni = 1 i = 2\nend", "Newline expected at line 4"},
      {"variable i as longint\nprocedure p\ncode\ni + 1 = 2\nend", "= expected at line 4"},
      {"procedure q\ncode\nend\nprocedure p\ncode\nq\nend", "Invalid lvalue at line 6"},
      {"procedure p\ncode\n3 = 4\nend", "Invalid lvalue at line 3"},
      {"variable i as longint\nprocedure p\ncode\ni = 1.5\nend", "Incompatible types at line 4"},
      {"variable i as longint\nprocedure p\ncode\ni = i + true\nend", "Incompatible types at line 4"},
      {"variable p as pointer\nprocedure q\ncode\np = p + 1.5\nend", "Incompatible types at line 4"},
      {"variable i as longint\nprocedure p\ncode\ni = i^\nend",
       "Dereference from/to non-pointer is not allowed at line 4"},
      {"variable i as longint\nprocedure p\ncode\ni = i.x\nend",
       "Struct-field-access from/to non-struct is not allowed at line 4"},
      {"type s as struct\n a as byte\nend\nvariable v as s\nprocedure p\ncode\nv.b = 1\nend",
       "Struct member \"B\" not defined at line 7"},
      {"variable i as longint\nprocedure p\ncode\ni = i[0]\nend",
       "Array-index-access from/to non-array is not allowed at line 4"},
      {"variable i as longint\nprocedure p\ncode\ni = i(0)\nend",
       "Function/Procedure-call from/to non-function/non-procedure is not allowed at line 4"},
      {"function f(a as longint) as longint\ncode\nend\nprocedure p\ncode\nf(1, 2)\nend",
       "Too many function arguments at line 6"},
      {"function f(a as longint) as longint\ncode\nend\nprocedure p\ncode\nf()\nend",
       "Too few function arguments at line 6"},
      {"function f(a b as longint) as longint\ncode\nend\nprocedure p\ncode\nf(1 2)\nend",
       "Too few function arguments at line 6"},
      {"function f(a as longint) as longint\ncode\nend\nprocedure p\ncode\nf(1\nend", "Syntax error at line 7"},
      {"variable i as longint\nprocedure p\ncode\ni = (1\nend", "Syntax error at line 4"},
      {"variable i as longint\nprocedure p\ncode\ni = sin 1\nend", "Syntax error at line 4"},
      {"variable d as double\nprocedure p\ncode\nd = arctan2(1 2)\nend", "Syntax error at line 4"},
      {"variable i as longint\nprocedure p\ncode\ni = 1 / 0\nend", "Division by zero at line 4"},
      {"variable i as longint\nprocedure p\ncode\ni = 5 mod (3 - 3)\nend", "Division by zero at line 4"},
      {"variable i as longint\nprocedure p\ncode\ni = -2147483648 / -1\nend", "Division by zero at line 4"},
      {"sharedcodebegin\nvariable i as longint\nprocedure p\ncode\ni = 1 / 0\nend\nsharedcodeend\n",
       "Division by zero at shared code line 4"},
      {"procedure p\ncode\nif true then\n", "Syntax error at line 3"},
      {"variable i as longint\nprocedure p\ncode\ni = @5\nend", "Syntax error at line 4"},
      {"type s as struct\n a as byte\nend\nvariable v as s\nprocedure p\ncode\nfor v.a = 1 to 2 do\nend\nend",
       "Syntax error at line 7"},
      {"type s as struct\n a as byte\n", "END expected at line 2"},
      {"procedure p\ncode\nif true then\nbreak\nend\nend", "Break outside loop forbidden at line 4"},
      {"procedure p\ncode\nwhile true do\nend\ncontinue\nend", "Continue outside loop forbidden at line 5"},
      {"procedure p\ncode\nrepeat\nbreak\nuntil false\nexit\nbreak\nend", "no error"},
  };
  // Each source is parsed once for each target, and the message is compared for both.
  for (const Case& c : cases) {
    for (TTargetForm target : {TTargetForm::x86_32, TTargetForm::x86_64}) {
      TParsed p = Parse(c.Source, target);
      EXPECT_EQ(p.Ok ? std::string("no error") : p.Error, c.Message) << c.Source;
    }
  }
}

// Messages that no source reaches through the driver, raised by calling the
// parsers and passes directly.
TEST(OrvelErrors, InternalChecks) {
  auto raise = [](const std::function<void(TOrvelFrontEnd&)>& action) -> std::string {
    TOrvelFrontEnd fe;
    const std::string source = "x (";
    fe.StartScanner(source);
    fe.NextToken();
    try {
      action(fe);
    } catch (const EOrvelSyntaxError& e) {
      return e.what();
    }
    return "no error";
  };
  // The block parsers check their own leading keyword, and x is none of them.
  EXPECT_EQ(raise([](TOrvelFrontEnd& fe) { fe.ParseConstantBlock(&fe.GlobalLevel); }), "CONSTANT expected at line 1");
  EXPECT_EQ(raise([](TOrvelFrontEnd& fe) { fe.ParseVariableBlock(&fe.GlobalLevel, true, false); }),
            "VARIABLE expected at line 1");
  EXPECT_EQ(raise([](TOrvelFrontEnd& fe) { fe.ParseVariableBlock(&fe.GlobalLevel, false, true); }),
            "INSTANCE expected at line 1");
  EXPECT_EQ(raise([](TOrvelFrontEnd& fe) { fe.ParseTypeBlock(&fe.GlobalLevel); }), "TYPE expected at line 1");
  EXPECT_EQ(raise([](TOrvelFrontEnd& fe) {
              // Moves to "(", so the argument parser starts at a call but is handed longint, which
              // is not a function type.
              fe.NextToken();
              fe.ParseCallArguments(&fe.GlobalLevel, fe.TypeLongint, nullptr);
            }),
            "Function data type expected at line 1");
  EXPECT_EQ(raise([](TOrvelFrontEnd& fe) {
              // The second argument sets the shared flag and the third the line. A constant passed
              // as a statement is rejected with the node's own line, 7.
              PNode odd = fe.NewNode(nkCONSTANT, false, 7, 0, 1);
              fe.OptimizeStatements(&fe.GlobalLevel, odd);
            }),
            "Ups, something went wrong here! at line 7");
  EXPECT_EQ(raise([](TOrvelFrontEnd& fe) {
              PNode odd = fe.NewNode(nkCONSTANT, true, 3, 0, 1);
              fe.ContainsStatementKind(&fe.GlobalLevel, odd, {nkASM});
            }),
            "Ups, something went wrong here! at shared code line 3");
  EXPECT_EQ(raise([](TOrvelFrontEnd& fe) {
              PNode loop = fe.NewNode(nkFOR, false, 2, 0, 1);
              fe.OptimizeStatements(&fe.GlobalLevel, loop);
            }),
            "Internal error 2015111414400000 at line 1");
}

// Inputs far past normal size must end in a parse result or an error message.
TEST(OrvelErrors, AbsurdNestingIsAnErrorNotACrash) {
  // A long chain of false else-if clauses is pruned without recursion.
  std::string chain2 = "variable i as longint\nprocedure p\ncode\nif false then\n";
  // 50000 false else-if clauses.
  for (int k = 0; k < 50000; ++k) chain2 += "else if false then\n";
  TParsed pruned = Parse(chain2 + "else\ni = 1\nend\nend\n");
  ASSERT_TRUE(pruned.Ok) << pruned.Error;
  // The chain collapses to the final else, inside the same nested BLOCK shape as the short case.
  EXPECT_EQ(DumpList(*pruned.FrontEnd, pruned.Function("P")->Body), "BLOCK{BLOCK{LOAD:longint(I)=1:longint}}");
  std::string deep = "variable i as longint\nprocedure p\ncode\ni = " + std::string(5000, '(') + "1" +
                     std::string(5000, ')') + "\nend\n";
  // 5000 nested parentheses exceed the parser's nesting limit.
  EXPECT_EQ(Parse(deep).Error, "Nesting too deep at line 4");
  std::string chain = "variable i as longint\nprocedure p\ncode\ni = 1";
  for (int k = 0; k < 6000; ++k) chain += "+1";
  // 6000 additions in one expression exceed the complexity limit.
  EXPECT_EQ(Parse(chain + "\nend\n").Error, "Expression too complex at line 4");
  // 0x7FFFFFFF doubles take about 16 GiB, which the size check rejects.
  EXPECT_EQ(Parse("variable a as array[0x7FFFFFFF] of double").Error, "Data type too large at line 1");
}

// Every prefix of a full program ends in a tree or an error; ASan checks
// that nothing leaks or is touched after the error.
TEST(OrvelErrors, EveryPrefixOfAProgram) {
  // One program that touches shared code, a self-referencing struct with a method, initialised and
  // instance data, an external host function and every loop and branch form.
  const std::string program =
      "sharedcodebegin\nconstant k = 3\nsharedcodeend\n"
      "type node as struct\n next as pointer to node\n v as double\nend\n"
      "function node.sum(x as double) as double\ncode\nresult = self^.v + x\nend\n"
      "variable g as array[2] of float = (1.5, 2)\ninstance n as node\n"
      "external function HostGetValue(Slot as integer) as integer\n"
      "function f(a as longint) as longint\nvariable t as longint = 4\ncode\n"
      "for a = 1 to t step k do\nif a > 2 then\ncontinue\nelse if a = 1 then\nbreak\nelse\n!nop\nend\nend\n"
      "while a < 10 do\na = a + HostGetValue(1) shl 2\nend\nrepeat\na = a - 1\nuntil a <= 0\n"
      "result = trunc(n.sum(sin(pi) * 2.0f)) + sizeof(g)\nend\n";
  TParsed whole = Parse(program);
  // The whole program must parse, so that every shorter prefix is a real truncation of valid code.
  ASSERT_TRUE(whole.Ok) << whole.Error;
  // Prefixes run from empty up to one character short of the full text, each on both targets.
  for (std::size_t n = 0; n < program.size(); ++n) {
    for (TTargetForm target : {TTargetForm::x86_32, TTargetForm::x86_64}) {
      TParsed p = Parse(program.substr(0, n), target);
      if (!p.Ok) {
        // Every failure must carry a line suffix, which the messages write after " at ".
        EXPECT_NE(p.Error.find(" at "), std::string::npos) << p.Error;
      }
    }
  }
}
