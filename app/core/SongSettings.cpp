/*
 * Carries values from the global-settings controls into the song header and returns whether
 * anything changed. Each store reads the current value first, and the title is compared as shown
 * text before the typed text is stored as bytes.
 */
#include "app/core/SongSettings.h"

#include "app/core/NameText.h"

#include <QByteArray>

#include <cstring>

namespace morvandelisk {

std::string SongTitleBytes(const TSongHeader& header) {
  std::size_t length = 0;
  while (length < sizeof(header.Title) && header.Title[length] != 0) ++length;
  while (length > 0 && static_cast<unsigned char>(header.Title[length - 1]) < 33) --length;
  return std::string(header.Title, length);
}

QString SongTitleText(const TSongHeader& header, bool ownFormat) {
  const std::string bytes = SongTitleBytes(header);
  return NameBytesText(bytes.data(), bytes.size(), ownFormat);
}

std::string SongTitleToStore(const QString& text) { return Utf8Within(text, kSongTitleTypedLength).toStdString(); }

bool StoreSongTitle(TSongHeader& header, const QString& text, bool ownFormat) {
  if (text == SongTitleText(header, ownFormat)) return false;
  const std::string stored = SongTitleToStore(text);
  // The whole array is zeroed before the copy, so a shorter title leaves none of the old bytes
  // behind.
  std::memset(header.Title, 0, sizeof(header.Title));
  std::memcpy(header.Title, stored.data(), stored.size());
  return true;
}

bool StoreSongField(TSongEngine& song, TSongField field, std::int32_t value) {
  TSongHeader& h = song.Header;
  auto storeByte = [&](std::uint8_t& target) {
    // value is cut to its low 8 bits before both the comparison and the store.
    if (target == std::uint8_t(value)) return false;
    target = std::uint8_t(value);
    return true;
  };
  switch (field) {
    case TSongField::Speed: return storeByte(h.InitialSpeed);
    case TSongField::Tempo: return storeByte(h.InitialTempo);
    case TSongField::GlobalVolume: return storeByte(h.GlobalVolume);
    case TSongField::MasterVolume:
      if ((h.MasterVolume & 127) == (value & 127)) return false;
      // Bit 7 of MasterVolume is kept and only the low 7 bits change: 0xB0 with value 64 becomes
      // 0xC0.
      h.MasterVolume = std::uint8_t((h.MasterVolume & 128) | (value & 127));
      return true;
    case TSongField::RowsPerBeat:
      if (song.RowsPerBeat == value) return false;
      song.RowsPerBeat = value;
      return true;
    case TSongField::RowsPerMeasure:
      if (song.RowsPerMeasure == value) return false;
      song.RowsPerMeasure = value;
      return true;
  }
  return false;
}

bool FlagItemChecked(const TSongHeader& header, int item) {
  // Item 7 reads bit 0x80 of MasterVolume, the bit StoreSongField leaves alone; every other item
  // reads bit item of Flags.
  if (item == 7) return (header.MasterVolume & 0x80) != 0;
  return (header.Flags >> item) & 1;
}

bool StoreFlagItems(TSongHeader& header, const bool (&checked)[kFlagItems]) {
  bool changed = false;
  for (int i = 0; i < kFlagItems; ++i) {
    if (checked[i] == FlagItemChecked(header, i)) continue;
    changed = true;
    if (i == 7)
      header.MasterVolume = std::uint8_t(header.MasterVolume ^ 0x80);
    else
      header.Flags = std::uint16_t(header.Flags ^ (1u << i));
  }
  return changed;
}

void ReduceInstrumentForS3M(TSongInstrument& instrument) {
  // Code instruments become empty, and code-sample ones also drop Pack; samples keep only Pack 0,
  // types 2 to 7 stay as they are, and any unknown type is emptied.
  switch (instrument.Type) {
    case kInstrumentEmpty:
      instrument.CrossfadeType = 0;
      instrument.CrossfadeStart = 0;
      break;
    case kInstrumentSample: instrument.Pack = 0; break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:  // AdLib
      break;
    case kInstrumentCode: instrument.Type = kInstrumentEmpty; break;
    case kInstrumentCodeSample:
      instrument.Type = kInstrumentEmpty;
      instrument.Pack = 0;
      break;
    default: instrument.Type = kInstrumentEmpty; break;
  }
}

}  // namespace morvandelisk
