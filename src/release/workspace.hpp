// Workspace: the run's temporary directory, removed with everything in it when the run ends.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace velmarion {

// The user's temporary directory: TMPDIR when set and not empty, else the one the system reports
// for the user, else /tmp; made absolute against the current directory.
std::filesystem::path user_temp_directory();

class Workspace {
 public:
  // Creates `prefix` + six random letters and digits in the user's temporary directory; a name
  // that exists already is replaced by a new random one. Fails with the operating system's error.
  static Result<Workspace> create(std::string_view prefix);

  Workspace(Workspace&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  Workspace& operator=(Workspace&&) = delete;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  // Removes the directory and its contents, without following symbolic links; a failure to
  // remove is ignored.
  ~Workspace();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit Workspace(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace velmarion
