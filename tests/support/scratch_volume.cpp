/*
 * Mounts a small file system on a folder inside a scratch directory and takes it down again, one
 * way on Linux and another elsewhere. make() builds the object first, because its folder_ holds
 * the mount point, and then mounts. A non-empty mounted_ tells the destructor to unmount, which
 * happens before folder_ is destroyed.
 */
#include "support/scratch_volume.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#else
#include "install/process.hpp"
#endif

namespace velmarion::testing {

namespace fs = std::filesystem;

// The header only declares this type, so code elsewhere cannot build the token, while
// std::make_unique can still call the public constructor.
struct ScratchVolume::Made {};

#if defined(__linux__)

namespace {

// This process's own mount namespace, whose mounts reach no other process; the reason when it
// cannot have one.
std::string private_mounts() {
  // The static runs this once per process. A failure is kept too: later calls return the same
  // reason without another attempt.
  static const std::string why_not = [] {
    // unshare moves only the calling thread; threads and processes it starts afterwards inherit
    // the new namespace.
    if (::unshare(CLONE_NEWNS) != 0) {
      return "no mount namespace of its own: " + std::string(std::strerror(errno));
    }
    // The new namespace copies the old one's mounts with their sharing, so without this step a
    // later mount could still spread to other namespaces.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return "its mounts cannot be made private: " + std::string(std::strerror(errno));
    }
    return std::string();
  }();
  return why_not;
}

}  // namespace

std::unique_ptr<ScratchVolume> ScratchVolume::make(std::string& why_not) {
  why_not = private_mounts();
  if (!why_not.empty()) return nullptr;
  auto volume = std::make_unique<ScratchVolume>(Made{});
  // Set before the mount is tried, so after a failed mount the destructor still calls umount2,
  // whose error is ignored.
  volume->mounted_ = volume->folder_.path() / "volume";
  fs::create_directory(volume->mounted_);
  if (::mount("velmarion-test-volume", volume->mounted_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=16m,mode=0755") != 0) {
    why_not = "cannot mount a tmpfs: " + std::string(std::strerror(errno));
    return nullptr;
  }
  return volume;
}

ScratchVolume::~ScratchVolume() {
  // MNT_DETACH takes the mount out of the tree at once, even with files still open; the kernel
  // frees it after the last use.
  if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
}

#else

namespace {

// hdiutil with `args`; the reason when it fails.
std::string hdiutil(const std::vector<std::string>& args) {
  auto ran = run_child("/usr/bin/hdiutil", args, StreamMode::Null, StreamMode::Capture,
                       StreamMode::Capture);
  if (!ran) return "cannot run hdiutil: " + ran.error().one_line();
  if (!ran->success()) return "hdiutil " + args.front() + " failed: " + ran->err;
  return {};
}

}  // namespace

std::unique_ptr<ScratchVolume> ScratchVolume::make(std::string& why_not) {
  auto volume = std::make_unique<ScratchVolume>(Made{});
  const fs::path image = volume->folder_.path() / "volume.dmg";
  const fs::path mounted = volume->folder_.path() / "volume";
  fs::create_directory(mounted);
  why_not = hdiutil({"create", "-size", "16m", "-fs", "HFS+", "-volname", "VelmarionTest",
                     "-layout", "NONE", image.string()});
  if (!why_not.empty()) return nullptr;
  why_not = hdiutil({"attach", "-nobrowse", "-noverify", "-noautoopen", "-mountpoint",
                     mounted.string(), image.string()});
  if (!why_not.empty()) return nullptr;
  // Set only after the attach, so a failed create or attach leaves it empty and the destructor has
  // nothing to detach.
  volume->mounted_ = mounted;
  return volume;
}

ScratchVolume::~ScratchVolume() {
  if (!mounted_.empty()) hdiutil({"detach", "-force", mounted_.string()});
}

#endif

}  // namespace velmarion::testing
