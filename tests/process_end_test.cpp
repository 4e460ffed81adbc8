// Ending the process once the window has closed: at once and without exit handlers, yet only
// after a step in progress that must not be cut in two.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/process_end.hpp"
#include "support/files.hpp"

namespace velmarion {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::read_file;

TEST(ProcessEnd, WaitsForTheStepInProgressFlushesStandardErrorAndRunsNoExitHandler) {
  testing::ScratchDir scratch;
  const std::filesystem::path step_done = scratch.path() / "step done";
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("an exit handler ran\n", stderr); });
        // held back in the buffer until standard error is flushed
        std::setvbuf(stderr, nullptr, _IOFBF, 4096);
        std::fputs("the last line before the end\n", stderr);
        std::atomic<bool> step_begun{false};
        std::thread([&] {
          const UninterruptedStep step;
          step_begun = true;
          std::this_thread::sleep_for(300ms);
          testing::write_file(step_done, "done");
        }).detach();
        while (!step_begun) std::this_thread::yield();
        end_process_now(0);
      },
      ::testing::ExitedWithCode(0),
      AllOf(HasSubstr("the last line before the end"), Not(HasSubstr("an exit handler ran"))));
  EXPECT_EQ(read_file(step_done), "done") << "the process ended in the middle of the step";
}

}  // namespace
}  // namespace velmarion
