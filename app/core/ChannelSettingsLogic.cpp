/*
 * Decodes a channel's setting and panning bytes into the panel's values and writes back one
 * changed value, touching only that control's bits. Each store compares against the freshly
 * decoded state first, so its result tells the caller whether the song was written.
 */
#include "app/core/ChannelSettingsLogic.h"

namespace morvandelisk {

TChannelControls ChannelControlsOf(const TSongEngine& song, int channel) {
  const std::uint8_t setting = song.Header.ChannelSettings[channel];
  const std::uint8_t pan = song.ChannelPanning[channel];
  TChannelControls c;
  c.Mapping = setting & 31;
  c.Enabled = (setting & 0x80) == 0;
  c.Panning = (pan & 0x20) != 0;
  c.Position = pan & 15;
  c.Center = (pan & 0x80) != 0;
  return c;
}

bool StoreChannelControl(TSongEngine& song, int channel, TChannelControl control, int value) {
  std::uint8_t& setting = song.Header.ChannelSettings[channel];
  std::uint8_t& pan = song.ChannelPanning[channel];
  const TChannelControls now = ChannelControlsOf(song, channel);
  auto setBit = [](std::uint8_t& byte, std::uint8_t bit, bool on) {
    byte = std::uint8_t(on ? (byte | bit) : (byte & ~bit));
  };
  switch (control) {
    case TChannelControl::Mapping:
      if (value == now.Mapping) return false;
      // Bits 5..7 are kept and only the value's low five bits are stored, e.g. value 35 stores
      // mapping 3.
      setting = std::uint8_t((setting & 224) | (value & 31));
      return true;
    case TChannelControl::Enabled:
      if ((value != 0) == now.Enabled) return false;
      // A value of 0 means disabled, which sets bit 7.
      setBit(setting, 0x80, value == 0);
      return true;
    case TChannelControl::Panning:
      if ((value != 0) == now.Panning) return false;
      song.Header.DefaultPan = kDefaultPanValid;
      setBit(pan, 0x20, value != 0);
      return true;
    case TChannelControl::Position:
      if (value == now.Position) return false;
      song.Header.DefaultPan = kDefaultPanValid;
      // Bits 4..7 stay as they were; e.g. value 18 stores position 2.
      pan = std::uint8_t((pan & 240) | (value & 15));
      return true;
    case TChannelControl::Center:
      if ((value != 0) == now.Center) return false;
      song.Header.DefaultPan = kDefaultPanValid;
      setBit(pan, 0x80, value != 0);
      return true;
  }
  return false;
}

}  // namespace morvandelisk
