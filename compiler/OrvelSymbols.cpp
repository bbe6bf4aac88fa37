// Symbols, scopes and data types of one compilation, its nodes, and the
// front end's entry.
#include <bit>
#include <cmath>

#include "compiler/OrvelFrontEnd.h"

namespace morvandelisk::orvel {

namespace {
// Only ASCII a to z are raised, by subtracting the 32 that separates them from A to Z. Every other
// byte is kept as it is, including the bytes of UTF-8 sequences, so "Größe" becomes "GRößE".
std::string UpperCase(const std::string& s) {
  std::string r = s;
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return r;
}
constexpr std::int64_t kMaxStorage = 0x3FFFFFFF;  // largest type or frame we lay out
}  // namespace

// The x86_64 form gets the rbp/rsi register names and the sizes 8, 8 and 16. Every other form
// falls back to ebp/esi with 4, 4 and 8.
TTargetInfo TTargetInfo::For(TTargetForm form) {
  if (form == TTargetForm::x86_64) return {form, 8, 8, 16, "rbp", "rsi"};
  return {form, 4, 4, 8, "ebp", "esi"};
}

// The order matters here. InitLevel clears the global level, and DeclareBuiltins then fills it
// with the built-in types and constants. The instance base is written only after both steps,
// because InitLevel would reset it.
TOrvelFrontEnd::TOrvelFrontEnd(TOrvelOptions options)
    : Options(std::move(options)), Target(TTargetInfo::For(Options.Target)) {
  // A negative CodeIndex gives the plain prefix "CODE$". Index 3 gives "CODE$3$$", which keeps the
  // labels of different modules apart.
  SymbolPrefix = Options.CodeIndex < 0 ? std::string("CODE$") : "CODE$" + std::to_string(Options.CodeIndex) + "$$";
  InitLevel(GlobalLevel);
  BuildKeywordIndex();
  DeclareBuiltins(&GlobalLevel);
  std::int64_t base = Options.InstanceDataBase;
  if (base < 0) base = 0;
  // Negative bases become 0 and the base is rounded up to a multiple of 4, so 5 becomes 8 and -2
  // becomes 0. It is then clamped to kMaxStorage, so later growth checks start in range.
  base = (base + 3) & ~std::int64_t{3};
  GlobalLevel.InstanceSize = static_cast<std::int32_t>(std::min<std::int64_t>(base, kMaxStorage));
  InstanceDataSize = GlobalLevel.InstanceSize;
}

TOrvelFrontEnd::~TOrvelFrontEnd() { FreeKeywordIndex(); }

// A syntax error becomes a false result carrying its message. Exceptions of any other type pass
// through to the caller.
bool TOrvelFrontEnd::Parse(const std::string& source, std::string& errorMessage) {
  try {
    // Folding must see the precision and rounding the generated code runs with.
    TFPUControlWordScope controlWord(0x027F);
    StartScanner(source);
    CompileDeclarations();
    // Instance variables declared during compilation grow GlobalLevel.InstanceSize, so the public
    // size is refreshed only after the declarations finish.
    InstanceDataSize = GlobalLevel.InstanceSize;
    return true;
  } catch (const EOrvelSyntaxError& e) {
    errorMessage = e.what();
    return false;
  }
}

// Builds a throw-away front end whose options are all defaults apart from the target. Only the
// success flag and the error text leave it.
bool OrvelParse(const std::string& source, TTargetForm target, std::string& errorMessage) {
  TOrvelOptions options;
  options.Target = target;
  TOrvelFrontEnd frontEnd(std::move(options));
  return frontEnd.Parse(source, errorMessage);
}

// ---- levels, types, symbols ----

void TOrvelFrontEnd::InitLevel(TLevel& level) { level = TLevel{}; }

TLevel* TOrvelFrontEnd::NewLevel(TLevel* parent) {
  TLevel& level = Levels.emplace_back();
  level.Parent = parent;
  return &level;
}

// With a non-null level, the type is appended to that level's doubly linked type list. With a null
// level the type is still created, but it is reachable only through the returned pointer.
TDataType* TOrvelFrontEnd::NewDataType(TLevel* level, TTypeKind kind) {
  TDataType& type = Types.New();
  type.TypeKind = kind;
  if (level) {
    type.Previous = level->LastType;
    if (level->LastType)
      level->LastType->Next = &type;
    else
      level->FirstType = &type;
    level->LastType = &type;
  }
  return &type;
}

// On x86_64, parameters take whole 8-byte slots: as a parameter, a 4-byte float takes 8 and a
// 12-byte struct takes 16. On the 32-bit form, and for anything that is not a parameter, the plain
// size is kept.
std::int32_t TOrvelFrontEnd::TypeSize(const TDataType* type, bool asParameter) const {
  if (!type) return 0;
  const bool wide = Target.Form == TTargetForm::x86_64;
  auto slot = [&](std::int64_t size) -> std::int32_t {
    if (!asParameter || !wide) return static_cast<std::int32_t>(size);
    return static_cast<std::int32_t>((size + 7) & ~std::int64_t{7});
  };
  switch (type->TypeKind) {
    // As parameters, integers and booleans take the target's parameter slot whatever their own
    // size, so a BYTE argument occupies as much as a LONGINT.
    case tyINTEGER: return asParameter ? Target.ParameterSlot : type->Size;
    case tyFLOAT: return slot(type->Size);
    case tySTRUCT: return slot(type->Size);
    // The product is formed in 64 bits before it is narrowed. An array of 10 WORD elements is 20
    // bytes, or 24 as a 64-bit parameter. Elements are always measured as non-parameters.
    case tyARRAY: return slot(std::int64_t{TypeSize(type->ElementType, false)} * type->Count);
    case tyBOOLEAN: return asParameter ? Target.ParameterSlot : 4;
    case tyPOINTER:
    case tyFUNCTION: return Target.PointerSize;
    case tyUNTYPED: return 4;
    default: return 0;
  }
}

namespace {
// try_emplace keeps the first symbol of a given name in the index. A second symbol with the same
// name still enters the list, but lookups keep finding the earlier one.
void AppendToLevel(TLevel* level, TSymbol* symbol) {
  symbol->Level = level;
  symbol->Previous = level->LastSymbol;
  if (level->LastSymbol)
    level->LastSymbol->Next = symbol;
  else
    level->FirstSymbol = symbol;
  level->LastSymbol = symbol;
  level->Index.try_emplace(symbol->Name, symbol);
}
}  // namespace

TSymbol* TOrvelFrontEnd::NewTypeSymbol(TLevel* level, const std::string& name, TDataType* type) {
  TSymbol& symbol = Symbols.New();
  symbol.Name = UpperCase(name);
  symbol.DataType = type;
  symbol.SymbolKind = skTYPE;
  AppendToLevel(level, &symbol);
  return &symbol;
}

TSymbol* TOrvelFrontEnd::NewConstantSymbol(TLevel* level, const std::string& name, const TConstantValue& value,
                                           TDataType* type) {
  TSymbol& symbol = Symbols.New();
  symbol.Name = UpperCase(name);
  symbol.DataType = type;
  symbol.SymbolKind = skCONSTANT;
  symbol.Constant = value;
  AppendToLevel(level, &symbol);
  return &symbol;
}

TSymbol* TOrvelFrontEnd::NewVariableSymbol(TLevel* level, const std::string& name, const std::string& assemblerName,
                                           std::int32_t offset, bool isParameter, bool isInstance, bool isGlobal,
                                           TDataType* type) {
  TSymbol& symbol = Symbols.New();
  symbol.Name = UpperCase(name);
  symbol.AssemblerName = assemblerName;
  symbol.DataType = type;
  symbol.SymbolKind = skVARIABLE;
  symbol.IsGlobal = isGlobal;
  symbol.IsInstance = isInstance;
  symbol.IsParameter = isParameter;
  // Storage is rounded up to 4 bytes, so a BYTE variable takes 4. Starting from LocalSize 0, a
  // BYTE and then a DOUBLE get offsets 0 and 4 and leave LocalSize at 12.
  const std::int64_t size = (std::int64_t{TypeSize(type, false)} + 3) & ~std::int64_t{3};
  auto grow = [&](std::int32_t& counter) {
    // The check is made in 64 bits before the counter moves, so this symbol cannot push the int32
    // counter past kMaxStorage.
    if (counter + size > kMaxStorage) ErrorAtToken("Data type too large");
    symbol.Offset = counter;
    counter = static_cast<std::int32_t>(counter + size);
  };
  // Globals get no offset here, since VariableOperand addresses them by label. Parameters take the
  // caller's offset and move no counter.
  if (isGlobal) {
  } else if (isParameter) {
    symbol.Offset = offset;
  } else if (isInstance) {
    grow(level->InstanceSize);
  } else {
    grow(level->LocalSize);
  }
  AppendToLevel(level, &symbol);
  return &symbol;
}

TSymbol* TOrvelFrontEnd::NewFunctionSymbol(TLevel* level, const std::string& name, const std::string& externalName,
                                           TDataType* functionType) {
  TSymbol& symbol = Symbols.New();
  symbol.Name = UpperCase(name);
  symbol.AssemblerName = externalName;
  symbol.DataType = functionType;
  symbol.SymbolKind = skFUNCTION;
  AppendToLevel(level, &symbol);
  return &symbol;
}

// Method symbols join the struct's own method list, not the level's index. FindSymbol therefore
// does not find them by name, even though Level is set.
TSymbol* TOrvelFrontEnd::NewMethodSymbol(TLevel* level, TDataType* structType, TDataType* functionType,
                                         const std::string& shortName, const std::string& name) {
  TSymbol& symbol = Symbols.New();
  symbol.Level = level;
  symbol.Name = UpperCase(name);
  symbol.ShortName = UpperCase(shortName);
  symbol.DataType = functionType;
  symbol.SymbolKind = skFUNCTION;
  symbol.Previous = structType->LastMethod;
  if (structType->LastMethod)
    structType->LastMethod->Next = &symbol;
  else
    structType->FirstMethod = &symbol;
  structType->LastMethod = &symbol;
  return &symbol;
}

// The symbol is linked into no level or list and gets no Level; the caller places it.
TSymbol* TOrvelFrontEnd::NewFieldOrParameter(const std::string& name, TDataType* type, std::int32_t offset) {
  TSymbol& symbol = Symbols.New();
  symbol.Name = UpperCase(name);
  symbol.DataType = type;
  symbol.SymbolKind = skVARIABLE;
  symbol.Offset = offset;
  return &symbol;
}

// Names are stored upper-cased, so name must already be upper-cased to match. The search runs from
// the given level outward through its parents and the nearest match wins; with localOnly it stays
// on the given level.
TSymbol* TOrvelFrontEnd::FindSymbol(TLevel* level, const std::string& name, bool localOnly) const {
  for (TLevel* l = level; l; l = l->Parent) {
    auto it = l->Index.find(name);
    if (it != l->Index.end()) return it->second;
    if (localOnly) break;
  }
  return nullptr;
}

void TOrvelFrontEnd::DeclareBuiltins(TLevel* level) {
  auto integer = [&](int size, bool isSigned) {
    TDataType* t = NewDataType(level, tyINTEGER);
    t->Size = size;
    t->IsSigned = isSigned;
    return t;
  };
  TypeByte = integer(1, false);
  TypeWord = integer(2, false);
  TypeLongword = integer(4, false);
  TypeShortint = integer(1, true);
  TypeSmallint = integer(2, true);
  TypeLongint = integer(4, true);
  TypeBoolean = NewDataType(level, tyBOOLEAN);
  TypeFloat = NewDataType(level, tyFLOAT);
  TypeFloat->Size = 4;
  TypeDouble = NewDataType(level, tyFLOAT);
  TypeDouble->Size = 8;
  TypePointer = NewDataType(level, tyPOINTER);
  TypeUntyped = NewDataType(level, tyUNTYPED);
  TypePointer->Target = TypeUntyped;
  // Several spellings share one type object: INTEGER, SINT32 and INT32 all name the same type as
  // LONGINT, so they are the same type and not copies.
  const std::pair<const char*, TDataType*> names[] = {
      {"BYTE", TypeByte},         {"WORD", TypeWord},       {"LONGWORD", TypeLongword}, {"SHORTINT", TypeShortint},
      {"SMALLINT", TypeSmallint}, {"LONGINT", TypeLongint}, {"INTEGER", TypeLongint},   {"UINT8", TypeByte},
      {"UINT16", TypeWord},       {"UINT32", TypeLongword}, {"SINT8", TypeShortint},    {"SINT16", TypeSmallint},
      {"SINT32", TypeLongint},    {"INT8", TypeShortint},   {"INT16", TypeSmallint},    {"INT32", TypeLongint},
      {"BOOLEAN", TypeBoolean},   {"FLOAT", TypeFloat},     {"DOUBLE", TypeDouble},     {"POINTER", TypePointer}};
  for (const auto& [name, type] : names) NewTypeSymbol(level, name, type);
  // The constants come from the processor's pi in extended precision.
  TFPUControlWordScope extended(0x037F);
  // fldpi yields pi as an x87 extended value. Each derived constant is computed in long double and
  // rounded to double only once.
  long double pi;
  asm("fldpi" : "=t"(pi));
  const std::pair<const char*, long double> constants[] = {{"HALFPI", pi * 0.5L},     {"PI", pi},
                                                           {"PI2", pi * 2.0L},        {"TWOPI", pi * 2.0L},
                                                           {"DEGTORAD", 180.0L / pi}, {"RADTODEG", pi / 180.0L}};
  for (const auto& [name, value] : constants) {
    TConstantValue c;
    c.ValueKind = tyFLOAT;
    c.IntValue = 8;
    c.FloatValue = static_cast<double>(value);
    TSymbol* s = NewConstantSymbol(level, name, c, TypeDouble);
    if (std::string(name) == "PI") ConstantPi = s;
  }
}

// ---- constant readers ----

double TOrvelFrontEnd::ConstantAsFloat(const TAbstractSyntaxTreeNode* node) {
  // Anything that is not a typed constant node reads as 0.
  if (!node || node->Kind != nkCONSTANT || !node->DataType) return 0;
  double v = 0;
  switch (node->DataType->TypeKind) {
    case tyINTEGER: v = static_cast<double>(node->IntValue); break;
    case tyBOOLEAN: v = node->IntValue != 0 ? 1 : 0; break;
    case tyFLOAT: v = node->FloatValue; break;
    case tyPOINTER: v = static_cast<std::int32_t>(static_cast<std::uint32_t>(node->IntValue)); break;
    default: break;
  }
  // The result passes through float, so only single precision survives: the integer 16777217 reads
  // as 16777216.
  return static_cast<double>(static_cast<float>(v));
}

std::int64_t TOrvelFrontEnd::ConstantAsInteger(const TAbstractSyntaxTreeNode* node) {
  if (!node || node->Kind != nkCONSTANT || !node->DataType) return 0;
  switch (node->DataType->TypeKind) {
    case tyINTEGER: return node->IntValue;
    case tyBOOLEAN: return node->IntValue != 0 ? 1 : 0;
    // Only the low 32 bits are kept and read as signed, so a pointer value of 0xFFFFFFFF reads as
    // -1.
    case tyPOINTER: return static_cast<std::int32_t>(static_cast<std::uint32_t>(node->IntValue));
    // Float constants land here and read as 0; FloatValue is not converted.
    default: return 0;
  }
}

bool TOrvelFrontEnd::ConstantIsTrue(const TAbstractSyntaxTreeNode* node) {
  if (!node || node->Kind != nkCONSTANT || !node->DataType) return false;
  switch (node->DataType->TypeKind) {
    case tyINTEGER: return node->IntValue != 0;
    case tyBOOLEAN:
    // Booleans and pointers are tested on their low 32 bits only, while integers use all 64 bits.
    case tyPOINTER: return static_cast<std::uint32_t>(node->IntValue) != 0;
    // Written as a negated equality, so NaN counts as true and both 0.0 and -0.0 count as false.
    case tyFLOAT: return !(node->FloatValue == 0.0);
    default: return false;
  }
}

// Wraps the value to the constant's declared width and signedness: 300 in a BYTE becomes 44, and
// 200 in a SHORTINT becomes -56. Other sizes and non-integer constants are left alone.
void TOrvelFrontEnd::NormalizeConstant(TAbstractSyntaxTreeNode* node) {
  if (!node || node->Kind != nkCONSTANT || !node->DataType || node->DataType->TypeKind != tyINTEGER) return;
  const std::uint64_t v = static_cast<std::uint64_t>(node->IntValue);
  const bool s = node->DataType->IsSigned;
  switch (node->DataType->Size) {
    case 1:
      node->IntValue = s ? std::int64_t{static_cast<std::int8_t>(v)} : std::int64_t{static_cast<std::uint8_t>(v)};
      break;
    case 2:
      node->IntValue = s ? std::int64_t{static_cast<std::int16_t>(v)} : std::int64_t{static_cast<std::uint16_t>(v)};
      break;
    case 4:
      node->IntValue = s ? std::int64_t{static_cast<std::int32_t>(v)} : std::int64_t{static_cast<std::uint32_t>(v)};
      break;
    default: break;
  }
}

// Instance variables sit at their offset from the instance register, and parameters at their
// offset from the frame register. Locals lie below the frame base, so offset 4 in a level with
// LocalSize 12 gives a displacement of -8.
std::string TOrvelFrontEnd::VariableOperand(const TSymbol* symbol, std::int32_t extraOffset) const {
  auto displaced = [](const std::string& base, std::int64_t d) {
    if (d < 0) return "[" + base + "-" + std::to_string(-d) + "]";
    if (d == 0) return "[" + base + "]";
    return "[" + base + "+" + std::to_string(d) + "]";
  };
  if (symbol->IsGlobal) {
    const std::string label =
        !symbol->AssemblerName.empty() ? symbol->AssemblerName : SymbolPrefix + "GLOBALVARS$" + symbol->Name;
    // A global with no extra offset is just its label, such as "CODE$GLOBALVARS$SPEED". Otherwise
    // the label is bracketed together with the displacement.
    if (extraOffset == 0) return label;
    return displaced(label, extraOffset);
  }
  if (symbol->IsInstance) return displaced(Target.InstanceRegister, std::int64_t{extraOffset} + symbol->Offset);
  if (symbol->IsParameter) return displaced(Target.FrameRegister, std::int64_t{extraOffset} + symbol->Offset);
  const std::int64_t localSize = symbol->Level ? symbol->Level->LocalSize : 0;
  return displaced(Target.FrameRegister, std::int64_t{extraOffset} + symbol->Offset - localSize);
}

// ---- nodes ----

PNode TOrvelFrontEnd::NewNode(TNodeKind kind, bool inShared, std::int32_t line, std::int32_t column,
                              std::int32_t position) {
  TAbstractSyntaxTreeNode& node = Nodes.New();
  node.Kind = kind;
  node.InSharedCode = inShared;
  node.Line = line;
  node.Column = column;
  node.Position = position;
  return &node;
}

PNode TOrvelFrontEnd::NewNodeAtToken(TNodeKind kind) {
  return NewNode(kind, Scan.TokenInSharedCode, Scan.TokenLine, Scan.TokenColumn, Scan.TokenPosition);
}

PNode TOrvelFrontEnd::NewNodeLike(TNodeKind kind, const TAbstractSyntaxTreeNode* where) {
  return NewNode(kind, where->InSharedCode, where->Line, where->Column, where->Position);
}

// Takes the position of where when it is given, and the current token's position otherwise. Only
// IntValue is set, so the caller must fill in a float constant's FloatValue.
PNode TOrvelFrontEnd::NewConstant(TDataType* type, std::int64_t value, const TAbstractSyntaxTreeNode* where) {
  PNode node = where ? NewNodeLike(nkCONSTANT, where) : NewNodeAtToken(nkCONSTANT);
  node->DataType = type;
  node->IntValue = value;
  return node;
}

}  // namespace morvandelisk::orvel
