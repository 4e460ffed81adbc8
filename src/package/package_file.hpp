// PackageFile: the package being written; one owner of its descriptor, complete writes, flush.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "shell/error.hpp"

namespace velmarion {

class PackageFile {
 public:
  // Creates or truncates `path` for writing, mode 0666 before the umask. Fails with the
  // operating system's error.
  static Result<PackageFile> create(const std::filesystem::path& path);

  PackageFile(PackageFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  PackageFile& operator=(PackageFile&&) = delete;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  // Writes every byte: short writes go on with the rest, interrupted writes are repeated, and a
  // write that accepts nothing is an error.
  Status write_all(std::span<const std::byte> bytes);

  // Data and metadata to stable storage: the full flush on macOS, fsync elsewhere.
  Status flush_to_stable_storage();

 private:
  explicit PackageFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace velmarion
