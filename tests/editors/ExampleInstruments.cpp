/*
 * Collects the Orvel code blocks from the help's examples page and turns them into a saved song.
 * OrvelExamples scans the page line by line. ExampleInstrumentsSong needs exactly three blocks and
 * stores each in a code module of instruments 1 to 3. It compiles each one through the window's
 * compile services, writes two notes per channel and saves the song into bytes. Any failure along
 * the way gives an empty vector.
 */
#include "tests/editors/ExampleInstruments.h"

#include <fstream>

#include "editors/OrvelCompileCommand.h"
#include "engine/CodeModules.h"
#include "engine/ModuleWriter.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/SongHandle.h"
#include "tests/support/TestSupport.h"

namespace exampletest {

// A block opens only on a line that is exactly "```orvel" and closes on the next line that is
// exactly "```". A block still open at the end of the file is dropped, and a page that cannot be
// opened gives no examples.
std::vector<std::string> OrvelExamples() {
  std::ifstream in(testsupport::SourceDir() / "help/pages/orvel_examples.md");
  std::vector<std::string> examples;
  std::string line, current;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line == "```orvel") {
      inside = true;
      current.clear();
    } else if (inside && line == "```") {
      inside = false;
      examples.push_back(current);
    } else if (inside) {
      // Every line, the last one included, gets CR LF again, because getline removed the line end.
      current += line + "\r\n";
    }
  }
  return examples;
}

std::vector<std::uint8_t> ExampleInstrumentsSong() {
  using namespace morvandelisk;
  const std::vector<std::string> examples = OrvelExamples();
  // Any other count, including 0 when the page could not be read, gives the empty result.
  if (examples.size() != 3) return {};
  TSongHandle song = NewSong();
  song->OwnFormat = kTrue;
  for (int n = 1; n <= 3; ++n) {
    const std::string& source = examples[std::size_t(n - 1)];
    TSongInstrument& instrument = song->Instruments[n - 1];
    instrument.Type = kInstrumentCode;
    instrument.Volume = 64;
    // The length counts the terminating NUL that c_str provides.
    instrument.CodeData = CreateCodeModule(kTrue, source.c_str(), std::int32_t(source.size() + 1));
    TCompileMemos memos;
    // Instruments are numbered from 1 here, so n names slot n - 1.
    if (!CompileInstrumentCode(song.get(), n, nullptr, OrvelCompileServices(), memos)) return {};
  }
  // C-4, E-4 and G-4, then an octave lower at row 16.
  for (int c = 0; c < 3; ++c) {
    // The offsets are 0, 4 and 7 above 0x40; for c = 1 the note is 0x44, and at row 16 it becomes
    // 0x34.
    const std::uint8_t note = std::uint8_t(0x40 + (c == 0 ? 0 : c == 1 ? 4 : 7));
    song->Patterns[0][0][c] = {note, std::uint8_t(c + 1), 255, 0, 0};
    song->Patterns[0][16][c] = {std::uint8_t(note - 0x10), std::uint8_t(c + 1), 255, 0, 0};
  }
  std::vector<std::uint8_t> bytes;
  if (!SaveModule(song.get(), bytes, false, true)) return {};
  return bytes;
}

}  // namespace exampletest
