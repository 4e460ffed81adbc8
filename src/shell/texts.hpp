// What the shell itself shows the user: the window's title and the heading of the report left
// when the window cannot start.
#pragma once

#include <string_view>

namespace velmarion {

inline constexpr std::string_view WINDOW_TITLE_TEXT = "Velmarion 安装器";
inline constexpr std::string_view STARTUP_FAILURE_HEADING_TEXT = "Velmarion 安装器无法启动：\n\n";

}  // namespace velmarion
