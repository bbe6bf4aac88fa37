// Song data life cycle: an empty song with its defaults, and freeing what a
// song owns. Playback state is reset in ReplayerReset.cpp.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/CodeModules.h"
#include "engine/DefaultCode.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/SincTable.h"

namespace morvandelisk {

namespace {

void ZeroRecord(TSongEngine* song) {
  // The record is trivially copyable; value-initialising it in place zeroes
  // every byte without a 6 MB temporary.
  std::memset(static_cast<void*>(song), 0, sizeof(TSongEngine));
}

}  // namespace

void SongInit(TSongEngine* song, std::int32_t sampleRate) {
  InitSincTable();  // once per process: loads the cache file or builds it
  ZeroRecord(song);
  std::memset(song->Orders, kOrderEnd, sizeof(song->Orders));

  song->SharedCode = CreateCodeModule(kFalse, kDefaultSharedCode, kDefaultSharedCodeLength);
  song->GlobalCode = CreateCodeModule(kFalse, kDefaultGlobalCode, kDefaultGlobalCodeLength);

  song->RowsPerBeat = 4;
  song->RowsPerMeasure = 16;

  TSongHeader& header = song->Header;
  header.InitialSpeed = 6;
  header.InitialTempo = 125;
  header.GlobalVolume = 128;
  header.MasterVolume = kMasterVolumeStereo | 48;
  header.DefaultPan = kDefaultPanValid;
  // The version the module writer stores: with 0 here the replayer would pick
  // the old-version fast slides, and a new song would play differently after
  // its first Save.
  header.CreatedWith = kCreatedWithThisProgram;
  song->OwnFormat = kTrue;

  song->SampleRate = sampleRate;
  song->InverseSampleRate = 1.0 / sampleRate;
  song->DeclickDecay = static_cast<float>(std::exp(-1.0 / (sampleRate * 0.002825)));
  for (int i = 0; i < 16; ++i) song->SemitoneRatios[i] = std::exp(i * std::log(2.0) / 12.0);
  for (int n = 0; n < kNoteRatioCount; ++n) song->NotePeriodRatios[n] = std::exp(-n * std::log(2.0) / 12.0);

  for (auto& pattern : song->Patterns)
    for (auto& row : pattern)
      for (auto& cell : row) cell = kEmptyCell;

  header.OrderCount = 1;
  song->Orders[0] = 0;

  for (int c = 0; c < kSongChannels; ++c) {
    header.ChannelSettings[c] = static_cast<std::uint8_t>(c < 16 ? ((c & 1) * 8) | (c >> 1) : c);
    song->ChannelPanning[c] = 0xA7;  // centre, position valid, position 7
  }
  for (int i = 0; i < kChannelRecords; ++i) song->ChannelOrder[i] = i;
  for (int c = 0; c < kSongChannels; ++c) song->ChannelBuffers[c] = song->Channels[c].Output;

  PlaybackReset(song);
  StartMixerWorkers(song);
}

void SongDone(TSongEngine* song) {
  // Asks the workers to end, waits for them (at most a second) and frees them.
  StopMixerWorkers(song);
  for (auto& instrument : song->Instruments) FreeInstrument(song, &instrument);
  UnlinkCodeModule(song, song->GlobalCode);
  UnlinkCodeModule(song, song->SharedCode);
  ZeroRecord(song);
}

void ChangeToOwnFormat(TSongEngine* song) {
  if (song->OwnFormat) return;
  song->OwnFormat = kTrue;
  // S3M notes always start from silence; in the own format only those of
  // instruments that ask for it do, so every sample asks for it and the song
  // sounds as it did.
  for (TSongInstrument& instrument : song->Instruments)
    if (instrument.Type == kInstrumentSample) instrument.Flags |= kInstrumentFlagRampIn;
}

void FreeInstrumentSampleData(TSongEngine* /*song*/, TSongInstrument* instrument) {
  std::free(instrument->SampleData);
  std::free(instrument->PreparedLeft);  // one block with PreparedRight
  instrument->SampleData = nullptr;
  instrument->PreparedLeft = nullptr;
  instrument->PreparedRight = nullptr;
}

void FreeInstrument(TSongEngine* song, TSongInstrument* instrument) {
  FreeInstrumentSampleData(song, instrument);
  std::free(instrument->ExtraData);
  instrument->ExtraData = nullptr;
  UnlinkCodeModule(song, instrument->CodeData);
}

}  // namespace morvandelisk
