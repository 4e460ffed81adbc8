// What the tests start as a running Velmarion (tests/support/spawned_process): it waits the
// number of seconds it is given (600 without one) and ends, unless a signal ends it first.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  unsigned seconds = 600;
  if (argc > 1) {
    const char* end = argv[1] + std::strlen(argv[1]);
    const auto [stop, error] = std::from_chars(argv[1], end, seconds);
    if (error != std::errc() || stop != end || argc > 2) {
      std::fputs("usage: velmarion-test-running-app [SECONDS]\n", stderr);
      return 2;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}
