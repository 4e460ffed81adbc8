#include "release/pipeline.hpp"

#include <optional>

#include "install/place.hpp"
#include "package/download.hpp"
#include "release/workspace.hpp"

namespace velmarion {
namespace {

// What one run has made so far, and where it tells what happens.
struct Run {
  EventSender& events;
  const InstallerSettings& settings;
  ClientLimits limits;
  PipelineObserver& observer;

  std::optional<HttpsClient> client{};
  std::optional<InstallerManifest> manifest{};
  std::optional<Workspace> workspace{};
  std::filesystem::path package{};  // inside the workspace
  std::filesystem::path bundle{};   // the proved bundle, inside the workspace

  // Releases what the run made in the reverse of its making: the workspace first, so that a
  // failure is reported with it gone, then the manifest and the client.
  void end() {
    if (workspace) {
      observer.leaving(workspace->path());
      workspace.reset();
    }
    manifest.reset();
    client.reset();
  }
};

Status build_client(Run& run) {
  run.client.emplace(TRY(build_http_client(run.settings.curl_library,
                                           run.settings.root_certs_pem, run.limits)));
  return {};
}

Status look_up(Run& run) {
  LookupTrail trail;
  run.manifest.emplace(TRY(find_release_manifest(*run.client, run.settings.source, &trail)));
  run.observer.found(*run.client, *run.manifest, trail);
  return {};
}

Status make_workspace(Run& run) {
  run.workspace.emplace(TRY(Workspace::create(WORKSPACE_PREFIX)));
  run.package = run.workspace->path() / PACKAGE_FILE_NAME;
  return {};
}

Status download(Run& run) {
  const minisign::Signature signature =
      TRY(download_package(*run.client, *run.manifest, run.settings.release_public_key,
                           run.package, run.events));
  run.observer.verified(signature);
  return {};
}

Status unpack(Run& run) {
  run.bundle = TRY(unpack_package(run.workspace->path(), run.package, run.settings.tools));
  return {};
}

Status place(Run& run) { return place_bundle(run.bundle); }

Status launch(Run& run) { return launch_installed_app(run.settings.tools); }

// One step's call, told to the observer first. A failure is labelled with the step's name (a
// label from inside the call stays) and gets the step's heading over it, where it has one.
Status run_step(Run& run, PipelineStep step, Status (*call)(Run&)) {
  run.observer.before(step);
  Status done = call(run);
  if (done) return {};
  const StepEntry& entry = step_entry(step);
  InstallerError error = std::move(done).error();
  if (!entry.failure_heading.empty()) error = context(entry.failure_heading, std::move(error));
  return fail(std::move(error).labelled(entry.name));
}

enum class Extent : std::uint8_t { DryRun, Install };

// The installation in the order of its work. Events are sent whether the window still listens or
// not.
Status run_steps(Run& run, Extent extent) {
  run.events.send(stage::Preparing{});
  TRY(run_step(run, PipelineStep::Client, build_client));
  TRY(run_step(run, PipelineStep::Lookup, look_up));
  TRY(run_step(run, PipelineStep::Workspace, make_workspace));
  TRY(run_step(run, PipelineStep::Download, download));  // sends Downloading …, Verifying
  run.events.send(stage::Installing{run.manifest->version});
  TRY(run_step(run, PipelineStep::Unpack, unpack));
  if (extent == Extent::DryRun) return {};  // the bundle is proved; nothing is placed
  TRY(run_step(run, PipelineStep::Place, place));
  run.events.send(stage::Launching{run.manifest->version});
  TRY(run_step(run, PipelineStep::Launch, launch));
  run.events.send(stage::Finished{std::move(run.manifest->version)});
  return {};
}

Status run_pipeline(EventSender& events, const InstallerSettings& settings, ClientLimits limits,
                    PipelineObserver& observer, Extent extent) {
  Run run{events, settings, limits, observer};
  Status result = run_steps(run, extent);
  run.end();
  return result;
}

}  // namespace

Status dry_run_release(EventSender& events, const InstallerSettings& settings,
                       PipelineObserver& observer, ClientLimits limits) {
  return run_pipeline(events, settings, limits, observer, Extent::DryRun);
}

Status run_install_pipeline(EventSender& events, const InstallerSettings& settings,
                            ClientLimits limits) {
  // A retry is a new run: every run reads the release addresses afresh, so it asks those the
  // environment names now.
  InstallerSettings run = settings;
  run.source = ReleaseSource::from_environment(settings.source);
  PipelineObserver nobody;
  return run_pipeline(events, run, limits, nobody, Extent::Install);
}

}  // namespace velmarion
