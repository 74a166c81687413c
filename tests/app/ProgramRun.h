// The built program run as a child whose output goes to files: its exit, its --json and its stderr.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Spawn.h"

struct TProgramRun {
  int ExitCode = -1;
  nlohmann::json Document; // discarded (not an object) when stdout is no JSON
  std::string Out, Err;
};

// Starts Binary with Args, its stdout into the file Out and its stderr into Err, with the tag cache
// below Cache.
inline pid_t StartProgram(const std::string& Binary, const std::vector<std::string>& Args,
                          const std::string& Out, const std::string& Err, const std::string& Cache) {
  return SpawnProgram(Binary, Args, [&] {
    ::dup2(::open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::setenv("XDG_CACHE_HOME", Cache.c_str(), 1);
  });
}

// Waits for Child, then reads what it wrote to Out and Err.
inline TProgramRun FinishProgram(pid_t Child, const std::string& Out, const std::string& Err) {
  TProgramRun Result;
  Result.ExitCode = WaitForExit(Child);
  std::stringstream Text, Errors;
  Text << std::ifstream(Out).rdbuf();
  Errors << std::ifstream(Err).rdbuf();
  Result.Out = Text.str();
  Result.Err = Errors.str();
  Result.Document = nlohmann::json::parse(Result.Out, nullptr, false);
  return Result;
}
