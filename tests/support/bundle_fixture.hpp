// Test fixtures: Velmarion.app bundle trees, and .tar.gz packages made from them with real tar.
// The helpers throw std::runtime_error when they cannot make what was asked for, which fails
// the calling test with the reason.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmarion::testing {

inline constexpr std::string_view FIXTURE_IDENTIFIER = "com.dorvanek.desktop";
inline constexpr std::string_view FIXTURE_EXECUTABLE = "dorvanek-desktop-shell";

// The fixture application leaves its mark at $VELMARION_TEST_MARK when that is set, else at
// $HOME/velmarion-launched. The mark is one line, "<pid> <session id>", written atomically.
inline constexpr const char* LAUNCH_MARK_VARIABLE = "VELMARION_TEST_MARK";
inline constexpr std::string_view LAUNCH_MARK_NAME = "velmarion-launched";

enum class PlistFormat { Xml, Binary, Unreadable };

enum class ExecutableKind {
  Script,        // an executable shell script that leaves the launch mark
  Directory,     // a directory in place of the executable
  LinkToScript,  // a relative symbolic link to the script, kept in Contents/Resources
  DanglingLink,  // a symbolic link to nothing
  Missing,       // Contents/MacOS exists, the executable does not
};

struct BundleOptions {
  std::string top_name = "Velmarion.app";  // the bundle folder's name
  std::string wrapper;                     // when set, the bundle sits inside this folder
  ExecutableKind executable = ExecutableKind::Script;
  // CFBundleIdentifier; none at all when empty
  std::optional<std::string> identifier = std::string(FIXTURE_IDENTIFIER);
  PlistFormat plist = PlistFormat::Xml;
};

// Writes the bundle tree into the existing directory `parent` (inside options.wrapper when that
// is set) and returns the bundle's path.
std::filesystem::path write_bundle(const std::filesystem::path& parent, const BundleOptions& options = {});

// Writes a gzip-compressed tar archive whose single top-level entry is the bundle (or its
// wrapper) to `package`, with /usr/bin/tar. With the default options this is a complete, valid
// package whose application leaves the launch mark when started.
void write_package(const std::filesystem::path& package, const BundleOptions& options = {});

// A property list of string values as an XML or a binary ("bplist00") property list.
std::string xml_plist(const std::vector<std::pair<std::string, std::string>>& entries);
std::string binary_plist(const std::vector<std::pair<std::string, std::string>>& entries);

struct LaunchMark {
  long pid = 0;
  long session = 0;
};

// Polls for the launch mark at `path` until it appears or `limit` has passed.
std::optional<LaunchMark> wait_for_launch_mark(const std::filesystem::path& path,
                                               std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace velmarion::testing
