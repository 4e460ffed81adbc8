// PackageFile: the package being written; one owner of its descriptor, complete writes, flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "shell/error.hpp"

namespace velmarion {

inline constexpr std::uint64_t WRITEBACK_STEP = 8 * 1024 * 1024;

class PackageFile {
 public:
  // Creates or truncates `path` for writing, mode 0666 before the umask. Fails with the
  // operating system's error.
  static Result<PackageFile> create(const std::filesystem::path& path);

  PackageFile(PackageFile&& other) noexcept
      : fd_(other.fd_), written_(other.written_), written_back_(other.written_back_) {
    other.fd_ = -1;
  }
  PackageFile& operator=(PackageFile&&) = delete;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  // Writes every byte: short writes go on with the rest, interrupted writes are repeated, and a
  // write that accepts nothing is an error. Where the system allows it, the disk starts writing
  // what was written so far every WRITEBACK_STEP bytes, so that the flush at the end has little
  // left to wait for.
  Status write_all(std::span<const std::byte> bytes);

  // Data and metadata to stable storage: the full flush on macOS, fsync elsewhere.
  Status flush_to_stable_storage();

 private:
  explicit PackageFile(int fd) : fd_(fd) {}
  void start_writeback();
  int fd_;
  std::uint64_t written_ = 0;       // bytes written so far
  std::uint64_t written_back_ = 0;  // bytes whose writing-out has been started
};

}  // namespace velmarion
