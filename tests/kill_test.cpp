// The installer killed with SIGKILL in the middle of an installation, over and over: at random
// moments, and right after each single change it makes to the file system. Whenever it dies, the
// Applications folder holds a complete Velmarion.app (the earlier one or the new one), or, when
// the kill fell between moving the earlier copy aside and moving the new one in, the complete
// earlier copy at the backup path and nothing at the target; and the next, uninterrupted run
// installs the new bundle completely and leaves no backup and no workspace of its own.
//
// The installation runs in a child process: this test program started again with
// "--install-child", which runs one pipeline with the environment the test gives it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "install/process.hpp"
#include "release/pipeline.hpp"
#include "support/bundle_fixture.hpp"
#include "support/files.hpp"
#include "support/install_state.hpp"
#include "support/release_fixture.hpp"
#include "support/test_settings.hpp"

extern char** environ;

namespace velmarion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FileTree;

constexpr std::string_view CHILD_FLAG = "--install-child";
constexpr int RANDOM_RUNS = 30;
constexpr const char* SEED_VARIABLE = "VELMARION_KILL_SEED";

// ---- the child --------------------------------------------------------------------------------

int install_child() {
  auto [sender, receiver] = make_event_channel();
  testing::PipelineOptions options;
  options.limits = ClientLimits{5000ms, 10000ms};
  Status result = testing::run_pipeline(sender, options);
  if (!result) {
    std::fprintf(stderr, "install child: %s\n", result.error().one_line().c_str());
    return 1;
  }
  return 0;
}

// ---- starting, tracing and killing it ----------------------------------------------------------

// Whether a system call, with these arguments, changes the file system when it succeeds.
bool changes_file_system(long number, const std::uint64_t* args) {
  switch (number) {
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_rmdir:
    case SYS_mkdir:
    case SYS_mkdirat:
    case SYS_link:
    case SYS_linkat:
    case SYS_symlink:
    case SYS_symlinkat:
    case SYS_creat:
      return true;
    case SYS_open:
      return (args[1] & O_CREAT) != 0;
    case SYS_openat:
      return (args[2] & O_CREAT) != 0;
    default:
      return false;
  }
}

struct RunEnd {
  bool killed = false;   // by the test
  int exit_status = -1;  // when it ended by itself
  int changes = 0;       // file-system changes counted (traced runs only)
};

// One installer child in a process group of its own, so that a kill can take the tools it
// started along. Not testing::SpawnedProcess, the runner of the other tests: this child needs a
// process group and, traced, to stop at its first system call (PTRACE_TRACEME before exec),
// which only a fork of its own gives.
class InstallerChild {
 public:
  // `log` receives the child's standard error. With `traced`, the child stops at every system
  // call of its main thread (the thread the pipeline runs on) for step().
  InstallerChild(const std::vector<std::string>& environment, const fs::path& log, bool traced) {
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> arguments = {self, std::string(CHILD_FLAG)};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    pid_ = ::fork();
    if (pid_ == 0) {
      // only async-signal-safe calls until the new program runs
      ::setpgid(0, 0);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err, 2);
      if (traced) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(err);
    ::close(null);
    if (pid_ < 0) throw std::runtime_error("fork failed");
    ::setpgid(pid_, pid_);  // also here, so that a kill right away reaches the group
    if (traced) {
      int status = 0;
      // the first stop comes after the new program has been loaded
      if (::waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status)) {
        throw std::runtime_error("the traced child did not stop at its start");
      }
      ::ptrace(
          PTRACE_SETOPTIONS, pid_, nullptr,
          reinterpret_cast<void*>(static_cast<long>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)));
      ::ptrace(PTRACE_SYSCALL, pid_, nullptr, nullptr);
    }
  }
  InstallerChild(const InstallerChild&) = delete;
  InstallerChild& operator=(const InstallerChild&) = delete;
  ~InstallerChild() {
    if (!reaped_) kill_and_reap();
  }

  // Kills the installer, then whatever it started that still runs, and reaps it. The group is
  // signalled before the reaping, while its id cannot belong to anyone else.
  RunEnd kill_and_reap() {
    ::kill(pid_, SIGKILL);
    ::kill(-pid_, SIGKILL);
    return reap(true);
  }

  // Waits for the end of an untraced child; kills it when `limit` passes first.
  RunEnd wait(std::chrono::milliseconds limit) {
    const auto give_up_at = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up_at) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) return ended(status, false);
      std::this_thread::sleep_for(5ms);
    }
    return kill_and_reap();
  }

  // Runs a traced child until it has completed `kill_after` changes to the file system, then
  // kills it right there (after `before_kill`, which sees the child stopped); or until it ends by
  // itself before that.
  RunEnd run_traced(int kill_after, const std::function<void()>& before_kill = {}) {
    int changes = 0;
    bool counting = false;  // set at a system call's entry: whether its exit is to be counted
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, 0) != pid_) throw std::runtime_error("lost the traced child");
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        RunEnd end = ended(status, false);
        end.changes = changes;
        return end;
      }
      int deliver = 0;
      const int signal = WSTOPSIG(status);
      if (signal == (SIGTRAP | 0x80)) {
        __ptrace_syscall_info info{};
        ::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info), &info);
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
          counting = changes_file_system(static_cast<long>(info.entry.nr), info.entry.args);
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
          if (counting && !info.exit.is_error && ++changes == kill_after) {
            if (before_kill) before_kill();
            RunEnd end = kill_and_reap();
            end.changes = changes;
            return end;
          }
          counting = false;
        }
      } else if (signal != SIGTRAP) {
        deliver = signal;  // the child's own signals go on to it
      }
      ::ptrace(PTRACE_SYSCALL, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
  }

 private:
  RunEnd reap(bool by_test) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    return ended(status, by_test);
  }
  // A child that ended by itself has waited for every tool it started; only the application it
  // launched lives on, in a session of its own.
  RunEnd ended(int status, bool by_test) {
    reaped_ = true;
    RunEnd end;
    if (WIFEXITED(status)) {
      end.exit_status = WEXITSTATUS(status);
    } else {
      end.killed = by_test && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    return end;
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
};

// ---- the scene -------------------------------------------------------------------------------

// What the Applications folder may hold after a kill.
enum class State {
  EarlierCopy,
  EarlierCopyAtBackupOnly,
  NewCopyWithPartOfTheBackup,
  NewCopy,
  Broken
};

const char* state_name(State state) {
  switch (state) {
    case State::EarlierCopy:
      return "earlier copy at the target";
    case State::EarlierCopyAtBackupOnly:
      return "earlier copy at the backup path only";
    case State::NewCopyWithPartOfTheBackup:
      return "new copy, backup being removed";
    case State::NewCopy:
      return "new copy, no backup";
    case State::Broken:
      return "broken";
  }
  return "?";
}

enum class Start { EarlierCopyAtTarget, CutOffPlacement, FirstInstallation };

class Kills : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_);
    service_.on_channel = testing::manifest_answer(
        testing::signed_manifest(next_.package, service_.package_url(), "3.0.0"));
    service_.on_package = testing::bytes_answer(next_.package);
  }

  fs::path applications() const { return home_ / "Applications"; }
  fs::path target() const { return applications() / "Velmarion.app"; }
  fs::path backup() const { return applications() / ".Velmarion.app.previous"; }

  std::vector<std::string> environment(bool keep_leak_check) const {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      const std::size_t equals = text.find('=');
      if (equals != std::string_view::npos) {
        variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
      }
    }
    variables["HOME"] = home_.string();
    variables["TMPDIR"] = tmp_.string();
    variables["VELMARION_INSTALLER_CHANNEL_URL"] = service_.channel();
    variables["VELMARION_INSTALLER_API_URL"] = service_.api();
    variables[testing::LAUNCH_MARK_VARIABLE] = (scratch_.path() / "launched").string();
    variables["no_proxy"] = "*";
    variables.erase("VELMARION_INSTALLER_PREVIEW");
    if (!keep_leak_check) {
      // a sanitized build's leak check stops the other threads with ptrace, which a traced or
      // killed child cannot allow; it stays on for the runs that end by themselves
      std::string& asan = variables["ASAN_OPTIONS"];
      asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";
    }
    std::vector<std::string> list;
    for (const auto& [name, value] : variables) list.push_back(name + "=" + value);
    return list;
  }

  void arrange(Start start) {
    fs::remove_all(applications());
    if (start == Start::FirstInstallation) {
      fs::create_directories(home_);  // a home without an Applications folder
    } else {
      fs::create_directories(applications());
      testing::unpack_release(earlier_.package, applications());
    }
    if (start == Start::CutOffPlacement) fs::rename(target(), backup());
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
  }

  State state() const {
    const FileTree at_target = testing::snapshot_tree(target());
    const FileTree at_backup = testing::snapshot_tree(backup());
    std::vector<std::string> names = testing::directory_names(applications());
    std::erase(names, "Velmarion.app");
    std::erase(names, ".Velmarion.app.previous");
    if (!names.empty()) return State::Broken;  // nothing else may appear there
    if (at_target == earlier_.tree && at_backup.empty()) return State::EarlierCopy;
    if (at_target.empty() && at_backup == earlier_.tree) return State::EarlierCopyAtBackupOnly;
    if (at_target == next_.tree && at_backup.empty()) return State::NewCopy;
    if (at_target == next_.tree && testing::is_part_of(at_backup, earlier_.tree)) {
      return State::NewCopyWithPartOfTheBackup;
    }
    return State::Broken;
  }

  std::string describe_state() const {
    return "target:\n" + testing::tree_difference(earlier_.tree, testing::snapshot_tree(target())) +
           "\nbackup:\n" +
           testing::tree_difference(earlier_.tree, testing::snapshot_tree(backup()));
  }

  // The next run, uninterrupted: it must install the new bundle completely and leave neither a
  // backup nor a workspace of its own.
  void expect_repaired(const std::string& what) {
    const std::vector<std::string> leftovers = testing::directory_names(tmp_);
    InstallerChild child(environment(true), log_, false);
    RunEnd end = child.wait(60s);
    EXPECT_EQ(end.exit_status, 0) << what << ": the next run failed; its log: " << log_;
    EXPECT_EQ(testing::tree_difference(next_.tree, testing::snapshot_tree(target())), "") << what;
    EXPECT_EQ(testing::directory_names(applications()), std::vector<std::string>{"Velmarion.app"})
        << what;
    EXPECT_EQ(testing::directory_names(tmp_), leftovers)
        << what << ": the next run left a workspace (only killed runs may)";
  }

  // Kills a run after each of its changes to the file system in turn, from the first until a
  // run completes before the kill; checks each state and that the next run repairs it.
  std::map<State, int> kill_after_every_change(Start start) {
    std::map<State, int> seen;
    for (int kill_after = 1;; ++kill_after) {
      arrange(start);
      RunEnd end = InstallerChild(environment(false), log_, true).run_traced(kill_after);
      if (!end.killed) {
        EXPECT_EQ(end.exit_status, 0) << "the traced run failed; its log: " << log_;
        EXPECT_EQ(state(), State::NewCopy);
        break;
      }
      const State after = state();
      ++seen[after];
      const std::string what = "killed after change " + std::to_string(kill_after);
      EXPECT_NE(after, State::Broken) << what << "\n" << describe_state();
      expect_repaired(what);
      if (kill_after > 500 || ::testing::Test::HasFailure()) {
        ADD_FAILURE() << "stopped at change " << kill_after;
        break;
      }
    }
    for (const auto& [state, count] : seen) {
      std::cout << "  " << state_name(state) << ": " << count << " kills\n";
    }
    return seen;
  }

  testing::ScratchDir scratch_{"velmarion-kill-"};
  fs::path home_ = scratch_.path() / "home";
  fs::path tmp_ = scratch_.path() / "tmp";
  fs::path log_ = scratch_.path() / "children.log";
  testing::ReleaseBundle earlier_ = testing::make_release_bundle("earlier", 8192);
  testing::ReleaseBundle next_ = testing::make_release_bundle("next", 256 * 1024);
  testing::ReleaseService service_;
};

TEST_F(Kills, AfterEveryFileSystemChangeOfAnUpgrade) {
  std::map<State, int> seen = kill_after_every_change(Start::EarlierCopyAtTarget);
  // the sweep passes through the whole placement, the narrow window included
  EXPECT_GT(seen[State::EarlierCopy], 0);
  EXPECT_GT(seen[State::EarlierCopyAtBackupOnly], 0);
  EXPECT_GT(seen[State::NewCopyWithPartOfTheBackup], 0);
  EXPECT_GT(seen[State::NewCopy], 0);
}

TEST_F(Kills, AfterEveryFileSystemChangeOfARunResumingACutOffPlacement) {
  std::map<State, int> seen = kill_after_every_change(Start::CutOffPlacement);
  EXPECT_GT(seen[State::EarlierCopyAtBackupOnly], 0);
  EXPECT_GT(seen[State::EarlierCopy], 0) << "the earlier copy is put back first";
  EXPECT_GT(seen[State::NewCopy], 0);
}

TEST_F(Kills, AtRandomMomentsOfManyRuns) {
  std::uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv(SEED_VARIABLE)) seed = std::strtoull(given, nullptr, 10);
  std::cout << "kill seed " << seed << " (" << SEED_VARIABLE << "=" << seed << " repeats it)\n";
  RecordProperty("kill_seed", std::to_string(seed));
  std::mt19937_64 random(seed);

  // uninterrupted runs set the span in which the kills fall: the quicker of two, as the first
  // one also warms the caches
  auto span = std::chrono::microseconds::max();
  for (int run = 0; run < 2; ++run) {
    arrange(Start::EarlierCopyAtTarget);
    const auto started = std::chrono::steady_clock::now();
    RunEnd whole = InstallerChild(environment(true), log_, false).wait(60s);
    span = std::min(span, std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - started));
    ASSERT_EQ(whole.exit_status, 0) << "an uninterrupted run failed; its log: " << log_;
  }

  std::map<State, int> seen;
  int completed = 0;
  for (int run = 0; run < RANDOM_RUNS && !HasFailure(); ++run) {
    arrange(Start::EarlierCopyAtTarget);
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<long long>(0, span.count())(random));
    InstallerChild child(environment(false), log_, false);
    std::this_thread::sleep_for(delay);
    RunEnd end = child.kill_and_reap();
    if (!end.killed) {
      ++completed;  // it was quicker this time; the state must be the finished one
      EXPECT_EQ(end.exit_status, 0) << "its log: " << log_;
      EXPECT_EQ(state(), State::NewCopy);
      continue;
    }
    const State after = state();
    ++seen[after];
    const std::string what =
        "run " + std::to_string(run) + " killed after " + std::to_string(delay.count()) + " µs";
    EXPECT_NE(after, State::Broken) << what << "\n" << describe_state();
    expect_repaired(what);
  }
  std::cout << "  " << completed << " runs ended before their kill\n";
  for (const auto& [state, count] : seen) {
    std::cout << "  " << state_name(state) << ": " << count << " kills\n";
  }
}

// ---- power cuts -------------------------------------------------------------------------------
//
// The same upgrade on a file system of its own on a loop device, cut off as by a power failure
// (the file system shut down without writing out its log) right after each single change of a
// run, and after a run that ended: mounted again (the log replayed, as at the next boot), the
// Applications folder holds a complete copy byte for byte, the file system checks clean, and the
// next uninterrupted run installs the new bundle. A kill loses nothing the kernel already holds;
// a cut loses everything not yet on the disk, so only this sees data that was never flushed.

// The shutdown ioctl, the same number on ext4 and XFS, and its flag that drops what the log holds
// in memory.
constexpr unsigned long SHUT_DOWN = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t WITHOUT_LOG_FLUSH = 0x2;

enum class FileSystem { Ext4, Xfs };

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif
#else
constexpr bool SANITIZED_BUILD = false;
#endif

// Runs a program to its end with standard output discarded; whether it succeeded.
bool run_quietly(const std::string& program, const std::vector<std::string>& arguments) {
  Result<ChildResult> run =
      run_child(program, arguments, StreamMode::Null, StreamMode::Null, StreamMode::Capture);
  if (run && run->success()) return true;
  std::cerr << program << " failed: " << (run ? run->err : run.error().one_line()) << "\n";
  return false;
}

std::string find_program(std::string_view name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

class PowerCuts : public Kills {
 protected:
  void set_up(FileSystem file_system) {
    file_system_ = file_system;
    const bool ext4 = file_system == FileSystem::Ext4;
    mkfs_ = find_program(ext4 ? "mkfs.ext4" : "mkfs.xfs");
    fsck_ = find_program(ext4 ? "e2fsck" : "xfs_repair");
    mount_ = find_program("mount");
    losetup_ = find_program("losetup");
    if (SANITIZED_BUILD) {
      skip_ = "power cuts run in the plain build only: they check what reaches the disk, which "
              "a sanitized build does not change, and the plain suite runs them already";
    } else if (::geteuid() != 0) {
      skip_ = "power cuts need root, to mount a file system of their own";
    } else if (::access("/dev/loop-control", W_OK) != 0) {
      skip_ = "power cuts need loop devices, and /dev/loop-control is missing here";
    } else if (mkfs_.empty() || fsck_.empty() || mount_.empty() || losetup_.empty()) {
      skip_ = std::string("power cuts need ") + (ext4 ? "e2fsprogs" : "xfsprogs") +
              " and mount (scripts/setup installs them)";
    } else if (::unshare(CLONE_NEWNS) != 0 ||
               ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      skip_ = std::string("power cuts need a mount namespace of their own: ") +
              std::strerror(errno);
    }
    if (!skip_.empty()) return;

    // one image per build tree and test, so that a run killed by a timeout leaves a loop device
    // that the next run can find and detach: its own, and no other (tests run side by side)
    const std::string test_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    image_ = fs::read_symlink("/proc/self/exe").parent_path() /
             ("power-cut-" + test_name + ".img");
    detach_leftovers();
    fs::remove(image_);
    {
      std::ofstream make(image_, std::ios::binary);
    }
    // mkfs.xfs refuses images of 300 MB or less; the file stays sparse
    fs::resize_file(image_, (ext4 ? 128u : 512u) << 20);
    ASSERT_TRUE(ext4 ? run_quietly(mkfs_, {"-q", "-F", image_.string()})
                     : run_quietly(mkfs_, {"-q", "-f", image_.string()}));
    mount_point_ = scratch_.path() / "volume";
    fs::create_directories(mount_point_);
    ASSERT_TRUE(mount());
    home_ = mount_point_ / "home";
    tmp_ = mount_point_ / "tmp";
    Kills::SetUp();
  }

  void SetUp() override {}  // set_up(FileSystem) in each test, which may skip

  void TearDown() override {
    if (mounted_) unmount();
    if (!image_.empty()) {
      detach_leftovers();
      fs::remove(image_);
    }
  }

  void detach_leftovers() {
    Result<ChildResult> list = run_child(losetup_, {"-j", image_.string()}, StreamMode::Null,
                                         StreamMode::Capture, StreamMode::Null);
    if (!list) return;
    std::istringstream lines(list->out);
    for (std::string line; std::getline(lines, line);) {
      const std::string device = line.substr(0, line.find(':'));
      for (int attempt = 0; attempt < 50 && !run_quietly(losetup_, {"-d", device}); ++attempt) {
        std::this_thread::sleep_for(100ms);  // busy for a moment after its last unmount
      }
    }
  }

  bool mount() {
    mounted_ = run_quietly(mount_, {"-o", mount_options_, image_.string(), mount_point_.string()});
    if (mounted_ && file_system_ == FileSystem::Ext4) {
      struct stat info {};
      ::stat(mount_point_.c_str(), &info);
      const std::string number =
          std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
      const fs::path device = fs::read_symlink("/sys/dev/block/" + number);
      delayed_blocks_ = fs::path("/sys/fs/ext4") / device.filename() / "delayed_allocation_blocks";
    }
    return mounted_;
  }

  // Unmounts, retrying while the file system is still busy (a process that had it open is
  // ending); the loop device detaches itself then.
  void unmount() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::umount2(mount_point_.c_str(), 0) == 0) {
        mounted_ = false;
        return;
      }
      if (errno != EBUSY) break;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "cannot unmount " << mount_point_ << ": " << std::strerror(errno);
  }

  // Makes the earlier copy durable, as a machine that has run it for a while has it: a cut that
  // took it would blame the installer for what nobody ever flushed.
  void arrange_durably(Start start) {
    arrange(start);
    const int fd = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::syncfs(fd), 0);
    ::close(fd);
  }

  // The power cut. A journal commit first (a flush of an unrelated file on the same volume): a
  // cut without one tests only the last periodic commit, and would pass by itself. Without it
  // (`journal_commit` false), the cut finds on the disk only what the run itself flushed.
  void cut(const std::string& what, bool journal_commit = true) {
    if (journal_commit) {
      const fs::path unrelated = mount_point_ / "unrelated";
      const int fd = ::open(unrelated.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "x", 1), 1);
      ASSERT_EQ(::fsync(fd), 0);
      ::close(fd);
    }
    std::string at_risk = "no count of unwritten data on this file system";
    if (!delayed_blocks_.empty()) {
      std::ifstream in(delayed_blocks_);
      in >> at_risk;
      at_risk += " delayed-allocation blocks";
    }
    std::cout << "  cut " << what << ": " << at_risk << "\n";
    const int root = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    std::uint32_t flags = WITHOUT_LOG_FLUSH;
    ASSERT_EQ(::ioctl(root, SHUT_DOWN, &flags), 0) << std::strerror(errno);
    ::close(root);
  }

  // After a cut: the launched application ended, the volume mounted again (the log replayed),
  // the Applications folder checked, the file system checked, and the next run.
  void check_after_cut(const std::string& what) {
    if (std::optional<testing::LaunchMark> mark =
            testing::wait_for_launch_mark(scratch_.path() / "launched", 0ms)) {
      ::kill(static_cast<pid_t>(mark->pid), SIGKILL);  // by its id: it could hold the volume
    }
    fs::remove(scratch_.path() / "launched");
    unmount();
    ASSERT_TRUE(mount()) << what;
    const State after = state();
    EXPECT_NE(after, State::Broken) << what << "\n" << describe_state();
    std::cout << "    " << state_name(after) << "\n";
    unmount();
    const bool ext4 = file_system_ == FileSystem::Ext4;
    EXPECT_TRUE(ext4 ? run_quietly(fsck_, {"-fn", image_.string()})
                     : run_quietly(fsck_, {"-n", "-f", image_.string()}))
        << what << ": the file system is damaged";
    ASSERT_TRUE(mount()) << what;
    expect_repaired(what);
  }

  // An upgrade cut off after a run that ended by itself: the case every user meets who switches
  // off soon after the installer said it had finished.
  void cut_after_finished() {
    arrange_durably(Start::EarlierCopyAtTarget);
    RunEnd end = InstallerChild(environment(false), log_, false).wait(60s);
    ASSERT_EQ(end.exit_status, 0) << "the run failed; its log: " << log_;
    cut("after the run finished");
    check_after_cut("cut after the run finished");
  }

  FileSystem file_system_ = FileSystem::Ext4;
  std::string mount_options_ = "loop";
  std::string skip_;
  std::string mkfs_, fsck_, mount_, losetup_;
  fs::path image_;
  fs::path mount_point_;
  fs::path delayed_blocks_;
  bool mounted_ = false;
};

TEST_F(PowerCuts, AfterEveryFileSystemChangeOfAnUpgradeOnExt4) {
  set_up(FileSystem::Ext4);
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  if (HasFatalFailure()) return;
  cut_after_finished();
  const bool finished_case_failed = HasFailure();
  for (int cut_after = 1;; ++cut_after) {
    arrange_durably(Start::EarlierCopyAtTarget);
    const std::string what = "after change " + std::to_string(cut_after);
    RunEnd end = InstallerChild(environment(false), log_, true).run_traced(cut_after, [&] {
      cut(what);
    });
    if (!end.killed) {
      ASSERT_EQ(end.exit_status, 0) << "the traced run failed; its log: " << log_;
      break;  // the run ended before this change: every change has had its cut
    }
    check_after_cut("cut " + what);
    if (cut_after > 500 || HasFatalFailure() || (HasFailure() && !finished_case_failed)) {
      ADD_FAILURE() << "stopped at change " << cut_after;
      return;
    }
  }
}

// A first installation cut off right after it finished, with nothing else committing the
// journal: ext4 commits only every ten minutes here, so that what is on the disk is what the run
// flushed itself. The new copy must be there whole: the window said it was installed and
// started it.
TEST_F(PowerCuts, AfterAFirstInstallationFinishedOnExt4WithALongCommitInterval) {
  mount_options_ = "loop,commit=600";
  set_up(FileSystem::Ext4);
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  if (HasFatalFailure()) return;
  arrange_durably(Start::FirstInstallation);
  RunEnd end = InstallerChild(environment(false), log_, false).wait(60s);
  ASSERT_EQ(end.exit_status, 0) << "the run failed; its log: " << log_;
  cut("after a first installation finished, without a journal commit", false);
  // with no earlier copy, the only state that is not broken is the new copy whole at the target
  check_after_cut("cut after a first installation finished");
}

TEST_F(PowerCuts, AfterAnUpgradeFinishedOnXfs) {
  set_up(FileSystem::Xfs);
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  if (HasFatalFailure()) return;
  cut_after_finished();
}

}  // namespace
}  // namespace velmarion

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == velmarion::CHILD_FLAG) {
    return velmarion::install_child();
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
