// The frame context: what an application drawn in the window sees in each frame (the toolkit
// context, its fonts and textures, the requests it can make of the window), the one panel it
// draws in, and the application interface the window shell drives. The shell implements the
// window behind it; the screen and tests draw through it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "screen/accessible_tree.hpp"
#include "screen/interface_fonts.hpp"
#include "screen/texture.hpp"

namespace velmarion::screen {

// The pace of frames while something on the screen moves: the window redraws this often while an
// installation runs, and the busy bar's animation asks for frames at the same pace, so that its
// look stays alive without costing extra frames.
inline constexpr std::chrono::milliseconds REDRAW_INTERVAL{80};

// Where the toolkit's key state (io.KeysDown) keeps the letter key `letter`, 'A' to 'Z': the
// toolkit names only the few letters its text fields use, the window's backend numbers them all.
using LetterKeyIndex = int (*)(char letter);

// The window's toolkit context as an application sees it: the Dear ImGui context, its fonts and
// textures, and the requests an application can make of the window.
class FrameContext {
 public:
  FrameContext(ImGuiContext& imgui, TextureStore& textures, LetterKeyIndex letter_key);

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

  // What assistive technology asked of this frame (a press or a focus move on a button shown);
  // the screen acts on it as on a key.
  const std::vector<screen::ScreenRequest>& accessibility_requests() const {
    return accessibility_requests_;
  }
  // What this frame drew, as assistive technology reads it.
  void report_accessible_tree(screen::AccessibleTree tree) { accessible_tree_ = std::move(tree); }

  // For the shell, around each frame.
  bool close_requested() const { return close_requested_; }
  std::optional<std::chrono::milliseconds> next_frame_after() const { return next_frame_after_; }
  void begin_frame(std::vector<screen::ScreenRequest> accessibility_requests = {}) {
    next_frame_after_.reset();
    accessibility_requests_ = std::move(accessibility_requests);
    accessible_tree_.reset();
  }
  std::optional<screen::AccessibleTree> take_accessible_tree() {
    return std::exchange(accessible_tree_, std::nullopt);
  }

 private:
  ImGuiContext* imgui_;
  TextureStore* textures_;
  LetterKeyIndex letter_key_;
  InterfaceFonts fonts_;
  bool close_requested_ = false;
  std::optional<std::chrono::milliseconds> next_frame_after_;
  std::vector<screen::ScreenRequest> accessibility_requests_;
  std::optional<screen::AccessibleTree> accessible_tree_;
};

// A rectangle from `min` to `max`.
struct Rect {
  ImVec2 min;
  ImVec2 max;
};

// The one panel that fills the window: painted in `fill`, without border, rounding or shadow,
// with inner margins `margin.x` left and right and `margin.y` top and bottom.
struct PanelFrame {
  ImU32 fill = IM_COL32_WHITE;
  ImVec2 margin{0, 0};

  // The content area inside the margins of a window at `origin` of `size`.
  Rect content_area(ImVec2 origin, ImVec2 size) const;
};
class CentralPanel {
 public:
  explicit CentralPanel(const PanelFrame& frame);
  CentralPanel(const CentralPanel&) = delete;
  CentralPanel& operator=(const CentralPanel&) = delete;
  ~CentralPanel();

  // The content area inside the margins, in screen points.
  const Rect& content() const { return content_; }
  ImDrawList& painter() const { return *painter_; }

 private:
  Rect content_;
  ImDrawList* painter_;
};

// An application driven by the shell: one update per frame, on the main thread.
class FrameApp {
 public:
  virtual ~FrameApp() = default;
  virtual void update(FrameContext& context) = 0;
};
using AppFactory = std::function<std::unique_ptr<FrameApp>(FrameContext& context)>;

}  // namespace velmarion::screen
