#include "tools/songprobe/SongProbe.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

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
  if (!LoadModule(song.get(), bytes.data(), bytes.size())) {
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
  std::vector<std::uint8_t> b;
  auto put = [&](const void* p, std::size_t n) {
    b.insert(b.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
  };
  auto u32 = [&](std::uint32_t v) { put(&v, 4); };
  auto u16 = [&](std::uint16_t v) { put(&v, 2); };
  const std::uint32_t dataBytes = std::uint32_t(frames.size() * sizeof(float));
  put("RIFF", 4);
  u32(36 + dataBytes);
  put("WAVE", 4);
  put("fmt ", 4);
  u32(16);
  u16(3);  // IEEE float
  u16(2);
  u32(std::uint32_t(sampleRate));
  u32(std::uint32_t(sampleRate) * 8);
  u16(8);
  u16(32);
  put("data", 4);
  u32(dataBytes);
  put(frames.data(), dataBytes);
  return WriteFile(path, b);
}

}  // namespace songprobe
