// The audio side's public interface: what the main window, the visualizers,
// the wave editor and the tools call. Everything here is main-thread API
// unless a line says otherwise.
//
// Start-up and shut-down, in this order:
//   SetAudioEngineLock(&engineLock);      // the lock the fill callback takes
//   BuildAnalysisWindow();                // once; the spectrum views share it
//   StartAudioOutput(song);               // activates, then starts the device
//   TUIUpdateThread ui(true, song, post); ui.Start();
//   ...
//   ui.Terminate(); ui.WaitFor();         // (or destroy it)
//   StopAudioOutput();                    // no fill callback runs after it
//
// Lock order: the output's lock first, then the engine lock. The device
// thread holds the output's lock around the fill callback, which takes the
// engine lock; so no thread may take the output's lock (AudioOutput()->Lock,
// Activate, Deactivate, Stop, SetPosition, ResetSoundDevice) while it holds
// the engine lock. The WAV export deactivates the output before it takes
// the engine lock, pumps messages under it (the screen refresh then leaves
// the silenced device alone), and activates and resets the output only
// after releasing it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "audio/OutputAudio.h"
#include "audio/Xelmo.h"
#include "audio/YelkFFT.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/Render.h"
#include "platform/Locks.h"

namespace morvandelisk {

// ---------------------------------------------------------------------------
// Output

inline constexpr std::int32_t kAudioSampleRate = 44100;
inline constexpr std::int32_t kAudioChannels = 2;
inline constexpr std::int32_t kAudioBits = 16;
inline constexpr std::int32_t kAudioFramesPerBuffer = 2048;

// The engine lock the fill callback holds while it renders (the main
// window's EngineLock). Set before StartAudioOutput; the pointer must stay
// valid until StopAudioOutput returns.
void SetAudioEngineLock(platform::RecursiveLock* engineLock);

// Clears the snapshot ring, creates the audio FFT and the output (44,100 Hz,
// 2 channels, 16 bits, 2,048 frames per buffer) with the song as the fill
// callback's user data, activates it and starts it.
void StartAudioOutput(TSongEngine* song);
// Stops and frees the output and the audio FFT; no fill callback runs after it.
void StopAudioOutput();
// Under the output's lock: every snapshot slot cleared, the output's position
// restarted at 0; the stream keeps running. Does nothing without an output.
// Never called while the engine lock is held (the lock order above).
void ResetSoundDevice();
// The one output (Activate, Deactivate, API, GetPosition); nullptr before
// StartAudioOutput and after StopAudioOutput.
TOutputAudio* AudioOutput();

// The fill callback itself (TOutputAudioFillCallback): renders the song
// given as user data into a 16-bit stereo buffer and leaves a snapshot.
void AudioFillCallback(void* song, void* buffer, std::int32_t frames, std::int64_t framesWritten);

// ---------------------------------------------------------------------------
// Playback snapshots: one per device buffer, in a ring of 64 that the sound
// device's thread writes and the screen refresh reads without a lock.

inline constexpr int kSnapshotFrames = 2048;
inline constexpr int kSnapshotSlots = 64;

struct TPlaybackSnapshot {
  // Device frame of the buffer's first frame (the FramesWritten the output
  // passed with it); -1 while cleared or being refilled. Published with
  // release order after the slot is complete.
  std::atomic<std::int64_t> OutputPosition{-1};
  // Odd while the slot is being written; a reader that sees it change while
  // copying drops its copy.
  std::atomic<std::uint32_t> Sequence{0};
  std::int64_t ElapsedFrames = -1;               // the song's ElapsedFrames before the buffer
  float Frames[kSnapshotFrames * 2];             // as rendered, before the conversion
  float Scopes[kSongChannels][kSnapshotFrames];  // index k belongs to frame k
  TPlaybackPositionRecord PositionRecords[kRenderPositionRecords];
  std::int32_t PositionRecordCount = 0;
};

// The first slot, in slot order, whose OutputPosition S satisfies
// P <= S < P + 2,048; nullptr when none does. Any thread.
TPlaybackSnapshot* FindSnapshotForPosition(std::int64_t position);
// The newest complete slot, nullptr before the first buffer. Any thread.
TPlaybackSnapshot* PublishedSnapshot();

// A consistent private copy of a slot: false when the slot was rewritten
// while it was being copied, or is cleared (OutputPosition -1) and
// allowCleared is false. ResetSoundDevice clears slots without touching their
// frames, so the published slot still shows the last buffer.
struct TSnapshotCopy {
  std::int64_t OutputPosition = -1;
  std::int64_t ElapsedFrames = -1;
  float Frames[kSnapshotFrames * 2];
  float Scopes[kSongChannels][kSnapshotFrames];
  TPlaybackPositionRecord PositionRecords[kRenderPositionRecords];
  std::int32_t PositionRecordCount = 0;
};
bool CopySnapshot(const TPlaybackSnapshot& slot, TSnapshotCopy& copy, bool allowCleared = false);

// ---------------------------------------------------------------------------
// Rings the visualizers draw from; written under the engine lock by the fill
// callback, read on the main thread without it (a torn entry only spoils one
// frame of the picture); every access to their values on either side is a
// relaxed atomic (std::atomic_ref), so the race stays without undefined
// behaviour. The main window clears them at its creation, at New and at Play
// with ClearMonitorRings.

inline constexpr int kScopeMinMaxEntries = 2048;  // one entry per 32 output frames
inline constexpr int kSpectrogramBins = 1024;
inline constexpr int kSpectrogramColumns = 256;

struct TScopeMinMaxRing {
  float MinLeft[kScopeMinMaxEntries];
  float MaxLeft[kScopeMinMaxEntries];
  float MinRight[kScopeMinMaxEntries];
  float MaxRight[kScopeMinMaxEntries];
};
extern TScopeMinMaxRing ScopeMinMaxRing;
extern std::int32_t ScopeMinMaxIndex;  // the next entry
// Bin by bin: [bin][column], levels (20 log10(m) + 96) / 48, 0 for silence.
extern float SpectrogramLeft[kSpectrogramBins][kSpectrogramColumns];
extern float SpectrogramRight[kSpectrogramBins][kSpectrogramColumns];
extern std::int32_t SpectrogramColumn;  // the next column
// Counts the columns written and the clears: a view that saw the same count
// has nothing new to draw.
extern std::atomic<std::uint32_t> SpectrogramWrites;
void ClearMonitorRings();

// The 4-term Blackman-Harris window (periodic), scaled to mean 1; built by
// BuildAnalysisWindow, read by the audio side and the spectrum view.
extern TExtended AnalysisWindow[kSnapshotFrames];
void BuildAnalysisWindow();

// ---------------------------------------------------------------------------
// Numeric rules shared by the monitoring code

// 0 for zero, denormal, infinite and NaN values; otherwise the value.
float FlushDenormal(float value);
// The approximate square root of the monitoring code (one Newton step from a
// bit-pattern guess); 0 for 0.
float FastSqrt(float x);
// The device conversion of one sample: flushed, clamped to [-1, 1], times
// 32,767 rounded to nearest (ties to even).
std::int16_t ConvertSampleToDevice(float sample);

// ---------------------------------------------------------------------------
// Screen refresh: what the listener hears now.

struct TMonitorView {
  float MonitorFrames[kSnapshotFrames * 2];  // the heard window, interleaved
  float MonitorScopes[kSongChannels][kSnapshotFrames];
  std::int32_t DisplayedOrder = 0, DisplayedRow = 0, DisplayedTick = 0;
  double PeakLeft = 0, PeakRight = 0, RMSLeft = 0, RMSRight = 0;
  // From the heard position record: the wave editor's play markers. A
  // channel with instrument 0 is silent and its position is stale.
  TPlaybackChannelPosition HeardChannelPositions[kSongChannels] = {};
  // Elapsed song frames of what is heard (for the play-time display).
  std::int64_t ElapsedToShow = 0;
};

// Peak and RMS of a window of 2,048 interleaved stereo frames.
void MeasureLevels(const float* frames, double& peakLeft, double& peakRight, double& rmsLeft, double& rmsRight);
// "-Inf" below -120 dB, else 20 log10(v) with 2 decimals.
std::string PeakToText(double value);
// The peak label: PeakToText(left) + " dB\r\n" + PeakToText(right) + " dB".
std::string PeakLabelText(double left, double right);
// The status bar's play time: "MM:SS" (minutes not wrapped into hours) while
// playing, empty otherwise.
std::string PlayTimeText(std::int64_t seconds, bool playing);
// Debug-log lines of the code host's debug messages: a signed 32-bit integer
// in decimal, and the 32 bits of a single in fixed notation with 8 decimals.
std::string DebugLogIntText(std::uint32_t wordParameter);
std::string DebugLogFloatText(std::uint32_t wordParameter);

// TUIUpdateThread polls the device position and asks the main thread for a
// refresh, keeping at most one queued. PostRefresh must queue the call
// (never block: the window's shut-down waits for this thread); the queued
// handler calls RunRefresh on the main thread.
class TUIUpdateThread final : public TXelmoThread {
 public:
  TUIUpdateThread(bool createSuspended, TSongEngine* song, std::function<void()> postRefresh);
  ~TUIUpdateThread() override;

  // Main thread, in the queued handler: runs Refresh and clears
  // RefreshPending afterwards. An exception from Refresh is handed to
  // ShowException (when set) and the polling goes on.
  void RunRefresh(const std::function<void()>& refresh,
                  const std::function<void(std::exception_ptr)>& showException = nullptr);

  // The refresh steps that need no window, for the last polled device
  // position: find the heard snapshot (resetting the sound device once when
  // the snapshots are lost while the output is active), copy the heard window, take the heard order,
  // row, tick and channel positions, measure peak and RMS, and update
  // DeltaTime. Main thread.
  void UpdateMonitor(TMonitorView& view);

  // Set by the window: a visualizer page is shown (the thread then polls
  // every 10 ms).
  std::atomic<bool> VisualizerPageShown{false};
  std::atomic<std::int32_t> RefreshPending{0};  // 0 idle, -1 refresh queued
  std::atomic<std::int64_t> DevicePosition{0};
  std::int32_t SnapshotsSeen = 0;  // -1 while the last refresh found a snapshot
  std::int64_t LastRefreshTime = 0, RefreshTime = 0, TimerFrequency = 0, RefreshDelta = 0;
  double DeltaTime = -1.0;  // seconds between the last two refreshes, at most 1
  std::uint64_t Refreshes = 0;  // refreshes run so far (main thread only)

 protected:
  void Execute() override;

 private:
  TSongEngine* Song;
  std::function<void()> PostRefresh;
  TXelmoHighResolutionTimer MonitorTimer;
  std::unique_ptr<TSnapshotCopy> copy_, next_;  // work copies, allocated once
};

// The heard window for device position P from the ring (the steps of
// UpdateMonitor without the fall-back): false when no slot holds P.
bool ReadHeardWindow(std::int64_t devicePosition, TMonitorView& view, TSnapshotCopy& work, TSnapshotCopy& next);

// ---------------------------------------------------------------------------
// Test hooks

// The render the fill callback calls (RenderBuffer by default; nullptr
// restores it). Tests use a renderer that writes frame numbers.
using TAudioRenderFunction = void (*)(TSongEngine* song, float* buffer, std::int32_t frames);
void SetAudioRenderFunction(TAudioRenderFunction render);
// Clears every slot, the slot index and the published pointer.
void ResetSnapshotRing();

}  // namespace morvandelisk
