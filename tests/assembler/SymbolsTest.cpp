/*
 * Tests the assembler's symbol stores. The symbol tree and the export tree are byte-keyed tries
 * whose sibling nodes are linked through Next, Previous and Parent. The string-to-integer map
 * grows by doubling its cells. User symbols are numbered entries whose value and use depend on
 * their symbol type and on linked segment, import and export items.
 */
#include "assembler/Symbols.h"

#include "assembler/VorqCore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvandelisk {
namespace {

// Walks one trie level along Next and collects each node's byte, so a level reads as a string in
// its linked order; a null node gives an empty string.
std::string Siblings(const TCharacterTrie<TSymbolTreeEntry>::Node* node) {
  std::string s;
  for (; node != nullptr; node = node->Next) s += static_cast<char>(node->Character);
  return s;
}

TEST(SymbolTree, PathsSiblingsAndValues) {
  TSymbolTree tree;
  // The empty key is refused even when overwrite is allowed.
  EXPECT_FALSE(tree.Add("", 5, true, 1));
  EXPECT_TRUE(tree.Add("ABC", 5, false, 1));
  EXPECT_TRUE(tree.Add("ABD", 5, false, 2));
  const auto* a = tree.Trie().Root();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ("A", Siblings(a));
  EXPECT_EQ("B", Siblings(a->Child));
  EXPECT_EQ("CD", Siblings(a->Child->Child));
  // Following Next from C reaches D, whose Parent must be the same B node that C hangs under.
  EXPECT_EQ(a->Child, a->Child->Child->Next->Parent);
  uint8_t cls = 0;
  int32_t value = 0;
  EXPECT_FALSE(tree.Find("AB", cls, value));  // a path without a value
  // A key longer than any stored path fails.
  EXPECT_FALSE(tree.Find("ABCD", cls, value));
  EXPECT_FALSE(tree.Find("", cls, value));
  // Adding AB puts a value on an existing inner node; its children C and D keep their values, as
  // the lookup of ABD below shows.
  EXPECT_TRUE(tree.Add("AB", 4, false, 3));
  EXPECT_TRUE(tree.Find("AB", cls, value));
  EXPECT_EQ(4, cls);
  EXPECT_EQ(3, value);
  EXPECT_TRUE(tree.Find("ABD", cls, value));
  EXPECT_EQ(2, value);
  // Siblings stay in ascending byte order whatever the insertion order.
  for (const char* key : {"Z", "M", "B", "\xC4"}) tree.Add(key, 5, false, 9);
  // B already exists, so only Z, M and the high byte add root nodes; 0xC4 sorting after Z means
  // bytes compare as unsigned.
  EXPECT_EQ("ABMZ\xC4", Siblings(tree.Trie().Root()));
  EXPECT_EQ(nullptr, tree.Trie().Root()->Previous);
  // Existing keys: kept without overwrite, replaced with it.
  EXPECT_FALSE(tree.Add("ABC", 2, false, 7));
  EXPECT_TRUE(tree.Find("ABC", cls, value));
  EXPECT_EQ(5, cls);
  EXPECT_EQ(1, value);
  EXPECT_TRUE(tree.Add("ABC", 2, true, 7));
  EXPECT_TRUE(tree.Find("ABC", cls, value));
  EXPECT_EQ(2, cls);
  EXPECT_EQ(7, value);
  EXPECT_FALSE(tree.Find("abc", cls, value));  // byte for byte: callers upper-case
}

TEST(ExportTree, StoresOnlyIntoEmptyKeys) {
  TExportTree tree;
  EXPECT_TRUE(tree.Add("ExitProcess", {0x1000, 7}));
  EXPECT_FALSE(tree.Add("ExitProcess", {0x2000, 8}));
  EXPECT_TRUE(tree.Add("Exit", {0x3000, 9}));
  TExportTree::Payload p;
  ASSERT_TRUE(tree.Find("ExitProcess", p));
  EXPECT_EQ(0x1000u, p.First);
  EXPECT_EQ(7u, p.Second);
  ASSERT_TRUE(tree.Find("Exit", p));
  EXPECT_EQ(0x3000u, p.First);
  // ExitP is only a path inside ExitProcess, with no payload of its own.
  EXPECT_FALSE(tree.Find("ExitP", p));
}

TEST(StringIntegerPairHashMap, GrowthAndLookups) {
  TStringIntegerPairHashMap map;
  // A new map starts with 4 cells.
  EXPECT_EQ(4u, map.CellCount());
  EXPECT_EQ(-1, map.Get("missing"));
  map.Add("a", 1);
  map.Add("b", 2);
  EXPECT_EQ(4u, map.CellCount());
  // The table doubles once the count exceeds half the cells: 3 of 4 grows to 8, 4 of 8 stays, 5 of
  // 8 grows to 16.
  map.Add("c", 3);
  EXPECT_EQ(8u, map.CellCount());
  map.Add("d", 4);
  EXPECT_EQ(8u, map.CellCount());
  map.Add("e", 5);
  EXPECT_EQ(16u, map.CellCount());
  map.Add("c", 30);  // overwrite keeps the count
  EXPECT_EQ(5, map.Count());
  EXPECT_EQ(30, map.Get("c"));
  map.Add("minus", -1);
  EXPECT_EQ(-1, map.Get("minus"));  // indistinguishable from a missing key
  // Twenty thousand inserts force many doublings; every seventh key is checked, and the older key
  // e must still be found.
  for (int i = 0; i < 20000; ++i) map.Set("key" + std::to_string(i), i * 3);
  for (int i = 0; i < 20000; i += 7) ASSERT_EQ(i * 3, map.Get("key" + std::to_string(i)));
  EXPECT_EQ(5, map.Get("e"));
  EXPECT_EQ(-1, map.Get("key20000"));
  EXPECT_EQ(-1, map.Get(""));
  // Once added, the empty string is an ordinary key.
  map.Add("", 42);
  EXPECT_EQ(42, map.Get(""));
  // Clear drops every entry and shrinks back to the initial 4 cells.
  map.Clear();
  EXPECT_EQ(4u, map.CellCount());
  EXPECT_EQ(0, map.Count());
  EXPECT_EQ(-1, map.Get("a"));
}

TEST(UserSymbols, ListIdentityAndDefaults) {
  TUserSymbolList list;
  // AddSymbol returns each new symbol's index in insertion order.
  EXPECT_EQ(0, list.AddSymbol("MAIN", "main"));
  EXPECT_EQ(1, list.AddSymbol("LOOP", "Loop"));
  const TUserSymbol* s = list.Get(1);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ("LOOP", s->Name);
  EXPECT_EQ("Loop", s->WrittenName);
  EXPECT_EQ(kSymbolUndefined, s->SymbolType);
  EXPECT_EQ(-1, s->SymbolTableIndex);
  EXPECT_EQ(-1, s->SecondIndex);
  EXPECT_EQ(kValueNone, s->Value.ValueKind);
  EXPECT_FALSE(s->Used);
  // Get returns null for an index past the end and for a negative one.
  EXPECT_EQ(nullptr, list.Get(2));
  EXPECT_EQ(nullptr, list.Get(-1));
  list.Set(5, std::make_unique<TUserSymbol>("X", "x"));  // ignored
  // Set replaces only an existing index, so the count stays 2.
  EXPECT_EQ(2, list.Count());
  list.Set(0, std::make_unique<TUserSymbol>("START", "start"));
  EXPECT_EQ("START", list.Get(0)->Name);
}

TEST(UserSymbols, ValuesAndUse) {
  TUserSymbolList list;
  TUserSymbol& label = *list.Get(list.AddSymbol("L", "l"));
  label.SymbolType = kSymbolLabel;
  label.Position = -1;
  // Reading a symbol's value marks it used as a side effect.
  const TAssemblerValue v = GetSymbolValue(label);
  EXPECT_TRUE(label.Used);
  EXPECT_EQ(kValueInteger, v.ValueKind);
  EXPECT_EQ("18446744073709551615", IntToDecimal(v.IntegerValue));  // sign- then zero-extended

  TUserSymbol& constant = *list.Get(list.AddSymbol("C", "c"));
  constant.SymbolType = kSymbolConstant;
  constant.Value = TAssemblerValue::Integer(IntSetInt64(-5));
  EXPECT_EQ(-5, IntToInt64(GetSymbolValue(constant).IntegerValue));

  TAssemblerSegment segment;
  segment.Start = 0x123456789;
  TUserSymbol& seg = *list.Get(list.AddSymbol("S", "s"));
  seg.SymbolType = kSymbolSegment;
  // A segment symbol reads as zero until it is linked to a segment, then as that segment's Start.
  EXPECT_TRUE(IntIsZero(GetSymbolValue(seg).IntegerValue));
  seg.Segment = &segment;
  EXPECT_EQ(0x123456789, IntToInt64(GetSymbolValue(seg).IntegerValue));

  TUserSymbol& macro = *list.Get(list.AddSymbol("M", "m"));
  macro.SymbolType = kSymbolMultiLineMacro;
  macro.Value = TAssemblerValue::Integer(IntSetInt64(9));
  // A multi-line macro reads as zero whatever its stored Value.
  EXPECT_TRUE(IntIsZero(GetSymbolValue(macro).IntegerValue));

  // A used symbol with an import entry becomes an import and marks its
  // import and library; an export entry is marked too.
  TAssemblerImportLibraryItem library;
  TAssemblerImportItem import;
  import.Library = &library;
  TUserSymbol& imported = *list.Get(list.AddSymbol("EXITPROCESS", "ExitProcess"));
  imported.Import = &import;
  import.Symbol = &imported;
  MarkSymbolUsed(imported);
  EXPECT_EQ(kSymbolImport, imported.SymbolType);
  EXPECT_TRUE(import.Used);
  EXPECT_TRUE(library.Used);
  {
    TAssemblerExportItem exported;
    exported.Symbol = &label;
    label.Export = &exported;
    MarkSymbolUsed(label);
    EXPECT_TRUE(exported.Used);
  }
  EXPECT_EQ(nullptr, label.Export);  // the destroyed export unlinked itself
}

TEST(ImportLibraryItem, ReleasesALoadedLibrary) {
  auto item = std::make_unique<TAssemblerImportLibraryItem>();
  item->Handle = platform::LoadLibrary("libm.so.6");
  ASSERT_NE(nullptr, item->Handle);
  // Destroying the item must release the loaded handle without an error.
  item.reset();  // FreeLibrary, no error
}

}  // namespace
}  // namespace morvandelisk
