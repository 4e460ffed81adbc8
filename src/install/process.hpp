// Child processes: start a program by absolute path, set up its standard streams, wait for it.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace velmarion {

// What a child's standard stream is connected to.
enum class StreamMode {
  Inherit,  // the installer's own stream
  Null,     // the null device
  Capture,  // a pipe read in full by run_child; output streams only (EINVAL for input)
};

// How a child ended, with what it wrote to captured streams.
struct ChildResult {
  int exit_status = -1;  // the exit status; -1 when the child was ended by a signal
  bool signalled = false;
  int signal = 0;        // the ending signal when signalled
  std::string out;       // captured standard output (empty unless captured)
  std::string err;       // captured standard error (empty unless captured)

  // Ended by itself with exit status 0.
  bool success() const { return !signalled && exit_status == 0; }
};

// Starts the program at `absolute_path` with argv[0] = that path followed by `args`, in the
// installer's environment and current directory, never through a shell or the search path.
// Captured streams are read together until both end, then the child is waited for. An error
// is the operating system's description of what failed (starting, reading or waiting); the
// child's own outcome, good or bad, is a ChildResult.
Result<ChildResult> run_child(const std::string& absolute_path, const std::vector<std::string>& args,
                              StreamMode in, StreamMode out, StreamMode err);

}  // namespace velmarion
