#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace velmarion::testing {
namespace {

constexpr const char* XVFB = "/usr/bin/Xvfb";
// Generous: a loaded machine may take a while to start a server.
constexpr int START_LIMIT_MS = 30'000;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::unique_ptr<XvfbDisplay> VirtualDisplaySuite::display_;

void VirtualDisplaySuite::SetUpTestSuite() {
  auto started = XvfbDisplay::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  display_ = std::make_unique<XvfbDisplay>(std::move(*started));
}

tl::expected<XvfbDisplay, std::string> XvfbDisplay::start() {
  // The server writes the display number it chose to this pipe once it is ready.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return tl::unexpected(errno_text("pipe"));
  const std::string fd_text = std::to_string(ready[1]);
  // -noreset: without it the server resets whenever its last client goes (a helper program
  // such as xdotool, a program that ended), and a program connecting during the reset is refused.
  std::vector<std::string> arguments = {"Xvfb", "-displayfd", fd_text, "-screen", "0",
                                        "1280x1024x24", "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], ready[1]);  // clears close-on-exec
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, XVFB, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (spawned != 0) {
    ::close(ready[0]);
    errno = spawned;
    return tl::unexpected(errno_text("cannot start /usr/bin/Xvfb"));
  }
  XvfbDisplay display(pid, "");

  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_LIMIT_MS);
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{ready[0], POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[16];
    ssize_t got = ::read(ready[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the server ended without a display
    number.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ready[0]);
  if (number.empty() || number.back() != '\n') {
    return tl::unexpected<std::string>("Xvfb did not report a display");
  }
  number.pop_back();

  // The number comes once the server listens; its socket file is the sign clients look for.
  const std::string socket = "/tmp/.X11-unix/X" + number;
  struct stat status;
  while (::stat(socket.c_str(), &status) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      return tl::unexpected("Xvfb's socket " + socket + " did not appear");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  display.name_ = ":" + number;
  return display;
}

XvfbDisplay::XvfbDisplay(XvfbDisplay&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), name_(std::move(other.name_)) {}

XvfbDisplay& XvfbDisplay::operator=(XvfbDisplay&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

XvfbDisplay::~XvfbDisplay() { stop(); }

void XvfbDisplay::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace velmarion::testing
