#include "install/process.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "base/unique_fd.hpp"
#include "install/child_attributes.hpp"

extern char** environ;

namespace velmarion {
namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Makes `pipe` a pipe whose ends close on exec and lie above the standard streams: the child's
// dup2 onto 0, 1 or 2 then always makes a fresh descriptor without the close-on-exec flag, even
// when the installer itself runs with a standard stream closed.
Status make_pipe(Pipe& pipe) {
  int fds[2];
#if defined(__APPLE__)
  // No pipe2 here; the flags are set right after creation.
  if (::pipe(fds) != 0) return fail(os_error(errno));
  pipe = Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return fail(os_error(errno));
  }
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  pipe = Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
#endif
  for (UniqueFd* end : {&pipe.read_end, &pipe.write_end}) {
    if (end->get() <= STDERR_FILENO) {
      int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (moved < 0) return fail(os_error(errno));
      *end = UniqueFd(moved);
    }
  }
  return {};
}

// A posix_spawn* call's result: 0, or the error number it returns.
Status spawn_call(int result) {
  if (result != 0) return fail(os_error(result));
  return {};
}

// Owns a posix_spawn_file_actions_t; initialised() fails when it could not be set up.
class FileActions {
 public:
  FileActions() : init_error_(::posix_spawn_file_actions_init(&actions_)) {}
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (init_error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  Status initialised() const { return spawn_call(init_error_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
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
        InstallerError error = os_error(errno);
        pid_ = -1;
        return fail(std::move(error));
      }
    }
  }

 private:
  pid_t pid_;
};

// Connects the child's stream `target` (0, 1 or 2) as `mode` asks; a captured stream gets the
// write end of a new `pipe`, whose read end the caller drains.
Status set_up_stream(FileActions& actions, int target, StreamMode mode, Pipe& pipe) {
  switch (mode) {
    case StreamMode::Inherit:
      return {};
    case StreamMode::Null:
      return spawn_call(::posix_spawn_file_actions_addopen(
          actions.get(), target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0));
    case StreamMode::Capture: {
      // there is nothing to capture from an input
      if (target == STDIN_FILENO) return fail(os_error(EINVAL));
      TRY(make_pipe(pipe));
      return spawn_call(
          ::posix_spawn_file_actions_adddup2(actions.get(), pipe.write_end.get(), target));
    }
  }
  return fail(os_error(EINVAL));
}

// Reads both captured streams until each has ended, whichever the child writes first, so that
// a child filling one pipe never waits on us reading the other.
Status drain(UniqueFd& out_fd, std::string& out, UniqueFd& err_fd, std::string& err) {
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
      return fail(os_error(errno));
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents & POLLNVAL) return fail(os_error(EBADF));
      if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t got = ::read(polled[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sources[i].text->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0) {
        sources[i].fd->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return fail(os_error(errno));
      }
    }
  }
  return {};
}

}  // namespace

Result<ChildResult> run_child(const std::string& absolute_path, const std::vector<std::string>& args,
                              StreamMode in, StreamMode out, StreamMode err) {
  // Only an absolute path names the program: nothing is looked up on the search path.
  if (absolute_path.empty() || absolute_path.front() != '/') return fail(os_error(EINVAL));

  FileActions actions;
  TRY(actions.initialised());
  const ChildAttributes attributes(ChildAttributes::Session::Same);
  TRY(attributes.ready());

  Pipe unused_in;
  Pipe out_pipe;
  Pipe err_pipe;
  TRY(set_up_stream(actions, STDIN_FILENO, in, unused_in));
  TRY(set_up_stream(actions, STDOUT_FILENO, out, out_pipe));
  TRY(set_up_stream(actions, STDERR_FILENO, err, err_pipe));

  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(absolute_path);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  TRY(spawn_call(::posix_spawn(&pid, absolute_path.c_str(), actions.get(), attributes.get(),
                               argv.data(), environ)));
  ChildProcess child(pid);

  // Only the child may hold the write ends, so that reading ends when the child's copies close.
  out_pipe.write_end.reset();
  err_pipe.write_end.reset();

  ChildResult result;
  if (Status drained = drain(out_pipe.read_end, result.out, err_pipe.read_end, result.err);
      !drained) {
    // Closing our ends lets a child still writing fail instead of blocking before it is reaped.
    out_pipe.read_end.reset();
    err_pipe.read_end.reset();
    (void)child.wait();
    return fail(std::move(drained.error()));
  }

  const int status = TRY(child.wait());
  if (WIFSIGNALED(status)) {
    result.signalled = true;
    result.signal = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace velmarion
