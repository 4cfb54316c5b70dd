// Linked into fendrilo.exe itself (it has no symbol that anything asks for): the start line
// ends with a bare line feed on Windows too, so standard output goes out in binary mode
// rather than with the C runtime's CR-LF translation.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

const bool binaryStdout = [] {
  const int fd = _fileno(stdout);
  // Started without standard output (from Explorer, say) there is nothing to set.
  return fd >= 0 && _setmode(fd, _O_BINARY) != -1;
}();

}  // namespace
