/*
 * Plays an in-memory 16-bit mono WAV image through waveOut as a single buffer and waits until the
 * device marks it done, handling non-input events every 10 ms so the window keeps painting. Once
 * the device has opened, it is reset, unprepared and closed whatever happened to the write.
 */
#include "resynthesis/gui/WaveImagePlayer.h"

#include <QCoreApplication>

#include <cstring>

#include "audio/WaveOut.h"
#include "platform/Event.h"

namespace morvandelisk {

void TWaveImagePlayer::PlayImage(const std::vector<std::uint8_t>& image) {
  // The images come from BuildPlayImage: a 44-byte header, then the values.
  if (image.size() <= 44) return;
  std::uint32_t rate = 0;
  // The sample rate sits at byte 24 of the header; memcpy reads it without needing alignment, in
  // host byte order.
  std::memcpy(&rate, image.data() + 24, 4);
  // Mono 16-bit means 2 bytes per frame, so 22,050 Hz gives 44,100 bytes a second.
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, rate, 2 * rate, 2, 16, 0};
  platform::AutoResetEvent done;
  HWAVEOUT device = nullptr;
  if (waveOutOpen(&device, Device, format, &done) != MMSYSERR_NOERROR) return;  // no sound card: nothing to hear
  std::vector<std::uint8_t> data(image.begin() + 44, image.end());
  WAVEHDR header;
  header.lpData = data.data();
  header.dwBufferLength = std::uint32_t(data.size());
  if (waveOutPrepareHeader(device, &header) == MMSYSERR_NOERROR && waveOutWrite(device, &header) == MMSYSERR_NOERROR) {
    while (!(header.dwFlags.load() & WHDR_DONE)) {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      done.Wait(10);
    }
  }
  waveOutReset(device);
  waveOutUnprepareHeader(device, &header);
  waveOutClose(device);
}

}  // namespace morvandelisk
