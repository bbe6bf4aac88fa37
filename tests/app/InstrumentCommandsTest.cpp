// The instrument panel's commands on a song record with a null view and
// scripted answers: creators and their texts, delete, the refresh decision,
// header and loop edits, the sample tools, the preview cell.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/core/InstrumentCommands.h"
#include "engine/CodeData.h"
#include "engine/DefaultCode.h"
#include "tests/app/InstrumentTestSupport.h"

using namespace morvandelisk;
using namespace morvandelisk::testinstr;

namespace {

struct Instruments : InstrumentFixture {
  TInstrumentPanelContent Describe() { return DescribeInstrumentPanel(song(), state.CurrentInstrument); }
  void Name(const char* text) {
    std::memset(current().Name, 0, sizeof current().Name);
    std::memcpy(current().Name, text, std::strlen(text));
  }
};

}  // namespace

TEST_F(Instruments, CreatorsWriteTheirDefaultsAndTexts) {
  Name("keep me");
  std::memcpy(current().FileName, "KEEP.WAV", 8);
  commands.ButtonInstrumentCreateSynthClick();
  EXPECT_EQ(view.Stops, 1);
  TSongInstrument& i = current();
  EXPECT_EQ(i.Type, 8);
  EXPECT_EQ(i.C4Speed, 8363u);
  EXPECT_EQ(i.Volume, 64);
  EXPECT_EQ(i.Flags, 0);
  EXPECT_EQ(i.SampleData, nullptr);
  ASSERT_NE(i.CodeData, nullptr);
  EXPECT_EQ(i.CodeData->IsInstrument, kTrue);
  EXPECT_EQ(i.CodeData->SourceLength, 2239);
  EXPECT_EQ(i.CodeData->SourceCapacity, 4096);
  EXPECT_EQ(i.CodeData->ImageSize, 0);
  EXPECT_EQ(i.CodeData->Image, nullptr);
  EXPECT_EQ(std::memcmp(i.CodeData->SourceText, kDefaultInstrumentCode, 2239), 0);
  EXPECT_EQ(i.CodeData->SourceText[2237], '\0');  // the text's own character 0
  EXPECT_EQ(song().Modified, kTrue);
  TInstrumentPanelContent c = Describe();
  EXPECT_EQ(c.Kind, TInstrumentPanelKind::Code);
  EXPECT_EQ(c.SizeLabel, "2239 bytes");
  EXPECT_EQ(c.MainHolderCaption, "Sorry, but the current selected instrument is a synth instrument!");
  EXPECT_EQ(c.CodeText, std::string(kDefaultInstrumentCode, 2238));
  EXPECT_EQ(c.Name, "keep me");

  commands.ButtonInstrumentCreateSynthSampleClick();
  EXPECT_EQ(i.Type, 9);
  EXPECT_EQ(i.Flags, 6);
  EXPECT_EQ(i.C4Speed, 44100u);
  ASSERT_NE(i.SampleData, nullptr);
  EXPECT_EQ(i.CodeData->IsInstrument, kFalse);
  EXPECT_EQ(i.CodeData->SourceLength, 964);
  EXPECT_EQ(i.CodeData->SourceCapacity, 1024);
  EXPECT_EQ(std::memcmp(i.CodeData->SourceText, kDefaultCodeSample, 964), 0);
  c = Describe();
  EXPECT_EQ(c.Kind, TInstrumentPanelKind::CodeSample);
  EXPECT_TRUE(c.SampleShown);
  EXPECT_FALSE(c.SynthShown);
  EXPECT_TRUE(c.MiddleSynthCodeShown);
  EXPECT_EQ(c.SizeLabel, "964 bytes");  // source and image, not the sample

  // "Sample" on a code slot: a plain empty sample, the module gone.
  commands.ButtonInstrumentCreateSampleClick();
  EXPECT_EQ(i.Type, 1);
  EXPECT_EQ(i.Length, 0u);
  EXPECT_EQ(i.C4Speed, 8363u);
  EXPECT_EQ(i.CodeData, nullptr);
  EXPECT_EQ(std::string(i.Name), "keep me");
  EXPECT_EQ(std::string(i.FileName, 8), "KEEP.WAV");
  c = Describe();
  EXPECT_EQ(c.Kind, TInstrumentPanelKind::Sample);
  EXPECT_EQ(c.SynthHolderCaption, "Sorry, but the current selected instrument is a sampler instrument!");
  EXPECT_EQ(c.SizeLabel, "0 bytes");
  EXPECT_TRUE(c.CodeTextSet);
  EXPECT_TRUE(c.CodeText.empty());
}

TEST_F(Instruments, DeleteAsksAndKeepsTheName) {
  Name("drum");
  commands.CreateSampleInstrument();
  song().Modified = kFalse;
  dialogs.Answers = {false};
  commands.ButtonInstrumentDeleteClick();
  EXPECT_EQ(dialogs.Questions, QStringList{"Want you really delete this instrument?"});
  EXPECT_EQ(view.Stops, 1);  // stopped even when the answer is No
  EXPECT_EQ(current().Type, 1);
  EXPECT_EQ(song().Modified, kFalse);
  dialogs.Answers = {true};
  commands.ButtonInstrumentDeleteClick();
  EXPECT_EQ(current().Type, 0);
  EXPECT_EQ(std::string(current().Name), "drum");
  const TInstrumentPanelContent c = Describe();
  EXPECT_EQ(c.Kind, TInstrumentPanelKind::None);
  EXPECT_EQ(c.MainHolderCaption, "No known instrument type");
  EXPECT_EQ(c.SynthHolderCaption, "No known instrument type");
  EXPECT_TRUE(c.SizeLabel.isEmpty());
  EXPECT_EQ(InstrumentListRowText(song(), 0), "01. drum");
  // No slot: every command is a no-op.
  state.CurrentInstrument = 0;
  commands.ButtonInstrumentDeleteClick();
  EXPECT_EQ(dialogs.Questions.size(), 2);
  EXPECT_EQ(Describe().MainHolderCaption, "No known instrument type");
  EXPECT_FALSE(Describe().Valid);
}

TEST_F(Instruments, PackLabelsAndSizes) {
  MakeSample(1001);
  const struct {
    std::uint8_t pack, flags;
    const char *l1, *l2, *l3;
    std::int64_t size;
  } cases[] = {{0, 6, "Uncompressed PCM", "Stereo", "16 bit", 1001 * 2 * 2},
               {0, 0, "Uncompressed PCM", "Mono", "8 bit", 1001},
               {1, 2, "ADPCM", "Stereo", "8 bit", (2002 + 1) / 2},
               {4, 6, "DPCM4", "Mono", "8 bit", 501},
               {5, 4, "IMA ADPCM", "Mono", "4 bit", 501},
               {6, 2, "WRS", "Stereo", "32 bit", 77},
               {7, 4, "Uncompressed delta PCM", "Mono", "16 bit", 2002},
               {3, 6, "", "", "", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.pack));
    current().Pack = c.pack;
    current().Flags = c.flags;
    current().ExtraDataSize = 77;
    const TInstrumentPanelContent d = Describe();
    EXPECT_EQ(d.Format1, c.l1);
    EXPECT_EQ(d.Format2, c.l2);
    EXPECT_EQ(d.Format3, c.l3);
    EXPECT_EQ(d.SizeLabel, QString::number(c.size) + " bytes");
  }
}

TEST_F(Instruments, ConvertGroupGoesWithTheSamplePanel) {
  // Shown (and enabled) wherever the sample panel is: a code-generated
  // sample keeps it, its commands refuse by themselves.
  MakeSample(10);
  EXPECT_TRUE(Describe().ConvertShown);
  current().Pack = 5;  // any pack: "Mono" and "Stereo" then explain
  EXPECT_TRUE(Describe().ConvertShown);
  const float* data = current().SampleData;
  current().SampleData = nullptr;  // a sample without data shows no panel
  EXPECT_FALSE(Describe().ConvertShown);
  current().SampleData = const_cast<float*>(data);
  commands.CreateCodeSampleInstrument();
  EXPECT_TRUE(Describe().SampleShown);
  EXPECT_TRUE(Describe().ConvertShown);
  commands.CreateCodeInstrument();
  EXPECT_FALSE(Describe().ConvertShown);
  current().Type = 0;
  EXPECT_FALSE(Describe().ConvertShown);
  state.CurrentInstrument = 0;
  EXPECT_FALSE(Describe().ConvertShown);
}

TEST_F(Instruments, RampingCheckBoxFollowsTheFormat) {
  MakeSample(10);
  current().Flags |= 16;
  EXPECT_TRUE(Describe().RampingEnabled);
  EXPECT_TRUE(Describe().RampingChecked);
  song().OwnFormat = kFalse;
  EXPECT_FALSE(Describe().RampingEnabled);
  // The option check boxes change nothing in an S3M song.
  EXPECT_FALSE(commands.SetOption(TInstrumentOption::VolumeRampingNoteStart, false));
  EXPECT_EQ(current().Flags & 16, 16);
  song().OwnFormat = kTrue;
  EXPECT_TRUE(commands.SetOption(TInstrumentOption::VolumeRampingNoteStart, false));
  EXPECT_EQ(current().Flags & 16, 0);
  EXPECT_FALSE(commands.SetOption(TInstrumentOption::ClickRemovalFadeOut, false));  // type 1
  commands.CreateCodeInstrument();
  song().Modified = kFalse;
  EXPECT_TRUE(Describe().ClickRemoval);
  EXPECT_FALSE(commands.SetOption(TInstrumentOption::ClickRemovalFadeOut, true));
  EXPECT_TRUE(commands.SetOption(TInstrumentOption::ClickRemovalFadeOut, false));
  EXPECT_EQ(current().Flags & 128, 128);
  EXPECT_TRUE(commands.SetOption(TInstrumentOption::VolumeIsVelocity, true));
  EXPECT_EQ(current().Flags & 1, 1);
  EXPECT_TRUE(Describe().VolumeIsVelocity);
  EXPECT_FALSE(Describe().ClickRemoval);
}

TEST_F(Instruments, NameAndFileNameEdits) {
  MakeSample(10);
  // 27 characters, and one more: byte 28 stays 0.
  EXPECT_TRUE(commands.SetName(QString(28, 'x')));
  EXPECT_EQ(std::string(current().Name), std::string(27, 'x'));
  EXPECT_EQ(current().Name[27], 0);
  EXPECT_EQ(view.ListRepaints, 1);
  song().Modified = kFalse;
  // Trailing blanks change nothing stored in the name...
  EXPECT_FALSE(commands.SetName(QString(27, 'x') + " "));
  EXPECT_TRUE(commands.SetName("bass  "));
  EXPECT_EQ(std::string(current().Name), "bass  ");
  EXPECT_EQ(InstrumentNameText(current(), true), "bass");
  // ...but are stored in the file name.
  EXPECT_TRUE(commands.SetFileName("a.wav"));
  EXPECT_FALSE(commands.SetFileName("a.wav"));
  EXPECT_TRUE(commands.SetFileName("a.wav "));
  EXPECT_EQ(std::string(current().FileName, 6), "a.wav ");
  EXPECT_TRUE(commands.SetFileName("abcdefghijklmnop"));
  EXPECT_EQ(std::string(current().FileName, 12), "abcdefghijkl");
  // UTF-8 cut at a character boundary: 13 two-byte characters are 26 bytes,
  // a fourteenth would end at byte 28, past the 27 the name holds.
  const QString e(14, QChar(0xE9));
  EXPECT_TRUE(commands.SetName(e));
  EXPECT_EQ(std::strlen(current().Name), 26u);
  EXPECT_EQ(InstrumentNameText(current(), true), QString(13, QChar(0xE9)));
  EXPECT_TRUE(commands.SetFileName(QString(7, QChar(0x20AC))));  // 3 bytes each: 4 fit
  EXPECT_EQ(InstrumentFileNameText(current(), true), QString(4, QChar(0x20AC)));
  // What the refresh shows reads back as equal: no write.
  song().Modified = kFalse;
  EXPECT_FALSE(commands.SetName(Describe().Name));
  EXPECT_FALSE(commands.SetFileName(Describe().FileName));
  EXPECT_FALSE(commands.SetC4Speed(Describe().C4Speed));
  EXPECT_FALSE(commands.SetVolume(Describe().Volume));
  EXPECT_FALSE(commands.SetLoopStart(Describe().LoopStart));
  EXPECT_FALSE(commands.SetCrossfadeType(Describe().CrossfadeType));
  EXPECT_EQ(song().Modified, kFalse);
}

TEST_F(Instruments, LoopEditsArePreparedAndClamped) {
  MakeSample(1000, 100, 900, true);
  EXPECT_TRUE(commands.SetLoopStart(5000));
  EXPECT_EQ(current().LoopStart, 999u);  // pulled back to Length - 1
  EXPECT_EQ(current().Flags & 1, 0);     // and the loop, now empty, is off
  EXPECT_EQ(Describe().LoopStart, 999);
  EXPECT_TRUE(commands.SetLoopStart(100));
  EXPECT_TRUE(commands.SetLoop(true));
  EXPECT_TRUE(commands.SetLoopEnd(50));  // not above the start: the loop goes off
  EXPECT_FALSE(Describe().Loop);
  EXPECT_TRUE(commands.SetLoopEnd(800));
  EXPECT_TRUE(commands.SetLoop(true));
  EXPECT_TRUE(Describe().Loop);
  EXPECT_NE(current().PreparedLeft, nullptr);
  // Cross-fade start: stored on change, pulled into the loop when left.
  EXPECT_TRUE(commands.SetCrossfadeStart(5000));
  EXPECT_EQ(current().CrossfadeStart, 5000u);
  song().Modified = kFalse;
  commands.CommitCrossfadeStart(5000);
  EXPECT_EQ(current().CrossfadeStart, 799u);
  EXPECT_EQ(song().Modified, kFalse);
  EXPECT_TRUE(commands.SetCrossfadeType(2));
  EXPECT_EQ(current().CrossfadeType, 2);
}

TEST_F(Instruments, CutCopyPasteDelete) {
  MakeSample(1000, 150, 400, true);
  // A cursor copies nothing; Cut with a cursor still prepares and marks.
  state.SampleClipboard = {7, 7};
  commands.Copy({true, true, 5, 5});
  EXPECT_EQ(state.SampleClipboard.size(), 2u);
  commands.Cut({true, true, 5, 5});
  EXPECT_EQ(current().Length, 1000u);
  EXPECT_EQ(song().Modified, kTrue);
  // Cut 100..199 under a loop 150..400: 50..300.
  commands.Cut({true, false, 100, 200});
  EXPECT_EQ(current().Length, 900u);
  EXPECT_EQ(current().LoopStart, 50u);
  EXPECT_EQ(current().LoopEnd, 300u);
  ASSERT_EQ(state.SampleClipboard.size(), 200u);
  EXPECT_FLOAT_EQ(state.SampleClipboard[0], 0.1f);
  EXPECT_FLOAT_EQ(current().SampleData[200], 0.2f);  // frame 100 is the old frame 200
  // Cutting under a loop start that lies inside the cut: 0, not wrapped.
  commands.DeleteRange({true, false, 10, 110});
  EXPECT_EQ(current().LoopStart, 0u);
  EXPECT_EQ(current().LoopEnd, 200u);
  EXPECT_EQ(current().Flags & 1, 1);
  // Paste 10 frames at a cursor on frame 0 of a loop 0..100: 10..110.
  commands.SetLoopEnd(100);
  state.SampleClipboard.assign(20, 0.5f);
  TWaveSelection cursor{true, true, 0, 0};
  commands.Paste(cursor);
  EXPECT_EQ(current().Length, 810u);
  EXPECT_EQ(current().LoopStart, 10u);
  EXPECT_EQ(current().LoopEnd, 110u);
  EXPECT_EQ(current().SampleData[0], 0.5f);
  // A range selection becomes a cursor at the last frame, before which the
  // clipboard goes.
  TWaveSelection range{true, false, 3, 300};
  const float last = current().SampleData[2 * 809];
  commands.Paste(range);
  EXPECT_TRUE(range.IsCursor());
  EXPECT_EQ(range.Start, 809);
  EXPECT_EQ(current().SampleData[2 * 809], 0.5f);
  EXPECT_EQ(current().SampleData[2 * 819], last);
  // Cutting every frame: length 0, one zero frame, the clipboard holds all.
  commands.Cut({true, false, 0, 820});
  EXPECT_EQ(current().Length, 0u);
  ASSERT_NE(current().SampleData, nullptr);
  EXPECT_EQ(current().SampleData[0], 0.0f);
  EXPECT_EQ(state.SampleClipboard.size(), 2u * 820);
  // Pasting into the empty sample without a cursor: at frame 0.
  TWaveSelection none;
  commands.Paste(none);
  EXPECT_EQ(current().Length, 820u);
  EXPECT_EQ(none.Start, 0);
}

TEST_F(Instruments, PasteIntoACodeSampleMakesAPlainSample) {
  commands.CreateCodeSampleInstrument();
  state.SampleClipboard = {0.1f, 0.2f, 0.3f, 0.4f};
  TWaveSelection range{true, false, 0, 5};
  commands.Paste(range);
  EXPECT_EQ(current().Type, 1);
  EXPECT_EQ(current().CodeData, nullptr);
  EXPECT_EQ(current().Length, 2u);
  EXPECT_EQ(current().C4Speed, 8363u);
  EXPECT_EQ(current().SampleData[3], 0.4f);
  EXPECT_TRUE(range.IsCursor());
  EXPECT_EQ(range.Start, 0);
}

TEST_F(Instruments, TooLongResultsAreRefused) {
  MakeSample(16);
  state.SampleClipboard.assign(2 * ((std::size_t(1) << 24) - 10), 0.0f);
  TWaveSelection cursor{true, true, 0, 0};
  commands.Paste(cursor);
  EXPECT_EQ(current().Length, 16u);
  ASSERT_EQ(dialogs.Errors.size(), 1);
  EXPECT_TRUE(dialogs.Errors[0].contains("16,777,216")) << dialogs.Errors[0].toStdString();
  state.SampleClipboard.clear();
  // 16 frames from 1 Hz to 2,000,000 Hz would be 32 M frames.
  current().C4Speed = 1;
  dialogs.Answers = {true};
  commands.Resample(2000000);
  EXPECT_EQ(current().Length, 16u);
  EXPECT_EQ(dialogs.Errors.size(), 2);
}

TEST_F(Instruments, NormalizeBothChannels) {
  MakeSample(4);
  for (int f = 0; f < 4; ++f) current().SampleData[2 * f] = 0.5f, current().SampleData[2 * f + 1] = 1.0f;
  commands.Normalize();
  EXPECT_FLOAT_EQ(current().SampleData[0], -0.99f);
  EXPECT_FLOAT_EQ(current().SampleData[1], 0.99f);
  EXPECT_EQ(song().Modified, kTrue);
  EXPECT_GE(view.Detaches, 1);
  EXPECT_GE(view.Refreshes, 1);
}

TEST_F(Instruments, FixLoopsMovesTheEnd) {
  MakeSample(2000, 0, 525, true);
  for (int f = 0; f < 2000; ++f)
    current().SampleData[2 * f] = current().SampleData[2 * f + 1] = float(std::sin(2 * std::numbers::pi * f / 100));
  commands.FixLoops();
  EXPECT_EQ(current().LoopStart, 0u);
  EXPECT_GE(current().LoopEnd, 599u);
  EXPECT_LE(current().LoopEnd, 601u);
  EXPECT_EQ(song().Modified, kTrue);
  // Without the loop bit nothing is searched, yet the song is marked.
  current().Flags &= ~1;
  current().LoopEnd = 525;
  song().Modified = kFalse;
  commands.FixLoops();
  EXPECT_EQ(current().LoopEnd, 525u);
  EXPECT_EQ(song().Modified, kTrue);
}

TEST_F(Instruments, ResampleAsksScalesAndRefuses) {
  MakeSample(1000, 100, 900, true);
  current().C4Speed = 22050;
  // Equal rate: nothing, no question.
  commands.Resample(22050);
  EXPECT_TRUE(dialogs.Questions.isEmpty());
  dialogs.Answers = {false};
  commands.Resample(44100);
  EXPECT_EQ(dialogs.Questions,
            QStringList{"Want you really resample this sample without to save? Sample sound precision loss is "
                        "possible!"});
  EXPECT_EQ(current().Length, 1000u);
  dialogs.Answers = {true};
  commands.Resample(44100);
  EXPECT_EQ(current().Length, 2000u);
  EXPECT_EQ(current().LoopStart, 200u);
  EXPECT_EQ(current().LoopEnd, 1800u);
  EXPECT_EQ(current().C4Speed, 44100u);
  EXPECT_EQ(current().Flags, 7);
  // A C-4 speed of 0 and an empty sample are refused without a question.
  current().C4Speed = 0;
  commands.Resample(22050);
  MakeSample(0);
  current().C4Speed = 8363;
  commands.Resample(22050);
  EXPECT_EQ(dialogs.Questions.size(), 2);
  EXPECT_EQ(current().Length, 0u);
}

TEST_F(Instruments, PreviewCells) {
  commands.ButtonInstrumentPlayClick();
  TPlaybackChannel& c = song().Channels[0];
  EXPECT_EQ(c.PreviewPending, kTrue);
  EXPECT_EQ(c.PreviewCell.Note, 48);
  EXPECT_EQ(c.PreviewCell.Instrument, 1);
  EXPECT_EQ(c.PreviewCell.Volume, 255);
  EXPECT_EQ(c.PreviewCell.Effect, 0);
  commands.ButtonInstrumentStopClick();
  EXPECT_EQ(c.PreviewCell.Note, 254);
  EXPECT_EQ(c.PreviewCell.Instrument, 0);

  // Keys: a mapping that knows "Q" (semitone 0) and "I" (octave up, 0).
  const TNoteKeyMapping mapping = [](std::uint8_t key, std::int32_t& semitone, std::int32_t& octave) {
    if (key == 'Q') return semitone = 0, true;
    if (key == 'I') return semitone = 0, ++octave, true;
    return false;
  };
  state.CurrentInstrument = 5;
  c.PreviewPending = kFalse;
  EXPECT_TRUE(commands.InstrumentListKeyDown('Q', 4, mapping));
  EXPECT_EQ(c.PreviewCell.Note, 48);
  EXPECT_EQ(c.PreviewCell.Instrument, 5);
  EXPECT_TRUE(commands.InstrumentListKeyDown(8, 4, mapping));  // Backspace: note off
  EXPECT_EQ(c.PreviewCell.Note, 253);
  EXPECT_TRUE(commands.InstrumentListKeyDown('1', 4, mapping));  // note cut
  EXPECT_EQ(c.PreviewCell.Note, 254);
  c.PreviewPending = kFalse;
  EXPECT_TRUE(commands.InstrumentListKeyDown('Z', 4, mapping));  // rejected: swallowed, silent
  EXPECT_TRUE(commands.InstrumentListKeyDown('I', 9, mapping));  // octave 10: silent
  EXPECT_EQ(c.PreviewPending, kFalse);
  EXPECT_FALSE(commands.InstrumentListKeyDown(0x70, 4, mapping));  // F1 passes on
  EXPECT_TRUE(TInstrumentCommands::InstrumentListKeyUp('A'));
  EXPECT_FALSE(TInstrumentCommands::InstrumentListKeyUp(0x26));
}
