// find_release_manifest: the channel address first, then the API address.
#include "net/http_client.hpp"
#include "release/source.hpp"

namespace velmarion {
namespace {
constexpr std::string_view HTTPS_REQUIRED_TEXT = "发布服务必须使用 HTTPS";
constexpr std::string_view NO_VALID_RELEASE_TEXT = "无法获取有效的 Stable 安装包：";
constexpr std::string_view ENTRY_SEPARATOR = "；";
}  // namespace

Result<InstallerManifest> find_release_manifest(HttpsClient& client, const ReleaseSource& source) {
  Result<ReleaseLookup> found = look_up_release(client, source);
  if (!found) return fail(std::move(found.error()));
  return std::move(found->manifest);
}

Result<ReleaseLookup> look_up_release(HttpsClient& client, const ReleaseSource& source) {
  std::vector<std::string> failures;
  for (const std::string& address : manifest_addresses(source)) {
    // the rule applies to the full address just before it is requested
    if (!is_allowed_release_address(address)) return fail(std::string(HTTPS_REQUIRED_TEXT));
    tl::expected<InstallerManifest, std::string> manifest = fetch_manifest(client, address);
    if (manifest) return ReleaseLookup{std::move(*manifest), address, std::move(failures)};
    failures.push_back(address + ": " + manifest.error());
  }
  std::string message(NO_VALID_RELEASE_TEXT);
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) message += ENTRY_SEPARATOR;
    message += failures[i];
  }
  return fail(std::move(message));
}

}  // namespace velmarion
