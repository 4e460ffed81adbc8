#include "install/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;

// The entry at `path` over the system's description of `error`.
InstallerError entry_error(const fs::path& path, int error) {
  return context(path.string(), os_error(error));
}

// The names in the folder open as `dir`, read in full before anything is removed: some file
// systems skip entries of a folder that changes while it is being read.
Result<std::vector<std::string>> names_in(int dir) {
  const int listing_fd = ::dup(dir);
  if (listing_fd < 0) return fail(os_error(errno));
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(listing_fd);
    return fail(os_error(error));
  }
  struct CloseListing {
    DIR* listing;
    ~CloseListing() { ::closedir(listing); }
  } close_listing{listing};

  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) return fail(os_error(errno));
      return names;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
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
        TRY(names_in(dir.get()).map_error([&](InstallerError error) {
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
