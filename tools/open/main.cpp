// velmarion-open: starts an application bundle's main executable, detached in a session of its
// own with the caller's standard streams, and exits 0 once it has started.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <spawn.h>
#include <sys/stat.h>

#include "install/child_attributes.hpp"
#include "plist_file.hpp"

extern char** environ;

namespace {

int refuse(const std::string& what) {
  std::fprintf(stderr, "velmarion-open: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: velmarion-open BUNDLE.app\n", stderr);
    return 2;
  }
  const std::filesystem::path bundle = argv[1];
  struct stat info {};
  if (::stat(bundle.c_str(), &info) != 0) return refuse(bundle.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return refuse(bundle.string() + ": not an application bundle");

  velmarion::tools::PlistString name =
      velmarion::tools::read_plist_string((bundle / "Contents" / "Info.plist").string(), "CFBundleExecutable");
  if (!name.ok()) return refuse(name.problem);
  // The executable's name is one file name inside Contents/MacOS, never a path out of it.
  if (name.value.empty() || name.value == "." || name.value == ".." ||
      name.value.find('/') != std::string::npos || name.value.find('\0') != std::string::npos) {
    return refuse(bundle.string() + ": unusable CFBundleExecutable \"" + name.value + "\"");
  }
  const std::filesystem::path executable = bundle / "Contents" / "MacOS" / name.value;
  if (::stat(executable.c_str(), &info) != 0) return refuse(executable.string() + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return refuse(executable.string() + ": not a regular file");

  // The application must not inherit this tool's terminal ties or signal state.
  const velmarion::ChildAttributes attributes(velmarion::ChildAttributes::Session::Own);
  if (velmarion::Status ready = attributes.ready(); !ready) return refuse(ready.error().one_line());

  std::string program = executable.string();
  char* child_argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn reports a failed exec, so success here means the application is running. It is
  // not waited for: once this tool exits, the application is adopted by the system.
  if (int error = ::posix_spawn(&pid, program.c_str(), nullptr, attributes.get(), child_argv, environ);
      error != 0) {
    return refuse("cannot start " + program + ": " + std::strerror(error));
  }
  return 0;
}
