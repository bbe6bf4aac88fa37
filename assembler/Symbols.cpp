/*
 * Stores user symbols by index and reads their values, keeps byte-keyed tries whose sibling lists
 * stay sorted, and runs an open-addressing string-to-integer map. A symbol's value comes from
 * GetSymbolValue, which first marks the symbol and any linked import, library or export used, so
 * reading a value is also what records a use. TSymbolTree writes each entry to its trie and, only
 * when the trie accepts it, to a hash index that answers every lookup. The hash map keeps entities
 * in insertion order, maps cells to them, and rebuilds into a larger table before it is half full.
 */
#include "assembler/Symbols.h"

#include "assembler/AssemblerUtils.h"
#include "assembler/VorqCore.h"

namespace morvandelisk {

int32_t TUserSymbolList::AddSymbol(std::string name, std::string writtenName) {
  items_.push_back(std::make_unique<TUserSymbol>(std::move(name), std::move(writtenName)));
  // The new symbol's index is its position in the list, so indexes handed out earlier stay valid
  // as more symbols are appended.
  return static_cast<int32_t>(items_.size() - 1);
}

TUserSymbol* TUserSymbolList::Get(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<std::size_t>(index)].get();
}

void TUserSymbolList::Set(int32_t index, std::unique_ptr<TUserSymbol> item) {
  if (index < 0 || index >= Count()) return;
  items_[static_cast<std::size_t>(index)] = std::move(item);
}

void MarkSymbolUsed(TUserSymbol& symbol) {
  symbol.Used = true;
  if (symbol.Import != nullptr) {
    symbol.Import->Used = true;
    if (symbol.Import->Library != nullptr) symbol.Import->Library->Used = true;
    // The type changes before GetSymbolValue's switch runs, so a symbol linked to an import takes
    // the import branch there.
    symbol.SymbolType = kSymbolImport;
  }
  if (symbol.Export != nullptr) symbol.Export->Used = true;
}

TAssemblerValue GetSymbolValue(TUserSymbol& symbol) {
  MarkSymbolUsed(symbol);
  switch (symbol.SymbolType) {
    case kSymbolLabel:
    case kSymbolImport: {
      // The 32-bit offset sign-extended to 64 bits, then zero-extended: a
      // negative offset reads as a large positive 64-bit address.
      const uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(symbol.Position));
      return TAssemblerValue::Integer(IntSetUInt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)));
    }
    case kSymbolAssignment:
    case kSymbolStruct:
    case kSymbolConstant:
    case kSymbolStructMember: return symbol.Value;
    case kSymbolSegment: {
      const uint64_t base = symbol.Segment != nullptr ? static_cast<uint64_t>(symbol.Segment->Start) : 0;
      return TAssemblerValue::Integer(IntSetUInt64(static_cast<uint32_t>(base), static_cast<uint32_t>(base >> 32)));
    }
    // Every other type, undefined symbols and macros included, reads as zero.
    default: return TAssemblerValue::Integer(IntZero());
  }
}

template <typename Payload>
typename TCharacterTrie<Payload>::Node* TCharacterTrie<Payload>::NewNode(uint8_t c, Node* parent) {
  Node* node = &nodes_.emplace_back();
  node->Character = c;
  node->Parent = parent;
  return node;
}

template <typename Payload>
bool TCharacterTrie<Payload>::Store(std::string_view key, const Payload& value, bool overwrite) {
  if (key.empty()) return false;
  Node* parent = nullptr;
  Node** levelHead = &root_;
  Node* node = nullptr;
  for (char ch : key) {
    const uint8_t c = static_cast<uint8_t>(ch);
    Node* previous = nullptr;
    Node* cursor = *levelHead;
    // Siblings are sorted, so the walk stops at the first character not below c; storing B among
    // siblings A and C leaves previous at A and cursor at C, and the new node is linked between
    // them.
    while (cursor != nullptr && cursor->Character < c) {
      previous = cursor;
      cursor = cursor->Next;
    }
    if (cursor != nullptr && cursor->Character == c) {
      node = cursor;
    } else {
      // Link a new node in order: before the first larger sibling, or last.
      node = NewNode(c, parent);
      node->Previous = previous;
      node->Next = cursor;
      if (cursor != nullptr) cursor->Previous = node;
      if (previous != nullptr)
        previous->Next = node;
      else
        *levelHead = node;
    }
    parent = node;
    levelHead = &node->Child;
  }
  // Only the key's last node takes the value; nodes created on the way have none, so a prefix of a
  // stored key is not itself found.
  if (!overwrite && node->HasValue) return false;
  node->Value = value;
  node->HasValue = true;
  return true;
}

template <typename Payload>
const typename TCharacterTrie<Payload>::Node* TCharacterTrie<Payload>::FindNode(std::string_view key) const {
  if (key.empty()) return nullptr;
  const Node* level = root_;
  const Node* node = nullptr;
  for (char ch : key) {
    const uint8_t c = static_cast<uint8_t>(ch);
    node = level;
    while (node != nullptr && node->Character != c) node = node->Next;
    if (node == nullptr) return nullptr;
    level = node->Child;
  }
  // A path that exists only as part of a longer key has no value and reads as not found.
  return node->HasValue ? node : nullptr;
}

// The members are defined only in this file, so only these payloads are available to other files.
template class TCharacterTrie<TSymbolTreeEntry>;
template class TCharacterTrie<TExportTree::Payload>;

bool TSymbolTree::Add(std::string_view key, uint8_t symbolClass, bool overwrite, int32_t value) {
  const TSymbolTreeEntry entry{value, symbolClass};
  // When the trie refuses (an empty key, or a key already holding a value without overwrite), the
  // index is left as it was, so the two hold the same entries.
  if (!trie_.Store(key, entry, overwrite)) return false;
  index_.insert_or_assign(std::string(key), entry);
  return true;
}

bool TSymbolTree::Find(std::string_view key, uint8_t& symbolClass, int32_t& value) const {
  const auto found = index_.find(key);
  // Lookups go to the hash index only; the trie is there for callers that walk it through Trie().
  if (found == index_.end()) return false;
  symbolClass = found->second.Class;
  value = found->second.Value;
  return true;
}

// Overwrite is off, so the first payload stored for a name stays.
bool TExportTree::Add(std::string_view name, const Payload& payload) { return trie_.Store(name, payload, false); }

bool TExportTree::Find(std::string_view name, Payload& payload) const {
  const auto* node = trie_.FindNode(name);
  if (node == nullptr) return false;
  payload = node->Value;
  return true;
}

TStringIntegerPairHashMap::TStringIntegerPairHashMap() { Allocate(1); }

void TStringIntegerPairHashMap::Allocate(int bits) {
  bits_ = bits;
  // There are twice as many cells as the 2^bits keys allowed before a rebuild, so a probe always
  // reaches an empty cell; entities get as many slots as there are cells.
  const std::size_t cells = std::size_t{1} << (bits + 1);
  entities_.assign(cells, Entity{});
  cellToEntity_.assign(cells, kEmpty);
  entityToCell_.assign(cells, kEmpty);
  count_ = 0;
  usedEntities_ = 0;
}

void TStringIntegerPairHashMap::Clear() { Allocate(1); }

std::size_t TStringIntegerPairHashMap::FindCell(std::string_view key, uint32_t hash) const {
  const uint32_t mask = static_cast<uint32_t>(cellToEntity_.size() - 1);
  // The cell count is a power of two and the step is odd, so the probe visits every cell before
  // repeating; the start is the hash's top bits_ bits.
  const uint32_t step = ((hash << 1) | 1u) & mask;
  uint32_t cell = hash >> (32 - bits_);
  for (;;) {
    const int32_t entity = cellToEntity_[cell];
    // An empty cell ends the search and is where a new key goes; deleted cells are passed over.
    if (entity == kEmpty) return cell;
    if (entity != kDeleted && entities_[static_cast<std::size_t>(entity)].Key == key) return cell;
    cell = (cell + step) & mask;
  }
}

void TStringIntegerPairHashMap::Rebuild() {
  std::vector<Entity> live;
  live.reserve(static_cast<std::size_t>(count_));
  for (std::size_t e = 0; e < static_cast<std::size_t>(usedEntities_); ++e)
    if (entityToCell_[e] >= 0) live.push_back(std::move(entities_[e]));
  int bits = 0;
  // bits becomes the bit length of the live count, so 2^bits exceeds it: with 2 live keys bits is
  // 2, giving 8 cells and room for 4, and re-adding them triggers no further rebuild.
  for (auto n = static_cast<uint32_t>(live.size()); n != 0; n >>= 1) ++bits;
  Allocate(bits < 1 ? 1 : bits);
  for (auto& entity : live) Add(entity.Key, entity.Value);
}

void TStringIntegerPairHashMap::Add(std::string_view key, int64_t value) {
  while (count_ >= (int32_t{1} << bits_)) Rebuild();
  const std::size_t cell = FindCell(key, StringHash32(key));
  int32_t entity = cellToEntity_[cell];
  if (entity < 0) {
    if (usedEntities_ >= static_cast<int32_t>(entities_.size())) return;  // no slot left
    entity = usedEntities_++;
    cellToEntity_[cell] = entity;
    entityToCell_[static_cast<std::size_t>(entity)] = static_cast<int32_t>(cell);
    entities_[static_cast<std::size_t>(entity)].Key = std::string(key);
    ++count_;
  }
  // A key already present only has its value replaced; the count and used slots stay the same.
  entities_[static_cast<std::size_t>(entity)].Value = value;
}

int64_t TStringIntegerPairHashMap::Get(std::string_view key) const {
  const int32_t entity = cellToEntity_[FindCell(key, StringHash32(key))];
  // A missing key lands on an empty cell, whose -1 selects the -1 result.
  return entity >= 0 ? entities_[static_cast<std::size_t>(entity)].Value : -1;
}

TAssemblerImportLibraryItem::~TAssemblerImportLibraryItem() {
  if (Handle != nullptr) {
    platform::FreeLibrary(Handle);
    // Nulling the handle keeps it from being freed a second time.
    Handle = nullptr;
  }
}

TAssemblerExportItem::~TAssemblerExportItem() {
  // A symbol since linked to another export keeps that link.
  if (Symbol != nullptr && Symbol->Export == this) Symbol->Export = nullptr;
}

}  // namespace morvandelisk
