#include "app/resynthesis/gui/WaveImagePlayer.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "audio/Audio.h"
#include "audio/OutputAudio.h"
#include "platform/Thread.h"

namespace morvandelisk {

namespace {

constexpr std::int32_t kFramesPerBuffer = 1024;

struct TImageSource {
  const std::uint8_t* Values;  // 16-bit mono
  std::int64_t Frames;
};

void FillFromImage(void* userData, void* buffer, std::int32_t frames, std::int64_t framesWritten) {
  const auto* source = static_cast<const TImageSource*>(userData);
  const std::int64_t n = std::clamp<std::int64_t>(source->Frames - framesWritten, 0, frames);
  if (n > 0) std::memcpy(buffer, source->Values + 2 * framesWritten, std::size_t(2 * n));
}

}  // namespace

void TWaveImagePlayer::PlayImage(const std::vector<std::uint8_t>& image) {
  // The images come from BuildPlayImage: a 44-byte header, then the values.
  if (image.size() <= 44) return;
  std::uint32_t rate = 0;
  std::memcpy(&rate, image.data() + 24, 4);
  TImageSource source{image.data() + 44, std::int64_t((image.size() - 44) / 2)};
  if (rate == 0 || rate > 0x7FFFFFFF || source.Frames == 0) return;
  auto noDevice = [this] {
    if (Dialogs) Dialogs->Error(QString::fromUtf8(kWRSNoSoundDeviceMessage));
  };
  // SDL2 opens one device per process, and an output that fails to open it
  // still shuts SDL down when it closes: a main window playing through SDL2
  // would go silent. Its device is this one's too, so there is none to try.
  if (const TOutputAudio* main = AudioOutput(); main && main->API() == TOutputAudioAPI::oaaSDL2) {
    noDevice();
    return;
  }
  TOutputAudio output(std::int32_t(rate), 1, 16, kFramesPerBuffer, FillFromImage, &source);
  if (output.API() == TOutputAudioAPI::oaaNone) {
    noDevice();
    return;
  }
  output.Activate();
  output.Start();
  // A device that stops taking buffers must not hold the dialog for ever.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(source.Frames * 1000 / rate + 2000);
  while (output.GetPosition() < source.Frames && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    platform::SleepMilliseconds(5);
  }
  output.Stop();
}

}  // namespace morvandelisk
