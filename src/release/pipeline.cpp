#include "release/pipeline.hpp"

#include "install/place.hpp"
#include "install/unpack.hpp"
#include "package/download.hpp"
#include "release/texts.hpp"

namespace velmarion {
namespace {

void enter(StagingStep step, Staging& staging, StagingObserver* observer) {
  if (observer != nullptr) observer->before(step, staging);
}

}  // namespace

std::optional<StagingStep> step_of(const InstallerError& error) {
  switch (error.kind()) {
    case ErrorKind::Client: return StagingStep::Client;
    case ErrorKind::Lookup: return StagingStep::Lookup;
    case ErrorKind::Workspace: return StagingStep::Workspace;
    case ErrorKind::Transfer: return StagingStep::Download;
    case ErrorKind::Verification: return StagingStep::Verification;
    case ErrorKind::Unpack: return StagingStep::Unpack;
    case ErrorKind::BundleCheck: return StagingStep::BundleCheck;
    case ErrorKind::Unspecified: return std::nullopt;
  }
  return std::nullopt;
}

Status stage_release(Staging& staging, EventSender& events, const InstallerSettings& settings,
                     ClientLimits limits, StagingObserver* observer) {
  events.send(stage::Preparing{});

  enter(StagingStep::Client, staging, observer);
  staging.client.emplace(TRY(build_http_client(settings.curl_library, settings.root_certs_pem, limits)
                                 .map_error(in_context(CLIENT_TEXT, ErrorKind::Client))));

  enter(StagingStep::Lookup, staging, observer);
  staging.lookup.emplace(TRY(look_up_release(*staging.client, settings.source)));
  const InstallerManifest& manifest = staging.lookup->manifest;

  enter(StagingStep::Workspace, staging, observer);
  staging.workspace.emplace(
      TRY(Workspace::create(WORKSPACE_PREFIX)
              .map_error(in_context(WORKSPACE_TEXT, ErrorKind::Workspace))));

  // the download decides the package too: its errors tell the transfer from the verification
  enter(StagingStep::Download, staging, observer);
  const std::filesystem::path package_path = staging.workspace->path() / PACKAGE_FILE_NAME;
  staging.signature.emplace(TRY(download_package(*staging.client, package_of(manifest),
                                                 settings.release_public_key, package_path,
                                                 events)));

  events.send(stage::Installing{manifest.version});
  enter(StagingStep::Unpack, staging, observer);
  staging.bundle = TRY(unpack_package(staging.workspace->path(), package_path, settings.tools));
  return {};
}

Status place_release(const Staging& staged, EventSender& events, const ToolPaths& tools) {
  const std::string& version = staged.lookup->manifest.version;
  TRY(place_bundle(staged.bundle));
  events.send(stage::Launching{version});
  TRY(launch_installed_app(tools));
  events.send(stage::Finished{version});
  return {};
}

Status run_install_pipeline(EventSender& events, const InstallerSettings& settings,
                            ClientLimits limits) {
  // a retry is a new run: it asks the addresses the environment names now
  InstallerSettings run = settings;
  run.source = ReleaseSource::from_environment(settings.source);
  // dropped before this returns: the workspace is gone before a failure is reported
  Staging staging;
  TRY(stage_release(staging, events, run, limits));
  return place_release(staging, events, run.tools);
}

}  // namespace velmarion
