// installer_settings: the build settings made one value; compiled into each settings library, so
// that the values it reads are that library's own.
#include "settings.hpp"

#include <cstdlib>
#include <string>

namespace velmarion::settings {
namespace {

// The product's libcurl. Only a test build names a variable whose value, when set, names another.
std::string curl_library() {
  if (!CURL_LIBRARY_VARIABLE.empty()) {
    const std::string variable(CURL_LIBRARY_VARIABLE);
    if (const char* name = std::getenv(variable.c_str()); name != nullptr && *name != '\0') {
      return name;
    }
  }
  return std::string(CURL_LIBRARY);
}

}  // namespace

InstallerSettings installer_settings() {
  return InstallerSettings{
      .curl_library = curl_library(),
      .root_certs_pem = ROOT_CERTS_PEM,
      .release_public_key = std::string(RELEASE_PUBLIC_KEY),
      .source = ReleaseSource{std::string(DEFAULT_CHANNEL_URL), std::string(DEFAULT_API_BASE_URL)},
      .tools = ToolPaths{std::string(TAR_TOOL), std::string(PLUTIL_TOOL), std::string(OPEN_TOOL)},
  };
}

}  // namespace velmarion::settings
