// Names stored in song files (song title, instrument names and file names)
// as the window shows them. Songs come from DOS and Windows trackers whose
// names are bytes of a code page: bytes that are not UTF-8 are read as code
// page 437 in S3M songs and as Windows-1252 in own-format songs. Only
// display: the stored bytes change only when the user edits the name.
#pragma once

#include <QString>

#include <cstddef>

namespace morvandelisk {

QString NameBytesText(const char* bytes, std::size_t length, bool ownFormat);

}  // namespace morvandelisk
