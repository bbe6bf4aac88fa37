/*
 * Turns a font into signed distance field layers, one per character code below kLayers, and also
 * reads the font's version name and computes SHA-256 hashes of bytes or files. For each code,
 * FreeType loads the unscaled outline and FT_Outline_Decompose drives the four callbacks. The
 * callbacks share one TOutlineBuilder through the user pointer and flatten lines and curves into
 * segments in texel coordinates. StoreLayer then gives each texel its distance to the nearest
 * segment, negative inside by the winding rule, as a 16-bit little-endian value. Control codes,
 * space, 127 and glyphs that fail to load get all-0xFF layers instead.
 */
#include "SDFFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace sdffont {
namespace {

// Segments per quadratic or cubic curve. Fixed, so the output never depends
// on tolerances or on the machine.
constexpr int kCurveSteps = 16;

struct TPoint {
  double X, Y;
};
struct TSegment {
  TPoint A, B;
};

// Scale turns font units into texels, Ascent is in font units, and Top shifts the glyph down in
// texels. Start is the contour's first point, Current is the pen, and Open marks a contour still
// waiting for its closing segment.
struct TOutlineBuilder {
  double Scale = 1.0;
  double Ascent = 0.0;
  double Top = 0.0;
  std::vector<TSegment> Segments;
  TPoint Start{}, Current{};
  bool Open = false;

  // Font y grows upward and texel y grows downward, so y is flipped about Ascent: a point at y =
  // Ascent lands on row Top.
  TPoint ToTexels(const FT_Vector* v) const { return {double(v->x) * Scale, Top + (Ascent - double(v->y)) * Scale}; }
  void Line(TPoint to) {
    // Zero-length segments are dropped, but the pen still moves.
    if (to.X != Current.X || to.Y != Current.Y) Segments.push_back({Current, to});
    Current = to;
  }
  // The closing segment makes each contour a loop, which Winding needs to count crossings
  // correctly.
  void Close() {
    if (Open) Line(Start);
    Open = false;
  }
};

// Each contour starts with a move, so the previous contour is closed first. Returning 0 lets the
// decomposition go on.
int MoveTo(const FT_Vector* to, void* user) {
  auto* b = static_cast<TOutlineBuilder*>(user);
  b->Close();
  b->Start = b->Current = b->ToTexels(to);
  b->Open = true;
  return 0;
}

int LineTo(const FT_Vector* to, void* user) {
  auto* b = static_cast<TOutlineBuilder*>(user);
  b->Line(b->ToTexels(to));
  return 0;
}

// Samples the quadratic Bézier at t = 1/16 up to 16/16. At t = 1, u = 0, so the last point is
// exactly p2, where the next piece starts.
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* b = static_cast<TOutlineBuilder*>(user);
  const TPoint p0 = b->Current, p1 = b->ToTexels(control), p2 = b->ToTexels(to);
  for (int i = 1; i <= kCurveSteps; ++i) {
    const double t = double(i) / kCurveSteps, u = 1.0 - t;
    b->Line({u * u * p0.X + 2 * u * t * p1.X + t * t * p2.X, u * u * p0.Y + 2 * u * t * p1.Y + t * t * p2.Y});
  }
  b->Current = p2;
  return 0;
}

// Sampled the same way, using the cubic weights u³, 3u²t, 3ut² and t³, which sum to 1.
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* b = static_cast<TOutlineBuilder*>(user);
  const TPoint p0 = b->Current, p1 = b->ToTexels(c1), p2 = b->ToTexels(c2), p3 = b->ToTexels(to);
  for (int i = 1; i <= kCurveSteps; ++i) {
    const double t = double(i) / kCurveSteps, u = 1.0 - t;
    const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    b->Line({w0 * p0.X + w1 * p1.X + w2 * p2.X + w3 * p3.X, w0 * p0.Y + w1 * p1.Y + w2 * p2.Y + w3 * p3.Y});
  }
  b->Current = p3;
  return 0;
}

// Projects the point onto the segment and clamps t to [0, 1], so beyond either end the distance is
// measured to that endpoint. A zero-length segment gives t = 0 and the distance to A.
double SegmentDistanceSquared(const TSegment& s, double px, double py) {
  const double dx = s.B.X - s.A.X, dy = s.B.Y - s.A.Y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0.0 ? ((px - s.A.X) * dx + (py - s.A.Y) * dy) / length2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = s.A.X + t * dx - px, ey = s.A.Y + t * dy - py;
  return ex * ex + ey * ey;
}

// Nonzero winding number of the outline around (px, py).
int Winding(const std::vector<TSegment>& segments, double px, double py) {
  int winding = 0;
  for (const TSegment& s : segments) {
    const double cross = (s.B.X - s.A.X) * (py - s.A.Y) - (px - s.A.X) * (s.B.Y - s.A.Y);
    // A segment counts only if it spans py half-open, so a vertex lying on that row is counted
    // once. A.Y ≤ py < B.Y with cross > 0 adds one, and the opposite direction with cross < 0
    // takes one away.
    if (s.A.Y <= py) {
      if (s.B.Y > py && cross > 0) ++winding;
    } else if (s.B.Y <= py && cross < 0) {
      --winding;
    }
  }
  return winding;
}

// Samples each texel at its centre. The value 0.5 + d / (2 · diagonal) puts an edge at 32,768
// (lround of 32,767.5), inside below it and outside above it. With no segments, the distance is
// twice the diagonal and clamps to 65,535.
void StoreLayer(const std::vector<TSegment>& segments, std::uint8_t* layer) {
  const double diagonal = std::sqrt(double(kWidth) * kWidth + double(kHeight) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      double best = INFINITY;
      for (const TSegment& s : segments) best = std::min(best, SegmentDistanceSquared(s, px, py));
      double distance = segments.empty() ? diagonal * 2 : std::sqrt(best);
      if (Winding(segments, px, py) != 0) distance = -distance;
      const double value = std::clamp(0.5 + distance / (2.0 * diagonal), 0.0, 1.0) * 65535.0;
      const auto texel = static_cast<std::uint16_t>(std::lround(value));
      // Two bytes per texel, low byte first.
      std::uint8_t* out = layer + (std::size_t(y) * kWidth + x) * 2;
      out[0] = static_cast<std::uint8_t>(texel & 0xFF);
      out[1] = static_cast<std::uint8_t>(texel >> 8);
    }
  }
}

// 0xFFFF is the farthest-outside value that StoreLayer can produce.
void StoreBlank(std::uint8_t* layer) {
  for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) {
    layer[2 * i] = 0xFF;
    layer[2 * i + 1] = 0xFF;
  }
}

// The destructor frees the face before the library, and it runs on every return path of the
// functions below.
struct TFaceHolder {
  FT_Library Library = nullptr;
  FT_Face Face = nullptr;
  ~TFaceHolder() {
    if (Face) FT_Done_Face(Face);
    if (Library) FT_Done_FreeType(Library);
  }
  bool Open(const std::string& path) {
    return FT_Init_FreeType(&Library) == 0 && FT_New_Face(Library, path.c_str(), 0, &Face) == 0;
  }
};

}  // namespace

// Layer code starts at code × kWidth × kHeight × 2 bytes. A font that can't be opened, or an
// outline that can't be decomposed, gives an empty result and sets error. A missing glyph only
// leaves its layer blank.
std::vector<std::uint8_t> BuildGlyphs(const std::string& fontPath, std::string& error) {
  TFaceHolder holder;
  if (!holder.Open(fontPath)) {
    error = "cannot read the font " + fontPath;
    return {};
  }
  FT_Face face = holder.Face;
  std::vector<std::uint8_t> glyphs(kBytes);
  const std::size_t layerBytes = std::size_t{kWidth} * kHeight * 2;
  FT_Outline_Funcs funcs{};
  funcs.move_to = MoveTo;
  funcs.line_to = LineTo;
  funcs.conic_to = ConicTo;
  funcs.cubic_to = CubicTo;
  for (int code = 0; code < kLayers; ++code) {
    std::uint8_t* layer = glyphs.data() + std::size_t(code) * layerBytes;
    if (code <= 32 || code == 127) {
      StoreBlank(layer);
      continue;
    }
    const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(code));
    // NO_SCALE keeps coordinates in font units, which Scale expects, and advance.x > 0 keeps the
    // division below finite.
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->advance.x <= 0) {
      StoreBlank(layer);
      continue;
    }
    TOutlineBuilder builder;
    // The advance width fills kWidth: an advance of 600 units with kWidth 32 would give 32 / 600
    // texels per unit.
    builder.Scale = double(kWidth) / double(face->glyph->advance.x);
    builder.Ascent = double(face->ascender);
    // The descender is negative, so ascender − descender is the face's full height, and Top
    // centres that height within kHeight.
    builder.Top = (kHeight - double(face->ascender - face->descender) * builder.Scale) / 2.0;
    if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &builder) != 0) {
      error = "cannot decompose glyph " + std::to_string(code);
      return {};
    }
    // The last contour has no move after it, so it is closed here.
    builder.Close();
    StoreLayer(builder.Segments, layer);
  }
  return glyphs;
}

// Returns the first version-string name record, or an empty string if the font won't open or has
// no such record. Macintosh records are copied as bytes. Others are read as UTF-16BE by keeping
// the low byte of each pair, which sits at the odd offsets.
std::string FontVersion(const std::string& fontPath) {
  TFaceHolder holder;
  if (!holder.Open(fontPath)) return {};
  const FT_UInt count = FT_Get_Sfnt_Name_Count(holder.Face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(holder.Face, i, &name) != 0 || name.name_id != TT_NAME_ID_VERSION_STRING) continue;
    std::string text;
    if (name.platform_id == TT_PLATFORM_MACINTOSH) {
      text.assign(reinterpret_cast<const char*>(name.string), name.string_len);
    } else {
      for (FT_UInt k = 1; k < name.string_len; k += 2) text.push_back(char(name.string[k]));  // UTF-16BE, ASCII
    }
    return text;
  }
  return {};
}

// Padding appends 0x80, then zeros up to 56 modulo 64, then the bit length as a 64-bit big-endian
// number. So a 55-byte message fits in one block, while 56 bytes need two.
std::string SHA256Hex(const std::vector<std::uint8_t>& bytes) {
  static const std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<std::uint8_t> m(bytes);
  const std::uint64_t bits = std::uint64_t(bytes.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(std::uint8_t(bits >> (8 * i)));
  // Every rotation used is between 2 and 25 bits, so x << (32 − n) never shifts by 32.
  auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t block = 0; block < m.size(); block += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = std::uint32_t(m[block + 4 * i]) << 24 | std::uint32_t(m[block + 4 * i + 1]) << 16 |
             std::uint32_t(m[block + 4 * i + 2]) << 8 | m[block + 4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
  std::string hex;
  char part[9];
  // Eight words of eight lowercase hex digits each give 64 characters.
  for (std::uint32_t v : h) {
    std::snprintf(part, sizeof part, "%08x", v);
    hex += part;
  }
  return hex;
}

// An unreadable file gives an empty string rather than a hash; the whole file is read into memory
// before hashing.
std::string FileSHA256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return SHA256Hex(bytes);
}

}  // namespace sdffont
