// sdffont FONT OUTPUT.bin [MANIFEST]: writes the text view's glyph bytes
// (see SDFFont.h) and, when asked, the manifest that the regeneration test
// checks the font against.
#include <cstdio>
#include <fstream>

#include "SDFFont.h"

// Exit status is 2 for a wrong argument count, 1 for a failed build or write, and 0 when every
// output is written.
int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: sdffont FONT OUTPUT.bin [MANIFEST]\n");
    return 2;
  }
  std::string error;
  const std::vector<std::uint8_t> glyphs = sdffont::BuildGlyphs(argv[1], error);
  // BuildGlyphs signals failure only by an empty result, with the reason in error.
  if (glyphs.empty()) {
    std::fprintf(stderr, "sdffont: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(glyphs.data()), std::streamsize(glyphs.size()));
  // The stream state covers both a file that could not be opened and a failed write.
  if (!out) {
    std::fprintf(stderr, "sdffont: cannot write %s\n", argv[2]);
    return 1;
  }
  // The manifest pairs the font's path, version text and hash with the hash of the glyph bytes
  // just built.
  if (argc == 4) {
    std::ofstream manifest(argv[3]);
    manifest << "# Glyphs of the text view, made by tools/sdffont; regenerate with\n"
             << "#   sdffont " << argv[1] << " views/SDFFontGlyphs.bin views/SDFFontGlyphs.manifest\n"
             << "font " << argv[1] << "\n"
             << "version " << sdffont::FontVersion(argv[1]) << "\n"
             << "sha256 " << sdffont::FileSHA256(argv[1]) << "\n"
             << "glyphs-sha256 " << sdffont::SHA256Hex(glyphs) << "\n";
    // Checked once after all insertions: a failed open or any failed insertion leaves the stream
    // failed.
    if (!manifest) {
      std::fprintf(stderr, "sdffont: cannot write %s\n", argv[3]);
      return 1;
    }
  }
  return 0;
}
