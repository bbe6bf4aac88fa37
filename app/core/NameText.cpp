#include "app/core/NameText.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstdint>

namespace morvandelisk {

namespace {

// Bytes 0x80..0xFF of code page 437, the DOS trackers' character set.
const char16_t kCodePage437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
};

// Bytes 0x80..0x9F of Windows-1252 (0xA0..0xFF are Latin-1). The five bytes
// the code page leaves unassigned stay the C1 controls Windows maps them to.
const char16_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

QString NameBytesText(const char* bytes, std::size_t length, bool ownFormat) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArrayView(bytes, qsizetype(length)));
  if (!utf8.hasError()) return text;
  text.clear();
  text.reserve(qsizetype(length));
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = std::uint8_t(bytes[i]);
    if (b < 0x80) {
      text += QChar(b);
    } else if (!ownFormat) {
      text += QChar(kCodePage437[b - 0x80]);
    } else if (b < 0xA0) {
      text += QChar(kWindows1252[b - 0x80]);
    } else {
      text += QChar(b);
    }
  }
  return text;
}

QByteArray Utf8Within(const QString& text, std::size_t limit) {
  QByteArray utf8 = text.toUtf8();
  if (std::size_t(utf8.size()) <= limit) return utf8;
  qsizetype length = qsizetype(limit);
  // Back to the start of a character: never cut a multi-byte sequence.
  while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) --length;
  utf8.truncate(length);
  return utf8;
}

namespace {

std::size_t Utf8Size(const QString& text) { return std::size_t(text.toUtf8().size()); }

// The longest start of `text` within `limit` bytes, whole code points only.
QString TextWithin(const QString& text, std::size_t limit) { return QString::fromUtf8(Utf8Within(text, limit)); }

}  // namespace

TNameEdit FitNameEdit(const QString& stored, const QString& before, const QString& after, int cursor,
                      std::size_t limit) {
  if (after == stored || Utf8Size(after) <= limit) return {true, after, cursor};
  // The edit replaced before[prefix, before.size() - suffix) by the
  // inserted part after[prefix, after.size() - suffix).
  const qsizetype shorter = std::min(before.size(), after.size());
  qsizetype prefix = 0;
  while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
  qsizetype suffix = 0;
  while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
  // Never split a surrogate pair between the kept and the inserted parts.
  if (prefix > 0 && after[prefix - 1].isHighSurrogate()) --prefix;
  if (suffix > 0 && after[after.size() - suffix].isLowSurrogate()) --suffix;
  const QString head = after.left(prefix);
  const QString tail = after.right(suffix);
  const QString inserted = after.mid(prefix, after.size() - prefix - suffix);
  const std::size_t kept = Utf8Size(head) + Utf8Size(tail);
  if (kept <= limit) {
    const QString fitted = TextWithin(inserted, limit - kept);
    // A key into a full field: refused, as a field of fixed length does.
    if (fitted.isEmpty() && head.size() + tail.size() == before.size()) return {false, before, int(before.size())};
    return {true, head + fitted + tail, int(head.size() + fitted.size())};
  }
  if (!inserted.isEmpty()) return {false, before, int(before.size())};
  const QString cut = TextWithin(after, limit);
  return {true, cut, int(std::min(cut.size(), prefix))};
}

}  // namespace morvandelisk
