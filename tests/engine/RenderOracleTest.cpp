// Whole renders against the two reference players (libopenmpt and libxmp,
// driven by envelope_oracle.py): the loudness envelopes of songs that
// exercise sample decoding, Scream Tracker's offset memories and short loops
// must agree with each reference about as well as the references agree with
// each other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/ModuleTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/songprobe/SongProbe.h"

namespace morvandelisk {
namespace {

namespace fs = std::filesystem;

std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// The script's figures for one file: "agreement openmpt-xmp", "agreement
// ours-openmpt", "agreement ours-xmp", "peak ours", ... Empty when the
// references cannot be run here.
std::map<std::string, double> Compare(const fs::path& file, double seconds, double skip = 0) {
  std::string error;
  auto song = songprobe::LoadSongFile(file, error);
  EXPECT_TRUE(song) << file << ": " << error;
  if (!song) return {};
  const std::vector<float> ours = songprobe::RenderSong(song.get(), seconds);
  const fs::path raw = testsupport::BinaryDir() / ("render-oracle-" + std::to_string(::getpid()) + ".f32");
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(ours.data()), std::streamsize(ours.size() * sizeof(float)));
  const auto run =
      testsupport::RunTool({Python(), (testsupport::SourceDir() / "tests/engine/envelope_oracle.py").string(),
                            "compare", file.string(), raw.string(), std::to_string(skip)});
  fs::remove(raw);
  if (run.exitStatus == 2) return {};
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  std::map<std::string, double> figures;
  std::istringstream lines(run.output);
  std::string kind, what;
  double value = 0;
  while (lines >> kind >> what >> value) figures[kind + " " + what] = value;
  return figures;
}

// Each reference agrees with our render at least as well as, less a margin,
// the two references agree with each other.
void ExpectReferenceAgreement(const std::map<std::string, double>& f, double margin) {
  const double references = f.at("agreement openmpt-xmp");
  EXPECT_GE(f.at("agreement ours-openmpt"), references - margin);
  EXPECT_GE(f.at("agreement ours-xmp"), references - margin);
}

#define REQUIRE_FIGURES(f) \
  if ((f).empty()) GTEST_SKIP() << "python3 with numpy, libopenmpt0 and libxmp4 is needed"

// A song of one channel playing `notes` notes, one every `rows` rows.
moduletest::ModuleBuilder NoteEveryRowsSong(std::uint8_t noteByte, int notes, int rows) {
  moduletest::ModuleBuilder m;
  std::vector<std::uint8_t> p;
  for (int row = 0; row < 64; ++row) {
    if (row % rows == 0 && row / rows < notes) p.insert(p.end(), {0x20, noteByte, 1});
    p.push_back(0);
  }
  m.patterns.push_back(p);
  return m;
}

fs::path WriteFixture(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const fs::path dir = testsupport::BinaryDir() / "render-oracle";
  fs::create_directories(dir);
  const fs::path file = dir / name;
  EXPECT_TRUE(songprobe::WriteFile(file, bytes));
  return file;
}

// OxxMemory.s3m is silent when a note without instrument number starts where
// the previous note started (a sample offset into the silent middle of its
// sample) and O00 reuses the last offset; offset 0 sounds at -20 dBFS.
TEST(RenderOracle, ScreamTrackerOffsetMemories) {
  MORVANDELISK_REQUIRE_SHARED(tests, "corpus/s3m/openmpt-player-tests");
  const auto silent = Compare(tests / "OxxMemory.s3m", 20);
  REQUIRE_FIGURES(silent);
  EXPECT_LT(silent.at("peak openmpt"), -40);
  EXPECT_LT(silent.at("peak xmp"), -40);
  EXPECT_LT(silent.at("peak ours"), -40);
  for (const char* name : {"OxxMemoryWithRetrig.s3m", "OffsetPastSampleEnd.s3m"}) {
    SCOPED_TRACE(name);
    ExpectReferenceAgreement(Compare(tests / name, 20), 0.005);
  }
}

// An unsigned 8-bit sample whose data the file cuts off: the references play
// the missing part as silence, as we do (it read as -1.0, a full-scale DC
// step each time the note played).
TEST(RenderOracle, CutOffSampleDataIsSilence) {
  // One long note, its attack (which the players ramp differently) left out:
  // 3 s of tone, then 4.2 s of missing data.
  auto m = NoteEveryRowsSong(0x40, 1, 64);
  std::vector<std::uint8_t> data(25000);
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = std::uint8_t(128 + std::lround(90 * std::sin(0.07 * k)));
  m.AddSample(60000, 0, data);  // the last data in the file
  const auto f = Compare(WriteFixture("cut-off.s3m", m.Build()), 8, 0.1);
  REQUIRE_FIGURES(f);
  ExpectReferenceAgreement(f, 0.005);
}

// Short loops once the voice has wrapped them: a held level at the end of a
// decaying tone (one frame and three frames), and PeriodLimitUpper.s3m's
// two-frame loop played at very low pitches, which the material before the
// loop start turned into a comb of tones 36 dB below the level (agreement
// 0.80 then). Both references treat the two-frame loop, a tone at the
// source's Nyquist frequency, with shorter interpolation filters than ours
// (0.6 dB less level in openmpt, more in libxmp): hence the wider margin for
// that song.
TEST(RenderOracle, ShortLoopsAfterTheirFirstWrap) {
  for (int loopLength : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << loopLength << "-frame loop");
    auto m = NoteEveryRowsSong(0x40, 1, 64);  // 1.4 s of tone, then 6 s of the loop
    const std::uint32_t length = 6000;
    std::vector<std::uint8_t> data(length, 0x90);
    for (std::uint32_t k = 0; k + loopLength < length; ++k)
      data[k] = std::uint8_t(0x80 + std::lround((16 + 100 * std::exp(-0.001 * k)) * std::sin(0.11 * k)));
    auto& sample = m.AddSample(length, kInstrumentFlagLoop, data);
    sample.header.LoopStart = length - std::uint32_t(loopLength);
    sample.header.LoopEnd = length;
    const auto f = Compare(WriteFixture("short-loop-" + std::to_string(loopLength) + ".s3m", m.Build()), 8, 0.1);
    REQUIRE_FIGURES(f);
    ExpectReferenceAgreement(f, 0.005);
  }
  MORVANDELISK_REQUIRE_SHARED(song, "corpus/s3m/openmpt-player-tests/PeriodLimitUpper.s3m");
  SCOPED_TRACE("PeriodLimitUpper.s3m");
  ExpectReferenceAgreement(Compare(song, 20), 0.015);
}

// The S3M file with the notes of every channel but `keep` taken out (their
// effects stay, so tempo changes on other channels still apply): that one
// channel as the players render it.
std::vector<std::uint8_t> OneChannelOf(std::vector<std::uint8_t> file, int keep) {
  auto word = [&](std::size_t at) { return std::size_t(file.at(at) | file.at(at + 1) << 8); };
  const std::size_t orders = word(0x20), instruments = word(0x22), patterns = word(0x24);
  for (std::size_t k = 0; k < patterns; ++k) {
    std::size_t at = word(0x60 + orders + 2 * (instruments + k)) * 16;
    if (at == 0) continue;
    at += 2;
    for (int row = 0; row < 64;) {
      const std::uint8_t what = file.at(at++);
      if (what == 0) {
        ++row;
        continue;
      }
      if (what & 0x20) {
        if ((what & 31) != keep) file.at(at) = 255, file.at(at + 1) = 0;  // no note, no instrument
        at += 2;
      }
      if (what & 0x40) at += 1;
      if (what & 0x80) at += 2;
    }
  }
  return file;
}

// PeriodLimit.s3m's channel 0 slides its period to 0 twice (row 10 and row
// 13), each time to less than one whole unit of ours; both references stop
// the voice there, and so must we (it went on as a tone of 12 kHz at -31
// dBFS). Elsewhere the references hold periods below 64 at 64, which we do
// not: the envelopes' agreement is not the references' own.
TEST(RenderOracle, SlideToPeriodZeroStopsTheVoiceAsTheReferencesDo) {
  MORVANDELISK_REQUIRE_SHARED(song, "corpus/s3m/openmpt-player-tests/PeriodLimit.s3m");
  bool ok = false;
  const auto bytes = songprobe::ReadFile(song, ok);
  ASSERT_TRUE(ok);
  const auto f = Compare(WriteFixture("period-limit-channel-0.s3m", OneChannelOf(bytes, 0)), 12);
  REQUIRE_FIGURES(f);
  EXPECT_EQ(f.at("silence openmpt-xmp"), 0);
  EXPECT_GT(f.at("silent references"), 150);  // 3.0 to 3.4 s, and from 4.4 s on
  EXPECT_EQ(f.at("silence ours-references"), 0);
}

// A fine or extra-fine slide in the row of a note that starts a silent
// channel acts on that note in the references (it used to slide nothing,
// and a MIDI bend sent with its note-on played off by the slide throughout).
// The rows: a note with each of the four forms, with a plain slide, a
// delayed note (SDx: the row's one effect) slid in the next row, a delay
// past the row's end (no note, so nothing slides), and a slide on a silent
// channel before its note. One channel of a sine, measured by
// pitch_oracle.py window by window against libopenmpt.
TEST(RenderOracle, SlideInTheRowOfANoteOnASilentChannel) {
  struct Cell {
    bool note;
    char effect;
    std::uint8_t parameter;
  };
  struct Case {
    const char* what;
    std::vector<Cell> rows;
  };
  const Case cases[] = {
      {"FF3", {{true, 'F', 0xF3}}},
      {"EF3", {{true, 'E', 0xF3}}},
      {"FE9", {{true, 'F', 0xE9}}},
      {"EE9", {{true, 'E', 0xE9}}},
      {"F05", {{true, 'F', 0x05}}},
      {"SD2, then FF3", {{true, 'S', 0xD2}, {false, 'F', 0xF3}}},
      {"SD2, then EE9 and FE9", {{true, 'S', 0xD2}, {false, 'E', 0xE9}, {false, 'F', 0xE9}}},
      {"SD7 (never starts), then FF3", {{true, 'S', 0xD7}, {false, 'F', 0xF3}}},
      {"FF3 before the note", {{false, 'F', 0xF3}, {true, 0, 0}}},
  };
  std::vector<std::string> argv = {Python(), (testsupport::SourceDir() / "tests/engine/pitch_oracle.py").string()};
  std::vector<fs::path> renders;
  int index = 0;
  for (const Case& c : cases) {
    moduletest::ModuleBuilder m;
    std::vector<std::uint8_t> p;
    for (const Cell& cell : c.rows) {
      std::uint8_t what = 0;
      std::vector<std::uint8_t> fields;
      if (cell.note) what |= 0x20, fields.insert(fields.end(), {0x40, 1});  // C-4, instrument 1
      if (cell.effect) what |= 0x80, fields.insert(fields.end(), {EffectLetter(cell.effect), cell.parameter});
      if (what) p.push_back(what), p.insert(p.end(), fields.begin(), fields.end());
      p.push_back(0);
    }
    p.insert(p.end(), 64 - c.rows.size(), 0);
    m.patterns.push_back(p);
    std::vector<std::uint8_t> sine(256);  // 16 cycles
    for (std::size_t k = 0; k < sine.size(); ++k)
      sine[k] = std::uint8_t(128 + std::lround(100 * std::sin(2 * std::numbers::pi * double(k) / 16)));
    auto& sample = m.AddSample(256, kInstrumentFlagLoop, sine);
    sample.header.LoopEnd = 256;
    const fs::path file = WriteFixture("slide-own-row-" + std::to_string(index++) + ".s3m", m.Build());
    std::string error;
    auto song = songprobe::LoadSongFile(file, error);
    ASSERT_TRUE(song) << error;
    const std::vector<float> ours = songprobe::RenderSong(song.get(), 1.5);  // 12 rows
    renders.push_back(file.string() + ".f32");
    std::ofstream(renders.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(ours.data()), std::streamsize(ours.size() * sizeof(float)));
    argv.push_back(file.string());
    argv.push_back(renders.back().string());
  }
  const auto run = testsupport::RunTool(argv);
  for (const fs::path& r : renders) fs::remove(r);
  if (run.exitStatus == 2) GTEST_SKIP() << "python3 with numpy and libopenmpt0 is needed";
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  std::istringstream lines(run.output);
  double worstOfAll = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int n = 0, sounding = 0, silence = 0;
    double worst = 0;
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << run.output;
    ASSERT_EQ(std::sscanf(line.c_str(), "file %d worst %lf sounding %d silence %d", &n, &worst, &sounding, &silence), 4)
        << line;
    const bool sounds = std::string(c.what).find("never") == std::string::npos;
    EXPECT_EQ(sounding > 100, sounds) << line;
    EXPECT_LE(silence, 1) << line;   // the attack, which the players ramp differently
    EXPECT_LT(worst, 0.03) << line;  // 0.09 to 0.12 with the slide left out
    worstOfAll = std::max(worstOfAll, worst);
  }
  RecordProperty("WorstSemitones", std::to_string(worstOfAll));
}

}  // namespace
}  // namespace morvandelisk
