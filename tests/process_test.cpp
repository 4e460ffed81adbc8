/*
 * Runs real child processes through run_child and checks what comes back: the captured output, the
 * exit status or signal, and the error when nothing could be started. All tests but the last go
 * through one helper that hands a script to /bin/sh with both output streams captured; the last
 * varies the program path itself. A failed Result means that no child ran, while a child that ran
 * and exited with 3 is still a good Result, so each test asserts the Result before it reads the
 * fields.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "install/process.hpp"
#include "support/files.hpp"

namespace velmarion {
namespace {

using namespace std::string_literals;

// With sh -c, the words after the script become $0, $1 and so on, so the first entry of extra
// takes the place of $0.
Result<ChildResult> shell(const std::string& script, std::vector<std::string> extra = {},
                          StreamMode in = StreamMode::Null) {
  std::vector<std::string> args = {"-c", script};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_child("/bin/sh", args, in, StreamMode::Capture, StreamMode::Capture);
}

TEST(RunChild, DrainsLargeInterleavedOutputOnBothStreams) {
  // Each burst is far beyond a pipe's buffer: reading one stream to its end before the other
  // would leave the child blocked on the unread one.
  Result<ChildResult> result = shell(
      "for i in 1 2 3; do"
      "  /usr/bin/head -c 1000000 /dev/zero | /usr/bin/tr '\\0' e >&2;"
      "  /usr/bin/head -c 1000000 /dev/zero | /usr/bin/tr '\\0' o;"
      "done");
  ASSERT_TRUE(result) << result.error().one_line();
  EXPECT_TRUE(result->success());
  EXPECT_EQ(result->out, std::string(3000000, 'o'));
  EXPECT_EQ(result->err, std::string(3000000, 'e'));
}

TEST(RunChild, PassesThePathAsArgv0AndEveryArgumentUnchanged) {
  const std::string script = "/bin/cat /proc/$$/cmdline";
  const std::vector<std::string> extra = {"", "two words", "it's \"quoted\"", "$(touch nope); *"};
  Result<ChildResult> result = shell(script, extra);
  ASSERT_TRUE(result) << result.error().one_line();
  // The s suffix keeps the literal's full length, NUL bytes included; as a plain C string it would
  // end after /bin/sh. In /proc each argument ends with a NUL, so even the empty argument adds one
  // byte.
  std::string expected = "/bin/sh\0-c\0"s + script + '\0';
  for (const std::string& arg : extra) expected += arg + '\0';
  EXPECT_EQ(result->out, expected);
}

TEST(RunChild, ReportsExitStatusAndTerminatingSignal) {
  struct Case {
    const char* script;
    bool success;
    int exit_status;
    bool signalled;
    int signal;
  };
  for (const Case& c : {Case{"exit 0", true, 0, false, 0}, Case{"exit 3", false, 3, false, 0},
                        Case{"kill -TERM $$", false, -1, true, SIGTERM},
                        Case{"kill -KILL $$", false, -1, true, SIGKILL}}) {
    SCOPED_TRACE(c.script);
    Result<ChildResult> result = shell(c.script);
    ASSERT_TRUE(result) << result.error().one_line();
    EXPECT_EQ(result->success(), c.success);
    EXPECT_EQ(result->exit_status, c.exit_status);
    EXPECT_EQ(result->signalled, c.signalled);
    EXPECT_EQ(result->signal, c.signal);
  }
}

TEST(RunChild, NullInputReadsAsEndOfFile) {
  Result<ChildResult> result = shell("if read -r line; then echo got; else echo eof; fi");
  ASSERT_TRUE(result) << result.error().one_line();
  EXPECT_EQ(result->out, "eof\n");
}

TEST(RunChild, InheritsEnvironmentAndWorkingDirectory) {
  testing::ScratchDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ::setenv("VELMARION_PROCESS_TEST", "a value", 1);
  Result<ChildResult> result = shell("printf '%s|' \"$VELMARION_PROCESS_TEST\"; /bin/pwd -P");
  ::unsetenv("VELMARION_PROCESS_TEST");
  // Environment and working directory belong to the whole test process, so both are put back
  // before an assertion can leave the test early.
  std::filesystem::current_path(before);
  ASSERT_TRUE(result) << result.error().one_line();
  EXPECT_EQ(result->out, "a value|" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunChild, FailsWithTheSystemDescriptionWhenNothingCanBeStarted) {
  struct Case {
    const char* path;
    const char* message;
  };
  // "sh" is on the search path, but only an absolute path names a program.
  for (const Case& c : {Case{"/nonexistent/velmarion-tool", "No such file or directory"},
                        Case{"sh", "Invalid argument"}, Case{"/tmp", "Permission denied"}}) {
    SCOPED_TRACE(c.path);
    // /tmp exists but is a directory, which exec refuses with EACCES.
    Result<ChildResult> result =
        run_child(c.path, {}, StreamMode::Null, StreamMode::Capture, StreamMode::Capture);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().one_line(), c.message);
  }
}

}  // namespace
}  // namespace velmarion
