/*
 * Plays audio through one of three back ends, tried in order: waveOut when a device is chosen,
 * then PortAudio, then SDL2, the last two loaded from shared libraries at run time. For waveOut,
 * the object's own thread fills the buffers; for the library back ends, it only waits while their
 * threads call Fill or FillTimed. Each fill path takes SlimLock, zeroes the buffer, calls the user
 * callback only while active and advances FramesWritten_, and the first fill after a position
 * reset restamps the timer. GetPosition derives the played frame from stream time, waveOut
 * counters or that timestamp. SetPosition and Stop reset these bases under the same lock.
 */
#include "audio/OutputAudio.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "engine/CodeCall.h"

namespace morvandelisk {

namespace {

std::mutex choicesMutex;
// Guarded by choicesMutex; each constructor takes a copy.
TOutputAudioChoices choices;

// The waveOut sample counter is kept to 31 bits; a drop of more than 2^30 between reads counts as
// one wrap of 2^31.
constexpr std::int64_t kWrapStep = std::int64_t(1) << 31;
constexpr std::int64_t kWrapThreshold = std::int64_t(1) << 30;

// Casts the looked-up symbol to the pointer type; a missing symbol leaves entry null and returns
// false.
template <typename F>
bool FindEntry(platform::LibraryHandle library, F& entry, const char* name) {
  entry = reinterpret_cast<F>(platform::GetProcAddress(library, name));
  return entry != nullptr;
}

// SDL2's audio specification record, in the layout SDL2 defines for it.
struct SDL_AudioSpec {
  std::int32_t freq;
  std::uint16_t format;
  std::uint8_t channels;
  std::uint8_t silence;
  std::uint16_t samples;
  std::uint16_t padding;
  std::uint32_t size;
  void (*callback)(void* userdata, std::uint8_t* stream, int len);
  void* userdata;
};
// These checks pin the layout that SDL reads, with 8-byte pointers after the 16-byte header.
static_assert(offsetof(SDL_AudioSpec, format) == 4);
static_assert(offsetof(SDL_AudioSpec, channels) == 6);
static_assert(offsetof(SDL_AudioSpec, samples) == 8);
static_assert(offsetof(SDL_AudioSpec, size) == 12);
static_assert(offsetof(SDL_AudioSpec, callback) == 16);
static_assert(offsetof(SDL_AudioSpec, userdata) == 24);
static_assert(sizeof(SDL_AudioSpec) == 32);

// PortAudio's records, in its layout.
struct PaStreamCallbackTimeInfo {
  double inputBufferAdcTime;
  double currentTime;
  double outputBufferDacTime;
};
struct PaStreamInfo {
  int structVersion;
  double inputLatency;
  double outputLatency;
  double sampleRate;
};
using PaStreamCallback = int (*)(const void* input, void* output, unsigned long frameCount,
                                 const PaStreamCallbackTimeInfo* timeInfo, unsigned long statusFlags, void* userData);

// The device callbacks: nothing thrown may cross into the C library, so an
// exception leaves the buffer silent and is counted.
void SDLAudioCallback(void* userData, std::uint8_t* stream, int length);
int PortAudioStreamCallback(const void* input, void* output, unsigned long frameCount,
                            const PaStreamCallbackTimeInfo* timeInfo, unsigned long statusFlags, void* userData);

}  // namespace

// Opened is set only when SDL_OpenAudio succeeded, so the destructor pauses and closes only an
// opened device.
struct TOutputAudio::TSDL2 {
  platform::LibraryHandle Library = nullptr;
  int (*SDL_OpenAudio)(SDL_AudioSpec* desired, SDL_AudioSpec* obtained) = nullptr;
  void (*SDL_PauseAudio)(int pauseOn) = nullptr;
  void (*SDL_CloseAudio)() = nullptr;
  // Not named by the design: SDL keeps state of its own until SDL_Quit, and
  // unloading the library before that leaks it.
  void (*SDL_Quit)() = nullptr;
  SDL_AudioSpec Spec{};
  bool Opened = false;
};

// Stream is set only after the stream has started; StreamInfo may stay null because
// Pa_GetStreamInfo is optional.
struct TOutputAudio::TPortAudio {
  platform::LibraryHandle Library = nullptr;
  int (*Pa_Initialize)() = nullptr;
  int (*Pa_Terminate)() = nullptr;
  int (*Pa_OpenDefaultStream)(void** stream, int inputChannels, int outputChannels, unsigned long sampleFormat,
                              double sampleRate, unsigned long framesPerBuffer, PaStreamCallback callback,
                              void* userData) = nullptr;
  int (*Pa_StartStream)(void* stream) = nullptr;
  int (*Pa_StopStream)(void* stream) = nullptr;
  int (*Pa_CloseStream)(void* stream) = nullptr;
  const PaStreamInfo* (*Pa_GetStreamInfo)(void* stream) = nullptr;
  double (*Pa_GetStreamTime)(void* stream) = nullptr;
  void* Stream = nullptr;
  const PaStreamInfo* StreamInfo = nullptr;
};

void SetOutputAudioChoices(const TOutputAudioChoices& c) {
  std::lock_guard<std::mutex> lock(choicesMutex);
  choices = c;
}

TOutputAudioChoices GetOutputAudioChoices() {
  std::lock_guard<std::mutex> lock(choicesMutex);
  return choices;
}

// BytesPerFrame and BufferBytes round bits up to whole bytes: 2 channels of 16 bits give 4 bytes a
// frame, and 512 frames give 2,048 bytes. If every back end fails, api_ stays oaaNone and Execute
// returns at once.
TOutputAudio::TOutputAudio(std::int32_t sampleRate, std::int32_t channels, std::int32_t bits,
                           std::int32_t framesPerBuffer, TOutputAudioFillCallback callback, void* userData)
    : TXelmoThread(platform::ThreadPriority::AboveNormal),
      SampleRate(sampleRate),
      Channels(channels),
      Bits(bits),
      BytesPerFrame((channels * bits + 7) / 8),
      FramesPerBuffer(framesPerBuffer),
      BufferBytes((framesPerBuffer * bits * channels + 7) / 8),
      Callback(callback),
      UserData(userData) {
  // A position read before the thread has started extrapolates from now.
  BufferTimeStamp.store(Timer.GetTime());
  const TOutputAudioChoices c = GetOutputAudioChoices();
  // Each later back end is tried only if the ones before it left api_ at oaaNone.
  if (!c.WaveOutDevice.empty()) OpenWaveOut(c.WaveOutDevice);
  if (api_ == TOutputAudioAPI::oaaNone) OpenPortAudio(c.PortAudioLibrary);
  if (api_ == TOutputAudioAPI::oaaNone) OpenSDL2(c.SDL2Library);
}

void TOutputAudio::OpenWaveOut(const std::string& device) {
  // 32- and 64-bit samples are declared as float and others as integer PCM; nBlockAlign is the
  // number of bytes per frame.
  WaveFormat.wFormatTag = (Bits == 32 || Bits == 64) ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  WaveFormat.nChannels = std::uint16_t(Channels);
  WaveFormat.nSamplesPerSec = std::uint32_t(SampleRate);
  WaveFormat.wBitsPerSample = std::uint16_t(Bits);
  WaveFormat.nBlockAlign = std::uint16_t((Channels * Bits + 7) / 8);
  WaveFormat.nAvgBytesPerSec = WaveFormat.nBlockAlign * WaveFormat.nSamplesPerSec;
  WaveFormat.cbSize = 0;
  WAVEOUTCAPS caps{};
  // -1 marks a device that reports sample-accurate positions, so GetPosition asks it for
  // TIME_SAMPLES first.
  SampleAccurate =
      (waveOutGetDevCaps(device, caps) == MMSYSERR_NOERROR && (caps.dwSupport & WAVECAPS_SAMPLEACCURATE)) ? -1 : 0;
  // A failed open leaves api_ at oaaNone, so PortAudio is tried next.
  if (waveOutOpen(&WaveOut, device, WaveFormat, &Event) != MMSYSERR_NOERROR) {
    WaveOut = nullptr;
    return;
  }
  api_ = TOutputAudioAPI::oaaWinMM;
  for (WAVEHDR& h : Headers) {
    // Each buffer is BufferBytes of zeros, freed only by CloseWaveOut.
    h.lpData = new std::uint8_t[std::size_t(BufferBytes)]();
    h.dwBufferLength = std::uint32_t(BufferBytes);
    h.dwBytesRecorded = 0;
    h.dwUser = 0;
    h.dwLoops = 0;
    h.dwFlags.store(WHDR_DONE);  // the thread fills all four at once
  }
}

void TOutputAudio::OpenPortAudio(const std::string& library) {
  auto pa = new TPortAudio();
  pa_ = pa;
  pa->Library = platform::LoadLibrary(library);
  if (pa->Library == nullptr) return;
  // Pa_GetStreamInfo is optional; the other seven entries are required before Pa_Initialize is
  // called.
  FindEntry(pa->Library, pa->Pa_Initialize, "Pa_Initialize");
  FindEntry(pa->Library, pa->Pa_Terminate, "Pa_Terminate");
  FindEntry(pa->Library, pa->Pa_OpenDefaultStream, "Pa_OpenDefaultStream");
  FindEntry(pa->Library, pa->Pa_StartStream, "Pa_StartStream");
  FindEntry(pa->Library, pa->Pa_StopStream, "Pa_StopStream");
  FindEntry(pa->Library, pa->Pa_CloseStream, "Pa_CloseStream");
  FindEntry(pa->Library, pa->Pa_GetStreamInfo, "Pa_GetStreamInfo");
  FindEntry(pa->Library, pa->Pa_GetStreamTime, "Pa_GetStreamTime");
  if (pa->Pa_Initialize == nullptr || pa->Pa_Terminate == nullptr || pa->Pa_OpenDefaultStream == nullptr ||
      pa->Pa_StartStream == nullptr || pa->Pa_StopStream == nullptr || pa->Pa_CloseStream == nullptr ||
      pa->Pa_GetStreamTime == nullptr)
    return;
  if (pa->Pa_Initialize() != 0) return;
  StreamTimeBase.store(0.0);
  unsigned long format = 0;
  switch (Bits) {
    case 8: format = 0x20; break;   // paUInt8
    case 16: format = 0x08; break;  // paInt16
    case 24: format = 0x04; break;  // paInt24
    case 32: format = 0x01; break;  // paFloat32
    default: break;
  }
  void* stream = nullptr;
  // Output only, Channels wide, with this object as the callback's user data.
  if (pa->Pa_OpenDefaultStream(&stream, 0, Channels, format, double(SampleRate), (unsigned long)(FramesPerBuffer),
                               PortAudioStreamCallback, this) == 0) {
    if (pa->Pa_StartStream(stream) == 0) {
      pa->Stream = stream;
      pa->StreamInfo = pa->Pa_GetStreamInfo != nullptr ? pa->Pa_GetStreamInfo(stream) : nullptr;
      api_ = TOutputAudioAPI::oaaPortAudio;
      return;
    }
    // A stream left open could hold the device that SDL2 needs next.
    pa->Pa_CloseStream(stream);
  }
  // Any failure after Pa_Initialize terminates PortAudio; the library stays loaded and pa_ is kept
  // for the destructor.
  pa->Pa_Terminate();
}

using SDLSetHint = int (*)(const char* name, const char* value);

// SDL_OpenAudio, SDL_PauseAudio and SDL_CloseAudio are required; SDL_Quit and SDL_SetHint are
// optional.
void TOutputAudio::OpenSDL2(const std::string& library) {
  auto sdl = new TSDL2();
  sdl_ = sdl;
  sdl->Library = platform::LoadLibrary(library);
  if (sdl->Library == nullptr) return;
  if (!FindEntry(sdl->Library, sdl->SDL_OpenAudio, "SDL_OpenAudio") ||
      !FindEntry(sdl->Library, sdl->SDL_PauseAudio, "SDL_PauseAudio") ||
      !FindEntry(sdl->Library, sdl->SDL_CloseAudio, "SDL_CloseAudio"))
    return;
  FindEntry(sdl->Library, sdl->SDL_Quit, "SDL_Quit");
  // SDL's audio start brings up its event layer, which takes over SIGINT and
  // SIGTERM; the tracker must stay stoppable by them like any program.
  SDLSetHint setHint = nullptr;
  if (FindEntry(sdl->Library, setHint, "SDL_SetHint")) setHint("SDL_NO_SIGNAL_HANDLERS", "1");
  std::memset(&sdl->Spec, 0, sizeof sdl->Spec);
  sdl->Spec.freq = SampleRate;
  // Only 8 and 16 bits get a format; any other depth passes 0.
  sdl->Spec.format = Bits == 8 ? 0x0008 : Bits == 16 ? 0x8010 : 0;  // AUDIO_U8, AUDIO_S16LSB
  sdl->Spec.channels = std::uint8_t(Channels);
  sdl->Spec.silence = 0;
  sdl->Spec.samples = std::uint16_t(FramesPerBuffer);
  sdl->Spec.size = std::uint32_t(BufferBytes);
  sdl->Spec.callback = SDLAudioCallback;
  sdl->Spec.userdata = this;
  if (sdl->SDL_OpenAudio(&sdl->Spec, nullptr) >= 0) {
    sdl->Opened = true;
    sdl->SDL_PauseAudio(1);  // the thread unpauses it
    api_ = TOutputAudioAPI::oaaSDL2;
  }
}

// Stops the thread first, then releases the back ends. For waveOut, the event is set repeatedly
// until the thread has finished, since ExecuteWaveOut may wait again between checks; for the
// others, a single set wakes the one-second wait. PortAudio is terminated only if stopping and
// closing the stream both succeed.
TOutputAudio::~TOutputAudio() {
  Terminate();
  // Pausing first keeps SDL from calling Fill while the thread is being stopped.
  if (sdl_ != nullptr && sdl_->Opened) sdl_->SDL_PauseAudio(1);
  if (api_ == TOutputAudioAPI::oaaWinMM) {
    while (!Finished() && Started()) {
      Event.Set();
      Yield();
    }
  } else {
    Event.Set();
  }
  WaitFor();
  if (sdl_ != nullptr) {
    if (sdl_->Opened) sdl_->SDL_CloseAudio();
    if (sdl_->SDL_Quit != nullptr) sdl_->SDL_Quit();
    platform::FreeLibrary(sdl_->Library);
    delete sdl_;
  }
  if (pa_ != nullptr) {
    if (pa_->Stream != nullptr && pa_->Pa_StopStream(pa_->Stream) == 0 && pa_->Pa_CloseStream(pa_->Stream) == 0)
      pa_->Pa_Terminate();
    // The library stays loaded: PortAudio keeps a little state past
    // Pa_Terminate that unloading would leak, and a later output may load it
    // again.
    delete pa_;
  }
  if (WaveOut != nullptr) CloseWaveOut();
}

// The reset hands back the queued buffers. Each is unprepared, retrying every 25 ms while it is
// still playing, and the memory is freed only after the device is closed.
void TOutputAudio::CloseWaveOut() {
  waveOutReset(WaveOut);
  for (WAVEHDR& h : Headers) {
    while (waveOutUnprepareHeader(WaveOut, &h) == WAVERR_STILLPLAYING) platform::SleepMilliseconds(25);
  }
  waveOutReset(WaveOut);
  waveOutClose(WaveOut);
  WaveOut = nullptr;
  for (WAVEHDR& h : Headers) {
    delete[] h.lpData;
    h.lpData = nullptr;
  }
}

void TOutputAudio::Execute() {
  // The waveOut back end fills its buffers on this thread: it runs song
  // code, and gets its code stack now, before any song's code can take the
  // address space (the library back ends' threads get theirs at their first
  // callback, whether the output is active or not).
  if (api_ == TOutputAudioAPI::oaaWinMM) PrepareCodeThread();
  {
    // Position state is reset under SlimLock, and the first fill will restamp the timer.
    std::lock_guard<TXelmoSlimReaderWriterLock> hold(SlimLock);
    LastDevicePosition.store(0);
    WrapOffset.store(0);
    PositionBase.store(0);
    BufferTimeStamp.store(Timer.GetTime());
    TimeStampRequest.store(-1);
  }
  switch (api_) {
    case TOutputAudioAPI::oaaNone: return;
    // The library's thread calls the fill callback: this one only waits for
    // the end, woken by the destructor (a poll every 10 ms cost a stopped
    // window a fair part of its budget).
    case TOutputAudioAPI::oaaSDL2:
      // Unpausing here makes SDL start calling SDLAudioCallback on its own thread.
      sdl_->SDL_PauseAudio(0);
      while (!Terminated()) Event.Wait(1000);
      return;
    case TOutputAudioAPI::oaaPortAudio:
      while (!Terminated()) Event.Wait(1000);
      return;
    case TOutputAudioAPI::oaaWinMM: ExecuteWaveOut(); return;
  }
}

// Headers start marked done, so the first pass fills and queues every buffer; later passes refill
// whichever buffers the device has returned, waiting up to 10 ms when none has.
void TOutputAudio::ExecuteWaveOut() {
  while (!Terminated()) {
    bool anyDone = false;
    for (const WAVEHDR& h : Headers) anyDone = anyDone || (h.dwFlags.load() & WHDR_DONE) != 0;
    if (!anyDone) Event.Wait(10);
    for (WAVEHDR& h : Headers) {
      if (!(h.dwFlags.load() & WHDR_DONE)) continue;
      h.dwFlags.fetch_and(~WHDR_DONE);
      if (!(h.dwFlags.load() & WHDR_PREPARED)) {
        if (waveOutUnprepareHeader(WaveOut, &h) == WAVERR_STILLPLAYING) {
          h.dwFlags.fetch_or(WHDR_DONE);
          continue;
        }
      }
      // The buffer is zeroed first, so an inactive output plays silence.
      std::memset(h.lpData, 0, std::size_t(BufferBytes));
      try {
        std::lock_guard<TXelmoSlimReaderWriterLock> hold(SlimLock);
        if (active_.load() != 0 && Callback != nullptr) {
          Callback(UserData, h.lpData, FramesPerBuffer, FramesWritten_.load(std::memory_order_relaxed));
          FramesWritten_.fetch_add(FramesPerBuffer);
        }
        // -1 means a timestamp is wanted; the exchange lets exactly one fill take the stamp and
        // sets the request to 0.
        std::int32_t expected = -1;
        if (TimeStampRequest.compare_exchange_strong(expected, 0)) BufferTimeStamp.store(Timer.GetTime());
      } catch (...) {
        std::memset(h.lpData, 0, std::size_t(BufferBytes));
        callbackErrors_.fetch_add(1);
      }
      waveOutPrepareHeader(WaveOut, &h);
      waveOutWrite(WaveOut, &h);
    }
  }
}

// The caller holds SlimLock; the callback gets the frame count before this buffer, and then the
// count advances by frames.
void TOutputAudio::FillUnderLock(void* buffer, std::int32_t frames) {
  if (active_.load() != 0 && Callback != nullptr) {
    Callback(UserData, buffer, frames, FramesWritten_.load(std::memory_order_relaxed));
    FramesWritten_.fetch_add(frames);
  }
}

// SDL path: zeroes the buffer first, so an inactive output plays silence, and takes the lock only
// when there is something to render.
void TOutputAudio::Fill(void* buffer, std::int32_t frames) {
  PrepareCodeThread();
  if (frames <= 0) return;
  std::memset(buffer, 0, std::size_t(frames) * std::size_t(BytesPerFrame));
  if (active_.load() == 0 || Callback == nullptr) return;
  std::lock_guard<TXelmoSlimReaderWriterLock> hold(SlimLock);
  FillUnderLock(buffer, frames);
  std::int32_t expected = -1;
  if (TimeStampRequest.compare_exchange_strong(expected, 0)) BufferTimeStamp.store(Timer.GetTime());
}

// PortAudio path: like Fill, but the restamp also records the stream time as StreamTimeBase, so
// GetPosition measures from this buffer; without time info it asks the stream.
void TOutputAudio::FillTimed(void* buffer, std::int32_t frames, const double* currentTime) {
  PrepareCodeThread();
  if (frames <= 0) return;
  std::memset(buffer, 0, std::size_t(frames) * std::size_t(BytesPerFrame));
  if (active_.load() == 0 || Callback == nullptr) return;
  std::lock_guard<TXelmoSlimReaderWriterLock> hold(SlimLock);
  FillUnderLock(buffer, frames);
  std::int32_t expected = -1;
  if (TimeStampRequest.compare_exchange_strong(expected, 0)) {
    BufferTimeStamp.store(Timer.GetTime());
    StreamTimeBase.store(currentTime != nullptr ? *currentTime : pa_->Pa_GetStreamTime(pa_->Stream));
  }
}

// Re-entrant only by count: SlimLock is taken on the step from 0 to 1 and released in Unlock on
// the step from 1 to 0.
void TOutputAudio::Lock() {
  if (LockDepth.fetch_add(1) + 1 == 1) SlimLock.Acquire();
}

void TOutputAudio::Unlock() {
  if (LockDepth.fetch_sub(1) - 1 == 0) SlimLock.Release();
}

// The change is made under the lock, so a fill sees it only between buffers.
void TOutputAudio::Activate() {
  Lock();
  active_.exchange(-1);
  Unlock();
}

void TOutputAudio::Deactivate() {
  Lock();
  active_.exchange(0);
  Unlock();
}

// On an exception, the lock is released and the exception rethrown.
void TOutputAudio::Stop() {
  Lock();
  try {
    active_.exchange(0);
    SetPosition(0);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

// FramesWritten_ takes the given position while the played-position bases go to 0. PortAudio's
// base becomes the current stream time, waveOut is reset and its wrap state cleared, and the next
// fill restamps the timer.
void TOutputAudio::SetPosition(std::int64_t position) {
  Lock();
  try {
    if (api_ == TOutputAudioAPI::oaaPortAudio) StreamTimeBase.store(pa_->Pa_GetStreamTime(pa_->Stream));
    if (api_ == TOutputAudioAPI::oaaWinMM) waveOutReset(WaveOut);
    FramesWritten_.store(position);
    {
      std::lock_guard<std::mutex> unwrap(unwrapMutex_);
      LastDevicePosition.store(0);
      WrapOffset.store(0);
    }
    BufferTimeStamp.store(Timer.GetTime());
    PositionBase.store(0);
    TimeStampRequest.exchange(-1);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

std::int64_t TOutputAudio::FramesWritten() { return FramesWritten_.load(); }

// Example: last is 2,147,483,000 and the new sample is 500, so the drop exceeds 2^30; 2^31 is
// added and 2,147,484,148 is returned.
std::int64_t TOutputAudio::UnwrapDeviceCounter(std::int64_t sample, std::int64_t& lastDevicePosition,
                                               std::int64_t& wrapOffset) {
  if (lastDevicePosition - sample > kWrapThreshold) wrapOffset += kWrapStep;
  lastDevicePosition = sample;
  return sample + wrapOffset;
}

// Frames since the last stamp, plus PositionBase, minus latency: 0.5 s at 44,100 Hz with no
// latency gives 22,050 frames past the base.
std::int64_t TOutputAudio::Extrapolate(std::int64_t latency) {
  const std::int64_t ns = Timer.ToNanoseconds(Timer.GetTime() - BufferTimeStamp.load());
  // ns x rate overflows 64 bits after about 6 years at 44,100 Hz.
  return std::int64_t(__int128(ns) * SampleRate / 1000000000) + PositionBase.load() - latency;
}

std::int64_t TOutputAudio::GetPosition() {
  std::int64_t latency = 0;
  // Stream time wins once either it or the base is positive: at 48,000 Hz, t of 3.25 s and a base
  // of 1.0 s give 108,000 frames. Before that, the timer is extrapolated, less the stream's
  // reported output latency.
  if (api_ == TOutputAudioAPI::oaaPortAudio) {
    const double t = pa_->Pa_GetStreamTime(pa_->Stream);
    const double base = StreamTimeBase.load();
    if (t > 0 || base > 0) return std::llround((t - base) * SampleRate) + PositionBase.load();
    if (pa_->StreamInfo != nullptr && pa_->StreamInfo->outputLatency != 0)
      latency = std::llround(SampleRate * pa_->StreamInfo->outputLatency);
    return Extrapolate(latency);
  }
  if (api_ == TOutputAudioAPI::oaaWinMM) {
    // Tries samples (only on sample-accurate devices), then milliseconds, bytes and SMPTE time,
    // each accepted only if the device answers in that format. Otherwise, and for SDL2 or no back
    // end, the timer is extrapolated with no latency.
    MMTIME time{};
    if (SampleAccurate != 0) {
      time.wType = TIME_SAMPLES;
      if (waveOutGetPosition(WaveOut, &time) == MMSYSERR_NOERROR && time.wType == TIME_SAMPLES) {
        std::lock_guard<std::mutex> unwrap(unwrapMutex_);
        std::int64_t last = LastDevicePosition.load(), offset = WrapOffset.load();
        // Masked to 31 bits so the counter wraps at the same 2^31 that UnwrapDeviceCounter adds
        // back.
        const std::int64_t s = std::int64_t(time.u.sample & 0x7FFFFFFFu);
        const std::int64_t result = UnwrapDeviceCounter(s, last, offset);
        LastDevicePosition.store(last);
        WrapOffset.store(offset);
        return result + PositionBase.load();
      }
    }
    time.wType = TIME_MS;
    if (waveOutGetPosition(WaveOut, &time) == MMSYSERR_NOERROR && time.wType == TIME_MS)
      return std::int64_t(time.u.ms) * WaveFormat.nSamplesPerSec / 1000 + PositionBase.load();
    time.wType = TIME_BYTES;
    if (waveOutGetPosition(WaveOut, &time) == MMSYSERR_NOERROR && time.wType == TIME_BYTES)
      return std::int64_t(time.u.cb) / WaveFormat.nBlockAlign + PositionBase.load();
    time.wType = TIME_SMPTE;
    if (waveOutGetPosition(WaveOut, &time) == MMSYSERR_NOERROR && time.wType == TIME_SMPTE && time.u.smpte.fps != 0) {
      const auto& t = time.u.smpte;
      // SMPTE 0:01:02 at frame 15 and 30 fps gives 62,500 ms.
      const std::int64_t ms =
          ((std::int64_t(t.hour) * 60 + t.min) * 60 + t.sec) * 1000 + std::int64_t(t.frame) * 1000 / t.fps;
      return ms * WaveFormat.nSamplesPerSec / 1000 + PositionBase.load();
    }
  }
  return Extrapolate(latency);
}

namespace {

void SDLAudioCallback(void* userData, std::uint8_t* stream, int length) {
  auto* output = static_cast<TOutputAudio*>(userData);
  const std::int32_t frames = length / output->BytesPerFrameValue();
  try {
    output->Fill(stream, frames);
  } catch (...) {
    std::memset(stream, 0, std::size_t(length > 0 ? length : 0));
    output->CountCallbackError();
  }
}

int PortAudioStreamCallback(const void*, void* out, unsigned long frameCount, const PaStreamCallbackTimeInfo* timeInfo,
                            unsigned long, void* userData) {
  auto* output = static_cast<TOutputAudio*>(userData);
  try {
    output->FillTimed(out, std::int32_t(frameCount), timeInfo != nullptr ? &timeInfo->currentTime : nullptr);
  } catch (...) {
    std::memset(out, 0, std::size_t(frameCount) * std::size_t(output->BytesPerFrameValue()));
    output->CountCallbackError();
  }
  return 0;  // paContinue
}

}  // namespace

}  // namespace morvandelisk
