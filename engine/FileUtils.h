// String and file-name helpers shared by the main window's file operations and
// exports and by the sample unit's WAV files. They work on byte strings (no
// code-page logic); "/", ":" and "\" all separate path components, so names
// written on Windows split the same way.
#pragma once

#include <cstdint>
#include <string>

namespace morvandelisk {

std::string Int64ToStr(std::int64_t value);

// True when the file exists and can be opened for reading (a read-only file
// exists too); a folder is not a file.
bool FileExists(const std::string& fileName);

std::string ExtractFileExt(const std::string& fileName);
std::string ExtractFileName(const std::string& fileName);
// Up to and including the last separator; "" when there is none.
std::string ExtractFilePath(const std::string& fileName);
std::string ChangeFileExt(const std::string& fileName, const std::string& extension);

std::string Trim(const std::string& s);
std::string TrimRight(const std::string& s);
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);

// Little-endian file values to the processor's order (identity on x86).
std::uint16_t LittleEndianSwap16(std::uint16_t value);
std::uint32_t LittleEndianSwap32(std::uint32_t value);
void LittleEndianSwap16InPlace(std::uint16_t& value);
void LittleEndianSwap32InPlace(std::uint32_t& value);

}  // namespace morvandelisk
