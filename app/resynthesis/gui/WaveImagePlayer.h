// The one-shot player of the resynthesis dialog: a 16-bit mono WAV image
// from memory through the same output chain as the main window (ALSA, then
// PortAudio, then SDL2), waiting until it has played. The window keeps
// painting meanwhile; input waits.
#pragma once

#include "app/core/Dialogs.h"
#include "app/resynthesis/logic/WrsDialogLogic.h"

namespace morvandelisk {

inline const char kWRSNoSoundDeviceMessage[] =
    "No sound device could be opened (ALSA, PortAudio, SDL2): the sample cannot be played.";

class TWaveImagePlayer : public TWRSSoundPlayer {
 public:
  // `dialogs` hears of a sound that cannot be played; nullptr: nobody.
  explicit TWaveImagePlayer(TDialogs* dialogs = nullptr) : Dialogs(dialogs) {}
  void PlayImage(const std::vector<std::uint8_t>& image) override;
  TDialogs* Dialogs;
};

}  // namespace morvandelisk
