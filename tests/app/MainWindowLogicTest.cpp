// The main window's logic without a window: settings file, key tables,
// transport, song settings, format change, channel bits, file reading and
// the save block.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "app/core/ChannelSettingsLogic.h"
#include "app/core/IniFile.h"
#include "app/core/MainKeys.h"
#include "app/core/MainSettings.h"
#include "app/core/NameText.h"
#include "app/core/NoticeQueue.h"
#include "app/core/SongCommands.h"
#include "app/core/SongFiles.h"
#include "app/core/SongSettings.h"
#include "app/core/Transport.h"
#include "audio/Audio.h"
#include "tests/app/support/ScriptedDialogs.h"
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

// The window's waiting notices: at most kMaxWaitingNotices kept, in order;
// the rest, and a notice whose box could not be shown, counted and told in
// one last text, which stays until it is shown.
TEST(NoticeQueueTest, KeepsItsBoundAndTellsWhatItDropped) {
  TNoticeQueue queue;
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Front(), "");
  for (std::size_t k = 0; k < kMaxWaitingNotices + 5; ++k) queue.Add("notice " + std::to_string(k));
  EXPECT_EQ(queue.Dropped(), 5u);
  EXPECT_EQ(queue.Front(), "notice 0");
  queue.NotShown();
  EXPECT_EQ(queue.Dropped(), 6u);
  for (std::size_t k = 1; k < kMaxWaitingNotices; ++k) {
    ASSERT_EQ(queue.Front(), "notice " + std::to_string(k));
    queue.Shown();
  }
  EXPECT_EQ(queue.Front(), "6 notices could not be shown (too many at once, or no memory for them).");
  queue.NotShown();  // the count itself is never dropped
  EXPECT_EQ(queue.Dropped(), 6u);
  queue.Shown();
  EXPECT_TRUE(queue.Empty());
  queue.CountDropped();
  EXPECT_EQ(queue.Front(), "1 notice could not be shown (too many at once, or no memory for it).");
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

// The transport as the window runs it: through the song commands, which
// tell the view.
struct TTransportView : TNullMainView {
  int Started = 0, Stopped = 0;
  void PlaybackStarted() override { ++Started; }
  void PlaybackStopped() override { ++Stopped; }
};

TEST_F(TransportTest, FieldsPerCommand) {
  TScriptedDialogs dialogs;
  TTransportView view;
  TSongCommands commands(state, dialogs, view);
  song().LoopPattern = kTrue;
  state.Monitor->PeakLeft = 0.5;
  state.Refresh.LastShownOrder = 3;
  commands.Play();
  EXPECT_EQ(view.Started, 1);
  EXPECT_EQ(song().Playing, kTrue);
  EXPECT_EQ(song().LoopPattern, kFalse);
  EXPECT_EQ(song().NextOrder, 0);  // the sequencer's first row is order 0, row 0
  EXPECT_EQ(song().NextRow, 0);
  EXPECT_EQ(state.Monitor->PeakLeft, 0.0);
  EXPECT_EQ(state.Refresh.LastShownOrder, -1);

  state.Monitor->PeakLeft = 0.5;
  commands.PlayAt(5, 17);
  EXPECT_EQ(view.Started, 1);  // the window repaints nothing for it
  EXPECT_EQ(song().Playing, kTrue);
  EXPECT_EQ(song().LoopPattern, kFalse);
  for (int v : {int(song().CurrentOrder), song().NextOrder, song().PendingOrder}) EXPECT_EQ(v, 5);
  for (int v : {int(song().CurrentRow), song().NextRow, song().PendingRow}) EXPECT_EQ(v, 17);
  EXPECT_EQ(state.Monitor->DisplayedOrder, 5);
  EXPECT_EQ(state.Monitor->DisplayedRow, 17);
  EXPECT_EQ(state.Monitor->PeakLeft, 0.0);

  commands.PlayPattern(9);
  EXPECT_EQ(view.Started, 2);
  EXPECT_EQ(song().LoopPattern, kTrue);
  for (int v : {int(song().CurrentOrder), song().NextOrder, song().PendingOrder}) EXPECT_EQ(v, 9);
  for (int v : {int(song().CurrentRow), song().NextRow, song().PendingRow}) EXPECT_EQ(v, 0);
  EXPECT_EQ(state.Monitor->DisplayedOrder, 9);

  state.Monitor->PeakLeft = 0.25;
  commands.Stop();
  EXPECT_EQ(view.Stopped, 1);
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
  EXPECT_TRUE(StoreSongTitle(h, wide, true));
  EXPECT_EQ(SongTitleBytes(h).size(), 26u);
  EXPECT_EQ(SongTitleText(h, true), QString(13, QChar(0x00E9)));
  EXPECT_EQ(h.OrderCount, orders);
  EXPECT_EQ(h.EndOfText, 0);
  // Three-byte characters: 8 fit (24 bytes), the ninth would be cut.
  EXPECT_TRUE(StoreSongTitle(h, QString(10, QChar(0x20AC)), true));
  EXPECT_EQ(SongTitleBytes(h).size(), 24u);
  // The same text again is no edit.
  EXPECT_FALSE(StoreSongTitle(h, SongTitleText(h, true), true));
}

TEST_F(SongSettingsTest, NonUtf8TitleChangesOnlyWhenEdited) {
  TSongHeader& h = song().Header;
  std::memset(h.Title, 0, sizeof(h.Title));
  std::memcpy(h.Title, "Caf\xe9 del mar  \x01", 15);  // Latin-1, trailing control bytes
  const std::string before(h.Title, sizeof(h.Title));
  EXPECT_EQ(SongTitleBytes(h), "Caf\xe9 del mar");
  // Shown in the format's code page; the refresh's text is no edit in either.
  EXPECT_EQ(SongTitleText(h, true), QStringLiteral("Caf\u00e9 del mar"));
  EXPECT_EQ(SongTitleText(h, false), QStringLiteral("Caf\u0398 del mar"));
  for (bool own : {true, false}) {
    EXPECT_FALSE(StoreSongTitle(h, SongTitleText(h, own), own));
    EXPECT_EQ(std::string(h.Title, sizeof(h.Title)), before);
  }
  EXPECT_TRUE(StoreSongTitle(h, QStringLiteral("Cafe"), false));
  EXPECT_EQ(SongTitleBytes(h), "Cafe");
}

// Names from DOS and Windows trackers: bytes that are not UTF-8 read as code
// page 437 in S3M songs and Windows-1252 in own-format songs; UTF-8 stays
// UTF-8; never a replacement character.
TEST(NameText, CodePagesOfTheTwoFormats) {
  struct Case {
    const char* bytes;
    bool own;
    const char16_t* text;
  } const cases[] = {
      {"\x82t\x82", false, u"\u00e9t\u00e9"},            // CP437 e-acute
      {"\xb0\xb1\xb2\xdb", false, u"\u2591\u2592\u2593\u2588"},  // the shades DOS names are drawn with
      {"\x9b\xe1\xff", false, u"\u00a2\u00df\u00a0"},
      {"\x80uro \x93q\x94", true, u"\u20acuro \u201cq\u201d"},
      {"\x81\xe9\xff", true, u"\u0081\u00e9\u00ff"},       // unassigned stays the C1 control
      {"\xc3\xa9t\xc3\xa9", false, u"\u00e9t\u00e9"},      // valid UTF-8 wins in both
      {"\xc3\xa9t\xc3\xa9", true, u"\u00e9t\u00e9"},
      {"plain", false, u"plain"},
      {"\xc3", true, u"\u00c3"},  // a cut sequence is no UTF-8
  };
  for (const Case& c : cases) {
    const QString shown = NameBytesText(c.bytes, std::strlen(c.bytes), c.own);
    EXPECT_EQ(shown, QString::fromUtf16(c.text)) << c.bytes;
    EXPECT_FALSE(shown.contains(QChar(0xFFFD))) << c.bytes;
  }
  // Every high byte against the platform's converters, where they exist.
  for (const auto& [own, name] : {std::pair{false, "IBM437"}, std::pair{true, "windows-1252"}}) {
    QStringDecoder oracle(name);
    if (!oracle.isValid()) continue;
    for (int b = 0x80; b <= 0xFF; ++b) {
      const char byte = char(b);
      const QString expected = oracle(QByteArrayView(&byte, 1));
      // Bytes the oracle leaves unassigned map to its own choice of stand-in.
      if (expected.size() != 1 || expected[0] == QChar(0xFFFD) || expected[0].category() == QChar::Other_Control)
        continue;
      // Converters differ on compatibility twins (0xE6: micro sign or Greek mu).
      EXPECT_EQ(NameBytesText(&byte, 1, own).normalized(QString::NormalizationForm_KC),
                expected.normalized(QString::NormalizationForm_KC))
          << name << " byte " << b;
    }
  }
}

// A name field's edits against the bytes a typed name is stored in (UTF-8):
// what the field keeps is what is stored; the song's own name shows whole.
TEST(NameText, FieldEditsFitTheStoredBytes) {
  const QString euro(QChar(0x20AC));
  auto euros = [&](int n) { return euro.repeated(n); };
  const QString smile = QString::fromUtf16(u"\U0001F600");  // 4 bytes, two UTF-16 units
  const QString shades = QString::fromUtf16(u"\u2591\u2592\u2593\u2591\u2592\u2593\u2591\u2592\u2593\u2591");
  const QString long27 = QStringLiteral("The title of 27 characters.");
  const QString long28 = QStringLiteral("An instrument of 28 letters.");
  ASSERT_EQ(long27.size(), 27);
  ASSERT_EQ(long28.size(), 28);
  struct Case {
    const char* name;
    QString stored, before, after;
    int cursor;
    std::size_t limit;
    bool accepted;
    QString text;  // when accepted
    int expectCursor;
  } const cases[] = {
      {"typing within the limit", {}, "abc", "abcd", 4, 4, true, "abcd", 4},
      {"a tenth euro into nine", {}, euros(9), euros(10), 10, 27, false, {}, 0},
      {"ASCII after eight euros", {}, euros(8), euros(8) + "ab", 10, 27, true, euros(8) + "ab", 10},
      {"a euro into 26 bytes", {}, QString(26, 'a'), QString(26, 'a') + euro, 27, 27, false, {}, 0},
      {"19 euros pasted", {}, {}, euros(19), 19, 27, true, euros(9), 9},
      {"a paste inside the text", {}, "ab", "a" + euros(10) + "b", 11, 27, true, "a" + euros(8) + "b", 9},
      {"a paste over a selection", {}, "abcdef", "a" + euros(12) + "f", 13, 12, true, "a" + euros(3) + "f", 4},
      {"surrogate pairs stay whole", {}, {}, smile.repeated(3), 6, 9, true, smile.repeated(2), 4},
      {"the stored name shows whole", long27, {}, long27, 27, 26, true, long27, 27},
      {"a key into the long stored name", long27, long27, long27 + "x", 28, 26, false, {}, 0},
      {"Backspace on the long stored name", long27, long27, long27.left(26), 26, 26, true, long27.left(26), 26},
      {"a character out of a 28-byte name", long28, long28, long28.mid(1), 0, 26, true, long28.mid(1, 26), 0},
      {"a code-page name shortened", shades, shades, shades.mid(1), 0, 26, true, shades.mid(1, 8), 0},
      {"another text set by the program", {}, "old", long27, 27, 26, true, long27.left(26), 26},
  };
  for (const Case& c : cases) {
    const TNameEdit edit = FitNameEdit(c.stored, c.before, c.after, c.cursor, c.limit);
    EXPECT_EQ(edit.Accepted, c.accepted) << c.name;
    if (!c.accepted || !edit.Accepted) continue;
    EXPECT_EQ(edit.Text, c.text) << c.name;
    EXPECT_EQ(edit.Cursor, c.expectCursor) << c.name;
    if (edit.Text != c.stored) {
      EXPECT_LE(std::size_t(edit.Text.toUtf8().size()), c.limit) << c.name;
    }
  }
  // The stored form of a typed name never splits a character.
  EXPECT_EQ(Utf8Within(euro.repeated(10), 27), euro.repeated(9).toUtf8());
  EXPECT_EQ(Utf8Within(QStringLiteral("abc"), 27), QByteArray("abc"));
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

// A refused Save As (onto a pipe, into a file posing as a folder) leaves the
// window naming the file with the last good copy: the file name, the
// caption and whether Save asks for a name stay; a good one takes over all
// three.
TEST_F(SaveBlockTest, ARefusedSaveAsKeepsTheNameAndCaption) {
  struct TCaptionView final : TNullMainView {
    QStringList Captions;
    void SetCaption(const QString& caption) override { Captions << caption; }
  };
  const fs::path dir = TempDir("save_as");
  const fs::path pipe = dir / "pipe.s3m";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  { std::ofstream((dir / "blocker").string()) << "x"; }
  TScriptedDialogs dialogs;
  TCaptionView view;
  TSongCommands commands(state, dialogs, view);
  song().OwnFormat = kFalse;
  song().Modified = kTrue;
  const struct {
    std::string FileName;  // before; empty: a song never saved
    bool HasFileName;
  } starts[] = {{(dir / "last good.s3m").string(), true}, {"", false}};
  for (const auto& start : starts) {
    for (const fs::path& refused : {pipe, dir / "blocker" / "song.s3m"}) {
      SCOPED_TRACE(start.FileName + " -> " + refused.string());
      state.FileName = start.FileName;
      state.HasFileName = start.HasFileName;
      dialogs.Errors.clear();
      dialogs.SaveNames = {QString::fromStdString(refused.string())};
      commands.SaveAs();
      ASSERT_EQ(dialogs.Errors.size(), 1);
      EXPECT_TRUE(dialogs.Errors[0].startsWith(
          QStringLiteral("Unable to create file \"%1\": ").arg(QString::fromStdString(refused.string()))))
          << dialogs.Errors[0].toStdString();
      EXPECT_EQ(state.FileName, start.FileName);
      EXPECT_EQ(state.HasFileName, start.HasFileName);
      EXPECT_TRUE(view.Captions.isEmpty()) << view.Captions.join('|').toStdString();
      EXPECT_EQ(song().Modified, kTrue);
      // Save then asks again where the song had no name, and offers the old name.
      dialogs.SaveSpecs.clear();
      commands.Save();
      if (start.HasFileName) {
        EXPECT_TRUE(dialogs.SaveSpecs.empty());
        EXPECT_EQ(song().Modified, kFalse);
        song().Modified = kTrue;
      } else {
        ASSERT_EQ(dialogs.SaveSpecs.size(), 1);  // cancelled: no name left
        EXPECT_EQ(dialogs.SaveSpecs[0].FileName, QString());
      }
    }
  }
  EXPECT_TRUE(fs::is_fifo(pipe));
  const fs::path good = dir / "good.s3m";
  dialogs.SaveNames = {QString::fromStdString(good.string())};
  commands.SaveAs();
  EXPECT_EQ(state.FileName, good.string());
  EXPECT_TRUE(state.HasFileName);
  EXPECT_EQ(view.Captions, QStringList{SongCaption(QString::fromStdString(good.string()))});
  EXPECT_EQ(song().Modified, kFalse);
  fs::remove_all(dir);
}

// A song file cut inside its headers is refused with a warning that says
// where it ends, in both formats; the track is then empty and Save asks for
// a name. A file of no known kind is refused with the error.
TEST_F(SaveBlockTest, FileCutInsideItsHeadersIsRefusedWithAWarning) {
  const fs::path dir = TempDir("cut_header");
  TScriptedDialogs dialogs;
  TNullMainView view;
  TSongCommands commands(state, dialogs, view);
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "own format" : "S3M");
    song().OwnFormat = own ? kTrue : kFalse;
    std::strncpy(song().Header.Title, "kept", sizeof song().Header.Title);
    const fs::path whole = dir / (own ? "whole.mvk" : "whole.s3m");
    QString error;
    ASSERT_EQ(SaveSongFile(state, whole.string(), error), TSaveOutcome::Saved);
    const auto bytes = testsupport::ReadFileBytes(whole);
    std::uint16_t orderCount = 0;
    std::memcpy(&orderCount, bytes.data() + 32, 2);
    ASSERT_GE(orderCount, 2);
    const fs::path cut = dir / (own ? "cut.mvk" : "cut.s3m");
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 97);
    dialogs.Errors.clear();
    dialogs.Warnings.clear();
    state.HasFileName = true;
    commands.LoadSongFile(QString::fromStdString(cut.string()));
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
    ASSERT_EQ(dialogs.Warnings.size(), 1);
    EXPECT_EQ(dialogs.Warnings[0],
              QStringLiteral("Unable to read \"%1\": The file ends early, at byte 97, inside the order list (bytes 96 "
                             "to %2). A song file that ends inside its headers cannot be opened; one that ends in its "
                             "patterns, samples or code opens as far as it goes. The track is now empty.")
                  .arg(QString::fromStdString(cut.string()))
                  .arg(96 + orderCount));
    EXPECT_FALSE(state.HasFileName);
    EXPECT_EQ(song().Header.Title[0], 0);
  }
  const fs::path other = dir / "other.s3m";
  { std::ofstream(other.string(), std::ios::binary) << std::string(200, 'x'); }
  dialogs.Warnings.clear();
  commands.LoadSongFile(QString::fromStdString(other.string()));
  EXPECT_TRUE(dialogs.Warnings.isEmpty());
  EXPECT_EQ(dialogs.Errors.value(0), RejectedFileText(QString::fromStdString(other.string())));
  fs::remove_all(dir);
}

// A file refused on open (not a song, not MIDI, a MIDI file cut before its
// first note, a module cut in its headers) leaves an empty song without a
// name, whatever song had one before: the caption is a new song's, and Save
// asks for a name with none offered, so the refused file is never written.
TEST_F(SaveBlockTest, ARefusedFileLeavesTheSongWithoutAName) {
  struct TCaptionView final : TNullMainView {
    QStringList Captions;
    void SetCaption(const QString& caption) override { Captions << caption; }
  };
  const fs::path dir = TempDir("refused_name");
  TScriptedDialogs dialogs;
  TCaptionView view;
  TSongCommands commands(state, dialogs, view);
  song().OwnFormat = kFalse;
  const fs::path good = dir / "good.s3m";
  QString error;
  ASSERT_EQ(SaveSongFile(state, good.string(), error), TSaveOutcome::Saved);
  const auto goodBytes = testsupport::ReadFileBytes(good);
  const std::string midiCut("MThd\0\0\0\6\0\1\0\1\0\x60MTrk\0\0\0\x20\0\xFF\x51\x03\x07", 25);
  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"text.s3m", "this is not a module"},
      {"text.mid", "this is not a MIDI file"},
      {"cut.mid", midiCut},
      {"cut.s3m", std::string(reinterpret_cast<const char*>(goodBytes.data()), 97)},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    const fs::path file = dir / r.name;
    std::ofstream(file, std::ios::binary) << r.bytes;
    commands.LoadSongFile(QString::fromStdString(good.string()));
    ASSERT_EQ(state.FileName, good.string());
    ASSERT_TRUE(state.HasFileName);
    dialogs.Errors.clear();
    dialogs.Warnings.clear();
    view.Captions.clear();
    commands.LoadSongFile(QString::fromStdString(file.string()));
    EXPECT_EQ(dialogs.Errors.size() + dialogs.Warnings.size(), 1);  // the refusal, said once
    EXPECT_EQ(view.Captions, QStringList{NewSongCaption()});
    EXPECT_EQ(state.FileName, "");
    EXPECT_FALSE(state.HasFileName);
    // Save asks as for a new song; cancelled, nothing is written.
    dialogs.SaveSpecs.clear();
    commands.Save();
    ASSERT_EQ(dialogs.SaveSpecs.size(), 1);
    EXPECT_EQ(dialogs.SaveSpecs[0].FileName, QString());
    commands.SaveAs();
    ASSERT_EQ(dialogs.SaveSpecs.size(), 2);
    EXPECT_EQ(dialogs.SaveSpecs[1].FileName, QString());
    const auto after = testsupport::ReadFileBytes(file);
    EXPECT_EQ(std::string(after.begin(), after.end()), r.bytes);
  }
  EXPECT_EQ(testsupport::ReadFileBytes(good), goodBytes);
  fs::remove_all(dir);
}

TEST(MessageTextsTest, Exact) {
  EXPECT_EQ(RejectedFileText("/a/b.s3m"),
            QStringLiteral("Unable to read \"/a/b.s3m\": it is damaged or not a song file. The track is now empty."));
  // A notice says what stopped the code: a fault, a system call, a deadline.
  TCodeFaultNotice fault{};
  fault.Signal = 11;
  fault.InstructionOffset = 0x1A2B;
  fault.OffsetKnown = true;
  EXPECT_EQ(
      CodeNoticeText(7, fault),
      QStringLiteral(
          "The code of instrument 07 faulted (signal 11 at offset 0x1A2B) and is stopped until it is compiled again."));
  TCodeFaultNotice globalFault = fault;
  globalFault.Signal = 8;
  globalFault.InstructionOffset = 0x10;
  EXPECT_EQ(
      CodeNoticeText(0, globalFault),
      QStringLiteral("The global code faulted (signal 8 at offset 0x10) and is stopped until it is compiled again."));
  fault.InstructionOffset = 0x2C;
  TCodeFaultNotice systemCall = fault;
  systemCall.Signal = 31;
  systemCall.SystemCall = true;
  TCodeFaultNotice timedOut = fault;
  timedOut.Signal = 37;
  timedOut.TimedOut = true;
  timedOut.DeadlineMilliseconds = 1000;
  EXPECT_EQ(
      CodeNoticeText(3, fault),
      QStringLiteral(
          "The code of instrument 03 faulted (signal 11 at offset 0x2C) and is stopped until it is compiled again."));
  EXPECT_EQ(CodeNoticeText(3, systemCall),
            QStringLiteral("The code of instrument 03 made a system call (at offset 0x2C) and is stopped until it "
                           "is compiled again."));
  EXPECT_EQ(
      CodeNoticeText(0, timedOut),
      QStringLiteral("The global code did not return within 1000 ms and is stopped until it is compiled again."));
  // Where no instruction of the code is known, no offset is named.
  const auto text = [](TCodeFaultKind kind, bool offsetKnown, int signal = 11) {
    TCodeFaultNotice n{};
    n.Signal = signal;
    n.Kind = kind;
    n.OffsetKnown = offsetKnown;
    n.InstructionOffset = offsetKnown ? 0x2C : 0;
    return CodeNoticeText(1, n).toStdString();
  };
  const char* const stopped = " and is stopped until it is compiled again.";
  EXPECT_EQ(text(TCodeFaultKind::JumpedAway, false),
            std::string("The code of instrument 01 jumped to an address that cannot run (signal 11)") + stopped);
  EXPECT_EQ(text(TCodeFaultKind::JumpedAway, true),
            std::string("The code of instrument 01 jumped to an address that cannot run (signal 11, called from "
                        "offset 0x2C)") +
                stopped);
  EXPECT_EQ(text(TCodeFaultKind::LeftLongMode, false),
            std::string("The code of instrument 01 switched the processor out of 64-bit mode (signal 11)") + stopped);
  EXPECT_EQ(text(TCodeFaultKind::Trap, true, 5),
            std::string("The code of instrument 01 stopped at a breakpoint or trap (signal 5 at offset 0x2C)") +
                stopped);
  EXPECT_EQ(text(TCodeFaultKind::Trap, false, 5),
            std::string("The code of instrument 01 stopped at a breakpoint or trap (signal 5)") + stopped);
  EXPECT_EQ(text(TCodeFaultKind::HostMemory, false),
            std::string("The code of instrument 01 handed a host function memory that cannot be used (signal 11)") +
                stopped);
  EXPECT_EQ(text(TCodeFaultKind::ForeignBlock, false),
            std::string("The code of instrument 01 handed a host function a block it did not get from "
                        "HostGetMemory, one already freed, or a range past the end of its block") +
                stopped);
  TCodeFaultNotice unknownSystemCall = systemCall;
  unknownSystemCall.OffsetKnown = false;
  EXPECT_EQ(CodeNoticeText(3, unknownSystemCall),
            QStringLiteral("The code of instrument 03 made a system call and is stopped until it is compiled again."));
  EXPECT_EQ(SongCaption("/x/y.s3m"), QStringLiteral("Morvandelisk ") + VersionText() + QStringLiteral(" - [/x/y.s3m]"));
  EXPECT_TRUE(QRegularExpression(
                  R"(^Morvandelisk - Version \d+\.\d+\.\d+\.\d+ - Build date: \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}$)")
                  .match(StartupCaption())
                  .hasMatch())
      << StartupCaption().toStdString();
}
