/*
 * Builds the text of the exported Pascal units and C headers around a song's bytes, and derives
 * the file names they use. Every generated text ends its lines with CR LF. WriteExportOutputs
 * writes each output through its own safe writer, then commits all of them at once. Callers ask
 * about existing files with ExistingOutputs and ReplaceQuestion before writing.
 */
#include "app/core/ModuleExports.h"

#include <QFileInfo>

#include <algorithm>
#include <memory>

#include "platform/SafeFileWriter.h"

namespace morvandelisk {

namespace {

constexpr char kCrLf[] = "\r\n";

// Only '/' counts as a folder separator. The name part starts just after the last one, or at 0
// when there is none.
std::size_t NamePartStart(const std::string& fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string ReplaceExtension(const std::string& fileName, const std::string& extension) {
  const std::size_t start = NamePartStart(fileName);
  const std::size_t dot = fileName.find_last_of('.');
  // A dot before the name part belongs to a folder. With ".pas", "a.b/song" gives "a.b/song.pas",
  // and "a/song.mvk" gives "a/song.pas".
  if (dot == std::string::npos || dot < start) return fileName + extension;
  return fileName.substr(0, dot) + extension;
}

TExportNames ExportNamesOf(const std::string& fileName) {
  TExportNames names;
  // For "out/My song.mvk": Stem is "out/My song", Base is "My song" and Guard is "MY SONG". Bytes
  // outside a..z, non-ASCII ones included, are kept as they are.
  names.Stem = ReplaceExtension(fileName, "");
  names.Base = names.Stem.substr(NamePartStart(names.Stem));
  names.Guard = names.Base;
  for (char& c : names.Guard)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return names;
}

std::string ByteArrayText(const std::string& opening, const std::string& closing,
                          const std::vector<std::uint8_t>& bytes) {
  std::string text = opening;
  const std::string indent(opening.size(), ' ');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text += std::to_string(bytes[i]);
    if (i + 1 < bytes.size()) text += ',';
    // The break follows every 16th byte, so 17 bytes give 16 on the first line and the last one on
    // an indented second line. With a multiple of 16 bytes, the closing text starts its own
    // indented line. No bytes at all give the opening directly followed by the closing.
    if (i % 16 == 15) text += kCrLf + indent;
  }
  return text + closing;
}

std::string ModulePascalUnitText(const std::string& base, const std::vector<std::uint8_t>& bytes) {
  std::string text = "unit " + base + ";\r\n{$ifdef fpc}\r\n {$mode delphi}\r\n{$endif}\r\ninterface\r\n";
  text += "const DataSize=" + std::to_string(bytes.size()) + ";\r\n";
  text += ByteArrayText("      DataBytes:array[0..DataSize-1] of byte=(", ");\r\n", bytes);
  return text + "implementation\r\nend.\r\n";
}

std::string DataHeaderText(const std::string& guard, const std::vector<std::uint8_t>& bytes, bool withEngineInclude) {
  std::string text = "#ifndef " + guard + "DATA\r\n#define " + guard + "DATA\r\n#ifdef __cplusplus\r\n";
  text += "extern \"C\" {\r\n#endif\r\n";
  if (withEngineInclude) text += "#include \"MorvandeliskEngine.h\"\r\n";
  text += "#define TrackDataSize " + std::to_string(bytes.size()) + "\r\n";
  text += ByteArrayText("const mve_uint8_t TrackDataBytes[TrackDataSize]={", "};\r\n", bytes);
  return text + "#ifdef __cplusplus\r\n}\r\n#endif\r\n#endif\r\n";
}

std::string CompactPascalUnitText(const std::string& guard, const std::vector<std::uint8_t>& bytes) {
  std::string text = "unit " + guard + "data;\r\n{$ifdef fpc}\r\n{$mode delphi}\r\n{$endif}\r\ninterface\r\n";
  text += "const TrackDataSize=" + std::to_string(bytes.size()) + ";\r\n";
  text += ByteArrayText("      TrackDataBytes:array[0..TrackDataSize-1] of byte=(", ");\r\n", bytes);
  return text + "implementation\r\nend.\r\n";
}

QStringList ExistingOutputs(const std::vector<TExportOutput>& outputs) {
  QStringList existing;
  for (const TExportOutput& output : outputs) {
    const QString path = QString::fromStdString(output.Path);
    if (QFileInfo::exists(path)) existing << path;
  }
  return existing;
}

QString ReplaceQuestion(const QStringList& existing) {
  return QStringLiteral("These files exist already:\n%1\nReplace them?").arg(existing.join('\n'));
}

bool WriteExportOutputs(const std::vector<TExportOutput>& outputs, QString& error) {
  std::vector<std::unique_ptr<platform::TSafeFileWriter>> files;
  // The list all holds the writers in the same order as outputs, which the commit-failure lookup
  // relies on to report the right path.
  std::vector<platform::TSafeFileWriter*> all;
  auto fail = [&](const std::string& path, const platform::TSafeFileWriter& file) {
    error = QStringLiteral("Unable to create file \"%1\": %2")
                .arg(QString::fromStdString(path), QString::fromStdString(file.Reason()));
    return false;  // the writers remove their new files
  };
  for (const TExportOutput& output : outputs) {
    files.push_back(std::make_unique<platform::TSafeFileWriter>(output.Path));
    all.push_back(files.back().get());
    // The first failed write stops the loop and returns, and the writers made so far are destroyed
    // with files on return.
    if (!files.back()->Write(output.Bytes.data(), output.Bytes.size())) return fail(output.Path, *files.back());
  }
  // All new files are whole and on the disk; only now do they take the old
  // ones' names.
  if (const platform::TSafeFileWriter* failed = platform::CommitTogether(all))
    return fail(outputs[std::size_t(std::find(all.begin(), all.end(), failed) - all.begin())].Path, *failed);
  return true;
}

}  // namespace morvandelisk
