// What a failed lookup or installation step of the release floor tells the user: the outermost
// message of the error, with the cause, where there is one, beneath it.
#pragma once

#include <string_view>

#include "net/http_texts.hpp"

namespace velmarion {

// the manifest: a body that is no valid manifest, like one that did not arrive whole in time
inline constexpr std::string_view DECODE_ERROR_TEXT = DECODING_BODY_ERROR;
inline constexpr std::string_view VERSION_EMPTY_TEXT = "安装包版本为空";
inline constexpr std::string_view URL_NOT_HTTPS_TEXT = "安装包地址必须使用 HTTPS";
inline constexpr std::string_view SIZE_INVALID_TEXT = "安装包大小无效";
inline constexpr std::string_view SHA256_INVALID_TEXT = "安装包 SHA-256 无效";
inline constexpr std::string_view SIGNATURE_EMPTY_TEXT = "安装包签名为空";

// the lookup: both attempts' failures follow the heading, separated by the separator
inline constexpr std::string_view HTTPS_REQUIRED_TEXT = "发布服务必须使用 HTTPS";
inline constexpr std::string_view NO_VALID_RELEASE_TEXT = "无法获取有效的 Stable 安装包：";
inline constexpr std::string_view ATTEMPT_SEPARATOR_TEXT = "；";

// the pipeline
inline constexpr std::string_view CLIENT_TEXT = "无法初始化安全下载器";
inline constexpr std::string_view WORKSPACE_TEXT = "无法创建临时安装目录";

}  // namespace velmarion
