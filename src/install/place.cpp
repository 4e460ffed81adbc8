#include "install/place.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "install/process.hpp"
#include "base/process_end.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;

// HOME, looked up afresh by each operation and used as it is.
Result<fs::path> home_directory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return fail(std::string(TEXT_NO_HOME));
  return fs::path(home);
}

// Whether anything at all is at `path`, a dangling link included.
bool occupied(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Whether `path` itself is a directory (not a link to one).
bool is_real_directory(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates `dir` and its missing parents with mode 0777 before the umask; an existing directory
// (or link to one) is fine. Returns 0 or the errno value of the failure.
int make_directories(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error == ENOENT) {
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return error;
    if (int parent_error = make_directories(parent); parent_error != 0) return parent_error;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    error = errno;
  }
  if (error == EEXIST) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
  }
  return error;
}

// Removes `path` with everything beneath it; links, at the top or inside, are removed themselves
// and never followed. Returns 0 or the errno value of the failure.
int remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  return error ? error.value() : 0;
}

}  // namespace

Status place_bundle(const fs::path& bundle) {
  Result<fs::path> home = home_directory();
  if (!home) return fail(home.error());
  const fs::path applications = *home / APPLICATIONS_DIR_NAME;
  const fs::path target = applications / INSTALLED_BUNDLE_NAME;
  const fs::path backup = applications / BACKUP_BUNDLE_NAME;

  if (int error = make_directories(applications); error != 0) {
    return fail(os_context(std::string(TEXT_APPLICATIONS_NOT_CREATED), error));
  }

  // A backup folder with nothing at the target is the only copy of an earlier installation
  // whose placement was cut off: put it back first, so that a failing move below restores it
  // instead of leaving no Velmarion at all.
  if (is_real_directory(backup) && !occupied(target)) {
    if (::rename(backup.c_str(), target.c_str()) != 0) {
      return fail(os_context(std::string(TEXT_OLD_BACKUP_NOT_REMOVED), errno));
    }
  }

  // Anything left at the backup path goes, a dangling link too: the rename below cannot move a
  // directory onto a link, so a dangling one kept there would block every later upgrade.
  if (occupied(backup)) {
    if (int error = remove_tree(backup); error != 0) {
      return fail(os_context(std::string(TEXT_OLD_BACKUP_NOT_REMOVED), error));
    }
  }

  // The window may close while the earlier copy and the new bundle change places: the process
  // then ends only after the renames below (the restoring one included), never between them.
  bool backup_present = false;
  {
    const UninterruptedStep renames;

    // Anything at the target is moved aside, a dangling link too (a volume that is not mounted, a
    // folder deleted): the rename below cannot move a directory onto a link, so a dangling one
    // kept there would block every installation. As a link it is then removed, not followed.
    if (occupied(target)) {
      if (::rename(target.c_str(), backup.c_str()) != 0) {
        return fail(os_context(std::string(TEXT_EXISTING_NOT_BACKED_UP), errno));
      }
    }

    // A rename only: a bundle on another volume fails here rather than being copied.
    const int move_error = ::rename(bundle.c_str(), target.c_str()) == 0 ? 0 : errno;
    backup_present = occupied(backup);

    if (move_error != 0) {
      // Put the earlier copy back; the error that counts is the failed move, not this one.
      if (backup_present) (void)::rename(backup.c_str(), target.c_str());
      return fail(os_context(std::string(TEXT_NOT_INSTALLED), move_error));
    }
  }

  if (backup_present) {
    if (int error = remove_tree(backup); error != 0) {
      return fail(os_context(std::string(TEXT_BACKUP_NOT_REMOVED), error));
    }
  }
  return {};
}

Status launch_installed_app(const ToolPaths& tools) {
  Result<fs::path> home = home_directory();
  if (!home) return fail(home.error());
  const fs::path launch_path = *home / APPLICATIONS_DIR_NAME / INSTALLED_BUNDLE_NAME;

  Result<ChildResult> open = run_child(tools.open, {launch_path.string()}, StreamMode::Inherit,
                                       StreamMode::Inherit, StreamMode::Inherit);
  if (!open) return fail(context(std::string(TEXT_LAUNCH_NOT_RUN), open.error()));
  if (!open->success()) return fail(std::string(TEXT_LAUNCH_FAILED));
  return {};
}

}  // namespace velmarion
