#pragma once
// Starting the real executable for process-level tests.
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fdtest {

class Child {
 public:
  // Starts the executable with extra environment variables (an empty value unsets one).
  // argv defaults to the executable alone.
  explicit Child(const std::map<std::string, std::string>& env = {},
                 std::vector<std::string> argv = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of standard output, without its line feed; nullopt on timeout or end.
  std::optional<std::string> readLine(int timeoutMs);
  // The exit code once the process has ended within the time, else nullopt.
  std::optional<int> waitExit(int timeoutMs);
  // The port of the "Fendrilo: http://127.0.0.1:PORT/" line, read from standard output.
  int port(int timeoutMs = 10000);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
  std::optional<int> exit_;
  int port_ = 0;
};

// The executable started as the user "nobody", allowed at most `threads` threads (all that
// user's, as the system counts them), from a copy in `dir` that any user may run. Only root
// may start a program as another user: null otherwise.
std::unique_ptr<Child> startAsNobodyWithThreads(const std::string& dir, int threads,
                                                const std::map<std::string, std::string>& env);

// A program for PATH that appends its name and arguments to `record`, prints `out` and ends
// with `code`.
void fakeProgram(const std::string& dir, const std::string& name, const std::string& record,
                 const std::string& out = "", int code = 0);

// A folder with fake browser and opener programs that record their arguments, to put
// first on PATH: nothing real is started, and the test can see what would have been.
std::string fakeProgramsDir(const std::string& recordFile, const std::vector<std::string>& names);

}  // namespace fdtest
