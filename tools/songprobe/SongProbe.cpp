#include "tools/songprobe/SongProbe.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/MidiImport.h"
#include "engine/ModuleReader.h"
#include "engine/Processor.h"

#include "engine/Render.h"

namespace songprobe {

using namespace morvandelisk;

void SongDeleter::operator()(TSongEngine* song) const {
  SongDone(song);
  delete song;
}

SongPtr NewSong(int sampleRate) {
  SongPtr song(new TSongEngine());
  SongInit(song.get(), sampleRate);
  return song;
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = bool(in);
  if (!ok) return {};
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

SongPtr LoadSongFile(const std::filesystem::path& path, std::string& error, int sampleRate) {
  bool ok = false;
  const auto bytes = ReadFile(path, ok);
  if (!ok) {
    error = "cannot read " + path.string();
    return nullptr;
  }
  SongPtr song = NewSong(sampleRate);
  // MIDI files take the main window's import path (the song is 44,100 Hz).
  if (IsMidiFileName(path.string())) {
    TMidiImportSongRecord window(song.get());
    if (!ImportMidiFileData(window, bytes.data(), bytes.size())) {
      error = "not a MIDI file the importer accepts: " + path.string();
      return nullptr;
    }
  } else if (!LoadModule(song.get(), bytes.data(), bytes.size())) {
    error = "not a module the reader accepts: " + path.string();
    return nullptr;
  }
  PlaybackReset(song.get());
  return song;
}

SongWalk WalkSong(TSongEngine* song) {
  SongWalk walk;
  ScopedCodeFPUControl fpu;
  PlaybackReset(song);
  song->Playing = kTrue;
  song->EndLoopCount = 0;
  do {
    ProcessTick(song);
    if (song->NewRow && !song->SongEnded) {
      walk.Rows.push_back({song->CurrentOrder, song->CurrentPattern, song->CurrentRow, walk.Frames});
    }
    walk.Frames += song->SamplesPerTick;
    walk.ExactFrames += double(song->SampleRate) * 2.5 / song->Tempo;
    walk.LongestTick = std::max(walk.LongestTick, song->SamplesPerTick);
    walk.LastTick = song->SamplesPerTick;
  } while (!song->SongEnded && walk.Frames < kSongLengthLimit);
  PlaybackReset(song);
  song->Playing = kFalse;
  return walk;
}

std::vector<float> RenderSong(TSongEngine* song, double maxSeconds) {
  std::vector<float> frames;
  PlaybackReset(song);
  song->LoopPattern = kFalse;
  song->Playing = kTrue;
  song->EndLoopCount = 0;
  song->SamplesLeftInTick = 0;
  const std::int64_t limit =
      maxSeconds > 0 ? std::int64_t(maxSeconds * song->SampleRate) : std::int64_t(kSongLengthLimit);
  constexpr std::int32_t block = 192000;
  std::vector<float> buffer(2 * std::size_t(block));
  std::int64_t total = 0;
  while (total < limit) {
    const std::int32_t want = std::int32_t(std::min<std::int64_t>(block, limit - total));
    const std::int32_t got = RenderBufferChecked(song, buffer.data(), want, kFalse);
    if (got <= 0) break;
    frames.insert(frames.end(), buffer.begin(), buffer.begin() + 2 * std::size_t(got));
    total += got;
  }
  PlaybackReset(song);
  song->Playing = kFalse;
  return frames;
}

bool WriteFloatWav(const std::filesystem::path& path, const std::vector<float>& frames, int sampleRate) {
  const std::uint32_t dataBytes = std::uint32_t(frames.size() * sizeof(float));
  const std::uint32_t rate = std::uint32_t(sampleRate);
  std::uint8_t header[44];
  auto u32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(header + at, &v, 4); };
  auto u16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(header + at, &v, 2); };
  std::memcpy(header, "RIFF", 4);
  u32(4, 36 + dataBytes);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  u32(16, 16);
  u16(20, 3);  // IEEE float
  u16(22, 2);
  u32(24, rate);
  u32(28, rate * 8);
  u16(32, 8);
  u16(34, 32);
  std::memcpy(header + 36, "data", 4);
  u32(40, dataBytes);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  out.write(reinterpret_cast<const char*>(frames.data()), std::streamsize(dataBytes));
  return bool(out);
}

}  // namespace songprobe
