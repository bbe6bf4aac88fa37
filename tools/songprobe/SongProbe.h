// What songprobe does, as functions the oracle tests and benchmarks call
// directly: load a module file, walk the song row by row the way
// CalculateSongLength runs it, render it, and write float WAV files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/MorvandeliskEngine.h"
#include "engine/SongHandle.h"

namespace songprobe {

// A song record initialised at 44,100 Hz (the rate of every caller in the
// program; tests may ask for another) and released with SongDone.
using SongPtr = morvandelisk::TSongHandle;
using morvandelisk::NewSong;

// Reads the file and loads it into a fresh song; nullptr with a one-line
// message when the file cannot be read or the reader refuses it. The song's
// code is linked (and run) only with runCode. `missing`, when given, gets
// what a module file that ends before its data lacks, and what a MIDI file
// lost to the song's bounds (empty for a whole file that fits).
SongPtr LoadSongFile(const std::filesystem::path& path, std::string& error, int sampleRate = 44100,
                     bool runCode = false, std::string* missing = nullptr);

struct RowVisit {
  int Order, Pattern, Row;
  std::int64_t Frame;  // first frame of the row
};

struct SongWalk {
  std::vector<RowVisit> Rows;
  std::int64_t Frames = 0;       // as CalculateSongLength counts them (end tick included)
  double ExactFrames = 0;        // the same ticks at their exact length, SampleRate x 2.5 / tempo
  std::int32_t LongestTick = 0;  // frames of the longest tick
  std::int32_t LastTick = 0;     // frames of the tick that found the end
};

// Runs the replayer without rendering from the start to the song's end (the
// ticks of CalculateSongLength), then resets it.
SongWalk WalkSong(morvandelisk::TSongEngine* song);

// Renders from the start through the song's end (or maxSeconds when that is
// above 0), handing each block of interleaved stereo floats to Sink, which
// returns false to stop. Returns false when the sink stopped it.
bool RenderSongBlocks(morvandelisk::TSongEngine* song, double maxSeconds,
                      const std::function<bool(const float* frames, std::int32_t count)>& sink);

// The same, as interleaved stereo floats in memory.
std::vector<float> RenderSong(morvandelisk::TSongEngine* song, double maxSeconds);

// The same, streamed into a 32-bit float stereo WAV file as it renders,
// written safely (the old file survives any failure); false with the reason
// in Error.
bool RenderSongToWav(morvandelisk::TSongEngine* song, double maxSeconds, const std::filesystem::path& path,
                     std::string& error);

// The whole file as the window reads a song; false in ok, with the window's
// message in Error when given, for anything but a regular file within its
// size.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path, bool& ok, std::string* error = nullptr);
// Written safely; false with the reason in Error (when given).
bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string* error = nullptr);

}  // namespace songprobe
