#include "install/place.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

#include "base/process_end.hpp"
#include "install/process.hpp"
#include "install/remove_tree.hpp"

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

// The status of `path` (links followed with `follow_links`), or nothing when the path is absent:
// the system says there is no such file, or that a folder on the way is not a folder. Any other
// failure to examine is the system's error, never absence: a path that cannot be examined (an
// input/output error, no permission to search) may well be there.
Result<std::optional<struct stat>> examine(const fs::path& path, bool follow_links) {
  struct stat info {};
  if ((follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) == 0) return info;
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  return fail(os_error(errno));
}

// Whether anything at all may be at `path`, a dangling link included: what cannot be examined
// counts as there, so that what acts on it next reports its own error.
bool maybe_occupied(const fs::path& path) {
  const Result<std::optional<struct stat>> found = examine(path, false);
  return !found || found->has_value();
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
    // what is there and cannot be examined is reported as that failure, not as "File exists"
    const std::optional<struct stat> found = TRY(examine(dir, true));
    if (found && S_ISDIR(found->st_mode)) return created;
  }
  return fail(os_error(error));
}

// A file or folder as the system knows it, whatever path spells it.
struct Identity {
  dev_t device;
  ino_t inode;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// The identity of what `path` names, links followed; nothing when it cannot be examined.
std::optional<Identity> identity_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return Identity{info.st_dev, info.st_ino};
}

// Whether a process of this user runs an executable inside one of `bundles`: whether one of the
// folders enclosing an executable is one of the bundles. Compared by identity, not by spelling: the
// same folder has other spellings than the one the system reports for a running executable (letter
// case on a volume that ignores it, a firmlinked or bind-mounted path). A bundle that is not there
// cannot be running, and a process list that cannot be read decides nothing: the placement then
// goes on as it would without it.
bool runs_from(const ProcessList& processes, std::initializer_list<fs::path> bundles) {
  std::vector<Identity> wanted;
  for (const fs::path& bundle : bundles) {
    if (const std::optional<Identity> identity = identity_of(bundle)) wanted.push_back(*identity);
  }
  if (wanted.empty()) return false;
  const RunningExecutables executables = processes.running_executables();
  if (!executables) return false;

  // Most executables share their upper folders: each folder is examined once, and a walk up stops
  // at a folder examined before, whose own enclosing folders were examined with it.
  std::unordered_set<std::string> examined;
  for (const fs::path& executable : *executables) {
    for (fs::path folder = executable.parent_path(); !folder.empty();
         folder = folder.parent_path()) {
      if (!examined.insert(folder.native()).second) break;
      const std::optional<Identity> identity = identity_of(folder);
      if (identity && std::find(wanted.begin(), wanted.end(), *identity) != wanted.end()) {
        return true;
      }
      if (folder == folder.root_path()) break;
    }
  }
  return false;
}

// The Applications folder after the renames into and out of it, then the folder holding each
// folder this run made (the home folder for a new Applications folder, and further up for a home
// this run made too): a folder this run made is on the disk only once the folder holding it is.
Status flush_placed_folders(const Durability& durability, const fs::path& applications,
                            const std::vector<fs::path>& created) {
  TRY(durability.flush_folder(applications));
  for (auto made = created.rbegin(); made != created.rend(); ++made) {
    TRY(durability.flush_folder(made->parent_path()));
  }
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
  // would only bring it forward. Asked before anything in the folder changes, and again right
  // before the first rename.
  if (runs_from(processes, {target, backup})) return fail(APP_RUNNING_TEXT);

  // A backup folder with nothing at the target is the only copy of an earlier installation
  // whose placement was cut off: put it back first, so that a failing move below restores it
  // instead of leaving no Velmarion at all. Failing to look, or to put it back, is reported as
  // the leftover backup that could not be dealt with: that is what the user finds (the backup
  // still there, the target as it was), and the step has no words of its own in the installer's
  // texts.
  const std::optional<struct stat> leftover =
      TRY(examine(backup, false).map_error(in_context(OLD_BACKUP_NOT_REMOVED_TEXT)));
  if (leftover && S_ISDIR(leftover->st_mode)) {
    const std::optional<struct stat> installed =
        TRY(examine(target, false).map_error(in_context(OLD_BACKUP_NOT_REMOVED_TEXT)));
    if (!installed && ::rename(backup.c_str(), target.c_str()) != 0) {
      return fail(os_context(OLD_BACKUP_NOT_REMOVED_TEXT, errno));
    }
  }

  // Anything left at the backup path goes, a dangling link too: the rename below cannot move a
  // directory onto a link, so a dangling one kept there would block every later upgrade.
  if (maybe_occupied(backup)) {
    TRY(remove_tree(backup).map_error(in_context(OLD_BACKUP_NOT_REMOVED_TEXT)));
  }

  // The new bundle's data and folders reach the disk before anything of the earlier copy moves:
  // the journal commits renames within seconds, file data only at writeback, and a power cut in
  // between would leave a bundle of empty files in place of the earlier copy. Done here, before
  // the renames, so that closing the window never waits for it.
  TRY(durability.flush_tree(bundle).map_error(in_context(NOT_INSTALLED_TEXT)));

  // The flush can take seconds on a Mac: a Velmarion started meanwhile is found here.
  if (runs_from(processes, {target, backup})) return fail(APP_RUNNING_TEXT);

  // The window may close while the earlier copy and the new bundle change places: the process
  // then ends only after the renames below (the restoring one included), never between them.
  bool backup_present = false;
  {
    const UninterruptedStep renames;

    // Anything at the target is moved aside, a dangling link too (a volume that is not mounted, a
    // folder deleted): the rename below cannot move a directory onto a link, so a dangling one
    // kept there would block every installation. As a link it is then removed, not followed.
    const std::optional<struct stat> earlier =
        TRY(examine(target, false).map_error(in_context(EXISTING_NOT_BACKED_UP_TEXT)));
    if (earlier && ::rename(target.c_str(), backup.c_str()) != 0) {
      return fail(os_context(EXISTING_NOT_BACKED_UP_TEXT, errno));
    }

    // A rename only: a bundle on another volume fails here rather than being copied.
    std::optional<InstallerError> move_error;
    if (::rename(bundle.c_str(), target.c_str()) != 0) move_error = os_error(errno);
    // a backup that cannot be examined counts as there: restoring it or removing it then
    // reports its own error, and the earlier copy is never left hidden after a success
    backup_present = maybe_occupied(backup);

    if (move_error) {
      // Put the earlier copy back; the error that counts is the failed move, not this one.
      if (backup_present) (void)::rename(backup.c_str(), target.c_str());
      return fail(context(NOT_INSTALLED_TEXT, std::move(*move_error)));
    }
  }

  // The renames on the disk before the launch and the report of success, and before the backup
  // goes: the journal commits them only within seconds, so that a power cut right after
  // "安装完成" would otherwise find no Velmarion at all after a first installation, and after an
  // upgrade, the backup removed and the renames lost with it.
  if (Status flushed = flush_placed_folders(durability, applications, created); !flushed) {
    // After an upgrade the new copy stays at the target and the backup is kept: what the user
    // finds is a backup that could not be removed, and the next run removes it.
    if (backup_present) return fail(context(BACKUP_NOT_REMOVED_TEXT, std::move(flushed).error()));
    // After a first installation nothing is to be kept: the new bundle goes back into the
    // workspace (and with it), so that the failure means no Velmarion at the target.
    {
      const UninterruptedStep move_back;
      (void)::rename(target.c_str(), bundle.c_str());
    }
    return fail(context(NOT_INSTALLED_TEXT, std::move(flushed).error()));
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
