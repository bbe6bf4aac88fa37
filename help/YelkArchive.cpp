/*
 * Reads ZIP archives held in memory and joins several into one lookup by name. TYelkArchive::Open
 * keeps or borrows the bytes. ReadDirectory then finds the end record, walks the central records
 * and keeps each listed name as a view into those bytes, hashed into a TYelkArchiveStringHashMap
 * that folds bytes as NormalizeArchivePath does. Extraction goes from name to map to
 * ReadLocalEntry, then to a decoder chosen by method, then to the CRC check. TYelkArchives needs
 * BuildIndex after its last AddArchive: before it, Find and everything built on it give nothing.
 */
#include "help/YelkArchive.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteCursor.h"

namespace morvandelisk::help {

namespace {

// "PK" and the record's two kind bytes, wholly inside the archive.
bool HasSignature(const platform::TByteCursor& zip, std::uint64_t at, std::uint8_t third, std::uint8_t fourth) {
  // The signature is read as one little-endian 32-bit word, with "PK" as 0x4B50 in its low half:
  // third 3 and fourth 4 give 0x04034B50, a local header. U32At fails, and so does the test, when
  // the four bytes are not all inside the archive.
  std::uint32_t v = 0;
  return zip.U32At(at, v) && v == (0x4B50u | std::uint32_t{third} << 16 | std::uint32_t{fourth} << 24);
}

// Bytes from 0x80 up are left as they are.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// A byte of a name as normalised, by table: the index's sort and the hash
// fold every byte of 65,535 names of 900 bytes.
struct TFoldTable {
  // Indexed by the byte as unsigned, so all 256 values have an entry. Each entry is the byte
  // NormalizeArchivePath would write, which lets the hash and the comparisons fold a raw name
  // without copying it.
  unsigned char Byte[256];
  constexpr TFoldTable() : Byte() {
    for (int c = 0; c < 256; ++c)
      Byte[c] = static_cast<unsigned char>(c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? c + 32 : c);
  }
};
// Filled at compile time, since the constructor is constexpr.
constexpr TFoldTable kFold;
// The cast to unsigned char keeps bytes above 0x7F, which are negative where char is signed, from
// indexing before the table.
unsigned char Folded(char c) { return kFold.Byte[static_cast<unsigned char>(c)]; }

}  // namespace

std::string NormalizeArchivePath(std::string_view name) {
  // A copy of the same length as the name: every change replaces one byte with one byte.
  std::string out(name);
  for (char& c : out) {
    c = LowerAscii(c);
    if (c == '\\') c = '/';
  }
  return out;
}

bool IsSafeArchiveName(std::string_view name) {
  // Any ".." anywhere is refused, so "a..b.htm" is not listed either. The first byte goes through
  // Folded so that a leading "\" is refused like "/".
  return !name.empty() && Folded(name.front()) != '/' && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Folds only A-Z, not "\", so it can order names differently from SortArchiveNames; BuildIndex
// uses it to order archives' file names. Bytes compare as unsigned, and on a common prefix the
// shorter name comes first.
bool LessCaseInsensitive(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(LowerAscii(a[i])), y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// ---------------------------------------------------------------------------

bool SameArchiveName(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so names of different lengths can never be one; the length
  // test settles most pairs before any byte is read.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Folded(a[i]) != Folded(b[i])) return false;
  return true;
}

void SortArchiveNames(std::vector<std::pair<std::string_view, TYelkArchive*>>& names) {
  // A bottom-up merge sort that keeps, for each name, how many bytes it
  // shares with the one before it in its run (Ng and Kakehi's LCP merge):
  // of two heads, the one sharing more with the name last written is the
  // smaller, and only heads that share as much are compared, from there.
  const std::size_t n = names.size();
  if (n < 2) return;
  using TItem = std::pair<std::string_view, TYelkArchive*>;
  std::vector<TItem> other(n);
  // lcp[k] is how many leading bytes, folded, names[k] shares with names[k-1] inside its sorted
  // run. The value of the first name of a run is never read.
  std::vector<std::size_t> lcp(n, 0), otherLcp(n, 0);
  // Each pass merges pairs of sorted runs of `width` names into runs of twice that, then swaps
  // buffers. The last run may be short, so mid and hi are clamped to n.
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, out = lo;
      // Both start at 0 because nothing of this merge has been written yet; the heads' stored lcp
      // values relate them to names outside this merge.
      std::size_t ha = 0, hb = 0;  // of the heads, with the name last written
      while (i < mid && j < hi) {
        // Both heads sort at or after the name last written, so the one sharing the longer prefix
        // with it is the smaller. Unequal values therefore decide without reading a byte.
        bool first = ha > hb;
        if (ha == hb) {
          const std::string_view a = names[i].first, b = names[j].first;
          std::size_t k = ha;
          const std::size_t m = std::min(a.size(), b.size());
          while (k < m && Folded(a[k]) == Folded(b[k])) ++k;
          // When one name is a prefix of the other, the shorter comes first. On equal names the
          // left head wins, which keeps names that are one once normalised in their order.
          first = k == m ? a.size() <= b.size() : Folded(a[k]) < Folded(b[k]);
          // The loser's shared prefix with the winner, which is about to become the name last
          // written, is k; the winner's value stays what it was.
          if (first)
            hb = k;
          else
            ha = k;
        }
        if (first) {
          other[out] = names[i];
          otherLcp[out++] = ha;
          ++i;
          ha = i < mid ? lcp[i] : 0;
        } else {
          other[out] = names[j];
          otherLcp[out++] = hb;
          ++j;
          hb = j < hi ? lcp[j] : 0;
        }
      }
      // Only the first leftover name is measured against the name last written, so it takes ha.
      // Each one after keeps the lcp its own run gave it, still true since its predecessor is
      // unchanged.
      for (bool firstLeft = i < mid; i < mid; ++i, firstLeft = false) {
        other[out] = names[i];
        otherLcp[out++] = firstLeft ? ha : lcp[i];
      }
      // Example, merging runs "ab" and "ac": k stops at 1 on "b" < "c", so "ab" is written with 0
      // and hb becomes 1. The left run is then spent, and this loop writes "ac" with hb, 1, its
      // shared prefix with "ab".
      for (bool firstLeft = j < hi; j < hi; ++j, firstLeft = false) {
        other[out] = names[j];
        otherLcp[out++] = firstLeft ? hb : lcp[j];
      }
    }
    names.swap(other);
    lcp.swap(otherLcp);
  }
}

std::uint32_t HashArchiveName(std::string_view name) {
  // Over the name normalised, read a byte at a time as normalised: no copy.
  const char* p = name.data();
  const std::size_t len = name.size();
  // Every byte is read through Folded, so a name and its NormalizeArchivePath form hash alike, as
  // Get needs when given either.
  const auto byte = [p](std::size_t i) { return static_cast<std::uint32_t>(Folded(p[i])); };
  const auto Read32 = [&](std::size_t i) { return byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24; };
  const auto Read16 = [&](std::size_t i) { return byte(i) | byte(i + 1) << 8; };
  std::uint32_t h0 = static_cast<std::uint32_t>(len);
  std::uint32_t h1 = static_cast<std::uint32_t>(len) + 0x5052ACDCu;
  auto mul = [](std::uint32_t a, std::uint32_t b) { return static_cast<std::uint64_t>(a) * b; };
  std::size_t i = 0;
  // Eight bytes per step, as two 32-bit words each multiplied into 64 bits. The low and high
  // halves of each product go to opposite state words.
  for (; i + 8 <= len; i += 8) {
    std::uint64_t pr = mul(Read32(i), 0x5052ACDBu);
    h0 ^= static_cast<std::uint32_t>(pr);
    h1 ^= static_cast<std::uint32_t>(pr >> 32);
    std::uint64_t q = mul(Read32(i + 4), 0x57559429u);
    h1 ^= static_cast<std::uint32_t>(q);
    h0 ^= static_cast<std::uint32_t>(q >> 32);
  }
  if (len - i >= 4) {
    std::uint64_t pr = mul(Read32(i), 0x5052ACDBu);
    h0 ^= static_cast<std::uint32_t>(pr);
    h1 ^= static_cast<std::uint32_t>(pr >> 32);
    i += 4;
  }
  // Zero to three bytes remain here. For three, Read16 takes the first two and byte(len - 1), the
  // third, goes into bits 16 to 23; for one, that byte alone sits in bits 16 to 23.
  std::size_t rest = len - i;
  if (rest >= 1) {
    std::uint32_t v = 0;
    if (rest >= 2) v = Read16(i);
    if (rest & 1) v |= byte(len - 1) << 16;
    std::uint64_t q = mul(v, 0x57559429u);
    h1 ^= static_cast<std::uint32_t>(q);
    h0 ^= static_cast<std::uint32_t>(q >> 32);
  }
  std::uint32_t t = (h1 + 0x5052ACDBu) ^ h0;
  std::uint64_t pr = mul(t, 0x5052ACDBu);
  h0 ^= static_cast<std::uint32_t>(pr);
  h1 ^= static_cast<std::uint32_t>(pr >> 32);
  std::uint32_t h = h0 ^ h1;
  // The result is never 0: a hash of 0 comes back as 0xFFFFFFFF.
  return h == 0 ? 0xFFFFFFFFu : h;
}

// Resize with Size 0 sets LogSize 1: four cells and four entity slots.
TYelkArchiveStringHashMap::TYelkArchiveStringHashMap() { Resize(); }

std::int32_t TYelkArchiveStringHashMap::FindCell(std::string_view key, std::uint32_t hash) const {
  // The table has 2 << LogSize cells, a power of two, and an odd step is coprime with it, so
  // probing visits every cell. Add keeps at most half the cells full, so an empty cell is always
  // reached and the loop ends.
  std::uint32_t mask = (2u << LogSize) - 1;
  std::uint32_t step = (hash * 2 + 1) & mask;
  // The first probe comes from the hash's top LogSize bits, so it lands in the first half of the
  // cells; the guard keeps the shift below 32.
  std::uint32_t cell = LogSize ? hash >> (32 - LogSize) : 0;
  for (;;) {
    std::int32_t e = CellToEntity[cell];
    // The stored hash is compared first, so SameArchiveName runs only on likely matches. The
    // result is the key's cell, or the empty cell where it would go.
    if (e < 0 || (Entities[e].Hash == hash && SameArchiveName(Entities[e].Key, key)))
      return static_cast<std::int32_t>(cell);
    cell = (cell + step) & mask;
  }
}

void TYelkArchiveStringHashMap::Resize() {
  std::int32_t bits = 0;
  while ((Size >> bits) != 0) ++bits;
  LogSize = std::max(bits, 1);
  // The old entities are moved out before the vectors are rebuilt; an old entity counts as live
  // when its EntityToCell link is set.
  auto old = std::move(Entities);
  auto oldLinks = std::move(EntityToCell);
  std::size_t n = std::size_t{2} << LogSize;
  Size = 0;
  Count = 0;
  Entities.assign(n, {});
  EntityToCell.assign(n, -1);
  CellToEntity.assign(n, -1);
  // Keys are reinserted in entity order, so entities keep their order of first insertion, the
  // order BuildIndex lists them in. The old keys are distinct, so none overwrites another.
  for (std::size_t i = 0; i < old.size(); ++i)
    if (oldLinks[i] >= 0) Add(old[i].Key, old[i].Value, old[i].Hash);
}

TYelkArchiveStringHashMapEntity* TYelkArchiveStringHashMap::Add(std::string_view key, void* value) {
  return Add(key, value, HashArchiveName(key));
}

TYelkArchiveStringHashMapEntity* TYelkArchiveStringHashMap::Add(std::string_view key, void* value, std::uint32_t hash) {
  while (Size >= (1 << LogSize)) Resize();
  std::int32_t cell = FindCell(key, hash);
  std::int32_t e = CellToEntity[cell];
  if (e < 0) {
    e = Count;
    if (e >= (2 << LogSize)) return nullptr;
    ++Count;
    CellToEntity[cell] = e;
    EntityToCell[e] = cell;
    ++Size;
  }
  // A key already present keeps its entity but takes the new key view, value and hash, so the last
  // Add of a name wins. The pointer returned is into Entities, which a resize rebuilds, so it
  // holds only until the map next grows.
  Entities[e].Key = key;
  Entities[e].Value = value;
  Entities[e].Hash = hash;
  return &Entities[e];
}

void* TYelkArchiveStringHashMap::Get(std::string_view key) const {
  // The key need not be normalised: the hash and the comparison both fold it.
  std::int32_t e = CellToEntity[FindCell(key, HashArchiveName(key))];
  return e < 0 ? nullptr : Entities[e].Value;
}

void TYelkArchiveStringHashMap::Clear() {
  // The vectors are emptied first, so Resize has nothing to reinsert and the map returns to its
  // starting four cells.
  Size = 0;
  Count = 0;
  Entities.clear();
  EntityToCell.clear();
  CellToEntity.clear();
  Resize();
}

// ---------------------------------------------------------------------------

namespace {

// What the local header at `offset` says about its entry, with the sizes and
// CRC the extraction uses; a result code other than 0 when it cannot be read.
struct TLocalEntry {
  std::uint16_t Flags = 0, Method = 0;
  std::uint32_t CRC = 0, CompressedSize = 0, UncompressedSize = 0;
  std::uint64_t DataStart = 0;
};

// With `why`, says why the entry cannot be read (the reader's words), and
// nothing when it can be.
int ReadLocalEntry(const std::uint8_t* source, std::size_t sourceSize, std::int64_t offset,
                   const TYelkArchiveFile* central, TLocalEntry& e, std::string* why = nullptr) {
  std::string unused;
  // Messages are written to a local string when the caller gave no `why`, so every check below can
  // write unconditionally.
  std::string& said = why ? *why : unused;
  said.clear();
  if (sourceSize == 0) {
    said = "its archive is empty";
    return kExtractEmptySource;
  }
  const platform::TByteCursor zip(source, sourceSize);
  // This fails on a negative offset, an offset past the end, fewer than the 30 fixed bytes of a
  // local header, or a wrong signature. A central record offset of 2^31 or more becomes negative
  // when ReadDirectory stores it as int32.
  if (offset < 0 || static_cast<std::uint64_t>(offset) > sourceSize ||
      !zip.Fits(static_cast<std::uint64_t>(offset), 30) ||
      !HasSignature(zip, static_cast<std::uint64_t>(offset), 3, 4)) {
    said = "its local header, where its central record says, is missing or damaged";
    return offset < 0 ? kExtractReadError : kExtractBadData;
  }
  auto pos = static_cast<std::size_t>(offset);
  // Fixed fields of the local header: flags at 6, method at 8, CRC at 14, sizes at 18 and 22, and
  // the name and extra-field lengths at 26 and 28.
  e.Flags = zip.U16At(pos + 6);
  e.Method = zip.U16At(pos + 8);
  e.CRC = zip.U32At(pos + 14);
  e.CompressedSize = zip.U32At(pos + 18);
  e.UncompressedSize = zip.U32At(pos + 22);
  const auto method = [&] {
    return "it is compressed with " + CompressionMethodName(e.Method) + " (method " + std::to_string(e.Method) +
           "), which the help does not read";
  };
  // Only stored, shrunk, imploded and deflated pass, the methods ExtractEntryCode has decoders
  // for. An unsupported method is noted and the checks go on; later messages are written only into
  // an empty `said`, so the method is what the reader is told.
  if (e.Method != 0 && e.Method != 1 && e.Method != 6 && e.Method != 8) said = method();
  if (e.Flags & 8) {
    // The descriptor after the data may start with a signature; the central
    // record has the true values.
    if (!central) {
      if (said.empty()) said = "its sizes follow its data, and no central record gives them";
      return kExtractUnsupported;
    }
    e.CRC = central->CRC;
    e.CompressedSize = central->CompressedSize;
    e.UncompressedSize = central->UncompressedSize;
  }
  if (e.CompressedSize == 0xFFFFFFFFu || e.UncompressedSize == 0xFFFFFFFFu) {
    // Written from a pipe: the sizes were unknown when the local header was
    // written (the ZIP64 mark stands in), the central record has them.
    if (!central || central->CompressedSize == 0xFFFFFFFFu || central->UncompressedSize == 0xFFFFFFFFu) {
      if (said.empty()) said = "its sizes are in ZIP64 fields, which the help does not read";
      return kExtractUnsupported;
    }
    e.CompressedSize = central->CompressedSize;
    e.UncompressedSize = central->UncompressedSize;
  }
  if (!said.empty()) return kExtractUnsupported;
  // Bit 0 is encryption, checked only once the method and the sizes have passed.
  if (e.Flags & 1) {
    said = "it is encrypted, which the help does not read";
    return kExtractEncrypted;
  }
  // Refuse declared sizes no help page needs before allocating anything.
  if (e.UncompressedSize > kMaxEntrySize) {
    said = "it declares " + std::to_string(e.UncompressedSize) + " bytes, more than the " +
           std::to_string(kMaxEntrySize >> 20) + " MiB the help reads of an entry";
    return kExtractBadData;
  }
  // Widened to 64 bits before multiplying, so the product cannot wrap. Example: 1,000 compressed
  // bytes may declare at most 1,000 × 1,100 + 1,048,576 = 2,148,576.
  if (e.UncompressedSize > static_cast<std::uint64_t>(e.CompressedSize) * kMaxEntryRatio + kRatioAllowance) {
    said = "it declares " + std::to_string(e.UncompressedSize) + " bytes of " + std::to_string(e.CompressedSize) +
           ", more than any compression gives";
    return kExtractBadData;
  }
  // The data starts after the 30 fixed bytes and the local header's own name and extra field,
  // whose lengths may differ from the central record's.
  e.DataStart = static_cast<std::uint64_t>(pos) + 30 + zip.U16At(pos + 26) + zip.U16At(pos + 28);
  if (e.DataStart > sourceSize) {
    said = "its local header runs past the end of its archive";
    return kExtractReadError;
  }
  return kExtractOk;
}

}  // namespace

int ExtractEntryCode(const std::uint8_t* source, std::size_t sourceSize, std::vector<std::uint8_t>& destination,
                     std::int64_t offset, const TYelkArchiveFile* central, std::uint64_t limit, bool* cut,
                     std::uint64_t* read) {
  destination.clear();
  if (cut) *cut = false;
  if (read) *read = 0;
  TLocalEntry e;
  if (int code = ReadLocalEntry(source, sourceSize, offset, central, e); code != kExtractOk) return code;

  TYelkArchiveExtractState s;
  s.Source = source;
  s.SourcePosition = static_cast<std::size_t>(e.DataStart);
  // Clamped to the end of the compressed data, so a decoder reads neither into the next entry nor
  // past the archive; data cut short by the archive's end shows as the decoder's failure.
  s.SourceSize = static_cast<std::size_t>(std::min<std::uint64_t>(sourceSize, e.DataStart + e.CompressedSize));
  s.CompressedSize = e.CompressedSize;
  s.UncompressedSize = e.UncompressedSize;
  s.Flags = e.Flags;
  s.Destination = &destination;
  // Only an entry that may hold more than the caller wants is stopped early.
  if (e.UncompressedSize > limit) s.StopAt = limit;
  // The declared size here is already held to kMaxEntrySize by ReadLocalEntry.
  destination.reserve(std::min<std::uint64_t>(e.UncompressedSize, limit));
  int result;
  switch (e.Method) {
    case 0: result = CopyStored(s); break;
    case 1: result = Unshrink(s); break;
    case 6: result = Explode(s); break;
    // Method 8: ReadLocalEntry has already refused every method but 0, 1, 6 and 8.
    default: result = Inflate(s); break;
  }
  // Counted from the local header, not from the data, up to where the decoder stopped reading.
  if (read) *read = s.SourcePosition - static_cast<std::uint64_t>(offset);
  // kExtractCancelled is accepted as well as kExtractOk, provided at least StopAt bytes were
  // written.
  if ((result == kExtractOk || result == kExtractCancelled) && destination.size() >= s.StopAt) {
    // The first `limit` bytes, unchecked: the CRC covers the whole entry.
    destination.resize(static_cast<std::size_t>(s.StopAt));
    if (cut) *cut = true;
    return kExtractOk;
  }
  if (result == kExtractOk && CRC32(destination.data(), destination.size()) != e.CRC) result = kExtractCrcMismatch;
  if (result != kExtractOk) {
    // The work was done all the same: an entry that fails its CRC after
    // writing megabytes must cost what one that passes costs.
    if (read) *read += destination.size();
    // shrink_to_fit gives back the memory as well as the bytes, so a failed entry holds none.
    destination.clear();
    destination.shrink_to_fit();
  }
  return result;
}

bool EntryExtent(const std::uint8_t* source, std::size_t sourceSize, const TYelkArchiveFile& entry,
                 std::uint64_t& begin, std::uint64_t& end) {
  TLocalEntry e;
  if (ReadLocalEntry(source, sourceSize, entry.Offset, &entry, e) != kExtractOk) return false;
  begin = static_cast<std::uint64_t>(entry.Offset);
  end = std::max<std::uint64_t>(e.DataStart + e.CompressedSize, begin + 1);
  return true;
}

bool ExtractEntry(const std::uint8_t* source, std::size_t sourceSize, std::vector<std::uint8_t>& destination,
                  std::int64_t offset, const TYelkArchiveFile* central) {
  // The whole entry with no limit; any code other than kExtractOk is false.
  return ExtractEntryCode(source, sourceSize, destination, offset, central) == kExtractOk;
}

std::string CompressionMethodName(std::uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 1: return "shrunk";
    case 2:
    case 3:
    case 4:
    // Methods 2 to 5 name their factor as method - 1: method 3 gives "reduced with compression
    // factor 2".
    case 5: return "reduced with compression factor " + std::to_string(method - 1);
    case 6: return "imploded";
    case 7: return "tokenizing";
    case 8: return "deflated";
    case 9: return "Deflate64";
    case 10: return "PKWARE DCL implode";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 16: return "IBM z/OS CMPSC";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77 z";
    case 20:
    case 93: return "Zstandard";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG variant";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AE-x encryption";
    default: return "an unknown method";
  }
}

// ---------------------------------------------------------------------------

bool TYelkArchive::Open(std::vector<std::uint8_t> bytes, std::string fileName) {
  // data_ points into owned_'s buffer, and the names in Files and the map's keys are views of it,
  // so owned_ must not be resized while the archive is open.
  owned_ = std::move(bytes);
  data_ = owned_.data();
  size_ = owned_.size();
  FileName = std::move(fileName);
  if (ReadDirectory()) return true;
  owned_.clear();
  owned_.shrink_to_fit();
  data_ = nullptr;
  size_ = 0;
  return false;
}

bool TYelkArchive::Open(const std::uint8_t* data, std::size_t size, std::string fileName) {
  // The previous owned bytes are dropped; these must outlive the archive, since every name is a
  // view of them.
  owned_.clear();
  data_ = data;
  size_ = size;
  FileName = std::move(fileName);
  return ReadDirectory();
}

bool TYelkArchive::ReadDirectory() {
  // State from an earlier Open is dropped first, so a failed read leaves no stale entries.
  Files.clear();
  HashMap.reset();
  Error.clear();
  // Archive offsets are 32-bit: anything larger is not a help archive.
  const platform::TByteCursor zip(data_, size_);
  if (size_ > 0x7FFFFFFF) {
    Error = "it is larger than 2 GB, which the help does not read";
    return false;
  }
  // Bytes before the first local header make the archive refused.
  if (size_ < 30 || !HasSignature(zip, 0, 3, 4)) {
    Error = "it does not begin with a local file header, as a ZIP archive of the help does";
    return false;
  }
  std::int64_t end = -1;
  // The end record is 22 bytes followed by a comment of up to 65,535, so it starts within the last
  // 65,557 bytes. The search runs backward from the end and takes the first signature found.
  for (std::int64_t p = static_cast<std::int64_t>(size_) - 22; p >= 0 && p >= static_cast<std::int64_t>(size_) - 65557;
       --p) {
    if (HasSignature(zip, static_cast<std::uint64_t>(p), 5, 6)) {
      end = p;
      break;
    }
  }
  if (end < 0) {
    Error = "it has no end of central directory record in its last 65,557 bytes";
    return false;
  }
  const auto endAt = static_cast<std::uint64_t>(end);
  std::uint32_t count = zip.U16At(endAt + 8);
  std::uint64_t pos = zip.U32At(endAt + 16);
  // What an archive with ZIP64 fields writes here: the marks 0xFFFF and
  // 0xFFFFFFFF in the end record, and the ZIP64 locator before it.
  const bool zip64 = count == 0xFFFF || zip.U16At(endAt + 10) == 0xFFFF || zip.U32At(endAt + 12) == 0xFFFFFFFFu ||
                     pos == 0xFFFFFFFFu || (endAt >= 20 && HasSignature(zip, endAt - 20, 6, 7));
  // Every refusal of an archive with any ZIP64 mark reports the ZIP64 fields, not the damage seen.
  auto refuse = [&](std::string why) {
    Error = zip64 ? "it uses ZIP64 fields, which the help does not read" : std::move(why);
    return false;
  };
  std::vector<TYelkArchiveFile> files;
  files.reserve(count);
  std::uint32_t i = 0;
  for (;;) {
    // The walk ends at the first place that is not a whole central record; comparing i with count
    // afterwards decides whether that was the true end.
    if (!zip.Fits(pos, 46) || !HasSignature(zip, pos, 1, 2)) break;
    const std::uint64_t r = pos;
    std::uint32_t nameLength = zip.U16At(r + 28);
    if (!zip.Fits(r + 46, nameLength)) break;
    if (i >= count)
      return refuse("its central directory holds more records than its end record states (" + std::to_string(count) +
                    ")");
    const std::string_view name(reinterpret_cast<const char*>(data_ + r + 46), nameLength);
    // The next record follows 46 fixed bytes plus the name, extra field and comment, whose lengths
    // are at 28, 30 and 32; pos is 64-bit, so the sum cannot wrap.
    pos += 46 + nameLength + zip.U16At(r + 30) + zip.U16At(r + 32);
    // Directories (a trailing "/" or "\") and unsafe names are counted in i but not listed. The
    // offset at 42 is stored as int32, with the CRC and sizes from 16, 20 and 24.
    if (!name.empty() && Folded(name.back()) != '/' && IsSafeArchiveName(name))
      files.push_back({name, static_cast<std::int32_t>(zip.U32At(r + 42)), zip.U32At(r + 16), zip.U32At(r + 20),
                       zip.U32At(r + 24)});
    ++i;
  }
  if (i != count)
    return refuse("its central directory is damaged: record " + std::to_string(i + 1) + " of the " +
                  std::to_string(count) + " its end record states cannot be read");
  Files = std::move(files);
  HashMap = std::make_unique<TYelkArchiveStringHashMap>();
  // Files is not changed after this, so the pointers stored stay valid; a name recorded twice
  // keeps both records in Files.
  for (auto& f : Files) HashMap->Add(f.Name, &f);  // a later record wins
  return true;
}

const TYelkArchiveFile* TYelkArchive::Entry(std::string_view normalisedName) const {
  // A failed Open leaves no map, so every lookup misses.
  if (!HashMap) return nullptr;
  return static_cast<const TYelkArchiveFile*>(HashMap->Get(normalisedName));
}

int TYelkArchive::ExtractCode(std::string_view fileName, std::vector<std::uint8_t>& out, std::uint64_t limit, bool* cut,
                              std::uint64_t* read) const {
  // Set before the lookup, so an unlisted name reports nothing read.
  if (read) *read = 0;
  const TYelkArchiveFile* f = Entry(NormalizeArchivePath(fileName));
  if (!f) return kExtractBadData;
  return ExtractEntryCode(data_, size_, out, f->Offset, f, limit, cut, read);
}

std::optional<std::vector<std::uint8_t>> TYelkArchive::OpenFile(std::string_view fileName, std::uint64_t limit,
                                                                bool* cut, std::uint64_t* read) const {
  std::vector<std::uint8_t> out;
  if (ExtractCode(fileName, out, limit, cut, read) != kExtractOk) return std::nullopt;
  return out;
}

bool TYelkArchive::Extent(const TYelkArchiveFile& entry, std::uint64_t& begin, std::uint64_t& end) const {
  return EntryExtent(data_, size_, entry, begin, end);
}

std::string TYelkArchive::Failure(const TYelkArchiveFile& entry, int code) const {
  TLocalEntry e;
  std::string why;
  // The local header's own message, when there is one, outranks `code`; otherwise the code chooses
  // among the damage messages.
  ReadLocalEntry(data_, size_, entry.Offset, &entry, e, &why);
  if (!why.empty()) return why;
  switch (code) {
    case kExtractCrcMismatch: return "its data does not match its CRC-32: it is damaged";
    case kExtractReadError: return "its data ends before its sizes say: it is damaged";
    default: return "its data cannot be decoded as " + CompressionMethodName(e.Method) + ": it is damaged";
  }
}

// ---------------------------------------------------------------------------

bool TYelkArchives::AddArchive(std::vector<std::uint8_t> bytes, std::string fileName) {
  auto a = std::make_unique<TYelkArchive>();
  // Copied, not moved, because the refusal below still needs fileName.
  if (!a->Open(std::move(bytes), fileName)) {
    Refused.push_back({std::move(fileName), a->Error});
    return false;
  }
  Archives.push_back(std::move(a));
  return true;
}

bool TYelkArchives::AddArchive(const std::uint8_t* data, std::size_t size, std::string fileName) {
  auto a = std::make_unique<TYelkArchive>();
  if (!a->Open(data, size, fileName)) {
    Refused.push_back({std::move(fileName), a->Error});
    return false;
  }
  Archives.push_back(std::move(a));
  return true;
}

void TYelkArchives::BuildIndex() {
  std::vector<TYelkArchive*> order;
  for (auto& a : Archives) order.push_back(a.get());
  // Stable, so archives whose names are equal keep their order of adding. Since the last Add of a
  // name wins, a page found in several archives is served from the one whose file name sorts last.
  std::stable_sort(order.begin(), order.end(), [](const TYelkArchive* x, const TYelkArchive* y) {
    return LessCaseInsensitive(x->FileName, y->FileName);
  });
  for (TYelkArchive* a : order)
    for (const auto& f : a->Files) FileMap.Add(f.Name, a);
  FileList.clear();
  // Entities are walked in insertion order; each key is the view of the archive that won it.
  for (std::int32_t e = 0; e < FileMap.Count; ++e) {
    const auto& entity = FileMap.Entities[e];
    if (FileMap.EntityToCell[e] < 0 || entity.Key.empty() || !entity.Value) continue;
    FileList.emplace_back(entity.Key, static_cast<TYelkArchive*>(entity.Value));
  }
  SortArchiveNames(FileList);
  indexed_ = true;
}

TYelkArchive* TYelkArchives::Find(std::string_view fileName) const {
  // Before BuildIndex nothing is found, even in archives already added.
  if (!indexed_) return nullptr;
  return static_cast<TYelkArchive*>(FileMap.Get(NormalizeArchivePath(fileName)));
}

bool TYelkArchives::Exists(std::string_view fileName) const { return Find(fileName) != nullptr; }

std::optional<std::vector<std::uint8_t>> TYelkArchives::OpenFile(std::string_view fileName, std::uint64_t limit,
                                                                 bool* cut) const {
  TYelkArchive* a = Find(fileName);
  if (!a) return std::nullopt;
  // The archive looks the name up again, in its own directory.
  return a->OpenFile(fileName, limit, cut);
}

}  // namespace morvandelisk::help
