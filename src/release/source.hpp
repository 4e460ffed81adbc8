// ReleaseSource: where the installer looks for the newest stable release (the lookup itself is
// in release/lookup.hpp).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace velmarion {

inline constexpr std::string_view RELEASE_TARGET = "darwin";
inline constexpr std::string_view RELEASE_ARCH = "x86_64";

struct ReleaseSource {
  std::string channel_url;
  std::string api_base_url;

  // VELMARION_INSTALLER_CHANNEL_URL and VELMARION_INSTALLER_API_URL taken verbatim when set
  // (even empty); unset or not valid UTF-8 gives the default's address.
  static ReleaseSource from_environment(const ReleaseSource& defaults);
};

// The channel address, then the API address.
std::array<std::string, 2> manifest_addresses(const ReleaseSource& source);

// True for addresses beginning with "https://" or "http://127.0.0.1:" (byte for byte).
bool is_allowed_release_address(std::string_view address);

}  // namespace velmarion
