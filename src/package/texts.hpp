// What a failed download or package check tells the user: the outermost message of the error,
// with the cause, where there is one, beneath it.
#pragma once

#include <string_view>

namespace velmarion {

// the download
inline constexpr std::string_view NO_RESPONSE_TEXT = "无法下载安装包";
inline constexpr std::string_view STATUS_TEXT = "安装包下载失败";
inline constexpr std::string_view LENGTH_MISMATCH_TEXT = "安装包服务器返回的大小不一致";
inline constexpr std::string_view CREATE_TEXT = "无法保存安装包";
inline constexpr std::string_view READ_TEXT = "下载安装包时连接中断";
inline constexpr std::string_view WRITE_TEXT = "无法写入安装包";
inline constexpr std::string_view FLUSH_TEXT = "无法完成安装包写入";

// the package check
inline constexpr std::string_view TOO_LARGE_TEXT = "安装包超过预期大小";
inline constexpr std::string_view INCOMPLETE_TEXT = "安装包下载不完整";
inline constexpr std::string_view RELEASE_KEY_INVALID_TEXT = "内置更新公钥无效";
inline constexpr std::string_view SIGNATURE_BASE64_INVALID_TEXT = "安装包签名 Base64 格式无效";
inline constexpr std::string_view SIGNATURE_ENCODING_INVALID_TEXT = "安装包签名文本编码无效";
inline constexpr std::string_view SIGNATURE_FORMAT_INVALID_TEXT = "安装包签名格式无效";
inline constexpr std::string_view SIGNATURE_START_FAILED_TEXT = "无法初始化安装包签名校验";
inline constexpr std::string_view SHA256_MISMATCH_TEXT = "安装包 SHA-256 校验失败";
inline constexpr std::string_view SIGNATURE_MISMATCH_TEXT = "安装包签名校验失败";

}  // namespace velmarion
