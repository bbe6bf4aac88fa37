/*
 * Keeps the resynthesis dialog's state and carries out its commands without any window. A command
 * edits SourceSample, or builds its output in locals and then moves it into ResultSample,
 * WRSStream, ResultTimeScale, ResultEnvelopes and SizeReport together, so a refusal or a memory
 * failure leaves those members unchanged. Errors reach the user only through Refuse, which says
 * nothing when Dialogs is null. The free helpers handle the settings indexes, the 16-bit play
 * image, the noise generator, the pitch lines and loop fixing, and the commands call them.
 */
#include "app/resynthesis/logic/WrsDialogLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <utility>

#include "editors/WaveEditorCore.h"
#include "platform/SafeFileWriter.h"
#include "resynthesis/AdditiveSynthesis.h"
#include "resynthesis/PartialTracking.h"
#include "resynthesis/WrsStream.h"
#include "resynthesis/YelkStream.h"

namespace morvandelisk {

namespace {

// This is shown by Synthese and LoadPresetFile when they catch std::bad_alloc.
constexpr const char kOutOfMemory[] =
    "There is not enough memory for this resynthesis: lower the FFT size, the hop parts, the peaks or the tracks.";

// A block of `length` floats for a sample (std::malloc: the sample frees it
// with std::free); nullptr for 0.
float* NewSampleData(std::size_t length) {
  if (length == 0) return nullptr;
  // calloc zeroes the block. Throwing here lets callers treat a failed allocation the same as a
  // failed new.
  auto* data = static_cast<float*>(std::calloc(length, sizeof(float)));
  if (!data) throw std::bad_alloc();
  return data;
}

// The result's fields as a copy of the source's: rate, loops and speech data;
// the data block is the caller's.
void CopySampleFields(TSample& to, const TSample& from) {
  // Clearing first means a field that is not copied below starts out as ClearSample leaves it.
  ClearSample(to);
  to.SampleRate = from.SampleRate;
  to.LoopMode = from.LoopMode;
  to.LoopStart = from.LoopStart;
  to.LoopEnd = from.LoopEnd;
  to.SustainLoopMode = from.SustainLoopMode;
  to.SustainLoopStart = from.SustainLoopStart;
  to.SustainLoopEnd = from.SustainLoopEnd;
  to.SpeechTimeData = from.SpeechTimeData;
  to.SpeechText = from.SpeechText;
  to.MarkerPositions = from.MarkerPositions;
  to.FFTSizeIndex = from.FFTSizeIndex;
  to.PartsIndex = from.PartsIndex;
}

void SetSampleData(TSample& sample, const std::vector<float>& values) {
  // The new block is allocated before the old one is freed, so a bad_alloc leaves the sample's
  // data intact. Empty values give Data nullptr and Length 0.
  float* data = NewSampleData(values.size());
  if (data) std::memcpy(data, values.data(), values.size() * sizeof(float));
  std::free(sample.Data);
  sample.Data = data;
  sample.Length = std::int32_t(values.size());
}

double Round(double x) { return std::nearbyint(x); }  // halves to even in the default mode

// A pitch line's frame position, held to the 32-bit range: a preset's hop
// parts can place its first frames billions of samples before the start.
std::int32_t LinePosition(double x) { return std::int32_t(std::clamp(Round(x), -2147483648.0, 2147483647.0)); }

// Writes v little-endian, lowest byte first, as RIFF requires.
void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

bool ReadWholeFile(const std::string& fileName, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A file larger than the memory budget is refused before any bytes are read.
  if (size < 0 || std::uint64_t(size) > kWRSMemoryBudget) return false;
  in.seekg(0);
  bytes.resize(std::size_t(size));
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  // An empty file counts as read, even though reading zero bytes can leave the stream failed.
  return bool(in) || size == 0;
}

const TFileDialogSpec kWavDialog{{}, ".wav", {"RIFF WAVE files (*.wav)", "All files (*.*)"}, 1, true, {}};
const TFileDialogSpec kPresetDialog{{}, ".prs", {"Preset (*.prs)", "All files (*.*)"}, 1, true, {}};

}  // namespace

// --- settings ------------------------------------------------------------------

std::int32_t WRSFFTSizeOfIndex(std::int32_t index) {
  // Index 7 gives 8 << 7 = 1024. An index below 0 gives 8 and one above 12 gives 32768.
  return index < 0 ? 8 : index > 12 ? 32768 : std::clamp<std::int32_t>(8 << index, 8, 32768);
}

std::int32_t WRSPartsOfIndex(std::int32_t index) {
  // Index 1 gives 2 << 1 = 4. An index below 0 gives 2 and one above 15 gives 65536.
  return index < 0 ? 2 : index > 15 ? 65536 : std::clamp<std::int32_t>(2 << index, 2, 65536);
}

std::int32_t SpectrumMaskingFFTSize(std::int64_t value) {
  // Doubles from 16: a value of 1000 gives 1024, and a value of 5 gives 16.
  std::int64_t size = 16;
  while (size < value && size < 67108864) size <<= 1;
  return std::int32_t(size);
}

// --- played image -------------------------------------------------------------

std::vector<std::uint8_t> BuildPlayImage(const TSample& sample) {
  std::vector<std::uint8_t> b;
  // Returns no header at all when there is nothing to play, and PlayImage rejects an image of 44
  // bytes or fewer.
  if (sample.Length <= 0 || !sample.Data) return b;
  // The RIFF size at offset 4 is 36 + data bytes, and the data size at offset 40 is 2 per frame.
  // The byte rate at offset 28 is 2 * rate for one 16-bit channel.
  const std::uint32_t length = std::uint32_t(sample.Length);
  const std::uint32_t rate = std::uint32_t(sample.SampleRate);
  b.resize(44 + 2 * std::size_t(length));
  std::memcpy(&b[0], "RIFF", 4);
  PutU32(b, 4, 36 + 2 * length);
  std::memcpy(&b[8], "WAVEfmt ", 8);
  PutU32(b, 16, 16);
  PutU32(b, 20, 1 | (1u << 16));  // format 1, one channel
  PutU32(b, 24, rate);
  PutU32(b, 28, 2 * rate);
  PutU32(b, 32, 2 | (16u << 16));  // block align 2, 16 bits
  std::memcpy(&b[36], "data", 4);
  PutU32(b, 40, 2 * length);
  for (std::uint32_t i = 0; i < length; ++i) {
    // Example: 0.5 gives 16384. 1.0 gives 32768, which is clamped to 32767, and -1.0 is clamped to
    // -32767. NaN is written as 0.
    const double v = Round(double(sample.Data[i]) * 32768.0);
    const std::int16_t s = std::isnan(v) ? 0 : std::int16_t(std::clamp(v, -32767.0, 32767.0));
    b[44 + 2 * i] = std::uint8_t(s);
    b[45 + 2 * i] = std::uint8_t(std::uint16_t(s) >> 8);
  }
  return b;
}

// --- noise -------------------------------------------------------------------

float NoiseRandom(TNoiseRandomState& state) {
  // A 13/17/5 xorshift step and a 32-bit linear congruential step run side by side, and their sum
  // feeds the result.
  std::uint32_t s = state.XorShift;
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  state.XorShift = s;
  state.Lcg = state.Lcg * 1664525u + 1013904223u;
  // The top 23 bits of the sum become the mantissa of a float whose exponent bits come from
  // 0x40000000, which places it in [2, 4). Subtracting 3 gives a value in [-1, 1).
  const std::uint32_t bits = ((s + state.Lcg) >> 9) | 0x40000000u;
  float f;
  std::memcpy(&f, &bits, 4);
  return f - 3.0f;
}

// --- pitch lines ---------------------------------------------------------------

std::vector<std::vector<TEnvelopePoint>> BuildPitchLines(const TYelkWRSAnalysis& a) {
  std::vector<std::vector<TEnvelopePoint>> rows(a.Tracks.size());
  // hop is the frame step in samples. With an Overlap of 0 every position is 0.
  const std::int32_t hop = a.Overlap > 0 ? a.FFTSize / a.Overlap : 0;
  const double scale = double(hop) * double(a.TimeScale);
  const double rate = a.SampleRate > 0 ? double(a.SampleRate) : 1.0;
  float largestValue = 0, largestMagnitude = 0;
  for (std::size_t slot = 0; slot < a.Tracks.size(); ++slot) {
    const auto& frames = a.Tracks[slot];
    auto& row = rows[slot];
    for (std::size_t j = 0; j < frames.size(); ++j) {
      const TYelkWRSSinusoidFrame& f = frames[j];
      if (!(f.Magnitude > 0)) continue;
      const bool previous = j > 0 && frames[j - 1].Magnitude > 0;
      TEnvelopePoint p;
      // Frame j starts Overlap frames before the sample. With FFTSize 1024, Overlap 4 and
      // TimeScale 1, the hop is 256 and frame 0 ends at (-4 + 1) * 256 = -768.
      const double frame = double(std::int64_t(j) - a.Overlap);
      p.EndPosition = LinePosition((frame + 1) * scale);
      // A point whose frame follows a silent frame has zero width and a flat value, so a line
      // starts where the track is first heard.
      p.StartPosition = previous ? LinePosition(frame * scale) : p.EndPosition;
      // The frequency is mapped as 1 - (1 - f/rate)^16, which spreads the low frequencies. All
      // values are then divided by the largest one below.
      p.EndValue = float(1.0 - std::pow(1.0 - double(f.Frequency) / rate, 16));
      p.StartValue = previous ? row.back().EndValue : p.EndValue;
      p.EndAmplitude = f.Magnitude;
      p.StartAmplitude = previous ? frames[j - 1].Magnitude : f.Magnitude;
      largestValue = std::max(largestValue, p.EndValue);
      largestMagnitude = std::max(largestMagnitude, f.Magnitude);
      row.push_back(p);
    }
  }
  for (auto& row : rows) {
    for (TEnvelopePoint& p : row) {
      if (largestValue > 0) {
        p.StartValue /= largestValue;
        p.EndValue /= largestValue;
      }
      if (largestMagnitude > 0 && a.Overlap > 0) {
        // Amplitudes become sqrt(magnitude) / Overlap. The largestMagnitude test only skips the
        // work when every track is silent.
        p.StartAmplitude = float(std::sqrt(double(p.StartAmplitude)) / a.Overlap);
        p.EndAmplitude = float(std::sqrt(double(p.EndAmplitude)) / a.Overlap);
      }
    }
  }
  return rows;
}

// --- loop fixing -----------------------------------------------------------------

namespace {

// A zero slope takes the other one's direction, scaled down, so a flat spot
// still matches the slope beside it.
void ReplaceZeroSlopes(float& a, float& b) {
  // Example: a = 0 and b = 0.5 give a = 0.00390625, with the same sign as b. When both are zero,
  // both stay zero.
  if (a == 0) a = b * 0.0078125f;
  if (b == 0) b = a * 0.0078125f;
}

bool LoopPointsMatch(const float* x, std::int32_t s, std::int32_t e) {
  // A match needs the values at s and e, and at s+1 and e+1, to be within 0.05. The two slopes
  // must also be within 0.05 and share a sign, which rules out two flat points.
  if (std::fabs(x[e] - x[s]) > 0.05f || std::fabs(x[e + 1] - x[s + 1]) > 0.05f) return false;
  float a = x[s + 1] - x[s], b = x[e + 1] - x[e];
  ReplaceZeroSlopes(a, b);
  return std::fabs(a - b) <= 0.05f && ((a > 0 && b > 0) || (a < 0 && b < 0));
}

bool IsFallingPoint(const float* x, std::int32_t k) {
  // A falling point has both slopes in (-1, 0) and a total drop over two steps of at most 1.
  float s1 = x[k + 1] - x[k], s2 = x[k + 2] - x[k + 1];
  ReplaceZeroSlopes(s1, s2);
  const float d = x[k + 2] - x[k];
  return s1 >= -1 && s1 < 0 && s2 > -1 && s2 < 0 && d >= -1 && d <= 0;
}

}  // namespace

void FixLoop(const float* x, std::int32_t n, std::int32_t mode, std::int32_t& start, std::int32_t& end) {
  // Fewer than 3 frames leave no position that all the comparisons can read.
  if (mode == kLoopNone || !x || n < 3) return;
  // Loops beyond the data (a cut, a loaded file) are searched from the
  // nearest positions the comparisons can read.
  const std::int32_t loopStart = std::clamp(start, 0, n - 2);
  // End positions up to n - 2 are the only ones the matcher is called with, since it reads e + 1.
  const std::int32_t loopEnd = std::clamp(end, 0, n);
  if (mode == kLoopForward || mode == kLoopBackward) {
    std::int32_t s = loopStart;
    for (;;) {
      std::int32_t found = -1;
      // The search first looks for an end at or after the loop end, then moves back no closer than
      // 16 frames after the start. If neither search succeeds, the start moves one frame earlier
      // and both searches run again, down to frame 0. When nothing matches, start and end are left
      // as they were.
      for (std::int32_t e = loopEnd; e <= n - 2 && found < 0; ++e) {
        if (LoopPointsMatch(x, s, e)) found = e;
      }
      for (std::int32_t e = std::min(loopEnd, n - 2); e >= s + 16 && found < 0; --e) {
        if (LoopPointsMatch(x, s, e)) found = e;
      }
      if (found >= 0) {
        end = found;
        start = s;
        return;
      }
      if (s == 0) return;
      --s;
    }
  }
  if (mode == kLoopPingPong) {
    const std::int32_t formerStart = loopStart;
    std::int32_t newStart = -1;
    // The new start is looked for forward from the loop start, while staying 16 frames before the
    // loop end, and then backward from just before the loop start.
    for (std::int32_t k = loopStart; k <= loopEnd - 16 && k <= n - 3 && newStart < 0; ++k) {
      if (IsFallingPoint(x, k)) newStart = k;
    }
    for (std::int32_t k = std::min(loopStart - 1, n - 3); k >= 0 && newStart < 0; --k) {
      if (IsFallingPoint(x, k)) newStart = k;
    }
    std::int32_t newEnd = -1;
    // The new end is looked for forward from the loop end, then backward no closer than 16 frames
    // after the original start. Either point that is not found keeps its old value.
    for (std::int32_t k = loopEnd; k <= n - 3 && newEnd < 0; ++k) {
      if (IsFallingPoint(x, k)) newEnd = k;
    }
    if (newEnd < 0 && loopEnd >= formerStart + 16) {
      for (std::int32_t k = std::min(loopEnd, n - 3); k >= formerStart + 16 && newEnd < 0; --k) {
        if (IsFallingPoint(x, k)) newEnd = k;
      }
    }
    if (newStart >= 0) start = newStart;
    if (newEnd >= 0) end = newEnd;
  }
}

// --- size report -----------------------------------------------------------------

std::string WRSSizeReport(const std::vector<std::uint8_t>& stream, const TWRSCompressedSize& compressor) {
  // Example: "1200 bytes uncompressed, 800 bytes compressed". With no compressor, only the first
  // part is returned.
  std::string text = std::to_string(stream.size()) + " bytes uncompressed";
  if (!compressor) return text;
  return text + ", " + std::to_string(compressor(stream.data(), stream.size())) + " bytes compressed";
}

// --- the dialog ------------------------------------------------------------------

TWRSDialogLogic::TWRSDialogLogic(TDialogs* dialogs, TWRSSoundPlayer* player) : Dialogs(dialogs), Player(player) {
  ClearSample(SourceSample);
  ClearSample(ResultSample);
}

TWRSDialogLogic::~TWRSDialogLogic() = default;

void TWRSDialogLogic::Refuse(const std::string& message) {
  // With no Dialogs the message is dropped and the caller's false return is all that is left.
  if (Dialogs) Dialogs->Error(QString::fromStdString(message));
}

void TWRSDialogLogic::Show() {
  // The sizes told belong to the stream, which a show discards.
  WRSStream.clear();
  SizeReport.clear();
  ClearSample(ResultSample);
  ResultEnvelopes.clear();
  SourceSample.MarkerPositions.clear();
  // Accepted is -1 only after OK finds a stream, and Show and Cancel reset it to 0.
  Accepted = 0;
}

bool TWRSDialogLogic::OK() {
  if (!WRSStream.empty()) {
    Accepted = -1;
    return true;
  }
  Refuse(kWRSNoStreamMessage);
  return false;
}

bool TWRSDialogLogic::Synthese() {
  try {
    if (Settings.Mode == kWRSModeSinusoidal) return SinusoidalResynthesis();
    if (Settings.Mode == kWRSModeSpectrumMasking) return SpectrumMaskingResynthesis();
    // Any other mode returns false without showing a message.
    return false;
  } catch (const EWRSRefused& e) {
    Refuse(e.what());
  } catch (const std::bad_alloc&) {
    Refuse(kOutOfMemory);
  }
  return false;
}

bool TWRSDialogLogic::SinusoidalResynthesis() {
  const std::int32_t fft = WRSFFTSizeOfIndex(Settings.FFTSizeIndex);
  const std::int32_t parts = WRSPartsOfIndex(Settings.PartsIndex);
  const std::int32_t passes = std::max(1, Settings.Passes);
  TWRSSettings settings = Settings.Sinusoidal;
  settings.FFTSize = fft;
  settings.Parts = parts;
  const std::int32_t rate = SourceSample.SampleRate;

  // Settings that cannot be synthesised are refused before any pass runs.
  {
    TYelkWRSAnalysis probe;
    // The probe applies the settings for a final pass, so the check sees the same settings as the
    // last real pass.
    WRSApplySettings(probe, settings, rate, true);
    if (std::string refused = WRSCheckSynthesis(probe); !refused.empty()) throw EWRSRefused(refused);
  }

  // Everything is built aside and kept only when every pass succeeded.
  TSample result;
  CopySampleFields(result, SourceSample);
  // A negative Length copies no frames.
  std::vector<float> input(SourceSample.Data, SourceSample.Data + std::max(SourceSample.Length, 0));
  std::vector<std::uint8_t> stream;
  std::vector<std::vector<TEnvelopePoint>> envelopes;
  float timeScale = 1.0f;
  for (std::int32_t pass = 1; pass <= passes; ++pass) {
    const std::int64_t inputLength = std::int64_t(input.size());
    // A loop outside the data is clamped to it before it is unrolled.
    const std::int64_t loopEnd = std::clamp<std::int64_t>(SourceSample.LoopEnd, 0, inputLength);
    const std::int64_t loopStart = std::clamp<std::int64_t>(SourceSample.LoopStart, 0, loopEnd);
    // Example: 4 parts of a 1024 FFT and a loop end of 10000 unroll to 14096 frames. Unrolling
    // happens only when this is longer than the data.
    const std::int64_t unrolled = std::int64_t(parts) * fft + loopEnd;
    std::int64_t length = inputLength;
    if (SourceSample.LoopMode != kLoopNone && loopEnd > loopStart && unrolled > length) length = unrolled;
    if (std::uint64_t(length) * sizeof(long double) > kWRSMemoryBudget || length > 0x7FFFFFFF) {
      throw EWRSRefused("The unrolled loop would be too long: lower the FFT size or the hop parts.");
    }
    std::vector<long double> work(std::size_t(length), 0.0L);
    for (std::int64_t i = 0; i < inputLength; ++i) work[std::size_t(i)] = input[std::size_t(i)];
    if (length > inputLength) {
      const std::int64_t period = loopEnd - loopStart;
      for (std::int64_t i = loopEnd; i < length; ++i) {
        // With loop 8000..10000 the period is 2000, so frames 10000 and 12000 both repeat
        // input[8000].
        work[std::size_t(i)] = input[std::size_t(loopStart + (i - loopEnd) % period)];
      }
    }

    auto analysis = WRSCreate();
    // The last argument is true only on the final pass. Each pass analyses the previous pass's
    // synthesised output.
    WRSApplySettings(*analysis, settings, rate, pass == passes);
    WRSAnalyze(*analysis, work);
    analysis->UsePhases = settings.Phase;
    analysis->WideAmplitudes = settings.Amp;
    // The synthesis hears exactly what the stream keeps.
    stream = BuildWRSStream(*analysis);
    if (!ReadWRSStream(*analysis, stream.data(), stream.size())) {
      throw EWRSRefused("The analysis gave a stream that cannot be read back.");
    }
    WRSSynthesize(*analysis, work, 1.0f);
    // The output is cut to the analysis' OutputLength, and it becomes the next pass's input or the
    // result.
    input.assign(work.begin(), work.begin() + std::min<std::size_t>(work.size(), std::size_t(analysis->OutputLength)));
    timeScale = analysis->TimeScale;
    envelopes = BuildPitchLines(*analysis);
    WRSDestroy(analysis);
  }
  SetSampleData(result, input);

  ResultSample = std::move(result);
  WRSStream = std::move(stream);
  ResultTimeScale = timeScale;
  ResultEnvelopes = std::move(envelopes);
  SizeReport = WRSSizeReport(WRSStream, Compressor);
  return true;
}

// --- presets -------------------------------------------------------------------

bool TWRSDialogLogic::LoadPresetFile(const std::string& fileName) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(fileName, bytes)) {
    Refuse("Unable to read the preset file " + fileName + ".");
    return false;
  }
  try {
    auto analysis = WRSCreate();
    if (!ReadWRSStream(*analysis, bytes.data(), bytes.size())) {
      Refuse("The file " + fileName + " is not a WRS preset, or it is damaged.");
      return false;
    }
    // PitchScale is a percentage: 100 leaves the stream untouched, and 150 multiplies the stored
    // pitch by 1.5.
    const float spin = float(0.01 * Settings.Sinusoidal.PitchScale);
    if (spin != 1.0f) {
      // The kept stream carries the pitch that the preview plays, so the
      // song plays the same after it is saved and opened again.
      const float pitch = spin * analysis->PitchScale;
      // The four bytes at offset 16 are rewritten with the scaled float, and the stream is parsed
      // again so the synthesis uses the new value.
      std::memcpy(&bytes[16], &pitch, 4);
      if (!ReadWRSStream(*analysis, bytes.data(), bytes.size())) {
        Refuse("The file " + fileName + " is not a WRS preset, or it is damaged.");
        return false;
      }
    }
    std::vector<long double> output;
    WRSSynthesize(*analysis, output, 1.0f, nullptr);
    TSample result;
    ClearSample(result);
    result.SampleRate = analysis->SampleRate;
    std::vector<float> values(output.begin(), output.end());
    SetSampleData(result, values);
    auto envelopes = BuildPitchLines(*analysis);

    ResultSample = std::move(result);
    ResultTimeScale = analysis->TimeScale;
    ResultEnvelopes = std::move(envelopes);
    // The file's bytes, including any pitch rewrite, become the kept stream.
    WRSStream = std::move(bytes);
    SizeReport = WRSSizeReport(WRSStream, Compressor);
    WRSDestroy(analysis);
    return true;
  } catch (const EWRSRefused& e) {
    Refuse(e.what());
  } catch (const std::bad_alloc&) {
    Refuse(kOutOfMemory);
  }
  return false;
}

bool TWRSDialogLogic::SavePresetFile(const std::string& fileName) {
  // Saving runs the selected mode first, so the file holds an analysis made with the current
  // settings rather than a stream that was loaded earlier.
  if (!Synthese()) return false;
  if (WRSStream.empty()) {
    Refuse(kWRSNoStreamMessage);
    return false;
  }
  std::string error;
  if (!platform::WriteFileSafely(fileName, WRSStream.data(), WRSStream.size(), error)) {
    Refuse("Unable to save the preset: " + error);
    return false;
  }
  return true;
}

void TWRSDialogLogic::ButtonLoadPresetClick() {
  // Without Dialogs there is no way to ask for a file name, so the button does nothing.
  if (!Dialogs) return;
  TFileDialogSpec spec = kPresetDialog;
  if (auto name = Dialogs->OpenFileName(spec)) LoadPresetFile(name->toStdString());
}

void TWRSDialogLogic::ButtonSavePresetClick() {
  if (!Dialogs) return;
  TFileDialogSpec spec = kPresetDialog;
  if (auto name = Dialogs->SaveFileName(spec)) SavePresetFile(name->toStdString());
}

// --- WAV files -------------------------------------------------------------------

bool TWRSDialogLogic::LoadSampleFile(const std::string& fileName) {
  try {
    TYelkFileStream file(fileName, TYelkFileStream::fmOpenRead);
    std::int32_t wsmp = 0;
    // A file the reader refuses leaves the source as it was.
    if (!LoadWAV(file, SourceSample, wsmp)) {
      Refuse("Unable to load " + fileName + ": it is not a WAV file this program reads.");
      return false;
    }
  } catch (const EFOpenError&) {
    Refuse("Unable to open " + fileName + ".");
    return false;
  } catch (const std::bad_alloc&) {
    Refuse("There is not enough memory to load " + fileName + ".");
    return false;
  }
  // Markers are cleared only after a successful load.
  SourceSample.MarkerPositions.clear();
  return true;
}

bool TWRSDialogLogic::SaveSampleFile(const std::string& fileName) {
  // The current combo box indexes are stored in the source before it is written, so they go with
  // the sample to SaveWAV.
  SourceSample.FFTSizeIndex = Settings.FFTSizeIndex;
  SourceSample.PartsIndex = Settings.PartsIndex;
  std::string error;
  try {
    TYelkStream image;
    if (!SaveWAV(image, SourceSample)) {
      Refuse("Unable to save " + fileName + ": the sample is too large for a WAV file.");
      return false;
    }
    // When the write fails, error holds WriteFileSafely's text for the message below.
    if (platform::WriteFileSafely(fileName, image.Memory(), std::size_t(image.GetSize()), error)) return true;
  } catch (const std::bad_alloc&) {
    error = "not enough memory";
  }
  Refuse("Unable to save the sample: " + error);
  return false;
}

void TWRSDialogLogic::ButtonLoadSampleClick() {
  if (!Dialogs) return;
  TFileDialogSpec spec = kWavDialog;
  if (auto name = Dialogs->OpenFileName(spec)) LoadSampleFile(name->toStdString());
}

void TWRSDialogLogic::ButtonSaveSampleClick() {
  if (!Dialogs) return;
  TFileDialogSpec spec = kWavDialog;
  if (auto name = Dialogs->SaveFileName(spec)) SaveSampleFile(name->toStdString());
}

// --- clipboard editing ---------------------------------------------------------

void TWRSDialogLogic::Copy(const TWRSSelection& selection) {
  if (!SourceSample.Data || !selection.IsRange()) return;
  const std::int32_t n = SourceSample.Length;
  // Reversed selections are accepted, and both ends are clamped to 0..Length. The clip also
  // records the source's rate so Paste can apply it to an empty source.
  const std::int32_t a = std::clamp(std::min(selection.Start, selection.End), 0, n);
  const std::int32_t b = std::clamp(std::max(selection.Start, selection.End), 0, n);
  ClipBuffer.assign(SourceSample.Data + a, SourceSample.Data + b);
  ClipRate = SourceSample.SampleRate;
}

void TWRSDialogLogic::RemoveRange(std::int32_t start, std::int32_t end) {
  const std::int32_t n = SourceSample.Length;
  const std::int32_t a = std::clamp(std::min(start, end), 0, n);
  const std::int32_t b = std::clamp(std::max(start, end), 0, n);
  const std::int32_t removed = b - a;
  // An empty or fully clamped range leaves the data and the loops untouched.
  if (removed == 0) return;
  std::vector<float> kept(SourceSample.Data, SourceSample.Data + a);
  kept.insert(kept.end(), SourceSample.Data + b, SourceSample.Data + n);
  SetSampleData(SourceSample, kept);
  // Positions after the cut move down with the data; one inside the cut
  // would land before it, and never below the first frame.
  for (std::int32_t* p :
       {&SourceSample.LoopStart, &SourceSample.LoopEnd, &SourceSample.SustainLoopStart, &SourceSample.SustainLoopEnd}) {
    // Example: cutting 10..30 of 100 frames removes 20. A loop start of 50 becomes 30 and one of
    // 25 becomes 5, while one of 5 stays where it is.
    if (*p >= a) *p = std::max(*p - removed, 0);
  }
}

void TWRSDialogLogic::Cut(const TWRSSelection& selection) {
  if (!SourceSample.Data || !selection.IsRange()) return;
  Copy(selection);
  RemoveRange(selection.Start, selection.End);
}

void TWRSDialogLogic::Delete(const TWRSSelection& selection) {
  if (!SourceSample.Data || !selection.IsRange()) return;
  RemoveRange(selection.Start, selection.End);
}

TWRSSelection TWRSDialogLogic::Paste(const TWRSSelection& selection) {
  if (!SourceSample.Data) {
    ClearSample(SourceSample);
    // With no source data, the clip becomes the whole sample at the clip's rate, and the cursor
    // goes to frame 0.
    SetSampleData(SourceSample, ClipBuffer);
    SourceSample.SampleRate = ClipRate;
    return {true, true, 0, 0};
  }
  const std::int32_t n = SourceSample.Length;
  TWRSSelection cursor = selection;
  // With no cursor, or with a range selected, the clip is inserted at n - 1, just before the last
  // frame. For a 100-frame source that is position 99.
  if (!selection.HasSelection || !selection.SelectionIsPoint) cursor = {true, true, n - 1, n - 1};
  const std::int32_t at = std::clamp(cursor.Start, 0, n);
  const std::int32_t count = std::int32_t(ClipBuffer.size());
  std::vector<float> data(SourceSample.Data, SourceSample.Data + at);
  data.insert(data.end(), ClipBuffer.begin(), ClipBuffer.end());
  data.insert(data.end(), SourceSample.Data + at, SourceSample.Data + n);
  SetSampleData(SourceSample, data);
  for (std::int32_t* p :
       {&SourceSample.LoopStart, &SourceSample.LoopEnd, &SourceSample.SustainLoopStart, &SourceSample.SustainLoopEnd}) {
    // Loop positions at or after the insertion point move up by the clip's length.
    if (*p >= at) *p += count;
  }
  return cursor;
}

void TWRSDialogLogic::FixLoops() {
  if (!SourceSample.Data) return;
  // The main loop and the sustain loop are fixed independently, each by its own mode.
  FixLoop(SourceSample.Data, SourceSample.Length, SourceSample.LoopMode, SourceSample.LoopStart, SourceSample.LoopEnd);
  FixLoop(SourceSample.Data, SourceSample.Length, SourceSample.SustainLoopMode, SourceSample.SustainLoopStart,
          SourceSample.SustainLoopEnd);
}

void TWRSDialogLogic::SetLoop(const TWRSSelection& selection, bool sustain) {
  if (!SourceSample.Data || !selection.IsRange()) return;
  std::int32_t& mode = sustain ? SourceSample.SustainLoopMode : SourceSample.LoopMode;
  // The selection is stored exactly as the view reports it, without ordering or clamping. A loop
  // that was off becomes a forward loop.
  if (mode == kLoopNone) mode = kLoopForward;
  (sustain ? SourceSample.SustainLoopStart : SourceSample.LoopStart) = selection.Start;
  (sustain ? SourceSample.SustainLoopEnd : SourceSample.LoopEnd) = selection.End;
}

void TWRSDialogLogic::DeleteLoop(bool sustain) {
  if (sustain) {
    // Mode, start and end of the chosen loop are all set to 0.
    SourceSample.SustainLoopMode = SourceSample.SustainLoopStart = SourceSample.SustainLoopEnd = 0;
  } else {
    SourceSample.LoopMode = SourceSample.LoopStart = SourceSample.LoopEnd = 0;
  }
}

void TWRSDialogLogic::PlaySample(const TSample& sample) {
  if (sample.Length <= 0 || !sample.Data || !Player) return;
  // The image holds 16-bit copies of the values, and the player's PlayImage returns only once the
  // sound has ended.
  Player->PlayImage(BuildPlayImage(sample));
}

}  // namespace morvandelisk
