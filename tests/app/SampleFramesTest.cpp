// Every way a sample's frames come to be ends in a block of the code memory's
// frame allocator: song code indexes them without bounds checks, and an
// overrun of a heap block would damage the allocator's records instead of
// faulting in the code that made it. The mark of such a block is its place in
// the process's mappings: its end flush against an inaccessible page, with an
// inaccessible page before its first page too. Read from /proc/self/maps; no
// test touches the guards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/core/SampleConversions.h"
#include "editors/CodeEditorText.h"
#include "editors/OrvelCompileCommand.h"
#include "engine/ModuleFormat.h"
#include "engine/ModuleReader.h"
#include "engine/ModuleWriter.h"
#include "engine/SongHandle.h"
#include "resynthesis/YelkSample.h"
#include "resynthesis/YelkStream.h"
#include "tests/app/InstrumentTestSupport.h"

using namespace morvandelisk;
using namespace morvandelisk::testinstr;

namespace {

struct TMapping {
  std::uintptr_t Low = 0, High = 0;
  std::string Access;
};

std::vector<TMapping> ProcessMappings() {
  std::vector<TMapping> mappings;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long low = 0, high = 0;
    char access[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &low, &high, access) == 3) mappings.push_back({low, high, access});
  }
  return mappings;
}

// Frames is how many frames the block was made for (its end lies within the
// 16 bytes of alignment slack before the guard after it).
testing::AssertionResult IsGuardedFrameBlock(const float* data, std::size_t frames) {
  if (data == nullptr) return testing::AssertionFailure() << "no frames";
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t end = at + (frames == 0 ? 16 : frames * 2 * sizeof(float));
  const std::vector<TMapping> mappings = ProcessMappings();
  for (std::size_t k = 0; k < mappings.size(); ++k) {
    const TMapping& m = mappings[k];
    if (at < m.Low || at >= m.High) continue;
    if (m.Access.compare(0, 2, "rw") != 0) return testing::AssertionFailure() << "frames in a " << m.Access << " mapping";
    if (end > m.High || m.High - end >= 16)
      return testing::AssertionFailure() << "the block ends " << (m.High - end) << " bytes before its mapping's end";
    const bool guardBefore = k > 0 && mappings[k - 1].High == m.Low && mappings[k - 1].Access.compare(0, 3, "---") == 0;
    const bool guardAfter =
        k + 1 < mappings.size() && mappings[k + 1].Low == m.High && mappings[k + 1].Access.compare(0, 3, "---") == 0;
    if (!guardBefore || !guardAfter)
      return testing::AssertionFailure() << "guard before " << guardBefore << ", guard after " << guardAfter;
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "no mapping holds the frames";
}

// A code-generated sample of `frames` frames (ramp), as the sample code page
// writes it.
std::string SampleCode(int frames) {
  const std::string n = std::to_string(frames);
  return "function SampleProcess(Output as pointer to float) as integer\r\n"
         "variable Index as integer\r\n"
         "code\r\n"
         "  if Output <> null then\r\n"
         "    for Index = 0 to " + n + " - 1 do\r\n"
         "      Output^ = float(Index) / 8.0\r\n"
         "      Output = Output + sizeof(float)\r\n"
         "      Output^ = 0.0 - float(Index) / 8.0\r\n"
         "      Output = Output + sizeof(float)\r\n"
         "    end\r\n"
         "  end\r\n"
         "  result = " + n + "\r\n"
         "end\r\n";
}

// Each path: what it leaves in instrument 1 (or the reloaded song) and how
// many frames its block was made for.
struct SampleFrames;
struct TPath {
  const char* Name;
  std::function<std::pair<const TSongInstrument*, std::size_t>(SampleFrames&)> Make;
};

void PrintTo(const TPath& path, std::ostream* out) { *out << path.Name; }

struct SampleFrames : InstrumentFixture, testing::WithParamInterface<TPath> {
  // The song saved (S3M or own format, code included) and loaded into a
  // second record, as Open does.
  TSongHandle reloaded;
  TSongInstrument& Reload(bool ownFormat, bool linkCode = false) {
    song().OwnFormat = ownFormat ? kTrue : kFalse;
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(SaveModule(state.Song.get(), bytes, false, true));
    reloaded = NewSong();
    EXPECT_TRUE(LoadModule(reloaded.get(), bytes.data(), bytes.size(), linkCode));
    return reloaded->Instruments[state.CurrentInstrument - 1];
  }
  // Instrument 1 as a code-generated sample compiled from SampleCode(frames).
  void MakeGeneratedSample(int frames) {
    commands.CreateCodeSampleInstrument();
    TCompileMemos memos;
    StoreModuleSource(state.Song.get(), current().CodeData, SampleCode(frames), nullptr);
    ASSERT_TRUE(CompileInstrumentCode(state.Song.get(), 1, nullptr, OrvelCompileServices(), memos)) << memos.Errors;
  }
};

using TMade = std::pair<const TSongInstrument*, std::size_t>;

const TPath kPaths[] = {
    {"NewSample", [](SampleFrames& f) { f.commands.CreateSampleInstrument(); return TMade{&f.current(), 1024}; }},
    {"S3MLoad", [](SampleFrames& f) {
       f.MakeSample(1001);
       return TMade{&f.Reload(false), 1001};
     }},
    {"OwnFormatLoad", [](SampleFrames& f) {
       f.MakeSample(777);
       f.current().Pack = kPackImaAdpcm;
       return TMade{&f.Reload(true), 777};
     }},
    {"WavImport", [](SampleFrames& f) {
       WavBuilder wav;
       wav.Fmt(1, 1, 22050, 16);
       wav.Data(std::vector<std::uint8_t>(2 * 333, 0x10));
       const std::vector<std::uint8_t> bytes = wav.Finish();
       TYelkStream stream;
       stream.Write(bytes.data(), std::int64_t(bytes.size()));
       stream.SetPosition(0);
       EXPECT_TRUE(f.commands.LoadInstrumentWAV(stream, "test.wav"));
       return TMade{&f.current(), 333};
     }},
    {"Paste", [](SampleFrames& f) {
       f.MakeSample(100);
       f.commands.Copy({true, false, 10, 35});
       TWaveSelection at{true, true, 50, 50};
       f.commands.Paste(at);
       return TMade{&f.current(), 125};
     }},
    {"Resample", [](SampleFrames& f) {
       f.MakeSample(100);
       f.current().C4Speed = 44100;
       f.dialogs.Answers = {true};
       f.commands.Resample(22050);
       return TMade{&f.current(), 50};
     }},
    {"ResynthesisResult", [](SampleFrames& f) {
       f.MakeSample(100);
       TSample source, result;
       source.Length = 301;
       ApplyWRSMono(f.state.Song.get(), f.current(), source, result, 1.0f, {1, 2, 3});
       return TMade{&f.current(), 301};
     }},
    {"ResynthesisLoad", [](SampleFrames& f) {
       f.MakeSample(100);
       TSample source, result;
       source.Length = 301;
       ApplyWRSMono(f.state.Song.get(), f.current(), source, result, 1.0f, {1, 2, 3});
       return TMade{&f.Reload(true), 301};
     }},
    // A generated sample keeps exactly the frames its code announced (the
    // code renders into twice the room elsewhere).
    {"CodeGeneratedSample", [](SampleFrames& f) {
       f.MakeGeneratedSample(441);
       return TMade{&f.current(), 441};
     }},
    {"CodeGeneratedSampleLoaded", [](SampleFrames& f) {
       f.MakeGeneratedSample(93);
       return TMade{&f.Reload(true, true), 93};
     }},
};

TEST_P(SampleFrames, MakesGuardedFrames) {
  const auto [instrument, frames] = GetParam().Make(*this);
  ASSERT_NE(instrument->SampleData, nullptr);
  EXPECT_TRUE(IsGuardedFrameBlock(instrument->SampleData, frames));
}

INSTANTIATE_TEST_SUITE_P(Paths, SampleFrames, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<TPath>& info) { return std::string(info.param.Name); });

}  // namespace
