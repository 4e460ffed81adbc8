// The lookup: the channel address first, then the API address, until a manifest passes.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "release/manifest.hpp"
#include "release/source.hpp"

namespace velmarion {

class HttpsClient;

// Where a lookup found its manifest, for a report of it.
struct LookupTrail {
  std::string address;                   // the manifest address that answered
  std::vector<InstallerError> failures;  // the attempts that failed before it, address on top
};

// Tries the channel address, then the API address; the first manifest that passes every check,
// or one message-only error ("发布服务必须使用 HTTPS", or "无法获取有效的 Stable 安装包：" and both
// attempts' entries joined by "；"). Where the manifest came from goes into `trail` when one is
// given.
Result<InstallerManifest> find_release_manifest(HttpsClient& client, const ReleaseSource& source,
                                                LookupTrail* trail = nullptr);

}  // namespace velmarion
