#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#endif

#include "install/place.hpp"
#include "install/process.hpp"
#include "support/bundle_fixture.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_volume.hpp"
#include "support/spawned_process.hpp"
#include "support/test_settings.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_file;

// True for a link that leads nowhere as well; fs::exists on the path itself would follow the link
// and report nothing there.
bool lexists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// A home directory and a proved bundle in a workspace beside it; every bundle made here says
// which one it is in Contents/which.
struct Placement {
  // The home folder is not made here. A case that arranges nothing therefore starts without one,
  // and the placement has to make it along with Applications.
  Placement() {
    fs::create_directories(workspace);
    bundle = make_bundle(workspace, "new");
    home_variable.set(home.string());
  }

  // Contents/which is what tells two bundles apart, since they are otherwise written alike. The
  // path returned is the bundle's own folder, not `parent`.
  static fs::path make_bundle(const fs::path& parent, const std::string& which) {
    fs::path made = testing::write_bundle(parent);
    write_file(made / "Contents" / "which", which);
    return made;
  }
  // An earlier copy at the target.
  void install_earlier_copy() {
    // Applications may already be a link to a folder when this is called; the old copy then lands
    // in the folder the link leads to.
    fs::create_directories(applications());
    make_bundle(applications(), "old");
  }
  // Follows links. The result is empty both when nothing is at the target and when what is there
  // holds no Contents/which, such as a link to a folder with other content.
  std::optional<std::string> installed() const {
    fs::path which = target() / "Contents" / "which";
    if (!fs::exists(which)) return std::nullopt;
    return read_file(which);
  }

  // Worked out from `home` on each call, because a case may point `home` somewhere else after
  // construction. Such a case has to set home_variable as well, or the placement would work in
  // another folder than the checks.
  fs::path applications() const { return home / "Applications"; }
  fs::path target() const { return applications() / "Velmarion.app"; }
  fs::path backup() const { return applications() / ".Velmarion.app.previous"; }

  // Must stay ahead of the paths below: members are initialised in the order they are declared,
  // and home, workspace and outside are built from it.
  ScratchDir scratch;
  ScopedEnv home_variable{"HOME"};
  fs::path home = scratch.path() / "home";
  fs::path workspace = scratch.path() / "workspace" / "extracted";
  fs::path bundle;
  fs::path outside = scratch.path() / "outside";  // what links may point at; never removed
};

// Each case differs only in what is found at the home, the target and the backup path; the checks
// after the call are the same for all of them, followed by a second placement on top of the first.
TEST(PlaceBundle, InstallsByRenameAndLeavesNoBackup) {
  struct Case {
    const char* name;
    std::function<void(Placement&)> arrange;
  };
  const Case cases[] = {
      {"first installation, no Applications folder", [](Placement&) {}},
      {"first installation, home and its parents missing",
       [](Placement& p) { p.home = p.scratch.path() / "new home" / "deeper"; p.home_variable.set(p.home.string()); }},
      {"upgrade over an earlier copy", [](Placement& p) { p.install_earlier_copy(); }},
      {"a leftover backup beside an earlier copy",
       [](Placement& p) {
         // A folder cannot be renamed onto one that is not empty, so the leftover has to go before
         // the earlier copy can be moved to the same path.
         p.install_earlier_copy();
         fs::create_directories(p.backup() / "Contents");
         write_file(p.backup() / "Contents" / "which", "leftover");
       }},
      {"a leftover backup without an earlier copy",
       [](Placement& p) { fs::create_directories(p.backup() / "Contents" / "MacOS"); }},
      {"a dangling link at the backup path",
       [](Placement& p) {
         p.install_earlier_copy();
         // A check that follows links would take the backup path for free here, although an entry
         // stands in the way of the rename.
         fs::create_symlink(p.scratch.path() / "nothing", p.backup());
       }},
      {"a leftover backup that is a link to a folder elsewhere",
       [](Placement& p) {
         p.install_earlier_copy();
         fs::create_symlink(p.outside, p.backup());
       }},
      {"a leftover backup holding a link to a folder elsewhere",
       [](Placement& p) {
         p.install_earlier_copy();
         fs::create_directories(p.backup());
         // Clearing the backup has to remove the entry `link` itself. Going through it would
         // delete outside/keep, which is read again after the call.
         fs::create_directory_symlink(p.outside, p.backup() / "link");
       }},
      {"an earlier copy that is a link to a folder elsewhere",
       [](Placement& p) {
         fs::create_directories(p.applications());
         fs::create_directory_symlink(p.outside, p.target());
       }},
      {"an upgrade in an Applications folder that is a link to a folder elsewhere",
       [](Placement& p) {
         fs::create_directories(p.home);
         fs::create_directories(p.scratch.path() / "linked");
         // Set outright, because create_directories leaves the mode to the umask and the check
         // below expects 0755 from the folder behind the link.
         fs::permissions(p.scratch.path() / "linked", fs::perms(0755));
         fs::create_directory_symlink(p.scratch.path() / "linked", p.applications());
         p.install_earlier_copy();
       }},
      {"a first installation in an Applications folder that is a link",
       [](Placement& p) {
         fs::create_directories(p.home);
         fs::create_directories(p.scratch.path() / "linked");
         fs::permissions(p.scratch.path() / "linked", fs::perms(0755));
         fs::create_directory_symlink(p.scratch.path() / "linked", p.applications());
       }},
      {"a dangling link at the target (a volume not mounted, a folder deleted)",
       [](Placement& p) {
         fs::create_directories(p.applications());
         // Neither the link's end nor the folder above it exists, so the placement can neither
         // read through the link nor create anything there; it has to replace the link.
         fs::create_directory_symlink(p.scratch.path() / "unmounted" / "Velmarion.app", p.target());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    // Filled before arrange(), so that a link into this folder leads to something that could be
    // lost.
    fs::create_directories(p.outside);
    write_file(p.outside / "keep", "keep");
    c.arrange(p);
    // Noted before the call, since a placement that replaced the link by a real folder would
    // otherwise go unnoticed.
    const bool linked = fs::is_symlink(p.applications());

    // With this mask a folder that the placement makes gets 0777 & ~022 = 0755, whatever mask the
    // tests were started with.
    const mode_t old_mask = ::umask(022);
    Status placed = place_bundle(p.bundle);
    ::umask(old_mask);

    ASSERT_TRUE(placed) << placed.error().one_line();
    EXPECT_EQ(p.installed(), "new");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(p.target()))) << "a real folder, not a link";
    EXPECT_FALSE(lexists(p.backup()));
    // The bundle has left the workspace, so it was moved there and not copied.
    EXPECT_FALSE(lexists(p.bundle));
    EXPECT_EQ(read_file(p.outside / "keep"), "keep");  // links were removed, not followed
    EXPECT_EQ(fs::status(p.applications()).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::is_symlink(p.applications()), linked) << "a linked Applications stays a link";

    // and the next upgrade over what was left succeeds as well
    p.bundle = Placement::make_bundle(p.workspace, "newer");
    Status again = place_bundle(p.bundle);
    ASSERT_TRUE(again) << again.error().one_line();
    EXPECT_EQ(p.installed(), "newer");
    EXPECT_FALSE(lexists(p.backup()));
  }
}

// Makes the rename of the new bundle fail in two ways, by another volume (EXDEV) and by a missing
// source (ENOENT), and expects the earlier copy back at the target with nothing at the backup
// path.
TEST(PlaceBundle, RestoresTheEarlierCopyWhenTheMoveFails) {
  struct Case {
    const char* name;
    bool earlier_copy;
    bool on_other_volume;
    const char* message;
    // the earlier copy waits only at the backup path: a placement was cut off after the backup
    bool interrupted = false;
  };
  const Case cases[] = {
      {"bundle on another volume, earlier copy", true, true, "无法安装 Velmarion: Invalid cross-device link"},
      {"bundle on another volume, first installation", false, true,
       "无法安装 Velmarion: Invalid cross-device link"},
      {"bundle gone, earlier copy", true, false, "无法安装 Velmarion: No such file or directory"},
      {"bundle gone after an interrupted placement", true, false,
       "无法安装 Velmarion: No such file or directory", true},
      {"bundle on another volume after an interrupted placement", true, true,
       "无法安装 Velmarion: Invalid cross-device link", true},
  };
  // the second volume, made once; only the cases that need it are left out where it cannot be
  std::string no_volume;
  // Null where no second volume can be had, with the reason in no_volume. The cases with a missing
  // bundle run all the same.
  const std::unique_ptr<testing::ScratchVolume> other_volume =
      testing::ScratchVolume::make(no_volume);
  std::string not_run;
  int case_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    if (c.on_other_volume) {
      if (!other_volume) {
        // Collected and not skipped on the spot, because GTEST_SKIP returns from the whole test
        // and would take the remaining cases with it.
        not_run += std::string(not_run.empty() ? "" : "; ") + c.name;
        continue;
      }
      // All cases share the one volume, so each gets a numbered folder of its own: "1", "2" and so
      // on.
      const fs::path parent = other_volume->path() / std::to_string(++case_number);
      fs::create_directories(parent);
      p.bundle = Placement::make_bundle(parent, "new");
    } else {
      // The constructor has made a bundle already; removing it leaves a path from which nothing
      // can be moved.
      fs::remove_all(p.bundle);
    }
    if (c.earlier_copy) p.install_earlier_copy();
    // Leaves the target empty and the old copy at the backup path alone. This needs the earlier
    // copy of the line above, so an interrupted case has to set earlier_copy too.
    if (c.interrupted) fs::rename(p.target(), p.backup());

    Status placed = place_bundle(p.bundle);

    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().one_line(), c.message);
    // Interrupted cases expect "old" as well, although the target was empty when the call began: a
    // backup without a target is the user's only copy and has to be brought back, not cleared away
    // as a leftover.
    EXPECT_EQ(p.installed(), c.earlier_copy ? std::optional<std::string>("old") : std::nullopt);
    EXPECT_FALSE(lexists(p.backup()));
    if (c.on_other_volume) {
      EXPECT_TRUE(fs::exists(p.bundle));  // never copied, still where it was
    }
  }
  // Reached after the other cases have run. A failure they recorded still counts as one, as a skip
  // does not hide it.
  if (!not_run.empty()) GTEST_SKIP() << "no second volume here (" << no_volume << "): " << not_run;
}

// A recording stand-in for the flushes: each call notes what it flushed and what the
// Applications folder held at that moment, so the test pins the order that keeps a copy whole
// through a power cut: the new bundle flushed while the earlier copy is still in place, the
// folders flushed after the renames and before success (a first installation included, with the
// home that a new Applications folder was made in), and only then the backup removed.
struct FlushRecord {
  // Static because tree() and folder() are called without an object. The list grows over the whole
  // program unless a case clears it.
  static inline std::vector<std::string> calls;
  // Points at the Placement of the case that is running. It must be set before STAND_IN is handed
  // out, since scene() reads through it without a check.
  static inline const Placement* placement = nullptr;
  static inline std::optional<int> failing_call;  // this call (0-based) fails with EIO

  // Describes the disk at the moment of the call. Between the renames of an upgrade and the
  // removal of the backup it gives "target new, backup old"; the part about the workspace drops
  // out once the bundle has left it.
  static std::string scene() {
    const Placement& p = *placement;
    std::string text = "target " + p.installed().value_or("none");
    if (lexists(p.backup())) text += ", backup " + read_file(p.backup() / "Contents" / "which");
    if (lexists(p.bundle)) text += ", bundle in the workspace";
    return text;
  }
  static Status note(const std::string& what, const fs::path& path) {
    const Placement& p = *placement;
    // Compared by spelling, not by identity. A folder outside the four known ones shows its full
    // path, so an unexpected flush is readable in the failed comparison.
    const std::string name = path == p.bundle                ? "bundle"
                             : path == p.applications()      ? "Applications"
                             : path == p.bundle.parent_path() ? "workspace"
                             : path == p.home                 ? "home"
                                                              : path.string();
    calls.push_back(what + " " + name + " (" + scene() + ")");
    // The call is in the list already, so its index is the size less one: with failing_call 1 the
    // second call finds a size of 2 and fails.
    if (failing_call && *failing_call == static_cast<int>(calls.size()) - 1) {
      return fail(os_error(EIO));
    }
    return {};
  }
  // Neither function flushes anything; the renames around them are real, and that is what scene()
  // sees.
  static Status tree(const fs::path& root) { return note("tree", root); }
  static Status folder(const fs::path& folder) { return note("folder", folder); }
  static constexpr Durability STAND_IN{&tree, &folder};
};

TEST(PlaceBundle, FlushesTheNewBundleBeforeTheRenamesAndTheFoldersBeforeSuccessAndTheBackupGoes) {
  // The wording of the error comes from the C library, so the table holds just the text in front
  // of it and this is added in the comparison.
  const std::string eio = std::strerror(EIO);
  enum class Found { NoApplications, EmptyApplications, EarlierCopy };
  struct Case {
    const char* name;
    Found found;
    std::optional<int> failing_call;
    std::vector<std::string> calls;
    const char* message;  // none: placed
    const char* installed;  // none: nothing at the target, the new bundle back in the workspace
    const char* backup;  // what stays at the backup path, if anything
  };
  // The expected scenes, each written once. "tree" must find the bundle still in the workspace,
  // and the folder flushes must find it at the target already.
  const std::string before = "tree bundle (target old, bundle in the workspace)";
  const std::string first = "tree bundle (target none, bundle in the workspace)";
  const std::string after_apps = "folder Applications (target new, backup old)";
  const std::string after_workspace = "folder workspace (target new, backup old)";
  const std::string first_apps = "folder Applications (target new)";
  const std::string first_home = "folder home (target new)";
  // The index of the failing flush decides the way back. At 0 nothing has moved yet. Later than
  // that, an upgrade keeps the new copy and the backup beside it, while a first installation has
  // no backup to fall back on, so the bundle returns to the workspace and the target is empty
  // again.
  const Case cases[] = {
      {"upgrade", Found::EarlierCopy, std::nullopt, {before, after_apps, after_workspace},
       nullptr, "new", nullptr},
      {"first installation into a new Applications folder: it and its home", Found::NoApplications,
       std::nullopt, {first, first_apps, first_home}, nullptr, "new", nullptr},
      {"first installation into an existing Applications folder", Found::EmptyApplications,
       std::nullopt, {first, first_apps}, nullptr, "new", nullptr},
      {"the bundle's flush fails: the earlier copy never moves", Found::EarlierCopy, 0, {before},
       "无法安装 Velmarion: ", "old", nullptr},
      {"the folder's flush fails after an upgrade: the new copy and the backup stay, as after a "
       "backup that could not be removed",
       Found::EarlierCopy, 1, {before, after_apps}, "无法清理安装备份: ", "new", "old"},
      {"the folder's flush fails after a first installation: the new bundle goes back",
       Found::EmptyApplications, 1, {first, first_apps}, "无法安装 Velmarion: ", nullptr, nullptr},
      {"the home's flush fails: the new bundle goes back", Found::NoApplications, 2,
       {first, first_apps, first_home}, "无法安装 Velmarion: ", nullptr, nullptr},
      {"the workspace's flush fails: the backup stays", Found::EarlierCopy, 2,
       {before, after_apps, after_workspace}, "无法清理安装备份: ", "new", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    if (c.found == Found::EarlierCopy) p.install_earlier_copy();
    if (c.found == Found::EmptyApplications) fs::create_directories(p.applications());
    // With the home in place only Applications is new, so the home is the last folder that needs a
    // flush: the entry for Applications was made in it.
    if (c.found == Found::NoApplications) fs::create_directories(p.home);
    FlushRecord::calls.clear();
    FlushRecord::placement = &p;
    FlushRecord::failing_call = c.failing_call;

    Status placed = place_bundle(p.bundle, FlushRecord::STAND_IN);

    // Checked ahead of the outcome, so that a wrong order is reported even where the result
    // happens to be right.
    EXPECT_EQ(FlushRecord::calls, c.calls);
    if (c.message == nullptr) {
      EXPECT_TRUE(placed) << placed.error().one_line();
    } else {
      ASSERT_FALSE(placed);
      EXPECT_EQ(placed.error().one_line(), c.message + eio);
    }
    if (c.installed == nullptr) {
      EXPECT_FALSE(lexists(p.target()));
      // The bundle has to be usable at its old place again, not merely gone from the target.
      EXPECT_TRUE(fs::exists(p.bundle / "Contents" / "which")) << "the new bundle is back";
    } else {
      EXPECT_EQ(p.installed(), std::optional<std::string>(c.installed));
    }
    EXPECT_EQ(lexists(p.backup()), c.backup != nullptr);
    if (c.backup != nullptr) {
      EXPECT_EQ(read_file(p.backup() / "Contents" / "which"), c.backup);
    }
  }
}

// A stand-in for the process list: it reports what the case sets, and from the bundle's flush on
// what the case has Velmarion start meanwhile.
struct ProcessesStandIn {
  // Can be empty in two ways: without a list at all, which stands for a process list that cannot
  // be read, or with a list that names no process.
  static inline RunningExecutables executables;
  static inline std::optional<RunningExecutables> started_during_the_flush;
  static RunningExecutables running() { return executables; }
  static Status flush_tree(const fs::path& root) {
    // std::exchange empties the optional while handing the list over, so the switch happens once,
    // at the first tree flush. A question asked before the flush gets the old list, one asked
    // after it the new list.
    if (started_during_the_flush) executables = *std::exchange(started_during_the_flush, {});
    // The flush itself is the real one; only the moment is used to change the process list.
    return system_durability().flush_tree(root);
  }
  static Status flush_folder(const fs::path& folder) {
    return system_durability().flush_folder(folder);
  }
  static constexpr ProcessList STAND_IN{&running};
  static constexpr Durability FLUSH{&flush_tree, &flush_folder};
};

// A refusal must leave the target, the backup path and the workspace as they were. The cases cover
// what counts as running from the installed copy and what does not.
TEST(PlaceBundle, RefusesWhileVelmarionRunsAndChangesNothing) {
  struct Case {
    const char* name;
    // arranges the Applications folder and returns what the process list reports
    std::function<RunningExecutables(Placement&)> arrange;
    bool refused;
    // what the process list reports only from the bundle's flush on: Velmarion started meanwhile
    std::function<RunningExecutables(Placement&)> started_during_the_flush = nullptr;
  };
  // The system reports real paths: a Mac's temporary folder, where the fixture stands, is reached
  // through a link.
  const auto as_reported = [](const fs::path& path) { return fs::weakly_canonical(path); };
  // Only the bundle's folder is resolved, links included; the rest is added as text, so the
  // executable itself does not have to exist.
  const auto executable_in = [&](const fs::path& bundle) {
    return as_reported(bundle) / "Contents" / "MacOS" / "dorvanek-desktop-shell";
  };
  const Case cases[] = {
      {"a process runs the installed copy's executable",
       [&](Placement& p) {
         p.install_earlier_copy();
         return RunningExecutables{{"/usr/bin/sleep", executable_in(p.target())}};
       },
       true},
      {"a process runs an executable deep inside the installed copy",
       [&](Placement& p) {
         p.install_earlier_copy();
         // The path is not the main executable but lies within the bundle, so the whole folder has
         // to count and not one known file.
         return RunningExecutables{
             {as_reported(p.target()) / "Contents/Frameworks/Helper.app/Contents/MacOS/h"}};
       },
       true},
      {"a process runs a deleted executable of the installed copy",
       [&](Placement& p) {
         p.install_earlier_copy();
         // Linux adds this ending to the path of a running program whose file was removed. The
         // folders in front of it still name the bundle.
         return RunningExecutables{{executable_in(p.target()).string() + " (deleted)"}};
       },
       true},
      {"a process runs the executable of a leftover backup",
       [&](Placement& p) {
         p.install_earlier_copy();
         fs::create_directories(p.backup() / "Contents");
         write_file(p.backup() / "Contents" / "which", "leftover");
         // A leftover backup would be removed by the placement, so a program running from it is a
         // reason to refuse just like one at the target.
         return RunningExecutables{{executable_in(p.backup())}};
       },
       true},
      {"the installed copy runs from a linked Applications folder, reported by its real path",
       [&](Placement& p) {
         fs::create_directories(p.home);
         fs::create_directories(p.outside / "Apps");
         fs::create_directory_symlink(p.outside / "Apps", p.applications());
         p.install_earlier_copy();
         // The reported path shares no folder with HOME/Applications as it is spelt, so the
         // placement has to resolve the link before it compares.
         return RunningExecutables{{executable_in(p.outside / "Apps" / "Velmarion.app")}};
       },
       true},
      {"the installed copy is a link to a bundle elsewhere, which runs",
       [&](Placement& p) {
         fs::create_directories(p.applications());
         Placement::make_bundle(p.outside, "old");
         fs::create_directory_symlink(p.outside / "Velmarion.app", p.target());
         // Here the target itself is the link, and the running program lies in the folder it leads
         // to.
         return RunningExecutables{{executable_in(p.outside / "Velmarion.app")}};
       },
       true},
      {"only other programs run, one beside the bundle with a name that begins alike",
       [&](Placement& p) {
         p.install_earlier_copy();
         // "Velmarion.app.other" begins with the same characters as "Velmarion.app". A comparison
         // of plain text would refuse here; whole path components have to match.
         return RunningExecutables{
             {"/usr/bin/sleep",
              as_reported(p.applications()) / "Velmarion.app.other" / "Contents" / "x"}};
       },
       false},
      {"nothing runs from a first installation's target",
       [](Placement&) { return RunningExecutables{{"/usr/bin/sleep"}}; }, false},
      {"the process list cannot be read",
       [](Placement& p) {
         p.install_earlier_copy();
         // No list at all does not stop the placement, so a system that does not show its
         // processes can still be upgraded.
         return RunningExecutables{};
       },
       false},
      {"the installed copy is started while the new bundle is flushed: asked again before the "
       "first rename",
       [&](Placement& p) {
         // The first question finds nothing running, so this case is refused only if the list is
         // read again after the flush.
         p.install_earlier_copy();
         return RunningExecutables{{"/usr/bin/sleep"}};
       },
       true, [&](Placement& p) { return RunningExecutables{{executable_in(p.target())}}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    ProcessesStandIn::executables = c.arrange(p);
    // The member is static and would otherwise carry a list over from an earlier case whose flush
    // never came.
    ProcessesStandIn::started_during_the_flush.reset();
    if (c.started_during_the_flush) {
      // Worked out after arrange(), because the path is resolved against the copy that arrange()
      // has put in place.
      ProcessesStandIn::started_during_the_flush = c.started_during_the_flush(p);
    }
    // A refused case may have had a copy, a leftover backup or neither, so the state before the
    // call is what the state after it is compared with.
    const std::optional<std::string> before = p.installed();
    const bool backup_before = lexists(p.backup());

    Status placed = place_bundle(p.bundle, ProcessesStandIn::FLUSH, ProcessesStandIn::STAND_IN);

    if (c.refused) {
      ASSERT_FALSE(placed);
      EXPECT_EQ(placed.error().one_line(), "Velmarion 正在运行，请先退出");
      EXPECT_EQ(p.installed(), before);
      EXPECT_EQ(lexists(p.backup()), backup_before);
      EXPECT_TRUE(fs::exists(p.bundle / "Contents" / "which"));
    } else {
      ASSERT_TRUE(placed) << placed.error().one_line();
      EXPECT_EQ(p.installed(), "new");
      EXPECT_FALSE(lexists(p.backup()));
    }
  }
}

// The system's list finds a process by the real path of its executable, started through a link.
TEST(ProcessList, NamesTheRealExecutableOfAProcessOfThisUser) {
  ScratchDir scratch;
  fs::create_directories(scratch.path() / "real" / "MacOS");
  fs::create_directory_symlink(scratch.path() / "real", scratch.path() / "linked");
  const auto running =
      testing::start_copy_at(scratch.path() / "linked" / "MacOS" / "dorvanek-desktop-shell");

  const RunningExecutables executables = system_process_list().running_executables();

  ASSERT_TRUE(executables);
  // Resolved as a whole, because the scratch folder may itself be reached through a link.
  const fs::path real = fs::canonical(scratch.path() / "real" / "MacOS" / "dorvanek-desktop-shell");
  EXPECT_NE(std::find(executables->begin(), executables->end(), real), executables->end());
#if defined(__linux__)
  // This test is a process of the same user, so its own executable must be listed too;
  // /proc/self/exe is the link Linux keeps to it.
  EXPECT_NE(std::find(executables->begin(), executables->end(), fs::canonical("/proc/self/exe")),
            executables->end());
#endif
}

// Another spelling of `folder` that is no link, while the object lives: on Linux a bind mount at
// `where`; on a Mac `folder` with the case of its letters swapped, on a volume that ignores case.
// `refusal` says why there is none here.
class OtherSpelling {
 public:
  OtherSpelling(const fs::path& folder, [[maybe_unused]] const fs::path& where) {
#if defined(__linux__)
    fs::create_directories(where);
    // Mounting takes privileges the test may not have. A refusal is kept as text and path_ stays
    // empty, so the caller can skip instead of failing.
    if (::mount(folder.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      refusal = std::string("bind mount refused: ") + std::strerror(errno);
      return;
    }
    path_ = where;
#else
    std::string swapped = folder.string();
    // Swaps ASCII letters and leaves all else alone: "/Users/ab" becomes "/uSERS/AB".
    for (char& c : swapped) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    struct stat original {};
    struct stat respelt {};
    // Equal device and inode numbers mean that both spellings reach one folder. Where case
    // matters, the second stat fails or finds a different folder.
    if (::stat(folder.c_str(), &original) != 0 || ::stat(swapped.c_str(), &respelt) != 0 ||
        original.st_dev != respelt.st_dev || original.st_ino != respelt.st_ino) {
      refusal = "this volume tells letter case apart";
      return;
    }
    path_ = swapped;
#endif
  }
  ~OtherSpelling() {
#if defined(__linux__)
    // Undone only where the mount succeeded. MNT_DETACH takes the mount out of the tree at once,
    // even if something still uses it.
    if (!refusal) ::umount2(path_.c_str(), MNT_DETACH);
#endif
  }
  // A copy would unmount the same path a second time when it is destroyed.
  OtherSpelling(const OtherSpelling&) = delete;
  OtherSpelling& operator=(const OtherSpelling&) = delete;
  const fs::path& path() const { return path_; }

  // To be looked at before path(), which is empty while this is set.
  std::optional<std::string> refusal;

 private:
  fs::path path_;
};

// The system may report a running executable under another spelling of the installed copy's
// folder than the one the placement builds from HOME (a Mac's /System/Volumes/Data/Users/..., or
// letter case on a volume that ignores it): the copy is told by its identity. On Linux the other
// spelling is a bind mount, in a mount namespace of this test process's own.
TEST(PlaceBundle, TellsTheRunningCopyByIdentityWhateverPathSpellsIt) {
#if defined(__linux__)
  // A new mount namespace still passes mounts on to the one it came from where "/" is shared;
  // making the whole tree private stops that, so the bind mounts below stay within this process.
  // The process keeps the namespace after the test has ended.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace of its own here (" << std::strerror(errno) << ")";
  }
#endif
  // Left as spelt and not resolved, since the unusual spelling is the very thing under test.
  const auto executable_in = [](const fs::path& bundle) {
    return bundle / "Contents" / "MacOS" / "dorvanek-desktop-shell";
  };
  struct Case {
    const char* name;
    // the folder spelt otherwise, and where the running executable's bundle lies beneath it
    std::function<fs::path(Placement&)> respelt_folder;
    const char* bundle_beneath;
    bool refused;
  };
  const Case cases[] = {
      {"the installed copy, reported under another spelling of the Applications folder",
       [](Placement& p) { return p.applications(); }, "Velmarion.app", true},
      {"a leftover backup, reported under another spelling of the home",
       [](Placement& p) {
         fs::create_directories(p.backup() / "Contents" / "MacOS");
         return p.home;
       },
       "Applications/.Velmarion.app.previous", true},
      {"another bundle of the same name elsewhere, running",
       [](Placement& p) {
         // Same name and same layout but a different folder, so a match by the bundle's name alone
         // would refuse wrongly.
         Placement::make_bundle(p.outside, "elsewhere");
         return p.outside;
       },
       "Velmarion.app", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    p.install_earlier_copy();
    // Declared after `p` and therefore destroyed before it: the mount is gone by the time the
    // scratch folder that holds it is cleaned up.
    const OtherSpelling other(c.respelt_folder(p), p.scratch.path() / "other spelling");
    if (other.refusal) GTEST_SKIP() << *other.refusal;
    // Resolving links must not be able to bring the two spellings together, or the case would pass
    // without any check of identity.
    ASSERT_FALSE(fs::is_symlink(other.path()));
    ProcessesStandIn::executables =
        RunningExecutables{{executable_in(other.path() / c.bundle_beneath)}};

    Status placed = place_bundle(p.bundle, system_durability(), ProcessesStandIn::STAND_IN);

    if (c.refused) {
      ASSERT_FALSE(placed);
      EXPECT_EQ(placed.error().one_line(), "Velmarion 正在运行，请先退出");
      EXPECT_EQ(p.installed(), "old");
    } else {
      ASSERT_TRUE(placed) << placed.error().one_line();
      EXPECT_EQ(p.installed(), "new");
    }
  }
}

#if defined(__linux__)
// Sets or clears the immutable attribute of the file at `path`, which even root cannot remove
// while it is set: the stand-in here for a file the system protects (on a Mac, App Management
// refusing the removal of a signed application's files). False where the file system refuses.
bool set_immutable(const fs::path& path, bool immutable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The flags are read first and one bit is changed, so that the file's other attributes stay as
  // they are.
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// A backup that cannot be removed: the cause beneath the text names the file where the removal
// stopped, which the user has to remove by hand.
TEST(PlaceBundle, NamesTheFileOfTheBackupThatCouldNotBeRemoved) {
  struct Case {
    const char* name;
    bool leftover;  // a leftover backup (else the earlier copy, which becomes the backup)
    const char* message;
    const char* installed;
  };
  const Case cases[] = {
      {"a leftover backup", true, "无法清理旧版安装备份: ", "old"},
      {"the earlier copy moved aside by this run", false, "无法清理安装备份: ", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    p.install_earlier_copy();
    // For the earlier copy the locked file is put at the target and reaches the backup path with
    // the rename. That rename works, because it changes the folders above the file and not the
    // file itself.
    const fs::path holder = c.leftover ? p.backup() : p.target();
    fs::create_directories(holder / "Contents" / "MacOS");
    write_file(holder / "Contents" / "MacOS" / "locked", "locked");
    if (!set_immutable(holder / "Contents" / "MacOS" / "locked", true)) {
      GTEST_SKIP() << "this file system keeps no immutable attribute (" << std::strerror(errno)
                   << ")";
    }

    Status placed = place_bundle(p.bundle);

    // The same place in both cases, as the earlier copy has been moved aside by now.
    const fs::path locked = p.backup() / "Contents" / "MacOS" / "locked";
    // Cleared before the outcome is checked: a failed ASSERT returns at once, and the scratch
    // folder could not be removed with the attribute still set.
    ASSERT_TRUE(set_immutable(locked, false));
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().one_line(),
              c.message + locked.string() + ": " + std::strerror(EPERM));
    // A leftover that stays stops the placement before anything has moved, so "old" remains. In
    // the other case the new copy is already in place, although the call reports a failure.
    EXPECT_EQ(p.installed(), c.installed);
    EXPECT_TRUE(fs::exists(locked));
  }
}
#endif

// The two errors differ by where the file stands: at Applications itself the folder cannot be made
// because the name is taken, while above it the path cannot be followed at all.
TEST(PlaceBundle, FailsBeforeTouchingAnythingWhenTheApplicationsFolderCannotBeMade) {
  struct Case {
    const char* name;
    std::function<void(Placement&)> arrange;
    const char* message;
  };
  // Tests run as root, which ignores permission bits; files in the way show the same failure.
  const Case cases[] = {
      {"a file named Applications",
       [](Placement& p) {
         fs::create_directories(p.home);
         write_file(p.applications(), "file");
       },
       "无法创建用户应用目录: File exists"},
      {"a home that is a file",
       [](Placement& p) { write_file(p.home, "file"); }, "无法创建用户应用目录: Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    c.arrange(p);
    Status placed = place_bundle(p.bundle);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().one_line(), c.message);
    // The bundle must still be in the workspace, so that a later attempt has something to place.
    EXPECT_TRUE(fs::exists(p.bundle / "Contents" / "which"));
  }
}

TEST(PlaceAndLaunch, WithoutHomeFailAndTouchNothing) {
  // an empty HOME taken as it is would put Applications into the working folder ("/" for a
  // program the system starts)
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
    Placement p;
    const fs::path before = fs::current_path();
    // If an empty HOME were used as it is, "Applications" would be relative and land in the
    // working folder. Moving into the scratch folder lets the check below see it and keeps the
    // source tree out of it.
    fs::current_path(p.scratch.path());
    p.home_variable.set(home);
    Status placed = place_bundle(p.bundle);
    Status launched = launch_installed_app(testing::test_settings().tools);
    // Put back before the first ASSERT, which would return and leave the later tests in a folder
    // that is about to be removed.
    fs::current_path(before);

    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().one_line(), "无法确定当前用户目录");
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().one_line(), "无法确定当前用户目录");
    EXPECT_TRUE(fs::exists(p.bundle / "Contents" / "which"));
    EXPECT_FALSE(lexists(p.scratch.path() / "Applications"));
    EXPECT_FALSE(lexists(p.home));
  }
}

#if defined(__linux__)
// The launch tool stand-in leaves its mark in HOME (a Mac's /usr/bin/open leaves none).
TEST(LaunchInstalledApp, StartsTheInstalledApplicationDetached) {
  Placement p;
  ScopedEnv mark_variable(testing::LAUNCH_MARK_VARIABLE, std::nullopt);  // the mark goes to HOME
  ASSERT_TRUE(place_bundle(p.bundle));

  Status launched = launch_installed_app(testing::test_settings().tools);

  ASSERT_TRUE(launched) << launched.error().one_line();
  std::optional<testing::LaunchMark> mark = testing::wait_for_launch_mark(p.home / testing::LAUNCH_MARK_NAME);
  ASSERT_TRUE(mark) << "the application left no mark";
  EXPECT_EQ(mark->session, mark->pid);  // the leader of a session of its own
  // The session differs from the test's own as well, so the application does not hang on the
  // terminal session of the installer that started it.
  EXPECT_NE(mark->session, static_cast<long>(::getsid(0)));
}
#endif

TEST(LaunchInstalledApp, RunsTheToolDirectlyWithTheBundlePathAsItsOnlyArgument) {
  Placement p;
  // A shell would split this at the spaces, run $(x) and expand the asterisk. The path arrives
  // unchanged only if no shell stands between the installer and the tool.
  p.home = p.scratch.path() / "a 'quoted' \"home\" $(x); *";
  p.home_variable.set(p.home.string());
  fs::create_directories(p.home);
  const fs::path tool = p.scratch.path() / "record-open";
  // The script writes the number of its arguments and then the first one, each on its own line,
  // into the HOME it was given.
  write_file(tool, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$HOME/arguments\"\n", fs::perms(0755));
  ToolPaths tools = testing::test_settings().tools;
  tools.open = tool.string();

  Status launched = launch_installed_app(tools);

  ASSERT_TRUE(launched) << launched.error().one_line();
  // No bundle was installed here, so the path is handed to the tool without a look at what is
  // there. The file is read without waiting, which requires that the call returns only after the
  // tool has ended.
  EXPECT_EQ(read_file(p.home / "arguments"), "1\n" + (p.home / "Applications/Velmarion.app").string() + "\n");
}

// Tells apart a tool that ran and ended badly, which gives the message that Velmarion is installed
// but was not started, from one that could not be started, which adds the system's error.
TEST(LaunchInstalledApp, ReportsAToolThatFailsOrCannotStart) {
  ScratchDir tools_dir;
  const fs::path killed = tools_dir.path() / "killed-open";
  // $$ is the script's own process number, so it ends by a signal and leaves no exit code to look
  // at.
  write_file(killed, "#!/bin/sh\nkill -KILL $$\n", fs::perms(0755));
  struct Case {
    const char* name;
    // Holds its own text, because two of the paths are put together at run time.
    std::string open;
    const char* message;
  };
  const Case cases[] = {
      {"the stand-in finds no installed bundle", testing::test_settings().tools.open,
       "Velmarion 已安装，但无法自动启动"},
      {"the tool is killed by a signal", killed.string(), "Velmarion 已安装，但无法自动启动"},
      {"the tool is missing", "/nonexistent/bin/open", "无法启动 Velmarion: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;  // nothing installed
    ToolPaths tools = testing::test_settings().tools;
    tools.open = c.open;
    Status launched = launch_installed_app(tools);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().one_line(), c.message);
  }
}

#if defined(__linux__)
// The launch tool stand-in refuses what it cannot start, and starts nothing then.
TEST(OpenStandIn, RefusesBundlesItCannotUse) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(const fs::path&)> arrange;  // returns the arguments
  };
  auto bundle_with = [](const fs::path& dir, testing::ExecutableKind kind) {
    testing::BundleOptions options;
    options.executable = kind;
    return testing::write_bundle(dir, options).string();
  };
  // Replaces the property list by one with a single key, so that the executable's name is under
  // the test's control.
  auto bundle_naming = [](const fs::path& dir, const std::string& executable) {
    fs::path bundle = testing::write_bundle(dir);
    write_file(bundle / "Contents/Info.plist", testing::xml_plist({{"CFBundleExecutable", executable}}));
    return bundle.string();
  };
  const Case cases[] = {
      {"no bundle there", [](const fs::path& dir) { return std::vector<std::string>{(dir / "None.app").string()}; }},
      {"a file, not a bundle",
       [](const fs::path& dir) {
         write_file(dir / "File.app", "file");
         return std::vector<std::string>{(dir / "File.app").string()};
       }},
      {"an unreadable property list",
       [&](const fs::path& dir) {
         testing::BundleOptions options;
         options.plist = testing::PlistFormat::Unreadable;
         return std::vector<std::string>{testing::write_bundle(dir, options).string()};
       }},
      {"an executable name leading out of the bundle",
       [&](const fs::path& dir) {
         // From Contents/MacOS the three steps up lead to Contents, to the bundle and to `dir`, so
         // the name reaches this script. It is a working executable that would leave a file behind
         // if it were started.
         write_file(dir / "escape", "#!/bin/sh\n: > \"$VELMARION_TEST_MARK\"\n", fs::perms(0755));
         return std::vector<std::string>{bundle_naming(dir, "../../../escape")};
       }},
      {"an executable that is a directory",
       [&](const fs::path& dir) {
         return std::vector<std::string>{bundle_with(dir, testing::ExecutableKind::Directory)};
       }},
      {"an executable that is not there",
       [&](const fs::path& dir) {
         return std::vector<std::string>{bundle_with(dir, testing::ExecutableKind::Missing)};
       }},
      {"two arguments",
       [&](const fs::path& dir) {
         // The bundle is good and named twice, so the number of arguments is the only thing left
         // to refuse.
         std::string bundle = testing::write_bundle(dir).string();
         return std::vector<std::string>{bundle, bundle};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ScopedEnv mark_variable(testing::LAUNCH_MARK_VARIABLE, (dir.path() / "mark").string());
    // Run directly and not through launch_installed_app(), so that the exit and the error text of
    // the tool can be examined.
    Result<ChildResult> result = run_child(testing::test_settings().tools.open, c.arrange(dir.path()),
                                           StreamMode::Null, StreamMode::Capture, StreamMode::Capture);
    // This says only that the tool could be started; whether it refused is asked separately on the
    // next line.
    ASSERT_TRUE(result) << result.error().one_line();
    EXPECT_FALSE(result->success());
    EXPECT_NE(result->err, "");
    EXPECT_FALSE(lexists(dir.path() / "mark"));
  }
}
#endif  // the stand-in is Linux's; a Mac has /usr/bin/open

}  // namespace
}  // namespace velmarion
