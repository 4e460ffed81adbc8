// What the shell itself shows the user: the application's name and the window's title, what the
// window says when it cannot open, and the heading of the report left when the window cannot
// start.
#pragma once

#include <string_view>

namespace velmarion {

// The application's name; the window's title says the same.
inline constexpr std::string_view APP_NAME = "Velmarion 安装器";
inline constexpr std::string_view WINDOW_TITLE_TEXT = APP_NAME;
inline constexpr std::string_view STARTUP_FAILURE_HEADING_TEXT = "Velmarion 安装器无法启动：\n\n";

// the window, when it cannot open
inline constexpr std::string_view WINDOW_SYSTEM_FAILED_TEXT = "无法初始化窗口系统";
inline constexpr std::string_view WINDOW_NOT_CREATED_TEXT = "无法创建安装器窗口";
inline constexpr std::string_view WINDOW_INPUT_FAILED_TEXT = "无法初始化窗口输入";
inline constexpr std::string_view RENDERER_FAILED_TEXT = "无法初始化图形渲染器";

}  // namespace velmarion
