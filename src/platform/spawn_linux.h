#pragma once
// Starting other programs on Linux: always an argument vector, never a shell.
#include <optional>
#include <string>
#include <vector>

namespace fd {

// Starts a program found on PATH, not waited for. False when it could not be started.
bool spawnDetached(const std::vector<std::string>& argv);

bool onPath(const char* program);

struct SpawnResult {
  int exitCode = -1;
  std::string out;  // standard output
};
// Runs a program found on PATH to its end; nullopt when it could not be started.
std::optional<SpawnResult> spawnAndWait(const std::vector<std::string>& argv);

}  // namespace fd
