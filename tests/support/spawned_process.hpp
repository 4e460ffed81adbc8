// A program started by absolute path as a child of the test, its output going to files, with a
// bounded wait for its end. The child is killed when the object goes while it still runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmarion::testing {

struct ChildEnd {
  bool signalled = false;
  int status = -1;  // the exit status, or the signal number when signalled
  bool exited_with(int code) const { return !signalled && status == code; }
};

struct SpawnOptions {
  std::vector<std::string> arguments;
  // Variables set (value) or removed (nullopt) in a copy of the test's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::filesystem::path standard_output = "/dev/null";
  std::filesystem::path standard_error = "/dev/null";
};

class SpawnedProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  SpawnedProcess(const std::filesystem::path& program, const SpawnOptions& options);
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;
  ~SpawnedProcess();

  pid_t pid() const { return pid_; }
  // Waits up to `limit` for the child to end; nothing when it still runs then.
  std::optional<ChildEnd> wait_for_end(std::chrono::milliseconds limit);
  // Sends `signal` unless the child has been waited for already.
  void send(int signal);

 private:
  pid_t pid_ = -1;
  std::optional<ChildEnd> end_;
};

// A copy of the project's running-app program (tests/running_app) put at `path` (in place of
// what is there, its folder made when missing) and started from there for ten minutes: a process
// that the system reports as running the executable at `path`, until it is ended or the object
// goes. Never a copy of a system program: a Mac kills one started outside its place.
std::unique_ptr<SpawnedProcess> start_copy_at(const std::filesystem::path& path);

}  // namespace velmarion::testing
