#include "assembler/VorqCore.h"

#include "assembler/AssemblerUtils.h"
#include "assembler/InstructionTables.h"
#include "platform/ExecutableMemory.h"

namespace morvandelisk {

namespace {

const char* const kErrorMessages[75] = {
    "Invalid operands",
    "Invalid opcode",
    "Invalid mod/rm",
    "Invalid prefix",
    "Invalid cpu keyword parameter",
    "Invalid cpu",
    "Invalid bits",
    "Invalid keyword",
    "Invalid control keyword",
    "Symbol not found",
    "Symbol too long",
    "String parse error",
    "Unknown symbol",
    "Symbol not allowed here",
    "User defined symbol expected",
    "Constant expression error",
    "Macro syntax error",
    "Symbol already defined",
    "Macro parameter count doesn't match",
    "Expression syntax error",
    "Optimize syntax error",
    "Group syntax error",
    "Group expected",
    "File not found",
    "Struct syntax error",
    "Only allowed in struct",
    "Struct symbol-define syntax error",
    "User-defined label or constant symbol expected",
    "Smartlink syntax error",
    "New symbol expected",
    "Unit already linked",
    "No unit Name defined",
    "Couldn't link unit",
    "Invalid unit",
    "BYTEDIFF syntax error",
    "Invalid segment register",
    "Too many segment registers",
    "Too many registers",
    "Comment syntax error",
    "Segment register prefix syntax error",
    "Invoke syntax error",
    nullptr,  // 41 to 43 carry the overhead
    nullptr,
    nullptr,
    "Section syntax error",
    "External syntax error",
    "Public syntax error",
    "User-defined label symbol expected",
    "Syntax error",
    "Out of truncate bit range",
    "Ordinal value expected",
    "Short IF syntax error",
    "No sections",
    "Non 32-bit relative jump into another section is impossible",
    "This jump into another section is impossible",
    "Runtime code image size is smaller than the temporary code image size. Increase the count of passes, please!",
    "Invalid size specifier",
    "Conflicting address size specifications",
    "Conflicting opcode size specifications",
    "Prefixes at non-opcode not allowed",
    "Conflicting lock prefix",
    "Conflicting wait prefix",
    "Conflicting rep/repe/repz/repne/repnz/xacquire/xrelease prefix",
    "Invalid operand passed for rex processing",
    "segr6 and segr7 cannot be used as prefixes",
    "16-bit addressing is not supported in 64-bit mode",
    "64-bit addressing is only supported in 64-bit mode",
    "Segment syntax error",
    "Keyword or symbol expected",
    "Floating point constant must be outside a expression",
    "Unknown character",
    "Internal error",
    "Duplicate local",
    "Directory entry syntax error",
    "User symbol expected",
};

std::string RangeMessage(const char* what, const std::string& overhead) {
  return std::string("Invalid ") + what + " value range (Overhead: " + overhead + ")";
}

// How far a negative value lies below 0, without negating the smallest
// 64-bit value (its overhead, 2^63, has no signed form).
uint64_t NegativeOverhead(int64_t value) { return 0 - static_cast<uint64_t>(value); }

template <typename T>
void AppendRecord(T* record, T*& first, T*& last) {
  record->Previous = last;
  if (last != nullptr) last->Next = record;
  else first = record;
  last = record;
}

}  // namespace

std::string AssemblerErrorMessage(int32_t number, int64_t overhead) {
  switch (number) {
    case 41: return RangeMessage("byte", Int64ToText(overhead));
    case 42: return RangeMessage("word", Int64ToText(overhead));
    case 43: return RangeMessage("dword", Int64ToText(overhead));
    default: break;
  }
  if (number < 0 || number > 74) return std::string();
  return kErrorMessages[number];
}

TAssembler::TAssembler() {
  // Every named row of the vocabulary tables, so that the parser resolves
  // any word in one lookup.
  for (int i = 1; i <= kPrefixCount; ++i) KeywordTree.Add(TPrefixTemplates[i].Name, kKindPrefix, true, i);
  for (int i = 1; i <= kMnemonicCount; ++i) KeywordTree.Add(TOpcodeTemplates[i].Name, kKindMnemonic, true, i);
  for (int i = 1; i <= kRegisterCount; ++i) KeywordTree.Add(TRegisterTemplates[i].Name, kKindRegister, true, i);
  for (int i = 1; i <= kKeywordCount; ++i) KeywordTree.Add(TKeywordTemplates[i].Name, kKindKeyword, true, i);
  UserSymbolTree = std::make_unique<TSymbolTree>();
  LocalSymbolTree = std::make_unique<TSymbolTree>();
  StructSymbolTree = std::make_unique<TSymbolTree>();
  Clear();
}

TAssembler::~TAssembler() {
  Clear();
  // Exports point at symbols; they go before the symbols they unlink from.
  Exports.clear();
  Imports.clear();
  ImportLibraries.clear();
}

void TAssembler::ReleaseRuntimeImage() {
  if (RuntimeImage != nullptr) platform::UnmapPages(RuntimeImage, static_cast<std::size_t>(RuntimeImageSize));
  RuntimeImage = nullptr;
  RuntimeImageSize = 0;
  RuntimeEntryPoint = nullptr;
}

void TAssembler::Clear() {
  FirstItem = LastItem = nullptr;
  items_.clear();
  FirstFixup = LastFixup = nullptr;
  fixups_.clear();
  FirstSection = LastSection = CurrentSection = EntryPointSection = nullptr;
  sections_.clear();
  FirstSegment = LastSegment = CurrentSegment = nullptr;
  segments_.clear();
  ReleaseRuntimeImage();
  Exports.clear();
  Imports.clear();
  ImportLibraries.clear();
  UserSymbols.Clear();
  UserSymbolTree = std::make_unique<TSymbolTree>();
  LocalSymbolTree = std::make_unique<TSymbolTree>();
  FileNames.clear();
  OutputStream.Clear();
  for (auto& entry : DirectoryEntries) entry = TDirectoryEntry{};
  CurrentLibrary.clear();
  LastGlobalLabel.clear();
  SymbolTableCount = 0;
  Line = 1;
  Column = 0;
  FileIndex = 0;
  FirstError.clear();
  Warnings.clear();
  HasError = false;
  HasWarnings = false;
  Counter = 0;
  Position = 0;
  WritePass = false;
  CurrentPass = 0;
  PassCount = 0;
  CodeSize = 0;
  ResolvingFixups = false;
  ResetPassState();
}

void TAssembler::ResetPassState() {
  StartOffset = 0;
  StartOffsetSet = false;
  EntryPointSection = nullptr;
  EntryPointOffset = 0;
  CPULevel = 111;
  Bits = 32;
  EndOffset = -1;
}

TCodeItem* TAssembler::NewItem() {
  items_.push_back(std::make_unique<TCodeItem>());
  TCodeItem* item = items_.back().get();
  item->Previous = LastItem;
  if (LastItem != nullptr) LastItem->Next = item;
  else if (FirstItem == nullptr) FirstItem = item;
  LastItem = item;
  return item;
}

TAssemblerFixup* TAssembler::NewFixup() {
  fixups_.push_back(std::make_unique<TAssemblerFixup>());
  TAssemblerFixup* fixup = fixups_.back().get();
  if (LastFixup != nullptr) LastFixup->Next = fixup;
  else FirstFixup = fixup;
  LastFixup = fixup;
  return fixup;
}

TAssemblerSection* TAssembler::NewSection(const std::string& name) {
  sections_.push_back(std::make_unique<TAssemblerSection>());
  TAssemblerSection* section = sections_.back().get();
  section->Name = name;
  AppendRecord(section, FirstSection, LastSection);
  return section;
}

TAssemblerSegment* TAssembler::NewSegment(const std::string& name) {
  segments_.push_back(std::make_unique<TAssemblerSegment>());
  TAssemblerSegment* segment = segments_.back().get();
  segment->Name = name;
  AppendRecord(segment, FirstSegment, LastSegment);
  return segment;
}

TAssemblerSection* TAssembler::FindOrAddSection(const std::string& name) {
  for (TAssemblerSection* s = FirstSection; s != nullptr; s = s->Next)
    if (s->Name == name) return s;
  return NewSection(name);
}

TAssemblerSegment* TAssembler::FindOrAddSegment(const std::string& name) {
  for (TAssemblerSegment* s = FirstSegment; s != nullptr; s = s->Next)
    if (s->Name == name) return s;
  return NewSegment(name);
}

int32_t TAssembler::SectionCount() const {
  int32_t count = 0;
  for (const TAssemblerSection* s = FirstSection; s != nullptr; s = s->Next) ++count;
  return count;
}

int32_t TAssembler::SectionIndex(const TAssemblerSection* section) const {
  int32_t index = 0;
  for (const TAssemblerSection* s = FirstSection; s != nullptr; s = s->Next, ++index)
    if (s == section) return index;
  return -1;
}

void TAssembler::ResetSections() {
  for (TAssemblerSection* s = FirstSection; s != nullptr; s = s->Next) {
    s->Data.Clear();
    s->Position = 0;
  }
}

void TAssembler::ResetSegments() {
  for (TAssemblerSegment* s = FirstSegment; s != nullptr; s = s->Next) s->Start = 0;
}

void TAssembler::StoreByte(uint8_t value) {
  if (WritePass) {
    if (CurrentSection != nullptr) CurrentSection->Data.Write(&value, 1);
    else if (EndOffset < 0 || Position < EndOffset) OutputStream.Write(&value, 1);
  }
  ++Position;
}

void TAssembler::EmitByte(int64_t value) {
  if (value >= -128 && value <= -1) value += 256;
  if (WritePass) {
    if (value < 0) MakeRangeWarning(kRangeByte, NegativeOverhead(value));
    else if (value > 255) MakeRangeWarning(kRangeByte, value - 255);
  }
  StoreByte(static_cast<uint8_t>(value));
}

void TAssembler::EmitWord(int64_t value) {
  if (value >= -32768 && value <= -1) value += 65536;
  if (WritePass) {
    if (value < 0) MakeRangeWarning(kRangeWord, NegativeOverhead(value));
    else if (value > 65535) MakeRangeWarning(kRangeWord, value - 65535);
  }
  StoreByte(static_cast<uint8_t>(value));
  StoreByte(static_cast<uint8_t>(value >> 8));
}

void TAssembler::EmitDword(int64_t value) {
  if (value >= -2147483648LL && value <= -1) value += 4294967296LL;
  if (WritePass) {
    if (value < 0) MakeRangeWarning(kRangeDword, NegativeOverhead(value));
    else if (value > 4294967295LL) MakeRangeWarning(kRangeDword, value - 4294967295LL);
  }
  for (int i = 0; i < 4; ++i) StoreByte(static_cast<uint8_t>(value >> (8 * i)));
}

void TAssembler::EmitQword(int64_t value) {
  if (WritePass) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    if (CurrentSection != nullptr) CurrentSection->Data.Write(bytes, 8);
    else OutputStream.Write(bytes, 8);  // the write pass cuts the stream at END afterwards
  }
  Position += 8;
}

void TAssembler::EmitZeros(int64_t count) {
  for (int64_t i = 0; i < count; ++i) EmitByte(0);
}

void TAssembler::EmitFill(int64_t value, int64_t count) {
  for (int64_t i = 0; i < count; ++i) EmitByte(value & 255);
}

std::string TAssembler::MessageLine(const char* kind, const std::string& message) const {
  std::string place;
  if (FileIndex == kFileIndexDefines) {
    place = "(defines)";
  } else if (FileIndex >= 1) {
    const auto index = static_cast<std::size_t>(FileIndex - 1);
    place = "(file)[" + (index < FileNames.size() ? FileNames[index] : std::string("?")) + "]";
  } else if (FileIndex < 0) {
    const TUserSymbol* macro = UserSymbols.Get(~FileIndex);
    std::string name = "?";
    if (macro != nullptr) name = macro->WrittenName.empty() ? macro->Name : macro->WrittenName;
    place = "(macro)[" + name + "]";
  } else {
    place = "(unknown)[?]";
  }
  return std::string(kind) + place + "(" + IntegerToText(Line) + "," + IntegerToText(Column) + "): " + message +
         "\r\n";
}

void TAssembler::MakeError(int32_t number, int64_t overhead) {
  MakeErrorText(AssemblerErrorMessage(number, overhead));
}

void TAssembler::MakeErrorText(const std::string& message) {
  if (HasError) return;
  FirstError += MessageLine("Error", message);
  HasError = true;
}

void TAssembler::MakeRangeWarning(int32_t kind, uint64_t overhead) {
  std::string message;
  switch (kind) {
    case kRangeByte: message = RangeMessage("byte", std::to_string(overhead)); break;
    case kRangeWord: message = RangeMessage("word", std::to_string(overhead)); break;
    case kRangeDword: message = RangeMessage("dword", std::to_string(overhead)); break;
    case kRangeSymbolNotFound: message = "Symbol not found"; break;
    case kRangeFixupInBSS: message = "Fix up in BSS range"; break;
    default: break;
  }
  MakeWarning(message);
}

void TAssembler::MakeWarning(const std::string& message) {
  Warnings += MessageLine("Warning", message);
  HasWarnings = true;
}

void TAssembler::Status(const std::string& text) {
  if (StatusCallback) StatusCallback(text);
}

}  // namespace morvandelisk
