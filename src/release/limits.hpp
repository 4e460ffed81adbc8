// The client's time limits and the package's file name in the workspace.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace velmarion {

// Until a response head arrives; also the whole manifest body, and each read of the package body.
inline constexpr std::chrono::seconds CLIENT_TIME_LIMIT{1800};
inline constexpr std::chrono::seconds CONNECT_TIME_LIMIT{15};
inline constexpr std::string_view PACKAGE_FILE_NAME = "Velmarion.app.tar.gz";

}  // namespace velmarion
