// Limits and names shared by the manifest, the download and the pipeline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace velmarion {

// Largest package a manifest may announce and the download accepts.
inline constexpr std::uint64_t MAX_PACKAGE_SIZE = 1'500'000'000;
// Until a response head arrives; also the whole manifest body, and each read of the package body.
inline constexpr std::chrono::seconds CLIENT_TIME_LIMIT{1800};
inline constexpr std::chrono::seconds CONNECT_TIME_LIMIT{15};
inline constexpr std::string_view PACKAGE_FILE_NAME = "Velmarion.app.tar.gz";

}  // namespace velmarion
