// Song files of any bytes through the window's commands with a null view:
// read (named .mid when the bytes look like a MIDI file, else .s3m), refresh
// the song controls, save. Compiled code is never linked (the question is
// answered No).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/SongCommands.h"
#include "app/core/SongFiles.h"
#include "tests/app/support/ScriptedDialogs.h"

namespace {

using namespace morvandelisk;

struct TFuzzWindow {
  TFormMainState State;
  TScriptedDialogs Dialogs{TScriptedDialogs::TUnscripted::No};
  TNullMainView View;
  TSongCommands Commands{State, Dialogs, View};
  std::filesystem::path Folder;
  TFuzzWindow() {
    State.Song = NewSongRecord();
    SongInit(State.Song.get(), 44100);
    PlaybackReset(State.Song.get());
    Folder = std::filesystem::temp_directory_path() / ("mvk_songfile_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Folder);
    Dialogs.StandingSaveName = QString::fromStdString((Folder / "saved").string());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TFuzzWindow* window = new TFuzzWindow();  // one song record, as the window has
  const bool midi = size >= 4 && (std::memcmp(data, "MThd", 4) == 0 || std::memcmp(data, "RIFF", 4) == 0);
  const std::filesystem::path file = window->Folder / (midi ? "input.mid" : "input.s3m");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (size) out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  window->State.Song->Modified = kFalse;
  window->Commands.LoadSongFile(QString::fromStdString(file.string()));
  if (window->State.Song->Modified) __builtin_trap();  // nothing the refresh does is an edit
  window->Commands.SaveAs();
  return 0;
}
