// download_package: streams the release package into the workspace, verifying it as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "release/http_client.hpp"
#include "release/manifest.hpp"
#include "shell/channel.hpp"
#include "shell/error.hpp"

namespace velmarion {

// Every read asks for at most this many bytes; one buffer of this size serves the transfer.
inline constexpr std::size_t DOWNLOAD_BUFFER_SIZE = 131072;
// New bytes since the last progress event after which the next one is sent.
inline constexpr std::uint64_t PROGRESS_STEP = 524288;

// Fetches manifest.url into `package_path` (which must not exist yet), holding the transfer to
// exactly manifest.size bytes, sending Downloading progress and then Verifying, and deciding by
// byte count, SHA-256 and the release signature. On success the file is complete, on stable
// storage and verified; on failure a partial file may remain for the workspace to take away.
Status download_package(HttpsClient& client, const InstallerManifest& manifest,
                        const std::filesystem::path& package_path, EventSender& events);

}  // namespace velmarion
