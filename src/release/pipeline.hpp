// The install pipeline: its steps as one table of names, headings and sections, and the run that
// takes them in order. The installer runs every step; `velmarion-release check` runs those before
// placement, as a dry run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/channel.hpp"
#include "base/error.hpp"
#include "install/unpack.hpp"
#include "net/client_limits.hpp"
#include "net/http_client.hpp"
#include "package/minisign_format.hpp"
#include "package/package_check.hpp"
#include "release/installer_settings.hpp"
#include "release/lookup.hpp"
#include "release/texts.hpp"

namespace velmarion {

// The steps of an installation, in their order.
enum class PipelineStep : std::uint8_t {
  Client,
  Lookup,
  Workspace,
  Download,
  Verify,
  Unpack,
  Bundle,
  Place,
  Launch,
};

// A step's entry: what the pages, the check tool and the failures know it by. What a step does
// and the event before it are written out in the run itself (pipeline.cpp).
struct StepEntry {
  PipelineStep step;
  // the step's word in `velmarion-release check`'s report and manual page, and the label its
  // failures carry
  std::string_view name;
  // put over the step's error as its outermost message; empty: the error passes on unchanged
  std::string_view failure_heading;
  // the step's section of the troubleshooting page
  std::string_view section;
};

// Verify and bundle run inside the download's and the unpacking's calls, which label their
// failures with these names themselves.
inline constexpr std::array<StepEntry, 9> PIPELINE_STEPS = {{
    {PipelineStep::Client, "client", CLIENT_TEXT, "Preparing"},
    {PipelineStep::Lookup, "lookup", {}, "Looking up the release"},
    {PipelineStep::Workspace, "workspace", WORKSPACE_TEXT, "Preparing"},
    {PipelineStep::Download, "download", {}, "Downloading the package"},
    {PipelineStep::Verify, VERIFICATION_LABEL, {}, "Verifying the package"},
    {PipelineStep::Unpack, "unpack", {}, "Unpacking and checking the bundle"},
    {PipelineStep::Bundle, BUNDLE_CHECK_LABEL, {}, "Unpacking and checking the bundle"},
    {PipelineStep::Place, "place", {}, "Placing the application"},
    {PipelineStep::Launch, "launch", {}, "Starting the application"},
}};

// Each step sits at its own number, so a step finds its entry at once.
constexpr bool steps_in_order() {
  for (std::size_t i = 0; i < PIPELINE_STEPS.size(); ++i) {
    if (static_cast<std::size_t>(PIPELINE_STEPS[i].step) != i) return false;
  }
  return true;
}
static_assert(steps_in_order());

// The table's entry of `step`.
constexpr const StepEntry& step_entry(PipelineStep step) {
  return PIPELINE_STEPS[static_cast<std::size_t>(step)];
}

// Told on the pipeline's thread what a run does and learns, as it happens; what it is told is
// its own to keep, the run keeps none of it. The installer's own run tells nobody;
// `velmarion-release check` reports the run through one.
class PipelineObserver {
 public:
  virtual ~PipelineObserver() = default;
  // A step with a call of its own is about to run; the event before it has been sent.
  virtual void before(PipelineStep) {}
  // What the lookup found: the manifest, and where (the address that answered, the attempts that
  // failed first), with the run's client.
  virtual void found(HttpsClient&, const InstallerManifest&, const LookupTrail&) {}
  // The signature that verified the package.
  virtual void verified(const minisign::Signature&) {}
  // The run ends, done or failed, and its workspace is removed right after this.
  virtual void leaving(const std::filesystem::path& /*workspace*/) {}
};

// Every step before placement, sending Preparing, Downloading …, Verifying and Installing through
// `events`: success once the bundle has been unpacked and proved in the workspace, or the error
// whose outermost message names the failure and whose label is the failed step's name. The
// workspace is gone when this returns. The addresses are settings.source as given. The product
// keeps the client's limits; tests shorten them.
Status dry_run_release(EventSender& events, const InstallerSettings& settings,
                       PipelineObserver& observer, ClientLimits limits = {});

// Every step, sending Preparing … Finished through `events`: success, or the error whose
// outermost message names the failed step, once the workspace is gone. Never sends Failed: the
// worker does.
Status run_install_pipeline(EventSender& events, const InstallerSettings& settings,
                            ClientLimits limits = {});

}  // namespace velmarion
