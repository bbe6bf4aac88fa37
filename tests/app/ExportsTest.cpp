// The module exports, the export with code object and the song reports
// without a window: exact texts, the files the commands write (and keep
// when they fail), and Modified left as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <optional>

#include "app/core/CodeObjectExport.h"
#include "app/core/CompressedSize.h"
#include "app/core/ExportCommands.h"
#include "app/core/ModuleExports.h"
#include "app/core/SongFiles.h"
#include "app/core/SongReports.h"
#include "compiler/OrvelCompiler.h"
#include "engine/CodeData.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/CompactExport.h"
#include "engine/DefaultCode.h"
#include "engine/ModuleWriter.h"
#include "support/TestSupport.h"
#include "tests/app/support/ScriptedDialogs.h"

namespace morvandelisk {
namespace {

namespace fs = std::filesystem;

// Creates the Qt core application once for the whole test program and returns it; later calls
// return the same object. The pointer is never deleted, so the application outlives every test,
// and argc and argv are static because Qt keeps using them for the application's life.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "app_exports_tests";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

// Reads the whole file through the test support helper and returns its bytes as a std::string, so
// EXPECT_EQ can compare it with an expected text and print both on a mismatch.
std::string Bytes(const fs::path& path) {
  const auto b = testsupport::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

// Writes text in binary mode, replacing any earlier content; tests use it to plant a file before
// an export that must leave it alone. On a failed open, the ASSERT returns only from this helper,
// not from the calling test.
void WriteText(const fs::path& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Lists the plain names of a folder's entries, sorted, so a test can compare the complete set of
// outputs, leftovers included, with an exact list whatever order the directory yields.
std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets its own empty temporary folder and a new 44100 Hz song held in state. Commands()
// builds export commands over that state and the scripted dialogs, so save names and answers
// queued before a call are consumed by it, and the messages it shows collect in dialogs.
class ExportsTest : public ::testing::Test {
 protected:
  // The folder name joins the test's name and the process id, so two tests or two runs never share
  // a folder; remove_all first clears anything left by an earlier run that crashed.
  void SetUp() override {
    App();
    dir = fs::temp_directory_path() /
          ("mvk_exports_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
           std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    state.Song = NewSongRecord();
    SongInit(state.Song.get(), 44100);
    PlaybackReset(state.Song.get());
  }
  // Write permission is restored first because a test may leave the folder at 0500, and remove_all
  // could not delete its entries otherwise.
  void TearDown() override {
    ::chmod(dir.c_str(), 0700);
    fs::remove_all(dir);
  }
  TSongEngine& song() { return *state.Song; }
  // Each call builds a new command object whose Stop hook counts into stops. The assembler path is
  // set only when MORVANDELISK_TRACKER is present, and a 60 s timeout bounds the assembler run.
  TExportCommands Commands() {
    TExportCommandHooks hooks;
    hooks.Stop = [this] { ++stops; };
    if (const char* tracker = std::getenv("MORVANDELISK_TRACKER")) hooks.AssemblerExecutable = tracker;
    hooks.AssemblerTimeoutMs = 60000;
    return TExportCommands(state, dialogs, hooks);
  }
  // Queues one name for the next save dialog. With nothing queued, the dialog counts as cancelled,
  // as the first ExportStripped call in the tests shows.
  void Choose(const fs::path& path) { dialogs.SaveNames.push_back(QString::fromStdString(path.string())); }
  // Code in the song: the default global code and code instruments.
  void AddCode(int instrument, const char* text, std::int32_t length) {
    // Instruments are numbered from 1 here but stored from index 0, so instrument 12 lives at
    // Instruments[11].
    TSongInstrument& in = song().Instruments[instrument - 1];
    in.Type = kInstrumentCode;
    in.CodeData = CreateCodeModule(-1, text, length);
  }
  // The old global code module is unlinked before its replacement is stored; the length passed
  // counts the terminating zero, hence size + 1.
  void AddGlobalCode(const std::string& text) {
    UnlinkCodeModule(state.Song.get(), song().GlobalCode);
    song().GlobalCode = CreateCodeModule(0, text.c_str(), std::int32_t(text.size() + 1));
  }

  fs::path dir;
  TFormMainState state;
  TScriptedDialogs dialogs;
  // Counts the Stop hook's calls; the reports are expected to stop playback once per command.
  int stops = 0;
};

// ---------------------------------------------------------------------------
// Texts

TEST(ModuleExportTexts, ByteArraysOf16And17Bytes) {
  std::vector<std::uint8_t> bytes(17);
  // Values i * 15 run from 0 to 240 and stay within a byte. Seventeen of them force one line break
  // after the sixteenth, with 240 alone on the continuation line.
  for (int i = 0; i < 17; ++i) bytes[std::size_t(i)] = std::uint8_t(i * 15);
  // 46 is the length of the unit's array opening, from its six leading blanks through "(", so the
  // continuation line starts under the first value.
  const std::string blanks46(46, ' ');
  const std::string first16 = "0,15,30,45,60,75,90,105,120,135,150,165,180,195,210,225,";
  EXPECT_EQ(ModulePascalUnitText("Song", bytes),
            "unit Song;\r\n{$ifdef fpc}\r\n {$mode delphi}\r\n{$endif}\r\ninterface\r\nconst DataSize=17;\r\n"
            "      DataBytes:array[0..DataSize-1] of byte=(" +
                first16 + "\r\n" + blanks46 + "240);\r\nimplementation\r\nend.\r\n");
  // With exactly 16 bytes there is no continuation value: the last line's trailing comma is
  // dropped and the closing goes on its own line, indented by the opener's width ("ab=(" is 4
  // characters, so 4 blanks).
  bytes.resize(16);
  const std::string array16 = first16.substr(0, first16.size() - 1);
  EXPECT_EQ(ByteArrayText("ab=(", ");\r\n", bytes), "ab=(" + array16 + "\r\n    );\r\n");
  // The blank runs follow the openings: 46, 49 and 56.
  EXPECT_NE(DataHeaderText("SONG", bytes, false).find("\r\n" + std::string(49, ' ') + "};\r\n"), std::string::npos);
  EXPECT_NE(CompactPascalUnitText("SONG", bytes).find("\r\n" + std::string(56, ' ') + ");\r\n"), std::string::npos);
  // Empty input gives the opener and the closer with no line break between them.
  EXPECT_EQ(ByteArrayText("(", ")", {}), "()");
}

TEST(ModuleExportTexts, NamesAndHeaders) {
  // Base is the file name without its last extension, Stem is the full path without it, and Guard
  // is Base upper-cased. The dot in the folder name "x.y" is not taken for an extension.
  const TExportNames names = ExportNamesOf("/tmp/x.y/Song.mvk");
  EXPECT_EQ(names.Base, "Song");
  EXPECT_EQ(names.Stem, "/tmp/x.y/Song");
  EXPECT_EQ(names.Guard, "SONG");
  EXPECT_EQ(ReplaceExtension("/tmp/x.y/Song.mvk", ".mvq"), "/tmp/x.y/Song.mvq");
  // A path with no extension simply gets the new one appended.
  EXPECT_EQ(ReplaceExtension("/tmp/x.y/Song", ".mvq"), "/tmp/x.y/Song.mvq");
  // Only the last extension is removed: "my.song.mvk" gives "my.song", and the guard keeps the
  // inner dot.
  const TExportNames dotted = ExportNamesOf("my.song.mvk");
  EXPECT_EQ(dotted.Base, "my.song");
  EXPECT_EQ(dotted.Guard, "MY.SONG");
  const std::vector<std::uint8_t> bytes = {1, 2, 255};
  EXPECT_EQ(DataHeaderText("SONG", bytes, false),
            "#ifndef SONGDATA\r\n#define SONGDATA\r\n#ifdef __cplusplus\r\nextern \"C\" {\r\n#endif\r\n"
            "#define TrackDataSize 3\r\nconst mve_uint8_t TrackDataBytes[TrackDataSize]={1,2,255};\r\n"
            "#ifdef __cplusplus\r\n}\r\n#endif\r\n#endif\r\n");
  // With the flag set, the engine header's include goes after an #endif and straight before the
  // size #define; the rest matches the text above.
  EXPECT_NE(DataHeaderText("SONG", bytes, true).find("#endif\r\n#include \"MorvandeliskEngine.h\"\r\n#define"),
            std::string::npos);
  // The unit is named Guard + "data" ("SONGdata"); unlike ModulePascalUnitText, its mode line has
  // no leading blank.
  EXPECT_EQ(CompactPascalUnitText("SONG", bytes),
            "unit SONGdata;\r\n{$ifdef fpc}\r\n{$mode delphi}\r\n{$endif}\r\ninterface\r\nconst TrackDataSize=3;\r\n"
            "      TrackDataBytes:array[0..TrackDataSize-1] of byte=(1,2,255);\r\nimplementation\r\nend.\r\n");
}

TEST(CodeObjectTexts, ConstantsNameMapAndCleanUp) {
  const std::vector<std::string> constants = orvel::OrvelCoffConstantLines();
  // The list has exactly 108 lines; the later checks pin single entries by position or by exact
  // text.
  ASSERT_EQ(constants.size(), 108u);
  EXPECT_EQ(constants.front(), "IMAGE_FILE_RELOCS_STRIPPED = 0x0001");
  EXPECT_EQ(constants[16], "IMAGE_SUBSYSTEM_UNKNOWN = 0");
  EXPECT_EQ(constants[29], "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040");
  EXPECT_EQ(constants.back(), "IMAGE_REL_BASED_HIGH3ADJ = 11");
  EXPECT_NE(std::find(constants.begin(), constants.end(), "IMAGE_SCN_TYIMAGE_OVER = 0x0000400"), constants.end());
  EXPECT_NE(std::find(constants.begin(), constants.end(), "IMAGE_SCN_CNT_RESOURCE = 0x100000000"), constants.end());
  EXPECT_NE(std::find(constants.begin(), constants.end(), "IMAGE_SCN_ALIGN_8192BYTES = 0x00e00000"), constants.end());
  const auto& map = HostNameMap();
  // Twenty entries, each of the form "upper-case host name=Morvandelisk host name", both with
  // their @ byte counts.
  ASSERT_EQ(map.size(), 20u);
  EXPECT_EQ(map.front(), "_HOSTCOPYMEMORY@12=_MorvandeliskHostCopyMemory@12");
  EXPECT_EQ(map[8], "_HOSTGETSAMPLERATE@0=_MorvandeliskHostGetSampleRate@0");
  EXPECT_EQ(map.back(), "_HOSTFFT@16=_MorvandeliskHostFFT@16");

  std::vector<std::string> lines = {
      "a",         "",          "", "", ".external(X=\"_Y@4\")", "b", "", "  .EXTERNAL(x=\"_y@4\") ", ".external(Z)",
      ".external", ".external", ""};
  // Runs of blank lines collapse to one (the three after "a" become one). The indented upper-case
  // ".EXTERNAL" line is dropped as a repeat of the first one, regardless of case and surrounding
  // blanks. Bare ".external" lines and ".external(Z)" are kept, so the 12 input lines become 9.
  CleanAssemblerSource(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", ".external(X=\"_Y@4\")", "b", "", ".external(Z)", ".external",
                                             ".external", ""}));
}

TEST(CodeObjectTexts, SourceAndHeaderWithoutCode) {
  TCodeObjectSource none;
  std::vector<std::string> lines = CodeObjectSourceLines(none);
  CleanAssemblerSource(lines);
  // The first 108 lines, as many as the constant lines, are skipped; what follows is the target
  // setup and three empty sections, each still written with its begin and end markers and one
  // blank body line.
  const std::vector<std::string> tail(lines.begin() + 108, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      ".cpu(all)", ".target(coff32)", "//CODESECTIONBEGIN",
                      ".section(\".text\", IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_EXECUTE | "
                      "IMAGE_SCN_ALIGN_16BYTES){",
                      "", "}", "//CODESECTIONEND", "", "//DATASECTIONBEGIN",
                      ".section(\".data\",IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE | "
                      "IMAGE_SCN_ALIGN_16BYTES){",
                      "", "}", "//DATASECTIONEND", "", "//BSSSECTIONBEGIN",
                      ".section(\".bss\", IMAGE_SCN_CNT_UNINITIALIZED_DATA | IMAGE_SCN_MEM_READ | "
                      "IMAGE_SCN_MEM_WRITE | IMAGE_SCN_ALIGN_16BYTES){",
                      "", "}", "//BSSSECTIONEND"}));
  // With no compiled modules, the header holds only the setter function, with a switch that has
  // just its default case.
  EXPECT_EQ(CodeHeaderText("SONG", {}, JoinCrLf(lines)),
            "#ifndef SONGCODE\r\n#define SONGCODE\r\n#ifdef __cplusplus\r\nextern \"C\" {\r\n#endif\r\n"
            "void MorvandeliskSetCodePointers(PMorvandeliskInstance Instance, mve_int32_t CodeIndex){\r\n"
            "\tPMorvandeliskInstrument Instrument;\r\n\tswitch(CodeIndex){\r\n\t\tdefault:\r\n\t\t\tbreak;\r\n"
            "\t}\r\n}\r\n#ifdef __cplusplus\r\n}\r\n#endif\r\n#endif\r\n");
}

TEST(CodeObjectTexts, HeaderDeclaresWhatWasCompiled) {
  // The global code's pattern-note entry, and a note-on of one argument.
  const std::string global =
      "procedure Reset\r\ncode\r\nend\r\n"
      "procedure ProcessPatternNote(Pattern Row Tick Channel Note Instrument Volume Effect EffectParameter as "
      "integer)\r\ncode\r\nend\r\n";
  const std::string instrument =
      "procedure InstanceNoteOn(Note as integer)\r\ncode\r\nend\r\n"
      "function InstanceProcess(OutputBuffer as pointer to float, ToDoCount as integer, PhaseIncrement as float) "
      "as integer\r\ncode\r\n  result = 0\r\nend\r\n";
  TCodeObjectSource source;
  std::string error;
  // Modules are passed as (index, source) pairs, index 0 being the global code; Compiled records
  // the indices that compiled, in the order given.
  ASSERT_TRUE(CompileCodeObjectModules("", {{0, global}, {12, instrument}}, source, error)) << error;
  EXPECT_EQ(source.Compiled, (std::vector<std::int32_t>{0, 12}));
  std::vector<std::string> lines = CodeObjectSourceLines(source);
  CleanAssemblerSource(lines);
  const std::string text = JoinCrLf(lines);
  // Each compiled module gets an extern for its instance data size and one declaration per
  // routine, with upper-cased names: integer maps to mve_int32_t, "pointer to float" to
  // mve_float_p and float to mve_float_t, and procedures return void. Index 0 fills
  // Instance->CodeData, using the GlobalProc prefix for the pattern-note entry; index 12 fills
  // Instruments[12] with SynthProc-prefixed names.
  EXPECT_EQ(CodeHeaderText("SONG", source.Compiled, text),
            "#ifndef SONGCODE\r\n#define SONGCODE\r\n#ifdef __cplusplus\r\nextern \"C\" {\r\n#endif\r\n"
            "extern mve_int32_t MORVANDELISK_CODE_0_INSTANCEDATASIZE;\r\n"
            "void MVE_STDCALL MORVANDELISK_CODE_0_FUNCTION_RESET();\r\n"
            "void MVE_STDCALL MORVANDELISK_CODE_0_FUNCTION_PROCESSPATTERNNOTE(mve_int32_t Pattern, mve_int32_t Row, "
            "mve_int32_t Tick, mve_int32_t Channel, mve_int32_t Note, mve_int32_t Instrument, mve_int32_t Volume, "
            "mve_int32_t Effect, mve_int32_t EffectParameter);\r\n"
            "extern mve_int32_t MORVANDELISK_CODE_12_INSTANCEDATASIZE;\r\n"
            "void MVE_STDCALL MORVANDELISK_CODE_12_FUNCTION_INSTANCENOTEON(mve_int32_t Note);\r\n"
            "mve_int32_t MVE_STDCALL MORVANDELISK_CODE_12_FUNCTION_INSTANCEPROCESS(mve_float_p OutputBuffer, "
            "mve_int32_t ToDoCount, mve_float_t PhaseIncrement);\r\n"
            "void MorvandeliskSetCodePointers(PMorvandeliskInstance Instance, mve_int32_t CodeIndex){\r\n"
            "\tPMorvandeliskInstrument Instrument;\r\n\tswitch(CodeIndex){\r\n"
            "\t\tcase 0:\r\n"
            "\t\t\tInstance->CodeData->InstanceDataSize = *((mve_int32_p)&MORVANDELISK_CODE_0_INSTANCEDATASIZE);\r\n"
            "\t\t\tInstance->CodeData->ProcReset = (mve_pointer)&MORVANDELISK_CODE_0_FUNCTION_RESET;\r\n"
            "\t\t\tInstance->CodeData->GlobalProcProcessPatternNote = "
            "(mve_pointer)&MORVANDELISK_CODE_0_FUNCTION_PROCESSPATTERNNOTE;\r\n"
            "\t\t\tbreak;\r\n"
            "\t\tcase 12:\r\n"
            "\t\t\tInstrument = &Instance->Instruments[12];\r\n"
            "\t\t\tInstrument->CodeData->InstanceDataSize = *((mve_int32_p)&MORVANDELISK_CODE_12_INSTANCEDATASIZE);\r\n"
            "\t\t\tInstrument->CodeData->SynthProcInstanceNoteOn = "
            "(mve_pointer)&MORVANDELISK_CODE_12_FUNCTION_INSTANCENOTEON;\r\n"
            "\t\t\tInstrument->CodeData->SynthProcInstanceProcess = "
            "(mve_pointer)&MORVANDELISK_CODE_12_FUNCTION_INSTANCEPROCESS;\r\n"
            "\t\t\tbreak;\r\n"
            "\t\tdefault:\r\n\t\t\tbreak;\r\n\t}\r\n}\r\n#ifdef __cplusplus\r\n}\r\n#endif\r\n#endif\r\n");
  // Two modules declaring the same host function: its external line once.
  const std::string host = "external function HostRandom() as integer\r\n";
  TCodeObjectSource twice;
  ASSERT_TRUE(CompileCodeObjectModules(host, {{1, instrument}, {2, instrument}}, twice, error)) << error;
  std::vector<std::string> both = CodeObjectSourceLines(twice);
  CleanAssemblerSource(both);
  // Counts the lines that open an external declaration, after the clean-up.
  EXPECT_EQ(std::count_if(both.begin(), both.end(),
                          [](const std::string& l) { return l.find(".external(") != std::string::npos; }),
            1);
  // A compile error stops at its module.
  TCodeObjectSource broken;
  // Module 3 compiles; module 12 does not. The message is prefixed with the failing module's index
  // as passed in and carries the error's line.
  EXPECT_FALSE(CompileCodeObjectModules("", {{3, instrument}, {12, "procedure Reset\r\ncode\r\n  x = \r\nend\r\n"}},
                                        broken, error));
  EXPECT_EQ(error.rfind("Instrument 12: ", 0), 0u) << error;
  EXPECT_NE(error.find(" at line "), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// Reports

TEST(SongReportTexts, Lengths) {
  EXPECT_EQ(SongLengthText(0, 44100), "0:00.000");
  EXPECT_EQ(SongLengthText(5 * 44100, 44100), "0:05.000");
  // 83456 units at a rate of 1000 are 83.456 s, shown as minutes, two-digit seconds and
  // milliseconds.
  EXPECT_EQ(SongLengthText(83456, 1000), "1:23.456");
  // 3680410 / 44100 ≈ 83.456 s, so a rate other than 1000 gives the same "1:23.456".
  EXPECT_EQ(SongLengthText(3680410, 44100), "1:23.456");
  // Minutes are not wrapped into hours: 7200 s shows as "120:00.000".
  EXPECT_EQ(SongLengthText(std::int64_t(44100) * 3600 * 2, 44100), "120:00.000");
}

TEST(SongReportTexts, InstrumentStrippedBytes) {
  // Stereo frames: left ramps, right negative; one NaN and one infinity.
  float frames[] = {
      0.5f, -0.25f, 1.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
  TSongInstrument in{};
  in.Type = kInstrumentSample;
  in.SampleData = frames;
  // Length counts frames, so the six floats form three stereo frames of left and right values.
  in.Length = 3;
  std::vector<std::uint8_t> bytes;
  struct Case {
    std::uint8_t Pack;
    std::uint8_t Flags;
    std::vector<std::uint8_t> Expected;
  } cases[] = {
      // 8-bit mono raw: (l + r) / 2 = 0.125, 0, NaN -> 0.
      {0, 0, {144, 128, 128}},
      // 16-bit stereo raw: left 0.5, 1.0 (clamped), NaN; right -0.25, -1, +inf.
      {0,
       kInstrumentFlagStereo | kInstrumentFlag16Bit,
       {0x00, 0xC0, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x60, 0x00, 0x00, 0xFF, 0xFF}},
      // 8-bit stereo delta: both chains start from 0.
      {7, kInstrumentFlagStereo, {192, 63, 129, 96, 160, 255}},
      // 16-bit mono delta.
      {7, kInstrumentFlag16Bit, {0x00, 0x90, 0x00, 0xF0, 0x00, 0x00}},
      // Packs the writer does not use for samples: counted, no bytes.
      {3, 0, {}},
  };
  // The same instrument is reused with only Pack and Flags changed. Each call replaces bytes
  // whole, since the expected sizes differ from case to case.
  for (const Case& c : cases) {
    in.Pack = c.Pack;
    in.Flags = c.Flags;
    // True whenever sample data of a sample type is present, even for pack 3, which yields no
    // bytes.
    ASSERT_TRUE(InstrumentStrippedBytes(in, bytes));
    EXPECT_EQ(bytes, c.Expected) << int(c.Pack) << " " << int(c.Flags);
  }
  // Stereo IMA ADPCM, 3 frames: per channel the 16-bit zero, a full byte
  // and a byte whose high four bits are unused.
  in.Pack = 5;
  in.Flags = kInstrumentFlagStereo;
  ASSERT_TRUE(InstrumentStrippedBytes(in, bytes));
  // 8 = 2 channels × (2 bytes of 16-bit zero + 1 full byte + 1 half-used byte). Bytes 3 and 7 end
  // each channel's run, so the channels come one after the other, not interleaved.
  ASSERT_EQ(bytes.size(), 8u);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[3] & 0xF0, 0);
  EXPECT_EQ(bytes[7] & 0xF0, 0);
  // Pack 6: the stream bytes as they are.
  std::uint8_t stream[] = {9, 8, 7};
  // Pack 6 copies ExtraData as it is and ignores the sample frames.
  in.Pack = 6;
  in.ExtraData = stream;
  in.ExtraDataSize = 3;
  ASSERT_TRUE(InstrumentStrippedBytes(in, bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{9, 8, 7}));
  // Nothing to count.
  in.SampleData = nullptr;
  // Without sample data there is nothing to count; code instruments and type 2 also give false.
  EXPECT_FALSE(InstrumentStrippedBytes(in, bytes));
  TSongInstrument code{};
  code.Type = kInstrumentCode;
  EXPECT_FALSE(InstrumentStrippedBytes(code, bytes));
  TSongInstrument adlib{};
  adlib.Type = 2;
  EXPECT_FALSE(InstrumentStrippedBytes(adlib, bytes));
}

TEST_F(ExportsTest, InstrumentSizeLabelAndUnusedInstruments) {
  std::vector<float> frames(2 * 1000, 0.25f);
  TSongInstrument& in = song().Instruments[4];
  in.Type = kInstrumentSample;
  in.Length = 1000;
  // Mono 16-bit: 1000 frames become 2000 bytes. In the 16-bit case above, 0.5 gave 0x00, 0xC0, so
  // 0.25 gives 0x00, 0xA0 per frame, as the loop below builds.
  in.Flags = kInstrumentFlag16Bit;
  in.Pack = 0;
  in.SampleData = AllocateSampleFrames(frames.size() / 2);
  std::memcpy(in.SampleData, frames.data(), frames.size() * sizeof(float));
  // CurrentInstrument is 1-based: 5 selects Instruments[4], the sample set up above.
  state.CurrentInstrument = 5;
  std::vector<std::uint8_t> bytes(2000);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    bytes[i] = 0x00;
    bytes[i + 1] = 0xA0;
  }
  // The label gives the stripped byte count and CompressedSize of those same bytes.
  EXPECT_EQ(Commands().InstrumentSize(),
            QStringLiteral("2000 bytes, %1 bytes compressed").arg(CompressedSize(bytes.data(), 2000)));
  // An empty instrument, or none selected (0), gives an empty label.
  state.CurrentInstrument = 6;  // empty
  EXPECT_EQ(Commands().InstrumentSize(), QString());
  state.CurrentInstrument = 0;
  EXPECT_EQ(Commands().InstrumentSize(), QString());

  // Instrument 5 is used only in a pattern standing after the end marker;
  // 7 is defined and unused; 9 is AdLib and never reported.
  song().Instruments[6].Type = kInstrumentSample;
  song().Instruments[8].Type = 3;
  song().Orders[0] = 0;
  // 255 in order 1 ends the song, so pattern 4 in order 2 is never played. Its note at row 63,
  // channel 31 still counts instrument 5 as used.
  song().Orders[1] = 255;
  song().Orders[2] = 4;
  song().Patterns[4][63][31].Instrument = 5;
  const std::int32_t modified = song().Modified;
  Commands().FindUnusedInstruments();
  // Only instrument 7 is listed; the command stops playback once and leaves Modified as it was.
  EXPECT_EQ(dialogs.Informations, QStringList{"7"});
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(song().Modified, modified);
  // With every instrument used the box says so, rather than opening empty.
  song().Patterns[0][0][0].Instrument = 7;
  Commands().FindUnusedInstruments();
  EXPECT_EQ(dialogs.Informations.back(), QStringLiteral("No unused instruments."));
}

TEST_F(ExportsTest, LengthAndStrippedSizeReports) {
  // -1 is a value no command sets, so any write to Modified would show.
  song().Modified = -1;
  Commands().CalculateLength();
  ASSERT_EQ(dialogs.Informations.size(), 1);
  EXPECT_TRUE(dialogs.Informations[0].contains(':'));
  Commands().CalculateStrippedSize();
  std::vector<std::uint8_t> module;
  // The expected message is built from the same stripped save, with both flags true, that the
  // command measures.
  ASSERT_TRUE(SaveModule(state.Song.get(), module, true, true));
  ASSERT_EQ(dialogs.Informations.size(), 2);
  EXPECT_EQ(dialogs.Informations[1], QStringLiteral("%1 bytes uncompressed and %2 bytes compressed")
                                         .arg(module.size())
                                         .arg(CompressedSize(module.data(), std::uint32_t(module.size()))));
  // One Stop per report.
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(song().Modified, -1);

  // The measure's progress runs from 0 to 100, never back, and ends before
  // the message; the message is the same.
  std::vector<std::int32_t> percents;
  int informedAt = -1;
  TExportCommandHooks hooks;
  hooks.Measuring = [&](std::int32_t percent) { percents.push_back(percent); };
  // These hooks have no Stop. The callback records how many messages exist when it runs: 2 means
  // it ran before the third message was added.
  TExportCommands(state, dialogs, hooks).CalculateStrippedSize([&] { informedAt = int(dialogs.Informations.size()); });
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(informedAt, 2);
  ASSERT_EQ(dialogs.Informations.size(), 3);
  EXPECT_EQ(dialogs.Informations[2], dialogs.Informations[1]);
}

// ---------------------------------------------------------------------------
// The module exports' files

TEST_F(ExportsTest, StrippedPascalAndCompactExportsLeaveModifiedAsItWas) {
  // -1 lets the last check show that no export touched Modified.
  song().Modified = -1;
  // A cancelled dialog does nothing.
  Commands().ExportStripped();
  EXPECT_TRUE(Files(dir).empty());
  ASSERT_EQ(dialogs.SaveSpecs.size(), 1u);
  EXPECT_EQ(dialogs.SaveSpecs[0].DefaultExtension, ".mvk");
  EXPECT_EQ(dialogs.SaveSpecs[0].Filters, QStringList{"Morvandelisk (*.mvk)"});

  std::vector<std::uint8_t> module;
  ASSERT_TRUE(SaveModule(state.Song.get(), module, true, true));
  Choose(dir / "Song.mvk");
  Commands().ExportStripped();
  // The stripped export writes the same bytes as SaveModule with both flags true.
  EXPECT_EQ(Bytes(dir / "Song.mvk"), std::string(module.begin(), module.end()));

  Choose(dir / "Unit.pas");
  Commands().ExportPascalUnit();
  EXPECT_EQ(dialogs.SaveSpecs.back().Filters, QStringList{"PAS source code file (*.pas)"});
  // The unit is named after the chosen file's base, "Unit".
  EXPECT_EQ(Bytes(dir / "Unit.pas"), ModulePascalUnitText("Unit", module));

  std::vector<std::uint8_t> compact;
  ASSERT_TRUE(ExportCompactData(state.Song.get(), compact));
  // The chosen name only supplies the stem: the outputs are Song.mvq, Songdata.h and Songdata.pas.
  // Song.mvk is not among them, so no question is asked and the queued answer stays unused; it is
  // cleared so it cannot answer a later question.
  Choose(dir / "Song.mvk");
  dialogs.Answers.push_back(true);  // Song.mvk exists, but is not written
  Commands().ExportCompactData();
  EXPECT_TRUE(dialogs.Questions.isEmpty());
  dialogs.Answers.clear();
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"Song.mvk", "Song.mvq", "Songdata.h", "Songdata.pas", "Unit.pas"}));
  EXPECT_EQ(Bytes(dir / "Song.mvq"), std::string(compact.begin(), compact.end()));
  // File names use Base ("Song"), while the header's guard uses the upper-cased Guard.
  EXPECT_EQ(Bytes(dir / "Songdata.h"), DataHeaderText("SONG", compact, false));
  EXPECT_EQ(Bytes(dir / "Songdata.pas"), CompactPascalUnitText("SONG", compact));
  EXPECT_EQ(song().Modified, -1);
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('\n').toStdString();

  // Again: one question naming all three; No writes nothing.
  WriteText(dir / "Songdata.h", "mine");
  Choose(dir / "Song.mvk");
  dialogs.Answers.push_back(false);
  Commands().ExportCompactData();
  ASSERT_EQ(dialogs.Questions.size(), 1);
  for (const char* name : {"Song.mvq", "Songdata.h", "Songdata.pas"})
    EXPECT_TRUE(dialogs.Questions[0].contains(QString::fromStdString((dir / name).string()))) << name;
  EXPECT_EQ(Bytes(dir / "Songdata.h"), "mine");
}

TEST_F(ExportsTest, AFailedWriteKeepsEveryEarlierFile) {
  // The second output cannot be created (a folder has its name): the first,
  // already written to its new file, must not replace the old one.
  WriteText(dir / "Song.mvq", "old mvq");
  fs::create_directories(dir / "Songdata.h");
  Choose(dir / "Song.mvk");
  dialogs.Answers.push_back(true);
  Commands().ExportCompactData();
  ASSERT_EQ(dialogs.Questions.size(), 1);
  ASSERT_EQ(dialogs.Errors.size(), 1);
  EXPECT_TRUE(dialogs.Errors[0].startsWith("Unable to create file \"")) << dialogs.Errors[0].toStdString();
  // No Songdata.pas and no temporary file remain: the export stopped at the failure and removed
  // its partial output.
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"Song.mvq", "Songdata.h"}));
  EXPECT_EQ(Bytes(dir / "Song.mvq"), "old mvq");
  // An unwritable folder (for a user other than root).
  if (::geteuid() != 0) {
    fs::remove_all(dir / "Songdata.h");
    ::chmod(dir.c_str(), 0500);
    Choose(dir / "Song.mvk");
    dialogs.Answers.push_back(true);
    // Permissions are restored right after the command, so the checks and later steps run on a
    // normal folder.
    Commands().ExportCompactData();
    ::chmod(dir.c_str(), 0700);
    // The error list keeps the earlier message, hence 2.
    EXPECT_EQ(dialogs.Errors.size(), 2);
    EXPECT_EQ(Bytes(dir / "Song.mvq"), "old mvq");
  }
}

// ---------------------------------------------------------------------------
// The export with code object

TEST_F(ExportsTest, CodeObjectExportWritesFiveOutputs) {
  // The assembler comes from MORVANDELISK_TRACKER, as Commands() reads it.
  if (!std::getenv("MORVANDELISK_TRACKER")) GTEST_SKIP() << "MORVANDELISK_TRACKER is not set";
#if defined(__SANITIZE_THREAD__)
  // QProcess starts the assembler with clone(CLONE_VM | CLONE_VFORK). The
  // sanitizer takes that for a fork of this multi-threaded program and
  // marks it in the memory the child shares with us, so the next thread any
  // later test starts (the song's mixer workers) ends the whole program.
  GTEST_SKIP() << "ThreadSanitizer cannot follow QProcess's vfork-style clone: the next new thread "
                  "would end the program";
#endif
  // -1 selects the song's own format; the S3M test below uses 0 and gets no code outputs.
  song().OwnFormat = -1;
  AddGlobalCode(kDefaultGlobalCode);
  // Instruments 3 and 12 get the default instrument code, and the global code the default too.
  AddCode(3, kDefaultInstrumentCode, kDefaultInstrumentCodeLength);
  AddCode(12, kDefaultInstrumentCode, kDefaultInstrumentCodeLength);
  song().Modified = -1;
  Choose(dir / "Song.mvk");
  Commands().ExportWithCodeObject();
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('\n').toStdString();
  EXPECT_EQ(Files(dir),
            (std::vector<std::string>{"Song.mvk", "Songcode.asm", "Songcode.h", "Songcode.obj", "Songdata.h"}));
  std::vector<std::uint8_t> module;
  // The module here is saved with the second flag false, unlike the stripped export; the data
  // header's flag adds the engine include.
  ASSERT_TRUE(SaveModule(state.Song.get(), module, true, false));
  EXPECT_EQ(Bytes(dir / "Song.mvk"), std::string(module.begin(), module.end()));
  EXPECT_EQ(Bytes(dir / "Songdata.h"), DataHeaderText("SONG", module, true));
  const std::string header = Bytes(dir / "Songcode.h");
  EXPECT_NE(header.find("MORVANDELISK_CODE_0_FUNCTION_PROCESSPATTERNNOTE(mve_int32_t Pattern"), std::string::npos);
  // The default instrument code's note-on takes Note and Velocity.
  EXPECT_NE(header.find("MORVANDELISK_CODE_12_FUNCTION_INSTANCENOTEON(mve_int32_t Note, mve_int32_t Velocity);"),
            std::string::npos);
  EXPECT_EQ(song().Modified, -1);

  // A compile error: reported with its module; nothing is written or replaced.
  const std::string before = Bytes(dir / "Songcode.h");
  const char broken[] = "procedure Reset\r\ncode\r\n  x = \r\nend\r\n";
  // Index 11 is instrument 12, which the message names.
  UnlinkCodeModule(state.Song.get(), song().Instruments[11].CodeData);
  song().Instruments[11].CodeData = CreateCodeModule(-1, broken, sizeof broken);
  Choose(dir / "Song.mvk");
  Commands().ExportWithCodeObject();
  ASSERT_EQ(dialogs.Errors.size(), 1);
  EXPECT_TRUE(dialogs.Errors[0].contains("Instrument 12: ")) << dialogs.Errors[0].toStdString();
  EXPECT_EQ(Bytes(dir / "Songcode.h"), before);

  // An assembler error: its text is reported, the source stays for the
  // user to look at, no object and no code header are written.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // x86-64 inline assembler, which the 32-bit object cannot hold.
  const char badAsm[] = "procedure Reset\r\ncode\r\n  asm mov rax, qword [esp]\r\nend\r\n";
  UnlinkCodeModule(state.Song.get(), song().Instruments[11].CodeData);
  song().Instruments[11].CodeData = CreateCodeModule(-1, badAsm, sizeof badAsm);
  dialogs.Errors.clear();
  Choose(dir / "Song.mvk");
  Commands().ExportWithCodeObject();
  ASSERT_EQ(dialogs.Errors.size(), 1);
  EXPECT_TRUE(dialogs.Errors[0].startsWith("Unable to assemble")) << dialogs.Errors[0].toStdString();
  // The module, the data header and the assembler source are written; neither an object nor a code
  // header is.
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"Song.mvk", "Songcode.asm", "Songdata.h"}));
}

TEST_F(ExportsTest, CodeObjectExportOfAnS3MSongWritesTheModuleAndDataHeaderOnly) {
  // 0 marks an S3M song: the command writes the module and data header only and needs no
  // assembler.
  song().OwnFormat = 0;
  Choose(dir / "Song.mvk");
  Commands().ExportWithCodeObject();
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"Song.mvk", "Songdata.h"}));
}

}  // namespace
}  // namespace morvandelisk
