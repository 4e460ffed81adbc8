/*
 * Builds one InstallerSettings value on first use and shares it between the client and pipeline
 * helpers, which add only what a single test varies.
 */
#include "support/test_settings.hpp"

#include <cstdlib>
#include <string>

#include "release/pipeline.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "support/signing.hpp"

namespace velmarion::testing {
namespace {

std::string curl_library() {
  // An empty variable counts as unset. test_settings() keeps the first result, so a change to the
  // variable after its first call has no effect there.
  const char* name = std::getenv("VELMARION_TEST_CURL_LIBRARY");
  return name != nullptr && *name != '\0' ? name : VELMARION_CURL_LIBRARY;
}

const std::string& test_roots() {
  static const std::string pem = read_file(material("test-ca.pem"));
  return pem;
}

}  // namespace

const InstallerSettings& test_settings() {
  static const InstallerSettings settings{
      .curl_library = curl_library(),
      .root_certs_pem = test_roots(),
      .release_public_key = release_public_key(),
      .source = ReleaseSource{VELMARION_TEST_CHANNEL_URL, VELMARION_TEST_API_URL},
      .tools = ToolPaths{VELMARION_TEST_TAR_TOOL, VELMARION_TEST_PLUTIL_TOOL,
                         VELMARION_TEST_OPEN_TOOL},
  };
  return settings;
}

Result<HttpsClient> build_test_client(ClientLimits limits) {
  return build_http_client(test_settings().curl_library, test_settings().root_certs_pem, limits);
}

Status run_pipeline(EventSender& events, const PipelineOptions& options) {
  // Works on a copy, so the tools given for one run do not reach later users of the shared
  // settings.
  InstallerSettings settings = test_settings();
  settings.tools = options.tools;
  return run_install_pipeline(events, settings, options.limits);
}

}  // namespace velmarion::testing
