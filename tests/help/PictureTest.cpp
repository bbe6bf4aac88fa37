// Help pictures before the decoder: the image data passes in the file's
// order and nothing else does, whatever an attacker packed around it; what
// cannot be bounded is refused.
#include <gtest/gtest.h>

#include <string>

#include "help/BuiltInHelp.h"
#include "help/HelpPicture.h"
#include "help/HostilePictures.h"
#include "help/YelkArchive.h"

using namespace morvandelisk::help;
using namespace helptest;

namespace {

PictureBytes Concat(std::initializer_list<PictureBytes> parts) {
  PictureBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The bytes the decoder would get, or "refused".
std::string Filtered(const PictureBytes& bytes) {
  auto picture = PictureForDecoder(bytes);
  return picture ? std::string(picture->Bytes.begin(), picture->Bytes.end()) : "refused";
}
std::string Text(const PictureBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A picture as packed, and what the decoder is to get of it.
struct Packed {
  const char* what;
  PictureBytes bytes;
  PictureBytes expected;
};
void ExpectDecoderGets(std::initializer_list<Packed> cases) {
  for (const auto& c : cases) EXPECT_EQ(Filtered(c.bytes), Text(c.expected)) << c.what;
}

}  // namespace

// Every picture of the built-in help reaches the decoder as it is stored.
TEST(HelpPicture, BuiltInPicturesPassByteForByte) {
  TYelkArchives set;
  ASSERT_TRUE(set.AddArchive(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, "internalvirtualfs.zip"));
  set.BuildIndex();
  int pictures = 0;
  for (const auto& [name, archive] : set.FileList) {
    const std::string ext(name.substr(name.rfind('.') + 1));
    if (ext != "png" && ext != "gif" && ext != "jpg" && ext != "jpeg" && ext != "bmp") continue;
    ++pictures;
    auto bytes = set.OpenFile(name);
    ASSERT_TRUE(bytes) << name;
    EXPECT_EQ(Filtered(*bytes), Text(*bytes)) << name;
  }
  EXPECT_GE(pictures, 1);
}

// The picture of the report (one pixel, 200 compressed text chunks of 7.9 MB
// each: 1.5 MB that inflated to gigabytes) and its neighbours all reach the
// decoder as the plain picture.
TEST(HelpPicture, PngKeepsOnlyWhatIsDrawn) {
  const PictureBytes plain = PlainPng(1, 1, 0x20C040);
  const PictureBytes reported = ZtxtChunk(7'900'000);
  const PictureBytes profile = PngChunk("iCCP", Concat({{'p', 0, 0}, Zlib(PictureBytes(7'900'000, 0))}));
  PictureBytes huge = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
  huge.resize(7'900'000, 'a');
  const struct {
    const char* what;
    PictureBytes png;
  } cases[] = {
      {"200 compressed texts before the data", PngWith(plain, reported, 200)},
      {"200 compressed texts after the data", PngWith(plain, reported, 0, 200)},
      {"texts before and after", PngWith(plain, reported, 3, 3)},
      {"100,000 small texts", PngWith(plain, PngChunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'}), 100'000)},
      {"one huge text", PngWith(plain, PngChunk("tEXt", huge), 1)},
      {"a colour profile", PngWith(plain, profile, 1)},
      {"international text, Exif, time, private",
       PngWith(PngWith(PngWith(plain, PngChunk("iTXt", PictureBytes(100, 'i')), 1), PngChunk("eXIf", {1, 2}), 1),
               PngChunk("prVt", {1}), 0, 1)},
      {"animation frames",
       PngWith(PngWith(plain, PngChunk("acTL", PictureBytes(8, 0)), 1), PngChunk("fdAT", PictureBytes(40, 0)), 0, 50)},
      {"bytes past the end", Concat({plain, PictureBytes(1000, 'x')})},
  };
  for (const auto& c : cases) EXPECT_EQ(Filtered(c.png), Text(plain)) << c.what;

  // A palette picture keeps its palette, transparency and the colour chunks,
  // in place; only the text between goes.
  PictureBytes header = {0, 0, 0, 2, 0, 0, 0, 2, 8, 3, 0, 0, 0};
  const PictureBytes signature(plain.begin(), plain.begin() + 8), end(plain.end() - 12, plain.end());
  const PictureBytes ihdr = PngChunk("IHDR", header), plte = PngChunk("PLTE", {255, 0, 0, 0, 0, 255});
  const PictureBytes trns = PngChunk("tRNS", {128}), gama = PngChunk("gAMA", {0, 0, 0xB1, 0x8F});
  const PictureBytes srgb = PngChunk("sRGB", {0}), text = PngChunk("tEXt", {'a', 0, 'b'});
  const PictureBytes data = PngChunk("IDAT", Zlib({0, 0, 1, 0, 1, 0}));
  EXPECT_EQ(Filtered(Concat({signature, ihdr, gama, text, srgb, plte, text, trns, data, text, end})),
            Text(Concat({signature, ihdr, gama, srgb, plte, trns, data, end})));
  // A second gAMA, one of the wrong size or one after the data is not kept.
  EXPECT_EQ(Filtered(Concat({signature, ihdr, gama, gama, PngChunk("gAMA", {1}), plte, data, gama, end})),
            Text(Concat({signature, ihdr, gama, plte, data, end})));

  // Refused: no header first, an unknown critical chunk (the decoder
  // refuses it too), no image data, a side past the bound.
  header[3] = 1;
  header[9] = 2;
  EXPECT_EQ(Filtered(Concat({signature, data, ihdr, end})), "refused");
  EXPECT_EQ(Filtered(PngWith(plain, PngChunk("ABCD", {}), 1)), "refused");
  EXPECT_EQ(Filtered(Concat({signature, PngChunk("IHDR", header), text, end})), "refused");
  header[0] = 1;  // 16,777,217 pixels wide
  EXPECT_EQ(Filtered(Concat({signature, PngChunk("IHDR", header), data, end})), "refused");

  // The cost: four bytes a pixel, eight at sixteen bits a channel.
  const auto rgb = PictureForDecoder(PlainPng(100, 50, 0));
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->Width, 100);
  EXPECT_EQ(rgb->Height, 50);
  EXPECT_GE(rgb->DecodeBytes, 100u * 50 * 4);
  EXPECT_LT(rgb->DecodeBytes, 100u * 50 * 8);
  EXPECT_EQ(rgb->DecodeWork, 100u * 50);
  PictureBytes deep = PlainPng(100, 50, 0);
  deep[8 + 16] = 16;  // the header's bit depth (its check no longer holds; the cost is read before)
  EXPECT_GE(PictureForDecoder(deep)->DecodeBytes, 100u * 50 * 8);
}

namespace {

// The parts of a JPEG as the decoder needs them: tables, a frame of 8 x 8
// pixels in three components, one scan whose coded data holds a coded 0xFF
// and a restart marker.
const PictureBytes kSoi = {0xFF, 0xD8}, kEoi = {0xFF, 0xD9};
const PictureBytes kTables = Concat({JpegSegment(0xDB, PictureBytes(65, 1)), JpegSegment(0xC4, PictureBytes(30, 2))});
PictureBytes Frame(std::uint8_t marker = 0xC0, std::uint8_t components = 3) {
  PictureBytes f = {8, 0, 8, 0, 8, components};
  for (std::uint8_t c = 1; c <= components; ++c) f.insert(f.end(), {c, std::uint8_t(c == 1 ? 0x22 : 0x11), 0});
  return JpegSegment(marker, f);
}
PictureBytes Scan() {
  return Concat({JpegSegment(0xDA, {3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0}), {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56}});
}

}  // namespace

// Comments and application segments never reach the decoder, and no byte
// after the image's end; JFIF (without its thumbnail) and Adobe's segment,
// which say how the components are to be read, do.
TEST(HelpPicture, JpegKeepsOnlyWhatIsDecoded) {
  const PictureBytes plain = Concat({kSoi, kTables, Frame(), Scan(), kEoi});
  const PictureBytes jfif = JpegSegment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0});
  PictureBytes thumbnail = {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 2, 1};
  thumbnail.insert(thumbnail.end(), 6, 0x77);
  const PictureBytes adobe = JpegSegment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1});
  ExpectDecoderGets({
      {"plain", plain, plain},
      {"125 comments of 64 KB", JpegWith(plain, JpegSegment(0xFE, 65533), 125), plain},
      {"Exif, profiles and every other application segment",
       Concat({kSoi, JpegSegment(0xE1, 65533), JpegSegment(0xE2, 1000), JpegSegment(0xED, 10), JpegSegment(0xEF, 0),
               kTables, JpegSegment(0xE1, 5), Frame(), Scan(), kEoi}),
       plain},
      {"200,000 one-byte comments", JpegWith(plain, JpegSegment(0xFE, 1), 200'000), plain},
      {"bytes after the end", Concat({plain, JpegSegment(0xFE, 100), PictureBytes(100, 0xFF)}), plain},
      {"JFIF and Adobe, each once", Concat({kSoi, jfif, adobe, jfif, adobe, kTables, Frame(), Scan(), kEoi}),
       Concat({kSoi, jfif, adobe, kTables, Frame(), Scan(), kEoi})},
      {"a JFIF thumbnail", Concat({kSoi, JpegSegment(0xE0, thumbnail), kTables, Frame(), Scan(), kEoi}),
       Concat({kSoi, jfif, kTables, Frame(), Scan(), kEoi})},
  });

  // Scans up to the bound; one more is refused, as are a scan before the
  // frame, a second frame, a lossless or hierarchical one and 12 bits.
  PictureBytes scans = Concat({kSoi, kTables, Frame(0xC2)});
  for (int i = 0; i < kMaxPictureScans; ++i) scans = Concat({scans, Scan()});
  const auto progressive = PictureForDecoder(Concat({scans, kEoi}));
  ASSERT_TRUE(progressive);
  EXPECT_EQ(Filtered(Concat({scans, Scan(), kEoi})), "refused");
  EXPECT_EQ(Filtered(Concat({kSoi, kTables, Scan(), Frame(), kEoi})), "refused");
  EXPECT_EQ(Filtered(Concat({kSoi, kTables, Frame(), Frame(), Scan(), kEoi})), "refused");
  EXPECT_EQ(Filtered(Concat({kSoi, kTables, Frame(0xC3), Scan(), kEoi})), "refused");
  EXPECT_EQ(Filtered(Concat({kSoi, kTables, Frame(0xC5), Scan(), kEoi})), "refused");
  PictureBytes twelve = Frame();
  twelve[4] = 12;
  EXPECT_EQ(Filtered(Concat({kSoi, kTables, twelve, Scan(), kEoi})), "refused");

  // The cost: the pixels, and for a picture in several scans the samples it
  // keeps (one 16 x 16 MCU: four luma blocks and two chroma ones) and each
  // scan's visit of them.
  const auto baseline = PictureForDecoder(plain);
  ASSERT_TRUE(baseline);
  EXPECT_EQ(baseline->Width, 8);
  EXPECT_EQ(baseline->Height, 8);
  EXPECT_GE(baseline->DecodeBytes, 8u * 8 * 4);
  EXPECT_GE(progressive->DecodeBytes, baseline->DecodeBytes + (256u + 2 * 64) * 2);
  EXPECT_EQ(progressive->DecodeWork, 64u + kMaxPictureScans * (256u + 2 * 64) / 16);
}

// The screen, its colours and the first image with its graphic control:
// never comments, application data, plain text or another frame.
TEST(HelpPicture, GifKeepsTheFirstImage) {
  const PictureBytes plain = PlainGif(0x20C040, 300, 200);
  const PictureBytes control = {0x21, 0xF9, 4, 1, 0, 0, 0, 0};
  const PictureBytes withControl = GifWith(plain, control, 1);
  ExpectDecoderGets({
      {"plain", plain, plain},
      {"125 comments of 64 KB", GifWith(plain, GifExtension(0xFE, 65000), 125), plain},
      {"application data before and after", GifWith(plain, GifExtension(0xFF, 65000), 60, 60), plain},
      {"plain text", GifWith(plain, GifExtension(0x01, 300), 1), plain},
      {"100,000 more frames", GifWith(plain, GifFrame(plain), 0, 100'000), plain},
      {"the graphic control that goes with the image",
       GifWith(plain, Concat({control, GifExtension(0xFE, 10), control}), 1), withControl},
      {"none that goes with a later frame", GifWith(plain, Concat({control, GifFrame(plain)}), 0, 1), plain},
  });

  // The screen and the image are both counted: Qt paints one on the other.
  const auto picture = PictureForDecoder(plain);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Width, 1);
  EXPECT_GE(picture->DecodeBytes, 300u * 200 * 4);
  EXPECT_EQ(Filtered(PictureBytes(plain.begin(), plain.begin() + 19)), "refused");  // no image
  EXPECT_EQ(Filtered(Concat({PictureBytes(plain.begin(), plain.begin() + 19), {0x3B}, GifFrame(plain)})),
            "refused");  // the trailer first
}

// A GIF's LZW data reaches the decoder up to the code that would give a
// pixel once the image is full. Pictures as an encoder writes them (codes of
// every width, a full table cleared) pass byte for byte; the same followed by
// the longest string again and again (a quarter, one and seven megabytes of
// data, 4,091 pixels every 12 bits) lose all of that; so does the data after
// a code no encoder writes.
TEST(HelpPicture, GifDataEndsWhereTheImageIsFull) {
  for (const auto& [width, height] : {std::pair<std::uint16_t, std::uint16_t>{1, 1}, {5, 3}, {300, 200}, {1000, 700}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const PictureBytes plain = GifImage(width, height);
    EXPECT_EQ(Filtered(plain), Text(plain));
    for (std::size_t longest : {1u, 174'763u, 700'000u, 4'900'000u}) {
      const PictureBytes packed = GifImage(width, height, longest);
      const std::string filtered = Filtered(packed);
      EXPECT_LE(filtered.size(), plain.size() + 2) << longest;
      // The same up to the last blocks of data, and it ends as a GIF ends.
      const std::size_t same = plain.size() > 600 ? plain.size() - 600 : 36;
      EXPECT_EQ(filtered.substr(0, same), Text(plain).substr(0, same)) << longest;
      EXPECT_EQ(filtered.substr(filtered.size() - 2), std::string("\0;", 2)) << longest;
    }
  }
  // One pixel: the first code fills it; the strings that fill the table
  // after it never reach the decoder. The byte that holds the last code
  // taken goes with what else it holds: clear, colour 0, two bits of 6.
  const PictureBytes onePixel = GifOf(1, 1, {1, 0x84, 0});
  EXPECT_EQ(Filtered(GifLongestRepeated(174'763)), Text(onePixel));

  // Two pixels, then codes no encoder writes: one past the next free code,
  // and a first code after a clear that is no colour.
  auto codes = [](std::initializer_list<std::uint32_t> list) {
    GifCodes c;
    for (std::uint32_t code : list) c.Put(code);
    return GifOf(2, 1, c.Blocks());
  };
  ExpectDecoderGets({
      {"past the next free code", codes({4, 0, 7, 0, 0}), GifOf(2, 1, {1, 0xC4, 0})},
      {"no colour after a clear", codes({4, 6, 1}), GifOf(2, 1, {1, 0x74, 0})},
      {"clears and the end cost nothing", codes({4, 0, 1, 4, 4}), codes({4, 0, 1, 4, 4})},
  });
  PictureBytes wide = GifImage(5, 3);
  wide[35] = 12;  // codes wider than 12 bits
  EXPECT_EQ(Filtered(wide), "refused");
}

// A BMP passes whole; its size is its cost. Other formats never reach a
// decoder.
TEST(HelpPicture, BmpPassesAndOtherFormatsAreRefused) {
  PictureBytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 30, 0, 0, 0};
  bmp.insert(bmp.end(), {0xEC, 0xFF, 0xFF, 0xFF});  // -20: top row first
  bmp.resize(54 + 30 * 20 * 4, 0);
  const auto picture = PictureForDecoder(bmp);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Bytes, bmp);
  EXPECT_EQ(picture->Height, 20);
  EXPECT_EQ(picture->DecodeBytes, 30u * 20 * 4);
  for (const std::string other : {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "II*\0", "RIFF....WEBP", "BM", ""})
    EXPECT_EQ(Filtered(PictureBytes(other.begin(), other.end())), "refused") << other;
}
