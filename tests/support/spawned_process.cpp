/*
 * Starts a program with chosen arguments, environment changes and output files, and sees to it
 * that the child is reaped. The constructor spawns it, and wait_for_end() polls for its end and
 * stores that in end_. send() and the destructor look at end_ before they use pid_, because the
 * system may give a reaped pid to another process. No lock guards end_, so calls on one object
 * must not overlap.
 */
#include "support/spawned_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmarion::testing {
namespace {

// Owns a posix_spawn_file_actions_t.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  // A copy could share memory that destroy releases, and so release it twice.
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  // A map holds each name once, so a change replaces the inherited value and does not add a second
  // entry.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Splits at the first '=' because a value may hold more: "A=b=c" gives the name "A" and the
    // value "b=c". An entry without '=' is left out.
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}

// The result points into `words`, which the caller must keep alive and unchanged until the spawn
// is done. The null at the end marks where the list stops.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> result;
  for (std::string& word : words) result.push_back(word.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

SpawnedProcess::SpawnedProcess(const std::filesystem::path& program, const SpawnOptions& options) {
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Each stream is opened on its own, so giving both the same regular file would make two write
  // positions that overwrite each other.
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, options.standard_output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, options.standard_error.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argv_words{program.string()};
  argv_words.insert(argv_words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> env_words = environment_with(options.environment);
  std::vector<char*> argv = pointers(argv_words);
  std::vector<char*> envp = pointers(env_words);
  const int error = posix_spawn(&pid_, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  // The error is the return value, not errno. Throwing from the constructor also means that the
  // destructor does not run, so no signal goes to a pid that was never set.
  if (error != 0) {
    throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(error));
  }
}

SpawnedProcess::~SpawnedProcess() {
  if (!end_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Reaps the killed child so that it does not stay a zombie.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::optional<ChildEnd> SpawnedProcess::wait_for_end(std::chrono::milliseconds limit) {
  const auto give_up_at = std::chrono::steady_clock::now() + limit;
  // Once end_ is set, later calls return it without another waitpid, which would fail for a child
  // already reaped.
  while (!end_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Without WUNTRACED, waitpid does not report a stopped child, so one that was not ended by a
      // signal has exited.
      end_ = WIFSIGNALED(status) ? ChildEnd{true, WTERMSIG(status)}
                                 : ChildEnd{false, WEXITSTATUS(status)};
      break;
    }
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    // Checked after waitpid, so a limit of zero still looks once.
    if (std::chrono::steady_clock::now() >= give_up_at) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return end_;
}

void SpawnedProcess::send(int signal) {
  // A child that has ended but is not yet reaped keeps its pid, so the signal cannot reach another
  // process.
  if (!end_) ::kill(pid_, signal);
}

std::unique_ptr<SpawnedProcess> start_copy_at(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::create_directories(path.parent_path());
  // copy_file refuses an existing target by default. Removing the old file also leaves a program
  // still running from it with its own data.
  fs::remove(path);
  fs::copy_file(VELMARION_TEST_RUNNING_APP, path);
  fs::permissions(path, fs::perms(0755));
  SpawnOptions options;
  options.arguments = {"600"};
  // posix_spawn returns once the program runs: the system reports it from then on
  return std::make_unique<SpawnedProcess>(path, options);
}

}  // namespace velmarion::testing
