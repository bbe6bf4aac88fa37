// The assembler's name containers: user symbols, the character tries of the
// keyword table and the user names, the export-name trie of a DLL being
// read, the string-to-integer hash map, and the import and export entries
// that symbols link to. All run on the assembler's thread; none is locked.
#pragma once

#include "assembler/AssemblerExpression.h"
#include "assembler/AssemblerValue.h"
#include "platform/DynamicLibrary.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvandelisk {

struct TAssemblerSection;
struct TAssemblerSegment;
struct TAssemblerImportItem;
struct TAssemblerExportItem;

// The values of TUserSymbol::SymbolType. No statement gives 3, 6 or 10.
enum TUserSymbolType : uint8_t {
  kSymbolUndefined = 0,  // created by a reference before its definition
  kSymbolLabel = 1,
  kSymbolAssignment = 2,  // name = expression
  kSymbolSingleLineMacro = 4,
  kSymbolMultiLineMacro = 5,
  kSymbolImport = 7,
  kSymbolSegment = 8,
  kSymbolStruct = 9,
  kSymbolConstant = 11,  // EQU and DEFINE
  kSymbolStructMember = 12,
};

struct TUserSymbol {
  TUserSymbol(std::string name, std::string writtenName) : Name(std::move(name)), WrittenName(std::move(writtenName)) {}

  uint8_t SymbolType = kSymbolUndefined;
  std::string Name;         // upper case: the key of the user symbol trie
  std::string WrittenName;  // as first written
  std::string Body;         // DEFINE replacement or MACRO text
  int32_t ParameterCount = 0;
  bool Variadic = false;                             // a macro whose parameter list ended with "..."
  int32_t LocalCount = 0;                            // names a macro body declares with LOCAL
  std::unique_ptr<TAssemblerExpression> Expression;  // assignment, EQU, struct member
  TAssemblerSegment* Segment = nullptr;
  TAssemblerSection* Section = nullptr;
  int32_t Position = 0;  // a label's offset
  TAssemblerValue Value;
  TAssemblerImportItem* Import = nullptr;
  TAssemblerExportItem* Export = nullptr;
  bool Defined = false;
  bool Used = false;
  bool Public = false;
  bool External = false;
  bool Numbered = false;
  bool UseNoted = false;  // a use while undefined is noted (NoteUnresolvedName)
  int32_t SymbolTableIndex = -1;
  int32_t SecondIndex = -1;
  int32_t DefinedInPass = 0;  // the pass that last placed the label
  int32_t PlacedInSerial = 0;  // the pass (TAssemblerRunState::PassSerial) that last placed the label
  // A variable: the pass (TAssemblerRunState::PassSerial) whose assignment
  // it holds. A pass reads it only after an assignment of its own, "!set"
  // included: before its first one the name is not defined.
  int32_t AssignedInPass = 0;
};

// Owns its symbols; a symbol's index is its identity everywhere (token
// values, "v" nodes, trie values).
class TUserSymbolList {
 public:
  int32_t AddSymbol(std::string name, std::string writtenName);
  // nullptr outside the list.
  TUserSymbol* Get(int32_t index) const;
  // Replaces the symbol at index; ignored outside the list.
  void Set(int32_t index, std::unique_ptr<TUserSymbol> item);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TUserSymbol>> items_;
};

// Sets Used and marks the symbol's import (and its library) or export used;
// a symbol with an import becomes an import symbol (type 7).
void MarkSymbolUsed(TUserSymbol& symbol);
// The value of a symbol in an expression; marks it used first.
TAssemblerValue GetSymbolValue(TUserSymbol& symbol);

// A character trie: one node per character, siblings of a level in
// ascending byte order. Keys are compared byte for byte; callers pass upper
// case names, which makes lookups case-insensitive.
template <typename Payload>
class TCharacterTrie {
 public:
  struct Node {
    uint8_t Character = 0;
    Payload Value{};
    bool HasValue = false;
    Node* Parent = nullptr;
    Node* Child = nullptr;
    Node* Previous = nullptr;
    Node* Next = nullptr;
  };

  TCharacterTrie() = default;
  // Nodes point at each other: a copy would point into the original.
  TCharacterTrie(const TCharacterTrie&) = delete;
  TCharacterTrie& operator=(const TCharacterTrie&) = delete;

  // Stores the payload when overwrite is set or the key has none yet; an
  // empty key stores nothing. Returns whether it stored.
  bool Store(std::string_view key, const Payload& value, bool overwrite);
  const Node* FindNode(std::string_view key) const;
  const Node* Root() const { return root_; }

 private:
  Node* NewNode(uint8_t c, Node* parent);

  Node* root_ = nullptr;
  std::deque<Node> nodes_;  // stable addresses, allocated in blocks
};

struct TSymbolTreeEntry {
  int32_t Value = 0;
  uint8_t Class = 0;
};

// The keyword tree (class 1 prefix, 2 mnemonic, 3 register, 4 keyword) and
// the user-name trees (class 5).
class TSymbolTree {
 public:
  bool Add(std::string_view key, uint8_t symbolClass, bool overwrite, int32_t value);
  bool Find(std::string_view key, uint8_t& symbolClass, int32_t& value) const;
  const TCharacterTrie<TSymbolTreeEntry>& Trie() const { return trie_; }

 private:
  struct TKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };

  TCharacterTrie<TSymbolTreeEntry> trie_;
  // The same entries by whole key: every word of the source is looked up,
  // and a hash finds it without a walk down the trie's sibling lists.
  std::unordered_map<std::string, TSymbolTreeEntry, TKeyHash, std::equal_to<>> index_;
};

// Export names of a DLL being read, with an 8-byte payload (two words).
class TExportTree {
 public:
  struct Payload {
    uint32_t First = 0, Second = 0;
  };
  // Stores only into a key without a value.
  bool Add(std::string_view name, const Payload& payload);
  bool Find(std::string_view name, Payload& payload) const;

 private:
  TCharacterTrie<Payload> trie_;
};

// String keys to 64-bit values: open addressing with double hashing over
// 2^(b+1) cells, rebuilt when half full.
class TStringIntegerPairHashMap {
 public:
  TStringIntegerPairHashMap();
  // Empties the map and shrinks it to its first size.
  void Clear();
  void Add(std::string_view key, int64_t value);
  void Set(std::string_view key, int64_t value) { Add(key, value); }
  // -1 for a missing key (and for a key stored with -1).
  int64_t Get(std::string_view key) const;
  int32_t Count() const { return count_; }
  std::size_t CellCount() const { return cellToEntity_.size(); }

 private:
  struct Entity {
    std::string Key;
    int64_t Value = 0;
  };
  static constexpr int32_t kEmpty = -1;
  static constexpr int32_t kDeleted = -2;

  std::size_t FindCell(std::string_view key, uint32_t hash) const;
  void Rebuild();
  void Allocate(int bits);

  int bits_ = 1;
  int32_t count_ = 0;
  int32_t usedEntities_ = 0;
  std::vector<Entity> entities_;
  std::vector<int32_t> cellToEntity_;
  std::vector<int32_t> entityToCell_;
};

struct TAssemblerImportLibraryItem {
  TAssemblerImportLibraryItem() = default;
  TAssemblerImportLibraryItem(const TAssemblerImportLibraryItem&) = delete;
  TAssemblerImportLibraryItem& operator=(const TAssemblerImportLibraryItem&) = delete;
  // Releases a loaded library; never raises.
  ~TAssemblerImportLibraryItem();

  std::string Name;  // as written
  int64_t NameOffset = 0;
  int64_t LookupTableOffset = 0;
  int64_t AddressTableOffset = 0;
  platform::LibraryHandle Handle = nullptr;  // the RUNTIME target's loaded library
  bool Used = false;
};

struct TAssemblerImportItem {
  std::string Name;
  int64_t HintNameOffset = 0;
  int64_t Address = 0;
  TAssemblerImportItem* NextInLibrary = nullptr;  // links of the import table writer
  TAssemblerImportItem* PreviousInLibrary = nullptr;
  TAssemblerImportLibraryItem* Library = nullptr;
  TUserSymbol* Symbol = nullptr;
  bool Used = false;
  int32_t Ordinal = -1;  // found in the DLL on disk (UseDLLLoader); -1: imported by name
  bool OrdinalLooked = false;
};

struct TAssemblerExportItem {
  TAssemblerExportItem() = default;
  TAssemblerExportItem(const TAssemblerExportItem&) = delete;
  TAssemblerExportItem& operator=(const TAssemblerExportItem&) = delete;
  // Clears the symbol's link to the item.
  ~TAssemblerExportItem();

  std::string Name;
  TUserSymbol* Symbol = nullptr;
  bool Used = false;
  int32_t Ordinal = 0;     // 1-based place in the export directory's function table; 0: not in it
  int64_t NameOffset = 0;  // offset of the name in the export section
  int32_t Line = 0;        // the EXPORT statement, for messages
  int32_t Column = 0;
  int32_t FileIndex = 0;
};

}  // namespace morvandelisk
