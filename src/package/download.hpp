// download_package: streams the release package into the workspace, checking it as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/channel.hpp"
#include "base/error.hpp"
#include "net/http_client.hpp"
#include "package/minisign_format.hpp"
#include "package/package_check.hpp"

namespace velmarion {

// Every read asks for at most this many bytes; one buffer of this size serves the transfer.
inline constexpr std::size_t DOWNLOAD_BUFFER_SIZE = 131072;
// New bytes since the last progress event after which the next one is sent.
inline constexpr std::uint64_t PROGRESS_STEP = 524288;

// Fetches package.url into `package_path` (which must not exist yet), holding the transfer to
// exactly package.size bytes, sending Downloading progress and then Verifying, and deciding by
// byte count, SHA-256 and the signature by the release key `public_key` (56 Base64
// characters). On success the file is complete, on stable storage and verified, and the
// signature that verified is returned for a report of it; on failure a partial file may remain
// for the workspace to take away. An error of the verification (the release key and the
// signature before the first byte, the digests and the signature at the end) is labelled
// VERIFICATION_LABEL; one of the transfer (the request, the bytes and their count, the file) has
// no label.
Result<minisign::Signature> download_package(HttpsClient& client,
                                             const PackageDescription& package,
                                             std::string_view public_key,
                                             const std::filesystem::path& package_path,
                                             EventSender& events);

}  // namespace velmarion
