// The unpacking, the bundle checks and the placement run with each call they make into the system
// failing once, in turn, with an error a real disk or system gives for it: over an upgrade, a
// first installation, a leftover backup and a placement cut off before. Whatever fails, the run
// ends with a failure or success, the text tells what is on the disk (after an upgrade one whole
// Velmarion at the target, the earlier one or the new one; after a first installation the new one
// or none), a failure's cause is the failed call's error, nothing outside the Applications folder
// and the workspace changed, and a clean run afterwards installs.
//
// Each run is this program started again with "--sweep-child", in a process namespace of its own
// (so that the processes the placement looks at, and with them the calls it makes, are the same
// in every run), with the library of tests/sweep/syscall_faults.c preloaded. A first run counts
// the calls; then one run per call fails it. Of a long run of calls of one kind, the first, one in
// the middle and the last are failed.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "install/place.hpp"
#include "install/texts.hpp"
#include "install/unpack.hpp"
#include "release/workspace.hpp"
#include "support/files.hpp"
#include "support/install_state.hpp"
#include "support/paths.hpp"
#include "support/scoped_env.hpp"
#include "support/spawned_process.hpp"
#include "support/test_settings.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FileTree;

constexpr std::string_view CHILD_FLAG = "--sweep-child";
constexpr const char* UNSHARE = "/usr/bin/unshare";

// ---- the child ---------------------------------------------------------------------------------

// Unpacks and checks the package in `workspace` and places the bundle, with the preloaded library
// armed for exactly that; prints "placed", or the error's messages one per line.
int sweep_child(const fs::path& workspace) {
  using Hook = void (*)();
  const auto arm = reinterpret_cast<Hook>(::dlsym(RTLD_DEFAULT, "velmarion_faults_arm"));
  const auto disarm = reinterpret_cast<Hook>(::dlsym(RTLD_DEFAULT, "velmarion_faults_disarm"));
  if (arm == nullptr || disarm == nullptr) {
    std::fprintf(stderr, "sweep child: the fault library is not preloaded\n");
    return 3;
  }
  ::unsetenv("LD_PRELOAD");  // the tools run as they are
  const ToolPaths tools = testing::test_settings().tools;
  const fs::path package = workspace / PACKAGE_FILE_NAME;

  arm();
  Status result = [&]() -> Status {
    const fs::path bundle = TRY(unpack_package(workspace, package, tools));
    return place_bundle(bundle);
  }();
  disarm();

  if (result) {
    std::printf("placed\n");
  } else {
    for (const std::string& message : result.error().messages()) {
      std::printf("%s\n", message.c_str());
    }
  }
  return 0;
}

// ---- what a run found and left --------------------------------------------------------------------

enum class Start { Upgrade, FirstInstallation, LeftoverBackup, CutOffPlacement };

const char* start_name(Start start) {
  switch (start) {
    case Start::Upgrade: return "Upgrade";
    case Start::FirstInstallation: return "FirstInstallation";
    case Start::LeftoverBackup: return "LeftoverBackup";
    case Start::CutOffPlacement: return "CutOffPlacement";
  }
  return "?";
}
void PrintTo(Start start, std::ostream* out) { *out << start_name(start); }

// What is at the target or the backup path: nothing, one of the releases whole, part of one (a
// removal cut off; an empty folder is part of either), or anything else.
enum class Held { Nothing, Earlier, PartOfEarlier, Leftover, PartOfLeftover, PartOfEither, New, Other };

const char* held_name(Held held) {
  switch (held) {
    case Held::Nothing: return "nothing";
    case Held::Earlier: return "the earlier copy";
    case Held::PartOfEarlier: return "part of the earlier copy";
    case Held::Leftover: return "the leftover backup";
    case Held::PartOfLeftover: return "part of the leftover backup";
    case Held::PartOfEither: return "an empty folder";
    case Held::New: return "the new copy";
    case Held::Other: return "something else";
  }
  return "?";
}

struct Disk {
  Held target;
  Held backup;
  friend bool operator==(const Disk&, const Disk&) = default;
};

// Whether what was found is what is allowed: the same, or what is part of either release where
// part of one is allowed.
bool fits(Held found, Held allowed) {
  return found == allowed || (found == Held::PartOfEither && (allowed == Held::PartOfEarlier ||
                                                             allowed == Held::PartOfLeftover));
}

std::string disk_text(const Disk& disk) {
  return std::string("target: ") + held_name(disk.target) + ", backup: " + held_name(disk.backup);
}

// What the Applications folder held before the run, for each start.
Disk found_before(Start start) {
  switch (start) {
    case Start::Upgrade: return {Held::Earlier, Held::Nothing};
    case Start::FirstInstallation: return {Held::Nothing, Held::Nothing};
    case Start::LeftoverBackup: return {Held::Earlier, Held::Leftover};
    case Start::CutOffPlacement: return {Held::Nothing, Held::Earlier};
  }
  return {};
}

bool is_unpacking_or_check_text(std::string_view text) {
  for (std::string_view known :
       {EXTRACTION_DIR_NOT_CREATED_TEXT, TAR_NOT_RUN_TEXT, TAR_FAILED_TEXT, BUNDLE_MISSING_TEXT,
        IDENTIFIER_UNREADABLE_TEXT, IDENTIFIER_WRONG_TEXT}) {
    if (text == known) return true;
  }
  return false;
}

// Empty when the outermost message (none: success) tells the truth about `after`, for a run
// that found the Applications folder as `start` has it; else what is wrong.
std::string judge(Start start, const std::optional<std::string>& outermost, const Disk& after) {
  const Disk before = found_before(start);
  std::vector<Disk> allowed;
  if (!outermost) {
    allowed = {{Held::New, Held::Nothing}};
  } else if (is_unpacking_or_check_text(*outermost) || *outermost == APPLICATIONS_NOT_CREATED_TEXT ||
             *outermost == APP_RUNNING_TEXT) {
    allowed = {before};  // failed before anything in the folder changed
  } else if (*outermost == OLD_BACKUP_NOT_REMOVED_TEXT) {
    // the leftover still there, whole or in part, and the target as it was
    allowed = {before};
    if (before.backup == Held::Leftover) allowed.push_back({before.target, Held::PartOfLeftover});
  } else if (*outermost == EXISTING_NOT_BACKED_UP_TEXT || *outermost == NOT_INSTALLED_TEXT) {
    // no new Velmarion: the earlier one at the target (a cut-off one put back first), or none
    allowed = {{start == Start::FirstInstallation ? Held::Nothing : Held::Earlier, Held::Nothing}};
  } else if (*outermost == BACKUP_NOT_REMOVED_TEXT) {
    // the new one installed, and a backup of the earlier one that could not be removed
    if (start != Start::FirstInstallation) {
      allowed = {{Held::New, Held::Earlier}, {Held::New, Held::PartOfEarlier}};
    }
  }
  for (const Disk& disk : allowed) {
    if (fits(after.target, disk.target) && fits(after.backup, disk.backup)) return "";
  }
  return "\"" + outermost.value_or("placed") + "\" with " + disk_text(after);
}

// The library's line for each counted call: its name, and for the failed one " failed ERRNO".
struct Call {
  std::string name;
  int error = 0;  // the error it failed with; 0 when it did not fail
};

std::vector<Call> read_calls(const fs::path& log) {
  std::vector<Call> calls;
  std::istringstream lines(testing::read_file(log));
  for (std::string line; std::getline(lines, line);) {
    Call call;
    std::istringstream words(line);
    std::string failed;
    words >> call.name >> failed >> call.error;
    calls.push_back(call);
  }
  return calls;
}

// The calls to fail: every one, but of a run of more than three calls of one kind only the first,
// one in the middle and the last.
std::vector<std::size_t> calls_to_fail(const std::vector<Call>& calls) {
  std::vector<std::size_t> chosen;
  for (std::size_t begin = 0; begin < calls.size();) {
    std::size_t end = begin + 1;
    while (end < calls.size() && calls[end].name == calls[begin].name) ++end;
    if (end - begin > 3) {
      chosen.insert(chosen.end(), {begin, begin + (end - begin) / 2, end - 1});
    } else {
      for (std::size_t i = begin; i < end; ++i) chosen.push_back(i);
    }
    begin = end;
  }
  return chosen;
}

// ---- the scene ---------------------------------------------------------------------------------------

// The three releases, and the earlier and leftover bundles unpacked once, to be copied into
// place for each run (quicker than unpacking them again).
struct Releases {
  Releases() {
    for (const testing::ReleaseBundle* release : {&earlier, &leftover}) {
      const fs::path into = unpacked.path() / (release == &earlier ? "earlier" : "leftover");
      fs::create_directories(into);
      testing::unpack_release(release->package, into);
    }
  }
  testing::ReleaseBundle earlier = testing::make_release_bundle("earlier", 4096);
  testing::ReleaseBundle leftover = testing::make_release_bundle("leftover", 2048);
  testing::ReleaseBundle next = testing::make_release_bundle("next", 8192);
  testing::ScratchDir unpacked;

  // Puts a copy of the unpacked `which` ("earlier" or "leftover") bundle at `at`.
  void copy(const char* which, const fs::path& at) const {
    fs::copy(unpacked.path() / which / "Velmarion.app", at,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
};

const Releases& releases() {
  static const Releases made;
  return made;
}

// A scratch folder on a memory file system where there is one: the placement's flushes cost
// nothing there, and a sweep makes hundreds of them.
testing::ScratchDir memory_scratch() {
  std::error_code error;
  const bool memory = fs::is_directory("/dev/shm", error);
  testing::ScopedEnv tmpdir("TMPDIR");
  if (memory) tmpdir.set("/dev/shm");
  return testing::ScratchDir("velmarion-sweep-");
}

class Scene {
 public:
  explicit Scene(Start start) : start_(start) {
    fs::create_directories(home() / "Documents");
    testing::write_file(home() / "Documents" / "notes", "the user's own");
    fs::create_directories(root() / "outside");
    testing::write_file(root() / "outside" / "keep", "keep");
  }

  fs::path root() const { return scratch_.path(); }
  fs::path home() const { return root() / "home"; }
  fs::path applications() const { return home() / "Applications"; }
  fs::path target() const { return applications() / "Velmarion.app"; }
  fs::path backup() const { return applications() / ".Velmarion.app.previous"; }
  fs::path workspace() const { return root() / "workspace"; }
  fs::path tmp() const { return root() / "tmp"; }

  // The Applications folder as the start has it, a fresh workspace holding the package.
  void arrange() {
    fs::remove_all(applications());
    fs::remove_all(workspace());
    fs::remove_all(tmp());
    fs::create_directories(workspace());
    fs::create_directories(tmp());
    testing::write_file(workspace() / PACKAGE_FILE_NAME, releases().next.package);
    if (start_ == Start::FirstInstallation) return;  // not even an Applications folder
    fs::create_directories(applications());
    releases().copy("earlier", start_ == Start::CutOffPlacement ? backup() : target());
    if (start_ == Start::LeftoverBackup) releases().copy("leftover", backup());
  }

  Held held_at(const fs::path& path) const {
    const FileTree tree = testing::snapshot_tree(path);
    const Releases& r = releases();
    if (tree.empty()) return Held::Nothing;
    if (tree == r.earlier.tree) return Held::Earlier;
    if (tree == r.next.tree) return Held::New;
    if (tree == r.leftover.tree) return Held::Leftover;
    const bool of_earlier = testing::is_part_of(tree, r.earlier.tree);
    const bool of_leftover = testing::is_part_of(tree, r.leftover.tree);
    if (of_earlier && of_leftover) return Held::PartOfEither;
    if (of_earlier) return Held::PartOfEarlier;
    if (of_leftover) return Held::PartOfLeftover;
    return Held::Other;
  }
  Disk disk() const { return {held_at(target()), held_at(backup())}; }

  // Everything but the Applications folder and the workspace.
  FileTree outside() const {
    FileTree tree = testing::snapshot_tree(root());
    std::erase_if(tree, [](const auto& entry) {
      return entry.first.starts_with("home/Applications") || entry.first.starts_with("workspace");
    });
    return tree;
  }

  // One run of the child; `fail_at` is the call to fail, none to count them. Returns the messages
  // it printed ("placed" alone for success) and the calls it made; nothing when it did not end
  // by itself within a minute or ended otherwise than with status 0.
  std::optional<std::vector<std::string>> run(std::optional<std::size_t> fail_at,
                                              std::vector<Call>& calls) {
    const fs::path log = runs_.path() / "calls";
    const fs::path out = runs_.path() / "out";
    fs::remove(log);
    testing::SpawnOptions options;
    options.arguments = {"--pid", "--fork", "--mount-proc", "--kill-child",
                         fs::read_symlink("/proc/self/exe").string(), std::string(CHILD_FLAG),
                         workspace().string()};
    options.environment = {
        {"HOME", home().string()},
        {"TMPDIR", tmp().string()},
        {"LD_PRELOAD", (testing::binary_dir() / "libvelmarion-syscall-faults.so").string()},
        {"VELMARION_FAULT_LOG", log.string()},
        {"VELMARION_FAULT_AT",
         fail_at ? std::optional<std::string>(std::to_string(*fail_at)) : std::nullopt},
    };
    options.standard_output = out;
    options.standard_error = runs_.path() / "err";
    testing::SpawnedProcess child(UNSHARE, options);
    const std::optional<testing::ChildEnd> end = child.wait_for_end(60000ms);
    calls = read_calls(log);
    if (!end || !end->exited_with(0)) return std::nullopt;
    std::vector<std::string> messages;
    std::istringstream lines(testing::read_file(out));
    for (std::string line; std::getline(lines, line);) messages.push_back(line);
    return messages;
  }

  std::string child_errors() const { return testing::read_file(runs_.path() / "err"); }

 private:
  Start start_;
  testing::ScratchDir scratch_ = memory_scratch();
  testing::ScratchDir runs_;
};

// Whether this machine can give the child a process namespace of its own.
std::optional<std::string> namespaces_refused() {
  testing::SpawnOptions options;
  options.arguments = {"--pid", "--fork", "--mount-proc", "/bin/true"};
  try {
    testing::SpawnedProcess probe(UNSHARE, options);
    const std::optional<testing::ChildEnd> end = probe.wait_for_end(10000ms);
    if (end && end->exited_with(0)) return std::nullopt;
  } catch (const std::exception& error) {
    return error.what();
  }
  return std::string(UNSHARE) + " --pid --fork --mount-proc is refused here (it needs root)";
}

class PlacementSweep : public ::testing::TestWithParam<Start> {};

TEST_P(PlacementSweep, EachFailingCallEndsTrueToTheDiskAndACleanRunInstalls) {
  if (std::optional<std::string> refused = namespaces_refused()) GTEST_SKIP() << *refused;
  Scene scene(GetParam());

  // the run without a fault counts the calls
  scene.arrange();
  std::vector<Call> calls;
  const std::optional<std::vector<std::string>> counted = scene.run(std::nullopt, calls);
  ASSERT_TRUE(counted) << scene.child_errors();
  ASSERT_EQ(*counted, std::vector<std::string>{"placed"}) << scene.child_errors();
  ASSERT_EQ(scene.disk(), (Disk{Held::New, Held::Nothing}));
  ASSERT_GT(calls.size(), 20u) << "the library counted almost nothing: is it preloaded?";

  const std::vector<std::size_t> chosen = calls_to_fail(calls);
  int runs = 0;
  int successes = 0;
  for (const std::size_t at : chosen) {
    ++runs;
    scene.arrange();
    const FileTree outside_before = scene.outside();
    std::vector<Call> made;
    const std::optional<std::vector<std::string>> messages = scene.run(at, made);
    // A run may make a few calls more or fewer than the counting one (how often it polls the
    // tools' output depends on when they write): the call failed is the one the run made there.
    const bool injected = at < made.size() && made[at].error != 0;
    const std::string what =
        "call " + std::to_string(at) + " " +
        (injected ? made[at].name + " failing with \"" + std::strerror(made[at].error) + "\""
                  : "(not reached in this run)");
    SCOPED_TRACE(what);
    ASSERT_TRUE(messages) << "the run did not end with a text: " << scene.child_errors();
    ASSERT_FALSE(messages->empty());
    const bool placed = *messages == std::vector<std::string>{"placed"};
    if (placed) {
      ++successes;
    } else {
      ASSERT_TRUE(injected) << "failed without a fault: " << messages->front();
      // the failed call's own error beneath the text, never another call's
      EXPECT_EQ(messages->back(), std::strerror(made[at].error));
    }

    const Disk after = scene.disk();
    EXPECT_EQ(judge(GetParam(), placed ? std::nullopt : std::optional(messages->front()), after),
              "");
    for (const std::string& name : testing::directory_names(scene.applications())) {
      EXPECT_TRUE(name == "Velmarion.app" || name == ".Velmarion.app.previous")
          << name << " left in Applications";
    }
    EXPECT_EQ(testing::tree_difference(outside_before, scene.outside()), "");

    // and a clean run over what this one left installs
    const testing::ScopedEnv home("HOME", scene.home().string());
    const fs::path clean = scene.root() / "clean workspace";
    fs::create_directories(clean);
    testing::write_file(clean / PACKAGE_FILE_NAME, releases().next.package);
    Status again = [&]() -> Status {
      const fs::path bundle =
          TRY(unpack_package(clean, clean / PACKAGE_FILE_NAME, testing::test_settings().tools));
      return place_bundle(bundle);
    }();
    fs::remove_all(clean);
    EXPECT_TRUE(again) << again.error().one_line();
    EXPECT_EQ(scene.disk(), (Disk{Held::New, Held::Nothing}));
    if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) break;
  }
  std::cout << start_name(GetParam()) << ": " << calls.size() << " calls, " << runs << " of "
            << chosen.size() << " chosen failed in turn; " << successes
            << " runs placed all the same, " << runs - successes << " ended with a failure\n";
}

std::string start_case(const ::testing::TestParamInfo<Start>& info) {
  return start_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Starts, PlacementSweep,
                         ::testing::Values(Start::Upgrade, Start::FirstInstallation,
                                           Start::LeftoverBackup, Start::CutOffPlacement),
                         start_case);

// The judge refuses what the placement told before its failure texts were made true to the disk:
// a failed flush of Applications reported as "无法安装 Velmarion" after an upgrade (the new copy
// installed, the earlier one hidden as the backup) and after a first installation (the new copy
// installed); a backup that could not be examined taken for none (success, the earlier copy
// hidden); and, the other way, it takes what is true.
TEST(PlacementSweepJudge, RefusesTextsThatTheDiskBeliesAndTakesTrueOnes) {
  struct Case {
    const char* name;
    Start start;
    std::optional<std::string> outermost;
    Disk after;
    bool true_to_the_disk;
  };
  const Case cases[] = {
      {"upgrade, \"not installed\" over the new copy and a hidden backup", Start::Upgrade,
       std::string(NOT_INSTALLED_TEXT), {Held::New, Held::Earlier}, false},
      {"first installation, \"not installed\" over the new copy", Start::FirstInstallation,
       std::string(NOT_INSTALLED_TEXT), {Held::New, Held::Nothing}, false},
      {"upgrade, success with the earlier copy hidden", Start::Upgrade, std::nullopt,
       {Held::New, Held::Earlier}, false},
      {"upgrade, \"not installed\" over nothing at all", Start::Upgrade,
       std::string(NOT_INSTALLED_TEXT), {Held::Nothing, Held::Earlier}, false},
      {"first installation, \"backup not removed\" without a backup", Start::FirstInstallation,
       std::string(BACKUP_NOT_REMOVED_TEXT), {Held::New, Held::Nothing}, false},
      {"upgrade, \"backup not removed\" over the new copy and a backup", Start::Upgrade,
       std::string(BACKUP_NOT_REMOVED_TEXT), {Held::New, Held::PartOfEarlier}, true},
      {"cut-off placement, \"not installed\" over the earlier copy put back",
       Start::CutOffPlacement, std::string(NOT_INSTALLED_TEXT), {Held::Earlier, Held::Nothing},
       true},
      {"leftover backup, its removal cut off", Start::LeftoverBackup,
       std::string(OLD_BACKUP_NOT_REMOVED_TEXT), {Held::Earlier, Held::PartOfLeftover}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.start, c.outermost, c.after).empty(), c.true_to_the_disk);
  }
}

}  // namespace
}  // namespace velmarion

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == velmarion::CHILD_FLAG) {
    return velmarion::sweep_child(argv[2]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
