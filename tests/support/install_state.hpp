// What an installation leaves on disk, for the robustness tests: file trees compared byte for
// byte, release bundles that can be told apart, and the temporary directory's leftovers.
// The helpers throw std::runtime_error when they cannot make what was asked for, which fails
// the calling test with the reason.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmarion::testing {

struct TreeEntry {
  enum class Kind { File, Directory, Link, Other };
  Kind kind = Kind::Other;
  unsigned mode = 0;    // permission bits (links: 0)
  std::string content;  // a file's bytes, a link's target
  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

// Every entry under a root by its path relative to it ("" is the root), links not followed.
using FileTree = std::map<std::string, TreeEntry>;

// The tree at `root`; empty when nothing at all is there.
FileTree snapshot_tree(const std::filesystem::path& root);

// Empty when the trees are equal, else the first differences, one per line.
std::string tree_difference(const FileTree& expected, const FileTree& actual);

// Whether each entry of `part` is in `whole` unchanged: what a removal cut off midway leaves.
bool is_part_of(const FileTree& part, const FileTree& whole);

// A release of the Velmarion bundle whose every file says which release it is: nested folders,
// the executable, a property list, a relative link and `payload_size` random bytes.
struct ReleaseBundle {
  std::string package;  // the .tar.gz bytes, made with /usr/bin/tar
  FileTree tree;        // the bundle as /usr/bin/tar unpacks it here
};
ReleaseBundle make_release_bundle(std::string_view which, std::size_t payload_size = 65536);

// Unpacks `package` (.tar.gz bytes) into the existing directory `into` with /usr/bin/tar.
void unpack_release(const std::string& package, const std::filesystem::path& into);

// The names in `directory`, sorted; none when it cannot be read.
std::vector<std::string> directory_names(const std::filesystem::path& directory);

}  // namespace velmarion::testing
