// The build settings: values fixed when the installer is built, defined by a generated source,
// and installer_settings, which makes them the one value the programs hand down. Only the
// programs' entries read them (src/main.cpp, velmarion-release's check command).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "release/installer_settings.hpp"

namespace velmarion::settings {

// The release signing key's public half: 56 Base64 characters of a minisign public key.
extern const std::string_view RELEASE_PUBLIC_KEY;
extern const std::string_view DEFAULT_CHANNEL_URL;
extern const std::string_view DEFAULT_API_BASE_URL;
// PEM text of the only root certificates the HTTPS client trusts.
extern const std::string_view ROOT_CERTS_PEM;
// Absolute paths of the archive, property-list and launch tools.
extern const std::string_view TAR_TOOL;
extern const std::string_view PLUTIL_TOOL;
extern const std::string_view OPEN_TOOL;
// The libcurl the installation worker loads (a shared-object name or path).
extern const std::string_view CURL_LIBRARY;
// Empty in the product. A test build names an environment variable here that, when set, names
// another libcurl to load, so its tests can run once per libcurl.
extern const std::string_view CURL_LIBRARY_VARIABLE;

// The settings above as one value, with the build's release addresses as its source and
// CURL_LIBRARY as its libcurl. Defined in src/settings.cpp, which each settings library compiles
// beside its generated values.
InstallerSettings installer_settings();

// In a test build, the libcurl that the variable CURL_LIBRARY_VARIABLE names, when it is set and
// not empty; nothing in the product, which never takes another libcurl at run time.
std::optional<std::string> curl_library_from_environment();

}  // namespace velmarion::settings
