// TOutputAudio: the one sound-device output of the program. It opens the
// first back end that works, in this order: our waveOut layer over ALSA,
// PortAudio (libportaudio.so.2) and SDL2 (libSDL2-2.0.so.0), both loaded at
// run time by name; a back end that cannot be loaded or opened is dropped and
// the next one tried. Whatever the back end, each device buffer is zeroed
// and, while the output is active, filled by the creator's callback under
// the output's own lock.
//
// Lock order: the output's lock is always taken before the engine lock (the
// fill callback takes the engine lock inside it). A thread that holds the
// engine lock must not call Lock, Activate, Deactivate, Stop or SetPosition.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "audio/WaveOut.h"
#include "audio/Xelmo.h"
#include "platform/DynamicLibrary.h"
#include "platform/Event.h"

namespace morvandelisk {

enum class TOutputAudioAPI : std::int32_t { oaaNone = 0, oaaSDL2 = 1, oaaPortAudio = 2, oaaWinMM = 3 };

// Buffer holds Frames interleaved frames in the device format, already
// zeroed; FramesWritten counts the frames handed to the callback before this
// buffer since the last position reset. Exceptions thrown by the callback
// never reach the device library: the buffer is left silent and counted in
// TOutputAudio::CallbackErrors.
using TOutputAudioFillCallback = void (*)(void* userData, void* buffer, std::int32_t frames,
                                          std::int64_t framesWritten);

// Which back ends Create tries and with what names. The program uses the
// defaults; tests and tools choose the ALSA device (the null sink), or leave
// a name empty to take that back end out of the order.
struct TOutputAudioChoices {
  std::string WaveOutDevice = kWaveOutDefaultDevice;
  std::string PortAudioLibrary = "libportaudio.so.2";
  std::string SDL2Library = "libSDL2-2.0.so.0";
};
// Process-wide; read by every later Create.
void SetOutputAudioChoices(const TOutputAudioChoices& choices);
TOutputAudioChoices GetOutputAudioChoices();

class TOutputAudio final : public TXelmoThread {
 public:
  // Opens a back end and creates the thread suspended; inactive afterwards.
  TOutputAudio(std::int32_t sampleRate, std::int32_t channels, std::int32_t bits, std::int32_t framesPerBuffer,
               TOutputAudioFillCallback callback, void* userData);
  // Stops the thread and closes the back end; no callback runs after it.
  ~TOutputAudio() override;

  // Start (inherited) runs the thread. Activate before Start, so that the
  // first buffers the device plays are rendered and counted.
  void Activate();
  void Deactivate();
  // Deactivates and restarts position counting at 0.
  void Stop();
  // Restarts position counting (callers pass 0): the device counter, the
  // frames written and the time base.
  void SetPosition(std::int64_t position);
  // Frames played since the last position reset; any thread, no lock.
  std::int64_t GetPosition();
  // Counted entry to the output's lock for the controlling (main) thread.
  void Lock();
  void Unlock();

  TOutputAudioAPI API() const { return api_; }
  bool IsActive() const { return active_.load() != 0; }
  // Exceptions caught at the device callbacks (the buffer stayed silent).
  std::int64_t CallbackErrors() const { return callbackErrors_.load(); }
  // Frames handed to the fill callback since the last position reset.
  std::int64_t FramesWritten();

  // Advances a 31-bit device sample counter that may wrap: only a drop of
  // more than 2^30 is a wrap (2^31 is added to WrapOffset); a smaller step
  // back is a device that re-reads a little behind, and the last position
  // stands. Returns the unwrapped count. Exposed for tests.
  static std::int64_t UnwrapDeviceCounter(std::int64_t sample, std::int64_t& lastDevicePosition,
                                          std::int64_t& wrapOffset);

  // Device callbacks (C calling convention targets); public for the
  // trampolines only.
  void Fill(void* buffer, std::int32_t frames);
  void FillTimed(void* buffer, std::int32_t frames, const double* currentTime);
  std::int32_t BytesPerFrameValue() const { return BytesPerFrame; }
  void CountCallbackError() { callbackErrors_.fetch_add(1); }

 protected:
  void Execute() override;

 private:
  struct TSDL2;
  struct TPortAudio;

  void OpenWaveOut(const std::string& device);
  void OpenPortAudio(const std::string& library);
  void OpenSDL2(const std::string& library);
  void CloseWaveOut();
  void ExecuteWaveOut();
  void FillUnderLock(void* buffer, std::int32_t frames);
  std::int64_t Extrapolate(std::int64_t latency);

  // SDL2 and PortAudio entry points live behind these (OutputAudio.cpp).
  TSDL2* sdl_ = nullptr;
  TPortAudio* pa_ = nullptr;

  // The output's lock: taken before the engine lock (the fill callback
  // takes that inside it), never while a thread holds the engine lock.
  TXelmoSlimReaderWriterLock SlimLock;
  std::atomic<std::int32_t> LockDepth{0};
  TXelmoHighResolutionTimer Timer;

  std::int32_t SampleRate, Channels, Bits;
  std::int32_t BytesPerFrame, FramesPerBuffer, BufferBytes;
  TOutputAudioFillCallback Callback;
  void* UserData;
  std::atomic<std::int32_t> active_{0};

  // waveOut's buffer notification; with SDL2 and PortAudio it only wakes
  // the waiting thread at the end.
  platform::AutoResetEvent Event;

  // waveOut
  HWAVEOUT WaveOut = nullptr;
  WAVEFORMATEX WaveFormat{};
  WAVEHDR Headers[4];
  std::int32_t SampleAccurate = 0;

  // Position state: written under SlimLock, read by GetPosition on any thread.
  std::atomic<std::int64_t> LastDevicePosition{0}, WrapOffset{0}, PositionBase{0}, BufferTimeStamp{0};
  std::atomic<std::int32_t> TimeStampRequest{0};
  std::atomic<double> StreamTimeBase{0.0};
  std::atomic<std::int64_t> FramesWritten_{0};
  std::atomic<std::int64_t> callbackErrors_{0};
  std::mutex unwrapMutex_;  // GetPosition's wrap state against SetPosition

  TOutputAudioAPI api_ = TOutputAudioAPI::oaaNone;
};

}  // namespace morvandelisk
