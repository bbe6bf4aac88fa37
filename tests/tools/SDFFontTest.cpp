// The committed glyphs of the text view are what tools/sdffont makes from the
// font the manifest names, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "SDFFont.h"
#include "views/SDFFontGlyphs.h"
#include "support/TestSupport.h"

namespace {

// Builds a map of first word to rest of line, skipping blank and '#' lines and lines with no
// space; a repeated key keeps its last value.
std::map<std::string, std::string> ReadManifest() {
  std::map<std::string, std::string> fields;
  std::ifstream in(testsupport::SourceDir() / "views" / "SDFFontGlyphs.manifest");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.find(' ');
    if (space != std::string::npos) fields[line.substr(0, space)] = line.substr(space + 1);
  }
  return fields;
}

// The glyph layout is code-major, then row, then column, with two bytes per texel, low byte first;
// code 1 at (0, 0) starts kHeight × kWidth × 2 bytes in.
std::uint16_t Texel(const std::uint8_t* glyphs, int code, int x, int y) {
  const std::size_t at = ((std::size_t(code) * sdffont::kHeight + y) * sdffont::kWidth + x) * 2;
  return std::uint16_t(glyphs[at] | glyphs[at + 1] << 8);
}

// Checks that the bytes linked between SDFFontGlyphs and SDFFontGlyphsEnd are the committed file,
// that the file has 2097152 bytes (128 codes × 64 × 128 texels × 2 bytes), and that its hash
// matches the manifest.
TEST(SDFFontGlyphs, LinkedBytesAreTheCommittedFile) {
  ASSERT_EQ(std::size_t(SDFFontGlyphsEnd - SDFFontGlyphs), morvandelisk::kSDFFontGlyphBytes);
  ASSERT_EQ(morvandelisk::kSDFFontGlyphBytes, 2097152u);
  const auto file = testsupport::ReadFileBytes(testsupport::SourceDir() / "views" / "SDFFontGlyphs.bin");
  ASSERT_EQ(file.size(), morvandelisk::kSDFFontGlyphBytes);
  EXPECT_EQ(std::memcmp(file.data(), SDFFontGlyphs, file.size()), 0);
  const auto manifest = ReadManifest();
  // map::at throws when the key is absent, which gtest reports as a failure rather than as a
  // mismatch.
  EXPECT_EQ(sdffont::SHA256Hex(file), manifest.at("glyphs-sha256"));
}

// Codes 33 to 126 must each have more than 20 texels inside their outline; controls, space and 127
// must have none.
TEST(SDFFontGlyphs, PrintableCodesAreInkedAndTheRestBlank) {
  for (int code = 0; code < 128; ++code) {
    int inside = 0;
    for (int y = 0; y < sdffont::kHeight; ++y)
      for (int x = 0; x < sdffont::kWidth; ++x) inside += Texel(SDFFontGlyphs, code, x, y) < 32768;
    if (code >= 33 && code <= 126)
      EXPECT_GT(inside, 20) << "code " << code;
    else
      EXPECT_EQ(inside, 0) << "code " << code;
  }
  // The value scale: a blank texel is as far outside as it can be.
  EXPECT_EQ(Texel(SDFFontGlyphs, 32, 10, 10), 65535);
}

// Skips instead of failing when the font is absent or its hash differs, since other font bytes
// would give other glyphs.
TEST(SDFFontGlyphs, RegeneratedByteForByte) {
  const auto manifest = ReadManifest();
  const std::string font = manifest.at("font");
  const std::string sha = sdffont::FileSHA256(font);
  if (sha.empty()) GTEST_SKIP() << "font " << font << " is missing (fonts-dejavu-core)";
  if (sha != manifest.at("sha256")) GTEST_SKIP() << "font " << font << " is not the manifest's (sha256 " << sha << ")";
  std::string error;
  const std::vector<std::uint8_t> glyphs = sdffont::BuildGlyphs(font, error);
  // On a size mismatch, the message carries the error that BuildGlyphs filled in.
  ASSERT_EQ(glyphs.size(), morvandelisk::kSDFFontGlyphBytes) << error;
  std::size_t differing = 0;
  // Counts the differing bytes rather than using memcmp, so a failure shows how much changed.
  for (std::size_t i = 0; i < glyphs.size(); ++i) differing += glyphs[i] != SDFFontGlyphs[i];
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(sdffont::FontVersion(font), manifest.at("version"));
}

// Checks the hash on empty input, on a one-block message, and on a 56-byte message whose padding
// spills into a second block.
TEST(SDFFontGlyphs, SHA256OfKnownTexts) {
  EXPECT_EQ(sdffont::SHA256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(sdffont::SHA256Hex(std::vector<std::uint8_t>(abc.begin(), abc.end())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(sdffont::SHA256Hex(std::vector<std::uint8_t>(two.begin(), two.end())),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
