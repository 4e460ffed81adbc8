// TempFolder: a private temporary folder, removed with everything in it when its owner goes;
// and the user's temporary directory it is made in.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace velmarion {

// The user's temporary directory: TMPDIR when set and not empty, else the one the system reports
// for the user, else /tmp; made absolute against the current directory.
std::filesystem::path user_temp_directory();


class TempFolder {
 public:
  // Creates `prefix` + six random letters and digits in the user's temporary directory; a name
  // that exists already is replaced by a new random one. Fails with the operating system's error.
  static Result<TempFolder> create(std::string_view prefix);

  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Removes the directory and its contents, without following symbolic links; a failure to
  // remove is ignored.
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace velmarion
