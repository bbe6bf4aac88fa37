// Our own small waveOut: the part of the Windows waveOut interface that the
// audio output uses, over an ALSA PCM (libasound.so.2, loaded at run time) or
// over a null sink that consumes frames at the sample rate and discards them
// (for tests and machines without a sound card).
//
// What it keeps of waveOut: headers that are prepared, written (queued) and
// come back with WHDR_DONE set; an auto-reset event signalled whenever a
// header comes back; reset (every queued header comes back done and the
// sample counter restarts at 0); and a 32-bit sample position that never goes
// backwards between resets. The device plays the queued headers in order on
// a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Event.h"

namespace morvandelisk {

inline constexpr std::uint32_t MMSYSERR_NOERROR = 0;
inline constexpr std::uint32_t MMSYSERR_ERROR = 1;
inline constexpr std::uint32_t MMSYSERR_INVALHANDLE = 5;
inline constexpr std::uint32_t MMSYSERR_INVALPARAM = 11;
inline constexpr std::uint32_t WAVERR_BADFORMAT = 32;
inline constexpr std::uint32_t WAVERR_STILLPLAYING = 33;
inline constexpr std::uint32_t WAVERR_UNPREPARED = 34;

inline constexpr std::uint32_t WHDR_DONE = 0x01;
inline constexpr std::uint32_t WHDR_PREPARED = 0x02;
inline constexpr std::uint32_t WHDR_INQUEUE = 0x10;

inline constexpr std::uint32_t WAVECAPS_SAMPLEACCURATE = 0x20;

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;

inline constexpr std::uint32_t TIME_MS = 0x01;
inline constexpr std::uint32_t TIME_SAMPLES = 0x02;
inline constexpr std::uint32_t TIME_BYTES = 0x04;
inline constexpr std::uint32_t TIME_SMPTE = 0x08;

// The device name of the null sink; any other name is an ALSA PCM name.
inline constexpr const char* kWaveOutNullDevice = "morvandelisk-null";
inline constexpr const char* kWaveOutDefaultDevice = "default";

struct WAVEFORMATEX {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;
  std::uint16_t cbSize;
};

struct WAVEHDR {
  std::uint8_t* lpData = nullptr;
  std::uint32_t dwBufferLength = 0;
  std::uint32_t dwBytesRecorded = 0;
  std::uintptr_t dwUser = 0;
  // The device thread sets WHDR_DONE while the filling thread reads it.
  std::atomic<std::uint32_t> dwFlags{0};
  std::uint32_t dwLoops = 0;
};

struct MMTIME {
  std::uint32_t wType;
  union {
    std::uint32_t ms;
    std::uint32_t sample;
    std::uint32_t cb;
    struct {
      std::uint8_t hour, min, sec, frame, fps, dummy, pad[2];
    } smpte;
  } u;
};

struct WAVEOUTCAPS {
  std::uint32_t dwSupport;
};

class TWaveOutDevice;
using HWAVEOUT = TWaveOutDevice*;

// Capabilities of the device with the given name: sample-accurate positions.
std::uint32_t waveOutGetDevCaps(const std::string& device, WAVEOUTCAPS& caps);
// Opens the device; event is signalled whenever a header comes back done.
std::uint32_t waveOutOpen(HWAVEOUT* handle, const std::string& device, const WAVEFORMATEX& format,
                          platform::AutoResetEvent* event);
std::uint32_t waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header);
// WAVERR_STILLPLAYING while the header is queued.
std::uint32_t waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header);
// Queues a prepared header (WAVERR_UNPREPARED otherwise).
std::uint32_t waveOutWrite(HWAVEOUT handle, WAVEHDR* header);
// Every queued header comes back done and the sample counter restarts at 0.
std::uint32_t waveOutReset(HWAVEOUT handle);
// TIME_SAMPLES, TIME_MS and TIME_BYTES; any other type is changed to
// TIME_SAMPLES, as waveOut does for a type it does not support.
std::uint32_t waveOutGetPosition(HWAVEOUT handle, MMTIME* time);
// Resets and closes; the handle is invalid afterwards.
std::uint32_t waveOutClose(HWAVEOUT handle);

}  // namespace morvandelisk
