/* Preloaded into the executable by a test: every bind fails as if the address were taken. */
#include <errno.h>
#include <sys/socket.h>

int bind(int fd, const struct sockaddr* addr, socklen_t len) {
  (void)fd;
  (void)addr;
  (void)len;
  errno = EADDRINUSE;
  return -1;
}
