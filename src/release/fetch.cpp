#include "release/fetch.hpp"

#include "net/http_client.hpp"
#include "release/texts.hpp"

namespace velmarion {
namespace {

// The attempt's failure is the HTTP layer's one-line description alone: the causes beneath it
// (the transport's own words) would only repeat it less readably.
InstallerError outermost_only(InstallerError error) { return InstallerError(error.outermost()); }

}  // namespace

Result<InstallerManifest> fetch_manifest(HttpsClient& client, const std::string& address) {
  HttpResponse response = TRY(client.get(address).map_error(outermost_only));
  TRY(response.error_for_status().map_error(outermost_only));
  // a body that does not arrive whole in time cannot be decoded either
  const std::string body = TRY(response.read_to_end().map_error(outermost_only));
  InstallerManifest manifest = TRY(parse_manifest(body));
  TRY(validate_manifest(manifest));
  return manifest;
}

}  // namespace velmarion
