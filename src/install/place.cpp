#include "install/place.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "install/process.hpp"
#include "base/process_end.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;

// HOME, looked up afresh by each operation and used as it is.
Result<fs::path> home_directory() {
  const char* home = std::getenv("HOME");
  // An empty value is no home either: taken as it is, it would make the folder the installer
  // was started from (for a program the system starts, "/") the home.
  if (home == nullptr || *home == '\0') return fail(NO_HOME_TEXT);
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
// (or link to one) is fine. Returns the folders it created, outermost first.
Result<std::vector<fs::path>> make_directories(const fs::path& dir) {
  std::vector<fs::path> created;
  if (::mkdir(dir.c_str(), 0777) == 0) {
    created.push_back(dir);
    return created;
  }
  int error = errno;
  if (error == ENOENT) {
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return fail(os_error(error));
    created = TRY(make_directories(parent));
    if (::mkdir(dir.c_str(), 0777) == 0) {
      created.push_back(dir);
      return created;
    }
    error = errno;
  }
  if (error == EEXIST) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return created;
  }
  return fail(os_error(error));
}

// `path` with its links resolved as far as it exists, the rest appended as it is: the path the
// system reports for an executable beneath it.
fs::path real_path(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  return error ? path : real;
}

// Whether `path` is `folder` or lies beneath it.
bool is_within(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

// Whether a process of this user runs an executable inside one of `bundles`. A process list
// that cannot be read decides nothing: the placement then goes on as it would without it.
bool runs_from(const ProcessList& processes, std::initializer_list<fs::path> bundles) {
  const RunningExecutables executables = processes.running_executables();
  if (!executables) return false;
  for (const fs::path& bundle : bundles) {
    const fs::path real = real_path(bundle);
    for (const fs::path& executable : *executables) {
      if (is_within(executable, real)) return true;
    }
  }
  return false;
}

// Removes `path` with everything beneath it; links, at the top or inside, are removed themselves
// and never followed.
Status remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return fail(os_error(error.value()));
  return {};
}

}  // namespace

Status place_bundle(const fs::path& bundle, const Durability& durability,
                    const ProcessList& processes) {
  const fs::path home = TRY(home_directory());
  const fs::path applications = home / APPLICATIONS_DIR_NAME;
  const fs::path target = applications / INSTALLED_BUNDLE_NAME;
  const fs::path backup = applications / BACKUP_BUNDLE_NAME;

  const std::vector<fs::path> created =
      TRY(make_directories(applications).map_error(in_context(APPLICATIONS_NOT_CREATED_TEXT)));

  // A running Velmarion would lose its bundle to the backup and find another version's files at
  // its path (what it loads later would fail or crash it, with the user's work), and the launch
  // would only bring it forward. Asked before anything in the folder changes.
  if (runs_from(processes, {target, backup})) return fail(APP_RUNNING_TEXT);

  // A backup folder with nothing at the target is the only copy of an earlier installation
  // whose placement was cut off: put it back first, so that a failing move below restores it
  // instead of leaving no Velmarion at all.
  if (is_real_directory(backup) && !occupied(target)) {
    // Failing to put it back is reported as the leftover backup that could not be dealt with:
    // that is what the user finds (the backup folder still there, nothing at the target), and
    // the step has no words of its own in the installer's texts.
    if (::rename(backup.c_str(), target.c_str()) != 0) {
      return fail(os_context(OLD_BACKUP_NOT_REMOVED_TEXT, errno));
    }
  }

  // Anything left at the backup path goes, a dangling link too: the rename below cannot move a
  // directory onto a link, so a dangling one kept there would block every later upgrade.
  if (occupied(backup)) {
    TRY(remove_tree(backup).map_error(in_context(OLD_BACKUP_NOT_REMOVED_TEXT)));
  }

  // The new bundle's data and folders reach the disk before anything of the earlier copy moves:
  // the journal commits renames within seconds, file data only at writeback, and a power cut in
  // between would leave a bundle of empty files in place of the earlier copy. Done here, before
  // the renames, so that closing the window never waits for it.
  TRY(durability.flush_tree(bundle).map_error(in_context(NOT_INSTALLED_TEXT)));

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
        return fail(os_context(EXISTING_NOT_BACKED_UP_TEXT, errno));
      }
    }

    // A rename only: a bundle on another volume fails here rather than being copied.
    std::optional<InstallerError> move_error;
    if (::rename(bundle.c_str(), target.c_str()) != 0) move_error = os_error(errno);
    backup_present = occupied(backup);

    if (move_error) {
      // Put the earlier copy back; the error that counts is the failed move, not this one.
      if (backup_present) (void)::rename(backup.c_str(), target.c_str());
      return fail(context(NOT_INSTALLED_TEXT, std::move(*move_error)));
    }
  }

  // The renames on the disk before the launch and the report of success, and before the backup
  // goes: the journal commits them only within seconds, so that a power cut right after
  // "安装完成" would otherwise find no Velmarion at all after a first installation, and after an
  // upgrade, the backup removed and the renames lost with it. A failed flush leaves the new copy
  // at the target and keeps the backup; the next run removes it.
  TRY(durability.flush_folder(applications).map_error(in_context(NOT_INSTALLED_TEXT)));
  // A folder this run made is on the disk only once the folder holding it is: the home folder
  // for a new Applications folder (and further up, for a home this run made too).
  for (auto made = created.rbegin(); made != created.rend(); ++made) {
    TRY(durability.flush_folder(made->parent_path()).map_error(in_context(NOT_INSTALLED_TEXT)));
  }

  if (backup_present) {
    // the workspace's side of the rename into place too, before the backup goes
    TRY(durability.flush_folder(bundle.parent_path())
            .map_error(in_context(BACKUP_NOT_REMOVED_TEXT)));
    TRY(remove_tree(backup).map_error(in_context(BACKUP_NOT_REMOVED_TEXT)));
  }
  return {};
}

Status launch_installed_app(const ToolPaths& tools) {
  const fs::path home = TRY(home_directory());
  const fs::path launch_path = home / APPLICATIONS_DIR_NAME / INSTALLED_BUNDLE_NAME;

  const ChildResult open =
      TRY(run_child(tools.open, {launch_path.string()}, StreamMode::Inherit, StreamMode::Inherit,
                    StreamMode::Inherit)
              .map_error(in_context(LAUNCH_NOT_RUN_TEXT)));
  if (!open.success()) return fail(LAUNCH_FAILED_TEXT);
  return {};
}

}  // namespace velmarion
