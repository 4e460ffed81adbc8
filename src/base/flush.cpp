#include "base/flush.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/folder_entries.hpp"
#include "base/unique_fd.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;

// Read-only, never through a link, never waiting for a writer (a FIFO swapped in after the
// examination would otherwise block the open).
constexpr int WALK_OPEN_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

int fsync_retrying(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

Result<UniqueFd> open_at(int dir_fd, const char* name, int extra_flags) {
  int fd;
  do {
    fd = ::openat(dir_fd, name, WALK_OPEN_FLAGS | extra_flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error(errno));
  return UniqueFd(fd);
}

// fsyncs the folder open as `dir` and everything beneath it; takes `dir` over.
Status fsync_folder_tree(UniqueFd dir) {
  const std::vector<std::string> names = TRY(folder_entry_names(dir.get()));
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(os_error(errno));
    }
    if (S_ISDIR(info.st_mode)) {
      TRY(fsync_folder_tree(TRY(open_at(dir.get(), name.c_str(), O_DIRECTORY))));
    } else if (S_ISREG(info.st_mode)) {
      const UniqueFd file = TRY(open_at(dir.get(), name.c_str(), 0));
      if (fsync_retrying(file.get()) != 0) return fail(os_error(errno));
    }
  }
  if (fsync_retrying(dir.get()) != 0) return fail(os_error(errno));
  return {};
}

Result<UniqueFd> open_folder(const fs::path& folder) {
  return open_at(AT_FDCWD, folder.c_str(), O_DIRECTORY);
}

#if defined(__APPLE__)

Status flush_tree(const fs::path& root) {
  TRY(fsync_each_in_tree(root));
  // one drain of the drive's queue makes every fsync above persistent; one per file would stall
  // the installation for seconds
  return flush_through_drive(TRY(open_folder(root)).get());
}

#else

// One syncfs writes out the whole file system of the tree, links included, at a fraction of
// the cost of an fsync per file.
Status flush_tree(const fs::path& root) {
  const UniqueFd dir = TRY(open_folder(root));
  if (::syncfs(dir.get()) != 0) return fail(os_error(errno));
  return {};
}

#endif

// The folders a placement names may be links to folders elsewhere (a linked Applications
// folder): followed, as the rest of the placement follows them; what they list is what the
// flush is for.
Status flush_folder(const fs::path& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error(errno));
  const UniqueFd dir(fd);
  return flush_through_drive(dir.get());
}

}  // namespace

DriveFlushRefusal drive_flush_refusal(int error) {
  switch (error) {
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    // Darwin's socket-era "operation not supported" (102), apart from ENOTSUP (45) there; Linux
    // gives both one number
    case EOPNOTSUPP:
#endif
    case EINVAL:
    case ENOTTY:
      return DriveFlushRefusal::FallBack;
    case EINTR:
      return DriveFlushRefusal::Retry;
    default:
      return DriveFlushRefusal::Fail;
  }
}

Status flush_through_drive(int fd) {
#if defined(__APPLE__)
  for (;;) {
    if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
    const int error = errno;
    const DriveFlushRefusal refusal = drive_flush_refusal(error);
    if (refusal == DriveFlushRefusal::Retry) continue;
    if (refusal == DriveFlushRefusal::Fail) return fail(os_error(error));
    break;  // a volume that cannot drain the drive's queue gets what it can give
  }
#endif
  if (fsync_retrying(fd) != 0) return fail(os_error(errno));
  return {};
}

Status fsync_each_in_tree(const fs::path& root) {
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) return fail(os_error(errno));
  if (S_ISREG(info.st_mode)) {
    const UniqueFd file = TRY(open_at(AT_FDCWD, root.c_str(), 0));
    if (fsync_retrying(file.get()) != 0) return fail(os_error(errno));
    return {};
  }
  if (!S_ISDIR(info.st_mode)) return {};
  return fsync_folder_tree(TRY(open_folder(root)));
}

const Durability& system_durability() {
  static constexpr Durability SYSTEM{&flush_tree, &flush_folder};
  return SYSTEM;
}

}  // namespace velmarion
