// The install pipeline: one complete installation, from the release lookup to the launch.
#pragma once

#include "base/channel.hpp"
#include "base/error.hpp"
#include "install/tools.hpp"
#include "net/http_client.hpp"

namespace velmarion {

inline constexpr std::string_view WORKSPACE_PREFIX = "velmarion-installer-";

// What a run uses besides the environment; the product runs with the defaults.
struct PipelineOptions {
  ClientLimits limits;
  ToolPaths tools = ToolPaths::from_settings();
};

// Sends Preparing … Finished through `events` and returns success, or the error whose outermost
// message names the failed step. Never sends Failed: the worker does.
Status run_install_pipeline(EventSender& events);
Status run_install_pipeline(EventSender& events, const PipelineOptions& options);

}  // namespace velmarion
