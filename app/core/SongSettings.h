// The song settings of the global-settings page on plain data: each edit
// compares the control's value with the song and writes only a difference,
// so a refresh that sets the controls is never an edit.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

inline constexpr int kSongTitleTypedLength = 26;
// The replayer plays a tempo below 33 as 125, so the field starts at 33.
inline constexpr int kTempoFieldMin = 33;

// The stored title up to its first zero byte, trailing bytes below 33 removed.
std::string SongTitleBytes(const TSongHeader& header);
// The title as the name field shows it (bytes that are not UTF-8 read in
// the code page of the song's format).
QString SongTitleText(const TSongHeader& header, bool ownFormat);
// The field's text as stored: UTF-8 cut to 26 bytes at a character boundary.
std::string SongTitleToStore(const QString& text);
// Compares as text (so a title that is not UTF-8 is not rewritten by a
// refresh) and stores the field's text when it differs; true when it did.
bool StoreSongTitle(TSongHeader& header, const QString& text, bool ownFormat);

// The header fields of the page; each true when the song changed.
enum class TSongField { Speed, Tempo, GlobalVolume, MasterVolume, RowsPerBeat, RowsPerMeasure };
bool StoreSongField(TSongEngine& song, TSongField field, std::int32_t value);

// The flag list: items 0..6 are bits of the song flags, item 7 the stereo
// bit of the master volume.
inline constexpr int kFlagItems = 8;
bool FlagItemChecked(const TSongHeader& header, int item);
bool StoreFlagItems(TSongHeader& header, const bool (&checked)[kFlagItems]);

// The format change to S3M: every instrument keeps only what S3M holds.
void ReduceInstrumentForS3M(TSongInstrument& instrument);
// Own format: -1, S3M: 0, from the format radio group's index.
inline std::int32_t OwnFormatOfIndex(int index) { return index == 1 ? kTrue : kFalse; }
inline bool FormatIndexMatches(int index, std::int32_t ownFormat) { return (index == 1) == (ownFormat != 0); }

}  // namespace morvandelisk
