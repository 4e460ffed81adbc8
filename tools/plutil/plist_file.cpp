/*
 * Reads a property-list file into memory, parses it with libplist and copies out one string from
 * the top-level dictionary. read_plist_string drives the work and read_file supplies the bytes.
 * Failures travel as text in PlistString::problem, starting with the path, so callers test ok()
 * before using the value. Small owner types release the descriptor and the parsed tree on every
 * return.
 */
#include "plist_file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <plist/plist.h>

namespace velmarion::tools {
namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Frees the whole tree from its root. Nodes found inside it are borrowed and must not be freed
// separately.
struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// The whole file, or the reason it could not be read.
PlistString read_file(const std::string& path) {
  PlistString result;
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    result.problem = path + ": " + std::strerror(errno);
    return result;
  }
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got > 0) {
      result.value.append(buffer, static_cast<std::size_t>(got));
      // libplist takes 32-bit lengths; no property list worth reading comes near that
      if (result.value.size() > UINT32_MAX) {
        result.value.clear();
        result.problem = path + ": file too large";
        return result;
      }
    } else if (got == 0) {
      return result;
    } else if (errno != EINTR) {
      // Drops the bytes already read, so a failure never carries a partial value. An interrupted
      // read (EINTR) skips this and tries again.
      result.value.clear();
      result.problem = path + ": " + std::strerror(errno);
      return result;
    }
  }
}

}  // namespace

PlistString read_plist_string(const std::string& path, const std::string& key) {
  PlistString file = read_file(path);
  if (!file.ok()) return file;

  PlistString result;
  plist_t parsed = nullptr;
  // The cast loses nothing because read_file refuses anything above UINT32_MAX. On failure parsed
  // stays null, which the check on root catches.
  plist_from_memory(file.value.data(), static_cast<std::uint32_t>(file.value.size()), &parsed);
  PlistPtr root(parsed);
  if (!root) {
    result.problem = path + ": not a property list";
    return result;
  }
  if (plist_get_node_type(root.get()) != PLIST_DICT) {
    result.problem = path + ": the top level is not a dictionary";
    return result;
  }
  plist_t item = plist_dict_get_item(root.get(), key.c_str());
  if (item == nullptr) {
    result.problem = path + ": no value for " + key;
    return result;
  }
  if (plist_get_node_type(item) != PLIST_STRING) {
    result.problem = path + ": the value of " + key + " is not a string";
    return result;
  }
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  if (text == nullptr) {
    result.problem = path + ": the value of " + key + " cannot be read";
    return result;
  }
  // Copies the text while root is still alive, since the pointer refers to memory inside the tree.
  result.value.assign(text, static_cast<std::size_t>(length));
  return result;
}

}  // namespace velmarion::tools
