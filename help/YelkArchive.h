// Read-only ZIP archives held in memory, and a set of them joined into one
// file system addressed by normalised path. Names are lookup keys only; no
// name ever becomes a file path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "help/YelkArchiveDecompress.h"

namespace morvandelisk::help {

// Largest uncompressed size an entry may declare, and the largest ratio of
// uncompressed to compressed bytes (plus a fixed allowance) it may declare.
constexpr std::uint64_t kMaxEntrySize = 64ull << 20;
constexpr std::uint64_t kMaxEntryRatio = 1100;
constexpr std::uint64_t kRatioAllowance = 1ull << 20;

// ASCII A-Z to lower case, "\" to "/".
std::string NormalizeArchivePath(std::string_view name);

// Whether a name may be listed: not empty, no "..", no NUL, no leading "/"
// (or "\", which normalises to it).
bool IsSafeArchiveName(std::string_view name);

// The hash of a normalised name; of the name normalised, for any name.
std::uint32_t HashArchiveName(std::string_view key);

// Whether two names are one once normalised, and their order then: every
// lookup, the index and its order compare names this way, so that a name is
// kept once, as its archive writes it.
bool SameArchiveName(std::string_view a, std::string_view b);

// The map keeps views of its keys, never copies: each key must outlive the
// map (the names an archive reads are views of its bytes). Keys are compared
// as SameArchiveName compares them.
struct TYelkArchiveStringHashMapEntity {
  std::string_view Key;
  void* Value = nullptr;
  std::uint32_t Hash = 0;
};

class TYelkArchiveStringHashMap {
 public:
  TYelkArchiveStringHashMap();
  TYelkArchiveStringHashMapEntity* Add(std::string_view key, void* value);
  void* Get(std::string_view key) const;
  void Clear();

  std::int32_t Size = 0;
  std::int32_t LogSize = 0;
  std::int32_t Count = 0;
  std::vector<TYelkArchiveStringHashMapEntity> Entities;
  std::vector<std::int32_t> EntityToCell;
  std::vector<std::int32_t> CellToEntity;

 private:
  std::int32_t FindCell(std::string_view key, std::uint32_t hash) const;
  TYelkArchiveStringHashMapEntity* Add(std::string_view key, void* value, std::uint32_t hash);
  void Resize();
};

// One directory entry. The CRC and sizes come from the central record: they
// are the only ones an entry with a data descriptor, or one whose local
// header holds the ZIP64 mark 0xFFFFFFFF for its sizes, carries before its
// data. The name is the central record's, a view of the archive's bytes as
// written (NormalizeArchivePath gives its normalised form): the directory of
// an archive of 65,535 names of 900 bytes is kept once, in the archive.
struct TYelkArchiveFile {
  std::string_view Name;
  std::int32_t Offset = 0;
  std::uint32_t CRC = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t UncompressedSize = 0;
};

// Extracts the entry whose local header is at `offset`; `central` supplies
// CRC and sizes for entries that defer them to a data descriptor, and the
// sizes for those whose local header holds the ZIP64 mark. Returns an
// extraction result code; on failure `destination` is empty. An entry larger
// than `limit` yields its first `limit` bytes only, decoded no further and
// so not checked against the CRC, and sets `cut`. `read` (when given) is
// told the bytes of the archive read, from the local header on, whatever
// the result, and for an entry that fails, the bytes it wrote before: what
// the caller's budgets count besides the output returned.
int ExtractEntryCode(const std::uint8_t* source, std::size_t sourceSize, std::vector<std::uint8_t>& destination,
                     std::int64_t offset, const TYelkArchiveFile* central, std::uint64_t limit = UINT64_MAX,
                     bool* cut = nullptr, std::uint64_t* read = nullptr);

// The bytes of the archive an entry occupies: its local header, name, extra
// field and compressed data. False when its local header cannot be read.
bool EntryExtent(const std::uint8_t* source, std::size_t sourceSize, const TYelkArchiveFile& entry,
                 std::uint64_t& begin, std::uint64_t& end);
bool ExtractEntry(const std::uint8_t* source, std::size_t sourceSize, std::vector<std::uint8_t>& destination,
                  std::int64_t offset, const TYelkArchiveFile* central = nullptr);

// The name of a ZIP compression method as the format's note gives it
// ("bzip2" for 12, "LZMA" for 14), "an unknown method" for one it names not.
std::string CompressionMethodName(std::uint16_t method);

class TYelkArchive {
 public:
  // Reads the directory of bytes that the archive keeps (owned).
  bool Open(std::vector<std::uint8_t> bytes, std::string fileName);
  // The same for bytes that outlive the archive (the built-in archive).
  bool Open(const std::uint8_t* data, std::size_t size, std::string fileName);

  // The whole file, or with a `limit` its first `limit` bytes (see
  // ExtractEntryCode).
  std::optional<std::vector<std::uint8_t>> OpenFile(std::string_view fileName, std::uint64_t limit = UINT64_MAX,
                                                    bool* cut = nullptr, std::uint64_t* read = nullptr) const;
  // The result code of extracting a listed entry (-4 when it is not listed).
  int ExtractCode(std::string_view fileName, std::vector<std::uint8_t>& out, std::uint64_t limit = UINT64_MAX,
                  bool* cut = nullptr, std::uint64_t* read = nullptr) const;
  const TYelkArchiveFile* Entry(std::string_view normalisedName) const;
  bool Extent(const TYelkArchiveFile& entry, std::uint64_t& begin, std::uint64_t& end) const;
  // Why a listed entry did not extract, `code` being its result: "it is
  // compressed with bzip2 (method 12), which the help does not read".
  std::string Failure(const TYelkArchiveFile& entry, int code) const;

  std::string FileName;
  // Why Open refused the archive: "it uses ZIP64 fields, ...".
  std::string Error;
  std::vector<TYelkArchiveFile> Files;
  std::unique_ptr<TYelkArchiveStringHashMap> HashMap;

 private:
  bool ReadDirectory();
  std::vector<std::uint8_t> owned_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

class TYelkArchives {
 public:
  bool AddArchive(std::vector<std::uint8_t> bytes, std::string fileName);
  bool AddArchive(const std::uint8_t* data, std::size_t size, std::string fileName);
  // An archive that could not be added, and why: told where its pages would
  // be looked for.
  struct TRefused {
    std::string FileName, Reason;
  };
  std::vector<TRefused> Refused;
  void BuildIndex();
  TYelkArchive* Find(std::string_view fileName) const;
  bool Exists(std::string_view fileName) const;
  std::optional<std::vector<std::uint8_t>> OpenFile(std::string_view fileName, std::uint64_t limit = UINT64_MAX,
                                                    bool* cut = nullptr) const;

  std::vector<std::unique_ptr<TYelkArchive>> Archives;
  TYelkArchiveStringHashMap FileMap;
  // Every indexed name once (a view of its archive's), sorted as
  // normalised names (SameArchiveName), with its archive.
  std::vector<std::pair<std::string_view, TYelkArchive*>> FileList;

 private:
  bool indexed_ = false;
};

// Case-insensitive (ASCII) ordering used for the index and archive names.
bool LessCaseInsensitive(std::string_view a, std::string_view b);

// Sorts names by their normalised form, ascending, in time that follows
// their number times its logarithm plus the bytes that tell them apart (each
// byte a name shares with its neighbour is compared about once), never their
// lengths times that: 65,535 names sharing 880 bytes took a comparison sort
// a second. Names that are one once normalised keep their order.
void SortArchiveNames(std::vector<std::pair<std::string_view, TYelkArchive*>>& names);

}  // namespace morvandelisk::help
