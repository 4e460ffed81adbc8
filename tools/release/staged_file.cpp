/*
 * Writes content under a temporary name beside the target, then gives it the final name in one
 * filesystem call. write() hands back an object that owns the temporary file, and commit()
 * publishes it. Until then the path in staged_ marks that ownership: the destructor unlinks
 * whatever it still names, so early returns need no cleanup.
 */
#include "staged_file.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include "base/unique_fd.hpp"
#include "base/write_all.hpp"

namespace velmarion::release_tool {
namespace {

namespace fs = std::filesystem;

mode_t current_umask() {
  // umask can only be read by setting it; the tool is single-threaded while it writes files.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

Result<StagedFile> StagedFile::write(const fs::path& target, std::string_view content,
                                     mode_t mode) {
  // A bare name such as "a.json" has no parent, so "." stands in. Sharing the directory keeps
  // rename and link within one filesystem.
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern =
      (directory / ("." + target.filename().string() + ".velmarion-release-XXXXXX")).string();
  UniqueFd fd(::mkstemp(pattern.data()));
  if (fd.get() < 0) return fail(os_context("cannot create a file in " + directory.string(), errno));
  StagedFile staged(target, pattern);

  // fchmod ignores the umask, so it is applied by hand: 0666 under umask 022 gives 0644.
  if (::fchmod(fd.get(), mode & ~current_umask()) != 0) {
    return fail(os_context("cannot set the mode of " + pattern, errno));
  }
  TRY(write_all(fd.get(), content).map_error(in_context("cannot write " + pattern)));
  if (::fsync(fd.get()) != 0) return fail(os_context("cannot flush " + pattern, errno));
  if (fd.close() != 0) return fail(os_context("cannot write " + pattern, errno));
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), staged_(std::move(other.staged_)) {
  // A moved-from path has unspecified contents; clearing it stops two destructors unlinking one
  // file.
  other.staged_.clear();
}

StagedFile::~StagedFile() {
  if (!staged_.empty()) ::unlink(staged_.c_str());
}

Status StagedFile::commit(Replace replace) {
  if (staged_.empty()) return fail("nothing staged for " + target_.string());
  if (replace == Replace::Allowed) {
    if (::rename(staged_.c_str(), target_.c_str()) != 0) {
      return fail(os_context("cannot write " + target_.string(), errno));
    }
  } else {
    // link refuses an existing name, which rename would silently replace
    if (::link(staged_.c_str(), target_.c_str()) != 0) {
      // Saved first, since building the message could overwrite errno.
      const int error = errno;
      if (error == EEXIST) return fail(target_.string() + " already exists");
      return fail(os_context("cannot write " + target_.string(), error));
    }
    ::unlink(staged_.c_str());
  }
  staged_.clear();
  return {};
}

}  // namespace velmarion::release_tool
