// Preloaded into the installer by the accessibility frame benchmark: for every frame presented,
// writes "END DURATION" in nanoseconds of the monotonic clock to the descriptor named by
// VELMARION_FRAME_TIMES_FD, DURATION being the time from the loop's return from its wait for
// events to the end of the buffer swap. Nothing in the program itself is changed.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

struct GLFWwindow;

namespace {

long long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long long woke_at = 0;  // the loop's thread only

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void glfwPollEvents() {
  static auto call = real<void (*)()>("glfwPollEvents");
  call();
  woke_at = now_ns();
}

extern "C" void glfwWaitEvents() {
  static auto call = real<void (*)()>("glfwWaitEvents");
  call();
  woke_at = now_ns();
}

extern "C" void glfwWaitEventsTimeout(double timeout) {
  static auto call = real<void (*)(double)>("glfwWaitEventsTimeout");
  call(timeout);
  woke_at = now_ns();
}

extern "C" void glfwSwapBuffers(GLFWwindow* window) {
  static auto call = real<void (*)(GLFWwindow*)>("glfwSwapBuffers");
  call(window);
  const long long end = now_ns();
  static const char* fd_text = std::getenv("VELMARION_FRAME_TIMES_FD");
  if (fd_text == nullptr || woke_at == 0) return;
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%lld %lld\n", end, end - woke_at);
  const int fd = static_cast<int>(std::strtol(fd_text, nullptr, 10));
  if (write(fd, line, static_cast<size_t>(length)) < 0) _exit(3);
}
