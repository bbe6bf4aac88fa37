// The instrument panel's commands on plain data: creation and deletion, the
// header, loop and option edits, the sample tools (range edits, Normalize,
// Fix loops, cross-fade, resampler), the WAV import and export and the note
// preview, and the refresh decision that says what the panel shows. The
// window reaches them through TInstrumentView and the user through TDialogs,
// so they run in tests with a null view and scripted answers.
//
// Song data changes only under the engine lock. Long computations (Normalize,
// Fix loops, Resample, reading a WAV file) run on a copy outside the lock (the
// main thread is the only writer of song data) and store their result in one
// short hold, so the audio fill never waits for them.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "app/dialogs/Dialogs.h"
#include "app/core/InstrumentSampleTools.h"
#include "app/core/MainWindowState.h"
#include "resynthesis/YelkStream.h"

namespace morvandelisk {

// What the commands ask of the window.
class TInstrumentView {
 public:
  virtual ~TInstrumentView() = default;
  virtual void StopPlayback() = 0;  // the Stop command
  // InstrumentNumber -1, no sample data, length 0, before sample data changes.
  virtual void DetachWaveEditor() = 0;
  virtual void RepaintWaveEditor() = 0;
  // The panel refresh (InstrumentListBoxClick with no sender).
  virtual void RefreshInstrumentPanel() = 0;
  virtual void RepaintInstrumentList() = 0;
};

class TNullInstrumentView : public TInstrumentView {
 public:
  void StopPlayback() override {}
  void DetachWaveEditor() override {}
  void RepaintWaveEditor() override {}
  void RefreshInstrumentPanel() override {}
  void RepaintInstrumentList() override {}
};

// ---------------------------------------------------------------------------
// The refresh decision

enum class TInstrumentPanelKind { None, Sample, Code, CodeSample };

struct TInstrumentPanelContent {
  TInstrumentPanelKind Kind = TInstrumentPanelKind::None;
  bool Valid = false;  // CurrentInstrument in 1..99: the header fields below are set
  QString Name, FileName;
  std::int64_t C4Speed = 0;
  std::int32_t Volume = 0;
  bool RampingEnabled = false, RampingChecked = false;
  QString Format1, Format2, Format3;
  QString SizeLabel;  // "2239 bytes", or empty
  bool SampleShown = false, SynthShown = false, MiddleSynthCodeShown = false;
  // The "Convert to" group lies on the sample panel: shown and enabled with
  // it, for a code-generated sample too (its conversions refuse by
  // themselves, and "Mono" and "Stereo" tell why when the pack is not PCM).
  bool ConvertShown = false;
  // Of those, DPCM 8 and 16 bit, IMA ADPCM and WRS: the own format only.
  bool OwnFormatConversionsEnabled = false;
  QString MainHolderCaption, SynthHolderCaption;
  // The sample part.
  bool Loop = false;
  std::int64_t LoopStart = 0, LoopEnd = 0, Length = 0, CrossfadeStart = 0;
  std::int32_t CrossfadeType = 0;
  bool Stereo = false;
  // The code part (type 8).
  bool ClickRemoval = false, VolumeIsVelocity = false;
  // The instrument code editor's text: set for the code kinds (empty when
  // SourceLength is below 2), emptied for a valid instrument without code.
  bool CodeTextSet = false;
  std::string CodeText;  // the module's first SourceLength - 1 bytes
};

inline constexpr char kNoKnownInstrumentType[] = "No known instrument type";
inline constexpr char kSamplerInstrumentCaption[] =
    "Sorry, but the current selected instrument is a sampler instrument!";
inline constexpr char kSynthInstrumentCaption[] = "Sorry, but the current selected instrument is a synth instrument!";

TInstrumentPanelContent DescribeInstrumentPanel(const TSongEngine& song, std::int32_t currentInstrument);

// The name as the list row and the name field show it: up to the first zero
// byte, trailing characters below 33 removed.
// Bytes that are not UTF-8 read in the code page of the song's format.
QString InstrumentNameText(const TSongInstrument& instrument, bool ownFormat);
// What the name fields store of a typed name, in bytes of UTF-8: the name
// always ends in a zero byte, the file name fills its 12 bytes.
inline constexpr std::size_t kInstrumentNameTypedLength = sizeof(TSongInstrument::Name) - 1;
inline constexpr std::size_t kInstrumentFileNameTypedLength = sizeof(TSongInstrument::FileName);
QString InstrumentFileNameText(const TSongInstrument& instrument, bool ownFormat);
// "NN. name" of list row `index` (0-based).
QString InstrumentListRowText(const TSongEngine& song, int index);
// The stored size of the sample by its pack (0 for an unknown pack).
std::int64_t StoredSampleSize(const TSongInstrument& instrument);

// ---------------------------------------------------------------------------
// The commands

enum class TInstrumentOption { VolumeRampingNoteStart, ClickRemovalFadeOut, VolumeIsVelocity };

inline constexpr char kDeleteInstrumentQuestion[] = "Want you really delete this instrument?";
inline constexpr char kResampleQuestion[] =
    "Want you really resample this sample without to save? Sample sound precision loss is possible!";

// Maps a virtual key to a semitone and an octave change (the pattern
// editor's note keys under the current layout).
using TNoteKeyMapping = std::function<bool(std::uint8_t key, std::int32_t& semitone, std::int32_t& octave)>;

class TInstrumentCommands {
 public:
  TInstrumentCommands(TFormMainState& state, TDialogs& dialogs, TInstrumentView& view)
      : state_(state), dialogs_(dialogs), view_(view) {}

  // The current instrument, or nullptr outside 1..99.
  TSongInstrument* Current() const;

  // Creation and deletion (the buttons stop playback first).
  void CreateSampleInstrument();
  void CreateCodeInstrument();
  void CreateCodeSampleInstrument();
  void ButtonInstrumentCreateSampleClick();
  void ButtonInstrumentCreateSynthClick();
  void ButtonInstrumentCreateSynthSampleClick();
  void ButtonInstrumentDeleteClick();
  // The three option check boxes; true when the song changed.
  bool SetOption(TInstrumentOption option, bool checked);

  // Header and loop edits; each true when the song changed.
  bool SetName(const QString& text);
  bool SetFileName(const QString& text);
  bool SetC4Speed(std::int64_t value);
  bool SetVolume(std::int32_t value);
  bool SetLoop(bool on);
  bool SetLoopStart(std::int64_t value);
  bool SetLoopEnd(std::int64_t value);
  bool SetCrossfadeType(std::int32_t index);
  bool SetCrossfadeStart(std::int64_t value);
  void CommitCrossfadeStart(std::int64_t value);  // the spin edit left

  // The sample tools. Paste may move the selection (to a cursor).
  void Clear();
  void Copy(const TWaveSelection& selection);
  void Cut(const TWaveSelection& selection);
  void DeleteRange(const TWaveSelection& selection);
  void Paste(TWaveSelection& selection);
  void Normalize();
  void FixLoops();
  void Resample(std::uint32_t targetRate);

  // WAV import and export. Load: true with the instrument replaced; false
  // with the slot unchanged and an error box naming the file and the reason.
  bool LoadInstrumentWAV(TYelkStream& stream, const QString& fileName);
  bool LoadSampleFile(const QString& fileName);
  bool SaveInstrumentWAV(TYelkStream& stream);
  bool SaveSampleFile(const QString& fileName);
  // The Load and Save dialogs: the title, the WAV filter, ".wav".
  static TFileDialogSpec SampleDialogSpec(const QString& title);

  // The note preview on channel 0.
  void PreviewNote(std::uint8_t note, std::uint8_t instrument);
  void ButtonInstrumentPlayClick() { PreviewNote(48, std::uint8_t(state_.CurrentInstrument)); }
  void ButtonInstrumentStopClick() { PreviewNote(254, 0); }
  // A key pressed in the instrument list: true when it is consumed.
  bool InstrumentListKeyDown(std::uint16_t key, std::int32_t octave, const TNoteKeyMapping& mapping);
  static bool InstrumentListKeyUp(std::uint16_t key);

 private:
  void EditSamples(bool stop, const std::function<void(TSongInstrument&)>& edit);
  void Refused(const QString& text);

  TFormMainState& state_;
  TDialogs& dialogs_;
  TInstrumentView& view_;
};

}  // namespace morvandelisk
