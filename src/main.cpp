// The installer's entry: one fixed window driven by InstallerApp; a window that cannot run
// leaves a report in the temporary directory and on standard error. The only code that reads the
// build's settings: it makes them one value and hands it down.
#include <cstdlib>
#include <string>

#include "base/process_end.hpp"
#include "release/installer_settings.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "shell/startup_report.hpp"
#include "shell/window.hpp"

namespace {

// The product's libcurl. Only a test build names a variable whose value, when set, names another.
std::string curl_library() {
  using namespace velmarion;
  if (!settings::CURL_LIBRARY_VARIABLE.empty()) {
    const std::string variable(settings::CURL_LIBRARY_VARIABLE);
    if (const char* name = std::getenv(variable.c_str()); name != nullptr && *name != '\0') {
      return name;
    }
  }
  return std::string(settings::CURL_LIBRARY);
}

velmarion::InstallerSettings installer_settings() {
  using namespace velmarion;
  return InstallerSettings{
      .curl_library = curl_library(),
      .root_certs_pem = settings::ROOT_CERTS_PEM,
      .release_public_key = std::string(settings::RELEASE_PUBLIC_KEY),
      .default_source = ReleaseSource{std::string(settings::DEFAULT_CHANNEL_URL),
                                      std::string(settings::DEFAULT_API_BASE_URL)},
      .tools = ToolPaths{std::string(settings::TAR_TOOL), std::string(settings::PLUTIL_TOOL),
                         std::string(settings::OPEN_TOOL)},
  };
}

}  // namespace

int main() {
  using namespace velmarion;
  const InstallerSettings settings = installer_settings();
  Status result =
      run_window(APP_NAME, installer_window_description(), [&settings](FrameContext& context) {
        return InstallerApp::create(context, settings);
      });
  if (!result) report_startup_failure(result.error().one_line());
  // Workers are never joined, and one may still be inside libcurl or OpenSSL: the clean-up of a
  // normal exit would tear those down under it. A placement's renames are let finish.
  end_process_now(0);
}
