// fetch_manifest: one attempt at one manifest address, over the HTTPS client.
#pragma once

#include <string>

#include "base/error.hpp"
#include "release/manifest.hpp"

namespace velmarion {

class HttpsClient;

// One attempt at one manifest address: a manifest that passed every check, or the attempt's
// failure as one message (without the address in front).
Result<InstallerManifest> fetch_manifest(HttpsClient& client, const std::string& address);

}  // namespace velmarion
