// The two bytes a channel panel edits: the header's channel setting (bit 7
// disabled, bits 0..4 mapping) and the channel's panning byte (bit 7 centre,
// bit 6 muted, bit 5 valid, bits 0..3 position).
#pragma once

#include <cstdint>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

struct TChannelControls {
  int Mapping = 0;
  bool Enabled = true;
  bool Panning = false;
  int Position = 7;
  bool Center = false;
  bool operator==(const TChannelControls&) const = default;
};

enum class TChannelControl { Mapping, Enabled, Panning, Position, Center };

TChannelControls ChannelControlsOf(const TSongEngine& song, int channel);
// Writes one control's value when it differs from the song; true when it
// did. Panning edits make the panning bytes count (DefaultPan 252).
bool StoreChannelControl(TSongEngine& song, int channel, TChannelControl control, int value);

}  // namespace morvandelisk
