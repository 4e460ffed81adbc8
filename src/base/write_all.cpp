/*
 * Calls write again on the unwritten rest of the buffer until none is left; an empty buffer
 * succeeds without a system call.
 */
#include "base/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace velmarion {

Status write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, whose old value would mislead.
    if (written <= 0) return fail(os_error(written < 0 ? errno : EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Status write_all(int fd, std::string_view text) {
  return write_all(fd, std::as_bytes(std::span<const char>(text)));
}

}  // namespace velmarion
