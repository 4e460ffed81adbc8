// A volume of a test's own: a small file system mounted on a fresh scratch folder, for what must
// cross from one volume to another (a rename that the system refuses with EXDEV).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/files.hpp"

namespace velmarion::testing {

class ScratchVolume {
 public:
  // A new volume: on Linux a tmpfs, mounted in a mount namespace of this process's own (made on
  // the first call; it needs the right to make one, as root has); on macOS a disk image attached
  // with hdiutil. Nothing when it cannot be made here, with the reason in `why_not`.
  static std::unique_ptr<ScratchVolume> make(std::string& why_not);

  struct Made;  // only make() makes one
  explicit ScratchVolume(const Made&) {}
  ScratchVolume(const ScratchVolume&) = delete;
  ScratchVolume& operator=(const ScratchVolume&) = delete;
  ~ScratchVolume();  // unmounted (detached) and removed

  const std::filesystem::path& path() const { return mounted_; }

 private:
  ScratchDir folder_{"velmarion-volume-"};
  std::filesystem::path mounted_;
};

}  // namespace velmarion::testing
