// The "Convert to" commands of the sample panel on plain data: how each
// conversion changes an instrument's float data, Pack and Flags so that the
// data holds exactly what the module writer's stored form gives back, and
// the WRS hand-over to the two resynthesis dialogs. No window: the panel's
// buttons call RunSampleFormatConversion and RunWRSConversion (or the
// Apply functions under their own lock).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/core/Dialogs.h"
#include "app/core/MainWindowState.h"
#include "engine/MorvandeliskEngine.h"
#include "resynthesis/YelkSample.h"

namespace morvandelisk {

class TWRSDialogLogic;

enum class TSampleFormatConversion { PCM8Bit, PCM16Bit, DPCM8Bit, DPCM16Bit, IMAADPCM, Mono, Stereo };

// The encodings only the own format stores (WRS too): in an S3M song their
// buttons are disabled and their commands do nothing.
inline bool ConversionNeedsOwnFormat(TSampleFormatConversion conversion) {
  return conversion == TSampleFormatConversion::DPCM8Bit || conversion == TSampleFormatConversion::DPCM16Bit ||
         conversion == TSampleFormatConversion::IMAADPCM;
}

inline const char kConvertSampleQuestion[] =
    "Want you really change the format of this sample in this track without to save? Sample sound precision loss "
    "is possible!";
inline const char kConvertToPCMFirstMessage[] =
    "You must convert the sample to uncompressed PCM first before this operation!";

// --- the data changes (callers hold the engine lock) ---------------------------

// Every one of the 2 x Length values becomes its 8- or 16-bit step.
void QuantizeSampleFrames(float* frames, std::uint32_t length, bool sixteenBit);
// The data as the pack-5 writer stores it and the reader gives it back.
void ImaAdpcmRoundTrip(TSongInstrument& instrument);
// Data, Pack and Flags of one conversion; then PrepareSample.
void ApplySampleFormatConversion(TSongEngine* song, TSongInstrument& instrument, TSampleFormatConversion conversion);

// The extra data of a pack-6 sample: u32 size and bytes of the left (or the
// only) stream, then for stereo the right one.
std::vector<std::uint8_t> BuildWRSExtraData(const std::vector<std::uint8_t>& left,
                                            const std::vector<std::uint8_t>* right);
// Step 3 of the stereo hand-over: the two results become the channels.
void ApplyWRSStereo(TSongEngine* song, TSongInstrument& instrument, const TSample& left, const TSample& right,
                    const std::vector<std::uint8_t>& leftStream, const std::vector<std::uint8_t>& rightStream);
// The mono hand-over: length, loops and crossfade scaled by the time factor,
// the result in both channels (frames beyond the result stay silent).
void ApplyWRSMono(TSongEngine* song, TSongInstrument& instrument, const TSample& source, const TSample& result,
                  float timeScale, const std::vector<std::uint8_t>& stream);

// --- the commands ---------------------------------------------------------------

// What the commands need of the window: the Stop command and the repaint of
// the wave editor and the panel after a change.
struct TSampleConversionHost {
  std::function<void()> Stop;
  std::function<void()> Refresh;
};

// The whole command of one button but "WRS": checks, question, change under
// the engine lock, Modified. True when the instrument changed.
bool RunSampleFormatConversion(TFormMainState& state, TDialogs& dialogs, const TSampleConversionHost& host,
                               TSampleFormatConversion conversion);

// The resynthesis dialogs as the WRS command uses them: prepared for a
// channel, then shown modally (true when the dialog was shown; its
// Accepted field tells the outcome).
enum class TWRSDialogChannel { Left, Right, Mono };
struct TWRSDialogs {
  TWRSDialogLogic* Left = nullptr;
  TWRSDialogLogic* Right = nullptr;
  // Caption, hidden groups, disabled buttons and the time-scale box of the
  // form for a channel (the logic's fields are already set).
  std::function<void(TWRSDialogLogic&, TWRSDialogChannel)> Prepare;
  std::function<void(TWRSDialogLogic&)> ShowModal;
};

bool RunWRSConversion(TFormMainState& state, TDialogs& dialogs, const TSampleConversionHost& host,
                      const TWRSDialogs& wrs);

// The two commands without their guard: a failed allocation (before the
// song changes) reaches the caller; the Run functions tell the user.
bool SampleFormatConversionCommand(TFormMainState& state, TDialogs& dialogs, const TSampleConversionHost& host,
                                   TSampleFormatConversion conversion);
bool WRSConversionCommand(TFormMainState& state, TDialogs& dialogs, const TSampleConversionHost& host,
                          const TWRSDialogs& wrs);

}  // namespace morvandelisk
