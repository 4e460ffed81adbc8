// PackageFile: the package being written; one owner of its descriptor, complete writes, flush.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace velmarion {

inline constexpr std::uint64_t FLUSH_AHEAD_STEP = 32 * 1024 * 1024;

// Flushes a file's data so far on a thread of its own whenever another `step` bytes have been
// written, so that the disk keeps pace with the writer and the flush that decides has little
// left to do. A failed flush is kept for that final one to report: the system tells a write-out
// error only once, to the first flush that sees it.
class FlushAhead {
 public:
  // Starts the thread; when no thread can be had, nothing is flushed ahead.
  FlushAhead(int fd, std::uint64_t step);
  FlushAhead(const FlushAhead&) = delete;
  FlushAhead& operator=(const FlushAhead&) = delete;
  // Stops, as stop() does, so the descriptor is never flushed after its owner closed it.
  ~FlushAhead();

  // `total` bytes of the file have been written.
  void written(std::uint64_t total);

  // Stops the thread once the flushes already asked for are done; fails with the error of the
  // first that failed.
  Status stop();

 private:
  void run();

  const int fd_;
  const std::uint64_t step_;
  std::uint64_t announced_ = 0;  // writer's side: the total last handed to the thread
  std::uint64_t target_ = 0;     // what the thread is to flush up to
  std::uint64_t flushed_ = 0;    // thread's side: flushed up to here
  std::optional<InstallerError> error_;  // the first failed flush's
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

class PackageFile {
 public:
  // Creates or truncates `path` for writing, mode 0666 before the umask. Fails with the
  // operating system's error. Every `flush_step` bytes the data so far is flushed ahead on a
  // thread of its own (0: never).
  static Result<PackageFile> create(const std::filesystem::path& path,
                                    std::uint64_t flush_step = FLUSH_AHEAD_STEP);

  PackageFile(PackageFile&& other) noexcept = default;
  PackageFile& operator=(PackageFile&&) = delete;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  // Writes every byte: short writes go on with the rest, interrupted writes are repeated, and a
  // write that accepts nothing is an error.
  Status write_all(std::span<const std::byte> bytes);

  // Data and metadata to stable storage: the full flush on macOS, fsync elsewhere. Stops the
  // flushing ahead first; fails when this flush or one of those ahead of it failed.
  Status flush_to_stable_storage();

 private:
  explicit PackageFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  std::uint64_t written_ = 0;  // bytes written so far
  std::unique_ptr<FlushAhead> ahead_;
};

}  // namespace velmarion
