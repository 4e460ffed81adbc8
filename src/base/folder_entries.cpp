/*
 * Lists a folder through a duplicated descriptor and hands the names back only once readdir
 * reports the end; an error part way discards those already collected.
 */
#include "base/folder_entries.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>

namespace velmarion {

Result<std::vector<std::string>> folder_entry_names(int dir_fd) {
  // the listing gets a descriptor of its own, which closedir closes
  const int listing_fd = ::dup(dir_fd);
  if (listing_fd < 0) return fail(os_error(errno));
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    // Saved first, since close may overwrite errno.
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
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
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

}  // namespace velmarion
