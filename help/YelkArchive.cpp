#include "help/YelkArchive.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteCursor.h"

namespace morvandelisk::help {

namespace {

std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// "PK" and the record's two kind bytes, wholly inside the archive.
bool HasSignature(const platform::TByteCursor& zip, std::uint64_t at, std::uint8_t third, std::uint8_t fourth) {
  std::uint32_t v = 0;
  return zip.U32At(at, v) && v == (0x4B50u | std::uint32_t{third} << 16 | std::uint32_t{fourth} << 24);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

std::string NormalizeArchivePath(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    c = LowerAscii(c);
    if (c == '\\') c = '/';
  }
  return out;
}

bool IsSafeArchiveName(std::string_view name) {
  return !name.empty() && name.front() != '/' && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool LessCaseInsensitive(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(LowerAscii(a[i])), y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// ---------------------------------------------------------------------------

std::uint32_t HashArchiveName(std::string_view key) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(key.data());
  std::size_t len = key.size();
  std::uint32_t h0 = static_cast<std::uint32_t>(len);
  std::uint32_t h1 = static_cast<std::uint32_t>(len) + 0x5052ACDCu;
  auto mul = [](std::uint32_t a, std::uint32_t b) { return static_cast<std::uint64_t>(a) * b; };
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    std::uint64_t pr = mul(Read32(p + i), 0x5052ACDBu);
    h0 ^= static_cast<std::uint32_t>(pr);
    h1 ^= static_cast<std::uint32_t>(pr >> 32);
    std::uint64_t q = mul(Read32(p + i + 4), 0x57559429u);
    h1 ^= static_cast<std::uint32_t>(q);
    h0 ^= static_cast<std::uint32_t>(q >> 32);
  }
  if (len - i >= 4) {
    std::uint64_t pr = mul(Read32(p + i), 0x5052ACDBu);
    h0 ^= static_cast<std::uint32_t>(pr);
    h1 ^= static_cast<std::uint32_t>(pr >> 32);
    i += 4;
  }
  std::size_t rest = len - i;
  if (rest >= 1) {
    std::uint32_t v = 0;
    if (rest >= 2) v = Read16(p + i);
    if (rest & 1) v |= static_cast<std::uint32_t>(p[len - 1]) << 16;
    std::uint64_t q = mul(v, 0x57559429u);
    h1 ^= static_cast<std::uint32_t>(q);
    h0 ^= static_cast<std::uint32_t>(q >> 32);
  }
  std::uint32_t t = (h1 + 0x5052ACDBu) ^ h0;
  std::uint64_t pr = mul(t, 0x5052ACDBu);
  h0 ^= static_cast<std::uint32_t>(pr);
  h1 ^= static_cast<std::uint32_t>(pr >> 32);
  std::uint32_t h = h0 ^ h1;
  return h == 0 ? 0xFFFFFFFFu : h;
}

TYelkArchiveStringHashMap::TYelkArchiveStringHashMap() { Resize(); }

std::int32_t TYelkArchiveStringHashMap::FindCell(std::string_view key, std::uint32_t hash) const {
  std::uint32_t mask = (2u << LogSize) - 1;
  std::uint32_t step = (hash * 2 + 1) & mask;
  std::uint32_t cell = LogSize ? hash >> (32 - LogSize) : 0;
  for (;;) {
    std::int32_t e = CellToEntity[cell];
    if (e < 0 || Entities[e].Key == key) return static_cast<std::int32_t>(cell);
    cell = (cell + step) & mask;
  }
}

void TYelkArchiveStringHashMap::Resize() {
  std::int32_t bits = 0;
  while ((Size >> bits) != 0) ++bits;
  LogSize = std::max(bits, 1);
  auto old = std::move(Entities);
  auto oldLinks = std::move(EntityToCell);
  std::size_t n = std::size_t{2} << LogSize;
  Size = 0;
  Count = 0;
  Entities.assign(n, {});
  EntityToCell.assign(n, -1);
  CellToEntity.assign(n, -1);
  for (std::size_t i = 0; i < old.size(); ++i)
    if (oldLinks[i] >= 0) Add(old[i].Key, old[i].Value);
}

TYelkArchiveStringHashMapEntity* TYelkArchiveStringHashMap::Add(std::string_view key, void* value) {
  while (Size >= (1 << LogSize)) Resize();
  std::int32_t cell = FindCell(key, HashArchiveName(key));
  std::int32_t e = CellToEntity[cell];
  if (e < 0) {
    e = Count;
    if (e >= (2 << LogSize)) return nullptr;
    ++Count;
    CellToEntity[cell] = e;
    EntityToCell[e] = cell;
    ++Size;
  }
  Entities[e].Key = std::string(key);
  Entities[e].Value = value;
  return &Entities[e];
}

void* TYelkArchiveStringHashMap::Get(std::string_view key) const {
  std::int32_t e = CellToEntity[FindCell(key, HashArchiveName(key))];
  return e < 0 ? nullptr : Entities[e].Value;
}

void TYelkArchiveStringHashMap::Clear() {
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

int ReadLocalEntry(const std::uint8_t* source, std::size_t sourceSize, std::int64_t offset,
                   const TYelkArchiveFile* central, TLocalEntry& e) {
  if (sourceSize == 0) return kExtractEmptySource;
  if (offset < 0) return kExtractReadError;
  if (static_cast<std::uint64_t>(offset) > sourceSize) return kExtractBadData;
  auto pos = static_cast<std::size_t>(offset);
  const platform::TByteCursor zip(source, sourceSize);
  if (!zip.Fits(pos, 30) || !HasSignature(zip, pos, 3, 4)) return kExtractBadData;
  e.Flags = zip.U16At(pos + 6);
  e.Method = zip.U16At(pos + 8);
  e.CRC = zip.U32At(pos + 14);
  e.CompressedSize = zip.U32At(pos + 18);
  e.UncompressedSize = zip.U32At(pos + 22);
  if (e.Flags & 8) {
    // The descriptor after the data may start with a signature; the central
    // record has the true values.
    if (!central) return kExtractUnsupported;
    e.CRC = central->CRC;
    e.CompressedSize = central->CompressedSize;
    e.UncompressedSize = central->UncompressedSize;
  }
  if (e.CompressedSize == 0xFFFFFFFFu || e.UncompressedSize == 0xFFFFFFFFu) {
    // Written from a pipe: the sizes were unknown when the local header was
    // written (the ZIP64 mark stands in), the central record has them.
    if (!central || central->CompressedSize == 0xFFFFFFFFu || central->UncompressedSize == 0xFFFFFFFFu)
      return kExtractUnsupported;
    e.CompressedSize = central->CompressedSize;
    e.UncompressedSize = central->UncompressedSize;
  }
  if (e.Method != 0 && e.Method != 1 && e.Method != 6 && e.Method != 8) return kExtractUnsupported;
  if (e.Flags & 1) return kExtractEncrypted;
  // Refuse declared sizes no help page needs before allocating anything.
  if (e.UncompressedSize > kMaxEntrySize ||
      e.UncompressedSize > static_cast<std::uint64_t>(e.CompressedSize) * kMaxEntryRatio + kRatioAllowance)
    return kExtractBadData;
  e.DataStart = static_cast<std::uint64_t>(pos) + 30 + zip.U16At(pos + 26) + zip.U16At(pos + 28);
  if (e.DataStart > sourceSize) return kExtractReadError;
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
  s.SourceSize = static_cast<std::size_t>(std::min<std::uint64_t>(sourceSize, e.DataStart + e.CompressedSize));
  s.CompressedSize = e.CompressedSize;
  s.UncompressedSize = e.UncompressedSize;
  s.Flags = e.Flags;
  s.Destination = &destination;
  // Only an entry that may hold more than the caller wants is stopped early.
  if (e.UncompressedSize > limit) s.StopAt = limit;
  destination.reserve(std::min<std::uint64_t>(e.UncompressedSize, limit));
  int result;
  switch (e.Method) {
    case 0: result = CopyStored(s); break;
    case 1: result = Unshrink(s); break;
    case 6: result = Explode(s); break;
    default: result = Inflate(s); break;
  }
  if (read) *read = s.SourcePosition - static_cast<std::uint64_t>(offset);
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
  return ExtractEntryCode(source, sourceSize, destination, offset, central) == kExtractOk;
}

// ---------------------------------------------------------------------------

bool TYelkArchive::Open(std::vector<std::uint8_t> bytes, std::string fileName) {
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
  owned_.clear();
  data_ = data;
  size_ = size;
  FileName = std::move(fileName);
  return ReadDirectory();
}

bool TYelkArchive::ReadDirectory() {
  Files.clear();
  HashMap.reset();
  // Archive offsets are 32-bit: anything larger is not a help archive.
  const platform::TByteCursor zip(data_, size_);
  if (size_ < 30 || size_ > 0x7FFFFFFF || !HasSignature(zip, 0, 3, 4)) return false;
  std::int64_t end = -1;
  for (std::int64_t p = static_cast<std::int64_t>(size_) - 22; p >= 0 && p >= static_cast<std::int64_t>(size_) - 65557;
       --p) {
    if (HasSignature(zip, static_cast<std::uint64_t>(p), 5, 6)) {
      end = p;
      break;
    }
  }
  if (end < 0) return false;
  std::uint32_t count = zip.U16At(static_cast<std::uint64_t>(end) + 8);
  std::uint64_t pos = zip.U32At(static_cast<std::uint64_t>(end) + 16);
  std::vector<TYelkArchiveFile> files;
  files.reserve(count);
  std::uint32_t i = 0;
  for (;;) {
    if (!zip.Fits(pos, 46) || !HasSignature(zip, pos, 1, 2)) break;
    const std::uint64_t r = pos;
    std::uint32_t nameLength = zip.U16At(r + 28);
    if (!zip.Fits(r + 46, nameLength)) break;
    if (i >= count) return false;
    std::string name(reinterpret_cast<const char*>(data_ + r + 46), nameLength);
    pos += 46 + nameLength + zip.U16At(r + 30) + zip.U16At(r + 32);
    if (!name.empty()) {
      name = NormalizeArchivePath(name);
      if (name.back() != '/' && IsSafeArchiveName(name)) {
        files.push_back({std::move(name), static_cast<std::int32_t>(zip.U32At(r + 42)), zip.U32At(r + 16),
                         zip.U32At(r + 20), zip.U32At(r + 24)});
      }
    }
    ++i;
  }
  if (i != count) return false;
  Files = std::move(files);
  HashMap = std::make_unique<TYelkArchiveStringHashMap>();
  for (auto& f : Files) HashMap->Add(f.Name, &f);  // a later record wins
  return true;
}

const TYelkArchiveFile* TYelkArchive::Entry(std::string_view normalisedName) const {
  if (!HashMap) return nullptr;
  return static_cast<const TYelkArchiveFile*>(HashMap->Get(normalisedName));
}

int TYelkArchive::ExtractCode(std::string_view fileName, std::vector<std::uint8_t>& out, std::uint64_t limit, bool* cut,
                              std::uint64_t* read) const {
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

// ---------------------------------------------------------------------------

bool TYelkArchives::AddArchive(std::vector<std::uint8_t> bytes, std::string fileName) {
  auto a = std::make_unique<TYelkArchive>();
  if (!a->Open(std::move(bytes), std::move(fileName))) return false;
  Archives.push_back(std::move(a));
  return true;
}

bool TYelkArchives::AddArchive(const std::uint8_t* data, std::size_t size, std::string fileName) {
  auto a = std::make_unique<TYelkArchive>();
  if (!a->Open(data, size, std::move(fileName))) return false;
  Archives.push_back(std::move(a));
  return true;
}

void TYelkArchives::BuildIndex() {
  std::vector<TYelkArchive*> order;
  for (auto& a : Archives) order.push_back(a.get());
  std::stable_sort(order.begin(), order.end(), [](const TYelkArchive* x, const TYelkArchive* y) {
    return LessCaseInsensitive(x->FileName, y->FileName);
  });
  for (TYelkArchive* a : order)
    for (const auto& f : a->Files) FileMap.Add(f.Name, a);
  FileList.clear();
  for (std::int32_t e = 0; e < FileMap.Count; ++e) {
    const auto& entity = FileMap.Entities[e];
    if (FileMap.EntityToCell[e] < 0 || entity.Key.empty() || !entity.Value) continue;
    FileList.emplace_back(entity.Key, static_cast<TYelkArchive*>(entity.Value));
  }
  std::stable_sort(FileList.begin(), FileList.end(),
                   [](const auto& x, const auto& y) { return LessCaseInsensitive(x.first, y.first); });
  indexed_ = true;
}

TYelkArchive* TYelkArchives::Find(std::string_view fileName) const {
  if (!indexed_) return nullptr;
  return static_cast<TYelkArchive*>(FileMap.Get(NormalizeArchivePath(fileName)));
}

bool TYelkArchives::Exists(std::string_view fileName) const { return Find(fileName) != nullptr; }

std::optional<std::vector<std::uint8_t>> TYelkArchives::OpenFile(std::string_view fileName, std::uint64_t limit,
                                                                 bool* cut) const {
  TYelkArchive* a = Find(fileName);
  if (!a) return std::nullopt;
  return a->OpenFile(fileName, limit, cut);
}

}  // namespace morvandelisk::help
