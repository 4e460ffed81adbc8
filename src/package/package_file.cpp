#include "package/package_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmarion {

Result<PackageFile> PackageFile::create(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error(errno));
  return PackageFile(fd);
}

PackageFile::~PackageFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status PackageFile::write_all(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (written == 0) return fail("the file accepted no bytes");
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Status PackageFile::flush_to_stable_storage() {
#if defined(__APPLE__)
  // fsync on macOS only reaches the drive's cache; F_FULLFSYNC asks the drive to write it out
  if (::fcntl(fd_, F_FULLFSYNC) == -1) return fail(os_error(errno));
#else
  if (::fsync(fd_) == -1) return fail(os_error(errno));
#endif
  return {};
}

}  // namespace velmarion
