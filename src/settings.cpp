// installer_settings: the build settings made one value; compiled into each settings library, so
// that the values it reads are that library's own.
#include "settings.hpp"

#include <cstdlib>
#include <string>

namespace velmarion::settings {

InstallerSettings installer_settings() {
  return InstallerSettings{
      .curl_library = std::string(CURL_LIBRARY),
      .root_certs_pem = ROOT_CERTS_PEM,
      .release_public_key = std::string(RELEASE_PUBLIC_KEY),
      .source = ReleaseSource{std::string(DEFAULT_CHANNEL_URL), std::string(DEFAULT_API_BASE_URL)},
      .tools = ToolPaths{std::string(TAR_TOOL), std::string(PLUTIL_TOOL), std::string(OPEN_TOOL)},
  };
}

std::optional<std::string> curl_library_from_environment() {
  if (CURL_LIBRARY_VARIABLE.empty()) return std::nullopt;
  const std::string variable(CURL_LIBRARY_VARIABLE);
  const char* name = std::getenv(variable.c_str());
  if (name == nullptr || *name == '\0') return std::nullopt;
  return std::string(name);
}

}  // namespace velmarion::settings
