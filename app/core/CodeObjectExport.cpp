/*
 * Turns a song's code into an object-file export. Each module is compiled onto shared code, data
 * and bss line lists: the global code as index 0, and every code or code-sample instrument by its
 * number. Those lists are wrapped in COFF section blocks, cleaned of repeated blank lines and
 * duplicate externals, and assembled by an external program in a child process. A C header built
 * from the cleaned source declares each compiled module's instance-data size and exported entries,
 * and defines MorvandeliskSetCodePointers to store them into an instance. HostNameMap renames the
 * compiler's host calls to the player's host functions.
 */
#include "app/core/CodeObjectExport.h"

#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "compiler/OrvelCompiler.h"
#include "engine/CodeData.h"

namespace morvandelisk {

namespace {

std::string ModuleSource(const TCodeData* module) {
  // The last byte SourceLength counts is left out; no text, or a length of 0 or 1, gives an empty
  // string, which CodeObjectModules treats as no module.
  if (!module || !module->SourceText || module->SourceLength <= 1) return {};
  return std::string(module->SourceText, std::size_t(module->SourceLength - 1));
}

// Bytes below 33, which are spaces and control characters, are cut from both ends and the rest is
// lowercased, so externals compare alike whatever their indentation or case.
std::string Trimmed(const std::string& line) {
  std::size_t begin = 0;
  std::size_t end = line.size();
  while (begin < end && static_cast<unsigned char>(line[begin]) < 33) ++begin;
  while (end > begin && static_cast<unsigned char>(line[end - 1]) < 33) --end;
  std::string text = line.substr(begin, end - begin);
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct TEntry {
  const char* Field;   // the player's code pointer
  const char* Suffix;  // FUNCTION_ + suffix
  const char* Result;  // "void" or "mve_int32_t"
  const char* Parameters;
};

// Other code refers to these rows by position: kGlobalEntries uses 0, 1, 2, 10 and 11, and
// CodeHeaderText treats 6, the note-on entry, apart, so the rows must keep their order.
constexpr TEntry kInstrumentEntries[] = {
    {"ProcInitialize", "INITIALIZE", "void", "()"},
    {"ProcDeinitialize", "DEINITIALIZE", "void", "()"},
    {"ProcReset", "RESET", "void", "()"},
    {"SynthProcInstanceInitialize", "INSTANCEINITIALIZE", "void", "(mve_int32_t ChannelIndex)"},
    {"SynthProcInstanceDeinitialize", "INSTANCEDEINITIALIZE", "void", "()"},
    {"SynthProcInstanceReset", "INSTANCERESET", "void", "()"},
    {"SynthProcInstanceNoteOn", "INSTANCENOTEON", "void", "(mve_int32_t Note, mve_int32_t Velocity)"},
    {"SynthProcInstanceNoteOff", "INSTANCENOTEOFF", "void", "()"},
    {"SynthProcInstanceProcess", "INSTANCEPROCESS", "mve_int32_t",
     "(mve_float_p OutputBuffer, mve_int32_t ToDoCount, mve_float_t PhaseIncrement)"},
    {"SampleProcProcess", "SAMPLEPROCESS", "mve_int32_t", "(mve_float_p OutputBuffer)"},
    {"GlobalProcProcess", "PROCESS", "void",
     "(mve_float_p Buffer, mve_float_p* ChannelsBuffers, mve_int32_t ToDoCount)"},
    {"GlobalProcProcessPatternNote", "PROCESSPATTERNNOTE", "void",
     "(mve_int32_t Pattern, mve_int32_t Row, mve_int32_t Tick, mve_int32_t Channel, mve_int32_t Note, "
     "mve_int32_t Instrument, mve_int32_t Volume, mve_int32_t Effect, mve_int32_t EffectParameter)"},
};
// The global code's entries: its four, and the pattern-note entry the
// engine calls on every tick, which players must be able to call too.
constexpr int kGlobalEntries[] = {0, 1, 2, 10, 11};

// An entry counts as exported when its quoted public label is present, e.g. a quote followed by
// _MORVANDELISK_CODE_3_FUNCTION_INSTANCERESET@ for instrument 3; the number after @ is not
// checked.
bool IsPublic(const std::string& source, std::int32_t index, const char* suffix) {
  return source.find("\"_MORVANDELISK_CODE_" + std::to_string(index) + "_FUNCTION_" + suffix + "@") !=
         std::string::npos;
}

// Index 0 tests only the five global entries and any other index tests all twelve; the result
// keeps table order, which is the order the header declares and assigns them.
std::vector<int> EntriesOf(std::int32_t index, const std::string& source) {
  std::vector<int> entries;
  if (index == 0) {
    for (int e : kGlobalEntries)
      if (IsPublic(source, 0, kInstrumentEntries[e].Suffix)) entries.push_back(e);
  } else {
    for (int e = 0; e < int(std::size(kInstrumentEntries)); ++e)
      if (IsPublic(source, index, kInstrumentEntries[e].Suffix)) entries.push_back(e);
  }
  return entries;
}

// Inode and modification time together tell a newly written object file from one an earlier run
// left behind, also when the file is replaced rather than rewritten.
struct TFileStamp {
  bool Exists = false;
  ino_t Inode = 0;
  struct timespec Modified = {};
};

TFileStamp StampOf(const QString& path) {
  TFileStamp stamp;
  struct stat info;
  if (::stat(path.toLocal8Bit().constData(), &info) == 0) {
    stamp.Exists = true;
    stamp.Inode = info.st_ino;
    stamp.Modified = info.st_mtim;
  }
  return stamp;
}

}  // namespace

// Built once on the first call and shared by every compile request. Each item maps a decorated
// host name to the player's and keeps the number after @, e.g. CopyMemory gives
// _HOSTCOPYMEMORY@12=_MorvandeliskHostCopyMemory@12.
const std::vector<std::string>& HostNameMap() {
  static const std::vector<std::string> map = [] {
    const std::pair<const char*, int> functions[] = {{"CopyMemory", 12},
                                                     {"ZeroMemory", 8},
                                                     {"FreeMemory", 4},
                                                     {"GetMemory", 4},
                                                     {"SetChannelValue", 12},
                                                     {"GetChannelValue", 8},
                                                     {"SetValue", 8},
                                                     {"GetValue", 4},
                                                     {"GetSampleRate", 0},
                                                     {"DenormalKill", 4},
                                                     {"KillDenormal", 4},
                                                     {"Random", 0},
                                                     {"GetSampleData", 4},
                                                     {"GetSampleSize", 4},
                                                     {"DebugInt", 4},
                                                     {"DebugFloat", 4},
                                                     {"GetChannelData", 4},
                                                     {"GetCurrentChannelData", 0},
                                                     {"GetCurrentMasterChannelData", 0},
                                                     {"FFT", 16}};
    std::vector<std::string> pairs;
    for (const auto& [name, bytes] : functions) {
      std::string upper = name;
      for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
      // GCC 12 (-O3) reads the inlined "literal" + string below as a copy of 2^63
      // overlapping bytes (-Wrestrict); the two buffers are distinct strings.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      const std::string at = "@" + std::to_string(bytes);
#pragma GCC diagnostic pop
      pairs.push_back("_HOST" + upper + at + "=_MorvandeliskHost" + name + at);
    }
    return pairs;
  }();
  return map;
}

std::vector<TCodeObjectModule> CodeObjectModules(const TSongEngine* song) {
  std::vector<TCodeObjectModule> modules;
  std::string source = ModuleSource(song->GlobalCode);
  if (!source.empty()) modules.push_back({0, source});
  // Instruments are numbered from 1, so each module's index matches the number in its labels and
  // in the header's Instance->Instruments case.
  for (int i = 1; i <= kInstrumentCount; ++i) {
    const TSongInstrument& instrument = song->Instruments[i - 1];
    if (instrument.Type != kInstrumentCode && instrument.Type != kInstrumentCodeSample) continue;
    source = ModuleSource(instrument.CodeData);
    if (!source.empty()) modules.push_back({i, source});
  }
  return modules;
}

std::string CodeModuleTitle(std::int32_t codeIndex) {
  return codeIndex == 0 ? std::string("Global code") : "Instrument " + std::to_string(codeIndex);
}

// Each module is compiled as sharedCode followed by its own source, appending to the same lines in
// out. The first failure stops the loop and names the module, e.g. "Instrument 4: " followed by
// the compiler's message, and lines from earlier modules stay in out. A thrown exception is
// reported the same way.
bool CompileCodeObjectModules(const std::string& sharedCode, const std::vector<TCodeObjectModule>& modules,
                              TCodeObjectSource& out, std::string& error) {
  for (const TCodeObjectModule& module : modules) {
    orvel::TOrvelCompileRequest request;
    request.Target = orvel::TTargetForm::x86_32;
    request.CodeIndex = module.CodeIndex;
    request.InstanceDataBase = 0;
    request.ObjectFileForm = true;
    request.CodeLines = &out.Code;
    request.DataLines = &out.Data;
    request.BssLines = &out.Bss;
    // HostNameMap returns a static list, so the pointer outlives the request.
    request.NameMap = &HostNameMap();
    request.PublicPrefix = "_MORVANDELISK";
    std::string message;
    std::string text;
    bool ok = false;
    try {
      ok = orvel::OrvelCompile(sharedCode + module.Source, request, message, text);
    } catch (const std::exception& e) {
      message = e.what();
    }
    if (!ok) {
      error = CodeModuleTitle(module.CodeIndex) + ": " + message;
      return false;
    }
    // Only modules that compiled are recorded, and CodeHeaderText declares and assigns exactly
    // these.
    out.Compiled.push_back(module.CodeIndex);
  }
  return true;
}

// Each section block opens with a head line ending in a brace and closes with a lone "}", all
// between begin and end marker comments; the bss block comes last, so no blank line follows it.
std::vector<std::string> CodeObjectSourceLines(const TCodeObjectSource& source) {
  std::vector<std::string> lines = orvel::OrvelCoffConstantLines();
  lines.push_back(".cpu(all)");
  lines.push_back(".target(coff32)");
  auto section = [&](const char* marker, const char* head, const std::vector<std::string>& body, bool last) {
    lines.push_back(std::string("//") + marker + "SECTIONBEGIN");
    lines.push_back(head);
    lines.push_back("");
    lines.insert(lines.end(), body.begin(), body.end());
    lines.push_back("");
    lines.push_back("}");
    lines.push_back(std::string("//") + marker + "SECTIONEND");
    if (!last) lines.push_back("");
  };
  section("CODE",
          ".section(\".text\", IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_EXECUTE | "
          "IMAGE_SCN_ALIGN_16BYTES){",
          source.Code, false);
  section("DATA",
          ".section(\".data\",IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE | "
          "IMAGE_SCN_ALIGN_16BYTES){",
          source.Data, false);
  section("BSS",
          ".section(\".bss\", IMAGE_SCN_CNT_UNINITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE | "
          "IMAGE_SCN_ALIGN_16BYTES){",
          source.Bss, true);
  return lines;
}

// The first pass collapses each run of empty lines into one. The second drops any .external line
// whose trimmed, lowercased text was already seen, so an external that several modules declare
// appears once, in its first spelling.
void CleanAssemblerSource(std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const std::string& line : lines)
    if (!(line.empty() && !kept.empty() && kept.back().empty())) kept.push_back(line);
  lines.clear();
  std::vector<std::string> externals;
  for (std::string& line : kept) {
    const std::string text = Trimmed(line);
    const bool external = text.size() > 9 && text.compare(0, 9, ".external") == 0;
    if (external) {
      if (std::find(externals.begin(), externals.end(), text) != externals.end()) continue;
      externals.push_back(text);
    }
    lines.push_back(std::move(line));
  }
}

// Every line, the last included, ends with CR LF.
std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// guard is prefixed to CODE in the include guard, e.g. "SONG_" gives SONG_CODE. Each compiled
// index gets its declarations, then one case in MorvandeliskSetCodePointers that stores its
// instance-data size and entry addresses.
std::string CodeHeaderText(const std::string& guard, const std::vector<std::int32_t>& compiled,
                           const std::string& cleanedSource) {
  std::vector<std::string> lines = {"#ifndef " + guard + "CODE", "#define " + guard + "CODE", "#ifdef __cplusplus",
                                    "extern \"C\" {", "#endif"};
  for (std::int32_t index : compiled) {
    const std::string i = std::to_string(index);
    lines.push_back("extern mve_int32_t MORVANDELISK_CODE_" + i + "_INSTANCEDATASIZE;");
    for (int e : EntriesOf(index, cleanedSource)) {
      const TEntry& entry = kInstrumentEntries[e];
      std::string parameters = entry.Parameters;
      // Note-on keeps its two-parameter declaration only when the source holds the @8 form of its
      // label; otherwise it is declared with Note alone.
      if (e == 6 && cleanedSource.find("MORVANDELISK_CODE_" + i + "_FUNCTION_INSTANCENOTEON@8") == std::string::npos)
        parameters = "(mve_int32_t Note)";
      lines.push_back(std::string(entry.Result) + " MVE_STDCALL MORVANDELISK_CODE_" + i + "_FUNCTION_" + entry.Suffix +
                      parameters + ";");
    }
  }
  lines.push_back("void MorvandeliskSetCodePointers(PMorvandeliskInstance Instance, mve_int32_t CodeIndex){");
  lines.push_back("\tPMorvandeliskInstrument Instrument;");
  lines.push_back("\tswitch(CodeIndex){");
  for (std::int32_t index : compiled) {
    const std::string i = std::to_string(index);
    lines.push_back("\t\tcase " + i + ":");
    // The global code's pointers live on the instance itself and an instrument's on
    // Instance->Instruments at its index, e.g. case 3 uses Instance->Instruments[3].
    const std::string owner = index == 0 ? "Instance" : "Instrument";
    if (index != 0) lines.push_back("\t\t\tInstrument = &Instance->Instruments[" + i + "];");
    lines.push_back("\t\t\t" + owner + "->CodeData->InstanceDataSize = *((mve_int32_p)&MORVANDELISK_CODE_" + i +
                    "_INSTANCEDATASIZE);");
    for (int e : EntriesOf(index, cleanedSource)) {
      const TEntry& entry = kInstrumentEntries[e];
      lines.push_back("\t\t\t" + owner + "->CodeData->" + entry.Field + " = (mve_pointer)&MORVANDELISK_CODE_" + i +
                      "_FUNCTION_" + entry.Suffix + ";");
    }
    lines.push_back("\t\t\tbreak;");
  }
  for (const char* line : {"\t\tdefault:", "\t\t\tbreak;", "\t}", "}", "#ifdef __cplusplus", "}", "#endif", "#endif"})
    lines.push_back(line);
  return JoinCrLf(lines);
}

// Success needs a normal exit with status 0 and a fresh object file beside the source with the
// same complete base name, e.g. /tmp/song.x.asm must yield /tmp/song.x.obj.
bool RunAssemblerProcess(const QString& executable, const QString& asmPath, int timeoutMs,
                         const std::function<void()>& whileWaiting, QString& error) {
  const QString asmFile = QFileInfo(asmPath).absoluteFilePath();
  const QString objectFile = QFileInfo(asmFile).path() + '/' + QFileInfo(asmFile).completeBaseName() + ".obj";
  // Stamped before the start, so a stale object file is not taken for new output.
  const TFileStamp before = StampOf(objectFile);
  QProcess process;
  process.setProgram(executable);
  process.setArguments({QStringLiteral("--assemble"), asmFile});
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.setStandardInputFile(QProcess::nullDevice());
  process.start();
  if (!process.waitForStarted(10000)) {
    error = QStringLiteral("Unable to start the assembler \"%1\": %2").arg(executable, process.errorString());
    return false;
  }
  int waited = 0;
  // Waits in 50 ms slices so whileWaiting can run between them. Only the slices are counted, so
  // time spent in whileWaiting does not count toward timeoutMs, e.g. 30000 allows 600 slices.
  while (!process.waitForFinished(50)) {
    if (process.state() == QProcess::NotRunning) break;
    waited += 50;
    if (whileWaiting) whileWaiting();
    if (waited >= timeoutMs) {
      process.kill();
      process.waitForFinished(5000);
      error = QStringLiteral("The assembler did not finish within %1 seconds.").arg(timeoutMs / 1000);
      return false;
    }
  }
  const QString messages = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
  // When the assembler printed anything to stderr, that text becomes the error.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    error = messages.isEmpty() ? QStringLiteral("The assembler failed (exit status %1).").arg(process.exitCode())
                               : messages;
    return false;
  }
  const TFileStamp after = StampOf(objectFile);
  // A stamp equal to the earlier one in inode and time means the assembler exited cleanly without
  // writing the file.
  if (!after.Exists ||
      (before.Exists && before.Inode == after.Inode && before.Modified.tv_sec == after.Modified.tv_sec &&
       before.Modified.tv_nsec == after.Modified.tv_nsec)) {
    error = QStringLiteral("The assembler wrote no object file \"%1\".").arg(objectFile);
    return false;
  }
  return true;
}

}  // namespace morvandelisk
