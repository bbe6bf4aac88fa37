// Builds the built-in help archive: each Markdown page of help/pages/ is
// converted with MarkdownToHTML and given its title, the column picture is
// drawn here, and everything is deflated with zlib into a ZIP whose bytes
// depend only on the sources (sorted names, fixed time stamps, no extra
// fields). Writes the archive and a C++ source holding it as an array.
//
// usage: helparchive PAGES_DIR OUTPUT.zip OUTPUT.cpp [GENERATED_DIR]
// A page listed as "generated/NAME" is read from GENERATED_DIR (the key and
// menu pages, which tools/helpkeys writes from the program's own tables).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "help/Markdown.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

void Put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Put32BE(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back((v >> s) & 0xFF);
}

// ---- the column picture ---------------------------------------------------

// 3x5 glyphs for the few characters the picture shows.
const char* Glyph(char c) {
  switch (c) {
    case 'C': return "111100100100111";
    case '-': return "000000111000000";
    case '4': return "101101111001001";
    case '0': return "111101101101111";
    case '1': return "010110010010111";
    case '6': return "111100111101111";
    case 'A': return "010101111101101";
    case '.': return "000000000000010";
    default: return "000000000000000";
  }
}

Bytes DrawColumnsPng() {
  const int scale = 4, cellW = 4 * scale, W = 11 * cellW + 2 * 8 * scale, H = 7 * scale * 3 + 16;
  std::vector<std::uint32_t> px(static_cast<std::size_t>(W) * H, 0x101820);
  auto fill = [&](int x0, int y0, int w, int h, std::uint32_t c) {
    for (int y = y0; y < y0 + h && y < H; ++y)
      for (int x = x0; x < x0 + w && x < W; ++x) px[static_cast<std::size_t>(y) * W + x] = c;
  };
  auto text = [&](int x, int y, const std::string& s, std::uint32_t c) {
    for (char ch : s) {
      const char* g = Glyph(ch);
      for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 3; ++k)
          if (g[r * 3 + k] == '1') fill(x + k * scale, y + r * scale, scale, scale, c);
      x += cellW;
    }
  };
  // The five fields of one cell: note, instrument, volume, effect, parameter.
  struct Field {
    std::string s;
    std::uint32_t colour;
  } fields[] = {{"C-4", 0x60D0FF}, {"01", 0xFFD060}, {"40", 0x70F070}, {"A", 0xFF7070}, {"06", 0xE0A0FF}};
  int x = 8 * scale, row = 8;
  for (int r = 0; r < 3; ++r) {
    int cx = x;
    for (const auto& f : fields) {
      int w = static_cast<int>(f.s.size()) * cellW;
      if (r == 1) fill(cx - 2, row - 2, w, 7 * scale, 0x283848);
      text(cx, row, r == 1 ? f.s : std::string(f.s.size(), '.'), r == 1 ? f.colour : 0x506070);
      cx += w + 2 * scale;
    }
    row += 7 * scale;
  }
  // PNG: 8-bit RGB, one IDAT.
  Bytes raw;
  for (int y = 0; y < H; ++y) {
    raw.push_back(0);
    for (int x2 = 0; x2 < W; ++x2) {
      std::uint32_t c = px[static_cast<std::size_t>(y) * W + x2];
      raw.push_back((c >> 16) & 0xFF);
      raw.push_back((c >> 8) & 0xFF);
      raw.push_back(c & 0xFF);
    }
  }
  uLongf zlen = compressBound(raw.size());
  Bytes z(zlen);
  compress2(z.data(), &zlen, raw.data(), raw.size(), 9);
  z.resize(zlen);
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](const char* type, const Bytes& data) {
    Put32BE(png, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    Put32BE(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  Bytes ihdr;
  Put32BE(ihdr, W);
  Put32BE(ihdr, H);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", {});
  return png;
}

// ---- the archive ----------------------------------------------------------

Bytes RawDeflate(const Bytes& in) {
  z_stream s{};
  deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&s, in.size()) + 16);
  s.next_in = const_cast<std::uint8_t*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

Bytes BuildZip(std::vector<std::pair<std::string, Bytes>> files) {
  std::sort(files.begin(), files.end());
  Bytes zip, central;
  const unsigned kTime = 0, kDate = (1 << 5) | 1;  // 1980-01-01 00:00
  for (const auto& [name, data] : files) {
    Bytes packed = RawDeflate(data);
    auto crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    auto offset = static_cast<std::uint32_t>(zip.size());
    Put32(zip, 0x04034B50);
    Put16(zip, 20);
    Put16(zip, 2);  // maximum compression
    Put16(zip, 8);
    Put16(zip, kTime);
    Put16(zip, kDate);
    Put32(zip, crc);
    Put32(zip, static_cast<std::uint32_t>(packed.size()));
    Put32(zip, static_cast<std::uint32_t>(data.size()));
    Put16(zip, static_cast<unsigned>(name.size()));
    Put16(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), packed.begin(), packed.end());
    Put32(central, 0x02014B50);
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, 2);
    Put16(central, 8);
    Put16(central, kTime);
    Put16(central, kDate);
    Put32(central, crc);
    Put32(central, static_cast<std::uint32_t>(packed.size()));
    Put32(central, static_cast<std::uint32_t>(data.size()));
    Put16(central, static_cast<unsigned>(name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset);
    central.insert(central.end(), name.begin(), name.end());
  }
  auto cd = static_cast<std::uint32_t>(zip.size());
  zip.insert(zip.end(), central.begin(), central.end());
  Put32(zip, 0x06054B50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, static_cast<unsigned>(files.size()));
  Put16(zip, static_cast<unsigned>(files.size()));
  Put32(zip, static_cast<std::uint32_t>(central.size()));
  Put32(zip, cd);
  Put16(zip, 0);
  return zip;
}

std::string EscapeTitle(const std::string& t) {
  std::string out;
  for (char c : t) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: helparchive PAGES_DIR OUTPUT.zip OUTPUT.cpp [GENERATED_DIR]\n";
    return 2;
  }
  try {
    std::string dir = argv[1];
    const std::string generatedPrefix = "generated/";
    auto sourcePath = [&](const std::string& source) {
      if (source.rfind(generatedPrefix, 0) != 0) return dir + "/" + source;
      if (argc != 5) throw std::runtime_error("no folder given for " + source);
      return std::string(argv[4]) + "/" + source.substr(generatedPrefix.size());
    };
    std::vector<std::pair<std::string, Bytes>> files;
    std::istringstream list(ReadFile(dir + "/pages.txt"));
    std::string line;
    while (std::getline(list, line)) {
      if (Trim(line).empty() || line[0] == '#') continue;
      std::size_t a = line.find('|'), b = line.find('|', a + 1);
      if (a == std::string::npos || b == std::string::npos) throw std::runtime_error("bad line: " + line);
      std::string source = Trim(line.substr(0, a)), path = Trim(line.substr(a + 1, b - a - 1)),
                  title = Trim(line.substr(b + 1));
      Bytes data;
      if (source == "@columns-picture") {
        data = DrawColumnsPng();
      } else {
        std::string html = "<html><head>";
        if (!title.empty()) html += "<title>" + EscapeTitle(title) + "</title>";
        html += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head><body>";
        html += morvandelisk::help::MarkdownToHTML(ReadFile(sourcePath(source)));
        html += "</body></html>";
        data.assign(html.begin(), html.end());
      }
      files.emplace_back(path, std::move(data));
    }
    Bytes zip = BuildZip(std::move(files));
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
    std::ofstream cpp(argv[3], std::ios::binary);
    cpp << "// Generated by tools/helparchive from help/pages/; do not edit.\n"
           "#include \"help/BuiltInHelp.h\"\n\n"
           "namespace morvandelisk::help {\n\n"
           "const std::uint8_t kBuiltInHelpArchive[] = {";
    for (std::size_t i = 0; i < zip.size(); ++i) {
      if (i % 16 == 0) cpp << "\n   ";
      cpp << " " << static_cast<unsigned>(zip[i]) << ",";
    }
    cpp << "\n};\nconst std::size_t kBuiltInHelpArchiveSize = " << zip.size()
        << ";\n\n}  // namespace morvandelisk::help\n";
    if (!cpp) throw std::runtime_error("cannot write the source");
  } catch (const std::exception& e) {
    std::cerr << "helparchive: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
