// The install pipeline in two halves: staging (the client, the release lookup, the workspace, the
// download and its verification, unpacking and the bundle checks, ending with a proved bundle in
// the workspace) and placing (placement and launch). The installer runs both in a row;
// `velmarion-release check` runs staging only.
#pragma once

#include <filesystem>
#include <optional>

#include "base/channel.hpp"
#include "base/error.hpp"
#include "net/client_limits.hpp"
#include "net/http_client.hpp"
#include "package/minisign_format.hpp"
#include "release/installer_settings.hpp"
#include "release/lookup.hpp"
#include "release/source.hpp"
#include "release/workspace.hpp"

namespace velmarion {

// The steps of staging. A failure is known by its step, whatever its message says, from the
// kind its error carries (step_of); the public events are coarser (key and signature
// preparation fail before the first Downloading event, unpacking and the bundle checks both
// during Installing).
enum class StagingStep { Client, Lookup, Workspace, Download, Verification, Unpack, BundleCheck };

// The staging step an error of staging comes from; none for an error of another kind.
std::optional<StagingStep> step_of(const InstallerError& error);

// What staging has made so far. The members are destroyed in the reverse
// of their order here: the workspace (after the client and the lookup) is removed before the
// manifest and the client are released, and a caller that reports a failure after dropping this
// value reports it with the workspace gone. Keep that order.
struct Staging {
  std::optional<HttpsClient> client;
  std::optional<ReleaseLookup> lookup;
  std::optional<Workspace> workspace;
  std::optional<minisign::Signature> signature;  // the signature that verified the package
  std::filesystem::path bundle;                  // the proved bundle, inside the workspace
};

// Called by staging on its thread before the steps that begin with a call of their own (the
// bundle checks are part of unpacking's), with what it has made so far; the installer passes
// none. The release tool's check reports the steps through it.
class StagingObserver {
 public:
  virtual ~StagingObserver() = default;
  virtual void before(StagingStep next, Staging& so_far) = 0;
};

// Stages the release that settings.source names into `staging`, sending Preparing, Downloading …,
// Verifying and Installing through `events`. On failure whatever staging made is still in
// `staging` (the caller's to drop); the error's outermost message names the failure and
// step_of(error) the step. The product keeps the client's limits; tests shorten them.
Status stage_release(Staging& staging, EventSender& events, const InstallerSettings& settings,
                     ClientLimits limits = {}, StagingObserver* observer = nullptr);

// Moves the staged bundle into Applications and opens it, sending Launching and Finished.
Status place_release(const Staging& staged, EventSender& events, const ToolPaths& tools);

// Staging and placing in a row: sends Preparing … Finished through `events` and returns success,
// or the error whose outermost message names the failed step, once the workspace is gone. Never
// sends Failed: the worker does. The release addresses are read afresh for every run, from the
// environment over settings.source (ReleaseSource::from_environment).
Status run_install_pipeline(EventSender& events, const InstallerSettings& settings,
                            ClientLimits limits = {});

}  // namespace velmarion
