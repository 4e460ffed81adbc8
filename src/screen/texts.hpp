// What the installer screen says and shows for a stage: titles, explanations, the download
// percent and byte counter and the progress bar (the footer's buttons: screen/buttons.hpp).
// Pure functions of the stage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/stage.hpp"
#include "screen/theme.hpp"

namespace velmarion::screen {

inline constexpr std::string_view PRODUCT_NAME = "Velmarion";
inline constexpr std::string_view TAGLINE = "智能媒体生产工作台";
inline constexpr std::string_view HINT = "可继续使用电脑，完成后会自动打开 Velmarion";
inline constexpr std::string_view FINISH_LABEL = "完成";
inline constexpr std::string_view RETRY_LABEL = "重新尝试";
inline constexpr std::string_view QUIT_LABEL = "退出";

inline constexpr std::string_view PREPARING_TITLE = "正在准备安装";
inline constexpr std::string_view PREPARING_EXPLANATION = "正在获取最新的安全版本…";
inline constexpr std::string_view DOWNLOADING_TITLE = "正在下载 Velmarion";
inline constexpr std::string_view DOWNLOADING_EXPLANATION = "下载完成后将自动校验并安装（{}%）";
inline constexpr std::string_view VERIFYING_TITLE = "正在验证安装包";
inline constexpr std::string_view VERIFYING_EXPLANATION = "正在检查文件完整性和发布签名…";
inline constexpr std::string_view INSTALLING_TITLE = "正在安装 Velmarion";
inline constexpr std::string_view INSTALLING_EXPLANATION = "正在安装版本 {}，请稍候…";
inline constexpr std::string_view LAUNCHING_TITLE = "安装即将完成";
inline constexpr std::string_view LAUNCHING_EXPLANATION = "Velmarion {} 已安装，正在启动…";
inline constexpr std::string_view FINISHED_TITLE = "安装完成";
inline constexpr std::string_view FINISHED_EXPLANATION = "Velmarion {} 已准备就绪。";
inline constexpr std::string_view FAILED_TITLE = "安装未完成";
inline constexpr std::string_view FAILED_EXPLANATION = "{}。请检查网络后重试，或联系管理员。";
inline constexpr std::string_view UNKNOWN_FAILURE = "安装器遇到未知错误";
// What a screen reader reads beside the bar during the download: the percent and the counter.
inline constexpr std::string_view DOWNLOAD_PROGRESS_DESCRIPTION = "{}%，{}";

// Fraction of the bar for `Preparing`, and for a download whose size is unknown (total 0).
inline constexpr float PREPARING_FRACTION = 0.03f;
inline constexpr float UNKNOWN_SIZE_FRACTION = 0.05f;

std::string stage_title(const InstallStage& stage);
std::string stage_explanation(const InstallStage& stage);

// downloaded / total, capped at 1, in single precision; 0.05 when total is 0.
float download_fraction(std::uint64_t downloaded, std::uint64_t total);
// The fraction as a whole percent, truncated: "29" for 0.29, "33" for 1/3.
std::string percent_text(float fraction);
// "1023 KB" below 1 MiB, else megabytes with one decimal: "1.2 MB" for 1,310,720 bytes.
std::string byte_count_text(std::uint64_t bytes);
// "{downloaded} / {total}".
std::string byte_counter_text(std::uint64_t downloaded, std::uint64_t total);
// "{percent}%，{downloaded} / {total}", the bar's description for assistive technology.
std::string download_progress_description(std::uint64_t downloaded, std::uint64_t total);
// The message up to its first line feed (and a carriage return before it); a stand-in text
// when the message is empty.
std::string_view failure_first_line(std::string_view message);

struct ProgressBarLook {
  float fraction = 0;  // unclamped
  Rgb colour;
  bool busy = false;  // the animated look, exactly while the fraction is below 1
};
// The bar of a stage; none for `Failed`.
std::optional<ProgressBarLook> progress_bar_of(const InstallStage& stage);

// Every fixed text the screen can draw, so that their characters can be ready before the
// first frame.
std::vector<std::string_view> fixed_screen_texts();

}  // namespace velmarion::screen
