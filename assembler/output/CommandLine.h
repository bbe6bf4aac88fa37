// The command-line assemble mode of the program's executable: with exactly
// "--assemble" and one source file it writes a COFF32 object beside the
// source and ends the process. Called before any window exists.
#pragma once

namespace morvandelisk {

// Returns when the command line does not ask for the mode; otherwise never
// returns: the process exits with 0, or 1 after an error.
void CommandLineAssemble(int argc, char** argv);

// The mode's work without ending the process (tests): 0 or 1; -1 when the
// command line is not the mode's.
int RunCommandLineAssemble(int argc, char** argv);

}  // namespace morvandelisk
