// A help picture made safe for Qt's decoders before they see it. The
// decoders inflate, keep and convert data a page never shows (PNG text and
// colour profiles, JPEG comments and application segments, GIF comments,
// application data and further frames) and allocate by what the header
// declares; left to them, a picture of a few kilobytes takes gigabytes and
// seconds. What reaches them here is the image data only, and with it what
// decoding it costs, so the view can refuse a picture before it is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvandelisk::help {

// Scans a JPEG may hold: each scan walks the whole coefficient buffer (a
// progressive picture of the usual kinds has up to a dozen).
constexpr int kMaxPictureScans = 32;

struct TDecodablePicture {
  const char* Format = "";  // Qt's name of the format: "png", "jpeg", "gif" or "bmp"
  // The bytes the decoder gets: the picture's own data for its first image,
  // in the file's order, and no more.
  std::vector<std::uint8_t> Bytes;
  int Width = 0, Height = 0;  // as the header declares them
  // What the decoder may allocate for the picture: its pixels in the format
  // Qt decodes into, and the buffers it keeps while decoding.
  std::uint64_t DecodeBytes = 0;
  // The time decoding takes, counted in pixels: each scan of a JPEG visits
  // all its samples again.
  std::uint64_t DecodeWork = 0;
};

// Nothing for bytes of another format, a header that does not hold, or more
// than a help picture may need (kMaxPictureScans); a picture in one of the
// four formats without ancillary data passes byte for byte.
std::optional<TDecodablePicture> PictureForDecoder(std::span<const std::uint8_t> bytes);

}  // namespace morvandelisk::help
