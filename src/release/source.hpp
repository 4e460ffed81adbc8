// ReleaseSource: where the installer looks for the newest stable release, and the lookup itself.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "release/manifest.hpp"

namespace velmarion {

class HttpsClient;

inline constexpr std::string_view RELEASE_TARGET = "darwin";
inline constexpr std::string_view RELEASE_ARCH = "x86_64";

struct ReleaseSource {
  std::string channel_url;
  std::string api_base_url;

  // VELMARION_INSTALLER_CHANNEL_URL and VELMARION_INSTALLER_API_URL taken verbatim when set
  // (even empty); unset or not valid UTF-8 gives the built-in default.
  static ReleaseSource from_environment();
};

// The channel address, then the API address.
std::array<std::string, 2> manifest_addresses(const ReleaseSource& source);

// True for addresses beginning with "https://" or "http://127.0.0.1:" (byte for byte).
bool is_allowed_release_address(std::string_view address);

// Tries the channel address, then the API address; the first manifest that passes every check,
// or one message-only error ("发布服务必须使用 HTTPS", or "无法获取有效的 Stable 安装包：" and both
// attempts' entries joined by "；").
Result<InstallerManifest> find_release_manifest(HttpsClient& client, const ReleaseSource& source);

// The same lookup, with what a report of it names besides the manifest.
struct ReleaseLookup {
  InstallerManifest manifest;
  std::string address;                // the manifest address that answered
  std::vector<InstallerError> failures;  // the attempts that failed before it, address on top
};
Result<ReleaseLookup> look_up_release(HttpsClient& client, const ReleaseSource& source);

}  // namespace velmarion
