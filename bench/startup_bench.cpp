// Start-up benchmark: time from process start to the first frame presented, for the installer
// (preview mode, CJK font, logo, worker) and for a bare GLFW + ImGui window with the toolkit's
// default font, alternating under one Xvfb display.
//
//   startup_bench [--rounds 15]
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bench_support.hpp"
#include "support/paths.hpp"
#include "support/xvfb.hpp"

extern char** environ;

namespace velmarion::bench {
namespace {

namespace fs = std::filesystem;

long long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Starts `program` with the probe preloaded; returns the seconds from the spawn to the first
// presented frame, or a negative value.
double time_to_first_frame(const std::string& program, const std::string& probe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
  variables.push_back("LD_PRELOAD=" + probe);
  variables.push_back("VELMARION_FIRST_FRAME_FD=3");
  variables.push_back("VELMARION_INSTALLER_PREVIEW=");
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  long long start = now_ns();
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return -1;
  }
  char line[64] = {};
  ssize_t count = ::read(fds[0], line, sizeof line - 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (count <= 0) return -1;
  return static_cast<double>(std::strtoll(line, nullptr, 10) - start) / 1e9;
}

int bench_main(int argc, char** argv) {
  int rounds = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  auto display = testing::XvfbDisplay::start();
  if (!display) {
    std::fprintf(stderr, "no display: %s\n", display.error().c_str());
    return 1;
  }
  ::setenv("DISPLAY", display->name().c_str(), 1);
  fs::path bin = testing::binary_dir();
  std::string installer = (bin / "velmarion-installer-test").string();
  std::string bare = (bin / "bench-bare-window").string();
  std::string probe = (bin / "libvelmarion-first-frame-probe.so").string();
  // one unmeasured run of each, so that both start from a warm page cache
  time_to_first_frame(installer, probe);
  time_to_first_frame(bare, probe);
  std::vector<double> ours, reference;
  for (int round = 0; round < rounds; ++round) {
    double a = time_to_first_frame(installer, probe);
    double b = time_to_first_frame(bare, probe);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a window did not present a frame\n");
      return 1;
    }
    ours.push_back(a);
    reference.push_back(b);
  }
  std::printf("median first frame, installer (preview, CJK font, logo): %.1f ms\n", median(ours) * 1e3);
  std::printf("median first frame, bare GLFW + ImGui window:            %.1f ms\n",
              median(reference) * 1e3);
  std::printf("ratio installer / bare window: %.3f\n", median(ours) / median(reference));
  return 0;
}

}  // namespace
}  // namespace velmarion::bench

int main(int argc, char** argv) { return velmarion::bench::bench_main(argc, argv); }
