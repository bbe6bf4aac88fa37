// The WAV song export without its window: renders the whole song, faster
// than real time on the calling thread, into a 32-bit float stereo WAV file.
// The normal export plays the song once from its start; the loop export
// renders one silent pass first, so that what still rings at the song's end
// rings on at the start of the file and the file loops seamlessly.
//
// The main window supplies the hooks: the audio output's deactivate and
// activate, the sound device reset, the progress window and the engine
// lock. Every path, success or failure, ends with the song stopped at its
// start, progress 100, the output active again and the device reset.
// The output's lock comes before the engine lock: the output is deactivated
// before the engine lock is taken, and activated and reset only after it is
// released; the progress hook runs under the engine lock and must not touch
// the output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/MorvandeliskEngine.h"
#include "platform/Locks.h"
#include "platform/Stream.h"

namespace morvandelisk {

// The RIFF size field holds data + 36 in 32 bits.
inline constexpr std::uint64_t kWaveDataLimit = 0xFFFFFFFFull - 36;
inline constexpr std::int32_t kWaveExportFrames = 192000;
inline constexpr std::int32_t kWaveExportPageSize = 1048576;
inline constexpr std::int32_t kWaveExportPages = 16;

struct TWaveExportHooks {
  platform::RecursiveLock* EngineLock = nullptr;
  std::function<void()> DeactivateAudio;
  std::function<void()> ActivateAudio;
  std::function<void()> ResetSoundDevice;
  // 0..100, after every render call; the window pumps only on a change.
  std::function<void(std::int32_t)> Progress;

  // Tests: a lower size limit, and a stream put between the page cache and
  // the file (to make writes fail).
  std::uint64_t DataLimit = kWaveDataLimit;
  std::function<std::unique_ptr<platform::TStream>(platform::TStream* file)> WrapFile;
};

// The value the progress window shows for the song's position: 0..100 for
// the normal export; base + 0..50 for each pass of the loop export.
std::int32_t WaveExportProgress(const TSongEngine* song, bool loopExport, std::int32_t base);

// True when the file was written whole; false with "cannot write FILE:
// reason" in error, and no file (an earlier file of that name is kept).
bool RenderWaveExport(TSongEngine* song, const std::string& fileName, bool loopExport, const TWaveExportHooks& hooks,
                      std::string& error);

}  // namespace morvandelisk
