// What songprobe does, as functions the oracle tests and benchmarks call
// directly: load a module file, walk the song row by row the way
// CalculateSongLength runs it, render it, and write float WAV files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/MorvandeliskEngine.h"

namespace songprobe {

// A song record initialised at 44,100 Hz (the rate of every caller in the
// program; tests may ask for another) and released with SongDone.
struct SongDeleter {
  void operator()(morvandelisk::TSongEngine* song) const;
};
using SongPtr = std::unique_ptr<morvandelisk::TSongEngine, SongDeleter>;
SongPtr NewSong(int sampleRate = 44100);

// Reads the file and loads it into a fresh song; nullptr with a one-line
// message when the file cannot be read or the reader refuses it.
SongPtr LoadSongFile(const std::filesystem::path& path, std::string& error, int sampleRate = 44100);

struct RowVisit {
  int Order, Pattern, Row;
  std::int64_t Frame;  // first frame of the row
};

struct SongWalk {
  std::vector<RowVisit> Rows;
  std::int64_t Frames = 0;        // as CalculateSongLength counts them (end tick included)
  double ExactFrames = 0;         // the same ticks at their exact length, SampleRate x 2.5 / tempo
  std::int32_t LongestTick = 0;   // frames of the longest tick
  std::int32_t LastTick = 0;      // frames of the tick that found the end
};

// Runs the replayer without rendering from the start to the song's end (the
// ticks of CalculateSongLength), then resets it.
SongWalk WalkSong(morvandelisk::TSongEngine* song);

// Renders from the start through the song's end (or maxSeconds when that is
// above 0) as interleaved stereo floats.
std::vector<float> RenderSong(morvandelisk::TSongEngine* song, double maxSeconds);

// 32-bit float stereo WAV.
bool WriteFloatWav(const std::filesystem::path& path, const std::vector<float>& frames, int sampleRate);

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path, bool& ok);
bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace songprobe
