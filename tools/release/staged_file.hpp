// StagedFile: a file written in full beside its target and only then moved into place, so that
// a failed command leaves nothing behind and a reader never sees half a file.
#pragma once

#include <filesystem>
#include <string_view>

#include <sys/types.h>

#include "base/error.hpp"

namespace velmarion::release_tool {

enum class Replace { Allowed, Refused };

class StagedFile {
 public:
  // Writes `content` to a new hidden file in the target's directory with `mode` (less the
  // umask) and flushes it to disk. Fails with the operating system's error.
  static Result<StagedFile> write(const std::filesystem::path& target, std::string_view content,
                                  mode_t mode);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the staged file unless it was committed.
  ~StagedFile();

  // Moves the staged file to its target. With Replace::Refused an existing target is left alone
  // and the commit fails; the check and the move are one step, so no race can slip in between.
  Status commit(Replace replace);

  const std::filesystem::path& target() const { return target_; }

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path staged)
      : target_(std::move(target)), staged_(std::move(staged)) {}
  std::filesystem::path target_;
  std::filesystem::path staged_;  // empty once committed or moved from
};

}  // namespace velmarion::release_tool
