// The one-shot player of the resynthesis dialog: a 16-bit mono WAV image
// from memory through the audio layer's waveOut, waiting until it has
// played. The window keeps painting meanwhile; input waits.
#pragma once

#include <string>

#include "resynthesis/dialog/WrsDialogLogic.h"

namespace morvandelisk {

class TWaveImagePlayer : public TWRSSoundPlayer {
 public:
  explicit TWaveImagePlayer(std::string device = "default") : Device(std::move(device)) {}
  void PlayImage(const std::vector<std::uint8_t>& image) override;
  const std::string Device;
};

}  // namespace morvandelisk
