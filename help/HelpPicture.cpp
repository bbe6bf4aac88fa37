#include "help/HelpPicture.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace morvandelisk::help {

namespace {

using TBytes = std::span<const std::uint8_t>;

std::uint32_t BigEndian32(TBytes b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
std::uint32_t BigEndian16(TBytes b, std::size_t at) { return std::uint32_t(b[at]) << 8 | b[at + 1]; }
std::uint32_t LittleEndian16(TBytes b, std::size_t at) { return b[at] | std::uint32_t(b[at + 1]) << 8; }
std::uint32_t LittleEndian32(TBytes b, std::size_t at) {
  return LittleEndian16(b, at) | LittleEndian16(b, at + 2) << 16;
}

bool StartsWith(TBytes b, std::string_view head) {
  return b.size() >= head.size() && std::memcmp(b.data(), head.data(), head.size()) == 0;
}

void Append(std::vector<std::uint8_t>& out, TBytes b, std::size_t begin, std::size_t end) {
  out.insert(out.end(), b.begin() + std::ptrdiff_t(begin), b.begin() + std::ptrdiff_t(end));
}

// Pictures wider or higher than this are refused whatever their format: no
// help page shows one, and the products below stay far from overflowing.
constexpr std::uint32_t kMaxSide = 1u << 16;

bool SidesHold(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

// ---- PNG: the critical chunks, and the three small ones that say how its
// colours are meant; never text, profiles, further frames or private data.

std::optional<TDecodablePicture> Png(TBytes b) {
  TDecodablePicture p;
  p.Format = "png";
  p.Bytes.reserve(b.size());  // never more; many small pieces would otherwise copy it again and again
  Append(p.Bytes, b, 0, 8);
  bool header = false, image = false, palette = false;
  std::vector<std::string_view> kept;
  std::size_t at = 8;
  while (at + 8 <= b.size()) {
    const std::uint32_t length = BigEndian32(b, at);
    const std::string_view type(reinterpret_cast<const char*>(b.data() + at + 4), 4);
    if (length > 0x7FFFFFFFu) return std::nullopt;
    const std::uint64_t end = std::uint64_t(at) + 12 + length;  // length, type, data, check
    const bool whole = end <= b.size();
    bool keep = false;
    if (!header) {
      if (type != "IHDR" || length != 13 || !whole) return std::nullopt;
      header = keep = true;
      p.Width = int(std::min<std::uint32_t>(BigEndian32(b, at + 8), kMaxSide + 1));
      p.Height = int(std::min<std::uint32_t>(BigEndian32(b, at + 12), kMaxSide + 1));
      if (!SidesHold(std::uint64_t(p.Width), std::uint64_t(p.Height))) return std::nullopt;
      const std::uint64_t pixels = std::uint64_t(p.Width) * std::uint64_t(p.Height);
      // Sixteen bits a channel decode to eight bytes a pixel; the reader
      // keeps two rows besides.
      const std::uint64_t pixelBytes = b[at + 16] == 16 ? 8 : 4;
      p.DecodeBytes = pixels * pixelBytes + 2 * std::uint64_t(p.Width) * 8;
      p.DecodeWork = pixels;
    } else if (type == "IDAT") {
      keep = image = true;
    } else if (type == "IEND") {
      Append(p.Bytes, b, at, std::size_t(std::min<std::uint64_t>(end, b.size())));
      break;
    } else if (type == "PLTE") {
      if (palette) return std::nullopt;  // the decoder refuses a second palette too
      keep = palette = !image;
    } else if (type == "tRNS" || type == "gAMA" || type == "cHRM" || type == "sRGB") {
      // Once each, before the image data, at the size the format gives them.
      const std::uint32_t size = type == "tRNS" ? 256 : type == "gAMA" ? 4 : type == "cHRM" ? 32 : 1;
      keep = !image && std::find(kept.begin(), kept.end(), type) == kept.end() &&
             (type == "tRNS" ? length <= size : length == size);
      if (keep) kept.push_back(type);
    } else if (!(type[0] & 0x20)) {
      return std::nullopt;  // an unknown critical chunk: the decoder refuses it too
    }
    if (keep) Append(p.Bytes, b, at, std::size_t(std::min<std::uint64_t>(end, b.size())));
    if (!whole) break;
    at = std::size_t(end);
  }
  if (!image) return std::nullopt;
  return p;
}

// ---- JPEG: the frame, its tables and scans, and the two small
// application segments that say how its components are to be read (JFIF,
// Adobe); never comments, Exif, colour profiles or other application data.

std::optional<TDecodablePicture> Jpeg(TBytes b) {
  TDecodablePicture p;
  p.Format = "jpeg";
  p.Bytes.reserve(b.size() + 2);
  Append(p.Bytes, b, 0, 2);
  bool frame = false, progressive = false, jfif = false, adobe = false;
  int scans = 0;
  std::uint64_t samples = 0;
  std::size_t at = 2;
  for (;;) {
    // Bytes between segments are skipped by the decoder as well.
    while (at < b.size() && b[at] != 0xFF) ++at;
    while (at < b.size() && b[at] == 0xFF) ++at;
    if (at >= b.size()) break;
    const std::uint8_t marker = b[at++];
    if (marker == 0xD9) {  // the end of the image: nothing after it is read
      p.Bytes.insert(p.Bytes.end(), {0xFF, 0xD9});
      break;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      p.Bytes.insert(p.Bytes.end(), {0xFF, marker});
      continue;
    }
    if (at + 2 > b.size()) break;
    const std::size_t length = BigEndian16(b, at);
    if (length < 2) return std::nullopt;
    const std::size_t end = std::min(at + length, b.size());
    const TBytes body = b.subspan(at + 2, end - at - 2);
    auto keepSegment = [&](std::size_t size) {
      p.Bytes.insert(p.Bytes.end(), {0xFF, marker, std::uint8_t(size >> 8), std::uint8_t(size)});
      Append(p.Bytes, body, 0, std::min(size - 2, body.size()));
    };
    if (marker == 0xE0 && !jfif && body.size() >= 14 && StartsWith(body, std::string_view("JFIF\0", 5))) {
      // The JFIF header without its thumbnail, which the decoder skips.
      jfif = true;
      keepSegment(16);
      p.Bytes[p.Bytes.size() - 2] = p.Bytes[p.Bytes.size() - 1] = 0;
    } else if (marker == 0xEE && !adobe && body.size() >= 12 && StartsWith(body, "Adobe")) {
      adobe = true;  // its transform says whether three components are YCbCr or RGB
      keepSegment(14);
    } else if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
      // An application segment or comment: dropped.
    } else if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA) {
      // Baseline, extended or progressive, Huffman or arithmetic coded; 8
      // bits, one, three or four components (what Qt's reader takes).
      if (frame || body.size() < 6) return std::nullopt;
      frame = true;
      progressive = marker == 0xC2 || marker == 0xCA;
      p.Height = int(BigEndian16(body, 1));
      p.Width = int(BigEndian16(body, 3));
      const std::size_t components = body[5];
      if (body[0] != 8 || !SidesHold(std::uint64_t(p.Width), std::uint64_t(p.Height)) ||
          (components != 1 && components != 3 && components != 4) || body.size() < 6 + 3 * components)
        return std::nullopt;
      std::uint32_t hMax = 1, vMax = 1;
      for (std::size_t c = 0; c < components; ++c) {
        const std::uint32_t h = body[7 + 3 * c] >> 4, v = body[7 + 3 * c] & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4) return std::nullopt;
        hMax = std::max(hMax, h);
        vMax = std::max(vMax, v);
      }
      // The samples of each component, in whole blocks of whole MCUs.
      const std::uint64_t mcuWidth = 8 * hMax, mcuHeight = 8 * vMax;
      const std::uint64_t width = (std::uint64_t(p.Width) + mcuWidth - 1) / mcuWidth * mcuWidth;
      const std::uint64_t height = (std::uint64_t(p.Height) + mcuHeight - 1) / mcuHeight * mcuHeight;
      for (std::size_t c = 0; c < components; ++c) {
        const std::uint32_t h = body[7 + 3 * c] >> 4, v = body[7 + 3 * c] & 15;
        samples += width * h / hMax * (height * v / vMax);
      }
      keepSegment(length);
    } else if (marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDD) {
      keepSegment(length);  // Huffman, arithmetic and quantisation tables, restart interval
    } else if (marker == 0xDA) {
      if (!frame || ++scans > kMaxPictureScans) return std::nullopt;
      keepSegment(length);
      // The scan's coded data: up to the next marker that is not a restart
      // (0xFF 0x00 is a coded 0xFF).
      std::size_t data = end;
      while (data < b.size() && !(b[data] == 0xFF && data + 1 < b.size() && b[data + 1] != 0x00 &&
                                  b[data + 1] != 0xFF && !(b[data + 1] >= 0xD0 && b[data + 1] <= 0xD7)))
        ++data;
      Append(p.Bytes, b, end, data);
      at = data;
      continue;
    } else {
      return std::nullopt;  // hierarchical, lossless, a second image, or no JPEG marker
    }
    at = end;
  }
  if (!frame || scans == 0) return std::nullopt;
  const std::uint64_t pixels = std::uint64_t(p.Width) * std::uint64_t(p.Height);
  // Two bytes a sample are kept for the whole picture when it comes in more
  // than one scan; the pixels are decoded at four bytes each.
  const bool buffered = progressive || scans > 1;
  p.DecodeBytes = pixels * 4 + (buffered ? samples * 2 : 0) + std::uint64_t(p.Width) * 4 * 64;
  // A scan's visit of a sample costs about a sixteenth of decoding a pixel.
  p.DecodeWork = pixels + std::uint64_t(scans) * samples / 16;
  return p;
}

// ---- GIF: the screen, its colours and the first image with the graphic
// control that goes with it; never comments, application data, plain text
// or further frames.

// Skips the data sub-blocks from At; false when they run past the end.
bool SkipSubBlocks(TBytes b, std::size_t& at) {
  while (at < b.size()) {
    const std::size_t size = b[at++];
    if (size == 0) return true;
    at += size;
  }
  return false;
}

// How many bytes of a GIF image's LZW data (its sub-blocks from `at`, the
// sizes left out) Qt's reader may have: all of them (kAllCodes), or those up to
// the code that would make it go on past the image's `pixels`. The codes are
// walked as the reader expands them, keeping only the length of each string
// of the code table, and no pixel is written. The reader expands every code
// it reads, also once the image is full: a picture of one pixel whose data
// repeats the longest string (4,095 pixels for every 12 bits) held the
// tracker for a minute. The data is cut before the first code that would
// give a pixel once the image is full, and before a code no encoder writes
// (one past the next free code, or a first code after a clear that is no
// colour), whose string the reader would take from a stale table; clear
// codes, the end code and what follows it cost the reader nothing.
constexpr std::size_t kAllCodes = ~std::size_t(0);

std::size_t GifCodeBytes(TBytes b, std::size_t at, unsigned minimumSize, std::uint64_t pixels) {
  const std::uint32_t clear = 1u << minimumSize, endCode = clear + 1;
  std::vector<std::uint16_t> length(4096, 1);
  std::uint32_t next = clear + 2, sizeLimit = 2 * clear, codeSize = minimumSize + 1;
  std::uint32_t previous = 0;
  bool first = true;
  std::uint64_t shown = 0, bits = 0;  // `bits`: the bits of the codes taken so far
  std::uint32_t accumulator = 0;
  unsigned held = 0;
  while (at < b.size() && b[at] != 0) {
    const std::size_t size = b[at];
    for (std::size_t k = 1; k <= size && at + k < b.size(); ++k) {
      accumulator |= std::uint32_t(b[at + k]) << held;
      held += 8;
      while (held >= codeSize) {
        const unsigned width = codeSize;
        const std::uint32_t code = accumulator & ((1u << width) - 1);
        if (code == endCode) return kAllCodes;
        if (code == clear) {
          next = clear + 2;
          sizeLimit = 2 * clear;
          codeSize = minimumSize + 1;
          first = true;
        } else {
          if (shown >= pixels || (first ? code >= clear : code > next)) return std::size_t((bits + 7) / 8);
          if (first) {
            shown += 1;
            first = false;
          } else {
            shown += code == next ? length[previous] + 1u : length[code];
            if (next < 4096) {
              length[next] = std::uint16_t(length[previous] + 1);
              if (++next >= sizeLimit && sizeLimit < 4096) {
                sizeLimit *= 2;
                ++codeSize;
              }
            }
          }
          previous = code;
        }
        accumulator >>= width;
        held -= width;
        bits += width;
      }
    }
    at += 1 + size;
  }
  return kAllCodes;
}

std::optional<TDecodablePicture> Gif(TBytes b) {
  if (b.size() < 13) return std::nullopt;
  TDecodablePicture p;
  p.Format = "gif";
  p.Bytes.reserve(b.size() + 1);
  const std::uint64_t screenWidth = LittleEndian16(b, 6), screenHeight = LittleEndian16(b, 8);
  std::size_t at = 13;
  if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
  if (at > b.size()) return std::nullopt;
  Append(p.Bytes, b, 0, at);
  std::size_t control = 0, controlEnd = 0;  // the last graphic control before the image
  while (at < b.size()) {
    const std::uint8_t block = b[at];
    if (block == 0x21 && at + 1 < b.size()) {
      const std::size_t begin = at;
      at += 2;
      const bool whole = SkipSubBlocks(b, at);
      if (b[begin + 1] == 0xF9 && whole && at - begin == 8) {
        control = begin;
        controlEnd = at;
      }
      if (!whole) return std::nullopt;
    } else if (block == 0x2C && at + 10 <= b.size()) {
      const std::uint64_t left = LittleEndian16(b, at + 1), top = LittleEndian16(b, at + 3);
      p.Width = int(LittleEndian16(b, at + 5));
      p.Height = int(LittleEndian16(b, at + 7));
      if (!SidesHold(std::uint64_t(p.Width), std::uint64_t(p.Height))) return std::nullopt;
      if (controlEnd) Append(p.Bytes, b, control, controlEnd);
      std::size_t codes = at + 10;
      if (b[at + 9] & 0x80) codes += 3u << ((b[at + 9] & 7) + 1);
      if (codes < b.size() && b[codes] > 11) return std::nullopt;  // codes past 12 bits: no encoder writes them
      std::size_t end = codes + 1;
      const bool whole = end <= b.size() && SkipSubBlocks(b, end);
      const std::size_t keep =
          end <= b.size() ? GifCodeBytes(b, codes + 1, b[codes], std::uint64_t(p.Width) * std::uint64_t(p.Height))
                          : kAllCodes;
      if (keep == kAllCodes) {
        Append(p.Bytes, b, at, std::min(end, b.size()));
        if (whole) p.Bytes.push_back(0x3B);
      } else {
        // The sub-blocks up to `keep` bytes of data, then the terminator.
        Append(p.Bytes, b, at, codes + 1);
        std::size_t block = codes + 1, left = keep;
        while (left > 0) {
          const std::size_t size = std::min<std::size_t>(b[block], left);
          p.Bytes.push_back(std::uint8_t(size));
          Append(p.Bytes, b, block + 1, block + 1 + size);
          left -= size;
          block += 1 + b[block];
        }
        p.Bytes.insert(p.Bytes.end(), {0x00, 0x3B});
      }
      // The decoder paints the image onto a screen that holds it, and keeps
      // the part it covers to restore.
      const std::uint64_t canvas =
          std::max(screenWidth, left + std::uint64_t(p.Width)) * std::max(screenHeight, top + std::uint64_t(p.Height));
      const std::uint64_t pixels = std::uint64_t(p.Width) * std::uint64_t(p.Height);
      p.DecodeBytes = canvas * 4 + pixels * 4;
      p.DecodeWork = canvas + pixels;
      return p;
    } else {
      return std::nullopt;  // the trailer before any image, or no GIF block
    }
  }
  return std::nullopt;
}

// ---- BMP: no ancillary data; only its size is read.

std::optional<TDecodablePicture> Bmp(TBytes b) {
  if (b.size() < 26) return std::nullopt;
  TDecodablePicture p;
  p.Format = "bmp";
  const std::uint32_t header = LittleEndian32(b, 14);
  std::int64_t width = 0, height = 0;
  if (header == 12) {
    width = LittleEndian16(b, 18);
    height = LittleEndian16(b, 20);
  } else if (header >= 40 && b.size() >= 30) {
    width = std::int32_t(LittleEndian32(b, 18));
    height = std::int32_t(LittleEndian32(b, 22));
    if (height < 0) height = -height;  // stored top row first
  } else {
    return std::nullopt;
  }
  if (!SidesHold(std::uint64_t(std::max<std::int64_t>(width, 0)), std::uint64_t(height))) return std::nullopt;
  p.Width = int(width);
  p.Height = int(height);
  p.Bytes.assign(b.begin(), b.end());
  p.DecodeBytes = std::uint64_t(width) * std::uint64_t(height) * 4;
  p.DecodeWork = std::uint64_t(width) * std::uint64_t(height);
  return p;
}

}  // namespace

std::optional<TDecodablePicture> PictureForDecoder(std::span<const std::uint8_t> bytes) {
  if (StartsWith(bytes, "\x89PNG\r\n\x1A\n")) return Png(bytes);
  if (StartsWith(bytes, "\xFF\xD8\xFF")) return Jpeg(bytes);
  if (StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a")) return Gif(bytes);
  if (StartsWith(bytes, "BM")) return Bmp(bytes);
  return std::nullopt;
}

}  // namespace morvandelisk::help
