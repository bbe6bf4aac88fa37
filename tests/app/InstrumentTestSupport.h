// What the instrument panel's tests share: a song held as the window holds
// it, scripted dialogs, a view that counts what the commands asked of it,
// and a small RIFF WAVE builder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "app/core/InstrumentCommands.h"
#include "engine/CodeMemory.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/SamplePreparation.h"
#include "tests/app/support/ScriptedDialogs.h"

namespace morvandelisk::testinstr {

// Counts each call the commands make on the view, except RepaintWaveEditor, which does nothing. A
// test can then check how often playback was stopped: FailedSaveKeepsTheOldFile expects Stops to
// be 2 after two save attempts.
struct CountingView : TInstrumentView {
  int Stops = 0, Detaches = 0, Refreshes = 0, ListRepaints = 0;
  void StopPlayback() override { ++Stops; }
  void DetachWaveEditor() override { ++Detaches; }
  void RepaintWaveEditor() override {}
  void RefreshInstrumentPanel() override { ++Refreshes; }
  void RepaintInstrumentList() override { ++ListRepaints; }
};

// The command object is declared after state, dialogs and view, so those members are built before
// it takes its references to them.
struct InstrumentFixture : ::testing::Test {
  TFormMainState state;
  TScriptedDialogs dialogs{TScriptedDialogs::TUnscripted::No};
  CountingView view;
  TInstrumentCommands commands{state, dialogs, view};

  // Each test starts from a new 44,100 Hz song with instrument 1 selected.
  void SetUp() override {
    state.Song = NewSongRecord();
    SongInit(state.Song.get(), 44100);
    PlaybackReset(state.Song.get());
    state.Song->OwnFormat = kTrue;
    state.CurrentInstrument = 1;
  }
  void TearDown() override { SongDone(state.Song.get()); }
  TSongEngine& song() { return *state.Song; }
  // CurrentInstrument counts from 1, so instrument 1 is Instruments[0].
  TSongInstrument& current() { return song().Instruments[state.CurrentInstrument - 1]; }

  // A type-1 sample of `frames` frames, frame i holding (i, -i) / frames.
  void MakeSample(std::uint32_t frames, std::uint32_t loopStart = 0, std::uint32_t loopEnd = 0, bool loop = false) {
    // The new sample instrument's frames are replaced. At least one frame is allocated even when
    // frames is 0. With 100 frames, frame 50 holds (0.5, -0.5).
    commands.CreateSampleInstrument();
    TSongInstrument& i = current();
    FreeSampleFrames(i.SampleData);
    i.SampleData = AllocateSampleFrames(std::max<std::uint32_t>(frames, 1));
    for (std::uint32_t f = 0; f < frames; ++f) {
      i.SampleData[2 * f] = float(f) / float(frames);
      i.SampleData[2 * f + 1] = -float(f) / float(frames);
    }
    i.Length = frames;
    i.LoopStart = loopStart;
    i.LoopEnd = loopEnd;
    // Bit 1 is the loop flag and is set only when loop is true. Bits 2 and 4 are always set;
    // WriterLayout clears bit 2 to get a one-channel file.
    i.Flags = std::uint8_t((loop ? 1 : 0) | 2 | 4);
    PrepareSample(state.Song.get(), &i);
    // Cleared so that a test can tell whether a later command set Modified.
    song().Modified = kFalse;
  }
};

// A RIFF WAVE file, chunk by chunk.
struct WavBuilder {
  std::vector<std::uint8_t> bytes;
  // The size word is written as 0 and patched by Finish. Both ids can be chosen so that tests can
  // build "riff" and "wave" variants.
  explicit WavBuilder(const char* riff = "RIFF", const char* form = "WAVE") {
    Id(riff);
    U32(0);
    Id(form);
  }
  // Copies exactly four bytes, so id must hold at least four characters.
  void Id(const char* id) { bytes.insert(bytes.end(), id, id + 4); }
  // Little-endian: 0x12345678 is written as 78 56 34 12.
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(v >> (8 * i)));
  }
  void U16(std::uint16_t v) {
    bytes.push_back(std::uint8_t(v));
    bytes.push_back(std::uint8_t(v >> 8));
  }
  void Raw(const std::vector<std::uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  // Writes a 16-byte fmt body. For stereo 16-bit at 22,050 Hz, the byte rate is 22050 * 2 * 16 / 8
  // = 88,200 and the block align is 4. The id parameter lets a test write a "pcm " chunk of the
  // same shape.
  void Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const char* id = "fmt ") {
    Id(id);
    U32(16);
    U16(tag);
    U16(channels);
    U32(rate);
    U32(rate * channels * bits / 8);
    U16(std::uint16_t(channels * bits / 8));
    U16(bits);
  }
  void Data(const std::vector<std::uint8_t>& body) {
    Id("data");
    // The size is the body's length, and no pad byte follows an odd body.
    U32(std::uint32_t(body.size()));
    Raw(body);
  }
  void Smpl(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& loops) {
    Id("smpl");
    // The header is nine words (36 bytes): seven zeros, the loop count, then a zero. Each loop
    // record adds 24 bytes, so two loops give 84.
    U32(std::uint32_t(36 + 24 * loops.size()));
    for (int i = 0; i < 7; ++i) U32(0);
    U32(std::uint32_t(loops.size()));
    U32(0);
    // Each loop record is six words, with start and end as the third and fourth.
    for (const auto& [start, end] : loops) {
      U32(0);
      U32(0);
      U32(start);
      U32(end);
      U32(0);
      U32(0);
    }
  }
  // The RIFF size counts everything after the first eight bytes. It is copied in host byte order.
  std::vector<std::uint8_t> Finish() {
    const std::uint32_t size = std::uint32_t(bytes.size() - 8);
    std::memcpy(bytes.data() + 4, &size, 4);
    return bytes;
  }
};

}  // namespace morvandelisk::testinstr
