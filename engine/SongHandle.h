// The one owner of a song record: whatever path drops it, SongDone runs
// first, so the mixer workers never outlive the record they read.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

struct TSongDeleter {
  void operator()(TSongEngine* song) const {
    SongDone(song);
    delete song;
  }
};
using TSongHandle = std::unique_ptr<TSongEngine, TSongDeleter>;

// A record made an empty song at sampleRate.
inline TSongHandle NewSong(std::int32_t sampleRate = 44100) {
  TSongHandle song(new TSongEngine());
  SongInit(song.get(), sampleRate);
  return song;
}

}  // namespace morvandelisk
