// The settings the tests run the installer's code with, made here as a value: the test release
// key and root, loopback addresses where nothing answers, the project's tool stand-ins, and the
// libcurl that VELMARION_TEST_CURL_LIBRARY names when set.
#pragma once

#include "base/channel.hpp"
#include "net/http_client.hpp"
#include "release/installer_settings.hpp"

namespace velmarion::testing {

// The same value for the whole test program.
const InstallerSettings& test_settings();

// An HTTPS client as the pipeline builds it from the test settings.
Result<HttpsClient> build_test_client(ClientLimits limits = {});

// What a test changes in a pipeline run: the client's limits and the tools.
struct PipelineOptions {
  ClientLimits limits;
  ToolPaths tools = test_settings().tools;
};
// run_install_pipeline with the test settings (whose addresses the environment can replace, as
// the pipeline reads it) and these options.
Status run_pipeline(EventSender& events, const PipelineOptions& options);

}  // namespace velmarion::testing
