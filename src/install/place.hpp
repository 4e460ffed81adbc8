// Placing the proved bundle in the user's Applications folder, and starting the installed app.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "install/tools.hpp"

namespace velmarion {

inline constexpr std::string_view APPLICATIONS_DIR_NAME = "Applications";
inline constexpr std::string_view INSTALLED_BUNDLE_NAME = "Velmarion.app";
inline constexpr std::string_view BACKUP_BUNDLE_NAME = ".Velmarion.app.previous";

inline constexpr std::string_view TEXT_NO_HOME = "无法确定当前用户目录";
inline constexpr std::string_view TEXT_APPLICATIONS_NOT_CREATED = "无法创建用户应用目录";
inline constexpr std::string_view TEXT_OLD_BACKUP_NOT_REMOVED = "无法清理旧版安装备份";
inline constexpr std::string_view TEXT_EXISTING_NOT_BACKED_UP = "无法备份现有 Velmarion";
inline constexpr std::string_view TEXT_NOT_INSTALLED = "无法安装 Velmarion";
inline constexpr std::string_view TEXT_BACKUP_NOT_REMOVED = "无法清理安装备份";
inline constexpr std::string_view TEXT_LAUNCH_NOT_RUN = "无法启动 Velmarion";
inline constexpr std::string_view TEXT_LAUNCH_FAILED = "Velmarion 已安装，但无法自动启动";

// Moves `bundle` to HOME/Applications/Velmarion.app by renames only. An earlier copy there is
// kept at HOME/Applications/.Velmarion.app.previous until the new bundle is in place, put back
// when the move fails, and deleted after it succeeds.
Status place_bundle(const std::filesystem::path& bundle);

// Opens HOME/Applications/Velmarion.app with the launch tool and waits for the tool only.
Status launch_installed_app(const ToolPaths& tools = ToolPaths::from_settings());

}  // namespace velmarion
