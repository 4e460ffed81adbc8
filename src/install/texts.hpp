// What a failed unpacking, placement or launch tells the user: the outermost message of the
// error, with the cause, where there is one, beneath it.
#pragma once

#include <string_view>

namespace velmarion {

// unpacking and the bundle check
inline constexpr std::string_view EXTRACTION_DIR_NOT_CREATED_TEXT = "无法创建解压目录";
inline constexpr std::string_view TAR_NOT_RUN_TEXT = "无法解压 Velmarion";
inline constexpr std::string_view TAR_FAILED_TEXT = "Velmarion 解压失败";
inline constexpr std::string_view BUNDLE_MISSING_TEXT = "安装包中缺少 Velmarion.app";
inline constexpr std::string_view IDENTIFIER_UNREADABLE_TEXT = "无法检查 Velmarion 应用标识";
inline constexpr std::string_view IDENTIFIER_WRONG_TEXT = "安装包中的应用标识不正确";

// placement and launch
inline constexpr std::string_view NO_HOME_TEXT = "无法确定当前用户目录";
inline constexpr std::string_view APPLICATIONS_NOT_CREATED_TEXT = "无法创建用户应用目录";
inline constexpr std::string_view APP_RUNNING_TEXT = "Velmarion 正在运行，请先退出";
inline constexpr std::string_view OLD_BACKUP_NOT_REMOVED_TEXT = "无法清理旧版安装备份";
inline constexpr std::string_view EXISTING_NOT_BACKED_UP_TEXT = "无法备份现有 Velmarion";
inline constexpr std::string_view NOT_INSTALLED_TEXT = "无法安装 Velmarion";
inline constexpr std::string_view BACKUP_NOT_REMOVED_TEXT = "无法清理安装备份";
inline constexpr std::string_view LAUNCH_NOT_RUN_TEXT = "无法启动 Velmarion";
inline constexpr std::string_view LAUNCH_FAILED_TEXT = "Velmarion 已安装，但无法自动启动";

}  // namespace velmarion
