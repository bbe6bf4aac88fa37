#include "app/core/ExportWave.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/core/ExportBufferedStream.h"
#include "engine/FloatWaveHeader.h"
#include "engine/Render.h"
#include "platform/SafeFileWriter.h"

namespace morvandelisk {

namespace {

class TooLongForWave : public platform::StreamError {
 public:
  TooLongForWave() : platform::StreamError("the song is too long for WAV") {}
};

void StartFromTheBeginning(TSongEngine* song) {
  PlaybackReset(song);
  song->LoopPattern = kFalse;
  song->Playing = kTrue;
  song->EndLoopCount = 0;
  song->SamplesLeftInTick = 0;
}

// The second pass of the loop export starts at order 0, row 0 with the
// channels, speed, tempo and effect memories the silent pass left.
void RestartOrderList(TSongEngine* song) {
  song->Playing = kTrue;
  song->EndLoopCount = 0;
  std::memset(song->OrderVisits, 0, sizeof(song->OrderVisits));
  std::memset(song->RowVisits, 0, sizeof(song->RowVisits));
  song->SongEnded = kFalse;
  song->PendingOrder = 0;
  song->PendingRow = 0;
  song->SamplesLeftInTick = 0;
  song->Tick = 0x3FFFFFFF;
  song->RowTick = 0x3FFFFFFF;
}

void StopAtTheStart(TSongEngine* song) {
  PlaybackReset(song);
  song->LoopPattern = kFalse;
  song->Playing = kFalse;
}

void Report(const TWaveExportHooks& hooks, std::int32_t value) {
  if (hooks.Progress) hooks.Progress(value);
}

void WriteHeader(platform::TStream& out, std::uint32_t dataBytes, std::int32_t sampleRate) {
  std::uint8_t header[kFloatWaveHeaderBytes];
  FloatWaveHeader(header, 2, std::uint32_t(sampleRate), dataBytes);
  if (out.Seek(0, platform::SeekOrigin::Beginning) != 0) throw platform::StreamError("Seek error");
  out.WriteBuffer(header, sizeof header);
}

// Steps inside the engine lock; the song is stopped at its start on the way
// out whether they finish or throw.
std::uint64_t RenderPasses(TSongEngine* song, bool loopExport, const TWaveExportHooks& hooks, platform::TStream& out) {
  struct StopGuard {
    TSongEngine* song;
    ~StopGuard() { StopAtTheStart(song); }
  } stop{song};

  std::vector<float> buffer(2 * std::size_t(kWaveExportFrames));
  StartFromTheBeginning(song);
  if (loopExport) {
    while (!song->SongEnded) {
      const std::int32_t n = RenderBufferChecked(song, buffer.data(), kWaveExportFrames, kFalse);
      Report(hooks, WaveExportProgress(song, true, 0));
      if (n <= 0) break;
    }
    RestartOrderList(song);
  }

  WriteHeader(out, 0, song->SampleRate);
  std::uint64_t total = 0;
  while (!song->SongEnded) {
    const std::int32_t n = RenderBufferChecked(song, buffer.data(), kWaveExportFrames, kFalse);
    if (n <= 0) break;
    const std::uint64_t bytes = 8 * std::uint64_t(n);
    if (total + bytes > hooks.DataLimit) throw TooLongForWave();
    total += bytes;
    out.WriteBuffer(buffer.data(), std::int64_t(bytes));
    Report(hooks, WaveExportProgress(song, loopExport, loopExport ? 50 : 0));
  }
  WriteHeader(out, std::uint32_t(total), song->SampleRate);
  out.Seek(0, platform::SeekOrigin::End);
  return total;
}

}  // namespace

std::int32_t WaveExportProgress(const TSongEngine* song, bool loopExport, std::int32_t base) {
  // An empty order list counts as one order; positions outside the list
  // (order 255 before the first row) must not show outside the bar. A song
  // that has ended has played its pass, wherever its last jump led.
  const std::int64_t orders = std::max<std::int64_t>(song->Header.OrderCount, 1);
  const std::int64_t position = std::int64_t(song->CurrentOrder) * 64 + std::int64_t(song->CurrentRow);
  const std::int64_t span = loopExport ? 50 : 100;
  const std::int64_t part = song->SongEnded ? span : std::clamp<std::int64_t>(position * span / (orders * 64), 0, span);
  return std::int32_t(std::clamp<std::int64_t>(part + base, 0, 100));
}

bool RenderWaveExport(TSongEngine* song, const std::string& fileName, bool loopExport, const TWaveExportHooks& hooks,
                      std::string& error) {
  if (hooks.DeactivateAudio) hooks.DeactivateAudio();
  Report(hooks, 0);
  bool ok = false;
  std::string target = fileName;
  try {
    platform::TSafeFileWriter file(fileName);
    target = file.Target();
    platform::TStream* inner = file.Stream();
    if (inner == nullptr) throw platform::StreamError(file.Error());
    std::unique_ptr<platform::TStream> wrapper;
    if (hooks.WrapFile) {
      wrapper = hooks.WrapFile(inner);
      inner = wrapper.get();
    }
    {
      TYelkBufferedStream out(inner, false, kWaveExportPageSize, kWaveExportPages);
      {
        std::unique_lock<platform::RecursiveLock> lock;
        if (hooks.EngineLock != nullptr) lock = std::unique_lock<platform::RecursiveLock>(*hooks.EngineLock);
        RenderPasses(song, loopExport, hooks, out);
      }
      // The last pages are written here, where a failure is still seen;
      // the page cache's destructor then has nothing left to lose.
      out.Flush();
    }
    if (!file.Commit()) throw platform::StreamError(file.Error());
    ok = true;
  } catch (const TooLongForWave& e) {
    error = "cannot write " + target + ": " + e.what();
  } catch (const platform::StreamError& e) {
    const std::string what = e.what();
    error = what.rfind("cannot write", 0) == 0 ? what : "cannot write " + target + ": " + what;
  } catch (const std::bad_alloc&) {
    error = "cannot write " + target + ": out of memory";
  }
  Report(hooks, 100);
  if (hooks.ActivateAudio) hooks.ActivateAudio();
  if (hooks.ResetSoundDevice) hooks.ResetSoundDevice();
  return ok;
}

}  // namespace morvandelisk
