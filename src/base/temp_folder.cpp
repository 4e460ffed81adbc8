/*
 * Picks the user's temporary directory, makes a uniquely named folder in it and ties that folder's
 * life to one TempFolder object.
 */
#include "base/temp_folder.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace velmarion {

std::filesystem::path user_temp_directory() {
  std::filesystem::path directory;
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
    directory = tmpdir;
  } else {
#if defined(__APPLE__)
    char buffer[1024];
    // confstr returns the size it needs, terminator included: 0 means no value and more than 1024
    // a truncated one, and both fall back to /tmp.
    std::size_t length = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
    directory = (length > 0 && length <= sizeof buffer) ? buffer : "/tmp";
#else
    directory = "/tmp";
#endif
  }
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(directory, ignored);
  // An empty result means absolute failed, so the directory is used as found.
  return absolute.empty() ? directory : absolute;
}

Result<TempFolder> TempFolder::create(std::string_view prefix) {
  // mkdtemp draws six letters and digits and retries names that exist
  std::string pattern = (user_temp_directory() / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkdtemp rewrites the X's in place, so it needs a writable, null-terminated buffer.
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return fail(os_error(errno));
  return TempFolder(std::filesystem::path(name.data()));
}

TempFolder::~TempFolder() {
  // A moved-from object has an empty path and removes nothing.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace velmarion
