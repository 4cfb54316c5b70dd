/*
 * Starts the program under test as a child with its standard output on a pipe, so tests can read
 * its lines, learn its port from the first one and wait for its exit; the destructor kills and
 * reaps a child not yet seen to exit. Helpers start it as an unprivileged user under a thread
 * limit, and write shell scripts under other programs' names that log each call.
 */
#include "support/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fdtest {

extern "C" char** environ;

Child::Child(const std::map<std::string, std::string>& env, std::vector<std::string> argv) {
  if (argv.empty()) argv = {FENDRILO_EXE};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int p[2];
  if (pipe(p) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    // Set in the child after fork, so the test process's own environment is unchanged; an empty
    // value removes the variable.
    for (const auto& [k, v] : env) {
      if (v.empty())
        unsetenv(k.c_str());
      else
        setenv(k.c_str(), v.c_str(), 1);
    }
    execv(args[0], args.data());
    // _exit skips the destructors and atexit handlers the forked copy must not run; 127 marks a
    // failed exec.
    _exit(127);
  }
  close(p[1]);
  out_ = p[0];
}

Child::~Child() {
  if (pid_ > 0 && !exit_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

std::optional<std::string> Child::readLine(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return std::nullopt;
    pollfd pfd{out_, POLLIN, 0};
    // A timeout or failed poll loops back, where the deadline check ends the wait.
    if (poll(&pfd, 1, int(left)) <= 0) continue;
    char b[4096];
    ssize_t n = read(out_, b, sizeof b);
    // End of file or a read error ends the search; a partial line stays in buf_.
    if (n <= 0) return std::nullopt;
    buf_.append(b, size_t(n));
  }
}

std::optional<int> Child::waitExit(int timeoutMs) {
  if (exit_) return exit_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // Death by signal maps to 128 plus its number, as a shell reports it: SIGKILL gives 137.
      exit_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return exit_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

int Child::port(int timeoutMs) {
  if (port_) return port_;
  auto line = readLine(timeoutMs);
  const std::string prefix = "Fendrilo: http://127.0.0.1:";
  if (!line || line->rfind(prefix, 0) != 0) return 0;
  // atoi stops at the first non-digit, so a line ending in 8123/ gives 8123; the result is cached,
  // so later calls read no line.
  port_ = std::atoi(line->c_str() + prefix.size());
  return port_;
}

std::unique_ptr<Child> startAsNobodyWithThreads(const std::string& dir, int threads,
                                                const std::map<std::string, std::string>& env) {
  namespace fs = std::filesystem;
  if (geteuid() != 0) return nullptr;
  const fs::path exe = fs::path(dir) / "fendrilo";
  // The copy in `dir`, with read and execute for others on it and on the folder, is what the
  // unprivileged user can run.
  fs::copy_file(FENDRILO_EXE, exe, fs::copy_options::overwrite_existing);
  const auto runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir, runnable);
  fs::permissions(exe, runnable);
  // The limit is set while still root, and holds for the user the program then runs as.
  const std::string limit = std::to_string(threads);
  return std::make_unique<Child>(env, std::vector<std::string>{"/usr/bin/prlimit", "--nproc=" + limit + ":" + limit, "--",
                                                               "/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                               "--clear-groups", "--", exe.string()});
}

std::string fakeProgramsDir(const std::string& recordFile, const std::vector<std::string>& names) {
  namespace fs = std::filesystem;
  static int serial = 0;
  fs::path dir = fs::temp_directory_path() /
                 ("fd-fakebin-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& name : names) fakeProgram(dir.string(), name, recordFile);
  return dir.string();
}

void fakeProgram(const std::string& dir, const std::string& name, const std::string& record,
                 const std::string& out, int code) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  const fs::path p = fs::path(dir) / name;
  std::ofstream(p) << "#!/bin/sh\necho \"${0##*/} $*\" >> '" << record << "'\nprintf '%s' '" << out
                   << "'\nexit " << code << "\n";
  fs::permissions(p, fs::perms::owner_all);
}

}  // namespace fdtest
