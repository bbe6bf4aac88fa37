/*
 * Loads a song file through the same read and import paths the window uses, then drives the engine
 * without any sound device. WalkSong steps the replayer tick by tick to record rows and frame
 * counts. RenderSongBlocks renders fixed-size blocks into a caller's sink, and RenderSong and
 * RenderSongToWav collect those blocks in memory or stream them into a WAV file. Each walk or
 * render begins with PlaybackReset and ends with another reset and Playing cleared, so each one
 * starts from the song's start whatever ran on it before.
 */
#include "tools/songprobe/SongProbe.h"

#include <algorithm>
#include <cstring>

#include "app/core/SongFiles.h"
#include "engine/MidiImport.h"
#include "engine/ModuleReader.h"
#include "engine/Processor.h"

#include "engine/FloatWaveHeader.h"
#include "engine/Render.h"
#include "platform/SafeFileWriter.h"

namespace songprobe {

using namespace morvandelisk;

// On failure the reason is converted only when error is given; the bytes are returned as
// ReadSongFileBytes left them.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path, bool& ok, std::string* error) {
  // As the window opens a song: a folder, a pipe, a device or a file too
  // large to be a song is refused before anything is read or allocated.
  std::vector<std::uint8_t> bytes;
  QString reason;
  ok = ReadSongFileBytes(path.string(), bytes, reason);
  if (!ok && error != nullptr) *error = reason.toStdString();
  return bytes;
}

// The writer's reason reaches error only on failure and only when error is non-null.
bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
  std::string reason;
  if (platform::WriteFileSafely(path.string(), bytes.data(), bytes.size(), reason)) return true;
  if (error != nullptr) *error = reason;
  return false;
}

SongPtr LoadSongFile(const std::filesystem::path& path, std::string& error, int sampleRate, bool runCode,
                     std::string* missing) {
  bool ok = false;
  const auto bytes = ReadFile(path, ok, &error);
  if (!ok) return nullptr;
  SongPtr song = NewSong(sampleRate);
  // MIDI files take the main window's import path (the song is 44,100 Hz).
  if (IsMidiFileName(path.string())) {
    TMidiImportSongRecord window(song.get());
    TMidiFileCut cut;
    if (!ImportMidiFileData(window, bytes.data(), bytes.size(), &cut)) {
      const std::string where = MidiCutRefusalText(cut);
      error = "not a MIDI file the importer accepts: " + path.string() + (where.empty() ? "" : " (" + where + ")");
      return nullptr;
    }
    // The two texts are joined by one space only when both are non-empty: "A" and "B" give "A B",
    // while "" and "B" give "B".
    if (missing) {
      // A file cut early may also outgrow the song: both are told.
      *missing = MidiMissingText(cut);
      const std::string leftOut = MidiLeftOutText(cut);
      if (!leftOut.empty()) *missing += (missing->empty() ? "" : " ") + leftOut;
    }
  } else {
    TModuleMissingData cutOff;
    if (!LoadModule(song.get(), bytes.data(), bytes.size(), runCode, &cutOff)) {
      const std::string cut = HeaderCutText(cutOff);
      error = "not a module the reader accepts: " + path.string() + (cut.empty() ? "" : " (" + cut + ")");
      return nullptr;
    }
    if (missing) *missing = MissingDataText(cutOff);
  }
  // Both import paths end here, so the returned song always starts from its beginning.
  PlaybackReset(song.get());
  return song;
}

// The FPU control is held for the whole walk; a row is recorded on each tick that starts one
// before the end, with the frame count so far as its first frame, so the first row sits at frame
// 0.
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
    // Exact tick length, e.g. 44100 × 2.5 / 125 = 882 frames; SamplesPerTick is whole, so Frames
    // and ExactFrames can drift apart.
    walk.ExactFrames += double(song->SampleRate) * 2.5 / song->Tempo;
    walk.LongestTick = std::max(walk.LongestTick, song->SamplesPerTick);
    walk.LastTick = song->SamplesPerTick;
  } while (!song->SongEnded && walk.Frames < kSongLengthLimit);
  PlaybackReset(song);
  song->Playing = kFalse;
  return walk;
}

bool RenderSongBlocks(TSongEngine* song, double maxSeconds,
                      const std::function<bool(const float* frames, std::int32_t count)>& sink) {
  PlaybackReset(song);
  song->LoopPattern = kFalse;
  song->Playing = kTrue;
  song->EndLoopCount = 0;
  song->SamplesLeftInTick = 0;
  const std::int64_t limit =
      maxSeconds > 0 ? std::int64_t(maxSeconds * song->SampleRate) : std::int64_t(kSongLengthLimit);
  constexpr std::int32_t block = 192000;
  // Two floats per frame, for interleaved stereo.
  std::vector<float> buffer(2 * std::size_t(block));
  std::int64_t total = 0;
  bool finished = true;
  while (total < limit) {
    // A limit of 110,250 frames is done in one call; a longer render takes blocks of 192,000
    // frames, then the remainder.
    const std::int32_t want = std::int32_t(std::min<std::int64_t>(block, limit - total));
    const std::int32_t got = RenderBufferChecked(song, buffer.data(), want, kFalse);
    // A render that yields nothing ends the loop with finished still true; only the sink can make
    // it false.
    if (got <= 0) break;
    if (!sink(buffer.data(), got)) {
      finished = false;
      break;
    }
    total += got;
  }
  PlaybackReset(song);
  song->Playing = kFalse;
  return finished;
}

std::vector<float> RenderSong(TSongEngine* song, double maxSeconds) {
  std::vector<float> frames;
  RenderSongBlocks(song, maxSeconds, [&](const float* block, std::int32_t count) {
    frames.insert(frames.end(), block, block + 2 * std::size_t(count));
    return true;
  });
  return frames;
}

bool RenderSongToWav(TSongEngine* song, double maxSeconds, const std::filesystem::path& path, std::string& error) {
  platform::TSafeFileWriter out(path.string());
  std::uint8_t header[kFloatWaveHeaderBytes];
  FloatWaveHeader(header, 2, std::uint32_t(song->SampleRate), 0);
  out.Write(header, sizeof header);
  // A RIFF size field holds 32 bits: a longer render is cut there rather
  // than written with sizes that wrap.
  constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36 - 7;
  std::uint64_t dataBytes = 0;
  RenderSongBlocks(song, maxSeconds, [&](const float* frames, std::int32_t count) {
    std::uint64_t bytes = std::uint64_t(count) * 8;
    // Cut to whole frames: with 20 bytes of room left, 20 / 8 × 8 = 16 bytes, which is two frames.
    if (dataBytes + bytes > kMaxDataBytes) bytes = (kMaxDataBytes - dataBytes) / 8 * 8;
    if (!out.Write(frames, std::size_t(bytes))) return false;
    dataBytes += bytes;
    // Stops the render once less than one frame of room remains.
    return dataBytes + 8 <= kMaxDataBytes;
  });
  // The header written with size 0 before the data is rewritten in place; dataBytes fits 32 bits
  // because it never passes kMaxDataBytes.
  FloatWaveHeader(header, 2, std::uint32_t(song->SampleRate), std::uint32_t(dataBytes));
  // Success rests on this rewrite and Commit; otherwise the writer's own Error is the reason.
  if (out.WriteAt(0, header, sizeof header) && out.Commit()) return true;
  error = out.Error();
  return false;
}

}  // namespace songprobe
