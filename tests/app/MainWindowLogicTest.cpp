// The main window's logic without a window: settings file, key tables,
// transport, song settings, format change, channel bits, file reading and
// the save block.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QString>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/ChannelSettingsLogic.h"
#include "app/IniFile.h"
#include "app/MainKeys.h"
#include "app/MainSettings.h"
#include "app/SongFiles.h"
#include "app/SongSettings.h"
#include "app/Transport.h"
#include "audio/Audio.h"
#include "tests/support/TestSupport.h"

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

fs::path TempDir(const std::string& name) { return testsupport::FreshTempDir("app_" + name); }

// A song record with its workers, as the window holds it.
struct SongFixture : ::testing::Test {
  TFormMainState state;
  void SetUp() override {
    state.Song = NewSongRecord();
    SongInit(state.Song.get(), 44100);
    PlaybackReset(state.Song.get());
  }
  void TearDown() override { SongDone(state.Song.get()); }
  TSongEngine& song() { return *state.Song; }
};

}  // namespace

TEST(AnalysisWindowTest, MeanOneAndSymmetric) {
  // The window the main window builds at its creation.
  BuildAnalysisWindow();
  const auto& w = AnalysisWindow;
  const int n = kSnapshotFrames;
  long double sum = 0;
  for (int i = 0; i < n; ++i) sum += w[i];
  // The mean is accumulated in plain double as designed: 2,048 roundings
  // leave it 1.4e-15 short of 1.
  EXPECT_NEAR(double(sum / n), 1.0, 2e-15);
  // A periodic window: w(i) = w(N - i).
  for (int i = 1; i < n; ++i) ASSERT_NEAR(double(w[i]), double(w[n - i]), 1e-15) << i;
  EXPECT_LT(double(w[0]), 1e-3);  // the Blackman-Harris ends are near zero
  EXPECT_GT(double(w[n / 2]), 2.0);
}

TEST(SettingsPathTest, ChoiceTable) {
  struct Case {
    const char* exe;
    bool writable;
    const char* config;
    const char* expected;
  } cases[] = {
      {"/opt/mvk/morvandelisk", true, "/home/u/.config/Morvandelisk", "/opt/mvk/morvandelisk.ini"},
      {"/opt/mvk/morvandelisk.bin", true, "/c", "/opt/mvk/morvandelisk.ini"},
      {"/usr/bin/morvandelisk", false, "/home/u/.config/Morvandelisk", "/home/u/.config/Morvandelisk/morvandelisk.ini"},
      {"/usr/bin/morvandelisk", false, "/home/u/.config/Morvandelisk/",
       "/home/u/.config/Morvandelisk/morvandelisk.ini"},
      {"", true, "/c", "/c/morvandelisk.ini"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseSettingsFileName(c.exe, c.writable, c.config), c.expected) << c.exe << " " << c.writable;
}

TEST(IniFileTest, FirstStartWritesSevenKeysInOrder) {
  TIniFile ini;
  WriteMainSettings(ini, TMainSettings{});
  EXPECT_EQ(ini.Serialize(),
            "[keyboard]\ntype=-1\n\n[codeeditor]\nfontname=Courier New\nfontsize=10\nfontstyles=0\n"
            "fontpitch=2\nfontquality=3\n\n[patterneditor]\nfontsize=16\n");
}

TEST(IniFileTest, KeepsOrderCommentsUnknownKeysAndLineEnds) {
  const std::string text =
      "; written by hand\r\n[codeeditor]\r\nfontsize=12\r\nextra=keep me\r\n\r\n[other]\r\nx=1\r\n"
      "[KEYBOARD]\r\nType = 2\r\n";
  TIniFile ini = TIniFile::Parse(text);
  EXPECT_EQ(ini.ReadInteger("keyboard", "type", -1), 2);  // names ignore case, values are trimmed
  WriteMainSettings(ini, TMainSettings{});
  EXPECT_EQ(ini.Serialize(),
            "; written by hand\r\n[codeeditor]\r\nfontsize=10\r\nextra=keep me\r\nfontname=Courier New\r\n"
            "fontstyles=0\r\nfontpitch=2\r\nfontquality=3\r\n\r\n[other]\r\nx=1\r\n[KEYBOARD]\r\ntype=-1\r\n"
            "\r\n[patterneditor]\r\nfontsize=16\r\n");
}

TEST(IniFileTest, AnyBytesReadSafely) {
  // Duplicate keys: the first counts; bad numbers: the default; a keyboard
  // type outside -1..2: ignored.
  const std::string text = std::string("[keyboard]\ntype=7\n[codeeditor]\nfontsize=abc\nfontsize=14\n") +
                           "fontstyles=0x3\nfontpitch=99999999999\nfontquality=-2\nfontname=\"Fixed\"\n\0\xff\n" +
                           "[patterneditor]\nfontsize=1000\nfontsize=20";
  const TIniFile ini = TIniFile::Parse(text);
  TMainSettings current;
  current.KeyboardType = 1;
  const TMainSettings s = ReadMainSettings(ini, current);
  EXPECT_EQ(s.KeyboardType, 1);
  EXPECT_EQ(s.FontSize, 10);
  EXPECT_EQ(s.FontStyles, 3);
  EXPECT_EQ(s.FontPitch, 2);
  EXPECT_EQ(s.FontQuality, -2);
  EXPECT_EQ(s.FontName, "Fixed");
  EXPECT_EQ(s.PatternFontSize, 1000);  // the spin edit clamps it (window test)
}

TEST(IniFileTest, IntegerParsing) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  } cases[] = {{"0", true, 0},
               {" -1 ", true, -1},
               {"+5", true, 5},
               {"$1F", true, 31},
               {"0x10", true, 16},
               {"$FFFFFFFF", true, -1},
               {"2147483647", true, 2147483647},
               {"2147483648", false, 0},
               {"-2147483648", true, INT32_MIN},
               {"", false, 0},
               {"12a", false, 0},
               {"0x", false, 0},
               {"--1", false, 0},
               {"1 2", false, 0}};
  for (const auto& c : cases) {
    std::int32_t v = 0;
    EXPECT_EQ(ParseIniInteger(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(IniFileTest, SaveAndLoadFile) {
  const fs::path dir = TempDir("ini");
  const std::string path = (dir / "settings.ini").string();
  TIniFile ini;
  ini.WriteInteger("a", "b", 5);
  ASSERT_TRUE(SaveIniFile(path, ini));
  EXPECT_EQ(LoadIniFile(path).ReadInteger("a", "b", 0), 5);
  // A folder is no settings file; writing into a missing folder fails quietly.
  EXPECT_EQ(LoadIniFile(dir.string()).ReadInteger("a", "b", 9), 9);
  EXPECT_FALSE(SaveIniFile((dir / "missing" / "x.ini").string(), ini));
  fs::remove_all(dir);
}

TEST(KeyTranslationTest, Table) {
  using Q = Qt::KeyboardModifier;
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    std::uint32_t scan;
    TKeyStroke expected;
  } cases[] = {
      {Qt::Key_A, {}, 0, {'A', false, false, false}},
      {Qt::Key_Z, Q::ShiftModifier, 0, {'Z', true, false, false}},
      {Qt::Key_S, Q::ControlModifier | Q::ShiftModifier, 0, {'S', true, false, true}},
      {Qt::Key_N, Q::ControlModifier | Q::ShiftModifier | Q::AltModifier, 0, {'N', true, true, true}},
      {Qt::Key_F5, {}, 0, {vk::F(5), false, false, false}},
      {Qt::Key_F12, Q::ControlModifier, 0, {vk::F(12), false, false, true}},
      {Qt::Key_Backtab, Q::ShiftModifier, 0, {vk::Tab, true, false, false}},
      {Qt::Key_Backtab, {}, 0, {vk::Tab, true, false, false}},
      {Qt::Key_Tab, {}, 0, {vk::Tab, false, false, false}},
      // The digit row by position: AZERTY's "&" and "à" are 1 and 0.
      {Qt::Key_Ampersand, {}, 10, {'1', false, false, false}},
      {Qt::Key_Agrave, {}, 19, {'0', false, false, false}},
      {Qt::Key_Exclam, Q::ShiftModifier, 10, {'1', true, false, false}},
      {Qt::Key_5, {}, 0, {'5', false, false, false}},  // no scan code (QTest)
      {Qt::Key_5, Q::KeypadModifier, 0, {vk::Numpad0 + 5, false, false, false}},
      {Qt::Key_5, Q::KeypadModifier, 14, {vk::Numpad0 + 5, false, false, false}},
      {Qt::Key_Plus, Q::KeypadModifier, 0, {vk::Add, false, false, false}},
      {Qt::Key_Minus, Q::KeypadModifier, 0, {vk::Subtract, false, false, false}},
      {Qt::Key_Asterisk, Q::KeypadModifier, 0, {vk::Multiply, false, false, false}},
      {Qt::Key_Slash, Q::KeypadModifier, 0, {vk::Divide, false, false, false}},
      {Qt::Key_Enter, Q::KeypadModifier, 0, {vk::Return, false, false, false}},
      {Qt::Key_Home, Q::KeypadModifier, 0, {vk::Home, false, false, false}},
      {Qt::Key_Minus, {}, 0, {vk::OemMinus, false, false, false}},
      {Qt::Key_Plus, Q::ShiftModifier, 0, {vk::OemPlus, true, false, false}},
      {Qt::Key_Delete, {}, 0, {vk::Delete, false, false, false}},
      {Qt::Key_PageDown, {}, 0, {vk::Next, false, false, false}},
      {Qt::Key_Shift, Q::ShiftModifier, 0, {0, true, false, false}},
      {Qt::Key_Control, Q::ControlModifier, 0, {0, false, false, true}},
      {Qt::Key_Alt, Q::AltModifier, 0, {0, false, true, false}},
  };
  for (const auto& c : cases) {
    const TKeyStroke got = TranslateKey(c.key, c.mods, c.scan);
    EXPECT_EQ(got.VirtualKey, c.expected.VirtualKey) << std::hex << c.key;
    EXPECT_EQ(got.Shift, c.expected.Shift) << std::hex << c.key;
    EXPECT_EQ(got.Alt, c.expected.Alt) << std::hex << c.key;
    EXPECT_EQ(got.Ctrl, c.expected.Ctrl) << std::hex << c.key;
  }
}

TEST(MainKeysTest, TableWithExactModifiers) {
  using A = TMainKeyAction;
  struct Case {
    int key;
    bool shift, alt, ctrl;
    A action;
  } cases[] = {
      {vk::F(1), 0, 0, 0, A::Help},
      {vk::F(1), 1, 0, 0, A::ShowChannelOscilloscopes},
      {vk::F(1), 0, 0, 1, A::KeyMenu},
      {vk::F(2), 0, 0, 0, A::ShowPatterns},
      {vk::F(2), 1, 0, 0, A::ShowMasterOscilloscope},
      {vk::F(2), 0, 0, 1, A::ShowPatternsOrderList},
      {vk::F(3), 1, 0, 0, A::ShowMasterSpectrumAnalyzer},
      {vk::F(4), 0, 0, 0, A::ShowInstruments},
      {vk::F(4), 1, 0, 0, A::ShowMasterSignalAnalyzer},
      {vk::F(4), 0, 1, 0, A::Exit},
      {vk::F(5), 0, 0, 0, A::Play},
      {vk::F(5), 1, 0, 0, A::ShowMasterSpectrogram},
      {vk::F(6), 0, 0, 0, A::PlayPattern},
      {vk::F(7), 0, 0, 0, A::PlayAt},
      {vk::F(8), 0, 0, 0, A::Stop},
      {vk::F(8), 0, 0, 1, A::ResetSoundDevice},
      {vk::F(10), 0, 0, 0, A::ShowGlobalCode},
      {vk::F(10), 1, 0, 0, A::ShowSharedCode},
      {vk::F(11), 0, 0, 0, A::ShowInstrumentCode},
      {vk::F(11), 0, 0, 1, A::ShowChannels},
      {vk::F(12), 0, 0, 0, A::ShowGlobalSettings},
      {vk::F(12), 1, 0, 0, A::ShowDebugLog},
      {vk::F(12), 0, 0, 1, A::ShowConfiguration},
      {'L', 0, 0, 1, A::CalculateLength},
      {'L', 1, 0, 1, A::CalculateStrippedSize},
      {'L', 0, 1, 1, A::FindUnusedInstruments},
      {'N', 1, 1, 1, A::New},
      {'O', 0, 0, 1, A::Open},
      {'S', 0, 0, 1, A::Save},
      {'S', 1, 0, 1, A::SaveAs},
      // Passed on: the modifiers compare exactly.
      {vk::F(6), 1, 0, 0, A::None},
      {vk::F(3), 0, 0, 0, A::None},
      {vk::F(9), 0, 0, 0, A::None},
      {vk::F(5), 0, 0, 1, A::None},
      {vk::F(4), 0, 1, 1, A::None},
      {'N', 0, 0, 1, A::None},
      {'N', 1, 0, 1, A::None},
      {'O', 1, 0, 1, A::None},
      {'S', 0, 1, 1, A::None},
      {'L', 1, 1, 1, A::None},
      {'A', 0, 0, 1, A::None},
      {'S', 0, 0, 0, A::None},
      {vk::Tab, 0, 0, 0, A::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MainKeyAction({c.key, c.shift, c.alt, c.ctrl}), c.action)
        << std::hex << c.key << " s" << c.shift << " a" << c.alt << " c" << c.ctrl;
}

using TransportTest = SongFixture;

TEST_F(TransportTest, FieldsPerCommand) {
  song().LoopPattern = kTrue;
  state.Monitor->PeakLeft = 0.5;
  state.Refresh.LastShownOrder = 3;
  TransportPlay(state);
  EXPECT_EQ(song().Playing, kTrue);
  EXPECT_EQ(song().LoopPattern, kFalse);
  EXPECT_EQ(song().NextOrder, 0);  // the sequencer's first row is order 0, row 0
  EXPECT_EQ(song().NextRow, 0);
  EXPECT_EQ(state.Monitor->PeakLeft, 0.0);
  EXPECT_EQ(state.Refresh.LastShownOrder, -1);

  state.Monitor->PeakLeft = 0.5;
  TransportPlayAt(state, 5, 17);
  EXPECT_EQ(song().Playing, kTrue);
  EXPECT_EQ(song().LoopPattern, kFalse);
  for (int v : {int(song().CurrentOrder), song().NextOrder, song().PendingOrder}) EXPECT_EQ(v, 5);
  for (int v : {int(song().CurrentRow), song().NextRow, song().PendingRow}) EXPECT_EQ(v, 17);
  EXPECT_EQ(state.Monitor->DisplayedOrder, 5);
  EXPECT_EQ(state.Monitor->DisplayedRow, 17);
  EXPECT_EQ(state.Monitor->PeakLeft, 0.0);

  TransportPlayPattern(state, 9);
  EXPECT_EQ(song().LoopPattern, kTrue);
  for (int v : {int(song().CurrentOrder), song().NextOrder, song().PendingOrder}) EXPECT_EQ(v, 9);
  for (int v : {int(song().CurrentRow), song().NextRow, song().PendingRow}) EXPECT_EQ(v, 0);
  EXPECT_EQ(state.Monitor->DisplayedOrder, 9);

  state.Monitor->PeakLeft = 0.25;
  TransportStop(state);
  EXPECT_EQ(song().Playing, kFalse);
  EXPECT_EQ(song().LoopPattern, kFalse);  // PlaybackReset clears it
  EXPECT_EQ(song().NextOrder, 0);
  EXPECT_EQ(state.Monitor->PeakLeft, 0.25);  // Stop keeps the monitoring values
}

TEST_F(TransportTest, ClearEmptiesOnePatternAndStops) {
  song().Patterns[2][5][7] = {12, 3, 40, 1, 6};
  song().Patterns[3][0][0] = {12, 3, 40, 1, 6};
  TransportPlay(state);
  EXPECT_FALSE(ClearPatternCells(state, 254));
  EXPECT_FALSE(ClearPatternCells(state, 255));
  EXPECT_EQ(song().Playing, kTrue);  // nothing done, not even a stop
  EXPECT_EQ(song().Modified, kFalse);
  EXPECT_TRUE(ClearPatternCells(state, 2));
  EXPECT_EQ(song().Playing, kFalse);
  EXPECT_EQ(song().Modified, kTrue);
  EXPECT_TRUE(SameCell(song().Patterns[2][5][7], kEmptyCell));
  EXPECT_EQ(song().Patterns[3][0][0].Note, 12);
}

using SongSettingsTest = SongFixture;

TEST_F(SongSettingsTest, TitleStoredAsUtf8CutAtACharacterBoundary) {
  TSongHeader& h = song().Header;
  h.OrderCount = 7;
  const std::uint16_t orders = h.OrderCount;
  // 26 characters of two bytes each: 52 bytes would run over the header.
  const QString wide(26, QChar(0x00E9));
  EXPECT_TRUE(StoreSongTitle(h, wide));
  EXPECT_EQ(SongTitleBytes(h).size(), 26u);
  EXPECT_EQ(SongTitleText(h), QString(13, QChar(0x00E9)));
  EXPECT_EQ(h.OrderCount, orders);
  EXPECT_EQ(h.EndOfText, 0);
  // Three-byte characters: 8 fit (24 bytes), the ninth would be cut.
  EXPECT_TRUE(StoreSongTitle(h, QString(10, QChar(0x20AC))));
  EXPECT_EQ(SongTitleBytes(h).size(), 24u);
  // The same text again is no edit.
  EXPECT_FALSE(StoreSongTitle(h, SongTitleText(h)));
}

TEST_F(SongSettingsTest, NonUtf8TitleChangesOnlyWhenEdited) {
  TSongHeader& h = song().Header;
  std::memset(h.Title, 0, sizeof(h.Title));
  std::memcpy(h.Title, "Caf\xe9 del mar  \x01", 15);  // Latin-1, trailing control bytes
  const std::string before(h.Title, sizeof(h.Title));
  EXPECT_EQ(SongTitleBytes(h), "Caf\xe9 del mar");
  EXPECT_FALSE(StoreSongTitle(h, SongTitleText(h)));
  EXPECT_EQ(std::string(h.Title, sizeof(h.Title)), before);
  EXPECT_TRUE(StoreSongTitle(h, QStringLiteral("Cafe")));
  EXPECT_EQ(SongTitleBytes(h), "Cafe");
}

TEST_F(SongSettingsTest, FieldsCompareBeforeStoring) {
  TSongEngine& s = song();
  s.Header.MasterVolume = 0x80 | 48;
  EXPECT_FALSE(StoreSongField(s, TSongField::MasterVolume, 48));
  EXPECT_TRUE(StoreSongField(s, TSongField::MasterVolume, 100));
  EXPECT_EQ(s.Header.MasterVolume, 228);  // the stereo bit stays
  s.Header.InitialSpeed = 0;
  EXPECT_TRUE(StoreSongField(s, TSongField::Speed, 1));
  EXPECT_EQ(s.Header.InitialSpeed, 1);
  EXPECT_FALSE(StoreSongField(s, TSongField::Speed, 1));
  s.RowsPerBeat = 80;
  EXPECT_TRUE(StoreSongField(s, TSongField::RowsPerBeat, 63));
  EXPECT_EQ(s.RowsPerBeat, 63);
  EXPECT_TRUE(StoreSongField(s, TSongField::Tempo, 33));
  EXPECT_EQ(s.Header.InitialTempo, 33);
}

TEST_F(SongSettingsTest, FlagItems) {
  TSongHeader& h = song().Header;
  h.Flags = 0x0011;
  h.MasterVolume = 48;
  bool checked[kFlagItems] = {true, false, false, false, true, false, true, true};
  EXPECT_TRUE(StoreFlagItems(h, checked));
  EXPECT_EQ(h.Flags, 0x0051);
  EXPECT_EQ(h.MasterVolume, 0x80 | 48);  // unchecking "Stereo" would clear only bit 7
  EXPECT_FALSE(StoreFlagItems(h, checked));
  checked[7] = false;
  EXPECT_TRUE(StoreFlagItems(h, checked));
  EXPECT_EQ(h.MasterVolume, 48);
  for (int i = 0; i < kFlagItems; ++i) EXPECT_EQ(FlagItemChecked(h, i), checked[i]) << i;
}

TEST(FormatChangeTest, ReduceToS3MTable) {
  struct Case {
    std::uint8_t type, pack, crossfadeType;
    std::uint32_t crossfadeStart;
    std::uint8_t typeAfter, packAfter, crossfadeTypeAfter;
    std::uint32_t crossfadeStartAfter;
  } cases[] = {
      {0, 4, 1, 100, 0, 4, 0, 0},                              // empty: cross-fade cleared
      {1, 5, 2, 100, 1, 0, 2, 100},                            // sample: raw
      {1, 0, 0, 0, 1, 0, 0, 0},     {2, 3, 1, 9, 2, 3, 1, 9},  // AdLib: unchanged
      {7, 3, 1, 9, 7, 3, 1, 9},     {8, 6, 1, 9, 0, 6, 1, 9},  // code instrument: empty
      {9, 6, 1, 9, 0, 0, 1, 9},                                // code-generated sample: empty and raw
      {10, 6, 1, 9, 0, 6, 1, 9},                               // unknown: empty
      {255, 1, 0, 0, 0, 1, 0, 0},
  };
  for (const auto& c : cases) {
    TSongInstrument in{};
    in.Type = c.type;
    in.Pack = c.pack;
    in.CrossfadeType = c.crossfadeType;
    in.CrossfadeStart = c.crossfadeStart;
    std::memcpy(in.Name, "keep", 5);
    ReduceInstrumentForS3M(in);
    EXPECT_EQ(in.Type, c.typeAfter) << int(c.type);
    EXPECT_EQ(in.Pack, c.packAfter) << int(c.type);
    EXPECT_EQ(in.CrossfadeType, c.crossfadeTypeAfter) << int(c.type);
    EXPECT_EQ(in.CrossfadeStart, c.crossfadeStartAfter) << int(c.type);
    EXPECT_STREQ(in.Name, "keep");
  }
  EXPECT_TRUE(FormatIndexMatches(1, -1));
  EXPECT_TRUE(FormatIndexMatches(0, 0));
  EXPECT_FALSE(FormatIndexMatches(1, 0));
  EXPECT_FALSE(FormatIndexMatches(0, -1));
}

using ChannelBitsTest = SongFixture;

TEST_F(ChannelBitsTest, Table) {
  struct Case {
    std::uint8_t setting, pan, defaultPan;
    TChannelControl control;
    int value;
    bool changed;
    std::uint8_t settingAfter, panAfter, defaultPanAfter;
  } cases[] = {
      {0x03, 0x27, 0, TChannelControl::Mapping, 31, true, 0x1F, 0x27, 0},  // "Unused 2" keeps enabled
      {0x83, 0x27, 0, TChannelControl::Mapping, 31, true, 0x9F, 0x27, 0},  // ... and disabled
      {0x63, 0x27, 0, TChannelControl::Mapping, 4, true, 0x64, 0x27, 0},   // bits 5, 6 untouched
      {0x03, 0x27, 0, TChannelControl::Mapping, 3, false, 0x03, 0x27, 0},
      {0x03, 0x27, 0, TChannelControl::Enabled, 0, true, 0x83, 0x27, 0},
      {0x83, 0x27, 0, TChannelControl::Enabled, 1, true, 0x03, 0x27, 0},
      {0x83, 0x27, 0, TChannelControl::Enabled, 0, false, 0x83, 0x27, 0},
      {0x03, 0x07, 0, TChannelControl::Panning, 1, true, 0x03, 0x27, 252},
      {0x03, 0x27, 0, TChannelControl::Panning, 1, false, 0x03, 0x27, 0},
      {0x03, 0x67, 0, TChannelControl::Position, 12, true, 0x03, 0x6C, 252},  // muted bit kept
      {0x03, 0x67, 0, TChannelControl::Position, 7, false, 0x03, 0x67, 0},
      {0x03, 0x27, 16, TChannelControl::Center, 1, true, 0x03, 0xA7, 252},
      {0x03, 0xA7, 16, TChannelControl::Center, 0, true, 0x03, 0x27, 252},
  };
  for (const auto& c : cases) {
    song().Header.ChannelSettings[5] = c.setting;
    song().ChannelPanning[5] = c.pan;
    song().Header.DefaultPan = c.defaultPan;
    EXPECT_EQ(StoreChannelControl(song(), 5, c.control, c.value), c.changed) << int(c.control) << " " << c.value;
    EXPECT_EQ(song().Header.ChannelSettings[5], c.settingAfter) << int(c.control) << " " << c.value;
    EXPECT_EQ(song().ChannelPanning[5], c.panAfter) << int(c.control) << " " << c.value;
    EXPECT_EQ(song().Header.DefaultPan, c.defaultPanAfter) << int(c.control) << " " << c.value;
  }
  song().Header.ChannelSettings[1] = 0x9E;
  song().ChannelPanning[1] = 0xAB;
  const TChannelControls c = ChannelControlsOf(song(), 1);
  EXPECT_EQ(c, (TChannelControls{30, false, true, 11, true}));
}

TEST(SongFileReadTest, OnlyRegularFilesUpToOneGiB) {
  const fs::path dir = TempDir("read");
  std::vector<std::uint8_t> bytes{1, 2, 3};
  QString error;
  // A folder.
  EXPECT_FALSE(ReadSongFileBytes(dir.string(), bytes, error));
  EXPECT_EQ(error, QStringLiteral("Unable to open file \"%1\": it is not a regular file.")
                       .arg(QString::fromStdString(dir.string())));
  // A FIFO: never blocks, never read.
  const fs::path fifo = dir / "pipe.s3m";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadSongFileBytes(fifo.string(), bytes, error));
  EXPECT_TRUE(error.endsWith("it is not a regular file."));
  // A device.
  EXPECT_FALSE(ReadSongFileBytes("/dev/zero", bytes, error));
  // A missing file: the system's reason.
  EXPECT_FALSE(ReadSongFileBytes((dir / "none.s3m").string(), bytes, error));
  EXPECT_TRUE(error.startsWith(
      QStringLiteral("Unable to open file \"%1\": ").arg(QString::fromStdString((dir / "none.s3m").string()))));
  EXPECT_TRUE(error.contains("No such file")) << error.toStdString();
  // Over 1 GiB (a sparse file): refused before anything is allocated.
  const fs::path big = dir / "big.s3m";
  { std::ofstream(big.string()) << "x"; }
  fs::resize_file(big, kMaxSongFileSize + 1);
  EXPECT_FALSE(ReadSongFileBytes(big.string(), bytes, error));
  EXPECT_EQ(
      error,
      QStringLiteral("Unable to open file \"%1\": the file is too large.").arg(QString::fromStdString(big.string())));
  // A regular file.
  const fs::path small = dir / "small.s3m";
  { std::ofstream(small.string(), std::ios::binary) << "abc"; }
  ASSERT_TRUE(ReadSongFileBytes(small.string(), bytes, error));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  fs::remove_all(dir);
}

using SaveBlockTest = SongFixture;

TEST_F(SaveBlockTest, ModifiedClearedOnlyAfterACompleteWrite) {
  const fs::path dir = TempDir("save");
  song().OwnFormat = kFalse;
  song().Modified = kTrue;
  // The parent is a file: the file cannot be created; Modified stays.
  const fs::path blocker = dir / "blocker";
  { std::ofstream(blocker.string()) << "x"; }
  QString error;
  const std::string bad = (blocker / "song.s3m").string();
  EXPECT_EQ(SaveSongFile(state, bad, error), TSaveOutcome::CreateFailed);
  EXPECT_TRUE(error.startsWith(QStringLiteral("Unable to create file \"%1\": ").arg(QString::fromStdString(bad))));
  EXPECT_EQ(song().Modified, kTrue);
  // A good save replaces the old file whole and clears Modified.
  const fs::path good = dir / "song.s3m";
  { std::ofstream(good.string()) << "old contents"; }
  EXPECT_EQ(SaveSongFile(state, good.string(), error), TSaveOutcome::Saved);
  EXPECT_EQ(song().Modified, kFalse);
  const auto bytes = testsupport::ReadFileBytes(good);
  ASSERT_GT(bytes.size(), 96u);
  EXPECT_EQ(std::memcmp(bytes.data() + 44, "SCRM", 4), 0);
  fs::remove_all(dir);
}

TEST(MessageTextsTest, Exact) {
  EXPECT_EQ(RejectedFileText("/a/b.s3m"),
            QStringLiteral("Unable to read \"/a/b.s3m\": it is damaged or not a song file. The track is now empty."));
  EXPECT_EQ(
      CodeFaultText(7, 11, 0x1A2B),
      QStringLiteral(
          "The code of instrument 07 faulted (signal 11 at offset 0x1A2B) and is stopped until it is compiled again."));
  EXPECT_EQ(
      CodeFaultText(0, 8, 0x10),
      QStringLiteral("The global code faulted (signal 8 at offset 0x10) and is stopped until it is compiled again."));
  // A notice says what stopped the code: a fault, a system call, a deadline.
  TCodeFaultNotice fault{};
  fault.Signal = 11;
  fault.InstructionOffset = 0x2C;
  TCodeFaultNotice systemCall = fault;
  systemCall.Signal = 31;
  systemCall.SystemCall = true;
  TCodeFaultNotice timedOut = fault;
  timedOut.Signal = 37;
  timedOut.TimedOut = true;
  timedOut.DeadlineMilliseconds = 1000;
  EXPECT_EQ(CodeNoticeText(3, fault), CodeFaultText(3, 11, 0x2C));
  EXPECT_EQ(CodeNoticeText(3, systemCall),
            QStringLiteral("The code of instrument 03 made a system call (at offset 0x2C) and is stopped until it "
                           "is compiled again."));
  EXPECT_EQ(
      CodeNoticeText(0, timedOut),
      QStringLiteral("The global code did not return within 1000 ms and is stopped until it is compiled again."));
  EXPECT_EQ(SongCaption("/x/y.s3m"), QStringLiteral("Morvandelisk ") + VersionText() + QStringLiteral(" - [/x/y.s3m]"));
  EXPECT_TRUE(QRegularExpression(
                  R"(^Morvandelisk - Version \d+\.\d+\.\d+\.\d+ - Build date: \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}$)")
                  .match(StartupCaption())
                  .hasMatch())
      << StartupCaption().toStdString();
}
