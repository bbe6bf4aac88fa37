// The Orvel highlighter: colours Orvel source line by line and reports the
// fold blocks. It works on a line's UTF-8 bytes, so the Qt adapter maps byte
// offsets to UTF-16 and keeps the range byte and fold depth in the block state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvandelisk {

// Keyword to index map with open addressing and a hash of the key's UTF-16
// bytes.
class TOrvelStringHashMap {
 public:
  struct TOrvelStringHashMapEntity {
    std::u16string Key;
    std::int64_t Value = 0;
  };
  using TOrvelStringHashMapEntities = std::vector<TOrvelStringHashMapEntity>;
  using TOrvelStringHashMapEntityIndices = std::vector<std::int32_t>;

  TOrvelStringHashMap();
  void Clear();
  TOrvelStringHashMapEntity* Add(const std::u16string& key, std::int64_t value);
  std::int64_t Get(std::u16string_view key) const;  // -1 when absent

  static std::uint32_t Hash(std::u16string_view key);

  std::int32_t Size = 0;
  std::int32_t LogSize = 1;
  std::int32_t Count = 0;
  TOrvelStringHashMapEntities Entities;
  TOrvelStringHashMapEntityIndices EntityToCell;
  TOrvelStringHashMapEntityIndices CellToEntity;

 private:
  std::int32_t Find(std::u16string_view key) const;
  void Grow();
  void ResetTables();
};

// A text attribute; colours are the $BBGGRR values of the design.
struct TSynHighlighterAttributes {
  std::string Name;
  bool Bold = false;
  bool Italic = false;
  bool HasForeground = false;
  std::uint32_t Foreground = 0;
};

struct TRgb {
  std::uint8_t R, G, B;
  bool operator==(const TRgb&) const = default;
};
// $BBGGRR to red, green, blue.
constexpr TRgb RgbFromBgr(std::uint32_t c) {
  return TRgb{static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
              static_cast<std::uint8_t>((c >> 16) & 0xFF)};
}

// One opened or closed fold block, at the byte offset of its token.
struct TOrvelFoldEvent {
  std::int32_t Position;
  bool Open;
  std::int32_t Type;  // opened block's type; 0 for a close
  bool operator==(const TOrvelFoldEvent&) const = default;
};

class TSynOrvelSyn {
 public:
  enum : std::uint8_t {
    tkComment,
    tkIdentifier,
    tkKey,
    tkNull,
    tkNumber,
    tkSpace,
    tkString,
    tkSymbol,
    tkType,
    tkAsm,
    tkFunction,
    tkDirective,
    tkUnknown
  };
  enum : std::uint8_t { rsNone = 0, rsComment = 1, rsAsm = 4, rsDirective = 6, rsDirectiveComment = 7 };
  enum TAttributeIndex : int {
    atComment,
    atIdentifier,
    atReserved,
    atNumber,
    atSpace,
    atString,
    atSymbol,
    atSecondReserved,
    atAssembler,
    atFunction,
    atDirective,
    atCount
  };

  TSynOrvelSyn();

  void SetLine(std::string_view line, std::int32_t lineNumber);
  void Next();
  bool GetEol() const { return TokenKind == tkNull; }
  std::uint8_t GetRange() const { return Range; }
  void SetRange(std::uint8_t range) { Range = range; }
  void ResetRange() { Range = rsNone; }
  std::string_view GetToken() const { return Line.substr(TokenStart, Run - TokenStart); }
  std::int32_t GetTokenPos() const { return TokenStart; }
  std::int32_t GetTokenLength() const { return Run - TokenStart; }
  std::uint8_t GetTokenKind() const { return TokenKind; }
  const TSynHighlighterAttributes* GetTokenAttribute() const;
  const TSynHighlighterAttributes* GetDefaultAttribute(int index) const;
  std::string GetLanguageName() const { return "Orvel"; }
  std::string GetSampleSource() const;
  bool IsFilterStored() const { return DefaultFilter != ".orvel"; }
  static bool IsIdentChar(unsigned char c);

  // Kind of a keyword (2, 8, 9, 10) or 1 for any other word.
  std::uint8_t IdentKind(std::string_view word) const;

  // Fold blocks opened and closed on the line since SetLine.
  const std::vector<TOrvelFoldEvent>& FoldEvents() const { return Folds; }

  TSynHighlighterAttributes Attributes[atCount];
  std::string DefaultFilter = ".orvel";
  const TOrvelStringHashMap& KeywordMap() const { return Keywords; }
  std::size_t KeywordCount() const { return KeywordList.size(); }

 private:
  unsigned char At(std::int32_t i) const {
    return i < static_cast<std::int32_t>(Line.size()) ? static_cast<unsigned char>(Line[i]) : 0;
  }
  bool AtEnd(std::int32_t i) const { return i >= static_cast<std::int32_t>(Line.size()); }
  void LineEndProc();
  void SpaceProc();
  void OtherProc();
  void CommentScan();
  void CommentBody();
  void DirectiveProc();
  void StringProc();
  void SlashProc();
  void NumberProc();
  void IdentProc();
  bool OnlyBlanksAndCommentsFollow(std::int32_t from) const;
  void OpenFold(std::int32_t type) { Folds.push_back({TokenStart, true, type}); }
  void CloseFold() { Folds.push_back({TokenStart, false, 0}); }

  std::string_view Line;
  std::int32_t LineNumber = 0;
  std::int32_t Run = 0;
  std::int32_t TokenStart = 0;
  std::uint8_t Range = rsNone;
  std::uint8_t TokenKind = tkNull;
  bool CommentOpensHere = false;  // a directive stopped at "/*": the comment token begins with it
  std::vector<std::pair<std::string, std::uint8_t>> KeywordList;  // sorted
  TOrvelStringHashMap Keywords;
  std::vector<TOrvelFoldEvent> Folds;
};

}  // namespace morvandelisk
