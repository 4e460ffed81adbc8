/*
 * Builds application bundles on disk for tests, packs them, and waits for the sign that a started
 * one has run. write_bundle lays out the folders, encodes one list of entries as an XML or binary
 * property list, and places the executable in the form the options ask for. write_package runs
 * write_bundle in a scratch folder and hands the result to tar. Failures while building end in
 * give_up, which throws; wait_for_launch_mark instead returns an empty optional when time runs
 * out.
 */
#include "support/bundle_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

#include "install/process.hpp"
#include "support/files.hpp"

namespace velmarion::testing {
namespace {

namespace fs = std::filesystem;

// The fixture application. Its mark names the process and its session, so a test can tell that
// the launch tool detached it; the rename makes the mark appear whole or not at all.
#if defined(__linux__)
constexpr std::string_view APP_SCRIPT = R"(#!/bin/sh
mark="${VELMARION_TEST_MARK:-$HOME/velmarion-launched}"
read -r stat < /proc/$$/stat
set -- ${stat##*) }
printf '%s %s\n' "$$" "$4" > "$mark.partial" && /bin/mv -f "$mark.partial" "$mark"
)";
#else
// A Mac has no /proc, and POSIX's ps names no session: the process group stands in for it (a
// detached application leads both).
constexpr std::string_view APP_SCRIPT = R"(#!/bin/sh
mark="${VELMARION_TEST_MARK:-$HOME/velmarion-launched}"
group=$(/bin/ps -o pgid= -p $$)
printf '%s %s\n' "$$" $group > "$mark.partial" && /bin/mv -f "$mark.partial" "$mark"
)";
#endif

[[noreturn]] void give_up(const std::string& what) { throw std::runtime_error("bundle fixture: " + what); }

// Every file of the bundle gets its mode, whatever the umask.
constexpr fs::perms PLAIN = fs::perms(0644);

// A directory that already exists is no error, so callers may ask for overlapping paths.
void make_dirs(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) give_up("cannot create " + path.string() + ": " + error.message());
}

// The link comes first and the target second, the reverse of create_symlink. The target is not
// looked up, which lets the same helper make a dangling link.
void make_link(const fs::path& link, const fs::path& target) {
  std::error_code error;
  fs::create_symlink(target, link, error);
  if (error) give_up("cannot link " + link.string() + ": " + error.message());
}

// Works in a single pass over the input, so the ampersand of an inserted entity is not escaped
// again. Quotes stay as they are, which is fine in element text but would not be inside an
// attribute.
std::string xml_escaped(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// Writes the low bytes of value, highest first: 0x0123 in two bytes gives 0x01, 0x23. Higher bytes
// are dropped silently, so the caller must pick a sufficient width.
void append_big_endian(std::string& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = bytes; i-- > 0;) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An ASCII string object of a binary property list.
void append_binary_string(std::string& out, std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) give_up("binary plists here hold ASCII only");
  }
  // Lengths 0 to 14 fit in the low four bits of the marker; 15 there means that a separate length
  // follows. The 9 characters of Velmarion give 0x59, while the 18 of CFBundleExecutable give 0x5F
  // 0x11 0x00 0x12.
  if (text.size() < 15) {
    out.push_back(static_cast<char>(0x50 | text.size()));
  } else {
    if (text.size() > 0xFFFF) give_up("string too long for the binary plist writer");
    out.push_back(static_cast<char>(0x5F));
    out.push_back(static_cast<char>(0x11));  // a two-byte length follows
    append_big_endian(out, text.size(), 2);
  }
  out.append(text);
}

}  // namespace

// Entries appear in the order given, and a repeated key is written twice.
std::string xml_plist(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : entries) {
    xml += "\t<key>" + xml_escaped(key) + "</key>\n\t<string>" + xml_escaped(value) + "</string>\n";
  }
  xml += "</dict>\n</plist>\n";
  return xml;
}

std::string binary_plist(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Objects: the dictionary, then every key, then every value; one-byte object references.
  const std::size_t count = entries.size();
  // The dictionary marker has the same four-bit limit. With at most 14 entries the highest
  // reference is 28, which fits in one byte.
  if (count >= 15 || 2 * count + 1 > 0xFF) give_up("too many entries for the binary plist writer");
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  // Object 0, the dictionary, starts right after the 8-byte header.
  offsets.push_back(out.size());
  out.push_back(static_cast<char>(0xD0 | count));
  // With four entries the keys are objects 1 to 4 and the values 5 to 8. The loops below must
  // write them in that order, because a reference is an index into offsets.
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char>(1 + i));
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char>(1 + count + i));
  for (const auto& entry : entries) {
    offsets.push_back(out.size());
    append_binary_string(out, entry.first);
  }
  for (const auto& entry : entries) {
    offsets.push_back(out.size());
    append_binary_string(out, entry.second);
  }
  const std::uint64_t table_offset = out.size();
  // The table comes after the objects, so its own offset is larger than the entries in it and
  // settles their width.
  const std::size_t offset_size = table_offset <= 0xFF ? 1 : 2;
  for (std::uint64_t offset : offsets) append_big_endian(out, offset, offset_size);
  // The closing trailer has a fixed size of 32 bytes: 6 + 1 + 1 and three 8-byte numbers. Readers
  // locate it from the end of the data, so nothing may follow it.
  out.append(6, '\0');  // unused bytes and sort version
  out.push_back(static_cast<char>(offset_size));
  out.push_back(static_cast<char>(1));  // object reference size
  append_big_endian(out, offsets.size(), 8);
  append_big_endian(out, 0, 8);  // the top object is the dictionary
  append_big_endian(out, table_offset, 8);
  return out;
}

fs::path write_bundle(const fs::path& parent, const BundleOptions& options) {
  const fs::path bundle = options.wrapper.empty() ? parent / options.top_name
                                                  : parent / options.wrapper / options.top_name;
  const fs::path contents = bundle / "Contents";
  make_dirs(contents / "MacOS");
  make_dirs(contents / "Resources");

  std::vector<std::pair<std::string, std::string>> entries = {
      {"CFBundleExecutable", std::string(FIXTURE_EXECUTABLE)},
      {"CFBundleName", "Velmarion"},
      {"CFBundlePackageType", "APPL"},
  };
  // Without an identifier the key is left out altogether; an empty identifier would still be
  // written, with an empty value.
  if (options.identifier) entries.emplace_back("CFBundleIdentifier", *options.identifier);
  switch (options.plist) {
    case PlistFormat::Xml: write_file(contents / "Info.plist", xml_plist(entries), PLAIN); break;
    case PlistFormat::Binary: write_file(contents / "Info.plist", binary_plist(entries), PLAIN); break;
    case PlistFormat::Unreadable:
      write_file(contents / "Info.plist", "this is not a property list\n", PLAIN);
      break;
  }

  const fs::path executable = contents / "MacOS" / FIXTURE_EXECUTABLE;
  const fs::perms runnable = fs::perms(0755);
  switch (options.executable) {
    case ExecutableKind::Script: write_file(executable, APP_SCRIPT, runnable); break;
    case ExecutableKind::Directory: make_dirs(executable); break;
    case ExecutableKind::LinkToScript: {
      // The script sits in Resources under another name, and the link's target is relative to
      // Contents/MacOS, so it still resolves after the bundle is packed and unpacked elsewhere.
      const std::string real_name = std::string(FIXTURE_EXECUTABLE) + "-real";
      write_file(contents / "Resources" / real_name, APP_SCRIPT, runnable);
      make_link(executable, fs::path("..") / "Resources" / real_name);
      break;
    }
    case ExecutableKind::DanglingLink: make_link(executable, "../Resources/nothing-here"); break;
    case ExecutableKind::Missing: break;
  }
  return bundle;
}

void write_package(const fs::path& package, const BundleOptions& options) {
  // The stage must outlive the tar run below, which reads the tree from it.
  ScratchDir stage("velmarion-package-");
  write_bundle(stage.path(), options);
  // Naming the outermost folder, together with -C, keeps the stage's own path out of the archive.
  const std::string top = options.wrapper.empty() ? options.top_name : options.wrapper;
  Result<ChildResult> tar = run_child("/usr/bin/tar", {"-czf", package.string(), "-C", stage.path().string(), top},
                                      StreamMode::Null, StreamMode::Inherit, StreamMode::Inherit);
  // An empty result means the run itself reported an error; a result without success means that
  // tar ran and failed.
  if (!tar) give_up("tar: " + tar.error().one_line());
  if (!tar->success()) give_up("tar could not write " + package.string());
}

// The deadline uses the steady clock, so a change of the system time does not move it. It is
// tested after a read attempt, so even a limit of zero looks once.
std::optional<LaunchMark> wait_for_launch_mark(const fs::path& path, std::chrono::milliseconds limit) {
  const auto give_up_at = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Opened afresh in each round, because the file may not exist yet and appears by a rename.
    // Both numbers must parse before the mark counts.
    std::ifstream in(path);
    LaunchMark mark;
    if (in >> mark.pid >> mark.session) return mark;
    if (std::chrono::steady_clock::now() >= give_up_at) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace velmarion::testing
