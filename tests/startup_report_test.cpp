// The report left when the window cannot start: where it goes, and what it refuses to follow.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/temp_folder.hpp"
#include "shell/startup_report.hpp"
#include "support/files.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// Standard error of this process, caught in a file while it lives.
class CapturedStandardError {
 public:
  // Descriptor 2 is redirected, not just the stream, so direct writes to it are caught too. The
  // flush comes first so that text buffered earlier still goes to the old target. Once dup2 has
  // made descriptor 2 refer to the file, fd is no longer needed.
  explicit CapturedStandardError(const fs::path& file) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStandardError() {
    // Text still buffered belongs to the capture, so it must be flushed before descriptor 2 is
    // switched back.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  // A duplicate of the original standard error, owned by this object and closed in the destructor.
  int saved_;
};

// Gives each test a TMPDIR of its own, so the log lands in a folder whose contents the test
// controls.
class StartupReport : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // The text is copied because the pointer from getenv may become invalid once setenv changes
    // the variable.
    if (old != nullptr) saved_tmpdir_ = old;
    ::setenv("TMPDIR", directory.path().c_str(), 1);
  }
  void TearDown() override {
    // An empty optional means TMPDIR was unset before the test, which is not the same as set to an
    // empty string.
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  std::string report(const std::string& error_text) {
    const fs::path caught = scratch.path() / "stderr";
    {
      // The inner block ends the capture before the file is read; its destructor flushes and
      // restores standard error.
      CapturedStandardError capture(caught);
      report_startup_failure(error_text);
    }
    return read_file(caught);
  }

  // TMPDIR names this folder; the captured output and the link's victim live in scratch, apart
  // from the log.
  testing::ScratchDir directory;
  testing::ScratchDir scratch;
  std::optional<std::string> saved_tmpdir_;
};

TEST_F(StartupReport, GoesToTheLogInTmpdirAndToStandardErrorAndReplacesAnEarlierOne) {
  const fs::path log = directory.path() / "Velmarion-Installer.log";
  write_file(log, std::string(4096, 'x'));  // longer than the report: it must not survive

  const std::string expected = "Velmarion 安装器无法启动：\n\n无法初始化窗口系统: first\nsecond line\n";
  EXPECT_EQ(report("无法初始化窗口系统: first\nsecond line"), expected);
  EXPECT_EQ(read_file(log), expected);
  EXPECT_EQ(startup_log_path(), log);

  // The second report is shorter than the first, so leftovers would show if the log were
  // overwritten without being cut.
  EXPECT_EQ(report("again"), "Velmarion 安装器无法启动：\n\nagain\n");
  EXPECT_EQ(read_file(log), "Velmarion 安装器无法启动：\n\nagain\n");
}

TEST_F(StartupReport, APlantedSymbolicLinkIsNotFollowed) {
  const fs::path victim = scratch.path() / "precious";
  write_file(victim, "keep me");
  fs::create_symlink(victim, directory.path() / "Velmarion-Installer.log");

  EXPECT_EQ(report("boom"), "Velmarion 安装器无法启动：\n\nboom\n");
  EXPECT_EQ(read_file(victim), "keep me");
  // The link itself must survive as well: the report neither writes through it nor puts a regular
  // file in its place.
  EXPECT_TRUE(fs::is_symlink(directory.path() / "Velmarion-Installer.log"));
}

TEST_F(StartupReport, APlantedPipeWithoutReaderDoesNotHoldTheReportBack) {
  const fs::path fifo = directory.path() / "Velmarion-Installer.log";
  // Without the pipe the report would meet an empty folder and the test would prove nothing, so a
  // failure here ends it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // without a reader an open for writing would wait forever; the report still reaches stderr
  EXPECT_EQ(report("boom"), "Velmarion 安装器无法启动：\n\nboom\n");
}

TEST_F(StartupReport, AnUnusableTemporaryDirectoryLeavesOnlyStandardError) {
  ::setenv("TMPDIR", (directory.path() / "missing").c_str(), 1);
  EXPECT_EQ(report("boom"), "Velmarion 安装器无法启动：\n\nboom\n");
  // The missing folder must not be created just to hold the log.
  EXPECT_FALSE(fs::exists(directory.path() / "missing"));
}

TEST_F(StartupReport, AnEmptyTmpdirCountsAsUnsetAsForTheWorkspace) {
  ::unsetenv("TMPDIR");
  // Taken as the reference first, since the fallback folder depends on the machine.
  const fs::path when_unset = startup_log_path();
  ::setenv("TMPDIR", "", 1);
  // not "Velmarion-Installer.log" in whatever folder the program was started from
  EXPECT_EQ(startup_log_path(), when_unset);
  EXPECT_TRUE(startup_log_path().is_absolute()) << startup_log_path();
  EXPECT_EQ(startup_log_path().parent_path(), user_temp_directory());
}

}  // namespace
}  // namespace velmarion
