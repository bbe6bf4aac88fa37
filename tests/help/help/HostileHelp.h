// Help archives as an attacker would write them, built in memory and small on
// disk: five deflated pages of 60 MiB each, one table of 300 x 300 cells, and
// one 8 MiB page listed by 2,000 central directory records. Huge pages are
// deflated piece by piece, so building one never holds it whole.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "HelpTestSupport.h"

namespace helptest {

// A page made of `head`, then `unit` repeated until the page holds `size`
// bytes (the last copy cut), then `tail`; deflated without ever holding more
// than one piece of it.
inline Entry DeflatedRepeat(const std::string& name, const std::string& head, const std::string& unit,
                            std::size_t size, const std::string& tail) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out;
  std::uint32_t crc = 0;
  std::uint64_t total = 0;
  std::string piece;
  auto feed = [&](const std::string& bytes, bool last) {
    crc = static_cast<std::uint32_t>(
        ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    total += bytes.size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    int flush = last ? Z_FINISH : Z_NO_FLUSH;
    do {
      std::uint8_t buffer[1 << 16];
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0 || (last && z.avail_in > 0));
  };
  feed(head, false);
  std::size_t body = size > head.size() + tail.size() ? size - head.size() - tail.size() : 0;
  while (body > 0) {
    piece.clear();
    while (piece.size() < (1u << 20) && piece.size() < body) piece += unit;
    if (piece.size() > body) piece.resize(body);
    body -= piece.size();
    feed(piece, false);
  }
  feed(tail, true);
  deflateEnd(&z);
  Entry e;
  e.name = name;
  e.data = std::move(out);
  e.method = 8;
  e.crc = crc;
  e.usize = static_cast<std::uint32_t>(total);
  return e;
}

inline std::string HostileHead(const std::string& title) {
  return "<html><head><title>" + title + "</title></head><body>";
}

struct HostilePage {
  std::string url;    // help://morvandelisk/...
  std::string title;  // as the window shows it
};

// Five pages of 60 MiB each, every one a different way of being large: plain
// paragraphs, one text without markup, entities, table rows, and Markdown.
inline Bytes FiveHugePages(std::vector<HostilePage>* pages = nullptr) {
  const std::size_t size = 60u << 20;
  std::vector<Entry> entries = {
      DeflatedRepeat("virtualweb/huge_paragraphs.htm", HostileHead("Huge paragraphs"),
                     "<p>The pattern editor shows rows, channels and effects.</p>\n", size, "</body></html>"),
      DeflatedRepeat("virtualweb/huge_text.htm", HostileHead("Huge text"), "word ", size, "</body></html>"),
      DeflatedRepeat("virtualweb/huge_entities.htm", HostileHead("Huge entities"), "&amp;&lt;&#x263A;&eacute;\xC3\xA9",
                     size, "</body></html>"),
      DeflatedRepeat("virtualweb/huge_rows.htm", HostileHead("Huge rows") + "<table>", "<tr><td>a</td><td>b</td></tr>",
                     size, "</table></body></html>"),
      DeflatedRepeat("virtualweb/huge_markdown.md", "<title>Huge markdown</title>\n\n",
                     "- an *item* with `code` and a [link](index.htm)\n", size, "\n"),
  };
  if (pages) {
    *pages = {{"help://morvandelisk/huge_paragraphs.htm", "Huge paragraphs"},
              {"help://morvandelisk/huge_text.htm", "Huge text"},
              {"help://morvandelisk/huge_entities.htm", "Huge entities"},
              {"help://morvandelisk/huge_rows.htm", "Huge rows"},
              {"help://morvandelisk/huge_markdown.md", "Huge markdown"}};
  }
  return BuildZip(entries);
}

// One table of 300 rows of 300 empty cells (about 360 KB).
inline std::string BigTablePage() {
  std::string html = HostileHead("Big table") + "<table>";
  for (int r = 0; r < 300; ++r) {
    html += "<tr>";
    for (int c = 0; c < 300; ++c) html += "<td>";
  }
  return html + "</table></body></html>";
}

inline Bytes BigTable() { return BuildZip({Deflated("virtualweb/big_table.htm", ToBytes(BigTablePage()))}); }

// One deflated 8 MiB page, and 2,000 central directory records of other
// names that all point at its local header.
inline Bytes RepeatedEntry(int records = 2000) {
  Entry e = DeflatedRepeat("virtualweb/repeated.htm", HostileHead("Repeated"),
                           "<p>One page, many names in the directory.</p>\n", 8u << 20, "</body></html>");
  Bytes zip, central;
  PutLocalEntry(zip, e);
  for (int i = 0; i < records; ++i)  // every record: the one local header at 0
    PutCentralRecord(central, e, "virtualweb/repeated" + std::to_string(i) + ".htm", 0);
  PutDirectory(zip, central, static_cast<std::size_t>(records));
  return zip;
}

// The longest names the format allows in number: one small page, and 65,535
// central directory records of names of some 900 bytes that share their
// first 880 (in capitals, so that each is normalised), all pointing at the
// page's local header: some 62 MB, nearly all of it directory.
inline Bytes LongNames(int records = 65535) {
  Entry e = Deflated("virtualweb/longnames.htm",
                     ToBytes(HostileHead("Long names") + "<p>One page, long names.</p></body></html>"));
  const std::string prefix = "VirtualWeb/" + std::string(869, 'N');
  Bytes zip, central;
  PutLocalEntry(zip, e);
  central.reserve(static_cast<std::size_t>(records) * (46 + 900));
  for (int i = 0; i < records - 1; ++i) {
    // In no order: the index sorts them.
    const std::string n = std::to_string((static_cast<unsigned>(i) * 40503u) % 65536u);
    PutCentralRecord(central, e, prefix + std::string(5 - n.size(), '0') + n + std::string(11, 'Z') + ".bin", 0);
  }
  PutCentralRecord(central, e, e.name, 0);
  PutDirectory(zip, central, static_cast<std::size_t>(records));
  return zip;
}

// As many small pages as a directory may list (65,535), each with a title.
inline Bytes ManyPages(int count = 65535) {
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    entries.push_back(Stored("virtualweb/many" + n + ".htm",
                             ToBytes(HostileHead("Many > Page " + n) + "<p>Page " + n + " of many.</p></body></html>")));
  }
  return BuildZip(entries);
}

}  // namespace helptest
