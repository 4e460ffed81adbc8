// Preloaded into a window program by the start-up benchmark: after the first frame has been
// presented, writes the monotonic time in nanoseconds to the descriptor named by
// VELMARION_FIRST_FRAME_FD and ends the process. Nothing in the program itself is changed.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

struct GLFWwindow;

extern "C" void glfwSwapBuffers(GLFWwindow* window) {
  using Swap = void (*)(GLFWwindow*);
  static Swap real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glfwSwapBuffers"));
  real(window);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (const char* fd_text = std::getenv("VELMARION_FIRST_FRAME_FD")) {
    char line[64];
    int length = std::snprintf(line, sizeof line, "%lld\n",
                               static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    int fd = static_cast<int>(std::strtol(fd_text, nullptr, 10));
    if (write(fd, line, static_cast<size_t>(length)) < 0) _exit(3);
  }
  _exit(0);
}
