/*
 * Starts a program in a session of its own, on a new pseudo-terminal or with its output on a pipe,
 * and gathers what it writes until it ends. Both entry points prepare the descriptors and a
 * SpawnSetup, launch through start() and hand the pid to watch(), which reaps the child, types
 * answers and reads. On a terminal the master descriptor carries both the output and the typing,
 * while a second descriptor on the terminal side shows its echo setting. Trouble in running the
 * child is thrown; the child's own exit status or signal is returned in TerminalRun.
 */
#include "support/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "base/unique_fd.hpp"
#include "support/cloexec.hpp"

extern char** environ;

namespace velmarion::testing {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void broken(const std::string& what, int error = 0) {
  throw std::runtime_error(error == 0 ? what : what + ": " + std::strerror(error));
}

// Owns the posix_spawn attributes and file actions of one start.
struct SpawnSetup {
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    // A blocked or ignored signal stays so across exec. The empty mask and the default action for
    // the full set keep the test program's signal state out of the child; both count only with
    // their flags set below.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // a session of its own: no controlling terminal until it opens one
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  // The destructor destroys both objects, so a copy would destroy them a second time.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
};

pid_t start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const SpawnSetup& setup) {
  // The strings must all be in place before argv takes pointers into them: a later insertion could
  // move them. The program's path comes first, as argv[0].
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, so that value goes into the
  // message.
  if (const int error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                    argv.data(), environ);
      error != 0) {
    broken("cannot start " + program.string(), error);
  }
  return pid;
}

void write_all(int fd, std::string_view text) {
  // One write may take only part of the text: if 2 bytes of "abc\n" go out, the next round sends
  // "c\n".
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) broken("cannot type on the terminal", errno);
    text.remove_prefix(static_cast<std::size_t>(count));
  }
}

// Appends what `fd` holds within `wait` to `output`; false at its end.
bool read_available(int fd, std::string& output, std::chrono::milliseconds wait) {
  pollfd entry{fd, POLLIN, 0};
  // A timeout or an interrupted poll is not the end of the output, so the answer is still true.
  if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return true;
  std::array<char, 4096> buffer{};
  const ssize_t count = ::read(fd, buffer.data(), buffer.size());
  if (count > 0) {
    output.append(buffer.data(), static_cast<std::size_t>(count));
    return true;
  }
  return count < 0 && (errno == EINTR || errno == EAGAIN);
}

// Echo is a setting of the terminal, not of a descriptor, so a change the child makes through its
// own descriptor shows here.
bool echoes(int terminal) {
  termios settings{};
  return ::tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

// Reads the child's output from `fd`, typing the answers on `terminal` (-1: none), until the
// child ends; then takes what is left in `fd`.
TerminalRun watch(pid_t pid, int fd, int terminal, const std::vector<TerminalAnswer>& answers,
                  std::chrono::seconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  TerminalRun run;
  std::size_t next = 0;
  // Where the search for the next prompt begins. With "Password: " asked twice, the first is found
  // at 0 and the search moves to 10, so the second answer waits for a second prompt.
  std::size_t searched_from = 0;
  int status = 0;
  for (;;) {
    // WNOHANG gives 0 while the child runs, which lets the loop go on. The status stored when it
    // has ended is decoded after the loop.
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) broken("cannot wait for the child", errno);
    // The child is killed and then reaped, so that no zombie stays behind when the exception
    // leaves.
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      broken("the child ran too long; it showed: " + run.output);
    }
    if (next < answers.size() && terminal >= 0) {
      // The search covers the gathered output, not just the last read, so a prompt that arrived in
      // two pieces is still found.
      const std::size_t shown = run.output.find(answers[next].prompt, searched_from);
      // typed before echo is off, the answer would show, or be flushed away with the settings
      if (shown != std::string::npos && !echoes(terminal)) {
        write_all(fd, answers[next].typed);
        searched_from = shown + answers[next].prompt.size();
        ++next;
        continue;
      }
    }
    // The short wait brings the loop back to waitpid and the deadline even while the child is
    // silent.
    read_available(fd, run.output, std::chrono::milliseconds(20));
  }
  // the child has ended: take what it left
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    // With no wait, a process the child left behind holding the output open cannot delay the
    // return. A drained pipe without writers reports a hangup but no POLLIN, which also ends the
    // loop.
    if (::poll(&entry, 1, 0) <= 0 || (entry.revents & POLLIN) == 0) break;
    if (!read_available(fd, run.output, std::chrono::milliseconds(0))) break;
  }
  run.signalled = WIFSIGNALED(status);
  run.status = run.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
  run.echo_at_end = terminal >= 0 && echoes(terminal);
  return run;
}

}  // namespace

TerminalRun run_on_terminal(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::vector<TerminalAnswer>& answers, std::chrono::seconds limit) {
  // O_NOCTTY keeps the terminal from becoming the test program's own controlling terminal.
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) broken("cannot open a pseudo-terminal", errno);
  std::array<char, 128> name{};
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
      ::ptsname_r(master.get(), name.data(), name.size()) != 0) {
    broken("cannot set up the pseudo-terminal", errno);
  }
  // Held open here, so that the terminal outlives the child: its last output stays readable and
  // its settings can be examined after it ended.
  UniqueFd terminal(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal.valid()) broken(std::string("cannot open ") + name.data(), errno);

  SpawnSetup setup;
  // opened by the session leader without O_NOCTTY, it becomes the controlling terminal
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, name.data(), O_RDWR, 0);
  // File actions run in the order they were added: descriptor 0 must be open before it is
  // duplicated.
  posix_spawn_file_actions_adddup2(&setup.actions, STDIN_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, STDIN_FILENO, STDERR_FILENO);
  const pid_t pid = start(program, arguments, setup);
  return watch(pid, master.get(), terminal.get(), answers, limit);
}

TerminalRun run_without_terminal(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments,
                                 std::chrono::seconds limit) {
  std::array<int, 2> ends{};
  if (cloexec_pipe(ends.data()) != 0) broken("cannot make a pipe", errno);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicates on 1 and 2 stay open across exec, while the pipe's original descriptors close
  // there.
  posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDERR_FILENO);
  const pid_t pid = start(program, arguments, setup);
  // Without this the pipe could not reach its end, as the test itself would still hold a writing
  // side.
  write_end.reset();
  return watch(pid, read_end.get(), -1, {}, limit);
}

}  // namespace velmarion::testing
