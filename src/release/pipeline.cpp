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
  ReleaseLookup found = TRY(look_up_release(*run.client, run.settings.source));
  run.observer.found(*run.client, found);
  run.manifest.emplace(std::move(found.manifest));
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

// The work of a step that has a call of its own.
Status perform(PipelineStep step, Run& run) {
  switch (step) {
    case PipelineStep::Client: return build_client(run);
    case PipelineStep::Lookup: return look_up(run);
    case PipelineStep::Workspace: return make_workspace(run);
    case PipelineStep::Download: return download(run);
    case PipelineStep::Unpack: return unpack(run);
    case PipelineStep::Place: return place_bundle(run.bundle);
    case PipelineStep::Launch: return launch_installed_app(run.settings.tools);
    case PipelineStep::Verify:  // inside the download's call
    case PipelineStep::Bundle:  // inside unpacking's call
      return {};
  }
  return {};
}

// Sends the event; a run goes on whether the window still listens or not.
void send(StepEvent event, Run& run) {
  switch (event) {
    case StepEvent::None: break;
    case StepEvent::Preparing: run.events.send(stage::Preparing{}); break;
    case StepEvent::Installing: run.events.send(stage::Installing{run.manifest->version}); break;
    case StepEvent::Launching: run.events.send(stage::Launching{run.manifest->version}); break;
  }
}

// The steps of the table before `end`, in order; after the last of them all, Finished.
Status run_steps(Run& run, std::size_t end) {
  for (std::size_t i = 0; i < end; ++i) {
    const StepEntry& entry = PIPELINE_STEPS[i];
    if (entry.call != entry.step) continue;
    send(entry.event_before, run);
    run.observer.before(entry.step);
    Status done = perform(entry.step, run);
    if (done) continue;
    InstallerError error = std::move(done).error();
    if (!entry.failure_heading.empty()) error = context(entry.failure_heading, std::move(error));
    return fail(std::move(error).labelled(entry.name));
  }
  if (end == PIPELINE_STEPS.size()) {
    run.events.send(stage::Finished{std::move(run.manifest->version)});
  }
  return {};
}

Status run_pipeline(EventSender& events, const InstallerSettings& settings, ClientLimits limits,
                    PipelineObserver& observer, std::size_t end) {
  Run run{events, settings, limits, observer};
  Status result = run_steps(run, end);
  run.end();
  return result;
}

}  // namespace

Status dry_run_release(EventSender& events, const InstallerSettings& settings,
                       PipelineObserver& observer, ClientLimits limits) {
  return run_pipeline(events, settings, limits, observer,
                      static_cast<std::size_t>(PipelineStep::Place));
}

Status run_install_pipeline(EventSender& events, const InstallerSettings& settings,
                            ClientLimits limits) {
  // A retry is a new run: every run reads the release addresses afresh, so it asks those the
  // environment names now.
  InstallerSettings run = settings;
  run.source = ReleaseSource::from_environment(settings.source);
  PipelineObserver nobody;
  return run_pipeline(events, run, limits, nobody, PIPELINE_STEPS.size());
}

}  // namespace velmarion
