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
    written_ += static_cast<std::uint64_t>(written);
  }
  if (written_ - written_back_ >= WRITEBACK_STEP) start_writeback();
  return {};
}

void PackageFile::start_writeback() {
#if defined(__linux__)
  // Asks the kernel to begin writing the new range out now, without waiting for it; the page
  // cache would otherwise hold it all until the final fsync and the user would wait for the
  // whole disk write at the end. A failure here is harmless: the flush still decides.
  ::sync_file_range(fd_, static_cast<off_t>(written_back_),
                    static_cast<off_t>(written_ - written_back_), SYNC_FILE_RANGE_WRITE);
#endif
  written_back_ = written_;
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
