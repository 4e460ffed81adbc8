// Memory benchmark: peak resident memory of the real download_package of a 64 MiB and a 1 GiB
// package, each in a child process of its own; the two should differ by next to nothing.
//
//   memory_bench [--small 64MiB] [--large 1GiB]
#include <cstdio>
#include <string>

#include "install/process.hpp"
#include "support/bench_support.hpp"

namespace velmarion::bench {
namespace {

namespace fs = std::filesystem;

// Peak memory in KiB of one download of `size` bytes, or -1 when the child cannot be run, fails or
// prints no figure. The package is made and served in this process, so neither adds to the child's
// peak.
long peak_rss_kib(std::uint64_t size, const fs::path& directory) {
  fs::path package = directory / ("package-" + std::to_string(size));
  InstallerManifest manifest = make_signed_package(package, size);
  testing::LoopbackServer server(file_handler(package));
  fs::path output = directory / "downloaded";
  std::string self = fs::read_symlink("/proc/self/exe");
  // Seven arguments with the program name, the count `main` tests for; the order is the one
  // `download_client_main` gets from the URL on.
  auto run = run_child(self, {"--client", server.url("/p"), std::to_string(size), manifest.sha256,
                              manifest.signature, output.string()},
                       StreamMode::Null, StreamMode::Capture, StreamMode::Inherit);
  // Removed before the result is checked, so a failed run leaves no package behind and the next
  // size starts without an old output.
  fs::remove(output);
  fs::remove(package);
  if (!run || !run->success()) return -1;
  // The label with its space is 13 characters, so "peak_rss_kib 20480" yields 20480; `stol` stops
  // at the line's end.
  std::size_t at = run->out.find("peak_rss_kib ");
  return at == std::string::npos ? -1 : std::stol(run->out.substr(at + 13));
}

int bench_main(int argc, char** argv) {
  std::uint64_t small = 64ull << 20, large = 1ull << 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--small") small = parse_size(argv[i + 1]);
    if (flag == "--large") large = parse_size(argv[i + 1]);
  }
  fs::path directory = work_directory("memory");
  long small_kib = peak_rss_kib(small, directory);
  long large_kib = peak_rss_kib(large, directory);
  fs::remove_all(directory);
  if (small_kib < 0 || large_kib < 0) {
    std::fprintf(stderr, "a download failed\n");
    return 1;
  }
  std::printf("peak resident memory, %llu-byte download: %.1f MiB\n",
              static_cast<unsigned long long>(small), small_kib / 1024.0);
  std::printf("peak resident memory, %llu-byte download: %.1f MiB\n",
              static_cast<unsigned long long>(large), large_kib / 1024.0);
  // Signed, so it prints below zero when the large download peaked lower.
  std::printf("difference large - small: %.1f MiB\n", (large_kib - small_kib) / 1024.0);
  return 0;
}

}  // namespace
}  // namespace velmarion::bench

int main(int argc, char** argv) {
  // Tested first: `bench_main` skips unknown flags, so a child reaching it would start a benchmark
  // of its own.
  if (argc == 7 && std::string(argv[1]) == "--client") {
    return velmarion::bench::download_client_main(argv + 2);
  }
  return velmarion::bench::bench_main(argc, argv);
}
