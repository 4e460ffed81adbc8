/*
 * Turns the two configured base addresses into the manifest addresses a lookup can try.
 * Environment values replace the defaults first, then the target and architecture are appended to
 * each base. Nothing here tests the results against the HTTPS rule, so a caller has to ask for
 * that itself.
 */
#include "release/source.hpp"

#include <cstdlib>

#include "base/text.hpp"
#include "net/address_rule.hpp"

namespace velmarion {
namespace {

inline constexpr const char* CHANNEL_URL_VARIABLE = "VELMARION_INSTALLER_CHANNEL_URL";
inline constexpr const char* API_URL_VARIABLE = "VELMARION_INSTALLER_API_URL";

// A set value is used as it is, even empty; only a missing or undecodable one falls back.
std::string address_from_environment(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr || !is_valid_utf8(value)) return std::string(fallback);
  // Copied into a string here, so later changes to the environment don't reach it.
  return value;
}

// Lets a base end in any number of slashes: "base//" becomes "base", and the channel address
// "base/darwin-x86_64.json". An empty or all-slash base gives an empty view.
std::string_view without_trailing_slashes(std::string_view address) {
  const std::size_t end = address.find_last_not_of('/');
  return end == std::string_view::npos ? address.substr(0, 0) : address.substr(0, end + 1);
}

}  // namespace

ReleaseSource ReleaseSource::from_environment(const ReleaseSource& defaults) {
  return ReleaseSource{
      .channel_url = address_from_environment(CHANNEL_URL_VARIABLE, defaults.channel_url),
      .api_base_url = address_from_environment(API_URL_VARIABLE, defaults.api_base_url),
  };
}

std::array<std::string, 2> manifest_addresses(const ReleaseSource& source) {
  std::string channel(without_trailing_slashes(source.channel_url));
  channel += "/";
  channel += RELEASE_TARGET;
  channel += "-";
  channel += RELEASE_ARCH;
  channel += ".json";

  std::string api(without_trailing_slashes(source.api_base_url));
  api += "/v1/desktop/installer/latest?target=";
  api += RELEASE_TARGET;
  api += "&arch=";
  api += RELEASE_ARCH;
  api += "&channel=stable";
  return {std::move(channel), std::move(api)};
}

bool is_allowed_release_address(std::string_view address) {
  // plain HTTP is for a server on this machine only
  return is_https_address(address) || is_loopback_exception_address(address);
}

}  // namespace velmarion
