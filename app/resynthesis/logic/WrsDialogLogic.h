// The resynthesis dialog without its window: the source and result samples,
// the dialog's own clipboard, loop fixing, the two resynthesis modes, the
// compact stream with its presets, WAV files of the source and the played
// image. The Qt form (app/resynthesis/gui/FormWRS.h) only wires controls to it;
// tests drive it with scripted dialogs and a recording player.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/Dialogs.h"
#include "resynthesis/WrsAnalysis.h"
#include "resynthesis/YelkSample.h"

namespace morvandelisk {

// The wave editor's pitch-line entry (editors/WaveEditorCore.h). Declared
// only, so the window files that include this header need not include the
// editor's, whose spectrogram constants clash with the audio monitor's.
struct TEnvelopePoint;

// --- the dialog's settings -------------------------------------------------

struct TWRSMaskingSettings {
  bool FFTNoise = false;
  bool Clipping = false;  // shown, read by nothing
  double Volume = 0;
  std::int32_t InputFFTSize = 65536;
  std::int32_t OutputFFTSize = 65536;
  std::int32_t MinHz = 0;
  std::int32_t MaxHz = 22050;
};

enum : std::int32_t { kWRSModeSinusoidal = 0, kWRSModeSpectrumMasking = 1 };

struct TWRSDialogSettings {
  std::int32_t FFTSizeIndex = 7;  // item of "8" .. "32768"
  std::int32_t PartsIndex = 1;    // item of "2" .. "16384"
  std::int32_t Passes = 1;
  std::int32_t Mode = kWRSModeSinusoidal;
  TWRSSettings Sinusoidal;  // FFTSize and Parts follow from the two indexes
  TWRSMaskingSettings Masking;
};

// The transform sizes the two combo boxes give (clamped as the analysis
// clamps them).
std::int32_t WRSFFTSizeOfIndex(std::int32_t index);
std::int32_t WRSPartsOfIndex(std::int32_t index);
// The smallest power of two that is at least 16 and not below `value` (the
// masking group's size boxes on leaving them), at most 67,108,864.
std::int32_t SpectrumMaskingFFTSize(std::int64_t value);

// --- plain helpers of the dialog --------------------------------------------

// A RIFF WAVE image of 16-bit mono: each value x 32768, rounded half to even
// and clamped to -32767..32767. Empty for a sample without frames.
std::vector<std::uint8_t> BuildPlayImage(const TSample& sample);

// The noise generator of spectrum masking.
struct TNoiseRandomState {
  std::uint32_t XorShift = 0x193D5E81;
  std::uint32_t Lcg = 0x0589717B;
};
float NoiseRandom(TNoiseRandomState& state);

struct TKeyShapePathPoint {
  float X = 0, Y = 0, Z = 0;
};
using TKeyShapePathPoints = std::vector<TKeyShapePathPoint>;
struct TKeyShapePath {
  TKeyShapePathPoints Points;
  std::int32_t Count = 0;
};
static_assert(sizeof(TKeyShapePathPoint) == 12);

// Replaces the points by the path's corners (a ShortStraw corner finder).
void SimplifyKeyShapePath(TKeyShapePath& path);
// The corner finder on its own (exposed for tests): the corner points of
// `points` in order.
TKeyShapePathPoints FindKeyShapeCorners(const TKeyShapePathPoints& points);

// The pitch lines of the result view, one row per slot of the analysis.
std::vector<std::vector<TEnvelopePoint>> BuildPitchLines(const TYelkWRSAnalysis& analysis);

// Loop fixing of one loop on `data` (the source's values).
void FixLoop(const float* data, std::int32_t length, std::int32_t mode, std::int32_t& start, std::int32_t& end);

// The size report's compressor: bytes of the compressed form of the stream.
// Until the song-size compressor is part of the program, the caption names
// only the uncompressed size.
using TWRSCompressedSize = std::function<std::int64_t(const std::uint8_t* data, std::size_t size)>;
std::string WRSSizeReport(const std::vector<std::uint8_t>& stream, const TWRSCompressedSize& compressor);

// Plays a sound image from memory and returns when it has ended.
class TWRSSoundPlayer {
 public:
  virtual ~TWRSSoundPlayer() = default;
  virtual void PlayImage(const std::vector<std::uint8_t>& image) = 0;
};

// A range selection or a cursor of the source view, as the wave editor
// reports it.
struct TWRSSelection {
  bool HasSelection = false;
  bool SelectionIsPoint = false;
  std::int32_t Start = 0, End = 0;
  bool IsRange() const { return HasSelection && !SelectionIsPoint; }
};

// --- messages ----------------------------------------------------------------

inline const char kWRSNoStreamMessage[] =
    "You must analyze the sample or load a WRS preset first before this operation!";

// --- the dialog's state and commands -----------------------------------------

class TWRSDialogLogic {
 public:
  explicit TWRSDialogLogic(TDialogs* dialogs = nullptr, TWRSSoundPlayer* player = nullptr);
  ~TWRSDialogLogic();
  TWRSDialogLogic(const TWRSDialogLogic&) = delete;
  TWRSDialogLogic& operator=(const TWRSDialogLogic&) = delete;

  TDialogs* Dialogs;
  TWRSSoundPlayer* Player;
  TWRSCompressedSize Compressor;

  TSample SourceSample;
  TSample ResultSample;
  std::vector<float> ClipBuffer;  // ClipSize is its size x 4 bytes
  std::int32_t ClipRate = 0;
  std::vector<std::uint8_t> WRSStream;
  std::int32_t Accepted = 0;
  float ResultTimeScale = 1.0f;
  TWRSDialogSettings Settings;

  // What the result view shows besides the wave, and the size report.
  std::vector<std::vector<TEnvelopePoint>> ResultEnvelopes;
  std::string SizeReport;

  // Each show: empty stream and result, Accepted 0.
  void Show();
  // True when the dialog may close accepted; otherwise the message is shown.
  bool OK();
  void Cancel() { Accepted = 0; }

  // Runs the selected mode. False (with a message naming the setting, and
  // nothing changed) when the settings are refused or memory runs out.
  bool Synthese();
  bool SinusoidalResynthesis();
  bool SpectrumMaskingResynthesis();

  // Presets: the stream's bytes as a file.
  bool LoadPresetFile(const std::string& fileName);
  bool SavePresetFile(const std::string& fileName);
  void ButtonLoadPresetClick();
  void ButtonSavePresetClick();

  // WAV files of the source.
  bool LoadSampleFile(const std::string& fileName);
  bool SaveSampleFile(const std::string& fileName);
  void ButtonLoadSampleClick();
  void ButtonSaveSampleClick();

  // Clipboard editing; `selection` is the source view's, and the commands
  // return the selection the view takes afterwards.
  void Copy(const TWRSSelection& selection);
  void Cut(const TWRSSelection& selection);
  void Delete(const TWRSSelection& selection);
  TWRSSelection Paste(const TWRSSelection& selection);

  void FixLoops();
  void Clear() { ClearSample(SourceSample); }
  void Normalize() { NormalizeSample(SourceSample); }
  // Sets the loop (or the sustain loop) to a range selection.
  void SetLoop(const TWRSSelection& selection, bool sustain);
  void DeleteLoop(bool sustain);

  void PlaySample(const TSample& sample);

 private:
  void Refuse(const std::string& message);
  void RemoveRange(std::int32_t start, std::int32_t end);
};

}  // namespace morvandelisk
