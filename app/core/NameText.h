// Names stored in song files (song title, instrument names and file names)
// as the window shows them. Songs come from DOS and Windows trackers whose
// names are bytes of a code page: bytes that are not UTF-8 are read as code
// page 437 in S3M songs and as Windows-1252 in own-format songs. Only
// display: the stored bytes change only when the user edits the name.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace morvandelisk {

QString NameBytesText(const char* bytes, std::size_t length, bool ownFormat);

// What a name field may hold after an edit, so that what it shows is what
// is stored: a typed name is stored as UTF-8 within `limit` bytes. The
// song's own name (`stored`) is shown whole whatever its length. An edit
// that would not fit keeps as much of what it inserted as fits (a paste is
// cut, a key into a full field is refused); an edit that inserted nothing
// but still leaves too long a text (a long stored name shortened by a
// character) leaves the text cut to the limit; an insertion into such a
// text is refused.
struct TNameEdit {
  bool Accepted = true;
  QString Text;
  int Cursor = 0;
};
TNameEdit FitNameEdit(const QString& stored, const QString& before, const QString& after, int cursor,
                      std::size_t limit);
// The UTF-8 of `text` cut at a character boundary within `limit` bytes.
QByteArray Utf8Within(const QString& text, std::size_t limit);

}  // namespace morvandelisk
