/*
 * Tries the manifest addresses in order and returns the first manifest that fetch_manifest
 * accepts, or one error joined from the collected failures.
 */
#include "release/lookup.hpp"

#include <vector>

#include "net/http_client.hpp"
#include "release/fetch.hpp"
#include "release/texts.hpp"

namespace velmarion {

Result<InstallerManifest> find_release_manifest(HttpsClient& client, const ReleaseSource& source,
                                                LookupTrail* trail) {
  std::vector<InstallerError> failures;
  for (const std::string& address : manifest_addresses(source)) {
    // the rule applies to the full address just before it is requested
    if (!is_allowed_release_address(address)) return fail(HTTPS_REQUIRED_TEXT);
    Result<InstallerManifest> manifest = fetch_manifest(client, address);
    if (manifest) {
      // Written only on success: when the second address answers, the trail holds that address and
      // the first one's failure.
      if (trail != nullptr) *trail = LookupTrail{address, std::move(failures)};
      return manifest;
    }
    // A failed fetch moves on to the next address, whereas a refused address ends the lookup.
    failures.push_back(context(address, std::move(manifest).error()));
  }
  return fail(join(std::string(NO_VALID_RELEASE_TEXT), failures, ATTEMPT_SEPARATOR_TEXT));
}

}  // namespace velmarion
