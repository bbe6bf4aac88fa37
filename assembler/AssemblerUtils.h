// Small stateless helpers of the assembler: object time stamps, file and
// include-path handling, text search and replacement for macros, the name
// hash, UTF-8 encoding, bit clearing and little-endian stream writers.
// Strings are byte strings; text positions count from 1 (0 means none).
#pragma once

#include "assembler/Int1024.h"
#include "assembler/MemoryStream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvandelisk {

// Gregorian day number (2000-01-01 is 2451545), unsigned 32-bit arithmetic.
uint32_t JulianDayNumber(uint32_t year, uint32_t month, uint32_t day);
// Seconds since 1970-01-01 of a UTC date and time, in 32-bit arithmetic.
uint32_t UnixTimeFromDate(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second);
// The object files' time stamp: the system clock in UTC (not local time),
// unless a test has pinned it.
uint32_t CurrentUnixTime();
// Makes CurrentUnixTime return value until UnpinCurrentUnixTime.
void PinCurrentUnixTime(uint32_t value);
void UnpinCurrentUnixTime();

std::string IntegerToText(int32_t value);
std::string Int64ToText(int64_t value);

// True when the file opens for reading and its size is known; never throws.
bool FileIsReadable(const std::string& fileName);
// The whole file as one byte string; throws std::runtime_error on failure.
std::string LoadFileToString(const std::string& fileName);

// What ReadFileWithin found.
enum class TFileRead { kRead, kNameHoldsNul, kMissing, kFolder, kNotRegular, kTooLarge, kUnreadable };
// The bytes of a regular file, opened once and read through that one
// descriptor: at most limit + 1 bytes are ever read, so a file that holds
// more than limit bytes, also one another process grows while it is read,
// is kTooLarge. Never blocks on a FIFO or a device (they are kNotRegular).
TFileRead ReadFileWithin(const std::string& fileName, std::size_t limit, std::string& content);

// A name the system reads up to its first NUL byte ("a\0.inc" names the
// file "a"): the message that refuses it, the NULs written "\0", and what
// the system would read. What names the name ("A library's name").
std::string NulInNameMessage(std::string_view what, std::string_view name);

// Include paths: both "\" and "/" separate directories in source text; the
// result uses "/", the separator of this platform.
std::string NormalizeSlashes(std::string_view path);
std::string ResolveIncludeFileName(std::string_view currentFileName, std::string_view includeName);
// Directories for the DLL search, each ending in "/" (empty when unknown).
std::string ProgramDirectory();
std::string CurrentDirectory();
std::string WindowsDirectory();
std::string SystemDirectory();

// Position (from 1) of the first match at or after start, or 0.
int32_t FindText(std::string_view text, std::string_view pattern, int32_t start, bool ignoreCase, bool wholeWord);
// Replaces every match; inserted text is never searched again. An empty
// pattern replaces nothing.
std::string ReplaceText(std::string_view source, std::string_view pattern, std::string_view replacement,
                        bool ignoreCase, bool wholeWord);
// The 32-bit hash of the name hash map; never 0.
uint32_t StringHash32(std::string_view key);
std::string CodePointToUTF8(uint32_t codePoint);
// Clears count bits from the most significant bit of buffer[0] downward.
void ClearLeadingBits(uint8_t* buffer, int32_t count);

void WriteByte(TMemoryStream& stream, uint8_t value);
void WriteByteRepeated(TMemoryStream& stream, uint8_t value, int32_t count);
void WriteWord(TMemoryStream& stream, uint16_t value);
void WriteDWord(TMemoryStream& stream, uint32_t value);
void WriteQWord(TMemoryStream& stream, uint64_t value);
// The count lowest bytes of value (count at most 128).
void WriteValueBytes(TMemoryStream& stream, const TInt1024& value, int32_t count);
void WriteString(TMemoryStream& stream, std::string_view text);

}  // namespace morvandelisk
