// Row by row against the two reference players (libopenmpt and libxmp, read
// through tests/engine/reference_rows.py): every corpus S3M on whose rows
// they agree must play the same rows, each starting within one tick of
// theirs; and the SB loop file on which our old rule repeated rows for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tools/songprobe/SongProbe.h"

namespace fs = std::filesystem;

namespace {

struct RowStart {
  int Order, Pattern, Row;
  long long Frame;
  bool SamePlace(const RowStart& o) const { return Order == o.Order && Pattern == o.Pattern && Row == o.Row; }
};

std::ostream& operator<<(std::ostream& out, const RowStart& r) {
  return out << r.Order << "/" << r.Pattern << "/" << r.Row << " at " << r.Frame;
}

// Consecutive visits of one row count once: the reference traces cannot
// tell them apart.
void Append(std::vector<RowStart>& rows, const RowStart& r) {
  if (rows.empty() || !rows.back().SamePlace(r)) rows.push_back(r);
}

using Trace = std::optional<std::vector<RowStart>>;

// Each file's rows by the player (nothing where it refuses the file), or an
// empty list when the player's library is missing.
std::vector<Trace> ReferenceRows(const std::string& player, const std::vector<fs::path>& files) {
  const auto script = testsupport::SourceDir() / "tests/engine/reference_rows.py";
  std::vector<std::string> argv = {testsupport::Python(), script.string(), player};
  for (const auto& f : files) argv.push_back(f.string());
  const auto r = testsupport::RunTool(argv);
  std::vector<Trace> traces;
  if (r.exitStatus != 0) return traces;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("file ", 0) == 0) {
      traces.emplace_back(std::vector<RowStart>{});
    } else if (line.rfind("refused ", 0) == 0) {
      traces.emplace_back(std::nullopt);
    } else if (!traces.empty() && traces.back()) {
      RowStart row{};
      if (std::sscanf(line.c_str(), "%d %d %d %lld", &row.Order, &row.Pattern, &row.Row, &row.Frame) == 4)
        Append(*traces.back(), row);
    }
  }
  if (traces.size() != files.size()) traces.clear();
  return traces;
}

Trace OurRows(const fs::path& file, std::int32_t& longestTick) {
  std::string error;
  auto song = songprobe::LoadSongFile(file, error);
  if (!song) return std::nullopt;
  const auto walk = songprobe::WalkSong(song.get());
  longestTick = walk.LongestTick;
  std::vector<RowStart> rows;
  for (const auto& r : walk.Rows) Append(rows, {r.Order, r.Pattern, r.Row, r.Frame});
  return rows;
}

// The index of the first row on which the traces differ in place or by more
// than the tolerance in time, or the shorter length.
std::size_t FirstDifference(const std::vector<RowStart>& a, const std::vector<RowStart>& b, long long tolerance) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (!a[k].SamePlace(b[k]) || std::llabs(a[k].Frame - b[k].Frame) > tolerance) return k;
  }
  return n;
}

TEST(RowOracle, CorpusSongsWhereTheReferencesAgree) {
  MORVANDELISK_REQUIRE_SHARED(corpus, "corpus/s3m");
  MORVANDELISK_REQUIRE_TOOL("python3");
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(corpus)) {
    if (e.is_regular_file() && e.path().extension() == ".s3m") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  // The two players trace side by side.
  auto openmptRun = std::async(std::launch::async, [&] { return ReferenceRows("openmpt", files); });
  const auto xmpTraces = ReferenceRows("xmp", files);
  const auto openmptTraces = openmptRun.get();
  if (openmptTraces.empty() || xmpTraces.empty()) GTEST_SKIP() << "python3 with libxmp4 and libopenmpt0 is needed";
  int compared = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const fs::path& file = files[f];
    SCOPED_TRACE(file.string());
    const Trace& openmpt = openmptTraces[f];
    const Trace& xmp = xmpTraces[f];
    if (!openmpt || !xmp) continue;
    std::int32_t tick = 0;
    const auto ours = OurRows(file, tick);
    // Agreement of the references: same rows, starts within a tick of each
    // other (libopenmpt's are dated to 64 frames).
    if (openmpt->size() != xmp->size() || FirstDifference(*openmpt, *xmp, tick) != xmp->size()) continue;
    ASSERT_TRUE(ours.has_value()) << "our reader refuses a file both references play";
    compared += 1;
    const std::size_t at = FirstDifference(*ours, *xmp, tick);
    EXPECT_EQ(ours->size(), xmp->size());
    if (at < std::min(ours->size(), xmp->size()))
      ADD_FAILURE() << "row " << at << ": ours " << (*ours)[at] << ", libxmp " << (*xmp)[at];
  }
  // Most of the corpus: a missing library or a changed corpus shows here.
  EXPECT_GE(compared, 25);
}

TEST(RowOracle, FinishedPatternLoopDoesNotRepeatForEver) {
  // ST3.21's SB loops: our old rule went from row 5 back to row 0 for ever;
  // both references go to row 2, the row after the finished loop. They part
  // later (a rule they do not share); we must follow them while they agree.
  MORVANDELISK_REQUIRE_SHARED(file, "corpus/s3m/libxmp-data/pattern_loop_st321.s3m");
  MORVANDELISK_REQUIRE_TOOL("python3");
  const auto openmptTraces = ReferenceRows("openmpt", {file});
  const auto xmpTraces = ReferenceRows("xmp", {file});
  if (openmptTraces.empty() || xmpTraces.empty()) GTEST_SKIP() << "python3 with libxmp4 and libopenmpt0 is needed";
  const Trace& openmpt = openmptTraces[0];
  const Trace& xmp = xmpTraces[0];
  ASSERT_TRUE(openmpt && xmp);
  std::int32_t tick = 0;
  const auto ours = OurRows(file, tick);
  ASSERT_TRUE(ours);
  const std::size_t shared = FirstDifference(*openmpt, *xmp, tick);
  ASSERT_GE(shared, 12u);
  EXPECT_GE(FirstDifference(*ours, *xmp, tick), shared);
  // And it ends: every row visit counted, well below the visit limit.
  EXPECT_LT(ours->size(), 1000u);
}

}  // namespace
