// Files for tests: a scratch folder removed with everything in it, and whole files read and
// written in one call.
#pragma once

#include <filesystem>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmarion::testing {

// A fresh directory under the temporary directory, removed with everything in it at the end.
// Throws std::runtime_error when it cannot be made.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "velmarion-test-");
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read (a log the program never wrote).
std::string read_file(const std::filesystem::path& path);

// Replaces the file's content with `content`, then gives it `mode` when one is named. Throws
// std::runtime_error when the file cannot be written.
void write_file(const std::filesystem::path& path, std::string_view content,
                std::optional<std::filesystem::perms> mode = std::nullopt);
void write_file(const std::filesystem::path& path, std::span<const std::byte> content,
                std::optional<std::filesystem::perms> mode = std::nullopt);

}  // namespace velmarion::testing
