#pragma once
// One scan through the real program, as the page asks for it: a fresh process (so that
// nothing of an earlier scan is reused), the scan request, its end, the results reply.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/json_out.h"

namespace fdbench {

struct ProgramScan {
  bool ok = false;
  double startSeconds = 0;  // from starting the process to its address line
  double wallSeconds = 0;   // from the scan request to the end of the scan
  double cpuSeconds = 0;    // the process's CPU time, all threads, over the same stretch
  int64_t idleKiB = 0;      // the process's resident memory before the scan
  int64_t peakKiB = 0;      // the process's peak resident memory when the scan has ended
  // Each phase the status reply named, with the seconds from its first sight to the next's.
  std::vector<std::pair<std::string, double>> phases;
  std::string resultsSha;   // SHA-256 of the results reply's body
  size_t resultsBytes = 0;
};

// A "VmHWM:" (peak) or "VmRSS:" (now) line of /proc/PID/status, in KiB.
int64_t residentKiB(int pid, const std::string& key);

// `exe` empty runs this build's program. `choices` are further keys of the scan request.
ProgramScan scanWithProgram(const std::string& exe, const std::string& root, int level,
                            const fd::Json& choices = fd::Json::object());

}  // namespace fdbench
