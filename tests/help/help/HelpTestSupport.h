// Hand-built ZIP archives for the help tests, written byte by byte so that
// each fixture can break exactly one rule.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "help/YelkArchiveDecompress.h"

namespace helptest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Raw deflate (no zlib header) at a level and strategy.
inline Bytes Deflate(const Bytes& in, int level = 9, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytes::value_type*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Entry {
  std::string name;
  Bytes data;  // stored as given (already compressed for methods != 0)
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint32_t usize = 0;
  bool descriptor = false;  // append a signed data descriptor (flag bit 3)
  bool zeroLocal = false;   // local header without CRC and sizes
};

// A stored entry of plain bytes.
inline Entry Stored(const std::string& name, const Bytes& data) {
  return {
      name, data, 0, 0, morvandelisk::help::CRC32(data.data(), data.size()), static_cast<std::uint32_t>(data.size())};
}
inline Entry Deflated(const std::string& name, const Bytes& data) {
  return {name,
          Deflate(data),
          8,
          0,
          morvandelisk::help::CRC32(data.data(), data.size()),
          static_cast<std::uint32_t>(data.size())};
}

inline void Put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// An entry's local header, its data and, when it has one, its data
// descriptor.
inline void PutLocalEntry(Bytes& zip, const Entry& e) {
  bool zero = e.descriptor || e.zeroLocal;
  Put32(zip, 0x04034B50);
  Put16(zip, 20);
  Put16(zip, e.flags | (e.descriptor ? 8 : 0));
  Put16(zip, e.method);
  Put32(zip, 0);
  Put32(zip, zero ? 0 : e.crc);
  Put32(zip, zero ? 0 : static_cast<std::uint32_t>(e.data.size()));
  Put32(zip, zero ? 0 : e.usize);
  Put16(zip, static_cast<unsigned>(e.name.size()));
  Put16(zip, 0);
  zip.insert(zip.end(), e.name.begin(), e.name.end());
  zip.insert(zip.end(), e.data.begin(), e.data.end());
  if (e.descriptor) {
    Put32(zip, 0x08074B50);
    Put32(zip, e.crc);
    Put32(zip, static_cast<std::uint32_t>(e.data.size()));
    Put32(zip, e.usize);
  }
}

// The central directory record that lists entry `e`, whose local header is
// at `offset`, under `name`.
inline void PutCentralRecord(Bytes& central, const Entry& e, const std::string& name, std::uint32_t offset) {
  Put32(central, 0x02014B50);
  Put16(central, 20);
  Put16(central, 20);
  Put16(central, e.flags | (e.descriptor ? 8 : 0));
  Put16(central, e.method);
  Put32(central, 0);
  Put32(central, e.crc);
  Put32(central, static_cast<std::uint32_t>(e.data.size()));
  Put32(central, e.usize);
  Put16(central, static_cast<unsigned>(name.size()));
  Put16(central, 0);
  Put16(central, 0);
  Put16(central, 0);
  Put16(central, 0);
  Put32(central, 0);
  Put32(central, offset);
  central.insert(central.end(), name.begin(), name.end());
}

// The central directory of `records` records after the entries, and its end
// record.
inline void PutDirectory(Bytes& zip, const Bytes& central, std::size_t records, const std::string& comment = "") {
  std::uint32_t cdOffset = static_cast<std::uint32_t>(zip.size());
  zip.insert(zip.end(), central.begin(), central.end());
  Put32(zip, 0x06054B50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, static_cast<unsigned>(records));
  Put16(zip, static_cast<unsigned>(records));
  Put32(zip, static_cast<std::uint32_t>(central.size()));
  Put32(zip, cdOffset);
  Put16(zip, static_cast<unsigned>(comment.size()));
  zip.insert(zip.end(), comment.begin(), comment.end());
}

inline Bytes BuildZip(const std::vector<Entry>& entries, const std::string& comment = "") {
  Bytes zip, central;
  for (const auto& e : entries) {
    const std::uint32_t offset = static_cast<std::uint32_t>(zip.size());
    PutLocalEntry(zip, e);
    PutCentralRecord(central, e, e.name, offset);
  }
  PutDirectory(zip, central, entries.size(), comment);
  return zip;
}

}  // namespace helptest
