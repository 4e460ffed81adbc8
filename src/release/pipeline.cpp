#include "release/pipeline.hpp"

#include <optional>

#include "install/place.hpp"
#include "install/unpack.hpp"
#include "package/download.hpp"
#include "release/lookup.hpp"
#include "release/texts.hpp"
#include "release/workspace.hpp"

namespace velmarion {

Status run_install_pipeline(EventSender& events, const InstallerSettings& settings,
                            ClientLimits limits) {
  events.send(stage::Preparing{});

  Result<HttpsClient> client =
      build_http_client(settings.curl_library, settings.root_certs_pem, limits);
  if (!client) return fail(context(std::string(CLIENT_TEXT), std::move(client.error())));

  Result<InstallerManifest> manifest =
      find_release_manifest(*client, ReleaseSource::from_environment(settings.default_source));
  if (!manifest) return fail(std::move(manifest.error()));

  // declared after the client and the manifest, so it is removed before they are released
  Result<Workspace> workspace = Workspace::create(WORKSPACE_PREFIX);
  if (!workspace) return fail(context(std::string(WORKSPACE_TEXT), std::move(workspace.error())));

  const std::filesystem::path package_path = workspace->path() / PACKAGE_FILE_NAME;
  if (Result<minisign::Signature> downloaded = download_package(
          *client, package_of(*manifest), settings.release_public_key, package_path, events);
      !downloaded) {
    return fail(std::move(downloaded.error()));
  }

  events.send(stage::Installing{manifest->version});
  Result<std::filesystem::path> bundle =
      unpack_package(workspace->path(), package_path, settings.tools);
  if (!bundle) return fail(std::move(bundle.error()));
  if (Status placed = place_bundle(*bundle); !placed) return placed;

  events.send(stage::Launching{manifest->version});
  if (Status launched = launch_installed_app(settings.tools); !launched) return launched;

  events.send(stage::Finished{std::move(manifest->version)});
  return {};
}

}  // namespace velmarion
