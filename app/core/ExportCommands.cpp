/*
 * Runs the main window's module exports and song reports. Each export asks the dialogs for a file
 * name and builds its bytes from the song while holding the engine lock. It then turns those bytes
 * into output files and passes the list to Write, which asks once about files that already exist.
 * BuildStrippedModule is the one path into SaveModule, and it restores the song's Modified value.
 * The code-object export adds a compile step, an external assembler run and a code header that is
 * written only after the assembler succeeds. The reports read the song, stop the transport through
 * the hook and then show their text.
 */
#include "app/core/ExportCommands.h"

#include <mutex>

#include "app/core/CodeObjectExport.h"
#include "app/core/ModuleExports.h"
#include "app/core/SongFiles.h"
#include "app/core/SongReports.h"
#include "editors/OrvelCompileCommand.h"
#include "engine/CompactExport.h"
#include "engine/ModuleWriter.h"

namespace morvandelisk {

// Shared by the stripped, compact-data and code-object exports, which derive their further file
// names from the chosen name.
TFileDialogSpec StrippedDialogSpec() {
  TFileDialogSpec spec;
  spec.DefaultExtension = QStringLiteral(".mvk");
  spec.Filters = {QStringLiteral("Morvandelisk (*.mvk)")};
  // The command asks once about every output it replaces.
  spec.ConfirmOverwrite = false;
  return spec;
}

TFileDialogSpec PascalDialogSpec() {
  TFileDialogSpec spec;
  spec.DefaultExtension = QStringLiteral(".pas");
  spec.Filters = {QStringLiteral("PAS source code file (*.pas)")};
  spec.ConfirmOverwrite = false;
  return spec;
}

// Leaves ConfirmOverwrite at its default, since the WAV export writes the single chosen file.
TFileDialogSpec WaveDialogSpec() {
  TFileDialogSpec spec;
  spec.DefaultExtension = QStringLiteral(".wav");
  spec.Filters = {QStringLiteral("WAV files (*.wav)")};
  return spec;
}

bool TExportCommands::BuildStrippedModule(bool withCode, std::vector<std::uint8_t>& bytes) {
  // The lock is held across the whole sequence of reading Modified, saving and restoring it.
  std::lock_guard engine(state_.EngineLock);
  TSongEngine* song = state_.Song.get();
  const std::int32_t modified = song->Modified;
  const bool saved = SaveModule(song, bytes, true, withCode);
  song->Modified = modified;  // a stripped export does not save the song
  return saved;
}

// On failure the bytes are cleared, so a caller never gets a partial module, and the too-large
// error has already been shown.
bool TExportCommands::StrippedModule(bool withCode, std::vector<std::uint8_t>& bytes) {
  const bool saved = BuildStrippedModule(withCode, bytes);
  if (!saved) {
    bytes.clear();
    dialogs_.Error(QString::fromUtf8(kTooLargeToSave));
  }
  return saved;
}

// Returns false when the user declines (No is the default answer) or when writing fails; in both
// cases nothing more needs reporting.
bool TExportCommands::Write(const std::vector<TExportOutput>& outputs) {
  const QStringList existing = ExistingOutputs(outputs);
  if (!existing.isEmpty() && !dialogs_.Ask(ReplaceQuestion(existing), TDefaultAnswer::No)) return false;
  QString error;
  if (!WriteExportOutputs(outputs, error)) {
    dialogs_.Error(error);
    return false;
  }
  return true;
}

namespace {

// Copies the bytes one for one into a string, the form the output list takes for file contents.
std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

void TExportCommands::ExportStripped() {
  const auto name = dialogs_.SaveFileName(StrippedDialogSpec());
  if (!name) return;
  std::vector<std::uint8_t> bytes;
  if (!StrippedModule(true, bytes)) return;
  // The result of Write is not checked, because Write reports its own failures.
  Write({{name->toStdString(), Text(bytes)}});
}

void TExportCommands::ExportPascalUnit() {
  const auto name = dialogs_.SaveFileName(PascalDialogSpec());
  if (!name) return;
  std::vector<std::uint8_t> bytes;
  if (!StrippedModule(true, bytes)) return;
  // The Base name derived from the chosen path becomes the Pascal unit's name in the generated
  // text.
  const TExportNames names = ExportNamesOf(name->toStdString());
  Write({{name->toStdString(), ModulePascalUnitText(names.Base, bytes)}});
}

void TExportCommands::ExportCompactData() {
  const auto name = dialogs_.SaveFileName(StrippedDialogSpec());
  if (!name) return;
  std::vector<std::uint8_t> bytes;
  bool built;
  {
    std::lock_guard engine(state_.EngineLock);
    // The lock covers only the build; the text conversions below work on this export's own copy of
    // the bytes.
    built = morvandelisk::ExportCompactData(state_.Song.get(), bytes);
  }
  if (!built) {
    dialogs_.Error(QString::fromUtf8(kCompactDataFailed));
    return;
  }
  const std::string file = name->toStdString();
  const TExportNames names = ExportNamesOf(file);
  // Writes three outputs from one chosen name: the extension replaced by .mvq, plus a C header and
  // a Pascal unit named from Stem.
  Write({{ReplaceExtension(file, ".mvq"), Text(bytes)},
         {names.Stem + "data.h", DataHeaderText(names.Guard, bytes, false)},
         {names.Stem + "data.pas", CompactPascalUnitText(names.Guard, bytes)}});
}

void TExportCommands::ExportWithCodeObject() {
  const auto name = dialogs_.SaveFileName(StrippedDialogSpec());
  if (!name) return;
  const std::string file = name->toStdString();
  const TExportNames names = ExportNamesOf(file);
  std::vector<TExportOutput> outputs;
  std::vector<std::uint8_t> bytes;
  // The module is built without code, and its data header is generated with the code flag set. If
  // the module does not fit, the error is shown and only the code-object part can still follow.
  if (StrippedModule(false, bytes)) {
    outputs.push_back({file, Text(bytes)});
    outputs.push_back({names.Stem + "data.h", DataHeaderText(names.Guard, bytes, true)});
  }
  const TSongEngine* song = state_.Song.get();
  // A song with OwnFormat 0 has no code object, so only the module and its data header are
  // written, if they were built.
  if (song->OwnFormat == 0) {
    if (!outputs.empty()) Write(outputs);
    return;
  }
  // The compiles read the modules without the lock (the main thread is the
  // only writer) and fill this export's own lists only.
  TCodeObjectSource source;
  std::string compileError;
  if (!CompileCodeObjectModules(WrapSharedCode(song), CodeObjectModules(song), source, compileError)) {
    dialogs_.Error(QStringLiteral("Unable to export the code object: %1").arg(QString::fromStdString(compileError)));
    return;
  }
  std::vector<std::string> lines = CodeObjectSourceLines(source);
  CleanAssemblerSource(lines);
  const std::string assembler = JoinCrLf(lines);
  const std::string asmPath = names.Stem + "code.asm";
  const std::string headerPath = names.Stem + "code.h";
  outputs.push_back({asmPath, assembler});
  // One question names every file the export may replace, the object and
  // the code header included.
  std::vector<TExportOutput> all = outputs;
  all.push_back({names.Stem + "code.obj", {}});
  all.push_back({headerPath, {}});
  const QStringList existing = ExistingOutputs(all);
  if (!existing.isEmpty() && !dialogs_.Ask(ReplaceQuestion(existing), TDefaultAnswer::No)) return;
  // Only the module, its data header and the .asm file are written before assembling. The .obj
  // comes from the assembler, and the code header is written only once the assembler succeeds.
  QString error;
  if (!WriteExportOutputs(outputs, error)) {
    dialogs_.Error(error);
    return;
  }
  if (!RunAssemblerProcess(hooks_.AssemblerExecutable, QString::fromStdString(asmPath), hooks_.AssemblerTimeoutMs,
                           hooks_.WhileAssembling, error)) {
    dialogs_.Error(QStringLiteral("Unable to assemble \"%1\":\n%2").arg(QString::fromStdString(asmPath), error));
    return;
  }
  if (!WriteExportOutputs({{headerPath, CodeHeaderText(names.Guard, source.Compiled, assembler)}}, error))
    dialogs_.Error(error);
}

void TExportCommands::CalculateLength() {
  // Stops the transport before taking the lock; frames and rate are read together under it, and
  // the text is formatted after it is released.
  Stop();
  std::int64_t frames;
  std::int32_t rate;
  {
    std::lock_guard engine(state_.EngineLock);
    frames = CalculateSongLength(state_.Song.get());
    rate = state_.Song->SampleRate;
  }
  dialogs_.Inform(SongLengthText(frames, rate));
}

void TExportCommands::CalculateStrippedSize(const std::function<void()>& measured) {
  std::vector<std::uint8_t> bytes;
  const bool saved = BuildStrippedModule(true, bytes);
  // Progress is reported as a percentage. For example, position 30 of total 120 gives 25, and a
  // total of 0 gives 100.
  TCompressProgress progress;
  if (hooks_.Measuring) {
    progress = [this](std::int64_t position, std::int64_t total) {
      hooks_.Measuring(total > 0 ? std::int32_t(position * 100 / total) : 100);
    };
  }
  const QString text = saved ? StrippedSizeText(bytes, progress) : QString();
  // The order is measured, then the error, then Stop, then the result, so the caller's callback
  // always runs before any message.
  if (measured) measured();
  if (!saved) dialogs_.Error(QString::fromUtf8(kTooLargeToSave));
  Stop();
  if (saved) dialogs_.Inform(text);
}

// Reads the song without the engine lock and does not stop the transport.
QString TExportCommands::InstrumentSize() { return InstrumentSizeText(state_.Song.get(), state_.CurrentInstrument); }

void TExportCommands::FindUnusedInstruments() {
  // The text is built before the transport is stopped.
  const QString text = UnusedInstrumentsText(state_.Song.get());
  Stop();
  dialogs_.Inform(text);
}

}  // namespace morvandelisk
