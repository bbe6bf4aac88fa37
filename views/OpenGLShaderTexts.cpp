// The program texts of the seven view kinds. GLSL 1.30 has no log10: every
// decibel goes through log(x) / log(10), with the argument kept above 0 so
// that a silent value gives a finite, very low level instead of an undefined
// one.
#include <cstdint>
#include <string>

#include "views/OpenGLShader.h"

namespace morvandelisk {
namespace {

// The vertex text for every kind except 7. Positions pass through unchanged as clip-space
// coordinates, so the full-screen triangle must be given in the -1 to 1 range.
const char* const kVertexWithTexCoord = R"(#version 120
attribute vec2 aPosition;
attribute vec2 aTexCoord;
varying vec2 vTexCoord;
void main() {
  vTexCoord = aTexCoord;
  gl_Position = vec4(aPosition, 0.0, 1.0);
}
)";

// The kind 7 fragment text finds its texel from gl_FragCoord and texelFetch, so only the position
// is needed here.
const char* const kVertexPositionOnly = R"(#version 120
attribute vec2 aPosition;
void main() {
  gl_Position = vec4(aPosition, 0.0, 1.0);
}
)";

// Shared by kinds 1 to 6. Values from the texture may be NaN or infinite
// (song and code output reach the views unchecked): finiteOr maps them to a
// neutral value so every colour stays finite.
const char* const kCommonHead = R"(#version 130
uniform sampler2D uTexture;
uniform vec2 uResolution;
uniform float uTime;

const vec3 kGrey = vec3(0.26);

float log10of(float x) { return log(max(x, 1e-30)) * 0.43429448190325176; }

float finiteOr(float x, float fallback) {
  return (isnan(x) || isinf(x)) ? fallback : x;
}

vec3 dither() {
  return (fract(dot(vec2(171.0, 231.0), gl_FragCoord.xy + vec2(uTime)) / vec3(103.0, 71.0, 97.0)) - 0.5) / 255.0;
}

vec4 cubicWeights(float v) {
  vec4 n = vec4(1.0, 2.0, 3.0, 4.0) - v;
  vec4 s = n * n * n;
  float x = s.x;
  float y = s.y - 4.0 * s.x;
  float z = s.z - 4.0 * s.y + 6.0 * s.x;
  float w = 6.0 - x - y - z;
  return vec4(x, y, z, w) * (1.0 / 6.0);
}

// Cubic B-spline along x as two linear fetches; the row stays at uv.y.
float textureBicubic(sampler2D tex, vec2 uv) {
  float size = float(textureSize(tex, 0).x);
  float x = uv.x * size - 0.5;
  float fx = fract(x);
  x -= fx;
  vec4 w = cubicWeights(fx);
  float s0 = w.x + w.y;
  float s1 = w.z + w.w;
  float o0 = (x - 0.5 + w.y / s0) / size;
  float o1 = (x + 1.5 + w.w / s1) / size;
  float a = finiteOr(texture(tex, vec2(o0, uv.y)).r, 0.0);
  float b = finiteOr(texture(tex, vec2(o1, uv.y)).r, 0.0);
  return mix(b, a, s0 / (s0 + s1));
}

// Red at 1, yellow at -3 dB, green at -6 dB and below.
vec3 amplitudeColor(float a) {
  vec3 c = mix(vec3(0.0, 1.0, 0.0), vec3(1.0, 1.0, 0.0), smoothstep(0.50118723, 0.70794578, a));
  return mix(c, vec3(1.0, 0.0, 0.0), smoothstep(0.70794578, 1.0, a));
}

// The half a pixel lies in: 0 the upper (first channel), 1 the lower; y
// rescaled to 0..1 within it.
float halfY(vec2 uv, out int channel) {
  channel = (uv.y >= 0.5) ? 0 : 1;
  return (channel == 0) ? (uv.y - 0.5) * 2.0 : uv.y * 2.0;
}

bool onHalfSeparator() {
  return abs(gl_FragCoord.y - uResolution.y * 0.5) < 0.75;
}
)";

// The body for 32 channels on an 8 x 4 grid. The channel is (3 - row) * 8 + column, so the
// top-left cell is channel 0 and the bottom-left is 24. Each channel samples its own row of a
// 32-row texture at (channel + 0.5) / 32. The label draws number = channel + 1 in glyph columns 1
// and 2 of row 1, each 8 x 12 pixels with 2 x 2 pixel dots; channel 6 shows 0 then 7. Grey
// one-pixel lines mark the left edge of every cell outside the first column and the top of every
// cell below the top row.
const char* const kChannelOscilloscopes = R"(
// The ten 20-bit digit patterns, 480599, 139810, 476951, 476999, 350020,
// 464711, 464727, 476228, 481111, 481095 for 0 to 9, picked by selects: a
// software rasteriser indexes a constant array far more slowly.
int digitPattern(int digit) {
  int p = 480599;
  p = digit == 1 ? 139810 : p;
  p = digit == 2 ? 476951 : p;
  p = digit == 3 ? 476999 : p;
  p = digit == 4 ? 350020 : p;
  p = digit == 5 ? 464711 : p;
  p = digit == 6 ? 464727 : p;
  p = digit == 7 ? 476228 : p;
  p = digit == 8 ? 481111 : p;
  p = digit == 9 ? 481095 : p;
  return p;
}

// One pixel of a 3 x 5 digit on a 4 x 6 grid: bit 4 x row + column, row 0 at
// the bottom.
bool getDigitPixel(int digit, int column, int row) {
  if (column < 0 || column > 2 || row < 0 || row > 4) return false;
  return ((digitPattern(digit) >> (4 * row + column)) & 1) != 0;
}

void main() {
  vec2 uv = gl_FragCoord.xy / uResolution;
  vec2 cellSize = uResolution / vec2(8.0, 4.0);
  vec2 cell = clamp(floor(uv * vec2(8.0, 4.0)), vec2(0.0), vec2(7.0, 3.0));
  int channel = (3 - int(cell.y)) * 8 + int(cell.x);
  vec2 local = uv * vec2(8.0, 4.0) - cell;
  float unit = 1.5 / cellSize.y;

  float y = (local.y - 0.5) * 2.0;
  float a = min(abs(y), 1.0);
  vec3 color = amplitudeColor(a);
  vec3 c = color * 0.125;

  // The channel number, two digits at the top left of the cell.
  vec2 pixel = vec2(local.x * cellSize.x, (1.0 - local.y) * cellSize.y);
  int glyphColumn = int(floor(pixel.x / 8.0));
  int glyphRow = int(floor(pixel.y / 12.0));
  if (glyphRow == 1 && (glyphColumn == 1 || glyphColumn == 2)) {
    vec2 inGlyph = pixel - vec2(float(glyphColumn) * 8.0, 12.0);
    int gx = int(floor(inGlyph.x / 2.0));
    int gy = 5 - int(floor(inGlyph.y / 2.0));
    int number = channel + 1;
    int digit = (glyphColumn == 1) ? number / 10 : number - (number / 10) * 10;
    if (getDigitPixel(digit, gx, gy)) c = color * 0.25;
  }

  float s = clamp(textureBicubic(uTexture, vec2(local.x, (float(channel) + 0.5) / 32.0)), -1.0, 1.0);
  float line = 1.0 - smoothstep(unit, 2.0 * unit, abs(y - s) * 0.5);
  c = mix(c, color, line);

  vec2 inCell = local * cellSize;
  if ((cell.x > 0.0 && inCell.x < 1.0) || (cell.y < 3.0 && inCell.y > cellSize.y - 1.0)) c = kGrey;
  gl_FragColor = vec4(c + dither(), 1.0);
}
)";

// Channel 0 is drawn in the upper half of the view and channel 1 in the lower, from rows 0 and 1
// of a two-row texture. Within a half, y runs from -1 to 1 while the half spans halfHeight pixels.
// Multiplying abs(y - s) by 0.5 turns it back into half-height units, the same units as ry. The
// trace is therefore solid within 1.5 pixels and fades out by 3: with halfHeight = 100, ry =
// 0.015.
const char* const kOscilloscope = R"(
void main() {
  vec2 uv = gl_FragCoord.xy / uResolution;
  int channel;
  float hy = halfY(uv, channel);
  float ry = 1.5 / (uResolution.y * 0.5);
  float y = (hy - 0.5) * 2.0;
  vec3 color = amplitudeColor(min(abs(y), 1.0));
  vec3 c = color * 0.125;
  float s = clamp(textureBicubic(uTexture, vec2(uv.x, (float(channel) + 0.5) / 2.0)), -1.0, 1.0);
  float line = 1.0 - smoothstep(ry, 2.0 * ry, abs(y - s) * 0.5);
  c = mix(c, color, line);
  if (onHalfSeparator()) c = kGrey;
  gl_FragColor = vec4(c + dither(), 1.0);
}
)";

// Within each half, height maps linearly to decibels: db = y * (uMaxdB - uMindB) + uMindB, so a
// range of -96 to 12 puts y = 0.5 at -42 dB. Faint lines appear every 6.0206 dB (a doubling of
// amplitude) and a brighter one at 0 dB, each drawn where it lies within half a pixel. x maps to
// log10 frequency between uMinFrequency and uMaxFrequency. In freqLine each later match overrides
// the earlier one, so a power of ten (0.5) beats a whole multiple (0.125), which beats a tenth
// (0.03125). The first and last pixel columns get no frequency line.
const char* const kSpectrum = R"(
uniform float uMindB;
uniform float uMaxdB;
uniform float uMinFrequency;
uniform float uMaxFrequency;

// Red at 0 dB, yellow at -10 dB, green at -18 dB and below.
vec3 dBColor(float db) {
  vec3 c = mix(vec3(0.0, 1.0, 0.0), vec3(1.0, 1.0, 0.0), smoothstep(-18.0, -10.0, db));
  return mix(c, vec3(1.0, 0.0, 0.0), smoothstep(-10.0, 0.0, db));
}

float columnOf(float frequency, float lowLog, float scale) {
  return (log10of(frequency) - lowLog) * scale * uResolution.x;
}

// Weight of the logarithmic frequency grid at this pixel column: the
// nearest multiple of a tenth of the decade, the nearest whole multiple of
// the decade and the nearest power of ten, each a one-pixel line.
float freqLine(float x, float lowLog, float scale) {
  float px = gl_FragCoord.x;
  if (px < 1.0 || px > uResolution.x - 1.0) return 0.0;
  float logFrequency = x / scale + lowLog;
  float decadeLog = floor(logFrequency);
  float decade = pow(10.0, decadeLog);
  float frequency = pow(10.0, logFrequency);
  float weight = 0.0;
  float tenth = round(frequency / (decade * 0.1)) * decade * 0.1;
  if (abs(columnOf(tenth, lowLog, scale) - px) <= 0.5) weight = 0.03125;
  float whole = round(frequency / decade) * decade;
  if (abs(columnOf(whole, lowLog, scale) - px) <= 0.5) weight = 0.125;
  float powerLog = round(logFrequency);
  if (abs((powerLog - lowLog) * scale * uResolution.x - px) <= 0.5) weight = 0.5;
  return weight;
}

void main() {
  vec2 uv = gl_FragCoord.xy / uResolution;
  int channel;
  float y = halfY(uv, channel);
  float ry = 1.5 / (uResolution.y * 0.5);
  float range = uMaxdB - uMindB;
  float db = y * range + uMindB;
  vec3 color = dBColor(db);
  vec3 c = color * 0.125;

  float pixelsPerdB = (uResolution.y * 0.5) / max(abs(range), 1e-6);
  float step = 6.020599913279624;
  float k = db / step;
  if (abs(k - round(k)) * step * pixelsPerdB <= 0.5) c += vec3(0.0625);
  if (abs(db) * pixelsPerdB <= 0.5) c += vec3(0.25);

  float lowLog = log10of(uMinFrequency);
  float scale = 1.0 / max(log10of(uMaxFrequency) - lowLog, 1e-6);
  c += vec3(freqLine(uv.x, lowLog, scale));

  float f = textureBicubic(uTexture, vec2(uv.x, (float(channel) + 0.5) / 2.0));
  float present = smoothstep(0.0, 1e-6, f);
  if (y > 2.0 * ry && present > 0.0) {
    vec3 shaded = c;
    float above = y - f;
    if (above > 0.0 && above < 8.0 * ry) shaded *= mix(0.25, 1.0, above / (8.0 * ry));
    if (y < f) shaded = mix(shaded, color * 0.25, 0.5);
    float curve = 1.0 - smoothstep(ry, 2.0 * ry, abs(above));
    shaded = mix(shaded, color, curve);
    c = mix(c, shaded, present);
  }
  if (onHalfSeparator()) c = kGrey;
  gl_FragColor = vec4(c + dither(), 1.0);
}
)";

// The texture has four rows, and rows 2c and 2c + 1 hold the low and high values of channel c. The
// band between them is filled with the level colour and softened over 2 ry beyond each edge. A NaN
// or infinite value counts as 0, and every value is clamped to -1..1.
const char* const kSignalAnalyzer = R"(
void main() {
  vec2 uv = gl_FragCoord.xy / uResolution;
  int channel;
  float hy = halfY(uv, channel);
  float ry = 1.5 / (uResolution.y * 0.5);
  float y = (hy - 0.5) * 2.0;
  vec3 color = amplitudeColor(min(abs(y), 1.0));
  vec3 c = color * 0.125;
  float row = float(channel * 2);
  float lo = clamp(finiteOr(texture(uTexture, vec2(uv.x, (row + 0.5) / 4.0)).r, 0.0), -1.0, 1.0);
  float hi = clamp(finiteOr(texture(uTexture, vec2(uv.x, (row + 1.5) / 4.0)).r, 0.0), -1.0, 1.0);
  float edge = 2.0 * ry;
  float inside = smoothstep(lo - edge, lo, y) * (1.0 - smoothstep(hi, hi + edge, y));
  c = mix(c, color, inside);
  if (onHalfSeparator()) c = kGrey;
  gl_FragColor = vec4(c + dither(), 1.0);
}
)";

const char* const kSpectrogram = R"(
vec3 getLevelColor(float level) {
  float l = clamp(finiteOr(level, 0.0), 0.0, 1.0) * 4.0;
  vec3 c0 = vec3(0.0);
  vec3 c1 = vec3(76.0, 152.0, 255.0) / 255.0;
  vec3 c2 = vec3(230.0, 25.0, 230.0) / 255.0;
  vec3 c3 = vec3(255.0, 0.0, 0.0) / 255.0;
  vec3 c4 = vec3(1.0);
  if (l < 1.0) return mix(c0, c1, l);
  if (l < 2.0) return mix(c1, c2, l - 1.0);
  if (l < 3.0) return mix(c2, c3, l - 2.0);
  return mix(c3, c4, l - 3.0);
}

void main() {
  vec2 uv = gl_FragCoord.xy / uResolution;
  int channel;
  float y = halfY(uv, channel);
  float rows = float(textureSize(uTexture, 0).y);
  float halfRows = rows * 0.5;
  float base = float(channel) * halfRows;
  float row = clamp(base + y * halfRows, base + 0.5, base + halfRows - 0.5);
  vec3 c = getLevelColor(texture(uTexture, vec2(uv.x, row / rows)).r);
  if (onHalfSeparator()) c = kGrey;
  gl_FragColor = vec4(c + dither(), 1.0);
}
)";

// Texture rows 0 and 1 hold the two channels' levels, and row 2 above 0.5 switches on decibel
// mode. In that mode -48 to 0 dB maps to 0..1, so 0.5 becomes about -6.02 dB and then (48 - 6.02)
// / 48 ≈ 0.875. Each segment is 8 pixels wide, so a width of 400 gives 50 segments. A segment
// lights whole once the level enters it (0.1 lights 5), but any level below 1 / (width / 2), here
// 0.005, lights none. The first 0.75 pixel of each segment is darkened as a gap, and each segment
// is coloured by its right edge.
const char* const kPeakMeter = R"(
vec3 levelColor(float x, float red, float yellow, float green) {
  vec3 c = mix(vec3(0.0, 1.0, 0.0), vec3(1.0, 1.0, 0.0), smoothstep(green, yellow, x));
  return mix(c, vec3(1.0, 0.0, 0.0), smoothstep(yellow, red, x));
}

void main() {
  vec2 uv = gl_FragCoord.xy / uResolution;
  int channel;
  halfY(uv, channel);
  float width = uResolution.x;
  bool dBMode = texture(uTexture, vec2(0.5, 2.5 / 3.0)).r > 0.5;
  float v = clamp(finiteOr(texture(uTexture, vec2(0.5, (float(channel) + 0.5) / 3.0)).r, 0.0), 0.0, 1e30);
  if (dBMode) v = clamp((20.0 * log10of(v) + 48.0) / 48.0, 0.0, 1.0);
  v = clamp(v, 0.0, 1.0);
  float segments = max(width / 8.0, 1.0);
  float lit = (v < 1.0 / max(width * 0.5, 1.0)) ? 0.0 : ceil(v * segments) / segments;
  float position = ceil(max(uv.x * segments, 1e-6)) / segments;
  vec3 color = dBMode ? levelColor(position * 48.0 - 48.0, 0.0, -3.0, -6.0)
                      : levelColor(position, 1.0, 0.70794578, 0.50118723);
  vec3 c = (uv.x <= lit) ? color : color * 0.125;
  float inSegment = fract(uv.x * segments) * (width / segments);
  if (inSegment < 0.75) c *= 0.25;
  if (onHalfSeparator()) c = kGrey;
  gl_FragColor = vec4(c + dither(), 1.0);
}
)";

// Kind 7: no dither, so an empty cell is exactly its background colour. The
// glyph's coverage is 1 - smoothstep(-t, t, distance): the same curve as a
// reversed smoothstep, whose reversed edges GLSL leaves undefined.
// Cells 12 pixels high or less take the mean of 16 n-rooks samples on a
// 16-times finer grid (column offsets 1, 8, 4, 15, 11, 2, 6, 14, 10, 3, 7, 12,
// 0, 9, 5, 13 for rows 0 to 15), larger ones one sample. The two are two
// builds of this text (SIXTEEN_SAMPLES), chosen per frame by the renderer:
// a software rasteriser samples textures inside branches and loops many
// times more slowly than in straight code, so the text has neither.
const char* const kSDFFontTextView = R"(#version 130
uniform sampler2D uTexture;
uniform sampler2DArray uFontTexture;
uniform vec2 uResolution;
uniform ivec2 uBufferSize;
uniform vec2 uFontSize;
uniform float uThreshold;

vec4 cellTexel(ivec2 cell, int layer) {
  return texelFetch(uTexture, ivec2(cell.x, layer * uBufferSize.y + cell.y), 0);
}

float coverage(vec2 inCell, float layer, float t) {
  float d = textureLod(uFontTexture, vec3(inCell / uFontSize, layer), 0.0).r;
  return 1.0 - smoothstep(-t, t, (d - 0.5) * 2.0);
}

void main() {
  ivec2 size = ivec2(max(uFontSize, vec2(1.0)));
  ivec2 pixel = ivec2(int(gl_FragCoord.x), int(uResolution.y) - 1 - int(gl_FragCoord.y));
  ivec2 cell = pixel / size;
  bool inBuffer = cell.x < uBufferSize.x && cell.y < uBufferSize.y;
  ivec2 fetchCell = min(cell, uBufferSize - 1);
  vec4 bg = cellTexel(fetchCell, 0);
  vec4 fg = cellTexel(fetchCell, 1);
  vec4 flags = cellTexel(fetchCell, 2);
  float layer = floor(fg.a * 255.0 + 0.5);
  vec2 inCell = vec2(pixel - cell * size);
#ifdef SIXTEEN_SAMPLES
  float t = uThreshold / 16.0;
  float amount = 0.0;
  amount += coverage(inCell + vec2(0.09375, 0.03125), layer, t);
  amount += coverage(inCell + vec2(0.53125, 0.09375), layer, t);
  amount += coverage(inCell + vec2(0.28125, 0.15625), layer, t);
  amount += coverage(inCell + vec2(0.96875, 0.21875), layer, t);
  amount += coverage(inCell + vec2(0.71875, 0.28125), layer, t);
  amount += coverage(inCell + vec2(0.15625, 0.34375), layer, t);
  amount += coverage(inCell + vec2(0.40625, 0.40625), layer, t);
  amount += coverage(inCell + vec2(0.90625, 0.46875), layer, t);
  amount += coverage(inCell + vec2(0.65625, 0.53125), layer, t);
  amount += coverage(inCell + vec2(0.21875, 0.59375), layer, t);
  amount += coverage(inCell + vec2(0.46875, 0.65625), layer, t);
  amount += coverage(inCell + vec2(0.78125, 0.71875), layer, t);
  amount += coverage(inCell + vec2(0.03125, 0.78125), layer, t);
  amount += coverage(inCell + vec2(0.59375, 0.84375), layer, t);
  amount += coverage(inCell + vec2(0.34375, 0.90625), layer, t);
  amount += coverage(inCell + vec2(0.84375, 0.96875), layer, t);
  amount *= 1.0 / 16.0;
#else
  float amount = coverage(inCell + 0.5, layer, uThreshold);
#endif
  amount = (fg.a >= 1.0 / 1024.0) ? amount : 0.0;
  vec3 c = mix(bg.rgb, fg.rgb, amount);
  c = (flags.a > 0.5) ? 1.0 - c : c;
  gl_FragColor = vec4(inBuffer ? c : vec3(0.0), 1.0);
}
)";

}  // namespace

// The kinds 1 to 6 bodies carry no #version line, so the common head's #version 130 line comes
// first, as GLSL requires. An unknown kind gets an empty string.
std::string FragmentProgramText(std::int32_t kind) {
  switch (kind) {
    case 1: return std::string(kCommonHead) + kChannelOscilloscopes;
    case 2: return std::string(kCommonHead) + kOscilloscope;
    case 3: return std::string(kCommonHead) + kSpectrum;
    case 4: return std::string(kCommonHead) + kSignalAnalyzer;
    case 5: return std::string(kCommonHead) + kSpectrogram;
    case 6: return std::string(kCommonHead) + kPeakMeter;
    // Kind 7 stands alone and has no common head. Its texture stacks three bands of uBufferSize.y
    // rows each: background, foreground and flags. The foreground alpha times 255 picks the font
    // layer, and an alpha below 1/1024 draws no glyph. A flags alpha above 0.5 inverts the cell,
    // and pixels beyond the buffer come out black.
    case 7: return kSDFFontTextView;
    default: return {};
  }
}

// The define is inserted after the first line, because #version must stay first: "#version 130\nA"
// becomes "#version 130\n#define SIXTEEN_SAMPLES\nA". A text with no newline comes back unchanged,
// without the define.
std::string SixteenSampleVariant(const std::string& fragmentText) {
  const std::size_t lineEnd = fragmentText.find('\n');
  if (lineEnd == std::string::npos) return fragmentText;
  return fragmentText.substr(0, lineEnd + 1) + "#define SIXTEEN_SAMPLES\n" + fragmentText.substr(lineEnd + 1);
}

// Every kind other than 7, including one out of range, gets the vertex text that declares
// aTexCoord.
const char* VertexProgramText(std::int32_t kind) { return kind == 7 ? kVertexPositionOnly : kVertexWithTexCoord; }

}  // namespace morvandelisk
