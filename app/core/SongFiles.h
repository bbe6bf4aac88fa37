// The file side of New, Open and Save on plain data: reading a song file
// safely, loading it into the song record, writing it back, and the texts
// the window shows about it.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/MainWindowState.h"
#include "engine/CodeModules.h"
#include "engine/MidiImport.h"

namespace morvandelisk {

inline constexpr std::uint64_t kMaxSongFileSize = std::uint64_t(1) << 30;

// Reads a whole regular file; a folder, FIFO or device, a missing file and a
// file over 1 GiB give false and the error text (nothing is allocated for a
// file that is too large).
bool ReadSongFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, QString& error);

// Whether a loaded (unlinked) song holds compiled code.
bool SongHasCompiledCode(const TSongEngine& song);

struct TSongLoad {
  bool Loaded = false;  // the reader accepted the file
  bool Midi = false;
  bool HasCompiledCode = false;
  std::string FileName;  // the MIDI file's name with ".mvk"
  std::string Missing;   // what a song file that ends before its data lacks; empty for a whole file
  std::string CutHeader;  // where a refused module file ends inside its headers; empty otherwise
  std::string CutMidi;    // where a refused MIDI file ends; empty otherwise
  std::string LeftOut;    // what an imported MIDI file lost to the song's bounds; empty when it fits
};

// Steps 2 to 6 of reading a song: under both locks the song is replaced by
// the file's (an empty song when the file is rejected), the replayer reset
// and Modified cleared. linkCode false keeps compiled code unlinked.
// A MIDI file is imported into the song that `window` shows.
TSongLoad LoadSongBytes(TFormMainState& state, TMidiImportWindow& window, const std::string& path,
                        const std::vector<std::uint8_t>& bytes, bool linkCode);

// New: the song replaced by an empty one under both locks.
void ReplaceWithEmptySong(TFormMainState& state);

enum class TSaveOutcome { Saved, TooLarge, CreateFailed };
// The save block: serialises under the engine lock, writes the whole file
// through a temporary file renamed over the old one, and clears Modified only
// after a complete write. `error` is the text to show for a failure.
TSaveOutcome SaveSongFile(TFormMainState& state, const std::string& path, QString& error);

// Window captions and message texts.
QString VersionText();
QString BuildDateText();  // "yyyy/mm/dd hh:mm:ss"
QString StartupCaption();
QString NewSongCaption();
QString SongCaption(const QString& fileName);

inline const char kDiscardQuestion[] = "Want you really clear this track without to save?";
inline const char kCloseQuestion[] = "Want you really close this track without to save?";
inline const char kFormatQuestion[] =
    "Want you really change the format of this track without to save? A data loss is possible because "
    "of non-supported features in the target format!";
inline const char kCompiledCodeQuestion[] =
    "This track contains compiled code that runs on this computer with your rights. Run its code only if "
    "you trust where the track comes from. Run it?";
inline const char kTooLargeToSave[] = "Unable to save this track: it is too large for the module format.";
QString RejectedFileText(const QString& fileName);
// The refusal of a song file cut inside its headers: a warning, since the
// file is no stranger's but one that lost its end.
QString CutHeaderFileText(const QString& fileName, const std::string& cutHeader);
// The refusal of a MIDI file that ends inside its header or before any note.
QString CutMidiFileText(const QString& fileName, const std::string& cut);
// The notice of a song opened from a file that ends before its data.
QString IncompleteFileText(const QString& fileName, const std::string& missing);
// The notice of a song opened from a MIDI file that outgrew the song's bounds.
QString LeftOutFileText(const QString& fileName, const std::string& leftOut);
// What the user is told of a module that stopped: a fault, a system call, or
// a call that overran its deadline (instrument 0: global code).
QString CodeNoticeText(int instrument, const TCodeFaultNotice& notice);

}  // namespace morvandelisk
