// Song data life cycle: an empty song with its defaults, and freeing what a
// song owns. Playback state is reset in ReplayerReset.cpp.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/DefaultCode.h"
#include "engine/HostFunctions.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/SincTable.h"

namespace morvandelisk {

namespace {

// The fields other threads read without the engine lock, in record order:
// the user interface thread polls Playing and FollowSong whatever the main
// thread does, also while New or Open zero the record.
struct TSharedField {
  std::size_t Offset, Size;
};
#define MORVANDELISK_SHARED(name) TSharedField{offsetof(TSongEngine, name), sizeof(TSongEngine::name)}
constexpr TSharedField kSharedFields[] = {
    MORVANDELISK_SHARED(ElapsedFrames),  MORVANDELISK_SHARED(CurrentRow),   MORVANDELISK_SHARED(CurrentOrder),
    MORVANDELISK_SHARED(Tick),           MORVANDELISK_SHARED(Playing),      MORVANDELISK_SHARED(FollowSong),
    MORVANDELISK_SHARED(PendingJobs),    MORVANDELISK_SHARED(RunningWorkers), MORVANDELISK_SHARED(TerminateWorkers),
    MORVANDELISK_SHARED(MultiThreaded),  MORVANDELISK_SHARED(FinishedJobs)};
#undef MORVANDELISK_SHARED
constexpr bool InRecordOrder() {
  for (std::size_t i = 1; i < std::size(kSharedFields); ++i)
    if (kSharedFields[i].Offset < kSharedFields[i - 1].Offset + kSharedFields[i - 1].Size) return false;
  for (const TSharedField& field : kSharedFields)
    if (field.Size != sizeof(std::int32_t) && field.Size != sizeof(std::int64_t)) return false;
  return true;
}
static_assert(InRecordOrder());

void ZeroRecord(TSongEngine* song) {
  // Every byte becomes zero without a 6 MB temporary; the shared fields
  // through atomic stores, so that a reader never races a plain write.
  auto* bytes = reinterpret_cast<unsigned char*>(song);
  std::size_t from = 0;
  for (const TSharedField& field : kSharedFields) {
    std::memset(bytes + from, 0, field.Offset - from);
    if (field.Size == sizeof(std::int64_t))
      std::atomic_ref<std::int64_t>(*reinterpret_cast<std::int64_t*>(bytes + field.Offset))
          .store(0, std::memory_order_relaxed);
    else
      std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(bytes + field.Offset))
          .store(0, std::memory_order_relaxed);
    from = field.Offset + field.Size;
  }
  std::memset(bytes + from, 0, sizeof(TSongEngine) - from);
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
  for (auto& area : song->ChannelDataAreas) area = AllocateGuarded(kChannelDataAreaSize);

  PlaybackReset(song);
  StartMixerWorkers(song);
}

void SongDone(TSongEngine* song) {
  // Asks the workers to end, waits for them (at most a second) and frees them.
  StopMixerWorkers(song);
  // Every deinitializer runs while the song's samples are still there: code
  // that holds a sample's frames may clear them on the way out.
  for (auto& instrument : song->Instruments) UnlinkCodeModule(song, instrument.CodeData);
  UnlinkCodeModule(song, song->GlobalCode);
  UnlinkCodeModule(song, song->SharedCode);
  for (auto& instrument : song->Instruments) FreeInstrument(song, &instrument);
  // What the code allocated and its deinitializers did not free goes with it.
  FreeSongHostMemory(song);
  for (auto& area : song->ChannelDataAreas) FreeGuarded(area);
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
  FreeSampleFrames(instrument->SampleData);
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
