// A secret key inside a checkout is one `git add -A` away from a commit, and from then on in every
// clone and in the history, encrypted or not: keygen says so, and writes it all the same.
#include "work_tree_warning.hpp"

#include <cstdio>

namespace velmarion::release_tool {

std::optional<std::filesystem::path> enclosing_git_work_tree(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::path folder =
      std::filesystem::weakly_canonical(std::filesystem::absolute(file, error), error)
          .parent_path();
  if (error) return std::nullopt;
  while (true) {
    std::error_code ignored;
    if (std::filesystem::exists(std::filesystem::symlink_status(folder / ".git", ignored))) {
      return folder;
    }
    if (folder == folder.root_path() || folder.empty()) return std::nullopt;
    folder = folder.parent_path();
  }
}

void warn_if_inside_git_work_tree(const std::filesystem::path& file) {
  const std::optional<std::filesystem::path> work_tree = enclosing_git_work_tree(file);
  if (!work_tree) return;
  std::fprintf(stderr,
               "velmarion-release: warning: the secret key %s is inside the git work tree %s: a "
               "`git add` there would commit it, and a commit keeps it in every clone and in the "
               "history; move it to a folder outside the checkout\n",
               file.c_str(), work_tree->c_str());
}

}  // namespace velmarion::release_tool
