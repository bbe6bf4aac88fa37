/*
 * Implements the waveOut calls on a device object that owns a sink, either a null sink paced by a
 * clock or an ALSA PCM, and one worker thread. waveOutWrite queues headers under the device mutex.
 * The thread plays the front header in 256-frame chunks with the lock released, then updates the
 * counters, marks the header done and signals the event. Reset and close are both carried out by
 * that thread: a reset takes a ticket and waits until the thread has dropped the sink and returned
 * every header. Positions come from frames written minus the sink's reported delay.
 */
#include "audio/WaveOut.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/DynamicLibrary.h"
#include "platform/Thread.h"

namespace morvandelisk {

namespace {

// Frames handed to the sink in one write: small, so that a reset waits at
// most a few milliseconds for the device thread.
constexpr std::uint32_t kSinkChunkFrames = 256;

// Every sink call comes from the device thread only.
class TWaveOutSink {
 public:
  virtual ~TWaveOutSink() = default;
  // Plays frames; returns when the sink has taken them (paced by the device).
  virtual void Write(const std::uint8_t* data, std::uint32_t frames) = 0;
  // Drops what is buffered and makes the sink ready to play again.
  virtual void Drop() = 0;
  // Frames written but not yet heard.
  virtual std::int64_t Delay() = 0;
};

// Consumes frames at the sample rate. Its clock starts at the first write
// after opening or a drop, so a stall of the writer is not made up for.
class TNullSink final : public TWaveOutSink {
 public:
  explicit TNullSink(std::uint32_t rate) : rate_(rate) {}
  // due_ advances by each write's duration: 256 frames at 48,000 Hz add 5,333,333 ns. The clock
  // restarts when the sink is not running or is more than 100 ms behind, so the writer is not then
  // let through without sleeping to catch up.
  void Write(const std::uint8_t*, std::uint32_t frames) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    if (!running_ || now > due_ + std::chrono::milliseconds(100)) {
      running_ = true;
      due_ = now;
    }
    due_ += std::chrono::nanoseconds(std::int64_t(frames) * 1000000000 / rate_);
    std::this_thread::sleep_until(due_);
  }
  void Drop() override { running_ = false; }
  // With no delay, the device position equals the frames written.
  std::int64_t Delay() override { return 0; }

 private:
  std::uint32_t rate_;
  bool running_ = false;
  std::chrono::steady_clock::time_point due_;
};

// An ALSA PCM through libasound.so.2, loaded by name. The entry points are
// declared here with the library's C signatures (the PCM is opaque), so that
// no ALSA header is needed outside the platform layer.
class TAlsaSink final : public TWaveOutSink {
 public:
  // Returns null when the library, any entry point or the PCM cannot be had. A PCM that opened but
  // failed configuration is closed by the destructor of the discarded sink.
  static std::unique_ptr<TAlsaSink> Open(const std::string& device, const WAVEFORMATEX& format) {
    std::unique_ptr<TAlsaSink> sink(new TAlsaSink());
    if (!sink->Load() || !sink->OpenPcm(device, format)) return nullptr;
    return sink;
  }
  ~TAlsaSink() override {
    if (pcm_ != nullptr) close_(pcm_);
  }
  // Loops over partial writes, advancing data by written × bytesPerFrame_. A negative return is
  // passed to snd_pcm_recover silently and the write is retried.
  void Write(const std::uint8_t* data, std::uint32_t frames) override {
    while (frames > 0) {
      long written = writei_(pcm_, data, frames);
      if (written < 0) {
        if (recover_(pcm_, int(written), 1) < 0) return;  // the device is gone: the frames are lost
        continue;
      }
      frames -= std::uint32_t(written);
      data += std::size_t(written) * bytesPerFrame_;
    }
  }
  // prepare after drop leaves the PCM ready for the next writei.
  void Drop() override {
    drop_(pcm_);
    prepare_(pcm_);
  }
  std::int64_t Delay() override {
    long delay = 0;
    // A failed query or a negative delay counts as nothing buffered.
    if (delay_(pcm_, &delay) < 0 || delay < 0) return 0;
    return delay;
  }

 private:
  using PcmOpen = int (*)(void** pcm, const char* name, int stream, int mode);
  using PcmSetParams = int (*)(void* pcm, int format, int access, unsigned channels, unsigned rate, int softResample,
                               unsigned latency);
  using PcmWritei = long (*)(void* pcm, const void* buffer, unsigned long frames);
  using PcmRecover = int (*)(void* pcm, int err, int silent);
  using PcmSimple = int (*)(void* pcm);
  using PcmDelay = int (*)(void* pcm, long* delay);

  TAlsaSink() = default;
  template <typename F>
  bool Find(F& entry, const char* name) {
    entry = reinterpret_cast<F>(platform::GetProcAddress(library_, name));
    return entry != nullptr;
  }
  bool Load() {
    // Loaded once and kept: ALSA caches its parsed configuration in the
    // library's globals, and PortAudio uses the same library.
    static const platform::LibraryHandle library = platform::LoadLibrary("libasound.so.2");
    library_ = library;
    return library_ != nullptr && Find(open_, "snd_pcm_open") && Find(setParams_, "snd_pcm_set_params") &&
           Find(writei_, "snd_pcm_writei") && Find(recover_, "snd_pcm_recover") && Find(drop_, "snd_pcm_drop") &&
           Find(prepare_, "snd_pcm_prepare") && Find(delay_, "snd_pcm_delay") && Find(close_, "snd_pcm_close");
  }
  bool OpenPcm(const std::string& device, const WAVEFORMATEX& format) {
    // snd_pcm_format_t: U8 1, S16_LE 2, S24_3LE 32, FLOAT_LE 14; access RW_INTERLEAVED 3.
    int alsaFormat = -1;
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32) alsaFormat = 14;
    if (format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 8) alsaFormat = 1;
    if (format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16) alsaFormat = 2;
    if (format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 24) alsaFormat = 32;
    if (alsaFormat < 0 || format.nBlockAlign == 0) return false;
    bytesPerFrame_ = format.nBlockAlign;
    // On failure pcm_ is cleared so the destructor does not close it.
    if (open_(&pcm_, device.c_str(), 0 /* playback */, 0) < 0) {
      pcm_ = nullptr;
      return false;
    }
    // 100 ms of device buffer: four 2,048-frame headers stay ahead of it.
    return setParams_(pcm_, alsaFormat, 3, format.nChannels, format.nSamplesPerSec, 1, 100000) >= 0;
  }

  platform::LibraryHandle library_ = nullptr;
  void* pcm_ = nullptr;
  std::uint32_t bytesPerFrame_ = 1;
  PcmOpen open_ = nullptr;
  PcmSetParams setParams_ = nullptr;
  PcmWritei writei_ = nullptr;
  PcmRecover recover_ = nullptr;
  PcmSimple drop_ = nullptr;
  PcmSimple prepare_ = nullptr;
  PcmDelay delay_ = nullptr;
  PcmSimple close_ = nullptr;
};

}  // namespace

class TWaveOutDevice {
 public:
  TWaveOutDevice(std::unique_ptr<TWaveOutSink> sink, const WAVEFORMATEX& format, platform::AutoResetEvent* event)
      : sink_(std::move(sink)), format_(format), event_(event) {}

  // A 256 KiB stack at above-normal priority; false makes waveOutOpen report MMSYSERR_ERROR.
  bool Start() {
    return thread_.Start([this] { Run(); }, 256 * 1024, platform::ThreadPriority::AboveNormal);
  }

  // closing_ is set under the mutex so the wait predicates see it. Headers still queued are
  // returned done only after the join, when no thread touches the queue.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    thread_.Join();
    ReturnQueued();
  }

  // Clearing WHDR_DONE while setting WHDR_INQUEUE means a caller watching WHDR_DONE sees it again
  // only after the thread has finished the header.
  std::uint32_t Write(WAVEHDR* header) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint32_t flags = header->dwFlags.load();
    if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags.store((flags & ~WHDR_DONE) | WHDR_INQUEUE);
    queue_.push_back(header);
    wake_.notify_all();
    return MMSYSERR_NOERROR;
  }

  // Each call takes the next ticket and waits until resetsDone_ reaches it or the device is
  // closing. The thread settles every outstanding ticket in one pass, so resets made together
  // share one drop.
  std::uint32_t Reset() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = ++resetsRequested_;
    wake_.notify_all();
    resetDone_.wait(lock, [&] { return resetsDone_ >= ticket || closing_; });
    return MMSYSERR_NOERROR;
  }

  std::uint32_t Position() {
    std::lock_guard<std::mutex> lock(mutex_);
    // For example, 4,096 frames written with a delay of 1,500 give 2,596. A later, larger delay
    // cannot lower that, because lastPosition_ holds the previous value.
    std::int64_t heard = std::max<std::int64_t>(0, framesWritten_ - delay_);
    heard = std::max(heard, lastPosition_);  // never backwards between resets
    lastPosition_ = heard;
    return std::uint32_t(heard);  // wraps at 32 bits like the device counter
  }

  const WAVEFORMATEX& Format() const { return format_; }

 private:
  // Called with the mutex held by Run, or by Close after the thread has ended.
  void ReturnQueued() {
    for (WAVEHDR* h : queue_) h->dwFlags.store((h->dwFlags.load() & ~WHDR_INQUEUE) | WHDR_DONE);
    queue_.clear();
    offset_ = 0;
    if (event_ != nullptr) event_->Set();
  }

  // The device thread: every sink call happens here, so the sink needs no lock.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // A reset takes priority over playing. The chunk below is written without the lock, so
      // Write, Reset and Position never wait on the device.
      wake_.wait(lock, [&] { return closing_ || resetsRequested_ != resetsDone_ || !queue_.empty(); });
      if (closing_) break;
      if (resetsRequested_ != resetsDone_) {
        sink_->Drop();
        ReturnQueued();
        framesWritten_ = 0;
        delay_ = 0;
        lastPosition_ = 0;
        resetsDone_ = resetsRequested_;
        resetDone_.notify_all();
        continue;
      }
      WAVEHDR* header = queue_.front();
      const std::uint32_t totalFrames = header->dwBufferLength / format_.nBlockAlign;
      // For example, an 8,192-byte header with nBlockAlign 4 holds 2,048 frames, played as 8
      // chunks of 256. A header shorter than one frame gives 0 frames and is returned at once.
      const std::uint32_t frames = std::min(kSinkChunkFrames, totalFrames - offset_);
      const std::uint8_t* data = header->lpData + std::size_t(offset_) * format_.nBlockAlign;
      lock.unlock();
      if (frames > 0) sink_->Write(data, frames);
      const std::int64_t delay = sink_->Delay();
      lock.lock();
      // A reset that arrived during the write has already zeroed the counters and returned the
      // header, so this chunk's counts are discarded.
      if (resetsRequested_ != resetsDone_ || closing_) continue;  // the header went back with the reset
      framesWritten_ += frames;
      delay_ = delay;
      offset_ += frames;
      if (offset_ >= totalFrames) {
        queue_.pop_front();
        offset_ = 0;
        header->dwFlags.store((header->dwFlags.load() & ~WHDR_INQUEUE) | WHDR_DONE);
        if (event_ != nullptr) event_->Set();
      }
    }
    // Wakes Reset callers, whose wait also ends on closing_.
    resetDone_.notify_all();
  }

  std::unique_ptr<TWaveOutSink> sink_;
  WAVEFORMATEX format_;
  platform::AutoResetEvent* event_;
  platform::Thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_, resetDone_;
  std::deque<WAVEHDR*> queue_;
  std::uint32_t offset_ = 0;  // frames of the front header already played
  std::int64_t framesWritten_ = 0, delay_ = 0, lastPosition_ = 0;
  // Reset tickets: a reset is pending while the two differ.
  std::uint64_t resetsRequested_ = 0, resetsDone_ = 0;
  bool closing_ = false;
};

// Reports sample-accurate positions for any device name without opening it.
std::uint32_t waveOutGetDevCaps(const std::string&, WAVEOUTCAPS& caps) {
  caps.dwSupport = WAVECAPS_SAMPLEACCURATE;
  return MMSYSERR_NOERROR;
}

// *handle stays null on every failure. If the thread cannot start, the unique_ptr frees the device
// and sink.
std::uint32_t waveOutOpen(HWAVEOUT* handle, const std::string& device, const WAVEFORMATEX& format,
                          platform::AutoResetEvent* event) {
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  *handle = nullptr;
  if (format.nBlockAlign == 0 || format.nSamplesPerSec == 0 || format.nChannels == 0) return WAVERR_BADFORMAT;
  std::unique_ptr<TWaveOutSink> sink;
  if (device == kWaveOutNullDevice) {
    sink = std::make_unique<TNullSink>(format.nSamplesPerSec);
  } else {
    sink = TAlsaSink::Open(device, format);
  }
  if (!sink) return MMSYSERR_ERROR;
  auto opened = std::make_unique<TWaveOutDevice>(std::move(sink), format, event);
  if (!opened->Start()) return MMSYSERR_ERROR;
  *handle = opened.release();
  return MMSYSERR_NOERROR;
}

std::uint32_t waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header) {
  if (handle == nullptr || header == nullptr) return MMSYSERR_INVALHANDLE;
  // Preparing only sets the flag; the header's memory is left untouched.
  header->dwFlags.fetch_or(WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

std::uint32_t waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header) {
  if (handle == nullptr || header == nullptr) return MMSYSERR_INVALHANDLE;
  if (header->dwFlags.load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags.fetch_and(~WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

std::uint32_t waveOutWrite(HWAVEOUT handle, WAVEHDR* header) {
  if (handle == nullptr || header == nullptr) return MMSYSERR_INVALHANDLE;
  return handle->Write(header);
}

std::uint32_t waveOutReset(HWAVEOUT handle) {
  if (handle == nullptr) return MMSYSERR_INVALHANDLE;
  return handle->Reset();
}

std::uint32_t waveOutGetPosition(HWAVEOUT handle, MMTIME* time) {
  if (handle == nullptr) return MMSYSERR_INVALHANDLE;
  if (time == nullptr) return MMSYSERR_INVALPARAM;
  const std::uint32_t samples = handle->Position();
  const WAVEFORMATEX& f = handle->Format();
  switch (time->wType) {
    // The 64-bit product keeps samples × 1000 from overflowing; for example, 48,000 samples at
    // 48,000 Hz give 1,000 ms.
    case TIME_MS: time->u.ms = std::uint32_t(std::uint64_t(samples) * 1000 / f.nSamplesPerSec); break;
    case TIME_BYTES: time->u.cb = samples * f.nBlockAlign; break;
    default:
      time->wType = TIME_SAMPLES;
      time->u.sample = samples;
      break;
  }
  return MMSYSERR_NOERROR;
}

std::uint32_t waveOutClose(HWAVEOUT handle) {
  if (handle == nullptr) return MMSYSERR_INVALHANDLE;
  // Close joins the device thread before the delete, so no thread touches the freed device.
  handle->Close();
  delete handle;
  return MMSYSERR_NOERROR;
}

}  // namespace morvandelisk
