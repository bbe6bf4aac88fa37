// Help pictures as an attacker would write them: a small picture carrying
// what no page shows (text chunks that inflate to megabytes, comment and
// application segments, further frames, scans again and again, LZW data
// that goes on past the image's pixels). Each is
// built from a plain picture and one repeated piece, so the tests build them
// in memory in a moment and the archives stay small.
#pragma once

#include <zlib.h>

#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace helptest {

using PictureBytes = std::vector<std::uint8_t>;

inline void PutBigEndian32(PictureBytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// ---- PNG

inline PictureBytes PngChunk(const std::string& type, const PictureBytes& data) {
  PictureBytes chunk;
  PutBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  PutBigEndian32(chunk, static_cast<std::uint32_t>(crc));
  return chunk;
}

inline PictureBytes Zlib(const PictureBytes& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  PictureBytes out(size);
  compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 9);
  out.resize(size);
  return out;
}

// An 8-bit RGB picture of one colour: IHDR, IDAT and IEND only.
inline PictureBytes PlainPng(std::uint32_t width, std::uint32_t height, std::uint32_t rgb) {
  PictureBytes header;
  PutBigEndian32(header, width);
  PutBigEndian32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  PictureBytes rows;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.push_back(0);
    for (std::uint32_t x = 0; x < width; ++x)
      rows.insert(rows.end(), {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)});
  }
  PictureBytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const auto& chunk : {PngChunk("IHDR", header), PngChunk("IDAT", Zlib(rows)), PngChunk("IEND", {})})
    png.insert(png.end(), chunk.begin(), chunk.end());
  return png;
}

// A compressed text chunk whose text is `size` bytes once inflated.
inline PictureBytes ZtxtChunk(std::size_t size) {
  PictureBytes data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  const PictureBytes text = Zlib(PictureBytes(size, 'a'));
  data.insert(data.end(), text.begin(), text.end());
  return PngChunk("zTXt", data);
}

// The plain picture with `count` copies of `chunk` after its header (before
// its data) and `after` copies after its data.
inline PictureBytes PngWith(const PictureBytes& plain, const PictureBytes& chunk, int count, int after = 0) {
  const std::size_t header = 8 + 25, end = plain.size() - 12;  // past IHDR; IEND
  PictureBytes png(plain.begin(), plain.begin() + header);
  for (int i = 0; i < count; ++i) png.insert(png.end(), chunk.begin(), chunk.end());
  png.insert(png.end(), plain.begin() + header, plain.begin() + end);
  for (int i = 0; i < after; ++i) png.insert(png.end(), chunk.begin(), chunk.end());
  png.insert(png.end(), plain.begin() + end, plain.end());
  return png;
}

// ---- JPEG

// A segment with its marker and length: the payload given, or `payload`
// bytes of `fill`.
inline PictureBytes JpegSegment(std::uint8_t marker, const PictureBytes& payload) {
  PictureBytes s = {0xFF, marker, std::uint8_t((payload.size() + 2) >> 8), std::uint8_t(payload.size() + 2)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}
inline PictureBytes JpegSegment(std::uint8_t marker, std::size_t payload, std::uint8_t fill = 'c') {
  return JpegSegment(marker, PictureBytes(payload, fill));
}

// `count` copies of `segment` after the start of the image.
inline PictureBytes JpegWith(const PictureBytes& plain, const PictureBytes& segment, int count) {
  PictureBytes jpeg(plain.begin(), plain.begin() + 2);
  for (int i = 0; i < count; ++i) jpeg.insert(jpeg.end(), segment.begin(), segment.end());
  jpeg.insert(jpeg.end(), plain.begin() + 2, plain.end());
  return jpeg;
}

// The last scan of the picture (its header and coded data, up to the end
// of the image) once more `times` times: the decoder reads each again.
inline PictureBytes JpegRepeatLastScan(const PictureBytes& plain, int times) {
  std::size_t last = 0;
  for (std::size_t i = 2; i + 1 < plain.size(); ++i)
    if (plain[i] == 0xFF && plain[i + 1] == 0xDA) last = i;
  const std::size_t end = plain.size() - 2;  // the end-of-image marker
  PictureBytes jpeg(plain.begin(), plain.begin() + end);
  for (int i = 0; i < times; ++i) jpeg.insert(jpeg.end(), plain.begin() + last, plain.begin() + end);
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  return jpeg;
}

// ---- GIF

// One pixel of one colour on a screen of the given size (the pixel at its
// top left, the rest the background colour, the same).
inline PictureBytes PlainGif(std::uint32_t rgb, std::uint16_t screenWidth = 1, std::uint16_t screenHeight = 1) {
  return {'G', 'I', 'F', '8', '9', 'a', std::uint8_t(screenWidth), std::uint8_t(screenWidth >> 8),
          std::uint8_t(screenHeight), std::uint8_t(screenHeight >> 8), 0x80, 0, 0,
          // two colours
          std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), 0, 0, 0,
          // the image: one pixel at 0,0; codes clear, 0, end at three bits
          0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
}

// An extension of the label with `size` bytes of data in full sub-blocks.
inline PictureBytes GifExtension(std::uint8_t label, std::size_t size) {
  PictureBytes e = {0x21, label};
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = left < 255 ? left : 255;
    e.push_back(std::uint8_t(n));
    e.insert(e.end(), n, 'g');
    left -= n;
  }
  e.push_back(0);
  return e;
}

// `before` copies of `piece` before the image and `after` copies after it
// (before the trailer).
inline PictureBytes GifWith(const PictureBytes& plain, const PictureBytes& piece, int before, int after = 0) {
  const std::size_t image = 19, end = plain.size() - 1;
  PictureBytes gif(plain.begin(), plain.begin() + image);
  for (int i = 0; i < before; ++i) gif.insert(gif.end(), piece.begin(), piece.end());
  gif.insert(gif.end(), plain.begin() + image, plain.begin() + end);
  for (int i = 0; i < after; ++i) gif.insert(gif.end(), piece.begin(), piece.end());
  gif.push_back(0x3B);
  return gif;
}

// The image block of a plain GIF: a further frame.
inline PictureBytes GifFrame(const PictureBytes& plain) { return PictureBytes(plain.begin() + 19, plain.end() - 1); }

// LZW codes as a GIF encoder writes them, each as wide as the decoder then
// reads it: one bit more each time the decoder's next free code reaches a
// power of two, at most 12 bits.
struct GifCodes {
  explicit GifCodes(unsigned minimumSize = 2) : minimumSize(minimumSize) {}
  unsigned minimumSize;
  std::uint32_t Clear() const { return 1u << minimumSize; }
  void Put(std::uint32_t code) {
    const unsigned width = std::max<unsigned>(minimumSize + 1, std::min<unsigned>(12, std::bit_width(decoderNext)));
    accumulator |= std::uint64_t(code) << held;
    held += width;
    for (; held >= 8; held -= 8, accumulator >>= 8) data.push_back(std::uint8_t(accumulator));
    if (code == Clear()) {
      decoderNext = Clear() + 2;
      first = true;
    } else if (first) {
      first = false;  // the first code after a clear adds no string
    } else if (decoderNext < 4096) {
      ++decoderNext;
    }
  }
  // The pixels (colour indices below 2^minimumSize), the table cleared when
  // full; no end code.
  void Image(const std::vector<std::uint8_t>& pixels) {
    std::map<std::pair<std::uint32_t, std::uint8_t>, std::uint32_t> table;
    std::uint32_t next = Clear() + 2;
    Put(Clear());
    std::uint32_t prefix = pixels.at(0);
    for (std::size_t i = 1; i < pixels.size(); ++i) {
      auto it = table.find({prefix, pixels[i]});
      if (it != table.end()) {
        prefix = it->second;
        continue;
      }
      Put(prefix);
      if (next < 4096) {
        table[{prefix, pixels[i]}] = next++;
      } else {
        Put(Clear());
        table.clear();
        next = Clear() + 2;
      }
      prefix = pixels[i];
    }
    Put(prefix);
  }
  // After a clear, the strings of colour 0 one longer each until the table
  // is full, then the longest `repeats` times: 4,091 pixels every 12 bits.
  void LongestRepeated(std::size_t repeats) {
    Put(Clear());
    Put(0);
    for (std::uint32_t code = Clear() + 2; code < 4096; ++code) Put(code);
    for (std::size_t i = 0; i < repeats; ++i) Put(4095);
  }
  // The end code, the last bits, and the data in sub-blocks.
  PictureBytes Blocks() {
    Put(Clear() + 1);
    if (held > 0) data.push_back(std::uint8_t(accumulator));
    PictureBytes out;
    for (std::size_t at = 0; at < data.size(); at += 255) {
      const std::size_t n = std::min<std::size_t>(255, data.size() - at);
      out.push_back(std::uint8_t(n));
      out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
    }
    out.push_back(0);
    return out;
  }
  PictureBytes data;
  std::uint64_t accumulator = 0;
  unsigned held = 0;
  std::uint32_t decoderNext = (1u << minimumSize) + 2;
  bool first = true;
};

// A picture of four colours, `width` x `height`, its pixels in rows.
inline PictureBytes GifOf(std::uint16_t width, std::uint16_t height, PictureBytes codeBlocks) {
  PictureBytes gif = {'G', 'I', 'F', '8', '9', 'a', std::uint8_t(width), std::uint8_t(width >> 8), std::uint8_t(height),
                      std::uint8_t(height >> 8), 0x81, 0, 0,
                      // black, red, green, blue
                      0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF,
                      // the image at 0,0, then its code size
                      0x2C, 0, 0, 0, 0, std::uint8_t(width), std::uint8_t(width >> 8), std::uint8_t(height),
                      std::uint8_t(height >> 8), 0, 2};
  gif.insert(gif.end(), codeBlocks.begin(), codeBlocks.end());
  gif.push_back(0x3B);
  return gif;
}

// Colour indices of a picture with stripes and noise, which the encoder
// writes with codes of every width and clears of a full table.
inline std::vector<std::uint8_t> GifPixels(std::uint16_t width, std::uint16_t height) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * height);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    pixels[i] = std::uint8_t((i % width) / 7 % 2 == 0 ? (i / width) / 5 % 4 : (noise >> 16) % 4);
  }
  return pixels;
}

// The picture, and the same data with `longest` codes of the longest string
// after its pixels (`longest` 0: none).
inline PictureBytes GifImage(std::uint16_t width, std::uint16_t height, std::size_t longest = 0) {
  GifCodes codes;
  codes.Image(GifPixels(width, height));
  if (longest > 0) codes.LongestRepeated(longest);
  return GifOf(width, height, codes.Blocks());
}

// One pixel whose data, once the table is full, repeats the longest string
// `longest` times.
inline PictureBytes GifLongestRepeated(std::size_t longest) {
  GifCodes codes;
  codes.LongestRepeated(longest);
  return GifOf(1, 1, codes.Blocks());
}

}  // namespace helptest
