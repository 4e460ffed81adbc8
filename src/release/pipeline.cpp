#include "release/pipeline.hpp"

#include "install/place.hpp"
#include "install/unpack.hpp"
#include "package/download.hpp"
#include "release/texts.hpp"

namespace velmarion {
namespace {

void enter(StagingStep step, Staging& staging, StagingObserver* observer) {
  if (observer != nullptr) observer->before(step, staging);
  staging.step = step;
}

}  // namespace

Status stage_release(Staging& staging, EventSender& events, const InstallerSettings& settings,
                     const ReleaseSource& source, ClientLimits limits,
                     StagingObserver* observer) {
  events.send(stage::Preparing{});

  enter(StagingStep::Client, staging, observer);
  staging.client.emplace(TRY(build_http_client(settings.curl_library, settings.root_certs_pem, limits)
                                 .map_error(in_context(CLIENT_TEXT))));

  enter(StagingStep::Lookup, staging, observer);
  staging.lookup.emplace(TRY(look_up_release(*staging.client, source)));
  const InstallerManifest& manifest = staging.lookup->manifest;

  enter(StagingStep::Workspace, staging, observer);
  staging.workspace.emplace(
      TRY(Workspace::create(WORKSPACE_PREFIX).map_error(in_context(WORKSPACE_TEXT))));

  // the download decides the package too: it names the part a failure came from
  enter(StagingStep::Download, staging, observer);
  const std::filesystem::path package_path = staging.workspace->path() / PACKAGE_FILE_NAME;
  DownloadPart part = DownloadPart::Transfer;
  Result<minisign::Signature> signature =
      download_package(*staging.client, package_of(manifest), settings.release_public_key,
                       package_path, events, &part);
  if (!signature) {
    // by hand: the step is corrected before the error goes up
    if (part == DownloadPart::Verification) staging.step = StagingStep::Verification;
    return fail(std::move(signature.error()));
  }
  staging.signature = std::move(*signature);

  events.send(stage::Installing{manifest.version});
  enter(StagingStep::Unpack, staging, observer);
  const std::filesystem::path bundle =
      TRY(extract_package(staging.workspace->path(), package_path, settings.tools));
  enter(StagingStep::BundleCheck, staging, observer);
  TRY(check_bundle(bundle, settings.tools));
  staging.bundle = bundle;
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
                            const ReleaseSource& source, ClientLimits limits) {
  // dropped before this returns: the workspace is gone before a failure is reported
  Staging staging;
  TRY(stage_release(staging, events, settings, source, limits));
  return place_release(staging, events, settings.tools);
}

}  // namespace velmarion
