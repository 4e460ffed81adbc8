// download_package: streams the release package into the workspace, verifying it as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/channel.hpp"
#include "base/error.hpp"
#include "net/http_client.hpp"
#include "package/minisign_format.hpp"
#include "release/manifest.hpp"

namespace velmarion {

// The messages a download failure carries on top.
namespace download_message {
inline constexpr std::string_view NO_RESPONSE_TEXT = "无法下载安装包";
inline constexpr std::string_view STATUS_TEXT = "安装包下载失败";
inline constexpr std::string_view LENGTH_MISMATCH_TEXT = "安装包服务器返回的大小不一致";
inline constexpr std::string_view CREATE_TEXT = "无法保存安装包";
inline constexpr std::string_view READ_TEXT = "下载安装包时连接中断";
inline constexpr std::string_view TOO_LARGE_TEXT = "安装包超过预期大小";
inline constexpr std::string_view WRITE_TEXT = "无法写入安装包";
inline constexpr std::string_view FLUSH_TEXT = "无法完成安装包写入";
inline constexpr std::string_view INCOMPLETE_TEXT = "安装包下载不完整";
}  // namespace download_message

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

// The same download checked against `public_key` (56 Base64 characters) in place of the built-in
// release key; returns the signature that verified, for a report of it.
Result<minisign::Signature> download_signed_package(HttpsClient& client,
                                                    const InstallerManifest& manifest,
                                                    const std::filesystem::path& package_path,
                                                    EventSender& events,
                                                    std::string_view public_key);

}  // namespace velmarion
