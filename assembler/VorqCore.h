// TAssembler: everything of one assembly. Callers create one object, set
// Target, hand it source text, and ask for an output; the statement parser,
// the passes, the encoder and the writers all work on this object. It runs
// on the caller's thread and is never shared.
//
// Errors: only the first is kept (FirstError, HasError), and every later
// stage stops at HasError. Warnings are collected one line each and never
// stop an assembly.
#pragma once

#include "assembler/AssemblerErrors.h"
#include "assembler/AssemblerExpression.h"
#include "assembler/Int1024.h"
#include "assembler/MemoryStream.h"
#include "assembler/Symbols.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace morvandelisk {

// Output targets that the rest of the system selects.
constexpr uint8_t kTargetCOFF32 = 6;
constexpr uint8_t kTargetRuntime = 14;
constexpr uint8_t kTargetTRI32 = 15;
constexpr uint8_t kTargetBIN = 0;
constexpr uint8_t kTargetCOM = 1;
constexpr uint8_t kTargetPE32 = 3;
constexpr uint8_t kTargetPE64 = 4;
constexpr uint8_t kTargetOMF32 = 12;
constexpr uint8_t kTargetCOFF64 = 7;
constexpr uint8_t kTargetCOFFDOS = 5;
constexpr uint8_t kTargetTRI64 = 16;
constexpr uint8_t kTargetMZEXE = 2;
constexpr uint8_t kTargetELF32 = 8;
constexpr uint8_t kTargetELFX32 = 9;
constexpr uint8_t kTargetELF64 = 10;
constexpr uint8_t kTargetOMF16 = 11;

// The blocks whose statements the passes decide on, as messages name them.
inline constexpr char kPassDecidedBlocks[] = ".if on a value not known where its line is read, .repeat, .while, TIMES";

// FileIndex value of lines that come from the defines' text.
constexpr int32_t kFileIndexDefines = static_cast<int32_t>(0x80000001u);

// Kinds of keyword-tree entries.
enum TKeywordKind : uint8_t {
  kKindPrefix = 1,
  kKindMnemonic = 2,
  kKindRegister = 3,
  kKindKeyword = 4,
  kKindUserSymbol = 5,
};

// Code item kinds (TCodeItem::Kind).
enum TCodeItemKind : uint8_t {
  kItemHead = 1,
  kItemInstruction = 2,
  kItemLabel = 3,
  kItemConstant = 4,
  kItemTimes = 5,
  kItemData = 6,
  kItemDataString = 7,  // DSTR, DWSTR, INCBIN
  kItemReserve = 24,
  kItemEntryPoint = 32,
  kItemOrg = 33,
  kItemStartOffset = 34,
  kItemAlign = 35,
  kItemCPU = 36,
  kItemBits = 37,
  kItemStack = 38,
  kItemHeap = 39,
  kItemCodeBase = 40,
  kItemImageBase = 41,
  kItemLibrary = 44,
  kItemImport = 45,
  kItemExport = 46,
  kItemRepeat = 47,
  kItemWhile = 48,
  kItemIf = 49,
  kItemEnd = 50,
  kItemSmartLink = 51,
  kItemByteDiff = 52,
  kItemStruct = 53,
  kItemStructMember = 54,
  kItemPositionMark = 55,
  kItemSection = 56,
  kItemSegment = 57,
  kItemDirectoryEntry = 58,
  kItemWarning = 59,
  kItemError = 60,
  kItemScript = 61,
  kItemSubsystem = 62,
  kItemCharacteristics = 63,
  kItemDLLCharacteristics = 64,
  kItemSizeOfStackReserve = 65,
  kItemSizeOfStackCommit = 66,
  kItemSizeOfHeapReserve = 67,
  kItemSizeOfHeapCommit = 68,
  kItemImageType = 69,
};

// Prefix codes stored in an instruction item's prefix slots (not the
// indexes of the prefix table).
enum TPrefixCode : int32_t {
  kPrefixA16 = 1,
  kPrefixA32,
  kPrefixA64,
  kPrefixASP,
  kPrefixLOCK,
  kPrefixO16,
  kPrefixO32,
  kPrefixO64,
  kPrefixOSP,
  kPrefixREP,
  kPrefixREPE,
  kPrefixREPNE,
  kPrefixREPNZ,
  kPrefixREPZ,
  kPrefixWAIT,
  kPrefixXACQUIRE,
  kPrefixXRELEASE,
  kPrefixBND,
  kPrefixNOBND,
  kPrefixEVEX,
  kPrefixVEX3,
  kPrefixVEX2,
};

// Prefix slots of an instruction item, in order.
enum TPrefixSlot : int {
  kSlotWait = 0,
  kSlotRep = 1,  // REP class, XACQUIRE, XRELEASE, BND, NOBND
  kSlotLock = 2,
  kSlotSegment = 3,  // register-table index of the segment register
  kSlotOperandSize = 4,
  kSlotAddressSize = 5,
  kPrefixSlotCount = 6,
};

struct TAssemblerFixup;

struct TAssemblerSection {
  std::string Name;
  TInt1024 Flags{};
  TInt1024 Alignment{};
  std::unique_ptr<TAssemblerExpression> FlagsExpression;
  std::unique_ptr<TAssemblerExpression> AlignmentExpression;
  TMemoryStream Data;
  std::vector<TAssemblerFixup*> Relocations;  // filled by fix-up resolution for the object writers
  int32_t Number = 0;                         // 0-based place in the section table
  int64_t Position = 0;                       // current size; kept between SECTION blocks of a pass
  int64_t BaseAddress = 0;                    // the image's address of its start (PE); 0 in objects
  int64_t RVA = 0;                            // set by the PE layout
  TAssemblerSection* Previous = nullptr;
  TAssemblerSection* Next = nullptr;
};

struct TAssemblerSegment {
  std::string Name;
  int32_t Reserved = 0;
  int64_t Start = 0;  // where the segment began in this pass
  TAssemblerSegment* Previous = nullptr;
  TAssemblerSegment* Next = nullptr;
};

// One instruction operand, filled by the operand parser, read by the encoder.
struct TOperandRecord {
  uint64_t Classes = 0;         // operand-class bits of the instruction tables
  uint32_t Decorators = 0;      // opmask, {z}, broadcast, rounding
  uint32_t DecoratorsHigh = 0;  // copied with Decorators
  uint32_t RelocationFlags = 0;
  int32_t DisplacementSize = 0;  // 8, 16, 32 or 64 when written inside the brackets
  uint8_t BaseRegister = 0;      // register-table indexes, 0 none
  uint8_t IndexRegister = 0;
  int32_t RIPMark = 0;                                    // -1 when the reference names RIP
  std::unique_ptr<TAssemblerExpression> ScaleExpression;  // nullptr: the scale 1
  std::unique_ptr<TAssemblerExpression> OffsetExpression;
  int32_t HintBase = 0;
  int32_t HintType = 0;  // 0 none, 1 make base, 2 not base, 3 summed
  uint32_t EAFlags = 0;  // 1 byte disp, 2 word/dword disp, 4 NOSPLIT, 8 REL, 16 ABS, 64 MIB
};

// The operands of an instruction item, stored at their count. Reading past
// the count gives an empty record, as an unused slot always read.
class TOperandList {
 public:
  const TOperandRecord& operator[](std::size_t index) const { return index < count_ ? records_[index] : Empty(); }
  TOperandRecord& Mutable(std::size_t index) { return records_[index]; }
  std::size_t size() const { return count_; }
  void Attach(TOperandRecord* records, std::size_t count) {
    records_ = records;
    count_ = static_cast<uint8_t>(count);
  }

 private:
  static const TOperandRecord& Empty() {
    static const TOperandRecord empty{};
    return empty;
  }
  TOperandRecord* records_ = nullptr;  // owned by the program's operand arena
  uint8_t count_ = 0;
};

// The encoder's working state of one instruction item; the parser leaves it
// zero, so what the parser produced never mixes with what a pass computed.
struct TEncoderScratch {
  uint16_t RexBits = 0;
  int8_t AddressSize = 0;
  int8_t VexRegister = 0;
  uint8_t VexMap = 0;
  uint8_t VexWLP = 0;
  uint8_t TupleType = 0;
  uint8_t EvexP0 = 0;
  uint8_t EvexP2 = 0;
  bool RexDone = false;
  // Jump relaxation: once a jump has grown after the pass cap it stays long,
  // so a layout that flips between forms settles.
  bool KeepLong = false;
  bool LastShort = false;
  int16_t TemplateBits = 0;   // the mode and CPU level the row below was chosen for
  int32_t TemplateCPU = 0;
  int32_t LastPosition = -1;  // where the item stood in the previous pass
  int32_t Template = -1;      // the row chosen once, when no short form was in question
};
static_assert(sizeof(TEncoderScratch) <= 28, "the encoder's state stays narrow: every instruction item holds one");

// One statement of the parsed program. The fields every pass reads come
// first, so a walk over the items touches one cache line of each.
struct TCodeItem {
  uint8_t Kind = 0;
  uint8_t OperandCount = 0;
  uint16_t MnemonicIndex = 0;
  int32_t SymbolIndex = -1;
  // Source position.
  int32_t Line = 0;
  int32_t Column = 0;
  int32_t FileIndex = 0;
  int32_t Serial = 0;       // the order in which the text was read: the order of its messages
  int32_t ElementSize = 0;  // a struct member's; a reservation's statement word (keyword index, 0 for DUP (?))
  int64_t Count = 0;  // .if: 1 when its condition, and each one before it in its chain, was a number as its line was read
  // Tree and list links.
  TCodeItem* Next = nullptr;
  TCodeItem* Body = nullptr;
  TCodeItem* ElseBody = nullptr;
  TCodeItem* Parent = nullptr;
  // Instruction part, as the parser read it.
  std::array<int32_t, kPrefixSlotCount> Prefixes{};
  int8_t EncodingScheme = 0;       // kPrefixEVEX, kPrefixVEX3, kPrefixVEX2 or 0
  int8_t RoundingCode = -1;        // -1 none, 5 rn-sae, 6 rd-sae, 7 ru-sae, 8 rz-sae, 9 sae
  uint8_t BroadcastOperand = 255;  // 255 none
  TEncoderScratch Encoding;
  TOperandList Operands;
  // Directive fields.
  int32_t SecondSymbol = -1;
  int32_t ThirdSymbol = -1;
  std::unique_ptr<TAssemblerExpression> Expression;
  std::unique_ptr<TAssemblerExpression> SecondExpression;
  std::string Text;
  TAssemblerSegment* Segment = nullptr;
  TAssemblerSection* Section = nullptr;
};

// A place whose bytes come from an expression, resolved after the passes.
// One is made for nearly every instruction with a constant: its fields are
// packed so the narrow ones share words.
struct TAssemblerFixup {
  TAssemblerSegment* Segment = nullptr;
  TAssemblerSection* Section = nullptr;  // nullptr: the flat output
  std::unique_ptr<TAssemblerExpression> Expression;
  TUserSymbol* Symbol = nullptr;
  TAssemblerSection* TargetSection = nullptr;  // a section-relative relocation's section
  TAssemblerFixup* Next = nullptr;
  const char* Message = "";  // the range text of the request: always a literal
  int64_t Addend = 0;        // what a relocation adds to its symbol (the place may hold it too)
  int64_t Min = 0;
  int64_t Max = 0;
  int32_t Position = 0;
  uint32_t RelocationFlags = 0;
  int32_t Line = 0;
  int32_t Column = 0;
  int32_t FileIndex = 0;
  int32_t Serial = 0;      // the item's (TCodeItem::Serial)
  int32_t HereAdjust = 0;  // minus the instruction bytes before the place: "$" is the instruction start
  int32_t Trailing = 0;    // instruction bytes after the place: a relative value counts from the instruction end
  int16_t Bits = 0;
  // What the relocation fills, from the place on: Bits, or the output's
  // widest relocation where the field is wider (its high part holds zeros).
  int16_t RelocationBits = 0;
  int8_t Sign = 0;       // -1 signed, 0 either, 1 unsigned
  int8_t RangeMode = 0;  // 0 by width, 1 and 2 Min..Max, 3 sign-extended byte
  bool Relative = false;
  bool SignExtended = false;  // see TFixupRequest
  bool NeedsRelocation = false;
  bool AbsoluteTarget = false;  // relocated against the absolute section: the place refers to a number
};

struct TDirectoryEntry {
  TAssemblerSection* Section = nullptr;
  int64_t StartOffset = 0;
  int64_t Size = 0;
};

// Range-warning kinds of MakeRangeWarning.
enum TRangeWarningKind : int32_t {
  kRangeByte = 0,
  kRangeWord = 1,
  kRangeDword = 2,
  kRangeSymbolNotFound = 3,
  kRangeFixupInBSS = 4,
};

// Owns records of one kind at stable addresses; their order lives in the
// records' own links. Records are freed only all together.
template <typename T>
class TRecordArena {
 public:
  TRecordArena() = default;
  TRecordArena(const TRecordArena&) = delete;
  TRecordArena& operator=(const TRecordArena&) = delete;
  ~TRecordArena() {
    for (TBlock& block : blocks_) {
      for (std::size_t i = 0; i < block.Built; ++i) block.Records[i].~T();
      ::operator delete(static_cast<void*>(block.Records));
    }
  }

  T* New() { return NewRun(1); }
  // count records side by side (at most the first block's size).
  T* NewRun(std::size_t count) {
    if (blocks_.empty() || blocks_.back().Built + count > blocks_.back().Capacity) {
      const std::size_t capacity = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().Capacity * 2, kLargestBlock);
      blocks_.reserve(blocks_.size() + 1);
      blocks_.push_back({static_cast<T*>(::operator new(sizeof(T) * capacity)), capacity, 0});
    }
    TBlock& block = blocks_.back();
    T* run = block.Records + block.Built;
    for (std::size_t i = 0; i < count; ++i) {
      new (run + i) T();
      ++block.Built;
    }
    count_ += count;
    return run;
  }
  std::size_t Count() const { return count_; }

 private:
  // Records come in blocks, one allocation each, built only as they are
  // handed out: a small program (a test makes thousands) touches a few
  // records, a large one gets blocks that grow to the largest size.
  static constexpr std::size_t kFirstBlock = 8;
  static constexpr std::size_t kLargestBlock = 256;
  struct TBlock {
    T* Records;
    std::size_t Capacity;
    std::size_t Built;
  };
  std::vector<TBlock> blocks_;
  std::size_t count_ = 0;
};

// Options and TARGET parameters: set by the caller or by directives, kept by
// Clear.
struct TAssemblerOptions {
  uint8_t Target = kTargetRuntime;
  int32_t OptimizeLevel = 1;
  int32_t PassCountOverride = -1;
  uint8_t DefaultFlags = 0;  // bit 0 REL, bit 1 BND
  uint8_t UseDLLLoader = 0;
  int64_t StackSize = 0xFFFF;
  int64_t HeapSize = 0;
  int64_t ImageBase = 0;
  int64_t CodeBase = 0;
  int64_t Subsystem = 2;
  int64_t Characteristics = 0x30F;
  int64_t DLLCharacteristics = 0;
  int64_t SizeOfStackReserve = 0x100000;
  int64_t SizeOfStackCommit = 0x2000;
  int64_t SizeOfHeapReserve = 0x100000;
  int64_t SizeOfHeapCommit = 0x2000;
  int64_t ImageType = 1;
};

// Where the reader (or the pass) stands; messages name this place.
struct TSourcePlace {
  int32_t Line = 1;
  int32_t Column = 0;
  int32_t FileIndex = 0;
  int32_t StatementColumn = 0;
  std::string CurrentFileName;  // empty for text given to Parse directly
};

// One bound on what the loops of an assembly may do, in time and memory:
// .repeat, .while, TIMES and DUP in the passes, "!repeat" and "!while" as
// the text is read. Each round is a step, and so is each statement a round
// assembles or reads, each 64 characters of text a round reads and each
// node of an expression a round keeps for the writer; the steps of every
// pass count together. The inline assembler of a song is assembled where
// the song is edited, so no line may hold the assembly for long.
constexpr int64_t kMaxLoopSteps = int64_t{1} << 22;

// The text values the expressions of an assembly may build outside loops,
// in bytes over every pass (inside loops their bytes weigh loop steps): a
// short line may join or copy a text of megabytes, and a "!set" keeps it.
constexpr int64_t kMaxTextBytes = int64_t{1} << 25;

struct TAssemblerMessages {
  std::string FirstError;
  bool HasError = false;
  // Every warning line, in the order of the statements they name (each
  // sorted in where the passes or the writer add to it).
  std::string Warnings;
  bool HasWarnings = false;
  struct TWarning {
    int32_t Serial = 0;    // the statement's TCodeItem::Serial
    bool Read = false;     // given while the text was read, not by a pass or a writer
    std::string Line;
  };
  std::vector<TWarning> WarningList;
  int32_t ErrorSerial = 0;  // the statement of the first error
  bool ErrorWhileReading = false;  // raised while the text was read: nothing after its statement was
  int32_t ErrorLoopSerial = -1;    // then: the outermost loop whose body was being read (Run.OpenLoopSerial)
  bool ErrorIsUndefinedName = false;  // "Symbol not found" of a name a pass read
  bool ErrorIsLoopLimit = false;      // the loops ran out of steps (or the text values of their bytes)
  bool ErrorOfWriter = false;         // raised once the passes were over (a whole-program check among them)
  bool ErrorOfWholeProgram = false;   // no one statement's (a layout that does not settle)
};

// What one assembly pass starts afresh.
struct TAssemblerPassState {
  int32_t Position = 0;
  TAssemblerSegment* CurrentSegment = nullptr;
  TAssemblerSection* CurrentSection = nullptr;
  int32_t StartOffset = 0;
  bool StartOffsetSet = false;
  int32_t EndOffset = -1;
  TAssemblerSection* EntryPointSection = nullptr;
  int64_t EntryPointOffset = 0;
  TAssemblerSegment* EntryPointSegment = nullptr;  // an MZ program's SEGMENT of the entry
  const TCodeItem* EntryPointItem = nullptr;       // where the writer says it cannot reach it
  // COFFDOS and PE: each section by the 8 bytes of its name the header keeps.
  std::unordered_map<std::string, const TAssemblerSection*> SectionsByCutName;
  int32_t CPULevel = 111;
  int32_t Bits = 32;
};

// The state of one run of the parser and the passes over the program.
struct TAssemblerRunState {
  bool WritePass = false;
  int32_t CurrentPass = 0;
  int32_t PassCount = 0;
  int64_t Counter = 0;  // __COUNTER__
  int32_t CodeSize = 0;
  bool ResolvingFixups = false;
  int32_t MacroLocalCounter = 0;    // makes macro-local names unique
  int64_t LoopSteps = 0;            // of kMaxLoopSteps, so far in this assembly
  int64_t ReadLoopSteps = -1;       // of them, those the reader took (-1 until the passes start)
  int64_t TextBytes = 0;            // of kMaxTextBytes, built outside loops so far in this assembly
  int64_t ReadTextBytes = -1;       // of them, those the reader built (-1 until the passes start)
  int32_t LoopDepth = 0;            // loops running now, in the passes or the reader
  TSourcePlace LoopPlace;           // the innermost of them: where its statement begins
  int32_t LoopSerial = 0;           // and its statement's serial
  int32_t ParseDepth = 0;           // nested parses (includes, macros, loops)
  int64_t NestedParses = 0;         // all of them in this assembly
  int32_t BlockDepth = 0;           // open blocks, across nested parses
  // Blocks being read, across nested parses (includes, macro expansions),
  // whose statements the passes decide on: .repeat, .while, TIMES and an
  // .if on a value only the passes know; of them the ones that repeat.
  int32_t PassDecidedDepth = 0;
  int32_t PassRepeatedDepth = 0;
  int32_t OpenLoopSerial = -1;      // the outermost .repeat or .while whose body is being read, -1 none
  uint8_t OutputKind = 0;           // 0 while assembling; the resolving writer's kind afterwards
  bool PassesOver = false;          // the passes are done: what fails now is the whole program
  uint8_t SegmentMode = 0;          // MZ: 1 inside SEG16, 2 inside OFS16 (what a symbol's value means)
  bool LayoutChanged = false;       // a label moved in this pass
  int32_t HereAdjust = 0;           // see TAssemblerFixup::HereAdjust
  int32_t PassSerial = 0;           // counts every pass run (sizing and write), 0 while the text is read
  int32_t ItemSerial = 0;           // items made so far (TCodeItem::Serial)
  int32_t CurrentSerial = 0;        // the statement read, walked or resolved now: its messages' order
  bool Salvaging = false;           // warnings before an error are being gathered (see GatherWarningsBeforeError)
  int32_t LastStartOffset = 0;      // the flat output's origin at the end of the last pass
};

// Everything the source defines, owned in one place: code items, symbols
// and their trees, sections, segments, fix-ups, imports and exports.
struct TAssemblerProgram {
  TAssemblerProgram();

  std::vector<std::string> FileNames;
  TSymbolTree FileNameTree;  // upper-case file name to its number
  std::unique_ptr<TSymbolTree> UserSymbolTree = std::make_unique<TSymbolTree>();
  std::unique_ptr<TSymbolTree> LocalSymbolTree = std::make_unique<TSymbolTree>();
  std::unique_ptr<TSymbolTree> StructSymbolTree = std::make_unique<TSymbolTree>();
  TUserSymbolList UserSymbols;
  // Declared after the symbols: exports unlink from their symbol when freed.
  std::vector<std::unique_ptr<TAssemblerImportLibraryItem>> ImportLibraries;
  std::vector<std::unique_ptr<TAssemblerImportItem>> Imports;
  std::vector<std::unique_ptr<TAssemblerExportItem>> Exports;
  std::string CurrentLibrary;
  std::string LastGlobalLabel;
  int32_t DefineCount = 0;  // DEFINEs made so far: without one no line needs expanding
  // Rows the encoder's search chose, by everything the search reads (its
  // mnemonic, operand classes, decorators, prefixes, mode, CPU level,
  // optimisation); rows chosen with a short jump in question are not kept.
  struct TTemplateKeyHash {
    std::size_t operator()(const std::array<uint64_t, 20>& key) const {
      uint64_t h = 0x9E3779B97F4A7C15ull;
      for (const uint64_t w : key) h = (h ^ w) * 0xBF58476D1CE4E5B9ull + (h >> 29);
      return static_cast<std::size_t>(h);
    }
  };
  std::unordered_map<std::array<uint64_t, 20>, int32_t, TTemplateKeyHash> TemplateMemo;
  int32_t SymbolTableCount = 0;

  TRecordArena<TCodeItem> Items;
  TRecordArena<TOperandRecord> OperandRecords;  // instruction items' operands
  TRecordArena<TAssemblerFixup> Fixups;
  TRecordArena<TAssemblerSection> Sections;
  TRecordArena<TAssemblerSegment> Segments;
  TCodeItem* FirstItem = nullptr;
  TCodeItem* LastItem = nullptr;
  TAssemblerFixup* FirstFixup = nullptr;
  TAssemblerFixup* LastFixup = nullptr;
  TAssemblerSection* FirstSection = nullptr;
  TAssemblerSection* LastSection = nullptr;
  TAssemblerSegment* FirstSegment = nullptr;
  TAssemblerSegment* LastSegment = nullptr;

  TMemoryStream OutputStream;
  std::array<TDirectoryEntry, 16> DirectoryEntries{};

  // Names the reader met while they were still undefined and that no pass
  // reads again: dropped from an expression by folding (0*x) or read by a
  // statement carried out at once (!IF). One still undefined when the passes
  // start is an error at its place.
  struct TNameUse {
    int32_t Symbol = -1;
    int32_t Line = 0;
    int32_t Column = 0;
    int32_t FileIndex = 0;
    int32_t Serial = 0;
  };
  std::vector<TNameUse> UnresolvedNameUses;
  // Each expansion of a multi-line macro: the macro and the place that used
  // it. The lines of an expansion carry FileIndex ~n for expansion n, so a
  // message inside names the use too.
  struct TExpansion {
    int32_t Macro = -1;
    int32_t Line = 0;
    int32_t Column = 0;
    int32_t FileIndex = 0;
  };
  std::vector<TExpansion> Expansions;
  // PrepareProgram ran on the program as it stands (a further Parse clears it).
  bool Prepared = false;
};

class TAssembler {
 public:
  TAssembler();
  ~TAssembler();
  TAssembler(const TAssembler&) = delete;
  TAssembler& operator=(const TAssembler&) = delete;

  // Frees the program and clears the messages and every state; Options stay.
  void Clear();
  void ResetPassState() { Pass = TAssemblerPassState{}; }

  // Appends source text to the program (the statement parser). Does nothing
  // for an empty text or once an error is set.
  void Parse(const std::string& source);
  // Parses a file's bytes with FileIndex naming it; a missing, unreadable or
  // oversized file is error 23.
  void ParseFile(const std::string& fileName);

  // Imports and exports of LIBRARY, EXPORT and their items.
  void AddImport(int32_t symbolIndex, const std::string& libraryName, const std::string& functionName);
  void AddExport(int32_t symbolIndex, const std::string& exportName);

  // The back end (Passes.cpp, Fixups.cpp, output/): runs the passes; true
  // without an error.
  bool RunPasses();
  // Writes the chosen target's file (BIN, COM, TRI32, TRI64) into stream;
  // false on an error or an unsupported target.
  bool SaveToStream(TMemoryStream& stream);
  // The relocatable code image of the code host.
  bool WriteTRIImage(TMemoryStream& stream);

  TCodeItem* NewItem();
  TAssemblerFixup* NewFixup();
  TAssemblerSection* NewSection(const std::string& name);
  TAssemblerSegment* NewSegment(const std::string& name);
  TAssemblerSection* FindOrAddSection(const std::string& name);
  TAssemblerSegment* FindOrAddSegment(const std::string& name);
  int32_t SectionCount() const;
  // 0-based place in the section list, -1 when absent.
  int32_t SectionIndex(const TAssemblerSection* section) const;
  // Empties every section (data and size) or segment start for a new pass.
  void ResetSections();
  void ResetSegments();

  // Emitting: every pass counts Position; only the write pass stores bytes
  // and gives range warnings.
  void EmitByte(int64_t value);
  void EmitWord(int64_t value);
  void EmitDword(int64_t value);
  void EmitQword(int64_t value);
  void EmitZeros(int64_t count);
  void EmitFill(int64_t value, int64_t count);

  // Overhead: how far the value lies outside its range (errors 41 to 43).
  void MakeError(TAssemblerError error, int64_t overhead = 0);
  void MakeErrorText(const std::string& message);
  void MakeRangeWarning(int32_t kind, uint64_t overhead);
  void MakeWarning(const std::string& message);
  // The same warning at the same place is recorded once (a value some
  // statements evaluate more than once in the write pass).
  void MakeWarningOnce(const std::string& message);
  // A warning about a value that expressions compute (a division by zero, a
  // float out of its format's range): said once, where the value is final,
  // while the text is read (at the statement) or in the write pass, never in
  // the sizing passes that evaluate it again.
  void MakeValueWarning(const std::string& message);
  // Counts steps of the running loop against kMaxLoopSteps (nothing outside
  // a loop). Past the bound: false, with the error raised at the innermost
  // running loop's statement.
  bool CountLoopSteps(int64_t steps);
  // Counts the bytes of a text value an expression built: loop steps inside
  // a loop, else against kMaxTextBytes. Past the bound: false, with the
  // error raised.
  bool CountTextBytes(int64_t bytes);
  // Refuses a loop's count before it runs: what (e.g. "TIMES count") is
  // more than the steps left. False with the error raised, naming the count
  // as written.
  bool LoopCountFits(const std::string& what, int64_t count, const std::string& text);
  // After the first error: runs the program once more without the
  // statement of that error (and, for an error raised while the text was
  // read, without what was read after it), so that the warnings of the
  // statements before it (a value cut to its field, found only when the
  // writer resolves it) are reported with the error. A further error stops
  // it there; the warnings of statements after the error are not taken. The
  // error and the output stay as they were. Orders the warnings.
  void GatherWarningsBeforeError();
  // Sorts the warnings into the order of the statements they name.
  void SortWarnings();
  void Status(const std::string& text);
  // "(defines)", "(file)[name]", "(macro)[name]" or "(unknown)[?]".
  std::string PlaceText() const { return PlaceText(Place.FileIndex); }
  std::string PlaceText(int32_t fileIndex) const;
  // The macro of an expansion's FileIndex, "?" for none.
  std::string MacroNameOf(int32_t fileIndex) const;

  TSymbolTree KeywordTree;  // filled once from the vocabulary tables
  TAssemblerOptions Options;
  TSourcePlace Place;
  TAssemblerMessages Messages;
  TAssemblerPassState Pass;
  TAssemblerRunState Run;
  std::unique_ptr<TAssemblerProgram> Program;
  std::function<void(const std::string&)> StatusCallback;

  void* RuntimeImage = nullptr;
  int32_t RuntimeImageSize = 0;
  void* RuntimeEntryPoint = nullptr;

 private:
  // "Error" or "Warning", the place, the line and column, the message, CR LF.
  std::string MessageLine(const char* kind, const std::string& message) const;
  // SaveToStream without its gathering of warnings after an error.
  bool WriteOutput(TMemoryStream& stream);
  void StoreByte(uint8_t value);
  void AddWarningLine(std::string line);
  void ReleaseRuntimeImage();
};

}  // namespace morvandelisk
