// Front end of the Orvel compiler: scanner, symbols and types, syntax trees,
// parsers, constant folder, statement optimiser and FOR lowering. Internal to
// the compiler and its tests; callers use OrvelCompiler.h.
//
// One TOrvelFrontEnd is one compilation. Parse() reads the whole source; the
// code generator then walks Items in source order (top-level assembler lines
// and functions, each function with its level, symbols and optimised body),
// or generates each function as soon as OnFunction reports it. Every record
// (node, type, symbol, level) is owned by the front end and lives until it is
// destroyed, also after a compile error.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/OrvelCompiler.h"

namespace morvandelisk::orvel {

struct TTargetInfo {
  TTargetForm Form;
  int PointerSize;           // pointers, function references
  int ParameterSlot;         // the smallest parameter slot
  int FirstParameterOffset;  // offset of the first parameter from the frame base
  const char* FrameRegister;
  const char* InstanceRegister;
  static TTargetInfo For(TTargetForm form);
};

enum TTokenKind : std::uint8_t {
  tkNONE,
  tkEOF,
  tkSHAREDCODEBEGIN,
  tkSHAREDCODEEND,
  tkIDENT,
  tkINT,
  tkBOOL,
  tkFLOAT,
  tkDOUBLE,
  tkPTR,
  tkSTRING,
  tkASM,
  tkEND,
  tkTYPE,
  tkSTRUCT,
  tkVARIABLE,
  tkINSTANCE,
  tkCONSTANT,
  tkAS,
  tkFOR,
  tkDOWN,
  tkTO,
  tkSTEP,
  tkFUNCTION,
  tkPROCEDURE,
  tkCODE,
  tkIF,
  tkTHEN,
  tkELSE,
  tkWHILE,
  tkDO,
  tkREPEAT,
  tkUNTIL,
  tkBREAK,
  tkCONTINUE,
  tkPOINTER,
  tkARRAY,
  tkOF,
  tkFALSE,
  tkTRUE,
  tkNULL,
  tkAND,
  tkOR,
  tkXOR,
  tkNOT,
  tkSHL,
  tkSAR,
  tkSHR,
  tkEXTERNAL,
  tkSHARED,
  tkEXPORT,
  tkIMPORT,
  tkEXIT,
  tkARCTAN,
  tkARCTAN2,
  tkTAN,
  tkSIN,
  tkCOS,
  tkSQRT,
  tkSQR,
  tkSIZEOF,
  tkEXP,
  tkLN,
  tkFRAC,
  tkABS,
  tkTRUNC,
  tkROUND,
  tkCEIL,
  tkFLOOR,
  tkLPAR,
  tkRPAR,
  tkLBRA,
  tkRBRA,
  tkMUL,
  tkDIV,
  tkMOD,
  tkPOWER,
  tkPLUS,
  tkMINUS,
  tkCOLON,
  tkDOT,
  tkNEWLINE,
  tkLT,
  tkLTEQ,
  tkEQ,
  tkNEQ,
  tkGT,
  tkGTEQ,
  tkAT,
  tkFROM,
  tkQUESTION,
  tkCOMMA,
  tkCOUNT  // 92
};

enum TNodeKind : std::uint8_t {
  nkNONE,
  nkCONSTANT,
  nkFUNCREF,
  nkFUNCCALL,
  nkPROCCALL,
  nkARGUMENT,
  nkLOAD,
  nkADDRESS,
  nkVARIABLE,
  nkDEREF,
  nkINDEX,
  nkFIELD,
  nkCONVERT,
  nkNEG,
  nkADD,
  nkSUB,
  nkMUL,
  nkDIV,
  nkMOD,
  nkPOWER,
  nkLT,
  nkGT,
  nkLTEQ,
  nkGTEQ,
  nkEQ,
  nkNEQ,
  nkAND,
  nkOR,
  nkXOR,
  nkNOT,
  nkSHL,
  nkSAR,
  nkSHR,
  nkARCTAN,
  nkARCTAN2,
  nkTAN,
  nkSIN,
  nkCOS,
  nkSQRT,
  nkSQR,
  nkSIZEOF,
  nkEXP,
  nkLN,
  nkFRAC,
  nkABS,
  nkTRUNC,
  nkROUND,
  nkCEIL,
  nkFLOOR,
  nkLINE,
  nkASM,
  nkBREAK,
  nkCONTINUE,
  nkEXIT,
  nkBLOCK,
  nkIF,
  nkFOR,
  nkWHILE,
  nkREPEAT,
  nkASSIGN
};
static_assert(nkASSIGN == 59 && nkARCTAN == tkARCTAN - 20 && nkFLOOR == tkFLOOR - 20);

enum TTypeKind : std::uint8_t {
  tyNONE,
  tyINTEGER,
  tyBOOLEAN,
  tyFLOAT,
  tyPOINTER,
  tyARRAY,
  tySTRUCT,
  tyFUNCTION,
  tyUNTYPED
};

enum TSymbolKind : std::uint8_t { skNONE, skTYPE, skCONSTANT, skVARIABLE, skFUNCTION };

struct TSymbol;
struct TLevel;

struct TDataType {
  TDataType* Previous = nullptr;
  TDataType* Next = nullptr;
  std::string Name;
  TTypeKind TypeKind = tyNONE;
  // integer: Size 1/2/4 and IsSigned; float: Size 4/8; struct: Size (packed).
  int Size = 0;
  bool IsSigned = false;
  TDataType* Target = nullptr;  // pointer (nil while a forward reference is open)
  int Count = 0;                // array
  TDataType* ElementType = nullptr;
  TDataType* SelfPointerType = nullptr;  // struct
  TSymbol* FirstField = nullptr;
  TSymbol* LastField = nullptr;
  TSymbol* FirstMethod = nullptr;
  TSymbol* LastMethod = nullptr;
  TSymbol* FirstParameter = nullptr;  // function
  TSymbol* LastParameter = nullptr;
  int ParameterSize = 0;
  TDataType* MethodOf = nullptr;
  TDataType* ResultType = nullptr;  // nil for a procedure
};

// ValueKind: 1 integer, 2 boolean, 3 float, 4 pointer (the type kinds).
struct TConstantValue {
  std::uint8_t ValueKind = 0;
  std::int64_t IntValue = 0;  // float: the size of its type
  double FloatValue = 0;
};

struct TSymbol {
  TSymbol* Previous = nullptr;
  TSymbol* Next = nullptr;
  TLevel* Level = nullptr;  // nil for fields and parameters
  std::string Name;         // upper case; a method: STRUCT$METHOD
  std::string ShortName;    // methods: the method's own name
  std::string AssemblerName;
  TDataType* DataType = nullptr;
  TSymbolKind SymbolKind = skNONE;
  std::int32_t Offset = 0;
  bool IsGlobal = false;
  bool IsInstance = false;
  bool IsParameter = false;
  TConstantValue Constant;  // constants
};

struct TLevel {
  TLevel* Parent = nullptr;
  std::string Name;
  TDataType* FirstType = nullptr;
  TDataType* LastType = nullptr;
  TSymbol* FirstSymbol = nullptr;
  TSymbol* LastSymbol = nullptr;
  std::int32_t LocalSize = 0;
  std::int32_t InstanceSize = 0;
  // Name -> first symbol of that name in declaration order (fast FindSymbol).
  std::unordered_map<std::string, TSymbol*> Index;
};

struct TAbstractSyntaxTreeNode {
  TNodeKind Kind = nkNONE;
  TAbstractSyntaxTreeNode* Child1 = nullptr;
  TAbstractSyntaxTreeNode* Child2 = nullptr;
  TAbstractSyntaxTreeNode* Child3 = nullptr;
  TAbstractSyntaxTreeNode* Child4 = nullptr;
  TAbstractSyntaxTreeNode* Child5 = nullptr;
  TAbstractSyntaxTreeNode* Child6 = nullptr;
  TAbstractSyntaxTreeNode* Child7 = nullptr;
  TAbstractSyntaxTreeNode* Child8 = nullptr;
  TAbstractSyntaxTreeNode* Child9 = nullptr;
  TAbstractSyntaxTreeNode* Previous = nullptr;
  TAbstractSyntaxTreeNode* Next = nullptr;
  bool InSharedCode = false;
  std::int32_t Line = 0;
  std::int32_t Column = 0;
  std::int32_t Position = 0;
  std::int32_t Direction = 0;  // nkFOR: 1 "to", -1 "down to"
  std::string Text;            // nkASM
  TDataType* DataType = nullptr;
  TSymbol* Symbol = nullptr;
  // nkCONSTANT: integer, boolean (-1/0) and pointer values, or a double.
  std::int64_t IntValue = 0;
  double FloatValue = 0;
};
using PNode = TAbstractSyntaxTreeNode*;

// Node shapes beyond the designed record that the generator must know:
// - A lowered for loop (nkFOR.Child2) ends in an nkWHILE whose body is an
//   nkBLOCK (the for body) and the step assignment; its Child3 points at that
//   step assignment, the place where `continue` goes, so a `continue` in a
//   for body still advances the loop variable. Other loops have no Child3.
// - nkCONSTANT holds IntValue (integer, boolean, pointer) or FloatValue.
// - A call through a function-typed value that has a result is an nkFUNCCALL
//   (DataType = the result type) over the nkPROCCALL, like a call by name.
// - A local variable with an initial value gets nkASSIGN statements at the
//   start of its function's body (element by element for arrays and structs);
//   global initial values are data lines (DataLines); instance variables take
//   none.
// - "break" and "continue" outside every loop are rejected here, on the
//   optimised body, at the statement's line.
// - Inline assembler lines keep their raw text unless TranslateAsmLine is set.
// - A float-typed constant can hold a value that is no single (a folded float
//   operation keeps its 53-bit result, as the code would in st0); loading it
//   as a qword keeps the value the code would have computed.

class EOrvelSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One function as the declaration driver met it.
struct TOrvelFunction {
  TSymbol* Symbol = nullptr;  // skFUNCTION (a method: on its struct's list)
  TDataType* FunctionType = nullptr;
  TLevel* Level = nullptr;   // parameters, RESULT, locals, FOR temporaries
  std::string Name;          // upper case; a method STRUCT$NAME
  std::string ExternalName;  // the alias in brackets, or empty
  bool External = false;
  bool Shared = false;
  bool HasCode = false;       // "code" ... "end" (false: declaration part ended with "end")
  PNode Body = nullptr;       // optimised statement list (nil when empty)
  TSymbol* Result = nullptr;  // RESULT of a function with code
  bool InSharedCode = false;
  int Line = 0;  // line of the head
};

struct TOrvelItem {
  enum Kind : std::uint8_t { AsmLine, Function } ItemKind = AsmLine;
  std::string Text;  // AsmLine: the raw line
  TOrvelFunction* Func = nullptr;
  bool InSharedCode = false;
  int Line = 0;
};

struct TOrvelOptions {
  TTargetForm Target = TTargetForm::x86_32;
  std::int32_t CodeIndex = -1;
  bool ObjectFileForm = false;
  std::string PublicPrefix;
  std::vector<std::string> NameMap;  // NAME=VALUE pairs
  std::int32_t InstanceDataBase = 0;
  // Translates an inline assembler line of a function body (level, text,
  // function name); identity when unset.
  std::function<std::string(TLevel*, const std::string&, const std::string&)> TranslateAsmLine;
  // Called for every function right after its body is optimised.
  std::function<void(TOrvelFunction&)> OnFunction;
};

// Records of one compilation, allocated in blocks and freed together.
template <class T>
class TRecordArena {
 public:
  T& New() {
    if (Used == kBlock) {
      Blocks.push_back(std::make_unique<T[]>(kBlock));
      Used = 0;
    }
    ++Count;
    return Blocks.back()[Used++];
  }
  std::size_t size() const { return Count; }

 private:
  static constexpr std::size_t kBlock = 256;
  std::vector<std::unique_ptr<T[]>> Blocks;
  std::size_t Used = kBlock;
  std::size_t Count = 0;
};

class TOrvelFrontEnd {
 public:
  explicit TOrvelFrontEnd(TOrvelOptions options = {});
  ~TOrvelFrontEnd();
  TOrvelFrontEnd(const TOrvelFrontEnd&) = delete;
  TOrvelFrontEnd& operator=(const TOrvelFrontEnd&) = delete;

  // Parses the whole source. True on success; false with the message of the
  // first compile error ("... at line N" / "... at shared code line N").
  bool Parse(const std::string& source, std::string& errorMessage);

  // ---- results (valid after Parse, also after an error) ----
  TOrvelOptions Options;
  TTargetInfo Target;
  std::string SymbolPrefix;  // "CODE$" or "CODE$<index>$$"
  TLevel GlobalLevel;
  std::vector<TOrvelItem> Items;
  std::vector<std::string> DataLines;  // initialised globals
  std::vector<std::string> BssLines;   // uninitialised globals
  std::int32_t InstanceDataSize = 0;

  // Built-in types (referred to by identity) and the pi constant.
  TDataType* TypeByte = nullptr;
  TDataType* TypeWord = nullptr;
  TDataType* TypeLongword = nullptr;
  TDataType* TypeShortint = nullptr;
  TDataType* TypeSmallint = nullptr;
  TDataType* TypeLongint = nullptr;
  TDataType* TypeBoolean = nullptr;
  TDataType* TypeFloat = nullptr;
  TDataType* TypeDouble = nullptr;
  TDataType* TypePointer = nullptr;
  TDataType* TypeUntyped = nullptr;
  TSymbol* ConstantPi = nullptr;

  // ---- scanner ----
  struct TScanner {
    const std::string* Source = nullptr;
    std::int32_t TextLength = 0;
    std::int32_t Position = 1;  // 1-based
    std::int32_t Line = 1;
    std::int32_t Column = 0;
    bool InSharedCode = false;
    TTokenKind TokenKind = tkEOF;
    std::int32_t TokenLine = 1;
    std::int32_t TokenColumn = 0;
    std::int32_t TokenPosition = 1;
    bool TokenInSharedCode = false;
    std::string StringValue;
    std::int64_t IntValue = 0;
    double FloatValue = 0;
    std::string Name;
    std::int32_t LastMarkedLine = 0;
    bool LastMarkedShared = false;  // shared code counts its lines from 1 too
  } Scan;
  void StartScanner(const std::string& source);
  void NextToken();
  TTokenKind LookupKeyword(const std::string& text, std::int32_t start, std::int32_t last) const;
  [[noreturn]] static void RaiseSyntaxError(const std::string& message, bool inSharedCode, std::int32_t line,
                                            std::int32_t column);
  [[noreturn]] void ErrorAtToken(const std::string& message) const;
  // The current token must be Kind, else Message ("X expected") at it.
  void Expect(TTokenKind kind, const char* message) const;
  [[noreturn]] void ErrorAtScanner(const std::string& message) const;
  static const char* KeywordText(TTokenKind kind);

  // ---- symbols and types ----
  void InitLevel(TLevel& level);
  TLevel* NewLevel(TLevel* parent);
  TDataType* NewDataType(TLevel* level, TTypeKind kind);
  std::int32_t TypeSize(const TDataType* type, bool asParameter) const;
  TSymbol* NewTypeSymbol(TLevel* level, const std::string& name, TDataType* type);
  TSymbol* NewConstantSymbol(TLevel* level, const std::string& name, const TConstantValue& value, TDataType* type);
  TSymbol* NewVariableSymbol(TLevel* level, const std::string& name, const std::string& assemblerName,
                             std::int32_t offset, bool isParameter, bool isInstance, bool isGlobal, TDataType* type);
  TSymbol* NewFunctionSymbol(TLevel* level, const std::string& name, const std::string& externalName,
                             TDataType* functionType);
  TSymbol* NewMethodSymbol(TLevel* level, TDataType* structType, TDataType* functionType, const std::string& shortName,
                           const std::string& name);
  TSymbol* NewFieldOrParameter(const std::string& name, TDataType* type, std::int32_t offset);
  TSymbol* FindSymbol(TLevel* level, const std::string& name, bool localOnly) const;
  void DeclareBuiltins(TLevel* level);
  static double ConstantAsFloat(const TAbstractSyntaxTreeNode* node);
  static std::int64_t ConstantAsInteger(const TAbstractSyntaxTreeNode* node);
  static bool ConstantIsTrue(const TAbstractSyntaxTreeNode* node);
  static void NormalizeConstant(TAbstractSyntaxTreeNode* node);
  std::string VariableOperand(const TSymbol* symbol, std::int32_t extraOffset) const;

  // ---- nodes ----
  PNode NewNode(TNodeKind kind, bool inShared, std::int32_t line, std::int32_t column, std::int32_t position);
  PNode NewNodeAtToken(TNodeKind kind);
  PNode NewNodeLike(TNodeKind kind, const TAbstractSyntaxTreeNode* where);
  PNode NewConstant(TDataType* type, std::int64_t value, const TAbstractSyntaxTreeNode* where);
  std::size_t NodeCount() const { return Nodes.size(); }

  // ---- declarations ----
  void CompileDeclarations();
  void CompileFunction(bool external, bool shared);
  void ParseConstantBlock(TLevel* level);
  void ParseVariableBlock(TLevel* level, bool isGlobal, bool isInstance);
  void ParseTypeBlock(TLevel* level);
  struct TForwardEntry {
    std::string Name;
    TDataType* PointerType;
  };
  TDataType* ParseTypeExpression(TLevel* level, std::vector<TForwardEntry>* forward);
  TDataType* ParseFunctionHead(TLevel* level, std::string& name, std::vector<TForwardEntry>* forward,
                               bool isDeclaration, std::string& externalName, std::string& shortName);

  // ---- statements and expressions ----
  TTokenKind ParseStatements(TLevel* level, const std::string& functionName, PNode& first,
                             std::initializer_list<TTokenKind> terminators);
  PNode ParseExpression(TLevel* level, TDataType* expected);
  PNode ParsePrimary(TLevel* level, TDataType* expected);
  PNode ParseCallArguments(TLevel* level, TDataType* functionType, PNode selfNode);
  void CheckAssignmentTypes(const TDataType* target, const TDataType* value, bool inShared, std::int32_t line,
                            std::int32_t column) const;
  PNode ConvertNode(PNode node, TDataType* type);

  // ---- optimiser ----
  void FoldExpression(TLevel* scope, PNode& node);
  void OptimizeStatements(TLevel* scope, PNode& list);
  bool ContainsStatementKind(TLevel* scope, PNode list, std::initializer_list<TNodeKind> kinds);
  static void UnlinkStatement(PNode& list, PNode& current);
  // "break" and "continue" outside every loop of an optimised body.
  static void CheckLoopJumps(const TAbstractSyntaxTreeNode* list, int loopDepth);

 private:
  TRecordArena<TAbstractSyntaxTreeNode> Nodes;
  TRecordArena<TDataType> Types;
  TRecordArena<TSymbol> Symbols;
  std::deque<TLevel> Levels;
  std::deque<TOrvelFunction> Functions;
  struct TKeywordTrieNode {
    std::unique_ptr<TKeywordTrieNode> Children[26];
    bool HasChildren = false;
    TTokenKind Token = tkNONE;
  };
  std::unique_ptr<TKeywordTrieNode> KeywordRoot;
  void BuildKeywordIndex();
  void FreeKeywordIndex();
  void AddKeyword(TTokenKind kind, const char* text);
  void ScanNumber();
  void ScanString();
  void ScanAsmLine();
  void SkipNewlines();
  void ExpectLineEnd();
  PNode AppendStatement(PNode& first, PNode& last, PNode node);
  PNode ParseBinaryLevel(TLevel* level, TDataType*& expected, int precedence);
  PNode ParsePostfix(TLevel* level, PNode node);
  PNode ParseIntrinsic(TLevel* level, TDataType* expected);
  void CheckBinaryTypes(PNode& node, TDataType*& expected, bool operandsAllowed);
  void WriteInitialiser(TLevel* level, TDataType* type, std::vector<std::string>& lines);
  void ParseLocalInitialiser(TLevel* level, PNode target, std::vector<PNode>& assigns);
  PNode FoldedScalarInitialiser(TLevel* level, TDataType* type);
  std::string PublicDeclaration(const std::string& name);
  void FoldNode(PNode& node);
  void PruneIf(TLevel* scope, PNode& list, PNode& current, bool& removed);
  void LowerFor(TLevel* scope, PNode& list, PNode& current, bool& removed);
  std::vector<PNode> PendingLocalInitialisers;
  TLevel* CurrentFunctionLevel = nullptr;
  // Bounds on nesting so that no source can exhaust the stack.
  int Nesting = 0;
  int ExpressionNodes = 0;
  int ExpressionDepth = 0;
  void RequireNewline();
  void EnterNesting();
  void CountExpressionNode();
  friend struct TNestingGuard;
};

// Counts the nesting of recursive constructs (parentheses, unary operators,
// calls, type expressions, statement lists) and refuses absurd depths.
struct TNestingGuard {
  explicit TNestingGuard(TOrvelFrontEnd& frontEnd) : FrontEnd(frontEnd) { FrontEnd.EnterNesting(); }
  ~TNestingGuard() { --FrontEnd.Nesting; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;
  TOrvelFrontEnd& FrontEnd;
};

// One-call convenience: parse the source for a target and report the error.
bool OrvelParse(const std::string& source, TTargetForm target, std::string& errorMessage);

// x87 helpers of the constant folder. They run with the x87 control word the
// generated code runs under (0x027F: 53-bit precision, round to nearest, all
// exceptions masked), so folded constants equal what the code computes.
long double FPUArcTan(long double x);
long double FPUArcTan2(long double a, long double b);  // angle of the point (a, b)
long double FPUTan(long double x);
long double FPUSin(long double x);
long double FPUCos(long double x);
long double FPUSqrt(long double x);
long double FPUExp(long double x);
long double FPULn(long double x);
long double FPUPower(long double exponent, long double base);
long double FPUFrac(long double x);
long double FPUMod(long double divisor, long double dividend);
std::int32_t FPUTrunc(long double x);
std::int32_t FPURound(long double x);
std::int32_t FPUCeil(long double x);
std::int32_t FPUFloor(long double x);
int HexDigitValue(unsigned char ch);
// Sets the control word for its lifetime and restores the caller's.
class TFPUControlWordScope {
 public:
  explicit TFPUControlWordScope(std::uint16_t controlWord = 0x027F);
  ~TFPUControlWordScope();
  TFPUControlWordScope(const TFPUControlWordScope&) = delete;
  TFPUControlWordScope& operator=(const TFPUControlWordScope&) = delete;

 private:
  std::uint16_t Saved;
};

}  // namespace morvandelisk::orvel
