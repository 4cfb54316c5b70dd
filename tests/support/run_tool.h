#pragma once
// Running a command-line tool to its end, for tests that check what the tool says.
#include <string>
#include <vector>

namespace fdtest {

struct ToolRun {
  int code = -1;       // the exit code; -1 when it could not start or did not end in time
  std::string output;  // standard output and standard error, interleaved as written
};

// Runs argv (argv[0] is looked up on PATH) with the test's environment and waits for its end.
ToolRun runTool(const std::vector<std::string>& argv, int timeoutMs = 240000);

}  // namespace fdtest
