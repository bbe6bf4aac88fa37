// The sequencer: ticks, rows, pattern delays, the order list, jumps, song end
// detection; the master gain; and the song length.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/Processor.h"
#include "engine/ReplayerInternal.h"

namespace morvandelisk {

namespace {

int UsableOrderCount(const TSongEngine* song) { return std::min<int>(song->Header.OrderCount, kOrderCount); }

// Finds the pattern of NextOrder, skipping 254 entries and starting over at
// order 0 at the song's end. Returns with CurrentPattern kNoPattern when there is
// none to play. Works on a local order position and stores CurrentOrder once:
// the user interface reads it without the lock and must never see the
// passing values of the search.
void FetchOrder(TSongEngine* song, bool forceFetch) {
  const int orderCount = UsableOrderCount(song);
  int order = song->CurrentOrder;
  // An order list with no pattern in it ({255}, {254, 255}, all 254) would
  // start over at order 0 for ever while the audio thread holds the engine
  // lock. After one full pass from order 0 that found no pattern, the
  // sequencer stays on no pattern and the song has ended.
  int restarts = 0;
  while (forceFetch || order != song->NextOrder) {
    forceFetch = false;
    song->LoopStartRow = 0;
    song->LoopCount = 0;
    order = song->NextOrder;
    song->CurrentPattern = kNoPattern;
    while (order >= 0 && order < orderCount) {
      const std::uint8_t entry = song->Orders[order];
      if (entry == kOrderSkip) {
        order += 1;
        song->NextOrder = order;
      } else {
        song->CurrentPattern = entry;
        break;
      }
    }
    if (order >= 0 && order < orderCount) {
      song->SongEnded = (song->SongEnded || (song->EndLoopCount == 0 && song->OrderVisits[order] > 0)) ? kTrue : kFalse;
      song->OrderVisits[order] += 1;
    }
    if (song->CurrentPattern != kNoPattern || song->LoopPattern) break;
    // The end of the song: an order byte 255 or the end of the order list.
    if (song->EndLoopCount == 0) {
      song->SongEnded = kTrue;
      break;
    }
    if (song->EndLoopCount > 0) song->EndLoopCount -= 1;
    if (orderCount == 0) break;
    if (restarts++ > 0) {
      song->SongEnded = kTrue;
      break;
    }
    order = 255;
    song->NextOrder = 0;
  }
  song->CurrentOrder = order;
}

}  // namespace

void AdvanceSequencer(TSongEngine* song) {
  song->VibratoRandom =
      static_cast<std::int32_t>((static_cast<std::uint32_t>(song->VibratoRandom) * 52719u + 5943u) & 0xFFFFu);
  song->RowStart = kFalse;
  song->NewRow = kFalse;
  song->Tick += 1;
  song->RowTick += 1;
  if (song->Tick >= song->Speed + song->ExtraTicks) {
    song->Tick = 0;
    song->PatternDelayLeft -= 1;
    if (song->PatternDelayLeft <= 0) {
      song->RowTick = 0;
      song->PatternDelayLeft = 0;
      song->ExtraTicks = 0;
      song->PatternDelay = 0;
      song->NewRow = kTrue;
    }
    song->RowStart = kTrue;
  }
  // While the song is stopped ticks and rows still count, but no row is
  // fetched.
  if (!song->NewRow || !song->Playing) return;

  // A pending order, or a B's jump, fetches the position even where it is
  // the one being played: only a fetch counts the visit that ends a song
  // looping back to it.
  bool forceFetch = song->JumpOrder >= 0 && song->JumpOrder == song->NextOrder;
  song->JumpOrder = -1;
  if (song->PendingOrder >= 0) {
    forceFetch = true;
    song->NextOrder = song->PendingOrder;
    song->PendingOrder = -1;
  }
  if (song->PendingRow >= 0) {
    song->NextRow = song->PendingRow;
    song->PendingRow = -1;
  }
  // Stored once, within 0..63: the user interface reads it without the lock.
  const int row = song->NextRow & 63;
  FetchOrder(song, forceFetch);
  song->CurrentRow = row;
  song->NextRow = (row + 1) & 63;
  if (song->NextRow == 0 && !song->LoopPattern) song->NextOrder = song->CurrentOrder + 1;

  if (song->EndLoopCount >= 0) {
    // Songs that loop through jumps end when one row has been played as often
    // as the song has rows.
    const int visit = song->CurrentPattern * kRowsPerPattern + song->CurrentRow;
    song->RowVisits[visit] += 1;
    if (song->RowVisits[visit] >= UsableOrderCount(song) * kRowsPerPattern) song->SongEnded = kTrue;
  }
}

void UpdateMasterGain(TSongEngine* song) {
  const double level = (song->Header.MasterVolume & 0x7F) / 127.0;
  song->MasterGainTarget = static_cast<float>(level * (song->GlobalVolume * (1.0 / 128.0)));
  if (song->FirstTickAfterReset) {
    song->MasterGain = song->MasterGainTarget;
    song->MasterGainFramesLeft = 0;
    song->MasterGainStep = 0.0f;
  } else if (song->MasterGainTarget != song->MasterGain) {
    song->MasterGainFramesLeft = song->SamplesPerTick;
    song->MasterGainStep = (song->MasterGainTarget - song->MasterGain) / song->SamplesPerTick;
  }
}

void ProcessTick(TSongEngine* song) {
  AdvanceSequencer(song);
  ProcessTickEffects(song);
  UpdateMasterGain(song);
  song->FirstTickAfterReset = kFalse;
}

std::int32_t CalculateSongLength(TSongEngine* song) {
  // The tick effects may call code instruments, which expect the x87 control
  // word the render entry loads.
  ScopedCodeFPUControl fpu;
  PlaybackReset(song);
  song->Playing = kTrue;
  song->EndLoopCount = 0;
  // Summed in 64 bits and capped, so that the run ends even for a song whose
  // end the loop detection cannot find.
  std::int64_t sum = 0;
  // The calls into each module for one row share its deadline (CodeModules.h):
  // the whole run holds the engine lock.
  std::optional<TCodeBatch> batch;
  std::int32_t batchOrder = -1, batchRow = -1;
  do {
    if (!batch || song->CurrentOrder != batchOrder || song->CurrentRow != batchRow) {
      batch.reset();
      batch.emplace(song);
      batchOrder = song->CurrentOrder;
      batchRow = song->CurrentRow;
    }
    ProcessTick(song);
    sum += song->SamplesPerTick;
  } while (!song->SongEnded && sum < kSongLengthLimit);
  batch.reset();
  PlaybackReset(song);
  song->Playing = kFalse;
  return static_cast<std::int32_t>(std::min(sum, kSongLengthLimit));
}

}  // namespace morvandelisk
