/*
 * Saves the unpacked tree by renaming it, which needs no second copy of the data, and copies only
 * when the rename reports another file system.
 */
#include "check_keep.hpp"

#include <system_error>

namespace velmarion::release_tool {

namespace fs = std::filesystem;

void keep_unpacked(const fs::path& extracted, const fs::path& keep, const Steps& steps,
                   Facts& facts) {
  std::error_code error;
  // A run that ended before unpacking has no directory here, and then nothing is said or noted.
  if (fs::symlink_status(extracted, error).type() != fs::file_type::directory) return;
  fs::rename(extracted, keep, error);
  if (error == std::errc::cross_device_link) {
    error.clear();
    // Links are copied as links, so the copy has the same shape as a renamed tree.
    fs::copy(extracted, keep, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  }
  if (error) {
    steps.warn(facts, "cannot keep the unpacked files in " + keep.string() + ": " + error.message());
    return;
  }
  facts.kept = keep;
  steps.say("keep", "the unpacked files are in " + keep.string());
}

}  // namespace velmarion::release_tool
