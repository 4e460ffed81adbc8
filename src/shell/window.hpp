// The window shell: one GLFW window with a Dear ImGui context and its OpenGL renderer, the
// context an application sees in each frame, and the blocking run call.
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
#include "shell/fonts.hpp"
#include "shell/icon.hpp"
#include "shell/texture.hpp"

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

// Where the toolkit's key state (io.KeysDown) keeps the letter key `letter`, 'A' to 'Z': the
// toolkit names only the few letters its text fields use, the window's backend numbers them all.
using LetterKeyIndex = int (*)(char letter);

// The window's toolkit context as an application sees it: the Dear ImGui context, its fonts and
// textures, and the requests an application can make of the window.
class ShellContext {
 public:
  ShellContext(ImGuiContext& imgui, TextureStore& textures, LetterKeyIndex letter_key);

  ImGuiContext& imgui() const { return *imgui_; }
  InterfaceFonts& fonts() { return fonts_; }
  TextureHandle load_texture(std::string name, const ColorImage& image);

  int letter_key(char letter) const { return letter_key_(letter); }
  // True in the frame in which `letter` goes down while the platform's command key is held:
  // Command on macOS, Control elsewhere (the toolkit's own rule for its text fields).
  bool command_shortcut(char letter) const;

  // Closes the window after this frame, as the title bar's close button would.
  void request_close() { close_requested_ = true; }
  // Asks for the next frame within `delay` even without input; the earliest request counts.
  void request_frame_after(std::chrono::milliseconds delay);

  // For the shell, around each frame.
  bool close_requested() const { return close_requested_; }
  std::optional<std::chrono::milliseconds> next_frame_after() const { return next_frame_after_; }
  void begin_frame() { next_frame_after_.reset(); }

 private:
  ImGuiContext* imgui_;
  TextureStore* textures_;
  LetterKeyIndex letter_key_;
  InterfaceFonts fonts_;
  bool close_requested_ = false;
  std::optional<std::chrono::milliseconds> next_frame_after_;
};

// The one panel that fills the window: painted in `fill`, without border, rounding or shadow,
// with inner margins `margin.x` left and right and `margin.y` top and bottom.
struct PanelFrame {
  ImU32 fill = IM_COL32_WHITE;
  ImVec2 margin{0, 0};
};
class CentralPanel {
 public:
  explicit CentralPanel(const PanelFrame& frame);
  CentralPanel(const CentralPanel&) = delete;
  CentralPanel& operator=(const CentralPanel&) = delete;
  ~CentralPanel();

  // The content area inside the margins, in screen points.
  ImVec2 content_min() const { return content_min_; }
  ImVec2 content_max() const { return content_max_; }
  ImDrawList& painter() const { return *painter_; }

 private:
  ImVec2 content_min_;
  ImVec2 content_max_;
  ImDrawList* painter_;
};

// An application driven by the shell: one update per frame, on the main thread.
class FrameApp {
 public:
  virtual ~FrameApp() = default;
  virtual void update(ShellContext& context) = 0;
};
using AppFactory = std::function<std::unique_ptr<FrameApp>(ShellContext& context)>;

// Opens the window, creates the application once the window and its context exist and drives
// it until the window closes. Frames follow input and the application's frame requests; without
// either the loop sleeps. Returns an error when the window system, the window or its renderer
// cannot be set up.
Status run_window(std::string_view app_name, const WindowDescription& description,
                  const AppFactory& factory);

}  // namespace velmarion
