// The UI update thread and the window-free steps of the screen refresh.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "audio/Audio.h"

namespace morvandelisk {

namespace {

// Scans all PositionRecordCount entries and keeps the last one, in array order, whose FrameOffset
// is at or before offset. It returns null when the slot has no records or every record starts
// later.
const TPlaybackPositionRecord* LastRecordAtOrBefore(const TSnapshotCopy& slot, std::int32_t offset) {
  const TPlaybackPositionRecord* found = nullptr;
  for (std::int32_t i = 0; i < slot.PositionRecordCount; ++i) {
    if (slot.PositionRecords[i].FrameOffset <= offset) found = &slot.PositionRecords[i];
  }
  return found;
}

// Fixed notation with the given decimals, always with a point: the texts
// must not follow the process locale (std::to_chars never does).
std::string FixedText(double value, int decimals) {
  // Fixed notation of the largest double has over 300 digits before the point, so 400 characters
  // leave room for those digits plus the decimals.
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, result.ptr);
}

// At least two digits, padded on the left with "0".
std::string TwoDigits(long long value) {
  // 24 characters hold any long long. For example, 5 becomes "05" and 123 stays "123"; -5 is
  // already two characters and is not padded.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  std::string digits(text, result.ptr);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return digits;
}

// Takes the order, row, tick and per-channel positions from the record; ElapsedToShow is left to
// the caller.
void TakeRecord(const TPlaybackPositionRecord& r, TMonitorView& view) {
  view.DisplayedOrder = r.Order;
  view.DisplayedRow = r.Row;
  view.DisplayedTick = r.Tick;
  for (int c = 0; c < kSongChannels; ++c) view.HeardChannelPositions[c] = r.Channels[c];
}

void CopyWhole(const TSnapshotCopy& slot, TMonitorView& view) {
  std::memcpy(view.MonitorFrames, slot.Frames, sizeof view.MonitorFrames);
  std::memcpy(view.MonitorScopes, slot.Scopes, sizeof view.MonitorScopes);
}

}  // namespace

// frames holds kSnapshotFrames interleaved stereo pairs. Peak is the largest absolute sample, and
// RMS is the square root of the mean square, summed in double. For example, a constant 0.5 on the
// left gives peak 0.5 and RMS 0.5.
void MeasureLevels(const float* frames, double& peakLeft, double& peakRight, double& rmsLeft, double& rmsRight) {
  float peak[2] = {0, 0};
  double sum[2] = {0, 0};
  for (int k = 0; k < kSnapshotFrames; ++k) {
    for (int c = 0; c < 2; ++c) {
      const float x = FlushDenormal(frames[2 * k + c]);
      peak[c] = std::max(peak[c], std::fabs(x));
      sum[c] += double(x) * double(x);
    }
  }
  peakLeft = peak[0];
  peakRight = peak[1];
  rmsLeft = FlushDenormal(float(std::sqrt(sum[0] * (1.0 / kSnapshotFrames))));
  rmsRight = FlushDenormal(float(std::sqrt(sum[1] * (1.0 / kSnapshotFrames))));
}

std::string PeakToText(double value) {
  // Converts linear amplitude to decibels: 1.0 gives "0.00" and 0.5 gives "-6.02". Amplitudes
  // below 1e-6, that is below -120 dB, read "-Inf".
  const double level = 20.0 * std::log10(value);
  if (!(level >= -120.0)) return "-Inf";  // also 0 (-inf) and NaN
  return FixedText(level, 2);
}

std::string PeakLabelText(double left, double right) {
  return PeakToText(left) + " dB\r\n" + PeakToText(right) + " dB";
}

std::string PlayTimeText(std::int64_t seconds, bool playing) {
  // Returns an empty text when not playing. For example, 125 seconds gives "02:05"; past 99
  // minutes the minutes take three digits.
  if (!playing) return std::string();
  return TwoDigits(static_cast<long long>(seconds / 60)) + ":" + TwoDigits(static_cast<long long>(seconds % 60));
}

// Reads the 32-bit word as a signed value, so 0xFFFFFFFF prints as "-1".
std::string DebugLogIntText(std::uint32_t wordParameter) {
  return std::to_string(static_cast<std::int32_t>(wordParameter));
}

// The word carries the bit pattern of a 32-bit float, copied with memcpy and printed with 8
// decimals.
std::string DebugLogFloatText(std::uint32_t wordParameter) {
  float value;
  std::memcpy(&value, &wordParameter, 4);
  return FixedText(double(value), 8);
}

bool ReadHeardWindow(std::int64_t p, TMonitorView& view, TSnapshotCopy& work, TSnapshotCopy& next) {
  // The buffer being heard is the one whose frames contain P: S <= P < S + 2,048.
  const TPlaybackSnapshot* slot = FindSnapshotForPosition(p - (kSnapshotFrames - 1));
  if (slot == nullptr || !CopySnapshot(*slot, work)) return false;
  if (!(work.OutputPosition <= p && p < work.OutputPosition + kSnapshotFrames)) return false;
  // d is how far p lies into the heard buffer and n is how many frames of it remain. For example,
  // with S = 10,000 and p = 10,500, d = 500 and n = 1,548.
  const std::int32_t d = std::int32_t(p - work.OutputPosition);
  const std::int32_t n = kSnapshotFrames - d;
  // The following buffer is needed only when the view does not start on a buffer boundary.
  const TPlaybackSnapshot* following = d > 0 ? FindSnapshotForPosition(work.OutputPosition + kSnapshotFrames) : nullptr;
  if (d == 0) {
    CopyWhole(work, view);
  } else if (following != nullptr && CopySnapshot(*following, next) &&
             next.OutputPosition == work.OutputPosition + kSnapshotFrames) {
    // The view starts exactly at p: the last n frames of this buffer, then the first d frames of
    // the next. Frames are interleaved stereo, hence the factor 2; scopes are one float per frame
    // for each channel.
    std::memcpy(view.MonitorFrames, work.Frames + 2 * d, sizeof(float) * 2 * std::size_t(n));
    std::memcpy(view.MonitorFrames + 2 * n, next.Frames, sizeof(float) * 2 * std::size_t(d));
    for (int c = 0; c < kSongChannels; ++c) {
      std::memcpy(view.MonitorScopes[c], work.Scopes[c] + d, sizeof(float) * std::size_t(n));
      std::memcpy(view.MonitorScopes[c] + n, next.Scopes[c], sizeof(float) * std::size_t(d));
    }
  } else {
    CopyWhole(work, view);  // the next buffer is not there yet
  }
  // The record in force at the heard frame d sets the displayed position. The elapsed time adds
  // the record's offset to the buffer's ElapsedFrames.
  if (const TPlaybackPositionRecord* r = LastRecordAtOrBefore(work, d)) {
    TakeRecord(*r, view);
    view.ElapsedToShow = r->FrameOffset + work.ElapsedFrames;
  }
  return true;
}

TUIUpdateThread::TUIUpdateThread(bool createSuspended, TSongEngine* song, std::function<void()> postRefresh)
    : Song(song),
      PostRefresh(std::move(postRefresh)),
      copy_(std::make_unique<TSnapshotCopy>()),
      next_(std::make_unique<TSnapshotCopy>()) {
  // The first refresh measures its delta from construction time.
  RefreshTime = MonitorTimer.GetTime();
  TimerFrequency = MonitorTimer.TickFrequency;
  LastRefreshTime = RefreshTime;
  if (!createSuspended) Start();
}

// Terminate and then WaitFor, so Execute has stopped before the members it reads are destroyed.
TUIUpdateThread::~TUIUpdateThread() {
  Terminate();
  WaitFor();
}

// Each pass stores the device position for UpdateMonitor on the UI side. It posts a refresh only
// when the compare-exchange moves RefreshPending from 0 to -1, so at most one refresh is
// outstanding until RunRefresh clears it. The loop sleeps 50 ms when idle with the visualizer
// hidden, 10 ms when following the song or showing the visualizer, and 25 ms otherwise.
void TUIUpdateThread::Execute() {
  while (Song != nullptr && !Terminated()) {
    TOutputAudio* output = AudioOutput();
    if (output != nullptr) DevicePosition.store(output->GetPosition());
    std::int32_t idle = 0;
    if (RefreshPending.compare_exchange_strong(idle, -1)) {
      try {
        if (PostRefresh) {
          PostRefresh();
        } else {
          // Without a poster no refresh would run to clear the flag, so it is cleared here.
          RefreshPending.store(0);
        }
      } catch (...) {
        RefreshPending.store(0);  // nothing was queued
      }
    }
    const bool playing = Song->Playing != 0;
    const bool follow = Song->FollowSong != 0;
    const bool visualizer = VisualizerPageShown.load();
    unsigned sleep = 25;
    if (!playing && !visualizer) {
      sleep = 50;
    } else if (follow || visualizer) {
      sleep = 10;
    }
    platform::SleepMilliseconds(sleep);
  }
}

// The refresh's exception goes to showException, and anything that throws is swallowed.
// RefreshPending is cleared on every path so the update thread can post the next refresh.
void TUIUpdateThread::RunRefresh(const std::function<void()>& refresh,
                                 const std::function<void(std::exception_ptr)>& showException) {
  try {
    refresh();
  } catch (...) {
    if (showException) {
      try {
        showException(std::current_exception());
      } catch (...) {
      }
    }
  }
  RefreshPending.exchange(0);
}

void TUIUpdateThread::UpdateMonitor(TMonitorView& view) {
  const std::int64_t p = DevicePosition.load();
  bool found = false;
  if (AudioOutput() != nullptr) found = ReadHeardWindow(p, view, *copy_, *next_);
  if (found) {
    // -1 records that the heard window was found, arming the single device reset below for the
    // next miss.
    SnapshotsSeen = -1;
  } else {
    if (Song != nullptr) {
      view.DisplayedOrder = Song->CurrentOrder;
      view.DisplayedRow = Song->CurrentRow;
      view.DisplayedTick = Song->Tick;
      view.ElapsedToShow = Song->ElapsedFrames;
    }
    const TPlaybackSnapshot* published = PublishedSnapshot();
    // The fallback shows the published snapshot whole, taking its first position record, after the
    // engine's own counters.
    if (published != nullptr && CopySnapshot(*published, *copy_, true)) {
      if (copy_->PositionRecordCount > 0) TakeRecord(copy_->PositionRecords[0], view);
      CopyWhole(*copy_, view);
    }
    if (SnapshotsSeen == -1) {
      SnapshotsSeen = 0;
      // A silenced output leaves no snapshots on purpose, and its silencer
      // resets the device when it activates it again. The WAV export pumps
      // this refresh while it holds the engine lock, under which the
      // output's lock must never be taken.
      const TOutputAudio* output = AudioOutput();
      if (output != nullptr && output->IsActive()) ResetSoundDevice();
    }
  }
  MeasureLevels(view.MonitorFrames, view.PeakLeft, view.PeakRight, view.RMSLeft, view.RMSRight);
  RefreshTime = MonitorTimer.GetTime();
  // The absolute tick difference is capped at one second's worth of ticks, so DeltaTime stays
  // within 0 to 1 seconds. For example, 16,000 ticks at 1,000,000 per second give 0.016.
  RefreshDelta = std::min(std::llabs(RefreshTime - LastRefreshTime), static_cast<long long>(TimerFrequency));
  LastRefreshTime = RefreshTime;
  DeltaTime = TimerFrequency > 0 ? double(RefreshDelta) / double(TimerFrequency) : 0.0;
  ++Refreshes;
}

}  // namespace morvandelisk
