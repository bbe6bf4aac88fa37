// songprobe: loads a module with the engine and reports on it, renders it or
// saves it again. Developer tool; exit status 1 with a one-line message on
// stderr for anything it cannot do.
//
//   songprobe info FILE [--run-code]
//   songprobe rows FILE [--run-code]
//   songprobe render FILE OUT.wav [--seconds S] [--run-code]
//   songprobe save FILE OUT [--s3m|--mvk|--stripped] [--run-code]
//   songprobe play FILE [--seconds S] [--run-code]
//
// A song's code is linked and run only with --run-code; a module of it that
// faults, makes a system call or overruns its deadline is stopped, the tool
// goes on, and the notice the window would show goes to stderr. Files are
// written through a temporary file and renamed over the target once
// complete: the old file survives a full disk.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "audio/Audio.h"
#include "engine/CodeCall.h"
#include "engine/CodeModules.h"
#include "engine/ModuleFormat.h"
#include "engine/ModuleWriter.h"
#include "engine/SincTable.h"
#include "platform/ExecutableMemory.h"
#include "platform/SafeFileWriter.h"
#include "platform/Thread.h"
#include "tools/songprobe/SongProbe.h"

using namespace morvandelisk;

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "songprobe: %s\n", message.c_str());
  return 1;
}

// The notices of the modules stopped since the last call, one line each
// (those of the song's deinitializers too, once the song has closed), and
// one line for those the queue had no room for.
void ReportStoppedCode(const TSongEngine* song) {
  for (const std::string& text : TakeCodeFaultNoticeTexts(song)) std::fprintf(stderr, "songprobe: %s\n", text.c_str());
}

int Usage() {
  return Fail(
      "usage: songprobe info FILE | rows FILE | render FILE OUT.wav [--seconds S] | "
      "save FILE OUT [--s3m|--mvk|--stripped] | play FILE [--seconds S]; each takes --run-code to run "
      "the song's code");
}

const char* FormatName(const TSongHeader& h) {
  if (SameMagic(h.Magic, kModuleMagicS3M)) return "S3M";
  if (SameMagic(h.Magic, kModuleMagicOwn)) return "MVEM";
  if (SameMagic(h.Magic, kModuleMagicStripped)) return "MVSM";
  return "?";
}

int Info(TSongEngine* song) {
  const TSongHeader& h = song->Header;
  std::printf("title: %.28s\n", h.Title);
  std::printf("format: %s\n", FormatName(h));
  std::printf("orders: %d\n", h.OrderCount);
  std::printf("order list:");
  for (int k = 0; k < h.OrderCount && k < kOrderCount; ++k) std::printf(" %d", song->Orders[k]);
  std::printf("\nenabled channels:");
  for (int c = 0; c < kSongChannels; ++c) {
    if (!(h.ChannelSettings[c] & 0x80)) std::printf(" %d", c);
  }
  std::printf("\n");
  for (int i = 1; i <= kInstrumentCount; ++i) {
    const TSongInstrument& ins = song->Instruments[i - 1];
    if (ins.Type == 0 && ins.Length == 0) continue;
    std::printf("instrument %d: type %d length %u loop %s %u-%u pack %d%s%s\n", i, ins.Type, ins.Length,
                (ins.Flags & kInstrumentFlagLoop) ? "on" : "off", ins.LoopStart, ins.LoopEnd, ins.Pack,
                (ins.Flags & kInstrumentFlagStereo) ? " stereo" : "",
                (ins.Flags & kInstrumentFlag16Bit) ? " 16-bit" : "");
  }
  const std::int32_t frames = CalculateSongLength(song);
  std::printf("length: %d frames, %.3f s\n", frames, frames / 44100.0);
  return 0;
}

int Rows(TSongEngine* song) {
  const songprobe::SongWalk walk = songprobe::WalkSong(song);
  for (const auto& r : walk.Rows) {
    std::printf("%d %d %d %lld\n", r.Order, r.Pattern, r.Row, static_cast<long long>(r.Frame));
  }
  return 0;
}

int Render(TSongEngine* song, int argc, char** argv) {
  if (argc < 4) return Usage();
  double seconds = 0;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      return Usage();
    }
  }
  std::string error;
  if (!songprobe::RenderSongToWav(song, seconds, argv[3], error)) return Fail(error);
  return 0;
}

int Save(TSongEngine* song, int argc, char** argv) {
  if (argc < 4) return Usage();
  bool stripped = false;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--s3m") == 0) {
      song->OwnFormat = kFalse;
    } else if (std::strcmp(argv[i], "--mvk") == 0) {
      ChangeToOwnFormat(song);  // as the window's format change: the sound is kept
    } else if (std::strcmp(argv[i], "--stripped") == 0) {
      stripped = true;
    } else {
      return Usage();
    }
  }
  std::vector<std::uint8_t> bytes;
  if (!SaveModule(song, bytes, stripped, true)) return Fail("the song does not fit the module layout");
  std::string error;
  if (!songprobe::WriteFile(argv[3], bytes, &error)) return Fail(error);
  return 0;
}

const char* BackEndName(TOutputAudioAPI api) {
  switch (api) {
    case TOutputAudioAPI::oaaWinMM: return "ALSA";
    case TOutputAudioAPI::oaaPortAudio: return "PortAudio";
    case TOutputAudioAPI::oaaSDL2: return "SDL2";
    default: return "none";
  }
}

// Plays through the program's own output chain (ALSA, then PortAudio, then
// SDL2) until S seconds (default: the song's length) have been handed to the
// device.
int Play(TSongEngine* song, int argc, char** argv) {
  double seconds = 0;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (seconds <= 0) seconds = double(CalculateSongLength(song)) / song->SampleRate;
  PlaybackReset(song);
  song->LoopPattern = kFalse;
  song->EndLoopCount = 0;
  song->SamplesLeftInTick = 0;
  song->Playing = kTrue;
  platform::RecursiveLock engineLock;
  SetAudioEngineLock(&engineLock);
  StartAudioOutput(song);
  TOutputAudio* output = AudioOutput();
  const TOutputAudioAPI api = output->API();
  if (api == TOutputAudioAPI::oaaNone) {
    StopAudioOutput();
    SetAudioEngineLock(nullptr);
    return Fail("no sound device could be opened (ALSA, PortAudio, SDL2)");
  }
  std::fprintf(stderr, "songprobe: playing %.3f s through %s\n", seconds, BackEndName(api));
  const auto frames = std::int64_t(seconds * kAudioSampleRate);
  // A device that stops taking buffers must not hang the tool.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::int64_t(seconds * 1000) + 5000);
  while (output->FramesWritten() < frames && std::chrono::steady_clock::now() < deadline)
    platform::SleepMilliseconds(10);
  const bool complete = output->FramesWritten() >= frames;
  StopAudioOutput();
  SetAudioEngineLock(nullptr);
  return complete ? 0 : Fail("the sound device stopped taking buffers");
}

}  // namespace

int Run(int argc, char** argv);

// Under a limit on the address space the song's code never takes what the
// tool needs (CodeMemory.h: it keeps kTrackersKeptAddressSpace, the
// engine's own figure); whatever allocation of its own still fails is
// told, and ends the tool with status 1, not an abort.
int main(int argc, char** argv) {
  platform::BoundAllocatorArenas();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("songprobe: out of memory (a limit on the program's address space?)\n", stderr);
    return 1;
  }
}

int Run(int argc, char** argv) {
  // The code range and the code stack of this thread, which runs the song's
  // initializers and renders it, before the song's code can take the
  // address space, as the window has them.
  platform::CodeRange();
  PrepareCodeThread();
  // A file size limit makes writes fail with a reason, not end the tool.
  platform::IgnoreFileSizeSignal();
  // --run-code may stand anywhere after the file; the commands see the rest.
  bool runCode = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i >= 3 && std::strcmp(argv[i], "--run-code") == 0) {
      runCode = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command != "info" && command != "rows" && command != "render" && command != "save" && command != "play")
    return Usage();
  // The sinc tables from the user's cache folder (never the current
  // directory), or built there.
  InitSincTable(UserSincCachePath());
  std::string error, missing;
  songprobe::SongPtr song = songprobe::LoadSongFile(argv[2], error, 44100, runCode, &missing);
  if (!song) return Fail(error);
  // A file that ends early is read as far as it goes, and a MIDI file up to
  // the song's bounds, as the window reads them.
  if (!missing.empty()) std::fprintf(stderr, "songprobe: %s: %s\n", argv[2], missing.c_str());
  ReportStoppedCode(song.get());  // its initializers ran at the load
  int status = 0;
  if (command == "info") {
    status = Info(song.get());
  } else if (command == "rows") {
    status = Rows(song.get());
  } else if (command == "render") {
    status = Render(song.get(), argc, argv);
  } else if (command == "play") {
    status = Play(song.get(), argc, argv);
  } else {
    status = Save(song.get(), argc, argv);
  }
  std::fflush(stdout);
  ReportStoppedCode(song.get());
  // Closing the song runs its deinitializers: what stops there is told too.
  song.reset();
  ReportStoppedCode(nullptr);
  return status;
}
