#include "base/process_end.hpp"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace velmarion {
namespace {

// Constant-initialised, so that it is usable from any thread at any time.
constinit std::mutex step_in_progress;

}  // namespace

UninterruptedStep::UninterruptedStep() { step_in_progress.lock(); }

UninterruptedStep::~UninterruptedStep() { step_in_progress.unlock(); }

void end_process_now(int status) {
  // Never released: a step that would start now waits until the process is gone.
  step_in_progress.lock();
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit, not exit or quick_exit: no handler of any library runs while other threads may still
  // be inside it, and nothing registered for a quick exit runs either.
  ::_exit(status);
}

}  // namespace velmarion
