/*
 * Runs a command to its end, with its standard output and standard error joined on one pipe. The
 * child takes the pipe as descriptors 1 and 2 and exits with 127 if exec fails. The parent polls
 * with the time still left and appends each read until end of file or the deadline. On timeout the
 * child is killed, and the code stays -1.
 */
#include "support/run_tool.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace fdtest {

ToolRun runTool(const std::vector<std::string>& argv, int timeoutMs) {
  ToolRun run;
  std::vector<std::string> args = argv;
  std::vector<char*> ptrs;
  for (auto& a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  int p[2];
  // An empty argv or a failed pipe returns code -1 without forking.
  if (args.empty() || pipe(p) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
    execvp(ptrs[0], ptrs.data());
    _exit(127);
  }
  close(p[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd pfd{p[0], POLLIN, 0};
    // Once no time is left, poll is skipped and the zero result counts as a timeout.
    const int ready = left > 0 ? poll(&pfd, 1, int(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timedOut = true;
      break;
    }
    char b[4096];
    const ssize_t n = read(p[0], b, sizeof b);
    // End of file comes once no process holds the pipe's write end.
    if (n <= 0) break;
    run.output.append(b, size_t(n));
  }
  close(p[0]);
  // Killing first keeps waitpid from blocking on a child that never ends.
  if (timedOut) kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  if (!timedOut && WIFEXITED(st)) run.code = WEXITSTATUS(st);
  return run;
}

}  // namespace fdtest
