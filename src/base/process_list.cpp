#include "base/process_list.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#if defined(__APPLE__)
#include <libproc.h>
#include <sys/proc_info.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace velmarion {
namespace {

namespace fs = std::filesystem;

#if defined(__APPLE__)

RunningExecutables running_executables() {
  const uid_t user = ::geteuid();
  // the list may grow between asking for its size and reading it: room for some more
  const int needed = ::proc_listpids(PROC_UID_ONLY, user, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::vector<pid_t> pids(static_cast<std::size_t>(needed) / sizeof(pid_t) + 64);
  const int filled = ::proc_listpids(PROC_UID_ONLY, user, pids.data(),
                                     static_cast<int>(pids.size() * sizeof(pid_t)));
  if (filled <= 0) return std::nullopt;
  pids.resize(static_cast<std::size_t>(filled) / sizeof(pid_t));

  std::vector<fs::path> executables;
  std::string path(PROC_PIDPATHINFO_MAXSIZE, '\0');
  for (const pid_t pid : pids) {
    if (pid <= 0) continue;
    const int length = ::proc_pidpath(pid, path.data(), static_cast<std::uint32_t>(path.size()));
    if (length <= 0) continue;  // ended meanwhile, or not ours to inspect
    executables.emplace_back(path.substr(0, static_cast<std::size_t>(length)));
  }
  return executables;
}

#else

// The target of the link `name` in the folder `dir`; nothing when it cannot be read.
std::optional<std::string> read_link_at(int dir, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);  // possibly cut short: read again with more room
  }
}

RunningExecutables running_executables() {
  DIR* listing = ::opendir("/proc");
  if (listing == nullptr) return std::nullopt;
  struct CloseListing {
    DIR* listing;
    ~CloseListing() { ::closedir(listing); }
  } close_listing{listing};
  const int proc = ::dirfd(listing);
  const uid_t user = ::geteuid();

  std::vector<fs::path> executables;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) return std::nullopt;
      break;
    }
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // a process's folder belongs to the user it runs as; another user's is not ours to ask
    // about (and its executable link is unreadable to anyone but root anyway)
    struct stat owner {};
    if (::fstatat(proc, name.c_str(), &owner, 0) != 0 || owner.st_uid != user) continue;
    // a kernel thread has no executable, a process that ended has nothing left to read
    if (std::optional<std::string> executable = read_link_at(proc, name + "/exe")) {
      executables.emplace_back(std::move(*executable));
    }
  }
  return executables;
}

#endif

}  // namespace

const ProcessList& system_process_list() {
  static constexpr ProcessList SYSTEM{&running_executables};
  return SYSTEM;
}

}  // namespace velmarion
