#include "assembler/output/CommandLine.h"

#include "assembler/VorqCore.h"
#include "platform/SafeFileWriter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace morvandelisk {

namespace {

// The source name with its extension replaced by ".obj".
std::string ObjectName(const std::string& source) {
  std::filesystem::path path(source);
  path.replace_extension(".obj");
  return path.string();
}

// Never a partial object, and never a lost old one: through the safe writer.
bool WriteWhole(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error) {
  std::string message, reason;
  if (platform::WriteFileSafely(name, bytes.data(), bytes.size(), message, &reason)) return true;
  error = "Cannot create \"" + name + "\": " + reason;
  return false;
}

}  // namespace

int RunCommandLineAssemble(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--assemble") return -1;
  const std::string source = argv[2];
  std::printf("Assembling %s\n", source.c_str());
  std::fflush(stdout);
  TAssembler assembler;
  assembler.Options.Target = kTargetCOFF32;
  assembler.ParseFile(source);
  std::string message;
  // After an error in the text too: the warnings before it are gathered there.
  TMemoryStream out;
  if (assembler.SaveToStream(out)) {
    if (!WriteWhole(ObjectName(source), out.Bytes(), message)) message = "Error: " + message + "\r\n";
  } else {
    message = assembler.Messages.FirstError;
  }
  // Every warning, in the form of the error lines and in the order of the
  // text: a value cut to its field or a prefix that does nothing must not
  // pass in silence. They do not change the status.
  std::fputs(assembler.Messages.Warnings.c_str(), stderr);
  if (message.empty()) return 0;
  std::fputs(message.c_str(), stderr);
  if (message.back() != '\n') std::fputc('\n', stderr);
  return 1;
}

void CommandLineAssemble(int argc, char** argv) {
  const int status = RunCommandLineAssemble(argc, argv);
  if (status < 0) return;
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace morvandelisk
