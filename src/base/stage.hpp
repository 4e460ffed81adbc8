// InstallStage and InstallerEvent: where an installation stands, as the worker tells the window.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace velmarion {

namespace stage {
struct Preparing {
  friend bool operator==(const Preparing&, const Preparing&) = default;
};
struct Downloading {
  std::uint64_t downloaded = 0;  // bytes of the package received so far
  std::uint64_t total = 0;       // the package size the manifest announces
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Verifying {
  friend bool operator==(const Verifying&, const Verifying&) = default;
};
struct Installing {
  std::string version;
  friend bool operator==(const Installing&, const Installing&) = default;
};
struct Launching {
  std::string version;
  friend bool operator==(const Launching&, const Launching&) = default;
};
struct Finished {
  std::string version;
  friend bool operator==(const Finished&, const Finished&) = default;
};
struct Failed {
  std::string message;  // the one-line form of the error that ended the run
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace stage

// The variant's index is the stage's number, 0 to 6.
using InstallStage = std::variant<stage::Preparing, stage::Downloading, stage::Verifying,
                                  stage::Installing, stage::Launching, stage::Finished,
                                  stage::Failed>;

// One message on the worker channel: the stage the installation has just entered.
struct InstallerEvent {
  InstallStage stage;
  friend bool operator==(const InstallerEvent&, const InstallerEvent&) = default;
};

}  // namespace velmarion
