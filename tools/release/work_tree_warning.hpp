// The warning keygen gives when the secret key is written inside a git work tree.
#pragma once

#include <filesystem>
#include <optional>

namespace velmarion::release_tool {

// The top of the git work tree that holds `file` (the nearest folder above it with a `.git`
// entry, folder or file), or nothing. Unreadable folders count as holding none.
std::optional<std::filesystem::path> enclosing_git_work_tree(const std::filesystem::path& file);

// Says on standard error, and why, when the secret key `file` lies inside a git work tree.
void warn_if_inside_git_work_tree(const std::filesystem::path& file);

}  // namespace velmarion::release_tool
