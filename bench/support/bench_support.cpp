/*
 * Writes signed test packages, streams them to clients, times child programs and hosts the child
 * side of a measured download. A package's bytes are written, mapped back, hashed and signed into
 * a manifest, whose size, digest and signature download_client_main takes again as text arguments.
 * Setup failures throw, while run_timed reports a failed child as -1 and download_client_main
 * returns 1 when its client or download fails.
 */
#include "support/bench_support.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <random>
#include <stdexcept>

#include "install/process.hpp"
#include "package/download.hpp"
#include "package/base64.hpp"
#include "support/paths.hpp"
#include "support/signing.hpp"

namespace velmarion::bench {

namespace fs = std::filesystem;

fs::path work_directory(const std::string& name) {
  fs::path directory = fs::path("/var/tmp") / ("velmarion-bench-" + name);
  // Everything an earlier run left under the same name is deleted, so runs that overlap need
  // different names.
  fs::remove_all(directory);
  fs::create_directories(directory);
  return directory;
}

InstallerManifest make_signed_package(const fs::path& path, std::uint64_t size) {
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    // The fixed seed makes packages of equal size byte-identical from run to run.
    std::mt19937_64 generator(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::uint64_t written = 0; written < size;) {
      for (auto& word : block) word = generator();
      // The last piece may be shorter: 2.5 MiB is written as 1 MiB, 1 MiB and 512 KiB. A short
      // write counts as a failure.
      std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size - written, 1 << 20));
      if (::write(fd, block.data(), count) != static_cast<ssize_t>(count)) {
        throw std::runtime_error("cannot write " + path.string());
      }
      written += count;
    }
    ::close(fd);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The mapping outlives the closed descriptor. `size` must be at least 1, since mmap refuses a
  // length of zero and the call then ends in the exception below.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) throw std::runtime_error("cannot map " + path.string());
  std::span<const std::byte> data(static_cast<const std::byte*>(mapped), size);
  // Loaded on the first call and reused by later ones.
  static const minisign::SecretKey key = testing::load_secret_key(testing::material("test-release.key"));
  InstallerManifest manifest;
  manifest.version = "bench";
  manifest.size = size;
  manifest.sha256 = testing::sha256_hex(data);
  manifest.signature = testing::manifest_signature_field(testing::signature_file(testing::sign(key, data)));
  ::munmap(mapped, size);
  return manifest;
}

std::string signature_file_text(const InstallerManifest& manifest) {
  auto bytes = decode_base64(manifest.signature);
  if (!bytes) throw std::runtime_error("bad signature field");
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

testing::Handler file_handler(fs::path path) {
  // The path is captured by copy and opened afresh for each request, so requests share no
  // descriptor.
  return [path](testing::Connection& connection) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      connection.respond(404, "Not Found", "");
      return;
    }
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (connection.write_head(200, "OK", "Content-Length: " + std::to_string(size) +
                                             "\r\nConnection: close\r\n")) {
      std::vector<char> buffer(1 << 20);
      for (off_t offset = 0; offset < size;) {
        // pread takes its own offset, so the position lseek left at the end of the file doesn't
        // matter. A read error or a file that shrank ends the body early, short of the announced
        // length.
        ssize_t count = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (count <= 0) break;
        if (!connection.write(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) break;
        offset += count;
      }
    }
    ::close(fd);
  };
}

double run_timed(const std::string& program, const std::vector<std::string>& args) {
  auto start = std::chrono::steady_clock::now();
  auto result = run_child(program, args, StreamMode::Null, StreamMode::Null, StreamMode::Inherit);
  // The clock is read before the result is examined, so the time covers starting the child and
  // waiting for it.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result || !result->success()) return -1;
  return seconds;
}

// Sorts its own copy. For 3, 1, 2, 10 the middle index is 2 and the result (2 + 3) / 2 = 2.5; no
// values give 0. A -1 from run_timed would count as an ordinary value, so failed runs must be left
// out beforehand.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void flush_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The write-back comes first because POSIX_FADV_DONTNEED leaves dirty pages in the cache. A file
// that can't be opened is silently skipped.
void forget(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// Child mode: one download with the installer's own code.
int download_client_main(char** argv) {
  // argv[0] is already the URL, not a program name, and five entries must be present.
  PackageDescription package;
  package.url = argv[0];
  package.size = std::stoull(argv[1]);
  package.sha256 = argv[2];
  package.signature = argv[3];
  fs::path output = argv[4];
  auto client = build_http_client();
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().one_line().c_str());
    return 1;
  }
  auto [sender, receiver] = make_event_channel();
  // A watcher stamps the stage changes: last byte written, flushed, decided.
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::atomic<bool> done{false};
  // Plain doubles suffice: only the watcher writes them, and they are read after join().
  double last_byte = 0, flushed = 0;
  // The init-capture gives `receiver` a real reference, since not every compiler lets a lambda
  // capture a structured binding directly.
  std::thread watcher([&, &receiver = receiver] {
    while (!done) {
      TryReceive received = receiver.try_receive();
      if (auto* event = std::get_if<InstallerEvent>(&received)) {
        double at = std::chrono::duration<double>(Clock::now() - start).count();
        if (auto* d = std::get_if<stage::Downloading>(&event->stage); d && d->downloaded == d->total) {
          last_byte = at;
        }
        if (std::holds_alternative<stage::Verifying>(event->stage)) flushed = at;
      } else {
        // Sleeps only when nothing was received, so a backlog is drained at once and a stamp lags
        // by little more than 200 microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });
  auto result =
      download_package(*client, package, testing::release_public_key(), output, sender);
  double decided = std::chrono::duration<double>(Clock::now() - start).count();
  // Leaves the watcher time for up to about 25 more polls, so that the final events are stamped
  // before `done` ends its loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  done = true;
  watcher.join();
  if (!result) {
    std::fprintf(stderr, "download failed: %s\n", result.error().one_line().c_str());
    return 1;
  }
  // VmHWM, not getrusage: ru_maxrss survives exec and would carry the parent's peak
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // Dropping the six characters of "VmHWM:" leaves padding, the number and " kB"; stol skips the
    // first and stops at the last.
    if (line.rfind("VmHWM:", 0) == 0) std::printf("peak_rss_kib %ld\n", std::stol(line.substr(6)));
  }
  if (std::getenv("VELMARION_BENCH_DETAIL")) {
    std::fprintf(stderr, "  ours: last byte %.3f s, flushed %.3f s, decided %.3f s\n", last_byte,
                 flushed, decided);
  }
  return 0;
}

// "64M" parses as 64 with unit "M" and gives 64 << 20 = 67108864. An unknown unit leaves the
// number as bytes, and text without a leading number makes stoull throw.
std::uint64_t parse_size(const std::string& text) {
  std::size_t used = 0;
  std::uint64_t value = std::stoull(text, &used);
  std::string unit = text.substr(used);
  if (unit == "K" || unit == "KiB") value <<= 10;
  if (unit == "M" || unit == "MiB") value <<= 20;
  if (unit == "G" || unit == "GiB") value <<= 30;
  return value;
}

}  // namespace velmarion::bench
