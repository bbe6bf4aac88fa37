#include "assembler/VorqCore.h"

#include "assembler/AssemblerUtils.h"
#include "assembler/InstructionTables.h"
#include "platform/ExecutableMemory.h"

namespace morvandelisk {

namespace {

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
  item->Serial = Run.ItemSerial++;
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

std::string TAssembler::PlaceText(int32_t fileIndex) const {
  if (fileIndex == kFileIndexDefines) return "(defines)";
  if (fileIndex >= 1) {
    const auto index = static_cast<std::size_t>(fileIndex - 1);
    const auto& names = Program->FileNames;
    return "(file)[" + (index < names.size() ? names[index] : std::string("?")) + "]";
  }
  if (fileIndex < 0) return "(macro)[" + MacroNameOf(fileIndex) + "]";
  return "(unknown)[?]";
}

std::string TAssembler::MacroNameOf(int32_t fileIndex) const {
  const auto& expansions = Program->Expansions;
  const auto at = static_cast<std::size_t>(~fileIndex);
  const TUserSymbol* macro = at < expansions.size() ? Program->UserSymbols.Get(expansions[at].Macro) : nullptr;
  if (macro == nullptr) return "?";
  return macro->WrittenName.empty() ? macro->Name : macro->WrittenName;
}

std::string TAssembler::MessageLine(const char* kind, const std::string& message) const {
  std::string line = std::string(kind) + PlaceText() + "(" + IntegerToText(Place.Line) + "," +
                     IntegerToText(Place.Column) + "): " + message;
  // Inside a macro's expansion the line of the macro is the same for every
  // use: the uses, innermost first, say which one it was.
  const char* separator = " (in ";
  for (int32_t fileIndex = Place.FileIndex; fileIndex < 0 && fileIndex != kFileIndexDefines;) {
    const auto at = static_cast<std::size_t>(~fileIndex);
    if (at >= Program->Expansions.size()) break;
    const TAssemblerProgram::TExpansion& use = Program->Expansions[at];
    line += separator + MacroNameOf(fileIndex) + " used at " + PlaceText(use.FileIndex) + "(" +
            IntegerToText(use.Line) + "," + IntegerToText(use.Column) + ")";
    separator = ", in ";
    fileIndex = use.FileIndex;
  }
  if (separator[0] == ',') line += ")";
  return line + "\r\n";
}

void TAssembler::MakeError(TAssemblerError error, int64_t overhead) {
  MakeErrorText(AssemblerErrorMessage(error, overhead));
}

void TAssembler::MakeErrorText(const std::string& message) {
  if (Messages.HasError) return;
  Messages.FirstError += MessageLine("Error", message);
  Messages.HasError = true;
  Messages.ErrorSerial = Run.CurrentSerial;
  Messages.ErrorWhileReading = Run.ParseDepth > 0;
  Messages.ErrorLoopSerial = Messages.ErrorWhileReading ? Run.OpenLoopSerial : -1;
  Messages.ErrorIsUndefinedName = false;
  Messages.ErrorIsLoopLimit = false;
  Messages.ErrorOfWriter = Run.PassesOver;
  Messages.ErrorOfWholeProgram = false;
}

void TAssembler::MakeRangeWarning(int32_t kind, uint64_t overhead) {
  std::string message;
  switch (kind) {
    case kRangeByte: message = RangeErrorMessage(kErrorByteRange, std::to_string(overhead)); break;
    case kRangeWord: message = RangeErrorMessage(kErrorWordRange, std::to_string(overhead)); break;
    case kRangeDword: message = RangeErrorMessage(kErrorDwordRange, std::to_string(overhead)); break;
    case kRangeSymbolNotFound: message = "Symbol not found"; break;
    case kRangeFixupInBSS: message = "Fix up in BSS range"; break;
    default: break;
  }
  MakeWarning(message);
}

void TAssembler::AddWarningLine(std::string line) {
  Messages.Warnings += line;
  Messages.HasWarnings = true;
  const bool read = Run.PassSerial == 0 && !Run.ResolvingFixups;
  Messages.WarningList.push_back({Run.CurrentSerial, read, std::move(line)});
}

void TAssembler::MakeWarning(const std::string& message) { AddWarningLine(MessageLine("Warning", message)); }

void TAssembler::MakeWarningOnce(const std::string& message) {
  std::string line = MessageLine("Warning", message);
  if (Messages.Warnings.find(line) != std::string::npos) return;
  AddWarningLine(std::move(line));
}

void TAssembler::SortWarnings() {
  auto& list = Messages.WarningList;
  const auto bySerial = [](const TAssemblerMessages::TWarning& a, const TAssemblerMessages::TWarning& b) {
    return a.Serial < b.Serial;
  };
  if (std::is_sorted(list.begin(), list.end(), bySerial)) return;
  std::stable_sort(list.begin(), list.end(), bySerial);
  Messages.Warnings.clear();
  for (const TAssemblerMessages::TWarning& w : list) Messages.Warnings += w.Line;
}

namespace {
// How often the warnings before an error are gathered anew without one
// more failing statement.
constexpr int32_t kSalvageRounds = 4;

// Drops the item numbered cut with what it holds, and when after is set
// every item read after it too.
TCodeItem* PruneItems(TCodeItem* first, int32_t cut, bool after, TCodeItem** last) {
  TCodeItem* head = nullptr;
  TCodeItem* tail = nullptr;
  for (TCodeItem* item = first; item != nullptr; item = item->Next) {
    if (item->Serial == cut || (after && item->Serial > cut)) continue;
    item->Body = PruneItems(item->Body, cut, after, nullptr);
    item->ElseBody = PruneItems(item->ElseBody, cut, after, nullptr);
    (tail != nullptr ? tail->Next : head) = item;
    tail = item;
  }
  if (tail != nullptr) tail->Next = nullptr;
  if (last != nullptr) *last = tail;
  return head;
}
}  // namespace

void TAssembler::GatherWarningsBeforeError() {
  if (!Messages.HasError || Run.Salvaging || !Program) {
    SortWarnings();
    return;
  }
  std::string firstError = Messages.FirstError;
  int32_t cut = Messages.ErrorSerial;
  const bool ofStatement = !Messages.ErrorOfWholeProgram && !Messages.ErrorOfWriter;
  const bool whileReading = Messages.ErrorWhileReading;
  // An error inside a loop's body, met as the text was read, leaves the
  // loop without the rest of its text: its rounds are not run again.
  const int32_t from = whileReading && Messages.ErrorLoopSerial >= 0 ? std::min(cut, Messages.ErrorLoopSerial) : cut;
  TSourcePlace place = Place;
  // The passes and the writer give their warnings again; those of the
  // reader stand (it does not read the text again).
  auto& list = Messages.WarningList;
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return !w.Read; }), list.end());
  Messages.Warnings.clear();
  for (const TAssemblerMessages::TWarning& w : list) Messages.Warnings += w.Line;
  TAssemblerProgram& p = *Program;
  const std::size_t kept = list.size();
  // The labels after the error stay placed: the statements before it that
  // name one read it as they would have.
  int32_t pruneAt = from;
  bool pruneAfter = whileReading;
  bool readError = whileReading;  // the error reported is still the reader's
  // The steps the passes took before the error are taken again, once for
  // all the rounds below.
  if (Run.ReadLoopSteps >= 0) Run.LoopSteps = Run.ReadLoopSteps;
  if (Run.ReadTextBytes >= 0) Run.TextBytes = Run.ReadTextBytes;
  for (int32_t round = 0; round < kSalvageRounds; ++round) {
    p.FirstItem = PruneItems(p.FirstItem, pruneAt, pruneAfter, &p.LastItem);
    p.FirstFixup = p.LastFixup = nullptr;
    p.Prepared = false;  // an error there left the program half prepared
    list.resize(kept);
    Messages.HasError = false;
    Messages.FirstError.clear();
    Run.Salvaging = true;
    if (p.FirstItem != nullptr) {
      TMemoryStream ignored;
      WriteOutput(ignored);
    }
    Run.Salvaging = false;
    // A name only the dropped text defines is no error of the statement
    // that reads it: the list ends there. So does the loop limit once the
    // rounds before took their steps.
    if (!Messages.HasError || Messages.ErrorIsUndefinedName || (round > 0 && Messages.ErrorIsLoopLimit)) break;
    // An error of a statement before the one reported (a name no statement
    // defines is found before the passes run, an encoding error earlier in
    // the text by them, before a line the reader refused) is the first
    // error: the text's order decides. Not after an error of the whole
    // program (a layout that does not settle), where what the rounds
    // without a statement find is no answer. The text the reader never
    // read defines nothing the statements before it name: those lines end
    // the rounds above, as "Symbol not found".
    // A whole-program error (no line, or found by the writer) and one more
    // error of the same line (a statement of several items) leave the first
    // as it was.
    const bool otherLine = Place.Line > 0 && (Place.Line != place.Line || Place.FileIndex != place.FileIndex);
    if (ofStatement && Messages.ErrorSerial < cut && otherLine && !Messages.ErrorIsLoopLimit &&
        !Messages.ErrorOfWriter && !Messages.ErrorOfWholeProgram) {
      firstError = Messages.FirstError;
      cut = Messages.ErrorSerial;
      place = Place;
      readError = false;
    }
    // Another statement's error (a later one, or one the checks of the
    // whole program passed over) stops the passes before the writer gives
    // the warnings of the statements before the error: the next round goes
    // without it.
    pruneAt = Messages.ErrorSerial;
    pruneAfter = false;
  }
  list.erase(std::remove_if(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end(),
                            [&](const auto& w) { return w.Serial >= cut; }),
             list.end());
  Messages.Warnings.clear();
  for (const TAssemblerMessages::TWarning& w : list) Messages.Warnings += w.Line;
  Messages.FirstError = firstError;
  Messages.HasError = true;
  Messages.ErrorSerial = cut;
  Messages.ErrorWhileReading = readError;
  Place = place;
  SortWarnings();
}

void TAssembler::MakeValueWarning(const std::string& message) {
  if (!Run.WritePass && Run.CurrentPass != 0) return;
  // While the text is read the reader stands behind the expression: the
  // message names the statement, as the write pass does.
  const int32_t column = Place.Column;
  if (!Run.WritePass) Place.Column = Place.StatementColumn;
  MakeWarningOnce(message);
  Place.Column = column;
}

namespace {
std::string LoopLimitText() {
  return "the loops of an assembly may take " + std::to_string(kMaxLoopSteps) +
         " steps in all (each round, and each statement a round assembles, in every pass)";
}
}  // namespace

bool TAssembler::CountLoopSteps(int64_t steps) {
  if (Run.LoopDepth <= 0) return true;
  Run.LoopSteps += steps;
  if (Run.LoopSteps <= kMaxLoopSteps) return true;
  const TSourcePlace place = Place;
  const int32_t serial = Run.CurrentSerial;
  Place = Run.LoopPlace;
  Place.Column = Run.LoopPlace.StatementColumn;
  Run.CurrentSerial = Run.LoopSerial;
  MakeErrorText("Loop limit reached: " + LoopLimitText());
  Messages.ErrorIsLoopLimit = true;
  Place = place;
  Run.CurrentSerial = serial;
  return false;
}

bool TAssembler::CountTextBytes(int64_t bytes) {
  // A text is copied at each node that yields it (and again where it is
  // joined or stored); each kTextBytesPerStep of it is about the work of a
  // statement.
  constexpr int64_t kTextBytesPerStep = 4;
  if (Run.LoopDepth > 0) return CountLoopSteps(bytes / kTextBytesPerStep);
  Run.TextBytes += bytes;
  if (Run.TextBytes <= kMaxTextBytes) return true;
  MakeErrorText("Text values too long: the expressions of an assembly may build " + std::to_string(kMaxTextBytes) +
                " bytes of text in all, outside loops (each text each time it is made, in every pass)");
  // A bound of the whole assembly, as the loop limit is: the statement that
  // reaches it is no more at fault than those before it.
  Messages.ErrorIsLoopLimit = true;
  return false;
}

bool TAssembler::LoopCountFits(const std::string& what, int64_t count, const std::string& text) {
  if (count <= kMaxLoopSteps) return true;
  MakeErrorText(what + " " + text + " is past the loop limit: " + LoopLimitText());
  return false;
}

void TAssembler::Status(const std::string& text) {
  if (StatusCallback) StatusCallback(text);
}

}  // namespace morvandelisk
