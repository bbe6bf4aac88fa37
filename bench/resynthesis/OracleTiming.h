// Runs the tests' numpy/libsndfile oracle script and returns the seconds it
// reports for its own computation (0 when it is unavailable).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

inline double OracleSeconds(const std::string& arguments) {
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  // The arguments are our own temporary paths and numbers, never user input.
  const std::string command =
      python + " " + MORVANDELISK_SOURCE_DIR "/tests/resynthesis/wav_oracle.py " + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0;
  char line[256];
  double seconds = 0;
  while (std::fgets(line, sizeof line, pipe)) std::sscanf(line, "seconds: %lf", &seconds);
  ::pclose(pipe);
  return seconds;
}
