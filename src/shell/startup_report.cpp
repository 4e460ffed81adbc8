#include "shell/startup_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/temp_folder.hpp"
#include "base/write_all.hpp"

namespace velmarion {

std::string startup_failure_message(std::string_view error_text) {
  std::string message(STARTUP_FAILURE_HEADING_TEXT);
  message += error_text;
  return message;
}

// The same directory as the workspace's, so that both agree on an empty TMPDIR (unset) and a
// report never lands in whatever folder the program was started from.
std::filesystem::path startup_log_path() { return user_temp_directory() / STARTUP_LOG_NAME; }

void report_startup_failure(std::string_view error_text) {
  const std::string report = startup_failure_message(error_text) + "\n";
  // The temporary directory may be shared (/tmp): a symbolic link planted under the log's name
  // must not redirect the write to some other file of the user's, and a pipe planted there must
  // not hold the report back (O_NONBLOCK makes opening one without a reader fail at once; it
  // changes nothing for a regular file).
  int fd;
  do {
    fd = ::open(startup_log_path().c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    // a report that cannot be written has nowhere else to go: standard error still gets it
    (void)write_all(fd, report);
    ::close(fd);
  }
  (void)write_all(STDERR_FILENO, report);
}

}  // namespace velmarion
