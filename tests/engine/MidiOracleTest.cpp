// MIDI import against midicsv: for every corpus MIDI file midicsv reads, each
// note-on it lists must appear in the imported song on the row, and with the
// note delay, that the grid rule gives for its absolute tick (8 rows per
// beat, 3 ticks per row, origin at the beat of the first note), and every
// tempo event must appear as the song tempo or a T effect on its row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/MidiImport.h"
#include "tests/engine/MidiTestSupport.h"
#include "tests/engine/SongFixture.h"
#include "tests/support/TestSupport.h"

namespace morvandelisk {
namespace {

namespace fs = std::filesystem;
using namespace miditest;

struct CsvNote {
  std::int64_t time;
  int channel, note;
};
struct CsvTempo {
  std::int64_t time, microseconds;
};
struct CsvFile {
  std::int64_t division = 0;
  std::vector<CsvNote> notes;  // note-ons with a velocity above 0
  std::vector<CsvTempo> tempos;
  bool bends = false;
};

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string f;
  while (std::getline(in, f, ',')) {
    f.erase(0, f.find_first_not_of(' '));
    fields.push_back(f);
  }
  return fields;
}

CsvFile ParseCsv(const std::string& csv) {
  CsvFile file;
  std::stringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    const auto f = Fields(line);
    if (f.size() < 3) continue;
    const std::string& type = f[2];
    if (type == "Header" && f.size() >= 6) {
      const long raw = std::stol(f[5]);
      // midicsv prints an SMPTE division as a negative number: -fps x 256 + ticks.
      const unsigned bits = unsigned(raw) & 0xFFFF;
      file.division = raw < 0 ? (256 - (bits >> 8)) * (bits & 0xFF) : raw;
    } else if (type == "Note_on_c" && f.size() >= 6 && std::stoi(f[5]) > 0) {
      file.notes.push_back({std::stoll(f[1]), std::stoi(f[3]), std::stoi(f[4])});
    } else if (type == "Tempo" && f.size() >= 4) {
      file.tempos.push_back({std::stoll(f[1]), std::stoll(f[3])});
    } else if (type == "Pitch_bend_c") {
      file.bends = true;
    }
  }
  return file;
}

// (row, pattern note or -1 when bends move it, note-delay parameter or -1)
using Placement = std::tuple<int, int, int>;

TEST(MidiOracle, NoteOnsAndTemposLandWhereTheGridRulePutsMidicsvTimes) {
  MORVANDELISK_REQUIRE_SHARED(corpus, "corpus/midi");
  MORVANDELISK_REQUIRE_TOOL("midicsv");
  int filesCompared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.path().extension() != ".mid") continue;
    // Its F1..F3 system bytes carry data bytes; midicsv reads those as delta
    // times and so shifts every later event (the expected times are in its
    // own text events and in MidiImportCorpus).
    if (entry.path().filename() == "test-illegal-message-all.mid") continue;
    const auto tool = testsupport::RunTool({"midicsv", entry.path().string()});
    if (tool.exitStatus != 0) continue;  // files midicsv refuses are covered by MidiImportCorpus
    SCOPED_TRACE(entry.path().filename().string());
    const CsvFile csv = ParseCsv(tool.output);
    ASSERT_GT(csv.division, 0);

    const auto bytes = testsupport::ReadFileBytes(entry.path());
    songtest::SongPtr song = songtest::MakeSong();
    TMidiImportSongRecord window(song.get());
    ASSERT_TRUE(ImportMIDI(window, bytes.data(), bytes.size(), 8, true));
    ++filesCompared;

    std::int64_t origin = 0;
    if (!csv.notes.empty()) {
      origin =
          std::min_element(csv.notes.begin(), csv.notes.end(), [](auto& a, auto& b) { return a.time < b.time; })->time;
      origin -= origin % csv.division;
    }
    auto timing = [&](std::int64_t time, int& row, int& tick) {
      const std::int64_t ticks = std::max<std::int64_t>(0, time - origin) * 8 * 3 / csv.division;
      row = int(ticks / 3);
      tick = int(ticks % 3);
    };

    std::vector<Placement> expected, actual;
    for (const CsvNote& n : csv.notes) {
      int row = 0, tick = 0;
      timing(n.time, row, tick);
      const int note = n.channel == 9 ? 48 : csv.bends ? -1 : n.note;
      expected.emplace_back(row, note, tick ? 0xD0 + tick : -1);
    }
    for (const NoteCell& c : NoteCells(song.get())) {
      const bool delay = c.cell.Effect == EffectLetter('S') && (c.cell.EffectParameter & 0xF0) == 0xD0;
      actual.emplace_back(c.row, csv.bends && c.cell.Note != 48 ? -1 : c.cell.Note,
                          delay ? c.cell.EffectParameter : -1);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);

    int initialTempo = 120;
    for (const CsvTempo& t : csv.tempos) {
      const int bpm =
          int(std::clamp<long>(std::lround(60e6 / double(t.microseconds ? t.microseconds : 500000)), 33, 255));
      if (t.time == 0 && &t == &csv.tempos.front()) initialTempo = bpm;
      int row = 0, tick = 0;
      timing(t.time, row, tick);
      bool found = false;
      for (int v = 0; v < kSongChannels; ++v) {
        const TMorvandeliskPatternNote& c = CellAt(song.get(), row, v);
        found |= c.Effect == EffectLetter('T') && c.EffectParameter == bpm;
      }
      EXPECT_TRUE(found) << "tempo " << t.microseconds << " at tick " << t.time;
    }
    EXPECT_EQ(song->Header.InitialTempo, initialTempo);
    EXPECT_EQ(song->Header.InitialSpeed, 3);
  }
  EXPECT_GE(filesCompared, 40);
}

// A file longer than a song, written by csvmidi from a listing: three
// tracks of notes at uneven times, tempo changes, and a first note off the
// beat (the song starts at that beat). The notes midicsv lists from the
// song's end on are the ones the warning counts, and the end's time is the
// listing's tempo map summed to there.
TEST(MidiOracle, ALongFileCountsTheNotesMidicsvListsPastTheSongsEnd) {
  MORVANDELISK_REQUIRE_TOOL("csvmidi");
  MORVANDELISK_REQUIRE_TOOL("midicsv");
  const fs::path dir = testsupport::BinaryDir() / "midi-oracle-long";
  fs::create_directories(dir);
  constexpr int kDivision = 384;
  std::ostringstream csv;
  csv << "0, 0, Header, 1, 4, " << kDivision << "\n1, 0, Start_track\n";
  const std::int64_t tempos[][2] = {{0, 500000}, {200000, 400000}, {500000, 750000}, {850000, 300000}};
  for (const auto& t : tempos) csv << "1, " << t[0] << ", Tempo, " << t[1] << "\n";
  csv << "1, 900000, End_track\n";
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (int track = 2; track <= 4; ++track) {
    csv << track << ", 0, Start_track\n";
    std::int64_t time = 1000 + track;
    while (time < 880000) {
      const std::int64_t length = 20 + next(400);
      const int note = 40 + int(next(40));
      csv << track << ", " << time << ", Note_on_c, " << track << ", " << note << ", 90\n";
      csv << track << ", " << time + length << ", Note_off_c, " << track << ", " << note << ", 0\n";
      time += length + next(600);
    }
    csv << track << ", " << time << ", End_track\n";
  }
  csv << "0, 0, End_of_file\n";
  const fs::path listing = dir / "long.csv", midi = dir / "long.mid";
  std::ofstream(listing) << csv.str();
  ASSERT_EQ(testsupport::RunTool({"csvmidi", listing.string(), midi.string()}).exitStatus, 0);
  const auto tool = testsupport::RunTool({"midicsv", midi.string()});
  ASSERT_EQ(tool.exitStatus, 0);
  const CsvFile file = ParseCsv(tool.output);
  ASSERT_EQ(file.division, kDivision);

  std::int64_t first = file.notes.front().time;
  for (const CsvNote& n : file.notes) first = std::min(first, n.time);
  const std::int64_t end = first - first % kDivision + 2032 * kDivision;  // 254 x 64 rows at 8 a beat
  const auto past =
      std::count_if(file.notes.begin(), file.notes.end(), [&](const CsvNote& n) { return n.time >= end; });
  ASSERT_GT(past, 100);
  double seconds = 0;
  std::int64_t at = 0, micro = 500000;
  for (const CsvTempo& t : file.tempos) {
    if (t.time >= end) break;
    seconds += double(t.time - at) * double(micro) / kDivision / 1e6;
    at = t.time;
    micro = t.microseconds;
  }
  seconds += double(end - at) * double(micro) / kDivision / 1e6;

  const auto bytes = testsupport::ReadFileBytes(midi);
  songtest::SongPtr song = songtest::MakeSong();
  TMidiImportSongRecord window(song.get());
  TMidiFileCut cut;
  ASSERT_TRUE(ImportMidiFileData(window, bytes.data(), bytes.size(), &cut));
  EXPECT_EQ(cut.Bounds.NotesPastEnd, std::uint64_t(past));
  EXPECT_EQ(cut.Bounds.End.Beat, std::uint64_t(end / kDivision + 1));
  EXPECT_NEAR(cut.Bounds.End.Seconds, seconds, 1e-6);
  EXPECT_EQ(NoteCells(song.get()).size(), file.notes.size() - std::size_t(past));
  EXPECT_NE(MidiLeftOutText(cut).find("the " + std::to_string(past) + " notes from beat "), std::string::npos)
      << MidiLeftOutText(cut);
}

// Dense files written by csvmidi: three tracks of notes on the 15 MIDI
// channels other than the drums', 8 to 14 starting in a row and bursts of 36
// to 40, 0 to 10 rows long, at uneven ticks, notes ending and starting at
// one tick in either order. From midicsv's listing each note gets its start
// row and the row its end mark belongs in (its note-off's row, or the next
// when that is its own); from the song each kept note gets its start and the
// row where its channel moves on (an end mark or the next note). The notes
// missing from the song are the ones the warning leaves out; those whose
// channel moves on before their end row are the ones it cuts short; no kept
// note sounds on past the file's end of it.
TEST(MidiOracle, DenseFilesLoseTheNotesTheWarningCounts) {
  MORVANDELISK_REQUIRE_TOOL("csvmidi");
  MORVANDELISK_REQUIRE_TOOL("midicsv");
  const fs::path dir = testsupport::BinaryDir() / "midi-oracle-dense";
  fs::create_directories(dir);
  constexpr int kRows = 48, kTicksPerRow = 12;  // division 96 at 8 rows per beat
  std::uint64_t leftOutTotal = 0, cutTotal = 0;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::uint32_t state = seed * 2654435761u;
    auto next = [&](std::uint32_t range) {
      state = state * 1103515245u + 12345u;
      return (state >> 8) % range;
    };
    struct Line {
      std::int64_t time;
      std::string text;
    };
    std::vector<Line> tracks[3];
    std::int64_t lastEnd[16][128];
    for (auto& channel : lastEnd)
      for (auto& end : channel) end = -1;
    for (int row = 0; row < kRows; ++row) {
      const int count = next(6) == 0 ? 36 + int(next(5)) : 8 + int(next(7));
      std::vector<int> keys;
      for (int n = 0; n < count; ++n) {
        for (int attempt = 0; attempt < 100; ++attempt) {
          int channel = int(next(15));
          if (channel == 9) channel = 15;
          const int key = 20 + int(next(88));
          static constexpr int kOffsets[] = {0, 0, 0, 1, 4, 7, 11};
          const std::int64_t start = row * kTicksPerRow + (row || n ? kOffsets[next(7)] : 0);
          if (std::find(keys.begin(), keys.end(), key) != keys.end() || lastEnd[channel][key] >= start) continue;
          const std::int64_t end = start + (next(4) == 0 ? 0 : 1 + next(10 * kTicksPerRow));
          lastEnd[channel][key] = end;
          keys.push_back(key);
          auto& track = tracks[next(3)];
          const std::string tail = ", " + std::to_string(channel) + ", " + std::to_string(key);
          track.push_back({start, ", Note_on_c" + tail + ", 90"});
          track.push_back({end, ", Note_off_c" + tail + ", 0"});
          break;
        }
      }
    }
    std::ostringstream csv;
    csv << "0, 0, Header, 1, 3, 96\n";
    for (int t = 0; t < 3; ++t) {
      std::stable_sort(tracks[t].begin(), tracks[t].end(),
                       [](const Line& a, const Line& b) { return a.time < b.time; });
      csv << t + 1 << ", 0, Start_track\n";
      for (const Line& line : tracks[t]) csv << t + 1 << ", " << line.time << line.text << "\n";
      csv << t + 1 << ", " << (tracks[t].empty() ? 0 : tracks[t].back().time) << ", End_track\n";
    }
    csv << "0, 0, End_of_file\n";
    const fs::path listing = dir / ("dense" + std::to_string(seed) + ".csv");
    const fs::path midi = dir / ("dense" + std::to_string(seed) + ".mid");
    std::ofstream(listing) << csv.str();
    ASSERT_EQ(testsupport::RunTool({"csvmidi", listing.string(), midi.string()}).exitStatus, 0);
    const auto tool = testsupport::RunTool({"midicsv", midi.string()});
    ASSERT_EQ(tool.exitStatus, 0);

    // The file's notes by (start row, key), which the generator keeps unique.
    struct Event {
      std::int64_t time;
      bool off;
      int channel, key;
    };
    std::vector<Event> events;
    std::stringstream in(tool.output);
    std::string text;
    while (std::getline(in, text)) {
      const auto f = Fields(text);
      if (f.size() < 6 || (f[2] != "Note_on_c" && f[2] != "Note_off_c")) continue;
      events.push_back(
          {std::stoll(f[1]), f[2] == "Note_off_c" || std::stoi(f[5]) == 0, std::stoi(f[3]), std::stoi(f[4])});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return std::tie(a.time, a.off) < std::tie(b.time, b.off); });
    std::map<std::pair<int, int>, std::int64_t> fileEnd;          // (start row, key) -> end row
    std::map<std::pair<int, int>, std::pair<int, int>> sounding;  // (channel, key) -> (start row, key)
    for (const Event& e : events) {
      const int row = int(e.time / kTicksPerRow);
      if (!e.off) {
        sounding[{e.channel, e.key}] = {row, e.key};
        fileEnd[{row, e.key}] = -1;
        continue;
      }
      const auto note = sounding.at({e.channel, e.key});
      fileEnd[note] = std::max(row, note.first + 1);
      sounding.erase({e.channel, e.key});
    }
    ASSERT_TRUE(sounding.empty());

    const auto bytes = testsupport::ReadFileBytes(midi);
    songtest::SongPtr song = songtest::MakeSong();
    TMidiImportSongRecord window(song.get());
    TMidiFileCut cut;
    ASSERT_TRUE(ImportMidiFileData(window, bytes.data(), bytes.size(), &cut));
    std::uint64_t cutShort = 0;
    for (int v = 0; v < kSongChannels; ++v) {
      int start = -1, key = 0;
      for (int row = 0; row <= kRows + 12; ++row) {
        const std::uint8_t note = CellAt(song.get(), row, v).Note;
        if (note > kNoteLast && note != kNoteOff && note != kNoteCut) continue;
        if (start >= 0) {
          const auto file = fileEnd.find({start, key});
          ASSERT_NE(file, fileEnd.end()) << "a note the file does not hold, row " << start << " key " << key;
          EXPECT_LE(row, file->second) << "row " << start << " key " << key << " sounds past its end";
          cutShort += row < file->second;
          fileEnd.erase(file);
        }
        start = note <= kNoteLast ? row : -1;
        key = note;
      }
      EXPECT_EQ(start, -1) << "voice " << v << " never ends its last note";
    }
    EXPECT_EQ(cut.Bounds.NotesOverVoices, fileEnd.size());
    EXPECT_EQ(cut.Bounds.NotesCutShort, cutShort);
    leftOutTotal += fileEnd.size();
    cutTotal += cutShort;
  }
  EXPECT_GT(leftOutTotal, 0u);
  EXPECT_GT(cutTotal, 0u);
  RecordProperty("NotesLeftOut", std::to_string(leftOutTotal));
  RecordProperty("NotesCutShort", std::to_string(cutTotal));
}

// Held bends across ranges, written by csvmidi: RPN 0 (semitones and
// cents), a bend, then a note on its own beat, for every range, bend and
// note of a sweep. The pitch each note-on should get is worked out from
// midicsv's listing of the file by MIDI's own rule, (bend - 8192) / 8192 of
// the range with cents as hundredths, to the nearest semitone; the notes
// that leaves outside 0 to 193 are the ones the warning counts.
TEST(MidiOracle, HeldBendsImportAtThePitchMidicsvsListingGives) {
  MORVANDELISK_REQUIRE_TOOL("csvmidi");
  MORVANDELISK_REQUIRE_TOOL("midicsv");
  const fs::path dir = testsupport::BinaryDir() / "midi-oracle-bends";
  fs::create_directories(dir);
  const int ranges[][2] = {{1, 0}, {2, 0}, {3, 0}, {7, 0}, {12, 0}, {24, 0}, {48, 0}, {0, 60}, {2, 50}, {127, 0}};
  const int bends[] = {0, 1, 2048, 4096, 6144, 8191, 8192, 8193, 10240, 12288, 14336, 16383};
  const int notes[] = {0, 13, 60, 100, 127};
  std::ostringstream csv;
  csv << "0, 0, Header, 0, 1, 96\n1, 0, Start_track\n";
  std::int64_t time = 0;
  int channel = 0;
  for (const auto& range : ranges) {
    for (const int bend : bends) {
      for (const int note : notes) {
        channel = (channel + 1) % 16;
        if (channel == 9) channel = 10;  // drums play one pattern note whatever the bend
        const std::pair<int, int> rpn[] = {{101, 0}, {100, 0}, {6, range[0]}, {38, range[1]}};
        for (const auto& [controller, value] : rpn)
          csv << "1, " << time << ", Control_c, " << channel << ", " << controller << ", " << value << "\n";
        csv << "1, " << time << ", Pitch_bend_c, " << channel << ", " << bend << "\n";
        csv << "1, " << time << ", Note_on_c, " << channel << ", " << note << ", 100\n";
        csv << "1, " << time + 48 << ", Note_off_c, " << channel << ", " << note << ", 0\n";
        time += 96;
      }
    }
  }
  csv << "1, " << time << ", End_track\n0, 0, End_of_file\n";
  const fs::path listing = dir / "bends.csv", midi = dir / "bends.mid";
  std::ofstream(listing) << csv.str();
  ASSERT_EQ(testsupport::RunTool({"csvmidi", listing.string(), midi.string()}).exitStatus, 0);
  const auto tool = testsupport::RunTool({"midicsv", midi.string()});
  ASSERT_EQ(tool.exitStatus, 0);

  struct ChannelState {
    int rpn[2] = {127, 127}, data[2] = {0, 0}, bend = 8192;
    double range = 2;
  };
  ChannelState state[16];
  std::vector<std::pair<std::int64_t, int>> expected;  // (row, pattern note)
  std::uint64_t outside = 0;
  std::stringstream in(tool.output);
  std::string line;
  while (std::getline(in, line)) {
    const auto f = Fields(line);
    if (f.size() < 5) continue;
    if (f[2] == "Control_c" && f.size() >= 6) {
      ChannelState& ch = state[std::stoi(f[3])];
      const int controller = std::stoi(f[4]), value = std::stoi(f[5]);
      if (controller == 101 || controller == 100) ch.rpn[controller == 100] = value;
      if (controller == 6 || controller == 38) ch.data[controller == 38] = value;
      if (ch.rpn[0] == 0 && ch.rpn[1] == 0) ch.range = ch.data[0] + ch.data[1] / 100.0;
    } else if (f[2] == "Pitch_bend_c") {
      state[std::stoi(f[3])].bend = std::stoi(f[4]);
    } else if (f[2] == "Note_on_c" && f.size() >= 6 && std::stoi(f[5]) > 0) {
      const ChannelState& ch = state[std::stoi(f[3])];
      const long pitch = std::stoi(f[4]) + std::lround((ch.bend - 8192) / 8192.0 * ch.range);
      if (pitch < 0 || pitch > kNoteLast) ++outside;
      expected.emplace_back(std::stoll(f[1]) * 8 / 96, int(std::clamp<long>(pitch, 0, kNoteLast)));
    }
  }
  ASSERT_EQ(expected.size(), std::size(ranges) * std::size(bends) * std::size(notes));
  ASSERT_GT(outside, 0u);

  const auto bytes = testsupport::ReadFileBytes(midi);
  songtest::SongPtr song = songtest::MakeSong();
  TMidiImportSongRecord window(song.get());
  TMidiFileCut cut;
  ASSERT_TRUE(ImportMidiFileData(window, bytes.data(), bytes.size(), &cut));
  std::vector<std::pair<std::int64_t, int>> actual;
  for (const NoteCell& c : NoteCells(song.get())) actual.emplace_back(c.row, c.cell.Note);
  std::sort(actual.begin(), actual.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(cut.Bounds.NotesOutOfRange, outside);
}

// A real file that bends one note all through, over ranges of 2 semitones,
// 64 cents and 1, 2 and 3 octaves, a bend on every MIDI tick: played by the
// replayer, the note is at the end of every row within a quarter semitone of
// the pitch midicsv's listing gives for that point, by MIDI's rule (RPN 0,
// data entry MSB and LSB, the bend's share of the whole range).
TEST(MidiOracle, ACorpusFileOfBendsPlaysAtMidicsvsPitchAtEveryRow) {
  MORVANDELISK_REQUIRE_SHARED(file, "corpus/midi/jazz-soft/test-rpn-00-00-pitch-bend-range.mid");
  MORVANDELISK_REQUIRE_TOOL("midicsv");
  const auto tool = testsupport::RunTool({"midicsv", file.string()});
  ASSERT_EQ(tool.exitStatus, 0);
  struct Event {
    std::int64_t time;
    std::string type;
    int a, b;
  };
  std::vector<Event> events;
  std::stringstream in(tool.output);
  std::string text;
  while (std::getline(in, text)) {
    const auto f = Fields(text);
    if (f.size() >= 6 && (f[2] == "Control_c" || f[2] == "Note_on_c" || f[2] == "Note_off_c"))
      events.push_back({std::stoll(f[1]), f[2], std::stoi(f[4]), std::stoi(f[5])});
    else if (f.size() >= 5 && f[2] == "Pitch_bend_c")
      events.push_back({std::stoll(f[1]), f[2], std::stoi(f[4]), 0});
  }
  ASSERT_GT(events.size(), 3000u);

  const auto bytes = testsupport::ReadFileBytes(file);
  songtest::SongPtr song = songtest::MakeSong();
  TMidiImportSongRecord window(song.get());
  ASSERT_TRUE(ImportMidiFileData(window, bytes.data(), bytes.size()));
  ASSERT_EQ(song->Header.InitialSpeed, 3);
  songtest::Play(song.get());
  int rpn[2] = {127, 127}, semitones = 2, cents = 0, bend = 8192, key = -1, voice = -1, rowsCompared = 0;
  std::size_t next = 0;
  std::set<int> ranges;
  for (int row = 0; next < events.size(); ++row) {
    // The file's state after the events of this row (12 MIDI ticks a row).
    for (; next < events.size() && events[next].time < 12 * (row + 1); ++next) {
      const Event& e = events[next];
      if (e.type == "Control_c") {
        if (e.a == 101 || e.a == 100) rpn[e.a == 100] = e.b;
        const bool range = rpn[0] == 0 && rpn[1] == 0;
        if (e.a == 6 && range) std::tie(semitones, cents) = std::pair{e.b, 0};
        if (e.a == 38 && range) cents = e.b;
      } else if (e.type == "Pitch_bend_c") {
        bend = e.a;
      } else {
        key = e.type == "Note_on_c" && e.b > 0 ? e.a : -1;
      }
    }
    for (int v = 0; v < kSongChannels; ++v)
      if (CellAt(song.get(), row, v).Note <= kNoteLast) voice = v;
    songtest::RunTicks(song.get(), 3);
    if (key < 0) continue;
    SCOPED_TRACE(testing::Message() << "row " << row << ", range " << semitones << " semitones " << cents << " cents");
    ASSERT_GE(voice, 0);
    const TPlaybackChannel& ch = song->Channels[voice];
    ASSERT_NE(ch.Active, kFalse);
    const double played = -12 * std::log2(ch.Period / ch.PeriodBase);
    EXPECT_LT(std::abs(played - (key + (bend - 8192) / 8192.0 * (semitones + cents / 100.0))), 0.25) << played;
    ranges.insert(semitones * 100 + cents);
    ++rowsCompared;
  }
  EXPECT_EQ(ranges, (std::set<int>{64, 200, 1200, 2400, 3600}));
  EXPECT_GT(rowsCompared, 400);
}

}  // namespace
}  // namespace morvandelisk
