#include "password.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "file_reading.hpp"

namespace velmarion::release_tool {
namespace {

constexpr std::string_view NO_TERMINAL =
    "there is no terminal to ask for the password on; give --password-file FILE";
constexpr std::string_view EMPTY_PASSWORD =
    "an empty password protects nothing; use --unencrypted for a key without a password";

// The signals that end the tool while echo is off: their handler turns echo back on first.
constexpr int RESTORED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler needs; set only while echo is off.
int g_terminal_fd = -1;
struct termios g_saved_settings {};

extern "C" void restore_terminal_and_die(int signal_number) {
  ::tcsetattr(g_terminal_fd, TCSANOW, &g_saved_settings);
  // the handler was reset to the default action: the signal ends the tool once this returns
  ::raise(signal_number);
}

// Writes all of `text` to the terminal; a prompt that cannot be shown is not worth a failure.
void show(int fd, std::string_view text) { (void)write_all(fd, text); }

// Echo off for as long as it lives, with the signal handlers that turn it back on.
class EchoOff {
 public:
  static Result<EchoOff> start(int fd) {
    struct termios settings {};
    if (::tcgetattr(fd, &settings) != 0) return fail(os_context("cannot read the terminal's settings", errno));
    EchoOff echo_off(fd, settings);
    g_terminal_fd = fd;
    g_saved_settings = settings;
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_die;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(RESTORED_SIGNALS); ++i) {
      ::sigaction(RESTORED_SIGNALS[i], &action, &echo_off.previous_[i]);
    }
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    settings.c_lflag |= ICANON;
    // flush: what was typed ahead of the prompt would otherwise be taken for the password
    if (::tcsetattr(fd, TCSAFLUSH, &settings) != 0) {
      return fail(os_context("cannot turn off the terminal's echo", errno));
    }
    return echo_off;
  }

  EchoOff(EchoOff&& other) noexcept : fd_(std::exchange(other.fd_, -1)), saved_(other.saved_) {
    std::memcpy(previous_, other.previous_, sizeof previous_);
  }
  EchoOff& operator=(EchoOff&&) = delete;
  ~EchoOff() {
    if (fd_ < 0) return;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    for (std::size_t i = 0; i < std::size(RESTORED_SIGNALS); ++i) {
      ::sigaction(RESTORED_SIGNALS[i], &previous_[i], nullptr);
    }
    g_terminal_fd = -1;
  }

 private:
  EchoOff(int fd, const struct termios& saved) : fd_(fd), saved_(saved) {}
  int fd_;
  struct termios saved_;
  struct sigaction previous_[std::size(RESTORED_SIGNALS)] {};
};

// One line typed on `fd`, without its line feed. A line longer than MAX_PASSWORD_SIZE is read
// to its end and refused.
Result<SecretBytes> read_line(int fd) {
  SecretBytes password(MAX_PASSWORD_SIZE);
  std::span<std::byte> buffer = password.buffer();
  std::size_t size = 0;
  bool too_long = false;
  for (;;) {
    std::byte next{};
    const ssize_t count = ::read(fd, &next, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(os_context("cannot read the password from the terminal", errno));
    if (count == 0) {
      if (size == 0 && !too_long) return fail("no password was typed");
      break;
    }
    if (next == std::byte{'\n'}) break;
    if (size == buffer.size()) {
      too_long = true;
    } else {
      buffer[size++] = next;
    }
  }
  if (too_long) return fail("the password is longer than " + std::to_string(MAX_PASSWORD_SIZE) + " bytes");
  password.use(size);
  return password;
}

// Asks once on the controlling terminal, with echo off while the password is typed.
Result<SecretBytes> ask(int fd, std::string_view prompt) {
  // by hand: echo stays off while this result lives, until the line has been read
  Result<EchoOff> echo_off = EchoOff::start(fd);
  if (!echo_off) return fail(std::move(echo_off.error()));
  show(fd, prompt);
  Result<SecretBytes> password = read_line(fd);
  // the line feed typed was not echoed
  show(fd, "\n");
  return password;
}

Result<UniqueFd> open_terminal() {
  UniqueFd fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail(std::string(NO_TERMINAL));
  return fd;
}

// The file's only line; a file with a second line is refused.
Result<SecretBytes> read_password_file(const std::string& path) {
  // room for the password, a CR LF, and one byte more to notice a longer file
  SecretBytes content(MAX_PASSWORD_SIZE + 3);
  content.use(TRY(read_file_into(path, content.buffer())
                      .map_error(in_context("cannot read the password file"))));
  std::string_view text = content.text();
  const std::size_t end = text.find('\n');
  if (end != std::string_view::npos) {
    if (end + 1 != text.size()) return fail(path + " holds more than one line; the password is one line");
    text = text.substr(0, end);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  if (text.size() > MAX_PASSWORD_SIZE) {
    return fail("the password in " + path + " is longer than " + std::to_string(MAX_PASSWORD_SIZE) + " bytes");
  }
  SecretBytes password(MAX_PASSWORD_SIZE);
  std::memcpy(password.buffer().data(), text.data(), text.size());
  password.use(text.size());
  return password;
}

// A new password typed twice; an empty first answer is returned at once, to be refused.
Result<SecretBytes> typed_twice() {
  const UniqueFd terminal = TRY(open_terminal());
  Result<SecretBytes> first = ask(terminal.get(), "Password for the new secret key: ");
  if (!first || first->size() == 0) return first;
  Result<SecretBytes> second = ask(terminal.get(), "The same password again: ");
  if (!second) return second;
  if (first->size() != second->size() ||
      sodium_memcmp(first->bytes().data(), second->bytes().data(), first->size()) != 0) {
    return fail("the two passwords differ");
  }
  return first;
}

}  // namespace

Result<SecretBytes> existing_password(const std::optional<std::string>& password_file,
                                      const std::string& prompt) {
  if (password_file) return read_password_file(*password_file);
  const UniqueFd terminal = TRY(open_terminal());
  return ask(terminal.get(), prompt);
}

Result<SecretBytes> new_password(const std::optional<std::string>& password_file) {
  Result<SecretBytes> password =
      password_file ? read_password_file(*password_file) : typed_twice();
  if (password && password->size() == 0) return fail(std::string(EMPTY_PASSWORD));
  return password;
}

}  // namespace velmarion::release_tool
