// Ending the process once the window has closed: at once, without the exit handlers and static
// destructors that would tear down libraries (OpenSSL, libcurl) under a worker still using them,
// yet never in the middle of a step that must not be cut in two.
#pragma once

namespace velmarion {

// Held around a short sequence of file system changes that must not be cut in two (such as the
// renames that swap an installed bundle for a new one): end_process_now waits for it to end.
class UninterruptedStep {
 public:
  UninterruptedStep();
  ~UninterruptedStep();
  UninterruptedStep(const UninterruptedStep&) = delete;
  UninterruptedStep& operator=(const UninterruptedStep&) = delete;
};

// Waits for an uninterrupted step in progress (none starts afterwards), flushes standard output
// and standard error, and ends the process with `status` without running exit handlers or
// static destructors. Other threads end with the process wherever they are.
[[noreturn]] void end_process_now(int status);

}  // namespace velmarion
