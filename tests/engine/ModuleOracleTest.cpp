// Module files against outside oracles: song lengths against the reference
// durations of the corpus MANIFEST (libopenmpt and libxmp), every corpus file
// through the reader and writer, saved S3M files through openmpt123, and
// sample decoding against openmpt123's rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ModuleReader.h"
#include "engine/ModuleWriter.h"
#include "engine/SampleEncodings.h"
#include "tests/engine/ModuleTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/songprobe/SongProbe.h"

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> CorpusModules(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.find(".s3m") != std::string::npos) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// openmpt123 --info's "Duration...: mm:ss.mmm" in seconds, or -1.
double OpenMptDuration(const fs::path& file) {
  const auto r = testsupport::RunTool({"openmpt123", "--info", file.string()});
  const auto at = r.output.find("Duration...: ");
  if (r.exitStatus != 0 || at == std::string::npos) return -1;
  int minutes = 0;
  double seconds = 0;
  if (std::sscanf(r.output.c_str() + at + 13, "%d:%lf", &minutes, &seconds) != 2) return -1;
  return minutes * 60 + seconds;
}

// Interleaved float stereo frames of a 32-bit float WAV file.
std::vector<float> ReadFloatWav(const fs::path& path) {
  const auto b = testsupport::ReadFileBytes(path);
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    std::uint32_t size;
    std::memcpy(&size, &b[at + 4], 4);
    if (std::memcmp(&b[at], "data", 4) == 0) {
      std::vector<float> f(std::min<std::size_t>(size, b.size() - at - 8) / 4);
      std::memcpy(f.data(), &b[at + 8], f.size() * 4);
      return f;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

double Correlation(const std::vector<float>& a, const std::vector<float>& b, int side, std::size_t first,
                   std::size_t count, int shift) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    const double x = a[2 * i + side], y = b[2 * std::size_t(std::ptrdiff_t(i) + shift) + side];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// A DPCM4 sample (16-byte delta table, then nibbles) that tracks the left
// side of `wave` as closely as its table allows.
std::vector<std::uint8_t> Dpcm4Encode(const std::vector<float>& wave, std::uint32_t frames) {
  const std::int8_t table[16] = {0, 1, 2, 3, 4, 6, 9, 13, -1, -2, -3, -4, -6, -9, -13, -20};
  std::vector<std::uint8_t> out(table, table + 16);
  int value = 0;
  std::uint8_t pending = 0;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const int target = int(std::lround(wave[2 * i] * 127));
    int best = 0;
    for (int n = 1; n < 16; ++n) {
      if (std::abs(value + table[n] - target) < std::abs(value + table[best] - target)) best = n;
    }
    value += table[best];
    if (i & 1) {
      out.push_back(std::uint8_t(pending | (best << 4)));
    } else {
      pending = std::uint8_t(best);
    }
  }
  return out;
}

}  // namespace

// Durations from shared/corpus/MANIFEST.md (libopenmpt 0.6.9, libxmp 4.5.0).
// The files on which the two players disagree are left out: each exercises a
// rule where players differ (see the closing notes of the module work).
TEST(ModuleOracle, SongLengthsAgreeWithReferencePlayers) {
  MORVANDELISK_REQUIRE_SHARED(corpus, "corpus/s3m");
  const struct {
    const char* file;
    double openmpt, libxmp;
  } cases[] = {
      {"openmpt-player-tests/AdlibZeroVolumeNote.s3m", 7.68, 7.68},
      {"openmpt-player-tests/AmigaLimits.s3m", 7.68, 7.68},
      {"openmpt-player-tests/FreqLimits.s3m", 7.68, 7.68},
      {"openmpt-player-tests/NOP.s3m", 7.68, 7.68},
      {"openmpt-player-tests/NoCombinedSlidesOnFirstTick-Fast.s3m", 2.50, 2.50},
      {"openmpt-player-tests/NoCombinedSlidesOnFirstTick-Normal.s3m", 2.50, 2.50},
      {"openmpt-player-tests/OffsetLoopWraparound.s3m", 6.00, 6.00},
      {"openmpt-player-tests/OffsetPastSampleEnd.s3m", 7.68, 7.68},
      {"openmpt-player-tests/OxxMemory.s3m", 17.448, 17.454},
      {"openmpt-player-tests/OxxMemoryWithRetrig.s3m", 15.00, 15.00},
      {"openmpt-player-tests/ParamMemory.s3m", 17.583, 17.583},
      {"openmpt-player-tests/PatternDelaysRetrig.s3m", 1.08, 1.08},
      {"openmpt-player-tests/PeriodLimit.s3m", 27.503, 27.506},
      {"openmpt-player-tests/PeriodLimitUpper.s3m", 20.00, 20.00},
      {"openmpt-player-tests/PortaAfterArp.s3m", 7.68, 7.68},
      {"openmpt-player-tests/PortaSmpChange.s3m", 7.68, 7.68},
      {"openmpt-player-tests/RetrigAfterNoteCut.s3m", 7.68, 7.68},
      {"openmpt-player-tests/RetrigSlide.s3m", 1.70, 1.70},
      {"openmpt-player-tests/TonePortamentoWithAdlibNote.s3m", 40.00, 40.00},
      {"openmpt-player-tests/VibratoTypeChange.s3m", 4.35, 4.35},
      {"libxmp-data/stereo.s3m", 5.765, 5.765},
      {"libxmp-data/s3m_sample_porta.s3m", 7.68, 7.68},
      {"libxmp-data/format_s3m_schism.s3m", 0.12, 0.12},
      {"libxmp-data/inside_out.s3m", 241.92, 241.92},
      {"libxmp-data/robustness/play_s3m_low_period_vibrato.s3m", 0.96, 0.96},
      {"audacious-uade/starport_bbs_introtune.s3m", 38.40, 38.40},
      {"audacious-uade/nes_song_thingy.s3m", 176.64, 176.64},
  };
  for (const auto& c : cases) {
    std::string error;
    auto song = songprobe::LoadSongFile(corpus / c.file, error);
    ASSERT_TRUE(song) << error;
    const songprobe::SongWalk walk = songprobe::WalkSong(song.get());
    EXPECT_EQ(walk.Frames, CalculateSongLength(song.get())) << c.file;
    // Our ticks are whole frames (SampleRate x 2.5 div tempo); the players
    // use the exact length. That drift, from the tempos the song uses, and
    // the tick that finds the end, which the length counts and a render does
    // not play, are ours. The players' own rounding of ticks (under a
    // millisecond here), the manifest's millisecond and their disagreement
    // are the tolerance: far less than any tick.
    const double drift = walk.ExactFrames - double(walk.Frames);
    const double reference = (c.openmpt + c.libxmp) / 2 * 44100;
    const double ours = double(walk.Frames - walk.LastTick) + drift;
    EXPECT_NEAR(ours, reference, 0.002 * 44100 + std::abs(c.openmpt - c.libxmp) * 22050)
        << c.file << ": " << walk.Frames << " frames, drift " << drift << ", ticks of up to " << walk.LongestTick;
  }
}

// Every corpus file loads or is refused cleanly; what loads saves as S3M, in
// our own format and stripped, and saving what that loads gives the same bytes.
TEST(ModuleOracle, CorpusRoundTrips) {
  MORVANDELISK_REQUIRE_SHARED(corpus, "corpus/s3m");
  int loaded = 0;
  for (const fs::path& file : CorpusModules(corpus)) {
    std::string error;
    auto song = songprobe::LoadSongFile(file, error);
    if (!song) continue;
    ++loaded;
    for (int form = 0; form < 3; ++form) {  // S3M, own, stripped own
      song->OwnFormat = form ? kTrue : kFalse;
      const bool stripped = form == 2;
      std::vector<std::uint8_t> first, second;
      SaveModule(song.get(), first, stripped, true);
      auto again = songprobe::NewSong();
      ASSERT_TRUE(LoadModule(again.get(), first.data(), first.size())) << file;
      SaveModule(again.get(), second, stripped, true);
      if (stripped) {
        // The stripped form drops names (an instrument that had only a name
        // is no longer counted) and comes back as one pattern per order
        // position (another pattern count): its second save is the fixed point.
        auto third = songprobe::NewSong();
        ASSERT_TRUE(LoadModule(third.get(), second.data(), second.size())) << file;
        first.swap(second);
        SaveModule(third.get(), second, stripped, true);
      }
      EXPECT_TRUE(first == second) << file << " in form " << form;
    }
  }
  EXPECT_GE(loaded, 30);
}

// Every S3M we write plays in openmpt123 as long as the file it came from.
TEST(ModuleOracle, SavedS3MFilesPlayAsLongInOpenMpt) {
  MORVANDELISK_REQUIRE_SHARED(corpus, "corpus/s3m");
  MORVANDELISK_REQUIRE_TOOL("openmpt123");
  const fs::path dir = testsupport::BinaryDir() / "module-oracle";
  fs::create_directories(dir);
  for (const fs::path& file : CorpusModules(corpus)) {
    std::string error;
    auto song = songprobe::LoadSongFile(file, error);
    if (!song) continue;
    const double original = OpenMptDuration(file);
    if (original < 0) continue;
    song->OwnFormat = kFalse;
    std::vector<std::uint8_t> bytes;
    SaveModule(song.get(), bytes, false, true);
    const fs::path saved = dir / (file.stem().string() + ".s3m");
    ASSERT_TRUE(songprobe::WriteFile(saved, bytes));
    EXPECT_NEAR(OpenMptDuration(saved), original, 0.001) << file;
  }
}

// One note at C-4 of a sample whose C4 speed is 4 x 8,363 Hz: Scream
// Tracker's period for it is a whole number (428), so openmpt123 plays it at
// exactly that rate too, and both render at that rate, step 1.0 (openmpt123
// with nearest-neighbour interpolation and no ramping). After the first tick
// (an S3M note ramps in from silence over it here) the decoded values must
// match. Returns the worst correlation of 256-frame windows; windows silent
// in our render are passed over.
constexpr int kNoteRate = 4 * 8363;

double NoteAgreement(const std::string& name, std::uint32_t frames, std::uint8_t flags, std::uint8_t pack,
                     const std::vector<std::uint8_t>& data) {
  const fs::path dir = testsupport::BinaryDir() / "module-oracle";
  fs::create_directories(dir);
  moduletest::ModuleBuilder m;
  m.header.DefaultPan = 0xFC;
  m.panning[0] = 0x27;
  auto& sample = m.AddSample(frames, flags, data, pack);
  sample.header.C4Speed = kNoteRate;
  m.AddNotePattern(0, 0x40, 1);
  const fs::path file = dir / (name + ".s3m");
  EXPECT_TRUE(songprobe::WriteFile(file, m.Build()));
  const auto r = testsupport::RunTool({"openmpt123", "--render", "--force", "--samplerate", std::to_string(kNoteRate),
                                       "--filter", "1", "--ramping", "0", "--float", "--end-time", "1", file.string()});
  EXPECT_EQ(r.exitStatus, 0) << r.output;
  const auto theirs = ReadFloatWav(file.string() + ".wav");
  std::string error;
  auto song = songprobe::LoadSongFile(file, error, kNoteRate);
  EXPECT_TRUE(song) << error;
  if (!song) return 0;
  const auto ours = songprobe::RenderSong(song.get(), 1.0);
  const std::size_t end = std::min<std::size_t>(frames, kNoteRate) - 64;
  if (theirs.size() < 2 * (end + 64) || ours.size() < 2 * (end + 64)) return 0;
  double worst = 1;
  for (int side = 0; side < 2; ++side) {
    for (std::size_t first = 1024; first + 256 < end; first += 256) {
      double energy = 0;
      for (std::size_t i = first; i < first + 256; ++i) energy += double(ours[2 * i + side]) * ours[2 * i + side];
      if (energy < 256 * 1e-8) continue;
      double best = 0;
      for (int shift = -2; shift <= 2; ++shift) {
        best = std::max(best, Correlation(ours, theirs, side, first, 256, shift));
      }
      worst = std::min(worst, best);
    }
  }
  return worst;
}

// 8- and 16-bit, mono and stereo data, and a DPCM4 (pack 4) sample, which
// checks where the players read its nibbles.
TEST(ModuleOracle, SampleDecodingMatchesOpenMpt) {
  MORVANDELISK_REQUIRE_TOOL("openmpt123");
  const std::uint32_t frames = 12000;
  for (int flags : {0, 2, 4, 6, 8}) {  // 8: DPCM4
    const bool stereo = flags & 2, sixteen = flags & 4, dpcm4 = flags & 8;
    std::vector<float> wave(2 * frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
      wave[2 * i] = 0.8f * float(std::sin(i * 2 * M_PI / 900));
      wave[2 * i + 1] = stereo ? 0.6f * float(std::cos(i * 2 * M_PI / 1300)) : wave[2 * i];
    }
    std::vector<std::uint8_t> data;
    if (dpcm4) {
      data = Dpcm4Encode(wave, frames);
    } else {
      EncodePcmData(wave.data(), {frames, stereo, sixteen}, false, data);
    }
    EXPECT_GE(NoteAgreement("note" + std::to_string(flags), frames, std::uint8_t(flags & 6),
                            dpcm4 ? kPackDpcm4 : kPackRaw, data),
              0.9999)
        << "flags " << flags;
  }
}

// The same with the long unlooped samples of real songs (8-bit from a 1993
// Scream Tracker song, 16-bit from a later one), played one note each.
TEST(ModuleOracle, CorpusSamplesMatchOpenMpt) {
  MORVANDELISK_REQUIRE_SHARED(corpus, "corpus/s3m");
  MORVANDELISK_REQUIRE_TOOL("openmpt123");
  int compared = 0;
  for (const char* name : {"libxmp-data/inside_out.s3m", "audacious-uade/nes_song_thingy.s3m"}) {
    const auto b = testsupport::ReadFileBytes(corpus / name);
    TModuleFileHeader h;
    std::memcpy(&h, b.data(), sizeof h);
    for (int i = 0; i < h.InstrumentCount; ++i) {
      std::uint16_t pointer;
      std::memcpy(&pointer, &b[96 + h.OrderCount + 2 * i], 2);
      TModuleInstrumentHeader ih;
      std::memcpy(&ih, &b[std::size_t(pointer) * 16], sizeof ih);
      const TSampleLayout layout{ih.Length, (ih.Flags & 2) != 0, (ih.Flags & 4) != 0};
      const std::size_t at = std::size_t(SampleSegmentOffset(ih.SampleSegment));
      if (ih.Type != 1 || ih.Pack != 0 || (ih.Flags & 1) || ih.Length < 2500 || at + PcmStoredSize(layout) > b.size()) {
        continue;
      }
      std::vector<std::uint8_t> data(b.begin() + std::ptrdiff_t(at),
                                     b.begin() + std::ptrdiff_t(at + PcmStoredSize(layout)));
      const std::string tag = fs::path(name).stem().string() + "-" + std::to_string(i + 1);
      EXPECT_GE(NoteAgreement(tag, ih.Length, ih.Flags, 0, data), 0.9999) << tag;
      ++compared;
    }
  }
  EXPECT_GE(compared, 4);
}

// Songs that loop back to the order position they are in, and their
// neighbours among jumps, breaks and loops, end as openmpt123 ends them: a
// jump to the position being played is a visit of it, as a jump to any other
// is. The own format ends them at the same frame; a render stops there.
TEST(ModuleOracle, JumpsToThePositionBeingPlayedEndTheSong) {
  struct Effect {
    int pattern, row;
    char letter;
    std::uint8_t parameter;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> orders;
    int patterns;
    std::vector<Effect> effects;  // each in a channel of its own from 1 on; every pattern plays a note in 0
    double seconds;               // openmpt123 0.6's length
  } cases[] = {
      {"one order, B00 on the last row", {0}, 1, {{0, 63, 'B', 0}}, 7.68},
      {"one order and an end mark, B00 on the last row", {0, 255}, 1, {{0, 63, 'B', 0}}, 7.68},
      {"one order, B00 on row 31", {0}, 1, {{0, 31, 'B', 0}}, 3.84},
      {"one order, B00 at speed 31", {0}, 1, {{0, 0, 'A', 31}, {0, 63, 'B', 0}}, 39.679},
      {"two orders, B01 on the last row of the second", {0, 1}, 2, {{1, 63, 'B', 1}}, 15.359},
      {"two orders, B01 on the second's first row", {0, 1}, 2, {{1, 0, 'B', 1}}, 7.80},
      {"B00 after a pattern loop", {0}, 1, {{0, 4, 'S', 0xB0}, {0, 8, 'S', 0xB2}, {0, 63, 'B', 0}}, 8.88},
      {"B00 and a loop back on one row", {0}, 1, {{0, 63, 'B', 0}, {0, 63, 'S', 0xB1}}, 15.359},
      {"B01 back to an earlier order", {0, 1, 2}, 3, {{2, 63, 'B', 1}}, 23.04},
      {"C00 breaks to the next order", {0, 1}, 2, {{0, 40, 'C', 0x00}}, 12.599},
  };
  const bool openmpt = testsupport::HaveTool("openmpt123");
  const fs::path dir = testsupport::BinaryDir() / "module-oracle";
  fs::create_directories(dir);
  int file = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    moduletest::ModuleBuilder m;
    m.orders = c.orders;
    m.AddSample(4000, 0, std::vector<std::uint8_t>(4000, 0xC0));
    for (int p = 0; p < c.patterns; ++p) {
      std::vector<std::uint8_t> packed;
      for (int row = 0; row < 64; ++row) {
        if (row == 0) packed.insert(packed.end(), {0x20, 0x40, 1});
        for (std::size_t k = 0; k < c.effects.size(); ++k) {
          const Effect& e = c.effects[k];
          const std::uint8_t channel = std::uint8_t(0x81 + k);
          if (e.pattern == p && e.row == row)
            packed.insert(packed.end(), {channel, EffectLetter(e.letter), e.parameter});
        }
        packed.push_back(0);
      }
      m.patterns.push_back(packed);
    }
    const fs::path s3m = dir / ("jump-" + std::to_string(file++) + ".s3m");
    ASSERT_TRUE(songprobe::WriteFile(s3m, m.Build()));
    if (openmpt) {
      EXPECT_NEAR(OpenMptDuration(s3m), c.seconds, 0.001);
    }

    std::string error;
    auto song = songprobe::LoadSongFile(s3m, error);
    ASSERT_TRUE(song) << error;
    const songprobe::SongWalk walk = songprobe::WalkSong(song.get());
    // As the corpus lengths: whole-frame ticks drift from the exact ones, and
    // the tick that finds the end is counted but not played.
    const double played = double(walk.Frames - walk.LastTick) + (walk.ExactFrames - double(walk.Frames));
    EXPECT_NEAR(played / 44100, c.seconds, 0.002);
    EXPECT_EQ(CalculateSongLength(song.get()), walk.Frames);
    if (c.seconds < 30) {
      EXPECT_EQ(std::int64_t(songprobe::RenderSong(song.get(), 0).size() / 2), walk.Frames - walk.LastTick);
    }

    song->OwnFormat = kTrue;
    std::vector<std::uint8_t> own;
    SaveModule(song.get(), own, false, true);
    auto again = songprobe::NewSong();
    ASSERT_TRUE(LoadModule(again.get(), own.data(), own.size()));
    EXPECT_EQ(CalculateSongLength(again.get()), walk.Frames);
  }
}
