// The module exports' texts and files on plain data: the byte-array units
// and headers that players embed, the names derived from the chosen file,
// and writing a set of outputs so that a failure replaces none of them.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace morvandelisk {

// Names derived from the chosen file F.
struct TExportNames {
  std::string Base;   // F's name without folder and extension, case kept
  std::string Stem;   // F without its extension, folder kept
  std::string Guard;  // Base with ASCII letters upper-cased
};
TExportNames ExportNamesOf(const std::string& fileName);
// The text after the last dot of the name part replaced, or appended.
std::string ReplaceExtension(const std::string& fileName, const std::string& extension);

// Every byte in decimal after `opening`, 16 a line, continuation lines
// indented by as many blanks as `opening` is long, then `closing`.
std::string ByteArrayText(const std::string& opening, const std::string& closing,
                          const std::vector<std::uint8_t>& bytes);

// The Pascal unit of the stripped module ("unit " + Base).
std::string ModulePascalUnitText(const std::string& base, const std::vector<std::uint8_t>& bytes);
// The C data header (guard + "DATA"); withEngineInclude adds the line that
// the export with code object needs.
std::string DataHeaderText(const std::string& guard, const std::vector<std::uint8_t>& bytes, bool withEngineInclude);
// The Pascal unit of the compact data ("unit " + guard + "data").
std::string CompactPascalUnitText(const std::string& guard, const std::vector<std::uint8_t>& bytes);

// One file of an export.
struct TExportOutput {
  std::string Path;
  std::string Bytes;
};

// The outputs that exist already (to be named in one question).
QStringList ExistingOutputs(const std::vector<TExportOutput>& outputs);
QString ReplaceQuestion(const QStringList& existing);

// Writes every output to a new file beside its target and renames them over
// the targets only when all were written whole: a failure replaces none.
// False with "Unable to create file ...: reason".
bool WriteExportOutputs(const std::vector<TExportOutput>& outputs, QString& error);

inline const char kCompactDataFailed[] = "Unable to export this track: its compact song data could not be built.";

}  // namespace morvandelisk
