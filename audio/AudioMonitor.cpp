// The fill callback, the snapshot ring and the rings of the visualizers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "audio/Audio.h"

namespace morvandelisk {

// One entry per 32 rendered frames, holding each channel's minimum and maximum; indexes are masked
// with kScopeMinMaxEntries - 1, so that count must be a power of two.
TScopeMinMaxRing ScopeMinMaxRing;
std::int32_t ScopeMinMaxIndex = 0;
// Indexed [bin][column]; AddSpectrogramColumn writes one column per full buffer, always through
// relaxed atomic stores.
float SpectrogramLeft[kSpectrogramBins][kSpectrogramColumns];
float SpectrogramRight[kSpectrogramBins][kSpectrogramColumns];
std::int32_t SpectrogramColumn = 0;
// Bumped with release after every column and every clear, so readers can tell the spectrogram
// changed.
std::atomic<std::uint32_t> SpectrogramWrites{0};
TExtended AnalysisWindow[kSnapshotFrames];

namespace {

// Reused in turn by FillOneBuffer; the index mask needs kSnapshotSlots to be a power of two.
TPlaybackSnapshot SnapshotRing[kSnapshotSlots];
std::int32_t SnapshotIndex = 0;  // written by the device thread (or under the output lock)
// Swapped to a slot only after FillSlot has finished it; null after ResetSnapshotRing.
std::atomic<TPlaybackSnapshot*> Published{nullptr};

// Interleaved stereo, two floats per frame: rendered into, read by the scope ring and the slot,
// then clamped in place by ConvertToDevice.
alignas(64) float RenderScratch[kSnapshotFrames * 2];

// Exists only between StartAudioOutput and StopAudioOutput; without it no spectrogram columns are
// added.
struct TAudioFFTState {
  TYelkFFT FFT{kSnapshotFrames};
  TExtended Input[kSnapshotFrames];
  TExtended Spectrum[2][kSnapshotFrames];
};
std::unique_ptr<TAudioFFTState> AudioFFT;

std::unique_ptr<TOutputAudio> Output;
// Atomic copy of Output for other threads, cleared before the output is destroyed.
std::atomic<TOutputAudio*> OutputPointer{nullptr};

platform::RecursiveLock FallbackEngineLock;
// Never null: a null lock request falls back to FallbackEngineLock, just as a null render function
// falls back to RenderBuffer.
std::atomic<platform::RecursiveLock*> EngineLock{&FallbackEngineLock};
std::atomic<TAudioRenderFunction> RenderFunction{RenderBuffer};

// Slots are read by other threads while the device thread refills them, so
// every word of a slot goes through relaxed atomic accesses; the slot's
// Sequence orders them (a seqlock).
void StoreWords(void* destination, const void* source, std::size_t bytes) {
  // Copies bytes / 4 whole words; a remainder below 4 bytes is dropped.
  auto* d = static_cast<std::uint32_t*>(destination);
  const auto* s = static_cast<const std::uint32_t*>(source);
  for (std::size_t i = 0; i < bytes / 4; ++i) {
    std::atomic_ref<std::uint32_t>(d[i]).store(s[i], std::memory_order_relaxed);
  }
}
void LoadWords(void* destination, const void* source, std::size_t bytes) {
  auto* d = static_cast<std::uint32_t*>(destination);
  auto* s = const_cast<std::uint32_t*>(static_cast<const std::uint32_t*>(source));
  for (std::size_t i = 0; i < bytes / 4; ++i)
    d[i] = std::atomic_ref<std::uint32_t>(s[i]).load(std::memory_order_relaxed);
}
template <typename T>
void StoreValue(T& destination, T value) {
  std::atomic_ref<T>(destination).store(value, std::memory_order_relaxed);
}
template <typename T>
T LoadValue(const T& source) {
  return std::atomic_ref<T>(const_cast<T&>(source)).load(std::memory_order_relaxed);
}

// Cleared slots match no position in FindSnapshotForPosition, and CopySnapshot refuses them unless
// it is told to allow them; sequences are left untouched.
void ClearSlots() {
  SnapshotIndex = 0;
  for (TPlaybackSnapshot& slot : SnapshotRing) {
    slot.OutputPosition.store(-1, std::memory_order_release);
    StoreValue(slot.ElapsedFrames, std::int64_t(-1));
  }
}

void StoreScopeMinMax(std::int32_t frames) {
  // The last entry covers the remainder: 100 frames give entries for frames 0–31, 32–63, 64–95 and
  // 96–99.
  for (std::int32_t start = 0; start < frames; start += 32) {
    const std::int32_t end = std::min(start + 32, frames);
    float minL = FlushDenormal(RenderScratch[2 * start]), maxL = minL;
    float minR = FlushDenormal(RenderScratch[2 * start + 1]), maxR = minR;
    for (std::int32_t k = start + 1; k < end; ++k) {
      const float l = FlushDenormal(RenderScratch[2 * k]), r = FlushDenormal(RenderScratch[2 * k + 1]);
      minL = std::min(minL, l);
      maxL = std::max(maxL, l);
      minR = std::min(minR, r);
      maxR = std::max(maxR, r);
    }
    const std::int32_t i = ScopeMinMaxIndex & (kScopeMinMaxEntries - 1);
    StoreValue(ScopeMinMaxRing.MinLeft[i], minL);
    StoreValue(ScopeMinMaxRing.MaxLeft[i], maxL);
    StoreValue(ScopeMinMaxRing.MinRight[i], minR);
    StoreValue(ScopeMinMaxRing.MaxRight[i], maxR);
    ScopeMinMaxIndex = (i + 1) & (kScopeMinMaxEntries - 1);
  }
}

void FillSlot(TPlaybackSnapshot& slot, std::int64_t outputPosition, std::int64_t elapsed, std::int32_t frames) {
  // Readers must never match the new position against old frames: the
  // position goes to -1 first and is published last.
  slot.OutputPosition.store(-1, std::memory_order_relaxed);
  // The sequence is odd while the slot is written; CopySnapshot rejects odd values and checks the
  // sequence again afterwards.
  const std::uint32_t sequence = slot.Sequence.load(std::memory_order_relaxed);
  slot.Sequence.store(sequence + 1, std::memory_order_relaxed);
  // A reader that sees any new data word also sees the odd sequence.
  std::atomic_thread_fence(std::memory_order_release);
  StoreValue(slot.ElapsedFrames, elapsed);
  // Keeps a bad RenderPositionCount from copying past the slot's records.
  const std::int32_t count = std::clamp<std::int32_t>(RenderPositionCount, 0, kRenderPositionRecords);
  StoreWords(slot.PositionRecords, RenderPositions, sizeof(TPlaybackPositionRecord) * std::size_t(count));
  StoreValue(slot.PositionRecordCount, count);
  // The rings hold the last `frames` entries ending at their write index;
  // scope entry k must belong to frame k of this buffer.
  for (int c = 0; c < kSongChannels; ++c) {
    // The whole ring is copied rotated, so entry k is ring entry (start + k). With the index at
    // 100 and 300 frames, the first copy takes the ring's last 200 entries and the second takes
    // the rest from entry 0, so entries 0–299 are this buffer's.
    const std::int32_t start = (ChannelScopeIndex[c] - frames) & (kChannelScopeFrames - 1);
    const std::int32_t first = kChannelScopeFrames - start;
    StoreWords(slot.Scopes[c], ChannelScopes[c] + start, sizeof(float) * std::size_t(first));
    StoreWords(slot.Scopes[c] + first, ChannelScopes[c], sizeof(float) * std::size_t(start));
  }
  // After a short buffer, the slot's later frames keep their older values.
  StoreWords(slot.Frames, RenderScratch, sizeof(float) * 2 * std::size_t(frames));
  slot.Sequence.store(sequence + 2, std::memory_order_release);
  // The position is published last, after the sequence is even again, so a matching position means
  // a finished slot.
  slot.OutputPosition.store(outputPosition, std::memory_order_release);
}

// -1 maps to -32767, never -32768; 0.5 gives nearbyint(16383.5), which is 16384 under the default
// rounding. The clamped value is also written back to RenderScratch.
void ConvertToDevice(std::int16_t* out, std::int32_t frames) {
  for (std::int32_t i = 0; i < 2 * frames; ++i) {
    float s = FlushDenormal(RenderScratch[i]);
    s = std::clamp(s, -1.0f, 1.0f);
    RenderScratch[i] = s;
    out[i] = std::int16_t(std::nearbyint(double(s) * 32767.0));
  }
}

// The transforms run unlocked; the engine lock is taken only to store the column and advance
// SpectrogramColumn.
void AddSpectrogramColumn(const TPlaybackSnapshot& slot) {
  TAudioFFTState& fft = *AudioFFT;
  // A silent buffer's column is all 0 (every level below the floor): the
  // stopped song's buffers need no transform.
  bool silent = true;
  // FlushDenormal also zeroes infinities and NaN, so a buffer holding only those counts as silent.
  for (int k = 0; k < 2 * kSnapshotFrames && silent; ++k) silent = FlushDenormal(slot.Frames[k]) == 0.0f;
  if (silent) {
    std::lock_guard<platform::RecursiveLock> engine(*EngineLock.load());
    const std::int32_t column = SpectrogramColumn & (kSpectrogramColumns - 1);
    for (auto* spectrogram : {&SpectrogramLeft, &SpectrogramRight})
      for (int i = 0; i < kSpectrogramBins; ++i) StoreValue((*spectrogram)[i][column], 0.0f);
    SpectrogramColumn = (column + 1) & (kSpectrogramColumns - 1);
    SpectrogramWrites.fetch_add(1, std::memory_order_release);
    return;
  }
  for (int channel = 0; channel < 2; ++channel) {
    for (int k = 0; k < kSnapshotFrames; ++k)
      fft.Input[k] = TExtended(FlushDenormal(slot.Frames[2 * k + channel])) * AnalysisWindow[k];
    fft.FFT.Forward(fft.Spectrum[channel], fft.Input);
    fft.FFT.Rescale(fft.Spectrum[channel]);
  }
  std::lock_guard<platform::RecursiveLock> engine(*EngineLock.load());
  const std::int32_t column = SpectrogramColumn & (kSpectrogramColumns - 1);
  for (int channel = 0; channel < 2; ++channel) {
    const TExtended* x = fft.Spectrum[channel];
    auto& spectrogram = channel == 0 ? SpectrogramLeft : SpectrogramRight;
    for (int i = 0; i < kSpectrogramBins; ++i) {
      const TExtended p = x[i] * x[i] + x[kSpectrogramBins + i] * x[kSpectrogramBins + i];
      const float m = FlushDenormal(FastSqrt(float(p)));
      // Linear in dB: -96 dB gives 0, -48 dB gives 1 and 0 dB gives 2. The level is not clamped,
      // so magnitudes near 1e-12 (-240 dB) give about -3.
      StoreValue(spectrogram[i][column], m < 1e-12f ? 0.0f : float((20.0 * std::log10(double(m)) + 96.0) / 48.0));
    }
  }
  SpectrogramColumn = (column + 1) & (kSpectrogramColumns - 1);
  SpectrogramWrites.fetch_add(1, std::memory_order_release);
}

// One buffer of at most kSnapshotFrames frames.
void FillOneBuffer(TSongEngine* song, std::int16_t* out, std::int32_t frames, std::int64_t framesWritten) {
  std::int64_t elapsed;
  {
    std::lock_guard<platform::RecursiveLock> engine(*EngineLock.load());
    elapsed = song->ElapsedFrames;
    RenderFunction.load()(song, RenderScratch, frames);
    StoreScopeMinMax(frames);
  }
  TPlaybackSnapshot& slot = SnapshotRing[SnapshotIndex & (kSnapshotSlots - 1)];
  FillSlot(slot, framesWritten, elapsed, frames);
  ConvertToDevice(out, frames);
  Published.exchange(&slot);
  // The transform length is kSnapshotFrames, so only full buffers feed it.
  if (frames == kSnapshotFrames && AudioFFT) AddSpectrogramColumn(slot);
  SnapshotIndex = (SnapshotIndex + 1) & (kSnapshotSlots - 1);
}

}  // namespace

// Exponent 0 (zero or subnormal) or 0xFF (infinity or NaN) yields 0: 1e-40f returns 0, while
// 1e-30f passes through unchanged.
float FlushDenormal(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  const std::uint32_t exponent = (bits >> 23) & 0xFF;
  return (exponent == 0 || exponent == 0xFF) ? 0.0f : value;
}

// The bits give a first guess of 1 / sqrt(x), one Newton step in double refines it, and
// multiplying by x yields sqrt(x).
float FastSqrt(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, 4);
  // 33-bit difference: a borrow lands in bit 31 after the shift.
  const std::uint64_t difference = (std::uint64_t(0xBE6EB50Cu) - std::uint64_t(bits)) & 0x1FFFFFFFFull;
  const std::uint32_t guessBits = std::uint32_t(difference >> 1);
  float y0;
  std::memcpy(&y0, &guessBits, 4);
  const double y = y0, v = x;
  return float(((3.0 - y * y * v) * y * 0.5) * v);
}

std::int16_t ConvertSampleToDevice(float sample) {
  const float s = std::clamp(FlushDenormal(sample), -1.0f, 1.0f);
  return std::int16_t(std::nearbyint(double(s) * 32767.0));
}

// A periodic four-term Blackman–Harris window scaled to a mean of 1: the raw mean is about
// 0.35875, so the centre value 1.0 becomes about 2.79.
void BuildAnalysisWindow() {
  const long double pi = 3.14159265358979323846264338327950288L;
  double sum = 0;
  for (int i = 0; i < kSnapshotFrames; ++i) {
    const long double t = 2 * pi * i / kSnapshotFrames;
    AnalysisWindow[i] = 0.35875L - 0.48829L * std::cos(t) + 0.14128L * std::cos(2 * t) - 0.01168L * std::cos(3 * t);
    sum += double(AnalysisWindow[i]);
  }
  const long double mean = sum / kSnapshotFrames;
  for (auto& w : AnalysisWindow) w /= mean;
}

void ClearMonitorRings() {
  // The views may be reading these blocks (relaxed atomics) on another
  // thread: the stores are atomic too.
  for (float* row :
       {ScopeMinMaxRing.MinLeft, ScopeMinMaxRing.MaxLeft, ScopeMinMaxRing.MinRight, ScopeMinMaxRing.MaxRight})
    for (int i = 0; i < kScopeMinMaxEntries; ++i) StoreValue(row[i], 0.0f);
  ScopeMinMaxIndex = 0;
  for (auto* spectrogram : {&SpectrogramLeft, &SpectrogramRight})
    for (auto& bin : *spectrogram)
      for (float& level : bin) StoreValue(level, 0.0f);
  SpectrogramColumn = 0;
  SpectrogramWrites.fetch_add(1, std::memory_order_release);
}

void SetAudioEngineLock(platform::RecursiveLock* engineLock) {
  EngineLock.store(engineLock != nullptr ? engineLock : &FallbackEngineLock);
}

void SetAudioRenderFunction(TAudioRenderFunction render) {
  RenderFunction.store(render != nullptr ? render : RenderBuffer);
}

void ResetSnapshotRing() {
  ClearSlots();
  Published.store(nullptr);
}

// A request for 2.5 snapshots' worth becomes two full buffers and a half one, each with its own
// slot at framesWritten + done; only the full ones add spectrogram columns. Offsets are 2 × done
// because each frame is two 16-bit samples.
void AudioFillCallback(void* userData, void* buffer, std::int32_t frames, std::int64_t framesWritten) {
  auto* song = static_cast<TSongEngine*>(userData);
  auto* out = static_cast<std::int16_t*>(buffer);
  // No back end asks for more than one snapshot's worth at our settings; a
  // larger request is served as several buffers, each with its snapshot.
  for (std::int32_t done = 0; done < frames;) {
    const std::int32_t n = std::min(frames - done, kSnapshotFrames);
    FillOneBuffer(song, out + 2 * std::size_t(done), n, framesWritten + done);
    done += n;
  }
}

// The slots and the transform state are ready before the output exists, so its first callback
// finds both.
void StartAudioOutput(TSongEngine* song) {
  ClearSlots();
  AudioFFT = std::make_unique<TAudioFFTState>();
  Output = std::make_unique<TOutputAudio>(kAudioSampleRate, kAudioChannels, kAudioBits, kAudioFramesPerBuffer,
                                          AudioFillCallback, song);
  OutputPointer.store(Output.get());
  // Activated before it starts, so that the first buffers the device plays
  // are rendered and counted and the display is not a buffer behind.
  Output->Activate();
  Output->Start();
}

// The transform state is freed only after the output has been destroyed.
void StopAudioOutput() {
  if (!Output) return;
  Output->Stop();
  OutputPointer.store(nullptr);
  Output.reset();
  AudioFFT.reset();
}

// The output's lock keeps fills out while the slots are cleared and the position is rewound.
void ResetSoundDevice() {
  TOutputAudio* output = OutputPointer.load();
  if (output == nullptr) return;
  output->Lock();
  try {
    ClearSlots();
    output->SetPosition(0);
  } catch (...) {
    output->Unlock();
    throw;
  }
  output->Unlock();
}

TOutputAudio* AudioOutput() { return OutputPointer.load(); }

// Matches a slot whose start s lies in [position, position + kSnapshotFrames): for position 1,000,
// a slot starting at 1,000 matches and one starting at 999 does not. The first match in ring order
// wins.
TPlaybackSnapshot* FindSnapshotForPosition(std::int64_t position) {
  for (TPlaybackSnapshot& slot : SnapshotRing) {
    const std::int64_t s = slot.OutputPosition.load(std::memory_order_acquire);
    if (s >= 0 && position <= s && s < position + kSnapshotFrames) return &slot;
  }
  return nullptr;
}

TPlaybackSnapshot* PublishedSnapshot() { return Published.load(); }

// Fails at once on an odd sequence, or on a cleared slot unless allowCleared is set, and succeeds
// only if the sequence and position are unchanged after copying. The count is clamped so a torn
// value cannot overrun the copy.
bool CopySnapshot(const TPlaybackSnapshot& slot, TSnapshotCopy& copy, bool allowCleared) {
  const std::uint32_t before = slot.Sequence.load(std::memory_order_acquire);
  const std::int64_t position = slot.OutputPosition.load(std::memory_order_acquire);
  if ((before & 1) != 0 || (position < 0 && !allowCleared)) return false;
  copy.OutputPosition = position;
  copy.ElapsedFrames = LoadValue(slot.ElapsedFrames);
  copy.PositionRecordCount = std::clamp<std::int32_t>(LoadValue(slot.PositionRecordCount), 0, kRenderPositionRecords);
  LoadWords(copy.PositionRecords, slot.PositionRecords,
            sizeof(TPlaybackPositionRecord) * std::size_t(copy.PositionRecordCount));
  LoadWords(copy.Scopes, slot.Scopes, sizeof copy.Scopes);
  LoadWords(copy.Frames, slot.Frames, sizeof copy.Frames);
  std::atomic_thread_fence(std::memory_order_acquire);
  return slot.Sequence.load(std::memory_order_relaxed) == before &&
         slot.OutputPosition.load(std::memory_order_relaxed) == position;
}

}  // namespace morvandelisk
