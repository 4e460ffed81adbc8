// InstallerSettings: the values a build fixes, as one value that the programs make from the
// build's settings (settings::installer_settings) and tests make for themselves. Each floor is
// handed only its own piece.
#pragma once

#include <string>
#include <string_view>

#include "install/tools.hpp"
#include "release/source.hpp"

namespace velmarion {

struct InstallerSettings {
  // the libcurl the worker loads: a shared-object name or a path
  std::string curl_library;
  // PEM text of the only root certificates the HTTPS client trusts; outlives every client
  std::string_view root_certs_pem;
  // the release signing key's public half: 56 Base64 characters of a minisign public key
  std::string release_public_key;
  // where the release is looked up: the build's addresses, which the environment can replace
  // (run_install_pipeline) and the release tool's check replaces with its arguments
  ReleaseSource source;
  // the absolute paths of the archive, property-list and launch tools
  ToolPaths tools;
};

}  // namespace velmarion
