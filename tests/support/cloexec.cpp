/*
 * Gives tests pipes and sockets that a program started with exec does not inherit, so a child
 * cannot keep an end open and hold off the end of file a reader waits for.
 */
#include "support/cloexec.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velmarion::testing {

#if !defined(__linux__)
namespace {

// Marks `fd` close-on-exec; closes it and answers -1 when that fails.
int close_on_exec(int fd) {
  if (fd < 0) return fd;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    // close() may overwrite errno, so the reason for the failure is saved across it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace
#endif

int cloexec_pipe(int ends[2]) {
#if defined(__linux__)
  return ::pipe2(ends, O_CLOEXEC);
#else
  if (::pipe(ends) != 0) return -1;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0) {
      // Both ends are closed whichever one failed, so a caller that gets -1 has nothing to close.
      const int error = errno;
      ::close(ends[0]);
      ::close(ends[1]);
      errno = error;
      return -1;
    }
  }
  return 0;
#endif
}

int cloexec_socket(int domain, int type, int protocol) {
#if defined(__linux__)
  return ::socket(domain, type | SOCK_CLOEXEC, protocol);
#else
  return close_on_exec(::socket(domain, type, protocol));
#endif
}

int cloexec_accept(int listener) {
#if defined(__linux__)
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
  return close_on_exec(::accept(listener, nullptr, nullptr));
#endif
}

}  // namespace velmarion::testing
