#include "install/remove_tree.hpp"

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

// The entry at `path` over the system's description of `error`.
InstallerError entry_error(const fs::path& path, int error) {
  return context(path.string(), os_error(error));
}

// Removes the entry `name` of the folder open as `parent` (AT_FDCWD for a path), which `path`
// names in messages, with everything beneath it.
Status remove_entry(int parent, const char* name, const fs::path& path) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // gone already is what the removal is for; any other failure may hide an entry still there
    if (errno == ENOENT) return {};
    return fail(entry_error(path, errno));
  }
  if (S_ISDIR(info.st_mode)) {
    int fd;
    do {
      fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(entry_error(path, errno));
    const UniqueFd dir(fd);
    const std::vector<std::string> names =
        TRY(folder_entry_names(dir.get()).map_error([&](InstallerError error) {
          return context(path.string(), std::move(error));
        }));
    for (const std::string& entry : names) {
      TRY(remove_entry(dir.get(), entry.c_str(), path / entry));
    }
  }
  if (::unlinkat(parent, name, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
    return fail(entry_error(path, errno));
  }
  return {};
}

}  // namespace

Status remove_tree(const fs::path& path) { return remove_entry(AT_FDCWD, path.c_str(), path); }

}  // namespace velmarion
