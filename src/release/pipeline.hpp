// The install pipeline: one complete installation, from the release lookup to the launch.
#pragma once

#include "base/channel.hpp"
#include "base/error.hpp"
#include "net/client_limits.hpp"
#include "release/installer_settings.hpp"

namespace velmarion {

// Sends Preparing … Finished through `events` and returns success, or the error whose outermost
// message names the failed step. Never sends Failed: the worker does. The product keeps the
// client's limits; tests shorten them.
Status run_install_pipeline(EventSender& events, const InstallerSettings& settings,
                            ClientLimits limits = {});

}  // namespace velmarion
