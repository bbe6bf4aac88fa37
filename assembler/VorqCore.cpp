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
  if (last != nullptr)
    last->Next = record;
  else
    first = record;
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

TAssemblerProgram::TAssemblerProgram() = default;

TAssembler::TAssembler() {
  // Every named row of the vocabulary tables, so that the parser resolves
  // any word in one lookup.
  for (int i = 1; i <= kPrefixCount; ++i) KeywordTree.Add(TPrefixTemplates[i].Name, kKindPrefix, true, i);
  for (int i = 1; i <= kMnemonicCount; ++i) KeywordTree.Add(TOpcodeTemplates[i].Name, kKindMnemonic, true, i);
  for (int i = 1; i <= kRegisterCount; ++i) KeywordTree.Add(TRegisterTemplates[i].Name, kKindRegister, true, i);
  for (int i = 1; i <= kKeywordCount; ++i) KeywordTree.Add(TKeywordTemplates[i].Name, kKindKeyword, true, i);
  Clear();
}

TAssembler::~TAssembler() { ReleaseRuntimeImage(); }

void TAssembler::ReleaseRuntimeImage() {
  if (RuntimeImage != nullptr) platform::UnmapPages(RuntimeImage, static_cast<std::size_t>(RuntimeImageSize));
  RuntimeImage = nullptr;
  RuntimeImageSize = 0;
  RuntimeEntryPoint = nullptr;
}

void TAssembler::Clear() {
  ReleaseRuntimeImage();
  Program = std::make_unique<TAssemblerProgram>();
  Place = TSourcePlace{};
  Messages = TAssemblerMessages{};
  Pass = TAssemblerPassState{};
  Run = TAssemblerRunState{};
}

TCodeItem* TAssembler::NewItem() {
  TAssemblerProgram& p = *Program;
  TCodeItem* item = p.Items.New();
  if (p.LastItem != nullptr)
    p.LastItem->Next = item;
  else if (p.FirstItem == nullptr)
    p.FirstItem = item;
  p.LastItem = item;
  return item;
}

TAssemblerFixup* TAssembler::NewFixup() {
  TAssemblerProgram& p = *Program;
  TAssemblerFixup* fixup = p.Fixups.New();
  if (p.LastFixup != nullptr)
    p.LastFixup->Next = fixup;
  else
    p.FirstFixup = fixup;
  p.LastFixup = fixup;
  return fixup;
}

TAssemblerSection* TAssembler::NewSection(const std::string& name) {
  TAssemblerSection* section = Program->Sections.New();
  section->Name = name;
  AppendRecord(section, Program->FirstSection, Program->LastSection);
  return section;
}

TAssemblerSegment* TAssembler::NewSegment(const std::string& name) {
  TAssemblerSegment* segment = Program->Segments.New();
  segment->Name = name;
  AppendRecord(segment, Program->FirstSegment, Program->LastSegment);
  return segment;
}

TAssemblerSection* TAssembler::FindOrAddSection(const std::string& name) {
  for (TAssemblerSection* s = Program->FirstSection; s != nullptr; s = s->Next)
    if (s->Name == name) return s;
  return NewSection(name);
}

TAssemblerSegment* TAssembler::FindOrAddSegment(const std::string& name) {
  for (TAssemblerSegment* s = Program->FirstSegment; s != nullptr; s = s->Next)
    if (s->Name == name) return s;
  return NewSegment(name);
}

int32_t TAssembler::SectionCount() const {
  int32_t count = 0;
  for (const TAssemblerSection* s = Program->FirstSection; s != nullptr; s = s->Next) ++count;
  return count;
}

int32_t TAssembler::SectionIndex(const TAssemblerSection* section) const {
  int32_t index = 0;
  for (const TAssemblerSection* s = Program->FirstSection; s != nullptr; s = s->Next, ++index)
    if (s == section) return index;
  return -1;
}

void TAssembler::ResetSections() {
  for (TAssemblerSection* s = Program->FirstSection; s != nullptr; s = s->Next) {
    s->Data.Clear();
    s->Position = 0;
  }
}

void TAssembler::ResetSegments() {
  for (TAssemblerSegment* s = Program->FirstSegment; s != nullptr; s = s->Next) s->Start = 0;
}

void TAssembler::StoreByte(uint8_t value) {
  if (Run.WritePass) {
    if (Pass.CurrentSection != nullptr)
      Pass.CurrentSection->Data.Write(&value, 1);
    else if (Pass.EndOffset < 0 || Pass.Position < Pass.EndOffset)
      Program->OutputStream.Write(&value, 1);
  }
  ++Pass.Position;
}

void TAssembler::EmitByte(int64_t value) {
  if (value >= -128 && value <= -1) value += 256;
  if (Run.WritePass) {
    if (value < 0)
      MakeRangeWarning(kRangeByte, NegativeOverhead(value));
    else if (value > 255)
      MakeRangeWarning(kRangeByte, value - 255);
  }
  StoreByte(static_cast<uint8_t>(value));
}

void TAssembler::EmitWord(int64_t value) {
  if (value >= -32768 && value <= -1) value += 65536;
  if (Run.WritePass) {
    if (value < 0)
      MakeRangeWarning(kRangeWord, NegativeOverhead(value));
    else if (value > 65535)
      MakeRangeWarning(kRangeWord, value - 65535);
  }
  StoreByte(static_cast<uint8_t>(value));
  StoreByte(static_cast<uint8_t>(value >> 8));
}

void TAssembler::EmitDword(int64_t value) {
  if (value >= -2147483648LL && value <= -1) value += 4294967296LL;
  if (Run.WritePass) {
    if (value < 0)
      MakeRangeWarning(kRangeDword, NegativeOverhead(value));
    else if (value > 4294967295LL)
      MakeRangeWarning(kRangeDword, value - 4294967295LL);
  }
  for (int i = 0; i < 4; ++i) StoreByte(static_cast<uint8_t>(value >> (8 * i)));
}

void TAssembler::EmitQword(int64_t value) {
  if (Run.WritePass) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    if (Pass.CurrentSection != nullptr)
      Pass.CurrentSection->Data.Write(bytes, 8);
    else
      Program->OutputStream.Write(bytes, 8);  // the write pass cuts the stream at END afterwards
  }
  Pass.Position += 8;
}

void TAssembler::EmitZeros(int64_t count) {
  for (int64_t i = 0; i < count; ++i) EmitByte(0);
}

void TAssembler::EmitFill(int64_t value, int64_t count) {
  for (int64_t i = 0; i < count; ++i) EmitByte(value & 255);
}

std::string TAssembler::PlaceText() const {
  const int32_t fileIndex = Place.FileIndex;
  if (fileIndex == kFileIndexDefines) return "(defines)";
  if (fileIndex >= 1) {
    const auto index = static_cast<std::size_t>(fileIndex - 1);
    const auto& names = Program->FileNames;
    return "(file)[" + (index < names.size() ? names[index] : std::string("?")) + "]";
  }
  if (fileIndex < 0) {
    const TUserSymbol* macro = Program->UserSymbols.Get(~fileIndex);
    std::string name = "?";
    if (macro != nullptr) name = macro->WrittenName.empty() ? macro->Name : macro->WrittenName;
    return "(macro)[" + name + "]";
  }
  return "(unknown)[?]";
}

std::string TAssembler::MessageLine(const char* kind, const std::string& message) const {
  return std::string(kind) + PlaceText() + "(" + IntegerToText(Place.Line) + "," + IntegerToText(Place.Column) +
         "): " + message + "\r\n";
}

void TAssembler::MakeError(int32_t number, int64_t overhead) { MakeErrorText(AssemblerErrorMessage(number, overhead)); }

void TAssembler::MakeErrorText(const std::string& message) {
  if (Messages.HasError) return;
  Messages.FirstError += MessageLine("Error", message);
  Messages.HasError = true;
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
  Messages.Warnings += MessageLine("Warning", message);
  Messages.HasWarnings = true;
}

void TAssembler::Status(const std::string& text) {
  if (StatusCallback) StatusCallback(text);
}

}  // namespace morvandelisk
