// The window shell: one GLFW window with a Dear ImGui context and its OpenGL renderer behind the
// frame context an application sees (screen/frame_context), and the blocking run call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "base/error.hpp"
#include "screen/frame_context.hpp"
#include "shell/fonts.hpp"
#include "shell/icon.hpp"

namespace velmarion {

// What the window looks like to the window system. Sizes are points.
struct WindowDescription {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  int max_width = 0;
  int max_height = 0;
  bool resizable = true;
  bool always_on_top = false;
  std::optional<IconImage> icon;
};

// Opens the window, creates the application once the window and its context exist and drives
// it until the window closes. Frames follow input and the application's frame requests; without
// either the loop sleeps. Returns an error when the window system, the window or its renderer
// cannot be set up.
Status run_window(std::string_view app_name, const WindowDescription& description,
                  const screen::AppFactory& factory);

}  // namespace velmarion
