#include "install/process.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "base/unique_fd.hpp"

extern char** environ;

namespace velmarion {
namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Makes `pipe` a pipe whose ends close on exec and lie above the standard streams: the child's
// dup2 onto 0, 1 or 2 then always makes a fresh descriptor without the close-on-exec flag, even
// when the installer itself runs with a standard stream closed. Returns 0 or an errno value.
int make_pipe(Pipe& pipe) {
  int fds[2];
#if defined(__APPLE__)
  // No pipe2 here; the flags are set right after creation.
  if (::pipe(fds) != 0) return errno;
  pipe = Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return errno;
  }
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe = Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
#endif
  for (UniqueFd* end : {&pipe.read_end, &pipe.write_end}) {
    if (end->get() <= STDERR_FILENO) {
      int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (moved < 0) return errno;
      *end = UniqueFd(moved);
    }
  }
  return 0;
}

// Owns a posix_spawn_file_actions_t; init_error() is the errno of a failed initialisation.
class FileActions {
 public:
  FileActions() : init_error_(::posix_spawn_file_actions_init(&actions_)) {}
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (init_error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  int init_error() const { return init_error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int init_error_;
};

// Owns a posix_spawnattr_t; init_error() is the errno of a failed initialisation.
class SpawnAttributes {
 public:
  SpawnAttributes() : init_error_(::posix_spawnattr_init(&attributes_)) {}
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (init_error_ == 0) ::posix_spawnattr_destroy(&attributes_);
  }
  int init_error() const { return init_error_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  int init_error_;
};

// A started child until it has been waited for; one that is left behind on an error path is
// reaped here so that no zombie stays.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) (void)wait();
  }

  // The raw wait status.
  Result<int> wait() {
    int status = 0;
    for (;;) {
      if (::waitpid(pid_, &status, 0) == pid_) {
        pid_ = -1;
        return status;
      }
      if (errno != EINTR) {
        int error = errno;
        pid_ = -1;
        return fail(os_error(error));
      }
    }
  }

 private:
  pid_t pid_;
};

// Connects the child's stream `target` (0, 1 or 2) as `mode` asks; a captured stream gets the
// write end of a new `pipe`, whose read end the caller drains. Returns 0 or an errno value.
int set_up_stream(FileActions& actions, int target, StreamMode mode, Pipe& pipe) {
  switch (mode) {
    case StreamMode::Inherit:
      return 0;
    case StreamMode::Null:
      return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                                target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case StreamMode::Capture: {
      if (target == STDIN_FILENO) return EINVAL;  // there is nothing to capture from an input
      if (int error = make_pipe(pipe); error != 0) return error;
      return ::posix_spawn_file_actions_adddup2(actions.get(), pipe.write_end.get(), target);
    }
  }
  return EINVAL;
}

// Reads both captured streams until each has ended, whichever the child writes first, so that
// a child filling one pipe never waits on us reading the other. Returns 0 or an errno value.
int drain(UniqueFd& out_fd, std::string& out, UniqueFd& err_fd, std::string& err) {
  struct Source {
    UniqueFd* fd;
    std::string* text;
  };
  char buffer[65536];
  while (out_fd.valid() || err_fd.valid()) {
    Source sources[2];
    pollfd polled[2];
    nfds_t count = 0;
    for (Source source : {Source{&out_fd, &out}, Source{&err_fd, &err}}) {
      if (!source.fd->valid()) continue;
      sources[count] = source;
      polled[count] = pollfd{source.fd->get(), POLLIN, 0};
      ++count;
    }
    if (::poll(polled, count, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents & POLLNVAL) return EBADF;
      if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t got = ::read(polled[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sources[i].text->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0) {
        sources[i].fd->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno;
      }
    }
  }
  return 0;
}

}  // namespace

Result<ChildResult> run_child(const std::string& absolute_path, const std::vector<std::string>& args,
                              StreamMode in, StreamMode out, StreamMode err) {
  // Only an absolute path names the program: nothing is looked up on the search path.
  if (absolute_path.empty() || absolute_path.front() != '/') return fail(os_error(EINVAL));

  FileActions actions;
  if (actions.init_error() != 0) return fail(os_error(actions.init_error()));
  SpawnAttributes attributes;
  if (attributes.init_error() != 0) return fail(os_error(attributes.init_error()));

  // The child starts with no blocked signals and the default action for SIGPIPE, whatever the
  // calling thread or a library in the installer has set for itself.
  sigset_t empty_mask;
  sigset_t default_signals;
  sigemptyset(&empty_mask);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  if (int error = ::posix_spawnattr_setsigmask(attributes.get(), &empty_mask); error != 0) {
    return fail(os_error(error));
  }
  if (int error = ::posix_spawnattr_setsigdefault(attributes.get(), &default_signals); error != 0) {
    return fail(os_error(error));
  }
  if (int error = ::posix_spawnattr_setflags(attributes.get(),
                                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
      error != 0) {
    return fail(os_error(error));
  }

  Pipe unused_in;
  Pipe out_pipe;
  Pipe err_pipe;
  if (int error = set_up_stream(actions, STDIN_FILENO, in, unused_in); error != 0) {
    return fail(os_error(error));
  }
  if (int error = set_up_stream(actions, STDOUT_FILENO, out, out_pipe); error != 0) {
    return fail(os_error(error));
  }
  if (int error = set_up_stream(actions, STDERR_FILENO, err, err_pipe); error != 0) {
    return fail(os_error(error));
  }

  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(absolute_path);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (int error = ::posix_spawn(&pid, absolute_path.c_str(), actions.get(), attributes.get(),
                                argv.data(), environ);
      error != 0) {
    return fail(os_error(error));
  }
  ChildProcess child(pid);

  // Only the child may hold the write ends, so that reading ends when the child's copies close.
  out_pipe.write_end.reset();
  err_pipe.write_end.reset();

  ChildResult result;
  if (int error = drain(out_pipe.read_end, result.out, err_pipe.read_end, result.err); error != 0) {
    // Closing our ends lets a child still writing fail instead of blocking before it is reaped.
    out_pipe.read_end.reset();
    err_pipe.read_end.reset();
    (void)child.wait();
    return fail(os_error(error));
  }

  Result<int> status = child.wait();
  if (!status) return fail(status.error());
  if (WIFSIGNALED(*status)) {
    result.signalled = true;
    result.signal = WTERMSIG(*status);
  } else if (WIFEXITED(*status)) {
    result.exit_status = WEXITSTATUS(*status);
  }
  return result;
}

}  // namespace velmarion
