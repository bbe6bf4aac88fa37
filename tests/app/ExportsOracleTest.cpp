// The exports read by tools no one here wrote: the data headers compiled by
// gcc into a program that writes the bytes back, the code object read by
// objdump, and the code header with a driver built by the i686 MinGW gcc and
// linked with the object and stubs of the host functions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "app/core/CodeObjectExport.h"
#include "app/core/ExportCommands.h"
#include "app/core/SongFiles.h"
#include "engine/CodeModules.h"
#include "engine/DefaultCode.h"
#include "engine/MidiImport.h"
#include "support/TestSupport.h"
#include "tests/app/support/ScriptedDialogs.h"

namespace morvandelisk {
namespace {

namespace fs = std::filesystem;

// Writes in binary mode so no newline is translated. The stream is a temporary, so the file is
// closed and complete before the next statement runs a tool on it.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Gives the whole file as a string so it can be compared with == against another export's bytes.
std::string Bytes(const fs::path& path) {
  const auto b = testsupport::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

// What a player's engine header gives the exported headers.
const char kEngineStub[] = R"(#pragma once
#include <stdint.h>
typedef uint8_t mve_uint8_t;
typedef int32_t mve_int32_t;
typedef int32_t* mve_int32_p;
typedef float mve_float_t;
typedef float* mve_float_p;
typedef void* mve_pointer;
#if defined(_WIN32)
#define MVE_STDCALL __stdcall
#else
#define MVE_STDCALL
#endif
typedef struct {
  mve_int32_t InstanceDataSize;
  mve_pointer ProcInitialize, ProcDeinitialize, ProcReset, SynthProcInstanceInitialize,
      SynthProcInstanceDeinitialize, SynthProcInstanceReset, SynthProcInstanceNoteOn, SynthProcInstanceNoteOff,
      SynthProcInstanceProcess, SampleProcProcess, GlobalProcProcess, GlobalProcProcessPatternNote;
} TMorvandeliskCodeData;
typedef struct { TMorvandeliskCodeData* CodeData; } TMorvandeliskInstrument, *PMorvandeliskInstrument;
typedef struct {
  TMorvandeliskCodeData* CodeData;
  TMorvandeliskInstrument Instruments[100];
} TMorvandeliskInstance, *PMorvandeliskInstance;
)";

// Each test gets a wiped folder of its own under the binary directory, a fresh song record, and
// dialogs scripted to answer Yes.
class ExportsOracleTest : public ::testing::Test {
 protected:
  // QCoreApplication is created only when none exists yet. Its argc and argv are static because
  // the application keeps referring to them after construction.
  void SetUp() override {
    static int argc = 1;
    static char name[] = "app_exports_oracle_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    dir = testsupport::BinaryDir() / "exports-oracle" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Removing first means files from an earlier run cannot satisfy the existence and equality
    // checks below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    state.Song = NewSongRecord();
    SongInit(state.Song.get(), 44100);
    // The song is initialised at 44,100 Hz and reset to its start before any test loads or edits
    // it.
    PlaybackReset(state.Song.get());
  }
  // Returns false when the corpus file is absent, unreadable or not loaded; callers then skip the
  // test rather than fail it.
  bool Load(const char* relative) {
    const auto path = testsupport::SharedPath(relative);
    if (!path) return false;
    QString error;
    std::vector<std::uint8_t> bytes;
    if (!ReadSongFileBytes(path->string(), bytes, error)) return false;
    TMidiImportSongRecord window(state.Song.get());
    return LoadSongBytes(state, window, path->string(), bytes, false).Loaded;
  }
  TExportCommands Commands(const fs::path& chosen) {
    // Every save dialog the commands open answers with this one path, so all outputs land beside
    // it.
    dialogs.StandingSaveName = QString::fromStdString(chosen.string());
    TExportCommandHooks hooks;
    if (const char* tracker = std::getenv("MORVANDELISK_TRACKER")) hooks.AssemblerExecutable = tracker;
    return TExportCommands(state, dialogs, hooks);
  }
  // Compiles a program that writes TrackDataBytes to a file; returns them.
  std::string BytesThroughGcc(const fs::path& header) {
    // Stands in for the player's engine header, which the exported headers include for their
    // types.
    WriteText(dir / "MorvandeliskEngine.h", kEngineStub);
    // The program writes TrackDataSize bytes of TrackDataBytes to the file named by its first
    // argument, and exits nonzero only if closing that file fails.
    WriteText(dir / "main.c", "#include <stdio.h>\n#include \"MorvandeliskEngine.h\"\n#include \"" +
                                  header.filename().string() +
                                  "\"\nint main(int c, char** v) {\n  FILE* f = fopen(v[1], \"wb\");\n"
                                  "  fwrite(TrackDataBytes, 1, TrackDataSize, f);\n  return fclose(f) != 0;\n}\n");
    const fs::path exe = dir / "writeback";
    // -Werror with -Wall makes any warning raised by the exported header fail the build, not just
    // an error.
    const auto build = testsupport::RunTool(
        {"gcc", "-std=c99", "-Wall", "-Werror", "-I", dir.string(), "-o", exe.string(), (dir / "main.c").string()});
    // EXPECT rather than ASSERT, so the caller still gets whatever back.bin holds and its own
    // comparison reports the mismatch.
    EXPECT_EQ(build.exitStatus, 0) << build.output;
    const auto run = testsupport::RunTool({exe.string(), (dir / "back.bin").string()});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    return Bytes(dir / "back.bin");
  }

  fs::path dir;
  TFormMainState state;
  TScriptedDialogs dialogs{TScriptedDialogs::TUnscripted::Yes};
};

TEST_F(ExportsOracleTest, CompactDataHeaderCompilesToTheMvqBytes) {
  MORVANDELISK_REQUIRE_TOOL("gcc");
  if (!Load("corpus/s3m/openmpt-player-tests/OxxMemory.s3m")) GTEST_SKIP() << "no corpus";
  // The compact export writes Oxx.mvq beside the chosen name and the header Oxxdata.h. Compiled,
  // that header must give the same bytes as the file.
  Commands(dir / "Oxx.mvk").ExportCompactData();
  ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('\n').toStdString();
  const std::string mvq = Bytes(dir / "Oxx.mvq");
  ASSERT_GT(mvq.size(), 4u);
  EXPECT_EQ(BytesThroughGcc(dir / "Oxxdata.h"), mvq);
}

TEST_F(ExportsOracleTest, CodeObjectReadByObjdumpAndLinkedByMinGW) {
  MORVANDELISK_REQUIRE_TOOL("gcc");
  MORVANDELISK_REQUIRE_TOOL("objdump");
  if (!std::getenv("MORVANDELISK_TRACKER")) GTEST_SKIP() << "MORVANDELISK_TRACKER is not set";
  TSongEngine& song = *state.Song;
  song.OwnFormat = -1;
  for (int i : {2, 7}) {
    TSongInstrument& in = song.Instruments[i - 1];
    // Instrument 2 is a code instrument and instrument 7 a code sample, each given the default
    // code of its kind.
    in.Type = i == 2 ? kInstrumentCode : kInstrumentCodeSample;
    in.CodeData = CreateCodeModule(-1, i == 2 ? kDefaultInstrumentCode : kDefaultCodeSample,
                                   i == 2 ? kDefaultInstrumentCodeLength : kDefaultCodeSampleLength);
  }
  Commands(dir / "Tune.mvk").ExportWithCodeObject();
  ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('\n').toStdString();
  // The data header of the stripped module must compile back to exactly the bytes of Tune.mvk.
  EXPECT_EQ(BytesThroughGcc(dir / "Tunedata.h"), Bytes(dir / "Tune.mvk"));

  const fs::path object = dir / "Tunecode.obj";
  const auto dump = testsupport::RunTool({"objdump", "-h", "-t", "-r", object.string()});
  ASSERT_EQ(dump.exitStatus, 0) << dump.output;
  EXPECT_NE(dump.output.find("file format pe-i386"), std::string::npos) << dump.output;
  // Three sections with the designed flags.
  const std::regex section(R"(^\s+\d+\s+(\.\w+)\s+[0-9a-f]+\s)");
  std::map<std::string, std::string> flags;
  std::istringstream lines(dump.output);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    std::string next;
    if (std::regex_search(line, match, section) && std::getline(lines, next)) flags[match[1]] = next;
  }
  ASSERT_EQ(flags.size(), 3u) << dump.output;
  EXPECT_NE(flags[".text"].find("CODE"), std::string::npos) << flags[".text"];
  EXPECT_NE(flags[".text"].find("READONLY"), std::string::npos) << flags[".text"];
  EXPECT_NE(flags[".data"].find("DATA"), std::string::npos) << flags[".data"];
  EXPECT_EQ(flags[".data"].find("READONLY"), std::string::npos) << flags[".data"];
  // A .bss without CONTENTS takes no bytes in the object file.
  EXPECT_EQ(flags[".bss"].find("CONTENTS"), std::string::npos) << flags[".bss"];
  // Each entry the code header declares, with its stdcall decoration; the
  // only undefined names are the host's.
  const std::string header = Bytes(dir / "Tunecode.h");
  std::set<std::string> symbols;
  std::set<std::string> undefined;
  // Captures each symbol's section number and name from the -t table. Section 0 marks a name the
  // object uses but does not define.
  const std::regex symbol(R"(\(sec\s+(-?\d+)\)[^\n]* 0x[0-9a-f]+ (\S+))");
  for (std::sregex_iterator it(dump.output.begin(), dump.output.end(), symbol), end; it != end; ++it) {
    symbols.insert((*it)[2]);
    if ((*it)[1] == "0") undefined.insert((*it)[2]);
  }
  const std::regex declared(R"((?:void|mve_int32_t) MVE_STDCALL (MORVANDELISK_CODE_\d+_FUNCTION_\w+)\(([^)]*)\))");
  int entries = 0;
  for (std::sregex_iterator it(header.begin(), header.end(), declared), end; it != end; ++it) {
    const std::string parameters = (*it)[2];
    // The commas in the parameter list give the argument count, and stdcall decorates with four
    // bytes an argument. For example, "a, b, c" gives 3 and _NAME@12, while an empty list gives
    // @0.
    const int count = parameters.empty() ? 0 : int(std::count(parameters.begin(), parameters.end(), ',')) + 1;
    const std::string decorated = "_" + std::string((*it)[1]) + "@" + std::to_string(4 * count);
    EXPECT_TRUE(symbols.count(decorated)) << decorated;
    ++entries;
  }
  EXPECT_GE(entries, 12);
  std::set<std::string> hostNames;
  // Each HostNameMap entry is "key=value"; the part after '=' is the decorated name the object
  // refers to.
  for (const std::string& pair : HostNameMap()) hostNames.insert(pair.substr(pair.find('=') + 1));
  EXPECT_FALSE(undefined.empty());
  // Every name left undefined must be one the host provides, or a player could not link the
  // object.
  for (const std::string& name : undefined) EXPECT_TRUE(hostNames.count(name)) << name;

  // The header with a driver, linked by the i686 MinGW toolchain.
  if (!testsupport::HaveTool("i686-w64-mingw32-gcc")) GTEST_SKIP() << "i686-w64-mingw32-gcc is absent";
  std::string stubs = "#include \"MorvandeliskEngine.h\"\n";
  for (const std::string& pair : HostNameMap()) {
    const std::string value = pair.substr(pair.find('=') + 1);  // _MorvandeliskHostX@n
    const std::string name = value.substr(1, value.find('@') - 1);
    // For example, "_MorvandeliskHostX@8" gives the name MorvandeliskHostX and 8 bytes, so two int
    // parameters a0 and a1. Declared __stdcall, the stub is decorated back to
    // _MorvandeliskHostX@8, the name the object needs.
    const int bytes = std::stoi(value.substr(value.find('@') + 1));
    std::string parameters;
    for (int i = 0; i < bytes / 4; ++i) parameters += std::string(i ? ", " : "") + "int a" + std::to_string(i);
    stubs += "int __stdcall " + name + "(" + (parameters.empty() ? "void" : parameters) + ") { return 0; }\n";
  }
  WriteText(dir / "host.c", stubs);
  // The driver points the instance and each of the 99 instruments at their own code data and sets
  // the pointers for every index. Its exit status would check instruments 2 and 7, but it is only
  // linked here, never run.
  WriteText(dir / "driver.c",
            "#include \"MorvandeliskEngine.h\"\n#include \"Tunecode.h\"\n"
            "static TMorvandeliskCodeData data[100];\nstatic TMorvandeliskInstance instance;\n"
            "int main(void) {\n  instance.CodeData = &data[0];\n"
            "  for (int i = 1; i < 100; ++i) instance.Instruments[i].CodeData = &data[i];\n"
            "  for (int i = 0; i < 100; ++i) MorvandeliskSetCodePointers(&instance, i);\n"
            "  return data[2].SynthProcInstanceNoteOn == 0 || data[7].SampleProcProcess == 0;\n}\n");
  // Linking the object with the stubs fails if any name the object needs is not defined by host.c
  // or the driver.
  const auto link = testsupport::RunTool({"i686-w64-mingw32-gcc", "-std=c99", "-Wall", "-I", dir.string(), "-o",
                                          (dir / "driver.exe").string(), (dir / "driver.c").string(),
                                          (dir / "host.c").string(), object.string()});
  EXPECT_EQ(link.exitStatus, 0) << link.output;
  EXPECT_TRUE(fs::exists(dir / "driver.exe"));
}

}  // namespace
}  // namespace morvandelisk
