/*
 * Builds release packages and records directory trees, so that a test can compare what an
 * installation left with what the package holds. make_release_bundle() lays out a bundle, packs it
 * with tar, unpacks it again through unpack_release() and keeps a snapshot of the result as the
 * expected tree. A test can take its own snapshot_tree() of an installed copy and compare the two
 * with tree_difference(), or with is_part_of() when only a remainder is expected.
 */
#include "support/install_state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "install/process.hpp"
#include "support/bundle_fixture.hpp"
#include "support/files.hpp"
#include "support/release_fixture.hpp"

namespace velmarion::testing {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void give_up(const std::string& what) {
  throw std::runtime_error("install state: " + what);
}

// Every file of the release gets its mode, whatever the umask.
constexpr fs::perms PLAIN = fs::perms(0644);

TreeEntry entry_at(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) give_up("cannot examine " + path.string());
  TreeEntry entry;
  // Links return early with mode 0, since a link's own permission bits differ between systems and
  // would spoil comparisons.
  if (S_ISLNK(info.st_mode)) {
    entry.kind = TreeEntry::Kind::Link;
    entry.content = fs::read_symlink(path).string();
    return entry;
  }
  // Drops the file-type bits: 0100644 becomes 0644.
  entry.mode = info.st_mode & 07777;
  if (S_ISREG(info.st_mode)) {
    entry.kind = TreeEntry::Kind::File;
    entry.content = read_file(path);
  } else if (S_ISDIR(info.st_mode)) {
    entry.kind = TreeEntry::Kind::Directory;
  }
  return entry;
}

std::string describe(const TreeEntry& entry) {
  // Indexed by the enumerator's value, so the order must stay that of TreeEntry::Kind. A 12-byte
  // program reads "file mode 755, 12 bytes".
  static constexpr const char* kinds[] = {"file", "directory", "link", "other"};
  std::ostringstream text;
  text << kinds[static_cast<int>(entry.kind)] << " mode " << std::oct << entry.mode << std::dec;
  if (entry.kind == TreeEntry::Kind::Link) text << " -> " << entry.content;
  if (entry.kind == TreeEntry::Kind::File) text << ", " << entry.content.size() << " bytes";
  return text.str();
}

void run_tar(const std::vector<std::string>& arguments) {
  Result<ChildResult> tar = run_child("/usr/bin/tar", arguments, StreamMode::Null,
                                      StreamMode::Inherit, StreamMode::Inherit);
  if (!tar) give_up("tar: " + tar.error().one_line());
  if (!tar->success()) give_up("tar failed");
}

}  // namespace

FileTree snapshot_tree(const fs::path& root) {
  FileTree tree;
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) return tree;
  tree.emplace("", entry_at(root));
  // A file or a link as the root is the whole tree; the iterator below would throw on a file and
  // follow a link to a directory.
  if (!S_ISDIR(info.st_mode)) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Relative paths let trees in different places be compared.
    tree.emplace(it->path().lexically_relative(root).string(), entry_at(it->path()));
  }
  return tree;
}

std::string tree_difference(const FileTree& expected, const FileTree& actual) {
  std::string text;
  int shown = 0;
  auto note = [&](const std::string& line) {
    // Differences after the eighth are dropped to keep the text short. The first is always kept,
    // so an empty text means equal trees.
    if (shown++ < 8) text += line + "\n";
  };
  for (const auto& [path, entry] : expected) {
    auto found = actual.find(path);
    if (found == actual.end()) {
      note("missing: '" + path + "' (" + describe(entry) + ")");
    } else if (!(found->second == entry)) {
      // Two files of the same size and mode would be described alike, so the suffix says that the
      // bytes differ.
      note("changed: '" + path + "' (" + describe(entry) + " became " + describe(found->second) +
           (found->second.kind == entry.kind && found->second.mode == entry.mode ? ", other content"
                                                                                 : "") +
           ")");
    }
  }
  for (const auto& [path, entry] : actual) {
    if (!expected.contains(path)) note("extra: '" + path + "' (" + describe(entry) + ")");
  }
  return text;
}

bool is_part_of(const FileTree& part, const FileTree& whole) {
  // True for an empty `part`; entries found only in `whole` do not matter.
  return std::all_of(part.begin(), part.end(), [&](const auto& item) {
    auto found = whole.find(item.first);
    return found != whole.end() && found->second == item.second;
  });
}

ReleaseBundle make_release_bundle(std::string_view which, std::size_t payload_size) {
  ScratchDir stage("velmarion-release-");
  const fs::path bundle = write_bundle(stage.path());
  const fs::path resources = bundle / "Contents" / "Resources";
  const fs::path framework = bundle / "Contents" / "Frameworks" / "Engine.framework";
  fs::create_directories(resources / "zh-Hans.lproj");
  fs::create_directories(framework / "Versions" / "A");
  write_file(resources / "which", std::string(which) + "\n", PLAIN);
  write_file(resources / "zh-Hans.lproj" / "Localizable.strings",
             "\"title\" = \"Velmarion " + std::string(which) + "\";\n", PLAIN);
  // Hashing `which` ties the payload to the release. std::hash promises equal values only within
  // one run of the program, so the bytes must not be compared across runs.
  write_file(
      resources / "payload.bin",
      random_bytes(payload_size, static_cast<std::uint32_t>(std::hash<std::string_view>{}(which))),
      PLAIN);
  write_file(framework / "Versions" / "A" / "Engine", "engine " + std::string(which) + "\n",
             fs::perms(0755));
  // Relative targets keep the links valid wherever the bundle is unpacked.
  fs::create_symlink("A", framework / "Versions" / "Current");
  fs::create_symlink("Versions/Current/Engine", framework / "Engine");

  ReleaseBundle release;
  const fs::path package = stage.path() / "package.tar.gz";
  // With -C the archive's entries start at Velmarion.app instead of the scratch path.
  run_tar({"-czf", package.string(), "-C", stage.path().string(), "Velmarion.app"});
  release.package = read_file(package);

  // The tree is taken from an unpacked copy rather than from `bundle`, so it has the modes tar
  // gives on this machine.
  ScratchDir unpacked("velmarion-release-tree-");
  unpack_release(release.package, unpacked.path());
  release.tree = snapshot_tree(unpacked.path() / "Velmarion.app");
  return release;
}

void unpack_release(const std::string& package, const fs::path& into) {
  // A separate folder keeps the package file itself out of `into`.
  ScratchDir stage("velmarion-release-unpack-");
  const fs::path file = stage.path() / "package.tar.gz";
  write_file(file, package, PLAIN);
  run_tar({"-xzf", file.string(), "-C", into.string()});
}

std::vector<std::string> directory_names(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code forms end the loop instead of throwing; names read before an error are kept.
  for (auto it = fs::directory_iterator(directory, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velmarion::testing
