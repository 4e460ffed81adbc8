// fetch_manifest: one attempt at one manifest address.
#include "net/http_client.hpp"
#include "release/manifest.hpp"

namespace velmarion {

tl::expected<InstallerManifest, std::string> fetch_manifest(HttpsClient& client,
                                                            const std::string& address) {
  // The attempt's failure text is the HTTP layer's one-line description alone: the causes
  // beneath it (curl's own words) would only repeat it less readably.
  Result<HttpResponse> response = client.get(address);
  if (!response) return tl::unexpected(response.error().outermost());
  if (Status status = response->error_for_status(); !status) {
    return tl::unexpected(status.error().outermost());
  }
  Result<std::string> body = response->read_to_end();
  if (!body) return tl::unexpected(body.error().outermost());
  tl::expected<InstallerManifest, std::string> manifest = parse_manifest(*body);
  if (!manifest) return manifest;
  if (std::optional<std::string> problem = validate_manifest(*manifest)) {
    return tl::unexpected(std::move(*problem));
  }
  return manifest;
}

}  // namespace velmarion
